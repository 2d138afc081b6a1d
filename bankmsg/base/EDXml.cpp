/*
 * Wraps libxml2 trees and stream readers in Qt strings with DOM-like behaviour: parsing, building,
 * searching, editing and serialising XML. Whole documents come in through Parse or ParseBytes,
 * which share parseImpl, and large files can be walked through OpenReader. Parse errors are worded
 * by reasonOf, then thrown as EXmlParse or kept in the reader's state until ReaderError is asked.
 * Nodes are raw pointers that belong to their document and die with the XmlDocPtr holding it. On
 * the way out Serialize and SerializeUtf8 share dump, which uses per-thread buffers but briefly
 * changes the document it writes, without a lock.
 */
#include "EDXml.h"
#include "rtl/FileWrite.h"
#include "EDBase.h"
#include "xmldom/XmlDom.h"

#include <QFile>
#include <QStringDecoder>

#include <libxml/parser.h>
#include <libxml/xmlerror.h>
#include <libxml/xmlsave.h>

#include <cstring>

namespace paxel::xml {

namespace {

// The pointer is borrowed from the byte array, so the array must stay alive and unchanged while
// libxml2 reads it; callers here keep it in a named local for that reason.
inline const xmlChar* X(const QByteArray& b) { return reinterpret_cast<const xmlChar*>(b.constData()); }
inline QString Q(const xmlChar* s) { return s ? QString::fromUtf8(reinterpret_cast<const char*>(s)) : QString(); }

// An element name as UTF-8; a name that is not a qualified XML name (an
// empty or unset element name, a prefix with blanks) fails instead of
// giving a malformed document.
QByteArray checkedName(const QString& qname) {
    QByteArray n = qname.toUtf8();
    // xmlValidateQName returns 0 for a valid name, and its second argument 0 forbids blanks around
    // the name. The test runs before a node is allocated, so a refused name leaves nothing to
    // free.
    if (n.isEmpty() || xmlValidateQName(X(n), 0) != 0)
        RaiseError(QStringLiteral("Недопустимое имя элемента XML: \"") + qname + QLatin1Char('"'));
    return n;
}

// A null content counts as blank, as does an empty string. The four characters are the white space
// of XML itself, so a no-break space is real text and is kept.
bool isBlank(const xmlChar* s) {
    if (!s) return true;
    for (; *s; ++s)
        if (*s != ' ' && *s != '\t' && *s != '\r' && *s != '\n') return false;
    return true;
}

// The DOM drops white-space-only text nodes when it does not preserve white space.
void dropBlankText(xmlNode* node) {
    // Works on the whole subtree: "<a> <b> </b></a>" becomes "<a><b/></a>", while the blanks in
    // "<b> x </b>" stay because the node holds more than white space. A blank CDATA section also
    // stays, since its node type differs.
    xmlNode* c = node->children;
    while (c) {
        // Taken before the node may be freed; reading c->next afterwards would touch released
        // memory.
        xmlNode* next = c->next;
        if (c->type == XML_TEXT_NODE && isBlank(c->content)) {
            xmlUnlinkNode(c);
            xmlFreeNode(c);
        } else if (c->type == XML_ELEMENT_NODE) {
            dropBlankText(c);
        }
        c = next;
    }
}

// The reason of a parser error as an operator reads it: in Russian, with
// the names and the place the parser gives (libxml2's own text only where
// no case below fits).
QString reasonOf(const xmlError* e) {
    // The caller must keep the error's owner alive during the call, since the strings are read
    // from it; the returned QString is independent. What str1, str2 and int1 mean depends on the
    // error code, while int2 holds the column.
    if (!e || e->code == XML_ERR_OK) return QStringLiteral("ошибка разбора XML");
    const QString s1 = Q(reinterpret_cast<const xmlChar*>(e->str1));
    const QString s2 = Q(reinterpret_cast<const xmlChar*>(e->str2));
    const QString english = e->message ? QString::fromUtf8(e->message).trimmed() : QString();
    const auto quoted = [](const QString& name) { return QStringLiteral("\"") + name + QLatin1Char('"'); };
    QString what;
    switch (e->code) {
    case XML_ERR_DOCUMENT_EMPTY:
        what = QStringLiteral("документ пуст или не начинается с элемента");
        break;
    case XML_ERR_DOCUMENT_END:
        what = QStringLiteral("после корневого элемента есть ещё данные");
        break;
    case XML_ERR_TAG_NOT_FINISHED:
        what = QStringLiteral("документ обрывается: элемент ") + quoted(s1) + QStringLiteral(" (начат в строке ") +
               QString::number(e->int1) + QStringLiteral(") не закрыт");
        break;
    case XML_ERR_GT_REQUIRED:
        what = s1.isEmpty() ? QStringLiteral("не закончен тег: нет \">\"")
                            : QStringLiteral("не закончен начальный тег элемента ") + quoted(s1);
        break;
    case XML_ERR_TAG_NAME_MISMATCH:
        what = QStringLiteral("закрывающий тег ") + quoted(s2) + QStringLiteral(" не подходит к элементу ") +
               quoted(s1) + QStringLiteral(" (начат в строке ") + QString::number(e->int1) + QLatin1Char(')');
        break;
    case XML_ERR_LTSLASH_REQUIRED:
        what = QStringLiteral("нет закрывающего тега");
        break;
    case XML_ERR_NAME_REQUIRED:
        what = QStringLiteral("недопустимое имя элемента или атрибута");
        break;
    case XML_ERR_ATTRIBUTE_NOT_STARTED:
    case XML_ERR_ATTRIBUTE_NOT_FINISHED:
    case XML_ERR_ATTRIBUTE_WITHOUT_VALUE:
    case XML_ERR_EQUAL_REQUIRED:
    case XML_ERR_LT_IN_ATTRIBUTE:
        what = QStringLiteral("значение атрибута") + (s1.isEmpty() ? QString() : QLatin1Char(' ') + quoted(s1)) +
               QStringLiteral(" записано неверно (оно пишется в кавычках, без знака \"<\")");
        break;
    case XML_ERR_ATTRIBUTE_REDEFINED:
        what = QStringLiteral("атрибут ") + quoted(s1) + QStringLiteral(" повторяется");
        break;
    case XML_ERR_UNDECLARED_ENTITY:
    case XML_WAR_UNDECLARED_ENTITY:
        what = QStringLiteral("ссылка на неизвестную сущность ") + quoted(s1);
        break;
    case XML_ERR_INVALID_CHAR:
    case XML_ERR_INVALID_CHARREF:
    case XML_ERR_INVALID_DEC_CHARREF:
    case XML_ERR_INVALID_HEX_CHARREF:
    case XML_ERR_INVALID_ENCODING:
        what = QStringLiteral("недопустимый символ, или байты не в кодировке документа");
        break;
    case XML_ERR_UNSUPPORTED_ENCODING:
        what = QStringLiteral("неизвестная кодировка ") + quoted(s1);
        break;
    case XML_NS_ERR_UNDEFINED_NAMESPACE:
        what = QStringLiteral("префикс пространства имён ") + quoted(s1) + QStringLiteral(" не объявлен");
        break;
    default:
        // Limits are told apart by libxml2's message instead of its code. The depth test must come
        // before the "huge" test, because the depth message also names the XML_PARSE_HUGE option
        // and would otherwise be reported as an overlong text.
        if (english.startsWith(QLatin1String("Excessive depth in document")))
            what = QStringLiteral("элементы вложены глубже ") + QString::number(e->int1) +
                   QStringLiteral(" уровней: такой файл не читается");
        else if (english.contains(QLatin1String("huge"), Qt::CaseInsensitive))
            what = QStringLiteral("слишком длинный текст, имя или значение: такой файл не читается");
        else if (const QString known = xmldom::ParseErrorReason(e->code); !known.isEmpty())
            what = known.left(1).toLower() + known.mid(1);
        else
            what = QStringLiteral("ошибка разбора XML (") + english + QLatin1Char(')');
    }
    // The place is added to whichever reason was chosen, and the column is given only together
    // with a line. An unknown line or column, 0, is left out.
    if (e->line > 0)
        what += QStringLiteral(", строка ") + QString::number(e->line) +
                (e->int2 > 0 ? QStringLiteral(", позиция ") + QString::number(e->int2) : QString());
    return what;
}

// A null encoding lets libxml2 find it from the byte order mark or the XML declaration; a given
// one overrides the declaration. Returns an owned tree without blank text nodes, or throws
// EXmlParse.
XmlDocPtr parseImpl(const char* data, int size, const char* encoding) {
    xmlParserCtxtPtr ctxt = xmlNewParserCtxt();
    if (!ctxt) throw EXmlParse(QStringLiteral("out of memory"));
    // No DTD loading, no entity substitution, no network.
    const int options = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;
    xmlDoc* doc = xmlCtxtReadMemory(ctxt, data, size, nullptr, encoding, options);
    if (!doc || !ctxt->wellFormed) {
        const xmlError* e = &ctxt->lastError;
        // The error lives inside the parser context, so its wording, line, column and code are
        // copied out before the context is freed. Both raw objects are released by hand here
        // because no smart pointer owns them yet.
        QString reason = reasonOf(e);
        int line = e->line, col = e->int2, code = e->code;
        if (doc) xmlFreeDoc(doc);
        xmlFreeParserCtxt(ctxt);
        throw EXmlParse(reason, line, col, code);
    }
    xmlFreeParserCtxt(ctxt);
    // Ownership is taken before the DTD test, so that the throw below frees the document.
    XmlDocPtr result(doc);
    // The bank's files carry no DTD; one with a DTD would have its entities
    // dropped from the text without a word: it is refused.
    if (doc->intSubset || doc->extSubset) throw EXmlParse(DoctypeRefused());
    if (xmlNode* root = xmlDocGetRootElement(doc)) dropBlankText(root);
    return result;
}

// Gathers UTF-8 bytes in document order, so Text converts once at the end. Comments, processing
// instructions and entity references add nothing.
void collectText(const xmlNode* n, QByteArray& out) {
    for (const xmlNode* c = n->children; c; c = c->next) {
        if (c->type == XML_TEXT_NODE || c->type == XML_CDATA_SECTION_NODE)
            out += reinterpret_cast<const char*>(c->content);
        else if (c->type == XML_ELEMENT_NODE)
            collectText(c, out);
    }
}

// Depth first in document order, and n itself is not tested. A match deep inside the first child
// is therefore found before a match that is the second child.
const xmlNode* findDesc(const xmlNode* n, const QByteArray& qname) {
    for (const xmlNode* c = n->children; c; c = c->next) {
        if (c->type != XML_ELEMENT_NODE) continue;
        if (IsNamed(c, qname)) return c;
        if (const xmlNode* d = findDesc(c, qname)) return d;
    }
    return nullptr;
}

} // namespace

QString DoctypeRefused() {
    return QStringLiteral("документ содержит объявление типа документа (<!DOCTYPE>): в файлах банка его нет, "
                          "такой файл не читается");
}

// No encoding is set on the new document; dump deals with that case when the tree is serialised.
XmlDocPtr NewDocument() { return XmlDocPtr(xmlNewDoc(reinterpret_cast<const xmlChar*>("1.0"))); }

XmlDocPtr Parse(const QString& text) {
    QByteArray utf8 = text.toUtf8();
    // The characters have just been turned into UTF-8, so the encoding is forced. A declaration in
    // the text such as encoding="windows-1251" no longer describes these bytes and must not be
    // followed.
    return parseImpl(utf8.constData(), int(utf8.size()), "UTF-8");
}

// Raw bytes keep their own encoding, so the declaration in them counts here, unlike in Parse.
XmlDocPtr ParseBytes(const QByteArray& bytes) { return parseImpl(bytes.constData(), int(bytes.size()), nullptr); }

xmlNode* Root(xmlDoc* doc) { return doc ? xmlDocGetRootElement(doc) : nullptr; }

// For trees that did not come through parseImpl, which does this itself; nodes built by a reader
// still have their blank text. Null and non-element nodes are left alone.
void DropBlankText(xmlNode* node) {
    if (node && node->type == XML_ELEMENT_NODE) dropBlankText(node);
}

namespace {
// What a reader reads from and the first error it met.
struct ReaderState {
    rtl::TReadFile file;
    QString error;
    int code = 0; // libxml2's code of that error
};

// The context is the ReaderState given to xmlReaderForIO. libxml2 takes 0 as the end of the input
// and a negative number as a read failure.
int readFile(void* context, char* buffer, int len) {
    return int(static_cast<ReaderState*>(context)->file.read(buffer, len));
}

// Keeps the first error, since later ones are often just its consequences, and passes over
// warnings. Nothing is thrown from here, as the call comes from inside libxml2's C code.
void readerError(void* arg, const char* msg, xmlParserSeverities severity, xmlTextReaderLocatorPtr) {
    auto* state = static_cast<ReaderState*>(arg);
    if (!state->error.isEmpty() ||
        (severity != XML_PARSER_SEVERITY_ERROR && severity != XML_PARSER_SEVERITY_VALIDITY_ERROR))
        return;
    // The error being reported is the thread's last one: its code, names and place.
    const xmlError* e = xmlGetLastError();
    // Comparing the messages guards against wording an unrelated error that happens to be the
    // thread's last. If they differ, the message is used as it came and the code stays 0, so
    // ReaderError does not draw conclusions from it.
    const bool same = e && e->message && QString::fromUtf8(e->message).trimmed() == QString::fromUtf8(msg).trimmed();
    state->error = same ? reasonOf(e)
                        : QStringLiteral("ошибка разбора XML (") + QString::fromUtf8(msg).trimmed() + QLatin1Char(')');
    state->code = same ? e->code : 0;
}

// The handler's argument is the one link from a reader to its state. It is cast only if the
// handler is readerError; with another handler the argument could be of a different type, and the
// result is null.
ReaderState* stateOf(xmlTextReader* reader) {
    xmlTextReaderErrorFunc f = nullptr;
    void* arg = nullptr;
    xmlTextReaderGetErrorHandler(reader, &f, &arg);
    return f == readerError ? static_cast<ReaderState*>(arg) : nullptr;
}
} // namespace

void ReaderDeleter::operator()(xmlTextReader* r) const {
    // The order matters: the state is found while the reader still exists, and deleted after the
    // reader, which holds it as its input and error context.
    ReaderState* state = stateOf(r);
    xmlFreeTextReader(r);
    delete state;
}

// Returns an empty pointer if the file does not open or the reader cannot be made, in which case
// the unique_ptr frees the state. Errors in the content show up later, while reading, through
// ReaderError.
ReaderPtr OpenReader(const QString& fileName) {
    auto state = std::make_unique<ReaderState>();
    state->file.setFileName(fileName);
    if (!state->file.open(QIODevice::ReadOnly)) return ReaderPtr();
    // As Parse: no DTD, no entities, nothing from the network.
    const int options = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;
    xmlTextReader* r = xmlReaderForIO(readFile, nullptr, state.get(), nullptr, nullptr, options);
    if (!r) return ReaderPtr();
    // From here the reader's deleter owns the state, which it finds again through this handler.
    // Installing another error handler on the reader would cut that link, and the state would not
    // be freed.
    xmlTextReaderSetErrorHandler(r, readerError, state.release());
    return ReaderPtr(r);
}

// openElement is the name of the element the caller was still inside, or empty if there was none.
// It decides whether a "data after the end" error is told as such or as a file cut short.
QString ReaderError(xmlTextReader* reader, const QString& openElement) {
    const ReaderState* state = stateOf(reader);
    if (!state || state->error.isEmpty()) return QStringLiteral("ошибка разбора XML");
    // The reader tells a file that breaks off inside an element as content
    // after the document's end.
    if (state->code == XML_ERR_DOCUMENT_END && !openElement.isEmpty())
        return QStringLiteral("документ обрывается: элемент \"") + openElement + QStringLiteral("\" не закрыт");
    return state->error;
}

// In a document without a root the new element becomes the root. Otherwise it is attached to
// nothing, and the caller must append or free it. A name such as "ed:Sum" is stored whole as the
// node's name with no namespace attached, which IsNamed and QName allow for.
xmlNode* NewElement(xmlDoc* doc, const QString& qname) {
    QByteArray n = checkedName(qname);
    xmlNode* e = xmlNewDocNode(doc, nullptr, X(n), nullptr);
    if (doc && !xmlDocGetRootElement(doc)) xmlDocSetRootElement(doc, e);
    return e;
}

xmlNode* AppendElement(xmlNode* parent, const QString& qname) {
    QByteArray n = checkedName(qname);
    xmlNode* e = xmlNewDocNode(parent->doc, nullptr, X(n), nullptr);
    return xmlAddChild(parent, e);
}

// Use the returned node, not the argument. Across documents a deep copy is added and the original
// stays in its place; within one document the node is moved. libxml2 may also merge an added text
// node into a neighbouring text and free it.
xmlNode* AppendChild(xmlNode* parent, xmlNode* child) {
    if (child->doc != parent->doc) {
        xmlNode* copy = xmlDocCopyNode(child, parent->doc, 1);
        return xmlAddChild(parent, copy);
    }
    xmlUnlinkNode(child);
    return xmlAddChild(parent, child);
}

QString QName(const xmlNode* node) {
    if (!node) return QString();
    if (node->type == XML_TEXT_NODE) return QStringLiteral("#text");
    if (node->type == XML_CDATA_SECTION_NODE) return QStringLiteral("#cdata-section");
    if (node->ns && node->ns->prefix && node->type == XML_ELEMENT_NODE)
        return Q(node->ns->prefix) + QLatin1Char(':') + Q(node->name);
    return Q(node->name);
}

QString Text(const xmlNode* node) {
    if (!node) return QString();
    // Text and CDATA nodes give their own content; for an element the text of the whole subtree is
    // joined, so "<a>x<b>y</b>z</a>" gives "xyz".
    if (node->type == XML_TEXT_NODE || node->type == XML_CDATA_SECTION_NODE) return Q(node->content);
    QByteArray out;
    collectText(node, out);
    return QString::fromUtf8(out);
}

// Pointers to the former children, elements included, are invalid after this call.
void SetText(xmlNode* node, const QString& text) {
    // Replaces the children by one text node (none for an empty text).
    xmlNode* c = node->children;
    while (c) {
        xmlNode* next = c->next;
        xmlUnlinkNode(c);
        xmlFreeNode(c);
        c = next;
    }
    if (!text.isEmpty()) {
        QByteArray t = text.toUtf8();
        // The text is stored raw and escaped on serialisation, so "a&b" must be passed as it is;
        // escaping it beforehand would escape it twice.
        xmlAddChild(node, xmlNewDocTextLen(node->doc, X(t), int(t.size())));
    }
}

void SetAttribute(xmlNode* element, const QString& name, const QString& value) {
    SetAttributeUtf8(element, name.toUtf8(), value);
}

void SetAttributeUtf8(xmlNode* element, const QByteArray& name, const QString& value) {
    const QByteArray v = value.toUtf8();
    // With a prefixed name libxml2 looks for a declaration of the prefix in scope and ties the
    // attribute to that namespace. If there is none, the whole name is kept as the attribute's
    // name.
    xmlSetProp(element, X(name), X(v)); // an existing attribute keeps its place
}

namespace {
// libxml2 keeps namespace declarations in nsDef, apart from the attributes, whereas the DOM shows
// them as attributes. This looks up "xmlns" or "xmlns:a" (mid(6) gives "a") among the element's
// own declarations, not those inherited from above.
const xmlNs* findNsDef(const xmlNode* e, const QString& name) {
    if (name == QLatin1String("xmlns")) {
        for (const xmlNs* ns = e->nsDef; ns; ns = ns->next)
            if (!ns->prefix) return ns;
    } else if (name.startsWith(QLatin1String("xmlns:"))) {
        QByteArray p = name.mid(6).toUtf8();
        for (const xmlNs* ns = e->nsDef; ns; ns = ns->next)
            if (ns->prefix && p == reinterpret_cast<const char*>(ns->prefix)) return ns;
    }
    return nullptr;
}

// Returns the first match in attribute order. A name with a prefix is compared in both parts with
// an attribute that has a prefixed namespace. Without a prefix the local name is enough, so "type"
// also finds "xsi:type". An attribute stored without a namespace under the literal name "a:b" is
// matched whole.
xmlAttr* findAttr(const xmlNode* e, const QByteArray& n) {
    int colon = n.indexOf(':');
    for (xmlAttr* a = e->properties; a; a = a->next) {
        if (a->ns && a->ns->prefix && colon > 0) {
            if (n.left(colon) == reinterpret_cast<const char*>(a->ns->prefix) &&
                n.mid(colon + 1) == reinterpret_cast<const char*>(a->name))
                return a;
        } else if (n == reinterpret_cast<const char*>(a->name)) {
            return a;
        }
    }
    return nullptr;
}
} // namespace

QString Attribute(const xmlNode* element, const QString& name) {
    if (!element || element->type != XML_ELEMENT_NODE) return QString();
    if (const xmlNs* ns = findNsDef(element, name)) return Q(ns->href);
    return AttributeUtf8(element, name.toUtf8());
}

// A missing attribute gives a null QString and an empty one a non-null empty string, so isNull
// tells them apart. Namespace declarations are not looked at here; Attribute does that first.
QString AttributeUtf8(const xmlNode* element, const QByteArray& utf8Name) {
    if (!element || element->type != XML_ELEMENT_NODE) return QString();
    if (xmlAttr* a = findAttr(element, utf8Name)) {
        // Most values are one text node: no copy through libxml2.
        if (a->children && !a->children->next && a->children->type == XML_TEXT_NODE) return Q(a->children->content);
        // A value with entity references can be several nodes; the last argument 1 asks for the
        // references to be replaced by their text. The returned string belongs to this code and is
        // freed below.
        xmlChar* v = xmlNodeListGetString(element->doc, a->children, 1);
        QString r = v ? Q(v) : QStringLiteral("");
        xmlFree(v);
        return r;
    }
    return QString();
}

bool HasAttribute(const xmlNode* element, const QString& name) {
    return element && (findNsDef(element, name) || findAttr(element, name.toUtf8()));
}

// Declarations count too, matching RemoveFirstAttribute, so a loop of the two ends once both lists
// are empty.
bool HasAttributes(const xmlNode* element) {
    return element && element->type == XML_ELEMENT_NODE && (element->properties || element->nsDef);
}

void RemoveFirstAttribute(xmlNode* element) {
    if (element->nsDef) {
        // Only a declaration no node of the subtree uses may go.
        xmlNs* ns = element->nsDef;
        // The declaration is taken out of the list before it is freed. Nodes point at it directly,
        // and so do prefixed attributes, which are still present because declarations go first.
        element->nsDef = ns->next;
        ns->next = nullptr;
        xmlFreeNs(ns);
        return;
    }
    if (xmlAttr* a = element->properties) xmlRemoveProp(a);
}

xmlNode* FirstChild(const xmlNode* node) { return node ? node->children : nullptr; }

xmlNode* FirstElementChild(const xmlNode* node) {
    for (xmlNode* c = node ? node->children : nullptr; c; c = c->next)
        if (c->type == XML_ELEMENT_NODE) return c;
    return nullptr;
}

// Counts nodes of all kinds, text and comments included, so the indexes match those of ChildAt.
int ChildCount(const xmlNode* node) {
    int n = 0;
    for (xmlNode* c = node ? node->children : nullptr; c; c = c->next) ++n;
    return n;
}

xmlNode* ChildAt(const xmlNode* node, int index) {
    xmlNode* c = node ? node->children : nullptr;
    for (; c && index > 0; c = c->next) --index;
    // With two children, index 2 runs down to 0 just as c becomes null, so null is returned. A
    // larger index stops above 0, and a negative one skips the loop and fails this test. The list
    // is walked from the start each time, so stepping through children by index is quadratic.
    return index == 0 ? c : nullptr;
}

// Compares in place, without building a string, because findDesc calls it for each element it
// visits.
bool IsNamed(const xmlNode* element, const QByteArray& utf8QName) {
    const char* local = reinterpret_cast<const char*>(element->name);
    if (element->ns && element->ns->prefix) {
        const char* prefix = reinterpret_cast<const char*>(element->ns->prefix);
        const qsizetype n = qsizetype(strlen(prefix));
        // For "ed:Sum" and prefix "ed", n is 2: position 2 must be the colon and the rest from
        // position 3 must equal the local name. The size test comes first so that position n
        // exists.
        return utf8QName.size() > n && utf8QName[n] == ':' && memcmp(utf8QName.constData(), prefix, size_t(n)) == 0 &&
               strcmp(utf8QName.constData() + n + 1, local) == 0;
    }
    // Reached without a prefix: an element in a default namespace matches its bare name, and one
    // made by NewElement as "ed:Sum" matches that whole string.
    return utf8QName == local;
}

xmlNode* FindDescendant(const xmlNode* node, const QString& qname) {
    if (!node) return nullptr;
    return const_cast<xmlNode*>(findDesc(node, qname.toUtf8()));
}

// The whole subtree is searched for qname before bareName is tried, so a deep qualified match wins
// over a nearer bare one. Equal names skip the second search.
xmlNode* FindDescendant2(const xmlNode* node, const QString& qname, const QString& bareName) {
    if (xmlNode* n = FindDescendant(node, qname)) return n;
    return qname == bareName ? nullptr : FindDescendant(node, bareName);
}

namespace {
// One output buffer per thread, emptied and reused: a message is serialised
// without allocating and growing a buffer each time.
struct DumpBuffer {
    xmlBufferPtr buf = xmlBufferCreateSize(16384);
    ~DumpBuffer() { xmlBufferFree(buf); }
};

// make must copy the bytes, since the buffer is emptied by the next call. The variable exists once
// per result type, so a thread using both Serialize and SerializeUtf8 holds two buffers.
template <class R> R dump(const xmlNode* node, R (*make)(const char*, qsizetype)) {
    thread_local DumpBuffer out;
    xmlBufferEmpty(out.buf);
    // A document without an encoding has its attribute values dumped with
    // every non-ASCII character as a character reference, while text stays
    // plain; the text is UTF-8 either way, so the dump is told so and both
    // keep their characters.
    xmlDoc* doc = node->doc;
    const bool noEncoding = doc && !doc->encoding;
    // Duplicated with libxml2's allocator because the field is released with xmlFree. The document
    // is changed for the length of the dump even though the node is const, so two threads must not
    // serialise nodes of one document at once.
    if (noEncoding) doc->encoding = xmlStrdup(BAD_CAST "UTF-8");
    // The two zeros mean no indentation level and no formatting, so no white space is added
    // between elements.
    xmlNodeDump(out.buf, doc, const_cast<xmlNode*>(node), 0, 0);
    if (noEncoding) {
        xmlFree(const_cast<xmlChar*>(doc->encoding));
        doc->encoding = nullptr;
    }
    R r = make(reinterpret_cast<const char*>(xmlBufferContent(out.buf)), xmlBufferLength(out.buf));
    if (xmlBufferLength(out.buf) > (1 << 20)) { // a large packet's room is not kept
        xmlBufferFree(out.buf);
        out.buf = xmlBufferCreateSize(16384);
    }
    return r;
}
} // namespace

QByteArray SerializeUtf8(const xmlNode* node) {
    if (!node) return QByteArray();
    return dump<QByteArray>(node, [](const char* p, qsizetype n) { return QByteArray(p, n); });
}

// Needs well-formed UTF-8, because the room is counted from the lead bytes.
QString TextOfUtf8(const char* p, qsizetype n) {
    // Exactly the room the text needs (a conversion that reserves a unit per
    // byte keeps a third more for Cyrillic text, for as long as it is kept).
    qsizetype units = 0;
    for (qsizetype i = 0; i < n; ++i) {
        const unsigned char c = static_cast<unsigned char>(p[i]);
        // Continuation bytes (10xxxxxx) add nothing, and a four-byte sequence becomes a surrogate
        // pair. One Latin letter, one Cyrillic letter and one emoji are 1 + 2 + 4 = 7 bytes and
        // give 1 + 1 + 2 = 4 units.
        if ((c & 0xC0) != 0x80) units += c >= 0xF0 ? 2 : 1;
    }
    QString s(units, Qt::Uninitialized);
    thread_local QStringDecoder decoder(QStringDecoder::Utf8);
    // The decoder is reused by the thread, so what an earlier text left in it must not run into
    // this one.
    decoder.resetState();
    const QChar* end = decoder.appendToBuffer(s.data(), QByteArrayView(p, n));
    // Cuts the string to what was really written, for example when the decoder swallows a leading
    // byte order mark that was counted.
    s.truncate(end - s.constData());
    return s;
}

QString Serialize(const xmlNode* node) {
    if (!node) return QString();
    return dump<QString>(node, TextOfUtf8);
}

QByteArray SerializeStandalone(const xmlNode* node) {
    // A detached node or a document's root has no element above it to inherit declarations from,
    // so it is dumped directly without a copy.
    if (!node || !node->parent || node->parent->type == XML_DOCUMENT_NODE) return SerializeUtf8(node);
    // A copy declares the namespaces its names use, so the text parses alone.
    XmlDocPtr doc = CopyToNewDocument(node);
    return SerializeUtf8(xmlDocGetRootElement(doc.get()));
}

namespace {
// A schema instance's type names its type by a prefix declared above the
// element: the copy's root declares each such prefix it does not see.
void declareTypePrefixes(const xmlNode* source, xmlNode* root) {
    // libxml2's copy brings along namespaces used in names, but a prefix inside an attribute value
    // is plain text to it. For xsi:type="s:T" with xmlns:s="urn:s" on an ancestor, the copy's root
    // gets xmlns:s="urn:s"; without it the type name could not be resolved.
    for (const xmlAttr* a = source->properties; a; a = a->next) {
        if (!a->ns || !a->ns->href || !xmlStrEqual(a->name, BAD_CAST "type") ||
            !xmlStrEqual(a->ns->href, BAD_CAST "http://www.w3.org/2001/XMLSchema-instance"))
            continue;
        xmlChar* v = xmlNodeListGetString(a->doc, a->children, 1);
        const QByteArray value = QByteArray(v ? reinterpret_cast<const char*>(v) : "").trimmed();
        xmlFree(v);
        const qsizetype colon = value.indexOf(':');
        // Skips a type without a prefix, such as "T", where colon is -1, and one starting with a
        // colon.
        if (colon <= 0) continue;
        const QByteArray prefix = value.left(colon);
        // Searched from the source element upwards in the original tree, since the copy no longer
        // has those ancestors.
        const xmlNs* named = xmlSearchNs(source->doc, const_cast<xmlNode*>(source), BAD_CAST prefix.constData());
        if (named && named->href && !xmlSearchNs(root->doc, root, BAD_CAST prefix.constData()))
            xmlNewNs(root, named->href, BAD_CAST prefix.constData());
    }
    for (const xmlNode* c = source->children; c; c = c->next)
        if (c->type == XML_ELEMENT_NODE) declareTypePrefixes(c, root);
}
} // namespace

// The node must be a non-null element. It is copied with its subtree and attributes and stays
// where it was; the copy belongs to the returned document.
XmlDocPtr CopyToNewDocument(const xmlNode* node) {
    XmlDocPtr doc = NewDocument();
    xmlNode* copy = xmlDocCopyNode(const_cast<xmlNode*>(node), doc.get(), 1);
    xmlDocSetRootElement(doc.get(), copy);
    // Runs after the copy because it compares two trees: prefixes are resolved in the source and
    // declared on the copy's root.
    declareTypePrefixes(node, copy);
    return doc;
}

} // namespace paxel::xml
