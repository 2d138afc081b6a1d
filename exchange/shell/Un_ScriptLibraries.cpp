#include "exchange/shell/Un_ScriptLibraries.h"

#include "Hulvi/Un_HulviRtti.h"
#include "QimLib/Un_FsQimRtti.h"
#include "Worga/Un_WorgaRtti.h"
#include "exchange/shell/Un_ShellFunctions.h"
#include "script/fsScript.h"
#include "scripthost/Fm_Compiler.h"

#include <QApplication>
#include <QDialog>

#include <memory>

namespace qimexch {

namespace {
struct TScriptLibraries {
    bool loaded = false;
    std::unique_ptr<TFunctions> functions;
    // A process that ends without an unload: the names end with it (the engine's own statics
    // may already be gone).
    ~TScriptLibraries() { (void)functions.release(); }
};
TScriptLibraries& libraries() {
    static TScriptLibraries s;
    return s;
}
} // namespace

void LoadScriptLibraries() {
    TScriptLibraries& s = libraries();
    if (s.loaded) return;
    qimlib::LoadClientScriptLibraries(); // QimLib70's functions, then Zembo70's binding units
    brisca::fsScript();                  // the one global interpreter
    worga::RegisterScriptUnits();
    hulvi::RegisterScriptUnits();
    s.functions = std::make_unique<TFunctions>();
    // The end of the session ends the modal windows a script waits in, as Esc would: the script
    // then stops at its next statement (a window it shows later is ended the same way).
    fs::SetEndOfRunsWaits([] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* d = qobject_cast<QDialog*>(w); d && d->isVisible() && d->isModal()) d->reject();
    });
    s.loaded = true;
}

void UnloadScriptLibraries() {
    TScriptLibraries& s = libraries();
    if (!s.loaded) return;
    fs::SetEndOfRunsWaits(nullptr);
    s.functions.reset();
    hulvi::UnregisterScriptUnits();
    worga::UnregisterScriptUnits();
    brisca::ScriptHostFinalization();
    qimlib::UnloadClientScriptLibraries();
    s.loaded = false;
}

bool ScriptLibrariesLoaded() { return libraries().loaded; }

QStringList GlobalScriptNames() {
    QStringList names;
    if (fs::TfsScript* unit = fs::fsGlobalUnit())
        for (int i = 0; i < unit->ItemsCount(); ++i) names << unit->ItemName(i);
    return names;
}

} // namespace qimexch

extern "C" Q_DECL_EXPORT void QimLoadClientScriptLibraries() { qimexch::LoadScriptLibraries(); }
extern "C" Q_DECL_EXPORT void QimUnloadClientScriptLibraries() { qimexch::UnloadScriptLibraries(); }
