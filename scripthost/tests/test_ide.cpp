// The script IDE driven headless: pages and the stored file set, compiling a
// project with a unit, a breakpoint pause with a watch, stepping and stopping,
// a run error, Save As onto a file open elsewhere.
#include "scripthost/Fm_Compiler.h"
#include "scripthost/Fm_CompilerIde.h"
#include "scripthost/Fm_Debug.h"
#include "scripthost/Fm_Editor.h"
#include "scripthost/Fm_PageSetup.h"
#include "scripthost/Fm_Print.h"
#include "scripthost/Fm_Search.h"
#include "../../platform/rtl/tests/FileFaults.h"

#include "script/fsScript.h"
#include "rtl/CodePage.h"
#include "rtl/Exception.h"
#include "rtl/SysUtils.h"
#include "support/Un_Custom.h"
#include "registry/Registry.h"
#include "uikit/Dialogs.h"
#include "uikit/ExceptionHook.h"
#include "uikit/FormPlacement.h"
#include "uikit/PropStorage.h"

#include <Qsci/qsciscintilla.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QMap>
#include <algorithm>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPrintDialog>
#include <QPrintPreviewWidget>
#include <QPrinter>
#include <QRegularExpression>
#include <QTextEdit>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>
#include <gtest/gtest.h>

using namespace brisca;

namespace {

// Stands in for the user at the modal dialogs, so the tests run without a person at the screen. A
// test loads the replies beforehand and reads what was asked afterwards. The file choices are
// plain fields that can be changed between two commands of one test.
struct Answers : uikit::DialogHandler {
    QStringList asked;
    QList<QMessageBox::StandardButton> replies;
    QString saveAs;
    // The text is recorded before a reply is chosen, so asked counts a box that no reply was
    // prepared for as well. Replies are used up in order, and a message that merely reports a
    // failure takes one too. Once the list is empty the answer is No, which lets a test prepare
    // just the replies that matter.
    QMessageBox::StandardButton messageBox(QWidget*, QMessageBox::Icon, const QString&, const QString& text,
                                           QMessageBox::StandardButtons, QMessageBox::StandardButton) override {
        asked << text;
        return replies.isEmpty() ? QMessageBox::No : replies.takeFirst();
    }
    QStringList saveAsNext; // the choices of the next Save As dialogs, then saveAs
    // The queue saveAsNext is used up first; after that saveAs is returned again and again. A test
    // with several Save As dialogs in one command therefore fills the queue, and a test with one
    // target sets saveAs alone.
    QString saveFileName(QWidget*, const uikit::SaveFileRequest&) override {
        return saveAsNext.isEmpty() ? saveAs : saveAsNext.takeFirst();
    }
    QString openFile;
    QString openFileName(QWidget*, const QString&, const QString&, const QString&) override { return openFile; }
    QStringList openFiles, openFolders; // the files chosen; the folders the dialogs started in
    // The starting folder is noted even when openFiles is empty, so a cancelled dialog still
    // leaves its entry in openFolders.
    QStringList openFileNames(QWidget*, const QString&, const QString& folder, const QString&) override {
        openFolders << folder;
        return openFiles;
    }
    // The 0 is QDialog::Rejected, so a dialog run through this handler ends as if cancelled.
    // Handlers derived from this one override the method for the dialogs their tests want
    // accepted.
    int execDialog(QDialog&) override { return 0; }
};

// Writes the text as UTF-8 and replaces what the file held. The function has to return void
// because ASSERT_TRUE leaves it with a plain return; a failed open is reported, but the calling
// test goes on.
void write(const QString& path, const QString& text) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(text.toUtf8());
}

const char* kUnit = "var Calls: Integer;\n"                  // 1
                    "function Twice(x: Integer): Integer;\n" // 2
                    "var k: Integer;\n"                      // 3
                    "begin\n"                                // 4
                    "  k := x * 2;\n"                        // 5
                    "  Result := k;\n"                       // 6
                    "end;\n"                                 // 7
                    "procedure Fail;\n"                      // 8
                    "begin\n"                                // 9
                    "  Raise('boom');\n"                     // 10
                    "end;\n"                                 // 11
                    "end.";
const char* kMain = "uses u;\n"
                    "var i: Integer;\n"
                    "begin\n"
                    "  i := Twice(3);\n"
                    "  i := i + 1;\n"
                    "end.";

// Gives each test its own folder with a main script and a unit, and a host state with nothing left
// from the test before. The dialog handler is in place for the whole life of the fixture, so a
// question from the IDE gets its answer from the answers member.
class Ide : public ::testing::Test {
protected:
    // The files are written before any window exists, so a test may open them at once. An
    // ASSERT_TRUE that fails here ends the set-up, and GoogleTest then does not run the test's
    // body.
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        mainFile = dir.filePath(QStringLiteral("main.pfs"));
        unitFile = dir.filePath(QStringLiteral("u.pfs"));
        write(mainFile, QString::fromUtf8(kMain));
        write(unitFile, QString::fromUtf8(kUnit));
        ResetScriptHostState();
        // The window stores its file set and settings in the registry and restores them when it is
        // created next. Without removing these keys a test would start with the pages, breakpoints
        // or watches of an earlier one, and the page indexes used below would be off.
        for (const char* section : {"FmCompiler", "FmWatch", "FmEvaluate"})
            registry::TRegistry().DeleteKey(uikit::ProgramRegistryKey() + u'\\' + QString::fromLatin1(section));
    }
    // A window with the unit and the main file open and main set as the project.
    TFmCompiler* open() {
        // The order of the two opens fixes the indexes the tests rely on: page 0 is the unit, page
        // 1 the main script. The main script is opened last, so it is the active page that
        // SetProject receives. The caller owns the window and deletes it, which is also how a
        // restart is played.
        auto* ide = new TFmCompiler;
        ide->show();
        ide->FileOpenOwner(unitFile);
        ide->FileOpenOwner(mainFile);
        ide->SetProject(ide->GetFmEditor());
        return ide;
    }
    // The folder and its files are removed when the fixture is destroyed. Files a test creates
    // inside it, such as compiled modules or PDFs, need no clean-up of their own.
    QTemporaryDir dir;
    QString mainFile, unitFile;
    Answers answers;
    // Holds a pointer to answers and so has to be declared after it: members are destroyed in
    // reverse order, and the handler is withdrawn while answers still exists.
    uikit::ScopedDialogHandler scoped{&answers};
};

} // namespace

// Checks first the two functions that shift line numbers, then the page that has to call them on
// real edits. The numbers are 1-based and kept as strings, in the order they were set and not
// sorted.
TEST(EditorLines, BreakpointsFollowInsertedAndDeletedLines) {
    struct Case {
        QStringList before;
        bool insert;
        int first, count;
        QStringList after;
    } cases[] = {
        {{"2", "3", "5"}, false, 3, 2, {"2", "3"}},
        {{"3", "4"}, true, 4, 1, {"3", "5"}},
        {{"5", "1", "9"}, false, 1, 1, {"4", "8"}},
        {{"7", "2"}, true, 1, 3, {"10", "5"}},
    };
    for (const Case& c : cases) {
        QStringList l = c.before;
        if (c.insert)
            LinesInserted(l, c.first, c.count);
        else
            LinesDeleted(l, c.first, c.count);
        EXPECT_EQ(l, c.after) << c.before.join(u',').toStdString();
    }
    // the page keeps its lists in step with real edits
    TFmEditor page;
    page.Editor->setText(QStringLiteral("a\nb\nc\nd\ne"));
    page.ToggleBreakpoint(3);
    page.ToggleBreakpoint(5);
    page.Editor->setCursorPosition(0, 1);
    page.Editor->insert(QStringLiteral("\nx"));
    EXPECT_EQ(page.Breakpoints, (QStringList{"4", "6"}));
    page.Editor->setSelection(1, 0, 3, 0); // delete the lines "x" and "b"
    page.Editor->removeSelectedText();
    EXPECT_EQ(page.Breakpoints, (QStringList{"2", "4"}));
    page.ToggleBreakpoint(2);
    EXPECT_EQ(page.Breakpoints, QStringList{"4"});
}

// Follows one project through a good compile, a repeated compile with nothing to do, two failing
// ones and a good one again. The time stamp and the bytes of the main module show whether it was
// written.
TEST_F(Ide, CompileKeepsTheLastGoodModuleAndSkipsAnUpToDateProject) {
    TFmCompiler* ide = open();
    ide->aRunCompileExecute();
    const QString pfe = dir.filePath(QStringLiteral("main.pfe"));
    ASSERT_TRUE(QFile::exists(pfe));
    EXPECT_TRUE(QFile::exists(dir.filePath(QStringLiteral("u.pfe"))));
    EXPECT_FALSE(FmError);
    const QDateTime stamp = QFileInfo(pfe).lastModified();
    EXPECT_EQ(ide->GetFmEditor()->ExecutableLines, (QStringList{"4", "5"}));
    // The pause makes sure that a module written again would carry a later modification time.
    // Without it both compiles could fall on the same stamp, and the comparison would pass even if
    // the file had been rewritten.
    QTest::qWait(20);
    ide->aRunCompileExecute();
    EXPECT_EQ(QFileInfo(pfe).lastModified(), stamp) << "nothing changed: nothing compiled";

    QFile f(pfe);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // The bytes of the good module are the reference for the failing compiles below. The file
    // object is closed here and opened afresh in each round, so every read starts at the beginning
    // and sees what is on the disk by then.
    const QByteArray good = f.readAll();
    f.close();
    // the error in Russian, the caret on its line; the engine's position stays for the page's mark
    const struct {
        const char* text;
        int row;
        const char* pos;
        const char* shown;
    } errors[] = {
        {"uses u;\nbegin\n  i := ;\nend.", 3, "3:3", "необъявленный идентификатор 'i'"},
        {"uses u;\nvar i: Integer;\nbegin\n  i := 1\n  i := 2;\nend.", 5, "5:3", "ожидается ';'"},
    };
    for (const auto& e : errors) {
        ide->GetFmEditor()->Editor->setText(QString::fromUtf8(e.text));
        ide->aRunCompileExecute();
        ASSERT_TRUE(FmError) << e.text;
        // The message carries the row alone; the column is found only in the engine's ErrorPos,
        // which is why both are checked. The three parts are the project file, the row and the
        // translated text.
        EXPECT_EQ(
            FmError->Memo->toPlainText(),
            QStringLiteral("[Error Compile] %1(%2): %3").arg(mainFile).arg(e.row).arg(QString::fromUtf8(e.shown)));
        EXPECT_EQ(ide->GetFmEditor()->CaretLine(), e.row) << e.text;
        EXPECT_EQ(fsScript()->ErrorPos, QString::fromLatin1(e.pos));
        EXPECT_EQ(fsScript()->ErrorUnit, mainFile);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_EQ(f.readAll(), good) << "a failed compile leaves the old module in place";
        f.close();
    }
    if (const QString out = qEnvironmentVariable("QIM_SCREENSHOT_DIR"); !out.isEmpty()) {
        ide->resize(1000, 600);
        QTest::qWait(100);
        ide->grab().save(out + QStringLiteral("/scripthost_ide_compile_error.png"));
    }
    // The valid text is put back to show that a successful compile also takes away the error
    // window left by the failed ones.
    ide->GetFmEditor()->Editor->setText(QString::fromUtf8(kMain));
    ide->aRunCompileExecute();
    EXPECT_FALSE(FmError);
    delete ide;
}

// Runs the project twice in one window. The first run pauses at a breakpoint in the unit, steps
// once and is stopped; the second fails with an error raised in the unit. The work done at a pause
// is set up in advance, because the run command does not return until the run is over.
TEST_F(Ide, BreakpointPauseWatchStepStopAndRunError) {
    TFmCompiler* ide = open();
    TFmEditor* unitPage = ide->GetFmEditors(0);
    unitPage->ToggleBreakpoint(5);
    ide->aWatchAddExecute(); // no selection: an empty watch is not useful, remove it below
    FmWatch->ListView->clear();
    // The watch is added before anything has been compiled, so its value is the text saying so.
    // That text is what the first pause still expects to find, and the step after it is what fills
    // in the number.
    FmWatch->WatchAdd(QStringLiteral("x"));
    // A recognisable value that is not the test's folder. During the run the global is expected to
    // be the project's folder, and afterwards this value again, both after a stop and after a run
    // error.
    zembo::DirConfig = QStringLiteral("/client/config");

    // Counts paint events of the widget it is installed on. Returning false lets the event go on
    // to the widget, so counting does not alter the painting.
    struct PaintCounter : QObject {
        int count = 0;
        bool eventFilter(QObject*, QEvent* e) override {
            if (e->type() == QEvent::Paint) ++count;
            return false;
        }
    } paints;
    // Collects what the callbacks see while the run is paused, for checking after the run command
    // has returned. The initial values differ from the expected ones, so a callback that never ran
    // shows up as failed checks.
    struct Seen {
        bool paused = false, running = false, closeRefused = false, painted = false;
        int activeIndex = -1, caret = 0, stepRow = 0;
        QString watch, dirConfig, stepUnit, stepWatches;
    } seen;
    // Both are declared before the connection because its lambda captures them by reference; they
    // get their bodies below, ahead of the run that uses them.
    std::function<void()> firstPause, secondPause;
    int pauses = 0;
    // The zero timer puts the work off until the event loop runs next, so it happens outside the
    // emission of the signal. That matters because the callbacks give commands to the very run
    // that has just announced its pause.
    QObject::connect(ide, &TFmCompiler::Paused, ide, [&] {
        if (++pauses == 1)
            QTimer::singleShot(0, firstPause);
        else
            QTimer::singleShot(0, secondPause);
    });
    secondPause = [&] {
        seen.stepRow = fs::fsPosToPoint(ide->FCurrentPos).y();
        seen.stepUnit = QFileInfo(ide->FCurrentUnit).fileName();
        seen.stepWatches =
            FmWatch->ListView->topLevelItem(0)->text(1) + u',' + FmWatch->ListView->topLevelItem(1)->text(1);
        ide->aRunStopExecute();
    };
    firstPause = [&] {
        seen.paused = ide->FPaused;
        seen.running = fsScript()->Running();
        seen.activeIndex = ide->PageControl->currentIndex();
        seen.caret = ide->GetFmEditor()->CaretLine();
        seen.watch = FmWatch->ListView->topLevelItem(0)->text(1); // as added: a pause in Run mode keeps it
        seen.dirConfig = zembo::DirConfig;
        // The result is negated: close() returns false when the window refuses, and that is the
        // wanted outcome during a pause.
        seen.closeRefused = !ide->close();
        FmWatch->WatchAdd(QStringLiteral("k"));
        if (const QString out = qEnvironmentVariable("QIM_SCREENSHOT_DIR"); !out.isEmpty()) {
            ide->aStackViewExecute();
            ide->SelectSide(FmWatch);
            ide->aTreeViewExecute();
            ide->resize(1000, 600);
            QTest::qWait(200);
            ide->grab().save(out + QStringLiteral("/scripthost_ide_paused.png"));
        }
        // the paused run's own message loop paints the window
        ide->StatusPanel(2)->installEventFilter(&paints);
        // update() merely asks for a repaint; the paint event comes later from an event loop. The
        // filter is installed first so that this paint is counted, and the look at the counter
        // waits 100 ms for it.
        ide->StatusPanel(2)->update();
        // The step is given from the timer, after the check of the paint count, so the run is
        // still held at the first pause while the window has its chance to paint. With ide as the
        // context object the timer is dropped if the window is destroyed first.
        QTimer::singleShot(100, ide, [&] {
            seen.painted = paints.count > 0;
            ide->aRunRunExecute(ide->Action(QStringLiteral("ARunStep")));
        });
    };
    // The action passed in selects the command: the same method runs with aRunRun and steps with
    // ARunStep. The call comes back only when the second pause has stopped the run, so all the
    // callbacks are done before the checks start.
    ide->aRunRunExecute(ide->Action(QStringLiteral("aRunRun")));
    EXPECT_TRUE(seen.paused);
    EXPECT_TRUE(seen.running);
    EXPECT_TRUE(seen.closeRefused) << "the window stays while a run is paused";
    EXPECT_TRUE(seen.painted) << "a paused run does not freeze the window";
    EXPECT_EQ(seen.activeIndex, 0) << "the unit's page comes forward";
    EXPECT_EQ(seen.caret, 5);
    EXPECT_EQ(seen.watch, QStringLiteral("Script is not compiled"));
    EXPECT_EQ(seen.stepWatches, QStringLiteral("3,6")) << "a step re-evaluates the watches";
    EXPECT_EQ(seen.dirConfig, dir.path());
    EXPECT_EQ(seen.stepRow, 6);
    EXPECT_EQ(seen.stepUnit, QStringLiteral("u.pfs"));
    EXPECT_FALSE(fsScript()->Running());
    EXPECT_FALSE(ide->FPaused);
    EXPECT_EQ(zembo::DirConfig, QStringLiteral("/client/config")) << "the client's folder comes back after the run";
    // One pause for the breakpoint and one for the step. A third would mean that the stop had not
    // ended the run.
    EXPECT_EQ(pauses, 2);
    EXPECT_FALSE(FmError) << "a stopped run is no error";
    // The run below belongs to another scenario. Cutting the connection keeps the callbacks from
    // answering a pause there and changing the values already checked.
    QObject::disconnect(ide, &TFmCompiler::Paused, nullptr, nullptr);

    // a run error: the error window names the unit and the line, the page shows it
    unitPage->ToggleBreakpoint(5);
    // The main page is brought forward first so that its text can be replaced through the active
    // page. It also makes the later check meaningful: the error has to switch the view from page 1
    // back to the unit on page 0.
    ide->ActivatePage(1);
    ide->GetFmEditor()->Editor->setText(QStringLiteral("uses u;\nbegin\n  Fail;\nend."));
    ide->aRunRunExecute(ide->Action(QStringLiteral("aRunRun")));
    ASSERT_TRUE(FmError);
    const QString shown = FmError->Memo->toPlainText();
    EXPECT_TRUE(shown.startsWith(QStringLiteral("Ошибка выполнения скрипта ") + unitFile + QStringLiteral(" (строка 10, позиция ")) &&
                shown.endsWith(QStringLiteral("): boom")))
        << shown.toStdString();
    EXPECT_EQ(ide->PageControl->currentIndex(), 0);
    EXPECT_EQ(ide->GetFmEditor()->CaretLine(), 10);
    EXPECT_EQ(zembo::DirConfig, QStringLiteral("/client/config"));
    if (const QString out = qEnvironmentVariable("QIM_SCREENSHOT_DIR"); !out.isEmpty()) {
        QTest::qWait(100);
        ide->grab().save(out + QStringLiteral("/scripthost_ide_error.png"));
    }
    ide->GetFmEditors(1)->SetModified(false);
    delete ide;
}

// Drives one window through a table of step commands and compares the places where the run pauses.
// Step over stays at the level of the current routine or above it, step out waits for the caller,
// and a breakpoint holds either of them.
TEST_F(Ide, StepOverAndStepOutStopWhereTheRoutineLevelSays) {
    // Each case: breakpoints as (page, line) with page 0 the unit and 1 the
    // main file, the command that starts the run and those given at each
    // pause; the pauses seen as unit:line ("-" once the run has ended).
    struct Case {
        // In the first row the run stops at main:4, one step over executes the whole of Twice and
        // gives main:5, and the next one ends the run. In the fourth a breakpoint on u:6
        // interrupts the step over inside Twice, and step out from there gives main:5.
        QList<QPair<int, int>> breakpoints;
        QStringList commands;
        // The list may be shorter than the commands, since the last command can let the run end
        // without a pause. In the fifth row step out is given in the main script, which has no
        // caller, so the run goes to its end after the single pause at main:4.
        QStringList pauses;
    } cases[] = {
        {{{1, 4}}, {"aRunRun", "aRunStepOver", "aRunStepOver"}, {"main:4", "main:5"}},
        {{{1, 4}}, {"aRunRun", "ARunStep", "aRunStepOut"}, {"main:4", "u:5", "main:5"}},
        {{{0, 5}}, {"aRunRun", "aRunStepOver", "aRunStepOver", "aRunStepOver"}, {"u:5", "u:6", "main:5"}},
        {{{1, 4}, {0, 6}}, {"aRunRun", "aRunStepOver", "aRunStepOut"}, {"main:4", "u:6", "main:5"}},
        {{{1, 4}}, {"aRunRun", "aRunStepOut"}, {"main:4"}},
        {{}, {"aRunStepOver", "aRunStepOver", "aRunStepOver"}, {"main:4", "main:5"}},
        {{{0, 6}}, {"aRunStepOut", "aRunStepOut"}, {"u:6", "main:5"}},
    };
    TFmCompiler* ide = open();
    for (const Case& c : cases) {
        // The window is shared by all the cases, so the breakpoints of the previous one have to go
        // first. The two command-started cases depend on this: with no breakpoint at all, a run
        // started by step over pauses at the first statement, main:4.
        for (int i = 0; i < 2; ++i) ide->GetFmEditors(i)->Breakpoints.clear();
        for (const auto& [page, line] : c.breakpoints) ide->GetFmEditors(page)->ToggleBreakpoint(line);
        QStringList pauses, commands = c.commands;
        // A fresh connection for each case, cut again after the run, because the lambda works on
        // the lists of this round. Left connected, it would fire in the next case with references
        // to lists that no longer exist.
        auto conn = QObject::connect(ide, &TFmCompiler::Paused, ide, [&] {
            pauses << QFileInfo(ide->FCurrentUnit).completeBaseName() + u':' +
                          QString::number(fs::fsPosToPoint(ide->FCurrentPos).y());
            // Takes one command for each pause and stops the run when none is left. Cases whose
            // last expected pause still holds the run, such as the second one, are ended this way.
            QTimer::singleShot(0, ide, [&] {
                if (commands.isEmpty())
                    ide->aRunStopExecute();
                else
                    ide->aRunRunExecute(ide->Action(commands.takeFirst()));
            });
        });
        ide->aRunRunExecute(ide->Action(commands.takeFirst()));
        QObject::disconnect(conn);
        EXPECT_EQ(pauses, c.pauses) << c.commands.join(u' ').toStdString();
        // Commands left over mean the run ended earlier than the table says, which a comparison of
        // the pauses alone would not explain as clearly.
        EXPECT_TRUE(commands.isEmpty()) << "the run ended before its commands: " << c.commands.join(u' ').toStdString();
        EXPECT_FALSE(fsScript()->Running());
    }
    delete ide;
}

// The restart is played by deleting the window and creating another one in the same process; what
// passes between the two is what the first one stored.
TEST_F(Ide, FileSetWithBreakpointsAndBookmarksSurvivesARestart) {
    TFmCompiler* ide = open();
    ide->GetFmEditors(0)->ToggleBreakpoint(5);
    ide->GetFmEditors(0)->ToggleBreakpoint(10);
    ide->GetFmEditors(0)->SetBookmark(2, 6);
    ide->GetFmEditors(1)->SetBookmark(0, 4);
    ide->aFileNewExecute(true); // an unnamed page is not stored
    // Adding the unnamed page had made it the active one. Going back to page 0 gives the stored
    // active index a page that still exists after the restart.
    ide->ActivatePage(0);
    delete ide;

    // The window is created directly and not through open(), which would open the files itself and
    // hide whether they were restored. For the same reason the project is checked as well: nothing
    // here sets it again.
    auto* again = new TFmCompiler;
    again->show();
    ASSERT_EQ(again->EditorCount(), 2);
    EXPECT_EQ(again->GetFmEditors(0)->FileName, unitFile);
    EXPECT_EQ(again->GetFmEditors(0)->Breakpoints, (QStringList{"5", "10"}));
    EXPECT_EQ(again->GetFmEditors(0)->Bookmarks(), (QList<QPair<int, int>>{{6, 2}}));
    EXPECT_EQ(again->GetFmEditors(1)->Bookmarks(), (QList<QPair<int, int>>{{4, 0}}));
    EXPECT_EQ(again->PageControl->currentIndex(), 0);
    EXPECT_EQ(again->Project(), again->GetFmEditors(1));
    delete again;
}

// The target of the Save As is the unit on page 0, which has unsaved text, while the page being
// saved is a new one on page 2. Two questions are involved, and a No to the second has to leave
// the pages and the file as they were.
TEST_F(Ide, SaveAsOntoAFileOpenElsewhereAsksBeforeDroppingItsEdits) {
    TFmCompiler* ide = open();
    ide->GetFmEditors(0)->Editor->append(QStringLiteral("\n// unsaved"));
    ide->aFileNewExecute(true);
    answers.saveAs = unitFile;
    answers.replies = {QMessageBox::Yes, QMessageBox::No}; // replace the file? yes; drop the edits? no
    EXPECT_FALSE(ide->aFileSaveAsExecute());
    EXPECT_EQ(ide->EditorCount(), 3);
    EXPECT_EQ(answers.asked.size(), 2);
    QFile f(unitFile);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(f.readAll()), QString::fromUtf8(kUnit)) << "nothing was written";
    f.close();

    // With both answers Yes the unit's old page closes and the saved page takes over its file
    // name, so three pages become two. The page found under that name has to be the active one.
    answers.replies = {QMessageBox::Yes, QMessageBox::Yes};
    EXPECT_TRUE(ide->aFileSaveAsExecute());
    EXPECT_EQ(ide->EditorCount(), 2);
    EXPECT_EQ(ide->PageIndexOf(unitFile), ide->PageControl->currentIndex());
    delete ide;
}

// A save that fails while the window closes refuses the close: the window and
// the page's edit stay, the user is told why, and later pages are not asked
// about. A text Windows-1251 cannot hold and a Save As into a folder that does
// not exist fail alike.
TEST_F(Ide, ClosingWithASaveThatFailsKeepsTheWindowAndItsPages) {
    {
        QFile f(unitFile); // a unit in Windows-1251
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(rtl::EncodeTextFile(QString::fromUtf8(kUnit) + QStringLiteral("\n// Привет"),
                                    rtl::TextFileEncoding::Cp1251));
    }
    TFmCompiler* ide = open();
    TFmEditor* unit = ide->GetFmEditors(0);
    // The unit was read from a Windows-1251 file and is saved in that form again, so this
    // character makes its save fail. The main page is edited too, to show that the close stops
    // before asking about it.
    unit->Editor->append(QStringLiteral("\n// 漢"));
    ide->GetFmEditors(1)->Editor->append(QStringLiteral("\n// main edit"));
    answers.replies = {QMessageBox::Yes};
    EXPECT_FALSE(ide->close());
    // One reply was prepared, yet two boxes are expected: the question about the unit and the
    // message that saving failed. A third would be the question about the main page.
    ASSERT_EQ(answers.asked.size(), 2) << answers.asked.join(u'|').toStdString();
    EXPECT_EQ(answers.asked[0], QStringLiteral("Сохранить изменения в файле \"%1\"?").arg(unitFile))
        << "the question names the file";
    EXPECT_TRUE(answers.asked[1].contains(QStringLiteral("Windows-1251 cannot hold"))) << answers.asked[1].toStdString();
    EXPECT_TRUE(answers.asked[1].contains(QStringLiteral("Окно не закрыто"))) << answers.asked[1].toStdString();
    EXPECT_TRUE(ide->isVisible());
    ASSERT_EQ(ide->EditorCount(), 2);
    EXPECT_TRUE(unit->Modified());
    EXPECT_TRUE(unit->Text().contains(QStringLiteral("漢")));

    // an unnamed page saved into a folder that does not exist
    unit->SetModified(false);
    ide->aFileNewExecute(true);
    TFmEditor* fresh = ide->GetFmEditor();
    fresh->Editor->setText(QStringLiteral("begin end."));
    answers.asked.clear();
    answers.replies = {QMessageBox::No, QMessageBox::Yes}; // main: not saved; the new page: saved
    answers.saveAs = dir.filePath(QStringLiteral("missing/new.pfs"));
    EXPECT_FALSE(ide->close());
    EXPECT_TRUE(ide->isVisible());
    ASSERT_EQ(ide->EditorCount(), 3);
    EXPECT_TRUE(fresh->Modified());
    EXPECT_EQ(fresh->Text(), QStringLiteral("begin end."));
    // The three texts are the question about the main page, the question about the new page and
    // the report of the failed save. The third box finds no reply left and gets the default No.
    ASSERT_EQ(answers.asked.size(), 3) << answers.asked.join(u'|').toStdString();
    EXPECT_TRUE(answers.asked[2].contains(QStringLiteral("Окно не закрыто"))) << answers.asked[2].toStdString();
    // the No counted for that close only: the page keeps its edits and is asked about again
    EXPECT_TRUE(ide->GetFmEditors(1)->Modified());

    // the same with Cancel on the page after it
    answers.asked.clear();
    // Cancel ends the close at the new page with no save tried, so no message follows and two
    // questions are the whole exchange.
    answers.replies = {QMessageBox::No, QMessageBox::Cancel};
    EXPECT_FALSE(ide->close());
    EXPECT_EQ(answers.asked.size(), 2) << answers.asked.join(u'|').toStdString();
    EXPECT_TRUE(ide->GetFmEditors(1)->Modified());
    EXPECT_TRUE(ide->GetFmEditors(1)->Text().contains(QStringLiteral("// main edit")));

    // a folder that exists: the close goes on
    answers.replies = {QMessageBox::No, QMessageBox::Yes};
    // This time the same pair of answers leads to a successful save, and nothing else holds the
    // window. The main page's edit is given up by the No. The window object outlives the close and
    // is deleted by the test.
    answers.saveAs = dir.filePath(QStringLiteral("new.pfs"));
    EXPECT_TRUE(ide->close());
    QFile f(answers.saveAs);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("begin end."));
    delete ide;
}

// Save As of an unnamed page onto a file open on an earlier page closes that
// page; Save All still visits every page after it.
TEST_F(Ide, SaveAllVisitsEveryPageWhenASaveAsClosesAnEarlierOne) {
    // The pages are unit, main, first and second. Saving the first onto the unit's file closes
    // page 0 and moves the rest one place to the left, so a walk by a fixed index would step over
    // the second page.
    TFmCompiler* ide = open();
    ide->aFileNewExecute(true);
    ide->GetFmEditor()->Editor->setText(QStringLiteral("// first"));
    ide->aFileNewExecute(true);
    ide->GetFmEditor()->Editor->setText(QStringLiteral("// second"));
    ASSERT_EQ(ide->EditorCount(), 4);
    const QString second = dir.filePath(QStringLiteral("second.pfs"));
    answers.saveAsNext = {unitFile, second};
    // save the first? yes; replace the unit's file? yes; save the second? yes
    answers.replies = {QMessageBox::Yes, QMessageBox::Yes, QMessageBox::Yes};
    ide->aFileSaveAllExecute();
    // The unit and the main page are unchanged and raise no question. What remains is whether to
    // save the first page, whether to replace the unit's file, and whether to save the second
    // page.
    EXPECT_EQ(answers.asked.size(), 3) << answers.asked.join(u'|').toStdString();
    ASSERT_EQ(ide->EditorCount(), 3);
    for (int i = 0; i < ide->EditorCount(); ++i) EXPECT_FALSE(ide->GetFmEditors(i)->Modified()) << i;
    QFile f(second);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("// second"));
    delete ide;
}

// Yes to all over every match, forwards and backwards: a pattern that can
// match empty text ends, each match is replaced once, and matches that touch
// each other are all replaced in both directions.
TEST_F(Ide, ReplaceAllEndsAndReplacesEachMatchOnceInBothDirections) {
    // Each text is replaced four times: with one answer for all and with an answer for each match,
    // in both directions. The result has to be the same every time.
    TFmCompiler* ide = open();
    const struct {
        // The first pattern matches the end of each of the four lines, the blank one included,
        // without covering a character; a search that did not move on would find the same place
        // for ever. In the last row the replacement contains the searched text, and four letters
        // must become eight and no more.
        const char* text;
        const char* search;
        const char* replace;
        bool regex;
        const char* expected;
    } cases[] = {
        {"a := 1\nb := 2\n\nend", "$", ";", true, "a := 1;\nb := 2;\n;\nend;"},
        {"ababab", "ab", "X", false, "XXX"},
        {"aaaa", "a", "x", false, "xxxx"},
        {"aaaa", "a", "aa", false, "aaaaaaaa"},
    };
    for (const auto& c : cases)
        for (const bool backwards : {false, true}) {
            SCOPED_TRACE(std::string(c.text) + " / " + c.search + (backwards ? " backwards" : " forwards"));
            ide->GetFmEditor()->Editor->setText(QString::fromUtf8(c.text));
            ide->FSearchText = QString::fromUtf8(c.search);
            ide->FReplaceText = QString::fromUtf8(c.replace);
            ide->FSearchRegularExpression = c.regex;
            int asked = 0;
            // After the answer for all, no further question may come, so the count has to be 1
            // however many matches there are.
            ide->ReplaceConfirm = [&](const QString&, const QString&, int, int) {
                ++asked;
                return TFmCompiler::raReplaceAll;
            };
            EXPECT_TRUE(ide->DoSearchReplaceText(true, backwards));
            EXPECT_EQ(ide->GetFmEditor()->Text(), QString::fromUtf8(c.expected));
            EXPECT_EQ(asked, 1);
            // answering Yes to each match replaces each once
            ide->GetFmEditor()->Editor->setText(QString::fromUtf8(c.text));
            int yes = 0;
            // The limit of 100 is far above the 3 or 4 matches in these texts. It turns a
            // replacement that does not end into a cancelled one, and the test then fails instead
            // of hanging.
            ide->ReplaceConfirm = [&](const QString&, const QString&, int, int) {
                return ++yes > 100 ? TFmCompiler::raCancel : TFmCompiler::raReplace;
            };
            ide->DoSearchReplaceText(true, backwards);
            EXPECT_EQ(ide->GetFmEditor()->Text(), QString::fromUtf8(c.expected));
            EXPECT_LE(yes, 100);
        }
    ide->FSearchRegularExpression = false;
    ide->GetFmEditor()->SetModified(false);
    delete ide;
}

// A regular expression matches letters, Cyrillic ones too, and replacing all
// its matches gives one text whichever the direction: empty matches and
// matches longer than a letter included; a Windows-1251 script keeps its
// letters when saved.
TEST_F(Ide, RegularExpressionsMatchLettersAndReplaceAllGivesOneTextBothWays) {
    // Case matters in this test, so "[а-я]" leaves the capital letter alone: "Привет, мир" gives
    // the letter П and five dashes, then the comma and the space, then three dashes.
    TFmCompiler* ide = open();
    TFmEditor* page = ide->GetFmEditor();
    ide->FSearchRegularExpression = true;
    ide->FSearchCaseSensitive = true;
    ide->ReplaceConfirm = [](const QString&, const QString&, int, int) { return TFmCompiler::raReplaceAll; };
    const struct {
        // "мера" becomes "Xа" because the pattern takes three letters and the fourth stays. "x*"
        // finds nothing but empty matches in "abc", one before each letter and one at the end,
        // hence four dashes. Going backwards "[0-9]+" has to take 22 as one match and not as two
        // single digits.
        const char* text;
        const char* search;
        const char* replace;
        const char* expected;
    } cases[] = {
        {"// мир и мор, мера", "м.р", "X", "// X и X, Xа"},
        {"Привет, мир", ".р", "#", "#ивет, м#"},
        {"Привет, мир", "[а-я]", "-", "П-----, ---"},
        {"abc", "x*", "-", "-a-b-c-"},
        {"a1b22", "[0-9]+", "#", "a#b#"},
        {"Иван Петров", "(\\w+) (\\w+)", "\\2 \\1", "Петров Иван"},
    };
    for (const auto& c : cases)
        for (const bool backwards : {false, true}) {
            SCOPED_TRACE(std::string(c.text) + " / " + c.search + (backwards ? " backwards" : " forwards"));
            page->Editor->setText(QString::fromUtf8(c.text));
            ide->FSearchText = QString::fromUtf8(c.search);
            ide->FReplaceText = QString::fromUtf8(c.replace);
            EXPECT_TRUE(ide->DoSearchReplaceText(true, backwards));
            EXPECT_EQ(page->Text(), QString::fromUtf8(c.expected));
        }
    // a search alone selects the letters found, the last of them going backwards
    page->Editor->setText(QStringLiteral("мир и мор"));
    ide->FSearchText = QStringLiteral("м.р");
    for (const bool backwards : {false, true}) {
        EXPECT_TRUE(ide->DoSearchReplaceText(false, backwards));
        EXPECT_EQ(page->Editor->selectedText(), backwards ? QStringLiteral("мор") : QStringLiteral("мир"));
    }

    // a script in Windows-1251: the replaced letters reach the file as they are
    const QString cp = dir.filePath(QStringLiteral("cp.pfs"));
    {
        QFile f(cp);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(rtl::EncodeTextFile(QStringLiteral("// Привет, мир\nbegin end."), rtl::TextFileEncoding::Cp1251));
    }
    // The page opened here remembers the encoding it was read in, and SaveToFile is expected to
    // write in it again. The active page is now this one, no longer the main script.
    ide->FileOpenOwner(cp);
    ide->FSearchText = QStringLiteral(".р");
    ide->FReplaceText = QStringLiteral("ё");
    for (const bool backwards : {false, true}) {
        // The text is put back before the second direction, since the first has already replaced
        // it. The pattern takes "Пр" and "ир", which leaves "ёивет, мё".
        ide->GetFmEditor()->Editor->setText(QStringLiteral("// Привет, мир\nbegin end."));
        EXPECT_TRUE(ide->DoSearchReplaceText(true, backwards));
        ide->GetFmEditor()->SaveToFile(cp);
        // The comparison is on bytes, not on decoded text, so a file written in UTF-8 would fail
        // here although it reads the same on screen.
        EXPECT_EQ(filefaults::ReadAll(cp),
                  rtl::EncodeTextFile(QStringLiteral("// ёивет, мё\nbegin end."), rtl::TextFileEncoding::Cp1251));
    }
    ide->FSearchRegularExpression = false;
    ide->FSearchCaseSensitive = false;
    ide->ReplaceConfirm = nullptr;
    for (int i = 0; i < ide->EditorCount(); ++i) ide->GetFmEditors(i)->SetModified(false);
    delete ide;
}

// With match case off letter case folds for every alphabet, plain text and
// expressions alike, in both directions; "\<" inside a character class is the
// character "<"; a caret just after a letter outside the BMP searches on from
// there; Replace All of plain text whose matches overlap gives one text both
// ways, and one undo takes the whole replacement back.
TEST_F(Ide, SearchFoldsCaseOfEveryAlphabetAndReplaceAllIsOneStep) {
    // The first table checks what a search selects, the middle part where it starts from, and the
    // last table what a replacement of all matches gives and how it is undone. The confirmation
    // answers for all, so no replacement waits for a reply.
    TFmCompiler* ide = open();
    TFmEditor* page = ide->GetFmEditor();
    ide->FSearchCaseSensitive = false;
    ide->ReplaceConfirm = [](const QString&, const QString&, int, int) { return TFmCompiler::raReplaceAll; };
    const struct {
        // In "xмир мир" the lookbehind asks for white space before the word, which only the second
        // one has. With whole words on, "(a)" in "x(a) (b)" is passed over because a letter stands
        // right before it, so "(b)" is found from both ends. A plus in a plain search is just a
        // plus.
        const char* text;
        const char* search;
        bool regex;
        // Where the text has several matches the two fields differ, often in letter case alone,
        // and so show which one was selected. Where they are equal, the text has a single
        // acceptable match.
        const char* first; // found searching forwards
        const char* last;  // found searching backwards
        bool wholeWords = false;
    } finds[] = {
        {"// Мир, мир и МИР", "мир", false, "Мир", "МИР"},
        {"Ёлка, ёлка", "ёлка", false, "Ёлка", "ёлка"},
        {"Ёлка, ёлка", "ЁЛКА", false, "Ёлка", "ёлка"},
        {"Мор и МИР", "м.р", true, "Мор", "МИР"},
        {"Ёж и ёж", "ё[жш]", true, "Ёж", "ёж"},
        {"a<b c>d", "[\\<]", true, "<", "<"},
        {"a<b c>d", "[\\<\\>]", true, "<", ">"},
        {"a.b a+b", "a+b", false, "a+b", "a+b"},
        {"Σοφία ΣΟΦΊΑ σοφία", "σοφία", false, "Σοφία", "σοφία"},
        {"Crème CRÈME crème", "crème", false, "Crème", "crème"},
        {"Straße STRAẞE", "straße", false, "Straße", "STRAẞE"},
        {"мирный мир Мирный МИР", "мир", false, "мир", "МИР", true},
        {"мирный мир Мирный МИР", "м.р", true, "мир", "МИР", true},
        {"xмир мир", "(?<=\\s)мир", true, "мир", "мир"},
        // whole words: a pattern that begins and ends with a non-letter, plain and regular alike
        {"x(a) (b)", "(b)", false, "(b)", "(b)", true},
        {"x(a) (b)", "\\(.\\)", true, "(b)", "(b)", true},
    };
    for (const auto& c : finds) {
        ide->FSearchText = QString::fromUtf8(c.search);
        ide->FSearchRegularExpression = c.regex;
        ide->FSearchWholeWords = c.wholeWords;
        for (const bool backwards : {false, true}) {
            SCOPED_TRACE(std::string(c.text) + " / " + c.search + (c.regex ? " regular" : " plain") +
                         (backwards ? " backwards" : " forwards"));
            page->Editor->setText(QString::fromUtf8(c.text));
            EXPECT_TRUE(ide->DoSearchReplaceText(false, backwards));
            EXPECT_EQ(page->Editor->selectedText(), QString::fromUtf8(backwards ? c.last : c.first));
        }
    }
    ide->FSearchWholeWords = false;

    // a caret right after an emoji: the search goes on from there, both ways
    ide->FContinueFromCaret = true;
    for (const bool regex : {false, true}) {
        ide->FSearchRegularExpression = regex;
        page->Editor->setText(QStringLiteral("\U0001F600Мир"));
        // The editor's message takes byte positions in its UTF-8 text. The emoji fills 4 bytes
        // there, though it is one character and two units in a QString, so an offset converted
        // wrongly would land inside it or past the next letter.
        const long afterEmoji = 4; // bytes
        // Both ends of the selection are the same, which places the caret without selecting
        // anything. It is set again before the backward search, because the forward one has moved
        // it to the word found.
        page->Editor->SendScintilla(QsciScintilla::SCI_SETSEL, afterEmoji, afterEmoji);
        ide->FSearchText = QStringLiteral("мир");
        EXPECT_TRUE(ide->DoSearchReplaceText(false, false)) << regex;
        EXPECT_EQ(page->Editor->selectedText(), QStringLiteral("Мир"));
        page->Editor->SendScintilla(QsciScintilla::SCI_SETSEL, afterEmoji, afterEmoji);
        // Looking backwards from the caret, the only text is the emoji itself, so it is found
        // whole or not at all.
        ide->FSearchText = QStringLiteral("\U0001F600");
        EXPECT_TRUE(ide->DoSearchReplaceText(false, true)) << regex;
        EXPECT_EQ(page->Editor->selectedText(), QStringLiteral("\U0001F600"));
    }
    ide->FContinueFromCaret = false;

    const struct {
        // "aaa" has overlapping matches of "aa". Both directions must give "Xa", so the matches
        // are those counted from the left even when going backwards; taken from the right the
        // result would be "aX". In the same way "aaaaa" gives "XXa".
        const char* text;
        const char* search;
        // In an expression \0 stands for the whole match: with \2\1\0 each "ab" becomes "b", "a"
        // and "ab", that is "baab". In plain text a backslash or a dollar sign is just a
        // character.
        const char* replace;
        bool regex;
        const char* expected;
    } replaces[] = {
        {"aaa", "aa", "X", false, "Xa"},
        {"aaaaa", "aa", "X", false, "XXa"},
        {"Мир, мир и МИР", "мир", "X", false, "X, X и X"},
        {"Ёлка и ёлка", "ёлка", "ель", true, "ель и ель"},
        {"a\\1b", "\\1", "$0", false, "a$0b"}, // plain text replaces as it is
        {"Мир, мир и МИР!", "мир", "", false, ",  и !"},
        {"мир и Мир", "мир", "мир мир", false, "мир мир и мир мир"},
        {"ab ab", "(a)(b)", "\\2\\1\\0", true, "baab baab"},
        {"x\ny\n", "^", "// ", true, "// x\n// y\n"}, // no line after the last line end
    };
    for (const auto& c : replaces)
        for (const bool backwards : {false, true}) {
            SCOPED_TRACE(std::string(c.text) + " / " + c.search + (backwards ? " backwards" : " forwards"));
            page->Editor->setText(QString::fromUtf8(c.text));
            // Forgets the undo steps of setText. The replacement is then the only thing to undo,
            // so one undo has to restore the text and leave nothing more to take back.
            page->Editor->SendScintilla(QsciScintilla::SCI_EMPTYUNDOBUFFER);
            ide->FSearchText = QString::fromUtf8(c.search);
            ide->FReplaceText = QString::fromUtf8(c.replace);
            ide->FSearchRegularExpression = c.regex;
            EXPECT_TRUE(ide->DoSearchReplaceText(true, backwards));
            EXPECT_EQ(page->Text(), QString::fromUtf8(c.expected));
            page->Editor->undo();
            EXPECT_EQ(page->Text(), QString::fromUtf8(c.text)) << "one undo takes the whole run back";
            EXPECT_FALSE(page->Editor->isUndoAvailable());
        }
    ide->FSearchRegularExpression = false;
    ide->ReplaceConfirm = nullptr;
    page->SetModified(false);
    delete ide;
}

// Gives a different answer at each of the first three matches. Whole words are on, and the
// searched letter stands alone wherever it occurs in this text.
TEST_F(Ide, ReplaceAsksPerMatchAndYesToAllReplacesTheRest) {
    TFmCompiler* ide = open();
    ide->GetFmEditor()->Editor->setText(QStringLiteral("a := 1;\na := 2;\nb := a;\na := a + b;"));
    ide->FSearchText = QStringLiteral("a");
    ide->FReplaceText = QStringLiteral("x");
    ide->FSearchWholeWords = true;
    QStringList asked;
    QList<TFmCompiler::TReplaceAction> replies = {TFmCompiler::raSkip, TFmCompiler::raReplace,
                                                  TFmCompiler::raReplaceAll};
    // The line and column passed in count from 1: in "b := a;" the letter is the sixth character,
    // hence 3:6. Exactly three answers are prepared, so the answer for all has to cover both
    // matches on the last line with no fourth question.
    ide->ReplaceConfirm = [&](const QString& found, const QString&, int line, int column) {
        asked << QStringLiteral("%1@%2:%3").arg(found).arg(line).arg(column);
        return replies.takeFirst();
    };
    EXPECT_TRUE(ide->DoSearchReplaceText(true, false));
    EXPECT_EQ(ide->GetFmEditor()->Text(), QStringLiteral("a := 1;\nx := 2;\nb := x;\nx := x + b;"));
    EXPECT_EQ(asked, (QStringList{"a@1:1", "a@2:1", "a@3:6"}));

    // A search without a match returns false and tells the user in the status bar; no dialog is
    // involved.
    ide->FSearchText = QStringLiteral("nowhere");
    EXPECT_FALSE(ide->DoSearchReplaceText(false, false));
    EXPECT_EQ(ide->StatusPanel(2)->text(), QStringLiteral("Текст не найден"));
    ide->GetFmEditor()->SetModified(false);
    delete ide;
}

// Covers the rule both boxes share: a confirmed text is put first, and is moved there when the
// list already has it. An empty or a cancelled text leaves the list as it was.
TEST(SearchDialogs, HistoryKeepsTheConfirmedTextFirstAndReadsBackTen) {
    struct Case {
        QString history, text;
        int result;
        // The history is read back through the dialog, which gives ten entries at most. In the
        // last row twelve go in and the entries 11 and 12 do not come back, although nothing was
        // confirmed.
        QString after;
    } cases[] = {
        {"a\r\nb\r\nc", "c", QDialog::Accepted, "c\r\na\r\nb"},
        {"a\r\nb", "new", QDialog::Accepted, "new\r\na\r\nb"},
        {"a\r\nb", "", QDialog::Accepted, "a\r\nb"},
        {"a\r\nb", "new", QDialog::Rejected, "a\r\nb"},
        {"", "x", QDialog::Accepted, "x"},
        {"1\r\n2\r\n3\r\n4\r\n5\r\n6\r\n7\r\n8\r\n9\r\n10\r\n11\r\n12", "", QDialog::Accepted,
         "1\r\n2\r\n3\r\n4\r\n5\r\n6\r\n7\r\n8\r\n9\r\n10"},
    };
    for (const Case& c : cases) {
        TFmTextReplace d; // both boxes follow the same rule
        d.SetSearchTextHistory(c.history);
        d.SetSearchText(c.text);
        d.SetReplaceTextHistory(c.history);
        d.SetReplaceText(c.text);
        // Calls done directly with the case's result, the same way a button would end the dialog.
        // No window has to be shown, and the replace dialog's override has to serve both boxes.
        d.done(c.result);
        EXPECT_EQ(d.GetSearchTextHistory(), c.after) << c.history.toStdString() << " + " << c.text.toStdString();
        EXPECT_EQ(d.GetReplaceTextHistory(), c.after);
        EXPECT_EQ(d.GetSearchText(), c.text) << "the box keeps its text";
    }
    TFmTextSearch d;
    EXPECT_FALSE(d.GetSearchBackwards());
    d.SetSearchBackwards(true);
    EXPECT_TRUE(d.rbBackward->isChecked());
    EXPECT_TRUE(d.GetSearchBackwards());
}

// The expected corners are worked out from the window's own size, since that depends on fonts and
// style. All the coordinates are screen coordinates, and the gap to the line is 4 pixels.
TEST(SearchDialogs, ConfirmationSitsBesideTheMatch) {
    TFmReplace r;
    // In the first case the editor is 40 pixels narrower than the window, so centring puts the
    // window 20 pixels left of the editor's edge: 100 - 20 = 80. The last two cases lie on either
    // side of 400, two thirds of the editor's 600 pixels. The line's bottom at 399 still puts the
    // window below, 401 puts it above.
    const int w = r.width(), h = r.height();
    struct Case {
        QRect editor;
        int x, y1, y2;
        QPoint at;
    } cases[] = {
        // narrower than the window: centred on the editor
        {QRect(100, 100, w - 40, 600), 130, 150, 165, QPoint(100 - 20, 165 + 4)},
        // wide editor, a match near its right edge: the window ends at the edge
        {QRect(0, 0, 1000, 600), 900, 50, 65, QPoint(1000 - w, 65 + 4)},
        // a match in the upper two thirds: below its line; in the lower third: above it
        {QRect(0, 0, 1000, 600), 10, 384, 399, QPoint(10, 399 + 4)},
        {QRect(0, 0, 1000, 600), 10, 390, 401, QPoint(10, 390 - h - 4)},
    };
    for (const Case& c : cases) {
        r.PrepareShow(c.editor, c.x, c.y1, c.y2, QStringLiteral("Calls"), QStringLiteral("Вызовы"));
        EXPECT_EQ(r.pos(), c.at) << c.x << "," << c.y1;
    }
    EXPECT_EQ(r.lblConfirmation->text(), QStringLiteral("Заменить текущий текст \"Calls\" на \"Вызовы\"?"))
        << "the question shows what the match becomes";
}

namespace {
// Answers the search dialogs and the replacement confirmations.
struct SearchAnswers : Answers {
    // Plays the user's typing in the search dialog. It has to be set before a dialog is shown,
    // since calling an empty std::function throws. A replace dialog comes in as its base class.
    std::function<void(TFmTextSearch&)> fill;
    QStringList questions;
    // The answers for the confirmation window as QMessageBox button values, one for each match.
    // When they run out the answer is Cancel, which ends the run.
    QList<int> confirm;
    // Tells the dialogs apart by class. The replace dialog derives from the search dialog and is
    // caught by the first branch, so the second sees the confirmation window alone.
    int execDialog(QDialog& d) override {
        if (auto* search = qobject_cast<TFmTextSearch*>(&d)) {
            fill(*search);
            // Nothing executes the dialog here, so done is called by hand. It is the step that
            // puts a confirmed text into the history, and leaving it out would return an accepted
            // dialog with its history unchanged.
            search->done(QDialog::Accepted);
            return QDialog::Accepted;
        }
        if (auto* r = qobject_cast<TFmReplace*>(&d)) {
            questions << r->lblConfirmation->text();
            return confirm.isEmpty() ? int(QMessageBox::Cancel) : confirm.takeFirst();
        }
        return 0;
    }
};
} // namespace

TEST_F(Ide, ReplaceDialogThenConfirmationWindowPerMatch) {
    // A second handler is set over the fixture's one for the length of this test. Both objects are
    // locals, and the scope is declared last so that it ends before the handler it points to.
    SearchAnswers sa;
    uikit::ScopedDialogHandler scope(&sa);
    TFmCompiler* ide = open();
    ide->GetFmEditor()->Editor->setText(QStringLiteral("ab := 1;\nab := 2;\nc := ab;\nab := 0;"));
    ide->FSearchTextHistory = QStringLiteral("old");

    // OK with no text: the options are kept, nothing is searched
    sa.fill = [](TFmTextSearch& d) {
        d.SetSearchText(QString());
        d.cbSearchFromCursor->setChecked(true);
        d.cbSearchCaseSensitive->setChecked(true);
    };
    EXPECT_TRUE(ide->ShowSearchReplaceDialog(false));
    EXPECT_TRUE(ide->FSearchCaseSensitive);
    EXPECT_TRUE(ide->FContinueFromCaret) << "takes the from-caret option";
    EXPECT_EQ(ide->FSearchTextHistory, QStringLiteral("old"));

    // The checks inside run while the IDE shows the dialog, so they see what it was preset with:
    // the case option is still on from the dialog before, though that one searched nothing.
    sa.fill = [](TFmTextSearch& d) {
        EXPECT_TRUE(d.GetSearchCaseSensitive()) << "preset from the last dialog";
        d.SetSearchFromCursor(false);
        d.SetSearchText(QStringLiteral("ab"));
        // The cast holds because this fill is used with ShowSearchReplaceDialog(true), which shows
        // the replace dialog.
        static_cast<TFmTextReplace&>(d).SetReplaceText(QStringLiteral("z"));
    };
    // No leaves the first line as it is, Yes changes the second, and Yes to all changes the third.
    // The last line is changed without being shown in a confirmation.
    sa.confirm = {QMessageBox::No, QMessageBox::Yes, QMessageBox::YesToAll};
    EXPECT_TRUE(ide->ShowSearchReplaceDialog(true));
    EXPECT_EQ(ide->GetFmEditor()->Text(), QStringLiteral("ab := 1;\nz := 2;\nc := z;\nz := 0;"));
    EXPECT_EQ(sa.questions, QStringList(3, QStringLiteral("Заменить текущий текст \"ab\" на \"z\"?")));
    EXPECT_FALSE(FmReplace) << "the confirmation window goes with its run";
    EXPECT_EQ(ide->FSearchTextHistory, QStringLiteral("ab\r\nold"));
    EXPECT_EQ(ide->FReplaceTextHistory, QStringLiteral("z"));
    // The dialog had asked for a search from the top, yet the flag is on again after the run, so a
    // following search goes on from the caret. The next part needs the whole text and therefore
    // switches it off by hand.
    EXPECT_TRUE(ide->FContinueFromCaret);

    // Cancel stops the run with the rest untouched
    ide->GetFmEditor()->Editor->setText(QStringLiteral("ab ab ab"));
    sa.questions.clear();
    // The first match is replaced before Cancel comes at the second. What has been replaced stays,
    // and the third match is never asked about.
    sa.confirm = {QMessageBox::Yes, QMessageBox::Cancel};
    ide->FContinueFromCaret = false;
    ide->DoSearchReplaceText(true, false);
    EXPECT_EQ(ide->GetFmEditor()->Text(), QStringLiteral("z ab ab"));
    EXPECT_EQ(sa.questions.size(), 2);
    ide->GetFmEditor()->SetModified(false);
    delete ide;
}

// With QIM_SCREENSHOT_DIR set (a run under Xvfb), the three search windows are saved as PNG files.
// The dialogs speak Russian, and each mnemonic (Alt+letter) reaches one control:
// the replacement typed after "Заменить на" goes into its own box.
TEST(SearchDialogs, TextsAreRussianAndMnemonicsUnique) {
    // Both dialogs are looked at without being shown. The loop gathers the texts of all their
    // labels, buttons and group boxes, so a control added later is covered without a change here.
    TFmTextReplace d;
    TFmReplace confirm;
    for (QWidget* dialog : {static_cast<QWidget*>(&d), static_cast<QWidget*>(&confirm)}) {
        SCOPED_TRACE(dialog->objectName().toStdString());
        QStringList texts{dialog->windowTitle()};
        for (const QLabel* l : dialog->findChildren<QLabel*>()) texts << l->text();
        for (const QAbstractButton* b : dialog->findChildren<QAbstractButton*>()) texts << b->text();
        for (const QGroupBox* g : dialog->findChildren<QGroupBox*>()) texts << g->title();
        // One map for each dialog, since a letter has to be unique within its own window only. The
        // value is the text that took the letter, for the message when a second one claims it.
        QMap<QChar, QString> keys;
        static const QRegularExpression latin(QStringLiteral("[A-Za-z]"));
        for (const QString& t : texts) {
            EXPECT_FALSE(t.contains(latin)) << t.toStdString();
            // The letter after the ampersand is the mnemonic. Texts without one, or with the
            // ampersand at the very end, are skipped. The letter is compared in lower case,
            // because Alt with a letter does not tell the cases apart.
            const int amp = int(t.indexOf(u'&'));
            if (amp < 0 || amp + 1 >= t.size()) continue;
            const QChar key = t[amp + 1].toLower();
            EXPECT_FALSE(keys.contains(key)) << t.toStdString() << " and " << keys.value(key).toStdString();
            keys.insert(key, t);
        }
    }
    const QList<QLabel*> labels = d.findChildren<QLabel*>();
    const auto replaceLabel = std::find_if(labels.begin(), labels.end(),
                                           [](const QLabel* l) { return l->text().startsWith(QStringLiteral("&Заменить")); });
    ASSERT_NE(replaceLabel, labels.end());
    // A label cannot take the focus itself; its mnemonic hands it to the buddy. Without the right
    // buddy, the key would put the user's replacement text into another box.
    EXPECT_EQ((*replaceLabel)->buddy(), d.cbReplaceText);
}

// The options of the last dialog come back in the next one, the regular expression too.
TEST_F(Ide, SearchDialogKeepsItsOptionsTheRegularExpressionToo) {
    SearchAnswers sa;
    uikit::ScopedDialogHandler scope(&sa);
    TFmCompiler* ide = open();
    // The second word has a digit in the middle. It is found by "м.р" as a pattern and not as
    // plain text, so the final text shows whether the option really reached the search.
    ide->GetFmEditor()->Editor->setText(QStringLiteral("мир и м1р"));
    sa.fill = [](TFmTextSearch& d) {
        d.SetSearchText(QStringLiteral("м.р"));
        d.SetSearchRegularExpression(true);
        d.SetSearchWholeWords(true);
    };
    EXPECT_TRUE(ide->ShowSearchReplaceDialog(false));
    // The options are set once, in the dialog before this loop. Here fill merely reads them, first
    // in the search dialog and then in the replace dialog, and neither round may find them
    // cleared.
    for (const bool replace : {false, true}) {
        bool regex = false, whole = false;
        sa.fill = [&](TFmTextSearch& d) {
            regex = d.GetSearchRegularExpression();
            whole = d.GetSearchWholeWords();
            if (replace) static_cast<TFmTextReplace&>(d).SetReplaceText(QStringLiteral("X"));
        };
        sa.confirm = {QMessageBox::YesToAll};
        EXPECT_TRUE(ide->ShowSearchReplaceDialog(replace));
        EXPECT_TRUE(regex) << replace;
        EXPECT_TRUE(whole) << replace;
        EXPECT_TRUE(ide->FSearchRegularExpression);
    }
    EXPECT_EQ(ide->GetFmEditor()->Text(), QStringLiteral("X и X")) << "searched as a pattern, not as text";
    ide->FSearchRegularExpression = false;
    ide->FSearchWholeWords = false;
    ide->GetFmEditor()->SetModified(false);
    delete ide;
}

// Makes pictures to look at and checks only that they can be saved. Without the environment
// variable it counts as skipped, not as passed.
TEST(SearchDialogs, Screenshots) {
    const QString out = qEnvironmentVariable("QIM_SCREENSHOT_DIR");
    if (out.isEmpty()) GTEST_SKIP() << "QIM_SCREENSHOT_DIR not set";
    TFmTextSearch search;
    search.SetSearchTextHistory(QStringLiteral("Calls\r\nTwice"));
    search.SetSearchText(QStringLiteral("Calls"));
    search.SetSearchWholeWords(true);
    TFmTextReplace replace;
    replace.SetSearchText(QStringLiteral("Calls"));
    replace.SetReplaceText(QStringLiteral("CallCount"));
    TFmReplace confirm;
    confirm.PrepareShow(QRect(0, 0, 800, 600), 20, 40, 55, QStringLiteral("Calls"), QStringLiteral("Вызовы"));
    const std::pair<QWidget*, const char*> shots[] = {
        {&search, "scripthost_search"}, {&replace, "scripthost_replace"}, {&confirm, "scripthost_confirm_replace"}};
    for (const auto& [w, name] : shots) {
        w->show();
        QTest::qWait(100);
        EXPECT_TRUE(w->grab().save(out + u'/' + QString::fromLatin1(name) + QStringLiteral(".png")));
    }
}

TEST_F(Ide, ObjectTreeShowsTheCompiledScriptAndTheGlobalUnitAndDocksLeft) {
    TFmCompiler* ide = open();
    ide->aRunCompileExecute();
    ASSERT_TRUE(fsScript()->IsCompiled());
    // The tree is opened after a successful compile, because the script's own variable can be
    // listed only then. The command is a switch: given again, it closes the tree.
    ide->aTreeViewExecute();
    ASSERT_TRUE(FmTree);
    EXPECT_TRUE(ide->PanelTree->isVisible());
    QTreeWidget* tree = FmTree->fsTree;
    QStringList tops;
    for (int i = 0; i < tree->topLevelItemCount(); ++i) {
        tops << tree->topLevelItem(i)->text(0);
        EXPECT_TRUE(tree->topLevelItem(i)->isExpanded());
    }
    EXPECT_EQ(tops, (QStringList{"Classes", "Functions", "Types", "Variables"}));
    // Looks for the text at any depth as part of an item's caption, and asks that the named top
    // branch has children. The first argument is the branch's index in the order checked above, so
    // 3 is Variables and 1 is Functions.
    auto has = [&](int top, const QString& text) {
        return !tree->findItems(text, Qt::MatchRecursive | Qt::MatchContains).isEmpty() &&
               tree->topLevelItem(top)->childCount() > 0;
    };
    EXPECT_TRUE(has(3, QStringLiteral("i: Integer"))) << "the script's own variable";
    EXPECT_TRUE(has(1, QStringLiteral("IntToStr"))) << "a routine of the global unit";
    ide->aTreeViewExecute(); // the same command takes it away
    EXPECT_FALSE(FmTree);
    EXPECT_FALSE(ide->PanelTree->isVisible());
    ide->aTreeViewExecute();
    delete ide; // the tree goes with the window
    EXPECT_FALSE(FmTree);
}

// Needs no window: it works on the margins, the header and the macro text directly. The lengths
// are kept independent of the unit, and a value is converted when it is read or set.
TEST(PrintSettings, MarginsUnitsLineNumbersAndMacros) {
    TPrintMargins m;
    struct Case {
        TPrintMargins::TUnitSystem units;
        // The same 25 mm margin in each unit: 2.5 cm, 25 / 25.4 or about 0.98 inch, and 25 /
        // 0.0254 or about 984 thousandths of an inch.
        double left;
    } cases[] = {{TPrintMargins::usMM, 25},
                 {TPrintMargins::usCM, 2.5},
                 {TPrintMargins::usInches, 25 / 25.4},
                 {TPrintMargins::usThousandthsOfInches, 25 / 0.0254}};
    for (const Case& c : cases) {
        m.UnitSystem = c.units;
        EXPECT_DOUBLE_EQ(m.Value(TPrintMargins::Left), c.left) << c.units;
    }
    m.UnitSystem = TPrintMargins::usCM;
    // The number is taken in the unit set just before, so 3 means centimetres and has to be kept
    // as 30 mm.
    m.SetValue(TPrintMargins::Top, 3);
    EXPECT_DOUBLE_EQ(m.Millimetres(TPrintMargins::Top), 30);

    THeaderFooter hf;
    // The last argument is the line number. FixLines closes the gaps while keeping the order and
    // does so for all columns together: 3 becomes 1 and 7 becomes 2, so "a" on the left and "c" on
    // the right stay on one line.
    hf.Add("a", QFont(), THeaderFooter::hfaLeft, 3);
    hf.Add("b", QFont(), THeaderFooter::hfaRight, 7);
    hf.Add("c", QFont(), THeaderFooter::hfaRight, 3);
    hf.FixLines();
    EXPECT_EQ(hf.Items[0].LineNumber, 1);
    EXPECT_EQ(hf.Items[1].LineNumber, 2);
    EXPECT_EQ(hf.Items[2].LineNumber, 1);

    // Single-digit day, month, hour and second were chosen so that the leading zeros of the date
    // and time formats are checked too.
    const QDateTime at(QDate(2026, 3, 9), QTime(8, 5, 1));
    EXPECT_EQ(ExpandPrintMacros("Page: $PAGENUM$ of $PAGECOUNT$ $TITLE$ $DATE$ $TIME$", 2, 5, "/s/main.pfs", at),
              QStringLiteral("Page: 2 of 5 /s/main.pfs 09.03.2026 08:05:01"));
}

namespace {
struct PrintAnswers : Answers {
    // Accepts the print dialog so that printing goes ahead; other dialogs are rejected.
    int execDialog(QDialog& d) override { return qobject_cast<QPrintDialog*>(&d) ? QDialog::Accepted : 0; }
};
// The text has n + 2 lines, since "begin" and "end." are added around the numbered ones: 150 gives
// the 152 lines checked after printing. Each line carries its number, so no two are the same.
QString numberedLines(int n) {
    QStringList lines;
    for (int i = 1; i <= n; ++i) lines << QStringLiteral("  i := i + %1; // строка %1").arg(i);
    return QStringLiteral("begin\n") + lines.join(u'\n') + QStringLiteral("\nend.");
}
} // namespace

TEST_F(Ide, PrintsToPdfWithTheDefaultHeaderAndPageNumbers) {
    PrintAnswers pa;
    uikit::ScopedDialogHandler scope(&pa);
    TFmCompiler* ide = open();
    ide->GetFmEditor()->Editor->setText(numberedLines(150));
    const QString pdf = dir.filePath(QStringLiteral("out.pdf"));
    // With a file name set, the printer writes a PDF and needs no real device. The printer object
    // belongs to the IDE, so the name stays for the next print of this window.
    ide->Printer()->setOutputFileName(pdf);
    ide->aPrintPrintExecute();
    QFile f(pdf);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray bytes = f.readAll();
    EXPECT_TRUE(bytes.startsWith("%PDF"));
    // Counts the page objects by the character that follows the name. The plain text "/Type /Page"
    // would also match "/Type /Pages", the entry of the page tree, and give too high a number.
    const int pages = int(bytes.count(QByteArrayLiteral("/Type /Page\n")) + bytes.count("/Type /Page\r") +
                          bytes.count("/Type /Page/") + bytes.count("/Type /Page ") + bytes.count("/Type /Page>"));
    TSynPrint& p = ide->SynEditPrint;
    EXPECT_EQ(p.LineCount(), 152);
    EXPECT_EQ(pages, p.PageCount(*ide->Printer()));
    EXPECT_GE(pages, 3) << "152 lines do not fit two pages";
    EXPECT_EQ(p.Title, mainFile);
    // The date and time are taken from the print itself and not from the clock, so the expected
    // header is right even when a second has passed in between.
    const QString date = p.PrintTime.toString(QStringLiteral("dd.MM.yyyy"));
    const QString time = p.PrintTime.toString(QStringLiteral("hh:mm:ss"));
    EXPECT_EQ(p.HeaderFooterTexts(p.Header, 2, pages),
              (QStringList{QStringLiteral("Print File | Page: 2 of %1").arg(pages),
                           mainFile + QStringLiteral(" | Print Date: %1. Time: %2").arg(date, time)}));
    EXPECT_EQ(p.HeaderFooterTexts(p.Footer, 3, pages),
              QStringList{QStringLiteral("Print From test_ide | 3/%1").arg(pages)});

    // a selection prints alone
    ide->GetFmEditor()->Editor->setSelection(3, 0, 5, 4);
    ide->aPrintPrintExecute();
    EXPECT_EQ(p.LineCount(), 3);
    EXPECT_TRUE(p.SelectedOnly);
    ide->GetFmEditor()->SetModified(false);
    delete ide;
}

// A print that fails, from the menu or from the preview window, is told to the
// user with the same text.
TEST_F(Ide, AFailingPrintIsToldFromTheMenuAndFromThePreview) {
    PrintAnswers pa;
    uikit::ScopedDialogHandler scope(&pa);
    QStringList told;
    // Collects what reaches the application's last handler. A command started from an action in
    // the preview has no caller that could catch the exception, whereas the menu command called
    // directly throws to the test.
    uikit::setExceptionHandler([&](std::exception_ptr e) { told << uikit::exceptionText(e); });
    TFmCompiler* ide = open();
    // The folder does not exist, so the printer cannot create its file. The same printer serves
    // the menu and the preview, which makes both fail for the same reason.
    ide->Printer()->setOutputFileName(dir.filePath(QStringLiteral("missing/out.pdf")));
    QString fromMenu;
    try {
        ide->aPrintPrintExecute();
    } catch (const rtl::Exception& e) { fromMenu = e.Message(); }
    EXPECT_TRUE(fromMenu.startsWith(QStringLiteral("Печать не выполнена"))) << fromMenu.toStdString();
    ide->aPrintPreviewExecute();
    ASSERT_TRUE(FmPrintPreview);
    FmPrintPreview->Action(QStringLiteral("PrintCmd"))->trigger();
    FmPrintPreview->hide();
    // The handler captures the local list by reference and has to be taken out before the test
    // ends.
    uikit::setExceptionHandler({});
    ASSERT_EQ(told.size(), 1);
    EXPECT_EQ(told[0], fromMenu);
    delete ide;
}

// A PDF that cannot be written completely (no room left for it) is a failed
// print: the user is told, no file is left, and the next print is whole.
TEST_F(Ide, APrintThatCannotBeWrittenLeavesNothingAndTheNextOneWorks) {
    PrintAnswers pa;
    uikit::ScopedDialogHandler scope(&pa);
    TFmCompiler* ide = open();
    ide->GetFmEditor()->Editor->setText(numberedLines(150));
    // The PDF gets a folder of its own, so that the listing afterwards shows anything left over,
    // under whatever name.
    const QString folder = dir.filePath(QStringLiteral("pdf"));
    QDir().mkpath(folder);
    const QString pdf = folder + QStringLiteral("/out.pdf");
    ide->Printer()->setOutputFileName(pdf);
    QString said;
    {
        // The limit holds for this block alone. It lets the print begin and then fail once 2000
        // bytes are written, which is a different path from a file that cannot be created.
        filefaults::FileSizeLimit full(2000);
        try {
            ide->aPrintPrintExecute();
        } catch (const rtl::Exception& e) { said = e.Message(); }
    }
    EXPECT_TRUE(said.startsWith(QStringLiteral("Печать не выполнена: ") + pdf)) << said.toStdString();
    EXPECT_EQ(filefaults::FolderNames(folder), QStringList()) << "nothing is left of the print";
    ide->aPrintPrintExecute();
    const QByteArray bytes = filefaults::ReadAll(pdf);
    EXPECT_TRUE(bytes.startsWith("%PDF")) << bytes.left(20).toStdString();
    // More than 2000 bytes shows that the limit did stand in the way of the first print. The end
    // mark of a PDF shows that this one was written to its end.
    EXPECT_GT(bytes.size(), 2000);
    EXPECT_TRUE(bytes.trimmed().endsWith("%%EOF"));
    ide->GetFmEditor()->SetModified(false);
    delete ide;
}

TEST_F(Ide, PageSetupFillsFromTheSettingsAndWritesThemBack) {
    TFmCompiler* ide = open();
    TFmPageSetup* d = FmPageSetup;
    ASSERT_TRUE(d);
    TSynPrint& p = ide->SynEditPrint;
    // SetValues fills the form from the settings and GetValues writes the form back. A multi-line
    // box holds one column of the header or footer, a line of text for each item, and the macros
    // are shown unexpanded.
    d->SetValues(p);
    EXPECT_EQ(d->REHeaderLeft->toPlainText(), QStringLiteral("Print File\n$TITLE$"));
    EXPECT_EQ(d->REHeaderRight->toPlainText(),
              QStringLiteral("Page: $PAGENUM$ of $PAGECOUNT$\nPrint Date: $DATE$. Time: $TIME$"));
    EXPECT_EQ(d->REHeaderCenter->toPlainText(), QString());
    EXPECT_EQ(d->REFooterRight->toPlainText(), QStringLiteral("$PAGENUM$/$PAGECOUNT$"));
    EXPECT_EQ(d->REFooterLeft->toPlainText(), QStringLiteral("Print From test_ide"));

    // an item alone on line 2 of its column comes back as line 1; a bold line stays bold
    p.Header.Clear();
    QFont bold;
    bold.setBold(true);
    p.Header.Add("A", QFont(), THeaderFooter::hfaLeft, 1);
    p.Header.Add("B", bold, THeaderFooter::hfaRight, 2);
    d->SetValues(p);
    EXPECT_TRUE(d->GetValues(p));
    ASSERT_EQ(p.Header.Count(), 2);
    EXPECT_EQ(p.Header.Items[1].Text, QStringLiteral("B"));
    EXPECT_EQ(p.Header.Items[1].LineNumber, 1);
    EXPECT_EQ(p.Header.Items[1].Alignment, THeaderFooter::hfaRight);
    EXPECT_TRUE(p.Header.Items[1].Font.bold());
    EXPECT_FALSE(p.Header.Items[0].Font.bold());

    // the unit box shows the same lengths in the new unit
    d->SetValues(p);
    // The index in the box is used as the unit's enum value, so the entries have to stay in the
    // enum's order. The texts are compared through FloatToStr, so that the decimal sign is the
    // same on both sides.
    d->CBUnits->setCurrentIndex(TPrintMargins::usCM);
    EXPECT_EQ(d->Edits[TPrintMargins::Left]->text(), rtl::FloatToStr(2.5));
    d->CBUnits->setCurrentIndex(TPrintMargins::usInches);
    EXPECT_EQ(d->Edits[TPrintMargins::Left]->text(), rtl::FloatToStr(25 / 25.4));

    // letters in a margin: the message, the fields before it taken, the rest kept
    d->CBUnits->setCurrentIndex(TPrintMargins::usMM);
    d->Edits[TPrintMargins::Left]->setText(QStringLiteral("30"));
    d->Edits[TPrintMargins::Right]->setText(QStringLiteral("12"));
    // The margins are read in the order left, right, top, bottom. Left and right are taken over as
    // 30 and 12, the letters in top stop the reading, and bottom stays at 25 although its field
    // holds a valid 40.
    d->Edits[TPrintMargins::Top]->setText(QStringLiteral("abc"));
    d->Edits[TPrintMargins::Bottom]->setText(QStringLiteral("40"));
    answers.asked.clear();
    EXPECT_FALSE(d->GetValues(p));
    EXPECT_EQ(answers.asked, QStringList{"Invalid number!"});
    EXPECT_DOUBLE_EQ(p.Margins.Millimetres(TPrintMargins::Left), 30);
    EXPECT_DOUBLE_EQ(p.Margins.Millimetres(TPrintMargins::Right), 12);
    EXPECT_DOUBLE_EQ(p.Margins.Millimetres(TPrintMargins::Top), 25);
    EXPECT_DOUBLE_EQ(p.Margins.Millimetres(TPrintMargins::Bottom), 25);

    // the formatting commands act on the line editor that has the focus, and only then
    d->SetValues(p);
    d->show();
    // The line editors sit on the second tab, and a widget on a hidden tab cannot take the focus.
    // The first check then puts the focus on a box that is no line editor.
    d->PageControl->setCurrentIndex(1);
    d->activateWindow();
    d->CBHeaderBox->setFocus();
    QApplication::processEvents();
    EXPECT_FALSE(d->Action("PageNumCmd")->isEnabled());
    d->REHeaderLeft->setFocus();
    QApplication::processEvents();
    // Whether the window gets the keyboard focus is up to the platform the test runs on. Without
    // it the commands stay disabled and these checks are left out.
    if (d->REHeaderLeft->hasFocus()) {
        EXPECT_TRUE(d->Action("PageNumCmd")->isEnabled());
        QTextCursor c = d->REHeaderLeft->textCursor();
        // The macro goes in at the caret, so the caret is moved behind the "A" first; the expected
        // text is "A$PAGENUM$". The italic set afterwards has to come back as the font of that
        // item.
        c.movePosition(QTextCursor::End);
        d->REHeaderLeft->setTextCursor(c);
        d->Action("PageNumCmd")->trigger();
        d->Action("ItalicCmd")->trigger();
        EXPECT_EQ(d->REHeaderLeft->toPlainText(), QStringLiteral("A$PAGENUM$"));
        EXPECT_TRUE(d->GetValues(p));
        EXPECT_TRUE(p.Header.Items[0].Font.italic());
    }
    d->hide();
    delete ide;
}

// The fields are the view before the click, the button, and the percentage after it. With the
// whole page shown, a left click gives 100 and a right click 50. Doubling 300 would give 600 but
// 400 is expected, and halving 30 would give 15 but 25 is expected.
TEST(PrintPreview, ClicksZoomInAndOut) {
    struct Case {
        bool whole;
        int percent;
        bool left;
        int after;
    } cases[] = {{true, 25, true, 100},   {false, 50, true, 100}, {false, 300, true, 400},
                 {false, 100, false, 50}, {false, 30, false, 25}, {true, 100, false, 50}};
    for (const Case& c : cases)
        EXPECT_EQ(NextPreviewScale(c.whole, c.percent, c.left), c.after) << c.percent << (c.left ? " left" : " right");
}

// With QIM_SCREENSHOT_DIR set (a run under Xvfb), page setup and the preview are saved as PNG files.
TEST_F(Ide, PrintWindowsScreenshots) {
    const QString out = qEnvironmentVariable("QIM_SCREENSHOT_DIR");
    if (out.isEmpty()) GTEST_SKIP() << "QIM_SCREENSHOT_DIR not set";
    TFmCompiler* ide = open();
    ide->SynEditPrint.LineNumbers = true;
    FmPageSetup->SetValues(ide->SynEditPrint);
    FmPageSetup->show();
    for (int tab = 0; tab < 2; ++tab) {
        FmPageSetup->PageControl->setCurrentIndex(tab);
        QTest::qWait(100);
        FmPageSetup->grab().save(out + QStringLiteral("/scripthost_page_setup_%1.png").arg(tab + 1));
    }
    FmPageSetup->hide();
    ide->GetFmEditor()->Editor->setText(QString::fromUtf8(kUnit) + u'\n' + numberedLines(80));
    // The preview is filled directly here and not by its command, so the source editor and the
    // title have to be put into the print settings by hand.
    ide->SynEditPrint.Editor = ide->GetEditor();
    ide->SynEditPrint.Title = mainFile;
    FmPrintPreview->SetPrint(&ide->SynEditPrint, ide->Printer());
    FmPrintPreview->resize(620, 820);
    FmPrintPreview->show();
    QTest::qWait(300);
    FmPrintPreview->grab().save(out + QStringLiteral("/scripthost_print_preview.png"));
    FmPrintPreview->hide();
    ide->GetFmEditor()->SetModified(false);
    delete ide;
}

TEST_F(Ide, StackLoadReadsAChosenStackFileIntoANewStackWindow) {
    TFmCompiler* ide = open();
    // A row gives the position as line:column and the unit, either as a full path or as a bare
    // file name. For the full path the list is expected to show "main", without folder or
    // extension.
    const QString stack = dir.filePath(QStringLiteral("ScriptStack.xml"));
    write(stack, QStringLiteral("<ROOT><ROW SourcePos=\"4:3\" UnitName=\"%1\"/>"
                                "<ROW SourcePos=\"10:3\" UnitName=\"u.pfs\"/></ROOT>")
                     .arg(mainFile));
    const QString broken = dir.filePath(QStringLiteral("broken.xml"));
    write(broken, QStringLiteral("<ROOT><ROW"));
    // The broken file comes first, while no stack window exists, so the check shows that a failed
    // load does not open an empty one.
    answers.openFile = broken;
    ide->aStackLoadExecute();
    EXPECT_FALSE(FmStack) << "no window for a file that is no XML document";
    answers.openFile = stack;
    ide->aStackLoadExecute();
    ASSERT_TRUE(FmStack);
    ASSERT_EQ(FmStack->Stack->topLevelItemCount(), 2);
    EXPECT_EQ(FmStack->Stack->topLevelItem(0)->text(1), QStringLiteral("main"));
    EXPECT_EQ(FmStack->Stack->currentItem(), FmStack->Stack->topLevelItem(1)) << "the last row is selected";
    EXPECT_EQ(FmStack->Stack->currentItem()->text(0), QStringLiteral("10:3"));
    delete ide;
}

// Changes one setting of each kind, deletes the window to have them stored, and reads them from a
// new one. The values differ from the defaults, so a setting that was not stored shows up.
TEST_F(Ide, PlacementPanelsAndPrintSettingsSurviveARestart) {
    TFmCompiler* ide = open();
    ide->resize(700, 480);
    ide->aWatchAddExecute();
    // The watch list is opened first because it sits in the bottom panel, whose height is set
    // here.
    ide->setPanelInfoHeight(150);
    TSynPrint& p = ide->SynEditPrint;
    p.LineNumbers = true;
    p.Wrap = true;
    // The unit is set before the value, since 3.5 is read in the unit in force.
    p.Margins.UnitSystem = TPrintMargins::usCM;
    p.Margins.SetValue(TPrintMargins::Left, 3.5);
    p.Header.Clear();
    QFont italic(QStringLiteral("Serif"));
    italic.setItalic(true);
    p.Header.Add(QStringLiteral("Отчёт; 100% $PAGENUM$"), italic, THeaderFooter::hfaCenter, 2);
    p.Footer.FrameTypes = THeaderFooter::ftBox | THeaderFooter::ftShaded;
    p.Footer.ShadedColor = QColor(10, 20, 30);
    p.Footer.MirrorPosition = true;
    FmWatch->setNameWidth(140);
    delete ide;

    auto* again = new TFmCompiler;
    again->show();
    EXPECT_EQ(again->size(), QSize(700, 480));
    EXPECT_EQ(again->panelInfoHeight(), 150);
    const TSynPrint& q = again->SynEditPrint;
    EXPECT_TRUE(q.LineNumbers);
    EXPECT_TRUE(q.Wrap);
    EXPECT_EQ(q.Margins.UnitSystem, TPrintMargins::usCM);
    EXPECT_DOUBLE_EQ(q.Margins.Value(TPrintMargins::Left), 3.5);
    ASSERT_EQ(q.Header.Count(), 1) << "the stored header replaces the default lines";
    EXPECT_EQ(q.Header.Items[0].Text, QStringLiteral("Отчёт; 100% $PAGENUM$"));
    EXPECT_EQ(q.Header.Items[0].Alignment, THeaderFooter::hfaCenter);
    EXPECT_EQ(q.Header.Items[0].LineNumber, 2);
    EXPECT_TRUE(q.Header.Items[0].Font.italic());
    EXPECT_EQ(q.Footer.FrameTypes, THeaderFooter::ftBox | THeaderFooter::ftShaded);
    EXPECT_EQ(q.Footer.ShadedColor, QColor(10, 20, 30));
    EXPECT_TRUE(q.Footer.MirrorPosition);
    // The footer's frame and colour were changed but not its items, so the two default lines have
    // to be there still, neither lost nor doubled.
    EXPECT_EQ(q.Footer.Count(), 2);
    again->aWatchAddExecute();
    EXPECT_EQ(FmWatch->nameWidth(), 140) << "the watch list's name column";
    delete again;
}

TEST_F(Ide, BesideTheMainWindowItJoinsTheWindowListAndItsMenu) {
    {
        TFmCompiler alone; // the program's main window: Esc does not end the program
        alone.show();
        EXPECT_EQ(alone.Action(QStringLiteral("aFileExit"))->shortcut(), QKeySequence(QStringLiteral("Alt+X")));
    }
    // From here on a main window of this name exists, and the IDE behaves as one of its windows:
    // Esc closes it, where the window on its own had Alt+X.
    QMainWindow main;
    main.setObjectName(QStringLiteral("FmQimExchange"));
    QMenu* windows = main.menuBar()->addMenu(QStringLiteral("Окна"));
    auto* other = new QAction(QStringLiteral("Платёжные поручения"), &main);
    windows->addAction(other);
    windows->addSeparator();
    auto* closeAll = new QAction(QStringLiteral("Закрыть все"), &main);
    closeAll->setObjectName(QStringLiteral("aWindowsClose"));
    windows->addAction(closeAll);
    main.show();

    auto* ide = new TFmCompiler;
    ASSERT_TRUE(zembo::FmCustomList);
    // Being in the list and having the menu entry are tied to the object's life and not to its
    // being visible: both are checked before show() and are gone after the delete.
    EXPECT_GE(zembo::FmCustomList->IndexOfObject(ide), 0);
    EXPECT_EQ(windows->actions().first()->text(), QStringLiteral("Компилятор"));
    EXPECT_EQ(windows->actions().first(), ide->Action(QStringLiteral("aWindowShow")));
    ide->show();
    EXPECT_EQ(ide->Action(QStringLiteral("aFileExit"))->shortcut(), QKeySequence(Qt::Key_Escape));
    delete ide;
    EXPECT_EQ(windows->actions().first(), other) << "the entry goes with the window";
    EXPECT_LT(zembo::FmCustomList->IndexOfObject(ide), 0);
}

TEST_F(Ide, OpenDialogTakesSeveralFilesAndStartsInTheActivePagesFolder) {
    const QString third = dir.filePath(QStringLiteral("third.pfs"));
    write(third, QStringLiteral("begin\nend."));
    auto* ide = new TFmCompiler;
    ide->show();
    // Gives the pages' names in tab order and, after the slash, the active one, so a single
    // comparison covers both.
    auto tabs = [ide] {
        QStringList names;
        for (int i = 0; i < ide->EditorCount(); ++i) names << QFileInfo(ide->GetFmEditors(i)->FileName).baseName();
        return names.join(u' ') + QStringLiteral(" / ") + QFileInfo(ide->GetFmEditor()->FileName).baseName();
    };
    // the last file goes into the empty page, the others into new pages; the first chosen is active
    answers.openFiles = {unitFile, mainFile};
    ide->aFileOpenExecute();
    EXPECT_EQ(tabs(), QStringLiteral("main u / u"));
    // a file already open is activated and offered for reloading
    answers.openFiles = {mainFile, third};
    answers.replies = {QMessageBox::No};
    ide->aFileOpenExecute();
    EXPECT_EQ(tabs(), QStringLiteral("main u third / main"));
    EXPECT_EQ(answers.asked,
              QStringList{QStringLiteral("Файл: ") + mainFile + QStringLiteral("\nуже открыт - Переоткрыть ?")});
    // an unnamed page keeps the folder the dialog had; cancelling opens nothing
    ide->aFileNewExecute(true);
    answers.openFiles.clear();
    ide->aFileOpenExecute();
    EXPECT_EQ(ide->EditorCount(), 4);
    // The first dialog starts in the program's folder, since no page had a file yet. The second
    // takes the folder of the active file. The third is opened from the unnamed page and keeps the
    // folder of the one before.
    EXPECT_EQ(answers.openFolders, (QStringList{QCoreApplication::applicationDirPath(), dir.path(), dir.path()}));
    delete ide;
}

TEST_F(Ide, MaximisedBesideTheMainWindowItTakesTheWorkAreaBelowIt) {
    const QRect area = uikit::WorkArea(nullptr);
    QMainWindow main;
    main.setObjectName(QStringLiteral("FmQimExchange"));
    main.setGeometry(area.left(), area.top(), 600, 90);
    main.show();
    QApplication::processEvents();
    // The frame's height is read after the window has been shown and its events processed, because
    // the title bar counts as part of the space taken. The maximised IDE gets the full width and
    // what is left of the height.
    const int height = main.frameGeometry().height();
    auto* ide = new TFmCompiler;
    ide->show();
    ide->showMaximized(); // the user maximises the window
    QTest::qWait(20);
    EXPECT_EQ(ide->frameGeometry(), QRect(area.left(), area.top() + height, area.width(), area.height() - height));
    delete ide;
}

namespace {
// The tool bars row by row, each row from the left: "ToolBarFile ToolBarFind|ToolBarPrint".
QString toolBarRows(const TFmCompiler* ide) {
    QStringList rows;
    for (const auto& row : ide->ToolBarRows()) {
        QStringList names;
        for (const TIdeToolBar* t : row) names << t->objectName();
        rows << names.join(u' ');
    }
    return rows.join(u'|');
}
} // namespace

TEST_F(Ide, EachToolBarKeepsItsPlaceAndTheRunBarItsCaption) {
    {
        TFmCompiler* ide = open();
        QApplication::processEvents();
        // Checks the layout a first start gives, with nothing stored. The cases below then
        // rearrange the bars, and a new window has to show the stored order.
        EXPECT_EQ(toolBarRows(ide), QStringLiteral("ToolBarFile ToolBarFind|ToolBarPrint ToolBarRun ToolBarDebug"));
        // at the window's first size no command hides behind a bar's "»" (Run among them)
        ide->show();
        QApplication::processEvents();
        for (const QToolBar* bar : ide->findChildren<TIdeToolBar*>()) {
            // Qt gives a tool bar this button when it is too narrow for its actions and shows it
            // only then. A bar that never needed one may have no such child, so its absence counts
            // as good.
            const auto* more = bar->findChild<QToolButton*>(QStringLiteral("qt_toolbar_ext_button"));
            EXPECT_TRUE(!more || !more->isVisible()) << bar->objectName().toStdString();
        }
        if (const QString out = qEnvironmentVariable("QIM_SCREENSHOT_DIR"); !out.isEmpty())
            ide->grab().save(out + QStringLiteral("/scripthost_ide_first_size.png"));
        QStringList print;
        for (QAction* a : ide->findChild<QToolBar*>(QStringLiteral("ToolBarPrint"))->actions())
            print << a->objectName();
        EXPECT_EQ(print, (QStringList{"aPrintPrint", "aPrintPreview", "aPrintPageSetup", "aPrintSetup"}));
        for (const QToolBar* bar : ide->findChildren<TIdeToolBar*>())
            for (const QAction* a : bar->actions())
                EXPECT_TRUE(a->isSeparator() || !a->icon().isNull()) << a->objectName().toStdString();
        delete ide;
    }
    // Each case: the rows as the user left them, and as the next window shows
    // them (the debug bar's place is not kept: it follows the run bar).
    struct Case {
        // In the second case the debug bar is left on a row of its own. The next window puts it
        // right after the run bar, and the row it had disappears, so three rows become two.
        QStringList rows;
        QString after;
    } cases[] = {
        {{"ToolBarFile ToolBarFind", "ToolBarPrint ToolBarRun ToolBarDebug"},
         "ToolBarFile ToolBarFind|ToolBarPrint ToolBarRun ToolBarDebug"},
        {{"ToolBarRun ToolBarFile", "ToolBarDebug", "ToolBarPrint ToolBarFind"},
         "ToolBarRun ToolBarDebug ToolBarFile|ToolBarPrint ToolBarFind"},
        {{"ToolBarFind ToolBarFile ToolBarPrint ToolBarRun ToolBarDebug"},
         "ToolBarFind ToolBarFile ToolBarPrint ToolBarRun ToolBarDebug"},
    };
    for (const Case& c : cases) {
        TFmCompiler* ide = open();
        ide->resize(1200, 500);
        // Removing a bar from the window hides it without deleting it. All are taken out before
        // the first is added, so the new rows hold nothing but what the case lists, in its order;
        // show() makes each visible again.
        for (QToolBar* t : ide->findChildren<QToolBar*>()) ide->removeToolBar(t);
        for (int r = 0; r < c.rows.size(); ++r) {
            if (r > 0) ide->addToolBarBreak();
            for (const QString& name : c.rows[r].split(u' ')) {
                QToolBar* t = ide->findChild<QToolBar*>(name);
                ide->addToolBar(t);
                t->show();
            }
        }
        ide->findChild<QToolBar*>(QStringLiteral("ToolBarRun"))->setWindowTitle(QStringLiteral("Отладка"));
        QApplication::processEvents();
        // Makes sure that the rearranging worked before the window is deleted. Otherwise a wrong
        // order after the restart could not be told from a wrong order that was stored.
        ASSERT_EQ(toolBarRows(ide), c.rows.join(u'|'));
        delete ide;

        TFmCompiler* again = open();
        QApplication::processEvents();
        EXPECT_EQ(toolBarRows(again), c.after);
        EXPECT_EQ(again->findChild<QToolBar*>(QStringLiteral("ToolBarRun"))->windowTitle(), QStringLiteral("Отладка"));
        delete again;
    }
}

// The menu has one item, which makes a page the project or takes that away again. Each step builds
// on the project left by the one before.
TEST_F(Ide, TabPopUpOffersTheTabUnderTheMouseOrThePreviousOne) {
    TFmCompiler* ide = open(); // pages u, main; main is the project
    ide->aFileNewExecute(true);
    // Each step: the tab under the mouse (-1: outside every tab), the item's
    // caption (empty: hidden), and the project's page after a click on it.
    struct Step {
        // In the second step the mouse is outside the tabs, so the item keeps the tab and the
        // caption of the first step. That tab is the project by then, and the click takes the
        // project away, hence -1. The unnamed page on tab 2 gets no item at all.
        int tab;
        QString caption;
        int project;
    } steps[] = {
        {0, "Set as Project", 0},
        {-1, "Set as Project", -1},
        {1, "Set as Project", 1},
        {1, "Set as Unit", -1},
        {2, "", -1},
        {-1, "", -1},
    };
    QTabBar* bar = ide->PageControl->tabBar();
    for (const Step& s : steps) {
        // The point 40 pixels to the right of the bar is certain to hit no tab, however wide the
        // tabs are with the current font.
        const QPoint at = s.tab >= 0 ? bar->tabRect(s.tab).center() : QPoint(bar->width() + 40, 4);
        EXPECT_EQ(ide->PopupMenuPageControlPopup(at), s.caption) << s.tab;
        if (!s.caption.isEmpty()) ide->MenuItemProjectClick();
        EXPECT_EQ(ide->Project() ? ide->PageControl->indexOf(ide->Project()) : -1, s.project) << s.tab;
    }
    delete ide;
}

TEST_F(Ide, EveryScriptOnTheCommandLineOpensOnceWithRelativeNamesInTheCurrentFolder) {
    // The command line and the current folder belong to the whole process, so both are kept here
    // and put back at the end; otherwise later tests would open these scripts too.
    const rtl::TStringList kept = zembo::CmdLine();
    const QString cwd = QDir::currentPath();
    QDir::setCurrent(dir.path());
    struct Case {
        // The first entry is the program's own name and "/C" is a switch; neither becomes a page.
        // The cases run on one stored file set: the second and the third find both pages restored,
        // so the expected pages stay the same and only the active one changes.
        QStringList args;
        QString tabs; // the pages' files and, after "/", the active one
    } cases[] = {
        {{"QimExchange", "main.pfs", "/C", unitFile}, "main u / u"},
        // the next window restores both; a script already open is only activated
        {{"QimExchange", "u.pfs", "main.pfs"}, "main u / main"},
        // an extension in capitals names the file in lower case when only that one exists
        {{"QimExchange", "u.PFS"}, "main u / u"},
    };
    for (const Case& c : cases) {
        zembo::CmdLine().Clear();
        for (const QString& a : c.args) zembo::CmdLine().Add(a);
        auto* ide = new TFmCompiler;
        ide->show();
        QStringList names;
        for (int i = 0; i < ide->EditorCount(); ++i) names << QFileInfo(ide->GetFmEditors(i)->FileName).baseName();
        EXPECT_EQ(names.join(u' ') + QStringLiteral(" / ") + QFileInfo(ide->GetFmEditor()->FileName).baseName(),
                  c.tabs);
        EXPECT_EQ(ide->GetFmEditors(0)->FileName, mainFile) << "a relative name is taken in the current folder";
        delete ide;
    }
    zembo::CmdLine() = kept;
    QDir::setCurrent(cwd);
}

TEST(EditorPage, GutterMarksAndTheMenuOfBreakpointsAndBookmarks) {
    TFmEditor page;
    page.Editor->setText(QStringLiteral("begin\n  a := 1;\n  b := 2;\n  // note\n  c := 3;\nend."));
    page.PopupMenuPopup();
    EXPECT_TRUE(page.PopupMenu()->actions().isEmpty()) << "no breakpoints, no bookmarks: an empty menu";

    // The image (marker) on each line: 0 executable, 1 breakpoint on an
    // executable line, 2 breakpoint elsewhere, -1 none; a bookmark is 4 + its number.
    page.ExecutableLines = {"2", "3", "5"};
    page.ToggleBreakpoint(4);
    page.ToggleBreakpoint(3);
    page.SetBookmark(1, 5);
    const int expected[] = {-1, 0, 1, 2, 0};
    for (int line = 1; line <= 5; ++line) {
        // The result is a bit mask with one bit for each marker, and the editor counts lines from
        // 0. Bits 0 to 3 are the line images and the bookmarks start at bit 4, so bookmark 1 is
        // bit 5.
        const unsigned marks = page.Editor->markersAtLine(line - 1);
        int image = -1;
        for (int m = 0; m < 4; ++m)
            if (marks & (1u << m)) image = m;
        EXPECT_EQ(image, expected[line - 1]) << "line " << line;
    }
    EXPECT_TRUE(page.Editor->markersAtLine(4) & (1u << (4 + 1))) << "bookmark 1 on line 5";

    // breakpoints in the order set, then bookmarks; each item jumps to its line
    page.PopupMenuPopup();
    QStringList items;
    for (const QAction* a : page.PopupMenu()->actions()) items << a->text();
    EXPECT_EQ(items, (QStringList{"4 - // note", "3 - b := 2;", "5 - c := 3;"}));
    page.PopupMenu()->actions().at(2)->trigger();
    EXPECT_EQ(page.CaretLine(), 5);
    page.PopupMenu()->actions().at(1)->trigger();
    EXPECT_EQ(page.CaretLine(), 3);
}

// The first half works on the watch list through its keys, the second on the evaluate dialog. Both
// use a compiled project that is not running, in which constant expressions can be evaluated
// already.
TEST_F(Ide, WatchListKeysAndTheEvaluateDialogsHistory) {
    TFmCompiler* ide = open();
    ide->aRunCompileExecute();
    ide->aWatchAddExecute(); // no selection: an empty watch
    FmWatch->ListView->clear();
    for (const char* e : {"i", "I", "i"}) FmWatch->WatchAdd(QString::fromLatin1(e));
    FmWatch->WatchAdd(QStringLiteral("2 * 3"));
    auto rows = [] {
        QStringList r;
        for (int i = 0; i < FmWatch->ListView->topLevelItemCount(); ++i)
            r << FmWatch->ListView->topLevelItem(i)->text(0);
        return r.join(u',');
    };
    EXPECT_EQ(rows(), QStringLiteral("i,I,2 * 3")) << "the same text once; letter case counts";
    EXPECT_EQ(FmWatch->ListView->topLevelItem(2)->text(1), QStringLiteral("6"));
    // Each key on a row: the rows after it and the row selected.
    struct Case {
        // The cases follow one another, so each starts from the rows the last one left. The
        // selection stays on the index, not on the row that was moved: after moving row 0 down,
        // row 0 is selected and holds the other expression. After deleting the last row, the new
        // last one is selected.
        int row;
        int key;
        Qt::KeyboardModifiers mods;
        QString after;
        int selected;
    } cases[] = {
        {0, Qt::Key_Up, Qt::ControlModifier, "i,I,2 * 3", 0},   {0, Qt::Key_Down, Qt::ControlModifier, "I,i,2 * 3", 0},
        {2, Qt::Key_Down, Qt::ControlModifier, "I,i,2 * 3", 2}, {2, Qt::Key_Up, Qt::ControlModifier, "I,2 * 3,i", 2},
        {2, Qt::Key_Delete, Qt::NoModifier, "I,2 * 3", 1},
    };
    for (const Case& c : cases) {
        FmWatch->ListView->setCurrentItem(FmWatch->ListView->topLevelItem(c.row));
        QTest::keyClick(FmWatch->ListView, Qt::Key(c.key), c.mods);
        EXPECT_EQ(rows(), c.after) << c.row << " " << c.key;
        EXPECT_EQ(FmWatch->ListView->indexOfTopLevelItem(FmWatch->ListView->currentItem()), c.selected);
    }
    EXPECT_EQ(FmWatch->ListView->topLevelItem(1)->text(1), QStringLiteral("6")) << "moved rows are evaluated anew";
    for (int i = 0; i < 2; ++i) QTest::keyClick(FmWatch->ListView, Qt::Key_Delete);
    // A window closed by its own key handler is deleted later, through a posted event. Sending
    // those events now lets the next line see the pointer cleared.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(FmWatch) << "the last watch deleted closes the list";
    EXPECT_FALSE(ide->PanelInfo->isVisibleTo(ide)) << "and the empty bottom panel goes";

    // no run: the caption says so, Enter evaluates nothing; the history keeps successful, non-empty results
    ide->aWatchEvaluateExecute();
    TFmEvaluate* d = FmEvaluate;
    d->show();
    EXPECT_EQ(d->windowTitle(), QStringLiteral("Evaluate/Modify - <No Process>"));
    EXPECT_FALSE(d->SpeedButtonEvaluate->isEnabled());
    d->ComboBox->setEditText(QStringLiteral("2 * 3"));
    // With no process the button is disabled and Enter does nothing, so the result stays empty.
    // The calls of Evaluate() below go past that and do give results.
    QTest::keyClick(d, Qt::Key_Return);
    EXPECT_EQ(d->Memo->toPlainText(), QString());
    // The unknown name fails and the empty string gives an empty result, so neither enters the
    // history. "2 * 3" is given twice and kept once. The newest stands first, and the result shown
    // is that of the last expression.
    for (const char* e : {"2 * 3", "nothing_known", "''", "2 * 3", "1 + 1"}) {
        d->ComboBox->setEditText(QString::fromLatin1(e));
        d->Evaluate();
    }
    QStringList history;
    for (int i = 0; i < d->ComboBox->count(); ++i) history << d->ComboBox->itemText(i);
    EXPECT_EQ(history, (QStringList{"1 + 1", "2 * 3"}));
    EXPECT_EQ(d->Memo->toPlainText(), QStringLiteral("2"));
    d->ComboBox->setEditText(QStringLiteral("2 * 3"));
    d->ComboBox->lineEdit()->setFocus();
    // The text in the box equals a history entry, so the key removes that entry from the list.
    QTest::keyClick(d->ComboBox->lineEdit(), Qt::Key_Delete);
    EXPECT_EQ(d->ComboBox->count(), 1) << "Delete on a history text takes the entry out";
    EXPECT_EQ(d->ComboBox->itemText(0), QStringLiteral("1 + 1"));
    if (const QString out = qEnvironmentVariable("QIM_SCREENSHOT_DIR"); !out.isEmpty()) {
        d->ComboBox->setEditText(QStringLiteral("1 + 1"));
        d->Evaluate();
        QTest::qWait(100);
        d->grab().save(out + QStringLiteral("/scripthost_evaluate.png"));
    }
    d->hide();
    delete ide;
}

// Sources keep their encoding: a page and a unit read as the engine reads them, the page saved
// back in the form it was read in, byte for byte, and text the form cannot hold refused.
TEST_F(Ide, SourcesKeepTheirEncodingThroughOpenEditSaveAndCompile) {
    const struct {
        const char* name;
        rtl::TextFileEncoding encoding;
    } cases[] = {{"utf-8", rtl::TextFileEncoding::Utf8},
                 {"utf-8 with BOM", rtl::TextFileEncoding::Utf8Bom},
                 {"windows-1251", rtl::TextFileEncoding::Cp1251}};
    // The main script passes a Cyrillic literal to the unit, which compares it with its own. The
    // expected error is raised only when both files were decoded alike; otherwise the other text
    // appears.
    const QString mainText = QStringLiteral("uses w;\nbegin\n  Check('Привет');\nend.");
    const QString unitText = QStringLiteral("procedure Check(const S: String);\nbegin\n"
                                            "  if S = 'Привет' then Raise('Привет, мир') else Raise('не то');\n"
                                            "end;\nend.");
    auto writeBytes = [](const QString& path, const QByteArray& bytes) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
    };
    auto readBytes = [](const QString& path) {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString m = dir.filePath(QStringLiteral("m.pfs")), w = dir.filePath(QStringLiteral("w.pfs"));
        // The compiled modules of the round before are removed, because an up-to-date module would
        // be run without reading the source in its new encoding.
        QFile::remove(dir.filePath(QStringLiteral("m.pfe")));
        QFile::remove(dir.filePath(QStringLiteral("w.pfe")));
        writeBytes(m, rtl::EncodeTextFile(mainText, c.encoding));
        writeBytes(w, rtl::EncodeTextFile(unitText, c.encoding)); // compiled without a page
        auto* ide = new TFmCompiler;
        ide->show();
        ide->FileOpenOwner(m);
        TFmEditor* page = ide->GetFmEditor();
        EXPECT_EQ(page->Text(), mainText);
        page->Editor->insertAt(QStringLiteral("// правка\n"), 0, 0);
        ide->aFileSaveExecute();
        // The comparison covers the whole file in its encoded form, the byte order mark included
        // where the case has one.
        EXPECT_EQ(readBytes(m), rtl::EncodeTextFile(QStringLiteral("// правка\n") + mainText, c.encoding));
        ide->aRunRunExecute(ide->Action(QStringLiteral("aRunRun")));
        ASSERT_TRUE(FmError);
        EXPECT_TRUE(FmError->Memo->toPlainText().endsWith(QStringLiteral(": Привет, мир")))
            << FmError->Memo->toPlainText().toStdString();
        // a character the file's encoding cannot hold: nothing is written
        const QByteArray before = readBytes(m);
        // The same edit is made in all three encodings. The two UTF-8 forms can hold the character
        // and are saved; Windows-1251 cannot, and then the file keeps its bytes and the page stays
        // marked as modified, so the edit is not lost.
        page->Editor->insertAt(QStringLiteral("// 漢\n"), 0, 0);
        if (c.encoding == rtl::TextFileEncoding::Cp1251) {
            EXPECT_THROW(page->SaveToFile(m), rtl::EFCreateError);
            EXPECT_EQ(readBytes(m), before);
            EXPECT_TRUE(page->Modified());
        } else {
            page->SaveToFile(m);
            EXPECT_EQ(readBytes(m), rtl::EncodeTextFile(QStringLiteral("// 漢\n// правка\n") + mainText, c.encoding));
        }
        page->SetModified(false);
        delete ide;
    }
}

// File identity is the file itself: names that differ in letter case are two files.
TEST_F(Ide, NamesThatDifferInCaseAreTwoFiles) {
    // The two names differ in one letter's case and the two texts in their line break. The file
    // system has to tell such names apart; on one that does not, the second write would replace
    // the first file.
    const QString upper = dir.filePath(QStringLiteral("Calc.pfs")), lower = dir.filePath(QStringLiteral("calc.pfs"));
    write(upper, QStringLiteral("begin end."));
    write(lower, QStringLiteral("begin\nend."));
    auto* ide = new TFmCompiler;
    ide->show();
    ide->OpenFiles({upper, lower});
    EXPECT_EQ(ide->EditorCount(), 2);
    EXPECT_NE(ide->PageIndexOf(upper), ide->PageIndexOf(lower));
    // the same file by another spelling of its path is one page
    EXPECT_EQ(ide->PageIndexOf(dir.path() + QStringLiteral("/./Calc.pfs")), ide->PageIndexOf(upper));
    // Save As onto a name of another case leaves the other page (and its edits) alone
    ide->GetFmEditors(ide->PageIndexOf(lower))->Editor->append(QStringLiteral("\n// kept"));
    ide->aFileNewExecute(true);
    // A single Yes is prepared, for replacing the file. A question about the edits in the other
    // page would get the default No and make the Save As fail, so the test also shows that it is
    // not asked.
    answers.replies = {QMessageBox::Yes}; // replace the existing file
    EXPECT_TRUE(ide->SaveAsTo(upper));
    EXPECT_EQ(ide->EditorCount(), 2) << "the old page of Calc.pfs closes, calc.pfs stays";
    ASSERT_GE(ide->PageIndexOf(lower), 0);
    EXPECT_TRUE(ide->GetFmEditors(ide->PageIndexOf(lower))->Modified());
    for (int i = 0; i < ide->EditorCount(); ++i) ide->GetFmEditors(i)->SetModified(false);
    delete ide;
}

// The IDE's keys reach it through real key events on the code editor: page switching,
// stack loading, bookmarks set and jumped to, and Trace Info breaking into a run.
TEST_F(Ide, KeysOnTheEditorSwitchPagesLoadTheStackAndSetBookmarks) {
    TFmCompiler* ide = open();
    ide->activateWindow();
    // Key presses and shortcuts depend on the active window, and activation is not immediate, so
    // the test waits for it and ends here if it does not come.
    ASSERT_TRUE(QTest::qWaitForWindowActive(ide));
    ide->ActivatePage(1);
    QsciScintilla* e = ide->GetEditor();
    QTest::keyClick(e, Qt::Key_Up, Qt::ControlModifier);
    EXPECT_EQ(ide->PageControl->currentIndex(), 0);
    // The editor is asked for again after the switch, since the active page now has a different
    // one. Sending the key to the old pointer would address the page in the background.
    QTest::keyClick(ide->GetEditor(), Qt::Key_Down, Qt::ControlModifier);
    EXPECT_EQ(ide->PageControl->currentIndex(), 1);

    // Shift+Ctrl+L loads a stack file and leaves the text alone
    const QString stack = dir.filePath(QStringLiteral("ScriptStack.xml"));
    write(stack, QStringLiteral("<ROOT><ROW SourcePos=\"4:3\" UnitName=\"main\"/></ROOT>"));
    answers.openFile = stack;
    e = ide->GetEditor();
    const QString text = e->text();
    QTest::keyClick(e, Qt::Key_L, Qt::ControlModifier | Qt::ShiftModifier);
    // The editor component has a command of its own on these keys that deletes the current line,
    // so an unchanged text shows that the IDE took the key first.
    EXPECT_EQ(e->text(), text);
    EXPECT_TRUE(FmStack) << "the stack window opened";

    // Ctrl+Shift+3 on line 4 sets bookmark 3, Ctrl+3 jumps back to it, a second Ctrl+Shift+3
    // there clears it; the shifted sign of the digit key works as the digit
    TFmEditor* page = ide->GetFmEditor();
    // The stack window has just opened and may have taken the focus, so the editor gets it back
    // before the bookmark keys are sent.
    e->setFocus();
    page->GotoLineCentred(4);
    QTest::keyClick(e, Qt::Key_3, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(page->BookmarkLine(3), 4);
    page->GotoLineCentred(1);
    QTest::keyClick(e, Qt::Key_3, Qt::ControlModifier);
    EXPECT_EQ(page->CaretLine(), 4);
    QTest::keyClick(e, Qt::Key_NumberSign, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(page->BookmarkLine(3), 0);
    EXPECT_EQ(e->text(), text) << "no key typed into the text";
    delete ide;
}

// The key has to arrive while the script is running and not paused. A routine made for the test
// sends it from inside the run and then processes events, so that the IDE can see it.
TEST_F(Ide, TraceInfoBreaksIntoARunThatGoesOnWithoutAPause) {
    TFmCompiler* ide = open();
    ide->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(ide));
    // the script lets messages through while it runs (as a window of its own would)
    int pumps = 0;
    // Only the address of this variable is used: it marks what the test adds to the global unit,
    // so that RemoveItems can take out just that. The mark is reset right after adding, so later
    // additions do not carry it.
    static const int owner = 0;
    fs::fsGlobalUnit()->AddedBy = &owner;
    fs::fsGlobalUnit()->AddMethod(QStringLiteral("procedure Pump"),
                              [&](const fs::Variant&, fs::TfsClassVariable*, const QString&, fs::TfsParams&) {
                                  // The key is pressed on the first call alone. The IDE's state is
                                  // refreshed first because the step command has to be enabled for
                                  // its shortcut to work.
                                  if (++pumps == 1) {
                                      ide->UpdateState(); // what the window's state timer runs meanwhile
                                      EXPECT_TRUE(ide->Action(QStringLiteral("ARunStep"))->isEnabled());
                                      QTest::keyClick(ide->GetEditor(), Qt::Key_F8);
                                  }
                                  QCoreApplication::processEvents();
                                  return fs::Variant();
                              });
    fs::fsGlobalUnit()->AddedBy = nullptr;
    ide->GetFmEditor()->Editor->setText(QStringLiteral("var i: Integer;\nbegin\n  Pump;\n  i := 1;\n  i := 2;\nend."));
    int pausedAt = 0;
    QObject::connect(ide, &TFmCompiler::Paused, ide, [&] {
        pausedAt = fs::fsPosToPoint(ide->FCurrentPos).y();
        // Ends the held run from the event loop; without it the run command below would not
        // return.
        QTimer::singleShot(0, ide, [ide] { ide->aRunStopExecute(); });
    });
    ide->aRunRunExecute(ide->Action(QStringLiteral("aRunRun")));
    // The global unit outlives the test, and the routine holds references to this test's locals,
    // so it has to be removed before they go.
    fs::fsGlobalUnit()->RemoveItems(&owner);
    EXPECT_EQ(pumps, 1);
    EXPECT_EQ(pausedAt, 4) << "the next statement after the key holds the run";
    ide->GetFmEditor()->SetModified(false);
    delete ide;
}
