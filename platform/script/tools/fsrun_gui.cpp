// The application object of `fsrun -L`: a QApplication, because the client libraries make
// windows. It lives in a module of its own that fsrun loads only for -L, so that a plain run
// does not load the widget and graphics libraries at start-up.
#include <QApplication>

extern "C" Q_DECL_EXPORT QCoreApplication* FsrunCreateGuiApplication(int& argc, char** argv) {
    return new QApplication(argc, argv);
}
