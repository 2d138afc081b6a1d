// Small pieces the exchange engine and the document windows share: the
// located re-raise around a handler's body, and the texts of packet values.
#pragma once

#include "rtl/Currency.h"
#include "rtl/DateUtils.h"
#include "rtl/Exception.h"

#include <QString>

namespace exchange {

// Runs body; any failure is re-raised with the location header of the
// system's convention (unit, class, method), or the compact one.
template <class F>
auto RunLocated(const QString& unit, const QString& cls, const QString& method, F&& body, bool compact = false)
    -> decltype(body()) {
    try {
        return body();
    } catch (...) {
        if (compact) rtl::RaiseCompact(unit, cls, method);
        rtl::RaiseMethod(unit, cls, method);
    }
}

// A money value of a reply row: "." (or one ",") as the decimal point, no
// grouping; anything else is the platform's conversion error. Empty is 0.
rtl::Currency ParseRowMoney(const QString& text);
// "%0.2f" with "." whatever the process-wide separator (half away from zero).
QString PacketAmountText(rtl::Currency amount);
// The run's start as the packet carries it ("dd.mm.yyyy hh:mm:ss").
QString PacketDateTimeText(rtl::TDateTime value);

} // namespace exchange
