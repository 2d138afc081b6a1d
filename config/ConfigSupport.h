#pragma once
// Small helpers of this library over the platform runtime: line splitting,
// integers, dates, code pages, paths, digests and the version comparison.
#include <QByteArray>
#include <QString>
#include <QStringList>

namespace dorvex {

// Lines of a text (ends CR, LF or CR LF); a final line end adds no line.
QStringList SplitLines(const QString& text);
// Bytes read as lines and joined with CR LF after every line.
QByteArray JoinLinesCrLf(const QByteArray& bytes);

// Decimal integer as the platform reads it; ok false when it is none.
int ParseInteger(const QString& text, bool* ok);
// Same, raising the platform's conversion error for a text that is none.
int StrToIntStrict(const QString& text);

QString NormalizeSeparators(const QString& path);

QByteArray ToCp1251(const QString& text);
QString FromCp1251(const QByteArray& bytes);

// Replaces a file with the bytes through the runtime's checked writer
// (rtl/FileWrite.h): a failure raises with the reason and leaves the old file.
void WriteFileAtomically(const QString& fileName, const QByteArray& bytes);

QByteArray FileMd5(const QString& fileName); // 16 zero bytes when absent

// Five-part version comparison: -1, 0, 1.
int CompareVersions(const QString& a, const QString& b);

// The platform string list's comma text.
QString LinesToCommaText(const QStringList& lines);
QStringList CommaTextToLines(const QString& text);

} // namespace dorvex
