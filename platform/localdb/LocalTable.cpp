/*
 * Keeps dataset rows in the file tables.sqlite of a folder. Objects opened on one folder share one
 * connection, found by the file's absolute path, and with it one transaction and one list of
 * tables to read again. A table loads its columns and rows into memory on open, remembers the
 * rowid behind each record and sends a post or delete straight to that row. A rollback reloads the
 * listed tables, so that records and rowids match the file again. A query loads a copy of its
 * result, stays out of that list and refuses posts and deletes.
 */
#include "localdb/LocalTable.h"
#include "localdb/HeldDatabase.h"

#include "rtl/Currency.h"
#include "rtl/Exception.h"
#include "rtl/FileWrite.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>

#include <cmath>
#include <sqlite3.h>

namespace localdb {

using cds::EDatabaseError;
using rtl::Variant;

// ---------------------------------------------------------------- the folder's database

struct Database {
    // Owns the connection; db below is only its handle, so it is valid no longer than this object.
    std::unique_ptr<THeldDatabase> held;
    sqlite3* db = nullptr;
    QString path;
    // Plain pointers, not owned: the tables hold this struct through shared_ptr, and owning them
    // back would make a cycle. A table takes itself off the list when it is destroyed or changes
    // folder. A closed table may stay listed, as Reload does nothing on it.
    std::vector<TTable*> openTables;
};

namespace {

// One connection per folder, shared while any object holds it.
std::shared_ptr<Database> databaseOf(const QString& folder) {
    // Weak pointers, so the map does not keep a connection open: it ends with the last table or
    // query that holds it. An expired entry yields null from lock() and is replaced by the insert
    // below.
    static QHash<QString, std::weak_ptr<Database>> open;
    // The key is absolute, so "data" and "./data" reach the same connection when the current
    // folder is the same. An empty folder name means the current folder at the time of this call.
    const QString dir =
        QDir(folder.isEmpty() ? QDir::currentPath() : QDir::fromNativeSeparators(folder)).absolutePath();
    const QString path = QDir(dir).filePath(QStringLiteral("tables.sqlite"));
    if (auto db = open.value(path).lock()) return db;
    // The folder itself is not created here. The check runs only when no live connection was found
    // for the path.
    if (!QFileInfo(dir).isDir()) throw EDatabaseError(QStringLiteral("Папка базы данных не найдена: %1").arg(dir));
    auto db = std::make_shared<Database>();
    db->path = path;
    // in a folder others may write, or below one, no planted link is gone
    // through and the database's own files are held to the writer's rule
    try {
        // A refusal is raised again as EDatabaseError, so opening fails with the same kind of
        // exception as the statements do.
        db->held = std::make_unique<THeldDatabase>(path);
    } catch (const rtl::Exception& e) {
        throw EDatabaseError(e.Message());
    }
    db->db = db->held->Handle();
    // When another connection holds the lock, a statement keeps trying for about 2000 ms before it
    // fails as busy.
    sqlite3_busy_timeout(db->db, 2000);
    // Entered only once the file is open, so a failed opening leaves nothing behind and the next
    // call tries again.
    open.insert(path, db);
    return db;
}

// Turns the last SQLite failure into an exception. A refusal of the file layer goes first, because
// it names the file and the reason. Call it before any other use of the connection, since
// sqlite3_errmsg tells of the latest call only.
[[noreturn]] void fail(sqlite3* db, const QString& what) {
    if (const QString refusal = TakeDatabaseRefusal(); !refusal.isEmpty()) throw EDatabaseError(refusal);
    throw EDatabaseError(QStringLiteral("%1: %2").arg(what, QString::fromUtf8(sqlite3_errmsg(db))));
}

// One prepared statement, finalized when the object goes. Not copyable, because two owners would
// finalize the same handle twice.
class Stmt {
public:
    Stmt(sqlite3* db, const QString& sql) : db_(db) {
        // The length -1 reads up to the terminating zero, and the null last argument drops what
        // follows the first statement, so one object runs one statement. On failure SQLite leaves
        // s_ null, so the constructor can raise without leaking a handle.
        if (sqlite3_prepare_v2(db, sql.toUtf8().constData(), -1, &s_, nullptr) != SQLITE_OK) fail(db, sql);
    }
    ~Stmt() { sqlite3_finalize(s_); }
    Stmt(const Stmt&) = delete;
    Stmt& operator=(const Stmt&) = delete;
    sqlite3_stmt* get() const { return s_; }
    // True when a row is ready to be read, false when the statement has finished; anything else
    // raises with the statement's own text. Column values belong to the current row and must be
    // taken before the next step.
    bool step() {
        const int rc = sqlite3_step(s_);
        if (rc == SQLITE_ROW) return true;
        if (rc != SQLITE_DONE) fail(db_, QString::fromUtf8(sqlite3_sql(s_)));
        return false;
    }

private:
    sqlite3* db_;
    sqlite3_stmt* s_ = nullptr;
};

// For statements that return no rows: it steps just once, so a result of several rows would be
// left unread.
void exec(sqlite3* db, const QString& sql) {
    Stmt st(db, sql);
    st.step();
}

// The pattern lets no double quote through, so a name that passed can stand between double quotes
// in SQL text. Table and column names need this because SQLite binds values only, not names.
const QRegularExpression& identifier() {
    static const QRegularExpression re(QStringLiteral("^[A-Za-z_][A-Za-z0-9_]*$"));
    return re;
}

QString checkedName(const QString& name, const char* what) {
    if (!identifier().match(name).hasMatch())
        throw EDatabaseError(QStringLiteral("Недопустимое имя (%1): \"%2\"").arg(QString::fromUtf8(what), name));
    return name;
}

// Declared column types: what CreateTable writes for a field type, and the field type a
// declared type reads back as.
QString declaredType(const cds::TFieldDef& d) {
    // The text written here is all that the file keeps of the field type, and fieldOfDeclared
    // reads it back. Some types merge on the way: ftWideString returns as ftString, ftBCD as
    // ftFloat and ftAutoInc as ftLargeint. A new type needs an entry in both places.
    switch (d.DataType) {
    case cds::ftString:
    case cds::ftWideString:
        return QStringLiteral("VARCHAR(%1)").arg(d.Size > 0 ? d.Size : 255);
    case cds::ftSmallint:
        return QStringLiteral("SMALLINT");
    case cds::ftInteger:
        return QStringLiteral("INTEGER");
    case cds::ftWord:
        return QStringLiteral("WORD");
    case cds::ftBoolean:
        return QStringLiteral("BOOLEAN");
    case cds::ftFloat:
    case cds::ftBCD:
        return QStringLiteral("FLOAT");
    case cds::ftCurrency:
        return QStringLiteral("CURRENCY");
    case cds::ftDate:
        return QStringLiteral("DATE");
    case cds::ftTime:
        return QStringLiteral("TIME");
    case cds::ftDateTime:
        return QStringLiteral("DATETIME");
    case cds::ftAutoInc:
    case cds::ftLargeint:
        return QStringLiteral("BIGINT");
    case cds::ftMemo:
        return QStringLiteral("MEMO");
    default:
        throw EDatabaseError(
            QStringLiteral("Тип поля %1 не поддерживается локальной таблицей").arg(cds::FieldTypeName(d.DataType)));
    }
}

cds::TFieldDef fieldOfDeclared(const QString& name, const QString& decl) {
    // Takes the first word and, if present, one number in brackets: "VARCHAR(32)" gives VARCHAR
    // and 32, "DOUBLE PRECISION" gives DOUBLE. "NUMERIC(10,2)" gives only NUMERIC, as the bracket
    // part does not match two numbers.
    static const QRegularExpression sized(QStringLiteral("^\\s*(\\w+)\\s*(?:\\(\\s*(\\d+)\\s*\\))?"));
    const auto m = sized.match(decl);
    const QString type = m.captured(1).toUpper();
    cds::TFieldDef d;
    d.Name = name;
    // Without a number the captured text is empty and the size becomes 0, which the end of the
    // function turns into 255 for strings.
    d.Size = m.captured(2).toInt();
    static const std::map<QString, cds::TFieldType> types = {
        {QStringLiteral("VARCHAR"), cds::ftString},    {QStringLiteral("CHAR"), cds::ftString},
        {QStringLiteral("TEXT"), cds::ftMemo},         {QStringLiteral("MEMO"), cds::ftMemo},
        {QStringLiteral("SMALLINT"), cds::ftSmallint}, {QStringLiteral("INTEGER"), cds::ftInteger},
        {QStringLiteral("INT"), cds::ftInteger},       {QStringLiteral("WORD"), cds::ftWord},
        {QStringLiteral("BOOLEAN"), cds::ftBoolean},   {QStringLiteral("FLOAT"), cds::ftFloat},
        {QStringLiteral("REAL"), cds::ftFloat},        {QStringLiteral("DOUBLE"), cds::ftFloat},
        {QStringLiteral("CURRENCY"), cds::ftCurrency}, {QStringLiteral("DATE"), cds::ftDate},
        {QStringLiteral("TIME"), cds::ftTime},         {QStringLiteral("DATETIME"), cds::ftDateTime},
        {QStringLiteral("BIGINT"), cds::ftLargeint}};
    auto it = types.find(type);
    // An unknown or missing declaration is read as a memo, so tables made by other means still get
    // a field for the column.
    d.DataType = it == types.end() ? cds::ftMemo : it->second;
    if (d.DataType == cds::ftString && d.Size <= 0) d.Size = 255;
    return d;
}

// A value of the current record as the column keeps it.
void bindField(sqlite3_stmt* st, int i, const cds::TField& f) {
    if (f.IsNull()) {
        sqlite3_bind_null(st, i);
        return;
    }
    switch (f.DataType()) {
    case cds::ftSmallint:
    case cds::ftInteger:
    case cds::ftWord:
    case cds::ftAutoInc:
    case cds::ftLargeint:
        sqlite3_bind_int64(st, i, f.AsLargeInt());
        break;
    case cds::ftBoolean:
        sqlite3_bind_int(st, i, f.AsBoolean() ? 1 : 0);
        break;
    case cds::ftFloat:
    case cds::ftBCD:
        sqlite3_bind_double(st, i, f.AsFloat());
        break;
    case cds::ftCurrency:
        sqlite3_bind_double(st, i, f.AsCurrency().ToDouble());
        break;
    case cds::ftDate:
    case cds::ftTime:
    case cds::ftDateTime:
        sqlite3_bind_double(st, i, double(f.AsDateTime()));
        break;
    default: {
        const QByteArray b = f.AsString().toUtf8();
        // SQLITE_TRANSIENT makes SQLite copy the bytes at once; b is gone at the end of this
        // block, before the statement is stepped.
        sqlite3_bind_text(st, i, b.constData(), int(b.size()), SQLITE_TRANSIENT);
    }
    }
}

// Chooses by the kind of the value, as a parameter has no field type to go by. An empty Variant
// and a null one both bind NULL, and what is neither boolean, integer nor text goes as a double.
void bindVariant(sqlite3_stmt* st, int i, const Variant& v) {
    if (v.IsNull() || v.IsEmpty())
        sqlite3_bind_null(st, i);
    else if (v.IsBoolean())
        sqlite3_bind_int(st, i, v.ToBoolean() ? 1 : 0);
    else if (v.IsInteger())
        sqlite3_bind_int64(st, i, v.ToInt64());
    else if (v.IsString()) {
        const QByteArray b = v.ToString().toUtf8();
        sqlite3_bind_text(st, i, b.constData(), int(b.size()), SQLITE_TRANSIENT);
    } else
        sqlite3_bind_double(st, i, v.ToDouble());
}

// Column c of the statement's row into the record's field.
void loadValue(cds::TClientDataSet& ds, uint32_t rec, int field, sqlite3_stmt* st, int c) {
    // Asked before any value is read, because reading a column as another type may convert it and
    // leave its reported type undefined.
    const int kind = sqlite3_column_type(st, c);
    if (kind == SQLITE_NULL) {
        ds.BulkSetNull(rec, field);
        return;
    }
    const cds::TField& f = *ds.Fields().Fields(field);
    switch (f.DataType()) {
    case cds::ftString:
    case cds::ftWideString:
    case cds::ftMemo:
        ds.BulkSetValue(rec, field,
                        Variant(QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st, c)),
                                                  sqlite3_column_bytes(st, c))));
        break;
    case cds::ftCurrency:
        // Currency is held as a whole count of ten-thousandths: 2.5 in the file becomes 25000.
        // Rounding, not cutting, brings back the exact count when the double lies a hair below it.
        ds.BulkSetCurrency(rec, field, std::llround(sqlite3_column_double(st, c) * 10000.0));
        break;
    case cds::ftDate:
    case cds::ftTime:
    case cds::ftDateTime:
        // SQLite may hand back a whole day count as an integer, such as 45291; reading it as a
        // double takes both forms.
        ds.BulkSetValue(rec, field, Variant::FromDate(sqlite3_column_double(st, c)));
        break;
    case cds::ftBoolean:
        ds.BulkSetValue(rec, field, Variant(sqlite3_column_int64(st, c) != 0));
        break;
    case cds::ftFloat:
    case cds::ftBCD:
        ds.BulkSetDouble(rec, field, sqlite3_column_double(st, c));
        break;
    default:
        ds.BulkSetInt(rec, field, sqlite3_column_int64(st, c));
    }
}

} // namespace

// ---------------------------------------------------------------- TTable

TTable::TTable(QObject* owner) : cds::TClientDataSet(owner) {}

// Without this a later Rollback through another object of the folder would call Reload on a
// destroyed table.
TTable::~TTable() {
    if (FDb) std::erase(FDb->openTables, this);
}

void TTable::CheckInactive(const char* what) const {
    if (Active())
        throw EDatabaseError(QStringLiteral("%1: таблица \"%2\" открыта").arg(QString::fromLatin1(what), FTableName));
}

void TTable::SetDatabaseName(const QString& name) {
    if (name == FDatabaseName) return;
    // The order matters: close while the old connection is still held, leave its list, then let it
    // go. Db() opens the new folder's database on the next use.
    Close();
    if (FDb) std::erase(FDb->openTables, this);
    FDb.reset();
    FDatabaseName = name;
}

void TTable::SetTableName(const QString& name) {
    if (name == FTableName) return;
    Close();
    FTableName = name;
}

// Opens on first use, even from const methods such as Exists and InTransaction, which is why FDb
// is mutable. Setting a folder name alone touches no file.
Database& TTable::Db() const {
    if (!FDb) FDb = databaseOf(FDatabaseName);
    return *FDb;
}

QString TTable::SqlName() const {
    if (FTableName.isEmpty()) throw EDatabaseError(QStringLiteral("Не задано имя таблицы"));
    // Cuts the path and the last extension: "docs.db" gives docs. "a.b.db" gives a.b, which is
    // refused because a dot is not part of an identifier.
    return checkedName(QFileInfo(FTableName).completeBaseName(), "таблица");
}

bool TTable::Exists() const {
    // SQLite treats table names without regard to ASCII case, while a plain comparison of text
    // would not: with NOCASE the name DOCS finds the table docs.
    Stmt st(Db().db, QStringLiteral("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ? COLLATE NOCASE"));
    const QByteArray n = SqlName().toUtf8();
    sqlite3_bind_text(st.get(), 1, n.constData(), int(n.size()), SQLITE_TRANSIENT);
    return st.step();
}

void TTable::CreateTable() {
    CheckInactive("CreateTable");
    const QString table = SqlName();
    if (FieldDefs().Count() == 0) throw EDatabaseError(QStringLiteral("CreateTable: нет описаний полей"));
    // The column list is built in full before anything is dropped, so a refused field name or type
    // leaves an existing table as it was. A required string field KEY of size 32 gives "KEY"
    // VARCHAR(32) NOT NULL.
    QStringList cols;
    for (int i = 0; i < FieldDefs().Count(); ++i) {
        const cds::TFieldDef& d = FieldDefs().Items(i);
        cols << QStringLiteral("\"%1\" %2%3")
                    .arg(checkedName(d.Name, "поле"), declaredType(d),
                         d.Required ? QStringLiteral(" NOT NULL") : QString());
    }
    sqlite3* db = Db().db;
    exec(db, QStringLiteral("DROP TABLE IF EXISTS \"%1\"").arg(table));
    exec(db, QStringLiteral("CREATE TABLE \"%1\" (%2)").arg(table, cols.join(QStringLiteral(", "))));
}

void TTable::DeleteTable() {
    CheckInactive("DeleteTable");
    exec(Db().db, QStringLiteral("DROP TABLE IF EXISTS \"%1\"").arg(SqlName()));
}

void TTable::EmptyTable() {
    exec(Db().db, QStringLiteral("DELETE FROM \"%1\"").arg(SqlName()));
    // The records in memory and their rowids no longer have rows behind them, so an open table is
    // read again.
    if (Active()) Reload();
}

void TTable::StartTransaction() {
    // The state belongs to the connection, so this also refuses when another object of the folder
    // began the transaction. SQLite does not nest BEGIN.
    if (InTransaction()) throw EDatabaseError(QStringLiteral("Транзакция уже начата"));
    exec(Db().db, QStringLiteral("BEGIN"));
}

void TTable::Commit() {
    if (!InTransaction()) throw EDatabaseError(QStringLiteral("Транзакция не начата"));
    exec(Db().db, QStringLiteral("COMMIT"));
}

void TTable::Rollback() {
    if (!InTransaction()) throw EDatabaseError(QStringLiteral("Транзакция не начата"));
    Database& db = Db();
    exec(db.db, QStringLiteral("ROLLBACK"));
    // Works on a copy, so a change to the list during a reload does not upset the loop. Reloading
    // is needed because rows posted in the transaction are gone and deleted ones are back, which
    // makes the remembered rowids wrong.
    const std::vector<TTable*> tables = db.openTables;
    for (TTable* t : tables) t->Reload();
}

// SQLite leaves autocommit mode at BEGIN and returns to it at COMMIT or ROLLBACK, also when it
// rolls back by itself after a serious error. No flag is kept here that could disagree with it.
bool TTable::InTransaction() const { return sqlite3_get_autocommit(Db().db) == 0; }

void TTable::OpenData() {
    const QString table = SqlName();
    if (!Exists()) throw EDatabaseError(QStringLiteral("Таблица \"%1\" не существует").arg(FTableName));
    // the fields are the table's columns, in their order
    FieldDefs().Clear();
    {
        // Columns 1, 2 and 3 of the result are the name, the declared type and the NOT NULL mark.
        // The definitions the caller had are replaced, so the fields follow the file.
        Stmt info(Db().db, QStringLiteral("PRAGMA table_info(\"%1\")").arg(table));
        while (info.step()) {
            const cds::TFieldDef d =
                fieldOfDeclared(QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(info.get(), 1))),
                                QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(info.get(), 2))));
            FieldDefs().Add(d.Name, d.DataType, d.Size, sqlite3_column_int(info.get(), 3) != 0);
        }
    }
    CreateDataSet();
    // A load that fails halfway closes the table, so a part of the rows is not taken for the
    // whole.
    try {
        LoadRows();
    } catch (...) {
        Close();
        throw;
    }
    // Listed only after a full load, and once: a table closed and opened again on the same folder
    // is still in the list.
    if (std::find(Db().openTables.begin(), Db().openTables.end(), this) == Db().openTables.end())
        Db().openTables.push_back(this);
}

// Expects a dataset without records: OpenData has just created it, and Reload has truncated it.
// FRowIds is indexed by record number, not by the row's place in the current order, so sorting
// does not disturb it.
void TTable::LoadRows() {
    FRowIds.clear();
    QStringList cols;
    for (int i = 0; i < FieldCount(); ++i)
        if (Fields().Fields(i)->FieldKind() == cds::fkData)
            cols << QStringLiteral("\"%1\"").arg(checkedName(Fields().Fields(i)->FieldName(), "поле"));
    Stmt st(
        Db().db,
        QStringLiteral("SELECT rowid, %1 FROM \"%2\" ORDER BY rowid").arg(cols.join(QStringLiteral(", ")), SqlName()));
    while (st.step()) {
        const uint32_t rec = BulkAppend();
        if (FRowIds.size() <= rec) FRowIds.resize(rec + 1, -1);
        FRowIds[rec] = sqlite3_column_int64(st.get(), 0);
        // Column 0 is the rowid, so data starts at 1. The counter moves only for fkData fields,
        // the same test that built the column list; the two must stay alike or values land in the
        // wrong fields.
        int c = 1;
        for (int i = 0; i < FieldCount(); ++i)
            if (Fields().Fields(i)->FieldKind() == cds::fkData) loadValue(*this, rec, i, st.get(), c++);
    }
    EndBulkLoad();
}

void TTable::Reload() {
    if (!Active()) return;
    // An edit not yet posted is dropped, since its record is about to be replaced.
    if (State() == cds::dsEdit || State() == cds::dsInsert) Cancel();
    // With no current record this is UINT32_MAX, which lies outside FRowIds, so current becomes -1
    // and the table stays on its first row.
    const uint32_t rec = RecordCount() > 0 && Row() >= 0 ? CurrentRecord() : UINT32_MAX;
    const int64_t current = rec < FRowIds.size() ? FRowIds[rec] : -1;
    TruncateRecords(0);
    LoadRows();
    First();
    if (current < 0) return;
    // The record is found again by rowid, as record numbers may shift: with rowids 1, 2, 3 and the
    // second current, removing row 1 moves rowid 2 from record 1 to record 0.
    for (uint32_t r = 0; r < FRowIds.size(); ++r)
        if (FRowIds[r] == current) {
            const int row = RowOfRecord(r);
            // The row may exist and yet not be in the current view; then RowOfRecord is negative
            // and the first row stays current. SetRecNo counts from 1.
            if (row >= 0) SetRecNo(row + 1);
            return;
        }
}

// Writes all data fields of the current record, changed or not. A failing statement raises before
// FRowIds is touched, so the same record can be corrected and posted again.
void TTable::StorePost(uint32_t rec, bool inserted) {
    sqlite3* db = Db().db;
    QStringList cols, marks;
    std::vector<const cds::TField*> fields;
    for (int i = 0; i < FieldCount(); ++i) {
        const cds::TField* f = Fields().Fields(i);
        if (f->FieldKind() != cds::fkData) continue;
        fields.push_back(f);
        cols << QStringLiteral("\"%1\"").arg(checkedName(f->FieldName(), "поле"));
    }
    // A record with no known row is inserted even when it was not newly added, because an UPDATE
    // would have no rowid to aim at.
    if (inserted || rec >= FRowIds.size() || FRowIds[rec] < 0) {
        for (qsizetype i = 0; i < cols.size(); ++i) marks << QStringLiteral("?");
        Stmt st(db, QStringLiteral("INSERT INTO \"%1\" (%2) VALUES (%3)")
                        .arg(SqlName(), cols.join(QStringLiteral(", ")), marks.join(QStringLiteral(", "))));
        for (size_t i = 0; i < fields.size(); ++i) bindField(st.get(), int(i) + 1, *fields[i]);
        st.step();
        if (FRowIds.size() <= rec) FRowIds.resize(rec + 1, -1);
        // Must be read straight after the insert: SQLite keeps one last rowid for the connection,
        // which other tables share.
        FRowIds[rec] = sqlite3_last_insert_rowid(db);
        return;
    }
    QStringList sets;
    for (const QString& c : cols) sets << c + QStringLiteral(" = ?");
    Stmt st(db, QStringLiteral("UPDATE \"%1\" SET %2 WHERE rowid = ?").arg(SqlName(), sets.join(QStringLiteral(", "))));
    for (size_t i = 0; i < fields.size(); ++i) bindField(st.get(), int(i) + 1, *fields[i]);
    // The rowid is the last mark of the statement: with 8 data fields they take 1 to 8 and it
    // takes 9.
    sqlite3_bind_int64(st.get(), int(fields.size()) + 1, FRowIds[rec]);
    st.step();
}

void TTable::StoreDelete(uint32_t rec) {
    if (rec >= FRowIds.size() || FRowIds[rec] < 0) return;
    Stmt st(Db().db, QStringLiteral("DELETE FROM \"%1\" WHERE rowid = ?").arg(SqlName()));
    sqlite3_bind_int64(st.get(), 1, FRowIds[rec]);
    st.step();
    // Cleared only after the delete succeeded; a failure raises above and keeps the link to the
    // row.
    FRowIds[rec] = -1;
}

// ---------------------------------------------------------------- TQuery

TQuery::TQuery(QObject* owner) : cds::TClientDataSet(owner) {}
TQuery::~TQuery() = default;

void TQuery::SetDatabaseName(const QString& name) {
    if (name == FDatabaseName) return;
    Close();
    FDb.reset();
    FDatabaseName = name;
}

Database& TQuery::Db() {
    if (!FDb) FDb = databaseOf(FDatabaseName);
    return *FDb;
}

// Stored in upper case, as prepared() looks names up: setting "key" and then "KEY" replaces one
// value.
void TQuery::SetParam(const QString& name, const Variant& value) { FParams[name.toUpper()] = value; }

Variant TQuery::Param(const QString& name) const {
    auto it = FParams.find(name.toUpper());
    return it == FParams.end() ? Variant() : it->second;
}

namespace {
// The statement with every named parameter bound; a parameter without a value raises.
std::unique_ptr<Stmt> prepared(sqlite3* db, const QString& sql, const std::map<QString, Variant>& params) {
    if (sql.trimmed().isEmpty()) throw EDatabaseError(QStringLiteral("Текст запроса пуст"));
    auto st = std::make_unique<Stmt>(db, sql);
    for (int i = 1; i <= sqlite3_bind_parameter_count(st->get()); ++i) {
        // SQLite's name includes the leading mark, so raw + 1 turns ":key" into "key". A name used
        // several times has one number and is bound once. A bare "?" has no name and is looked up
        // under an empty one. Values set for names the text does not use are ignored.
        const char* raw = sqlite3_bind_parameter_name(st->get(), i);
        const QString name = raw ? QString::fromUtf8(raw + 1).toUpper() : QString();
        auto it = params.find(name);
        if (it == params.end()) throw EDatabaseError(QStringLiteral("Не задано значение параметра \"%1\"").arg(name));
        bindVariant(st->get(), i, it->second);
    }
    return st;
}
} // namespace

int TQuery::ExecSQL() {
    Close();
    sqlite3* db = Db().db;
    auto st = prepared(db, FSQL.Text(), FParams);
    // Runs to the end; rows that the statement may return are passed over.
    while (st->step()) {}
    FRowsAffected = sqlite3_changes(db);
    return FRowsAffected;
}

void TQuery::OpenData() {
    sqlite3* db = Db().db;
    auto st = prepared(db, FSQL.Text(), FParams);
    const int n = sqlite3_column_count(st->get());
    // Checked before the first step, so a statement such as UPDATE given to Open is refused
    // without having run.
    if (n == 0) throw EDatabaseError(QStringLiteral("Запрос не возвращает набор данных"));
    // the rows first: a column without a declared type takes the kind of its values
    std::vector<std::vector<Variant>> rows;
    while (st->step()) {
        std::vector<Variant> row(static_cast<size_t>(n));
        for (int c = 0; c < n; ++c) {
            sqlite3_stmt* s = st->get();
            switch (sqlite3_column_type(s, c)) {
            case SQLITE_INTEGER:
                row[size_t(c)] = Variant(qint64(sqlite3_column_int64(s, c)));
                break;
            case SQLITE_FLOAT:
                row[size_t(c)] = Variant(sqlite3_column_double(s, c));
                break;
            case SQLITE_NULL:
                row[size_t(c)] = Variant::Null();
                break;
            default:
                row[size_t(c)] = Variant(QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(s, c)),
                                                           sqlite3_column_bytes(s, c)));
            }
        }
        rows.push_back(std::move(row));
    }
    FieldDefs().Clear();
    for (int c = 0; c < n; ++c) {
        const QString name = QString::fromUtf8(sqlite3_column_name(st->get(), c));
        // SQLite knows a declared type only for a result column taken directly from a table
        // column. For an expression such as AMOUNT * 2 it is null, and the values decide.
        const char* decl = sqlite3_column_decltype(st->get(), c);
        cds::TFieldDef d;
        if (decl) {
            d = fieldOfDeclared(name, QString::fromUtf8(decl));
        } else {
            d.Name = name;
            // Stays when the values are integers or nulls, or when there are no rows. One text
            // value makes the column a string, even beside numbers; otherwise one real makes it a
            // float. The single value "xA" gives ftString of size 2.
            d.DataType = cds::ftLargeint;
            bool text = false, real = false;
            int longest = 1;
            for (const auto& row : rows) {
                const Variant& v = row[size_t(c)];
                text = text || v.IsString();
                real = real || (!v.IsNull() && !v.IsInteger() && !v.IsString());
                if (v.IsString()) longest = std::max(longest, int(v.ToString().size()));
            }
            if (text) {
                d.DataType = cds::ftString;
                d.Size = longest;
            } else if (real) {
                d.DataType = cds::ftFloat;
            }
        }
        FieldDefs().Add(d.Name, d.DataType, d.Size);
    }
    CreateDataSet();
    for (const auto& row : rows) {
        const uint32_t rec = BulkAppend();
        for (int c = 0; c < n; ++c) {
            const Variant& v = row[size_t(c)];
            const cds::TFieldType t = Fields().Fields(c)->DataType();
            // SQLite has no date or boolean kind of its own, so these arrive as plain numbers and
            // are turned into what the field holds: 45291 in a DATE column becomes a date, and 1
            // in a BOOLEAN column becomes true.
            if (!v.IsNull() && (t == cds::ftDate || t == cds::ftTime || t == cds::ftDateTime))
                BulkSetValue(rec, c, Variant::FromDate(v.ToDouble()));
            else if (!v.IsNull() && t == cds::ftBoolean)
                BulkSetValue(rec, c, Variant(v.ToDouble() != 0));
            else
                BulkSetValue(rec, c, v);
        }
    }
    EndBulkLoad();
    First();
}

// The loaded rows carry no rowid, so there is no row to write to. Edit itself is not stopped here;
// the refusal comes at Post, and Cancel gives up the change.
void TQuery::StorePost(uint32_t, bool) {
    throw EDatabaseError(QStringLiteral("Набор данных запроса только для чтения"));
}
void TQuery::StoreDelete(uint32_t) { throw EDatabaseError(QStringLiteral("Набор данных запроса только для чтения")); }

} // namespace localdb
