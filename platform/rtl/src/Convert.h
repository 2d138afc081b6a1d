// Internal: the throwing and defaulting forms of the TryStrToX conversions.
#pragma once

#include "rtl/Exception.h"

#include <QString>

namespace rtl::convert {

// What tryConvert(s, v) reads from s; EConvertError "'s' is not a valid <what>" when it reads nothing.
template <class T> T OrThrow(const QString& s, const char* what, bool (*tryConvert)(const QString&, T&)) {
    T v;
    if (!tryConvert(s, v)) throw EConvertError((QStringLiteral("'%1' is not a valid ") + QLatin1String(what)).arg(s));
    return v;
}

// What tryConvert(s, v) reads from s, or def when it reads nothing.
template <class T> T OrDefault(const QString& s, T def, bool (*tryConvert)(const QString&, T&)) {
    T v;
    return tryConvert(s, v) ? v : def;
}

} // namespace rtl::convert
