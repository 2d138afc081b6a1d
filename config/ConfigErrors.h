#pragma once
// Failures of this library: plain exceptions of the runtime carrying the
// message text, and the located re-raise of the Conventions.
#include <QString>

#include "rtl/Exception.h"

namespace dorvex {

using Exception = rtl::Exception;

[[noreturn]] void RaiseError(const QString& message);
// Inside a catch block: the text of the exception being handled.
QString CurrentErrorText();
// Inside a catch block: the located re-raise of a method.
[[noreturn]] void RaiseLocatedMethod(const char* unit, const char* cls, const char* method);
// Inside a catch block: raises header + CR LF + line + CR LF + the caught text.
[[noreturn]] void RaiseLocatedRoutine(const char* unit, const char* routine, const QString& line);

// Runs body; a failure is re-raised with the method's location header.
template <class F> void Located(const char* unit, const char* cls, const char* method, F&& body) {
    try {
        body();
    } catch (...) { RaiseLocatedMethod(unit, cls, method); }
}

} // namespace dorvex
