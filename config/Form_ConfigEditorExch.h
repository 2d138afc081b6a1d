#pragma once
// The configuration editor window: menus, tool bar, the blinking notice that
// the working parameters differ from the archive, the editor controls frame,
// and the two script protocols through which configuration scripts edit
// values (the window reaches the script engine only through the host events).
#include <QLabel>
#include <QTimer>
#include <QWidget>

#include <functional>

#include "Frame_ConfigEditorControls.h"
#include "rtl/Variant.h"
#include "uikit/Dialogs.h"

class QMenuBar;
class QToolBar;

namespace uikit {
class TPropStorageEh;
}

namespace dorvex {

class TConfigEditorExchForm : public QWidget, public uikit::CloseQuery {
    Q_OBJECT
public:
    explicit TConfigEditorExchForm(QWidget* parent = nullptr);
    ~TConfigEditorExchForm() override;

    // Host events.
    std::function<rtl::Variant(const QString& functionName, const rtl::Variant& params)> OnCallScript;
    std::function<bool(const QString& moduleFile, const QString& functionName)> OnLoadScript;
    std::function<bool(const QString& cfgFileName)> OnRunScriptByConfig;
    std::function<void(TConfigEditorExchForm* sender)> OnUnlink;

    TConfigEditorControlsFrame* CfgFrame;
    QLabel* PanelCheckConfig;
    QTimer* TimerConfig;
    QMenuBar* MenuBar;
    // The control bar: the row-size button, the file commands, the value commands.
    QToolBar *ToolBarItem, *ToolBarFile, *ToolBar1;
    // The window's placement and, in its hint, the display settings, kept per user.
    uikit::TPropStorageEh* PropStorageEh;
    QAction *aExit, *aScriptRunner;

    void LoadFileAndOpen(const QString& fileName, bool modal);
    void LoadFileAndOpenEx(const QString& fileName);
    bool SaveFile();
    // The unsaved edits asked about (saved, given up or kept); nothing is dropped yet.
    bool QueryClose() override { return SaveFile(); }
    void SetFullMode(bool v) { CfgFrame->SetFullMode(v); }
    bool GetFullMode() const { return CfgFrame->FullMode(); }
    void SetDevelopMode(bool v) { CfgFrame->SetDevelopMode(v); }
    bool GetDevelopMode() const { return CfgFrame->DevelopMode(); }
    void SetRunScriptByConfig(bool v) { aScriptRunner->setVisible(v); }
    bool GetRunScriptByConfig() const { return aScriptRunner->isVisible(); }

    // The two script protocols (the frame's script events).
    bool EditScriptParam(const QString& paramName, QString& paramValue);
    bool EditReferenceParam(TCfgItem* item);
    // Every open document window that shows this configuration file refreshes
    // itself (after a save, an open or a restore of the file).
    static void RefreshDocumentWindows(const QString& fileName);
    // Display settings kept with the window placement ("Delimiter=", "RowSize=", "LightNoDef=").
    QString DisplaySettings() const;
    void ApplyDisplaySettings(const QString& text);
    // The first showing loads the placement and the display settings.
    void setVisible(bool visible) override;

protected:
    void changeEvent(QEvent* e) override;
    void closeEvent(QCloseEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;

private:
    void onArhiveRestoreUpdate(bool change);
    void onTimer();
    // The module file named by a configuration: inside the configuration's folder only.
    bool resolveModule(const QString& module, QString& path);
    bool loadAndCall(const QString& module, const QString& function, xmldom::Document& doc);
    // The placement from the user's store; the display settings stored with it.
    QString loadPlacement();
    void savePlacement();
    bool FClosingChecked = false;
    bool FPlacementLoaded = false;
};

} // namespace dorvex
