// The 65N file import: a text file of documents whose lines carry numbered
// requisites (classification codes, territory, taxpayer data, amounts) is
// checked against reference datasets the script loaded, and the amounts are
// added into a local table, one row per distinct combination of year,
// month and codes.
//
// The import runs in one transaction of the receiving table. A line that
// cannot be read (a category or status that is not a number) is reported with
// its line number and skipped; afterwards, when any line was skipped, the rows
// are kept only when KeepGoodLines is set, else the table is left as it was.
// An amount that cannot be read is written as 0, and the user log says so; a
// document whose date cannot be decoded is left out. A reference dataset that
// is missing or not open refuses the import with its name. A cancellation or
// any other failure leaves the table as it was.
#pragma once

#include <memory>

#include "Worga/Un_PlanExchUtils.h"
#include "rtl/Currency.h"

#include <QString>

struct sqlite3;
namespace localdb {
class THeldDatabase;
}
struct sqlite3_stmt;

namespace cds {
class TClientDataSet;
}
namespace localdb {
class TTable;
}

namespace worga {

class TFmStdDataForm;

// The receiving table: the fields KEY, FIN_YEAR, MONTH, TERRITORY, KADMD_CODE,
// KD_CODE, KESD_CODE, REFKIND_ID, OKVED_CODE, CATEGORY, STATUS and AMOUNT;
// one row per KEY.
class TDocuments65N {
public:
    struct Row {
        QString Key;
        int FinYear = 0;
        int Month = 0;
        QString Territory, KadmdCode, KdCode, KesdCode, RefKindId, OkvedCode, Category, Status;
        rtl::Currency Amount;
    };
    virtual ~TDocuments65N() = default;
    virtual bool FindKey(const QString& key, rtl::Currency* amount = nullptr) = 0;
    virtual void Append(const Row& row) = 0;
    virtual void SetAmount(const QString& key, rtl::Currency amount) = 0;
    virtual void Begin() = 0;
    virtual void Commit() = 0;
    virtual void Rollback() = 0;
};

// A local table a script hands over: open, with its current index on KEY
// (checked when made), written through the table's own fields.
class TLocalTable65N : public TDocuments65N {
public:
    explicit TLocalTable65N(localdb::TTable& table);
    bool FindKey(const QString& key, rtl::Currency* amount = nullptr) override;
    void Append(const Row& row) override;
    void SetAmount(const QString& key, rtl::Currency amount) override;
    void Begin() override;
    void Commit() override;
    void Rollback() override;

private:
    localdb::TTable& table_;
};

// The receiving table straight in an SQLite file.
class TTable65N : public TDocuments65N {
public:
    // Opens (and creates when missing) the table in the database file; the
    // table name must be an identifier.
    TTable65N(const QString& fileName, const QString& tableName);
    ~TTable65N() override;
    TTable65N(const TTable65N&) = delete;
    TTable65N& operator=(const TTable65N&) = delete;

    bool FindKey(const QString& key, rtl::Currency* amount = nullptr) override;
    void Append(const Row& row) override;
    void SetAmount(const QString& key, rtl::Currency amount) override;
    int RecordCount();
    std::vector<Row> Rows(); // in key order
    void Begin() override;
    void Commit() override;
    void Rollback() override;

private:
    void exec(const QString& sql);
    // the statements of the import loop, prepared once
    sqlite3_stmt* statement(sqlite3_stmt*& cached, const QString& sql);
    std::unique_ptr<localdb::THeldDatabase> held_;
    sqlite3* db_ = nullptr;
    QString table_;
    sqlite3_stmt* find_ = nullptr;
    sqlite3_stmt* insert_ = nullptr;
    sqlite3_stmt* update_ = nullptr;
};

struct TImport65NRefs {
    cds::TClientDataSet* cdsKADMD = nullptr;
    cds::TClientDataSet* cdsKD = nullptr;
    cds::TClientDataSet* cdsKESD = nullptr;
    cds::TClientDataSet* cdsTerritoryOKATO = nullptr;
    cds::TClientDataSet* cdsTerritoryOKTMO = nullptr;
    cds::TClientDataSet* cdsCatTax = nullptr;
    cds::TClientDataSet* cdsStatTax = nullptr;
    cds::TClientDataSet* cdsPlanInRefKind = nullptr;
    cds::TClientDataSet* cdsOKVED = nullptr;
};

struct TImport65NOptions {
    QString FExcludeRefKind, FExcludeKD, FExcludeKADMD;
    bool chkExcludeRefKind = false, chkExcludeKD = false, chkExcludeKADMD = false;
    bool chkGroupByKADMD = false, chkNoOKVED = false, cbCollectedLog = false;
    // Keep the rows of the good lines when some lines were skipped.
    bool KeepGoodLines = false;
};

struct TImport65NResult {
    int Taken = 0;    // amount lines that went into the table
    int Skipped = 0;  // lines that could not be read
    bool Kept = true; // false: the table was left as it was
    // documents left out whole because their date could not be read; the rest of the file
    // is taken all the same (only unreadable lines make the import all or nothing)
    int DocumentsSkipped = 0;
};

TImport65NResult ProcessFile65N(const QString& FileName, TDocuments65N& Documents, TFmStdDataForm& Form,
                                TTermList& Terms, const TImport65NRefs& Refs, const TImport65NOptions& Options);

} // namespace worga
