/*
 * Turns bytes into Base64 text and back, with a decoder that can take its text in pieces.
 * DecodeText handles whole groups of four symbols at once and hands everything else to Step, one
 * character at a time. FPending, FGroup, FEnded and FConsumed carry the state between calls, so a
 * group may be split across pieces. In strict mode Finish must follow the last piece, or a cut
 * group goes unnoticed; lenient mode skips foreign characters and ignores what follows the end.
 */
#include "rtl/Base64.h"

namespace rtl {

namespace {

const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr int8_t kOther = -1;
constexpr int8_t kPad = -2;

// Symbol values: 0..63 for the alphabet, kPad for "=", kOther for the rest;
// both marks are negative, so one sign test rejects a group holding either.
struct SymbolTable {
    int8_t v[256];
    SymbolTable() {
        for (int8_t& x : v) x = kOther;
        for (int i = 0; i < 64; ++i) v[static_cast<unsigned char>(kAlphabet[i])] = static_cast<int8_t>(i);
        v[static_cast<unsigned char>('=')] = kPad;
    }
};
const SymbolTable kSymbols;

QString describe(Base64Error::Kind kind, qint64 offset) {
    const char* what = "";
    switch (kind) {
    case Base64Error::BadCharacter:
        what = "a character outside the alphabet";
        break;
    case Base64Error::BadPadding:
        what = "misplaced padding";
        break;
    case Base64Error::Truncated:
        what = "the text ends inside a group";
        break;
    case Base64Error::AfterEnd:
        what = "data after the padding";
        break;
    }
    return QStringLiteral("Base64: %1 at offset %2").arg(QLatin1String(what)).arg(offset);
}

} // namespace

Base64Error::Base64Error(Kind kind, qint64 offset) : Exception(describe(kind, offset)), FKind(kind), FOffset(offset) {}

QByteArray Base64Encode(QByteArrayView bytes, int lineLength) {
    const qsizetype n = bytes.size();
    // Each started group of three bytes takes four characters: 4 bytes give (4 + 2) / 3 * 4 = 8.
    const qsizetype chars = (n + 2) / 3 * 4;
    QByteArray out;
    out.reserve(chars + (lineLength > 0 ? chars / lineLength * 2 : 0));
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    int column = 0;
    auto put = [&](char c) {
        out.append(c);
        // The break follows a full line even when it is the last: 57 bytes at lineLength 76 give
        // 78 characters, as reserved above. A strict decoder refuses these breaks.
        if (++column == lineLength) {
            out.append("\r\n", 2);
            column = 0;
        }
    };
    qsizetype i = 0;
    for (; i + 3 <= n; i += 3) {
        const unsigned v = (unsigned(p[i]) << 16) | (unsigned(p[i + 1]) << 8) | p[i + 2];
        put(kAlphabet[(v >> 18) & 63]);
        put(kAlphabet[(v >> 12) & 63]);
        put(kAlphabet[(v >> 6) & 63]);
        put(kAlphabet[v & 63]);
    }
    if (i < n) {
        // Missing bytes count as zero bits. A single byte 0x4D gives symbols 19 and 16, so "TQ==".
        unsigned v = unsigned(p[i]) << 16;
        if (i + 1 < n) v |= unsigned(p[i + 1]) << 8;
        put(kAlphabet[(v >> 18) & 63]);
        put(kAlphabet[(v >> 12) & 63]);
        put(i + 1 < n ? kAlphabet[(v >> 6) & 63] : '=');
        put('=');
    }
    return out;
}

namespace {

template <class Text> QByteArray decodeWhole(Text text) {
    Base64Decoder decoder(Base64Decoder::Lenient);
    // Decode writes without a bounds check, so the buffer starts at the largest possible size and
    // is cut afterwards. An incomplete last group yields no bytes and no error here.
    QByteArray out(decoder.MaxOutput(text.size()), Qt::Uninitialized);
    out.truncate(decoder.Decode(text, out.data()));
    return out;
}

} // namespace

QByteArray Base64Decode(QByteArrayView text) { return decodeWhole(text); }

QByteArray Base64Decode(QStringView text) { return decodeWhole(text); }

// One character through the group state: the slow path for whatever the
// whole-group loop cannot take (separators, padding, a group cut by the end
// of a piece, errors).
void Base64Decoder::Step(unsigned ch, qint64 offset, unsigned char*& out) {
    const bool strict = FMode == Strict;
    const int8_t v = ch > 0xFF ? kOther : kSymbols.v[ch];
    if (FEnded) {
        if (strict) throw Base64Error(Base64Error::AfterEnd, offset);
        return;
    }
    if (v == kOther) {
        if (strict) throw Base64Error(Base64Error::BadCharacter, offset);
        return; // separators are skipped
    }
    // Strict allows "=" only in the last two places, and only "=" after a "=" in the third: "TQ=="
    // passes, "T=" and "TQ=A" throw.
    if (strict && (v == kPad ? FPending < 2 : FPending == 3 && FGroup[2] == kPad))
        throw Base64Error(Base64Error::BadPadding, offset);
    FGroup[FPending++] = v;
    if (FPending < 4) return;
    FPending = 0;
    // "TWE=" arrives as 19, 22, 4, kPad: 76 | 1 gives 77, the low 8 bits of 352 | 1 give 97, and
    // the pad ends the text. Each mark must be tested before its place is used, since kPad is no
    // symbol value.
    const int8_t* g = FGroup;
    // "=" in the first two places cannot carry bits (lenient only: strict
    // refused it above); such a group ends the text.
    if (g[0] == kPad || g[1] == kPad) {
        FEnded = true;
        return;
    }
    *out++ = static_cast<unsigned char>((g[0] << 2) | (g[1] >> 4));
    if (g[2] == kPad) {
        FEnded = true;
        return;
    }
    *out++ = static_cast<unsigned char>((g[1] << 4) | (g[2] >> 2));
    if (g[3] == kPad) {
        FEnded = true;
        return;
    }
    *out++ = static_cast<unsigned char>((g[2] << 6) | g[3]);
}

template <class Ch> qsizetype Base64Decoder::DecodeText(const Ch* p, qsizetype n, unsigned char* out) {
    unsigned char* const start = out;
    qsizetype i = 0;
    while (i < n) {
        if (FEnded && FMode == Lenient) break; // the rest is ignored
        // A group already begun must be completed by Step first; the fast loop then resumes
        // wherever the next group starts.
        if (FPending == 0 && !FEnded) {
            // Whole groups of four alphabet symbols, the bulk of any text.
            for (; i + 4 <= n; i += 4) {
                const unsigned c0 = p[i], c1 = p[i + 1], c2 = p[i + 2], c3 = p[i + 3];
                if constexpr (sizeof(Ch) > 1) {
                    if ((c0 | c1 | c2 | c3) > 0xFF) break;
                }
                const int a = kSymbols.v[c0], b = kSymbols.v[c1], c = kSymbols.v[c2], d = kSymbols.v[c3];
                if ((a | b | c | d) < 0) break;
                const uint32_t v = uint32_t(a) << 18 | uint32_t(b) << 12 | uint32_t(c) << 6 | uint32_t(d);
                out[0] = static_cast<unsigned char>(v >> 16);
                out[1] = static_cast<unsigned char>(v >> 8);
                out[2] = static_cast<unsigned char>(v);
                out += 3;
            }
            if (i == n) break;
        }
        // FConsumed grows only after the whole piece, so this sum is the offset from the start of
        // the first piece.
        Step(unsigned(p[i]), FConsumed + i, out);
        ++i;
    }
    FConsumed += n;
    return out - start;
}

qsizetype Base64Decoder::Decode(QByteArrayView text, char* out) {
    // As unsigned char, bytes from 0x80 up index the table at 128 to 255; a signed char would
    // index before it.
    return DecodeText(reinterpret_cast<const unsigned char*>(text.data()), text.size(),
                      reinterpret_cast<unsigned char*>(out));
}

qsizetype Base64Decoder::Decode(QStringView text, char* out) {
    return DecodeText(text.utf16(), text.size(), reinterpret_cast<unsigned char*>(out));
}

void Base64Decoder::Decode(QByteArrayView text, QByteArray& out) {
    // The room must allow for a group carried over: a piece of one symbol can complete it and
    // write three bytes.
    const qsizetype at = out.size();
    out.resize(at + MaxOutput(text.size()));
    out.truncate(at + Decode(text, out.data() + at));
}

void Base64Decoder::Finish() {
    if (FMode == Strict && FPending != 0) throw Base64Error(Base64Error::Truncated, FConsumed);
}

} // namespace rtl
