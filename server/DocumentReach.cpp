#include "DocumentReach.h"

#include "Db.h"
#include "Schema.h"

namespace qimserver {

namespace {

// The user's accounts and organisations; a column that is null is in neither.
QString account(const char* column) {
    return QStringLiteral("%1 IN (SELECT OrgAccount_Id FROM UserOrgAccount WHERE SysUser_Id = ?1)")
        .arg(QLatin1String(column));
}
QString organisation(const char* column) {
    return QStringLiteral("%1 IN (SELECT Org_Id FROM UserOrg WHERE SysUser_Id = ?1)").arg(QLatin1String(column));
}
QString nullOr(const char* column, const QString& condition) {
    return QStringLiteral("(%1 IS NULL OR %2)").arg(QLatin1String(column), condition);
}

const QString kNone = QStringLiteral("1");

// A register of expense schedules: through its main organisation, its
// organisation, or, naming neither, its budget's organisation (with that
// organisation's open budget account "02...").
const QString kRegisterAccount =
    QStringLiteral("(P.MainOrg_Acc_Id IN (SELECT OrgAccount_Id FROM UserOrgAccount WHERE SysUser_Id = ?1) OR "
                   "P.Org_Acc_Id IN (SELECT OrgAccount_Id FROM UserOrgAccount WHERE SysUser_Id = ?1) OR "
                   "(P.MainOrg_Acc_Id IS NULL AND P.Org_Acc_Id IS NULL AND EXISTS (SELECT 1 FROM Budget Bb JOIN "
                   "OrgAccount Oa ON Oa.Org_Id = Bb.Org_Id JOIN UserOrgAccount U3 ON U3.OrgAccount_Id = Oa.Id AND "
                   "U3.SysUser_Id = ?1 WHERE Bb.Id = P.Budget_Id AND Oa.OrgAccType_Id = 5 AND Oa.Close_Date IS NULL "
                   "AND Oa.Account_Number LIKE '02%')))");
const QString kRegisterOrganisation =
    QStringLiteral("(P.MainOrg_Id IN (SELECT Org_Id FROM UserOrg WHERE SysUser_Id = ?1) OR P.Org_Id IN (SELECT "
                   "Org_Id FROM UserOrg WHERE SysUser_Id = ?1) OR (P.MainOrg_Id IS NULL AND P.Org_Id IS NULL AND "
                   "EXISTS (SELECT 1 FROM Budget Bb JOIN UserOrg O3 ON O3.Org_Id = Bb.Org_Id AND O3.SysUser_Id = ?1 "
                   "WHERE Bb.Id = P.Budget_Id)))");

// The parent a document of the table is reached through: its title (a line
// of a document), the live register of a schedule, the order of a statement
// attachment. Rows of (class, id), the nearest first. An institution's
// notice (198) is a document of its own, listed by its own organisation and
// account whatever title it names: it is not reached through one.
QString parentSql(sqlite3* db, const QString& table) {
    QStringList parts;
    if (table != QLatin1String("PayOrder") &&
        sqlite3_table_column_metadata(db, "main", table.toUtf8().constData(), "Title_Id", nullptr, nullptr, nullptr,
                                      nullptr, nullptr) == SQLITE_OK)
        parts += QStringLiteral("SELECT T.DocumentClass_Id, T.Id FROM %1 P JOIN %1 T ON T.Id = P.Title_Id "
                                "WHERE P.Id = ?1 AND P.Title_Id <> P.Id AND P.DocumentClass_Id <> 198")
                     .arg(table);
    if (table == QLatin1String("ExpSchedule"))
        parts += QStringLiteral("SELECT R.DocumentClass_Id, R.Id FROM ExpSchedule P JOIN RegisterDoc D ON "
                                "D.Slave_Id = P.Document_Id JOIN ExpScheduleRegistry R ON R.Document_Id = "
                                "D.Master_Id AND R.DispStatus_Id <> -1 WHERE P.Id = ?1");
    if (table == QLatin1String("PayOrder"))
        parts += QStringLiteral("SELECT O.DocumentClass_Id, O.Id FROM PayOrder P JOIN Document D ON D.Id = "
                                "P.Document_Id JOIN PayOrder O ON O.Document_Id = D.Parent_Id AND "
                                "O.DocumentClass_Id IN (13, 24) WHERE P.Id = ?1 AND P.DocumentClass_Id = 5");
    if (parts.isEmpty()) return {};
    return parts.join(QStringLiteral(" UNION ALL ")) + QStringLiteral(" LIMIT 1");
}

} // namespace

std::optional<ReachConditions> reachConditions(int documentClass) {
    switch (documentClass) {
    case 13: // an outgoing payment order: its payer's account (the unload list
             // shows every organisation's orders of the user's accounts)
        return ReachConditions{account("P.Pay_Acc_Id"), kNone};
    case 24: // a credit: its recipient
        return ReachConditions{account("P.Rec_Acc_Id"), organisation("P.Rec_Id")};
    case 11:
        return ReachConditions{account("P.OrgAccount_Id"), organisation("P.Recipient_Id")};
    case 43:
    case 75:
    case 118:
    case 194:
    case 195:
        return ReachConditions{account("P.Pay_Acc_Id"), organisation("P.Pay_Id")};
    case 80:
        return ReachConditions{account("P.Admin_Account_Id"), organisation("P.Admin_Id")};
    case 182:
    case 198:
    case 221:
    case 222:
        return ReachConditions{account("P.Org_Acc_Id"), organisation("P.Org_Id")};
    case 114: // a notice names its institution's account, or its administrator's
        return ReachConditions{account("Coalesce(P.Org_Acc_Id, P.Admin_Acc_Id)"),
                               nullOr("P.Org_Id", organisation("P.Org_Id"))};
    case 12002:
        return ReachConditions{kNone, organisation("P.Org_Id")};
    case 148: // a schedule outside registers: its recipient, when it names one
        return ReachConditions{nullOr("P.Rec_Acc_Id", account("P.Rec_Acc_Id")),
                               nullOr("P.Rec_Id", organisation("P.Rec_Id"))};
    case 149:
        return ReachConditions{kRegisterAccount, kRegisterOrganisation};
    default:
        return std::nullopt;
    }
}

ReachCache::~ReachCache() {
    for (const Entry& e : m_entries) sqlite3_finalize(e.st);
}

sqlite3_stmt* ReachCache::statement(const QString& sql) {
    for (const Entry& e : m_entries)
        if (e.sql == sql) {
            sqlite3_reset(e.st);
            sqlite3_clear_bindings(e.st);
            return e.st;
        }
    sqlite3_stmt* st = nullptr;
    const QByteArray text = sql.toUtf8();
    if (const int rc = sqlite3_prepare_v2(m_db, text.constData(), int(text.size()), &st, nullptr); rc != SQLITE_OK)
        throw DbError(dbErrorText(m_db, rc, QString::fromUtf8(sqlite3_errmsg(m_db))) + QStringLiteral(": ") + sql);
    m_entries.push_back({sql, st});
    return st;
}

const QString& ReachCache::parentSql(const QString& table) {
    for (const auto& [t, sql] : m_parents)
        if (t == table) return sql;
    m_parents.emplace_back(table, qimserver::parentSql(m_db, table));
    return m_parents.back().second;
}

ReachRights reachRightsOf(sqlite3* db, long long userId) {
    if (userId < 0) return {true, true, true};
    ReachRights r;
    Stmt q(db, "SELECT R.SysRight_Name FROM UserRoles U JOIN RoleRight R ON R.UserRole_Id = U.UserRole_Id "
               "WHERE U.SysUser_Id = ?");
    q.bind(1, userId);
    while (q.step()) {
        const QString name = q.text(0);
        if (name == QLatin1String("Budgets.All")) r.budgetsAll = true;
        if (name == QLatin1String("Orgs.All")) r.orgsAll = true;
        if (name == QLatin1String("OrgAccounts.All")) r.accountsAll = true;
    }
    return r;
}

ReachVerdict documentReach(ReachCache& cache, long long userId, long long sessionBudget, const ReachRights& rights,
                           int documentClass, long long id) {
    ReachVerdict v{Reach::NotFound, documentClass, id};
    if (userId < 0) {
        v.reach = Reach::Inside;
        return v;
    }
    // up to the parent: a chain is short (a line, its title, the title's register)
    for (int depth = 0; depth < 8; ++depth) {
        const QString table = tableOfClass(v.documentClass);
        if (table.isEmpty()) {
            v.reach = Reach::Inside; // not a document the limits know
            return v;
        }
        const QString& sql = cache.parentSql(table);
        if (sql.isEmpty()) break;
        sqlite3_stmt* p = cache.statement(sql);
        sqlite3_bind_int64(p, 1, v.id);
        if (sqlite3_step(p) != SQLITE_ROW) break;
        v.documentClass = sqlite3_column_int(p, 0);
        v.id = sqlite3_column_int64(p, 1);
        sqlite3_reset(p);
    }
    const QString table = tableOfClass(v.documentClass);
    // the row's own class decides, not the class a job names
    sqlite3_stmt* c = cache.statement(QStringLiteral("SELECT DocumentClass_Id FROM %1 WHERE Id = ?1").arg(table));
    sqlite3_bind_int64(c, 1, v.id);
    if (sqlite3_step(c) != SQLITE_ROW) return v;
    v.documentClass = sqlite3_column_int(c, 0);
    sqlite3_reset(c);
    const std::optional<ReachConditions> known = reachConditions(v.documentClass);
    const ReachConditions none{kNone, kNone};
    const ReachConditions& conditions = known ? *known : none;
    sqlite3_stmt* q = cache.statement(
        QStringLiteral("SELECT ?3 OR P.Budget_Id = ?4 OR P.Budget_Id IN (SELECT Budget_Id FROM UserBudget WHERE "
                       "SysUser_Id = ?1 AND Access_Mode <> 0), ?5 OR (%1), ?6 OR (%2) FROM %3 P WHERE P.Id = ?2")
            .arg(conditions.account, conditions.organisation, table));
    sqlite3_bind_int64(q, 1, userId);
    sqlite3_bind_int64(q, 2, v.id);
    sqlite3_bind_int(q, 3, rights.budgetsAll);
    sqlite3_bind_int64(q, 4, sessionBudget);
    sqlite3_bind_int(q, 5, rights.accountsAll);
    sqlite3_bind_int(q, 6, rights.orgsAll);
    if (sqlite3_step(q) != SQLITE_ROW) return v;
    if (sqlite3_column_int(q, 0) == 0)
        v.reach = Reach::NoBudget;
    else if (sqlite3_column_int(q, 1) == 0)
        v.reach = Reach::NoAccount;
    else if (sqlite3_column_int(q, 2) == 0)
        v.reach = Reach::NoOrganisation;
    else
        v.reach = Reach::Inside;
    sqlite3_reset(q);
    return v;
}

} // namespace qimserver
