#include "support/Un_FsRtti.h"

#include "support/FsRttiUnits.h"

#include "rtl/SysUtils.h"

#include <memory>
#include <vector>

namespace zembo {

namespace {
struct RttiState {
    std::vector<std::unique_ptr<TFsRttiUnit>> units; // in registration order
    int callDepth = 0;                               // open TScriptCallScopes
    // A process that ends without UnregisterScriptUnits: the registrations end with it; the
    // engine's own statics may already be gone, so nothing is removed from it here.
    ~RttiState() {
        for (auto& u : units) (void)u.release();
    }
};
RttiState& state() {
    static RttiState s;
    return s;
}
} // namespace

void RegisterScriptUnits() {
    auto& units = state().units;
    if (!units.empty()) return;
    units.push_back(std::make_unique<TFsScriptRtti>());
    units.push_back(std::make_unique<TZipForgeRtti>());
    units.push_back(std::make_unique<TFsDateTimeRtti>());
    units.push_back(std::make_unique<TFsFileSearchRtti>());
    units.push_back(std::make_unique<TFsAppEventsRtti>());
    units.push_back(std::make_unique<TFsEhLibRtti>());
    units.push_back(std::make_unique<TFsSystemRtti>());
    units.push_back(std::make_unique<TFsIniFileRtti>());
    units.push_back(std::make_unique<TFsCdsRtti>());
    units.push_back(std::make_unique<TFsExceptRtti>());
    units.push_back(std::make_unique<TFsRegisterRtti>());
}

TScriptCallScope::TScriptCallScope() { ++state().callDepth; }

TScriptCallScope::~TScriptCallScope() {
    if (--state().callDepth == 0) rtl::ResetFormatSettings();
}

int TScriptCallScope::Depth() { return state().callDepth; }

void UnregisterScriptUnits() {
    auto& units = state().units;
    while (!units.empty()) units.pop_back();
}

} // namespace zembo
