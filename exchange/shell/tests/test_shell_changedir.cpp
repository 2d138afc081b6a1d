// The configuration-folder chooser: the history store with its branches, the
// folder tree of the history, choosing, and a corrupt store.
#include "ShellFixture.h"

#include "exchange/shell/Form_ChangeDir.h"
#include "exchange/shell/Form_ChangeDirBranchName.h"
#include "exchange/shell/Form_ChoiseDirBranchName.h"
#include "registry/Registry.h"
#include "rtl/Paths.h"
#include "support/Un_Custom.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeView>
#include <QTreeWidget>
#include <QFileSystemModel>

using namespace qimexch;
using namespace shelltest;

// Drives the real folder chooser and its branch dialogs against a registry store and temporary
// folders that each fixture test starts afresh. Most tests seed the store through writeValues,
// then either prepare a TChangeDirForm and trigger its actions directly, or run
// TChangeDirForm::Dialog and act inside the onDialog hook. Questions and name prompts are answered
// from queues that must be filled before the action that asks. Results are checked twice, in the
// form's FHistory and Store and in the registry, because the two may differ until the history is
// saved. The prefix tree behind the tree view is tested alone, without a window.
void PrintTo(const QString& s, std::ostream* os) { *os << s.toStdString(); }

namespace {

// Prints the tree in preorder with two spaces per level, leaving out the root, which has no row.
// Children are printed in stored order, so a comparison checks the sorting as well as the nesting.
QString dump(const TDirTreeNode& n, int depth = 0) {
    QString s;
    for (const auto& c : n.Children) s += QString(depth * 2, u' ') + c->Caption + u'\n' + dump(*c, depth + 1);
    return s;
}

// Answers the branch name dialogs from a queue as a user would: the name typed, then Enter
// (the name dialog checks it) or "Сохранить" (the pick dialog).
struct ChooserDialogs : RecordingDialogs {
    // One queue serves both name dialogs and each prompt takes one entry. With the queue empty the
    // prompt counts as cancelled, so a test that expects no name has nothing to set.
    QStringList inputs;
    // Works the widgets of the dialog directly instead of entering a modal loop, then returns
    // whatever result the form itself set. A name the form refuses therefore comes back as
    // Rejected, after the form has shown its own message.
    int execDialog(QDialog& d) override {
        if (auto* n = qobject_cast<TChangeDirBranchNameForm*>(&d)) {
            messages << QStringLiteral("input|") + d.windowTitle();
            if (inputs.isEmpty()) return QDialog::Rejected;
            n->edName->setText(inputs.takeFirst());
            QTest::keyClick(n->edName, Qt::Key_Return);
            return n->result();
        }
        if (auto* c = qobject_cast<TChoiseDirBranchNameForm*>(&d)) {
            messages << QStringLiteral("input|") + d.windowTitle();
            if (inputs.isEmpty()) return QDialog::Rejected;
            c->cbName->setEditText(inputs.takeFirst());
            c->btnSave->click();
            return c->result();
        }
        // Other dialogs, the chooser window among them, fall through to the base class, where
        // tests hook in with onDialog and dialogResult.
        return RecordingDialogs::execDialog(d);
    }
};

class ChangeDirTest : public ::testing::Test {
protected:
    // The registry outlives a single test, so the whole default key is removed before anything is
    // read. The three folders really exist on disk, and their names carry the closing slash that
    // history entries have.
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        registry::TRegistry reg;
        reg.DeleteKey(QStringLiteral("\\") + zembo::GetDefaultRegPath(false));
        uikit::setDialogHandler(&dialogs);
        for (const char* d : {"a", "b", "c"}) QDir().mkpath(dir.filePath(QString::fromLatin1(d)));
        a = dir.filePath(QStringLiteral("a/"));
        b = dir.filePath(QStringLiteral("b/"));
        c = dir.filePath(QStringLiteral("c/"));
    }
    // The chooser instance survives a call of Dialog, so it is freed here or the next test would
    // meet this one's window. The handler is a member of the fixture and must be unhooked before
    // the fixture goes.
    void TearDown() override {
        TChangeDirForm::FreeInstance();
        uikit::setDialogHandler(nullptr);
    }
    // Creates the key when needed and overwrites only the names given; other values under the key
    // stay. The corrupt-store test relies on this when it replaces Counter and Branch but keeps
    // the name of branch 1.
    static void writeValues(const QString& key, const QList<QPair<QString, QString>>& values) {
        registry::TRegistry reg;
        ASSERT_TRUE(reg.OpenKey(QStringLiteral("\\") + zembo::GetDefaultRegPath(false) + key, true));
        // A history is stored as value names with empty data, so the order of writing here is the
        // order of the history.
        for (const auto& v : values) reg.WriteString(v.first, v.second);
    }
    // A key that does not exist and a key without values both give an empty list, which is enough
    // for the checks that a branch was removed or nothing was written.
    static QStringList valueNames(const QString& key) {
        registry::TRegistry reg;
        return reg.OpenKeyReadOnly(QStringLiteral("\\") + zembo::GetDefaultRegPath(false) + key) ? reg.GetValueNames()
                                                                                                 : QStringList();
    }
    static QString value(const QString& key, const QString& name) {
        registry::TRegistry reg;
        return reg.OpenKeyReadOnly(QStringLiteral("\\") + zembo::GetDefaultRegPath(false) + key)
                   ? reg.ReadString(name)
                   : QStringLiteral("<none>");
    }
    // Finds a row by its exact text, so it suits the list view, where a row shows the whole
    // folder. In the tree view rows hold only path parts. Without a match the selection stays as
    // it was.
    void select(TChangeDirForm& f, const QString& folder) {
        for (QTreeWidgetItemIterator it(f.vtHistory); *it; ++it)
            if ((*it)->text(0) == folder) {
                // The old selection is cleared first so that the actions see one folder only, both
                // as the current and as the selected row.
                f.vtHistory->clearSelection();
                f.vtHistory->setCurrentItem(*it);
                (*it)->setSelected(true);
            }
    }

    QTemporaryDir dir;
    ChooserDialogs dialogs;
    QString a, b, c;
};

TEST(HistoryTree, PrefixTreeOfFolders) {
    // The root is only a holder: every visible row is a descendant, and rows split as paths with a
    // common beginning arrive.
    TDirTreeNode root;
    AddHistoryTree(root, QStringLiteral("/exch/Budget/"));
    EXPECT_EQ(dump(root), QStringLiteral("/exch/Budget/\n"));
    // The two paths share "/exch/", so the single row "/exch/Budget/" is split into a parent
    // "/exch/" with the children "Budget/" and "Plans/".
    AddHistoryTree(root, QStringLiteral("/exch/Plans/"));
    EXPECT_EQ(dump(root), QStringLiteral("/exch/\n  Budget/\n  Plans/\n"));
    // Only "/" is common now, so the split moves one level higher and the whole "/exch/" branch
    // sinks under the new row.
    AddHistoryTree(root, QStringLiteral("/data/"));
    EXPECT_EQ(dump(root), QStringLiteral("/\n  exch/\n    Budget/\n    Plans/\n  data/\n"));
    AddHistoryTree(root, QStringLiteral("/EXCH/"));            // exists already (case does not count)
    AddHistoryTree(root, QStringLiteral("/exch/Plans/x.cfg")); // its folder exists
    AddHistoryTree(root, QStringLiteral("nofolder"));          // no folder part, no row
    // stored "\" paths are read too; another root stands apart
    AddHistoryTree(root, QStringLiteral("\\exch\\Budget\\2026\\"));
    AddHistoryTree(root, QStringLiteral("C:\\Exch\\"));
    // Until here siblings stood in order of arrival, with "exch/" before "data/". Sorting works on
    // every level and leaves the nesting alone.
    SortHistoryTree(root);
    EXPECT_EQ(dump(root), QStringLiteral("/\n  data/\n  exch/\n    Budget/\n      2026/\n    Plans/\nC:/Exch/\n"));
}

TEST_F(ChangeDirTest, BranchesCopyMoveAndDelete) {
    writeValues(QStringLiteral("\\DirHistory"), {{a, QString()}, {b, QString()}});
    TChangeDirForm f;
    f.SetCurrentDir(a);
    // Prepare loads the stored history and branches without showing the window, so the actions can
    // be triggered straight away.
    f.Prepare(false);
    EXPECT_EQ(f.FHistory, (QStringList{a, b}));
    // The default branch is listed although the store has no branch key yet, and it offers no
    // deletion.
    EXPECT_EQ(f.cbBranches->count(), 1);
    EXPECT_FALSE(f.aBranchDel->isVisible());

    // The answer has to be queued before the trigger, since the name dialog runs inside it.
    dialogs.inputs = {QStringLiteral("X")};
    f.aBranchAdd->trigger();
    // Layout of the store: Counter holds the last number given out, Branch the number in use, and
    // a value named by a number holds that branch's name. The folders of branch 1 lie in the key
    // with the suffix "_1"; the default branch is number 0 and uses the key without a suffix.
    EXPECT_EQ(value(QStringLiteral("\\DirHistoryBranches"), QStringLiteral("Counter")), QStringLiteral("1"));
    EXPECT_EQ(value(QStringLiteral("\\DirHistoryBranches"), QStringLiteral("Branch")), QStringLiteral("1"));
    EXPECT_EQ(value(QStringLiteral("\\DirHistoryBranches"), QStringLiteral("1")), QStringLiteral("X"));
    EXPECT_EQ(valueNames(QStringLiteral("\\DirHistoryBranches_1")), (QStringList{a, b}))
        << "a copy of the history shown";
    EXPECT_EQ(f.cbBranches->currentText(), QStringLiteral("X"));
    // The default name is not among the stored names, yet it must count as taken.
    dialogs.inputs = {QStringLiteral("- по умолчанию -")};
    f.aBranchAdd->trigger();
    EXPECT_TRUE(dialogs.messages.last().endsWith(QStringLiteral("Уже есть такое название в списке.")));

    // move b to a new branch Y: Y holds it, X shows it no more, X stays current
    select(f, b);
    dialogs.inputs = {QStringLiteral("Y")};
    f.aHistoryDirMoveToGroup->trigger();
    // A name that is not in the list creates a branch, so Y gets number 2 and its key receives
    // only the folder moved.
    EXPECT_EQ(valueNames(QStringLiteral("\\DirHistoryBranches_2")), QStringList{b});
    EXPECT_EQ(f.FHistory, QStringList{a});
    EXPECT_EQ(f.Store.Current, 1);
    EXPECT_EQ(value(QStringLiteral("\\DirHistoryBranches"), QStringLiteral("Counter")), QStringLiteral("2"));

    // deleting asks; No keeps everything, Yes falls back to the default branch
    dialogs.answers = {QMessageBox::No};
    // With No the branch must survive, so the next check reads the store and not the form.
    f.aBranchDel->trigger();
    // The stored key of X still lists b. The move took b out of FHistory, the list in memory, and
    // that list has not been saved since.
    EXPECT_EQ(valueNames(QStringLiteral("\\DirHistoryBranches_1")), (QStringList{a, b}));
    dialogs.answers = {QMessageBox::Yes};
    f.aBranchDel->trigger();
    EXPECT_TRUE(valueNames(QStringLiteral("\\DirHistoryBranches_1")).isEmpty());
    EXPECT_EQ(f.Store.Current, 0);
    EXPECT_EQ(f.cbBranches->currentText(), TDirHistoryStore::DefaultBranchName);
    // Counter is the last number given out and not the number of branches, so it stays 2 although
    // only Y is left besides the default.
    EXPECT_EQ(value(QStringLiteral("\\DirHistoryBranches"), QStringLiteral("Counter")), QStringLiteral("2"));
    // Falling back loads the default history again, which the work on X and Y never touched, so b
    // is back.
    EXPECT_EQ(f.FHistory, (QStringList{a, b}));
}

TEST_F(ChangeDirTest, CorruptDirectoryIsReportedAndNotRewritten) {
    // Counter is not a number here, while the current branch and its name are well formed. The
    // point is that the readable rest must not be used or overwritten on the strength of a broken
    // directory.
    writeValues(QStringLiteral("\\DirHistoryBranches"), {{QStringLiteral("Counter"), QStringLiteral("abc")},
                                                         {QStringLiteral("Branch"), QStringLiteral("1")},
                                                         {QStringLiteral("1"), QStringLiteral("Старые настройки")}});
    writeValues(QStringLiteral("\\DirHistoryBranches_1"), {{c, QString()}});
    writeValues(QStringLiteral("\\DirHistory"), {{a, QString()}});
    bool shown = false;
    dialogs.onDialog = [&](QDialog&) { shown = true; };
    dialogs.dialogResult = QDialog::Rejected;
    QString chosen;
    bool changed = false;
    // False follows from the rejected dialog and not from the read error, which is reported
    // separately.
    EXPECT_FALSE(TChangeDirForm::Dialog(a, false, chosen, changed));
    EXPECT_TRUE(shown) << "the window still opens";
    ASSERT_FALSE(dialogs.messages.isEmpty());
    EXPECT_TRUE(dialogs.messages[0].contains(QStringLiteral("abc")));
    // The instance is still there after Dialog returns, so its state can be examined and its
    // actions used.
    TChangeDirForm* f = TChangeDirForm::Instance();
    EXPECT_EQ(f->FHistory, QStringList{a}) << "the default branch is used";
    // A name is queued on purpose: with an empty queue the prompt would count as cancelled and the
    // unchanged store would prove nothing about the refusal.
    dialogs.inputs = {QStringLiteral("Новый")};
    f->aBranchAdd->trigger(); // refused: the directory could not be read
    // All three places, the bad counter, the branch name and the branch's folders, must hold
    // exactly what was written at the start.
    EXPECT_EQ(value(QStringLiteral("\\DirHistoryBranches"), QStringLiteral("Counter")), QStringLiteral("abc"));
    EXPECT_EQ(value(QStringLiteral("\\DirHistoryBranches"), QStringLiteral("1")), QStringLiteral("Старые настройки"));
    EXPECT_EQ(valueNames(QStringLiteral("\\DirHistoryBranches_1")), QStringList{c});

    // a current branch without a name falls back to the default one
    writeValues(QStringLiteral("\\DirHistoryBranches"),
                {{QStringLiteral("Counter"), QStringLiteral("2")}, {QStringLiteral("Branch"), QStringLiteral("2")}});
    // A bare store without a form shows that the fallback belongs to the loading itself.
    TDirHistoryStore store;
    store.LoadBranches();
    EXPECT_TRUE(store.ReadError.isEmpty());
    EXPECT_EQ(store.Current, 0);
    // LoadBranches also writes: Branch goes from 2 to 0 in the registry.
    EXPECT_EQ(value(QStringLiteral("\\DirHistoryBranches"), QStringLiteral("Branch")), QStringLiteral("0"))
        << "the store names the branch in use";
    // The two entries are the default branch and branch 1. Number 2 has no name and gets no entry,
    // even though Counter reaches it.
    ASSERT_EQ(store.Branches.size(), 2u);
    EXPECT_EQ(store.Branches[1].Name, QStringLiteral("Старые настройки"));
}

TEST_F(ChangeDirTest, ChoosingFromTheHistoryAndANewFolder) {
    // The folder "gone/" is never created, so it stands in the history without existing on disk.
    writeValues(QStringLiteral("\\DirHistory"),
                {{a, QString()}, {b, QString()}, {dir.filePath(QStringLiteral("gone/")), QString()}});
    // choose b from the history
    dialogs.onDialog = [&](QDialog& d) {
        auto& f = static_cast<TChangeDirForm&>(d);
        select(f, a);
        EXPECT_FALSE(f.aHistoryChoice->isEnabled()) << "the current folder is not chosen again";
        select(f, b);
        // Inside the hook a failed assertion leaves only the lambda; the test itself continues
        // after Dialog.
        ASSERT_TRUE(f.aHistoryChoice->isEnabled());
        f.aHistoryChoice->trigger();
    };
    dialogs.dialogResult = QDialog::Accepted;
    QString chosen;
    // Starts as true so that the later check proves Dialog sets the flag itself.
    bool changed = true;
    EXPECT_TRUE(TChangeDirForm::Dialog(a, false, chosen, changed));
    EXPECT_EQ(chosen, b);
    EXPECT_FALSE(changed);
    // re-register on the current folder
    dialogs.onDialog = [&](QDialog& d) {
        auto& f = static_cast<TChangeDirForm&>(d);
        select(f, a);
        // The forced choice accepts the very folder that the plain choice had disabled. It returns
        // the same path, and only the changed flag tells the caller that something is to be done.
        f.aChoiceHistoryForce->trigger();
    };
    EXPECT_TRUE(TChangeDirForm::Dialog(a, false, chosen, changed));
    EXPECT_EQ(chosen, a);
    EXPECT_TRUE(changed);
    // a folder that is gone: asked, No keeps the window open
    dialogs.onDialog = [&](QDialog& d) {
        auto& f = static_cast<TChangeDirForm&>(d);
        select(f, dir.filePath(QStringLiteral("gone/")));
        // The answer is set in the hook, just before the choice that asks the question.
        dialogs.answers = {QMessageBox::No};
        f.aHistoryChoice->trigger();
        EXPECT_EQ(f.CurrentDir(), a);
    };
    dialogs.dialogResult = QDialog::Rejected;
    EXPECT_FALSE(TChangeDirForm::Dialog(a, false, chosen, changed));
    EXPECT_TRUE(dialogs.messages.last().contains(QStringLiteral("не существует или нет доступа.\r\nВсе равно")));
    // the new-folder page appends a new folder to the history and saves it
    dialogs.onDialog = [&](QDialog& d) {
        auto& f = static_cast<TChangeDirForm&>(d);
        f.edNewDir->setText(c);
        // The action states are refreshed by hand, so that the check sees the state for the text
        // just entered.
        f.UpdateActions();
        ASSERT_TRUE(f.aDirChoice->isEnabled());
        f.aDirChoice->trigger();
    };
    dialogs.dialogResult = QDialog::Accepted;
    EXPECT_TRUE(TChangeDirForm::Dialog(a, true, chosen, changed));
    EXPECT_EQ(chosen, c);
    // The chosen folder is written at the end of the stored history without a separate save by the
    // test.
    EXPECT_EQ(valueNames(QStringLiteral("\\DirHistory")).last(), c);
}

// Pasted lines are taken as they are, folders that do not exist included
// (as the action's hint says); only duplicates in any letter case are left out.
TEST_F(ChangeDirTest, PasteTakesEveryLineOnceAndReorderKeepsTheRest) {
    TChangeDirForm f;
    f.SetCurrentDir(a);
    f.Prepare(false);
    const QString nowhere = dir.filePath(QStringLiteral("nowhere/"));
    // This line keeps its quotes and has no closing slash, so the check shows that pasted text is
    // not rewritten.
    const QString quoted = QStringLiteral("\"%1\"").arg(dir.filePath(QStringLiteral("with blank")));
    const int messages = int(dialogs.messages.size());
    // Six lines with mixed line ends go in and four come out: the upper-case forms of b and of the
    // missing folder repeat earlier lines, and the first spelling is the one kept.
    QApplication::clipboard()->setText(a + QStringLiteral("\r\n") + b + QStringLiteral("\n") + b.toUpper() +
                                       QStringLiteral("\n") + nowhere + QStringLiteral("\n") + quoted +
                                       QStringLiteral("\n") + nowhere.toUpper());
    f.aHistoryPasteToClipboard->trigger();
    EXPECT_EQ(f.FHistory, (QStringList{a, b, nowhere, quoted}));
    EXPECT_EQ(int(dialogs.messages.size()), messages) << "nothing to say: " << dialogs.messages.join(u'\n').toStdString();
    select(f, b);
    // Moving works on the focused row, hence the selection before it. Folder b rises one place and
    // the other entries keep their order.
    f.MoveFocused(2);
    EXPECT_EQ(f.FHistory, (QStringList{b, a, nowhere, quoted}));
    EXPECT_TRUE(valueNames(QStringLiteral("\\DirHistory")).isEmpty()) << "nothing written until saved";
    f.aHistorySave->trigger();
    EXPECT_EQ(valueNames(QStringLiteral("\\DirHistory")), (QStringList{b, a, nowhere, quoted}));
}

// The name dialog checks as the user types: "Сохранить" only for a name not taken; Enter on a
// taken name says why and keeps the dialog open. The pick dialog offers the branches.
TEST_F(ChangeDirTest, BranchNameDialogsValidateAsTheUserTypes) {
    TChangeDirBranchNameForm named;
    EXPECT_EQ(named.windowTitle(), QStringLiteral("Название настроек истории каталогов"));
    // This validator refuses only "X" in either case. It would accept an empty or blank name, so
    // the two checks that follow show that the dialog rejects those on its own.
    named.OnValidate = [](const QString& name, bool& valid) { valid = name.compare(u"X", Qt::CaseInsensitive) != 0; };
    named.SetName(QString());
    EXPECT_FALSE(named.btnSave->isEnabled());
    QTest::keyClicks(named.edName, QStringLiteral("  "));
    EXPECT_FALSE(named.btnSave->isEnabled()) << "blanks are no name";
    // The field now holds two blanks and "x". That text is not equal to "X", so the refusal shows
    // that the blanks are trimmed before the validator is asked.
    QTest::keyClicks(named.edName, QStringLiteral("x"));
    EXPECT_FALSE(named.btnSave->isEnabled()) << "taken in another letter case";
    QTest::keyClick(named.edName, Qt::Key_Return);
    // Rejected is also the result of a dialog that has not finished, so this says that Enter did
    // not accept the name.
    EXPECT_EQ(named.result(), QDialog::Rejected);
    EXPECT_TRUE(dialogs.messages.last().endsWith(QStringLiteral("Уже есть такое название в списке.")));
    QTest::keyClicks(named.edName, QStringLiteral("y"));
    EXPECT_TRUE(named.btnSave->isEnabled());
    named.btnSave->click();
    EXPECT_EQ(named.result(), QDialog::Accepted);
    // The field holds "  xy"; the name is handed out trimmed.
    EXPECT_EQ(named.GetName(), QStringLiteral("xy"));

    TChoiseDirBranchNameForm pick;
    EXPECT_EQ(pick.windowTitle(), QStringLiteral("Выбор настроек истории каталогов"));
    // The names come as one text with a line each. The closing line break must not add an empty
    // entry, hence the count of two.
    pick.SetNames(TDirHistoryStore::DefaultBranchName + QStringLiteral("\nОтчётность\n"));
    EXPECT_EQ(pick.cbName->count(), 2);
    // Nothing is picked at first, although the list is filled.
    EXPECT_FALSE(pick.btnSave->isEnabled());
    pick.cbName->setCurrentIndex(1);
    EXPECT_TRUE(pick.btnSave->isEnabled());
    EXPECT_EQ(pick.GetName(), QStringLiteral("Отчётность"));
}

// The current folder given without its closing separator is still the current folder; history
// membership ignores letter case; the folder tree opens on the current folder when its page
// comes up; the popup has its three sub-menus; the window keeps its placement.
TEST_F(ChangeDirTest, CurrentFolderCaseTreePopupAndPlacement) {
    // The parents "Q/" and "q/" differ only in case, which the tree joins into one row.
    const QString upper = dir.filePath(QStringLiteral("Q/one/")), lower = dir.filePath(QStringLiteral("q/two/"));
    writeValues(QStringLiteral("\\DirHistory"), {{a, QString()}, {upper, QString()}, {lower, QString()}});
    TChangeDirForm f;
    f.SetCurrentDir(rtl::ExcludeTrailingPathDelimiter(a));
    f.Prepare(false);
    select(f, a);
    EXPECT_FALSE(f.aHistoryChoice->isEnabled()) << "the current folder without its separator";
    // The text has the separator and the current folder was given without it, so both spellings
    // must compare as equal.
    f.edNewDir->setText(a);
    f.UpdateActions();
    EXPECT_FALSE(f.aDirChoice->isEnabled());
    // in the tree the second folder hangs below the row of the first one's letter case
    f.SetViewMode(TChangeDirForm::vmTree);
    // The row is searched by its own part, since a tree row does not show the whole path. Its
    // parent reads "Q/", so the focused folder is spelled "Q/two/" while the history holds
    // "q/two/"; the choice is enabled only because the lookup ignores case.
    QTreeWidgetItem* two = nullptr;
    for (QTreeWidgetItemIterator it(f.vtHistory); *it; ++it)
        if ((*it)->text(0) == QStringLiteral("two/")) two = *it;
    ASSERT_TRUE(two);
    f.vtHistory->setCurrentItem(two);
    EXPECT_TRUE(f.aHistoryChoice->isEnabled()) << f.FocusedFolder().toStdString();
    // the new-folder page
    f.pControl->setCurrentIndex(1);
    // The file system model gives paths without a closing separator, so it is removed from the
    // expected folder too.
    EXPECT_EQ(f.ShellModel->filePath(f.ShellTree->currentIndex()), rtl::ExcludeTrailingPathDelimiter(a));
    // the popup
    QStringList subMenus;
    // Each sub-menu is noted as its title and its number of actions, in the order of the popup;
    // plain entries are passed over.
    for (QAction* act : f.HistoryPopup()->actions())
        if (act->menu()) subMenus << act->text() + u':' + QString::number(act->menu()->actions().size());
    EXPECT_EQ(subMenus, (QStringList{QStringLiteral("Отображение каталогов истории:3"),
                                     QStringLiteral("Управление каталогами в списке:5"),
                                     QStringLiteral("Управление порядком строк в списке:4")}));
    // placement: stored when the window closes, back at the next opening
    dialogs.onDialog = [](QDialog& d) {
        d.resize(710, 530);
        d.done(QDialog::Rejected);
    };
    dialogs.dialogResult = QDialog::Rejected;
    QString chosen;
    bool changed = false;
    TChangeDirForm::Dialog(a, false, chosen, changed);
    // Without freeing the instance the second opening could show the right size just because the
    // same window was still alive. A new one has to read the stored placement.
    TChangeDirForm::FreeInstance();
    QSize seen;
    dialogs.onDialog = [&](QDialog& d) { seen = d.size(); };
    TChangeDirForm::Dialog(a, false, chosen, changed);
    EXPECT_EQ(seen, QSize(710, 530));
}

TEST_F(ChangeDirTest, Screenshot) {
    const QString out = qEnvironmentVariable("QIM_SCREENSHOT_DIR");
    // The pictures are for people to look at, so a normal run skips this test and writes no files.
    if (out.isEmpty()) GTEST_SKIP() << "QIM_SCREENSHOT_DIR not set";
    writeValues(QStringLiteral("\\DirHistory"),
                {{a, QString()}, {b, QString()}, {dir.filePath(QStringLiteral("gone/")), QString()}});
    writeValues(QStringLiteral("\\DirHistoryBranches"), {{QStringLiteral("Counter"), QStringLiteral("1")},
                                                         {QStringLiteral("Branch"), QStringLiteral("0")},
                                                         {QStringLiteral("1"), QStringLiteral("Отчётность")}});
    TChangeDirForm f;
    f.SetCurrentDir(a);
    f.Prepare(false);
    f.SetViewMode(TChangeDirForm::vmTree);
    f.show();
    // The wait runs the event loop, so the window is laid out and painted before it is grabbed.
    QTest::qWait(100);
    QDir().mkpath(out);
    EXPECT_TRUE(f.grab().save(out + QStringLiteral("/change_dir_history.png")));
    f.pControl->setCurrentIndex(1);
    QTest::qWait(600); // the folder tree reads its folders in the background
    EXPECT_TRUE(f.grab().save(out + QStringLiteral("/change_dir_new.png")));
    // the two branch dialogs
    TChangeDirBranchNameForm named;
    named.OnValidate = [](const QString&, bool& valid) { valid = true; };
    named.SetName(QStringLiteral("Отчётность 2026"));
    named.show();
    TChoiseDirBranchNameForm pick;
    pick.setWindowTitle(QStringLiteral("Копирование каталога в другой раздел"));
    pick.SetNames(TDirHistoryStore::DefaultBranchName + QStringLiteral("\nОтчётность"));
    pick.cbName->setCurrentIndex(1);
    pick.show();
    QTest::qWait(100);
    EXPECT_TRUE(named.grab().save(out + QStringLiteral("/change_dir_branch_name.png")));
    EXPECT_TRUE(pick.grab().save(out + QStringLiteral("/change_dir_branch_choice.png")));
}

} // namespace

// The application object must exist before any widget is made, so this program has its own main.
// QApplication keeps references to argc and argv, which therefore have to live as long as it does.
int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("QimExchange")); // the program's own name in its messages
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
