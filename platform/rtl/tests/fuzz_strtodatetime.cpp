// Reads arbitrary text as a date-time under two format settings and writes
// every value read back out again.
#include "rtl/DateUtils.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    rtl::TFormatSettings fs;
    rtl::TFormatSettings us;
    us.ShortDateFormat = QStringLiteral("m/d/yy");
    us.DateSeparator = u'/';
    us.TimeAMString = QStringLiteral("AM");
    us.TimePMString = QStringLiteral("PM");
    for (const rtl::TFormatSettings* s : {&fs, &us}) {
        rtl::TDateTime v = 0;
        if (rtl::TryStrToDateTime(text, v, *s))
            (void)rtl::FormatDateTime(QStringLiteral("c dddd mmmm yyyy hh:nn:ss.zzz am/pm"), v, *s);
        if (rtl::TryStrToDate(text, v, *s)) (void)rtl::DateToStr(v, *s);
        if (rtl::TryStrToTime(text, v, *s)) (void)rtl::TimeToStr(v, *s);
    }
    // The text also as a format pattern.
    (void)rtl::FormatDateTime(text, 45000.5, fs);
    return 0;
}
