// The generic writing and reading of the message classes: one walk over the
// XML rows of a class's member list (EDRows.h).
#include "EDRows.h"
#include "AlbumOrder.h"

#include "rtl/DateUtils.h"
#include "rtl/SysUtils.h"

#include <QRegularExpression>
#include <algorithm>
#include <unordered_map>
#include <unordered_set>
#include <cmath>
#include <deque>
#include <map>
#include <set>
#include <stdexcept>

namespace paxel {

bool Gate::Passes() const {
    if (kind == None) return true;
    const int c = Compare(Names().FormatVersion, from);
    switch (kind) {
    case AtLeast:
        return c >= 0;
    case Below:
        return c < 0;
    case Exactly:
        return c == 0;
    case Between:
        return c >= 0 && Compare(Names().FormatVersion, to) < 0;
    case NotBetween:
        return c < 0 || Compare(Names().FormatVersion, to) >= 0;
    default:
        return true;
    }
}

namespace {

Variant getValue(TEDBase& o, const olecom::DispatchTable::Member& m) {
    if (const Row* r = m.annotationAs<Row>(); r && r->value) return r->value(o);
    VariantList a;
    if (m.get) return m.get(o, a);
    if (m.method) return m.method(o, a);
    return Variant();
}

void putValue(TEDBase& o, const olecom::DispatchTable::Member& m, Variant v) {
    if (const Row* r = m.annotationAs<Row>(); r && r->store) return r->store(o, v);
    if (!m.put) return;
    VariantList a{std::move(v)};
    m.put(o, a);
}

bool isZero(const Variant& v, Form form) {
    switch (form) {
    case Form::Int:
        return v.ToInteger() == 0;
    case Form::Money:
        return v.ToCurrency().Raw == 0;
    case Form::Bool:
        return !v.ToBoolean();
    case Form::Text:
        return rtl::VarToStr(v).isEmpty();
    default:
        return v.ToDate() == 0;
    }
}

// Whether the row's value is written, by its condition.
bool written(const Row& r, const Variant& v) {
    if (r.resetOnAbsent && rtl::VarEquals(v, r.resetValue) && !(r.form == Form::Text)) return false;
    if (r.form == Form::Text) {
        // An empty text is written only as an element's (empty) text.
        return !rtl::VarToStr(v).isEmpty() || (r.when == When::Always && r.node == Node::Child);
    }
    const When when = (r.alwaysSince && FormatAtLeast(r.alwaysFrom)) ? When::Always : r.when;
    switch (when) {
    case When::Always:
        return true;
    case When::GreaterZero:
        return r.form == Form::Int ? v.ToInteger() > 0 : !isZero(v, r.form);
    case When::AbsGt1:
        return std::fabs(v.ToDate()) > 1;
    default:
        return !isZero(v, r.form);
    }
}

} // namespace

QString FormatValue(Form form, const Variant& v) {
    switch (form) {
    case Form::Text:
        return rtl::VarToStr(v);
    case Form::Int:
        return QString::number(v.ToInteger());
    case Form::Money:
        return MinorUnitsRounded(v.ToCurrency());
    case Form::Date:
        return FormatXMLDate(v.ToDate());
    case Form::Time:
        return FormatXMLTime(v.ToDate());
    case Form::LocalTime:
        return FormatXMLTime(v.ToDate());
    case Form::UtcDateTime:
        // Held as the UTC instant it names: written as held, in every zone.
        return FormatXMLDateTimeZ(v.ToDate());
    case Form::LocalStamp: {
        // A local date and time, written as the instant in UTC; a time of
        // day alone is one of today.
        const TDateTime t = v.ToDate();
        return FormatXMLDateTimeUTC(t >= 0 && t < 1 ? t + std::trunc(rtl::Now()) : t);
    }
    case Form::DateTimeZ:
        return FormatXMLDateTimeZ(v.ToDate());
    case Form::Bool:
        // (written only when true, unless a file read gave "false")
        return v.ToBoolean() ? QStringLiteral("true") : QStringLiteral("false");
    }
    return QString();
}

Variant ParseValue(Form form, const QString& text) {
    switch (form) {
    case Form::Text:
        return Variant(text);
    case Form::Int: {
        int v = 0;
        if (!rtl::TryStrToInt(text.trimmed(), v))
            throw rtl::EConvertError(QStringLiteral("'") + text +
                                     QStringLiteral("' — не целое число (от -2147483648 до 2147483647)"));
        return Variant(v);
    }
    case Form::Money:
        return Variant(FromMinorUnits(text));
    case Form::Date:
        return Variant::FromDate(ParseXMLDateTime(text));
    case Form::Time:
        // The bank's albums type some times as date and time: both are read.
        if (text.contains(QLatin1Char('T'))) return Variant::FromDate(ParseXMLDateTimeInstant(text));
        return Variant::FromDate(ParseXMLTime(text));
    case Form::LocalTime:
    case Form::LocalStamp:
        if (text.contains(QLatin1Char('T')))
            return Variant::FromDate(LocalOfInstant(ParseXMLDateTimeInstant(text), text));
        return Variant::FromDate(ParseXMLTime(text));
    case Form::UtcDateTime:
        return Variant::FromDate(ParseXMLDateTimeInstant(text));
    case Form::DateTimeZ:
        return Variant::FromDate(ParseXMLDateTime(text));
    case Form::Bool:
        try {
            return Variant(rtl::StrToBool(text));
        } catch (const rtl::Exception&) {
            throw rtl::EConvertError(QStringLiteral("'") + text +
                                     QStringLiteral("' — не логическое значение (true или false)"));
        }
    }
    return Variant();
}

xmlNode* FindChild(const xmlNode* parent, const QString& qname, const QString& bareName) {
    if (!parent) return nullptr;
    const QByteArray q = qname.toUtf8(), bareUtf8 = bareName.toUtf8();
    xmlNode* bare = nullptr;
    for (xmlNode* c = parent->children; c; c = c->next) {
        if (c->type != XML_ELEMENT_NODE) continue;
        if (xml::IsNamed(c, q)) return c;
        if (!bare && xml::IsNamed(c, bareUtf8)) bare = c;
    }
    return bare;
}

namespace {

// The rows of a class's member list in writing and in reading order, made
// once per list (the lists are static) and kept per thread.
struct RowPlan {
    struct Step {
        const olecom::DispatchTable::Member* member;
        const Row* row;
    };
    std::vector<Step> write, read;
    std::deque<Row> moved; // the rows of members written again elsewhere
};

const RowPlan& planOf(const olecom::DispatchTable& table) {
    thread_local std::unordered_map<const olecom::DispatchTable*, RowPlan> plans;
    auto found = plans.find(&table);
    if (found != plans.end()) return found->second;
    RowPlan& p = plans[&table];
    const auto& members = table.members();
    for (const auto& m : members) {
        const Row* r = m.annotationAs<Row>();
        if (!r) continue;
        if (r->again.isEmpty()) {
            p.write.push_back({&m, r});
            p.read.push_back({&m, r});
            continue;
        }
        // The member's own row, under this row's gate, at this place; it is
        // read at its own place only.
        const int at = table.find(r->again);
        const Row* own = at < 0 ? nullptr : table.at(at).annotationAs<Row>();
        if (!own) throw std::logic_error("a row written again names no row");
        Row moved = *own;
        moved.gate = r->gate;
        p.moved.push_back(std::move(moved));
        p.write.push_back({&table.at(at), &p.moved.back()});
    }
    // Reading: own rows first, parents' after; within a level the declaration
    // order, late rows last.
    std::stable_sort(p.read.begin(), p.read.end(), [](const RowPlan::Step& a, const RowPlan::Step& b) {
        if (a.member->level != b.member->level) return a.member->level > b.member->level;
        return a.row->readLate < b.row->readLate;
    });
    // Rows read right after another member's row.
    std::vector<RowPlan::Step> after;
    for (auto it = p.read.begin(); it != p.read.end();) {
        if (it->row->readAfter.isEmpty()) {
            ++it;
            continue;
        }
        after.push_back(*it);
        it = p.read.erase(it);
    }
    for (const auto& step : after) {
        auto target = std::find_if(p.read.begin(), p.read.end(), [&](const RowPlan::Step& s) {
            return s.member->name.compare(step.row->readAfter, Qt::CaseInsensitive) == 0;
        });
        if (target == p.read.end()) throw std::logic_error("a row is read after a member without a row");
        p.read.insert(target + 1, step);
    }
    return p;
}

} // namespace

namespace {

// A payment's sum is written and read only above 0: below 0 at no version,
// 0 not where the albums require a sum of at least one kopeck (the classes'
// own layouts wrote and read a 0).
bool positiveEnough(rtl::Currency sum) { return sum.Raw > 0 || (sum.Raw == 0 && !FormatAtLeast(kAlbumFormat)); }

void checkPositiveSum(const Row& r, const Variant& v, const xmlNode* element) {
    const rtl::Currency sum = v.ToCurrency();
    if (positiveEnough(sum)) return;
    RaiseError(QStringLiteral("Атрибут ") + r.name + QStringLiteral(" элемента ") + xml::QName(element) +
               QStringLiteral(": сумма платежа должна быть больше нуля (") +
               QString::number(double(sum.Raw) / 10000.0, 'f', 2) + QLatin1Char(')'));
}

} // namespace

void TEDBase::HeldObjects(std::vector<TEDBase*>& out) {
    for (const auto& step : planOf(Table()).read) {
        const Row& r = *step.row;
        if (r.node == Node::Block && r.peek) {
            if (TEDBase* b = r.peek(*this)) out.push_back(b);
        } else if (r.node == Node::List && r.items) {
            for (TEDBase* item : r.items(*this)) out.push_back(item);
        }
    }
}

bool TEDBase::Holds(const TEDBase* target) {
    // Depth first without recursion; an object met twice is looked at once.
    std::vector<TEDBase*> todo{this};
    std::unordered_set<const TEDBase*> seen;
    while (!todo.empty()) {
        TEDBase* o = todo.back();
        todo.pop_back();
        if (o == target) return true;
        if (!seen.insert(o).second) continue;
        o->HeldObjects(todo);
    }
    return false;
}

void TEDBase::CheckNotHolding(const TEDBase* holder, const QString& what) {
    if (this == holder)
        RaiseError(QStringLiteral("Объект ") + ElementName(FEDType) + QStringLiteral(" не может содержать сам себя"));
    if (Holds(holder))
        RaiseError(QStringLiteral("Объект ") + ElementName(FEDType) + QStringLiteral(" содержит ") + what +
                   QStringLiteral(": вложить объект в самого себя нельзя"));
}

namespace {

// A value of the file that does not convert (or of an object that makes no
// text of its form) fails naming its attribute or element and the element it
// stands in. (The text is made only on failure: reading stays as quick as
// without it.)
template <class F> void converted(bool attribute, const QString& name, const xmlNode* node, F&& f) {
    try {
        f();
    } catch (const EPaxelError&) { throw; } catch (const rtl::Exception& e) {
        RaiseError((attribute ? QStringLiteral("Атрибут ") : QStringLiteral("Элемент ")) + name +
                   QStringLiteral(" элемента ") + xml::QName(node) + QStringLiteral(": ") + e.Message());
    }
}

} // namespace

namespace {
// A time or a date and time written as the end of its day.
bool isEndOfDay(const QString& text) { return text.contains(QLatin1String("24:00:00")); }
} // namespace

struct TEDBase::ReadMarks {
    struct Mark {
        const olecom::DispatchTable::Member* member;
        bool present;
        Variant value;
        QString text; // an attribute's text as read
        bool putBefore = false; // a script put the member before the read
    };
    std::vector<Mark> marks;
    const Mark* find(const olecom::DispatchTable::Member* m) const {
        for (const Mark& k : marks)
            if (k.member == m) return &k;
        return nullptr;
    }
};

namespace {

// Whether the row's value is written: while the value is the one the last
// read left, as that read found it (there: written whatever the value;
// absent: not written, unless a script put the value before the read);
// else by the row's condition.
bool writtenNow(const TEDBase& o, const olecom::DispatchTable::Member* m, const Row& r, const Variant& v) {
    if (const TEDBase::ReadMarks* marks = o.FReadMarks.get())
        if (const auto* mark = marks->find(m); mark && rtl::VarEquals(v, mark->value)) {
            if (mark->present) return r.node == Node::Child || r.form != Form::Text || !rtl::VarToStr(v).isEmpty();
            // (put back after the read as the script was shown it: still absent)
            if (!mark->putBefore) return false;
        }
    return written(r, v);
}

} // namespace

void TEDBase::WriteMembers(xmlNode* root) {
    const ReadMarks* marks = FReadMarks.get();
    for (const auto& [member, r] : planOf(Table()).write) {
        const auto& m = *member;
        if (!r->gate.Passes()) continue;
        switch (r->node) {
        case Node::Hook:
            if (r->write) r->write(*this, root);
            break;
        case Node::Block: {
            const bool existed = r->peek && r->peek(*this);
            if (r->when == When::IfExists && !existed) break;
            TEDBase* b = EDFromVariant(getValue(*this, m));
            xmlNode* e = b ? b->AppendXML(root) : nullptr;
            // A block made only to be written that wrote nothing is let go
            // (its empty element is dropped with the message's empty ones):
            // the messages of a large file do not each keep empty blocks.
            if (e && !existed && r->drop && !e->children && !xml::HasAttributes(e)) {
                r->drop(*this);
                break;
            }
            if (e && b->FReadAsElement) KeepWhenEmpty(e); // (the file had it, empty or not)
            if (e && !r->nameSince.isEmpty() && FormatAtLeast(r->nameFrom))
                xmlNodeSetName(e, reinterpret_cast<const xmlChar*>(
                                      (Names().NSPrefixes[r->ns] + r->nameSince).toUtf8().constData()));
            break;
        }
        case Node::List:
            for (TEDBase* item : r->items(*this))
                if (xmlNode* e = item->AppendXML(root); e && item->FReadAsElement) KeepWhenEmpty(e);
            break;
        case Node::Attr: {
            const Variant v = getValue(*this, m);
            if (r->positive) checkPositiveSum(*r, v, root);
            if (!writtenNow(*this, member, *r, v)) break;
            const Form form = (r->hasFormSince && FormatAtLeast(r->formFrom)) ? r->formSince : r->form;
            // A value that makes no text of its form (an impossible date) is
            // refused naming the attribute, never written as something else.
            QString text;
            converted(true, r->name, root, [&] { text = FormatValue(form, v); });
            // A date and time read and not changed since is written as the
            // file gave it (its offset from UTC, its fraction of a second);
            // a time of day alone, read at a version that wrote one, is no
            // date and time: it is written as the form makes it.
            // The end of the day ("24:00:00") read and not changed is written
            // so again, not as the next day's midnight.
            if (marks)
                if (const auto* mark = marks->find(member);
                    mark && mark->present && !mark->text.isEmpty() && rtl::VarEquals(v, mark->value) &&
                    (((form == Form::UtcDateTime || form == Form::LocalStamp) &&
                      mark->text.contains(QLatin1Char('T'))) ||
                     isEndOfDay(mark->text)))
                    text = mark->text.trimmed();
            if (!r->nameSince.isEmpty() && FormatAtLeast(r->nameFrom))
                xml::SetAttribute(root, r->nameSince, text);
            else
                xml::SetAttributeUtf8(root, r->utf8Name, text);
            break;
        }
        case Node::Child: {
            const Variant v = getValue(*this, m);
            if (writtenNow(*this, member, *r, v)) {
                QString text;
                const Form form = r->form; // (clang 14 takes no structured binding into a lambda)
                converted(false, r->name, root, [&] { text = FormatValue(form, v); });
                xmlNode* e = xml::AppendElement(root, Names().NSPrefixes[r->ns] + r->name);
                xml::SetText(e, text);
            }
            break;
        }
        }
    }
}

// ---- what a read keeps ---------------------------------------------------------

struct TEDBase::Kept {
    struct Element {
        xmlNode* node;     // the copy, in doc
        QByteArray after;  // local name of the element taken before it (empty: none)
        int afterIndex;    // which of the taken elements of that name
        QByteArray before; // local name of the element taken after it (empty: none)
    };
    XmlDocPtr doc; // holds the copies: its root carries the attributes
    std::vector<Element> elements;
    std::set<QByteArray> takenNames; // local names of the elements the read took
    // The attributes of the text elements the rows took (a schema
    // instance's type on one): local name, a copy of the element without
    // its text (in doc, linked nowhere).
    std::vector<std::pair<QByteArray, xmlNode*>> texts;
    ~Kept() {
        for (auto& [name, copy] : texts) xmlFreeNode(copy);
    }
};

namespace {

// What one read of rows took of its element, for the hand-written steps to
// add to (a read of a block inside has its own).
struct Taken {
    std::unordered_set<const xmlNode*> nodes; // (a statement's list may hold many thousands)
    std::vector<QByteArray> attrs;
    std::vector<const xmlNode*> texts; // the text elements taken that carry attributes
    bool has(const xmlNode* n) const { return nodes.count(n) != 0; }
};
thread_local Taken* currentTaken = nullptr;

QByteArray localName(const xmlNode* n) {
    QByteArray name(reinterpret_cast<const char*>(n->name));
    if (!n->ns) {
        const qsizetype colon = name.indexOf(':');
        if (colon >= 0) name = name.mid(colon + 1);
    }
    return name;
}

QByteArray attrName(const xmlAttr* a) {
    QByteArray name(reinterpret_cast<const char*>(a->name));
    if (a->ns && a->ns->prefix) name = QByteArray(reinterpret_cast<const char*>(a->ns->prefix)) + ':' + name;
    return name;
}

// The messages' own namespaces (an element in one of them, or in none, is
// written back in the namespace the message is written in).
bool ownNamespace(const xmlNs* ns) {
    if (!ns || !ns->href) return true;
    const QByteArray uri(reinterpret_cast<const char*>(ns->href));
    return uri == "urn:cbr-ru:ed:v2.0" || uri == "urn:cbr-ru:ed:v1.1" || uri == Names().NSURIs[nstEd].toUtf8();
}

QByteArray valueOf(const xmlAttr* a) {
    xmlChar* v = xmlNodeListGetString(a->doc, a->children, 1);
    QByteArray r(v ? reinterpret_cast<const char*>(v) : "");
    xmlFree(v);
    return r;
}

const char* const kSchemaInstance = "http://www.w3.org/2001/XMLSchema-instance";

// A schema instance's type names a type by a prefix the file declared where
// the attribute stood: what keeps the attribute (copy, in its document)
// declares that prefix too. source: the element as read.
void keepTypePrefix(const xmlNode* source, const xmlAttr* a, xmlDoc* doc, xmlNode* copy) {
    if (!a->ns || !a->ns->href || qstrcmp(reinterpret_cast<const char*>(a->ns->href), kSchemaInstance) != 0 ||
        qstrcmp(reinterpret_cast<const char*>(a->name), "type") != 0)
        return;
    const QByteArray value = valueOf(a).trimmed();
    const qsizetype colon = value.indexOf(':');
    if (colon <= 0) return;
    const QByteArray prefix = value.left(colon);
    const xmlChar* p = reinterpret_cast<const xmlChar*>(prefix.constData());
    const xmlNs* named = xmlSearchNs(source->doc, const_cast<xmlNode*>(source), p);
    if (named && named->href && !xmlSearchNs(doc, copy, p)) xmlNewNs(copy, named->href, p);
}

// The same for every element of a kept copy made of source.
void keepTypePrefixes(const xmlNode* source, xmlDoc* doc, xmlNode* copy) {
    for (const xmlAttr* a = source->properties; a; a = a->next) keepTypePrefix(source, a, doc, copy);
    const xmlNode* s = source->children;
    xmlNode* c = copy->children;
    for (; s && c; s = s->next, c = c->next)
        if (s->type == XML_ELEMENT_NODE && c->type == XML_ELEMENT_NODE) keepTypePrefixes(s, doc, c);
}

// An attribute of a kept element or of the holder, set on e (a namespace it
// names declared there when e does not see it).
void putAttribute(xmlNode* e, const xmlAttr* a) {
    const QByteArray name = attrName(a);
    const QByteArray value = valueOf(a);
    // The prefixes to declare where e does not see them: the attribute's
    // own, and the one a schema instance's type names its type by (else the
    // written file names a type of no namespace, which the bank refuses).
    std::vector<std::pair<QByteArray, const xmlChar*>> prefixes;
    if (a->ns && a->ns->prefix && a->ns->href && qstrcmp(reinterpret_cast<const char*>(a->ns->prefix), "xml") != 0)
        prefixes.emplace_back(QByteArray(reinterpret_cast<const char*>(a->ns->prefix)), a->ns->href);
    if (a->ns && a->ns->href && qstrcmp(reinterpret_cast<const char*>(a->ns->href), kSchemaInstance) == 0 &&
        qstrcmp(reinterpret_cast<const char*>(a->name), "type") == 0)
        if (const qsizetype colon = value.trimmed().indexOf(':'); colon > 0) {
            const QByteArray prefix = value.trimmed().left(colon);
            const xmlNs* source =
                a->parent ? xmlSearchNs(a->doc, a->parent, reinterpret_cast<const xmlChar*>(prefix.constData()))
                          : nullptr;
            if (source && source->href) prefixes.emplace_back(prefix, source->href);
        }
    for (const auto& [prefix, href] : prefixes) {
        const QByteArray decl = "xmlns:" + prefix;
        const xmlChar* bound = nullptr;
        for (const xmlNode* up = e; up && up->type == XML_ELEMENT_NODE && !bound; up = up->parent)
            if (const xmlAttr* d = xmlHasProp(up, reinterpret_cast<const xmlChar*>(decl.constData())))
                bound = d->children && d->children->content ? d->children->content
                                                            : reinterpret_cast<const xmlChar*>("");
        if (!bound)
            xmlSetProp(e, reinterpret_cast<const xmlChar*>(decl.constData()), href);
        else if (xmlStrcmp(bound, href) != 0 && prefix != "xsi" && prefix != QByteArray(reinterpret_cast<const char*>(a->ns->prefix)))
            RaiseError(QStringLiteral("Атрибут ") + QString::fromUtf8(name) + QStringLiteral(" элемента ") +
                       QString::fromUtf8(reinterpret_cast<const char*>(e->name)) + QStringLiteral(": префикс ") +
                       QString::fromUtf8(prefix) +
                       QStringLiteral(" его значения занят другим пространством имён, записать его нельзя"));
    }
    xmlSetProp(e, reinterpret_cast<const xmlChar*>(name.constData()),
               reinterpret_cast<const xmlChar*>(value.constData()));
}

// A kept node made again in doc, named as the message's own elements are.
xmlNode* rebuilt(xmlDoc* doc, const xmlNode* k) {
    switch (k->type) {
    case XML_ELEMENT_NODE: {
        QByteArray name;
        if (ownNamespace(k->ns))
            name = (Names().NSPrefixes[nstEd]).toUtf8() + reinterpret_cast<const char*>(k->name);
        else
            name = xml::QName(k).toUtf8();
        xmlNode* e = xmlNewDocNode(doc, nullptr, reinterpret_cast<const xmlChar*>(name.constData()), nullptr);
        KeepWhenEmpty(e); // (what the file had, empty or not)
        if (!ownNamespace(k->ns)) {
            const QByteArray decl = k->ns->prefix ? "xmlns:" + QByteArray(reinterpret_cast<const char*>(k->ns->prefix))
                                                  : QByteArray("xmlns");
            xmlSetProp(e, reinterpret_cast<const xmlChar*>(decl.constData()), k->ns->href);
        }
        for (const xmlAttr* a = k->properties; a; a = a->next) putAttribute(e, a);
        for (const xmlNode* c = k->children; c; c = c->next)
            if (xmlNode* made = rebuilt(doc, c)) xmlAddChild(e, made);
        return e;
    }
    case XML_TEXT_NODE:
        return xmlNewDocText(doc, k->content);
    case XML_CDATA_SECTION_NODE:
        return xmlNewCDataBlock(doc, k->content, xmlStrlen(k->content));
    default:
        return nullptr; // comments and processing instructions are no data
    }
}

} // namespace

void PutReadAttribute(xmlNode* element, const xmlAttr* a) { putAttribute(element, a); }

QString KeptElementText(const xmlNode* node, bool* own) {
    if (own) *own = ownNamespace(node->ns);
    XmlDocPtr doc = xml::NewDocument();
    xmlNode* e = rebuilt(doc.get(), node);
    if (!e) return QString();
    xmlDocSetRootElement(doc.get(), e);
    return xml::Serialize(e);
}

void TakeChild(const xmlNode* child) {
    if (currentTaken && child) currentTaken->nodes.insert(child);
}

QString TEDBase::KeptXML() const {
    QString out;
    if (!FKept) return out;
    for (const auto& k : FKept->elements) out += KeptElementText(k.node);
    return out;
}

void TEDBase::DropKeptElements() {
    if (FKept) FKept->elements.clear();
}

bool TEDBase::KeepsElement(const QByteArray& name) const {
    if (!FKept) return false;
    for (const auto& k : FKept->elements)
        if (localName(k.node) == name) return true;
    return false;
}

void TEDBase::WriteKept(xmlNode* root) {
    if (!FKept) return;
    if (xmlNode* holder = xml::Root(FKept->doc.get()))
        for (const xmlAttr* a = holder->properties; a; a = a->next)
            if (!xml::HasAttribute(root, QString::fromUtf8(attrName(a)))) putAttribute(root, a);
    // The attributes a text element carried, on the one its row wrote.
    for (const auto& [name, copy] : FKept->texts)
        for (xmlNode* c = root->children; c; c = c->next)
            if (c->type == XML_ELEMENT_NODE && localName(c) == name) {
                for (const xmlAttr* a = copy->properties; a; a = a->next)
                    if (!xml::HasAttribute(c, QString::fromUtf8(attrName(a)))) putAttribute(c, a);
                break;
            }
    std::vector<const xmlNode*> inserted;
    const auto isKept = [&](const xmlNode* n) {
        return std::find(inserted.begin(), inserted.end(), n) != inserted.end();
    };
    // Where the album gives the element's children their order, a kept
    // element goes where the album puts it: after the last child the album
    // puts before it or with it. One of the messages' own that the album
    // does not place, or one of another namespace (but the signatures' the
    // album lets a message begin with), is no file the album accepts: the
    // writing is refused.
    const QList<QByteArray>* order = AlbumChildOrder(root);
    for (const auto& k : FKept->elements) {
        const bool own = ownNamespace(k.node->ns);
        const bool signature =
            !own && QByteArray(reinterpret_cast<const char*>(k.node->ns->href)) == Names().NSURIs[nstDsig].toUtf8();
        if (order && (own ? !order->contains(localName(k.node)) : !signature))
            RaiseError(QStringLiteral("Элемент ") + (own ? QString::fromUtf8(localName(k.node)) : xml::QName(k.node)) +
                       QStringLiteral(" не может стоять в элементе ") + xml::QName(root) +
                       QStringLiteral(": альбом формата ") + Names().FormatVer +
                       QStringLiteral(" не отводит ему места, такой файл банк не примет"));
        xmlNode* made = rebuilt(root->doc, k.node);
        if (!made) continue;
        if (const qsizetype at = order ? order->indexOf(localName(k.node)) : -1; at >= 0) {
            xmlNode* last = nullptr;
            xmlNode* firstElement = nullptr;
            for (xmlNode* c = root->children; c; c = c->next) {
                if (c->type != XML_ELEMENT_NODE) continue;
                if (!firstElement) firstElement = c;
                const qsizetype i = order->indexOf(localName(c));
                if (i >= 0 && i <= at) last = c;
            }
            if (last)
                xmlAddNextSibling(last, made);
            else if (firstElement)
                xmlAddPrevSibling(firstElement, made);
            else
                xmlAddChild(root, made);
            inserted.push_back(made);
            continue;
        }
        // After the written element the kept one followed in the file (the
        // same one of its name where there are as many), else before the
        // one it preceded, else at the end.
        xmlNode* after = nullptr;
        bool placed = false;
        if (k.after.isEmpty()) {
            placed = true;
            for (xmlNode* c = root->children; c && isKept(c); c = c->next) after = c;
        } else {
            int seen = 0;
            for (xmlNode* c = root->children; c; c = c->next) {
                if (c->type != XML_ELEMENT_NODE || isKept(c) || localName(c) != k.after) continue;
                after = c;
                placed = true;
                if (seen++ == k.afterIndex) break;
            }
            // Past the kept ones put there, and past elements the file did
            // not have (a block a script added): in the file the kept one
            // followed what was written before them.
            const auto isNew = [&](const xmlNode* n) {
                return n->type == XML_ELEMENT_NODE && !FKept->takenNames.count(localName(n));
            };
            while (after && after->next && (isKept(after->next) || isNew(after->next))) after = after->next;
        }
        if (!placed && !k.before.isEmpty()) {
            for (xmlNode* c = root->children; c; c = c->next)
                if (c->type == XML_ELEMENT_NODE && !isKept(c) && localName(c) == k.before) {
                    xmlAddPrevSibling(c, made);
                    placed = true;
                    break;
                }
            if (placed) {
                inserted.push_back(made);
                continue;
            }
        }
        if (after)
            xmlAddNextSibling(after, made);
        else if (placed && root->children)
            xmlAddPrevSibling(root->children, made);
        else
            xmlAddChild(root, made);
        inserted.push_back(made);
    }
}

void TEDBase::CheckRequired(const xmlNode* root) {
    // What reading would refuse is not written: an attribute the albums
    // require that the element lacks. A block left empty is no element of
    // the message (the message drops it).
    if (!Traits().message && !SurvivesEmptyRemoval(root)) return;
    for (const auto& [member, row] : planOf(Table()).read) {
        const Row& r = *row;
        if (!r.required || !r.readGate.Passes() || !r.requiredGate.Passes()) continue;
        if (r.node != Node::Attr && r.node != Node::Hook) continue;
        bool there = xml::HasAttribute(root, r.name);
        for (const QString& other : r.readNames) there = there || xml::HasAttribute(root, other);
        if (!there)
            RaiseError(QStringLiteral("Атрибут ") + r.name + QStringLiteral(" элемента ") + xml::QName(root) +
                       QStringLiteral(" отсутствует"));
    }
    // And a child element the album requires of the element where it stands.
    if (const QString missing = MissingAlbumChild(root); !missing.isEmpty()) RaiseError(missing);
}

QString MissingAlbumChild(const xmlNode* element) {
    const QList<QByteArray>* required = AlbumRequiredChildren(element);
    if (!required) return QString();
    for (const QByteArray& name : *required) {
        // (one left empty is dropped from the message, so it is not there)
        bool there = false;
        for (const xmlNode* c = element->children; c && !there; c = c->next)
            there = c->type == XML_ELEMENT_NODE && localName(c) == name && SurvivesEmptyRemoval(c);
        if (!there)
            return QStringLiteral("Элемент ") + QString::fromUtf8(name) + QStringLiteral(" элемента ") +
                   xml::QName(element) + QStringLiteral(" отсутствует");
    }
    return QString();
}

// The namespace a prefix names where element stands: declared as parsed, or
// by an "xmlns"/"xmlns:p" attribute of a tree as built; empty: none.
QByteArray UriOfPrefixWhereItStands(const xmlNode* element, const QByteArray& prefix) {
    const QByteArray decl = prefix.isEmpty() ? QByteArray("xmlns") : "xmlns:" + prefix;
    for (const xmlNode* up = element; up && up->type == XML_ELEMENT_NODE; up = up->parent) {
        for (const xmlNs* ns = up->nsDef; ns; ns = ns->next)
            if (QByteArray(reinterpret_cast<const char*>(ns->prefix)) == prefix)
                return QByteArray(reinterpret_cast<const char*>(ns->href));
        for (const xmlAttr* a = up->properties; a; a = a->next)
            if (!a->ns && decl == reinterpret_cast<const char*>(a->name)) return valueOf(a);
    }
    if (prefix == "xml") return "http://www.w3.org/XML/1998/namespace";
    return QByteArray();
}

namespace {

QByteArray uriOfPrefix(const xmlNode* element, const QByteArray& prefix) {
    return UriOfPrefixWhereItStands(element, prefix);
}

QByteArray uriOfElement(const xmlNode* e) {
    if (e->ns) return e->ns->href ? QByteArray(reinterpret_cast<const char*>(e->ns->href)) : QByteArray();
    const QByteArray name(reinterpret_cast<const char*>(e->name));
    const qsizetype colon = name.indexOf(':');
    return uriOfPrefix(e, colon > 0 ? name.left(colon) : QByteArray());
}

bool isOwnURI(const QByteArray& uri) {
    return uri.isEmpty() || uri == "urn:cbr-ru:ed:v2.0" || uri == "urn:cbr-ru:ed:v1.1" ||
           uri == Names().NSURIs[nstEd].toUtf8();
}

QString misfitText(bool attribute, const QString& name, const xmlNode* where) {
    return (attribute ? QStringLiteral("Атрибут ") : QStringLiteral("Элемент ")) + name +
           QStringLiteral(" не может стоять в элементе ") + xml::QName(where) + QStringLiteral(": альбом формата ") +
           Names().FormatVer + QStringLiteral(" не отводит ему места, такой файл банк не примет");
}

// A signature a message carries: one of the signature schema's elements, as
// that schema has it (its text base64, a SigValue's SigId of two digits; no
// element in it). Its place is the album's model's.
QString signatureMisfit(const xmlNode* c, const xmlNode* element) {
    const QByteArray local = localName(c);
    if (local != "SigValue" && local != "MACValue") return misfitText(false, xml::QName(c), element);
    static const QRegularExpression base64(QStringLiteral("^[A-Za-z0-9+/=\\s]*$"));
    static const QRegularExpression sigId(QStringLiteral("^\\d{2}$"));
    QByteArray text;
    for (const xmlNode* n = c->children; n; n = n->next) {
        if (n->type == XML_ELEMENT_NODE) return misfitText(false, xml::QName(n), c);
        if (n->type == XML_TEXT_NODE || n->type == XML_CDATA_SECTION_NODE) text += reinterpret_cast<const char*>(n->content);
    }
    for (const xmlAttr* a = c->properties; a; a = a->next) {
        const QByteArray name = attrName(a);
        if (name == "xmlns" || name.startsWith("xmlns:")) continue;
        if (local != "SigValue" || name != "SigId" || !sigId.match(QString::fromUtf8(valueOf(a))).hasMatch())
            return misfitText(true, QString::fromUtf8(name), c);
    }
    if (!base64.match(QString::fromUtf8(text)).hasMatch())
        return QStringLiteral("Значение элемента ") + xml::QName(c) + QStringLiteral(" в элементе ") +
               xml::QName(element) + QStringLiteral(" не base64, такой файл банк не примет");
    return QString();
}

} // namespace

namespace {
QString misfitBelow(const xmlNode* element, bool deep);
} // namespace

QString AlbumMisfit(const xmlNode* element, bool deep) {
    if (!element || !FormatAtLeast(kAlbumFormat)) return QString();
    // (a message the album does not have, as the 2021 album has no ED209,
    // is the classes' own: it has nothing of the album's to keep to)
    if (AlbumAttributes(element)->isEmpty() && AlbumChildOrder(element)->isEmpty()) return QString();
    // (a message or packet of no namespace, or of the classes' own layout,
    // is not the album's: its elements are in the albums' namespace)
    if (!element->parent || element->parent->type != XML_ELEMENT_NODE)
        if (const QByteArray uri = uriOfElement(element); isOwnURI(uri) && uri != "urn:cbr-ru:ed:v2.0")
            return QStringLiteral("Элемент ") + xml::QName(element) +
                   (uri.isEmpty() ? QStringLiteral(" без пространства имён")
                                  : QStringLiteral(" пространства имён ") + QString::fromUtf8(uri)) +
                   QStringLiteral(": альбом формата ") + Names().FormatVer +
                   QStringLiteral(" ждёт его в пространстве имён urn:cbr-ru:ed:v2.0, такой файл банк не примет");
    return misfitBelow(element, deep);
}

QString AlbumMisfitWhereItStands(const xmlNode* element) {
    if (!element || !FormatAtLeast(kAlbumFormat)) return QString();
    return misfitBelow(element, true);
}

namespace {
QString misfitBelow(const xmlNode* element, bool deep) {
    if (const QList<QByteArray>* attributes = AlbumAttributes(element))
        for (const xmlAttr* a = element->properties; a; a = a->next) {
            const QByteArray name = attrName(a);
            if (name == "xmlns" || name.startsWith("xmlns:")) continue; // (a declaration, as built)
            QByteArray uri;
            if (a->ns)
                uri = a->ns->href ? QByteArray(reinterpret_cast<const char*>(a->ns->href)) : QByteArray();
            else if (const qsizetype colon = name.indexOf(':'); colon > 0)
                uri = uriOfPrefix(element, name.left(colon));
            const bool qualified = a->ns || name.contains(':');
            if (qualified ? uri != "http://www.w3.org/2001/XMLSchema-instance" : !attributes->contains(name))
                return misfitText(true, QString::fromUtf8(name), element);
            if (!qualified) continue;
            // Of the schema instance's: where the schema is, and a type that
            // is the album's own of the element (its text's, where the table
            // has it); no element of the albums may be nil.
            const QByteArray local = a->ns ? QByteArray(reinterpret_cast<const char*>(a->name)) : name.mid(name.indexOf(':') + 1);
            if (local == "schemaLocation" || local == "noNamespaceSchemaLocation") continue;
            if (local != "type") return misfitText(true, QString::fromUtf8(name), element);
            // On an element of a complex type: that type or one the album
            // derives from it that may stand in for it there (its content and
            // attributes are then that type's, checked as the element's),
            // its prefix declared where it stands.
            if (AlbumComplexTypeName(element)) {
                // (blanks around the name: the schema validators we judge by
                // take no type there)
                const QByteArray value = valueOf(a);
                const qsizetype colon = value.indexOf(':');
                const QByteArray prefix = colon > 0 ? value.left(colon) : QByteArray();
                const QByteArray uri = uriOfPrefix(element, prefix);
                const QString fault =
                    value != value.trimmed()
                        ? AlbumTypeSubstitutionMisfit(element, QByteArray()).section(QStringLiteral(", а "), 0, 0) +
                              QStringLiteral(", а имя типа с пробелами вокруг")
                    : !prefix.isEmpty() && uri.isEmpty()
                        ? AlbumTypeSubstitutionMisfit(element, QByteArray()).section(QStringLiteral(", а "), 0, 0) +
                              QStringLiteral(", а префикс ") + QString::fromUtf8(prefix) +
                              QStringLiteral(" не объявлен")
                        : AlbumTypeSubstitutionMisfit(element, "{" + uri + "}" + value.mid(colon + 1));
                if (!fault.isEmpty())
                    return QStringLiteral("Значение \"") + QString::fromUtf8(value) + QStringLiteral("\" атрибута ") +
                           QString::fromUtf8(name) + QStringLiteral(" элемента ") + xml::QName(element) +
                           QStringLiteral(" не допускается альбомом формата ") + Names().FormatVer +
                           QStringLiteral(": ") + fault + QStringLiteral(", такой файл банк не примет");
                continue;
            }
            // On an element of a simple type: that type itself, named in
            // the namespace the album defines it in (a message's leaf types;
            // elsewhere the element's own), as written, without blanks around
            // it; a text the album does not restrict is the built-in string.
            {
                const QByteArray value = valueOf(a);
                const qsizetype colon = value.indexOf(':');
                const QByteArray prefix = colon > 0 ? value.left(colon) : QByteArray();
                const QByteArray uri = uriOfPrefix(element, prefix);
                QByteArray wantUri = "http://www.w3.org/2001/XMLSchema", wantName = "string";
                if (const auto* rules = AlbumValueRules(element))
                    if (const auto rule = rules->find(QByteArray()); rule != rules->end()) {
                        if (const char* const own = AlbumValueTypeName(*rule->second)) {
                            const QByteArray here = uriOfElement(element);
                            wantUri = isOwnURI(here) ? QByteArray("urn:cbr-ru:ed:leaftypes:v2.0") : here;
                            wantName = own;
                        } else
                            wantName = AlbumValueTypeBase(*rule->second);
                    }
                // (a type of its own, "path@attribute", no name can name)
                if ((!prefix.isEmpty() && uri.isEmpty()) || uri != wantUri || value.mid(colon + 1) != wantName ||
                    wantName.contains('@'))
                    return QStringLiteral("Значение \"") + QString::fromUtf8(value) + QStringLiteral("\" атрибута ") +
                           QString::fromUtf8(name) + QStringLiteral(" элемента ") + xml::QName(element) +
                           QStringLiteral(" не допускается альбомом формата ") + Names().FormatVer +
                           QStringLiteral(", такой файл банк не примет");
            }
        }
    // A value the album's type of the attribute does not allow there.
    if (const auto* rules = AlbumValueRules(element))
        for (const xmlAttr* a = element->properties; a; a = a->next) {
            if (a->ns) continue;
            const auto rule = rules->find(attrName(a));
            if (rule == rules->end()) continue;
            if (const QByteArray value = valueOf(a); !AlbumValueFits(*rule->second, value))
                return QStringLiteral("Значение \"") + QString::fromUtf8(value) + QStringLiteral("\" атрибута ") +
                       QString::fromUtf8(attrName(a)) + QStringLiteral(" элемента ") + xml::QName(element) +
                       QStringLiteral(" не допускается альбомом формата ") + Names().FormatVer +
                       QStringLiteral(", такой файл банк не примет");
        }
    // And the text of an element whose type is a simple one the album
    // restricts (its rule under the empty name), as Purpose's length.
    if (const auto* rules = AlbumValueRules(element))
        if (const auto rule = rules->find(QByteArray()); rule != rules->end()) {
            QByteArray text;
            for (const xmlNode* c = element->children; c; c = c->next)
                if (c->type == XML_TEXT_NODE || c->type == XML_CDATA_SECTION_NODE)
                    text += reinterpret_cast<const char*>(c->content);
            if (!AlbumValueFits(*rule->second, text))
                return QStringLiteral("Значение \"") + QString::fromUtf8(text) + QStringLiteral("\" элемента ") +
                       xml::QName(element) +
                       (element->parent && element->parent->type == XML_ELEMENT_NODE
                            ? QStringLiteral(" в элементе ") + xml::QName(element->parent)
                            : QString()) +
                       QStringLiteral(" не допускается альбомом формата ") + Names().FormatVer +
                       QStringLiteral(", такой файл банк не примет");
        }
    // (what reading refuses: an attribute every instance has, missing)
    if (const QList<QByteArray>* required = AlbumRequiredAttributes(element))
        for (const QByteArray& name : *required)
            if (!xmlHasNsProp(element, reinterpret_cast<const xmlChar*>(name.constData()), nullptr))
                return QStringLiteral("Атрибут ") + QString::fromUtf8(name) + QStringLiteral(" элемента ") +
                       xml::QName(element) + QStringLiteral(" отсутствует");
    // Children of two branches of one of the album's choices (ED221's
    // EDCopy and EDCopyBrf): the album takes those of one.
    if (const auto [one, other] = AlbumChoiceClash(element); !one.isEmpty())
        return QStringLiteral("Элементы ") + QString::fromUtf8(one) + QStringLiteral(" и ") + QString::fromUtf8(other) +
               QStringLiteral(" не могут стоять вместе в элементе ") + xml::QName(element) +
               QStringLiteral(": альбом формата ") + Names().FormatVer +
               QStringLiteral(" берёт только один из них, такой файл банк не примет");
    const QList<QByteArray>* order = AlbumChildOrder(element);
    if (!order) return QString();
    const QByteArray dsig = Names().NSURIs[nstDsig].toUtf8();
    const QByteArray here = uriOfElement(element);
    for (const xmlNode* c = element->children; c; c = c->next) {
        if (c->type != XML_ELEMENT_NODE) continue;
        const QByteArray uri = uriOfElement(c);
        if (!isOwnURI(uri)) {
            if (uri == dsig) { // (a signature, as the albums let a message carry it)
                if (QString misfit = signatureMisfit(c, element); !misfit.isEmpty()) return misfit;
                continue;
            }
            return misfitText(false, xml::QName(c), element);
        }
        // (the album's elements stand in the namespace of the element they
        // are in: one of no namespace, or of the classes' own layout, is not
        // the album's element of that name)
        if (uri != here)
            return misfitText(false,
                              xml::QName(c) + (uri.isEmpty() ? QStringLiteral(" (без пространства имён)")
                                                             : QStringLiteral(" (пространства имён ") +
                                                                   QString::fromUtf8(uri) + QLatin1Char(')')),
                              element);
        if (!order->contains(localName(c))) return misfitText(false, QString::fromUtf8(localName(c)), element);
    }
    if (!deep) return QString(); // (its children are checked one at a time: the content is the caller's)
    // The whole content as the album's model of the element's type has it
    // (a child every instance has, missing, named as reading names it).
    if (QString missing = MissingAlbumChild(element); !missing.isEmpty()) return missing;
    if (QString misfit = AlbumContentMisfit(element); !misfit.isEmpty()) return misfit;
    for (const xmlNode* c = element->children; c; c = c->next)
        if (c->type == XML_ELEMENT_NODE && isOwnURI(uriOfElement(c)))
            if (QString misfit = misfitBelow(c, true); !misfit.isEmpty()) return misfit;
    return QString();
}
} // namespace

QString SigEnvelopeAlbumMisfit(const xmlNode* element) {
    if (!element || !FormatAtLeast(kAlbumFormat)) return QString();
    static const QByteArray env = "urn:cbr-ru:dsig:env:v1.1";
    const QString album = QStringLiteral("альбом формата ") + Names().FormatVer;
    if (uriOfElement(element) != env)
        return QStringLiteral("Элемент ") + xml::QName(element) + QStringLiteral(": ") + album +
               QStringLiteral(" ждёт его в пространстве имён ") + QString::fromUtf8(env) +
               QStringLiteral(", такой файл банк не примет");
    // The envelope schema's types have no attributes: only declarations, the
    // schema's place and the element's own type as the schema instance's.
    const QByteArray local = localName(element);
    const QByteArray ownType = local == "SigEnvelope"    ? "SigEnvelopeType"
                               : local == "SigContainer" ? "SigType"
                                                         : "ObjectType";
    for (const xmlAttr* a = element->properties; a; a = a->next) {
        const QByteArray name = attrName(a);
        if (name == "xmlns" || name.startsWith("xmlns:")) continue;
        QByteArray uri;
        if (a->ns)
            uri = a->ns->href ? QByteArray(reinterpret_cast<const char*>(a->ns->href)) : QByteArray();
        else if (const qsizetype colon = name.indexOf(':'); colon > 0)
            uri = uriOfPrefix(element, name.left(colon));
        const QByteArray bare = a->ns ? QByteArray(reinterpret_cast<const char*>(a->name)) : name.mid(name.indexOf(':') + 1);
        if (uri == "http://www.w3.org/2001/XMLSchema-instance") {
            if (bare == "schemaLocation" || bare == "noNamespaceSchemaLocation") continue;
            if (bare == "type") {
                const QByteArray value = valueOf(a);
                const qsizetype colon = value.indexOf(':');
                const QByteArray prefix = colon > 0 ? value.left(colon) : QByteArray();
                if (uriOfPrefix(element, prefix) == env && value.mid(colon + 1) == ownType) continue;
                return QStringLiteral("Значение \"") + QString::fromUtf8(value) + QStringLiteral("\" атрибута ") +
                       QString::fromUtf8(name) + QStringLiteral(" элемента ") + xml::QName(element) +
                       QStringLiteral(" не допускается: ") + album + QStringLiteral(" ждёт тип элемента ") +
                       QString::fromUtf8(ownType) + QStringLiteral(", такой файл банк не примет");
            }
        }
        return misfitText(true, QString::fromUtf8(name), element);
    }
    if (local == "Object") {
        QByteArray text;
        for (const xmlNode* c = element->children; c; c = c->next) {
            if (c->type == XML_ELEMENT_NODE) return misfitText(false, xml::QName(c), element);
            if (c->type == XML_TEXT_NODE || c->type == XML_CDATA_SECTION_NODE)
                text += reinterpret_cast<const char*>(c->content);
        }
        if (const auto* rules = AlbumValueRules(element))
            if (const auto rule = rules->find(QByteArray()); rule != rules->end() && !AlbumValueFits(*rule->second, text))
                return QStringLiteral("Значение элемента ") + xml::QName(element) + QStringLiteral(" не допускается: ") +
                       album + QStringLiteral(" ждёт в нём base64, такой файл банк не примет");
        return QString();
    }
    // Its content as the album's model has it (text, an element out of
    // place, too many or too few), then each child as its own type has it.
    if (QString misfit = AlbumContentMisfit(element); !misfit.isEmpty()) return misfit;
    for (const xmlNode* c = element->children; c; c = c->next) {
        if (c->type != XML_ELEMENT_NODE) continue;
        if (local == "SigContainer") {
            if (QString misfit = signatureMisfit(c, element); !misfit.isEmpty()) return misfit;
        } else if (QString misfit = SigEnvelopeAlbumMisfit(c); !misfit.isEmpty())
            return misfit;
    }
    return QString();
}

bool IsBlankXmlText(const QByteArray& text) {
    return std::all_of(text.begin(), text.end(), [](char ch) { return ch == ' ' || ch == '\t' || ch == '\r' || ch == '\n'; });
}

bool IsTextAmongElements(const xmlNode* node) {
    // (a CDATA section is text whatever it holds: a validator takes none
    // among elements only, blanks included)
    return (node->type == XML_TEXT_NODE && !IsBlankXmlText(QByteArray(reinterpret_cast<const char*>(node->content)))) ||
           node->type == XML_CDATA_SECTION_NODE || node->type == XML_ENTITY_REF_NODE;
}

QString AlbumTextMisfitBelow(const xmlNode* element) {
    bool text = false;
    for (const xmlNode* c = element->children; c && !text; c = c->next) text = IsTextAmongElements(c);
    if (text)
        if (QString misfit = AlbumContentMisfit(element, {}, true); !misfit.isEmpty()) return misfit;
    for (const xmlNode* c = element->children; c; c = c->next)
        if (c->type == XML_ELEMENT_NODE && isOwnURI(uriOfElement(c)))
            if (QString misfit = AlbumTextMisfitBelow(c); !misfit.isEmpty()) return misfit;
    return QString();
}

QString AlbumContentMisfit(const xmlNode* element) {
    std::vector<AlbumChild> children;
    bool text = false;
    for (const xmlNode* c = element->children; c; c = c->next) {
        if (c->type == XML_ELEMENT_NODE)
            children.push_back({localName(c), uriOfElement(c)});
        else
            text = text || IsTextAmongElements(c);
    }
    return AlbumContentMisfit(element, children, text);
}

QString MissingAlbumChildBelow(const xmlNode* element) {
    if (QString missing = MissingAlbumChild(element); !missing.isEmpty()) return missing;
    for (const xmlNode* c = element->children; c; c = c->next)
        if (c->type == XML_ELEMENT_NODE)
            if (QString missing = MissingAlbumChildBelow(c); !missing.isEmpty()) return missing;
    return QString();
}

void TEDBase::ReadMembers(xmlNode* node) {
    // What the rows take is noted; the rest of the element is kept (by the
    // classes written by their rows: the others read their content by hand).
    Taken taken;
    Taken* const outer = currentTaken;
    currentTaken = &taken;
    struct Restore {
        Taken* outer;
        ~Restore() { currentTaken = outer; }
    } restore{outer};
    FKept.reset();
    ReadRows(node);
    if (!WritesByRows()) return;
    auto kept = std::make_shared<Kept>();
    xmlNode* holder = nullptr;
    const auto holderOf = [&] {
        if (!holder) {
            kept->doc = xml::NewDocument();
            holder = xml::NewElement(kept->doc.get(), QStringLiteral("kept"));
        }
        return holder;
    };
    for (xmlAttr* a = node->properties; a; a = a->next) {
        const QByteArray name = attrName(a);
        if (std::find(taken.attrs.begin(), taken.attrs.end(), name) != taken.attrs.end()) continue;
        const QByteArray value = valueOf(a);
        if (a->ns && a->ns->href) {
            // A qualified attribute keeps its namespace.
            xmlNs* ns = xmlSearchNsByHref(kept->doc.get(), holderOf(), a->ns->href);
            if (!ns) ns = xmlNewNs(holder, a->ns->href, a->ns->prefix);
            xmlNewNsProp(holder, ns, a->name, reinterpret_cast<const xmlChar*>(value.constData()));
            keepTypePrefix(node, a, kept->doc.get(), holder);
        } else {
            xmlSetProp(holderOf(), a->name, reinterpret_cast<const xmlChar*>(value.constData()));
        }
    }
    QByteArray lastName;
    std::map<QByteArray, int> counts;
    std::vector<size_t> waiting; // kept elements that wait for the next taken one
    for (xmlNode* c = node->children; c; c = c->next) {
        if (c->type != XML_ELEMENT_NODE) continue;
        if (taken.has(c)) {
            lastName = localName(c);
            kept->takenNames.insert(lastName);
            ++counts[lastName];
            for (size_t i : waiting) kept->elements[i].before = lastName;
            waiting.clear();
            continue;
        }
        if (IsSignatureElement(c)) continue; // a new signature is made by Sign
        holderOf();
        xmlNode* copy = xmlDocCopyNode(c, kept->doc.get(), 1);
        xmlAddChild(holder, copy);
        keepTypePrefixes(c, kept->doc.get(), copy);
        waiting.push_back(kept->elements.size());
        kept->elements.push_back({copy, lastName, lastName.isEmpty() ? 0 : counts[lastName] - 1, QByteArray()});
    }
    for (const xmlNode* t : taken.texts) {
        holderOf();
        xmlNode* copy = xmlDocCopyNode(const_cast<xmlNode*>(t), kept->doc.get(), 2);
        if (!copy) continue;
        kept->texts.emplace_back(localName(t), copy);
        keepTypePrefixes(t, kept->doc.get(), copy);
    }
    if (holder) FKept = std::move(kept);
}

void TEDBase::ReadRows(xmlNode* node) {
    // A required attribute that is absent fails once the others are read (a
    // value that does not convert is named first).
    const Row* missing = nullptr;
    auto marks = std::make_shared<ReadMarks>();
    const auto putBefore = [this](const olecom::DispatchTable::Member& m) {
        return std::find(FPutMembers.begin(), FPutMembers.end(), &m) != FPutMembers.end();
    };
    for (const auto& [member, row] : planOf(Table()).read) {
        const auto& m = *member;
        const Row& r = *row;
        if (r.release) r.release(*this);
        if (r.clear) r.clear(*this);
        if (!r.readGate.Passes()) {
            if (r.resetOnAbsent && r.resetUngated) putValue(*this, m, r.resetValue);
            continue;
        }
        switch (r.node) {
        case Node::Hook:
            if (r.read) r.read(*this, node);
            if (!r.name.isEmpty() && xml::HasAttribute(node, r.name)) currentTaken->attrs.push_back(r.name.toUtf8());
            if (r.required && !missing && r.requiredGate.Passes() && !xml::HasAttribute(node, r.name)) missing = &r;
            break;
        case Node::Block: {
            xmlNode* c = FindChild(node, ElementName(r.kind), BareElementName(r.kind));
            for (const QString& other : r.readNames) {
                if (c) break;
                c = FindChild(node, Names().NSPrefixes[r.ns] + other, other);
            }
            if (!c) {
                if (TEDBase* b = r.peek ? r.peek(*this) : nullptr) b->FReadAsElement = false;
                break;
            }
            TakeChild(c);
            if (TEDBase* b = EDFromVariant(getValue(*this, m))) {
                b->FReadAsElement = true;
                b->readXML(c);
            }
            break;
        }
        case Node::List: {
            const QString qualified = ElementName(r.kind), bare = BareElementName(r.kind);
            for (xmlNode* c = node->children; c; c = c->next) {
                if (c->type != XML_ELEMENT_NODE) continue;
                const QString n = xml::QName(c);
                if (n != qualified && n != bare) continue;
                TakeChild(c);
                TEDBase* item = r.add(*this);
                item->FReadAsElement = true;
                item->readXML(c);
            }
            break;
        }
        case Node::Attr: {
            QString v = xml::AttributeUtf8(node, r.utf8Name);
            if (!v.isNull()) currentTaken->attrs.push_back(r.utf8Name);
            for (const QString& other : r.readNames) {
                if (!v.isNull()) break;
                v = xml::Attribute(node, other);
                if (!v.isNull()) currentTaken->attrs.push_back(other.toUtf8());
            }
            marks->marks.push_back({member, !v.isNull(), Variant(), v, putBefore(m)});
            if (!v.isNull())
                converted(true, r.name, node, [&] {
                    Variant value = ParseValue(r.form, v);
                    if (r.positive && !positiveEnough(value.ToCurrency()))
                        throw rtl::EConvertError(QStringLiteral("сумма платежа должна быть больше нуля ('") + v +
                                                 QStringLiteral("')"));
                    putValue(*this, m, std::move(value));
                });
            else if (r.required && r.requiredGate.Passes()) {
                if (!missing) missing = &r;
            } else if (r.resetOnAbsent)
                putValue(*this, m, r.resetValue);
            break;
        }
        case Node::Child: {
            xmlNode* c = FindChild(node, Names().NSPrefixes[r.ns] + r.name, r.name);
            for (const QString& other : r.readNames) {
                if (c) break;
                c = FindChild(node, Names().NSPrefixes[r.ns] + other, other);
            }
            TakeChild(c);
            if (c && c->properties) currentTaken->texts.push_back(c);
            marks->marks.push_back({member, c != nullptr, Variant(), QString(), putBefore(m)});
            if (c)
                converted(false, r.name, node, [&] { putValue(*this, m, ParseValue(r.form, xml::Text(c))); });
            else if (r.resetOnAbsent)
                putValue(*this, m, r.resetValue);
            break;
        }
        }
    }
    if (missing)
        RaiseError(QStringLiteral("Атрибут ") + missing->name + QStringLiteral(" элемента ") + xml::QName(node) +
                   QStringLiteral(" отсутствует"));
    // The values as this read leaves them (a later row may set a member too).
    // A mark that would not change what the row's condition writes is not
    // kept (a large statement holds many items): the value written by the
    // condition whatever the version, and no UTC text to give back.
    auto& list = marks->marks;
    for (auto& mark : list) mark.value = getValue(*this, *mark.member);
    list.erase(std::remove_if(list.begin(), list.end(),
                              [](const ReadMarks::Mark& mark) {
                                  const Row& r = *mark.member->annotationAs<Row>();
                                  const bool utc = r.form == Form::UtcDateTime || r.form == Form::Time ||
                                                   r.form == Form::LocalTime || r.hasFormSince;
                                  return !r.alwaysSince && !(utc && mark.present) && !isEndOfDay(mark.text) &&
                                         written(r, mark.value) == mark.present;
                              }),
               list.end());
    if (list.empty()) {
        FReadMarks.reset();
        return;
    }
    FReadMarks = SharedMarks(std::move(marks));
}

std::shared_ptr<TEDBase::ReadMarks> TEDBase::SharedMarks(std::shared_ptr<ReadMarks> marks) {
    // The objects of a large file mostly leave the same marks (the same
    // attributes there or absent, with the same values): one copy of each
    // set is held, shared by the objects that read it (marks are never
    // changed once made). The set's key: each mark's member, presence,
    // put before the read or not, value and text.
    QByteArray key;
    for (const auto& mark : marks->marks) {
        key.append(reinterpret_cast<const char*>(&mark.member), sizeof mark.member);
        key.append(mark.present ? '1' : '0').append(mark.putBefore ? '1' : '0');
        const Row& r = *mark.member->annotationAs<Row>();
        if (r.form == Form::Text)
            key.append(rtl::VarToStr(mark.value).toUtf8());
        else if (r.form == Form::Money)
            key.append(QByteArray::number(mark.value.ToCurrency().Raw));
        else if (r.form == Form::Int || r.form == Form::Bool)
            key.append(QByteArray::number(mark.value.ToInteger()));
        else
            key.append(QByteArray::number(mark.value.ToDate(), 'g', 17));
        key.append('\0').append(mark.text.toUtf8()).append('\0');
    }
    thread_local std::unordered_map<QByteArray, std::weak_ptr<ReadMarks>> shared;
    auto& held = shared[key];
    if (auto existing = held.lock()) return existing;
    held = marks;
    if (shared.size() > 4096) // (sets no object holds any more are let go)
        for (auto it = shared.begin(); it != shared.end();)
            it = it->second.expired() ? shared.erase(it) : std::next(it);
    return marks;
}

} // namespace paxel
