// The compressed reply of a runqueryzip job, read with checks: the CDATA
// frame and its column names, Base64, gzip and every "length:bytes" value.
// One parser for the session's DecodeZipReply and the dataset loader
// LoadZipReply. Every failure raises rtl::Exception with a clear text.
#pragma once

#include <QString>
#include <QStringList>
#include <QStringView>

#include <cstdint>
#include <memory>

namespace qimlib::zipreply {

// "Ответ сервера повреждён: " + what.
[[noreturn]] void Damaged(const QString& what);

struct TFrame {
    bool empty = false; // an empty section: no names, no rows
    QStringList names;  // column names as sent
    QStringView base64; // the payload text (a view into the reply)
};
// The markers, the filler character and the name list.
TFrame ParseFrame(const QString& reply);

// The unpacked payload, in memory or in a mapped private spill file.
class TPayload {
public:
    virtual ~TPayload() = default;
    const char* Data() const { return FData; }
    qsizetype Size() const { return FSize; }

protected:
    const char* FData = "";
    qsizetype FSize = 0;
};
// Base64, then gunzip. A text longer than vCDATASizeMemory goes through
// files of the private temporary folder, each removed as soon as the next
// stage is made (the last one with the returned object).
std::unique_ptr<TPayload> Unpack(QStringView base64);

// Out of line so that the row loop stays small.
[[noreturn]] void BadLength(const QString& name, int64_t row);
[[noreturn]] void NoLength(const QString& name, int64_t row);
[[noreturn]] void CutShort(int64_t row);
[[noreturn]] void PastEnd(const QString& name, int64_t row);
[[noreturn]] void NoNames();

// Walks the rows of a payload: rowStart() before each row, value(column,
// bytes, length) for each column in list order, rowEnd(position) after it.
// Every length is checked (digits only, at most ten, within the payload)
// before its value is handed out; the payload must end on a row boundary.
template <class RowStart, class Value, class RowEnd>
void WalkRows(const char* p, qsizetype n, const QStringList& names, RowStart&& rowStart, Value&& value,
              RowEnd&& rowEnd) {
    const int cols = int(names.size());
    if (cols == 0 && n > 0) NoNames();
    qsizetype q = 0;
    int64_t row = 0;
    while (q < n) {
        ++row;
        rowStart();
        for (int c = 0; c < cols; ++c) {
            qsizetype k = q;
            uint64_t len = 0;
            while (k < n && p[k] != ':') {
                const char ch = p[k];
                if (ch < '0' || ch > '9' || k - q >= 10) BadLength(names[c], row);
                len = len * 10 + uint64_t(ch - '0');
                ++k;
            }
            if (k >= n) CutShort(row);
            if (k == q) NoLength(names[c], row);
            if (len > uint64_t(n - (k + 1))) PastEnd(names[c], row);
            value(c, p + k + 1, size_t(len));
            q = k + 1 + qsizetype(len);
        }
        rowEnd(q);
    }
}

} // namespace qimlib::zipreply
