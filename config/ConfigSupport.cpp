/*
 * Turns text and bytes into the forms the library stores and compares, mostly by passing them
 * straight to the runtime. The two line walkers share one rule: CR, LF and CR LF each end one
 * line, blank lines are kept, and an unfinished last line counts. No state is kept between calls.
 * Failures surface in two ways: ParseInteger and FileMd5 answer with a fallback value, while
 * StrToIntStrict and WriteFileAtomically let the runtime's exception through.
 */
#include "ConfigSupport.h"

#include <QFile>
#include <QFileInfo>

#include "ConfigErrors.h"
#include "QimLib/md5.h"
#include "rtl/CodePage.h"
#include "rtl/FileWrite.h"
#include "rtl/Paths.h"
#include "rtl/StringList.h"
#include "rtl/SysUtils.h"
#include "support/Un_CompareVersion.h"

namespace dorvex {

QStringList SplitLines(const QString& text) {
    QStringList lines;
    const qsizetype n = text.size();
    qsizetype start = 0;
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = text.at(i);
        if (c == u'\r' || c == u'\n') {
            lines.append(text.mid(start, i - start));
            // Steps over the LF of a CR LF pair, which would otherwise add an empty line:
            // "a\r\n\r\nb" gives "a", "" and "b".
            if (c == u'\r' && i + 1 < n && text.at(i + 1) == u'\n') ++i;
            start = i + 1;
        }
    }
    if (start < n) lines.append(text.mid(start));
    return lines;
}

QByteArray JoinLinesCrLf(const QByteArray& bytes) {
    QByteArray out;
    out.reserve(bytes.size() + bytes.size() / 32 + 2);
    const qsizetype n = bytes.size();
    qsizetype start = 0;
    for (qsizetype i = 0; i < n; ++i) {
        const char c = bytes.at(i);
        if (c == '\r' || c == '\n') {
            out.append(bytes.constData() + start, i - start).append("\r\n");
            if (c == '\r' && i + 1 < n && bytes.at(i + 1) == '\n') ++i;
            start = i + 1;
        }
    }
    // An unfinished last line gets its CR LF too: "a\nb" becomes "a\r\nb\r\n", while empty input
    // stays empty.
    if (start < n) out.append(bytes.constData() + start, n - start).append("\r\n");
    return out;
}

int ParseInteger(const QString& text, bool* ok) {
    int v = 0;
    const bool good = rtl::TryStrToInt(text, v);
    if (ok) *ok = good;
    // A bad text also gives 0, so only ok tells it from a real "0".
    return good ? v : 0;
}

int StrToIntStrict(const QString& text) { return rtl::StrToInt(text); }

QString NormalizeSeparators(const QString& path) { return rtl::NormalizePath(path); }

QByteArray ToCp1251(const QString& text) { return rtl::StringToCp1251(text); }

QString FromCp1251(const QByteArray& bytes) { return rtl::Cp1251ToString(bytes); }

void WriteFileAtomically(const QString& fileName, const QByteArray& bytes) { rtl::WriteFileAtomic(fileName, bytes); }

QByteArray FileMd5(const QString& fileName) {
    if (!QFileInfo(fileName).isFile()) return QByteArray(16, '\0');
    try {
        const qimlib::TMD5Digest d = qimlib::MD5File(fileName);
        return QByteArray(reinterpret_cast<const char*>(d.data()), qsizetype(d.size()));
    } catch (const std::exception&) {
        return QByteArray(16, '\0'); // unreadable: the next read reports it
    }
}

int CompareVersions(const QString& a, const QString& b) { return zembo::CompareVersionEx(a, b); }

QString LinesToCommaText(const QStringList& lines) {
    rtl::TStringList list;
    list.AddStrings(lines);
    return list.CommaText();
}

QStringList CommaTextToLines(const QString& text) {
    rtl::TStringList list;
    list.SetCommaText(text);
    QStringList lines;
    lines.reserve(list.Count());
    for (int i = 0; i < list.Count(); ++i) lines.append(list[i]);
    return lines;
}

} // namespace dorvex
