/*
 * Gives each server test its own database file in a temporary directory, filled with demo data
 * before the test and let go after it. Tests log in, pass the session number to job(), and can
 * hand a zipped reply to decodeZip to compare names and rows as plain strings.
 */
#pragma once

#include "server/DemoData.h"
#include "server/StandInServer.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <libxml/parser.h>
#include <libxml/tree.h>
#include "rtl/CodePage.h"
#include "rtl/Zlib.h"

// GoogleTest finds this by argument lookup, so it stands in the global namespace beside QString;
// failed comparisons then print readable UTF-8.
inline void PrintTo(const QString& s, std::ostream* os) { *os << s.toStdString(); }

// A fresh database with a small demo data set per test.
class ServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_dir.isValid());
        m_file = m_dir.filePath(QStringLiteral("server.sqlite"));
        server = qimserver::StandInServer::open(m_file);
        qimserver::DemoOptions o;
        // The same day that loginDemo passes as its date; change both together.
        o.operDate = QDate(2025, 12, 31);
        o.payOrders = 200;
        qimserver::createDemoData(*server, o);
        qimserver::addUser(*server, 7, QStringLiteral("Иванова"), QStringLiteral("Пароль-ё1"),
                           QStringLiteral("Иванова Мария"), {10});
    }
    void TearDown() override {
        // Dropped before the release by path and before m_dir, declared later and so destroyed
        // first, removes the directory.
        server.reset();
        qimserver::StandInServer::release(m_file);
    }
    long long loginDemo() {
        return server->login(QStringLiteral("demo"), qimserver::StandInServer::passwordDigest(QStringLiteral("demo")),
                             10, QStringLiteral("2025-12-31"));
    }
    QString job(long long session, const QString& text) { return server->processTransactJob(session, text); }

    std::shared_ptr<qimserver::StandInServer> server;
    QTemporaryDir m_dir;
    QString m_file;
};

// Decodes a runqueryzip reply into names and rows (test helper, strict).
struct ZipReply {
    QStringList names;
    std::vector<QStringList> rows;
};

inline ZipReply decodeZip(const QString& reply) {
    ZipReply r;
    const qsizetype b = reply.indexOf(QLatin1String("<![CDATA["));
    const qsizetype e = reply.lastIndexOf(QLatin1String("]]"));
    if (b < 0 || e < 0) throw std::runtime_error("no cdata");
    // Skips the nine characters of the CDATA opening and one more, which is not checked.
    QString body = reply.mid(b + 10, e - b - 10);
    qsizetype p = 0;
    for (;;) {
        const qsizetype t = body.indexOf(QLatin1Char('~'), p);
        if (t < 0) throw std::runtime_error("no names end");
        // An empty name ends the list: "a~b~~" gives a and b, and the base64 text starts right
        // after.
        if (t == p) {
            p = t + 1;
            break;
        }
        r.names += body.mid(p, t - p);
        p = t + 1;
    }
    const QByteArray gz = QByteArray::fromBase64(body.mid(p).toLatin1());
    QByteArray out;
    try {
        out = rtl::ZInflate(gz, rtl::ZFormat::Gzip);
    } catch (const rtl::ZlibError&) { throw std::runtime_error("bad gzip"); }
    qsizetype q = 0;
    while (q < out.size()) {
        QStringList row;
        for (int c = 0; c < r.names.size(); ++c) {
            const qsizetype colon = out.indexOf(':', q);
            // The length counts bytes of the code page, so the cell is cut before decoding: with
            // two columns "3:abc0:" is one row, "abc" and an empty string.
            const int len = out.mid(q, colon - q).toInt();
            row += rtl::Cp1251ToString(out.mid(colon + 1, len)); // the client's ANSI code page
            q = colon + 1 + len;
        }
        r.rows.push_back(row);
    }
    return r;
}
