// Declaration texts of registered routines, and type names.
#include "fsEngine.h"

#include "rtl/Exception.h"

#include <QRegularExpression>

namespace fs {

// Turns the text of a routine declaration into a DeclInfo and maps type names to engine types.
// parseDeclaration tokenises the text, reads the header word and name, and lets parseParamList
// drive lambdas that all advance one token position. It keeps types as text; typeFromName later
// maps such names to a Type, trying builtinType first, then host items, then classes. builtinType
// fills its table once and matches upper-case keys only, giving nullptr for an unlisted name.
TypeP builtinType(const QString& u) {
    static const QHash<QString, TypeP> map = [] {
        const BuiltinTypes& b = BT();
        QHash<QString, TypeP> m;
        for (auto n : {"INTEGER", "LONGINT"}) m.insert(QString::fromLatin1(n), b.tInt);
        for (auto n : {"INT64", "UINT64", "LARGEINT", "NATIVEINT"}) m.insert(QString::fromLatin1(n), b.tInt64);
        m.insert(QStringLiteral("WORD"), b.tWord);
        m.insert(QStringLiteral("BYTE"), b.tByte);
        for (auto n : {"CARDINAL", "LONGWORD", "DWORD"}) m.insert(QString::fromLatin1(n), b.tCardinal);
        m.insert(QStringLiteral("SMALLINT"), b.tSmallInt);
        m.insert(QStringLiteral("SHORTINT"), b.tShortInt);
        for (auto n : {"DOUBLE", "EXTENDED", "REAL", "REAL48", "COMP"}) m.insert(QString::fromLatin1(n), b.tFloat);
        m.insert(QStringLiteral("SINGLE"), b.tSingle);
        for (auto n : {"TDATETIME", "TDATE", "TTIME"}) m.insert(QString::fromLatin1(n), b.tDate);
        m.insert(QStringLiteral("CURRENCY"), b.tCurrency);
        for (auto n : {"BOOLEAN", "BOOL", "LONGBOOL", "WORDBOOL", "BYTEBOOL"})
            m.insert(QString::fromLatin1(n), b.tBool);
        for (auto n : {"CHAR", "ANSICHAR", "WIDECHAR"}) m.insert(QString::fromLatin1(n), b.tChar);
        for (auto n : {"STRING", "ANSISTRING", "WIDESTRING", "SHORTSTRING", "UNICODESTRING", "PCHAR", "TCAPTION"})
            m.insert(QString::fromLatin1(n), b.tStr);
        for (auto n : {"VARIANT", "OLEVARIANT", "IDISPATCH", "IUNKNOWN", "POINTER"})
            m.insert(QString::fromLatin1(n), b.tVar);
        return m;
    }();
    return map.value(u, nullptr);
}

TypeP typeFromName(const QString& name, const TfsScript* scope) {
    QString u = name.trimmed().toUpper();
    // A parameter written without a type has an empty type name, so it ends up as Variant here.
    if (u.isEmpty()) return BT().tVar;
    // Built-in names are tried before host items, so a registered item cannot redefine a name such
    // as INTEGER.
    if (TypeP b = builtinType(u)) return b;
    if (u.startsWith(QLatin1String("ARRAY OF"))) return BT().tVar;
    int guard = 0;
    const TfsScript* sc = scope ? scope : fsGlobalUnit();
    // Each pass follows one alias. The cap of 8 lookups ends a circular chain such as A -> B -> A,
    // after which the last name reached is tried as a class.
    while (guard++ < 8) {
        HostItem* h = resolveHost(sc, u);
        if (!h) break;
        if (h->kind == HostItem::EnumType) return h->enumType.get();
        if (h->kind == HostItem::Alias) {
            QString t = h->typeName.trimmed().toUpper();
            if (TypeP b = builtinType(t)) return b;
            u = t;
            continue;
        }
        if (h->kind == HostItem::Class) break;
        break;
    }
    if (TfsClassVariable* cls = findClass(u)) {
        // class types live as long as the engine and are shared by every program
        EngineState& e = engine();
        // One Type per upper-case class name, so repeated lookups give the same pointer.
        // classTypeStore owns the object and the hash holds a bare pointer, which stays valid when
        // the store grows because only the unique_ptr moves.
        auto it = e.classTypes.constFind(u);
        if (it != e.classTypes.constEnd()) return *it;
        auto t = std::make_unique<Type>();
        t->kind = TK::Obj;
        t->name = cls->Name();
        t->clsName = t->name;
        e.classTypes.insert(u, t.get());
        e.classTypeStore.push_back(std::move(t));
        return e.classTypeStore.back().get();
    }
    return BT().tVar;
}

// ---------------------------------------------------------------------------------------------

DeclInfo parseDeclaration(const QString& text0, const std::function<bool(const QString&, Variant&)>& consts) {
    // A default written as a lone apostrophe ("= ')") stands for the empty text.
    static const QRegularExpression lone(QStringLiteral("=\\s*'(?!')(?=\\s*(\\)|;|$))"));
    // The edit is made on a copy, so error messages quote the declaration as it was passed in. For
    // example "(A: string = ')" is tokenised as "(A: string = '')".
    QString text = text0;
    if (text.contains(QLatin1Char('\''))) text.replace(lone, QStringLiteral("= ''"));
    std::vector<Token> toks;
    QStringList defines;
    try {
        tokenize(text, 0, defines, IncludeReader(), toks);
    } catch (const LexError& e) {
        // Lexer errors are rethrown as rtl::Exception, so a caller handles one exception type for
        // bad characters and bad grammar alike.
        throw rtl::Exception(QStringLiteral("Invalid declaration '%1': %2").arg(text0, e.msg));
    }
    // This end marker lets the helpers below read toks[p] without a bounds check, since p only
    // moves past a token that was matched.
    Token eof;
    eof.kind = Tok::Eof;
    toks.push_back(eof);
    size_t p = 0;
    auto fail = [&](const QString& m) -> void {
        throw rtl::Exception(QStringLiteral("Invalid declaration '%1': %2").arg(text0, m));
    };
    auto is = [&](Tok t) { return toks[p].kind == t; };
    auto accept = [&](Tok t) {
        if (is(t)) {
            ++p;
            return true;
        }
        return false;
    };
    // Keywords are accepted as names too, except var, const and out, which mark a parameter's
    // mode.
    auto ident = [&]() -> QString {
        if (toks[p].kind == Tok::Ident || (isKeywordTok(toks[p].kind) && toks[p].kind != Tok::kVar &&
                                           toks[p].kind != Tok::kConst && toks[p].kind != Tok::kOut))
            return toks[p++].text;
        fail(QStringLiteral("identifier expected"));
        return {};
    };
    // "array of const" becomes Variant, while "array of Integer" keeps its text, which
    // typeFromName maps to Variant. Of a dotted name only the last part is kept: "Unit1.TFoo"
    // gives "TFoo".
    auto typeName = [&]() -> QString {
        if (accept(Tok::kArray)) {
            if (!accept(Tok::kOf)) fail(QStringLiteral("'of' expected"));
            if (accept(Tok::kConst)) return QStringLiteral("Variant");
            return QStringLiteral("array of ") + ident();
        }
        QString t = ident();
        while (accept(Tok::Dot)) t = ident();
        return t;
    };
    DeclInfo d;
    if (accept(Tok::kProcedure))
        d.kind = DeclInfo::Procedure;
    else if (accept(Tok::kFunction))
        d.kind = DeclInfo::Function;
    else if (accept(Tok::kConstructor))
        d.kind = DeclInfo::Constructor;
    else
        fail(QStringLiteral("'procedure', 'function' or 'constructor' expected"));
    d.name = ident();
    // Wraps the lambdas in the interface parseParamList expects. close is what rejects a list that
    // stops early, such as "(A B)", where no comma, colon or semicolon follows A.
    struct Cursor {
        std::function<bool(Tok)> is, accept;
        std::function<QString()> ident;
        std::function<void()> close;
    } cur{is, accept, ident, [&] {
              if (!accept(Tok::RParen)) fail(QStringLiteral("')' expected"));
          }};
    // Passes the constant's name from readDefault to the add callback. parseParamList reads a
    // default once per group and then adds every name of it, so "A, B: Integer = X" records X for
    // both.
    QString defName; // the constant a default names, if it does
    // The declared type is ignored, so the literal alone decides the Variant's type: "A: Double =
    // 1" stores the int 1.
    auto readDefault = [&](const QString&) -> Variant {
        defName.clear();
        bool neg = accept(Tok::Minus);
        const Token& t = toks[p];
        switch (t.kind) {
        case Tok::Int:
            ++p;
            if (neg) return Variant((long long)(-t.ival));
            // Values that fit 32 bits are stored as int and larger ones as long long: 5 is an int,
            // 3000000000 is not. A negated literal took the branch above and is long long whatever
            // its size.
            return t.ival >= INT32_MIN && t.ival <= INT32_MAX ? Variant(int(t.ival)) : Variant((long long)t.ival);
        case Tok::Float:
            ++p;
            return Variant(neg ? -t.fval : t.fval);
        case Tok::Str:
        case Tok::CharCode:
            ++p;
            return Variant(t.text);
        case Tok::kNil:
            ++p;
            return Variant();
        // Only the empty set "[]" is accepted, stored as 0.
        case Tok::LBrack:
            ++p;
            if (!accept(Tok::RBrack)) fail(QStringLiteral("']' expected"));
            return Variant(0);
        case Tok::Ident: {
            QString n = t.text;
            ++p;
            // These four words are matched in any letter case before consts is asked, so a
            // constant of the same name is not consulted and defName stays empty.
            if (n.compare(QLatin1String("True"), Qt::CaseInsensitive) == 0) return Variant(true);
            if (n.compare(QLatin1String("False"), Qt::CaseInsensitive) == 0) return Variant(false);
            if (n.compare(QLatin1String("Null"), Qt::CaseInsensitive) == 0) return Variant::Null();
            if (n.compare(QLatin1String("Unassigned"), Qt::CaseInsensitive) == 0) return Variant();
            Variant def;
            defName = n;
            // The resolver gets the name in upper case, while defName keeps the spelling of the
            // declaration. Without a resolver, any named constant is an error.
            if (!consts || !consts(n.toUpper(), def)) fail(QStringLiteral("unknown constant '%1'").arg(n));
            return def;
        }
        default:
            fail(QStringLiteral("default value expected"));
            return Variant();
        }
    };
    parseParamList(cur, typeName, readDefault,
                   [&](const QString& n, PMode mode, const QString& tn, bool hasDef, const Variant& def) {
                       DeclInfo::P prm;
                       prm.name = n;
                       prm.typeName = tn;
                       prm.mode = mode;
                       prm.hasDefault = hasDef;
                       prm.def = def;
                       // defName is cleared only when a default is read, so for a group without
                       // one it may still hold the name from an earlier group.
                       prm.defConstName = hasDef ? defName : QString();
                       d.params.push_back(prm);
                   });
    // A function may omit its result type, leaving resultType empty. After a procedure or
    // constructor the colon is not consumed and fails the end check below.
    if (d.kind == DeclInfo::Function && accept(Tok::Colon)) d.resultType = typeName();
    accept(Tok::Semi);
    // Any identifiers are skipped here unchecked, each with an optional semicolon.
    while (is(Tok::Ident)) {
        ++p;
        accept(Tok::Semi);
    } // directives such as "overload;"
    if (!is(Tok::Eof))
        fail(QStringLiteral("unexpected '%1'")
                 .arg(toks[p].text.isEmpty() ? QString::fromLatin1(tokName(toks[p].kind)) : toks[p].text));
    // parameters after one with a default must have defaults too
    bool seenDef = false;
    // "(A: Integer = 1; B: Integer)" fails and names B, while "(A, B: Integer = 1)" passes because
    // the default belongs to both names.
    for (auto& prm : d.params) {
        if (prm.hasDefault)
            seenDef = true;
        else if (seenDef)
            fail(QStringLiteral("default value required for '%1'").arg(prm.name));
    }
    return d;
}

} // namespace fs
