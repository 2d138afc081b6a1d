/*
 * Converts text between the two code pages through rtl, returning empty text unchanged.
 */
#include "support/Un_AnsiOem.h"

#include "rtl/CodePage.h"

namespace zembo {

QString AnsiToOem(const QString& text) { return text.isEmpty() ? text : rtl::AnsiToOem(text); }
QString OemToAnsi(const QString& text) { return text.isEmpty() ? text : rtl::OemToAnsi(text); }

} // namespace zembo
