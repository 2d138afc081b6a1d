// libFuzzer: script sources through the lexer, preprocessor and compiler. Any input must end in
// a compiled program or ErrorMsg/ErrorPos, never a crash or a hang.
#include "script/fsScript.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static fs::TfsScript* script = new fs::TfsScript(fs::fsGlobalUnit());
    QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    script->Lines = text.split(QLatin1Char('\n'));
    if (!script->Compile()) {
        if (script->ErrorMsg.isEmpty()) __builtin_trap();
    } else {
        // the module of what compiled must load again
        if (!script->SetILCode(script->GetILCode())) __builtin_trap();
    }
    script->Clear();
    return 0;
}
