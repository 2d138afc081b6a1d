// The process's dictionary: load errors and their texts, path rules, and
// Spell/Suggest against fixture dictionaries (UTF-8, Windows-1251, KOI8-R)
// compared with the hunspell command on the same files.
#include "spell/SpellDictionary.h"

#include "rtl/Exception.h"

#include <QDir>
#include <QProcess>
#include <QStandardPaths>
#include <dlfcn.h>
#include <gtest/gtest.h>

using namespace lintara;

namespace {

// Exercises the process-wide spelling dictionary through its settings, its loading and its Spell
// and Suggest answers. A test names an affix file and a word file with Init, which drops the
// dictionary in use; the next GetSpellDictionary loads that pair or throws. The error and memory
// tests swap in substitute libraries named by environment variables, while the later ones compare
// answers with the hunspell command or with separately loaded dictionaries. All of this shares one
// state, so the fixture resets it after each test.
const QString kData = QStringLiteral(QIM_TEST_DATA);

// Turns the outcome of a load into text, so a test that expects an error and gets a dictionary
// fails showing "<loaded>". Only rtl::Exception is caught; any other type reaches the test
// framework.
QString LoadErrorOf() {
    try {
        GetSpellDictionary();
    } catch (const rtl::Exception& e) { return e.Message(); }
    return QStringLiteral("<loaded>");
}

QString Env(const char* name) { return qEnvironmentVariable(name); }

// The reset also runs after a failed ASSERT. Without it the paths and library set by one test
// would reach the next, and DefaultsAndPathRules reads the default paths without setting any.
class SpellDictionaryTest : public ::testing::Test {
protected:
    void TearDown() override { ResetSpellState(); }
};

TEST_F(SpellDictionaryTest, DefaultsAndPathRules) {
    const QString lib = TSpellDictionaryConfig::LibraryFolder();
    // The expected paths below are made by plain appending to this folder, so the test stops here
    // if the final slash is absent.
    ASSERT_TRUE(lib.endsWith(u'/'));
    EXPECT_TRUE(QFile::exists(lib + QStringLiteral("libLintara.so"))) << lib.toStdString();
    EXPECT_EQ(SpellState().AffPath, lib + QStringLiteral("dict/ru-en.aff"));
    EXPECT_EQ(SpellState().DictPath, lib + QStringLiteral("dict/ru-en.dic"));

    // Relative paths are taken below the library's folder, not the current one.
    TSpellDictionaryConfig::Init(QStringLiteral("nodict\\a.aff"), QStringLiteral("nodict/a.dic"));
    // The affix path was given with a backslash and comes out with a slash.
    EXPECT_EQ(SpellState().AffPath, lib + QStringLiteral("nodict/a.aff"));
    EXPECT_EQ(SpellState().DictPath, lib + QStringLiteral("nodict/a.dic"));
    // Init accepts paths to missing files; the error comes with the first request and shows the
    // resolved path, not the relative one passed in.
    EXPECT_EQ(LoadErrorOf(), QStringLiteral("Ощшибка загрузки ") + lib + QStringLiteral("nodict/a.aff"));

    TSpellDictionaryConfig::Init(QStringLiteral("/x/y.aff"), QStringLiteral("/x/y.dic"));
    EXPECT_EQ(SpellState().AffPath, QStringLiteral("/x/y.aff"));
    EXPECT_EQ(SpellState().DictPath, QStringLiteral("/x/y.dic"));
}

// Each failure of loading with its text; a failed load leaves no dictionary
// and the next request tries again.
TEST_F(SpellDictionaryTest, LoadErrors) {
    const QString utf8 = kData + QStringLiteral("/utf8/ru-en");
    const QString fake = kData + QStringLiteral("/fake/");
    // Only the end of each message is compared. In the two library cases the expected part starts
    // with a line break, as other text may stand before it.
    struct Case {
        const char* what;
        QString aff, dic, library, expectedEnd;
    } cases[] = {
        {"affix file missing (tested first)", fake + "none.aff", fake + "none.dic", Env("QIM_FAKE_HUNSPELL"),
         "Ощшибка загрузки " + fake + "none.aff"},
        {"word file missing", utf8 + ".aff", fake + "none.dic", Env("QIM_FAKE_HUNSPELL"),
         "Ощшибка загрузки " + fake + "none.dic"},
        {"library missing", utf8 + ".aff", utf8 + ".dic", fake + "libnothing.so",
         "\nОщшибка загрузки " + fake + "libnothing.so"},
        {"entry point missing", utf8 + ".aff", utf8 + ".dic", Env("QIM_FAKE_HUNSPELL_PARTIAL"),
         "\nОщшибка загрузки " + Env("QIM_FAKE_HUNSPELL_PARTIAL")},
        {"checker not made", fake + "null.aff", fake + "ok.dic", Env("QIM_FAKE_HUNSPELL"), "Словарь не загружен"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TSpellDictionaryConfig::SetLibraryPath(c.library);
        TSpellDictionaryConfig::Init(c.aff, c.dic);
        const QString text = LoadErrorOf();
        EXPECT_TRUE(text.endsWith(c.expectedEnd)) << text.toStdString();
        EXPECT_FALSE(SpellState().Dictionary);
    }
    // The settings are still those of the last case in the table, so this expectation depends on
    // that case staying last.
    const QString text = LoadErrorOf();
    EXPECT_EQ(text, QStringLiteral("Словарь не загружен")); // tried again, not remembered
    // The missing entry point is named.
    TSpellDictionaryConfig::SetLibraryPath(Env("QIM_FAKE_HUNSPELL_PARTIAL"));
    TSpellDictionaryConfig::Init(utf8 + ".aff", utf8 + ".dic");
    EXPECT_TRUE(LoadErrorOf().contains(QStringLiteral("Hunspell_get_dic_encoding")));
}

// Lists are freed only when the library returned one.
TEST_F(SpellDictionaryTest, SuggestFreesOnlyListsItGot) {
    const QString fake = kData + QStringLiteral("/fake/");
    TSpellDictionaryConfig::SetLibraryPath(Env("QIM_FAKE_HUNSPELL"));
    TSpellDictionaryConfig::Init(fake + "ok.aff", fake + "ok.dic");
    ISpellDictionaryPtr d = GetSpellDictionary();
    // RTLD_NOLOAD gives a handle only if the library is already in the process, so the counter
    // read below belongs to the same copy the dictionary uses. The handle adds a reference, which
    // dlclose gives back.
    void* h = dlopen(Env("QIM_FAKE_HUNSPELL").toLocal8Bit().constData(), RTLD_NOW | RTLD_NOLOAD);
    ASSERT_TRUE(h);
    auto freeCalls = reinterpret_cast<int (*)()>(dlsym(h, "fake_hunspell_free_calls"));
    ASSERT_TRUE(freeCalls);
    // The checks count from this value, so earlier free calls in the process do not matter.
    const int before = freeCalls();
    // Starts with an entry so that the empty result proves Suggest clears the caller's list even
    // when the library returns none.
    QStringList s{QStringLiteral("stale")};
    d->Suggest(QStringLiteral("none"), s);
    EXPECT_TRUE(s.isEmpty());
    EXPECT_EQ(freeCalls(), before);
    d->Suggest(QStringLiteral("okk"), s);
    EXPECT_EQ(s, QStringList{QStringLiteral("ok")});
    EXPECT_EQ(freeCalls(), before + 1);
    dlclose(h);
}

// Init drops the dictionary: the next request loads from the new paths, and
// a holder of the old one can still use it.
TEST_F(SpellDictionaryTest, InitLoadsAnew) {
    TSpellDictionaryConfig::Init(kData + "/utf8/ru-en.aff", kData + "/utf8/ru-en.dic");
    ISpellDictionaryPtr first = GetSpellDictionary();
    EXPECT_EQ(GetSpellDictionary(), first);
    TSpellDictionaryConfig::Init(kData + "/cp1251/ru-en.aff", kData + "/cp1251/ru-en.dic");
    ISpellDictionaryPtr second = GetSpellDictionary();
    EXPECT_NE(second, first);
    // The encodings show which pair each object came from, and that loading the second left the
    // first intact.
    EXPECT_EQ(first->GetDicEncoding(), QStringLiteral("UTF-8"));
    EXPECT_EQ(second->GetDicEncoding(), QStringLiteral("CP1251"));
    EXPECT_TRUE(first->Spell(QStringLiteral("счёт")));
    EXPECT_TRUE(second->Spell(QStringLiteral("счёт")));
}

// Equality covers the suggestions in their order too, so the same words ranked differently count
// as a mismatch.
struct Answer {
    bool correct = false;
    QStringList suggestions;
    bool operator==(const Answer&) const = default;
};

// The hunspell command's answers ("-a" pipe mode) for the words, one each.
QList<Answer> CommandAnswers(const QString& base, const QStringList& words) {
    QProcess p;
    // "-i UTF-8" fixes the encoding of the pipe whatever the dictionary's own is, which lets the
    // words be written and read as UTF-8 for all three fixtures.
    p.start(QStringLiteral("hunspell"),
            {QStringLiteral("-d"), base, QStringLiteral("-i"), QStringLiteral("UTF-8"), QStringLiteral("-a")});
    // The empty list makes the caller's size check fail.
    if (!p.waitForStarted()) return {};
    for (const QString& w : words) p.write(w.toUtf8() + "\n");
    // The command finishes at the end of its input; with the channel left open, the wait below
    // would last until its timeout.
    p.closeWriteChannel();
    p.waitForFinished();
    QList<Answer> answers;
    for (const QByteArray& raw : p.readAllStandardOutput().split('\n')) {
        const QString line = QString::fromUtf8(raw);
        // The first character gives the verdict, and lines with other beginnings, such as the
        // version banner and the blank separators, are passed over. From "& wrld 2 0: world, weld"
        // the part after the first ": " is split into "world" and "weld".
        if (line.startsWith(u'*') || line.startsWith(u'+') || line.startsWith(u'-'))
            answers.append(Answer{true, {}});
        else if (line.startsWith(u'#'))
            answers.append(Answer{false, {}});
        else if (line.startsWith(u'&'))
            answers.append(Answer{false, line.section(QStringLiteral(": "), 1).split(QStringLiteral(", "))});
    }
    return answers;
}

TEST_F(SpellDictionaryTest, AgreesWithHunspellCommand) {
    if (QStandardPaths::findExecutable(QStringLiteral("hunspell")).isEmpty())
        GTEST_SKIP() << "hunspell command not installed (scripts/setup installs it)";
    // Answers are matched to words by position, so each entry must be a single token to the
    // command. "naïve" has a letter that neither Windows-1251 nor KOI8-R can hold.
    const QStringList words = {
        "оплата", "оплатой", "оплату", "оплатв", "сума",  "счёт",   "счет", "Счёт", "ёлка",   "Ёлка",  "ЁЛКА",
        "елка",   "договр",  "платёж", "hello",  "Hello", "worlds", "wrld", "chek", "checks", "xyzzy", "naïve",
    };
    for (const char* dir : {"utf8", "cp1251", "koi8r"}) {
        SCOPED_TRACE(dir);
        const QString base = kData + u'/' + QLatin1String(dir) + QStringLiteral("/ru-en");
        TSpellDictionaryConfig::Init(base + ".aff", base + ".dic");
        ISpellDictionaryPtr d = GetSpellDictionary();
        const QList<Answer> expected = CommandAnswers(base, words);
        // Must stop the test on a mismatch, because the loop indexes both lists with the same i.
        ASSERT_EQ(expected.size(), words.size());
        int misspelt = 0, withSuggestions = 0;
        for (int i = 0; i < words.size(); ++i) {
            Answer ours;
            ours.correct = d->Spell(words[i]);
            // The command lists no suggestions for a correct word, so ours stay empty there as
            // well.
            if (!ours.correct) d->Suggest(words[i], ours.suggestions);
            EXPECT_EQ(ours, expected[i]) << words[i].toStdString() << ": " << ours.suggestions.join(u',').toStdString()
                                         << " / " << expected[i].suggestions.join(u',').toStdString();
            // These totals keep the comparison from passing on answers that are all alike.
            misspelt += !ours.correct;
            withSuggestions += !ours.suggestions.isEmpty();
        }
        // The table covers both outcomes and both kinds of mistakes.
        EXPECT_GE(misspelt, 8);
        EXPECT_GE(withSuggestions, 5);
        // Words the command's own tokenizer would cut or skip.
        EXPECT_TRUE(d->Spell(QStringLiteral("12")));
        EXPECT_FALSE(d->Spell(QStringLiteral("abc123")));
    }
}

} // namespace

namespace {

// The default pair beside the library joins the Debian Russian and English
// dictionaries: a word is correct in it exactly when one of them accepts it.
TEST_F(SpellDictionaryTest, DefaultDictionaryJoinsDebianOnes)
{
    // This test needs both system dictionaries installed here; it has no skip.
    const QString debian = QStringLiteral("/usr/share/hunspell/");
    TSpellDictionaryConfig::Init(debian + "ru_RU.aff", debian + "ru_RU.dic");
    ISpellDictionaryPtr ru = GetSpellDictionary();
    TSpellDictionaryConfig::Init(debian + "en_US.aff", debian + "en_US.dic");
    ISpellDictionaryPtr en = GetSpellDictionary();
    // Brings back the default paths, so the next request loads the joined pair; ru and en stay
    // usable through their own pointers.
    ResetSpellState();
    ISpellDictionaryPtr both = GetSpellDictionary();
    EXPECT_EQ(both->GetDicEncoding(), QStringLiteral("UTF-8"));
    const QStringList words = {"платёж", "платежей", "Оплатой", "договору", "Москва", "ёлки", "words", "checked",
                               "Hello", "1st", "22nd", "don't", "оплатв", "платижей", "wrld", "chekced", "ghbdtn",
                               "сумма", "summa", "Moscow", "MOSCOW", "москва"};
    int accepted = 0;
    for (const QString& w : words) {
        SCOPED_TRACE(w.toStdString());
        // The expected answer is computed from the installed dictionaries rather than written
        // down, so it follows their contents.
        const bool expected = ru->Spell(w) || en->Spell(w);
        EXPECT_EQ(both->Spell(w), expected);
        accepted += expected;
    }
    EXPECT_GE(accepted, 12);
    // With 22 words, between 12 and 17 must be accepted, so a dictionary that takes everything or
    // nothing cannot pass.
    EXPECT_LE(accepted, int(words.size()) - 5);
    QStringList s;
    // One dictionary must offer corrections in both alphabets. Only the presence of the right word
    // is required, since the rest of the list and its order depend on the dictionaries.
    both->Suggest(QStringLiteral("оплатв"), s);
    EXPECT_TRUE(s.contains(QStringLiteral("оплата")));
    both->Suggest(QStringLiteral("wrld"), s);
    EXPECT_TRUE(s.contains(QStringLiteral("world")));
}

} // namespace
