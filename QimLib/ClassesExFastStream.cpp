#include "ClassesExFastStream.h"
#include "rtl/Exception.h"

#include <QIODevice>

namespace qimlib {

namespace {
const QString kUnit = QStringLiteral("ClassesExFastStream");
const QString kClass = QStringLiteral("TFastStreamWriter");
} // namespace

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
        if (n <= 0)
            throw rtl::Exception(QStringLiteral("Запись в поток") + QStringLiteral("\r\n") + FStream->errorString());
        done += n;
    }
}

void TFastStreamWriter::Write(QByteArrayView s, bool eoln) {
    try {
        queue(s.data(), s.size());
        if (eoln) append("\r\n", 2);
        if (FBuffer.size() >= FlushLimit) FlushBuffer();
    } catch (...) { rtl::RaiseMethod(kUnit, kClass, QStringLiteral("Write")); }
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
    try {
        queue(bytes, size);
    } catch (...) { rtl::RaiseMethod(kUnit, kClass, QStringLiteral("WriteEx")); }
}

void TFastStreamWriter::WriteFKFileDelimiter() {
    try {
        append("|", 1);
    } catch (...) { rtl::RaiseMethod(kUnit, kClass, QStringLiteral("WriteFKFileDelimiter")); }
}

void TFastStreamWriter::WriteEOLN() {
    try {
        append("\r\n", 2);
    } catch (...) { rtl::RaiseMethod(kUnit, kClass, QStringLiteral("WriteEOLN")); }
}

void TFastStreamWriter::FlushBuffer() {
    try {
        if (!FStream || FBuffer.isEmpty()) return;
        writeToStream(FBuffer.constData(), FBuffer.size());
        FBuffer.resize(0); // keeps the block for the next flush
    } catch (...) { rtl::RaiseMethod(kUnit, kClass, QStringLiteral("FlushBuffer")); }
}

void TFastStreamWriter::ClearBuffer() {
    try {
        FBuffer.resize(0);
    } catch (...) { rtl::RaiseMethod(kUnit, kClass, QStringLiteral("ClearBuffer")); }
}

QByteArray TFastStreamWriter::AsString() {
    try {
        QByteArray out = FBuffer;
        FBuffer.clear();
        return out;
    } catch (...) { rtl::RaiseMethod(kUnit, kClass, QStringLiteral("AsString")); }
}

} // namespace qimlib
