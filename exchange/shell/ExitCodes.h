#pragma once
// The exit codes of QimExchange: one table for every mode. The usage text
// (`--help`) prints it from ExitCodeTable(), and README.md ("Running it
// yourself") lists the same codes for operators; a new code goes into all
// three. When several failures happen in one run, the first one reported
// decides the code (see ReportAutomaticError).

#include <QString>

namespace qimexch {

enum ExitCode : int {
    ExitOk = 0,          // all the work asked for was done (also after --help)
    ExitFailed = 1,      // the work started and failed: an error of a script, of the unload or the load,
                         // a packet the script or the server refused, marked documents left unloaded
    ExitUsage = 2,       // an unknown or incomplete switch; the usage is printed
    ExitNotFound = 3,    // a file, folder, configuration or format named on the command line does not exist
    ExitLogin = 4,       // no login: the server refused it or cannot be reached, or the settings file
                         // gives no user or password for an unattended run
    ExitWriteFailed = 5, // an output file could not be written (the system's reason and the file name are printed):
                         // a failure whose text holds rtl's message of the last failed write, also
                         // the settings store that could not be saved at the end of a run
    ExitBusy = 6,        // another instance of the same run holds the program's lock
    ExitNoDisplay = 7,   // a mode with windows (main window, script editor, configuration editor) was started
                         // where no display can be opened; nothing was done
};

// "code  meaning" lines of every code, in order (for the usage text).
QString ExitCodeTable();

} // namespace qimexch
