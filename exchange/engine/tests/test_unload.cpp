// The payment-order unload end to end on a window shaped as the unload
// window: configuration folder, compiled exchange script, local server.
#include "QimLib/tests/SessionFixture.h"
#include "cds/ClientDataSet.h"
#include "exchange/base/Un_StubProgressControlsFastScript.h"
#include "exchange/engine/Fm_PlatPor.h"
#include "exchange/engine/Un_PlatPorUnload.h"
#include "rtl/StringList.h"
#include "scripthost/Fm_Compiler.h"
#include "support/Un_CompareVersion.h"
#include "support/Un_Custom.h"
#include "uikit/DBGridEh.h"
#include "uikit/Dialogs.h"

#include <QApplication>
#include <QComboBox>
#include <QDateEdit>
#include <QDir>
#include <QVBoxLayout>

using namespace exchange;

namespace {

struct Answering : uikit::DialogHandler {
    QStringList messages;
    QMessageBox::StandardButton messageBox(QWidget*, QMessageBox::Icon, const QString& title, const QString& text,
                                           QMessageBox::StandardButtons, QMessageBox::StandardButton def) override {
        messages << title + u'|' + text;
        return def;
    }
};

// The unload window as the document windows shape it: orders of status 16
// of the session's budget not yet in the exchange archive.
class TestPlatPorUnload : public TFmPlatPor {
public:
    explicit TestPlatPorUnload(QWidget* owner) : TFmPlatPor(owner, QStringLiteral("TFmPlatPorUnload")) {
        AddClassName(QStringLiteral("TFmPlatPorUnload"));
        Docs.setObjectName(QStringLiteral("cdsDoc"));
        Docs.FieldDefs().Add(QStringLiteral("ID"), cds::ftLargeint);
        Docs.FieldDefs().Add(QStringLiteral("DOCUMENTCLASS_ID"), cds::ftInteger);
        Docs.FieldDefs().Add(QStringLiteral("KEYDOCID"), cds::ftString, 40);
        Docs.FieldDefs().Add(QStringLiteral("VERSION"), cds::ftInteger);
        Docs.FieldDefs().Add(QStringLiteral("EXPLANATION"), cds::ftInteger);
        Docs.CreateDataSet();
        Grid = new uikit::TDBGridEh(PanelDoc);
        Grid->setObjectName(QStringLiteral("DocGrid"));
        PanelDoc->layout()->addWidget(Grid);
        FormCreate();
        connect(aExecute, &QAction::triggered, this, [] { TActionPlatPorUnLoad::aExecuteExecute(nullptr); });
    }
    void FormCreate() override {
        TFmPlatPor::FormCreate();
        FDocDataSet = &Docs;
        FDocGrid = Grid;
        FProgressBar = ProgressBar;
        FProgressBarMain = ProgressBarMain;
        FStatusBar = StatusBar;
    }
    void DoRefresh(QObject* sender) override {
        TFmPlatPor::DoRefresh(sender);
        qimlib::TQueryBuild build;
        qimlib::TRunQuery& q = *build;
        q.addStr(qimlib::Budget_Id);
        q.Run(Docs,
              QStringLiteral("Select P.Id, P.DocumentClass_Id, P.Id || P.DocumentClass_Id KeyDocId, P.Version, 0 "
                             "Explanation From PayOrder P Where P.DispStatus_Id = 16 And P.Budget_Id = ? And Not "
                             "Exists (Select Null From Exch_Document E Where E.Exch_DocumentRef = P.Id) Order By P.Id"),
              true);
        Grid->SetDataSet(&Docs);
    }
    void markAll() {
        Grid->Bookmark().clear();
        for (Docs.First(); !Docs.Eof(); Docs.Next()) Grid->Bookmark().append(Docs.FieldByName("KEYDOCID")->AsString());
    }
    cds::TClientDataSet Docs;
    uikit::TDBGridEh* Grid;
};

const char* kScript = R"(
function Unload(XML: Variant): Boolean;
var
  L: TStringList;
  Root: Variant;
  I: Integer;
begin
  Root := XML.documentElement;
  L := TStringList.Create;
  try
    L.Add('H|' + Root.getAttribute('EXCH_PACKET') + '|' + Root.getAttribute('COUNT') + '|' + Root.getAttribute('AMOUNT'));
    for I := 0 to Root.childNodes.length - 1 do
      L.Add('D|' + Root.childNodes.item(I).getAttribute('EXCH_NUMBER') + '|' + Root.childNodes.item(I).getAttribute('ID'));
    L.SaveToFile(Root.getAttribute('PATH_OUTPUT') + '/P' + Root.getAttribute('EXCH_PACKET') + '.txt');
  finally
    L.Free;
  end;
  Move_To_Arhiv(XML);
  Result := Root.getAttribute('PACKETFROMSESSION') <> '{REFUSE}';
end;
)";

class UnloadTest : public SessionTest {
protected:
    void SetUp() override {
        SessionTest::SetUp();
        loginDemo();
        zembo::Qim_Version = QStringLiteral("2.52.0.8"); // as the login reads it from EXCHVERSION
        uikit::setDialogHandler(&dialogs);
        cfgDir = dir.filePath(QStringLiteral("cfg"));
        QDir().mkpath(cfgDir);
        zembo::DirConfig = cfgDir;
        stubs = std::make_unique<qimexch::TFunctionStubControls>();
        qimexch::SetShellFunctions(stubs.get());
    }
    void TearDown() override {
        window.reset();
        brisca::ResetScriptHostState();
        qimexch::SetShellFunctions(nullptr);
        stubs.reset();
        uikit::setDialogHandler(nullptr);
        SessionTest::TearDown();
    }
    void writeConfig(int limit, const QString& refuseAt = QStringLiteral("0")) {
        QString source = QString::fromUtf8(kScript);
        source.replace(QStringLiteral("{REFUSE}"), refuseAt);
        fs::TfsScript s(fs::fsGlobalUnit());
        s.Lines = source.split(u'\n');
        ASSERT_TRUE(s.Compile(cfgDir + QStringLiteral("/pp.pfe")))
            << s.ErrorMsg.toStdString() << s.ErrorPos.toStdString();
        const QList<QPair<QString, QString>> params = {
            {QStringLiteral("Идентификатор конфигурации"), QStringLiteral("Выгрузка платёжных поручений")},
            {QStringLiteral("Наименование конфигурации"), QStringLiteral("ПП тест")},
            {QStringLiteral("Идентификатор формата"), QStringLiteral("PP_TEST")},
            {QStringLiteral("Исполняемый модуль"), QStringLiteral("pp.pfe")},
            {QStringLiteral("Функция"), QStringLiteral("Unload")},
            {QStringLiteral("Выгружать кассовые документы"), QStringLiteral("Да")},
            {QStringLiteral("Исходящий каталог"), QStringLiteral("out")},
            {QStringLiteral("Ограничение на количество документов в пакете"), QString::number(limit)},
        };
        QString xml = QStringLiteral("<ROOT Version=\"2.0\">");
        for (const auto& p : params)
            xml += QStringLiteral("<NODE name=\"%1\" type=\"0\" value=\"%2\"/>").arg(p.first, p.second);
        xml += QStringLiteral("</ROOT>");
        QFile f(cfgDir + QStringLiteral("/pp.cfg"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(xml.toUtf8());
    }
    int archived() const {
        return server->jobLog().empty() ? 0 : [this] {
            int n = 0;
            for (const auto& e : server->jobLog())
                if (e.job.startsWith(QLatin1String("<EXCHARHIV"))) ++n;
            return n;
        }();
    }

    Answering dialogs;
    std::unique_ptr<qimexch::TFunctionStubControls> stubs;
    QString cfgDir;
    std::unique_ptr<TestPlatPorUnload> window;
};

TEST_F(UnloadTest, MarkedOrdersGoOutInNumberedPacketsAndLeaveTheList) {
    writeConfig(20);
    QStringList warnings;
    ASSERT_EQ(qimexch::GlobalGetConfigsByKind(kinds::PlatPorUnload, &warnings).size(), 1u)
        << warnings.join(u'\n').toStdString();
    window = std::make_unique<TestPlatPorUnload>(nullptr);
    window->aRefreshExecute(nullptr);
    ASSERT_EQ(window->FFormatId, QStringLiteral("PP_TEST"));
    EXPECT_EQ(window->FScriptFile, cfgDir + QStringLiteral("/pp.pfe"));
    const int orders = window->Docs.RecordCount();
    ASSERT_GT(orders, 20);
    window->markAll();
    server->clearJobLog();
    ASSERT_TRUE(TActionPlatPorUnLoad::Execute(*window)) << dialogs.messages.join(u'\n').toStdString();

    const int packets = (orders + 19) / 20;
    ASSERT_EQ(window->FNewPackets.size(), packets);
    EXPECT_EQ(archived(), packets);
    QStringList files = QDir(cfgDir + QStringLiteral("/out")).entryList(QDir::Files, QDir::Name);
    EXPECT_EQ(files.size(), packets);
    rtl::TStringList first;
    first.LoadFromFile(cfgDir + QStringLiteral("/out/P") + window->FNewPackets.first() + QStringLiteral(".txt"));
    EXPECT_TRUE(first[0].startsWith(QStringLiteral("H|") + window->FNewPackets.first() + QStringLiteral("|20|")))
        << first[0].toStdString();
    EXPECT_EQ(first.Count(), 21);
    // The refresh after the run lists what is left: nothing.
    EXPECT_EQ(window->Docs.RecordCount(), 0);
    EXPECT_TRUE(zembo::AppEnable);
}

TEST_F(UnloadTest, ARefusingScriptStopsTheRunAndTheUserLearnsWhatWasLeft) {
    writeConfig(5, QStringLiteral("2"));
    window = std::make_unique<TestPlatPorUnload>(nullptr);
    window->aRefreshExecute(nullptr);
    const int orders = window->Docs.RecordCount();
    window->markAll();
    EXPECT_FALSE(TActionPlatPorUnLoad::Execute(*window));
    // The first packet stays recorded; the refused second one is archived by
    // the script but not counted as accepted.
    EXPECT_EQ(window->FNewPackets.size(), 1);
    ASSERT_FALSE(dialogs.messages.isEmpty());
    EXPECT_TRUE(dialogs.messages.last().contains(QString::number(orders - 5))) << dialogs.messages.last().toStdString();
}

TEST_F(UnloadTest, AChangedConfigurationOnlyRefreshes) {
    writeConfig(20);
    window = std::make_unique<TestPlatPorUnload>(nullptr);
    window->aRefreshExecute(nullptr);
    window->markAll();
    window->FConfigFileDate -= 1; // as if the file changed after the window read it
    server->clearJobLog();
    EXPECT_FALSE(TActionPlatPorUnLoad::Execute(*window));
    EXPECT_EQ(archived(), 0);
    ASSERT_FALSE(dialogs.messages.isEmpty());
    EXPECT_TRUE(dialogs.messages.first().contains(QStringLiteral("Конфигурация была изменена")));
}

TEST_F(UnloadTest, MissingModuleAndFunctionAreReportedBeforeAnythingIsSent) {
    writeConfig(20);
    window = std::make_unique<TestPlatPorUnload>(nullptr);
    window->aRefreshExecute(nullptr);
    window->markAll();
    window->FScriptFunction = QStringLiteral("NoSuchFunction");
    try {
        TActionPlatPorUnLoad::Execute(*window);
        FAIL();
    } catch (const rtl::Exception& e) {
        EXPECT_TRUE(e.Message().contains(QStringLiteral(" не найдена функция: NoSuchFunction")))
            << e.Message().toStdString();
    }
    EXPECT_TRUE(zembo::AppEnable);
    window->FScriptFile = cfgDir + QStringLiteral("/none.pfe");
    EXPECT_THROW(TActionPlatPorUnLoad::Execute(*window), rtl::Exception);
}

TEST_F(UnloadTest, NumberingReplyWithoutNumbersIsAFailureNotPacketMinusOne) {
    writeConfig(20);
    window = std::make_unique<TestPlatPorUnload>(nullptr);
    window->aRefreshExecute(nullptr);
    window->markAll();
    qimserver::FaultRule raw;
    raw.root = QStringLiteral("EXCHPDNUMBERINFO");
    raw.kind = qimserver::FaultRule::RawReply;
    raw.rawReply = QStringLiteral("<OTHER/>");
    raw.times = -1;
    server->addFault(raw);
    EXPECT_THROW(TActionPlatPorUnLoad::Execute(*window), rtl::Exception);
    EXPECT_EQ(archived(), 0);
}

TEST(MoveToArhiv, OnlyTheRootIsRenamed) {
    xmldom::Document doc;
    ASSERT_TRUE(doc.loadXML(
        QStringLiteral("<EXCHQUERY EXCH_PACKET=\"5\"><ROW ID=\"1\" DESCRIPTION=\"EXCHQUERY в тексте\"/></EXCHQUERY>")));
    EXPECT_EQ(TFmCustom::MoveToArhivJob(doc),
              QStringLiteral("<EXCHARHIV EXCH_PACKET=\"5\" action=\"move\"><ROW ID=\"1\" DESCRIPTION=\"EXCHQUERY в "
                             "тексте\"/></EXCHARHIV>"));
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
