#include "CreditsInWork.h"

#include <sqlite3.h>

namespace qimserver {

namespace {

// The names of the set's triggers (creditsInWorkKept asks for every one).
const char* const kTriggers[] = {
    "tr_creditinwork_doc_replace", "tr_creditinwork_doc_move", "tr_creditinwork_doc_insert",
    "tr_creditinwork_doc_delete",  "tr_creditinwork_doc_update", "tr_creditinwork_order_insert",
    "tr_creditinwork_order_delete", "tr_creditinwork_order_update",
};

// An attachment's amount in 1/10000 units, rounded half away from zero as
// the server's money sum rounds each value (the fraction of the scaled value
// is exact below 2^52, which the bounds in kCovered keep).
const char* const kUnits =
    "(CAST(D.Amount * 10000.0 AS INTEGER) + CASE WHEN D.Amount * 10000.0 - CAST(D.Amount * 10000.0 AS INTEGER) >= 0.5 "
    "THEN 1 WHEN D.Amount * 10000.0 - CAST(D.Amount * 10000.0 AS INTEGER) <= -0.5 THEN -1 ELSE 0 END)";

// Whether credit X's live attachments (state above -1) cover its amount
// exactly as the grid's having clause computes it: the amount less the money
// sum of the attachments, that sum being the total of the rounded units over
// 10000 (taken as whole parts and remainders, each total exact in a double).
// Only plain numbers below 9e11 are judged (beyond, or for a text amount,
// the money sum takes another road): such a credit counts as not covered.
QString covered() {
    return QStringLiteral(
               "COALESCE((SELECT typeof(X.Amount) IN ('real', 'integer') AND abs(X.Amount) < 9e11 AND "
               "total(typeof(D.Amount) NOT IN ('real', 'integer', 'null') OR abs(D.Amount) >= 9e11) = 0 AND "
               "total(abs(D.Amount)) < 9e14 AND X.Amount - (CAST(total(%1 / 10000) AS INTEGER) * 10000 + "
               "CAST(total(%1 % 10000) AS INTEGER)) / 10000.0 = 0 FROM Document D WHERE D.Parent_Id = X.Document_Id "
               "AND D.DispStatus_Id > -1), 0)")
        .arg(QLatin1String(kUnits));
}

// Whether PayOrder row X belongs to the set: a credit with an attachment in
// process, or a credit in state 9 its attachments do not cover. The
// comparisons are the grids' own, so that a value of an odd type is judged
// as the grid judges it.
QString member() {
    return QStringLiteral("X.DocumentClass_Id = 24 AND (EXISTS (SELECT 1 FROM Document D WHERE D.Parent_Id = "
                          "X.Document_Id AND D.DispStatus_Id = 1) OR (X.DispStatus_Id = 9 AND NOT %1))")
        .arg(covered());
}

// The set's rows for the credits whose documents have the attachment parent
// `parent` (an expression of the trigger), judged again.
QString judgeByParent(const char* parent) {
    return QStringLiteral("DELETE FROM CreditInWork WHERE Id IN (SELECT Id FROM PayOrder WHERE Document_Id = %1); "
                          "INSERT OR IGNORE INTO CreditInWork (Id) SELECT X.Id FROM PayOrder X WHERE X.Document_Id = "
                          "%1 AND %2; ")
        .arg(QLatin1String(parent), member());
}

QString judgeById(const char* id) {
    return QStringLiteral("DELETE FROM CreditInWork WHERE Id = %1; INSERT OR IGNORE INTO CreditInWork (Id) SELECT "
                          "X.Id FROM PayOrder X WHERE X.Id = %1 AND %2; ")
        .arg(QLatin1String(id), member());
}

// An attachment that a REPLACE (or an update of its id) removes without a
// delete trigger: its credits are taken into the set, which keeps the set a
// superset until they are judged again.
QString keepCreditsOfReplaced(const char* id) {
    return QStringLiteral("INSERT OR IGNORE INTO CreditInWork (Id) SELECT Id FROM PayOrder WHERE Document_Id = "
                          "(SELECT Parent_Id FROM Document WHERE Id = %1) AND DocumentClass_Id = 24; ")
        .arg(QLatin1String(id));
}

} // namespace

QStringList creditsInWorkStatements() {
    QStringList out;
    out += QStringLiteral("CREATE TABLE IF NOT EXISTS CreditInWork (Id INTEGER PRIMARY KEY)");
    out += QStringLiteral("DELETE FROM CreditInWork");
    out += QStringLiteral("CREATE TRIGGER IF NOT EXISTS tr_creditinwork_doc_replace BEFORE INSERT ON Document BEGIN ") +
           keepCreditsOfReplaced("NEW.Id") + QStringLiteral("END");
    out += QStringLiteral("CREATE TRIGGER IF NOT EXISTS tr_creditinwork_doc_move BEFORE UPDATE OF Id ON Document WHEN "
                          "NEW.Id IS NOT OLD.Id BEGIN ") +
           keepCreditsOfReplaced("NEW.Id") + QStringLiteral("END");
    out += QStringLiteral("CREATE TRIGGER IF NOT EXISTS tr_creditinwork_doc_insert AFTER INSERT ON Document BEGIN ") +
           judgeByParent("NEW.Parent_Id") + QStringLiteral("END");
    out += QStringLiteral("CREATE TRIGGER IF NOT EXISTS tr_creditinwork_doc_delete AFTER DELETE ON Document BEGIN ") +
           judgeByParent("OLD.Parent_Id") + QStringLiteral("END");
    out += QStringLiteral("CREATE TRIGGER IF NOT EXISTS tr_creditinwork_doc_update AFTER UPDATE OF Id, Parent_Id, "
                          "DispStatus_Id, Amount ON Document BEGIN ") +
           judgeByParent("OLD.Parent_Id") + judgeByParent("NEW.Parent_Id") + QStringLiteral("END");
    out += QStringLiteral("CREATE TRIGGER IF NOT EXISTS tr_creditinwork_order_insert AFTER INSERT ON PayOrder BEGIN ") +
           judgeById("NEW.Id") + QStringLiteral("END");
    out += QStringLiteral("CREATE TRIGGER IF NOT EXISTS tr_creditinwork_order_delete AFTER DELETE ON PayOrder BEGIN "
                          "DELETE FROM CreditInWork WHERE Id = OLD.Id; END");
    out += QStringLiteral("CREATE TRIGGER IF NOT EXISTS tr_creditinwork_order_update AFTER UPDATE OF Id, Document_Id, "
                          "DocumentClass_Id, DispStatus_Id, Amount ON PayOrder BEGIN DELETE FROM CreditInWork WHERE "
                          "Id = OLD.Id; ") +
           judgeById("NEW.Id") + QStringLiteral("END");
    out += QStringLiteral("INSERT OR IGNORE INTO CreditInWork (Id) SELECT X.Id FROM PayOrder X WHERE ") + member();
    return out;
}

bool creditsInWorkKept(sqlite3* db) {
    sqlite3_stmt* st = nullptr;
    QString sql = QStringLiteral("SELECT count(*) FROM sqlite_master WHERE (type = 'table' AND name = 'CreditInWork')");
    for (const char* t : kTriggers) sql += QStringLiteral(" OR (type = 'trigger' AND name = '%1')").arg(QLatin1String(t));
    const QByteArray utf8 = sql.toUtf8();
    if (sqlite3_prepare_v2(db, utf8.constData(), int(utf8.size()), &st, nullptr) != SQLITE_OK) {
        sqlite3_finalize(st);
        return false;
    }
    const bool kept = sqlite3_step(st) == SQLITE_ROW &&
                      sqlite3_column_int(st, 0) == int(1 + sizeof kTriggers / sizeof kTriggers[0]);
    sqlite3_finalize(st);
    return kept;
}

} // namespace qimserver
