/*
 * Builds the components of a window from a textual description of nested object ... end blocks.
 * Parser turns the text into a tree of Obj, Prop and Value; Loader checks the whole tree against
 * the class and property tables; then the tree is applied to the form, links between components
 * are resolved and events are connected. A syntax or check error is therefore raised before this
 * code changes the form. The tables are built on first use and shared by later loads, and
 * CreateFormComponent uses them too, to make single components by class name.
 */
#include "uikit/FormReader.h"

#include "cds/ClientDataSet.h"
#include "localdb/LocalTable.h"
#include "rtl/Base64.h"
#include "rtl/CodePage.h"
#include "rtl/CodeTrust.h"
#include "rtl/Exception.h"
#include "uikit/ComponentStrings.h"
#include "uikit/DBGridEh.h"
#include "uikit/PropStorage.h"

#include <QAbstractButton>
#include <QAction>
#include <QCalendarWidget>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QFile>
#include <QFont>
#include <QFrame>
#include <QDoubleSpinBox>
#include <QGroupBox>
#include <QHash>
#include <QHeaderView>
#include <QKeySequenceEdit>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QSpinBox>
#include <QStandardItemModel>
#include <QStatusBar>
#include <QStringDecoder>
#include <QTabBar>
#include <QTabWidget>
#include <QTableView>
#include <QTimer>
#include <QToolBar>
#include <QTreeWidget>
#include <QVariant>

#include <cmath>
#include <cstdlib>
#include <map>
#include <memory>
#include <new>
#include <vector>

namespace uikit {

namespace {

// ---- the description as a tree ------------------------------------------------------------------

struct Value {
    // Selects the member that holds the value: i for Int, f for Float, and the ones marked below
    // for the rest. The other members keep their defaults, so reading the wrong one gives 0 or an
    // empty text instead of an error.
    enum Kind { Int, Float, String, Ident, Set, List, Binary, Collection } kind = Int;
    qint64 i = 0;
    double f = 0;
    QString s;                                  // String, Ident
    QStringList names;                          // Set
    std::vector<Value> items;                   // List
    QByteArray bytes;                           // Binary
    // Prop holds a Value and Value holds Props, so Prop is only declared here and completed below;
    // std::vector accepts an element type that is still incomplete at this point.
    std::vector<std::vector<struct Prop>> coll; // Collection items
};

// One "name = value" entry. The name stays as written, dots included (Font.Style is one name), and
// is put in upper case only when a table is searched. The line is kept for errors found after
// parsing.
struct Prop {
    QString name;
    Value value;
    int line = 0;
};

// One component block. Properties and child blocks go into separate lists, each in the order of
// the text, so a child written between two properties is still made after both have been applied.
// The name is empty when the block gives only a class.
struct Obj {
    QString name, cls;
    int line = 0;
    std::vector<Prop> props;
    std::vector<Obj> children;
};

// ---- lexer and parser ---------------------------------------------------------------------------

struct Tok {
    // End is the default, so a token that has just been reset already means the end of the text.
    enum Kind { End, Ident, Int, Float, String, Sym, Hex } kind = End;
    // Holds the word, the joined string or the symbol; for Hex it holds the bytes in Base64, as a
    // token has no byte member.
    QString text;
    qint64 i = 0;
    double f = 0;
    // The line where the token starts, which matters for strings and binary values that run over
    // several lines.
    int line = 1;
};

// A recursive descent parser with one token of lookahead. On entry to a parse method tok is the
// first token of the construct, and on return it is the first one after it; a new method has to
// keep this rule or its callers read from the wrong place.
class Parser {
public:
    // Reads the first token at once, so a bad character at the start of the text already throws
    // from the constructor. The text is kept by reference and must outlive the parser.
    Parser(const QString& text, const QString& file) : src(text), fileName(file) { next(); }

    // Exactly one root block is accepted: anything but blanks and comments after its closing "end"
    // is an error.
    Obj parseRoot() {
        Obj root = parseObject();
        if (tok.kind != Tok::End) fail(QStringLiteral("end of file expected"));
        return root;
    }

private:
    // Components, lists and collections nest at most this deep: the parser, the builder and the
    // widgets' own code recurse on the nesting, and a description nested deeper than any window is
    // refused with its line instead of running the program's stack out.
    static constexpr int kMaxNesting = 256;

    const QString& src;
    QString fileName;
    qsizetype pos = 0;
    int line = 1;
    // The number of components, lists and collections open at the moment, counted together and
    // changed only through Nesting.
    int depth = 0;
    Tok tok;

    // Counts one level for as long as the guard lives, so that each way out of a parse method, an
    // exception included, gives the level back. Level 256 is still accepted; the 257th raises the
    // error.
    struct Nesting {
        Parser& p;
        explicit Nesting(Parser& x) : p(x) {
            if (++p.depth > kMaxNesting) {
                // A destructor does not run for an object whose constructor throws, so the level
                // is given back by hand before the error is raised.
                --p.depth;
                p.fail(QStringLiteral("nested too deeply (more than %1 levels)").arg(kMaxNesting));
            }
        }
        ~Nesting() { --p.depth; }
        Nesting(const Nesting&) = delete;
        Nesting& operator=(const Nesting&) = delete;
    };

    // Raises "file(line): message". Lines count from 1, so 0 can stand for "not given" and selects
    // the line of the current token; the lexer passes its own line where the trouble lies further
    // down than the token's start.
    [[noreturn]] void fail(const QString& msg, int at = 0) const {
        throw rtl::Exception(QStringLiteral("%1(%2): %3").arg(fileName).arg(at ? at : tok.line).arg(msg));
    }

    // Moves over white space and // comments while counting lines. The comment branch stops in
    // front of the line break, so that the first branch counts it like any other. Slashes inside
    // quotes are not affected, as strings are read by readStringPart.
    void skipBlanks() {
        while (pos < src.size()) {
            const QChar c = src[pos];
            if (c == u'\n') {
                ++line;
                ++pos;
            } else if (c.isSpace()) {
                ++pos;
            } else if (c == u'/' && pos + 1 < src.size() && src[pos + 1] == u'/') {
                while (pos < src.size() && src[pos] != u'\n') ++pos;
            } else {
                break;
            }
        }
    }

    // One quoted run or #code; consecutive ones make one string.
    bool readStringPart(QString& out) {
        // False only means that no string part starts here and ends the caller's loop; a malformed
        // part throws instead.
        if (pos >= src.size()) return false;
        if (src[pos] == u'\'') {
            ++pos;
            for (;;) {
                // A quoted run has to close on its own line. The lexer's current line is reported,
                // since with parts joined by '+' the token may have started several lines earlier.
                if (pos >= src.size() || src[pos] == u'\n') fail(QStringLiteral("unterminated string"), line);
                if (src[pos] == u'\'') {
                    // Two quotes in a row stand for one: 'it''s' gives it's. The first quote of
                    // the pair is tested together with the next character, so only a single quote
                    // ends the run.
                    if (pos + 1 < src.size() && src[pos + 1] == u'\'') {
                        out += u'\'';
                        pos += 2;
                        continue;
                    }
                    ++pos;
                    return true;
                }
                out += src[pos++];
            }
        }
        if (src[pos] == u'#') {
            ++pos;
            qsizetype start = pos;
            while (pos < src.size() && src[pos].isDigit()) ++pos;
            bool ok = false;
            const uint code = src.mid(start, pos - start).toUInt(&ok);
            // A bare # has no digits, so the conversion fails and ends here, as does a number too
            // large for uint. 0x10FFFF is the last Unicode code point.
            if (!ok || code > 0x10FFFF) fail(QStringLiteral("invalid character code"), line);
            // Goes through UCS-4 because a code above 65535 needs two QChars: #128512 becomes a
            // surrogate pair, while #13 becomes a single carriage return.
            out += QString::fromUcs4(reinterpret_cast<const char32_t*>(&code), 1);
            return true;
        }
        return false;
    }

    // Replaces tok with the next token, chosen by its first character. At the end of the text it
    // leaves an End token, and calling it again there gives End again, so loops in the parser have
    // to test for it.
    void next() {
        skipBlanks();
        // Clears the old token first: the string branch appends to tok.text, and the number
        // branches fill only one of i and f.
        tok = Tok();
        tok.line = line;
        if (pos >= src.size()) return;
        const QChar c = src[pos];
        // A word may contain dots after its first character, so Font.Style or Items.Strings
        // arrives as one name. Letters are Unicode letters, not just Latin ones.
        if (c.isLetter() || c == u'_') {
            qsizetype start = pos;
            while (pos < src.size() && (src[pos].isLetterOrNumber() || src[pos] == u'_' || src[pos] == u'.')) ++pos;
            tok.kind = Tok::Ident;
            tok.text = src.mid(start, pos - start);
            return;
        }
        // A sign belongs to the number only when a digit follows directly; otherwise it reaches
        // the invalid character error at the end.
        if (c.isDigit() || ((c == u'-' || c == u'+') && pos + 1 < src.size() && src[pos + 1].isDigit())) {
            qsizetype start = pos++;
            bool isFloat = false;
            // A sign inside a number is taken only right after e or E. So 1.5e-3 is one token,
            // while 1-2 gives the two tokens 1 and -2.
            while (pos < src.size() &&
                   (src[pos].isDigit() || src[pos] == u'.' || src[pos] == u'e' || src[pos] == u'E' ||
                    ((src[pos] == u'-' || src[pos] == u'+') && (src[pos - 1] == u'e' || src[pos - 1] == u'E')))) {
                // A dot or an exponent makes the number a Float even when its value is whole: 80.0
                // is a Float, and a property of kind PK::Int refuses it.
                if (!src[pos].isDigit()) isFloat = true;
                ++pos;
            }
            const QString t = src.mid(start, pos - start);
            bool ok = false;
            if (isFloat) {
                tok.kind = Tok::Float;
                tok.f = t.toDouble(&ok);
            } else {
                tok.kind = Tok::Int;
                tok.i = t.toLongLong(&ok);
            }
            // Catches text the loop let through but that is no number, such as 1.2.3, and integers
            // outside the 64-bit range.
            if (!ok) fail(QStringLiteral("invalid number %1").arg(t));
            return;
        }
        if (c == u'$') {
            qsizetype start = ++pos;
            while (pos < src.size() && isHex(src[pos])) ++pos;
            bool ok = false;
            tok.kind = Tok::Int;
            // Read as unsigned and then reinterpreted, so all 64 bits can be written: $FF is 255
            // and $FFFFFFFFFFFFFFFF is -1. A $ without hex digits fails the conversion.
            tok.i = qint64(src.mid(start, pos - start).toULongLong(&ok, 16));
            if (!ok) fail(QStringLiteral("invalid number"));
            return;
        }
        if (c == u'\'' || c == u'#') {
            tok.kind = Tok::String;
            for (;;) {
                // Parts that touch are joined without a '+': 'One'#13#10'Two' is read in four
                // rounds into one string with a line break in the middle.
                while (readStringPart(tok.text)) {}
                // a '+' joins string parts across lines
                qsizetype save = pos;
                int saveLine = line;
                // Looks beyond the blanks for a '+'. If there is none, position and line are put
                // back, since the next call skips the same blanks and would otherwise count their
                // line breaks twice. Strings separated only by blanks thus stay separate tokens,
                // which is how the items of a list are told apart.
                skipBlanks();
                if (pos < src.size() && src[pos] == u'+') {
                    ++pos;
                    skipBlanks();
                    // Goes round the outer loop again with the position on the new part; the text
                    // read so far stays in tok.text.
                    if (pos < src.size() && (src[pos] == u'\'' || src[pos] == u'#')) continue;
                    fail(QStringLiteral("string expected after '+'"), line);
                }
                pos = save;
                line = saveLine;
                break;
            }
            return;
        }
        if (c == u'{') {
            ++pos;
            QByteArray hex;
            while (pos < src.size() && src[pos] != u'}') {
                // Binary data usually spans many lines; the breaks are counted here because
                // skipBlanks is not used inside the braces.
                if (src[pos] == u'\n') ++line;
                if (isHex(src[pos]))
                    hex += char(src[pos].unicode());
                else if (!src[pos].isSpace())
                    fail(QStringLiteral("invalid binary value"), line);
                ++pos;
            }
            if (pos >= src.size()) fail(QStringLiteral("'}' expected"), line);
            ++pos;
            // Two digits make a byte, so an odd count means that a digit is missing or extra.
            // Empty braces pass and give no bytes.
            if (hex.size() % 2) fail(QStringLiteral("invalid binary value"));
            tok.kind = Tok::Hex;
            // Base64 only carries the bytes through the text member of the token; parseValue
            // decodes them again into Value::bytes.
            tok.text = QString::fromLatin1(rtl::Base64Encode(QByteArray::fromHex(hex)));
            return;
        }
        // These symbols are one character long, so no lookahead is needed.
        if (QStringLiteral("=:[](),<>").contains(c)) {
            tok.kind = Tok::Sym;
            tok.text = QString(c);
            ++pos;
            return;
        }
        fail(QStringLiteral("invalid character '%1'").arg(c));
    }

    static bool isHex(QChar c) { return c.isDigit() || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F'); }
    bool isSym(const char* s) const { return tok.kind == Tok::Sym && tok.text == QLatin1String(s); }
    // Keywords are compared without regard to case and are recognised by place only: the lexer
    // delivers "end" or "item" as an ordinary word.
    bool isWord(const char* w) const {
        return tok.kind == Tok::Ident && tok.text.compare(QLatin1String(w), Qt::CaseInsensitive) == 0;
    }
    void expectSym(const char* s) {
        if (!isSym(s)) fail(QStringLiteral("'%1' expected").arg(QLatin1String(s)));
        next();
    }
    // The text is copied before next() overwrites the token. The argument only names the missing
    // thing in the error message.
    QString expectIdent(const char* what) {
        if (tok.kind != Tok::Ident) fail(QStringLiteral("%1 expected").arg(QLatin1String(what)));
        QString t = tok.text;
        next();
        return t;
    }

    // Reads "object Button1: TButton ... end" or the short form "object TButton ... end". The
    // properties and children that follow may come in any mixture until "end" closes the block.
    Obj parseObject() {
        if (!isWord("object") && !isWord("inherited") && !isWord("inline")) fail(QStringLiteral("'object' expected"));
        // Holds one level until this method returns, so the levels of all enclosing blocks are
        // still counted while a child is parsed.
        const Nesting nesting(*this);
        Obj o;
        o.line = tok.line;
        next();
        QString first = expectIdent("component name");
        if (isSym(":")) {
            next();
            o.name = first;
            o.cls = expectIdent("class name");
        } else {
            // Without a colon the single word was the class. The name then stays empty, which
            // Loader::check accepts for the root only.
            o.cls = first;
        }
        // The number is checked for its form and then dropped; the children keep the order of the
        // text.
        if (isSym("[")) { // position of an inherited component
            next();
            if (tok.kind != Tok::Int) fail(QStringLiteral("number expected"));
            next();
            expectSym("]");
        }
        for (;;) {
            // Tested first so that a text cut short is reported as a missing "end" and not as a
            // missing property name.
            if (tok.kind == Tok::End) fail(QStringLiteral("'end' expected"));
            if (isWord("end")) {
                next();
                return o;
            }
            // These words and "end" are tested before a property is read, so none of them can
            // serve as a property name directly inside a component.
            if (isWord("object") || isWord("inherited") || isWord("inline")) {
                o.children.push_back(parseObject());
                continue;
            }
            o.props.push_back(parseProp());
        }
    }

    Prop parseProp() {
        Prop p;
        // Taken before the name is consumed, so later errors point at the line of the name and not
        // at that of a long value.
        p.line = tok.line;
        p.name = expectIdent("property name");
        expectSym("=");
        p.value = parseValue();
        return p;
    }

    // Reads one value and moves past it. Lists and collections call back into this method,
    // directly or through parseProp, and therefore take a Nesting level; a set holds plain words
    // only and needs none.
    Value parseValue() {
        Value v;
        switch (tok.kind) {
        case Tok::Int:
            v.kind = Value::Int;
            v.i = tok.i;
            next();
            return v;
        case Tok::Float:
            v.kind = Value::Float;
            v.f = tok.f;
            next();
            return v;
        case Tok::String:
            v.kind = Value::String;
            v.s = tok.text;
            next();
            return v;
        case Tok::Ident:
            v.kind = Value::Ident;
            v.s = tok.text;
            next();
            return v;
        case Tok::Hex:
            // Undoes the Base64 step of next(), so the tree holds the raw bytes.
            v.kind = Value::Binary;
            v.bytes = rtl::Base64Decode(QStringView(tok.text));
            next();
            return v;
        case Tok::Sym:
            if (isSym("[")) {
                v.kind = Value::Set;
                next();
                // The elements are separated by commas, and a comma directly before the closing
                // bracket is accepted: [a, b,] gives the same two names as [a, b]. An empty set
                // gives no names.
                while (!isSym("]")) {
                    v.names << expectIdent("set element");
                    if (isSym(","))
                        next();
                    else if (!isSym("]"))
                        fail(QStringLiteral("']' expected"));
                }
                next();
                return v;
            }
            if (isSym("(")) {
                const Nesting nesting(*this);
                v.kind = Value::List;
                next();
                // The items of a list are separated by blanks only and may be values of any kind,
                // further lists included. Whether they are all strings is decided later by
                // Loader::kindFits.
                while (!isSym(")")) {
                    if (tok.kind == Tok::End) fail(QStringLiteral("')' expected"));
                    v.items.push_back(parseValue());
                }
                next();
                return v;
            }
            // A collection is a run of "item ... end" blocks between angle brackets. Each block
            // becomes one vector of properties, and a property in it may itself hold a collection.
            if (isSym("<")) {
                const Nesting nesting(*this);
                v.kind = Value::Collection;
                next();
                while (!isSym(">")) {
                    if (!isWord("item")) fail(QStringLiteral("'item' expected"));
                    next();
                    std::vector<Prop> item;
                    while (!isWord("end")) {
                        if (tok.kind == Tok::End) fail(QStringLiteral("'end' expected"));
                        item.push_back(parseProp());
                    }
                    next();
                    v.coll.push_back(std::move(item));
                }
                next();
                return v;
            }
            break;
        case Tok::End:
            break;
        }
        // Reached at the end of the text and for a symbol that cannot start a value, such as '='
        // or ')'. As fail does not return, no return statement follows.
        fail(QStringLiteral("property value expected"));
    }
};

// ---- component classes --------------------------------------------------------------------------

enum class PK { Int, Bool, String, Strings, Any };

// Describes one property: the kind a value must have and the action that applies it. Loader checks
// the kind before an action runs, so setters of a definite kind read v.i or v.s without a test,
// while those of PK::Any look at v.kind themselves.
struct PropSpec {
    PK kind;
    std::function<void(QObject*, const Value&)> set; // empty: accepted, no meaning for Qt widgets
};

using PropTable = std::map<QString, PropSpec>; // keys in upper case

// Any word other than True counts as false; for PK::Bool kindFits has already limited the words to
// True and False.
bool boolOf(const Value& v) { return v.s.compare(QLatin1String("True"), Qt::CaseInsensitive) == 0; }
// Takes the text of each item. An item that is not a string contributes an empty line, which
// cannot happen for PK::Strings, where each item is checked first.
QStringList stringsOf(const Value& v) {
    QStringList out;
    for (const Value& it : v.items) out << it.s;
    return out;
}
// Gives null for a timer, an action or any other object that is no widget; the setters test for
// this and then do nothing.
QWidget* W(QObject* o) { return qobject_cast<QWidget*>(o); }

void setCaption(QObject* o, const QString& text) { SetComponentCaption(o, text); }

// A property value as the component keeps it (dynamic properties of non-visual components).
QVariant plainValue(const Value& v) {
    switch (v.kind) {
    case Value::Int:
        return QVariant(v.i);
    case Value::Float:
        return QVariant(v.f);
    case Value::String:
        return QVariant(v.s);
    case Value::Ident:
        // True and False become real booleans, in any case of letters; other words, such as
        // enumeration names, stay text.
        if (v.s.compare(QLatin1String("True"), Qt::CaseInsensitive) == 0) return QVariant(true);
        if (v.s.compare(QLatin1String("False"), Qt::CaseInsensitive) == 0) return QVariant(false);
        return QVariant(v.s);
    case Value::List:
        return QVariant(stringsOf(v));
    default:
        // Sets, binary data and collections have no plain form here. The invalid QVariant removes
        // the dynamic property when it is passed to setProperty.
        return QVariant();
    }
}

// A setter that keeps the value as the dynamic property of that name.
std::function<void(QObject*, const Value&)> keep(const char* name) {
    // The lambda captures only the pointer, and the tables live until the program ends, so the
    // name has to be a string literal or something that lives as long.
    return [name](QObject* o, const Value& v) { o->setProperty(name, plainValue(v)); };
}

// A link to another component of the form (DataSource = DataSource1): the name is kept until
// the whole description is applied, then the property holds the component (a QPointer).
const char kLinkSuffix = '@';
std::function<void(QObject*, const Value&)> link(const char* name) {
    return [name](QObject* o, const Value& v) {
        // DataSource = DataSource1 is first stored as text under "DataSource@". The target may be
        // described further down and not exist yet, so the lookup waits for resolveLinks. As with
        // keep, the name must outlive the tables.
        if (v.kind == Value::Ident) o->setProperty((QByteArray(name) + kLinkSuffix).constData(), v.s);
    };
}

// Second step of a link: replaces each name stored by link() with a pointer to the component. It
// has to run after the whole tree has been applied, when the targets exist.
void resolveLinks(QWidget* form) {
    QList<QObject*> all = form->findChildren<QObject*>();
    // findChildren does not return the object it is called on, but the form may carry links of its
    // own.
    all.prepend(form);
    for (QObject* o : all) {
        // The list of names is a copy, so adding and removing properties inside the loop does not
        // disturb it.
        for (const QByteArray& key : o->dynamicPropertyNames()) {
            if (!key.endsWith(kLinkSuffix)) continue;
            const QString target = o->property(key.constData()).toString();
            // A link can name the form itself, which findChild would not find. A name that matches
            // nothing gives a null pointer and no error.
            QObject* t =
                target.compare(form->objectName(), Qt::CaseInsensitive) == 0 ? form : form->findChild<QObject*>(target);
            // Removing the last character turns "DataSource@" into "DataSource". The QPointer
            // becomes null by itself when the target is destroyed.
            o->setProperty(key.chopped(1).constData(), QVariant::fromValue(QPointer<QObject>(t)));
            // An invalid value deletes the helper property, so a later load into the same form
            // does not resolve it again.
            o->setProperty(key.constData(), QVariant());
        }
    }
}

// The table for visible controls, which also serves as the base of formProps. It is built once, on
// the first call. Entries assigned later replace earlier ones of the same name, so the order of
// the blocks inside matters.
const PropTable& controlProps() {
    static const PropTable t = [] {
        PropTable p;
        // One maker for all four measures: 0 is left, 1 top, 2 width and 3 height. Each setter
        // changes one measure and leaves the others, so they may come in any order: from (0, 0,
        // 100, 30), Left = 10 gives (10, 0, 100, 30), and Width = 80 then gives (10, 0, 80, 30).
        auto geom = [](int which) {
            return [which](QObject* o, const Value& v) {
                QWidget* w = W(o);
                if (!w) return;
                QRect r = w->geometry();
                const int n = int(v.i);
                if (which == 0) r.moveLeft(n);
                if (which == 1) r.moveTop(n);
                if (which == 2) r.setWidth(n);
                if (which == 3) r.setHeight(n);
                w->setGeometry(r);
            };
        };
        p[QStringLiteral("LEFT")] = {PK::Int, geom(0)};
        p[QStringLiteral("TOP")] = {PK::Int, geom(1)};
        p[QStringLiteral("WIDTH")] = {PK::Int, geom(2)};
        p[QStringLiteral("HEIGHT")] = {PK::Int, geom(3)};
        // geometry() of a Qt window leaves out the frame, so the client size and the size are the
        // same measure here. If a description gives both, the later one wins.
        p[QStringLiteral("CLIENTWIDTH")] = {PK::Int, geom(2)};
        p[QStringLiteral("CLIENTHEIGHT")] = {PK::Int, geom(3)};
        p[QStringLiteral("VISIBLE")] = {PK::Bool, [](QObject* o, const Value& v) {
                                            o->setProperty("Visible", boolOf(v));
                                            // A window only remembers the value in its property.
                                            // Showing it here would bring it up before its
                                            // components are made, as the root's properties are
                                            // applied first.
                                            if (QWidget* w = W(o); w && !w->isWindow()) w->setVisible(boolOf(v));
                                        }};
        p[QStringLiteral("ENABLED")] = {PK::Bool, [](QObject* o, const Value& v) {
                                            if (QWidget* w = W(o)) w->setEnabled(boolOf(v));
                                        }};
        p[QStringLiteral("HINT")] = {PK::String, [](QObject* o, const Value& v) {
                                         if (QWidget* w = W(o)) w->setToolTip(v.s);
                                     }};
        p[QStringLiteral("TAG")] = {PK::Int, [](QObject* o, const Value& v) { o->setProperty("Tag", v.i); }};
        p[QStringLiteral("FONT.STYLE")] = {
            PK::Any, [](QObject* o, const Value& v) {
                QWidget* w = W(o);
                // Only bold and italic are taken over. They are set to false when absent, so an
                // empty set clears both; other style names have no effect, and family and size
                // stay as they were.
                if (!w || v.kind != Value::Set) return;
                QFont f = w->font();
                f.setBold(v.names.contains(QStringLiteral("fsBold"), Qt::CaseInsensitive));
                f.setItalic(v.names.contains(QStringLiteral("fsItalic"), Qt::CaseInsensitive));
                w->setFont(f);
            }};
        // Properties of the platform's controls that have no meaning for Qt widgets here.
        for (const char* n :
             {"TABORDER", "TABSTOP", "PARENTFONT", "PARENTCOLOR", "PARENTSHOWHINT", "SHOWHINT", "COLOR", "CTL3D",
              "PARENTCTL3D", "ANCHORS", "ALIGN", "AUTOSIZE", "FONT.CHARSET", "FONT.COLOR", "FONT.HEIGHT", "FONT.NAME",
              "FONT.PITCH", "FONT.SIZE", "HELPCONTEXT", "CURSOR", "DRAGCURSOR", "DRAGMODE", "CONSTRAINTS.MINWIDTH",
              "CONSTRAINTS.MINHEIGHT", "CONSTRAINTS.MAXWIDTH", "CONSTRAINTS.MAXHEIGHT", "BIDIMODE", "PARENTBIDIMODE",
              "IMEMODE", "IMENAME", "POPUPMENU", "BORDERWIDTH", "BEVELINNER", "BEVELOUTER", "BEVELWIDTH", "BEVELKIND",
              "BORDERSTYLE", "ALIGNMENT", "LAYOUT", "TRANSPARENT", "WORDWRAP", "FOCUSCONTROL", "SHOWACCELCHAR", "STYLE",
              "DEFAULT", "CANCEL", "MODALRESULT", "ITEMHEIGHT", "SCROLLBARS", "WANTRETURNS", "WANTTABS", "CHARCASE",
              "PASSWORDCHAR", "AUTOSELECT", "HIDESELECTION", "OEMCONVERT", "SORTED", "DROPDOWNCOUNT", "COLUMNS",
              "MULTISELECT", "EXTENDEDSELECT", "INTEGRALHEIGHT", "ALLOWGRAYED", "STATE", "FULLREPAINT", "LOCKED",
              "USEDOCKMANAGER", "DOCKSITE", "GLYPH.DATA", "NUMGLYPHS", "SPACING", "MARGIN", "KIND", "FLAT",
              "ACTIVEPAGE", "TABINDEX", "MULTILINE", "TABPOSITION", "TABHEIGHT", "TABWIDTH", "IMAGEINDEX", "PAGEINDEX",
              "HORZSCROLLBAR.RANGE", "VERTSCROLLBAR.RANGE", "SMOOTH", "STEP", "ORIENTATION", "FREQUENCY", "DATE",
              "TIME", "FORMAT", "DATEMODE", "DATEFORMAT", "INTERVAL", "DATASOURCE", "DATAFIELD", "EDITMASK",
              "LABELPOSITION", "LABELSPACING", "EDITLABEL.WIDTH", "EDITLABEL.HEIGHT", "EDITLABEL.CAPTION",
              "SIMPLEPANEL", "PANELS", "SIZEGRIP", "BEVELEDGES", "RESIZESTYLE", "MINSIZE", "SHAPE",
              // common controls, data controls and the grid pack
              "HOTKEY", "MODIFIERS", "INVALIDKEYS", "VIEWSTYLE", "ROWSELECT", "GRIDLINES", "SECTIONS", "BUTTONHEIGHT",
              "BUTTONWIDTH", "SHOWCAPTIONS", "EDGEBORDERS", "BANDS", "ITEMSEX", "VISIBLEBUTTONS", "VALUECHECKED",
              "VALUEUNCHECKED", "VALUES.STRINGS", "LISTSOURCE", "KEYFIELD", "LISTFIELD", "KEYVALUE", "PANELHEIGHT",
              "PANELWIDTH", "ROWCOUNT", "COLCOUNT", "VALUE", "DECIMALPLACES", "EDITBUTTONS", "CURRENCY", "ASSOCIATE",
              "THUMBLENGTH", "TICKMARKS", "TICKSTYLE", "PAGESIZE", "LARGECHANGE", "SMALLCHANGE", "INCREMENT", "WRAP",
              "ARROWKEYS", "AUTOFITCOLWIDTHS", "FOOTERROWCOUNT", "FOOTERCOLOR", "FOOTERFONT.CHARSET",
              "FOOTERFONT.COLOR", "FOOTERFONT.HEIGHT", "FOOTERFONT.NAME", "FOOTERFONT.STYLE", "TITLEFONT.CHARSET",
              "TITLEFONT.COLOR", "TITLEFONT.HEIGHT", "TITLEFONT.NAME", "TITLEFONT.STYLE", "OPTIONS", "OPTIONSEH",
              "FROZENCOLS", "USEMULTITITLE", "SUMLIST.ACTIVE", "SORTLOCAL", "STRETCH", "CENTER", "PROPORTIONAL",
              "WEEKNUMBERS", "FIRSTDAYOFWEEK", "MINDATE", "MAXDATE", "FLOATING", "WRAPABLE", "INDENT", "SHOWLINES",
              "SHOWROOT", "SHOWBUTTONS", "AUTOEXPAND", "LARGEIMAGES", "SMALLIMAGES", "STATEIMAGES", "COLUMNCLICK",
              "ICONOPTIONS.ARRANGEMENT", "BUTTONSIZE", "BUTTONS", "PLAINTEXT", "FLATSCROLLBARS", "SUBITEMIMAGES",
              "GRIDLINEWIDTH"})
            p[QString::fromLatin1(n)] = {PK::Any, {}};
        // position and range of scroll bars, track bars, progress bars and up-down controls
        auto range = [](int which) {
            // The number selects the part that SetComponentRange changes: 0 minimum, 1 maximum, 2
            // position. Properties are applied in the order of the text and Qt holds a position
            // within the current range, so Max has to precede a Position beyond the default range.
            return [which](QObject* o, const Value& v) { SetComponentRange(o, which, int(v.i)); };
        };
        // This entry and the next two replace ones of the same name from the list of ignored
        // properties above. If that loop ran after them, their setters would be lost.
        p[QStringLiteral("DATAFIELD")] = {PK::String, keep("DataField")};
        p[QStringLiteral("DATASOURCE")] = {PK::Any, link("DataSource")};
        p[QStringLiteral("DATE")] = {
            PK::Any, [](QObject* o, const Value& v) {
                if (v.kind != Value::Float && v.kind != Value::Int) return;
                // A date is a number of days since 30 December 1899 with the time of day as its
                // fraction, which floor drops: 2.75 gives 1 January 1900. The date goes to a date
                // edit or to a calendar, whichever the object is.
                const QDate d =
                    QDate(1899, 12, 30).addDays(qint64(std::floor(v.kind == Value::Float ? v.f : double(v.i))));
                if (auto* e = qobject_cast<QDateTimeEdit*>(o)) e->setDate(d);
                if (auto* c = qobject_cast<QCalendarWidget*>(o)) c->setSelectedDate(d);
            }};
        p[QStringLiteral("MIN")] = {PK::Int, range(0)};
        p[QStringLiteral("MAX")] = {PK::Int, range(1)};
        p[QStringLiteral("POSITION")] = {PK::Int, range(2)};
        p[QStringLiteral("TABS.STRINGS")] = {PK::Strings, [](QObject* o, const Value& v) {
                                                 // The old tabs are removed first, so a second load
                                                 // into the same form replaces them instead of adding
                                                 // to them.
                                                 if (auto* t = qobject_cast<QTabBar*>(o)) {
                                                     while (t->count()) t->removeTab(0);
                                                     for (const QString& s : stringsOf(v)) t->addTab(CaptionText(s));
                                                 }
                                             }};
        p[QStringLiteral("CAPTION")] = {PK::String, [](QObject* o, const Value& v) { setCaption(o, v.s); }};
        p[QStringLiteral("TEXT")] = {PK::String, [](QObject* o, const Value& v) {
                                         // Where the text goes depends on the control: edits,
                                         // combo boxes and memos take it as content, anything else
                                         // takes it as its caption.
                                         if (auto* e = qobject_cast<QLineEdit*>(o))
                                             e->setText(v.s);
                                         else if (auto* c = qobject_cast<QComboBox*>(o))
                                             c->setEditText(v.s);
                                         else if (auto* m = qobject_cast<QPlainTextEdit*>(o))
                                             m->setPlainText(v.s);
                                         else
                                             setCaption(o, v.s);
                                     }};
        p[QStringLiteral("CHECKED")] = {PK::Bool, [](QObject* o, const Value& v) {
                                            if (auto* b = qobject_cast<QAbstractButton*>(o)) {
                                                // Qt ignores setChecked on a button that is not
                                                // checkable, and a push button is not checkable by
                                                // default, so this call has to come first.
                                                b->setCheckable(true);
                                                b->setChecked(boolOf(v));
                                            }
                                        }};
        p[QStringLiteral("READONLY")] = {PK::Bool, [](QObject* o, const Value& v) {
                                             if (auto* e = qobject_cast<QLineEdit*>(o)) e->setReadOnly(boolOf(v));
                                             if (auto* m = qobject_cast<QPlainTextEdit*>(o)) m->setReadOnly(boolOf(v));
                                         }};
        p[QStringLiteral("MAXLENGTH")] = {PK::Int, [](QObject* o, const Value& v) {
                                              // Zero and negative lengths are passed over: a
                                              // maximum of 0 would keep the edit from accepting
                                              // any text.
                                              if (auto* e = qobject_cast<QLineEdit*>(o); e && v.i > 0)
                                                  e->setMaxLength(int(v.i));
                                          }};
        p[QStringLiteral("ITEMS.STRINGS")] = {PK::Strings, [](QObject* o, const Value& v) {
                                                  // Controls without a list of items give null and are
                                                  // passed over. The list is cleared and refilled
                                                  // between BeginUpdate and EndUpdate, so the new
                                                  // items replace the old ones.
                                                  if (TComponentStrings* items = ComponentStrings(o)) {
                                                      items->BeginUpdate();
                                                      items->Clear();
                                                      items->AddStrings(stringsOf(v));
                                                      items->EndUpdate();
                                                  }
                                              }};
        // The index refers to items that are already there. Properties are applied in the order of
        // the text, so Items.Strings has to precede ItemIndex in the description. An index of -1
        // selects nothing.
        p[QStringLiteral("ITEMINDEX")] = {PK::Int, [](QObject* o, const Value& v) {
                                              if (auto* l = qobject_cast<QListWidget*>(o)) l->setCurrentRow(int(v.i));
                                              if (auto* c = qobject_cast<QComboBox*>(o)) c->setCurrentIndex(int(v.i));
                                          }};
        p[QStringLiteral("LINES.STRINGS")] = {PK::Strings, [](QObject* o, const Value& v) {
                                                  if (auto* m = qobject_cast<QPlainTextEdit*>(o))
                                                      m->setPlainText(stringsOf(v).join(QLatin1Char('\n')));
                                              }};
        return p;
    }();
    return t;
}

// The properties of the form itself: a copy of the control table with some entries added or
// replaced.
const PropTable& formProps() {
    static const PropTable t = [] {
        PropTable p = controlProps();
        // POSITION is replaced on purpose: for a control it is a number, for a form it is a word
        // such as poScreenCenter, which the control's PK::Int would refuse.
        for (const char* n : {"PIXELSPERINCH", "TEXTHEIGHT", "OLDCREATEORDER", "POSITION", "BORDERICONS", "FORMSTYLE",
                              "KEYPREVIEW", "SCALED", "MENU", "WINDOWSTATE", "AUTOSCROLL", "ICON.DATA", "DESIGNSIZE"})
            p[QString::fromLatin1(n)] = {PK::Any, {}};
        return p;
    }();
    return t;
}

// Properties of non-visual components. Timers and actions are Qt objects that act on theirs;
// the others keep the values the script classes read (a dialog's FileName, Filter...).
const PropTable& nonVisualProps() {
    static const PropTable t = [] {
        PropTable p;
        // Taken over from the control table. LEFT and TOP go through W there, so on an object that
        // is no widget they are accepted without effect; at() throws should a name be missing from
        // that table.
        for (const char* n : {"LEFT", "TOP", "TAG"})
            p[QString::fromLatin1(n)] = controlProps().at(QString::fromLatin1(n));
        for (const char* n :
             {"OPTIONS",    "DATASET",     "IMAGES",        "AUTOHOTKEYS", "WIDTH",      "HEIGHT",      "BITMAP",
              "AUTOEDIT",   "SHORTCUT",    "ACTIONLIST",    "CATEGORY",    "IMAGEINDEX", "GROUPINDEX",  "ALLOCBY",
              "BLENDCOLOR", "BKCOLOR",     "DRAWINGSTYLE",  "IMAGETYPE",   "MASKED",     "SHAREIMAGES", "AUTOPOPUP",
              "ALIGNMENT",  "TRACKBUTTON", "MENUANIMATION", "FILTERINDEX", "ONEXECUTE",  "STATE"})
            p[QString::fromLatin1(n)] = {PK::Any, {}};
        for (auto [n, name] : {std::pair{"FILENAME", "FileName"},
                               {"FILTER", "Filter"},
                               {"DEFAULTEXT", "DefaultExt"},
                               {"TITLE", "Title"},
                               {"INITIALDIR", "InitialDir"}})
            p[QString::fromLatin1(n)] = {PK::String, keep(name)};
        // Replaces the entry without a setter that the first list made for DATASET; this line has
        // to stay after that loop.
        p[QStringLiteral("DATASET")] = {PK::Any, link("DataSet")};
        // A timer that is already running continues with the new interval, so Interval and Enabled
        // may come in either order.
        p[QStringLiteral("INTERVAL")] = {PK::Int, [](QObject* o, const Value& v) {
                                             if (auto* t = qobject_cast<QTimer*>(o)) t->setInterval(int(v.i));
                                         }};
        // A new TTimer is already running, so Enabled = False is what stops it, while True starts
        // it with the interval it has. Components other than timers and actions accept the
        // property without effect.
        p[QStringLiteral("ENABLED")] = {PK::Bool, [](QObject* o, const Value& v) {
                                            if (auto* t = qobject_cast<QTimer*>(o)) {
                                                if (boolOf(v))
                                                    t->start();
                                                else
                                                    t->stop();
                                            }
                                            if (auto* a = qobject_cast<QAction*>(o)) a->setEnabled(boolOf(v));
                                        }};
        p[QStringLiteral("CAPTION")] = {PK::String, [](QObject* o, const Value& v) { setCaption(o, v.s); }};
        p[QStringLiteral("HINT")] = {PK::String, [](QObject* o, const Value& v) {
                                         if (auto* a = qobject_cast<QAction*>(o)) a->setToolTip(v.s);
                                     }};
        p[QStringLiteral("CHECKED")] = {PK::Bool, [](QObject* o, const Value& v) {
                                            if (auto* a = qobject_cast<QAction*>(o)) {
                                                // Needed before setChecked, as an action is not
                                                // checkable by default and would ignore the state.
                                                a->setCheckable(true);
                                                a->setChecked(boolOf(v));
                                            }
                                        }};
        p[QStringLiteral("VISIBLE")] = {PK::Bool, [](QObject* o, const Value& v) {
                                            if (auto* a = qobject_cast<QAction*>(o)) a->setVisible(boolOf(v));
                                        }};
        return p;
    }();
    return t;
}

// Datasets, providers and the local-table classes: the component and its links; a client
// dataset gets its persistent fields from the field components inside it.
const PropTable& dataSetProps() {
    // Starts from the non-visual table, and the loop then replaces some of it. FILTER, for
    // example, is text kept for dialogs there, but here it is accepted with any kind of value and
    // without effect. The DATASET link stays.
    static const PropTable t = [] {
        PropTable p = nonVisualProps();
        for (const char* n : {"ACTIVE",
                              "FIELDDEFS",
                              "PARAMS",
                              "PROVIDERNAME",
                              "AGGREGATES",
                              "AGGREGATESACTIVE",
                              "INDEXFIELDNAMES",
                              "INDEXNAME",
                              "INDEXDEFS",
                              "FILTER",
                              "FILTERED",
                              "FILTEROPTIONS",
                              "READONLY",
                              "STOREDEFS",
                              "DATABASENAME",
                              "TABLENAME",
                              "SQL.STRINGS",
                              "SESSIONNAME",
                              "STOREDPROCNAME",
                              "ALIASNAME",
                              "LOGINPROMPT",
                              "CONNECTED",
                              "DATASETFIELD",
                              "MASTERSOURCE",
                              "MASTERFIELDS",
                              "UPDATEOBJECT",
                              "DELETESQL.STRINGS",
                              "INSERTSQL.STRINGS",
                              "MODIFYSQL.STRINGS",
                              "SOURCE",
                              "DESTINATION",
                              "MODE",
                              "PACKETRECORDS",
                              "OBJECTVIEW",
                              "CONSTRAINTS",
                              "RESOLVETOSQL",
                              "UPDATEMODE",
                              "AUTOSESSIONNAME",
                              "KEEPCONNECTION",
                              "DRIVERNAME",
                              "TRANSISOLATION",
                              "CACHEDUPDATES",
                              "REQUESTLIVE",
                              "UNIDIRECTIONAL",
                              "TABLETYPE",
                              "EXCLUSIVE",
                              "PRIVATEDIR",
                              "NETFILEDIR",
                              "MAPPINGS.STRINGS",
                              "RECORDCOUNT",
                              "COMMITCOUNT",
                              "ABORTONKEYVIOL",
                              "ABORTONPROBLEM",
                              "AUTOCALCFIELDS",
                              "DATASOURCE",
                              "PARAMCHECK",
                              "PREPARED"})
            p[QString::fromLatin1(n)] = {PK::Any, {}};
        return p;
    }();
    return t;
}

// Local tables and queries: where their data lives and which index is current.
const PropTable& localDataProps() {
    // Gives four names a setter and a definite kind in place of the accept-anything entries copied
    // from dataSetProps. Values of another kind are refused from here on.
    static const PropTable t = [] {
        PropTable p = dataSetProps();
        p[QStringLiteral("DATABASENAME")] = {PK::String, [](QObject* o, const Value& v) {
                                                 // dynamic_cast works whether or not a class carries
                                                 // Q_OBJECT, which qobject_cast depends on.
                                                 if (auto* t = dynamic_cast<localdb::TTable*>(o))
                                                     t->SetDatabaseName(v.s);
                                                 else if (auto* q = dynamic_cast<localdb::TQuery*>(o))
                                                     q->SetDatabaseName(v.s);
                                             }};
        p[QStringLiteral("TABLENAME")] = {PK::String, [](QObject* o, const Value& v) {
                                              if (auto* t = dynamic_cast<localdb::TTable*>(o)) t->SetTableName(v.s);
                                          }};
        // Acts on objects that are a cds::TClientDataSet. A component of class TClientDataSet is
        // listed with dataSetProps instead, where this name has no setter.
        p[QStringLiteral("INDEXFIELDNAMES")] = {PK::String, [](QObject* o, const Value& v) {
                                                    if (auto* d = qobject_cast<cds::TClientDataSet*>(o))
                                                        d->SetIndexFieldNames(v.s);
                                                }};
        p[QStringLiteral("SQL.STRINGS")] = {PK::Strings, [](QObject* o, const Value& v) {
                                                if (auto* q = dynamic_cast<localdb::TQuery*>(o))
                                                    q->SQL().SetText(stringsOf(v).join(u'\n'));
                                            }};
        return p;
    }();
    return t;
}

// Field components: what a client dataset needs to make its persistent field.
const PropTable& fieldProps() {
    // The entries have no setters, since a field has no component object they could act on. The
    // kinds still matter: Loader::addField reads the text or number of these properties directly
    // and relies on the check made with this table.
    static const PropTable t = [] {
        PropTable p;
        for (const char* n : {"FIELDNAME", "DISPLAYLABEL", "DISPLAYFORMAT"})
            p[QString::fromLatin1(n)] = {PK::String, {}};
        for (const char* n : {"SIZE", "DISPLAYWIDTH", "TAG"}) p[QString::fromLatin1(n)] = {PK::Int, {}};
        for (const char* n : {"VISIBLE", "REQUIRED"}) p[QString::fromLatin1(n)] = {PK::Bool, {}};
        for (const char* n : {"FIELDKIND",
                              "EDITFORMAT",
                              "EDITMASK",
                              "READONLY",
                              "CALCULATED",
                              "LOOKUP",
                              "KEYFIELDS",
                              "LOOKUPDATASET",
                              "LOOKUPKEYFIELDS",
                              "LOOKUPRESULTFIELD",
                              "LOOKUPCACHE",
                              "ORIGIN",
                              "PROVIDERFLAGS",
                              "CURRENCY",
                              "PRECISION",
                              "ALIGNMENT",
                              "INDEX",
                              "DEFAULTEXPRESSION",
                              "CUSTOMCONSTRAINT",
                              "CONSTRAINTERRORMESSAGE",
                              "MAXVALUE",
                              "MINVALUE",
                              "BLOBTYPE",
                              "TRANSLITERATE",
                              "FIXEDCHAR",
                              "DISPLAYVALUES",
                              "AUTOGENERATEVALUE",
                              "IMPORTEDCONSTRAINT",
                              "HASCONSTRAINTS",
                              "DATASET"})
            p[QString::fromLatin1(n)] = {PK::Any, {}};
        return p;
    }();
    return t;
}

// The field type of a field component class (ftUnknown: the client dataset keeps no such field).
cds::TFieldType fieldTypeOf(const QString& cls) {
    // Keys are in upper case to match the lookup below. Field classes that are accepted in a
    // description but missing here, such as TBlobField or TGraphicField, give ftUnknown, and
    // addField then makes no field for them.
    static const std::map<QString, cds::TFieldType> types{
        {QStringLiteral("TSMALLINTFIELD"), cds::ftSmallint}, {QStringLiteral("TINTEGERFIELD"), cds::ftInteger},
        {QStringLiteral("TWORDFIELD"), cds::ftWord},         {QStringLiteral("TBOOLEANFIELD"), cds::ftBoolean},
        {QStringLiteral("TFLOATFIELD"), cds::ftFloat},       {QStringLiteral("TCURRENCYFIELD"), cds::ftCurrency},
        {QStringLiteral("TDATEFIELD"), cds::ftDate},         {QStringLiteral("TTIMEFIELD"), cds::ftTime},
        {QStringLiteral("TDATETIMEFIELD"), cds::ftDateTime}, {QStringLiteral("TAUTOINCFIELD"), cds::ftAutoInc},
        {QStringLiteral("TMEMOFIELD"), cds::ftMemo},         {QStringLiteral("TSTRINGFIELD"), cds::ftString},
        {QStringLiteral("TLARGEINTFIELD"), cds::ftLargeint}};
    auto it = types.find(cls.toUpper());
    return it == types.end() ? cds::ftUnknown : it->second;
}

// Joins what is known about a class: how to make its object and which table its properties are
// checked and applied with. The parent passed to make is null when the owner is not a widget.
struct ClassSpec {
    std::function<QObject*(QWidget* parent)> make;
    const PropTable* props;
    bool field = false; // a field of its dataset, not a component object of its own
};

// A vector and not a map, so that FormComponentClasses returns the classes in the order listed
// here. It does not change after it is built, so pointers to its entries stay valid; findClassSpec
// and CreateFormComponent rely on that.
const std::vector<std::pair<QString, ClassSpec>>& classes() {
    static const std::vector<std::pair<QString, ClassSpec>> t = [] {
        std::vector<std::pair<QString, ClassSpec>> c;
        auto visual = [&c](const char* name, std::function<QObject*(QWidget*)> make) {
            c.push_back({QString::fromLatin1(name), {std::move(make), &controlProps()}});
        };
        // For classes without a Qt counterpart: a bare QObject that holds the name, the properties
        // and the links.
        auto plain = [&c](const char* name) {
            c.push_back({QString::fromLatin1(name), {[](QWidget* p) { return new QObject(p); }, &nonVisualProps()}});
        };
        visual("TLabel", [](QWidget* p) { return new QLabel(p); });
        visual("TStaticText", [](QWidget* p) { return new QLabel(p); });
        visual("TEdit", [](QWidget* p) { return new QLineEdit(p); });
        visual("TMaskEdit", [](QWidget* p) { return new QLineEdit(p); });
        visual("TLabeledEdit", [](QWidget* p) { return new QLineEdit(p); });
        visual("TMemo", [](QWidget* p) { return new QPlainTextEdit(p); });
        visual("TRichEdit", [](QWidget* p) { return new QPlainTextEdit(p); });
        visual("TButton", [](QWidget* p) { return new QPushButton(p); });
        visual("TBitBtn", [](QWidget* p) { return new QPushButton(p); });
        visual("TSpeedButton", [](QWidget* p) { return new QPushButton(p); });
        visual("TCheckBox", [](QWidget* p) { return new QCheckBox(p); });
        visual("TRadioButton", [](QWidget* p) { return new QRadioButton(p); });
        visual("TListBox", [](QWidget* p) { return new QListWidget(p); });
        visual("TCheckListBox", [](QWidget* p) { return new QListWidget(p); });
        visual("TComboBox", [](QWidget* p) { return new QComboBox(p); });
        visual("TGroupBox", [](QWidget* p) { return new QGroupBox(p); });
        visual("TRadioGroup", [](QWidget* p) { return new QGroupBox(p); });
        visual("TPanel", [](QWidget* p) { return new QFrame(p); });
        visual("TBevel", [](QWidget* p) { return new QFrame(p); });
        visual("TSplitter", [](QWidget* p) { return new QFrame(p); });
        visual("TScrollBox", [](QWidget* p) { return new QScrollArea(p); });
        visual("TPageControl", [](QWidget* p) { return new QTabWidget(p); });
        visual("TTabSheet", [](QWidget* p) {
            // The page is made without a parent because addTab hands it to the tab widget's inner
            // stack. That makes the tab widget the parent of the page's parent, which is where
            // SetComponentCaption looks for it. Under any other parent the page is an ordinary
            // child widget.
            auto* page = new QWidget;
            if (auto* tabs = qobject_cast<QTabWidget*>(p))
                tabs->addTab(page, QString());
            else
                page->setParent(p);
            return page;
        });
        visual("TProgressBar", [](QWidget* p) { return new QProgressBar(p); });
        visual("TTrackBar", [](QWidget* p) { return new QSlider(Qt::Horizontal, p); });
        visual("TDateTimePicker", [](QWidget* p) { return new QDateTimeEdit(p); });
        visual("TTreeView", [](QWidget* p) { return new QTreeWidget(p); });
        visual("TStatusBar", [](QWidget* p) { return new QStatusBar(p); });
        auto nonVisual = [&c](const char* name, std::function<QObject*(QWidget*)> make,
                              const PropTable* props = &nonVisualProps()) {
            c.push_back({QString::fromLatin1(name), {std::move(make), props}});
        };
        nonVisual("TTimer", [](QWidget* p) { // enabled, once a second, as the platform makes them
            auto* t = new QTimer(p);
            t->start(1000);
            return t;
        });
        plain("TMainMenu");
        // A QMenu is a widget as well as a window of its own, so CreateFormComponent does not show
        // it.
        nonVisual("TPopupMenu", [](QWidget* p) { return new QMenu(p); });
        plain("TActionList");
        nonVisual("TAction", [](QWidget* p) { return new QAction(p); });
        plain("TImageList");
        plain("TOpenDialog");
        plain("TDataSource");
        // standard and common controls
        visual("TScrollBar", [](QWidget* p) { return new QScrollBar(Qt::Horizontal, p); });
        visual("TControlBar", [](QWidget* p) { return new QFrame(p); });
        visual("TCoolBar", [](QWidget* p) { return new QFrame(p); });
        visual("TTabControl", [](QWidget* p) { return new QTabBar(p); });
        visual("TUpDown", [](QWidget* p) { return new QSpinBox(p); });
        visual("THotKey", [](QWidget* p) { return new QKeySequenceEdit(p); });
        visual("TMonthCalendar", [](QWidget* p) { return new QCalendarWidget(p); });
        visual("TListView", [](QWidget* p) { return new QTreeWidget(p); });
        visual("THeaderControl", [](QWidget* p) {
            auto* h = new QHeaderView(Qt::Horizontal, p);
            // A header view shows no sections without a model, so it gets an empty one, which
            // belongs to the header and is destroyed with it.
            h->setModel(new QStandardItemModel(0, 0, h));
            return h;
        });
        visual("TToolBar", [](QWidget* p) { return new QToolBar(p); });
        visual("TPageScroller", [](QWidget* p) { return new QScrollArea(p); });
        visual("TComboBoxEx", [](QWidget* p) { return new QComboBox(p); });
        // data controls: the controls they show data in (the data links stay with the scripts)
        visual("TDBGrid", [](QWidget* p) { return new QTableView(p); });
        visual("TDBNavigator", [](QWidget* p) { return new QFrame(p); });
        visual("TDBText", [](QWidget* p) { return new QLabel(p); });
        visual("TDBEdit", [](QWidget* p) { return new QLineEdit(p); });
        visual("TDBMemo", [](QWidget* p) { return new QPlainTextEdit(p); });
        visual("TDBImage", [](QWidget* p) { return new QLabel(p); });
        visual("TDBListBox", [](QWidget* p) { return new QListWidget(p); });
        visual("TDBComboBox", [](QWidget* p) { return new QComboBox(p); });
        visual("TDBCheckBox", [](QWidget* p) { return new QCheckBox(p); });
        visual("TDBRadioGroup", [](QWidget* p) { return new QGroupBox(p); });
        visual("TDBLookupListBox", [](QWidget* p) { return new QListWidget(p); });
        visual("TDBLookupComboBox", [](QWidget* p) { return new QComboBox(p); });
        visual("TDBRichEdit", [](QWidget* p) { return new QPlainTextEdit(p); });
        visual("TDBCtrlGrid", [](QWidget* p) { return new QScrollArea(p); });
        // the grid pack
        visual("TDBGridEh", [](QWidget* p) { return new TDBGridEh(p); });
        visual("TDateTimeEh", [](QWidget* p) { return new QDateTimeEdit(p); });
        visual("TDBNumberEditEh", [](QWidget* p) {
            auto* e = new QDoubleSpinBox(p);
            // The range of a new QDoubleSpinBox ends at 99.99, and larger amounts would be cut
            // down to that.
            e->setRange(-1e15, 1e15);
            e->setDecimals(2);
            return e;
        });
        // Receives the window that contains the parent, not the panel or page the component is
        // placed on, and null when there is no parent widget.
        nonVisual("TPropStorageEh", [](QWidget* p) { return new TPropStorageEh(p ? p->window() : nullptr); });
        for (const char* n : {"TIniPropStorageManEh", "TRegPropStorageManEh", "TApplicationEvents"}) plain(n);
        // datasets
        nonVisual(
            "TClientDataSet", [](QWidget* p) { return new cds::TClientDataSet(p); }, &dataSetProps());
        nonVisual(
            "TTable", [](QWidget* p) { return new localdb::TTable(p); }, &localDataProps());
        nonVisual(
            "TQuery", [](QWidget* p) { return new localdb::TQuery(p); }, &localDataProps());
        for (const char* n :
             {"TDataSetProvider", "TStoredProc", "TDatabase", "TSession", "TBatchMove", "TUpdateSQL", "TNestedTable"})
            nonVisual(
                n, [](QWidget* p) { return new QObject(p); }, &dataSetProps());
        // Field classes are listed so that a description naming them passes the check. Their make
        // gives null and the last member marks them as fields, so Loader turns them into dataset
        // fields and connect passes over them.
        for (const char* n :
             {"TSmallintField",  "TIntegerField", "TWordField",     "TBooleanField", "TFloatField",    "TCurrencyField",
              "TDateField",      "TTimeField",    "TDateTimeField", "TBytesField",   "TVarBytesField", "TAutoIncField",
              "TBlobField",      "TMemoField",    "TGraphicField",  "TStringField",  "TLargeintField", "TArrayField",
              "TReferenceField", "TDataSetField", "TVariantField"})
            c.push_back({QString::fromLatin1(n), {[](QWidget*) { return nullptr; }, &fieldProps(), true}});
        return c;
    }();
    return t;
}

// Finds a class by name without regard to case and returns null if it is not listed. Loader::apply
// and connect use the result without a test, which holds only because check has already refused
// unknown classes.
const ClassSpec* findClassSpec(const QString& name) {
    for (const auto& [n, spec] : classes())
        if (n.compare(name, Qt::CaseInsensitive) == 0) return &spec;
    return nullptr;
}

// ---- checking and applying ------------------------------------------------------------------------

struct Loader {
    QString fileName;
    // This and the next member refer to the caller's objects, so a Loader must not outlive the
    // call of LoadFormText that makes it.
    const TFormClassFilter& isRegistered;
    const TFormEventBinding& events;

    [[noreturn]] void fail(int line, const QString& msg) const {
        throw rtl::Exception(QStringLiteral("%1(%2): %3").arg(fileName).arg(line).arg(msg));
    }

    // Compares the kind strictly and converts nothing: Width = 80.0 is a Float and is refused for
    // PK::Int, and 1 is refused for PK::Bool. The setters rely on this check.
    bool kindFits(PK kind, const Value& v) const {
        switch (kind) {
        case PK::Int:
            return v.kind == Value::Int;
        case PK::Bool:
            return v.kind == Value::Ident && (v.s.compare(QLatin1String("True"), Qt::CaseInsensitive) == 0 ||
                                              v.s.compare(QLatin1String("False"), Qt::CaseInsensitive) == 0);
        case PK::String:
            return v.kind == Value::String;
        case PK::Strings:
            // An empty list fits; it clears the items or lines of the control.
            if (v.kind != Value::List) return false;
            for (const Value& it : v.items)
                if (it.kind != Value::String) return false;
            return true;
        case PK::Any:
            return true;
        }
        return false;
    }

    // An event is known by its name alone: OnClick is one, while "On" by itself and names with a
    // dot are not. The class plays no part in the decision.
    static bool isEvent(const QString& name) {
        return name.size() > 2 && name.startsWith(QLatin1String("On"), Qt::CaseInsensitive) && !name.contains(u'.');
    }

    void checkProps(const Obj& o, const PropTable& table) const {
        for (const Prop& p : o.props) {
            // Events are sorted out before the table is searched, so a handler name needs no entry
            // there. The value must be a plain word, the name of the handler.
            if (isEvent(p.name)) {
                if (p.value.kind != Value::Ident)
                    fail(p.line, QStringLiteral("Invalid property value of %1").arg(p.name));
                // The check of handler names is optional. An empty answer accepts the name; any
                // other text becomes the error for this line.
                if (events.Check)
                    if (const QString err = events.Check(p.value.s); !err.isEmpty()) fail(p.line, err);
                continue;
            }
            auto it = table.find(p.name.toUpper());
            if (it == table.end()) fail(p.line, QStringLiteral("Property %1.%2 does not exist").arg(o.cls, p.name));
            if (!kindFits(it->second.kind, p.value))
                fail(p.line, QStringLiteral("Invalid property value of %1.%2").arg(o.name, p.name));
        }
    }

    // Checks a block and everything below it before anything is applied. The class of the root is
    // not looked up, since the form already exists; its properties are checked against formProps.
    void check(const Obj& o, bool root) const {
        if (root) {
            checkProps(o, formProps());
        } else {
            const ClassSpec* spec = findClassSpec(o.cls);
            // The class has to be in the table and also be allowed by the caller's filter; both
            // cases give the same message.
            if (!spec || !isRegistered(o.cls)) fail(o.line, QStringLiteral("Class %1 not found").arg(o.cls));
            // Without a name, apply, resolveLinks and connect could not find the component again.
            if (o.name.isEmpty()) fail(o.line, QStringLiteral("Component of class %1 has no name").arg(o.cls));
            checkProps(o, *spec->props);
        }
        for (const Obj& c : o.children) check(c, false);
    }

    // Applies the properties in the order of the text. It must get the table that check used for
    // the block; then at() finds each name and the kinds fit.
    static void applyProps(QObject* target, const Obj& o, const PropTable& table) {
        for (const Prop& p : o.props) {
            if (isEvent(p.name)) {
                // The name of the handler is kept as a dynamic property under the event's name;
                // the connection itself is made later by connect.
                target->setProperty(p.name.toUtf8().constData(), p.value.s);
                continue;
            }
            const PropSpec& spec = table.at(p.name.toUpper());
            if (spec.set) spec.set(target, p.value);
        }
    }

    // A field component inside a closed client dataset becomes its persistent field (once per
    // name); inside other datasets, and for types the client dataset does not keep, it is read
    // and checked only.
    static void addField(QObject* parent, const Obj& c) {
        // Null when the field lies inside anything but a client dataset; the test below then ends
        // the method.
        auto* ds = qobject_cast<cds::TClientDataSet*>(parent);
        QHash<QString, const Value*> v;
        // The pointers refer to values inside c, so the map is usable only while the tree exists.
        // If a property is given twice, the later one wins.
        for (const Prop& p : c.props) v.insert(p.name.toUpper(), &p.value);
        const QString name = v.contains(QStringLiteral("FIELDNAME")) ? v[QStringLiteral("FIELDNAME")]->s : QString();
        const cds::TFieldType type = fieldTypeOf(c.cls);
        // Leaves without an error when the field cannot or need not be made. The test for an
        // existing field of that name also makes a second load into the same form harmless for
        // fields already there.
        if (!ds || ds->Active() || name.isEmpty() || type == cds::ftUnknown || ds->FindField(name)) return;
        // A missing Size counts as 0.
        cds::TField* f =
            ds->AddField(name, type, v.contains(QStringLiteral("SIZE")) ? int(v[QStringLiteral("SIZE")]->i) : 0);
        // value() gives null for a property that is absent, so only what the description states is
        // set and the field's own defaults stay.
        if (const Value* x = v.value(QStringLiteral("DISPLAYLABEL"))) f->SetDisplayLabel(x->s);
        if (const Value* x = v.value(QStringLiteral("DISPLAYFORMAT"))) f->SetDisplayFormat(x->s);
        if (const Value* x = v.value(QStringLiteral("DISPLAYWIDTH"))) f->SetDisplayWidth(int(x->i));
        if (const Value* x = v.value(QStringLiteral("VISIBLE"))) f->SetVisible(boolOf(*x));
        if (const Value* x = v.value(QStringLiteral("REQUIRED"))) f->SetRequired(boolOf(*x));
    }

    // Works from the outside in: a component is made and gets its properties before its children
    // are made inside it. It relies on check having passed for the same tree.
    void apply(QWidget* form, QObject* parent, const Obj& o) const {
        for (const Obj& c : o.children) {
            const ClassSpec* spec = findClassSpec(c.cls);
            // A field has no object of its own, so there is nothing to set properties on or to
            // descend into.
            if (spec->field) {
                addField(parent, c);
                continue;
            }
            // A component of that name already on the form, made by the window itself or by an
            // earlier load, is used again and only gets the new properties. The search covers the
            // whole form and not just this parent, so names have to be unique across the form.
            QObject* comp = form->findChild<QObject*>(c.name);
            if (!comp) {
                // This can still throw, for example for a control inside a timer, which check does
                // not look at. The components made up to then stay on the form.
                comp = CreateFormComponent(c.cls, parent);
                // The name is set before the descent, since later lookups depend on it.
                comp->setObjectName(c.name);
            }
            applyProps(comp, c, *spec->props);
            apply(form, comp, c);
        }
    }

    // The events of the object and its components, in the order of the description.
    void connect(QWidget* form, QObject* target, const Obj& o) const {
        // The events of an object come before those of its components. Event names go to the
        // caller as they are written in the description.
        for (const Prop& p : o.props)
            if (isEvent(p.name)) events.Connect(target, p.name, p.value.s);
        for (const Obj& c : o.children)
            if (!findClassSpec(c.cls)->field)
                if (QObject* comp = form->findChild<QObject*>(c.name)) connect(form, comp, c);
    }
};

} // namespace

void SetComponentCaption(QObject* o, const QString& text) {
    // Finds out whether the object is a page: the parent of a page is the tab widget's inner
    // stack, and the stack's parent is the tab widget. An object without a parent is passed over.
    if (auto* tabs = o->parent() ? qobject_cast<QTabWidget*>(o->parent()->parent()) : nullptr) {
        int i = tabs->indexOf(W(o));
        // indexOf gives -1 for a widget that is not a page, such as the stack's own helpers, and
        // then no tab is renamed.
        if (i >= 0) tabs->setTabText(i, CaptionText(text));
    }
    // The first matching type takes the text. A widget that is none of these and no window, such
    // as a panel, shows nothing and only gets the property below.
    if (auto* l = qobject_cast<QLabel*>(o))
        l->setText(CaptionText(text));
    else if (auto* b = qobject_cast<QAbstractButton*>(o))
        b->setText(text);
    else if (auto* g = qobject_cast<QGroupBox*>(o))
        g->setTitle(CaptionText(text));
    else if (auto* a = qobject_cast<QAction*>(o))
        a->setText(text);
    else if (QWidget* w = W(o); w && w->isWindow())
        w->setWindowTitle(text);
    // Keeps the text exactly as given, because what the widget holds may have gone through
    // CaptionText, and some components have no place for a caption at all.
    o->setProperty("Caption", text);
}

QString ComponentCaption(const QObject* o) {
    const QVariant kept = o->property("Caption");
    // A caption that was set through SetComponentCaption is returned unchanged, even an empty one,
    // which is still a valid QVariant. The type tests below serve components whose caption was set
    // in another way or not at all.
    if (kept.isValid()) return kept.toString();
    if (auto* l = qobject_cast<const QLabel*>(o)) return l->text();
    if (auto* b = qobject_cast<const QAbstractButton*>(o)) return b->text();
    if (auto* g = qobject_cast<const QGroupBox*>(o)) return g->title();
    if (auto* a = qobject_cast<const QAction*>(o)) return a->text();
    if (auto* w = qobject_cast<const QWidget*>(o)) return w->windowTitle();
    return QString();
}

// The value of which selects the part: 0 minimum, 1 maximum, 2 position; other numbers change
// nothing. QAbstractSlider covers both track bars and scroll bars. Objects of other types are left
// alone, QDoubleSpinBox included, as it does not derive from QSpinBox.
void SetComponentRange(QObject* o, int which, int value) {
    if (auto* s = qobject_cast<QAbstractSlider*>(o)) {
        if (which == 0) s->setMinimum(value);
        if (which == 1) s->setMaximum(value);
        if (which == 2) s->setValue(value);
    } else if (auto* b = qobject_cast<QProgressBar*>(o)) {
        if (which == 0) b->setMinimum(value);
        if (which == 1) b->setMaximum(value);
        if (which == 2) b->setValue(value);
    } else if (auto* n = qobject_cast<QSpinBox*>(o)) {
        if (which == 0) n->setMinimum(value);
        if (which == 1) n->setMaximum(value);
        if (which == 2) n->setValue(value);
    }
}

// Reads with the same numbering as SetComponentRange, except that any number other than 0 and 1
// gives the position. Objects without a range give 0.
int ComponentRange(const QObject* o, int which) {
    if (auto* s = qobject_cast<const QAbstractSlider*>(o))
        return which == 0 ? s->minimum() : which == 1 ? s->maximum() : s->value();
    if (auto* b = qobject_cast<const QProgressBar*>(o))
        return which == 0 ? b->minimum() : which == 1 ? b->maximum() : b->value();
    if (auto* n = qobject_cast<const QSpinBox*>(o))
        return which == 0 ? n->minimum() : which == 1 ? n->maximum() : n->value();
    return 0;
}

// Lists the names in table order, field classes included, although CreateFormComponent gives null
// for those.
QStringList FormComponentClasses() {
    QStringList out;
    for (const auto& [n, spec] : classes()) out << n;
    return out;
}

// Makes one component by class name, for descriptions and for other callers. It returns null for
// unknown classes and field classes, and throws when memory is short or the owner cannot hold the
// control. The object belongs to its parent; without one, the caller owns it.
QObject* CreateFormComponent(const QString& ClassName, QObject* Parent) {
    const ClassSpec* spec = findClassSpec(ClassName);
    if (!spec || spec->field) return nullptr;
    // Qt builds a widget without exceptions: an allocation that fails inside it is a crash, not an
    // error. A component (a script's or one of a form description's thousands) is made only where
    // the memory for it is sure; otherwise the load or the call fails as out of memory.
    {
        // 8 << 20 is 8,388,608 bytes. The block is freed again at once, as it only shows whether
        // that much can be had before Qt starts allocating.
        constexpr size_t kComponentHeadroom = size_t(8) << 20;
        void* probe = std::malloc(kComponentHeadroom);
        if (!probe) throw std::bad_alloc();
        std::free(probe);
    }
    // Null when the owner is a non-visual component or missing. The object is then made without a
    // parent, and the steps below tell the two cases apart.
    QWidget* pw = qobject_cast<QWidget*>(Parent);
    QObject* o = spec->make(pw);
    // Known only after the object is made, since the table does not say which classes are widgets.
    // A control without any owner passes and stays without a parent.
    if (!pw && Parent && o->isWidgetType()) {
        // a control lives in a visual owner only (a timer or a data source cannot hold it)
        delete o;
        // The class name from the table is preferred for the message, so it says TTimer and not
        // QTimer; an owner not made here falls back to its Qt class.
        const QVariant given = Parent->property("ClassName");
        throw rtl::Exception(QStringLiteral("Invalid class: an owner of class %1 cannot hold a control of class %2")
                                 .arg(given.isValid() ? given.toString() : QString::fromLatin1(Parent->metaObject()->className()),
                                      ClassName));
    }
    // A non-visual component inside another one: make got no parent widget, so the ownership is
    // set here. A parent that the object already has is left as it is.
    if (!pw && Parent && !o->parent()) o->setParent(Parent);
    // Compares addresses to find the entry and stores its spelling, so a component asked for as
    // "tbutton" still reports TButton.
    for (const auto& [n, s] : classes())
        if (&s == spec) o->setProperty("ClassName", n);
    // Qt leaves a child hidden when it is added to a parent that is already visible, so it is
    // shown here. Popup menus are windows and must not open now. Visible = False, applied
    // afterwards, hides the control again.
    if (QWidget* w = qobject_cast<QWidget*>(o); w && pw && !w->isWindow()) w->show();
    return o;
}

void LoadFormText(const QString& Text, const QString& FileName, QWidget* Form, const TFormClassFilter& IsRegistered,
                  const TFormEventBinding& Events) {
    // Tested before parsing, because the later steps use the form without a further test.
    if (!Form) throw rtl::Exception(QStringLiteral("%1: no form to read into").arg(FileName));
    Parser parser(Text, FileName);
    const Obj root = parser.parseRoot();
    Loader loader{FileName, IsRegistered, Events};
    // Checks the whole tree while the form is still untouched by this load; a wrong property in
    // the last block thus stops it before the first component is made.
    loader.check(root, true);
    // The root's properties go to the existing form. Its name and class in the description are not
    // applied, so links to the form are matched with the name the form already has.
    Loader::applyProps(Form, root, formProps());
    loader.apply(Form, Form, root);
    // Comes after the whole tree has been applied, as a link may name a component described later
    // than the one that uses it.
    resolveLinks(Form);
    // Connected last, so that setting values while the form is being built does not call the
    // handlers this load connects. Without a Connect function the handler names remain as
    // properties only.
    if (Events.Connect) loader.connect(Form, Form, root);
}

void LoadFormFile(const QString& FileName, QWidget* Form, const TFormClassFilter& IsRegistered,
                  const TFormEventBinding& Events) {
    // a form binds its events to a script's handlers: read as code is
    const QByteArray bytes = rtl::ReadCodeFile(FileName, QStringLiteral("Файл формы"));
    QStringDecoder utf8(QStringDecoder::Utf8);
    QString text = utf8(bytes);
    // The error state is known only after the decoding above. Text in code page 1251 seldom forms
    // valid UTF-8: the bytes CF F0 (Пр) fail, since F0 cannot follow CF, and the whole file is
    // then decoded again as 1251. Plain ASCII reads the same either way.
    if (utf8.hasError()) text = rtl::Cp1251ToString(bytes);
    LoadFormText(text, FileName, Form, IsRegistered, Events);
}

} // namespace uikit
