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

// Whether windows can be shown to a person: false on the "offscreen" and
// "minimal" platforms, when the platform's display is not set, when the X
// display set does not answer, and when the Wayland display set does not
// answer or Qt has no plugin for it. Looks at
// "-platform" among the arguments and at the environment, so it can be asked
// before the application object exists.
bool DisplayAvailable(const QStringList& arguments);
// Whether a Qt platform has no screen ("offscreen", "minimal").
bool IsHeadlessPlatform(const QString& platform);
// Whether the run was asked for such a platform, by "-platform" or
// QT_QPA_PLATFORM.
bool HeadlessPlatformRequested(const QStringList& arguments);
// The one line a mode with windows says where no display can be opened.
// silentDisplay: the X display that was set but did not answer, if that was the case.
QString NoDisplayText(const QString& silentDisplay = QString());
// The X display set (DISPLAY) when it does not answer, else empty.
QString SilentXDisplay();

} // namespace qimexch
