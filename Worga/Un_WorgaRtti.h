// The script names of Worga70 built so far: the class TFmCustomForm, the
// plan-exchange functions of the group "PlanExchUtils" (with the
// enumeration TSpecialServerExceptionTypes and the class TTermRec) and the
// data-processing window TFmStdDataForm.
#pragma once

namespace worga {

// Adds the names (a second call does nothing until UnregisterScriptUnits).
void RegisterScriptUnits();
// Removes them, the last unit first.
void UnregisterScriptUnits();

} // namespace worga
