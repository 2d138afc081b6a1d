#pragma once
// The script binding units of the client support library: exceptions, INI files, file search,
// application events, client dataset and grid, the script engine itself, ZIP archives, system
// functions and date and time functions.

namespace zembo {

// Adds the names of every binding unit to the engine's global unit, in the order the program
// loads them; a second call does nothing until UnregisterScriptUnits.
void RegisterScriptUnits();
// Removes them unit by unit in reverse order (nothing is touched once the engine is gone).
void UnregisterScriptUnits();

} // namespace zembo
