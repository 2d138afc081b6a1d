/*
 * Converts bytes to Base64 text and back. Encoding cuts the input into groups of three bytes and
 * takes four 6-bit indexes into the alphabet from each, while decoding maps characters back
 * through SymbolValue and rebuilds bytes from groups of four. Neither direction reports an error:
 * the decoder returns what it had gathered when it stopped.
 */
#include "Base64Ex.h"

namespace dorvex {

namespace {
const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Must stay the inverse of kAlphabet. "=" gets 64, just past the 6-bit range, so the decoder can
// tell it from data; -1 marks a character to skip.
int SymbolValue(unsigned char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    if (c == '=') return 64;
    return -1;
}
} // namespace

QByteArray EncodeBase64(const QByteArray& bytes) {
    QByteArray out;
    const qsizetype n = bytes.size();
    // Four characters for every three bytes begun: 5 bytes reserve 8.
    out.reserve((n + 2) / 3 * 4);
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.constData());
    qsizetype i = 0;
    for (; i + 3 <= n; i += 3) {
        const unsigned v = (p[i] << 16) | (p[i + 1] << 8) | p[i + 2];
        out.append(kAlphabet[(v >> 18) & 63]);
        out.append(kAlphabet[(v >> 12) & 63]);
        out.append(kAlphabet[(v >> 6) & 63]);
        out.append(kAlphabet[v & 63]);
    }
    // Two bytes left give 16 bits, spread over three symbols with two zero bits at the end: "Ma"
    // becomes "TWE=".
    if (n - i == 2) {
        const unsigned v = (p[i] << 16) | (p[i + 1] << 8);
        out.append(kAlphabet[(v >> 18) & 63]);
        out.append(kAlphabet[(v >> 12) & 63]);
        out.append(kAlphabet[(v >> 6) & 63]);
        out.append('=');
    } else if (n - i == 1) {
        const unsigned v = p[i] << 16;
        out.append(kAlphabet[(v >> 18) & 63]);
        out.append(kAlphabet[(v >> 12) & 63]);
        out.append("==");
    }
    return out;
}

QByteArray DecodeBase64(const QByteArray& text) {
    QByteArray out;
    out.reserve(text.size() / 4 * 3);
    int group[4];
    int filled = 0;
    for (const char ch : text) {
        const int v = SymbolValue(static_cast<unsigned char>(ch));
        if (v < 0) continue;
        group[filled++] = v;
        if (filled < 4) continue;
        filled = 0;
        // "=" in the first two places cannot carry bits; such a group is noise.
        if (group[0] == 64 || group[1] == 64) break;
        // "TWE=" has the values 19, 22, 4, 64: 19 * 4 + 1 = 77 is "M", and the next byte comes out
        // as 97, "a".
        const unsigned b0 = static_cast<unsigned>((group[0] << 2) | (group[1] >> 4)) & 0xFF;
        out.append(static_cast<char>(b0));
        if (group[2] == 64) break;
        out.append(static_cast<char>(((group[1] << 4) | (group[2] >> 2)) & 0xFF));
        if (group[3] == 64) break;
        out.append(static_cast<char>(((group[2] << 6) | group[3]) & 0xFF));
    }
    return out;
}

} // namespace dorvex
