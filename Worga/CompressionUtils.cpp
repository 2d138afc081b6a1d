#include "Worga/CompressionUtils.h"

#include "rtl/CodePage.h"
#include "rtl/Exception.h"

#include <zlib.h>

namespace worga {

QString Base64Encode(const QByteArray& data) {
    const QByteArray plain = data.toBase64();
    QByteArray out;
    out.reserve(plain.size() + plain.size() / 76 * 2 + 2);
    for (qsizetype i = 0; i < plain.size(); i += 76) {
        out += plain.mid(i, 76);
        if (i + 76 <= plain.size()) out += "\r\n"; // a full line ends with a line break
    }
    return QString::fromLatin1(out);
}

QByteArray Base64Decode(const QString& text) {
    QByteArray clean;
    clean.reserve(text.size());
    for (QChar c : text) {
        const char16_t u = c.unicode();
        if ((u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '+' || u == '/' ||
            u == '=')
            clean += char(u);
    }
    return QByteArray::fromBase64(clean);
}

QByteArray GzipBytes(const QByteArray& data) {
    z_stream z{};
    if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw rtl::Exception(QStringLiteral("gzip: %1").arg(QString::fromLatin1(z.msg ? z.msg : "deflateInit2")));
    gz_header header{};
    header.os = 0; // the system byte of the header is 0, as peers expect
    deflateSetHeader(&z, &header);
    QByteArray out;
    out.resize(qsizetype(deflateBound(&z, uLong(data.size()))) + 32);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.constData()));
    z.avail_in = uInt(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = uInt(out.size());
    const int rc = deflate(&z, Z_FINISH);
    const qsizetype n = qsizetype(z.total_out);
    deflateEnd(&z);
    if (rc != Z_STREAM_END) throw rtl::Exception(QStringLiteral("gzip: deflate failed (%1)").arg(rc));
    out.resize(n);
    return out;
}

QByteArray GunzipBytes(const QByteArray& gzip) {
    if (gzip.size() < 18 || uchar(gzip[0]) != 0x1f || uchar(gzip[1]) != 0x8b)
        throw rtl::Exception(QStringLiteral("gzip: incorrect header check"));
    z_stream z{};
    if (inflateInit2(&z, 15 + 16) != Z_OK) throw rtl::Exception(QStringLiteral("gzip: inflateInit2 failed"));
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(gzip.constData()));
    z.avail_in = uInt(gzip.size());
    QByteArray out;
    char buf[65536];
    int rc = Z_OK;
    while (rc == Z_OK) {
        z.next_out = reinterpret_cast<Bytef*>(buf);
        z.avail_out = sizeof buf;
        rc = inflate(&z, Z_NO_FLUSH);
        if (rc == Z_OK || rc == Z_STREAM_END) out.append(buf, qsizetype(sizeof buf - z.avail_out));
        if (rc == Z_OK && z.avail_in == 0 && z.avail_out != 0) rc = Z_BUF_ERROR; // the stream ends too early
    }
    const QString msg = QString::fromLatin1(z.msg ? z.msg : "");
    inflateEnd(&z);
    if (rc != Z_STREAM_END)
        throw rtl::Exception(
            QStringLiteral("gzip: %1").arg(msg.isEmpty() ? QStringLiteral("unexpected end of data") : msg));
    return out;
}

QString Base64EncodeAndZipString(const QString& Data) { return Base64Encode(GzipBytes(rtl::StringToCp1251(Data))); }

QString Base64DecodeAndUnZipString(const QString& inData) {
    if (inData.isEmpty()) return QString();
    return rtl::Cp1251ToString(GunzipBytes(Base64Decode(inData)));
}

QString Base64EncodeArray(const QByteArray& data) { return Base64Encode(data); }

QByteArray Base64DecodeArray(const QString& text) { return Base64Decode(text); }

QByteArray ZipString(const QString& Data) { return GzipBytes(rtl::StringToCp1251(Data)); }

} // namespace worga
