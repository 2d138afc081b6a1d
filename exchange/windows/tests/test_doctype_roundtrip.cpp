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
    // The type's configuration: every class on, packets of two documents,
    // and the extra parameters.
    void writeCfg(const TDocType& t, const QList<std::pair<QString, QString>>& extra) {
        QList<std::pair<QString, QString>> params{
            {QStringLiteral("Идентификатор конфигурации"), QString::fromUtf8(t.kind)},
            {QStringLiteral("Наименование конфигурации"), QStringLiteral("Демо")},
            {QStringLiteral("Идентификатор формата"), QStringLiteral("DT_TEST")},
            {QStringLiteral("Исполняемый модуль"), QStringLiteral("doc.pfe")},
            {QStringLiteral("Функция"), QStringLiteral("Unload")},
            {QStringLiteral("Исходящий каталог"), QStringLiteral("out")},
            {QStringLiteral("Ограничение на количество документов в пакете"), QStringLiteral("2")},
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

    const std::vector<TRestoreJob> jobs = RestoreJobs(docs, marks, QStringLiteral("EXCH_NUMBER"), nullptr);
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
    EXPECT_EQ(sent, QStringList({QStringLiteral("<EXCHARHIV action=\"rest\">"),
                                 QStringLiteral("<MULTIBUDGET BUDGET_ID=\"11\"><EXCHARHIV action=\"rest\">")}));
    xmldom::Document left;
    left.loadXML(build->Run(QStringLiteral(
        "Select Count(*) N From Exch_Document Where Exch_Packet = 77 And Exch_Name = 'DT_TEST' And Exch_Restore = 0")));
    EXPECT_EQ(left.documentElement().firstChild().getAttribute(QStringLiteral("N")), QStringLiteral("1"));
}

} // namespace
