#pragma once
// Application-wide exception hook: no exception may escape the event loop.
// The host creates a uikit::TApplication instead of a plain QApplication; every
// exception thrown while an event is delivered (slots of timers, buttons,
// queued calls) ends in the installed handler instead of aborting the process.
// It is the last resort: Qt's widget code is built without exception support,
// so an exception unwinding through it (a mouse or key event being delivered)
// loses what those frames hold, such as Qt's copy of the mouse event. Window
// handlers therefore catch their own failures (guardedMethod below).

#include "rtl/Exception.h"

#include <QApplication>
#include <QString>
#include <exception>
#include <functional>

namespace uikit {

using ExceptionHandler = std::function<void(std::exception_ptr)>;

// Installs the handler (an empty one restores the default, which only prints the text).
void setExceptionHandler(ExceptionHandler handler);
ExceptionHandler exceptionHandler();

// Hands a caught exception to the handler; never throws (a failing handler is reported to stderr).
void handleException(std::exception_ptr error) noexcept;

// The text of any exception: what() (UTF-8) of std::exception, a fixed text for anything else.
QString exceptionText(std::exception_ptr error);

// Runs fn; an exception goes to handleException. Returns true when fn ended normally.
template <class F> bool guarded(F&& fn) noexcept {
    try {
        fn();
        return true;
    } catch (...) {
        handleException(std::current_exception());
        return false;
    }
}

// Runs an event handler of a window: a failure is raised again with the
// handler's location (rtl::RaiseMethod) and the located text goes to
// handleException. Returns true when fn ended normally.
template <class F> bool guardedMethod(const QString& unit, const QString& cls, const QString& method, F&& fn) noexcept {
    return guarded([&] {
        try {
            fn();
        } catch (...) { rtl::RaiseMethod(unit, cls, method); }
    });
}

class TApplication : public QApplication {
    Q_OBJECT
public:
    TApplication(int& argc, char** argv);
    bool notify(QObject* receiver, QEvent* event) override;
};

} // namespace uikit
