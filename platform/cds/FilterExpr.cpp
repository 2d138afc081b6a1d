/*
 * Compiles a filter text into a tree of nodes and runs that tree against single records. Compile
 * reads the dataset's filter options, and Parser turns the text into nodes by recursive descent,
 * looking up each field once. Matches then calls Eval on the root, which pulls typed values up
 * from the columns, and Truth reduces the result to yes or no. Field nodes keep raw pointers to
 * the dataset's fields and columns, so a compiled filter must not be used after those are gone.
 */
#include "cds/FilterExpr.h"

#include "cds/DataColumn.h"
#include "rtl/DateUtils.h"
#include "rtl/SysUtils.h"

#include <QDate>

#include <cmath>
#include <vector>

namespace cds {

namespace {

// Num, Bool and Date keep their value in Val::n, Str keeps it in Val::s, and Null uses neither.
enum class K { Null, Num, Str, Bool, Date };

struct Val {
    K k = K::Null;
    double n = 0;
    QString s;
    static Val Num(double d) {
        Val v;
        v.k = K::Num;
        v.n = d;
        return v;
    }
    static Val Date(double d) {
        Val v;
        v.k = K::Date;
        v.n = d;
        return v;
    }
    static Val Bool(bool b) {
        Val v;
        v.k = K::Bool;
        v.n = b ? 1 : 0;
        return v;
    }
    static Val Str(QString t) {
        Val v;
        v.k = K::Str;
        v.s = std::move(t);
        return v;
    }
};

// Comparison options, copied into the nodes that need them while parsing. partial turns on the
// trailing '*' prefix match of = and <>.
struct Ctx {
    bool caseIns = false;
    bool partial = true;
};

} // namespace

// Eval gives the value for one record and may return Null. The Is... methods describe the node
// itself without a record, so CmpNode can ask them while the tree is being built.
struct TFilterNode {
    virtual ~TFilterNode() = default;
    virtual Val Eval(uint32_t rec) const = 0;
    virtual bool IsDate() const { return false; }
    virtual bool IsNumeric() const { return false; }
    virtual bool IsLiteralText() const { return false; }
};

namespace {

using Node = std::unique_ptr<TFilterNode>;

struct FieldNode : TFilterNode {
    TField* f;
    const TDataColumn* c;
    explicit FieldNode(TField* fld, const TDataColumn* col) : f(fld), c(col) {}
    Val Eval(uint32_t r) const override {
        if (c->IsNull(r)) return Val();
        switch (c->Store) {
        case TStore::Int32:
            return Val::Num(c->I32[r]);
        case TStore::Bool:
            return Val::Bool(c->I32[r] != 0);
        case TStore::Int64:
            return Val::Num(double(c->I64[r]));
        case TStore::Curr:
            return Val::Num(double(c->I64[r]) / rtl::Currency::Scale);
        case TStore::Double:
            // One store serves plain floats and date types; the field's type decides which kind
            // comes out, and so how comparisons and + treat it.
            return f->DataType() == ftFloat ? Val::Num(c->D[r]) : Val::Date(c->D[r]);
        case TStore::Str:
            return Val::Str(QString::fromUtf8(c->StrData(r), qsizetype(c->StrLen(r))));
        }
        return Val();
    }
    bool IsDate() const override { return f->IsDate(); }
    bool IsNumeric() const override { return f->IsNumeric(); }
};

struct ConstNode : TFilterNode {
    Val v;
    explicit ConstNode(Val x) : v(std::move(x)) {}
    Val Eval(uint32_t) const override { return v; }
    bool IsNumeric() const override { return v.k == K::Num; }
    bool IsLiteralText() const override { return v.k == K::Str; }
};

// Reads text with a point first, then with a comma as the decimal mark: '1,5' fails the first try
// and gives 1.5 on the second. Null and other text return false, and out must not be used then.
bool ToNumber(const Val& v, double& out) {
    if (v.k == K::Num || v.k == K::Date || v.k == K::Bool) {
        out = v.n;
        return true;
    }
    if (v.k == K::Str) {
        QString s = v.s.trimmed();
        bool ok = false;
        out = s.toDouble(&ok);
        if (!ok) {
            s.replace(QLatin1Char(','), QLatin1Char('.'));
            out = s.toDouble(&ok);
        }
        return ok;
    }
    return false;
}

bool ToDate(const Val& v, double& out) {
    // A number is taken as a date value as it stands; Bool and Null do not convert.
    if (v.k == K::Date || v.k == K::Num) {
        out = v.n;
        return true;
    }
    if (v.k == K::Str) {
        rtl::TDateTime d;
        const QString s = v.s.trimmed();
        if (rtl::TryStrToDateTime(s, d) || rtl::TryStrToDate(s, d)) {
            out = d;
            return true;
        }
        // Last try for text the rtl parsers reject: an ISO date, year first.
        const QDate q = QDate::fromString(s, Qt::ISODate);
        if (q.isValid()) {
            out = rtl::EncodeDate(q.year(), q.month(), q.day());
            return true;
        }
    }
    return false;
}

QString ToText(const Val& v) {
    switch (v.k) {
    case K::Str:
        return v.s;
    case K::Num:
        return rtl::FloatToStr(v.n);
    case K::Date:
        return rtl::DateTimeToStr(v.n);
    case K::Bool:
        return v.n != 0 ? QStringLiteral("True") : QStringLiteral("False");
    default:
        return QString();
    }
}

enum class Op { Eq, Ne, Lt, Gt, Le, Ge };

struct CmpNode : TFilterNode {
    Op op;
    Node a, b;
    Ctx ctx;
    bool dates;
    CmpNode(Op o, Node x, Node y, Ctx c) : op(o), a(std::move(x)), b(std::move(y)), ctx(c) {
        // If either side is a date by declaration, text on the other side is read as a date too,
        // so a date field can be compared with a quoted date.
        dates = a->IsDate() || b->IsDate();
    }
    // Turns a three-way result (negative, zero, positive) into the answer for the operator, so
    // text, number and date comparisons share one table.
    static bool Apply(Op op, int c) {
        switch (op) {
        case Op::Eq:
            return c == 0;
        case Op::Ne:
            return c != 0;
        case Op::Lt:
            return c < 0;
        case Op::Gt:
            return c > 0;
        case Op::Le:
            return c <= 0;
        case Op::Ge:
            return c >= 0;
        }
        return false;
    }
    Val Eval(uint32_t r) const override {
        const Val x = a->Eval(r);
        // A Null on either side makes the comparison false, even for <>. The result is a plain
        // false and not Null, so NOT (A = 1) is true where A is Null.
        if (x.k == K::Null) return Val::Bool(false);
        const Val y = b->Eval(r);
        if (y.k == K::Null) return Val::Bool(false);
        if (x.k == K::Str && y.k == K::Str) {
            const Qt::CaseSensitivity cs = ctx.caseIns ? Qt::CaseInsensitive : Qt::CaseSensitive;
            if (ctx.partial && (op == Op::Eq || op == Op::Ne)) {
                // The '*' counts only at the end of a literal on the right: Name = 'Ab*' takes
                // "Abc", while a field whose value ends in '*' is compared whole. Other operators
                // treat '*' as an ordinary character.
                const bool xp = b->IsLiteralText() && y.s.endsWith(QLatin1Char('*'));
                if (xp) {
                    // Compares with the literal minus its last character, so 'Ab*' tests for the
                    // prefix "Ab".
                    const bool m = x.s.startsWith(QStringView(y.s).chopped(1), cs);
                    return Val::Bool(op == Op::Eq ? m : !m);
                }
            }
            const int c = x.s.compare(y.s, cs);
            return Val::Bool(Apply(op, c));
        }
        double p, q;
        // The kinds are tested again here because a computed date, such as a date field plus 7, is
        // known only after Eval. Without a date, numbers are tried before text: a text value '10'
        // against 9 compares as 10 > 9, not character by character.
        if (dates || x.k == K::Date || y.k == K::Date) {
            // Text that is no date makes the comparison false for every operator, <> included.
            if (!ToDate(x, p) || !ToDate(y, q)) return Val::Bool(false);
        } else if (!ToNumber(x, p) || !ToNumber(y, q)) {
            // mixed kinds that are not numbers: compare as texts
            const int c = ToText(x).compare(ToText(y), ctx.caseIns ? Qt::CaseInsensitive : Qt::CaseSensitive);
            return Val::Bool(Apply(op, c));
        }
        return Val::Bool(Apply(op, p < q ? -1 : (p > q ? 1 : 0)));
    }
};

// Only a Bool or a number other than zero counts as true. Null, text and dates are false, so a
// bare text field used as a filter selects nothing.
bool Truth(const Val& v) { return (v.k == K::Bool || v.k == K::Num) && v.n != 0; }

struct LogicNode : TFilterNode {
    bool isAnd;
    Node a, b;
    LogicNode(bool and_, Node x, Node y) : isAnd(and_), a(std::move(x)), b(std::move(y)) {}
    Val Eval(uint32_t r) const override {
        const bool x = Truth(a->Eval(r));
        // Stops early when the left side settles the result: false for AND, true for OR. The right
        // side is then not evaluated.
        if (isAnd ? !x : x) return Val::Bool(x);
        return Val::Bool(Truth(b->Eval(r)));
    }
};

struct NotNode : TFilterNode {
    Node a;
    explicit NotNode(Node x) : a(std::move(x)) {}
    Val Eval(uint32_t r) const override { return Val::Bool(!Truth(a->Eval(r))); }
};

struct IsNullNode : TFilterNode {
    Node a;
    bool negate;
    IsNullNode(Node x, bool n) : a(std::move(x)), negate(n) {}
    Val Eval(uint32_t r) const override {
        // Works on any expression, not just fields: A / 0 IS NULL is true, because ArithNode gives
        // Null for a zero divisor.
        const bool isNull = a->Eval(r).k == K::Null;
        return Val::Bool(negate ? !isNull : isNull);
    }
};

// Matches the whole text, with no implied wildcard at either end. star holds the place of the last
// '%' in the pattern and mark the place in the text where its run currently ends, so only the last
// '%' is ever retried.
bool LikeMatch(QStringView s, QStringView p, Qt::CaseSensitivity cs) {
    // % any run, _ one character
    qsizetype si = 0, pi = 0, star = -1, mark = 0;
    while (si < s.size()) {
        if (pi < p.size() && (p[pi] == u'_' || QStringView(p).mid(pi, 1).compare(s.mid(si, 1), cs) == 0)) {
            ++si;
            ++pi;
        } else if (pi < p.size() && p[pi] == u'%') {
            star = pi++;
            mark = si;
        } else if (star >= 0) {
            // On a mismatch the last '%' takes in one more character and matching restarts behind
            // it. For "abcbd" and 'a%bd', the first "b" is followed by "c", so mark moves on from
            // 1 to 3, where "bd" fits.
            pi = star + 1;
            si = ++mark;
        } else {
            return false;
        }
    }
    while (pi < p.size() && p[pi] == u'%') ++pi;
    // Any pattern left over means the text was too short: 'ab_' does not match "ab".
    return pi == p.size();
}

struct LikeNode : TFilterNode {
    Node a, b;
    bool negate;
    Ctx ctx;
    LikeNode(Node x, Node y, bool n, Ctx c) : a(std::move(x)), b(std::move(y)), negate(n), ctx(c) {}
    Val Eval(uint32_t r) const override {
        const Val x = a->Eval(r), y = b->Eval(r);
        // Null gives false for LIKE and NOT LIKE alike.
        if (x.k == K::Null || y.k == K::Null) return Val::Bool(false);
        // Numbers, dates and booleans are matched by their text form. LikeMatch takes views, which
        // is enough because the temporary strings live until the call returns.
        const bool m = LikeMatch(ToText(x), ToText(y), ctx.caseIns ? Qt::CaseInsensitive : Qt::CaseSensitive);
        return Val::Bool(negate ? !m : m);
    }
};

struct InNode : TFilterNode {
    Node a;
    std::vector<Node> list;
    bool negate;
    Ctx ctx;
    InNode(Node x, std::vector<Node> l, bool n, Ctx c) : a(std::move(x)), list(std::move(l)), negate(n), ctx(c) {}
    Val Eval(uint32_t r) const override {
        bool found = false;
        const Val x = a->Eval(r);
        // Null is neither in the list nor outside it: IN and NOT IN both give false.
        if (x.k == K::Null) return Val::Bool(false);
        for (const auto& item : list) {
            const Val y = item->Eval(r);
            // Null items are skipped, so 2 NOT IN (1, NULL) is true.
            if (y.k == K::Null) continue;
            if (x.k == K::Str && y.k == K::Str) {
                // Texts must be equal in full; the trailing '*' of = has no meaning in a list.
                found = x.s.compare(y.s, ctx.caseIns ? Qt::CaseInsensitive : Qt::CaseSensitive) == 0;
            } else {
                double p, q;
                const bool dt = x.k == K::Date || y.k == K::Date || a->IsDate();
                // An item that cannot be converted leaves found false and the loop goes on, so one
                // unfit item does not spoil the list.
                if (dt ? (ToDate(x, p) && ToDate(y, q)) : (ToNumber(x, p) && ToNumber(y, q))) found = p == q;
            }
            if (found) break;
        }
        return Val::Bool(negate ? !found : found);
    }
};

struct ArithNode : TFilterNode {
    QChar op;
    Node a, b;
    ArithNode(QChar o, Node x, Node y) : op(o), a(std::move(x)), b(std::move(y)) {}
    Val Eval(uint32_t r) const override {
        const Val x = a->Eval(r), y = b->Eval(r);
        if (x.k == K::Null || y.k == K::Null) return Val();
        // + joins as soon as one side is text: '2' + 3 gives "23", whereas '2' * 3 gives 6. With a
        // date on the other side the text is read as a number instead.
        if (op == u'+' && (x.k == K::Str || y.k == K::Str) && !(x.k == K::Date || y.k == K::Date))
            return Val::Str(ToText(x) + ToText(y));
        double p, q;
        // Operands that are not numbers give Null, which the comparison above then turns into
        // false.
        if (!ToNumber(x, p) || !ToNumber(y, q)) return Val();
        double res = 0;
        switch (op.unicode()) {
        case u'+':
            res = p + q;
            break;
        case u'-':
            res = p - q;
            break;
        case u'*':
            res = p * q;
            break;
        default:
            // Division by zero yields Null instead of an infinity or an error.
            if (q == 0) return Val();
            res = p / q;
        }
        // A date plus or minus a number stays a date, while the difference of two dates is a plain
        // number of days.
        if ((x.k == K::Date) != (y.k == K::Date) && (op == u'+' || op == u'-')) return Val::Date(res);
        return Val::Num(res);
    }
    bool IsNumeric() const override { return true; }
};

struct NegNode : TFilterNode {
    Node a;
    explicit NegNode(Node x) : a(std::move(x)) {}
    Val Eval(uint32_t r) const override {
        double p;
        const Val x = a->Eval(r);
        // Text is converted first, so -'5' is -5; text that is no number gives Null. A negated
        // date becomes a plain number.
        if (x.k == K::Null || !ToNumber(x, p)) return Val();
        return Val::Num(-p);
    }
    bool IsNumeric() const override { return true; }
};

struct FuncNode : TFilterNode {
    QString name;
    std::vector<Node> args;
    FuncNode(QString n, std::vector<Node> a) : name(std::move(n)), args(std::move(a)) {}
    Val Eval(uint32_t r) const override {
        // args[0] exists because Primary checks the argument count before it builds this node. A
        // Null first argument makes the result Null for every function.
        const Val x = args[0]->Eval(r);
        if (x.k == K::Null) return Val();
        if (name == QLatin1String("UPPER")) return Val::Str(ToText(x).toUpper());
        if (name == QLatin1String("LOWER")) return Val::Str(ToText(x).toLower());
        if (name == QLatin1String("TRIM")) return Val::Str(ToText(x).trimmed());
        if (name == QLatin1String("SUBSTRING")) {
            // Positions count from 1: SUBSTRING('filter', 2, 3) gives start 1 and takes "ilt".
            // Without a count, or with a negative one, the rest of the text is taken.
            double from = 1, count = -1;
            if (args.size() > 1 && !ToNumber(args[1]->Eval(r), from)) return Val();
            if (args.size() > 2 && !ToNumber(args[2]->Eval(r), count)) return Val();
            const QString t = ToText(x);
            // A start below 1 is moved to the first character, and the count is not shortened for
            // it.
            const qsizetype start = std::max<qsizetype>(0, qsizetype(from) - 1);
            return Val::Str(count < 0 ? t.mid(start) : t.mid(start, qsizetype(count)));
        }
        double d;
        if (!ToDate(x, d)) return Val();
        rtl::Word y, m, dd;
        rtl::DecodeDate(d, y, m, dd);
        if (name == QLatin1String("YEAR")) return Val::Num(y);
        if (name == QLatin1String("MONTH")) return Val::Num(m);
        // DAY is what remains after the tests above, so a new function needs its own branch before
        // this point as well as an entry in the parser's funcs list.
        return Val::Num(dd);
    }
    bool IsNumeric() const override {
        return name == QLatin1String("YEAR") || name == QLatin1String("MONTH") || name == QLatin1String("DAY");
    }
};

// ---------------------------------------------------------------- parser

struct Tok {
    // For Ident, num is a flag and not a value: 1 marks a name written in brackets or double
    // quotes.
    enum T { End, Num, Str, Ident, Sym } t = End;
    QString text;
    double num = 0;
    qsizetype pos = 0;
};

// Looks one token ahead, held in FTok. The methods go from loosest to tightest binding: Or, And,
// Not, Cmp, Sum, Prod, Unary, Primary. Each one starts on its first token and leaves FTok on the
// first token it did not use. Any error throws EDatabaseError.
class Parser {
public:
    // Loads the first token, so a bad first character already throws from the constructor.
    Parser(TClientDataSet& ds, const QString& src, Ctx ctx) : FDs(ds), FSrc(src), FCtx(ctx) { Advance(); }

    Node ParseAll() {
        Node n = Or();
        // The whole text must be used up: in A = 1 B the B is an error.
        if (FTok.t != Tok::End) Fail(QStringLiteral("лишний текст"));
        return n;
    }

private:
    [[noreturn]] void Fail(const QString& what) const {
        throw EDatabaseError(
            QStringLiteral("Ошибка в выражении фильтра \"%1\" (позиция %2): %3").arg(FSrc).arg(FTok.pos + 1).arg(what));
    }

    void Advance() {
        qsizetype i = FPos;
        while (i < FSrc.size() && FSrc[i].isSpace()) ++i;
        FTok = Tok();
        // Set before anything can fail, so an error position points to the start of the bad token.
        FTok.pos = i;
        if (i >= FSrc.size()) {
            FPos = i;
            return;
        }
        const QChar c = FSrc[i];
        if (c == u'\'') {
            QString s;
            ++i;
            for (;;) {
                if (i >= FSrc.size()) {
                    FPos = i;
                    Fail(QStringLiteral("не закрыта строка"));
                }
                if (FSrc[i] == u'\'') {
                    // A doubled quote stands for one quote inside the string: 'it''s' reads as
                    // it's.
                    if (i + 1 < FSrc.size() && FSrc[i + 1] == u'\'') {
                        s += u'\'';
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                s += FSrc[i++];
            }
            FTok.t = Tok::Str;
            FTok.text = s;
        } else if (c.isDigit() || (c == u'.' && i + 1 < FSrc.size() && FSrc[i + 1].isDigit())) {
            qsizetype j = i;
            while (j < FSrc.size() && (FSrc[j].isDigit() || FSrc[j] == u'.')) ++j;
            bool ok = false;
            FTok.num = FSrc.mid(i, j - i).toDouble(&ok);
            if (!ok) {
                FPos = j;
                Fail(QStringLiteral("неверное число"));
            }
            FTok.t = Tok::Num;
            i = j;
        } else if (c.isLetter() || c == u'_') {
            // Points are part of a name, so a dotted field name stays one token.
            qsizetype j = i;
            while (j < FSrc.size() && (FSrc[j].isLetterOrNumber() || FSrc[j] == u'_' || FSrc[j] == u'.')) ++j;
            FTok.t = Tok::Ident;
            FTok.text = FSrc.mid(i, j - i);
            i = j;
        } else if (c == u'[' || c == u'"') {
            const QChar close = c == u'[' ? u']' : u'"';
            const qsizetype j = FSrc.indexOf(close, i + 1);
            if (j < 0) {
                FPos = FSrc.size();
                Fail(QStringLiteral("не закрыто имя поля"));
            }
            FTok.t = Tok::Ident;
            FTok.text = FSrc.mid(i + 1, j - i - 1);
            FTok.num = 1; // quoted: always a field
            i = j + 1;
        } else {
            static const char* twos[] = {"<>", "<=", ">=", "!="};
            FTok.t = Tok::Sym;
            FTok.text = c;
            ++i;
            // Both characters must stand together: "< =" with a space gives two symbols and fails
            // later.
            for (const char* t : twos)
                if (i < FSrc.size() && c == QLatin1Char(t[0]) && FSrc[i] == QLatin1Char(t[1])) {
                    FTok.text = QString::fromLatin1(t, 2);
                    ++i;
                }
            static const QString allowed = QStringLiteral("=<>()+-*/,");
            // A '!' is valid only as the start of "!=".
            if (FTok.text.size() == 1 && !allowed.contains(c)) Fail(QStringLiteral("недопустимый символ '%1'").arg(c));
        }
        FPos = i;
    }

    bool IsKw(const char* kw) const {
        // Quoted names are never keywords, so a field called NOT or IN can be written as [NOT] or
        // [IN].
        return FTok.t == Tok::Ident && FTok.num == 0 && FTok.text.compare(QLatin1String(kw), Qt::CaseInsensitive) == 0;
    }
    bool IsSym(const char* s) const { return FTok.t == Tok::Sym && FTok.text == QLatin1String(s); }
    void Expect(const char* s) {
        if (!IsSym(s)) Fail(QStringLiteral("ожидается '%1'").arg(QLatin1String(s)));
        Advance();
    }

    Node Or() {
        Node n = And();
        while (IsKw("OR")) {
            Advance();
            // The tree so far becomes the left operand, so chains group from the left and are
            // evaluated in reading order.
            n = std::make_unique<LogicNode>(false, std::move(n), And());
        }
        return n;
    }
    Node And() {
        Node n = Not();
        while (IsKw("AND")) {
            Advance();
            n = std::make_unique<LogicNode>(true, std::move(n), Not());
        }
        return n;
    }
    Node Not() {
        // NOT binds looser than a comparison: NOT A = 1 means NOT (A = 1).
        if (IsKw("NOT")) {
            Advance();
            return std::make_unique<NotNode>(Not());
        }
        return Cmp();
    }
    Node Cmp() {
        Node a = Sum();
        struct {
            const char* s;
            Op op;
        } ops[] = {{"=", Op::Eq}, {"<>", Op::Ne}, {"!=", Op::Ne}, {"<", Op::Lt},
                   {">", Op::Gt}, {"<=", Op::Le}, {">=", Op::Ge}};
        // Returns after one operator, so comparisons do not chain: A = B = C ends as an error on
        // the second "=".
        for (const auto& o : ops)
            if (IsSym(o.s)) {
                Advance();
                return std::make_unique<CmpNode>(o.op, std::move(a), Sum(), FCtx);
            }
        if (IsKw("IS")) {
            Advance();
            bool neg = false;
            if (IsKw("NOT")) {
                neg = true;
                Advance();
            }
            if (!IsKw("NULL")) Fail(QStringLiteral("ожидается NULL"));
            Advance();
            return std::make_unique<IsNullNode>(std::move(a), neg);
        }
        bool neg = false;
        // This is the NOT after an operand, as in A NOT LIKE 'x%'; a leading NOT was taken by
        // Not() already.
        if (IsKw("NOT")) {
            neg = true;
            Advance();
            if (!IsKw("LIKE") && !IsKw("IN")) Fail(QStringLiteral("ожидается LIKE или IN"));
        }
        if (IsKw("LIKE")) {
            Advance();
            return std::make_unique<LikeNode>(std::move(a), Sum(), neg, FCtx);
        }
        if (IsKw("IN")) {
            Advance();
            Expect("(");
            std::vector<Node> list;
            // At least one item is required, and each may be an expression such as B + 1.
            list.push_back(Sum());
            while (IsSym(",")) {
                Advance();
                list.push_back(Sum());
            }
            Expect(")");
            return std::make_unique<InNode>(std::move(a), std::move(list), neg, FCtx);
        }
        // No operator followed: the operand stands alone, as with a boolean field or a group in
        // parentheses.
        return a;
    }
    Node Sum() {
        Node n = Prod();
        while (IsSym("+") || IsSym("-")) {
            // Read before Advance, which overwrites FTok. The loop groups from the left: 10 - 3 -
            // 2 is (10 - 3) - 2 = 5.
            const QChar op = FTok.text[0];
            Advance();
            n = std::make_unique<ArithNode>(op, std::move(n), Prod());
        }
        return n;
    }
    Node Prod() {
        Node n = Unary();
        while (IsSym("*") || IsSym("/")) {
            const QChar op = FTok.text[0];
            Advance();
            n = std::make_unique<ArithNode>(op, std::move(n), Unary());
        }
        return n;
    }
    Node Unary() {
        if (IsSym("-")) {
            Advance();
            return std::make_unique<NegNode>(Unary());
        }
        if (IsSym("+")) {
            Advance();
            return Unary();
        }
        return Primary();
    }
    Node Primary() {
        // Each open parenthesis or function call holds one level until it is closed, so 199
        // parentheses around a value pass and 200 fail. The guard gives the level back on return
        // and on a throw.
        if (++FDepth > 200) Fail(QStringLiteral("слишком глубокая вложенность"));
        struct DepthGuard {
            int& d;
            ~DepthGuard() { --d; }
        } guard{FDepth};
        switch (FTok.t) {
        case Tok::Num: {
            Node n = std::make_unique<ConstNode>(Val::Num(FTok.num));
            Advance();
            return n;
        }
        case Tok::Str: {
            Node n = std::make_unique<ConstNode>(Val::Str(FTok.text));
            Advance();
            return n;
        }
        case Tok::Sym:
            if (IsSym("(")) {
                Advance();
                Node n = Or();
                Expect(")");
                return n;
            }
            // Fail does not return, so control cannot run on into the Ident case.
            Fail(QStringLiteral("ожидается значение"));
        case Tok::Ident: {
            const QString name = FTok.text;
            const bool quoted = FTok.num != 0;
            if (!quoted) {
                if (IsKw("NULL")) {
                    Advance();
                    return std::make_unique<ConstNode>(Val());
                }
                if (IsKw("TRUE") || IsKw("FALSE")) {
                    const bool b = IsKw("TRUE");
                    Advance();
                    return std::make_unique<ConstNode>(Val::Bool(b));
                }
                static const char* funcs[] = {"UPPER", "LOWER", "TRIM", "SUBSTRING", "YEAR", "MONTH", "DAY"};
                for (const char* fn : funcs)
                    if (IsKw(fn)) {
                        // A function name not followed by "(" is a field of that name, as in YEAR
                        // = 2024. Position and token are put back so that the field lookup below
                        // sees the name again.
                        const qsizetype save = FPos;
                        const Tok saveTok = FTok;
                        Advance();
                        if (IsSym("(")) {
                            Advance();
                            std::vector<Node> args;
                            args.push_back(Or());
                            while (IsSym(",")) {
                                Advance();
                                args.push_back(Or());
                            }
                            Expect(")");
                            const QString up = QString::fromLatin1(fn);
                            // SUBSTRING takes two or three arguments, the others exactly one.
                            // FuncNode reads args[0] without a check and relies on this.
                            const size_t need = up == QLatin1String("SUBSTRING") ? 2 : 1;
                            if (args.size() < need || args.size() > (up == QLatin1String("SUBSTRING") ? 3u : 1u))
                                Fail(QStringLiteral("неверное число аргументов %1").arg(up));
                            return std::make_unique<FuncNode>(up, std::move(args));
                        }
                        FPos = save;
                        FTok = saveTok;
                        break;
                    }
            }
            TField* f = FDs.FindField(name);
            // Fails before Advance, so the reported position is that of the name. Unknown
            // functions end here too, because their name is taken for a field.
            if (!f) Fail(QStringLiteral("поле '%1' не найдено").arg(name));
            Advance();
            return std::make_unique<FieldNode>(f, f->FColumnPtr());
        }
        case Tok::End:
            break;
        }
        Fail(QStringLiteral("неожиданный конец выражения"));
    }

    TClientDataSet& FDs;
    QString FSrc;
    Ctx FCtx;
    qsizetype FPos = 0;
    Tok FTok;
    int FDepth = 0;
};

} // namespace

// Defined here because destroying the tree in FRoot needs the full TFilterNode type.
TFilterExpr::~TFilterExpr() = default;

// Throws EDatabaseError for a bad or empty text and does not return null. The options are read
// once, so a change to FilterOptions takes effect only after compiling again.
std::unique_ptr<TFilterExpr> TFilterExpr::Compile(TClientDataSet& ds, const QString& text) {
    Ctx ctx;
    ctx.caseIns = (ds.FilterOptions() & foCaseInsensitive) != 0;
    // The option switches prefix matching off, hence the test for zero.
    ctx.partial = (ds.FilterOptions() & foNoPartialCompare) == 0;
    Parser p(ds, text, ctx);
    std::unique_ptr<TFilterExpr> e(new TFilterExpr);
    e->FRoot = p.ParseAll();
    return e;
}

// rec is a record number in the column storage, not a row of a view.
bool TFilterExpr::Matches(uint32_t rec) const { return Truth(FRoot->Eval(rec)); }

} // namespace cds
