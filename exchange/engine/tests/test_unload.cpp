// The payment-order unload end to end on a window shaped as the unload
// window: configuration folder, compiled exchange script, local server.
#include "QimLib/tests/SessionFixture.h"
#include "cds/ClientDataSet.h"
#include "exchange/base/Un_StubProgressControlsFastScript.h"
#include "exchange/engine/Fm_PlatPor.h"
#include "exchange/engine/Un_DocTypeUnload.h"
#include "exchange/engine/Un_PlatPorUnload.h"
#include "exchange/engine/Un_UnloadRun.h"
#include "exchange/shell/Fm_QimExchange.h"
#include "exchange/engine/tests/Golden.h"
#include "exchange/engine/tests/UnloadWindow.h"
#include "rtl/StringList.h"
#include "support/Un_Tools.h"
#include "rtl/CodePage.h"
#include "exchange/shell/Fm_QimExchange.h"
#include "scripthost/Fm_Compiler.h"
#include "support/Un_CompareVersion.h"
#include "support/Un_Custom.h"
#include "uikit/DBGridEh.h"
#include "uikit/Dialogs.h"
#include "server/DemoData.h"

#include <QApplication>
#include <QComboBox>
#include <QDateEdit>
#include <QDir>
#include <QFile>
#include <QVBoxLayout>
#include <functional>
#include <sqlite3.h>

using namespace exchange;

namespace {

struct Answering : uikit::DialogHandler {
    QStringList messages;
    QMessageBox::StandardButton answer = QMessageBox::NoButton; // the default button when not set
    QMessageBox::StandardButton messageBox(QWidget*, QMessageBox::Icon, const QString& title, const QString& text,
                                           QMessageBox::StandardButtons, QMessageBox::StandardButton def) override {
        messages << title + u'|' + text;
        return answer == QMessageBox::NoButton ? def : answer;
    }
    int execDialog(QDialog& dialog) override {
        messages << dialog.windowTitle();
        return QDialog::Rejected;
    }
};

const char* kScript = R"(
function Unload(XML: Variant): Boolean;
var
  L: TStringList;
  Root: Variant;
  I: Integer;
begin
  Root := XML.documentElement;
  L := TStringList.Create;
  try
    L.Add('H|' + Root.getAttribute('EXCH_PACKET') + '|' + Root.getAttribute('COUNT') + '|' + Root.getAttribute('AMOUNT'));
    for I := 0 to Root.childNodes.length - 1 do
      L.Add('D|' + Root.childNodes.item(I).getAttribute('EXCH_NUMBER') + '|' + Root.childNodes.item(I).getAttribute('ID'));
    L.SaveToFile(Root.getAttribute('PATH_OUTPUT') + '/P' + Root.getAttribute('EXCH_PACKET') + '.txt');
  finally
    L.Free;
  end;
  Move_To_Arhiv(XML);
  Result := Root.getAttribute('PACKETFROMSESSION') <> '{REFUSE}';
end;
)";

class UnloadTest : public SessionTest {
protected:
    void SetUp() override {
        SessionTest::SetUp();
        loginDemo();
        zembo::Qim_Version = QStringLiteral("2.52.0.8"); // as the login reads it from EXCHVERSION
        uikit::setDialogHandler(&dialogs);
        cfgDir = dir.filePath(QStringLiteral("cfg"));
        QDir().mkpath(cfgDir);
        zembo::DirConfig = cfgDir;
        stubs = std::make_unique<qimexch::TFunctionStubControls>();
        qimexch::SetShellFunctions(stubs.get());
    }
    void TearDown() override {
        window.reset();
        qimlib::Work_Date = 0;
        qimlib::User_Id = 0;
        qimlib::FBudgetTree.clear();
        brisca::ResetScriptHostState();
        qimexch::SetShellFunctions(nullptr);
        stubs.reset();
        uikit::setDialogHandler(nullptr);
        SessionTest::TearDown();
    }
    // The payment-order configuration "pp": the script (kScript unless
    // given) refusing the packet of the session numbered refuseAt ("0":
    // none), and any extra parameters after the usual ones.
    void writeConfig(int limit, const QString& refuseAt = QStringLiteral("0"),
                     QString source = QString::fromUtf8(kScript), const QList<QPair<QString, QString>>& extra = {}) {
        source.replace(QStringLiteral("{REFUSE}"), refuseAt);
        writeConfig(source, QStringLiteral("pp"), limit,
                    QList<QPair<QString, QString>>{
                        {QStringLiteral("Идентификатор конфигурации"), QStringLiteral("Выгрузка платёжных поручений")},
                        {QStringLiteral("Наименование конфигурации"), QStringLiteral("ПП тест")},
                        {QStringLiteral("Идентификатор формата"), QStringLiteral("PP_TEST")},
                        {QStringLiteral("Выгружать кассовые документы"), QStringLiteral("Да")}} +
                        extra);
    }
    // A compiled module <name>.pfe with the function Unload and the
    // configuration <name>.cfg naming it.
    void writeConfig(const QString& source, const QString& name, int limit, QList<QPair<QString, QString>> params) {
        fs::TfsScript s(fs::fsGlobalUnit());
        s.Lines = source.split(u'\n');
        ASSERT_TRUE(s.Compile(cfgDir + u'/' + name + QStringLiteral(".pfe")))
            << s.ErrorMsg.toStdString() << s.ErrorPos.toStdString();
        params += {
            {QStringLiteral("Исполняемый модуль"), name + QStringLiteral(".pfe")},
            {QStringLiteral("Функция"), QStringLiteral("Unload")},
            {QStringLiteral("Исходящий каталог"), QStringLiteral("out")},
            {QStringLiteral("Ограничение на количество документов в пакете"), QString::number(limit)},
        };
        QString xml = QStringLiteral("<ROOT Version=\"2.0\">");
        for (const auto& p : params)
            xml += QStringLiteral("<NODE name=\"%1\" type=\"0\" value=\"%2\"/>").arg(p.first, p.second);
        xml += QStringLiteral("</ROOT>");
        QFile f(cfgDir + u'/' + name + QStringLiteral(".cfg"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(xml.toUtf8());
    }
    // Deleted outright, or by its state as the program deletes: either way the
    // order is gone, left out of its packet and said; the others go out.
    void deletedBeforeTheGrouping(const char* deletion) {
        writeConfig(20);
        window = std::make_unique<UnloadWindow>();
        window->aRefreshExecute(nullptr);
        const int orders = window->Docs.RecordCount();
        ASSERT_GE(orders, 2);
        window->mark();
        window->Docs.First();
        const QString id = window->Docs.FieldByName(QStringLiteral("ID"))->AsString();
        otherUser(QString::fromLatin1(deletion).arg(id));
        dialogs.messages.clear();
        EXPECT_NO_THROW(TActionPlatPorUnLoad::Execute(*window));
        ASSERT_FALSE(dialogs.messages.isEmpty());
        EXPECT_TRUE(dialogs.messages.last().endsWith(GoneDocumentsText(1, 1))) << dialogs.messages.last().toStdString();
        // the other orders are recorded, the gone one in no packet
        int sent = 0;
        for (const auto& e : server->jobLog())
            if (e.job.startsWith(QLatin1String("<EXCHARHIV")) && e.failure.isEmpty()) {
                sent += int(e.job.count(QLatin1String(" EXCH_DOCUMENTREF=")));
                EXPECT_FALSE(e.job.contains(QStringLiteral(" EXCH_DOCUMENTREF=\"%1\"").arg(id)));
            }
        EXPECT_EQ(sent, orders - 1);
    }

    int archived() const {
        return server->jobLog().empty() ? 0 : [this] {
            int n = 0;
            for (const auto& e : server->jobLog())
                if (e.job.startsWith(QLatin1String("<EXCHARHIV"))) ++n;
            return n;
        }();
    }

    // Another user's connection to the server's database, changing it while
    // the run goes on.
    void otherUser(const QString& sql) const {
        sqlite3* c = nullptr;
        ASSERT_EQ(sqlite3_open_v2(QFile::encodeName(db).constData(), &c, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
        sqlite3_busy_timeout(c, 60000);
        char* err = nullptr;
        EXPECT_EQ(sqlite3_exec(c, sql.toUtf8().constData(), nullptr, nullptr, &err), SQLITE_OK) << (err ? err : "");
        sqlite3_free(err);
        sqlite3_close(c);
    }
    // A procedure without arguments the test's scripts may call, while the
    // returned guard lives.
    struct ScriptHook {
        fs::TfsScript* unit;
        const void* owner;
        const void* before;
        ~ScriptHook() {
            unit->RemoveItems(owner);
            unit->AddedBy = before;
        }
    };
    std::unique_ptr<ScriptHook> hook(const QString& name, std::function<void()> action) {
        fs::TfsScript* global = fs::fsGlobalUnit();
        auto guard = std::make_unique<ScriptHook>(ScriptHook{global, this, global->AddedBy});
        global->AddedBy = this;
        global->AddMethod(QStringLiteral("procedure ") + name,
                          [action](const fs::Variant&, fs::TfsClassVariable*, const QString&, fs::TfsParams&) {
                              action();
                              return fs::Variant();
                          });
        return guard;
    }
    // Archive rows in force of the format.
    int archivedRows(const QString& format) const {
        int n = 0;
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(server->database(),
                           "SELECT count(*) FROM Exch_Document WHERE Exch_Restore = 0 AND Exch_Name = ?", -1, &st,
                           nullptr);
        const QByteArray f = format.toUtf8();
        sqlite3_bind_text(st, 1, f.constData(), int(f.size()), SQLITE_TRANSIENT);
        if (sqlite3_step(st) == SQLITE_ROW) n = sqlite3_column_int(st, 0);
        sqlite3_finalize(st);
        return n;
    }

    Answering dialogs;
    std::unique_ptr<qimexch::TFunctionStubControls> stubs;
    QString cfgDir;
    std::unique_ptr<UnloadWindow> window;
};

TEST_F(UnloadTest, MarkedOrdersGoOutInNumberedPacketsAndLeaveTheList) {
    writeConfig(20);
    QStringList warnings;
    ASSERT_EQ(qimexch::GlobalGetConfigsByKind(kinds::PlatPorUnload, &warnings).size(), 1u)
        << warnings.join(u'\n').toStdString();
    window = std::make_unique<UnloadWindow>();
    window->aRefreshExecute(nullptr);
    ASSERT_EQ(window->FFormatId, QStringLiteral("PP_TEST"));
    EXPECT_EQ(window->FScriptFile, cfgDir + QStringLiteral("/pp.pfe"));
    const int orders = window->Docs.RecordCount();
    ASSERT_GT(orders, 20);
    window->mark();
    server->clearJobLog();
    ASSERT_TRUE(TActionPlatPorUnLoad::Execute(*window)) << dialogs.messages.join(u'\n').toStdString();

    const int packets = (orders + 19) / 20;
    ASSERT_EQ(window->FNewPackets.size(), packets);
    EXPECT_EQ(archived(), packets);
    QStringList files = QDir(cfgDir + QStringLiteral("/out")).entryList(QDir::Files, QDir::Name);
    EXPECT_EQ(files.size(), packets);
    rtl::TStringList first;
    first.LoadFromFile(cfgDir + QStringLiteral("/out/P") + window->FNewPackets.first() + QStringLiteral(".txt"));
    EXPECT_TRUE(first[0].startsWith(QStringLiteral("H|") + window->FNewPackets.first() + QStringLiteral("|20|")))
        << first[0].toStdString();
    EXPECT_EQ(first.Count(), 21);
    // The refresh after the run lists what is left: nothing.
    EXPECT_EQ(window->Docs.RecordCount(), 0);
    EXPECT_TRUE(zembo::AppEnable);
}

TEST_F(UnloadTest, ARefusingScriptStopsTheRunAndTheUserLearnsWhatWasLeft) {
    writeConfig(5, QStringLiteral("2"));
    window = std::make_unique<UnloadWindow>();
    window->aRefreshExecute(nullptr);
    const int orders = window->Docs.RecordCount();
    window->mark();
    EXPECT_FALSE(TActionPlatPorUnLoad::Execute(*window));
    // The first packet stays recorded; the refused second one is archived by
    // the script but not counted as accepted. Its orders are unloaded all the
    // same: the user learns of the orders after it only.
    EXPECT_EQ(window->FNewPackets.size(), 1);
    ASSERT_FALSE(dialogs.messages.isEmpty());
    EXPECT_TRUE(dialogs.messages.last().endsWith(QStringLiteral("не выгружено документов: %1").arg(orders - 10)))
        << dialogs.messages.last().toStdString();
    // the last packet refused after it was recorded: nothing is left, and the
    // user still learns that the script refused it
    dialogs.messages.clear();
    writeConfig(orders, QStringLiteral("1"));
    window = std::make_unique<UnloadWindow>();
    window->aRefreshExecute(nullptr);
    window->mark();
    EXPECT_FALSE(TActionPlatPorUnLoad::Execute(*window));
    ASSERT_FALSE(dialogs.messages.isEmpty());
    EXPECT_TRUE(dialogs.messages.last().endsWith(QStringLiteral("не выгружено документов: 0")))
        << dialogs.messages.last().toStdString();
    // the list is read again after that only packet, recorded though refused
    EXPECT_EQ(window->Docs.RecordCount(), 0);
}

TEST_F(UnloadTest, AChangedConfigurationOnlyRefreshes) {
    writeConfig(20);
    window = std::make_unique<UnloadWindow>();
    window->aRefreshExecute(nullptr);
    window->mark();
    window->FConfigFileDate -= 1; // as if the file changed after the window read it
    server->clearJobLog();
    EXPECT_FALSE(TActionPlatPorUnLoad::Execute(*window));
    EXPECT_EQ(archived(), 0);
    ASSERT_FALSE(dialogs.messages.isEmpty());
    EXPECT_TRUE(dialogs.messages.first().contains(QStringLiteral("Конфигурация была изменена")));
}

TEST_F(UnloadTest, MissingModuleAndFunctionAreReportedBeforeAnythingIsSent) {
    writeConfig(20);
    window = std::make_unique<UnloadWindow>();
    window->aRefreshExecute(nullptr);
    window->mark();
    window->FScriptFunction = QStringLiteral("NoSuchFunction");
    try {
        TActionPlatPorUnLoad::Execute(*window);
        FAIL();
    } catch (const rtl::Exception& e) {
        EXPECT_TRUE(e.Message().contains(QStringLiteral(" не найдена функция: NoSuchFunction")))
            << e.Message().toStdString();
    }
    EXPECT_TRUE(zembo::AppEnable);
    window->FScriptFile = cfgDir + QStringLiteral("/none.pfe");
    EXPECT_THROW(TActionPlatPorUnLoad::Execute(*window), rtl::Exception);
}

TEST_F(UnloadTest, NumberingReplyWithoutNumbersIsAFailureNotPacketMinusOne) {
    writeConfig(20);
    window = std::make_unique<UnloadWindow>();
    window->aRefreshExecute(nullptr);
    window->mark();
    qimserver::FaultRule raw;
    raw.root = QStringLiteral("EXCHPDNUMBERINFO");
    raw.kind = qimserver::FaultRule::RawReply;
    raw.rawReply = QStringLiteral("<OTHER/>");
    raw.times = -1;
    server->addFault(raw);
    EXPECT_THROW(TActionPlatPorUnLoad::Execute(*window), rtl::Exception);
    EXPECT_EQ(archived(), 0);
}

// The budget filter of the configuration, of each kind: the condition the
// window's queries get, and the job a query with it sends.
struct BudgetFilterCase {
    const char* name;
    const char* filterParam; // "Фильтр по бюджету"
    const char* budgetTree;  // the budgets chosen on the tree
    bool allBudgetsRight;    // the user's role has "Budgets.All"
    int kind;
    const char* job; // the job of "Select Count(*) From PayOrder P Where " + condition
};

class BudgetFilterTest : public UnloadTest, public ::testing::WithParamInterface<BudgetFilterCase> {};

TEST_P(BudgetFilterTest, EachKindGivesItsConditionAndBoundValues) {
    const BudgetFilterCase& c = GetParam();
    if (c.allBudgetsRight)
        server->exec(QStringLiteral("INSERT INTO RoleRight (UserRole_Id, SysRight_Name) VALUES (1, 'Budgets.All')"));
    qimlib::User_Id = 1; // as the login window sets them
    qimlib::Work_Date = rtl::EncodeDate(2025, 12, 31);
    qimlib::FBudgetTree = QString::fromLatin1(c.budgetTree);
    writeConfig(20, QStringLiteral("0"), QString::fromUtf8(kScript),
                {{QStringLiteral("Фильтр по бюджету"), QString::fromUtf8(c.filterParam)}});
    server->clearJobLog();
    window = std::make_unique<UnloadWindow>();
    window->aRefreshExecute(nullptr);
    // Rights are asked of the server for the logged-in user, values bound.
    bool askedAllBudgets = false;
    for (const QString& j : jobsSent())
        if (j.contains(QLatin1String("PARAM1=\"1\" PARAM2=\"Budgets.All\""))) askedAllBudgets = true;
    EXPECT_TRUE(askedAllBudgets);
    EXPECT_EQ(window->FBudgetFilterOn, c.kind);

    qimlib::TQueryBuild build;
    qimlib::TRunQuery& q = *build;
    QString condition;
    window->QuerySQL_CfgFilterBudget(q, condition);
    server->clearJobLog();
    q.Run(QStringLiteral("Select Count(*) From PayOrder P Where ") + condition);
    ASSERT_FALSE(jobsSent().empty());
    EXPECT_EQ(jobsSent().back(), QString::fromUtf8(c.job));
}

#define kQueryJob "<EXCHQUERY action=\"runquery\" GUID=\"3F2C8A61-5B0E-4D27-9C1A-7E4B2D9F0A11\">"
#define kCount "Select Count(*) From PayOrder P Where "

INSTANTIATE_TEST_SUITE_P(
    Kinds, BudgetFilterTest,
    ::testing::Values(
        BudgetFilterCase{"LoggedInBudget", "Да", "", false, 1,
                         kQueryJob "<PARAMDATA PARAM1=\"10\"/><PARAMTYPE TYPE1=\"1\"/><![CDATA[" kCount
                                   "P.Budget_Id = ?]]></EXCHQUERY>"},
        BudgetFilterCase{"TreeBudgets", "Нет", "10,12", false, 1,
                         kQueryJob
                         "<PARAMDATA PARAM1=\"10\" PARAM2=\"12\"/><PARAMTYPE TYPE1=\"1\" TYPE2=\"1\"/><![CDATA[" kCount
                         "P.Budget_Id In (?,?)]]></EXCHQUERY>"},
        BudgetFilterCase{"AllBudgets", "Нет", "", true, 2,
                         kQueryJob "<PARAMDATA/><PARAMTYPE/><![CDATA[" kCount
                                   " P.Budget_Id is not null]]></EXCHQUERY>"},
        BudgetFilterCase{"UsersBudgets", "Нет", "", false, 3,
                         kQueryJob
                         "<PARAMDATA PARAM1=\"2025\" PARAM2=\"1\"/><PARAMTYPE TYPE1=\"1\" TYPE2=\"1\"/><![CDATA[" kCount
                         " P.Budget_Id in ( Select distinct u_bb_.Id From Budget u_bb_ join userbudget u_b_ on "
                         "u_b_.budget_id=u_bb_.ID and u_b_.access_mode>0 Where u_bb_.FinYear = ? and "
                         "u_b_.sysuser_id=?)]]></EXCHQUERY>"}),
    [](const ::testing::TestParamInfo<BudgetFilterCase>& i) { return std::string(i.param.name); });

#undef kQueryJob
#undef kCount

// The archive after a stopped run: how many orders are recorded and
// whether any order is recorded twice.
struct ArchiveState {
    int rows = 0;
    int distinct = 0;
};

class StoppedRunTest : public UnloadTest {
protected:
    ArchiveState archive() const {
        ArchiveState a;
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(server->database(),
                           "SELECT count(*), count(DISTINCT Exch_DocumentRef) FROM Exch_Document WHERE "
                           "Exch_Restore = 0 AND Exch_Name = 'PP_TEST'",
                           -1, &st, nullptr);
        if (sqlite3_step(st) == SQLITE_ROW) {
            a.rows = sqlite3_column_int(st, 0);
            a.distinct = sqlite3_column_int(st, 1);
        }
        sqlite3_finalize(st);
        return a;
    }
    // A run over every listed order; returns the text of what stopped it
    // (empty when it completed).
    QString runAll(int& packets) {
        window.reset();
        window = std::make_unique<UnloadWindow>();
        window->aRefreshExecute(nullptr);
        window->mark();
        QString stopped;
        try {
            if (!TActionPlatPorUnLoad::Execute(*window)) stopped = QStringLiteral("refused");
        } catch (const rtl::Exception& e) { stopped = e.Message(); }
        packets = int(window->FNewPackets.size());
        return stopped;
    }
    // Runs again with the faults gone: the rest goes out, each order once,
    // and the list is empty afterwards.
    void secondRunCompletes(int orders) {
        server->clearFaults();
        dialogs.messages.clear();
        server->clearJobLog();
        int packets = 0;
        EXPECT_EQ(runAll(packets), QString());
        EXPECT_GT(packets, 0);
        EXPECT_EQ(window->Docs.RecordCount(), 0);
        const ArchiveState a = archive();
        EXPECT_EQ(a.rows, orders);
        EXPECT_EQ(a.distinct, orders);
    }
};

// The user stops the run ("Прервать", answered Yes) while the second
// packet is in the script's hands: the first packet stays recorded,
// nothing after it is, and the next run starts clean.
TEST_F(StoppedRunTest, ATerminatedScriptLeavesTheArchiveConsistent) {
    fs::TfsScript* global = fs::fsGlobalUnit();
    const void* const added = global->AddedBy;
    global->AddedBy = this;
    struct Unregister {
        fs::TfsScript* unit;
        const void* owner;
        const void* before;
        ~Unregister() {
            unit->RemoveItems(owner);
            unit->AddedBy = before;
        }
    } unregister{global, this, added};
    global->AddMethod(QStringLiteral("procedure PressTerminate"),
                      [this](const fs::Variant&, fs::TfsClassVariable*, const QString&, fs::TfsParams&) {
                          dialogs.answer = QMessageBox::Yes;
                          window->aTerminate->trigger();
                          dialogs.answer = QMessageBox::NoButton;
                          return fs::Variant();
                      });
    QString source = QString::fromUtf8(kScript);
    source.replace(QStringLiteral("  Move_To_Arhiv(XML);\n  Result"),
                   QStringLiteral("  if Root.getAttribute('PACKETFROMSESSION') = '2' then PressTerminate;\n"
                                  "  Move_To_Arhiv(XML);\n  Result"));
    ASSERT_TRUE(source.contains(QStringLiteral("PressTerminate")));
    writeConfig(20, QStringLiteral("0"), source);
    int packets = 0;
    const QString stopped = runAll(packets);
    const int orders = window->Docs.RecordCount() + 20; // what is left plus the first packet
    EXPECT_FALSE(stopped.isEmpty());
    EXPECT_EQ(packets, 1);
    EXPECT_EQ(archived(), 1);
    EXPECT_EQ(archive().rows, 20);

    writeConfig(20); // the same configuration without the stop
    secondRunCompletes(orders);
}

struct ServerFaultCase {
    const char* name;
    qimserver::FaultRule rule;
    const char* expected; // in the text the run stops with
};

class ServerFaultTest : public StoppedRunTest, public ::testing::WithParamInterface<ServerFaultCase> {};

// A server fault in the middle of a run stops it with the server's text;
// what went out before stays recorded once, and a second run completes.
TEST_P(ServerFaultTest, TheRunStopsWithTheServersTextAndASecondRunCompletes) {
    const ServerFaultCase& c = GetParam();
    writeConfig(20);
    qimlib::SessionUi().Relogin = [] { return false; }; // the user declines to log in again
    server->addFault(c.rule);
    window = std::make_unique<UnloadWindow>();
    window->aRefreshExecute(nullptr);
    const int orders = window->Docs.RecordCount();
    ASSERT_GT(orders, 60);
    window.reset();
    int packets = 0;
    const QString stopped = runAll(packets);
    // The server's text reaches the user: in what stopped the run or in
    // the message shown before it stopped.
    const QString seen = stopped + u'\n' + dialogs.messages.join(u'\n');
    EXPECT_TRUE(zembo::AppEnable);
    EXPECT_FALSE(stopped.isEmpty());
    EXPECT_TRUE(seen.contains(QString::fromUtf8(c.expected))) << seen.toStdString();
    const ArchiveState a = archive();
    EXPECT_EQ(a.rows, a.distinct);
    EXPECT_LT(a.rows, orders);

    qimlib::SessionUi().Relogin = nullptr;
    loginDemo(); // the user logs in again where the session was lost
    secondRunCompletes(orders);
}

qimserver::FaultRule fault(qimserver::FaultRule::Kind kind, const char* root, int skip) {
    qimserver::FaultRule r;
    r.kind = kind;
    r.root = QString::fromLatin1(root);
    r.skip = skip;
    return r;
}

qimserver::FaultRule numberingRefused() {
    qimserver::FaultRule r = fault(qimserver::FaultRule::ErrorReply, "EXCHPDNUMBERINFO", 2);
    r.code = 777;
    r.message = QStringLiteral("QIM-0777 Нумерация пакетов недоступна");
    return r;
}

// The second portion's data query is answered with a cut-off reply.
qimserver::FaultRule malformedDataReply() {
    qimserver::FaultRule r = fault(qimserver::FaultRule::RawReply, "EXCHQUERY", 1);
    r.pattern = QRegularExpression(QStringLiteral("Select P\\.\\*, R\\.Doc_Number"));
    r.rawReply = QStringLiteral("<ROWS><ROW ID=\"1\"");
    return r;
}

INSTANTIATE_TEST_SUITE_P(
    Faults, ServerFaultTest,
    ::testing::Values(ServerFaultCase{"ThirdNumberingRefused", numberingRefused(), "QIM-0777 Нумерация пакетов"},
                      ServerFaultCase{"SessionClosedAtTheSecondArchiveJob",
                                      fault(qimserver::FaultRule::CloseSession, "EXCHARHIV", 1), "QIM-0008"},
                      ServerFaultCase{"MalformedReplyToTheSecondDataQuery", malformedDataReply(),
                                      "не является ответом на него: ответ оборван"}),
    [](const ::testing::TestParamInfo<ServerFaultCase>& i) { return std::string(i.param.name); });

// A request unload window of the splitter family: PayRequest rows of the
// session's budget, one group; the collecting mode when asked for.
class TestRequestUnload : public TFmCustom {
public:
    explicit TestRequestUnload(bool collecting)
        : TFmCustom(nullptr, QStringLiteral("TFmRequestOrderUnLoad")), Collecting(collecting) {
        List.setObjectName(QStringLiteral("cdsList"));
        for (const char* f : {"ID", "DOCUMENT_ID", "DOCUMENTCLASS_ID"})
            List.FieldDefs().Add(QString::fromLatin1(f), cds::ftLargeint);
        List.CreateDataSet();
        Combo = new QComboBox(this);
        Combo->setObjectName(QStringLiteral("ComboBox"));
        Date = new QDateEdit(QDate(2025, 12, 31), this);
        Date->setObjectName(QStringLiteral("Data"));
        Grid = new uikit::TDBGridEh(this);
        Layout->addWidget(Combo);
        Layout->addWidget(Date);
        Layout->addWidget(Grid);
        FormCreate();
        FArhiveFormName = QStringLiteral("FmRequestOrderArhiv");
    }
    void FormCreate() override {
        TFmCustom::FormCreate();
        FListDataSet = &List;
        FListGrid = Grid;
        FListIDField = QStringLiteral("ID");
        FListDocumentIDField = QStringLiteral("DOCUMENT_ID");
        FListDocumentClassIDField = QStringLiteral("DOCUMENTCLASS_ID");
    }
    QString ArhiveFormClassName() const override { return QStringLiteral("TFmRequestOrderArhiv"); }
    void ReadFormatParams() override { FFastUnload = ConfigParameter(QStringLiteral("Ускоренная выгрузка")) == "ДА"; }
    void DoRefresh(QObject* sender) override {
        ReadIniFile(kinds::RequestOrder, Combo, Date);
        TFmCustom::DoRefresh(sender);
        qimlib::TQueryBuild build;
        (*build).addStr(qimlib::Budget_Id);
        (*build).Run(List,
                     QStringLiteral("Select P.Id, P.Document_Id, P.DocumentClass_Id From PayRequest P Where "
                                    "P.Budget_Id = ? And Not Exists (Select Null From Exch_Document E Where "
                                    "E.Exch_DocumentRef = P.Id) Order By P.Id"),
                     true);
        Grid->SetDataSet(&List);
    }
    bool DoExecuteUnLoad(TDocumentGroupsSplitter* splitter) override {
        if (splitter && splitter->FGroups.empty()) {
            TDocumentGroup& g = splitter->GroupAdd();
            splitter->AddGroupField(g, QStringLiteral("P.BUDGET_ID"), QStringLiteral("BUDGET_ID"));
            g.FSQLGroup = QStringLiteral("select $FIELDS$ from PayRequest P where $ID$$ORDERBY$");
            g.FSourceKeyField = QStringLiteral("P.ID");
            g.FSQLData = QStringLiteral("select P.Id, P.DocumentClass_Id, ") +
                         (WithState ? QStringLiteral("P.DispStatus_Id, ") : QString()) +
                         QStringLiteral("P.Doc_Number, P.Amount from PayRequest P where $ID$ order by P.ID");
            g.FDataKeyField = QStringLiteral("P.ID");
            g.FFieldAmount = QStringLiteral("AMOUNT");
            g.FSQLDetail.clear();
        }
        if (Collecting) CreateExchQueryDoc();
        return TFmCustom::DoExecuteUnLoad(splitter);
    }
    void markAll() {
        Grid->Bookmark().clear();
        for (List.First(); !List.Eof(); List.Next())
            Grid->Bookmark().append(List.FieldByName("DOCUMENT_ID")->AsString());
    }
    bool Collecting;
    bool WithState = false; // the data rows carry the documents' state, as the windows' queries have them
    cds::TClientDataSet List;
    QComboBox* Combo;
    QDateEdit* Date;
    uikit::TDBGridEh* Grid;
};

// Notes the name of each function called and the document it got.
const char* kModesScript = R"(
procedure Note(Root: Variant; Line: String);
var
  L: TStringList;
  F: String;
begin
  F := Root.getAttribute('PATH_OUTPUT') + '/seen.txt';
  L := TStringList.Create;
  try
    if FileExists(F) then L.LoadFromFile(F);
    L.Add(Line);
    L.SaveToFile(F);
  finally
    L.Free;
  end;
end;

function Unload(XML: Variant): Boolean;
begin
  Note(XML.documentElement, 'Unload ' + XML.xml);
  if XML.documentElement.getAttribute('RunScriptMode') = '3' then
    Run_Export_Event(XML)
  else
    Move_To_Arhiv(XML);
  Result := True;
end;

function UnloadPacked(XML: Variant): Boolean;
begin
  Note(XML.documentElement, 'UnloadPacked ' + XML.xml);
  Move_To_Arhiv(XML);
  Result := True;
end;

function UnloadEx(XML: Variant): Boolean;
begin
  Note(XML.documentElement.firstChild, 'UnloadEx ' + XML.xml);
  Result := True;
end;
)";

class UnloadModesTest : public UnloadTest, public ::testing::WithParamInterface<const char*> {
protected:
    // The jobs of the run and what the script noted, with the run's folder
    // and start time made stable.
    QString runMode(const QString& mode) {
        for (int i = 0; i < 5; ++i)
            server->exec(QStringLiteral("INSERT INTO PayRequest (Id, Document_Id, DocumentClass_Id, Budget_Id, "
                                        "Doc_Number, Amount) VALUES (%1, %1, 75, %2, 'З-%1', %3)")
                             .arg(930001 + i)
                             .arg(10)
                             .arg(i + 0.5));
        writeConfig(QString::fromUtf8(kModesScript), QStringLiteral("rq"), 2,
                    {{QStringLiteral("Идентификатор конфигурации"), kinds::RequestOrder},
                     {QStringLiteral("Наименование конфигурации"), QStringLiteral("Заявки тест")},
                     {QStringLiteral("Идентификатор формата"), QStringLiteral("RQ_TEST")},
                     {QStringLiteral("Ускоренная выгрузка"), mode == QLatin1String("fast") ? "Да" : "Нет"},
                     {QStringLiteral("Группировать порции по бюджету"), QStringLiteral("Да")},
                     {QStringLiteral("Порядок сортировки записей"), QStringLiteral("P.BUDGET_ID")}});
        qimlib::Work_Date = rtl::EncodeDate(2025, 12, 31); // as the login window sets it
        auto w = std::make_unique<TestRequestUnload>(mode == QLatin1String("collecting"));
        w->aRefreshExecute(nullptr);
        w->markAll();
        server->clearJobLog();
        w->ExecuteUnLoad(nullptr);
        newPackets = w->FNewPackets;
        QString text;
        for (const QString& j : jobsSent()) text += QStringLiteral("JOB ") + j + u'\n';
        QFile seen(cfgDir + QStringLiteral("/out/seen.txt"));
        if (seen.open(QIODevice::ReadOnly)) text += rtl::Cp1251ToString(seen.readAll());
        text.replace(cfgDir, QStringLiteral("$CFG"));
        static const QRegularExpression started(QStringLiteral("DATETIMESESSION=\"[^\"]*\""));
        text.replace(started, QStringLiteral("DATETIMESESSION=\"$START\""));
        return text;
    }
    QStringList newPackets;
};

// Fast mode: the first call gets the window's attributes with RunScriptMode
// 3 and no rows; the packets its Run_Export_Event triggers go to
// "UnloadPacked". Collecting mode: every packet is collected under one root
// and "UnloadEx" is called once. Normal mode: one call per packet.
TEST_P(UnloadModesTest, JobsAndScriptCallsMatchTheGoldenFile) {
    const QString mode = QString::fromLatin1(GetParam());
    const QString text = runMode(mode);
    EXPECT_EQ(newPackets.size(), mode == QLatin1String("collecting") ? 0 : 3) << text.toStdString();
    ExpectGolden(QStringLiteral(QIM_GOLDEN_DIR "/modes/") + mode + QStringLiteral(".txt"), text);
}

INSTANTIATE_TEST_SUITE_P(Modes, UnloadModesTest, ::testing::Values("normal", "fast", "collecting"),
                         [](const ::testing::TestParamInfo<const char*>& i) { return std::string(i.param); });

// The request unload of the splitter family over PayRequest rows 930001..,
// packets of `limit`, against the local server.
const char* kRequestScript = R"(
procedure Note(Root: Variant; Line: String);
var
  L: TStringList;
  F: String;
begin
  F := Root.getAttribute('PATH_OUTPUT') + '/seen.txt';
  L := TStringList.Create;
  try
    if FileExists(F) then L.LoadFromFile(F);
    L.Add(Line);
    L.SaveToFile(F);
  finally
    L.Free;
  end;
end;

function Unload(XML: Variant): Boolean;
begin
  Note(XML.documentElement, XML.documentElement.getAttribute('EXCH_PACKET') + ' ' +
    XML.documentElement.getAttribute('COUNT') + ' ' + IntToStr(XML.documentElement.childNodes.length) + ' ' +
    XML.documentElement.getAttribute('PACKETLAST'));
  Move_To_Arhiv(XML);
  if XML.documentElement.getAttribute('PACKETFROMSESSION') = '1' then AfterFirstPacket;
  Result := True;
end;

function UnloadEx(XML: Variant): Boolean;
begin
  Note(XML.documentElement.firstChild, Move_To_Arhiv(XML));
  Result := True;
end;
)";

class RequestRunTest : public UnloadTest {
protected:
    // requests 930001.. of the session's budget, the configuration "rq"
    void prepareRequests(int count, int limit) {
        for (int i = 0; i < count; ++i)
            server->exec(QStringLiteral("INSERT INTO PayRequest (Id, Document_Id, DocumentClass_Id, Budget_Id, "
                                        "Doc_Number, Amount, Version) VALUES (%1, %1, 75, 10, 'З-%1', 1, 1)")
                             .arg(930001 + i));
        writeConfig(QString::fromUtf8(kRequestScript), QStringLiteral("rq"), limit,
                    {{QStringLiteral("Идентификатор конфигурации"), kinds::RequestOrder},
                     {QStringLiteral("Наименование конфигурации"), QStringLiteral("Заявки тест")},
                     {QStringLiteral("Идентификатор формата"), QStringLiteral("RQ_TEST")}});
        qimlib::Work_Date = rtl::EncodeDate(2025, 12, 31);
    }
    // Runs the unload of every listed request; what stopped it (empty when
    // it completed).
    QString run(TestRequestUnload& w) {
        w.aRefreshExecute(nullptr);
        w.markAll();
        try {
            w.ExecuteUnLoad(nullptr);
        } catch (const rtl::Exception& e) { return e.Message(); }
        return {};
    }
    QStringList seen() const {
        QFile f(cfgDir + QStringLiteral("/out/seen.txt"));
        if (!f.open(QIODevice::ReadOnly)) return {};
        return rtl::Cp1251ToString(f.readAll()).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    }
};

// A collected document of two packets archived by Move_To_Arhiv: both
// packets are recorded, the server's count says so, and the documents leave
// the unload list. An answer counting fewer than were sent fails the call:
// what was recorded is not known.
TEST_F(RequestRunTest, ACollectedDocumentIsArchivedPacketByPacket) {
    const auto none = hook(QStringLiteral("AfterFirstPacket"), [] {});
    prepareRequests(2, 1);
    TestRequestUnload w(true);
    EXPECT_EQ(run(w), QString()) << dialogs.messages.join(u'\n').toStdString();
    const QStringList replies = seen();
    ASSERT_EQ(replies.size(), 1);
    EXPECT_TRUE(replies[0].contains(QStringLiteral("COUNT=\"2\""))) << replies[0].toStdString();
    EXPECT_EQ(archivedRows(QStringLiteral("RQ_TEST")), 2);
    EXPECT_EQ(w.List.RecordCount(), 0);

    // the same through a server that records nothing of it
    server->exec(QStringLiteral("DELETE FROM Exch_Document"));
    QFile::remove(cfgDir + QStringLiteral("/out/seen.txt"));
    qimserver::FaultRule nothing;
    nothing.root = QStringLiteral("EXCHARHIV");
    nothing.kind = qimserver::FaultRule::RawReply;
    nothing.rawReply = QStringLiteral("<EXCHARHIV action=\"move\" COUNT=\"0\"/>");
    nothing.times = -1;
    server->addFault(nothing);
    TestRequestUnload again(true);
    const QString stopped = run(again);
    EXPECT_TRUE(stopped.contains(QStringLiteral("сервер сообщает о 0 записанных в архив документах из 2 отправленных "
                                                "(пакет 3, 4); какие документы записаны, неизвестно")))
        << stopped.toStdString();
    EXPECT_EQ(again.List.RecordCount(), 2);
}

// Requests deleted by another user after the list was read, outright or by
// their state (as the program deletes): the packet they would have filled
// goes neither to the script nor to the archive, and the run says how many
// were gone. When they were the last packet's, the packet before it went
// unflagged and no packet carries PACKETLAST: the run's warning says so.
TEST_F(RequestRunTest, APacketWhoseDocumentsWereDeletedIsNotSent) {
    struct Case {
        const char* ids;
        QStringList seen; // packet, COUNT, the rows the script got and PACKETLAST
        int recorded;
    };
    for (const char* deletion : {"DELETE FROM PayRequest WHERE Id IN (%1)",
                                 "UPDATE PayRequest SET DispStatus_Id = -1 WHERE Id IN (%1)"})
    for (const Case& c : {Case{"930003, 930004", {QStringLiteral("1 2 2 False"), QStringLiteral("3 1 1 True")}, 3},
                          Case{"930005", {QStringLiteral("1 2 2 False"), QStringLiteral("2 2 2 False")}, 4}}) {
        SCOPED_TRACE(std::string(deletion) + " " + c.ids);
        const auto deletes = hook(QStringLiteral("AfterFirstPacket"), [this, &c, deletion] {
            otherUser(QString::fromLatin1(deletion).arg(QString::fromLatin1(c.ids)));
        });
        server->exec(QStringLiteral("DELETE FROM Exch_Document"));
        server->exec(QStringLiteral("DELETE FROM PayRequest WHERE Id > 930000"));
        QFile::remove(cfgDir + QStringLiteral("/out/seen.txt"));
        prepareRequests(5, 2);
        TestRequestUnload w(false);
        w.WithState = true;
        dialogs.messages.clear();
        EXPECT_EQ(run(w), QString());
        // the packet numbers counted from the run's first
        QStringList got = seen();
        const int first = got.value(0).section(u' ', 0, 0).toInt();
        for (QString& l : got) l = QString::number(l.section(u' ', 0, 0).toInt() - first + 1) + u' ' + l.section(u' ', 1);
        EXPECT_EQ(got, c.seen);
        EXPECT_EQ(archivedRows(QStringLiteral("RQ_TEST")), c.recorded);
        ASSERT_FALSE(dialogs.messages.isEmpty());
        EXPECT_TRUE(dialogs.messages.last().endsWith(GoneDocumentsText(5 - c.recorded, 5 - c.recorded)))
            << dialogs.messages.last().toStdString();
    }
}

// The orders of every portion after the second deleted while the first
// packet is written (the second's rows are read by then): those portions
// are not sent, and the second packet, the last the run delivers, says it
// is the last; a script that closes its day file on the flag closes it.
TEST_F(UnloadTest, TheLastPacketDeliveredSaysItIsTheLast) {
    QString source = QString::fromUtf8(kScript);
    source.replace(QStringLiteral("L.Add('H|' + Root.getAttribute('EXCH_PACKET')"),
                   QStringLiteral("L.Add('H|' + Root.getAttribute('PACKETLAST') + '|' + Root.getAttribute('EXCH_PACKET')"));
    // every packet's orders go on into one day file, which the script publishes when the packet
    // says it is the last
    source.replace(QStringLiteral("  Move_To_Arhiv(XML);\n"),
                   QStringLiteral("  Day := TStringList.Create;\n"
                                  "  try\n"
                                  "    if FileExists(Root.getAttribute('PATH_OUTPUT') + '/day.tmp') then\n"
                                  "      Day.LoadFromFile(Root.getAttribute('PATH_OUTPUT') + '/day.tmp');\n"
                                  "    for I := 0 to Root.childNodes.length - 1 do\n"
                                  "      Day.Add(Root.childNodes.item(I).getAttribute('ID'));\n"
                                  "    Day.SaveToFile(Root.getAttribute('PATH_OUTPUT') + '/day.tmp');\n"
                                  "  finally\n"
                                  "    Day.Free;\n"
                                  "  end;\n"
                                  "  Move_To_Arhiv(XML);\n"
                                  "  if Root.getAttribute('PACKETLAST') = 'True' then\n"
                                  "    RenameFile(Root.getAttribute('PATH_OUTPUT') + '/day.tmp', "
                                  "Root.getAttribute('PATH_OUTPUT') + '/day.txt');\n"
                                  "  if Root.getAttribute('PACKETFROMSESSION') = '1' then AfterFirstPacket;\n"));
    source.replace(QStringLiteral("  L: TStringList;\n"), QStringLiteral("  L, Day: TStringList;\n"));
    auto listed = std::make_shared<QStringList>();
    const auto deletes = hook(QStringLiteral("AfterFirstPacket"), [this, listed] {
        // the orders of the second portion: the data query read last
        QStringList second;
        const auto log = server->jobLog();
        for (auto e = log.rbegin(); e != log.rend() && second.isEmpty(); ++e)
            if (e->job.contains(QLatin1String("Select P.*, R.Doc_Number"))) {
                const QRegularExpression param(QStringLiteral(" PARAM\\d+=\"(\\d+)\""));
                for (auto m = param.globalMatch(e->job); m.hasNext();) second << m.next().captured(1);
            }
        ASSERT_FALSE(second.isEmpty());
        QStringList later;
        for (const QString& id : *listed)
            if (!second.contains(id)) later << id;
        otherUser(QStringLiteral("DELETE FROM PayOrder WHERE ExtStatus_Id = 0 AND Id IN (%1)").arg(later.join(u',')));
    });
    writeConfig(2, QStringLiteral("0"), source);
    window = std::make_unique<UnloadWindow>();
    window->aRefreshExecute(nullptr);
    ASSERT_GE(window->Docs.RecordCount(), 5);
    window->mark();
    for (window->Docs.First(); !window->Docs.Eof(); window->Docs.Next())
        *listed << window->Docs.FieldByName(QStringLiteral("ID"))->AsString();
    TActionPlatPorUnLoad::Execute(*window);
    QStringList heads;
    for (const QString& f : QDir(cfgDir + QStringLiteral("/out")).entryList({QStringLiteral("P*.txt")}, QDir::Files)) {
        QFile file(cfgDir + QStringLiteral("/out/") + f);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        heads << QString::fromUtf8(file.readLine()).section(u'|', 1, 1);
    }
    EXPECT_EQ(heads, QStringList({QStringLiteral("False"), QStringLiteral("True")}));
    EXPECT_EQ(archived(), 2);
    // the day file was closed on the flag: every recorded order is in a published file
    EXPECT_FALSE(QFile::exists(cfgDir + QStringLiteral("/out/day.tmp")));
    QFile day(cfgDir + QStringLiteral("/out/day.txt"));
    ASSERT_TRUE(day.open(QIODevice::ReadOnly));
    QStringList published = QString::fromLatin1(day.readAll()).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    QStringList recorded;
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(server->database(),
                       "SELECT Exch_DocumentRef FROM Exch_Document WHERE Exch_Restore = 0 AND Exch_Name = 'PP_TEST'",
                       -1, &st, nullptr);
    while (sqlite3_step(st) == SQLITE_ROW) recorded << QString::number(sqlite3_column_int64(st, 0));
    sqlite3_finalize(st);
    ASSERT_FALSE(recorded.isEmpty());
    published.sort();
    recorded.sort();
    EXPECT_EQ(published, recorded);
}

// The next portion's orders are read before the packet before them is
// handed over. Deleted meanwhile (outright or by their state), one of them
// or all: they are left out and said, the run goes on, and the last packet
// it delivers says it is the last; when every order of the planned last
// portion went, no later packet comes and the one already handed over
// stays unflagged, but the run says what was gone.
struct ReadAheadCase {
    const char* name;
    const char* deletion;
    bool all; // every order of the read-ahead portion, else its first
};

class ReadAheadDeletion : public UnloadTest, public ::testing::WithParamInterface<ReadAheadCase> {};

TEST_P(ReadAheadDeletion, OrdersAreLeftOutAndSaid) {
    const ReadAheadCase& c = GetParam();
    {
        QString source = QString::fromUtf8(kScript);
        source.replace(QStringLiteral("L.Add('H|' + Root.getAttribute('EXCH_PACKET')"),
                       QStringLiteral("L.Add('H|' + Root.getAttribute('PACKETLAST') + '|' + "
                                      "Root.getAttribute('EXCH_PACKET')"));
        source.replace(QStringLiteral("  Move_To_Arhiv(XML);\n"),
                       QStringLiteral("  Move_To_Arhiv(XML);\n"
                                      "  if Root.getAttribute('PACKETFROMSESSION') = '1' then AfterFirstPacket;\n"));
        QStringList gone;
        const auto deletes = hook(QStringLiteral("AfterFirstPacket"), [&] {
            // the orders of the second portion: the data query read last
            const auto log = server->jobLog();
            for (auto e = log.rbegin(); e != log.rend() && gone.isEmpty(); ++e)
                if (e->job.contains(QLatin1String("Select P.*, R.Doc_Number"))) {
                    const QRegularExpression param(QStringLiteral(" PARAM\\d+=\"(\\d+)\""));
                    for (auto m = param.globalMatch(e->job); m.hasNext();) gone << m.next().captured(1);
                }
            ASSERT_GE(gone.size(), 2);
            if (!c.all) gone = gone.mid(0, 1);
            otherUser(QString::fromLatin1(c.deletion).arg(gone.join(u',')));
        });
        writeConfig(2, QStringLiteral("0"), source);
        window = std::make_unique<UnloadWindow>();
        window->aRefreshExecute(nullptr);
        const int orders = window->Docs.RecordCount();
        ASSERT_GE(orders, 5);
        if (c.all) { // two portions: the one read ahead is the last
            writeConfig((orders + 1) / 2, QStringLiteral("0"), source);
            window = std::make_unique<UnloadWindow>();
            window->aRefreshExecute(nullptr);
        }
        window->mark();
        dialogs.messages.clear();
        EXPECT_NO_THROW(TActionPlatPorUnLoad::Execute(*window));
        ASSERT_FALSE(dialogs.messages.isEmpty());
        EXPECT_TRUE(dialogs.messages.last().endsWith(GoneDocumentsText(int(gone.size()), int(gone.size()))))
            << dialogs.messages.last().toStdString();
        QMap<int, QString> heads; // PACKETLAST by packet number
        QStringList published;
        for (const QString& f : QDir(cfgDir + QStringLiteral("/out")).entryList({QStringLiteral("P*.txt")}, QDir::Files)) {
            QFile file(cfgDir + QStringLiteral("/out/") + f);
            ASSERT_TRUE(file.open(QIODevice::ReadOnly));
            const QStringList lines = QString::fromUtf8(file.readAll()).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
            heads.insert(lines.value(0).section(u'|', 2, 2).toInt(), lines.value(0).section(u'|', 1, 1));
            for (const QString& l : lines.mid(1)) published << l.section(u'|', 2, 2);
        }
        ASSERT_FALSE(heads.isEmpty());
        EXPECT_EQ(heads.values().count(QStringLiteral("True")), c.all ? 0 : 1);
        if (!c.all) {
            EXPECT_EQ(heads.last(), QStringLiteral("True"));
        }
        EXPECT_EQ(published.size(), orders - gone.size());
        for (const QString& id : gone) EXPECT_FALSE(published.contains(id)) << id.toStdString();
        int recorded = 0;
        for (const auto& e : server->jobLog())
            if (e.job.startsWith(QLatin1String("<EXCHARHIV")) && e.failure.isEmpty())
                recorded += int(e.job.count(QLatin1String(" EXCH_DOCUMENTREF=")));
        EXPECT_EQ(recorded, orders - gone.size());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Orders, ReadAheadDeletion,
    ::testing::Values(ReadAheadCase{"OneByRow", "DELETE FROM PayOrder WHERE Id IN (%1)", false},
                      ReadAheadCase{"OneByState", "UPDATE PayOrder SET DispStatus_Id = -1 WHERE Id IN (%1)", false},
                      ReadAheadCase{"LastPortionByRow", "DELETE FROM PayOrder WHERE Id IN (%1)", true},
                      ReadAheadCase{"LastPortionByState", "UPDATE PayOrder SET DispStatus_Id = -1 WHERE Id IN (%1)",
                                    true}),
    [](const ::testing::TestParamInfo<ReadAheadCase>& i) { return std::string(i.param.name); });

// An order deleted after the window's list was read, before the grouping
// query: it is not unloaded, and the run says so.
// An order's row says how many lines it has: a line query answered with
// fewer rows (none, here) fails the packet before the script sees it, and
// nothing is recorded.
TEST_F(UnloadTest, AnOrderNeverGoesOutWithoutItsLines) {
    writeConfig(20);
    window = std::make_unique<UnloadWindow>();
    window->aRefreshExecute(nullptr);
    ASSERT_GE(window->Docs.RecordCount(), 1);
    window->mark();
    qimserver::FaultRule noLines;
    noLines.kind = qimserver::FaultRule::RawReply;
    noLines.root = QStringLiteral("EXCHQUERY");
    noLines.pattern = QRegularExpression(QStringLiteral("From PayOrderLine Where PayOrder_Id"));
    noLines.rawReply = QStringLiteral("<EXCHQUERY/>");
    noLines.times = -1;
    server->addFault(noLines);
    QString failure;
    try {
        TActionPlatPorUnLoad::Execute(*window);
    } catch (const std::exception& e) { failure = rtl::ExceptionText(e); }
    failure += dialogs.messages.join(u'\n');
    EXPECT_TRUE(failure.contains(QStringLiteral("Ответ сервера на запрос строк документа"))) << failure.toStdString();
    EXPECT_EQ(archived(), 0);
}

// The orders' answer holding an order twice, or an order not asked for,
// is not the answer: the packet never goes out, nothing is recorded.
TEST_F(UnloadTest, AnOrdersAnswerWithARowTwiceOrAnotherOrderIsNoAnswer) {
    for (const char* rows : {"<ROW ID=\"%1\"/><ROW ID=\"%1\"/>", "<ROW ID=\"999999999\"/>"}) {
        SCOPED_TRACE(rows);
        writeConfig(20);
        window = std::make_unique<UnloadWindow>();
        window->aRefreshExecute(nullptr);
        ASSERT_GE(window->Docs.RecordCount(), 1);
        window->mark();
        window->Docs.First();
        const QString id = window->Docs.FieldByName(QStringLiteral("ID"))->AsString();
        server->clearFaults();
        qimserver::FaultRule twice;
        twice.kind = qimserver::FaultRule::RawReply;
        twice.root = QStringLiteral("EXCHQUERY");
        twice.pattern = QRegularExpression(QStringLiteral("Select P\\.\\*, R\\.Doc_Number"));
        twice.rawReply = QStringLiteral("<EXCHQUERY>") + QString::fromLatin1(rows).arg(id) + QStringLiteral("</EXCHQUERY>");
        server->addFault(twice);
        QString failure;
        try {
            TActionPlatPorUnLoad::Execute(*window);
        } catch (const std::exception& e) { failure = rtl::ExceptionText(e); }
        failure += dialogs.messages.join(u'\n');
        EXPECT_TRUE(failure.contains(QStringLiteral("Ответ сервера на запрос платёжных поручений пакета")))
            << failure.toStdString();
        // the order named, in the words of an order
        EXPECT_TRUE(failure.contains(QString::fromLatin1(rows).contains(QLatin1String("999999999"))
                                         ? QStringLiteral("поручение 999999999 не запрашивалось")
                                         : QStringLiteral("поручение %1 получено дважды").arg(id)))
            << failure.toStdString();
        EXPECT_EQ(archived(), 0);
        server->clearFaults();
    }
}

TEST_F(UnloadTest, OrdersDeletedBeforeTheGroupingAreSaid) {
    deletedBeforeTheGrouping("DELETE FROM PayOrder WHERE Id = %1");
}

TEST_F(UnloadTest, OrdersDeletedByStateBeforeTheGroupingAreSaid) {
    deletedBeforeTheGrouping("UPDATE PayOrder SET DispStatus_Id = -1 WHERE Id = %1");
}

// A script that records each packet twice: the run's summary counts what
// the server recorded, each packet once.
TEST_F(UnloadTest, TheSummaryCountsWhatTheServerRecorded) {
    QString source = QString::fromUtf8(kScript);
    source.replace(QStringLiteral("  Move_To_Arhiv(XML);\n"),
                   QStringLiteral("  Move_To_Arhiv(XML);\n  Move_To_Arhiv(XML);\n"));
    writeConfig(20, QStringLiteral("0"), source);
    window = std::make_unique<UnloadWindow>();
    window->aRefreshExecute(nullptr);
    const int orders = window->Docs.RecordCount();
    window->mark();
    qimexch::RunTally() = {};
    ASSERT_TRUE(TActionPlatPorUnLoad::Execute(*window)) << dialogs.messages.join(u'\n').toStdString();
    EXPECT_EQ(archived(), 2 * window->FNewPackets.size());
    EXPECT_EQ(qimexch::RunTally().packets, window->FNewPackets.size());
    EXPECT_EQ(qimexch::RunTally().documents, orders);
    qimexch::RunTally() = {};
}

// An unload window of the other document types: its list (and document)
// dataset lists what listSql selects, ID, DOCUMENT_ID and DOCUMENTCLASS_ID.
class TestDocTypeWindow : public TFmCustom {
public:
    TestDocTypeWindow(const QString& className, const QString& kind, const QString& listSql, bool withVersion = false)
        : TFmCustom(nullptr, className), Kind(kind), ListSql(listSql) {
        for (const char* f : {"ID", "DOCUMENT_ID", "DOCUMENTCLASS_ID"})
            List.FieldDefs().Add(QString::fromLatin1(f), cds::ftLargeint);
        if (withVersion) List.FieldDefs().Add(QStringLiteral("VERSION"), cds::ftInteger);
        List.CreateDataSet();
        Combo = new QComboBox(this);
        Date = new QDateEdit(this);
        Date->setObjectName(QStringLiteral("Data"));
        Grid = new uikit::TDBGridEh(this);
        Layout->addWidget(Grid);
        FormCreate();
    }
    void FormCreate() override {
        TFmCustom::FormCreate();
        FListDataSet = FDocDataSet = &List;
        FListGrid = FDocGrid = Grid;
    }
    void DoRefresh(QObject* sender) override {
        ReadIniFile(Kind, Combo, Date);
        TFmCustom::DoRefresh(sender);
        qimlib::TQueryBuild build;
        (*build).Run(List, ListSql, true);
        Grid->SetDataSet(&List);
    }
    void markAll(const QString& key) {
        Grid->Bookmark().clear();
        for (List.First(); !List.Eof(); List.Next()) Grid->Bookmark().append(List.FieldByName(key)->AsString());
    }
    QString Kind, ListSql;
    cds::TClientDataSet List;
    QComboBox* Combo;
    QDateEdit* Date;
    uikit::TDBGridEh* Grid;
};

TEST_F(UnloadTest, ReturnRequestsGoOutPerClassAndLeaveTheList) {
    server->exec(QStringLiteral("INSERT INTO IncOrder (Id, Document_Id, DocumentClass_Id, Budget_Id) VALUES "
                                "(951, 1951, 43, 10), (952, 1952, 43, 10)"));
    server->exec(QStringLiteral("INSERT INTO SrcOrder (Id, Document_Id, DocumentClass_Id, Budget_Id) VALUES "
                                "(953, 1953, 80, 10)"));
    server->exec(QStringLiteral("INSERT INTO PayRequest (Id, Document_Id, DocumentClass_Id, Budget_Id) VALUES "
                                "(954, 1954, 75, 10)"));
    writeConfig(QString::fromUtf8(kScript).replace(QStringLiteral("{REFUSE}"), QStringLiteral("0")),
                QStringLiteral("ret"), 0,
                {{QStringLiteral("Идентификатор конфигурации"), kinds::ReturnOrder},
                 {QStringLiteral("Наименование конфигурации"), QStringLiteral("Возвраты тест")},
                 {QStringLiteral("Идентификатор формата"), QStringLiteral("RET_TEST")},
                 {QStringLiteral("Группировать порции по классам"), QStringLiteral("Да")},
                 {QStringLiteral("Порядок сортировки записей"), QStringLiteral("P.DocumentClass_Id")}});
    const QString notArchived =
        QStringLiteral(" P Where Not Exists (Select Null From Exch_Document E Where E.Exch_DocumentRef = P.Id)");
    TestDocTypeWindow w(
        QStringLiteral("TFmReturnOrderUnLoad"), kinds::ReturnOrder,
        QStringLiteral("Select P.Id, P.Document_Id, P.DocumentClass_Id From IncOrder") + notArchived +
            QStringLiteral(" Union Select P.Id, P.Document_Id, P.DocumentClass_Id From SrcOrder") + notArchived +
            QStringLiteral(" Union Select P.Id, P.Document_Id, P.DocumentClass_Id From PayRequest") + notArchived);
    w.aRefreshExecute(nullptr);
    ASSERT_EQ(w.List.RecordCount(), 4);
    w.markAll(QStringLiteral("DOCUMENT_ID"));
    ASSERT_TRUE(TActionReturnOrderUnLoad::Execute(w)) << dialogs.messages.join(u'\n').toStdString();
    // Classes 43, 75 and 80 in the sort order: three packets.
    EXPECT_EQ(w.FNewPackets.size(), 3);
    EXPECT_EQ(archived(), 3);
    EXPECT_EQ(w.List.RecordCount(), 0);
    EXPECT_TRUE(zembo::AppEnable);
}

// The return documents' answer holding a document twice, or a document not
// asked for, is not the answer: the packet never goes out, nothing is
// recorded.
TEST_F(UnloadTest, AReturnDocumentsAnswerWithARowTwiceOrAnotherDocumentIsNoAnswer) {
    server->exec(QStringLiteral("INSERT INTO IncOrder (Id, Document_Id, DocumentClass_Id, Budget_Id) VALUES "
                                "(951, 1951, 43, 10)"));
    writeConfig(QString::fromUtf8(kScript).replace(QStringLiteral("{REFUSE}"), QStringLiteral("0")),
                QStringLiteral("ret"), 0,
                {{QStringLiteral("Идентификатор конфигурации"), kinds::ReturnOrder},
                 {QStringLiteral("Наименование конфигурации"), QStringLiteral("Возвраты тест")},
                 {QStringLiteral("Идентификатор формата"), QStringLiteral("RET_TEST")}});
    for (const char* rows : {"<ROW ID=\"951\"/><ROW ID=\"951\"/>", "<ROW ID=\"999999999\"/>"}) {
        SCOPED_TRACE(rows);
        TestDocTypeWindow w(QStringLiteral("TFmReturnOrderUnLoad"), kinds::ReturnOrder,
                            QStringLiteral("Select P.Id, P.Document_Id, P.DocumentClass_Id From IncOrder P"));
        w.aRefreshExecute(nullptr);
        ASSERT_EQ(w.List.RecordCount(), 1);
        w.markAll(QStringLiteral("DOCUMENT_ID"));
        server->clearFaults();
        qimserver::FaultRule twice;
        twice.kind = qimserver::FaultRule::RawReply;
        twice.root = QStringLiteral("EXCHQUERY");
        twice.pattern = QRegularExpression(QStringLiteral("Select P\\.\\*\\s+From IncOrder P"));
        twice.rawReply = QStringLiteral("<EXCHQUERY>") + QString::fromLatin1(rows) + QStringLiteral("</EXCHQUERY>");
        server->addFault(twice);
        dialogs.messages.clear();
        QString failure;
        try {
            TActionReturnOrderUnLoad::Execute(w);
        } catch (const std::exception& e) { failure = rtl::ExceptionText(e); }
        failure += dialogs.messages.join(u'\n');
        EXPECT_TRUE(failure.contains(QStringLiteral("Ответ сервера на запрос документов пакета не является его "
                                                    "результатом")))
            << failure.toStdString();
        EXPECT_TRUE(failure.contains(QString::fromLatin1(rows).contains(QLatin1String("999999999"))
                                         ? QStringLiteral("документ 999999999 не запрашивался")
                                         : QStringLiteral("документ 951 получен дважды")))
            << failure.toStdString();
        EXPECT_EQ(archived(), 0);
        server->clearFaults();
    }
}

// Return documents deleted by another user while the first packet is handed
// over (outright or by their state, as the program deletes): the last
// portion's, not read yet, alone or with the next packet's, whose rows were
// read before. They are left out and said, the run goes on, nothing of theirs
// is recorded, and the last packet delivered says it is the last (none
// when the packet read ahead lost its documents after the one before it went).
TEST_F(UnloadTest, ReturnDocumentsDeletedMidRunAreLeftOutAndSaid) {
    for (const char* deletion : {"DELETE FROM %1 WHERE Id = %2", "UPDATE %1 SET DispStatus_Id = -1 WHERE Id = %2"})
    for (const bool readAhead : {false, true}) {
        SCOPED_TRACE(std::string(deletion) + (readAhead ? " with the read-ahead one" : " the last only"));
        QDir(cfgDir + QStringLiteral("/out")).removeRecursively();
        server->exec(QStringLiteral("DELETE FROM Exch_Document"));
        server->exec(QStringLiteral("DELETE FROM IncOrder WHERE Id IN (951, 952)"));
        server->exec(QStringLiteral("DELETE FROM SrcOrder WHERE Id = 953"));
        server->exec(QStringLiteral("DELETE FROM PayRequest WHERE Id = 954"));
        server->exec(QStringLiteral("INSERT INTO IncOrder (Id, Document_Id, DocumentClass_Id, Budget_Id) VALUES "
                                    "(951, 1951, 43, 10), (952, 1952, 43, 10)"));
        server->exec(QStringLiteral("INSERT INTO SrcOrder (Id, Document_Id, DocumentClass_Id, Budget_Id) VALUES "
                                    "(953, 1953, 80, 10)"));
        server->exec(QStringLiteral("INSERT INTO PayRequest (Id, Document_Id, DocumentClass_Id, Budget_Id) VALUES "
                                    "(954, 1954, 75, 10)"));
        // portions by class: 951 and 952 (43), 954 (75, read ahead), 953 (80)
        const auto deletes = hook(QStringLiteral("AfterFirstPacket"), [this, deletion, readAhead] {
            otherUser(QString::fromLatin1(deletion).arg(QStringLiteral("SrcOrder"), QStringLiteral("953")));
            if (readAhead)
                otherUser(QString::fromLatin1(deletion).arg(QStringLiteral("PayRequest"), QStringLiteral("954")));
        });
        QString source = QString::fromUtf8(kScript).replace(QStringLiteral("{REFUSE}"), QStringLiteral("0"));
        source.replace(QStringLiteral("L.Add('H|' + Root.getAttribute('EXCH_PACKET')"),
                       QStringLiteral("L.Add('H|' + Root.getAttribute('PACKETLAST') + '|' + "
                                      "Root.getAttribute('EXCH_PACKET')"));
        source.replace(QStringLiteral("  Move_To_Arhiv(XML);\n"),
                       QStringLiteral("  Move_To_Arhiv(XML);\n"
                                      "  if Root.getAttribute('PACKETFROMSESSION') = '1' then AfterFirstPacket;\n"));
        writeConfig(source, QStringLiteral("ret"), 0,
                    {{QStringLiteral("Идентификатор конфигурации"), kinds::ReturnOrder},
                     {QStringLiteral("Наименование конфигурации"), QStringLiteral("Возвраты тест")},
                     {QStringLiteral("Идентификатор формата"), QStringLiteral("RET_TEST")},
                     {QStringLiteral("Группировать порции по классам"), QStringLiteral("Да")},
                     {QStringLiteral("Порядок сортировки записей"), QStringLiteral("P.DocumentClass_Id")}});
        const QString notArchived =
            QStringLiteral(" P Where Not Exists (Select Null From Exch_Document E Where E.Exch_DocumentRef = P.Id)");
        TestDocTypeWindow w(
            QStringLiteral("TFmReturnOrderUnLoad"), kinds::ReturnOrder,
            QStringLiteral("Select P.Id, P.Document_Id, P.DocumentClass_Id From IncOrder") + notArchived +
                QStringLiteral(" Union Select P.Id, P.Document_Id, P.DocumentClass_Id From SrcOrder") + notArchived +
                QStringLiteral(" Union Select P.Id, P.Document_Id, P.DocumentClass_Id From PayRequest") + notArchived);
        w.aRefreshExecute(nullptr);
        ASSERT_EQ(w.List.RecordCount(), 4);
        w.markAll(QStringLiteral("DOCUMENT_ID"));
        dialogs.messages.clear();
        server->clearJobLog();
        EXPECT_TRUE(TActionReturnOrderUnLoad::Execute(w)) << dialogs.messages.join(u'\n').toStdString();
        const int gone = readAhead ? 2 : 1;
        EXPECT_EQ(w.FNewPackets.size(), readAhead ? 1 : 2);
        int recorded = 0;
        for (const auto& e : server->jobLog())
            if (e.job.startsWith(QLatin1String("<EXCHARHIV")) && e.failure.isEmpty())
                recorded += int(e.job.count(QLatin1String(" EXCH_DOCUMENTREF=")));
        EXPECT_EQ(recorded, 4 - gone);
        ASSERT_FALSE(dialogs.messages.isEmpty());
        EXPECT_TRUE(dialogs.messages.last().endsWith(GoneDocumentsText(gone, gone)))
            << dialogs.messages.last().toStdString();
        QMap<int, QString> flags; // PACKETLAST by packet number
        for (const QString& f : QDir(cfgDir + QStringLiteral("/out")).entryList({QStringLiteral("P*.txt")}, QDir::Files)) {
            QFile file(cfgDir + QStringLiteral("/out/") + f);
            ASSERT_TRUE(file.open(QIODevice::ReadOnly));
            const QString head = QString::fromUtf8(file.readLine());
            flags.insert(head.section(u'|', 2, 2).toInt(), head.section(u'|', 1, 1));
        }
        ASSERT_EQ(flags.size(), readAhead ? 1 : 2);
        EXPECT_EQ(flags.values().count(QStringLiteral("True")), readAhead ? 0 : 1);
        EXPECT_EQ(flags.last(), readAhead ? QStringLiteral("False") : QStringLiteral("True"));
    }
}

// Marked documents of which none has a class the type takes: nothing is sent,
// and the run says so, to a person and in the log; an automatic run prints
// it as its notice instead of a summary of nothing.
TEST_F(UnloadTest, MarkedDocumentsOfNoClassTheTypeTakesAreSaidToBeNothingToUnload) {
    server->exec(QStringLiteral("INSERT INTO IncOrder (Id, Document_Id, DocumentClass_Id, Budget_Id) VALUES "
                                "(961, 1961, 99, 10), (962, 1962, 99, 10)"));
    writeConfig(QString::fromUtf8(kScript).replace(QStringLiteral("{REFUSE}"), QStringLiteral("0")),
                QStringLiteral("ret"), 0,
                {{QStringLiteral("Идентификатор конфигурации"), kinds::ReturnOrder},
                 {QStringLiteral("Наименование конфигурации"), QStringLiteral("Возвраты тест")},
                 {QStringLiteral("Идентификатор формата"), QStringLiteral("RET_TEST")}});
    const QString programLog = dir.filePath(QStringLiteral("program.Log"));
    zembo::SetProgramLogFileName(programLog);
    zembo::LogFileEnabled = true;
    struct Restore {
        ~Restore() {
            qimexch::SetAutomaticRun(false);
            zembo::SetProgramLogFileName(QString());
            zembo::LogFileEnabled = false;
        }
    } restore;
    TestDocTypeWindow w(QStringLiteral("TFmReturnOrderUnLoad"), kinds::ReturnOrder,
                        QStringLiteral("Select P.Id, P.Document_Id, P.DocumentClass_Id From IncOrder P Where "
                                       "P.DocumentClass_Id = 99"));
    w.aRefreshExecute(nullptr);
    ASSERT_EQ(w.List.RecordCount(), 2);
    const QString said = QStringLiteral("Выгрузка не выполнялась: нет документов для выгрузки (формат Возвраты тест)");
    const size_t jobs = server->jobLog().size();
    w.markAll(QStringLiteral("DOCUMENT_ID"));
    ASSERT_TRUE(TActionReturnOrderUnLoad::Execute(w)) << dialogs.messages.join(u'\n').toStdString();
    EXPECT_EQ(dialogs.messages, QStringList{QStringLiteral("Информация|") + said});
    EXPECT_TRUE(w.FNewPackets.isEmpty());
    EXPECT_EQ(archived(), 0);
    for (size_t i = jobs; i < server->jobLog().size(); ++i)
        EXPECT_FALSE(server->jobLog()[i].job.contains(QLatin1String("EXCHPDNUMBERINFO"))) << "no packet numbered";
    QFile log(programLog);
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    EXPECT_TRUE(rtl::Cp1251ToString(log.readAll()).contains(said));

    // unattended: the notice on standard output, and no summary line after it
    dialogs.messages.clear();
    qimexch::SetAutomaticRun(true);
    qimexch::SetAutomaticExitCode(0);
    qimexch::RunTally() = {};
    w.markAll(QStringLiteral("DOCUMENT_ID"));
    testing::internal::CaptureStdout();
    const bool ok = TActionReturnOrderUnLoad::Execute(w);
    qimexch::PrintAutomaticSummary(QStringLiteral("Выгрузка завершена"));
    const QString out = QString::fromLocal8Bit(testing::internal::GetCapturedStdout());
    EXPECT_TRUE(ok);
    EXPECT_EQ(out.trimmed(), said);
    EXPECT_TRUE(dialogs.messages.isEmpty()) << dialogs.messages.join(u'\n').toStdString();
    EXPECT_EQ(qimexch::AutomaticExitCode(), 0);
}

TEST_F(UnloadTest, ExpenditureScheduleFailuresCarryTheHandlersHeader) {
    writeConfig(QString::fromUtf8(kScript).replace(QStringLiteral("{REFUSE}"), QStringLiteral("0")),
                QStringLiteral("exp"), 0,
                {{QStringLiteral("Идентификатор конфигурации"), kinds::ExpSchedule},
                 {QStringLiteral("Наименование конфигурации"), QStringLiteral("Расписания тест")},
                 {QStringLiteral("Идентификатор формата"), QStringLiteral("EXP_TEST")}});
    // A schedule the list still shows but the server no longer has.
    TestDocTypeWindow w(QStringLiteral("TFmExpScheduleUnload"), kinds::ExpSchedule,
                        QStringLiteral("Select 961 Id, 1961 Document_Id, 148 DocumentClass_Id"));
    w.aRefreshExecute(nullptr);
    w.markAll(QStringLiteral("DOCUMENT_ID"));
    try {
        TActionExpScheduleUnLoad::Execute(w);
        FAIL();
    } catch (const rtl::Exception& e) {
        EXPECT_TRUE(e.Message().contains(QStringLiteral("\"Un_ExpScheduleUnload\""))) << e.Message().toStdString();
        EXPECT_TRUE(e.Message().contains(QStringLiteral("Помеченные документы не найдены на сервере")));
    }
    EXPECT_EQ(archived(), 0);
    EXPECT_TRUE(zembo::AppEnable);
}

// The demo database's documents of each other type: the unload window of
// the type lists them, the run sends them all and records them in the
// archive, and the list is empty afterwards.
struct DemoTypeCase {
    const char* name;
    TDocUnloadKind kind;
    const char* windowClass;
    const QString& configKind;
    const char* listSql;      // ready documents of the type not in the archive
    bool withVersion = false; // the list carries the documents' versions
};

const QString kNotArchived = QStringLiteral(
    " And Not Exists (Select Null From Exch_Document E Where E.Exch_DocumentRef = P.Id And E.Exch_Restore = 0)");

class DemoTypesTest : public UnloadTest, public ::testing::WithParamInterface<DemoTypeCase> {};

TEST_P(DemoTypesTest, TheDemosDocumentsOfEachTypeUnload) {
    const DemoTypeCase& c = GetParam();
    qimserver::DemoOptions o;
    o.operDate = QDate(2025, 12, 31);
    o.otherDocuments = 4;
    qimserver::createOtherDemoDocuments(*server, o);
    writeConfig(
        QString::fromUtf8(kScript).replace(QStringLiteral("{REFUSE}"), QStringLiteral("0")), QStringLiteral("demo"), 3,
        {{QStringLiteral("Идентификатор конфигурации"), c.configKind},
         {QStringLiteral("Наименование конфигурации"), QStringLiteral("Демо")},
         {QStringLiteral("Идентификатор формата"), QStringLiteral("DEMO_%1").arg(QString::fromLatin1(c.name))}});
    QString list;
    for (const QString& part : QString::fromLatin1(c.listSql).split(QStringLiteral(" Union ")))
        list += (list.isEmpty() ? QString() : QStringLiteral(" Union ")) + part + kNotArchived;
    TestDocTypeWindow w(QString::fromLatin1(c.windowClass), c.configKind, list, c.withVersion);
    w.aRefreshExecute(nullptr);
    const int listed = w.List.RecordCount();
    EXPECT_GE(listed, 4);
    w.markAll(TDocTypeUnload::KeyField(c.kind));
    ASSERT_TRUE(ExecuteDocTypeUnload(c.kind, w)) << dialogs.messages.join(u'\n').toStdString();
    EXPECT_EQ(w.FNewPackets.size(), (listed + 2) / 3);
    EXPECT_EQ(w.List.RecordCount(), 0);
    EXPECT_TRUE(dialogs.messages.isEmpty()) << dialogs.messages.join(u'\n').toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Demo, DemoTypesTest,
    ::testing::Values(
        DemoTypeCase{"paydetail", TDocUnloadKind::PayDetail, "TFmPayDetailUnLoad", kinds::PayDetail,
                     "Select P.Id, P.Document_Id, P.DocumentClass_Id From PayDetail P Where P.DocumentClass_Id = 114 "
                     "And P.DispStatus_Id = 16 And Coalesce(P.Title_Id, P.Id) = P.Id"},
        DemoTypeCase{"paydetailline", TDocUnloadKind::PayDetailLine, "TFmPayDetailLineUnLoad", kinds::PayDetailLine,
                     "Select P.Id, P.Document_Id, P.DocumentClass_Id From PayDetail P Where P.DocumentClass_Id = 114 "
                     "And P.DispStatus_Id = 16 And Coalesce(P.Title_Id, P.Id) = P.Id"},
        DemoTypeCase{"paydetaillineaubu", TDocUnloadKind::PayDetailLineAubu, "TFmPayDetailLineAubuUnLoad",
                     kinds::PayDetailLineAubu,
                     "Select P.Id, P.Document_Id, P.DocumentClass_Id From PayDetail P Where P.DocumentClass_Id = 198 "
                     "And P.DispStatus_Id = 16"},
        DemoTypeCase{
            "targetgrantoper", TDocUnloadKind::TargetGrantOper, "TFmTargetGrantOperUnload", kinds::TargetGrantOper,
            "Select P.Id, P.Document_Id, P.DocumentClass_Id From TargetGrantOper P Where P.DispStatus_Id = 16"},
        DemoTypeCase{"cancelreqorder", TDocUnloadKind::CancelReqOrder, "TFmCancelReqOrderUnload", kinds::CancelReqOrder,
                     "Select P.Id, P.Document_Id, P.DocumentClass_Id, P.Version From CancelReqOrder P Where "
                     "P.DispStatus_Id = 16",
                     true},
        DemoTypeCase{"aubucashrequest", TDocUnloadKind::AubucashRequest, "TFmAubucashRequestUnLoad",
                     kinds::AubucashRequest,
                     "Select P.Id, P.Document_Id, P.DocumentClass_Id From AubucashRequest P Where P.DispStatus_Id = 16 "
                     "And Coalesce(P.Title_Id, P.Id) = P.Id"},
        DemoTypeCase{"returnorder", TDocUnloadKind::ReturnOrder, "TFmReturnOrderUnLoad", kinds::ReturnOrder,
                     "Select P.Id, P.Document_Id, P.DocumentClass_Id From IncOrder P Where P.DispStatus_Id = 16 Union "
                     "Select P.Id, P.Document_Id, P.DocumentClass_Id From SrcOrder P Where P.DispStatus_Id = 16 Union "
                     "Select P.Id, P.Document_Id, P.DocumentClass_Id From PayRequest P Where P.DispStatus_Id = 16"},
        DemoTypeCase{"expschedule", TDocUnloadKind::ExpSchedule, "TFmExpScheduleUnload", kinds::ExpSchedule,
                     "Select P.Id, P.Document_Id, P.DocumentClass_Id From ExpSchedule P Where P.DispStatus_Id = 16 "
                     "And Coalesce(P.Title_Id, P.Id) = P.Id Union Select P.Id, P.Document_Id, P.DocumentClass_Id From "
                     "ExpScheduleRegistry P Where P.DispStatus_Id = 16"}),
    [](const ::testing::TestParamInfo<DemoTypeCase>& i) { return std::string(i.param.name); });

// The root and the packet elements nested in it (a collected document) are
// renamed; a value that happens to hold the name travels unchanged.
TEST(MoveToArhiv, PacketElementsAreRenamedNeverAValue) {
    const struct {
        const char* packet;
        const char* job;
    } cases[] = {
        {"<EXCHQUERY EXCH_PACKET=\"5\"><ROW ID=\"1\" DESCRIPTION=\"EXCHQUERY в тексте\"/></EXCHQUERY>",
         "<EXCHARHIV EXCH_PACKET=\"5\" action=\"move\"><ROW ID=\"1\" DESCRIPTION=\"EXCHQUERY в тексте\"/></EXCHARHIV>"},
        {"<EXCHQUERY><EXCHQUERY EXCH_PACKET=\"1\"><ROW D=\"EXCHQUERY\"/></EXCHQUERY><EXCHQUERY "
         "EXCH_PACKET=\"2\"><ROW><EXCHQUERY/></ROW></EXCHQUERY></EXCHQUERY>",
         "<EXCHARHIV action=\"move\"><EXCHARHIV EXCH_PACKET=\"1\"><ROW D=\"EXCHQUERY\"/></EXCHARHIV><EXCHARHIV "
         "EXCH_PACKET=\"2\"><ROW><EXCHQUERY/></ROW></EXCHARHIV></EXCHARHIV>"},
        {"<PACKET action=\"x\"><PACKET EXCH_PACKET=\"3\"/></PACKET>",
         "<EXCHARHIV action=\"move\"><EXCHARHIV EXCH_PACKET=\"3\"/></EXCHARHIV>"},
    };
    for (const auto& c : cases) {
        xmldom::Document doc;
        ASSERT_TRUE(doc.loadXML(QString::fromUtf8(c.packet))) << c.packet;
        EXPECT_EQ(TFmCustom::MoveToArhivJobUtf8(doc), QByteArray(c.job));
    }
}

} // namespace
