// Stylesheets whose document() and xsl:include load documents that name an external entity, a DTD
// outside the stylesheet's folder or an address on the network, and a listener on 127.0.0.1 (a free
// port) that answers anything asked of it with text that must not reach a result.
#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QMutex>
#include <QStringList>
#include <QTemporaryDir>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

namespace xslttest {

// Accepts connections until it is destroyed; each wait is bounded, so a client that connects is
// answered at once and the listener never holds a test up.
class LocalListener {
public:
    // If any socket call fails, the constructor returns early with no thread running and port()
    // still 0, so a port of 0 tells a test that nothing is listening.
    LocalListener() {
        FFd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Port 0 lets the kernel pick a free port; getsockname below then writes the chosen one
        // back into the same structure.
        a.sin_port = 0;
        socklen_t len = sizeof a;
        if (FFd < 0 || ::bind(FFd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(FFd, 8) != 0 ||
            ::getsockname(FFd, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            return;
        FPort = ntohs(a.sin_port);
        FThread = std::thread([this] { loop(); });
    }
    // The thread is joined before the descriptor is closed, because loop() polls and accepts on it
    // until it sees FStop. An idle loop notices within about 50 ms; one waiting on a silent client
    // can take about 2 s longer.
    ~LocalListener() {
        FStop = true;
        if (FThread.joinable()) FThread.join();
        if (FFd >= 0) ::close(FFd);
    }
    int port() const { return FPort; }
    // Returns a copy made under the lock, since the listener thread may be appending. A request is
    // recorded before it is answered, so a client that has its reply is already in here. Requests
    // are joined with no separator.
    QByteArray requests() const {
        QMutexLocker lock(&FMutex);
        return FRequests;
    }

private:
    void loop() {
        while (!FStop) {
            pollfd p{FFd, POLLIN, 0};
            // A timeout or an error goes back to the FStop test; the 50 ms limit is what lets the
            // destructor end a loop that has no clients.
            if (::poll(&p, 1, 50) <= 0) continue;
            const int c = ::accept(FFd, nullptr, nullptr);
            if (c < 0) continue;
            QByteArray request;
            char buf[4096];
            pollfd q{c, POLLIN, 0};
            // Reads up to the blank line that ends the HTTP headers. The whole buffer is searched,
            // so a terminator split between two reads is still found. Silence for 2 s, end of
            // input or a read error also ends the loop, and whatever arrived is still recorded and
            // answered.
            while (!request.contains("\r\n\r\n") && ::poll(&q, 1, 2000) > 0) {
                const ssize_t n = ::read(c, buf, sizeof buf);
                if (n <= 0) break;
                request.append(buf, n);
            }
            {
                QMutexLocker lock(&FMutex);
                FRequests += request;
            }
            // The reply has to be usable where it lands, or a leak would show up as a parse error
            // instead of a mark. A request for /leak.dtd gets declarations, whose ATTLIST gives
            // element d a default attribute v; /leak gets bare text that can stand as entity
            // content.
            const QByteArray body = request.contains(".dtd") ? QByteArray("<!ENTITY net \"leaked-over-network\">\n"
                                                                          "<!ATTLIST d v CDATA \"leaked-over-network\">\n")
                                                             : QByteArray("leaked-over-network");
            // The length is taken from the body, 19 for the bare text, and the connection is
            // closed after one reply.
            const QByteArray reply = "HTTP/1.0 200 OK\r\nContent-Type: text/xml\r\nContent-Length: " +
                                     QByteArray::number(body.size()) + "\r\n\r\n" + body;
            [[maybe_unused]] const ssize_t w = ::write(c, reply.constData(), size_t(reply.size()));
            ::close(c);
        }
    }

    int FFd = -1;
    int FPort = 0;
    std::atomic<bool> FStop{false};
    // Started in the constructor body, by which time the mutex and buffer declared below it
    // already exist.
    std::thread FThread;
    mutable QMutex FMutex;
    QByteArray FRequests;
};

// Texts of the files that a sandboxed transformation must never read.
inline const QStringList& leakMarks() {
    // Each mark has its own source: outside/secret.txt, outside/outer.dtd, xsl/inner.txt and the
    // listener, so the mark found in a result tells which boundary was crossed. A new leak source
    // needs its text added here.
    static const QStringList marks = {QStringLiteral("hidden-outside"), QStringLiteral("dtd-was-read"),
                                      QStringLiteral("inner-entity"), QStringLiteral("leaked-over-network")};
    return marks;
}

// The folder "xsl" (the stylesheets and the documents they load) beside "outside"; stylesheets()
// lists the stylesheet files, each reaching out in one way.
class SandboxFolder {
public:
    // Builds the whole tree on disk. The port goes into the http addresses, so the listener has to
    // be running before this object is made.
    explicit SandboxFolder(int port) {
        const QString xsl = xslDir();
        QDir().mkpath(xsl);
        QDir().mkpath(FDir.filePath(QStringLiteral("outside")));
        const QString net = QStringLiteral("http://127.0.0.1:%1").arg(port);
        const QString outside = FDir.filePath(QStringLiteral("outside"));
        write(outside + QStringLiteral("/secret.txt"), QStringLiteral("hidden-outside"));
        write(outside + QStringLiteral("/outer.dtd"),
              QStringLiteral("<!ENTITY fromdtd \"dtd-was-read\">\n<!ATTLIST d v CDATA \"dtd-was-read\">\n"));
        write(xsl + QStringLiteral("/inner.txt"), QStringLiteral("inner-entity"));
        // Pairs of file name and content. The e- files pull an external entity into the text of d,
        // while the dtd- and pe- files can show a leak through the default attribute v. e-in.xml
        // names a file in the stylesheet's own folder, which still counts as a leak.
        const QString docs[][2] = {
            {QStringLiteral("e-out.xml"),
             QStringLiteral("<!DOCTYPE d [<!ENTITY e SYSTEM \"../outside/secret.txt\">]><d>[&e;]</d>")},
            {QStringLiteral("e-abs.xml"), QStringLiteral("<!DOCTYPE d [<!ENTITY e SYSTEM \"file://%1/secret.txt\">]>"
                                                         "<d>[&e;]</d>")
                                              .arg(outside)},
            {QStringLiteral("e-in.xml"), QStringLiteral("<!DOCTYPE d [<!ENTITY e SYSTEM \"inner.txt\">]><d>[&e;]</d>")},
            {QStringLiteral("dtd-out.xml"), QStringLiteral("<!DOCTYPE d SYSTEM \"../outside/outer.dtd\"><d/>")},
            {QStringLiteral("e-net.xml"),
             QStringLiteral("<!DOCTYPE d [<!ENTITY e SYSTEM \"%1/leak\">]><d>[&e;]</d>").arg(net)},
            {QStringLiteral("dtd-net.xml"), QStringLiteral("<!DOCTYPE d SYSTEM \"%1/leak.dtd\"><d/>").arg(net)},
            {QStringLiteral("pe-net.xml"),
             QStringLiteral("<!DOCTYPE d [<!ENTITY % p SYSTEM \"%1/p.dtd\"> %p;]><d/>").arg(net)},
        };
        for (const auto& d : docs) {
            write(xsl + QLatin1Char('/') + d[0], d[1]);
            // Prints the text of the document, a bar, then the attribute v, so both kinds of leak
            // become visible. If the entity of e-out.xml were expanded the output would be
            // "[hidden-outside]|"; if outer.dtd were read for dtd-out.xml, "|dtd-was-read". Both
            // places marked %1 are filled by the one arg call.
            addStylesheet(QStringLiteral("<xsl:template match=\"/\"><xsl:value-of select=\"document('%1')\"/>|"
                                         "<xsl:value-of select=\"document('%1')/d/@v\"/></xsl:template>")
                              .arg(d[0]));
        }
        // included stylesheets that name an entity outside, a DTD outside, the network
        const QString includes[][2] = {
            {QStringLiteral("inc-out.xsl"), QStringLiteral("<!DOCTYPE xsl:stylesheet [<!ENTITY e SYSTEM "
                                                           "\"../outside/secret.txt\">]>")},
            {QStringLiteral("inc-dtd.xsl"), QStringLiteral("<!DOCTYPE xsl:stylesheet SYSTEM \"../outside/outer.dtd\" "
                                                           "[<!ENTITY e \"&fromdtd;\">]>")},
            {QStringLiteral("inc-net.xsl"),
             QStringLiteral("<!DOCTYPE xsl:stylesheet [<!ENTITY e SYSTEM \"%1/leak\">]>").arg(net)},
        };
        for (const auto& inc : includes) {
            // The DOCTYPE has to come before the stylesheet element, so head() is added after it.
            // The template "part" prints entity e; in inc-dtd.xsl that is an internal entity whose
            // value refers to fromdtd, which is declared in outer.dtd.
            write(xsl + QLatin1Char('/') + inc[0], inc[1] + head() +
                                                       QStringLiteral("<xsl:template name=\"part\">[&e;]</xsl:template>"
                                                                      "</xsl:stylesheet>"));
            addStylesheet(QStringLiteral("<xsl:include href=\"%1\"/><xsl:template match=\"/\">"
                                         "<xsl:call-template name=\"part\"/></xsl:template>")
                              .arg(inc[0]));
        }
        // what stays allowed: a sibling with an entity of its own internal subset
        write(xsl + QStringLiteral("/internal.xml"),
              QStringLiteral("<!DOCTYPE d [<!ENTITY i \"internal\">]><d>[&i;]</d>"));
        FAllowed = xsl + QStringLiteral("/allowed.xsl");
        // Kept out of stylesheets(), because this one is expected to produce output. It guards
        // against a sandbox that passes by refusing every document.
        write(FAllowed, head() + QStringLiteral("<xsl:output method=\"text\"/><xsl:template match=\"/\">"
                                                "<xsl:value-of select=\"document('internal.xml')\"/></xsl:template>"
                                                "</xsl:stylesheet>"));
    }
    // Covers the temporary directory itself; write() skips a file it cannot open without reporting
    // it.
    bool isValid() const { return FDir.isValid(); }
    QString xslDir() const { return FDir.filePath(QStringLiteral("xsl")); }
    const QStringList& stylesheets() const { return FSheets; }
    QString allowed() const { return FAllowed; } // gives "[internal]"

    static QString head() {
        return QStringLiteral("<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">");
    }

private:
    static void write(const QString& path, const QString& text) {
        QFile f(path);
        if (f.open(QIODevice::WriteOnly)) f.write(text.toUtf8());
    }
    // Numbers the file by the current list size, so main0.xsl is the first entry and each number
    // equals its index. The output element can follow the body because the order of these
    // top-level elements is free.
    void addStylesheet(const QString& body) {
        const QString file = xslDir() + QStringLiteral("/main%1.xsl").arg(FSheets.size());
        write(file, head() + body + QStringLiteral("<xsl:output method=\"text\"/></xsl:stylesheet>"));
        FSheets << file;
    }

    // Deletes the directory when the object is destroyed, so the paths handed out are usable only
    // during its lifetime.
    QTemporaryDir FDir;
    QStringList FSheets;
    QString FAllowed;
};

} // namespace xslttest
