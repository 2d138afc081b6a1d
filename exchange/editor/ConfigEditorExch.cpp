/*
 * Joins the configuration editor window to the shell through one adapter object for each window. A
 * static object hands the shell a factory at load; the shell's calls then go on to the window, and
 * the window's script requests come back through the shell's hooks. When the window unlinks, the
 * adapter tells the shell and deletes itself.
 */
#include "ConfigEditorExch.h"

#include <QApplication>
#include <QPointer>

#include "config/Form_ConfigEditorExch.h"
#include "exchange/shell/Un_DorvexGlobalVar.h"

namespace qimexch {

namespace {
// One editor window behind the shell's interface. It lives as long as the
// window: closing destroys the window, which unlinks the shell and frees this.
class TConfigEditorExch : public IConfigEditorExch {
public:
    TConfigEditorExch() : FForm(new dorvex::TConfigEditorExchForm()) {
        // The shell's hook is looked up at the moment of the call, so it may be set after
        // construction; with none set the answer is false.
        FForm->OnCallScript = [this](const QString& f, const rtl::Variant& a) {
            return OnCallScript ? OnCallScript(f, a) : rtl::Variant(false);
        };
        FForm->OnLoadScript = [this](const QString& m, const QString& f) { return OnLoadScript && OnLoadScript(m, f); };
        FForm->OnRunScriptByConfig = [this](const QString& c) { return OnRunScriptByConfig && OnRunScriptByConfig(c); };
        FForm->OnUnlink = [this](dorvex::TConfigEditorExchForm*) {
            // The shell is told first, since nothing of this object may be touched after the
            // delete.
            if (OnEditorDestroy) OnEditorDestroy();
            delete this;
        };
    }
    QWidget* Window() override { return FForm; }
    void SetFullMode(bool on) override { FForm->SetFullMode(on); }
    void SetDevelopMode(bool on) override { FForm->SetDevelopMode(on); }
    void SetRunScriptByConfig(bool on) override { FForm->SetRunScriptByConfig(on); }
    void LoadFileAndOpen(const QString& fileName, bool modal) override { FForm->LoadFileAndOpen(fileName, modal); }
    void LoadFileAndOpenEx(const QString& fileName) override { FForm->LoadFileAndOpenEx(fileName); }
    bool SaveFile() override { return FForm->SaveFile(); }
    bool Close() override { return FForm->close(); }

private:
    dorvex::TConfigEditorExchForm* FForm;
};

struct TInstall {
    TInstall() { InstallConfigEditor(); }
} install;
} // namespace

void InstallConfigEditor() {
    SetConfigEditorFactory([]() -> IConfigEditorExch* { return new TConfigEditorExch(); });
}

} // namespace qimexch
