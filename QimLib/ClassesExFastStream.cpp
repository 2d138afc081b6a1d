#include "ClassesExFastStream.h"
#include "FK_Fail.h"

#include <QIODevice>

namespace qimlib {

namespace {
const QString kUnit = QStringLiteral("ClassesExFastStream");
const QString kClass = QStringLiteral("TFastStreamWriter");
} // namespace

#define FSW_GUARD(method, ...)                                                                                         \
    do {                                                                                                               \
        try {                                                                                                          \
            __VA_ARGS__                                                                                                \
        } catch (...) { fkfail::common(kUnit, kClass, QStringLiteral(method), fkfail::textOfCurrent()); }              \
    } while (0)

// The queue is kept as one contiguous block: every piece is copied into it as
// it comes, so a flush is one write of the block. What reaches the stream, and
// when, is the same as for a queue of separate pieces.

TFastStreamWriter::TFastStreamWriter(QIODevice* stream) : FStream(stream) {}

TFastStreamWriter::~TFastStreamWriter() {
    // Queued bytes are written, not dropped: a caller that forgets the last
    // FlushBuffer would otherwise lose the end of its file.
    try {
        FlushBuffer();
    } catch (...) {}
}

void TFastStreamWriter::append(const char* bytes, qsizetype size) {
    if (size <= 0) return;
    if (FBuffer.capacity() < FBuffer.size() + size) {
        // Doubling: with a stream the block stops at what a flush leaves room
        // for; without one (AsString) it keeps doubling, else every append past
        // that size would copy the whole text.
        qsizetype grown = 2 * FBuffer.capacity() + 256;
        if (FStream) grown = qMin<qsizetype>(FlushLimit + MaxPiece, grown);
        FBuffer.reserve(qMax<qsizetype>(FBuffer.size() + size, grown));
    }
    FBuffer.append(bytes, size);
}

void TFastStreamWriter::writeToStream(const char* bytes, qsizetype size) {
    qsizetype done = 0;
    while (done < size) {
        const qint64 n = FStream->write(bytes + done, size - done);
        if (n <= 0) fkfail::raise(QStringLiteral("Запись в поток") + fkfail::lineBreak() + FStream->errorString());
        done += n;
    }
}

void TFastStreamWriter::Write(QByteArrayView s, bool eoln) {
    FSW_GUARD("Write", {
        queue(s.data(), s.size());
        if (eoln) append("\r\n", 2);
        if (FBuffer.size() >= FlushLimit) FlushBuffer();
    });
}

void TFastStreamWriter::queue(const char* bytes, qsizetype size) {
    if (size > MaxPiece && FStream) {
        if (!FBuffer.isEmpty()) {
            writeToStream(FBuffer.constData(), FBuffer.size());
            FBuffer.resize(0);
        }
        writeToStream(bytes, size);
        return;
    }
    // Without a stream a long piece simply joins the queue.
    append(bytes, size);
}

void TFastStreamWriter::WriteEx(const char* bytes, qsizetype size, bool /*noCopy*/) {
    FSW_GUARD("WriteEx", { queue(bytes, size); });
}

void TFastStreamWriter::WriteFKFileDelimiter() {
    FSW_GUARD("WriteFKFileDelimiter", { append("|", 1); });
}

void TFastStreamWriter::WriteEOLN() {
    FSW_GUARD("WriteEOLN", { append("\r\n", 2); });
}

void TFastStreamWriter::FlushBuffer() {
    FSW_GUARD("FlushBuffer", {
        if (!FStream || FBuffer.isEmpty()) return;
        writeToStream(FBuffer.constData(), FBuffer.size());
        FBuffer.resize(0); // keeps the block for the next flush
    });
}

void TFastStreamWriter::ClearBuffer() {
    FSW_GUARD("ClearBuffer", { FBuffer.resize(0); });
}

QByteArray TFastStreamWriter::AsString() {
    FSW_GUARD("AsString", {
        QByteArray out = FBuffer;
        FBuffer.clear();
        return out;
    });
}

} // namespace qimlib
