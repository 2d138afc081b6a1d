#pragma once
// The program's switches as an operator sees them: the usage text of
// `--help` and `/?`, and the check that finds unknown and incomplete switches
// before any mode starts. The modes themselves test the arguments with the
// file-mask tests of ParametersAppClasses.h.

#include "exchange/shell/ExitCodes.h"

#include <QString>
#include <QStringList>

namespace qimexch {

struct TCommandLineCheck {
    bool help = false;      // "--help" or "/?" was given
    bool automatic = false; // "/platpor", "/mainload", "/EXECSCRIPT" or "/NODLG" was given (with a value or not)
    // The run ends by itself when its work is done: an automatic one, a
    // compiled script ("*.pfe") or an additional-script configuration
    // ("/cfg=*"). Without a display such a run asks nobody (as with "/NODLG").
    bool endsByItself = false;
    bool platformGiven = false; // Qt's "-platform" among the arguments
    QStringList problems;   // one line per unknown or incomplete switch, in the order given
};

// Checks the arguments (without the program's path). An argument that starts
// with "/" or "-" is a switch unless it names an existing file or folder;
// Qt's own options ("-platform offscreen", "-style=fusion", ...) are passed over.
TCommandLineCheck CheckCommandLine(const QStringList& arguments);

// The switches and the exit codes, several lines, ending with a line break.
QString UsageText();

// Whether a Qt platform has no screen ("offscreen", "minimal").
bool IsHeadlessPlatform(const QString& platform);
// The one line a mode with windows says where no display can be opened.
// problem: the display that cannot be used and why (rtl::ChooseDisplay), if one was set.
QString NoDisplayText(const QString& problem = QString());

} // namespace qimexch
