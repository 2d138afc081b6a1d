// The stand-in's database schema: every table and column that the client's
// SQL names, plus the server's own tables (sessions, numbering, parameters,
// access rules). Created on a new database file; existing files are kept.
#pragma once

#include <QString>
#include <QStringList>

struct sqlite3;

namespace qimserver {

// CREATE TABLE statements for the whole schema (idempotent: IF NOT EXISTS).
QStringList schemaStatements();

// Column type the schema gives a column name (INTEGER, TEXT or REAL); dates
// are TEXT "YYYY-MM-DD" so that they compare and sort as text.
QString columnType(const QString& column);

// Table of a document class (13 -> PayOrder ...), empty when unknown.
QString tableOfClass(int documentClassId);

} // namespace qimserver
