#pragma once

#include <QElapsedTimer>
// The editor frame with its commands: new, open, save, save as and close of
// a configuration file with the save questions and the working-copy archive,
// default values, value copy and paste, the description of a parameter on
// the clipboard, row size and highlight options, and a status bar with the
// configuration's and the editor's format versions and the file name.
#include <QAction>
#include <QMenu>

#include "CfgImageList.h"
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

    // The pictures of the frame's actions, also used by the editor window.
    const TCfgImageList ImageList;
    QAction *aNew = nullptr, *aOpen = nullptr, *aEdit = nullptr, *aSave = nullptr, *aSaveAs = nullptr,
            *aClose = nullptr, *aItemDefRestore = nullptr, *aDefLoad = nullptr, *aDefSave = nullptr,
            *aRestoreFormat = nullptr, *aValueCilpboardCopy = nullptr, *aValueClipboardPaste = nullptr,
            *aCompare = nullptr, *aConfigPrevCompare = nullptr, *aCompareArh = nullptr,
            *aCopyParameterDefToClibboard = nullptr, *aListAutoSelect = nullptr, *aRowSize = nullptr,
            *aRowSizeSmall = nullptr, *aRowSizeMedium = nullptr, *aLightNoDef = nullptr, *aCtrlE = nullptr;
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
    void idleUpdate();
    void saveUpdate();
    int FCloseLock = 0;
    bool FUpdatesDetached = false;
    bool FIdleUpdating = false;
    static constexpr int kArchiveCheckMs = 1000;
    QElapsedTimer FArchiveChecked; // the last look of the idle pass at the archive state
};

} // namespace dorvex
