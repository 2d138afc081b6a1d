// TFmCustom: the window's configuration, budget filter and rights; packet
// numbering, the packet document and its server jobs; the unload run over the
// document-group splitter and the jump to the archive window.
#include "exchange/engine/Fm_Custom.h"

#include "exchange/shell/Form_DebugInfo.h"
#include "exchange/shell/Fm_QimExchange.h"
#include "exchange/engine/Un_EngineCommon.h"
#include "exchange/engine/Un_UnloadRun.h"
#include "rtl/FileWrite.h"
#include "rtl/CodeTrust.h"
#include "rtl/Exception.h"
#include "rtl/SysUtils.h"
#include "scripthost/Fm_Compiler.h"
#include "support/PQueryUtilsEx.h"
#include "support/Un_Tools.h"
#include "uikit/DBGridEh.h"
#include "uikit/Dialogs.h"
#include "uikit/Environment.h"
#include "exchange/base/WindowRegistry.h"
#include "xmldom/XmlDispatch.h"

#include "cds/ClientDataSet.h"

#include <QComboBox>
#include <QDateEdit>
#include <QDir>
#include <QFileInfo>
#include <QStatusBar>

namespace exchange {

namespace {

const QString kUnit = QStringLiteral("Fm_Custom");
const QString kClass = QStringLiteral("TFmCustom");
const QString kYes = QStringLiteral("ДА");
const QString kNewNumbering = QStringLiteral("2.32");

// Hands the body to rtl::RunMethod together with the unit, class and method name. The result type
// follows the body, so a return inside a lambda leaves only that lambda and its value becomes the
// value of the located() call.
template <class F> auto located(const QString& method, F&& body) -> decltype(body()) {
    return rtl::RunMethod(kUnit, kClass, method, std::forward<F>(body));
}

// The one switch between the two numbering schemes. When true, GetPackedDefinite asks the server
// for numbers through ExecXML; when false, ReadExchPacketInfo works them out from the maxima in
// Exch_Document and the configured range applies.
bool newNumbering() { return qimlib::QimCompareVersion(kNewNumbering) >= 0; }

// Empty text, trailing letters and values outside int all take the fallback: " 12 " gives 12,
// while "12a" or "" gives the fallback.
int intOr(const QString& text, int fallback) {
    bool ok = false;
    const int v = text.trimmed().toInt(&ok);
    return ok ? v : fallback;
}

// A path of the configuration relative to its file's folder; empty stays empty.
QString expandPath(const QString& configFile, const QString& path) {
    // A path of blanks counts as empty and is not resolved, because a resolved blank would yield a
    // real folder and defeat the isEmpty() tests that callers use to mean "not configured".
    if (path.trimmed().isEmpty()) return {};
    return zembo::GetFullPath(configFile, path.trimmed());
}

} // namespace

// Gives 0 for an empty name or a missing file, so a caller can tell "no file" from a real age
// without catching anything.
rtl::TDateTime ConfigFileAge(const QString& fileName) {
    const QFileInfo fi(fileName);
    if (fileName.isEmpty() || !fi.exists()) return 0;
    const QDateTime t = fi.lastModified();
    // The date is the whole part and the time the fraction, so noon adds 0.5. Milliseconds go in
    // as 0, which means two saves within the same second have the same age.
    return rtl::EncodeDate(rtl::Word(t.date().year()), rtl::Word(t.date().month()), rtl::Word(t.date().day())) +
           rtl::EncodeTime(rtl::Word(t.time().hour()), rtl::Word(t.time().minute()), rtl::Word(t.time().second()), 0);
}

// ----------------------------------------------------------- ReadIniFile

void TFmCustom::ReadIniFile(const QString& kind, QComboBox* comboBox, QDateEdit* dateControl) {
    // Rereads the whole configuration of the window and may be called again for the same controls,
    // as ReadExchPacketInfo does. The order matters: the format list fills the combo box, the
    // chosen file fills FConfigValues, and the numbering, filter and path steps then read from
    // those values. An exception leaves the fields set so far with their new values.
    located(QStringLiteral("ReadIniFile"), [&] {
        log(QStringLiteral("метод ReadIniFile"), true);
        log(LogValue(QStringLiteral("    Год логина бюджета (Budget_Year) = "), qimlib::Budget_Year,
                     QStringLiteral(".")));
        log(LogValue(QStringLiteral("    ID логина бюджета (Budget_ID) = "), qimlib::Budget_Id, QStringLiteral(".")));
        log(LogValue(QStringLiteral("    Рабочая дата логина (Work_Date) = "),
                     rtl::FormatDateTime(QStringLiteral("yyyy/mm/dd"), qimlib::Work_Date), QStringLiteral(".")));
        log(LogValue(QStringLiteral("    ID пользователя (User_Id) = "), QString::number(qimlib::User_Id),
                     QStringLiteral(".")));
        log(LogValue(QStringLiteral("    Список выбранных бюджетов (FBudgetTree) = "), qimlib::FBudgetTree,
                     QStringLiteral(".")));
        log(LogValue(QStringLiteral("    Список разрешенных бюджетов (Budget_List) = "), qimlib::Budget_List,
                     QStringLiteral(".")));

        FKind = kind;
        // Connected only when the combo box differs from the remembered one. Each connect with a
        // lambda adds another connection, so without this test a second read would run
        // OnComboBoxChange twice for one change.
        if (FFormatComboBox != comboBox && comboBox)
            connect(comboBox, &QComboBox::currentIndexChanged, this, [this](int) { OnComboBoxChange(); });
        FFormatComboBox = comboBox;
        FDateControl = dateControl;
        // Zero until the read is nearly done; the file's age is stored just before the rights
        // check. A read that throws on a bad setting therefore leaves 0 and not the age of a file
        // that was only half taken in.
        FConfigFileDate = 0;
        log(LogValue(QStringLiteral("    Текущий Ini файл = "), qimlib::Qim2ClntIni, QStringLiteral(".")));
        log(LogValue(QStringLiteral("    Каталог файлов конфигурации = "), zembo::DirConfig, QStringLiteral(".")));

        QStringList skipped;
        FFormats = qimexch::GlobalGetConfigsByKind(FKind, &skipped);
        qimexch::WarnSkippedConfigs(this, skipped);
        FConfigList.clear();
        // FConfigList stays parallel to FFormats: a format with the "...." shortcut gets an empty
        // key sequence instead of being left out, so one index means the same format in both
        // lists.
        for (const auto& e : FFormats)
            FConfigList.append(e.ShortCut == QLatin1String("....") ? QKeySequence() : QKeySequence(e.ShortCut));
        if (comboBox) {
            // Keep the order of the items that stay.
            QStringList names;
            for (const auto& e : FFormats) names.append(e.Name);
            // Removing, adding and selecting items all change the current index. Without the
            // blocker each change could run OnComboBoxChange in the middle of this read.
            const QSignalBlocker block(comboBox);
            // Runs from the last item to the first, because removing an item shifts the indexes of
            // those after it.
            for (int i = comboBox->count() - 1; i >= 0; --i)
                if (!names.contains(comboBox->itemText(i))) comboBox->removeItem(i);
            // New names go to the end, so the combo box order can differ from FFormats: with B
            // already listed and formats A, B read, the box shows B, A. Look formats up by name,
            // not by combo box index.
            for (const QString& n : names)
                if (comboBox->findText(n, Qt::MatchExactly) < 0) comboBox->addItem(n);
            if (comboBox->count() == 0)
                throw rtl::Exception(QStringLiteral("В файле настроек нет ни одного формата выгрузки ..."));
            // The tooltip holds the name of the chosen format across reads. DoExecuteArhivate
            // relies on this and sets the archive window's tooltip to choose its format. A name
            // that is no longer offered falls back to the first item.
            const int chosen = comboBox->findText(comboBox->toolTip(), Qt::MatchExactly);
            comboBox->setCurrentIndex(chosen >= 0 ? chosen : 0);
            comboBox->setToolTip(comboBox->currentText());
        }
        const QString file = ConfigFileName();
        rtl::CheckCodeFileTrusted(file, QStringLiteral("Файл конфигурации"));
        qimexch::GlobalGetConfigFromFile(file, FConfigValues);
        log(LogValue(QStringLiteral("    Файл конфигурации = "), file, QStringLiteral(".")));

        const auto value = [this](const QString& caption) { return FConfigValues.Values(caption).trimmed(); };
        // Adds the default only when the name is absent; an entry present with an empty value
        // keeps it. The default lands in FConfigValues itself, so it also reaches the script in
        // the CONFIG attribute.
        const auto insertDefault = [this](const QString& caption, const QString& def) {
            if (FConfigValues.IndexOfName(caption) < 0) FConfigValues.Add(caption + u'=' + def);
        };
        // Case does not matter, so "Да" and "да" both count as yes. An absent setting, an empty
        // one or any other word is no.
        const auto yes = [&](const QString& caption) { return value(caption).toUpper() == kYes; };

        FFormatId = value(QStringLiteral("Идентификатор формата"));
        FScriptFile = value(QStringLiteral("Исполняемый модуль"));
        FScriptFunction = value(QStringLiteral("Функция"));
        // Without the identifier the queries on Exch_Name would have nothing to match, so the read
        // stops here. The window named FmMainLoad is the one exception and may go on with it
        // empty.
        if (FFormatId.isEmpty() && objectName() != QLatin1String("FmMainLoad"))
            throw rtl::Exception(
                QStringLiteral("Параметр: Идентификатор формата - обязателен.\rОбратитесь к разработчику формата"));

        // These fields serve the table-based numbering. Text that is not a number quietly becomes
        // 1, 1 and 999999999 here, unlike the packet limit further down, which throws.
        if (!newNumbering()) {
            insertDefault(QStringLiteral("Начальный номер порции"), QStringLiteral("1"));
            FPacketNo = intOr(value(QStringLiteral("Начальный номер порции")), 1);
            FDocNoMin = intOr(value(QStringLiteral("Начальный номер ЭПД")), 1);
            FDocNoMax = intOr(value(QStringLiteral("Конечный номер ЭПД")), 999999999);
            // Equal bounds mean "no upper limit given": a start of 1 with an end of 1 becomes 1 to
            // 999999999, not a range of a single document.
            if (FDocNoMax == FDocNoMin) FDocNoMax = 999999999;
        }
        // Comes after the configured numbers on purpose, since the values kept on the server
        // replace them.
        if (!qimexch::OrgPacketNumber.isEmpty()) DoGetOrgPacketNumber();

        // a limit that is not a number is refused, naming the setting and its value
        const QString limit = QStringLiteral("Ограничение на количество документов в пакете");
        insertDefault(limit, QStringLiteral("0"));
        if (!rtl::TryStrToInt(value(limit), FDocLimit))
            throw rtl::Exception(QStringLiteral("Недопустимое значение параметра <%1> = %2\r\nОжидается целое число.")
                                     .arg(limit, value(limit)));
        FTempDir = value(QStringLiteral("Временный каталог"));
        FOutDir = value(QStringLiteral("Исходящий каталог"));
        FGoToArchive = yes(QStringLiteral("Переходить в архив после выгрузки"));
        FGoToUnloadAfterRestore = yes(QStringLiteral("Переходить в выгрузку после восстановления"));

        // Budget filter.
        insertDefault(QStringLiteral("Фильтр по бюджету"), QStringLiteral("Да"));
        const QString budgetFilter = value(QStringLiteral("Фильтр по бюджету"));
        log(QStringLiteral("    Параметр: \"Фильтр по бюджету\" = ") + u'"' + budgetFilter + u'"');
        FBudgetFilterYear.clear();
        // Picks the filter in order of precedence: the logged-in budget if the setting says yes,
        // otherwise the budgets chosen in the tree, otherwise what the user may see, which
        // DoGetQueryUserBudget turns into type 2 or 3. The first two share type 1 because both are
        // a comma-separated list of values, the first with one item.
        if (budgetFilter.toUpper() == kYes) {
            FBudgetFilterOn = 1;
            // The filter is kept in two forms: FBudgetFilter has the value written into the text,
            // while FBudgetFilterSQLParam has placeholders whose values lie in
            // FBudgetFilterParams. The last two must change together, or the placeholders and
            // values no longer match.
            FBudgetFilter = QStringLiteral("P.Budget_Id = ") + qimlib::Budget_Id;
            FBudgetFilterSQLParam = QStringLiteral("P.Budget_Id = ?");
            FBudgetFilterParams = qimlib::Budget_Id;
            log(QStringLiteral("    Используется фильтр из прилогиненного бюджета (тип 1)."));
            log(LogValue(QStringLiteral("    Budget_Id = "), qimlib::Budget_Id));
        } else if (!qimlib::FBudgetTree.isEmpty()) {
            FBudgetFilterOn = 1;
            FBudgetFilter = zembo::DoBuild_SQL_WHERE_IN(QStringLiteral("P.Budget_Id"), qimlib::FBudgetTree, 500,
                                                        QStringLiteral(","));
            zembo::DoBuild_SQL_WHERE_IN_Ex(QStringLiteral("P.Budget_Id"), qimlib::FBudgetTree, FBudgetFilterSQLParam,
                                           FBudgetFilterParams, 500, QStringLiteral(","));
            log(QStringLiteral("    Используется фильтр из списка выбранных на дереве бюджетов (тип 1)."));
            log(LogValue(QStringLiteral("    FBudgetTree = "), qimlib::FBudgetTree));
        } else {
            FBudgetFilter = qimlib::Budget_List;
            log(QStringLiteral("    Используется фильтр из списка доступных пользователю."));
            DoGetQueryUserBudget();
        }

        FGroupByBudget = yes(QStringLiteral("Группировать порции по бюджету"));
        FSortOrder = value(QStringLiteral("Порядок сортировки записей"));
        ReadFormatParams();

        // Paths are resolved against the configuration file's folder only here, after
        // ReadFormatParams, which therefore still sees them as they are written in the file.
        FScriptFile = expandPath(file, FScriptFile);
        if (!FScriptFile.isEmpty()) rtl::CheckCodeFileTrusted(FScriptFile, QStringLiteral("Исполняемый модуль"));
        FTempDir = expandPath(file, FTempDir);
        FOutDir = expandPath(file, FOutDir);
        FConfigFileDate = ConfigFileAge(file);
        CheckUserRights();
    });
}

// Fills the parameterised filter when neither the logged-in budget nor a tree selection decides
// it. The right is asked for directly, because CheckUserRights runs later in ReadIniFile and
// FRightBudgetsAll may still hold the previous read's answer.
void TFmCustom::DoGetQueryUserBudget() {
    try {
        log(LogValue(QStringLiteral("    метод = "), QStringLiteral("ReadIniFile.DoGetQueryUserBudget_")), true);
        if (UserHasRight(QStringLiteral("Budgets.All"))) {
            // Type 2 has no placeholders, so the values are cleared and the filter methods add
            // none.
            FBudgetFilterOn = 2;
            FBudgetFilterSQLParam = QStringLiteral(" P.Budget_Id is not null");
            FBudgetFilterParams.clear();
            log(QStringLiteral("        разрешены все бюджеты (тип 2). в этом случае в запросах бюджет проверяется на "
                               "<>null"));
        } else {
            // Type 3 has two placeholders, the financial year first and the user second. Both
            // filter methods push FBudgetFilterYear before FBudgetFilterParams to match; changing
            // the order in this text means changing it in both of them.
            FBudgetFilterOn = 3;
            FBudgetFilterSQLParam =
                QStringLiteral(" P.Budget_Id in ( Select distinct u_bb_.Id From Budget u_bb_ join userbudget u_b_ on "
                               "u_b_.budget_id=u_bb_.ID and u_b_.access_mode>0 Where u_bb_.FinYear = ? and "
                               "u_b_.sysuser_id=?)");
            FBudgetFilterParams = QString::number(qimlib::User_Id);
            // The year comes from the working date of the login, not from today's date, so work
            // dated in the previous year shows that year's budgets.
            FBudgetFilterYear = rtl::FormatDateTime(QStringLiteral("yyyy"), qimlib::Work_Date);
            log(LogValue(QStringLiteral("        отображаются разрешенные бюджеты (тип 3) для пользователя (user_id="),
                         FBudgetFilterParams,
                         LogValue(QStringLiteral(") на год из рабочей даты (Work_Date="), FBudgetFilterYear,
                                  QStringLiteral(")."))));
        }
    } catch (...) { rtl::RaiseMethod(kUnit, kClass, QStringLiteral("ReadIniFile.DoGetQueryUserBudget_")); }
}

// Runs one query per call and remembers nothing, so CheckUserRights costs five. The two values are
// added in the order of the placeholders, user first and right name second.
bool TFmCustom::UserHasRight(const QString& rightName) {
    // Rights are the server's: every user, whatever the id, is asked for.
    qimlib::TQueryBuild build;
    qimlib::TRunQuery& q = *build;
    q.addStr(QString::number(qimlib::User_Id));
    q.addStr(rightName);
    const QString sql = QStringLiteral("Select Urs.SysUser_Id From UserRoles Urs Join RoleRight Rr On "
                                       "Rr.UserRole_Id = Urs.UserRole_Id Where Urs.SysUser_Id = ? And "
                                       "Rr.SysRight_Name = ?");
    const xmldom::Document reply = RunUnloadQuery(q, sql);
    // only a row naming this user grants the right
    return qimlib::RightGrantedByRows(reply.documentElement(), rightName, sql);
}

// Keeps the answers in fields, so they are as old as the last ReadIniFile; a right changed on the
// server shows after the next read.
void TFmCustom::CheckUserRights() {
    located(QStringLiteral("CheckUserRights"), [&] {
        FRightEstimatesAll = UserHasRight(QStringLiteral("Estimates.All"));
        FRightOrgsAll = UserHasRight(QStringLiteral("Orgs.All"));
        FRightOrgAccountsAll = UserHasRight(QStringLiteral("OrgAccounts.All"));
        FRightBudgetsAll = UserHasRight(QStringLiteral("Budgets.All"));
        FRightDocumentsAll = UserHasRight(QStringLiteral("Documents.All"));
    });
}

// The value comes back in upper case, so compare it with upper-case words. It does not suit paths
// or other values where case matters.
QString TFmCustom::ConfigParameter(const QString& name) const {
    return located(QStringLiteral("ConfigParameter"), [&] { return FConfigValues.Values(name).trimmed().toUpper(); });
}

// Puts the condition in text and appends its values to params, so the text must stand in the
// statement after the placeholders whose values are already there. With a filter type outside 1 to
// 3 neither argument is touched, and text keeps what the caller gave it.
void TFmCustom::SQL_CfgFilterBudget(rtl::VariantList& params, QString& text) const {
    located(QStringLiteral("SQL_CfgFilterBudget"), [&] {
        switch (FBudgetFilterOn) {
        case 1:
            text = FBudgetFilterSQLParam;
            // One value per placeholder: "5,8" pushes 5 and then 8. Empty parts are dropped, so a
            // trailing comma adds no extra value.
            for (const QString& v : FBudgetFilterParams.split(u',', Qt::SkipEmptyParts))
                params.push_back(rtl::Variant(v));
            break;
        case 2:
            text = FBudgetFilterSQLParam;
            break;
        case 3:
            text = FBudgetFilterSQLParam;
            params.push_back(rtl::Variant(FBudgetFilterYear));
            params.push_back(rtl::Variant(FBudgetFilterParams));
            break;
        default:
            break;
        }
    });
}

// The same three cases as SQL_CfgFilterBudget, but with the values bound to a query object. A
// change to a filter type has to be made in both methods.
void TFmCustom::QuerySQL_CfgFilterBudget(zembo::TCustomRunQuery& query, QString& text) const {
    located(QStringLiteral("QuerySQL_CfgFilterBudget"), [&] {
        switch (FBudgetFilterOn) {
        case 1:
            text = FBudgetFilterSQLParam;
            for (const QString& v : FBudgetFilterParams.split(u',', Qt::SkipEmptyParts)) query.addStr(v);
            break;
        case 2:
            text = FBudgetFilterSQLParam;
            break;
        case 3:
            text = FBudgetFilterSQLParam;
            query.addStr(FBudgetFilterYear);
            query.addStr(FBudgetFilterParams);
            break;
        default:
            break;
        }
    });
}

void TFmCustom::QuerySQL_FilterBudgetID(zembo::TCustomRunQuery& query, const QString& oldColumn,
                                        const QString& newColumn, QString& text) const {
    located(QStringLiteral("QuerySQL_FilterBudgetID"), [&] {
        QuerySQL_CfgFilterBudget(query, text);
        // A plain, case-sensitive replacement of every occurrence: P.Budget_Id to D.Budget_Id
        // turns "P.Budget_Id = ?" into "D.Budget_Id = ?". The values bound just above are
        // unaffected, since the number and order of placeholders do not change. If either name is
        // empty the text stays as built.
        if (!oldColumn.isEmpty() && !newColumn.isEmpty()) text.replace(oldColumn, newColumn);
    });
}

void TFmCustom::QuerySQL_ExchDateName(zembo::TCustomRunQuery& query, QString& text, rtl::TDateTime date) const {
    located(QStringLiteral("QuerySQL_ExchDateName"), [&] {
        // Replaces what text held instead of adding to it, and binds the format before the date to
        // match the order of the placeholders.
        text = QStringLiteral(" E.Exch_Name = ?");
        query.addStr(FFormatId);
        // A date within one day of zero counts as "no date given", as TDateTime zero is the empty
        // value. The condition then covers the format on all dates.
        if (qAbs(date) > 1) {
            text += QStringLiteral(" and E.Exch_Date = ?");
            query.addDate(date);
        }
    });
}

// ---------------------------------------------------------------- numbering

namespace {
// A failure as the operator reads it: the server's refusal by its message,
// not its markup; any other text as it is.
QString readableFailure(const QString& text) {
    if (!text.startsWith(QLatin1String("<ERROR"))) return text;
    xmldom::Document d;
    // Markup that does not parse is shown as it came, so the operator still sees something and
    // this helper does not replace the first error with one of its own.
    if (!d.loadXML(text) || !d.documentElement()) return text;
    for (xmldom::Node c = d.documentElement().firstChild(); c; c = c.nextSibling())
        if (c.nodeType() == xmldom::NODE_ELEMENT && c.nodeName() == QLatin1String("MESSAGE")) {
            const QString m = c.text().trimmed();
            // The first MESSAGE element decides. If it is blank the whole text is shown, so that a
            // refusal does not appear without a reason.
            return m.isEmpty() ? text : QStringLiteral("Сервер отказал в номере пакета: ") + m;
        }
    return text;
}
} // namespace

// Gets the packet number and its first document number under either scheme. Failures surface in
// two ways: the table-based scheme throws, while the server-based one shows a message box and
// returns false, so callers must test the result as well. FPacketBudget is set first under both
// schemes, because it is written into the packet later.
bool TFmCustom::GetPackedDefinite(int docCount, int& firstDocNo, int& packetNo, const QString& budget) {
    FPacketBudget = budget.isEmpty() ? qimlib::Budget_Id : budget;
    if (!newNumbering()) {
        // The sender passed is the window and not the date control, so the configuration is not
        // read again. The call works through the fields, which are then copied to the arguments;
        // docCount plays no part in this scheme.
        ReadExchPacketInfo(this);
        packetNo = FPacketNo;
        firstDocNo = FDocNo;
        if (packetNo < 0 || firstDocNo < 0)
            throw rtl::Exception(
                QStringLiteral("Переменные Exch_Packet или Exch_Number инициализированы неверными значениями."));
        return true;
    }
    // Both callers in this class pass FDocNo and FPacketNo themselves, so this overwrites the
    // fields. A request that fails then leaves -1 and not the previous packet's numbers, which
    // could be taken for new ones.
    packetNo = -1;
    firstDocNo = -1;
    const auto refuse = [this](const QString& text) {
        uikit::dialogs().messageBox(this, QMessageBox::Critical, QStringLiteral("Ошибка"), text, QMessageBox::Ok,
                                    QMessageBox::Ok);
        return false;
    };
    xmldom::Document doc;
    try {
        xmldom::Node root = doc.createElement(QStringLiteral("EXCHPDNUMBERINFO"));
        doc.appendChild(root);
        root.setAttribute(QStringLiteral("action"), QStringLiteral("getData"));
        root.setAttribute(QStringLiteral("BUDGET"), FPacketBudget);
        root.setAttribute(QStringLiteral("OPER_DATE"),
                          rtl::FormatDateTime(QStringLiteral("yyyy-mm-dd"), qimlib::Work_Date));
        root.setAttribute(QStringLiteral("FORMAT"), FFormatId);
        root.setAttribute(QStringLiteral("DOC_COUNT"), QString::number(docCount));
        const QString reply = qimlib::ExecXML(root.xml());
        // The reply is loaded into the document that held the request, so the loop below walks the
        // reply's nodes.
        if (!doc.loadXML(reply)) throw rtl::Exception(doc.parseError().reason);
    } catch (...) { return refuse(readableFailure(rtl::CurrentExceptionText())); }
    bool found = false;
    // Goes through the top-level nodes by name, since an XML declaration or a comment may stand
    // before the root element.
    for (xmldom::Node n = doc.firstChild(); n; n = n.nextSibling()) {
        if (n.nodeName() != QLatin1String("EXCHPDNUMBERINFO")) continue;
        found = true;
        bool ok = false;
        packetNo = n.getAttribute(QStringLiteral("PORTION")).toInt(&ok);
        if (!ok) return refuse(QStringLiteral("Ошибка в результате запроса получения номера пакета."));
        firstDocNo = n.getAttribute(QStringLiteral("START_DOC_NUMBER")).toInt(&ok);
        if (!ok) return refuse(QStringLiteral("Ошибка в результате запроса получения номера ЭД в пакете."));
    }
    // A reply without numbers is a failure: packets must never go out as -1.
    if (!found) return refuse(QStringLiteral("Ошибка в результате запроса получения номера пакета."));
    log(LogValue(QStringLiteral("Метод "), QStringLiteral("GetPackedDefinite"),
                 QStringLiteral(". Запрос номера пакета новым алгоритмом.")),
        true);
    log(LogValue(QStringLiteral("    Номер ЭД в пакете (aFirstNo) = "), QString::number(firstDocNo)));
    log(LogValue(QStringLiteral("    Номер пакета (aPackedNo).... = "), QString::number(packetNo)));
    return true;
}

// The result is true or an exception: a false from GetPackedDefinite is turned into an exception
// here, after the operator has already seen the reason in the message box.
bool TFmCustom::DoPacketCreate(int docCount, const QString& budget) {
    return located(QStringLiteral("DoPacketCreate"), [&] {
        if (!GetPackedDefinite(docCount, FDocNo, FPacketNo, budget))
            throw rtl::Exception(QStringLiteral("Ошибка получения номера пакета (группы ЭД) и номеров ЭД в пакете."));
        return true;
    });
}

// Called through the splitter's OnPacketExecuteDataStart. It has to come before the documents are
// numbered, because DoNextExchNumber counts on from the FDocNo set here.
void TFmCustom::DoPacketExecuteDataStart(TDocumentGroupsSplitter& sender, int docCount) {
    located(QStringLiteral("DoPacketExecuteDataStart"), [&] {
        // numbered in its documents' budget, as its file is named
        if (!GetPackedDefinite(docCount, FDocNo, FPacketNo, sender.PacketBudget()))
            throw rtl::Exception(QStringLiteral("Ошибка получения номера пакета (группы ЭД) и номеров ЭД в пакете."));
    });
}

void TFmCustom::DoNextExchNumber(TDocumentGroup& /*sender*/, xmldom::Node /*row*/, int& number) {
    // The first document takes FDocNo itself: starting at 40, three documents get 40, 41 and 42,
    // and FDocNo ends at 43.
    number = FDocNo;
    ++FDocNo;
}

// Writes the number and budget as they stand in the fields, so the packet must have been numbered
// through GetPackedDefinite before this call.
bool TFmCustom::DoPacketOut(xmldom::Node packetRoot) {
    return located(QStringLiteral("DoPacketOut"), [&] {
        packetRoot.setAttribute(QStringLiteral("EXCH_PACKET"), QString::number(FPacketNo));
        // the packet's budget: in its file's name and in every question about it
        if (!FPacketBudget.isEmpty()) packetRoot.setAttribute(QStringLiteral("EXCH_BUDGET"), FPacketBudget);
        log(LogValue(
            QStringLiteral("Метод "), QStringLiteral("DoPacketOut"),
            LogValue(QStringLiteral(". Номер выгружаемого пакета (Exch_Packet) = "), QString::number(FPacketNo))));
        ShowPacketInfo();
        return true;
    });
}

// Finds the next packet and document numbers for the format and the window's date. It does nothing
// under server numbering or without a date control, which is why other methods call it without
// checking the scheme.
void TFmCustom::ReadExchPacketInfo(QObject* sender) {
    if (newNumbering() || !FDateControl) return;
    if (FPacketNo < 0) throw rtl::Exception(QStringLiteral("Переменная Exch_Packet инициализирована значением -1."));
    // When the call comes from the date control, the configuration is read again first, which puts
    // the starting packet number and the document range back to their configured values before the
    // query uses them.
    if (sender && sender == FDateControl) ReadIniFile(FKind, FFormatComboBox, FDateControl);
    // A query object of its own: the numbering is read while a refresh may
    // be building the list query on the shared one.
    const auto read = [this](const QString& sql, bool range) {
        qimlib::TRunQuery q;
        // The values follow the placeholders of the first statement. FDocNoMin appears twice, as
        // the result when there are no rows and as the lower bound. With nothing recorded for the
        // date, Max is null and the answer is FPacketNo and FDocNoMin; if the highest document
        // number in the range is 57, the answer is 58.
        if (range) {
            q.addLong(FPacketNo);
            q.addLong(FDocNoMin);
            q.addLong(FDocNoMin);
            q.addLong(FDocNoMax);
        }
        q.addStr(FFormatId);
        q.addDate(WindowDate());
        const xmldom::Document reply = RunUnloadQuery(q, sql);
        const xmldom::Node row = reply.documentElement().firstChild();
        // With no row in the reply the fields keep their present values.
        if (!row) return;
        FPacketNo = rtl::StrToInt(row.getAttribute(QStringLiteral("EXCH_PACKET")));
        FDocNo = rtl::StrToInt(row.getAttribute(QStringLiteral("EXCH_NUMBER")));
    };
    read(QStringLiteral("Select Coalesce(Max(E.Exch_Packet) + 1, ?)  Exch_Packet, Coalesce(Max(E.Exch_Number) + 1, ?) "
                        "Exch_Number From Exch_Document E Where E.Exch_Number >= ? And E.Exch_Number <= ? And "
                        "E.Exch_Name = ? And E.Exch_Date = ?"),
         true);
    // The range is used up: with an upper bound of 500 and document 500 recorded, the first query
    // gives 501. The second takes the maxima of the format and date without bounds, so numbering
    // goes on past all recorded documents and does not collide with numbers beyond the range.
    if (FDocNo > FDocNoMax)
        read(QStringLiteral("Select (Max(E.Exch_Packet) + 1) Exch_Packet, (Max(E.Exch_Number) + 1) Exch_Number From "
                            "Exch_Document E Where E.Exch_Name = ? And E.Exch_Date = ?"),
             false);
    log(LogValue(QStringLiteral("Метод "), QStringLiteral("ReadExchPacketInfo"),
                 QStringLiteral(". Запрос номера пакета старым алгоритмом.")),
        true);
    log(LogValue(QStringLiteral("    Номер ЭД в пакете (Exch_Number) = "), QString::number(FDocNo)));
    log(LogValue(QStringLiteral("    Номер пакета (Exch_Packet)..... = "), QString::number(FPacketNo)));
    ShowPacketInfo();
}

void TFmCustom::ShowPacketInfo() {
    // The bar is looked up by object name, so a window without a child called StatusBar simply
    // shows nothing.
    auto* status = findChild<QStatusBar*>(QStringLiteral("StatusBar"));
    if (!status) return;
    if (newNumbering())
        status->showMessage(
            QStringLiteral("Номер следующего пакета и номера документов в пакетах определяются автоматически."));
    else
        status->showMessage(
            QStringLiteral("Номер следующего сеанса : %1 номер следующего документа : %2").arg(FPacketNo).arg(FDocNo));
}

// Takes the numbers kept on the server under a system parameter whose name ends in
// OrgPacketNumber. Names missing from its value leave the configured packet number and upper bound
// alone, but text that is not a number makes StrToInt throw.
void TFmCustom::DoGetOrgPacketNumber() {
    xmldom::Document doc;
    xmldom::Node root = doc.createElement(QStringLiteral("REFERENCE"));
    doc.appendChild(root);
    root.setAttribute(QStringLiteral("ref_name"), QStringLiteral("SYSPARAM"));
    root.setAttribute(QStringLiteral("action"), QStringLiteral("load"));
    xmldom::Node param = doc.createElement(QStringLiteral("SYSPARAM"));
    param.setAttribute(QStringLiteral("NAME"), QStringLiteral("exchange_packet_number.") + qimexch::OrgPacketNumber);
    root.appendChild(param);
    const xmldom::Document reply = ParseUnloadReply(qimlib::ExecXML(root.xml()));
    const xmldom::Node r = reply.documentElement();
    // Anything but exactly one parameter in the reply means there is nothing usable, and the
    // configured numbers stay.
    if (!r || r.childNodes().length() != 1) return;
    rtl::TStringList values;
    // The parameter's text is a comma-separated list of name=value pairs. For example,
    // EXCH_PACKET=12,EXCH_NUMBER=300,EXCH_NUMBER_END=399 gives packet 12 and documents 300 to 399.
    values.SetCommaText(r.firstChild().text());
    if (values.IndexOfName(QStringLiteral("EXCH_PACKET")) >= 0)
        FPacketNo = rtl::StrToInt(values.Values(QStringLiteral("EXCH_PACKET")));
    if (!newNumbering()) {
        // Without EXCH_NUMBER the range starts at the current FDocNo, not at the start set in the
        // configuration.
        FDocNoMin = values.IndexOfName(QStringLiteral("EXCH_NUMBER")) >= 0
                        ? rtl::StrToInt(values.Values(QStringLiteral("EXCH_NUMBER")))
                        : FDocNo;
        if (values.IndexOfName(QStringLiteral("EXCH_NUMBER_END")) >= 0)
            FDocNoMax = rtl::StrToInt(values.Values(QStringLiteral("EXCH_NUMBER_END")));
    }
}

// Gives the script the window's side of the job: format, date, configuration and folders. The date
// goes in twice, as yyyy-mm-dd in EXCH_DATE and as dd.mm.yyyy in DATE, so a change to one format
// does not carry over to the other.
void TFmCustom::SetWindowPacketAttributes(xmldom::Node root, bool fastMode) const {
    root.setAttribute(QStringLiteral("EXCH_NAME"), FFormatId);
    root.setAttribute(QStringLiteral("EXCH_DATE"), rtl::FormatDateTime(QStringLiteral("yyyy-mm-dd"), WindowDate()));
    // In fast mode, and for recovery, the job is not a single numbered packet, so the attribute is
    // present but empty.
    root.setAttribute(QStringLiteral("EXCH_PACKET"), fastMode ? QString() : QString::number(FPacketNo));
    root.setAttribute(QStringLiteral("INI_FILE"), ConfigFileName());
    root.setAttribute(QStringLiteral("CONFIG"), FConfigValues.CommaText());
    root.setAttribute(QStringLiteral("PATH_OUTPUT"), FOutDir);
    root.setAttribute(QStringLiteral("PATH_TEMP"), FTempDir);
    root.setAttribute(QStringLiteral("DATE"), rtl::FormatDateTime(QStringLiteral("dd.mm.yyyy"), WindowDate()));
}

// Handles one packet from the splitter in one of two ways. While FExchQueryDoc exists, the packet
// is only collected for a single script call at the end; otherwise the script is called for it at
// once. A false result tells the splitter that the packet was refused.
void TFmCustom::DoExecuteDocumentPacket(TDocumentGroupsSplitter& sender, xmldom::Document packet, bool& result,
                                        int /*packetNoInSession*/, QObject* /*window*/) {
    located(QStringLiteral("DoExecuteDocumentPacket"), [&] {
        xmldom::Node root = packet.documentElement();
        SetWindowPacketAttributes(root, false);
        // the budget the packet was numbered in (its documents'): in its file's
        // name and in every question about it
        if (!FPacketBudget.isEmpty()) root.setAttribute(QStringLiteral("EXCH_BUDGET"), FPacketBudget);
        if (FExchQueryDoc) {
            // The deep copy gives the collecting document its own subtree and leaves the
            // splitter's packet whole.
            FExchQueryRoot.appendChild(root.cloneNode(true));
            ReadExchPacketInfo(nullptr);
            result = true;
            return;
        }
        // Cleared before the call, so a true value afterwards can only come from this packet's
        // script run and not from an earlier one.
        FPacketRecorded = false;
        // DoExecuteRunScriptMode sets FSplitter while its script is running, so a packet handled
        // from inside that script passes false here, and one from the ordinary run passes true.
        result = CallScriptFunction(FScriptFunction, packet, !FSplitter);
        if (result && FPacketRecorded) {
            // The two lists grow together, one with the bare number and one with budget and
            // number, such as "42" and "17|42". DoExecuteArhivate takes whichever fits the key of
            // the archive list.
            FNewPackets.append(root.getAttribute(QStringLiteral("EXCH_PACKET")));
            FNewPacketKeys.append(FPacketBudget + u'|' + FNewPackets.last());
        }
        // refused after it was recorded: the run stops, but the packet's
        // documents are unloaded
        if (!result && FPacketRecorded) sender.KeepPacket();
        // A recorded packet raises the maxima in Exch_Document, so the next numbers are read
        // again. Under server numbering the call returns at once.
        ReadExchPacketInfo(nullptr);
        // In fast mode this runs while the script that drives the splitter is still active, and a
        // reset would pull it away from under itself. DoExecuteRunScriptMode does the reset when
        // that script is over.
        if (!FFastUnload) brisca::fsScriptReset();
    });
}

// The existence of this document is itself the switch to collecting packets. ExecuteUnLoad clears
// it before DoBeforeExecute, so it has to be created after that point to have an effect on the
// run.
void TFmCustom::CreateExchQueryDoc() {
    ClearExchQueryDoc();
    FExchQueryDoc = xmldom::Document();
    FExchQueryRoot = FExchQueryDoc.createElement(QStringLiteral("EXCHQUERY"));
    FExchQueryDoc.appendChild(FExchQueryRoot);
}

void TFmCustom::ClearExchQueryDoc() {
    // Built from nullptr, the document is null and tests false. A default-constructed one is a
    // live document and would keep collecting switched on.
    FExchQueryDoc = xmldom::Document(nullptr);
    FExchQueryRoot = xmldom::Node();
}

void TFmCustom::DoExecuteDocumentPacketEx(TDocumentGroupsSplitter& /*splitter*/) {
    // The function for collected packets is the configured name with "Ex" added, so Unload becomes
    // UnloadEx. It gets all the packets under one EXCHQUERY root.
    CallScriptFunction(FScriptFunction + QStringLiteral("Ex"), FExchQueryDoc, true);
}

// In this mode the script function is called once and drives the splitter itself through
// FSplitter, in place of the window calling the script for each packet.
void TFmCustom::DoExecuteRunScriptMode(TDocumentGroupsSplitter& splitter) {
    FSplitter = &splitter;
    // The destructor runs on return and on an exception alike. The splitter belongs to
    // ExecuteUnLoad and is destroyed soon after, so the pointer must not outlive this call.
    struct Forget {
        TFmCustom* w;
        ~Forget() {
            w->FSplitter = nullptr;
            brisca::fsScriptReset();
        }
    } forget{this};
    xmldom::Document doc;
    xmldom::Node root = doc.createElement(QStringLiteral("EXCHQUERY"));
    doc.appendChild(root);
    SetWindowPacketAttributes(root, true);
    root.setAttribute(QStringLiteral("RunScriptMode"), QStringLiteral("3"));
    fs::MainUnitName = ScriptModuleName();
    qimexch::ProcFScriptCallFunction(FScriptFunction, rtl::VarArrayOf({xmldom::DocumentToVariant(doc)}));
    ReadExchPacketInfo(nullptr);
}

// ---------------------------------------------------------------- unload run

bool TFmCustom::DoExecuteUnLoad(TDocumentGroupsSplitter* splitter) {
    return located(QStringLiteral("DoExecuteUnLoad"), [&] {
        // Returns false without starting when there is no splitter, list or grid; otherwise the
        // marked rows and the names of the key fields go to the splitter.
        if (!splitter || !FListDataSet || !FListGrid) return false;
        return splitter->Execute(this, *FListDataSet, FListGrid->Bookmark(), FListDocumentClassIDField,
                                 FListDocumentIDField, FListIDField);
    });
}

// Settles what would stop the run before the first packet takes a number: the module loads, its
// function exists and both folders are there. Recovery comes last because it needs the loaded
// script and those folders.
void TFmCustom::PrepareScriptRun() {
    brisca::fsScriptLoadFromFile(FScriptFile);
    if (!brisca::fsScript()->FindLocal(FScriptFunction))
        throw rtl::Exception(QStringLiteral("В исполняемом модуле: ") + FScriptFile +
                             QStringLiteral(" не найдена функция: ") + FScriptFunction);
    // An empty path means the folder is not configured and is passed over. MakeFolder reports
    // success with 0, so any other result ends the run.
    if (!FTempDir.isEmpty() && !QDir(FTempDir).exists() && rtl::MakeFolder(FTempDir, true) != 0)
        throw rtl::Exception(QStringLiteral("Невозможно создать временный каталог: ") + FTempDir);
    if (!FOutDir.isEmpty() && !QDir(FOutDir).exists() && rtl::MakeFolder(FOutDir, true) != 0)
        throw rtl::Exception(QStringLiteral("Невозможно создать исходящий каталог: ") + FOutDir);
    RecoverInterrupted();
}

// Lets the module finish what an earlier run left undone and returns the number of packets it
// completed. The module must be loaded already, by PrepareScriptRun or LoadModuleToRecover.
int TFmCustom::RecoverInterrupted() {
    return located(QStringLiteral("RecoverInterrupted"), [&] {
        const QString function = FScriptFunction + QStringLiteral("Recover");
        // The recovery function is optional. A module without it gives 0, and this return comes
        // before the reset guard exists, so the loaded script is left as it is.
        if (FScriptFunction.isEmpty() || !brisca::fsScript()->FindLocal(function)) return 0;
        xmldom::Document doc;
        xmldom::Node root = doc.createElement(QStringLiteral("EXCHQUERY"));
        doc.appendChild(root);
        SetWindowPacketAttributes(root, true);
        root.setAttribute(QStringLiteral("COUNT"), QStringLiteral("0"));
        // Resets the script however the call ends, including by an exception, so the run that
        // follows does not start with the state recovery left behind.
        struct Reset {
            ~Reset() { brisca::fsScriptReset(); }
        } reset;
        if (!CallScriptFunction(function, doc, true)) {
            // stopped at the end of the session: what it did not finish waits for the next run,
            // and this run stops before its first packet, which says the end as it does at any
            // other statement of the run
            if (ScriptStoppedBySessionEnd()) return 0;
            throw rtl::Exception(QStringLiteral("Функция %1 модуля %2 не закончила прерванную выгрузку формата %3")
                                     .arg(function, FScriptFile, FFormatId));
        }
        // The script answers through the document it was given, by setting FINISHED on the root.
        // An absent or non-numeric value converts to 0 and counts as nothing recovered, so no
        // message is written.
        const int packets = root.getAttribute(QStringLiteral("FINISHED")).trimmed().toInt();
        if (packets > 0) {
            const QString text = InterruptedRunFinishedText(packets);
            zembo::QimExchangeLog(text);
            if (qimexch::AutomaticRun()) qimexch::PrintAutomaticNotice(text);
        }
        return packets;
    });
}

QString TFmCustom::InterruptedRunFinishedText(int packets) const {
    return QStringLiteral("Закончена прерванная выгрузка (формат %1): пакетов %2")
        .arg(GetFormatName().isEmpty() ? FFormatId : GetFormatName())
        .arg(packets);
}

// Loads the module outside a normal run, in the same order as ExecuteUnLoad: window active, main
// unit name set, then the load. False means a setting or the file is missing; an error in the load
// itself comes out as an exception.
bool TFmCustom::LoadModuleToRecover() {
    if (FScriptFile.isEmpty() || FScriptFunction.isEmpty() || !QFileInfo::exists(FScriptFile)) return false;
    FormActivate(); // the script talks to this window
    fs::MainUnitName = FScriptFile;
    brisca::fsScriptLoadFromFile(FScriptFile);
    return true;
}

// Returns the reason the module cannot be used, or an empty string. It also has a lasting effect:
// on success the module stays loaded, and FinishInterruptedUnload depends on that.
QString TFmCustom::ModuleFault() {
    if (FScriptFile.isEmpty()) return QStringLiteral("Не найден параметр <Исполняемый модуль>");
    // isFile() also turns down a folder of that name, which a plain existence test would let
    // through.
    if (!QFileInfo(FScriptFile).isFile()) return QStringLiteral("Не найден исполняемый модуль: ") + rtl::VisibleFileName(FScriptFile);
    if (FScriptFunction.isEmpty()) return QStringLiteral("Не найден параметр <Функция>");
    try {
        LoadModuleToRecover();
    } catch (...) { return rtl::CurrentExceptionText(); }
    if (!brisca::fsScript()->FindLocal(FScriptFunction))
        return QStringLiteral("В исполняемом модуле: ") + FScriptFile + QStringLiteral(" не найдена функция: ") +
               FScriptFunction;
    return QString();
}

// Reports through the map and not by exception: "packets" holds the count on success and "error"
// the text of a failure. "module" is added when the module itself cannot be used, which sets that
// case apart from a recovery that failed.
QVariantMap TFmCustom::FinishInterruptedUnload() {
    QVariantMap done;
    // nothing to unload today does not hide a module that would fail tomorrow
    const QString fault = ModuleFault();
    if (!fault.isEmpty()) {
        done.insert(QStringLiteral("error"), fault);
        done.insert(QStringLiteral("module"), true);
        return done;
    }
    try {
        done.insert(QStringLiteral("packets"), RecoverInterrupted());
    } catch (...) { done.insert(QStringLiteral("error"), rtl::CurrentExceptionText()); }
    return done;
}

// Runs the unload, then restore, then refresh if anything was recorded. Restore runs after success
// and failure alike, and before refresh, so the list is reloaded with its controls working again.
void TFmCustom::RunUnloadDisabled(const std::function<void()>& run, const std::function<void()>& restore,
                                  const std::function<void()>& refresh) {
    zembo::BusyScope busy;
    // every Move_To_Arhiv of the run counts in the run's tally
    const int recordedBefore = qimexch::RunTally().packets;
    const auto finish = [&](bool failed) {
        restore();
        // A packet the script recorded and then refused, or failed on, is in
        // the archive all the same: its documents must leave the list.
        if (FNewPackets.isEmpty() && qimexch::RunTally().packets == recordedBefore) return;
        // After a failure, an error from the refresh is swallowed so that the caller gets the
        // first exception, rethrown below, and not a later one caused by it.
        if (!failed) return refresh();
        try {
            refresh();
        } catch (...) {}
    };
    try {
        run();
    } catch (...) {
        finish(true);
        throw;
    }
    finish(false);
}

// Checks the window's setup, runs the unload under RunUnloadDisabled, reports what was left out
// and, if configured, moves on to the archive. The setup checks come first, so a window with a
// missing property fails before anything is changed or shown.
void TFmCustom::ExecuteUnLoad(QObject* /*sender*/) {
    located(QStringLiteral("ExecuteUnLoad"), [&] {
        if (!FListGrid) throw rtl::Exception(QStringLiteral("Не инициализировано свойство DataGrid."));
        if (!FListDataSet) throw rtl::Exception(QStringLiteral("Не инициализировано свойство DataList."));
        if (FListIDField.isEmpty()) throw rtl::Exception(QStringLiteral("Не инициализировано свойство DataFieldID."));
        if (FListDocumentIDField.isEmpty())
            throw rtl::Exception(QStringLiteral("Не инициализировано свойство DataFieldDOCUMENT_ID."));
        if (ArhiveFormClassName().isEmpty())
            throw rtl::Exception(QStringLiteral("Не переопределен метод ArhiveFormClassName."));

        // Read at the very start, because the key may be released while the module loads. The
        // start time is likewise taken once and shared by the whole session.
        const bool tested = uikit::shiftHeld();
        const rtl::TDateTime started = rtl::Now();
        ClearExchQueryDoc();
        FUnplaced.clear();
        if (CheckDateTimeFile()) return;
        if (!QFileInfo::exists(FScriptFile))
            throw rtl::Exception(QStringLiteral("Не найден исполняемый модуль: ") + rtl::VisibleFileName(FScriptFile));

        FormActivate(); // the run's script talks to this window
        DoBeforeExecute();
        // Painted now because the run keeps this thread busy, and the window would otherwise show
        // its old state until the end.
        repaint();
        FListGrid->repaint();
        std::unique_ptr<TDocumentGroupsSplitter> splitter;
        bool refused = false;
        int gone = 0;
        const auto restore = [&] {
            // The splitter goes first, so whatever is needed from it must be copied out before
            // restore runs. The position is put back while the controls are still disabled, which
            // keeps the list from moving visibly.
            splitter.reset();
            ClearExchQueryDoc();
            FListGrid->RestorePosition();
            FListDataSet->EnableControls();
            DoProgressBarPosition(0);
            DoProgressBarMainVisible(false);
            DoStatusBarText(QString());
        };
        RunUnloadDisabled(
            [&] {
                fs::MainUnitName = FScriptFile;
                DoProgressBarSet(0, FListGrid->Bookmark().size());
                DoProgressBarMainVisible(true);
                PrepareScriptRun();
                FListDataSet->DisableControls();
                FListGrid->SavePosition();
                // Emptied for each run, since the lists decide whether the window refreshes,
                // whether it goes to the archive and which packets are marked there.
                FNewPackets.clear();
                FNewPacketKeys.clear();

                splitter = std::make_unique<TDocumentGroupsSplitter>();
                splitter->FPacketLimit = FDocLimit;
                splitter->FSessionDateTime = started;
                splitter->FTested = tested;
                splitter->OnExecuteDocumentPacked = [this](TDocumentGroupsSplitter& s, xmldom::Document p, bool& r,
                                                           int n,
                                                           QObject* w) { DoExecuteDocumentPacket(s, p, r, n, w); };
                // The hook has no result to return; a refused number leaves
                // DoPacketExecuteDataStart as an exception and ends the run that way.
                splitter->OnPacketExecuteDataStart = [this](TDocumentGroupsSplitter& s, int count) {
                    DoPacketExecuteDataStart(s, count);
                };
                splitter->OnUpdateExchNumber = [this](TDocumentGroup& g, xmldom::Node row, int& n) {
                    DoNextExchNumber(g, row, n);
                };
                splitter->FSortOrder = FSortOrder;
                if (FFastUnload)
                    DoExecuteRunScriptMode(*splitter);
                else
                    DoExecuteUnLoad(splitter.get());
                // Copied out here because restore destroys the splitter before the messages below
                // are made.
                FUnplaced = splitter->UnplacedIds();
                gone = splitter->GoneCount();
                refused = splitter->PacketRefused();
                // Comes after the splitter has passed on all its packets, since the collected
                // document is complete only then.
                if (FExchQueryDoc) DoExecuteDocumentPacketEx(*splitter);
            },
            restore, [this] { DoRefresh(nullptr); });
        // a refused packet stops the run, also the last one (recorded and kept, nothing left after it);
        // a script stopped by the session's end refused nothing: the run says the end
        if (refused) {
            // At most one of the three messages is shown: a refusal comes before documents that
            // are gone, and those before marked documents that were simply not unloaded.
            if (!ScriptStoppedBySessionEnd())
                qimexch::ReportUnfinishedWork(
                    this, QStringLiteral("Скрипт не принял пакет: выгрузка остановлена, не выгружено документов: %1")
                              .arg(FUnplaced.size()));
        } else if (gone > 0)
            qimexch::ReportUnfinishedWork(this, GoneDocumentsText(int(FUnplaced.size()), gone));
        else if (!FUnplaced.isEmpty())
            qimexch::ReportUnfinishedWork(
                this, QStringLiteral("Не выгружено помеченных документов: %1").arg(FUnplaced.size()));

        // Without a recorded packet there is nothing to mark in the archive, so the window stays
        // where it is even when the jump is configured.
        if (!FGoToArchive || FNewPackets.isEmpty()) return;
        if (FArhiveFormName.isEmpty())
            throw rtl::Exception(
                QStringLiteral("Не инициализировано свойство ArhiveFormClassNameField архивной формы."));
        // An archive window that is already open is used again; a new one is made by the factory
        // registered under the name. If the object is not a TFmCustom the cast gives null, and
        // DoExecuteArhivate refuses it.
        TFmCustom* archive = qobject_cast<TFmCustom*>(qimexch::FindForm(FArhiveFormName));
        if (!archive) {
            const TArhivFormFactory factory = FindArhivFormClass(FArhiveFormName);
            if (!factory)
                throw rtl::Exception(
                    rtl::Format(QStringLiteral("Не найдена ссылка на класс архивной формы: %s."), {FArhiveFormName}));
            archive = qobject_cast<TFmCustom*>(factory(qimexch::FmQimExchange.data()));
        }
        DoExecuteArhivate(archive);
    });
}

void TFmCustom::DoExecuteArhivate(TFmCustom* form) {
    located(QStringLiteral("DoExecuteArhivate"), [&] {
        if (!form) throw rtl::Exception(QStringLiteral("Форма архивации не существует."));
        if (!form->FArhivGrid)
            throw rtl::Exception(QStringLiteral("Не инициализировано свойство ArhivGrid архивной формы."));
        if (!form->FListGrid)
            throw rtl::Exception(QStringLiteral("Не инициализировано свойство DataGrid архивной формы."));
        if (!form->FListDataSet)
            throw rtl::Exception(QStringLiteral("Не инициализировано свойство DataList архивной формы."));
        // Has to be read before show(), after which the window would count as visible in any case.
        const bool wasShowing = form->isVisible();
        form->show();
        // Compared before the date and format are copied over below; afterwards they would be
        // equal and the first refresh would be skipped when it is needed.
        const bool refresh = wasShowing || form->WindowDate() != WindowDate() ||
                             (form->FFormatComboBox && FFormatComboBox &&
                              form->FFormatComboBox->currentText() != FFormatComboBox->currentText());
        // Old marks are dropped first, so that just this run's packets end up marked.
        form->FListGrid->BookmarkUnCheckAll();
        form->FArhivGrid->BookmarkUnCheckAll();
        if (form->FDateControl && FDateControl) form->FDateControl->setDate(FDateControl->date());
        // Only the tooltip is set, not the selection: ReadIniFile looks there for the format to
        // choose when it fills the combo box.
        if (form->FFormatComboBox && FFormatComboBox) form->FFormatComboBox->setToolTip(FFormatComboBox->toolTip());
        if (refresh) form->DoRefresh(nullptr);
        // the new packets by the list's key: a list keyed by budget and number
        // marks this run's packets, not another budget's of the same numbers
        uikit::TGridMarks& marks = form->FListGrid->Bookmark();
        const QString key = form->FListGrid->FieldKey.isEmpty() ? QStringLiteral("EXCH_PACKET") : form->FListGrid->FieldKey;
        const QStringList& packets =
            key.compare(QLatin1String("EXCH_PACKET"), Qt::CaseInsensitive) == 0 ? FNewPackets : FNewPacketKeys;
        // A packet that the list does not show is skipped, and one already marked is not added
        // twice.
        for (const QString& packet : packets)
            if (form->FListDataSet->Locate(key, rtl::Variant(packet)) && !marks.contains(packet))
                marks.append(packet);
        form->FListGrid->BookmarkRefresh();
        form->DoRefresh(nullptr);
        // Comes last, so that the marks go to the rows as they stand after the refresh and not to
        // those shown before it.
        form->FArhivGrid->BookmarkCheckAll();
    });
}

} // namespace exchange
