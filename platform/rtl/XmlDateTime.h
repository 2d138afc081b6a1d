// XML date texts of the server and of bank messages.
#pragma once

#include "rtl/DateUtils.h"

#include <QString>

namespace rtl {

// "yyyy-mm-dd", "hh:mm:ss.zzz", or "yyyy-mm-ddThh:mm:ss" with optional
// ".zzz" and anything after it (a zone) not read; "" is 0. Dates before
// 1899-12-30 (negative values) carry the time towards the past, as the
// platform's date values do. Bad numbers or dates raise EConvertError.
TDateTime XMLToDateTime(const QString& text);

} // namespace rtl
