// The unload procedures of the other document types against the local
// server: the query jobs they send and the packets they hand to the script,
// byte-compared with the golden files in golden/doctypes (written anew when
// QIM_UPDATE_GOLDEN is set).
#include "QimLib/tests/SessionFixture.h"
#include "cds/ClientDataSet.h"
#include "exchange/engine/Un_DocTypeUnload.h"
#include "exchange/engine/tests/Golden.h"

#include <QFile>

using namespace exchange;

namespace {

struct Marked {
    int id;
    int documentId;
    int cls;
    int version;
};

struct Case {
    const char* name; // golden file
    TDocUnloadKind kind;
    std::vector<const char*> rows; // fixture rows
    std::vector<Marked> marked;
    const char* sortOrder = "";
    QList<bool> groupings = {};
    bool byBudget = false;
    int limit = 0;
    bool payCodeAccount = false;
    const char* error = nullptr; // the run fails with this text
};

const Case kCases[] = {
    // Two notices with different institutions: a cut between them. The
    // first has destination lines in two groups (one sums to zero) and a
    // source line; the second has none.
    {"paydetail_org_cut",
     TDocUnloadKind::PayDetail,
     {"INSERT INTO PayDetail (Id, Version, Document_Id, DocumentClass_Id, Budget_Id, Doc_Number, Amount, Org_Code, "
      "Org_Account, Admin_Code) VALUES (501, 1, 501, 114, 10, 'У-1', 300, '01001', '40102810000000000001', 'A1')",
      "INSERT INTO PayDetail (Id, Document_Id, DocumentClass_Id, Title_Id, Line_Num, Amount, DstKd_Code, DstRec_Name, "
      "DstDescription) VALUES (511, 511, 114, 501, 1, 100, '10102', 'Получатель', 'строка 1')",
      "INSERT INTO PayDetail (Id, Document_Id, DocumentClass_Id, Title_Id, Line_Num, Amount, DstKd_Code, DstRec_Name, "
      "DstDescription) VALUES (512, 512, 114, 501, 1, 50, '10102', 'Получатель', 'строка 1')",
      "INSERT INTO PayDetail (Id, Document_Id, DocumentClass_Id, Title_Id, Line_Num, Amount, DstKd_Code) VALUES "
      "(513, 513, 114, 501, 2, 0, '10103')",
      "INSERT INTO PayDetail (Id, Document_Id, DocumentClass_Id, Title_Id, Line_Num, Amount, SrcKfsr_Code, "
      "SrcDescription) VALUES (514, 514, 114, 501, 1, 150, '0102', 'источник')",
      "INSERT INTO PayDetail (Id, Version, Document_Id, DocumentClass_Id, Budget_Id, Doc_Number, Amount, Org_Code, "
      "Admin_Code) VALUES (502, 1, 502, 114, 10, 'У-2', 70, '02002', 'A1')"},
     {{501, 501, 114, 1}, {502, 502, 114, 1}},
     "P.Org_Code",
     {true, false, false}},
    // The payer code from the account: the grouping head and the full rows
    // take it from the account number; lines in source-first order.
    {"paydetailline_code_from_account",
     TDocUnloadKind::PayDetailLine,
     {"INSERT INTO PayDetail (Id, Version, Document_Id, DocumentClass_Id, Budget_Id, Amount, Org_Code, Org_Account, "
      "Admin_Account) VALUES (601, 2, 601, 114, 10, 10, '77777', '40102810012345000001', '40101810098765000002')",
      "INSERT INTO PayDetailLine (Id, PayDetail_Id, Amount, Line_Num, Is_Source_Line, Rec_Name) VALUES (1, 601, 10, "
      "1, 0, 'Куда')",
      "INSERT INTO PayDetailLine (Id, PayDetail_Id, Amount, Line_Num, Is_Source_Line, Rec_Name) VALUES (2, 601, 10, "
      "1, 1, 'Откуда')"},
     {{601, 601, 114, 2}},
     "P.Org_Code",
     {true, false, false},
     false,
     0,
     true},
    {"paydetaillineaubu_check",
     TDocUnloadKind::PayDetailLineAubu,
     {"INSERT INTO PayDetail (Id, Document_Id, DocumentClass_Id, Budget_Id, Org_Code) VALUES (701, 701, 198, 10, "
      "'1')"},
     {{701, 701, 198, 1}},
     "P.Org_Code",
     {false, true},
     false,
     0,
     false,
     "Включена группировка по коду ТОФК, а в сортировке это не указано, обратитесь к разработчику формата"},
    // Operations with their lines; the institution code from the budget's
    // code of the organisation, else its name.
    {"targetgrantoper_lines",
     TDocUnloadKind::TargetGrantOper,
     {"INSERT INTO Org (Id, Name) VALUES (9001, 'Учреждение')",
      "INSERT INTO OrgBudgetDet (Org_Id, Budget_Id, Code_Fk) VALUES (9001, 10, 'ФК-1')",
      "INSERT INTO Org (Id, Name) VALUES (9002, 'Без кода')",
      "INSERT INTO TargetGrantOper (Id, Version, Document_Id, DocumentClass_Id, Budget_Id, Org_Id, Amount) VALUES "
      "(801, 1, 801, 12002, 10, 9001, 5)",
      "INSERT INTO TargetGrantOper (Id, Version, Document_Id, DocumentClass_Id, Budget_Id, Org_Id, Amount) VALUES "
      "(802, 1, 802, 12002, 10, 9002, 6)",
      "INSERT INTO TGOperLine (Id, TGOper_Id, Kesr_Code, Pay_Amt) VALUES (1, 801, '241', 5)"},
     {{801, 801, 12002, 1}, {802, 802, 12002, 1}}},
    // A limit of 2 over three requests: the packet amounts are their sums and
    // each row carries its version from the document dataset.
    {"cancelreqorder_limit_amount",
     TDocUnloadKind::CancelReqOrder,
     {"INSERT INTO CancelReqOrder (Id, Version, Document_Id, DocumentClass_Id, Budget_Id, Amount) VALUES (901, 4, 901, "
      "182, 10, 10.5)",
      "INSERT INTO CancelReqOrder (Id, Version, Document_Id, DocumentClass_Id, Budget_Id, Amount) VALUES (902, 4, 902, "
      "182, 10, 0.25)",
      "INSERT INTO CancelReqOrder (Id, Version, Document_Id, DocumentClass_Id, Budget_Id, Amount) VALUES (903, 4, 903, "
      "182, 10, 7)"},
     {{901, 901, 182, 5}, {902, 902, 182, 6}, {903, 903, 182, 7}},
     "P.Id",
     {},
     false,
     2},
    // A title with two documents and a single request; the grouping by payer
    // cuts between them.
    {"aubucashrequest_titles",
     TDocUnloadKind::AubucashRequest,
     {"INSERT INTO PayGround (Id, Name) VALUES (903, 'Основание')",
      "INSERT INTO AubucashRequest (Id, Document_Id, DocumentClass_Id, Budget_Id, Title_Id, Client_Code, Ground_Id) "
      "VALUES (1001, 2001, 194, 10, 1001, 'К1', 903)",
      "INSERT INTO AubucashRequest (Id, Document_Id, DocumentClass_Id, Budget_Id, Title_Id, Amount) VALUES (1002, "
      "2002, "
      "194, 10, 1001, 1)",
      "INSERT INTO AubucashRequest (Id, Document_Id, DocumentClass_Id, Budget_Id, Title_Id, Amount) VALUES (1003, "
      "2003, "
      "194, 10, 1001, 2)",
      "INSERT INTO AubucashRequest (Id, Document_Id, DocumentClass_Id, Budget_Id, Client_Code) VALUES (1004, 2004, "
      "195, 10, 'К2')"},
     {{1001, 2001, 194, 1}, {1004, 2004, 195, 1}},
     "P.Client_Code",
     {true}},
    // One request of each class in one portion: the rows follow the table
    // order whatever the sort order; the packet is numbered once.
    {"returnorder_three_tables",
     TDocUnloadKind::ReturnOrder,
     {"INSERT INTO IncOrder (Id, Document_Id, DocumentClass_Id, Budget_Id, Doc_Number, Pay_Org_Code) VALUES (1101, "
      "2101, 43, 10, '3', '001')",
      "INSERT INTO SrcOrder (Id, Document_Id, DocumentClass_Id, Budget_Id, Doc_Number, Admin_Org_Code) VALUES (1102, "
      "2102, 80, 10, '2', '001')",
      "INSERT INTO PayRequest (Id, Document_Id, DocumentClass_Id, Budget_Id, Doc_Number, Pay_Code, Title_Id) VALUES "
      "(1103, 2103, 75, 10, '1', '001', 1103)",
      "INSERT INTO PayRequest (Id, Document_Id, DocumentClass_Id, Budget_Id, Doc_Number, Title_Id) VALUES (1104, 2104, "
      "75, 10, '1a', 1103)"},
     {{1101, 2101, 43, 1}, {1102, 2102, 80, 1}, {1103, 2103, 75, 1}},
     "P.Doc_Number, P.Admin_Code",
     {false, true}},
    // A registry with two schedules (each with an inner copy of itself) and a
    // single schedule, cut by class.
    {"expschedule_registry",
     TDocUnloadKind::ExpSchedule,
     {"INSERT INTO ExpScheduleRegistry (Id, Document_Id, DocumentClass_Id, Budget_Id, MainOrg_Id) VALUES (1201, 2201, "
      "149, 10, 77)",
      "INSERT INTO ExpSchedule (Id, Document_Id, DocumentClass_Id, Budget_Id, Main_Id, Title_Id) VALUES (1202, 2202, "
      "148, 10, 77, 1202)",
      "INSERT INTO ExpSchedule (Id, Document_Id, DocumentClass_Id, Budget_Id, Main_Id, Title_Id, Amount) VALUES (1205, "
      "2205, 148, 10, 77, 1202, 4)",
      "INSERT INTO ExpSchedule (Id, Document_Id, DocumentClass_Id, Budget_Id, Main_Id) VALUES (1203, 2203, 148, 10, "
      "77)",
      "INSERT INTO RegisterDoc (Id, Master_Id, Slave_Id) VALUES (1, 2201, 2202)",
      "INSERT INTO RegisterDoc (Id, Master_Id, Slave_Id) VALUES (2, 2201, 2203)",
      "INSERT INTO ExpSchedule (Id, Document_Id, DocumentClass_Id, Budget_Id, Main_Id) VALUES (1204, 2204, 148, 10, "
      "78)"},
     {{1201, 2201, 149, 1}, {1204, 2204, 148, 1}},
     "P.DocumentClass_Id, P.Main_Id",
     {true, false}},
    // The window's document list holds a register on each of its schedules'
    // rows: the register is asked for and unloaded once, and nothing is said
    // to be gone.
    {"expschedule_registry_on_schedule_rows",
     TDocUnloadKind::ExpSchedule,
     {"INSERT INTO ExpScheduleRegistry (Id, Document_Id, DocumentClass_Id, Budget_Id, MainOrg_Id) VALUES (1211, 2211, "
      "149, 10, 77)",
      "INSERT INTO ExpSchedule (Id, Document_Id, DocumentClass_Id, Budget_Id, Main_Id) VALUES (1212, 2212, 148, 10, "
      "77)",
      "INSERT INTO ExpSchedule (Id, Document_Id, DocumentClass_Id, Budget_Id, Main_Id) VALUES (1213, 2213, 148, 10, "
      "77)",
      "INSERT INTO RegisterDoc (Id, Master_Id, Slave_Id) VALUES (11, 2211, 2212)",
      "INSERT INTO RegisterDoc (Id, Master_Id, Slave_Id) VALUES (12, 2211, 2213)"},
     {{1212, 2211, 149, 1}, {1213, 2211, 149, 1}},
     "P.DocumentClass_Id"},
    {"expschedule_nothing_left",
     TDocUnloadKind::ExpSchedule,
     {},
     {{1301, 2301, 148, 1}},
     "",
     {},
     false,
     0,
     false,
     "Помеченные документы не найдены на сервере, выгружать нечего"},
    {"paydetail_count_mismatch",
     TDocUnloadKind::PayDetail,
     {"INSERT INTO PayDetail (Id, Document_Id, DocumentClass_Id, Budget_Id) VALUES (1401, 1401, 114, 10)"},
     {{1401, 1401, 114, 1}, {1402, 1402, 114, 1}},
     "",
     {},
     false,
     0,
     false,
     "Не совпадает количество отсортированных записей с помеченными, обратитесь к разработчику программы"},
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class DocTypeUnloadTest : public SessionTest {
protected:
    void SetUp() override {
        SessionTest::SetUp();
        loginDemo();
        for (const char* f : {"ID", "DOCUMENT_ID", "DOCUMENTCLASS_ID", "VERSION"})
            ds.FieldDefs().Add(QString::fromLatin1(f), cds::ftLargeint);
        ds.CreateDataSet();
        src.DataSet = &ds;
        src.FormatId = QStringLiteral("DT_TEST");
        src.Date = rtl::EncodeDate(2025, 12, 31);
        src.IniFile = QStringLiteral("/cfg/dt.cfg");
        src.Config = QStringLiteral("a=1");
        src.SessionStart = rtl::EncodeDate(2025, 12, 31) + rtl::EncodeTime(10, 0, 0, 0);
    }

    // The query jobs and the packets of a run (or its failure) as text.
    QString run(const Case& c) {
        src.Kind = c.kind;
        src.SortOrder = QString::fromUtf8(c.sortOrder);
        src.Groupings = c.groupings;
        src.GroupByBudget = c.byBudget;
        src.DocLimit = c.limit;
        src.PayCodeAccount = c.payCodeAccount;
        for (const char* sql : c.rows) server->exec(QString::fromUtf8(sql));
        for (const Marked& m : c.marked) {
            ds.AppendRecord({rtl::Variant(int64_t(m.id)), rtl::Variant(int64_t(m.documentId)),
                             rtl::Variant(int64_t(m.cls)), rtl::Variant(int64_t(m.version))});
            src.MarkedKeys.insert(
                QString::number(TDocTypeUnload::KeyField(c.kind) == QLatin1String("ID") ? m.id : m.documentId));
        }
        src.ConfirmCount = int(src.MarkedKeys.size());
        QString out;
        TUnloadHooks h;
        int allocations = 0;
        h.PacketCreate = [&](int count, const QString& /*budget*/, int& packetNo, int& first) {
            out += QStringLiteral("NUMBERS %1\n").arg(count);
            packetNo = 100 + allocations;
            first = 1000 + 10 * allocations++;
        };
        h.RunScript = [&](xmldom::Document packet, int, bool& recorded) {
            out += QStringLiteral("PACKET ") + packet.documentElement().xml() + u'\n';
            recorded = true;
            return true;
        };
        server->clearJobLog();
        TDocTypeUnload r(src, h);
        try {
            r.Execute();
        } catch (const rtl::Exception& e) { out += QStringLiteral("FAILED ") + e.Message() + u'\n'; }
        if (r.DocumentsGone() != 0) out += QStringLiteral("GONE %1\n").arg(r.DocumentsGone());
        QString jobs;
        for (const QString& j : jobsSent())
            if (j.startsWith(QLatin1String("<EXCHQUERY"))) jobs += QStringLiteral("JOB ") + j + u'\n';
        return jobs + out;
    }

    cds::TClientDataSet ds;
    TDocTypeUnloadSource src;
};

QString goldenPath(const char* name) {
    return QStringLiteral(QIM_GOLDEN_DIR "/doctypes/") + QString::fromLatin1(name) + QStringLiteral(".txt");
}

class DocTypeGolden : public DocTypeUnloadTest, public ::testing::WithParamInterface<Case> {};

TEST_P(DocTypeGolden, JobsAndPacketsMatchTheGoldenFile) {
    const Case& c = GetParam();
    const QString text = run(c);
    if (c.error)
        EXPECT_TRUE(text.contains(QStringLiteral("FAILED ") + QString::fromUtf8(c.error))) << text.toStdString();
    else
        EXPECT_FALSE(text.contains(QLatin1String("FAILED"))) << text.toStdString();
    ExpectGolden(goldenPath(c.name), text);
}

INSTANTIATE_TEST_SUITE_P(Types, DocTypeGolden, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

TEST(DocTypeStatements, SortItemsMustBeColumnNames) {
    for (const char* bad : {"P.Id)--", "(select 1)", "X.Org_Code", "P.Id;drop", "1"}) {
        TDocTypeUnloadSource s;
        s.SortOrder = QString::fromLatin1(bad);
        EXPECT_THROW(TDocTypeUnload(s, {}), rtl::Exception) << bad;
    }
}

TEST(DocTypeStatements, MoreThanNineHundredIdsOpenAnotherInGroup) {
    TDocTypeUnloadSource s;
    s.Kind = TDocUnloadKind::CancelReqOrder;
    QString in = QStringLiteral("(P.Id In(");
    int counter = 0;
    for (int i = 0; i < 901; ++i) zembo::AddInRefSql(counter, in);
    zembo::EndInRefSql(in);
    const QString sql = TDocTypeUnload(s, {}).GroupStatement({in});
    EXPECT_TRUE(sql.startsWith(QStringLiteral("Select P.Budget_Id, P.DocumentClass_Id,P.Id, Null BlaBla From "
                                              "CancelReqOrder P Where (P.Id In(?, ")))
        << sql.left(100).toStdString();
    // the budget is read for every document and leads the order
    EXPECT_TRUE(sql.endsWith(QStringLiteral("?) Or P.Id In(?)) Order By 1"))) << sql.right(40).toStdString();
    EXPECT_EQ(sql.count(u'?'), 901);
}

} // namespace

// A notice's lines summed by group, each sum known by its group's first
// line: two groups that read alike (texts that differ only by what XML
// cannot carry) both go out, the same group twice is not the answer and no
// packet of it goes out.
struct SumsCase {
    const char* name;
    const char* second;  // the row after the first group's
    const char* refusal; // why the answer is not the answer (null: it is)
};

class NoticeSums : public DocTypeUnloadTest, public ::testing::WithParamInterface<SumsCase> {};

TEST_P(NoticeSums, ComeOncePerGroup) {
    const SumsCase& c = GetParam();
    const QString sum1 = QStringLiteral("<ROW LINE_NUM=\"1\" DSTKD_CODE=\"10102\" AMOUNT=\"150\" FIRST_LINE_ID=\"7\"/>");
    qimserver::FaultRule swap;
    swap.kind = qimserver::FaultRule::RawReply;
    swap.pattern = QRegularExpression(QStringLiteral("PARAM1=\"501\".*DstDescription, Min\\(Id\\) First_Line_Id From PayDetail"));
    swap.rawReply = QStringLiteral("<EXCHQUERY>") + sum1 + QString::fromUtf8(c.second) + QStringLiteral("</EXCHQUERY>");
    server->addFault(swap);
    const QString text = run(kCases[0]);
    const bool refused = c.refusal != nullptr;
    if (refused)
        EXPECT_TRUE(text.contains(QStringLiteral("FAILED Ответ сервера на запрос строк документа 501 не является его "
                                                 "результатом: ") +
                                  QString::fromUtf8(c.refusal)))
            << text.toStdString();
    else
        EXPECT_FALSE(text.contains(QLatin1String("FAILED"))) << text.toStdString();
    EXPECT_EQ(text.contains(QStringLiteral("EXCH_PACKET=\"100\"")), !refused) << text.toStdString();
    // the key is no part of the packet
    EXPECT_FALSE(text.contains(QStringLiteral("<ROW LINE_NUM=\"1\" DSTKD_CODE=\"10102\" AMOUNT=\"150\" FIRST_LINE_ID")))
        << text.toStdString();
    EXPECT_EQ(text.count(QStringLiteral("<ROW LINE_NUM=\"1\" DSTKD_CODE=\"10102\" AMOUNT=\"150\"/>")), refused ? 0 : 2)
        << text.toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Groups, NoticeSums,
    ::testing::Values(SumsCase{"TwoGroupsThatReadAlike", "<ROW LINE_NUM=\"1\" DSTKD_CODE=\"10102\" AMOUNT=\"150\" FIRST_LINE_ID=\"9\"/>", nullptr},
                      SumsCase{"TheSameGroupTwice", "<ROW LINE_NUM=\"1\" DSTKD_CODE=\"10102\" AMOUNT=\"150\" FIRST_LINE_ID=\"7\"/>", "строка 7 получена дважды."},
                      SumsCase{"ASumWithoutItsKey", "<ROW LINE_NUM=\"1\" DSTKD_CODE=\"10103\" AMOUNT=\"150\"/>",
                               "строка без поля FIRST_LINE_ID."}),
    [](const ::testing::TestParamInfo<SumsCase>& i) { return std::string(i.param.name); });
