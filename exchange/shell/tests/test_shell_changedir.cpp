// The configuration-folder chooser: the history store with its branches, the
// folder tree of the history, choosing, and a corrupt store.
#include "ShellFixture.h"

#include "exchange/shell/Form_ChangeDir.h"
#include "registry/Registry.h"
#include "support/Un_Custom.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeView>
#include <QTreeWidget>
#include <QFileSystemModel>

using namespace qimexch;
using namespace shelltest;

void PrintTo(const QString& s, std::ostream* os) { *os << s.toStdString(); }

namespace {

QString dump(const TDirTreeNode& n, int depth = 0) {
    QString s;
    for (const auto& c : n.Children) s += QString(depth * 2, u' ') + c->Caption + u'\n' + dump(*c, depth + 1);
    return s;
}

// Answers the one-line questions from a queue.
struct ChooserDialogs : RecordingDialogs {
    QStringList inputs;
    bool inputQuery(QWidget*, const QString& title, const QString&, QString& value) override {
        messages << QStringLiteral("input|") + title;
        if (inputs.isEmpty()) return false;
        value = inputs.takeFirst();
        return true;
    }
};

class ChangeDirTest : public ::testing::Test {
protected:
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
    void TearDown() override {
        TChangeDirForm::FreeInstance();
        uikit::setDialogHandler(nullptr);
    }
    static void writeValues(const QString& key, const QList<QPair<QString, QString>>& values) {
        registry::TRegistry reg;
        ASSERT_TRUE(reg.OpenKey(QStringLiteral("\\") + zembo::GetDefaultRegPath(false) + key, true));
        for (const auto& v : values) reg.WriteString(v.first, v.second);
    }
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
    void select(TChangeDirForm& f, const QString& folder) {
        for (QTreeWidgetItemIterator it(f.vtHistory); *it; ++it)
            if ((*it)->text(0) == folder) {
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
    TDirTreeNode root;
    AddHistoryTree(root, QStringLiteral("/exch/Budget/"));
    EXPECT_EQ(dump(root), QStringLiteral("/exch/Budget/\n"));
    AddHistoryTree(root, QStringLiteral("/exch/Plans/"));
    EXPECT_EQ(dump(root), QStringLiteral("/exch/\n  Budget/\n  Plans/\n"));
    AddHistoryTree(root, QStringLiteral("/data/"));
    EXPECT_EQ(dump(root), QStringLiteral("/\n  exch/\n    Budget/\n    Plans/\n  data/\n"));
    AddHistoryTree(root, QStringLiteral("/EXCH/"));            // exists already (case does not count)
    AddHistoryTree(root, QStringLiteral("/exch/Plans/x.cfg")); // its folder exists
    AddHistoryTree(root, QStringLiteral("nofolder"));          // no folder part, no row
    // stored "\" paths are read too; another root stands apart
    AddHistoryTree(root, QStringLiteral("\\exch\\Budget\\2026\\"));
    AddHistoryTree(root, QStringLiteral("C:\\Exch\\"));
    SortHistoryTree(root);
    EXPECT_EQ(dump(root), QStringLiteral("/\n  data/\n  exch/\n    Budget/\n      2026/\n    Plans/\nC:/Exch/\n"));
}

TEST_F(ChangeDirTest, BranchesCopyMoveAndDelete) {
    writeValues(QStringLiteral("\\DirHistory"), {{a, QString()}, {b, QString()}});
    TChangeDirForm f;
    f.SetCurrentDir(a);
    f.Prepare(false);
    EXPECT_EQ(f.FHistory, (QStringList{a, b}));
    EXPECT_EQ(f.cbBranches->count(), 1);
    EXPECT_FALSE(f.aBranchDel->isVisible());

    dialogs.inputs = {QStringLiteral("X")};
    f.aBranchAdd->trigger();
    EXPECT_EQ(value(QStringLiteral("\\DirHistoryBranches"), QStringLiteral("Counter")), QStringLiteral("1"));
    EXPECT_EQ(value(QStringLiteral("\\DirHistoryBranches"), QStringLiteral("Branch")), QStringLiteral("1"));
    EXPECT_EQ(value(QStringLiteral("\\DirHistoryBranches"), QStringLiteral("1")), QStringLiteral("X"));
    EXPECT_EQ(valueNames(QStringLiteral("\\DirHistoryBranches_1")), (QStringList{a, b}))
        << "a copy of the history shown";
    EXPECT_EQ(f.cbBranches->currentText(), QStringLiteral("X"));
    dialogs.inputs = {QStringLiteral("- по умолчанию -")};
    f.aBranchAdd->trigger();
    EXPECT_TRUE(dialogs.messages.last().endsWith(QStringLiteral("Уже есть такое название в списке.")));

    // move b to a new branch Y: Y holds it, X shows it no more, X stays current
    select(f, b);
    dialogs.inputs = {QStringLiteral("Y")};
    f.aHistoryDirMoveToGroup->trigger();
    EXPECT_EQ(valueNames(QStringLiteral("\\DirHistoryBranches_2")), QStringList{b});
    EXPECT_EQ(f.FHistory, QStringList{a});
    EXPECT_EQ(f.Store.Current, 1);
    EXPECT_EQ(value(QStringLiteral("\\DirHistoryBranches"), QStringLiteral("Counter")), QStringLiteral("2"));

    // deleting asks; No keeps everything, Yes falls back to the default branch
    dialogs.answers = {QMessageBox::No};
    f.aBranchDel->trigger();
    EXPECT_EQ(valueNames(QStringLiteral("\\DirHistoryBranches_1")), (QStringList{a, b}));
    dialogs.answers = {QMessageBox::Yes};
    f.aBranchDel->trigger();
    EXPECT_TRUE(valueNames(QStringLiteral("\\DirHistoryBranches_1")).isEmpty());
    EXPECT_EQ(f.Store.Current, 0);
    EXPECT_EQ(f.cbBranches->currentText(), TDirHistoryStore::DefaultBranchName);
    EXPECT_EQ(value(QStringLiteral("\\DirHistoryBranches"), QStringLiteral("Counter")), QStringLiteral("2"));
    EXPECT_EQ(f.FHistory, (QStringList{a, b}));
}

TEST_F(ChangeDirTest, CorruptDirectoryIsReportedAndNotRewritten) {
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
    EXPECT_FALSE(TChangeDirForm::Dialog(a, false, chosen, changed));
    EXPECT_TRUE(shown) << "the window still opens";
    ASSERT_FALSE(dialogs.messages.isEmpty());
    EXPECT_TRUE(dialogs.messages[0].contains(QStringLiteral("abc")));
    TChangeDirForm* f = TChangeDirForm::Instance();
    EXPECT_EQ(f->FHistory, QStringList{a}) << "the default branch is used";
    dialogs.inputs = {QStringLiteral("Новый")};
    f->aBranchAdd->trigger(); // refused: the directory could not be read
    EXPECT_EQ(value(QStringLiteral("\\DirHistoryBranches"), QStringLiteral("Counter")), QStringLiteral("abc"));
    EXPECT_EQ(value(QStringLiteral("\\DirHistoryBranches"), QStringLiteral("1")), QStringLiteral("Старые настройки"));
    EXPECT_EQ(valueNames(QStringLiteral("\\DirHistoryBranches_1")), QStringList{c});

    // a current branch without a name falls back to the default one
    writeValues(QStringLiteral("\\DirHistoryBranches"),
                {{QStringLiteral("Counter"), QStringLiteral("2")}, {QStringLiteral("Branch"), QStringLiteral("2")}});
    TDirHistoryStore store;
    store.LoadBranches();
    EXPECT_TRUE(store.ReadError.isEmpty());
    EXPECT_EQ(store.Current, 0);
    ASSERT_EQ(store.Branches.size(), 2u);
    EXPECT_EQ(store.Branches[1].Name, QStringLiteral("Старые настройки"));
}

TEST_F(ChangeDirTest, ChoosingFromTheHistoryAndANewFolder) {
    writeValues(QStringLiteral("\\DirHistory"),
                {{a, QString()}, {b, QString()}, {dir.filePath(QStringLiteral("gone/")), QString()}});
    // choose b from the history
    dialogs.onDialog = [&](QDialog& d) {
        auto& f = static_cast<TChangeDirForm&>(d);
        select(f, a);
        EXPECT_FALSE(f.aHistoryChoice->isEnabled()) << "the current folder is not chosen again";
        select(f, b);
        ASSERT_TRUE(f.aHistoryChoice->isEnabled());
        f.aHistoryChoice->trigger();
    };
    dialogs.dialogResult = QDialog::Accepted;
    QString chosen;
    bool changed = true;
    EXPECT_TRUE(TChangeDirForm::Dialog(a, false, chosen, changed));
    EXPECT_EQ(chosen, b);
    EXPECT_FALSE(changed);
    // re-register on the current folder
    dialogs.onDialog = [&](QDialog& d) {
        auto& f = static_cast<TChangeDirForm&>(d);
        select(f, a);
        f.aChoiceHistoryForce->trigger();
    };
    EXPECT_TRUE(TChangeDirForm::Dialog(a, false, chosen, changed));
    EXPECT_EQ(chosen, a);
    EXPECT_TRUE(changed);
    // a folder that is gone: asked, No keeps the window open
    dialogs.onDialog = [&](QDialog& d) {
        auto& f = static_cast<TChangeDirForm&>(d);
        select(f, dir.filePath(QStringLiteral("gone/")));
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
        f.UpdateActions();
        ASSERT_TRUE(f.aDirChoice->isEnabled());
        f.aDirChoice->trigger();
    };
    dialogs.dialogResult = QDialog::Accepted;
    EXPECT_TRUE(TChangeDirForm::Dialog(a, true, chosen, changed));
    EXPECT_EQ(chosen, c);
    EXPECT_EQ(valueNames(QStringLiteral("\\DirHistory")).last(), c);
}

TEST_F(ChangeDirTest, PasteTakesExistingFoldersOnceAndReorderKeepsTheRest) {
    TChangeDirForm f;
    f.SetCurrentDir(a);
    f.Prepare(false);
    QApplication::clipboard()->setText(a + QStringLiteral("\n") + b + QStringLiteral("\n") + b.toUpper() +
                                       QStringLiteral("\n") + dir.filePath(QStringLiteral("nowhere/")));
    f.aHistoryPasteToClipboard->trigger();
    EXPECT_EQ(f.FHistory, (QStringList{a, b}));
    EXPECT_TRUE(dialogs.messages.last().contains(QStringLiteral("nowhere")));
    select(f, b);
    f.MoveFocused(2);
    EXPECT_EQ(f.FHistory, (QStringList{b, a}));
    EXPECT_TRUE(valueNames(QStringLiteral("\\DirHistory")).isEmpty()) << "nothing written until saved";
    f.aHistorySave->trigger();
    EXPECT_EQ(valueNames(QStringLiteral("\\DirHistory")), (QStringList{b, a}));
}

TEST_F(ChangeDirTest, Screenshot) {
    const QString out = qEnvironmentVariable("QIM_SCREENSHOT_DIR");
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
    QTest::qWait(100);
    QDir().mkpath(out);
    EXPECT_TRUE(f.grab().save(out + QStringLiteral("/change_dir_history.png")));
    f.pControl->setCurrentIndex(1);
    QTest::qWait(100);
    EXPECT_TRUE(f.grab().save(out + QStringLiteral("/change_dir_new.png")));
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("QimExchange")); // the program's own name in its messages
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
