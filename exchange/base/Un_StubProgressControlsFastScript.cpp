/*
 * Gives scripts a fixed set of global functions and sends each call through one dispatcher,
 * DoCallMethod. The dispatcher answers the requests for bars and the notices itself and passes the
 * rest to OnCallMethod when a handler is set. Bars can be redirected to those of a window; without
 * a redirection the object's own pair is used. One instance can be published program-wide through
 * SetShellFunctions, which stores a plain pointer and takes no ownership.
 */
#include "exchange/base/Un_StubProgressControlsFastScript.h"
#include "rtl/ConsoleTool.h"

#include "rtl/Exception.h"
#include "rtl/Variant.h"
#include "script/fsBind.h"

#include <QProgressBar>
#include <QStatusBar>

#include <iostream>

namespace qimexch {

namespace {
// Returns a reference to the pointer, so the getter and the setter share one slot. Being a local
// static, it is ready whenever it is first used, whatever the start-up order of other files.
TFunctionStubControls*& shellFunctions() {
    static TFunctionStubControls* functions = nullptr;
    return functions;
}
} // namespace

TFunctionStubControls* ShellFunctions() { return shellFunctions(); }
void SetShellFunctions(TFunctionStubControls* functions) { shellFunctions() = functions; }

TFunctionStubControls::TFunctionStubControls()
    : FOwnProgressBar(std::make_unique<QProgressBar>()), FOwnStatusBar(std::make_unique<QStatusBar>()) {
    FOwnProgressBar->setObjectName(QStringLiteral("ProgressBar"));
    FOwnStatusBar->setObjectName(QStringLiteral("StatusBar"));
    fs::TfsScript* unit = fs::fsGlobalUnit();
    // the forwarded names keep the dispatcher's contract: upper-case name and
    // the argument array, as the document window's own functions get them
    auto forward = [this](const char* name) {
        // The lambda keeps the bare name pointer, so pass only string literals or text that lives
        // as long as the registration. It also holds this object, which receives the calls.
        return [this, name](fs::TfsParams& params) {
            return DoCallMethod(fs::Variant(), nullptr, QString::fromLatin1(name), params);
        };
    };
    // Marks the functions added next as this object's. It is reset right after them, so later
    // additions to the shared unit are not attributed to it.
    unit->AddedBy = this;
    fs::Functions(unit, QString())
        .add("function Move_To_Arhiv(XML: Variant): String", forward("MOVE_TO_ARHIV"))
        .add("procedure Run_Export_Event(XML: Variant)", forward("RUN_EXPORT_EVENT"))
        .add("procedure VisualMainLoad(DocumentClass_Id, Id: String)", forward("VISUALMAINLOAD"))
        .add("procedure LogNotice(const Text: String)", forward("LOGNOTICE"))
        .add("function ProgressBar: TProgressBar", forward("PROGRESSBAR"))
        .add("function StatusBar: TStatusBar", forward("STATUSBAR"));
    unit->AddedBy = nullptr;
    // Null selects the object's own bar, so both routes are usable from the start.
    SetProgressBar(nullptr);
    SetStatusBar(nullptr);
}

TFunctionStubControls::~TFunctionStubControls() {
    // The routes are dropped and the script side told to forget the bars while they still exist;
    // the unique_ptr members delete them only after this body ends.
    FProgressBar = nullptr;
    FStatusBar = nullptr;
    fs::ForgetObject(FOwnProgressBar.get());
    fs::ForgetObject(FOwnStatusBar.get());
    // Cleared only if it still points here, so another instance published in the meantime stays in
    // place.
    if (shellFunctions() == this) shellFunctions() = nullptr;
}

void TFunctionStubControls::SetProgressBar(QProgressBar* bar) { FProgressBar = bar ? bar : FOwnProgressBar.get(); }
void TFunctionStubControls::SetStatusBar(QStatusBar* bar) { FStatusBar = bar ? bar : FOwnStatusBar.get(); }
// An empty route falls back to the own bar, so callers need no null check while this object lives.
QProgressBar* TFunctionStubControls::RoutedProgressBar() const {
    return FProgressBar ? FProgressBar.data() : FOwnProgressBar.get();
}
QStatusBar* TFunctionStubControls::RoutedStatusBar() const {
    return FStatusBar ? FStatusBar.data() : FOwnStatusBar.get();
}

// Names are compared exactly, in the upper case the constructor registers. The bars and LOGNOTICE
// are handled first and so never reach OnCallMethod.
fs::Variant TFunctionStubControls::DoCallMethod(const fs::Variant& instance, fs::TfsClassVariable* classType,
                                                const QString& methodName, fs::TfsParams& params) {
    // the bars belong to the program or to a window: a script's Free lets go of them, never deletes
    if (methodName == QLatin1String("PROGRESSBAR")) {
        QProgressBar* bar = RoutedProgressBar();
        return fs::MakeObjectRaw(bar, bar, QStringLiteral("TProgressBar"), [](void*) {});
    }
    if (methodName == QLatin1String("STATUSBAR")) {
        QStatusBar* bar = RoutedStatusBar();
        return fs::MakeObjectRaw(bar, bar, QStringLiteral("TStatusBar"), [](void*) {});
    }
    if (methodName == QLatin1String("LOGNOTICE")) {
        // A call without arguments shows and logs an empty text instead of reading a missing
        // parameter.
        const QString text = params.Count() > 0 ? rtl::VarToStr(params[0]) : QString();
        RoutedStatusBar()->showMessage(text);
        Notice(text);
        return fs::Variant();
    }
    // The handler's result goes back unchanged, also for the two archive functions. Without a
    // handler those two throw, while VISUALMAINLOAD falls through and returns an empty Variant.
    if (OnCallMethod) return OnCallMethod(instance, classType, methodName, params);
    // Only a document window records a packet: a call outside one fails
    // rather than let the script publish a packet the archive never saw.
    if (methodName == QLatin1String("MOVE_TO_ARHIV") || methodName == QLatin1String("RUN_EXPORT_EVENT"))
        throw rtl::Exception(QStringLiteral("%1: нет активного окна документов, пакет не записан в архив")
                                 .arg(methodName == QLatin1String("MOVE_TO_ARHIV")
                                          ? QStringLiteral("Move_To_Arhiv")
                                          : QStringLiteral("Run_Export_Event")));
    return fs::Variant();
}

void TFunctionStubControls::Notice(const QString& text) {
    // Goes to stderr in the local 8-bit encoding, apart from a tool's report on stdout.
    std::cerr << rtl::console::MessageLines(text).toLocal8Bit().constData() << std::endl;
}

// Lets C++ code make the same calls as scripts, with the same routing and the same exceptions.
fs::Variant TFunctionStubControls::CallMethod(const fs::Variant& instance, fs::TfsClassVariable* classType,
                                              const QString& methodName, fs::TfsParams& params) {
    return DoCallMethod(instance, classType, methodName, params);
}

} // namespace qimexch
