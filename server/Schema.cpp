/*
 * Builds the SQL that creates the server's SQLite database and answers which table and which
 * column type go with a class or a name. Static tables of names are the source: each entry's
 * column list has its markers expanded, common document columns are put in front where the entry
 * asks for them, and a type is chosen for each column from its name alone. The result is an
 * ordered list of statements, tables first and indexes after, because an index can only be made on
 * a table that exists. Nothing here opens a database, and no state changes between calls.
 */
#include "Schema.h"

#include <QRegularExpression>

namespace qimserver {

namespace {

// One table as plain text. The document flag does two things in schemaStatements(): it puts
// kDocumentColumns in front of the table's own columns, and it adds an index on Document_Id, a
// column that comes only from that common list.
struct TableDef {
    // Goes into the SQL without quotes, so it must be a plain identifier. SQLite compares table
    // names without regard to ASCII case, which is why mixed spellings can stand side by side
    // here.
    const char* name;
    bool document; // carries the common document columns
    // Comma-separated with no blanks: the pieces are not trimmed after the split, so a blank would
    // become part of the name, and neither the duplicate checks nor the anchored patterns of
    // columnType() would recognise it. The pieces @REC, @DST and @SRC are markers that expand()
    // replaces with column groups.
    const char* columns;
};

// Columns every document table carries (first, in this order).
const char* const kDocumentColumns =
    "Id,Version,Document_Id,DocumentClass_Id,DispStatus_Id,ExtStatus_Id,Budget_Id,Doc_Number,Doc_Date,"
    "Amount,Description,Remark";

// The eight columns that stand in for @REC. A name added here appears in every table whose list
// holds that marker, but tables that spell these columns out, such as PayOrder, do not follow.
const char* const kRec = "Rec_Id,Rec_Acc_Id,Rec_Account,Rec_CorAccount,Rec_Bic,Rec_Name,Rec_TaxCode,Rec_Kpp";

// Adjacent literals are joined into one string, and some names are cut between two of them:
// "ORG_OFK_" followed by "NAME," gives ORG_OFK_NAME. A comma belongs at a seam only where one name
// really ends, otherwise one column turns into two or two melt into one.
const char* const kBudgOrder =
    "OPERTYPE_ID,TITLE_ID,STAGE_NUMBER,FINTYPE_ID,ORGACCOUNT_ID,ESTIMATE_ID,REC_ID,REC_ACC_ID,REC_CORACCOUNT,REC_BIC,"
    "REC_NAME,REC_B_NAME,REC_TAXCODE,RECIPIENT_ID,FUL_AMOUNT,RSV_AMOUNT,VAT,PAYKIND,BANKOPER_ID,QUEUE_KIND,SYMBCASH_ID,"
    "QUEUE_CARRY,FOREIGN_KEY,CARRY_DATE,REG_DATE,REC_KPP,AUTHOR_ID,GROUND_ID,TAXPERIOD,GRND_DOC_NUMBER,GRND_DOC_DATE,"
    "PAYTYPE_ID,ORG_ID,ORG_KPP,ORG_NAME,ORG_ACCOUNT,ORG_CORACCOUNT,ORG_BIC,ORG_B_NAME,ORG_TAXCODE,LINE_NUMBER,ORG_OFK_"
    "NAME,"
    "ORG_UFK_NAME,ORG_UFK_ACCOUNT,REC_UFK_NAME,REC_UFK_ACCOUNT,CARRY_STATUS,DESCRIPTION_LINES,ACCEPT_DATE,REGISTER_ID,"
    "PRIMARY_DOC_NUMBER,PRIMARY_DOC_DATE,ORG_OFK_CODE,ORG_CODE,ACCEPT_TYPE,PRIMARY_DOC_ID,ANNOUNCEMENTLINE_ID,BO_ID,"
    "PERMISSIONLINE_ID,FUNDSOURCE_ID,CONTRACT_ID,OBL_DOCUMENTCLASS,OBL_DOC_NUMBER,OBL_DOC_DATE,REC_OFK_CODE,REC_OFK_"
    "NAME,"
    "RESPPERSON_FIO,REC_FILIAL_NAME,ORG_FILIAL_NAME,REC_ACCOUNT,CHEQUE_SER,CHEQUE_NUM,CHEQUE_DATE,CASH_INCOME,PAY_"
    "OKATO,"
    "INI_AMOUNT,IGNORE_UPPER_FINANCE,FACE_CARRY,FSR_ID,OFK_ID,PURPOSEFULGRANT_ID,PI_BUDGET_CODE,PI_ANAL_KIND,EXT_DATE,"
    "OPERKIND_ID,PAY_NAME_BANK_REQUEST,REC_NAME_BANK_REQUEST,PAY_ID,REC_FILIAL_CODE,ORG_FILIAL_CODE,CHEQUE_TRUST_FACE,"
    "CHEQUE_DOC_NAME,CHEQUE_DOC_NUM,CHEQUE_DOC_ORG,CHEQUE_DOC_DATE,CHEQUE_FIO_BOSS,CHEQUE_FIO_BUHGALT,CHEQUE_TRUST_FIO,"
    "DOCTYPE,DIRECTION_ID,LAWACT_ID,ADVPAYMENT,CONDEBTS_ID,CHEQUE_FIO_BOSS_STR,CHEQUE_FIO_BUHGALT_STR,DATE_DELIVERY,"
    "RESPPERSON_ID,DISTRIB_DATE,ASSIGN_DATE,RESPPERSON_PHONE,RESPPERSON_POST,PAY_ORG_CODE,PAY_ORG_NAME,TRUST_FACE_POST,"
    "LIMITING_DATE,NOTE,ORG_GRBS,RESPPERSON_SIG_DATE,CHEQUE_ENDURANCE_DATE,ADVANCE_PAYMENT,TYPE_BK,CODE_EST_ORG,"
    "TOFK_ID_FINACC,TOFK_CODE_FINACC,UFK_ID_FINACC,UFK_CODE_FINACC,UFK_ACC_ID_FINACC,CORACC_FINACC,BIC_FINACC,"
    "BANK_ID_FINACC,FILIAL_ID_FINACC,START_DATE,CHEQUE_BOSS_POST,CHEQUE_BUHGALT_POST,SYSUSER_ID,REC_UFK_ACC_ID,"
    "ORG_UFK_ACC_ID,GUID_FK,FK_FLAG,SIGN_VOLUME,TAXCODE_PP,KPP_PP,SYSTEM_FLAG,CARD_NUMBER,WAYTOGETCASH,"
    "ORG_CREDENTIALS_ID,ORG_CREDENTIALS_NAME,ORG_CREDENTIALS_CODE,PURPOSEFULGRANT_HEAD_ID,CHARGE_NUMBER,KFSR_CODE,"
    "KCSR_CODE,CODE_GRBS,KADMR_CODE,KESR_CODE,KDF_CODE,KDE_CODE,KDR_CODE,KVR_CODE,KADM_CODE_GRBS,FK_ANAL_KIND,"
    "FK_BUDGET_CODE,PL_FAIP_OBJ_ID,PL_FAIP_OBJ_CODE,PAYTYPE_CODE,GROUND_CODE,ESTIMATE_CAPTION,ORGACCOUNT_NUMBER,"
    "ESTIMATE_ORG_DESCRIPTION,RECIPIENT_CAPTION,LAWACT_ACT_NUMBER,LAWACT_ACT_DATE,PURPOSEFULGRANT_CODE,FINTYPE_CAPTION,"
    "ESTIMATE_ORG_TAXCODE,ESTIMATE_ORG_KPP,OPERTYPE_CAPTION,DIRECTION_CODE_BUDGLEVEL,DIRECTION_DIRECT_GROUP_NAME,"
    "DIRECTION_CODE_NUMBER,DIRECTION_CAPTION,IMPORT_ERROR,BO_NUMBER,BODOCGROUNDTYPE_ID,DOCGROUND_CAPTION,DOCGROUND_"
    "NUMBER,"
    "DOCGROUND_SUBJECT,DOCGROUND_DATE,DOCGROUND_REGNUMBER,DOCGROUND_AMOUNT,DOCGROUND_ADV_PCT,DOCGROUND_ADV_AMOUNT,"
    "EXECDOC_NUMBER,EXECDOC_DATE,MO_NUMBER,MODOCGROUNDTYPE_ID,MONEYLIABILITY_ID,FEDERAL_AMT,REGIONAL_AMT,MUNICIPAL_AMT,"
    "SETTLEMENT_AMT,ESIA_ID,ANOTHER_PAY_ID,ANOTHER_PAY_TAXCODE,ANOTHER_PAY_KPP,ANOTHER_PAY_NAME,BO_NUMBER_ELECTRONIC_"
    "BUDGET,"
    "WAITING_FLAG,LAST_YEAR_AMOUNT,PAY_FOR_LIVE,PAYDOC_IDENT,UNIFIEDACCOUNT,MCSERVICEID,PAYMENT_MONTH,PAYMENT_YEAR,"
    "ULTIMATE_PAY_DATE,CONTRACT_IDENTIFIER,ABSOLUTENESS,EXECDOC_PAY_DATE,CURYEAR_ADV_AMOUNT,PASTYEARS_ADV_AMOUNT,"
    "VALIDITY_DATE,AGREEMENT_ID,CONSTAGE_TERM,VAT_PERCENT,Y2_AMOUNT,Y3_AMOUNT,Y4_AMOUNT,Y5_AMOUNT,Y6_AMOUNT,"
    "NOT_FULFILLED_AMOUNT,NEED_CHECK_STAGES,DOC_LINE_NUMBER,BO_LINE_NUMBER,BO_STAGE_NUMBER,ORG_ROLE_IN_DOC,AGREEMENT_"
    "TYPE,"
    "CAPITAL_INVESTMENT,GRANTINVESTMENT_CODE,GRANTINVESTMENT_ID,MANAGER_ID,MANAGER_NAME,DOCGROUND_REGNUMBER_ID,"
    "AGREEMENT_CODE,AGREEMENT_CODE_DATE,RSV_AMOUNT_EX_RSV_REC,DELIVERYFACT_ID,CONGROUP_ID,CONGROUP_CAPTION,SHIPPING,"
    "SEC,"
    "LIMIT_CARRY_DATE,CODE_TYPE_INCOME";

// Names without their prefix: expand() writes the whole list once with Dst and once with Src, so
// these 29 names make 58 columns. The prefix also keeps DstDescription and SrcDescription apart
// from the common Description column, which would otherwise swallow them as duplicates.
const char* const kPayDetailLineCols =
    "Anal_Kind,Fsd_Id,Fsi_Id,Fsr_Id,Kadmd_Code,Kadmi_Code,Kadmr_Code,Kcsr_Code,Kdd_Code,Kde_Code,Kdf_Code,Kdi_Code,"
    "Kdr_Code,Kd_Code,Kesd_Code,Kesi_Code,Kesr_Code,Kfsr_Code,Ki_Code,Kvr_Code,PurposeFulGrant_Id,Rec_Account,"
    "Rec_Acc_Id,Rec_Id,Rec_Kpp,Rec_Name,Rec_Okato,Rec_TaxCode,Description";

// Each name here yields two tables of a fixed shape, the name itself and the name with _Lines, so
// the 11 entries give 22 tables. They are kept out of kTables because their columns are the same,
// apart from the two extra ones of Kes.
const char* const kClassifiers[] = {"Kadm", "Kd", "Kes", "Kfsr", "Kcsr", "Kvr", "Kdf", "Kde", "Kdr", "KI", "Kdt"};

// Read twice by schemaStatements(), once for the tables and once for the indexes of document
// tables. A column added to an entry reaches new databases only: CREATE TABLE IF NOT EXISTS leaves
// a table that is already there as it was. An index naming such a column would then fail on the
// older file, so a new column needs its own step for existing databases.
const TableDef kTables[] = {
    // security and sessions
    {"SysUser", false, "Id,Login,RealName,Password_Digest"},
    {"UserRole", false, "Id,Caption"},
    {"UserRoles", false, "SysUser_Id,UserRole_Id"},
    {"RoleRight", false, "UserRole_Id,SysRight_Name"},
    {"UserBudget", false, "SysUser_Id,Budget_Id,Access_Mode"},
    {"UserOrg", false, "Id,SysUser_Id,Org_Id"},
    {"UserOrgAccount", false, "Id,SysUser_Id,OrgAccount_Id"},
    // budgets, organisations, accounts, banks
    {"Budget", false, "Id,Caption,Parent_Id,FinYear,BudgKind,Org_Id,CurDate"},
    {"Org", false, "Id,Name,Caption,Description,TaxCode,Kpp"},
    {"OrgRole", false, "Id,Caption"},
    {"OrgRoles", false, "Id,Org_Id,OrgRole_Id"},
    {"OrgAccount", false,
     "Id,Account_Number,Org_Id,OrgAccType_Id,Bank_Id,Open_Date,Close_Date,Description,Keeper_Id,Executer_Id"},
    {"OrgAccType", false, "Id,Caption"},
    {"OrgBudgetDet", false, "Org_Id,Budget_Id,Code_Fk"},
    {"Bank", false, "Id,Bic,Name,City_Name,CorAccount"},
    // dictionaries
    {"DocumentClass", false, "Id,Caption"},
    {"DispStatus", false, "Id,Caption"},
    {"ExtStatus", false, "Id,Caption"},
    {"PayGround", false, "Id,Name"},
    {"PayType", false, "Id,Name"},
    {"GrantInvestment", false, "Id,Code,Caption"},
    {"CodeType", false, "Name,Tree_Mask,Tree_Mask_Length,Budget_Id"},
    {"budgetmask", false, "name,budget_id"},
    {"PURPOSEFULGRANT", false, "Id,Parent_ID,Code,Description,Budget_Id"},
    // exchange archive
    {"Exch_Document", false,
     "Id,Exch_Name,Exch_Date,Exch_Packet,Exch_Number,Exch_DocumentRef,Exch_ClassRef,Exch_Restore,"
     "Exch_Create_UserRef,Exch_Restore_UserRef"},
    // headers and links
    {"Document", false, "Id,Parent_Id,DocumentClass_Id,DispStatus_Id,Amount,Carry_Date,Version"},
    {"RegisterDoc", false, "Id,Master_Id,Slave_Id"},
    {"PayRoll", false, "Id,DispStatus_Id,Doc_Number,Doc_Date,Amount"},
    {"PayRollDoc", false, "Doc_Id,PayRoll_Id"},
    // document tables
    {"PayOrder", true,
     "Pay_Code,Pay_Id,Pay_Acc_Id,Pay_Account,Pay_CorAccount,Pay_Bic,Pay_Name,Pay_TaxCode,Pay_Kpp,Rec_Id,Rec_Acc_Id,"
     "Rec_Account,Rec_CorAccount,Rec_Bic,Rec_Name,Rec_TaxCode,Rec_Kpp,Cash_Income,BankOper_Id,Carry_Date,Ground_Id,"
     "PayType_Id,VAT,Author_Id,Region"},
    {"PayOrderLine", false, "Id,PayOrder_Id,Amount,Kesr_Code,Kfsr_Code,Kcsr_Code,Kvr_Code,Kadm_Code,Description"},
    {"BudgOrder", true, kBudgOrder},
    {"PayRequest", true,
     "Title_Id,Pay_Id,Pay_Acc_Id,Pay_Code,Pay_Account,Pay_TaxCode,Pay_Kpp,Pay_Name,@REC,TaxPayment,Cash_Income,"
     "WayToGetCash,Estimate_Id,Ground_Id,PayType_Id"},
    {"SrcRequest", true,
     "Title_Id,Pay_Id,Pay_Acc_Id,Pay_TaxCode,Pay_Kpp,Pay_Name,@REC,Estimate_Id,Ground_Id,PayType_Id"},
    {"IncOrder", true,
     "Title_Id,Admin_Org_TaxCode,Admin_Org_Kpp,Admin_Org_Kadm_Code,Admin_Org_Name,Pay_TaxCode,Pay_Kpp,Pay_Org_Code,"
     "Pay_Name,Pay_Account,Pay_Acc_Id,Pay_Id,@REC"},
    {"SrcOrder", true,
     "Title_Id,Org_TaxCode,Org_Kpp,Org_Kadm_Code,Org_Name,Admin_TaxCode,Admin_Kpp,Admin_Org_Code,Admin_Name,"
     "Admin_Account,Admin_Account_Id,Admin_Id,@REC"},
    {"PayDetail", true,
     "Title_Id,Admin_TaxCode,Admin_Kpp,Admin_Name,Admin_Account,Admin_Acc_Id,Main_TaxCode,Main_Kpp,Main_Code,Main_Kadm,"
     "Main_Description,Org_Id,Org_Acc_Id,Org_TaxCode,Org_Kpp,Org_Code,Org_Description,Org_Account,Pay_TaxCode,Pay_Kpp,"
     "Pay_Name,Pay_Account,Passport_Date,PayDoc_Code,PayDoc_Class,PayDoc_Doc_Number,PayDoc_Doc_Date,PayDoc_Amount,"
     "SrcRec_TaxCode,SrcRec_Kpp,SrcRec_Okato,SrcRec_Name,SrcRec_Account,DstRec_TaxCode,DstRec_Kpp,DstRec_Okato,"
     "DstRec_Name,DstRec_Account,Line_Num,@DST,@SRC,Admin_Code,Admin_Ofk_Code,Org_Ofk_Code"},
    {"PayDetailLine", false,
     "Id,PayDetail_Id,Amount,Line_Num,Is_Source_Line,Rec_TaxCode,Rec_Kpp,Rec_Okato,Rec_Name,Rec_Account,PayDoc_Code,"
     "PayDoc_Class,PayDoc_Doc_Number,PayDoc_Doc_Date,PayDoc_Amount"},
    {"TargetGrantOper", true, "Prev_Date,Reg_Date,Org,Org_Id,Manager,Manager_Id,AccountOrg,AccountOrg_Id,Org_Code"},
    {"TGOperLine", false, "Id,TGOper_Id,GrantInvestment_Id,Kesr_Code,GiRest_Id,Rest_Amt,Entry_Amt,Pay_Amt"},
    {"CancelReqOrder", true,
     "Admin_TaxCode,Admin_Kpp,Admin_Name,Main_TaxCode,Main_Kpp,Main_Name,Main_Kadm,Org_Id,Org_Acc_Id,Org_TaxCode,"
     "Org_Kpp,Org_Name,Org_Account,PayDoc_Class,PayDoc_Code,PayDoc_Doc_Number,PayDoc_Doc_Date,PayDoc_Description,"
     "PayDoc_Remark"},
    {"AubucashRequest", true,
     "Title_Id,Pay_Id,Pay_Acc_Id,Pay_TaxCode,Pay_Kpp,Pay_Name,Pay_Account,@REC,PayDoc_Code,Kesr_Code,WayToGetCash,"
     "Ground_Id,PayType_Id,Client_Code"},
    {"ExpSchedule", true,
     "Title_Id,Main_Id,Rec_Id,Rec_Acc_Id,Assign_Amt1,Assign_Amt2,Assign_Amt3,Limit_Amt1,Limit_Amt2,Limit_Amt3,Keeper_"
     "Id"},
    {"ExpScheduleRegistry", true,
     "MainOrg_Id,MainOrg_Acc_Id,Org_Id,Org_Acc_Id,Assign_Amt1,Assign_Amt2,Assign_Amt3,Limit_Amt1,Limit_Amt2,Limit_"
     "Amt3"},
    {"unspentfundsdecode", true, "Title_Id,Org_Id,Org_Acc_Id,Org_TaxCode,Org_Kpp,Org_Name,Org_Account,@REC"},
    // planning references
    {"estimate", false, "id,parent_id,caption,budget_id,budget_type"},
    {"finsource", false, "id,caption,description"},
    {"planinrefkind", false, "id,parent_id,caption"},
    {"planinrefsrc", false, "id,caption"},
    {"planinrepform", false, "id,caption"},
    {"PL_FLYDATATYPE", false, "id,caption"},
    {"ESTKIND", false, "id,caption"},
    {"unit", false, "id,name"},
    {"receiver", false, "id,caption,org_id,budget_id"},
    {"ib_ver", false, "id,caption,budget_id"},
    {"PL_BUDGVERSION", false, "id,caption,budget_id"},
    {"sp_vertree", false, "id,caption,owner,budget_id"},
    {"planterm", false, "id,caption,term_start,term,term_kind,budget_id"},
    // the server's own tables
    {"SysParam", false, "Name,Value"},
    {"ExchNumbering", false, "Budget_Id,Oper_Date,Format,LastPacket,LastDoc"},
    {"DocClassAccess", false, "SysUser_Id,DocumentClass_Id,AccessMode"},
    {"DocActionRule", false, "DocumentClass_Id,Status,Action,Allowed"},
    {"ExchSession", false, "Id,SysUser_Id,Login,Budget_Id,Work_Date,State,Job_Count,Created"},
    {"ServerCounter", false, "Name,Value"},
};

// Replaces the markers in a column list and keeps the order of everything else, so
// "Pay_Name,@REC,Estimate_Id" becomes Pay_Name, the eight names of kRec and then Estimate_Id.
// Markers are matched exactly, case included, and the replacement is not expanded again.
// Duplicates are left in; schemaStatements() removes them.
QString expand(const QString& cols) {
    QStringList out;
    for (const QString& c : cols.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        if (c == QLatin1String("@REC"))
            out += QString::fromLatin1(kRec).split(QLatin1Char(','));
        else if (c == QLatin1String("@DST") || c == QLatin1String("@SRC")) {
            // The prefix is joined without an underscore: Rec_Kpp gives DstRec_Kpp and SrcRec_Kpp,
            // and Kd_Code gives DstKd_Code and SrcKd_Code.
            const QString prefix = c == QLatin1String("@DST") ? QStringLiteral("Dst") : QStringLiteral("Src");
            for (const QString& l : QString::fromLatin1(kPayDetailLineCols).split(QLatin1Char(','))) out += prefix + l;
        } else
            out += c;
    }
    return out.join(QLatin1Char(','));
}

} // namespace

// Upper-cases the name and tries three patterns, of which the first to match decides: money, then
// date, then integer. Carry_Date becomes CARRY_DATE, fails the money pattern, matches .*_DATE and
// is TEXT. The types are SQLite affinities, which convert values where they can and do not reject
// the others. Changing a pattern changes the type of every matching column in databases created
// afterwards, while existing tables keep theirs.
QString columnType(const QString& column) {
    const QString c = column.toUpper();
    // The patterns are anchored at both ends, so the whole name has to fit: Assign_Amt1 matches
    // .*_AMT[0-9] and is REAL, and DOCGROUND_ADV_PCT is listed in full because no suffix rule
    // covers it. Being static, each expression is built once, on the first call, and shared by
    // later ones.
    static const QRegularExpression money(QStringLiteral(
        "^(AMOUNT|VAT|.*_AMOUNT|.*_AMT|.*_AMT[0-9]|INI_AMOUNT|Y[0-9]_AMOUNT|DOCGROUND_ADV_PCT|VAT_PERCENT)$"));
    // CURDATE, TERM_START and CREATED are listed by name since they lack the _DATE ending. A name
    // that misses this pattern can still end as TEXT by default, so its real effect is to stop a
    // name before the integer pattern sees it.
    static const QRegularExpression date(QStringLiteral("^(.*_DATE|DATE_.*|CURDATE|TERM_START|CREATED)$"));
    // Integer affinity turns text that looks like a number into a number, so a code "0100" would
    // be stored as 100. Columns whose leading zeros matter must therefore stay out of this list:
    // Kfsr_Code matches nothing here and remains TEXT. Whole names count again: LINE_NUM is an
    // INTEGER, LINE_NUMBER is not.
    static const QRegularExpression integer(QStringLiteral(
        "^(ID|VERSION|.*_ID|.*REF|EXCH_PACKET|EXCH_NUMBER|EXCH_RESTORE|FINYEAR|BUDGKIND|ACCESS_MODE|ACCESSMODE|STATUS|"
        "ALLOWED|DIRECTION|ANAL_KIND|.*_ANAL_KIND|IS_SOURCE_LINE|LINE_NUM|LASTPACKET|LASTDOC|TREE_MASK_LENGTH|"
        "UNAPPROVED|TERM|TERM_KIND|STATE|JOB_COUNT|CASH_INCOME|REGION|OWNER|PARENT_ID|VALUE_INT|BUDGET_TYPE|"
        "PAYDOC_CLASS|TAXPAYMENT|WAYTOGETCASH)$"));
    if (money.match(c).hasMatch()) return QStringLiteral("REAL");
    if (date.match(c).hasMatch()) return QStringLiteral("TEXT");
    if (integer.match(c).hasMatch()) return QStringLiteral("INTEGER");
    // The default for codes, names and account numbers. TEXT affinity keeps digits as they were
    // written, so an unlisted column loses nothing, though it compares and sorts as text: "10"
    // comes before "9".
    return QStringLiteral("TEXT");
}

// The statements have to run in the order given: tables, classifier tables, then indexes, with the
// drop of an old index just before the one that takes its place. Running the whole list again on a
// complete database changes nothing, since each statement carries IF NOT EXISTS or IF EXISTS.
QStringList schemaStatements() {
    QStringList out;
    for (const TableDef& t : kTables) {
        QString cols = QString::fromLatin1(t.columns);
        if (t.document) {
            // Drop duplicates of the common columns from the table's own list.
            QStringList own;
            const QStringList common = QString::fromLatin1(kDocumentColumns).split(QLatin1Char(','));
            // Filtered after expansion, so names that come from a marker are checked too. The
            // comparison ignores case as SQLite does for column names: an entry listing REMARK
            // would lose it to the common Remark.
            for (const QString& c : expand(cols).split(QLatin1Char(',')))
                if (!common.contains(c, Qt::CaseInsensitive)) own += c;
            // The common columns go first, which makes Id the first column of every document
            // table; the primary key below depends on that position.
            cols = QString::fromLatin1(kDocumentColumns) + QLatin1Char(',') + own.join(QLatin1Char(','));
        } else
            cols = expand(cols);
        QStringList defs;
        QStringList seen;
        for (const QString& c : cols.split(QLatin1Char(','))) {
            // A name that appears twice would make CREATE TABLE fail with a duplicate column.
            // PayDetail needs this: it spells out DstRec_TaxCode, DstRec_Kpp, DstRec_Okato,
            // DstRec_Name and DstRec_Account, and @DST brings the same five again, as @SRC does
            // for the SrcRec names. The first occurrence keeps its place and the later one is
            // dropped.
            if (seen.contains(c, Qt::CaseInsensitive)) continue;
            seen += c;
            QString def = c + QLatin1Char(' ') + columnType(c);
            // Only an Id in first place becomes the key; the size is 1 at that point because the
            // name has just been added. With the type INTEGER from columnType() the column is
            // SQLite's rowid itself, so an insert without an Id gets a number assigned. Link
            // tables such as UserRoles, which begin with SysUser_Id, have no declared key.
            if (c.compare(QLatin1String("Id"), Qt::CaseInsensitive) == 0 && seen.size() == 1)
                def += QStringLiteral(" PRIMARY KEY");
            defs += def;
        }
        // OrgRole with "Id,Caption" gives CREATE TABLE IF NOT EXISTS OrgRole (Id INTEGER PRIMARY
        // KEY, Caption TEXT). Both arguments are filled in by one call, so text inserted for %1 is
        // not searched for %2.
        out += QStringLiteral("CREATE TABLE IF NOT EXISTS %1 (%2)")
                   .arg(QString::fromLatin1(t.name), defs.join(QStringLiteral(", ")));
    }
    // The types are written out here rather than taken from columnType(), so a change to its
    // patterns does not reach these tables.
    for (const char* k : kClassifiers) {
        const QString n = QString::fromLatin1(k);
        QString cols =
            QStringLiteral("Id INTEGER PRIMARY KEY, Code TEXT, Parent_Code TEXT, Budget_Id INTEGER, Description TEXT");
        // This comparison is case-sensitive, unlike SQLite's own: spelling the entry in
        // kClassifiers as "KES" would still name the same table but silently lose these two
        // columns.
        if (n == QLatin1String("Kes")) cols += QStringLiteral(", Anal_Kind INTEGER, Direction INTEGER");
        out += QStringLiteral("CREATE TABLE IF NOT EXISTS %1 (%2)").arg(n, cols);
        out +=
            QStringLiteral("CREATE TABLE IF NOT EXISTS %1_Lines (Master_Id INTEGER, Description TEXT, Begin_Date TEXT, "
                           "End_Date TEXT, Unapproved INTEGER)")
                .arg(n);
    }
    // Indexes the client's lists lean on.
    out += QStringLiteral(
        "CREATE INDEX IF NOT EXISTS ix_exch_doc ON Exch_Document (Exch_DocumentRef, Exch_ClassRef, Exch_Restore)");
    // Column order matters: the index serves a search by name, by name and date, or by all three,
    // but not one by date or packet alone.
    out += QStringLiteral(
        "CREATE INDEX IF NOT EXISTS ix_exch_packet ON Exch_Document (Exch_Name, Exch_Date, Exch_Packet)");
    out += QStringLiteral("CREATE INDEX IF NOT EXISTS ix_document_parent ON Document (Parent_Id)");
    // Doc_Date stands last because SQLite can use equal values on the leading columns and then a
    // range on the next one: one budget and pair of statuses, over a span of dates.
    out += QStringLiteral(
        "CREATE INDEX IF NOT EXISTS ix_payorder_state ON PayOrder (Budget_Id, DispStatus_Id, ExtStatus_Id, Doc_Date)");
    // The load window's grids of the operating day read an order or a credit by
    // its date by the bank (whatever the years kept hold), and the credits in
    // reconciliation through their attachments in process.
    out += QStringLiteral(
        "CREATE INDEX IF NOT EXISTS ix_payorder_carry ON PayOrder (Carry_Date, DocumentClass_Id, DispStatus_Id, "
        "Budget_Id)");
    // The status leads and the parent is carried along, so a query that needs only the parents of
    // documents in a given status can be answered from the index without reading the rows.
    out += QStringLiteral("CREATE INDEX IF NOT EXISTS ix_document_state ON Document (DispStatus_Id, Parent_Id)");
    // A statement line finds its document by number and payer account (the
    // load scripts), and its account by number. Both columns are in one index:
    // apart, the planner may take the account's, and an account holds
    // thousands of orders. A database made before keeps no number-only index.
    out += QStringLiteral("DROP INDEX IF EXISTS ix_payorder_number");
    // Doc_Number leads, so a search by number alone is served as well and the dropped index is not
    // missed.
    out += QStringLiteral(
        "CREATE INDEX IF NOT EXISTS ix_payorder_number_payer ON PayOrder (Doc_Number, Pay_Account)");
    out += QStringLiteral("CREATE INDEX IF NOT EXISTS ix_orgaccount_number ON OrgAccount (Account_Number)");
    // A user's reach by budget, organisation and account: the lists join it
    // on every row they read, the server asks it for every document. These
    // tables hold a row per user and budget (account): thousands at a site.
    out += QStringLiteral("CREATE INDEX IF NOT EXISTS ix_userbudget ON UserBudget (SysUser_Id, Budget_Id)");
    out += QStringLiteral("CREATE INDEX IF NOT EXISTS ix_userorg ON UserOrg (SysUser_Id, Org_Id)");
    out += QStringLiteral("CREATE INDEX IF NOT EXISTS ix_userorgaccount ON UserOrgAccount (SysUser_Id, OrgAccount_Id)");
    // A user's roles (the rights asked at each job) and access to a class.
    out += QStringLiteral("CREATE INDEX IF NOT EXISTS ix_userroles ON UserRoles (SysUser_Id)");
    out += QStringLiteral(
        "CREATE INDEX IF NOT EXISTS ix_docclassaccess ON DocClassAccess (SysUser_Id, DocumentClass_Id)");
    // Leads from a document to its payroll. A search by PayRoll_Id gets no help from it.
    out += QStringLiteral("CREATE INDEX IF NOT EXISTS ix_payrolldoc ON PayRollDoc (Doc_Id)");
    out += QStringLiteral("CREATE INDEX IF NOT EXISTS ix_payorderline ON PayOrderLine (PayOrder_Id)");
    // Every document table is reached from its header (Document_Id: the
    // registers' documents, the checks of a packet's documents) and, where
    // documents have lines, a title's lines by its id (the unload's detail
    // rows, the lists' ready titles of ready lines).
    for (const TableDef& t : kTables) {
        // Other tables have no Document_Id column, and an index on it would fail there.
        if (!t.document) continue;
        const QString name = QString::fromLatin1(t.name);
        // PayOrder gives ix_payorder_doc on PayOrder. The name must differ from those of the fixed
        // indexes in this function: with IF NOT EXISTS, a second index of the same name is skipped
        // without an error.
        out += QStringLiteral("CREATE INDEX IF NOT EXISTS ix_%1_doc ON %2 (Document_Id)").arg(name.toLower(), name);
        // The list is split and compared by whole names without regard to case, so the TITLE_ID of
        // BudgOrder counts. PayOrder has no such column and gets only its Document_Id index.
        if (expand(QString::fromLatin1(t.columns)).split(QLatin1Char(',')).contains(QLatin1String("Title_Id"),
                                                                                       Qt::CaseInsensitive))
            out += QStringLiteral("CREATE INDEX IF NOT EXISTS ix_%1_title ON %2 (Title_Id)").arg(name.toLower(), name);
    }
    // Lines and links by their master, both ways for a register's documents.
    out += QStringLiteral("CREATE INDEX IF NOT EXISTS ix_registerdoc_master ON RegisterDoc (Master_Id)");
    out += QStringLiteral("CREATE INDEX IF NOT EXISTS ix_registerdoc_slave ON RegisterDoc (Slave_Id)");
    out += QStringLiteral("CREATE INDEX IF NOT EXISTS ix_paydetailline ON PayDetailLine (PayDetail_Id)");
    out += QStringLiteral("CREATE INDEX IF NOT EXISTS ix_tgoperline ON TGOperLine (TGOper_Id)");
    // A statement line's payer account finds its account and organisation (the load scripts).
    out += QStringLiteral("CREATE INDEX IF NOT EXISTS ix_payorder_payaccount ON PayOrder (Pay_Account)");
    // This index is a rule as well as a speed-up: a second user with the same login is refused.
    // The default comparison is exact, so logins that differ only in case are two users. On a
    // database that already holds duplicates the statement itself fails.
    out += QStringLiteral("CREATE UNIQUE INDEX IF NOT EXISTS ix_sysuser_login ON SysUser (Login)");
    // Keeps one row per parameter name, so a read by name cannot find two values.
    out += QStringLiteral("CREATE UNIQUE INDEX IF NOT EXISTS ix_sysparam ON SysParam (Name)");
    // One row per budget, day and format holds the last packet and document numbers; with two rows
    // there would be two answers to which number comes next. SQLite treats NULLs as different from
    // each other, so the rule binds only rows with all three columns filled.
    out += QStringLiteral(
        "CREATE UNIQUE INDEX IF NOT EXISTS ix_numbering ON ExchNumbering (Budget_Id, Oper_Date, Format)");
    return out;
}

// Several classes can share one table: 5, 13 and 24 are all in PayOrder, and only the
// DocumentClass_Id column tells their rows apart. Each name returned is an entry of kTables with
// the document flag set, so callers can count on the common columns being there. A new document
// table needs a case here as well as its entry in kTables.
QString tableOfClass(int documentClassId) {
    switch (documentClassId) {
    case 5:
    case 13:
    case 24:
        return QStringLiteral("PayOrder");
    case 11:
        return QStringLiteral("BudgOrder");
    case 75:
        return QStringLiteral("PayRequest");
    case 118:
        return QStringLiteral("SrcRequest");
    case 43:
        return QStringLiteral("IncOrder");
    case 80:
        return QStringLiteral("SrcOrder");
    case 114:
    case 198:
        return QStringLiteral("PayDetail");
    case 12002:
        return QStringLiteral("TargetGrantOper");
    case 182:
        return QStringLiteral("CancelReqOrder");
    case 194:
    case 195:
        return QStringLiteral("AubucashRequest");
    case 148:
        return QStringLiteral("ExpSchedule");
    case 149:
        return QStringLiteral("ExpScheduleRegistry");
    case 221:
    case 222:
        return QStringLiteral("unspentfundsdecode");
    // An unknown class gives an empty name, which a caller has to test before building SQL with
    // it.
    default:
        return {};
    }
}

} // namespace qimserver
