// The main window, its configuration-driven actions and menus, the script
// functions, the service actions, the automatic runs and the developer window.
#include "QimLib/tests/SessionFixture.h"
#include "ShellFixture.h"

#include "QimLib/Fm_QimLogin.h"
#include "config/ExchConfigClasses.h"
#include "exchange/base/Un_StubProgressControlsFastScript.h"
#include "exchange/shell/ExitCodes.h"
#include "exchange/shell/Fm_QimExchange.h"
#include "exchange/shell/Form_DebugInfo.h"
#include "exchange/shell/QimExchangeApp.h"
#include "exchange/shell/Un_DorvexGlobalVar.h"
#include "exchange/shell/Un_ScriptDialogs.h"
#include "script/fsUI.h"
#include "exchange/shell/Un_ShellFunctions.h"
#include "registry/Registry.h"
#include "rtl/CodePage.h"
#include "rtl/DateUtils.h"
#include "rtl/Paths.h"
#include "scripthost/Fm_Compiler.h"
#include "support/Un_Custom.h"
#include "support/Un_FsRtti.h"
#include "support/Un_Tools.h"
#include "uikit/Environment.h"
#include "uikit/ExceptionHook.h"
#include "uikit/Screen.h"

#include <QApplication>
#include <csignal>
#include <QCheckBox>
#include <QCloseEvent>
#include <QPointer>
#include <QComboBox>
#include <QDirIterator>
#include <QRegularExpression>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QStatusBar>
#include <QTest>
#include <QTimer>
#include <QToolBar>

using namespace qimexch;
using namespace shelltest;

namespace {

// This identifier makes aFmPlatPorUnload visible when a configuration file carries it. The window
// matches the kind by its text, so the tests that write pp.cfg share one constant instead of
// repeating the words.
const QString PP = QStringLiteral("Выгрузка платёжных поручений");

// Fixture for the tests that need a main window. SetUp gives each test an empty configuration
// folder and an empty store; the test writes its files and values first and only then calls
// make(), because the window reads both while it is constructed. What the tests change is mostly
// global state, so TearDown has to put it back for the next test.
class ShellWindowTest : public SessionTest {
protected:
    // Prepares the global state a window reads at its start: folder, server version, store,
    // command line and automatic mode. No window is made here, so a test can still change any of
    // these before it calls make().
    void SetUp() override {
        SessionTest::SetUp();
        // The trailing slash is needed: tests build file names as root + "pp.cfg" without a
        // separator, and compare the paths the program reports with the same sums.
        root = dir.path() + QStringLiteral("/cfg/");
        QDir().mkpath(root);
        zembo::DirConfig = root;
        zembo::Qim_Version = QStringLiteral("2.52.0.8");
        // The scan of the configuration folder is cached beyond the life of a window, so a result
        // from an earlier test must be dropped before this one writes its files.
        ClearConfigScanCache();
        {
            // each test starts from an empty store of the program
            registry::TRegistry reg;
            reg.DeleteKey(QStringLiteral("\\") + zembo::GetDefaultRegPath(false));
        }
        // From here on dialogs are answered and recorded by this object. Without it the first
        // message box would wait for a person and the run would hang.
        uikit::setDialogHandler(&dialogs);
        // The first element stands for the program's own name, with options following it. This is
        // a plain start: a test that needs options sets the whole list again.
        SetCommandLine({QStringLiteral("/opt/qim/QimExchange")});
        SetAutomaticRun(false);
        SetAutomaticExitCode(0);
        // The script functions are made before any window and destroyed after it in TearDown, so
        // the window's whole life lies within theirs.
        functions = std::make_unique<TFunctions>();
        for (const QString& c :
             {QStringLiteral("TFmPlatPorUnload"), QStringLiteral("TFmPlatPorArhiv"), QStringLiteral("TFmMainLoad")})
            registerTestWindow(c, {QStringLiteral("F0"), QStringLiteral("F1")});
    }
    // Undoes SetUp and whatever the tests changed besides. The main window goes first, while the
    // script functions, the dialog handler and the store it may still use are in place; the base
    // fixture's own tear-down comes last.
    void TearDown() override {
        window.reset();
        functions.reset();
        // Document windows that outlived the main window are deleted here, so that FindForm in a
        // later test cannot find them. The list is returned by value, so deleting a window does
        // not disturb the iteration.
        for (QWidget* w : QApplication::topLevelWidgets())
            if (qobject_cast<TestDocWindow*>(w)) delete w;
        // Clears classes that single tests added too, such as TFmOrg. Tests that expect "Class ...
        // not found" would fail if a registration survived from an earlier one.
        for (const QString& c : RegisteredWindowClasses()) UnregisterWindowClass(c);
        TDebugInfoForm::FreeDebugInfo();
        // The developer right is static and outlives the form, so freeing the form alone would
        // leave the next test with developer rights.
        TDebugInfoForm::SetDeveloperAllowed(false);
        uikit::setDialogHandler(nullptr);
        uikit::setKeyboardState({});
        // An empty function drops the test's lambda. Several of those lambdas capture local
        // variables by reference, which no longer exist once the test body has returned.
        uikit::setProcessStarter({});
        rtl::SetClock({});
        zembo::DirConfig.clear();
        zembo::CmdLine().Clear();
        SetAutomaticRun(false);
        SessionTest::TearDown();
    }
    // Creates the main window and keeps it in the fixture. When it is called again without a
    // reset, the new window is constructed before the assignment destroys the old one, so both
    // exist for a moment; the tests that need strictly one at a time reset the pointer first.
    TFmQimExchange& make() {
        window = std::make_unique<TFmQimExchange>();
        return *window;
    }
    // Reads the visibility flag of the actions, not of widgets on the screen, so it works on a
    // window that was never shown. The order is that of the menu bar, and the tests compare it as
    // well.
    QStringList visibleTopMenus() const {
        QStringList r;
        for (QAction* a : window->ActionMainMenuBar->actions())
            if (a->isVisible()) r << a->text();
        return r;
    }
    // Separators and hidden items are left out, so an expected list names just what a user could
    // choose, in menu order.
    QStringList menuTexts(QMenu* m) const {
        QStringList r;
        for (QAction* a : m->actions())
            if (!a->isSeparator() && a->isVisible()) r << a->text();
        return r;
    }
    // Collects the window-opening actions by the prefix "aFm". The comparison is case-sensitive,
    // so service actions such as aRefreshConfigDir or actOrgPacketNumber do not get in. Since
    // whole lists are compared, an additional visible action fails a test just as a missing one
    // does.
    QStringList visibleWindowActions() const {
        QStringList r;
        for (QAction* a : window->ActionManager())
            if (a->objectName().startsWith(QLatin1String("aFm")) && a->isVisible()) r << a->objectName();
        return r;
    }
    // Opens the key for reading only, so the check itself does not create it. A missing key gives
    // an empty string, which the tests read as "nothing stored".
    static QString regValue(const QString& name) {
        registry::TRegistry reg;
        return reg.OpenKeyReadOnly(QStringLiteral("\\") + zembo::GetDefaultRegPath(false)) ? reg.ReadString(name)
                                                                                           : QString();
    }
    // Writes a value under the same key that regValue reads and SetUp deletes. ASSERT_TRUE needs a
    // function returning void, and on failure it leaves only this helper, not the test that called
    // it.
    static void setRegValue(const QString& name, const QString& value) {
        registry::TRegistry reg;
        // The second argument asks for the key to be created: SetUp has just deleted it, so in a
        // fresh test there is nothing to open.
        ASSERT_TRUE(reg.OpenKey(QStringLiteral("\\") + zembo::GetDefaultRegPath(false), true));
        reg.WriteString(name, value);
    }

    QString root;
    RecordingDialogs dialogs;
    std::unique_ptr<TFunctions> functions;
    std::unique_ptr<TFmQimExchange> window;
};

// One folder with many kinds of configuration, checked in the actions, the menu bar, the generated
// menus and the separators. The window is never shown; the state of its actions is enough.
TEST_F(ShellWindowTest, ActionsAndMenusFollowTheConfigurationFolder) {
    writeKind(root + QStringLiteral("pp.cfg"), PP, QStringLiteral("ПП"));
    writeKind(root + QStringLiteral("load.cfg"), QStringLiteral("Загрузка платёжных документов"),
              QStringLiteral("Загрузка"));
    writeKind(root + QStringLiteral("req/r.cfg"), QStringLiteral("Выгрузка заявок"), QStringLiteral("Заявки"));
    writeKind(root + QStringLiteral("es.cfg"), QStringLiteral("Выгрузка расходных расписаний"), QStringLiteral("РР"));
    writeKind(root + QStringLiteral("pd.cfg"), QStringLiteral("Выгрузка уведомлений об уточнениях"),
              QStringLiteral("old"));
    writeKind(root + QStringLiteral("pdl.cfg"), QStringLiteral("Выгрузка уведомлений об уточнениях (строчное)"),
              QStringLiteral("new"));
    writeKind(root + QStringLiteral("s1.cfg"), QStringLiteral("Дополнительные скрипты"), QStringLiteral("A"));
    writeKind(root + QStringLiteral("s2.cfg"), QStringLiteral("Дополнительные скрипты"), QStringLiteral("B"));
    writeKind(root + QStringLiteral("s3.cfg"), QStringLiteral("Дополнительные скрипты"), QStringLiteral("C"));
    writeKind(root + QStringLiteral("m1.cfg"), QStringLiteral("Дополнительные скрипты в меню"),
              QStringLiteral("Отчёты/Выписки/Дневная"));
    writeKind(root + QStringLiteral("m2.cfg"), QStringLiteral("Дополнительные скрипты в меню"),
              QStringLiteral("Отчёты/Выписки/Месячная"));
    // The same menu path as m1.cfg under another file name. The first file keeps the item, this
    // one is reported and dropped, so the submenu ends up with two items from three files.
    writeKind(root + QStringLiteral("m3.cfg"), QStringLiteral("Дополнительные скрипты в меню"),
              QStringLiteral("Отчёты/Выписки/Дневная"));

    TFmQimExchange& w = make();
    // An exact list in the order of the action manager. Each unloading kind brings an unload and
    // an archive action, the loading kind brings aFmMainLoad, and aFmBudgetTree is there without
    // any configuration.
    EXPECT_EQ(visibleWindowActions(),
              (QStringList{QStringLiteral("aFmPlatPorUnload"), QStringLiteral("aFmPlatPorArhiv"),
                           QStringLiteral("aFmRequestOrderUnLoad"), QStringLiteral("aFmRequestOrderArhiv"),
                           QStringLiteral("aFmExpScheduleUnload"), QStringLiteral("aFmExpScheduleArhiv"),
                           QStringLiteral("aFmPayDetailLineUnLoad"), QStringLiteral("aFmPayDetailLineArhiv"),
                           QStringLiteral("aFmMainLoad"), QStringLiteral("aFmBudgetTree")}));
    // The menu generated from the path stands before the fixed ones, which is why the later lines
    // can take it as the first action of the bar.
    EXPECT_EQ(visibleTopMenus(),
              (QStringList{QStringLiteral("Отчёты"), QStringLiteral("Выгрузка"), QStringLiteral("Загрузка"),
                           QStringLiteral("Архивы"), QStringLiteral("Дополнительно"), QStringLiteral("Окна"),
                           QStringLiteral("Конфигурации"), QStringLiteral("Бюджеты"), QStringLiteral("Сервис"),
                           QStringLiteral("?")}));
    // The scripts of the additional menu come out in reverse: s1, s2 and s3 are named A, B and C,
    // and the menu reads C, B, A.
    EXPECT_EQ(menuTexts(w.mAdditional), (QStringList{QStringLiteral("C"), QStringLiteral("B"), QStringLiteral("A")}));
    // The name is split at its slashes: "Отчёты" becomes the top menu, "Выписки" its submenu and
    // the last part the item. The steps below walk down these levels one at a time.
    QMenu* reports = w.ActionMainMenuBar->actions().first()->menu();
    // A fatal check, because the next line goes through the pointer. The same holds for the
    // submenu further down.
    ASSERT_NE(reports, nullptr);
    ASSERT_EQ(reports->actions().size(), 1);
    QMenu* statements = reports->actions().first()->menu();
    ASSERT_NE(statements, nullptr);
    EXPECT_EQ(menuTexts(statements), (QStringList{QStringLiteral("Дневная"), QStringLiteral("Месячная")}));
    // The item carries the full path of its configuration file. It has to be m1.cfg: with m3.cfg
    // here the duplicate would have replaced the first item while being reported as refused.
    EXPECT_EQ(statements->actions().first()->data().toString(), root + QStringLiteral("m1.cfg"));
    EXPECT_EQ(dialogs.messages,
              QStringList{QStringLiteral("Предупреждение|Отчёты/Выписки/Дневная\rТакой пунк меню уже существует")});
    EXPECT_TRUE(w.ToolButtonSeparatorLoad->isVisible());
    EXPECT_TRUE(w.ToolButtonSeparatorArhiv->isVisible());
    EXPECT_TRUE(w.ToolButtonSeparatorCompiler->isVisible());

    // a second refresh rebuilds the generated menus instead of adding to them
    w.Action(QStringLiteral("aRefreshConfigDir"))->trigger();
    EXPECT_EQ(visibleTopMenus().count(QStringLiteral("Отчёты")), 1);
    EXPECT_EQ(menuTexts(w.mAdditional).size(), 3);
    // The duplicate is reported once per refresh: one message from the construction and one from
    // the triggered refresh make two.
    EXPECT_EQ(dialogs.messages.size(), 2);
}

// The lower bound of the menu building: with no configuration at all, the generated and
// configuration-dependent menus are absent, and what remains does not depend on the folder.
TEST_F(ShellWindowTest, EmptyFolderLeavesTheFixedMenus) {
    TFmQimExchange& w = make();
    EXPECT_EQ(visibleWindowActions(), QStringList{QStringLiteral("aFmBudgetTree")});
    EXPECT_EQ(visibleTopMenus(),
              (QStringList{QStringLiteral("Окна"), QStringLiteral("Конфигурации"), QStringLiteral("Бюджеты"),
                           QStringLiteral("Сервис"), QStringLiteral("?")}));
    EXPECT_FALSE(w.ToolButtonSeparatorLoad->isVisible());
    EXPECT_FALSE(w.ToolButtonSeparatorCompiler->isVisible());
    // the other windows take their maximised place below the main window only while it exists
    EXPECT_EQ(uikit::applicationMainForm(), &w);
    window.reset();
    // Destroying the window must also clear the global pointer to it; otherwise windows placed
    // later would go by a freed object.
    EXPECT_EQ(uikit::applicationMainForm(), nullptr);
}

// The mirror of the first test for an old server. The same pair of notice configurations now gives
// the old form, and the cancellation requests stay hidden although their configuration file is
// present.
TEST_F(ShellWindowTest, OldServerShowsTheOldClarificationForm) {
    zembo::Qim_Version = QStringLiteral("2.21.9.0");
    writeKind(root + QStringLiteral("pd.cfg"), QStringLiteral("Выгрузка уведомлений об уточнениях"),
              QStringLiteral("old"));
    writeKind(root + QStringLiteral("pdl.cfg"), QStringLiteral("Выгрузка уведомлений об уточнениях (строчное)"),
              QStringLiteral("new"));
    writeKind(root + QStringLiteral("c.cfg"), QStringLiteral("Выгрузка запросов на аннулирование заявок"),
              QStringLiteral("c"));
    make();
    EXPECT_EQ(visibleWindowActions(),
              (QStringList{QStringLiteral("aFmPayDetailUnLoad"), QStringLiteral("aFmPayDetailArhiv"),
                           QStringLiteral("aFmBudgetTree")}));
}

// Follows one document window from opening, through a second trigger of its action, to its closing
// when its last configuration file disappears.
TEST_F(ShellWindowTest, WindowsOpenOnceAndCloseWithTheirActions) {
    writeKind(root + QStringLiteral("pp.cfg"), PP, QStringLiteral("ПП"));
    TFmQimExchange& w = make();
    w.Action(QStringLiteral("aFmPlatPorUnload"))->trigger();
    // A QPointer becomes null when its widget is deleted, so the later check can tell "closed and
    // gone" without touching freed memory.
    QPointer<QWidget> unload = FindForm(QStringLiteral("FmPlatPorUnload"));
    ASSERT_TRUE(unload);
    w.Action(QStringLiteral("aFmPlatPorUnload"))->trigger();
    // FindForm returns one window and would hide a second one of the same name, so the top-level
    // widgets are counted.
    int count = 0;
    for (QWidget* t : QApplication::topLevelWidgets())
        if (t->objectName() == QLatin1String("FmPlatPorUnload")) ++count;
    EXPECT_EQ(count, 1) << "an open window is brought to the front, not opened twice";
    // an unregistered window class
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral(".*")));
    // The handler is called directly instead of triggering the action, so the exception reaches
    // EXPECT_THROW without passing through Qt's signal delivery. The class behind this action is
    // not among the three that SetUp registers.
    EXPECT_THROW(w.aFmExecute(w.Action(QStringLiteral("aFmExpScheduleUnload"))), rtl::Exception);

    QFile::remove(root + QStringLiteral("pp.cfg"));
    QTest::keyClick(&w, Qt::Key_R, Qt::ControlModifier);
    // The refresh is called directly as well, so the result does not depend on the key press
    // reaching a window that was never shown.
    w.aRefreshConfigDirExecute();
    // Gives the event loop time to carry out a deferred deletion; until then the QPointer would
    // still be set.
    QTest::qWait(50);
    EXPECT_FALSE(unload) << "the window of a hidden action is closed";
    EXPECT_FALSE(w.Action(QStringLiteral("aFmPlatPorUnload"))->isVisible());
}

// Every type's window closes when its configurations are gone, the line-form notices and the
// cancellation requests included.
TEST_F(ShellWindowTest, TheRefreshClosesTheWindowsOfEveryHiddenType) {
    // Each entry pairs a configuration kind with the action it makes visible. Action, class and
    // window names follow from one another, so the action name is enough to derive the other two.
    const struct {
        const char16_t* kind;
        const char* action;
    } types[] = {{u"Выгрузка уведомлений об уточнениях (строчное)", "aFmPayDetailLineUnLoad"},
                 {u"Выгрузка запросов на аннулирование заявок", "aFmCancelReqOrderUnload"}};
    for (const auto& t : types) {
        const QString action = QString::fromLatin1(t.action);
        SCOPED_TRACE(action.toStdString());
        // Only the first letter changes: aFmPayDetailLineUnLoad without its "a" is the window name
        // FmPayDetailLineUnLoad, and with "T" in front it is the class TFmPayDetailLineUnLoad.
        registerTestWindow(QStringLiteral("T") + action.mid(1), {QStringLiteral("F0")});
        writeKind(root + QStringLiteral("t.cfg"), QString::fromUtf16(t.kind), QStringLiteral("Т"));
        // Both rounds write the same t.cfg with different kinds. A scan cached in the first round
        // could otherwise answer for the second.
        ClearConfigScanCache();
        TFmQimExchange& w = make();
        ASSERT_TRUE(w.Action(action)->isVisible());
        w.Action(action)->trigger();
        QPointer<QWidget> form = FindForm(action.mid(1));
        ASSERT_TRUE(form);
        QFile::remove(root + QStringLiteral("t.cfg"));
        w.aRefreshConfigDirExecute();
        QTest::qWait(50);
        EXPECT_FALSE(w.Action(action)->isVisible());
        EXPECT_FALSE(form) << "the window of a hidden action is closed";
    }
}

// Runs compiled script procedures against the main window: opening windows by name, reaching the
// progress bar, and Move_To_Arhiv. The steps build on each other, since the first check needs that
// no document window has been active yet.
TEST_F(ShellWindowTest, ScriptFunctionsReachWindowsAndBars) {
    make();
    const QString module = dir.filePath(QStringLiteral("fn.pfe"));
    // A small module with one routine per case. It is compiled to a file and loaded through the
    // script host, so the calls take the path of a real script and not a shortcut to the
    // functions.
    compileModule(
        module, QStringLiteral("procedure Open;\nbegin\n  ActiveForm('FmPlatPorArhiv');\nend;\n"
                               "procedure Nope;\nbegin\n  ActiveForm('FmNope');\nend;\n"
                               "function HasBar: Boolean;\nbegin\n  Result := ProgressBar <> nil;\nend;\n"
                               "function Forward: String;\nbegin\n  Result := Move_To_Arhiv('x');\nend;\nbegin\nend."));
    ASSERT_TRUE(brisca::fsScriptLoadFromFile(module));
    fs::TfsScript* s = brisca::fsScript();
    // before a document window was activated nothing can record the packet:
    // the call fails rather than let the script publish it
    try {
        // The call has to throw. If it returned quietly, the script would go on as if the packet
        // had been put into the archive.
        s->CallFunction(QStringLiteral("Forward"), rtl::VarArrayOf({}));
        FAIL() << "Move_To_Arhiv without a document window";
    } catch (const std::exception& e) {
        EXPECT_TRUE(QString::fromUtf8(e.what()).contains(
            QStringLiteral("Move_To_Arhiv: нет активного окна документов, пакет не записан в архив")))
            << e.what();
    }
    s->CallFunction(QStringLiteral("Open"), rtl::VarArrayOf({}));
    auto* arhiv = qobject_cast<TestDocWindow*>(FindForm(QStringLiteral("FmPlatPorArhiv")));
    ASSERT_NE(arhiv, nullptr);
    // The main window must be the owner of what a script opens, so that the document window does
    // not outlive it.
    EXPECT_EQ(arhiv->parentWidget(), window.get());
    // The first call only creates the window. The refresh counter therefore starts at zero and
    // tells opening apart from the repeated call below.
    EXPECT_EQ(arhiv->refreshes, 0);
    s->CallFunction(QStringLiteral("Open"), rtl::VarArrayOf({}));
    EXPECT_EQ(arhiv->refreshes, 1) << "an open document window is refreshed";
    try {
        // The window name is turned into a class name by putting a T in front, so 'FmNope' is
        // reported as TFmNope, which nobody registered.
        s->CallFunction(QStringLiteral("Nope"), rtl::VarArrayOf({}));
        FAIL();
    } catch (const std::exception& e) {
        EXPECT_TRUE(QString::fromUtf8(e.what()).contains(QStringLiteral("Class TFmNope not found")));
    }
    EXPECT_TRUE(s->CallFunction(QStringLiteral("HasBar"), rtl::VarArrayOf({})).ToBoolean());
    // A bar set by the caller takes precedence over the default one. It is a local object, so it
    // must be taken out of the routing again before the test ends.
    QProgressBar own;
    functions->SetProgressBar(&own);
    EXPECT_EQ(functions->RoutedProgressBar(), &own);
    // Stands in for the handler of a document window. It returns the method name and the first
    // argument, which shows that the name arrives in upper case whatever its spelling in the
    // script: Move_To_Arhiv('x') gives "MOVE_TO_ARHIV:x".
    functions->OnCallMethod = [](const fs::Variant&, fs::TfsClassVariable*, const QString& name, fs::TfsParams& p) {
        return fs::Variant(name + QStringLiteral(":") + p[0].ToString());
    };
    EXPECT_EQ(s->CallFunction(QStringLiteral("Forward"), rtl::VarArrayOf({})).ToString(),
              QStringLiteral("MOVE_TO_ARHIV:x"));
    functions->OnCallMethod = nullptr;
    functions->SetProgressBar(nullptr);
    // After null is set the routing falls back, so nothing keeps pointing at the local bar when it
    // goes out of scope.
    EXPECT_NE(functions->RoutedProgressBar(), &own);
}

// The owner organisation is stored as a reference number while its name comes from the server. The
// test follows the number from the store to the status bar, then unbinds and binds it through the
// menu actions.
TEST_F(ShellWindowTest, OwnerOrganisationFromTheServer) {
    loginDemo();
    // Stored before make(), because the window reads the number and asks for the caption while it
    // starts.
    setRegValue(QStringLiteral("OrgPacketNumber"), QStringLiteral("100"));
    TFmQimExchange& w = make();
    EXPECT_EQ(OrgPacketNumber, QStringLiteral("100"));
    // isVisibleTo asks whether the bar would be visible if the window were. Plain isVisible would
    // be false here, as the window has not been shown yet.
    EXPECT_TRUE(w.StatusBar->isVisibleTo(&w));
    EXPECT_EQ(w.StatusBar->currentMessage(), QStringLiteral("Организация владелец: Министерство финансов области"))
        << w.StatusBar->currentMessage().toStdString();
    // The caption alone would not prove where it came from. The jobs sent to the server are
    // searched for the parameterised query as well.
    bool sawQuery = false;
    for (const QString& j : jobsSent())
        sawQuery = sawQuery || j.contains(QStringLiteral("Select Caption From Org Where Id = ?"));
    EXPECT_TRUE(sawQuery);

    // unbinding shrinks, binding through the picker grows once
    w.show();
    // The height with the status bar present. Unbinding has to make the window smaller and binding
    // has to bring it back to exactly this value, so repeated switching does not let it creep.
    const int bound = w.height();
    w.Action(QStringLiteral("actOrgPacketNumberClear"))->trigger();
    EXPECT_EQ(regValue(QStringLiteral("OrgPacketNumber")), QString());
    EXPECT_LT(w.height(), bound);
    // A picker reduced to what the action reads from it: a dialog with a KeyValue property. The
    // fixture's dialog handler accepts it, so no person has to choose.
    qimexch::RegisterWindowClass(QStringLiteral("TFmOrg"), [](QWidget* owner) {
        auto* d = new QDialog(owner);
        d->setObjectName(QStringLiteral("FmOrg"));
        d->setProperty("KeyValue", QStringLiteral("999999"));
        return d;
    });
    w.Action(QStringLiteral("actOrgPacketNumber"))->trigger();
    // 999999 is a reference the demo data does not know. It is stored all the same, and the status
    // bar says that no organisation was found for it.
    EXPECT_EQ(regValue(QStringLiteral("OrgPacketNumber")), QStringLiteral("999999"));
    EXPECT_EQ(w.StatusBar->currentMessage(), QStringLiteral("Организация владелец не найдена по референсу: 999999"));
    const int grown = w.height();
    EXPECT_EQ(grown, bound);
    w.Action(QStringLiteral("actOrgPacketNumber"))->trigger();
    EXPECT_EQ(w.height(), grown) << "binding again does not grow the window again";
}

// "12a" is not a number. The value is removed from the store as well as from memory, so the next
// start does not complain again, and the single message quotes what was found.
TEST_F(ShellWindowTest, BadOwnerOrganisationValueIsClearedAndTheWindowStarts) {
    setRegValue(QStringLiteral("OrgPacketNumber"), QStringLiteral("12a"));
    TFmQimExchange& w = make();
    EXPECT_TRUE(OrgPacketNumber.isEmpty());
    EXPECT_FALSE(w.StatusBar->isVisibleTo(&w));
    EXPECT_EQ(regValue(QStringLiteral("OrgPacketNumber")), QString());
    ASSERT_EQ(dialogs.messages.size(), 1);
    EXPECT_TRUE(dialogs.messages[0].contains(QStringLiteral("12a")));
}

// The clock is fixed because the archive is named after the day: 14 December 2026 gives
// ArhLog/2026-12-14.zip. That also keeps both archiving attempts on the same day, even if the test
// runs across midnight.
TEST_F(ShellWindowTest, LogArchiveOncePerDayWithTheLogInside) {
    rtl::SetClock([] { return rtl::EncodeDateTime(2026, 12, 14, 10, 0, 0, 0); });
    const QString logName = zembo::ProgramLogFileName();
    zembo::QimExchangeLog(QStringLiteral("строка журнала"));
    ASSERT_TRUE(QFile::exists(logName));
    TFmQimExchange& w = make();
    // Entering the menu is what brings the enabled state of its actions up to date, so this call
    // stands in for the user opening the menu before the state is read.
    w.ActionMainMenuBarEnterMenuLoop();
    EXPECT_TRUE(w.Action(QStringLiteral("aZipLogFile"))->isEnabled());
    w.aZipLogFileExecute();
    const QString zip = rtl::ExtractFilePath(logName) + QStringLiteral("ArhLog/2026-12-14.zip");
    ASSERT_TRUE(QFile::exists(zip));
    EXPECT_FALSE(QFile::exists(logName)) << "the log goes once the archive holds it";
    // The same name without ".zip" would be a leftover working folder; only the finished archive
    // may remain.
    EXPECT_FALSE(QFileInfo(rtl::ExtractFilePath(logName) + QStringLiteral("ArhLog/2026-12-14")).exists());
    QProcess unzip;
    // An independent program reads the archive, so the check does not rely on the code that wrote
    // it. The command has to be installed where the test runs.
    unzip.start(QStringLiteral("unzip"), {QStringLiteral("-l"), zip});
    ASSERT_TRUE(unzip.waitForFinished());
    const QString listing = QString::fromLocal8Bit(unzip.readAllStandardOutput());
    EXPECT_TRUE(listing.contains(rtl::ExtractFileName(logName))) << listing.toStdString();
    // The listing's heading names the archive itself, which accounts for the one ".zip". A second
    // one would mean that an earlier archive had been packed along with the log.
    EXPECT_EQ(listing.count(QStringLiteral(".zip")), 1) << "only the archive's own name: no earlier archives inside";

    // Writing an entry creates the log file anew after the first archiving removed it. Without
    // this line the second attempt would have nothing it could wrongly delete.
    zembo::QimExchangeLog(QStringLiteral("вторая"));
    w.aZipLogFileExecute();
    EXPECT_TRUE(QFile::exists(logName)) << "a second archive on the same day only warns";
    ASSERT_FALSE(dialogs.messages.isEmpty());
    EXPECT_EQ(dialogs.messages.last(),
              QStringLiteral("Архивирование журнала|Сегодня уже производилось архивирование: ") + zip);
}

// Covers the restoring of changed configuration files: a file's accepted state is recorded, the
// file is changed, and the action must name it and wait for consent before touching it.
TEST_F(ShellWindowTest, RestoreListsTheFilesAndAsksFirst) {
    const QString cfg = root + QStringLiteral("sub/pp.cfg");
    writeConfig(
        cfg, {{QStringLiteral("Идентификатор конфигурации"), PP}, {QStringLiteral("Путь"), QStringLiteral("старый")}});
    // Records the first content as the reference. After the rewrite below the check fails, which
    // gives the restore action something to find.
    ASSERT_EQ(dorvex::CheckFormatCfgArh(cfg, true), 0);
    writeConfig(
        cfg, {{QStringLiteral("Идентификатор конфигурации"), PP}, {QStringLiteral("Путь"), QStringLiteral("новый")}});
    ASSERT_FALSE(GlobalCheckFormatCfgArh(cfg));
    TFmQimExchange& w = make();
    // Start-up may already have said something about the changed file; clearing the list makes the
    // count below belong to the restore action alone.
    dialogs.messages.clear();
    dialogs.answers = {QMessageBox::No};
    w.aRestoreConfigExecute();
    ASSERT_EQ(dialogs.messages.size(), 1);
    EXPECT_TRUE(dialogs.messages[0].contains(cfg));
    EXPECT_FALSE(GlobalCheckFormatCfgArh(cfg)) << "refused: nothing restored";
    dialogs.answers = {QMessageBox::Yes};
    w.aRestoreConfigExecute();
    // The check that failed before succeeds now, so the content on disk agrees with the recorded
    // state again.
    EXPECT_TRUE(GlobalCheckFormatCfgArh(cfg));
}

// Changing the folder is a restart: the new folder is stored, a new process is started and this
// one ends. Choosing the current folder again must do none of this.
TEST_F(ShellWindowTest, ChangeOfFolderWritesItAndRestarts) {
    QStringList started;
    // Records the start as "program|arguments" instead of launching anything. Returning true tells
    // the caller that the new process has started, so it goes on to end this one.
    uikit::setProcessStarter([&](const QString& program, const QStringList& args) {
        started << program + u'|' + args.join(u' ');
        return true;
    });
    const QString other = dir.path() + QStringLiteral("/other");
    QDir().mkpath(other);
    TFmQimExchange& w = make();
    // Replaces the folder dialog and checks what it is given. Returning true means the user
    // confirmed, so the first case is a confirmed choice of the same folder, not a cancelled
    // dialog.
    SetChangeDirDialog([&](const QString& current, bool newPage, QString& chosen, bool& force) {
        EXPECT_EQ(current, root);
        EXPECT_TRUE(newPage);
        chosen = root;
        force = false;
        return true;
    });
    w.ChangeConfigDir(true);
    EXPECT_TRUE(started.isEmpty()) << "the same folder again changes nothing";
    SetChangeDirDialog([&](const QString&, bool, QString& chosen, bool&) {
        chosen = other;
        return true;
    });
    w.ChangeConfigDir(true);
    SetChangeDirDialog({});
    ASSERT_EQ(started.size(), 1);
    // The program is the running executable, not the name in the command line set by SetUp.
    // Nothing follows the bar because that command line has no options to pass on.
    EXPECT_EQ(started[0], QCoreApplication::applicationFilePath() + u'|');
    EXPECT_EQ(regValue(QStringLiteral("DirConfig")), other);
    EXPECT_EQ(zembo::DirConfig, other);
    QTest::qWait(10); // the pending exit of the restart
}

// A folder that cannot be stored in the settings store: the user is told and
// the log has it; no restart (the new program would start in the old folder),
// and the program goes on in its folder.
TEST_F(ShellWindowTest, AFolderThatCannotBeStoredIsSaidAndDoesNotRestart) {
    // Stays empty if the program behaves: a start recorded here would mean a new process that
    // reads the old folder from the store.
    QStringList started;
    uikit::setProcessStarter([&](const QString& program, const QStringList&) {
        started << program;
        return true;
    });
    const QString other = dir.path() + QStringLiteral("/other");
    QDir().mkpath(other);
    const QString programLog = dir.path() + QStringLiteral("/program.Log");
    zembo::SetProgramLogFileName(programLog);
    zembo::LogFileEnabled = true;
    // the store's folder is a file: nothing can be written there, whoever runs the test
    const QString blocker = dir.path() + QStringLiteral("/blocker");
    writeFile(blocker, "x");
    const QByteArray store = qgetenv("QIM_REGISTRY_FILE");
    // Puts the environment variable, the dialog and the log settings back in its destructor. A
    // failing ASSERT returns from the test early, and lines at the end of the body would then be
    // skipped.
    struct Restore {
        QByteArray store;
        ~Restore() {
            if (store.isEmpty())
                qunsetenv("QIM_REGISTRY_FILE");
            else
                qputenv("QIM_REGISTRY_FILE", store);
            SetChangeDirDialog({});
            zembo::SetProgramLogFileName(QString());
            zembo::LogFileEnabled = false;
        }
    } restore{store};
    // The window is made while the store still works. Only afterwards is the variable pointed
    // below a plain file, so the failure hits the change of folder and not the start.
    TFmQimExchange& w = make();
    qputenv("QIM_REGISTRY_FILE", (blocker + QStringLiteral("/registry.xml")).toLocal8Bit());
    SetChangeDirDialog([&](const QString&, bool, QString& chosen, bool&) {
        chosen = other;
        return true;
    });
    // Counts from here, so messages from the start of the window do not matter; the failure must
    // add exactly one.
    const int before = int(dialogs.messages.size());
    w.ChangeConfigDir(true);
    EXPECT_TRUE(started.isEmpty()) << "no restart";
    EXPECT_EQ(zembo::DirConfig, root);
    ASSERT_EQ(int(dialogs.messages.size()), before + 1);
    const QString said = QStringLiteral("Каталог настроек не изменён: не удалось сохранить его в настройках "
                                        "программы, программа не перезапущена.\r\nКаталог: ") +
                         other;
    EXPECT_TRUE(dialogs.messages.last().contains(said)) << dialogs.messages.last().toStdString();
    EXPECT_TRUE(dialogs.messages.last().contains(blocker)) << "the reason names the store";
    QFile log(programLog);
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    // The log is written in code page 1251 with control characters made visible, so the expected
    // text, which contains a line break, goes through the same conversion before it is searched
    // for.
    EXPECT_TRUE(rtl::Cp1251ToString(log.readAll()).contains(zembo::VisibleControls(said)));
}

// The restart of a re-login keeps the command line's folder and lock; a folder the user chose
// replaces the folder of the command line. The session's settings file goes with every user
// switch and with a folder change where the session named it ("/ini=" or Ctrl+I), by its
// absolute name; one found by looking in the old folder gives way to the new folder's.
TEST_F(ShellWindowTest, ReLoginKeepsTheFolderTheLockAndTheNamedSettingsFile) {
    // Collects the argument lists only. Each case below starts the program twice, first by the
    // user switch and then by the change of folder, so two entries in that order are expected.
    QStringList started;
    uikit::setProcessStarter([&](const QString&, const QStringList& args) {
        started << args.join(u' ');
        return true;
    });
    const QString other = dir.path() + QStringLiteral("/other");
    QDir().mkpath(other);
    TFmQimExchange& w = make();
    SetChangeDirDialog([&](const QString&, bool, QString& chosen, bool&) {
        chosen = other;
        return true;
    });
    const QString head = QStringLiteral("/opt/qim/QimExchange");
    const QString cwd = QDir::currentPath();
    // One command line with the argument strings expected after both ways of restarting. In the
    // first case "/platpor=ПП" and "/EXECSCRIPT" are dropped, so a restart does not repeat a
    // one-time job, while "/mutex=" and "/iniroot" are carried over and "/ini=" takes the
    // session's file in place of the old one.
    struct Case {
        QStringList args;
        QString session; // Qim2ClntIni of the session
        QString relogin, folderChange;
    } cases[] = {
        // started with "/ini=", the session's file (as Ctrl+I chose it) goes with both
        {{QStringLiteral("/DIR=") + root, QStringLiteral("/mutex=Касса"), QStringLiteral("/platpor=ПП"),
          QStringLiteral("/EXECSCRIPT"), QStringLiteral("/iniroot"), QStringLiteral("/ini=/elsewhere/old.ini")},
         dir.path() + QStringLiteral("/chosen.ini"),
         QStringLiteral("/DIR=") + root + QStringLiteral(" /mutex=Касса /iniroot /ini=") + dir.path() +
             QStringLiteral("/chosen.ini"),
         QStringLiteral("/dir=") + other + QStringLiteral(" /mutex=Касса /iniroot /ini=") + dir.path() +
             QStringLiteral("/chosen.ini")},
        // a relative name is made absolute
        {{QStringLiteral("/ini=rel/Qim2Clnt.ini")}, QStringLiteral("rel\\Qim2Clnt.ini"),
         QStringLiteral("/ini=") + cwd + QStringLiteral("/rel/Qim2Clnt.ini"),
         QStringLiteral("/ini=") + cwd + QStringLiteral("/rel/Qim2Clnt.ini")},
        // found in the old folder: the user switch keeps it, the folder change looks in the new one
        {{QStringLiteral("/DIR=") + root}, root + QStringLiteral("Qim2Clnt.ini"),
         QStringLiteral("/DIR=") + root + QStringLiteral(" /ini=") + root + QStringLiteral("Qim2Clnt.ini"),
         QStringLiteral("/dir=") + other},
    };
    // The settings file name is global to the login library. It is kept here and put back at the
    // end, because each case overwrites it.
    const QString sessionFile = qimlib::Qim2ClntIni;
    for (const Case& c : cases) {
        started.clear();
        SetCommandLine(QStringList{head} + c.args);
        qimlib::Qim2ClntIni = c.session;
        w.aReLoginExecute();
        w.ChangeConfigDir(true);
        // A successful change of folder has moved DirConfig to the other folder. Without the reset
        // the next case would choose the folder it is already in, and no restart would follow.
        zembo::DirConfig = root;
        EXPECT_EQ(started, (QStringList{c.relogin, c.folderChange})) << c.args.join(u' ').toStdString();
        QTest::qWait(10); // the pending exit of the restart
    }
    SetChangeDirDialog({});
    qimlib::Qim2ClntIni = sessionFile;
}

// An unattended run from the command line: the window named by the option opens, the format is
// selected, all rows are marked, the unload is executed and the program closes.
TEST_F(ShellWindowTest, AutomaticUnloadPicksTheFormatAndRuns) {
    SetCommandLine({QStringLiteral("/opt/qim/QimExchange"), QStringLiteral("/platpor=f1")});
    SetAutomaticRun(true);
    writeKind(root + QStringLiteral("pp.cfg"), PP, QStringLiteral("ПП"));
    // -1 cannot be a count of rows, so a hook that never ran is not mistaken for one that ran with
    // nothing marked.
    int executes = 0, marked = -1;
    QString format;
    // Registers the class again with a hook in place of the plain one from SetUp. The hook copies
    // the state at the moment of execution, because the window may be gone by the time the checks
    // run.
    registerTestWindow(QStringLiteral("TFmPlatPorUnload"), {QStringLiteral("F0"), QStringLiteral("F1")},
                       [&](TestDocWindow* d) {
                           d->onExecute = [&, d] {
                               ++executes;
                               marked = d->markedAtExecute;
                               format = d->formatAtExecute;
                           };
                       });
    TFmQimExchange& w = make();
    w.show();
    // The automatic run hangs on the window's timer. Calling its handler directly starts the run
    // at once and makes the result independent of timing.
    w.TimerTimer();
    EXPECT_EQ(executes, 1);
    EXPECT_EQ(format, QStringLiteral("F1")) << "the format is found whatever its letter case";
    EXPECT_EQ(marked, 3) << "every row is marked";
    EXPECT_FALSE(w.isVisible()) << "the program ends after the run";
    EXPECT_EQ(AutomaticExitCode(), 0);
    // The window is destroyed before the store is read, so settings written as late as its
    // destruction would still be noticed.
    window.reset();
    EXPECT_EQ(regValue(QStringLiteral("aLogFile.Checked")), QString()) << "stored settings stay as they were";
}

// Nobody is there to answer in an automatic run, so an unknown format has to end in an exit code
// and a line on the error stream, with no dialog.
TEST_F(ShellWindowTest, AutomaticUnloadOfAnUnknownFormatFailsWithoutAQuestion) {
    SetCommandLine({QStringLiteral("/opt/qim/QimExchange"), QStringLiteral("/platpor=F9")});
    SetAutomaticRun(true);
    TFmQimExchange& w = make();
    w.show();
    // Captures the error stream around the run only. The text must be fetched afterwards, which
    // also ends the capture.
    testing::internal::CaptureStderr();
    w.TimerTimer();
    const std::string err = testing::internal::GetCapturedStderr();
    // a bare CR is a line break on a terminal; the message's further line is indented
    EXPECT_NE(err.find("Не найден формат:\n  F9"), std::string::npos) << err;
    EXPECT_EQ(AutomaticExitCode(), ExitNotFound);
    EXPECT_FALSE(w.isVisible());
    // No event loop runs here, so the deletions that closing has queued are carried out by hand.
    // Otherwise FindForm could still return a window that is already on its way out.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(FindForm(QStringLiteral("FmPlatPorUnload")), nullptr);
    EXPECT_TRUE(dialogs.messages.isEmpty());
}

// Covers the text layout of the developer log first and then its limit of 5000 lines, with the
// window shown and hidden. The second half keeps its own list of expected lines and compares the
// memo with it.
TEST_F(ShellWindowTest, DeveloperLogLines) {
    rtl::SetClock([] { return rtl::EncodeDateTime(2026, 3, 4, 5, 6, 7, 0); });
    EXPECT_EQ(TDebugInfoForm::Stamp(rtl::Now()), QStringLiteral("2026/03/04  05:06:07: "));
    // The width matters for the indentation: ten characters of date, two spaces, eight of time, a
    // colon and a space make 22. Continuation lines start with the same number of blanks.
    EXPECT_EQ(TDebugInfoForm::Stamp(rtl::Now()).size(), 22);
    // A null sender leaves out the object part. One entry of three lines gets one stamp; its
    // second and third lines are indented to stand below the first.
    TDebugInfoForm::AddInfo(nullptr, QStringLiteral("один\r\nдва\r\nтри"), false);
    TDebugInfoForm::Instance()->show(); // the memo takes the lines when shown (below: as they come)
    QPlainTextEdit* memo = TDebugInfoForm::Instance()->MemoLog;
    EXPECT_EQ(memo->toPlainText(), QStringLiteral("2026/03/04  05:06:07: один\n") + QString(22, u' ') +
                                       QStringLiteral("два\n") + QString(22, u' ') + QStringLiteral("три"));
    memo->clear();
    QPushButton sender;
    // The third argument starts a new block, which shows as a blank line in front. The sender
    // appears by its class name.
    TDebugInfoForm::AddInfoFmt(&sender, QStringLiteral("Значение = \"%s\"."), true, QStringLiteral("x"));
    EXPECT_EQ(memo->toPlainText(),
              QStringLiteral("\n2026/03/04  05:06:07: Объект = \"QPushButton\"  Значение = \"x\"."));
    // Two placeholders with one value cannot be formatted. The error has to name the method it
    // comes from, since a log call can be made from anywhere in the program.
    try {
        TDebugInfoForm::AddInfoFmt(nullptr, QStringLiteral("%s %s"), false, QStringLiteral("x"));
        FAIL();
    } catch (const rtl::Exception& e) {
        EXPECT_TRUE(e.Message().startsWith(rtl::MethodHeader(
            QStringLiteral("Form_DebugInfo"), QStringLiteral("TDebugInfoForm"), QStringLiteral("AddInfo format str"))));
    }
    // exactly the last 5000 lines, however many came: entries, a new block's blank line, an
    // entry of two lines (its second line indented); with the window shown, the memo takes
    // each entry as it comes; hidden (an unattended run), it is given none, and takes the
    // last lines when shown, after what it held before
    TDebugInfoForm* form = TDebugInfoForm::Instance();
    // In the shown round the memo is checked after each entry. In the hidden round it must stay as
    // it was until the window is shown again.
    for (const bool shown : {true, false}) {
        SCOPED_TRACE(shown ? "shown" : "hidden");
        form->hide();
        memo->clear();
        // The model of the expected log. Keeping the last word of a line is enough, because each
        // entry ends in its own number and so does the second line of a two-line entry.
        QStringList sent; // the last word of every line sent
        if (shown) form->show();
        // Negative numbers mark the entries sent before the measured part. They give the hidden
        // window's memo some content that the later entries have to push out.
        const int earlier = shown ? 0 : 3000; // entries the hidden window's memo holds
        qsizetype held = 0;
        for (int i = -earlier; i < 12002; ++i) {
            // Zero is a multiple of both, so entry 0 is the combined case: a blank line, "0" and
            // an indented second line, three lines in all.
            const bool block = i % 1000 == 0, two = i % 777 == 0;
            // A short show and hide lets the memo take the earlier entries. Those are 3000
            // entries, three blank lines for -3000, -2000 and -1000, and three second lines for
            // -2331, -1554 and -777: 3006 lines, still below the limit, so nothing has been cut
            // yet.
            if (i == 0 && !shown) {
                form->show();
                form->hide();
                held = memo->document()->blockCount();
                ASSERT_EQ(held, sent.size());
            }
            TDebugInfoForm::AddInfo(
                nullptr, QString::number(i) + (two ? QStringLiteral("\r\nи %1").arg(i) : QString()), block);
            if (block) sent << QString();
            sent << QString::number(i);
            if (two) sent << QString::number(i);
            if (shown) {
                // The memo follows the model line by line until 5000 is reached and then stays
                // there, with the oldest lines leaving as new ones arrive.
                ASSERT_EQ(memo->document()->blockCount(), std::min<qsizetype>(sent.size(), 5000)) << i;
            } else if (i >= 0) {
                ASSERT_EQ(memo->document()->blockCount(), held) << i << ": nothing laid out while hidden";
            }
        }
        if (!shown) form->show();
        QStringList kept = memo->toPlainText().split(u'\n');
        // Cuts each line down to its last word, which drops stamp and indentation alike. A blank
        // line stays empty, just as the model records it.
        for (QString& line : kept) line = line.section(u' ', -1);
        // In the shown round the model holds 12002 entries, 13 blank lines and 16 second lines,
        // together 12031, of which the last 5000 must be in the memo. The order is compared too,
        // so a lost or doubled line is noticed.
        EXPECT_EQ(kept, sent.mid(sent.size() - 5000));
    }
    form->hide();
}

// The window opens by Ctrl+Shift+Alt+F12 and only with the developer right. Each refused attempt
// differs from the successful one in a single condition: the right, the Shift key or the function
// key.
TEST_F(ShellWindowTest, DeveloperWindowOpensOnlyForDevelopers) {
    TFmQimExchange& w = make();
    w.show();
    TDebugInfoForm* f = TDebugInfoForm::Instance();
    ASSERT_NE(f, nullptr) << "made with the main window";
    const auto all = Qt::ControlModifier | Qt::ShiftModifier | Qt::AltModifier;
    // The modifiers are supplied through the keyboard hook as well as in the key event. Both must
    // agree, or the test would describe a keyboard that cannot exist.
    uikit::setKeyboardState([all] { return Qt::KeyboardModifiers(all); });
    QTest::keyClick(&w, Qt::Key_F12, all);
    EXPECT_FALSE(f->isVisible()) << "no developer right, no setting";
    TDebugInfoForm::SetDeveloperAllowed(true);
    uikit::setKeyboardState([] { return Qt::KeyboardModifiers(Qt::ControlModifier | Qt::AltModifier); });
    QTest::keyClick(&w, Qt::Key_F12, Qt::ControlModifier | Qt::AltModifier);
    EXPECT_FALSE(f->isVisible());
    uikit::setKeyboardState([all] { return Qt::KeyboardModifiers(all); });
    QTest::keyClick(&w, Qt::Key_F11, all);
    EXPECT_FALSE(f->isVisible());
    QTest::keyClick(&w, Qt::Key_F12, all);
    EXPECT_TRUE(f->isVisible());

    // the developer right of the server (or the setting) decides
    loginDemo();
    // This user exists in the demo data but has no developer right yet, so the first answer is no
    // and the row inserted below is what changes it.
    qimlib::User_Id = 1;
    EXPECT_FALSE(DeveloperModeAllowed());
    {
        // The right is written straight into the server's database through a separate connection,
        // which is closed again before the question is repeated. The answer changes without a new
        // login, so it is not remembered from the first call.
        sqlite3* db3 = nullptr;
        ASSERT_EQ(sqlite3_open(db.toUtf8().constData(), &db3), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(db3,
                               "INSERT INTO RoleRight (UserRole_Id, SysRight_Name) VALUES (1, 'QimExchange.Developer')",
                               nullptr, nullptr, nullptr),
                  SQLITE_OK);
        sqlite3_close(db3);
    }
    EXPECT_TRUE(DeveloperModeAllowed()) << "the server's developer right";
    // Another user without the right, to show that the row counts for its role only. The setting
    // in the store then opens the window for this user as well.
    qimlib::User_Id = 7;
    EXPECT_FALSE(DeveloperModeAllowed());
    setRegValue(QStringLiteral("DeveloperMode"), QStringLiteral("1"));
    EXPECT_TRUE(DeveloperModeAllowed());
}

// Works on the developer form without a main window: the limits of the data set cache, the query
// runner, the classifier picker and the script reset, each through its own control.
TEST_F(ShellWindowTest, DeveloperToolsCheckTheirInput) {
    TDebugInfoForm::InitialDebugInfo();
    TDebugInfoForm* f = TDebugInfoForm::Instance();
    // These sizes are global and used by all data sets, so they are kept for the refusal checks
    // and restored after the loop.
    const int rec = qimlib::vDataSetRecCountLoadCach, cache = qimlib::vDataSetCachSize;
    // The smallest accepted value is 50 for both fields. The first case fails on the first field,
    // the second on the other one, and the third sits exactly on the limit and is taken.
    const struct {
        int a, b;
        const char16_t* message;
    } cases[] = {{49, 1000, u"Недопустимое значение количества данных для загрузки dataset по новому алгоритму."},
                 {50, 49, u"Недопустимое значение количества записей для кэша."},
                 {50, 50, nullptr}};
    for (const auto& c : cases) {
        dialogs.messages.clear();
        f->seRecCountLoadCach->setValue(c.a);
        f->seCachSize->setValue(c.b);
        f->bbApply->click();
        if (c.message) {
            ASSERT_EQ(dialogs.messages.size(), 1);
            EXPECT_TRUE(dialogs.messages[0].endsWith(QString::fromUtf16(c.message)));
            // In the second case the first field is valid, yet it must not have been stored: both
            // values are checked before either is applied.
            EXPECT_EQ(qimlib::vDataSetRecCountLoadCach, rec);
        } else {
            EXPECT_TRUE(dialogs.messages.isEmpty());
            EXPECT_EQ(qimlib::vDataSetRecCountLoadCach, 50);
            EXPECT_EQ(qimlib::vDataSetCachSize, 50);
        }
    }
    qimlib::vDataSetRecCountLoadCach = rec;
    qimlib::vDataSetCachSize = cache;

    // the query runner: blanks send nothing; runqueryex carries its parameters
    loginDemo();
    // The login has already sent jobs of its own, so only the growth from this point tells whether
    // the query runner sent something.
    const size_t before = jobsSent().size();
    f->MemoQuery->setPlainText(QStringLiteral("   "));
    f->bbQueryResult->click();
    EXPECT_EQ(jobsSent().size(), before);
    EXPECT_TRUE(f->MemoResult->toPlainText().isEmpty());
    f->MemoQuery->setPlainText(QStringLiteral("select id from org"));
    f->cbQueryKind->setCurrentIndex(1);
    f->MemoQuery->setFocus();
    // Ctrl+Enter in the query field does the same as the result button, which needs the focus to
    // be in the field.
    QTest::keyClick(f->MemoQuery, Qt::Key_Return, Qt::ControlModifier);
    const std::vector<QString> jobs = jobsSent();
    ASSERT_GT(jobs.size(), before);
    EXPECT_TRUE(jobs.back().contains(QStringLiteral("PARAMDATAEX"))) << jobs.back().toStdString();
    EXPECT_TRUE(jobs.back().contains(QStringLiteral("ROWCOUNT=\"10\"")));
    EXPECT_TRUE(f->MemoResult->toPlainText().contains(QStringLiteral("\n<")));

    // "Список кодов БК": the picker made by its class name, of the chosen kind, shown modally
    RegisterShellWindowClasses();
    f->cbKbkCode->setCurrentIndex(3); // KFSR_CODE
    QString caption;
    // Runs while the picker is open and copies its title, as the dialog is gone when the click
    // returns. The hook refers to a local variable and is therefore removed right after use.
    dialogs.onDialog = [&](QDialog& d) { caption = d.windowTitle(); };
    dialogs.dialogs.clear();
    f->BitBtn1->click();
    dialogs.onDialog = nullptr;
    EXPECT_EQ(dialogs.dialogs, QStringList{QStringLiteral("TFormKFSR")});
    EXPECT_EQ(caption, QStringLiteral("Функциональный классификатор расходов"));
    EXPECT_TRUE(dialogs.errors.isEmpty()) << dialogs.errors.join(u'\n').toStdString();

    // the script reset forgets the cached module
    const QString module = dir.filePath(QStringLiteral("r.pfe"));
    compileModule(module, QStringLiteral("begin\nend."));
    // A module must be loaded first; otherwise the empty file name at the end would prove nothing
    // about the reset.
    ASSERT_TRUE(brisca::fsScriptLoadFromFile(module));
    f->bbResetScript->click();
    EXPECT_TRUE(brisca::ScriptHostState().FileName.isEmpty());
}

// Writes pictures of the main window, its service menu and the pages of the developer window. It
// runs only on request, when QIM_SCREENSHOT_DIR names a folder, and is skipped in an ordinary run.
TEST_F(ShellWindowTest, Screenshots) {
    const QString out = qEnvironmentVariable("QIM_SCREENSHOT_DIR");
    if (out.isEmpty()) GTEST_SKIP() << "QIM_SCREENSHOT_DIR not set";
    writeKind(root + QStringLiteral("pp.cfg"), PP, QStringLiteral("ПП"));
    writeKind(root + QStringLiteral("load.cfg"), QStringLiteral("Загрузка платёжных документов"),
              QStringLiteral("Загрузка"));
    writeKind(root + QStringLiteral("req.cfg"), QStringLiteral("Выгрузка заявок"), QStringLiteral("Заявки"));
    writeKind(root + QStringLiteral("m1.cfg"), QStringLiteral("Дополнительные скрипты в меню"),
              QStringLiteral("Отчёты/Выписки/Дневная"));
    setRegValue(QStringLiteral("OrgPacketNumber"), QStringLiteral("999999"));
    TFmQimExchange& w = make();
    w.Action(QStringLiteral("aToolBar"))->trigger();
    w.show();
    QTest::qWait(100);
    QDir().mkpath(out);
    EXPECT_TRUE(w.grab().save(out + QStringLiteral("/main_window.png")));
    // popup returns at once, while exec would block until the menu closes and leave no chance to
    // take the picture.
    w.mService->popup(w.mapToGlobal(QPoint(0, w.ActionMainMenuBar->height())));
    QTest::qWait(100);
    EXPECT_TRUE(w.mService->grab().save(out + QStringLiteral("/main_window_service_menu.png")));
    w.mService->hide();
    TDebugInfoForm* f = TDebugInfoForm::Instance();
    f->show();
    QTest::qWait(50);
    EXPECT_TRUE(f->grab().save(out + QStringLiteral("/developer_window_log.png")));
    f->PageControl->setCurrentIndex(1);
    QTest::qWait(50);
    EXPECT_TRUE(f->grab().save(out + QStringLiteral("/developer_window_extra.png")));
    f->PageControl->setCurrentIndex(2);
    QTest::qWait(50);
    EXPECT_TRUE(f->grab().save(out + QStringLiteral("/developer_window_query.png")));
}

} // namespace

namespace {

// Stands in for the configuration editor behind its interface. It records the modes and the files
// it was given: "!" after a name means opened modally, "~" means not modally, and a bare name came
// through LoadFileAndOpenEx.
struct EditorDouble : qimexch::IConfigEditorExch {
    QWidget window;
    bool full = false, run = false;
    QStringList opened;
    QWidget* Window() override { return &window; }
    void SetFullMode(bool on) override { full = on; }
    void SetDevelopMode(bool) override {}
    void SetRunScriptByConfig(bool on) override { run = on; }
    void LoadFileAndOpen(const QString& f, bool modal) override { opened << f + (modal ? u'!' : u'~'); }
    void LoadFileAndOpenEx(const QString& f) override { opened << f; }
    bool SaveFile() override { return true; }
    // closed as the real editor is: its edits are checked (and saved) first,
    // unless the way out asked already
    bool Close() override {
        // The question goes through the virtual SaveFile, so a derived double only has to override
        // that to refuse or to fail. A refusal returns false before the window is touched, which
        // leaves it open with its edits.
        if (!uikit::CloseAsked() && !uikit::CloseAllowed(&window, [this] { return SaveFile(); })) return false;
        window.close();
        return true;
    }
};

namespace {
// A window of the window list that refuses to close while asked to; it
// counts the times it was asked.
class ListedWindow : public QWidget, public uikit::CloseQuery {
public:
    // The window enters itself in the global list that the main window walks, so being constructed
    // is enough to be asked. It deletes itself on closing, which lets a QPointer tell whether it
    // really went.
    ListedWindow(const QString& name, QWidget* owner) : QWidget(owner, Qt::Window) {
        setObjectName(name);
        setAttribute(Qt::WA_DeleteOnClose);
        if (!zembo::FmCustomList) zembo::FmCustomList = std::make_unique<rtl::TStringList>();
        zembo::FmCustomList->AddObject(name, this);
    }
    // Takes its own entry out of the list, or the main window would later walk over a dangling
    // pointer. Both a missing list and a missing entry are handled, since either may be gone
    // before the window is.
    ~ListedWindow() override {
        const int at = zembo::FmCustomList ? zembo::FmCustomList->IndexOfObject(this) : -1;
        if (at >= 0) zembo::FmCustomList->Delete(at);
    }
    bool refuse = false;
    int asked = 0;
    // Points to an integer in the test, because the window deletes itself on closing and its own
    // count would be lost with it. It may stay null.
    int* counter = nullptr; // counts too, past the window's life
    bool QueryClose() override {
        ++asked;
        if (counter) ++*counter;
        return !refuse;
    }

protected:
    // Asks only if the way out has not asked already. Without that condition an agreeing window
    // would be counted twice, once by the round of questions and once by its own close.
    void closeEvent(QCloseEvent* e) override {
        if (!uikit::CloseAsked() && !QueryClose())
            e->ignore();
        else
            e->accept();
    }
};

// An editor whose check of the edits throws instead of answering. The exception must be treated as
// a refusal and its text shown, not lost or passed on through Qt.
struct FailingEditor : EditorDouble {
    bool fail = true;
    bool SaveFile() override {
        if (fail) throw rtl::Exception(QStringLiteral("Недопустимый символ с кодом 1 в тексте конфигурации"));
        return true;
    }
};
} // namespace

// The main window waits for every window: one that refuses to close keeps the
// program and the windows after it open; a configuration editor whose save
// check fails keeps it too, and the user is told why.
TEST_F(ShellWindowTest, TheMainWindowStaysWhileAWindowRefusesToClose) {
    TFmQimExchange& w = make();
    w.show();
    // Both windows belong to the main window and stand in the list in the order of creation, so
    // the first is asked before the second.
    QPointer<ListedWindow> first = new ListedWindow(QStringLiteral("FmFirst"), &w);
    QPointer<ListedWindow> second = new ListedWindow(QStringLiteral("FmSecond"), &w);
    first->show();
    second->show();
    first->refuse = true;
    EXPECT_FALSE(w.close());
    QTest::qWait(20);
    EXPECT_TRUE(w.isVisible());
    ASSERT_TRUE(first && second);
    EXPECT_TRUE(first->isVisible());
    // A closed second window would show that the round went on after the refusal and gave up work
    // while the program stays open.
    EXPECT_TRUE(second->isVisible()) << "the walk stops at the window that refused";

    // the configuration editor cannot check its edits: refused, and told why
    std::unique_ptr<FailingEditor> editor;
    // The factory hands out a plain pointer while the test keeps the ownership, so the test can
    // change the editor's behaviour and look at it afterwards.
    SetConfigEditorFactory([&editor] {
        editor = std::make_unique<FailingEditor>();
        return editor.get();
    });
    first->refuse = false;
    w.OpenConfigEditor(QString(), false);
    ASSERT_TRUE(editor);
    dialogs.messages.clear();
    EXPECT_FALSE(w.close());
    EXPECT_TRUE(w.isVisible());
    EXPECT_TRUE(first && second);
    // Two messages: the editor's own reason comes first, and after it the main window says that
    // the program was not closed and because of which window.
    ASSERT_EQ(dialogs.messages.size(), 2);
    EXPECT_TRUE(dialogs.messages[0].contains(QStringLiteral("Недопустимый символ с кодом 1")))
        << dialogs.messages[0].toStdString();
    EXPECT_TRUE(dialogs.messages[0].contains(QStringLiteral("Окно не закрыто"))) << dialogs.messages[0].toStdString();
    EXPECT_TRUE(dialogs.messages[1].contains(QStringLiteral("Программа не закрыта: окно"))) << dialogs.messages[1].toStdString();

    editor->fail = false;
    EXPECT_TRUE(w.close());
    QTest::qWait(20);
    EXPECT_FALSE(first);
    EXPECT_FALSE(second);
    // Reports the end of the editor while the object still exists; the unique_ptr frees it only
    // after this call.
    if (editor) editor->OnEditorDestroy();
    SetConfigEditorFactory({});
}

// Runs the application's event loop until the program is ended, or gives up
// after a while: the code the program ended with, or -1.
int exitCodeWithin(int ms) {
    // The timer is local, so it is destroyed when the loop ends early and cannot fire into a later
    // one. The code -1 stands for "nobody ended the program" and differs from the 0 of a regular
    // end.
    QTimer giveUp;
    giveUp.setSingleShot(true);
    QObject::connect(&giveUp, &QTimer::timeout, [] { QCoreApplication::exit(-1); });
    giveUp.start(ms);
    return QCoreApplication::exec();
}

// Closing the program, a user switch and a change of the configuration folder
// ask every open window first: the configuration editor, the script IDE, a
// document window. One that refuses is named, and the store, the folder and
// every window stay as they were; when all agree, every window is gone and the
// program ends, or starts again (in the new folder, stored for it).
TEST_F(ShellWindowTest, EveryWayOutAsksEveryWindowFirst) {
    // Restarts collected per round. Closing must leave this empty, while the user switch and the
    // change of folder add exactly one entry when the windows agree.
    QStringList started;
    uikit::setProcessStarter([&](const QString&, const QStringList& args) {
        started << args.join(u' ');
        return true;
    });
    // Normalised beforehand, because the stored value and DirConfig are compared with it as text.
    const QString other = rtl::NormalizePath(dir.path() + QStringLiteral("/other/"));
    QDir().mkpath(other);
    SetChangeDirDialog([&](const QString&, bool, QString& chosen, bool&) {
        chosen = other;
        return true;
    });
    // Refuses through its save check, which is the point where the real question about unsaved
    // edits would be answered with Cancel.
    struct AskingEditor : EditorDouble {
        bool refuse = false;
        bool SaveFile() override { return !refuse; } // the user's Cancel
    };
    std::unique_ptr<AskingEditor> editor;
    SetConfigEditorFactory([&editor] {
        editor = std::make_unique<AskingEditor>();
        editor->window.setWindowTitle(QStringLiteral("Редактор конфигурации"));
        return editor.get();
    });
    // The values of both enumerations index the arrays below, so their order has to stay in step
    // with ways and titles.
    enum Way { Close, Switch, Folder };
    enum Kind { Editor, Ide, Document };
    const char* ways[] = {"close", "user switch", "change of folder"};
    const QString titles[] = {QStringLiteral("Редактор конфигурации"), QStringLiteral("Отладчик скриптов"),
                              QStringLiteral("Выгрузка платёжных поручений")};
    // Three ways out, three kinds of window and two answers give 18 rounds, each with its own main
    // window. The trace names the combination when one fails.
    for (const Way way : {Close, Switch, Folder})
        for (const Kind kind : {Editor, Ide, Document})
            for (const bool refuse : {true, false}) {
                SCOPED_TRACE(std::string(ways[way]) + " / " + titles[kind].toStdString() +
                             (refuse ? " refusing" : " agreeing"));
                zembo::DirConfig = root;
                // The store is set again in each round, because an agreed change of folder writes
                // the other folder into it and a refused one has to leave this value alone.
                setRegValue(QStringLiteral("DirConfig"), root);
                TFmQimExchange& w = make();
                w.show();
                QPointer<QWidget> opened;
                QPointer<ListedWindow> listed;
                if (kind == Editor) {
                    w.OpenConfigEditor(QString(), false);
                    ASSERT_TRUE(editor);
                    editor->refuse = refuse;
                    editor->window.show();
                    opened = &editor->window;
                } else {
                    // The IDE and the document window are represented by the same class under the
                    // names of the real ones; only the name and the title matter to the main
                    // window here.
                    listed = new ListedWindow(kind == Ide ? QStringLiteral("FmCompiler") : QStringLiteral("FmPlatPorUnload"), &w);
                    listed->setWindowTitle(titles[kind]);
                    listed->refuse = refuse;
                    listed->show();
                    opened = listed.data();
                }
                // Cleared after the windows are open, so only what the way out itself causes is
                // counted.
                started.clear();
                dialogs.messages.clear();
                if (way == Close)
                    w.close();
                else if (way == Switch)
                    w.aReLoginExecute();
                else
                    w.ChangeConfigDir(true);
                // A refusal can be seen only by nothing happening, so it is given 100 ms in each
                // such round. Where the program should end, 5000 ms is merely an upper limit,
                // since the loop returns as soon as it does.
                const int code = exitCodeWithin(refuse ? 100 : 5000);
                if (refuse) {
                    EXPECT_EQ(code, -1) << "the program goes on";
                    EXPECT_TRUE(w.isVisible());
                    EXPECT_TRUE(opened && opened->isVisible());
                    EXPECT_EQ(started, QStringList());
                    EXPECT_EQ(zembo::DirConfig, root);
                    EXPECT_EQ(regValue(QStringLiteral("DirConfig")), root);
                    EXPECT_EQ(dialogs.messages.size(), 1);
                    EXPECT_TRUE(dialogs.messages.join(u'\n').contains(QStringLiteral(": окно \"") + titles[kind] +
                                                                      QStringLiteral("\" не закрыто.")))
                        << dialogs.messages.join(u'\n').toStdString();
                } else {
                    EXPECT_EQ(code, 0) << "the program ends";
                    // Accepts a deleted window and a hidden one alike: the listed window deletes
                    // itself, while the editor's widget is a member of the double and lives on
                    // after closing.
                    EXPECT_FALSE(opened && opened->isVisible());
                    EXPECT_EQ(dialogs.messages, QStringList());
                    EXPECT_EQ(started.size(), way == Close ? 0 : 1);
                    EXPECT_EQ(zembo::DirConfig, way == Folder ? other : root);
                    EXPECT_EQ(regValue(QStringLiteral("DirConfig")), way == Folder ? other : root);
                    if (way == Close) {
                        EXPECT_FALSE(w.isVisible());
                    }
                }
                // The editor is reported as gone and freed before the main window, since the test
                // owns it and the next round makes a new one.
                if (editor) {
                    editor->OnEditorDestroy();
                    editor.reset();
                }
                // The main window takes its remaining child windows with it, so a window that
                // refused in this round does not reach the next.
                window.reset();
            }
    SetChangeDirDialog({});
    SetConfigEditorFactory({});
}

// Two windows, opened in either order, each refusing or agreeing, at every
// way out: every window is asked before any gives anything up, so one that
// refuses keeps the other open with its edits (its answer given, nothing
// lost), and is named; when both agree, each is asked once and both close.
TEST_F(ShellWindowTest, EveryWindowIsAskedBeforeAnyCloses) {
    uikit::setProcessStarter([](const QString&, const QStringList&) { return true; });
    const QString other = rtl::NormalizePath(dir.path() + QStringLiteral("/other/"));
    QDir().mkpath(other);
    SetChangeDirDialog([&](const QString&, bool, QString& chosen, bool&) {
        chosen = other;
        return true;
    });
    // the settings file Ctrl+I is given: a login with it would end the test's session
    dialogs.openFile = root + QStringLiteral("other.ini");
    writeFile(dialogs.openFile, "SessionProvider=local:" + QFile::encodeName(root) + "none.db\r\n");
    struct AskingEditor : EditorDouble {
        bool refuse = false;
        int asked = 0;
        // The comma expression counts the question first and then answers, so a refusal is counted
        // as well.
        bool SaveFile() override { return ++asked, !refuse; } // the user's Cancel, or No
    };
    std::unique_ptr<AskingEditor> editor;
    SetConfigEditorFactory([&editor] {
        editor = std::make_unique<AskingEditor>();
        editor->window.setWindowTitle(QStringLiteral("Редактор конфигурации"));
        return editor.get();
    });
    enum Way { Close, Switch, Folder, SettingsFile };
    enum Kind { Editor, Ide, Document };
    const char* ways[] = {"close", "user switch", "change of folder", "Ctrl+I"};
    const QString titles[] = {QStringLiteral("Редактор конфигурации"), QStringLiteral("Отладчик скриптов"),
                              QStringLiteral("Выгрузка платёжных поручений")};
    const QString names[] = {QString(), QStringLiteral("FmCompiler"), QStringLiteral("FmPlatPorUnload")};
    // Six ordered pairs of the three kinds. Both orders are needed because the listed windows are
    // asked in the order they were opened.
    const std::pair<Kind, Kind> pairs[] = {{Editor, Ide}, {Ide, Editor}, {Editor, Document},
                                           {Document, Editor}, {Ide, Document}, {Document, Ide}};
    const QString ini = qimlib::Qim2ClntIni;
    for (const Way way : {Close, Switch, Folder, SettingsFile})
        for (const auto& [a, b] : pairs)
            for (const int refusing : {1, 2, 3, 0}) {
                // The refusing value is a bit mask: bit 0 belongs to the first window and bit 1 to
                // the second, so 1, 2 and 3 mean that the first, the second or both refuse, and 0
                // that both agree.
                if (way == SettingsFile && refusing == 0) continue; // agreeing: on the real program
                const Kind kinds[] = {a, b};
                SCOPED_TRACE(std::string(ways[way]) + ": " + titles[a].toStdString() +
                             ((refusing & 1) ? " refusing, " : " agreeing, ") + titles[b].toStdString() +
                             ((refusing & 2) ? " refusing" : " agreeing"));
                zembo::DirConfig = root;
                setRegValue(QStringLiteral("DirConfig"), root);
                TFmQimExchange& w = make();
                w.show();
                QPointer<QWidget> opened[2];
                QPointer<ListedWindow> listed[2];
                // The counts live outside the windows. In the agreeing rounds the windows have
                // been deleted by the time the counts are read.
                int listedAsked[2] = {0, 0};
                for (int i = 0; i < 2; ++i) {
                    // Picks this window's bit: with refusing equal to 2, window 0 gets 0 and
                    // agrees, window 1 gets 1 and refuses.
                    const bool refuse = (refusing >> i) & 1;
                    if (kinds[i] == Editor) {
                        w.OpenConfigEditor(QString(), false);
                        ASSERT_TRUE(editor);
                        editor->refuse = refuse;
                        editor->window.show();
                        opened[i] = &editor->window;
                    } else {
                        listed[i] = new ListedWindow(names[kinds[i]], &w);
                        listed[i]->setWindowTitle(titles[kinds[i]]);
                        listed[i]->refuse = refuse;
                        listed[i]->counter = &listedAsked[i];
                        listed[i]->show();
                        opened[i] = listed[i].data();
                    }
                }
                const auto asked = [&](int i) { return kinds[i] == Editor ? editor->asked : listedAsked[i]; };
                // the editor is asked first, then the listed windows in the order they opened
                const int first = kinds[1] == Editor ? 1 : 0;
                // The message names the first window to refuse in the order of asking. For the
                // pair IDE, editor with both refusing, first is 1 and the editor is named; if only
                // the IDE refuses, the bit of window 1 is clear and the result is 0, the IDE.
                const int refuser = ((refusing >> first) & 1) ? first : 1 - first;
                dialogs.messages.clear();
                if (way == Close)
                    w.close();
                else if (way == Switch)
                    w.aReLoginExecute();
                else if (way == Folder)
                    w.ChangeConfigDir(true);
                else
                    w.actReloginFromFileExecute();
                const int code = exitCodeWithin(refusing ? 100 : 5000);
                if (refusing) {
                    EXPECT_EQ(code, -1) << "the program goes on";
                    EXPECT_TRUE(w.isVisible());
                    for (int i = 0; i < 2; ++i) {
                        ASSERT_TRUE(opened[i]) << i;
                        EXPECT_TRUE(opened[i]->isVisible()) << "window " << i << " gave up its edits";
                        // At most once: the window that is asked after the refusing one may not
                        // have been asked at all.
                        EXPECT_LE(asked(i), 1) << i;
                    }
                    EXPECT_EQ(zembo::DirConfig, root);
                    EXPECT_EQ(regValue(QStringLiteral("DirConfig")), root);
                    EXPECT_EQ(qimlib::Qim2ClntIni, ini) << "no login with the new settings file";
                    EXPECT_EQ(dialogs.messages.size(), 1);
                    EXPECT_TRUE(dialogs.messages.join(u'\n').contains(QStringLiteral(": окно \"") + titles[kinds[refuser]] +
                                                                      QStringLiteral("\" не закрыто.")))
                        << dialogs.messages.join(u'\n').toStdString();
                } else {
                    EXPECT_EQ(code, 0) << "the program ends";
                    for (int i = 0; i < 2; ++i) {
                        EXPECT_FALSE(opened[i] && opened[i]->isVisible()) << i;
                        // Exactly once in the agreeing case. Zero would mean that edits went
                        // without a question, two that the user had to answer the same question
                        // again.
                        EXPECT_EQ(asked(i), 1) << "window " << i << " asked more than once";
                    }
                    EXPECT_EQ(dialogs.messages, QStringList());
                }
                if (editor) {
                    editor->OnEditorDestroy();
                    editor.reset();
                }
                // The listed windows are deleted before their owner. For one that closed on its
                // own the pointer is already null, and deleting null does nothing.
                for (auto& l : listed) delete l.data();
                window.reset();
            }
    SetChangeDirDialog({});
    SetConfigEditorFactory({});
}

// The session ends (SIGTERM, through the program's own handler) while a
// window of the program is in a modal dialog of its own: the window and its dialog are not taken from under the
// code that waits for the dialog; the way out waits for it to be done, asks
// every window then, and the program ends.
TEST_F(ShellWindowTest, TheSessionsEndWaitsForAModalDialogUnderWay) {
    // The signal is raised for real further down. Without the program's handler its default action
    // would end the test process itself.
    InstallEndSignals();
    TFmQimExchange& w = make();
    w.show();
    QPointer<ListedWindow> doc = new ListedWindow(QStringLiteral("FmPlatPorUnload"), &w);
    doc->setWindowTitle(QStringLiteral("Выгрузка платёжных поручений"));
    int asked = 0;
    doc->counter = &asked;
    doc->show();
    bool aliveAfterDialog = false, dialogRan = false;
    // Starts at -1 so that a dialog that never ran cannot pass for one during which nobody was
    // asked.
    int askedDuringDialog = -1;
    // The dialog is started from within the event loop, as a user's action would start it. The
    // lambda holds its own QPointer to the window, which is how it can see after the dialog
    // whether the window still exists.
    QTimer::singleShot(0, doc, [&, self = doc] {
        QPointer<QDialog> d = new QDialog(self);
        d->setModal(true);
        // The signal comes 50 ms after the dialog is scheduled and the dialog is dismissed at 400
        // ms, which leaves ample time for a premature end to show itself.
        QTimer::singleShot(50, &w, [] { ::raise(SIGTERM); });
        QTimer::singleShot(400, d, [&, d] {
            askedDuringDialog = asked;
            d->reject();
        });
        d->exec();
        dialogRan = true;
        // Read directly after the modal loop returns, which is the moment when the waiting code
        // would use a window that might have been destroyed.
        aliveAfterDialog = bool(self);
        delete d;
    });
    const int code = exitCodeWithin(5000);
    EXPECT_TRUE(dialogRan);
    EXPECT_TRUE(aliveAfterDialog) << "the window went while its dialog was under way";
    EXPECT_EQ(askedDuringDialog, 0) << "a window was asked while a dialog was under way";
    EXPECT_EQ(code, 0) << "the program did not end once the dialog was done";
    EXPECT_FALSE(doc) << "the window stayed";
    // Does nothing in the expected case, where the window is gone. If it stayed, it is removed
    // here before its owner.
    delete doc.data();
    window.reset();
}

// The session ends while a script of the main window runs and lets the
// program's loop turn (a menu script, a run stopped at a breakpoint of the
// IDE): the end is not lost because the window refuses to close meanwhile; it
// waits for the script and ends the program after it.
TEST_F(ShellWindowTest, TheSessionsEndDuringAScriptOfTheWindowWaitsForIt) {
    InstallEndSignals();
    TFmQimExchange& w = make();
    w.show();
    const QString out = dir.filePath(QStringLiteral("long.out"));
    const QString module = dir.filePath(QStringLiteral("long.pfe"));
    // the client's own script names (SetAppDisable, SetAppEnable), as the program has them
    struct ClientNames {
        // Registration lasts as long as this local object, so the names are withdrawn even if an
        // assertion leaves the test early.
        ClientNames() { zembo::RegisterScriptUnits(); }
        ~ClientNames() { zembo::UnregisterScriptUnits(); }
    } names;
    // Fifteen rounds of 20 ms keep the script busy for at least 300 ms, while the signal arrives
    // about 30 ms after the start. The file is written by the last statements, so its existence
    // proves that the script was not cut short.
    compileModule(module, QStringLiteral("procedure Long;\nvar i: Integer; L: TStringList;\nbegin\n"
                                         "  for i := 1 to 15 do begin SetAppDisable; Sleep(20); SetAppEnable; end;\n"
                                         "  L := TStringList.Create;\n  L.Text := 'до конца';\n"
                                         "  L.SaveToFile('%1');\n  L.Free;\nend;\nbegin\nend.")
                              .arg(out));
    ASSERT_TRUE(brisca::fsScriptLoadFromFile(module));
    bool windowDuringScript = false;
    // The script starts inside the event loop, and the signal is scheduled from the same place, so
    // it falls into the running script and not before it.
    QTimer::singleShot(0, &w, [&] {
        QTimer::singleShot(30, &w, [] { ::raise(SIGTERM); });
        brisca::fsScript()->CallFunction(QStringLiteral("Long"), rtl::VarArrayOf({}));
        // Taken as soon as the script has returned. After the loop has ended the window is
        // expected to be closed, so this state could no longer be observed there.
        windowDuringScript = w.isVisible();
    });
    const int code = exitCodeWithin(5000);
    EXPECT_TRUE(windowDuringScript) << "the window closed under its script";
    QFile written(out);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly)) << "the script did not run to its end";
    EXPECT_EQ(rtl::Cp1251ToString(written.readAll()).trimmed(), QStringLiteral("до конца"));
    EXPECT_EQ(code, 0) << "the end of the session was lost";
    EXPECT_FALSE(w.isVisible()) << "the main window stayed";
    window.reset();
}

// MessageDlg where a person sits: every button the script offers is shown by
// its own caption and answers its own result; "Справка" leaves the box open.
TEST(ScriptMessageDlg, EveryButtonOfferedIsShownAndAnswersItsOwnResult) {
    // One bit per button, so a set of buttons is a sum: Yes, No and Cancel together are 1 + 2 + 8
    // = 11. The results are a separate numbering and not these bits: "Все" has the bit 128 and
    // answers 8.
    enum { mbYes = 1, mbNo = 2, mbOK = 4, mbCancel = 8, mbAbort = 16, mbRetry = 32, mbIgnore = 64, mbAll = 128,
           mbNoToAll = 256, mbYesToAll = 512, mbHelp = 1024 };
    // Each case gives the buttons asked for, the captions expected, the button to press and the
    // result. An empty list of captions means that they are not compared, since an earlier case
    // with the same buttons has done it or only the answer matters.
    const struct {
        int buttons;
        QStringList shown;
        const char16_t* press; // nullptr: Escape
        int result;
    } cases[] = {
        {mbAll | mbYesToAll | mbNoToAll | mbHelp,
         {QStringLiteral("Все"), QStringLiteral("Да для всех"), QStringLiteral("Нет для всех"),
          QStringLiteral("Справка")},
         u"Все", 8},
        {mbAll | mbYesToAll | mbNoToAll | mbHelp, {}, u"Да для всех", 10},
        {mbAll | mbYesToAll | mbNoToAll | mbHelp, {}, u"Нет для всех", 9},
        {mbYes | mbNo | mbOK | mbCancel | mbAbort | mbRetry | mbIgnore,
         {QStringLiteral("Да"), QStringLiteral("Нет"), QStringLiteral("ОК"), QStringLiteral("Отмена"),
          QStringLiteral("Прервать"), QStringLiteral("Повторить"), QStringLiteral("Пропустить")},
         u"Пропустить", 5},
        {mbAbort | mbRetry | mbIgnore, {}, u"Прервать", 3},
        {mbAbort | mbRetry | mbIgnore, {}, u"Повторить", 4},
        {mbYes | mbNo, {}, nullptr, 7},              // Escape: No
        {mbYes | mbNo | mbCancel, {}, nullptr, 2},   // Escape: Cancel
        {mbHelp, {QStringLiteral("ОК"), QStringLiteral("Справка")}, u"ОК", 1}, // help alone could not be closed
    };
    fs::TfsUI* ui = ScriptDialogsFor(false);
    // an exit asked by an earlier test (a restart) would end every modal loop at once: the
    // application's loop run once forgets it
    QTimer::singleShot(0, [] { QCoreApplication::exit(0); });
    QCoreApplication::exec();
    for (const auto& c : cases) {
        const QString press = c.press ? QString::fromUtf16(c.press) : QString();
        SCOPED_TRACE(press.toStdString());
        QStringList captions;
        bool helpKeptItOpen = false;
        // MessageDlg blocks until the box is closed, so the pressing has to come from a timer that
        // runs in the box's own event loop. It looks every 20 ms until the box has appeared.
        QTimer answer;
        answer.setInterval(20);
        QObject::connect(&answer, &QTimer::timeout, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box) return;
            // Stopped before anything is clicked, because processing events below could otherwise
            // let the timer fire again and answer twice.
            answer.stop();
            for (QAbstractButton* b : box->buttons()) captions << b->text();
            if (QAbstractButton* help = [&]() -> QAbstractButton* {
                    for (QAbstractButton* b : box->buttons())
                        if (b->text() == QStringLiteral("Справка")) return b;
                    return nullptr;
                }()) {
                // The help button is tried first in any box that has one, and the box must still
                // be visible afterwards. Only then is the real answer given.
                help->click();
                QCoreApplication::processEvents();
                helpKeptItOpen = box->isVisible();
            }
            if (press.isEmpty()) {
                QTest::keyClick(box, Qt::Key_Escape);
                return;
            }
            for (QAbstractButton* b : box->buttons())
                if (b->text() == press) b->click();
        });
        answer.start();
        EXPECT_EQ(ui->MessageDlg(QStringLiteral("Вопрос"), 3, c.buttons), c.result);
        if (!c.shown.isEmpty()) {
            // Both lists are sorted, as the layout of a message box may place its buttons in an
            // order of the platform's own.
            captions.sort();
            QStringList expected = c.shown;
            expected.sort();
            EXPECT_EQ(captions, expected);
        }
        if (c.buttons & mbHelp) {
            EXPECT_TRUE(helpKeptItOpen) << "Справка closed the box";
        }
    }
}

// Found from the sources: every application that makes an application object
// for windows installs the one window placement right after it (tests and
// benchmarks place their windows themselves).
TEST(WindowPlacementSources, EveryApplicationWithWindowsInstallsThePlacement) {
    const QString root = QStringLiteral(QIM_SOURCE_DIR);
    // Finds a declared object such as "uikit::TApplication app(" or a "new QApplication(".
    // QCoreApplication does not match, so console programs without windows stay out of the scan.
    const QRegularExpression made(QStringLiteral(R"(\b(?:uikit::T|T|Q)Application\s+\w+\s*\(|new\s+QApplication\s*\()"));
    QStringList found, missing;
    QDirIterator it(root, {QStringLiteral("*.cpp")}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        // Cuts the source folder and the slash after it, so the exclusions and the expected names
        // below work with paths relative to the sources.
        const QString path = it.next().mid(root.size() + 1);
        if (path.contains(QLatin1String("tests/")) || path.startsWith(QLatin1String("bench/")) ||
            path.startsWith(QLatin1String("cmake/")) || path.startsWith(QLatin1String("build")))
            continue;
        QFile f(root + u'/' + path);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << path.toStdString();
        const QString text = QString::fromUtf8(f.readAll());
        const QRegularExpressionMatch m = made.match(text);
        if (!m.hasMatch()) continue;
        found << path;
        // within a few lines after the application object
        if (!text.mid(m.capturedEnd(), 300).contains(QLatin1String("uikit::InstallWindowPlacement();"))) missing << path;
    }
    // Guards the test itself: if the pattern or the folder were wrong, nothing would be found and
    // the list of missing calls would be empty for the wrong reason.
    EXPECT_GE(found.size(), 3) << "the scan finds the applications it is about";
    EXPECT_TRUE(found.contains(QStringLiteral("exchange/shell/QimExchangeApp.cpp")));
    EXPECT_EQ(missing, QStringList());
}

// Found from the sources: a script's dialogs are set in one place, by the
// program's mode (windows where a person sits, the default said where none
// does); no window, library or tool sets its own.
TEST(ScriptDialogSources, OnlyTheProgramsModeSetsTheScriptDialogs) {
    // Reads the source texts instead of running the program, since a second place that sets the
    // dialogs would show only in the run that happens to reach it.
    const QString root = QStringLiteral(QIM_SOURCE_DIR);
    // Written in sorted order, because the files found are sorted before the comparison. The lists
    // must be equal, so a file that no longer sets the dialogs has to leave this list too.
    const QStringList allowed = {QStringLiteral("exchange/shell/QimExchangeApp.cpp"),
                                 QStringLiteral("exchange/shell/Un_ScriptDialogs.cpp"),
                                 QStringLiteral("platform/script/fsCoreLib.cpp"), QStringLiteral("platform/script/fsUI.h")};
    QStringList setters;
    for (const char* folder : {"exchange", "config", "scripthost", "QimLib", "Hulvi", "Worga", "bankmsg", "support",
                               "platform", "server", "demo", "spell"}) {
        QDirIterator it(root + u'/' + QLatin1String(folder), {QStringLiteral("*.cpp"), QStringLiteral("*.h")},
                        QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            // These paths are absolute, so the folder is recognised by the slashes on both sides
            // of its name.
            if (path.contains(QLatin1String("/tests/"))) continue;
            QFile f(path);
            ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << path.toStdString();
            if (f.readAll().contains("SetScriptUI(")) setters << path.mid(root.size() + 1);
        }
    }
    setters.sort();
    EXPECT_EQ(setters, allowed);
    // and the program sets them by its mode
    QFile app(root + QStringLiteral("/exchange/shell/QimExchangeApp.cpp"));
    ASSERT_TRUE(app.open(QIODevice::ReadOnly));
    EXPECT_TRUE(app.readAll().contains("InstallScriptDialogs(automatic);"));
}

// Found from the sources: a switch of the main window (a new program started, a login from
// another settings file) gives its windows up through closeForSwitch, where the session's end
// that came while they were asked ends the program instead; only the window's own close asks
// them directly.
TEST(WaysOutSources, EverySwitchGivesTheWindowsUpThroughOneWay) {
    QFile f(QStringLiteral(QIM_SOURCE_DIR "/exchange/shell/Fm_QimExchange.cpp"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(f.readAll());
    // the methods of the window, each with its body (to the next method's head)
    const QRegularExpression head(QStringLiteral(R"(\n[\w:<>* ]*\bTFmQimExchange::(\w+)\s*\()"));
    QMap<QString, QString> bodies;
    QList<QRegularExpressionMatch> heads;
    // All heads are collected first, because the body of one method ends where the head of the
    // next begins.
    for (auto m = head.globalMatch(text); m.hasNext();) heads << m.next();
    // The text is appended, so overloads of one name are joined and judged together. The last
    // method reaches to the end of the file.
    for (int i = 0; i < heads.size(); ++i)
        bodies[heads[i].captured(1)] += text.mid(heads[i].capturedEnd(), (i + 1 < heads.size() ? heads[i + 1].capturedStart()
                                                                                               : text.size()) -
                                                                                heads[i].capturedEnd());
    QStringList asking, switching;
    for (auto it = bodies.begin(); it != bodies.end(); ++it) {
        if (it.value().contains(QLatin1String("closeAllWindows("))) asking << it.key();
        // A method counts as a switch if it starts a program or logs in. Such a method must
        // contain the call of closeForSwitch, which the loop at the end checks by name.
        if (it.value().contains(QLatin1String("startDetached(")) || it.value().contains(QLatin1String("QimLogin(")))
            switching << it.key();
    }
    asking.sort();
    EXPECT_EQ(asking, (QStringList{QStringLiteral("closeEvent"), QStringLiteral("closeForSwitch")}));
    // Without a lower limit, a renamed call would leave the list empty and the loop below would
    // pass without checking anything.
    EXPECT_GE(switching.size(), 2) << "the scan finds the switches it is about";
    for (const QString& name : switching)
        EXPECT_TRUE(bodies[name].contains(QLatin1String("closeForSwitch("))) << name.toStdString();
}

// Found from the sources: a window whose close can be refused (a closeEvent
// that ignores the close) is asked by the ways out before any window closes,
// so its class answers the question (uikit::CloseQuery), and a close that asks
// the user asks nothing again once the way out asked (uikit::CloseAsked). The
// main window, which the ways out start from, is the one left out.
TEST(WaysOutSources, EveryWindowThatCanRefuseItsCloseIsAskedFirst) {
    const QString root = QStringLiteral(QIM_SOURCE_DIR);
    // All headers are joined into one text, because a class may be declared in a different file
    // from its closeEvent. The declarations are therefore looked up only after the whole scan.
    QString headers;
    QMap<QString, QString> refusing; // class -> its closeEvent
    const QRegularExpression closeEvent(QStringLiteral(R"(void\s+(\w+)::closeEvent\s*\([^)]*\)\s*\{)"));
    const QRegularExpression inlineCloseEvent(
        QStringLiteral(R"(void\s+closeEvent\s*\([^)]*\)\s*(override\s*|final\s*)*\{)"));
    // Looks for classes with a base list only, as a class without a base could not override
    // closeEvent. Excluding the semicolon keeps a forward declaration from matching.
    const QRegularExpression classHead(QStringLiteral(R"(\bclass\s+(\w+)\s*(final\s*)?:[^;{]*\{)"));
    for (const char* folder : {"exchange", "config", "scripthost", "QimLib", "Hulvi", "Worga", "bankmsg", "support",
                               "platform/uikit"}) {
        QDirIterator it(root + u'/' + QLatin1String(folder), {QStringLiteral("*.cpp"), QStringLiteral("*.h")},
                        QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            if (path.contains(QLatin1String("/tests/"))) continue;
            QFile f(path);
            ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << path.toStdString();
            const QString text = QString::fromUtf8(f.readAll());
            const bool header = path.endsWith(QLatin1String(".h"));
            if (header) headers += text;
            // defined in a source file, or inside its class in a header
            for (auto m = (header ? inlineCloseEvent : closeEvent).globalMatch(text); m.hasNext();) {
                const QRegularExpressionMatch found = m.next();
                QString cls = found.captured(1);
                if (header) {
                    // In a header the function carries no class name, so the nearest class head
                    // before it is taken as the one it belongs to.
                    const qsizetype at = text.lastIndexOf(classHead, found.capturedStart());
                    if (at < 0) continue;
                    cls = classHead.match(text, at).captured(1);
                }
                // the body: to the brace that closes it
                qsizetype depth = 1, at = found.capturedEnd();
                // Follows the braces from depth 1, since the pattern has already consumed the
                // opening one. In "if (x) { y(); } }" the depth goes 1, 2, 1, 0, and the body ends
                // at the last brace.
                for (; at < text.size() && depth > 0; ++at)
                    depth += text[at] == u'{' ? 1 : text[at] == u'}' ? -1 : 0;
                const QString body = text.mid(found.capturedEnd(), at - found.capturedEnd());
                // Both spellings refuse the close. A closeEvent with neither is no obstacle to the
                // ways out and is not looked at further.
                if (body.contains(QLatin1String("ignore()")) || body.contains(QLatin1String("setAccepted(false)")))
                    refusing.insert(cls, body);
            }
        }
    }
    EXPECT_GE(refusing.size(), 3) << "the scan finds the windows it is about";
    for (auto it = refusing.cbegin(); it != refusing.cend(); ++it) {
        if (it.key() == QLatin1String("TFmQimExchange")) continue;
        SCOPED_TRACE(it.key().toStdString());
        // The base list between the class name and its opening brace has to name
        // uikit::CloseQuery; a mention elsewhere in the class does not count.
        const QRegularExpression declared(QStringLiteral(R"(class\s+%1\s*(final\s*)?:[^{]*uikit::CloseQuery)")
                                              .arg(it.key()));
        EXPECT_TRUE(declared.match(headers).hasMatch()) << "a window that refuses its close and is not asked first";
        // a close that asks the user (a save question) asks nothing once the way out asked
        const bool asks = it.value().contains(QLatin1String("CloseAllowed")) ||
                          it.value().contains(QLatin1String("QueryClose()")) ||
                          it.value().contains(QLatin1String("messageBox"));
        if (asks) {
            // Applies only to closes that put a question. A window that refuses for another reason
            // has nothing the user could be asked twice.
            EXPECT_TRUE(it.value().contains(QLatin1String("uikit::CloseAsked()")))
                << "its close asks again what the way out asked";
        }
    }
}

// Starting the program with a configuration file as its argument has two meanings: it opens the
// editor, or with Shift held runs the file's script. Both go through RunApplication, one after the
// other in this process.
TEST_F(ShellWindowTest, ConfigurationFileModeEditsOrRunsWithShift) {
    const QString cfg = root + QStringLiteral("add.cfg");
    // The name contains a slash and the module does not exist. The first shows how the program's
    // title is cut, the second lets the run end in a message that proves it was attempted.
    writeConfig(cfg, {{QStringLiteral("Идентификатор конфигурации"), QStringLiteral("Дополнительные скрипты")},
                      {QStringLiteral("Наименование конфигурации"), QStringLiteral("Отчёты/Дневной")},
                      {QStringLiteral("Исполняемый модуль"), QStringLiteral("gone.pfe")},
                      {QStringLiteral("Процедура"), QStringLiteral("Run")}});
    std::unique_ptr<EditorDouble> editor;
    SetConfigEditorFactory([&editor] {
        editor = std::make_unique<EditorDouble>();
        return editor.get();
    });
    // Running a configuration renames the application, which is global to the process, so the name
    // is put back at the end for the tests that follow.
    const QString title = QCoreApplication::applicationName();
    SetCommandLine({QStringLiteral("/opt/qim/QimExchange"), cfg});
    EXPECT_EQ(RunApplication(), 0);
    ASSERT_TRUE(editor);
    EXPECT_TRUE(editor->full);
    EXPECT_TRUE(editor->run);
    EXPECT_EQ(editor->opened, QStringList{cfg + u'!'}) << "the editor opens the file modally";
    editor->OnEditorDestroy();

    // with Shift held the configuration runs instead, named after its last part
    uikit::setKeyboardState([] { return Qt::KeyboardModifiers(Qt::ShiftModifier); });
    dialogs.messages.clear();
    // The first run has taken the program's mutex, and both runs share one process. It is released
    // so that the second start does not meet the first.
    zembo::CloseAppMutex();
    EXPECT_EQ(RunApplication(), 0);
    // Only the part after the last slash is used: "Отчёты/Дневной" gives "Дневной".
    EXPECT_EQ(QCoreApplication::applicationName(), QStringLiteral("Дневной"));
    // The module is given without a folder, and the message shows where it was looked for: beside
    // the configurations, as root + "gone.pfe".
    ASSERT_EQ(dialogs.messages.size(), 1);
    EXPECT_TRUE(dialogs.messages[0].contains(QStringLiteral("Не найден исполняемый модуль: ") + root +
                                             QStringLiteral("gone.pfe")));
    zembo::CloseAppMutex();
    QCoreApplication::setApplicationName(title);
    SetConfigEditorFactory({});
}

// Starts the IDE alone while its window class is not registered, which holds because TearDown
// clears all registrations. The failure must reach the user as an error naming the class, with
// exit code 1.
TEST_F(ShellWindowTest, ScriptIdeWithoutItsWindowIsAClearError) {
    SetCommandLine({QStringLiteral("/opt/qim/QimExchange"), QStringLiteral("/c")});
    const QString title = QCoreApplication::applicationName();
    EXPECT_EQ(RunApplication(), 1);
    ASSERT_EQ(dialogs.errors.size(), 1);
    EXPECT_TRUE(dialogs.errors[0].contains(QStringLiteral("Class TFmCompiler not found")));
    EXPECT_EQ(zembo::DirConfig, rtl::GetCurrentDir()) << "the IDE alone works in the current folder";
    // RunApplication leaves its mutex and possibly another application name behind in the test
    // process, and later tests start from the regular state.
    zembo::CloseAppMutex();
    QCoreApplication::setApplicationName(title);
}

} // namespace

int main(int argc, char** argv) {
    // The application object comes before the tests because widgets cannot be created without one,
    // and it lives until all of them have run.
    uikit::TApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("QimExchange")); // the program's own name in its messages
    ::testing::InitGoogleTest(&argc, argv);
    // The result becomes the exit code of the process, so a failed test is seen by whatever
    // started it.
    return RUN_ALL_TESTS();
}
