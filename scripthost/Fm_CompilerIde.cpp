/*
 * Implements the main window of the script IDE: editor pages in a tab widget, with commands to
 * save, compile, run, step, search and print their text. Commands start as QAction objects built
 * from one table and end in the aXxxExecute methods. A run compiles the project page, or else the
 * current page, loads the written module and executes it inside the same call. The interpreter
 * reports lines back through fsScriptRunLine, which holds a run in a nested event loop while
 * FPaused is set. Pages, units and the interpreter from fsScript() are shared by compile, run and
 * repaint, so FCompileEditor must be set before the steps that use it.
 */
#include "scripthost/Fm_CompilerIde.h"
#include "rtl/FileWrite.h"

#include "scripthost/Fm_Compiler.h"
#include "scripthost/Fm_Debug.h"
#include "scripthost/Fm_Editor.h"
#include "scripthost/Fm_PageSetup.h"
#include "scripthost/Fm_Search.h"

#include "registry/Registry.h"
#include "rtl/CodeTrust.h"
#include "rtl/Exception.h"
#include "script/fsMessages.h"
#include "script/fsScript.h"
#include "support/Un_Custom.h"
#include "support/Un_Exception.h"
#include "uikit/Dialogs.h"
#include "uikit/ExceptionHook.h"
#include "uikit/FormPlacement.h"
#include "uikit/PropStorage.h"

#include <Qsci/qsciscintilla.h>

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QKeyEvent>
#include <QPageSetupDialog>
#include <QPainter>
#include <QPrintDialog>
#include <QPrinter>
#include <QRegularExpression>
#include <QComboBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QToolButton>
#include <QTreeWidget>
#include <QMenu>
#include <QMenuBar>
#include <QSplitter>
#include <QStackedWidget>
#include <QStatusBar>
#include <QStyle>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>
#include <QToolBar>
#include <QVBoxLayout>
#include <QXmlStreamReader>

#include <algorithm>
#include <limits>
#include <memory>

namespace brisca {

// The constructor sets this pointer and the destructor clears it. The window deletes itself on
// close, so code that keeps a copy across a close would hold a dangling pointer; read the global
// again instead.
TFmCompiler* FmCompiler = nullptr;

namespace {

bool sameFile(const QString& a, const QString& b) { return SameSourceFile(a, b); }

QMessageBox::StandardButton ask(QWidget* parent, const QString& text, QMessageBox::StandardButtons buttons) {
    return uikit::dialogs().messageBox(parent, QMessageBox::Question, QApplication::applicationName(), text, buttons,
                                       QMessageBox::Yes);
}

QString programFolder() { return QCoreApplication::applicationDirPath(); }

// Images of the actions that have no standard one: a standard image twice
// (save all, close all), or a small drawing (save as, page and printer setup).
enum class TDrawnImage { SaveAs, SaveAll, CloseAll, PageSetup, PrinterSetup };

// Draws on a transparent 16 by 16 pixmap. For the doubled images an 11 pixel picture is placed at
// 0 and again at 5, and 5 + 11 = 16 fills the square exactly.
QIcon drawnIcon(const QStyle* style, TDrawnImage kind) {
    QPixmap pm(16, 16);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    auto standard = [&](QStyle::StandardPixmap sp, const QRect& at) {
        p.drawPixmap(at, style->standardIcon(sp).pixmap(at.size()));
    };
    switch (kind) {
    case TDrawnImage::SaveAll:
    case TDrawnImage::CloseAll: {
        const auto sp = kind == TDrawnImage::SaveAll ? QStyle::SP_DialogSaveButton : QStyle::SP_DialogCloseButton;
        standard(sp, QRect(0, 0, 11, 11));
        standard(sp, QRect(5, 5, 11, 11));
        break;
    }
    case TDrawnImage::SaveAs:
        standard(QStyle::SP_DialogSaveButton, QRect(0, 0, 13, 13));
        p.fillRect(QRect(9, 12, 7, 4), Qt::white);
        p.fillRect(QRect(10, 13, 1, 2), Qt::black);
        p.fillRect(QRect(12, 13, 1, 2), Qt::black);
        p.fillRect(QRect(14, 13, 1, 2), Qt::black);
        break;
    case TDrawnImage::PageSetup:
        p.fillRect(QRect(2, 0, 12, 16), Qt::white);
        p.setPen(Qt::black);
        // drawRect with a one pixel pen covers one pixel more than the given size, so 11 by 15
        // here traces the edge of the 12 by 16 area filled above. The other outlines in this
        // switch follow the same rule.
        p.drawRect(QRect(2, 0, 11, 15));
        p.setPen(QPen(QColor(0, 90, 200), 1, Qt::DotLine));
        p.drawRect(QRect(4, 2, 7, 11));
        p.setPen(QColor(120, 120, 120));
        for (int y = 4; y <= 11; y += 2) p.drawLine(5, y, 10, y);
        break;
    case TDrawnImage::PrinterSetup:
        p.fillRect(QRect(4, 0, 8, 6), Qt::white);
        p.setPen(Qt::black);
        p.drawRect(QRect(4, 0, 7, 5));
        p.fillRect(QRect(0, 5, 16, 7), QColor(110, 110, 110));
        p.drawRect(QRect(0, 5, 15, 6));
        p.fillRect(QRect(4, 10, 8, 6), Qt::white);
        p.drawRect(QRect(4, 10, 7, 5));
        p.fillRect(QRect(12, 7, 2, 2), QColor(60, 200, 60));
        break;
    }
    return QIcon(pm);
}

// Lets the application take one message so that a status text is painted.
void handleOneMessage() { QCoreApplication::processEvents(QEventLoop::AllEvents, 10); }

} // namespace

// The result of new is not stored here because the constructor assigns FmCompiler itself. A window
// that already exists is brought to the front with its pages untouched.
TFmCompiler* ShowCompiler(QWidget* parent) {
    if (!FmCompiler) new TFmCompiler(parent);
    FmCompiler->show();
    FmCompiler->raise();
    FmCompiler->activateWindow();
    return FmCompiler;
}

// restoreFileSet reads this key and storeFileSet deletes and rewrites it, so both must go through
// this function to meet at the same place.
QString TFmCompiler::UnitsKey() {
    return QStringLiteral("\\Software\\") + zembo::ProgramName() + QStringLiteral("\\Units");
}

// Builds the window without any page: properties, files and the first page come with the first
// showEvent. The order matters in places, for instance createActions must precede joinWindowList,
// which looks up aWindowShow.
TFmCompiler::TFmCompiler(QWidget* parent) : QMainWindow(parent) {
    FmCompiler = this;
    setAttribute(Qt::WA_DeleteOnClose);
    setObjectName(QStringLiteral("FmCompiler"));
    setWindowTitle(QStringLiteral("Компилятор"));
    resize(630, 401);
    fs::TfsScript* s = fsScript();
    // A parent that is already set stays, so opening the IDE does not take the interpreter away
    // from a scope that has made itself the parent.
    if (!s->Parent()) s->SetParent(fs::fsGlobalUnit());

    PageControl = new QTabWidget;
    PageControl->setObjectName(QStringLiteral("PageControl"));
    PageControl->setMovable(true);
    PageControl->setFocusPolicy(Qt::NoFocus);
    PageControl->setContextMenuPolicy(Qt::CustomContextMenu); // the pages' editors have menus of their own
    connect(PageControl, &QTabWidget::currentChanged, this, [this] { PageControlChange(); });

    PanelInfo = new QWidget;
    PanelInfo->setObjectName(QStringLiteral("PanelInfo"));
    auto* infoLayout = new QVBoxLayout(PanelInfo);
    infoLayout->setContentsMargins(0, 0, 0, 0);
    infoLayout->setSpacing(0);
    InfoStack = new QStackedWidget;
    TabSet = new QTabBar;
    TabSet->setObjectName(QStringLiteral("TabSet"));
    TabSet->setShape(QTabBar::RoundedSouth);
    TabSet->setDrawBase(false);
    infoLayout->addWidget(InfoStack);
    infoLayout->addWidget(TabSet, 0, Qt::AlignLeft);
    // Shows the docked window whose pointer is kept in the data of the chosen tab. A tab without a
    // window in its data is ignored, which also covers the signal sent while DockSide is still
    // adding the tab.
    connect(TabSet, &QTabBar::currentChanged, this, [this](int i) {
        if (i < 0) return;
        auto* w = qobject_cast<TDockedWindow*>(TabSet->tabData(i).value<QObject*>());
        if (!w) return;
        if (!w->isEnabled()) { // the call stack cannot be chosen during a run
            const int own = InfoStack->currentIndex() >= 0 ? InfoStack->currentIndex() : 0;
            for (int k = 0; k < TabSet->count(); ++k)
                if (TabSet->tabData(k).value<QObject*>() == InfoStack->currentWidget()) {
                    // The tab goes back to the window still on display. Without the blocker this
                    // setCurrentIndex would enter the same handler again. aRunRunExecute disables
                    // the stack window for the time of a run, and reloadStack enables it again.
                    QSignalBlocker b(TabSet);
                    TabSet->setCurrentIndex(k);
                }
            Q_UNUSED(own);
            return;
        }
        InfoStack->setCurrentWidget(w);
    });
    PanelInfo->hide();

    PanelTree = new QWidget;
    PanelTree->setObjectName(QStringLiteral("PanelTree"));
    auto* treeLayout = new QVBoxLayout(PanelTree);
    treeLayout->setContentsMargins(0, 0, 0, 0);
    PanelTree->hide();
    SplitterTree = new QSplitter(Qt::Horizontal);
    SplitterTree->setObjectName(QStringLiteral("SplitterTree"));
    SplitterTree->addWidget(PanelTree);
    SplitterTree->addWidget(PageControl);
    SplitterTree->setStretchFactor(1, 1);
    SplitterTree->setSizes({137, 493});

    SplitterMain = new QSplitter(Qt::Vertical);
    SplitterMain->setObjectName(QStringLiteral("SplitterMain"));
    SplitterMain->addWidget(SplitterTree);
    SplitterMain->addWidget(PanelInfo);
    SplitterMain->setStretchFactor(0, 1);
    SplitterMain->setSizes({300, 110});
    setCentralWidget(SplitterMain);
    // The height is taken only while the panel is visible: a hidden splitter child reports size 0,
    // and that would replace the height to be used at the next docking.
    connect(SplitterMain, &QSplitter::splitterMoved, this, [this] {
        if (PanelInfo->isVisible()) FPanelInfoHeight = SplitterMain->sizes().value(1);
    });
    connect(SplitterTree, &QSplitter::splitterMoved, this, [this] {
        if (PanelTree->isVisible()) FPanelTreeWidth = SplitterTree->sizes().value(0);
    });

    // Cell 0 holds the caret position, 1 the modified mark, 3 the date and 4 the time; UpdateState
    // rewrites these four on the timer. Cell 2 takes the spare width and carries the file name,
    // progress and search messages. UpdateState leaves it alone, so a message stays there until
    // another step replaces it.
    for (int i = 0; i < 5; ++i) {
        FPanels[i] = new QLabel;
        FPanels[i]->setFrameShape(QFrame::StyledPanel);
        if (i != 2) FPanels[i]->setAlignment(Qt::AlignCenter);
        statusBar()->addWidget(FPanels[i], i == 2 ? 1 : 0);
    }
    const QFontMetrics fm(font());
    // The widths are measured on sample texts in the window font, so the cells do not jump as the
    // caret or the clock changes.
    FPanels[0]->setMinimumWidth(fm.horizontalAdvance(QStringLiteral("999999")) + 10);
    FPanels[1]->setMinimumWidth(fm.horizontalAdvance(QStringLiteral("Изменён")) + 10);
    FPanels[3]->setMinimumWidth(fm.horizontalAdvance(QStringLiteral("dd.mm.yyyy")) + 10);
    FPanels[4]->setMinimumWidth(fm.horizontalAdvance(QStringLiteral("hh:mm:ss")) + 10);

    createActions();

    // One printer object lives as long as the window, so what the user picks in the print and page
    // dialogs still holds for the next print.
    FPrinter = std::make_unique<QPrinter>(QPrinter::HighResolution);
    new TSynPrintProps(SynEditPrint, this);
    new TFmPageSetup(this, SynEditPrint);
    new TFmPrintPreview(this);
    FmPrintPreview->OnPrint = [this] {
        // a print that fails is told as the menu's Print tells it
        uikit::guarded([this] {
            if (printDialog()) printOrRaise();
        });
    };

    joinWindowList();

    // The state of the commands is polled four times a second instead of being pushed by each
    // change. The timer also fires inside the event loop of a held run, so the buttons follow a
    // pause too.
    auto* timer = new QTimer(this);
    connect(timer, &QTimer::timeout, this, &TFmCompiler::UpdateState);
    timer->start(250);
}

TFmCompiler::~TFmCompiler() {
    try {
        // The stored properties are loaded at the first show. A window that was never shown has
        // only its built-in sizes, and saving those would overwrite what an earlier session
        // stored.
        if (FShown) SaveProperties();
        storeFileSet();
    } catch (const std::exception&) {
        // the store cannot be written: the file set of this session is not kept
    }
    // These may be gone already, since closeEvent deletes them as well; the guarded pointers then
    // give null and delete does nothing.
    delete FmStack.data();
    delete FmError.data();
    delete FmWatch.data();
    delete FmTree.data();
    leaveWindowList();
    if (FmCompiler == this) FmCompiler = nullptr;
}

// Finds an action by object name, with letter case counting. Callers use the result without a null
// check, so a name must match the table in createActions letter for letter, odd spellings such as
// "ARunStep" and "aFindIncremintal" included.
QAction* TFmCompiler::Action(const QString& name) const {
    for (QAction* a : FActions)
        if (a->objectName() == name) return a;
    return nullptr;
}

// Builds the actions from a table, connects them, then fills menus and tool bars by name. The
// object names are more than labels: fsScriptRunLine reads the name of the run action to decide
// where to stop, so renaming one changes the debugger.
void TFmCompiler::createActions() {
    struct Def {
        const char* name;
        const char* category;
        QString caption;
        QString hint;
        const char* shortcut;
        QStyle::StandardPixmap icon;
    };
    // SP_CustomBase is the start of the range for custom styles and no picture of its own, so it
    // can serve as the mark for "no standard image".
    const QStyle::StandardPixmap none = QStyle::SP_CustomBase;
    const Def defs[] = {
        {"aFileNew", "File", "New", "Новый", "Ctrl+N", QStyle::SP_FileIcon},
        {"aFileOpen", "File", "Open", "Открыть", "Ctrl+O", QStyle::SP_DialogOpenButton},
        {"aFileSave", "File", "Save", "Сохранить", "Ctrl+S", QStyle::SP_DialogSaveButton},
        {"aFileSaveAs", "File", "Save As...", "Сохранить как ...", "", none},
        {"aFileSaveAll", "File", "Save All", "Сохранить всё", "", none},
        {"aFileClose", "File", "Close", "Закрыть", "Alt+F3", QStyle::SP_DialogCloseButton},
        {"aFileCloseAll", "File", "Close All", "Закрыть всё", "", none},
        {"aFileExit", "File", "Exit", "Выход", "Alt+X", none},
        {"aFindFind", "Search", "Find...", "Найти", "Ctrl+F", QStyle::SP_FileDialogContentsView},
        {"aFindAgain", "Search", "Search Again", "Повторить поиск", "F3", QStyle::SP_ArrowForward},
        {"aFindIncremintal", "Search", "Incremental Search", "Обратный поиск", "Ctrl+E", QStyle::SP_ArrowBack},
        {"aFindReplace", "Search", "Replace...", "Замена", "Ctrl+R", QStyle::SP_FileDialogListView},
        {"aPrintPrint", "Printed", "Print", "", "", QStyle::SP_FileDialogDetailedView},
        {"aPrintPreview", "Printed", "Preview", "", "", QStyle::SP_FileDialogInfoView},
        {"aPrintPageSetup", "Printed", "Page Setup", "", "", none},
        {"aPrintSetup", "Printed", "Printer Setup", "", "", none},
        {"aTreeView", "Tools", "Object TreeView", "Дерево объектов", "F11", none},
        {"aWatchAdd", "Debug", "Add Watch", "", "Ctrl+F5", QStyle::SP_DialogApplyButton},
        {"aWatchEvaluate", "Debug", "Evaluate", "", "Ctrl+F7", QStyle::SP_MessageBoxInformation},
        {"aStackView", "Debug", "Stack", "", "Shift+Ctrl+S", none},
        {"aWindowShow", "", "aWindowShow", "", "", none},
        {"aWindowNext", "", "aWindowNext", "", "", none},
        {"aStackLoad", "Debug", "aStackLoad", "", "Shift+Ctrl+L", none},
        {"aRunCompile", "Run", "Compile", "Компиляция", "Ctrl+F9", QStyle::SP_BrowserReload},
        {"aRunRun", "Run", "Run", "Выполнить", "F9", QStyle::SP_MediaPlay},
        {"aRunCursor", "Run", "Run to Cursor", "До курсора", "F4", QStyle::SP_MediaSeekForward},
        {"ARunStep", "Run", "Trace Info", "Пошагово", "F8", QStyle::SP_MediaSkipForward},
        {"aRunStepOver", "Run", "Step Over", "Шаг с обходом", "Shift+F8", QStyle::SP_ArrowDown},
        {"aRunStepOut", "Run", "Run Until Return", "До выхода из процедуры", "Ctrl+Shift+F8", QStyle::SP_ArrowUp},
        {"aRunStop", "Run", "Program Reset", "Прервать", "Ctrl+F2", QStyle::SP_MediaStop},
    };
    for (const Def& d : defs) {
        auto* a = new QAction(d.caption, this);
        a->setObjectName(QString::fromLatin1(d.name));
        a->setProperty("category", QString::fromLatin1(d.category));
        if (!d.hint.isEmpty()) a->setToolTip(d.hint), a->setStatusTip(d.hint);
        if (*d.shortcut) a->setShortcut(QKeySequence(QString::fromLatin1(d.shortcut)));
        if (d.icon != none) a->setIcon(style()->standardIcon(d.icon));
        // Adding the action to the window keeps its shortcut working even when no menu or tool bar
        // holds it. aStackView and aStackLoad can be reached by their keys only through this line.
        addAction(a);
        FActions << a;
    }
    const std::pair<const char*, TDrawnImage> drawn[] = {{"aFileSaveAs", TDrawnImage::SaveAs},
                                                         {"aFileSaveAll", TDrawnImage::SaveAll},
                                                         {"aFileCloseAll", TDrawnImage::CloseAll},
                                                         {"aPrintPageSetup", TDrawnImage::PageSetup},
                                                         {"aPrintSetup", TDrawnImage::PrinterSetup}};
    // Runs after the table has been turned into actions, because Action() would return null before
    // that.
    for (const auto& [name, kind] : drawn) Action(QString::fromLatin1(name))->setIcon(drawnIcon(style(), kind));
    auto on = [this](const char* name, auto fn) {
        connect(Action(QString::fromLatin1(name)), &QAction::triggered, this, fn);
    };
    on("aFileNew", [this] { aFileNewExecute(true); });
    on("aFileOpen", [this] { aFileOpenExecute(); });
    on("aFileSave", [this] { aFileSaveExecute(); });
    on("aFileSaveAs", [this] { aFileSaveAsExecute(); });
    on("aFileSaveAll", [this] { aFileSaveAllExecute(); });
    on("aFileClose", [this] { aFileCloseExecute(); });
    on("aFileCloseAll", [this] { aFileCloseAllExecute(); });
    on("aFileExit", [this] { close(); });
    on("aFindFind", [this] { ShowSearchReplaceDialog(false); });
    on("aFindReplace", [this] { ShowSearchReplaceDialog(true); });
    on("aFindAgain", [this] { aFindAgainExecute(); });
    on("aFindIncremintal", [this] { aFindIncremintalExecute(); });
    on("aPrintPrint", [this] { aPrintPrintExecute(); });
    on("aPrintPreview", [this] { aPrintPreviewExecute(); });
    on("aPrintPageSetup", [this] { aPrintPageSetupExecute(); });
    on("aPrintSetup", [this] { aPrintSetupExecute(); });
    on("aTreeView", [this] { aTreeViewExecute(); });
    on("aWatchAdd", [this] { aWatchAddExecute(); });
    on("aWatchEvaluate", [this] { aWatchEvaluateExecute(); });
    on("aStackView", [this] { aStackViewExecute(); });
    on("aWindowShow", [this] {
        showNormal();
        raise();
        activateWindow();
    });
    on("aWindowNext", [] { zembo::WindowNextExecute(nullptr); });
    on("aStackLoad", [this] { aStackLoadExecute(); });
    on("aRunCompile", [this] { aRunCompileExecute(); });
    // The five run commands share one handler and pass themselves along. The handler keeps the
    // action as the mode, so a command given during a pause changes how the rest of the run is
    // stepped.
    for (const char* mode : {"aRunRun", "aRunCursor", "ARunStep", "aRunStepOver", "aRunStepOut"}) {
        QAction* a = Action(QString::fromLatin1(mode));
        connect(a, &QAction::triggered, this, [this, a] { aRunRunExecute(a); });
    }
    on("aRunStop", [this] { aRunStopExecute(); });

    QMenu* file = menuBar()->addMenu(QStringLiteral("&File"));
    // Puts the named actions into a menu, a tool bar or both; either may be null. An empty name
    // stands for a separator, so "" between two names draws a line in both places.
    auto add = [this](QMenu* m, QToolBar* t, std::initializer_list<const char*> names) {
        for (const char* n : names) {
            if (!*n) {
                if (m) m->addSeparator();
                if (t) t->addSeparator();
                continue;
            }
            if (m) m->addAction(Action(QString::fromLatin1(n)));
            if (t) t->addAction(Action(QString::fromLatin1(n)));
        }
    };
    auto bar = [this](const char* name, const char* caption) {
        // two rows: at the window's first size no command (Run among them) hides behind "»"
        if (qstrcmp(name, "ToolBarPrint") == 0) addToolBarBreak(Qt::TopToolBarArea);
        auto* t = new TIdeToolBar(QString::fromLatin1(name), QString::fromLatin1(caption));
        addToolBar(Qt::TopToolBarArea, t);
        // The order of creation, File, Find, Print, Run, Debug, is the designed order that
        // arrangeToolBars falls back on for a bar without a stored place.
        FToolBars << t;
        return t;
    };
    // a menu and its tool bar hold the same commands (the File menu ends with Exit)
    add(file, bar("ToolBarFile", "File"),
        {"aFileNew", "aFileOpen", "", "aFileSave", "aFileSaveAs", "aFileSaveAll", "", "aFileClose", "aFileCloseAll"});
    add(file, nullptr, {"", "aFileExit"});
    QMenu* search = menuBar()->addMenu(QStringLiteral("&Search"));
    add(search, bar("ToolBarFind", "Find"), {"aFindFind", "aFindAgain", "aFindIncremintal", "", "aFindReplace"});
    QMenu* printed = menuBar()->addMenu(QStringLiteral("&Printed"));
    add(printed, bar("ToolBarPrint", "Print"), {"aPrintPrint", "aPrintPreview", "aPrintPageSetup", "aPrintSetup"});
    QMenu* tools = menuBar()->addMenu(QStringLiteral("&Tools"));
    add(tools, nullptr, {"aTreeView"});
    QMenu* debug = menuBar()->addMenu(QStringLiteral("&Debug"));
    // The bar named ToolBarRun holds the watch commands of the Debug menu, while the Run menu goes
    // with ToolBarDebug. Stored places are looked up by these names, so swapping them would move
    // the user's bars.
    add(debug, bar("ToolBarRun", "Run"), {"aWatchAdd", "aWatchEvaluate"});
    QMenu* run = menuBar()->addMenu(QStringLiteral("&Run"));
    add(run, bar("ToolBarDebug", "Debug"),
        {"aRunCompile", "", "aRunRun", "aRunCursor", "ARunStep", "aRunStepOver", "aRunStepOut", "", "aRunStop"});

    // The point arrives in coordinates of the tab widget and is mapped to the tab bar for the hit
    // test. PopupMenuPageControlPopup has to run before the click is handled, since it also
    // records the page that MenuItemProjectClick acts on.
    connect(PageControl, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        const QString caption = PopupMenuPageControlPopup(PageControl->tabBar()->mapFrom(PageControl, at));
        if (caption.isEmpty()) return;
        QMenu menu(this);
        QAction* item = menu.addAction(caption);
        item->setObjectName(QStringLiteral("MenuItemProject"));
        if (menu.exec(PageControl->mapToGlobal(at)) == item) MenuItemProjectClick();
    });
}

// Returns the caption of the menu item, or an empty string when there is nothing to offer, in
// which case no menu opens. The page under the pointer is kept in FPopupEditor, and it need not be
// the current page.
QString TFmCompiler::PopupMenuPageControlPopup(const QPoint& at) {
    // outside every tab the page of the previous pop-up is offered again
    QString caption = QStringLiteral("Set as Project");
    const int index = PageControl->tabBar()->tabAt(at);
    if (index >= 0) {
        FPopupEditor = GetFmEditors(index);
        if (FPopupEditor == FProjectEditor) caption = QStringLiteral("Set as Unit");
    }
    // a page without a file cannot be the project
    if (!FPopupEditor || FPopupEditor->FileName.isEmpty()) return QString();
    return caption;
}

// The same item works as a switch: the page that is the project stops being it, another page takes
// its place.
void TFmCompiler::MenuItemProjectClick() {
    if (!FPopupEditor) return;
    SetProject(FPopupEditor == FProjectEditor ? nullptr : FPopupEditor.data());
}

int TFmCompiler::EditorCount() const { return PageControl->count(); }
// An index outside the tabs yields null, as QTabWidget::widget does, and so does GetFmEditor when
// there is no page.
TFmEditor* TFmCompiler::GetFmEditors(int index) const { return qobject_cast<TFmEditor*>(PageControl->widget(index)); }
TFmEditor* TFmCompiler::GetFmEditor() const { return qobject_cast<TFmEditor*>(PageControl->currentWidget()); }
QsciScintilla* TFmCompiler::GetEditor() const { return GetFmEditor() ? GetFmEditor()->Editor : nullptr; }

// Returns the first page that holds the file, or -1. Names are compared by SameSourceFile and not
// as plain strings, so use this function rather than == to find out whether a file is open.
int TFmCompiler::PageIndexOf(const QString& fileName) const {
    for (int i = 0; i < EditorCount(); ++i)
        if (sameFile(GetFmEditors(i)->FileName, fileName)) return i;
    return -1;
}

void TFmCompiler::ActivatePage(int index) {
    if (index < 0 || index >= EditorCount()) return;
    PageControl->setCurrentIndex(index);
    GetFmEditor()->Editor->setFocus();
}

// Adds an empty page and returns it; the tab widget owns it from then on. With activate false the
// caller goes on without moving the focus, as restoreFileSet does while it loads a whole set.
TFmEditor* TFmCompiler::aFileNewExecute(bool activate) {
    auto* page = new TFmEditor;
    connect(page, &TFmEditor::CaptionChanged, this, [this](TFmEditor* p) {
        // The tab is looked up when the signal arrives. Tabs can be dragged and closed, so an
        // index captured at creation could point to another page by then.
        const int i = PageControl->indexOf(p);
        if (i >= 0) PageControl->setTabText(i, p->Caption());
    });
    const int index = PageControl->addTab(page, QStringLiteral("New"));
    if (activate) {
        PageControl->setCurrentIndex(index);
        page->Editor->setFocus();
        PageControlChange();
    }
    return page;
}

void TFmCompiler::loadIntoPage(TFmEditor* page, const QString& fileName) {
    page->LoadFromFile(fileName);
    PageControl->setTabText(PageControl->indexOf(page), page->Caption());
}

// Opens a file without asking anything: a missing file is ignored, and a file that is already open
// is just brought forward with its edits kept. OpenFiles differs in that it offers to load such a
// file again.
void TFmCompiler::FileOpenOwner(const QString& fileName) {
    if (!QFileInfo::exists(fileName)) return;
    const int at = PageIndexOf(fileName);
    if (at >= 0) {
        ActivatePage(at);
        return;
    }
    TFmEditor* page = GetFmEditor();
    // A page with no name and no edits is the blank one the window starts with, so it is filled
    // instead of being left behind as an empty tab.
    if (!page || !page->FileName.isEmpty() || page->Modified()) page = aFileNewExecute(true);
    loadIntoPage(page, fileName);
    PageControlChange();
}

void TFmCompiler::OpenFiles(const QStringList& files) {
    // Goes from the last name to the first, because each page opened becomes the current one. With
    // files a and b and a blank page, b fills the blank page, a gets a new one, and a, the first
    // in the list, ends up in front.
    for (int i = files.size() - 1; i >= 0; --i) {
        const QString& f = files[i];
        const int at = PageIndexOf(f);
        if (at >= 0) {
            // The page is activated before the question, so the user sees which one is meant, and
            // GetFmEditor() below then returns that same page for the reload.
            ActivatePage(at);
            if (ask(this, QStringLiteral("Файл: ") + f + QStringLiteral("\nуже открыт - Переоткрыть ?"),
                    QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes)
                loadIntoPage(GetFmEditor(), f);
            continue;
        }
        TFmEditor* page = GetFmEditor();
        if (!page || !page->FileName.isEmpty() || page->Modified()) page = aFileNewExecute(true);
        loadIntoPage(page, f);
    }
    PageControlChange();
}

void TFmCompiler::aFileOpenExecute() {
    // the dialog starts in the active page's folder; for an unnamed page it
    // keeps the folder it had, the program's folder the first time
    const TFmEditor* page = GetFmEditor();
    if (page && !page->FileName.isEmpty())
        FOpenFolder = QFileInfo(page->FileName).path();
    else if (FOpenFolder.isEmpty())
        FOpenFolder = programFolder();
    const QStringList files =
        uikit::dialogs().openFileNames(this, QString(), FOpenFolder, QStringLiteral("Script File (*.pfs)"));
    if (!files.isEmpty()) OpenFiles(files);
}

void TFmCompiler::aFileSaveExecute() {
    TFmEditor* page = GetFmEditor();
    if (!page) return;
    if (page->FileName.isEmpty())
        aFileSaveAsExecute();
    else
        page->SaveToFile(page->FileName);
    PageControlChange();
}

// Saves the current page under a name chosen in the dialog; false means that nothing was saved. It
// takes no page argument, so a caller that means another page must make it current first.
bool TFmCompiler::aFileSaveAsExecute() {
    TFmEditor* page = GetFmEditor();
    if (!page) return false;
    uikit::SaveFileRequest req;
    req.folder = page->FileName.isEmpty() ? programFolder() : QFileInfo(page->FileName).path();
    req.filter = QStringLiteral("Script File (*.pfs)");
    req.defaultSuffix = QStringLiteral("pfs");
    req.proposedName = page->FileName;
    const QString f = uikit::dialogs().saveFileName(this, req);
    if (f.isEmpty()) return false;
    return SaveAsTo(f);
}

// Saves the current page under fileName and keeps the rule that a file is held by one page. Both
// questions come before anything is written, so a "No" to either leaves the file and the pages as
// they were.
bool TFmCompiler::SaveAsTo(const QString& fileName) {
    TFmEditor* page = GetFmEditor();
    if (!page) return false;
    // Saving a page onto its own file needs no overwrite question, hence the comparison first.
    if (!sameFile(fileName, page->FileName) && QFileInfo::exists(fileName) &&
        ask(this, fileName + QStringLiteral(" already exist.\nDo you want to replace them?"),
            QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes)
        return false;
    // Another page holding the target file goes away after the save; its
    // unsaved edits are not dropped without the user's word.
    int other = -1;
    for (int i = 0; i < EditorCount(); ++i)
        if (GetFmEditors(i) != page && sameFile(GetFmEditors(i)->FileName, fileName)) {
            other = i;
            break;
        }
    if (other >= 0 && GetFmEditors(other)->Modified() &&
        ask(this,
            QStringLiteral("Файл: ") + fileName +
                QStringLiteral(
                    "\nоткрыт на другой странице с несохранёнными изменениями - закрыть её без сохранения ?"),
            QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes)
        return false;
    // The save comes before the other page is removed: if it raises, that page and its text are
    // still there.
    page->SaveToFile(fileName);
    if (other >= 0) {
        TFmEditor* o = GetFmEditors(other);
        // The project mark must be cleared while the page is still in the tab widget, because
        // SetProject finds the icon to remove by the page's index. removeTab only takes the page
        // out and does not delete it, so the delete that follows is needed.
        if (o == FProjectEditor) SetProject(nullptr);
        PageControl->removeTab(other);
        delete o;
    }
    PageControlChange();
    return true;
}

// The guarded pointers turn null when a page is deleted during the walk, so callers must test
// every entry before using it.
QList<QPointer<TFmEditor>> TFmCompiler::pagesNow() const {
    // A save can close another page (Save As onto a file open there): the
    // pages are walked as they were, not by an index that shifts under it.
    QList<QPointer<TFmEditor>> pages;
    for (int i = 0; i < EditorCount(); ++i) pages << GetFmEditors(i);
    return pages;
}

QString TFmCompiler::saveQuestion(TFmEditor* page) const {
    const QString name = page->FileName.isEmpty() ? PageControl->tabText(PageControl->indexOf(page)) : page->FileName;
    return QStringLiteral("Сохранить изменения в файле \"%1\"?").arg(name);
}

// Pages with a name are saved without a question, unnamed ones are asked about one by one.
// "Cancel" ends the walk, but what has been saved by then stays saved; "No" leaves the page
// modified and goes on.
void TFmCompiler::aFileSaveAllExecute() {
    for (const QPointer<TFmEditor>& page : pagesNow()) {
        if (!page || !page->Modified()) continue;
        if (!page->FileName.isEmpty()) {
            page->SaveToFile(page->FileName);
            continue;
        }
        // aFileSaveAsExecute works on the current page, so the page in question has to be made
        // current, not only for show.
        PageControl->setCurrentWidget(page);
        const auto answer = ask(this, saveQuestion(page),
                                QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
        if (answer == QMessageBox::Cancel) break;
        if (answer == QMessageBox::Yes) aFileSaveAsExecute();
    }
    PageControlChange();
}

// Returns false only when the user cancels. The loop repeats as long as the page is modified: if
// the file dialog behind "Yes" is dismissed, the question comes again instead of the edits being
// lost. An unnamed page is saved through aFileSaveAsExecute, so page must be the current page when
// this is called.
bool TFmCompiler::askSave(TFmEditor* page, QList<QPointer<TFmEditor>>* dropped) {
    while (page->Modified()) {
        const auto answer = ask(this, saveQuestion(page),
                                QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
        if (answer == QMessageBox::Cancel) return false;
        if (answer == QMessageBox::No) {
            // With a list given, the page is only noted and stays modified, because the close may
            // yet be refused by a later page. Without a list the caller closes the page right
            // away, and the mark can be cleared at once.
            if (dropped)
                *dropped << page;
            else
                page->SetModified(false);
            break;
        }
        if (page->FileName.isEmpty())
            aFileSaveAsExecute();
        else
            page->SaveToFile(page->FileName);
    }
    return true;
}

// Removes the page without asking, so askSave must come first. The window is not left without a
// page: closing the only one opens a blank page.
void TFmCompiler::closePage(int index) {
    TFmEditor* page = GetFmEditors(index);
    if (page == FProjectEditor) SetProject(nullptr);
    // Must be worked out before the tab is removed. With three pages, closing index 2 leaves two,
    // and index 1 is selected; for a page further left the tab widget makes its own choice.
    const bool wasLast = index == EditorCount() - 1;
    PageControl->removeTab(index);
    delete page;
    if (EditorCount() == 0)
        aFileNewExecute(true);
    else if (wasLast)
        PageControl->setCurrentIndex(EditorCount() - 1);
}

void TFmCompiler::aFileCloseExecute() {
    TFmEditor* page = GetFmEditor();
    if (!page || !askSave(page)) return;
    closePage(PageControl->currentIndex());
    PageControlChange();
}

// Asks and closes page by page, so after a "Cancel" the pages closed before it stay closed. The
// blank page is made once, after the loop, since making it inside would keep the loop from ending.
void TFmCompiler::aFileCloseAllExecute() {
    while (EditorCount() > 0) {
        TFmEditor* page = GetFmEditor();
        if (!askSave(page)) return;
        if (page == FProjectEditor) SetProject(nullptr);
        PageControl->removeTab(PageControl->currentIndex());
        delete page;
        PageControlChange();
    }
    aFileNewExecute(true);
}

// Makes page the project, or clears the project when it is null. The house icon marks it on the
// tab, so the old icon is taken off before the pointer changes. While a project is set,
// aRunCompileExecute compiles it whichever page is in front.
void TFmCompiler::SetProject(TFmEditor* page) {
    if (FProjectEditor) {
        const int i = PageControl->indexOf(FProjectEditor);
        if (i >= 0) PageControl->setTabIcon(i, QIcon());
    }
    FProjectEditor = page;
    if (page) PageControl->setTabIcon(PageControl->indexOf(page), style()->standardIcon(QStyle::SP_DirHomeIcon));
}

void TFmCompiler::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    // A window gets a show event each time it comes back from being hidden; the stored state and
    // the files must be loaded the first time only.
    if (FShown) return;
    FShown = true;
    LoadProperties();
    // beside the client's main window Esc closes the IDE; as the program's
    // own main window it keeps Alt+X, so that Esc does not end the program
    if (FMainWindow) Action(QStringLiteral("aFileExit"))->setShortcut(QKeySequence(Qt::Key_Escape));
    try {
        restoreFileSet();
    } catch (...) {
        if (EditorCount() == 0) aFileNewExecute(true);
        PageControlChange();
        throw;
    }
    // every script named on the command line opens
    const rtl::TStringList& cmd = zembo::CmdLine();
    for (int i = 1; i < cmd.Count(); ++i) {
        QString f = cmd[i];
        if (!f.toUpper().endsWith(QStringLiteral(".PFS"))) continue;
        if (QFileInfo(f).isRelative()) f = QDir::current().absoluteFilePath(f);
        // the name as given when it exists, else with the extension in lower
        // case (as the program found it at start)
        if (!QFileInfo::exists(f) && QFileInfo::exists(f.chopped(4) + QStringLiteral(".pfs")))
            f = f.chopped(4) + QStringLiteral(".pfs");
        const int at = PageIndexOf(f);
        if (at >= 0)
            PageControl->setCurrentIndex(at);
        else
            loadIntoPage(aFileNewExecute(true), f);
    }
    if (EditorCount() == 0) aFileNewExecute(true);
    PageControlChange();
}

void TFmCompiler::joinWindowList() {
    // the client's main window, found by its name; the IDE alone has none
    QWidget* main = nullptr;
    // placeholder</br>
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w != this && w->objectName() == QStringLiteral("FmQimExchange")) main = w;
    if (!main) return;
    FMainWindow = main;
    if (!zembo::FmCustomList) zembo::FmCustomList = std::make_unique<rtl::TStringList>();
    zembo::FmCustomList->AddObject(windowTitle(), this);
    QAction* show = Action(QStringLiteral("aWindowShow"));
    show->setText(windowTitle());
    // the IDE heads the menu that holds the main window's "close all windows"
    for (QMenu* menu : main->findChildren<QMenu*>())
        for (QAction* a : menu->actions())
            if (a->objectName() == QStringLiteral("aWindowsClose")) {
                menu->insertAction(menu->actions().first(), show);
                return;
            }
}

void TFmCompiler::leaveWindowList() {
    if (!zembo::FmCustomList) return;
    rtl::TStringList& list = *zembo::FmCustomList;
    bool was = false;
    // Walks backwards because Delete shifts the entries behind it. The list holds a bare pointer
    // to this window, so the entry has to go before the window does.
    for (int i = list.Count() - 1; i >= 0; --i)
        if (list.Objects(i) == this) list.Delete(i), was = true;
    if (was && list.Count() > 0 && !QCoreApplication::closingDown())
        if (auto* last = static_cast<QWidget*>(list.Objects(list.Count() - 1))) last->show();
}

namespace {
// The window's properties kept in the store (PixelsPerInch is written only).
QStringList storedProperties() {
    return QStringList{"<P>.Left",          "<P>.Top",           "<P>.Width",          "<P>.Height",
                       "<P>.WindowState",   "<P>.PixelsPerInch", "ToolBarFile.Left",   "ToolBarFile.Top",
                       "ToolBarFind.Left",  "ToolBarFind.Top",   "ToolBarPrint.Left",  "ToolBarPrint.Top",
                       "ToolBarRun.Left",   "ToolBarRun.Top",    "ToolBarRun.Caption", "<P>.PanelInfoHeight",
                       "<P>.PanelTreeWidth"} +
           TSynPrintProps::Names();
}
} // namespace

void TFmCompiler::SaveProperties() {
    uikit::TPropStorageEh storage(this);
    storage.Section = objectName();
    storage.StoredProps = storedProperties();
    storage.SaveProperties();
}

void TFmCompiler::LoadProperties() {
    uikit::TPropStorageEh storage(this);
    storage.Section = objectName();
    storage.StoredProps = storedProperties();
    storage.LoadProperties();
    arrangeToolBars();
}

int TFmCompiler::panelInfoHeight() const { return FPanelInfoHeight; }

// Keeps at least 20 pixels and remembers the height even while the panel is hidden, for DockSide
// to apply. With sizes 300 and 110, a height of 150 gives 410 - 150 = 260 for the pages. A height
// that would leave them nothing is remembered but not applied.
void TFmCompiler::setPanelInfoHeight(int height) {
    FPanelInfoHeight = std::max(20, height);
    if (!PanelInfo->isVisible()) return;
    const QList<int> sizes = SplitterMain->sizes();
    const int total = sizes.value(0) + sizes.value(1);
    if (total > FPanelInfoHeight) SplitterMain->setSizes({total - FPanelInfoHeight, FPanelInfoHeight});
}

int TFmCompiler::panelTreeWidth() const { return FPanelTreeWidth; }

void TFmCompiler::setPanelTreeWidth(int width) {
    FPanelTreeWidth = std::max(20, width);
    if (!PanelTree->isVisible()) return;
    const QList<int> sizes = SplitterTree->sizes();
    const int total = sizes.value(0) + sizes.value(1);
    if (total > FPanelTreeWidth) SplitterTree->setSizes({FPanelTreeWidth, total - FPanelTreeWidth});
}

TIdeToolBar::TIdeToolBar(const QString& name, const QString& caption) : QToolBar(caption) {
    setObjectName(name);
    setIconSize(QSize(16, 16));
    // the bars stay in the band under the menu, as their places are kept
    setAllowedAreas(Qt::TopToolBarArea);
    setFloatable(false);
}

QList<QList<TIdeToolBar*>> TFmCompiler::ToolBarRows() const {
    QList<TIdeToolBar*> bars = FToolBars;
    std::stable_sort(bars.begin(), bars.end(), [](const TIdeToolBar* a, const TIdeToolBar* b) {
        return std::pair(a->top(), a->left()) < std::pair(b->top(), b->left());
    });
    QList<QList<TIdeToolBar*>> rows;
    for (TIdeToolBar* t : bars) {
        if (rows.isEmpty() || rows.last().first()->top() != t->top()) rows.append(QList<TIdeToolBar*>());
        rows.last() << t;
    }
    return rows;
}

void TFmCompiler::arrangeToolBars() {
    // Rows by the stored tops, each row ordered by the stored lefts. A bar
    // without a stored place (the debug bar is not kept) follows the bar
    // before it in the designed order; nothing stored keeps the designed band.
    bool any = false;
    for (const TIdeToolBar* t : FToolBars) any = any || t->StoredPlace() != QPoint(-1, -1);
    if (!any) return;
    QList<std::pair<QPoint, TIdeToolBar*>> places;
    QPoint previous(0, 0);
    for (TIdeToolBar* t : FToolBars) {
        QPoint at = t->StoredPlace();
        // A bar without a place gets one pixel to the right of the bar before it: after a bar at
        // (200, 26) it sorts as (201, 26), in the same row.
        if (at.x() < 0 || at.y() < 0) at = QPoint(previous.x() + 1, previous.y());
        places.append({at, t});
        previous = at;
        t->ForgetStoredPlace();
    }
    std::stable_sort(places.begin(), places.end(), [](const auto& a, const auto& b) {
        return std::pair(a.first.y(), a.first.x()) < std::pair(b.first.y(), b.first.x());
    });
    // Every bar is taken out first, because addToolBar appends to the end of the band.
    // removeToolBar also hides a bar, hence the show() below.
    for (const auto& p : places) removeToolBar(p.second);
    for (int i = 0; i < places.size(); ++i) {
        if (i > 0 && places[i].first.y() != places[i - 1].first.y()) addToolBarBreak(Qt::TopToolBarArea);
        addToolBar(Qt::TopToolBarArea, places[i].second);
        places[i].second->show();
    }
}

void TFmCompiler::restoreFileSet() {
    registry::TRegistry reg;
    if (!reg.OpenKeyReadOnly(UnitsKey())) return;
    const QStringList names = reg.GetValueNames();
    if (names.size() < 2) return;
    bool loaded = false;
    TFmEditor* last = nullptr;
    // The last two values are the active file and the project, so the loop stops short of them.
    // Before them comes a file name followed by its two mark entries, which a leading space tells
    // apart from names. The entry called Bookmark holds the breakpoints, Linemark the bookmarks.
    for (int i = 0; i < names.size() - 2; ++i) {
        const QString v = reg.ReadString(names[i]);
        if (v.left(11) == QStringLiteral(" Bookmark =")) {
            if (loaded && last) {
                const QString list = v.mid(12, 1000);
                last->Breakpoints.clear();
                for (const QString& n : list.split(u',', Qt::SkipEmptyParts)) {
                    bool ok = false;
                    const int line = n.trimmed().toInt(&ok);
                    if (ok) last->Breakpoints << QString::number(line);
                }
            }
            continue;
        }
        if (v.left(11) == QStringLiteral(" Linemark =")) {
            if (loaded && last) {
                const QStringList parts = v.mid(12, 1000).trimmed().split(u',', Qt::SkipEmptyParts);
                // The numbers come in pairs, written as first and second of Bookmarks(), and go
                // back in swapped order: "3,120" becomes SetBookmark(120, 3). A number left
                // without a partner is ignored.
                for (int k = 0; k + 1 < parts.size(); k += 2)
                    last->SetBookmark(parts[k + 1].trimmed().toInt(), parts[k].trimmed().toInt());
            }
            continue;
        }
        // Reset for each file, so the marks of a file that no longer exists are skipped and do not
        // land on the page loaded before it.
        loaded = false;
        if (QFileInfo::exists(v)) {
            last = aFileNewExecute(false);
            loadIntoPage(last, v);
            loaded = true;
        }
    }
    const QString active = reg.ReadString(names[names.size() - 2]);
    const QString project = reg.ReadString(names[names.size() - 1]);
    for (int i = 0; i < EditorCount(); ++i) {
        TFmEditor* p = GetFmEditors(i);
        p->Repaint();
        if (!project.isEmpty() && p->FileName == project) SetProject(p);
    }
    const int at = PageIndexOf(active);
    if (at >= 0) PageControl->setCurrentIndex(at);
}

void TFmCompiler::storeFileSet() {
    registry::TRegistry reg;
    // The old key goes first: values left from a longer set would stand after the new ones and be
    // taken for the active file and the project.
    reg.DeleteKey(UnitsKey());
    if (!reg.OpenKey(UnitsKey(), true)) return;
    int n = 1;
    auto put = [&](const QString& value) {
        // Names are padded to ten digits, as in Line0000000001, so sorting them as text keeps the
        // order of writing. Two named pages give 2 * 3 + 2 = 8 values.
        reg.WriteString(QStringLiteral("Line%1").arg(n++, 10, 10, QLatin1Char('0')), value);
    };
    for (int i = 0; i < EditorCount(); ++i) {
        TFmEditor* p = GetFmEditors(i);
        if (p->FileName.isEmpty()) continue;
        put(p->FileName);
        put(QStringLiteral(" Bookmark = ") + p->Breakpoints.join(u','));
        QStringList marks;
        for (const auto& m : p->Bookmarks()) marks << QString::number(m.first) << QString::number(m.second);
        put(QStringLiteral(" Linemark = ") + marks.join(u','));
    }
    // Both closing values are written even when empty, since restoreFileSet finds them by counting
    // from the end.
    put(GetFmEditor() ? GetFmEditor()->FileName : QString());
    put(FProjectEditor ? FProjectEditor->FileName : QString());
    reg.CloseKey();
}

bool TFmCompiler::QueryClose() {
    FDropped.clear();
    if (fsScript()->Running()) return false;
    // A save that fails refuses the close: the window and its pages stay, the
    // user is told why, and later pages are not asked about. A page whose
    // edits the user gave up is dropped only when the whole window closes: a
    // refused close keeps it as it was, edits and all.
    for (const QPointer<TFmEditor>& p : pagesNow()) {
        if (!p || !p->Modified() || FDropped.contains(p)) continue;
        PageControl->setCurrentWidget(p);
        if (!uikit::CloseAllowed(this, [&] { return askSave(p, &FDropped); })) return false;
    }
    return true;
}

void TFmCompiler::closeEvent(QCloseEvent* event) {
    // asked already when the program's way out asked every window
    if (fsScript()->Running() || (!uikit::CloseAsked() && !QueryClose())) {
        event->ignore();
        return;
    }
    // Only now is the close certain, so the pages whose edits were given up lose their modified
    // mark here and not at the question.
    for (const QPointer<TFmEditor>& p : FDropped)
        if (p) p->SetModified(false);
    FDropped.clear();
    delete FmStack.data();
    delete FmError.data();
    delete FmWatch.data();
    delete FmTree.data();
    event->accept();
}

void TFmCompiler::changeEvent(QEvent* event) {
    QMainWindow::changeEvent(event);
    // beside the client's main window a maximised IDE takes the work area below it
    if (event->type() == QEvent::WindowStateChange && FMainWindow) uikit::PlaceMaximized(this, FMainWindow);
}

void TFmCompiler::keyPressEvent(QKeyEvent* event) {
    if (event->modifiers() == Qt::ControlModifier && EditorCount() > 0 &&
        (event->key() == Qt::Key_Up || event->key() == Qt::Key_Down)) {
        const int n = EditorCount();
        // Ctrl+Up goes one page on and Ctrl+Down one back, both wrapping round. Going back adds n
        // - 1 to keep the sum from turning negative: with 3 pages, from page 0, (0 + 2) % 3 = 2.
        const int step = event->key() == Qt::Key_Up ? 1 : n - 1;
        PageControl->setCurrentIndex((PageControl->currentIndex() + step) % n);
        return;
    }
    QMainWindow::keyPressEvent(event);
}

void TFmCompiler::UpdateState() {
    TFmEditor* page = GetFmEditor();
    if (!page) return;
    fs::TfsScript* s = fsScript();
    const bool running = s->Running();
    int line = 0, col = 0;
    page->Editor->getCursorPosition(&line, &col);
    FPanels[0]->setText(QStringLiteral("%1:%2").arg(line + 1).arg(col + 1));
    FPanels[1]->setText(page->Modified() ? QStringLiteral("Изменён") : QString());
    const QDateTime now = QDateTime::currentDateTime();
    FPanels[3]->setText(now.toString(QStringLiteral("dd.MM.yyyy")));
    FPanels[4]->setText(now.toString(QStringLiteral("hh:mm:ss")));
    page->Editor->setReadOnly(running);
    // These stay off even while a run is held. A compile, for one, clears the interpreter that is
    // still in the middle of its call.
    for (const char* n : {"aFileExit", "aRunCompile", "aFileClose", "aFileCloseAll", "aFileSaveAs", "aFileSaveAll",
                          "aFindReplace", "aStackView", "aStackLoad"})
        Action(QString::fromLatin1(n))->setEnabled(!running);
    Action(QStringLiteral("aFileSave"))->setEnabled(page->Modified() && !running);
    for (const char* n : {"aRunRun", "aRunStepOver", "aRunStepOut"})
        Action(QString::fromLatin1(n))->setEnabled(!running || FPaused);
    // these two also break into a run that goes on without a pause: the next line that
    // matches their mode holds it
    for (const char* n : {"aRunCursor", "ARunStep"}) Action(QString::fromLatin1(n))->setEnabled(true);
    Action(QStringLiteral("aRunStop"))->setEnabled(running);
    const bool selection = page->Editor->hasSelectedText();
    Action(QStringLiteral("aWatchAdd"))->setEnabled(selection);
    Action(QStringLiteral("aWatchEvaluate"))->setEnabled(selection);
}

// ---------------------------------------------------------------- compile

bool TFmCompiler::needCompile() const {
    // Compares the module's time with the main page and with the units gathered by the last
    // compile, so the answer only holds for the page compiled last. An open unit counts by its
    // time of editing, a closed one by its file time.
    const QFileInfo pfe(FCompileEditor->PfeName);
    if (!pfe.exists()) return true;
    const QDateTime t = pfe.lastModified();
    if (FCompileEditor->ModifiedTime > t) return true;
    for (const QString& unit : FUnitFiles) {
        const int at = PageIndexOf(unit);
        if (at >= 0) {
            if (GetFmEditors(at)->ModifiedTime > t) return true;
        } else if (QFileInfo::exists(unit) && QFileInfo(unit).lastModified() > t)
            return true;
    }
    return false;
}

// Called by the engine during a compile for each unit it asks for. For "Lib" used by
// scripts/main.pfs, f becomes scripts/Lib.pfs and moduleBase scripts/Lib. The text stays empty
// when the unit's .pfe is newer than its source; otherwise the text of an open page, unsaved edits
// included, goes before the file.
void TFmCompiler::fsScriptGetUnit(const QString& unitName, QString& moduleBase, QString& unitText) {
    QString f = unitName;
    if (QFileInfo(f).suffix().isEmpty()) f += QStringLiteral(".pfs");
    if (QFileInfo(f).isRelative()) f = QFileInfo(FCompileEditor->FileName).path() + u'/' + f;
    if (!FUnitFiles.contains(f)) FUnitFiles << f;
    moduleBase = f.left(f.size() - QFileInfo(f).suffix().size() - 1);
    if (!QFileInfo::exists(f)) throw rtl::Exception(QStringLiteral("Не найден файл: ") + f);
    const QFileInfo pfe(moduleBase + QStringLiteral(".pfe"));
    const int at = PageIndexOf(f);
    if (at >= 0) {
        TFmEditor* p = GetFmEditors(at);
        const QDateTime changed = p->Modified() ? p->ModifiedTime : QFileInfo(f).lastModified();
        unitText = pfe.exists() && pfe.lastModified() > changed ? QString() : p->Text();
        return;
    }
    if (pfe.exists() && pfe.lastModified() > QFileInfo(f).lastModified()) {
        unitText.clear();
        return;
    }
    unitText = ReadSourceText(rtl::ReadCodeFile(f, QStringLiteral("Модуль скрипта")));
}

void TFmCompiler::showError(const QString& text, const QString& unit, const QString& pos) {
    if (!FmError) new TFmError(this);
    FmError->ShowDocked();
    FmError->Memo->setPlainText(text);
    const int at = PageIndexOf(unit);
    if (at >= 0) PageControl->setCurrentIndex(at);
    TFmEditor* page = GetFmEditor();
    if (page && sameFile(page->FileName, unit)) page->GotoLineCentred(fs::fsPosToPoint(pos).y());
}

// Leaves its result in FCompileEditor: null after a failure or a dismissed Save As, otherwise the
// page whose module is ready. aRunRunExecute relies on that. When nothing is newer than the
// module, the pointer stays set and no compile takes place.
void TFmCompiler::aRunCompileExecute() {
    FCompileEditor = FProjectEditor ? FProjectEditor.data() : GetFmEditor();
    if (!FCompileEditor) return;
    if (FCompileEditor->FileName.isEmpty()) {
        const int at = PageControl->indexOf(FCompileEditor);
        PageControl->setCurrentIndex(at);
        aFileSaveAsExecute();
        if (FCompileEditor->FileName.isEmpty()) {
            FCompileEditor = nullptr;
            return;
        }
    }
    if (FCompileEditor == FLastCompileEditor && !needCompile()) return;
    FLastCompileEditor = FCompileEditor;
    for (int i = 0; i < EditorCount(); ++i) GetFmEditors(i)->ExecutableLines.clear();
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // The module is written through a temporary file and replaces the old one
    // only when the compile succeeded: a failed compile keeps the last good module.
    fs::TfsScript* s = fsScript();
    s->Clear();
    s->Lines = FCompileEditor->Text().split(u'\n');
    for (QString& l : s->Lines)
        if (l.endsWith(u'\r')) l.chop(1);
    s->MainFileName = FCompileEditor->FileName;
    FPanels[2]->setText(QStringLiteral("Компиляция ..."));
    handleOneMessage();
    s->OnGetUnit = [this](fs::TfsScript*, const QString& unit, QString& base, QString& text) {
        fsScriptGetUnit(unit, base, text);
    };
    // Emptied right before the compile, because the callback above refills it; needCompile and
    // PageControlChange read it later.
    FUnitFiles.clear();
    s->ErrorUnit.clear();
    const bool ok = s->Compile(FCompileEditor->PfeName);
    if (!ok) {
        QString unit = s->ErrorUnit;
        if (unit.isEmpty()) unit = FCompileEditor->FileName;
        if (QFileInfo(unit).isRelative()) unit = QFileInfo(FCompileEditor->FileName).path() + u'/' + unit;
        if (QFileInfo(unit).suffix().isEmpty()) unit += QStringLiteral(".pfs");
        s->ErrorUnit = unit;
        const QString text = QStringLiteral("[Error Compile] ") + unit +
                             QStringLiteral("(%1): ").arg(fs::fsPosToPoint(s->ErrorPos).y()) +
                             fs::CompileErrorText(s->ErrorMsg);
        showError(text, unit, s->ErrorPos);
        FCompileEditor = nullptr;
        FLastCompileEditor = nullptr; // the next compile tries again
        // Clear() would take the error details with it, so they are kept aside and put back for
        // whoever reads them from the interpreter.
        const QString keepMsg = s->ErrorMsg, keepPos = s->ErrorPos;
        s->Clear();
        s->ErrorMsg = keepMsg, s->ErrorPos = keepPos, s->ErrorUnit = unit;
    } else if (FmError) {
        delete FmError.data();
    }
    s->OnGetUnit = nullptr;
    FPanels[2]->clear();
    PageControlChange();
    QApplication::restoreOverrideCursor();
}

// Loads the written module into a cleared interpreter. A read error is held back until the status
// cell shows the file name again, then raised or dropped as raise says.
void TFmCompiler::loadCompiled(bool raise) {
    fs::TfsScript* s = fsScript();
    s->Clear();
    fs::MainUnitName = QFileInfo(FCompileEditor->PfeName).completeBaseName();
    QByteArray code;
    QString error;
    try {
        code = rtl::ReadCodeFile(FCompileEditor->PfeName, QStringLiteral("Исполняемый модуль"));
    } catch (const rtl::Exception& e) { error = e.Message(); }
    FPanels[2]->setText(QStringLiteral("Загрузка ..."));
    handleOneMessage();
    const bool ok = error.isEmpty() && s->SetILCode(code);
    FPanels[2]->setText(GetFmEditor() ? GetFmEditor()->FileName : QString());
    if (!ok && raise) throw rtl::Exception(error.isEmpty() ? fs::CompileErrorText(s->ErrorMsg) : error);
}

void TFmCompiler::reloadStack() {
    if (!FmStack) return;
    FmStack->setEnabled(true);
    FmStack->LoadXmlStack(zembo::ScriptStackFileName());
}

// Starts a run, or resumes one that is held. In the second case it just clears FPaused and
// returns: the call that started the run is still on the stack below, waiting in fsScriptRunLine.
void TFmCompiler::aRunRunExecute(QAction* mode) {
    FRunAction = mode;
    fs::TfsScript* s = fsScript();
    // Step over and step out measure from the routine of the line held now;
    // a run started with them holds at its first line (over) or runs through (out).
    if (s->Running())
        FStepDepth = s->CallDepth();
    else
        FStepDepth = mode && mode->objectName() == QStringLiteral("aRunStepOut") ? std::numeric_limits<int>::min()
                                                                                 : std::numeric_limits<int>::max();
    if (s->Running()) {
        FPaused = false;
        if (GetFmEditor()) GetFmEditor()->Repaint();
        return;
    }
    aRunCompileExecute();
    if (!FCompileEditor) return;
    // The run sees the project's folder as the configuration folder; the
    // client's own folder comes back afterwards, so later scans of the
    // configurations do not read the project's folder.
    const QString savedDirConfig = zembo::DirConfig;
    zembo::DirConfig = QFileInfo(FCompileEditor->FileName).path();
    s->ErrorMsg.clear();
    s->ErrorPos.clear();
    s->ErrorUnit.clear();
    delete FmError.data();
    FCurrentUnit.clear();
    FCurrentPos.clear();
    try {
        loadCompiled(true);
        if (FmStack) FmStack->setEnabled(false);
        if (FmWatch) SelectSide(FmWatch);
        s->OnRunLine = [this](fs::TfsScript*, const QString& unit, const QString& pos) { fsScriptRunLine(unit, pos); };
        if (GetEditor()) GetEditor()->setFocus();
        fsScriptExecute();
        reloadStack();
    } catch (...) {
        // The text has to be read first, since the reload that follows clears the interpreter and
        // handles exceptions of its own. ErrorMsg, ErrorUnit and ErrorPos are set after that
        // reload for the same reason.
        const QString msg = rtl::CurrentExceptionText();
        s->OnRunLine = nullptr;
        if (GetEditor()) GetEditor()->setFocus();
        try {
            loadCompiled(false);
        } catch (...) {}
        s->ErrorMsg = msg;
        reloadStack();
        s->ErrorUnit = FCurrentUnit;
        s->ErrorPos = FCurrentPos;
        const QString text = fs::RunErrorText(msg, FCurrentUnit, FCurrentPos);
        showError(text, FCurrentUnit, FCurrentPos);
        if (FmError) FmError->setFocus();
    }
    s->OnRunLine = nullptr;
    FPaused = false;
    zembo::DirConfig = savedDirConfig;
    if (GetFmEditor()) GetFmEditor()->Repaint();
    UpdateState();
}

// Called by the interpreter as it reaches a line. Unit and position are noted before anything
// else, because aRunRunExecute reports an error at the last place noted here, whether or not the
// run was held there.
void TFmCompiler::fsScriptRunLine(const QString& unitName, const QString& pos) {
    FCurrentPos = pos;
    QString u = unitName;
    const QString mainFile = FCompileEditor ? FCompileEditor->FileName : QString();
    if (u.isEmpty())
        u = mainFile;
    else if (QFileInfo(u).isRelative())
        u = zembo::GetFullPath(mainFile, u);
    if (QFileInfo(u).suffix().isEmpty()) u += QStringLiteral(".pfs");
    FCurrentUnit = u;
    const int row = fs::fsPosToPoint(pos).y();
    const QString rowText = QString::number(row);
    const QString mode = FRunAction ? FRunAction->objectName() : QString();
    // Holds the run at this line on the first page of the unit, when one holds it.
    auto pauseInUnit = [&] {
        // A unit that is open on no page cannot hold the run, so stepping passes through its lines
        // until it reaches a page that is open.
        const int at = PageIndexOf(u);
        if (at < 0) return;
        PageControl->setCurrentIndex(at);
        GetFmEditor()->GotoLineCentred(row);
        FPaused = true;
        PageControlChange();
    };
    auto atBreakpoint = [&] {
        for (int i = 0; i < EditorCount(); ++i) {
            TFmEditor* page = GetFmEditors(i);
            if (!sameFile(page->FileName, u) || !page->Breakpoints.contains(rowText)) continue;
            PageControl->setCurrentIndex(i);
            page->GotoLineCentred(row);
            FPaused = true;
            page->Repaint();
            return true;
        }
        return false;
    };
    if (mode == QStringLiteral("ARunStep")) {
        pauseInUnit();
    } else if (mode == QStringLiteral("aRunCursor")) {
        TFmEditor* page = GetFmEditor();
        if (page && sameFile(page->FileName, u) && page->CaretLine() == row) {
            FPaused = true;
            PageControlChange();
        }
    } else if (mode == QStringLiteral("aRunRun")) {
        atBreakpoint();
    } else if (mode == QStringLiteral("aRunStepOver") || mode == QStringLiteral("aRunStepOut")) {
        // A breakpoint inside a routine stepped over still holds the run.
        const int depth = fsScript()->CallDepth();
        // If the step began at depth 3, step over is done at depth 3 or less, and step out at
        // depth 2 or less. Lines of deeper calls are passed by, breakpoints excepted.
        const bool done = mode == QStringLiteral("aRunStepOver") ? depth <= FStepDepth : depth < FStepDepth;
        if (!atBreakpoint() && done) pauseInUnit();
    }
    if (FPaused && FmWatch && mode != QStringLiteral("aRunRun")) FmWatch->WatchEvaluate();
    // The commands are brought up to date before the wait below, as resuming depends on them. The
    // wait handles events until aRunRunExecute or aRunStopExecute clears FPaused; the script does
    // not advance meanwhile.
    if (FPaused) {
        UpdateState();
        emit Paused();
    }
    while (FPaused) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

void TFmCompiler::aRunStopExecute() {
    // The interpreter is told to stop before the wait is released, so a held script does not go on
    // with its next line first.
    fsScript()->Terminate();
    FPaused = false;
}

void TFmCompiler::PageControlChange() {
    TFmEditor* page = GetFmEditor();
    if (!page) return;
    fs::TfsScript* s = fsScript();
    if (!FCompileEditor && !page->ExecutableLines.isEmpty()) page->ExecutableLines.clear();
    // Executable lines are gathered when a page comes to the front, not for all pages at compile
    // time. The main page is asked for with an empty unit name, a unit with its file name without
    // the folder; other pages get none.
    if (FCompileEditor && page->ExecutableLines.isEmpty() && s->IsCompiled()) {
        QString unit;
        bool known = true;
        if (page != FCompileEditor) {
            known = false;
            for (const QString& f : FUnitFiles)
                if (sameFile(f, page->FileName)) {
                    unit = QFileInfo(f).fileName();
                    known = true;
                    break;
                }
        }
        if (known) {
            const int n = page->Editor->lines();
            for (int i = 1; i <= n; ++i)
                if (s->IsExecutableLine(i, unit)) page->ExecutableLines << QString::number(i);
        }
    }
    page->Repaint();
    FPanels[2]->setText(page->FileName);
}

// ---------------------------------------------------------------- search

namespace {

// A pattern of the search dialog for the expression engine: "\<" and "\>"
// stand for the start and the end of a word (inside a character class a
// backslash only makes the next character plain); any line end ends a line.
// Plain text is searched as it is, letter for letter.
QString searchPattern(const QString& text, bool regularExpression, bool wholeWords) {
    // Whole words use look-around instead of \b, so a search text that begins or ends with a sign
    // still works: "cat" is found in "a cat." but not in "cats". (*ANYCRLF) is put on last because
    // it must open the pattern.
    if (!regularExpression) {
        QString p = QRegularExpression::escape(text);
        if (wholeWords) p = QStringLiteral("(?<!\\w)(?:") + p + QStringLiteral(")(?!\\w)");
        return QStringLiteral("(*ANYCRLF)") + p;
    }
    QString p;
    bool inClass = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c != u'\\' || i + 1 == text.size()) {
            p += c;
            if (!inClass && c == u'[') {
                // "]" right after the opening (or after "^") is a member, not the end
                inClass = true;
                if (i + 1 < text.size() && text[i + 1] == u'^') p += text[++i];
                if (i + 1 < text.size() && text[i + 1] == u']') p += text[++i];
            } else if (inClass && c == u']') {
                inClass = false;
            }
            continue;
        }
        // A backslash and its follower are taken as a pair, so in "\\<" the first two make a plain
        // backslash and "<" stays itself. "\<cat" becomes "\b(?=\w)cat".
        const QChar next = text[++i];
        if (!inClass && next == u'<')
            p += QStringLiteral("\\b(?=\\w)");
        else if (!inClass && next == u'>')
            p += QStringLiteral("\\b(?<=\\w)");
        else
            p += QString(u'\\') + next;
    }
    // whole words as the plain search takes them: no word character on either side
    if (wholeWords) p = QStringLiteral("(?<!\\w)(?:") + p + QStringLiteral(")(?!\\w)");
    return QStringLiteral("(*ANYCRLF)") + p;
}

// The text that replaces one match: "\0".."\9" stand for its groups, "\n",
// "\r", "\t" for the control characters, a backslash before anything else
// for that character.
QString matchReplacement(const QString& replace, const QRegularExpressionMatch& m, bool regularExpression) {
    if (!regularExpression) return replace; // plain text replaces as it is
    QString r;
    for (qsizetype i = 0; i < replace.size(); ++i) {
        if (replace[i] != u'\\' || i + 1 == replace.size()) {
            r += replace[i];
            continue;
        }
        const QChar next = replace[++i];
        // A group is a single digit: "\12" is group 1 followed by "2". With (\d+)-(\d+) on
        // "10-20", the replacement "\2-\1" gives "20-10".
        if (next.isDigit() && next.digitValue() <= m.lastCapturedIndex())
            r += m.captured(next.digitValue());
        else if (next.isDigit())
            continue; // a group the pattern does not have stands for nothing
        else if (next == u'n')
            r += u'\n';
        else if (next == u'r')
            r += u'\r';
        else if (next == u't')
            r += u'\t';
        else
            r += next;
    }
    return r;
}

} // namespace

bool TFmCompiler::searchReplace(QsciScintilla* e, bool replace, bool forward) {
    // Plain text and expressions alike work on the page's letters (the editor
    // keeps them as UTF-8 bytes, a Cyrillic letter two of them, a letter
    // outside the BMP four), so letter case folds for every alphabet. The
    // matches are those of one walk from the start of the range, whichever
    // the direction, so a replacement of all of them gives one text both ways.
    const QString text = e->text();
    // the byte offset of each letter; both halves of a surrogate pair stand
    // at the pair's start, so a caret never falls between them
    std::vector<long> bytePos(size_t(text.size()) + 1);
    // For "aЖb" the offsets are 0, 1, 3 and the end 4. A high surrogate adds 0 and the low one 4,
    // so both halves share one offset.
    long b = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        bytePos[size_t(i)] = b;
        const char16_t c = text[i].unicode();
        b += c < 0x80 ? 1 : c < 0x800 ? 2 : QChar::isHighSurrogate(c) ? 0 : QChar::isLowSurrogate(c) ? 4 : 3;
    }
    bytePos[size_t(text.size())] = b;
    const auto indexOf = [&](long pos) {
        return qsizetype(std::lower_bound(bytePos.begin(), bytePos.end(), pos) - bytePos.begin());
    };
    const long selStart = long(e->SendScintilla(QsciScintilla::SCI_GETSELECTIONSTART));
    const long selEnd = long(e->SendScintilla(QsciScintilla::SCI_GETSELECTIONEND));
    // the range: the selection, or the text after the caret (before it, backwards)
    qsizetype from = 0, to = text.size();
    if (FSearchInSelection) {
        from = indexOf(selStart);
        to = indexOf(selEnd);
    } else if (FContinueFromCaret) {
        if (forward)
            from = indexOf(selEnd);
        else
            to = indexOf(selStart);
    }
    QRegularExpression::PatternOptions options = QRegularExpression::MultilineOption |
                                                 QRegularExpression::UseUnicodePropertiesOption;
    if (!FSearchCaseSensitive) options |= QRegularExpression::CaseInsensitiveOption;
    const QRegularExpression re(searchPattern(FSearchText, FSearchRegularExpression, FSearchWholeWords), options);
    QList<QRegularExpressionMatch> matches;
    for (auto it = re.globalMatch(text, from); it.hasNext();) {
        QRegularExpressionMatch m = it.next();
        if (m.capturedStart() > to || m.capturedEnd() > to) break;
        // the empty match the caret stands on was found last time
        if (!replace && m.capturedLength() == 0 && bytePos[size_t(m.capturedStart())] == selStart &&
            selStart == selEnd && (FContinueFromCaret || FSearchInSelection))
            continue;
        matches << m;
        // A backward search cannot stop early: the match nearest the caret is the last one of the
        // walk, and the reversal below brings it to the front.
        if (!replace && forward) break; // the first is the one
    }
    if (matches.isEmpty()) return false;
    if (!forward) std::reverse(matches.begin(), matches.end());
    if (!replace) {
        const QRegularExpressionMatch& m = matches.first();
        e->SendScintilla(QsciScintilla::SCI_SETSEL, bytePos[size_t(m.capturedStart())],
                         bytePos[size_t(m.capturedEnd())]);
        e->SendScintilla(QsciScintilla::SCI_SCROLLCARET);
        return true;
    }
    // One undo step takes back the whole run. The matches confirmed one by
    // one are replaced as they are confirmed; once the user says "all", the
    // rest of the range is built once and replaces its text in one go.
    e->beginUndoAction();
    // Replacing 3 bytes by 5 adds 2 to the positions of later matches. Going backwards, the
    // remaining matches lie before the change, so the shift stays 0.
    long shift = 0; // going forward, each replacement moves the matches after it
    bool all = false;
    qsizetype k = 0;
    for (; k < matches.size(); ++k) {
        const QRegularExpressionMatch& m = matches[k];
        const long start = bytePos[size_t(m.capturedStart())] + shift;
        const long end = bytePos[size_t(m.capturedEnd())] + shift;
        e->SendScintilla(QsciScintilla::SCI_SETSEL, start, end);
        e->SendScintilla(QsciScintilla::SCI_SCROLLCARET);
        const QString with = matchReplacement(FReplaceText, m, FSearchRegularExpression);
        int line = 0, index = 0;
        e->lineIndexFromPosition(int(start), &line, &index);
        const TReplaceAction action = askReplace(e, m.captured(0), with, line, index, all);
        if (action == raCancel) {
            // Skips the bulk step below. The loop is left by break and not by return, so that
            // endUndoAction still closes the undo group.
            k = matches.size();
            break;
        }
        if (all) break; // this match and the rest together
        if (action == raSkip) continue;
        const QByteArray bytes = with.toUtf8();
        e->SendScintilla(QsciScintilla::SCI_SETTARGETRANGE, start, end);
        e->SendScintilla(QsciScintilla::SCI_REPLACETARGET, static_cast<unsigned long>(bytes.size()),
                         bytes.constData());
        e->SendScintilla(QsciScintilla::SCI_SETSEL, start, start + long(bytes.size()));
        if (forward) shift += long(bytes.size()) - (end - start);
    }
    if (k < matches.size()) {
        // the rest, in the order of the text
        const qsizetype n = matches.size() - k;
        // Gives the remaining matches in text order for both directions. They lie outside the part
        // already changed, so the original text and its offsets, moved by shift, still describe
        // them.
        const auto inText = [&](qsizetype j) -> const QRegularExpressionMatch& {
            return matches[forward ? k + j : matches.size() - 1 - j];
        };
        const qsizetype lo = inText(0).capturedStart(), hi = inText(n - 1).capturedEnd();
        QString out;
        qsizetype at = lo;
        long selectFrom = 0, selectTo = 0; // the replacement handled last, in bytes from lo
        long outBytes = 0;
        for (qsizetype j = 0; j < n; ++j) {
            const QRegularExpressionMatch& m = inText(j);
            out += QStringView(text).mid(at, m.capturedStart() - at);
            outBytes += bytePos[size_t(m.capturedStart())] - bytePos[size_t(at)];
            const QString with = matchReplacement(FReplaceText, m, FSearchRegularExpression);
            out += with;
            const long withBytes = long(with.toUtf8().size());
            // For "ab cd ab" with "ab" replaced by "x", out is "x cd x"; going forward the last
            // "x", bytes 5 to 6, ends up selected, going backwards the first.
            if (j == (forward ? n - 1 : 0)) selectFrom = outBytes, selectTo = outBytes + withBytes;
            outBytes += withBytes;
            at = m.capturedEnd();
        }
        out += QStringView(text).mid(at, hi - at);
        const QByteArray bytes = out.toUtf8();
        const long start = bytePos[size_t(lo)] + shift;
        e->SendScintilla(QsciScintilla::SCI_SETTARGETRANGE, start, bytePos[size_t(hi)] + shift);
        e->SendScintilla(QsciScintilla::SCI_REPLACETARGET, static_cast<unsigned long>(bytes.size()),
                         bytes.constData());
        e->SendScintilla(QsciScintilla::SCI_SETSEL, start + selectFrom, start + selectTo);
        e->SendScintilla(QsciScintilla::SCI_SCROLLCARET);
    }
    e->endUndoAction();
    return true;
}

bool TFmCompiler::DoSearchReplaceText(bool replace, bool backwards) {
    FPanels[2]->clear();
    QsciScintilla* e = GetEditor();
    if (!e || FSearchText.isEmpty()) return false;
    if (FSearchRegularExpression) {
        const QRegularExpression re(searchPattern(FSearchText, true, FSearchWholeWords));
        if (!re.isValid()) {
            QApplication::beep();
            FPanels[2]->setText(QStringLiteral("Неверное регулярное выражение: ") + re.errorString());
            return false;
        }
    }
    const bool any = searchReplace(e, replace, !backwards);
    delete FmReplace.data(); // the confirmation window lives for one search run
    if (!any) {
        QApplication::beep();
        FPanels[2]->setText(QStringLiteral("Текст не найден"));
        if (e->hasSelectedText()) {
            int l1, c1, l2, c2;
            e->getSelection(&l1, &c1, &l2, &c2);
            if (backwards)
                e->setCursorPosition(l1, c1);
            else
                e->setCursorPosition(l2, c2);
        }
    }
    e->setFocus();
    return any;
}

TFmCompiler::TReplaceAction TFmCompiler::askReplace(QsciScintilla* e, const QString& matched, const QString& with,
                                                    int line, int index, bool& all) {
    // An equal text is skipped without a question. Once all is set, no more questions are asked;
    // until then ReplaceConfirm, when set, answers in place of the window and gets line and column
    // counted from 1.
    if (matched == with) return raSkip; // nothing would change
    TReplaceAction action = raReplace;
    if (!all) action = ReplaceConfirm ? ReplaceConfirm(matched, with, line + 1, index + 1)
                                      : confirmReplace(e, matched, with, line, index);
    if (action == raReplaceAll) all = true;
    return action;
}

TFmCompiler::TReplaceAction TFmCompiler::confirmReplace(QsciScintilla* e, const QString& found, const QString& with,
                                                        int line, int index) {
    const int pos = int(e->positionFromLineIndex(line, index));
    const QPoint at(int(e->SendScintilla(QsciScintilla::SCI_POINTXFROMPOSITION, 0, long(pos))),
                    int(e->SendScintilla(QsciScintilla::SCI_POINTYFROMPOSITION, 0, long(pos))));
    const QPoint top = e->viewport()->mapToGlobal(at);
    const int lineHeight = int(e->SendScintilla(QsciScintilla::SCI_TEXTHEIGHT, long(line)));
    const QRect client(mapToGlobal(QPoint(0, 0)), size());
    if (!FmReplace) new TFmReplace(nullptr);
    FmReplace->PrepareShow(client, top.x(), top.y(), top.y() + lineHeight, found, with);
    switch (uikit::dialogs().execDialog(*FmReplace)) {
    case QMessageBox::Yes:
        return raReplace;
    case QMessageBox::YesToAll:
        return raReplaceAll;
    case QMessageBox::No:
        return raSkip;
    // Any other way out of the window, such as closing it, ends the whole replace run.
    default:
        return raCancel;
    }
}

bool TFmCompiler::ShowSearchReplaceDialog(bool replace) {
    FPanels[2]->clear();
    std::unique_ptr<TFmTextSearch> dialog(replace ? new TFmTextReplace(this) : new TFmTextSearch(this));
    auto* rd = replace ? static_cast<TFmTextReplace*>(dialog.get()) : nullptr;
    dialog->SetSearchBackwards(FSearchBackwards);
    dialog->SetSearchCaseSensitive(FSearchCaseSensitive);
    dialog->SetSearchFromCursor(FSearchFromCursor);
    dialog->SetSearchInSelection(FSearchInSelection);
    dialog->SetSearchTextHistory(FSearchTextHistory);
    dialog->SetSearchText(FSearchText);
    if (rd) {
        rd->SetReplaceTextHistory(FReplaceTextHistory);
        rd->SetReplaceText(FReplaceText);
    }
    dialog->SetSearchWholeWords(FSearchWholeWords);
    dialog->SetSearchRegularExpression(FSearchRegularExpression);
    if (uikit::dialogs().execDialog(*dialog) != QDialog::Accepted) {
        if (GetEditor()) GetEditor()->setFocus();
        return false;
    }
    // The settings are read back only after the dialog was accepted, so cancelling keeps the
    // previous search intact.
    FSearchBackwards = dialog->GetSearchBackwards();
    FSearchCaseSensitive = dialog->GetSearchCaseSensitive();
    FSearchFromCursor = dialog->GetSearchFromCursor();
    FSearchInSelection = dialog->GetSearchInSelection();
    FSearchWholeWords = dialog->GetSearchWholeWords();
    FSearchRegularExpression = dialog->GetSearchRegularExpression();
    FSearchText = dialog->GetSearchText();
    FSearchTextHistory = dialog->GetSearchTextHistory();
    if (rd) {
        FReplaceText = rd->GetReplaceText();
        FReplaceTextHistory = rd->GetReplaceTextHistory();
    }
    // The first search follows the dialog's choice of starting point. Afterwards the flag is set,
    // so a repeated search goes on from the caret instead of finding the same first match again.
    FContinueFromCaret = FSearchFromCursor;
    if (FSearchText.isEmpty()) return true;
    DoSearchReplaceText(replace, FSearchBackwards);
    FContinueFromCaret = true;
    return true;
}

// ---------------------------------------------------------------- printing

void TFmCompiler::preparePrint() {
    TFmEditor* page = GetFmEditor();
    SynEditPrint.Editor = page ? page->Editor : nullptr;
    SynEditPrint.SelectedOnly = page && page->Editor->hasSelectedText();
    SynEditPrint.Title = page ? page->FileName : QString();
    SynEditPrint.PrintTime = QDateTime::currentDateTime();
}

bool TFmCompiler::printDialog() {
    QPrintDialog dialog(FPrinter.get(), this);
    return uikit::dialogs().execDialog(dialog) == QDialog::Accepted;
}

void TFmCompiler::aPrintPrintExecute() {
    preparePrint();
    if (!printDialog()) return;
    printOrRaise();
}

void TFmCompiler::printOrRaise() {
    QString error;
    if (!SynEditPrint.PrintOn(*FPrinter, error))
        throw rtl::Exception(QStringLiteral("Печать не выполнена: ") + FPrinter->printerName() +
                             FPrinter->outputFileName() + QStringLiteral("\n") + error);
}

void TFmCompiler::aPrintPreviewExecute() {
    preparePrint();
    FmPrintPreview->SetPrint(&SynEditPrint, FPrinter.get());
    uikit::dialogs().execDialog(*FmPrintPreview);
}

void TFmCompiler::aPrintPageSetupExecute() {
    FmPageSetup->SetValues(SynEditPrint);
    if (uikit::dialogs().execDialog(*FmPageSetup) == QDialog::Accepted) FmPageSetup->GetValues(SynEditPrint);
}

void TFmCompiler::aPrintSetupExecute() {
    QPageSetupDialog dialog(FPrinter.get(), this);
    uikit::dialogs().execDialog(dialog);
}

// ---------------------------------------------------------------- side windows

void TFmCompiler::DockSide(TDockedWindow* window, const QString& title) {
    InfoStack->addWidget(window);
    // Adding the first tab fires currentChanged before the tab has its data. The window must
    // already be in the stack, which shows its first widget by itself.
    const int i = TabSet->addTab(title);
    TabSet->setTabData(i, QVariant::fromValue<QObject*>(window));
    if (!PanelInfo->isVisible()) {
        PanelInfo->show();
        setPanelInfoHeight(FPanelInfoHeight);
    }
}

void TFmCompiler::UndockSide(TDockedWindow* window) {
    for (int i = 0; i < TabSet->count(); ++i)
        if (TabSet->tabData(i).value<QObject*>() == window) {
            TabSet->removeTab(i);
            break;
        }
    InfoStack->removeWidget(window);
    if (TabSet->count() == 0) PanelInfo->hide();
}

void TFmCompiler::SelectSide(TDockedWindow* window) {
    for (int i = 0; i < TabSet->count(); ++i)
        if (TabSet->tabData(i).value<QObject*>() == window) TabSet->setCurrentIndex(i);
    // Set directly as well, because the tab handler does not run when the tab is already current.
    InfoStack->setCurrentWidget(window);
}

void TFmCompiler::DockTree(QWidget* tree) {
    PanelTree->layout()->addWidget(tree);
    PanelTree->show();
    setPanelTreeWidth(FPanelTreeWidth);
}

void TFmCompiler::UndockTree(QWidget* tree) {
    PanelTree->layout()->removeWidget(tree);
    PanelTree->hide();
}

void TFmCompiler::aTreeViewExecute() {
    if (FmTree) {
        delete FmTree.data();
        return;
    }
    QApplication::setOverrideCursor(Qt::WaitCursor);
    (new TFmTree(this))->show();
    QApplication::restoreOverrideCursor();
}

void TFmCompiler::aWatchAddExecute() {
    if (!FmWatch) new TFmWatch(this);
    FmWatch->ShowDocked();
    if (GetEditor()) FmWatch->WatchAdd(GetEditor()->selectedText().trimmed());
}

void TFmCompiler::aWatchEvaluateExecute() {
    if (!FmEvaluate) new TFmEvaluate(this);
    FmEvaluate->ComboBox->setEditText(GetEditor() ? GetEditor()->selectedText() : QString());
    FmEvaluate->SpeedButtonModify->setEnabled(false);
    uikit::dialogs().execDialog(*FmEvaluate);
}

void TFmCompiler::aStackViewExecute() {
    if (!FmStack) new TFmStack(this);
    FmStack->ShowDocked();
    if (QFileInfo::exists(zembo::ScriptStackFileName())) {
        FmStack->LoadXmlStack(zembo::ScriptStackFileName());
        SelectSide(FmStack);
        FmStack->Stack->setFocus();
    }
}

void TFmCompiler::aStackLoadExecute() {
    const QString f = uikit::dialogs().openFileName(this, QString(), programFolder(),
                                                    QStringLiteral("ScriptStack (ScriptStack.Xml ScriptStack.xml)"));
    if (f.isEmpty() || !QFileInfo::exists(f)) return;
    {
        rtl::TReadFile file(f);
        if (!file.open(QIODevice::ReadOnly)) return;
        QXmlStreamReader xml(&file);
        while (!xml.atEnd()) xml.readNext();
        // The chosen file is read to its end before the old stack window is deleted, and the block
        // closes it before LoadXmlStack opens the same name.
        if (xml.hasError()) return; // a file that is no XML document leaves the stack window as it is
    }
    delete FmStack.data();
    new TFmStack(this);
    FmStack->ShowDocked();
    FmStack->LoadXmlStack(f);
    SelectSide(FmStack);
    FmStack->Stack->setFocus();
}

} // namespace brisca
