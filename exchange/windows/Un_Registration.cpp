// The document windows register their classes when the library is loaded, so
// that the shell, the engine and scripts open them by name only.
#include "exchange/base/WindowRegistry.h"
#include "exchange/windows/Fm_PlatPorArhiv.h"
#include "exchange/windows/Fm_PlatPorUnload.h"

namespace exchange {
namespace {

struct TWindowsRegistration {
    TWindowsRegistration() {
        qimexch::RegisterWindowClass(QStringLiteral("TFmPlatPorUnload"),
                                     [](QWidget* owner) -> QWidget* { return new TFmPlatPorUnload(owner); });
        qimexch::RegisterWindowClass(QStringLiteral("TFmPlatPorArhiv"),
                                     [](QWidget* owner) -> QWidget* { return new TFmPlatPorArhiv(owner); });
    }
} registration;

} // namespace

// Referenced by the program so that the library (and its registration) is loaded.
void LinkDocumentWindows() {}

} // namespace exchange
