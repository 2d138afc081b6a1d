// The script names of the lookup windows: the classes TFormCustom,
// TFormCustomReference, TFormCustomList, TFormCustomTree and TFormKbk with
// their members, the enumeration TKbk_Code and the function GetResField,
// added to the engine's global unit one unit after the other.
#pragma once

namespace hulvi {

// Adds the names (a second call does nothing until UnregisterScriptUnits).
void RegisterScriptUnits();
// Removes them, the last unit first (nothing is touched once the engine is gone).
void UnregisterScriptUnits();

} // namespace hulvi
