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
    // A script's LogNotice: into the program log, and on standard error in an
    // automatic run (a window shows it on its status bar).
    void Notice(const QString& text) override;
};

} // namespace qimexch
