// qimserver-demo: creates the demo database of the local server stand-in.
//   qimserver-demo [options] <database file>
#include "server/DemoData.h"
#include "server/StandInServer.h"

#include "rtl/ConsoleTool.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

#include <cstdio>
#include <sqlite3.h>

namespace console = rtl::console;

namespace {

const QString kTool = QStringLiteral("qimserver-demo");
const QString kUsage =
    QStringLiteral("usage: qimserver-demo [options] <database file>\n"
                   "Creates the demo database of the local server: budgets, users, organisations, accounts,\n"
                   "classifiers, payment orders of the operating date and 20 documents of each other unloaded\n"
                   "type (notices, grant operations, cancellations, AU/BU cash requests, returns, schedules).\n"
                   "  --orders N        payment orders of the operating date (0..%1, default 5000)\n"
                   "  --date yyyy-mm-dd the operating date (default today)\n"
                   "  --seed N          seed of the generated data (default 20251231)\n"
                   "  --user NAME       login of the demo user (default demo)\n"
                   "  --password TEXT   password of the demo user (default demo)\n"
                   "  --force           replace an existing demo database of this tool\n"
                   "  -h, --help        this text")
        .arg(qimserver::kMaxDemoPayOrders);

// Only a file that is one of our databases may be replaced: an SQLite file
// holding the server's exchange archive table (looked at read-only).
bool isOurDatabase(const QString& file) {
    sqlite3* db = nullptr;
    bool ours = false;
    if (sqlite3_open_v2(file.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(
                db, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'Exch_Document' COLLATE NOCASE", -1,
                &st, nullptr) == SQLITE_OK)
            ours = sqlite3_step(st) == SQLITE_ROW;
        sqlite3_finalize(st);
    }
    sqlite3_close(db);
    return ours;
}

void removeDatabase(const QString& file) {
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) QFile::remove(file + QString::fromLatin1(suffix));
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    qimserver::DemoOptions o;
    o.otherDocuments = 20;
    QString file;
    bool force = false;
    auto fail = [](const QString& m) { return console::Fail(kTool, m, 2); };
    for (int i = 0; i < args.size(); ++i) {
        const QString a = args[i];
        if (console::IsHelpOption(a)) return console::Help(kTool, kUsage);
        const bool takesValue = a == QLatin1String("--orders") || a == QLatin1String("--date") ||
                                a == QLatin1String("--seed") || a == QLatin1String("--user") ||
                                a == QLatin1String("--password");
        QString v;
        if (takesValue) {
            if (i + 1 >= args.size()) return fail(QStringLiteral("%1 needs a value").arg(a));
            v = args[++i];
        }
        if (a == QLatin1String("--orders")) {
            bool ok = false;
            o.payOrders = v.toInt(&ok);
            if (!ok || o.payOrders < 0 || o.payOrders > qimserver::kMaxDemoPayOrders)
                return fail(QStringLiteral("--orders needs a number from 0 to %1").arg(qimserver::kMaxDemoPayOrders));
        } else if (a == QLatin1String("--date")) {
            o.operDate = QDate::fromString(v, Qt::ISODate);
            if (!o.operDate.isValid()) return fail(QStringLiteral("--date needs yyyy-mm-dd"));
        } else if (a == QLatin1String("--seed")) {
            bool ok = false;
            o.seed = v.toUInt(&ok);
            if (!ok) return fail(QStringLiteral("--seed needs a number from 0 to 4294967295"));
        } else if (a == QLatin1String("--user")) {
            o.user = v.trimmed();
            if (o.user.isEmpty()) return fail(QStringLiteral("--user needs a login"));
        } else if (a == QLatin1String("--password")) {
            o.password = v;
        } else if (a == QLatin1String("--force")) {
            force = true;
        } else if (a.startsWith(QLatin1Char('-')) && a.size() > 1) {
            return fail(QStringLiteral("unknown option %1\n%2").arg(a, kUsage));
        } else if (file.isEmpty()) {
            file = a;
        } else {
            return fail(QStringLiteral("one database file only (%1 and %2 given)").arg(file, a));
        }
    }
    if (file.isEmpty()) return fail(kUsage);
    if (QFileInfo::exists(file)) {
        if (!force) return fail(QStringLiteral("%1 exists (use --force to replace it)").arg(file));
        if (!QFileInfo(file).isFile() || !isOurDatabase(file))
            return fail(QStringLiteral("%1 is not a demo database; it is left as it is").arg(file));
        removeDatabase(file);
    }
    try {
        auto server = qimserver::StandInServer::open(file);
        qimserver::createDemoData(*server, o);
        qimserver::readyOtherDemoDocumentsForWindows(*server);
        server.reset();
        qimserver::StandInServer::release(file);
    } catch (const std::exception& e) {
        qimserver::StandInServer::release(file);
        removeDatabase(file); // no half-made database is left behind
        return console::Fail(kTool, QString::fromUtf8(e.what()), 1);
    }
    std::printf("demo database %s: %d payment orders of %s, user \"%s\"\n", file.toUtf8().constData(), o.payOrders,
                o.operDate.toString(Qt::ISODate).toUtf8().constData(), o.user.toUtf8().constData());
    return console::Finish(kTool);
}
