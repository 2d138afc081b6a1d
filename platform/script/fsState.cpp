// The engine's one state: its accessor, the global unit and the reset.
#include "fsEngine.h"
#include "script/fsUI.h"

namespace fs {

namespace {
constexpr int kStackSlots = 1 << 16;
} // namespace

EngineState::EngineState() : stackStore(new std::byte[size_t(kStackSlots) * sizeof(Slot)]) {
    ctx.stackTop = reinterpret_cast<Slot*>(stackStore.get());
    ctx.stackEnd = ctx.stackTop + kStackSlots;
}

EngineState& engine() {
    static EngineState state;
    return state;
}

QString& MainUnitName = engine().mainUnitName;
QString& vMainUnitFileName = engine().mainUnitFileName;
bool& FsTerminated = engine().terminated;

Ctx& ctx() { return engine().ctx; }
std::vector<HandlerState>& handlerStack() { return engine().handlers; }

void ResetEngineState() {
    EngineState& e = engine();
    e.mainUnitName.clear();
    e.mainUnitFileName.clear();
    e.terminated = false;
    e.ui = nullptr;
    e.eventErrorHandler = nullptr;
    e.stackSnapshot.clear();
    e.errPos.clear();
    e.errUnit.clear();
    SetLastExceptionMessage(QString());
}

TfsScript* fsGlobalUnit() {
    EngineState& e = engine();
    if (!e.global && !e.shutdown) {
        e.global = std::make_unique<TfsScript>(nullptr);
        e.global->AddedBy = kCoreLibOwner;
        registerCoreLibrary(e.global.get());
        e.global->AddedBy = nullptr;
    }
    return e.global.get();
}

void EngineShutdown() {
    EngineState& e = engine();
    e.global.reset();
    e.shutdown = true;
}

} // namespace fs
