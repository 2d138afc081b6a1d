// The payment-order parameters and the payment-order unload run against the
// local server.
#include "QimLib/tests/SessionFixture.h"
#include "cds/ClientDataSet.h"
#include "exchange/engine/Fm_PlatPor.h"
#include "exchange/engine/Un_PlatPorUnload.h"
#include "exchange/engine/tests/Golden.h"
#include "xmldom/XmlXslt.h"

#include <QFile>
#include <QRegularExpression>

using namespace exchange;

namespace {

// Builds the name=value list that Read takes, decoding each literal from UTF-8 because the
// parameter names and values are Cyrillic.
rtl::TStringList lines(std::initializer_list<const char*> l) {
    rtl::TStringList s;
    for (const char* x : l) s.Add(QString::fromUtf8(x));
    return s;
}

// The list names four parameters and leaves the rest out. The values carry stray blanks and mixed
// case ("= только Кассовые "), so the test also holds Read to accepting both.
TEST(PlatPorParams, DefaultsAreInsertedAndSwitchesRead) {
    rtl::TStringList v = lines({"Выгружать кассовые документы= только Кассовые ",
                                "Добавлять информацию об НДС для налоговых платежей= нет ",
                                "Время межрегиональных платежей=abc", "Группировать порции по классам=да "});
    TPlatPorFormatParams p;
    p.Read(v);
    EXPECT_TRUE(p.FOutgoingPayOrders);
    // Read changes the list it is given: a parameter missing from it is added with its default, so
    // the caller's list shows the settings in force afterwards.
    EXPECT_EQ(v.Values(QStringLiteral("Исходящие платёжные поручения")), QStringLiteral("Да"));
    EXPECT_EQ(v.Values(QStringLiteral("Статусы исходящих платёжных поручений")), QStringLiteral("16"));
    // The statuses go into the SQL as placeholders and their values travel separately.
    // OutStatusSql and OutStatusParams must therefore agree in number and order, here one "?" for
    // the single status 16.
    EXPECT_EQ(p.OutStatusSql(), QStringLiteral("P.DispStatus_Id In(?)"));
    EXPECT_EQ(p.OutStatusParams(), QStringList({"16"}));
    EXPECT_EQ(p.FCashMode, TCashMode::OnlyCash);
    // The field has the opposite sense to the parameter: "нет" to adding VAT information for tax
    // payments turns the skipping on.
    EXPECT_TRUE(p.FVatSkipTaxPayments);
    EXPECT_TRUE(p.FGroupByClass);
    EXPECT_EQ(p.FVatFormat, kDefaultVatFormat);
    // "abc" is no time of day and is not refused; the field then holds the last second of the day,
    // 23:59:59.
    EXPECT_DOUBLE_EQ(p.FInterregionalTime, rtl::EncodeTime(23, 59, 59, 0));
}

// With "Да" the cash filter adds nothing, even if accounts are given. "Нет" leaves out operation 3
// but must keep rows where BankOper_Id is null, since in SQL a bare "<> 3" is not true for null.
// The accounts widen the cash-only choice with "or" and narrow the non-cash one with "And Not".
TEST(PlatPorParams, CashSwitchAndFiltersBindTheirValues) {
    struct Case {
        const char* mode;
        const char* accounts;
        QString sql;
        QStringList params;
    } cases[] = {
        {"Да", "In ('40101', '40201')", "", {}},
        {"Нет", "", " And (P.BankOper_Id <> 3 or P.BankOper_Id Is Null)", {}},
        {"Нет",
         "Like '40116%'",
         " And (P.BankOper_Id <> 3  or P.BankOper_Id Is Null) And Not (P.Rec_Account Like ?)",
         {"40116%"}},
        {"ТОЛЬКО КАССОВЫЕ", "", " And (P.BankOper_Id = 3)", {}},
        {"Только кассовые", "in ('1','2')", " And ((P.BankOper_Id = 3) or P.Rec_Account In (?,?))", {"1", "2"}},
    };
    // The SQL is compared character by character, blanks included, so a change of spacing in
    // CashFilterSql fails here although the server would read the statement the same way.
    for (const Case& c : cases) {
        rtl::TStringList v;
        v.Add(QStringLiteral("Выгружать кассовые документы=") + QString::fromUtf8(c.mode));
        v.Add(QStringLiteral("Фильтр по счетам кассы=") + QString::fromUtf8(c.accounts));
        TPlatPorFormatParams p;
        p.Read(v);
        EXPECT_EQ(p.CashFilterSql(), c.sql) << c.mode << " " << c.accounts;
        EXPECT_EQ(p.CashFilterParams(), c.params) << c.mode << " " << c.accounts;
    }
    // An unknown switch value must stop the reading with an error, not fall back to a default. The
    // message quotes both the parameter and the value, with a carriage return between its two
    // parts.
    rtl::TStringList bad = lines({"Выгружать кассовые документы=может быть"});
    TPlatPorFormatParams p;
    try {
        p.Read(bad);
        FAIL();
    } catch (const rtl::Exception& e) {
        EXPECT_EQ(e.Message(),
                  QStringLiteral("Не известное значение параметра\r<Выгружать кассовые документы> = может быть"));
    }
}

// A filter is one operator with its operands and nothing after them. Operators are taken in any
// letter case and numbers may go unquoted, but "= '1' or 1=1" is refused for what follows the
// first operand, "Like x" for its bare word and "In ()" for its empty list.
TEST(PlatPorParams, FilterTextThatIsNotAFilterIsAConfigurationError) {
    struct Case {
        const char* text;
        const char* sql; // nullptr: refused
    } cases[] = {
        {"= '40702810'", "P.Pay_Account = ?"},
        {"<> 40702810", "P.Pay_Account <> ?"},
        {"not like '407%'", "P.Pay_Account Not Like ?"},
        {"Not In ('a''b', 12)", "P.Pay_Account Not In (?,?)"},
        {"= '1' or 1=1", nullptr},
        {"In ('1'); delete from Org", nullptr},
        {"Like x", nullptr},
        {"In ()", nullptr},
        {"'40702'", nullptr},
    };
    for (const Case& c : cases) {
        if (c.sql) {
            // The first argument is the parameter's name. It plays no part in the SQL and serves
            // the error message, which the refused cases below look for.
            const auto f =
                TAccountFilter::Parse(QStringLiteral("Фильтр по счетам плательщика"), QString::fromUtf8(c.text));
            EXPECT_EQ(f.Sql(QStringLiteral("P.Pay_Account")), QString::fromUtf8(c.sql)) << c.text;
        } else {
            // EXPECT_THROW would not give access to the message, so the exception is caught by
            // hand; ADD_FAILURE records an accepted text and lets the remaining cases run.
            try {
                TAccountFilter::Parse(QStringLiteral("Фильтр по счетам плательщика"), QString::fromUtf8(c.text));
                ADD_FAILURE() << "accepted: " << c.text;
            } catch (const rtl::Exception& e) {
                EXPECT_TRUE(e.Message().contains(QStringLiteral("<Фильтр по счетам плательщика>"))) << c.text;
            }
        }
    }
    // A doubled quote inside a literal stands for one quote. The value is bound, not pasted into
    // SQL, so it must arrive unescaped: 'a''b' becomes a'b.
    EXPECT_EQ(TAccountFilter::Parse(QString(), QStringLiteral("In ('a''b')")).Params(), QStringList({"a'b"}));
    EXPECT_THROW(ParseIdList(QStringLiteral("Родительские документы"), QStringLiteral("1,2) or (1=1")), rtl::Exception);
}

// A colon in the format parts the text for an order with VAT from the text for one without. The
// amount is written with a hyphen as the decimal mark, 1234.5 as 1234-50. A format with no
// conversion in it gets the amount appended, and one with no second part gives an empty text when
// there is no VAT.
TEST(PlatPorParams, VatTextUsesTheTemplatesOwnConversion) {
    struct Case {
        QString format;
        bool hasVat;
        double vat;
        QString text;
    } cases[] = {
        {kDefaultVatFormat, true, 18, ",в томчисле НДС 18-00"},
        {kDefaultVatFormat, false, 0, ", без НДС"},
        {"В т.ч. НДС %0.2f руб.:НДС не облагается", true, 1234.5, "В т.ч. НДС 1234-50 руб."},
        {"В т.ч. НДС %0.2f руб.:НДС не облагается", false, 0, "НДС не облагается"},
        {" НДС ", true, 5, " НДС 5-00"},
        {" НДС ", false, 0, ""},
    };
    for (const Case& c : cases) EXPECT_EQ(VatText(c.format, c.hasVat, c.vat), c.text) << c.format.toStdString();
}

// Items may be parted by commas or blanks, quoted or not, and come back in upper case in the order
// given.
TEST(PlatPorStatements, SortOrderItemsMustBeColumnNames) {
    EXPECT_EQ(TPlatPorUnload::SortColumns(QStringLiteral("p.budget_id, \"P.Pay_Code\" PAYROLL_ID")),
              QStringList({"P.BUDGET_ID", "P.PAY_CODE", "PAYROLL_ID"}));
    // The columns become part of the text of the grouping statement and cannot be bound as
    // parameters, so whatever is not a column name must throw. X.ID is well formed but has an
    // unknown table alias, and is refused too.
    for (const char* bad : {"P.ID)--", "(select 1)", "X.ID", "P.ID;drop"})
        EXPECT_THROW(TPlatPorUnload::SortColumns(QString::fromLatin1(bad)), rtl::Exception) << bad;
}

// The sort columns lead the select list, so Order By can name them by position. With budget
// grouping on and payer grouping off, "Order By 1,3" skips position 2, P.PAY_CODE. Moving the
// columns within the head would silently change what the numbers mean.
TEST(PlatPorStatements, GroupingStatementSelectsAndOrdersByTheSortOrder) {
    TPlatPorUnloadSource s;
    s.SortOrder = QStringLiteral("P.BUDGET_ID, P.Pay_Code, P.DOC_DATE");
    s.GroupByBudget = true;
    TPlatPorUnload run(s, {});
    EXPECT_EQ(run.GroupHead(),
              QStringLiteral("Select P.BUDGET_ID,P.PAY_CODE,P.DOC_DATE, P.DocumentClass_Id,P.Id, Null BlaBla"));
    // P.PAY_CODE orders only when its own grouping is on, once any is on.
    EXPECT_TRUE(run.GroupStatement(QStringLiteral("(P.Id In(?))"))
                    .endsWith(QStringLiteral(" Where (P.Id In(?)) Order By 1,3")));
    s.PayCodeAccount = true;
    s.GroupByBudget = false;
    TPlatPorUnload run2(s, {});
    // With PayCodeAccount set the payer code is cut from the account number. The inner Substr
    // takes ten characters from the sixth, the outer the first five of those: 12345678901234567890
    // gives 6789012345 and then 67890. The expression stands where P.PAY_CODE stood, so the
    // positions in Order By still hold.
    EXPECT_EQ(run2.GroupHead(),
              QStringLiteral("Select P.BUDGET_ID,Substr(Substr(Pay_Acc.Account_Number, 6, 10), 1, 5) || '' "
                             "Pay_Code,P.DOC_DATE, P.DocumentClass_Id,P.Id, Null BlaBla"));
    // No grouping is switched on here, so all three sort columns take part in the order, the payer
    // code among them.
    EXPECT_TRUE(run2.GroupStatement(QStringLiteral("(P.Id In(?))")).endsWith(QStringLiteral("Order By 1,2,3")));
}

// The client sort orders the grouping rows as the XSLT sort of the grouping
// document does (xsl:sort on the key attributes as text, ascending, equal keys
// in document order), on the run's flat copy of the rows, which keeps an
// empty value apart from a missing one.
TEST(PlatPorStatements, ClientSortOrdersRowsAsTheStylesheetSort) {
    TPlatPorUnloadSource s;
    s.SortOrder = QStringLiteral("P.BUDGET_ID, P.Pay_Code, PAY_ACC.KEEPER_ID, P.DOC_DATE, PAYROLL_ID");
    s.GroupByBudget = true;
    TPlatPorUnload run(s, {});
    // SortKeys keeps the order of the sort columns, not that of the second list, and drops the
    // table prefix, because the rows carry their values under bare attribute names.
    const QStringList columns = TPlatPorUnload::SortColumns(s.SortOrder);
    // P.PAY_CODE orders only when its own grouping is on; P.DOC_DATE is no key
    EXPECT_EQ(TPlatPorUnload::SortKeys(columns, {"P.BUDGET_ID", "PAY_ACC.KEEPER_ID", "P.DOC_DATE", "PAYROLL_ID"}),
              QStringList({"BUDGET_ID", "KEEPER_ID", "PAYROLL_ID"}));

    // (ID, BUDGET_ID, PAY_CODE, PAYROLL_ID); a null pointer leaves the attribute out
    const char* rows[][4] = {
        {"1", "20", "Б12", nullptr}, {"2", "3", "А1", "7"},    {"3", "20", "а1", "10"}, {"4", "", "Z", "2"},
        {"5", nullptr, "Ё", "2"},    {"6", "100", "Б12", "1"}, {"7", "3", "А1", "7"},   {"8", "20", "Б12", nullptr},
        {"9", "3", "𝔸", "7"},        {"10", "3", "ﬀ", "7"},    {"11", "20", "б12", "9"},
    };
    // The rows are chosen to tell orderings apart. As text 100 comes before 20 and 20 before 3.
    // Rows 1 and 8, and rows 2 and 7, agree in every key and so show whether the sort is stable. 𝔸
    // lies outside the basic plane: compared by UTF-16 units it precedes ﬀ (D835 against FB00),
    // compared by code points it follows it (1D538).
    xmldom::Document doc;
    xmldom::Node root = doc.createElement(QStringLiteral("EXCHQUERY"));
    doc.appendChild(root);
    for (const auto& r : rows) {
        xmldom::Node row = doc.createElement(QStringLiteral("ROW"));
        const char* names[] = {"ID", "BUDGET_ID", "PAY_CODE", "PAYROLL_ID"};
        for (int i = 0; i < 4; ++i)
            if (r[i]) row.setAttribute(QString::fromLatin1(names[i]), QString::fromUtf8(r[i]));
        root.appendChild(row);
    }
    const auto ids = [](const std::vector<xmldom::Node>& v) {
        QStringList out;
        for (const xmldom::Node& n : v) out.append(n.getAttribute(QStringLiteral("ID")));
        return out;
    };
    // The lists cover one key, several keys in differing order, keys that some rows lack, and no
    // key at all, where the rows have to stay in document order.
    const QStringList keyLists[][1] = {{{"BUDGET_ID"}},
                                       {{"PAY_CODE", "BUDGET_ID"}},
                                       {{"PAYROLL_ID", "PAY_CODE"}},
                                       {{"BUDGET_ID", "PAY_CODE", "PAYROLL_ID"}},
                                       {{}}};
    for (const auto& k : keyLists) {
        const QStringList& keys = k[0];
        QString sorts;
        // Each key becomes one xsl:sort, the first being the major one, so the keys must be
        // written in the same order as Sort receives them.
        for (const QString& key : keys)
            sorts += QStringLiteral("<xsl:sort select=\"@%1\" data-type=\"text\" order=\"ascending\"/>").arg(key);
        xmldom::Document sheet;
        ASSERT_TRUE(sheet.loadXML(
            QStringLiteral("<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">"
                           "<xsl:template match=\"/EXCHQUERY\"><EXCHQUERY completed=\"true\">"
                           "<xsl:apply-templates select=\"/EXCHQUERY/ROW\">") +
            sorts +
            QStringLiteral("</xsl:apply-templates></EXCHQUERY></xsl:template>"
                           "<xsl:template match=\"ROW\"><xsl:copy-of select=\".\"/></xsl:template>"
                           "</xsl:stylesheet>")));
        // The expected order is computed by the XSLT processor and not written out by hand, so the
        // client sort is held to the processor's own treatment of case, missing attributes and
        // unusual characters.
        const QStringList expected = ids(ElementRows(xmldom::transformNodeToObject(doc, sheet).documentElement()));
        TGroupRows sorted;
        sorted.Append(root);
        sorted.Sort(keys);
        QStringList got;
        for (int i = 0; i < sorted.Count(); ++i) got.append(sorted.Value(i, QStringLiteral("ID")));
        EXPECT_EQ(got, expected) << keys.join(u',').toStdString();
        EXPECT_EQ(ids(ElementRows(root)).size(), qsizetype(std::size(rows))); // the document is left as it was
    }
    // A fresh copy that is not sorted, so an index is the document position counted from 0: index
    // 3 is the row with ID 4, whose budget is empty, and index 4 is the row with ID 5, which has
    // no budget.
    TGroupRows flat;
    flat.Append(root);
    // The count is asserted first because the checks below address rows by index, up to 8.
    ASSERT_EQ(flat.Count(), int(std::size(rows)));
    EXPECT_TRUE(flat.Has(3, QStringLiteral("BUDGET_ID")));
    EXPECT_FALSE(flat.Value(3, QStringLiteral("BUDGET_ID")).isNull()); // present and empty
    EXPECT_FALSE(flat.Has(4, QStringLiteral("BUDGET_ID")));
    EXPECT_TRUE(flat.Value(4, QStringLiteral("BUDGET_ID")).isNull());
    // A column that no row carries is simply absent; asking for it is no error.
    EXPECT_FALSE(flat.Has(0, QStringLiteral("NO_SUCH")));
    EXPECT_EQ(flat.Value(8, QStringLiteral("PAY_CODE")), QString::fromUtf8("𝔸"));
}

// ------------------------------------------------------------------ runs

class PlatPorRunTest : public SessionTest {
protected:
    void SetUp() override {
        SessionTest::SetUp();
        loginDemo();
        // The fields are defined in the order in which addOrders passes its values to
        // AppendRecord: ID, class, key, version, explanation. The two lists have to be changed
        // together.
        ds.FieldDefs().Add(QStringLiteral("ID"), cds::ftLargeint);
        ds.FieldDefs().Add(QStringLiteral("DOCUMENTCLASS_ID"), cds::ftInteger);
        ds.FieldDefs().Add(QStringLiteral("KEYDOCID"), cds::ftString, 40);
        ds.FieldDefs().Add(QStringLiteral("VERSION"), cds::ftInteger);
        ds.FieldDefs().Add(QStringLiteral("EXPLANATION"), cds::ftInteger);
        ds.CreateDataSet();
        // The source holds a pointer to the dataset, so orders appended later by addOrders are
        // seen by the run. The dataset is declared before the source and therefore outlives it.
        src.DataSet = &ds;
        src.FormatId = QStringLiteral("PP_TEST");
        src.Date = rtl::EncodeDate(2025, 12, 31);
        src.IniFile = QStringLiteral("/cfg/pp.cfg");
        src.Config = QStringLiteral("a=1");
        src.SessionStart = rtl::EncodeDate(2025, 12, 31) + rtl::EncodeTime(10, 0, 0, 0);
        src.Params.FVatFormat = kDefaultVatFormat;
    }
    // Orders 800001.. with budget, region and VAT; all marked.
    void addOrders(int n, std::function<int(int)> budget = nullptr, std::function<int(int)> region = nullptr) {
        // The values make the results easy to predict: amounts run 1, 2, 3 and so on, VAT is 18 on
        // the first order and 0 on the others, and the payer code is the budget with a leading
        // zero, 010 for budget 10.
        for (int i = 0; i < n; ++i) {
            const int id = 800001 + i;
            server->exec(QStringLiteral("INSERT INTO PayOrder (Id, Version, Document_Id, DocumentClass_Id, "
                                        "DispStatus_Id, Budget_Id, Amount, Description, Pay_Code, Region, VAT) VALUES "
                                        "(%1, 3, %1, 13, 16, %2, %3, 'Оплата %1', '0%2', %4, %5)")
                             .arg(id)
                             .arg(budget ? budget(i) : 10)
                             .arg(i + 1)
                             .arg(region ? region(i) : 0)
                             .arg(i == 0 ? 18 : 0));
            // The dataset row has to match the order on the server. Its key is the ID followed by
            // the class, 80000113 for order 800001 of class 13, and the same key goes into
            // MarkedKeys to mark the order.
            ds.AppendRecord({rtl::Variant(int64_t(id)), rtl::Variant(13),
                             rtl::Variant(QString::number(id) + QStringLiteral("13")), rtl::Variant(3),
                             rtl::Variant(1)});
            src.MarkedKeys.insert(QString::number(id) + QStringLiteral("13"));
        }
    }
    // refuseAt: the packet (from 1) the script refuses, 0 for none;
    // recordRefused: whether the script records it before it refuses it.
    bool run(int refuseAt = 0, bool recordRefused = false) {
        TUnloadHooks h;
        // Numbers are derived from how many packets the script has received so far: the first
        // packet gets 100 and rows from 1000, the second 101 and rows from 1010. A packet of more
        // than ten rows would run into the next one's numbers, so tests that compare row numbers
        // must allow for it.
        h.PacketCreate = [this](int count, const QString& /*budget*/, int& packetNo, int& first) {
            packetNo = 100 + int(packets.size());
            first = 1000 + 10 * int(packets.size());
            counts.push_back(count);
        };
        h.RunScript = [this, refuseAt, recordRefused](xmldom::Document packet, int, bool& recorded) {
            // A deep copy is kept, so the checks made after the run do not depend on what becomes
            // of the engine's document.
            packets.push_back(packet.documentElement().cloneNode(true));
            // The packet has already been stored, so its number counts from 1. With refuseAt 2 the
            // first passes (1 < 2) and the second is refused (2 < 2 is false), as any later one
            // would be.
            const bool accepted = refuseAt == 0 || int(packets.size()) < refuseAt;
            // Being recorded and being accepted are reported separately: a script may have put the
            // packet in the archive and still refuse it.
            recorded = accepted || recordRefused;
            return accepted;
        };
        TPlatPorUnload r(src, h);
        // The log is emptied right before the run, so jobsSent and groupStatements do not count
        // jobs sent earlier by the test or its setup.
        server->clearJobLog();
        const bool ok = r.Execute();
        // These are read after Execute returns. If it throws, newPackets and left keep the values
        // of the previous run.
        newPackets = r.NewPackets();
        left = r.DocumentsLeft();
        return ok;
    }
    QStringList attrs(const char* name) const {
        QStringList out;
        for (const auto& p : packets) out.append(p.getAttribute(QString::fromLatin1(name)));
        return out;
    }
    // Grouping statements are recognised by the "Null BlaBla" column that closes their select
    // list; renaming it in the engine would make this count 0.
    int groupStatements() const {
        int n = 0;
        for (const QString& j : jobsSent())
            if (j.contains(QLatin1String("Null BlaBla"))) ++n;
        return n;
    }

    cds::TClientDataSet ds;
    TPlatPorUnloadSource src;
    // Packets and counts pile up over the runs of one test. A test that runs twice has to clear
    // packets itself, because the numbering and refuseAt both go by their size.
    std::vector<xmldom::Node> packets;
    std::vector<int> counts;
    QStringList newPackets;
    int left = 0;
};

TEST_F(PlatPorRunTest, NoGroupingAndNoLimitGiveOnePacketThatIsFirstAndLast) {
    addOrders(4);
    ASSERT_TRUE(run());
    ASSERT_EQ(packets.size(), 1u);
    const xmldom::Node p = packets.front();
    QStringList names;
    for (int i = 0; i < p.attributes().length(); ++i) names.append(p.attributes().item(i).nodeName());
    // Names and order are both compared, so adding, dropping or moving an attribute of the packet
    // element fails here.
    EXPECT_EQ(names, QStringList({"TESTED", "EXCH_NAME", "EXCH_DATE", "EXCH_PACKET", "INI_FILE", "CONFIG",
                                  "PATH_OUTPUT", "PATH_TEMP", "DATE", "DATETIMESESSION", "PACKETFROMSESSION",
                                  "PACKETFIRST", "PACKETLAST", "CHECK_AUTHOR_ID", "COUNT", "AMOUNT"}));
    EXPECT_EQ(p.getAttribute("PACKETFIRST"), QStringLiteral("True"));
    EXPECT_EQ(p.getAttribute("PACKETLAST"), QStringLiteral("True"));
    EXPECT_EQ(p.getAttribute("EXCH_PACKET"), QStringLiteral("100"));
    // The same day is written in two forms: year first in EXCH_DATE, day first with dots in DATE
    // and DATETIMESESSION.
    EXPECT_EQ(p.getAttribute("EXCH_DATE"), QStringLiteral("2025-12-31"));
    EXPECT_EQ(p.getAttribute("DATE"), QStringLiteral("31.12.2025"));
    EXPECT_EQ(p.getAttribute("DATETIMESESSION"), QStringLiteral("31.12.2025 10:00:00"));
    EXPECT_EQ(p.getAttribute("COUNT"), QStringLiteral("4"));
    // The amounts 1, 2, 3 and 4 of the orders add up to 10, written with two decimals.
    EXPECT_EQ(p.getAttribute("AMOUNT"), QStringLiteral("10.00"));
    const xmldom::Node row = p.firstChild();
    EXPECT_EQ(row.getAttribute("EXCH_NUMBER"), QStringLiteral("1000"));
    EXPECT_EQ(row.getAttribute("VERSION"), QStringLiteral("3"));
    EXPECT_EQ(row.getAttribute("EXCH_CLASSREF"), QStringLiteral("13"));
    EXPECT_EQ(row.getAttribute("EXPLANATION"), QStringLiteral("-1"));
    // Rows are numbered consecutively from the first number PacketCreate returned, so the fourth
    // has 1003.
    EXPECT_EQ(p.lastChild().getAttribute("EXCH_NUMBER"), QStringLiteral("1003"));
    EXPECT_EQ(newPackets, QStringList({"100"}));
}

TEST_F(PlatPorRunTest, ALimitOfThreeOverSevenGivesThreeThreeAndOne) {
    addOrders(7);
    src.DocLimit = 3;
    ASSERT_TRUE(run());
    EXPECT_EQ(attrs("COUNT"), QStringList({"3", "3", "1"}));
    EXPECT_EQ(attrs("PACKETLAST"), QStringList({"False", "False", "True"}));
    EXPECT_EQ(attrs("PACKETFROMSESSION"), QStringList({"1", "2", "3"}));
    // PacketCreate is called once for each packet with the number of documents in it, which means
    // a packet's size is settled before its numbers are asked for.
    EXPECT_EQ(counts, std::vector<int>({3, 3, 1}));
}

TEST_F(PlatPorRunTest, BudgetGroupingCutsOnEveryChangeAfterTheClientSort) {
    // The budgets alternate 10, 11, 10, 11, 10. Cut in that order they would give five packets;
    // sorted first, they give three orders of budget 10 and then two of budget 11.
    addOrders(5, [](int i) { return i % 2 ? 11 : 10; });
    src.SortOrder = QStringLiteral("P.BUDGET_ID");
    src.GroupByBudget = true;
    ASSERT_TRUE(run());
    EXPECT_EQ(attrs("COUNT"), QStringList({"3", "2"}));
    EXPECT_EQ(packets.front().firstChild().getAttribute("BUDGET_ID"), QStringLiteral("10"));
}

TEST_F(PlatPorRunTest, RegionalCutHappensOnceAtTheFirstRegionalDocument) {
    // The regions are 0, 0, 1, 1, so after the sort the cut falls before the third order.
    addOrders(4, nullptr, [](int i) { return i >= 2 ? 1 : 0; });
    src.SortOrder = QStringLiteral("P.REGION");
    src.Params.FGroupByRegion = true;
    ASSERT_TRUE(run());
    EXPECT_EQ(attrs("COUNT"), QStringList({"2", "2"}));
}

TEST_F(PlatPorRunTest, GroupingWithoutItsSortColumnIsRefused) {
    addOrders(2);
    // SortOrder is left empty on purpose: cutting by budget needs rows sorted by budget, and
    // without that column the run must fail before any packet reaches the script.
    src.GroupByBudget = true;
    try {
        run();
        FAIL();
    } catch (const rtl::Exception& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("Включена группировка по бюджетам, а в сортировке это не указано, "
                                              "обратитесь к разработчику формата"));
    }
    EXPECT_TRUE(packets.empty());
}

TEST_F(PlatPorRunTest, EightHundredAndTwoMarkedTakeTwoGroupingStatements) {
    server->options().jobLogLimit = 5000; // one line query per order follows
    addOrders(802);
    src.DocLimit = 0;
    ASSERT_TRUE(run());
    // The marked keys are spread over two grouping statements, but that split must not show in the
    // result: with no limit (0) and no grouping the 802 orders still form a single packet.
    EXPECT_EQ(groupStatements(), 2);
    ASSERT_EQ(packets.size(), 1u);
    EXPECT_EQ(packets.front().getAttribute("COUNT"), QStringLiteral("802"));
    // The rows of both full-row statements, in order and numbered on.
    int n = 0;
    // Walks the rows beside a counter, so a row lost, repeated or out of place where the two
    // statements meet shows up as a wrong ID or number, the last being 800802 with 1801.
    for (xmldom::Node r = packets.front().firstChild(); r; r = r.nextSibling(), ++n) {
        EXPECT_EQ(r.getAttribute("ID"), QString::number(800001 + n));
        EXPECT_EQ(r.getAttribute("EXCH_NUMBER"), QString::number(1000 + n));
    }
    // Without this check a packet with missing rows at its end, or none at all, would pass the
    // loop unnoticed.
    EXPECT_EQ(n, 802);
}

// The query jobs and the packets handed to the script, byte-compared with
// golden/platpor.txt (written anew when QIM_UPDATE_GOLDEN is set): payment
// lines summed by a code and listed whole, the VAT text, line details, text
// that needs escaping, and a limit that cuts the run into packets.
TEST_F(PlatPorRunTest, JobsAndPacketsMatchTheGoldenFile) {
    addOrders(5);
    server->exec(QStringLiteral("UPDATE PayOrder SET Description = 'Счёт \"A&B\" <1>', Pay_Account = "
                                "'40101810800000010041', Rec_Bic = '044525000' WHERE Id = 800002"));
    // Order 800001 has two lines of code 241, which come to 14.75 when summed by Kesr_Code, and
    // one of 242. Order 800003 has a single line and the others have none, so orders without lines
    // are covered as well.
    for (const char* line : {"800001, 10.5, '241'", "800001, 4.25, '241'", "800001, 1, '242'", "800003, 7, '310'"})
        server->exec(QStringLiteral("INSERT INTO PayOrderLine (PayOrder_Id, Amount, Kesr_Code) VALUES (%1)").arg(line));
    src.DocLimit = 2;
    src.Params.FAddVatInfo = true;
    src.Params.FLineDetails = true;
    src.Params.FLineGrouping = QStringList({QStringLiteral("Kesr_Code")});
    ASSERT_TRUE(run());
    QString text;
    // All jobs are written first and then all packets, so the stored text fixes the order within
    // each kind but not how jobs and packets alternate.
    for (const QString& j : jobsSent()) text += QStringLiteral("JOB ") + j + u'\n';
    for (const xmldom::Node& p : packets) text += QStringLiteral("PACKET ") + p.xml() + u'\n';
    ExpectGolden(QStringLiteral(QIM_GOLDEN_DIR "/platpor.txt"), text);
}

// The orders of the refused packet are left unless the script recorded it
// before it refused it: then the archive holds them.
TEST_F(PlatPorRunTest, ARefusedPacketStopsTheRunAndCountsWhatWasLeft) {
    addOrders(5);
    src.DocLimit = 2;
    for (const bool recordRefused : {false, true}) {
        // Without this the second run would start with two packets already counted, and its first
        // would be refused as number 3.
        packets.clear();
        EXPECT_FALSE(run(2, recordRefused));
        EXPECT_EQ(packets.size(), 2u);
        EXPECT_EQ(newPackets, QStringList({"100"})) << "a refused packet is not accepted, recorded or not";
        // Five orders with a limit of 2 make packets of 2, 2 and 1. After a refusal of the second,
        // its two orders and the last one are left, 3 in all; if it was recorded, just the last
        // one is.
        EXPECT_EQ(left, recordRefused ? 1 : 3);
    }
}

TEST_F(PlatPorRunTest, VatTextIsAddedAndAnOverlongDescriptionRefused) {
    addOrders(2);
    src.Params.FAddVatInfo = true;
    ASSERT_TRUE(run());
    const xmldom::Node first = packets.front().firstChild();
    EXPECT_EQ(first.getAttribute("DESCRIPTION"), QStringLiteral("Оплата 800001,в томчисле НДС 18-00"));
    // The second order has a VAT of 0, which is treated as having none and gets the text without
    // an amount.
    EXPECT_EQ(first.nextSibling().getAttribute("DESCRIPTION"), QStringLiteral("Оплата 800002, без НДС"));

    // The first run left its packet here, and the final check needs to see that the failing run
    // adds none.
    packets.clear();
    server->exec(QStringLiteral("UPDATE PayOrder SET Description = '%1' WHERE Id = 800001").arg(QString(250, u'x')));
    // The VAT text is still switched on and comes on top of the 250 characters. A description that
    // has grown too long is not cut short: the whole run is given up, including the second order,
    // whose text would fit.
    EXPECT_THROW(run(), rtl::Exception);
    EXPECT_TRUE(packets.empty());
}

} // namespace
