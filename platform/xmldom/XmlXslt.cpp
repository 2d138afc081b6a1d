#include "xmldom/XmlXslt.h"
#include "xmldom/XmlDomRaw.h"
#include "rtl/CodeTrust.h"

#include <utility>

#include <libexslt/exslt.h>
#include <libxml/xmlerror.h>
#include <libxml/parser.h>
#include <libxslt/documents.h>
#include <libxslt/security.h>
#include <libxslt/transform.h>
#include <libxslt/xslt.h>
#include <libxslt/xsltInternals.h>
#include <libxslt/xsltutils.h>

#include <QFileInfo>
#include <QStringDecoder>
#include <QUrl>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>

namespace xmldom {

namespace {

// The folder the stylesheet now compiling or running in this thread was
// loaded from (canonical, no closing "/"); empty when it has none.
thread_local QString tStylesheetFolder;

// Reads of local files: only inside the stylesheet's own folder (and the
// folders below it), judged on the real path after links and "..", so a link
// or a ".." cannot lead out. A stylesheet made from a text has no folder and
// reads nothing.
// A stylesheet that xsl:include or xsl:import reads while the stylesheet
// compiles (no transformation yet) is code as the stylesheet is: it passes
// the same trust check, and a refusal is kept for the error raised.
thread_local QString tIncludeDistrust;
int readInsideStylesheetFolder(xsltSecurityPrefsPtr, xsltTransformContextPtr ctxt, const char* path) {
    if (tStylesheetFolder.isEmpty() || !path || !*path) return 0;
    const QString real = QFileInfo(QString::fromUtf8(path)).canonicalFilePath();
    if (real.isEmpty() || !real.startsWith(tStylesheetFolder + QLatin1Char('/'))) return 0;
    if (!ctxt) {
        const QString fault = rtl::CodeFileDistrust(real, QStringLiteral("Таблица стилей XSLT"));
        if (!fault.isEmpty()) {
            if (tIncludeDistrust.isEmpty()) tIncludeDistrust = fault;
            return 0;
        }
    }
    return 1;
}

// A document that a transformation loads (document(), xsl:include, xsl:import) is read as the DOM
// reads one: no DTD and nothing from the network; its address was checked by the security prefs.
xsltDocLoaderFunc gDefaultLoader = nullptr;
// Set while libxslt's loader opens the document it was asked for: its first read is that document.
thread_local bool tDocumentOpening = false;
xmlDocPtr sandboxLoader(const xmlChar* uri, xmlDictPtr dict, int options, void* ctxt, xsltLoadType type) {
    options &= ~(XML_PARSE_DTDLOAD | XML_PARSE_DTDATTR | XML_PARSE_DTDVALID | XML_PARSE_XINCLUDE);
    options |= XML_PARSE_NONET;
    tDocumentOpening = true;
    xmlDocPtr doc = gDefaultLoader(uri, dict, options, ctxt, type);
    tDocumentOpening = false;
    return doc;
}

// The external entity loader while a transformation compiles or runs: it opens the documents the
// loader above was asked for (inside the stylesheet's folder, never the network) and nothing a
// document names from inside itself (external entities, an external DTD), wherever they are.
xmlExternalEntityLoader gPreviousEntityLoader = nullptr;
xmlParserInputPtr sandboxEntityLoader(const char* url, const char* id, xmlParserCtxtPtr ctxt) {
    const bool fromInsideADocument = !tDocumentOpening;
    tDocumentOpening = false;
    QString path = QString::fromUtf8(url ? url : "");
    if (path.startsWith(QLatin1String("file:"), Qt::CaseInsensitive)) {
        const QUrl u(path);
        path = u.isLocalFile() ? u.toLocalFile() : QString();
    } else if (path.contains(QLatin1String("://"))) {
        path.clear();
    }
    const QString real = path.isEmpty() ? QString() : QFileInfo(path).canonicalFilePath();
    const bool inside = !tStylesheetFolder.isEmpty() && !real.isEmpty() &&
                        real.startsWith(tStylesheetFolder + QLatin1Char('/'));
    if (fromInsideADocument || !inside) return nullptr;
    return gPreviousEntityLoader ? gPreviousEntityLoader(url, id, ctxt) : nullptr;
}

class EntityLoaderScope {
public:
    EntityLoaderScope() : FPrevious(xmlGetExternalEntityLoader()) {
        if (FPrevious != sandboxEntityLoader) gPreviousEntityLoader = FPrevious; // not from a nested run
        xmlSetExternalEntityLoader(sandboxEntityLoader);
    }
    ~EntityLoaderScope() { xmlSetExternalEntityLoader(FPrevious); }
    EntityLoaderScope(const EntityLoaderScope&) = delete;
    EntityLoaderScope& operator=(const EntityLoaderScope&) = delete;

private:
    xmlExternalEntityLoader FPrevious;
};

xsltSecurityPrefsPtr sandboxPrefs() {
    static xsltSecurityPrefsPtr prefs = [] {
        exsltRegisterAll();
        gDefaultLoader = xsltDocDefaultLoader;
        xsltSetLoaderFunc(sandboxLoader);
        xsltSecurityPrefsPtr p = xsltNewSecurityPrefs();
        xsltSetSecurityPrefs(p, XSLT_SECPREF_READ_FILE, readInsideStylesheetFolder);
        xsltSetSecurityPrefs(p, XSLT_SECPREF_WRITE_FILE, xsltSecurityForbid);
        xsltSetSecurityPrefs(p, XSLT_SECPREF_CREATE_DIRECTORY, xsltSecurityForbid);
        xsltSetSecurityPrefs(p, XSLT_SECPREF_READ_NETWORK, xsltSecurityForbid);
        xsltSetSecurityPrefs(p, XSLT_SECPREF_WRITE_NETWORK, xsltSecurityForbid);
        // Also in force while a stylesheet is compiled (xsl:include, xsl:import).
        xsltSetDefaultSecurityPrefs(p);
        return p;
    }();
    return prefs;
}

// Sets the readable folder for one transformation from the stylesheet's own
// address (a file path or a file: URL), and restores the previous one.
class StylesheetFolderScope {
public:
    explicit StylesheetFolderScope(xmlDocPtr style) : FPrevious(tStylesheetFolder) {
        tStylesheetFolder.clear();
        if (!style || !style->URL) return;
        QString url = QString::fromUtf8(reinterpret_cast<const char*>(style->URL));
        if (url.startsWith(QLatin1String("file:"), Qt::CaseInsensitive)) {
            const QUrl u(url);
            if (!u.isLocalFile()) return;
            url = u.toLocalFile();
        } else if (url.contains(QLatin1String("://"))) {
            return; // a network address: no local folder
        }
        FFile = url;
        tStylesheetFolder = QFileInfo(QFileInfo(url).absolutePath()).canonicalFilePath();
        if (tStylesheetFolder == QLatin1String("/")) tStylesheetFolder.clear(); // never the whole file system
    }
    ~StylesheetFolderScope() { tStylesheetFolder = FPrevious; }
    // the local file the stylesheet was loaded from; empty for one made from a text
    const QString& File() const { return FFile; }
    StylesheetFolderScope(const StylesheetFolderScope&) = delete;
    StylesheetFolderScope& operator=(const StylesheetFolderScope&) = delete;

private:
    QString FPrevious;
    QString FFile;
};

// Collects the messages libxslt and libxml2 report during one call.
struct Messages {
    QByteArray text;
};

void collect(void* ctx, const char* msg, ...) {
    auto* m = static_cast<Messages*>(ctx);
    char buf[2048];
    va_list ap;
    va_start(ap, msg);
    std::vsnprintf(buf, sizeof buf, msg, ap);
    va_end(ap);
    m->text += buf;
}

// Installs the collectors for the duration of one call.
class ErrorScope {
public:
    explicit ErrorScope(Messages* m) {
        xsltSetGenericErrorFunc(m, collect);
        xmlSetGenericErrorFunc(m, collect);
    }
    ~ErrorScope() {
        xsltSetGenericErrorFunc(nullptr, nullptr);
        xmlSetGenericErrorFunc(nullptr, nullptr);
    }
};

// A copy of the tree libxslt may own, without the declaration node the DOM keeps.
xmlDocPtr rawCopy(const Node& n) {
    xmlDocPtr src = rawDoc(n);
    if (!src) throw DomError(QStringLiteral("Документ не задан"));
    xmlDocPtr copy = nullptr;
    if (n.nodeType() == NODE_DOCUMENT) {
        copy = xmlCopyDoc(src, 1);
    } else {
        copy = xmlNewDoc(BAD_CAST "1.0");
        xmlNodePtr root = xmlDocCopyNode(rawNode(n), copy, 1);
        if (root) xmlDocSetRootElement(copy, root);
    }
    if (!copy) throw DomError(QStringLiteral("Недостаточно памяти для копии документа"));
    for (xmlNodePtr c = copy->children; c;) {
        xmlNodePtr next = c->next;
        if (c->type == XML_PI_NODE && c->name && std::strcmp(reinterpret_cast<const char*>(c->name), "xml") == 0) {
            xmlUnlinkNode(c);
            xmlFreeNode(c);
        }
        c = next;
    }
    return copy;
}

QString trimmedMessages(const Messages& m, const char* fallback) {
    const QString s = QString::fromUtf8(m.text).trimmed();
    return s.isEmpty() ? QString::fromUtf8(fallback) : s;
}

struct StyleDeleter {
    void operator()(xsltStylesheetPtr s) const { xsltFreeStylesheet(s); }
};
struct DocDeleter {
    void operator()(xmlDocPtr d) const { xmlFreeDoc(d); }
};
struct CtxtDeleter {
    void operator()(xsltTransformContextPtr c) const { xsltFreeTransformContext(c); }
};

struct Result {
    std::unique_ptr<xsltStylesheet, StyleDeleter> style;
    std::unique_ptr<xmlDoc, DocDeleter> doc;
};

Result run(const Node& source, const Document& stylesheet, const QString& outputEncoding) {
    xsltSecurityPrefsPtr prefs = sandboxPrefs();
    Messages msgs;
    ErrorScope scope(&msgs);

    xmlDocPtr styleDoc = rawCopy(stylesheet);
    StylesheetFolderScope folder(styleDoc);
    // a stylesheet loaded from a file is code: run only from a file no one
    // but this user and root can change
    if (const QString file = folder.File(); !file.isEmpty()) {
        const QString fault = rtl::CodeFileDistrust(file, QStringLiteral("Таблица стилей XSLT"));
        if (!fault.isEmpty()) {
            xmlFreeDoc(styleDoc);
            throw DomError(fault);
        }
    }
    EntityLoaderScope loader;
    Result r;
    tIncludeDistrust.clear();
    r.style.reset(xsltParseStylesheetDoc(styleDoc)); // owns styleDoc from here on
    const QString distrust = std::exchange(tIncludeDistrust, QString());
    if (!r.style) {
        xmlFreeDoc(styleDoc);
        throw DomError(distrust.isEmpty() ? trimmedMessages(msgs, "stylesheet does not compile") : distrust);
    }
    if (!distrust.isEmpty()) throw DomError(distrust);
    if (r.style->errors > 0) throw DomError(trimmedMessages(msgs, "stylesheet does not compile"));
    if (!outputEncoding.isEmpty()) {
        if (r.style->encoding) xmlFree(r.style->encoding);
        r.style->encoding = xmlStrdup(BAD_CAST outputEncoding.toUtf8().constData());
    }

    std::unique_ptr<xmlDoc, DocDeleter> input(rawCopy(source));
    std::unique_ptr<xsltTransformContext, CtxtDeleter> ctxt(xsltNewTransformContext(r.style.get(), input.get()));
    if (!ctxt) throw DomError(trimmedMessages(msgs, "no transformation context"));
    xsltSetCtxtSecurityPrefs(prefs, ctxt.get());
    xsltSetTransformErrorFunc(ctxt.get(), &msgs, collect);
    r.doc.reset(xsltApplyStylesheetUser(r.style.get(), input.get(), nullptr, nullptr, nullptr, ctxt.get()));
    if (!r.doc || ctxt->state == XSLT_STATE_ERROR || ctxt->state == XSLT_STATE_STOPPED)
        throw DomError(trimmedMessages(msgs, "transformation failed"));
    return r;
}

} // namespace

QString transformNode(const Node& source, const Document& stylesheet, const QString& outputEncoding) {
    Result r = run(source, stylesheet, outputEncoding);
    xmlChar* buf = nullptr;
    int len = 0;
    if (xsltSaveResultToString(&buf, &len, r.doc.get(), r.style.get()) != 0)
        throw DomError(QStringLiteral("transformation result cannot be written"));
    const QByteArray bytes(reinterpret_cast<const char*>(buf), buf ? len : 0);
    xmlFree(buf);
    const char* enc = r.style->encoding ? reinterpret_cast<const char*>(r.style->encoding) : "UTF-8";
    if (qstricmp(enc, "UTF-8") == 0 || qstricmp(enc, "UTF8") == 0) return QString::fromUtf8(bytes);
    QStringDecoder dec(enc);
    if (!dec.isValid()) throw DomError(QStringLiteral("unknown output encoding \"%1\"").arg(QString::fromUtf8(enc)));
    return dec.decode(bytes);
}

Document transformNodeToObject(const Node& source, const Document& stylesheet) {
    Result r = run(source, stylesheet, QString());
    return adoptDocument(r.doc.release());
}

} // namespace xmldom
