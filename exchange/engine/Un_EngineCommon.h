// Small pieces the exchange engine and the document windows share: the texts
// of packet values.
#pragma once

#include "rtl/Currency.h"
#include "rtl/DateUtils.h"
#include "rtl/Exception.h"
#include "xmldom/XmlDom.h"

#include <QString>

namespace qimlib {
class TRunQuery;
}

namespace exchange {

// A reply text as a document; a text that is not XML is an error naming
// the parser's reason.
xmldom::Document ParseUnloadReply(const QString& text);
// The query's items and sql sent as a runquery job, the reply read once into
// a document (the same error when it is not XML); a destination given, the
// reply's rows are to move under it.
xmldom::Document RunUnloadQuery(qimlib::TRunQuery& query, const QString& sql,
                                const xmldom::Node& destination = xmldom::Node());

// A money value of a reply row: "." (or one ",") as the decimal point, no
// grouping; anything else is the platform's conversion error. Empty is 0.
rtl::Currency ParseRowMoney(const QString& text);
// "%0.2f" with "." whatever the process-wide separator (half away from zero).
QString PacketAmountText(rtl::Currency amount);
// The run's start as the packet carries it ("dd.mm.yyyy hh:mm:ss").
QString PacketDateTimeText(rtl::TDateTime value);

} // namespace exchange
