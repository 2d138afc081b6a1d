// qimserver-demo: creates the demo database of the local server stand-in.
//   qimserver-demo <database file> [--orders N] [--date yyyy-mm-dd] [--seed N]
//                  [--user NAME] [--password TEXT] [--force]
#include "server/DemoData.h"
#include "server/StandInServer.h"

#include <QCoreApplication>
#include <QFile>
#include <QTextStream>
#include <cstdio>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    qimserver::DemoOptions o;
    QString file;
    bool force = false;
    auto fail = [](const QString& m) {
        std::fprintf(stderr, "qimserver-demo: %s\n", m.toLocal8Bit().constData());
        return 2;
    };
    for (int i = 0; i < args.size(); ++i) {
        const QString a = args[i];
        auto value = [&]() -> QString { return i + 1 < args.size() ? args[++i] : QString(); };
        if (a == QLatin1String("--orders")) {
            bool ok = false;
            o.payOrders = value().toInt(&ok);
            if (!ok || o.payOrders < 0) return fail(QStringLiteral("--orders needs a number"));
        } else if (a == QLatin1String("--date")) {
            o.operDate = QDate::fromString(value(), Qt::ISODate);
            if (!o.operDate.isValid()) return fail(QStringLiteral("--date needs yyyy-mm-dd"));
        } else if (a == QLatin1String("--seed"))
            o.seed = value().toUInt();
        else if (a == QLatin1String("--user"))
            o.user = value();
        else if (a == QLatin1String("--password"))
            o.password = value();
        else if (a == QLatin1String("--force"))
            force = true;
        else if (a.startsWith(QLatin1String("--")))
            return fail(QStringLiteral("unknown option %1").arg(a));
        else
            file = a;
    }
    if (file.isEmpty())
        return fail(QStringLiteral("usage: qimserver-demo <database file> [--orders N] [--date yyyy-mm-dd] [--seed N] "
                                   "[--user NAME] [--password TEXT] [--force]"));
    if (QFile::exists(file)) {
        if (!force) return fail(QStringLiteral("%1 exists (use --force to replace it)").arg(file));
        for (const char* suffix : {"", "-wal", "-shm"}) QFile::remove(file + QString::fromLatin1(suffix));
    }
    try {
        auto server = qimserver::StandInServer::open(file);
        qimserver::createDemoData(*server, o);
        qimserver::StandInServer::release(file);
    } catch (const std::exception& e) { return fail(QString::fromUtf8(e.what())); }
    std::printf("demo database %s: %d payment orders of %s, user \"%s\"\n", file.toLocal8Bit().constData(), o.payOrders,
                o.operDate.toString(Qt::ISODate).toLocal8Bit().constData(), o.user.toLocal8Bit().constData());
    return 0;
}
