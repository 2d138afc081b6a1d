#include "rtl/Base64.h"

namespace rtl {

namespace {

const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr signed char kPad = 64;

// Symbol values: 0..63 for the alphabet, kPad for "=", -1 for the rest.
struct SymbolTable {
    signed char v[256];
    SymbolTable() {
        for (signed char& x : v) x = -1;
        for (int i = 0; i < 64; ++i) v[static_cast<unsigned char>(kAlphabet[i])] = static_cast<signed char>(i);
        v[static_cast<unsigned char>('=')] = kPad;
    }
};
const SymbolTable kSymbols;

} // namespace

QByteArray Base64Encode(QByteArrayView bytes, int lineLength) {
    const qsizetype n = bytes.size();
    const qsizetype chars = (n + 2) / 3 * 4;
    QByteArray out;
    out.reserve(chars + (lineLength > 0 ? chars / lineLength * 2 : 0));
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    int column = 0;
    auto put = [&](char c) {
        out.append(c);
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
        unsigned v = unsigned(p[i]) << 16;
        if (i + 1 < n) v |= unsigned(p[i + 1]) << 8;
        put(kAlphabet[(v >> 18) & 63]);
        put(kAlphabet[(v >> 12) & 63]);
        put(i + 1 < n ? kAlphabet[(v >> 6) & 63] : '=');
        put('=');
    }
    return out;
}

QByteArray Base64Decode(QByteArrayView text) {
    QByteArray out;
    out.reserve(text.size() / 4 * 3);
    int group[4];
    int filled = 0;
    for (const char ch : text) {
        const int v = kSymbols.v[static_cast<unsigned char>(ch)];
        if (v < 0) continue;
        group[filled++] = v;
        if (filled < 4) continue;
        filled = 0;
        // "=" in the first two places cannot carry bits; such a group is noise.
        if (group[0] == kPad || group[1] == kPad) break;
        out.append(static_cast<char>(((group[0] << 2) | (group[1] >> 4)) & 0xFF));
        if (group[2] == kPad) break;
        out.append(static_cast<char>(((group[1] << 4) | (group[2] >> 2)) & 0xFF));
        if (group[3] == kPad) break;
        out.append(static_cast<char>(((group[2] << 6) | group[3]) & 0xFF));
    }
    return out;
}

} // namespace rtl
