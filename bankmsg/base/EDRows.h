// The XML rows of the message classes: each member of a class that is
// written to or read from the XML carries one row (its annotation in the
// class's member list, olecom/Members.h), and one generic makeXML, readXML
// (TEDBase) walk those rows. A class declares a member once, with its row:
//
//   const olecom::DispatchTable& TBankRU::Table() const {
//       static const olecom::DispatchTable t = Members<TBankRU>(&TEDBase::BaseTable())
//           .attr(u"BIC", 1001, &TBankRU::FBIC)               // text attribute, written when not empty
//           .attr(u"CorrespAcc", 1002, &TBankRU::FCorrespAcc)
//           .table();
//       return t;
//   }
//
// Writing: the parent's rows first, then the class's own, each in declaration
// order. Reading: the class's own rows first, then the parent's (each level
// in declaration order, rows marked readLate() after the others of their
// level). What a row does:
//   attr   an attribute, in a value form (Form) under a condition (When);
//   child  a child element named NSPrefixes[ns] + name with the value as text;
//   block  a block object made on first use by its accessor (the member),
//          written as its own makeXML element, read from the direct child named
//          EDElementNames[kind], else the bare name;
//   hook   a hand-written step at its place in both orders (the departures
//          the classes name).
// Reading looks child elements and blocks up among the direct children
// (qualified name first, then bare); absent ones leave the member unchanged,
// unless the row resets it (resetOnAbsent). Version gates (Gate) use the
// real comparison of format versions; a row outside its gate is not written
// (and, when readGate is set, not read).
#pragma once

#include "EDBase.h"
#include "olecom/Members.h"

#include <functional>
#include <type_traits>

namespace paxel {

enum class Node { Attr, Child, Block, List, Hook };
// Value forms: text; integer; money (kopecks); date "yyyy-mm-dd"; time of day
// "hh:mm:ss" (read also from a date and time: the UTC instant it names);
// date and time "yyyy-mm-ddThh:mm:ssZ" of an instant held in UTC, read with
// its offset applied (UtcDateTime), or written and read with no zone
// (DateTimeZ); "true" (Bool).
// Time: the time of day of the value as held, whatever its date (a script's
// local time, a UTC time of day).
// A control time (LocalTime, LocalStamp) is held as a date and time on the
// local clock, as a script sees and sets it (Now): LocalTime writes its time
// of day; LocalStamp writes the UTC instant it names, "yyyy-mm-ddThh:mm:ssZ"
// (a time of day alone is one of today). Both read a time of day as it is and
// a date and time as its instant on the local clock.
enum class Form { Text, Int, Money, Date, Time, LocalTime, UtcDateTime, LocalStamp, DateTimeZ, Bool };

// From this format version on (the bank's albums with calendar versions,
// 2017.x and later) the classes write as the albums do: the order of their
// blocks, the attributes the albums require, the names the albums use. The
// rows that differ carry this gate; below it the classes write their own
// layout.
inline const QString kAlbumFormat = QStringLiteral("2017");
// From this version on, the 2021 album's layout: the rows it changes carry
// a gate that ends (Range) or starts (Outside, Since) here.
inline const QString kAlbum2021 = QStringLiteral("2021.1");
// Write conditions. Always writes an empty text too only for elements: an
// attribute with the empty text is never written.
enum class When { NotEmpty, NotZero, GreaterZero, Always, AbsGt1, IfExists };

struct Gate {
    enum Kind { None, AtLeast, Below, Exactly, Between, NotBetween } kind = None;
    Version from, to; // Between: from <= v < to; NotBetween: v < from or to <= v
    bool Passes() const;
    static Gate Since(const QString& v) { return {AtLeast, Version::Of(v), {}}; }
    static Gate Before(const QString& v) { return {Below, Version::Of(v), {}}; }
    static Gate Only(const QString& v) { return {Exactly, Version::Of(v), {}}; }
    static Gate Range(const QString& a, const QString& b) { return {Between, Version::Of(a), Version::Of(b)}; }
    static Gate Outside(const QString& a, const QString& b) { return {NotBetween, Version::Of(a), Version::Of(b)}; }
};

// The block in field, made through its CoClass on first use and given the
// kind of the role it plays (-1: its own); a failure leaves field empty.
template <class U> olecom::ComPtr<U> MakeBlock(olecom::ComPtr<U>& field, const char* coClass, int kind) {
    if (!field) {
        olecom::ComPtr<U> made = CreateAs<U>(QLatin1String(coClass));
        if (kind >= 0) made->FEDType = kind;
        field = made;
    }
    return field;
}

// A block of an object reached by its accessor's name (for code that holds
// the owner through its base).
template <class U> olecom::ComPtr<U> BlockOf(TEDBase* owner, const QString& accessor) {
    return olecom::ComPtr<U>(dynamic_cast<U*>(EDFromVariant(olecom::CallMethod(owner, accessor))));
}

struct Row {
    Node node = Node::Attr;
    QString name; // bare XML name
    QByteArray utf8Name;
    Form form = Form::Text;
    When when = When::NotEmpty;
    Gate gate;      // writing
    Gate readGate;  // reading (None: at every version)
    int ns = nstEd; // namespace of child names
    int kind = -1;  // block: the element kind looked up on reading
    bool readLate = false;
    bool alwaysSince = false;
    Version alwaysFrom; // from this format version on, written as When::Always
    bool resetOnAbsent = false;
    Variant resetValue;        // also a value that is never written (-1 "absent")
    bool resetUngated = false; // the reset applies also where readGate keeps the row from reading
    // List: emptied before every read (else a read appends).
    std::function<void(TEDBase&)> clear;
    // Block: released before every read (made again only when its element is there).
    std::function<void(TEDBase&)> release;
    // Block: the existing block without making it (IfExists), and the
    // block let go (one that writing made and that wrote nothing).
    std::function<TEDBase*(TEDBase&)> peek;
    std::function<void(TEDBase&)> drop;
    // List: the items in order, and the adder (a new item appended).
    std::function<std::vector<TEDBase*>(TEDBase&)> items;
    std::function<TEDBase*(TEDBase&)> add;
    // Hook: the hand-written steps.
    std::function<void(TEDBase&, xmlNode*)> write, read;
    // Other attribute names read when the row's own is absent (a name the
    // bank's files use), and the name written from a format version on.
    QStringList readNames;
    Version nameFrom;
    QString nameSince; // empty: always the row's own name
    // Written in another value form from a format version on.
    Version formFrom;
    Form formSince = Form::Text;
    bool hasFormSince = false;
    // A member written again at another place of the writing order (its
    // row, under this row's gate); never read here.
    QString again;
    // Read right after the row of this member (same level), not at its own place.
    QString readAfter;
    // An attribute the bank's albums require: where this gate passes a read
    // without it fails (a hook row with a name requires that attribute of
    // the class's element, declared by a parent's row).
    bool required = false;
    Gate requiredGate;
    // A payment's sum: a value read must be above 0, one written must not be
    // below 0 (nor 0 where the albums require the sum).
    bool positive = false;
    // A value with no script property (an unnamed entry of the list): its
    // getter and setter.
    std::function<Variant(TEDBase&)> value;
    std::function<void(TEDBase&, const Variant&)> store;
};

// Builder of a message class's member list: olecom's ClassMembers with the
// XML rows of bank messages. Each call declares one member (name, dispatch
// id, accessor) and its row; the modifiers after it (always(), since(), ...)
// change that row.
template <class T> class Members {
public:
    explicit Members(const olecom::DispatchTable* parent) : FM(parent) {}

    // Attribute of a field; the form follows the field's type (QString text,
    // int integer, Currency money, bool "true"; dates use date()/time()).
    // xmlName: the attribute's name when it is not the member's.
    template <class V, class C> Members& attr(QStringView name, int dispId, V C::*f, QStringView xmlName = {}) {
        static_assert(std::is_base_of_v<C, T>);
        flush();
        FM.field(name, dispId, static_cast<V T::*>(f));
        return row(Node::Attr, xmlName.isEmpty() ? name : xmlName, formOf<V>(), whenOf<V>());
    }
    Members& date(QStringView name, int dispId, TDateTime T::*f, Form form = Form::Date) {
        flush();
        FM.dateField(name, dispId, f);
        return row(Node::Attr, name, form, When::NotZero);
    }
    Members& time(QStringView name, int dispId, TDateTime T::*f) { return date(name, dispId, f, Form::Time); }
    // Child element with the value as its text.
    template <class V> Members& child(QStringView name, int dispId, V T::*f, QStringView xmlName = {}) {
        flush();
        FM.field(name, dispId, f);
        return row(Node::Child, xmlName.isEmpty() ? name : xmlName, formOf<V>(), whenOf<V>());
    }
    Members& childDate(QStringView name, int dispId, TDateTime T::*f, Form form) {
        flush();
        FM.dateField(name, dispId, f);
        return row(Node::Child, name, form, When::NotZero);
    }
    // Block made on first use through its CoClass; kind is its element kind
    // (set on the new object: the role it plays here).
    template <class U>
    Members& block(QStringView name, int dispId, olecom::ComPtr<U> T::*f, const char* coClass, int kind) {
        auto accessor = [f, coClass, kind](T& self) { return MakeBlock(self.*f, coClass, kind); };
        flush();
        FM.object(name, dispId, accessor);
        row(Node::Block, BareElementName(kind), Form::Text, When::Always);
        FRow.kind = kind;
        FRow.peek = [f](TEDBase& o) -> TEDBase* { return (static_cast<T&>(o).*f).get(); };
        FRelease = [f](TEDBase& o) { (static_cast<T&>(o).*f) = olecom::ComPtr<U>(); };
        FRow.drop = FRelease;
        return *this;
    }
    // A list of items made through their CoClass: the adder (a method), the
    // count (a read-only property) and the indexed item, and the row that
    // writes the items in order and reads the direct children named
    // EDElementNames[kind] or the bare name (appending: reading twice
    // doubles the list).
    template <class U>
    Members& list(QStringView adder, int adderId, QStringView count, int countId, QStringView item, int itemId,
                  std::vector<olecom::ComPtr<U>> T::*f, const char* coClass, int kind) {
        flush();
        auto append = [f, coClass](T& self) {
            olecom::ComPtr<U> made = CreateAs<U>(QLatin1String(coClass));
            (self.*f).push_back(made);
            return made;
        };
        FM.readOnly(count, countId, [f](T& self) { return int((self.*f).size()); });
        FM.readOnly(item, itemId, [f](T& self, VariantList& a) {
            const int i = olecom::Conv<int>::from(olecom::ArgAt(a, 0));
            if (i < 0 || i >= int((self.*f).size()))
                throw rtl::EVariantBadIndexError(QStringLiteral("Variant or safe array index out of bounds"));
            return olecom::Conv<olecom::ComPtr<U>>::to((self.*f)[size_t(i)]);
        });
        FM.method(adder, adderId, append);
        row(Node::List, BareElementName(kind), Form::Text, When::Always);
        FRow.kind = kind;
        FRow.items = [f](TEDBase& o) {
            std::vector<TEDBase*> r;
            for (const auto& p : static_cast<T&>(o).*f) r.push_back(p.get());
            return r;
        };
        FRow.add = [append](TEDBase& o) -> TEDBase* { return append(static_cast<T&>(o)).get(); };
        FClear = [f](TEDBase& o) { (static_cast<T&>(o).*f).clear(); };
        return *this;
    }

    // Members with no row (methods, computed or indexed properties): as
    // olecom::ClassMembers declares them.
    template <class... A> Members& method(A&&... a) {
        flush();
        FM.method(std::forward<A>(a)...);
        return *this;
    }
    template <class... A> Members& readOnly(A&&... a) {
        flush();
        FM.readOnly(std::forward<A>(a)...);
        return *this;
    }
    template <class... A> Members& object(A&&... a) {
        flush();
        FM.object(std::forward<A>(a)...);
        return *this;
    }
    template <class... A> Members& field(A&&... a) {
        flush();
        FM.field(std::forward<A>(a)...);
        return *this;
    }
    template <class... A> Members& custom(A&&... a) {
        flush();
        FM.custom(std::forward<A>(a)...);
        return *this;
    }
    // An attribute of a field that scripts do not reach (no property): the
    // class sets it itself before writing; written and read by its row as
    // the others are.
    template <class V, class C> Members& innerAttr(QStringView xmlName, V C::*f) {
        static_assert(std::is_base_of_v<C, T>);
        flush();
        row(Node::Attr, xmlName, formOf<V>(), whenOf<V>());
        const auto field = static_cast<V T::*>(f);
        FRow.value = [field](TEDBase& o) { return olecom::Conv<V>::to(static_cast<T&>(o).*field); };
        FRow.store = [field](TEDBase& o, const Variant& v) { static_cast<T&>(o).*field = olecom::Conv<V>::from(v); };
        FPending = false;
        FNotePending = true;
        return *this;
    }
    // A hand-written step at this place of both orders (either may be null).
    Members& hook(std::function<void(T&, xmlNode*)> write, std::function<void(T&, xmlNode*)> read) {
        flush();
        Row r;
        r.node = Node::Hook;
        if (write) r.write = [write](TEDBase& o, xmlNode* n) { write(static_cast<T&>(o), n); };
        if (read) r.read = [read](TEDBase& o, xmlNode* n) { read(static_cast<T&>(o), n); };
        FM.note(std::move(r));
        return *this;
    }

    // Modifiers of the row just declared.
    Members& when(When w) {
        FRow.when = w;
        return *this;
    }
    Members& always() { return when(When::Always); }
    // Written also when 0 from format version v on (below: by its condition).
    Members& alwaysSince(const QString& v) {
        FRow.alwaysSince = true;
        FRow.alwaysFrom = Version::Of(v);
        return *this;
    }
    Members& form(Form f) {
        FRow.form = f;
        return *this;
    }
    Members& since(const QString& v) {
        FRow.gate = Gate::Since(v);
        return *this;
    }
    Members& gate(Gate g) {
        FRow.gate = std::move(g);
        return *this;
    }
    Members& readGate(Gate g) {
        FRow.readGate = std::move(g);
        return *this;
    }
    Members& readLate() {
        FRow.readLate = true;
        return *this;
    }
    Members& resetOnAbsent(Variant v) {
        FRow.resetOnAbsent = true;
        FRow.resetValue = std::move(v);
        return *this;
    }
    Members& ns(int nsKind) {
        FRow.ns = nsKind;
        return *this;
    }
    // The rows declared after it name their child elements in nsKind.
    Members& inNamespace(int nsKind) {
        flush();
        FNs = nsKind;
        return *this;
    }
    // Also read under these attribute names when the row's own is absent.
    Members& alsoReads(std::initializer_list<QStringView> names) {
        for (QStringView n : names) FRow.readNames << n.toString();
        return *this;
    }
    // Written under another name from format version v on (read under both);
    // for a block, the element's name.
    Members& nameSince(const QString& v, QStringView name) {
        FRow.nameFrom = Version::Of(v);
        FRow.nameSince = name.toString();
        FRow.readNames << FRow.nameSince;
        return *this;
    }
    // Written in another value form from format version v on.
    Members& formSince(const QString& v, Form f) {
        FRow.formFrom = Version::Of(v);
        FRow.formSince = f;
        FRow.hasFormSince = true;
        return *this;
    }
    // An attribute the albums require (from kAlbumFormat on, from v on, or
    // where the gate passes): a message read without it is refused.
    Members& required(const QString& v = kAlbumFormat) { return required(Gate::Since(v)); }
    Members& required(Gate g) {
        FRow.required = true;
        FRow.requiredGate = std::move(g);
        return *this;
    }
    // An attribute of a parent's row that this class's album requires.
    Members& requireAttr(QStringView name, Gate g = Gate::Since(kAlbumFormat)) {
        flush();
        FRow = Row{};
        FRow.node = Node::Hook;
        FRow.name = name.toString();
        FRow.required = true;
        FRow.requiredGate = std::move(g);
        FNotePending = true;
        return *this;
    }
    // A payment's sum (money): only a sum above 0 is read or written.
    Members& positive() {
        FRow.positive = true;
        return *this;
    }
    // Read right after the row of the member named (of the same class).
    Members& readAfter(QStringView member) {
        FRow.readAfter = member.toString();
        return *this;
    }
    // The member named (declared before, in this class) written again here,
    // under the gate given next (since()/gate()); the member's own row
    // carries the complementary gate. The reading stays at the member's row.
    Members& again(QStringView member) {
        flush();
        FRow = Row{};
        FRow.node = Node::Hook;
        FRow.again = member.toString();
        FRow.ns = FNs;
        FNotePending = true;
        return *this;
    }
    // The reset of resetOnAbsent also at the versions where readGate keeps
    // the row from being read.
    Members& resetUngated() {
        FRow.resetUngated = true;
        return *this;
    }
    // A list emptied by every read (at every version) before its items are read.
    Members& clearOnRead() {
        FRow.clear = FClear;
        return *this;
    }
    // A block released by every read (at every version); it is made again
    // when its element is read, or by its accessor.
    Members& releaseOnRead() {
        FRow.release = FRelease;
        return *this;
    }

    olecom::DispatchTable table() {
        flush();
        return std::move(FM).table();
    }

private:
    template <class V> static Form formOf() {
        if constexpr (std::is_same_v<V, int>)
            return Form::Int;
        else if constexpr (std::is_same_v<V, rtl::Currency>)
            return Form::Money;
        else if constexpr (std::is_same_v<V, bool>)
            return Form::Bool;
        else
            return Form::Text;
    }
    template <class V> static When whenOf() { return std::is_same_v<V, QString> ? When::NotEmpty : When::NotZero; }

    // Starts the row of the member declared just before (flushed first).
    Members& row(Node node, QStringView name, Form form, When when) {
        FRow = Row{};
        FRow.node = node;
        FRow.name = name.toString();
        FRow.utf8Name = FRow.name.toUtf8();
        FRow.form = form;
        FRow.when = when;
        FRow.ns = FNs;
        FPending = true;
        return *this;
    }
    void flush() {
        if (FPending) FM.annotate(std::move(FRow));
        if (FNotePending) FM.note(std::move(FRow));
        FPending = FNotePending = false;
    }

    olecom::ClassMembers<T> FM;
    Row FRow;
    bool FPending = false, FNotePending = false;
    int FNs = nstEd;
    std::function<void(TEDBase&)> FClear, FRelease; // of the last list / block declared
};

// What a class is besides its member list, declared in one line:
//
//   class TED202 : public EDClass<TESID, "ED202", edtED202> {
//   public:
//       QString FEDInquiryCode;
//       olecom::ComPtr<TEDRefID> FEDRefID;
//       const olecom::DispatchTable& Table() const override;
//   };
//
// The CoClass (ProgID "Paxel." + name), the kind set after the parent's
// construction step, the interface "I" + name before the parent's, and the
// role: a message (name check against the kind's bare name, XMLText, removal
// of empty elements), a block, a block that records XMLText when it reads,
// or a block that checks its name too. Defaults are the fields' initializers.
enum class Role { Message, Block, TextBlock, CheckedBlock };

template <size_t N> struct ClassName {
    char text[N];
    constexpr ClassName(const char (&s)[N]) {
        for (size_t i = 0; i < N; ++i) text[i] = s[i];
    }
};

template <class Parent, ClassName Name, int Kind, Role R = Role::Message> class EDClass : public Parent {
public:
    void AfterConstruction() override {
        Parent::AfterConstruction();
        this->FEDType = Kind;
    }
    QString CoClassName() const override { return QLatin1String(Name.text); }
    QStringList InterfaceNames() const override {
        return QStringList{QLatin1String("I") + QLatin1String(Name.text)} + Parent::InterfaceNames();
    }
    Shape Traits() const override {
        switch (R) {
        case Role::Message:
            return MessageShape(BareElementName(Kind));
        case Role::Block:
            return {};
        case Role::TextBlock:
            return {false, {}, true};
        case Role::CheckedBlock:
            return {false, {BareElementName(Kind)}, true};
        }
        return {};
    }
};

// A hand-written reading step tells that it took this child element (the
// read of the rows keeps what nothing took, to write it back).
void TakeChild(const xmlNode* child);

// Value forms of the rows, for the classes' own hand-written steps.
QString FormatValue(Form form, const Variant& v);
Variant ParseValue(Form form, const QString& text);
// The direct child element named qname, else the first named bareName.
xmlNode* FindChild(const xmlNode* parent, const QString& qname, const QString& bareName);

} // namespace paxel
