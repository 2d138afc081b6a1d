/*
 * Keeps XSD files by target namespace, compiles them into one libxml2 schema and validates
 * documents against it. Adding a file checks that it is well-formed and has the expected
 * namespace, then recompiles the whole set. Validation compiles first if the set is dirty, then
 * parses the document and runs the schema over it. Parse and validation errors come back as the
 * first one an ErrorSink caught, while a failed compilation or a namespace mismatch is thrown as
 * DomError. Scope guards install the libxml2 error handler and entity loader and take them out
 * again on return or throw.
 */
#include "xmldom/SchemaCache.h"
#include "rtl/FileWrite.h"

#include <QFile>
#include <QFileInfo>
#include <QUrl>

#include <libxml/parser.h>
#include <libxml/xmlschemas.h>

#include <map>

namespace xmldom {

namespace {

// Neither XML_PARSE_NOENT nor XML_PARSE_DTDLOAD is set, so entity references are not substituted
// and an external DTD is not fetched.
const int kParseOptions = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;

struct ErrorSink {
    ParseError first;
    bool have = false;
};

void structuredError(void* ctx, xmlErrorPtr e) {
    auto* sink = static_cast<ErrorSink*>(ctx);
    // The first real error wins, since later ones are often its consequences; warnings are below
    // XML_ERR_ERROR and are dropped.
    if (sink->have || !e || e->level < XML_ERR_ERROR) return;
    sink->have = true;
    // errorCode 0 means success to the callers, so an error without a code is stored as 1.
    sink->first.errorCode = e->code ? e->code : 1;
    sink->first.reason = QString::fromUtf8(e->message ? e->message : "").trimmed();
    sink->first.line = e->line;
    sink->first.linepos = e->int2;
    if (e->file) sink->first.url = QString::fromUtf8(e->file);
}

// Schema compilation may only read local files.
xmlExternalEntityLoader previousLoader = nullptr;
xmlParserInputPtr localOnlyLoader(const char* url, const char* id, xmlParserCtxtPtr ctxt) {
    QString u = QString::fromUtf8(url ? url : "");
    if (u.contains(QLatin1String("://")) && !u.startsWith(QLatin1String("file://"), Qt::CaseInsensitive))
        return nullptr;
    return previousLoader ? previousLoader(url, id, ctxt) : nullptr;
}

struct ErrorGuard {
    explicit ErrorGuard(ErrorSink* sink) { xmlSetStructuredErrorFunc(sink, structuredError); }
    ~ErrorGuard() { xmlSetStructuredErrorFunc(nullptr, nullptr); }
};

struct LoaderGuard {
    LoaderGuard() {
        // Saved at namespace level because the loader callback receives no context pointer through
        // which it could find the previous loader.
        previousLoader = xmlGetExternalEntityLoader();
        xmlSetExternalEntityLoader(localOnlyLoader);
    }
    ~LoaderGuard() { xmlSetExternalEntityLoader(previousLoader); }
};

QString lineOf(const QByteArray& utf8, int line) {
    if (line <= 0) return QString();
    int start = 0;
    for (int l = 1; l < line; ++l) {
        int nl = utf8.indexOf('\n', start);
        if (nl < 0) return QString();
        start = nl + 1;
    }
    int end = utf8.indexOf('\n', start);
    return QString::fromUtf8(utf8.mid(start, end < 0 ? -1 : end - start)).trimmed();
}

// Parses bytes while the caller's ErrorGuard routes errors to sink. A text
// that is not well-formed gives nullptr and its first error in pe.
xmlDocPtr parseWellFormed(const QByteArray& bytes, const char* encoding, const ErrorSink& sink, ParseError& pe) {
    xmlParserCtxtPtr ctxt = xmlNewParserCtxt();
    xmlDocPtr doc = xmlCtxtReadMemory(ctxt, bytes.constData(), int(bytes.size()), nullptr, encoding, kParseOptions);
    // A document may exist although the text is broken, so wellFormed decides; it must be read
    // before the context is freed.
    bool ok = doc && ctxt->wellFormed;
    xmlFreeParserCtxt(ctxt);
    if (ok) return doc;
    if (doc) xmlFreeDoc(doc);
    pe = sink.first;
    if (pe.errorCode == 0) pe.errorCode = 1;
    return nullptr;
}

ParseError openFailure(const QFile& f, const QString& path) {
    ParseError pe;
    pe.errorCode = 1;
    pe.reason = QStringLiteral("Не удалось открыть файл: ") + f.errorString();
    pe.url = path;
    return pe;
}

// Quotes are escaped as well as & and <, which the double-quoted attributes of the wrapper schema
// need.
QByteArray xmlEscape(const QString& s) { return s.toHtmlEscaped().toUtf8(); }

} // namespace

struct SchemaCache::Impl {
    std::map<QString, QString> files; // namespace -> absolute file path
    xmlSchemaPtr schema = nullptr;
    bool dirty = true;

    ~Impl() { drop(); }
    void drop() {
        if (schema) xmlSchemaFree(schema);
        schema = nullptr;
        // Marks the set for recompilation; compile() clears the flag only after success, so a
        // failed attempt is repeated on the next call.
        dirty = true;
    }

    // One wrapper schema importing every namespace's file.
    void compile() {
        if (!dirty) return;
        drop();
        QByteArray wrapper = "<xs:schema xmlns:xs=\"http://www.w3.org/2001/XMLSchema\">";
        for (const auto& [ns, path] : files)
            wrapper += "<xs:import namespace=\"" + xmlEscape(ns) + "\" schemaLocation=\"" +
                       xmlEscape(QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded)) + "\"/>";
        wrapper += "</xs:schema>";
        // Needed while xmlSchemaParse runs, because that is when the imported files are opened.
        LoaderGuard guard;
        ErrorSink sink;
        xmlSchemaParserCtxtPtr pc = xmlSchemaNewMemParserCtxt(wrapper.constData(), int(wrapper.size()));
        xmlSchemaSetParserStructuredErrors(pc, structuredError, &sink);
        schema = xmlSchemaParse(pc);
        xmlSchemaFreeParserCtxt(pc);
        if (!schema)
            throw DomError(QStringLiteral("Schema compilation failed: ") +
                           (sink.have ? sink.first.reason : QStringLiteral("unknown error")));
        dirty = false;
    }

    ParseError validate(xmlDocPtr doc) {
        ErrorSink sink;
        xmlSchemaValidCtxtPtr vc = xmlSchemaNewValidCtxt(schema);
        xmlSchemaSetValidStructuredErrors(vc, structuredError, &sink);
        int rc = xmlSchemaValidateDoc(vc, doc);
        xmlSchemaFreeValidCtxt(vc);
        // A nonzero result without a reported error must not look valid, so a code and a general
        // reason are filled in; a negative rc becomes 1.
        if (rc != 0 && !sink.have) {
            sink.first.errorCode = rc > 0 ? rc : 1;
            sink.first.reason = QStringLiteral("Документ не соответствует схеме");
        }
        return sink.first;
    }

    ParseError run(const QByteArray& bytes, const char* encoding, const QString& url, QString* rootNs, bool* loaded) {
        if (loaded) *loaded = false;
        if (rootNs) rootNs->clear();
        // Runs before the document is parsed: a schema that does not compile throws here, with
        // loaded already false.
        compile();
        ErrorSink sink;
        ErrorGuard eg(&sink);
        ParseError pe;
        if (xmlDocPtr doc = parseWellFormed(bytes, encoding, sink, pe)) {
            if (loaded) *loaded = true;
            xmlNodePtr root = xmlDocGetRootElement(doc);
            if (rootNs && root && root->ns && root->ns->href)
                *rootNs = QString::fromUtf8(reinterpret_cast<const char*>(root->ns->href));
            pe = validate(doc);
            xmlFreeDoc(doc);
        }
        if (pe.errorCode != 0) {
            // Only text of known encoding can be quoted. A file passes a null encoding, so its
            // srcText stays empty.
            pe.srcText = lineOf(encoding ? bytes : QByteArray(), pe.line);
            pe.url = url;
        }
        return pe;
    }
};

SchemaCache::SchemaCache() : d(std::make_unique<Impl>()) {}
SchemaCache::~SchemaCache() = default;

ParseError SchemaCache::add(const QString& namespaceUri, const QString& schemaFile) {
    rtl::TReadFile f(schemaFile);
    if (!f.open(QIODevice::ReadOnly)) return openFailure(f, schemaFile);
    const QByteArray bytes = f.readAll();
    ErrorSink sink;
    ErrorGuard eg(&sink);
    ParseError pe;
    xmlDocPtr doc = parseWellFormed(bytes, nullptr, sink, pe);
    if (!doc) {
        pe.url = schemaFile;
        return pe;
    }
    xmlNodePtr root = xmlDocGetRootElement(doc);
    xmlChar* tns = root ? xmlGetProp(root, reinterpret_cast<const xmlChar*>("targetNamespace")) : nullptr;
    // A schema without targetNamespace gives a null string, which compares equal to an empty
    // namespaceUri.
    const QString target = tns ? QString::fromUtf8(reinterpret_cast<const char*>(tns)) : QString();
    xmlFree(tns);
    xmlFreeDoc(doc);
    if (target != namespaceUri)
        throw DomError(QStringLiteral("The target namespace \"") + target + QStringLiteral("\" of the schema ") +
                       schemaFile + QStringLiteral(" differs from \"") + namespaceUri + QStringLiteral("\""));
    // Stored as an absolute path, so a later recompilation does not depend on the current
    // directory.
    d->files[namespaceUri] = QFileInfo(schemaFile).absoluteFilePath();
    d->drop();
    try {
        d->compile();
    } catch (...) {
        // A file that breaks compilation must leave the set, or each later validation would fail
        // on it too.
        d->files.erase(namespaceUri);
        d->drop();
        throw;
    }
    return pe;
}

bool SchemaCache::has(const QString& namespaceUri) const { return d->files.count(namespaceUri) != 0; }

QStringList SchemaCache::namespaces() const {
    QStringList r;
    for (const auto& [ns, path] : d->files) r << ns;
    return r;
}

ParseError SchemaCache::validateText(const QString& text, QString* rootNamespace, bool* loaded) {
    return d->run(text.toUtf8(), "UTF-8", QString(), rootNamespace, loaded);
}

ParseError SchemaCache::validateFile(const QString& path, QString* rootNamespace, bool* loaded) {
    rtl::TReadFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        if (loaded) *loaded = false;
        return openFailure(f, path);
    }
    return d->run(f.readAll(), nullptr, path, rootNamespace, loaded);
}

} // namespace xmldom
