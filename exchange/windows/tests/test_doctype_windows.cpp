// The windows of the other document types: their queries over every
// configuration switch, each main-window action opening its window against
// the local server, rights of a restricted user, and unload, archive and
// restore of expense schedules through the windows.
#include "QimLib/tests/SessionFixture.h"
#include "exchange/base/Un_StubProgressControlsFastScript.h"
#include "exchange/base/WindowRegistry.h"
#include "exchange/engine/Fm_PlatPor.h"
#include "exchange/engine/Un_DocTypeUnload.h"
#include "exchange/shell/Un_ScriptLibraries.h"
#include "exchange/windows/Fm_DocTypes.h"
#include "exchange/windows/Un_DocTypeTables.h"
#include "registry/Registry.h"
#include "scripthost/Fm_Compiler.h"
#include "support/Fm_Exception.h"
#include "support/Un_Custom.h"
#include "support/Un_Tools.h"
#include "uikit/DBGridEh.h"
#include "uikit/Dialogs.h"
#include "WindowTestKit.h"

#include <cmath>

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QSplitter>
#include <QStatusBar>
#include <QRegularExpression>
#include <QTableView>
#include <QTest>

using namespace exchange;

namespace {

// ------------------------------------------------------------ pure queries

// Checks one built query: as many values as "?" outside literals; every
// user placeholder takes the user id; every class, status and type list
// takes integers; no value is empty.
void checkBound(const TBoundSql& sql, const QString& userId, const std::string& where) {
    ASSERT_EQ(sql.Placeholders(), int(sql.values.size())) << where << "\n" << sql.text.toStdString();
    int index = 0;
    bool quoted = false;
    for (int i = 0; i < sql.text.size(); ++i) {
        const QChar c = sql.text.at(i);
        if (c == u'\'') quoted = !quoted;
        if (c != u'?' || quoted) continue;
        const rtl::Variant& v = sql.values.at(size_t(index++));
        ASSERT_FALSE(v.IsEmpty() || v.IsNull()) << where << " value " << index;
        const QString before = sql.text.left(i).right(60).toUpper();
        if (before.endsWith(QLatin1String("SYSUSER_ID = "))) {
            EXPECT_EQ(v.ToString(), userId) << where << " placeholder " << index;
        }
        static const QRegularExpression list(
            QStringLiteral("(DOCUMENTCLASS_ID|DISPSTATUS_ID|EXCH_CLASSREF|ORGACCTYPE_ID)\\) ?IN \\([?,]*$|"
                           "(DOCUMENTCLASS_ID|DISPSTATUS_ID|EXCH_CLASSREF|ORGACCTYPE_ID) IN \\([?,]*$"));
        if (list.match(before).hasMatch()) { EXPECT_TRUE(v.IsInteger()) << where << " placeholder " << index; }
    }
}

TEST(DocTypeQueries, PlaceholdersMatchValuesForEverySwitch) {
    int built = 0;
    for (const TDocType* type : DocTypes()) {
        const auto switches = DocTypeSwitches(*type);
        QList<int> at(switches.size(), 0);
        for (;;) {
            rtl::TStringList config;
            for (int i = 0; i < switches.size(); ++i) config.Add(switches[i].first + u'=' + switches[i].second[at[i]]);
            TDocTypeState st;
            bool refused = false;
            try {
                ReadDocTypeParams(*type, config, st);
            } catch (const rtl::Exception&) {
                refused = true; // the institution requests' clash
            }
            if (!refused)
                for (const bool restricted : {false, true})
                    for (const char* version : {"2.18", "2.52.0.8"}) {
                        st.orgsAll = st.accountsAll = st.budgetsAll = !restricted;
                        st.userId = QStringLiteral("7");
                        st.serverVersion = QString::fromLatin1(version);
                        st.budgetText = QStringLiteral("P.Budget_Id = ?");
                        st.budgetValues = {rtl::Variant(QStringLiteral("10"))};
                        st.denyEmptyBoxFrom = restricted;
                        st.formatId = QStringLiteral("F");
                        st.date = rtl::EncodeDate(2025, 12, 31);
                        const std::string where = DocTypeUnloadClass(*type).toStdString() + " " +
                                                  config.CommaText().toStdString() +
                                                  (restricted ? " restricted " : " all ") + version;
                        checkBound(DocListSql(*type, st), st.userId, where + " list");
                        QStringList many;
                        for (int k = 0; k < 501; ++k) many.append(QString::number(k));
                        if (type->lines) {
                            checkBound(DocDetailSql(*type, st, {QStringLiteral("1")}), st.userId, where + " lines");
                            checkBound(DocDetailSql(*type, st, many), st.userId, where + " lines 501");
                        }
                        checkBound(DocPacketSql(*type, st), st.userId, where + " packets");
                        checkBound(DocArhivSql(*type, st, many), st.userId, where + " archive");
                        ++built;
                    }
            int k = 0;
            while (k < switches.size() && ++at[k] == switches[k].second.size()) at[k++] = 0;
            if (k == switches.size()) break;
        }
    }
    EXPECT_GT(built, 1000);
}

TEST(DocTypeQueries, ConfigurationTextNeverBecomesSql) {
    const TDocType* requests = DocTypeByClass(QStringLiteral("TFmRequestOrderUnLoad"));
    ASSERT_NE(requests, nullptr);
    rtl::TStringList config;
    config.Add(QStringLiteral("Типы счетов финансирования=5, 7) Or (1=1"));
    TDocTypeState st;
    try {
        ReadDocTypeParams(*requests, config, st);
        FAIL() << "an account type list with SQL was taken";
    } catch (const rtl::Exception& e) {
        EXPECT_TRUE(QString(e.Message()).contains(QStringLiteral("Типы счетов финансирования")))
            << e.Message().toStdString();
    }
    // the default goes into the configuration handed to the script
    rtl::TStringList plain;
    ReadDocTypeParams(*requests, plain, st);
    EXPECT_EQ(plain.Values(QStringLiteral("Типы счетов финансирования")), QStringLiteral("5, 7, 8, 9"));
    EXPECT_EQ(st.ids("Типы счетов финансирования"), (QList<qint64>{5, 7, 8, 9}));
}

TEST(DocTypeQueries, InstitutionRequestsRefuseBothReturnAndPayOrderSwitches) {
    const TDocType* aubu = DocTypeByClass(QStringLiteral("TFmAubucashRequestUnLoad"));
    ASSERT_NE(aubu, nullptr);
    struct Case {
        const char* returns;
        const char* payOrders;
        bool refused;
    } cases[] = {{"Нет", "Да", true}, {"Да", "Нет", true}, {"Да", "", false}, {"", "да ", false}, {"", "", false}};
    for (const Case& c : cases) {
        rtl::TStringList config;
        if (*c.returns) config.Add(QStringLiteral("Заявки на возврат=") + QString::fromUtf8(c.returns));
        if (*c.payOrders) config.Add(QStringLiteral("Платёжные поручения АУ=") + QString::fromUtf8(c.payOrders));
        TDocTypeState st;
        bool refused = false;
        try {
            ReadDocTypeParams(*aubu, config, st);
        } catch (const rtl::Exception& e) {
            refused = true;
            EXPECT_TRUE(e.Message().startsWith(QStringLiteral("Параметры выгрузки \"Платёжные поручения АУ\"")));
        }
        EXPECT_EQ(refused, c.refused) << c.returns << "/" << c.payOrders;
    }
}

// A status list written empty is refused with the parameter's name, in
// every window that has one and in the payment orders; lists that may be
// empty (extra request statuses, account types) are taken.
TEST(DocTypeQueries, AnEmptyStatusListIsRefusedByName) {
    int refused = 0;
    for (const TDocType* type : DocTypes())
        for (const TDocParam& p : type->params) {
            const QString caption = QString::fromUtf8(p.caption);
            if (!caption.startsWith(QStringLiteral("Статусы")) && !caption.startsWith(QStringLiteral("Типы"))) continue;
            rtl::TStringList config;
            config.Add(caption + QStringLiteral("= "));
            TDocTypeState st;
            const bool mayBeEmpty = caption == QStringLiteral("Статусы заявок на оплату расходов") ||
                                    caption == QStringLiteral("Типы счетов финансирования");
            try {
                ReadDocTypeParams(*type, config, st);
                EXPECT_TRUE(mayBeEmpty) << type->unloadName << ": " << p.caption;
            } catch (const rtl::Exception& e) {
                EXPECT_FALSE(mayBeEmpty) << type->unloadName << ": " << p.caption;
                EXPECT_TRUE(e.Message().contains(u'<' + caption + u'>')) << e.Message().toStdString();
                ++refused;
            }
        }
    EXPECT_EQ(refused, 10);
    rtl::TStringList payOrders;
    payOrders.Add(QStringLiteral("Статусы исходящих платёжных поручений="));
    TPlatPorFormatParams params;
    EXPECT_THROW(params.Read(payOrders), rtl::Exception);
}

// Yes/no and tri-state parameters as the base windows read them.
TEST(DocTypeQueries, SwitchesReadTrimmedInAnyCase) {
    const TDocType* requests = DocTypeByClass(QStringLiteral("TFmRequestOrderUnLoad"));
    ASSERT_NE(requests, nullptr);
    const struct {
        const char* value; // nullptr: the parameter is missing
        int cash;
        bool on;
    } cases[] = {{" да ", 1, true}, {"нет", 0, false}, {"Да.", -1, false}, {"yes", -1, false},
                 {"ДА ", 1, true},  {nullptr, -1, true}};
    for (const auto& c : cases) {
        rtl::TStringList config;
        if (c.value) {
            config.Add(QStringLiteral("На получение наличных=") + QString::fromUtf8(c.value));
            config.Add(QStringLiteral("Заявки на оплату расходов=") + QString::fromUtf8(c.value));
        }
        TDocTypeState st;
        ReadDocTypeParams(*requests, config, st);
        EXPECT_EQ(st.tri("На получение наличных"), c.cash) << (c.value ? c.value : "missing");
        // the class switch defaults to yes when missing
        EXPECT_EQ(st.on(11), c.on) << (c.value ? c.value : "missing");
    }
    // an account type list written empty stays empty: no account type condition
    rtl::TStringList empty;
    empty.Add(QStringLiteral("Типы счетов финансирования="));
    TDocTypeState st;
    ReadDocTypeParams(*requests, empty, st);
    EXPECT_TRUE(st.ids("Типы счетов финансирования").isEmpty());
    EXPECT_EQ(empty.Values(QStringLiteral("Типы счетов финансирования")), QString());
}

// The restriction of schedules and registries writes its decisions to the
// developer log; with only the accounts right missing and only registries
// on it binds three user ids and the account pattern.
TEST(DocTypeQueries, ScheduleRestrictionLogsItsDecisions) {
    const TDocType* schedules = DocTypeByClass(QStringLiteral("TFmExpScheduleArhiv"));
    ASSERT_NE(schedules, nullptr);
    const struct {
        bool schedulesOn, registriesOn, orgsAll, accountsAll;
        QStringList log;
        int userIds;
        bool pattern;
    } cases[] = {
        {false, false, false, false,
         {QStringLiteral("+Метод \"SQL_SubQueryFilterOrgAndAccount\". Фильтр отключен - не разрешается отображать РР "
                         "и РРР.")},
         0, false},
        {true, true, true, true,
         {QStringLiteral("+Метод \"SQL_SubQueryFilterOrgAndAccount\". Фильтр отключен - разрешены все права на все "
                         "орг. и все счета.")},
         0, false},
        {false, true, true, false,
         {QStringLiteral("+Метод \"SQL_SubQueryFilterOrgAndAccount\". Используется фильтр:"),
          QStringLiteral("    Фильтр по счетам."), QStringLiteral("    Фильтр для РРР.")},
         3, true},
        {true, true, false, false,
         {QStringLiteral("+Метод \"SQL_SubQueryFilterOrgAndAccount\". Используется фильтр:"),
          QStringLiteral("    Фильтр по счетам."), QStringLiteral("    Фильтр по организациям."),
          QStringLiteral("    Фильтр для РР."), QStringLiteral("    Фильтр для РРР.")},
         8, true}};
    for (const auto& c : cases) {
        TDocTypeState st;
        if (c.schedulesOn) st.classesOn.insert(148);
        if (c.registriesOn) st.classesOn.insert(149);
        st.orgsAll = c.orgsAll;
        st.accountsAll = c.accountsAll;
        st.budgetsAll = true;
        st.userId = QStringLiteral("7");
        QStringList log;
        st.log = [&log](const QString& text, bool newBlock) { log << (newBlock ? u'+' + text : text); };
        const TBoundSql sql = DocPacketSql(*schedules, st);
        EXPECT_EQ(log, c.log);
        int ids = 0;
        bool pattern = false;
        for (const rtl::Variant& v : sql.values) {
            ids += !v.IsInteger() && v.ToString() == QStringLiteral("7");
            pattern = pattern || v.ToString() == QStringLiteral("02%");
        }
        EXPECT_EQ(ids, c.userIds);
        EXPECT_EQ(pattern, c.pattern);
    }
}

// ----------------------------------------------------------- the windows

using Answering = RecordingDialogs;

const char* const kScript = kHeaderLineScript;

class DocTypeWindows : public SessionTest {
protected:
    void SetUp() override {
        SessionTest::SetUp();
        qimserver::DemoOptions o;
        o.operDate = QDate(2025, 12, 31);
        o.otherDocuments = 8;
        qimserver::createOtherDemoDocuments(*server, o);
        readyForTheWindows();
        loginDemo();
        zembo::Qim_Version = QStringLiteral("2.52.0.8");
        qimlib::User_Id = 1;
        qimlib::Work_Date = rtl::EncodeDate(2025, 12, 31);
        ForgetUserWindowSettings();
        uikit::setDialogHandler(&dialogs);
        cfg = dir.filePath(QStringLiteral("cfg"));
        QDir().mkpath(cfg);
        zembo::DirConfig = cfg;
        stubs = std::make_unique<qimexch::TFunctionStubControls>();
        qimexch::SetShellFunctions(stubs.get());
        fs::TfsScript s(fs::fsGlobalUnit());
        s.Lines = QString::fromUtf8(kScript).split(u'\n');
        ASSERT_TRUE(s.Compile(cfg + QStringLiteral("/doc.pfe"))) << s.ErrorMsg.toStdString();
        int n = 0;
        for (const TDocType* t : DocTypes()) {
            ++n;
            QList<std::pair<QString, QString>> on; // every class offered (some types have no default)
            for (const TDocClass& c : t->classes) on.append({QString::fromUtf8(c.onParam), QStringLiteral("Да")});
            if (t->unloadKind == int(TDocUnloadKind::PayDetailLine))
                on.append({QStringLiteral("Статусы уведомлений об уточнении платежа"), QStringLiteral("15")});
            writeCfg(QStringLiteral("t%1.cfg").arg(n), QString::fromUtf8(t->kind), QStringLiteral("F%1").arg(n), on);
        }
    }
    void TearDown() override {
        QList<QPointer<QWidget>> windows;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (qobject_cast<TFmCustom*>(w)) windows.append(w);
        for (const auto& w : windows) delete w.data();
        brisca::ResetScriptHostState();
        qimexch::SetShellFunctions(nullptr);
        stubs.reset();
        uikit::setDialogHandler(nullptr);
        SessionTest::TearDown();
    }
    // The demo documents in the states the windows list.
    // The notices of clarification in two statuses: the windows of notices
    // list those in 16, the windows of line-form notices those in 15.
    void readyForTheWindows() {
        qimserver::readyOtherDemoDocumentsForWindows(*server);
        server->exec(QStringLiteral("UPDATE PayDetail SET DispStatus_Id = 15 WHERE DocumentClass_Id = 114 AND "
                                    "Coalesce(Title_Id, Id) IN (SELECT Id FROM PayDetail WHERE Org_Id % 2 = 1)"));
    }
    void writeCfg(const QString& file, const QString& kind, const QString& format,
                  const QList<std::pair<QString, QString>>& extra = {}) {
        QString xml = QStringLiteral("<ROOT Version=\"2.0\">");
        QList<std::pair<QString, QString>> params{
            {QStringLiteral("Идентификатор конфигурации"), kind},
            {QStringLiteral("Наименование конфигурации"), format + u' ' + kind},
            {QStringLiteral("Идентификатор формата"), format},
            {QStringLiteral("Исполняемый модуль"), QStringLiteral("doc.pfe")},
            {QStringLiteral("Функция"), QStringLiteral("Unload")},
            {QStringLiteral("Исходящий каталог"), QStringLiteral("out")},
            {QStringLiteral("Переходить в архив после выгрузки"), QStringLiteral("Да")},
            {QStringLiteral("Переходить в выгрузку после восстановления"), QStringLiteral("Да")}};
        params += extra;
        for (const auto& p : params)
            xml += QStringLiteral("<NODE name=\"%1\" type=\"0\" value=\"%2\"/>").arg(p.first, p.second);
        xml += QStringLiteral("</ROOT>");
        QFile f(cfg + u'/' + file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(xml.toUtf8());
    }
    void shot(QWidget* w, const QString& name) {
        const QString out = qEnvironmentVariable("QIM_SCREENSHOT_DIR");
        if (out.isEmpty()) return;
        QDir().mkpath(out);
        w->resize(1100, 650);
        QTest::qWait(50);
        w->grab().save(out + u'/' + name + QStringLiteral(".png"));
    }
    int count(const QByteArray& sql) { return count(sql.constData()); }
    int count(const char* sql) {
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(server->database(), sql, -1, &st, nullptr) != SQLITE_OK) return -1;
        const int n = sqlite3_step(st) == SQLITE_ROW ? sqlite3_column_int(st, 0) : -1;
        sqlite3_finalize(st);
        return n;
    }
    static void closeWindows() {
        QList<QPointer<QWidget>> windows;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (qobject_cast<TFmCustom*>(w)) windows.append(w);
        for (const auto& w : windows) delete w.data();
    }
    // A new session of the user (1: the demo user with every right).
    void loginAs(int user) {
        closeWindows();
        if (user == 1) {
            loginDemo();
        } else {
            qimlib::InitializeServer(QStringLiteral("Иванова"), QStringLiteral("Пароль-ё1"), ini,
                                     rtl::EncodeDate(2025, 12, 31), 10);
            qimlib::Budget_Id = QStringLiteral("10"); // as the login window leaves it
        }
        qimlib::User_Id = user;
    }
    // The rows a window shows: the unload window's list, the archive's
    // documents of every packet.
    int rows(const QString& className) {
        dialogs.messages.clear();
        auto* w = open<TFmDocType>(className);
        if (!w) return -1;
        int n = 0;
        if (auto* u = qobject_cast<TFmDocTypeUnload*>(w)) {
            n = (u->Type().grids == TDocGrids::OneGrid ? u->CDSDoc : u->CDSList).RecordCount();
        } else if (auto* a = qobject_cast<TFmDocTypeArhiv*>(w)) {
            a->DBGridList->MarkAll();
            n = a->CDSDoc.RecordCount();
        }
        delete w;
        return n;
    }
    // Unloads every document its unload window lists (into the archive).
    void unloadEverything(const TDocType& t) {
        dialogs.messages.clear();
        auto* w = open<TFmDocTypeUnload>(DocTypeUnloadClass(t));
        ASSERT_NE(w, nullptr);
        (t.grids == TDocGrids::OneGrid ? w->DBGridDoc : w->DBGridList)->MarkAll();
        w->ApplicationEventsMessage(); // the idle tick enables the action for the marks
        w->aExecute->trigger();
        ASSERT_FALSE(dialogs.messages.join(u'\n').contains(QStringLiteral("error|")))
            << t.unloadName << ": " << dialogs.messages.join(u'\n').toStdString();
        closeWindows();
    }
    template <class W> W* open(const QString& className) {
        auto* w = qobject_cast<W*>(qimexch::CreateWindowByClass(className, nullptr));
        if (w) w->show();
        return w;
    }

    Answering dialogs;
    std::unique_ptr<qimexch::TFunctionStubControls> stubs;
    QString cfg;
};

// Every unload and archive action of the main window names a registered
// class; each opens on its configuration, lists its rows without an error
// and carries the captions of its type.
TEST_F(DocTypeWindows, EveryWindowOpensWithItsRows) {
    // the class pictures in front of the unload lists
    const struct {
        const char* cls;
        int documentClass;
        int picture;
    } pictures[] = {{"TFmExpScheduleUnload", 149, 3},           {"TFmRequestOrderUnLoad", 75, 3},
                    {"TFmRequestOrderUnLoad", 11, 2},           {"TFmRequestOrderUnLoad", 118, 4},
                    {"TFmReturnOrderUnLoad", 43, 3},            {"TFmReturnOrderUnLoad", 75, 4},
                    {"TFmReturnOrderUnLoad", 80, 2},            {"TFmAubucashRequestUnLoad", 194, 2},
                    {"TFmAubucashRequestUnLoad", 195, 3},       {"TFmAubuUnspentFundsDecodeUnLoad", 221, 5},
                    {"TFmAubuUnspentFundsDecodeUnLoad", 222, 4}};
    int picturesSeen = 0;
    for (const TDocType* t : DocTypes()) {
        for (const bool unload : {true, false}) {
            const QString cls = unload ? DocTypeUnloadClass(*t) : DocTypeArhivClass(*t);
            ASSERT_TRUE(qimexch::WindowClassRegistered(cls)) << cls.toStdString();
            dialogs.messages.clear();
            auto* w = open<TFmDocType>(cls);
            ASSERT_NE(w, nullptr) << cls.toStdString();
            EXPECT_EQ(w->objectName(), cls.mid(1));
            EXPECT_EQ(w->windowTitle(), QString::fromUtf8(unload ? t->unloadCaption : t->arhivCaption));
            EXPECT_TRUE(dialogs.messages.isEmpty())
                << cls.toStdString() << ": " << dialogs.messages.join(u'\n').toStdString();
            EXPECT_EQ(w->ComboBox->count(), 1) << cls.toStdString();
            if (unload) {
                // the unload scripts reach the window's own bars
                QStringList own;
                w->fsCustom->EnumerateItems(
                    [&own](const fs::TfsItemInfo& i) {
                        if (i.kind == fs::TfsItemInfo::Object) own << i.Name;
                    },
                    false);
                EXPECT_TRUE(own.contains(QStringLiteral("ProgressBar"))) << cls.toStdString();
                EXPECT_TRUE(own.contains(QStringLiteral("StatusBar"))) << cls.toStdString();
                auto* u = static_cast<TFmDocTypeUnload*>(w);
                cds::TClientDataSet& list = t->grids == TDocGrids::OneGrid ? u->CDSDoc : u->CDSList;
                EXPECT_GT(list.RecordCount(), 0) << cls.toStdString();
                for (const auto& p : pictures) {
                    if (cls != QLatin1String(p.cls)) continue;
                    for (int r = 0; r < list.RecordCount(); ++r) {
                        if (RecordInt(list, "DOCUMENTCLASS_ID", list.RecordOfRow(r)) != p.documentClass) continue;
                        EXPECT_EQ(u->DBGridList->CellImage(r, 0), p.picture) << p.cls << " " << p.documentClass;
                        ++picturesSeen;
                    }
                }
            }
            shot(w, w->objectName());
            delete w;
        }
    }
    EXPECT_GE(picturesSeen, 6);
}

// The line grids of the notice and subsidy unload windows draw their rows
// navy on the scroll-bar colour; the expense schedules keep the grid's own.
TEST_F(DocTypeWindows, LineRowsAreNavyOnTheScrollBarColour) {
    int coloured = 0;
    for (const TDocType* t : DocTypes()) {
        if (t->grids != TDocGrids::ListAndLines) continue;
        auto* w = open<TFmDocTypeUnload>(DocTypeUnloadClass(*t));
        ASSERT_NE(w, nullptr) << t->unloadName;
        w->DBGridList->MarkAll();
        ASSERT_FALSE(w->CDSDoc.IsEmpty()) << t->unloadName << ": the lines of the marked rows";
        // the notices of clarification keep the last status text, the others clear it
        EXPECT_EQ(w->StatusBar->currentMessage(), t->unloadKind == int(TDocUnloadKind::PayDetail)
                                                      ? QString::fromUtf8(t->linesText)
                                                      : QString())
            << t->unloadName;
        QAbstractItemModel* model = w->DBGridDoc->View()->model();
        const int last = model->columnCount() - 1;
        for (const int col : {0, 1, last}) {
            const QModelIndex cell = model->index(0, col);
            const QVariant fg = model->data(cell, Qt::ForegroundRole), bg = model->data(cell, Qt::BackgroundRole);
            if (t->navyLines) {
                EXPECT_EQ(bg.value<QColor>(), uikit::TDBGridEh::ScrollBarColor()) << t->unloadName << " " << col;
                if (col > 0 && !w->DBGridDoc->ColumnOfSection(col)->ImageColumn) {
                    EXPECT_EQ(fg.value<QColor>(), QColor(Qt::darkBlue)) << t->unloadName << " " << col;
                }
            } else {
                EXPECT_FALSE(bg.isValid() || fg.isValid()) << t->unloadName << " " << col;
            }
        }
        coloured += t->navyLines;
        shot(w, w->objectName() + QStringLiteral("-lines"));
        delete w;
    }
    EXPECT_EQ(coloured, 4);
}

// The coded fields of the notice windows show their texts.
TEST_F(DocTypeWindows, NoticeCodesShowTheirTexts) {
    auto* w = open<TFmDocTypeArhiv>(QStringLiteral("TFmPayDetailArhiv"));
    ASSERT_NE(w, nullptr);
    struct Case {
        const char* code; // nullptr: null
        const char* text;
        int kadm; // -1: null
        const char* kadmText;
    } cases[] = {{"PP", "PP - Платежное поручение", 5, "005"},
                 {"ZR", "ZR - Заявка на кассовый расход", 12, "012"},
                 {"ZS", "ZS - Заявка на получение наличных денег", 123, "123"},
                 {"UF", "UF - Уведомление об уточнении вида и принадлежности платежа", 0, "000"},
                 {"pp", "", -1, "000"},
                 {nullptr, "", -1, "000"}};
    cds::TClientDataSet& docs = w->CDSDoc;
    for (const Case& c : cases) {
        docs.Append();
        if (c.code) docs.FieldByName(QStringLiteral("PAYDOC_CODE"))->SetAsString(QString::fromLatin1(c.code));
        if (c.kadm >= 0) docs.FieldByName(QStringLiteral("MAIN_KADM"))->SetAsInteger(c.kadm);
        docs.Post();
        EXPECT_EQ(docs.FieldByName(QStringLiteral("PAYDOC_CODE"))->DisplayText(), QString::fromUtf8(c.text));
        EXPECT_EQ(docs.FieldByName(QStringLiteral("MAIN_KADM"))->DisplayText(), QString::fromLatin1(c.kadmText));
    }
    // the notice's title mark is its only narrow column
    EXPECT_TRUE(w->DBGridDoc->Columns().Items(0).ImageColumn);
    EXPECT_FALSE(w->DBGridDoc->Columns().Items(1).ImageColumn);
    docs.Edit();
    docs.FieldByName(QStringLiteral("TITLE_ID"))->SetAsInteger(7);
    docs.Post();
    EXPECT_EQ(w->DBGridDoc->CellImage(docs.Row(), 0), 1);
    delete w;
}

// The table of a document class.
const char* tableOf(int64_t documentClass) {
    switch (documentClass) {
    case 148: return "ExpSchedule";
    case 149: return "ExpScheduleRegistry";
    case 114:
    case 198: return "PayDetail";
    case 11: return "BudgOrder";
    case 75: return "PayRequest";
    case 118: return "SrcRequest";
    case 43: return "IncOrder";
    case 80: return "SrcOrder";
    case 182: return "CancelReqOrder";
    case 194:
    case 195: return "AubucashRequest";
    case 12002: return "TargetGrantOper";
    default: return "unspentfundsdecode";
    }
}

// What names the institution of a document of a class (P its row): a
// column, or for a line of a notice its notice's.
const char* institutionOf(int64_t documentClass) {
    switch (documentClass) {
    case 148: return "P.Rec_Id";
    case 11: return "P.Recipient_Id";
    case 75:
    case 118:
    case 43:
    case 194:
    case 195: return "P.Pay_Id";
    case 80: return "P.Admin_Id";
    case 114: return "(SELECT T.Org_Id FROM PayDetail T WHERE T.Id = Coalesce(P.Title_Id, P.Id))";
    default: return "P.Org_Id";
    }
}

// A user without the all-rights sees in every unload window only the
// documents of his organisations and accounts, and so in every archive: he
// sees and restores there the archived documents of his institutions and
// never those of the others.
TEST_F(DocTypeWindows, RestrictedUserSeesOnlyHisDocuments) {
    const QList<const TDocType*>& types = DocTypes();
    QHash<QString, int> all, seen;
    const auto look = [&](QHash<QString, int>& into, bool unload) {
        for (const TDocType* t : types) {
            const QString cls = unload ? DocTypeUnloadClass(*t) : DocTypeArhivClass(*t);
            into[cls] = rows(cls);
            EXPECT_FALSE(dialogs.messages.join(u'\n').contains(QStringLiteral("error|")))
                << cls.toStdString() << ": " << dialogs.messages.join(u'\n').toStdString();
        }
    };
    // user 7 holds budget 10 and half the institutions with their accounts, and no all-rights
    server->exec(QStringLiteral("INSERT INTO UserOrg (Id, SysUser_Id, Org_Id) SELECT 900000 + Id, 7, Id FROM Org "
                                "WHERE Id BETWEEN 2000 AND 2049 AND Id % 4 < 2"));
    server->exec(QStringLiteral("INSERT INTO UserOrgAccount (Id, SysUser_Id, OrgAccount_Id) SELECT 900000 + Id, 7, "
                                "Id FROM OrgAccount WHERE Org_Id BETWEEN 2000 AND 2049 AND Org_Id % 4 < 2"));
    look(all, true);
    loginAs(7);
    look(seen, true);
    loginAs(1);
    for (const TDocType* t : types) unloadEverything(*t);
    look(all, false);
    loginAs(7);
    look(seen, false);
    for (const TDocType* t : types)
        for (const bool unload : {true, false}) {
            const QString cls = unload ? DocTypeUnloadClass(*t) : DocTypeArhivClass(*t);
            ASSERT_GT(all[cls], 0) << cls.toStdString();
            EXPECT_GT(seen[cls], 0) << cls.toStdString();
            EXPECT_LT(seen[cls], all[cls]) << cls.toStdString();
        }

    // he restores everything his archives show: only documents of his institutions go back
    int n = 0;
    for (const TDocType* t : types) {
        ++n;
        const QString cls = DocTypeArhivClass(*t);
        SCOPED_TRACE(cls.toStdString());
        dialogs.messages.clear();
        auto* w = open<TFmDocTypeArhiv>(cls);
        ASSERT_NE(w, nullptr);
        w->DBGridList->MarkAll();
        ASSERT_EQ(w->CDSDoc.RecordCount(), seen[cls]);
        w->DBGridDoc->MarkAll();
        const int marked = int(w->DBGridDoc->Bookmark().size());
        ASSERT_GT(marked, 0);
        w->DoActionExecute(nullptr);
        EXPECT_FALSE(dialogs.messages.join(u'\n').contains(QStringLiteral("error|")))
            << dialogs.messages.join(u'\n').toStdString();
        closeWindows();
        const QByteArray format = "'F" + QByteArray::number(n) + "'";
        EXPECT_EQ(count("SELECT Count(*) FROM Exch_Document WHERE Exch_Restore > 0 AND Exch_Name = " + format), marked);
        for (const TDocClass& c : t->classes) {
            const QByteArray foreign = "SELECT Count(*) FROM Exch_Document E JOIN " + QByteArray(tableOf(c.id)) +
                                       " P ON P.Id = E.Exch_DocumentRef AND P.DocumentClass_Id = E.Exch_ClassRef "
                                       "WHERE E.Exch_Restore > 0 AND E.Exch_Name = " +
                                       format + " AND E.Exch_ClassRef = " + QByteArray::number(c.id) +
                                       " AND NOT EXISTS (SELECT 1 FROM UserOrg U WHERE U.SysUser_Id = 7 AND "
                                       "U.Org_Id = " +
                                       institutionOf(c.id) + ")";
            EXPECT_EQ(count(foreign), 0) << "class " << c.id;
        }
    }
}

// The server asks the rule the lists admit by: what a restricted user's
// unload lists show him he records, type by type (a register through its
// organisations or its budget's, a notice's lines through the notice);
// each document they show only to the user with the all-rights is refused
// to him at record and at restore with QIM-0403, and stays as it was.
TEST_F(DocTypeWindows, RestrictedUserMayWriteExactlyWhatHisListsShow) {
    server->exec(QStringLiteral("INSERT INTO UserOrg (Id, SysUser_Id, Org_Id) SELECT 900000 + Id, 7, Id FROM Org "
                                "WHERE Id BETWEEN 2000 AND 2049 AND Id % 4 < 2"));
    server->exec(QStringLiteral("INSERT INTO UserOrgAccount (Id, SysUser_Id, OrgAccount_Id) SELECT 900000 + Id, 7, "
                                "Id FROM OrgAccount WHERE Org_Id BETWEEN 2000 AND 2049 AND Org_Id % 4 < 2"));
    // the finance body, main organisation of the registers, and one account of an institution not his: the
    // register of that institution is his through its main organisation
    server->exec(QStringLiteral("INSERT INTO UserOrg (Id, SysUser_Id, Org_Id) VALUES (900100, 7, 100)"));
    server->exec(QStringLiteral("INSERT INTO UserOrgAccount (Id, SysUser_Id, OrgAccount_Id) VALUES (905103, 7, 5103)"));
    ASSERT_GT(count("SELECT Count(*) FROM ExpScheduleRegistry WHERE MainOrg_Id = 100 AND Org_Acc_Id = 5103"), 0);
    const QList<const TDocType*>& types = DocTypes();
    loginAs(7);
    for (const TDocType* t : types) unloadEverything(*t);
    loginAs(1);
    for (const TDocType* t : types) unloadEverything(*t);
    const long long limited = server->login(QStringLiteral("Иванова"),
                                            qimserver::StandInServer::passwordDigest(QStringLiteral("Пароль-ё1")), 10,
                                            QStringLiteral("2025-12-31"));
    sqlite3_stmt* st = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(server->database(),
                                 "SELECT Exch_DocumentRef, Exch_ClassRef, Exch_Create_UserRef, Exch_Packet FROM "
                                 "Exch_Document WHERE Exch_Restore = 0 AND Exch_Name <> 'PP_DEMO'",
                                 -1, &st, nullptr),
              SQLITE_OK);
    QHash<long long, std::pair<int, int>> byClass; // class -> (his, others')
    QString his;
    while (sqlite3_step(st) == SQLITE_ROW) {
        const long long ref = sqlite3_column_int64(st, 0), cls = sqlite3_column_int64(st, 1);
        const QString row = QStringLiteral("<ROW EXCH_DOCUMENTREF=\"%1\" EXCH_CLASSREF=\"%2\" EXCH_NUMBER=\"1\"/>")
                                .arg(ref)
                                .arg(cls);
        if (sqlite3_column_int64(st, 2) == 7) {
            ++byClass[cls].first;
            his += row;
            continue;
        }
        ++byClass[cls].second;
        for (const QString& j :
             {QStringLiteral("<EXCHARHIV action=\"move\" EXCH_NAME=\"X\" EXCH_DATE=\"2025-12-31\" "
                             "EXCH_PACKET=\"1\">%1</EXCHARHIV>")
                  .arg(row),
              QStringLiteral("<EXCHARHIV action=\"rest\">%1</EXCHARHIV>").arg(row)}) {
            const QString reply = server->processTransactJob(limited, j);
            EXPECT_TRUE(reply.contains(QLatin1String("QIM-0403"))) << j.toStdString() << " -> " << reply.toStdString();
        }
    }
    sqlite3_finalize(st);
    // every class of every type had documents on both sides
    for (const TDocType* t : types)
        for (const TDocClass& c : t->classes) {
            if (!byClass.contains(c.id)) continue; // a class the demo has no document of
            EXPECT_GT(byClass[c.id].first, 0) << "class " << c.id;
            EXPECT_GT(byClass[c.id].second, 0) << "class " << c.id;
        }
    EXPECT_GE(byClass.size(), 12);
    EXPECT_EQ(count("SELECT Count(*) FROM Exch_Document WHERE Exch_Restore > 0 OR Exch_Name = 'X'"), 0);
    // and what he recorded he restores
    const QString restored =
        server->processTransactJob(limited, QStringLiteral("<EXCHARHIV action=\"rest\">%1</EXCHARHIV>").arg(his));
    EXPECT_TRUE(restored.contains(QStringLiteral("COUNT=\"%1\"").arg(his.count(QLatin1String("<ROW")))))
        << restored.left(300).toStdString();
}

// Every archive window: the packets of its unload, every document they
// hold (the line records of the line-form notices and of the institution
// notices among them), the colours and the mark rule by status, external
// status and restore, and a restore of the documents that may be marked.
TEST_F(DocTypeWindows, EveryArchiveWindowMarksAndRestores) {
    const QColor navy(Qt::darkBlue), blue(Qt::blue), maroon(128, 0, 0);
    // an institution notice with a line of its own, which its window lists and unloads as a document
    server->exec(QStringLiteral("UPDATE PayDetail SET Title_Id = (SELECT Min(Id) FROM PayDetail WHERE "
                                "DocumentClass_Id = 198) WHERE Id IN (SELECT Id FROM PayDetail WHERE "
                                "DocumentClass_Id = 198 ORDER BY Id LIMIT 2)"));
    ASSERT_EQ(count("SELECT Count(*) FROM PayDetail WHERE DocumentClass_Id = 198 AND Title_Id <> Id"), 1);
    ASSERT_GT(count("SELECT Count(*) FROM PayDetail WHERE DocumentClass_Id = 114 AND Title_Id <> Id AND "
                    "DispStatus_Id = 15"),
              0);
    int n = 0;
    for (const TDocType* t : DocTypes()) {
        ++n;
        const QString cls = DocTypeArhivClass(*t);
        SCOPED_TRACE(cls.toStdString());
        unloadEverything(*t);
        const QByteArray format = "'F" + QByteArray::number(n) + "'";
        const int archived = count("SELECT Count(*) FROM Exch_Document WHERE Exch_Name = " + format);
        ASSERT_GT(archived, 0);
        auto* w = open<TFmDocTypeArhiv>(cls);
        ASSERT_NE(w, nullptr);
        ASSERT_GT(w->CDSList.RecordCount(), 0);
        w->DBGridList->MarkAll();
        cds::TClientDataSet& docs = w->CDSDoc;
        const int shown = docs.RecordCount();
        ASSERT_GE(shown, 4);
        // every recorded document can be seen, and so marked and restored
        ASSERT_EQ(shown, archived);
        // the packets count what the documents show
        const QString countField = t->fullCount ? QStringLiteral("FULLCOUNT") : QStringLiteral("ALLCOUNT");
        EXPECT_EQ(w->CDSList.AggregateValue(QStringLiteral("SUM(") + countField + u')').ToInt64(), shown);

        // finished, declined, not gone out and (return requests) status 11
        const auto set = [&](int row, const char* column, int value) {
            const uint32_t rec = docs.RecordOfRow(row);
            const QString sql = QStringLiteral("UPDATE %1 SET %2 = %3 WHERE Id = %4")
                                    .arg(QString::fromLatin1(tableOf(RecordInt(docs, "DOCUMENTCLASS_ID", rec))),
                                         QString::fromLatin1(column))
                                    .arg(value)
                                    .arg(RecordInt(docs, "ID", rec));
            server->exec(sql);
        };
        set(0, "DispStatus_Id", 10);
        set(1, "DispStatus_Id", 7);
        set(2, "ExtStatus_Id", 0);
        if (t->cancelStatus7 == 11) set(3, "DispStatus_Id", 11);
        w->aRefreshExecute(nullptr); // keeps the packet marks and reads their documents again
        ASSERT_EQ(docs.RecordCount(), shown);
        // the marks made before the states changed hold only where they may
        EXPECT_EQ(w->DBGridDoc->Bookmark().size(), shown - 3);
        w->DBGridDoc->MarkAll();
        QAbstractItemModel* model = w->DBGridDoc->View()->model();
        const int textColumn = model->columnCount() - 1;
        int markable = 0, finished = 0, declined = 0;
        for (int r = 0; r < docs.RecordCount(); ++r) {
            const uint32_t rec = docs.RecordOfRow(r);
            const int64_t status = RecordInt(docs, "DISPSTATUS_ID", rec);
            const bool may = status != 7 && status != 10 && RecordInt(docs, "EXTSTATUS_ID", rec) == 1;
            markable += may;
            finished += status == 10;
            declined += status == 7;
            EXPECT_EQ(w->DBGridDoc->IsRowMarked(r), may) << "row " << r << " status " << status;
            const QColor colour = model->data(model->index(r, textColumn), Qt::ForegroundRole).value<QColor>();
            const QColor expected = status == 10 ? navy : status == 7 || status == t->cancelStatus7 ? blue : QColor();
            EXPECT_EQ(colour, expected) << "row " << r << " status " << status;
        }
        EXPECT_EQ(finished, 1);
        EXPECT_EQ(declined, 1);
        ASSERT_GT(markable, 0);
        shot(w, w->objectName() + QStringLiteral("-documents"));

        // the restore: the marked documents, and the jump to the unload window
        dialogs.messages.clear();
        w->DoActionExecute(nullptr);
        EXPECT_FALSE(dialogs.messages.join(u'\n').contains(QStringLiteral("error|")))
            << dialogs.messages.join(u'\n').toStdString();
        EXPECT_EQ(count("SELECT Count(*) FROM Exch_Document WHERE Exch_Restore > 0 AND Exch_Name = " + format),
                  markable);
        auto* unload = qobject_cast<TFmDocTypeUnload*>(qimexch::FindForm(QString::fromLatin1(t->unloadName)));
        ASSERT_NE(unload, nullptr);
        EXPECT_GT((t->grids == TDocGrids::OneGrid ? unload->CDSDoc : unload->CDSList).RecordCount(), 0);

        // restored rows are maroon and can no more be marked; the packets count them
        w->DBGridList->MarkAll();
        ASSERT_EQ(docs.RecordCount(), shown);
        w->DBGridDoc->MarkAll();
        EXPECT_TRUE(w->DBGridDoc->Bookmark().isEmpty());
        int restored = 0;
        for (int r = 0; r < docs.RecordCount(); ++r) {
            if (RecordInt(docs, "EXCH_RESTORE", docs.RecordOfRow(r)) < 1) continue;
            ++restored;
            EXPECT_EQ(model->data(model->index(r, textColumn), Qt::ForegroundRole).value<QColor>(), maroon);
        }
        EXPECT_EQ(restored, markable);
        EXPECT_EQ(w->CDSList.AggregateValue(QStringLiteral("SUM(RESTORECOUNT)")).ToInt64(), markable);
        EXPECT_EQ(w->CDSList.AggregateValue(QStringLiteral("SUM(FINISHCOUNT)")).ToInt64(), 1);
        EXPECT_EQ(w->CDSList.AggregateValue(QStringLiteral("SUM(DECLINECOUNT)")).ToInt64(), 1);
        closeWindows();
    }
}

// Packet and document numbers repeat across budgets on one date. In every
// archive window budget 11's document given budget 10's packet and number
// makes a packet of its own, and a mark names one document: marked alone
// it is the one document restored.
TEST_F(DocTypeWindows, AMarkNamesOneDocumentWhereTwoBudgetsShareItsNumber) {
    int n = 0;
    for (const TDocType* t : DocTypes()) {
        ++n;
        const QString cls = DocTypeArhivClass(*t);
        SCOPED_TRACE(cls.toStdString());
        QList<std::pair<QString, QString>> on{{QStringLiteral("Фильтр по бюджету"), QStringLiteral("Нет")}};
        for (const TDocClass& c : t->classes) on.append({QString::fromUtf8(c.onParam), QStringLiteral("Да")});
        if (t->unloadKind == int(TDocUnloadKind::PayDetailLine))
            on.append({QStringLiteral("Статусы уведомлений об уточнении платежа"), QStringLiteral("15")});
        writeCfg(QStringLiteral("t%1.cfg").arg(n), QString::fromUtf8(t->kind), QStringLiteral("F%1").arg(n), on);
        unloadEverything(*t);
        const QByteArray format = "'F" + QByteArray::number(n) + "'";
        auto* w = open<TFmDocTypeArhiv>(cls);
        ASSERT_NE(w, nullptr);
        w->DBGridList->MarkAll();
        cds::TClientDataSet& docs = w->CDSDoc;
        ASSERT_GE(docs.RecordCount(), 2);
        // the last document shown takes the first one's packet and number, in budget 11
        const uint32_t first = docs.RecordOfRow(0), last = docs.RecordOfRow(docs.RecordCount() - 1);
        ASSERT_EQ(RecordInt(docs, "BUDGET_ID", first), 10);
        const int64_t packet = RecordInt(docs, "EXCH_PACKET", first), number = RecordInt(docs, "EXCH_NUMBER", first);
        const int64_t id = RecordInt(docs, "ID", last), docClass = RecordInt(docs, "DOCUMENTCLASS_ID", last);
        server->exec(QStringLiteral("UPDATE Exch_Document SET Exch_Packet = %1, Exch_Number = %2 WHERE "
                                    "Exch_DocumentRef = %3 AND Exch_ClassRef = %4 AND Exch_Name = %5")
                         .arg(packet)
                         .arg(number)
                         .arg(id)
                         .arg(docClass)
                         .arg(QString::fromLatin1(format)));
        server->exec(QStringLiteral("UPDATE %1 SET Budget_Id = 11 WHERE Id = %2")
                         .arg(QString::fromLatin1(tableOf(docClass)))
                         .arg(id));
        w->DBGridList->BookmarkUnCheckAll();
        w->aRefreshExecute(nullptr);
        // two packets of that number
        int packets = 0;
        for (int r = 0; r < w->CDSList.RecordCount(); ++r)
            packets += RecordInt(w->CDSList, "EXCH_PACKET", w->CDSList.RecordOfRow(r)) == packet;
        EXPECT_EQ(packets, 2);
        w->DBGridList->MarkAll();
        w->DBGridDoc->BookmarkUnCheckAll();
        for (int r = 0; r < docs.RecordCount(); ++r) {
            if (RecordInt(docs, "ID", docs.RecordOfRow(r)) != id) continue;
            docs.SetRecNo(r + 1);
            w->DBGridDoc->BookmarkCheck();
        }
        ASSERT_EQ(w->DBGridDoc->Bookmark().size(), 1);
        const QString job = w->RestoreJob();
        EXPECT_EQ(job.count(QStringLiteral("<ROW ")), 1) << job.toStdString();
        dialogs.messages.clear();
        w->DoActionExecute(nullptr);
        EXPECT_FALSE(dialogs.messages.join(u'\n').contains(QStringLiteral("error|")))
            << dialogs.messages.join(u'\n').toStdString();
        EXPECT_EQ(count("SELECT Count(*) FROM Exch_Document WHERE Exch_Restore > 0 AND Exch_Name = " + format), 1);
        EXPECT_EQ(count("SELECT Count(*) FROM Exch_Document WHERE Exch_Restore > 0 AND Exch_Name = " + format +
                        " AND Exch_DocumentRef = " + QByteArray::number(qint64(id))),
                  1);
        closeWindows();
    }
}

// The subsidy operations' archive shows the institution's code as their
// unload list does: its code in the document's budget, else its name; on a
// server whose table of operations has no code column of its own.
TEST_F(DocTypeWindows, SubsidyArchiveShowsTheInstitutionCodeOfTheList) {
    server->exec(QStringLiteral("UPDATE TargetGrantOper SET Org_Code = 'не тот код'"));
    server->exec(QStringLiteral("ALTER TABLE TargetGrantOper DROP COLUMN Org_Code"));
    server->exec(QStringLiteral("INSERT INTO OrgBudgetDet (Org_Id, Budget_Id, Code_Fk) VALUES (2001, 10, 'К-2001'), "
                                "(2002, 11, 'К-2002')"));
    const TDocType* t = DocTypeByClass(QStringLiteral("TFmTargetGrantOperArhiv"));
    ASSERT_NE(t, nullptr);
    const auto codes = [](const cds::TClientDataSet& data) {
        QMap<int64_t, QString> out;
        for (int r = 0; r < data.RecordCount(); ++r) {
            const uint32_t rec = data.RecordOfRow(r);
            out.insert(RecordInt(data, "ID", rec),
                       data.FieldByName(QStringLiteral("ORG_CODE"))->ValueOfRecord(rec).ToString());
        }
        return out;
    };
    auto* u = open<TFmDocTypeUnload>(DocTypeUnloadClass(*t));
    ASSERT_NE(u, nullptr);
    const QMap<int64_t, QString> listed = codes(u->CDSList);
    closeWindows();
    ASSERT_EQ(listed.size(), 8);
    EXPECT_EQ(listed.values().count(QStringLiteral("К-2001")), 1);
    EXPECT_EQ(listed.values().count(QStringLiteral("10102")), 1); // 2002 has a code in budget 11 only
    unloadEverything(*t);
    dialogs.messages.clear();
    auto* w = open<TFmDocTypeArhiv>(DocTypeArhivClass(*t));
    ASSERT_NE(w, nullptr);
    w->DBGridList->MarkAll();
    EXPECT_FALSE(dialogs.messages.join(u'\n').contains(QStringLiteral("error|")))
        << dialogs.messages.join(u'\n').toStdString();
    EXPECT_EQ(codes(w->CDSDoc), listed);
}

// Requests and institution requests unload through their windows (the
// splitter of the window and the type's unload procedure): every marked
// document goes into a packet of the archive and leaves the list.
TEST_F(DocTypeWindows, RequestsAndInstitutionRequestsUnload) {
    struct Case {
        const char* cls;
        const char* classes;
    } cases[] = {{"TFmRequestOrderUnLoad", "11, 75, 118"}, {"TFmAubucashRequestUnLoad", "194, 195"}};
    for (const Case& c : cases) {
        auto* w = open<TFmDocTypeUnload>(QString::fromLatin1(c.cls));
        ASSERT_NE(w, nullptr);
        const int listed = w->CDSList.RecordCount();
        ASSERT_GT(listed, 0) << c.cls;
        w->DBGridList->MarkAll();
        w->ApplicationEventsMessage(); // the idle tick enables the action for the marks
        w->aExecute->trigger();
        EXPECT_FALSE(dialogs.messages.join(u'\n').contains(QStringLiteral("error|")))
            << c.cls << ": " << dialogs.messages.join(u'\n').toStdString();
        const QByteArray sql =
            QByteArray("SELECT Count(*) FROM Exch_Document WHERE Exch_Restore = 0 And Exch_ClassRef In (") + c.classes +
            ")";
        EXPECT_GE(count(sql.constData()), listed) << c.cls;
        // the same window, refreshed after the unload
        ASSERT_EQ(qimexch::FindForm(QString::fromLatin1(c.cls).mid(1)), w) << c.cls;
        EXPECT_EQ(w->CDSList.RecordCount(), 0) << c.cls;
        if (QWidget* archive = qimexch::FindForm(QString::fromUtf8(DocTypeByClass(QString::fromLatin1(c.cls))->arhivName)))
            shot(archive, archive->objectName() + QStringLiteral("-documents"));
        QList<QPointer<QWidget>> windows;
        for (QWidget* top : QApplication::topLevelWidgets())
            if (qobject_cast<TFmCustom*>(top)) windows.append(top);
        for (const auto& top : windows) delete top.data();
    }
}

// The demo script of the other types, its first packet recorded and its
// rename refused (a folder stands in the final name's place): the run fails
// and its documents leave the list. With nothing left to unload, the user's
// refresh of the window publishes the packet and says so, and nothing hidden
// stays in the outgoing folder. Both families of unload windows: the
// window's splitter (requests) and the type's procedure (expense schedules).
TEST_F(DocTypeWindows, TheDemoScriptFinishesAnInterruptedPacket) {
    // the module the build compiled with the program's names, which it needs
    qimexch::LoadScriptLibraries();
    struct Unload {
        ~Unload() { qimexch::UnloadScriptLibraries(); }
    } unloadLibraries;
    ASSERT_TRUE(QFile::copy(QStringLiteral(QIM_BIN_DIR "/../demo/doctype.pfe"), cfg + QStringLiteral("/demo.pfe")));
    for (const char* cls : {"TFmRequestOrderUnLoad", "TFmExpScheduleUnload"}) {
        SCOPED_TRACE(cls);
        int n = 0;
        QString format;
        for (const TDocType* t : DocTypes()) {
            ++n;
            if (DocTypeUnloadClass(*t) != QLatin1String(cls)) continue;
            format = QStringLiteral("F%1").arg(n);
            QFile f(cfg + QStringLiteral("/t%1.cfg").arg(n));
            ASSERT_TRUE(f.open(QIODevice::ReadWrite));
            QByteArray xml = f.readAll();
            xml.replace("value=\"doc.pfe\"", "value=\"demo.pfe\"")
                .replace("value=\"Unload\"", "value=\"UnloadDocuments\"");
            xml.replace("<NODE name=\"Переходить в архив после выгрузки\" type=\"0\" value=\"Да\"/>", "");
            f.resize(0);
            f.write(xml);
            break;
        }
        ASSERT_FALSE(format.isEmpty());
        const QString out = cfg + QStringLiteral("/out/");
        QDir().mkpath(out);
        // the first packet's number is the server's: every likely one is blocked
        QStringList blockers;
        for (int packet = 1; packet <= 9; ++packet) {
            blockers << out + format + QStringLiteral("_20251231_10_00000%1.txt").arg(packet);
            ASSERT_TRUE(QDir().mkpath(blockers.back()));
        }

        dialogs.messages.clear();
        auto* w = open<TFmDocTypeUnload>(QString::fromLatin1(cls));
        ASSERT_NE(w, nullptr);
        ASSERT_GT(w->CDSList.RecordCount(), 0);
        w->DBGridList->MarkAll();
        w->ApplicationEventsMessage();
        w->aExecute->trigger();
        EXPECT_TRUE(dialogs.messages.join(u'\n').contains(QStringLiteral("не переименован")))
            << dialogs.messages.join(u'\n').toStdString();
        const QStringList temps = QDir(out).entryList({QStringLiteral("*.txt.tmp")}, QDir::Files);
        ASSERT_EQ(temps.size(), 1);
        const QString final = out + temps[0].chopped(4);
        // the same packet's file under other spellings of its budget and
        // number (leading zeros): no name the script gives a packet, so not
        // this packet's, and never published as a second copy of it
        const QString name = temps[0].chopped(8); // FORMAT_yyyymmdd_budget_packet
        const QStringList parts = name.split(u'_');
        const QString head = name.left(name.size() - parts.value(parts.size() - 1).size() -
                                       parts.value(parts.size() - 2).size() - 1);
        const QStringList strangers = {head + QStringLiteral("0") + parts.value(parts.size() - 2) + u'_' + parts.last(),
                                       head + parts.value(parts.size() - 2) + QStringLiteral("_0") + parts.last()};
        for (const QString& s : strangers) ASSERT_TRUE(QFile::copy(out + temps[0], out + s + QStringLiteral(".txt.tmp")));
        closeWindows();

        for (const QString& b : blockers) ASSERT_TRUE(QDir().rmdir(b));
        dialogs.messages.clear();
        w = open<TFmDocTypeUnload>(QString::fromLatin1(cls));
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(w->CDSList.RecordCount(), 0);
        // the user's refresh of the window with nothing to unload
        w->aRefresh->trigger();
        EXPECT_EQ(dialogs.messages.join(u'\n'), QStringLiteral("Информация|Закончена прерванная выгрузка (формат %1): "
                                                               "пакетов 1")
                                                    .arg(w->GetFormatName()));
        EXPECT_TRUE(QFileInfo(final).isFile());
        for (const QString& s : strangers) {
            EXPECT_FALSE(QFileInfo::exists(out + s + QStringLiteral(".txt"))) << s.toStdString();
            ASSERT_TRUE(QFile::remove(out + s + QStringLiteral(".txt.tmp"))) << s.toStdString();
        }
        // the unattended run's call finds nothing left
        const QVariantMap done = w->FinishInterruptedUnload();
        EXPECT_EQ(done.value(QStringLiteral("error")).toString(), QString());
        EXPECT_EQ(done.value(QStringLiteral("packets")).toInt(), 0);
        EXPECT_EQ(QDir(out).entryList({QStringLiteral("*.tmp"), QStringLiteral(".*")},
                                      QDir::Files | QDir::Hidden | QDir::System),
                  QStringList());
        closeWindows();
        QDir(out).removeRecursively();
    }
}

// Expense schedules: while list rows are marked the schedules of a register
// cannot be unmarked one by one, a schedule outside registers can; clearing
// every mark brings them all back unless every schedule was marked.
TEST_F(DocTypeWindows, ExpenseScheduleRegisterMembersStayMarked) {
    // the first register dissolved: its two schedules stand alone
    ASSERT_EQ(sqlite3_exec(server->database(),
                           "DELETE FROM RegisterDoc WHERE Master_Id = (SELECT Min(Master_Id) FROM RegisterDoc)",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    auto* w = open<TFmDocTypeUnload>(QStringLiteral("TFmExpScheduleUnload"));
    ASSERT_NE(w, nullptr);
    w->DBGridList->MarkAll();
    cds::TClientDataSet& docs = w->CDSDoc;
    const int all = docs.RecordCount();
    ASSERT_GT(all, 2);
    const auto markedRows = [&] {
        int n = 0;
        for (int r = 0; r < docs.RecordCount(); ++r) n += w->DBGridDoc->IsRowMarked(r) ? 1 : 0;
        return n;
    };
    const auto rowOfClass = [&](int cls) {
        for (int r = 0; r < docs.RecordCount(); ++r)
            if (RecordInt(docs, "DOCUMENTCLASS_ID", docs.RecordOfRow(r)) == cls) return r;
        return -1;
    };
    ASSERT_EQ(markedRows(), all);
    // a register's schedule is marked again at once
    const int member = rowOfClass(149);
    ASSERT_GE(member, 0);
    docs.SetRecNo(member + 1);
    w->DBGridDoc->BookmarkUnCheck();
    EXPECT_TRUE(w->DBGridDoc->IsRowMarked(member));
    EXPECT_EQ(markedRows(), all);
    // a stand-alone schedule may be left out
    const int single = rowOfClass(148);
    ASSERT_GE(single, 0);
    docs.SetRecNo(single + 1);
    w->DBGridDoc->BookmarkUnCheck();
    EXPECT_FALSE(w->DBGridDoc->IsRowMarked(single));
    EXPECT_EQ(markedRows(), all - 1);
    // clearing the marks with one schedule off marks all again; with all on, clears them
    w->DBGridDoc->BookmarkUnCheckAll();
    EXPECT_EQ(markedRows(), all);
    w->DBGridDoc->BookmarkUnCheckAll();
    EXPECT_EQ(markedRows(), 0);
    // with no list row marked nothing comes back
    w->DBGridList->BookmarkUnCheckAll();
    EXPECT_EQ(docs.RecordCount(), 0);
}

// Expense schedules: the register's schedules come with the register row,
// the unload archives them, the archive restores them and the unload list
// shows them again.
TEST_F(DocTypeWindows, ExpenseSchedulesUnloadArchiveRestore) {
    auto* unload = open<TFmDocTypeUnload>(QStringLiteral("TFmExpScheduleUnload"));
    ASSERT_NE(unload, nullptr);
    const int rows = unload->CDSList.RecordCount();
    ASSERT_GT(rows, 0);
    unload->DBGridList->MarkAll();
    const int docs = unload->CDSDoc.RecordCount();
    ASSERT_GT(docs, 0);
    // the schedules of one register share its mark
    QSet<QString> keys;
    for (int r = 0; r < docs; ++r)
        keys.insert(unload->CDSDoc.FieldByName(QStringLiteral("DOCUMENT_ID"))
                        ->ValueOfRecord(unload->CDSDoc.RecordOfRow(r))
                        .ToString());
    EXPECT_EQ(unload->DBGridDoc->Bookmark().size(), keys.size());
    unload->ApplicationEventsMessage(); // the idle tick enables the action for the marks
    unload->aExecute->trigger();
    EXPECT_FALSE(dialogs.messages.join(u'\n').contains(QStringLiteral("error|")))
        << dialogs.messages.join(u'\n').toStdString();
    const int archived =
        count("SELECT Count(*) FROM Exch_Document WHERE Exch_Restore = 0 And Exch_ClassRef In (148, 149)");
    EXPECT_GT(archived, 0);
    // the registers went out with their schedules: nothing is left to unload
    EXPECT_EQ(unload->CDSList.RecordCount(), 0);
    EXPECT_EQ(unload->CDSDoc.RecordCount(), 0);

    auto* archive = qobject_cast<TFmDocTypeArhiv*>(qimexch::FindForm(QStringLiteral("FmExpScheduleArhiv")));
    ASSERT_NE(archive, nullptr);
    ASSERT_GT(archive->CDSList.RecordCount(), 0);
    archive->DBGridList->MarkAll();
    ASSERT_GT(archive->CDSDoc.RecordCount(), 0);
    // the narrow columns: the register's picture, and the mark of a register of two schedules
    for (int r = 0; r < archive->CDSDoc.RecordCount(); ++r) {
        ASSERT_EQ(RecordInt(archive->CDSDoc, "DOCUMENTCLASS_ID", archive->CDSDoc.RecordOfRow(r)), 149);
        EXPECT_EQ(archive->DBGridDoc->CellImage(r, 0), 3);
        EXPECT_EQ(archive->DBGridDoc->CellImage(r, 1), 1);
    }
    shot(archive, QStringLiteral("FmExpScheduleArhiv-documents"));
    // the archived documents went out (external status 1): they may be restored
    ASSERT_FALSE(archive->DBGridDoc->Bookmark().isEmpty());
    const QString job = archive->RestoreJob();
    // the job names the packets' format and date the list was read for, their budget and numbers
    EXPECT_FALSE(archive->FFormatId.isEmpty());
    EXPECT_TRUE(job.startsWith(QStringLiteral("<EXCHARHIV action=\"rest\" EXCH_NAME=\"%1\" EXCH_DATE=\"%2\" "
                                              "EXCH_BUDGET=\"10\" EXCH_PACKET=\"1\"><ROW EXCH_DOCUMENTREF=")
                                   .arg(archive->FFormatId,
                                        rtl::FormatDateTime(QStringLiteral("yyyy-mm-dd"), archive->WindowDate()))))
        << job.toStdString();
    archive->DoActionExecute(nullptr);
    EXPECT_EQ(count("SELECT Count(*) FROM Exch_Document WHERE Exch_Restore = 0 And Exch_ClassRef In (148, 149)"), 0)
        << "every archived row restored";
    EXPECT_EQ(unload->CDSList.RecordCount(), rows) << "restored documents are ready again";
}

// The notices window with its status list written empty: the error names the
// parameter and the window closes.
TEST_F(DocTypeWindows, AFailedShowClosesTheWindow) {
    writeCfg(QStringLiteral("t2.cfg"), QStringLiteral("Выгрузка уведомлений об уточнениях"), QStringLiteral("F2"),
             {{QStringLiteral("Статусы уведомлений об уточнении платежа"), QString()}});
    auto* w = open<TFmDocTypeUnload>(QStringLiteral("TFmPayDetailUnLoad"));
    ASSERT_NE(w, nullptr);
    QPointer<QWidget> alive(w);
    QTest::qWait(20); // the queued close
    ASSERT_EQ(dialogs.messages.size(), 1) << dialogs.messages.join(u'\n').toStdString();
    EXPECT_TRUE(dialogs.messages[0].startsWith(QStringLiteral("error|")));
    EXPECT_TRUE(dialogs.messages[0].contains(QStringLiteral("<Статусы уведомлений об уточнении платежа>")))
        << dialogs.messages[0].toStdString();
    EXPECT_TRUE(!alive || !alive->isVisible());
}

// The cancellation window decodes the cancelled request's code; the return
// window shows the administrator's code in three digits.
TEST_F(DocTypeWindows, CancellationAndReturnCodesShowTheirTexts) {
    auto* cancel = open<TFmDocTypeUnload>(QStringLiteral("TFmCancelReqOrderUnload"));
    ASSERT_NE(cancel, nullptr);
    const struct {
        const char* code; // nullptr: null
        const char* text;
    } codes[] = {{"ZR", "ZR - Заявка на кассовый расход"},
                 {"ZS", "ZS - Заявка на получение наличных денег"},
                 {"ZМ", "ZМ - Заявка на возврат по доходам"}, // a Cyrillic М
                 {"ZM", ""},                                  // a Latin M
                 {"ZV", "ZV - Заявка на возврат"},
                 {"PP", ""},
                 {nullptr, ""}};
    cds::TClientDataSet& docs = cancel->CDSDoc;
    ASSERT_GT(docs.RecordCount(), 0);
    for (const auto& c : codes) {
        docs.Append();
        if (c.code) docs.FieldByName(QStringLiteral("PAYDOC_CODE"))->SetAsString(QString::fromUtf8(c.code));
        docs.Post();
        EXPECT_EQ(docs.FieldByName(QStringLiteral("PAYDOC_CODE_NAME"))->DisplayText(), QString::fromUtf8(c.text))
            << (c.code ? c.code : "null");
    }
    const auto title = [](uikit::TDBGridEh& grid, const char* field) {
        for (int i = 0; i < grid.Columns().Count(); ++i)
            if (grid.Columns().Items(i).FieldName == QLatin1String(field))
                return grid.Columns().Items(i).Field()->DisplayLabel();
        return QString();
    };
    EXPECT_EQ(title(*cancel->DBGridDoc, "PAYDOC_CODE_NAME"), QStringLiteral("Аннулируемый документ|Расшифровка кода"));
    // the demo's requests with their codes, the decoded column in sight
    QAbstractItemModel* model = cancel->DBGridDoc->View()->model();
    cancel->DBGridDoc->View()->scrollTo(model->index(0, model->columnCount() - 1));
    EXPECT_EQ(docs.FieldByName(QStringLiteral("PAYDOC_CODE_NAME"))->DisplayTextOfRecord(docs.RecordOfRow(0)),
              QStringLiteral("ZR - Заявка на кассовый расход"));
    shot(cancel, cancel->objectName() + QStringLiteral("-codes"));
    // the archive: the column after the code, the remark after the description (255)
    auto* archive = open<TFmDocTypeArhiv>(QStringLiteral("TFmCancelReqOrderArhiv"));
    ASSERT_NE(archive, nullptr);
    QStringList order;
    for (int i = 0; i < archive->DBGridDoc->Columns().Count(); ++i)
        order << archive->DBGridDoc->Columns().Items(i).FieldName;
    EXPECT_EQ(order.indexOf(QStringLiteral("REMARK")), order.indexOf(QStringLiteral("DESCRIPTION")) + 1);
    EXPECT_EQ(order.indexOf(QStringLiteral("PAYDOC_CODE_NAME")), order.indexOf(QStringLiteral("PAYDOC_CODE")) + 1);
    EXPECT_EQ(order.count(QStringLiteral("REMARK")), 1);
    EXPECT_EQ(archive->CDSDoc.FieldByName(QStringLiteral("REMARK"))->Size(), 255);

    auto* returns = open<TFmDocTypeUnload>(QStringLiteral("TFmReturnOrderUnLoad"));
    ASSERT_NE(returns, nullptr);
    const struct {
        const char* code;
        const char* text;
    } admins[] = {{"5", "005"}, {"12", "012"}, {"123", "123"}, {"A1", "A1"}, {nullptr, ""}};
    for (const auto& c : admins) {
        returns->CDSList.Append();
        if (c.code) returns->CDSList.FieldByName(QStringLiteral("ADMIN_CODE"))->SetAsString(QString::fromLatin1(c.code));
        returns->CDSList.Post();
        EXPECT_EQ(returns->CDSList.FieldByName(QStringLiteral("ADMIN_CODE"))->DisplayText(),
                  QString::fromLatin1(c.text));
    }
}

// Below server 2.26.43.1 the institution requests also list the title
// documents whose lines are ready, though the title itself is not.
TEST_F(DocTypeWindows, InstitutionRequestTitlesOfReadyLinesOnOlderServers) {
    int n = 0, aubu = 0;
    for (const TDocType* t : DocTypes()) {
        ++n;
        if (t->unloadKind == int(TDocUnloadKind::AubucashRequest)) aubu = n;
    }
    ASSERT_GT(aubu, 0);
    writeCfg(QStringLiteral("t%1.cfg").arg(aubu), QStringLiteral("Выгрузка заявок АУ/БУ"),
             QStringLiteral("F%1").arg(aubu),
             {{QStringLiteral("Заявки АУ/БУ на выплату средств"), QStringLiteral("Да")},
              {QStringLiteral("Заявки на возврат"), QStringLiteral("Нет")}});
    // a payment request that is not ready, with two ready lines of a refund payer
    server->exec(QStringLiteral(
        "CREATE TEMP TABLE T AS SELECT * FROM AubucashRequest WHERE DocumentClass_Id = 195 ORDER BY Id LIMIT 1; "
        "CREATE TEMP TABLE O AS SELECT Id FROM T; "
        "UPDATE AubucashRequest SET DispStatus_Id = 16, Title_Id = Id WHERE Id = (SELECT Id FROM O)"));
    for (int k = 1; k <= 2; ++k)
        server->exec(QStringLiteral("UPDATE T SET Id = Id + 5000000, Document_Id = Document_Id + 5000000, "
                                    "DispStatus_Id = 86, Title_Id = (SELECT Id FROM O); INSERT INTO AubucashRequest "
                                    "SELECT * FROM T"));
    server->exec(QStringLiteral("INSERT INTO OrgRoles (Org_Id, OrgRole_Id) SELECT Pay_Id, 18 FROM T"));
    server->exec(QStringLiteral("INSERT INTO Kes (Code, Budget_Id, Anal_Kind, Direction) SELECT Kesr_Code, "
                                "Budget_Id, 2, 0 FROM T"));
    const int title = count("SELECT Id FROM O");
    const auto listed = [&](const char* version) {
        zembo::Qim_Version = QString::fromLatin1(version);
        dialogs.messages.clear();
        auto* w = open<TFmDocTypeUnload>(QStringLiteral("TFmAubucashRequestUnLoad"));
        bool found = false;
        for (int r = 0; w && r < w->CDSList.RecordCount(); ++r)
            found = found || RecordInt(w->CDSList, "ID", w->CDSList.RecordOfRow(r)) == title;
        EXPECT_TRUE(dialogs.messages.isEmpty()) << dialogs.messages.join(u'\n').toStdString();
        delete w;
        return found;
    };
    EXPECT_TRUE(listed("2.26.0.5"));
    EXPECT_FALSE(listed("2.26.43.1"));
}

// A class the user may not work with: one warning naming it on every
// refresh, and its documents are not listed.
TEST_F(DocTypeWindows, RightsWarningOnEveryRefresh) {
    server->exec(QStringLiteral("INSERT INTO DocClassAccess (SysUser_Id, DocumentClass_Id, AccessMode) VALUES (1, 149, 0)"));
    auto* w = open<TFmDocTypeUnload>(QStringLiteral("TFmExpScheduleUnload"));
    ASSERT_NE(w, nullptr);
    const QString warning =
        QStringLiteral("Предупреждение|У вас нет прав для работы с документами:\r- Реестр расходных расписаний\r");
    EXPECT_EQ(dialogs.messages, QStringList{warning});
    EXPECT_FALSE(w->FState.on(149));
    EXPECT_TRUE(w->FState.on(148));
    for (int r = 0; r < w->CDSList.RecordCount(); ++r)
        EXPECT_NE(RecordInt(w->CDSList, "DOCUMENTCLASS_ID", w->CDSList.RecordOfRow(r)), 149);
    w->aRefreshExecute(nullptr);
    EXPECT_EQ(dialogs.messages, (QStringList{warning, warning}));
}

// The base windows' layout: built shorter by the two hidden strips and moved
// down by half of it (but not the cancellation windows); the panels aligned
// to halves; the window reopens on the configuration chosen last.
TEST_F(DocTypeWindows, LayoutPanelsAndTheLastConfiguration) {
    auto* w = open<TFmDocTypeUnload>(QStringLiteral("TFmRequestOrderUnLoad"));
    ASSERT_NE(w, nullptr);
    const QRect before = w->geometry();
    const int strips = w->ProgressBarMain->sizeHint().height() + w->PanelCheckConfig->height();
    w->DoAdjustLayout();
    QTest::qWait(10);
    EXPECT_EQ(w->height(), before.height() - strips);
    EXPECT_EQ(w->geometry().y(), before.y() + int(std::lrint(strips / 2.0)));
    auto* cancel = open<TFmDocTypeArhiv>(QStringLiteral("TFmCancelReqOrderArhiv"));
    ASSERT_NE(cancel, nullptr);
    const QRect kept = cancel->geometry();
    cancel->DoAdjustLayout();
    EXPECT_EQ(cancel->geometry(), kept);

    delete w;
    w = open<TFmDocTypeUnload>(QStringLiteral("TFmPayDetailUnLoad")); // a list and lines
    ASSERT_NE(w, nullptr);
    w->resize(1000, 700);
    QTest::qWait(10);
    w->Splitter->setSizes({150, 451});
    QTest::qWait(10);
    const int list = w->PanelList->height(), doc = w->PanelDoc->height();
    w->WMSysCommand(SC_ALIGN_PANELS);
    QTest::qWait(10);
    EXPECT_EQ(w->PanelList->height(), int(std::lrint((list + doc) / 2.0)));
    EXPECT_EQ(w->PanelList->height() + w->PanelDoc->height(), list + doc);
    delete w;

    // a second configuration of the kind, chosen, survives the window
    writeCfg(QStringLiteral("second.cfg"), QStringLiteral("Выгрузка заявок"), QStringLiteral("F99"));
    w = open<TFmDocTypeUnload>(QStringLiteral("TFmRequestOrderUnLoad"));
    ASSERT_NE(w, nullptr);
    ASSERT_EQ(w->ComboBox->count(), 2);
    const int other = 1 - w->ComboBox->currentIndex();
    const QString chosen = w->ComboBox->itemText(other);
    w->ComboBox->setCurrentIndex(other);
    EXPECT_EQ(w->FFormatId, chosen.section(u' ', 0, 0)); // the other configuration is read
    delete w;
    w = open<TFmDocTypeUnload>(QStringLiteral("TFmRequestOrderUnLoad"));
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->ComboBox->currentText(), chosen);
}

// A configuration's hot key chooses it, also when its digit is typed on the
// numeric keypad.
TEST_F(DocTypeWindows, HotKeysChooseTheirConfigurationAlsoFromTheKeypad) {
    const QString kind = QStringLiteral("Выгрузка заявок");
    writeCfg(QStringLiteral("hot7.cfg"), kind, QStringLiteral("H7"),
             {{QStringLiteral("Горячая клавиша"), QStringLiteral("Ctrl+7")}});
    writeCfg(QStringLiteral("hot8.cfg"), kind, QStringLiteral("H8"),
             {{QStringLiteral("Горячая клавиша"), QStringLiteral("Ctrl+8")}});
    auto* w = open<TFmDocTypeUnload>(QStringLiteral("TFmRequestOrderUnLoad"));
    ASSERT_NE(w, nullptr);
    ASSERT_EQ(w->ComboBox->count(), 3);
    for (const Qt::KeyboardModifiers extra : {Qt::KeyboardModifiers(), Qt::KeyboardModifiers(Qt::KeypadModifier)}) {
        SCOPED_TRACE(int(extra));
        QTest::keyClick(w, Qt::Key_8, Qt::ControlModifier | extra);
        EXPECT_EQ(w->FFormatId, QStringLiteral("H8"));
        EXPECT_EQ(w->ComboBox->currentText(), QStringLiteral("H8 ") + kind);
        QTest::keyClick(w, Qt::Key_7, Qt::ControlModifier | extra);
        EXPECT_EQ(w->FFormatId, QStringLiteral("H7"));
    }
}

// Columns particular to some archives: the notices' payment-document class,
// the institution notices' purpose, no remark column for subsidy operations
// (whose packets sum their amounts), packet numbers without grouping.
TEST_F(DocTypeWindows, ArchiveColumnsOfTheTypes) {
    const auto columns = [](TFmDocTypeArhiv& w) {
        QHash<QString, QString> titles;
        for (int i = 0; i < w.DBGridDoc->Columns().Count(); ++i) {
            const uikit::TColumnEh& c = w.DBGridDoc->Columns().Items(i);
            if (c.Field()) titles.insert(c.FieldName, c.Field()->DisplayLabel());
        }
        return titles;
    };
    auto* notices = open<TFmDocTypeArhiv>(QStringLiteral("TFmPayDetailArhiv"));
    ASSERT_NE(notices, nullptr);
    EXPECT_EQ(columns(*notices).value(QStringLiteral("PAYDOC_CLASS")),
              QStringLiteral("Уточняемый платёжный документ|Код платёжного документа"));
    auto* institutions = open<TFmDocTypeArhiv>(QStringLiteral("TFmPayDetailLineAubuArhiv"));
    ASSERT_NE(institutions, nullptr);
    EXPECT_EQ(columns(*institutions).value(QStringLiteral("DESCRIPTION")), QStringLiteral("Назначение"));
    EXPECT_TRUE(columns(*institutions).contains(QStringLiteral("REMARK")));

    const TDocType* grants = DocTypeByClass(QStringLiteral("TFmTargetGrantOperArhiv"));
    unloadEverything(*grants);
    auto* subsidies = open<TFmDocTypeArhiv>(QStringLiteral("TFmTargetGrantOperArhiv"));
    ASSERT_NE(subsidies, nullptr);
    EXPECT_FALSE(columns(*subsidies).contains(QStringLiteral("REMARK")));
    ASSERT_GT(subsidies->CDSList.RecordCount(), 0);
    EXPECT_NEAR(subsidies->CDSList.AggregateValue(QStringLiteral("SUM(FULLAMOUNT)")).ToDouble(),
                double(count("SELECT Sum(Amount) FROM TargetGrantOper")), 1.0);
    cds::TField* packet = subsidies->CDSList.FieldByName(QStringLiteral("EXCH_PACKET"));
    EXPECT_TRUE(packet->DisplayFormat().isEmpty());
    EXPECT_EQ(packet->DisplayText(), packet->AsString());
}

} // namespace

// An unload window's bars are the window's: a script's Free deletes neither of them.
TEST_F(DocTypeWindows, AScriptsFreeOfTheUnloadWindowsPartsDeletesNothing) {
    auto* w = open<TFmDocTypeUnload>(DocTypeUnloadClass(*DocTypes().front()));
    ASSERT_NE(w, nullptr);
    QPointer<QProgressBar> bar = w->ProgressBar;
    fs::TfsScript s(w->fsCustom.get());
    s.Lines = QStringLiteral("begin\n"
                             "  ProgressBar.Free; StatusBar.Free; ProgressBar.Free;\n"
                             "  ProgressBar.Maximum := 10; ProgressBar.Value := 4;\n"
                             "end.")
                  .split(u'\n');
    ASSERT_TRUE(s.Compile()) << s.ErrorMsg.toStdString();
    ASSERT_TRUE(s.Execute());
    QCoreApplication::processEvents();
    ASSERT_FALSE(bar.isNull());
    EXPECT_EQ(w->ProgressBar->value(), 4);
    closeWindows();
}
