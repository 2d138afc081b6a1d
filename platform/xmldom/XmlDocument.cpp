// Documents: parsing, saving, node factories, properties, XPath.

#include "XmlDomPrivate.h"
#include "XmlPlainReader.h"

#include "rtl/Exception.h"
#include "rtl/FileWrite.h"

#include <QFile>
#include <QStringDecoder>

#include <libxml/SAX2.h>
#include <libxml/encoding.h>
#include <libxml/parserInternals.h>
#include <libxml/xmlIO.h>
#include <libxml/xmlerror.h>
#include <libxml/xpath.h>
#include <libxml/xpathInternals.h>

#include <cstring>

namespace xmldom {

using namespace detail;

// Turns text or bytes into a libxml2 tree held by a DocData, and creates nodes, saves, keeps
// properties and runs XPath over that tree. Loads meet in parseInto, which tries readPlainDocument
// first and falls back to parseWithLibxml; a good parse replaces the old tree, a failed one leaves
// an empty document and a filled error. Parser callbacks find the running parse through a
// thread-local Capture. Set white space handling before a load, and selection namespaces before a
// query, because both are read at that moment.
int parseOptions() {
    // No XML_PARSE_NOENT (entities stay references), no XML_PARSE_DTDLOAD or
    // DTDATTR (nothing outside the text is read), no network.
    return XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_BIG_LINES;
}

namespace {

// Above this size libxml2's default limits (text node length, lookahead)
// can refuse a legitimate document; such inputs are parsed with the limits
// lifted, and entity declarations are refused instead.
constexpr qsizetype kHugeInput = 10000000;

// State of one libxml2 parse. It lives on the stack of parseWithLibxml and is filled by the
// callbacks below; once have is set, later errors are ignored, so the first one is what gets
// reported.
struct Capture {
    bool have = false;
    int code = 0;
    int line = 0;
    int column = 0;
    QByteArray message;
    bool entityRefused = false;
    // Character data goes through onCharacters (when the parser uses one
    // handler for it and for ignorable whitespace), which notes whether any
    // whitespace-only run was seen: without one the tree has no blank text
    // node to drop and the stripping walk is skipped.
    charactersSAXFunc characters = nullptr;
    bool blankRun = false;
};

// The callbacks are not handed the Capture, so they look for it here. Null when no parse runs on
// this thread; parseWithLibxml puts back the earlier value when it is done.
thread_local Capture* tCapture = nullptr;

// An empty run counts as blank. The parser may deliver one text in several runs, so a blank run is
// just a hint that a blank node may exist; stripBlanks decides on the whole node.
bool isBlankRun(const xmlChar* s, int len) {
    for (int i = 0; i < len; ++i)
        if (s[i] != ' ' && s[i] != '\t' && s[i] != '\r' && s[i] != '\n') return false;
    return true;
}

// Forwards to the handler that was saved before the swap, so the tree is built as usual. Once one
// blank run is known, further runs are no longer scanned.
void onCharacters(void* ctx, const xmlChar* s, int len) {
    Capture* c = tCapture;
    if (c && !c->blankRun && isBlankRun(s, len)) c->blankRun = true;
    if (c && c->characters) c->characters(ctx, s, len);
}

// Warnings are passed over, since a document with warnings alone is still accepted. For parser
// errors libxml2 puts the column in int2.
void onError(void*, xmlErrorPtr err) {
    Capture* c = tCapture;
    if (!c || !err || c->have || err->level < XML_ERR_ERROR) return;
    c->have = true;
    c->code = err->code;
    c->line = err->line;
    c->column = err->int2;
    // The message belongs to libxml2 and ends in a line break, so it is copied and trimmed here.
    c->message = QByteArray(err->message ? err->message : "").trimmed();
}

// What the parser found, in the reader's words: its own texts are English
// and name its internals. Kinds it seldom reports fall to the general text.
QString knownParseErrorReason(int code) {
    switch (code) {
    case XML_ERR_DOCUMENT_EMPTY: return QStringLiteral("Документ пуст");
    case XML_ERR_DOCUMENT_START: return QStringLiteral("Документ не начинается с элемента");
    case XML_ERR_DOCUMENT_END:
    case XML_ERR_EXTRA_CONTENT: return QStringLiteral("Лишние данные после конца документа");
    case XML_ERR_INVALID_CHAR:
    case XML_ERR_INVALID_HEX_CHARREF:
    case XML_ERR_INVALID_DEC_CHARREF:
    case XML_ERR_INVALID_CHARREF: return QStringLiteral("Недопустимый символ");
    case XML_ERR_INVALID_ENCODING: return QStringLiteral("Текст не соответствует кодировке документа");
    case XML_ERR_UNKNOWN_ENCODING:
    case XML_ERR_UNSUPPORTED_ENCODING: return QStringLiteral("Неизвестная кодировка документа");
    case XML_ERR_ENTITYREF_SEMICOL_MISSING:
    case XML_ERR_ENTITYREF_NO_NAME: return QStringLiteral("Неверная ссылка на сущность (символ & без ;)");
    case XML_ERR_UNDECLARED_ENTITY:
    case XML_WAR_UNDECLARED_ENTITY: return QStringLiteral("Ссылка на необъявленную сущность");
    // refuseEntity reports under this code too, which is why the text speaks of the document's
    // size.
    case XML_ERR_ENTITY_LOOP: return QStringLiteral("Объявления сущностей в документе такого размера не принимаются");
    case XML_ERR_LT_IN_ATTRIBUTE: return QStringLiteral("Символ < в значении атрибута");
    case XML_ERR_ATTRIBUTE_NOT_STARTED:
    case XML_ERR_ATTRIBUTE_WITHOUT_VALUE:
    case XML_ERR_ATTRIBUTE_NOT_FINISHED:
    case XML_ERR_STRING_NOT_STARTED:
    case XML_ERR_STRING_NOT_CLOSED:
    case XML_ERR_LITERAL_NOT_STARTED:
    case XML_ERR_LITERAL_NOT_FINISHED:
    case XML_ERR_VALUE_REQUIRED: return QStringLiteral("Неверно записано значение атрибута");
    case XML_ERR_ATTRIBUTE_REDEFINED: return QStringLiteral("Атрибут повторён в элементе");
    case XML_ERR_EQUAL_REQUIRED: return QStringLiteral("Ожидался знак = после имени атрибута");
    case XML_ERR_NAME_REQUIRED: return QStringLiteral("Ожидалось имя элемента или атрибута");
    case XML_ERR_SPACE_REQUIRED: return QStringLiteral("Ожидался пробел");
    case XML_ERR_GT_REQUIRED: return QStringLiteral("Ожидался символ >");
    case XML_ERR_LTSLASH_REQUIRED:
    case XML_ERR_TAG_NAME_MISMATCH: return QStringLiteral("Закрывающий тег не соответствует открывающему");
    case XML_ERR_TAG_NOT_FINISHED:
    case XML_ERR_NOT_WELL_BALANCED: return QStringLiteral("Элемент не закрыт до конца документа");
    case XML_ERR_COMMENT_NOT_FINISHED:
    case XML_ERR_HYPHEN_IN_COMMENT: return QStringLiteral("Неверно записан комментарий");
    case XML_ERR_CDATA_NOT_FINISHED:
    case XML_ERR_MISPLACED_CDATA_END: return QStringLiteral("Неверно записан раздел CDATA");
    case XML_ERR_PI_NOT_STARTED:
    case XML_ERR_PI_NOT_FINISHED:
    case XML_ERR_XMLDECL_NOT_STARTED:
    case XML_ERR_XMLDECL_NOT_FINISHED:
    case XML_ERR_RESERVED_XML_NAME:
    case XML_ERR_VERSION_MISSING: return QStringLiteral("Неверно записано объявление XML или инструкция обработки");
    case XML_ERR_DOCTYPE_NOT_FINISHED: return QStringLiteral("Неверно записано объявление типа документа");
    case XML_NS_ERR_UNDEFINED_NAMESPACE: return QStringLiteral("Префикс пространства имён не объявлен");
    case XML_NS_ERR_QNAME:
    case XML_NS_ERR_XML_NAMESPACE:
    case XML_NS_ERR_ATTRIBUTE_REDEFINED: return QStringLiteral("Неверно записано имя с префиксом пространства имён");
    case XML_ERR_NO_MEMORY: return QStringLiteral("Недостаточно памяти для разбора документа");
    default: break;
    }
    // An empty string means the code has no text of its own; parseErrorReason then supplies the
    // general one.
    return QString();
}

// Gives a text for every code. Code 1, which the switch does not list, becomes the general
// sentence ending in "(ошибка разбора 1)".
QString parseErrorReason(int code) {
    const QString known = knownParseErrorReason(code);
    return known.isEmpty() ? QStringLiteral("Документ XML составлен неверно (ошибка разбора %1)").arg(code) : known;
}

// A static inside the function is built on first use, so the log can be set even while other
// static objects are still being initialised. The reference lets SetParseFailureLog replace it.
ParseFailureLog& parseFailureLog() {
    static ParseFailureLog log;
    return log;
}

// Stands in for the parser's own entityDecl handler during a huge parse, so the declared entity is
// not added to the document. The refusal is recorded before the parser is stopped; with have set,
// onError ignores whatever the stop itself reports.
void refuseEntity(void* ctx, const xmlChar*, int, const xmlChar*, const xmlChar*, xmlChar*) {
    xmlParserCtxtPtr ctxt = static_cast<xmlParserCtxtPtr>(ctx);
    if (tCapture && !tCapture->have) {
        tCapture->have = true;
        tCapture->entityRefused = true;
        tCapture->code = XML_ERR_ENTITY_LOOP;
        tCapture->line = ctxt->input ? ctxt->input->line : 0;
        tCapture->column = ctxt->input ? ctxt->input->col : 0;
        tCapture->message = "Entity declarations are not accepted in documents of this size";
    }
    xmlStopParser(ctxt);
}

// Works on the complete, zero-terminated content of a node, unlike isBlankRun, which gets a
// pointer and a length. A null content is an empty text and counts as blank.
bool isBlank(const xmlChar* s) {
    if (!s) return true;
    for (; *s; ++s)
        if (*s != ' ' && *s != '\t' && *s != '\r' && *s != '\n') return false;
    return true;
}

// Drops whitespace-only text nodes (not CDATA), except under
// xml:space="preserve".
void stripBlanks(xmlNodePtr parent, bool preserve) {
    xmlNodePtr c = parent->children;
    while (c) {
        // Taken before the node is looked at, because c may be freed below.
        xmlNodePtr next = c->next;
        if (c->type == XML_TEXT_NODE) {
            if (!preserve && isBlank(c->content)) {
                // xmlFreeNode does not detach a node, so it has to leave its siblings first or
                // they would point to freed memory.
                xmlUnlinkNode(c);
                xmlFreeNode(c);
            }
        } else if (c->type == XML_ELEMENT_NODE) {
            // Starts from the parent's setting; a value other than "preserve" or "default" leaves
            // it inherited. With "preserve" on an outer element and "default" on an inner one,
            // blanks directly in the outer stay and those in the inner go.
            bool p = preserve;
            if (xmlChar* sp = xmlGetNsProp(c, BAD_CAST "space", XML_XML_NAMESPACE)) {
                if (xmlStrEqual(sp, BAD_CAST "preserve"))
                    p = true;
                else if (xmlStrEqual(sp, BAD_CAST "default"))
                    p = false;
                // xmlGetNsProp returns a copy that the caller must free.
                xmlFree(sp);
            }
            if (c->children) stripBlanks(c, p);
        }
        c = next;
    }
}

// The pseudo-attributes of an XML declaration at the start of data, or a
// null array when there is none.
QByteArray declarationOf(const QByteArray& data) {
    QByteArray head;
    // With a UTF-16 byte order mark the start is decoded first, since the comparisons below work
    // on single-byte characters. The first 1024 bytes are looked at, not the whole document.
    if (data.startsWith("\xFF\xFE") || data.startsWith("\xFE\xFF")) {
        QStringDecoder dec(data.startsWith("\xFF\xFE") ? QStringConverter::Utf16LE : QStringConverter::Utf16BE);
        QString s = dec(data.mid(2, 1024));
        head = s.toUtf8();
    } else {
        head = data.left(1024);
        if (head.startsWith("\xEF\xBB\xBF")) head.remove(0, 3);
    }
    // "<?xml" takes five bytes, so a sixth must exist before head[5] is read.
    if (!head.startsWith("<?xml") || head.size() < 6) return QByteArray();
    char c = head[5];
    // White space must follow the name; otherwise "<?xml-stylesheet" would be taken for a
    // declaration.
    if (c != ' ' && c != '\t' && c != '\r' && c != '\n') return QByteArray();
    int end = head.indexOf("?>", 5);
    if (end < 0) return QByteArray();
    QByteArray decl = head.mid(5, end - 5).trimmed();
    // Null means there is no declaration, so one that is present but holds nothing has to come
    // back as an empty, non-null array.
    if (decl.isNull()) decl = QByteArray("");
    return decl;
}

// Bytes of text.toUtf8(), without converting (an unpaired surrogate
// becomes one '?').
qsizetype utf8Size(QStringView text) {
    qsizetype n = 0;
    for (qsizetype i = 0, size = text.size(); i < size; ++i) {
        // Adds the UTF-8 length of each UTF-16 unit: "aж€" gives 1 + 2 + 3 = 6.
        const char16_t u = text[i].unicode();
        if (u < 0x80)
            n += 1;
        else if (u < 0x800)
            n += 2;
        else if (QChar::isHighSurrogate(u) && i + 1 < size && QChar::isLowSurrogate(text[i + 1].unicode())) {
            // A surrogate pair is two units but one character of four bytes, so the low half is
            // skipped as well.
            n += 4;
            ++i;
        } else if (QChar::isSurrogate(u))
            n += 1;
        else
            n += 3;
    }
    return n;
}

// Hands a text to the parser as UTF-8 a slice at a time, so that a large
// reply is never held as a second, UTF-8 copy. The slices join into exactly
// text.toUtf8(): a surrogate pair is never cut.
struct Utf8Feed {
    // Counted in UTF-16 units, not bytes. At three bytes a unit at most, one slice takes up to
    // 49152 bytes once converted.
    static constexpr qsizetype kSlice = 16384;
    // A view, not a copy: the string behind it must stay unchanged until the parse ends.
    QStringView text;
    // Index of the first unit not yet converted. It starts at 1 when the text begins with a byte
    // order mark.
    qsizetype next = 0;
    QByteArray slice;
    // Bytes of slice already handed out; when it reaches the slice's size, the next slice is
    // converted.
    qsizetype used = 0;

    // Read callback for xmlCtxtReadIO: returns the number of bytes written, and 0 at the end of
    // the text. One call may use up several slices, and a slice may be spread over several calls.
    static int read(void* context, char* buffer, int len) {
        Utf8Feed* f = static_cast<Utf8Feed*>(context);
        int written = 0;
        while (written < len) {
            if (f->used == f->slice.size()) {
                const qsizetype left = f->text.size() - f->next;
                if (left == 0) break;
                qsizetype n = std::min(kSlice, left);
                // If the slice would end on the first half of a pair, that half is left for the
                // next slice; converted apart, both halves would be lost. With a pair at units
                // 16383 and 16384, this slice takes 16383 units and the next one starts with the
                // pair. This shortens full slices alone, so n stays above zero and the loop moves
                // on.
                if (n < left && f->text[f->next + n - 1].isHighSurrogate()) --n;
                f->slice = f->text.mid(f->next, n).toUtf8();
                f->next += n;
                f->used = 0;
            }
            const int k = int(std::min<qsizetype>(len - written, f->slice.size() - f->used));
            std::memcpy(buffer + written, f->slice.constData() + f->used, size_t(k));
            written += k;
            f->used += k;
        }
        return written;
    }
};

QString lineOf(const QString& text, int line, int* lineStart) {
    int pos = 0;
    for (int l = 1; l < line && pos >= 0; ++l) {
        pos = text.indexOf(QLatin1Char('\n'), pos);
        if (pos >= 0) ++pos;
    }
    if (pos < 0) {
        *lineStart = 0;
        return QString();
    }
    *lineStart = pos;
    int end = text.indexOf(QLatin1Char('\n'), pos);
    QString s = text.mid(pos, end < 0 ? -1 : end - pos);
    if (s.endsWith(QLatin1Char('\r'))) s.chop(1);
    return s;
}

} // namespace

// Unlike parseErrorReason, gives an empty string for a code without its own text, so the caller
// can choose another wording.
QString ParseErrorReason(int code) { return knownParseErrorReason(code); }

// Replaces the log for the whole process. An empty one turns logging off, because parseWithLibxml
// tests it before the call.
void SetParseFailureLog(ParseFailureLog log) { parseFailureLog() = std::move(log); }

static bool parseWithLibxml(DocData* d, const QByteArray* data, const QString* text, const QByteArray& utf8,
                            qsizetype size, const QString& url, xmlDocPtr* out);

// Parses bytes, or a text given as text (its declared encoding ignored),
// into a new tree of d; on failure fills d->error and leaves an empty tree.
// A text may also come as its UTF-8 (textUtf8: not huge, no byte order mark).
static bool parseInto(DocData* d, const QByteArray* data, const QString* text, const QString& url,
                      xmlDictPtr shareDict = nullptr, const QByteArray* textUtf8 = nullptr) {
    ensureInit();
    // Cleared first, so that a successful load leaves no earlier error behind. The failure path
    // fills in the other fields one by one and keeps this url.
    d->error = ParseError();
    d->error.url = url;

    // Used just to compare with kHugeInput, so for a text it need not be the exact byte count.
    // More units than the limit means more bytes too, and three times the units is the most the
    // bytes can be. 3,000,000 units make at most 9,000,000 bytes and need no count; 5,000,000
    // could go either way and are measured by utf8Size.
    const qsizetype size = data       ? data->size()
                           : textUtf8 ? textUtf8->size()
                           : text->size() > kHugeInput || 3 * text->size() <= kHugeInput ? text->size()
                                                                                         : utf8Size(*text);
    // A text that is not huge is converted once and parsed from memory; a
    // huge one is fed a slice at a time, never held twice.
    QByteArray utf8;
    if (textUtf8) {
        utf8 = textUtf8->isNull() ? QByteArray("") : *textUtf8;
    } else if (text && size <= kHugeInput) {
        // A byte order mark is dropped, as the parser drops one at the start
        // of bytes it is given whole.
        utf8 = (text->startsWith(QChar(0xFEFF)) ? QStringView(*text).mid(1) : QStringView(*text)).toUtf8();
        // parseWithLibxml takes a null utf8 to mean a huge text to be fed in slices, so an empty
        // text must become an empty but non-null array.
        if (utf8.isNull()) utf8 = QByteArray("");
    }
    // Plain documents (server replies among them) are read by the quick
    // reader; the parser reads whatever it leaves.
    xmlDocPtr doc = nullptr;
    if (size <= kHugeInput) {
        const QByteArray& bytes = data ? *data : utf8;
        doc = readPlainDocument(bytes.constData(), bytes.size(), data == nullptr, url, d->preserveWhiteSpace,
                                shareDict);
    }
    // A null doc here means the quick reader declined or was not asked. When the parser fails as
    // well, it has already set the error and the empty tree, so there is nothing left to do.
    if (!doc && !parseWithLibxml(d, data, text, utf8, size, url, &doc)) return false;

    // libxml2 does not keep the XML declaration as a node. It is put back as a processing
    // instruction named "xml" ahead of the other children, which is where declaredEncoding looks
    // for it when saving.
    QByteArray decl = declarationOf(data ? *data : !utf8.isNull() ? utf8 : text->left(1024).toUtf8());
    if (!decl.isNull()) {
        xmlNodePtr pi = xmlNewDocPI(doc, BAD_CAST "xml", BAD_CAST decl.constData());
        if (!pi) {
            // The new tree does not belong to d yet, so it must be freed here before the exception
            // leaves.
            xmlFreeDoc(doc);
            throw std::bad_alloc();
        }
        linkChild(reinterpret_cast<xmlNodePtr>(doc), pi, doc->children);
    }
    // Done last: until the new tree is complete, d keeps the old one.
    d->replaceTree(doc);
    return true;
}

// The parser's reading of parseInto's input into *out (blank text already
// dropped unless kept); on failure fills d->error, leaves an empty tree and
// returns false.
static bool parseWithLibxml(DocData* d, const QByteArray* data, const QString* text, const QByteArray& utf8,
                            qsizetype size, const QString& url, xmlDocPtr* out) {
    Capture cap;
    // Both the capture and libxml2's structured error handler are saved and put back after the
    // parse, so a caller with handlers of its own finds them unchanged.
    Capture* prevCap = tCapture;
    tCapture = &cap;
    xmlStructuredErrorFunc prevFn = xmlStructuredError;
    void* prevCtx = xmlStructuredErrorContext;
    // The context is null because onError finds its state through tCapture.
    xmlSetStructuredErrorFunc(nullptr, onError);

    xmlDocPtr doc = nullptr;
    xmlParserCtxtPtr ctxt = xmlNewParserCtxt();
    if (ctxt) {
        int opts = parseOptions();
        if (!data) opts |= XML_PARSE_IGNORE_ENC; // a text: its declared encoding is not its own
        if (size > kHugeInput) {
            opts |= XML_PARSE_HUGE;
            ctxt->sax->entityDecl = refuseEntity;
        }
        // The swap is made when one handler serves both kinds of character data, since
        // onCharacters can forward to just one. With white space kept there is nothing to watch
        // for.
        if (!d->preserveWhiteSpace && ctxt->sax->characters &&
            ctxt->sax->ignorableWhitespace == ctxt->sax->characters) {
            cap.characters = ctxt->sax->characters;
            ctxt->sax->characters = ctxt->sax->ignorableWhitespace = onCharacters;
        } else {
            cap.blankRun = true; // not watched: strip as always
        }
        // urlArg points into this array, so it has to live until the parse is over.
        QByteArray url8 = url.toUtf8();
        const char* urlArg = url.isEmpty() ? nullptr : url8.constData();
        Utf8Feed feed;
        if (!data && !utf8.isNull()) {
            // Naming the encoding would send the whole text through a UTF-8
            // to UTF-8 converter. Without a name the parser reads UTF-8 as it
            // stands, unless the first bytes look like another encoding,
            // which only a NUL among them can do in a converted text.
            const bool plain = utf8.size() >= 4 && !std::memchr(utf8.constData(), 0, 4);
            doc = xmlCtxtReadMemory(ctxt, utf8.constData(), int(utf8.size()), urlArg, plain ? nullptr : "UTF-8", opts);
            // The document then says what a named encoding would have.
            if (doc && plain && !doc->encoding) doc->encoding = xmlStrdup(BAD_CAST "UTF-8");
        } else if (text) {
            feed.text = *text;
            // Starts after the byte order mark, as parseInto does for the texts it converts
            // itself.
            if (text->startsWith(QChar(0xFEFF))) feed.next = 1;
            // No close callback is given: the feed is a local variable and holds nothing that
            // needs closing.
            doc = xmlCtxtReadIO(ctxt, &Utf8Feed::read, nullptr, &feed, urlArg, "UTF-8", opts);
        } else {
            // No encoding is named for bytes, so the parser works it out from their byte order
            // mark or declaration.
            doc = xmlCtxtReadMemory(ctxt, data->constData(), int(std::min<qsizetype>(data->size(), INT_MAX)), urlArg,
                                    nullptr, opts);
        }
        // wellFormed alone is not enough. libxml2 reports an undeclared namespace prefix as an
        // error yet still counts the document as well-formed, and a parse stopped by refuseEntity
        // must be rejected too.
        if (doc && (!ctxt->wellFormed || cap.have)) {
            xmlFreeDoc(doc);
            doc = nullptr;
        }
        // Freeing the context leaves the document alone, so doc stays valid.
        xmlFreeParserCtxt(ctxt);
    }

    xmlSetStructuredErrorFunc(prevCtx, prevFn);
    tCapture = prevCap;

    if (!doc) {
        ParseError& e = d->error;
        // Each parser code gets its own number below the base: a mismatched tag, code 76, gives
        // -1072898124. Without a captured error the base itself is used, with the text for an
        // empty document.
        e.errorCode = cap.have ? -1072898048 - cap.code : -1072898048; // 0xC00CE000 - code
        e.reason = parseErrorReason(cap.have ? cap.code : XML_ERR_DOCUMENT_EMPTY);
        e.line = cap.line;
        e.linepos = cap.column;
        // the parser's own words go to whoever keeps the technical detail
        if (cap.have && !url.isEmpty())
            if (const ParseFailureLog& log = parseFailureLog())
                log(QStringLiteral("%1: строка %2, позиция %3: %4")
                        .arg(url)
                        .arg(e.line)
                        .arg(e.linepos)
                        .arg(QString::fromUtf8(cap.message)));
        const QString source = text ? *text : QString::fromUtf8(data ? *data : utf8);
        int lineStart = 0;
        if (e.line > 0) e.srcText = lineOf(source, e.line, &lineStart);
        e.filepos = lineStart + std::max(0, e.linepos - 1);
        // The failed document still gets a tree, because saving and node creation use d->doc
        // without testing it.
        xmlDocPtr empty = xmlNewDoc(BAD_CAST "1.0");
        if (!empty) throw std::bad_alloc();
        d->replaceTree(empty);
        return false;
    }

    // Outside any xml:space attribute blanks are not preserved, hence false at the top.
    if (!d->preserveWhiteSpace && cap.blankRun) stripBlanks(reinterpret_cast<xmlNodePtr>(doc), false);
    *out = doc;
    return true;
}

// ---------------------------------------------------------------- Document

Document::Document() : Node(new DocData, nullptr) {}

// A DocData with a null node pointer is the handle of the document itself.
Document::Document(DocData* d) : Node(d, nullptr) {}

// Guard for methods that cannot work without a document. Simple reads such as parseError and
// documentElement return a default for a null handle instead.
static DocData* needDoc(const Node& n) {
    if (!n.docData()) throw DomError(QStringLiteral("Обращение к пустому документу XML."));
    return n.docData();
}

// A malformed text does not throw: the result is false and parseError holds the reason. The url is
// empty, so such failures are not passed to the failure log.
bool Document::loadXML(const QString& text) {
    DocData* d = needDoc(*this);
    return parseInto(d, nullptr, &text, QString());
}

// As loadXML, but the quick reader is given the name dictionary of the destination's tree to
// share. The libxml2 fallback does not receive it and uses a dictionary of its own.
bool Document::loadXMLFor(const QString& text, const Node& destination) {
    DocData* d = needDoc(*this);
    const xmlDocPtr target = rawDoc(destination);
    return parseInto(d, nullptr, &text, QString(), target ? target->dict : nullptr);
}

bool Document::loadXMLUtf8(const QByteArray& utf8, const Node& destination) {
    DocData* d = needDoc(*this);
    const xmlDocPtr target = rawDoc(destination);
    // Bytes the parsers take as they stand are read so; a text they refuse
    // (not XML, or not UTF-8, which the conversion would have mended) is read
    // as text, so that it is read, or refused with the same error, as before.
    if (utf8.size() <= kHugeInput && !utf8.startsWith("\xEF\xBB\xBF") &&
        parseInto(d, nullptr, nullptr, QString(), target ? target->dict : nullptr, &utf8))
        return true;
    // fromUtf8 puts a replacement character where bytes are not valid UTF-8. The second parse
    // resets the error left by the first, so the caller sees the outcome of this one.
    const QString text = QString::fromUtf8(utf8);
    return parseInto(d, nullptr, &text, QString(), target ? target->dict : nullptr);
}

// The url is not opened; it names the source in the error and in the failure log.
bool Document::loadBytes(const QByteArray& data, const QString& url) {
    DocData* d = needDoc(*this);
    return parseInto(d, &data, nullptr, url);
}

bool Document::load(const QString& path) {
    DocData* d = needDoc(*this);
    rtl::TReadFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        // A file that cannot be opened is reported like a failed parse: false, a filled error and
        // an empty tree, with no exception.
        d->error = ParseError();
        d->error.errorCode = -2146697210; // 0x800C0006: object not found
        d->error.reason = QStringLiteral("Не удалось открыть файл \"%1\": %2").arg(path, f.errorString());
        d->error.url = path;
        xmlDocPtr empty = xmlNewDoc(BAD_CAST "1.0");
        if (!empty) throw std::bad_alloc();
        d->replaceTree(empty);
        return false;
    }
    const QByteArray bytes = f.readAll();
    // The path serves as the url, so a parse failure of a file also reaches the failure log.
    return parseInto(d, &bytes, nullptr, path);
}

ParseError Document::parseError() const { return d_ ? d_->error : ParseError(); }

// Reads the encoding from the "xml" processing instruction at the head of the tree, so a
// declaration changed or added through the DOM decides how the document is saved. Gives an empty
// array when it is absent or badly written.
static QByteArray declaredEncoding(xmlDocPtr doc) {
    xmlNodePtr first = doc->children;
    if (!first || first->type != XML_PI_NODE || !xmlStrEqual(first->name, BAD_CAST "xml") || !first->content)
        return QByteArray();
    QByteArray c(reinterpret_cast<const char*>(first->content));
    int i = c.indexOf("encoding");
    if (i < 0) return QByteArray();
    // Eight is the length of "encoding". In version="1.0" encoding="windows-1251" the word starts
    // at 14, so j is 22, the equals sign.
    int j = i + 8;
    while (j < c.size() && (c[j] == ' ' || c[j] == '\t' || c[j] == '\r' || c[j] == '\n')) ++j;
    if (j >= c.size() || c[j] != '=') return QByteArray();
    ++j;
    while (j < c.size() && (c[j] == ' ' || c[j] == '\t' || c[j] == '\r' || c[j] == '\n')) ++j;
    if (j >= c.size() || (c[j] != '"' && c[j] != '\'')) return QByteArray();
    // The value ends at the same kind of quote that opened it.
    int end = c.indexOf(c[j], j + 1);
    if (end < 0) return QByteArray();
    return c.mid(j + 1, end - j - 1).trimmed();
}

// The tree is first written as UTF-8 and converted afterwards, and just when its declaration names
// another encoding. The bytes therefore agree with the declaration they carry.
QByteArray Document::saveBytes() const {
    DocData* d = needDoc(*this);
    QByteArray utf8;
    serialize(reinterpret_cast<xmlNodePtr>(d->doc), utf8, true);
    QByteArray enc = declaredEncoding(d->doc);
    QByteArray lower = enc.toLower();
    if (enc.isEmpty() || lower == "utf-8" || lower == "utf8") return utf8;
    xmlCharEncodingHandlerPtr h = xmlFindCharEncodingHandler(enc.constData());
    if (!h) throw DomError(QStringLiteral("Неизвестная кодировка \"%1\".").arg(QString::fromLatin1(enc)));
    QByteArray result;
    xmlOutputBufferPtr ob = xmlOutputBufferCreateIO(
        [](void* ctx, const char* buf, int len) {
            static_cast<QByteArray*>(ctx)->append(buf, len);
            return len;
        },
        nullptr, &result, h);
    if (!ob) throw std::bad_alloc();
    // Characters the target code page lacks are written as character
    // references by the encoder.
    int rc = xmlOutputBufferWrite(ob, int(utf8.size()), utf8.constData());
    // The buffer may still hold converted text; flushing passes it to result and shows a late
    // conversion error while rc can record it.
    if (rc >= 0) rc = xmlOutputBufferFlush(ob);
    // Closed before rc is tested, so the buffer is released on the failure path as well.
    xmlOutputBufferClose(ob);
    if (rc < 0)
        throw DomError(QStringLiteral("Не удалось перекодировать документ в \"%1\".").arg(QString::fromLatin1(enc)));
    // A UTF-16 document needs a byte order mark for readers to tell the byte order. One is added
    // just when the encoder wrote neither form.
    if ((lower == "utf-16" || lower == "utf16") && !result.startsWith("\xFF\xFE") && !result.startsWith("\xFE\xFF"))
        result.prepend(QByteArray("\xFF\xFE", 2));
    return result;
}

void Document::save(const QString& path) const {
    // The bytes are made before the file is touched, so a document that cannot be encoded leaves
    // the old file as it was.
    const QByteArray bytes = saveBytes();
    try {
        // File errors are turned into DomError, so callers have a single exception type to handle
        // for a failed save.
        rtl::WriteFileAtomic(path, bytes);
    } catch (const rtl::Exception& e) { throw DomError(e.Message()); }
}

Node Document::documentElement() const {
    if (!d_) return Node();
    return wrapNode(d_, xmlDocGetRootElement(d_->doc));
}

void Document::setDocumentElement(const Node& element) {
    DocData* d = needDoc(*this);
    xmlNodePtr el = static_cast<xmlNodePtr>(element.rawPointer());
    if (!el || el->type != XML_ELEMENT_NODE) wrongKind(el);
    // An existing root is replaced in its place, which keeps comments and instructions on the side
    // of the root where they stood. Appending is for a document without a root.
    Node old = documentElement();
    if (old.isNull())
        appendChild(element);
    else
        replaceChild(element, old);
    (void)d;
}

// Shared last step of the create methods. A null node means libxml2 ran out of memory. The new
// node has no parent, so it is handed to the DocData as an orphan before a handle to it is given
// out.
static Node adoptNew(DocData* d, xmlNodePtr n) {
    if (!n) throw std::bad_alloc();
    d->adoptOrphan(n);
    return wrapNode(d, n);
}

Node Document::createElement(const QString& tagName) {
    DocData* d = needDoc(*this);
    QByteArray q = tagName.toUtf8();
    // Checked before anything is allocated. The name is passed on whole, prefix included, and no
    // namespace is attached.
    checkName(q);
    return adoptNew(d, xmlNewDocNode(d->doc, nullptr, BAD_CAST q.constData(), nullptr));
}

Node Document::createTextNode(const QString& data) {
    DocData* d = needDoc(*this);
    QByteArray v = data.toUtf8();
    return adoptNew(d, xmlNewDocTextLen(d->doc, BAD_CAST v.constData(), int(v.size())));
}

Node Document::createCDATASection(const QString& data) {
    DocData* d = needDoc(*this);
    QByteArray v = data.toUtf8();
    return adoptNew(d, xmlNewCDataBlock(d->doc, BAD_CAST v.constData(), int(v.size())));
}

Node Document::createComment(const QString& data) {
    DocData* d = needDoc(*this);
    QByteArray v = data.toUtf8();
    return adoptNew(d, xmlNewDocComment(d->doc, BAD_CAST v.constData()));
}

// A node made with the target "xml" and placed first in the document acts as its declaration:
// saveBytes takes the encoding from it.
Node Document::createProcessingInstruction(const QString& target, const QString& data) {
    DocData* d = needDoc(*this);
    QByteArray t = target.toUtf8();
    checkName(t);
    QByteArray v = data.toUtf8();
    return adoptNew(d, xmlNewDocPI(d->doc, BAD_CAST t.constData(), BAD_CAST v.constData()));
}

Node Document::createAttribute(const QString& name) {
    DocData* d = needDoc(*this);
    QByteArray q = name.toUtf8();
    checkName(q);
    // libxml2's attribute struct begins with the same fields as its node struct, so the pointer
    // can travel as a node. The null value means the attribute starts without a text child.
    return adoptNew(d, reinterpret_cast<xmlNodePtr>(xmlNewDocProp(d->doc, BAD_CAST q.constData(), nullptr)));
}

Node Document::createDocumentFragment() {
    DocData* d = needDoc(*this);
    return adoptNew(d, xmlNewDocFragment(d->doc));
}

bool Document::preserveWhiteSpace() const { return d_ && d_->preserveWhiteSpace; }
// Takes effect at the next load; blank nodes already dropped from the current tree do not come
// back.
void Document::setPreserveWhiteSpace(bool on) { needDoc(*this)->preserveWhiteSpace = on; }
bool Document::async() const { return d_ && d_->async; }
// The flag is kept for reading back. The load methods finish their work before they return,
// whatever it says.
void Document::setAsync(bool on) { needDoc(*this)->async = on; }

namespace {

// "xmlns:a='uri' xmlns:b="uri2"" -> pairs; throws on bad syntax.
std::vector<std::pair<QByteArray, QByteArray>> parseSelectionNamespaces(const QString& value) {
    std::vector<std::pair<QByteArray, QByteArray>> result;
    QByteArray s = value.toUtf8();
    int i = 0;
    auto skip = [&] {
        while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\r' || s[i] == '\n')) ++i;
    };
    // Builds the exception and leaves the throw to the caller, so each failing check visibly ends
    // the function.
    auto bad = [&]() -> DomError {
        return DomError(QStringLiteral("SelectionNamespaces property value is invalid: %1").arg(value));
    };
    skip();
    while (i < s.size()) {
        if (s.mid(i, 5) != "xmlns") throw bad();
        i += 5;
        QByteArray prefix;
        if (i < s.size() && s[i] == ':') {
            int start = ++i;
            while (i < s.size() && s[i] != '=' && s[i] != ' ' && s[i] != '\t') ++i;
            prefix = s.mid(start, i - start);
            // xmlValidateNCName returns 0 for a valid name. It also refuses a second colon, which
            // the scan above lets into the prefix.
            if (prefix.isEmpty() || xmlValidateNCName(BAD_CAST prefix.constData(), 0) != 0) throw bad();
        }
        skip();
        if (i >= s.size() || s[i] != '=') throw bad();
        ++i;
        skip();
        if (i >= s.size() || (s[i] != '"' && s[i] != '\'')) throw bad();
        char quote = s[i++];
        int end = s.indexOf(quote, i);
        if (end < 0) throw bad();
        QByteArray uri = s.mid(i, end - i);
        i = end + 1;
        // A default namespace has no use in XPath 1.0 name tests; keep only
        // prefixed ones.
        if (!prefix.isEmpty()) {
            // A repeated prefix takes its last value: "xmlns:a='u1' xmlns:a='u2'" leaves the
            // single pair a and u2.
            std::erase_if(result, [&](const auto& p) { return p.first == prefix; });
            result.emplace_back(prefix, uri);
        }
        skip();
    }
    return result;
}

// Further property names that setProperty and getProperty accept. Their values are kept as text;
// ProhibitDTD and ValidateOnParse also set a flag in DocData. The spelling here is the one used as
// the key.
const char* const kFlagProps[] = {
    "ProhibitDTD",           "NewParser",       "ResolveExternals",  "ValidateOnParse",
    "AllowDocumentFunction", "AllowXsltScript", "ServerHTTPRequest", "MultipleErrorMessages",
    "UseInlineSchema",       "ForcedResync",    "MaxElementDepth",   "MaxXMLSize"};

} // namespace

void Document::setProperty(const QString& name, const QString& value) {
    DocData* d = needDoc(*this);
    if (name.compare(QLatin1String("SelectionNamespaces"), Qt::CaseInsensitive) == 0) {
        // Parsed before the text is stored: a bad value throws here and leaves both the map and
        // the text as they were.
        d->nsMap = parseSelectionNamespaces(value);
        d->selectionNamespaces = value;
        return;
    }
    if (name.compare(QLatin1String("SelectionLanguage"), Qt::CaseInsensitive) == 0) {
        if (value.compare(QLatin1String("XPath"), Qt::CaseInsensitive) != 0 &&
            value.compare(QLatin1String("XSLPattern"), Qt::CaseInsensitive) != 0)
            throw DomError(QStringLiteral("SelectionLanguage property value is invalid: %1").arg(value));
        d->selectionLanguage = value;
        return;
    }
    for (const char* p : kFlagProps) {
        if (name.compare(QLatin1String(p), Qt::CaseInsensitive) == 0) {
            // The key comes from the table, not from the caller, so "prohibitdtd" and
            // "ProhibitDTD" share one entry.
            QString key = QLatin1String(p);
            // "true" in any case, "-1" (the COM form of true) and "1" switch a flag on; any other
            // text switches it off.
            bool on = value.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0 || value == QLatin1String("-1") ||
                      value == QLatin1String("1");
            if (key == QLatin1String("ProhibitDTD")) d->prohibitDtd = on;
            if (key == QLatin1String("ValidateOnParse")) d->validateOnParse = on;
            // The earlier value is removed first, so a property has at most one entry. The
            // original text is stored, and getProperty returns it as it was given.
            std::erase_if(d->otherProps, [&](const auto& kv) { return kv.first == key; });
            d->otherProps.emplace_back(key, value);
            return;
        }
    }
    throw DomError(QStringLiteral("Property name is invalid: %1").arg(name));
}

QString Document::getProperty(const QString& name) const {
    DocData* d = needDoc(*this);
    if (name.compare(QLatin1String("SelectionNamespaces"), Qt::CaseInsensitive) == 0) return d->selectionNamespaces;
    if (name.compare(QLatin1String("SelectionLanguage"), Qt::CaseInsensitive) == 0) return d->selectionLanguage;
    for (const char* p : kFlagProps) {
        if (name.compare(QLatin1String(p), Qt::CaseInsensitive) == 0) {
            for (const auto& kv : d->otherProps)
                if (kv.first == QLatin1String(p)) return kv.second;
            // A known property that was not set gives a null string; an unknown name is an error.
            return QString();
        }
    }
    throw DomError(QStringLiteral("Property name is invalid: %1").arg(name));
}

// ---------------------------------------------------------------- XPath

namespace {

struct XPathCapture {
    QByteArray message;
};

// Called through the XPath context and through the global handler alike. The first message is
// kept, since one fault may be reported more than once.
void onXPathError(void* userData, xmlErrorPtr err) {
    auto* c = static_cast<XPathCapture*>(userData);
    if (c && c->message.isEmpty() && err && err->message) c->message = QByteArray(err->message).trimmed();
}

// Runs one expression and returns the raw node pointers found. A syntax error, or a result that is
// not a set of nodes, throws DomError with the expression in its text.
std::vector<void*> evaluate(DocData* d, xmlNodePtr context, const QString& expr) {
    if (!d || !context) throw DomError(QStringLiteral("Обращение к пустому узлу XML."));
    // A namespace declaration is a different, smaller struct in libxml2 with no doc field, so this
    // must come before context->doc is read.
    if (context->type == XML_NAMESPACE_DECL) return {};
    ensureInit();
    xmlDocPtr doc = context->type == XML_DOCUMENT_NODE ? reinterpret_cast<xmlDocPtr>(context) : context->doc;
    xmlXPathContextPtr ctx = xmlXPathNewContext(doc);
    if (!ctx) throw std::bad_alloc();
    XPathCapture cap;
    ctx->error = onXPathError;
    ctx->userData = &cap;
    // The prefixes of an expression are looked up here, not in the document: "//a:b" needs xmlns:a
    // in SelectionNamespaces even if the document declares a.
    for (const auto& p : d->nsMap) xmlXPathRegisterNs(ctx, BAD_CAST p.first.constData(), BAD_CAST p.second.constData());
    // Relative paths start at this node; a path that begins with "/" starts at the document.
    ctx->node = context;
    QByteArray e = expr.toUtf8();
    // Errors of the XPath engine also pass through the structured handler;
    // keep them off stderr.
    xmlStructuredErrorFunc prevFn = xmlStructuredError;
    void* prevCtx = xmlStructuredErrorContext;
    xmlSetStructuredErrorFunc(&cap, onXPathError);
    xmlXPathObjectPtr res = xmlXPathEvalExpression(BAD_CAST e.constData(), ctx);
    // Put back before any of the throws below, as cap is a local variable and the handler must not
    // outlive it.
    xmlSetStructuredErrorFunc(prevCtx, prevFn);
    xmlXPathFreeContext(ctx);
    if (!res) {
        QString why =
            cap.message.isEmpty() ? QStringLiteral("Invalid XPath expression") : QString::fromUtf8(cap.message);
        throw DomError(QStringLiteral("%1: %2").arg(why, expr));
    }
    // An expression such as count(//a) is valid but gives a number, which has no node to return.
    if (res->type != XPATH_NODESET) {
        xmlXPathFreeObject(res);
        throw DomError(QStringLiteral("Expression does not return a DOM node: %1").arg(expr));
    }
    std::vector<void*> out;
    // libxml2 may give a null set for a search that found nothing; the result is then an empty
    // vector.
    if (res->nodesetval) {
        out.reserve(size_t(res->nodesetval->nodeNr));
        for (int i = 0; i < res->nodesetval->nodeNr; ++i) {
            xmlNodePtr n = res->nodesetval->nodeTab[i];
            // Namespace nodes of XPath are temporary copies; they have no DOM form.
            if (n && n->type != XML_NAMESPACE_DECL) out.push_back(n);
        }
    }
    // Frees the result and its table but not the document's nodes, so the pointers in out stay
    // good as long as those nodes exist.
    xmlXPathFreeObject(res);
    return out;
}

} // namespace

// The search runs once, here: the list holds the nodes found at this moment and does not follow
// later changes to the tree. The document goes along with the pointers, which mean nothing without
// it.
NodeList Node::selectNodes(const QString& xpath) const {
    auto items = std::make_shared<std::vector<void*>>(evaluate(d_, static_cast<xmlNodePtr>(resolved()), xpath));
    NodeList l;
    l.d_ = detail::DocHandle(d_);
    l.items_ = std::move(items);
    return l;
}

// Evaluates the whole expression and takes the first node; no match gives a null node, not an
// exception.
Node Node::selectSingleNode(const QString& xpath) const {
    std::vector<void*> r = evaluate(d_, static_cast<xmlNodePtr>(resolved()), xpath);
    return r.empty() ? Node() : wrapNode(d_, r.front());
}

} // namespace xmldom
