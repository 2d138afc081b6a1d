#include "exchange/engine/Un_PlatPorUnload.h"
#include "exchange/engine/Un_EngineCommon.h"

#include "cds/ClientDataSet.h"
#include "exchange/base/WindowRegistry.h"
#include "exchange/engine/Fm_PlatPor.h"
#include "exchange/shell/Fm_QimExchange.h"
#include "scripthost/Fm_Compiler.h"
#include "uikit/DBGridEh.h"
#include "uikit/Dialogs.h"
#include "uikit/Environment.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QFileInfo>
#include <QProgressBar>
#include "rtl/Exception.h"
#include "rtl/SysUtils.h"
#include "support/Un_Tools.h"
#include "xmldom/XmlXslt.h"

#include <QRegularExpression>

namespace exchange {

namespace {

constexpr int kChunk = 801; // marked ids per grouping and per full-row statement

// Columns that order the rows only while their own grouping is on, once any
// of the four is on.
const QStringList kSortOnlyWhenGrouped = {QStringLiteral("P.BUDGET_ID"), QStringLiteral("P.PAY_CODE"),
                                          QStringLiteral("PAY_ACC.KEEPER_ID"), QStringLiteral("PAYROLL_ID")};

const QString kPayCodeFromAccount = QStringLiteral("Substr(Substr(Pay_Acc.Account_Number, 6, 10), 1, 5) || ''");

xmldom::Document parseReply(const QString& text) {
    xmldom::Document doc;
    if (!doc.loadXML(text))
        throw rtl::Exception(QStringLiteral("Ответ сервера не является XML: %1").arg(doc.parseError().reason));
    return doc;
}

std::vector<xmldom::Node> rowsOf(const xmldom::Node& root) {
    std::vector<xmldom::Node> rows;
    if (!root) return rows;
    for (xmldom::Node c = root.firstChild(); c; c = c.nextSibling())
        if (c.nodeType() == xmldom::NODE_ELEMENT) rows.push_back(c);
    return rows;
}

QString attr(const xmldom::Node& row, const QString& name) {
    const QString v = row.getAttribute(name);
    return v.isNull() ? QString() : v;
}

QString flag(bool b) { return b ? QStringLiteral("True") : QStringLiteral("False"); }

constexpr int kDescriptionLength = 255;

QString docKey(const QString& id, const QString& cls) { return id + QChar(0x1F) + cls; }

} // namespace

TPlatPorUnload::TPlatPorUnload(const TPlatPorUnloadSource& source, TPlatPorUnloadHooks hooks)
    : S(source), H(std::move(hooks)) {
    FColumns = SortColumns(S.SortOrder);
    FPacketNo = S.PacketNo;
}

// ------------------------------------------------------------ statements

QStringList TPlatPorUnload::SortColumns(const QString& sortOrder) {
    // Commas and blanks separate the items, double quotes group.
    QStringList items;
    QString cur;
    bool quoted = false;
    for (QChar c : sortOrder.toUpper()) {
        if (c == u'"') {
            quoted = !quoted;
            continue;
        }
        if (!quoted && (c == u',' || c.isSpace())) {
            if (!cur.trimmed().isEmpty()) items.append(cur.trimmed());
            cur.clear();
            continue;
        }
        cur += c;
    }
    if (!cur.trimmed().isEmpty()) items.append(cur.trimmed());
    // Each item becomes a column of the grouping statement: only plain column
    // names of the statement's tables are taken.
    static const QRegularExpression column(QStringLiteral("^(?:(P|PAY_ACC|RD|R)\\.)?[A-Z_][A-Z0-9_]*$"));
    for (const QString& item : items)
        if (!column.match(item).hasMatch())
            throw rtl::Exception(QStringLiteral("Недопустимое значение параметра <Порядок сортировки записей> = %1\r\n"
                                                "Ожидаются имена полей платёжного поручения (P.<поле>, "
                                                "PAY_ACC.<поле>, PAYROLL_ID) через запятую; не допускается: %2")
                                     .arg(sortOrder, item));
    return items;
}

bool TPlatPorUnload::anyGrouping() const {
    return S.GroupByBudget || S.Params.FGroupByRegister || S.Params.FGroupByOrgCode || S.Params.FGroupByPayerOfk;
}

bool TPlatPorUnload::groupingOn(const QString& column) const {
    if (column == kSortOnlyWhenGrouped[0]) return S.GroupByBudget;
    if (column == kSortOnlyWhenGrouped[1]) return S.Params.FGroupByOrgCode;
    if (column == kSortOnlyWhenGrouped[2]) return S.Params.FGroupByPayerOfk;
    if (column == kSortOnlyWhenGrouped[3]) return S.Params.FGroupByRegister;
    return true;
}

QStringList TPlatPorUnload::orderingColumns() const {
    QStringList out;
    for (const QString& c : FColumns)
        if (!(kSortOnlyWhenGrouped.contains(c) && anyGrouping() && !groupingOn(c))) out.append(c);
    return out;
}

QString TPlatPorUnload::GroupHead() const {
    QString list = FColumns.join(u',');
    if (!list.isEmpty()) list += QStringLiteral(", ");
    if (!list.toUpper().contains(QLatin1String("DOCUMENTCLASS_ID"))) list += QStringLiteral("P.DocumentClass_Id,");
    if (!list.toUpper().contains(QLatin1String("P.ID"))) list += QStringLiteral("P.Id,");
    QString head = QStringLiteral("Select ") + list + QStringLiteral(" Null BlaBla");
    if (S.PayCodeAccount) {
        const int at = head.indexOf(QLatin1String("P.Pay_Code"), 0, Qt::CaseInsensitive);
        if (at >= 0) head.replace(at, 10, kPayCodeFromAccount + QStringLiteral(" Pay_Code"));
    }
    return head;
}

QString TPlatPorUnload::GroupStatement(const QString& inList) const {
    QString sql = GroupHead() +
                  QStringLiteral(" From PayOrder P"
                                 " Left Join OrgAccount Pay_Acc On (Pay_Acc.Id = P.Pay_Acc_Id)"
                                 " Left Join PayRollDoc Rd On Rd.Doc_Id = P.Id And Exists(Select Null From PayRoll R "
                                 "Where R.Id = Rd.PayRoll_Id And R.DispStatus_Id > -1)"
                                 " Left Join PayRoll R On R.Id = Rd.PayRoll_Id"
                                 " Where ") +
                  inList;
    QStringList positions;
    for (int i = 0; i < FColumns.size(); ++i)
        if (orderingColumns().contains(FColumns.at(i))) positions.append(QString::number(i + 1));
    if (!positions.isEmpty()) sql += QStringLiteral(" Order By ") + positions.join(u',');
    return sql;
}

QString TPlatPorUnload::RowsHead() const {
    const QString payCode =
        S.PayCodeAccount ? kPayCodeFromAccount + QStringLiteral(" As Pay_Code") : QStringLiteral("P.Pay_Code");
    return QStringLiteral("Select P.*, R.Doc_Number Rasp_Number, ") + payCode +
           QStringLiteral(
               ", PB.City_Name Pay_B_City, RB.City_Name Rec_B_City"
               ", (Select Count(L.PayOrder_Id) From PayOrderLine L Where L.PayOrder_Id = P.Id) PayOrderLine"
               ", G.Name Ground_Id, T.Name PayType_Id"
               ", Pay_Acc.OrgAccType_Id, Rec_Acc.OrgAccType_Id"
               ", P_Ofk.Name Pay_Ofk_Code, P_Ofk.Caption Pay_Ofk_Caption, P_Ofk.Description Pay_Ofk_Description"
               ", P_Ufk.Name Pay_Ufk_Code, P_Ufk.Caption Pay_Ufk_Caption, P_Ufk.Description Pay_Ufk_Description, "
               "P_Ufk.TaxCode Pay_Ufk_TaxCode"
               ", R_Ofk.Caption Rec_Ofk_Caption, R_Ofk.Description Rec_Ofk_Description"
               ", R_Ufk.Caption Rec_Ufk_Caption, R_Ufk.Description Rec_Ufk_Description, R_Ufk.TaxCode Rec_Ufk_TaxCode"
               " From PayOrder P"
               " Left Join PayRollDoc Rd On (Rd.Doc_Id = P.Id)"
               " And (Select R.Id From PayRoll R  Where R.Id = Rd.PayRoll_Id And R.DispStatus_Id > -1) Is Not Null"
               " Left Join PayRoll R On (R.Id = Rd.PayRoll_Id And R.DispStatus_Id > -1)"
               " Left Join Bank PB On (PB.Bic = P.Pay_Bic)"
               " Left Join Bank RB On (RB.Bic = P.Rec_Bic)"
               " Left Join PayGround G On (G.Id = P.Ground_Id)"
               " Left Join PayType T On (T.Id = P.PayType_Id)"
               " Left Join OrgAccount Pay_Acc On (Pay_Acc.Id = P.Pay_Acc_Id)"
               " Left join Org P_Ofk On (Pay_Acc.Keeper_Id = P_Ofk.Id and Pay_Acc.OrgAccType_Id in (3, 5, 7, 8, 9))"
               " Left join Org P_Ufk On (Pay_Acc.Executer_Id = P_Ufk.Id and Pay_Acc.OrgAccType_Id in (3, 5, 7, 8, "
               "9))"
               " Left Join OrgAccount Rec_Acc On (Rec_Acc.Id = P.Rec_Acc_Id)"
               " Left join Org R_Ofk On (Rec_Acc.Keeper_Id = R_Ofk.Id and Rec_Acc.OrgAccType_Id in (3, 5, 7, 8, 9))"
               " Left join Org R_Ufk On (Rec_Acc.Executer_Id = R_Ufk.Id and Rec_Acc.OrgAccType_Id in (3, 5, 7, 8, "
               "9))"
               " Where ");
}

QString TPlatPorUnload::SortStylesheet(const QStringList& columns, const QStringList& ordering) {
    QString keys;
    for (const QString& c : columns) {
        if (!ordering.contains(c)) continue;
        QString attrName;
        if (c == QLatin1String("P.BUDGET_ID")) attrName = QStringLiteral("BUDGET_ID");
        if (c == QLatin1String("P.PAY_CODE")) attrName = QStringLiteral("PAY_CODE");
        if (c == QLatin1String("PAY_ACC.KEEPER_ID")) attrName = QStringLiteral("KEEPER_ID");
        if (c == QLatin1String("PAYROLL_ID")) attrName = QStringLiteral("PAYROLL_ID");
        if (!attrName.isEmpty())
            keys += QStringLiteral("<xsl:sort select=\"@%1\" data-type=\"text\" order=\"ascending\"/>").arg(attrName);
    }
    return QStringLiteral("<?xml version=\"1.0\" encoding=\"WINDOWS-1251\"?>"
                          "<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">"
                          "<xsl:output method=\"xml\" indent=\"yes\" encoding=\"WINDOWS-1251\"/>"
                          "<xsl:template match=\"/EXCHQUERY\"><EXCHQUERY completed=\"true\">"
                          "<xsl:apply-templates select=\"/EXCHQUERY/ROW\">") +
           keys +
           QStringLiteral("</xsl:apply-templates></EXCHQUERY></xsl:template>"
                          "<xsl:template match=\"ROW\"><xsl:copy-of select=\".\"/></xsl:template>"
                          "</xsl:stylesheet>");
}

void TPlatPorUnload::DoCheckGroupSort(const xmldom::Node& row) const {
    if (H.Status) H.Status(QStringLiteral("Проверка правильности группировок с сортировками ..."));
    struct Check {
        bool on;
        const char* attribute;
        const char* word;
    } checks[] = {
        {S.GroupByBudget, "BUDGET_ID", "бюджетам"},
        {S.Params.FGroupByOrgCode, "PAY_CODE", "организациям"},
        {S.Params.FGroupByRegister, "PAYROLL_ID", "реестрам"},
        {S.Params.FGroupByClass, "DOCUMENTCLASS_ID", "классам документов"},
        {S.Params.FGroupByPayerOfk, "KEEPER_ID", "счетам ОФК плательщика"},
        {S.Params.FGroupByRegion, "REGION", "региональному признаку"},
        {S.Params.FGroupByPayerAccount, "PAY_ACC_ID", "счету плательщика"},
    };
    for (const Check& c : checks)
        if (c.on && !row.hasAttribute(QString::fromLatin1(c.attribute)))
            throw rtl::Exception(QStringLiteral("Включена группировка по ") + QString::fromUtf8(c.word) +
                                 QStringLiteral(", а в сортировке это не указано, обратитесь к разработчику формата"));
}

// ------------------------------------------------------------------ run

bool TPlatPorUnload::Execute() {
    cds::TClientDataSet& ds = *S.DocDataSet;
    FNewPackets.clear();
    FDocumentsLeft = 0;
    FMarkedTotal = 0;
    FDocInfo.clear();
    // The window's record of each marked document, by id and class as two
    // values (their text concatenation "KEYDOCID" is ambiguous).
    for (ds.First(); !ds.Eof(); ds.Next()) {
        if (!S.MarkedKeys.contains(ds.FieldByName(QStringLiteral("KEYDOCID"))->AsString())) continue;
        ++FMarkedTotal;
        FDocInfo.insert(docKey(ds.FieldByName(QStringLiteral("ID"))->AsString(),
                               ds.FieldByName(QStringLiteral("DOCUMENTCLASS_ID"))->AsString()),
                        {ds.FieldByName(QStringLiteral("VERSION"))->AsString(),
                         ds.FieldByName(QStringLiteral("EXPLANATION"))->AsString()});
    }
    if (H.ProgressMax) H.ProgressMax(FMarkedTotal);

    // Grouping selection in chunks.
    xmldom::Document grouping(nullptr);
    int recNo = 0;
    ds.First();
    while (!ds.Eof()) {
        qimlib::TQueryBuild build;
        qimlib::TRunQuery& query = *build;
        QString sql;
        if (!DoSQL_Group(recNo, sql, query)) continue;
        if (!grouping) {
            grouping = parseReply(query.Run(sql));
        } else {
            xmldom::Document more = parseReply(query.Run(sql));
            DoAppendRows(grouping.documentElement(), more.documentElement());
        }
    }
    if (!grouping) return true; // nothing marked

    // Sorting on the client (equal keys keep their order).
    xmldom::Document sheet;
    if (!sheet.loadXML(SortStylesheet(FColumns, orderingColumns()))) throw rtl::Exception(sheet.parseError().reason);
    xmldom::Document sorted = parseReply(xmldom::transformNode(grouping, sheet));
    const std::vector<xmldom::Node> rows = rowsOf(sorted.documentElement());

    if (int(rows.size()) != FMarkedTotal)
        throw rtl::Exception(QStringLiteral(
            "Не совпадает количество отсортированных записей с помеченными, обратитесь к разработчику программы"));
    if (!rows.empty()) DoCheckGroupSort(rows.front());
    FNewPackets.clear();
    if (H.ConfirmDocCount && !H.ConfirmDocCount(S.ListMarkedCount)) return false;
    return DoPortions(rows);
}

bool TPlatPorUnload::DoSQL_Group(int& recNo, QString& sql, qimlib::TRunQuery& query) {
    cds::TClientDataSet& ds = *S.DocDataSet;
    if (H.Status) H.Status(QStringLiteral("Группировка данных по условиям ..."));
    QString inList = QStringLiteral("(P.Id In(");
    int counter = 0;
    QStringList ids;
    while (!ds.Eof()) {
        if (S.MarkedKeys.contains(ds.FieldByName(QStringLiteral("KEYDOCID"))->AsString())) {
            zembo::AddInRefSql(counter, inList);
            ids.append(ds.FieldByName(QStringLiteral("ID"))->AsString());
            if (H.Progress) H.Progress(++recNo);
        }
        if (H.Pump) H.Pump();
        ds.Next();
        if (ids.size() >= kChunk) break;
    }
    zembo::EndInRefSql(inList);
    for (const QString& id : ids) query.addStr(id);
    if (H.Progress) H.Progress(0);
    if (H.Status) H.Status(QStringLiteral("Выбор сгруппированых данных из базы ..."));
    if (inList.isEmpty()) {
        query.Clear();
        return false;
    }
    sql = GroupStatement(inList);
    return true;
}

void TPlatPorUnload::DoAppendRows(xmldom::Node target, const xmldom::Node& source) {
    for (const xmldom::Node& r : rowsOf(source)) target.appendChild(r.cloneNode(false));
}

bool TPlatPorUnload::DoPortions(const std::vector<xmldom::Node>& rows) {
    if (H.Status) H.Status(QStringLiteral("Подготовка к формированию порции ..."));
    vPacketFromSession = 0;
    FRowProgress = 0;
    QStringList portion;
    struct Grouping {
        bool on;
        QString attribute;
        QString last;
    } groupings[] = {
        {S.GroupByBudget, QStringLiteral("BUDGET_ID"), {}},
        {S.Params.FGroupByPayerAccount, QStringLiteral("PAY_ACC_ID"), {}},
        {S.Params.FGroupByOrgCode, QStringLiteral("PAY_CODE"), {}},
        {S.Params.FGroupByRegister, QStringLiteral("PAYROLL_ID"), {}},
        {S.Params.FGroupByClass, QStringLiteral("DOCUMENTCLASS_ID"), {}},
        {S.Params.FGroupByPayerOfk, QStringLiteral("KEEPER_ID"), {}},
    };
    bool regional = S.Params.FGroupByRegion;
    int placed = 0;
    const auto send = [&](bool last) {
        const int count = portion.size();
        if (DoPacketSend(portion, last)) {
            placed += count;
            return true;
        }
        FDocumentsLeft = int(rows.size()) - placed;
        return false;
    };
    for (int i = 0; i < int(rows.size()); ++i) {
        const xmldom::Node& row = rows[size_t(i)];
        for (Grouping& g : groupings) {
            if (!g.on) continue;
            const QString v = attr(row, g.attribute);
            if (v == g.last) continue;
            g.last = v;
            if (!portion.isEmpty() && !send(false)) return false;
        }
        if (regional && attr(row, QStringLiteral("REGION")) == QLatin1String("1")) {
            regional = false;
            if (!portion.isEmpty() && !send(false)) return false;
        }
        if (S.DocLimit != 0 && i != 0 && portion.size() == S.DocLimit && !send(false)) return false;
        portion.append(attr(row, QStringLiteral("ID")));
    }
    if (portion.isEmpty()) return true;
    return send(true);
}

bool TPlatPorUnload::DoPacketSend(QStringList& portion, bool last) {
    xmldom::Document packet;
    xmldom::Node root = packet.createElement(QStringLiteral("EXCHQUERY"));
    packet.appendChild(root);
    vPacketAmount = rtl::Currency();
    ++vPacketFromSession;
    if (H.Status) H.Status(QStringLiteral("Выбор порции документов из базы ..."));
    struct Clear {
        QStringList& p;
        ~Clear() { p.clear(); }
    } clearPortion{portion};

    root.setAttribute(QStringLiteral("TESTED"), flag(S.Tested));
    root.setAttribute(QStringLiteral("EXCH_NAME"), S.FormatId);
    root.setAttribute(QStringLiteral("EXCH_DATE"), rtl::FormatDateTime(QStringLiteral("yyyy-mm-dd"), S.Date));
    root.setAttribute(QStringLiteral("EXCH_PACKET"), QString::number(FPacketNo));
    root.setAttribute(QStringLiteral("INI_FILE"), S.IniFile);
    root.setAttribute(QStringLiteral("CONFIG"), S.Config);
    root.setAttribute(QStringLiteral("PATH_OUTPUT"), S.OutDir);
    root.setAttribute(QStringLiteral("PATH_TEMP"), S.TempDir);
    root.setAttribute(QStringLiteral("DATE"), rtl::FormatDateTime(QStringLiteral("dd.mm.yyyy"), S.Date));
    root.setAttribute(QStringLiteral("DATETIMESESSION"), PacketDateTimeText(S.SessionStart));
    root.setAttribute(QStringLiteral("PACKETFROMSESSION"), QString::number(vPacketFromSession));
    root.setAttribute(QStringLiteral("PACKETFIRST"), flag(vPacketFromSession == 1));
    root.setAttribute(QStringLiteral("PACKETLAST"), flag(last));
    root.setAttribute(QStringLiteral("CHECK_AUTHOR_ID"), flag(S.CheckAuthorId));
    if (!portion.isEmpty()) DoPacketRows(portion, root);
    root.setAttribute(QStringLiteral("COUNT"), QString::number(root.childNodes().length()));
    root.setAttribute(QStringLiteral("AMOUNT"), PacketAmountText(vPacketAmount));
    root.setAttribute(QStringLiteral("EXCH_PACKET"), QString::number(FPacketNo));

    bool recorded = false;
    const bool accepted = H.RunScript ? H.RunScript(packet, FPacketNo, recorded) : false;
    if (accepted && recorded) FNewPackets.append(QString::number(FPacketNo));
    return accepted;
}

void TPlatPorUnload::DoPacketRows(const QStringList& portion, xmldom::Node root) {
    const QString head = RowsHead();
    xmldom::Document rowsDoc(nullptr);
    qimlib::TRunQuery rowQuery;
    QString marks;
    int inChunk = 0;
    const auto runChunk = [&] {
        xmldom::Document reply =
            parseReply(rowQuery.Run(head + QStringLiteral("(P.Id In(") + marks + QStringLiteral("))")));
        if (!rowsDoc)
            rowsDoc = reply;
        else
            for (const xmldom::Node& r : rowsOf(reply.documentElement()))
                rowsDoc.documentElement().appendChild(r.cloneNode(true));
        marks.clear();
        inChunk = 0;
    };
    for (const QString& id : portion) {
        if (inChunk == kChunk) runChunk();
        if (inChunk > 0) marks += u',';
        marks += u'?';
        rowQuery.addStr(id);
        ++inChunk;
    }
    if (inChunk > 0) runChunk();
    const std::vector<xmldom::Node> rows = rowsOf(rowsDoc.documentElement());

    int firstDocNo = 0;
    if (H.PacketCreate) H.PacketCreate(int(rows.size()), FPacketNo, firstDocNo);
    FDocNo = firstDocNo;

    const QStringList& groupCols = S.Params.FLineGrouping;
    for (const xmldom::Node& source : rows) {
        xmldom::Node row = root.appendChild(source.cloneNode(true));
        const QString id = attr(row, QStringLiteral("ID"));
        const QString cls = attr(row, QStringLiteral("DOCUMENTCLASS_ID"));
        const auto info = FDocInfo.constFind(docKey(id, cls));
        const bool found = info != FDocInfo.constEnd();
        if (found) row.setAttribute(QStringLiteral("VERSION"), info->Version);
        row.setAttribute(QStringLiteral("EXCH_NUMBER"), QString::number(FDocNo));
        row.setAttribute(QStringLiteral("EXCH_DOCUMENTREF"), id);
        row.setAttribute(QStringLiteral("EXCH_CLASSREF"), cls);
        row.setAttribute(QStringLiteral("EXPLANATION"),
                         found && S.Params.FLineDetails ? info->Explanation : QStringLiteral("-1"));
        ++FDocNo;
        DoRowExchInfo(row);
        vPacketAmount = vPacketAmount + ParseRowMoney(attr(row, QStringLiteral("AMOUNT")));

        qimlib::TQueryBuild lineBuild;
        qimlib::TRunQuery& lineQuery = *lineBuild;
        lineQuery.addStr(id);
        QString lineSql;
        if (!groupCols.isEmpty() && attr(row, QStringLiteral("PAYORDERLINE")).toInt() >= 2)
            lineSql = QStringLiteral("Select ") + groupCols.join(u',') +
                      QStringLiteral(", Sum(Amount) Amount From PayOrderLine Where PayOrder_Id = ? Group By ") +
                      groupCols.join(u',');
        else
            lineSql = QStringLiteral("Select * From PayOrderLine Where PayOrder_Id = ?");
        xmldom::Document lines = parseReply(lineQuery.Run(lineSql));
        for (const xmldom::Node& l : rowsOf(lines.documentElement())) row.appendChild(l.cloneNode(true));
        if (H.ProgressMain) H.ProgressMain(++FRowProgress);
        if (H.Pump) H.Pump();
    }
}

void TPlatPorUnload::DoRowExchInfo(xmldom::Node row) {
    const TPlatPorFormatParams& p = S.Params;
    QString description = attr(row, QStringLiteral("DESCRIPTION"));
    if (!p.FAddVatInfo || description.toUpper().contains(QStringLiteral("НДС"))) return;
    if (!p.FShowCashVat && attr(row, QStringLiteral("BANKOPER_ID")) == QLatin1String("3")) return;
    const QString author = attr(row, QStringLiteral("AUTHOR_ID"));
    if (p.FVatSkipTaxPayments && !author.isEmpty() && author != QLatin1String("0")) return;
    const rtl::Currency vat = ParseRowMoney(attr(row, QStringLiteral("VAT")));
    const bool hasVat = vat >= rtl::Currency::FromRaw(100);
    const QString text = VatText(p.FVatFormat, hasVat, double(vat.Raw) / 10000.0);
    if (text.isEmpty()) return;
    description += text;
    // The description field holds 255 characters: a longer text is refused,
    // never cut.
    if (description.size() > kDescriptionLength)
        throw rtl::Exception(QStringLiteral("Назначение платежа документа %1 (№ %2) с информацией об НДС длиннее %3 "
                                            "символов: уточните назначение платежа или параметр \"Формат НДС\".")
                                 .arg(attr(row, QStringLiteral("ID")), attr(row, QStringLiteral("DOC_NUMBER")))
                                 .arg(kDescriptionLength));
    row.setAttribute(QStringLiteral("DESCRIPTION"), description);
}

// ------------------------------------------------------- the window's run

void TActionPlatPorUnLoad::aExecuteExecute(QObject* /*sender*/) {
    auto* window = qobject_cast<TFmPlatPor*>(qimexch::FindForm(QStringLiteral("FmPlatPorUnload")));
    if (window) Execute(*window);
}

bool TActionPlatPorUnLoad::Execute(TFmPlatPor& w) {
    TPlatPorUnloadSource src;
    src.Tested = uikit::shiftHeld();
    src.SessionStart = rtl::Now();
    if (w.CheckDateTimeFile()) return false;
    if (!QFileInfo::exists(w.FScriptFile))
        throw rtl::Exception(QStringLiteral("Не найден исполняемый модуль: ") + w.FScriptFile);
    if (!w.FDocDataSet || !w.FDocGrid) throw rtl::Exception(QStringLiteral("Не инициализирован список документов."));

    // The script of the run talks to this window (Move_To_Arhiv, its bars),
    // whichever window the user activated last.
    w.FormActivate();
    w.DoProgressBarMainVisible(true);
    w.DoBeforeExecute();
    w.repaint();
    w.FDocGrid->repaint();
    zembo::SetAppDisable();
    bool ok = false;
    int left = 0;
    const auto cleanUp = [&] {
        w.FDocGrid->RestorePosition();
        w.FDocDataSet->EnableControls();
        w.DoProgressBarMainVisible(false);
        w.DoProgressBarPosition(0);
        w.DoStatusBarText(QString());
        if (!w.FNewPackets.isEmpty()) w.aRefreshExecute(nullptr);
        zembo::SetAppEnable();
    };
    try {
        fs::MainUnitName = w.FScriptFile;
        const QStringList& marks = w.FDocGrid->Bookmark();
        w.DoProgressBarSet(0, marks.size());
        w.PrepareScriptRun();
        w.FDocDataSet->DisableControls();
        w.FDocGrid->SavePosition();

        src.DocDataSet = w.FDocDataSet;
        src.MarkedKeys = QSet<QString>(marks.begin(), marks.end());
        src.ListMarkedCount = w.FListGrid ? int(w.FListGrid->Bookmark().size()) : 0;
        src.Params = w.FParams;
        src.GroupByBudget = w.FGroupByBudget;
        src.SortOrder = w.FSortOrder;
        src.DocLimit = w.FDocLimit;
        src.FormatId = w.FFormatId;
        src.PacketNo = w.FPacketNo;
        src.Date = w.WindowDate();
        src.IniFile = w.ConfigFileName();
        src.Config = w.FConfigValues.CommaText();
        src.OutDir = w.FOutDir;
        src.TempDir = w.FTempDir;
        if (auto* main = qimexch::FmQimExchange.data()) {
            if (QAction* a = main->Action(QStringLiteral("actPayCodeAccount"))) src.PayCodeAccount = a->isChecked();
            if (QAction* a = main->Action(QStringLiteral("actAuthor_Id"))) src.CheckAuthorId = a->isChecked();
        }

        TPlatPorUnloadHooks h;
        h.PacketCreate = [&w](int count, int& packetNo, int& firstDocNo) {
            w.DoPacketCreate(count);
            packetNo = w.FPacketNo;
            firstDocNo = w.FDocNo;
        };
        h.RunScript = [&w](xmldom::Document packet, int /*packetNo*/, bool& recorded) {
            w.DoPacketOut(packet.documentElement());
            w.FPacketRecorded = false;
            struct After {
                TFmPlatPor& w;
                ~After() {
                    try {
                        w.ReadExchPacketInfo(nullptr);
                    } catch (...) {}
                    brisca::fsScriptReset();
                }
            } after{w};
            const bool accepted = w.CallScriptFunction(w.FScriptFunction, packet, true);
            recorded = w.FPacketRecorded;
            return accepted;
        };
        h.ConfirmDocCount = [&w](int count) { return w.DoConfirmDocCount(count); };
        h.Status = [&w](const QString& t) { w.DoStatusBarText(t); };
        h.ProgressMax = [&w](int max) { w.DoProgressBarSet(0, max); };
        h.Progress = [&w](int p) {
            if (w.FProgressBar) w.FProgressBar->setValue(p);
        };
        h.ProgressMain = [&w](int p) {
            if (w.FProgressBarMain) w.FProgressBarMain->setValue(p);
        };
        h.Pump = [] { QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents); };

        w.FNewPackets.clear();
        TPlatPorUnload run(src, h);
        struct Keep {
            TFmPlatPor& w;
            TPlatPorUnload& r;
            ~Keep() { w.FNewPackets = r.NewPackets(); }
        } keep{w, run};
        ok = run.Execute();
        left = run.DocumentsLeft();
    } catch (...) {
        cleanUp();
        throw;
    }
    cleanUp();
    if (!ok && left > 0)
        uikit::dialogs().messageBox(&w, QMessageBox::Warning, QStringLiteral("Предупреждение"),
                                    QStringLiteral("Скрипт не принял пакет: выгрузка остановлена, не выгружено "
                                                   "документов: %1")
                                        .arg(left),
                                    QMessageBox::Ok, QMessageBox::Ok);
    if (ok && w.FGoToArchive && !w.FNewPackets.isEmpty())
        w.DoExecuteArhivate(TFmCustom::FindOrCreateWindow(QStringLiteral("FmPlatPorArhiv")));
    return ok;
}

} // namespace exchange
