#include "support/Un_FsRtti.h"

#include "support/FsRttiUnits.h"

#include "rtl/SysUtils.h"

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

TScriptCallScope::TScriptCallScope() { ++callDepth(); }

TScriptCallScope::~TScriptCallScope() {
    if (--callDepth() == 0) rtl::ResetFormatSettings();
}

int TScriptCallScope::Depth() { return callDepth(); }

void UnregisterScriptUnits() {
    fs::SetEventCallWrapper(nullptr);
    units().Clear();
}

} // namespace zembo
