// Outside texts the runtime reads: comma text (configuration files), numbers,
// file-name masks, format patterns and Base64. Comma text must also survive a round
// trip: the list read from any text, written again and read back, is the same.
#include "rtl/Base64.h"
#include "rtl/Exception.h"
#include "rtl/StringList.h"
#include "rtl/SysUtils.h"
#include "rtl/Variant.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));

    rtl::TStringList list;
    list.SetCommaText(text);
    rtl::TStringList back;
    back.SetCommaText(list.CommaText());
    if (back.ToQStringList() != list.ToQStringList()) __builtin_trap();
    list.SetText(text);
    back.SetText(list.Text());
    if (back.ToQStringList() != list.ToQStringList()) __builtin_trap();

    double d;
    int64_t i;
    rtl::Currency c;
    (void)rtl::TryStrToFloat(text, d);
    (void)rtl::TryStrToInt64(text, i);
    (void)rtl::TryStrToCurr(text, c);

    const qsizetype half = text.size() / 2;
    try {
        (void)rtl::MatchesMask(text.left(half), text.mid(half));
    } catch (const rtl::EMaskException&) {}
    try {
        (void)rtl::FormatFloat(text, 1234.5678);
        (void)rtl::FormatFloat(text, -0.004);
        (void)rtl::Format(text, {rtl::Variant(42), rtl::Variant(u"s"), rtl::Variant(2.5)});
    } catch (const rtl::EConvertError&) {}
    try {
        rtl::Variant v(text);
        (void)(v + rtl::Variant(1));
        (void)rtl::VarCompareValue(v, rtl::Variant(3.5));
    } catch (const rtl::Exception&) {}

    // Base64: the pieces a text comes in never change the result, and a text
    // the strict decoder accepts reads the same leniently.
    const QByteArrayView bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const QByteArray whole = rtl::Base64Decode(bytes);
    const qsizetype cut = size ? qsizetype(data[0] % size) : 0;
    for (const auto mode : {rtl::Base64Decoder::Lenient, rtl::Base64Decoder::Strict}) {
        QByteArray inPieces;
        try {
            rtl::Base64Decoder d(mode);
            d.Decode(bytes.first(cut), inPieces);
            d.Decode(bytes.sliced(cut), inPieces);
            d.Finish();
        } catch (const rtl::Base64Error&) {
            if (mode == rtl::Base64Decoder::Lenient) __builtin_trap();
            continue;
        }
        if (inPieces != whole) __builtin_trap();
    }
    return 0;
}
