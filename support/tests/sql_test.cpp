// Parameter value lists, conditional fragments, IN builders, the abstract query.
#include <gtest/gtest.h>

#include <QStringList>

#include "rtl/DateUtils.h"
#include "rtl/Exception.h"
#include "rtl/Variant.h"
#include "support/PQueryUtilsEx.h"
#include "support/Un_Tools.h"

using namespace zembo;
using rtl::Variant;

namespace {
// A query that records what reaches its slots.
struct Recorder : TCustomRunQuery {
    // One tagged entry per slot call, in call order, so a test can check which slot a value's type
    // chose, and that values arrive before the run.
    QStringList got;
    void DoRunEx(QObject*, const QString& sql, bool flag) override {
        got << QStringLiteral("run:%1:%2").arg(sql).arg(flag);
    }
    void addDate(rtl::TDateTime v) override {
        // In this format "nn" is minutes, because "mm" is the month; seconds are dropped, so
        // 10:30:00 is recorded as 10:30.
        got << QStringLiteral("date:") + rtl::FormatDateTime(QStringLiteral("yyyy-mm-dd hh:nn"), v);
    }
    void addStr(const QString& v) override { got << QStringLiteral("str:") + v; }
    void addLong(int64_t v) override { got << QStringLiteral("long:%1").arg(v); }
    void addInt(int v) override { got << QStringLiteral("int:%1").arg(v); }
    void addCurr(rtl::Currency v) override { got << QStringLiteral("curr:%1").arg(v.ToDouble()); }
};

// Gives the elements as text, in index order. A Null list has no bounds to read and counts as
// having no items, and a Null element comes out as an empty text.
QStringList items(const Variant& list) {
    QStringList out;
    if (list.IsNull()) return out;
    for (int i = rtl::VarArrayLowBound(list, 1); i <= rtl::VarArrayHighBound(list, 1); ++i)
        out << rtl::VarToStr(list.Item(i));
    return out;
}

QString numbers(int n) {
    QStringList v;
    for (int i = 1; i <= n; ++i) v << QString::number(i);
    return v.join(QLatin1Char(','));
}

// The expected text of n placeholders. Index 0 writes the opening, each later multiple of the
// block size writes the separator, and the rest write ",?". With n = 1200 and block = 500 the
// breaks fall at 500 and 1000, which gives blocks of 500, 500 and 200. The brackets that close the
// last block are left to the caller.
QString placeholders(const QString& field, int n, int block, const QString& open, const QString& sep) {
    QString text;
    for (int i = 0; i < n; ++i) {
        if (i % block)
            text += QStringLiteral(",?");
        else
            text += (i ? sep : open) + QStringLiteral("?");
    }
    Q_UNUSED(field);
    return text;
}
} // namespace

TEST(ParamLists, AppendUnionAndDump) {
    // Null is the empty list: the first append turns it into an array that starts at index 0.
    Variant list = Variant::Null();
    AddToVarArrayInt(list, 1);
    AddToVarArrayStr(list, QStringLiteral("a"));
    ASSERT_TRUE(list.IsArray());
    EXPECT_EQ(rtl::VarArrayLowBound(list, 1), 0);
    EXPECT_EQ(rtl::VarArrayHighBound(list, 1), 1);
    EXPECT_EQ(list.Item(0).VarType(), rtl::varInteger);
    EXPECT_EQ(VarArrayToString(list), QStringLiteral("Массив (2):\r\n   [0]=\"1\"\r\n   [1]=\"a\""));
    // A value that is not an array is dumped on a single line without a count, after the given
    // prefix. Null is written without quotes, which keeps it apart from the text "NULL".
    EXPECT_EQ(VarArrayToString(Variant::Null(), QStringLiteral("> ")), QStringLiteral("> Значение=NULL"));
    EXPECT_EQ(VarArrayToString(Variant(5)), QStringLiteral("Значение=\"5\""));

    Variant empty = Variant::Null();
    // The last argument is the number of copies to append. Zero copies leave the list Null instead
    // of making an empty array.
    AddToVarArray(empty, Variant(7), 0);
    EXPECT_TRUE(empty.IsNull());
    AddToVarArray(empty, Variant(7), 3);
    EXPECT_EQ(items(empty), (QStringList{"7", "7", "7"}));

    // 5000000000 does not fit in 32 bits (the limit is 2147483647), so the element must keep its
    // 64-bit type. Currency and date must likewise keep theirs, since the element type later
    // decides how a value is fed to a query.
    AddToVarArrayInt64(list, 5000000000LL);
    AddToVarArrayCurrency(list, rtl::Currency::FromDouble(12.5));
    AddToVarArrayDateTime(list, rtl::EncodeDate(2026, 3, 5));
    EXPECT_EQ(list.Item(2).VarType(), rtl::varInt64);
    EXPECT_EQ(list.Item(3).VarType(), rtl::varCurrency);
    EXPECT_EQ(list.Item(4).VarType(), rtl::varDate);

    // An array is joined element by element, while a Null or a single value is added as one
    // element. The result is 1, 2, Null, 3, hence the high bound of 3.
    Variant u = Variant::Null();
    VarArrayUnion(u, rtl::VarArrayOf({Variant(1), Variant(2)}));
    VarArrayUnion(u, Variant::Null());
    VarArrayUnion(u, Variant(3));
    EXPECT_EQ(rtl::VarArrayHighBound(u, 1), 3);
    EXPECT_TRUE(u.Item(2).IsNull());
    Variant notAList = Variant(QStringLiteral("x"));
    VarArrayUnion(notAList, Variant(1)); // neither Null nor an array: untouched
    EXPECT_EQ(notAList.VarType(), rtl::varString);

    // An unassigned list fails with the located chain.
    Variant unassigned;
    // Unassigned is not the same as Null: it raises an error instead of starting a list. The
    // message opens with the header of AddToVarArray, not of the typed helper called here.
    try {
        AddToVarArrayInt(unassigned, 1);
        FAIL();
    } catch (const rtl::Exception& e) {
        EXPECT_TRUE(
            e.Message().startsWith(rtl::RoutineHeader(QStringLiteral("Kandri"), QStringLiteral("AddToVarArray"))))
            << e.Message().toStdString();
    }
}

TEST(ParamLists, DelimitedTextsAndFragments) {
    // A separator ends an item, so a trailing one adds nothing: "1,2," gives two items. A leading
    // or doubled separator does produce an empty item, and an empty text gives no items.
    struct Case {
        const char* text;
        QStringList expected;
    } cases[] = {
        {"1,2,", {"1", "2"}}, {",1", {"", "1"}}, {"1,,2", {"1", "", "2"}}, {"", {}}, {"a", {"a"}},
    };
    for (const auto& c : cases) {
        Variant list = Variant::Null();
        AddStrListToVarArray(list, QString::fromUtf8(c.text), QStringLiteral(","));
        EXPECT_EQ(items(list), c.expected) << c.text;
    }
    Variant list = Variant::Null();
    // An empty fragment means the condition is switched off. Its value must then stay out of the
    // list too, or the values after it would shift against their placeholders.
    EXPECT_EQ(SubSQL_AddParamValueInt(QString(), list, 5), QString());
    EXPECT_TRUE(list.IsNull());
    const QString f = QStringLiteral(" And P.DocumentClass_Id = ?");
    EXPECT_EQ(SubSQL_AddParamValueInt(f, list, 5), f);
    EXPECT_EQ(SubSQL_AddParamValueStr(QString(), list, QStringLiteral("x")), QString());
    // The fragment comes back as it was given and is not expanded, so the caller must write as
    // many placeholders as the text has items: here two for "a;b".
    EXPECT_EQ(
        SubSQL_AddParamValueStrList(QStringLiteral(" In (?,?)"), list, QStringLiteral("a;b"), QStringLiteral(";")),
        QStringLiteral(" In (?,?)"));
    // A Null value still takes its place in the list, because the placeholder is in the text; it
    // is the empty last item below. The "x" passed with an empty fragment is absent.
    EXPECT_EQ(SubSQL_AddParamValue(QStringLiteral("?"), list, Variant::Null()), QStringLiteral("?"));
    EXPECT_EQ(items(list), (QStringList{"5", "a", "b", ""}));
}

TEST(InBuilders, PlaceholderBlocksTable) {
    struct Case {
        QString values;
        // The largest number of placeholders one "In (...)" may hold.
        int block;
        QString sql;
        QString valueText;
    };
    const QString F = QStringLiteral("P.Budget_Id");
    // A single block has no outer brackets; several are joined by "or" and bracketed together, so
    // that an "And" around them applies to the whole. Two values with a block of 2 fill it exactly
    // and must not open an empty second one. Of the empty items, a leading one is dropped from
    // both results, while one in the middle keeps its placeholder and its value.
    const std::vector<Case> cases = {
        {"1,2,3", 500, "P.Budget_Id In (?,?,?)", "1,2,3"},
        {"1,2,3", 2, "(P.Budget_Id In (?,?) or P.Budget_Id In (?))", "1,2,3"},
        {"1,2", 2, "P.Budget_Id In (?,?)", "1,2"},
        {"", 500, "", ""},
        {",1", 500, "P.Budget_Id In (?)", "1"},
        {"1,,2", 500, "P.Budget_Id In (?,?,?)", "1,,2"},
        {"1,2,", 500, "P.Budget_Id In (?,?)", "1,2"},
        {numbers(1200), 500, "(" + placeholders(F, 1200, 500, F + " In (", ") or " + F + " In (") + "))",
         numbers(1200)},
    };
    for (const Case& c : cases) {
        // Both outputs start with leftover text, so a case passes only if the builder overwrites
        // them, even when there are no values.
        QString sql = QStringLiteral("old"), valueText = QStringLiteral("old");
        DoBuild_SQL_WHERE_IN_Ex(F, c.values, sql, valueText, c.block, QStringLiteral(","));
        EXPECT_EQ(sql, c.sql) << c.values.left(20).toStdString();
        EXPECT_EQ(valueText, c.valueText);
        // The caller's parameter list: one value per placeholder, in order.
        Variant params = Variant::Null();
        // The value text is split again by a different routine, so both must agree on what counts
        // as an item. One item more or less would bind the later values to the wrong placeholders.
        AddStrListToVarArray(params, valueText, QStringLiteral(","));
        EXPECT_EQ(items(params).size(), sql.count(QLatin1Char('?')));
        if (c.values == ",1") { EXPECT_EQ(items(params), QStringList{"1"}); }
        if (c.values == "1,,2") { EXPECT_EQ(items(params), (QStringList{"1", "", "2"})); }
    }
    QString sql, valueText;
    DoBuild_SQL_WHERE_IN_Ex(F, numbers(1200), sql, valueText);
    // Two joints mean three blocks, which 1200 values give for a default block size between 400
    // and 599.
    EXPECT_EQ(sql.count(QStringLiteral(" or ")), 2);
    EXPECT_EQ(sql.count(QLatin1Char('?')), 1200);
}

TEST(InBuilders, InlineValuesMustBeIntegers) {
    EXPECT_EQ(DoBuild_SQL_WHERE_IN(QStringLiteral("P.Budget_Id"), QStringLiteral("7,8")),
              QStringLiteral("P.Budget_Id In (7,8)"));
    EXPECT_EQ(DoBuild_SQL_WHERE_IN(QStringLiteral("F"), QStringLiteral("1,2,3"), 2),
              QStringLiteral("(F In (1,2) or F In (3))")); // blocks bracketed as a whole
    EXPECT_EQ(DoBuild_SQL_WHERE_IN(QStringLiteral("F"), QString()), QString());
    // The number is written and not the item's own text, so the blanks and the plus sign
    // disappear.
    EXPECT_EQ(DoBuild_SQL_WHERE_IN(QStringLiteral("F"), QStringLiteral(" 5 ,+6")), QStringLiteral("F In (5,6)"));
    // Inline values become part of the SQL text, so anything but an integer must raise an error.
    // That includes the empty item in "1,,2", which the placeholder builder accepts.
    for (const char* bad : {"1,x", "1) or (1=1", "1,,2", "1;drop table t"}) {
        try {
            DoBuild_SQL_WHERE_IN(QStringLiteral("F"), QString::fromUtf8(bad));
            ADD_FAILURE() << bad;
        } catch (const rtl::Exception& e) {
            EXPECT_TRUE(e.Message().startsWith(
                rtl::RoutineHeader(QStringLiteral("Un_Tools"), QStringLiteral("DoBuild_SQL_WHERE_IN"))));
        }
    }
    // The counter and the text carry the state from call to call and must be passed on together.
    // With a block of 2 the third value closes the first bracket and opens the next. The first
    // opening and the last closing bracket are not written here.
    int counter = 0;
    QString text;
    for (const char* v : {"10", "11", "12"})
        AddInRefSqlEx(counter, text, QString::fromLatin1(v), QStringLiteral("P.Id"), 2);
    EXPECT_EQ(text, QStringLiteral("10,11) Or P.Id In (12"));
    EXPECT_THROW(AddInRefSqlEx(counter, text, QStringLiteral("1 or 1=1"), QStringLiteral("P.Id"), 2),
                 rtl::EConvertError);
}

TEST(InBuilders, AddInRefSqlBlocksKeepTheOpenedField) {
    struct Case {
        const char* open;
        int n;
    } cases[] = {{"(P.Id In(", 3},    {"(P.Id In(", 900},          {"(P.Id In(", 901},
                 {"(P.Id In(", 1800}, {"(P.Document_Id In(", 901}, {"(P.Document_Id In(", 0},
                 {"(P.Id In(", 0}};
    // 900 placeholders fit one block, the 901st opens a second, and 1800 fill two blocks without
    // starting a third.
    for (const auto& c : cases) {
        const QString open = QString::fromLatin1(c.open);
        // Cuts the leading bracket and the four characters " In(": the 9 characters of "(P.Id In("
        // leave the 4 of "P.Id".
        const QString field = open.mid(1, open.size() - 5);
        QString text = open;
        int counter = 0;
        for (int i = 0; i < c.n; ++i) AddInRefSql(counter, text);
        // Closes both the list and the outer bracket. When nothing was added it must remove the
        // opening as well, since "In()" is not valid SQL; the expected text is then empty.
        EndInRefSql(text);
        QString expected;
        if (c.n > 0) {
            for (int i = 0; i < c.n; ++i) {
                if (i == 0)
                    expected = open;
                else if (i % 900 == 0)
                    expected += QStringLiteral(") Or ") + field + QStringLiteral(" In(");
                else
                    expected += QStringLiteral(", ");
                expected += QLatin1Char('?');
            }
            expected += QStringLiteral("))");
        }
        EXPECT_EQ(text, expected) << c.open << c.n;
        // The counter holds the total and is not reset when a new block starts.
        EXPECT_EQ(counter, c.n);
    }
    QString three = QStringLiteral("(P.Id In(");
    int k = 0;
    for (int i = 0; i < 3; ++i) AddInRefSql(k, three);
    EndInRefSql(three);
    EXPECT_EQ(three, QStringLiteral("(P.Id In(?, ?, ?))"));
}

TEST(CustomRunQuery, TypedFeedingAndFragments) {
    Recorder q;
    const Variant mixed =
        rtl::VarArrayOf({Variant::Null(), Variant(3), Variant::FromDate(rtl::EncodeDateTime(2026, 3, 5, 10, 30, 0, 0)),
                         Variant("x"), Variant(rtl::Currency::FromDouble(12.5)), Variant(7LL)});
    // Each element goes to the slot for its type and the query runs last. The Null is skipped, so
    // six elements make five feeds, and the currency value arrives as text through addStr, not
    // through addCurr.
    q.RunEx(nullptr, QStringLiteral("select 1"), mixed, true);
    EXPECT_EQ(q.got, (QStringList{"int:3", "date:2026-03-05 10:30", "str:x", "str:12.5", "long:7", "run:select 1:1"}));

    q.got.clear();
    EXPECT_EQ(q.SubSQLQueryParamStr(QString(), QStringLiteral("a")), QString());
    EXPECT_EQ(q.SubSQLQueryParamInt(QStringLiteral(" and A=?"), 4), QStringLiteral(" and A=?"));
    q.SubSQLQueryParamLong(QStringLiteral("?"), 9);
    // The leading empty item is fed as an empty text, while the trailing separator in the next
    // call adds no third number.
    q.SubSQLQueryParamStrList(QStringLiteral("?"), QStringLiteral(",1"), QStringLiteral(","));
    q.SubSQLQueryParamIntList(QStringLiteral("?"), QStringLiteral("1;2;"), QStringLiteral(";"));
    EXPECT_EQ(q.got, (QStringList{"int:4", "long:9", "str:", "str:1", "int:1", "int:2"}));
    try {
        q.AddIntList(QStringLiteral(",1"), QStringLiteral(",")); // the empty first item is not an integer
        FAIL();
    } catch (const rtl::Exception& e) {
        EXPECT_TRUE(e.Message().startsWith(rtl::MethodHeader(
            QStringLiteral("PQueryUtilsEx"), QStringLiteral("TCustomRunQuery"), QStringLiteral("AddIntList"))));
    }

    q.got.clear();
    Variant v(5);
    // With true as the last argument the value is not fed and the caller's variant is cleared,
    // though the fragment is still returned. With false, below, the value is fed and the variant
    // keeps its 6.
    EXPECT_EQ(q.SubSQLQueryParamVariant(QStringLiteral(" "), v, true), QStringLiteral(" "));
    EXPECT_TRUE(q.got.isEmpty());
    EXPECT_TRUE(v.IsEmpty());
    Variant w(6);
    q.SubSQLQueryParamVariant(QStringLiteral("?"), w, false);
    EXPECT_EQ(q.got, QStringList{"int:6"});
    EXPECT_EQ(w.ToInteger(), 6);
}

TEST(CustomRunQuery, MarkedRowsCondition) {
    Recorder q;
    const QStringList three{"a", "b", "c"};
    const Variant key(QStringLiteral("k"));
    // The key is fed before the rows because its placeholder stands first in the text; changing
    // one order without the other would bind the values wrongly.
    EXPECT_EQ(q.SubSQLQueryParamBoormarkList(QStringLiteral(" And (%s)"), QStringLiteral("F"), &three, &key),
              QStringLiteral(" And (F = ? or (F In (?,?,?)))"));
    EXPECT_EQ(q.got, (QStringList{"str:k", "str:a", "str:b", "str:c"}));

    q.got.clear();
    QStringList many;
    // One row more than a block holds: 500 placeholders go into the first block and the last one
    // into a second.
    for (int i = 0; i < 501; ++i) many << QString::number(i);
    const QString text = q.SubSQLQueryParamBoormarkList(QStringLiteral(" (%s)"), QStringLiteral("F"), &many, nullptr);
    EXPECT_EQ(text,
              QStringLiteral(" ((F In (?") + QStringLiteral(",?").repeated(499) + QStringLiteral(")) or (F In (?)))"));
    EXPECT_EQ(q.got.size(), 501);

    q.got.clear();
    const Variant null = Variant::Null();
    const QStringList none;
    // With neither key nor rows the whole template vanishes, "And" included, so no empty brackets
    // reach the SQL. A Null key counts as no key, just like a null pointer.
    EXPECT_EQ(q.SubSQLQueryParamBoormarkList(QStringLiteral(" And (%s)"), QStringLiteral("F"), &none, &null),
              QString());
    EXPECT_EQ(q.SubSQLQueryParamBoormarkList(QStringLiteral(" And (%s)"), QStringLiteral("F"), nullptr, nullptr),
              QString());
    EXPECT_TRUE(q.got.isEmpty());
}
