// The compressed reply of a runqueryzip job, read with checks: the CDATA
// frame and its column names, Base64, gzip and every "length:bytes" value.
// One parser for the session's DecodeZipReply and the dataset loader
// LoadZipReply. Every failure raises rtl::Exception with a clear text.
#pragma once

#include <QString>
#include <QStringList>
#include <QStringView>

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>
#include <memory>
#include <string>

namespace qimlib::zipreply {

// "Ответ сервера повреждён: " + what.
[[noreturn]] void Damaged(const QString& what);

// The values of the payload are text in the client's ANSI code page
// (Windows-1251), one byte per character.
inline bool IsAscii(const char* p, size_t n) {
    for (size_t i = 0; i < n; ++i)
        if (static_cast<unsigned char>(p[i]) >= 0x80) return false;
    return true;
}
// The UTF-8 form of Windows-1251 bytes into out (replaced).
void Cp1251ToUtf8(const char* p, size_t n, std::string& out);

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

// Base64, then gunzip, in one streaming pass: the unpacked bytes go to sink
// piece by piece as they come, so neither stage is kept whole.
void UnpackStream(QStringView base64, const std::function<void(const char*, qsizetype)>& sink);
// The unpacked size the gzip trailer gives (modulo 2^32); 0 when the text
// is too short or damaged there.
qsizetype UnpackedSizeHint(QStringView base64);

// Out of line so that the row loop stays small.
[[noreturn]] void BadLength(const QString& name, int64_t row);
[[noreturn]] void NoLength(const QString& name, int64_t row);
[[noreturn]] void CutShort(int64_t row);
[[noreturn]] void PastEnd(const QString& name, int64_t row);
[[noreturn]] void NoNames();

// Walks the whole rows at the start of p[0, n): rowStart() before each row,
// value(column, bytes, length) for each column in list order, rowEnd(end of
// the row) after it; row counts the rows walked so far (for the messages).
// Every length is checked (digits only, at most ten) and a row is handed out
// only when all of its values lie within the data. A row cut off by the end
// is an error when final, otherwise it is left for the next call; returns
// the end of the last row walked.
template <class RowStart, class Value, class RowEnd>
qsizetype WalkRowsPart(const char* p, qsizetype n, const QStringList& names, bool final, int64_t& row,
                       RowStart&& rowStart, Value&& value, RowEnd&& rowEnd) {
    const int cols = int(names.size());
    if (cols == 0 && n > 0) NoNames();
    std::vector<std::pair<qsizetype, size_t>> at(size_t(cols), {0, 0});
    qsizetype q = 0;
    while (q < n) {
        const int64_t r = row + 1;
        qsizetype k = q;
        bool whole = true;
        for (int c = 0; c < cols && whole; ++c) {
            const qsizetype start = k;
            uint64_t len = 0;
            while (k < n && p[k] != ':') {
                const char ch = p[k];
                if (ch < '0' || ch > '9' || k - start >= 10) BadLength(names[c], r);
                len = len * 10 + uint64_t(ch - '0');
                ++k;
            }
            if (k >= n) {
                if (final) CutShort(r);
                whole = false;
            } else if (k == start) {
                NoLength(names[c], r);
            } else if (len > uint64_t(n - (k + 1))) {
                if (final) PastEnd(names[c], r);
                whole = false;
            } else {
                at[size_t(c)] = {k + 1, size_t(len)};
                k += 1 + qsizetype(len);
            }
        }
        if (!whole) break;
        row = r;
        rowStart();
        for (int c = 0; c < cols; ++c) value(c, p + at[size_t(c)].first, at[size_t(c)].second);
        q = k;
        rowEnd(q);
    }
    return q;
}

// Walks every row of a whole payload (see WalkRowsPart); the payload must end
// on a row boundary.
template <class RowStart, class Value, class RowEnd>
void WalkRows(const char* p, qsizetype n, const QStringList& names, RowStart&& rowStart, Value&& value,
              RowEnd&& rowEnd) {
    int64_t row = 0;
    WalkRowsPart(p, n, names, true, row, rowStart, value, rowEnd);
}

} // namespace qimlib::zipreply
