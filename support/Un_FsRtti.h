#pragma once
// The script binding units of the client support library: exceptions, INI files, file search,
// application events, client dataset and grid, the script engine itself, ZIP archives, system
// functions and date and time functions.

#include <QStringList>

#include <atomic>

namespace zembo {

// Adds the names of every binding unit to the engine's global unit, in the order the program
// loads them; a second call does nothing until UnregisterScriptUnits.
void RegisterScriptUnits();
// Removes them unit by unit in reverse order (nothing is touched once the engine is gone).
void UnregisterScriptUnits();

// The component classes that form descriptions may name, in the order they are registered (the
// platform lists TPageControl twice), and whether a class is among them while the units are
// registered.
QStringList StreamComponentClasses();
bool IsFormComponentClass(const QString& className);

// A host's top-level script call: scripts may set the process-wide number and date formats
// (DecimalSeparator, ShortDateFormat...); when the call ends, however it ends, the start-up
// settings are back, so the rest of the client never formats with a script's choice. Scopes
// nest: one opened while another is open (a host call made from inside a running script)
// leaves the settings alone, so the running script keeps its own until the outermost ends.
// While the units are registered, every script event handler runs in a scope of its own.
class TScriptCallScope {
public:
    TScriptCallScope();
    TScriptCallScope(const TScriptCallScope&) = delete;
    TScriptCallScope& operator=(const TScriptCallScope&) = delete;
    ~TScriptCallScope();
    // How many scopes are open (0 outside any host script call).
    static int Depth();
    // True while a scope is open, for a thread that only watches (the flag is all it may read).
    static const std::atomic<bool>* UnderWay();
    // The event loop level the outermost open scope was opened at: a loop turning deeper runs
    // inside the script (its question, a pause of its debugger).
    static int OuterLoopLevel();
};

} // namespace zembo
