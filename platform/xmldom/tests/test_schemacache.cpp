// SchemaCache: schemas of several namespaces in one cache, imports and
// includes between local files, error positions, refused schemas, and no
// network access while schemas compile.
#include "xmldom/SchemaCache.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace xmldom;

namespace {

// The QFile destructor flushes and closes the file on return, so a schema can be read as soon as
// this returns. A failed ASSERT leaves only this helper; the calling test runs on.
void writeText(const QString& path, const QByteArray& text) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(text);
}

// Binds the prefixes a, b and c in every schema, so a body can refer to types and elements of the
// other namespaces. With elementFormDefault qualified, local elements take the namespace too: a
// document must write a:code, not code.
QByteArray xsd(const char* tns, const QByteArray& body) {
    return QByteArray("<xs:schema xmlns:xs=\"http://www.w3.org/2001/XMLSchema\" targetNamespace=\"") + tns +
           "\" xmlns:a=\"urn:a\" xmlns:b=\"urn:b\" xmlns:c=\"urn:c\" elementFormDefault=\"qualified\">\n" + body +
           "</xs:schema>\n";
}

// urn:a: a.xsd includes a-types.xsd and imports urn:b from b.xsd, which is
// never added to the cache itself. urn:c: c.xsd. The order of urn:a also
// takes any strictly checked element of another namespace.
struct Schemas {
    // The directory and its files are deleted with this object, so it has to live as long as a
    // test still reads from them.
    QTemporaryDir dir;
    QString path(const char* name) const { return dir.filePath(QLatin1String(name)); }
    Schemas() {
        // An XSD pattern must match the whole value: RUB fits [A-Z]{3}, rub does not.
        writeText(path("a-types.xsd"),
                  xsd("urn:a", "<xs:simpleType name=\"Code\"><xs:restriction base=\"xs:string\">"
                               "<xs:pattern value=\"[A-Z]{3}\"/></xs:restriction></xs:simpleType>\n"));
        writeText(path("b.xsd"), xsd("urn:b", "<xs:element name=\"sum\" type=\"xs:decimal\"/>\n"));
        // The schema locations are relative and resolve against a.xsd itself, so all the files
        // must sit in one directory. The strict wildcard needs a declaration for the element it
        // meets, so c:note passes only if urn:c is compiled together with urn:a. With minOccurs 0
        // an order may also end after b:sum.
        writeText(path("a.xsd"),
                  xsd("urn:a", "<xs:include schemaLocation=\"a-types.xsd\"/>\n"
                               "<xs:import namespace=\"urn:b\" schemaLocation=\"b.xsd\"/>\n"
                               "<xs:element name=\"order\"><xs:complexType><xs:sequence>\n"
                               "<xs:element name=\"code\" type=\"a:Code\"/>\n"
                               "<xs:element ref=\"b:sum\"/>\n"
                               "<xs:any namespace=\"##other\" processContents=\"strict\" minOccurs=\"0\"/>\n"
                               "</xs:sequence></xs:complexType></xs:element>\n"));
        writeText(path("c.xsd"), xsd("urn:c", "<xs:element name=\"note\" type=\"xs:string\"/>\n"
                                              "<xs:element name=\"count\" type=\"xs:int\"/>\n"));
    }
};

} // namespace

// All cases run against one cache, so a failed validation must not disturb the ones after it.
TEST(SchemaCache, NamespacesValidatedTogetherThroughIncludesAndImports) {
    Schemas s;
    SchemaCache cache;
    EXPECT_EQ(cache.add(QStringLiteral("urn:a"), s.path("a.xsd")).errorCode, 0);
    EXPECT_EQ(cache.add(QStringLiteral("urn:c"), s.path("c.xsd")).errorCode, 0);
    EXPECT_EQ(cache.namespaces(), (QStringList{QStringLiteral("urn:a"), QStringLiteral("urn:c")}));
    // An import makes urn:b usable in validation without making it an entry of the cache.
    EXPECT_FALSE(cache.has(QStringLiteral("urn:b")));

    const QString head = QStringLiteral("<a:order xmlns:a=\"urn:a\" xmlns:b=\"urn:b\" xmlns:c=\"urn:c\">\n");
    struct Case {
        const char* name;
        QString text;
        int line;        // 0: valid
        const char* why; // part of the reason
    } cases[] = {
        {"the included type and the imported element", head + "<a:code>RUB</a:code>\n<b:sum>12.50</b:sum>\n</a:order>",
         0, ""},
        {"an element of the other added namespace inside",
         head + "<a:code>RUB</a:code>\n<b:sum>1</b:sum>\n<c:note>x</c:note>\n</a:order>", 0, ""},
        {"a document of the other namespace", QStringLiteral("<c:count xmlns:c=\"urn:c\">7</c:count>"), 0, ""},
        {"the included pattern", head + "<a:code>rub</a:code>\n<b:sum>1</b:sum>\n</a:order>", 2, "pattern"},
        {"the imported type", head + "<a:code>RUB</a:code>\n<b:sum>many</b:sum>\n</a:order>", 3, "decimal"},
        {"the other added namespace's type",
         head + "<a:code>RUB</a:code>\n<b:sum>1</b:sum>\n<c:count>seven</c:count>\n</a:order>", 4, "int"},
        {"an undeclared element", head + "<a:code>RUB</a:code>\n<b:sum>1</b:sum>\n<a:extra/>\n</a:order>", 4, "extra"},
        {"not well-formed", head + "<a:code>RUB</a:code>\n<b:sum>1</a:order>", 3, "mismatch"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bool loaded = false;
        QString root;
        const ParseError pe = cache.validateText(c.text, &root, &loaded);
        if (c.line == 0) {
            EXPECT_EQ(pe.errorCode, 0) << pe.reason.toStdString();
            continue;
        }
        EXPECT_NE(pe.errorCode, 0);
        EXPECT_EQ(pe.line, c.line) << pe.reason.toStdString();
        EXPECT_TRUE(pe.reason.contains(QLatin1String(c.why), Qt::CaseInsensitive)) << pe.reason.toStdString();
        EXPECT_EQ(pe.srcText, c.text.split(u'\n').value(c.line - 1).trimmed());
        // Schema violations are found in a document that did load; only text that is not
        // well-formed leaves the flag false. The word "mismatch" marks that case here, so another
        // malformed case with a different reason would need this condition changed.
        EXPECT_EQ(loaded, QLatin1String(c.why) != QLatin1String("mismatch"));
        // Holds because each failing case that loads has a:order as its root.
        if (loaded) { EXPECT_EQ(root, QStringLiteral("urn:a")); }
    }

    // From a file: the same position, and the file named.
    const QString bad = s.path("bad.xml");
    writeText(bad, (head + "<a:code>rub</a:code>\n<b:sum>1</b:sum>\n</a:order>\n").toUtf8());
    const ParseError pe = cache.validateFile(bad);
    EXPECT_EQ(pe.line, 2);
    EXPECT_EQ(pe.url, bad);
}

TEST(SchemaCache, SchemaUnderAnotherNamespaceIsRefusedAndTheCacheKept) {
    Schemas s;
    SchemaCache cache;
    // Added first, so that the refusals below have an entry they could damage.
    cache.add(QStringLiteral("urn:c"), s.path("c.xsd"));
    for (const char* ns : {"urn:x", ""}) {
        SCOPED_TRACE(ns);
        try {
            cache.add(QLatin1String(ns), s.path("a.xsd"));
            ADD_FAILURE() << "accepted";
        } catch (const DomError& e) {
            // The message must name the schema's real target namespace, not just the one asked
            // for.
            EXPECT_TRUE(e.message().contains(QStringLiteral("urn:a"))) << e.message().toStdString();
        }
        EXPECT_FALSE(cache.has(QLatin1String(ns)));
    }
    EXPECT_EQ(cache.namespaces(), QStringList{QStringLiteral("urn:c")});
    // Validating again shows that the compiled schemas survived, not only the list of names.
    EXPECT_EQ(cache.validateText(QStringLiteral("<c:count xmlns:c=\"urn:c\">7</c:count>")).errorCode, 0);

    // A schema file that does not parse gives its position instead.
    writeText(s.path("broken.xsd"), "<xs:schema xmlns:xs=\"http://www.w3.org/2001/XMLSchema\">\n<xs:element>\n");
    // A parse failure comes back as a returned error, while a wrong namespace throws.
    const ParseError pe = cache.add(QString(), s.path("broken.xsd"));
    EXPECT_NE(pe.errorCode, 0);
    EXPECT_EQ(pe.line, 3);
    EXPECT_EQ(cache.namespaces(), QStringList{QStringLiteral("urn:c")});
}

TEST(SchemaCache, NetworkImportIsNotFetched) {
    // A listening socket on the loopback: a fetch would at least connect.
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    // The port stays zero, so bind picks a free one; getsockname below reads it back for the URL.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    // The kernel completes connections into the backlog without an accept call, so even a brief
    // fetch would leave the socket readable.
    ASSERT_EQ(listen(listener, 4), 0);
    socklen_t len = sizeof addr;
    ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len), 0);
    const QByteArray url = "http://127.0.0.1:" + QByteArray::number(ntohs(addr.sin_port)) + "/b.xsd";

    Schemas s;
    // Nothing in this schema refers to urn:b, so it can still compile with the import skipped.
    writeText(s.path("net.xsd"), xsd("urn:n", "<xs:import namespace=\"urn:b\" schemaLocation=\"" + url +
                                                  "\"/>\n"
                                                  "<xs:element name=\"doc\" type=\"xs:string\"/>\n"));
    SchemaCache cache;
    try {
        cache.add(QStringLiteral("urn:n"), s.path("net.xsd"));
    } catch (const DomError&) {
        // Refusing the schema is as good as skipping the import; fetching is not.
    }
    pollfd p{listener, POLLIN, 0};
    // Zero means that 200 ms passed with no connection waiting; 1 would be a contact and -1 a
    // failed poll. EXPECT rather than ASSERT lets the close below run either way.
    EXPECT_EQ(poll(&p, 1, 200), 0) << "the schema's network location was contacted";
    close(listener);
}
