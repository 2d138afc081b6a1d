// Values of the script engine: the runtime's Variant.
#pragma once

#include "rtl/Variant.h"

namespace fs {
using Variant = rtl::Variant;
using rtl::VariantList;

QChar ansiChr(int code); // character of a Windows-1251 code
int ansiOrd(QChar ch);   // Windows-1251 code of a character ('?' when it has none)
} // namespace fs
