/*
 * Packs text for exchange and unpacks it by chaining small steps: text to CP1251 bytes, then gzip,
 * then Base64, and the reverse on the way back. Zlib is reached only through GzipBytes and
 * GunzipBytes, which turn its errors into rtl::Exception texts starting with "gzip: ".
 */
#include "Worga/CompressionUtils.h"
#include "rtl/Base64.h"
#include "rtl/Zlib.h"

#include "rtl/CodePage.h"
#include "rtl/Exception.h"

namespace worga {

QString Base64Encode(const QByteArray& data) { return QString::fromLatin1(rtl::Base64Encode(data, 76)); }

QByteArray Base64Decode(const QString& text) { return rtl::Base64Decode(QStringView(text)); }

QByteArray GzipBytes(const QByteArray& data) {
    try {
        return rtl::ZDeflate(data, rtl::ZFormat::Gzip, {-1, 0}); // the system byte of the header is 0, as peers expect
    } catch (const rtl::ZlibError& e) {
        if (e.kind() == rtl::ZlibError::Init)
            throw rtl::Exception(
                QStringLiteral("gzip: %1")
                    .arg(e.zlibMessage().isEmpty() ? QStringLiteral("deflateInit2") : e.zlibMessage()));
        throw rtl::Exception(QStringLiteral("gzip: deflate failed (%1)").arg(e.code()));
    }
}

QByteArray GunzipBytes(const QByteArray& gzip) {
    // The shortest gzip stream has a 10-byte header and 8 bytes of CRC and length, hence 18. The
    // size is tested first, so the two magic bytes exist when they are read.
    if (gzip.size() < 18 || uchar(gzip[0]) != 0x1f || uchar(gzip[1]) != 0x8b)
        throw rtl::Exception(QStringLiteral("gzip: incorrect header check"));
    try {
        return rtl::ZInflate(gzip, rtl::ZFormat::Gzip);
    } catch (const rtl::ZlibError& e) {
        if (e.kind() == rtl::ZlibError::Init) throw rtl::Exception(QStringLiteral("gzip: inflateInit2 failed"));
        throw rtl::Exception(
            QStringLiteral("gzip: %1")
                .arg(e.zlibMessage().isEmpty() ? QStringLiteral("unexpected end of data") : e.zlibMessage()));
    }
}

QString Base64EncodeAndZipString(const QString& Data) { return Base64Encode(GzipBytes(rtl::StringToCp1251(Data))); }

QString Base64DecodeAndUnZipString(const QString& inData) {
    // Without this exit, empty input would reach GunzipBytes as zero bytes and raise the header
    // error.
    if (inData.isEmpty()) return QString();
    return rtl::Cp1251ToString(GunzipBytes(Base64Decode(inData)));
}

QString Base64EncodeArray(const QByteArray& data) { return Base64Encode(data); }

QByteArray Base64DecodeArray(const QString& text) { return Base64Decode(text); }

QByteArray ZipString(const QString& Data) { return GzipBytes(rtl::StringToCp1251(Data)); }

} // namespace worga
