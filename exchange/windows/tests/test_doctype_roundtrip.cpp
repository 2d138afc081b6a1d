// Expense schedules, requests and institution cash requests through their
// windows against the local server, compared with stored files: the jobs the
// program sends while it unloads, the packets the exchange script receives,
// the restore from the archive window and the unload list afterwards.
// QIM_UPDATE_GOLDEN=1 writes the files instead of comparing.
#include "QimLib/tests/SessionFixture.h"
#include "exchange/base/Un_StubProgressControlsFastScript.h"
#include "exchange/base/WindowRegistry.h"
#include "exchange/engine/tests/Golden.h"
#include "exchange/windows/Fm_DocTypes.h"
#include "exchange/windows/Un_DocTypeTables.h"
#include "exchange/windows/Un_DocWindowKit.h"
#include "rtl/CodePage.h"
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
#include <QPointer>
#include <QRegularExpression>
#include <sqlite3.h>

using namespace exchange;

namespace {

using Answering = RecordingDialogs;

// Each packet as the script receives it, one file per packet.
const char* kScript = R"(
function Unload(XML: Variant): Boolean;
var
  L: TStringList;
  Root: Variant;
begin
  Root := XML.documentElement;
  L := TStringList.Create;
  try
    L.Text := Root.xml;
    L.SaveToFile(Root.getAttribute('PATH_OUTPUT') + '/P' + Root.getAttribute('EXCH_PACKET') + '.xml');
  finally
    L.Free;
  end;
  Move_To_Arhiv(XML);
  Result := True;
end;
)";

class DocTypeRoundTrip : public SessionTest {
protected:
    void SetUp() override {
        SessionTest::SetUp();
        qimserver::DemoOptions o;
        o.operDate = QDate(2025, 12, 31);
        o.otherDocuments = 2;
        qimserver::createOtherDemoDocuments(*server, o);
        qimserver::readyOtherDemoDocumentsForWindows(*server);
        loginDemo();
        zembo::Qim_Version = QStringLiteral("2.52.0.8");
        qimlib::User_Id = 1;
        qimlib::Work_Date = rtl::EncodeDate(2025, 12, 31);
        uikit::setDialogHandler(&dialogs);
        cfg = dir.filePath(QStringLiteral("cfg"));
        QDir().mkpath(cfg);
        zembo::DirConfig = cfg;
        stubs = std::make_unique<qimexch::TFunctionStubControls>();
        qimexch::SetShellFunctions(stubs.get());
        fs::TfsScript s(fs::fsGlobalUnit());
        s.Lines = QString::fromUtf8(kScript).split(u'\n');
        ASSERT_TRUE(s.Compile(cfg + QStringLiteral("/doc.pfe"))) << s.ErrorMsg.toStdString();
    }
    void TearDown() override {
        closeWindows();
        brisca::ResetScriptHostState();
        qimexch::SetShellFunctions(nullptr);
        stubs.reset();
        uikit::setDialogHandler(nullptr);
        SessionTest::TearDown();
    }
    static void closeWindows() {
        QList<QPointer<QWidget>> windows;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (qobject_cast<TFmCustom*>(w)) windows.append(w);
        for (const auto& w : windows) delete w.data();
    }
    // The type's configuration: every class on, packets of two documents
    // (unless told), and the extra parameters.
    void writeCfg(const TDocType& t, const QList<std::pair<QString, QString>>& extra, int limit = 2,
                  const QString& format = QStringLiteral("DT_TEST")) {
        QList<std::pair<QString, QString>> params{
            {QStringLiteral("Идентификатор конфигурации"), QString::fromUtf8(t.kind)},
            {QStringLiteral("Наименование конфигурации"), QStringLiteral("Демо")},
            {QStringLiteral("Идентификатор формата"), format},
            {QStringLiteral("Исполняемый модуль"), QStringLiteral("doc.pfe")},
            {QStringLiteral("Функция"), QStringLiteral("Unload")},
            {QStringLiteral("Исходящий каталог"), QStringLiteral("out")},
            {QStringLiteral("Ограничение на количество документов в пакете"), QString::number(limit)},
            {QStringLiteral("Переходить в архив после выгрузки"), QStringLiteral("Да")},
            {QStringLiteral("Переходить в выгрузку после восстановления"), QStringLiteral("Да")}};
        for (const TDocClass& c : t.classes) params.append({QString::fromUtf8(c.onParam), QStringLiteral("Да")});
        params += extra;
        QString xml = QStringLiteral("<ROOT Version=\"2.0\">");
        for (const auto& p : params)
            xml += QStringLiteral("<NODE name=\"%1\" type=\"0\" value=\"%2\"/>").arg(p.first, p.second);
        xml += QStringLiteral("</ROOT>");
        QFile f(cfg + QStringLiteral("/doc.cfg"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(xml.toUtf8());
    }
    // The jobs sent since the log was cleared, one line each; the session's
    // clock and the temporary folder replaced by fixed words.
    QString jobs() const {
        QString out;
        for (const auto& e : server->jobLog()) out += QStringLiteral("JOB ") + normal(e.job) + u'\n';
        return out;
    }
    QString normal(QString text) const {
        static const QRegularExpression clock(QStringLiteral("\\d\\d\\.\\d\\d\\.\\d{4} \\d\\d:\\d\\d:\\d\\d"));
        text.replace(clock, QStringLiteral("<clock>"));
        text.replace(cfg, QStringLiteral("<cfg>"));
        text.replace(u'\r', QString());
        return text.trimmed();
    }
    QString files() const {
        QString out;
        const QDir d(cfg + QStringLiteral("/out"));
        for (const QString& name : d.entryList(QDir::Files, QDir::Name)) {
            QFile f(d.filePath(name));
            f.open(QIODevice::ReadOnly);
            out += QStringLiteral("FILE ") + name + u'\n' + normal(rtl::Cp1251ToString(f.readAll())) + u'\n';
        }
        return out;
    }

    void compile(const QString& source) {
        fs::TfsScript s(fs::fsGlobalUnit());
        s.Lines = source.split(u'\n');
        ASSERT_TRUE(s.Compile(cfg + QStringLiteral("/doc.pfe"))) << s.ErrorMsg.toStdString();
    }
    // Opens the unload window of a class, marks every listed document and
    // runs the unload; the number of documents that were listed.
    int unloadAll(const char* cls, TFmDocTypeUnload*& window) {
        dialogs.messages.clear();
        window = qobject_cast<TFmDocTypeUnload*>(qimexch::CreateWindowByClass(QString::fromLatin1(cls), nullptr));
        if (!window) return -1;
        window->show();
        const bool one = window->Type().grids == TDocGrids::OneGrid;
        const int listed = (one ? window->CDSDoc : window->CDSList).RecordCount();
        (one ? window->DBGridDoc : window->DBGridList)->MarkAll();
        window->ApplicationEventsMessage(); // the idle tick enables the action for the marks
        server->clearJobLog();
        window->aExecute->trigger();
        return listed;
    }
    // Every packet of the type's archive window restored; the windows closed.
    void restoreAll(const TDocType& t) {
        dialogs.messages.clear();
        auto* archive = qobject_cast<TFmDocTypeArhiv*>(qimexch::FindForm(QString::fromLatin1(t.arhivName)));
        if (!archive) {
            archive = qobject_cast<TFmDocTypeArhiv*>(
                qimexch::CreateWindowByClass(QStringLiteral("T") + QString::fromLatin1(t.arhivName), nullptr));
            ASSERT_NE(archive, nullptr);
            archive->show();
        }
        archive->DBGridList->MarkAll();
        archive->DoActionExecute(nullptr);
        ASSERT_FALSE(dialogs.messages.join(u'\n').contains(QStringLiteral("error|")))
            << dialogs.messages.join(u'\n').toStdString();
        closeWindows();
    }
    // One line per row of a query on the server's database, columns joined by "|".
    QStringList rowsOf(const QString& sql) const {
        QStringList out;
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(server->database(), sql.toUtf8().constData(), -1, &st, nullptr) != SQLITE_OK)
            return {QStringLiteral("bad query: ") + sql};
        while (sqlite3_step(st) == SQLITE_ROW) {
            QStringList cols;
            for (int i = 0; i < sqlite3_column_count(st); ++i)
                cols << QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st, i)));
            out << cols.join(u'|');
        }
        sqlite3_finalize(st);
        return out;
    }

    Answering dialogs;
    std::unique_ptr<qimexch::TFunctionStubControls> stubs;
    QString cfg;
};

const TDocType* typeOfUnloadClass(const QString& cls) {
    for (const TDocType* t : DocTypes())
        if (DocTypeUnloadClass(*t) == cls) return t;
    return nullptr;
}

// Unload every listed document, restore every archived one from the archive
// window the unload jumped to, and find them in the unload list again.
TEST_F(DocTypeRoundTrip, UnloadArchiveRestoreAndBack) {
    struct Case {
        const char* cls;
        const char* golden;
        QList<std::pair<QString, QString>> extra;
    } cases[] = {{"TFmExpScheduleUnload", "expschedule", {}},
                 // a packet per class and per estimate
                 {"TFmRequestOrderUnLoad",
                  "requestorder",
                  {{QStringLiteral("Группировать порции по классам"), QStringLiteral("Да")},
                   {QStringLiteral("Группировать порции по бланку расходов"), QStringLiteral("Да")}}},
                 {"TFmAubucashRequestUnLoad", "aubucashrequest", {}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cls);
        const TDocType* t = typeOfUnloadClass(QString::fromLatin1(c.cls));
        ASSERT_NE(t, nullptr);
        writeCfg(*t, c.extra);
        QDir(cfg + QStringLiteral("/out")).removeRecursively();
        dialogs.messages.clear();

        auto* unload = qobject_cast<TFmDocTypeUnload*>(qimexch::CreateWindowByClass(QString::fromLatin1(c.cls), nullptr));
        ASSERT_NE(unload, nullptr);
        unload->show();
        cds::TClientDataSet& list = t->grids == TDocGrids::OneGrid ? unload->CDSDoc : unload->CDSList;
        const int listed = list.RecordCount();
        ASSERT_GT(listed, 0) << dialogs.messages.join(u'\n').toStdString();
        (t->grids == TDocGrids::OneGrid ? unload->DBGridDoc : unload->DBGridList)->MarkAll();
        unload->ApplicationEventsMessage(); // the idle tick enables the action for the marks
        server->clearJobLog();
        unload->aExecute->trigger();
        ASSERT_FALSE(dialogs.messages.join(u'\n').contains(QStringLiteral("error|")))
            << dialogs.messages.join(u'\n').toStdString();
        QString text = QStringLiteral("== unload\n") + jobs() + files();
        EXPECT_EQ(list.RecordCount(), 0) << "nothing left to unload";

        auto* archive = qobject_cast<TFmDocTypeArhiv*>(qimexch::FindForm(QString::fromLatin1(t->arhivName)));
        ASSERT_NE(archive, nullptr);
        ASSERT_GT(archive->CDSList.RecordCount(), 0);
        archive->DBGridList->MarkAll();
        ASSERT_FALSE(archive->DBGridDoc->Bookmark().isEmpty());
        server->clearJobLog();
        archive->DoActionExecute(nullptr);
        ASSERT_FALSE(dialogs.messages.join(u'\n').contains(QStringLiteral("error|")))
            << dialogs.messages.join(u'\n').toStdString();
        text += QStringLiteral("== restore\n") + jobs();
        EXPECT_EQ(list.RecordCount(), listed) << "restored documents are ready again";
        text += QStringLiteral("== listed again: %1 of %2\n").arg(list.RecordCount()).arg(listed);
        ExpectGolden(QStringLiteral(QIM_GOLDEN_DIR "/roundtrip/%1.txt").arg(QString::fromLatin1(c.golden)), text);
        closeWindows();
    }
}

// The restore sends the marked documents of the session's budget as the
// plain job and those of every other budget in a job for that budget; a
// marked document of a class the user may not work with stops it before
// anything is sent.
TEST_F(DocTypeRoundTrip, RestoreIsSentPerBudgetAfterTheClassRight) {
    // two payment orders of budget 10 and one moved to budget 11, all archived
    server->exec(QStringLiteral("UPDATE PayOrder SET Budget_Id = 11 WHERE Id = (SELECT Min(Id) + 1 FROM PayOrder)"));
    cds::TClientDataSet docs;
    docs.AddField(QStringLiteral("EXCH_NUMBER"), cds::ftInteger);
    docs.AddField(QStringLiteral("ID"), cds::ftLargeint);
    docs.AddField(QStringLiteral("DOCUMENTCLASS_ID"), cds::ftInteger);
    docs.AddField(QStringLiteral("VERSION"), cds::ftInteger);
    docs.AddField(QStringLiteral("BUDGET_ID"), cds::ftLargeint);
    docs.CreateDataSet();
    qimlib::TQueryBuild build;
    xmldom::Document ids;
    ids.loadXML(build->Run(QStringLiteral("Select Id, Budget_Id, Version From PayOrder Order By Id Limit 4")));
    QString move = QStringLiteral("<EXCHARHIV action=\"move\" EXCH_NAME=\"DT_TEST\" EXCH_DATE=\"2025-12-31\" "
                                  "EXCH_PACKET=\"77\">");
    int number = 0;
    for (xmldom::Node r = ids.documentElement().firstChild(); r; r = r.nextSibling()) {
        ++number;
        docs.AppendRecord({rtl::Variant(number), rtl::Variant(r.getAttribute(QStringLiteral("ID")).toLongLong()),
                           rtl::Variant(13), rtl::Variant(r.getAttribute(QStringLiteral("VERSION")).toInt()),
                           rtl::Variant(r.getAttribute(QStringLiteral("BUDGET_ID")).toLongLong())});
        move += QStringLiteral("<ROW EXCH_DOCUMENTREF=\"%1\" EXCH_CLASSREF=\"13\" EXCH_NUMBER=\"%2\"/>")
                    .arg(r.getAttribute(QStringLiteral("ID")))
                    .arg(number);
    }
    ASSERT_EQ(number, 4);
    qimlib::ExecXML(move + QStringLiteral("</EXCHARHIV>"));
    const QStringList marks{"1", "2", "3"}; // the fourth stays in the archive

    const std::vector<TRestoreJob> jobs = RestoreJobs(docs, marks, QStringLiteral("EXCH_NUMBER"), nullptr, {}, 0);
    ASSERT_EQ(jobs.size(), 2u);
    EXPECT_EQ(jobs[0].budgetId, QString());
    EXPECT_EQ(jobs[0].job.count(QStringLiteral("<ROW ")), 2);
    EXPECT_EQ(jobs[1].budgetId, QStringLiteral("11"));
    EXPECT_EQ(jobs[1].job.count(QStringLiteral("<ROW ")), 1);

    // a class without access among the marks: refused, nothing restored
    server->exec(QStringLiteral("UPDATE DocClassAccess SET AccessMode = 0 WHERE SysUser_Id = 1 AND DocumentClass_Id = 13"));
    EXPECT_THROW(CheckRestoreRights(docs, marks, QStringLiteral("EXCH_NUMBER")), std::exception);
    EXPECT_NO_THROW(CheckRestoreRights(docs, {}, QStringLiteral("EXCH_NUMBER")));
    server->exec(QStringLiteral("UPDATE DocClassAccess SET AccessMode = 3 WHERE SysUser_Id = 1 AND DocumentClass_Id = 13"));
    EXPECT_NO_THROW(CheckRestoreRights(docs, marks, QStringLiteral("EXCH_NUMBER")));

    server->clearJobLog();
    for (const TRestoreJob& j : jobs) qimlib::ExecXML(j.job, j.budgetId);
    QStringList sent;
    for (const auto& e : server->jobLog()) sent << e.job.left(e.job.indexOf(QStringLiteral("<ROW")));
    EXPECT_EQ(sent, QStringList({QStringLiteral("<EXCHARHIV action=\"rest\" EXCH_BUDGET=\"10\">"),
                                 QStringLiteral("<MULTIBUDGET BUDGET_ID=\"11\"><EXCHARHIV action=\"rest\" "
                                                "EXCH_BUDGET=\"11\">")}));
    xmldom::Document left;
    left.loadXML(build->Run(QStringLiteral(
        "Select Count(*) N From Exch_Document Where Exch_Packet = 77 And Exch_Name = 'DT_TEST' And Exch_Restore = 0")));
    EXPECT_EQ(left.documentElement().firstChild().getAttribute(QStringLiteral("N")), QStringLiteral("1"));
}

// Requests of three classes share packets when the configuration does not
// group them by class. A packet is numbered once for all of its documents,
// whichever classes they are of: the day's packets are 1..N and their
// documents 1..M, without a gap, with packets of 4 (the first one holds two
// classes) and without a limit (one packet of every class).
TEST_F(DocTypeRoundTrip, RequestPacketsOfSeveralClassesAreNumberedWithoutGaps) {
    const TDocType* t = typeOfUnloadClass(QStringLiteral("TFmRequestOrderUnLoad"));
    ASSERT_NE(t, nullptr);
    struct Case {
        int limit;
        const char* format;
        int packets;
    } cases[] = {{4, "RQ_4", 2}, {0, "RQ_ALL", 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        writeCfg(*t, {}, c.limit, QString::fromLatin1(c.format));
        QDir(cfg + QStringLiteral("/out")).removeRecursively();
        TFmDocTypeUnload* unload = nullptr;
        const int listed = unloadAll("TFmRequestOrderUnLoad", unload);
        ASSERT_GT(listed, 4);
        ASSERT_FALSE(dialogs.messages.join(u'\n').contains(QStringLiteral("error|")))
            << dialogs.messages.join(u'\n').toStdString();
        int numberings = 0;
        for (const auto& e : server->jobLog()) numberings += e.job.startsWith(QLatin1String("<EXCHPDNUMBERINFO"));
        EXPECT_EQ(numberings, c.packets) << "one numbering job per packet";

        // packet|first number|last number|documents|classes
        const QStringList packets = rowsOf(
            QStringLiteral("SELECT Exch_Packet, Min(Exch_Number), Max(Exch_Number), Count(*), Count(DISTINCT "
                           "Exch_ClassRef) FROM Exch_Document WHERE Exch_Name = '%1' GROUP BY Exch_Packet ORDER BY "
                           "Exch_Packet")
                .arg(QString::fromLatin1(c.format)));
        ASSERT_EQ(packets.size(), c.packets) << packets.join(u' ').toStdString();
        int nextDoc = 1;
        bool mixed = false;
        for (int i = 0; i < packets.size(); ++i) {
            const QStringList p = packets[i].split(u'|');
            EXPECT_EQ(p[0].toInt(), i + 1) << packets.join(u' ').toStdString();
            EXPECT_EQ(p[1].toInt(), nextDoc) << packets.join(u' ').toStdString();
            EXPECT_EQ(p[2].toInt() - p[1].toInt() + 1, p[3].toInt()) << packets.join(u' ').toStdString();
            nextDoc = p[2].toInt() + 1;
            mixed = mixed || p[4].toInt() > 1;
        }
        EXPECT_EQ(nextDoc - 1, listed);
        EXPECT_TRUE(mixed) << "a packet holds documents of two classes";

        restoreAll(*t);
    }
}

// The script records its packet and then refuses it (returns False) or
// fails (raises), as a script does when the rename after the record fails.
// The packet is in the archive all the same: the window reads its list
// again, also when that packet is the run's only recorded one, and what the
// user is told was left does not count its documents, in the splitter's
// unload (requests) and in the type's own one (institution requests). The
// run's last packet refused so is told too, with nothing left.
TEST_F(DocTypeRoundTrip, APacketRecordedAndThenRefusedLeavesTheList) {
    const char* first = "PACKETFROMSESSION') = '1'";
    const char* last = "PACKETLAST') = 'True'";
    const char* refusedText = "Скрипт не принял пакет: выгрузка остановлена, не выгружено документов: %1";
    struct Case {
        const char* cls;
        const char* when;   // which packet: the test of its attribute
        const char* ending; // of that packet, after its record
        const char* told;   // "%1": the documents left
    } cases[] = {
        {"TFmRequestOrderUnLoad", first, "Result := False;", refusedText},
        {"TFmRequestOrderUnLoad", first, "raise Exception.Create('Не удалось переименовать файл');",
         "Не удалось переименовать файл"},
        {"TFmRequestOrderUnLoad", last, "Result := False;", refusedText},
        {"TFmAubucashRequestUnLoad", first, "Result := False;", refusedText},
        {"TFmAubucashRequestUnLoad", first, "raise Exception.Create('Не удалось переименовать файл');",
         "Не удалось переименовать файл"},
        {"TFmAubucashRequestUnLoad", last, "Result := False;", refusedText},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.cls) + " " + c.when + " " + c.ending);
        compile(QStringLiteral("function Unload(XML: Variant): Boolean;\nbegin\n  Move_To_Arhiv(XML);\n"
                               "  Result := True;\n  if XML.documentElement.getAttribute('%1 then\n  begin\n"
                               "    %2\n  end;\nend;\n")
                    .arg(QString::fromUtf8(c.when), QString::fromUtf8(c.ending)));
        const TDocType* t = typeOfUnloadClass(QString::fromLatin1(c.cls));
        ASSERT_NE(t, nullptr);
        const QString format = QStringLiteral("RF_%1").arg(++n);
        writeCfg(*t, {}, 2, format);
        TFmDocTypeUnload* unload = nullptr;
        const int listed = unloadAll(c.cls, unload);
        ASSERT_GT(listed, 0);
        const int recorded =
            rowsOf(QStringLiteral("SELECT Count(*) FROM Exch_Document WHERE Exch_Name = '%1'").arg(format))
                .value(0)
                .toInt();
        if (c.when == first)
            EXPECT_EQ(recorded, qMin(2, listed)) << "the first packet only";
        else
            EXPECT_EQ(recorded, listed) << "every packet";
        cds::TClientDataSet& list = t->grids == TDocGrids::OneGrid ? unload->CDSDoc : unload->CDSList;
        EXPECT_EQ(list.RecordCount(), listed - recorded) << "the list is read again";
        const QString told =
            QString::fromUtf8(c.told).replace(QStringLiteral("%1"), QString::number(listed - recorded));
        const QString said = dialogs.messages.join(u'\n');
        EXPECT_TRUE(said.contains(told)) << said.toStdString();
        EXPECT_FALSE(said.contains(QStringLiteral("документов: %1").arg(listed))) << said.toStdString();
        restoreAll(*t);
    }
}

// A module whose Recover function cannot finish what an interrupted run
// left (it returns False) stops every unload run of the format before its
// first packet: the user is told why, nothing is recorded and the list
// keeps its documents, in the window's splitter (requests) and in the
// type's own unload (institution requests).
TEST_F(DocTypeRoundTrip, AnInterruptedRunLeftUnfinishedStopsTheUnload) {
    compile(QStringLiteral("function UnloadRecover(XML: Variant): Boolean;\nbegin\n  Result := False;\nend;\n\n"
                           "function Unload(XML: Variant): Boolean;\nbegin\n  Move_To_Arhiv(XML);\n"
                           "  Result := True;\nend;\n"));
    int n = 0;
    for (const char* cls : {"TFmRequestOrderUnLoad", "TFmAubucashRequestUnLoad"}) {
        SCOPED_TRACE(cls);
        const TDocType* t = typeOfUnloadClass(QString::fromLatin1(cls));
        ASSERT_NE(t, nullptr);
        const QString format = QStringLiteral("RC_%1").arg(++n);
        writeCfg(*t, {}, 2, format);
        TFmDocTypeUnload* unload = nullptr;
        const int listed = unloadAll(cls, unload);
        ASSERT_GT(listed, 0);
        const QString said = dialogs.messages.join(u'\n');
        EXPECT_TRUE(said.contains(QStringLiteral("не закончила прерванную выгрузку формата ") + format))
            << said.toStdString();
        EXPECT_EQ(rowsOf(QStringLiteral("SELECT Count(*) FROM Exch_Document WHERE Exch_Name = '%1'").arg(format)),
                  QStringList{QStringLiteral("0")});
        cds::TClientDataSet& list = t->grids == TDocGrids::OneGrid ? unload->CDSDoc : unload->CDSList;
        EXPECT_EQ(list.RecordCount(), listed);
        closeWindows();
    }
}

} // namespace
