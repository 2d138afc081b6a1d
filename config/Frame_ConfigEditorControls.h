#pragma once
// The editor frame with its commands: new, open, save, save as and close of
// a configuration file with the save questions and the working-copy archive,
// default values, value copy and paste, the description of a parameter on
// the clipboard, row size and highlight options, and a status bar with the
// configuration's and the editor's format versions and the file name.
#include <QAction>
#include <QMenu>

#include "Frame_CustomConfigEditor.h"

class QStatusBar;
class QLabel;

namespace dorvex {

class TConfigEditorControlsFrame : public TCustomConfigEditorFrame {
    Q_OBJECT
public:
    explicit TConfigEditorControlsFrame(QWidget* parent = nullptr);

    // Owner events.
    std::function<void()> OnLockControls, OnUnLockControls, OnUpdateMessage;
    std::function<void(bool change)> OnArhiveRestoreUpdate;

    QAction *aNew, *aOpen, *aEdit, *aSave, *aSaveAs, *aClose, *aItemDefRestore, *aDefLoad, *aDefSave, *aRestoreFormat,
        *aValueCilpboardCopy, *aValueClipboardPaste, *aCompare, *aConfigPrevCompare, *aCompareArh,
        *aCopyParameterDefToClibboard, *aListAutoSelect, *aRowSize, *aRowSizeSmall, *aRowSizeMedium, *aLightNoDef,
        *aCtrlE;
    QMenu* PopupMenu = nullptr;
    QStatusBar* StatusBar = nullptr;
    QLabel *lbConfigVersion = nullptr, *lbEditorVersion = nullptr, *lbFileName = nullptr;

    bool CanClose(bool ask);
    bool Save(); // under lock: the save question, then the save
    using TCustomConfigEditorFrame::Save;
    void LockControls() { DoLockControls(); }
    void UnLockControls() { DoUnLockControls(); }
    bool IsChangesByArhive() const;
    bool ActionCtrlEEnabled() const { return aCtrlE->isEnabled(); }
    void SetActionCtrlEEnabled(bool v);
    // Runs the enabling rules of every action (the idle update of the actions).
    void UpdateActions();
    void RestoreFormatExecute();
    // "Изменить параметры": the structure designer over the configuration;
    // its result replaces the configuration when it is closed with OK.
    void EditStructure();
    void RestoreFormatUpdate();

    bool DoSave(bool ask, bool askArchive);
    bool DoSaveAs();
    bool DoOpen();
    void DoOpenConfig(const QString& fileName);
    void DoNew();
    bool DoClose();
    int CloseLockCount() const { return FCloseLock; }

protected:
    void DoUpdateFileName() override;
    void DoUpdateVersion() override;
    void DoUpdateDblClickDropDownAutoChoice() override;
    void DoUpdateRowSize() override;
    void DoUpdateLightNoDefaultValues() override;
    virtual void DoLockControls();
    virtual void DoUnLockControls();
    virtual void DoArhiveRestoreUpdate(bool change);
    void DoUpdateMessage() {
        if (OnUpdateMessage) OnUpdateMessage();
    }

private:
    void underLock(const std::function<void()>& work);
    void saveUpdate();
    int FCloseLock = 0;
    bool FUpdatesDetached = false;
};

} // namespace dorvex
