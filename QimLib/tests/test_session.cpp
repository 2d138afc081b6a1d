/*
 * Drives the session calls against the fixture's server: login, jobs with their resends, queries,
 * caches and compressed replies, and then the shortening of jobs for the program log. A test logs
 * in, sends jobs through ExecXML or a query call, and reads the server's job log to see what was
 * sent and how often. The session values, the user interface hooks, the ignore list and the job
 * cache switch are globals, so a test sets the ones it depends on. The job log is cleared just
 * before a count that must cover only the calls that follow.
 */
#include "SessionFixture.h"

#include "QimLib/md5.h"
#include "server/SqlRunner.h"
#include "rtl/CodePage.h"

#include <QCryptographicHash>
#include <QRegularExpression>
#include <iostream>
#include <sys/stat.h>

using namespace qimlib;

TEST_F(SessionTest, LoginWithACyrillicPasswordSendsTheCp1251Digest) {
    // The expected digest is built with Qt's own hash over the CP1251 bytes. The password holds
    // Cyrillic letters, so hashing its UTF-8 bytes would give another result and show up here.
    EXPECT_EQ(PasswordDigest(QStringLiteral("Пароль-ё1")),
              QStringLiteral("ver3:") +
                  QString::fromLatin1(QCryptographicHash::hash(rtl::StringToCp1251(QStringLiteral("Пароль-ё1")),
                                                               QCryptographicHash::Md5)
                                          .toHex()
                                          .toUpper()));
    InitializeServer(QStringLiteral("Иванова"), QStringLiteral("Пароль-ё1"), ini, rtl::EncodeDate(2025, 12, 31), 10);
    EXPECT_TRUE(Initialized);
    EXPECT_EQ(Qim2ClntIni, ini);
    // The version reply carries the number of the user the session belongs to, which shows that
    // the login reached the right account.
    EXPECT_TRUE(ExecXML(QStringLiteral("<EXCHVERSION action=\"version\"/>")).contains(QLatin1String("USER_ID=\"7\"")));
    FinalizeServer();
    EXPECT_FALSE(Initialized);
    try {
        // Only the case of the first letter differs from the right password. The login must fail,
        // and the flag must stay false as no session was opened.
        InitializeServer(QStringLiteral("Иванова"), QStringLiteral("пароль-ё1"), ini, rtl::EncodeDate(2025, 12, 31),
                         10);
        ADD_FAILURE();
    } catch (const rtl::Exception& e) { EXPECT_TRUE(e.Message().startsWith(QLatin1String("QIM-0003"))); }
    EXPECT_FALSE(Initialized);
    // the anonymous session reads the public lists
    InitializeServer(ini);
    EXPECT_TRUE(ExecXML(QStringLiteral("<PUBLIC action=\"get_finyears\"/>")).contains(QLatin1String("YEAR=\"2025\"")));
}

// Three attempts are expected from one call. The first is answered with error 512, which the
// ignore list accepts; the second carries the ignore element but meets a closed session; after a
// new login the third sends the same text again and succeeds.
TEST_F(SessionTest, IgnorableErrorThenClosedSessionThenSuccessForAnotherBudget) {
    loginDemo(10);
    addIgnorableLimitFault();
    qimserver::FaultRule closed;
    closed.kind = qimserver::FaultRule::CloseSession;
    closed.root = QStringLiteral("DOCUMENT");
    server->addFault(closed); // fires once, on the resend
    vIgnoreQimErrors = QStringLiteral(";512;");
    int relogins = 0;
    // The handler fails the test when it is called, because code 512 stands in the ignore list and
    // must be passed over without a question.
    SessionUi().ConfirmIgnore = [](const QString&) {
        ADD_FAILURE() << "asked although the code is in the ignore list";
        return false;
    };
    SessionUi().Relogin = [&] {
        ++relogins;
        loginDemo(10);
        return true;
    };
    // Cleared after the login so that the three entries counted below belong to this call alone.
    server->clearJobLog();
    const QString reply =
        ExecXML(QStringLiteral("<DOCUMENT action=\"insert\" class=\"24\" Amount=\"10.00\" Description=\"x\"/>"),
                QStringLiteral("11"));
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^<DOCUMENT ID=\"\\d+\" VERSION=\"1\"/>$")).match(reply).hasMatch())
        << reply.toStdString();
    EXPECT_EQ(relogins, 1);
    const QString doc = QStringLiteral(
        "<DOCUMENT action=\"insert\" class=\"24\" Amount=\"10.00\" Description=\"x\" SYSTEM_FLAG=\"1\"/>");
    // The ignore element stands inside the budget wrap and before the document. It must survive
    // the new login, which is why the second and the third job are compared with the same text.
    const QString resend =
        QStringLiteral("<MULTIBUDGET BUDGET_ID=\"11\"><ignore_exception id=\"512\" param=\"LIMIT\"/>") + doc +
        QStringLiteral("</MULTIBUDGET>");
    const std::vector<QString> expected = {
        QStringLiteral("<MULTIBUDGET BUDGET_ID=\"11\">") + doc + QStringLiteral("</MULTIBUDGET>"), resend, resend};
    EXPECT_EQ(jobsSent(), expected);
    const auto log = server->jobLog();
    ASSERT_EQ(log.size(), 3u);
    EXPECT_TRUE(log[1].failure.startsWith(QLatin1String("QIM-0008")));
    // The job text is the same in both attempts but the session is not: the resend has to use the
    // identifier from the new login.
    EXPECT_NE(log[1].sessionId, log[2].sessionId);

    // trace: per attempt the transaction call nests one level inside ExecXML
    const QString traceText = readTrace();
    const QStringList lines = traceText.split(QStringLiteral("\r\n"));
    // Counts the blanks directly in front of a tag. A line without the tag gives 0, since indexOf
    // returns -1 and the loop does not run.
    auto indentOf = [](const QString& line, const QString& tag) {
        const qsizetype at = line.indexOf(tag);
        qsizetype i = at;
        while (i > 0 && line[i - 1] == QLatin1Char(' ')) --i;
        return at - i;
    };
    int execStarts = 0, execEnds = 0, callStarts = 0, callEnds = 0;
    qsizetype execStart = -1, execEnd = -1, callStart = -1, callEnd = -1;
    for (const QString& l : lines) {
        if (l.contains(QStringLiteral("[SEXCH] Выполняется: Kandri.ExecXML"))) {
            ++execStarts;
            execStart = indentOf(l, QStringLiteral("[SEXCH]"));
        } else if (l.contains(QStringLiteral("[E] Выполнено: Kandri.ExecXML"))) {
            ++execEnds;
            execEnd = indentOf(l, QStringLiteral("[E]"));
        } else if (l.contains(QStringLiteral("[SEXCH] Выполняется: Kandri.ProcessTransactJobCachExecute"))) {
            ++callStarts;
            // The first call line only sets the depth, as callStart is still -1. Later ones must
            // repeat it, so a resend that nested one level deeper than the attempt before would
            // fail here.
            EXPECT_TRUE(callStart < 0 || callStart == indentOf(l, QStringLiteral("[SEXCH]")));
            callStart = indentOf(l, QStringLiteral("[SEXCH]"));
        } else if (l.contains(QStringLiteral("[E] Выполнено: Kandri.ProcessTransactJobCachExecute"))) {
            ++callEnds;
            EXPECT_TRUE(callEnd < 0 || callEnd == indentOf(l, QStringLiteral("[E]")));
            callEnd = indentOf(l, QStringLiteral("[E]"));
        }
    }
    // one level (three blanks) deeper than the ExecXML lines
    EXPECT_EQ(callStart, execStart + 3);
    EXPECT_EQ(callEnd, execEnd + 3);
    EXPECT_EQ(execStarts, 1);
    EXPECT_EQ(execEnds, 1);
    EXPECT_EQ(callStarts, 3);
    EXPECT_EQ(callEnds, 3);
}

TEST_F(SessionTest, ClosedSessionWithRefusedReloginRaises) {
    loginDemo();
    qimserver::FaultRule closed;
    closed.kind = qimserver::FaultRule::CloseSession;
    closed.closedAsReply = true;
    server->addFault(closed);
    // The handler refuses the new login, so the call has nothing left to try and must raise the
    // server's own closed-session error.
    SessionUi().Relogin = [] { return false; };
    try {
        ExecXML(QStringLiteral("<EXCHVERSION action=\"version\"/>"));
        ADD_FAILURE();
    } catch (const rtl::Exception& e) {
        EXPECT_TRUE(e.Message().contains(QLatin1String("QIM-0008"))) << e.Message().toStdString();
    }
    // the session stays closed: a failure, not a reply
    SessionUi().Relogin = nullptr;
    EXPECT_THROW(ExecXML(QStringLiteral("<EXCHVERSION action=\"version\"/>")), rtl::Exception);
    EXPECT_NO_THROW(FinalizeServer()); // QIM-0008 at logout is harmless
}

TEST_F(SessionTest, TypedParametersAndAHostileString) {
    loginDemo();
    const QString sql = QStringLiteral(
        "Select P.Id, P.Doc_Number From PayOrder P Where P.Doc_Date = ? And P.Description Like ? And P.Budget_Id = ? "
        "And P.Id >= ? And P.Amount >= ? And P.DocumentClass_Id = 13 Order By P.Id");
    // The values come in five kinds, which the job numbers 0 for the date, 1 for the string, 3 for
    // the plain integer, 2 for the long long and 4 for the currency. The last two are built
    // explicitly because bare literals would arrive as an integer and a double.
    const rtl::Variant params =
        rtl::VarArrayOf({rtl::Variant::FromDate(rtl::EncodeDate(2025, 12, 31)), QStringLiteral("Оплата%"), 10,
                         rtl::Variant((long long)10000), rtl::Variant(rtl::Currency::FromDouble(100.0))});
    const QString reply = RunQuery(sql, params);
    const auto rows = reply.count(QLatin1String("<ROW "));
    EXPECT_GT(rows, 10) << reply.toStdString();
    // the job carried the five types in order
    const QString job = server->jobLog().back().job;
    EXPECT_TRUE(job.contains(QLatin1String("<PARAMTYPE TYPE1=\"0\" TYPE2=\"1\" TYPE3=\"3\" TYPE4=\"2\" TYPE5=\"4\"/>")))
        << job.toStdString();
    EXPECT_TRUE(job.contains(QLatin1String("PARAM1=\"31.12.2025\""))) << job.toStdString();

    // The quote and the statement travel as a parameter value, so they are compared with the
    // logins and find no row. The count that follows shows the table still has its two users, and
    // the first query must give the same reply as before.
    const QString hostile = RunQuery(QStringLiteral("Select Id From SysUser Where Login = ?"),
                                     rtl::VarArrayOf({QStringLiteral("'; drop table SysUser; --")}));
    EXPECT_EQ(hostile, QStringLiteral("<EXCHQUERY/>"));
    EXPECT_TRUE(RunQuery(QStringLiteral("Select Count(*) N From SysUser")).contains(QLatin1String("N=\"2\"")));
    EXPECT_TRUE(RunQuery(sql, params) == reply);
}

TEST_F(SessionTest, CachedQueriesAndDocumentJobs) {
    loginDemo();
    const QString sql = QStringLiteral("Select Id, Caption From Budget Where Id = ?");
    const rtl::Variant p = rtl::VarArrayOf({10});
    server->clearJobLog();
    // The third argument turns the query cache on. Two equal calls make one server job; after the
    // blank query has emptied the cache, the same call makes the second one.
    const QString a = RunQueryCach(sql, p, true, 1, QString());
    const QString b = RunQueryCach(sql, p, true, 1, QString());
    EXPECT_EQ(a, b);
    EXPECT_EQ(server->jobLog().size(), 1u);
    RunQueryCach(QStringLiteral("  "), rtl::Variant::Null(), true, 1, QString()); // clears the query cache
    RunQueryCach(sql, p, true, 1, QString());
    EXPECT_EQ(server->jobLog().size(), 2u);

    // the job cache answers query jobs only, never documents, never errors
    vProcessTransactJobCach = true;
    server->clearJobLog();
    // The counts below add up over the same log: two equal queries make one job, two failing
    // deletes bring it to 3, two failing queries to 5, and the first query after the explicit
    // clearing to 6.
    const QString q =
        QStringLiteral("<EXCHQUERY action=\"runquery\" GUID=\"3F2C8A61-5B0E-4D27-9C1A-7E4B2D9F0A11\"><![CDATA[select 1 "
                       "X]]></EXCHQUERY>");
    ExecXML(q);
    ExecXML(q);
    EXPECT_EQ(server->jobLog().size(), 1u);
    const QString del = QStringLiteral("<DOCUMENT action=\"delete\" class=\"24\" ID=\"1\" VERSION=\"1\"/>");
    EXPECT_THROW(ExecXML(del), rtl::Exception);
    EXPECT_THROW(ExecXML(del), rtl::Exception);
    EXPECT_EQ(server->jobLog().size(), 3u);
    const QString bad =
        QStringLiteral("<EXCHQUERY action=\"runquery\" GUID=\"3F2C8A61-5B0E-4D27-9C1A-7E4B2D9F0A11\"><![CDATA[select "
                       "nope]]></EXCHQUERY>");
    EXPECT_THROW(ExecXML(bad), rtl::Exception);
    EXPECT_THROW(ExecXML(bad), rtl::Exception);
    EXPECT_EQ(server->jobLog().size(), 5u);
    ProcessTransactJobCachClear();
    ExecXML(q);
    EXPECT_EQ(server->jobLog().size(), 6u);
}

// Without a trace file a query goes to the local server and back in UTF-8:
// the reply reads as the text call's, a failing query raises the same text
// and the program log has the same line.
TEST_F(SessionTest, QueriesInUtf8AnswerAsTheTextCall) {
    zembo::_LogQueryFile(QString());
    loginDemo();
    const QString sql = QStringLiteral("Select Id, Caption From Budget Where FinYear = ? Order By Id");
    TRunQuery q;
    q.addStr(QStringLiteral("2025"));
    // The text is taken before RunDocument, which empties the collected values. Both roads then
    // send the same job with the same parameter.
    const QString job = q.JobText(1, sql);
    xmldom::Document text;
    ASSERT_TRUE(text.loadXML(ExecXML(job)));
    const xmldom::Document doc = q.RunDocument(sql);
    ASSERT_EQ(doc.parseError().errorCode, 0);
    EXPECT_EQ(doc.documentElement().xml(), text.documentElement().xml());
    EXPECT_TRUE(doc.documentElement().xml().contains(QStringLiteral("Бюджет города Бердска")));

    const QString bad = QStringLiteral("<EXCHQUERY action=\"runquery\" GUID=\"3F2C8A61-5B0E-4D27-9C1A-7E4B2D9F0A11\">"
                                       "<![CDATA[select nope from ж]]></EXCHQUERY>");
    QString raisedText, raisedUtf8;
    try {
        ExecXML(bad);
    } catch (const rtl::Exception& e) { raisedText = e.Message(); }
    try {
        ExecXMLUtf8(bad.toUtf8());
    } catch (const rtl::Exception& e) { raisedUtf8 = e.Message(); }
    EXPECT_FALSE(raisedText.isEmpty());
    EXPECT_EQ(raisedUtf8, raisedText);

    QFile log(dir.filePath(QStringLiteral("program.Log")));
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    QStringList lines;
    // The log is written in CP1251. Each line is cut from its " - " on, so that whatever stands
    // before it does not enter the comparison.
    for (const QString& l : rtl::Cp1251ToString(log.readAll()).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts))
        if (l.contains(QLatin1String("<EXCHQUERY"))) lines += l.mid(l.indexOf(QLatin1String(" - ")));
    ASSERT_EQ(lines.size(), 4); // each query sent both ways
    EXPECT_EQ(lines[1], lines[0]);
    EXPECT_EQ(lines[3], lines[2]);
    EXPECT_TRUE(lines[0].endsWith(QStringLiteral(" ... (%1 знаков)").arg(job.size()))) << lines[0].toStdString();
}

TEST_F(SessionTest, CompressedReplyFromTheServerAndMalformedReplies) {
    loginDemo();
    const QString reply =
        RunQuery2(4, QStringLiteral("Select Id, Caption, Parent_Id From Budget Where FinYear = ? Order By Id"),
                  rtl::VarArrayOf({QStringLiteral("2025")}), QString());
    const TZipReply z = DecodeZipReply(reply);
    EXPECT_EQ(z.names, (QStringList{QStringLiteral("ID"), QStringLiteral("CAPTION"), QStringLiteral("PARENT_ID")}));
    ASSERT_EQ(z.rows.size(), 3u);
    EXPECT_EQ(QString::fromUtf8(z.rows[1][1]), QStringLiteral("Бюджет города Бердска"));
    EXPECT_EQ(z.rows[0][2], QByteArray());

    auto gz = [](const QByteArray& payload) {
        // a valid reply around a payload
        std::string g = qimserver::gzipBytes(payload.toStdString());
        return QByteArray(g.data(), qsizetype(g.size())).toBase64();
    };
    const QString head = QStringLiteral("<EXCHQUERY action=\"runqueryzip\"><![CDATA[0A~B~~");
    const QString tail = QStringLiteral("]]></EXCHQUERY>");
    // Each value is written as its length, a colon and its bytes. With the two fields A and B,
    // "1:x0:" is the value x followed by an empty value, which makes exactly one row.
    EXPECT_EQ(DecodeZipReply(head + QString::fromLatin1(gz("1:x0:")) + tail).rows.size(), 1u);
    EXPECT_TRUE(DecodeZipReply(QStringLiteral("<EXCHQUERY><![CDATA[]]></EXCHQUERY>")).empty);
    // Each reply breaks at one step of the decoding. Cutting one character leaves a length Base64
    // cannot have, while cutting four leaves valid Base64 around a shortened archive. In "5:x0:"
    // only three bytes follow the colon though five are announced, and "1:x0:1:y" ends after the
    // first field of its second row.
    const struct {
        QString reply;
        const char* error;
    } cases[] = {
        {QStringLiteral("<![CDATA[0A~~]]>"), "секция CDATA не указана"},
        {QStringLiteral("<EXCHQUERY>0A~~xxxxxxxxxxxxxxxxx</EXCHQUERY>"), "Не найдено начало"},
        {head + QString::fromLatin1(gz("1:x0:")) + QStringLiteral("</EXCHQUERY>xxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"),
         "Не найдено окончание"},
        {QStringLiteral("<EXCHQUERY action=\"runqueryzip\"><![CDATA[0A~B]]></EXCHQUERY>"), "список полей"},
        {head + QStringLiteral("@@@@") + tail, "Base64"},
        {head + QStringLiteral("QUJD") + tail, "Сбой распаковки ZIP"},
        {head + QString::fromLatin1(gz("1:x0:").chopped(4)) + tail, "Сбой распаковки ZIP"},
        {head + QString::fromLatin1(gz("1:x0:").chopped(1)) + tail, "Base64"},
        {head + QString::fromLatin1(gz("5:x0:")) + tail, "длиннее данных"},
        {head + QString::fromLatin1(gz("1:x0")) + tail, "оборваны"},
        {head + QString::fromLatin1(gz("1:x0:1:y")) + tail, "оборваны"},
        {head + QString::fromLatin1(gz("1a:x0:")) + tail, "неверная длина"},
        {head + QString::fromLatin1(gz("-1:x0:")) + tail, "неверная длина"},
    };
    for (const auto& c : cases) {
        try {
            DecodeZipReply(c.reply);
            ADD_FAILURE() << c.reply.toStdString();
        } catch (const rtl::Exception& e) {
            EXPECT_TRUE(e.Message().contains(QString::fromUtf8(c.error)))
                << c.reply.toStdString() << " -> " << e.Message().toStdString();
        }
    }
}

// The program log keeps packet contents out: jobs that carry packets are logged by their root
// element and its attributes, document jobs by the attributes that name the document; the
// developer log switch keeps the whole job.
TEST(ProgramLogOfJobs, PacketsAreLoggedByTheirRootOnly) {
    const QString packet = QStringLiteral(
        "<EXCHARHIV EXCH_PACKET=\"2\" NOTE=\"a>b\" COUNT=\"1\"><ROW PAY_ACCOUNT=\"40101810000000010001\" "
        "REC_NAME=\"ООО Получатель\"/></EXCHARHIV>");
    const QString suffix = QStringLiteral(" ... (%1 знаков)");
    const QString credit = QStringLiteral(
        "<DOCUMENT action=\"insert\" class=\"24\" Doc_Number=\"17\" Doc_Date=\"2026-03-05\" Amount=\"1500.00\" "
        "Pay_Account=\"40101810000000010001\" Rec_Acc_Id=\"3\" Description=\"Зачисление по выписке банка\" "
        "SYSTEM_FLAG=\"1\"/>");
    const QString decline = QStringLiteral("<DOCUMENT action='spawn_decline' class=\"13\" ID=\"5\" VERSION=\"2\" "
                                           "REMARK=\"Отказ банка\" BANK_DATE=\"2026-03-05\"/>");
    struct Case {
        QString job, logged;
    };
    // The number in the suffix is the length of the trimmed job, so the blanks and line break
    // around the first packet do not count. A wrap adds its own tags: 28 characters open it and 14
    // close it, which gives the 42 of the decline, and the ignore element of 42 more gives 84. The
    // ">" inside NOTE is quoted and must not end the root tag.
    const QList<Case> cases = {
        {QStringLiteral("  ") + packet + QStringLiteral("\r\n"),
         QStringLiteral("<EXCHARHIV EXCH_PACKET=\"2\" NOTE=\"a>b\" COUNT=\"1\">") + suffix.arg(packet.size())},
        {QStringLiteral("<EXCHQUERY action=\"runquery\"><![CDATA[select * from Org where Inn = '7700000001']]>"
                        "</EXCHQUERY>"),
         QStringLiteral("<EXCHQUERY action=\"runquery\">") + suffix.arg(95)},
        {QStringLiteral("<MULTIBUDGET BUDGET_ID=\"11\"><ignore_exception id=\"512\" param=\"LIMIT\"/>") + packet +
             QStringLiteral("</MULTIBUDGET>"),
         QStringLiteral("<MULTIBUDGET BUDGET_ID=\"11\"><ignore_exception id=\"512\" param=\"LIMIT\"/>"
                        "<EXCHARHIV EXCH_PACKET=\"2\" NOTE=\"a>b\" COUNT=\"1\">") +
             suffix.arg(packet.size() + 84)},
        // a document job keeps the attributes that name the document and the action
        {credit, QStringLiteral("<DOCUMENT action=\"insert\" class=\"24\" Doc_Number=\"17\" Doc_Date=\"2026-03-05\" "
                                "SYSTEM_FLAG=\"1\">") +
                     suffix.arg(credit.size())},
        {QStringLiteral("<MULTIBUDGET BUDGET_ID=\"11\">") + decline + QStringLiteral("</MULTIBUDGET>"),
         QStringLiteral("<MULTIBUDGET BUDGET_ID=\"11\"><DOCUMENT action='spawn_decline' class=\"13\" ID=\"5\" "
                        "VERSION=\"2\">") +
             suffix.arg(decline.size() + 42)},
        // one that does not read as attributes keeps none
        {QStringLiteral("<DOCUMENT action=insert Amount=\"5\"/>"), QStringLiteral("<DOCUMENT>") + suffix.arg(36)},
        // other jobs, other roots and a root without content stay whole
        {QStringLiteral("<DOCUMENT action=\"delete\" class=\"24\" ID=\"1\"/>"),
         QStringLiteral("<DOCUMENT action=\"delete\" class=\"24\" ID=\"1\"/>")},
        {QStringLiteral("<DOCUMENTS Amount=\"5\"/>"), QStringLiteral("<DOCUMENTS Amount=\"5\"/>")},
        {QStringLiteral("<EXCHQUERYX><ROW/></EXCHQUERYX>"), QStringLiteral("<EXCHQUERYX><ROW/></EXCHQUERYX>")},
        {QStringLiteral("<EXCHQUERY action=\"version\"/>"), QStringLiteral("<EXCHQUERY action=\"version\"/>")},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(JobForProgramLog(c.job), c.logged) << c.job.toStdString();
        EXPECT_EQ(JobForProgramLogUtf8(c.job.toUtf8()), c.logged) << c.job.toStdString();
    }
    // The switch is a global, so it is put back at the end; otherwise jobs logged by later tests
    // would be kept whole.
    vLogWholeJobs = true;
    for (const QString& job : {packet, credit}) {
        EXPECT_EQ(JobForProgramLog(job), job);
        EXPECT_EQ(JobForProgramLogUtf8(job.toUtf8()), job);
    }
    vLogWholeJobs = false;
}

// A job in UTF-8 is logged as its text is: its length in UTF-16 units
// (counted in blocks of eight bytes and the rest), and the text's trimming.
TEST(ProgramLogOfJobs, Utf8JobsAreLoggedAsTheirText) {
    // The wide characters have different sizes in the two encodings: the four-byte one takes two
    // UTF-16 units, the three-byte one takes a single unit. Counting bytes or characters alone
    // would give a wrong length.
    const QByteArray rows = "<ROW A=\"Получатель \xF0\x9F\x98\x80\xE4\xB8\xAD\"/>";
    QList<QByteArray> jobs = {
        "<EXCHARHIV EXCH_PACKET=\"2\">" + rows + "</EXCHARHIV>",
        "<EXCHQUERY action=\"ж\">" + rows + "</EXCHQUERY>\xE3\x80\x80", // ends with a wide space
        "<EXCHQUERY\xC2\xA0"
        "action=\"x\">" +
            rows + "</EXCHQUERY>", // a wide space after the name
        "\t<EXCHQUERY A='>'>" + rows + "</EXCHQUERY>\r\n",
    };
    // the wide characters across the blocks of eight bytes and in the rest
    for (int k = 0; k < 10; ++k)
        jobs += "<EXCHQUERY A=\"1\">" + QByteArray(k, 'x') + "\xF0\x9F\x98\x80\xD0\xB6\xE4\xB8\xAD</E>";
    // The jobs added by the loop put 0 to 9 letters before nine bytes of wide characters. These
    // therefore start at each possible place in a block of eight, and characters cut by a block's
    // end are counted too.
    for (const QByteArray& job : jobs)
        EXPECT_EQ(JobForProgramLogUtf8(job), JobForProgramLog(QString::fromUtf8(job))) << job.toStdString();
    EXPECT_EQ(JobForProgramLogUtf8(jobs[0]), QStringLiteral("<EXCHARHIV EXCH_PACKET=\"2\"> ... (%1 знаков)")
                                                 .arg(QString::fromUtf8(jobs[0]).size()));
}
