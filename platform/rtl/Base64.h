// Base64 (standard alphabet, "=" padding) of byte strings: whole buffers and
// an incremental decoder for texts that come in pieces.
#pragma once

#include "rtl/Exception.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QStringView>

#include <cstdint>

namespace rtl {

// Groups completed with "="; lineLength > 0 puts CR LF after every
// lineLength output characters (after a full last line too), 0 gives one
// line without a break.
QByteArray Base64Encode(QByteArrayView bytes, int lineLength = 0);

// Lenient, as stored files and peers need: collects the symbols of the
// alphabet and "=" in groups of four, skipping every other character (line
// breaks, blanks); "=" in the third place yields one byte and ends, in the
// fourth place two bytes and ends; "=" in the first two places ends; an
// incomplete last group yields nothing.
QByteArray Base64Decode(QByteArrayView text);
// The same of a UTF-16 text; characters above U+00FF are skipped.
QByteArray Base64Decode(QStringView text);

// A strict decoder's verdict on a bad text. Callers keep their own texts and
// choose them by kind; the message names the kind and the offset.
class Base64Error : public Exception {
public:
    enum Kind {
        BadCharacter, // a character outside the alphabet and "="
        BadPadding,   // "=" where no padding can stand
        Truncated,    // the text ends inside a group of four
        AfterEnd,     // something follows the padding that ends the text
    };
    Base64Error(Kind kind, qint64 offset);
    Kind kind() const { return FKind; }
    // Offset of the offending character from the start of the whole text
    // (for Truncated: the text's length).
    qint64 offset() const { return FOffset; }

private:
    Kind FKind;
    qint64 FOffset;
};

// Decodes a text given piece by piece, cut anywhere; each call returns the
// bytes of the groups completed so far, and up to three symbols wait for the
// next piece.
//   Strict: only the alphabet and "="; padding is one or two "=" ending the
//     last group, and nothing may follow it; Finish() checks that the text
//     did not stop inside a group. Failures raise Base64Error.
//   Lenient: the rules of Base64Decode above; never raises.
class Base64Decoder {
public:
    enum Mode { Strict, Lenient };
    explicit Base64Decoder(Mode mode = Strict) : FMode(mode) {}

    // The most bytes the next Decode of chars characters can write.
    qsizetype MaxOutput(qsizetype chars) const { return (FPending + chars) / 4 * 3; }
    // Symbols of an incomplete group waiting for the next piece (0..3).
    int Pending() const { return FPending; }
    // The padding has been read: the text is complete.
    bool Ended() const { return FEnded; }

    // Decodes the next piece into out, which has room for
    // MaxOutput(text.size()) bytes; returns the number of bytes written.
    // Characters above U+00FF are outside the alphabet.
    qsizetype Decode(QByteArrayView text, char* out);
    qsizetype Decode(QStringView text, char* out);
    // Appends the bytes of the next piece to out.
    void Decode(QByteArrayView text, QByteArray& out);
    // The end of the text: Strict raises Truncated when symbols still wait.
    void Finish();

private:
    template <class Ch> qsizetype DecodeText(const Ch* text, qsizetype n, unsigned char* out);
    void Step(unsigned ch, qint64 offset, unsigned char*& out);

    Mode FMode;
    int FPending = 0;
    int8_t FGroup[4] = {};
    bool FEnded = false;
    qint64 FConsumed = 0; // characters of the earlier pieces
};

} // namespace rtl
