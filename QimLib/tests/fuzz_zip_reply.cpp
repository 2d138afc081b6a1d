// libFuzzer target: the compressed query reply decoder. The first byte picks
// the form: odd = the bytes are a whole reply text; even = the bytes are a
// payload, wrapped in a well-formed reply (gzip + Base64) so the row parser
// is reached.
#include "QimLib/Kandri.h"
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
        reply = QStringLiteral("<EXCHQUERY action=\"runqueryzip\"><![CDATA[0A~B~C~~") + QString::fromLatin1(gzip(rest).toBase64()) +
                QStringLiteral("]]></EXCHQUERY>");
    try {
        const qimlib::TZipReply r = qimlib::DecodeZipReply(reply);
        for (const auto& row : r.rows)
            if (row.size() != size_t(r.names.size()))
                __builtin_trap();
    } catch (const rtl::Exception&) {
    }
    return 0;
}
