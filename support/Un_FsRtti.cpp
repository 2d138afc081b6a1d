#include "support/Un_FsRtti.h"

#include "support/FsRttiUnits.h"

#include "rtl/SysUtils.h"

#include <QThread>

namespace zembo {

namespace {
TFsRttiUnitList& units() {
    static TFsRttiUnitList list;
    return list;
}
int& callDepth() { // open TScriptCallScopes
    static int depth = 0;
    return depth;
}
std::atomic<bool> callUnderWay{false};
int outerLoopLevel = 0;
} // namespace

void RegisterScriptUnits() {
    units()
        .Register<TFsScriptRtti, TZipForgeRtti, TFsDateTimeRtti, TFsFileSearchRtti, TFsAppEventsRtti, TFsEhLibRtti,
                  TFsSystemRtti, TFsIniFileRtti, TFsCdsRtti, TFsExceptRtti, TFsRegisterRtti>();
    // A handler that a control fires (a click, a timer) runs as a call of its own when no host
    // call is open any more, and inside the open one otherwise.
    fs::SetEventCallWrapper([](const std::function<void()>& call) {
        TScriptCallScope scope;
        call();
    });
}

TScriptCallScope::TScriptCallScope() {
    if (callDepth()++ == 0) {
        outerLoopLevel = QThread::currentThread()->loopLevel();
        callUnderWay.store(true);
    }
}

TScriptCallScope::~TScriptCallScope() {
    if (--callDepth() == 0) {
        callUnderWay.store(false);
        rtl::ResetFormatSettings();
    }
}

int TScriptCallScope::Depth() { return callDepth(); }

const std::atomic<bool>* TScriptCallScope::UnderWay() { return &callUnderWay; }

int TScriptCallScope::OuterLoopLevel() { return outerLoopLevel; }

void UnregisterScriptUnits() {
    fs::SetEventCallWrapper(nullptr);
    units().Clear();
}

} // namespace zembo
