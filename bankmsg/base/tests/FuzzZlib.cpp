// The compressed form and the Base64 decoder on arbitrary input.
#include "EDBase.h"

#include <cstdint>
#include <cstddef>

using namespace paxel;

// Traps when a round trip changes data: what decompresses, within 16 MB, must survive being
// compressed again, and decoded Base64 must survive encoding; an exception from the compression
// half just means refused input.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), int(size));
    try {
        QByteArray out = ZDecompressStrEx(bytes, 16 * 1024 * 1024);
        if (ZDecompressStrEx(ZCompressStrEx(out)) != out) __builtin_trap();
    } catch (const std::exception&) {}
    // Outside the try block, so the decoder must take arbitrary bytes without throwing.
    QByteArray decoded = Base64Decode(bytes);
    if (Base64Decode(Base64Encode(decoded)) != decoded) __builtin_trap();
    return 0;
}
