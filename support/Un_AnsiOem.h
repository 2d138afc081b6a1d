#pragma once
// Conversion between the ANSI (Windows-1251) and OEM (866) forms of a text.
// Texts are Unicode inside, so a conversion maps each character to the one the
// other code page shows for the same byte.

#include <QString>

namespace zembo {

QString AnsiToOem(const QString& text);
QString OemToAnsi(const QString& text);

} // namespace zembo
