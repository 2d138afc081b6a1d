#pragma once
// The program's entry: prepares the process and chooses the start-up mode
// from the command line (script module, script IDE, additional-script
// configuration, configuration editor or its run, developer folder mode,
// normal mode with login and main window).

#include <QStringList>

namespace qimexch {

// The whole program: application object, settings, handlers, the mode.
// Returns the process's exit code (ExitCodes.h).
int ProgramEntry(int argc, char** argv);

// The program's handler of Qt's messages: drops the notes of the offscreen
// platform and of the runtime folder, passes everything else on.
void InstallQtMessageHandler();
// Loads Qt's own Russian translations (standard buttons and dialogs); false
// when they are not installed.
bool InstallQtTranslations();

// SIGTERM, SIGHUP and SIGINT end the session the way a close of the
// program's window does (SIGHUP and SIGINT stay ignored when the program was
// started with them ignored), asked in the program's own event loop (the one
// that starts next) once no dialog or wait is under way. CatchEndSignals
// alone keeps them until then.
void CatchEndSignals();
void InstallEndSignals();
// The signals caught and not yet taken by the program's loop, taken now: the
// words of the first (empty when none came). For an unattended run that
// learnt of the end without returning to the loop in between.
QString TakePendingEndSignal();
// A script run of a mode that ends with it (the script after start of
// "/EXECSCRIPT" with a screen too) is under way: the end of the session
// stops the script at its next statement, a question it waits in closed.
void SetScriptRunUnderWay(bool on);
// The end of the session that came while a switch (a user switch, a change of
// folder) asked its windows, taken now: its words, or empty when none came.
// The switch then ends the program instead of starting it again.
QString TakeSessionEndDuringSwitch();

// Fills the command-line list (program path first) and the argument tests.
void SetCommandLine(const QStringList& arguments);

// The mode decision (an application object must exist). Returns the exit
// code (ExitCodes.h).
int RunApplication();

// Registers the window classes the shell itself opens by name: the script IDE
// "TFmCompiler" and the classification-code picker "TFormKbk".
void RegisterShellWindowClasses();

// Makes the services the program wires into the libraries at start (session
// windows, error handler, script error source, script functions) and frees
// them again.
void InstallProgramServices();
void RemoveProgramServices();

// The script tool's share of them (fsrun -L): the session windows and the script dialogs, and,
// where no person can answer (no screen), the automatic answers of an unattended run, as the
// program gives them; removed again before the libraries unload.
void InstallScriptToolServices(bool unattended);
void RemoveScriptToolServices();

// True when the logged-in user has the developer right, or the setting
// enables developer mode.
bool DeveloperModeAllowed();

} // namespace qimexch

// The same for hosts that load the shell library at run time (fsrun -L): installs the answers
// of the process's mode (no screen: the automatic ones, unless windowsWithoutScreen asks for the
// windows all the same, as tests of the windows do), and removes them.
extern "C" void QimInstallScriptToolServices(int windowsWithoutScreen);
extern "C" void QimRemoveScriptToolServices();
