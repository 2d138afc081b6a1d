/*
 * Converts between UTF-16 text and bytes in code pages 1251 and 866 or UTF-8, and works out the
 * encoding of a text file. Decoding a code page looks up bytes from 128 in its table; encoding
 * uses a reverse table, built from the same data at first use, and writes '?' for what the page
 * lacks. DecodeTextFile reports the encoding it chose, which EncodeTextFile accepts to write the
 * text back in the same form.
 */
#include "rtl/CodePage.h"
#include "rtl/LongWork.h"

#include <QStringDecoder>
#include <algorithm>
#include <array>

namespace rtl {

#include "CodePageTables.inc"

namespace {

// Reverse table: for every UTF-16 unit the byte, or 0 when unmapped (0 is
// only produced by U+0000 itself, handled separately).
struct Reverse {
    // One entry for each possible char16_t, so a lookup needs no range check.
    std::array<unsigned char, 65536> bytes{};
    explicit Reverse(const char16_t* high) {
        for (int b = 1; b < 128; ++b) bytes[size_t(b)] = static_cast<unsigned char>(b);
        for (int b = 0; b < 128; ++b) bytes[high[b]] = static_cast<unsigned char>(128 + b);
    }
};

const Reverse& reverse1251() {
    static const Reverse r(kCP1251High);
    return r;
}

const Reverse& reverse866() {
    static const Reverse r(kCP866High);
    return r;
}

QString decode(const QByteArray& bytes, const char16_t* high) {
    QString out(bytes.size(), Qt::Uninitialized);
    QChar* d = out.data();
    // by blocks: a text of hundreds of megabytes hears the stop between them
    constexpr qsizetype kBlock = qsizetype(1) << 22;
    for (qsizetype from = 0; from < bytes.size(); from += kBlock) {
        // 10,000,000 bytes form blocks at 0, 4194304 and 8388608, so two checks; a text of one
        // block makes none.
        if (from > 0) CheckLongWork();
        const qsizetype to = std::min(bytes.size(), from + kBlock);
        for (qsizetype i = from; i < to; ++i) {
            unsigned char b = static_cast<unsigned char>(bytes[i]);
            d[i] = QChar(b < 128 ? char16_t(b) : high[b - 128]);
        }
    }
    return out;
}

QByteArray encode(const QString& s, const Reverse& r) {
    QByteArray out(s.size(), Qt::Uninitialized);
    char* d = out.data();
    const QChar* src = s.constData();
    for (qsizetype i = 0; i < s.size(); ++i) {
        char16_t c = src[i].unicode();
        if (c == 0) {
            d[i] = 0;
            continue;
        }
        unsigned char b = r.bytes[c];
        d[i] = static_cast<char>(b ? b : '?');
    }
    return out;
}

} // namespace

QString Cp1251ToString(const QByteArray& bytes) { return decode(bytes, kCP1251High); }
QByteArray StringToCp1251(const QString& s) { return encode(s, reverse1251()); }
QString Cp866ToString(const QByteArray& bytes) { return decode(bytes, kCP866High); }
QByteArray StringToCp866(const QString& s) { return encode(s, reverse866()); }

QString DecodeText(const QByteArray& bytes, CodePage cp) {
    switch (cp) {
    case CodePage::Cp1251:
        return Cp1251ToString(bytes);
    case CodePage::Cp866:
        return Cp866ToString(bytes);
    case CodePage::Utf8:
        break;
    }
    return QString::fromUtf8(bytes);
}

QByteArray EncodeText(const QString& s, CodePage cp) {
    switch (cp) {
    case CodePage::Cp1251:
        return StringToCp1251(s);
    case CodePage::Cp866:
        return StringToCp866(s);
    case CodePage::Utf8:
        break;
    }
    return s.toUtf8();
}

QString DecodeTextFile(const QByteArray& bytes, TextFileEncoding* found) {
    TextFileEncoding enc = TextFileEncoding::Cp1251;
    QByteArrayView body(bytes);
    if (body.startsWith("\xEF\xBB\xBF")) {
        enc = TextFileEncoding::Utf8Bom;
        body = body.sliced(3);
    } else {
        // Plain ASCII reads the same either way and is reported as Cp1251, so letters added before
        // saving with that value are written in 1251.
        bool ascii = true;
        for (char c : body)
            if (static_cast<unsigned char>(c) >= 0x80) {
                ascii = false;
                break;
            }
        if (!ascii) {
            // Stateless makes a sequence cut off at the end an error. The bytes CF F0 E8 fail
            // because F0 cannot follow CF, and are then read as 1251.
            QStringDecoder probe(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
            // Assigning to a QString runs the conversion; hasError tells nothing about the text
            // before that.
            const QString text = probe(body);
            if (!probe.hasError()) {
                if (found) *found = TextFileEncoding::Utf8;
                return text;
            }
        }
    }
    if (found) *found = enc;
    if (enc == TextFileEncoding::Utf8Bom) return QString::fromUtf8(body);
    return Cp1251ToString(body.toByteArray());
}

QByteArray EncodeTextFile(const QString& text, TextFileEncoding encoding) {
    switch (encoding) {
    case TextFileEncoding::Utf8:
        return text.toUtf8();
    case TextFileEncoding::Utf8Bom:
        return QByteArray("\xEF\xBB\xBF") + text.toUtf8();
    case TextFileEncoding::Cp1251:
        break;
    }
    return StringToCp1251(text);
}

// U+0410 is byte 0x80 in 866, which 1251 reads as U+0402; writing the result as 1251 therefore
// gives the 866 bytes.
QString AnsiToOem(const QString& s) { return Cp1251ToString(StringToCp866(s)); }

QString OemToAnsi(const QString& s) { return Cp866ToString(StringToCp1251(s)); }

unsigned char AnsiOrd(QChar c) {
    // The table's 0 means unmapped, so a real U+0000 must leave before the lookup or it would
    // become '?'.
    if (c.unicode() == 0) return 0;
    unsigned char b = reverse1251().bytes[c.unicode()];
    return b ? b : '?';
}

QChar AnsiChr(unsigned char b) { return QChar(b < 128 ? char16_t(b) : kCP1251High[b - 128]); }

} // namespace rtl
