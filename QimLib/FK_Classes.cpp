/*
 * Models a schema of delimited text data, in which a file holds sections and a section holds
 * fields, together with a list of field templates. Schemas and templates are read from XML nodes
 * and written back by helpers shared between whole files and single-item fragments. Data lines are
 * cut at a delimiter, matched to a section by their first item, and padded or cut to its number of
 * fields. The containers own their children, and copying goes through TObjectExList::Assign, whose
 * virtual Clear also resets the properties of the derived class; those are therefore copied
 * afterwards.
 */
#include "FK_Classes.h"
#include "rtl/Exception.h"

#include "rtl/CodePage.h"
#include "rtl/SysUtils.h"
#include "xmldom/XmlDom.h"

#include <QFile>
#include <QFileInfo>

#include <memory>

namespace qimlib {

namespace {

const QString kUnit = QStringLiteral("FK_Classes");
// Besides separating the parts of failure texts, this is the internal split mark of DoParseData
// and the line end of saved data.
const QString kCRLF = QStringLiteral("\r\n");

// Inside a catch block: raises the failure text of a data routine, its name in front of the caught text.
[[noreturn]] void failed(const char* where) {
    throw rtl::Exception(kCRLF + QLatin1String(where) + kCRLF + QStringLiteral("Сбой ") + kCRLF +
                         rtl::CurrentExceptionText());
}

QString lower(const QString& s) { return s.toLower(); }

// A child node of the format vocabulary must be an element.
void requireElement(const xmldom::Node& n) {
    // Comments and stray text between the elements are refused too, which makes the whole load
    // fail instead of skipping them.
    if (n.nodeType() != xmldom::NODE_ELEMENT) throw rtl::Exception(QStringLiteral("Interface not supported"));
}

// The element is written even for an empty text, so its place in the output is fixed.
xmldom::Node appendText(xmldom::Document& doc, xmldom::Node& parent, const QString& name, const QString& text) {
    xmldom::Node n = parent.appendChild(doc.createElement(name));
    n.appendChild(doc.createTextNode(text));
    return n;
}

QString xmlOf(const xmldom::Document& doc) {
    // The system's single-byte code page: characters it lacks do not survive.
    return rtl::Cp1251ToString(rtl::StringToCp1251(doc.xml()));
}

// The free "name=value" attributes of a field or template.
void writeExtraAttributes(xmldom::Node& el, const TCustomElement* f) {
    for (int i = 0; i < f->Attributes.Count(); ++i) {
        const QString& line = f->Attributes[i];
        // Splits at the first "=" only: "a=b=c" gives the attribute a with the value "b=c". A line
        // without "=" becomes an attribute with an empty value.
        const qsizetype eq = line.indexOf(u'=');
        el.setAttribute(eq < 0 ? line : line.left(eq), eq < 0 ? QString() : line.mid(eq + 1));
    }
}

// The description attributes of the full form.
void writeInfoAttributes(xmldom::Node& el, const TCustomElement* f) {
    el.setAttribute(QStringLiteral("_info_"), f->Info);
    el.setAttribute(QStringLiteral("_maxlength_"), QString::number(f->MaxLength));
    el.setAttribute(QStringLiteral("_type_"), f->FieldType);
    // Written for readers of the XML; readXmlNode ignores it and works the flag out from the
    // pattern again.
    el.setAttribute(QStringLiteral("_mandatory_"), f->Mandatory ? QStringLiteral("1") : QStringLiteral("0"));
}

// The field element (full or description form) of a schema field.
void writeField(xmldom::Document& doc, xmldom::Node& parent, const TCustomElement* f, bool full) {
    xmldom::Node el = parent.appendChild(doc.createElement(f->Caption));
    appendText(doc, el, QStringLiteral("annotation"), full ? f->Annotation : f->Info);
    QString pt = f->PatternText;
    if (!full) {
        // A length below 1 means that no limit is stated, so both length phrases become empty.
        // With MaxLength 10 and a mandatory field, "%info%" turns into " Не более 10 символов.
        // Обязателен."
        const QString len = f->MaxLength < 1 ? QString() : QStringLiteral(" Не более %1 символов.").arg(f->MaxLength);
        const QString cnt = f->MaxLength < 1 ? QString() : QStringLiteral(" %1 символа(ов).").arg(f->MaxLength);
        const QString mand = f->Mandatory ? QStringLiteral(" Обязателен.") : QStringLiteral(" Необязателен.");
        pt.replace(QStringLiteral("%info%"), len + mand);
        pt.replace(QStringLiteral("%length%"), len);
        pt.replace(QStringLiteral("!length!"), cnt);
        pt.replace(QStringLiteral("%mandatory%"), mand);
    }
    appendText(doc, el, QStringLiteral("pattern"), pt);
    QString pattern = f->Pattern;
    // Replaced in both forms, so a saved schema holds the number and not the placeholder:
    // MaxLength 10 gives 8. The field in memory keeps its original pattern, because a copy is
    // changed.
    pattern.replace(QStringLiteral("%LENGTH_M2%"), QString::number(f->MaxLength - 2));
    el.setAttribute(QStringLiteral("pattern"), pattern);
    writeExtraAttributes(el, f);
    if (full) writeInfoAttributes(el, f);
}

// The node name is fixed and the caption travels as an attribute, so a template caption need not
// be a valid XML name. Unlike writeField, the pattern is written with its placeholders.
void writeTemplate(xmldom::Document& doc, xmldom::Node& parent, const TCustomElement* t) {
    xmldom::Node el = parent.appendChild(doc.createElement(QStringLiteral("item")));
    appendText(doc, el, QStringLiteral("annotation"), t->Annotation);
    appendText(doc, el, QStringLiteral("pattern"), t->PatternText);
    el.setAttribute(QStringLiteral("pattern"), t->Pattern);
    writeExtraAttributes(el, t);
    // Set after the free attributes, so the real caption wins over a free attribute of the same
    // name.
    el.setAttribute(QStringLiteral("caption"), t->Caption);
    writeInfoAttributes(el, t);
}

void writeSection(xmldom::Document& doc, xmldom::Node& parent, const TSourceSection* s, bool full) {
    xmldom::Node el = parent.appendChild(doc.createElement(s->Caption));
    appendText(doc, el, QStringLiteral("annotation"), s->Annotation);
    // Left out when empty; readSection then leaves Parent as it is.
    if (!s->Parent.isEmpty()) el.setAttribute(QStringLiteral("parent"), s->Parent);
    if (full) {
        el.setAttribute(QStringLiteral("_info_"), s->Info);
        el.setAttribute(QStringLiteral("_mandatory_"), s->Mandatory ? QStringLiteral("1") : QStringLiteral("0"));
        el.setAttribute(QStringLiteral("_reply_"), s->Reply ? QStringLiteral("1") : QStringLiteral("0"));
    }
    for (int i = 0; i < s->Count(); ++i) writeField(doc, el, s->Element(i), full);
}

// Fills s from a node whose name is the caption. Nothing is cleared first: fields are added behind
// those s already has, and a property whose attribute is absent keeps its value. Attribute names
// are compared without regard to case, and unknown ones are dropped, unlike those of a field.
void readSection(TSourceSection* s, const xmldom::Node& node) {
    try {
        s->Caption = node.nodeName();
        const xmldom::NamedNodeMap attrs = node.attributes();
        for (int a = 0; a < attrs.length(); ++a) {
            const xmldom::Node at = attrs.item(a);
            const QString n = lower(at.nodeName());
            if (n == QLatin1String("_info_"))
                s->Info = at.text();
            else if (n == QLatin1String("_mandatory_"))
                s->Mandatory = at.text() == QLatin1String("1");
            else if (n == QLatin1String("_reply_"))
                s->Reply = at.text() == QLatin1String("1");
            else if (n == QLatin1String("parent"))
                s->Parent = at.text();
        }
        for (xmldom::Node c = node.firstChild(); c; c = c.nextSibling()) {
            requireElement(c);
            // This name is reserved for the section's description, so a child called annotation in
            // any letter case does not become a field.
            if (lower(c.nodeName()) == QLatin1String("annotation")) {
                s->Annotation = c.text();
                continue;
            }
            // The smart pointer frees the field if reading its node throws; ownership passes to
            // the section only once the field is complete.
            auto f = std::make_unique<TSourceElement>();
            f->readXmlNode(c, false);
            s->Add(f.release());
        }
    } catch (...) { rtl::RaiseCompact(kUnit, QStringLiteral("TSourceSection"), QStringLiteral("ParseXmlNodeShema")); }
}

} // namespace

QString fkUpperLatin(const QString& s) { return rtl::UpperCase(s); }

// ----------------------------------------------------------- TCustomElement

TCustomElement::TCustomElement() { FieldType = QStringLiteral("STRING"); }

// Copies the data but neither the local id nor the compiled expression. Regex() notices the
// changed pattern by itself. A null source or one of another type changes nothing.
void TCustomElement::Assign(const TObjectEx* source) {
    auto* s = dynamic_cast<const TCustomElement*>(source);
    if (!s || s == this) return;
    Caption = s->Caption;
    Annotation = s->Annotation;
    Attributes.Assign(s->Attributes);
    Info = s->Info;
    FieldType = s->FieldType;
    Mandatory = s->Mandatory;
    MaxLength = s->MaxLength;
    Pattern = s->Pattern;
    PatternText = s->PatternText;
}

// Restores the state the constructor sets up, including the type STRING. The cached expression may
// stay, because Regex() compares it with the current pattern before use.
void TCustomElement::Clear() {
    Caption.clear();
    Annotation.clear();
    Attributes.Clear();
    Info.clear();
    FieldType = QStringLiteral("STRING");
    Mandatory = false;
    MaxLength = 0;
    Pattern.clear();
    PatternText.clear();
}

// Derived classes override this with their own type, so that lists which clone items through the
// base pointer keep the real class.
TCustomElement* TCustomElement::Clone() const {
    try {
        return CloneByAssign<TCustomElement>(this);
    } catch (...) { rtl::RaiseCompact(kUnit, QStringLiteral("TCustomElement"), QStringLiteral("Clone")); }
}

// The default value is an ordinary line in Attributes, so it is copied, saved and loaded together
// with the free attributes and needs no handling of its own.
QString TCustomElement::GetFieldDefault() const {
    try {
        return Attributes.Values(QStringLiteral("Default"));
    } catch (...) { rtl::RaiseCompact(kUnit, ClassName(), QStringLiteral("GetFieldDefault")); }
}

void TCustomElement::SetFieldDefault(const QString& value) {
    try {
        Attributes.SetValues(QStringLiteral("Default"), value);
    } catch (...) { rtl::RaiseCompact(kUnit, ClassName(), QStringLiteral("SetFieldDefault")); }
}

// Replaces whatever the list held; a null list is ignored.
void TCustomElement::TypeAsString(QStringList* list) {
    if (list) *list = QStringList{QStringLiteral("STRING"), QStringLiteral("DATE"), QStringLiteral("GUID")};
}

namespace {
// The script regular expression dialect on PCRE: "$" outside a class means the
// very end of the value (PCRE would also match before a final line feed).
QString scriptPatternToPcre(const QString& p) {
    QString out;
    out.reserve(p.size() + 8);
    // Tracks whether the scan is inside a character class, where "$" and "[" are plain characters
    // and must be copied unchanged.
    bool inClass = false;
    for (qsizetype i = 0; i < p.size(); ++i) {
        const QChar c = p.at(i);
        // An escaped character is copied together with its backslash, so "\\$", "\\[" and "\\]"
        // are not mistaken for syntax.
        if (c == u'\\' && i + 1 < p.size()) {
            out += c;
            out += p.at(++i);
            continue;
        }
        if (inClass) {
            if (c == u']') inClass = false;
            out += c;
            continue;
        }
        if (c == u'[') {
            const bool negated = i + 1 < p.size() && p.at(i + 1) == u'^';
            const qsizetype close = i + (negated ? 2 : 1);
            // "[]" matches nothing and "[^]" any character in the script dialect.
            if (close < p.size() && p.at(close) == u']') {
                out += negated ? QStringLiteral("[\\s\\S]") : QStringLiteral("(?!)");
                i = close;
                continue;
            }
            inClass = true;
            out += c;
            if (negated) out += p.at(++i);
            continue;
        }
        if (c == u'$') {
            // For "^\\d+$" and the value "12" followed by a line feed, PCRE would accept the
            // position after 2. The lookahead sees the line feed there and rejects it, while at
            // the true end nothing follows and it passes.
            out += QStringLiteral("(?!\\n)$");
            continue;
        }
        out += c;
    }
    return out;
}
} // namespace

const QRegularExpression& TCustomElement::Regex() const {
    // The cache is keyed by the pattern text because Pattern is a plain field that can change
    // without notice. The ready flag is needed for an empty pattern, which would otherwise equal
    // the initial empty key and never be compiled.
    if (!FRegexReady || FRegexPattern != Pattern) {
        FRegex = QRegularExpression(scriptPatternToPcre(Pattern));
        FRegexPattern = Pattern;
        FRegexReady = true;
        if (FRegex.isValid()) FRegex.optimize();
    }
    // A faulty pattern is cached as well, so repeated calls raise this text without compiling
    // again.
    if (!FRegex.isValid())
        throw rtl::Exception(QStringLiteral("Ошибка в регулярном выражении поля \"%1\" (%2): %3")
                                 .arg(Caption, Pattern, FRegex.errorString()));
    return FRegex;
}

// Reads a field or a template. The child element pattern gives the explanatory text, while the
// attribute pattern gives the regular expression. Other child elements are ignored, but unknown
// attributes are kept as free ones.
void TCustomElement::readXmlNode(const xmldom::Node& node, bool isTemplate) {
    try {
        Caption = node.nodeName();
        for (xmldom::Node c = node.firstChild(); c; c = c.nextSibling()) {
            requireElement(c);
            const QString n = lower(c.nodeName());
            if (n == QLatin1String("annotation"))
                Annotation = c.text();
            else if (n == QLatin1String("pattern"))
                PatternText = c.text();
        }
        const xmldom::NamedNodeMap attrs = node.attributes();
        for (int a = 0; a < attrs.length(); ++a) {
            const xmldom::Node at = attrs.item(a);
            const QString name = at.nodeName();
            const QString n = lower(name);
            const QString v = at.text();
            // Overrides the node name taken above, which for templates is just the fixed item
            // name. In a field, an attribute called caption is kept as a free one.
            if (isTemplate && n == QLatin1String("caption"))
                Caption = v;
            else if (n == QLatin1String("pattern"))
                Pattern = v;
            else if (n == QLatin1String("_info_"))
                Info = v;
            else if (n == QLatin1String("_maxlength_")) {
                bool ok = false;
                // A value that is not a number counts as 0, which the description form treats as
                // no stated limit.
                MaxLength = v.trimmed().toInt(&ok);
                if (!ok) MaxLength = 0;
            } else if (n == QLatin1String("_mandatory_")) {
                // derived from the pattern below
            } else if (n == QLatin1String("_type_"))
                FieldType = v;
            else
                Attributes.Add(name + u'=' + v);
        }
        // A leading "(^.{0}$)" alternative admits the empty value. So "(^.{0}$)|(^.{1,10}$)" makes
        // the field optional, "^.{1,10}$" makes it mandatory, and a field without a pattern is
        // optional. The test must follow the attribute loop, since the pattern is read there.
        Mandatory = !Pattern.isEmpty() && !Pattern.startsWith(QStringLiteral("(^.{0}$)"));
    } catch (...) {
        rtl::RaiseCompact(kUnit, isTemplate ? QStringLiteral("TTemplate") : QStringLiteral("TSourceElement"),
                          QStringLiteral("ParseXmlNodeShema"));
    }
}

// ------------------------------------------------ TTemplate / TSourceElement

TTemplate* TTemplate::Clone() const {
    try {
        return CloneByAssign<TTemplate>(this);
    } catch (...) { rtl::RaiseCompact(kUnit, QStringLiteral("TTemplate"), QStringLiteral("Clone")); }
}

// Wraps the template in an element root, the form from which TTemplateList::AssignFromXml reads
// back the first child.
QString TTemplate::CopyToXml() const {
    try {
        xmldom::Document doc;
        xmldom::Node root = doc.appendChild(doc.createElement(QStringLiteral("element")));
        writeTemplate(doc, root, this);
        return xmlOf(doc);
    } catch (...) { rtl::RaiseCompact(kUnit, QStringLiteral("TTemplate"), QStringLiteral("CopyToXml")); }
}

TSourceElement* TSourceElement::Clone() const {
    try {
        return CloneByAssign<TSourceElement>(this);
    } catch (...) { rtl::RaiseCompact(kUnit, QStringLiteral("TSourceElement"), QStringLiteral("Clone")); }
}

QString TSourceElement::CopyToXml() const {
    try {
        xmldom::Document doc;
        xmldom::Node root = doc.appendChild(doc.createElement(QStringLiteral("element")));
        // Uses the full form, so TSourceFile::AssignFromXml can restore the field with its length,
        // type and info.
        writeField(doc, root, this, true);
        return xmlOf(doc);
    } catch (...) { rtl::RaiseCompact(kUnit, QStringLiteral("TSourceElement"), QStringLiteral("CopyToXml")); }
}

// ----------------------------------------------------------- TSourceSection

TSourceSection::TSourceSection() : TObjectExList(true) {}

// Compares captions in upper case and returns the first match, or -1. GetSectionByCaption, in
// contrast, wants the exact spelling.
int TSourceSection::IndexOfCaption(const QString& caption) const {
    try {
        const QString u = fkUpperLatin(caption);
        for (int i = 0; i < Count(); ++i)
            if (fkUpperLatin(Element(i)->Caption) == u) return i;
        return -1;
    } catch (...) { rtl::RaiseCompact(kUnit, ClassName(), QStringLiteral("IndexOfCaption")); }
}

QString TSourceSection::CopyToXml() const {
    try {
        xmldom::Document doc;
        // The extra root tells AssignFromXml that the text holds a single section; the section
        // itself is its first child.
        xmldom::Node root = doc.appendChild(doc.createElement(QStringLiteral("section")));
        writeSection(doc, root, this, true);
        return xmlOf(doc);
    } catch (...) { rtl::RaiseCompact(kUnit, QStringLiteral("TSourceSection"), QStringLiteral("CopyToXml")); }
}

void TSourceSection::Assign(const TObjectEx* source) {
    try {
        // Must run before AssignInfo: it calls the virtual Clear, which for this class also wipes
        // the caption and the other properties that AssignInfo sets.
        TObjectExList::Assign(source);
        AssignInfo(source);
    } catch (...) { rtl::RaiseCompact(kUnit, QStringLiteral("TSourceSection"), QStringLiteral("Assign")); }
}

// Copies the section's own properties and leaves its fields alone. A source that is null or not a
// section changes nothing.
void TSourceSection::AssignInfo(const TObjectEx* source) {
    auto* s = dynamic_cast<const TSourceSection*>(source);
    if (!s || s == this) return;
    Caption = s->Caption;
    Annotation = s->Annotation;
    Info = s->Info;
    Mandatory = s->Mandatory;
    Reply = s->Reply;
    Parent = s->Parent;
}

TSourceSection* TSourceSection::Clone() const {
    try {
        return CloneByAssign<TSourceSection>(this);
    } catch (...) { rtl::RaiseCompact(kUnit, QStringLiteral("TSourceSection"), QStringLiteral("Clone")); }
}

// Also reached from TObjectExList::Assign through the virtual call, so anything reset here has to
// be copied again after that call.
void TSourceSection::Clear() {
    TObjectExList::Clear();
    Caption.clear();
    Annotation.clear();
    Info.clear();
    Mandatory = false;
    Reply = false;
    Parent.clear();
}

// -------------------------------------------------------------- TSourceFile

TSourceFile::TSourceFile() : TObjectExList(true) {}

// The comparison respects letter case, and with duplicate captions the first section wins. The
// casts rely on the list holding nothing but TSourceSection objects.
TSourceSection* TSourceFile::GetSectionByCaption(const QString& caption) const {
    try {
        for (int i = 0; i < Count(); ++i)
            if (static_cast<TSourceSection*>(FItems[size_t(i)])->Caption == caption)
                return static_cast<TSourceSection*>(FItems[size_t(i)]);
        return nullptr;
    } catch (...) { rtl::RaiseCompact(kUnit, ClassName(), QStringLiteral("GetSectionByCaption")); }
}

// Adds to the current content, so callers that want a replacement call Clear first.
void TSourceFile::readRoot(const xmldom::Node& root) {
    for (xmldom::Node c = root.firstChild(); c; c = c.nextSibling()) {
        requireElement(c);
        if (lower(c.nodeName()) == QLatin1String("annotation")) {
            Annotation = c.text();
            continue;
        }
        auto s = std::make_unique<TSourceSection>();
        // If this throws, the smart pointer frees the unfinished section, while sections read
        // before it remain in the list.
        readSection(s.get(), c);
        Add(s.release());
    }
}

void TSourceFile::LoadXmlShema(const QString& fileName) {
    try {
        // The old schema is dropped before the file is checked, so after a failure it is gone and
        // the object is empty or partly filled.
        Clear();
        // A missing schema is an error: an empty schema would pass every validation.
        if (!QFileInfo(fileName).isFile())
            throw rtl::Exception(QStringLiteral("Файл схемы %1 не найден.").arg(fileName));
        xmldom::Document doc;
        if (!doc.load(fileName)) throw rtl::Exception(QStringLiteral("Ошибка при считывании файла: ") + fileName);
        readRoot(doc.documentElement());
    } catch (...) { rtl::RaiseCompact(kUnit, QStringLiteral("TSourceFile"), QStringLiteral("LoadXmlShema")); }
}

// Shared by saving and copying; full chooses between the form that can be loaded back completely
// and the one meant for reading.
void TSourceFile::writeSchema(xmldom::Document& doc, bool full) const {
    xmldom::Node root = doc.appendChild(doc.createElement(QStringLiteral("schema")));
    appendText(doc, root, QStringLiteral("annotation"), Annotation);
    for (int i = 0; i < Count(); ++i) writeSection(doc, root, GetItem(i), full);
}

void TSourceFile::SaveXmlShema(const QString& fileName, bool full) const {
    try {
        xmldom::Document doc;
        writeSchema(doc, full);
        doc.save(fileName);
    } catch (...) { rtl::RaiseCompact(kUnit, QStringLiteral("TSourceFile"), QStringLiteral("SaveXmlShema")); }
}

QString TSourceFile::CopyToXml() const {
    try {
        xmldom::Document doc;
        writeSchema(doc, true);
        return xmlOf(doc);
    } catch (...) { rtl::RaiseCompact(kUnit, QStringLiteral("TSourceFile"), QStringLiteral("CopyToXml")); }
}

// Returns what the text holds: 0 for a schema, 1 for a section, 2 for a field, and -1 when it does
// not parse or has another root. With checkOnly nothing is changed. The pointer arguments work
// both ways: a non-null object is filled, and a null one is replaced by the newly made object.
int TSourceFile::AssignFromXml(const QString& xml, bool checkOnly, TSourceSection** section, TSourceElement** element) {
    try {
        xmldom::Document doc;
        if (!doc.loadXML(xml)) return -1;
        const xmldom::Node root = doc.documentElement();
        if (root.isNull()) return -1;
        const QString r = lower(root.nodeName());
        int kind = -1;
        if (r == QLatin1String("schema"))
            kind = 0;
        else if (r == QLatin1String("section"))
            kind = 1;
        else if (r == QLatin1String("element"))
            kind = 2;
        if (kind < 0 || checkOnly) return kind;
        if (kind == 0) {
            // A whole schema replaces the current content, while a section or field leaves the
            // others in place.
            Clear();
            readRoot(root);
        } else if (kind == 1) {
            if (element) *element = nullptr;
            TSourceSection* s = section ? *section : nullptr;
            if (!s) {
                s = new TSourceSection;
                // The schema owns the new section from here on; the caller gets a plain reference
                // to it through the argument.
                Add(s);
                if (section) *section = s;
            }
            const xmldom::Node first = root.firstChild();
            if (first) {
                requireElement(first);
                readSection(s, first);
            }
        } else {
            TSourceElement* e = element ? *element : nullptr;
            if (!e) {
                e = new TSourceElement;
                // With a section given, the new field belongs to that section. Without one, the
                // caller takes over the field returned through the argument.
                if (section && *section) (*section)->Add(e);
                if (element) *element = e;
            }
            // Only the first child is read. A root without children leaves a new field with its
            // defaults.
            const xmldom::Node first = root.firstChild();
            if (first) {
                requireElement(first);
                e->readXmlNode(first, false);
            }
        }
        return kind;
    } catch (...) { rtl::RaiseCompact(kUnit, QStringLiteral("TSourceFile"), QStringLiteral("AssignFromXml")); }
}

// Turns lines into records of a section and its items, adding them behind what the list already
// holds. Item 0 is the section caption, so the value of field i is item i + 1.
void TSourceFile::DoParseData(const QStringList& lines, QList<TDataLine>* list, const QString& delimiter) const {
    try {
        for (const QString& line : lines) {
            QString t = line;
            t.replace(delimiter, kCRLF);
            QStringList items = t.split(kCRLF);
            // With the delimiter "|", the line "A|1|2|" splits into A, 1, 2 and an empty item,
            // which is removed. Just one is dropped, so "A|1||" keeps its empty second value. A
            // blank line ends up with no items and is skipped.
            if (!items.isEmpty() && items.last().isEmpty()) items.removeLast(); // a trailing delimiter adds no item
            if (items.isEmpty()) continue;
            TSourceSection* s = GetSectionByCaption(items.first());
            // Lines that name no known section are passed over without an error.
            if (!s) continue;
            while (items.size() < s->Count() + 1) items << QString();
            while (items.size() > s->Count() + 1) items.removeLast();
            // By now the item count equals the field count plus one: for a section of three
            // fields, A, 1, 2 was padded with an empty item, and for a section of one field it was
            // cut to A, 1. Readers can thus index by field without checking the length.
            list->append(TDataLine{items, s});
        }
    } catch (...) { failed("TSourceFile.DoParseData"); }
}

void TSourceFile::ParseData(const QString& fileName, QList<TDataLine>* list, const QString& delimiter) const {
    try {
        rtl::TStringList lines;
        lines.LoadFromFile(fileName);
        DoParseData(lines.ToQStringList(), list, delimiter);
    } catch (...) { failed("TSourceFile.ParseData"); }
}

void TSourceFile::ParseDataFromText(const QString& text, QList<TDataLine>* list, const QString& delimiter) const {
    try {
        // The pair CR LF stands first in the alternation, so it is taken as one break and not as
        // two.
        DoParseData(text.split(QRegularExpression(QStringLiteral("\r\n|\r|\n"))), list, delimiter);
    } catch (...) { failed("TSourceFile.ParseDataFromText"); }
}

QString TSourceFile::SaveDataToText(const QList<TDataLine>& list, const QString& delimiter) const {
    try {
        QString out;
        for (const TDataLine& l : list) {
            // The delimiter also follows the last item, which matches the single trailing item
            // DoParseData removes. Items A, 1, 2 with "|" give "A|1|2|", and empty values at the
            // end survive a round trip.
            for (const QString& item : l.Items) out += item + delimiter;
            out += kCRLF;
        }
        return out;
    } catch (...) { failed("TSourceFile.SaveDataToText"); }
}

void TSourceFile::SaveDataToFile(const QString& fileName, const QList<TDataLine>& list,
                                 const QString& delimiter) const {
    try {
        rtl::TStringList lines;
        lines.SetText(SaveDataToText(list, delimiter));
        lines.SaveToFile(fileName);
    } catch (...) { failed("TSourceFile.SaveDataToFile"); }
}

void TSourceFile::Assign(const TObjectEx* source) {
    try {
        // Sections are cloned: two schemas never share (and never both free) one section.
        TObjectExList::Assign(source);
        // Has to follow the base call, whose virtual Clear empties the annotation. The self check
        // matches the one in the base, which leaves the object untouched in that case.
        if (auto* s = dynamic_cast<const TSourceFile*>(source); s && s != this) Annotation = s->Annotation;
    } catch (...) { rtl::RaiseCompact(kUnit, QStringLiteral("TSourceFile"), QStringLiteral("Assign")); }
}

TSourceFile* TSourceFile::Clone() const {
    try {
        return CloneByAssign<TSourceFile>(this);
    } catch (...) { rtl::RaiseCompact(kUnit, QStringLiteral("TSourceFile"), QStringLiteral("Clone")); }
}

void TSourceFile::Clear() {
    TObjectExList::Clear();
    Annotation.clear();
}

// ------------------------------------------------------------ TTemplateList

TTemplateList::TTemplateList() : TObjectExList(true) {}

// Adds templates without clearing the list; the unfinished one is freed if its node cannot be
// read.
void TTemplateList::readItems(const xmldom::Node& root) {
    for (xmldom::Node c = root.firstChild(); c; c = c.nextSibling()) {
        requireElement(c);
        auto t = std::make_unique<TTemplate>();
        t->readXmlNode(c, true);
        Add(t.release());
    }
}

void TTemplateList::LoadFromXmlFile(const QString& fileName) {
    try {
        Clear();
        rtl::TStringList text;
        text.LoadFromFile(fileName); // single-byte code page
        xmldom::Document doc;
        // A text that does not parse leaves the list empty without raising, whereas a file that
        // cannot be read ends in the handler below if the load throws.
        if (!doc.loadXML(text.Text())) return;
        readItems(doc.documentElement());
    } catch (...) { rtl::RaiseCompact(kUnit, QStringLiteral("TTemplateList"), QStringLiteral("LoadFromXmlFile")); }
}

void TTemplateList::SaveToXmlFile(const QString& fileName) const {
    try {
        rtl::TStringList text;
        text.SetText(CopyToXml());
        text.SaveToFile(fileName); // lines ended by CR LF
    } catch (...) { rtl::RaiseCompact(kUnit, QStringLiteral("TTemplateList"), QStringLiteral("SaveToXmlFile")); }
}

QString TTemplateList::CopyToXml() const {
    try {
        xmldom::Document doc;
        xmldom::Node root = doc.appendChild(doc.createElement(QStringLiteral("templates")));
        for (int i = 0; i < Count(); ++i) writeTemplate(doc, root, GetItem(i));
        return xmlOf(doc);
    } catch (...) { rtl::RaiseCompact(kUnit, QStringLiteral("TTemplateList"), QStringLiteral("CopyToXml")); }
}

// Returns 0 for a whole list, 1 for a single template and -1 for anything else. A field fragment
// has the same element root as a template fragment, so the result does not tell the two apart.
int TTemplateList::AssignFromXml(const QString& xml, bool checkOnly, TTemplate** tmpl) {
    try {
        xmldom::Document doc;
        if (!doc.loadXML(xml)) return -1;
        const xmldom::Node root = doc.documentElement();
        if (root.isNull()) return -1;
        const QString r = lower(root.nodeName());
        const int kind = r == QLatin1String("templates") ? 0 : r == QLatin1String("element") ? 1 : -1;
        if (kind < 0 || checkOnly) return kind;
        if (kind == 0) {
            Clear();
            readItems(root);
            return 0;
        }
        TTemplate* t = tmpl ? *tmpl : nullptr;
        if (!t) {
            // The list owns the new template at once, and the argument merely refers to it. A
            // template passed in by the caller is filled in place and not added.
            t = new TTemplate;
            Add(t);
            if (tmpl) *tmpl = t;
        }
        const xmldom::Node first = root.firstChild();
        if (first) {
            requireElement(first);
            t->readXmlNode(first, true);
        }
        return 1;
    } catch (...) { rtl::RaiseCompact(kUnit, QStringLiteral("TTemplateList"), QStringLiteral("AssignFromXml")); }
}

// Collects the types in use, each one once and in order of first appearance, unlike the fixed list
// of TCustomElement::TypeAsString.
void TTemplateList::TypeAsString(QStringList* list) const {
    if (!list) return;
    list->clear();
    for (int i = 0; i < Count(); ++i)
        if (!list->contains(GetItem(i)->FieldType)) list->append(GetItem(i)->FieldType);
}

void TTemplateList::Assign(const TObjectEx* source) {
    try {
        // The list has no properties of its own, so cloning the items is all there is to copy.
        TObjectExList::Assign(source);
    } catch (...) { rtl::RaiseCompact(kUnit, QStringLiteral("TTemplateList"), QStringLiteral("Assign")); }
}

TTemplateList* TTemplateList::Clone() const {
    try {
        return CloneByAssign<TTemplateList>(this);
    } catch (...) { rtl::RaiseCompact(kUnit, QStringLiteral("TTemplateList"), QStringLiteral("Clone")); }
}

void TTemplateList::Clear() { TObjectExList::Clear(); }

} // namespace qimlib
