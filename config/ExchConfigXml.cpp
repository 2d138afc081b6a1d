// Reading and writing of the .cfg file form.
#include <QFile>
#include "rtl/FileWrite.h"
#include <QFileInfo>

#include <algorithm>
#include <cstring>
#include <string>

#include "ConfigErrors.h"
#include "ConfigSupport.h"
#include "ExchConfigClasses.h"
#include "xmldom/XmlDom.h"
#include "xmldom/XmlInterop.h"

#include <libxml/tree.h>

namespace dorvex {

namespace {

const QString kCrLf = QStringLiteral("\r\n");

// Every line of the note ends in CR LF, the last one too: the lines a and b become "a\r\nb\r\n".
// Empty input gives a null string.
QString CommaTextAsNote(const QString& commaText) {
    if (commaText.isEmpty()) return QString();
    QString note;
    for (const QString& line : CommaTextToLines(commaText)) note += line + kCrLf;
    return note;
}

// One item's attributes in document order. The note of the older form is
// taken only when the element has no "comment".
struct TAttrReader {
    TCfgItem* item;
    // Held back until Finish, because a "comment" may still follow and wins whatever the order of
    // the two attributes.
    std::optional<QString> note{};
    bool commentSeen = false;

    // The first letter picks the case, so an attribute is compared with at most two known names. A
    // case without a match breaks out to Other, which makes "title" or "visible" a parameter.
    void Read(const char* name, const QString& text) {
        switch (name[0]) {
        case 'n':
            if (!std::strcmp(name, "name")) return item->SetCaption(text);
            if (!std::strcmp(name, "note")) {
                if (!commentSeen) note = text;
                return;
            }
            break;
        case 't':
            // Only the low byte is kept: "257" gives type 1.
            if (!std::strcmp(name, "type"))
                return item->SetItemType(static_cast<TXMLType>(StrToIntStrict(text) & 0xFF));
            break;
        case 'v':
            if (!std::strcmp(name, "value")) {
                item->SetValue(StrXmlToStr(text));
                return item->StoreValue();
            }
            break;
        case 'c':
            if (!std::strcmp(name, "comment")) {
                item->SetNote(StrXmlToStr(text));
                commentSeen = true;
                note.reset();
                return;
            }
            break;
        case 'r':
            // The presence of the attribute is what counts; its text is ignored. WriteItems and
            // TCfgWriter therefore leave it out for an item that is not read-only.
            if (!std::strcmp(name, "readonly")) return item->SetReadOnly(true);
            break;
        case 'i':
            if (!std::strcmp(name, "id")) return item->SetId(text);
            break;
        }
        // Namespace declarations ("xmlns:p"), prefixed names ("p:name") and
        // every other name are parameters.
        Other(QString::fromUtf8(name), text);
    }

    void Other(const QString& name, const QString& text) {
        item->SetParamValue(name, StrXmlToStr(text));
        // "list" is stored as an ordinary parameter and also fills the item's parameter list, one
        // line per comma text entry. The split works on the raw attribute text, without
        // StrXmlToStr.
        if (name == QLatin1String("list")) item->SetParamList(CommaTextAsNote(text));
    }

    void Finish() {
        if (note) item->SetNote(CommaTextAsNote(*note));
    }
};

// Reads the items below an element of a document loaded by the DOM: every
// child must be an element; its attributes are taken in document order
// (namespace declarations first, as the DOM lists them).
void ReadItems(const xmldom::Node& parent, TCfgItemList* list) {
    for (xmldom::Node node = parent.firstChild(); node; node = node.nextSibling()) {
        if (node.nodeType() != xmldom::NODE_ELEMENT)
            RaiseError(QStringLiteral("Недопустимый узел конфигурации: \"%1\"").arg(node.nodeName()));
        // The element's own name is not looked at: any child element becomes an item.
        auto owned = std::make_unique<TCfgItem>();
        TCfgItem* item = owned.get();
        // The list owns the item from here on, and the raw pointer taken before the move is used
        // to fill it. If reading fails later, the items added so far stay in the list.
        list->Add(std::move(owned));
        TAttrReader reader{item};
        xmldom::ForEachAttribute(node, [&](const char* name, const QString& text) { reader.Read(name, text); });
        reader.Finish();
        ReadItems(node, item->Items());
    }
}

void WriteItems(xmldom::Document& doc, xmldom::Node& parent, const TCfgItemList* list) {
    for (const auto& item : *list) {
        xmldom::Node node = doc.createElement(QStringLiteral("NODE"));
        node.setAttribute(QStringLiteral("name"), item->Caption());
        node.setAttribute(QStringLiteral("type"), QString::number(item->ItemType()));
        // The note goes out twice: here in the older comma text form and below as "comment", which
        // TAttrReader prefers when both are present.
        node.setAttribute(QStringLiteral("note"), LinesToCommaText(SplitLines(item->Note())));
        node.setAttribute(QStringLiteral("value"), StrToStrXml(item->Value()));
        node.setAttribute(QStringLiteral("comment"), StrToStrXml(item->Note()));
        node.setAttribute(QStringLiteral("id"), item->Id());
        if (item->ReadOnly()) node.setAttribute(QStringLiteral("readonly"), QStringLiteral("readonly"));
        for (int i = 0; i < item->ParameterCount(); ++i) {
            const TCfgItemParameter* p = item->Parameter(i);
            node.setAttribute(p->Name, StrToStrXml(p->Value));
        }
        parent.appendChild(node);
        WriteItems(doc, node, item->Items());
    }
}

} // namespace

// Replaces the contents with those under the root element. Non-empty text is parsed into the given
// document, or into a temporary one if document is null; empty text means that the document is
// already loaded. With empty text and no document there is no root, and the configuration just
// ends up cleared.
void TConfig::LoadFromXml(const QString& text, xmldom::Document* document) {
    Clear();
    xmldom::Document own(nullptr);
    if (!document) {
        own = xmldom::Document();
        document = &own;
    }
    if (!text.isEmpty() && !document->loadXML(text)) RaiseError(QStringLiteral("Ошибка при загрузке текста Xml"));
    const xmldom::Node root = document->documentElement();
    if (root.isNull()) return;
    const std::optional<QString> version = root.attribute(QStringLiteral("Version"));
    FVersion = version ? *version : QString();
    ReadItems(root, FItems.get());
    IndexKeys();
}

void TConfig::SetXml(const QString& text) {
    LoadFromXml(text, nullptr);
    StoreValues();
    Store();
}

// Returns the merge conflict code from GitConflictOfBytes. 0 also stands for a missing file
// outside Strict mode, so it does not prove that anything was read. The old contents are cleared
// first and do not survive a failed load.
int TConfig::LoadFromFile(const QString& fileName, TCfgLoadMode mode) {
    Clear();
    // A blank name keeps the current FFileName. A new one is remembered even if no such file
    // exists, so a later SaveToFile with a blank name writes there.
    if (!fileName.trimmed().isEmpty()) FFileName = fileName;
    if (!QFileInfo(FFileName).isFile()) {
        if (mode == TCfgLoadMode::Strict) RaiseError(QStringLiteral("Файл конфигурации не найден: ") + fileName);
        return 0;
    }
    rtl::TReadFile file(FFileName);
    if (!file.open(QIODevice::ReadOnly)) RaiseError(QStringLiteral("Ошибка при считывании файла: ") + fileName);
    const QByteArray bytes = file.readAll();
    file.close();
    QString head, other;
    const int conflict = GitConflictOfBytes(bytes, &head, &other, mode == TCfgLoadMode::Strict);
    // Strict refuses a file with any conflict. Otherwise code 1 loads the head text alone, and any
    // other non-zero code leaves the configuration empty, with just the return value to tell the
    // caller.
    if (conflict != 0 && mode == TCfgLoadMode::Strict)
        RaiseError(QStringLiteral("Файл конфигурации содержит метки конфликта слияния: ") + fileName);
    if (conflict == 0) {
        xmldom::Document doc;
        if (!doc.loadBytes(bytes, FFileName))
            RaiseError(QStringLiteral("Ошибка при считывании файла: ") + fileName + kCrLf +
                       xmldom::ParseErrorText(doc.parseError()));
        try {
            // The empty text makes LoadFromXml use doc as parsed above. The catch adds the file
            // name to errors found in the items, such as a node that is not an element.
            LoadFromXml(QString(), &doc);
        } catch (const std::exception&) {
            RaiseError(QStringLiteral("Ошибка при считывании файла: ") + fileName + kCrLf + CurrentErrorText());
        }
    } else if (conflict == 1) {
        SetXml(head);
    }
    StoreValues();
    Store();
    return conflict;
}

xmldom::Node TConfig::DoAppendTo(xmldom::Document& document, const xmldom::Node* parent) const {
    xmldom::Node root = document.createElement(QStringLiteral("ROOT"));
    if (parent && !parent->isNull())
        const_cast<xmldom::Node*>(parent)->appendChild(root);
    else
        document.appendChild(root);
    root.setAttribute(QStringLiteral("Version"), FVersion);
    WriteItems(document, root, FItems.get());
    return root;
}

void TConfig::SaveToXml(xmldom::Document& document) const {
    // A document can have only one root element, so the old content has to go before DoAppendTo
    // adds another.
    document.loadXML(QString());
    DoAppendTo(document, nullptr);
}

namespace {

// The file form written straight from the model. It is byte for byte what
// SaveToXml + the DOM's serialisation give (the tests hold both to that),
// without building a document first.
// Output bytes with room made ahead, so that the escaping loop writes
// through a plain pointer.
class TByteSink {
public:
    // The storage serves as capacity: its size is at least 65536 bytes and never shrinks here,
    // while FLen counts the bytes in use from 0. Whatever an earlier use left in it is
    // overwritten.
    explicit TByteSink(std::string& storage) : FBuf(storage) { FBuf.resize(std::max<size_t>(FBuf.size(), 1 << 16)); }
    // Makes room for n bytes after the used part without counting them as used. The pointer holds
    // only until the next Room, since growing may move the buffer. A full buffer of 65536 bytes
    // grows to 131072 when asked for 10 more, and to 265536 when asked for 200000.
    char* Room(size_t n) {
        if (FLen + n > FBuf.size()) FBuf.resize(std::max(FBuf.size() * 2, FLen + n));
        return FBuf.data() + FLen;
    }
    void Commit(char* end) { FLen = static_cast<size_t>(end - FBuf.data()); }
    void Add(const char* s, size_t n) {
        char* d = Room(n);
        std::memcpy(d, s, n);
        FLen += n;
    }
    void Add(const char* s) { Add(s, std::strlen(s)); }
    void Add(char c) { *Room(1) = c, ++FLen; }
    size_t Size() const { return FLen; }
    const char* Data() const { return FBuf.data(); }

private:
    std::string& FBuf;
    size_t FLen = 0;
};

// UTF-8 of UTF-16 text; with escape, also the attribute escapes of the DOM.
template <bool kEscape> char* PutText(char* d, const char16_t* p, const char16_t* end) {
    // Nothing here checks for space: the caller must have reserved 6 bytes per UTF-16 unit with
    // escaping, the length of the escaped quote, and 3 without it. A surrogate pair takes 4 bytes
    // for two units, so it fits both.
    for (; p < end; ++p) {
        const char16_t c = *p;
        if (c < 0x80) {
            // Everything to be escaped or refused lies at or below '>', so letters skip the
            // switch. Inside it, continue moves on to the next character, while default falls
            // through to the plain copy.
            if (kEscape && c <= '>') {
                switch (c) {
                case '&':
                    std::memcpy(d, "&amp;", 5), d += 5;
                    continue;
                case '<':
                    std::memcpy(d, "&lt;", 4), d += 4;
                    continue;
                case '>':
                    std::memcpy(d, "&gt;", 4), d += 4;
                    continue;
                case '"':
                    std::memcpy(d, "&quot;", 6), d += 6;
                    continue;
                // An XML parser turns a literal tab or line break in an attribute into a space; a
                // character reference survives.
                case '\t':
                    std::memcpy(d, "&#9;", 4), d += 4;
                    continue;
                case '\n':
                    std::memcpy(d, "&#10;", 5), d += 5;
                    continue;
                case '\r':
                    std::memcpy(d, "&#13;", 5), d += 5;
                    continue;
                default:
                    // A character XML cannot carry would make the file unreadable.
                    if (c < 0x20)
                        RaiseError(QStringLiteral("Недопустимый символ с кодом %1 в тексте конфигурации").arg(int(c)));
                }
            }
            *d++ = char(c);
        } else if (c < 0x800) {
            *d++ = char(0xC0 | (c >> 6));
            *d++ = char(0x80 | (c & 0x3F));
        } else if (QChar::isHighSurrogate(c) && p + 1 < end && QChar::isLowSurrogate(p[1])) {
            // Two units make one code point: D83D DE00 is U+1F600 and comes out as F0 9F 98 80.
            // The extra step of p skips the low half.
            const char32_t u = QChar::surrogateToUcs4(c, p[1]);
            ++p;
            *d++ = char(0xF0 | (u >> 18));
            *d++ = char(0x80 | ((u >> 12) & 0x3F));
            *d++ = char(0x80 | ((u >> 6) & 0x3F));
            *d++ = char(0x80 | (u & 0x3F));
        } else if (QChar::isSurrogate(c)) {
            // As the DOM's conversion writes a lone surrogate.
            const QByteArray r = QString(QChar(c)).toUtf8();
            std::memcpy(d, r.constData(), size_t(r.size()));
            d += r.size();
        } else {
            *d++ = char(0xE0 | (c >> 12));
            *d++ = char(0x80 | ((c >> 6) & 0x3F));
            *d++ = char(0x80 | (c & 0x3F));
        }
    }
    return d;
}

class TCfgWriter {
public:
    explicit TCfgWriter(TByteSink& out) : FOut(out) {}

    // The output has no breaks between elements; the one literal CR LF comes after ROOT.
    void Root(const QString& version, const TCfgItemList* items) {
        FOut.Add("<ROOT Version=\"");
        Escape(version);
        FOut.Add('"');
        if (items->Count() == 0) {
            FOut.Add("/>");
        } else {
            FOut.Add('>');
            Items(items);
            FOut.Add("</ROOT>");
        }
        FOut.Add("\r\n");
    }

private:
    static bool IsFixedName(const QString& name) {
        static const char* const kFixed[] = {"name", "type", "note", "value", "comment", "id", "readonly"};
        for (const char* f : kFixed)
            if (name == QLatin1String(f)) return true;
        return false;
    }

    void Items(const TCfgItemList* list) {
        for (const auto& item : *list) {
            // One parameter named like a fixed attribute is enough to choose the slow path. The
            // fast one would write that name twice, which is not well-formed XML.
            bool collide = false;
            for (int i = 0; i < item->ParameterCount() && !collide; ++i)
                collide = IsFixedName(item->Parameter(i)->Name);
            FOut.Add("<NODE", 5);
            if (collide)
                SlowAttributes(item.get());
            else
                FastAttributes(item.get());
            if (item->Items()->Count() == 0) {
                FOut.Add("/>", 2);
            } else {
                FOut.Add('>');
                Items(item->Items());
                FOut.Add("</NODE>", 7);
            }
        }
    }

    void Attr(const char* name, const QString& value) {
        FOut.Add(' ');
        FOut.Add(name);
        FOut.Add("=\"", 2);
        Escape(value);
        FOut.Add('"');
    }

    // For names that come from data. The name is written first and checked afterwards in its UTF-8
    // form; an offset is kept instead of a pointer because Room may move the buffer.
    void Named(const QString& name, const QString& value) {
        FOut.Add(' ');
        const size_t at = FOut.Size();
        char* d = FOut.Room(size_t(name.size()) * 3);
        FOut.Commit(PutText<false>(d, reinterpret_cast<const char16_t*>(name.utf16()),
                                   reinterpret_cast<const char16_t*>(name.utf16()) + name.size()));
        CheckName(FOut.Data() + at, FOut.Size() - at);
        FOut.Add("=\"", 2);
        Escape(value);
        FOut.Add('"');
    }

    void FastAttributes(const TCfgItem* item) {
        Attr("name", item->Caption());
        FOut.Add(" type=\"", 7);
        const std::string type = std::to_string(int(item->ItemType()));
        FOut.Add(type.data(), type.size());
        FOut.Add('"');
        Attr("note", NoteCommaText(item->Note()));
        Attr("value", StrToStrXml(item->Value()));
        Attr("comment", StrToStrXml(item->Note()));
        Attr("id", item->Id());
        if (item->ReadOnly()) FOut.Add(" readonly=\"readonly\"");
        for (int i = 0; i < item->ParameterCount(); ++i) {
            const TCfgItemParameter* p = item->Parameter(i);
            Named(p->Name, StrToStrXml(p->Value));
        }
    }

    // A parameter named like one of the fixed attributes replaces its value in
    // place, as the DOM's setAttribute does.
    void SlowAttributes(const TCfgItem* item) {
        std::vector<std::pair<QString, QString>> attrs;
        auto set = [&](const QString& name, const QString& value) {
            // The linear search keeps the document order. With a parameter "id" of value 7, the id
            // stays the sixth attribute and only its value becomes 7.
            for (auto& a : attrs)
                if (a.first == name) {
                    a.second = value;
                    return;
                }
            attrs.emplace_back(name, value);
        };
        set(QStringLiteral("name"), item->Caption());
        set(QStringLiteral("type"), QString::number(item->ItemType()));
        set(QStringLiteral("note"), NoteCommaText(item->Note()));
        set(QStringLiteral("value"), StrToStrXml(item->Value()));
        set(QStringLiteral("comment"), StrToStrXml(item->Note()));
        set(QStringLiteral("id"), item->Id());
        if (item->ReadOnly()) set(QStringLiteral("readonly"), QStringLiteral("readonly"));
        for (int i = 0; i < item->ParameterCount(); ++i)
            set(item->Parameter(i)->Name, StrToStrXml(item->Parameter(i)->Value));
        for (const auto& [name, value] : attrs) Named(name, value);
    }

    // Shortcut for a note without spaces, control characters, quotes or commas, whose comma text
    // is the note itself. "abc" is returned as it is, while "a b" takes the full conversion that
    // WriteItems uses for every note.
    static QString NoteCommaText(const QString& note) {
        if (note.isEmpty()) return QString();
        bool plain = true;
        for (const QChar c : note)
            if (c.unicode() <= ' ' || c == u'"' || c == u',') {
                plain = false;
                break;
            }
        return plain ? note : LinesToCommaText(SplitLines(note));
    }

    void CheckName(const char* name, size_t size) {
        const QByteArray n(name, qsizetype(size));
        if (n == FLastName) return;
        if (n.isEmpty() || xmlValidateName(reinterpret_cast<const xmlChar*>(n.constData()), 0) != 0)
            RaiseError(
                QStringLiteral("Недопустимое имя параметра элемента конфигурации: \"%1\"").arg(QString::fromUtf8(n)));
        FLastName = n;
    }

    void Escape(const QString& s) {
        const auto* p = reinterpret_cast<const char16_t*>(s.utf16());
        char* d = FOut.Room(size_t(s.size()) * 6);
        FOut.Commit(PutText<true>(d, p, p + s.size()));
    }

    TByteSink& FOut;
    // The last name that passed the check. When neighbouring items each carry the single parameter
    // "list", it is validated once.
    QByteArray FLastName;
};

} // namespace

QByteArray TConfig::ToFileBytes() const {
    // Kept per thread between calls, so the buffer is not allocated and filled anew for each save.
    // It stays as large as the largest output needed, and the returned array is a copy of the used
    // part.
    thread_local std::string storage;
    TByteSink sink(storage);
    TCfgWriter(sink).Root(FVersion, FItems.get());
    return QByteArray(sink.Data(), qsizetype(sink.Size()));
}

QString TConfig::GetXml() const {
    // Unlike the file form, which keeps ROOT and its version even without items. SetXml accepts
    // the empty string and clears the configuration.
    if (FItems->Count() == 0) return QString();
    return QString::fromUtf8(ToFileBytes());
}

void TConfig::SaveToFile(const QString& fileName) {
    if (!fileName.trimmed().isEmpty()) FFileName = fileName;
    // FFileName has already changed when this refuses, but the file has not been touched.
    if (CompareConfigVersion() > 0)
        RaiseError(QStringLiteral("Конфигурация версии %1 новее версии редактора %2: файл \"%3\" не записан.")
                       .arg(FVersion, TrueVersion(), FFileName));
    // Must come before ToFileBytes, which writes FVersion into the root. StoreValues and Store
    // follow the write, so an exception from it skips them.
    FVersion = TrueVersion();
    WriteFileAtomically(FFileName, ToFileBytes());
    StoreValues();
    Store();
}

} // namespace dorvex
