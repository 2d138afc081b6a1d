/*
 * Turns server replies and packet values into checked forms. Reply text, parsed here or returned
 * by a query, passes one check that throws when there is no document element. Money is read and
 * written with fixed separators, so process-wide settings don't matter.
 */
#include "exchange/engine/Un_EngineCommon.h"

#include "QimLib/Kandri.h"
#include "rtl/SysUtils.h"

namespace exchange {

namespace {
const xmldom::Document& checkedReply(const xmldom::Document& doc) {
    if (doc.parseError().errorCode != 0 || !doc.documentElement())
        throw rtl::Exception(QStringLiteral("Ответ сервера не является XML: %1").arg(doc.parseError().reason));
    return doc;
}
} // namespace

xmldom::Document ParseUnloadReply(const QString& text) {
    xmldom::Document doc;
    doc.loadXML(text);
    return checkedReply(doc);
}

xmldom::Document RunUnloadQuery(qimlib::TRunQuery& query, const QString& sql, const xmldom::Node& destination) {
    return checkedReply(query.RunDocument(sql, destination));
}

rtl::Currency ParseRowMoney(const QString& text) {
    static const rtl::TFormatSettings fixed = [] {
        rtl::TFormatSettings fs;
        fs.DecimalSeparator = u'.';
        fs.ThousandSeparator = QChar();
        return fs;
    }();
    QString t = text.trimmed();
    if (t.isEmpty()) return {};
    // A lone comma becomes the point: "1234,5" reads as 1234.5. With two marks, as in "1,234.5",
    // nothing is replaced and the parse below decides.
    if (t.count(u'.') + t.count(u',') <= 1) t.replace(u',', u'.');
    rtl::Currency v;
    if (!rtl::TryStrToCurr(t, v, fixed))
        throw rtl::EConvertError(QStringLiteral("'%1' is not a valid floating point value").arg(text));
    return v;
}

QString PacketAmountText(rtl::Currency amount) {
    const int64_t raw = amount.Raw;
    const bool negative = raw < 0;
    // Adding 1 before negating keeps the lowest int64 value from overflowing.
    const uint64_t abs = negative ? uint64_t(-(raw + 1)) + 1 : uint64_t(raw);
    uint64_t cents = abs / 100;
    // Raw counts ten-thousandths: 12350 gives 123 cents, remainder 50, so "1.24". For -49 the
    // cents are 0 and the minus is dropped.
    if (abs % 100 >= 50) ++cents;
    return QStringLiteral("%1%2.%3")
        .arg(negative && cents ? QStringLiteral("-") : QString())
        .arg(cents / 100)
        .arg(int(cents % 100), 2, 10, QChar(u'0'));
}

QString PacketDateTimeText(rtl::TDateTime value) {
    static const rtl::TFormatSettings fixed = [] {
        rtl::TFormatSettings fs;
        fs.ShortDateFormat = QStringLiteral("dd.mm.yyyy");
        fs.LongTimeFormat = QStringLiteral("hh:mm:ss");
        fs.DateSeparator = u'.';
        fs.TimeSeparator = u':';
        return fs;
    }();
    return rtl::DateTimeToStr(value, fixed);
}

} // namespace exchange
