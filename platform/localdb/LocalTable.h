// Local tables and queries: client datasets kept in the SQLite file of a folder.
//
//   localdb::TTable t;
//   t.SetDatabaseName(folder);
//   t.SetTableName("docs.db");            // the table "docs"
//   if (!t.Exists()) {
//       t.FieldDefs().Add("KEY", cds::ftString, 32);
//       t.FieldDefs().Add("AMOUNT", cds::ftCurrency);
//       t.CreateTable();
//   }
//   t.Open();
//   t.SetIndexFieldNames("KEY");
//   if (!t.FindKey({key})) { t.Append(); ...; t.Post(); }   // written at once
//
// Every table and query object opened on one folder shares one connection, so a transaction
// started through one of them covers the others.
#pragma once

#include "cds/ClientDataSet.h"

#include <QString>

#ifndef Q_MOC_RUN // moc does not read the C++20 library headers
#include "rtl/StringList.h"

#include <cstdint>
#include <map>
#include <memory>
#include <vector>
#endif

namespace localdb {

struct Database;

class TTable : public cds::TClientDataSet {
    Q_OBJECT
public:
    explicit TTable(QObject* owner = nullptr);
    ~TTable() override;

    // The folder of the database (empty: the current folder) and the table's file name (its
    // name without extension names the table). Changing either closes the table.
    QString DatabaseName() const { return FDatabaseName; }
    void SetDatabaseName(const QString& name);
    QString TableName() const { return FTableName; }
    void SetTableName(const QString& name);

    bool Exists() const;
    // Makes the table from FieldDefs (an existing table of that name is replaced); the table
    // stays closed.
    void CreateTable();
    void DeleteTable(); // on a closed table
    void EmptyTable();  // every row, open or closed

    // The folder database's transaction; Rollback reads its open tables again.
    void StartTransaction();
    void Commit();
    void Rollback();
    bool InTransaction() const;

    // Reads the rows again, keeping the current record where it still exists.
    void Reload();

protected:
    void OpenData() override;
    void StorePost(uint32_t rec, bool inserted) override;
    void StoreDelete(uint32_t rec) override;

private:
    void CheckInactive(const char* what) const;
    Database& Db() const; // the connection of the folder, opened on first use
    QString SqlName() const;
    void LoadRows();

    QString FDatabaseName, FTableName;
    mutable std::shared_ptr<Database> FDb;
    std::vector<int64_t> FRowIds; // the row of every stored record (-1: not stored)
};

class TQuery : public cds::TClientDataSet {
    Q_OBJECT
public:
    explicit TQuery(QObject* owner = nullptr);
    ~TQuery() override;

    QString DatabaseName() const { return FDatabaseName; }
    void SetDatabaseName(const QString& name);
    rtl::TStringList& SQL() { return FSQL; }
    // Named parameters (":NAME" in the text, names without regard to case).
    void SetParam(const QString& name, const rtl::Variant& value);
    rtl::Variant Param(const QString& name) const;
    void ClearParams() { FParams.clear(); }

    // Runs a statement that returns no rows; the number of rows it changed.
    int ExecSQL();
    int RowsAffected() const { return FRowsAffected; }

protected:
    // Open runs the statement and loads its rows (read-only).
    void OpenData() override;
    void StorePost(uint32_t rec, bool inserted) override;
    void StoreDelete(uint32_t rec) override;

private:
    Database& Db();
    QString FDatabaseName;
    std::shared_ptr<Database> FDb;
    rtl::TStringList FSQL;
    std::map<QString, rtl::Variant> FParams; // upper-case names
    int FRowsAffected = 0;
};

} // namespace localdb
