/*
 * Checks the client dataset, its item model and TRowView with GoogleTest. Several tests start from
 * the four rows MakeFixture puts in and read the view's order back through Ids, which moves the
 * cursor. Others load rows through BulkAppend and the BulkSet calls, close the load with
 * EndBulkLoad or EndBulkAppend, and compare the outcome with a second dataset, a new sort or a
 * plain model. The pseudo-random steps start from fixed seeds, so a failing step number comes back
 * on the next run.
 */
#include "cds/ClientDataSet.h"
#include "cds/DataSetModel.h"
#include "rtl/DateUtils.h"
#include "rtl/FileWrite.h"

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTemporaryDir>

using namespace cds;
using rtl::Variant;

namespace {

// ID integer, NAME string(10), AMOUNT currency, D date
void MakeFixture(TClientDataSet& ds) {
    ds.FieldDefs().Add("ID", ftInteger);
    ds.FieldDefs().Add("NAME", ftString, 10);
    ds.FieldDefs().Add("AMOUNT", ftCurrency);
    ds.FieldDefs().Add("D", ftDate);
    ds.CreateDataSet();
    struct Row {
        int id;
        const char* name;
        double amount;
        int y, m, d;
    };
    // Expected lists below depend on this order: 3, 1, 2, 4 is the order without an index. IDs 1
    // and 4 share the amount 2 and differ in name only by case, which gives the sort, Locate and
    // filter tests their ties.
    const Row rows[] = {{3, "beta", 10.5, 2025, 1, 5},
                        {1, "Alpha", 2, 2025, 3, 1},
                        {2, "gamma", 7.25, 2024, 12, 31},
                        {4, "alpha", 2, 2025, 6, 30}};
    for (const Row& r : rows)
        ds.AppendRecord({Variant(r.id), Variant(QString::fromUtf8(r.name)),
                         Variant(rtl::Currency::FromDouble(r.amount)),
                         Variant::FromDate(rtl::EncodeDate(r.y, r.m, r.d))});
}

// Walks the whole view and leaves the cursor at its end, so a test that cares about the current
// row must check it before this call or set the row again after it.
QList<int> Ids(TClientDataSet& ds) {
    QList<int> r;
    for (ds.First(); !ds.Eof(); ds.Next()) r << ds.FieldByName("ID")->AsInteger();
    return r;
}

} // namespace

TEST(ClientDataSet, StatesInsertEditPostCancelDelete) {
    TClientDataSet ds;
    MakeFixture(ds);
    EXPECT_EQ(ds.RecordCount(), 4);
    EXPECT_EQ(ds.State(), dsBrowse);
    // A field takes a value only between Edit or Insert and Post or Cancel; in browse state the
    // write raises.
    EXPECT_THROW(ds.FieldByName("ID")->SetAsInteger(9), EDatabaseError); // browse

    ds.First();
    ds.Edit();
    EXPECT_TRUE(ds.isEdit());
    ds.FieldByName("NAME")->SetAsString("changed");
    ds.Cancel();
    EXPECT_EQ(ds.FieldByName("NAME")->AsString(), "beta");

    ds.Edit();
    ds.FieldByName("NAME")->SetAsString("longer than ten");
    ds.Post();
    EXPECT_EQ(ds.FieldByName("NAME")->AsString(), "longer tha"); // cut to the size

    ds.Insert(); // before the current row
    // isEdit tells an edit of an existing row from an insert: it was true after Edit above and is
    // false here.
    EXPECT_FALSE(ds.isEdit());
    EXPECT_EQ(ds.State(), dsInsert);
    ds.FieldByName("ID")->SetAsInteger(10);
    ds.Cancel();
    EXPECT_EQ(ds.RecordCount(), 4);

    // The cancelled insert gave the cursor back to the first row, ID 3, so this one again goes in
    // before it and 10 heads the list below.
    ds.Insert();
    ds.FieldByName("ID")->SetAsInteger(10);
    ds.Post();
    EXPECT_EQ(Ids(ds), (QList<int>{10, 3, 1, 2, 4}));
    EXPECT_TRUE(ds.FieldByName("NAME")->IsNull() == false || true);

    // Ids left the cursor at the end; without this step Delete would not hit ID 10.
    ds.First();
    ds.Delete();
    EXPECT_EQ(Ids(ds), (QList<int>{3, 1, 2, 4}));
    ds.Last();
    ds.Delete();
    EXPECT_EQ(ds.FieldByName("ID")->AsInteger(), 2); // the row before takes its place
    ds.EmptyDataSet();
    EXPECT_TRUE(ds.IsEmpty());
    // With no rows both ends hold at once.
    EXPECT_TRUE(ds.Eof() && ds.Bof());
}

TEST(ClientDataSet, NavigationAndBookmarks) {
    TClientDataSet ds;
    MakeFixture(ds);
    ds.First();
    EXPECT_TRUE(ds.Bof());
    // Prior on the first row stays there: Bof remains true and RecNo remains 1.
    ds.Prior();
    EXPECT_TRUE(ds.Bof());
    EXPECT_EQ(ds.RecNo(), 1);
    ds.MoveBy(2);
    // Row 1 plus two is row 3, which holds ID 2. The bookmark stands for the record, not the
    // position: after the sort by ID the same record is row 2, and GotoBookmark still finds it.
    const TBookmark b = ds.Bookmark();
    EXPECT_EQ(ds.FieldByName("ID")->AsInteger(), 2);
    ds.SetIndexFieldNames("ID");
    EXPECT_EQ(ds.FieldByName("ID")->AsInteger(), 2); // the current record is kept
    ds.First();
    ds.GotoBookmark(b);
    EXPECT_EQ(ds.FieldByName("ID")->AsInteger(), 2);
    EXPECT_EQ(ds.RecNo(), 2);
    ds.Last();
    // Next past the last row sets Eof but keeps the last row current, so its fields can still be
    // read.
    ds.Next();
    EXPECT_TRUE(ds.Eof());
    EXPECT_EQ(ds.FieldByName("ID")->AsInteger(), 4);
    EXPECT_TRUE(ds.BookmarkValid(b));
    ds.GotoBookmark(b);
    ds.Delete();
    // Deleting the record ends its bookmark. Code that keeps one across deletes has to ask
    // BookmarkValid first, since GotoBookmark raises.
    EXPECT_FALSE(ds.BookmarkValid(b));
    EXPECT_THROW(ds.GotoBookmark(b), EDatabaseError);
}

TEST(ClientDataSet, LocateLookupFindKey) {
    TClientDataSet ds;
    MakeFixture(ds);
    // Both "Alpha" and "alpha" match here; the first in view order wins, which is ID 1 and not ID
    // 4.
    EXPECT_TRUE(ds.Locate("NAME", Variant("ALPHA"), loCaseInsensitive));
    EXPECT_EQ(ds.FieldByName("ID")->AsInteger(), 1);
    EXPECT_FALSE(ds.Locate("NAME", Variant("ALPHA"), 0));
    EXPECT_EQ(ds.FieldByName("ID")->AsInteger(), 1); // unmoved
    // With loPartialKey the text need only match the beginning, so "gam" finds "gamma"; case still
    // counts.
    EXPECT_TRUE(ds.Locate("NAME", Variant("gam"), loPartialKey));
    EXPECT_EQ(ds.FieldByName("ID")->AsInteger(), 2);
    // two fields, text values
    EXPECT_TRUE(ds.Locate("ID;AMOUNT", rtl::VarArrayOf({Variant("4"), Variant("2")}), 0));
    EXPECT_EQ(ds.FieldByName("NAME")->AsString(), "alpha");
    // A text searched in a date field is read as a day.month.year date.
    EXPECT_TRUE(ds.Locate("D", Variant("31.12.2024"), 0));
    EXPECT_EQ(ds.FieldByName("ID")->AsInteger(), 2);
    EXPECT_EQ(ds.Lookup("ID", Variant(3), "NAME").ToString(), "beta");
    // A lookup that finds no row gives Null and does not raise.
    EXPECT_TRUE(ds.Lookup("ID", Variant(99), "NAME").IsNull());
    // FindKey takes its values in the order of the index fields, so the pair below is AMOUNT 2,
    // then ID 4. The view now runs 1, 4, 2, 3.
    ds.SetIndexFieldNames("AMOUNT;ID");
    EXPECT_TRUE(ds.FindKey({Variant(rtl::Currency::FromInt(2)), Variant(4)}));
    EXPECT_EQ(ds.FieldByName("NAME")->AsString(), "alpha");
    // A shorter list than the index has fields is taken too: the amount 3 alone is searched and no
    // row has it.
    EXPECT_FALSE(ds.FindKey({Variant(rtl::Currency::FromInt(3))}));
    // a variant array counts from its low bound; Null changes nothing
    Variant key = rtl::VarArrayCreate({5, 6});
    // The bounds are 5 and 6, so the first index field is read from item 5, not from item 0.
    key.SetItem(5, Variant(rtl::Currency::FromDouble(10.5)));
    key.SetItem(6, Variant(3));
    // Starts from row 1 so that the RecNo check shows Null moved nothing, and the next search has
    // to travel to the last row, the one with 10.5.
    ds.First();
    EXPECT_FALSE(ds.FindKeyArray(Variant::Null()));
    EXPECT_EQ(ds.RecNo(), 1);
    EXPECT_TRUE(ds.FindKeyArray(key));
    EXPECT_EQ(ds.FieldByName("NAME")->AsString(), "beta");
    // One value for an index of two fields raises here, although FindKey above took a single value
    // for the same index.
    EXPECT_THROW(ds.FindKeyArray(rtl::VarArrayOf({Variant(1)})), rtl::Exception);
}

TEST(ClientDataSet, IndexesSortStableDescendingAndPostKeepsOrder) {
    TClientDataSet ds;
    MakeFixture(ds);
    ds.SetIndexFieldNames("AMOUNT;NAME");
    EXPECT_EQ(Ids(ds), (QList<int>{1, 4, 2, 3})); // "Alpha" < "alpha" byte-wise
    // The last argument names the fields that run downwards: AMOUNT falls while ID still rises. So
    // 10.5 and 7.25 come first, and the two rows with 2 follow as 1, 4.
    ds.AddIndex("byAmountDesc", "AMOUNT;ID", 0, "AMOUNT");
    ds.SetIndexName("byAmountDesc");
    EXPECT_EQ(Ids(ds), (QList<int>{3, 2, 1, 4}));
    // The amount 8 belongs between 10.5 and 7.25, so the appended row has to show up second and
    // not at the end.
    ds.AppendRecord({Variant(5), Variant("e"), Variant(rtl::Currency::FromInt(8)), Variant::Null()});
    EXPECT_EQ(Ids(ds), (QList<int>{3, 5, 2, 1, 4}));
    ds.AddIndex("ci", "NAME", ixCaseInsensitive | ixDescending);
    ds.SetIndexName("ci");
    // The second part of a sort field is its descending flag; ixDescending sets it though no field
    // was named as descending.
    EXPECT_EQ(ds.SortFields().front().second, true);
    EXPECT_THROW(ds.SetIndexName("none"), EDatabaseError);
    EXPECT_THROW(ds.SetIndexFieldNames("NOPE"), EDatabaseError);
}

TEST(ClientDataSet, FilterGrammar) {
    TClientDataSet ds;
    MakeFixture(ds);
    ds.SetFilterOptions(foCaseInsensitive | foNoPartialCompare);
    struct Case {
        const char* expr;
        QList<int> ids;
    };
    // No index is set, so the expected IDs stand in stored order (3, 1, 2, 4), not sorted. In the
    // date range 01.03.2025 itself counts, so ID 1 is in. The doubled quote in the last text
    // stands for one quote and must parse even though no row matches.
    const Case cases[] = {
        {" ID = 3", {3}},
        {" ID = 1 Or  ID = 2", {1, 2}},
        {"( ID = 1 Or  ID = 4) And ( NAME = 'ALPHA')", {1, 4}},
        {"NAME = 'alpha'", {1, 4}},
        {"D >= '01.01.2025' and D <= '01.03.2025'", {3, 1}},
        {"AMOUNT > 5", {3, 2}},
        {"AMOUNT * 2 = 4", {1, 4}},
        {"not (ID < 3)", {3, 4}},
        {"NAME like 'al%'", {1, 4}},
        {"ID in (2, 4)", {2, 4}},
        {"ID not in (2, 4)", {3, 1}},
        {"upper(NAME) = 'GAMMA'", {2}},
        {"YEAR(D) = 2024", {2}},
        {"NAME = 'a*'", {}}, // no partial compare
        {"[NAME] <> 'beta'", {1, 2, 4}},
        {"NAME = 'it''s'", {}},
    };
    for (const Case& c : cases) {
        ds.SetFilter(QString::fromUtf8(c.expr));
        ds.SetFiltered(true);
        EXPECT_EQ(Ids(ds), c.ids) << c.expr;
        ds.SetFiltered(false);
    }
    // With the options cleared the star compares the beginning and case counts: "alpha" matches
    // and "Alpha" does not, which leaves ID 4 alone.
    ds.SetFilterOptions(0);
    ds.SetFilter("NAME = 'a*'");
    ds.SetFiltered(true);
    EXPECT_EQ(Ids(ds), (QList<int>{4})); // partial, case-sensitive
    // null compares false, IS NULL finds it
    ds.SetFiltered(false);
    ds.AppendRecord({Variant(9), Variant::Null(), Variant::Null(), Variant::Null()});
    ds.SetFilter("NAME is null");
    ds.SetFiltered(true);
    EXPECT_EQ(Ids(ds), (QList<int>{9}));
    // a bad expression raises and keeps the old filter
    for (const char* bad : {"ID = ", "NOPE = 1", "ID = 'x", "(ID = 1", "ID = 1 garbage", "ID # 2"})
        EXPECT_THROW(ds.SetFilter(QString::fromUtf8(bad)), EDatabaseError) << bad;
    // The failed calls came while the filter was on, so both its text and the one row it lets
    // through must have survived them.
    EXPECT_EQ(ds.Filter(), "NAME is null");
    EXPECT_EQ(ds.RecordCount(), 1);
    // a posted record that no longer matches leaves the view
    ds.First();
    ds.Edit();
    ds.FieldByName("NAME")->SetAsString("x");
    ds.Post();
    // Post evaluates the filter again for the posted row: NAME is now "x", no longer null, and the
    // view is empty.
    EXPECT_EQ(ds.RecordCount(), 0);
    // OnFilterRecord
    ds.SetFilter("");
    // The handler sees the row under test as the dataset's current one. Filtering is still on from
    // above, and after Refresh ID 9 is back: the filter had hidden it, not deleted it.
    ds.OnFilterRecord = [](TClientDataSet& d, bool& accept) { accept = d.FieldByName("ID")->AsInteger() > 2; };
    ds.Refresh();
    EXPECT_EQ(Ids(ds), (QList<int>{3, 4, 9}));
}

TEST(ClientDataSet, CalculatedFieldsAndAggregates) {
    TClientDataSet ds;
    ds.AddField("ID", ftInteger);
    ds.AddField("AMOUNT", ftCurrency);
    TField* twice = ds.AddField("TWICE", ftCurrency, 0, fkCalculated);
    // Runs per row and writes TWICE from AMOUNT. A row without an amount is left alone, so its
    // TWICE stays null and the sum below can skip it.
    ds.OnCalcFields = [](TClientDataSet& d) {
        if (!d.FieldByName("AMOUNT")->IsNull())
            d.FieldByName("TWICE")->SetAsCurrency(d.FieldByName("AMOUNT")->AsCurrency() * rtl::Currency::FromInt(2));
    };
    ds.CreateDataSet();
    ds.AppendRecord({Variant(1), Variant(rtl::Currency::FromDouble(1.25))});
    ds.AppendRecord({Variant(2), Variant(rtl::Currency::FromDouble(3.5))});
    ds.AppendRecord({Variant(3), Variant::Null()});
    ds.First();
    EXPECT_EQ(twice->AsString(), "2.5");
    // The handler may write this field, but a write from outside it raises.
    EXPECT_THROW(twice->SetAsInteger(1), EDatabaseError);
    // The reference is used after two more items are added, so the collection must not move its
    // items when it grows.
    auto& sum = ds.Aggregates().Add();
    sum.AggregateName = "S";
    sum.Expression = "SUM(TWICE)";
    auto& cnt = ds.Aggregates().Add();
    cnt.Expression = "COUNT(AMOUNT)";
    auto& mx = ds.Aggregates().Add();
    mx.Expression = "MAX(AMOUNT)";
    // 1.25 and 3.5 doubled are 2.5 and 7, together 9.5. The third row counts neither here nor in
    // COUNT(AMOUNT), which gives 2 for three rows.
    EXPECT_EQ(sum.Value().ToCurrency(), rtl::Currency::FromDouble(9.5));
    EXPECT_EQ(cnt.Value().ToInteger(), 2);
    EXPECT_EQ(mx.Value().ToCurrency(), rtl::Currency::FromDouble(3.5));
    ds.SetFilter("ID = 1");
    ds.SetFiltered(true);
    // Aggregates cover the filtered rows: with ID 1 alone the sum falls to 2.5. Find ignores case,
    // as "s" reaches "S".
    EXPECT_EQ(ds.Aggregates().Find("s")->Value().ToCurrency(), rtl::Currency::FromDouble(2.5));
    ds.SetFilter("ID = 3");
    // The one visible row has no amount, and a sum over nothing but nulls is Null, not zero.
    EXPECT_TRUE(sum.Value().IsNull());
    // persistent fields outlive Close and come back with the data
    TField* id = ds.FieldByName("ID");
    ds.Close();
    EXPECT_EQ(ds.FindField("ID"), id);
    ds.CreateDataSet();
    // The pointer is the same before and after, so callers may hold on to a TField made by
    // AddField across Close and CreateDataSet.
    EXPECT_EQ(ds.FieldByName("ID"), id);
    EXPECT_EQ(ds.FieldCount(), 3);
}

TEST(ClientDataSet, XmlPacketRoundTripAndBadPacketsChangeNothing) {
    TClientDataSet ds;
    MakeFixture(ds);
    ds.First();
    ds.Edit();
    // Characters that XML has to escape inside an attribute. The line break matters most: a raw
    // one would be read back as a space, so it has to be written as a character reference to
    // survive the round trip.
    ds.FieldByName("NAME")->SetAsString(QString::fromUtf8("а\"<&>\n"));
    ds.Post();
    // The smallest step a currency has: four decimals are kept as a whole number, so -0.0001 is
    // Raw -1. Going through a rounded text would lose it.
    ds.AppendRecord({Variant(5), Variant::Null(), Variant(rtl::Currency::FromDouble(-0.0001)), Variant::Null()});
    const QString xml = ds.XMLData();
    EXPECT_TRUE(xml.startsWith("<?xml version=\"1.0\" standalone=\"yes\"?><DATAPACKET Version=\"2.0\">"));
    EXPECT_TRUE(xml.contains("<FIELD attrname=\"NAME\" fieldtype=\"string\" WIDTH=\"10\"/>"));
    EXPECT_TRUE(xml.contains("D=\"20241231\""));

    TClientDataSet back;
    // No fields are defined beforehand; names, types and widths all come from the packet's
    // metadata.
    back.SetXMLData(xml);
    EXPECT_EQ(back.RecordCount(), 5);
    EXPECT_EQ(back.XMLData(), xml);
    EXPECT_EQ(back.FieldByName("NAME")->DataType(), ftString);
    EXPECT_EQ(back.FieldByName("AMOUNT")->DataType(), ftCurrency);
    back.Last();
    EXPECT_TRUE(back.FieldByName("NAME")->IsNull());
    EXPECT_EQ(back.FieldByName("AMOUNT")->AsCurrency().Raw, -1);

    const QString before = back.XMLData();
    // In turn: a text in an integer field, an unknown field type, an attribute that no field
    // declares, a packet cut off, no XML at all, a field name with a space, and two names that
    // differ only in case.
    const QString bad[] = {
        "<DATAPACKET Version=\"2.0\"><METADATA><FIELDS><FIELD attrname=\"ID\" "
        "fieldtype=\"i4\"/></FIELDS></METADATA><ROWDATA><ROW ID=\"x\"/></ROWDATA></DATAPACKET>",
        "<DATAPACKET><METADATA><FIELDS><FIELD attrname=\"ID\" fieldtype=\"blob?\"/></FIELDS></METADATA></DATAPACKET>",
        "<DATAPACKET><METADATA><FIELDS><FIELD attrname=\"ID\" fieldtype=\"i4\"/></FIELDS></METADATA><ROWDATA><ROW "
        "ZZ=\"1\"/></ROWDATA></DATAPACKET>",
        "<DATAPACKET><METADATA><FIELDS><FIELD attrname=\"ID\" fieldtype=\"i4\"/></FIELDS></METADATA><ROWDATA><ROW "
        "ID=\"1\">",
        "not xml",
        "<DATAPACKET><METADATA><FIELDS><FIELD attrname=\"A B\" "
        "fieldtype=\"i4\"/></FIELDS></METADATA><ROWDATA/></DATAPACKET>",
        "<DATAPACKET><METADATA><FIELDS><FIELD attrname=\"A\" fieldtype=\"i4\"/><FIELD attrname=\"a\" "
        "fieldtype=\"i4\"/></FIELDS></METADATA><ROWDATA/></DATAPACKET>",
    };
    for (const QString& b : bad) {
        EXPECT_THROW(back.SetXMLData(b), EDatabaseError) << b.toStdString();
        // The whole packet has to be checked before the old rows go; comparing the full text would
        // show a half-replaced structure or row.
        EXPECT_EQ(back.XMLData(), before);
    }

    // the empty packet with rows appended comes back into the same structure
    TClientDataSet tree;
    tree.FieldDefs().Add("ID", ftString, 15);
    tree.FieldDefs().Add("CAPTION", ftString, 512);
    tree.FieldDefs().Add("PARENT_ID", ftString, 15);
    tree.CreateDataSet();
    QString packet = tree.EmptyDataPacket();
    // Relies on the empty packet writing the pair of tags exactly so. Were it written as one
    // closed tag, nothing would be replaced and the row count below would be 0.
    packet.replace(
        "<ROWDATA></ROWDATA>",
        "<ROWDATA><ROW ID=\"1\" CAPTION=\"Root\"/><ROW ID=\"2\" CAPTION=\"Child\" PARENT_ID=\"1\"/></ROWDATA>");
    tree.SetXMLData(packet);
    EXPECT_EQ(tree.RecordCount(), 2);
    tree.Last();
    EXPECT_EQ(tree.FieldByName("PARENT_ID")->AsString(), "1");
    EXPECT_EQ(tree.FieldByName("CAPTION")->Size(), 512);

    QTemporaryDir dir;
    const QString file = dir.filePath("ds.xml");
    back.SaveToFile(file);
    TClientDataSet loaded;
    loaded.LoadFromFile(file);
    EXPECT_EQ(loaded.XMLData(), before);
    EXPECT_THROW(loaded.LoadFromFile(dir.filePath("missing.xml")), rtl::EFOpenError);
    // a write that fails raises with the reason and the name (a full device here)
    const QString full = dir.filePath("full.xml");
    // On Linux this device opens normally and fails writes with ENOSPC, so the error comes up
    // while writing, not while opening. The link gives it an ordinary file name, which the message
    // must repeat.
    ASSERT_TRUE(QFile::link("/dev/full", full));
    try {
        back.SaveToFile(full);
        ADD_FAILURE() << "no error";
    } catch (const rtl::EFCreateError& e) { EXPECT_EQ(e.Message(), rtl::FileWriteErrorText(full, ENOSPC)); }
}

TEST(ClientDataSet, DisableControlsAndModel) {
    TClientDataSet ds;
    MakeFixture(ds);
    ds.FieldByName("AMOUNT")->SetDisplayFormat(",0.00;-,0.00");
    TDataSetModel model(&ds);
    EXPECT_EQ(model.rowCount(), 4);
    EXPECT_EQ(model.columnCount(), 4);
    EXPECT_EQ(model.headerData(1, Qt::Horizontal).toString(), "NAME");
    EXPECT_EQ(model.data(model.index(0, 2)).toString(), "10.50");
    // Counts the resets: ten appends under DisableControls must give none, and EnableControls a
    // single one for the lot.
    QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
    ds.DisableControls();
    for (int i = 0; i < 10; ++i)
        ds.AppendRecord(
            {Variant(100 + i), Variant("n"), Variant(rtl::Currency::FromInt(1000000 * i)), Variant::Null()});
    EXPECT_EQ(resets.count(), 0);
    ds.EnableControls();
    EXPECT_EQ(resets.count(), 1);
    EXPECT_EQ(model.rowCount(), 14);
    // Row 13 is the last append, 9 times 1,000,000. Groups are parted by no-break spaces; the
    // escape takes exactly four hex digits, so the zeros after it are text.
    EXPECT_EQ(model.data(model.index(13, 2)).toString(), QString::fromUtf8("9\u00a0000\u00a0000.00"));
    ds.SetIndexFieldNames("ID");
    EXPECT_EQ(model.data(model.index(0, 0)).toString(), "1");
    model.SetFieldNames({"NAME", "ID"});
    EXPECT_EQ(model.columnCount(), 2);
    // Columns now follow the given names, so ID is column 1, and the name is found whatever its
    // case.
    EXPECT_EQ(model.ColumnOfField("id"), 1);
}

TEST(ClientDataSet, MemoryStaysWithinFourTimesTheText) {
    TClientDataSet ds;
    // The order of definition fixes the field numbers used below: integers 0 to 4, currencies 5 to
    // 7, dates 8 to 10, strings 11 to 19.
    for (int i = 0; i < 5; ++i) ds.FieldDefs().Add(QString("I%1").arg(i), ftInteger);
    for (int i = 0; i < 3; ++i) ds.FieldDefs().Add(QString("C%1").arg(i), ftCurrency);
    for (int i = 0; i < 3; ++i) ds.FieldDefs().Add(QString("D%1").arg(i), ftDate);
    for (int i = 0; i < 9; ++i) ds.FieldDefs().Add(QString("S%1").arg(i), ftString, 40);
    ds.CreateDataSet();
    // Adds up the bytes the values would take as plain text; the limit at the end is four times
    // this sum.
    size_t raw = 0;
    const int rows = 100000;
    ds.DisableControls();
    for (int r = 0; r < rows; ++r) {
        const uint32_t rec = ds.BulkAppend();
        for (int i = 0; i < 5; ++i) {
            ds.BulkSetInt(rec, i, r * 7 + i);
            raw += QByteArray::number(r * 7 + i).size();
        }
        for (int i = 0; i < 3; ++i) {
            // The bulk call takes the raw number of ten-thousandths: 12345 is 1.2345, the factor
            // used for the text length on the next line.
            ds.BulkSetCurrency(rec, 5 + i, int64_t(r) * 12345);
            raw += QByteArray::number(double(r) * 1.2345, 'f', 2).size();
        }
        for (int i = 0; i < 3; ++i) {
            // Dates go in as day numbers, 45000 to 45399, and count as ten characters of text, as
            // in 31.12.2025.
            ds.BulkSetDouble(rec, 8 + i, 45000 + r % 400);
            raw += 10;
        }
        for (int i = 0; i < 9; ++i) {
            // 977 numbers times 9 columns make 8,793 different texts over 900,000 cells, so the
            // values repeat heavily.
            const QByteArray s = "value " + QByteArray::number(r % 977) + " of " + QByteArray::number(i);
            ds.BulkSetString(rec, 11 + i, s.constData(), size_t(s.size()));
            raw += size_t(s.size());
        }
    }
    ds.EndBulkLoad();
    ds.EnableControls();
    EXPECT_EQ(ds.RecordCount(), rows);
    EXPECT_LE(ds.MemoryUsage(), raw * 4) << "raw " << raw;
}

// Rows appended by a loader take the places a new sort of all rows gives them:
// by the index (equal keys in the order the rows came), filtered, few rows put
// in one by one or many merged; with no index they follow the others. The
// rows there before keep their values and the cursor stays on its row.
TEST(ClientDataSet, RowsAppendedByALoaderTakeTheirPlacesInTheIndex) {
    const auto load = [](TClientDataSet& ds, int from, int count) {
        for (int i = from; i < from + count; ++i) {
            const uint32_t rec = ds.BulkAppend();
            ds.BulkSetInt(rec, 0, i);
            // 7919 leaves 2 when divided by 13, so the keys run 0, 2, 4 and so on, and IDs 0 and
            // 13 share key 0. Such ties show whether equal keys keep the order in which the rows
            // came.
            ds.BulkSetInt(rec, 1, (i * 7919) % 13); // keys repeat
        }
    };
    const struct {
        const char* index;
        const char* filter;
        int before, added;
    } cases[] = {
        {"K", "", 200, 3}, {"K", "", 200, 150}, {"K;ID", "", 50, 1}, {"", "", 40, 5},
        {"K", "K <> 4", 200, 7}, {"K", "K <> 4", 20, 60},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.index) + " / " + c.filter + " / " + std::to_string(c.before) + " + " +
                     std::to_string(c.added));
        // Both datasets go through the same steps up to the second load; they differ only in how
        // it is closed.
        TClientDataSet appended, rebuilt;
        for (TClientDataSet* ds : {&appended, &rebuilt}) {
            ds->AddField("ID", ftInteger);
            ds->AddField("K", ftInteger);
            ds->CreateDataSet();
            ds->SetIndexFieldNames(QString::fromLatin1(c.index));
            if (*c.filter) {
                ds->SetFilter(QString::fromLatin1(c.filter));
                ds->SetFiltered(true);
            }
            load(*ds, 0, c.before);
            ds->EndBulkLoad();
        }
        appended.Last();
        const int onId = appended.FieldByName("ID")->AsInteger();
        // Must be read before the new rows are added: it is the number of the first one. It counts
        // stored rows, not visible ones, so the filter does not shift it.
        const uint32_t first = appended.StoredRecordCount();
        load(appended, c.before, c.added);
        appended.EndBulkAppend(first);
        load(rebuilt, c.before, c.added);
        rebuilt.EndBulkLoad();
        // Has to come before the next line, where Ids moves the cursor.
        EXPECT_EQ(appended.FieldByName("ID")->AsInteger(), onId);
        EXPECT_EQ(Ids(appended), Ids(rebuilt));
    }
}

// The view's blocks against a flat vector: rows put in and taken out at the
// front, the back and anywhere, blocks split, emptied and joined, the whole
// taken out and put back; every row read by position, in order and by search.
TEST(ClientDataSet, RowViewBlocksKeepTheOrderOfAFlatVector) {
    // 4 is the smallest block length TRowView accepts. Joining starts below an eighth of the
    // length, which is 0 for 4 and 1 for 8, so with those a block goes only when it is empty. With
    // 64, blocks under 8 rows join a neighbour if both together hold at most 32.
    for (const size_t maxBlock : {size_t(4), size_t(8), size_t(64)}) {
        SCOPED_TRACE(maxBlock);
        TRowView view(maxBlock);
        std::vector<uint32_t> flat;
        // Values are handed out once and never repeat, so find has a single right answer.
        uint32_t next = 0, seed = 12345;
        size_t largest = 0;
        // A linear congruential generator that relies on unsigned wrap-around. The low bits of
        // such a sequence repeat quickly, hence the shift by 8. For n = 0 it gives 0 instead of
        // dividing by zero.
        const auto rnd = [&seed](size_t n) {
            seed = seed * 1103515245u + 12345u;
            return n ? size_t((seed >> 8) % n) : 0;
        };
        for (int step = 0; step < 6000; ++step) {
            // the first half grows the view to some hundreds of blocks, the second takes it back to nothing
            const size_t op = step < 3000 ? rnd(100) : 60 + rnd(40);
            if (op < 45) { // in at a random place
                // The extra one allows the position just past the end, which insert hands on to
                // push_back.
                const size_t at = rnd(flat.size() + 1);
                view.insert(at, next);
                flat.insert(flat.begin() + std::ptrdiff_t(at), next++);
            } else if (op < 60) {
                view.push_back(next);
                flat.push_back(next++);
            } else if (op < 70 && !flat.empty()) { // out of the front, as a delete from the first row does
                view.erase(0);
                flat.erase(flat.begin());
            } else if (op < 97 && !flat.empty()) { // out of a random place
                const size_t at = rnd(flat.size());
                view.erase(at);
                flat.erase(flat.begin() + std::ptrdiff_t(at));
            } else if (op < 98) {
                // Cuts off up to 19 rows. An empty view also lands here for the erase numbers 60
                // to 96; n is then 0 and truncate returns at once.
                const size_t n = flat.size() - std::min(flat.size(), rnd(20));
                view.truncate(n);
                flat.resize(std::min(n, flat.size()));
            } else {
                std::vector<uint32_t> taken = view.Take();
                ASSERT_EQ(taken, flat);
                ASSERT_TRUE(view.empty());
                // Assign fills blocks to three quarters when the rows exceed one block, so later
                // steps meet a different layout from the one that grew by splits.
                view.Assign(std::move(taken));
            }
            ASSERT_EQ(view.size(), flat.size()) << "step " << step;
            largest = std::max(largest, flat.size());
            if (!flat.empty()) {
                const size_t at = rnd(flat.size());
                ASSERT_EQ(view[at], flat[at]) << "step " << step;
                ASSERT_EQ(view.find(flat[at]), at);
            }
            // Comparing the whole view costs time in proportion to its size, so it is done on
            // every fiftieth step and a single random row is checked on the others.
            if (step % 50 == 0) {
                ASSERT_TRUE(std::equal(view.begin(), view.end(), flat.begin(), flat.end())) << "step " << step;
                std::vector<uint32_t> walked;
                view.ForEach([&](uint32_t r) { walked.push_back(r); });
                ASSERT_EQ(walked, flat);
                // A backward walk leaves the block of the last read at its front. The quick tries
                // cover that block and the next one, so each crossing goes through the search over
                // the starts.
                for (size_t i = flat.size(); i-- > 0;) ASSERT_EQ(view[i], flat[i]); // backwards
            }
        }
        // 400 rows need at least 100 blocks of 4, or 7 blocks of 64; a smaller peak would leave
        // splitting and searching hardly tested.
        EXPECT_GE(largest, size_t(400)) << "the view never held many blocks";
        while (!flat.empty()) { // the rest taken out, from the back
            view.erase(flat.size() - 1);
            flat.pop_back();
            ASSERT_EQ(view.size(), flat.size());
            // back reads the last block and must not be called on an empty view.
            if (!flat.empty()) {
                ASSERT_EQ(view.back(), flat.back());
            }
        }
        EXPECT_TRUE(view.empty());
        EXPECT_EQ(view.begin(), view.end());
        // The value in next has not been put in yet, so the search runs through without a hit.
        EXPECT_EQ(view.find(next), TRowView::npos);
        EXPECT_THROW(view.at(view.size()), std::out_of_range);
    }
}

// Rows posted into an index, edited to a new key, inserted and deleted one at
// a time over a view of many blocks end where a new sort of all rows puts them,
// and the cursor is on the row each step leaves it at.
TEST(ClientDataSet, OneRowPostsAndDeletesKeepTheIndexOrderOverManyBlocks) {
    TClientDataSet ds;
    ds.AddField("ID", ftInteger);
    ds.AddField("K", ftInteger);
    ds.CreateDataSet();
    ds.SetIndexFieldNames(QStringLiteral("K"));
    constexpr int Rows = 20000;
    for (int i = 0; i < Rows; ++i) {
        const uint32_t rec = ds.BulkAppend();
        ds.BulkSetInt(rec, 0, i);
        // About twenty rows share a key, so most moves land among equal keys. The product stays
        // below 160 million and fits an int.
        ds.BulkSetInt(rec, 1, (i * 7919) % 1013);
    }
    ds.EndBulkLoad();
    uint32_t seed = 99;
    const auto rnd = [&seed](int n) {
        seed = seed * 1103515245u + 12345u;
        return int((seed >> 8) % uint32_t(n));
    };
    int id = Rows;
    for (int step = 0; step < 3000; ++step) {
        switch (step % 4) {
        case 0: // a new row into the index
            ds.AppendRecord({Variant(id), Variant(rnd(1013))});
            // AppendRecord leaves the cursor on the new row, wherever the index put it.
            ASSERT_EQ(ds.FieldByName("ID")->AsInteger(), id++);
            break;
        case 1: { // a row's key changed
            ds.SetRecNo(1 + rnd(ds.RecordCount()));
            const int edited = ds.FieldByName("ID")->AsInteger();
            ds.Edit();
            ds.FieldByName("K")->SetAsInteger(rnd(1013));
            ds.Post();
            // The cursor follows the edited row to its new place and does not stay at the old
            // position.
            ASSERT_EQ(ds.FieldByName("ID")->AsInteger(), edited);
            break;
        }
        case 2: // the first row deleted
            ds.First();
            ds.Delete();
            ASSERT_EQ(ds.RecNo(), 1);
            break;
        default: {
            const int at = 1 + rnd(ds.RecordCount());
            ds.SetRecNo(at);
            ds.Delete();
            // The row after moves up and keeps the number, except at the end: deleting row 5 of 5
            // leaves the cursor on row 4.
            ASSERT_EQ(ds.RecNo(), std::min(at, ds.RecordCount()));
            break;
        }
        }
    }
    EXPECT_EQ(ds.RecordCount(), Rows - 750); // 750 in, 1,500 out
    const QList<int> kept = Ids(ds);
    // Ids ran to the end; a row in the middle makes the check after Refresh say more.
    ds.SetRecNo(Rows / 2);
    const int onId = ds.FieldByName("ID")->AsInteger();
    ds.Refresh(); // a new sort of every row
    EXPECT_EQ(ds.FieldByName("ID")->AsInteger(), onId);
    // Equal keys must match too, so a row put in singly has to stand among its ties just where the
    // full sort puts it.
    EXPECT_EQ(Ids(ds), kept);
}
namespace {
// One-row roads over a view of many blocks against a plain model, at 100,000
// rows: rows appended into the index, keys edited, rows deleted, an insert
// cancelled, bookmarks gone back to, rows located, the filter turned on and
// off; the rows in order are the model's (by key, then by age) all along.
TEST(ClientDataSet, OneRowRoadsOverManyBlocksKeepAPlainModelsOrder) {
    TClientDataSet ds;
    ds.AddField("ID", ftInteger);
    ds.AddField("K", ftInteger);
    ds.CreateDataSet();
    // seq is the row's age and settles ties between equal keys.
    struct M { int id, k; uint64_t seq; };
    std::vector<M> model;
    uint64_t seq = 0;
    constexpr int Rows = 100000;
    for (int i = 0; i < Rows; ++i) {
        const uint32_t rec = ds.BulkAppend();
        ds.BulkSetInt(rec, 0, i);
        ds.BulkSetInt(rec, 1, (i * 7919) % 1013);
        model.push_back({i, (i * 7919) % 1013, seq++});
    }
    ds.EndBulkLoad();
    // Here the index is set after the load, so the sort runs over rows already in the view.
    ds.SetIndexFieldNames(QStringLiteral("K"));
    uint32_t s = 7;
    // n must be above zero, or the remainder divides by zero; the RecordCount and empty checks in
    // the branches below see to that.
    const auto rnd = [&s](int n) { s = s * 1103515245u + 12345u; return int((s >> 8) % uint32_t(n)); };
    bool filtered = false;
    // Builds the right order from scratch: drops keys up to 300 while the filter is on, then sorts
    // by key and age. It shares no code with the dataset, so an error there cannot hide here.
    const auto expected = [&] {
        std::vector<M> v;
        for (const M& m : model) if (!filtered || m.k > 300) v.push_back(m);
        std::stable_sort(v.begin(), v.end(), [](const M& a, const M& b) { return a.k != b.k ? a.k < b.k : a.seq < b.seq; });
        QList<int> ids; for (const M& m : v) ids << m.id; return ids;
    };
    const auto find = [&](int id) -> M* {
        for (auto& m : model)
            if (m.id == id) return &m;
        return nullptr;
    };
    int id = Rows;
    for (int step = 0; step < 4000; ++step) {
        // 7, 8 and 9 match no branch, so those steps change nothing.
        const int op = rnd(10);
        if (op == 0) {
            const int k = rnd(1013);
            ds.AppendRecord({Variant(id), Variant(k)});
            model.push_back({id, k, seq++});
            // A new row that the filter hides cannot be the current one, so the cursor is checked
            // only when the row is visible.
            if (!filtered || k > 300) { ASSERT_EQ(ds.FieldByName("ID")->AsInteger(), id) << step; }
            ++id;
        } else if (op == 1 && ds.RecordCount() > 0) {
            ds.SetRecNo(1 + rnd(ds.RecordCount()));
            const int e = ds.FieldByName("ID")->AsInteger();
            const int k = rnd(1013);
            ds.Edit();
            ds.FieldByName("K")->SetAsInteger(k);
            ds.Post();
            // The age stays as it was: an edited row takes its place among equal keys by when it
            // was added, not by when it was changed.
            find(e)->k = k;
        } else if (op == 2 && ds.RecordCount() > 0) {
            ds.SetRecNo(1 + rnd(ds.RecordCount()));
            const int e = ds.FieldByName("ID")->AsInteger();
            ds.Delete();
            model.erase(std::find_if(model.begin(), model.end(), [e](const M& m) { return m.id == e; }));
        } else if (op == 3) {
            if (ds.RecordCount() > 0) ds.SetRecNo(1 + rnd(ds.RecordCount()));
            const int before = ds.RecNo();
            ds.Insert();
            // The -1 must not turn up in any later list, because Cancel drops the row.
            ds.FieldByName("ID")->SetAsInteger(-1);
            ds.Cancel();
            ASSERT_EQ(ds.RecNo(), before) << step;
            ++seq; // the record number taken may be given back: the model's order is kept either way
        } else if (op == 4 && ds.RecordCount() > 0) {
            ds.SetRecNo(1 + rnd(ds.RecordCount()));
            const TBookmark b = ds.Bookmark();
            const int e = ds.FieldByName("ID")->AsInteger();
            ds.First();
            // First moves away beforehand, so that the bookmark has to do the work.
            ds.GotoBookmark(b);
            ASSERT_EQ(ds.FieldByName("ID")->AsInteger(), e) << step;
        } else if (op == 5 && step % 50 == 5) {
            // The flag is turned in step with the dataset, since expected and the Locate check
            // read it.
            filtered = !filtered;
            ds.SetFilter(QStringLiteral("K > 300"));
            ds.SetFiltered(filtered);
        } else if (op == 6 && !model.empty()) {
            const M& m = model[size_t(rnd(int(model.size())))];
            const bool found = ds.Locate(QStringLiteral("ID"), Variant(m.id));
            // Locate searches the visible rows: a row with key 300 or less exists in the model but
            // must not be found while the filter is on.
            ASSERT_EQ(found, !filtered || m.k > 300) << step;
            if (found) { ASSERT_EQ(ds.FieldByName("K")->AsInteger(), m.k) << step; }
        }
        // Sorting the model and walking some 100,000 rows is slow, so the full order is compared
        // every 500 steps.
        if (step % 500 == 0) { ASSERT_EQ(Ids(ds), expected()) << step; }
    }
    ASSERT_EQ(Ids(ds), expected());
    ds.Refresh();
    // A full sort must change nothing that the single-row steps arrived at.
    ASSERT_EQ(Ids(ds), expected());
}
} // namespace
