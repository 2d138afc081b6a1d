#pragma once
#include "exchange/base/Un_StubProgressControlsFastScript.h"

namespace qimexch {

// The shell's script functions: the stand-ins of the document windows plus
// "procedure ActiveForm(const FormName: String)".
class TFunctions : public TFunctionStubControls {
public:
    TFunctions();
    ~TFunctions() override;
    fs::Variant CallMethod(const fs::Variant& instance, fs::TfsClassVariable* classType, const QString& methodName,
                           fs::TfsParams& params) override;
};

} // namespace qimexch
