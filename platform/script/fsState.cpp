// The engine's one state: its accessor, the global unit and the reset.
#include "fsEngine.h"
#include "script/fsUI.h"

#include "rtl/PartDeleted.h"

#if defined(__linux__)
#include <pthread.h>
#endif

namespace fs {

namespace {
constexpr int kStackSlots = 1 << 16;
} // namespace

EngineState::EngineState() : stackStore(new std::byte[size_t(kStackSlots) * sizeof(Slot)]) {
    ctx.stackTop = reinterpret_cast<Slot*>(stackStore.get());
    ctx.stackEnd = ctx.stackTop + kStackSlots;
    // a field or a column deleted by its container: the references scripts hold die with it
    rtl::SetPartDeletedHook([](void* part) {
        if (std::this_thread::get_id() == engine().thread) ForgetObject(part);
    });
}

EngineState::~EngineState() { rtl::SetPartDeletedHook(nullptr); }

QString& MainUnitName = engine().mainUnitName;
QString& vMainUnitFileName = engine().mainUnitFileName;
bool& FsTerminated = engine().terminated;

Ctx& ctx() { return engine().ctx; }
std::vector<HandlerState>& handlerStack() { return engine().handlers; }

// The lowest stack address a run may use: the thread's stack bottom plus a safety margin, or
// 4 MB below the current position when the bounds are unknown.
char* stackLimitOfThread() {
    char* here = static_cast<char*>(__builtin_frame_address(0));
#if defined(__linux__)
    // A thread's stack stays where it is: its bottom is read once per thread (for the main thread
    // the C library reads the whole memory map to find it, and every top-level run asks).
    thread_local char* low = nullptr;
    thread_local bool asked = false;
    if (!asked) {
        asked = true;
        pthread_attr_t attr;
        if (pthread_getattr_np(pthread_self(), &attr) == 0) {
            void* addr = nullptr;
            size_t size = 0;
            int rc = pthread_attr_getstack(&attr, &addr, &size);
            pthread_attr_destroy(&attr);
            if (rc == 0 && addr && size > 0) low = static_cast<char*>(addr);
        }
    }
    if (low) {
        const size_t margin = 256 * 1024;
        if (here > low + margin) return low + margin;
    }
#endif
    return here - 4 * 1024 * 1024;
}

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
