// libFuzzer target: compressed query replies loaded into a client dataset.
// The first byte picks the form: odd = the bytes are a whole reply text;
// even = the bytes are a payload wrapped in a well-formed reply (gzip +
// Base64) so that the row parser and the typed conversions are reached.
// After a failure the dataset must hold exactly the rows it held before.
#include "QimLib/Kandri_ZipDataSet.h"
#include "rtl/Exception.h"
#include "server/SqlRunner.h"

#include <QByteArray>

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const QByteArray rest(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));
    QString reply;
    if (data[0] & 1) {
        reply = QString::fromUtf8(rest);
    } else {
        const QByteArray gz = QByteArray::fromStdString(qimserver::gzipBytes(rest.toStdString()));
        reply = QStringLiteral("<EXCHQUERY action=\"runqueryzip\"><![CDATA[0S~I~D~T~C~X~~") +
                QString::fromLatin1(gz.toBase64()) + QStringLiteral("]]></EXCHQUERY>");
    }
    cds::TClientDataSet ds;
    ds.FieldDefs().Add("S", cds::ftString, 5);
    ds.FieldDefs().Add("I", cds::ftInteger);
    ds.FieldDefs().Add("D", cds::ftDate);
    ds.FieldDefs().Add("T", cds::ftDateTime);
    ds.FieldDefs().Add("C", cds::ftCurrency);
    ds.CreateDataSet();
    ds.AppendRecord({rtl::Variant("keep")});
    const QString before = ds.XMLData();
    try {
        qimlib::LoadZipReply(reply, ds, false);
    } catch (const rtl::Exception&) {
        if (ds.XMLData() != before || ds.State() != cds::dsBrowse) __builtin_trap();
    }
    return 0;
}
