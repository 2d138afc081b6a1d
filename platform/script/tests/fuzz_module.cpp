// libFuzzer: compiled module bytes through SetILCode. Damaged or foreign input is rejected
// with a message, never a crash. Inputs with the magic get a correct length and checksum, so
// the fuzzer also reaches the payload reader.
#include "script/fsScript.h"

#include <QByteArray>
#include <cstddef>
#include <cstdint>

namespace {
uint64_t fnv1a(const char* p, size_t n) {
    uint64_t h = 1469598103934665603ULL;
    for (size_t k = 0; k < n; ++k) {
        h ^= uint8_t(p[k]);
        h *= 1099511628211ULL;
    }
    return h;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static fs::TfsScript* script = new fs::TfsScript(fs::fsGlobalUnit());
    QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    if (size >= 24 && data[0] == 'P' && data[1] == 'F' && data[2] == 'E') {
        uint32_t n = uint32_t(size - 24);
        uint64_t h = fnv1a(bytes.constData() + 24, n);
        for (int k = 0; k < 4; ++k) bytes[8 + k] = char((n >> (8 * k)) & 0xFF);
        for (int k = 0; k < 8; ++k) bytes[12 + k] = char((h >> (8 * k)) & 0xFF);
    }
    if (!script->SetILCode(bytes) && script->ErrorMsg.isEmpty()) __builtin_trap();
    script->Clear();
    return 0;
}
