// What a person reads of a failed compile: the engine's compile errors in Russian.
//
// The engine keeps its own words in ErrorMsg (hosts, scripts that compile scripts and the
// engine's tests read them); every tool and window that shows a compile error to a person
// shows it through these.
#pragma once

#include <QString>

namespace fs {

class TfsScript;

// The Russian form of a compile error of the engine (ErrorMsg after a failed Compile or
// SetILCode), also after a title ("Неверный модуль скрипта: <message>"). Any other text (already
// Russian: a file that cannot be read or written, a damaged module) comes back as it is.
QString CompileErrorText(const QString& message);

// The whole line of a failed compile of s: "Ошибка компиляции <unit> (строка R, позиция C):
// <message>", the unit being the script's error unit or mainName for the main source; without a
// position (a module that could not be written) "<unit>: <message>".
QString CompileErrorReport(const TfsScript& s, const QString& mainName);

} // namespace fs
