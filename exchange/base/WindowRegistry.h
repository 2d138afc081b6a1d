#pragma once
// Windows created by name. Every window that the shell, the exchange engine
// or a script opens by name registers a factory under its class name
// ("TFmPlatPorUnload"); the instance's component name is the class name
// without the leading "T" ("FmPlatPorUnload"). Nobody else names a concrete
// document window.

#include <QString>
#include <QStringList>
#include <functional>

class QWidget;

namespace qimexch {

// Makes a window owned by owner (which may be null). The window's objectName
// must be the class name without its leading "T".
using TWindowFactory = std::function<QWidget*(QWidget* owner)>;

// Registers (or replaces) the factory of a window class. Not to be called
// while a library's static data is being made: use AddWindowRegistrar there.
void RegisterWindowClass(const QString& className, TWindowFactory factory);

// A library adds, when it is loaded, the function that registers its windows.
// It runs once, at the first use of a registry (a look-up or a registration),
// which comes after every library's static data is made: a registrar may read
// the library's tables, whatever order the loader initialised them in.
void AddWindowRegistrar(void (*registrar)());
// Runs the registrars added since the last call. Every registry of windows
// opened by name calls it before it looks a name up.
void RunWindowRegistrars();
void UnregisterWindowClass(const QString& className);
bool WindowClassRegistered(const QString& className);
QStringList RegisteredWindowClasses();

// Creates a window of a registered class; a class that is not registered
// raises rtl::EClassNotFound ("Class TFmX not found").
QWidget* CreateWindowByClass(const QString& className, QWidget* owner);

// The existing window whose component name is name (case-insensitive): a
// top-level window, or a window owned by one. Null when there is none.
QWidget* FindForm(const QString& name);
// Shows a window and brings it to the front.
void ShowForm(QWidget* form);

} // namespace qimexch
