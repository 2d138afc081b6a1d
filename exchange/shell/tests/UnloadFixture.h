#pragma once
// The automatic payment-order unload of the real program against the local
// server: a demo database, a configuration folder with a payment-order
// configuration, a compiled exchange script and an outgoing folder; what the
// archive recorded and what the outgoing folder holds afterwards.
#include "LoginFolder.h"
#include "ProgramCopy.h"
#include "rtl/CodePage.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <grp.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <tuple>

namespace unloadtest {

inline const QString kCompiler = QStringLiteral(QIM_BIN_DIR "/qimexch-compile");
// The demo configuration's exchange script, compiled by the build.
inline const QString kDemoModule = QStringLiteral(QIM_BIN_DIR "/../demo/platpor.pfe");
inline const QString kFormat = QStringLiteral("PP_TEST");
inline const QString kFormatName = QStringLiteral("ПП тест");

struct RunResult {
    int code = -1;
    QString out, err;
    bool finished = false;
};

// Rows of one query on the server's database, each row as its columns' texts.
inline std::vector<QStringList> query(const QString& db, const char* sql) {
    std::vector<QStringList> rows;
    sqlite3* h = nullptr;
    if (sqlite3_open_v2(db.toUtf8().constData(), &h, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_busy_timeout(h, 10000);
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(h, sql, -1, &st, nullptr) == SQLITE_OK) {
            while (sqlite3_step(st) == SQLITE_ROW) {
                QStringList row;
                for (int c = 0; c < sqlite3_column_count(st); ++c)
                    row << QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st, c)));
                rows.push_back(row);
            }
        }
        sqlite3_finalize(st);
    }
    sqlite3_close(h);
    return rows;
}

// (budget, packet, number in the packet) of every order line of the
// published files (the demo script's names: FORMAT_yyyymmdd_budget_packet.txt,
// a header line with the packet's number, then one line per order).
inline std::multiset<std::tuple<int, int, int>> publishedOrders(const QString& folder, QStringList* problems) {
    std::multiset<std::tuple<int, int, int>> orders;
    for (const QString& name : QDir(folder).entryList({QStringLiteral("*.txt")}, QDir::Files, QDir::Name)) {
        const QStringList parts = name.chopped(4).split(u'_');
        const int budget = parts.value(parts.size() - 2).toInt();
        const int packet = parts.value(parts.size() - 1).toInt();
        QFile f(folder + u'/' + name);
        if (!f.open(QIODevice::ReadOnly)) continue;
        const QStringList lines = rtl::Cp1251ToString(f.readAll()).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
        if (lines.isEmpty() || lines[0].split(u'|').value(2).toInt() != packet)
            *problems << QStringLiteral("header of %1").arg(name);
        for (qsizetype i = 1; i < lines.size(); ++i)
            orders.insert({budget, packet, lines[i].split(u'|').value(0).toInt()});
    }
    return orders;
}

// The packets the archive holds, (budget, packet, number) per order.
inline std::multiset<std::tuple<int, int, int>> recordedOrders(const QString& db) {
    std::multiset<std::tuple<int, int, int>> orders;
    for (const QStringList& r : query(db, "SELECT P.Budget_Id, E.Exch_Packet, E.Exch_Number FROM Exch_Document E "
                                          "JOIN PayOrder P ON P.Id = E.Exch_DocumentRef "
                                          "WHERE E.Exch_Name = 'PP_TEST' AND E.Exch_Restore = 0"))
        orders.insert({r[0].toInt(), r[1].toInt(), r[2].toInt()});
    return orders;
}

// Names of the hidden files of a folder (temporary files of the file writer,
// the outgoing folder's lock).
inline QStringList hiddenFiles(const QString& folder) {
    return QDir(folder).entryList({QStringLiteral(".*")}, QDir::Files | QDir::Hidden | QDir::System);
}

// What the archive and the outgoing folder hold at the end of a test: every
// recorded order in exactly one published file and the reverse, no order in
// two packets, no temporary or hidden file left.
struct Outgoing {
    size_t recorded = 0, published = 0, files = 0;
    QStringList problems;
};

inline Outgoing checkOutgoing(const QString& db, const QString& out) {
    Outgoing o;
    const auto dup = query(db, "SELECT Exch_DocumentRef FROM Exch_Document WHERE Exch_Name = 'PP_TEST' AND "
                               "Exch_Restore = 0 GROUP BY Exch_DocumentRef HAVING count(*) > 1");
    if (!dup.empty()) o.problems << QStringLiteral("%1 orders recorded in two packets").arg(dup.size());
    const auto published = publishedOrders(out, &o.problems);
    const auto recorded = recordedOrders(db);
    std::vector<std::tuple<int, int, int>> onlyPublished, onlyRecorded;
    std::set_difference(published.begin(), published.end(), recorded.begin(), recorded.end(),
                        std::back_inserter(onlyPublished));
    std::set_difference(recorded.begin(), recorded.end(), published.begin(), published.end(),
                        std::back_inserter(onlyRecorded));
    if (!onlyPublished.empty())
        o.problems << QStringLiteral("%1 published orders the archive does not hold").arg(onlyPublished.size());
    if (!onlyRecorded.empty())
        o.problems << QStringLiteral("%1 recorded orders in no published file").arg(onlyRecorded.size());
    const std::set<std::tuple<int, int, int>> distinct(published.begin(), published.end());
    if (distinct.size() != published.size()) o.problems << QStringLiteral("an order published twice");
    const QStringList temps = QDir(out).entryList({QStringLiteral("*.tmp")}, QDir::Files | QDir::Hidden);
    if (!temps.isEmpty()) o.problems << QStringLiteral("temporary files left: ") + temps.join(u' ');
    const QStringList hidden = hiddenFiles(out);
    if (!hidden.isEmpty()) o.problems << QStringLiteral("hidden files left: ") + hidden.join(u' ');
    o.recorded = recorded.size();
    o.published = published.size();
    o.files = size_t(QDir(out).entryList({QStringLiteral("*.txt")}, QDir::Files).size());
    return o;
}

class UnloadFixture : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        root = dir.path() + QStringLiteral("/");
        db = root + QStringLiteral("server.sqlite"); // made by prepare()
        out = root + QStringLiteral("out");
    }

    // A demo database with that many payment orders, the settings file, and
    // a configuration cutting packets of at most limit orders (0: no limit).
    void prepare(int orders, int limit = 0) {
        cfg = shelltest::makeLoginFolder(root, orders);
        QDir().mkpath(out);
        packetLimit = limit;
    }

    // The exchange script: a source compiled as the program compiles it, or
    // the demo configuration's module.
    void useScript(const QString& source, const QString& function) {
        const QString pfs = root + QStringLiteral("script.pfs");
        write(pfs, source.toUtf8());
        // in a folder of its own: the test's folder may be opened to every
        // user, and a module there would be refused
        QDir().mkpath(root + QStringLiteral("module"));
        module = root + QStringLiteral("module/script.pfe");
        QProcess c;
        c.start(kCompiler, {pfs, module});
        ASSERT_TRUE(c.waitForFinished(60000));
        ASSERT_EQ(c.exitCode(), 0) << c.readAllStandardError().toStdString();
        writeConfig(function);
    }
    // QIM_FAULT_MODULE: another module that names its files as the demo's.
    void useDemoScript() {
        const QString other = qEnvironmentVariable("QIM_FAULT_MODULE");
        module = QFileInfo(other.isEmpty() ? kDemoModule : other).absoluteFilePath();
        ASSERT_TRUE(QFileInfo::exists(module)) << module.toStdString();
        if (shared) { // other users run it: carried into the test's folder (the build folder may be closed to them)
            // in a folder of its own: a module in the test's folder, which is
            // opened to every user, would be refused
            QDir().mkpath(root + QStringLiteral("module"));
            const QString carried = root + QStringLiteral("module/platpor.pfe");
            ASSERT_TRUE(QFile::copy(module, carried));
            module = carried;
        }
        writeConfig(QStringLiteral("UnloadPlatPor"));
    }

    // Starts the unload; during runs while it does and may kill it.
    RunResult unload(int timeoutMs = 300000, const std::function<void(QProcess&)>& during = {}) {
        const std::unique_ptr<QProcess> p = start(cfg, root);
        if (!p->waitForStarted()) return {};
        if (during) during(*p);
        return finish(*p, timeoutMs);
    }

    // Starts the unload with the settings file of a configuration folder and
    // the program's own state (registry, settings, program locks) under home.
    std::unique_ptr<QProcess> start(const QString& config, const QString& home) {
        auto p = std::make_unique<QProcess>();
        QProcessEnvironment env = environmentUnder(home);
        if (!storeFile.isEmpty()) env.insert(QStringLiteral("QIM_REGISTRY_FILE"), storeFile);
        p->setProcessEnvironment(env);
        if (inChild) p->setChildProcessModifier(inChild);
        p->setWorkingDirectory(root);
        startUnload(*p, config);
        return p;
    }

    // The same as another operating-system user (uid, gid) with umask 022,
    // the program's state under home (made his). Needs a test run as root;
    // call letOtherUsersIn() first.
    std::unique_ptr<QProcess> startAs(uid_t uid, gid_t gid, const QString& config, const QString& home) {
        QDir().mkpath(home);
        EXPECT_EQ(::chown(QFile::encodeName(home).constData(), uid, gid), 0);
        auto p = std::make_unique<QProcess>();
        QProcessEnvironment env = environmentUnder(home);
        env.insert(QStringLiteral("HOME"), home);
        env.insert(QStringLiteral("XDG_CACHE_HOME"), home + QStringLiteral("cache"));
        const QString runtime = home + QStringLiteral("run");
        QDir().mkpath(runtime);
        ::chmod(QFile::encodeName(runtime).constData(), 0700);
        EXPECT_EQ(::chown(QFile::encodeName(runtime).constData(), uid, gid), 0);
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
        env.insert(QStringLiteral("TMPDIR"), home);
        p->setProcessEnvironment(env);
        p->setWorkingDirectory(home);
        p->setChildProcessModifier(shelltest::AsUser(uid, gid));
        startUnload(*p, config); // the program's folder is root's (0755), as installed
        return p;
    }

    // The environment of a run whose own state (registry, settings, program
    // locks) is under home.
    static QProcessEnvironment environmentUnder(const QString& home) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("QIM_REGISTRY_FILE"), home + QStringLiteral("registry.xml"));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("xdg"));
        env.insert(QStringLiteral("XDG_STATE_HOME"), home + QStringLiteral("state")); // its own program locks
        // where the program's own files go when it cannot write them beside itself
        env.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("data"));
        return env;
    }
    // Starts the test's copy of the program on the unload of the format.
    void startUnload(QProcess& p, const QString& config) const {
        p.start(shelltest::ProgramCopy(root + QStringLiteral("bin")),
                {QStringLiteral("/dir=") + config, QStringLiteral("/platpor=") + kFormatName});
    }

    // Opens the test's folder and the server's database to other users and
    // gives one of them a configuration folder of his own (his settings
    // file, the same configuration); returns that folder. Called again
    // before each of his runs: the database's journal files come and go.
    QString letOtherUsersIn(uid_t uid, gid_t gid) {
        EXPECT_TRUE(shelltest::CarryLibraries(root + QStringLiteral("bin")));
        // the database's journal files are made beside it; the sticky bit
        // keeps the configurations below it out of another user's reach
        ::chmod(QFile::encodeName(root).constData(), 01777);
        for (const QString& f : QDir(root).entryList({QStringLiteral("server.sqlite*")}, QDir::Files))
            ::chmod(QFile::encodeName(root + f).constData(), 0666);
        // the modules the other user runs are open to him whatever the umask the tests run under
        QDirIterator modules(root + QStringLiteral("module"), QDir::AllEntries | QDir::NoDotAndDotDot,
                             QDirIterator::Subdirectories);
        ::chmod(QFile::encodeName(root + QStringLiteral("module")).constData(), 0755);
        while (modules.hasNext()) {
            const QString path = modules.next();
            ::chmod(QFile::encodeName(path).constData(), QFileInfo(path).isDir() ? 0755 : 0644);
        }
        const QString other = root + QStringLiteral("cfg-%1/").arg(uid);
        QDir().mkpath(other);
        for (const char* name : {"Qim2Clnt.ini", "platpor.cfg"}) {
            const QString from = cfg + QLatin1String(name), to = other + QLatin1String(name);
            QFile::remove(to);
            EXPECT_TRUE(QFile::copy(from, to)) << name;
            EXPECT_EQ(::chown(QFile::encodeName(to).constData(), uid, gid), 0);
        }
        ::chmod(QFile::encodeName(other + QStringLiteral("Qim2Clnt.ini")).constData(), 0600);
        EXPECT_EQ(::chown(QFile::encodeName(other).constData(), uid, gid), 0);
        return other;
    }

    static RunResult finish(QProcess& p, int timeoutMs = 300000) {
        RunResult r;
        r.finished = p.waitForFinished(timeoutMs) && p.exitStatus() == QProcess::NormalExit;
        if (p.state() != QProcess::NotRunning) {
            p.kill();
            p.waitForFinished();
        }
        r.code = p.exitCode();
        r.out = QString::fromLocal8Bit(p.readAllStandardOutput());
        r.err = QString::fromLocal8Bit(p.readAllStandardError());
        return r;
    }

    // A second server user with the demo user's rights and a configuration
    // folder of its own that logs in as that user, with the same
    // configuration (call after useScript or useDemoScript).
    QString secondUser() {
        sqlite3* h = nullptr;
        EXPECT_EQ(sqlite3_open(db.toUtf8().constData(), &h), SQLITE_OK);
        for (const char* sql :
             {"INSERT INTO SysUser (Id, Login, RealName, Password_Digest) SELECT 2, 'oper2', 'Второй операционист', "
              "Password_Digest FROM SysUser WHERE Id = 1",
              "INSERT INTO UserBudget (SysUser_Id, Budget_Id, Access_Mode) SELECT 2, Budget_Id, Access_Mode FROM "
              "UserBudget WHERE SysUser_Id = 1",
              "INSERT INTO UserRoles (SysUser_Id, UserRole_Id) SELECT 2, UserRole_Id FROM UserRoles WHERE SysUser_Id = 1",
              "INSERT INTO DocClassAccess (SysUser_Id, DocumentClass_Id, AccessMode) SELECT 2, DocumentClass_Id, "
              "AccessMode FROM DocClassAccess WHERE SysUser_Id = 1",
              "INSERT INTO UserOrgAccount (Id, SysUser_Id, OrgAccount_Id) SELECT Id + 5000000, 2, OrgAccount_Id FROM "
              "UserOrgAccount WHERE SysUser_Id = 1",
              "INSERT INTO UserOrg (Id, SysUser_Id, Org_Id) SELECT Id + 5000000, 2, Org_Id FROM UserOrg WHERE "
              "SysUser_Id = 1"})
            EXPECT_EQ(sqlite3_exec(h, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(h);
        sqlite3_close(h);
        const QString second = root + QStringLiteral("cfg2/");
        QDir().mkpath(second);
        QFile ini(cfg + QStringLiteral("Qim2Clnt.ini"));
        EXPECT_TRUE(ini.open(QIODevice::ReadOnly));
        write(second + QStringLiteral("Qim2Clnt.ini"), ini.readAll().replace("user=demo", "user=oper2"));
        QFile::setPermissions(second + QStringLiteral("Qim2Clnt.ini"), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        EXPECT_TRUE(QFile::copy(cfg + QStringLiteral("platpor.cfg"), second + QStringLiteral("platpor.cfg")));
        return second;
    }

    // The test's folder where another user can reach it: the system's
    // temporary folder itself (the test run's own may be closed to others).
    void rootWhereOthersReach() {
        shared = std::make_unique<QTemporaryDir>(QStringLiteral("/tmp/qim-users-XXXXXX"));
        ASSERT_TRUE(shared->isValid());
        root = shared->path() + QStringLiteral("/");
        db = root + QStringLiteral("server.sqlite");
        out = root + QStringLiteral("out");
    }

    int recordedCount() const {
        const auto rows = query(db, "SELECT count(*) FROM Exch_Document WHERE Exch_Name = 'PP_TEST'");
        return rows.empty() ? -1 : rows[0][0].toInt();
    }

    static void write(const QString& path, const QByteArray& bytes) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
        f.write(bytes);
    }

    QTemporaryDir dir;
    std::unique_ptr<QTemporaryDir> shared; // rootWhereOthersReach
    QString root, db, cfg, out, module;
    int packetLimit = 0;
    std::function<void()> inChild; // run in the program's process before it starts (another user)
    QString storeFile; // the registry store of start() when not the one under its home
    QList<QPair<QString, QString>> extraParams; // further parameters of the configuration (set before it is written)

    // The configuration of the format, with the module of the fixture.
    void writeConfig(const QString& function) {
        const QList<QPair<QString, QString>> params = QList<QPair<QString, QString>>{
            {QStringLiteral("Идентификатор конфигурации"), QStringLiteral("Выгрузка платёжных поручений")},
            {QStringLiteral("Наименование конфигурации"), kFormatName},
            {QStringLiteral("Идентификатор формата"), kFormat},
            {QStringLiteral("Исполняемый модуль"), module},
            {QStringLiteral("Функция"), function},
            {QStringLiteral("Выгружать кассовые документы"), QStringLiteral("Да")},
            {QStringLiteral("Исходящий каталог"), out},
            {QStringLiteral("Ограничение на количество документов в пакете"), QString::number(packetLimit)},
            {QStringLiteral("Порядок сортировки записей"), QStringLiteral("P.BUDGET_ID")},
            {QStringLiteral("Группировать порции по бюджету"), QStringLiteral("Да")},
        } + extraParams;
        QString xml = QStringLiteral("<ROOT Version=\"2.0\">");
        for (const auto& [name, value] : params) {
            QString v = value;
            v.replace(u'&', QStringLiteral("&amp;")).replace(u'"', QStringLiteral("&quot;")).replace(u'<', QStringLiteral("&lt;"));
            xml += QStringLiteral("<NODE name=\"%1\" type=\"0\" value=\"%2\"/>").arg(name, v);
        }
        write(cfg + QStringLiteral("platpor.cfg"), (xml + QStringLiteral("</ROOT>")).toUtf8());
    }
};

} // namespace unloadtest
