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

// What a person reads of a run-time error: the engine's, its library's and the host's English
// messages in Russian. RunErrorMessage gives the Russian form of the message alone (also after a
// title: "<title>: <message>"), or a null string when the text is none of theirs (a script's own
// message, a text already in Russian). The engine keeps its English for E.Message.
QString RunErrorMessage(const QString& message);
// The whole line of a failed run: "Ошибка выполнения скрипта <unit> (строка R, позиция C):
// <message>", the message in Russian where it is one of the known texts and kept as it is after
// that Russian lead otherwise; without a position "Ошибка выполнения скрипта <unit>: <message>".
// Pos is the engine's "row:col" (ErrorPos). Every road that shows a run error to a person
// (the program, fsrun, the IDE's error window) goes through it.
QString RunErrorText(const QString& message, const QString& unit, const QString& pos);
// Loads the patterns now (a script that takes the memory leaves none for them later).
void PrepareRunErrorTexts();

} // namespace fs
