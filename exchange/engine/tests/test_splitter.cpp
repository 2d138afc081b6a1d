// The document-group splitter against the local server: packets, their
// attributes and the SQL it sends.
#include "QimLib/tests/SessionFixture.h"
#include "cds/ClientDataSet.h"
#include "exchange/engine/Un_ChoiceDataDivideToGroups.h"

#include <QRegularExpression>

using namespace exchange;

namespace {

// One payment request row to insert. The amount stays text because addDocs pastes it into the
// INSERT as a bare SQL number, so "0.005" reaches the server exactly as written.
struct Doc {
    int id;
    int cls;
    int budget;
    int estimate;
    const char* amount;
};

// Fixture for the tests that need a server. A test calls addDocs, configures a splitter with
// addGroup, calls run, and then reads the results through packetIds, packetAttrs and sqlSent. The
// members collect across calls: a test that runs the splitter twice has to clear packets (and
// numbered, if it checks it) in between, or the second run's results are added to the first's.
class SplitterTest : public SessionTest {
protected:
    void SetUp() override {
        SessionTest::SetUp();
        loginDemo();
        // The order of these three definitions matters, since addDocs appends records by position:
        // ID, DOCUMENT_ID, DOCUMENTCLASS_ID. They must be defined before CreateDataSet builds the
        // dataset from them.
        ds.FieldDefs().Add(QStringLiteral("ID"), cds::ftLargeint);
        ds.FieldDefs().Add(QStringLiteral("DOCUMENT_ID"), cds::ftLargeint);
        ds.FieldDefs().Add(QStringLiteral("DOCUMENTCLASS_ID"), cds::ftInteger);
        ds.CreateDataSet();
    }

    // Rows in PayRequest (and the list dataset), all marked unless listed.
    void addDocs(std::initializer_list<Doc> docs, QStringList unmarked = {}) {
        for (const Doc& d : docs) {
            // One arg(d.id) fills each %1 at once, so Id and Document_Id are equal and the number
            // is derived from them: id 900001 gives 900001, 900001 and 'N900001'. The later args
            // then take %2 to %5 in turn.
            server->exec(QStringLiteral("INSERT INTO PayRequest (Id, Document_Id, DocumentClass_Id, Budget_Id, "
                                        "Estimate_Id, Amount, Doc_Number) VALUES (%1, %1, %2, %3, %4, %5, 'N%1')")
                             .arg(d.id)
                             .arg(d.cls)
                             .arg(d.budget)
                             .arg(d.estimate)
                             .arg(QString::fromLatin1(d.amount)));
            ds.AppendRecord({rtl::Variant(int64_t(d.id)), rtl::Variant(int64_t(d.id)), rtl::Variant(d.cls)});
            // Marks are kept as decimal strings of the ID, the form in which run hands them to
            // Execute.
            if (!unmarked.contains(QString::number(d.id))) marked.append(QString::number(d.id));
        }
    }

    // Adds a group on PayRequest with two grouping fields. The SQL texts are templates: $FIELDS$
    // becomes the key and grouping columns, $ID$ a bracketed In condition with one ? per document,
    // and $ORDERBY$ the order clause with its own leading space, which is why no space precedes it
    // here. Tests change the returned group to vary one part.
    TDocumentGroup& addGroup(TDocumentGroupsSplitter& s, QStringList classes = {}) {
        TDocumentGroup& g = s.GroupAdd();
        g.FClasses = classes;
        s.AddGroupField(g, QStringLiteral("P.BUDGET_ID"), QStringLiteral("BUDGET_ID"));
        s.AddGroupField(g, QStringLiteral("P.ESTIMATE_ID"), QStringLiteral("ESTIMATE_ID"));
        g.FSQLGroup = QStringLiteral("select $FIELDS$ from PayRequest P where $ID$$ORDERBY$");
        g.FSourceKeyField = QStringLiteral("P.ID");
        g.FSQLData = QStringLiteral("select P.* from PayRequest P where $ID$ order by P.ID");
        g.FDataKeyField = QStringLiteral("P.ID");
        g.FFieldAmount = QStringLiteral("AMOUNT");
        // No detail query by default, so a test that wants child rows sets its own.
        g.FSQLDetail.clear();
        return g;
    }

    // Runs the splitter and keeps each delivered packet's XML; the packet
    // numbered stopAfter is refused (and kept all the same when told).
    bool run(TDocumentGroupsSplitter& s, int stopAfter = 0, bool keepRefused = false) {
        // Stores a deep copy, so later checks don't depend on what happens to the document after
        // the handler returns. A stopAfter of 0 refuses nothing. The test is >= on the size of
        // packets, so it counts packets left from an earlier run too.
        s.OnExecuteDocumentPacked = [this, stopAfter, keepRefused](TDocumentGroupsSplitter& sp, xmldom::Document packet,
                                                                   bool& result, int, QObject*) {
            packets.push_back(packet.documentElement().cloneNode(true));
            if (stopAfter && int(packets.size()) >= stopAfter) {
                result = false;
                if (keepRefused) sp.KeepPacket();
            }
        };
        s.OnPacketExecuteDataStart = [this](TDocumentGroupsSplitter&, int count) { numbered.append(count); };
        // Drops the jobs of the login and the inserts, so that sqlSent().front() is the first
        // query of this run.
        server->clearJobLog();
        return s.Execute(nullptr, ds, marked, QStringLiteral("DOCUMENTCLASS_ID"), QStringLiteral("DOCUMENT_ID"),
                         QStringLiteral("ID"));
    }

    // "attr=value" of each packet for the listed attributes.
    QStringList packetAttrs(const QString& name) const {
        QStringList out;
        for (const auto& p : packets) out.append(p.getAttribute(name));
        return out;
    }
    // One string per packet, holding its rows' ids in document order: a packet with two rows gives
    // "900001,900002". This shows both how the documents were cut and how they were sorted.
    QStringList packetIds() const {
        QStringList out;
        for (const auto& p : packets) {
            QStringList ids;
            for (xmldom::Node r = p.firstChild(); r; r = r.nextSibling()) ids.append(r.getAttribute("ID"));
            out.append(ids.join(u','));
        }
        return out;
    }
    // SQL texts of the runquery jobs sent.
    QStringList sqlSent() const {
        QStringList out;
        // The dot has to match line breaks as well, or a query written over several lines would
        // not be found. Jobs without a CDATA section are skipped, so positions in the result count
        // queries, not jobs.
        static const QRegularExpression cdata(QStringLiteral("<!\\[CDATA\\[(.*)\\]\\]>"),
                                              QRegularExpression::DotMatchesEverythingOption);
        for (const QString& j : jobsSent()) {
            auto m = cdata.match(j);
            if (m.hasMatch()) out.append(m.captured(1));
        }
        return out;
    }

    cds::TClientDataSet ds;
    QStringList marked;
    std::vector<xmldom::Node> packets;
    QList<int> numbered; // the documents of each packet asked to be numbered
};

// count and text are carried from call to call, and the last list is left open. With 3 items and a
// block of 2, the third item closes the full list and starts another: "P.ID In (?,?) or P.ID In
// (?".
TEST(SplitterText, InListsAreCutIntoBlocksAndClosed) {
    struct Case {
        int items;
        int block;
        QString expected;
    } cases[] = {
        {1, 900, "P.ID In (?"},
        {3, 900, "P.ID In (?,?,?"},
        {3, 2, "P.ID In (?,?) or P.ID In (?"},
    };
    for (const auto& c : cases) {
        int count = 0;
        QString text;
        for (int i = 0; i < c.items; ++i)
            AddInListItem(count, text, QStringLiteral("?"), QStringLiteral("or"), c.block, QStringLiteral("P.ID"));
        EXPECT_EQ(text, c.expected);
        EXPECT_EQ(count, c.items);
    }
    // Closes the open list and puts brackets around the whole. Without the outer pair, blocks
    // joined by "or" would bind wrongly next to an "and" in the surrounding query. Empty text
    // stays empty instead of turning into "()".
    EXPECT_EQ(DoSubSqlExpressionOfCloseForm(QStringLiteral("P.ID In (?")), QStringLiteral("(P.ID In (?))"));
    EXPECT_EQ(DoSubSqlExpressionOfCloseForm(QString()), QString());
    EXPECT_EQ(FieldNameWithoutPrefix(QStringLiteral("  P.BUDGET_ID ")), QStringLiteral("BUDGET_ID"));
}

TEST(SplitterText, SortFieldsKeepTheNamedGroupingAliasesInConfigurationOrder) {
    TDocumentGroupsSplitter s;
    TDocumentGroup& g = s.GroupAdd();
    s.AddGroupField(g, QStringLiteral("P.BUDGET_ID"), QStringLiteral("BUDGET_ID"));
    s.AddGroupField(g, QStringLiteral("P.ESTIMATE_ID"), QStringLiteral("estimate_id"));
    s.AddGroupField(g, QStringLiteral("P.ESTIMATE_ID"), QStringLiteral("ESTIMATE_ID")); // same alias: listed once
    // Aliases are compared without regard to case and the first spelling is kept, so "estimate_id"
    // stays and the later "ESTIMATE_ID" is dropped.
    EXPECT_EQ(s.FGroupFields, QStringList({"BUDGET_ID", "estimate_id"}));
    // Sort columns that are not grouping fields, such as P.DOC_DATE, drop out of the order. The
    // names match in any letter case, so "p.estimate_id" comes out as ESTIMATE_ID, and an empty
    // sort order still gives BUDGET_ID.
    struct Case {
        QString sort;
        QString order;
    } cases[] = {
        // the budget leads whatever the configuration sorts by: a packet is of one budget
        {"P.BUDGET_ID, P.DOC_DATE", "BUDGET_ID"},
        {"p.estimate_id,P.BUDGET_ID", "BUDGET_ID,ESTIMATE_ID"},
        {"", "BUDGET_ID"},
    };
    for (const auto& c : cases) {
        s.FSortOrder = c.sort;
        QStringList list;
        QString order;
        s.BuildSortFields(list, order);
        EXPECT_EQ(order, c.order) << c.sort.toStdString();
    }
    // Configuration text never reaches the query: words of the query
    // language and anything but column names are refused, naming the parameter.
    for (const char* bad :
         {"P.BUDGET_ID DESC, P.DOC_DATE", "P.BUDGET_ID; Drop Table T", "P.ID) Union Select (1", "Q.BUDGET_ID"}) {
        // A sort direction is refused as well, and so is a known column under another table
        // prefix: Q.BUDGET_ID fails although P.BUDGET_ID is a grouping field.
        s.FSortOrder = QString::fromUtf8(bad);
        QStringList list;
        QString order;
        try {
            s.BuildSortFields(list, order);
            ADD_FAILURE() << "taken: " << bad;
        } catch (const rtl::Exception& e) {
            EXPECT_TRUE(e.Message().contains(QStringLiteral("<Порядок сортировки записей>")))
                << e.Message().toStdString();
        }
    }
    g.FSQLGroup = QStringLiteral("select $FIELDS$ from T P where $ID$$ORDERBY$");
    // One source gives the single ? in the expected text, so it has to be added before the SQL is
    // built. ESTIMATE_ID is a field of the group but not in the sort order, and is therefore not
    // selected either.
    g.SourceAdd(QStringLiteral("1"), QString());
    s.FSortOrder = QStringLiteral("P.BUDGET_ID, P.DOC_DATE");
    QStringList list;
    QString order;
    s.BuildSortFields(list, order);
    EXPECT_EQ(g.BuildGroupSQL(list, order),
              QStringLiteral("select P.ID ID,P.BUDGET_ID BUDGET_ID from T P where (P.ID In (?)) order by BUDGET_ID"));
}

TEST(SplitterText, AmountsAreReadWithAFixedDecimalSeparator) {
    TDocumentGroup g;
    xmldom::Document doc;
    xmldom::Node row = doc.createElement(QStringLiteral("ROW"));
    // This setting reaches beyond the test, so it is reset at the end. With a comma as the
    // separator, both "12.5" and "12,5" must still read as the same amount.
    rtl::FormatSettings().DecimalSeparator = u',';
    // Raw holds the amount in ten-thousandths: 12.5 is 125000 and 7 is 70000. Thousands separators
    // are not accepted, so "1,234.50" is an error rather than a guess.
    struct Case {
        QString text;
        int64_t raw; // -1: conversion error
    } cases[] = {{"12.5", 125000}, {"12,5", 125000}, {"7", 70000}, {"1,234.50", -1}, {"abc", -1}};
    for (const auto& c : cases) {
        row.setAttribute(QStringLiteral("AMOUNT"), c.text);
        if (c.raw < 0)
            EXPECT_THROW(g.DoGetAmount(row), rtl::Exception) << c.text.toStdString();
        else
            EXPECT_EQ(g.DoGetAmount(row).Raw, c.raw) << c.text.toStdString();
    }
    rtl::ResetFormatSettings();
}

// Five documents of one budget with a limit of 2 give packets of 2, 2 and 1. The amounts are
// summed per packet and written with two decimals: 10.10 + 20 is "30.10", and 0.005 + 1 is "1.01",
// the half cent rounding up.
TEST_F(SplitterTest, LimitCutsPacketsAndMarksFirstAndLast) {
    addDocs({{900001, 5, 10, 1, "10.10"},
             {900002, 5, 10, 1, "20"},
             {900003, 5, 10, 1, "0.005"},
             {900004, 5, 10, 1, "1"},
             {900005, 5, 10, 1, "2.5"}});
    TDocumentGroupsSplitter s;
    s.FPacketLimit = 2;
    s.FTested = true;
    // A time with one-digit parts, so that the check of DATETIMESESSION covers the zero padding:
    // 9:5:7 becomes 09:05:07.
    s.FSessionDateTime = rtl::EncodeDate(2025, 12, 31) + rtl::EncodeTime(9, 5, 7, 0);
    addGroup(s);
    ASSERT_TRUE(run(s));
    EXPECT_EQ(packetIds(), QStringList({"900001,900002", "900003,900004", "900005"}));
    EXPECT_EQ(packetAttrs("COUNT"), QStringList({"2", "2", "1"}));
    EXPECT_EQ(packetAttrs("AMOUNT"), QStringList({"30.10", "1.01", "2.50"}));
    EXPECT_EQ(packetAttrs("PACKETFROMSESSION"), QStringList({"1", "2", "3"}));
    EXPECT_EQ(packetAttrs("PACKETFIRST"), QStringList({"True", "False", "False"}));
    EXPECT_EQ(packetAttrs("PACKETLAST"), QStringList({"False", "False", "True"}));
    // The splitter's seven attributes, in their order; own document numbers.
    const xmldom::Node first = packets.front();
    QStringList names;
    // Reads the attributes by index, because the order in which they were written is part of what
    // is checked.
    for (int i = 0; i < first.attributes().length(); ++i) names.append(first.attributes().item(i).nodeName());
    EXPECT_EQ(names, QStringList({"TESTED", "DATETIMESESSION", "COUNT", "AMOUNT", "PACKETFROMSESSION", "PACKETFIRST",
                                  "PACKETLAST"}));
    EXPECT_EQ(first.getAttribute("DATETIMESESSION"), QStringLiteral("31.12.2025 09:05:07"));
    EXPECT_EQ(first.firstChild().getAttribute("EXCH_DOCUMENTREF"), QStringLiteral("900001"));
    EXPECT_EQ(first.firstChild().getAttribute("EXCH_CLASSREF"), QStringLiteral("5"));
    EXPECT_EQ(first.firstChild().getAttribute("EXCH_NUMBER"), QStringLiteral("1"));
    EXPECT_EQ(first.lastChild().getAttribute("EXCH_NUMBER"), QStringLiteral("2"));
    EXPECT_EQ(s.UnplacedCount(), 0);
}

// The edge case where the count equals the limit just as the documents run out. The full packet
// must itself carry PACKETLAST, since no other follows to carry it.
TEST_F(SplitterTest, ALimitReachedByTheLastDocumentSendsNoEmptyPacket) {
    addDocs({{900001, 5, 10, 1, "1"}, {900002, 5, 10, 1, "1"}});
    TDocumentGroupsSplitter s;
    s.FPacketLimit = 2;
    addGroup(s);
    ASSERT_TRUE(run(s));
    EXPECT_EQ(packetIds(), QStringList({"900001,900002"}));
    EXPECT_EQ(packetAttrs("PACKETLAST"), QStringList({"True"}));
}

// The budgets alternate 10, 11, 10, 11 by id, so two packets of two come out only if the query's
// ordering brings equal budgets together. The estimates differ within each budget and would split
// them further if they counted.
TEST_F(SplitterTest, SortOrderSplitsOnTheGroupingValuesItNames) {
    addDocs({{900001, 5, 10, 1, "1"}, {900002, 5, 11, 2, "1"}, {900003, 5, 10, 3, "1"}, {900004, 5, 11, 1, "1"}});
    TDocumentGroupsSplitter s;
    // A limit of 0 means no limit on the number of documents.
    s.FPacketLimit = 0;
    s.FSortOrder = QStringLiteral("P.BUDGET_ID, P.DOC_DATE");
    addGroup(s);
    ASSERT_TRUE(run(s));
    // ESTIMATE_ID is not in the sort order: it never splits.
    EXPECT_EQ(packets.size(), 2u);
    EXPECT_EQ(packetAttrs("COUNT"), QStringList({"2", "2"}));
    const QStringList sql = sqlSent();
    ASSERT_FALSE(sql.isEmpty());
    // The grouping query goes out before the data queries, hence front().
    EXPECT_EQ(sql.front(), QStringLiteral("select P.ID ID,P.BUDGET_ID BUDGET_ID from PayRequest P where (P.ID In "
                                          "(?,?,?,?)) order by BUDGET_ID"));
}

// A document left without a group doesn't fail the run: Execute still returns true, and the caller
// learns of 900002 only through UnplacedIds.
TEST_F(SplitterTest, DocumentsNoGroupTakesAreReportedAndDoNotHoldBackTheLastPacket) {
    addDocs({{900001, 5, 10, 1, "1"}, {900002, 7, 10, 1, "1"}, {900003, 5, 10, 1, "1"}});
    TDocumentGroupsSplitter s;
    s.FPacketLimit = 0;
    s.FPacketPerGroup = false;
    addGroup(s, {"5"});
    addGroup(s, {"6"}); // nobody takes class 7
    ASSERT_TRUE(run(s));
    EXPECT_EQ(packetIds(), QStringList({"900001,900003"}));
    EXPECT_EQ(packetAttrs("PACKETLAST"), QStringList({"True"}));
    EXPECT_EQ(s.UnplacedIds(), QStringList({"900002"}));
}

// The document's class is in the list and still isn't taken, because a class list has an effect
// only when there are several groups. With nothing to send, Execute returns false and the document
// is reported as unplaced.
TEST_F(SplitterTest, OneGroupWithAClassListTakesNothing) {
    addDocs({{900001, 5, 10, 1, "1"}});
    TDocumentGroupsSplitter s;
    addGroup(s, {"5"});
    EXPECT_FALSE(run(s));
    EXPECT_TRUE(packets.empty());
    EXPECT_EQ(s.UnplacedIds(), QStringList({"900001"}));
}

TEST_F(SplitterTest, SeveralGroupsWithASortOrderRunOneCombinedQuery) {
    addDocs({{900001, 5, 10, 1, "1"}, {900002, 6, 10, 1, "2"}, {900003, 5, 11, 1, "3"}});
    // The same documents are run twice, with a new splitter each time. The expected query is the
    // same in both modes; only the cutting into packets differs.
    for (bool perGroup : {true, false}) {
        SCOPED_TRACE(perGroup);
        packets.clear();
        numbered.clear();
        TDocumentGroupsSplitter s;
        s.FPacketLimit = 0;
        s.FPacketPerGroup = perGroup;
        s.FSortOrder = QStringLiteral("P.BUDGET_ID");
        addGroup(s, {"5"});
        addGroup(s, {"6"});
        ASSERT_TRUE(run(s));
        const QStringList sql = sqlSent();
        ASSERT_FALSE(sql.isEmpty());
        // Each group contributes its own select with as many ? as it has documents, two for class
        // 5 and one for class 6. The order clause is left out of the parts and put once around the
        // union, so that documents of different groups with the same budget come out next to each
        // other.
        EXPECT_EQ(sql.front(), QStringLiteral("select * from (select P.ID ID,P.BUDGET_ID BUDGET_ID from PayRequest P "
                                              "where (P.ID In (?,?)) union all select P.ID ID,P.BUDGET_ID BUDGET_ID "
                                              "from PayRequest P where (P.ID In (?))) T order by BUDGET_ID"));
        // Budget 10 holds one document of each group: a packet per group,
        // or one shared packet fetched by each group's own query.
        const QStringList expected =
            perGroup ? QStringList({"900001", "900002", "900003"}) : QStringList({"900001,900002", "900003"});
        EXPECT_EQ(packetIds(), expected);
        EXPECT_EQ(packetAttrs("PACKETLAST").last(), QStringLiteral("True"));
        // numbers are asked for once per packet, for all of its documents
        EXPECT_EQ(numbered, perGroup ? QList<int>({1, 1, 1}) : QList<int>({2, 1}));
    }
}

TEST_F(SplitterTest, DataQueryWithTwoMarkersGetsTheIdsTwiceAndDetailsAreAttached) {
    addDocs({{900001, 5, 10, 1, "1"}, {900002, 5, 10, 1, "1"}});
    server->exec(QStringLiteral("INSERT INTO PayOrderLine (Id, PayOrder_Id, Amount) VALUES (990001, 900002, 4), "
                                "(990002, 900002, 5)"));
    TDocumentGroupsSplitter s;
    s.FPacketLimit = 0;
    TDocumentGroup& g = addGroup(s);
    g.FSQLData = QStringLiteral("select P.* from PayRequest P where $ID$ and P.ID in (select Q.ID from PayRequest Q "
                                "where $ID$) order by P.ID");
    // One key per $ID$ marker, in the order the markers stand in the query: the first becomes a
    // condition on P.ID and the second on Q.ID. Both get the complete list of ids.
    g.FDataKeyFields = QStringList({"P.ID", "Q.ID"});
    // Here $ID$ follows an equals sign, so it takes the id of a single document instead of an In
    // condition.
    g.FSQLDetail = QStringLiteral("select L.ID, L.AMOUNT from PayOrderLine L where L.PAYORDER_ID = $ID$ order by L.ID");
    ASSERT_TRUE(run(s));
    EXPECT_EQ(packetIds(), QStringList({"900001,900002"}));
    const QStringList sql = sqlSent();
    // Guards the at(1) below: the grouping query comes first and the data query second.
    ASSERT_GE(sql.size(), 2);
    EXPECT_EQ(sql.at(1), QStringLiteral("select P.* from PayRequest P where (P.ID In (?,?)) and P.ID in (select Q.ID "
                                        "from PayRequest Q where (Q.ID In (?,?))) order by P.ID"));
    const xmldom::Node second = packets.front().lastChild();
    // Both detail rows belong to 900002 and become children of its row, sorted by L.ID, so the
    // first has amount 4. Document 900001 has no lines, and its row stays without children.
    ASSERT_EQ(second.childNodes().length(), 2);
    EXPECT_EQ(second.firstChild().getAttribute("AMOUNT"), QStringLiteral("4"));
    EXPECT_EQ(packets.front().firstChild().childNodes().length(), 0);
}

TEST_F(SplitterTest, AFalseFromTheDeliveryStopsTheRun) {
    addDocs({{900001, 5, 10, 1, "1"}, {900002, 5, 10, 1, "1"}, {900003, 5, 10, 1, "1"}});
    TDocumentGroupsSplitter s;
    s.FPacketLimit = 1;
    addGroup(s);
    // With a limit of 1 each document is its own packet. The second is refused, so the third is
    // never built into a delivery and packets stops at 2.
    EXPECT_FALSE(run(s, 2));
    EXPECT_EQ(packets.size(), 2u);
    // the refused packet's document and the one never sent are reported
    EXPECT_EQ(s.UnplacedIds(), QStringList({"900002", "900003"}));
    // The run resets its state: a second run starts clean.
    packets.clear();
    addGroup(s);
    // The groups outlive a run, so the used one is removed by hand. That leaves just the new
    // group, and the second run again works with one group. It covers the same three marked
    // documents, and the packet numbers start from 1 again.
    s.FGroups.erase(s.FGroups.begin());
    EXPECT_TRUE(run(s));
    EXPECT_EQ(packetAttrs("PACKETFROMSESSION"), QStringList({"1", "2", "3"}));
}

// A refused packet the window kept (it was recorded) stops the run, but its
// documents are not reported as left.
TEST_F(SplitterTest, ARefusedPacketThatWasKeptIsNotReportedAsLeft) {
    addDocs({{900001, 5, 10, 1, "1"}, {900002, 5, 10, 1, "1"}, {900003, 5, 10, 1, "1"}});
    TDocumentGroupsSplitter s;
    s.FPacketLimit = 1;
    addGroup(s);
    // The handler calls KeepPacket before it returns, which takes 900002 off the unplaced list.
    // The result is still false and 900003 is still not sent.
    EXPECT_FALSE(run(s, 2, true));
    EXPECT_EQ(packets.size(), 2u);
    EXPECT_EQ(s.UnplacedIds(), QStringList({"900003"}));
}

TEST_F(SplitterTest, ServerErrorsEndTheRunWithTheUnitHeader) {
    addDocs({{900001, 5, 10, 1, "1"}});
    TDocumentGroupsSplitter s;
    TDocumentGroup& g = addGroup(s);
    // Only the data query names a missing table. The grouping query succeeds, so the error arises
    // while the packet is being filled, before it is delivered.
    g.FSQLData = QStringLiteral("select P.* from NoSuchTable P where $ID$");
    try {
        run(s);
        FAIL() << "no error";
    } catch (const rtl::Exception& e) {
        // The header has to come first and the server's own text must survive behind it, so that
        // the message shows both where the run failed and why.
        EXPECT_TRUE(e.Message().startsWith(QStringLiteral(
            "Модуль:\"Un_ChoiceDataDivideToGroups\"; Класс:\"TDocumentGroupsSplitter\"; Метод:\"Execute\"")))
            << e.Message().toStdString();
        EXPECT_TRUE(e.Message().contains(QStringLiteral("NoSuchTable"))) << e.Message().toStdString();
    }
    EXPECT_TRUE(packets.empty());
}

TEST(ArhivRegistry, NamesAreFoundInAnyLetterCaseAndTheFirstRegistrationWins) {
    // The registry is shared by the whole process, so it is emptied before and after to keep this
    // test apart from others.
    UnregisterArhivFormClasses();
    RegisterArhivFormClass(QStringLiteral("FmPayRequestArhiv"),
                           [](QObject*) { return static_cast<QObject*>(nullptr); });
    // An empty factory under the same name in other letters. Had it replaced the first
    // registration, the lookup below would give an empty factory and its bool check would fail.
    RegisterArhivFormClass(QStringLiteral("FMPAYREQUESTARHIV"), TArhivFormFactory());
    EXPECT_TRUE(bool(FindArhivFormClass(QStringLiteral("fmpayrequestarhiv"))));
    EXPECT_FALSE(bool(FindArhivFormClass(QStringLiteral("Other"))));
    UnregisterArhivFormClasses();
}

} // namespace
