// The payment-document load window against the local server: the load run
// (the element MAIN, the script's reports, the six grids), the input-folder
// poll, the reconciliation actions and their DOCUMENT calls, the comment
// dialog, break, and the pictures.
#include "QimLib/tests/SessionFixture.h"
#include "QimLib/Un_FsQimRtti.h"
#include "exchange/base/Un_StubProgressControlsFastScript.h"
#include "exchange/base/WindowRegistry.h"
#include "exchange/windows/Fm_MainLoad.h"
#include "exchange/shell/Fm_QimExchange.h"
#include "exchange/windows/Fm_Remark.h"
#include "registry/Registry.h"
#include "rtl/CodePage.h"
#include "scripthost/Fm_Compiler.h"
#include "support/Fm_Exception.h"
#include "support/Un_Custom.h"
#include "support/Un_Tools.h"
#include "uikit/DBGridEh.h"
#include "uikit/Dialogs.h"
#include "WindowTestKit.h"
#include "uikit/Environment.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QDialog>
#include <QDir>
#include <QHeaderView>
#include <QLabel>
#include <QScrollBar>
#include <QTableView>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QSplitter>
#include <QStatusBar>
#include <QTest>
#include <QTimer>

using namespace exchange;

namespace {

struct Answering : RecordingDialogs {
    int commentDialogs = 0;
    int commentResult = QDialog::Accepted;
    QString comment = QStringLiteral("Нет средств");
    bool applyToAll = false;
    int execDialog(QDialog& d) override {
        if (auto* r = qobject_cast<TFmRemark*>(&d)) {
            ++commentDialogs;
            r->ComboBox->setEditText(comment);
            r->CheckBox->setChecked(applyToAll);
            return commentResult;
        }
        return RecordingDialogs::execDialog(d);
    }
};

// The test load script: keeps the element it was given, makes one credit
// document through the server and reports it.
const char* kScript = R"(
function Load(XML: Variant): Boolean;
var
  L: TStringList;
  Reply: Variant;
begin
  L := TStringList.Create;
  L.Text := XML.xml;
  L.SaveToFile(ExtractFilePath(XML.documentElement.getAttribute('INI_FILE')) + 'main.xml');
  L.Free;
  Reply := CreateOleObject('Msxml2.DOMDocument');
  Reply.loadXML(ExecProc('DOCUMENT', VarArrayOf(['action', 'insert', 'class', '24', 'Doc_Number', 'K1',
    'Doc_Date', '2025-12-31', 'Carry_Date', '2025-12-31', 'Amount', '150', 'Rec_Account', '03000000001',
    'Description', 'Зачисление'])));
  VisualMainLoad('24', Reply.documentElement.getAttribute('ID'));
  Result := True;
end;
)";

class MainLoadWindow : public SessionTest {
protected:
    void SetUp() override {
        SessionTest::SetUp();
        loginDemo();
        zembo::Qim_Version = QStringLiteral("2.52.0.8");
        qimlib::User_Id = 1;
        qimlib::Work_Date = rtl::EncodeDate(2025, 12, 31);
        ForgetUserWindowSettings();
        uikit::setDialogHandler(&dialogs);
        uikit::setKeyboardState([this] { return keys; });
        cfg = dir.filePath(QStringLiteral("cfg"));
        QDir().mkpath(cfg + QStringLiteral("/in"));
        zembo::DirConfig = cfg;
        qimlib::LoadClientScriptLibraries(); // the names the program gives its scripts
        stubs = std::make_unique<qimexch::TFunctionStubControls>();
        qimexch::SetShellFunctions(stubs.get());
        remark = new TFmRemark();
        fs::TfsScript s(fs::fsGlobalUnit());
        s.Lines = QString::fromUtf8(kScript).split(u'\n');
        ASSERT_TRUE(s.Compile(cfg + QStringLiteral("/load.pfe"))) << s.ErrorMsg.toStdString();
        writeCfg({});
    }
    void TearDown() override {
        QList<QPointer<QWidget>> windows;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (qobject_cast<TFmCustom*>(w)) windows.append(w);
        for (const auto& w : windows) delete w.data();
        delete remark;
        brisca::ResetScriptHostState();
        qimexch::SetShellFunctions(nullptr);
        stubs.reset();
        qimlib::UnloadClientScriptLibraries();
        uikit::setKeyboardState({});
        uikit::setDialogHandler(nullptr);
        SessionTest::TearDown();
    }
    // The load configuration; extra parameters replace or add to the defaults.
    void writeCfg(const QList<QPair<QString, QString>>& extra) {
        QList<QPair<QString, QString>> params = {
            {QStringLiteral("Идентификатор конфигурации"), QStringLiteral("Загрузка платёжных документов")},
            {QStringLiteral("Наименование конфигурации"), QStringLiteral("Выписка банка")},
            {QStringLiteral("Идентификатор формата"), QStringLiteral("ST")},
            {QStringLiteral("Исполняемый модуль"), QStringLiteral("load.pfe")},
            {QStringLiteral("Функция"), QStringLiteral("Load")},
            {QStringLiteral("Каталог поиска"), QStringLiteral("in/*.xml")},
            {QStringLiteral("Каталог архива"), QStringLiteral("arch/day")},
            {QStringLiteral("Исходящие платёжные поручения"), QStringLiteral("Да")},
            {QStringLiteral("Приложения к выписке кредитовые"), QStringLiteral("Да")},
            {QStringLiteral("Возможность обрабатывать документы"), QStringLiteral("Да")}};
        for (const auto& e : extra) {
            bool replaced = false;
            for (auto& p : params)
                if (p.first == e.first) {
                    p.second = e.second;
                    replaced = true;
                }
            if (!replaced) params.append(e);
        }
        QString xml = QStringLiteral("<ROOT Version=\"2.0\">");
        for (const auto& p : params)
            xml += QStringLiteral("<NODE name=\"%1\" type=\"0\" value=\"%2\"/>").arg(p.first, p.second);
        xml += QStringLiteral("</ROOT>");
        QFile f(cfg + QStringLiteral("/load.cfg"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(xml.toUtf8());
    }
    TFmMainLoad* open() {
        auto* w = qobject_cast<TFmMainLoad*>(qimexch::CreateWindowByClass(QStringLiteral("TFmMainLoad"), nullptr));
        EXPECT_NE(w, nullptr);
        w->show();
        return w;
    }
    static void touch(const QString& path) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("<x/>");
    }
    // The DOCUMENT calls sent since the job log held `from` entries.
    QStringList documentCalls(size_t from) const {
        QStringList calls;
        static const QRegularExpression re(QStringLiteral("<DOCUMENT [^>]*/>"));
        const auto jobs = jobsSent();
        for (size_t i = from; i < jobs.size(); ++i)
            for (const auto& m : re.globalMatch(jobs[i]))
                // the session layer marks document jobs of system actions itself
                calls << m.captured(0).remove(QStringLiteral(" SYSTEM_FLAG=\"1\""));
        return calls;
    }
    static QStringList ids(cds::TClientDataSet& ds) {
        QStringList r;
        for (ds.First(); !ds.Eof(); ds.Next()) r << ds.FieldByName(QStringLiteral("ID"))->AsString();
        return r;
    }
    // Marks the first rows of a grid; their ids.
    static QStringList markTwo(uikit::TDBGridEh* g, int count = 2) {
        cds::TClientDataSet& ds = *g->DataSet();
        QStringList marked;
        ds.First();
        for (int i = 0; i < count && !ds.Eof(); ++i, ds.Next()) {
            g->BookmarkCheck();
            marked << ds.FieldByName(QStringLiteral("ID"))->AsString();
        }
        return marked;
    }
    // The grid queries (of either side) sent since the job log held `from` entries.
    QStringList gridQueries(size_t from, size_t to = SIZE_MAX) const {
        QStringList queries;
        const auto jobs = jobsSent();
        for (size_t i = from; i < jobs.size() && i < to; ++i)
            if (jobs[i].contains(QLatin1String("From PayOrder P Left Join Document D On D.Parent_Id = P.Document_Id")))
                queries << jobs[i];
        return queries;
    }
    // The text a grid shows in a field's column on the dataset's current row.
    static QString cellText(uikit::TDBGridEh* g, const QString& field) {
        const QAbstractItemModel* m = g->View()->model();
        for (int section = 0; section < m->columnCount(); ++section)
            if (const uikit::TColumnEh* c = g->ColumnOfSection(section); c && c->FieldName == field)
                return m->data(m->index(g->DataSet()->Row(), section)).toString();
        return QStringLiteral("<no column %1>").arg(field);
    }
    // The window made the active one, so that its keys and shortcuts work as at the desk.
    static void activate(QWidget* w) {
        w->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(w));
    }
    QString version(const QString& id) {
        qimlib::TRunQuery q;
        q.addLong(id.toLongLong());
        const xmldom::Document d = q.RunDocument(QStringLiteral("Select Version From PayOrder Where Id = ?"));
        return d.documentElement().firstChild().getAttribute(QStringLiteral("VERSION"));
    }
    void shot(QWidget* w, const QString& name) {
        const QString out = qEnvironmentVariable("QIM_SCREENSHOT_DIR");
        if (out.isEmpty()) return;
        QDir().mkpath(out);
        QTest::qWait(100);
        w->grab().save(out + u'/' + name + QStringLiteral(".png"));
    }

    Answering dialogs;
    Qt::KeyboardModifiers keys = Qt::NoModifier;
    std::unique_ptr<qimexch::TFunctionStubControls> stubs;
    TFmRemark* remark = nullptr;
    QString cfg;
};

TEST_F(MainLoadWindow, LoadRunHandsTheElementAndShowsWhatTheScriptMade) {
    TFmMainLoad* w = open();
    EXPECT_EQ(w->windowTitle(), QStringLiteral("Загрузка платёжных документов"));
    EXPECT_EQ(w->ButtonExecute->text(), QStringLiteral("Загрузить"));
    // Relative folders are taken from the configuration's folder.
    EXPECT_EQ(w->FSearchDir, cfg + QStringLiteral("/in/*.xml"));
    EXPECT_EQ(w->FArchiveDir, cfg + QStringLiteral("/arch/day"));
    const int debitBefore = w->CDSDBegin.RecordCount();
    EXPECT_GT(debitBefore, 10);
    EXPECT_GT(w->CDSDComplete.RecordCount(), 0) << "executed and declined orders of the day";
    EXPECT_GT(w->CDSKBegin.RecordCount(), 0);
    EXPECT_EQ(w->CDSDProcess.RecordCount(), 0);
    const int creditBefore = w->CDSKBegin.RecordCount();

    touch(cfg + QStringLiteral("/in/st1.xml"));
    w->TimerTimer();
    ASSERT_TRUE(w->aExecute->isEnabled());
    keys = Qt::ShiftModifier; // a test run
    w->aExecute->trigger();
    EXPECT_TRUE(dialogs.messages.isEmpty()) << dialogs.messages.join(u'\n').toStdString();

    QFile f(cfg + QStringLiteral("/main.xml"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QString main = rtl::Cp1251ToString(f.readAll()).trimmed();
    const QString head =
        QStringLiteral("<MAIN TESTED=\"True\" EXCH_NAME=\"ST\" INI_FILE=\"%1/load.cfg\" CONFIG=\"").arg(cfg);
    EXPECT_TRUE(main.startsWith(head)) << main.toStdString();
    EXPECT_TRUE(main.endsWith(QStringLiteral("\" PATH_INPUT=\"%1/in/*.xml\" PATH_SAVE=\"%1/arch/day\"/>").arg(cfg)))
        << main.toStdString();
    // The configuration's lines as one comma text: an item with a blank is quoted.
    EXPECT_TRUE(main.contains(QStringLiteral("&quot;Наименование конфигурации=Выписка банка&quot;,")))
        << main.toStdString();
    EXPECT_TRUE(main.contains(QStringLiteral(",Функция=Load,")));
    EXPECT_TRUE(QFileInfo(cfg + QStringLiteral("/arch/day")).isDir()) << "the archive folder is made";

    // The reported document is shown by the refresh at the end of the run.
    EXPECT_FALSE(w->FLoadRunning);
    ASSERT_EQ(w->FReportedDocuments.size(), 1);
    EXPECT_EQ(w->CDSKBegin.RecordCount(), creditBefore + 1);
    EXPECT_TRUE(w->CDSKBegin.Locate(QStringLiteral("ID"), rtl::Variant(w->FReportedDocuments[0].mid(3).toLongLong())));
    EXPECT_EQ(w->CDSDBegin.RecordCount(), debitBefore);
    // The program log names the run, not the configuration's values.
    QFile log(dir.filePath(QStringLiteral("program.Log")));
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    const QString logText = rtl::Cp1251ToString(log.readAll());
    EXPECT_TRUE(logText.contains(QStringLiteral("Запуск скрипта: ") + cfg + QStringLiteral("/load.pfe")));
    EXPECT_TRUE(logText.contains(QStringLiteral("<MAIN TESTED=\"True\"")));
    EXPECT_FALSE(logText.contains(QStringLiteral("Выписка банка"))) << "no configuration text in the log";

    // Shift released: TESTED "False". The idle pass and the folder poll bring the action back, as
    // their timers do.
    keys = Qt::NoModifier;
    w->ApplicationEventsMessage();
    w->TimerTimer();
    ASSERT_TRUE(w->aExecute->isEnabled());
    w->aExecute->trigger();
    EXPECT_TRUE(dialogs.messages.isEmpty()) << dialogs.messages.join(u'\n').toStdString();
    QFile again(cfg + QStringLiteral("/main.xml")); // written anew under the same name
    ASSERT_TRUE(again.open(QIODevice::ReadOnly));
    EXPECT_TRUE(rtl::Cp1251ToString(again.readAll()).startsWith(QStringLiteral("<MAIN TESTED=\"False\"")));
}

TEST_F(MainLoadWindow, InputFolderPollEnablesTheLoadOnlyForFiles) {
    TFmMainLoad* w = open();
    const QString in = cfg + QStringLiteral("/in");
    struct Case {
        const char* pattern;
        const char* file; // made before the tick ("" for none)
        const char* folder;
        bool enabled;
    } cases[] = {
        {"in/*.xml", "", "", false},      {"in/*.xml", "", "sub.xml", false}, // a folder never enables the load
        {"in/*.xml", "a.txt", "", false},                                     // not matching the mask
        {"in/*.xml", "a.xml", "", true},  {"in/a.xml", "a.xml", "", true},    // a file named without a mask
        {"in", "a.xml", "", false},                                           // a folder named without a mask
    };
    for (const Case& c : cases) {
        QDir(in).removeRecursively();
        QDir().mkpath(in);
        if (*c.file) touch(in + u'/' + QString::fromLatin1(c.file));
        if (*c.folder) QDir().mkpath(in + u'/' + QString::fromLatin1(c.folder));
        writeCfg({{QStringLiteral("Каталог поиска"), QString::fromLatin1(c.pattern)}});
        w->aRefreshExecute(nullptr);
        w->TimerTimer();
        EXPECT_EQ(w->aExecute->isEnabled(), c.enabled) << c.pattern << " " << c.file << " " << c.folder;
        EXPECT_TRUE(w->Timer->isActive()) << "the poll starts the timer again";
    }
    // The last file gone: disabled again at the next tick.
    writeCfg({});
    w->aRefreshExecute(nullptr);
    touch(in + QStringLiteral("/b.xml"));
    w->TimerTimer();
    EXPECT_TRUE(w->aExecute->isEnabled());
    QDir(in).removeRecursively();
    w->TimerTimer();
    EXPECT_FALSE(w->aExecute->isEnabled());
    EXPECT_EQ(w->Timer->interval(), 2000);
}

// Each reconciliation action on two marked rows: its DOCUMENT calls, in
// attribute order, and the rows moved to the grid where they now belong,
// with their colour and comment there.
TEST_F(MainLoadWindow, EachActionSendsItsCallsAndMovesTheRows) {
    TFmMainLoad* w = open();
    dialogs.applyToAll = true;
    const QString day = QStringLiteral("2025-12-31");
    const QColor plain, blue(Qt::blue);
    const QString none, reason = QStringLiteral("Нет средств");
    struct Step {
        QAction* item;
        uikit::TDBGridEh* source;
        uikit::TDBGridEh* target;
        QString expected; // %1 id, %2 version; %3 attachment id, %4 its version
        QColor colour;    // of the moved rows in the target grid
        QString remark;   // their "Комментарий" (null: the target has no such column)
    };
    const QString dates = QStringLiteral(" BANK_DATE=\"%1\" CARRY_DATE=\"%1\"/>").arg(day);
    const QString commit = QStringLiteral("<DOCUMENT action=\"user_commit\" class=\"13\" ID=\"%1\" VERSION=\"%2\"/>");
    const QString cancel = QStringLiteral("<DOCUMENT action=\"cancel\" class=\"5\" ID=\"%3\" VERSION=\"%4\"/>");
    const QString spawnDecline =
        QStringLiteral("<DOCUMENT action=\"spawn_decline\" class=\"13\" ID=\"%1\" VERSION=\"%2\" REMARK=\"Нет "
                       "средств\"") +
        dates;
    const QList<Step> steps = {
        {w->aDBeginProcessOk, w->DBGridDBegin, w->DBGridDProcess,
         QStringLiteral("<DOCUMENT action=\"spawn_finish\" class=\"13\" ID=\"%1\" VERSION=\"%2\"") + dates, plain,
         QStringLiteral("")},
        {w->aDProcessComplete, w->DBGridDProcess, w->DBGridDComplete, commit, plain, QStringLiteral("")},
        {w->aDCompleteBegin, w->DBGridDComplete, w->DBGridDBegin, cancel, plain, none},
        // A refusal: blue and with its reason while it waits to be reconciled.
        {w->aDBeginProcessCancel, w->DBGridDBegin, w->DBGridDProcess, spawnDecline, blue, reason},
        {w->aDProcessBegin, w->DBGridDProcess, w->DBGridDBegin,
         QStringLiteral("<DOCUMENT action=\"delete\" class=\"5\" ID=\"%3\" VERSION=\"%4\"/>"), plain, none},
        // The refusal taken back takes its reason along.
        {w->aDBeginCompleteOk, w->DBGridDBegin, w->DBGridDComplete,
         QStringLiteral("<DOCUMENT action=\"user_commit\" class=\"13\" ID=\"%1\" VERSION=\"%2\"") + dates, plain,
         QStringLiteral("")},
        {w->aDCompleteBegin, w->DBGridDComplete, w->DBGridDBegin, cancel, plain, none},
        {w->aDBeginCompleteCancel, w->DBGridDBegin, w->DBGridDComplete,
         QStringLiteral("<DOCUMENT action=\"user_decline\" class=\"13\" ID=\"%1\" VERSION=\"%2\" REMARK=\"Нет "
                        "средств\"") +
             dates,
         blue, reason},
        {w->aDCompleteBegin, w->DBGridDComplete, w->DBGridDBegin, cancel, plain, none},
        // "Сквитовать" of a refused order confirms the refusal.
        {w->aDBeginProcessCancel, w->DBGridDBegin, w->DBGridDProcess, spawnDecline, blue, reason},
        {w->aDProcessComplete, w->DBGridDProcess, w->DBGridDComplete,
         QStringLiteral("<DOCUMENT action=\"user_decline\" class=\"13\" ID=\"%1\" VERSION=\"%2\"/>"), blue, reason},
        {w->aKBeginDelete, w->DBGridKBegin, w->DBGridKProcess,
         QStringLiteral("<DOCUMENT action=\"delete\" class=\"24\" ID=\"%1\" VERSION=\"%2\"/>"), plain, none},
    };
    QStringList moving; // the two orders travel through the debit grids
    for (const Step& s : steps) {
        SCOPED_TRACE(s.item->objectName().toStdString() + " to " + s.target->objectName().toStdString());
        cds::TClientDataSet& src = *s.source->DataSet();
        QStringList marked;
        if (s.source == w->DBGridKBegin || moving.isEmpty()) {
            marked = markTwo(s.source);
            if (s.source != w->DBGridKBegin) moving = marked;
        } else {
            for (const QString& id : moving) {
                ASSERT_TRUE(src.Locate(QStringLiteral("ID"), rtl::Variant(id.toLongLong())));
                s.source->BookmarkCheck();
            }
            marked = moving;
        }
        ASSERT_EQ(marked.size(), 2);
        QStringList expected;
        for (const QString& id : marked) {
            QString link, linkVersion;
            if (s.expected.contains(QLatin1String("%3"))) {
                qimlib::TRunQuery q;
                q.addLong(id.toLongLong());
                const xmldom::Document d = q.RunDocument(
                    QStringLiteral("Select L.Id, L.Version From PayOrder P Join Document D On D.Parent_Id = "
                                   "P.Document_Id And D.DispStatus_Id > -1 Join PayOrder L On L.Document_Id = D.Id "
                                   "And L.DocumentClass_Id = 5 Where P.Id = ?"));
                link = d.documentElement().firstChild().getAttribute(QStringLiteral("ID"));
                linkVersion = d.documentElement().firstChild().getAttribute(QStringLiteral("VERSION"));
                expected
                    << QString(s.expected).replace(QLatin1String("%3"), link).replace(QLatin1String("%4"), linkVersion);
            } else {
                expected << QString(s.expected).arg(id, version(id));
            }
        }
        const size_t from = jobsSent().size();
        const int commentsBefore = dialogs.commentDialogs;
        s.item->trigger();
        EXPECT_TRUE(dialogs.messages.isEmpty()) << dialogs.messages.join(u'\n').toStdString();
        dialogs.messages.clear();
        EXPECT_EQ(documentCalls(from), expected);
        const bool declined = s.item == w->aDBeginProcessCancel || s.item == w->aDBeginCompleteCancel;
        EXPECT_EQ(dialogs.commentDialogs - commentsBefore, declined ? 1 : 0) << "asked once with apply to all";
        EXPECT_TRUE(s.source->Bookmark().isEmpty());
        cds::TClientDataSet& target = *s.target->DataSet();
        for (const QString& id : marked) {
            EXPECT_FALSE(ids(src).contains(id)) << id.toStdString() << " left the source grid";
            if (s.target == w->DBGridKProcess) continue;
            EXPECT_EQ(ids(target).count(id), 1) << id.toStdString() << " is in the target grid once";
            ASSERT_TRUE(target.Locate(QStringLiteral("ID"), rtl::Variant(id.toLongLong())));
            EXPECT_EQ(s.target->OnGetCellColor ? s.target->OnGetCellColor(target.CurrentRecord(), QString()) : QColor(),
                      s.colour)
                << id.toStdString();
            if (!s.remark.isNull()) {
                EXPECT_EQ(target.FieldByName(QStringLiteral("REMARK"))->AsString(), s.remark) << id.toStdString();
                EXPECT_EQ(cellText(s.target, QStringLiteral("REMARK")), s.remark) << id.toStdString();
            }
        }
        EXPECT_EQ(w->ButtonExecute->text(), QStringLiteral("Загрузить"));
        EXPECT_TRUE(zembo::AppEnable);
    }
    EXPECT_EQ(w->ProgressBar->value(), 0);
}

// A run over more marked rows than the grids take at once (they show the
// run's changes every so many rows and at its end) ends as one that shows each
// row at once: every order reconciled in the order of its row, the source
// empty and unmarked, the target holding its rows and then the reconciled ones
// in order, on the last one, its view, footers and marks those of its dataset
// (the footers also those the grid has when read anew). A filter on the target
// stays on through the run and hides the rows it hides, no others.
class MainLoadLongRun : public MainLoadWindow {
protected:
    MainLoadLongRun() { demoOrders = 400; }
    // a statement attachment for every unsent order of budget 10
    void attachEveryUnsentOrder() {
        server->exec(QStringLiteral(
            "INSERT INTO Document (Id, Parent_Id, DocumentClass_Id, DispStatus_Id, Amount, Carry_Date, Version) "
            "SELECT 5000000 + P.Id, P.Document_Id, 5, 1, P.Amount, P.Doc_Date, 1 FROM PayOrder P WHERE "
            "P.DocumentClass_Id = 13 AND P.DispStatus_Id = 16 AND P.Budget_Id = 10"));
        server->exec(QStringLiteral(
            "INSERT INTO PayOrder (Id, Version, Document_Id, DocumentClass_Id, DispStatus_Id, ExtStatus_Id, "
            "Budget_Id, Doc_Number, Doc_Date, Amount, Carry_Date) SELECT 5000000 + P.Id, 1, 5000000 + P.Id, 5, 1, 0, "
            "P.Budget_Id, P.Doc_Number, P.Doc_Date, P.Amount, P.Doc_Date FROM PayOrder P WHERE "
            "P.DocumentClass_Id = 13 AND P.DispStatus_Id = 16 AND P.Budget_Id = 10"));
    }
};

// A run takes the marks in the order they were made, wherever their rows
// stand: marked from the last row up, the orders are reconciled last first,
// and the rows left unmarked stay.
TEST_F(MainLoadLongRun, MarksAreTakenInTheOrderTheyWereMade) {
    attachEveryUnsentOrder();
    TFmMainLoad* w = open();
    cds::TClientDataSet& src = w->CDSDProcess;
    const QStringList rows = ids(src);
    ASSERT_GT(rows.size(), 200);
    QStringList marked, left;
    for (int r = int(rows.size()); r >= 1; --r) {
        src.SetRecNo(r);
        if (r % 3 == 0) {
            left.prepend(rows[r - 1]);
            continue;
        }
        w->DBGridDProcess->BookmarkCheck();
        marked << rows[r - 1];
    }
    server->options().jobLogLimit = 100000;
    server->clearJobLog();
    w->aDProcessComplete->trigger();
    const QStringList calls = documentCalls(0);
    ASSERT_EQ(calls.size(), marked.size());
    for (int i = 0; i < calls.size(); ++i)
        ASSERT_TRUE(calls[i].contains(QStringLiteral(" ID=\"%1\"").arg(marked[i]))) << calls[i].toStdString();
    EXPECT_EQ(ids(src), left);
}

TEST_F(MainLoadLongRun, ALongRunEndsAsOneRowAtATime) {
    attachEveryUnsentOrder();
    TFmMainLoad* w = open();
    cds::TClientDataSet& src = w->CDSDProcess;
    cds::TClientDataSet& target = w->CDSDComplete;
    const QStringList toReconcile = ids(src);
    ASSERT_GT(toReconcile.size(), 200) << "more rows than the grids take at once";
    const QStringList before = ids(target);
    w->DBGridDProcess->MarkAll();
    server->options().jobLogLimit = 100000; // every job of the run kept
    server->clearJobLog();
    const QString hidden = toReconcile[toReconcile.size() / 2];
    const QString filter = QStringLiteral("ID <> %1").arg(hidden);
    target.SetFilter(filter);
    w->aDProcessComplete->trigger();
    EXPECT_EQ(target.Filter(), filter);
    EXPECT_FALSE(ids(target).contains(hidden));
    EXPECT_EQ(target.RecordCount(), before.size() + toReconcile.size() - 1);
    target.SetFilter(QString());
    EXPECT_TRUE(dialogs.messages.isEmpty()) << dialogs.messages.join(u'\n').toStdString();
    EXPECT_EQ(TActionMainLoad::Instance().LastRun.Processed, toReconcile.size());
    const QStringList calls = documentCalls(0);
    ASSERT_EQ(calls.size(), toReconcile.size());
    for (int i = 0; i < calls.size(); ++i)
        ASSERT_TRUE(calls[i].contains(QStringLiteral(" ID=\"%1\"").arg(toReconcile[i]))) << calls[i].toStdString();
    EXPECT_EQ(src.RecordCount(), 0);
    EXPECT_TRUE(w->DBGridDProcess->Bookmark().isEmpty());
    EXPECT_EQ(target.FieldByName(QStringLiteral("ID"))->AsString(), toReconcile.last()) << "on the last one";
    QStringList moved = ids(target), expected = before + toReconcile;
    const QStringList order = moved;
    std::sort(moved.begin(), moved.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(moved, expected);
    for (uikit::TDBGridEh* g : {w->DBGridDProcess, w->DBGridDComplete}) {
        SCOPED_TRACE(g->objectName().toStdString());
        EXPECT_EQ(g->View()->model()->rowCount(), g->DataSet()->RecordCount());
        EXPECT_EQ(g->View()->verticalHeader()->count(), g->DataSet()->RecordCount()) << "the view was told";
    }
    const auto footers = [](uikit::TDBGridEh* g) {
        QStringList texts;
        for (int c = 0; c < g->Columns().Count(); ++c) texts << g->FooterText(c);
        return texts;
    };
    const QStringList sourceFooters = footers(w->DBGridDProcess), targetFooters = footers(w->DBGridDComplete);
    EXPECT_FALSE(targetFooters.join(QString()).isEmpty());
    w->aRefreshExecute(nullptr);
    EXPECT_EQ(ids(target), order) << "the grid's own order, as when read anew";
    EXPECT_EQ(footers(w->DBGridDProcess), sourceFooters);
    EXPECT_EQ(footers(w->DBGridDComplete), targetFooters);
    EXPECT_EQ(w->ButtonExecute->text(), QStringLiteral("Загрузить"));
}

// "Удалить" on a credit document that is also partly linked: it leaves
// "Кредитовые документы" and "Кредитовые документы к квитовке" alike.
TEST_F(MainLoadWindow, ACreditDeletedLeavesTheToReconcileGridAsWell) {
    TFmMainLoad* w = open();
    w->CDSKBegin.First();
    const QString id = w->CDSKBegin.FieldByName(QStringLiteral("ID"))->AsString();
    server->exec(QStringLiteral("INSERT INTO Document (Parent_Id, DocumentClass_Id, DispStatus_Id, Amount, Carry_Date, "
                                "Version) SELECT Document_Id, 5, 1, Round(Amount / 2, 2), '2025-12-31', 1 FROM "
                                "PayOrder WHERE Id = %1")
                     .arg(id));
    QTest::mouseClick(w->ButtonRefresh, Qt::LeftButton);
    ASSERT_TRUE(ids(w->CDSKProcess).contains(id));
    ASSERT_TRUE(ids(w->CDSKBegin).contains(id));
    const int process = w->CDSKProcess.RecordCount(), begin = w->CDSKBegin.RecordCount();
    ASSERT_TRUE(w->CDSKProcess.Locate(QStringLiteral("ID"), rtl::Variant(id.toLongLong())));
    w->DBGridKProcess->BookmarkCheck();
    ASSERT_TRUE(w->CDSKBegin.Locate(QStringLiteral("ID"), rtl::Variant(id.toLongLong())));
    w->DBGridKBegin->BookmarkCheck();
    const size_t from = jobsSent().size();
    w->aKBeginDelete->trigger();
    EXPECT_EQ(documentCalls(from),
              QStringList{QStringLiteral("<DOCUMENT action=\"delete\" class=\"24\" ID=\"%1\" VERSION=\"1\"/>").arg(id)});
    EXPECT_FALSE(ids(w->CDSKBegin).contains(id));
    EXPECT_FALSE(ids(w->CDSKProcess).contains(id));
    EXPECT_EQ(w->CDSKBegin.RecordCount(), begin - 1);
    EXPECT_EQ(w->CDSKProcess.RecordCount(), process - 1);
    EXPECT_TRUE(w->DBGridKProcess->Bookmark().isEmpty()) << "its mark goes with it";
    EXPECT_TRUE(dialogs.messages.isEmpty()) << dialogs.messages.join(u'\n').toStdString();
}

// A run is broken off with the button "Прервать" or with Escape, from its
// first row on and in every later run: the question is asked, the rows after
// the current one stay marked.
TEST_F(MainLoadWindow, TheButtonAndEscapeBreakOffEveryRun) {
    TFmMainLoad* w = open();
    activate(w);
    struct Way {
        const char* name;
        std::function<void()> press;
    } ways[] = {
        {"the button", [&] { QTest::mouseClick(w->ButtonExecute, Qt::LeftButton); }},
        {"Escape", [&] { QTest::keyClick(w->DBGridDBegin->View(), Qt::Key_Escape); }},
    };
    for (const Way& way : ways)
        for (int run = 1; run <= 2; ++run) {
            SCOPED_TRACE(std::string(way.name) + ", run " + std::to_string(run));
            w->DBGridDBegin->BookmarkUnCheckAll();
            const QStringList marked = markTwo(w->DBGridDBegin, 3);
            dialogs.messages.clear();
            bool pressed = false;
            // The user presses once the run is under way.
            const auto c = QObject::connect(w->ProgressBar, &QProgressBar::valueChanged, w, [&](int value) {
                if (pressed || value < 1 || w->ButtonAction() != w->aBreak) return;
                pressed = true;
                EXPECT_EQ(w->ButtonExecute->text(), QStringLiteral("Прервать"));
                way.press();
            });
            const size_t from = jobsSent().size();
            w->aDBeginProcessOk->trigger();
            QObject::disconnect(c);
            EXPECT_TRUE(pressed);
            EXPECT_EQ(dialogs.messages, QStringList{QStringLiteral("Информация|Прервать выполнение задания ?")});
            EXPECT_EQ(documentCalls(from).size(), 1);
            EXPECT_EQ(w->DBGridDBegin->Bookmark().size(), 2);
            EXPECT_TRUE(w->isVisible()) << "Escape does not close the window during a run";
            EXPECT_EQ(w->ButtonExecute->text(), QStringLiteral("Загрузить"));
        }
}

// A document the script reports while its row is shown where it belongs:
// the row is replaced by the one read now (on either side), so the grid and
// its footers count it once; its mark stays.
TEST_F(MainLoadWindow, AReReadReplacesTheRowTheGridShows) {
    TFmMainLoad* w = open();
    struct Side {
        const char* cls;
        uikit::TDBGridEh* grid;
    } sides[] = {{"13", w->DBGridDBegin}, {"24", w->DBGridKBegin}};
    for (const Side& side : sides) {
        SCOPED_TRACE(side.cls);
        cds::TClientDataSet& ds = *side.grid->DataSet();
        const int rows = ds.RecordCount();
        const QString count = side.grid->FooterText(0);
        ds.First();
        ds.Next();
        const QString id = ds.FieldByName(QStringLiteral("ID"))->AsString();
        const double amount = ds.FieldByName(QStringLiteral("AMOUNT"))->AsFloat();
        side.grid->BookmarkCheck();
        // The document changed on the server since the grid read it.
        server->exec(QStringLiteral("UPDATE PayOrder SET Amount = Amount + 1 WHERE Id = %1").arg(id));
        ds.First();
        fs::TfsParams params(2);
        params[0] = fs::Variant(QString::fromLatin1(side.cls));
        params[1] = fs::Variant(id);
        w->CallMethod(fs::Variant(), nullptr, QStringLiteral("VISUALMAINLOAD"), params);
        EXPECT_EQ(ds.RecordCount(), rows);
        EXPECT_EQ(ids(ds).count(id), 1);
        EXPECT_EQ(side.grid->FooterText(0), count);
        ASSERT_TRUE(ds.Locate(QStringLiteral("ID"), rtl::Variant(id.toLongLong())));
        EXPECT_DOUBLE_EQ(ds.FieldByName(QStringLiteral("AMOUNT"))->AsFloat(), amount + 1) << "the row read now";
        EXPECT_EQ(side.grid->Bookmark().size(), 1);
        EXPECT_TRUE(side.grid->IsRowMarked(ds.Row()));
    }
}

// A server error in the middle of a run ends it at that row: the rows before
// stay processed and moved, that row and the ones after stay marked, the
// window is back to idle and the error is shown.
TEST_F(MainLoadWindow, AServerErrorEndsTheRunAtItsRow) {
    TFmMainLoad* w = open();
    qimserver::FaultRule fault;
    fault.root = QStringLiteral("DOCUMENT");
    fault.action = QStringLiteral("spawn_finish");
    fault.skip = 1;
    fault.code = 500;
    fault.message = QStringLiteral("QIM-0500 Сервер занят");
    server->addFault(fault);
    const QStringList marked = markTwo(w->DBGridDBegin, 3);
    const size_t from = jobsSent().size();
    w->aDBeginProcessOk->trigger();
    EXPECT_EQ(documentCalls(from).size(), 2) << "the third row is not tried";
    ASSERT_EQ(dialogs.messages.size(), 1);
    EXPECT_TRUE(dialogs.messages[0].startsWith(QStringLiteral("error|"))) << dialogs.messages[0].toStdString();
    EXPECT_TRUE(dialogs.messages[0].contains(QStringLiteral("Сервер занят"))) << dialogs.messages[0].toStdString();
    EXPECT_FALSE(ids(w->CDSDBegin).contains(marked[0]));
    EXPECT_TRUE(ids(w->CDSDProcess).contains(marked[0]));
    QStringList left;
    for (const QString& key : w->DBGridDBegin->Bookmark()) {
        ASSERT_TRUE(w->CDSDBegin.Locate(QStringLiteral("KEYDOCID"), rtl::Variant(key)));
        left << w->CDSDBegin.FieldByName(QStringLiteral("ID"))->AsString();
    }
    EXPECT_EQ(left, marked.mid(1));
    EXPECT_EQ(w->ButtonExecute->text(), QStringLiteral("Загрузить"));
    EXPECT_TRUE(zembo::AppEnable);
    EXPECT_EQ(w->ProgressBar->value(), 0);
    EXPECT_TRUE(w->StatusBar->currentMessage().isEmpty());
}

TEST_F(MainLoadWindow, CommentDialogBreakAndRowsThatCannotBeProcessed) {
    TFmMainLoad* w = open();
    // Cancelling the comment at the first row processes nothing.
    QStringList marked = markTwo(w->DBGridDBegin);
    dialogs.commentResult = QDialog::Rejected;
    size_t from = jobsSent().size();
    w->aDBeginProcessCancel->trigger();
    EXPECT_TRUE(documentCalls(from).isEmpty());
    EXPECT_EQ(w->DBGridDBegin->Bookmark().size(), 2);
    // Without "apply to all" the dialog asks for every row.
    dialogs.commentResult = QDialog::Accepted;
    dialogs.applyToAll = false;
    dialogs.commentDialogs = 0;
    w->aDBeginProcessCancel->trigger();
    EXPECT_EQ(dialogs.commentDialogs, 2);
    EXPECT_EQ(documentCalls(from).size(), 2);

    // A break confirmed after the first row leaves the second marked.
    marked = markTwo(w->DBGridDBegin);
    bool breakShown = false;
    // "Прервать" confirmed once the first row is done.
    const auto connection = QObject::connect(w->ProgressBar, &QProgressBar::valueChanged, w, [&](int value) {
        if (value != 1) return;
        breakShown = w->ButtonAction() == w->aBreak && w->ButtonExecute->text() == QStringLiteral("Прервать");
        w->aBreakExecute();
    });
    from = jobsSent().size();
    w->aDBeginProcessOk->trigger();
    QObject::disconnect(connection);
    EXPECT_TRUE(breakShown);
    EXPECT_EQ(documentCalls(from).size(), 1);
    EXPECT_EQ(w->DBGridDBegin->Bookmark().size(), 1);
    w->CDSDBegin.Locate(QStringLiteral("KEYDOCID"), rtl::Variant(w->DBGridDBegin->Bookmark().first()));
    EXPECT_EQ(w->CDSDBegin.FieldByName(QStringLiteral("ID"))->AsString(), marked[1]);
    EXPECT_EQ(w->ButtonAction(), w->aExecute);
    EXPECT_TRUE(dialogs.messages.contains(QStringLiteral("Информация|Прервать выполнение задания ?")));
    w->DBGridDBegin->BookmarkUnCheckAll();

    // With no row marked the current row is processed, and only it.
    w->CDSDBegin.First();
    const QString current = w->CDSDBegin.FieldByName(QStringLiteral("ID"))->AsString();
    from = jobsSent().size();
    w->aDBeginProcessOk->trigger();
    ASSERT_EQ(documentCalls(from).size(), 1);
    EXPECT_TRUE(documentCalls(from)[0].contains(QStringLiteral("ID=\"%1\"").arg(current)));

    // Rows that cannot be processed stay, unmarked, and are reported: a mark
    // whose row has gone, an order of another class, an order whose statement
    // attachment was removed meanwhile.
    dialogs.messages.clear();
    markTwo(w->DBGridDBegin);
    w->DBGridDBegin->Bookmark() << QStringLiteral("no-such-key");
    w->CDSDBegin.First();
    w->CDSDBegin.Edit();
    w->CDSDBegin.FieldByName(QStringLiteral("DOCUMENTCLASS_ID"))->SetAsLargeInt(99);
    w->CDSDBegin.Post();
    const QString otherClass = w->CDSDBegin.FieldByName(QStringLiteral("ID"))->AsString();
    from = jobsSent().size();
    w->aDBeginProcessOk->trigger();
    EXPECT_EQ(documentCalls(from).size(), 1) << "only the order of class 13";
    EXPECT_TRUE(w->DBGridDBegin->Bookmark().isEmpty()) << "no mark is taken again and again";
    EXPECT_TRUE(ids(w->CDSDBegin).contains(otherClass));
    const TActionMainLoad::TRunReport& report = TActionMainLoad::Instance().LastRun;
    EXPECT_EQ(report.Processed, 1);
    EXPECT_EQ(report.Skipped.size(), 1);
    EXPECT_EQ(report.Lost, QStringList{QStringLiteral("no-such-key")});
    ASSERT_EQ(dialogs.messages.size(), 1);
    EXPECT_TRUE(dialogs.messages[0].startsWith(QStringLiteral("Информация|Обработано документов: 1\rПропущено: 1")));

    ASSERT_GT(w->CDSDProcess.RecordCount(), 0);
    w->CDSDProcess.First();
    const QString order = w->CDSDProcess.FieldByName(QStringLiteral("ID"))->AsString();
    w->DBGridDProcess->BookmarkCheck();
    {
        qimlib::TRunQuery q;
        q.addLong(order.toLongLong());
        const xmldom::Document d = q.RunDocument(
            QStringLiteral("Select L.Id, L.Version From PayOrder P Join Document D On D.Parent_Id = P.Document_Id And "
                           "D.DispStatus_Id > -1 Join PayOrder L On L.Document_Id = D.Id Where P.Id = ?"));
        const xmldom::Node row = d.documentElement().firstChild();
        qimlib::ExecProc(
            QStringLiteral("DOCUMENT"),
            rtl::VarArrayOf({rtl::Variant(QStringLiteral("action")), rtl::Variant(QStringLiteral("delete")),
                             rtl::Variant(QStringLiteral("class")), rtl::Variant(QStringLiteral("5")),
                             rtl::Variant(QStringLiteral("ID")), rtl::Variant(row.getAttribute(QStringLiteral("ID"))),
                             rtl::Variant(QStringLiteral("VERSION")),
                             rtl::Variant(row.getAttribute(QStringLiteral("VERSION")))}),
            QStringLiteral("10"));
    }
    from = jobsSent().size();
    w->aDProcessBegin->trigger();
    EXPECT_TRUE(documentCalls(from).isEmpty()) << "no call with an empty ID or VERSION";
    EXPECT_TRUE(ids(w->CDSDProcess).contains(order));
    EXPECT_TRUE(TActionMainLoad::Instance().LastRun.Skipped.value(0).contains(QStringLiteral("нет приложения")));
}

TEST_F(MainLoadWindow, ColoursFilterAndTheScriptsReRead) {
    TFmMainLoad* w = open();
    // Credit rows: red past the amount, blue when partly reconciled.
    struct Colour {
        double amount, process, complete;
        QColor expected;
    } colours[] = {{100, 60, 0, Qt::blue},
                   {100, 60, 50, Qt::red},
                   {100, 0, 0, QColor()},
                   {100, 40, 60, QColor()},
                   {-100, 0, -110, Qt::red}};
    cds::TClientDataSet& k = w->CDSKProcess;
    for (const Colour& c : colours) {
        k.Append();
        k.FieldByName(QStringLiteral("ID"))->SetAsLargeInt(1);
        k.FieldByName(QStringLiteral("AMOUNT"))->SetAsFloat(c.amount);
        k.FieldByName(QStringLiteral("AMOUNT_PROCESS"))->SetAsFloat(c.process);
        k.FieldByName(QStringLiteral("AMOUNT_COMPLETE"))->SetAsFloat(c.complete);
        k.Post();
        EXPECT_EQ(w->DBGridKProcess->OnGetCellColor(k.CurrentRecord(), QStringLiteral("AMOUNT")), c.expected)
            << c.amount << " " << c.process << " " << c.complete;
        EXPECT_DOUBLE_EQ(k.FieldByName(QStringLiteral("AMOUNT_OST"))->AsFloat(), c.amount - c.process - c.complete);
        k.Delete();
    }

    // Two accounts in the filter: only their rows on both sides; the panel
    // hidden: no filter.
    w->WMSysCommand(SC_FILTER_PANEL);
    ASSERT_TRUE(w->pnlFilter->isVisible());
    w->CDSDBegin.First();
    const QString acc = w->CDSDBegin.FieldByName(QStringLiteral("ACC_ID"))->AsString();
    const int all = w->CDSDBegin.RecordCount();
    w->edtOrgAccount->setToolTip(acc + QStringLiteral(",999999"));
    w->edtOrgAccount->setText(QStringLiteral("\"счёт\""));
    EXPECT_EQ(w->CDSDBegin.Filter(), QStringLiteral(" Acc_Id = %1 Or  Acc_Id = 999999").arg(acc));
    EXPECT_LT(w->CDSDBegin.RecordCount(), all);
    for (w->CDSDBegin.First(); !w->CDSDBegin.Eof(); w->CDSDBegin.Next())
        EXPECT_EQ(w->CDSDBegin.FieldByName(QStringLiteral("ACC_ID"))->AsString(), acc);

    // A document re-read by a script: it leaves "Дебетовые документы", shows
    // up in the to-reconcile grid, and its hidden account joins the filter.
    QString other;
    {
        qimlib::TRunQuery q;
        q.addStr(acc);
        const xmldom::Document d = q.RunDocument(QStringLiteral(
            "Select P.Id, P.Version From PayOrder P Where P.DocumentClass_Id = 13 And P.DispStatus_Id = 16 And "
            "P.Budget_Id = 10 And P.Pay_Acc_Id <> ? And Not Exists (Select Null From Document D Where D.Parent_Id = "
            "P.Document_Id And D.DispStatus_Id > -1)"));
        const xmldom::Node row = d.documentElement().firstChild();
        other = row.getAttribute(QStringLiteral("ID"));
        qimlib::ExecProc(
            QStringLiteral("DOCUMENT"),
            rtl::VarArrayOf({rtl::Variant(QStringLiteral("action")), rtl::Variant(QStringLiteral("spawn_finish")),
                             rtl::Variant(QStringLiteral("class")), rtl::Variant(QStringLiteral("13")),
                             rtl::Variant(QStringLiteral("ID")), rtl::Variant(other),
                             rtl::Variant(QStringLiteral("VERSION")),
                             rtl::Variant(row.getAttribute(QStringLiteral("VERSION"))),
                             rtl::Variant(QStringLiteral("BANK_DATE")), rtl::Variant(QStringLiteral("2025-12-31"))}),
            QStringLiteral("10"));
    }
    fs::TfsParams params(2);
    params[0] = fs::Variant(QStringLiteral("13"));
    params[1] = fs::Variant(other);
    w->CallMethod(fs::Variant(), nullptr, QStringLiteral("VISUALMAINLOAD"), params);
    w->CDSDProcess.SetFilter(QString());
    EXPECT_TRUE(ids(w->CDSDProcess).contains(other));
    EXPECT_TRUE(w->edtOrgAccount->toolTip().startsWith(acc + QStringLiteral(",999999,")));
    EXPECT_TRUE(w->edtOrgAccount->text().startsWith(QStringLiteral("\"счёт\",\"")));
    w->CDSDBegin.SetFilter(QString());
    EXPECT_FALSE(ids(w->CDSDBegin).contains(other));
    // A class other than 13 and 24 changes nothing.
    params[0] = fs::Variant(QStringLiteral("5"));
    const int process = w->CDSDProcess.RecordCount();
    w->CallMethod(fs::Variant(), nullptr, QStringLiteral("VISUALMAINLOAD"), params);
    EXPECT_EQ(w->CDSDProcess.RecordCount(), process);
    w->WMSysCommand(SC_FILTER_PANEL);
    EXPECT_TRUE(w->CDSDBegin.Filter().isEmpty());
}

// A side is read only when the configuration turns it on and the user may
// work with its document class; missing access to a side turned on is said
// once per refresh, naming the sides.
TEST_F(MainLoadWindow, SidesOffOrWithoutAccessStayEmpty) {
    const QString debit = QStringLiteral("- Исходящие платёжные поручения");
    const QString credit = QStringLiteral("- Приложение к выписке кредитовое");
    const QString head = QStringLiteral("Предупреждение|У вас нет прав для работы с документами:\r");
    struct Case {
        const char* name;
        bool debitOn, creditOn;
        int access13, access24;
        bool debitRead, creditRead;
        QString warning; // empty: none
    } cases[] = {
        {"all", true, true, 3, 3, true, true, {}},
        {"debit off", false, true, 3, 3, false, true, {}},
        {"credit off", true, false, 3, 3, true, false, {}},
        {"no access to orders", true, true, 0, 3, false, true, head + debit},
        {"no access to credits", true, true, 3, 0, true, false, head + u'\n' + credit},
        {"no access to either", true, true, 0, 0, false, false, head + debit + u'\n' + credit},
        {"no access, both off", false, false, 0, 0, false, false, {}},
        {"no access to a side that is off", false, true, 0, 3, false, true, {}},
    };
    const auto yes = [](bool on) { return on ? QStringLiteral("Да") : QStringLiteral("Нет"); };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeCfg({{QStringLiteral("Исходящие платёжные поручения"), yes(c.debitOn)},
                  {QStringLiteral("Приложения к выписке кредитовые"), yes(c.creditOn)}});
        server->exec(QStringLiteral("UPDATE DocClassAccess SET AccessMode = %1 WHERE SysUser_Id = 1 AND "
                                    "DocumentClass_Id = 13")
                         .arg(c.access13));
        server->exec(QStringLiteral("UPDATE DocClassAccess SET AccessMode = %1 WHERE SysUser_Id = 1 AND "
                                    "DocumentClass_Id = 24")
                         .arg(c.access24));
        dialogs.messages.clear();
        TFmMainLoad* w = open();
        for (cds::TClientDataSet* ds : {&w->CDSDBegin, &w->CDSDComplete})
            EXPECT_EQ(ds->RecordCount() > 0, c.debitRead) << ds->objectName().toStdString();
        EXPECT_EQ(w->CDSKBegin.RecordCount() > 0, c.creditRead);
        EXPECT_EQ(dialogs.messages, c.warning.isEmpty() ? QStringList() : QStringList{c.warning});
        delete w;
    }
    // Processing not allowed: the actions are there while their grid has rows, and cannot be used.
    server->exec(QStringLiteral("UPDATE DocClassAccess SET AccessMode = 3"));
    writeCfg({{QStringLiteral("Возможность обрабатывать документы"), QStringLiteral("Нет")}});
    TFmMainLoad* w = open();
    w->ApplicationEventsMessage();
    for (QAction* a : {w->aDBeginCompleteOk, w->aDBeginCompleteCancel, w->aDBeginProcessOk, w->aDBeginProcessCancel,
                       w->aDCompleteBegin, w->aKBeginDelete}) {
        EXPECT_TRUE(a->isVisible()) << a->objectName().toStdString();
        EXPECT_FALSE(a->isEnabled()) << a->objectName().toStdString();
    }
    EXPECT_FALSE(w->aDProcessComplete->isVisible()) << "no row to reconcile";
}

// A change of the date re-reads the two reconciled grids only; a script's
// SetDate moves the date and re-reads all six at once.
TEST_F(MainLoadWindow, ADateChangeAndSetDateReadTheGridsAgain) {
    TFmMainLoad* w = open();
    const int begin = w->CDSDBegin.RecordCount(), credits = w->CDSKBegin.RecordCount();
    ASSERT_GT(w->CDSDComplete.RecordCount(), 0);
    size_t from = jobsSent().size();
    w->Data->setDate(QDate(2025, 12, 30)); // as the user picks it
    EXPECT_EQ(gridQueries(from).size(), 2u);
    EXPECT_EQ(w->CDSDComplete.RecordCount(), 0) << "nothing reconciled on the 30th";
    EXPECT_EQ(w->CDSDBegin.RecordCount(), begin);
    EXPECT_EQ(w->CDSKBegin.RecordCount(), credits);
    from = jobsSent().size();
    w->Data->setDate(QDate(2025, 12, 31));
    EXPECT_EQ(gridQueries(from).size(), 2u);
    EXPECT_GT(w->CDSDComplete.RecordCount(), 0);

    // The load script calls SetDate, then makes its document: the six grids
    // were read for the new date before that. (The procedure is the window's:
    // the script is compiled in its scope.)
    fs::TfsScript script(w->fsCustom.get());
    script.Lines = QStringLiteral("function Load(XML: Variant): Boolean;\n"
                                  "begin\n"
                                  "  SetDate(EncodeDate(2025, 12, 30));\n"
                                  "  ExecProc('DOCUMENT', VarArrayOf(['action', 'insert', 'class', '24', "
                                  "'Doc_Number', 'K2', 'Amount', '1']));\n"
                                  "  Result := True;\n"
                                  "end;\n")
                       .split(u'\n');
    ASSERT_TRUE(script.Compile(cfg + QStringLiteral("/setdate.pfe"))) << script.ErrorMsg.toStdString();
    writeCfg({{QStringLiteral("Исполняемый модуль"), QStringLiteral("setdate.pfe")}});
    QTest::mouseClick(w->ButtonRefresh, Qt::LeftButton);
    touch(cfg + QStringLiteral("/in/st1.xml"));
    w->TimerTimer();
    from = jobsSent().size();
    QTest::mouseClick(w->ButtonExecute, Qt::LeftButton);
    EXPECT_TRUE(dialogs.messages.isEmpty()) << dialogs.messages.join(u'\n').toStdString();
    EXPECT_EQ(w->Data->date(), QDate(2025, 12, 30));
    const auto jobs = jobsSent();
    size_t marker = from;
    while (marker < jobs.size() && !jobs[marker].contains(QLatin1String("Doc_Number=\"K2\""))) ++marker;
    ASSERT_LT(marker, jobs.size());
    const QStringList before = gridQueries(from, marker);
    EXPECT_EQ(before.size(), 6);
    EXPECT_EQ(before.filter(QStringLiteral("PARAM2=\"2025-12-30\"")).size(), 2) << "the reconciled grids of the 30th";
}

// "Загрузить" after the configuration file was changed only refreshes, with
// the information box; the next one loads.
TEST_F(MainLoadWindow, AChangedConfigurationIsReadBeforeAnyLoad) {
    TFmMainLoad* w = open();
    touch(cfg + QStringLiteral("/in/st1.xml"));
    w->TimerTimer();
    {
        QFile f(cfg + QStringLiteral("/load.cfg"));
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        ASSERT_TRUE(f.setFileTime(f.fileTime(QFileDevice::FileModificationTime).addSecs(5),
                                  QFileDevice::FileModificationTime));
    }
    const size_t from = jobsSent().size();
    QTest::mouseClick(w->ButtonExecute, Qt::LeftButton);
    EXPECT_EQ(dialogs.messages, QStringList{QStringLiteral("Информация|    Конфигурация была изменена,\rбудет "
                                                           "произведено только обновление")});
    EXPECT_FALSE(QFile::exists(cfg + QStringLiteral("/main.xml"))) << "nothing loaded";
    EXPECT_EQ(gridQueries(from).size(), 6u) << "all six grids read again";
    dialogs.messages.clear();
    w->TimerTimer();
    QTest::mouseClick(w->ButtonExecute, Qt::LeftButton);
    EXPECT_TRUE(dialogs.messages.isEmpty()) << dialogs.messages.join(u'\n').toStdString();
    EXPECT_TRUE(QFile::exists(cfg + QStringLiteral("/main.xml")));
}

// A configuration that broke since the main window's last refresh: the
// window's own scan leaves it out of the format list, logs it and tells the
// user once; the next opening does not tell it again.
TEST_F(MainLoadWindow, AConfigurationThatCannotBeReadIsLoggedAndTold) {
    const QString programLog = dir.filePath(QStringLiteral("program.Log"));
    zembo::SetProgramLogFileName(programLog);
    zembo::LogFileEnabled = true;
    struct Restore {
        ~Restore() {
            zembo::SetProgramLogFileName(QString());
            zembo::LogFileEnabled = false;
        }
    } restore;
    qimexch::WarnSkippedConfigs(nullptr, {}, true); // the last refresh found every file readable
    {
        QFile f(cfg + QStringLiteral("/broken.cfg"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("<ROOT Version=\"2.0\"><NODE name=");
    }
    const QString skipped = QStringLiteral("Файл конфигурации пропущен: ") + cfg + QStringLiteral("/broken.cfg");
    TFmMainLoad* w = open();
    EXPECT_EQ(w->ComboBox->count(), 1) << "the readable configuration stays";
    ASSERT_EQ(dialogs.messages.size(), 1) << dialogs.messages.join(u'\n').toStdString();
    EXPECT_TRUE(dialogs.messages[0].startsWith(QStringLiteral("Предупреждение|") + skipped))
        << dialogs.messages[0].toStdString();
    QFile log(programLog);
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    EXPECT_TRUE(rtl::Cp1251ToString(log.readAll()).contains(skipped));
    delete w;
    dialogs.messages.clear();
    w = open();
    EXPECT_TRUE(dialogs.messages.isEmpty()) << dialogs.messages.join(u'\n').toStdString();
}

// The three ways a load cannot start its script: each is said, nothing is
// loaded and the window stays usable (refreshed when the run had begun).
TEST_F(MainLoadWindow, LoadFailuresAreSaidAndLeaveTheWindowIdle) {
    touch(cfg + QStringLiteral("/in/st1.xml"));
    struct Case {
        const char* name;
        QString parameter, value, message;
        bool refreshed;
    } cases[] = {
        {"module", QStringLiteral("Исполняемый модуль"), QStringLiteral("missing.pfe"),
         QStringLiteral("Не найден исполняемый модуль: %1/missing.pfe").arg(cfg), false},
        {"function", QStringLiteral("Функция"), QStringLiteral("NoSuch"),
         QStringLiteral("В исполняемом модуле: %1/load.pfe не найдена функция: NoSuch").arg(cfg), true},
        {"archive", QStringLiteral("Каталог архива"), QStringLiteral("in/st1.xml/day"),
         QStringLiteral("Невозможно создать исходящий каталог: %1/in/st1.xml/day").arg(cfg), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeCfg({{c.parameter, c.value}});
        TFmMainLoad* w = open();
        w->TimerTimer();
        ASSERT_TRUE(w->ButtonExecute->isEnabled());
        dialogs.messages.clear();
        const size_t from = jobsSent().size();
        QTest::mouseClick(w->ButtonExecute, Qt::LeftButton);
        ASSERT_EQ(dialogs.messages.size(), 1);
        EXPECT_TRUE(dialogs.messages[0].startsWith(QStringLiteral("error|"))) << dialogs.messages[0].toStdString();
        EXPECT_TRUE(dialogs.messages[0].contains(c.message)) << dialogs.messages[0].toStdString();
        EXPECT_FALSE(QFile::exists(cfg + QStringLiteral("/main.xml")));
        EXPECT_EQ(gridQueries(from).size(), c.refreshed ? 6u : 0u);
        EXPECT_TRUE(zembo::AppEnable);
        EXPECT_FALSE(w->FLoadRunning);
        EXPECT_TRUE(w->StatusBar->currentMessage().isEmpty());
        delete w;
    }
}

// "Выровнять панели по размеру" from the window menu: the two sides share
// the width (a half to the even neighbour), the upper panels take a third of
// the height each, and the debit panels stay level with the credit ones.
TEST_F(MainLoadWindow, AligningThePanelsFromTheWindowMenu) {
    TFmMainLoad* w = open();
    QTest::qWait(20);
    // Sides of 301 and 300.
    const int handle = w->SplitterSides->handleWidth();
    w->resize(w->width() + 601 + handle - w->SplitterSides->width(), 700);
    QTest::qWait(20);
    ASSERT_EQ(w->SplitterSides->width(), 601 + handle);
    w->SplitterSides->setSizes({301, 300});
    const QList<int> heights = w->SplitterKerdit->sizes();
    const int sum = heights.value(0) + heights.value(1) + heights.value(2);
    w->SplitterKerdit->setSizes({sum / 6, sum / 6, sum - 2 * (sum / 6)});
    ASSERT_EQ(w->PanelKerdit->width(), 301);
    QAction* align = nullptr;
    for (QAction* a : w->SystemMenu->actions())
        if (a->data().toInt() == SC_ALIGN_PANELS) align = a;
    ASSERT_NE(align, nullptr);
    EXPECT_EQ(align->text(), QStringLiteral("Выровнять панели по размеру"));
    align->trigger();
    EXPECT_EQ(w->PanelKerdit->width(), 300);
    EXPECT_EQ(w->PanelDebet->width(), 301);
    const int third = int(std::nearbyint(sum / 3.0));
    EXPECT_EQ(w->PanelKComplete->height(), third);
    EXPECT_EQ(w->PanelKProcess->height(), third);
    EXPECT_EQ(w->PanelDComplete->height(), third);
    EXPECT_EQ(w->PanelDProcess->height(), third);
}

// What the user sees of a run: the status texts of the load and of a
// reconciliation, and the bar of the reconciliation moving from 0 to the
// number of marked rows, one step per row (a mark whose row has gone counts).
TEST_F(MainLoadWindow, StatusTextsAndTheProgressOfARun) {
    TFmMainLoad* w = open();
    QStringList statuses;
    QObject::connect(w->StatusBar, &QStatusBar::messageChanged, w,
                     [&](const QString& text) { statuses << text; });
    touch(cfg + QStringLiteral("/in/st1.xml"));
    w->TimerTimer();
    w->aExecute->trigger();
    EXPECT_TRUE(dialogs.messages.isEmpty()) << dialogs.messages.join(u'\n').toStdString();
    EXPECT_TRUE(statuses.contains(QStringLiteral("Запуск скрипта ..."))) << statuses.join(u'|').toStdString();
    EXPECT_FALSE(statuses.contains(QStringLiteral("Запуск скрипта на исполнение ...")));
    EXPECT_TRUE(w->StatusBar->currentMessage().isEmpty());

    statuses.clear();
    std::vector<std::pair<int, int>> steps; // (value, maximum) of the run's own range
    QObject::connect(w->ProgressBar, &QProgressBar::valueChanged, w, [&](int value) {
        if (value > 0 && w->ProgressBar->maximum() == 3) steps.emplace_back(value, w->ProgressBar->maximum());
    });
    markTwo(w->DBGridDBegin);
    w->DBGridDBegin->Bookmark() << QStringLiteral("no-such-key");
    w->aDBeginProcessOk->trigger();
    EXPECT_EQ(statuses.value(0), QStringLiteral("Создание дебетовых приложение к выписке исполненных ..."));
    EXPECT_EQ(steps, (std::vector<std::pair<int, int>>{{1, 3}, {2, 3}, {3, 3}}));
    EXPECT_EQ(w->ProgressBar->value(), 0) << "back at 0 after the run";
    EXPECT_TRUE(w->StatusBar->currentMessage().isEmpty());
}

// The panel sizes the user left come back at the next opening, the debit
// side level with the credit side.
TEST_F(MainLoadWindow, PanelSizesComeBackAtTheNextOpening) {
    TFmMainLoad* w = open();
    w->resize(1200, 700);
    w->WMSysCommand(SC_FILTER_PANEL); // shown: the panels below it are smaller
    QTest::qWait(20);
    const int width = w->SplitterSides->width();
    w->SplitterSides->setSizes({width / 3, width - width / 3});
    const QList<int> heights = w->SplitterKerdit->sizes();
    const int sum = heights.value(0) + heights.value(1) + heights.value(2);
    w->SplitterKerdit->setSizes({sum / 5, sum / 2, sum - sum / 5 - sum / 2});
    w->LevelDebitPanels();
    const int kerdit = w->PanelKerdit->width(), complete = w->PanelKComplete->height(),
              process = w->PanelKProcess->height();
    delete w;

    w = open();
    QTest::qWait(20);
    EXPECT_TRUE(w->pnlFilter->isVisible());
    EXPECT_EQ(w->size(), QSize(1200, 700));
    EXPECT_EQ(w->PanelKerdit->width(), kerdit);
    EXPECT_EQ(w->PanelKComplete->height(), complete);
    EXPECT_EQ(w->PanelKProcess->height(), process);
    EXPECT_EQ(w->PanelDComplete->height(), complete);
    EXPECT_EQ(w->PanelDProcess->height(), process);
}

// What the user sees before and after a reconciliation: the panel titles
// and buttons whole; in every grid each amount, of the rows and of the
// footer, whole in its column; and on the credit side the document amount
// column whole beside the vertical scroll bar. The pictures are written when
// QIM_SCREENSHOT_DIR is set.
TEST_F(MainLoadWindow, Pictures) {
    TFmMainLoad* w = open();
    const auto nothingCut = [&](const char* when) {
        SCOPED_TRACE(when);
        QTest::qWait(50);
        for (QFrame* panel : {w->PanelKComplete, w->PanelKProcess, w->PanelKBegin, w->PanelDComplete,
                              w->PanelDProcess, w->PanelDBegin}) {
            const auto* title = panel->findChild<QLabel*>(panel->objectName() + QStringLiteral("Title"));
            ASSERT_NE(title, nullptr);
            EXPECT_LE(title->sizeHint().width(), title->width()) << title->text().toStdString();
        }
        for (QPushButton* b : {w->ButtonRefresh, w->ButtonExecute})
            EXPECT_LE(b->sizeHint().width(), b->width()) << b->text().toStdString();
        for (uikit::TDBGridEh* g : w->Grids()) {
            const QTableView* view = g->View();
            const QHeaderView* header = view->horizontalHeader();
            const QFontMetrics fm(view->font());
            for (int section = 0; section < header->count(); ++section) {
                uikit::TColumnEh* c = g->ColumnOfSection(section);
                if (!c || !c->FieldName.startsWith(QLatin1String("AMOUNT")) || header->isSectionHidden(section))
                    continue;
                QStringList texts{g->FooterText(g->Columns().IndexOf(c))};
                for (int r = 0; r < view->model()->rowCount(); ++r)
                    texts << view->model()->data(view->model()->index(r, section)).toString();
                for (const QString& t : texts)
                    EXPECT_LE(fm.horizontalAdvance(t) + 6, header->sectionSize(section))
                        << g->objectName().toStdString() << " " << c->FieldName.toStdString() << " " << t.toStdString();
            }
            if (g->FieldKey == QLatin1String("ID")) { // a credit grid
                int viewport = view->viewport()->width();
                if (!view->verticalScrollBar()->isVisible()) viewport -= view->verticalScrollBar()->sizeHint().width();
                EXPECT_GT(TFmMainLoad::AmountRight(g), 0);
                EXPECT_LE(TFmMainLoad::AmountRight(g), viewport) << g->objectName().toStdString();
            }
        }
    };
    w->WMSysCommand(SC_FILTER_PANEL);
    w->CDSDBegin.First();
    w->DBGridDBegin->BookmarkCheck();
    nothingCut("as opened");
    w->resize(1280, 760);
    nothingCut("wider");
    shot(w, QStringLiteral("mainload"));
    // After a reconciliation: declined attachments (blue) to reconcile.
    dialogs.applyToAll = true;
    markTwo(w->DBGridDBegin);
    w->aDBeginProcessCancel->trigger();
    w->aDBeginProcessOk->trigger();
    ASSERT_EQ(w->CDSDProcess.RecordCount(), 3);
    nothingCut("reconciled");
    shot(w, QStringLiteral("mainload-reconciled"));
    // The refusals' reason in the to-reconcile grid's last column.
    uikit::TDBGridEh* process = w->DBGridDProcess;
    const QAbstractItemModel* model = process->View()->model();
    int comment = -1;
    for (int section = 0; section < model->columnCount(); ++section)
        if (const uikit::TColumnEh* c = process->ColumnOfSection(section); c && c->FieldName == QLatin1String("REMARK"))
            comment = section;
    ASSERT_GE(comment, 0);
    EXPECT_EQ(model->headerData(comment, Qt::Horizontal).toString(), QStringLiteral("Комментарий"));
    process->View()->scrollTo(model->index(0, comment));
    QStringList reasons;
    for (int r = 0; r < model->rowCount(); ++r) reasons << model->data(model->index(r, comment)).toString();
    reasons.sort();
    EXPECT_EQ(reasons, (QStringList{QString(), QStringLiteral("Нет средств"), QStringLiteral("Нет средств")}));
    shot(w, QStringLiteral("mainload-comment"));
    remark->ComboBox->setEditText(QStringLiteral("Недостаточно средств на счёте"));
    remark->show();
    shot(remark, QStringLiteral("remark"));
    remark->hide();
}

} // namespace

// What the window hands its scripts (its bars) is the window's: a
// script's Free lets go of the reference only, and the window and its bars go on working.
TEST_F(MainLoadWindow, AScriptsFreeOfTheWindowsPartsDeletesNothing) {
    TFmMainLoad* w = open();
    QPointer<QProgressBar> bar = w->ProgressBar;
    fs::TfsScript s(w->fsCustom.get());
    s.Lines = QStringLiteral("begin\n"
                             "  ProgressBar.Free; StatusBar.Free; ProgressBar.Free;\n"
                             "  ProgressBar.Maximum := 10; ProgressBar.Value := 5;\n"
                             "end.")
                  .split(u'\n');
    ASSERT_TRUE(s.Compile()) << s.ErrorMsg.toStdString();
    ASSERT_TRUE(s.Execute());
    QCoreApplication::processEvents();
    ASSERT_FALSE(bar.isNull());
    EXPECT_EQ(w->ProgressBar->value(), 5);
    w->aExecute->setEnabled(false);
    delete w;
}
