/*
 * Splits text into words, replaces whole words while keeping the caret in place, and remembers
 * which words of a control are misspelt. Splitting and replacing share the same character tests,
 * which work on code points, so a surrogate pair counts as one character. A tracker is first given
 * the text through PrepareWordList; mistakes are added afterwards, because a changed word list
 * clears them.
 */
#include "ControlTracker.h"

namespace lintara {

namespace {

// The code point at i and its length in UTF-16 units.
char32_t CodePointAt(QStringView s, qsizetype i, int& len) {
    // The caller must pass i below s.size(). An unpaired surrogate comes back as its own value
    // with length 1, so scanning always moves on.
    const QChar c = s[i];
    if (c.isHighSurrogate() && i + 1 < s.size() && s[i + 1].isLowSurrogate()) {
        len = 2;
        return QChar::surrogateToUcs4(c, s[i + 1]);
    }
    len = 1;
    return c.unicode();
}

bool IsWordStart(char32_t c) { return QChar::isLetter(c) || QChar::isDigit(c); }

bool IsMark(char32_t c) {
    const QChar::Category cat = QChar::category(c);
    return cat == QChar::Mark_NonSpacing || cat == QChar::Mark_SpacingCombining || cat == QChar::Mark_Enclosing;
}

// Length of the word starting at i (0 when no word starts there).
qsizetype WordLength(QStringView s, qsizetype i) {
    int len;
    if (!IsWordStart(CodePointAt(s, i, len))) return 0;
    qsizetype j = i + len;
    while (j < s.size()) {
        const char32_t c = CodePointAt(s, j, len);
        if (!IsWordStart(c) && !IsMark(c)) break;
        j += len;
    }
    return j - i;
}

// True when a word character ends just before position i.
bool WordCharBefore(QStringView s, qsizetype i) {
    if (i == 0) return false;
    char32_t c = s[i - 1].unicode();
    if (s[i - 1].isLowSurrogate() && i >= 2 && s[i - 2].isHighSurrogate())
        c = QChar::surrogateToUcs4(s[i - 2], s[i - 1]);
    return IsWordStart(c) || IsMark(c);
}

bool WordCharAt(QStringView s, qsizetype i) {
    if (i >= s.size()) return false;
    int len;
    const char32_t c = CodePointAt(s, i, len);
    return IsWordStart(c) || IsMark(c);
}

} // namespace

QStringList SplitWords(QStringView text) {
    QStringList words;
    qsizetype i = 0;
    const qsizetype n = text.size();
    while (i < n) {
        const qsizetype len = WordLength(text, i);
        if (len) {
            words.append(text.mid(i, len).toString());
            i += len;
        } else {
            // Steps over a whole surrogate pair, so the next look does not start on its second
            // half.
            i += (text[i].isHighSurrogate() && i + 1 < n && text[i + 1].isLowSurrogate()) ? 2 : 1;
        }
    }
    return words;
}

QString ReplaceWholeWord(const QString& text, const QString& word, const QString& replacement, int* caret) {
    // An empty word would be found at every position.
    if (word.isEmpty()) return text;
    QString out;
    qsizetype from = 0;
    const int oldCaret = caret ? *caret : 0;
    int newCaret = oldCaret;
    for (qsizetype at = text.indexOf(word, 0, Qt::CaseSensitive); at >= 0;
         at = text.indexOf(word, at + 1, Qt::CaseSensitive)) {
        // The search moves on by one unit, not by the word's length, so matches may overlap; one
        // that begins inside text already replaced is skipped.
        if (at < from || WordCharBefore(text, at) || WordCharAt(text, at + word.size())) continue;
        out += QStringView(text).mid(from, at - from);
        const qsizetype outAt = out.size(); // where the replacement starts in the result
        out += replacement;
        from = at + word.size();
        // Counts from the old caret and the whole output so far, so earlier replacements are
        // included. Replacing cat by tiger in "a cat sat" with the caret at 6 gives 6 + 7 - 5 = 8,
        // still just before "sat". A caret at the word's start is not moved by it.
        if (oldCaret >= from)
            newCaret = int(oldCaret + out.size() - from);
        else if (oldCaret > at)
            newCaret = int(outAt + replacement.size()); // was inside the word: after its replacement
    }
    // A replacement always makes from positive, so 0 means none was made and the caret is left
    // alone.
    if (from == 0) return text;
    out += QStringView(text).mid(from);
    if (caret) *caret = newCaret;
    return out;
}

void TControlTracker::PrepareWordList(QStringView aInput) {
    QStringList words = SplitWords(aInput);
    // Compares the words in order, so editing only spaces or punctuation is no change, while
    // swapping two words is.
    FChangeState = words != FAllWordList;
    if (FChangeState) {
        FAllWordList = std::move(words);
        FIncorrectWordList.clear();
        FMistakeOrder.clear();
    }
}

void TControlTracker::AddIncorrect(const QString& aWord, const QStringList& Suggest) {
    // A repeat is dropped before either container is touched, so the table and the ordered list
    // hold the same words.
    if (FIncorrectWordList.contains(aWord)) return;
    FIncorrectWordList.insert(aWord, Suggest);
    FMistakeOrder.append(aWord);
}

} // namespace lintara
