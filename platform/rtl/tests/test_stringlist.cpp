/*
 * Drives TStringList through its text forms, name lookups, sorted mode, file storage and sorting,
 * comparing the outcome with plain QStringList tables. Lists mostly come from listOf and are read
 * back through ToQStringList, so a failure shows the whole content. Within a test the steps build
 * on one list: later indexes hold only because earlier lines added, removed or reordered items.
 * Sort is checked against std::stable_sort over QString::compare, with object pointers telling
 * equal strings apart.
 */
#include "rtl/Exception.h"
#include "rtl/StringList.h"

#include "qstring_print.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

using namespace rtl;

static TStringList listOf(const QStringList& items) {
    TStringList l;
    l.AddStrings(items);
    return l;
}

TEST(StringList, CommaTextRoundTrips) {
    struct Case {
        QStringList items;
        QString text;
    } cases[] = {
        {{"a", "b", "c"}, "a,b,c"},
        {{"a b", "c"}, "\"a b\",c"},
        {{"say \"hi\""}, "\"say \"\"hi\"\"\""},
        {{"x,y", "z"}, "\"x,y\",z"},
        {{"a", "", "b"}, "a,,b"},
        {{""}, "\"\""},
        {{}, ""},
        {{"tab\there"}, "\"tab\there\""},
        {{"Да", "Нет"}, QString::fromUtf8("Да,Нет")},
        {{"a", ""}, "a,"},
    };
    // Each row is checked in both directions, with a fresh list for the reading half. A single
    // empty string must be written as two quotes, because the empty text already stands for a list
    // without items.
    for (const Case& c : cases) {
        TStringList l = listOf(c.items);
        EXPECT_EQ(l.CommaText(), c.text);
        TStringList back;
        back.SetCommaText(c.text);
        EXPECT_EQ(back.ToQStringList(), c.items) << c.text.toStdString();
    }
}

TEST(StringList, ReadingCommaTextAndDelimitedText) {
    struct Case {
        QString text;
        QStringList items;
    } cases[] = {
        {"  a , b ,c", {"a", "b", "c"}}, // blanks around delimiters skipped
        {"a b,c", {"a", "b", "c"}},      // an unquoted blank ends a field
        {"\"a, b\" , \"c\"\"d\"", {"a, b", "c\"d"}},
        {"\"ab\"cd,e", {"ab", "cd", "e"}},
        {"\"open", {"open"}}, // unterminated quote runs to the end
        {",1", {"", "1"}},
        {"1,,2", {"1", "", "2"}},
        {"1,2,", {"1", "2", ""}},
        {"\r\n a", {"a"}},
    };
    for (const Case& c : cases) {
        TStringList l;
        l.SetCommaText(c.text);
        EXPECT_EQ(l.ToQStringList(), c.items) << c.text.toStdString();
    }
    // With a semicolon and an apostrophe set, the unquoted "c d" still splits at the blank.
    // CommaText of the same list keeps to comma and double quote, so a;b and it's come out
    // unquoted there.
    TStringList l;
    l.SetDelimiter(u';');
    l.SetQuoteChar(u'\'');
    l.SetDelimitedText("'a;b';c d;'it''s'");
    EXPECT_EQ(l.ToQStringList(), QStringList({"a;b", "c", "d", "it's"}));
    EXPECT_EQ(l.DelimitedText(), "'a;b';c;d;'it''s'");
    EXPECT_EQ(l.CommaText(), "a;b,c,d,it's");
}

TEST(StringList, TextLines) {
    TStringList l;
    // CR LF, LF and CR each end a line, and CR LF counts once, so d is followed by a single empty
    // line. Text ends the last line too, which is why "x\r\n" must read as one line, not two.
    l.SetText("a\r\nb\nc\rd\r\n\r\ne");
    EXPECT_EQ(l.ToQStringList(), QStringList({"a", "b", "c", "d", "", "e"}));
    EXPECT_EQ(l.Text(), "a\r\nb\r\nc\r\nd\r\n\r\ne\r\n");
    l.SetText("x\r\n");
    EXPECT_EQ(l.Count(), 1);
    l.SetText("");
    EXPECT_EQ(l.Count(), 0);
    EXPECT_EQ(l.Text(), "");
}

TEST(StringList, NamesAndValues) {
    TStringList l = listOf({"Key=1", "other=a=b", "plain", "=empty"});
    EXPECT_EQ(l.Names(0), "Key");
    EXPECT_EQ(l.Names(2), "");
    EXPECT_EQ(l.Values("KEY"), "1"); // case-insensitive by default
    EXPECT_EQ(l.Values("other"), "a=b");
    EXPECT_EQ(l.Values("missing"), "");
    EXPECT_EQ(l.ValueFromIndex(1), "a=b");
    EXPECT_EQ(l.ValueFromIndex(2), ""); // a line without '=' has no value
    // Index 3 is "=empty". The line "plain" at index 2 also reports an empty name, but without '='
    // it must not match.
    EXPECT_EQ(l.IndexOfName(""), 3);
    l.SetValues("Key", "2");
    EXPECT_EQ(l[0], "Key=2");
    l.SetValues("new", "x");
    EXPECT_EQ(l[4], "new=x");
    // An empty value removes the line, so "plain" moves from index 2 to 1, which the IndexOf check
    // below relies on.
    l.SetValues("other", "");
    EXPECT_EQ(l.IndexOfName("other"), -1);
    l.SetCaseSensitive(true);
    EXPECT_EQ(l.Values("KEY"), "");
    EXPECT_EQ(l.IndexOf("plain"), 1);
    EXPECT_EQ(l.IndexOf("PLAIN"), -1);
}

TEST(StringList, SortedAndDuplicates) {
    TStringList l = listOf({"b", "C", "a"});
    int marker = 7;
    // The marker is tied to "b" while it is still at index 0; sorting moves both to index 1.
    l.SetObjects(0, &marker);
    l.SetSorted(true);
    EXPECT_EQ(l.ToQStringList(), QStringList({"a", "b", "C"}));
    EXPECT_EQ(l.Objects(1), &marker); // objects travel with their strings
    EXPECT_EQ(l.Add("B"), 1);         // dupIgnore: existing index, nothing added
    EXPECT_EQ(l.Count(), 3);
    l.SetDuplicates(TDuplicates::dupAccept);
    l.Add("B");
    EXPECT_EQ(l.Count(), 4);
    // The new rule applies to later adds: the pair B and b accepted before stays in the list, as
    // the index of the marker shows.
    l.SetDuplicates(TDuplicates::dupError);
    EXPECT_THROW(l.Add("a"), EStringListError);
    EXPECT_EQ(l.Add("aa"), 1);
    int idx = -1;
    EXPECT_TRUE(l.Find("c", idx));
    EXPECT_EQ(idx, 4);
    EXPECT_EQ(l.IndexOfObject(&marker), 3); // a, aa, B, b, C
    try {
        l.Insert(0, "z");
        ADD_FAILURE();
    } catch (const EStringListError& e) { EXPECT_EQ(e.Message(), "Operation not allowed on sorted list"); }
    l.SetValues("k", "v"); // allowed on a sorted list: placed in order
    EXPECT_EQ(l.IndexOf("k=v"), 5);
    // The old k=v is replaced, not joined by a second line, and k=w takes the same last place
    // after C.
    l.SetValues("k", "w");
    EXPECT_EQ(l.IndexOf("k=w"), 5);
    try {
        (void)l[99];
        ADD_FAILURE();
    } catch (const EStringListError& e) { EXPECT_EQ(e.Message(), "List index out of bounds (99)"); }
    l.SetCaseSensitive(true); // re-sorts: upper case first
    EXPECT_EQ(l[0], "B");
}

TEST(StringList, FilesInACodePage) {
    QTemporaryDir tmp;
    const QString path = tmp.path() + "/list.txt";
    TStringList l = listOf({QString::fromUtf8("Платёж"), "line 2"});
    l.SaveToFile(path, CodePage::Cp866);
    // The file is opened without text mode, so the raw line ends and code page bytes are what gets
    // compared.
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), StringToCp866(QString::fromUtf8("Платёж\r\nline 2\r\n")));
    f.close();
    TStringList back;
    back.LoadFromFile(path, CodePage::Cp866);
    EXPECT_EQ(back.ToQStringList(), l.ToQStringList());
    back.LoadFromFile(path); // read as CP1251: same bytes, other letters
    EXPECT_EQ(back[0], Cp1251ToString(StringToCp866(QString::fromUtf8("Платёж"))));
    EXPECT_THROW(back.LoadFromFile(tmp.path() + "/missing.txt"), EFOpenError);
    EXPECT_THROW(l.SaveToFile(tmp.path() + "/no/such/dir/x.txt"), EFCreateError);
    int changes = 0;
    l.OnChange = [&] { ++changes; };
    // Two adds inside the update bracket must be reported as one change.
    l.BeginUpdate();
    l.Add("x");
    l.Add("y");
    l.EndUpdate();
    EXPECT_EQ(changes, 1);
}

// Sort gives the order of a stable sort by the list's case rule compared pair by pair, objects
// travelling with their strings: over every UTF-16 unit (lone surrogates too, also beside
// letters), pairs beyond the Basic Multilingual Plane, letters whose folded forms differ from
// their lower case forms (final sigma, dotted and dotless i, sharp s, Cyrillic io), and strings
// equal but for case, which keep the order they came in.
TEST(StringList, SortKeepsTheOrderOfPairwiseComparison) {
    QStringList items;
    for (int u = 0; u < 0x10000; ++u) items << QString(QChar(char16_t(u)));
    QStringList pool = {"a", "A", "b", "Z", "ß", "SS", "ss", "ς", "Σ", "σ", "İ", "ı", "i", "I",
                        "ё", "Ё", "е", "я", "Я", "𐐀", "𐐨", "😀", "\uffff", "\ue000", "", "0"};
    pool << QString(QChar(0xD801)) << QString(QChar(0xDC28)) << QString(QChar(0xDC00)); // lone halves
    // A fixed seed makes the same strings on every run, so a failure can be repeated. The unsigned
    // arithmetic wraps by definition, and next gives 0 to 32767.
    unsigned seed = 12345;
    const auto next = [&] {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) & 0x7fff;
    };
    for (int i = 0; i < 4000; ++i) {
        QString s;
        // Joins one to four pool entries. Lone halves can meet here: 0xD801 followed by 0xDC28
        // becomes the valid pair for U+10428.
        for (int k = int(next() % 4); k >= 0; --k) s += pool[int(next() % pool.size())];
        items << s;
    }
    for (const bool caseSensitive : {false, true}) {
        TStringList l;
        l.SetCaseSensitive(caseSensitive);
        // Only the addresses matter: the tag at i identifies item i after sorting, even among
        // strings that compare equal. The vector has its full size from the start, so the pointers
        // stay valid.
        std::vector<int> tags(size_t(items.size()));
        for (int i = 0; i < items.size(); ++i) l.AddObject(items[i], &tags[size_t(i)]);
        std::vector<int> order(size_t(items.size()));
        for (size_t i = 0; i < order.size(); ++i) order[i] = int(i);
        const Qt::CaseSensitivity cs = caseSensitive ? Qt::CaseSensitive : Qt::CaseInsensitive;
        std::stable_sort(order.begin(), order.end(),
                         [&](int a, int b) { return QString::compare(items[a], items[b], cs) < 0; });
        l.Sort();
        int wrong = 0;
        // Stops after five mismatches, since one early slip could shift thousands of positions.
        for (size_t i = 0; i < order.size() && wrong < 5; ++i)
            if (l.Objects(int(i)) != &tags[size_t(order[i])]) {
                ADD_FAILURE() << "case sensitive " << caseSensitive << ", position " << i << ": "
                              << l[int(i)].toStdString() << " instead of " << items[order[i]].toStdString();
                ++wrong;
            }
    }
}
