/*
 * Funnels failures into one runtime exception type; a located re-raise puts its header and line
 * above the caught text, so nested re-raises read from the outermost routine inwards.
 */
#include "ConfigErrors.h"

namespace dorvex {

void RaiseError(const QString& message) { throw rtl::Exception(message); }

QString CurrentErrorText() { return rtl::CurrentExceptionText(); }

void RaiseLocatedRoutine(const char* unit, const char* routine, const QString& line) {
    const QString inner = rtl::CurrentExceptionText();
    throw rtl::Exception(rtl::RoutineHeader(QString::fromUtf8(unit), QString::fromUtf8(routine)) +
                         QStringLiteral("\r\n") + line + QStringLiteral("\r\n") + inner);
}

} // namespace dorvex
