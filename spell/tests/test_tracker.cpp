// Word lists of a control's text, the tracker's change and mistake rules, and
// whole-word replacement.
#include "spell/ControlTracker.h"

#include <gtest/gtest.h>

using namespace lintara;

namespace {

TEST(SplitWords, Table) {
    const struct {
        const char* text;
        QStringList words;
    } cases[] = {
        {"Hello, world!", {"Hello", "world"}},
        {"abc123", {"abc123"}},
        {"12,5", {"12", "5"}},
        {"Оплата по договору № 15", {"Оплата", "по", "договору", "15"}},
        {"Ёлка, ёжик и счёт", {"Ёлка", "ёжик", "и", "счёт"}}, // Ё and ё stay inside words
        {"  \t\n", {}},
        {"", {}},
        {"don't re-check", {"don", "t", "re", "check"}},
        {"naïve café", {"naïve", "café"}},
        {"e\u0301cole", {"e\u0301cole"}},          // a combining mark stays with its letter
        {"\u0301x", {"x"}},                        // but starts no word
        {"a\U0001D400b 𝟘", {"a\U0001D400b", "𝟘"}}, // letters and digits outside the BMP
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(SplitWords(QString::fromUtf8(c.text)), c.words);
    }
}

TEST(ControlTracker, ChangeAndMistakes) {
    TControlTracker t;
    t.PrepareWordList(u"");
    EXPECT_FALSE(t.ChangeState()); // empty at first: nothing changed

    t.PrepareWordList(u"тест тест слво");
    EXPECT_TRUE(t.ChangeState());
    EXPECT_EQ(t.ControlledList(), (QStringList{"тест", "тест", "слво"}));
    t.AddIncorrect(QStringLiteral("слво"), {QStringLiteral("слово")});
    t.AddIncorrect(QStringLiteral("тест"), {QStringLiteral("текст")});
    t.AddIncorrect(QStringLiteral("тест"), {QStringLiteral("другое")}); // a repeat keeps the first check's suggestions
    EXPECT_EQ(t.GetMistakes(), (QStringList{"слво", "тест"}));
    EXPECT_EQ(t.Suggessions(QStringLiteral("тест")), QStringList{QStringLiteral("текст")});
    EXPECT_TRUE(t.InList(QStringLiteral("слво")));
    EXPECT_FALSE(t.InList(QStringLiteral("Слво"))); // exact comparison

    // Other separators, same words: no change, mistakes kept.
    t.PrepareWordList(u"тест,  тест! слво.");
    EXPECT_FALSE(t.ChangeState());
    EXPECT_EQ(t.GetMistakes().size(), 2);

    // Changed words: every mistake is forgotten, the unchanged ones too.
    t.PrepareWordList(u"тест тест слво еще");
    EXPECT_TRUE(t.ChangeState());
    EXPECT_TRUE(t.GetMistakes().isEmpty());
    EXPECT_FALSE(t.InList(QStringLiteral("слво")));
    EXPECT_TRUE(t.Suggessions(QStringLiteral("слво")).isEmpty());
}

TEST(ReplaceWholeWord, Table) {
    const struct {
        const char* text;
        const char* word;
        const char* by;
        int caret;
        const char* result;
        int newCaret;
    } cases[] = {
        {"слво и слво", "слво", "слово", 11, "слово и слово",
         13}, // every whole occurrence; caret at the end moves with the text
        {"слвов слво", "слво", "слово", 0, "слвов слово", 0}, // not inside a longer word
        {"преслво слво2 слво", "слво", "слово", 7, "преслво слво2 слово", 7},
        {"Слво слво", "слво", "слово", 4, "Слво слово", 4},   // case-sensitive; caret before it stays
        {"ab слво cd", "слво", "слово", 5, "ab слово cd", 8}, // caret inside the word: after its replacement
        {"нет такого", "слво", "слово", 3, "нет такого", 3},
        {"ёж ёжь", "ёжь", "ёж", 6, "ёж ёж", 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        int caret = c.caret;
        EXPECT_EQ(
            ReplaceWholeWord(QString::fromUtf8(c.text), QString::fromUtf8(c.word), QString::fromUtf8(c.by), &caret),
            QString::fromUtf8(c.result));
        EXPECT_EQ(caret, c.newCaret);
    }
}

} // namespace
