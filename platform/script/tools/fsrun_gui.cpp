// The application object of `fsrun -L`: a QApplication, because the client libraries make
// windows. It lives in a module of its own that fsrun loads only for -L, so that a plain run
// does not load the widget and graphics libraries at start-up.
// Its windows go to a display that answers, else offscreen (Qt is never left to try one that does
// not answer or refuses).
#include "rtl/Display.h"
#include "uikit/Screen.h"

#include <QApplication>

namespace {
QtMessageHandler previousHandler = nullptr;

// Qt's notes about a missing or foreign runtime folder (cron, su, a container: no session) tell
// the operator nothing about the script: they are dropped, every other line passes.
void dropSessionNotes(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (type != QtCriticalMsg && type != QtFatalMsg && message.startsWith(QLatin1String("QStandardPaths: ")) &&
        (message.contains(QLatin1String("XDG_RUNTIME_DIR")) || message.contains(QLatin1String("runtime directory"))))
        return;
    if (previousHandler) previousHandler(type, context, message);
}
} // namespace

extern "C" Q_DECL_EXPORT QCoreApplication* FsrunCreateGuiApplication(int& argc, char** argv) {
    previousHandler = qInstallMessageHandler(dropSessionNotes);
    rtl::ChooseDisplay(argc, argv, rtl::DisplayUse::Windows);
    auto* app = new QApplication(argc, argv);
    uikit::InstallWindowPlacement();
    return app;
}
