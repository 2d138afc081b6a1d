// Job texts, error replies, settings, procedures, dates and query jobs
// against a recording transport.
#include "SessionFixture.h"

#include "rtl/CodePage.h"
#include "xmldom/XmlDom.h"

#include <QDirIterator>
#include <QRegularExpression>

#include <map>
#include <optional>
#include <sys/stat.h>

using namespace qimlib;

namespace {

// Builds an error reply as the server sends it: the word error with a line break, seven characters
// in all, and then the error document. The IGNORE_PARAMS element is what marks an error as
// ignorable, even when it is empty, so it is written only on request. The message goes into a
// CDATA section and therefore must not contain the closing mark of one.
QString errorReply(int code, const QString& message, const QString& ignore = QString(), bool ignorable = false) {
    QString r =
        QStringLiteral(
            "error\r\n<ERROR code=\"%1\"><MESSAGE><![CDATA[%2]]></MESSAGE><ALTERMSG><![CDATA[подробно]]></ALTERMSG>")
            .arg(code)
            .arg(message);
    if (ignorable) r += QStringLiteral("<IGNORE_PARAMS>%1</IGNORE_PARAMS>").arg(ignore);
    return r + QStringLiteral("</ERROR>");
}

// Runs the session calls against a transport that records each job and gives prepared replies, so
// a test can compare job texts exactly and choose what comes back. SetUp leaves a logged-in
// session for budget 10. The tests then call answer to set replies, clear or count rec->jobs, and
// use raised to turn a failure into text that can be compared.
class RecordedTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        rec = std::make_shared<RecordingTransport>();
        // The factory returns the same shared object for both addresses in the settings file, the
        // session provider and the transaction engine. What either of them sends or receives is
        // therefore visible through rec.
        kandri::RegisterTransport(QStringLiteral("rec"), [this](const QString&) { return rec; });
        ini = dir.filePath(QStringLiteral("Qim2Clnt.ini"));
        QFile f(ini);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("SessionProvider=rec:a\r\nTransactEngine=rec:a\r\n");
        f.close();
        auto& env = SettingsEnvironment();
        // Both folders lead into the temporary directory, so the search for settings and
        // connection files does not reach those of the user who runs the tests.
        env.ExeFolder = [this] { return dir.path(); };
        env.UserConfigFolder = [this] { return dir.filePath(QStringLiteral("userconfig")); };
        // The hooks and the ignore list are globals that an earlier test may have filled. They are
        // cleared before the login so that it starts without handlers.
        SessionUi() = TSessionUi();
        vIgnoreQimErrors.clear();
        InitializeServer(QStringLiteral("u"), QStringLiteral("p"), ini, rtl::EncodeDate(2025, 1, 2), 10);
        // Jobs for budget 10, or without a budget, go out bare, while a job that names another one
        // is wrapped in MULTIBUDGET. The wrapping tests depend on this value.
        Budget_Id = QStringLiteral("10");
    }
    // The hooks go first because handlers set by a test hold references to its local variables,
    // which no longer exist here. The session is then closed while its transport is still
    // registered, and the name is removed last.
    void TearDown() override {
        SessionUi() = TSessionUi();
        KandriFinalization();
        kandri::UnregisterTransport(QStringLiteral("rec"));
    }
    // Replaces the prepared replies. They are taken by the number of the job since rec->jobs was
    // last cleared, so a test with several different replies has to start from an empty job list.
    // A single reply serves each further job too, which the test of the bounded resend loop relies
    // on.
    void answer(std::vector<QString> replies) {
        rec->answers.clear();
        for (const QString& r : replies) rec->answers.push_back([r](const QString&) { return r; });
    }
    // Returns the message of a raised rtl::Exception, or a fixed text when the call came back
    // normally. That text cannot be mistaken for an empty message, so a missing failure is seen in
    // the comparison. Other exception types pass through and fail the test.
    QString raised(const std::function<void()>& f) {
        try {
            f();
        } catch (const rtl::Exception& e) { return e.Message(); }
        return QStringLiteral("(nothing raised)");
    }

    QTemporaryDir dir;
    QString ini;
    std::shared_ptr<RecordingTransport> rec;
};

} // namespace

TEST_F(RecordedTest, SystemFlagOnlyForSystemActions) {
    // Each row pairs a job with the text that must reach the server. The flag goes after the last
    // attribute of the root, before its "/>" or ">", also when the root has content. An update, a
    // job without an action and one that starts with a blank go out unchanged, down to the spacing
    // and the kind of quotes.
    const struct {
        const char* job;
        const char* sent;
    } cases[] = {
        {"<DOCUMENT action=\"insert\" class=\"24\" A=\"1\"/>",
         "<DOCUMENT action=\"insert\" class=\"24\" A=\"1\" SYSTEM_FLAG=\"1\"/>"},
        {"<DOCUMENT action=\"spawn_finish\" ID=\"5\"><X/></DOCUMENT>",
         "<DOCUMENT action=\"spawn_finish\" ID=\"5\" SYSTEM_FLAG=\"1\"><X/></DOCUMENT>"},
        {"<DOCUMENTS action=\"spawn_payincorder\"/>", "<DOCUMENTS action=\"spawn_payincorder\" SYSTEM_FLAG=\"1\"/>"},
        {"<DOCUMENT  action='update'   class=\"24\"/>", "<DOCUMENT  action='update'   class=\"24\"/>"},
        {"<DOCUMENT class=\"24\"/>", "<DOCUMENT class=\"24\"/>"},
        {" <DOCUMENT action=\"insert\"/>", " <DOCUMENT action=\"insert\"/>"},
    };
    for (const auto& c : cases) {
        rec->jobs.clear();
        ExecXML(QString::fromUtf8(c.job));
        ASSERT_EQ(rec->jobs.size(), 1u);
        EXPECT_EQ(rec->jobs[0], QString::fromUtf8(c.sent));
    }
    // a job that is no XML is not sent: its answer could not be held to it
    rec->jobs.clear();
    // The root tag is never closed, so the job is refused before the transport is called: the
    // message quotes the job, and the job list stays empty.
    EXPECT_EQ(raised([] { ExecXML(QStringLiteral("<DOCUMENT action=\"insert\"")); }),
              QStringLiteral("Задание не отправлено на сервер: его корневой элемент не прочитан как XML. "
                             "Задание: «<DOCUMENT action=\"insert\"»"));
    EXPECT_TRUE(rec->jobs.empty());
    rec->jobs.clear();
    answer({QStringLiteral("<MULTIBUDGET BUDGET_ID=\"12\"><R A=\"1\"><S/></R></MULTIBUDGET>")});
    // Budget 12 differs from the session's 10, so the job is wrapped on the way out and the reply
    // unwrapped on the way back. With budget 10, just below, neither happens.
    EXPECT_EQ(ExecXML(QStringLiteral("<J/>"), QStringLiteral("12")), QStringLiteral("<R A=\"1\"><S/></R>"));
    EXPECT_EQ(rec->jobs[0], QStringLiteral("<MULTIBUDGET BUDGET_ID=\"12\"><J/></MULTIBUDGET>"));
    answer({QStringLiteral("<OK/>")});
    EXPECT_EQ(ExecXML(QStringLiteral("<J/>"), QStringLiteral("10")), QStringLiteral("<OK/>"));
    EXPECT_EQ(rec->jobs.back(), QStringLiteral("<J/>"));
}

TEST_F(RecordedTest, ErrorNumbersAndNonIgnorableErrors) {
    int asked = 0;
    // Refuses each question and counts them, so that the test can tell an error raised at once (0)
    // from one raised after the user declined (1).
    SessionUi().ConfirmIgnore = [&](const QString&) {
        ++asked;
        return false;
    };
    // the raised text is the reply's XML without the first seven characters
    const QString e77 = errorReply(5, QStringLiteral("QIM-77abc текст"));
    answer({e77});
    // The prefix is five letters and two line-break characters, so the error document starts at
    // offset 7.
    EXPECT_EQ(raised([] { ExecXML(QStringLiteral("<DOCUMENT action=\"x\" class=\"1\"/>")); }), e77.mid(7));
    // not XML after the prefix: not the answer, the reply shown as it came
    answer({QStringLiteral("error\r\nnot xml")});
    EXPECT_EQ(raised([] { ExecXML(QStringLiteral("<J/>")); }),
              QStringLiteral("Ответ сервера на задание J не является ответом на него: вместо документа ошибки сервера "
                             "получен текст «error not xml»."));
    // ignorable, but the job has no class: raised without asking
    answer({errorReply(512, QStringLiteral("QIM-0512 x"), QString(), true)});
    EXPECT_TRUE(
        raised([] { ExecXML(QStringLiteral("<J action=\"a\"/>")); }).startsWith(QLatin1String("<ERROR code=\"512\">")));
    EXPECT_EQ(asked, 0);
    // asked and refused
    EXPECT_TRUE(
        raised([] { ExecXML(QStringLiteral("<J action=\"a\" class=\"c\"/>")); }).startsWith(QLatin1String("<ERROR")));
    EXPECT_EQ(asked, 1);
    // error number rules through the ignore element's id
    vIgnoreQimErrors = QStringLiteral(";0;77;-1;");
    // Shows which number goes into the ignore element. Code 0 is kept whatever the message says.
    // Otherwise the digits after "QIM-" win over the code, so code 3 with "QIM-77abc" gives 77; a
    // message with no digit there gives -1; and an empty message leaves the code itself, 9.
    const struct {
        int code;
        const char* msg;
        const char* id;
    } numbers[] = {
        {0, "QIM-0512 code 0 wins", "0"},
        {3, "QIM-77abc", "77"},
        {3, "QIM-x1", "-1"},
        {9, "", "9"},
    };
    for (const auto& n : numbers) {
        rec->jobs.clear();
        const QString msg = QString::fromUtf8(n.msg);
        const QString r = msg.isEmpty() ? QStringLiteral("error\r\n<ERROR code=\"9\"><MESSAGE/><IGNORE_PARAMS/></ERROR>")
                                        : errorReply(n.code, msg, QString(), true);
        // The expected numbers are all in the list, each between semicolons, so the job is sent
        // again without a question. An error with a number outside the list would reach the
        // handler above, which refuses, and the call would raise instead of returning the second
        // reply.
        vIgnoreQimErrors = QStringLiteral(";0;77;-1;9;");
        answer({r, QStringLiteral("<OK/>")});
        EXPECT_EQ(ExecXML(QStringLiteral("<J action=\"a\" class=\"c\"/>")), QStringLiteral("<OK/>")) << n.msg;
        ASSERT_EQ(rec->jobs.size(), 2u);
        EXPECT_EQ(rec->jobs[1],
                  QStringLiteral("<J action=\"a\" class=\"c\"><ignore_exception id=\"%1\" param=\"\"/></J>")
                      .arg(QString::fromLatin1(n.id)));
    }
}

// Only an error document after the prefix is the server's refusal; any other
// text that begins as an error reply (a gateway's plain-text page, an error
// reply cut short) fails with its whole text as an unknown outcome, on every
// road a job takes (text, UTF-8, the job cache).
TEST_F(RecordedTest, AnErrorReplyWithoutItsErrorDocumentIsAnUnknownOutcome) {
    // The two jobs differ in one point that the message must show: the first changes the server,
    // so a failure has to say that the outcome is unknown, while the second only reads.
    const QString job = QStringLiteral("<EXCHARHIV action=\"move\" EXCH_PACKET=\"2\"><ROW EXCH_DOCUMENTREF=\"1\"/></EXCHARHIV>");
    const QString query = QStringLiteral("<EXCHQUERY action=\"runquery\"><![CDATA[Select 1 A]]></EXCHQUERY>");
    // The flag says whether the reply is a real refusal by the server, which raises a plain
    // exception, or some other text, which raises the unknown-outcome class. Many rows are
    // well-formed XML and miss the accepted shape by one detail, for example a code of "7.0" or a
    // MESSAGE one level too deep. Blanks around a whole number, as in " 77 ", are accepted.
    const struct {
        QString reply;
        bool refusal;
    } cases[] = {
        {errorReply(77, QStringLiteral("QIM-0077 отказ")), true},
        {QStringLiteral("error code: 502"), false},
        {QStringLiteral("error"), false},
        {QStringLiteral("error\r\n"), false},
        {QStringLiteral("error\r\n<ERROR code=\"77\"><MESSAGE><![CDATA[QIM-0077 отк"), false},
        // a document after the prefix that is no error document: a gateway's
        // XHTML page, the job's own answer
        {QStringLiteral("error\r\n<html><body><h1>502 Bad Gateway</h1></body></html>"), false},
        {QStringLiteral("error\r\n<HTML code=\"502\"><MESSAGE/></HTML>"), false},
        {QStringLiteral("error\r\n<EXCHARHIV action=\"move\" EXCH_PACKET=\"2\" COUNT=\"1\"/>"), false},
        // the server's refusal has one shape: root ERROR in no namespace, a
        // whole number for its code, a MESSAGE child; nothing else is one
        {QStringLiteral("error\r\n<ERROR code=\"77\"/>"), false},
        {QStringLiteral("error\r\n<ERROR><MESSAGE><![CDATA[QIM-0077 отказ]]></MESSAGE></ERROR>"), false},
        {QStringLiteral("error\r\n<ERROR code=\"502 Bad\"><MESSAGE/></ERROR>"), false},
        {QStringLiteral("error\r\n<ERROR code=\"77\"><P><MESSAGE/></P></ERROR>"), false},
        {QStringLiteral("error\r\n<e:ERROR xmlns:e=\"urn:x\" code=\"77\"><MESSAGE/></e:ERROR>"), false},
        {QStringLiteral("error\r\n<ERROR xmlns=\"urn:x\" code=\"77\"><MESSAGE/></ERROR>"), false},
        {QStringLiteral("error\r\n<h:html xmlns:h=\"http://www.w3.org/1999/xhtml\"><h:body><MESSAGE>Bad gateway</MESSAGE>"
                        "</h:body></h:html>"),
         false},
        {QStringLiteral("error\r\n<body><p>502</p><MESSAGE/></body>"), false},
        {QStringLiteral("error\r\n<div><h1>502</h1><MESSAGE>Bad gateway</MESSAGE></div>"), false},
        {QStringLiteral("error\r\n<error code=\"502\">Bad Gateway</error>"), false},
        {QStringLiteral("error\r\n<p code=\"504\">Gateway Timeout</p>"), false},
        {QStringLiteral("error\r\n<EXCHARHIV action=\"move\" EXCH_PACKET=\"2\" COUNT=\"1\" code=\"0\"/>"), false},
        {QStringLiteral("error\r\n<MULTIBUDGET BUDGET_ID=\"20\"><ERROR code=\"77\"><MESSAGE/></ERROR></MULTIBUDGET>"),
         false},
        {QStringLiteral("error\r\n<ERROR code=\" 77 \"><MESSAGE><![CDATA[QIM-0077 отказ]]></MESSAGE></ERROR>"), true},
        // what the reader skips or reads twice: a comment or a mark of the
        // encoding before the root, a comment inside it, is still the error document; a second root, a code no
        // whole number, an ERROR inside a namespace default, a MESSAGE of a
        // namespace are not
        {QStringLiteral("error\r\n<!-- 502 --><ERROR code=\"77\"><!--x--><MESSAGE>QIM-0077</MESSAGE></ERROR>"), true},
        {QStringLiteral("error\r\n<ERROR code=\"77\"><MESSAGE/></ERROR><html/>"), false},
        {QStringLiteral("error\r\n<ERROR code=\"77\"><MESSAGE/></ERROR><ERROR code=\"1\"><MESSAGE/></ERROR>"), false},
        {QStringLiteral("error\r\n<ERROR code=\"7.0\"><MESSAGE/></ERROR>"), false},
        {QStringLiteral("error\r\n<ERROR code=\"\"><MESSAGE/></ERROR>"), false},
        {QStringLiteral("error\r\n<page xmlns=\"urn:x\"><ERROR code=\"77\"><MESSAGE/></ERROR></page>"), false},
        {QStringLiteral("error\r\n<ERROR code=\"77\"><MESSAGE xmlns=\"urn:x\"/></ERROR>"), false},
        {QStringLiteral("error\r\n<ERROR code=\"77\"><m:MESSAGE xmlns:m=\"urn:x\"/></ERROR>"), false},
        {QStringLiteral("error\r\n\uFEFF<ERROR code=\"77\"><MESSAGE>QIM-0077</MESSAGE></ERROR>"), true},
    };
    // The destructor switches the job cache off however the test is left, also when a fatal
    // assertion returns early, so that the global does not leak into the next test.
    struct Off {
        ~Off() { vProcessTransactJobCach = false; }
    } off;
    // Each reply is tried with both jobs on three roads, six runs in all: road 0 is the text call,
    // road 1 the UTF-8 call and road 2 the text call with the job cache on.
    for (const auto& c : cases)
        for (const QString& j : {job, query})
            for (const int road : {0, 1, 2}) {
                SCOPED_TRACE((c.reply + QStringLiteral(" road %1 ").arg(road) + j).toStdString());
                vProcessTransactJobCach = road == 2;
                answer({c.reply});
                try {
                    if (road == 1)
                        ExecXMLUtf8(j.toUtf8());
                    else
                        ExecXML(j);
                    ADD_FAILURE() << "nothing raised";
                } catch (const rtl::Exception& e) {
                    // Callers tell the two failures apart by the class. A refusal means the server
                    // answered; the other class means that nothing can be concluded from the text.
                    EXPECT_STREQ(e.ClassName(), c.refusal ? "Exception" : "EQimUnknownOutcome");
                    if (c.refusal) {
                        // the error document as the job call reads it (a mark of its encoding or a
                        // comment before it is no part)
                        static const QRegularExpression before(QStringLiteral("^(\\x{FEFF}|<!--.*?-->)*"));
                        EXPECT_EQ(e.Message(), c.reply.mid(7).remove(before));
                    } else {
                        // the job named, the text as it came, and for a job that changes the
                        // server that its outcome is not known
                        const bool changes = j == job;
                        EXPECT_TRUE(e.Message().startsWith(
                            changes ? QStringLiteral("Ответ сервера на задание EXCHARHIV (move) не является ответом")
                                    : QStringLiteral("Ответ сервера на задание EXCHQUERY (runquery), запрос: Select 1 A не является")))
                            << e.Message().toStdString();
                        // The quoted text is the reply with its runs of white space reduced to
                        // single blanks, so the line break after the prefix appears as one blank.
                        EXPECT_TRUE(e.Message().contains(QStringLiteral("«") + c.reply.simplified() + QStringLiteral("»")))
                            << e.Message().toStdString();
                        EXPECT_EQ(e.Message().endsWith(QStringLiteral(" Выполнил ли сервер задание, неизвестно.")),
                                  changes)
                            << e.Message().toStdString();
                    }
                }
                // Emptied after each run, so that no reply kept on the cache road can answer the
                // next one.
                ProcessTransactJobCachClear();
            }
}

TEST_F(RecordedTest, TwoIgnorableErrorsInOneCallTravelTogether) {
    vIgnoreQimErrors = QStringLiteral(";512;");
    QStringList asked;
    SessionUi().ConfirmIgnore = [&](const QString& m) {
        asked += m;
        return true;
    };
    // The replies lead through three attempts. The first error names two parameters and is
    // accepted by the list, the second has number 51, is not in the list and is confirmed by the
    // handler, and the third reply is the answer.
    answer({errorReply(512, QStringLiteral("QIM-0512 a"),
                       QStringLiteral("<P CODE=\"512\" PARAM=\"L1\"/><P CODE=\"513\" PARAM=\"L2\"/>"), true),
            errorReply(51, QStringLiteral("QIM-0051 b"), QString(), true),
            QStringLiteral("<MULTIBUDGET BUDGET_ID=\"12\"><J/></MULTIBUDGET>")});
    EXPECT_EQ(ExecXML(QStringLiteral("<J action=\"a\" class=\"c\"><K/></J>"), QStringLiteral("12")),
              QStringLiteral("<J/>"));
    ASSERT_EQ(rec->jobs.size(), 3u);
    EXPECT_EQ(asked, QStringList{QStringLiteral("QIM-0051 b")}); // 512 by the list, 51 asked
    // One error reply can add several ignore elements: its two P entries give one for 512 and one
    // for 513, each with its own parameter. The elements stand inside the wrap and in front of the
    // job, as the job is for another budget.
    EXPECT_EQ(rec->jobs[1],
              QStringLiteral(
                  "<MULTIBUDGET BUDGET_ID=\"12\"><ignore_exception id=\"512\" param=\"L1\"/>"
                  "<ignore_exception id=\"513\" param=\"L2\"/><J action=\"a\" class=\"c\"><K/></J></MULTIBUDGET>"));
    // The accepted errors add up over the attempts. The third job repeats the two elements of the
    // second and adds the one for 51, whose parameter is empty because that reply listed none.
    // Sending only the newest would bring the first error back.
    EXPECT_EQ(rec->jobs[2],
              QStringLiteral("<MULTIBUDGET BUDGET_ID=\"12\"><ignore_exception id=\"512\" param=\"L1\"/>"
                             "<ignore_exception id=\"513\" param=\"L2\"/><ignore_exception id=\"51\" param=\"\"/>"
                             "<J action=\"a\" class=\"c\"><K/></J></MULTIBUDGET>"));
}

TEST_F(RecordedTest, TheResendLoopIsBounded) {
    vIgnoreQimErrors = QStringLiteral(";512;");
    // The one prepared reply comes back on each attempt, so ignoring the error never helps. The
    // call has to stop after vExecXMLMaxAttempts jobs and raise the last error instead of looping.
    answer({errorReply(512, QStringLiteral("QIM-0512 again"), QString(), true)});
    EXPECT_TRUE(raised([] {
                    ExecXML(QStringLiteral("<J action=\"a\" class=\"c\"/>"));
                }).contains(QLatin1String("QIM-0512 again")));
    EXPECT_EQ(int(rec->jobs.size()), vExecXMLMaxAttempts);
}

// The call in UTF-8 sends the same jobs as the text call and gives the same
// reply, or raises the same failure: error replies, resends, another
// budget's wrap, the system flag and a failing transport alike.
TEST_F(RecordedTest, TheUtf8CallSendsAndAnswersAsTheTextCall) {
    vIgnoreQimErrors = QStringLiteral(";512;");
    // The reply mixes characters of two, three and four bytes in UTF-8, the last of which takes
    // two units in a QString. A conversion that cut or miscounted one of them would make the two
    // calls differ.
    const QString reply = QStringLiteral("<R A=\"ё\">\U0001F600 中</R>");
    const QString procedure = QStringLiteral("<J action=\"a\" class=\"c\" N=\"ё\"/>");
    const QString ignorable = errorReply(512, QStringLiteral("QIM-0512 остаток"), QString(), true);
    // Each row is a job, a budget and the replies for its attempts. A row without replies stands
    // for a transport that fails by itself.
    const struct {
        const char* what;
        QString job;
        QString budget;
        std::vector<QString> replies;
    } cases[] = {
        {"reply", procedure, {}, {reply}},
        {"error reply", procedure, {}, {errorReply(77, QStringLiteral("QIM-0077 ошибка"))}},
        {"not XML after error", procedure, {}, {QStringLiteral("error\r\nнет")}},
        {"ignored, sent again", procedure, {}, {ignorable, reply}},
        {"another budget", procedure, QStringLiteral("12"),
         {ignorable, QStringLiteral("<MULTIBUDGET BUDGET_ID=\"12\">") + reply + QStringLiteral("</MULTIBUDGET>")}},
        {"another budget, reply not XML", procedure, QStringLiteral("12"), {QStringLiteral("ж")}},
        {"system flag", QStringLiteral("<DOCUMENT action=\"insert\" class=\"24\" A=\"ё\"/>"), {}, {reply}},
        {"failure", procedure, {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Runs one row on one road from a clean start and returns the result or the raised text
        // together with the jobs sent. Comparing the pair covers both directions: the same answer
        // obtained through different jobs would also fail.
        const auto run = [&](bool utf8) {
            rec->jobs.clear();
            answer(c.replies);
            // With an empty reply list the transport throws instead of answering, so that the
            // failure comes from the call itself and not from an error reply.
            if (c.replies.empty())
                rec->answers = {[](const QString&) -> QString { throw kandri::EKandriError(QStringLiteral("QIM-0042 сбой")); }};
            QString result;
            try {
                result = utf8 ? QString::fromUtf8(ExecXMLUtf8(c.job.toUtf8(), c.budget)) : ExecXML(c.job, c.budget);
            } catch (const rtl::Exception& e) { result = QStringLiteral("raised: ") + e.Message(); }
            return std::pair(result, rec->jobs);
        };
        const auto text = run(false);
        EXPECT_EQ(run(true), text);
    }
    // The loop only shows that the two calls agree. Here the UTF-8 result is held to the reply's
    // own bytes, which excludes both being wrong in the same way.
    answer({reply});
    EXPECT_EQ(ExecXMLUtf8(procedure.toUtf8()), reply.toUtf8());
}

TEST_F(RecordedTest, ProceduresAndAccess) {
    // The values are read in pairs of name and value. Three of them leave "b" without a value, and
    // this must be found before anything is sent, as the empty job list shows.
    EXPECT_EQ(raised([] {
                  ExecProc(QStringLiteral("DOCUMENT"), rtl::VarArrayOf({QStringLiteral("a"), 1, QStringLiteral("b")}));
              }),
              QStringLiteral("Количество аттрибутов не совпадает с количеством значений"));
    EXPECT_TRUE(rec->jobs.empty());
    answer({QStringLiteral("<DOCUMENT ID=\"15\" VERSION=\"2\"/>"), QStringLiteral("<R X=\"1\"/>")});
    // The array a, b, c, d becomes a="b" c="d" on an element with the procedure's name. As the
    // action is one of the spawn actions, the job then gets its system flag like a job written by
    // hand.
    EXPECT_EQ(
        ExecProc(QStringLiteral("DOCUMENT"),
                 rtl::VarArrayOf({QStringLiteral("action"), QStringLiteral("spawn_finish"), QStringLiteral("ID"), 15})),
        QStringLiteral("<DOCUMENT ID=\"15\" VERSION=\"2\"/>"));
    EXPECT_EQ(rec->jobs.back(), QStringLiteral("<DOCUMENT action=\"spawn_finish\" ID=\"15\" SYSTEM_FLAG=\"1\"/>"));
    // No values at all is a valid call and sends an empty element. The call with an empty Variant
    // further down means the same.
    ExecProc(QStringLiteral("PROC"), rtl::VarArrayOf({}));
    EXPECT_EQ(rec->jobs.back(), QStringLiteral("<PROC/>"));
    // a reply that is no XML is no answer: a failure, never an empty result
    answer({QStringLiteral("not xml")});
    EXPECT_TRUE(raised([] { ExecProc(QStringLiteral("PROC"), rtl::Variant()); })
                    .startsWith(QStringLiteral("Ответ сервера на задание PROC не является ответом на него")));
    // A name that starts with a digit is no XML attribute name. The test asks only for some
    // failure and leaves its text open.
    EXPECT_NE(raised([] {
                  ExecProc(QStringLiteral("PROC"), rtl::VarArrayOf({QStringLiteral("1bad name"), 1}));
              }),
              QStringLiteral("(nothing raised)"));

    answer({QStringLiteral("<A ACCESSMODE=\"2\"/>")});
    // The mode must be a whole number. A word in its place raises and is not turned into a default
    // mode.
    EXPECT_EQ(DocumentAccessMode(13), 2);
    EXPECT_EQ(rec->jobs.back(), QStringLiteral("<EXCHACCESS action=\"documentaccessmode\" DOCUMENTCLASS_ID=\"13\"/>"));
    answer({QStringLiteral("<A ACCESSMODE=\"full\"/>")});
    EXPECT_THROW(DocumentAccessMode(13), rtl::Exception);
    // Only the exact text true permits an action. Another spelling, a number or an empty state
    // counts as a refusal, without an exception.
    for (const char* state : {"True", "1", ""}) {
        answer({QStringLiteral("<A ACTIONSTATE=\"%1\"/>").arg(QString::fromLatin1(state))});
        EXPECT_FALSE(DocumentAction(13, 16, QStringLiteral("delete")));
    }
    answer({QStringLiteral("<A ACTIONSTATE=\"true\"/>")});
    EXPECT_TRUE(DocumentAction(13, 16, QStringLiteral("delete")));
    EXPECT_EQ(rec->jobs.back(),
              QStringLiteral(
                  "<EXCHACCESS action=\"documentaction\" DOCUMENTCLASS_ID=\"13\" ACTION=\"delete\" STATUS=\"16\"/>"));
}

TEST_F(RecordedTest, QueryJobShapes) {
    RunQuery(QStringLiteral("select 1"));
    EXPECT_EQ(rec->jobs.back(),
              QStringLiteral("<EXCHQUERY action=\"runquery\" "
                             "GUID=\"3F2C8A61-5B0E-4D27-9C1A-7E4B2D9F0A11\"><![CDATA[select 1]]></EXCHQUERY>"));
    // The null value in the last place is left out of both lists: two values go in, but the job
    // has only TYPE1 and PARAM1.
    RunQuery(QStringLiteral("s"), rtl::VarArrayOf({7, rtl::Variant::Null()}));
    EXPECT_EQ(rec->jobs.back(),
              QStringLiteral("<EXCHQUERY action=\"runquery\" GUID=\"3F2C8A61-5B0E-4D27-9C1A-7E4B2D9F0A11\">"
                             "<PARAMTYPE TYPE1=\"3\"/><PARAMDATA PARAM1=\"7\"/><![CDATA[s]]></EXCHQUERY>"));
    // The last argument holds name=value lines, here separated by carriage returns. They become
    // attributes of PARAMDATAEX, which is written before the SQL.
    RunQuery2(2, QStringLiteral("s"), rtl::Variant::Null(), QStringLiteral("ROWCOUNT=10\rFIELDS=1\rFIELD1=ID"));
    EXPECT_EQ(rec->jobs.back(),
              QStringLiteral("<EXCHQUERY action=\"runqueryex\" GUID=\"8D41E7B2-0C6F-4A93-B5E8-1F7A3C2D6B22\">"
                             "<PARAMDATAEX ROWCOUNT=\"10\" FIELDS=\"1\" FIELD1=\"ID\"/><![CDATA[s]]></EXCHQUERY>"));
    // Kind 7 is not one of the known kinds and is sent as a plain runquery, with that kind's GUID
    // and not with the one for runqueryex.
    RunQuery2(7, QStringLiteral("s"), rtl::Variant::Null(), QStringLiteral("ROWCOUNT=10"));
    EXPECT_TRUE(rec->jobs.back().startsWith(QLatin1String("<EXCHQUERY action=\"runquery\" GUID=\"3F2C8A61")));
    const size_t before = rec->jobs.size();
    // A blank query with the cache flag on is the order to empty the query cache. It gives an
    // empty result and sends no job.
    EXPECT_EQ(RunQueryCach(QStringLiteral("   "), rtl::Variant::Null(), true, 1, QString()), QString());
    EXPECT_EQ(rec->jobs.size(), before);

    // marked strings: chr(5) + mark + text; a date-time keeps its time, a
    // small marked integer is an integer, a float travels as currency text
    const QChar m5(5);
    auto marked = [&](int mark, const char* text) { return QString(m5) + QChar(mark) + QString::fromLatin1(text); };
    // Shows how marks and native values turn into type numbers. Mark 4 gives type 3 for "5" but
    // type 2 for "3000000000", which does not fit a signed 32-bit integer. Mark 5 changes the
    // comma of "1,5" into a point. A plain double and a Boolean have no number of their own here
    // and go as type 1, as text.
    RunQuery(QStringLiteral("s"),
             rtl::VarArrayOf({marked(1, "t"), marked(2, "12.50"), marked(3, "20251231"), marked(4, "5"),
                              marked(4, "3000000000"), marked(6, "20251231102030"), marked(5, "1,5"),
                              rtl::Variant((long long)9), rtl::Variant(rtl::Currency::FromDouble(2.5)),
                              rtl::Variant::FromDate(rtl::EncodeDateTime(2025, 1, 2, 3, 4, 5, 0)), 1.25, true}));
    EXPECT_TRUE(rec->jobs.back().contains(
        QLatin1String("<PARAMTYPE TYPE1=\"1\" TYPE2=\"4\" TYPE3=\"0\" TYPE4=\"3\" TYPE5=\"2\" TYPE6=\"0\" TYPE7=\"4\" "
                      "TYPE8=\"2\" TYPE9=\"4\" TYPE10=\"0\" TYPE11=\"1\" TYPE12=\"1\"/>"
                      "<PARAMDATA PARAM1=\"t\" PARAM2=\"12.50\" PARAM3=\"31.12.2025\" PARAM4=\"5\" "
                      "PARAM5=\"3000000000\" PARAM6=\"31.12.2025 10:20:30\" "
                      "PARAM7=\"1.5\" PARAM8=\"9\" PARAM9=\"2.5\" PARAM10=\"02.01.2025 03:04:05\" PARAM11=\"1.25\" "
                      "PARAM12=\"True\"/>")))
        << rec->jobs.back().toStdString();
    EXPECT_TRUE(raised([&] {
                    RunQuery(QStringLiteral("s"), rtl::VarArrayOf({marked(9, "x")}));
                }).contains(QStringLiteral("Неизвестный тип строки")));
    {
        // The letter inside the date makes the conversion fail. The error is wrapped with the
        // module and the routine, which is RunQueryCach although the caller used RunQuery, so the
        // latter goes through the former.
        const QString m = raised([&] { RunQuery(QStringLiteral("s"), rtl::VarArrayOf({marked(3, "20251g31")})); });
        EXPECT_TRUE(m.startsWith(QStringLiteral(
            "Ошибка в работе с сервером приложений.\r\nМодуль: \"Kandri\", Подпрограмма: \"RunQueryCach\".")))
            << m.toStdString();
    }

    // TRunQuery: dates yyyy-mm-dd, the list emptied also when sending fails
    std::optional<TQueryBuild> build(std::in_place);
    // Refers to the shared query that the build opens, not to something owned by the build. The
    // reference is used again further down, after the build was ended and started anew.
    TRunQuery& q = **build;
    q.addInt(5);
    q.addDate(rtl::EncodeDate(2025, 12, 31));
    q.addStr(QStringLiteral("x"));
    answer({QStringLiteral("<EXCHQUERY><ROW A=\"1\"></ROW></EXCHQUERY>")});
    // The result is the reply as the DOM writes it, so an empty ROW with a closing tag comes back
    // in its short form. A test that compared with the raw reply would fail.
    EXPECT_EQ(q.Run(QStringLiteral("s")), QStringLiteral("<EXCHQUERY><ROW A=\"1\"/></EXCHQUERY>"));
    EXPECT_EQ(rec->jobs.back(),
              QStringLiteral("<EXCHQUERY action=\"runquery\" GUID=\"3F2C8A61-5B0E-4D27-9C1A-7E4B2D9F0A11\">"
                             "<PARAMDATA PARAM1=\"5\" PARAM2=\"2025-12-31\" PARAM3=\"x\"/><PARAMTYPE TYPE1=\"3\" "
                             "TYPE2=\"0\" TYPE3=\"1\"/>"
                             "<![CDATA[s]]></EXCHQUERY>"));
    EXPECT_EQ(q.Count(), 0);
    q.addCurr(rtl::Currency::FromDouble(1));
    // The value must be gone after a failed call as well. If it stayed, the next query would send
    // it as an additional first parameter.
    answer({errorReply(100, QStringLiteral("QIM-0100 bad"))});
    EXPECT_THROW(q.Run(QStringLiteral("s")), rtl::Exception);
    EXPECT_EQ(q.Count(), 0);

    // a build that fails between add and run leaves nothing for the next one;
    // outside a build the shared query takes no values at all
    build.reset();
    // The exception leaves the block before Run, so the values are dropped by the end of the build
    // itself. The failure is swallowed on purpose: what counts is the empty shared query
    // afterwards.
    try {
        TQueryBuild failing;
        failing->addStr(QStringLiteral("left over"));
        throw rtl::Exception(QStringLiteral("building the SQL failed"));
    } catch (const rtl::Exception&) {}
    EXPECT_EQ(Query().Count(), 0);
    EXPECT_THROW(Query().addStr(QStringLiteral("outside")), rtl::Exception);
    {
        TQueryBuild next;
        next->addInt(8);
        answer({QStringLiteral("<EXCHQUERY/>")});
        next->Run(QStringLiteral("s"));
        EXPECT_TRUE(rec->jobs.back().contains(QLatin1String("<PARAMDATA PARAM1=\"8\"/>")))
            << rec->jobs.back().toStdString();
        {
            // The value 9 is added while two builds are open. When the inner one ends, the count
            // must still be 1, and only the end of the outer build brings it to 0. Clearing at
            // each end would lose the outer values.
            TQueryBuild inner; // a nested build keeps the outer build's values
            next->addInt(9);
        }
        EXPECT_EQ(next->Count(), 1);
    }
    EXPECT_EQ(Query().Count(), 0);
    // Started again because the checks that follow add values to the shared query, which refuses
    // them outside a build.
    build.emplace();

    // A query object of its own takes values without a build; the rule of an open build concerns
    // only the shared one.
    TRunQuery other;
    other.addInt(1);
    other.addStr(QStringLiteral("b"));
    // Values are copied and not moved, so both objects hold two afterwards.
    q.AddFromQuery(&other);
    EXPECT_EQ(q.Count(), 2);
    EXPECT_EQ(other.Count(), 2);
    q.Clear();

    // An empty list gives a comparison with one mark instead of an In list without marks, which
    // would not be valid SQL.
    EXPECT_EQ(TRunQuery::AddSqlBookmark({}, QStringLiteral("P.Id")), QStringLiteral("P.Id = ? "));
    QStringList many;
    // The list is cut into several In groups joined by or. With 901 values the last group holds
    // just the one left over, and the number of marks must still equal the number of values, since
    // they are filled by position.
    for (int i = 0; i < 901; ++i) many += QString::number(i);
    const QString frag = TRunQuery::AddSqlBookmark(many, QStringLiteral("F"));
    EXPECT_TRUE(frag.startsWith(QLatin1String("(F In (?, ?")));
    EXPECT_TRUE(frag.endsWith(QLatin1String("?) or F In (?))")));
    EXPECT_EQ(frag.count(QLatin1Char('?')), 901);
}

// Query jobs are written as text: byte for byte what the DOM writes for the
// same elements, with values that need escaping, text past a NUL character
// and "]]>" inside the SQL. RunDocument reads the reply Run would give.
TEST_F(RecordedTest, QueryJobTextIsWhatTheDomWrites) {
    // Values at the edges of escaping: quotes, markup characters, tabs and line breaks, a null
    // string, a text with a NUL inside, the end mark of a CDATA section and half of a surrogate
    // pair. The text with the NUL is built with its length of 8, as a plain literal would end at
    // the NUL.
    const QStringList values = {QStringLiteral("a\"b'c"),
                                QStringLiteral("x&y<z>w"),
                                QStringLiteral("t\there\nl\rcr"),
                                QStringLiteral("Кириллица ё 😀"),
                                QString(),
                                QString::fromUtf16(u"cut\0away", 8),
                                QStringLiteral("]]>"),
                                QStringLiteral("  "),
                                QString(QChar(0xD800)) + QStringLiteral("x<")};
    const QString sql = QStringLiteral("select ']]>' X, '<&>' Y from T where A = ? and B = 'a]]b' -- ]]]]>");
    // Builds the expected job through the DOM and serves as the reference for the writer that
    // works on text. The order of attributes and elements is part of the comparison, so they have
    // to be added here in the order in which the job has them.
    const auto domJob = [&](int kind, const std::vector<std::pair<QString, int>>& ps, bool dataFirst,
                            const QList<QPair<QString, QString>>& ex) {
        xmldom::Document doc;
        xmldom::Node root = doc.createElement(QStringLiteral("EXCHQUERY"));
        doc.appendChild(root);
        static const std::map<int, std::pair<const char*, const char*>> kKinds = {
            {1, {"runquery", "3F2C8A61-5B0E-4D27-9C1A-7E4B2D9F0A11"}},
            {2, {"runqueryex", "8D41E7B2-0C6F-4A93-B5E8-1F7A3C2D6B22"}},
            {4, {"runqueryzip", "1E7B4C95-A2D8-4F31-9E6C-5D0A8B3F2E44"}}};
        root.setAttribute(QStringLiteral("action"), QString::fromLatin1(kKinds.at(kind).first));
        root.setAttribute(QStringLiteral("GUID"), QString::fromLatin1(kKinds.at(kind).second));
        // The element is created only when there are additional parameters; an empty PARAMDATAEX
        // would make the texts differ.
        if (!ex.isEmpty()) {
            xmldom::Node e = doc.createElement(QStringLiteral("PARAMDATAEX"));
            for (const auto& [n, v] : ex) e.setAttribute(n, v);
            root.appendChild(e);
        }
        xmldom::Node data = doc.createElement(QStringLiteral("PARAMDATA"));
        xmldom::Node types = doc.createElement(QStringLiteral("PARAMTYPE"));
        for (size_t i = 0; i < ps.size(); ++i) {
            data.setAttribute(QStringLiteral("PARAM%1").arg(i + 1), ps[i].first);
            types.setAttribute(QStringLiteral("TYPE%1").arg(i + 1), QString::number(ps[i].second));
        }
        // The two query calls write these elements in opposite order: TRunQuery puts the data
        // first, RunQuery2 the types.
        root.appendChild(dataFirst ? data : types);
        root.appendChild(dataFirst ? types : data);
        root.appendChild(doc.createCDATASection(sql));
        return root.xml();
    };

    TRunQuery q;
    for (const QString& v : values) q.addStr(v);
    q.addInt(7);
    q.addDate(rtl::EncodeDate(2025, 12, 31));
    // Taken before Run, which empties the list. JobText leaves it alone, so both kinds and the
    // following Run are built from the same values.
    const auto ps = q.PreparedParams();
    for (int kind : {1, 4}) EXPECT_EQ(q.JobText(kind, sql), domJob(kind, ps, true, {})) << kind;
    answer({QStringLiteral("<EXCHQUERY/>")});
    q.Run(sql);
    EXPECT_EQ(rec->jobs.back(), domJob(1, ps, true, {}));

    rtl::VariantList list;
    // A null string is passed as an empty one, so that the value is sent as a parameter with empty
    // text. The expected list below makes the same replacement to keep the numbers of the
    // parameters equal.
    for (const QString& v : values) list.push_back(rtl::Variant(v.isNull() ? QStringLiteral("") : v));
    answer({QStringLiteral("<EXCHQUERY/>")});
    // The additional parameters are separated by line feeds here and by carriage returns in the
    // test above; both are accepted. The quote and the angle brackets in them must be escaped as
    // in other attributes.
    RunQuery2(2, sql, rtl::VarArrayOf(list), QStringLiteral("ROWCOUNT=5\nFIELDS=2\nFIELD1=a\"b\nFIELD2=<c>"));
    std::vector<std::pair<QString, int>> strings;
    for (const QString& v : values) strings.emplace_back(v.isNull() ? QStringLiteral("") : v, 1);
    EXPECT_EQ(rec->jobs.back(), domJob(2, strings, false,
                                       {{QStringLiteral("ROWCOUNT"), QStringLiteral("5")},
                                        {QStringLiteral("FIELDS"), QStringLiteral("2")},
                                        {QStringLiteral("FIELD1"), QStringLiteral("a\"b")},
                                        {QStringLiteral("FIELD2"), QStringLiteral("<c>")}}));

    const QString reply = QStringLiteral("<?xml version=\"1.0\"?><EXCHQUERY><ROW A=\"1&amp;2\" B=\"&#9;\"></ROW>"
                                         "<![CDATA[x]]></EXCHQUERY>");
    rec->jobs.clear(); // the answers go by the number of the job
    // One reply for each of the next three calls: Run, RunDocument, and a RunDocument that has to
    // fail.
    answer({reply, reply, QStringLiteral("not xml")});
    const QString text = q.Run(sql);
    ASSERT_FALSE(text.isEmpty());
    const xmldom::Document doc = q.RunDocument(sql);
    // Run returns the root element only, so the XML declaration is gone and the comparison is made
    // with the document's root and not with the raw reply.
    EXPECT_EQ(doc.documentElement().xml(), text);
    EXPECT_EQ(doc.documentElement().firstChild().getAttribute(QStringLiteral("A")), QStringLiteral("1&2"));
    EXPECT_THROW(q.RunDocument(sql), rtl::Exception);
    EXPECT_EQ(q.Count(), 0);
}

// A reply that is not XML is a failure naming the query in every query form,
// never an empty result, and the query cache keeps nothing of it: the next
// identical query asks the server again.
TEST_F(RecordedTest, AReplyThatIsNotXmlIsAFailureNamingTheQuery) {
    const QString sql = QStringLiteral("Select Id From Budget Where FinYear = ?");
    const rtl::Variant params = rtl::VarArrayOf({QStringLiteral("2026")});
    const QString good = QStringLiteral("<EXCHQUERY><ROW ID=\"10\"/></EXCHQUERY>");
    // The replies fail at different depths: text cut short, plain text, nothing at all, a page
    // with another root, and at last a proper EXCHQUERY root with a child that is not a row.
    // Checking only that the reply is well-formed would let the last three pass.
    for (const QString& garbage :
         {QStringLiteral("<EXCHQUERY><ROW ID=\"10\">"), QStringLiteral("502 Bad Gateway"), QString(),
          QStringLiteral("<!DOCTYPE html><html><body><h1>502 Bad Gateway</h1></body></html>"),
          QStringLiteral("<html/>"), QStringLiteral("<?xml version=\"1.0\"?><Error><Code>1</Code></Error>"),
          QStringLiteral("<EXCHQUERY><ERROR CODE=\"1\"/></EXCHQUERY>")}) {
        SCOPED_TRACE(garbage.toStdString());
        // The same query written in the different ways a caller can run it. Each must end with the
        // same kind of message, because each of them could otherwise hand an empty result to its
        // caller.
        const std::vector<std::function<QString()>> forms = {
            [&] { return RunQuery(sql, params); },
            [&] { return RunQuery2(1, sql, params, QString()); },
            [&] { return RunQueryParams(sql, params); },
            [&] { return RunQueryCach(sql, params, true, 1, QString()); },
            [&] {
                TRunQuery q;
                q.addStr(QStringLiteral("2026"));
                return q.Run(sql);
            },
            [&] {
                TRunQuery q;
                q.addStr(QStringLiteral("2026"));
                return q.RunDocument(sql).documentElement().xml();
            },
        };
        for (size_t i = 0; i < forms.size(); ++i) {
            answer({garbage});
            const QString m = raised([&] { forms[i](); });
            EXPECT_TRUE(m.contains(QStringLiteral("Ответ сервера")) && m.contains(QStringLiteral("не является")))
                << i << ": " << m.toStdString();
            // The SQL has to be part of the message, since the reply itself does not tell which
            // query it belonged to.
            EXPECT_TRUE(m.contains(sql)) << i << ": " << m.toStdString();
        }
        // nothing was cached: the same query asks the server again and gets its rows
        answer({good});
        // Counted from here: the first call makes one job, which proves that the bad reply was not
        // kept, and the second makes none, which proves that the good one was.
        const size_t before = rec->jobs.size();
        EXPECT_EQ(RunQueryCach(sql, params, true, 1, QString()), good);
        EXPECT_EQ(rec->jobs.size(), before + 1);
        EXPECT_EQ(RunQueryCach(sql, params, true, 1, QString()), good);
        EXPECT_EQ(rec->jobs.size(), before + 1); // a good reply is kept
        // The blank query empties the cache, so the next round with another bad reply does not get
        // the good answer kept in this one.
        RunQueryCach(QStringLiteral(" "), rtl::Variant::Null(), true, 1, QString());
    }
}

// Each kind of job knows its answer: the root the kind answers with and
// the attributes it must carry. Anything else fails naming the job, is
// never kept by the job cache, and a wrapped job's answer is held to the
// job inside the wrap.
TEST_F(RecordedTest, AReplyIsTheAnswerToItsJobOrAFailureNamingIt) {
    const QString page = QStringLiteral("<!DOCTYPE html>\r\n<html><body>502 Bad Gateway</body></html>");
    const QString xmlError = QStringLiteral("<?xml version=\"1.0\"?>\n<Error><Code>Busy</Code></Error>");
    // Each row holds a job, its right answer, and answers that are wrong for this job although
    // most of them are well-formed. The archive rows check that the action, format, date, budget
    // and packet named by the job come back unchanged, and that COUNT does not exceed the rows
    // sent: with one ROW, a COUNT of 2 is refused, while 0 is accepted.
    const struct {
        const char* job;
        const char* answer;
        std::vector<QString> wrong;
    } kinds[] = {
        {"<EXCHARHIV action=\"move\" EXCH_PACKET=\"2\"><ROW EXCH_DOCUMENTREF=\"1\"/></EXCHARHIV>",
         "<EXCHARHIV action=\"move\" EXCH_PACKET=\"2\" COUNT=\"1\"/>",
         {QStringLiteral("<EXCHARHIV action=\"move\"/>"), QStringLiteral("<EXCHARHIV COUNT=\"один\"/>"),
          QStringLiteral("<EXCHARHIV COUNT=\"-1\"/>"), QStringLiteral("<OTHER COUNT=\"1\"/>"),
          QStringLiteral("<EXCHARHIV action=\"move\" COUNT=\"1\""),
          QStringLiteral("<EXCHARHIV COUNT=\"1\"/><html/>"),
          // what the server did is named by the answer: the job's packet, no
          // more documents than were sent
          QStringLiteral("<EXCHARHIV action=\"move\" EXCH_PACKET=\"77\" COUNT=\"1\"/>"),
          QStringLiteral("<EXCHARHIV action=\"move\" COUNT=\"1\"/>"),
          QStringLiteral("<EXCHARHIV action=\"move\" EXCH_PACKET=\"2\" COUNT=\"2\"/>")}},
        // a packet is its format, date, budget and number: the answer of another
        // packet (of another budget, format or day), or to another action, is
        // not the answer
        {"<EXCHARHIV action=\"move\" EXCH_NAME=\"PP\" EXCH_DATE=\"2026-12-15\" EXCH_BUDGET=\"11\" "
         "EXCH_PACKET=\"2\"><ROW EXCH_DOCUMENTREF=\"1\"/></EXCHARHIV>",
         "<EXCHARHIV action=\"move\" EXCH_NAME=\"PP\" EXCH_DATE=\"2026-12-15\" EXCH_BUDGET=\"11\" EXCH_PACKET=\"2\" "
         "COUNT=\"1\"/>",
         {QStringLiteral("<EXCHARHIV action=\"move\" EXCH_NAME=\"PP\" EXCH_DATE=\"2026-12-15\" EXCH_BUDGET=\"10\" "
                         "EXCH_PACKET=\"2\" COUNT=\"1\"/>"),
          QStringLiteral("<EXCHARHIV action=\"move\" EXCH_NAME=\"PP\" EXCH_DATE=\"2026-12-15\" EXCH_PACKET=\"2\" "
                         "COUNT=\"1\"/>"),
          QStringLiteral("<EXCHARHIV action=\"move\" EXCH_NAME=\"PX\" EXCH_DATE=\"2026-12-15\" EXCH_BUDGET=\"11\" "
                         "EXCH_PACKET=\"2\" COUNT=\"1\"/>"),
          QStringLiteral("<EXCHARHIV action=\"move\" EXCH_NAME=\"PP\" EXCH_DATE=\"2026-12-14\" EXCH_BUDGET=\"11\" "
                         "EXCH_PACKET=\"2\" COUNT=\"1\"/>"),
          QStringLiteral("<EXCHARHIV action=\"rest\" EXCH_NAME=\"PP\" EXCH_DATE=\"2026-12-15\" EXCH_BUDGET=\"11\" "
                         "EXCH_PACKET=\"2\" COUNT=\"1\"/>")}},
        {"<EXCHARHIV action=\"rest\" EXCH_NAME=\"PP\" EXCH_DATE=\"2026-12-15\" EXCH_BUDGET=\"11\" "
         "EXCH_PACKET=\"2,3\"><ROW/></EXCHARHIV>",
         "<EXCHARHIV action=\"rest\" EXCH_NAME=\"PP\" EXCH_DATE=\"2026-12-15\" EXCH_BUDGET=\"11\" EXCH_PACKET=\"2,3\" "
         "COUNT=\"1\"/>",
         {QStringLiteral("<EXCHARHIV action=\"rest\" COUNT=\"0\"/>"),
          QStringLiteral("<EXCHARHIV action=\"rest\" EXCH_NAME=\"PP\" EXCH_DATE=\"2026-12-15\" EXCH_BUDGET=\"10\" "
                         "EXCH_PACKET=\"2,3\" COUNT=\"1\"/>"),
          QStringLiteral("<EXCHARHIV action=\"rest\" EXCH_NAME=\"PP\" EXCH_DATE=\"2026-12-15\" EXCH_BUDGET=\"11\" "
                         "EXCH_PACKET=\"2\" COUNT=\"1\"/>"),
          QStringLiteral("<EXCHARHIV action=\"move\" EXCH_NAME=\"PP\" EXCH_DATE=\"2026-12-15\" EXCH_BUDGET=\"11\" "
                         "EXCH_PACKET=\"2,3\" COUNT=\"1\"/>")}},
        {"<EXCHARHIV action=\"rest\"><ROW/></EXCHARHIV>", "<EXCHARHIV action=\"rest\" COUNT=\"0\"/>",
         {QStringLiteral("<EXCHARHIV action=\"rest\"/>"), QStringLiteral("<EXCHARHIV action=\"rest\" COUNT=\"2\"/>")}},
        {"<EXCHPDNUMBERINFO action=\"getData\" DOC_COUNT=\"3\"/>",
         "<EXCHPDNUMBERINFO PORTION=\"7\" START_DOC_NUMBER=\"1\"/>",
         {QStringLiteral("<EXCHPDNUMBERINFO PORTION=\"7\"/>"), QStringLiteral("<EXCHPDNUMBERINFO/>")}},
        {"<EXCHVERSION action=\"version\"/>", "<EXCHVERSION BUILD_VERSION=\"2.52\" USER_ID=\"5\"/>",
         {QStringLiteral("<EXCHVERSION BUILD_VERSION=\"2.52\"/>"), QStringLiteral("<EXCHVERSION/>")}},
        {"<EXCHACCESS action=\"documentaccessmode\" DOCUMENTCLASS_ID=\"5\"/>", "<R ACCESSMODE=\"3\"/>",
         {QStringLiteral("<EXCHACCESS/>"), QStringLiteral("<EXCHACCESS ACCESSMODE=\"полный\"/>")}},
        {"<EXCHACCESS action=\"documentaction\" DOCUMENTCLASS_ID=\"5\"/>", "<R ACTIONSTATE=\"true\"/>",
         {QStringLiteral("<EXCHACCESS/>")}},
        {"<PUBLIC action=\"get_finyears\"/>", "<PUBLIC><FINYEAR YEAR=\"2026\"/></PUBLIC>",
         {QStringLiteral("<REFERENCE/>")}},
        {"<REFERENCE ref_name=\"SYSPARAM\" action=\"load\"/>", "<REFERENCE/>", {}},
        {"<EXCHQUERY action=\"runquery\"><![CDATA[Select 1 A]]></EXCHQUERY>", "<EXCHQUERY><ROW A=\"1\"/></EXCHQUERY>",
         {QStringLiteral("<EXCHQUERY><ROW A=\"1\"/>"), QStringLiteral("<ROWS/>")}},
        {"<DOCUMENT action=\"update\" class=\"5\"/>", "<DOCUMENT ID=\"1\" VERSION=\"2\"/>",
         {QStringLiteral("<DOCUMENT/>"), QStringLiteral("<DOCUMENT ID=\"\"/>")}},
    };
    vProcessTransactJobCach = true;
    struct Off {
        ~Off() { vProcessTransactJobCach = false; }
    } off;
    for (const auto& k : kinds) {
        const QString job = QString::fromUtf8(k.job);
        std::vector<QString> wrong = k.wrong;
        // Replies that are wrong for whatever job was sent are added to the row's own: empty and
        // blank text, bytes that are no text, web pages and a foreign error document.
        for (const QString& w : {QString(), QStringLiteral("   "), QStringLiteral("\x1f\x8b\x08 binary"), page,
                                 QStringLiteral("<html/>"), QStringLiteral("<HTML></HTML>"), xmlError})
            wrong.push_back(w);
        // an answer for another budget than the job's, whatever it holds
        wrong.push_back(QStringLiteral("<MULTIBUDGET BUDGET_ID=\"21\">%1</MULTIBUDGET>").arg(QString::fromUtf8(k.answer)));
        // Each job runs for the session's own budget and for budget 20. In the second case the
        // answer is checked inside the wrap, with the same expectations.
        for (const QString& budget : {QString(), QStringLiteral("20")}) {
            for (const QString& w : wrong) {
                const bool wrapped = w.startsWith(QLatin1String("<MULTIBUDGET"));
                // The answer wrapped for budget 21 makes sense only for a call that names a
                // budget, so the bare call skips it.
                if (wrapped && budget.isEmpty()) continue;
                SCOPED_TRACE((job + QStringLiteral(" <- ") + w + QStringLiteral(" budget ") + budget).toStdString());
                // A wrong answer is put into a correct wrap for budget 20, so that the failure is
                // found in the content. The reply that has a wrap of its own, with the wrong
                // budget, is sent as it is.
                const QString reply = budget.isEmpty() || wrapped
                                          ? w
                                          : QStringLiteral("<MULTIBUDGET BUDGET_ID=\"20\">%1</MULTIBUDGET>").arg(w);
                answer({reply});
                const QString m = raised([&] { ExecXML(job, budget); });
                // The message names the root of the job: for "<DOCUMENT action=..." the first word
                // without its bracket, DOCUMENT. Only when the wrap itself belongs to another
                // budget does it name MULTIBUDGET.
                EXPECT_TRUE(m.startsWith(QStringLiteral("Ответ сервера на задание ") +
                                         (wrapped ? QStringLiteral("MULTIBUDGET") : job.section(u' ', 0, 0).mid(1))))
                    << m.toStdString();
                // an outcome not known, told from the server's refusal by its class
                for (const bool utf8 : {false, true}) {
                    answer({reply});
                    try {
                        if (utf8)
                            ExecXMLUtf8(job.toUtf8(), budget);
                        else
                            ExecXML(job, budget);
                        ADD_FAILURE() << "nothing raised";
                    } catch (const rtl::Exception& e) { EXPECT_STREQ(e.ClassName(), "EQimUnknownOutcome"); }
                }
            }
            // the right answer is taken, kept by the job cache, and given again without the server
            SCOPED_TRACE((job + QStringLiteral(" budget ") + budget).toStdString());
            const QString good = QString::fromUtf8(k.answer);
            // The same answer is asked for twice with the job cache on. A query makes one job for
            // the two calls, and the other kinds make two.
            answer({budget.isEmpty() ? good : QStringLiteral("<MULTIBUDGET BUDGET_ID=\"20\">%1</MULTIBUDGET>").arg(good)});
            const size_t before = rec->jobs.size();
            EXPECT_EQ(ExecXML(job, budget), good);
            EXPECT_EQ(ExecXML(job, budget), good);
            // (the job cache keeps queries alone)
            EXPECT_EQ(rec->jobs.size(), before + (job.startsWith(QLatin1String("<EXCHQUERY")) ? 1 : 2));
            ProcessTransactJobCachClear();
            // the wrap's one element is the answer, not a comment in front of it
            if (!budget.isEmpty()) {
                answer({QStringLiteral("<MULTIBUDGET BUDGET_ID=\"20\"><!-- x -->%1</MULTIBUDGET>").arg(good)});
                EXPECT_EQ(ExecXML(job, budget), good);
                ProcessTransactJobCachClear();
                // a wrap holding two answers is not the answer: a failure naming the job, in
                // text and in UTF-8, and the next call asks the server again
                const QString two = QStringLiteral("<MULTIBUDGET BUDGET_ID=\"20\">%1 %1</MULTIBUDGET>").arg(good);
                for (const bool utf8 : {false, true}) {
                    answer({two});
                    const size_t sent = rec->jobs.size();
                    try {
                        if (utf8)
                            ExecXMLUtf8(job.toUtf8(), budget);
                        else
                            ExecXML(job, budget);
                        ADD_FAILURE() << "a wrap of two answers taken, utf8 " << utf8;
                    } catch (const rtl::Exception& e) {
                        EXPECT_STREQ(e.ClassName(), "EQimUnknownOutcome");
                        EXPECT_TRUE(e.Message().startsWith(QStringLiteral("Ответ сервера на задание ") +
                                                           job.section(u' ', 0, 0).mid(1)))
                            << e.Message().toStdString();
                    }
                    // The refused reply costs one job. The correct reply that follows must cost a
                    // second one; a count still at sent + 1 would mean that the refused wrap, or
                    // something taken from it, had been kept.
                    EXPECT_EQ(rec->jobs.size(), sent + 1);
                    answer({QStringLiteral("<MULTIBUDGET BUDGET_ID=\"20\">%1</MULTIBUDGET>").arg(good)});
                    EXPECT_EQ(ExecXML(job, budget), good);
                    EXPECT_EQ(rec->jobs.size(), sent + 2) << "the wrap of two was not kept";
                    ProcessTransactJobCachClear();
                }
            }
        }
    }
}

// The answer inside a wrap for another budget is held to the job inside it
// as an unwrapped answer is held to its job: by the root element's tags (the
// rows are checked where they are read), whatever stands in front of the job.
TEST(ReplyCheck, AWrappedAnswerIsCheckedAsAnUnwrappedOne) {
    const QString job = QStringLiteral("<EXCHQUERY action=\"runquery\"><![CDATA[Select 1 A]]></EXCHQUERY>");
    // Ignore elements may stand before the job in a wrap, and the check must pass over them to
    // find the job. The last head has blanks, a closing tag, a line break and "/>" inside a quoted
    // value, which must not be taken for the end of the element.
    const QStringList heads = {QString(), QStringLiteral("<ignore_exception id=\"512\" param=\"L\"/>"),
                               QStringLiteral(" <ignore_exception id=\"1\"></ignore_exception>\r\n<ignore_exception "
                                              "id=\"2\" param=\"a/>b\"/>")};
    const QStringList replies = {
        QStringLiteral("<EXCHQUERY><ROW A=\"1\"/></EXCHQUERY>"),
        QStringLiteral("<EXCHQUERY><ROW A=\"1\"></EXCHQUERY>"), // a row left open: found where the rows are read
        QStringLiteral("<EXCHQUERY/>"),
        QStringLiteral(" <EXCHQUERY>\n</EXCHQUERY >\n"),
        QStringLiteral("<EXCHQUERY><ROW/>"),
        QStringLiteral("<EXCHQUERY/><html/>"),
        QStringLiteral("<html><EXCHQUERY/></html>"),
        QStringLiteral("<!DOCTYPE html><html/>"),
        QStringLiteral("   "),
        QString(),
    };
    // A generic lambda, so the same test runs with QString and with QByteArray arguments and
    // reaches the check for either form.
    const auto raises = [](const auto& j, const auto& r) {
        try {
            qimlib::CheckReply(j, r);
        } catch (const rtl::Exception&) { return true; }
        return false;
    };
    for (const QString& head : heads)
        for (const QString& reply : replies) {
            SCOPED_TRACE((head + QStringLiteral(" | ") + reply).toStdString());
            const QString wrappedJob = QStringLiteral("<MULTIBUDGET BUDGET_ID=\"20\">") + head + job +
                                       QStringLiteral("</MULTIBUDGET>");
            const QString wrapped = QStringLiteral("<MULTIBUDGET BUDGET_ID=\"20\">") + reply +
                                    QStringLiteral("</MULTIBUDGET>");
            // The bare pair gives the expected outcome, and both wrapped forms are compared with
            // it. The test therefore fixes the agreement between them and not which of the replies
            // are accepted.
            const bool plain = raises(job, reply);
            EXPECT_EQ(raises(wrappedJob, wrapped), plain);
            EXPECT_EQ(raises(wrappedJob.toUtf8(), wrapped.toUtf8()), plain);
        }
    // the wrap itself: cut, or holding nothing
    for (const QString& wrap : {QStringLiteral("<MULTIBUDGET BUDGET_ID=\"20\"><EXCHQUERY/>"),
                                QStringLiteral("<MULTIBUDGET BUDGET_ID=\"20\"/>"),
                                QStringLiteral("<MULTIBUDGET></MULTIBUDGET>")})
        EXPECT_TRUE(raises(QStringLiteral("<MULTIBUDGET BUDGET_ID=\"20\">") + job + QStringLiteral("</MULTIBUDGET>"),
                           wrap))
            << wrap.toStdString();
}

// The job cache keeps an answer its reader takes, never one the reader
// refuses (rows that are no rows): the next identical query reaches the
// server. The server's refusal is a plain failure, not an unknown outcome.
TEST_F(RecordedTest, TheJobCacheKeepsOnlyAnswersItsReaderTakes) {
    vProcessTransactJobCach = true;
    struct Off {
        ~Off() { vProcessTransactJobCach = false; }
    } off;
    const QString sql = QStringLiteral("Select 1 A");
    // The first reply has the right root but a child that is no row. It passes the check of the
    // root and fails only where the rows are read, so a cache filled straight after the root check
    // would keep it.
    answer({QStringLiteral("<EXCHQUERY><ERROR CODE=\"1\"/></EXCHQUERY>"),
            QStringLiteral("<EXCHQUERY><ROW A=\"1\"/></EXCHQUERY>")});
    EXPECT_NE(raised([&] { RunQuery(sql); }), QStringLiteral("(nothing raised)"));
    EXPECT_EQ(rec->jobs.size(), 1u);
    EXPECT_TRUE(RunQuery(sql).contains(QLatin1String("<ROW A=\"1\"/>")));
    // The second query reaches the server (2 jobs), so the refused reply was not kept. The third
    // is answered from the cache and the count stays at 2.
    EXPECT_EQ(rec->jobs.size(), 2u);
    EXPECT_TRUE(RunQuery(sql).contains(QLatin1String("<ROW A=\"1\"/>"))); // kept now
    EXPECT_EQ(rec->jobs.size(), 2u);
    // a new session (another user, budget or server) takes nothing the last one kept
    InitializeServer(QStringLiteral("v"), QStringLiteral("p"), ini, rtl::EncodeDate(2025, 1, 2), 11);
    answer({QStringLiteral("<EXCHQUERY><ROW A=\"2\"/></EXCHQUERY>")});
    const size_t sent = rec->jobs.size();
    EXPECT_TRUE(RunQuery(sql).contains(QLatin1String("<ROW A=\"2\"/>")));
    EXPECT_EQ(rec->jobs.size(), sent + 1) << "an answer of the last session was taken";
    ProcessTransactJobCachClear();

    answer({errorReply(302, QStringLiteral("QIM-0302 отказ"))});
    try {
        ExecXML(QStringLiteral("<EXCHARHIV action=\"move\" EXCH_PACKET=\"2\"><ROW EXCH_DOCUMENTREF=\"1\"/></EXCHARHIV>"));
        ADD_FAILURE() << "nothing raised";
    } catch (const rtl::Exception& e) { EXPECT_STREQ(e.ClassName(), "Exception"); }
}

TEST(XmlDates, TextsBothWays) {
    // Only the parts that are there get written: a date without a time has no "T" part, a time
    // without a date no date part, and zero gives an empty text. Reading an empty text gives zero
    // back.
    EXPECT_EQ(DateTimeToXML(rtl::EncodeDate(2024, 3, 5)), QStringLiteral("2024-03-05"));
    EXPECT_EQ(DateTimeToXML(rtl::EncodeDateTime(2024, 3, 5, 14, 7, 9, 5)), QStringLiteral("2024-03-05T14:07:09.005"));
    EXPECT_EQ(DateTimeToXML(0), QString());
    EXPECT_EQ(DateTimeToXML(rtl::EncodeTime(10, 0, 0, 1)), QStringLiteral("10:00:00.001"));
    EXPECT_EQ(XMLToDateTime(QString()), 0.0);
    EXPECT_EQ(XMLToDateTime(QStringLiteral("2024-03-05")), rtl::EncodeDate(2024, 3, 5));
    // The offset at the end is read over and not applied: 14:07:09 with +07:00 stays 14:07:09.
    EXPECT_DOUBLE_EQ(XMLToDateTime(QStringLiteral("2024-03-05T14:07:09.005+07:00")),
                     rtl::EncodeDateTime(2024, 3, 5, 14, 7, 9, 5));
    EXPECT_DOUBLE_EQ(XMLToDateTime(QStringLiteral("14:07:09.005")), rtl::EncodeTime(14, 7, 9, 5));
    // Parts must have their full width, so a one-digit month is a conversion error. A well-written
    // day that does not exist, such as 30 February, is refused too.
    EXPECT_THROW(XMLToDateTime(QStringLiteral("2024-3-5")), rtl::EConvertError);
    EXPECT_THROW(XMLToDateTime(QStringLiteral("2024-02-30")), rtl::Exception);

    rtl::TDateTime d;
    QString err;
    const rtl::TDateTime today = rtl::Date();
    // The mask says what each character of the value is, and "?" passes over one character. A dot
    // in the mask is therefore an error at position 3, counted from one. A run of four Y is too
    // long for a year, which is written as AAYY, and the day may not be given in two separate
    // runs.
    const struct {
        const char* value;
        const char* mask;
        bool ok;
        const char* error;
    } cases[] = {
        {"05.03.2024", "DD?MM?AAYY", true, ""},
        {"05.03.2024", "DD.MM.YYYY", false, "Недопустимый символ в позиции 3"},
        {"05032024", "DDMMYYYY", false, "Число с позиции 5 превышает допустимое определение года"},
        {"050305", "DDMMDD", false, "В шаблоне имеются разрывы определения дня"},
        {"", "", false, "Маска не указана"},
        {"05", "DDMM", false, "Строка короче чем маска"},
        {"x5", "DD", false, "Ошибка указания дня в строке с позиции 1"},
        {"31.02.2024", "DD?MM?AAYY", false, "Ошибка преобразования даты"},
        {"???", "???", true, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ParseDateTimeFromText(QString::fromUtf8(c.value), QString::fromUtf8(c.mask), d, err), c.ok) << c.mask;
        // The error text is compared for the good rows as well: it must be empty there, although
        // the row before may have left a message in the same variable.
        EXPECT_EQ(err, QString::fromUtf8(c.error)) << c.mask;
    }
    ASSERT_TRUE(ParseDateTimeFromText(QStringLiteral("05.03.2024"), QStringLiteral("dd?mm?aayy"), d, err));
    EXPECT_EQ(d, rtl::EncodeDate(2024, 3, 5));
    // The mask names no part of a date, so the result is today's date. The character in the value
    // is not looked at.
    ASSERT_TRUE(ParseDateTimeFromText(QStringLiteral("x"), QStringLiteral("?"), d, err));
    EXPECT_EQ(d, today);
}

TEST_F(SessionTest, SettingsSearchAndTheConnectionsFile) {
    // "/dir=" names the configuration folder for this run; "/INIROOT" takes the program folder's file
    const QString cfg = dir.filePath(QStringLiteral("cfg"));
    QDir().mkpath(cfg);
    writeFile(cfg + QStringLiteral("/Qim2Clnt.ini"),
              QStringLiteral("SessionProvider=local:%1\r\nTransactEngine=local:%1\r\nuser=cfg\r\n").arg(db));
    auto& env = SettingsEnvironment();
    QString dirConfig;
    // The chosen folder is kept through these two functions, so a local variable takes the place
    // of the program's own setting and can be compared directly.
    env.GetDirConfig = [&] { return dirConfig; };
    env.SetDirConfig = [&](const QString& f) { dirConfig = f; };
    // The first element is the path of the program. The folder is given with two slashes at its
    // end, and the stored value must have exactly one, because the file name is appended to it
    // directly.
    env.CommandLine = [&] {
        return QStringList{QStringLiteral("/opt/qim/QimExchange"),
                           QStringLiteral("/dir=") + cfg + QStringLiteral("//")};
    };
    LoadClientIniParams();
    EXPECT_EQ(dirConfig, cfg + QLatin1Char('/'));
    EXPECT_EQ(Qim2ClntIni, dirConfig + QStringLiteral("Qim2Clnt.ini"));
    // The file has the key as "user" and it is asked for as "USER", so names of settings are found
    // whatever their case.
    EXPECT_EQ(ClientIniValue(QStringLiteral("USER")), QStringLiteral("cfg"));
    // The switch is written in small letters here and takes precedence over the folder stored by
    // the call before: the file is looked for beside the program again.
    env.CommandLine = [&] { return QStringList{QStringLiteral("/opt/qim/QimExchange"), QStringLiteral("/iniroot")}; };
    LoadClientIniParams();
    EXPECT_EQ(Qim2ClntIni, QDir(dir.path()).filePath(QStringLiteral("Qim2Clnt.ini")));
    env.CommandLine = [&] {
        return QStringList{QStringLiteral("/opt/qim/QimExchange"), QStringLiteral("/dir=/no/such/folder")};
    };
    try {
        LoadClientIniParams();
        ADD_FAILURE();
    } catch (const rtl::Exception& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("Не найден указанный каталог: /no/such/folder"));
    }
    // A file named by the caller must exist. It is not replaced by another one from the search.
    EXPECT_THROW(LoadClientIniParams(dir.filePath(QStringLiteral("missing.ini"))), rtl::Exception);

    // the connections file in the user's configuration folder: offered once per arming
    const QString userCfg = dir.filePath(QStringLiteral("userconfig"));
    QDir().mkpath(userCfg);
    const QString conn = userCfg + QStringLiteral("/QimExchange.подключения");
    QFile cf(conn);
    ASSERT_TRUE(cf.open(QIODevice::WriteOnly));
    // The list holds two #CURRENT lines, one near the top and one inside the last section. The
    // later one must decide, and neither may show up as a setting of its section.
    cf.write(rtl::StringToCp1251(
        QStringLiteral(
            "; connections\r\n#CURRENT=Тест\r\n[Рабочий]\r\nSessionProvider=local:%1\r\nTransactEngine=local:%1\r\n"
            "user=work\r\n\r\n[Тест]\r\n; comment\r\nSessionProvider=local:%1\r\nTransactEngine=local:%1\r\n"
            "#current=Рабочий\r\n")
            .arg(db)));
    cf.close();
    int offers = 0;
    SessionUi().ChooseConnection = [&](const QString& settings, const QString& current,
                                       TConnectionsFile& c) -> std::optional<QString> {
        // Counting the calls shows the rule of one offer: the first load after
        // ResetClientIniParamsEx asks, and the load after it does not.
        ++offers;
        EXPECT_EQ(c.Sections(), (QStringList{QStringLiteral("Рабочий"), QStringLiteral("Тест")}));
        EXPECT_EQ(c.Current(), QStringLiteral("Рабочий")); // the later #CURRENT wins
        EXPECT_TRUE(current.startsWith(QLatin1String("SessionProvider=")));
        EXPECT_EQ(settings, ini);
        const auto text = c.SectionText(c.Current());
        EXPECT_TRUE(text && text->endsWith(QLatin1String("user=work")));
        // Marks the connection as current in the list file. The returned section text is what
        // becomes the client settings, as the value work read for user shows.
        c.Apply(c.Current());
        return *text;
    };
    ResetClientIniParamsEx();
    LoadClientIniParams(ini);
    EXPECT_EQ(offers, 1);
    EXPECT_EQ(ClientIniValue(QStringLiteral("user")), QStringLiteral("work"));
    LoadClientIniParams(ini);
    EXPECT_EQ(offers, 1);
    TConnectionsFile again;
    again.Load(conn);
    // "Применить" rewrites the #CURRENT line that is read (the last one), so
    // that a choice of another connection holds on the next read.
    EXPECT_EQ(again.Lines()[1], QStringLiteral("#CURRENT=Тест"));
    EXPECT_EQ(again.Lines().last(), QStringLiteral("#CURRENT=Рабочий"));
    again.Apply(QStringLiteral("Тест"));
    // A second object reads the file anew, so the check sees what was written to disk and not what
    // the first object has in memory.
    TConnectionsFile chosen;
    chosen.Load(conn);
    EXPECT_EQ(chosen.Current(), QStringLiteral("Тест"));

    // building the list from Qim2Clnt.ini.* files
    writeFile(userCfg + QStringLiteral("/Qim2Clnt.ini.Резерв"), QStringLiteral("SessionProvider=local:x\r\n"));
    // The part of the file name after "Qim2Clnt.ini." becomes the section name and the file's
    // content the section text. The sections read earlier are replaced, as only this one remains.
    again.BuildFromFiles(false);
    EXPECT_EQ(again.Sections(), QStringList{QStringLiteral("Резерв")});
    EXPECT_EQ(*again.SectionText(QStringLiteral("Резерв")), QStringLiteral("SessionProvider=local:x"));

    // a password is used only from a file closed to other users
    writeFile(ini,
              QStringLiteral("SessionProvider=local:%1\r\nTransactEngine=local:%1\r\npassword=секрет\r\n").arg(db));
    ::chmod(ini.toUtf8().constData(), 0644);
    // Mode 0644 lets other users read the file, so the password is withheld. The warning is
    // checked for the password itself, as it may be shown to somebody.
    LoadClientIniParams(ini);
    TClientIniPassword pw = ClientIniPassword();
    EXPECT_TRUE(pw.password.isEmpty());
    EXPECT_FALSE(pw.warning.contains(QStringLiteral("секрет")));
    ::chmod(ini.toUtf8().constData(), 0600);
    // The settings are not loaded again between the two calls. The file's mode is thus examined
    // when the password is asked for and not when the file is read.
    pw = ClientIniPassword();
    EXPECT_EQ(pw.password, QStringLiteral("секрет"));
    // A password from a closed file is used, but storing it there still brings a warning.
    EXPECT_FALSE(pw.warning.isEmpty());
}

TEST_F(SessionTest, MissingKeysAndFailuresAfterLogin) {
    // Only the key of the transaction engine is there, so the login stops before a session is
    // opened. The message names the key and shows how it is to be written.
    writeFile(ini, QStringLiteral("TransactEngine=local:%1\r\n").arg(db));
    try {
        loginDemo();
        ADD_FAILURE();
    } catch (const rtl::Exception& e) {
        EXPECT_TRUE(e.Message().startsWith(QStringLiteral("В конфигурационном файле нет параметра: SessionProvider\n"
                                                          "SessionProvider=local:<файл базы данных сервера>")))
            << e.Message().toStdString();
    }
    // the transaction engine's key is missing: the session opened by Login is closed again
    writeFile(ini, QStringLiteral("SessionProvider=local:%1\r\n").arg(db));
    // Now the session provider is found and the transaction engine is not, so the failure comes
    // after the server has opened its session.
    EXPECT_THROW(loginDemo(), rtl::Exception);
    EXPECT_FALSE(Initialized);
    sqlite3_stmt* st = nullptr;
    // Looks into the server's own table instead of asking the client: a row in state 1 would be a
    // session that the failed login left open.
    sqlite3_prepare_v2(server->database(), "select count(*) from ExchSession where State = 1", -1, &st, nullptr);
    ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_int(st, 0), 0);
    sqlite3_finalize(st);
    // ExecXML without a session and no login window
    EXPECT_THROW(ExecXML(QStringLiteral("<J/>")), rtl::Exception);
}

TEST_F(RecordedTest, LogoutFailures) {
    // Behaves like the recording transport except at logout, where it throws the text set by the
    // test. The text is set after each login, so one object serves both cases.
    struct FailingLogout : RecordingTransport {
        QString text;
        void logout(long long) override { throw kandri::EKandriError(text); }
    };
    auto failing = std::make_shared<FailingLogout>();
    kandri::RegisterTransport(QStringLiteral("rec"), [failing](const QString&) { return failing; });
    // Ends the session that SetUp opened with the ordinary transport. The next login then asks the
    // factory registered just above and gets the failing one.
    KandriFinalization();
    InitializeServer(QStringLiteral("u"), QStringLiteral("p"), ini, rtl::EncodeDate(2025, 1, 2), 10);
    failing->text = QStringLiteral("QIM-0008 уже закрыта");
    // QIM-0008 means that the session is already closed, which is what the logout wanted, so it is
    // not reported.
    EXPECT_NO_THROW(FinalizeServer());
    InitializeServer(QStringLiteral("u"), QStringLiteral("p"), ini, rtl::EncodeDate(2025, 1, 2), 10);
    failing->text = QStringLiteral("QIM-0042 сбой");
    // Another error is raised with a prefix, but the flag is cleared all the same. A failed logout
    // must not leave the program believing that it still has a session.
    EXPECT_EQ(raised([] { FinalizeServer(); }), QStringLiteral("Произошла серверная ошибка:\rQIM-0042 сбой"));
    EXPECT_FALSE(Initialized);
    EXPECT_THROW(ExecXML(QStringLiteral("<J/>")), rtl::Exception); // the objects are released either way
}

TEST_F(SessionTest, CancelledConnectionChoiceChangesNothing) {
    const QString userCfg = dir.filePath(QStringLiteral("userconfig"));
    QDir().mkpath(userCfg);
    const QString conn = userCfg + QStringLiteral("/QimExchange.подключения");
    writeFile(conn, QStringLiteral("[A]\r\nSessionProvider=local:x\r\n"));
    QFile before(ini);
    ASSERT_TRUE(before.open(QIODevice::ReadOnly));
    // The bytes are kept before the choice is offered, so that even a rewrite with equal settings
    // but other line ends or another encoding would be noticed.
    const QByteArray iniBytes = before.readAll();
    before.close();
    bool offered = false;
    SessionUi().ChooseConnection = [&](const QString&, const QString&, TConnectionsFile& c) -> std::optional<QString> {
        offered = true;
        EXPECT_EQ(c.Current(), QStringLiteral("A")); // no #CURRENT: the first in sorted order
        // No value stands for a cancelled window: the login goes on with the settings it has, and
        // neither the settings file nor the list may be written.
        return std::nullopt;
    };
    ResetClientIniParamsEx();
    loginDemo();
    EXPECT_TRUE(offered);
    QFile after(ini);
    ASSERT_TRUE(after.open(QIODevice::ReadOnly));
    EXPECT_EQ(after.readAll(), iniBytes);
    QFile c(conn);
    ASSERT_TRUE(c.open(QIODevice::ReadOnly));
    EXPECT_EQ(c.readAll(), QByteArray("[A]\r\nSessionProvider=local:x\r\n"));
    EXPECT_TRUE(Initialized);
}

// Settings and connection files a Linux user edits are often UTF-8: a file is
// read as UTF-8 when its bytes are valid UTF-8 (with or without a byte order
// mark) and as Windows-1251 otherwise, and written back in the same encoding.
TEST_F(SessionTest, SettingsFilesInUtf8OrWindows1251WithACyrillicPath) {
    const QString cyrillic = dir.filePath(QStringLiteral("Обмен данными"));
    // The link gives the same folder a second name with Cyrillic letters and a blank. A wrong
    // decoding of the settings file would produce a path that does not exist, and the login below
    // would fail.
    ASSERT_TRUE(QFile::link(dir.path(), cyrillic));
    const QString cyrDb = cyrillic + QStringLiteral("/server.sqlite");
    const QString text =
        QStringLiteral("SessionProvider=local:%1\r\nTransactEngine=local:%1\r\nuser=Иванова\r\n").arg(cyrDb);
    // The same settings in the three forms that must be recognised from the bytes alone; the name
    // is only used to label a failure.
    const struct {
        const char* name;
        QByteArray bytes;
    } forms[] = {
        {"UTF-8", text.toUtf8()},
        {"UTF-8 with BOM", QByteArray("\xEF\xBB\xBF") + text.toUtf8()},
        {"Windows-1251", rtl::StringToCp1251(text)},
    };
    const QString userCfg = dir.filePath(QStringLiteral("userconfig"));
    QDir().mkpath(userCfg);
    const QString conn = userCfg + QStringLiteral("/QimExchange.подключения");
    for (const auto& f : forms) {
        SCOPED_TRACE(f.name);
        QFile out(ini);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        out.write(f.bytes);
        out.close();
        LoadClientIniParams(ini);
        EXPECT_EQ(ClientIniValue(QStringLiteral("SessionProvider")), QStringLiteral("local:") + cyrDb);
        EXPECT_EQ(ClientIniValue(QStringLiteral("user")), QStringLiteral("Иванова"));
        loginDemo();
        EXPECT_TRUE(Initialized);
        FinalizeServer();

        // a connection chosen from the list is written in the settings file's own encoding,
        // and the list keeps its own
        QFile cf(conn);
        ASSERT_TRUE(cf.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // The list is written as UTF-8 with a byte order mark in each round, while the settings
        // file changes its form. Encoding one file like the other would therefore be found in two
        // of the three rounds.
        cf.write(
            QByteArray("\xEF\xBB\xBF") +
            QStringLiteral("[Рабочий]\r\nSessionProvider=local:%1\r\nTransactEngine=local:%1\r\n").arg(cyrDb).toUtf8());
        cf.close();
        SessionUi().ChooseConnection = [&](const QString&, const QString&,
                                           TConnectionsFile& c) -> std::optional<QString> {
            c.Apply(QStringLiteral("Рабочий"));
            return c.SectionText(QStringLiteral("Рабочий"));
        };
        ResetClientIniParamsEx();
        LoadClientIniParams(ini);
        SessionUi() = TSessionUi();
        QFile back(ini);
        ASSERT_TRUE(back.open(QIODevice::ReadOnly));
        // The two variables start with different values, so the comparison cannot succeed merely
        // because the decoder left both of them untouched.
        rtl::TextFileEncoding before = rtl::TextFileEncoding::Cp1251, after = rtl::TextFileEncoding::Utf8;
        rtl::DecodeTextFile(f.bytes, &before);
        const QString written = rtl::DecodeTextFile(back.readAll(), &after);
        EXPECT_EQ(after, before);
        EXPECT_TRUE(written.startsWith(QStringLiteral("SessionProvider=local:") + cyrDb)) << written.toStdString();
        QFile list(conn);
        ASSERT_TRUE(list.open(QIODevice::ReadOnly));
        // The list had no #CURRENT line, so the choice puts one at the very start, after the byte
        // order mark, which must stay the first thing in the file.
        EXPECT_TRUE(
            list.readAll().startsWith(QByteArray("\xEF\xBB\xBF#CURRENT=") + QStringLiteral("Рабочий").toUtf8()));
        // Removed so that the login of the next round finds no list and reads only the settings
        // file in its new form.
        QFile::remove(conn);
    }
    KandriFinalization();
    qimserver::StandInServer::release(cyrDb);

    // the decoder itself: Windows-1251 bytes that are not valid UTF-8, plain ASCII
    rtl::TextFileEncoding enc = rtl::TextFileEncoding::Utf8;
    // Byte CF would begin a two-byte character in UTF-8 and need a second byte from 80 to BF. F3
    // is not one, so the text is read as Windows-1251.
    EXPECT_EQ(rtl::DecodeTextFile(QByteArray("\xCF\xF3\xF2\xFC"), &enc), QStringLiteral("Путь"));
    EXPECT_EQ(enc, rtl::TextFileEncoding::Cp1251);
    EXPECT_EQ(rtl::DecodeTextFile(QByteArray("plain"), &enc), QStringLiteral("plain"));
    // Plain ASCII is valid in both encodings and is reported as Windows-1251, so the choice of
    // UTF-8 depends on the presence of characters beyond ASCII or of the mark.
    EXPECT_EQ(enc, rtl::TextFileEncoding::Cp1251);
    EXPECT_EQ(rtl::EncodeTextFile(QStringLiteral("Путь"), rtl::TextFileEncoding::Utf8Bom),
              QByteArray("\xEF\xBB\xBF") + QStringLiteral("Путь").toUtf8());
}

// Closing the session puts every session value back to its start-up value,
// the login values and the tuning values alike.
TEST(SessionValues, FinalizationResetsEveryValue) {
    // Holds the start-up values as the struct itself defines them. Numbers are compared with it
    // instead of with constants, so a changed default needs no change here.
    const TSessionValues fresh;
    // Each value is first moved away from its default. One that still had it would pass the
    // comparison even if the finalization forgot about it.
    User_Id = 7;
    User_Name = QStringLiteral("user");
    Work_Date = 46000;
    Budget_Id = QStringLiteral("20");
    vBudget_List_SQLParams = rtl::Variant(5);
    vExpSchedule_DenyProcWithEmptyBoxFrom = true;
    vProcessTransactJobCach = true;
    vExecXMLMaxAttempts = 2;
    vCDATASizeMemory = 1;
    ClientIniParams() << QStringLiteral("Server=x");
    Initialized = true;
    KandriFinalization();
    EXPECT_EQ(User_Id, fresh.User_Id);
    EXPECT_TRUE(User_Name.isEmpty());
    EXPECT_EQ(Work_Date, fresh.Work_Date);
    EXPECT_TRUE(Budget_Id.isEmpty());
    EXPECT_TRUE(vBudget_List_SQLParams.IsEmpty());
    EXPECT_FALSE(vExpSchedule_DenyProcWithEmptyBoxFrom);
    EXPECT_FALSE(vProcessTransactJobCach);
    EXPECT_EQ(vExecXMLMaxAttempts, fresh.vExecXMLMaxAttempts);
    EXPECT_EQ(vCDATASizeMemory, fresh.vCDATASizeMemory);
    EXPECT_TRUE(ClientIniParams().isEmpty());
    EXPECT_FALSE(Initialized);
    // Compares addresses, not contents: the short name must be the member itself. A copy would
    // keep its old value when the struct is reset.
    EXPECT_EQ(&User_Id, &SessionValues().User_Id); // the names are the struct's members
}

// The program reaches the server at one place, the job call, and there every
// reply is held to its job before anything reads it: no other source of the
// program sends a job or opens a transport, and each send in the job call is
// followed at once by the reply check.
TEST(ReplyCheck, EveryReplyIsCheckedWhereItEntersAndNowhereElse) {
    // The folder comes from a macro set at build time, so the test reads the sources and has to
    // run where they are present.
    const QString root = QStringLiteral(QIM_SOURCE_DIR);
    // the transport and the server behind it, and tools that are no part of the program
    const QStringList outside = {QStringLiteral("platform/kandri/"), QStringLiteral("server/"),
                                 QStringLiteral("bench/")};
    // Finds the names of the sending calls and of the opening of a transport when a parenthesis
    // follows. It works on text, so declarations and definitions are found like calls.
    static const QRegularExpression send(
        QStringLiteral("(ProcessTransactJob(Utf8)?|processTransactJob(Utf8)?|OpenTransport)\\s*\\("));
    QStringList roads;
    int checked = 0;
    QDirIterator it(root, {QStringLiteral("*.cpp"), QStringLiteral("*.h")}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString rel = QDir(root).relativeFilePath(path);
        // Left out are build folders, tests and the folders listed above. A new folder in the
        // program is searched without any change here.
        if (rel.startsWith(QLatin1String("build")) || rel.contains(QLatin1String("/tests/")) ||
            std::any_of(outside.begin(), outside.end(), [&](const QString& o) { return rel.startsWith(o); }))
            continue;
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << rel.toStdString();
        const QStringList lines = QString::fromUtf8(f.readAll()).split(u'\n');
        for (qsizetype i = 0; i < lines.size(); ++i) {
            // Lines that begin with a comment mark may name the calls. A comment after code on the
            // same line is still searched.
            if (!send.match(lines[i]).hasMatch() || lines[i].trimmed().startsWith(QLatin1String("//"))) continue;
            const QString next = i + 1 < lines.size() ? lines[i + 1].trimmed() : QString();
            // The accepted form is exact: the send stands on a line with gEngine-> in Kandri.cpp,
            // and the whole next line is the check with the variables job and reply. Renaming one
            // of them, or putting a line between the two, makes the test report the send.
            if (rel == QLatin1String("QimLib/Kandri.cpp") && lines[i].contains(QLatin1String("gEngine->")) &&
                next == QLatin1String("CheckReply(job, reply);")) {
                ++checked;
                continue;
            }
            // The lines are counted from 0 here and from 1 in an editor, so i + 1 is reported.
            roads << QStringLiteral("%1:%2: %3").arg(rel).arg(i + 1).arg(lines[i].trimmed());
        }
    }
    EXPECT_TRUE(roads.isEmpty()) << "a job sent, or a transport opened, where its reply is not checked:\n"
                                 << roads.join(u'\n').toStdString();
    EXPECT_EQ(checked, 3); // the text call, with and without the job cache, and the UTF-8 call
}

namespace {

// The kinds of job the reply check knows, found from its source: every root
// name it compares a job with. A new kind is tried here when it is added.
QStringList kindsTheCheckNames() {
    QFile f(QStringLiteral(QIM_SOURCE_DIR "/QimLib/Kandri_Replies.cpp"));
    if (!f.open(QIODevice::ReadOnly)) return {};
    // Takes quoted names of two or more capital Latin letters or underscores, for example
    // EXCHARHIV from QLatin1String("EXCHARHIV"). Attribute names in small letters are passed over.
    static const QRegularExpression name(QStringLiteral("(?:QLatin1String|QStringLiteral)\\(\"([A-Z][A-Z_]+)\"\\)"));
    QStringList kinds;
    for (const auto& m : name.globalMatch(QString::fromUtf8(f.readAll())))
        if (!kinds.contains(m.captured(1))) kinds << m.captured(1);
    return kinds;
}

// The reply check reads every job it lets out: a job is sent only when its
// root is read (any name, a declaration of its type, comments, attributes
// named in Russian), and then every answer to it is held to it; a job whose
// root it cannot read, or reads in a namespace the server does not know, is
// not sent (a plain failure naming it). Every kind the check knows, bare and
// inside a wrap for another budget.
TEST_F(RecordedTest, AJobIsSentOnlyWhenTheReplyCheckReadsIt) {
    QStringList kinds = kindsTheCheckNames();
    ASSERT_GE(kinds.size(), 8) << kinds.join(u' ').toStdString();
    ASSERT_TRUE(kinds.contains(QStringLiteral("EXCHARHIV")));
    // The flag says whether a job of this form may leave the program. The accepted forms are
    // well-formed and have a root without a namespace, whatever stands before it. The internal
    // subset has ">" and a quote inside a declaration, which must not be taken for its end, and
    // the reference &#50; is the digit 2, so the packet is still packet 2.
    const struct {
        const char* name;
        const char* job; // %1: the kind
        bool sent;
    } forms[] = {
        {"plain", "<%1 action=\"move\" EXCH_PACKET=\"2\"/>", true},
        {"an attribute named in Russian", "<%1 action=\"move\" ИМЯ_ФАЙЛА=\"PP_1.txt\" EXCH_PACKET=\"2\"/>", true},
        {"its type declared", "<!DOCTYPE %1>\n<%1 action=\"move\" EXCH_PACKET=\"2\"/>", true},
        {"an internal subset", "<?xml version=\"1.0\"?><!DOCTYPE %1 [<!ELEMENT %1 ANY><!ATTLIST %1 a CDATA \"x>\">]>"
                               "<!-- a -->\n<%1 action=\"move\" EXCH_PACKET=\"2\"><ROW EXCH_DOCUMENTREF=\"1\"/></%1>",
         true},
        {"comments", "<!-- задание --><?pi x?><!--b--><%1 action=\"move\" EXCH_PACKET=\"2\"/>", true},
        {"a character reference", "<%1 action=\"move\" EXCH_PACKET=\"&#50;\"/>", true},
        {"a namespace prefix", "<q:%1 xmlns:q=\"urn:x\" action=\"move\" EXCH_PACKET=\"2\"/>", false},
        {"a default namespace", "<%1 xmlns=\"urn:x\" action=\"move\" EXCH_PACKET=\"2\"/>", false},
        {"an undeclared prefix", "<q:%1 action=\"move\"/>", false},
        {"an entity not declared", "<%1 action=\"move\" EXCH_PACKET=\"&p;\"/>", false},
        {"an attribute twice", "<%1 action=\"move\" action=\"rest\"/>", false},
        {"an unquoted value", "<%1 action=move/>", false},
        {"a name with a blank", "<%1 ИМЯ ФАЙЛА=\"1\"/>", false},
        {"not XML", "%1 move", false},
        {"empty", "", false},
    };
    // what no job is answered with: the check finds it whatever the kind
    const QStringList notAnswers = {QString(), QStringLiteral("<!DOCTYPE html><html/>"),
                                    QStringLiteral("<h:html xmlns:h=\"http://www.w3.org/1999/xhtml\"/>"),
                                    QStringLiteral("<x:R xmlns:x=\"urn:y\" COUNT=\"1\" ID=\"1\"/>")};
    // (the wrap for another budget is tried around every other kind)
    kinds.removeAll(QStringLiteral("MULTIBUDGET"));
    // A name in Cyrillic is added that is not among the known kinds: an unknown job must be read
    // and sent by the same rules.
    for (const QString& kind : kinds + QStringList{QStringLiteral("ЗАДАНИЕ")})
        for (const auto& form : forms)
            for (const bool wrapped : {false, true}) {
                // The kind is put in at each %1 of the form, so the opening tag, the closing tag
                // and the declared type stay equal. The empty form has no place for it and is
                // passed on as an empty text.
                const QString job = *form.job ? QString::fromUtf8(form.job).arg(kind) : QString();
                SCOPED_TRACE((QStringLiteral("%1, %2%3: ").arg(kind, QLatin1String(form.name),
                                                                 wrapped ? QStringLiteral(", wrapped") : QString()) +
                              job)
                                 .toStdString());
                // one road: the check itself, and the call that sends
                bool letOut = true;
                try {
                    // The check is called alone first, with the wrap written by hand. The calls
                    // further down add the wrap themselves from the budget, so both ways must come
                    // to the same decision.
                    wrapped ? CheckJob(QStringLiteral("<MULTIBUDGET BUDGET_ID=\"20\">%1</MULTIBUDGET>").arg(job))
                            : CheckJob(job);
                } catch (const rtl::Exception& e) {
                    letOut = false;
                    EXPECT_STREQ(e.ClassName(), "Exception");
                    EXPECT_TRUE(e.Message().startsWith(QStringLiteral("Задание не отправлено на сервер: ")))
                        << e.Message().toStdString();
                }
                const bool expected = form.sent;
                EXPECT_EQ(letOut, expected);
                for (const bool utf8 : {false, true}) {
                    rec->jobs.clear();
                    // This reply may well be refused for a kind that demands attributes. That does
                    // not matter here: for a job let out nothing is asserted about the outcome of
                    // the call, and for one held back the reply must not be needed at all.
                    answer({QStringLiteral("<%1/>").arg(kind)});
                    const QString m = raised([&] {
                        if (utf8)
                            ExecXMLUtf8(job.toUtf8(), wrapped ? QStringLiteral("20") : QString());
                        else
                            ExecXML(job, wrapped ? QStringLiteral("20") : QString());
                    });
                    if (!letOut) {
                        // The refusal has to come before the transport. Its message says that the
                        // job was not sent, which would be wrong if the server had already
                        // received it.
                        EXPECT_TRUE(rec->jobs.empty()) << "a job the check cannot read was sent";
                        EXPECT_TRUE(m.startsWith(QStringLiteral("Задание не отправлено на сервер: "))) << m.toStdString();
                    }
                }
                if (!letOut) continue;
                // a job let out was read: no answer that is none passes
                for (const QString& reply : notAnswers) {
                    const QString r = wrapped ? QStringLiteral("<MULTIBUDGET BUDGET_ID=\"20\">%1</MULTIBUDGET>").arg(reply)
                                              : reply;
                    const QString j = wrapped ? QStringLiteral("<MULTIBUDGET BUDGET_ID=\"20\">%1</MULTIBUDGET>").arg(job)
                                              : job;
                    // Shows that letting a job out and checking its answer go together. If the
                    // check read the job in one place but not in the other, a web page could pass
                    // as the answer to an unusual but accepted form.
                    EXPECT_NE(raised([&] { CheckReply(j, r); }), QStringLiteral("(nothing raised)")) << r.toStdString();
                    EXPECT_NE(raised([&] { CheckReply(j.toUtf8(), r.toUtf8()); }), QStringLiteral("(nothing raised)"))
                        << r.toStdString();
                }
                // and the archive's answer is held to the packet the job named
                if (kind == QLatin1String("EXCHARHIV")) {
                    // The accepted forms of this kind name packet 2, directly or through the
                    // character reference. An answer for packet 77 must be refused and the one for
                    // packet 2 taken, so the number has to be read from the job in each form.
                    const QString other = QStringLiteral("<EXCHARHIV action=\"move\" EXCH_PACKET=\"77\" COUNT=\"0\"/>");
                    const QString right = QStringLiteral("<EXCHARHIV action=\"move\" EXCH_PACKET=\"2\" COUNT=\"0\"/>");
                    const QString j = wrapped ? QStringLiteral("<MULTIBUDGET BUDGET_ID=\"20\">%1</MULTIBUDGET>").arg(job)
                                              : job;
                    const auto w = [&](const QString& a) {
                        return wrapped ? QStringLiteral("<MULTIBUDGET BUDGET_ID=\"20\">%1</MULTIBUDGET>").arg(a) : a;
                    };
                    try {
                        CheckReply(j, w(other));
                        ADD_FAILURE() << "another packet's answer taken";
                    } catch (const rtl::Exception& e) { EXPECT_STREQ(e.ClassName(), "EQimUnknownOutcome"); }
                    EXPECT_EQ(raised([&] { CheckReply(j, w(right)); }), QStringLiteral("(nothing raised)"));
                }
            }
}

// No answer that decides what happens to a packet comes from the job cache:
// a question to the exchange archive is always asked, and a job that
// changes the server (the archive's record or restore, the numbering, a
// document) makes every kept answer old, on every road a job takes.
TEST_F(RecordedTest, TheJobCacheAnswersNoQuestionToTheArchiveAndForgetsAtEveryChange) {
    vProcessTransactJobCach = true;
    struct Off {
        ~Off() { vProcessTransactJobCach = false; }
    } off;
    // The query names the table exch_document. The switch is on and the text is the same both
    // times, yet both questions must reach the server, so the count is 2 and not 1.
    const QString archive = QStringLiteral("Select Count(*) As N From exch_document E Where E.Exch_Packet = 3");
    answer({QStringLiteral("<EXCHQUERY><ROW N=\"1\"/></EXCHQUERY>")});
    for (int i = 0; i < 2; ++i) RunQuery(archive);
    EXPECT_EQ(rec->jobs.size(), 2u) << "a question to the archive answered from the cache";

    const QString plain = QStringLiteral("Select Name From Budget");
    // The flag says whether the job changes the server. A root that is not known, such as the
    // procedure with a Cyrillic name, counts as a change; the version question does not and leaves
    // the kept answers in place.
    const struct {
        const char* job;
        bool changes;
    } jobs[] = {
        {"<EXCHARHIV action=\"rest\"><ROW EXCH_DOCUMENTREF=\"1\"/></EXCHARHIV>", true},
        {"<EXCHARHIV action=\"move\" EXCH_PACKET=\"2\"><ROW EXCH_DOCUMENTREF=\"1\"/></EXCHARHIV>", true},
        {"<EXCHPDNUMBERINFO action=\"getData\" DOC_COUNT=\"1\"/>", true},
        {"<DOCUMENT action=\"update\" class=\"5\"/>", true},
        // a script's procedure of any name, the spawn of documents
        {"<DOCUMENTS action=\"spawn_payincorder\"/>", true},
        {"<ОТМЕТИТЬ_ПЛАТЁЖ ID=\"1\"/>", true},
        {"<EXCHVERSION action=\"version\"/>", false},
    };
    for (const auto& j : jobs)
        for (const QString& budget : {QString(), QStringLiteral("20")})
            for (const bool utf8 : {false, true}) {
                SCOPED_TRACE(QStringLiteral("%1 budget %2 utf8 %3").arg(QLatin1String(j.job), budget).arg(utf8).toStdString());
                // Each round starts from an empty cache and an empty job list, so that the counts
                // and the numbers of the replies begin at zero.
                ProcessTransactJobCachClear();
                rec->jobs.clear();
                answer({QStringLiteral("<EXCHQUERY><ROW NAME=\"a\"/></EXCHQUERY>")});
                RunQuery(plain);
                RunQuery(plain);
                ASSERT_EQ(rec->jobs.size(), 1u) << "the plain query is kept";
                const QString job = QString::fromUtf8(j.job);
                const QString root = job.mid(1).section(u' ', 0, 0);
                // Picks an answer that the reply check accepts for this job, since a refused one
                // would raise before the cache is examined. The action is cut from the job, so
                // "rest" is answered with "rest".
                const QString body = root == QLatin1String("EXCHARHIV")
                                         // answered to its own action
                                         ? QStringLiteral("<EXCHARHIV action=\"%1\" EXCH_PACKET=\"2\" COUNT=\"1\"/>")
                                               .arg(job.section(QStringLiteral("action=\""), 1).section(u'"', 0, 0))
                                     : root == QLatin1String("EXCHPDNUMBERINFO")
                                         ? QStringLiteral("<EXCHPDNUMBERINFO PORTION=\"1\" START_DOC_NUMBER=\"1\"/>")
                                     : root == QLatin1String("DOCUMENT")
                                         ? QStringLiteral("<DOCUMENT ID=\"1\"/>")
                                     : root == QLatin1String("EXCHVERSION")
                                         ? QStringLiteral("<EXCHVERSION BUILD_VERSION=\"1\" USER_ID=\"1\"/>")
                                         : QStringLiteral("<%1/>").arg(root);
                answer({budget.isEmpty() ? body : QStringLiteral("<MULTIBUDGET BUDGET_ID=\"20\">%1</MULTIBUDGET>").arg(body),
                        QStringLiteral("<EXCHQUERY><ROW NAME=\"b\"/></EXCHQUERY>")});
                // Clearing the list makes the replies count from the start again: the first goes
                // to the job under test and the second to the query, if the query is asked at all.
                rec->jobs.clear();
                if (utf8)
                    ExecXMLUtf8(job.toUtf8(), budget);
                else
                    ExecXML(job, budget);
                const QString again = RunQuery(plain);
                // After a change the query is sent again, which makes two jobs and brings the new
                // name b. After the version question it comes from the cache, so there is one job
                // and the old name a.
                EXPECT_EQ(rec->jobs.size(), j.changes ? 2u : 1u);
                EXPECT_EQ(again.contains(QLatin1String("NAME=\"b\"")), j.changes) << again.toStdString();
            }
}

} // namespace

namespace {

// Every cache of answers the program has: the job cache (the session's
// switch, a script's UseExchangeServerCach) and the query cache a script asks
// for by RunQueryCach(…, True). Each is a road to an answer: none answers a
// question to the archive, and every job that changes the server makes each
// of them forget.
struct CacheRoad {
    const char* name;
    bool jobCache;   // the job cache on
    bool queryCache; // the query asked with the query cache
};

// The last row has both caches on. Clearing only one of them would still leave the old answer in
// the other, which the rows with a single cache could not show.
constexpr CacheRoad kCacheRoads[] = {
    {"the job cache", true, false},
    {"the query cache", false, true},
    {"both", true, true},
};

} // namespace

TEST_F(RecordedTest, NoCacheAnswersAQuestionToTheArchiveAndEachForgetsAtEveryChange) {
    struct Off {
        ~Off() { vProcessTransactJobCach = false; }
    } off;
    // The query cache is chosen by the third argument, the job cache by the global switch. With
    // the argument off the query still passes through the job call, where the job cache can answer
    // it.
    const auto ask = [](const CacheRoad& road, const QString& sql) {
        return RunQueryCach(sql, rtl::Variant::Null(), road.queryCache, 1, QString());
    };
    const QString archive = QStringLiteral("Select Count(*) As N From exch_document E Where E.Exch_Packet = 3");
    const QString plain = QStringLiteral("Select Name From Budget");
    const QString change = QStringLiteral("<EXCHARHIV action=\"move\" EXCH_PACKET=\"2\"><ROW EXCH_DOCUMENTREF=\"1\"/></EXCHARHIV>");
    for (const CacheRoad& road : kCacheRoads)
        for (const bool utf8 : {false, true}) {
            SCOPED_TRACE(QStringLiteral("%1, utf8 %2").arg(QLatin1String(road.name)).arg(utf8).toStdString());
            vProcessTransactJobCach = road.jobCache;
            // Both caches are emptied for each road, also the one that the road does not use, so
            // that no answer of the round before can be found.
            ProcessTransactJobCachClear();
            QueryCachClear();
            // (the transport answers by the number of the job since the jobs were cleared)
            rec->jobs.clear();
            answer({QStringLiteral("<EXCHQUERY><ROW N=\"1\"/></EXCHQUERY>"), QStringLiteral("<EXCHQUERY><ROW N=\"0\"/></EXCHQUERY>")});
            ask(road, archive);
            // The two prepared replies differ, 1 and then 0. Getting 0 proves by content that the
            // second question was answered by the server, and the count of jobs confirms it.
            EXPECT_EQ(ask(road, archive), QStringLiteral("<EXCHQUERY><ROW N=\"0\"/></EXCHQUERY>"))
                << "a question to the archive answered from a cache";
            EXPECT_EQ(rec->jobs.size(), 2u);

            rec->jobs.clear();
            answer({QStringLiteral("<EXCHQUERY><ROW NAME=\"a\"/></EXCHQUERY>")});
            ask(road, plain);
            ask(road, plain);
            ASSERT_EQ(rec->jobs.size(), 1u) << "a plain query is kept";
            rec->jobs.clear();
            answer({QStringLiteral("<EXCHARHIV action=\"move\" EXCH_PACKET=\"2\" COUNT=\"1\"/>"),
                    QStringLiteral("<EXCHQUERY><ROW NAME=\"b\"/></EXCHQUERY>")});
            if (utf8)
                ExecXMLUtf8(change.toUtf8());
            else
                ExecXML(change);
            // The change is job 1 and the repeated query job 2, which brings b. An answer of a
            // would be the one kept from before the change.
            EXPECT_EQ(ask(road, plain), QStringLiteral("<EXCHQUERY><ROW NAME=\"b\"/></EXCHQUERY>"))
                << "an answer kept from before a change";
            EXPECT_EQ(rec->jobs.size(), 2u);
        }
    // Emptied at the end so that later tests sending the same query do not find an answer from
    // here.
    ProcessTransactJobCachClear();
    QueryCachClear();
}

// The caches the test above goes through are every cache of answers in the
// library: a new one is a road the test must take.
TEST(ReplyCheck, EveryCacheOfAnswersIsARoadOfTheCacheTest) {
    QStringList found;
    QDirIterator it(QStringLiteral(QIM_SOURCE_DIR "/QimLib"), {QStringLiteral("*.cpp"), QStringLiteral("*.h")}, QDir::Files);
    // Finds variables that hold a cache, either directly or in a unique_ptr, and takes their
    // names. A line such as "std::unique_ptr<TCachMD5> gJobCache;" in Kandri.cpp gives
    // "Kandri.cpp:gJobCache". References and parameters do not match, as a sign stands between the
    // type and the name.
    static const QRegularExpression holder(QStringLiteral(R"((?:unique_ptr<\s*TCachMD5\s*>|TCachMD5)\s+(\w+)\s*[;({=])"));
    while (it.hasNext()) {
        const QString path = it.next();
        if (path.contains(QLatin1String("/tests/"))) continue;
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(f.readAll());
        for (auto m = holder.globalMatch(text); m.hasNext();)
            found << QFileInfo(path).fileName() + u':' + m.next().captured(1);
    }
    // The order in which a directory is listed is not fixed, so the names are sorted before they
    // are compared.
    found.sort();
    // A cache added to the library makes this list differ. The table of cache roads has to get a
    // matching row then, as the list here by itself tests nothing about the new cache.
    EXPECT_EQ(found, QStringList({QStringLiteral("Kandri.cpp:gJobCache"), QStringLiteral("Kandri_Query.cpp:gQueryCache")}))
        << found.join(u' ').toStdString();
}
