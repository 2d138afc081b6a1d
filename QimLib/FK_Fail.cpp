/*
 * Forwards to rtl for exception texts and location headers, so the three throwing wrappers differ
 * only in which header form they put before the caught text.
 */
#include "FK_Fail.h"

#include "rtl/Exception.h"

namespace qimlib::fkfail {

QString textOf(const std::exception& e) { return rtl::ExceptionText(e); }

QString textOfCurrent() { return rtl::CurrentExceptionText(); }

void raise(const QString& text) { throw rtl::Exception(text); }

// Under nested guards each level wraps the text from the level below, so the outermost location
// comes first.
void compact(const QString& unit, const QString& cls, const QString& method, const QString& caught) {
    throw rtl::Exception(rtl::LocatedText(rtl::CompactHeader(unit, cls, method), caught));
}

void common(const QString& unit, const QString& cls, const QString& method, const QString& caught) {
    throw rtl::Exception(rtl::LocatedText(rtl::MethodHeader(unit, cls, method), caught));
}

void routine(const QString& unit, const QString& routineName, const QString& caught) {
    throw rtl::Exception(rtl::LocatedText(rtl::RoutineHeader(unit, routineName), caught));
}

QString lineBreak() { return QStringLiteral("\r\n"); }

} // namespace qimlib::fkfail
