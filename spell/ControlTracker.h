// Words of an edit control's text and the misspelt ones among them.
#pragma once

#include <QHash>
#include <QMap>
#include <QString>
#include <QStringList>

namespace lintara {

// A word is a run of letters and digits (any script, "Ё" and "ё" included),
// with the combining marks that follow its letters. Everything else separates
// words: "Hello, world!" -> Hello, world; "abc123" -> abc123; "12,5" -> 12, 5.
QStringList SplitWords(QStringView text);

// The text with every whole-word occurrence of word (case-sensitive) replaced
// by replacement; occurrences inside longer words stay. *caret (when given) is
// moved so that it stays at the same place of the text.
QString ReplaceWholeWord(const QString& text, const QString& word, const QString& replacement, int* caret);

class TControlTracker {
public:
    // Takes the control's text apart into words. ChangeState() tells whether
    // the words differ from the previous call's; when they do, every known
    // mistake is forgotten so that all words are checked again.
    void PrepareWordList(QStringView aInput);
    bool ChangeState() const { return FChangeState; }
    const QStringList& ControlledList() const { return FAllWordList; }

    bool InList(const QString& aWord) const { return FIncorrectWordList.contains(aWord); }
    // Keeps the suggestions of a word's first check.
    void AddIncorrect(const QString& aWord, const QStringList& Suggest);
    QStringList Suggessions(const QString& aWord) const { return FIncorrectWordList.value(aWord); }
    // The known mistakes in the order they were found.
    const QStringList& GetMistakes() const { return FMistakeOrder; }
    const QStringList& MistakeWords() const { return FMistakeOrder; }

private:
    bool FChangeState = false;
    QStringList FAllWordList;
    QStringList FMistakeOrder;
    QHash<QString, QStringList> FIncorrectWordList;
};

// Trackers by the position of their control in the host form's component list.
using TTrackerMap = QMap<int, TControlTracker>;

} // namespace lintara
