#include "exchange/base/Un_StubProgressControlsFastScript.h"

#include <QProgressBar>
#include <QStatusBar>

namespace qimexch {

namespace {
TFunctionStubControls*& shellFunctions() {
    static TFunctionStubControls* functions = nullptr;
    return functions;
}
} // namespace

TFunctionStubControls* ShellFunctions() { return shellFunctions(); }
void SetShellFunctions(TFunctionStubControls* functions) { shellFunctions() = functions; }

TFunctionStubControls::TFunctionStubControls() : FOwnProgressBar(new QProgressBar()), FOwnStatusBar(new QStatusBar()) {
    FOwnProgressBar->setObjectName(QStringLiteral("ProgressBar"));
    FOwnStatusBar->setObjectName(QStringLiteral("StatusBar"));
    fs::TfsScript* unit = fs::fsGlobalUnit();
    const fs::TfsCallMethod dispatch = [this](const fs::Variant& instance, fs::TfsClassVariable* classType,
                                              const QString& methodName, fs::TfsParams& params) {
        return DoCallMethod(instance, classType, methodName, params);
    };
    unit->AddedBy = this;
    unit->AddMethod(QStringLiteral("function Move_To_Arhiv(XML: Variant): String"), dispatch);
    unit->AddMethod(QStringLiteral("procedure Run_Export_Event(XML: Variant)"), dispatch);
    unit->AddMethod(QStringLiteral("procedure VisualMainLoad(DocumentClass_Id, Id: String)"), dispatch);
    unit->AddMethod(QStringLiteral("function ProgressBar: TProgressBar"), dispatch);
    unit->AddMethod(QStringLiteral("function StatusBar: TStatusBar"), dispatch);
    unit->AddedBy = nullptr;
    SetProgressBar(nullptr);
    SetStatusBar(nullptr);
}

TFunctionStubControls::~TFunctionStubControls() {
    FProgressBar = nullptr;
    FStatusBar = nullptr;
    fs::ForgetObject(FOwnProgressBar);
    fs::ForgetObject(FOwnStatusBar);
    delete FOwnProgressBar;
    delete FOwnStatusBar;
    if (shellFunctions() == this) shellFunctions() = nullptr;
}

void TFunctionStubControls::SetProgressBar(QProgressBar* bar) { FProgressBar = bar ? bar : FOwnProgressBar; }
void TFunctionStubControls::SetStatusBar(QStatusBar* bar) { FStatusBar = bar ? bar : FOwnStatusBar; }
QProgressBar* TFunctionStubControls::RoutedProgressBar() const {
    return FProgressBar ? FProgressBar.data() : FOwnProgressBar;
}
QStatusBar* TFunctionStubControls::RoutedStatusBar() const { return FStatusBar ? FStatusBar.data() : FOwnStatusBar; }

fs::Variant TFunctionStubControls::DoCallMethod(const fs::Variant& instance, fs::TfsClassVariable* classType,
                                                const QString& methodName, fs::TfsParams& params) {
    if (methodName == QLatin1String("PROGRESSBAR"))
        return fs::MakeObject(RoutedProgressBar(), QStringLiteral("TProgressBar"));
    if (methodName == QLatin1String("STATUSBAR"))
        return fs::MakeObject(RoutedStatusBar(), QStringLiteral("TStatusBar"));
    if (OnCallMethod) return OnCallMethod(instance, classType, methodName, params);
    return fs::Variant();
}

fs::Variant TFunctionStubControls::CallMethod(const fs::Variant& instance, fs::TfsClassVariable* classType,
                                              const QString& methodName, fs::TfsParams& params) {
    return DoCallMethod(instance, classType, methodName, params);
}

} // namespace qimexch
