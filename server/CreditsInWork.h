// The credits a reconciliation can still touch. A statement credit (class 24)
// stays in its state for years once it is reconciled, and so do the
// attachments of executed orders: nothing the load window's credit grids
// name tells the old credits apart, and their queries would read every
// credit a budget ever had to find the day's few. The server keeps, by
// triggers on the documents and their attachments, the set of credits that
// can still show in those grids: those with an attachment in process (state
// 1) and those in state 9 whose attachments do not cover their amount. A
// credit grid's statement is then read through that set; its rows are the
// same, as the set holds every credit its having clause can admit.
#pragma once

#include <QString>
#include <QStringList>

struct sqlite3;

namespace qimserver {

// The table, its triggers and its first filling from the documents there are
// (for a database made before the set was kept). Run once, in one
// transaction, on a database that does not keep the set yet.
QStringList creditsInWorkStatements();

// Whether the database keeps the set (the table and all its triggers).
bool creditsInWorkKept(sqlite3* db);

// The statement read through the set when it is a credit grid's statement
// whose rows the set bounds ("to reconcile": an amount in process; "credit
// documents": state 9, not covered), else the text unchanged. Reads the
// text only; the caller asks creditsInWorkKept before using the result.
QString boundCreditGrid(const QString& sql);

} // namespace qimserver
