// zlib in one place: deflate and inflate of whole buffers and of streams, in
// the zlib or the gzip wrapping. Callers keep their own error texts: every
// failure is a ZlibError saying what went wrong (Kind) with zlib's own message
// when it gave one, and the caller turns it into its text.
#pragma once

#include "rtl/Exception.h"

#include <QByteArray>
#include <functional>

namespace rtl {

enum class ZFormat { Zlib, Gzip };

class ZlibError : public Exception {
public:
    enum Kind {
        Init,      // zlib could not set up the stream
        Compress,  // deflate failed
        Corrupt,   // the data is not a stream of the format, or is damaged
        Truncated, // the stream ends before its end mark
        Trailing,  // something follows the end of the stream (only when refused)
        TooLarge,  // the result would pass the caller's cap
    };
    ZlibError(Kind kind, int code, QString zlibMessage);
    Kind kind() const { return m_kind; }
    int code() const { return m_code; }
    // zlib's message (may be empty).
    const QString& zlibMessage() const { return m_zlibMessage; }

private:
    Kind m_kind;
    int m_code;
    QString m_zlibMessage;
};

struct ZDeflateOptions {
    int level = -1;  // zlib's levels; -1 is its default
    int gzipOs = -1; // gzip only: the header's system byte; -1 leaves zlib's own
};

// Compresses size bytes at data; the result replaces out.
void ZDeflate(const char* data, qsizetype size, ZFormat format, QByteArray& out, ZDeflateOptions options = {});
QByteArray ZDeflate(const QByteArray& data, ZFormat format, ZDeflateOptions options = {});

using ZReader = std::function<qsizetype(char* buffer, qsizetype max)>; // 0 = no more input
using ZWriter = std::function<void(const char* data, qsizetype size)>;

// Inflates one stream from read into write. Stops at the stream's end; with
// refuseTrailing, input left after it is an error.
void ZInflate(ZFormat format, const ZReader& read, const ZWriter& write, bool refuseTrailing);

struct ZInflateOptions {
    qint64 cap = -1;        // largest result accepted; -1 = no limit
    qsizetype sizeHint = 0; // expected result size, to size the buffer once
    bool refuseTrailing = false;
};

QByteArray ZInflate(const QByteArray& data, ZFormat format, ZInflateOptions options = {});

} // namespace rtl
