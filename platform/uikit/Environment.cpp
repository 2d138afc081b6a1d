#include "uikit/Environment.h"

#include <QGuiApplication>
#include <QProcess>

namespace uikit {

namespace {
struct EnvironmentState {
    std::function<Qt::KeyboardModifiers()> keyboard;
    ProcessStarter starter;
};
EnvironmentState& state() {
    static EnvironmentState s;
    return s;
}
} // namespace

Qt::KeyboardModifiers keyboardModifiers() {
    if (state().keyboard) return state().keyboard();
    // Asks the window system, so it also works before any event arrived.
    return qobject_cast<QGuiApplication*>(QCoreApplication::instance()) ? QGuiApplication::queryKeyboardModifiers()
                                                                        : Qt::NoModifier;
}

bool shiftHeld() { return keyboardModifiers().testFlag(Qt::ShiftModifier); }
bool ctrlHeld() { return keyboardModifiers().testFlag(Qt::ControlModifier); }
bool altHeld() { return keyboardModifiers().testFlag(Qt::AltModifier); }

void setKeyboardState(std::function<Qt::KeyboardModifiers()> s) { state().keyboard = std::move(s); }

bool startDetached(const QString& program, const QStringList& arguments) {
    if (state().starter) return state().starter(program, arguments);
    return QProcess::startDetached(program, arguments);
}

ProcessStarter setProcessStarter(ProcessStarter starter) {
    ProcessStarter previous = std::move(state().starter);
    state().starter = std::move(starter);
    return previous;
}

} // namespace uikit
