// The ten document types besides payment orders, one table each, and the
// query builders that read them.
#include "exchange/windows/Un_DocTypeTables.h"

#include "QimLib/Kandri.h"
#include "exchange/engine/Fm_Custom.h"
#include "exchange/engine/Fm_PlatPor.h"
#include "exchange/engine/Un_ChoiceDataDivideToGroups.h"
#include "exchange/engine/Un_DocTypeUnload.h"
#include "rtl/Exception.h"
#include "support/Un_CompareVersion.h"

namespace exchange {

using namespace cds;
using namespace uikit;

// ------------------------------------------------------------------ TBoundSql

TBoundSql& TBoundSql::bind(const QString& piece, const rtl::Variant& value) {
    // Text and value grow together, so the n-th placeholder in the text belongs to the n-th entry
    // of values. A piece passed here must hold exactly one question mark; conditions with two
    // values are therefore split over two calls, even in the middle of a bracket.
    text += piece;
    values.push_back(value);
    return *this;
}

// Writes one placeholder per id: column A.OrgAccType_Id with ids 5 and 8 gives "A.OrgAccType_Id In
// (?,?)" and binds 5, then 8. An empty list would leave "In ()", so callers either seed the list
// with an id that matches nothing or leave the condition out when the list is empty.
TBoundSql& TBoundSql::inList(const QString& column, const QList<qint64>& ids) {
    QStringList marks;
    for (qint64 id : ids) {
        marks.append(QStringLiteral("?"));
        values.push_back(rtl::Variant(int64_t(id)));
    }
    text += column + QStringLiteral(" In (") + marks.join(u',') + u')';
    return *this;
}

// Binds the keys as text in blocks of at most 500, joined by Or inside one bracket so that the
// caller can put And before it. A list of 1200 keys gives three In lists of 500, 500 and 200
// placeholders.
TBoundSql& TBoundSql::keys(const QString& column, const QStringList& list) {
    QStringList blocks;
    for (int i = 0; i < list.size(); i += 500) {
        QStringList marks;
        for (int j = i; j < qMin(int(list.size()), i + 500); ++j) {
            marks.append(QStringLiteral("?"));
            values.push_back(rtl::Variant(list[j]));
        }
        blocks.append(column + QStringLiteral(" In (") + marks.join(u',') + u')');
    }
    // With no keys the condition is (1 = 0): the query stays valid and returns nothing, where an
    // omitted condition would return the documents of all keys.
    text += blocks.isEmpty() ? QStringLiteral("(1 = 0)") : u'(' + blocks.join(QStringLiteral(" Or ")) + u')';
    return *this;
}

// Takes over the text and then the values in their own order, which keeps placeholders and values
// paired, because the appended text stands after all the text that is already here.
void TBoundSql::Append(const TBoundSql& other) {
    text += other.text;
    for (const rtl::Variant& v : other.values) values.push_back(v);
}

// Hands the values to the query in the order in which their placeholders stand in the text. Dates
// are tested first and go out as dates, integers as long numbers, and whatever is left as text,
// which is how the string keys from keys() travel.
void TBoundSql::ApplyTo(qimlib::TRunQuery& q) const {
    for (const rtl::Variant& v : values) {
        if (v.VarType() == rtl::varDate)
            q.addDate(v.ToDouble());
        else if (v.IsInteger())
            q.addLong(v.ToInt64());
        else
            q.addStr(v.ToString());
    }
}

// Counts the question marks outside quoted literals: "A = ? And B = '?'" gives 1. A doubled quote
// inside a literal flips the flag twice and so leaves it as it was. For a text built with bind,
// inList and keys the result equals the number of values.
int TBoundSql::Placeholders() const {
    int n = 0;
    bool quoted = false;
    for (QChar c : text) {
        if (c == u'\'')
            quoted = !quoted;
        else if (c == u'?' && !quoted)
            ++n;
    }
    return n;
}

// -------------------------------------------------------------- TDocTypeState

QString TDocTypeState::value(const char* caption) const { return values.value(QString::fromUtf8(caption)); }

// Only "Да" in any letter case switches a parameter on. A missing caption reads as an empty string
// and therefore means off, the same as "Нет" or any other text.
bool TDocTypeState::yes(const char* caption) const { return value(caption).toUpper() == QStringLiteral("ДА"); }

// Keeps "not set" apart from "no": "Да" gives 1, "Нет" gives 0, and an empty or different text
// gives -1. The query builders usually add no condition, or a wider one, for -1, so testing the
// result as a plain truth value would take -1 for yes.
int TDocTypeState::tri(const char* caption) const {
    const QString v = value(caption).toUpper();
    return v == QStringLiteral("ДА") ? 1 : v == QStringLiteral("НЕТ") ? 0 : -1;
}

QList<qint64> TDocTypeState::ids(const char* caption) const {
    return ParseIdList(QString::fromUtf8(caption), value(caption));
}

QList<qint64> TDocTypeState::statuses(const char* caption) const {
    return ParseStatusList(QString::fromUtf8(caption), value(caption));
}

// A server of exactly the given version counts as having reached it. The builders use this to
// decide whether a column or a status code may appear in the query, so a test must stand around
// the text that needs the newer server.
bool TDocTypeState::atLeast(const char* version) const {
    return zembo::CompareVersionEx(serverVersion, QString::fromLatin1(version)) >= 0;
}

// Restricts by an inner join, so a row drops out if the user has no UserBudget row for its budget,
// if Access_Mode is 0 there, or if the budget is null. A user with all budgets gets no join at
// all. The user id is bound at this point of the text, so the call has to come where the join
// belongs, before the Where part.
void TDocTypeState::budgetJoin(TBoundSql& sql, const QString& column) const {
    if (budgetsAll) return;
    sql.bind(QStringLiteral(" Join UserBudget Ub On Ub.SysUser_Id = ? And Ub.Budget_Id = ") + column +
                 QStringLiteral(" and Ub.Access_Mode <> 0"),
             userId);
}

// The inner join also drops documents whose organisation column is null. Lists that must keep such
// documents do not call this and write their own condition instead, as payDetailList and
// lineNoticeList do.
void TDocTypeState::orgJoin(TBoundSql& sql, const QString& column) const {
    if (orgsAll) return;
    sql.bind(QStringLiteral(" Join UserOrg Uo On Uo.SysUser_Id = ? And Uo.Org_Id = ") + column, userId);
}

// The alias Uoa is fixed, so one select can take this join once; a second call for another column
// of the same select would repeat the alias.
void TDocTypeState::accountJoin(TBoundSql& sql, const QString& column) const {
    if (accountsAll) return;
    sql.bind(QStringLiteral(" Join UserOrgAccount Uoa On Uoa.SysUser_Id = ? And Uoa.OrgAccount_Id = ") + column,
             userId);
}

// Writes the condition that directly follows " Where " or " And ". Without a budget restriction it
// is "1 = 1", so the parts that come after it can all begin with And. The values go in right after
// the text, in step with its placeholders.
void TDocTypeState::budget(TBoundSql& sql) const {
    sql.text += budgetText.isEmpty() ? QStringLiteral("1 = 1") : budgetText;
    for (const rtl::Variant& v : budgetValues) sql.values.push_back(v);
}

// ------------------------------------------------------------------ helpers

namespace {

// Finds the archive row of document P that is still in force. The tests stand in the On part of a
// left join: a document without such a row, or with restored rows only, stays in the result with E
// null, and kReady looks for exactly that.
const QString kExchJoin = QStringLiteral(" Left Join Exch_Document E On E.Exch_DocumentRef = P.Id And "
                                         "E.Exch_ClassRef = P.DocumentClass_Id And E.Exch_Restore = 0");
// Needs kExchJoin earlier in the same select, because it reads alias E. A document is ready when
// its external status is 0 and no archive row in force was joined to it; one restored from the
// archive becomes ready again once its external status is 0.
const QString kReady = QStringLiteral(" And P.ExtStatus_Id = 0 And E.Exch_Name Is Null");
const QString kTitle = QStringLiteral(" And Coalesce(P.Title_Id, P.Id) = P.Id");

const char* const kMoney = ",0.00;-,0.00";

// These helpers keep the character pointers they are given and copy no text, so names and labels
// must live as long as the tables. String literals do; a label put together at run time needs
// storage of its own, as in lineRecordFields.
TFieldDef str(const char* name, int size, const char* label = nullptr) { return {name, ftString, size, label}; }
TFieldDef id(const char* name, const char* label = nullptr) { return {name, ftLargeint, 0, label}; }
TFieldDef money(const char* name, const char* label) { return {name, ftCurrency, 0, label, kMoney}; }
TFieldDef date(const char* name, const char* label) { return {name, ftDateTime, 0, label, "dd.mm.yyyy"}; }
TColumnDef col(const char* field, int width = 100) { return {field, fvtNon, width}; }
TColumnDef sum(const char* field, int width = 100) { return {field, fvtSum, width}; }
TColumnDef hidden(const char* field, int width = 100) { return {field, fvtNon, width, false}; }

// One select of a union list: its columns, table, restriction joins, joins,
// the ready conditions; the caller adds its own conditions after it.
void select(TBoundSql& s, const TDocTypeState& st, const QString& columns, const QString& from,
            const char* accountColumn, const char* orgColumn, const QString& joins, bool title = true) {
    // The text begins with Union, so a first select must already be there. The callers start from
    // one with "P.Id = -1", which returns no rows, fixes the names and types of the columns, and
    // keeps the query valid when all classes are off. Union pairs columns by position, so the
    // given columns must follow the order of that first select.
    s << QStringLiteral(" Union Select ") << columns << QStringLiteral(" From ") << from;
    // The restriction joins come first, directly after the table, so they may refer to P only,
    // while the caller's joins may use any alias except Uoa, Uo, Ub and E. Their bound values
    // stand before those of the Where part. A null column name leaves its join out.
    if (accountColumn) st.accountJoin(s, QString::fromLatin1(accountColumn));
    if (orgColumn) st.orgJoin(s, QString::fromLatin1(orgColumn));
    st.budgetJoin(s);
    s << joins << kExchJoin << QStringLiteral(" Where ");
    st.budget(s);
    // Types whose documents have no titles pass title as false; cancelList does this.
    if (title) s << kTitle;
    s << kReady;
}

// " And P.DocumentClass_Id In (?)" over the classes that are on (a class
// that does not exist keeps the list valid).
void classes(TBoundSql& s, const TDocTypeState& st, QList<qint64> ids, qint64 none = -1,
             const QString& column = QStringLiteral("P.DocumentClass_Id")) {
    // The list starts with an id that stands for no class, so it is never empty. With ids 222 and
    // 221 and only 221 switched on, the values are -1 and 221; with both off only -1 remains and
    // the select finds nothing.
    QList<qint64> on{none};
    for (qint64 c : ids)
        if (st.on(int(c))) on.append(c);
    s << QStringLiteral(" And ");
    s.inList(column, on);
}

// The caption must be spelled exactly as in the type's params table: values are looked up by
// caption, and a different spelling reads as an empty list.
void status(TBoundSql& s, const TDocTypeState& st, const char* caption,
            const QString& column = QStringLiteral("P.DispStatus_Id")) {
    s << QStringLiteral(" And ");
    s.inList(column, st.statuses(caption));
}

// ----------------------------------------------------------- requests

const QString kRequestEmpty = QStringLiteral(
    "Select P.Id, P.Version, P.Title_Id, P.Document_Id, P.DocumentClass_Id, Cast(P.Doc_Number As VarChar(45)) "
    "Doc_Number, P.Doc_Date, P.Amount, P.DispStatus_Id, D.Caption DispStatus, Cast(O.TaxCode As VarChar(20)) "
    "Pay_TaxCode, Cast(O.Kpp As VarChar(12)) Pay_Kpp, Cast(O.Description As VarChar(2000)) Pay_Name, "
    "P.OrgAccount_Id Pay_Acc_Id, A.Account_Number Pay_Account, P.Rec_TaxCode, Cast(P.Rec_Kpp As VarChar(9)) "
    "Rec_Kpp, P.Rec_Name, Cast(P.Rec_Account As VarChar(20)) Rec_Account, P.Rec_Bic, P.Rec_CorAccount, "
    "P.Description From BudgOrder P Left Join Org O On O.Id = P.Recipient_Id Left Join OrgAccount A On A.Id = "
    "P.OrgAccount_Id Join DispStatus D On D.Id = P.DispStatus_Id Where P.Id = -1");

// Chooses requests by how the cash is paid out. From server 2.28 the card switch wins over
// everything: only rows with CASH_INCOME 1 and waytogetcash 1 pass. Without it "Да" takes cash
// requests not going to a card, "Нет" takes non-cash ones, and an unset parameter takes both of
// these, so card requests never mix into an ordinary unload.
void requestCash(TBoundSql& s, const TDocTypeState& st) {
    const int cash = st.tri("На получение наличных");
    if (st.atLeast("2.28")) {
        if (st.yes("Выгрузка ЭД с перечислением денежных средств на карту"))
            s << QStringLiteral(" and (P.CASH_INCOME=1 and P.waytogetcash=1)");
        else if (cash == 1)
            s << QStringLiteral(" And (P.CASH_INCOME=1 and P.waytogetcash=0)");
        else if (cash == 0)
            s << QStringLiteral(" And ((P.Cash_Income is null) or (P.Cash_Income = 0))");
        else
            s << QStringLiteral(" and (P.CASH_INCOME is null or P.CASH_INCOME=0 or (P.CASH_INCOME=1 and "
                                "P.waytogetcash=0))");
    } else if (cash == 1) {
        // An older server gets no mention of waytogetcash, and here an unset parameter adds no
        // condition at all.
        s << QStringLiteral(" And P.Cash_Income = 1");
    } else if (cash == 0) {
        // A null Cash_Income counts as 0; a plain comparison with 0 would lose those rows.
        s << QStringLiteral(" And ((P.Cash_Income is null) or (P.Cash_Income = 0))");
    }
}

// Needs alias A for the payer's account. An empty list means that all account types are welcome.
// With a list given, requests whose account was not found drop out too, because A.OrgAccType_Id is
// then null.
void accountTypes(TBoundSql& s, const TDocTypeState& st) {
    const QList<qint64> types = st.ids("Типы счетов финансирования");
    if (types.isEmpty()) return;
    s << QStringLiteral(" And ");
    s.inList(QStringLiteral("A.OrgAccType_Id"), types);
}

// Joins up to three selects, one per class that is on, behind the empty one. Class 11 takes its
// payer from Org through Recipient_Id, while classes 75 and 118 carry the payer's data in their
// own tables; the casts bring both forms to the same column types.
TBoundSql requestList(const TDocTypeState& st) {
    TBoundSql s;
    s << kRequestEmpty;
    const QString payerCols = QStringLiteral(
        "P.Id, P.Version, P.Title_Id, P.Document_Id, P.DocumentClass_Id, Cast(P.Doc_Number As VarChar(45)) "
        "Doc_Number, P.Doc_Date, P.Amount, P.DispStatus_Id, D.Caption DispStatus, Cast(P.Pay_TaxCode As "
        "VarChar(20)) Pay_TaxCode, Cast(P.Pay_Kpp As VarChar(12)) Pay_Kpp, Cast(P.Pay_Name As VarChar(2000)) "
        "Pay_Name, P.Pay_Acc_Id, A.Account_Number Pay_Account, P.Rec_TaxCode, Cast(P.Rec_Kpp As VarChar(9)) "
        "Rec_Kpp, P.Rec_Name, P.Rec_Account, P.Rec_Bic, P.Rec_CorAccount, P.Description");
    const QString payerJoins =
        QStringLiteral(" Left Join OrgAccount A On A.Id = P.Pay_Acc_Id Join DispStatus D On D.Id = P.DispStatus_Id");
    if (st.on(11)) {
        // Cuts the column list out of the empty select: 7 is the length of "Select ", and the
        // piece ends before the first " From ". The two selects therefore cannot drift apart, but
        // the list must not contain a " From " of its own.
        select(s, st, kRequestEmpty.mid(7, kRequestEmpty.indexOf(QStringLiteral(" From ")) - 7),
               QStringLiteral("BudgOrder P"), "P.OrgAccount_Id", "P.Recipient_Id",
               QStringLiteral(" Left Join Org O On O.Id = P.Recipient_Id Left Join OrgAccount A On A.Id = "
                              "P.OrgAccount_Id Join DispStatus D On D.Id = P.DispStatus_Id"));
        s.bind(QStringLiteral(" And P.DocumentClass_Id = ?"), int64_t(11));
        accountTypes(s, st);
        const QString x = st.atLeast("2.21.87.1") ? QStringLiteral("21") : QStringLiteral("6");
        // "Да" takes only requests that stand in a register and have status x, "Нет" only those
        // with status 13, and an unset value takes either. All three texts leave one bracket open
        // on purpose, so that the extra statuses below can be added with Or inside the same
        // condition; the closing bracket follows after them.
        const QString only = st.value("Заявки на оплату расходов только входящие в расходное расписание").toUpper();
        if (only == QStringLiteral("ДА"))
            s << QStringLiteral(" And (((P.Register_Id Is Not Null And P.DispStatus_Id = ") + x + QStringLiteral("))");
        else if (only == QStringLiteral("НЕТ"))
            s << QStringLiteral(" And ((P.DispStatus_Id = 13)");
        else
            s << QStringLiteral(" And ((((P.Register_Id Is Not Null And P.DispStatus_Id = ") + x +
                     QStringLiteral(") Or (P.DispStatus_Id = 13)))");
        // The extra statuses widen the choice and never narrow it. With "Нет" and an extra status
        // 5 the condition reads "((P.DispStatus_Id = 13) Or (P.DispStatus_Id In (?)))", so
        // requests in status 13 or 5 pass.
        const QList<qint64> extra = st.ids("Статусы заявок на оплату расходов");
        if (!extra.isEmpty()) {
            s << QStringLiteral(" Or (");
            s.inList(QStringLiteral("P.DispStatus_Id"), extra);
            s << QStringLiteral(")");
        }
        // Closes the bracket opened by whichever of the three status texts was chosen; it is
        // needed with and without extra statuses.
        s << QStringLiteral(")");
        requestCash(s, st);
    }
    if (st.on(75)) {
        select(s, st, payerCols, QStringLiteral("PayRequest P"), "P.Pay_Acc_Id", "P.Pay_Id", payerJoins);
        s.bind(QStringLiteral(" And P.DocumentClass_Id = ?"), int64_t(75));
        if (st.atLeast("2.19.84.3")) s.bind(QStringLiteral(" And P.TaxPayment = ?"), int64_t(1));
        status(s, st, "Статусы заявок на списание специальных средств");
        accountTypes(s, st);
        requestCash(s, st);
    }
    // Requests of class 118 are restricted by class and status only; the account types and the
    // cash parameter do not apply to them.
    if (st.on(118)) {
        select(s, st, payerCols, QStringLiteral("SrcRequest P"), "P.Pay_Acc_Id", "P.Pay_Id", payerJoins);
        s.bind(QStringLiteral(" And P.DocumentClass_Id = ?"), int64_t(118));
        status(s, st, "Статусы заявок на кассовый расход по источникам");
    }
    return s;
}

// The splitter groups of the requests: one group per class with its
// grouping fields, rows and lines queries.
// The columns of a budget order's rows and lines ("Select P.ID, P.VERSION, ...").
QString budgOrderColumns() {
    // The text is put together once, at the first call, and then shared by reference. Callers
    // append further columns and the From part to a copy.
    static const QString columns = [] {
        const QString list = QStringLiteral(
    "ID,VERSION,DOCUMENT_ID,DOCUMENTCLASS_ID,DISPSTATUS_ID,OPERTYPE_ID,BUDGET_ID,DOC_NUMBER,DOC_DATE,"
    "TITLE_ID,STAGE_NUMBER,FINTYPE_ID,ORGACCOUNT_ID,ESTIMATE_ID,REC_ID,REC_ACC_ID,REC_CORACCOUNT,REC_BIC,"
    "REC_NAME,REC_B_NAME,REC_TAXCODE,RECIPIENT_ID,AMOUNT,FUL_AMOUNT,RSV_AMOUNT,VAT,PAYKIND,BANKOPER_ID,"
    "QUEUE_KIND,SYMBCASH_ID,DESCRIPTION,QUEUE_CARRY,REMARK,FOREIGN_KEY,CARRY_DATE,REG_DATE,REC_KPP,"
    "AUTHOR_ID,GROUND_ID,TAXPERIOD,GRND_DOC_NUMBER,GRND_DOC_DATE,PAYTYPE_ID,ORG_ID,ORG_KPP,ORG_NAME,"
    "ORG_ACCOUNT,ORG_CORACCOUNT,ORG_BIC,ORG_B_NAME,ORG_TAXCODE,LINE_NUMBER,ORG_OFK_NAME,ORG_UFK_NAME,"
    "ORG_UFK_ACCOUNT,REC_UFK_NAME,REC_UFK_ACCOUNT,CARRY_STATUS,DESCRIPTION_LINES,ACCEPT_DATE,REGISTER_ID,"
    "PRIMARY_DOC_NUMBER,PRIMARY_DOC_DATE,ORG_OFK_CODE,EXTSTATUS_ID,ORG_CODE,ACCEPT_TYPE,PRIMARY_DOC_ID,"
    "ANNOUNCEMENTLINE_ID,BO_ID,PERMISSIONLINE_ID,FUNDSOURCE_ID,CONTRACT_ID,OBL_DOCUMENTCLASS,"
    "OBL_DOC_NUMBER,OBL_DOC_DATE,REC_OFK_CODE,REC_OFK_NAME,RESPPERSON_FIO,REC_FILIAL_NAME,"
    "ORG_FILIAL_NAME,REC_ACCOUNT,CHEQUE_SER,CHEQUE_NUM,CHEQUE_DATE,CASH_INCOME,PAY_OKATO,INI_AMOUNT,"
    "IGNORE_UPPER_FINANCE,FACE_CARRY,FSR_ID,OFK_ID,PURPOSEFULGRANT_ID,PI_BUDGET_CODE,PI_ANAL_KIND,"
    "EXT_DATE,OPERKIND_ID,PAY_NAME_BANK_REQUEST,REC_NAME_BANK_REQUEST,PAY_ID,REC_FILIAL_CODE,"
    "ORG_FILIAL_CODE,CHEQUE_TRUST_FACE,CHEQUE_DOC_NAME,CHEQUE_DOC_NUM,CHEQUE_DOC_ORG,CHEQUE_DOC_DATE,"
    "CHEQUE_FIO_BOSS,CHEQUE_FIO_BUHGALT,CHEQUE_TRUST_FIO,DOCTYPE,DIRECTION_ID,LAWACT_ID,ADVPAYMENT,"
    "CONDEBTS_ID,CHEQUE_FIO_BOSS_STR,CHEQUE_FIO_BUHGALT_STR,DATE_DELIVERY,RESPPERSON_ID,DISTRIB_DATE,"
    "ASSIGN_DATE,RESPPERSON_PHONE,RESPPERSON_POST,PAY_ORG_CODE,PAY_ORG_NAME,TRUST_FACE_POST,"
    "LIMITING_DATE,NOTE,ORG_GRBS,RESPPERSON_SIG_DATE,CHEQUE_ENDURANCE_DATE,ADVANCE_PAYMENT,TYPE_BK,"
    "CODE_EST_ORG,TOFK_ID_FINACC,TOFK_CODE_FINACC,UFK_ID_FINACC,UFK_CODE_FINACC,UFK_ACC_ID_FINACC,"
    "CORACC_FINACC,BIC_FINACC,BANK_ID_FINACC,FILIAL_ID_FINACC,START_DATE,CHEQUE_BOSS_POST,"
    "CHEQUE_BUHGALT_POST,SYSUSER_ID,REC_UFK_ACC_ID,ORG_UFK_ACC_ID,GUID_FK,FK_FLAG,SIGN_VOLUME,TAXCODE_PP,"
    "KPP_PP,SYSTEM_FLAG,CARD_NUMBER,WAYTOGETCASH,ORG_CREDENTIALS_ID,ORG_CREDENTIALS_NAME,"
    "ORG_CREDENTIALS_CODE,PURPOSEFULGRANT_HEAD_ID,CHARGE_NUMBER,KFSR_CODE,KCSR_CODE,CODE_GRBS,KADMR_CODE,"
    "KESR_CODE,KDF_CODE,KDE_CODE,KDR_CODE,KVR_CODE,KADM_CODE_GRBS,FK_ANAL_KIND,FK_BUDGET_CODE,"
    "PL_FAIP_OBJ_ID,PL_FAIP_OBJ_CODE,PAYTYPE_CODE,GROUND_CODE,ESTIMATE_CAPTION,ORGACCOUNT_NUMBER,"
    "ESTIMATE_ORG_DESCRIPTION,RECIPIENT_CAPTION,LAWACT_ACT_NUMBER,LAWACT_ACT_DATE,PURPOSEFULGRANT_CODE,"
    "FINTYPE_CAPTION,ESTIMATE_ORG_TAXCODE,ESTIMATE_ORG_KPP,OPERTYPE_CAPTION,DIRECTION_CODE_BUDGLEVEL,"
    "DIRECTION_DIRECT_GROUP_NAME,DIRECTION_CODE_NUMBER,DIRECTION_CAPTION,IMPORT_ERROR,BO_NUMBER,"
    "BODOCGROUNDTYPE_ID,DOCGROUND_CAPTION,DOCGROUND_NUMBER,DOCGROUND_SUBJECT,DOCGROUND_DATE,"
    "DOCGROUND_REGNUMBER,DOCGROUND_AMOUNT,DOCGROUND_ADV_PCT,DOCGROUND_ADV_AMOUNT,EXECDOC_NUMBER,"
    "EXECDOC_DATE,MO_NUMBER,MODOCGROUNDTYPE_ID,MONEYLIABILITY_ID,FEDERAL_AMT,REGIONAL_AMT,MUNICIPAL_AMT,"
    "SETTLEMENT_AMT,ESIA_ID,ANOTHER_PAY_ID,ANOTHER_PAY_TAXCODE,ANOTHER_PAY_KPP,ANOTHER_PAY_NAME,"
    "BO_NUMBER_ELECTRONIC_BUDGET,WAITING_FLAG,LAST_YEAR_AMOUNT,PAY_FOR_LIVE,PAYDOC_IDENT,UNIFIEDACCOUNT,"
    "MCSERVICEID,PAYMENT_MONTH,PAYMENT_YEAR,ULTIMATE_PAY_DATE,CONTRACT_IDENTIFIER,ABSOLUTENESS,"
    "EXECDOC_PAY_DATE,CURYEAR_ADV_AMOUNT,PASTYEARS_ADV_AMOUNT,VALIDITY_DATE,AGREEMENT_ID,CONSTAGE_TERM,"
    "VAT_PERCENT,Y2_AMOUNT,Y3_AMOUNT,Y4_AMOUNT,Y5_AMOUNT,Y6_AMOUNT,NOT_FULFILLED_AMOUNT,"
    "NEED_CHECK_STAGES,DOC_LINE_NUMBER,BO_LINE_NUMBER,BO_STAGE_NUMBER,ORG_ROLE_IN_DOC,AGREEMENT_TYPE,"
    "CAPITAL_INVESTMENT,GRANTINVESTMENT_CODE,GRANTINVESTMENT_ID,MANAGER_ID,MANAGER_NAME,"
    "DOCGROUND_REGNUMBER_ID,AGREEMENT_CODE,AGREEMENT_CODE_DATE,RSV_AMOUNT_EX_RSV_REC,DELIVERYFACT_ID,"
    "CONGROUP_ID,CONGROUP_CAPTION,SHIPPING,SEC,LIMIT_CARRY_DATE");
        // The pieces are joined with ", P.", so "ID,VERSION" becomes "Select P.ID, P.VERSION". The
        // list therefore has to stay free of spaces and of a comma at its end. ID must remain the
        // first name, because titleAndLines sorts by column 1.
        return QStringLiteral("Select P.") + list.split(u',').join(QStringLiteral(", P."));
    }();
    return columns;
}

// The detail rows of one unloaded document ($ID$): the document itself when it
// has no title, and the lines of a title, in the order of their ids. Two
// branches, each served by a key (the id, the title index), where a single
// "or" of the two would read the whole table for every document.
QString titleAndLines(const QString& selectFrom) {
    return selectFrom + QStringLiteral(" Where P.Title_Id is null and P.Id = $ID$ Union All ") + selectFrom +
           QStringLiteral(" Where P.Title_Id = $ID$ and P.Id <> P.Title_Id Order By 1");
}

// Describes to the splitter how each request class is divided into packets. $FIELDS$, $ID$ and
// $ORDERBY$ stay in the queries as marks for the splitter and have to be spelled exactly so. No
// values are bound here, unlike in the lists.
void requestGroups(const TDocTypeState& st, TDocumentGroupsSplitter& splitter) {
    splitter.FFieldID = QStringLiteral("ID");
    splitter.FPacketPerGroup = st.yes("Группировать порции по классам");
    // Stands in for a grouping column that a class does not have. The cast gives the null a
    // numeric type, and the field keeps its name, so the groups of all classes offer the same set
    // of fields.
    const QString nullId = QStringLiteral("cast (NULL as numeric(15))");
    struct G {
        int cls;
        QString estimate, account, payer;
        bool accountSecond;
        QString group, data, detail;
    };
    // Shared by the data queries of all three classes. It replaces the ids of ground and pay type
    // by their names through left joins, so a request without them is still unloaded, and it ends
    // with the $ID$ mark, where the condition on the ids belongs.
    const QString rowsJoins = QStringLiteral(
        " Left Join PayGround G On (G.Id = P.Ground_Id) Left Join PayType T On (T.Id = P.PayType_Id) Where "
        "Coalesce(P.Title_Id, P.Id) = P.Id And $ID$");
    // The rows are built for all classes and filtered in the loop. In class 11 the payer and the
    // account come from Recipient_Id and orgaccount_id, in class 75 the payer's name stands in the
    // request itself, and class 118 has neither an estimate nor an account to group by.
    const G groups[] = {
        {11, QStringLiteral("P.ESTIMATE_ID"), QStringLiteral("P.orgaccount_id"), QStringLiteral("PAY.NAME"), true,
         QStringLiteral(" select $FIELDS$ From BudgOrder P Left Join Org Pay On Pay.Id = P.Recipient_Id Where "
                        "Coalesce(P.Title_Id, P.Id) = P.Id And $ID$ $ORDERBY$"),
         budgOrderColumns() + QStringLiteral(", G.Name Ground_Id, T.Name PayType_Id, P.CODE_TYPE_INCOME  From BudgOrder P") +
             rowsJoins,
         titleAndLines(budgOrderColumns() + QStringLiteral(", P.CODE_TYPE_INCOME  From BudgOrder P"))},
        {75, QStringLiteral("P.ESTIMATE_ID"), nullId, QStringLiteral("P.PAY_NAME"), false,
         QStringLiteral("select $FIELDS$ from PayRequest p where $ID$ $ORDERBY$"),
         QStringLiteral("Select P.*, G.Name Ground_Id, T.Name PayType_Id From PayRequest P") + rowsJoins,
         titleAndLines(QStringLiteral(" Select P.* From PayRequest P"))},
        {118, nullId, nullId, QStringLiteral("PAY.NAME"), false,
         QStringLiteral(" select $FIELDS$ From SrcRequest P Left Join Org Pay On Pay.Id = P.Pay_Id Where "
                        "Coalesce(P.Title_Id, P.Id) = P.Id And $ID$ $ORDERBY$"),
         QStringLiteral("Select P.*, G.Name Ground_Id, T.Name PayType_Id From SrcRequest P") + rowsJoins,
         titleAndLines(QStringLiteral(" Select P.* From SrcRequest P"))}};
    for (const G& g : groups) {
        // A class that is switched off gets no group, so the splitter never queries its table.
        if (!st.on(g.cls)) continue;
        TDocumentGroup& group = splitter.GroupAdd();
        group.FClasses = {QString::number(g.cls)};
        const bool byAccount = st.yes("Группировать порции по лицевому счету");
        // The account field is added from one of two places further down; the lambda keeps the
        // parameter test and the field name the same for both.
        const auto account = [&] {
            if (byAccount) splitter.AddGroupField(group, g.account, QStringLiteral("ORGACCOUNT_ID"));
        };
        if (st.yes("Группировать порции по бланку расходов"))
            splitter.AddGroupField(group, g.estimate, QStringLiteral("ESTIMATE_ID"));
        // Class 11 has the account directly after the estimate, the other classes have it last.
        // Exactly one of the two calls runs for a group, and the order of these calls is the order
        // in which the group gets its fields.
        if (g.accountSecond) account();
        if (st.yes("Группировать порции по коду плательщика"))
            splitter.AddGroupField(group, g.payer, QStringLiteral("PAY_CODE"));
        // Here the grouping is decided by a flag of the state and not by a configuration caption.
        if (st.groupByBudget) splitter.AddGroupField(group, QStringLiteral("P.BUDGET_ID"), QStringLiteral("BUDGET_ID"));
        if (st.yes("Группировать порции по классам"))
            splitter.AddGroupField(group, QStringLiteral("P.DOCUMENTCLASS_ID"), QStringLiteral("DOCUMENTCLASS_ID"));
        if (!g.accountSecond) account();
        group.FSQLGroup = g.group;
        group.FSourceKeyField = QStringLiteral("P.ID");
        group.FSQLData = g.data;
        group.FFieldID = QStringLiteral("ID");
        group.FDataKeyField = QStringLiteral("P.Id");
        group.FFieldAmount = QStringLiteral("AMOUNT");
        group.FSQLDetail = g.detail;
    }
}

// Both decoding classes live in one table, so a single group serves them, where the requests need
// one group per class. Without any grouping switch the group simply has no grouping fields.
void decodeGroups(const TDocTypeState& st, TDocumentGroupsSplitter& splitter) {
    splitter.FFieldID = QStringLiteral("ID");
    TDocumentGroup& group = splitter.GroupAdd();
    if (st.yes("Группировать порции по коду плательщика"))
        splitter.AddGroupField(group, QStringLiteral("P.ORG_ID"), QStringLiteral("ORG_ID"));
    if (st.yes("Группировать порции по лицевому счету"))
        splitter.AddGroupField(group, QStringLiteral("P.ORG_ACC_ID"), QStringLiteral("ORG_ACC_ID"));
    if (st.groupByBudget) splitter.AddGroupField(group, QStringLiteral("P.BUDGET_ID"), QStringLiteral("BUDGET_ID"));
    if (st.yes("Группировать порции по классам"))
        splitter.AddGroupField(group, QStringLiteral("P.DOCUMENTCLASS_ID"), QStringLiteral("DOCUMENTCLASS_ID"));
    group.FSQLGroup = QStringLiteral("select $FIELDS$ from unspentfundsdecode P where $ID$ $ORDERBY$");
    // Takes single documents and titles, in the same sense as kTitle; the lines of a title come
    // from the detail query below.
    group.FSQLData =
        QStringLiteral(" Select P.* From unspentfundsdecode P Where (P.TITLE_ID is null or p.title_id=p.id) and $ID$");
    group.FSQLDetail = titleAndLines(QStringLiteral(" Select P.* From unspentfundsdecode P"));
    group.FFieldID = QStringLiteral("ID");
    group.FFieldAmount = QStringLiteral("AMOUNT");
    group.FSourceKeyField = QStringLiteral("P.ID");
    group.FDataKeyField = QStringLiteral("P.ID");
}

// ------------------------------------------------------- institution requests

TBoundSql aubuList(const TDocTypeState& st) {
    // Starts with a select that finds nothing, so the query is valid even with both classes off.
    // Its columns and those of cols must stay the same in number and order, because the later
    // selects are joined by Union.
    TBoundSql s;
    s << QStringLiteral(
        "Select P.Id, P.Version, P.Title_Id, P.Document_Id, P.DocumentClass_Id, P.Doc_Number, P.Doc_Date, P.Amount, "
        "P.DispStatus_Id, D.Caption DispStatus, P.Pay_TaxCode, P.Pay_Kpp, P.Pay_Name, P.Pay_Acc_Id, P.Pay_Account, "
        "P.Rec_TaxCode, Cast(P.Rec_Kpp As VarChar(9)) Rec_Kpp, P.Rec_Name, Cast(P.Rec_Account As VarChar(20)) "
        "Rec_Account, P.Rec_Bic, P.Rec_CorAccount From AubuCashRequest P Join DispStatus D On D.Id = P.DispStatus_Id "
        "Where P.Id = -1");
    const QString cols = QStringLiteral(
        " Select P.Id, P.Version, P.Title_Id, P.Document_Id, P.DocumentClass_Id, P.Doc_Number, P.Doc_Date, P.Amount, "
        "P.DispStatus_Id, D.Caption DispStatus, P.Pay_TaxCode, P.Pay_Kpp, P.Pay_Name, P.Pay_Acc_Id, P.Pay_Account, "
        "P.Rec_TaxCode, Cast(P.Rec_Kpp As VarChar(9)) Rec_Kpp, P.Rec_Name, Cast(P.Rec_Account As VarChar(20)) "
        "Rec_Account, P.Rec_Bic, P.Rec_CorAccount From AubuCashRequest P");
    // S: the columns with the user restrictions; T: the account and exchange joins and the budget condition.
    const auto S = [&] {
        // S ends before the Where part, so that the select for title documents can reuse the
        // columns and restrictions with a condition of its own. Each call binds the user's id
        // again for its own copies of the joins.
        s << cols;
        st.orgJoin(s, QStringLiteral("P.Pay_Id"));
        st.accountJoin(s, QStringLiteral("P.Pay_Acc_Id"));
        st.budgetJoin(s);
        s << QStringLiteral(" Join DispStatus D On D.Id = P.DispStatus_Id");
    };
    // T finishes a select that S began. The account join is an inner one, since the callers go on
    // to test the type of the account.
    const auto T = [&] {
        s << QStringLiteral(" Join OrgAccount A on A.Id = P.Pay_Acc_Id") << kExchJoin << QStringLiteral(" Where ");
        st.budget(s);
    };
    // At most one of these two can be set, because ReadDocTypeParams refuses a configuration that
    // has both. The order of the tests below therefore does not matter.
    const int returns = st.tri("Заявки на возврат");
    const int payOrders = st.tri("Платёжные поручения АУ");
    // Status 86 and account type 5 are fixed here and are not read from the configuration; this
    // type has no status parameter at all.
    if (st.on(195)) {
        s << QStringLiteral(" Union ");
        S();
        T();
        s << QStringLiteral(" and P.DocumentClass_Id = 195 And P.Dispstatus_Id = 86") << kTitle << kReady
          << QStringLiteral(" And A.OrgAcctype_Id = 5");
        // From this version on the kind of a request stands in Paydoc_Code: "Нет" for returns
        // takes ZR, "Да" takes ZV, and "Да" for the payment orders of institutions takes PP. With
        // both parameters unset, or "Нет" for payment orders, no code is asked for and all kinds
        // pass.
        if (st.atLeast("2.26.43.1")) {
            if (returns == 0)
                s.bind(QStringLiteral(" And P.Paydoc_Code = ?"), QStringLiteral("ZR"));
            else if (returns == 1)
                s.bind(QStringLiteral(" And P.Paydoc_Code = ?"), QStringLiteral("ZV"));
            else if (payOrders == 1)
                s.bind(QStringLiteral(" And P.Paydoc_Code = ?"), QStringLiteral("PP"));
        } else {
            // Without the code the kind is worked out from the expense code: kes0 stands for what
            // is ZR on a newer server, Anal_Kind 2 or Anal_Kind 3 with Direction 2.
            const QString kes0 = QStringLiteral(" And Exists(Select Null From Kes K Where K.Code = P.Kesr_Code And "
                                                "K.Budget_Id = P.Budget_Id And (K.Anal_Kind = 2 Or (K.Anal_Kind = 3 "
                                                "And K.Direction = 2)))");
            // The counterpart for ZV: Anal_Kind 0 or 1, or Anal_Kind 3 with a Direction other than
            // 2. For kinds 0 to 3 with a direction given, a code falls under one of the two
            // conditions and not under both. The code is looked up in the request's own budget.
            const QString kes1 = QStringLiteral(" And Exists(Select Null From Kes K Where K.Code = P.Kesr_Code And "
                                                "K.Budget_Id = P.Budget_Id And (K.Anal_Kind in (0, 1) Or "
                                                "(K.Anal_Kind = 3 And K.Direction <> 2)))");
            const QString role18 = QStringLiteral(
                " And Exists(Select Null From OrgRoles Ors Where Ors.Org_Id = P.Pay_Id And Ors.OrgRole_Id = 18)");
            // On the older servers both return settings ask in addition that the payer has role
            // 18, and the payment-order setting asks for role 19. An unset parameter leaves the
            // role untested.
            if (returns == 0) s << role18 << kes0;
            if (returns == 1) s << role18 << kes1;
            if (payOrders == 1)
                s << QStringLiteral(" And Exists(Select Null From OrgRoles OrsPp Where OrsPp.Org_Id = P.Pay_Id And "
                                    "OrsPp.OrgRole_Id = 19)");
            // the title documents of ready lines of the chosen kind
            if (returns == 0 || returns == 1) {
                // The conditions above look at the title's own expense code, but the codes may
                // stand in its lines. This second select finds the titles by their lines: line Au
                // must be ready, with class 195, status 86, account type 5 and a code of the
                // chosen kind. The title itself needs only external status 0. Union then removes a
                // title found both ways.
                s << QStringLiteral(" Union");
                S();
                s << QStringLiteral(
                         " Where Exists(Select null From AubuCashRequest Au Join OrgAccount Oa on Oa.Id = "
                         "Au.Pay_Acc_Id Join OrgRoles Orl on Orl.Org_Id = Au.Pay_Id And Orl.OrgRole_Id = 18 Join Kes "
                         "C on C.Code = Au.Kesr_Code And C.Budget_Id = Au.Budget_Id And ")
                  << (returns == 0 ? QStringLiteral("(C.Anal_Kind = 2 Or (C.Anal_Kind = 3 And C.Direction = 2))")
                                   : QStringLiteral("(C.Anal_Kind in (0, 1) Or (C.Anal_Kind = 3 And C.Direction <> 2))"))
                  << QStringLiteral(
                         " Left Join Exch_Document Ed On Ed.Exch_DocumentRef = Au.Id And Ed.Exch_ClassRef = "
                         "Au.DocumentClass_Id And Ed.Exch_Restore = 0 Where Au.DocumentClass_Id = 195 And "
                         "Au.Dispstatus_Id = 86 And Au.ExtStatus_Id = 0 And Ed.Exch_Name Is Null And Oa.OrgAcctype_Id "
                         "= 5 and Au.Title_Id is not null And P.Id = Au.Title_Id And P.ExtStatus_Id = 0) and ");
                // The budget condition comes last here, after an "and", while in T it directly
                // follows Where. Either way its values are bound after those of the joins that S
                // has written.
                st.budget(s);
            }
        }
    }
    // Cash requests share the fixed status 86 and account type 5 with class 195, but are not
    // divided into returns and payment orders.
    if (st.on(194)) {
        s << QStringLiteral(" Union ");
        S();
        T();
        s << QStringLiteral(" and P.DocumentClass_Id = 194 And P.Dispstatus_Id = 86") << kTitle << kReady
          << QStringLiteral(" And A.OrgAcctype_Id = 5");
        // From server 2.28 on card payments and cash are kept apart: the card switch binds 1 and
        // shows only card requests, without it 0 is bound and only the others are shown.
        if (st.atLeast("2.28"))
            s.bind(QStringLiteral(" and P.waytogetcash=?"),
                   int64_t(st.yes("Выгрузка ЭД с перечислением денежных средств на карту") ? 1 : 0));
    }
    return s;
}

// ------------------------------------------------------------ return requests

TBoundSql returnList(const TDocTypeState& st) {
    // Three tables with different roles are brought to one set of columns: main organisation,
    // administrator, payer and recipient. Classes 43 and 80 fill the first two and leave the payer
    // null, class 75 fills the payer and leaves the other two null.
    TBoundSql s;
    const QString head = QStringLiteral(
        "P.Id, P.Version, P.Title_Id, P.Document_Id, P.DocumentClass_Id, P.Doc_Number, P.Doc_Date, P.Amount");
    // The nulls are cast to the type of the column they stand for, so that the selects of the
    // Union agree on types. The number and order of these columns must match the payer columns
    // written out for class 75.
    const QString nullPayer = QStringLiteral(", Cast(Null As VarChar(20)) Pay_TaxCode, Cast(Null As VarChar(9)) "
                                             "Pay_Kpp, Cast(Null As VarChar(2000)) Pay_Name, Cast(Null As VarChar(20)) "
                                             "Pay_Account");
    const QString rec = QStringLiteral(", P.Rec_TaxCode, P.Rec_Kpp, Cast(P.Rec_Name As VarChar(2000)) Rec_Name, "
                                       "P.Rec_Account, P.Rec_Bic, P.Rec_CorAccount, P.Description");
    // In an income return the payer's columns hold the administrator's data, so they are renamed
    // to Admin here, while Admin_Org becomes the main organisation. The same text serves the empty
    // select and the select for class 43.
    const QString income = head +
                           QStringLiteral(", P.Admin_Org_TaxCode Main_TaxCode, P.Admin_Org_Kpp Main_Kpp, "
                                          "P.Admin_Org_Kadm_Code Main_Kadm_Code, P.Admin_Org_Name Main_Name, "
                                          "P.Pay_TaxCode Admin_TaxCode, P.Pay_Kpp Admin_Kpp, P.Pay_Org_Code "
                                          "Admin_Code, P.Pay_Name Admin_Name, P.Pay_Account Admin_Account") +
                           nullPayer + rec;
    // Gives the result its column names. The table is IncOrder only because some table has to be
    // named; no row has to be found in it.
    s << QStringLiteral("Select ") << income << QStringLiteral(" From IncOrder P Where P.Id = -1");
    if (st.on(43)) {
        select(s, st, income, QStringLiteral("IncOrder P"), "P.Pay_Acc_Id", "P.Pay_Id", {});
        s.bind(QStringLiteral(" And P.DocumentClass_Id = ?"), int64_t(43));
        status(s, st, "Статусы заявок на возврат по доходам");
    }
    // The user's rights are checked against the administrator's account and organisation here, and
    // against the payer's for the other two classes. The archive does the same through
    // Right_Acc_Id and Right_Org_Id.
    if (st.on(80)) {
        select(s, st,
               head +
                   QStringLiteral(", P.Org_TaxCode Main_TaxCode, P.Org_Kpp Main_Kpp, P.Org_Kadm_Code Main_Kadm_Code, "
                                  "Cast(P.Org_Name As VarChar(2000)) Main_Name, P.Admin_TaxCode, P.Admin_Kpp, "
                                  "P.Admin_Org_Code Admin_Code, P.Admin_Name, P.Admin_Account") +
                   nullPayer + rec,
               QStringLiteral("SrcOrder P"), "P.Admin_Account_Id", "P.Admin_Id", {});
        s.bind(QStringLiteral(" And P.DocumentClass_Id = ?"), int64_t(80));
        status(s, st, "Статусы заявок на возврат по источникам");
    }
    // This class is also listed by requestList; TaxPayment decides which of the two windows shows
    // a document.
    if (st.on(75)) {
        select(s, st,
               head +
                   QStringLiteral(", Cast(Null As VarChar(20)) Main_TaxCode, Cast(Null As VarChar(20)) Main_Kpp, "
                                  "Cast(Null As varchar(15)) Main_Kadm_Code, Cast(Null As VarChar(2000)) Main_Name, "
                                  "Cast(Null As VarChar(20)) Admin_TaxCode, Cast(Null As VarChar(20)) Admin_Kpp, "
                                  "Cast(Null As VarChar(50)) Admin_Code, Cast(Null As VarChar(2000)) Admin_Name, "
                                  "Cast(Null As VarChar(20)) Admin_Account, P.Pay_TaxCode, P.Pay_Kpp, P.Pay_Name, "
                                  "Cast(A.Account_Number As VarChar(20)) Pay_Account") +
                   rec,
               QStringLiteral("PayRequest P"), "P.Pay_Acc_Id", "P.Pay_Id",
               QStringLiteral(" Left Join OrgAccount A On A.Id = P.Pay_Acc_Id"));
        s << QStringLiteral(" And ");
        QList<qint64> cls{0};
        if (st.atLeast("2.19.84.3")) cls.append(75);
        s.inList(QStringLiteral("P.DocumentClass_Id"), cls);
        if (st.atLeast("2.19.84.3")) s.bind(QStringLiteral(" And P.TaxPayment = ?"), int64_t(0));
        status(s, st, "Статусы заявок на списание специальных средств");
        // The same card rule as in requestCash, without the parameter for cash. With the switch
        // on, only cash requests going to a card pass; with it off, only non-cash ones and cash
        // not going to a card.
        if (st.atLeast("2.28")) {
            if (st.yes("Выгрузка ЭД с перечислением денежных средств на карту")) {
                // The bracket opens in the first piece and closes in the second, because one piece
                // binds one value. The pieces have to stay together and in this order.
                s.bind(QStringLiteral(" and (P.CASH_INCOME=?"), QStringLiteral("1"));
                s.bind(QStringLiteral(" and P.waytogetcash=?)"), QStringLiteral("1"));
            } else {
                // Null, 0, or 1 with waytogetcash 0: three pieces form one bracketed condition.
                // Without the outer bracket the "or" would undo the conditions written before it.
                s.bind(QStringLiteral(" and (P.CASH_INCOME is null or P.CASH_INCOME=?"), QStringLiteral("0"));
                s.bind(QStringLiteral(" or (P.CASH_INCOME=?"), QStringLiteral("1"));
                s.bind(QStringLiteral(" and P.waytogetcash=?))"), QStringLiteral("0"));
            }
        }
    }
    return s;
}

// ---------------------------------------------------- requests for cancellation

TBoundSql cancelList(const TDocTypeState& st) {
    // The captions of class, status and external status come through inner joins, the caption of
    // the cancelled document's class through a left join, so a request that does not name that
    // class is still listed.
    TBoundSql s;
    const QString cols = QStringLiteral(
        "P.Id, P.Document_Id, P.Version, P.DocumentClass_Id, C.Caption DocumentClass, P.DispStatus_Id, D.Caption "
        "DispStatus, P.ExtStatus_Id, S.Caption ExtStatus, P.Doc_Number, P.Doc_Date, P.Description, P.Admin_TaxCode, "
        "P.Admin_Kpp, P.Admin_Name, P.Main_TaxCode, P.Main_Kpp, P.Main_Name, P.Main_Kadm, P.Org_TaxCode, P.Org_Kpp, "
        "P.Org_Name, P.Org_Account, P.PayDoc_Class, Pc.Caption PayDoc_Class_Name, P.PayDoc_Code, P.PayDoc_Doc_Number, "
        "P.PayDoc_Doc_Date, P.PayDoc_Description, P.PayDoc_Remark, P.Remark");
    const QString joins = QStringLiteral(
        " Join DocumentClass C On C.Id = P.DocumentClass_Id Join DispStatus D On D.Id = P.DispStatus_Id Join "
        "ExtStatus S On S.Id = P.ExtStatus_Id Left Join DocumentClass Pc On Pc.Id = P.PayDoc_Class");
    s << QStringLiteral("Select ") << cols << QStringLiteral(" From CancelReqOrder P") << joins
      << QStringLiteral(" Where P.Id = -1");
    if (st.on(182)) {
        // The last argument switches the title test off; otherwise the rules are those of the
        // other lists, with the rights checked on the organisation's account.
        select(s, st, cols, QStringLiteral("CancelReqOrder P"), "P.Org_Acc_Id", "P.Org_Id", joins, false);
        s.bind(QStringLiteral(" And P.DocumentClass_Id = ?"), int64_t(182));
        status(s, st, "Статусы запросов на аннулирование заявки");
    }
    return s;
}

// ----------------------------------------------------------------- decodings

TBoundSql decodeList(const TDocTypeState& st) {
    // One select covers both decoding classes because they share a table. The columns keep their
    // org_ names here, and decodeFields and decodeColumns rename the request fields to match.
    TBoundSql s;
    const QString cols = QStringLiteral(
        "P.Id, P.Version, P.Title_Id, P.Document_Id, P.DocumentClass_Id, P.Doc_Number, P.Doc_Date, P.Amount, "
        "P.DispStatus_Id, D.Caption DispStatus, P.org_taxcode, P.org_Kpp, P.org_Name, P.org_Acc_Id, P.org_Account, "
        "P.Rec_TaxCode, Cast(P.Rec_Kpp As VarChar(9)) Rec_Kpp, P.Rec_Name, Cast(P.Rec_Account As VarChar(20)) "
        "Rec_Account, P.Rec_Bic, P.Rec_CorAccount, P.ORG_ID");
    s << QStringLiteral("Select ") << cols
      << QStringLiteral(" From unspentfundsdecode P Join DispStatus D On D.Id = P.DispStatus_Id Where P.Id = -1");
    if (st.on(221) || st.on(222)) {
        // the organisation and account restrictions hold here as in every list
        select(s, st, cols, QStringLiteral("unspentfundsdecode P"), "P.Org_Acc_Id", "P.Org_Id",
               QStringLiteral(" Join DispStatus D On D.Id = P.DispStatus_Id Join OrgAccount A on A.Id = "
                              "P.Org_Acc_Id"));
        // The status 16 and the account types 5 and 8 are fixed and do not come from the
        // configuration. The joins to the account and status tables are inner ones, so a decoding
        // without an account is not listed.
        s.bind(QStringLiteral(" And P.Dispstatus_Id = ?"), int64_t(16));
        classes(s, st, {222, 221});
        s << QStringLiteral(" And ");
        s.inList(QStringLiteral("A.OrgAccType_Id"), {5, 8});
    }
    return s;
}

// ---------------------------------------------------------- expense schedules

const QString kKeyId = QStringLiteral(
    "Coalesce(R.DocumentClass_Id, P.DocumentClass_Id) || Cast(Cast(Coalesce(R.Doc_Date, P.Doc_Date) As Date) As "
    "VarChar(15)) || Coalesce(Cast(R.Document_Id As VarChar(15)), '')");

// The organisation and account restriction of schedules (P) and registries (alias).
void expOrgAccount(TBoundSql& s, const TDocTypeState& st, const QString& a) {
    // The alias names the source of the register's columns. The lists pass R, the joined register;
    // the archive passes P, because there one source holds schedules and registers together. P
    // must have REC_ACC_ID and REC_ID in either case.
    const bool schedules = st.on(148), registries = st.on(149);
    // Logging is optional: without a log function the calls do nothing, and the SQL that is built
    // is the same.
    const auto log = [&](const char* text, bool newBlock = false) {
        if (st.log) st.log(QString::fromUtf8(text), newBlock);
    };
    // With both classes off no restriction is written. In the lists this shows nothing extra,
    // because expBody then asks for class -1 only.
    if (!schedules && !registries) {
        log("Метод \"SQL_SubQueryFilterOrgAndAccount\". Фильтр отключен - не разрешается отображать РР и РРР.", true);
        return;
    }
    // Only a user with all organisations and all accounts goes unrestricted. If just one of the
    // two is limited, the conditions below are written for that one alone.
    if (st.orgsAll && st.accountsAll) {
        log("Метод \"SQL_SubQueryFilterOrgAndAccount\". Фильтр отключен - разрешены все права на все орг. и все "
            "счета.",
            true);
        return;
    }
    log("Метод \"SQL_SubQueryFilterOrgAndAccount\". Используется фильтр:", true);
    if (!st.accountsAll) log("    Фильтр по счетам.");
    if (!st.orgsAll) log("    Фильтр по организациям.");
    // One bracket holds an alternative per class that is on, each of which tests its class first,
    // so the rules for schedules never judge a register and the reverse.
    s << QStringLiteral(" and (");
    if (schedules) {
        log("    Фильтр для РР.");
        // The class is the register's if there is one, else the schedule's own. In the lists a
        // schedule inside a register therefore counts as 149 and follows the register's rules;
        // only a schedule on its own counts as 148.
        s << QStringLiteral(" (coalesce(") << a << QStringLiteral(".DOCUMENTCLASS_ID, P.DOCUMENTCLASS_ID) = 148");
        // A schedule with no recipient account passes, and so does one with no recipient
        // organisation in the next condition. Only a named account or organisation is checked
        // against the user's rights.
        if (!st.accountsAll)
            s.bind(QStringLiteral(" and (P.REC_ACC_ID is null or exists ( select UOA.id from USERORGACCOUNT UOA where "
                                  " UOA.SYSUSER_ID = ? and UOA.ORGACCOUNT_ID = P.REC_ACC_ID))"),
                   st.userId);
        if (!st.orgsAll)
            s.bind(QStringLiteral(" and ( P.Rec_Id is null or exists ( select UO.id from UserOrg Uo where  "
                                  "Uo.SysUser_Id = ? And Uo.Org_Id = P.rec_id))"),
                   st.userId);
        s << QStringLiteral(")");
    }
    if (schedules && registries) s << QStringLiteral(" or ");
    if (registries) {
        log("    Фильтр для РРР.");
        s << QStringLiteral(" (coalesce(") << a << QStringLiteral(".DOCUMENTCLASS_ID, P.DOCUMENTCLASS_ID) = 149");
        // A register passes by any of three ways: the user holds the main organisation's account,
        // or the organisation's account, or the register names neither and the account is looked
        // for through its budget.
        if (!st.accountsAll) {
            s.bind(QStringLiteral(" and (exists (select null from USERORGACCOUNT U1 where U1.SYSUSER_ID = ? and "
                                  "U1.ORGACCOUNT_ID = ") +
                       a + QStringLiteral(".mainorg_acc_id)"),
                   st.userId);
            s.bind(QStringLiteral(" or exists (select null from USERORGACCOUNT U2 where U2.SYSUSER_ID = ? and "
                                  "U2.ORGACCOUNT_ID = ") +
                       a + QStringLiteral(".org_acc_id)"),
                   st.userId);
            // The third way: with both accounts null, the user must hold an open account of type 5
            // that belongs to the organisation of the register's budget. The number pattern
            // follows as a piece of its own, since it is a second value.
            s.bind(QStringLiteral(" or (") + a + QStringLiteral(".mainorg_acc_id is null and ") + a +
                       QStringLiteral(".org_acc_id is null and exists (select null from BUDGET Bb join orgaccount Oa "
                                      "on Oa.org_id = Bb.ORG_ID join USERORGACCOUNT U3 on U3.ORGACCOUNT_ID = Oa.id "
                                      "and U3.SYSUSER_ID = ? where Bb.id = ") +
                       a + QStringLiteral(".budget_id and Oa.orgacctype_id = 5 and Oa.close_date is null"),
                   st.userId);
            // The percent sign is part of the bound value, so the account number has to begin with
            // 02. The three brackets close the Exists, the third alternative and the whole account
            // condition.
            s.bind(QStringLiteral(" and Oa.account_number like ?)))"), QStringLiteral("02%"));
        }
        // The same three ways for organisations: main organisation, organisation, or neither named
        // and a right to the organisation that owns the budget. When accounts are limited as well,
        // both conditions must hold.
        if (!st.orgsAll) {
            s.bind(
                QStringLiteral(" and (exists (select null from UserOrg O1 where O1.SysUser_Id = ? and O1.Org_Id = ") +
                    a + QStringLiteral(".mainorg_id)"),
                st.userId);
            s.bind(QStringLiteral(" or exists (select null from UserOrg O2 where O2.SysUser_Id = ? and O2.Org_Id = ") +
                       a + QStringLiteral(".org_id)"),
                   st.userId);
            s.bind(QStringLiteral(" or (") + a + QStringLiteral(".mainorg_id is null and ") + a +
                       QStringLiteral(".org_id is null and exists (select null from BUDGET Bb join UserOrg O3 on "
                                      "O3.org_id = Bb.ORG_ID and O3.SysUser_Id = ? where Bb.id = ") +
                       a + QStringLiteral(".budget_id)))"),
                   st.userId);
        }
        s << QStringLiteral(")");
    }
    // Closes the bracket opened before the first alternative, so that the Or between the classes
    // cannot reach the conditions around it.
    s << QStringLiteral(")");
}

// The common From, Where and restrictions of the list and of its lines; both need the same ones,
// or a row of the list would open lines that it did not count. The caller writes the columns and
// "From ExpSchedule P" before it.
void expBody(TBoundSql& s, const TDocTypeState& st) {
    st.budgetJoin(s);
    // RegisterDoc leads from a schedule to its register: the schedule is the slave, the register
    // the master. All joins are left ones, so a schedule in no register stays, with R and Er null.
    // Ep is the archive row of the schedule and Er that of the register.
    s << QStringLiteral(
        " Left Join Exch_Document Ep On Ep.Exch_DocumentRef = P.Id And Ep.Exch_ClassRef = P.DocumentClass_Id And "
        "Ep.Exch_Restore = 0 Left Join RegisterDoc D On D.Slave_Id = P.Document_Id Left Join ExpScheduleRegistry R "
        "On R.Document_Id = D.Master_Id And R.DispStatus_Id Not In (-1) Left Join Exch_Document Er On "
        "Er.Exch_DocumentRef = R.Id And Er.Exch_ClassRef = R.DocumentClass_Id And Er.Exch_Restore = 0 Where ");
    st.budget(s);
    expOrgAccount(s, st, QStringLiteral("R"));
    // Seeded with -1, so that with both classes off the In list is still valid and matches
    // nothing.
    QList<qint64> on{-1};
    if (st.on(148)) on.append(148);
    if (st.on(149)) on.append(149);
    s << QStringLiteral(" And ");
    // Tests the class under which the row will be shown: with registers on and schedules off,
    // schedules that belong to a register are still read, as the register's contents, while single
    // ones are not.
    s.inList(QStringLiteral("Coalesce(R.DocumentClass_Id, P.DocumentClass_Id)"), on);
    // A row passes by the schedule's own status or by its register's, each with external status 0.
    // For a schedule without a register R is null, so only the first alternative can hold. The
    // outer brackets keep the Or inside this one condition.
    s << kTitle << QStringLiteral(" And ((");
    s.inList(QStringLiteral("P.DispStatus_Id"), st.statuses("Статусы расходных расписаний"));
    s << QStringLiteral(" And P.ExtStatus_Id = 0) Or (");
    s.inList(QStringLiteral("R.DispStatus_Id"), st.statuses("Статусы реестров расходных расписаний"));
    s << QStringLiteral(" And R.ExtStatus_Id = 0))");
}

// Not in a packet in force: a schedule of a register goes out with its
// register (the register's archive row counts, the schedule has none of its
// own), a schedule outside registers by itself.
const QString kExpNotOut =
    QStringLiteral(" And (Case When R.Id Is Null Then Ep.Exch_Name Else Er.Exch_Name End) Is Null");

void expDeny(TBoundSql& s, const TDocTypeState& st) {
    // With the switch set, a single schedule must name MAIN_ID and a register MAINORG_ID;
    // documents without them are hidden from the list and from the lines alike. No values are
    // bound, so the call may stand before or after conditions that bind some.
    if (st.denyEmptyBoxFrom)
        s << QStringLiteral(" and (((Coalesce(R.DocumentClass_Id, P.DocumentClass_Id)=148) and not P.MAIN_ID is "
                            "null) or((Coalesce(R.DocumentClass_Id, P.DocumentClass_Id)=149) and not R.MAINORG_ID is "
                            "null))");
}

TBoundSql expList(const TDocTypeState& st) {
    TBoundSql s;
    // KeyId is text made of the class, the date and the register's document id: a register of
    // class 149 with document 70 ends in 70, while schedules outside registers have nothing there.
    // All single schedules of one class and date thus share a key, and expLines finds the
    // schedules by the same expression.
    s << QStringLiteral("Select ") << kKeyId
      << QStringLiteral(
             " KeyId, R.Document_Id Document_Id, Coalesce(R.DocumentClass_Id, P.DocumentClass_Id) DocumentClass_Id, "
             "R.Doc_Number, Coalesce(R.Doc_Date, P.Doc_Date) Doc_Date, Count(P.Id) PCount, Sum(P.Amount) Amount, "
             "Sum(P.Assign_Amt1) Assign_Amt1, Sum(P.Assign_Amt2) Assign_Amt2, Sum(P.Assign_Amt3) Assign_Amt3, "
             "Sum(P.Limit_Amt1) Limit_Amt1, Sum(P.Limit_Amt2) Limit_Amt2, Sum(P.Limit_Amt3) Limit_Amt3 From "
             "ExpSchedule P");
    expBody(s, st);
    expDeny(s, st);
    // The grouping turns schedules into rows of the list: PCount is the number of schedules found
    // and the amounts are their sums. Any column added to the select without a sum has to be added
    // to Group By as well.
    s << kExpNotOut << QStringLiteral(" Group By R.Document_Id, "
                        "Coalesce(R.DocumentClass_Id, P.DocumentClass_Id), R.Doc_Number, Coalesce(R.Doc_Date, "
                        "P.Doc_Date), Coalesce(R.DispStatus_Id, P.DispStatus_Id) Having Coalesce(R.DispStatus_Id, "
                        "P.DispStatus_Id) Not In (-1)");
    return s;
}

// Reads the single schedules behind the chosen rows of the list. The conditions are those of
// expList, so the lines add up to the sums shown there, and Distinct drops equal rows that the
// joins may produce.
TBoundSql expLines(const TDocTypeState& st, const QStringList& keys) {
    TBoundSql s;
    s << QStringLiteral("Select Distinct ") << kKeyId
      << QStringLiteral(" KeyId, P.Id, P.Title_Id, P.Version, Coalesce(R.Document_Id, P.Document_Id) Document_Id, "
                        "Coalesce(R.DocumentClass_Id, P.DocumentClass_Id) DocumentClass_Id, R.Doc_Number "
                        "RDoc_Number, R.Doc_Date RDoc_Date, P.Doc_Number PDoc_Number, P.Doc_Date PDoc_Date, P.Amount, "
                        "P.Assign_Amt1, P.Assign_Amt2, P.Assign_Amt3, P.Limit_Amt1, P.Limit_Amt2, P.Limit_Amt3 From "
                        "ExpSchedule P");
    expBody(s, st);
    s << kExpNotOut << QStringLiteral(" And ");
    // Compares the computed key and not a column. The expression has to be the same as in expList
    // to the letter, or the keys taken from the list find nothing. An empty choice returns no
    // lines.
    s.keys(kKeyId, keys);
    expDeny(s, st);
    return s;
}

// ------------------------------------------------------------------ notices

const QString kNoticeCols = QStringLiteral(
    "P.Id, P.Version, P.DocumentClass_id, P.Document_Id, P.Amount, P.Doc_Number, P.Doc_Date, P.Admin_TaxCode, "
    "P.Admin_Kpp, P.Admin_Name, P.Admin_Account, P.Main_TaxCode, P.Main_Kpp, P.Main_COde, P.main_Kadm, "
    "P.Main_Description, P.Org_TaxCode, P.Org_Kpp, P.Org_COde, P.Org_Description, P.Org_Account, P.Pay_TaxCode, "
    "P.Pay_Kpp, P.Pay_Name, P.Pay_Account, P.Passport_Date, P.Description");

// The notices of clarification (the budget condition bound as in every window).
TBoundSql payDetailList(const TDocTypeState& st) {
    // No empty first select is needed: there is one table, and with the class switched off the
    // list of classes holds only 0.
    TBoundSql s;
    s << QStringLiteral("Select P.Title_Id, P.PayDoc_Code, P.PayDoc_Class, P.PayDoc_Doc_Number, P.paydoc_doc_date, "
                        "P.PayDoc_Amount, ")
      << kNoticeCols << QStringLiteral(" From PayDetail P");
    // The account that counts is the organisation's, or the administrator's when the notice has no
    // organisation account. The archive uses the same rule in arhivAccount.
    st.accountJoin(s, QStringLiteral("Coalesce(P.Org_Acc_Id, P.Admin_Acc_Id)"));
    st.budgetJoin(s);
    s << kExchJoin << QStringLiteral(" Where ");
    st.budget(s);
    // An inner join to UserOrg would lose the notices that name no organisation. Here they pass,
    // and a named organisation must be among the user's.
    if (!st.orgsAll)
        s.bind(QStringLiteral(" And (P.Org_Id Is Null Or Exists(Select Null From UserOrg Uo Where Uo.SysUser_Id = ? "
                              "And Uo.Org_Id = P.Org_Id))"),
               st.userId);
    classes(s, st, {114}, 0);
    status(s, st, "Статусы уведомлений об уточнении платежа");
    s << kReady << kTitle;
    return s;
}

// Account and organisation rights are not repeated here; payDetailList applies them to the
// notices. Class, status and readiness are tested again, on the line itself, so a line that is not
// ready is left out even under a chosen notice.
TBoundSql payDetailLines(const TDocTypeState& st, const QStringList& keys) {
    TBoundSql s;
    s << QStringLiteral(
        "Select P.Id, Coalesce(P.Title_Id, P.Id) Title_Id, P.Version, P.DocumentClass_id, P.Document_Id, P.Amount, "
        "P.Doc_Number, P.Doc_Date, P.SrcRec_TaxCode, P.SrcRec_Kpp, P.SrcRec_Okato, P.SrcRec_Name, P.SrcRec_Account, "
        "P.DstRec_TaxCode, P.DstRec_Kpp, P.DstRec_Okato, P.DstRec_Name, P.DstRec_Account From PayDetail P");
    st.budgetJoin(s);
    s << kExchJoin << QStringLiteral(" Where ");
    st.budget(s);
    classes(s, st, {114}, 0);
    status(s, st, "Статусы уведомлений об уточнении платежа");
    s << kReady << QStringLiteral(" And ((P.Title_Id <> P.Id) Or P.Title_Id Is Null) And ");
    s.keys(QStringLiteral("Coalesce(P.Title_Id, P.Id)"), keys);
    return s;
}

// Lists notices line by line for two windows: class 198 of institutions, or class 114. There is no
// title test, so the lines of a title appear as documents of their own.
TBoundSql lineNoticeList(const TDocTypeState& st, bool institutions) {
    TBoundSql s;
    s << QStringLiteral("Select ") << kNoticeCols << QStringLiteral(" From PayDetail P Where P.Id = -1");
    // With the class off the first select goes out alone: valid, with all its columns and no rows.
    if (!st.on(institutions ? 198 : 114)) return s;
    s << QStringLiteral(" Union Select ") << kNoticeCols << QStringLiteral(" From PayDetail P");
    if (institutions) {
        st.orgJoin(s, QStringLiteral("P.Org_Id"));
        st.accountJoin(s, QStringLiteral("P.Org_Acc_Id"));
    } else if (!st.accountsAll || !st.orgsAll) {
        // a line of a notice is the user's when its notice (T) is
        s << QStringLiteral(" Join PayDetail T On T.Id = Coalesce(P.Title_Id, P.Id)");
        // The notice's organisation account decides if there is one; the administrator's account
        // is looked at only when it is null. This gives the same result as the Coalesce in
        // payDetailList.
        if (!st.accountsAll)
            s.bind(QStringLiteral(" Join UserOrgAccount Uoa On Uoa.SysUser_Id = ? And ((Uoa.OrgAccount_Id = "
                                  "T.Org_Acc_Id) or (T.Org_Acc_Id is null and Uoa.OrgAccount_Id = T.Admin_Acc_Id))"),
                   st.userId);
        // A left join here, completed by the condition after the budget: either the right was
        // found, or the notice names no organisation. As an inner join it would drop the second
        // kind.
        if (!st.orgsAll)
            s.bind(QStringLiteral(" Left Join UserOrg Uo On Uo.SysUser_Id = ? And Uo.Org_Id = T.Org_Id"), st.userId);
    }
    st.budgetJoin(s);
    if (institutions) s << QStringLiteral(" Join OrgAccount Oa on P.Org_Acc_Id = Oa.Id");
    s << kExchJoin << QStringLiteral(" Where ");
    st.budget(s);
    // Alias T exists only for a user with limited rights and Uo only when organisations are
    // limited, so this condition must stand under the same test that wrote the joins.
    if (!institutions && !st.orgsAll) s << QStringLiteral(" And (Uo.Id is not null or T.Org_Id is null)");
    if (institutions) {
        // Status 86 and account type 5 are fixed for institutions, while class 114 below reads its
        // statuses from the configuration.
        s.bind(QStringLiteral(" And P.DocumentClass_Id = ?"), int64_t(198));
        s.bind(QStringLiteral(" And P.Dispstatus_Id = ?"), int64_t(86));
        s.bind(QStringLiteral(" And P.ExtStatus_Id = ?"), int64_t(0));
        s << QStringLiteral(" And E.Exch_Name Is Null");
        s.bind(QStringLiteral(" And Oa.OrgAccType_Id = ?"), int64_t(5));
    } else {
        s.bind(QStringLiteral(" And P.DocumentClass_Id = ?"), int64_t(114));
        status(s, st, "Статусы уведомлений об уточнении платежа");
        s.bind(QStringLiteral(" And P.ExtStatus_Id = ?"), int64_t(0));
        s << QStringLiteral(" And E.Exch_Name Is Null");
    }
    return s;
}

// The state is not used: rights and readiness were settled when the notices were listed, and only
// their keys count here. The same query serves class 114 and the notices of institutions.
TBoundSql lineRecords(const TDocTypeState&, const QStringList& keys) {
    TBoundSql s;
    s << QStringLiteral(
        "Select P.PayDetail_Id, P.Amount, P.Line_Num, P.Is_Source_Line, P.Rec_TaxCode, P.Rec_Kpp, P.Rec_Okato, "
        "P.Rec_Name, P.Rec_Account, D.Doc_Number, D.Doc_Date, D.Amount Doc_Amount, P.PayDoc_Code, C.Caption "
        "PayDoc_Class, P.PayDoc_Doc_Number, P.PayDoc_Doc_Date, P.PayDoc_Amount From PayDetailLine P Join PayDetail D "
        "On D.Id = P.PayDetail_Id Left Join DocumentClass C On C.Id = P.PayDoc_Class Where ");
    s.keys(QStringLiteral("P.PayDetail_Id"), keys);
    // Keeps the lines of a notice together and puts those with the larger Is_Source_Line first, so
    // source lines marked 1 come before the target lines marked 0.
    s << QStringLiteral(" Order By D.Id, P.Is_Source_Line Desc");
    return s;
}

// --------------------------------------------------------- subsidy operations

TBoundSql grantList(const TDocTypeState& st) {
    // The first select gives Org_Code as a bare null; its name and place must match the computed
    // column of the second one.
    TBoundSql s;
    s << QStringLiteral("Select P.Id, P.Version, P.DocumentClass_Id, P.Document_Id, P.Doc_Number, P.Doc_Date, "
                        "P.Prev_Date, P.Reg_Date, P.Org, P.Org_Id, null Org_Code, P.Manager, P.Manager_Id, "
                        "P.AccountOrg, P.AccountOrg_Id From TargetGrantOper P Where P.Id = -1");
    if (!st.on(12002)) return s;
    // Org_Code is the code that the organisation has in the document's budget, and if there is
    // none, the organisation's Name. Both tables come by left joins, so an operation without them
    // is still listed.
    s << QStringLiteral(" Union Select P.Id, P.Version, P.DocumentClass_Id, P.Document_Id, P.Doc_Number, P.Doc_Date, "
                        "P.Prev_Date, P.Reg_Date, P.Org, P.Org_Id, Coalesce(Ob.Code_Fk, O.Name) Org_Code, P.Manager, "
                        "P.Manager_Id, P.AccountOrg, P.AccountOrg_Id From TargetGrantOper P");
    // the user's budgets and organisations restrict this list as every other
    st.orgJoin(s, QStringLiteral("P.Org_Id"));
    st.budgetJoin(s);
    s << QStringLiteral(" Left Join Org O on O.Id = P.Org_Id Left Join OrgBudgetDet Ob on Ob.Org_Id = O.Id and "
                        "Ob.Budget_Id = P.Budget_Id")
      << kExchJoin << QStringLiteral(" Where ");
    st.budget(s);
    s.bind(QStringLiteral(" And P.DocumentClass_Id = ?"), int64_t(12002));
    // Status 58 is fixed; this type has no status parameter in its table. The readiness test is
    // written out here, with the external status as a bound value.
    s.bind(QStringLiteral("  And P.DispStatus_Id = ?"), int64_t(58));
    s.bind(QStringLiteral(" And P.ExtStatus_Id = ?"), int64_t(0));
    s << QStringLiteral(" And E.Exch_Name Is Null");
    return s;
}

// GrantInvestment is joined twice: G is the subsidy of the line and OldG the one its remainder
// comes from. Either may be missing, so both are left joins, while the operation D must exist.
TBoundSql grantLines(const TDocTypeState&, const QStringList& keys) {
    TBoundSql s;
    s << QStringLiteral("Select P.Id, P.TGOper_Id, D.Doc_Number, D.Doc_Date, P.GrantInvestment_Id, G.Code "
                        "GrantInvestment_Code, G.Caption GrantInvestment_Caption, P.Kesr_Code, P.GiRest_Id, OldG.Code "
                        "GiRest_Code, P.Rest_Amt, P.Entry_Amt, P.Pay_Amt From TGOperLine P Join TargetGrantOper D On "
                        "D.Id = P.TGOper_Id Left Join GrantInvestment G On G.Id = P.GrantInvestment_Id Left Join "
                        "GrantInvestment OldG On OldG.Id = P.GiRest_Id Where ");
    s.keys(QStringLiteral("P.TGOper_Id"), keys);
    return s;
}

// -------------------------------------------------------------- field tables

const QList<TFieldDef> kRequestFields = {
    id("ID"),
    {"VERSION", ftInteger},
    id("TITLE_ID"),
    id("DOCUMENT_ID"),
    {"DOCUMENTCLASS_ID", ftInteger},
    str("DOC_NUMBER", 45, "Номер"),
    date("DOC_DATE", "Дата"),
    money("AMOUNT", "Сумма"),
    str("PAY_TAXCODE", 20, "Плательщик|ИНН"),
    str("PAY_KPP", 12, "Плательщик|КПП"),
    str("PAY_NAME", 2000, "Плательщик|Наименование"),
    id("PAY_ACC_ID"),
    str("PAY_ACCOUNT", 20, "Плательщик|Счет"),
    str("REC_TAXCODE", 20, "Получатель|ИНН"),
    str("REC_KPP", 12, "Получатель|КПП"),
    str("REC_NAME", 2000, "Получатель|Наименование"),
    str("REC_ACCOUNT", 20, "Получатель|Счет"),
    str("REC_BIC", 9, "Получатель|БИК"),
    str("REC_CORACCOUNT", 20, "Получатель|Корсчет"),
    str("DESCRIPTION", 2000, "Назначение"),
    {"DISPSTATUS_ID", ftInteger, 0, "Статус"},
    str("DISPSTATUS", 100, "Статус"),
};
// The columns refer to fields by name, so each name here must also be in kRequestFields. Ids and
// the version are fields without a column; they are read but not shown. The number column counts
// the documents, the amount column adds them up.
const QList<TColumnDef> kRequestColumns = {
    {"DOC_NUMBER", fvtCount, 80, true, true},
    {"DOC_DATE", fvtNon, 80, true, true},
    sum("AMOUNT"),
    col("PAY_TAXCODE"),
    col("PAY_KPP"),
    col("PAY_NAME", 200),
    col("PAY_ACCOUNT", 160),
    col("REC_TAXCODE"),
    col("REC_KPP"),
    col("REC_NAME", 200),
    col("REC_ACCOUNT", 160),
    col("REC_BIC"),
    col("REC_CORACCOUNT", 160),
    col("DESCRIPTION", 300),
    hidden("DISPSTATUS_ID"),
    col("DISPSTATUS", 120),
};

// Works on a copy of the request fields and renames the five payer fields to the ORG_ names that
// decodeList selects. The labels stay, so the user still reads "Плательщик". ORG_ID has no label,
// since it is only carried along.
QList<TFieldDef> decodeFields() {
    QList<TFieldDef> f = kRequestFields;
    for (TFieldDef& d : f) {
        const QByteArray n(d.name);
        if (n == "PAY_TAXCODE") d.name = "ORG_TAXCODE";
        if (n == "PAY_KPP") d.name = "ORG_KPP";
        if (n == "PAY_NAME") d.name = "ORG_NAME";
        if (n == "PAY_ACC_ID") d.name = "ORG_ACC_ID";
        if (n == "PAY_ACCOUNT") d.name = "ORG_ACCOUNT";
    }
    f.append(id("ORG_ID"));
    return f;
}
QList<TColumnDef> decodeColumns() {
    QList<TColumnDef> c = kRequestColumns;
    for (TColumnDef& d : c) {
        const QByteArray n(d.field);
        // The last branch takes any PAY_ name that the three tests before it do not know. Among
        // the request columns that is PAY_ACCOUNT alone; a new PAY_ column would also become
        // ORG_ACCOUNT until it gets a case of its own.
        if (n.startsWith("PAY_"))
            d.field = n == "PAY_TAXCODE" ? "ORG_TAXCODE"
                      : n == "PAY_KPP"   ? "ORG_KPP"
                      : n == "PAY_NAME"  ? "ORG_NAME"
                                         : "ORG_ACCOUNT";
    }
    return c;
}

// The order matters to the code below: the seven fields before AMOUNT are cut off by position for
// the archive, and lineNoticeFields, which drops TITLE_ID, leaves six before it. A field inserted
// ahead of AMOUNT shifts both cuts.
const QList<TFieldDef> kNoticeFields = {
    id("ID"),
    id("TITLE_ID"),
    {"VERSION", ftInteger},
    {"DOCUMENTCLASS_ID", ftInteger},
    id("DOCUMENT_ID"),
    str("DOC_NUMBER", 20, "Номер"),
    date("DOC_DATE", "Дата"),
    money("AMOUNT", "Сумма"),
    str("ADMIN_TAXCODE", 20, "ФО|ИНН"),
    str("ADMIN_KPP", 9, "ФО|КПП"),
    str("ADMIN_NAME", 2000, "ФО|Наименование"),
    str("ADMIN_ACCOUNT", 20, "ФО|Счет"),
    str("MAIN_TAXCODE", 20, "ГРБС/ГАДБ/ГАИФДБ|ИНН"),
    str("MAIN_KPP", 9, "ГРБС/ГАДБ/ГАИФДБ|КПП"),
    str("MAIN_CODE", 50, "ГРБС/ГАДБ/ГАИФДБ|Код"),
    {"MAIN_KADM", ftInteger, 0, "ГРБС/ГАДБ/ГАИФДБ|Код главы", "000"},
    str("MAIN_DESCRIPTION", 2000, "ГРБС/ГАДБ/ГАИФДБ|Наименование"),
    str("ORG_TAXCODE", 20, "ПБС/АДБ/АИФДБ|ИНН"),
    str("ORG_KPP", 9, "ПБС/АДБ/АИФДБ|КПП"),
    str("ORG_CODE", 50, "ПБС/АДБ/АИФДБ|Код"),
    str("ORG_DESCRIPTION", 2000, "ПБС/АДБ/АИФДБ|Наименование"),
    str("ORG_ACCOUNT", 20, "ПБС/АДБ/АИФДБ|Счет"),
    str("PAY_TAXCODE", 20, "Плательщик|ИНН"),
    str("PAY_KPP", 9, "Плательщик|КПП"),
    str("PAY_NAME", 2000, "Плательщик|Наименование"),
    str("PAY_ACCOUNT", 20, "Плательщик|Счет"),
    str("PASSPORT_DATE", 1000, "Плательщик|Паспортные данные"),
    {"PAYDOC_CLASS", ftLargeint, 0, "Уточняемый платёжный документ|Код платёжного документа"},
    str("PAYDOC_CODE", 2, "Уточняемый платёжный документ|Код платёжного документа"),
    str("PAYDOC_DOC_NUMBER", 20, "Уточняемый платёжный документ|Номер"),
    date("PAYDOC_DOC_DATE", "Уточняемый платёжный документ|Дата"),
    money("PAYDOC_AMOUNT", "Уточняемый платёжный документ|Сумма"),
    str("DESCRIPTION", 2000, "Назначение"),
};
// The payment document's columns are optional because the line windows do not select those fields.
// They go in before DESCRIPTION, which stays last in either form.
QList<TColumnDef> noticeColumns(bool paydoc) {
    QList<TColumnDef> c = {
        {"DOC_NUMBER", fvtCount, 80, true, true}, {"DOC_DATE", fvtNon, 80, true, true}, sum("AMOUNT")};
    for (const char* f :
         {"ADMIN_TAXCODE", "ADMIN_KPP", "ADMIN_NAME", "ADMIN_ACCOUNT", "MAIN_TAXCODE", "MAIN_KPP", "MAIN_CODE",
          "MAIN_KADM", "MAIN_DESCRIPTION", "ORG_TAXCODE", "ORG_KPP", "ORG_CODE", "ORG_DESCRIPTION", "ORG_ACCOUNT",
          "PAY_TAXCODE", "PAY_KPP", "PAY_NAME", "PAY_ACCOUNT", "PASSPORT_DATE"})
        c.append(col(f, 110));
    if (paydoc)
        for (const char* f : {"PAYDOC_CLASS", "PAYDOC_CODE", "PAYDOC_DOC_NUMBER", "PAYDOC_DOC_DATE", "PAYDOC_AMOUNT"})
            c.append(col(f, 110));
    c.append(col("DESCRIPTION", 300));
    return c;
}
QList<TFieldDef> lineNoticeFields(bool institutions) {
    QList<TFieldDef> f;
    for (const TFieldDef& d : kNoticeFields) {
        const QByteArray n(d.name);
        // lineNoticeList does not select the title or the payment document, so their fields are
        // left out. This also moves AMOUNT from position 7 to position 6.
        if (n == "TITLE_ID" || n.startsWith("PAYDOC_")) continue;
        TFieldDef x = d;
        // Institutions get other group titles over the same field names. The last choice in each
        // chain covers what remains: ADMIN_ACCOUNT in the first, ORG_DESCRIPTION in the second.
        if (institutions) {
            if (n.startsWith("ADMIN_"))
                x.label = n == "ADMIN_TAXCODE" ? "Орган, осуществляющий кассовое обслуживание|ИНН"
                          : n == "ADMIN_KPP" ? "Орган, осуществляющий кассовое обслуживание|КПП"
                          : n == "ADMIN_NAME" ? "Орган, осуществляющий кассовое обслуживание|Наименование"
                                              : "Орган, осуществляющий кассовое обслуживание|Счет";
            if (n.startsWith("ORG_"))
                x.label = n == "ORG_TAXCODE"   ? "Учреждение|ИНН"
                          : n == "ORG_KPP"     ? "Учреждение|КПП"
                          : n == "ORG_CODE"    ? "Учреждение|Код"
                          : n == "ORG_ACCOUNT" ? "Учреждение|Счет"
                                               : "Учреждение|Наименование";
            if (n == "DESCRIPTION") x.label = "Основание";
        }
        f.append(x);
    }
    return f;
}
QList<TColumnDef> lineNoticeColumns(bool institutions) {
    QList<TColumnDef> c = noticeColumns(false);
    // The main organisation's and the payer's columns are hidden and not removed, so the set and
    // order of the columns is the same in both line windows.
    if (institutions)
        for (TColumnDef& d : c) {
            const QByteArray n(d.field);
            if (n.startsWith("MAIN_") || n.startsWith("PAY_") || n == "PASSPORT_DATE") d.visible = false;
        }
    return c;
}
QList<TFieldDef> lineRecordFields(bool institutions) {
    const char* who = institutions ? "Учреждение" : "Получатель";
    static QList<QByteArray> labels; // the labels live as long as the tables
    const auto label = [&](const char* tail) {
        // The field table keeps only the pointer. The bytes stay where they are when the list
        // grows, because growing moves the QByteArray objects and not the text they own. For
        // institutions the label with the tail "ИНН" reads "Строка|Учреждение|ИНН".
        labels.append(QByteArray("Строка|") + who + '|' + tail);
        return labels.last().constData();
    };
    return {id("PAYDETAIL_ID"),
            str("DOC_NUMBER", 20, "Документ|Номер"),
            date("DOC_DATE", "Документ|Дата"),
            money("DOC_AMOUNT", "Документ|Сумма"),
            {"LINE_NUM", ftInteger, 0, "Строка|Номер"},
            {"IS_SOURCE_LINE", ftInteger, 0, "Строка|Тип"},
            money("AMOUNT", "Строка|Сумма"),
            str("REC_TAXCODE", 20, label("ИНН")),
            str("REC_KPP", 9, label("КПП")),
            str("REC_OKATO", 11, label("ОКТМО")),
            str("REC_NAME", 2000, label("Наименование")),
            str("REC_ACCOUNT", 20, label("Счет")),
            str("PAYDOC_CODE", 2, "Платежный документ|Код"),
            str("PAYDOC_CLASS", 100, "Платежный документ|Класс документа"),
            str("PAYDOC_DOC_NUMBER", 20, "Платежный документ|Номер"),
            date("PAYDOC_DOC_DATE", "Платежный документ|Дата"),
            money("PAYDOC_AMOUNT", "Платежный документ|Сумма")};
}
// Columns and fields are the same for both windows, apart from the column hidden at the end.
QList<TColumnDef> lineRecordColumns(bool institutions) {
    QList<TColumnDef> c;
    for (const char* f : {"DOC_NUMBER", "DOC_DATE", "DOC_AMOUNT", "LINE_NUM", "IS_SOURCE_LINE", "AMOUNT", "REC_TAXCODE",
                          "REC_KPP", "REC_OKATO", "REC_NAME", "REC_ACCOUNT", "PAYDOC_CODE", "PAYDOC_CLASS",
                          "PAYDOC_DOC_NUMBER", "PAYDOC_DOC_DATE", "PAYDOC_AMOUNT"})
        c.append(col(f, QByteArray(f) == "IS_SOURCE_LINE" ? 190 : 100)); // the type's text whole
    // Position 11, counted from 0, is PAYDOC_CODE: three document columns, three of the line and
    // five of the recipient come before it. Adding a name ahead of it means changing this number.
    if (institutions) c[11].visible = false;
    return c;
}

// The names serve three ends: as columns in the SQL, as names of the fields, and as endings of the
// packet sums, as in FinishASSIGN_AMT1. kPlanTitle runs parallel to them by position, so the two
// arrays must keep the same length and order.
const char* const kPlan[] = {"ASSIGN_AMT1", "ASSIGN_AMT2", "ASSIGN_AMT3", "LIMIT_AMT1", "LIMIT_AMT2", "LIMIT_AMT3"};
const char* const kPlanTitle[] = {
    "Ассигнования|Текущий год", "Ассигнования|1-й год планового периода", "Ассигнования|2-й год планового периода",
    "Лимиты|Текущий год",       "Лимиты|1-й год планового периода",       "Лимиты|2-й год планового периода"};
QList<TFieldDef> planFields() {
    QList<TFieldDef> f;
    // The 6 is the length of kPlan and kPlanTitle; a new amount needs an entry in both arrays and
    // a change here.
    for (int i = 0; i < 6; ++i) f.append(money(kPlan[i], kPlanTitle[i]));
    return f;
}
QList<TColumnDef> planColumns() {
    QList<TColumnDef> c;
    for (const char* p : kPlan) c.append(sum(p, 110));
    return c;
}

// Archive document columns of the requests-like types.
const QString kArhivRequestSelect = QStringLiteral(
    ", P.Title_Id, P.Register_Id, P.Amount, P.Pay_TaxCode, P.Pay_Kpp, P.Pay_Name, P.Pay_Account, P.Rec_TaxCode, "
    "P.Rec_Kpp, P.Rec_Name, P.Rec_Account, P.Rec_Bic, P.Rec_CorAccount, P.Description, P.Remark");
// TITLE_ID and REGISTER_ID have no label and so get no column; they are there as data only.
const QList<TFieldDef> kArhivRequestFields = {
    money("AMOUNT", "Сумма"),
    str("PAY_TAXCODE", 20, "Плательщик|ИНН"),
    str("PAY_KPP", 12, "Плательщик|КПП"),
    str("PAY_NAME", 2000, "Плательщик|Наименование"),
    str("PAY_ACCOUNT", 20, "Плательщик|Счет"),
    str("REC_TAXCODE", 20, "Получатель|ИНН"),
    str("REC_KPP", 12, "Получатель|КПП"),
    str("REC_NAME", 2000, "Получатель|Наименование"),
    str("REC_ACCOUNT", 20, "Получатель|Счет"),
    str("REC_BIC", 9, "Получатель|БИК"),
    str("REC_CORACCOUNT", 20, "Получатель|Корсчет"),
    str("DESCRIPTION", 2000, "Назначение"),
    id("TITLE_ID"),
    id("REGISTER_ID"),
};
// Makes a column for each field that has a label: a currency field gets a column with a sum,
// others a plain one. From kArhivRequestFields, AMOUNT becomes a summed column and TITLE_ID none.
// The second argument names fields that stay in the data but are not to be shown.
QList<TColumnDef> arhivColumnsOf(const QList<TFieldDef>& fields, std::initializer_list<const char*> without = {}) {
    QList<TColumnDef> c;
    for (const TFieldDef& f : fields) {
        bool skip = !f.label;
        for (const char* w : without)
            if (QByteArray(f.name) == w) skip = true;
        if (skip) continue;
        c.append(f.type == ftCurrency ? sum(f.name, 100) : col(f.name, 110));
    }
    return c;
}

// The documents of a type's tables as one source P.
QString unionSource(const QStringList& selects) {
    // The parts are joined by position and the first one names the columns, so the others may
    // leave their columns unnamed but must keep the number and order. The match is on id and
    // class, because ids of two tables may coincide.
    return QStringLiteral(" Left Join (") + selects.join(QStringLiteral(" Union All ")) +
           QStringLiteral(") P On P.Id = E.Exch_DocumentRef And P.DocumentClass_Id = E.Exch_ClassRef");
}
QString tableSource(const char* table, bool title) {
    // The title test stands in the On part: an archive row that points at a line does not vanish
    // by the join, it just finds no P. DocArhivSql then drops it by asking for P.Id, while the
    // packet totals still count the row.
    return QStringLiteral(" Left Join ") + QString::fromLatin1(table) +
           (title ? QStringLiteral(" P On Coalesce(P.Title_Id, P.Id) = P.Id And P.Id = E.Exch_DocumentRef And "
                                   "P.DocumentClass_Id = E.Exch_ClassRef")
                  : QStringLiteral(" P On P.Id = E.Exch_DocumentRef And P.DocumentClass_Id = E.Exch_ClassRef"));
}
// These columns come first in the parts of a union source, and each part adds its own after them
// in the same order.
const QString kCommon = QStringLiteral(
    "Id, Version, Document_Id, DocumentClass_Id, DispStatus_Id, ExtStatus_Id, Budget_Id, Doc_Number, Doc_Date, "
    "Amount, Description, Remark, Title_Id");

// ------------------------------------------------------------------ the table

// The names, captions and sizes of a type's windows.
void head(TDocType& t, const char* base, const char* kind, const char* unloadName, const char* unloadCaption,
          const char* listText, const char* docText, const char* arhivName, const char* arhivCaption,
          const char* arhivListText, const char* arhivDocText, const char* restoreCaption, int minList, int minDoc,
          int minWidth, bool adjustLayout) {
    // The texts are passed by position and have one type, so two swapped ones still compile;
    // compare the order with the parameter list when adding a type. The pointers are stored as
    // they are. A null text marks a caption that the type does not have.
    t.base = base;
    t.kind = kind;
    t.unloadName = unloadName;
    t.unloadCaption = unloadCaption;
    t.listText = listText;
    t.docText = docText;
    t.arhivName = arhivName;
    t.arhivCaption = arhivCaption;
    t.arhivListText = arhivListText;
    t.arhivDocText = arhivDocText;
    t.restoreCaption = restoreCaption;
    t.minList = minList;
    t.minDoc = minDoc;
    t.minWidth = minWidth;
    t.adjustLayout = adjustLayout;
}

// Each type is allocated here and only its fields that differ from the defaults are set. The order
// of the blocks is the order of DocTypes(). The list does not own its entries; the holder in
// DocTypes() frees them.
QList<const TDocType*> makeTypes() {
    QList<const TDocType*> out;
    // The second member is the default that ReadDocTypeParams writes into a configuration lacking
    // the caption. A switch made by yes is therefore on unless the configuration says otherwise,
    // while one made by flag has no default and stays off.
    const auto yes = [](const char* c, const char* d = "Да") { return TDocParam{c, d, TParamKind::Yes}; };
    const auto flag = [](const char* c) { return TDocParam{c, nullptr, TParamKind::Yes}; };
    const auto statusOf = [](const char* c, const char* d) { return TDocParam{c, d, TParamKind::Status}; };
    // The default is an empty text and not null, so a missing parameter is added to the
    // configuration as "caption=" and then reads as not set.
    const auto tri = [](const char* c, const char* d = "") { return TDocParam{c, d, TParamKind::Tri}; };
    // The query builders look this switch up by the same words in literals of their own; the
    // spelling has to stay equal in all these places.
    const char* const card = "Выгрузка ЭД с перечислением денежных средств на карту";

    // Expense schedules.
    {
        auto* t = new TDocType{};
        head(*t, "TFmExpSchedule", "Выгрузка расходных расписаний", "FmExpScheduleUnload",
             "Выгрузка расходных расписаний (РР), реестров расходных расписаний (РРР)",
             "Расходные расписания, реестры расходных расписаний", "Расходные расписания", "FmExpScheduleArhiv",
             "Архив расходных расписаний (РР), реестров расходных расписаний (РРР)",
             "Пакеты расходных расписаний, реестров расходных расписаний",
             "Расходные расписаний, реестры расходных расписаний", "Восстановить", 180, 180, 530, true);
        t->params = {yes("Расходные расписания"),
                     statusOf("Статусы расходных расписаний", "16"),
                     yes("Реестры расходных расписаний"),
                     statusOf("Статусы реестров расходных расписаний", "16"),
                     flag("Группировать порции по классам"),
                     flag("Группировать порции по ГРБС/ГАИФДБ")};
        // The second member is the caption of the parameter that switches the class on: class 148
        // is listed when "Расходные расписания" is "Да". It must therefore repeat a caption from
        // params.
        t->classes = {{148, "Расходные расписания", "- Расходное расписание"},
                      {149, "Реестры расходных расписаний", "- Реестр расходных расписаний"}};
        t->grids = TDocGrids::ListAndLines;
        t->listFields = {str("KEYID", 50),
                         id("DOCUMENT_ID"),
                         {"DOCUMENTCLASS_ID", ftInteger},
                         str("DOC_NUMBER", 20, "Номер"),
                         date("DOC_DATE", "Дата"),
                         {"PCOUNT", ftInteger, 0, "Документов", ",0"},
                         money("AMOUNT", "ПОФ")};
        t->listFields += planFields();
        t->listColumns = {{"DOC_NUMBER", fvtCount, 80, true, true},
                          {"DOC_DATE", fvtNon, 80, true, true},
                          sum("PCOUNT", 80),
                          sum("AMOUNT", 110)};
        t->listColumns += planColumns();
        // The key is the computed text, since a row of this list is a group of schedules and has
        // no id of its own. docLink names the field of the lines that holds the same value.
        t->listKey = "KEYID";
        t->docFields = {str("KEYID", 50),
                        id("ID"),
                        id("TITLE_ID"),
                        {"VERSION", ftInteger},
                        id("DOCUMENT_ID"),
                        {"DOCUMENTCLASS_ID", ftInteger},
                        str("RDOC_NUMBER", 20, "Реестр|Номер"),
                        date("RDOC_DATE", "Реестр|Дата"),
                        str("PDOC_NUMBER", 20, "Расходное расписание|Номер"),
                        date("PDOC_DATE", "Расходное расписание|Дата"),
                        money("AMOUNT", "ПОФ")};
        t->docFields += planFields();
        t->docColumns = {col("RDOC_NUMBER", 80),
                         col("RDOC_DATE", 80),
                         {"PDOC_NUMBER", fvtCount, 80},
                         col("PDOC_DATE", 80),
                         sum("AMOUNT", 110)};
        t->docColumns += planColumns();
        t->docKey = "DOCUMENT_ID";
        t->docLink = "KEYID";
        t->linesText = "Выборка документов ...";
        t->list = expList;
        t->lines = expLines;
        t->unloadKind = int(TDocUnloadKind::ExpSchedule);
        t->fullCount = false;
        t->amountTitle = "Пакет|ПОФ";
        t->packetAmounts = true;
        t->groupFooters = true;
        // Adds the six plan amounts to the packet query, once in total and once each for finished,
        // declined and restored documents.
        t->planAmounts = true;
        // Schedules and registers as one source. MultiDoc is 1 for a single schedule and 2 for a
        // title; for a register it is the number of documents in it. The right-hand columns, from
        // Rec_Id to Org_Acc_Id, serve expOrgAccount, with nulls where a table has no such column.
        t->arhivSource = unionSource(
            {QStringLiteral("Select Id, Version, Document_Id, DocumentClass_Id, DispStatus_Id, ExtStatus_Id, "
                            "Budget_Id, Doc_Number, Doc_Date, Amount, Description, Remark, Title_Id, Assign_Amt1, "
                            "Assign_Amt2, Assign_Amt3, Limit_Amt1, Limit_Amt2, Limit_Amt3, Case When Title_Id Is Null "
                            "Then 1 Else 2 End MultiDoc, Rec_Id, Rec_Acc_Id, Null MainOrg_Id, Null MainOrg_Acc_Id, "
                            "Null Org_Id, Null Org_Acc_Id From ExpSchedule Where Coalesce(Title_Id, Id) = Id"),
             QStringLiteral("Select B.Id, B.Version, B.Document_Id, B.DocumentClass_Id, B.DispStatus_Id, "
                            "B.ExtStatus_Id, B.Budget_Id, B.Doc_Number, B.Doc_Date, B.Amount, B.Description, "
                            "B.Remark, Null, B.Assign_Amt1, B.Assign_Amt2, B.Assign_Amt3, B.Limit_Amt1, B.Limit_Amt2, "
                            "B.Limit_Amt3, (Select Count(R.Id) From RegisterDoc R Where R.Master_Id = B.Document_Id), "
                            "Null, Null, B.MainOrg_Id, B.MainOrg_Acc_Id, B.Org_Id, B.Org_Acc_Id From "
                            "ExpScheduleRegistry B")});
        // This type is the one that leaves arhivAccount and arhivOrg unset: its rights depend on
        // the class of the row, so the archive queries call expOrgAccount instead.
        t->arhivOrgAccount = true;
        t->arhivSelect = QStringLiteral(", P.Amount, P.Assign_Amt1, P.Assign_Amt2, P.Assign_Amt3, P.Limit_Amt1, "
                                        "P.Limit_Amt2, P.Limit_Amt3, P.Description, P.Remark, P.MultiDoc");
        t->arhivBudget = true;
        t->arhivFields = {money("AMOUNT", "ПОФ")};
        t->arhivFields += planFields();
        t->arhivFields += {str("DESCRIPTION", 2000, "Назначение"), id("MULTIDOC")};
        t->arhivColumns = arhivColumnsOf(t->arhivFields);
        t->cancelStatus7 = 7;
        t->arhivPictures.classColumn = true;
        t->arhivPictures.classImages = {{148, 2}, {149, 3}};
        // The value 2 in markFrom is the smallest MultiDoc that stands for more than one document:
        // a title always has it, a register from its second document on.
        t->arhivPictures.markField = "MULTIDOC";
        t->arhivPictures.markFrom = 2;
        t->listPictures = {true, {{148, 2}, {149, 3}}};
        t->docPictures = {true, {{148, 2}, {149, 3}}, "TITLE_ID"};
        out.append(t);
    }

    // Notices of clarification.
    const auto notice = [&](bool line) {
        // Makes both notice windows for class 114. Without line, the list shows whole notices and
        // the grid below their lines from the same table; with line, the list shows the lines
        // themselves and the grid below the records of PayDetailLine.
        auto* t = new TDocType{};
        head(*t, line ? "TFmPayDetailLine" : "TFmPayDetail",
             line ? "Выгрузка уведомлений об уточнениях (строчное)" : "Выгрузка уведомлений об уточнениях",
             line ? "FmPayDetailLineUnLoad" : "FmPayDetailUnLoad", "Выгрузка уведомлений об уточнении платежа",
             "Уведомления об уточнении платежа",
             line ? "Строки уведомлений" : "Строки уведомлений об уточнении платежа",
             line ? "FmPayDetailLineArhiv" : "FmPayDetailArhiv", "Архив уведомлений об уточнении платежа",
             "Пакеты уведомлений об уточнении платежа", "Уведомления об уточнении платежа",
             line ? "Воcстановить" : "Востановить", 150, 170, 530, true);
        t->params = {
            yes("Уведомления об уточнении платежа"), statusOf("Статусы уведомлений об уточнении платежа", "16"),
            flag("Группировать порции по коду организации ПБС"),
            flag("Группировать порции по коду по ФО\\Администратор"), flag("Группировать порции по коду ТОФК")};
        t->classes = {{114, "Уведомления об уточнении платежа", "- Уведомления об уточнении платежа"}};
        t->grids = TDocGrids::ListAndLines;
        t->listKey = "ID";
        t->linesText = "Выборка строк документов ...";
        t->navyLines = true;
        if (line) {
            t->listFields = lineNoticeFields(false);
            t->listColumns = lineNoticeColumns(false);
            t->docFields = lineRecordFields(false);
            t->docColumns = lineRecordColumns(false);
            // The records have no key field of their own in this query, so the id of their notice
            // serves as key and as link.
            t->docKey = "PAYDETAIL_ID";
            t->docLink = "PAYDETAIL_ID";
            t->list = [](const TDocTypeState& st) { return lineNoticeList(st, false); };
            t->lines = lineRecords;
            t->unloadKind = int(TDocUnloadKind::PayDetailLine);
        } else {
            t->listFields = kNoticeFields;
            t->listColumns = noticeColumns(true);
            t->docFields = {id("ID"),
                            id("TITLE_ID"),
                            {"VERSION", ftInteger},
                            {"DOCUMENTCLASS_ID", ftInteger},
                            id("DOCUMENT_ID"),
                            str("DOC_NUMBER", 20, "Номер"),
                            date("DOC_DATE", "Дата"),
                            money("AMOUNT", "Сумма"),
                            str("SRCREC_TAXCODE", 20, "Получатель|Строка-источник|ИНН"),
                            str("SRCREC_KPP", 9, "Получатель|Строка-источник|КПП"),
                            str("SRCREC_OKATO", 11, "Получатель|Строка-источник|ОКТМО"),
                            str("SRCREC_NAME", 2000, "Получатель|Строка-источник|Наименование"),
                            str("SRCREC_ACCOUNT", 20, "Получатель|Строка-источник|Счет"),
                            str("DSTREC_TAXCODE", 20, "Получатель|Целевая строка|ИНН"),
                            str("DSTREC_KPP", 9, "Получатель|Целевая строка|КПП"),
                            str("DSTREC_OKATO", 11, "Получатель|Целевая строка|ОКТМО"),
                            str("DSTREC_NAME", 2000, "Получатель|Целевая строка|Наименование"),
                            str("DSTREC_ACCOUNT", 20, "Получатель|Целевая строка|Счет")};
            t->docColumns = arhivColumnsOf(t->docFields);
            // The link is TITLE_ID, which payDetailLines computes as the notice's own id for a
            // single notice, so that one also finds its line.
            t->docKey = "ID";
            t->docLink = "TITLE_ID";
            t->list = payDetailList;
            t->lines = payDetailLines;
            t->unloadKind = int(TDocUnloadKind::PayDetail);
        }
        t->fullCount = true;
        t->amountTitle = "Пакет|Сумма";
        t->packetAmounts = true;
        t->groupFooters = true;
        // the line form unloads the lines of a title notice as documents of their own: no title test
        t->arhivSource = tableSource("PayDetail", !line);
        // a line through its notice, as the line form's list admits it
        t->arhivAccount = "(Select Coalesce(T.Org_Acc_Id, T.Admin_Acc_Id) From PayDetail T Where T.Id = "
                          "Coalesce(P.Title_Id, P.Id))";
        t->arhivOrg = "(Select T.Org_Id From PayDetail T Where T.Id = Coalesce(P.Title_Id, P.Id))";
        // Matches the lists, which let a notice without an organisation pass for any user.
        t->arhivNoOrgPasses = true;
        t->arhivSelect = QStringLiteral(
            ", P.Title_Id, P.Amount, P.Admin_TaxCode, P.Admin_Kpp, P.Admin_Name, P.Admin_Account, P.Main_TaxCode, "
            "P.Main_Kpp, P.Main_Code, P.Main_Kadm, P.Main_Description, P.Org_TaxCode, P.Org_Kpp, P.Org_Code, "
            "P.Org_Description, P.Org_Account, P.Pay_TaxCode, P.Pay_Kpp, P.Pay_Name, P.Pay_Account, P.Passport_Date, "
            "P.PayDoc_Class, P.PayDoc_Code, P.PayDoc_Doc_Number, P.PayDoc_Doc_Date, P.PayDoc_Amount, P.Description, "
            "P.Remark");
        t->arhivBudget = true;
        t->arhivFields = kNoticeFields.mid(7); // from AMOUNT on
        // The cut above removed TITLE_ID together with the other leading fields, so it is put back
        // at the end; without a label it adds no column.
        t->arhivFields.append(id("TITLE_ID"));
        // The line form hides the payment document's columns here but keeps the fields, because
        // the archive query is the same for both forms.
        t->arhivColumns = line ? arhivColumnsOf(t->arhivFields, {"PAYDOC_CLASS", "PAYDOC_CODE", "PAYDOC_DOC_NUMBER",
                                                                 "PAYDOC_DOC_DATE", "PAYDOC_AMOUNT"})
                               : arhivColumnsOf(t->arhivFields);
        t->cancelStatus7 = 7;
        t->arhivPictures.markField = line ? nullptr : "TITLE_ID";
        t->listPictures.markField = line ? nullptr : "TITLE_ID";
        // The text for source lines is asked for only in the line form, the one whose lower grid
        // has the IS_SOURCE_LINE field.
        t->texts = line ? txtPayDocCode | txtMainKadm | txtSourceLine : txtPayDocCode | txtMainKadm;
        out.append(t);
    };
    // The two notice types are made at separate points to give them their places in the order of
    // types: this one second, the line form after the return requests.
    notice(false);

    // Requests.
    {
        auto* t = new TDocType{};
        head(*t, "TFmRequestOrder", "Выгрузка заявок", "FmRequestOrderUnLoad",
             "Выгрузка заявок на оплату расходов (ЗР), заявок на списание спец. средств (ЗС), заявок на "
             "кассовый расход по источникам (ЗИ)",
             "Заявки на оплату расходов (ЗР), заявки на списание спец. средств (ЗС), заявки на кассовый "
             "расход по источникам (ЗИ)",
             nullptr, "FmRequestOrderArhiv",
             "Архив заявок на оплату расходов (ЗР), заявок на списание спец. средств (ЗС), заявок на "
             "кассовый расход по источникам (ЗИ)",
             "Пакеты заявок",
             "Заявки на оплату расходов (ЗР), заявки на списание спец. средств (ЗС), заявки на кассовый "
             "расход по источникам (ЗИ)",
             "Восстановить", 150, 150, 558, true);
        // The first parameter defaults to "Нет", so without an entry only requests in status 13
        // are taken. The extra statuses have no default and stay empty, whereas the account types
        // get "5, 7, 8, 9". An entry that is present but empty is respected and lifts the
        // restriction on account types.
        t->params = {{"Заявки на оплату расходов только входящие в расходное расписание", "Нет", TParamKind::Tri},
                     tri("На получение наличных"),
                     yes("Заявки на оплату расходов"),
                     {"Статусы заявок на оплату расходов", nullptr, TParamKind::Ids},
                     yes("Заявки на списание специальных средств"),
                     statusOf("Статусы заявок на списание специальных средств", "13"),
                     flag("Группировать порции по классам"),
                     flag("Группировать порции по бланку расходов"),
                     {"Типы счетов финансирования", "5, 7, 8, 9", TParamKind::Ids},
                     yes("Заявки на кассовый расход по источникам"),
                     statusOf("Статусы заявок на кассовый расход по источникам", "13"),
                     flag("Группировать порции по коду плательщика"),
                     flag("Группировать порции по лицевому счету"),
                     flag(card),
                     flag("Ускоренная выгрузка")};
        t->classes = {
            {11, "Заявки на оплату расходов", "- Заявка на оплату расходов"},
            {75, "Заявки на списание специальных средств", "- Заявка на списание специальных средств с лицевого счета"},
            {118, "Заявки на кассовый расход по источникам", "- Заявка на кассовый расход по источникам"}};
        t->grids = TDocGrids::List;
        t->listFields = kRequestFields;
        t->listColumns = kRequestColumns;
        t->listKey = "DOCUMENT_ID";
        t->accountFilter = true;
        t->accountField = "PAY_ACC_ID";
        t->list = requestList;
        // With -1 none of the special unload kinds applies; the type is described to the splitter
        // by its groups function. The decodings work the same way.
        t->unloadKind = -1;
        t->groups = requestGroups;
        t->fullCount = false;
        t->amountTitle = "Пакет|ПОФ";
        t->packetAmounts = true;
        // The part for BudgOrder leaves the payer's texts null, since that table holds only the
        // payer's id, and supplies the real Register_Id. The other two put their own Id in that
        // place.
        t->arhivSource = unionSource(
            {QStringLiteral("Select ") + kCommon +
                 QStringLiteral(", Recipient_Id Pay_Id, OrgAccount_Id Pay_Acc_Id, Cast(Null As VarChar(20)) "
                                "Pay_TaxCode, Cast(Null As VarChar(12)) Pay_Kpp, Cast(Null As VarChar(2000)) "
                                "Pay_Name, Rec_TaxCode, Rec_Kpp, Rec_Name, Rec_Account, Rec_Bic, Rec_CorAccount, "
                                "Register_Id From BudgOrder Where Coalesce(Title_Id, Id) = Id"),
             QStringLiteral("Select ") + kCommon +
                 QStringLiteral(", Pay_Id, Pay_Acc_Id, Pay_TaxCode, Pay_Kpp, Pay_Name, Rec_TaxCode, Rec_Kpp, "
                                "Rec_Name, Rec_Account, Rec_Bic, Rec_CorAccount, Id From PayRequest Where "
                                "Coalesce(Title_Id, Id) = Id"),
             QStringLiteral("Select ") + kCommon +
                 QStringLiteral(", Pay_Id, Pay_Acc_Id, Pay_TaxCode, Pay_Kpp, Pay_Name, Rec_TaxCode, Rec_Kpp, "
                                "Rec_Name, Rec_Account, Rec_Bic, Rec_CorAccount, Id From SrcRequest Where "
                                "Coalesce(Title_Id, Id) = Id")});
        // For class 11 the payer's data come from Org. For the other classes O is null, and
        // Coalesce falls back to the data stored in the request.
        t->arhivSelect = QStringLiteral(
            ", P.Title_Id, P.Register_Id, P.Amount, Coalesce(O.TaxCode, P.Pay_TaxCode) Pay_TaxCode, Coalesce(O.Kpp, "
            "P.Pay_Kpp) Pay_Kpp, Coalesce(O.Description, P.Pay_Name) Pay_Name, A.Account_Number Pay_Account, "
            "P.Rec_TaxCode, P.Rec_Kpp, P.Rec_Name, P.Rec_Account, P.Rec_Bic, P.Rec_CorAccount, P.Description, "
            "P.Remark");
        // The class test belongs to the On part: Org is joined for class 11 only, so for classes
        // 75 and 118 the stored data win over the directory's.
        t->arhivJoins = QStringLiteral(" Left Join Org O On O.Id = P.Pay_Id And P.DocumentClass_Id = 11 Left Join "
                                       "OrgAccount A On A.Id = P.Pay_Acc_Id");
        t->arhivAccount = "P.Pay_Acc_Id";
        t->arhivOrg = "P.Pay_Id";
        t->arhivBudget = true; // every list of the window carries its budget condition
        t->arhivFields = kArhivRequestFields;
        t->arhivColumns = arhivColumnsOf(kArhivRequestFields);
        t->cancelStatus7 = 7;
        t->arhivPictures.classColumn = true;
        t->arhivPictures.classImages = {{11, 2}, {75, 3}, {118, 4}};
        t->arhivPictures.markField = "TITLE_ID";
        t->listPictures = t->arhivPictures;
        out.append(t);
    }

    // Return requests.
    {
        auto* t = new TDocType{};
        head(*t, "TFmReturnOrder", "Выгрузка заявок на возврат", "FmReturnOrderUnLoad",
             "Выгрузка заявок на возврат по доходам (ЗД), заявок на возврат по источникам (ЗИ), заявок на "
             "списание спец. средств (ЗС)",
             "Заявки на возврат по доходам (ЗД), заявки на возврат по источникам (ЗИ), заявки на списание "
             "спец. средств (ЗС)",
             nullptr, "FmReturnOrderArhiv",
             "Архив заявок на возврат по доходам (ЗД), заявок на возврат по источникам (ЗИ), заявок на "
             "списание спец. средств (ЗС)",
             "Пакеты заявок на возврат",
             "Заявки на возврат по доходам (ЗД), заявки на возврат по источникам (ЗИ), заявки на списание "
             "спец. средств (ЗС)",
             "Восстановить", 170, 170, 530, true);
        t->params = {yes("Заявки на возврат по доходам"),
                     statusOf("Статусы заявок на возврат по доходам", "16"),
                     yes("Заявки на возврат по источникам"),
                     statusOf("Статусы заявок на возврат по источникам", "16"),
                     yes("Заявки на списание специальных средств"),
                     statusOf("Статусы заявок на списание специальных средств", "13"),
                     flag("Группировать порции по классам"),
                     flag("Группировать по коду администратора/плательщика"),
                     flag(card)};
        t->classes = {{43, "Заявки на возврат по доходам", "- Заявка на возврат по доходам"},
                      {80, "Заявки на возврат по источникам", "- Заявка на возврат по источникам"},
                      {75, "Заявки на списание специальных средств",
                       "- Заявка на списание специальных средств с лицевого счета"}};
        t->grids = TDocGrids::List;
        t->listFields = {id("ID"),
                         {"VERSION", ftInteger},
                         id("TITLE_ID"),
                         id("DOCUMENT_ID"),
                         {"DOCUMENTCLASS_ID", ftInteger},
                         str("DOC_NUMBER", 20, "Номер"),
                         date("DOC_DATE", "Дата"),
                         money("AMOUNT", "Сумма"),
                         str("MAIN_TAXCODE", 12, "ГАДБ/ГАИФДБ|ИНН"),
                         str("MAIN_KPP", 9, "ГАДБ/ГАИФДБ|КПП"),
                         str("MAIN_KADM_CODE", 15, "ГАДБ/ГАИФДБ|Код адм. подчиненности"),
                         str("MAIN_NAME", 2000, "ГАДБ/ГАИФДБ|Наименование"),
                         str("ADMIN_TAXCODE", 12, "Администратор|ИНН"),
                         str("ADMIN_KPP", 9, "Администратор|КПП"),
                         str("ADMIN_CODE", 50, "Администратор|Код"),
                         str("ADMIN_NAME", 2000, "Администратор|Наименование"),
                         str("ADMIN_ACCOUNT", 20, "Администратор|Счет"),
                         str("PAY_TAXCODE", 20, "Плательщик|ИНН"),
                         str("PAY_KPP", 9, "Плательщик|КПП"),
                         str("PAY_NAME", 2000, "Плательщик|Наименование"),
                         str("PAY_ACCOUNT", 20, "Плательщик|Счет"),
                         str("REC_TAXCODE", 12, "Получатель|ИНН"),
                         str("REC_KPP", 9, "Получатель|КПП"),
                         str("REC_NAME", 2000, "Получатель|Наименование"),
                         str("REC_ACCOUNT", 20, "Получатель|Счет"),
                         str("REC_BIC", 9, "Получатель|БИК"),
                         str("REC_CORACCOUNT", 20, "Получатель|Корсчет"),
                         str("DESCRIPTION", 2000, "Назначение")};
        t->listColumns = arhivColumnsOf(t->listFields);
        // The first labelled field is DOC_NUMBER, so it stands at position 0. The plain column is
        // replaced by one that counts the documents.
        t->listColumns[0] = {"DOC_NUMBER", fvtCount, 80, true, true};
        t->listKey = "DOCUMENT_ID";
        t->listTexts = txtAdminCode;
        t->list = returnList;
        t->unloadKind = int(TDocUnloadKind::ReturnOrder);
        t->fullCount = false;
        t->amountTitle = "Пакет|ПОФ";
        t->packetAmounts = true;
        const QString rec = QStringLiteral(", Rec_TaxCode, Rec_Kpp, Rec_Name, Rec_Account, Rec_Bic, Rec_CorAccount");
        // The parts must agree with the first in the number and order of columns: common fields,
        // main organisation, administrator, payer, recipient and the two columns for the rights. A
        // null holds the place of each column that a table lacks.
        t->arhivSource = unionSource(
            {QStringLiteral("Select ") + kCommon +
                 QStringLiteral(", Admin_Org_TaxCode Main_TaxCode, Admin_Org_Kpp Main_Kpp, Admin_Org_Kadm_Code "
                                "Main_Kadm_Code, Admin_Org_Name Main_Name, Pay_TaxCode Admin_TaxCode, Pay_Kpp "
                                "Admin_Kpp, Pay_Org_Code Admin_Code, Pay_Name Admin_Name, Pay_Account Admin_Account, "
                                "Cast(Null As VarChar(20)) Pay_TaxCode, Cast(Null As VarChar(9)) Pay_Kpp, Cast(Null "
                                "As VarChar(2000)) Pay_Name, Pay_Acc_Id") +
                 rec + QStringLiteral(", Pay_Acc_Id Right_Acc_Id, Pay_Id Right_Org_Id From IncOrder Where "
                                      "Coalesce(Title_Id, Id) = Id"),
             QStringLiteral("Select ") + kCommon +
                 QStringLiteral(", Org_TaxCode, Org_Kpp, Org_Kadm_Code, Org_Name, Admin_TaxCode, Admin_Kpp, "
                                "Admin_Org_Code, Admin_Name, Admin_Account, Null, Null, Null, Null") +
                 rec + QStringLiteral(", Admin_Account_Id, Admin_Id From SrcOrder Where Coalesce(Title_Id, Id) = Id"),
             QStringLiteral("Select ") + kCommon +
                 QStringLiteral(", Null, Null, Null, Null, Null, Null, Null, Null, Null, Pay_TaxCode, Pay_Kpp, "
                                "Pay_Name, Pay_Acc_Id") +
                 rec + QStringLiteral(", Pay_Acc_Id, Pay_Id From PayRequest Where Coalesce(Title_Id, Id) = Id")});
        t->arhivSelect = QStringLiteral(
            ", P.Title_Id, P.Amount, P.Main_TaxCode, P.Main_Kpp, P.Main_Kadm_Code, P.Main_Name, P.Admin_TaxCode, "
            "P.Admin_Kpp, P.Admin_Code, P.Admin_Name, P.Admin_Account, P.Pay_TaxCode, P.Pay_Kpp, P.Pay_Name, "
            "A.Account_Number Pay_Account, P.Rec_TaxCode, P.Rec_Kpp, P.Rec_Name, P.Rec_Account, P.Rec_Bic, "
            "P.Rec_CorAccount, P.Description, P.Remark");
        // For source returns Pay_Acc_Id is null, so the account number stays empty while the row
        // is kept.
        t->arhivJoins = QStringLiteral(" Left Join OrgAccount A On A.Id = P.Pay_Acc_Id");
        // the payer's account and organisation of income returns and special funds, the
        // administrator's of source returns, as the unload list restricts them
        t->arhivAccount = "P.Right_Acc_Id";
        t->arhivOrg = "P.Right_Org_Id";
        t->arhivBudget = true;
        // Position 7 is AMOUNT, after the ids, the version, the class, the number and the date.
        // TITLE_ID was among those cut off and is added again below, without a column.
        t->arhivFields = t->listFields.mid(7);
        t->arhivFields.append(id("TITLE_ID"));
        t->arhivColumns = arhivColumnsOf(t->arhivFields);
        t->cancelStatus7 = 11;
        t->arhivPictures.classColumn = true;
        t->arhivPictures.classImages = {{80, 2}, {43, 3}, {75, 4}};
        t->listPictures = t->arhivPictures;
        out.append(t);
    }

    notice(true);

    // Requests for cancellation.
    {
        auto* t = new TDocType{};
        head(*t, "TFmCancelReqOrder", "Выгрузка запросов на аннулирование заявок", "FmCancelReqOrderUnload",
             "Выгрузка запросов на аннулирование заявок", nullptr, "Запросы на аннулирование заявок",
             "FmCancelReqOrderArhiv", "Архив запросов на аннулирование заявок",
             "Пакеты запросов на аннулирование заявок", "Запросы на аннулирование заявок", "Восстановить", 150, 150, 0,
             false);
        t->params = {yes("Запросы на аннулирование заявки"),
                     statusOf("Статусы запросов на аннулирование заявки", "16")};
        t->classes = {{182, "Запросы на аннулирование заявки", "- Запрос на аннулирование заявки"}};
        t->grids = TDocGrids::OneGrid;
        t->listFields = {id("ID", "Референс"),
                         id("DOCUMENT_ID", "Референс таблицы Document"),
                         {"VERSION", ftInteger, 0, "Версия"},
                         {"DOCUMENTCLASS_ID", ftInteger, 0, "Номер класса"},
                         str("DOCUMENTCLASS", 100, "Класс документа"),
                         {"DISPSTATUS_ID", ftInteger, 0, "Номер статуса"},
                         str("DISPSTATUS", 100, "Статус документа"),
                         {"EXTSTATUS_ID", ftInteger, 0, "Номер внешнего статуса"},
                         str("EXTSTATUS", 100, "Внешний статус"),
                         str("DOC_NUMBER", 20, "Номер"),
                         date("DOC_DATE", "Дата"),
                         str("ADMIN_TAXCODE", 20, "ФО|ИНН"),
                         str("ADMIN_KPP", 9, "ФО|КПП"),
                         str("ADMIN_NAME", 2000, "ФО|Наименование"),
                         str("MAIN_TAXCODE", 20, "ГРБС/ГАДБ/ГАИФДБ|ИНН"),
                         str("MAIN_KPP", 9, "ГРБС/ГАДБ/ГАИФДБ|КПП"),
                         {"MAIN_KADM", ftInteger, 0, "ГРБС/ГАДБ/ГАИФДБ|Код адм.подч.", "000"},
                         str("MAIN_NAME", 2000, "ГРБС/ГАДБ/ГАИФДБ|Наименование"),
                         str("ORG_TAXCODE", 20, "УБП|ИНН"),
                         str("ORG_KPP", 9, "УБП|КПП"),
                         str("ORG_NAME", 2000, "УБП|Наименование"),
                         str("ORG_ACCOUNT", 20, "УБП|Счет"),
                         str("DESCRIPTION", 2000, "Примечание"),
                         str("REMARK", 255, "Комментарий"),
                         id("PAYDOC_CLASS", "Аннулируемый документ|Код класса"),
                         str("PAYDOC_CLASS_NAME", 100, "Аннулируемый документ|Класс документа"),
                         str("PAYDOC_CODE", 2, "Аннулируемый документ|Код"),
                         str("PAYDOC_CODE_NAME", 50, "Аннулируемый документ|Расшифровка кода"),
                         date("PAYDOC_DOC_DATE", "Аннулируемый документ|Дата"),
                         str("PAYDOC_DOC_NUMBER", 20, "Аннулируемый документ|Номер"),
                         str("PAYDOC_DESCRIPTION", 2000, "Аннулируемый документ|Назначение"),
                         str("PAYDOC_REMARK", 2000, "Аннулируемый документ|Примечание")};
        t->listColumns = arhivColumnsOf(t->listFields);
        // In this type the ids carry labels and are shown, so position 0 is the ID column and the
        // count of documents stands under it, not under the number as elsewhere.
        t->listColumns[0].footer = fvtCount;
        for (TColumnDef& c : t->listColumns)
            if (QByteArray(c.field) == "PAYDOC_CODE_NAME") c.width = 330; // the longest name whole
        t->listKey = "ID";
        t->list = cancelList;
        t->unloadKind = int(TDocUnloadKind::CancelReqOrder);
        t->fullCount = false;
        t->amountTitle = "Пакет|Сумма";
        t->packetAmounts = false;
        t->arhivSource = tableSource("CancelReqOrder", false);
        t->arhivAccount = "P.Org_Acc_Id";
        t->arhivOrg = "P.Org_Id";
        t->arhivSelect = QStringLiteral(
            ", P.Document_Id, C.Caption DocumentClass, P.Admin_TaxCode, P.Admin_Kpp, P.Admin_Name, P.Main_TaxCode, "
            "P.Main_Kpp, P.Main_Kadm, P.Main_Name, P.Org_TaxCode, P.Org_Kpp, P.Org_Name, P.Org_Account, "
            "P.Description, P.PayDoc_Class, Pc.Caption PayDoc_Class_Name, P.PayDoc_Code, P.PayDoc_Doc_Number, "
            "P.PayDoc_Doc_Date, P.PayDoc_Description, P.PayDoc_Remark");
        t->arhivJoins = QStringLiteral(" Left Join DocumentClass C On C.Id = P.DocumentClass_Id Left Join "
                                       "DocumentClass Pc On Pc.Id = P.PayDoc_Class");
        t->arhivBudget = true;
        // after DOC_DATE; the remark (not read here) stands after the description
        t->arhivFields = t->listFields.mid(11);
        // The archive select of this type returns no P.Remark, so the flag is switched off; the
        // subsidy operations do the same.
        t->arhivRemark = false;
        t->listTexts = txtPayDocCodeName;
        // Two insertions at the front, so the one made last comes first: the document's id, then
        // the name of its class, then the fields from the list.
        t->arhivFields.prepend(str("DOCUMENTCLASS", 100, "Класс документа"));
        t->arhivFields.prepend(id("DOCUMENT_ID", "Референс таблицы Document"));
        t->arhivColumns = arhivColumnsOf(t->arhivFields);
        // Makes DocArhivSql return the plain captions of the statuses. The other types get the
        // number in front, in the form "7 - caption".
        t->idColumnsFirst = true;
        t->cancelStatus7 = 7;
        out.append(t);
    }

    // Institution requests.
    {
        auto* t = new TDocType{};
        head(*t, "TFmAubucashRequest", "Выгрузка заявок АУ/БУ", "FmAubucashRequestUnLoad",
             "Выгрузка заявок АУ/БУ на выплату средств (ЗВС), заявок АУ/БУ на получение наличных (ЗН)",
             "Заявки АУ/БУ на выплату средств (ЗВС), заявки АУ/БУ на получение наличных (ЗН)", nullptr,
             "FmAubucashRequestArhiv",
             "Архив заявок АУ/БУ на выплату средств (ЗВС), заявок АУ/БУ на получение наличных (ЗН)", "Пакеты заявок",
             "Заявки АУ/БУ на выплату средств (ЗВС), заявки АУ/БУ на получение наличных (ЗН)", "Восстановить", 150, 150,
             0, true);
        // The switches of both classes have no default here: a configuration that does not mention
        // them unloads nothing. The two three-way parameters must not both be set, which
        // ReadDocTypeParams checks.
        t->params = {flag("Заявки АУ/БУ на получение наличных"),
                     flag("Заявки АУ/БУ на выплату средств"),
                     tri("Заявки на возврат"),
                     tri("Платёжные поручения АУ"),
                     flag("Группировать порции по коду плательщика"),
                     flag(card)};
        t->classes = {{194, "Заявки АУ/БУ на получение наличных", "- Заявка АУ/БУ на получение наличных"},
                      {195, "Заявки АУ/БУ на выплату средств", "- Заявка АУ/БУ на выплату средств"}};
        t->grids = TDocGrids::List;
        t->listFields = kRequestFields;
        t->listColumns = kRequestColumns;
        t->listKey = "DOCUMENT_ID";
        t->accountFilter = true;
        t->accountField = "PAY_ACC_ID";
        t->list = aubuList;
        t->unloadKind = int(TDocUnloadKind::AubucashRequest);
        t->fullCount = false;
        t->amountTitle = "Пакет|ПОФ";
        t->packetAmounts = true;
        t->arhivSource = tableSource("AubuCashRequest", true);
        t->arhivAccount = "P.Pay_Acc_Id";
        t->arhivOrg = "P.Pay_Id";
        // The request's own Id is returned as Register_Id, so that the field table shared with the
        // ordinary requests finds all its fields.
        t->arhivSelect = QStringLiteral(", P.Title_Id, P.Id Register_Id, P.Amount, P.Pay_TaxCode, P.Pay_Kpp, "
                                        "P.Pay_Name, P.Pay_Account, P.Rec_TaxCode, P.Rec_Kpp, P.Rec_Name, "
                                        "P.Rec_Account, P.Rec_Bic, P.Rec_CorAccount, P.Description, P.Remark");
        t->arhivBudget = true;
        t->arhivFields = kArhivRequestFields;
        t->arhivColumns = arhivColumnsOf(kArhivRequestFields);
        t->cancelStatus7 = 7;
        t->arhivPictures.classColumn = true;
        t->arhivPictures.classImages = {{194, 2}, {195, 3}};
        t->arhivPictures.markField = "TITLE_ID";
        t->listPictures = t->arhivPictures;
        out.append(t);
    }

    // Institution notices.
    {
        auto* t = new TDocType{};
        head(*t, "TFmPayDetailLineAubu", "Выгрузка справок-уведомлений об уточнениях АУ/БУ",
             "FmPayDetailLineAubuUnload", "Выгрузка справок-уведомлений об уточнении операций АУ/БУ",
             "Справки-уведомления об уточнении операций АУ/БУ", "Строки справок-уведомлений",
             "FmPayDetailLineAubuArhiv", "Архив справок-уведомлений об уточнении операций АУ/БУ",
             "Пакеты справок-уведомлений об уточнении операций АУ/БУ",
             "Справки-уведомления об уточнении операций АУ/БУ", "Восстановить", 150, 170, 0, true);
        t->params = {yes("Справки-уведомления об уточнении АУ/БУ"), flag("Группировать порции по коду Учреждения"),
                     flag("Группировать порции по коду ТОФК")};
        t->classes = {{198, "Справки-уведомления об уточнении АУ/БУ", "- Справки-уведомления об уточнении АУ/БУ"}};
        t->grids = TDocGrids::ListAndLines;
        t->listFields = lineNoticeFields(true);
        t->listColumns = lineNoticeColumns(true);
        t->listKey = "ID";
        t->docFields = lineRecordFields(true);
        t->docColumns = lineRecordColumns(true);
        t->docKey = "PAYDETAIL_ID";
        t->docLink = "PAYDETAIL_ID";
        t->linesText = "Выборка строк документов ...";
        t->navyLines = true;
        t->list = [](const TDocTypeState& st) { return lineNoticeList(st, true); };
        t->lines = lineRecords;
        t->unloadKind = int(TDocUnloadKind::PayDetailLineAubu);
        t->fullCount = true;
        t->amountTitle = "Пакет|Сумма";
        t->packetAmounts = true;
        t->groupFooters = true;
        t->arhivSource = tableSource("PayDetail", false); // its lines are documents of their own
        t->arhivAccount = "P.Org_Acc_Id";
        t->arhivOrg = "P.Org_Id";
        t->arhivSelect = QStringLiteral(
            ", P.Amount, P.Admin_TaxCode, P.Admin_Kpp, P.Admin_Name, P.Admin_Account, P.Org_TaxCode, P.Org_Kpp, "
            "P.Org_Code, P.Org_Description, P.Org_Account, P.Description, P.Remark");
        t->arhivBudget = true;
        // Position 6 is AMOUNT here and not 7, because lineNoticeFields has already dropped
        // TITLE_ID.
        t->arhivFields = lineNoticeFields(true).mid(6);
        // The archive select does not return the main organisation or the payer, so their fields
        // go and with them the columns made from the fields below.
        t->arhivFields.removeIf([](const TFieldDef& f) {
            const QByteArray n(f.name);
            return n.startsWith("MAIN_") || n.startsWith("PAY_") || n == "PASSPORT_DATE";
        });
        for (TFieldDef& f : t->arhivFields)
            if (QByteArray(f.name) == "DESCRIPTION") f.label = "Назначение"; // the list says "Основание"
        t->arhivColumns = arhivColumnsOf(t->arhivFields);
        t->cancelStatus7 = 7;
        t->texts = txtSourceLineAubu;
        out.append(t);
    }

    // Subsidy operations.
    {
        auto* t = new TDocType{};
        head(*t, "TFmTargetGrantOper", "Выгрузка сведений об операциях с целевыми субсидиями",
             "FmTargetGrantOperUnload", "Выгрузка сведений об операциях с целевыми субсидиями",
             "Сведения об операциях с целевыми субсидиями", "Строки сведений", "FmTargetGrantOperArhiv",
             "Архив сведений об операциях с целевыми субсидиями", "Пакеты сведений об операциях с целевыми субсидиями",
             "Сведения об операциях с целевыми субсидиями", "Восстановить", 150, 170, 0, true);
        t->params = {yes("Сведения об операциях с целевыми субсидиями"),
                     flag("Группировать порции по коду Учреждения")};
        t->classes = {
            {12002, "Сведения об операциях с целевыми субсидиями", "- Сведения об операциях с целевыми субсидиями"}};
        t->grids = TDocGrids::ListAndLines;
        t->listFields = {id("ID"),
                         {"VERSION", ftInteger},
                         {"DOCUMENTCLASS_ID", ftInteger},
                         id("DOCUMENT_ID"),
                         str("DOC_NUMBER", 20, "Номер"),
                         date("DOC_DATE", "Дата"),
                         date("PREV_DATE", "Дата предоставления предыдущих сведений"),
                         date("REG_DATE", "Дата утверждения"),
                         str("ORG", 2000, "Организация|Учреждение"),
                         id("ORG_ID"),
                         str("ORG_CODE", 50, "Организация|Код учреждения"),
                         str("MANAGER", 2000, "Организация|Учредитель"),
                         id("MANAGER_ID"),
                         str("ACCOUNTORG", 2000, "Организация|Наименование органа, осущ. ведение лс по иным субсидиям"),
                         id("ACCOUNTORG_ID")};
        t->listColumns = arhivColumnsOf(t->listFields);
        // Position 0 is DOC_NUMBER: the fields before it are ids, the version and the class, which
        // have no labels.
        t->listColumns[0].footer = fvtCount;
        t->listKey = "ID";
        t->docFields = {id("ID"),
                        id("TGOPER_ID"),
                        str("DOC_NUMBER", 20, "Документ|Номер"),
                        date("DOC_DATE", "Документ|Дата"),
                        id("GRANTINVESTMENT_ID"),
                        str("GRANTINVESTMENT_CAPTION", 2000, "Строка|Наименование субсидии"),
                        str("GRANTINVESTMENT_CODE", 50, "Строка|Код субсидии"),
                        {"KESR_CODE", ftInteger, 0, "Строка|КОСГУ", "000"},
                        id("GIREST_ID"),
                        str("GIREST_CODE", 50, "Строка|Код субсидии прошлых лет"),
                        money("REST_AMT", "Строка|Остаток субсидии прошлых лет"),
                        money("ENTRY_AMT", "Строка|Планируемые поступления"),
                        money("PAY_AMT", "Строка|Планируемые выплаты")};
        t->docColumns = arhivColumnsOf(t->docFields);
        t->docKey = "ID";
        t->docLink = "TGOPER_ID";
        t->linesText = "Выборка строк документов ...";
        t->navyLines = true;
        t->list = grantList;
        t->lines = grantLines;
        t->unloadKind = int(TDocUnloadKind::TargetGrantOper);
        t->fullCount = true;
        t->amountTitle = "Пакет|Сумма";
        t->packetAmounts = true;
        t->groupFooters = true;
        t->arhivSource = tableSource("TargetGrantOper", false);
        // Only the organisation restricts the archive, as in grantList, which tests no accounts
        // either. arhivAccount stays unset and arhivRights skips that part.
        t->arhivOrg = "P.Org_Id";
        // the institution's code in the document's budget, as the unload list shows it
        t->arhivJoins = QStringLiteral(" Left Join Org O on O.Id = P.Org_Id Left Join OrgBudgetDet Ob on Ob.Org_Id = "
                                       "O.Id and Ob.Budget_Id = P.Budget_Id");
        t->arhivSelect = QStringLiteral(", P.Reg_Date, P.Prev_Date, Coalesce(Ob.Code_Fk, O.Name) Org_Code, P.Org, "
                                        "P.Manager, P.AccountOrg, P.Org_Id, P.Manager_Id, P.AccountOrg_Id");
        t->arhivBudget = true;
        t->arhivFields = {
            date("REG_DATE", "Дата утверждения"),
            date("PREV_DATE", "Дата предоставления предыдущих сведений"),
            str("ORG_CODE", 50, "Организация|Код учреждения"),
            str("ORG", 2000, "Организация|Учреждение"),
            str("MANAGER", 2000, "Организация|Учредитель"),
            str("ACCOUNTORG", 2000, "Организация|Наименование органа, осущ. ведение лс по иным субсидиям"),
            id("ORG_ID"),
            id("MANAGER_ID"),
            id("ACCOUNTORG_ID")};
        t->arhivColumns = arhivColumnsOf(t->arhivFields);
        t->arhivRemark = false;
        t->cancelStatus7 = 7;
        t->texts = txtKesrCode;
        out.append(t);
    }

    // Decodings of unspent funds.
    {
        auto* t = new TDocType{};
        head(*t, "TFmAubuUnspentFundsDecode", "Выгрузка расшифровок сумм неиспользованных средств",
             "FmAubuUnspentFundsDecodeUnLoad",
             "Расшифровка неиспользованных средств (нс) и Расшифровка неиспользованных средств АУ/БУ (АБ)",
             "Расшифровка НС (нс) и НС АУ/БУ (АБ)", nullptr, "FmAubuUnspentFundsDecodeArhiv",
             "Архив расшифровок неиспользованных средств и расшифровок неиспользованных средств АУ/БУ (АБ)",
             "Пакеты НС и НС АУ/БУ", "Расшифровка НС (нс) и НС АУ/БУ (АБ)", "Восстановить", 150, 150, 0, true);
        // None of these has a default, so both classes are off until the configuration names them.
        t->params = {flag("Расшифровка неиспользованных средств"), flag("Расшифровка неиспользованных средств АУ/БУ"),
                     flag("Группировать порции по коду плательщика"), flag("Группировать порции по лицевому счету"),
                     flag("Группировать порции по классам")};
        t->classes = {
            {221, "Расшифровка неиспользованных средств", "- Расшифровка неиспользованных средств"},
            {222, "Расшифровка неиспользованных средств АУ/БУ", "- Расшифровка неиспользованных средств АУ/БУ"}};
        t->grids = TDocGrids::List;
        t->listFields = decodeFields();
        t->listColumns = decodeColumns();
        t->listKey = "DOCUMENT_ID";
        t->list = decodeList;
        t->unloadKind = -1;
        t->groups = decodeGroups;
        t->fullCount = false;
        t->amountTitle = "Пакет|ПОФ";
        t->packetAmounts = false;
        t->arhivSource = tableSource("unspentfundsdecode", true);
        t->arhivAccount = "P.Org_Acc_Id";
        t->arhivOrg = "P.Org_Id";
        t->arhivSelect = QStringLiteral(", P.Title_Id, P.Id Register_Id, P.Amount, P.org_taxcode Org_TaxCode, "
                                        "P.org_Kpp Org_Kpp, P.org_Name Org_Name, P.org_Account Org_Account, "
                                        "P.Rec_TaxCode, P.Rec_Kpp, P.Rec_Name, P.Rec_Account, P.Rec_Bic, "
                                        "P.Rec_CorAccount, P.Description, P.Remark");
        t->arhivBudget = true;
        t->arhivFields = kArhivRequestFields;
        // The request fields are shared, so the payer's names are changed in this type's copy to
        // the aliases that arhivSelect returns. The columns are made afterwards, from the renamed
        // fields.
        for (TFieldDef& f : t->arhivFields) {
            const QByteArray n(f.name);
            if (n == "PAY_TAXCODE") f.name = "ORG_TAXCODE";
            if (n == "PAY_KPP") f.name = "ORG_KPP";
            if (n == "PAY_NAME") f.name = "ORG_NAME";
            if (n == "PAY_ACCOUNT") f.name = "ORG_ACCOUNT";
        }
        t->arhivColumns = arhivColumnsOf(t->arhivFields);
        t->cancelStatus7 = 7;
        t->arhivPictures.classColumn = true;
        t->arhivPictures.classImages = {{222, 4}};
        t->arhivPictures.markField = "TITLE_ID";
        t->listPictures = {true, {{221, 5}, {222, 4}}, "TITLE_ID"};
        out.append(t);
    }
    return out;
}

} // namespace

// Callers share the one set of tables; the pointers stay valid until the program ends and must not
// be deleted by them.
const QList<const TDocType*>& DocTypes() {
    // Made at the first use and freed at exit.
    struct TTypes {
        QList<const TDocType*> list = makeTypes();
        ~TTypes() { qDeleteAll(list); }
    };
    static const TTypes types;
    return types.list;
}

// Finds the type by the class name of either of its windows, in any letter case:
// "TFmPayDetailArhiv" leads to the notices. The whole name is compared, so names that begin alike,
// such as those of the line form, are not mixed up. An unknown name gives null, which the caller
// must test.
const TDocType* DocTypeByClass(const QString& className) {
    for (const TDocType* t : DocTypes())
        if (className.compare(DocTypeUnloadClass(*t), Qt::CaseInsensitive) == 0 ||
            className.compare(DocTypeArhivClass(*t), Qt::CaseInsensitive) == 0)
            return t;
    return nullptr;
}

QString DocTypeUnloadClass(const TDocType& t) { return u'T' + QString::fromLatin1(t.unloadName); }
QString DocTypeArhivClass(const TDocType& t) { return u'T' + QString::fromLatin1(t.arhivName); }

// Lists the parameters with a fixed choice of values; the empty string stands for "not set".
// Parameters holding statuses or ids are left out, because their values are free lists.
QList<std::pair<QString, QStringList>> DocTypeSwitches(const TDocType& t) {
    QList<std::pair<QString, QStringList>> out;
    for (const TDocParam& p : t.params) {
        if (p.kind == TParamKind::Yes) out.append({QString::fromUtf8(p.caption), {QStringLiteral("Да"), QString()}});
        if (p.kind == TParamKind::Tri)
            out.append({QString::fromUtf8(p.caption), {QStringLiteral("Да"), QStringLiteral("Нет"), QString()}});
    }
    return out;
}

// Fills the state in a fixed order: defaults into the configuration, then the values, then the
// checks, and the classes last, because yes() reads the values. The configuration passed in is
// changed: missing captions with a default are added to it.
void ReadDocTypeParams(const TDocType& t, rtl::TStringList& config, TDocTypeState& st) {
    st.values.clear();
    for (const TDocParam& p : t.params) {
        const QString caption = QString::fromUtf8(p.caption);
        // Only an absent caption gets the default. An entry with an empty value is left alone, so
        // the user can clear a list or a switch on purpose.
        if (p.def && config.IndexOfName(caption) < 0) config.Add(caption + u'=' + QString::fromUtf8(p.def));
        st.values.insert(caption, config.Values(caption).trimmed());
        // a bad list, or an empty status list, refuses the configuration
        if (p.kind == TParamKind::Status) (void)st.statuses(p.caption);
        if (p.kind == TParamKind::Ids) (void)st.ids(p.caption);
    }
    // Any setting counts, "Нет" as well as "Да": with both parameters set, aubuList would follow
    // only one of them on newer servers. The exception leaves before the classes are rebuilt.
    if (t.unloadKind == int(TDocUnloadKind::AubucashRequest) && st.tri("Платёжные поручения АУ") != -1 &&
        st.tri("Заявки на возврат") != -1)
        throw rtl::Exception(QStringLiteral(
            "Параметры выгрузки \"Платёжные поручения АУ\" и \"Заявки на возврат\" не могут присутствовать в одном "
            "конфигурационном файле, обратитесь к разработчику формата"));
    st.classesOn.clear();
    for (const TDocClass& c : t.classes)
        if (st.yes(c.onParam)) st.classesOn.insert(c.id);
}

// ------------------------------------------------------------------ builders

TBoundSql DocListSql(const TDocType& t, const TDocTypeState& st) { return t.list(st); }

// A type without a lower grid has no lines function and gets an empty query, so the caller has to
// look at the text before running it.
TBoundSql DocDetailSql(const TDocType& t, const TDocTypeState& st, const QStringList& keys) {
    return t.lines ? t.lines(st, keys) : TBoundSql{};
}

namespace {

// The user's budgets over the archive's documents.
void arhivJoins(const TDocTypeState& st, TBoundSql& s) { st.budgetJoin(s); }

// The user's accounts and organisations over the archive's documents: the
// same test as the type's unload list, so that a user restricted to some
// institutions neither sees nor restores the documents of the others. Tests
// of existence, so that a right held twice does not count a document twice.
void arhivRights(const TDocType& t, const TDocTypeState& st, TBoundSql& s) {
    // A type without arhivAccount skips this test. The name may be a column or a whole subselect
    // in brackets, as for the notices, so it is put in as an expression.
    if (t.arhivAccount && !st.accountsAll)
        s.bind(QStringLiteral(" And Exists(Select Null From UserOrgAccount Uoa Where Uoa.SysUser_Id = ? And "
                              "Uoa.OrgAccount_Id = ") +
                   QString::fromLatin1(t.arhivAccount) + u')',
               st.userId);
    if (t.arhivOrg && !st.orgsAll) {
        const QString org = QString::fromLatin1(t.arhivOrg);
        // The bracket holds the optional test for a missing organisation together with the Exists,
        // and closes at the end of the bound piece. Without it the Or would let documents past the
        // conditions that stand before.
        s << QStringLiteral(" And (");
        if (t.arhivNoOrgPasses) s << org << QStringLiteral(" Is Null Or ");
        s.bind(QStringLiteral("Exists(Select Null From UserOrg Uo Where Uo.SysUser_Id = ? And Uo.Org_Id = ") + org +
                   QStringLiteral("))"),
               st.userId);
    }
}

} // namespace

// One row per packet with the number and sum of its documents, in total and by outcome. The order
// of the calls follows the text, from joins through Where to Group By, which keeps the bound
// values in step.
TBoundSql DocPacketSql(const TDocType& t, const TDocTypeState& st) {
    TBoundSql s;
    // The names of the two totals depend on the type, so whoever reads the result has to go by the
    // same fullCount flag.
    const QString count = t.fullCount ? QStringLiteral("FullCount") : QStringLiteral("AllCount");
    const QString amount = t.fullCount ? QStringLiteral("FullAmount") : QStringLiteral("Amount");
    s << QStringLiteral("Select E.Exch_Packet, P.Budget_Id, ") << ArchivePacketKeySql()
      << QStringLiteral(" Exch_PacketKey, Count(E.Exch_DocumentRef) ") << count
      << QStringLiteral(", Sum(P.Amount) ") << amount;
    // Writes a count and a sum for one outcome, naming them by its prefix, as in FinishCount and
    // FinishAmount. Count skips the nulls of the Else branch, so only documents that meet the
    // condition are counted.
    const auto group = [&](const QString& name, const QString& when) {
        s << QStringLiteral(", Count(Case When ") << when << QStringLiteral(" Then P.Id Else Null End) ") << name
          << QStringLiteral("Count, Sum(Case When ") << when << QStringLiteral(" Then P.Amount Else 0 End) ") << name
          << QStringLiteral("Amount");
        if (t.planAmounts)
            for (const char* p : kPlan)
                s << QStringLiteral(", Sum(Case When ") << when << QStringLiteral(" Then P.") << QString::fromLatin1(p)
                  << QStringLiteral(" Else 0 End) ") << name << QString::fromLatin1(p);
    };
    if (t.planAmounts)
        for (const char* p : kPlan)
            s << QStringLiteral(", Sum(P.") << QString::fromLatin1(p) << QStringLiteral(") ") << QString::fromLatin1(p);
    // A packet of five documents, three in status 10, one in 7 and one restored, gives 3, 1 and 1.
    // A restored document counts only as restored, whatever its status, and one in any other
    // status appears in the total alone.
    group(QStringLiteral("Finish"), QStringLiteral("P.DispStatus_Id = 10 And E.Exch_Restore = 0"));
    group(QStringLiteral("Decline"), QStringLiteral("P.DispStatus_Id = 7 And E.Exch_Restore = 0"));
    group(QStringLiteral("Restore"), QStringLiteral("E.Exch_Restore > 0"));
    s << QStringLiteral(" From Exch_Document E") << t.arhivSource;
    arhivJoins(st, s);
    s << QStringLiteral(" Where ");
    st.budget(s);
    arhivRights(t, st, s);
    QList<qint64> ids;
    for (const TDocClass& c : t.classes)
        if (st.on(c.id)) ids.append(c.id);
    if (t.planAmounts) ids = {148, 149}; // the expense-schedule packets always ask for both classes
    // The 0 keeps the list from being empty when no class is on. For expense schedules the result
    // is 0, 148 and 149.
    ids.prepend(0);
    s << QStringLiteral(" And ");
    s.inList(QStringLiteral("E.Exch_ClassRef"), ids);
    s.bind(QStringLiteral(" And E.Exch_Name = ?"), st.formatId);
    // Bound as a date value, which ApplyTo passes on as a date and not as text.
    s.bind(QStringLiteral(" And E.Exch_Date = ?"), rtl::Variant::FromDate(st.date));
    if (t.arhivOrgAccount) expOrgAccount(s, st, QStringLiteral("P"));
    // two budgets' packets of one number are two packets
    s << QStringLiteral(" Group By E.Exch_Name, P.Budget_Id, E.Exch_Packet");
    return s;
}

// Reads the single documents of the chosen packets for one format and one date, with the same
// rights as the packet list. With no packets chosen the key condition is (1 = 0) and nothing comes
// back.
TBoundSql DocArhivSql(const TDocType& t, const TDocTypeState& st, const QStringList& packets) {
    TBoundSql s;
    s << QStringLiteral(
             "Select E.Exch_Packet, E.Exch_Number, E.Exch_Restore, P.Id, P.Version, E.Exch_ClassRef DocumentClass_Id, "
             "P.DispStatus_Id, P.ExtStatus_Id, P.Doc_Number, P.Doc_Date, ")
      << (t.idColumnsFirst ? QStringLiteral("Ds.Caption DispStatus, Es.Caption ExtStatus")
                           : QStringLiteral("Cast(P.DispStatus_Id As VarChar(5)) || ' - ' || Ds.Caption DispStatus, "
                                            "Cast(P.ExtStatus_Id As VarChar(5)) || ' - ' || Es.Caption ExtStatus"))
      << QStringLiteral(", {_SELECT_SYSUSER_REALNAME,E.Exch_Create_UserRef} Create_User, "
                        "{_SELECT_SYSUSER_REALNAME,E.Exch_Restore_UserRef} Restore_User")
      << t.arhivSelect << QStringLiteral(", P.Budget_Id") << ArchiveKeysSelect()
      << QStringLiteral(" From Exch_Document E") << t.arhivSource;
    arhivJoins(st, s);
    // The type's own joins come after the source and the budget join, since they refer to P.
    // Asking for P.Id drops archive rows whose document the source did not find.
    s << t.arhivJoins
      << QStringLiteral(" Left Join DispStatus Ds On Ds.Id = P.DispStatus_Id Left Join ExtStatus Es On Es.Id = "
                        "P.ExtStatus_Id Where P.Id Is Not Null");
    if (t.arhivBudget) {
        s << QStringLiteral(" And ");
        st.budget(s);
    }
    s.bind(QStringLiteral(" And E.Exch_Date = ?"), rtl::Variant::FromDate(st.date));
    s.bind(QStringLiteral(" And E.Exch_Name = ?"), st.formatId);
    // Unlike the packet query, this one asks only for the classes that are on, for the expense
    // schedules too.
    QList<qint64> ids{0};
    for (const TDocClass& c : t.classes)
        if (st.on(c.id)) ids.append(c.id);
    s << QStringLiteral(" And ");
    s.inList(QStringLiteral("E.Exch_ClassRef"), ids);
    arhivRights(t, st, s);
    s << QStringLiteral(" And ");
    s.keys(ArchivePacketKeySql(), packets); // by budget and number
    // Here the source P holds the register's columns as well, so P is passed where the unload
    // lists pass R.
    if (t.arhivOrgAccount) expOrgAccount(s, st, QStringLiteral("P"));
    return s;
}

} // namespace exchange
