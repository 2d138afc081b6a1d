/*
 * Wraps zlib's deflate and inflate, turning return codes into a ZlibError that carries a kind, a
 * code and zlib's own text. Compression runs in one step into a buffer sized beforehand.
 * Decompression loops until the stream's end marker, either chunk by chunk between a reader and a
 * writer or into one growing array with a cap, and both loops pass each step to checkInflate. A
 * guard made right after a successful init ends the zlib state on return or throw.
 */
#include "rtl/Zlib.h"

#include <zlib.h>

#include <limits>
#include <memory>

namespace rtl {

namespace {

// Adding 16 to zlib's window bits selects the gzip wrapper, so Gzip gives 31 and other formats 15,
// the plain zlib wrapper.
int windowBits(ZFormat format) { return format == ZFormat::Gzip ? 15 + 16 : 15; }

QString messageOf(const z_stream& zs) { return zs.msg ? QString::fromLatin1(zs.msg) : QString(); }

QString describe(ZlibError::Kind kind, int code, const QString& zlibMessage) {
    QString text;
    switch (kind) {
    case ZlibError::Init:
        text = QStringLiteral("zlib: cannot initialise the stream");
        break;
    case ZlibError::Compress:
        text = QStringLiteral("zlib: deflate failed");
        break;
    case ZlibError::Corrupt:
        text = QStringLiteral("zlib: damaged data");
        break;
    case ZlibError::Truncated:
        text = QStringLiteral("zlib: the stream ends too early");
        break;
    case ZlibError::Trailing:
        text = QStringLiteral("zlib: data after the end of the stream");
        break;
    case ZlibError::TooLarge:
        text = QStringLiteral("zlib: the result is larger than allowed");
        break;
    }
    // zlib's text wins over the number; with neither, as for Trailing and TooLarge, the sentence
    // stands alone.
    if (!zlibMessage.isEmpty())
        text += QStringLiteral(" (") + zlibMessage + QLatin1Char(')');
    else if (code != Z_OK)
        text += QStringLiteral(" (code ") + QString::number(code) + QLatin1Char(')');
    return text;
}

using InflateGuard = std::unique_ptr<z_stream, int (*)(z_stream*)>;
using DeflateGuard = std::unique_ptr<z_stream, int (*)(z_stream*)>;

void startInflate(z_stream& zs, ZFormat format) {
    const int rc = inflateInit2(&zs, windowBits(format));
    if (rc != Z_OK) throw ZlibError(ZlibError::Init, rc, messageOf(zs));
}

// One inflate step's verdict, shared by the buffer and the stream forms.
void checkInflate(const z_stream& zs, int rc, bool inputEnded) {
    if (rc == Z_OK || rc == Z_STREAM_END) return;
    // Z_BUF_ERROR only means that no progress was possible. It is fatal when no input is left or
    // to come and output room remains; otherwise the caller's loop supplies more and tries again.
    if (rc == Z_BUF_ERROR) {
        if (inputEnded && zs.avail_in == 0 && zs.avail_out != 0) throw ZlibError(ZlibError::Truncated, rc, {});
        return;
    }
    throw ZlibError(ZlibError::Corrupt, rc, messageOf(zs));
}

} // namespace

// The base is initialised first, so describe reads zlibMessage before it is moved into the member.
ZlibError::ZlibError(Kind kind, int code, QString zlibMessage)
    : Exception(describe(kind, code, zlibMessage)), m_kind(kind), m_code(code), m_zlibMessage(std::move(zlibMessage)) {}

void ZDeflate(const char* data, qsizetype size, ZFormat format, QByteArray& out, ZDeflateOptions options) {
    z_stream zs{};
    int rc = deflateInit2(&zs, options.level, Z_DEFLATED, windowBits(format), 8, Z_DEFAULT_STRATEGY);
    if (rc != Z_OK) throw ZlibError(ZlibError::Init, rc, messageOf(zs));
    DeflateGuard guard(&zs, deflateEnd);
    // zlib keeps a pointer to this header, so it must live until deflate has run.
    gz_header header{};
    if (format == ZFormat::Gzip && options.gzipOs >= 0) {
        header.os = options.gzipOs;
        deflateSetHeader(&zs, &header);
    }
    // The bound is asked after the header is set, as it depends on the wrapper. The single
    // Z_FINISH call below needs room for everything: any result but Z_STREAM_END throws.
    out.resize(qsizetype(deflateBound(&zs, uLong(size))) + 32);
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
    zs.avail_in = uInt(size);
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = uInt(out.size());
    rc = deflate(&zs, Z_FINISH);
    if (rc != Z_STREAM_END) throw ZlibError(ZlibError::Compress, rc, messageOf(zs));
    out.resize(qsizetype(zs.total_out));
}

QByteArray ZDeflate(const QByteArray& data, ZFormat format, ZDeflateOptions options) {
    QByteArray out;
    ZDeflate(data.constData(), data.size(), format, out, options);
    return out;
}

void ZInflate(ZFormat format, const ZReader& read, const ZWriter& write, bool refuseTrailing) {
    z_stream zs{};
    startInflate(zs, format);
    InflateGuard guard(&zs, inflateEnd);
    constexpr qsizetype Chunk = 1 << 16;
    QByteArray in(Chunk, Qt::Uninitialized), out(Chunk * 4, Qt::Uninitialized);
    bool eof = false;
    int rc = Z_OK;
    while (rc != Z_STREAM_END) {
        // A read of 0 bytes marks the end, yet inflate still runs to hand out output it holds
        // back.
        if (zs.avail_in == 0 && !eof) {
            const qsizetype got = read(in.data(), Chunk);
            eof = got == 0;
            zs.next_in = reinterpret_cast<Bytef*>(in.data());
            zs.avail_in = uInt(got);
        }
        zs.next_out = reinterpret_cast<Bytef*>(out.data());
        zs.avail_out = uInt(out.size());
        rc = inflate(&zs, Z_NO_FLUSH);
        const qsizetype produced = out.size() - qsizetype(zs.avail_out);
        // Written before the check, so the writer may already have received data when an error is
        // thrown.
        if (produced) write(out.constData(), produced);
        checkInflate(zs, rc, eof);
    }
    // Leftover buffered bytes count as trailing; only when there are none is the reader asked for
    // one more.
    if (refuseTrailing && (zs.avail_in != 0 || read(in.data(), 1) != 0)) throw ZlibError(ZlibError::Trailing, Z_OK, {});
}

QByteArray ZInflate(const QByteArray& data, ZFormat format, ZInflateOptions options) {
    z_stream zs{};
    startInflate(zs, format);
    InflateGuard guard(&zs, inflateEnd);
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.constData()));
    zs.avail_in = uInt(data.size());
    const qint64 cap = options.cap < 0 ? qint64(std::numeric_limits<int>::max()) : options.cap;
    // The hint only sizes the first buffer; it grows while the stream yields.
    QByteArray out;
    // With a large cap, a hint of 0 gives 256 bytes, growing to 4096, then 8192; a cap of 100
    // gives 100.
    out.resize(qsizetype(qMin<qint64>(cap, qMax<qint64>(qMin<qint64>(options.sizeHint, 64 * 1024 * 1024), 256))));
    qint64 total = 0;
    int rc = Z_OK;
    while (rc != Z_STREAM_END) {
        if (total == out.size()) {
            // The buffer is full at the cap and the stream has not ended.
            if (total >= cap) throw ZlibError(ZlibError::TooLarge, Z_OK, {});
            out.resize(qsizetype(qMin<qint64>(cap, qMax<qint64>(total * 2, 4096))));
        }
        zs.next_out = reinterpret_cast<Bytef*>(out.data() + total);
        zs.avail_out = uInt(out.size() - total);
        rc = inflate(&zs, Z_NO_FLUSH);
        total = qint64(zs.total_out);
        checkInflate(zs, rc, true);
    }
    if (options.refuseTrailing && zs.avail_in != 0) throw ZlibError(ZlibError::Trailing, Z_OK, {});
    out.resize(qsizetype(total));
    return out;
}

} // namespace rtl
