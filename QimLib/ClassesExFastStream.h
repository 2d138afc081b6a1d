// A buffered writer that gathers many small pieces of output in memory and
// writes them to a stream in few large blocks.
#pragma once

#include <QByteArray>
#include <QByteArrayView>

class QIODevice;

namespace qimlib {

class TFastStreamWriter {
public:
    static constexpr qsizetype MaxPiece = 32766;
    static constexpr qsizetype FlushLimit = 819600;

    // stream may be none: then only AsString gives the output.
    explicit TFastStreamWriter(QIODevice* stream = nullptr);
    // Writes what is still queued when there is a stream.
    ~TFastStreamWriter();
    TFastStreamWriter(const TFastStreamWriter&) = delete;
    TFastStreamWriter& operator=(const TFastStreamWriter&) = delete;

    // Queues s (and CR LF when eoln); flushes once the queue reaches the limit.
    void Write(QByteArrayView s, bool eoln = false);
    void WriteEx(const char* bytes, qsizetype size, bool noCopy = false);
    void WriteFKFileDelimiter();
    void WriteEOLN();
    void FlushBuffer();
    void ClearBuffer();
    // The queued bytes as one string; the queue is emptied.
    QByteArray AsString();

    qsizetype Queued() const { return FBuffer.size(); }
    QIODevice* Stream() const { return FStream; }

private:
    void append(const char* bytes, qsizetype size);
    void queue(const char* bytes, qsizetype size);
    void writeToStream(const char* bytes, qsizetype size);

    QIODevice* FStream;
    QByteArray FBuffer;
};

} // namespace qimlib
