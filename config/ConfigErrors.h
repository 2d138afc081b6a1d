#pragma once
// Failures of this library: plain exceptions of the runtime carrying the
// message text (the located re-raise is rtl::RaiseMethod).
#include <QString>

#include "rtl/Exception.h"

namespace dorvex {

using Exception = rtl::Exception;

[[noreturn]] void RaiseError(const QString& message);
// Inside a catch block: the text of the exception being handled.
QString CurrentErrorText();
// Inside a catch block: raises header + CR LF + line + CR LF + the caught text.
[[noreturn]] void RaiseLocatedRoutine(const char* unit, const char* routine, const QString& line);

} // namespace dorvex
