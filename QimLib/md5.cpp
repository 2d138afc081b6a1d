/*
 * Hashes data with Qt's QCryptographicHash and hands the result back as a fixed 16-byte array.
 * Text first becomes CP1251 bytes and then takes the same path as raw bytes, while a file is
 * opened and read as a stream in blocks. Nothing is kept between calls; failures to open, seek or
 * read come out as rtl exceptions.
 */
#include "md5.h"
#include "rtl/FileWrite.h"

#include "rtl/CodePage.h"
#include "rtl/Exception.h"
#include "rtl/FileTexts.h"

#include <QCryptographicHash>
#include <QFile>
#include <QIODevice>
#include <cstring>

namespace qimlib {

namespace {
TMD5Digest fromHash(const QByteArray& r) {
    TMD5Digest d{};
    // Copies 16 bytes without checking the length of r, so r must be a full MD5 result.
    std::memcpy(d.data(), r.constData(), d.size());
    return d;
}
} // namespace

TMD5Digest MD5Buffer(const void* data, size_t length) {
    QCryptographicHash h(QCryptographicHash::Md5);
    h.addData(QByteArrayView(static_cast<const char*>(data), qsizetype(length)));
    return fromHash(h.result());
}

TMD5Digest MD5Bytes(const QByteArray& bytes) { return MD5Buffer(bytes.constData(), size_t(bytes.size())); }

TMD5Digest MD5String(const QString& s) { return MD5Bytes(rtl::StringToCp1251(s)); }

TMD5Digest MD5Stream(QIODevice& stream) {
    const qint64 pos = stream.pos();
    const qint64 size = stream.size();
    struct Restore {
        QIODevice& s;
        qint64 p;
        ~Restore() { s.seek(p); }
    } restore{stream, pos};
    QCryptographicHash h(QCryptographicHash::Md5);
    if (!stream.seek(0)) throw rtl::EStreamError(QStringLiteral("Ошибка позиционирования в потоке"));
    qint64 total = 0;
    char buf[4096];
    // The size was taken before reading: 5000 bytes arrive as blocks of, say, 4096 and 904.
    while (total < size) {
        const qint64 n = stream.read(buf, sizeof buf);
        if (n < 0) throw rtl::EStreamError(QStringLiteral("Ошибка чтения потока"));
        // Without this stop, a stream that ends before its reported size would loop forever.
        if (n == 0) break;
        h.addData(QByteArrayView(buf, n));
        total += n;
    }
    return fromHash(h.result());
}

TMD5Digest MD5File(const QString& fileName) {
    rtl::TReadFile f(fileName);
    if (!f.open(QIODevice::ReadOnly))
        throw rtl::EFOpenError(rtl::CannotOpenFileText(fileName, rtl::OpenFailureReason(f)));
    return MD5Stream(f);
}

QString MD5DigestToStr(const TMD5Digest& digest) {
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(digest.data()), 16).toHex().toUpper());
}

bool MD5DigestCompare(const TMD5Digest& a, const TMD5Digest& b) { return a == b; }

} // namespace qimlib
