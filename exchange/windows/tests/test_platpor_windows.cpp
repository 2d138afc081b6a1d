// The payment-order unload and archive windows against the local server:
// listing, marking, unloading through a compiled exchange script, the jump
// to the archive, restore, and the windows' pictures.
#include "QimLib/tests/SessionFixture.h"
#include "exchange/base/Un_StubProgressControlsFastScript.h"
#include "exchange/base/WindowRegistry.h"
#include "exchange/engine/Un_UnloadRun.h"
#include "exchange/windows/Fm_PlatPorArhiv.h"
#include "exchange/windows/Fm_PlatPorUnload.h"
#include "exchange/shell/Fm_QimExchange.h"
#include "rtl/CodePage.h"
#include "registry/Registry.h"
#include "scripthost/Fm_Compiler.h"
#include "support/Fm_Exception.h"
#include "support/Un_Custom.h"
#include "support/Un_Tools.h"
#include "uikit/DBGridEh.h"
#include "uikit/Dialogs.h"
#include "WindowTestKit.h"

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QLineEdit>
#include <QPointer>
#include <QDateEdit>
#include <QMenu>
#include <QScreen>
#include <QShortcut>
#include <QTableView>
#include <QToolButton>
#include <QTest>

#include <sqlite3.h>

#include <random>

using namespace exchange;

namespace {

// Dialog handler for these tests. It notes the modal window in messages and leaves the answer to
// RecordingDialogs, so a test runs without a user and can later search messages for what the
// window would have shown.
struct Answering : RecordingDialogs {
    // The error dialog and any other modal window: recorded, never shown.
    int execDialog(QDialog& d) override {
        // The entry has three parts joined by bars: a dialog named X whose first child object is
        // named Y is stored as "dialog|X|Y".
        messages << QStringLiteral("dialog|") + d.objectName() + u'|' + d.findChild<QObject*>()->objectName();
        // An exception dialog adds its text as a second entry. That text is what the tests search
        // for server codes, and what they print when an expectation fails.
        if (auto* e = qobject_cast<zembo::TFmException*>(&d)) messages << e->MessageText();
        return RecordingDialogs::execDialog(d);
    }
};

// SetUp compiles this script to pp.pfe, and the configurations below call it by the function name
// Unload, so a replacement script must define a function of that name.
const char* const kScript = kHeaderLineScript;

// Gives a test a logged-in session, a configuration directory holding one compiled unload script
// with its pp.cfg, stub shell functions and a recording dialog handler. Tests that need other
// settings rewrite pp.cfg before they create a window.
class PlatPorWindows : public SessionTest {
protected:
    // The order matters: the base SetUp supplies the server and the temporary directory, the login
    // needs that server, and the directory cfg must exist before the script and its configuration
    // are written into it. No window is created here, so a test can still change globals or files
    // first.
    void SetUp() override {
        SessionTest::SetUp();
        loginDemo();
        // RefreshAgainstAnOlderServer replaces this version to reach the other way of numbering
        // packets; the remaining tests run with the value set here.
        zembo::Qim_Version = QStringLiteral("2.52.0.8"); // as the login reads them
        qimlib::User_Id = 1;
        // The tests that insert Exch_Document rows by SQL write the same date as the literal
        // '2025-12-31'. Change both together, or the archive window, opened on the work date, will
        // not list the inserted packets.
        qimlib::Work_Date = rtl::EncodeDate(2025, 12, 31);
        ForgetUserWindowSettings();
        // The handler is a member of the fixture and is passed by address, so TearDown takes it
        // out again before the fixture object goes away.
        uikit::setDialogHandler(&dialogs);
        cfg = dir.filePath(QStringLiteral("cfg"));
        QDir().mkpath(cfg);
        zembo::DirConfig = cfg;
        // The fixture owns the stubs and the shell gets a bare pointer. TearDown therefore clears
        // the shell's pointer before it resets this one.
        stubs = std::make_unique<qimexch::TFunctionStubControls>();
        qimexch::SetShellFunctions(stubs.get());
        fs::TfsScript s(fs::fsGlobalUnit());
        s.Lines = QString::fromUtf8(kScript).split(u'\n');
        // The compiled script lands beside pp.cfg, which names it without a path. A failed
        // compilation is fatal here, and with a fatal failure in SetUp the test body does not run.
        ASSERT_TRUE(s.Compile(cfg + QStringLiteral("/pp.pfe"))) << s.ErrorMsg.toStdString();
        // The limit of 25 documents in a packet sets the packet counts expected later, and the
        // outgoing directory "out" is read back as cfg/out. With no setting for the budget filter
        // the window keeps to the budget of the login; tests across two budgets switch that filter
        // off explicitly.
        writeCfg(QStringLiteral("pp.cfg"), {{"Идентификатор конфигурации", "Выгрузка платёжных поручений"},
                                            {"Наименование конфигурации", "ПП демо"},
                                            {"Идентификатор формата", "PP_TEST"},
                                            {"Исполняемый модуль", "pp.pfe"},
                                            {"Функция", "Unload"},
                                            {"Выгружать кассовые документы", "Да"},
                                            {"Исходящий каталог", "out"},
                                            {"Ограничение на количество документов в пакете", "25"},
                                            {"Переходить в архив после выгрузки", "Да"},
                                            {"Переходить в выгрузку после восстановления", "Да"}});
    }
    // Windows are deleted first, while the shell functions, the dialog handler and the server are
    // still in place, because their destructors still work: the unload window, for one, writes its
    // profiles there. The globals are cleared after that and the base class closes the session
    // last.
    void TearDown() override {
        // Deleting one window can delete others that belong to it. A QPointer turns null when its
        // widget dies, so the loop then deletes a null pointer, which does nothing, instead of a
        // dangling one.
        QList<QPointer<QWidget>> windows;
        // The list is collected before anything is deleted, and the cast leaves out top-level
        // widgets that are not program windows.
        for (QWidget* w : QApplication::topLevelWidgets())
            if (qobject_cast<TFmCustom*>(w)) windows.append(w);
        for (const auto& w : windows) delete w.data();
        brisca::ResetScriptHostState();
        qimexch::SetShellFunctions(nullptr);
        stubs.reset();
        uikit::setDialogHandler(nullptr);
        SessionTest::TearDown();
    }
    // Writes a configuration as one NODE element for each pair, in the order given. An existing
    // file of the same name is replaced, which is how tests override SetUp's pp.cfg. Names and
    // values go in without XML escaping, so they must not contain quotes, ampersands or angle
    // brackets.
    void writeCfg(const QString& name, std::initializer_list<std::pair<const char*, const char*>> params) {
        QString xml = QStringLiteral("<ROOT Version=\"2.0\">");
        for (const auto& p : params)
            xml += QStringLiteral("<NODE name=\"%1\" type=\"0\" value=\"%2\"/>")
                       .arg(QString::fromUtf8(p.first), QString::fromUtf8(p.second));
        xml += QStringLiteral("</ROOT>");
        QFile f(cfg + u'/' + name);
        // A failure here leaves this helper only; the calling test is marked failed but runs on.
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(xml.toUtf8());
    }
    // Saves a picture of the window if QIM_SCREENSHOT_DIR is set and otherwise returns before
    // touching it. With the variable set the window is also resized to 1100 by 650 and the event
    // loop runs for 100 ms, so later steps see a different size than in a plain run.
    void shot(QWidget* w, const QString& name) {
        const QString out = qEnvironmentVariable("QIM_SCREENSHOT_DIR");
        if (out.isEmpty()) return;
        QDir().mkpath(out);
        w->resize(1100, 650);
        QTest::qWait(100);
        w->grab().save(out + u'/' + name + QStringLiteral(".png"));
    }
    // Counts through the server the orders of budget 10 that can still be unloaded. An order drops
    // out while it has an Exch_Document record with Exch_Restore = 0 and comes back once that
    // record is restored, so the tests read this number as the net effect of unloads and restores.
    // The condition repeats kReady; change both together.
    int ordersReady() {
        qimlib::TQueryBuild build;
        qimlib::TRunQuery& q = *build;
        const QString reply = q.Run(QStringLiteral(
            "Select Count(*) N From PayOrder P Where P.DispStatus_Id = 16 And P.ExtStatus_Id = 0 And "
            "P.DocumentClass_Id = 13 And P.Budget_Id = 10 And Not Exists (Select Null From Exch_Document E Where "
            "E.Exch_DocumentRef = P.Id And E.Exch_Restore = 0) And Not Exists (Select Null From Document D Where "
            "D.Parent_Id = P.Document_Id And D.DispStatus_Id > -1 And D.DocumentClass_Id = 5)"));
        xmldom::Document d;
        d.loadXML(reply);
        // The reply holds one row element under the root with the count in attribute N, named
        // after the column alias. A missing attribute would convert to 0.
        return d.documentElement().firstChild().getAttribute(QStringLiteral("N")).toInt();
    }

    // The footer text of a grid's column and whether the column shows it whole.
    static std::pair<QString, bool> footerOf(uikit::TDBGridEh& grid, const QString& field) {
        // Counts visible columns, since FooterText is indexed by them and not by the position in
        // Columns(). If the first of three columns is hidden, the third has visible = 1.
        int visible = 0;
        for (int i = 0; i < grid.Columns().Count(); ++i) {
            const uikit::TColumnEh& c = grid.Columns().Items(i);
            if (!c.Visible) continue;
            if (c.FieldName == field) {
                const QString text = grid.FooterText(visible);
                // The view has one more section in front of the data columns, hence visible + 1.
                // The text counts as whole if the column is at least 6 pixels wider than the text
                // drawn in the grid's font.
                return {text, grid.View()->columnWidth(visible + 1) >= grid.fontMetrics().horizontalAdvance(text) + 6};
            }
            ++visible;
        }
        // A field that is absent or hidden gives an empty text and false, so a check for a whole
        // footer fails on it instead of passing unnoticed.
        return {};
    }
    static double amountOf(QString text) {
        text.remove(QChar(0x00a0)).remove(u' ');
        return text.toDouble();
    }

    // The messages pile up over a test. A test that judges one action clears them just before it.
    Answering dialogs;
    std::unique_ptr<qimexch::TFunctionStubControls> stubs;
    QString cfg;
};

// The condition of ordersReady as a fragment for other statements: it expects PayOrder under the
// alias P and starts without Where or And.
const char* kReady = "P.DispStatus_Id = 16 And P.ExtStatus_Id = 0 And P.DocumentClass_Id = 13 And P.Budget_Id = 10 "
                     "And Not Exists (Select Null From Exch_Document E Where E.Exch_DocumentRef = P.Id And "
                     "E.Exch_Restore = 0) And Not Exists (Select Null From Document D Where D.Parent_Id = "
                     "P.Document_Id And D.DispStatus_Id > -1 And D.DocumentClass_Id = 5)";

// A configuration that broke since the main window's last refresh drops out
// of the unload window's format list with a log line and one warning.
TEST_F(PlatPorWindows, AConfigurationThatCannotBeReadIsLoggedAndTold) {
    // Logging goes to a file of the test's own directory, so the text found in it below was
    // written during this test.
    const QString programLog = dir.filePath(QStringLiteral("program.Log"));
    zembo::SetProgramLogFileName(programLog);
    zembo::LogFileEnabled = true;
    // Switches the program log off from a destructor, so it also happens when a failed ASSERT
    // returns from the middle of the test and later tests do not write to this file.
    struct Restore {
        ~Restore() {
            zembo::SetProgramLogFileName(QString());
            zembo::LogFileEnabled = false;
        }
    } restore;
    qimexch::WarnSkippedConfigs(nullptr, {}, true); // the last refresh found every file readable
    {
        // The inner block closes the file before the window is created, which flushes the buffered
        // bytes to disk; otherwise the window could find an empty file.
        QFile f(cfg + QStringLiteral("/broken.cfg"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // The text stops inside an attribute, so it is not well-formed XML and cannot be loaded.
        f.write("<ROOT Version=\"2.0\"><NODE name=");
    }
    // One expected text serves both checks: the warning must begin with it and the log must
    // contain it, full path included.
    const QString skipped = QStringLiteral("Файл конфигурации пропущен: ") + cfg + QStringLiteral("/broken.cfg");
    auto* unload =
        qobject_cast<TFmPlatPorUnload*>(qimexch::CreateWindowByClass(QStringLiteral("TFmPlatPorUnload"), nullptr));
    ASSERT_NE(unload, nullptr);
    unload->show();
    // The directory holds two .cfg files, and only the intact pp.cfg may appear as a format.
    EXPECT_EQ(unload->ComboBox->count(), 1);
    // Exactly one message is demanded, so a warning repeated by a second reading of the directory
    // would fail here.
    ASSERT_EQ(dialogs.messages.size(), 1) << dialogs.messages.join(u'\n').toStdString();
    EXPECT_TRUE(dialogs.messages[0].startsWith(QStringLiteral("Предупреждение|") + skipped))
        << dialogs.messages[0].toStdString();
    QFile log(programLog);
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    // The log is stored in Windows-1251 and has to be decoded before the Russian text can be
    // compared.
    EXPECT_TRUE(rtl::Cp1251ToString(log.readAll()).contains(skipped));
}

// Takes orders through the whole circle: list rows are marked, the documents unloaded in packets,
// the archive window opens by itself, one packet is restored and its orders show up again in the
// unload window. The server's count from ordersReady is the independent measure at both ends.
TEST_F(PlatPorWindows, UnloadArchiveAndRestore) {
    const int ready = ordersReady();
    // More than 30 orders with 25 to a packet make at least two packets. The first is then full,
    // and restoring it leaves others unloaded.
    ASSERT_GT(ready, 30);
    auto* unload =
        qobject_cast<TFmPlatPorUnload*>(qimexch::CreateWindowByClass(QStringLiteral("TFmPlatPorUnload"), nullptr));
    ASSERT_NE(unload, nullptr);
    EXPECT_EQ(unload->objectName(), QStringLiteral("FmPlatPorUnload"));
    unload->show();
    ASSERT_EQ(unload->ComboBox->currentText(), QStringLiteral("ПП демо")) << dialogs.messages.join(u'\n').toStdString();
    ASSERT_GT(unload->CDSList.RecordCount(), 0);
    // Marking every list row brings every ready order, all marked.
    unload->DBGridList->MarkAll();
    // The test touches the list grid alone; the document rows and their marks must follow from the
    // list grid's change of marks.
    EXPECT_EQ(unload->CDSDoc.RecordCount(), ready);
    EXPECT_EQ(unload->DBGridDoc->Bookmark().size(), ready);
    shot(unload, QStringLiteral("platpor_unload"));

    unload->ApplicationEventsMessage(); // the idle tick enables the action for the marks
    // trigger() does nothing on a disabled QAction, so without the idle handler called just
    // before, this line would silently unload nothing.
    unload->aExecute->trigger();
    // Integer division rounded up, since the last packet may be part full: 50 orders give 74 / 25
    // = 2 packets, 51 give 75 / 25 = 3.
    const int packets = (ready + 24) / 25;
    EXPECT_EQ(unload->FNewPackets.size(), packets) << dialogs.messages.join(u'\n').toStdString();
    // The script leaves one file for each packet in the outgoing directory, which is resolved
    // against the configuration directory.
    EXPECT_EQ(QDir(cfg + QStringLiteral("/out")).entryList(QDir::Files).size(), packets);
    EXPECT_EQ(unload->CDSList.RecordCount(), 0); // nothing left to unload

    // The archive window came up with the new packets and their documents marked.
    auto* archive = qobject_cast<TFmPlatPorArhiv*>(qimexch::FindForm(QStringLiteral("FmPlatPorArhiv")));
    ASSERT_NE(archive, nullptr);
    // The archive held nothing of this format before the run, so its rows, their marks and their
    // documents must match the run's totals exactly.
    EXPECT_EQ(archive->CDSList.RecordCount(), packets);
    EXPECT_EQ(archive->DBGridList->Bookmark().size(), packets);
    EXPECT_EQ(archive->CDSDoc.RecordCount(), ready);
    EXPECT_EQ(archive->DBGridDoc->Bookmark().size(), ready);
    shot(archive, QStringLiteral("platpor_arhiv"));

    // Restore the first packet only.
    archive->DBGridList->BookmarkUnCheckAll();
    archive->CDSList.First();
    // The mark is made by hand: the packet's key goes into the bookmark list, and the next line
    // calls the handler that brings in its documents. The key is the budget and the packet number
    // joined by a bar, such as "10|1".
    archive->DBGridList->Bookmark().append(archive->CDSList.FieldByName(QStringLiteral("EXCH_PACKETKEY"))->AsString());
    archive->DBGridListBookmarkChangeEvents(uikit::bkRowMarked);
    const int restored = archive->DBGridDoc->Bookmark().size();
    EXPECT_EQ(restored, 25);
    // The job is built here merely to inspect its text; aExecuteExecute further down is what
    // restores.
    const QString job = archive->RestoreJob();
    // the job names the packets' format and date the list was read for, their budget and numbers
    EXPECT_FALSE(archive->FFormatId.isEmpty());
    EXPECT_TRUE(job.startsWith(QStringLiteral("<EXCHARHIV action=\"rest\" EXCH_NAME=\"%1\" EXCH_DATE=\"%2\" "
                                              "EXCH_BUDGET=\"10\" EXCH_PACKET=\"1\"><ROW EXCH_DOCUMENTREF=")
                                   .arg(archive->FFormatId,
                                        rtl::FormatDateTime(QStringLiteral("yyyy-mm-dd"), archive->WindowDate()))))
        << job.toStdString();
    EXPECT_EQ(job.count(QStringLiteral("<ROW ")), 25);
    // The unload has already filled the job log. Clearing it leaves the jobs of the restore to be
    // searched.
    server->clearJobLog();
    // The handler is called directly, so it does not depend on the idle handler having enabled the
    // action.
    archive->aExecuteExecute(nullptr);
    bool sent = false;
    for (const auto& e : server->jobLog()) sent = sent || e.job.startsWith(QLatin1String("<EXCHARHIV action=\"rest\""));
    EXPECT_TRUE(sent);
    // Every order of the budget had been unloaded, so the ones ready now are precisely the
    // restored packet's.
    EXPECT_EQ(ordersReady(), restored);
    // The unload window lists them again.
    EXPECT_GT(unload->CDSList.RecordCount(), 0);
    // The test does not refresh the unload window itself. Its list was empty after the run and was
    // filled again by the restore, for which pp.cfg asks a return to the unload window.
    unload->DBGridList->MarkAll();
    EXPECT_EQ(unload->CDSDoc.RecordCount(), restored);
}

// A user limited to some accounts finds in the archive window the orders of
// his accounts only, and restores them: the server, which keeps every
// restore to the user's accounts, refuses none of them, and no other
// account's order comes back.
TEST_F(PlatPorWindows, ALimitedUserRestoresWhatHisArchiveShows) {
    // The first user unloads everything, then a second login with fewer accounts opens the
    // archive. The expected count is read straight from the database, past the server's own
    // account filter, so the two can disagree.
    auto* unload =
        qobject_cast<TFmPlatPorUnload*>(qimexch::CreateWindowByClass(QStringLiteral("TFmPlatPorUnload"), nullptr));
    ASSERT_NE(unload, nullptr);
    unload->show();
    unload->DBGridList->MarkAll();
    unload->ApplicationEventsMessage();
    unload->aExecute->trigger();
    ASSERT_EQ(unload->CDSList.RecordCount(), 0);
    // The open windows belong to the first user's session and are removed before the second login.
    // As in TearDown, QPointer copes with a window that dies along with another.
    QList<QPointer<QWidget>> windows;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (qobject_cast<TFmCustom*>(w)) windows.append(w);
    for (const auto& w : windows) delete w.data();
    const char* recorded = "Select Count(*) From Exch_Document E Join PayOrder P On P.Id = E.Exch_DocumentRef Where "
                           "E.Exch_Name = 'PP_TEST' And E.Exch_Restore = 0 And P.Pay_Acc_Id In (Select OrgAccount_Id "
                           "From UserOrgAccount Where SysUser_Id = 7)";
    // Gives user 7 the 25 accounts numbered 5000 to 5024; BETWEEN includes both ends. Adding
    // 900000 to the account number yields distinct row numbers for the new records.
    server->exec(QStringLiteral("INSERT INTO UserOrgAccount (Id, SysUser_Id, OrgAccount_Id) SELECT 900000 + Id, 7, Id "
                                "FROM OrgAccount WHERE Id BETWEEN 5000 AND 5024"));
    qimlib::InitializeServer(QStringLiteral("Иванова"), QStringLiteral("Пароль-ё1"), ini, rtl::EncodeDate(2025, 12, 31),
                             10);
    // The windows take the budget and the user from these globals, which the tests set by hand
    // after a login. The 7 must match SysUser_Id in the statements above.
    qimlib::Budget_Id = QStringLiteral("10");
    qimlib::User_Id = 7;
    sqlite3_stmt* st = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(server->database(), recorded, -1, &st, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
    const int his = sqlite3_column_int(st, 0);
    sqlite3_finalize(st);
    // With no recorded order on the user's accounts the comparisons below would hold as 0 = 0 and
    // prove nothing.
    ASSERT_GT(his, 0);
    auto* archive =
        qobject_cast<TFmPlatPorArhiv*>(qimexch::CreateWindowByClass(QStringLiteral("TFmPlatPorArhiv"), nullptr));
    ASSERT_NE(archive, nullptr);
    archive->show();
    archive->DBGridList->MarkAll();
    EXPECT_EQ(archive->CDSDoc.RecordCount(), his);
    dialogs.messages.clear();
    archive->aExecuteExecute(nullptr);
    EXPECT_FALSE(dialogs.messages.join(u'\n').contains(QLatin1String("QIM-0403")))
        << dialogs.messages.join(u'\n').toStdString();
    // Nothing was ready before the restore, so this equality works both ways: a refused order
    // would make the number smaller, and another account's order coming back would make it larger.
    EXPECT_EQ(ordersReady(), his);
}

// Packets marked and unmarked one at a time in the archive window leave the
// documents (their rows in order), their marks and their footers as reading
// every marked packet afresh gives them. The packets' orders are spread over
// the packets in turn, so that the order the rows were read in is not the
// grid's order.
TEST_F(PlatPorWindows, PacketsMarkedOneAtATimeMatchAFreshReadOfTheMarkedPackets) {
    // Deals 60 orders out to seven packets in turn: row 1 goes to packet 2, row 6 to packet 7, row
    // 7 to packet 1. As 60 = 8 * 7 + 4, packets 2 to 5 get nine orders and the others eight. The
    // order's Id doubles as its number, so a pair of packet and number identifies a row.
    const char* fill =
        "INSERT INTO Exch_Document (Exch_Name, Exch_Date, Exch_Packet, Exch_Number, Exch_DocumentRef, Exch_ClassRef, "
        "Exch_Restore, Exch_Create_UserRef) SELECT 'PP_TEST', '2025-12-31', Row_Number() Over (Order By Id) % 7 + 1, "
        "Id, Id, 13, 0, 1 FROM PayOrder WHERE DocumentClass_Id = 13 AND Budget_Id = 10 AND Amount > 0 ORDER BY Id "
        "LIMIT 60";
    ASSERT_EQ(sqlite3_exec(server->database(), fill, nullptr, nullptr, nullptr), SQLITE_OK);
    auto* archive = new TFmPlatPorArhiv(nullptr);
    archive->show();
    ASSERT_EQ(archive->CDSList.RecordCount(), 7);
    // Starts from no marks, whatever the window marked on opening, so the first step is known to
    // add a packet.
    archive->DBGridList->BookmarkUnCheckAll();
    ASSERT_EQ(archive->CDSDoc.RecordCount(), 0);
    // What a user can see of the document grid: the rows in display order, the marks, and the
    // footers for the count and the amount.
    struct State {
        QStringList rows, marks;
        QString count, amount;
        bool operator==(const State&) const = default;
    };
    // Rows are read by their displayed position, since a wrong order counts as a difference. The
    // marks are sorted first, because the sequence in which they were added depends on the route
    // taken and is not compared.
    const auto state = [&] {
        State s;
        for (int r = 0; r < archive->CDSDoc.RecordCount(); ++r) {
            const uint32_t rec = archive->CDSDoc.RecordOfRow(r);
            s.rows << QStringLiteral("%1/%2")
                          .arg(RecordInt(archive->CDSDoc, "EXCH_PACKET", rec))
                          .arg(RecordInt(archive->CDSDoc, "EXCH_NUMBER", rec));
        }
        s.marks = archive->DBGridDoc->Bookmark();
        s.marks.sort();
        s.count = footerOf(*archive->DBGridDoc, QStringLiteral("EXCH_NUMBER")).first;
        s.amount = footerOf(*archive->DBGridDoc, QStringLiteral("AMOUNT")).first;
        return s;
    };
    // A fixed seed makes a failing step repeatable. The raw generator output is used without a
    // distribution object because the standard fixes the sequence of mt19937 but not what
    // distributions make of it.
    std::mt19937 rng(86);
    int unmarked = 0, marked = 0;
    for (int step = 1; step <= 60; ++step) {
        // SetRecNo counts from 1, so the remainders 0 to 6 become records 1 to 7.
        archive->CDSList.SetRecNo(int(rng() % 7) + 1);
        // A marked packet is unmarked and an unmarked one marked, so the sixty steps wander
        // through many combinations of packets.
        if (archive->DBGridList->IsRowMarked(archive->CDSList.Row())) {
            archive->DBGridList->BookmarkUnCheck();
            ++unmarked;
        } else {
            archive->DBGridList->BookmarkCheck();
            ++marked;
        }
        // Compares after every fourth step. The refresh below also resets the grid to a fresh
        // state, so one comparison covers up to four incremental changes on top of it. The test
        // for step 60 keeps the final state covered should the interval be changed.
        if (step % 4 != 0 && step != 60) continue;
        // Must be taken before the refresh, which replaces the incrementally kept rows, marks and
        // footers.
        const State ours = state();
        archive->DBGridList->BookmarkRefresh(); // every marked packet read anew
        const State fresh = state();
        ASSERT_EQ(ours.rows, fresh.rows) << "step " << step;
        ASSERT_EQ(ours.marks, fresh.marks) << "step " << step;
        ASSERT_EQ(ours.count, fresh.count) << "step " << step;
        ASSERT_EQ(ours.amount, fresh.amount) << "step " << step;
    }
    // the sequence marked and unmarked, and some marks left documents not to be marked
    EXPECT_GT(unmarked, 10);
    EXPECT_GT(marked, 10);
    EXPECT_LT(archive->DBGridDoc->Bookmark().size(), archive->CDSDoc.RecordCount());
}

// The restore's answer garbled after the server restored (a gateway page in
// place of its reply): the window says that whether the server did the job
// is not known and that the list, read again, shows it; it never says a
// failure of a restore that happened, and the list no longer holds the
// restored packet.
TEST_F(PlatPorWindows, ARestoreWhoseAnswerIsLostSaysTheOutcomeIsUnknown) {
    auto* unload =
        qobject_cast<TFmPlatPorUnload*>(qimexch::CreateWindowByClass(QStringLiteral("TFmPlatPorUnload"), nullptr));
    ASSERT_NE(unload, nullptr);
    unload->show();
    unload->DBGridList->MarkAll();
    unload->ApplicationEventsMessage();
    unload->aExecute->trigger();
    auto* archive = qobject_cast<TFmPlatPorArhiv*>(qimexch::FindForm(QStringLiteral("FmPlatPorArhiv")));
    ASSERT_NE(archive, nullptr);
    ASSERT_GT(archive->CDSList.RecordCount(), 0);
    archive->DBGridList->BookmarkUnCheckAll();
    archive->CDSList.First();
    // The window reads its list anew during the restore, so the packet's number is kept to find
    // its row afterwards.
    const QString packet = archive->CDSList.FieldByName(QStringLiteral("EXCH_PACKET"))->AsString();
    archive->DBGridList->Bookmark().append(archive->CDSList.FieldByName(QStringLiteral("EXCH_PACKETKEY"))->AsString());
    archive->DBGridListBookmarkChangeEvents(uikit::bkRowMarked);
    const int marked = archive->DBGridDoc->Bookmark().size();
    ASSERT_GT(marked, 0);
    // the server restores; its answer is lost on the way back
    qimlib::ExecXML(archive->RestoreJob(), QString());
    ASSERT_EQ(ordersReady(), marked);
    // Garbles the replies to jobs whose root is EXCHARHIV, which is the restore. The query that
    // reads the list again is a different job and still gets its true answer, which the message
    // below promises.
    qimserver::FaultRule page;
    page.kind = qimserver::FaultRule::RawReply;
    page.root = QStringLiteral("EXCHARHIV");
    page.rawReply = QStringLiteral("<!DOCTYPE html>\r\n<html><head><title>502 Bad Gateway</title></head><body>"
                                   "<h1>502 Bad Gateway</h1></body></html>\r\n");
    page.times = -1;
    server->addFault(page);
    dialogs.messages.clear();
    QString seen;
    // The outcome may reach the user as an exception or through a dialog. Both texts are gathered
    // in seen, so the test does not depend on which one it is.
    try {
        archive->aExecuteExecute(nullptr);
    } catch (const std::exception& e) { seen = rtl::ExceptionText(e); }
    seen += dialogs.messages.join(u'\n');
    // The fault goes before the checks, so the later queries run against an undisturbed server.
    server->clearFaults();
    EXPECT_TRUE(seen.contains(QStringLiteral("Выполнил ли сервер задание, неизвестно."))) << seen.toStdString();
    EXPECT_TRUE(seen.contains(QStringLiteral("Список архива прочитан заново: он показывает, какие документы "
                                             "восстановлены.")))
        << seen.toStdString();
    EXPECT_FALSE(seen.contains(QStringLiteral("Сбой"))) << seen.toStdString();
    // the list read again shows the packet's documents restored
    int shown = -1;
    // Finds the packet's row in the newly read list and takes its PCOUNT4. As shown starts at -1,
    // a packet missing from the list fails the comparison just like a wrong count.
    for (archive->CDSList.First(); !archive->CDSList.Eof(); archive->CDSList.Next())
        if (archive->CDSList.FieldByName(QStringLiteral("EXCH_PACKET"))->AsString() == packet)
            shown = archive->CDSList.FieldByName(QStringLiteral("PCOUNT4"))->AsInteger();
    EXPECT_EQ(shown, marked);
    EXPECT_EQ(ordersReady(), marked);
}

// An archive window read before its orders were restored and unloaded again
// restores the packet it shows, not their later one: the server refuses,
// naming the later packet, and the orders stay recorded there.
TEST_F(PlatPorWindows, AnOutOfDateArchiveWindowDoesNotRestoreALaterPacket) {
    auto* unload =
        qobject_cast<TFmPlatPorUnload*>(qimexch::CreateWindowByClass(QStringLiteral("TFmPlatPorUnload"), nullptr));
    ASSERT_NE(unload, nullptr);
    unload->show();
    // Used twice: for the first run and for the one after the restore. The idle handler has to
    // come between marking and triggering, or the action may still be disabled.
    const auto unloadAll = [&] {
        unload->DBGridList->MarkAll();
        unload->ApplicationEventsMessage();
        unload->aExecute->trigger();
    };
    unloadAll();
    auto* archive = qobject_cast<TFmPlatPorArhiv*>(qimexch::FindForm(QStringLiteral("FmPlatPorArhiv")));
    ASSERT_NE(archive, nullptr);
    archive->DBGridList->BookmarkUnCheckAll();
    archive->CDSList.First();
    const QString first = archive->CDSList.FieldByName(QStringLiteral("EXCH_PACKET"))->AsString();
    archive->DBGridList->Bookmark().append(archive->CDSList.FieldByName(QStringLiteral("EXCH_PACKETKEY"))->AsString());
    archive->DBGridListBookmarkChangeEvents(uikit::bkRowMarked);
    const int marked = archive->DBGridDoc->Bookmark().size();
    ASSERT_GT(marked, 0);
    // Keeps the job as the window builds it now, to play the other user's restore with it.
    const QString job = archive->RestoreJob();
    // Jobs for several budgets would come on separate lines. One line means the text can be sent
    // as a single job below.
    ASSERT_FALSE(job.contains(u'\n')) << "one budget";
    // Each document row ends with the number of the packet it was shown in. That lets the server
    // notice later that the order has since gone out in another one.
    EXPECT_EQ(job.count(QStringLiteral(" EXCH_PACKET=\"%1\"/>").arg(first)), marked) << job.toStdString();

    // meanwhile another user restores them, and they go out again
    qimlib::ExecXML(job, QString());
    EXPECT_EQ(ordersReady(), marked);
    // the archive window stays as it was read: the run opens an archive
    // window of its own (as on another workstation)
    archive->setObjectName(QStringLiteral("FmPlatPorArhivReadBefore"));
    // The restore went past the unload window, whose list is still empty; without reading it again
    // there would be nothing to mark.
    unload->aRefreshExecute(nullptr);
    unloadAll();
    // The orders of one packet go out again, at most 25 of them, so the second run makes a single
    // packet.
    ASSERT_EQ(unload->FNewPackets.size(), 1);
    const QString later = unload->FNewPackets.first();
    EXPECT_EQ(ordersReady(), 0);

    dialogs.messages.clear();
    QString seen;
    try {
        // The old window still has its marks and the earlier packet number, and now tries to
        // restore from them.
        archive->aExecuteExecute(nullptr);
    } catch (const std::exception& e) { seen = QString::fromUtf8(e.what()); }
    seen += dialogs.messages.join(u'\n');
    // Both the error code and the number of the later packet must reach the user, so that he can
    // see where the orders are now.
    EXPECT_TRUE(seen.contains(QStringLiteral("QIM-0302"))) << seen.toStdString();
    EXPECT_TRUE(seen.contains(QStringLiteral("выгружен позже в пакете %1").arg(later))) << seen.toStdString();
    EXPECT_EQ(ordersReady(), 0) << "the later packet's record stays in force";
}

// The demo database of a thousand orders, some of them of every budget
// unloaded before the day began.
class PlatPorDemoBudgets : public PlatPorWindows {
protected:
    // The number of orders is set in the constructor because googletest calls SetUp afterwards,
    // and the demo database is made there.
    PlatPorDemoBudgets() { demoOrders = 1000; }
};

// The orders that went out before the day began are in a first packet of
// their own budget's: logged into budget 11 the archive shows that packet
// with budget 11's orders, the next unload of the format numbers its packet
// 2, and the first packet restores.
TEST_F(PlatPorDemoBudgets, EachBudgetKeepsItsOwnFirstPacket) {
    // Runs a counting statement directly on the database. It returns -1 if the statement cannot be
    // prepared or yields no row, so a broken statement is not mistaken for a count of zero.
    const auto count = [this](const char* sql) {
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(server->database(), sql, -1, &st, nullptr) != SQLITE_OK) return -1;
        const int n = sqlite3_step(st) == SQLITE_ROW ? sqlite3_column_int(st, 0) : -1;
        sqlite3_finalize(st);
        return n;
    };
    // The text ends at the equals sign; a budget number is appended at each use. It counts orders
    // of packet 1 that are not restored.
    const char* seededSql = "SELECT Count(*) FROM Exch_Document E JOIN PayOrder P ON P.Id = E.Exch_DocumentRef WHERE "
                            "E.Exch_Name = 'PP_DEMO' AND E.Exch_Packet = 1 AND E.Exch_Restore = 0 AND P.Budget_Id = ";
    const int seeded = count((QByteArray(seededSql) + "11").constData());
    ASSERT_GT(seeded, 0);
    // Budget 10 must have a packet 1 too, otherwise nothing would show that the two budgets are
    // kept apart.
    ASSERT_GT(count((QByteArray(seededSql) + "10").constData()), 0);
    // Switches to the format PP_DEMO, under which the seeded packets are recorded, and leaves out
    // the limit on documents, so the run below yields one packet.
    writeCfg(QStringLiteral("pp.cfg"), {{"Идентификатор конфигурации", "Выгрузка платёжных поручений"},
                                        {"Наименование конфигурации", "ПП демо"},
                                        {"Идентификатор формата", "PP_DEMO"},
                                        {"Исполняемый модуль", "pp.pfe"},
                                        {"Функция", "Unload"},
                                        {"Выгружать кассовые документы", "Да"},
                                        {"Исходящий каталог", "out"},
                                        {"Переходить в архив после выгрузки", "Да"},
                                        {"Переходить в выгрузку после восстановления", "Да"}});
    // The second login replaces the session that SetUp made for the default budget, so the work
    // date and the user are set again after it.
    loginDemo(11);
    qimlib::User_Id = 1; // as the login reads them
    qimlib::Work_Date = rtl::EncodeDate(2025, 12, 31);
    auto* unload = new TFmPlatPorUnload(nullptr);
    unload->show();
    unload->DBGridList->MarkAll();
    const int ready = unload->CDSDoc.RecordCount();
    ASSERT_GT(ready, 0) << dialogs.messages.join(u'\n').toStdString();
    unload->ApplicationEventsMessage();
    unload->aExecute->trigger();
    // Budget 11 already has its packet 1 from before the day began, so its next one is 2.
    EXPECT_EQ(unload->FNewPackets, QStringList{QStringLiteral("2")}) << dialogs.messages.join(u'\n').toStdString();

    auto* archive = qobject_cast<TFmPlatPorArhiv*>(qimexch::FindForm(QStringLiteral("FmPlatPorArhiv")));
    ASSERT_NE(archive, nullptr);
    // Collects the count of documents by packet number. Had budget 10's packet 1 been listed as
    // well, it would share key 1 here; the check for two list rows further down rules that out.
    QMap<int, int> packets;
    for (int r = 0; r < archive->CDSList.RecordCount(); ++r) {
        const uint32_t rec = archive->CDSList.RecordOfRow(r);
        packets.insert(int(RecordInt(archive->CDSList, "EXCH_PACKET", rec)),
                       int(RecordInt(archive->CDSList, "EXCH_COUNT", rec)));
    }
    EXPECT_EQ(packets, (QMap<int, int>{{1, seeded}, {2, ready}}));

    // a fresh archive window restores the first packet
    delete archive;
    archive = qobject_cast<TFmPlatPorArhiv*>(qimexch::CreateWindowByClass(QStringLiteral("TFmPlatPorArhiv"), nullptr));
    ASSERT_NE(archive, nullptr);
    archive->show();
    ASSERT_EQ(archive->CDSList.RecordCount(), 2);
    // The key of budget 11's packet 1, written out by hand in the form budget, bar, packet.
    archive->DBGridList->Bookmark().append(QStringLiteral("11|1"));
    archive->DBGridListBookmarkChangeEvents(uikit::bkRowMarked);
    ASSERT_EQ(archive->CDSDoc.RecordCount(), seeded);
    archive->DBGridDoc->MarkAll();
    ASSERT_EQ(archive->DBGridDoc->Bookmark().size(), seeded);
    archive->aExecuteExecute(nullptr);
    // Counts the seeded records still in force. Zero means the whole first packet was restored,
    // while -1 would point to a failed statement.
    EXPECT_EQ(count((QByteArray(seededSql) + "11").constData()), 0) << dialogs.messages.join(u'\n').toStdString();
}

// Packet and document numbers repeat across budgets on one date: budget 10's
// and budget 11's packet 1 hold documents 1 to 3 each. The archive lists
// them as two packets, and a mark names one document: budget 11's document
// 2 marked alone is the one row the archive script is handed and the one
// document restored.
TEST_F(PlatPorWindows, AMarkNamesOneDocumentWhereTwoBudgetsShareItsNumber) {
    // The budget filter is off, so the window lists packets of both budgets although the login is
    // for one.
    writeCfg(QStringLiteral("pp.cfg"), {{"Идентификатор конфигурации", "Выгрузка платёжных поручений"},
                                        {"Наименование конфигурации", "ПП демо"},
                                        {"Идентификатор формата", "PP_TEST"},
                                        {"Исполняемый модуль", "pp.pfe"},
                                        {"Функция", "Unload"},
                                        {"Фильтр по бюджету", "Нет"},
                                        {"Выгружать кассовые документы", "Да"},
                                        {"Исходящий каталог", "out"}});
    // The archive script writes one line for each row it is handed, in the form
    // budget|packet|number|order, into a file named after its configuration with ".out" added. The
    // test reads that file to learn what the script received.
    fs::TfsScript s(fs::fsGlobalUnit());
    s.Lines = QStringLiteral("function Arh(XML: Variant): Boolean;\n"
                             "var L: TStringList; I: Integer; R: Variant;\n"
                             "begin\n"
                             "  L := TStringList.Create;\n"
                             "  for I := 0 to XML.documentElement.childNodes.length - 1 do begin\n"
                             "    R := XML.documentElement.childNodes.item(I);\n"
                             "    L.Add(R.getAttribute('EXCH_BUDGET') + '|' + R.getAttribute('EXCH_PACKET') + '|' +\n"
                             "          R.getAttribute('EXCH_NUMBER') + '|' + R.getAttribute('EXCH_DOCUMENTREF'));\n"
                             "  end;\n"
                             "  L.SaveToFile(XML.documentElement.getAttribute('INI_FILE') + '.out');\n"
                             "  L.Free;\n"
                             "  Result := True;\n"
                             "end;\n")
                  .split(u'\n');
    ASSERT_TRUE(s.Compile(cfg + QStringLiteral("/arh.pfe"))) << s.ErrorMsg.toStdString();
    // The script is offered because its format identifier equals the one in pp.cfg; the two must
    // stay the same.
    writeCfg(QStringLiteral("arh.cfg"), {{"Идентификатор конфигурации", "Архив платёжных поручений"},
                                         {"Наименование конфигурации", "Реестр переданных"},
                                         {"Идентификатор формата", "PP_TEST"},
                                         {"Исполняемый модуль", "arh.pfe"},
                                         {"Функция", "Arh"}});
    // Records the first three suitable orders of each budget as packet 1 with numbers 1 to 3, so
    // packet and number together occur twice and the budget is what tells them apart.
    for (const char* budget : {"10", "11"})
        server->exec(QStringLiteral(
                         "INSERT INTO Exch_Document (Exch_Name, Exch_Date, Exch_Packet, Exch_Number, Exch_DocumentRef, "
                         "Exch_ClassRef, Exch_Restore, Exch_Create_UserRef) SELECT 'PP_TEST', '2025-12-31', 1, "
                         "Row_Number() Over (Order By Id), Id, 13, 0, 1 FROM PayOrder P WHERE DocumentClass_Id = 13 AND "
                         "Budget_Id = %1 AND Amount > 0 AND DispStatus_Id = 16 AND Not Exists (Select Null From "
                         "Document D Where D.Parent_Id = P.Document_Id And D.DispStatus_Id > -1) ORDER BY Id LIMIT 3")
                         .arg(QLatin1String(budget)));
    // Lists the orders of this format whose record has been restored. It is empty before the
    // restore, and afterwards must hold just the one marked order.
    const auto restored = [this] {
        QStringList ids;
        xmldom::Document d;
        qimlib::TQueryBuild build;
        d.loadXML(build->Run(QStringLiteral("Select E.Exch_DocumentRef From Exch_Document E Where E.Exch_Restore "
                                            "<> 0 And E.Exch_Name = 'PP_TEST'")));
        for (xmldom::Node r = d.documentElement().firstChild(); r; r = r.nextSibling())
            ids << r.getAttribute(QStringLiteral("EXCH_DOCUMENTREF"));
        return ids;
    };
    auto* archive = new TFmPlatPorArhiv(nullptr);
    archive->show();
    // The archive window offers the unload format; the archive script's configuration of the same
    // format is not listed as another one.
    ASSERT_EQ(archive->ComboBox->currentText(), QStringLiteral("ПП демо"));
    // two packets 1, of three documents each
    ASSERT_EQ(archive->CDSList.RecordCount(), 2) << dialogs.messages.join(u'\n').toStdString();
    for (int r = 0; r < 2; ++r) {
        const uint32_t rec = archive->CDSList.RecordOfRow(r);
        EXPECT_EQ(RecordInt(archive->CDSList, "EXCH_PACKET", rec), 1);
        EXPECT_EQ(RecordInt(archive->CDSList, "EXCH_COUNT", rec), 3);
    }
    archive->DBGridList->MarkAll();
    ASSERT_EQ(archive->CDSDoc.RecordCount(), 6);
    EXPECT_EQ(archive->DBGridDoc->Bookmark().size(), 6);

    // budget 11's document 2, marked alone
    archive->DBGridDoc->BookmarkUnCheckAll();
    // Stays empty if the loop finds no document 2 of budget 11, which the assertion after it
    // catches before an empty id is compared.
    QString id;
    for (int r = 0; r < archive->CDSDoc.RecordCount(); ++r) {
        const uint32_t rec = archive->CDSDoc.RecordOfRow(r);
        if (RecordInt(archive->CDSDoc, "BUDGET_ID", rec) != 11 || RecordInt(archive->CDSDoc, "EXCH_NUMBER", rec) != 2)
            continue;
        // Rows are counted from 0 and records from 1. BookmarkCheck marks the current record, so
        // the position must be set first.
        archive->CDSDoc.SetRecNo(r + 1);
        id = QString::number(RecordInt(archive->CDSDoc, "ID", rec));
        archive->DBGridDoc->BookmarkCheck();
    }
    ASSERT_FALSE(id.isEmpty());
    EXPECT_EQ(archive->DBGridDoc->Bookmark().size(), 1);
    // Goes through every row, because the likely mistake is a second mark on budget 10's document
    // 2, which has the same packet and number.
    for (int r = 0; r < archive->CDSDoc.RecordCount(); ++r)
        EXPECT_EQ(archive->DBGridDoc->IsRowMarked(r),
                  RecordInt(archive->CDSDoc, "ID", archive->CDSDoc.RecordOfRow(r)) == id.toLongLong())
            << "row " << r;

    // the archive script is handed that document only, named by its budget, packet and number
    const QList<QAction*> items = archive->PopupMenu->actions();
    ASSERT_EQ(items.size(), 3);
    items[0]->trigger();
    QFile out(cfg + QStringLiteral("/arh.cfg.out"));
    ASSERT_TRUE(out.open(QIODevice::ReadOnly)) << dialogs.messages.join(u'\n').toStdString();
    // The saved string list ends with a line break, which trimmed() removes. A second row handed
    // to the script would remain as another line and fail the comparison.
    EXPECT_EQ(QString::fromUtf8(out.readAll()).trimmed(), QStringLiteral("11|1|2|") + id);

    // the restore touches it alone
    const QString job = archive->RestoreJob();
    EXPECT_EQ(job.count(QStringLiteral("<ROW ")), 1) << job.toStdString();
    // Here the job starts with its budget and a bar, while in UnloadArchiveAndRestore, where login
    // and packet share budget 10, it starts directly with the element.
    EXPECT_TRUE(job.startsWith(QStringLiteral("11|"))) << job.toStdString();
    dialogs.messages.clear();
    archive->aExecuteExecute(nullptr);
    EXPECT_EQ(restored(), QStringList{id}) << dialogs.messages.join(u'\n').toStdString();
}

// The jump to the archive after an unload marks the run's packets by budget
// and number: budget 11's packet 1, recorded before, keeps no mark though
// budget 10's first packet of the run takes its number.
TEST_F(PlatPorWindows, TheJumpToTheArchiveMarksTheRunsPacketsOnly) {
    // Sorting by budget brings a budget's orders together, and grouping by budget keeps two
    // budgets out of one packet. The run can then number its packets within each budget.
    writeCfg(QStringLiteral("pp.cfg"), {{"Идентификатор конфигурации", "Выгрузка платёжных поручений"},
                                        {"Наименование конфигурации", "ПП демо"},
                                        {"Идентификатор формата", "PP_TEST"},
                                        {"Исполняемый модуль", "pp.pfe"},
                                        {"Функция", "Unload"},
                                        {"Фильтр по бюджету", "Нет"},
                                        {"Выгружать кассовые документы", "Да"},
                                        {"Исходящий каталог", "out"},
                                        {"Ограничение на количество документов в пакете", "25"},
                                        {"Группировать порции по бюджету", "Да"},
                                        {"Порядок сортировки записей", "P.BUDGET_ID"},
                                        {"Переходить в архив после выгрузки", "Да"}});
    server->exec(QStringLiteral(
        "INSERT INTO Exch_Document (Exch_Name, Exch_Date, Exch_Packet, Exch_Number, Exch_DocumentRef, Exch_ClassRef, "
        "Exch_Restore, Exch_Create_UserRef) SELECT 'PP_TEST', '2025-12-31', 1, Row_Number() Over (Order By Id), Id, "
        "13, 0, 1 FROM PayOrder WHERE DocumentClass_Id = 13 AND Budget_Id = 11 AND Amount > 0 ORDER BY Id LIMIT 3"));
    // The numbering table has to agree with the three records inserted above: packet 1 and
    // document 3 are taken for budget 11, so its next packet becomes 2 and only budget 10 starts
    // at 1.
    server->exec(QStringLiteral("INSERT INTO ExchNumbering (Budget_Id, Oper_Date, Format, LastPacket, LastDoc) VALUES "
                                "(11, '2025-12-31', 'PP_TEST', 1, 3)"));
    auto* unload = new TFmPlatPorUnload(nullptr);
    unload->show();
    unload->DBGridList->MarkAll();
    const int ready = unload->CDSDoc.RecordCount();
    ASSERT_GT(ready, 0);
    unload->ApplicationEventsMessage();
    unload->aExecute->trigger();
    // The clash of numbers is the point of the test, so the run must really have produced a packet
    // 1.
    ASSERT_TRUE(unload->FNewPackets.contains(QStringLiteral("1"))) << dialogs.messages.join(u'\n').toStdString();
    auto* archive = qobject_cast<TFmPlatPorArhiv*>(qimexch::FindForm(QStringLiteral("FmPlatPorArhiv")));
    ASSERT_NE(archive, nullptr) << dialogs.messages.join(u'\n').toStdString();
    // Makes sure that budget 11's earlier packet is in the list. Otherwise the missing mark
    // checked next would mean nothing.
    ASSERT_TRUE(archive->CDSList.Locate(QStringLiteral("EXCH_PACKETKEY"), rtl::Variant(QStringLiteral("11|1"))));
    EXPECT_FALSE(archive->DBGridList->Bookmark().contains(QStringLiteral("11|1")));
    EXPECT_EQ(archive->DBGridList->Bookmark().size(), unload->FNewPackets.size());
    // The marked documents are those of the run; the three recorded beforehand must not be among
    // them.
    EXPECT_EQ(archive->DBGridDoc->Bookmark().size(), ready);
}

// Follows one list row through both directions. The bookmark list is changed by hand and the
// handler is then told which change took place, so the list must already be in its new state when
// the handler is called.
TEST_F(PlatPorWindows, MarkingAndUnmarkingOneListRow) {
    auto* unload = new TFmPlatPorUnload(nullptr);
    unload->show();
    ASSERT_GT(unload->CDSList.RecordCount(), 1);
    unload->CDSList.First();
    const QString key = unload->CDSList.FieldByName(QStringLiteral("KEYROLLID"))->AsString();
    unload->DBGridList->Bookmark().append(key);
    unload->DBGridListBookmarkChangeEvents(uikit::bkRowMarked);
    const int docs = unload->CDSDoc.RecordCount();
    EXPECT_GT(docs, 0);
    EXPECT_EQ(unload->DBGridDoc->Bookmark().size(), docs);
    unload->DBGridList->Bookmark().removeAll(key);
    unload->DBGridListBookmarkChangeEvents(uikit::bkRowUnmarked);
    // The removed row was the only one marked, so its documents and their marks must go without a
    // trace.
    EXPECT_EQ(unload->CDSDoc.RecordCount(), 0);
    EXPECT_TRUE(unload->DBGridDoc->Bookmark().isEmpty());
}

TEST_F(PlatPorWindows, ProfilesKeepTheAccountFilter) {
    auto* unload = new TFmPlatPorUnload(nullptr);
    // The field keeps two forms of the same filter: the account identifiers in the tool tip and
    // the readable account numbers in the text. The identifiers are what the test follows through
    // saving and loading.
    unload->edOrgAccount->setToolTip(QStringLiteral("101,102"));
    unload->edOrgAccount->setText(QStringLiteral("40116810000000000001, 40116810000000000002"));
    // Answers the question for a profile name as if the user had typed it and confirmed.
    struct Name : Answering {
        bool inputQuery(QWidget*, const QString&, const QString&, QString& value) override {
            value = QStringLiteral("Казначейство");
            return true;
        }
    } named;
    // This handler is a local object, so it is installed for the one call that asks for a name and
    // replaced right after. TearDown still needs a live handler when it deletes the windows.
    uikit::setDialogHandler(&named);
    unload->spbProfileSaveClick();
    uikit::setDialogHandler(&dialogs);
    // Two entries: the empty profile that is there from the start and the one just saved.
    EXPECT_EQ(unload->cmbProfiles->count(), 2);
    EXPECT_EQ(unload->cmbProfiles->currentText(), QStringLiteral("Казначейство"));
    delete unload; // writes the profiles

    auto* again = new TFmPlatPorUnload(nullptr);
    EXPECT_EQ(again->cmbProfiles->count(), 2);
    // No profile is chosen in the second window, so the filter is there because the window came up
    // with the profile last in use.
    EXPECT_EQ(again->edOrgAccount->toolTip(), QStringLiteral("101,102"));
    // Deleting the current profile falls back to the empty one, and the filter has to be cleared
    // with it.
    again->spbProfileDeleteClick();
    EXPECT_EQ(again->cmbProfiles->count(), 1);
    EXPECT_EQ(again->cmbProfiles->currentText(), QStringLiteral("Пустой профиль"));
    EXPECT_TRUE(again->edOrgAccount->toolTip().isEmpty());
}

// An archive script configured for the format is offered in the document
// grid's menu in front of the grid's own item, and runs with the marked
// documents of the archive.
TEST_F(PlatPorWindows, ArchiveScriptsAreListedAndRun) {
    fs::TfsScript s(fs::fsGlobalUnit());
    // Writes the number of rows it is handed to the file named after its configuration plus
    // ".out", which the test compares with the number of marked documents.
    s.Lines = QStringLiteral("function Arh(XML: Variant): Boolean;\n"
                             "var L: TStringList;\n"
                             "begin\n"
                             "  L := TStringList.Create;\n"
                             "  L.Add(IntToStr(XML.documentElement.childNodes.length));\n"
                             "  L.SaveToFile(XML.documentElement.getAttribute('INI_FILE') + '.out');\n"
                             "  L.Free;\n"
                             "  Result := True;\n"
                             "end;\n")
                  .split(u'\n');
    ASSERT_TRUE(s.Compile(cfg + QStringLiteral("/arh.pfe"))) << s.ErrorMsg.toStdString();
    writeCfg(QStringLiteral("arh.cfg"), {{"Идентификатор конфигурации", "Архив платёжных поручений"},
                                         {"Наименование конфигурации", "Реестр переданных"},
                                         {"Идентификатор формата", "PP_TEST"},
                                         {"Исполняемый модуль", "arh.pfe"},
                                         {"Функция", "Arh"}});
    auto* unload = new TFmPlatPorUnload(nullptr);
    unload->show();
    unload->DBGridList->MarkAll();
    const int ready = unload->CDSDoc.RecordCount();
    ASSERT_GT(ready, 0);
    unload->ApplicationEventsMessage(); // the idle tick enables the action for the marks
    unload->aExecute->trigger();
    auto* archive = qobject_cast<TFmPlatPorArhiv*>(qimexch::FindForm(QStringLiteral("FmPlatPorArhiv")));
    ASSERT_NE(archive, nullptr);
    const QList<QAction*> items = archive->PopupMenu->actions();
    // Three entries: the script, a separator and the grid's own item.
    ASSERT_EQ(items.size(), 3);
    EXPECT_EQ(items[0]->text(), QStringLiteral("Реестр переданных"));
    EXPECT_TRUE(items[1]->isSeparator());
    EXPECT_EQ(items[2], archive->DBGridDoc->MarksMenuItem()) << "the grid's own item stays last";
    ASSERT_EQ(archive->DBGridDoc->Bookmark().size(), ready);
    items[0]->trigger();
    QFile out(cfg + QStringLiteral("/arh.cfg.out"));
    ASSERT_TRUE(out.open(QIODevice::ReadOnly)) << dialogs.messages.join(u'\n').toStdString();
    EXPECT_EQ(QString::fromUtf8(out.readAll()).trimmed(), QString::number(ready));
}

// The grids' own menu marks and unmarks every row, the document footer
// following; a nine-digit total shows whole; the explanation items follow
// the grid's item while explanations are on.
TEST_F(PlatPorWindows, GridMenuMarksAllAndTotalsShowWhole) {
    // Raises the ready order with the smallest Id to 400 million, so that the total needs nine
    // digits and the column widths are put to the test.
    server->exec(QStringLiteral("Update PayOrder Set Amount = 400000000.00 Where Id = (Select Min(P.Id) From PayOrder "
                                "P Where %1)")
                     .arg(QString::fromLatin1(kReady)));
    writeCfg(QStringLiteral("pp.cfg"), {{"Идентификатор конфигурации", "Выгрузка платёжных поручений"},
                                        {"Наименование конфигурации", "ПП демо"},
                                        {"Идентификатор формата", "PP_TEST"},
                                        {"Исполняемый модуль", "pp.pfe"},
                                        {"Функция", "Unload"},
                                        {"Выгружать кассовые документы", "Да"},
                                        {"Исходящий каталог", "out"},
                                        {"Расшифровки к расчетным документам", "Да"}});
    qimlib::TQueryBuild build;
    xmldom::Document sum;
    // Adds up the amounts on the server as the expected total; it must be above 400 million,
    // because the other ready orders come on top.
    sum.loadXML((*build).Run(
        QStringLiteral("Select Sum(P.Amount) S From PayOrder P Where %1").arg(QString::fromLatin1(kReady))));
    const double total = sum.documentElement().firstChild().getAttribute(QStringLiteral("S")).toDouble();
    ASSERT_GT(total, 400000000.0);

    auto* unload = new TFmPlatPorUnload(nullptr);
    unload->show();
    ASSERT_GT(unload->CDSList.RecordCount(), 0) << dialogs.messages.join(u'\n').toStdString();
    unload->DBGridList->MarkAllAction()->trigger(); // "Отметить все" of the list grid
    EXPECT_EQ(unload->DBGridList->Bookmark().size(), unload->CDSList.RecordCount());
    EXPECT_EQ(unload->DBGridDoc->Bookmark().size(), unload->CDSDoc.RecordCount());
    const auto [docTotal, docWhole] = footerOf(*unload->DBGridDoc, QStringLiteral("AMOUNT"));
    // The tolerance is half of the last shown digit, which allows for binary rounding but not for
    // a difference of 0.01.
    EXPECT_NEAR(amountOf(docTotal), total, 0.005) << docTotal.toStdString();
    EXPECT_TRUE(docWhole) << docTotal.toStdString();
    // For the list grid's totals only the width is checked, not the amounts.
    for (const char* field : {"DOC_SUM", "PDOC_SUM", "KDOC_SUM", "EDOC_SUM"}) {
        const auto [text, whole] = footerOf(*unload->DBGridList, QString::fromLatin1(field));
        EXPECT_TRUE(whole) << field << " " << text.toStdString();
    }
    shot(unload, QStringLiteral("platpor_unload_total"));

    // The document grid's menu: its own item first, then the explanation items.
    QMenu* menu = unload->DBGridDoc->PopupMenu();
    const QList<QAction*> items = menu->actions();
    // The separator between the grid's item and the explanation items makes the fourth entry.
    ASSERT_EQ(items.size(), 4);
    EXPECT_EQ(items[0], unload->DBGridDoc->MarksMenuItem());
    EXPECT_EQ(items[2], unload->actExplanationSelect);
    EXPECT_EQ(items[3], unload->actExplanationUnSelect);
    // Sent by hand so that whatever the menu prepares on opening is done without popping it up;
    // the visibility is judged after that.
    emit menu->aboutToShow();
    for (QAction* a : items) EXPECT_TRUE(a->isVisible()) << a->text().toStdString();
    // An open menu is a window of its own and would be missing from a picture made by shot(), so
    // the area is taken from the screen instead, enlarged to take in the submenu if it has opened.
    if (const QString out = qEnvironmentVariable("QIM_SCREENSHOT_DIR"); !out.isEmpty()) {
        unload->resize(1100, 650);
        menu->popup(unload->DBGridDoc->mapToGlobal(QPoint(120, 60)));
        QTest::qWait(100);
        menu->setActiveAction(items[0]); // opens "Отметки"
        QTest::qWait(600);
        QRect area = menu->geometry();
        if (QMenu* sub = items[0]->menu(); sub && sub->isVisible()) area = area.united(sub->geometry());
        QScreen* screen = QGuiApplication::primaryScreen();
        screen->grabWindow(0, area.x(), area.y(), area.width(), area.height())
            .save(out + QStringLiteral("/platpor_unload_grid_menu.png"));
        menu->hide();
    }

    // "Снять все отметки" of the list grid empties the documents and their total.
    unload->DBGridList->UnmarkAllAction()->trigger();
    EXPECT_TRUE(unload->DBGridList->Bookmark().isEmpty());
    EXPECT_EQ(unload->CDSDoc.RecordCount(), 0);
    // With no documents the footer may be blank or zero; amountOf turns both into 0.
    EXPECT_EQ(amountOf(footerOf(*unload->DBGridDoc, QStringLiteral("AMOUNT")).first), 0.0);
}

// Against a server older than the new numbering the window reads the packet
// numbers with a query of its own while it builds its list query.
TEST_F(PlatPorWindows, RefreshAgainstAnOlderServer) {
    // Has to be set before the window is created, since the window reads the packet numbers while
    // it builds its first list query.
    zembo::Qim_Version = QStringLiteral("2.31.9.9");
    server->clearJobLog();
    auto* unload = new TFmPlatPorUnload(nullptr);
    unload->show();
    EXPECT_TRUE(dialogs.messages.isEmpty()) << dialogs.messages.join(u'\n').toStdString();
    EXPECT_GT(unload->CDSList.RecordCount(), 0);
    bool numbering = false;
    for (const auto& e : server->jobLog())
        numbering = numbering || e.job.contains(QLatin1String("Coalesce(Max(E.Exch_Packet) + 1, ?)"));
    EXPECT_TRUE(numbering) << "the packet number is bound";
}

// The window menu opens with the mouse (a button) and Alt+Space; its item
// "Панель фильтров" is ticked while the panel shows.
TEST_F(PlatPorWindows, WindowMenuHasAMousePathAndTicksTheFilterPanel) {
    auto* unload = new TFmPlatPorUnload(nullptr);
    unload->show();
    QTest::qWait(50);
    // at the window's first size the button is whole, its right border inside the row
    if (const QString out = qEnvironmentVariable("QIM_SCREENSHOT_DIR"); !out.isEmpty()) {
        QDir().mkpath(out);
        unload->grab().save(out + QStringLiteral("/platpor_unload_first_size.png"));
    }
    // and at the narrowest the window can be made
    const QWidget* button = unload->ButtonWindowMenu;
    const QSize first = unload->size();
    // The second width of 1 is meant as "as narrow as possible": Qt holds a shown window at its
    // minimum size.
    for (const int width : {first.width(), 1}) {
        SCOPED_TRACE(width);
        unload->resize(width, first.height());
        QTest::qWait(50);
        // The button's right edge is converted to window coordinates, so nested panels and their
        // margins are accounted for.
        EXPECT_LE(button->mapTo(unload, QPoint(button->width(), 0)).x(), unload->width())
            << "the button is cut at the window's right edge";
        // Fitting inside the window is not enough; the layout must not have squeezed the button
        // below the width it asks for either.
        EXPECT_GE(button->width(), button->sizeHint().width());
    }
    if (const QString out = qEnvironmentVariable("QIM_SCREENSHOT_DIR"); !out.isEmpty())
        unload->grab().save(out + QStringLiteral("/platpor_unload_narrowest.png"));
    unload->resize(first);
    EXPECT_EQ(unload->ButtonWindowMenu->menu(), unload->SystemMenu);
    auto* key = unload->findChild<QShortcut*>(QStringLiteral("WindowMenuShortcut"));
    ASSERT_NE(key, nullptr);
    EXPECT_EQ(key->key(), QKeySequence(Qt::ALT | Qt::Key_Space));
    QAction* filter = nullptr;
    // The item is recognised by the command number stored as its data, not by its text. The
    // validity check skips items without data, whose toInt() would be 0.
    for (QAction* a : unload->SystemMenu->actions())
        if (a->data().isValid() && a->data().toInt() == SC_FILTER_PANEL) filter = a;
    ASSERT_NE(filter, nullptr);
    EXPECT_TRUE(filter->isCheckable());
    // The panel starts hidden, so the first trigger shows it and the second hides it. The tick is
    // compared after aboutToShow, which is when a user would see it.
    for (const bool shown : {true, false}) {
        filter->trigger();
        EXPECT_EQ(unload->pnlFiltr->isVisible(), shown);
        emit unload->SystemMenu->aboutToShow();
        EXPECT_EQ(filter->isChecked(), shown);
    }
}

// A date filter that hides every marked document keeps the marks but leaves
// nothing to unload; the explanation column shows check boxes.
TEST_F(PlatPorWindows, HiddenMarksAreNotUnloaded) {
    auto* unload = new TFmPlatPorUnload(nullptr);
    unload->show();
    unload->DBGridList->MarkAll();
    const int marked = int(unload->DBGridDoc->Bookmark().size());
    ASSERT_GT(marked, 0);
    unload->ApplicationEventsMessage();
    EXPECT_TRUE(unload->aExecute->isEnabled());
    unload->CDSDoc.First();
    // The field is displayed as a ticked or an empty box character instead of its number.
    const QString box = unload->CDSDoc.FieldByName(QStringLiteral("EXPLANATION"))->DisplayText();
    EXPECT_TRUE(box == QStringLiteral("☑") || box == QStringLiteral("☐")) << box.toStdString();

    unload->WMSysCommand(SC_FILTER_PANEL);
    // No order of the demo data is dated as late as 2030, so the filter hides every row.
    unload->edtDateBegin->setDate(QDate(2030, 1, 1));
    unload->spbDateBegin->click();
    EXPECT_EQ(unload->CDSDoc.RecordCount(), 0);
    EXPECT_EQ(int(unload->DBGridDoc->Bookmark().size()), marked) << "the marks stay";
    // VisibleMarks keeps the marks whose rows the filter lets through. The marks themselves
    // survive, so switching the filter off below brings back the full number.
    EXPECT_TRUE(VisibleMarks(*unload->DBGridDoc, unload->CDSDoc).isEmpty());
    // The action changes its state in the idle handler, so the handler must run once more after
    // the filter has been applied.
    unload->ApplicationEventsMessage();
    EXPECT_FALSE(unload->aExecute->isEnabled());
    unload->spbDateBegin->click(); // the filter off: everything shows again
    EXPECT_EQ(VisibleMarks(*unload->DBGridDoc, unload->CDSDoc).size(), marked);
}

// A click on the explanation box toggles it also with a column before it
// hidden (the box then sits in another section); other cells change nothing.
TEST_F(PlatPorWindows, ExplanationBoxClickPastHiddenColumns) {
    writeCfg(QStringLiteral("pp.cfg"), {{"Идентификатор конфигурации", "Выгрузка платёжных поручений"},
                                        {"Наименование конфигурации", "ПП демо"},
                                        {"Идентификатор формата", "PP_TEST"},
                                        {"Исполняемый модуль", "pp.pfe"},
                                        {"Функция", "Unload"},
                                        {"Выгружать кассовые документы", "Да"},
                                        {"Исходящий каталог", "out"},
                                        {"Расшифровки к расчетным документам", "Да"}});
    ASSERT_EQ(sqlite3_exec(server->database(), "Update PayOrder Set Cash_Income = 1", nullptr, nullptr, nullptr),
              SQLITE_OK);
    auto* unload = new TFmPlatPorUnload(nullptr);
    unload->show();
    unload->DBGridList->MarkAll();
    ASSERT_GT(unload->CDSDoc.RecordCount(), 0);
    uikit::TDBGridEh& grid = *unload->DBGridDoc;
    ASSERT_TRUE(grid.FieldColumns(QStringLiteral("EXPLANATION"))->Visible);
    // Hiding a column in front moves the explanation box to another section. A click handler that
    // took the section number for the column number would now hit the wrong column.
    grid.FieldColumns(QStringLiteral("PAYORDERLINE"))->Visible = false;
    grid.LayoutChanged();
    QApplication::processEvents();
    // The grid shows its leading columns in a second table view laid over the main one. Clicks on
    // those columns must go to that view, those on AMOUNT to the main view.
    auto* frozen = grid.View()->findChild<QTableView*>(QStringLiteral("frozen"));
    ASSERT_NE(frozen, nullptr);
    // Finds the view section that shows a field at the moment. The search starts at 1 because
    // section 0 stands in front of the data columns; a hidden field gives -1.
    const auto sectionOf = [&](const char* field) {
        for (int s = 1; s < grid.View()->model()->columnCount(); ++s)
            if (grid.ColumnOfSection(s)->FieldName == QLatin1String(field)) return s;
        return -1;
    };
    // Reads the stored value of the first record, the same one that the clicks in row 0 act on.
    const auto explanation = [&] {
        unload->CDSDoc.First();
        return unload->CDSDoc.FieldByName(QStringLiteral("EXPLANATION"))->AsInteger();
    };
    // Clicks the middle of the field's cell in row 0. Mouse events belong to the viewport, since
    // visualRect is given in its coordinates. For a field without a section the cell is invalid,
    // and the helper reports that instead of clicking elsewhere.
    const auto click = [&](QTableView* view, const char* field) {
        const QRect cell = view->visualRect(grid.View()->model()->index(0, sectionOf(field)));
        ASSERT_TRUE(cell.isValid()) << field;
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, cell.center());
    };
    ASSERT_EQ(sectionOf("EXPLANATION"), 1);
    const int before = explanation();
    click(frozen, "EXPLANATION");
    // The flag is stored as 0 or -1, so a click turns 0 into -1 and anything else into 0. The
    // second click below must bring back the starting value.
    EXPECT_EQ(explanation(), before == 0 ? -1 : 0);
    click(frozen, "EXPLANATION");
    EXPECT_EQ(explanation(), before);
    // One ordinary cell in each of the two views is clicked, to show that neither of them toggles
    // the box.
    click(frozen, "DOC_DATE");
    click(grid.View(), "AMOUNT");
    EXPECT_EQ(explanation(), before);
    shot(unload, QStringLiteral("platpor_unload-explanations"));
}

} // namespace
