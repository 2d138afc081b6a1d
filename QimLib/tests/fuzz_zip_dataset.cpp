// libFuzzer target: compressed query replies loaded into a client dataset.
// The first byte picks the form: odd = the bytes are a whole reply text;
// even = the bytes are a payload wrapped in a well-formed reply (gzip +
// Base64) so that the row parser and the typed conversions are reached.
// After a failure the dataset must hold exactly the rows it held before.
#include "QimLib/Kandri_ZipDataSet.h"
#include "rtl/Exception.h"

#include <QByteArray>
#include <zlib.h>

#include <cstdint>
#include <cstring>

static QByteArray gzip(const QByteArray& in)
{
    z_stream zs;
    std::memset(&zs, 0, sizeof zs);
    deflateInit2(&zs, 1, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
    QByteArray out(int(deflateBound(&zs, uLong(in.size())) + 32), '\0');
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.constData()));
    zs.avail_in = uInt(in.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = uInt(out.size());
    deflate(&zs, Z_FINISH);
    out.resize(qsizetype(zs.total_out));
    deflateEnd(&zs);
    return out;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const QByteArray rest(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));
    QString reply;
    if (data[0] & 1)
        reply = QString::fromUtf8(rest);
    else
        reply = QStringLiteral("<EXCHQUERY action=\"runqueryzip\"><![CDATA[0S~I~D~T~C~X~~") + QString::fromLatin1(gzip(rest).toBase64())
                + QStringLiteral("]]></EXCHQUERY>");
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
        if (ds.XMLData() != before || ds.State() != cds::dsBrowse)
            __builtin_trap();
    }
    return 0;
}
