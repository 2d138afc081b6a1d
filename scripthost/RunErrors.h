// What a person reads of a failed run of the program's script.
#pragma once

#include <QString>

namespace brisca {

// The text of a run that failed (the engine's, a host call's or an event handler's error): always
// in Russian with the module and the place where the script stopped, a message that is none of
// the engine's kept as it is after that lead.
QString ScriptRunErrorText(const QString& text);
// The same for a module whose code was loaded from its stream, not by its file name.
QString ScriptRunErrorText(const QString& text, const QString& module);

} // namespace brisca
