/*
 * Turns script text into a flat list of tokens with file, row and column, dropping blanks and
 * comments and obeying {$...} directives on the way. tokenize builds a Lexer whose loop alternates
 * between skipping to the next active character and reading one token there. An include directive
 * calls tokenize again one level deeper, so the tokens of the included file land in the same
 * vector at the place of the directive, and defines are shared both ways. The conditional stack
 * belongs to one Lexer, so a conditional has to end in the file that opened it. Errors found here
 * are thrown as LexError.
 */
#include "fsLexer.h"

#include "rtl/CodePage.h"
#include "rtl/Exception.h"

#include <QHash>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

namespace fs {

namespace {

struct KwEntry {
    const char* name;
    Tok tok;
};
// Names must be in upper case, because words are upper-cased before the comparison. The lookup in
// keywordOfWord also relies on lengths from 2 to kLongest: a longer keyword added here needs a
// larger kLongest, or plain ASCII spellings of it come out as identifiers.
const KwEntry kKeywords[] = {
    {"AND", Tok::kAnd},
    {"ARRAY", Tok::kArray},
    {"AS", Tok::kAs},
    {"BEGIN", Tok::kBegin},
    {"CASE", Tok::kCase},
    {"CLASS", Tok::kClass},
    {"CONST", Tok::kConst},
    {"CONSTRUCTOR", Tok::kConstructor},
    {"DESTRUCTOR", Tok::kDestructor},
    {"DIV", Tok::kDiv},
    {"DO", Tok::kDo},
    {"DOWNTO", Tok::kDownto},
    {"ELSE", Tok::kElse},
    {"END", Tok::kEnd},
    {"EXCEPT", Tok::kExcept},
    {"FINALLY", Tok::kFinally},
    {"FOR", Tok::kFor},
    {"FUNCTION", Tok::kFunction},
    {"IF", Tok::kIf},
    {"IN", Tok::kIn},
    {"IS", Tok::kIs},
    {"MOD", Tok::kMod},
    {"NIL", Tok::kNil},
    {"NOT", Tok::kNot},
    {"OF", Tok::kOf},
    {"OR", Tok::kOr},
    {"PROCEDURE", Tok::kProcedure},
    {"PROGRAM", Tok::kProgram},
    {"RECORD", Tok::kRecord},
    {"REPEAT", Tok::kRepeat},
    {"SET", Tok::kSet},
    {"SHL", Tok::kShl},
    {"SHR", Tok::kShr},
    {"THEN", Tok::kThen},
    {"TO", Tok::kTo},
    {"TRY", Tok::kTry},
    {"TYPE", Tok::kType},
    {"UNIT", Tok::kUnit},
    {"UNTIL", Tok::kUntil},
    {"USES", Tok::kUses},
    {"VAR", Tok::kVar},
    {"WHILE", Tok::kWhile},
    {"WITH", Tok::kWith},
    {"XOR", Tok::kXor},
    {"RAISE", Tok::kRaise},
    {"LABEL", Tok::kLabel},
    {"GOTO", Tok::kGoto},
    {"INITIALIZATION", Tok::kInitialization},
    {"FINALIZATION", Tok::kFinalization},
    {"IMPLEMENTATION", Tok::kImplementation},
    {"INTERFACE", Tok::kInterface},
    {"OUT", Tok::kOut},
};

const QHash<QString, Tok>& keywordTable() {
    // Built on the first call and kept; C++ makes the initialization of a local static
    // thread-safe.
    static const QHash<QString, Tok> table = [] {
        QHash<QString, Tok> t;
        for (const auto& k : kKeywords) t.insert(QString::fromLatin1(k.name), k.tok);
        return t;
    }();
    return table;
}

// Stops a file that includes itself, directly or through others, with an error instead of endless
// recursion.
const int kMaxIncludeDepth = 16;

} // namespace

// Expects the word already in upper case; a word that is not in the table is an identifier.
Tok keywordOf(const QString& upper) { return keywordTable().value(upper, Tok::Ident); }

static Tok keywordOfWord(QStringView word) {
    // the common case without hashing nor allocating: ASCII letters, upper-cased in place and
    // looked up in the (short) list; a word with another character goes the general way, since
    // some (dotless i, long s) upper-case to ASCII letters
    constexpr qsizetype kLongest = 14; // INITIALIZATION, IMPLEMENTATION
    // One place more than the longest keyword. In a longer word the surplus characters all
    // overwrite the last place, so the loop can go on looking for a non-ASCII character without
    // leaving the buffer.
    char up[kLongest + 1];
    const qsizetype n = word.size();
    bool ascii = true;
    for (qsizetype k = 0; k < n && ascii; ++k) {
        const char16_t ch = word[k].unicode();
        if (ch >= 'a' && ch <= 'z')
            up[k < kLongest ? k : kLongest] = char(ch - 'a' + 'A');
        else if ((ch >= 'A' && ch <= 'Z') || ch == '_' || (ch >= '0' && ch <= '9'))
            up[k < kLongest ? k : kLongest] = char(ch);
        else
            ascii = false;
    }
    if (!ascii) return keywordOf(word.toString().toUpper());
    // Has to come before the terminator is written, as it keeps n within the buffer.
    if (n < 2 || n > kLongest) return Tok::Ident;
    up[n] = 0;
    for (const auto& k : kKeywords)
        if (k.name[0] == up[0] && std::strcmp(k.name, up) == 0) return k.tok;
    return Tok::Ident;
}

// Depends on the order of the Tok enum: the keywords must lie together from kAnd up to Count_.
bool isKeywordTok(Tok t) { return t >= Tok::kAnd && t < Tok::Count_; }

// Gives a readable name for a token kind. Integers and floats share one name, as do strings and
// character codes; keywords are searched in kKeywords and appear in upper case.
const char* tokName(Tok t) {
    switch (t) {
    case Tok::Eof:
        return "end of file";
    case Tok::Ident:
        return "identifier";
    case Tok::Int:
    case Tok::Float:
        return "number";
    case Tok::Str:
    case Tok::CharCode:
        return "string";
    case Tok::Plus:
        return "+";
    case Tok::Minus:
        return "-";
    case Tok::Star:
        return "*";
    case Tok::Slash:
        return "/";
    case Tok::Eq:
        return "=";
    case Tok::Ne:
        return "<>";
    case Tok::Lt:
        return "<";
    case Tok::Le:
        return "<=";
    case Tok::Gt:
        return ">";
    case Tok::Ge:
        return ">=";
    case Tok::LParen:
        return "(";
    case Tok::RParen:
        return ")";
    case Tok::LBrack:
        return "[";
    case Tok::RBrack:
        return "]";
    case Tok::Dot:
        return ".";
    case Tok::DotDot:
        return "..";
    case Tok::Comma:
        return ",";
    case Tok::Semi:
        return ";";
    case Tok::Colon:
        return ":";
    case Tok::Assign:
        return ":=";
    case Tok::At:
        return "@";
    case Tok::Caret:
        return "^";
    default:
        break;
    }
    for (const auto& k : kKeywords)
        if (k.tok == t) return k.name;
    return "?";
}

namespace {

// Reads one source text. It holds references to the text, the defines, the include reader and the
// output, so all of them must outlive it.
class Lexer {
public:
    Lexer(const QString& text, uint16_t file, QStringList& defines, const IncludeReader& inc, std::vector<Token>& out,
          int depth)
        : s(text), n(int(text.size())), file(file), defines(defines), include(inc), out(out), depth(depth) {}

    void run() {
        // Running out of memory becomes a LexError at the current place. The position is capped at
        // n there, since pos may stand behind the end.
        try {
            for (;;) {
                skipBlanks();
                if (pos >= n) break;
                lexOne();
            }
        } catch (const std::bad_alloc&) { fail(rtl::ExceptionText(std::bad_alloc()), row, colAt(std::min(pos, n))); }
        // Reports the outermost conditional still open, because its position is recorded only when
        // the stack was empty.
        if (!condStack.empty()) fail(QStringLiteral("Missing {$ENDIF}"), condRow, condCol);
    }

private:
    const QString& s;
    int n;
    // pos and lineStart are 0-based indexes into the text, lineStart being the first character of
    // the current line; row counts from 1.
    int pos = 0, row = 1, lineStart = 0;
    uint16_t file;
    QStringList& defines;
    const IncludeReader& include;
    std::vector<Token>& out;
    int depth;
    // conditional stack: each entry = (this branch active, some enclosing inactive)
    struct Cond {
        bool active;
        // Holds whether the code around the conditional was active when it was opened, which
        // already sums up all outer levels. That is why skipping() needs to look at the top entry
        // only.
        bool parentActive;
        // Set by the first {$ELSE}, so that a second one in the same conditional is refused.
        bool inElse;
    };
    std::vector<Cond> condStack;
    int condRow = 0, condCol = 0;

    bool skipping() const { return !condStack.empty() && !(condStack.back().active && condStack.back().parentActive); }

    // The caller passes the position, usually the saved start of a token or comment, because row
    // and lineStart may have moved on since.
    [[noreturn]] void fail(const QString& msg, int r, int c) { throw LexError{msg, file, r, c}; }
    // Columns count from 1 in UTF-16 units, a tab being one: with lineStart 10, index 12 is column
    // 3.
    int colAt(int p) const { return p - lineStart + 1; }

    // Gives a null character behind the end, so looking ahead needs no bounds check.
    QChar at(int p) const { return p < n ? s[p] : QChar(0); }

    // p is the index of the line feed. Whatever moves pos over a line feed has to call this, or
    // later rows and columns are wrong. A carriage return is a plain blank, so CR LF counts as one
    // line.
    void newline(int p) {
        ++row;
        lineStart = p + 1;
    }

    // Skips white space and comments, handling directives; stops at the first token char.
    void skipBlanks() {
        while (pos < n) {
            QChar c = s[pos];
            if (c == u'\n') {
                newline(pos);
                ++pos;
                continue;
            }
            if (c == u' ' || c == u'\t' || c == u'\r' || c == u'\f' || c == QChar(0xFEFF)) {
                ++pos;
                continue;
            }
            // Stops in front of the line feed, which the next round counts.
            if (c == u'/' && at(pos + 1) == u'/') {
                while (pos < n && s[pos] != u'\n') ++pos;
                continue;
            }
            if (c == u'{') {
                // Saved before the scan, as line feeds inside the comment change row and
                // lineStart; errors then point to the opening brace.
                int r = row, cl = colAt(pos);
                int start = pos + 1;
                int p = start;
                while (p < n && s[p] != u'}') {
                    if (s[p] == u'\n') newline(p);
                    ++p;
                }
                if (p >= n) fail(QStringLiteral("Unterminated comment"), r, cl);
                pos = p + 1;
                // The body lies between the dollar sign and the closing brace: in '{$IFDEF X}'
                // start is 1 and p is 9, which gives the 7 characters 'IFDEF X'. Directives are
                // handled in inactive branches too, otherwise the matching {$ELSE} or {$ENDIF}
                // would be missed.
                if (start < n && s[start] == u'$') directive(s.mid(start + 1, p - start - 1), r, cl);
                continue;
            }
            if (c == u'(' && at(pos + 1) == u'*') {
                int r = row, cl = colAt(pos);
                // Starts behind the star, so '(*)' does not close itself. Directives are not
                // looked for in this form of comment.
                int p = pos + 2;
                while (p < n && !(s[p] == u'*' && at(p + 1) == u')')) {
                    if (s[p] == u'\n') newline(p);
                    ++p;
                }
                if (p >= n) fail(QStringLiteral("Unterminated comment"), r, cl);
                pos = p + 2;
                continue;
            }
            // Comes after the blank and comment tests, so rows are still counted and directives
            // still found in an inactive branch.
            if (skipping()) {
                skipSkippedToken();
                continue;
            }
            return;
        }
    }

    // Inside an inactive conditional branch: skip one token-ish unit without producing output,
    // but still honour string literals (a brace inside quotes does not start a comment).
    void skipSkippedToken() {
        QChar c = s[pos];
        if (c == u'\'') {
            ++pos;
            while (pos < n && s[pos] != u'\'' && s[pos] != u'\n') ++pos;
            // A quote left open ends at the line feed without an error, as inactive text need not
            // be valid. A doubled quote simply reads as two literals in a row.
            if (pos < n && s[pos] == u'\'') ++pos;
            return;
        }
        ++pos;
    }

    void directive(const QString& body, int r, int c) {
        QString t = body.trimmed();
        int sp = 0;
        while (sp < t.size() && (t[sp].isLetterOrNumber() || t[sp] == u'_')) ++sp;
        QString name = t.left(sp).toUpper();
        QString arg = t.mid(sp).trimmed();
        // Symbols are compared in upper case and only up to the first space, so 'debug x' means
        // DEBUG. Entries that the caller puts in defines must be in upper case to be found.
        QString argName = arg.section(QChar(u' '), 0, 0).toUpper();
        if (name == u"IFDEF" || name == u"IFNDEF") {
            // Must be taken before the push, since skipping() looks at the top entry.
            bool parent = !skipping();
            bool def = defines.contains(argName);
            if (condStack.empty()) {
                condRow = r;
                condCol = c;
            }
            condStack.push_back({name == u"IFDEF" ? def : !def, parent, false});
        } else if (name == u"ELSE") {
            if (condStack.empty() || condStack.back().inElse) fail(QStringLiteral("Misplaced {$ELSE}"), r, c);
            // Only this level is flipped. parentActive stays, so neither branch becomes active
            // inside an inactive outer one.
            condStack.back().active = !condStack.back().active;
            condStack.back().inElse = true;
        } else if (name == u"ENDIF") {
            if (condStack.empty()) fail(QStringLiteral("Misplaced {$ENDIF}"), r, c);
            condStack.pop_back();
        } else if (skipping()) {
            // The conditionals above are tracked even here to keep the nesting balanced; defines
            // and includes below take effect in active code only.
            return;
        } else if (name == u"DEFINE") {
            if (!argName.isEmpty() && !defines.contains(argName)) defines.append(argName);
        } else if (name == u"UNDEF") {
            defines.removeAll(argName);
        } else if (name == u"I" || name == u"INCLUDE") {
            // Uses the whole argument rather than argName, so the file name keeps its case and its
            // spaces.
            QString fn = arg;
            // The size test keeps a lone quote, which both starts and ends the text, from being
            // cut as a pair.
            if (fn.startsWith(u'\'') && fn.endsWith(u'\'') && fn.size() >= 2) fn = fn.mid(1, fn.size() - 2);
            if (fn.isEmpty()) fail(QStringLiteral("Include file name expected"), r, c);
            if (depth >= kMaxIncludeDepth) fail(QStringLiteral("Include files nested too deeply"), r, c);
            if (!include) fail(QStringLiteral("Cannot include file: ") + fn, r, c);
            uint16_t newFile = 0;
            QString text;
            // The reader gets the number of the including file and sets that of the new one. A
            // LexError it throws keeps its own position; other standard exceptions are reported at
            // the directive.
            try {
                text = include(fn, file, newFile);
            } catch (const LexError&) { throw; } catch (const std::exception& e) {
                fail(rtl::ExceptionText(e), r, c);
            }
            // Runs to the end of the included text before this Lexer goes on. Its defines and
            // undefines stay in force afterwards.
            tokenize(text, newFile, defines, include, out, depth + 1);
        }
        // other directives are ignored
    }

    // Fills in kind and position only. A token with a value gets it through out.back() straight
    // after the call, before anything else is pushed.
    void push(Tok k, int r, int c) {
        Token t;
        t.kind = k;
        t.file = file;
        t.row = r;
        t.col = c;
        out.push_back(std::move(t));
    }

    static bool identStart(QChar c) { return c.isLetter() || c == u'_'; }
    static bool identChar(QChar c) { return c.isLetterOrNumber() || c == u'_'; }

    // Needs pos on the first character of a token in active code, which is where skipBlanks stops
    // unless the text has ended.
    void lexOne() {
        int r = row, c = colAt(pos);
        QChar ch = s[pos];
        if (identStart(ch)) {
            int st = pos;
            while (pos < n && identChar(s[pos])) ++pos;
            QString word = s.mid(st, pos - st);
            Tok k = keywordOfWord(word);
            push(k, r, c);
            // The spelling of the source is kept, for keywords as well.
            out.back().text = word;
            return;
        }
        // A dollar sign without a hex digit behind it is no number and ends as an illegal
        // character.
        if (ch.isDigit() || (ch == u'$' && pos + 1 < n && isHex(s[pos + 1]))) {
            number(r, c);
            return;
        }
        if (ch == u'\'' || ch == u'#') {
            stringLit(r, c);
            return;
        }
        // From here on at(pos) is the character after ch, which the two-character tokens test
        // before the shorter one is taken.
        ++pos;
        switch (ch.unicode()) {
        case '+':
            push(Tok::Plus, r, c);
            return;
        case '-':
            push(Tok::Minus, r, c);
            return;
        case '*':
            push(Tok::Star, r, c);
            return;
        case '/':
            push(Tok::Slash, r, c);
            return;
        case '=':
            push(Tok::Eq, r, c);
            return;
        case '<':
            if (at(pos) == u'>') {
                ++pos;
                push(Tok::Ne, r, c);
            } else if (at(pos) == u'=') {
                ++pos;
                push(Tok::Le, r, c);
            } else
                push(Tok::Lt, r, c);
            return;
        case '>':
            if (at(pos) == u'=') {
                ++pos;
                push(Tok::Ge, r, c);
            } else
                push(Tok::Gt, r, c);
            return;
        case '(':
            push(Tok::LParen, r, c);
            return;
        case ')':
            push(Tok::RParen, r, c);
            return;
        case '[':
            push(Tok::LBrack, r, c);
            return;
        case ']':
            push(Tok::RBrack, r, c);
            return;
        case '.':
            if (at(pos) == u'.') {
                ++pos;
                push(Tok::DotDot, r, c);
            } else if (at(pos) == u')') {
                ++pos;
                push(Tok::RBrack, r, c);
            } else
                push(Tok::Dot, r, c);
            return;
        case ',':
            push(Tok::Comma, r, c);
            return;
        case ';':
            push(Tok::Semi, r, c);
            return;
        case ':':
            if (at(pos) == u'=') {
                ++pos;
                push(Tok::Assign, r, c);
            } else
                push(Tok::Colon, r, c);
            return;
        case '@':
            push(Tok::At, r, c);
            return;
        case '^':
            push(Tok::Caret, r, c);
            return;
        default:
            break;
        }
        fail(QStringLiteral("Illegal character '%1'").arg(ch), r, c);
    }

    static bool isHex(QChar c) { return c.isDigit() || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F'); }
    static int hexVal(QChar c) {
        if (c.isDigit()) return c.unicode() - '0';
        return (c.toUpper().unicode() - 'A') + 10;
    }

    void number(int r, int c) {
        if (s[pos] == u'$') {
            ++pos;
            uint64_t v = 0;
            int digits = 0;
            while (pos < n && isHex(s[pos])) {
                v = (v << 4) | uint64_t(hexVal(s[pos]));
                ++pos;
                // Sixteen digits fill the 64 bits, so a 17th is refused, leading zeros counting as
                // digits. The bits are stored as signed: sixteen F digits give -1.
                if (++digits > 16) fail(QStringLiteral("Integer constant too large"), r, c);
            }
            push(Tok::Int, r, c);
            out.back().ival = int64_t(v);
            return;
        }
        int st = pos;
        while (pos < n && s[pos].isDigit()) ++pos;
        bool isFloat = false;
        // The dot belongs to the number only if a digit follows, so '1..5' reads as 1, '..' and 5.
        if (pos + 1 < n && s[pos] == u'.' && s[pos + 1].isDigit()) {
            isFloat = true;
            ++pos;
            while (pos < n && s[pos].isDigit()) ++pos;
        }
        if (pos < n && (s[pos] == u'e' || s[pos] == u'E')) {
            // Looks ahead with p and moves pos only when the exponent has a digit. In '2e+' the
            // letter stays unread, and the identStart test below then reports the error.
            int p = pos + 1;
            if (p < n && (s[p] == u'+' || s[p] == u'-')) ++p;
            if (p < n && s[p].isDigit()) {
                isFloat = true;
                pos = p;
                while (pos < n && s[pos].isDigit()) ++pos;
            }
        }
        QString txt = s.mid(st, pos - st);
        if (pos < n && identStart(s[pos])) fail(QStringLiteral("Syntax error in number"), r, c);
        if (isFloat) {
            bool ok = false;
            double d = txt.toDouble(&ok);
            // Also refuses a constant beyond the range of a double, such as 1e999.
            if (!ok || !std::isfinite(d)) fail(QStringLiteral("Invalid floating point constant"), r, c);
            push(Tok::Float, r, c);
            out.back().fval = d;
        } else {
            bool ok = false;
            qlonglong v = txt.toLongLong(&ok);
            if (!ok) {
                // A whole number too large for 64 bits becomes a float constant:
                // 9223372036854775808 is one above the limit.
                double d = txt.toDouble(&ok);
                push(Tok::Float, r, c);
                out.back().fval = d;
                return;
            }
            push(Tok::Int, r, c);
            out.back().ival = v;
        }
    }

    // A string literal: any sequence of quoted parts and #nn codes without blanks between them.
    void stringLit(int r, int c) {
        QString v;
        // Together with onlyCode this decides the token kind: a single code such as #13 gives
        // CharCode, while #13#10 and 'a' give Str.
        int parts = 0;
        bool onlyCode = true;
        for (;;) {
            if (pos < n && s[pos] == u'\'') {
                onlyCode = false;
                ++pos;
                for (;;) {
                    // A quoted part may not run over a line end; the error points to the start of
                    // the literal.
                    if (pos >= n || s[pos] == u'\n') fail(QStringLiteral("Unterminated string"), r, c);
                    if (s[pos] == u'\'') {
                        // Two quotes in a row stand for one: 'it''s' gives it's.
                        if (at(pos + 1) == u'\'') {
                            v += u'\'';
                            pos += 2;
                            continue;
                        }
                        ++pos;
                        break;
                    }
                    v += s[pos++];
                }
                ++parts;
            } else if (pos < n && s[pos] == u'#') {
                ++pos;
                uint32_t code = 0;
                if (at(pos) == u'$') {
                    ++pos;
                    if (!isHex(at(pos))) fail(QStringLiteral("Syntax error in character code"), r, c);
                    while (pos < n && isHex(s[pos])) {
                        code = code * 16 + uint32_t(hexVal(s[pos]));
                        ++pos;
                        // Tested after each digit, so code stays far below the range of uint32_t
                        // however many digits follow.
                        if (code > 0xFFFF) fail(QStringLiteral("Character code too large"), r, c);
                    }
                } else {
                    if (!at(pos).isDigit()) fail(QStringLiteral("Syntax error in character code"), r, c);
                    while (pos < n && s[pos].isDigit()) {
                        code = code * 10 + uint32_t(s[pos].unicode() - '0');
                        ++pos;
                        if (code > 0xFFFF) fail(QStringLiteral("Character code too large"), r, c);
                    }
                }
                v += charFromCode(code);
                ++parts;
            } else {
                break;
            }
        }
        push(parts == 1 && onlyCode ? Tok::CharCode : Tok::Str, r, c);
        out.back().text = v;
    }

public:
    // Character codes below 256 follow the Windows-1251 code page, as single-byte scripts expect.
    static QChar charFromCode(uint32_t code);
};

QChar Lexer::charFromCode(uint32_t code) {
    // Codes from 256 on are taken as UTF-16 units unchanged; a character outside the 16-bit range
    // therefore takes two codes.
    if (code < 256) return rtl::AnsiChr(static_cast<unsigned char>(code));
    return QChar(char16_t(code));
}

} // namespace

// Only the low 16 bits count, so 65601 is treated as 65 and -1 as 65535.
QChar ansiChr(int code) { return Lexer::charFromCode(uint32_t(code) & 0xFFFF); }

int ansiOrd(QChar ch) { return rtl::AnsiOrd(ch); }

// Appends to out without clearing it, which the include handling relies on. If it throws, the
// tokens read so far and the changed defines remain with the caller.
void tokenize(const QString& text, uint16_t file, QStringList& defines, const IncludeReader& include,
              std::vector<Token>& out, int depth) {
    Lexer lx(text, file, defines, include, out, depth);
    lx.run();
}

} // namespace fs
