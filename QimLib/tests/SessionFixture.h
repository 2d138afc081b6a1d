#pragma once

#include "QimLib/Kandri.h"
#include "kandri/Kandri.h"
#include "rtl/CodePage.h"
#include "rtl/Exception.h"
#include "server/DemoData.h"
#include "server/StandInServer.h"
#include "support/Un_Tools.h"

#include <QDir>
#include <sqlite3.h>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

inline void PrintTo(const QString& s, std::ostream* os) { *os << s.toStdString(); }

// A local server with a small demo data set, a settings file pointing at it,
// a trace file, and the session closed after each test.
class SessionTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        db = dir.filePath(QStringLiteral("server.sqlite"));
        server = qimserver::StandInServer::open(db);
        qimserver::DemoOptions o;
        o.operDate = QDate(2025, 12, 31);
        o.payOrders = demoOrders;
        qimserver::createDemoData(*server, o);
        qimserver::addUser(*server, 7, QStringLiteral("Иванова"), QStringLiteral("Пароль-ё1"),
                           QStringLiteral("Иванова М."), {10});
        ini = dir.filePath(QStringLiteral("Qim2Clnt.ini"));
        writeFile(ini, QStringLiteral("SessionProvider=local:%1\r\nTransactEngine=local:%1\r\n").arg(db));
        auto& env = qimlib::SettingsEnvironment();
        env.ExeFolder = [this] { return dir.path(); };
        env.UserConfigFolder = [this] { return dir.filePath(QStringLiteral("userconfig")); };
        env.CommandLine = [] { return QStringList{QStringLiteral("/opt/qim/QimExchange")}; };
        qimlib::SessionUi() = qimlib::TSessionUi();
        qimlib::vIgnoreQimErrors.clear();
        qimlib::vProcessTransactJobCach = false;
        trace = dir.filePath(QStringLiteral("trace.log"));
        zembo::_LogQueryFile(trace);
        zembo::SetProgramLogFileName(dir.filePath(QStringLiteral("program.Log")));
        zembo::LogFileEnabled = true;
    }
    void TearDown() override {
        qimlib::SessionUi() = qimlib::TSessionUi();
        qimlib::KandriFinalization();
        qimlib::Budget_Id.clear();
        zembo::_LogQueryFile(QString());
        zembo::SetProgramLogFileName(QString());
        zembo::LogFileEnabled = false;
        server.reset();
        qimserver::StandInServer::release(db);
    }
    static void writeFile(const QString& name, const QString& text) {
        QFile f(name);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(rtl::StringToCp1251(text)); // settings files are CP1251
    }
    void loginDemo(long long budget = 10) {
        qimlib::InitializeServer(QStringLiteral("demo"), QStringLiteral("demo"), ini, rtl::EncodeDate(2025, 12, 31),
                                 budget);
        qimlib::Budget_Id = QString::number(budget);
    }
    // DOCUMENT jobs are refused with the ignorable QIM-0512 until a job
    // carries the ignore element for it.
    void addIgnorableLimitFault() {
        qimserver::FaultRule ignorable;
        ignorable.root = QStringLiteral("DOCUMENT");
        ignorable.code = 512;
        ignorable.message = QStringLiteral("QIM-0512 Сумма превышает остаток");
        ignorable.ignorable = true;
        ignorable.ignoreParams = {{QStringLiteral("512"), QStringLiteral("LIMIT")}};
        ignorable.times = -1;
        server->addFault(ignorable);
    }
    std::vector<QString> jobsSent() const {
        std::vector<QString> r;
        for (const auto& e : server->jobLog()) r.push_back(e.job);
        return r;
    }
    QString readTrace() const {
        QFile f(trace);
        if (!f.open(QIODevice::ReadOnly)) return {};
        return rtl::Cp1251ToString(f.readAll()); // the trace is written in CP1251
    }

    QTemporaryDir dir;
    QString db;
    QString ini;
    QString trace;
    std::shared_ptr<qimserver::StandInServer> server;
    int demoOrders = 100; // payment orders of the demo data (a fixture may ask for more in its constructor)
};

// Records the jobs it gets and answers from a queue (for exact job texts
// without a server).
struct RecordingTransport : kandri::ITransport {
    std::vector<QString> jobs;
    std::vector<std::function<QString(const QString&)>> answers; // one per call; last repeats
    long long login(const QString&, const QString&, long long, const QString&) override { return 1; }
    void logout(long long) override {}
    QString processTransactJob(long long, const QString& job) override {
        jobs.push_back(job);
        // without answers set: an element of the job's root, the document and the count of none
        if (answers.empty()) return QStringLiteral("<%1 ID=\"0\" COUNT=\"0\"/>").arg(job.trimmed().mid(1).section(u' ', 0, 0).section(u'>', 0, 0).section(u'/', 0, 0));
        auto f = answers.size() >= jobs.size() ? answers[jobs.size() - 1] : answers.back();
        return f(job);
    }
};
