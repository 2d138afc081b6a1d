// The automatic load through the program: QimExchange "/mainload=<format>"
// against the local server with the demo load configuration and its script
// (account statements ED211 read through Paxel).
#include "../../shell/tests/ProgramCopy.h"
#include "../../shell/tests/ReplySwap.h"
#include "../../shell/ExitCodes.h"
#include "olecom/OleCom.h"
#include "rtl/CodePage.h"
#include "server/DemoData.h"
#include "server/DocumentReach.h"
#include "server/StandInServer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <csignal>
#include <fcntl.h>
#include <linux/fs.h>
#include <sqlite3.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>

void PrintTo(const QString& s, std::ostream* os) { *os << s.toStdString(); }

namespace {

const QString kModule = QStringLiteral(QIM_DEMO_DIR "/mainload.pfe");

// One registry store for the process and the programs it starts: Paxel is
// registered there once, as an installer would.
const QString& registryFile() {
    static QTemporaryDir dir;
    static const QString file = [] {
        const QString f = dir.path() + QStringLiteral("/registry.xml");
        qputenv("QIM_REGISTRY_FILE", QFile::encodeName(f));
        return f;
    }();
    return file;
}

using shelltest::ProgRun;

class MainLoadProgram : public ::testing::Test {
protected:
    void SetUp() override {
        registryFile();
        static bool registered = olecom::RegisterServerLibrary(QStringLiteral(PAXEL_MODULE)) == 0;
        ASSERT_TRUE(registered);
        root = dir.path() + u'/';
        db = root + QStringLiteral("server.sqlite");
        {
            auto server = qimserver::StandInServer::open(db);
            qimserver::DemoOptions o;
            o.operDate = QDate::currentDate(); // the login asks about a budget year other than today's
            o.payOrders = 200;
            qimserver::createDemoData(*server, o);
            server.reset();
            qimserver::StandInServer::release(db);
        }
        cfg = root + QStringLiteral("cfg/");
        QDir().mkpath(cfg + QStringLiteral("in"));
        write(cfg + QStringLiteral("Qim2Clnt.ini"),
              rtl::StringToCp1251(QStringLiteral("SessionProvider=local:%1\r\nTransactEngine=local:%1\r\nuser=demo\r\n"
                                                 "password=demo\r\n")
                                      .arg(db)));
        ::chmod(QFile::encodeName(cfg + QStringLiteral("Qim2Clnt.ini")).constData(), 0600);
        write(cfg + QStringLiteral("load.cfg"), loadConfig(QStringLiteral("in/*.xml"), QStringLiteral("arch")));
    }
    // The load configuration "Выписки банка" (format ED211): the search folder
    // and mask, the archive folder and the module.
    static QByteArray loadConfig(const QString& search, const QString& archive, const QString& module = kModule) {
        return QStringLiteral("<ROOT Version=\"2.0\">"
                              "<NODE name=\"Идентификатор конфигурации\" type=\"0\" value=\"Загрузка платёжных "
                              "документов\"/>"
                              "<NODE name=\"Наименование конфигурации\" type=\"0\" value=\"Выписки банка\"/>"
                              "<NODE name=\"Идентификатор формата\" type=\"0\" value=\"ED211\"/>"
                              "<NODE name=\"Исполняемый модуль\" type=\"0\" value=\"%1\"/>"
                              "<NODE name=\"Функция\" type=\"0\" value=\"LoadStatements\"/>"
                              "<NODE name=\"Каталог поиска\" type=\"0\" value=\"%2\"/>"
                              "<NODE name=\"Каталог архива\" type=\"0\" value=\"%3\"/>"
                              "<NODE name=\"Исходящие платёжные поручения\" type=\"0\" value=\"Да\"/>"
                              "<NODE name=\"Приложения к выписке кредитовые\" type=\"0\" value=\"Да\"/>"
                              "</ROOT>")
            .arg(module, search, archive)
            .toUtf8();
    }
    static void write(const QString& path, const QByteArray& bytes) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
        f.write(bytes);
    }
    ProgRun run() { return shelltest::FinishRun(*start(cfg)); }
    // Starts the load of the configuration folder config. A run of another
    // operating-system user (child) keeps its own state under home: his
    // registry store (a copy of the test's, made his), settings, program locks
    // and log; extra: more switches.
    std::unique_ptr<QProcess> start(const QString& config, const QString& home = {},
                                    const std::function<void()>& child = {}, const QStringList& extra = {}) {
        auto p = std::make_unique<QProcess>();
        const QString own = home.isEmpty() ? root : home;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("QIM_REGISTRY_FILE"), home.isEmpty() ? registryFile() : home + QStringLiteral("registry.xml"));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), own + QStringLiteral("xdg"));
        // the program's single-instance lock of this test alone, whatever else runs on the machine
        env.insert(QStringLiteral("XDG_STATE_HOME"), own + QStringLiteral("state"));
        if (!home.isEmpty()) {
            env.insert(QStringLiteral("HOME"), home);
            env.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("data"));
            env.insert(QStringLiteral("XDG_CACHE_HOME"), home + QStringLiteral("cache"));
            env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home + QStringLiteral("run"));
            env.insert(QStringLiteral("TMPDIR"), home);
        }
        if (preload) preload(env);
        p->setProcessEnvironment(env);
        p->setWorkingDirectory(own);
        if (child) p->setChildProcessModifier(child);
        // a copy of the program of this test's own: its log beside it holds this test's runs alone
        p->start(shelltest::ProgramCopy(root + QStringLiteral("bin")),
                 QStringList{QStringLiteral("/dir=") + config, QStringLiteral("/mainload=Выписки банка")} + extra);
        return p;
    }
    QString programLog() const { return shelltest::ProgramCopyLog(root + QStringLiteral("bin")); }
    // Rows of a query on the server's database (read directly, not through the client).
    QList<QStringList> rows(const QString& sql) const {
        sqlite3* h = nullptr;
        sqlite3_open_v2(QFile::encodeName(db).constData(), &h, SQLITE_OPEN_READONLY, nullptr);
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(h, sql.toUtf8().constData(), -1, &st, nullptr);
        QList<QStringList> out;
        while (st && sqlite3_step(st) == SQLITE_ROW) {
            QStringList r;
            for (int i = 0; i < sqlite3_column_count(st); ++i)
                r << QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st, i)));
            out << r;
        }
        sqlite3_finalize(st);
        sqlite3_close(h);
        return out;
    }
    // Two orders of one payer account ready for their statement: number, account, amount.
    QList<QStringList> readyOrders(int skipAccounts) const {
        const auto accounts = rows(QStringLiteral(
            "Select Pay_Account From PayOrder P Where DocumentClass_Id = 13 And DispStatus_Id = 16 And "
            "Budget_Id = 10 And Not Exists (Select 1 From Document D Where D.Parent_Id = P.Document_Id And "
            "D.DispStatus_Id > -1) Group By Pay_Account Having Count(*) >= 2 Order By Pay_Account"));
        const QString acc = accounts.value(skipAccounts).value(0);
        return rows(QStringLiteral("Select Doc_Number, Pay_Account, Amount From PayOrder P Where DocumentClass_Id = 13 "
                                   "And DispStatus_Id = 16 And Budget_Id = 10 And Pay_Account = '%1' And Not Exists "
                                   "(Select 1 From Document D Where D.Parent_Id = P.Document_Id And D.DispStatus_Id "
                                   "> -1) Order By Id Limit 2")
                        .arg(acc));
    }
    // A statement of the account: the first order executed, the second refused, one credit, and
    // the further credits given as (number, payer account, sum in kopecks).
    static QByteArray statement(const QList<QStringList>& orders, const QString& credit,
                                const QList<QStringList>& moreCredits = {}) {
        return statementOf(orders[0][1], orders,
                           QList<QStringList>{{credit, QStringLiteral("40702810500000000777"), QStringLiteral("12345")}} +
                               moreCredits);
    }
    // A statement of the account acc: the debit lines of the orders (the
    // first executed, the others refused) and the credits (number, payer
    // account, sum in kopecks).
    static QByteArray statementOf(const QString& acc, const QList<QStringList>& orders,
                                  const QList<QStringList>& credits) {
        QString xml = QStringLiteral("<?xml version=\"1.0\" encoding=\"WINDOWS-1251\"?>\r\n<ED211 "
                                     "xmlns=\"urn:cbr-ru:ed:v2.0\" EDNo=\"1\" EDDate=\"%2\" "
                                     "EDAuthor=\"4525000000\" AbstractDate=\"%2\" Acc=\"%1\" "
                                     "EnterBal=\"0\" OutBal=\"0\">")
                          .arg(acc, QDate::currentDate().toString(Qt::ISODate));
        for (int i = 0; i < orders.size(); ++i)
            xml += QStringLiteral("<TransInfo AccDocNo=\"%1\" DC=\"1\" Sum=\"%2\" TurnoverKind=\"%3\"/>")
                       .arg(orders[i][0])
                       .arg(qRound64(orders[i][2].toDouble() * 100))
                       .arg(i == 0 ? 1 : 9);
        for (const QStringList& c : credits)
            xml += QStringLiteral("<TransInfo AccDocNo=\"%1\" DC=\"2\" Sum=\"%3\" PayerPersonalAcc=\"%2\" "
                                  "TurnoverKind=\"1\"/>")
                       .arg(c[0], c[1], c[2]);
        xml += QStringLiteral("</ED211>");
        return rtl::StringToCp1251(xml);
    }
    // Live statement attachments of orders and credit documents of the day.
    int attachments() const {
        return rows(QStringLiteral(
            "Select Count(*) From PayOrder Where DocumentClass_Id = 5 And DispStatus_Id > -1"))[0][0]
            .toInt();
    }
    int credits(const QString& number) const {
        return rows(QStringLiteral("Select Count(*) From PayOrder Where DocumentClass_Id = 24 And DispStatus_Id > -1 "
                                   "And Doc_Number = '%1'")
                        .arg(number))[0][0]
            .toInt();
    }

    QTemporaryDir dir;
    QString root, db, cfg;
    std::function<void(QProcessEnvironment&)> preload; // changes the environment of the runs started
};

TEST_F(MainLoadProgram, LoadsAStatementAndMakesNothingTwice) {
    const QList<QStringList> orders = readyOrders(0);
    ASSERT_EQ(orders.size(), 2);
    const int before = attachments();
    write(cfg + QStringLiteral("in/st1.xml"), statement(orders, QStringLiteral("К-1")));
    ProgRun r = run();
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_TRUE(r.out.contains(QStringLiteral("Загружено документов: 3, пропущено как загруженные ранее: 0")))
        << r.out.toStdString();
    // The document jobs went into the program log by what names the document
    // and the action: no amount, account or text of the bank's statement.
    QFile log(programLog());
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    const QStringList keptOut = {QStringLiteral("Amount"),      QStringLiteral("Account"),
                                 QStringLiteral("Description"), QStringLiteral("REMARK"),
                                 QStringLiteral("Отказ банка"), orders[0][1]};
    int documentJobs = 0;
    for (const QString& line : rtl::Cp1251ToString(log.readAll()).split(u'\n')) {
        if (!line.contains(QLatin1String("<DOCUMENT "))) continue;
        ++documentJobs;
        for (const QString& text : keptOut)
            EXPECT_FALSE(line.contains(text, Qt::CaseInsensitive)) << line.toStdString();
    }
    EXPECT_EQ(documentJobs, 6); // each line's job tried first (TRIAL), then made
    EXPECT_TRUE(r.out.endsWith(QStringLiteral("\nЗагрузка завершена: файлов 1, документов 3, пропущено как "
                                              "загруженные ранее 0\n")))
        << r.out.toStdString();
    EXPECT_EQ(attachments(), before + 2);
    EXPECT_EQ(credits(QStringLiteral("К-1")), 1);
    // The refused order's attachment is declined with the bank's reason.
    const auto declined = rows(QStringLiteral("Select L.DispStatus_Id, L.Remark From PayOrder P Join Document D On "
                                              "D.Parent_Id = P.Document_Id Join PayOrder L On L.Document_Id = D.Id "
                                              "Where P.DocumentClass_Id = 13 And P.Doc_Number = '%1' And "
                                              "P.Pay_Account = '%2'")
                                   .arg(orders[1][0], orders[1][1]));
    ASSERT_EQ(declined.size(), 1);
    EXPECT_EQ(declined[0], (QStringList{QStringLiteral("11"), QStringLiteral("Отказ банка")}));
    EXPECT_TRUE(QFile::exists(cfg + QStringLiteral("arch/st1.xml"))) << "a loaded file goes to the archive";
    EXPECT_FALSE(QFile::exists(cfg + QStringLiteral("in/st1.xml")));

    // The bank sends the same statement again: nothing is made twice, and
    // the operator reads that its lines were loaded before, here and in the log.
    write(cfg + QStringLiteral("in/st1.xml"), statement(orders, QStringLiteral("К-1")));
    r = run();
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_TRUE(r.out.contains(QStringLiteral("Загружено документов: 0, пропущено как загруженные ранее: 3")))
        << r.out.toStdString();
    const QString summary =
        QStringLiteral("Загрузка завершена: файлов 1, документов 0, пропущено как загруженные ранее 3");
    EXPECT_TRUE(r.out.endsWith(u'\n' + summary + u'\n')) << r.out.toStdString();
    QFile again(programLog());
    ASSERT_TRUE(again.open(QIODevice::ReadOnly));
    EXPECT_EQ(rtl::Cp1251ToString(again.readAll()).count(QStringLiteral(" - ") + summary + QStringLiteral("\r\n")), 1);
    EXPECT_EQ(attachments(), before + 2);
    EXPECT_EQ(credits(QStringLiteral("К-1")), 1);
}

// A user limited to some accounts and organisations loads a statement
// whole or not at all: one with a line his rights do not reach (a credit
// to an organisation not his, orders of another's account) stays in the
// input folder untouched and is named with its line and the right it
// needs; the others load. The user with the rights loads them after.
TEST_F(MainLoadProgram, ALimitedUserLoadsOnlyWholeStatements) {
    const QList<QStringList> own = readyOrders(0), half = readyOrders(1), foreign = readyOrders(2);
    ASSERT_EQ(foreign.size(), 2);
    const auto idOf = [&](const QString& account) {
        return rows(QStringLiteral("Select Pay_Acc_Id, Pay_Id From PayOrder Where Pay_Account = '%1' Limit 1")
                        .arg(account))[0];
    };
    {
        auto server = qimserver::StandInServer::open(db);
        qimserver::addUser(*server, 7, QStringLiteral("Иванова"), QStringLiteral("Пароль-ё1"),
                           QStringLiteral("Иванова Мария"), {10});
        // his own account and organisation; the second account without its organisation
        server->exec(QStringLiteral("INSERT INTO UserOrgAccount (Id, SysUser_Id, OrgAccount_Id) VALUES "
                                    "(900001, 7, %1), (900002, 7, %2)")
                         .arg(idOf(own[0][1])[0], idOf(half[0][1])[0]));
        server->exec(QStringLiteral("INSERT INTO UserOrg (Id, SysUser_Id, Org_Id) VALUES (900001, 7, %1)")
                         .arg(idOf(own[0][1])[1]));
        server.reset();
        qimserver::StandInServer::release(db);
    }
    const QString ini = cfg + QStringLiteral("Qim2Clnt.ini");
    write(ini, rtl::StringToCp1251(QStringLiteral("SessionProvider=local:%1\r\nTransactEngine=local:%1\r\n"
                                                  "user=Иванова\r\npassword=Пароль-ё1\r\n")
                                       .arg(db)));
    const int before = attachments();
    const QByteArray halfStatement = statement(half, QStringLiteral("К-2"));
    const QByteArray foreignStatement = statement(foreign, QStringLiteral("К-3"));
    write(cfg + QStringLiteral("in/a.xml"), statement(own, QStringLiteral("К-1")));
    write(cfg + QStringLiteral("in/b.xml"), halfStatement);
    write(cfg + QStringLiteral("in/c.xml"), foreignStatement);
    ProgRun r = run();
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_TRUE(r.out.contains(QStringLiteral("Загружено документов: 3,"))) << r.out.toStdString();
    const QString left = QStringLiteral("Файл %1 не загружен и оставлен в каталоге поиска: у пользователя нет прав на "
                                        "все его записи (запись %2: QIM-0403 ");
    EXPECT_TRUE(r.err.contains(left.arg(cfg + QStringLiteral("in/b.xml")).arg(3)) &&
                r.err.contains(QStringLiteral("или право \"Orgs.All\"")))
        << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(left.arg(cfg + QStringLiteral("in/c.xml")).arg(1)) &&
                r.err.contains(QStringLiteral("или право \"OrgAccounts.All\"")))
        << r.err.toStdString();
    // the whole of a.xml, nothing of b.xml and c.xml, which stay as they came
    EXPECT_EQ(attachments(), before + 2);
    EXPECT_EQ(credits(QStringLiteral("К-1")), 1);
    EXPECT_EQ(credits(QStringLiteral("К-2")) + credits(QStringLiteral("К-3")), 0);
    EXPECT_TRUE(QFile::exists(cfg + QStringLiteral("arch/a.xml")));
    for (const auto& [name, bytes] : {std::pair{QStringLiteral("b.xml"), halfStatement},
                                      std::pair{QStringLiteral("c.xml"), foreignStatement}}) {
        QFile f(cfg + QStringLiteral("in/") + name);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << name.toStdString();
        EXPECT_EQ(f.readAll(), bytes) << name.toStdString();
    }
    // the user with every right loads the two
    write(ini, rtl::StringToCp1251(QStringLiteral("SessionProvider=local:%1\r\nTransactEngine=local:%1\r\nuser=demo\r\n"
                                                  "password=demo\r\n")
                                       .arg(db)));
    r = run();
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_TRUE(r.out.contains(QStringLiteral("Загружено документов: 6,"))) << r.out.toStdString();
    EXPECT_EQ(attachments(), before + 6);
    EXPECT_FALSE(QFile::exists(cfg + QStringLiteral("in/b.xml")) || QFile::exists(cfg + QStringLiteral("in/c.xml")));
}

// A user limited by organisation keeps an account whose organisation he lost:
// the server lets him answer and reconcile the orders of that account (an
// outgoing order is his by its payer account), and the load window shows him
// them to reconcile and reconciles them (the demo's reconciliation tool opens
// the window as that user). The credit of his statement he sees only with its
// organisation, as the server decides for credits.
TEST_F(MainLoadProgram, AnOrderOfAnAccountWhoseOrganisationTheUserLostIsShownToReconcile) {
    const QList<QStringList> orders = readyOrders(0);
    ASSERT_EQ(orders.size(), 2);
    write(cfg + QStringLiteral("in/st1.xml"), statement(orders, QStringLiteral("К-1")));
    ProgRun r = run();
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    const QStringList payer = rows(QStringLiteral("Select Pay_Acc_Id, Pay_Id From PayOrder Where Pay_Account = '%1' "
                                                  "Limit 1")
                                       .arg(orders[0][1]))[0];
    {
        auto server = qimserver::StandInServer::open(db);
        qimserver::addUser(*server, 7, QStringLiteral("Иванова"), QStringLiteral("Пароль-ё1"),
                           QStringLiteral("Иванова Мария"), {10});
        server->exec(QStringLiteral("INSERT INTO UserOrgAccount (Id, SysUser_Id, OrgAccount_Id) VALUES (900001, 7, %1)")
                         .arg(payer[0]));
        // an organisation of his, not the account's
        server->exec(QStringLiteral("INSERT INTO UserOrg (Id, SysUser_Id, Org_Id) SELECT 900001, 7, Min(Id) FROM Org "
                                    "WHERE Id <> %1")
                         .arg(payer[1]));
        server.reset();
        qimserver::StandInServer::release(db);
    }
    // the configuration lets its user process the documents
    write(cfg + QStringLiteral("load.cfg"),
          loadConfig(QStringLiteral("in/*.xml"), QStringLiteral("arch"))
              .replace("</ROOT>", QStringLiteral("<NODE name=\"Возможность обрабатывать документы\" type=\"0\" "
                                                 "value=\"Да\"/></ROOT>")
                                      .toUtf8()));
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), root + QStringLiteral("xdg"));
    env.insert(QStringLiteral("XDG_STATE_HOME"), root + QStringLiteral("state"));
    p.setProcessEnvironment(env);
    p.setWorkingDirectory(root);
    p.start(QStringLiteral(QIM_BIN_DIR "/qimdemo-reconcile"),
            {cfg + QStringLiteral("Qim2Clnt.ini"), cfg, QStringLiteral("Иванова"), QStringLiteral("Пароль-ё1")});
    ASSERT_TRUE(p.waitForFinished(120000));
    const QString out = QString::fromUtf8(p.readAllStandardOutput()), err = QString::fromUtf8(p.readAllStandardError());
    EXPECT_EQ(p.exitCode(), 0) << out.toStdString() << err.toStdString();
    EXPECT_TRUE(out.contains(QStringLiteral("  Дебетовые документы к квитовке: 2\n")) &&
                out.contains(QStringLiteral("\n«Сквитовать» на 2 документах к квитовке: сквитовано 2, пропущено 0\n")))
        << out.toStdString();
    EXPECT_TRUE(out.endsWith(QStringLiteral("  Дебетовые документы к квитовке: 0\n  Дебетовые документы: %1\n")
                                 .arg(rows(QStringLiteral("Select Count(*) From PayOrder P Where DocumentClass_Id = 13 "
                                                          "And DispStatus_Id = 16 And Budget_Id = 10 And Pay_Acc_Id = "
                                                          "%1 And Not Exists (Select 1 From Document D Where "
                                                          "D.Parent_Id = P.Document_Id And D.DispStatus_Id > -1)")
                                               .arg(payer[0]))[0][0])))
        << out.toStdString();
    // the statement's credit to that account stays out of his sight: a credit is his by its
    // recipient's organisation as well
    ASSERT_EQ(credits(QStringLiteral("К-1")), 1);
    EXPECT_TRUE(out.contains(QStringLiteral("  Кредитовые документы: 0\n"))) << out.toStdString();
    // reconciled on the server: both orders out of state 16
    EXPECT_EQ(rows(QStringLiteral("Select Count(*) From PayOrder Where DocumentClass_Id = 13 And Pay_Acc_Id = %1 And "
                                  "Doc_Number In ('%2', '%3') And DispStatus_Id <> 16")
                       .arg(payer[0], orders[0][0], orders[1][0]))[0][0],
              QStringLiteral("2"));
}

// The load window's grids hold exactly the orders and credits the server lets
// the user reach: a table of limits (by account, by organisation, with and
// without the rights to all of them, an account whose organisation he lost,
// an organisation whose account he lost), each grid's rows counted in the
// database through the server's own conditions for the class.
TEST_F(MainLoadProgram, EachGridHoldsWhatTheServerLetsTheUserReach) {
    const QList<QStringList> orders = readyOrders(0);
    ASSERT_EQ(orders.size(), 2);
    write(cfg + QStringLiteral("in/st1.xml"), statement(orders, QStringLiteral("К-1")));
    ProgRun r = run();
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    const QStringList payer = rows(QStringLiteral("Select Pay_Acc_Id, Pay_Id From PayOrder Where Pay_Account = '%1' "
                                                  "And DocumentClass_Id = 13 Limit 1")
                                       .arg(orders[0][1]))[0];
    const QStringList recipient = rows(QStringLiteral("Select Rec_Acc_Id, Coalesce(Rec_Id, 0) From PayOrder Where "
                                                      "DocumentClass_Id = 24 And Doc_Number = 'К-1'"))[0];
    const QString other =
        rows(QStringLiteral("Select Min(Id) From Org Where Id Not In (%1, %2)").arg(payer[1], recipient[1]))[0][0];
    QFile::remove(db + QStringLiteral(".loaded"));
    ASSERT_TRUE(QFile::copy(db, db + QStringLiteral(".loaded")));
    // the server's condition on a row P of the class for user 7 with the rights given
    const auto reach = [](int cls, bool orgsAll, bool accountsAll) {
        const auto c = *qimserver::reachConditions(cls);
        return QStringLiteral("(%1 Or (%2)) And (%3 Or (%4))")
            .arg(accountsAll ? 1 : 0)
            .arg(c.account)
            .arg(orgsAll ? 1 : 0)
            .arg(c.organisation)
            .replace(QStringLiteral("?1"), QStringLiteral("7"));
    };
    const struct {
        const char* name;
        QStringList accounts, orgs;
        bool orgsAll, accountsAll;
    } cases[] = {
        {"счёт и организация", {payer[0], recipient[0]}, {payer[1], recipient[1]}, false, false},
        {"счёт без его организации", {payer[0], recipient[0]}, {other}, false, false},
        {"организация без её счёта", {}, {payer[1], recipient[1]}, false, false},
        {"ни счёта, ни организации", {}, {other}, false, false},
        {"все организации, свой счёт", {payer[0], recipient[0]}, {}, true, false},
        {"все счета, чужая организация", {}, {other}, false, true},
        {"все счета, своя организация", {}, {payer[1], recipient[1]}, false, true},
        {"все счета и организации", {}, {}, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(db);
        ASSERT_TRUE(QFile::copy(db + QStringLiteral(".loaded"), db));
        {
            auto server = qimserver::StandInServer::open(db);
            qimserver::addUser(*server, 7, QStringLiteral("Иванова"), QStringLiteral("Пароль-ё1"),
                               QStringLiteral("Иванова Мария"), {10});
            int id = 900000;
            for (const QString& a : c.accounts)
                server->exec(QStringLiteral("INSERT OR IGNORE INTO UserOrgAccount (Id, SysUser_Id, OrgAccount_Id) "
                                            "SELECT %1, 7, %2 WHERE NOT EXISTS (SELECT 1 FROM UserOrgAccount WHERE "
                                            "SysUser_Id = 7 AND OrgAccount_Id = %2)")
                                 .arg(++id)
                                 .arg(a));
            for (const QString& o : c.orgs)
                server->exec(QStringLiteral("INSERT OR IGNORE INTO UserOrg (Id, SysUser_Id, Org_Id) SELECT %1, 7, %2 "
                                            "WHERE NOT EXISTS (SELECT 1 FROM UserOrg WHERE SysUser_Id = 7 AND Org_Id "
                                            "= %2)")
                                 .arg(++id)
                                 .arg(o));
            server->exec(QStringLiteral("INSERT INTO UserRole (Id, Caption) VALUES (977, 'Пределы')"));
            server->exec(QStringLiteral("INSERT INTO UserRoles (SysUser_Id, UserRole_Id) VALUES (7, 977)"));
            if (c.orgsAll)
                server->exec(
                    QStringLiteral("INSERT INTO RoleRight (UserRole_Id, SysRight_Name) VALUES (977, 'Orgs.All')"));
            if (c.accountsAll)
                server->exec(QStringLiteral(
                    "INSERT INTO RoleRight (UserRole_Id, SysRight_Name) VALUES (977, 'OrgAccounts.All')"));
            server.reset();
            qimserver::StandInServer::release(db);
        }
        const QString debit = reach(13, c.orgsAll, c.accountsAll), credit = reach(24, c.orgsAll, c.accountsAll);
        const auto count = [&](const QString& sql) { return rows(sql)[0][0]; };
        // the rows each grid holds (an order with an attachment, one row for each state of its attachments)
        const QString attached = QStringLiteral(
            "Select Count(*) From (Select P.Id, D.DispStatus_Id From PayOrder P Join Document D On D.Parent_Id = "
            "P.Document_Id And D.DispStatus_Id > -1 Where P.Budget_Id = 10 And P.DocumentClass_Id = 13 And "
            "P.DispStatus_Id = 16 And %1 Group By P.Id, D.DispStatus_Id)");
        const QString unattached = QStringLiteral(
            "Select Count(*) From PayOrder P Where P.Budget_Id = 10 And P.DocumentClass_Id = 13 And P.DispStatus_Id "
            "= 16 And Not Exists (Select 1 From Document D Where D.Parent_Id = P.Document_Id And D.DispStatus_Id > "
            "-1) And %1");
        // an order answered on the day, one row for each state of its attachments
        const QString answered = QStringLiteral(
            "Select Count(*) From (Select P.Id, D.DispStatus_Id From PayOrder P Left Join Document D On D.Parent_Id = "
            "P.Document_Id And D.DispStatus_Id > -1 Where P.Budget_Id = 10 And P.DocumentClass_Id = 13 And "
            "P.DispStatus_Id In (7, 10) And Date(P.Carry_Date) = '%2' And %1 Group By P.Id, D.DispStatus_Id)");
        // a credit not yet wholly taken by its attachments
        const QString credits = QStringLiteral(
            "Select Count(*) From PayOrder P Where P.Budget_Id = 10 And P.DocumentClass_Id = 24 And P.DispStatus_Id = "
            "9 And P.Amount <> Coalesce((Select Sum(D.Amount) From Document D Where D.Parent_Id = P.Document_Id "
            "And D.DispStatus_Id > -1), 0) And %1");
        // a credit with a sum in reconciliation (attachments in state 1), or reconciled on the day
        const QString reconciling = QStringLiteral(
            "Select Count(*) From PayOrder P Where P.Budget_Id = 10 And P.DocumentClass_Id = 24 And (Select "
            "Sum(D.Amount) From Document D Where D.Parent_Id = P.Document_Id And D.DispStatus_Id = 1) <> 0 And %1");
        const QString reconciled = QStringLiteral(
            "Select Count(*) From PayOrder P Where P.Budget_Id = 10 And P.DocumentClass_Id = 24 And "
            "Date(P.Carry_Date) = '%2' And (Select Sum(D.Amount) From Document D Where D.Parent_Id = P.Document_Id "
            "And D.DispStatus_Id > -1 And D.DispStatus_Id <> 1) <> 0 And %1");
        const QString day = QDate::currentDate().toString(Qt::ISODate);
        const QString expected =
            QStringLiteral("  Сквитованные кредитовые документы: %1\n").arg(count(reconciled.arg(credit, day))) +
            QStringLiteral("  Кредитовые документы к квитовке: %1\n").arg(count(reconciling.arg(credit))) +
            QStringLiteral("  Кредитовые документы: %1\n").arg(count(credits.arg(credit))) +
            QStringLiteral("  Сквитованные дебетовые документы: %1\n").arg(count(answered.arg(debit, day))) +
            QStringLiteral("  Дебетовые документы к квитовке: %1\n").arg(count(attached.arg(debit))) +
            QStringLiteral("  Дебетовые документы: %1\n").arg(count(unattached.arg(debit)));
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), root + QStringLiteral("xdg"));
        env.insert(QStringLiteral("XDG_STATE_HOME"), root + QStringLiteral("state"));
        p.setProcessEnvironment(env);
        p.setWorkingDirectory(root);
        p.start(QStringLiteral(QIM_BIN_DIR "/qimdemo-reconcile"),
                {cfg + QStringLiteral("Qim2Clnt.ini"), cfg, QStringLiteral("Иванова"), QStringLiteral("Пароль-ё1")});
        ASSERT_TRUE(p.waitForFinished(120000));
        const QString out = QString::fromUtf8(p.readAllStandardOutput());
        EXPECT_TRUE(out.contains(QStringLiteral(":\n") + expected))
            << "expected\n"
            << expected.toStdString() << "got\n"
            << out.toStdString() << QString::fromUtf8(p.readAllStandardError()).toStdString();
    }
}

// Document numbers belong to the payer: two payers' credits with one number
// on one account and day are two credits, and both are loaded; the same
// statement loaded again makes neither twice.
TEST_F(MainLoadProgram, TwoPayersCreditsWithOneNumberAreBothLoaded) {
    const QList<QStringList> orders = readyOrders(0);
    ASSERT_EQ(orders.size(), 2);
    const QList<QStringList> credits2 = {{QStringLiteral("55"), QStringLiteral("40702810500000000111"),
                                          QStringLiteral("50000")},
                                         {QStringLiteral("55"), QStringLiteral("40702810500000000222"),
                                          QStringLiteral("50000")},
                                         {QStringLiteral("56"), QStringLiteral("40702810500000000111"),
                                          QStringLiteral("70000")},
                                         {QStringLiteral("56"), QStringLiteral("40702810500000000111"),
                                          QStringLiteral("80000")},
                                         // a credit without the payer's account
                                         {QStringLiteral("57"), QString(), QStringLiteral("90000")}};
    write(cfg + QStringLiteral("in/st1.xml"), statement(orders, QStringLiteral("К-1"), credits2));
    ProgRun r = run();
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_TRUE(r.out.contains(QStringLiteral("Загружено документов: 8"))) << r.out.toStdString();
    const auto made = rows(QStringLiteral("Select Doc_Number, Pay_Account, Amount From PayOrder Where DocumentClass_Id "
                                          "= 24 And DispStatus_Id > -1 And Doc_Number In ('55', '56') And "
                                          "Rec_Account = '%1' Order By Doc_Number, Pay_Account, Amount")
                              .arg(orders[0][1]));
    EXPECT_EQ(made, (QList<QStringList>{{QStringLiteral("55"), QStringLiteral("40702810500000000111"),
                                         QStringLiteral("500.0")},
                                        {QStringLiteral("55"), QStringLiteral("40702810500000000222"),
                                         QStringLiteral("500.0")},
                                        {QStringLiteral("56"), QStringLiteral("40702810500000000111"),
                                         QStringLiteral("700.0")},
                                        {QStringLiteral("56"), QStringLiteral("40702810500000000111"),
                                         QStringLiteral("800.0")}}));

    write(cfg + QStringLiteral("in/st1.xml"), statement(orders, QStringLiteral("К-1"), credits2));
    r = run();
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_TRUE(r.out.contains(QStringLiteral("Загружено документов: 0"))) << r.out.toStdString();
    EXPECT_EQ(credits(QStringLiteral("55")), 2);
    EXPECT_EQ(credits(QStringLiteral("56")), 2);
    EXPECT_EQ(credits(QStringLiteral("57")), 1);
}

// No file matches the search mask: the run says there was nothing to load and
// where it looked, and ends as a run that did all it was asked.
TEST_F(MainLoadProgram, NothingToLoadIsSaidWithTheFolder) {
    write(cfg + QStringLiteral("in/readme.txt"), "not a statement");
    const ProgRun r = run();
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_TRUE(r.out.contains(QStringLiteral("Загрузка не выполнялась: нет файлов для загрузки (%1in/*.xml)").arg(cfg)))
        << r.out.toStdString();
    EXPECT_FALSE(r.out.contains(QStringLiteral("Загрузка завершена"))) << r.out.toStdString();
    EXPECT_TRUE(r.err.trimmed().isEmpty()) << r.err.toStdString();
}

// A link in the inbox is named in a line of its own and left there: the
// statement it leads to is not loaded, the files of the folder are.
TEST_F(MainLoadProgram, ALinkInTheInboxIsNamedAndLeft) {
    const QList<QStringList> orders = readyOrders(0);
    ASSERT_EQ(orders.size(), 2);
    write(cfg + QStringLiteral("in/st1.xml"), statement(orders, QStringLiteral("К-1")));
    const QString elsewhere = root + QStringLiteral("elsewhere.xml");
    write(elsewhere, statement(orders, QStringLiteral("К-2")));
    const QString link = cfg + QStringLiteral("in/st2.xml");
    ASSERT_TRUE(QFile::link(elsewhere, link));
    const ProgRun r = run();
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(QStringLiteral("Файл %1 не загружен и оставлен в каталоге поиска: это символическая "
                                              "ссылка")
                                   .arg(link)))
        << r.err.toStdString();
    EXPECT_EQ(credits(QStringLiteral("К-1")), 1);
    EXPECT_EQ(credits(QStringLiteral("К-2")), 0);
    EXPECT_TRUE(QFileInfo(link).isSymLink());
}

// A load configuration the window refuses, or whose module is at fault:
// the run says that alone, in Russian and naming the setting or the module
// (also on a day with nothing to load), and loads nothing.
TEST_F(MainLoadProgram, ARefusedConfigurationOrAModuleAtFaultIsTheOnlyThingSaid) {
    const QList<QStringList> orders = readyOrders(0);
    ASSERT_EQ(orders.size(), 2);
    QFile f(cfg + QStringLiteral("load.cfg"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QString config = QString::fromUtf8(f.readAll());
    f.close();
    const QString missing = root + QStringLiteral("nowhere.pfe");
    const struct {
        const char* name;
        QString from, to; // a change of the configuration
        bool files;       // a statement waits in the input folder
        int code;
        QString says;
    } cases[] = {
        {"limit", QStringLiteral("</ROOT>"),
         QStringLiteral("<NODE name=\"Ограничение на количество документов в пакете\" type=\"0\" "
                        "value=\"abc\"/></ROOT>"),
         true, 1,
         QStringLiteral("Недопустимое значение параметра <Ограничение на количество документов в пакете> = abc\n"
                        "  Ожидается целое число.")},
        {"module", kModule, missing, false, 3, QStringLiteral("Не найден исполняемый модуль: ") + missing},
        {"function", QStringLiteral("value=\"LoadStatements\""), QStringLiteral("value=\"Load_Missing\""), false, 3,
         QStringLiteral("В исполняемом модуле: %1 не найдена функция: Load_Missing").arg(kModule)},
    };
    const int before = attachments();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write(cfg + QStringLiteral("load.cfg"), QString(config).replace(c.from, c.to).toUtf8());
        if (c.files) write(cfg + QStringLiteral("in/st1.xml"), statement(orders, QStringLiteral("К-1")));
        const ProgRun r = run();
        EXPECT_EQ(r.code, c.code) << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(c.says)) << r.err.toStdString();
        EXPECT_FALSE(r.err.contains(QStringLiteral("Модуль:"))) << r.err.toStdString();
        EXPECT_FALSE(r.err.contains(QStringLiteral("valid"))) << r.err.toStdString();
        EXPECT_FALSE(r.out.contains(QStringLiteral("Загрузка не выполнялась"))) << r.out.toStdString();
        EXPECT_FALSE(r.out.contains(QStringLiteral("Загрузка завершена"))) << r.out.toStdString();
        EXPECT_EQ(attachments(), before);
        QFile::remove(cfg + QStringLiteral("in/st1.xml"));
    }
}

TEST_F(MainLoadProgram, ADamagedFileIsNamedWithItsPlaceAndTheRunCanBeRepeated) {
    const QList<QStringList> first = readyOrders(0);
    const QList<QStringList> second = readyOrders(1);
    ASSERT_EQ(first.size(), 2);
    ASSERT_EQ(second.size(), 2);
    const int before = attachments();
    write(cfg + QStringLiteral("in/a.xml"), statement(first, QStringLiteral("К-A")));
    QByteArray broken = statement(second, QStringLiteral("К-B"));
    broken.replace("<TransInfo AccDocNo", "\r\n<TransInfo AccDocNo");
    broken.chop(8); // "</ED211>" cut off: the file ends inside the element
    write(cfg + QStringLiteral("in/b.xml"), broken);
    ProgRun r = run();
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(r.err.contains(QStringLiteral("Файл %1in/b.xml: строка ").arg(cfg))) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(QStringLiteral(", позиция "))) << r.err.toStdString();
    // the reason in Russian, without the parser's English or the routines' headers
    EXPECT_TRUE(r.err.contains(QStringLiteral(": Элемент не закрыт до конца документа"))) << r.err.toStdString();
    EXPECT_FALSE(r.err.contains(QStringLiteral("Модуль:"))) << r.err.toStdString();
    EXPECT_FALSE(QString(r.err).remove(cfg + QStringLiteral("in/b.xml")).contains(QRegularExpression(QStringLiteral("[A-Za-z]{2,}"))))
        << r.err.toStdString();
    // their count for the operator, their list in the program log
    EXPECT_TRUE(r.err.contains(QStringLiteral("Создано документов до сбоя: 3 (список - в журнале программы)")))
        << r.err.toStdString();
    EXPECT_FALSE(r.err.contains(QStringLiteral("13:"))) << r.err.toStdString();
    {
        QFile log(programLog());
        ASSERT_TRUE(log.open(QIODevice::ReadOnly));
        EXPECT_TRUE(rtl::Cp1251ToString(log.readAll()).contains(QStringLiteral("Документы, созданные загрузкой до сбоя (3): 13:")));
    }
    EXPECT_EQ(attachments(), before + 2) << "the documents of a.xml stay";
    EXPECT_TRUE(QFile::exists(cfg + QStringLiteral("in/b.xml")));

    // The bank sends b.xml again, whole; a.xml comes once more as well.
    write(cfg + QStringLiteral("in/a.xml"), statement(first, QStringLiteral("К-A")));
    write(cfg + QStringLiteral("in/b.xml"), statement(second, QStringLiteral("К-B")));
    r = run();
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_TRUE(r.out.contains(QStringLiteral("Загрузка завершена: файлов 2, документов 3, пропущено как загруженные "
                                              "ранее 3")))
        << r.out.toStdString();
    EXPECT_EQ(attachments(), before + 4);
    EXPECT_EQ(credits(QStringLiteral("К-A")), 1);
    EXPECT_EQ(credits(QStringLiteral("К-B")), 1);
}

// A folder this process cannot write: its mode takes write away from an
// ordinary user; root ignores modes, so there the folder is made immutable
// as well, which stops root too. Undone when the guard goes.
class ReadOnlyFolder {
public:
    explicit ReadOnlyFolder(const QString& path) : m_path(QFile::encodeName(path)) {
        ::chmod(m_path.constData(), 0555);
        if (writable()) setImmutable(true);
        m_locked = !writable();
    }
    ~ReadOnlyFolder() {
        setImmutable(false);
        ::chmod(m_path.constData(), 0755);
    }
    bool locked() const { return m_locked; }

private:
    bool writable() const {
        const QByteArray probe = m_path + "/.probe";
        const int fd = ::open(probe.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) return false;
        ::close(fd);
        ::unlink(probe.constData());
        return true;
    }
    void setImmutable(bool on) const {
        const int fd = ::open(m_path.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) return;
        int flags = 0;
        if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
            flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
            ::ioctl(fd, FS_IOC_SETFLAGS, &flags);
        }
        ::close(fd);
    }
    QByteArray m_path;
    bool m_locked = false;
};

static QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The bank names its statements by account, so every day brings the same
// names again: each statement is kept in the archive, a later one of a name
// the archive holds under that name with "_2", "_3", ... before the extension.
TEST_F(MainLoadProgram, EveryStatementOfOneNameIsKeptInTheArchive) {
    QList<QByteArray> sent;
    for (int i = 0; i < 3; ++i) {
        const QList<QStringList> orders = readyOrders(i);
        ASSERT_EQ(orders.size(), 2);
        sent << statement(orders, QStringLiteral("К-%1").arg(i));
        write(cfg + QStringLiteral("in/ED211_1.xml"), sent.last());
        const ProgRun r = run();
        ASSERT_EQ(r.code, 0) << r.err.toStdString();
        EXPECT_TRUE(r.out.contains(QStringLiteral("Загружено документов: 3"))) << r.out.toStdString();
        EXPECT_FALSE(QFile::exists(cfg + QStringLiteral("in/ED211_1.xml")));
    }
    EXPECT_TRUE(readAll(cfg + QStringLiteral("arch/ED211_1.xml")) == sent[0]) << "ED211_1.xml";
    EXPECT_TRUE(readAll(cfg + QStringLiteral("arch/ED211_1_2.xml")) == sent[1]) << "ED211_1_2.xml";
    EXPECT_TRUE(readAll(cfg + QStringLiteral("arch/ED211_1_3.xml")) == sent[2]) << "ED211_1_3.xml";
    EXPECT_EQ(QDir(cfg + QStringLiteral("arch")).entryList(QDir::Files | QDir::Hidden).size(), 3);
}

// The archive is listed once a run: a statement takes the number after the
// highest copy of its name there (a gap left by a removed copy is not filled,
// and other names, other extensions and names that only look alike count for
// nothing).
TEST_F(MainLoadProgram, AStatementTakesTheNumberAfterTheHighestCopyOfItsName) {
    const QString arch = cfg + QStringLiteral("arch/");
    QDir().mkpath(arch);
    for (const char* name : {"ED211_1.xml", "ED211_1_2.xml", "ED211_1_7.xml", "ED211_1_9.txt", "ED211_1_x.xml",
                             "ED211_1_08.xml", "ED211_10.xml", "ED211_1_2_11.xml"})
        write(arch + QLatin1String(name), QByteArray("earlier ") + name);
    const QList<QStringList> orders = readyOrders(0);
    ASSERT_EQ(orders.size(), 2);
    const QByteArray sent = statement(orders, QStringLiteral("К-1"));
    write(cfg + QStringLiteral("in/ED211_1.xml"), sent);
    const ProgRun r = run();
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_TRUE(readAll(arch + QStringLiteral("ED211_1_8.xml")) == sent) << QDir(arch).entryList().join(u' ').toStdString();
    EXPECT_EQ(QDir(arch).entryList(QDir::Files).size(), 9);
}

// A loaded statement that cannot leave the input folder for the archive
// would be read again by every later run: the run fails naming it, the
// statement stays where it was (and nowhere else), and once the folder can
// be written a run moves it without making its documents twice.
TEST_F(MainLoadProgram, AStatementThatCannotGoToTheArchiveFailsTheRun) {
    struct Case {
        const char* folder; // made read-only
        int code;
        QString says;
    };
    const QList<Case> cases = {
        {"arch", 5, QStringLiteral("Не удалось записать файл \"%1arch/ED211_%2.xml\": ")},
        {"in", 1, QStringLiteral("его не удалось удалить из каталога поиска")},
    };
    QDir().mkpath(cfg + QStringLiteral("arch"));
    int account = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder);
        const QList<QStringList> orders = readyOrders(account);
        ASSERT_EQ(orders.size(), 2);
        const QString name = QStringLiteral("ED211_%1.xml").arg(account++);
        const QString input = cfg + QStringLiteral("in/") + name;
        write(input, statement(orders, QStringLiteral("К-") + name));
        const int before = attachments();
        {
            ReadOnlyFolder locked(cfg + QString::fromLatin1(c.folder));
            if (!locked.locked()) GTEST_SKIP() << "no way to make a folder read-only for this user (root without CAP_LINUX_IMMUTABLE)";
            const ProgRun r = run();
            EXPECT_EQ(r.code, c.code) << r.err.toStdString();
            EXPECT_TRUE(r.err.contains(QStringLiteral("Файл %1 загружен, но не перемещён в архив").arg(input)))
                << r.err.toStdString();
            EXPECT_TRUE(r.err.contains(c.says.arg(cfg).arg(account - 1))) << r.err.toStdString();
            EXPECT_FALSE(r.out.contains(QStringLiteral("Загрузка завершена"))) << r.out.toStdString();
        }
        EXPECT_EQ(attachments(), before + 2) << "the documents made stay";
        EXPECT_TRUE(QFile::exists(input));
        EXPECT_FALSE(QFile::exists(cfg + QStringLiteral("arch/") + name)) << "no copy left behind";
        const ProgRun again = run();
        EXPECT_EQ(again.code, 0) << again.err.toStdString();
        EXPECT_TRUE(again.out.contains(QStringLiteral("Загружено документов: 0"))) << again.out.toStdString();
        EXPECT_FALSE(QFile::exists(input));
        EXPECT_TRUE(QFile::exists(cfg + QStringLiteral("arch/") + name));
        EXPECT_EQ(attachments(), before + 2);
    }
}

// Whatever is wrong with a statement, the operator learns which file it is:
// the bank's folder may hold fifty of them.
TEST_F(MainLoadProgram, EveryDamagedStatementIsNamed) {
    const QList<QStringList> orders = readyOrders(0);
    ASSERT_EQ(orders.size(), 2);
    const QByteArray good = statement(orders, QStringLiteral("К-1"));
    struct Case {
        const char* name;
        QByteArray bytes;
        QString says; // after "Файл <path>: "
    };
    const QList<Case> cases = {
        {"sum.xml", QByteArray(good).replace("Sum=\"12345\"", "Sum=\"12x34\""), QStringLiteral("Sum")},
        {"root.xml", rtl::StringToCp1251(QStringLiteral("<?xml version=\"1.0\" encoding=\"WINDOWS-1251\"?>\r\n"
                                                        "<ACC Acc=\"40702810500000000777\"/>")),
         QStringLiteral("ACC")},
        {"empty.xml", QByteArray(), QString()},
        {"noacc.xml", QByteArray(good).replace(" Acc=\"", " Other=\""), QStringLiteral("Acc")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString file = cfg + QStringLiteral("in/") + QString::fromLatin1(c.name);
        write(file, c.bytes);
        const ProgRun r = run();
        EXPECT_EQ(r.code, 1) << r.err.toStdString();
        EXPECT_TRUE(r.err.startsWith(QStringLiteral("Файл %1: ").arg(file))) << r.err.toStdString();
        EXPECT_EQ(r.err.count(file), 1) << "named once: " << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(c.says)) << r.err.toStdString();
        EXPECT_TRUE(QFile::exists(file)) << "a damaged file stays where the bank put it";
        QFile::remove(file);
    }
}

// The statements' archive on another file system (a network share, another
// mount) without room for them all: the statement that does not fit stops
// the run with 5, naming it, and every statement is whole, in the input
// folder or in the archive, never lost between the two. Once there is room
// the next run archives the rest byte for byte and makes no document twice.
TEST_F(MainLoadProgram, AnArchiveOnAFileSystemWithoutRoomLosesNoStatement) {
    const QString arch = root + QStringLiteral("small");
    const QByteArray native = QFile::encodeName(arch);
    QDir().mkpath(arch);
    // two pages: two small statements fit, the third does not
    if (::geteuid() != 0 || ::mount("tmpfs", native.constData(), "tmpfs", 0, "size=8k,mode=0755") != 0)
        GTEST_SKIP() << "a small file system of its own (tmpfs) needs a test run as root";
    struct Unmount {
        QByteArray path;
        ~Unmount() { ::umount2(path.constData(), MNT_DETACH); }
    } unmount{native};
    QByteArray config = readAll(cfg + QStringLiteral("load.cfg"));
    config.replace("value=\"arch\"", "value=\"" + native + "\"");
    write(cfg + QStringLiteral("load.cfg"), config);

    QMap<QString, QByteArray> sent;
    for (int i = 0; i < 4; ++i) {
        const QList<QStringList> orders = readyOrders(i);
        ASSERT_EQ(orders.size(), 2);
        const QString name = QStringLiteral("ED211_%1.xml").arg(i);
        sent[name] = statement(orders, QStringLiteral("К-%1").arg(i));
        write(cfg + QStringLiteral("in/") + name, sent[name]);
    }
    const int before = attachments();
    const auto everyStatementWhole = [&] {
        for (auto s = sent.cbegin(); s != sent.cend(); ++s) {
            const bool in = QFile::exists(cfg + QStringLiteral("in/") + s.key());
            const bool archived = QFile::exists(arch + u'/' + s.key());
            EXPECT_NE(in, archived) << s.key().toStdString() << ": in one place";
            EXPECT_TRUE(readAll(in ? cfg + QStringLiteral("in/") + s.key() : arch + u'/' + s.key()) == s.value())
                << s.key().toStdString() << " is whole";
        }
    };

    const ProgRun full = run();
    EXPECT_EQ(full.code, 5) << full.err.toStdString();
    EXPECT_TRUE(full.err.contains(QStringLiteral("Файл %1in/ED211_2.xml загружен, но не перемещён в архив").arg(cfg)))
        << full.err.toStdString();
    EXPECT_TRUE(full.err.contains(QStringLiteral("На устройстве не осталось свободного места"))) << full.err.toStdString();
    EXPECT_FALSE(full.out.contains(QStringLiteral("Загрузка завершена"))) << full.out.toStdString();
    everyStatementWhole();
    EXPECT_EQ(QDir(arch).entryList(QDir::Files | QDir::Hidden).join(u' '), QStringLiteral("ED211_0.xml ED211_1.xml"))
        << "nothing partial in the archive";

    ASSERT_EQ(::mount("tmpfs", native.constData(), "tmpfs", MS_REMOUNT, "size=1m"), 0);
    const ProgRun roomy = run();
    EXPECT_EQ(roomy.code, 0) << roomy.err.toStdString();
    everyStatementWhole();
    EXPECT_EQ(QDir(arch).entryList(QDir::Files | QDir::Hidden).size(), 4);
    EXPECT_EQ(attachments(), before + 2 * 4) << "no document made twice";
    for (int i = 0; i < 4; ++i) EXPECT_EQ(credits(QStringLiteral("К-%1").arg(i)), 1) << i;
}

// A member of the group of a shared input folder (2770) plants the format's
// lock there as a link to a file of the victim's own (600); the victim's
// load goes on without the lock, and his file keeps its content. Run as a
// second operating-system user when the test runs as root; skipped otherwise.
TEST_F(MainLoadProgram, APlantedLockLinkInTheInputFolderLeavesTheVictimsFileWhole) {
    // other-users: starts programs as another user
    if (!shelltest::CanRunAsOtherUsers()) GTEST_SKIP() << "a second operating-system user who plants needs root";
    const auto [planter, group] = shelltest::FreeIds();
    ASSERT_NE(planter, 0u) << "no free user id";
    const shelltest::PassableForOtherUsers passable(dir.path());
    const QString in = cfg + QStringLiteral("in");
    // the planter passes the configuration folder to its input folder, whatever the umask
    ASSERT_EQ(::chmod(QFile::encodeName(cfg).constData(), 0711), 0);
    ASSERT_EQ(::chown(QFile::encodeName(in).constData(), 0, group), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(in).constData(), 02770), 0);
    const QString secret = root + QStringLiteral("victim/secret");
    QDir().mkpath(root + QStringLiteral("victim"));
    ::chmod(QFile::encodeName(root + QStringLiteral("victim")).constData(), 0700);
    write(secret, "секрет жертвы\n");
    ::chmod(QFile::encodeName(secret).constData(), 0600);
    ASSERT_TRUE(shelltest::PlantLinkAs(planter, group, secret, in + QStringLiteral("/.ED211.lock")));
    const QList<QStringList> orders = readyOrders(0);
    ASSERT_EQ(orders.size(), 2);
    write(in + QStringLiteral("/st1.xml"), statement(orders, QStringLiteral("К-1")));
    const ProgRun r = run();
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_TRUE(r.out.contains(QStringLiteral("Загружено документов: 3"))) << r.out.toStdString();
    EXPECT_EQ(readAll(secret), QByteArray("секрет жертвы\n"));
}

// A member of the group of a shared archive folder (2770) keeps a dangling
// link, into the victim's private folder, at the next free archive name of
// a statement: the victim's load creates nothing through it, and the
// statement is archived once, under the next name that is free.
TEST_F(MainLoadProgram, ADanglingLinkAtTheNextArchiveNameCreatesNothing) {
    // other-users: a second user plants the link
    if (!shelltest::CanRunAsOtherUsers()) GTEST_SKIP() << "a second operating-system user who plants needs root";
    const auto [planter, group] = shelltest::FreeIds();
    ASSERT_NE(planter, 0u) << "no free user id";
    const shelltest::PassableForOtherUsers passable(dir.path());
    const QString arch = cfg + QStringLiteral("arch");
    QDir().mkpath(arch);
    // the planter passes the configuration folder to the archive folder, whatever the umask
    ASSERT_EQ(::chmod(QFile::encodeName(cfg).constData(), 0711), 0);
    ASSERT_EQ(::chown(QFile::encodeName(arch).constData(), 0, group), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(arch).constData(), 02770), 0);
    const QString victim = root + QStringLiteral("victim");
    QDir().mkpath(victim);
    ::chmod(QFile::encodeName(victim).constData(), 0700);
    QList<QByteArray> sent;
    for (int i = 0; i < 2; ++i) {
        const QList<QStringList> orders = readyOrders(i);
        ASSERT_EQ(orders.size(), 2);
        sent << statement(orders, QStringLiteral("К-%1").arg(i));
        write(cfg + QStringLiteral("in/ED211_1.xml"), sent.last());
        if (i == 1) {
            ASSERT_TRUE(shelltest::PlantLinkAs(planter, group, victim + QStringLiteral("/.profile"),
                                               arch + QStringLiteral("/ED211_1_2.xml")));
        }
        const ProgRun r = run();
        EXPECT_EQ(r.code, 0) << r.err.toStdString();
    }
    EXPECT_FALSE(QFileInfo::exists(victim + QStringLiteral("/.profile"))) << "created through the link";
    EXPECT_TRUE(readAll(arch + QStringLiteral("/ED211_1.xml")) == sent[0]);
    EXPECT_TRUE(readAll(arch + QStringLiteral("/ED211_1_3.xml")) == sent[1]) << "the next free name";
    EXPECT_FALSE(QFile::exists(cfg + QStringLiteral("in/ED211_1.xml")));
}

// Lines of a file, in Windows-1251 (the program log).
static QString cp1251File(const QString& path) { return rtl::Cp1251ToString(readAll(path)); }

// Two operating-system users whose load configurations name one bank folder
// and one archive (group folders, 2770) start the load at the same moment,
// round after round: every statement is archived once and nowhere else,
// every document is made once, and both runs end with 0 (the later one waits
// for the folder while the other loads, and finds what is left). Run as two
// real users of one group when the test runs as root; skipped otherwise.
TEST_F(MainLoadProgram, TwoUsersLoadingOneInboxAtOnceMakeEveryDocumentOnce) {
    // other-users: starts programs as another user
    if (!shelltest::CanRunAsOtherUsers()) GTEST_SKIP() << "running the program as two users of one group needs root";
    constexpr gid_t kGroup = 4272;
    const auto path = [](const QString& p) { return QFile::encodeName(p); };
    const shelltest::PassableForOtherUsers passable(dir.path());
    // what the users run is carried into the test's folder (the build folder may be closed to them): the
    // program with its libraries, the bank-message server registered there for each of them, the module
    const QString bin = root + QStringLiteral("bin");
    shelltest::ProgramCopy(bin);
    ASSERT_TRUE(shelltest::CarryLibraries(bin));
    const QString module = root + QStringLiteral("mainload.pfe");
    ASSERT_TRUE(QFile::copy(kModule, module));
    // the database, the bank's folder and the archive in the group's folders
    // of their own; the program, the module and the configurations stay in
    // folders no member may write
    const QString srv = root + QStringLiteral("srv/");
    QDir().mkpath(srv);
    ASSERT_EQ(::chown(path(srv).constData(), 0, kGroup), 0);
    ASSERT_EQ(::chmod(path(srv).constData(), 02770), 0);
    for (const QString& f : QDir(root).entryList({QStringLiteral("server.sqlite*")}, QDir::Files)) {
        ASSERT_TRUE(QFile::rename(root + f, srv + f));
        ASSERT_EQ(::chown(path(srv + f).constData(), 0, kGroup), 0);
        ASSERT_EQ(::chmod(path(srv + f).constData(), 0660), 0);
    }
    const QByteArray ini = readAll(cfg + QStringLiteral("Qim2Clnt.ini")).replace(path(db), path(srv + QStringLiteral("server.sqlite")));
    db = srv + QStringLiteral("server.sqlite");
    const QString inbox = root + QStringLiteral("inbox"), archive = root + QStringLiteral("archive");
    for (const QString& folder : {inbox, archive}) {
        QDir().mkpath(folder);
        ASSERT_EQ(::chown(path(folder).constData(), 0, kGroup), 0);
        ASSERT_EQ(::chmod(path(folder).constData(), 02770), 0);
    }
    struct User {
        uid_t uid;
        QString home;
    };
    const User users[2] = {{4273, root + QStringLiteral("u1/")}, {4274, root + QStringLiteral("u2/")}};
    for (const User& u : users) {
        QDir().mkpath(u.home + QStringLiteral("cfg"));
        QDir().mkpath(u.home + QStringLiteral("run"));
        write(u.home + QStringLiteral("cfg/Qim2Clnt.ini"), ini);
        write(u.home + QStringLiteral("cfg/load.cfg"), loadConfig(inbox + QStringLiteral("/*.xml"), archive, module));
        QProcess regsvr;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QIM_REGISTRY_FILE"), u.home + QStringLiteral("registry.xml"));
        regsvr.setProcessEnvironment(env);
        regsvr.start(QStringLiteral(QIM_BIN_DIR "/qim-regsvr"), {bin + QStringLiteral("/libPaxel.so")});
        ASSERT_TRUE(regsvr.waitForFinished(60000));
        ASSERT_EQ(regsvr.exitCode(), 0) << regsvr.readAllStandardError().toStdString();
        shelltest::ChownTree(u.home, u.uid, kGroup);
        ASSERT_EQ(::chmod(path(u.home).constData(), 0700), 0);
        ASSERT_EQ(::chmod(path(u.home + QStringLiteral("run")).constData(), 0700), 0);
        ASSERT_EQ(::chmod(path(u.home + QStringLiteral("cfg/Qim2Clnt.ini")).constData(), 0600), 0);
    }
    // statements of accounts whose orders wait for the bank, each with credits of its own
    const QList<QStringList> accounts = rows(QStringLiteral(
        "Select Pay_Account From PayOrder Where DocumentClass_Id = 13 And Budget_Id = 10 And Pay_Acc_Id Is Not Null "
        "Group By Pay_Account Order By Pay_Account Limit 3"));
    ASSERT_EQ(accounts.size(), 3);
    const int attachmentsBefore = attachments();
    QMap<QString, QByteArray> sent;
    int debits = 0, creditLines = 0;
    constexpr int kRounds = 12;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE(round);
        QMap<QString, QByteArray> now;
        for (int k = 0; k < accounts.size(); ++k) {
            const QString acc = accounts[k][0];
            const QList<QStringList> ready = rows(
                QStringLiteral("Select Doc_Number, Pay_Account, Amount From PayOrder P Where DocumentClass_Id = 13 And "
                               "DispStatus_Id = 16 And Budget_Id = 10 And Pay_Account = '%1' And Not Exists (Select 1 "
                               "From Document D Where D.Parent_Id = P.Document_Id And D.DispStatus_Id > -1) Order By "
                               "Id Limit 2")
                    .arg(acc));
            QList<QStringList> credits;
            for (int j = 0; j < 4; ++j)
                credits << QStringList{QStringLiteral("R%1-%2-%3").arg(round).arg(k).arg(j),
                                       QStringLiteral("4070281050000000%1").arg(1000 + j), QStringLiteral("%1").arg(100100 + j)};
            const QString name = QStringLiteral("ED211_%1_%2.xml").arg(round).arg(k);
            now[name] = statementOf(acc, ready, credits);
            debits += int(ready.size());
            creditLines += int(credits.size());
        }
        // the bank's files are the group's to read, whatever the umask the tests run under
        for (auto it = now.cbegin(); it != now.cend(); ++it) {
            write(inbox + u'/' + it.key(), it.value());
            ::chmod(path(inbox + u'/' + it.key()).constData(), 0660);
        }
        sent.insert(now);
        std::unique_ptr<QProcess> runs[2];
        for (int i = 0; i < 2; ++i)
            runs[i] = start(users[i].home + QStringLiteral("cfg"), users[i].home, shelltest::AsUser(users[i].uid, kGroup));
        for (int i = 0; i < 2; ++i) {
            const ProgRun r = shelltest::FinishRun(*runs[i]);
            // a run that finds the folder emptied by the other has nothing to load
            EXPECT_EQ(r.code, 0) << "user " << users[i].uid << ": " << r.err.toStdString();
            EXPECT_FALSE(r.err.contains(QStringLiteral("QIM-"))) << r.err.toStdString();
        }
        EXPECT_EQ(filefaults::FolderNames(inbox), QStringList()) << "nothing left in the bank's folder, nor the lock";
    }
    // every statement once in the archive, byte for byte
    QStringList archived = filefaults::FolderNames(archive);
    archived.sort();
    EXPECT_EQ(archived, QStringList(sent.keys())) << "no statement archived twice";
    for (auto it = sent.cbegin(); it != sent.cend(); ++it)
        EXPECT_TRUE(readAll(archive + u'/' + it.key()) == it.value()) << it.key().toStdString();
    // every document once
    EXPECT_EQ(rows(QStringLiteral("Select Count(*), Count(Distinct Doc_Number) From PayOrder Where DocumentClass_Id = 24 "
                                  "And DispStatus_Id > -1 And Doc_Number Like 'R%'")),
              (QList<QStringList>{{QString::number(creditLines), QString::number(creditLines)}}));
    EXPECT_EQ(attachments(), attachmentsBefore + debits);
    EXPECT_GT(debits, 0);
}

// The statements' archive on another file system: a run killed after it
// published the archive's copy of a statement and before it removed the
// input file leaves the statement whole in both places. The next run loads
// nothing twice and removes the input file instead of archiving it again
// under "_2"; a statement of that name with other bytes is still kept
// under "_2". The kill is placed by strace at the input file's removal.
TEST_F(MainLoadProgram, AStatementLeftInTheInboxAndTheArchiveIsArchivedOnce) {
    const QString strace = QStringLiteral("/usr/bin/strace");
    if (!QFileInfo::exists(strace)) GTEST_SKIP() << "the kill is placed with strace, which is not installed";
    const QString arch = root + QStringLiteral("other-fs");
    const QByteArray native = QFile::encodeName(arch);
    QDir().mkpath(arch);
    if (::geteuid() != 0 || ::mount("tmpfs", native.constData(), "tmpfs", 0, "size=1m,mode=0755") != 0)
        GTEST_SKIP() << "an archive on a file system of its own (tmpfs) needs a test run as root";
    struct Unmount {
        QByteArray path;
        ~Unmount() { ::umount2(path.constData(), MNT_DETACH); }
    } unmount{native};
    write(cfg + QStringLiteral("load.cfg"), loadConfig(QStringLiteral("in/*.xml"), arch));

    const QList<QStringList> orders = readyOrders(0);
    ASSERT_EQ(orders.size(), 2);
    const QString input = cfg + QStringLiteral("in/ED211_1.xml");
    const QByteArray first = statement(orders, QStringLiteral("К-1"));
    write(input, first);
    const int before = attachments();
    {
        QProcess traced;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("QIM_REGISTRY_FILE"), registryFile());
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), root + QStringLiteral("xdg"));
        env.insert(QStringLiteral("XDG_STATE_HOME"), root + QStringLiteral("state"));
        traced.setProcessEnvironment(env);
        traced.setWorkingDirectory(root);
        traced.start(strace, {QStringLiteral("-f"), QStringLiteral("-qq"), QStringLiteral("-o"), QStringLiteral("/dev/null"),
                              QStringLiteral("-e"), QStringLiteral("trace=unlink,unlinkat"), QStringLiteral("-e"),
                              QStringLiteral("inject=unlink,unlinkat:signal=KILL"), QStringLiteral("-P"), input,
                              // a removal relative to the open inbox names the inbox, not the file
                              QStringLiteral("-P"), cfg + QStringLiteral("in"),
                              shelltest::ProgramCopy(root + QStringLiteral("bin")), QStringLiteral("/dir=") + cfg,
                              QStringLiteral("/mainload=Выписки банка")});
        const ProgRun killed = shelltest::FinishRun(traced);
        if (killed.err.contains(QStringLiteral("ptrace")))
            GTEST_SKIP() << "strace may not trace here: " << killed.err.toStdString();
        EXPECT_FALSE(killed.out.contains(QStringLiteral("Загрузка завершена"))) << killed.out.toStdString();
    }
    ASSERT_TRUE(readAll(input) == first) << "the kill came before the input file's removal";
    ASSERT_TRUE(readAll(arch + QStringLiteral("/ED211_1.xml")) == first) << "and after the archive's copy";
    EXPECT_EQ(attachments(), before + 2);

    ProgRun r = run();
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_TRUE(r.out.contains(QStringLiteral("Загрузка завершена: файлов 1, документов 0, пропущено как загруженные "
                                              "ранее 3")))
        << r.out.toStdString();
    EXPECT_EQ(filefaults::FolderNames(arch), QStringList{QStringLiteral("ED211_1.xml")}) << "one copy in the archive";
    EXPECT_FALSE(QFile::exists(input));
    EXPECT_EQ(attachments(), before + 2);
    EXPECT_EQ(credits(QStringLiteral("К-1")), 1);

    // the bank's next statement of the account: its name, other bytes
    const QList<QStringList> next = readyOrders(0);
    ASSERT_EQ(next.size(), 2);
    const QByteArray second = statement(next, QStringLiteral("К-2"));
    write(input, second);
    r = run();
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_EQ(filefaults::FolderNames(arch), (QStringList{QStringLiteral("ED211_1.xml"), QStringLiteral("ED211_1_2.xml")}));
    EXPECT_TRUE(readAll(arch + QStringLiteral("/ED211_1_2.xml")) == second);
    EXPECT_FALSE(QFile::exists(input));
}

// Another run (another user, another workstation) loads the bank's folder:
// a run of the format says at once, on standard error and in the program
// log, that it waits for the folder, naming the lock file and the longest
// wait, and loads once the other lets go. Held longer than the wait, the run
// ends with 1 saying that another load holds the folder, loads nothing and
// leaves the statement where it is (the demo module with a wait of 1 s).
TEST_F(MainLoadProgram, AnInboxAnotherLoadHoldsIsWaitedForAndSaidAtOnce) {
    const QList<QStringList> orders = readyOrders(0);
    ASSERT_EQ(orders.size(), 2);
    const QString input = cfg + QStringLiteral("in/ED211_1.xml");
    write(input, statement(orders, QStringLiteral("К-1")));
    // the other run's lock, as the script's file stream takes it
    const QString lock = cfg + QStringLiteral("in/.ED211.lock");
    const auto hold = [&] {
        const int fd = ::open(QFile::encodeName(lock).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        struct flock fl {};
        fl.l_type = F_WRLCK;
        fl.l_whence = SEEK_SET;
        EXPECT_EQ(::fcntl(fd, F_OFD_SETLK, &fl), 0);
        return fd;
    };
    const QString waits = QStringLiteral("Загрузка ждёт, пока другая загрузка этого формата освободит каталог поиска: "
                                         "файл блокировки %1 занят; ожидание не дольше %2 с.");
    int fd = hold();
    const int before = attachments();
    {
        const std::unique_ptr<QProcess> p = start(cfg);
        QByteArray err;
        p->setReadChannel(QProcess::StandardError);
        // said while the run waits: read until it comes (a run that says nothing waits 120 s)
        const QString said = waits.arg(lock).arg(120);
        for (int i = 0; i < 60 && !QString::fromLocal8Bit(err).contains(said + u'\n') &&
                        p->state() != QProcess::NotRunning;
             ++i)
            if (p->waitForReadyRead(1000)) err += p->readAllStandardError();
        EXPECT_TRUE(QString::fromLocal8Bit(err).contains(said + u'\n')) << err.toStdString();
        // the log line follows the terminal's
        for (int i = 0; i < 100 && !cp1251File(programLog()).contains(said); ++i) QThread::msleep(100);
        EXPECT_TRUE(cp1251File(programLog()).contains(said)) << "in the log, while it waits";
        EXPECT_EQ(attachments(), before) << "nothing loaded while another holds the folder";
        ::close(fd); // the other run ends
        const ProgRun r = shelltest::FinishRun(*p);
        EXPECT_EQ(r.code, 0) << r.err.toStdString();
        EXPECT_TRUE(r.out.contains(QStringLiteral("Загрузка завершена: файлов 1, документов 3"))) << r.out.toStdString();
        EXPECT_FALSE(QFile::exists(lock)) << "the run removes its lock when it lets go";
    }

    // held longer than the wait
    write(input, statement(readyOrders(0), QStringLiteral("К-2")));
    QFile source(QStringLiteral(QIM_SOURCE_DIR "/demo/config/mainload.pfs"));
    ASSERT_TRUE(source.open(QIODevice::ReadOnly));
    QString text = QString::fromUtf8(source.readAll());
    const QString wait = QStringLiteral("LockWaitMs = 120000;");
    ASSERT_EQ(text.count(wait), 1) << "the demo script no longer has its wait";
    write(root + QStringLiteral("short.pfs"), text.replace(wait, QStringLiteral("LockWaitMs = 1000;")).toUtf8());
    QProcess compile;
    compile.start(QStringLiteral(QIM_BIN_DIR "/qimexch-compile"),
                  {root + QStringLiteral("short.pfs"), root + QStringLiteral("short.pfe")});
    ASSERT_TRUE(compile.waitForFinished(60000));
    ASSERT_EQ(compile.exitCode(), 0) << compile.readAllStandardError().toStdString();
    write(cfg + QStringLiteral("load.cfg"),
          loadConfig(QStringLiteral("in/*.xml"), QStringLiteral("arch"), root + QStringLiteral("short.pfe")));
    fd = hold();
    const int loaded = attachments();
    const ProgRun r = run();
    ::close(fd);
    EXPECT_EQ(r.code, 1) << r.err.toStdString();
    EXPECT_TRUE(r.err.startsWith(waits.arg(lock).arg(1) + u'\n')) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(QStringLiteral("Не удалось занять каталог поиска для загрузки: его держит другая загрузка "
                                              "этого формата: файл блокировки %1 занят дольше 1 с. Повторите загрузку, "
                                              "когда она закончится.")
                                   .arg(lock)))
        << r.err.toStdString();
    EXPECT_EQ(attachments(), loaded);
    EXPECT_TRUE(QFile::exists(input));
}

// The session ends (SIGTERM: a service stop) while the load waits for the
// folder another run holds: the wait stops at once, not at its end two minutes
// later; nothing is loaded, the run says it stopped with nothing loaded and
// the statement stays in the folder for the next run.
TEST_F(MainLoadProgram, TheSessionsEndStopsTheWaitForAFolderAnotherLoadHolds) {
    const QList<QStringList> orders = readyOrders(0);
    ASSERT_EQ(orders.size(), 2);
    const QString input = cfg + QStringLiteral("in/ED211_1.xml");
    write(input, statement(orders, QStringLiteral("К-1")));
    const QString lock = cfg + QStringLiteral("in/.ED211.lock");
    const int fd = ::open(QFile::encodeName(lock).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    ASSERT_EQ(::fcntl(fd, F_OFD_SETLK, &fl), 0);
    const int before = attachments();
    const std::unique_ptr<QProcess> p = start(cfg, {}, [] {
        ::signal(SIGINT, SIG_DFL);
        ::signal(SIGHUP, SIG_DFL);
    });
    QByteArray err;
    p->setReadChannel(QProcess::StandardError);
    for (int i = 0; i < 60 && !err.contains("Загрузка ждёт") && p->state() != QProcess::NotRunning; ++i)
        if (p->waitForReadyRead(1000)) err += p->readAllStandardError();
    ASSERT_TRUE(err.contains("Загрузка ждёт")) << err.toStdString();
    QElapsedTimer took;
    took.start();
    ::kill(pid_t(p->processId()), SIGTERM);
    const bool ended = p->waitForFinished(20000);
    ::close(fd);
    ASSERT_TRUE(ended) << "the run went on waiting for the folder after the signal";
    EXPECT_LT(took.elapsed(), 20000);
    const ProgRun r = shelltest::FinishRun(*p);
    EXPECT_EQ(p->exitStatus(), QProcess::NormalExit) << "the program died of the signal";
    EXPECT_EQ(r.code, 1) << r.err.toStdString();
    const QString said = QString::fromLocal8Bit(err) + r.err;
    EXPECT_TRUE(said.contains(QStringLiteral("Загрузка прервана: сигнал SIGTERM (завершение сеанса). Загружено до "
                                             "остановки: файлов 0, документов 0")))
        << said.toStdString();
    EXPECT_EQ(attachments(), before);
    EXPECT_TRUE(QFile::exists(input));
    EXPECT_EQ(cp1251File(programLog()).count(QStringLiteral("Программа завершена: сигнал SIGTERM (завершение сеанса)")), 1);
}

// The session ends (SIGTERM) at every moment of an unattended load, from
// the program's start to the end of its statements: the program never dies
// of a fault, and what it says is what it did. Ended before it took the
// signal, it loaded nothing; ended before its load began, it says the load
// stopped with nothing loaded (not a silent success); otherwise it stops
// after the statement under way and says so, or it had loaded all.
TEST_F(MainLoadProgram, TheSessionsEndAtAnyMomentOfTheLoadIsSaidAsItWas) {
    int account = 0, stopped = 0, untouched = 0;
    bool done = false; // a run that loaded all: the sweep has passed the whole load
    // every 20 ms through the start, then in steps of an eighth: a slow machine's load is reached
    // before the statements' orders run out
    for (int delay = 60; !done && delay <= 8000; delay += std::max(20, delay / 8)) {
        SCOPED_TRACE(delay);
        for (int k = 1; k <= 3; ++k) {
            const QList<QStringList> orders = readyOrders(account++ % 4);
            ASSERT_FALSE(orders.isEmpty());
            write(cfg + QStringLiteral("in/st%1_%2.xml").arg(delay).arg(k),
                  statement(orders, QStringLiteral("С-%1-%2").arg(delay).arg(k)));
        }
        const QStringList mask{QStringLiteral("*.xml")};
        const int waiting = int(QDir(cfg + QStringLiteral("in")).entryList(mask, QDir::Files).size());
        const int before = attachments();
        const std::unique_ptr<QProcess> p = start(cfg, {}, [] {
            ::signal(SIGINT, SIG_DFL);
            ::signal(SIGHUP, SIG_DFL);
        });
        ASSERT_TRUE(p->waitForStarted());
        ASSERT_GT(p->processId(), 0);
        QThread::msleep(ulong(delay));
        ::kill(pid_t(p->processId()), SIGTERM);
        const ProgRun r = shelltest::FinishRun(*p);
        const int left = int(QDir(cfg + QStringLiteral("in")).entryList(mask, QDir::Files).size());
        if (p->exitStatus() == QProcess::CrashExit) {
            ASSERT_EQ(r.code, SIGTERM) << "the program died of a fault";
            EXPECT_EQ(left, waiting);
            EXPECT_EQ(attachments(), before);
        } else if (r.code == 0) {
            EXPECT_TRUE(r.out.contains(QStringLiteral("Загрузка завершена: файлов %1").arg(waiting)))
                << "a run ended without a word, or said done and left files: " << r.out.toStdString()
                << r.err.toStdString();
            EXPECT_EQ(left, 0);
            done = true;
        } else if (r.code == qimexch::ExitLogin) { // at the login: the login is cancelled, nothing loaded
            EXPECT_TRUE(r.err.contains(QStringLiteral("Вход прерван: получен сигнал SIGTERM (завершение сеанса)")))
                << r.err.toStdString();
            EXPECT_EQ(left, waiting);
            EXPECT_EQ(attachments(), before);
            ++untouched;
        } else {
            ++stopped;
            EXPECT_EQ(r.code, 1);
            EXPECT_TRUE(r.err.contains(QStringLiteral("Загрузка прервана: сигнал SIGTERM (завершение сеанса). "
                                                      "Загружено до остановки: файлов %1,")
                                           .arg(waiting - left)))
                << r.err.toStdString();
            if (left == waiting) ++untouched;
        }
    }
    EXPECT_GT(stopped, 0) << "no signal came while the load ran";
    EXPECT_GT(untouched, 0) << "no signal came before the load began";
}

// Every kind of job the load sends, answered with garbled bytes by a
// transport in front of the server (empty, cut, binary, a gateway's page,
// <html/>, an XML error document, the right root without what it must
// carry): the run fails, the statement stays to be loaded, and the plain
// run afterwards loads it with nothing made twice.
TEST_F(MainLoadProgram, NoForeignReplyIsTakenForAnAnswer) {
    const QList<QStringList> orders = readyOrders(0);
    ASSERT_EQ(orders.size(), 2);
    const int before = attachments();
    const QByteArray st = statement(orders, QStringLiteral("К-1"));
    QFile ini(cfg + QStringLiteral("Qim2Clnt.ini"));
    ASSERT_TRUE(ini.open(QIODevice::ReadOnly));
    const QByteArray settings = ini.readAll().replace("local:", "swap:");
    ini.close();
    write(cfg + QStringLiteral("Qim2Clnt.ini"), settings);
    const QString keep = root + QStringLiteral("start.sqlite");
    ASSERT_TRUE(QFile::copy(db, keep));
    const auto restore = [&] {
        for (const QString& f : QDir(root).entryList({QStringLiteral("server.sqlite*")}, QDir::Files))
            QFile::remove(root + f);
        QFile::copy(keep, db);
        for (const char* folder : {"in", "arch"}) {
            QDir(cfg + QLatin1String(folder)).removeRecursively();
            QDir().mkpath(cfg + QLatin1String(folder));
        }
        write(cfg + QStringLiteral("in/st1.xml"), st);
    };
    const QString body = root + QStringLiteral("body.bin"), jobs = root + QStringLiteral("jobs.txt");
    QString kind;
    preload = [&](QProcessEnvironment& env) { replyswap::Preload(env, kind, body, kind.isEmpty() ? jobs : QString()); };
    const auto loadedOnce = [&] { return attachments() == before + 2 && credits(QStringLiteral("К-1")) == 1; };

    restore();
    ProgRun r = run();
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    ASSERT_TRUE(loadedOnce());
    const QStringList kinds = replyswap::KindsSent(jobs);
    ASSERT_GE(kinds.size(), 5) << kinds.join(u'\n').toStdString();
    for (const QString& k : kinds)
        for (const replyswap::Body& b : replyswap::kBodies) {
            SCOPED_TRACE((k + QStringLiteral(" <- ") + QLatin1String(b.name)).toStdString());
            restore();
            kind = k;
            write(body, b.make(replyswap::RootOf(k)));
            r = run();
            kind.clear();
            if (replyswap::ReadAsNotGranted(k)) { // a right read as not granted: the load goes on
                EXPECT_EQ(r.code, 0) << r.out.toStdString() << r.err.toStdString();
            } else {
                EXPECT_NE(r.code, 0) << r.out.toStdString();
                EXPECT_TRUE(QFile::exists(cfg + QStringLiteral("in/st1.xml"))) << "a statement not loaded stays";
                // the plain run loads what the failed one left, nothing twice
                if (attachments() != before || credits(QStringLiteral("К-1")) != 0) {
                    r = run();
                    EXPECT_EQ(r.code, 0) << r.out.toStdString() << r.err.toStdString();
                }
            }
            if (attachments() == before && credits(QStringLiteral("К-1")) == 0) continue; // as before the run: the plain run is the first one
            EXPECT_TRUE(loadedOnce()) << attachments() - before << " attachments, "
                                      << credits(QStringLiteral("К-1")) << " credits";
            if (HasFailure()) return;
        }
}

// The jobs of the load that make or change documents, each answered with
// what is not its answer instead of reaching the server, and after reaching
// it (its answer lost on the way back: garbled, or the right root without
// what it must carry): the user is told that whether the server did
// the job is not known, the statement stays in the inbox, and the plain run
// afterwards loads it with nothing made twice.
TEST_F(MainLoadProgram, ADocumentJobWhoseAnswerIsLostAfterTheServerDidItMakesNothingTwice) {
    const QList<QStringList> orders = readyOrders(0);
    ASSERT_EQ(orders.size(), 2);
    const int before = attachments();
    const QByteArray st = statement(orders, QStringLiteral("К-1"));
    QFile ini(cfg + QStringLiteral("Qim2Clnt.ini"));
    ASSERT_TRUE(ini.open(QIODevice::ReadOnly));
    const QByteArray settings = ini.readAll().replace("local:", "swap:");
    ini.close();
    write(cfg + QStringLiteral("Qim2Clnt.ini"), settings);
    const QString keep = root + QStringLiteral("start.sqlite");
    ASSERT_TRUE(QFile::copy(db, keep));
    const auto restore = [&] {
        for (const QString& f : QDir(root).entryList({QStringLiteral("server.sqlite*")}, QDir::Files))
            QFile::remove(root + f);
        QFile::copy(keep, db);
        for (const char* folder : {"in", "arch"}) {
            QDir(cfg + QLatin1String(folder)).removeRecursively();
            QDir().mkpath(cfg + QLatin1String(folder));
        }
        write(cfg + QStringLiteral("in/st1.xml"), st);
    };
    const QString body = root + QStringLiteral("body.bin"), jobs = root + QStringLiteral("jobs.txt");
    QString kind;
    bool reach = false;
    preload = [&](QProcessEnvironment& env) {
        replyswap::Preload(env, kind, body, kind.isEmpty() ? jobs : QString(), reach);
    };
    // what the server holds: every job of the load makes a document
    const auto made = [&] {
        return rows(QStringLiteral("Select (Select Count(*) From PayOrder) + (Select Count(*) From Document)"))[0][0]
            .toInt();
    };
    const auto loadedOnce = [&] { return attachments() == before + 2 && credits(QStringLiteral("К-1")) == 1; };

    restore();
    ProgRun r = run();
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    ASSERT_TRUE(loadedOnce());
    QStringList kinds;
    for (const QString& k : replyswap::KindsSent(jobs))
        if (k.startsWith(QLatin1String("DOCUMENT")) || k.startsWith(QLatin1String("EXCHARHIV"))) kinds << k;
    ASSERT_FALSE(kinds.isEmpty()) << replyswap::KindsSent(jobs).join(u'\n').toStdString();
    for (const QString& k : kinds)
        for (const replyswap::Body& b : replyswap::kBodies) {
            // the same answer given instead of the job's, then after the
            // server did it: the server holds one more document then
            int madeBy[2] = {0, 0};
            for (const bool reached : {false, true}) {
                SCOPED_TRACE((k + QStringLiteral(" <- ") + QLatin1String(b.name) +
                              (reached ? QStringLiteral(", the job reached the server") : QString()))
                                 .toStdString());
                restore();
                kind = k;
                reach = reached;
                write(body, b.make(replyswap::RootOf(k)));
                r = run();
                kind.clear();
                reach = false;
                madeBy[reached] = made();
                EXPECT_NE(r.code, 0) << r.out.toStdString();
                EXPECT_TRUE((r.out + r.err).contains(QStringLiteral("Выполнил ли сервер задание, неизвестно.")))
                    << r.out.toStdString() << r.err.toStdString();
                EXPECT_TRUE(QFile::exists(cfg + QStringLiteral("in/st1.xml"))) << "a statement not loaded stays";
                r = run();
                EXPECT_EQ(r.code, 0) << r.out.toStdString() << r.err.toStdString();
                EXPECT_TRUE(loadedOnce())
                    << attachments() - before << " attachments, " << credits(QStringLiteral("К-1")) << " credits";
                if (HasFailure()) return;
            }
            if (!k.endsWith(QLatin1String(" trial"))) { // a trial keeps nothing
                EXPECT_GT(madeBy[1], madeBy[0])
                    << k.toStdString() << " <- " << b.name << ": the job did not reach the server";
            }
        }
}

// The session ends (SIGTERM: a logout; SIGINT: Ctrl+C on the terminal) while
// an unattended load is under way: the statement under way is loaded whole and
// archived, the run stops there and says so (a failed run) with what it
// loaded, the program log says how the program ended, and the next run loads
// the rest with nothing made twice. The demo module is made to wait after its
// first statement until the signal has come.
TEST_F(MainLoadProgram, TheSessionsEndStopsTheLoadAfterTheStatementUnderWay) {
    QFile source(QStringLiteral(QIM_SOURCE_DIR "/demo/config/mainload.pfs"));
    ASSERT_TRUE(source.open(QIODevice::ReadOnly));
    QString text = QString::fromUtf8(source.readAll());
    const QString archived = QStringLiteral("        Loaded := Loaded + 1;\n");
    ASSERT_EQ(text.count(archived), 1) << "the demo script no longer counts its statements there";
    const QString go = root + QStringLiteral("go");
    text.replace(archived, archived + QStringLiteral("        if Loaded = 1 then\n"
                                                     "          while not FileExists('%1') do\n"
                                                     "            Sleep(50);\n")
                                          .arg(go));
    write(root + QStringLiteral("pausing.pfs"), text.toUtf8());
    QProcess compile;
    compile.start(QStringLiteral(QIM_BIN_DIR "/qimexch-compile"),
                  {root + QStringLiteral("pausing.pfs"), root + QStringLiteral("pausing.pfe")});
    ASSERT_TRUE(compile.waitForFinished(60000));
    ASSERT_EQ(compile.exitCode(), 0) << compile.readAllStandardError().toStdString();

    const struct {
        int signo;
        const char* how;
    } endings[] = {{SIGTERM, "сигнал SIGTERM (завершение сеанса)"}, {SIGINT, "сигнал SIGINT (Ctrl+C в терминале)"}};
    int account = 0;
    for (const auto& e : endings) {
        SCOPED_TRACE(e.how);
        QFile::remove(go);
        const int before = attachments();
        QStringList numbers;
        for (int k = 1; k <= 3; ++k) {
            const QList<QStringList> orders = readyOrders(account++);
            ASSERT_EQ(orders.size(), 2);
            numbers << QStringLiteral("К-%1-%2").arg(e.signo).arg(k);
            write(cfg + QStringLiteral("in/st%1.xml").arg(k), statement(orders, numbers.last()));
        }
        write(cfg + QStringLiteral("load.cfg"),
              loadConfig(QStringLiteral("in/*.xml"), QStringLiteral("arch"), root + QStringLiteral("pausing.pfe")));
        // as started from a terminal, whatever this test was started with
        const std::unique_ptr<QProcess> p = start(cfg, {}, [] {
            ::signal(SIGINT, SIG_DFL);
            ::signal(SIGHUP, SIG_DFL);
        });
        bool first = false;
        for (int i = 0; i < 600 && !first && p->state() != QProcess::NotRunning; ++i) {
            first = QFile::exists(cfg + QStringLiteral("arch/st1.xml"));
            if (!first) QThread::msleep(100);
        }
        ASSERT_TRUE(first) << "the run did not archive its first statement";
        ::kill(pid_t(p->processId()), e.signo);
        QThread::msleep(300);
        write(go, QByteArray());
        const ProgRun r = shelltest::FinishRun(*p);
        ASSERT_EQ(p->exitStatus(), QProcess::NormalExit) << "the program died of the signal";
        EXPECT_EQ(r.code, 1) << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(QStringLiteral("Загрузка прервана: %1. Загружено до остановки: файлов 1, "
                                                  "документов 3, пропущено как загруженные ранее 0; остальные файлы "
                                                  "ждут следующего запуска в каталоге поиска")
                                       .arg(QString::fromUtf8(e.how))))
            << r.err.toStdString();
        EXPECT_EQ(attachments(), before + 2);
        EXPECT_EQ(credits(numbers[0]), 1);
        EXPECT_EQ(credits(numbers[1]), 0) << "the run went on past the statement under way";
        EXPECT_TRUE(QFile::exists(cfg + QStringLiteral("in/st2.xml")));
        EXPECT_TRUE(QFile::exists(cfg + QStringLiteral("in/st3.xml")));
        EXPECT_EQ(cp1251File(programLog()).count(QStringLiteral("Программа завершена: ") + QString::fromUtf8(e.how)), 1);

        // the next run, of the plain module, loads the rest
        write(cfg + QStringLiteral("load.cfg"), loadConfig(QStringLiteral("in/*.xml"), QStringLiteral("arch")));
        const ProgRun rest = run();
        EXPECT_EQ(rest.code, 0) << rest.err.toStdString();
        EXPECT_TRUE(rest.out.contains(QStringLiteral("Загрузка завершена: файлов 2, документов 6")))
            << rest.out.toStdString();
        EXPECT_EQ(attachments(), before + 6);
        for (const QString& n : numbers) EXPECT_EQ(credits(n), 1) << n.toStdString();
        for (const QString& f : QDir(cfg + QStringLiteral("arch")).entryList(QDir::Files)) QFile::remove(cfg + QStringLiteral("arch/") + f);
    }
}

} // namespace
