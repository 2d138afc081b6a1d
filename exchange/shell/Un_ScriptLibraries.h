#pragma once
// The script names of the whole client, in one list. Every host that compiles or runs the
// client's scripts (the program, the script IDE inside it, qimexch-compile, fsrun -L) loads them
// through LoadScriptLibraries, so a module compiled by one runs in every other.
//
// Order (unloading runs it backwards): the engine's core library (always there), the script
// functions of QimLib70, the binding units of Zembo70, the script host with its one global
// interpreter (Brisca70), the reference windows and plan-exchange utilities (Worga70), the
// lookup windows (Hulvi70), and the program's own names last (the document-window stand-ins and
// ActiveForm). Needs an application object (the stand-ins own hidden bars).

#include <QStringList>

namespace qimexch {

// Adds every library's names to the engine's global unit; a second call does nothing until the
// unload.
void LoadScriptLibraries();
// Removes them library by library in reverse order.
void UnloadScriptLibraries();
bool ScriptLibrariesLoaded();
// The names of the engine's global unit, in registration order.
QStringList GlobalScriptNames();

} // namespace qimexch

// The same two by name, for hosts that load the shell library at run time (fsrun -L).
extern "C" void QimLoadClientScriptLibraries();
extern "C" void QimUnloadClientScriptLibraries();
