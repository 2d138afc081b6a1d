#pragma once
// The configuration-folder chooser "Смена каталога настроек": a folder from
// the history of folders chosen before (in named branches kept in the
// registry store) or a new folder from the file system. It never changes the
// configuration folder itself: it returns the choice to its caller.

#include <QDialog>
#include <QStringList>
#include <memory>
#include <vector>

class QAction;
class QComboBox;
class QFileSystemModel;
class QLabel;
class QLineEdit;
class QTabWidget;
class QToolButton;
class QTreeView;
class QTreeWidget;
class QTreeWidgetItem;
class QMenu;

namespace uikit {
class TPropStorageEh;
}

namespace qimexch {

// ---- the history store ------------------------------------------------------

// Histories and branches in the registry store, under "Software\<program>":
// "DirHistory" (default branch), "DirHistoryBranches" (values "Counter",
// "Branch" and one name per branch number), "DirHistoryBranches_<n>", and the
// earlier "DirConfig" key read as a fallback.
class TDirHistoryStore {
public:
    struct Branch {
        int Number = 0;
        QString Name;
    };
    static const QString DefaultBranchName; // "- По умолчанию -"

    QString HistoryKey(int branch) const; // branch < 0: the current one
    QString BranchKey() const;
    QString OldHistoryKey() const;

    QStringList LoadHistory(int branch, bool fallback) const;
    void SaveHistory(int branch, const QStringList& list) const;
    void DeleteHistory(int branch) const;

    // Reads the branch directory. A "Counter" or "Branch" that is not a number
    // leaves the named branches out and sets ReadError: the directory is then
    // never written (so nothing stored is lost) until it is read cleanly.
    void LoadBranches();
    void SaveBranches() const; // raises when the last read failed
    int AddBranch(const QString& name);
    void RenameBranch(int number, const QString& name);
    void DeleteBranch(int number);              // history key removed; the default becomes current
    void SetCurrent(int number);                // writes "Branch"
    int IndexOfName(const QString& name) const; // in Branches (default first), -1 when none

    std::vector<Branch> Branches; // the default first, then the named ones sorted by name
    int Current = 0;
    int Counter = 0;
    QString ReadError; // why the directory could not be read, empty when it could

private:
    void sortBranches();
};

// ---- the folder tree of the history -------------------------------------------

// A prefix tree of folders: every row stands for a folder path ending with a
// separator; joining rows are made for the common parents. "\" and "/" both
// separate; keys compare without regard to case.
struct TDirTreeNode {
    QString Caption;
    QString Key;
    std::vector<std::unique_ptr<TDirTreeNode>> Children;
};
void AddHistoryTree(TDirTreeNode& root, const QString& entry);
// Sorts every level by caption (character codes) after building.
void SortHistoryTree(TDirTreeNode& root);

// ---- the window ------------------------------------------------------------------

class TChangeDirForm : public QDialog {
    Q_OBJECT
public:
    enum TViewMode { vmList, vmTree, vmAsIs };

    explicit TChangeDirForm(QWidget* owner = nullptr);
    ~TChangeDirForm() override;

    // The main window's entry: true when the user chose; NewDir the folder,
    // Changed the force flag ("Перерегистрироваться").
    static bool Dialog(const QString& currentDir, bool newFolderPage, QString& newDir, bool& changed);
    static TChangeDirForm* Instance();
    static void FreeInstance();

    void SetCurrentDir(const QString& dir);
    QString CurrentDir() const { return FCurrentDir; }
    // Prepares the window (branches, history, page) without showing it.
    void Prepare(bool newFolderPage);
    bool Execute(bool newFolderPage);

    void DoHistoryLoad();
    void DoHistorySave();
    void DoHistoryUpdate();
    QString FocusedFolder() const;
    void SetViewMode(TViewMode mode);
    TViewMode ViewMode() const { return FViewMode; }
    void UpdateActions();

    // handlers
    void aHistoryChoiceExecute();
    void aChoiceHistoryForceExecute();
    void aHistoryDirDelExecute();
    void aHistoryClearExecute();
    void aHistoryReadExecute();
    void aDirChoiceExecute();
    void MoveFocused(int how); // 0 up, 1 down, 2 top, 3 end
    void aHistoryCopyToClipboardExecute();
    void aHistoryPasteToClipboardExecute();
    void aBranchAddExecute();
    void aBranchRenameExecute();
    void aBranchDelExecute();
    void DoHistoryDirMoveToBranch(bool move);
    void cbBranchesChange();
    // The page change: the folder tree is put on the current folder once per Execute.
    void pControlChange();
    QMenu* HistoryPopup() const { return FPopup; }

    QStringList FHistory;
    bool FForceChoice = false;
    TDirHistoryStore Store;

    QComboBox* cbBranches;
    QToolButton *bbBranchAdd, *bbBranchRename, *bbBranchDel;
    QTabWidget* pControl;
    QTreeWidget* vtHistory;
    QLabel* lbHistoryDir;
    QLabel *lbCurrentHistory, *lbCurrentNew;
    QTreeView* ShellTree;
    QFileSystemModel* ShellModel;
    QLineEdit* edNewDir;
    QAction *aHistoryChoice, *aChoiceHistoryForce, *aHistoryDirDel, *aHistoryClear, *aHistorySave, *aHistoryRead,
        *aHistoryList, *aHistoryTree, *aHistoryAsIs, *aHistoryMoveUp, *aHistoryMoveDn, *aHistoryMoveTop,
        *aHistoryMoveEnd, *aHistoryCopyToClipboard, *aHistoryPasteToClipboard, *aHistoryDirCopyToGroup,
        *aHistoryDirMoveToGroup, *aDirChoice, *aDirRefresh, *aBranchAdd, *aBranchRename, *aBranchDel;

protected:
    void done(int result) override; // stores the window's placement

private:
    void fillBranches();
    void showBranchActions(bool named);
    void reportReadError();
    QString FCurrentDir;
    TViewMode FViewMode = vmAsIs;
    bool FFilling = false;
    bool FShellPathSet = false;
    bool FPlacementLoaded = false;
    QMenu* FPopup = nullptr;
    uikit::TPropStorageEh* FStorage = nullptr;
};

// Installs the chooser as the main window's folder choice.
void InstallChangeDirDialog();

} // namespace qimexch
