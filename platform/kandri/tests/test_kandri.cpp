/*
 * Tests the session provider and the transaction engine over the in-process "local" server, over
 * locations that must be refused, and over a transport the test registers itself. The first test
 * follows the full order of calls: create the database, connect, log in, pass the session id to
 * the engine, run a job and log out.
 */
#include "kandri/Kandri.h"
#include "server/DemoData.h"
#include "server/StandInServer.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace kandri;

TEST(Kandri, LocalTransportRunsTheServerInProcess) {
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("k.sqlite"));
    {
        // The block lets go of the test's own server handle before the transport opens the same
        // file.
        auto srv = qimserver::StandInServer::open(file);
        qimserver::DemoOptions o;
        o.payOrders = 10;
        qimserver::createDemoData(*srv, o);
    }
    TORBProvider orb;
    orb.setProxyMode(1);
    TSessionProvider sp;
    sp.setLocation(QStringLiteral("local:") + file);
    sp.setConnected(true);
    // A digest that doesn't match must be refused by the server; the same provider, still
    // connected, then logs in properly.
    try {
        sp.Login(QStringLiteral("demo"), QStringLiteral("ver3:00"), 10, QStringLiteral("2025-12-31"));
        ADD_FAILURE();
    } catch (const EKandriError& e) { EXPECT_TRUE(e.message().startsWith(QLatin1String("QIM-0003"))); }
    sp.Login(QStringLiteral("demo"), qimserver::StandInServer::passwordDigest(QStringLiteral("demo")), 10,
             QStringLiteral("2025-12-31"));
    ASSERT_NE(sp.SessionID(), 0);

    // The engine opens a transport of its own and shares only the number of the session, so the
    // server behind both has to know it.
    TTransactEngine te;
    te.setLocation(sp.Location());
    te.setConnected(true);
    te.setSessionID(sp.SessionID());
    te.setInteractive(true);
    EXPECT_TRUE(te.ProcessTransactJob(QStringLiteral("<EXCHVERSION action=\"version\"/>"))
                    .startsWith(QLatin1String("<EXCHVERSION BUILD_VERSION=\"2.52.0.8\"")));
    sp.Logout();
    try {
        // Logout cleared the id in sp only. The engine still holds the old nonzero one and passes
        // its own check, so this QIM-0008 comes from beyond the transport.
        te.ProcessTransactJob(QStringLiteral("<EXCHVERSION action=\"version\"/>"));
        ADD_FAILURE();
    } catch (const EKandriError& e) { EXPECT_TRUE(e.message().startsWith(QLatin1String("QIM-0008"))); }
    qimserver::StandInServer::release(file);
}

TEST(Kandri, LocationsThatCannotBeOpened) {
    // The first and last have no registered scheme ("corbaloc" and an empty one). The two "local"
    // ones do find their factory, which must refuse an empty path and an absent file with the same
    // code.
    for (const char* loc :
         {"corbaloc:iiop:1.2@host:2001/SessionProvider", "local:", "local:/no/such/file.sqlite", ""}) {
        TSessionProvider sp;
        sp.setLocation(QString::fromUtf8(loc));
        try {
            sp.setConnected(true);
            ADD_FAILURE() << loc;
        } catch (const EKandriError& e) { EXPECT_TRUE(e.message().startsWith(QLatin1String("QIM-0001"))) << loc; }
        // The transport is assigned only once OpenTransport returns, so a throw leaves the
        // provider unconnected.
        EXPECT_FALSE(sp.Connected());
    }
}

TEST(Kandri, RegisteredTransport) {
    // Replies with the session id followed by the job, so 42 and "<A/>" give "42<A/>" and show
    // that both arguments arrive unchanged.
    struct Echo : ITransport {
        long long login(const QString&, const QString&, long long, const QString&) override { return 42; }
        void logout(long long) override {}
        QString processTransactJob(long long id, const QString& job) override { return QString::number(id) + job; }
    };
    RegisterTransport(QStringLiteral("echo"), [](const QString&) { return std::make_shared<Echo>(); });
    TTransactEngine te;
    te.setLocation(QStringLiteral("echo:x"));
    te.setConnected(true);
    // Set by hand without a login; the engine checks only that the id isn't zero.
    te.setSessionID(42);
    EXPECT_EQ(te.ProcessTransactJob(QStringLiteral("<A/>")), QStringLiteral("42<A/>"));
    // The registry outlives the test, so the scheme is taken out again. The engine keeps its open
    // transport through its own shared_ptr.
    UnregisterTransport(QStringLiteral("echo"));
}
