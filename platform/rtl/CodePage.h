// Single-byte code pages of the files and peers: Windows-1251 (ANSI) and
// CP866 (OEM). Byte-exact for all 256 byte values in both directions;
// characters a code page lacks are written as '?'.
#pragma once

#include <QByteArray>
#include <QString>

namespace rtl {

enum class CodePage { Utf8 = 65001, Cp1251 = 1251, Cp866 = 866 };

QString Cp1251ToString(const QByteArray& bytes);
QByteArray StringToCp1251(const QString& s);
QString Cp866ToString(const QByteArray& bytes);
QByteArray StringToCp866(const QString& s);

QString DecodeText(const QByteArray& bytes, CodePage cp);
QByteArray EncodeText(const QString& s, CodePage cp);

// Text files people edit by hand (settings, connection lists): read as UTF-8
// when the bytes carry a UTF-8 byte order mark, or hold non-ASCII bytes that
// are valid UTF-8; as Windows-1251 otherwise (the files' own code page, and
// what plain ASCII is taken as). The form found is given back so that a file
// is written again in the encoding it was read in.
enum class TextFileEncoding { Cp1251, Utf8, Utf8Bom };
QString DecodeTextFile(const QByteArray& bytes, TextFileEncoding* found = nullptr);
QByteArray EncodeTextFile(const QString& text, TextFileEncoding encoding);

// The platform's ANSI <-> OEM conversion of a single-byte text. Texts are
// QStrings of ANSI characters: AnsiToOem gives the text whose CP1251 bytes
// are the CP866 bytes of s (so writing it as CP1251 writes OEM bytes);
// OemToAnsi is the inverse.
QString AnsiToOem(const QString& s);
QString OemToAnsi(const QString& s);

// The CP1251 code of a character (Ord) and the character of a code (Chr);
// a character outside CP1251 gives '?' (63).
unsigned char AnsiOrd(QChar c);
QChar AnsiChr(unsigned char b);

} // namespace rtl
