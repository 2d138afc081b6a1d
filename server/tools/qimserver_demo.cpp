// qimserver-demo: creates the demo database of the local server stand-in.
//   qimserver-demo [options] <database file>
#include "server/DemoData.h"
#include "server/StandInServer.h"

#include "rtl/ConsoleTool.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

#include <cstdio>
#include "server/SharedFiles.h"

#include <sqlite3.h>

namespace console = rtl::console;

namespace {

// Passed to every Fail and Help call and to Finish below, so the output of all of them goes out
// under one tool name.
const QString kTool = QStringLiteral("qimserver-demo");
const QString kUsage =
    QStringLiteral("Использование: qimserver-demo [ключи] ФАЙЛ_БАЗЫ\n"
                   "Создаёт демонстрационную базу данных локального сервера: бюджеты, пользователи, организации,\n"
                   "счета, классификаторы, платёжные поручения операционного дня и по 20 документов каждого\n"
                   "другого выгружаемого типа (уведомления, операции с субсидиями, аннулирования, заявки на\n"
                   "кассовый расход АУ/БУ, возвраты, графики).\n"
                   "  --orders N        платёжных поручений операционного дня (0..%1, по умолчанию 5000)\n"
                   "  --date гггг-мм-дд операционный день (по умолчанию сегодня)\n"
                   "  --seed N          начальное число генератора данных (по умолчанию 20251231)\n"
                   "  --user ИМЯ        имя входа демонстрационного пользователя (по умолчанию demo)\n"
                   "  --password ТЕКСТ  пароль демонстрационного пользователя (по умолчанию demo)\n"
                   "  --force           заменить существующую демонстрационную базу этой программы\n"
                   "  -h, --help        эта справка")
        .arg(qimserver::kMaxDemoPayOrders);

// Only a file that is one of our databases may be replaced: an SQLite file
// holding the server's exchange archive table (looked at read-only).
bool isOurDatabase(const QString& file) {
    // Stays null if the open gives no handle, and sqlite3_close accepts null, so the close below
    // needs no condition.
    sqlite3* db = nullptr;
    bool ours = false;
    // The read-only flag also keeps SQLite from creating a missing file. Opening does not yet read
    // the header, so a file that is not SQLite usually passes here and fails in the prepare, which
    // leaves ours false.
    if (sqlite3_open_v2(file.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, qimserver::sharedFilesVfs()) == SQLITE_OK) {
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(
                db, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'Exch_Document' COLLATE NOCASE", -1,
                &st, nullptr) == SQLITE_OK)
            ours = sqlite3_step(st) == SQLITE_ROW;
        // The statement has to be finalized before the close: sqlite3_close refuses with
        // SQLITE_BUSY while one is open. A failed prepare leaves it null, which finalize ignores.
        sqlite3_finalize(st);
    }
    sqlite3_close(db);
    return ours;
}

// The side files go with the database because SQLite finds them by name: an old -wal or -journal
// could be taken as belonging to a new database at the same path. A missing file just makes
// QFile::remove return false, which is ignored.
void removeDatabase(const QString& file) {
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) QFile::remove(file + QString::fromLatin1(suffix));
}

} // namespace

// Reads all arguments before it touches a file, so an error on the command line changes nothing on
// disk. Then it checks the target, removes an old database if allowed, and builds the new one. Bad
// arguments and a refused target pass 2 to Fail, a failed build passes 1.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    qimserver::DemoOptions o;
    // Matches the 20 documents of each other type promised in the help text; no option changes it.
    o.otherDocuments = 20;
    QString file;
    bool force = false;
    auto fail = [](const QString& m) { return console::Fail(kTool, m, 2); };
    for (int i = 0; i < args.size(); ++i) {
        const QString a = args[i];
        if (console::IsHelpOption(a)) return console::Help(kTool, kUsage);
        // An option in this list takes the next argument whatever it looks like: "--password
        // --force" sets the password to "--force" and does not turn on replacing.
        const bool takesValue = a == QLatin1String("--orders") || a == QLatin1String("--date") ||
                                a == QLatin1String("--seed") || a == QLatin1String("--user") ||
                                a == QLatin1String("--password");
        QString v;
        if (takesValue) {
            if (i + 1 >= args.size()) return fail(QStringLiteral("после ключа %1 нужно значение").arg(a));
            v = args[++i];
        }
        if (a == QLatin1String("--orders")) {
            bool ok = false;
            // toInt returns 0 for text that is not a number, so ok is what tells "abc" from a real
            // 0, which is allowed.
            o.payOrders = v.toInt(&ok);
            if (!ok || o.payOrders < 0 || o.payOrders > qimserver::kMaxDemoPayOrders)
                return fail(QStringLiteral("--orders: нужно число от 0 до %1, задано \"%2\"")
                                .arg(qimserver::kMaxDemoPayOrders)
                                .arg(v));
        } else if (a == QLatin1String("--date")) {
            o.operDate = QDate::fromString(v, Qt::ISODate);
            if (!o.operDate.isValid()) return fail(QStringLiteral("--date: нужна дата вида гггг-мм-дд, задано \"%1\"").arg(v));
        } else if (a == QLatin1String("--seed")) {
            bool ok = false;
            // toUInt clears ok for a negative number or one above 4294967295, so no separate range
            // check is needed.
            o.seed = v.toUInt(&ok);
            if (!ok) return fail(QStringLiteral("--seed: нужно число от 0 до 4294967295, задано \"%1\"").arg(v));
        } else if (a == QLatin1String("--user")) {
            // Spaces around the login name are dropped and a name of spaces alone is refused,
            // while the password below is kept exactly as typed, even when empty.
            o.user = v.trimmed();
            if (o.user.isEmpty()) return fail(QStringLiteral("--user: нужно имя входа"));
        } else if (a == QLatin1String("--password")) {
            o.password = v;
        } else if (a == QLatin1String("--force")) {
            force = true;
        } else if (a.startsWith(QLatin1Char('-')) && a.size() > 1) {
            // The two-argument form of arg fills both places in one pass, so a "%2" typed inside
            // the unknown option is not replaced by the help text.
            return fail(QStringLiteral("неизвестный ключ: %1\n%2").arg(a, kUsage));
        } else if (file.isEmpty()) {
            // A lone "-" also gets here and is taken as a file name. An empty argument leaves file
            // empty and ends in the "not given" error after the loop.
            file = a;
        } else {
            return fail(QStringLiteral("нужен один файл базы данных, заданы два: %1 и %2").arg(file, a));
        }
    }
    if (file.isEmpty()) return fail(QStringLiteral("не указан файл базы данных\n") + kUsage);
    if (QFileInfo::exists(file)) {
        if (!force) return fail(QStringLiteral("файл %1 уже есть (заменить его: ключ --force)").arg(file));
        // The isFile test comes first, so a directory is refused before SQLite is asked to open
        // it.
        if (!QFileInfo(file).isFile() || !isOurDatabase(file))
            return fail(QStringLiteral("%1 - не демонстрационная база данных; файл оставлен как есть").arg(file));
        // Reached only with --force and after the table check. From here on the old data is gone,
        // even if the build below fails.
        removeDatabase(file);
    }
    try {
        auto server = qimserver::StandInServer::open(file);
        qimserver::createDemoData(*server, o);
        qimserver::readyOtherDemoDocumentsForWindows(*server);
        // The server object is destroyed before release is called for its path. The failure path
        // has the same order, because unwinding destroys the object before the handler runs.
        server.reset();
        qimserver::StandInServer::release(file);
    } catch (const std::exception& e) {
        qimserver::StandInServer::release(file);
        removeDatabase(file); // no half-made database is left behind
        return console::Fail(kTool, QString::fromUtf8(e.what()), 1);
    }
    console::Print(stdout, QStringLiteral("Демонстрационная база данных %1: платёжных поручений на %2 - %3, "
                                          "пользователь \"%4\"")
                               .arg(file, o.operDate.toString(QStringLiteral("dd.MM.yyyy")))
                               .arg(o.payOrders)
                               .arg(o.user));
    return console::Finish(kTool);
}
