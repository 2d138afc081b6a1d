#pragma once
// Additional-script configurations: naming the application after a
// configuration and running its procedure with the ROOT element, plus the
// shell's own settings.

#include <QString>

namespace qimexch {

// Sets the application title to the last "/" part of the configuration's
// display name (unchanged when the name is empty or ends with "/").
void SetApplicationTitleByConfigFile(const QString& fileName);

// Runs an additional-script configuration unless a run is in progress (then
// nothing happens). Errors are raised under the routine's header.
void fsExecuteByConfigFile(const QString& fileName);
void DofsExecuteByConfigFile(const QString& fileName);
// True while fsExecuteByConfigFile runs.
bool fsExecuteByConfigFileRunning();

// The shell's settings, per user under "Software\<program>":
//   "DeveloperMode" = "1": the developer window opens without the server right;
//   "DeveloperLog"  = "1": the program log may hold whole documents handed to scripts;
//   "DeveloperDir": the folder the developer folder mode starts in.
struct TShellSettings {
    bool DeveloperMode = false;
    bool DeveloperLog = false;
    QString DeveloperDir;
};
TShellSettings ReadShellSettings();

// The server right that opens the developer window.
extern const QString DeveloperRight; // "QimExchange.Developer"

} // namespace qimexch
