// Lexer and preprocessor of the Pascal script dialect.
#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <vector>
#include <cstdint>

namespace fs {

enum class Tok : uint8_t {
    Eof,
    Ident,
    Int,
    Float,
    Str,
    CharCode,
    // punctuation
    Plus,
    Minus,
    Star,
    Slash,
    Eq,
    Ne,
    Lt,
    Le,
    Gt,
    Ge,
    LParen,
    RParen,
    LBrack,
    RBrack,
    Dot,
    DotDot,
    Comma,
    Semi,
    Colon,
    Assign,
    At,
    Caret,
    // keywords
    kAnd,
    kArray,
    kAs,
    kBegin,
    kCase,
    kClass,
    kConst,
    kConstructor,
    kDestructor,
    kDiv,
    kDo,
    kDownto,
    kElse,
    kEnd,
    kExcept,
    kFinally,
    kFor,
    kFunction,
    kIf,
    kIn,
    kIs,
    kMod,
    kNil,
    kNot,
    kOf,
    kOr,
    kProcedure,
    kProgram,
    kRecord,
    kRepeat,
    kSet,
    kShl,
    kShr,
    kThen,
    kTo,
    kTry,
    kType,
    kUnit,
    kUntil,
    kUses,
    kVar,
    kWhile,
    kWith,
    kXor,
    kRaise,
    kLabel,
    kGoto,
    kInitialization,
    kFinalization,
    kImplementation,
    kInterface,
    kOut,
    Count_
};

const char* tokName(Tok t);

struct Token {
    Tok kind = Tok::Eof;
    uint16_t file = 0; // index into the source-file table of the compilation
    int32_t row = 0;   // 1-based
    int32_t col = 0;   // 1-based
    QString text;      // identifier as written, or string literal value
    int64_t ival = 0;  // integer literal, or char code
    double fval = 0;
};

struct LexError {
    QString msg;
    uint16_t file;
    int row, col;
};

// Reads the text of an include file; throws on failure (the text becomes the error message).
using IncludeReader = std::function<QString(const QString& name, uint16_t fromFile, uint16_t& newFile)>;

// Tokenises `text` (file index `file`) with conditional compilation by `defines` (upper case,
// updated by $DEFINE/$UNDEF) and includes through `include`. Appends to `out`. Throws LexError.
void tokenize(const QString& text, uint16_t file, QStringList& defines, const IncludeReader& include,
              std::vector<Token>& out, int depth = 0);

bool isKeywordTok(Tok t);
Tok keywordOf(const QString& upperIdent);

} // namespace fs
