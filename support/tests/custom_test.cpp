// Configuration folder, command line, window list and window helpers.
#include <gtest/gtest.h>

#include <cstdio>

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QWidget>

#include "registry/Registry.h"
#include "support/Un_Custom.h"
#include "support/Un_Tools.h"
#include "uikit/Dialogs.h"

using namespace zembo;

namespace {

// Stands in for the folder dialog. It records the title and the start folder it was given, then
// answers from the preset text. With an empty answer it returns false and leaves the caller's
// folder as it was.
struct Chooser : uikit::DialogHandler {
    int calls = 0;
    QString answer; // empty = cancel
    QString title, start;
    bool chooseFolder(QWidget*, const QString& t, QString& folder) override {
        ++calls;
        title = t;
        start = folder;
        if (answer.isEmpty()) return false;
        folder = answer;
        return true;
    }
};

QString storedDirConfig() {
    registry::TRegistry reg;
    if (!reg.OpenKey(QStringLiteral("\\") + GetDefaultRegPath(false), false)) return QStringLiteral("<none>");
    return reg.ValueExists(QStringLiteral("DirConfig")) ? reg.ReadString(QStringLiteral("DirConfig"))
                                                        : QStringLiteral("<none>");
}

// A failed ASSERT_TRUE leaves only this helper, not the test that called it, and it needs a
// function returning void.
void storeDirConfig(const QString& value) {
    registry::TRegistry reg;
    ASSERT_TRUE(reg.OpenKey(QStringLiteral("\\") + GetDefaultRegPath(false), true));
    reg.WriteString(QStringLiteral("DirConfig"), value);
}

class DirConfigTest : public ::testing::Test {
protected:
    void SetUp() override {
        base = QDir::currentPath();
        QDir().mkpath(base + QStringLiteral("/cfgA"));
        QDir().mkpath(base + QStringLiteral("/cfgB"));
        registry::TRegistry reg;
        // The key outlives a single test, so it is dropped here; otherwise a folder stored by one
        // test would be found by the next.
        reg.DeleteKey(QStringLiteral("\\") + GetDefaultRegPath(false));
        CmdLine().Clear();
        // Entry 0 is the program's own path, even though it starts with a slash as a switch does.
        // Switches that the tests add come after it.
        CmdLine().Add(QStringLiteral("/opt/qim/QimExchange"));
        previous = uikit::setDialogHandler(&chooser);
    }
    void TearDown() override {
        uikit::setDialogHandler(previous);
        CmdLine().Clear();
        DirConfig.clear();
    }
    QString base;
    Chooser chooser;
    uikit::DialogHandler* previous = nullptr;
};
} // namespace

TEST_F(DirConfigTest, RegistryValueIsUsedWithoutAChooser) {
    EXPECT_EQ(GetDefaultRegPath(false), QStringLiteral("Software\\support_custom_test"));
    EXPECT_EQ(GetDefaultRegPath(true), QStringLiteral("Software\\_support_custom_test"));
    // Stored with a backslash and expected back with a slash: the separators are converted on the
    // way to DirConfig.
    storeDirConfig(base + QStringLiteral("\\cfgA"));
    EXPECT_TRUE(CheckDirConfig(false));
    EXPECT_EQ(DirConfig, base + QStringLiteral("/cfgA"));
    EXPECT_EQ(chooser.calls, 0);
}

TEST_F(DirConfigTest, SwitchOverridesWithoutBeingStored) {
    storeDirConfig(base + QStringLiteral("/cfgA"));
    // Written in capitals here and in small letters further down, so the switch name has to match
    // in either case.
    CmdLine().Add(QStringLiteral("/DIR=") + base + QStringLiteral("/cfgB"));
    EXPECT_TRUE(CheckDirConfig(false));
    EXPECT_EQ(DirConfig, base + QStringLiteral("/cfgB"));
    EXPECT_EQ(storedDirConfig(), base + QStringLiteral("/cfgA"));
    EXPECT_EQ(chooser.calls, 0);

    // The program path itself is never read as a switch.
    CmdLine().Clear();
    // After Clear this text lands in entry 0, the program path's place. It is therefore skipped,
    // and the result falls back to the stored cfgA.
    CmdLine().Add(QStringLiteral("/dir=") + base + QStringLiteral("/cfgB"));
    EXPECT_TRUE(CheckDirConfig(false));
    EXPECT_EQ(DirConfig, base + QStringLiteral("/cfgA"));
}

TEST_F(DirConfigTest, MissingFolderOpensTheChooser) {
    const QString missing = base + QStringLiteral("/missing");
    CmdLine().Add(QStringLiteral("/dir=") + missing);
    // The missing folder is still taken into DirConfig and offered as the chooser's start,
    // although the call fails and nothing is stored.
    EXPECT_FALSE(CheckDirConfig(false)); // cancelled
    EXPECT_EQ(chooser.calls, 1);
    EXPECT_EQ(chooser.title, QStringLiteral("Каталог настроек"));
    EXPECT_EQ(chooser.start, missing);
    EXPECT_EQ(DirConfig, missing);
    EXPECT_EQ(storedDirConfig(), QStringLiteral("<none>"));

    // The switch still names the missing folder, so the chooser opens again. This time its answer
    // exists, and it goes both to DirConfig and to the registry.
    chooser.answer = base + QStringLiteral("/cfgB");
    EXPECT_TRUE(CheckDirConfig(false));
    EXPECT_EQ(DirConfig, base + QStringLiteral("/cfgB"));
    EXPECT_EQ(storedDirConfig(), base + QStringLiteral("/cfgB"));

    // A chosen folder that does not exist is kept but not stored.
    chooser.answer = base + QStringLiteral("/nowhere");
    EXPECT_FALSE(CheckDirConfig(true));
    EXPECT_EQ(DirConfig, base + QStringLiteral("/nowhere"));
    EXPECT_EQ(storedDirConfig(), base + QStringLiteral("/cfgB"));
}

TEST_F(DirConfigTest, ForcedChoiceAlwaysAsks) {
    storeDirConfig(base + QStringLiteral("/cfgA"));
    chooser.answer = base + QStringLiteral("/cfgB");
    // The stored folder exists and would do without a question; the true argument opens the
    // chooser all the same, starting at that folder.
    EXPECT_TRUE(CheckDirConfig(true));
    EXPECT_EQ(chooser.calls, 1);
    EXPECT_EQ(chooser.start, base + QStringLiteral("/cfgA"));
    EXPECT_EQ(storedDirConfig(), base + QStringLiteral("/cfgB"));
}

TEST(Helpers, GetFullPathTable) {
    struct Case {
        const char *base, *rel, *result;
    } cases[] = {
        {"/a/b/script.pfs", "lib/u.pfs", "/a/b/lib/u.pfs"}, {"/a/b/script.pfs", "../c.pfs", "/a/c.pfs"},
        {"/a/b/script.pfs", ".\\d\\e.pfs", "/a/b/d/e.pfs"}, {"/a/b/script.pfs", "/x/./y.pfs", "/x/y.pfs"},
        {"C:\\w\\s.pfs", "..\\u.pfs", "C:/u.pfs"},
    };
    // For "/a/b/script.pfs" and "../c.pfs" the script's file name is dropped, leaving "/a/b"; ".."
    // goes up to "/a", which gives "/a/c.pfs". An absolute second path ignores the base, and
    // backslashes come out as slashes.
    for (const auto& c : cases)
        EXPECT_EQ(GetFullPath(QString::fromUtf8(c.base), QString::fromUtf8(c.rel)), QString::fromUtf8(c.result))
            << c.rel;
}

TEST(Helpers, ComboBoxFollowsTheListNames) {
    QComboBox combo;
    combo.addItems({"A", "B", "C"});
    rtl::TStringList list;
    list.Add(QStringLiteral("C=1"));
    // Only the names left of "=" count. A and B are not in the list and go, C stays.
    SetConfigToComboBox(list, &combo);
    ASSERT_EQ(combo.count(), 1);
    EXPECT_EQ(combo.itemText(0), QStringLiteral("C"));

    combo.clear();
    combo.addItems({"A", "B", "C", "D"});
    list.Clear();
    list.Add(QStringLiteral("E=5"));
    list.Add(QStringLiteral("D=4"));
    list.Add(QStringLiteral("A=1"));
    // A and D stay in the combo box's own order, not the list's (E, D, A). B and C go, and E, new
    // to the box, is added at the end.
    SetConfigToComboBox(list, &combo);
    QStringList items;
    for (int i = 0; i < combo.count(); ++i) items << combo.itemText(i);
    EXPECT_EQ(items, (QStringList{"A", "D", "E"}));
}

TEST(Helpers, NextWindowCycles) {
    FmCustomList = std::make_unique<rtl::TStringList>();
    rtl::TStringList& windows = *FmCustomList;
    QWidget w1, w2, w3;
    int n = 0;
    for (QWidget* w : {&w1, &w2, &w3}) {
        w->setWindowTitle(QStringLiteral("Окно %1").arg(++n));
        w->show();
        windows.AddObject(w->windowTitle(), w);
    }
    // Activation arrives through the event loop, so events are pumped until the window is active
    // or two seconds have passed.
    auto activate = [](QWidget* w) {
        QApplication::setActiveWindow(w);
        QElapsedTimer t;
        t.start();
        while (QApplication::activeWindow() != w && t.elapsed() < 2000) QCoreApplication::processEvents();
        return QApplication::activeWindow() == w;
    };
    // Waits like activate but never asks for the activation itself, so it succeeds only when
    // WindowNextExecute has switched the window.
    auto waitActive = [](QWidget* w) {
        QElapsedTimer t;
        t.start();
        while (QApplication::activeWindow() != w && t.elapsed() < 2000) QCoreApplication::processEvents();
        return QApplication::activeWindow() == w;
    };
    ASSERT_TRUE(activate(&w1));
    WindowNextExecute(nullptr);
    EXPECT_TRUE(waitActive(&w2));
    WindowNextExecute(nullptr);
    EXPECT_TRUE(waitActive(&w3));
    // From the last window the step wraps round to the first.
    WindowNextExecute(nullptr);
    EXPECT_TRUE(waitActive(&w1));

    // Busy: nothing happens.
    AppEnable = false;
    WindowNextExecute(nullptr);
    // Gives an activation that was wrongly requested the chance to arrive before the check below.
    QCoreApplication::processEvents();
    EXPECT_EQ(QApplication::activeWindow(), &w1);
    AppEnable = true;

    // An active window outside the list leads to the first one.
    QWidget other;
    other.show();
    ASSERT_TRUE(activate(&other));
    WindowNextExecute(nullptr);
    EXPECT_TRUE(waitActive(&w1));
    // The list holds pointers to widgets local to this test, so it is dropped while they still
    // exist.
    FmCustomList = nullptr;
}

// The registry path of a program whose file name holds inner dots keeps them
// and drops only the last extension: this test program, copied under such a
// name, prints its own path.
TEST(ProgramName, InnerDotsStayOnlyTheLastExtensionGoes) {
    // This branch runs in the copied program. Without the return the copy would copy and start
    // itself again, and so on without end.
    if (qEnvironmentVariableIsSet("QIM_PRINT_REG_PATH")) {
        std::printf("[%s]\n", GetDefaultRegPath(false).toUtf8().constData());
        return;
    }
    QTemporaryDir dir;
    const QString copy = dir.filePath(QStringLiteral("qim.exchange.v2.bin"));
    // On Linux /proc/self/exe links to the running binary, so the copy is this same program under
    // another file name.
    ASSERT_TRUE(QFile::copy(QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget(), copy));
    ASSERT_TRUE(QFile::setPermissions(copy, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QIM_PRINT_REG_PATH"), QStringLiteral("1"));
    p.setProcessEnvironment(env);
    // The filter limits the copy to this test, so the other tests do not run a second time.
    p.start(copy, {QStringLiteral("--gtest_filter=ProgramName.*")});
    ASSERT_TRUE(p.waitForFinished(60000));
    // Only ".bin" is cut from "qim.exchange.v2.bin". The printed brackets mark both ends of the
    // path, so a longer or shorter one does not match.
    EXPECT_TRUE(p.readAllStandardOutput().contains("[Software\\qim.exchange.v2]"));
}
