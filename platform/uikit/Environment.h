#pragma once
// The keyboard state and the starting of other processes, behind small
// replaceable hooks so that tests (and unattended runs) can hold a modifier
// key or record a restart without a real keyboard or a second process.

#include <QString>
#include <QStringList>
#include <Qt>
#include <functional>
#include <vector>

namespace uikit {

// The modifier keys held right now (the real keyboard unless replaced).
Qt::KeyboardModifiers keyboardModifiers();
bool shiftHeld();
bool ctrlHeld();
bool altHeld();
// Replaces the keyboard state; an empty function restores the real one.
void setKeyboardState(std::function<Qt::KeyboardModifiers()> state);

// Starts a program that outlives this process. It stays in this process's
// session and process group, so the terminal's Ctrl+C and hangup reach it as
// they reached this one; it inherits no open file but the standard three
// (no lock of this process is held by it). False when it could not start,
// with the system's reason in lastStartFailure().
using ProcessStarter = std::function<bool(const QString& program, const QStringList& arguments)>;
bool startDetached(const QString& program, const QStringList& arguments);
// The same, with the lock descriptors given left open in the new program and
// named to it (SingleInstance::handedVariable()): the program started in this
// one's place takes this one's locks over without a moment they are free.
bool startDetached(const QString& program, const QStringList& arguments, const std::vector<int>& handedLocks);
QString lastStartFailure();
// Replaces the starter (an empty one restores the real one); returns the previous one.
ProcessStarter setProcessStarter(ProcessStarter starter);

} // namespace uikit
