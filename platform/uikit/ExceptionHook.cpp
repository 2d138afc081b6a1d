/*
 * Catches exceptions that leave Qt event handlers and passes them to one replaceable handler, or
 * prints them to stderr when none is set. TApplication::notify() is the entry point, and the event
 * loop carries on afterwards.
 */
#include "uikit/ExceptionHook.h"

#include <cstdio>
#include <mutex>

namespace uikit {
namespace {
std::mutex g_mutex;
ExceptionHandler& handlerSlot() {
    static ExceptionHandler h;
    return h;
}
} // namespace

void setExceptionHandler(ExceptionHandler handler) {
    std::lock_guard<std::mutex> lock(g_mutex);
    handlerSlot() = std::move(handler);
}

ExceptionHandler exceptionHandler() {
    std::lock_guard<std::mutex> lock(g_mutex);
    // Returns a copy, so handleException() calls the handler with the mutex released and the
    // handler may itself install another.
    return handlerSlot();
}

QString exceptionText(std::exception_ptr error) {
    if (!error) return QString();
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) { return QString::fromUtf8(e.what()); } catch (...) {
        return QStringLiteral("Unknown exception");
    }
}

void handleException(std::exception_ptr error) noexcept {
    // A null error is ignored. An exception thrown by the handler itself is caught below, since
    // noexcept would otherwise end the program.
    if (!error) return;
    try {
        ExceptionHandler h = exceptionHandler();
        if (h) {
            h(error);
            return;
        }
        std::fprintf(stderr, "%s\n", exceptionText(error).toLocal8Bit().constData());
    } catch (...) { std::fprintf(stderr, "exception handler failed\n"); }
}

TApplication::TApplication(int& argc, char** argv) : QApplication(argc, argv) {}

bool TApplication::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        handleException(std::current_exception());
        return false;
    }
}

} // namespace uikit
