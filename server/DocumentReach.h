#pragma once
// The documents a user may reach: his budgets, organisations and accounts,
// unless his rights "Budgets.All", "Orgs.All" and "OrgAccounts.All" lift a
// limit. Written once for every document table and class; each list of the
// document windows admits a document by the same rule, and every job that
// records, restores, changes, deletes, inserts or spawns a document asks it.
// A child (a statement attachment, a line under its title, a schedule in a
// register) is reached through its parent.

#include <QString>

#include <optional>
#include <utility>
#include <vector>
#include <sqlite3.h>

namespace qimserver {

struct ReachRights {
    bool budgetsAll = false;
    bool orgsAll = false;
    bool accountsAll = false;
};

enum class Reach { Inside, NoBudget, NoAccount, NoOrganisation, NotFound };

struct ReachVerdict {
    Reach reach = Reach::NotFound;
    int documentClass = 0; // the document the verdict is about: the one named,
    long long id = 0;      // or the parent it is reached through
};

// The account and organisation conditions of a class over its row P, ?1
// being the user's id; "1" for a class its limit does not concern. Null for
// a class the rule does not know (it is not limited).
struct ReachConditions {
    QString account;
    QString organisation;
};
std::optional<ReachConditions> reachConditions(int documentClass);

// The verdict for the document id of the class (its table's row): the
// budget session (0: none) passes the budget limit, as the login checked it.
// The statements are prepared once in the cache, which a caller keeps for
// as long as it asks (an archive job asks for each of its rows).
class ReachCache;
ReachVerdict documentReach(ReachCache& cache, long long userId, long long sessionBudget, const ReachRights& rights,
                           int documentClass, long long id);

// The user's ".All" rights (all of them for a negative id: a system user).
ReachRights reachRightsOf(sqlite3* db, long long userId);

// The prepared statements of the verdicts, by their text.
class ReachCache {
public:
    explicit ReachCache(sqlite3* db) : m_db(db) {}
    ~ReachCache();
    ReachCache(const ReachCache&) = delete;
    ReachCache& operator=(const ReachCache&) = delete;
    sqlite3_stmt* statement(const QString& sql);
    // The text of the statement that finds the parent of a document of the
    // table (empty: none), made once.
    const QString& parentSql(const QString& table);

private:
    sqlite3* m_db;
    std::vector<std::pair<QString, QString>> m_parents;
    struct Entry {
        QString sql;
        sqlite3_stmt* st;
    };
    std::vector<Entry> m_entries;
};

} // namespace qimserver
