// The script IDE driven headless: pages and the stored file set, compiling a
// project with a unit, a breakpoint pause with a watch, stepping and stopping,
// a run error, Save As onto a file open elsewhere.
#include "scripthost/Fm_Compiler.h"
#include "scripthost/Fm_CompilerIde.h"
#include "scripthost/Fm_Debug.h"
#include "scripthost/Fm_Editor.h"

#include "script/fsScript.h"
#include "support/Un_Custom.h"
#include "uikit/Dialogs.h"

#include <Qsci/qsciscintilla.h>

#include <QAction>
#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QPlainTextEdit>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <gtest/gtest.h>

using namespace brisca;

namespace {

QApplication& app() {
    static int argc = 1;
    static char name[] = "test_ide";
    static char* argv[] = {name, nullptr};
    static QApplication* a = new QApplication(argc, argv);
    return *a;
}

struct Answers : uikit::DialogHandler {
    QStringList asked;
    QList<QMessageBox::StandardButton> replies;
    QString saveAs;
    QMessageBox::StandardButton messageBox(QWidget*, QMessageBox::Icon, const QString&, const QString& text,
                                           QMessageBox::StandardButtons, QMessageBox::StandardButton) override {
        asked << text;
        return replies.isEmpty() ? QMessageBox::No : replies.takeFirst();
    }
    QString saveFileName(QWidget*, const uikit::SaveFileRequest&) override { return saveAs; }
    int execDialog(QDialog&) override { return 0; }
};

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

class Ide : public ::testing::Test {
protected:
    void SetUp() override {
        app();
        ASSERT_TRUE(dir.isValid());
        mainFile = dir.filePath(QStringLiteral("main.pfs"));
        unitFile = dir.filePath(QStringLiteral("u.pfs"));
        write(mainFile, QString::fromUtf8(kMain));
        write(unitFile, QString::fromUtf8(kUnit));
        ResetScriptHostState();
    }
    // A window with the unit and the main file open and main set as the project.
    TFmCompiler* open() {
        auto* ide = new TFmCompiler;
        ide->show();
        ide->FileOpenOwner(unitFile);
        ide->FileOpenOwner(mainFile);
        ide->SetProject(ide->GetFmEditor());
        return ide;
    }
    QTemporaryDir dir;
    QString mainFile, unitFile;
    Answers answers;
    uikit::ScopedDialogHandler scoped{&answers};
};

} // namespace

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
    app();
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

TEST_F(Ide, CompileKeepsTheLastGoodModuleAndSkipsAnUpToDateProject) {
    TFmCompiler* ide = open();
    ide->aRunCompileExecute();
    const QString pfe = dir.filePath(QStringLiteral("main.pfe"));
    ASSERT_TRUE(QFile::exists(pfe));
    EXPECT_TRUE(QFile::exists(dir.filePath(QStringLiteral("u.pfe"))));
    EXPECT_FALSE(FmError);
    const QDateTime stamp = QFileInfo(pfe).lastModified();
    EXPECT_EQ(ide->GetFmEditor()->ExecutableLines, (QStringList{"4", "5"}));
    QTest::qWait(20);
    ide->aRunCompileExecute();
    EXPECT_EQ(QFileInfo(pfe).lastModified(), stamp) << "nothing changed: nothing compiled";

    QFile f(pfe);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray good = f.readAll();
    f.close();
    ide->GetFmEditor()->Editor->setText(QStringLiteral("uses u;\nbegin\n  i := ;\nend."));
    ide->aRunCompileExecute();
    ASSERT_TRUE(FmError);
    EXPECT_TRUE(FmError->Memo->toPlainText().startsWith(QStringLiteral("[Error Compile] ") + mainFile + "(3): "))
        << FmError->Memo->toPlainText().toStdString();
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), good) << "a failed compile leaves the old module in place";
    f.close();
    ide->GetFmEditor()->Editor->setText(QString::fromUtf8(kMain));
    ide->aRunCompileExecute();
    EXPECT_FALSE(FmError);
    delete ide;
}

TEST_F(Ide, BreakpointPauseWatchStepStopAndRunError) {
    TFmCompiler* ide = open();
    TFmEditor* unitPage = ide->GetFmEditors(0);
    unitPage->ToggleBreakpoint(5);
    ide->aWatchAddExecute(); // no selection: an empty watch is not useful, remove it below
    FmWatch->ListView->clear();
    FmWatch->WatchAdd(QStringLiteral("x"));
    zembo::DirConfig = QStringLiteral("/client/config");

    struct Seen {
        bool paused = false, running = false, closeRefused = false;
        int activeIndex = -1, caret = 0, stepRow = 0;
        QString watch, dirConfig, stepUnit, stepWatches;
    } seen;
    std::function<void()> firstPause, secondPause;
    int pauses = 0;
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
        seen.closeRefused = !ide->close();
        FmWatch->WatchAdd(QStringLiteral("k"));
        if (const QString out = qEnvironmentVariable("QIM_SCREENSHOT_DIR"); !out.isEmpty()) {
            ide->aStackViewExecute();
            ide->SelectSide(FmWatch);
            ide->resize(900, 600);
            QTest::qWait(200);
            ide->grab().save(out + QStringLiteral("/scripthost_ide_paused.png"));
        }
        ide->aRunRunExecute(ide->Action(QStringLiteral("ARunStep")));
    };
    ide->aRunRunExecute(ide->Action(QStringLiteral("aRunRun")));
    EXPECT_TRUE(seen.paused);
    EXPECT_TRUE(seen.running);
    EXPECT_TRUE(seen.closeRefused) << "the window stays while a run is paused";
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
    EXPECT_EQ(pauses, 2);
    EXPECT_FALSE(FmError) << "a stopped run is no error";
    QObject::disconnect(ide, &TFmCompiler::Paused, nullptr, nullptr);

    // a run error: the error window names the unit and the line, the page shows it
    unitPage->ToggleBreakpoint(5);
    ide->ActivatePage(1);
    ide->GetFmEditor()->Editor->setText(QStringLiteral("uses u;\nbegin\n  Fail;\nend."));
    ide->aRunRunExecute(ide->Action(QStringLiteral("aRunRun")));
    ASSERT_TRUE(FmError);
    EXPECT_EQ(FmError->Memo->toPlainText(), QStringLiteral("[Error Execute] ") + unitFile + "(10): boom");
    EXPECT_EQ(ide->PageControl->currentIndex(), 0);
    EXPECT_EQ(ide->GetFmEditor()->CaretLine(), 10);
    EXPECT_EQ(zembo::DirConfig, QStringLiteral("/client/config"));
    ide->GetFmEditors(1)->SetModified(false);
    delete ide;
}

TEST_F(Ide, FileSetWithBreakpointsAndBookmarksSurvivesARestart) {
    TFmCompiler* ide = open();
    ide->GetFmEditors(0)->ToggleBreakpoint(5);
    ide->GetFmEditors(0)->ToggleBreakpoint(10);
    ide->GetFmEditors(0)->SetBookmark(2, 6);
    ide->GetFmEditors(1)->SetBookmark(0, 4);
    ide->aFileNewExecute(true); // an unnamed page is not stored
    ide->ActivatePage(0);
    delete ide;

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

    answers.replies = {QMessageBox::Yes, QMessageBox::Yes};
    EXPECT_TRUE(ide->aFileSaveAsExecute());
    EXPECT_EQ(ide->EditorCount(), 2);
    EXPECT_EQ(ide->PageIndexOf(unitFile), ide->PageControl->currentIndex());
    delete ide;
}

TEST_F(Ide, ReplaceAsksPerMatchAndYesToAllReplacesTheRest) {
    TFmCompiler* ide = open();
    ide->GetFmEditor()->Editor->setText(QStringLiteral("a := 1;\na := 2;\nb := a;\na := a + b;"));
    ide->FSearchText = QStringLiteral("a");
    ide->FReplaceText = QStringLiteral("x");
    ide->FSearchWholeWords = true;
    QStringList asked;
    QList<TFmCompiler::TReplaceAction> replies = {TFmCompiler::raSkip, TFmCompiler::raReplace,
                                                  TFmCompiler::raReplaceAll};
    ide->ReplaceConfirm = [&](const QString& found, const QString&, int line, int column) {
        asked << QStringLiteral("%1@%2:%3").arg(found).arg(line).arg(column);
        return replies.takeFirst();
    };
    EXPECT_TRUE(ide->DoSearchReplaceText(true, false));
    EXPECT_EQ(ide->GetFmEditor()->Text(), QStringLiteral("a := 1;\nx := 2;\nb := x;\nx := x + b;"));
    EXPECT_EQ(asked, (QStringList{"a@1:1", "a@2:1", "a@3:6"}));

    ide->FSearchText = QStringLiteral("nowhere");
    EXPECT_FALSE(ide->DoSearchReplaceText(false, false));
    EXPECT_EQ(ide->StatusPanel(2)->text(), QStringLiteral("Текст не найден"));
    ide->GetFmEditor()->SetModified(false);
    delete ide;
}
