// libFuzzer target: one job text sent to the server stand-in (XML parsing,
// dispatch, SQL rewrite, binding and the reply writers) on a small demo
// database. Every outcome must be a reply or a ServerError.
#include "server/DemoData.h"
#include "server/SqlRunner.h"
#include "server/StandInServer.h"

#include <QDir>
#include <QTemporaryDir>

#include <cstdint>

namespace {
struct Env {
    QTemporaryDir dir;
    std::shared_ptr<qimserver::StandInServer> server;
    long long session = 0;
    Env() {
        const QString file = dir.filePath(QStringLiteral("fuzz.sqlite"));
        server = qimserver::StandInServer::open(file);
        qimserver::DemoOptions o;
        o.payOrders = 50;
        qimserver::createDemoData(*server, o);
        server->options().queryTimeoutMs = 200;
        session =
            server->login(QStringLiteral("demo"), qimserver::StandInServer::passwordDigest(QStringLiteral("demo")), 10,
                          QStringLiteral("2025-12-31"));
    }
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Env env;
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    try {
        qimserver::rewriteSql(text);
    } catch (const qimserver::SqlError&) {}
    try {
        env.server->processTransactJob(env.session, text);
    } catch (const qimserver::ServerError&) {
        // a closed session (the job may not close it, but keep going anyway)
        if (!env.server->sessionOpen(env.session))
            env.session = env.server->login(QStringLiteral("demo"),
                                            qimserver::StandInServer::passwordDigest(QStringLiteral("demo")), 10,
                                            QStringLiteral("2025-12-31"));
    }
    env.server->clearJobLog();
    return 0;
}
