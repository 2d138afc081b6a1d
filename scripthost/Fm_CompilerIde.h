#pragma once
// The script IDE window: tabbed editor pages of script sources, the project
// (main unit), compiling to a module beside the source, running and stepping
// on the global interpreter with breakpoints, the debugger's side windows and
// the file set (open files, their breakpoints and bookmarks, the active page
// and the project) kept in the registry store between sessions.

#include <QMainWindow>

#include "uikit/Dialogs.h"
#include <QPointer>
#include <QToolBar>
#include <QString>
#include <QStringList>
#include <functional>

#include "scripthost/Fm_Editor.h"
#include "scripthost/Fm_Print.h"

#include <memory>

class QAction;
class QLabel;
class QSplitter;
class QStackedWidget;
class QTabBar;
class QTabWidget;
class QsciScintilla;
class QPrinter;

namespace brisca {

class TFmEditor;
class TDockedWindow;

// A tool bar of the IDE window: its place (left and top within the window)
// and its caption are kept with the window's properties. A stored place is
// only noted here; the window arranges its bars by the places after loading.
class TIdeToolBar : public QToolBar {
    Q_OBJECT
    Q_PROPERTY(int Left READ left WRITE setLeft)
    Q_PROPERTY(int Top READ top WRITE setTop)
    Q_PROPERTY(QString Caption READ windowTitle WRITE setWindowTitle)
public:
    TIdeToolBar(const QString& name, const QString& caption);
    int left() const { return geometry().x(); }
    int top() const { return geometry().y(); }
    void setLeft(int left) { FStored.setX(left); }
    void setTop(int top) { FStored.setY(top); }
    // The place read from the store, or (-1, -1) when none was read.
    QPoint StoredPlace() const { return FStored; }
    void ForgetStoredPlace() { FStored = QPoint(-1, -1); }

private:
    QPoint FStored{-1, -1};
};

class TFmCompiler : public QMainWindow, public uikit::CloseQuery {
    Q_OBJECT
    // kept in the registry with the window's placement and the print settings
    Q_PROPERTY(int PanelInfoHeight READ panelInfoHeight WRITE setPanelInfoHeight)
    Q_PROPERTY(int PanelTreeWidth READ panelTreeWidth WRITE setPanelTreeWidth)
public:
    explicit TFmCompiler(QWidget* parent = nullptr);
    ~TFmCompiler() override;

    // The pages.
    int EditorCount() const;
    TFmEditor* GetFmEditor() const; // active page (nullptr only while none exists)
    TFmEditor* GetFmEditors(int index) const;
    QsciScintilla* GetEditor() const;
    int PageIndexOf(const QString& fileName) const; // first page holding the file, -1 when none
    void ActivatePage(int index);

    // Opens a script for an outside caller: activates a page already holding
    // it, else loads it into the active page when that one is empty and
    // unnamed, else into a new page. A missing file is ignored.
    void FileOpenOwner(const QString& fileName);
    // The commands of the window (the actions call them; tests call them directly).
    TFmEditor* aFileNewExecute(bool activate = true);
    void OpenFiles(const QStringList& files); // the part of Open after the dialog
    void aFileOpenExecute();                  // one or more files chosen in one dialog
    void aFileSaveExecute();
    bool aFileSaveAsExecute(); // false when cancelled
    bool SaveAsTo(const QString& fileName);
    void aFileSaveAllExecute();
    void aFileCloseExecute();
    void aFileCloseAllExecute();
    void SetProject(TFmEditor* page); // nullptr: no project
    TFmEditor* Project() const { return FProjectEditor; }
    // The tab pop-up at a point of the tab bar: the caption of its one item
    // ("Set as Project" or "Set as Unit"), empty when the item is hidden; the
    // page under the point is remembered for the item.
    QString PopupMenuPageControlPopup(const QPoint& at);
    void MenuItemProjectClick(); // the remembered page becomes the project, or stops being it

    void aRunCompileExecute();
    void aRunRunExecute(QAction* mode);
    void aRunStopExecute();
    void aWatchAddExecute();
    void aWatchEvaluateExecute();
    void aStackViewExecute();
    // Reads a call stack chosen in a file dialog into a new stack window.
    void aStackLoadExecute();
    // Search state (kept for the life of the window).
    bool FSearchBackwards = false, FSearchCaseSensitive = false, FSearchFromCursor = false;
    bool FSearchInSelection = false, FSearchWholeWords = false, FSearchRegularExpression = false;
    bool FContinueFromCaret = false;
    QString FSearchText, FReplaceText;
    QString FSearchTextHistory, FReplaceTextHistory; // CR LF separated, newest first
    // The search or replace dialog preset from the search state, then one
    // search when it is confirmed with a text; false when it was cancelled.
    bool ShowSearchReplaceDialog(bool replace);
    // The answer to one replacement: the found text, the replacement, 1-based line and column.
    enum TReplaceAction { raCancel, raSkip, raReplace, raReplaceAll };
    std::function<TReplaceAction(const QString& found, const QString& replacement, int line, int column)>
        ReplaceConfirm; // empty: the confirmation window beside the match
    // One search (with replacing) in the active editor; false when nothing was found.
    bool DoSearchReplaceText(bool replace, bool backwards);
    void aFindAgainExecute() { DoSearchReplaceText(false, false); }
    void aFindIncremintalExecute() { DoSearchReplaceText(false, true); }

    // Printing of the active page: only its selection when it has one, the
    // page's file name as the title.
    TSynPrint SynEditPrint;
    QPrinter* Printer() const { return FPrinter.get(); }
    void aPrintPrintExecute();
    void aPrintPreviewExecute();
    void aPrintPageSetupExecute();
    void aPrintSetupExecute();

    // Refreshes marks, the executable lines and the status texts of the active page.
    void PageControlChange();
    // Status panels and the enabling of actions by the run state.
    void UpdateState();

    QAction* Action(const QString& name) const;
    QLabel* StatusPanel(int index) const { return FPanels[index]; }
    QTabBar* TabSet = nullptr;
    QWidget* PanelInfo = nullptr;
    QStackedWidget* InfoStack = nullptr;
    QTabWidget* PageControl = nullptr;
    QSplitter* SplitterMain = nullptr;

    // Debugger state read by the pages and side windows.
    bool FPaused = false;
    QString FCurrentUnit;
    QString FCurrentPos;
    QPointer<TFmEditor> FCompileEditor;
    QStringList FUnitFiles;

    // Side windows dock here.
    void DockSide(TDockedWindow* window, const QString& title);
    void UndockSide(TDockedWindow* window);
    void SelectSide(TDockedWindow* window);
    // The object tree docks into the left panel.
    void DockTree(QWidget* tree);
    void UndockTree(QWidget* tree);
    void aTreeViewExecute(); // creates the object tree, or frees it when it exists
    QWidget* PanelTree = nullptr;
    QSplitter* SplitterTree = nullptr;

    // The registry key of the file set.
    static QString UnitsKey();
    // The window's stored properties: placement, the side panels' sizes, the
    // tool bars and the print settings.
    void SaveProperties();
    void LoadProperties();
    int panelInfoHeight() const;
    void setPanelInfoHeight(int height);
    int panelTreeWidth() const;
    void setPanelTreeWidth(int width);
    // The tool bars in their rows, top to bottom, each row from the left.
    QList<QList<TIdeToolBar*>> ToolBarRows() const;

signals:
    // A run has stopped at a line (emitted before the pause's message loop starts).
    void Paused();

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void createActions();
    void arrangeToolBars();                               // by the places read from the store
    QMenu* createPopupMenu() override { return nullptr; } // the bars cannot be hidden
    QList<TIdeToolBar*> FToolBars; // ToolBarFile, ToolBarFind, ToolBarPrint, ToolBarRun, ToolBarDebug
    void joinWindowList();         // beside another main window: the shared window list and its "Окна" menu
    void leaveWindowList();
    void closePage(int index);
    // The "Save changes" loop; false on Cancel. A "No" drops the page's edits
    // at once, or, with dropped given, is noted there for the caller to apply.
    bool askSave(TFmEditor* page, QList<QPointer<TFmEditor>>* dropped = nullptr);
    // Refused during a run; otherwise each modified page is asked about
    // (saved, given up or kept); the pages given up are dropped at the close.
    bool QueryClose() override;
    QList<QPointer<TFmEditor>> FDropped;
    QList<QPointer<TFmEditor>> pagesNow() const; // the pages in their order now
    void printOrRaise(); // prints what preparePrint set up; a failure raises "Печать не выполнена"
    void loadIntoPage(TFmEditor* page, const QString& fileName);
    void restoreFileSet();
    void storeFileSet();
    bool needCompile() const;
    void fsScriptGetUnit(const QString& unitName, QString& moduleBase, QString& unitText);
    void fsScriptRunLine(const QString& unitName, const QString& pos);
    void loadCompiled(bool raise);
    // The question of an unsaved page, naming its file (its tab's caption while it has none).
    QString saveQuestion(TFmEditor* page) const;
    TReplaceAction confirmReplace(QsciScintilla* editor, const QString& found, const QString& with, int line,
                                  int index);
    // What to do with one match (0-based line and index): nothing when it is the
    // replacement already, the user's answer unless all were agreed to (all is
    // set by Yes to all).
    TReplaceAction askReplace(QsciScintilla* editor, const QString& matched, const QString& with, int line, int index,
                              bool& all);
    // The search and replace of a regular expression, over the page's letters.
    bool searchReplace(QsciScintilla* editor, bool replace, bool forward);
    void showError(const QString& text, const QString& unit, const QString& pos);
    void reloadStack();

    QList<QAction*> FActions;
    QLabel* FPanels[5] = {};
    QPointer<TFmEditor> FProjectEditor;
    QPointer<TFmEditor> FPopupEditor; // the page of the last tab pop-up
    QPointer<TFmEditor> FLastCompileEditor;
    QAction* FRunAction = nullptr;
    int FStepDepth = 0; // call depth of the line where Step Over / Step Out was given
    bool FShown = false;
    std::unique_ptr<QPrinter> FPrinter;
    int FPanelInfoHeight = 110, FPanelTreeWidth = 137;
    QString FOpenFolder;           // the open dialog's initial folder
    QPointer<QWidget> FMainWindow; // the client's main window when the IDE runs beside it
    void preparePrint();
    bool printDialog();
};

// The one IDE window, or nullptr.
extern TFmCompiler* FmCompiler;
// Creates the window when there is none and shows it.
TFmCompiler* ShowCompiler(QWidget* parent = nullptr);

} // namespace brisca
