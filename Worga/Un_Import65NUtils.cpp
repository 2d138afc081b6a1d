/*
 * Reads a text file into memory, splits it into documents and sums their amount lines in memory
 * before any row is written. run() walks the documents, documentDate() fixes the period,
 * requisite() sets the current codes line by line, and amountLine() combines whatever codes are
 * set at that moment, so codes must come before the amounts they apply to. Sums sit in pending_
 * until writePending() passes them to a TDocuments65N, which is either a direct SQLite table or a
 * script's local table. Begin() precedes the first key lookup, and Commit() or Rollback() ends the
 * run.
 */
#include "Worga/Un_Import65NUtils.h"

#include "Worga/Fm_StdDataForm.h"
#include "Worga/SQLParams.h"
#include "cds/ClientDataSet.h"
#include "localdb/LocalTable.h"
#include "rtl/CodePage.h"
#include "rtl/DateUtils.h"
#include "rtl/Exception.h"
#include "rtl/FileWrite.h"
#include "localdb/HeldDatabase.h"
#include "rtl/SysUtils.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QHash>
#include <QFile>
#include <QRegularExpression>

#include <sqlite3.h>

namespace worga {

// ---------------------------------------------------------------- the receiving table

namespace {
// A refusal recorded by the held database goes out in place of SQLite's own message, because it
// tells the real cause. Never returns, so callers need no branch after it.
[[noreturn]] void sqlFail(sqlite3* db, const QString& what) {
    if (const QString refusal = localdb::TakeDatabaseRefusal(); !refusal.isEmpty()) throw rtl::Exception(refusal);
    throw rtl::Exception(QStringLiteral("%1: %2").arg(what, db ? QString::fromUtf8(sqlite3_errmsg(db)) : QString()));
}

// A statement for one-off reads, finalized when it leaves scope, even by an exception. The
// statements of the import loop are kept by TTable65N::statement() instead.
struct Stmt {
    sqlite3_stmt* s = nullptr;
    Stmt(sqlite3* db, const QString& sql) {
        // The temporary UTF-8 buffer lives until the call ends, which is long enough because
        // SQLite does not need the text after preparing. On an error SQLite leaves s null, so the
        // throwing constructor leaks nothing although the destructor will not run.
        if (sqlite3_prepare_v2(db, sql.toUtf8().constData(), -1, &s, nullptr) != SQLITE_OK) sqlFail(db, sql);
    }
    ~Stmt() { sqlite3_finalize(s); }
    void text(int i, const QString& v) {
        const QByteArray b = v.toUtf8();
        sqlite3_bind_text(s, i, b.constData(), int(b.size()), SQLITE_TRANSIENT);
    }
};

} // namespace

// The table name is pasted into the SQL text, since a "?" cannot stand for a table name. It is
// therefore checked before the file is opened, and the other methods rely on that check.
TTable65N::TTable65N(const QString& fileName, const QString& tableName) : table_(tableName) {
    CheckIdentifier(tableName, QStringLiteral("таблица"));
    // in a folder others may write, or below one, no planted link is gone
    // through and the database's own files are held to the writer's rule
    held_ = std::make_unique<localdb::THeldDatabase>(fileName);
    // The handle is borrowed: held_ owns the connection, and nothing here closes db_ directly.
    db_ = held_->Handle();
    // PRIMARY KEY makes the lookup by KEY fast and refuses a second row with the same key. An
    // existing table is left as it is, so a column added here would not appear in databases made
    // earlier.
    exec(QStringLiteral("CREATE TABLE IF NOT EXISTS %1 (KEY TEXT PRIMARY KEY, FIN_YEAR INTEGER, MONTH INTEGER, "
                        "TERRITORY TEXT, KADMD_CODE TEXT, KD_CODE TEXT, KESD_CODE TEXT, REFKIND_ID TEXT, "
                        "OKVED_CODE TEXT, CATEGORY TEXT, STATUS TEXT, AMOUNT REAL)")
             .arg(table_));
}

TTable65N::~TTable65N() {
    // Statements go before the connection, because SQLite does not fully close a connection that
    // still has unfinalized ones. Finalizing a null pointer does nothing, so slots that were never
    // used are fine.
    for (sqlite3_stmt* st : {find_, insert_, update_}) sqlite3_finalize(st);
    held_.reset();
}

// Prepares on first use and keeps the result in the slot passed by reference. Later calls ignore
// sql, so a slot must always be used with the same text. The returned statement belongs to the
// table object and must not be finalized by the caller.
sqlite3_stmt* TTable65N::statement(sqlite3_stmt*& cached, const QString& sql) {
    if (!cached && sqlite3_prepare_v2(db_, sql.toUtf8().constData(), -1, &cached, nullptr) != SQLITE_OK)
        sqlFail(db_, sql);
    // SQLite refuses to bind to a statement that is still in the middle of a run, as the lookup is
    // after returning a row, so the reset has to come before new values are bound.
    sqlite3_reset(cached);
    sqlite3_clear_bindings(cached);
    return cached;
}

namespace {
void bindText(sqlite3_stmt* st, int i, const QString& v) {
    const QByteArray b = v.toUtf8();
    // SQLITE_TRANSIENT makes SQLite take its own copy. The buffer b is gone when this function
    // returns, while the statement is stepped later.
    sqlite3_bind_text(st, i, b.constData(), int(b.size()), SQLITE_TRANSIENT);
}
} // namespace

void TTable65N::exec(const QString& sql) {
    char* err = nullptr;
    if (sqlite3_exec(db_, sql.toUtf8().constData(), nullptr, nullptr, &err) != SQLITE_OK) {
        // The message is copied before sqlite3_free, since SQLite allocated it and the pointer is
        // dead afterwards.
        const QString msg = QString::fromUtf8(err ? err : "");
        sqlite3_free(err);
        if (const QString refusal = localdb::TakeDatabaseRefusal(); !refusal.isEmpty()) throw rtl::Exception(refusal);
        throw rtl::Exception(QStringLiteral("%1: %2").arg(sql, msg));
    }
}

// Leaves *amount untouched when the key is missing, and accepts a null pointer when only existence
// matters. KEY is unique, so one step settles the answer.
bool TTable65N::FindKey(const QString& key, rtl::Currency* amount) {
    sqlite3_stmt* st = statement(find_, QStringLiteral("SELECT AMOUNT FROM %1 WHERE KEY = ?").arg(table_));
    bindText(st, 1, key);
    const int rc = sqlite3_step(st);
    if (rc == SQLITE_ROW) {
        if (amount) *amount = rtl::Currency::FromDouble(sqlite3_column_double(st, 0));
        return true;
    }
    if (rc != SQLITE_DONE) sqlFail(db_, QStringLiteral("FindKey"));
    return false;
}

void TTable65N::Append(const Row& r) {
    sqlite3_stmt* st =
        statement(insert_, QStringLiteral("INSERT INTO %1 (KEY, FIN_YEAR, MONTH, TERRITORY, KADMD_CODE, KD_CODE, "
                                          "KESD_CODE, REFKIND_ID, OKVED_CODE, CATEGORY, STATUS, AMOUNT) VALUES (?, ?, "
                                          "?, ?, ?, ?, ?, ?, ?, ?, ?, ?)")
                               .arg(table_));
    bindText(st, 1, r.Key);
    sqlite3_bind_int(st, 2, r.FinYear);
    sqlite3_bind_int(st, 3, r.Month);
    // Parameters 1 to 3 are the key, year and month, the eight texts fill 4 to 11, and the amount
    // is 12. The order of this list must match the column order in the INSERT, because nothing
    // else ties a value to its column.
    int i = 4;
    for (const QString* v :
         {&r.Territory, &r.KadmdCode, &r.KdCode, &r.KesdCode, &r.RefKindId, &r.OkvedCode, &r.Category, &r.Status})
        bindText(st, i++, *v);
    sqlite3_bind_double(st, 12, r.Amount.ToDouble());
    if (sqlite3_step(st) != SQLITE_DONE) sqlFail(db_, QStringLiteral("Append"));
}

// An UPDATE that matches no row also ends in SQLITE_DONE, so the key must be known to exist. The
// import calls this just for keys that FindKey() found.
void TTable65N::SetAmount(const QString& key, rtl::Currency amount) {
    sqlite3_stmt* st = statement(update_, QStringLiteral("UPDATE %1 SET AMOUNT = ? WHERE KEY = ?").arg(table_));
    sqlite3_bind_double(st, 1, amount.ToDouble());
    bindText(st, 2, key);
    if (sqlite3_step(st) != SQLITE_DONE) sqlFail(db_, QStringLiteral("Post"));
}

int TTable65N::RecordCount() {
    Stmt st(db_, QStringLiteral("SELECT COUNT(*) FROM %1").arg(table_));
    return sqlite3_step(st.s) == SQLITE_ROW ? sqlite3_column_int(st.s, 0) : 0;
}

std::vector<TTable65N::Row> TTable65N::Rows() {
    std::vector<Row> out;
    Stmt st(db_, QStringLiteral("SELECT KEY, FIN_YEAR, MONTH, TERRITORY, KADMD_CODE, KD_CODE, KESD_CODE, REFKIND_ID, "
                                "OKVED_CODE, CATEGORY, STATUS, AMOUNT FROM %1 ORDER BY KEY")
                     .arg(table_));
    // A NULL column gives a null pointer, which fromUtf8 turns into an empty string.
    auto txt = [&](int c) { return QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st.s, c))); };
    while (sqlite3_step(st.s) == SQLITE_ROW) {
        Row r;
        r.Key = txt(0);
        r.FinYear = sqlite3_column_int(st.s, 1);
        r.Month = sqlite3_column_int(st.s, 2);
        r.Territory = txt(3);
        r.KadmdCode = txt(4);
        r.KdCode = txt(5);
        r.KesdCode = txt(6);
        r.RefKindId = txt(7);
        r.OkvedCode = txt(8);
        r.Category = txt(9);
        r.Status = txt(10);
        r.Amount = rtl::Currency::FromDouble(sqlite3_column_double(st.s, 11));
        out.push_back(r);
    }
    return out;
}

// A plain BEGIN is deferred in SQLite: the write lock is taken at the first write, not here. As
// the import writes its rows at the end, other readers and writers are disturbed for a short time.
void TTable65N::Begin() { exec(QStringLiteral("BEGIN")); }
void TTable65N::Commit() { exec(QStringLiteral("COMMIT")); }
void TTable65N::Rollback() { exec(QStringLiteral("ROLLBACK")); }

// ---------------------------------------------------------------- a script's local table

TLocalTable65N::TLocalTable65N(localdb::TTable& table) : table_(table) {
    if (!table.Active())
        throw rtl::Exception(QStringLiteral("ProcessFile65N: таблица \"%1\" не открыта").arg(table.TableName()));
    // FindKey() searches on the table's current index, so an index on another field, or on KEY
    // plus further fields, is refused at once. The letter case of the name does not matter.
    if (table.IndexFieldNames().compare(QLatin1String("KEY"), Qt::CaseInsensitive) != 0)
        throw rtl::Exception(
            QStringLiteral("ProcessFile65N: текущий индекс таблицы \"%1\" не по полю KEY").arg(table.TableName()));
}

// A hit also moves the table to the found record, and SetAmount() depends on that.
bool TLocalTable65N::FindKey(const QString& key, rtl::Currency* amount) {
    table_.CheckBrowseMode();
    if (!table_.FindKey({rtl::Variant(key)})) return false;
    if (amount) *amount = table_.FieldByName(QStringLiteral("AMOUNT"))->AsCurrency();
    return true;
}

void TLocalTable65N::Append(const Row& r) {
    table_.Append();
    try {
        auto set = [this](const char* name, const rtl::Variant& v) {
            table_.FieldByName(QString::fromLatin1(name))->SetValue(v);
        };
        set("KEY", r.Key);
        set("FIN_YEAR", r.FinYear);
        set("MONTH", r.Month);
        set("TERRITORY", r.Territory);
        set("KADMD_CODE", r.KadmdCode);
        set("KD_CODE", r.KdCode);
        set("KESD_CODE", r.KesdCode);
        set("REFKIND_ID", r.RefKindId);
        set("OKVED_CODE", r.OkvedCode);
        set("CATEGORY", r.Category);
        set("STATUS", r.Status);
        table_.FieldByName(QStringLiteral("AMOUNT"))->SetAsCurrency(r.Amount);
        table_.Post();
    } catch (...) {
        // Drops the half-filled record so the table does not stay in insert mode, then passes the
        // error on for the import to roll back.
        table_.Cancel();
        throw;
    }
}

void TLocalTable65N::SetAmount(const QString& key, rtl::Currency amount) {
    // Edit() works on the current record, so the search comes first to move there. Unlike the
    // SQLite table, a missing key is an error here.
    if (!FindKey(key)) throw rtl::Exception(QStringLiteral("ProcessFile65N: строка %1 не найдена").arg(key));
    table_.Edit();
    try {
        table_.FieldByName(QStringLiteral("AMOUNT"))->SetAsCurrency(amount);
        table_.Post();
    } catch (...) {
        table_.Cancel();
        throw;
    }
}

void TLocalTable65N::Begin() { table_.StartTransaction(); }
void TLocalTable65N::Commit() { table_.Commit(); }
void TLocalTable65N::Rollback() { table_.Rollback(); }

// ---------------------------------------------------------------- the import

namespace {

// Marks a code that was not found. amountLine() drops the amount when one of the current codes
// holds this value.
const QString kUnknown = QStringLiteral("-1");
const QString kZero = QStringLiteral("0");

// Holds the state of a single import. The sums, counters and last year are not reset by run(), so
// a new object is needed for another file. The constructor arguments are kept by reference and
// must outlive the object.
class Import65N {
public:
    Import65N(TDocuments65N& docs, TFmStdDataForm& form, TTermList& terms, const TImport65NRefs& refs,
              const TImport65NOptions& o)
        : docs_(docs), form_(form), terms_(terms), refs_(refs), o_(o) {}

    TImport65NResult run(const QString& fileName);

private:
    // every line trimmed and upper-cased once, when the file is read
    const QString& line(int i) const { return lines_.at(i); }
    void log(const QString& s) {
        // cbCollectedLog silences these messages about codes and amounts. Unreadable lines and
        // document date problems go straight to WriteUserLog and are shown regardless.
        if (!o_.cbCollectedLog) form_.WriteUserLog(s);
    }
    // A line that cannot be read: always reported, and counted.
    void bad(int i, const QString& what) {
        ++result_.Skipped;
        form_.WriteUserLog(QStringLiteral("Строка %1 пропущена: %2").arg(i + 1).arg(what));
    }
    // The reference datasets are searched on their current index (the first index field, exact
    // text); each is read once into a table of key -> ID (the first record of a key wins, as the
    // search in index order finds it). The import never changes them.
    struct Lookup {
        QHash<QString, QString> ids;
    };
    QHash<cds::TClientDataSet*, Lookup> lookups_;
    QString found_; // the ID of the last key found
    using RefSet = cds::TClientDataSet* TImport65NRefs::*;
    // A dataset the script did not give or did not open cannot be searched: the import is
    // refused, naming the argument, rather than taking every code as unknown and ending well.
    cds::TClientDataSet* dataset(RefSet which) const {
        cds::TClientDataSet* ds = refs_.*which;
        if (ds && ds->Active()) return ds;
        static const std::pair<RefSet, const char*> names[] = {
            {&TImport65NRefs::cdsKADMD, "cdsKADMD"},
            {&TImport65NRefs::cdsKD, "cdsKD"},
            {&TImport65NRefs::cdsKESD, "cdsKESD"},
            {&TImport65NRefs::cdsTerritoryOKATO, "cdsTerritoryOKATO"},
            {&TImport65NRefs::cdsTerritoryOKTMO, "cdsTerritoryOKTMO"},
            {&TImport65NRefs::cdsCatTax, "cdsCatTax"},
            {&TImport65NRefs::cdsStatTax, "cdsStatTax"},
            {&TImport65NRefs::cdsPlanInRefKind, "cdsPlanInRefKind"},
            {&TImport65NRefs::cdsOKVED, "cdsOKVED"}};
        QString name;
        for (const auto& [m, n] : names)
            if (m == which) name = QString::fromLatin1(n);
        throw rtl::Exception(ds ? QStringLiteral("ProcessFile65N: справочник %1 не открыт").arg(name)
                                : QStringLiteral("ProcessFile65N: справочник %1 не задан").arg(name));
    }
    // Builds the table of a dataset on the first search in it, then answers from memory. The match
    // is exact, and the file's lines are upper-cased, so a key with lower-case letters is not
    // matched. A dataset without an ID field still answers whether a key exists, with an empty ID.
    // On a miss found_ keeps its earlier value.
    bool find(RefSet which, const QString& text) {
        cds::TClientDataSet* ds = dataset(which);
        auto it = lookups_.find(ds);
        if (it == lookups_.end()) {
            Lookup l;
            const auto keys = ds->SortFields();
            if (keys.empty()) throw rtl::Exception(QStringLiteral("Нет активного индекса"));
            cds::TField* key = ds->FieldByName(keys.front().first);
            cds::TField* id = ds->FindField(QStringLiteral("ID"));
            for (int r = 0; r < ds->RecordCount(); ++r) {
                const uint32_t rec = ds->RecordOfRow(r);
                const QString k = key->AsStringOfRecord(rec);
                if (!l.ids.contains(k)) l.ids.insert(k, id ? id->AsStringOfRecord(rec) : QString());
            }
            it = lookups_.insert(ds, l);
        }
        auto hit = it->ids.constFind(text);
        if (hit == it->ids.constEnd()) return false;
        found_ = *hit;
        return true;
    }
    // The argument is not used: the result belongs to the last successful find(), so call this
    // straight after it, before another search overwrites found_.
    QString idOf(RefSet) const { return found_; }
    // Returns the code itself, not its ID; the dataset serves to prove that the code exists. An
    // empty value counts as unknown without a search.
    QString kbkPart(RefSet ds, const QString& value, const QString& field) {
        if (value.isEmpty() || !find(ds, value)) {
            log(QStringLiteral("Значение кбк-поля %1 равное %2 отсутствует в соответствующем справочнике")
                    .arg(field, value));
            return kUnknown;
        }
        return value;
    }
    bool documentDate(int i);
    void requisite(int i);
    void amountLine(int number, const QString& value);
    void taxpayer(int i, const QString& value, RefSet ds, QString& target, const QString& message);

    TDocuments65N& docs_;
    TFmStdDataForm& form_;
    TTermList& terms_;
    const TImport65NRefs& refs_;
    const TImport65NOptions& o_;
    QStringList lines_;
    TImport65NResult result_;
    // The row to be written with its running sum. exists tells whether the key was in the table
    // when first met, and so whether writePending() updates or appends.
    struct Pending {
        TDocuments65N::Row row;
        bool exists = false;
    };
    QHash<QString, Pending> pending_;
    QElapsedTimer sincePump_;
    void writePending() {
        for (const Pending& p : std::as_const(pending_)) {
            // For an existing row the sum already includes the stored amount, so overwriting is
            // correct. The hash has no fixed order, which does no harm because every entry has its
            // own key text.
            if (p.exists)
                docs_.SetAmount(p.row.Key, p.row.Amount);
            else
                docs_.Append(p.row);
        }
    }
    int lastYear_ = -1;
    // the document's current values
    int year_ = 0, month_ = 0;
    QString refKind_, territory_, category_, status_, kadmd_, kd_, kesd_, okved_;
    bool okato_ = false;
};

// Sets year_ and month_ from text laid out as DD.MM.YYYY after the first eight characters. For
// "15.01.2024" it reads month 1 and year 2024 and stores month 12 of 2023; "15.03.2024" gives
// month 2 of 2024. The day is not read, and day 1 is used just to validate the month and year.
// False means that the document is to be left out.
bool Import65N::documentDate(int i) {
    const QString text = line(i).mid(8).trimmed();
    rtl::TDateTime d = 0;
    bool ok = false;
    const int month = text.mid(3, 2).toInt(&ok);
    int year = 0;
    if (ok) year = text.mid(6, 4).toInt(&ok);
    if (!ok || !rtl::TryEncodeDate(year, month, 1, d)) {
        form_.WriteUserLog(QStringLiteral("Невозможно распознать год и месяц в заголовке документа"));
        ++result_.DocumentsSkipped;
        return false;
    }
    // the data belong to the month before the date
    year_ = month == 1 ? year - 1 : year;
    month_ = month == 1 ? 12 : month - 1;
    // Planning terms are loaded again only when the year changes, so a file within one year asks
    // for them once. The starting value -1 of lastYear_ makes the first document load them.
    if (year_ != lastYear_) {
        terms_.clear();
        GetTermsByYear(3, year_, terms_);
        lastYear_ = year_;
    }
    if (terms_.empty()) {
        form_.WriteUserLog(
            QStringLiteral("Для финансового года %1 текущего файла не найдено периодов планирования").arg(year_));
        return false;
    }
    return true;
}

void Import65N::taxpayer(int i, const QString& value, RefSet ds, QString& target,
                         const QString& message) {
    bool ok = false;
    const int n = value.toInt(&ok);
    if (!ok) {
        bad(i, QStringLiteral("значение \"%1\" не является целым числом").arg(value));
        return;
    }
    // Going through a number drops leading zeros: "01" becomes "1", searched first as "1;2" and
    // then as "1;0". Text that is not a number goes to bad() and leaves target as it was, which
    // after the document's reset means unknown.
    const QString t = QString::number(n);
    if (find(ds, t + QStringLiteral(";2")) || find(ds, t + QStringLiteral(";0"))) {
        target = idOf(ds);
    } else {
        target = kUnknown;
        log(message.arg(value));
    }
}

void Import65N::amountLine(int number, const QString& value) {
    if (!find(&TImport65NRefs::cdsPlanInRefKind, QString::number(number))) {
        refKind_ = kUnknown;
        log(QStringLiteral("Не удалось получить код типа справочных данных по значению реквизита (%1)").arg(number));
        return;
    }
    refKind_ = idOf(&TImport65NRefs::cdsPlanInRefKind);
    rtl::Currency amount;
    if (!rtl::TryStrToCurr(value, amount)) {
        // the document is kept: its row gets the amount 0, and the user is told so
        log(QStringLiteral("Невозможно получить сумму документа. Документ будет сохранён с суммой равной нулю"));
        amount = rtl::Currency();
    }
    // An amount with an unknown code is dropped without being counted as taken or skipped, so it
    // does not affect whether the import is kept.
    for (const QString* v : {&refKind_, &territory_, &category_, &status_, &kadmd_, &kd_, &kesd_, &okved_})
        if (*v == kUnknown) return;
    auto excluded = [](const QString& list, bool exclude, const QString& v) {
        if (list.isEmpty()) return false;
        // The added commas make whole entries match: "1" is not found in "11,12", because
        // ",11,12," does not contain ",1,". Entries must therefore have no spaces around them. An
        // empty list lets everything through; otherwise the flag decides whether the listed codes
        // are dropped or are the only ones kept.
        const bool in = (u',' + list + u',').contains(u',' + v + u',');
        return exclude ? in : !in;
    };
    if (excluded(o_.FExcludeRefKind, o_.chkExcludeRefKind, refKind_) || excluded(o_.FExcludeKD, o_.chkExcludeKD, kd_) ||
        excluded(o_.FExcludeKADMD, o_.chkExcludeKADMD, kadmd_))
        return;
    // Grouping replaces the code by "0", so amounts that differ in KADMD alone share a row. The
    // exclusion above has already been applied to the real code.
    const QString& kadmd = o_.chkGroupByKADMD ? kZero : kadmd_;
    QString keyText;
    keyText.reserve(96);
    // The order of the parts and the ";" after each are part of the stored key: December 2023
    // starts with "2023;12;". Changing either gives other hashes, and rows already in the table
    // would no longer be found.
    keyText += QString::number(year_) + u';' + QString::number(month_) + u';';
    for (const QString* v : std::initializer_list<const QString*>{&territory_, &kadmd, &kd_, &kesd_, &refKind_, &okved_,
                                                                  &category_, &status_})
        keyText += *v + u';';
    // rows are gathered by their key text and written once at the end (one table operation per key)
    auto it = pending_.find(keyText);
    if (it == pending_.end()) {
        Pending p;
        TDocuments65N::Row& r = p.row;
        r.FinYear = year_;
        r.Month = month_;
        r.Territory = territory_;
        r.KadmdCode = kadmd;
        r.KdCode = kd_;
        r.KesdCode = kesd_;
        r.RefKindId = refKind_;
        r.OkvedCode = okved_;
        r.Category = category_;
        r.Status = status_;
        // KEY is the MD5 of the key text in code page 1251, as 32 upper-case hex digits. The
        // encoding and letter case must stay the same to match stored rows.
        r.Key = QString::fromLatin1(
            QCryptographicHash::hash(rtl::StringToCp1251(keyText), QCryptographicHash::Md5).toHex().toUpper());
        // The table is asked once per key, and its amount becomes the start of the sum. With 100
        // stored and lines of 20 and 5, a single update writes 125.
        p.exists = docs_.FindKey(r.Key, &r.Amount);
        if (!p.exists) r.Amount = rtl::Currency();
        it = pending_.insert(keyText, p);
    }
    it->row.Amount = it->row.Amount + amount;
    ++result_.Taken;
}

void Import65N::requisite(int i) {
    const QString& s = line(i);
    // A requisite is five digits, a colon and a value; other lines are passed over silently. The
    // length is tested first so that at(5) stays in range.
    if (s.size() < 6 || s.at(5) != u':') return;
    for (int k = 0; k < 5; ++k)
        if (!s.at(k).isDigit() || s.at(k).unicode() > '9') return;
    // isDigit() also accepts digits of other scripts, so the test above limits them to ASCII
    // before the conversion.
    const int number = s.left(5).toInt();
    const QString value = s.mid(6).trimmed();
    switch (number) {
    case 10100: {
        QString code = QStringLiteral("0");
        if (!o_.chkNoOKVED) {
            QString digits = value;
            digits.remove(u'.');
            static const QRegularExpression onlyDigits(QStringLiteral("^[0-9]+$"));
            if (onlyDigits.match(digits).hasMatch()) {
                // Short codes are filled with zeros on the right, then leading zeros vanish in the
                // number: "01.11" becomes "0111", "011100" and finally "11100". The reference keys
                // must have this form. A value with anything but digits and dots stays "0".
                if (digits.size() < 6) digits += QString(6 - digits.size(), u'0');
                code = QString::number(digits.toLongLong());
            }
        }
        okved_ = kbkPart(&TImport65NRefs::cdsOKVED, code, QStringLiteral("OKVED_CODE"));
        // An unknown OKVED falls back to "0", so unlike the other codes it never blocks an amount.
        if (okved_ == kUnknown) {
            okved_ = QStringLiteral("0");
            log(QStringLiteral("Значение кбк-поля OKVED_CODE заменено на 0"));
        }
        break;
    }
    case 10200:
        taxpayer(i, value, &TImport65NRefs::cdsStatTax, status_,
                 QStringLiteral("Не удалось получить код статуса налогоплательщика по значению реквизита (%1)"));
        break;
    case 10300:
        taxpayer(i, value, &TImport65NRefs::cdsCatTax, category_,
                 QStringLiteral("Не удалось получить код категории налогоплательщика по значению реквизита (%1)"));
        break;
    case 20100:
        if (find(&TImport65NRefs::cdsTerritoryOKATO, value)) {
            territory_ = idOf(&TImport65NRefs::cdsTerritoryOKATO);
            okato_ = true;
        } else {
            territory_ = kUnknown;
            log(QStringLiteral("Не удалось получить код территории по значению ОКАТО (%1)").arg(value));
        }
        break;
    case 20200:
        // A territory already found by OKATO wins over a later OKTMO line. If OKATO was not found,
        // OKTMO may still supply the territory.
        if (okato_) break;
        if (find(&TImport65NRefs::cdsTerritoryOKTMO, value)) {
            territory_ = idOf(&TImport65NRefs::cdsTerritoryOKTMO);
        } else {
            territory_ = kUnknown;
            log(QStringLiteral("Не удалось получить код территории по значению OKTMO (%1)").arg(value));
        }
        break;
    case 20300:
        try {
            // The value is cut by position: characters 1 to 3, 4 to 17 and 18 to 20. A value that
            // is too short yields empty parts, which kbkPart() reports as unknown.
            kadmd_ = kbkPart(&TImport65NRefs::cdsKADMD, value.mid(0, 3), QStringLiteral("KADMD_CODE"));
            kd_ = kbkPart(&TImport65NRefs::cdsKD, value.mid(3, 14), QStringLiteral("KD_CODE"));
            kesd_ = kbkPart(&TImport65NRefs::cdsKESD, value.mid(17, 3), QStringLiteral("KESD_CODE"));
        } catch (const std::exception&) {
            kadmd_ = kd_ = kesd_ = kUnknown;
            log(QStringLiteral("Невозможно получить значения КБК"));
        }
        break;
    default:
        if (number >= 30100 && number <= 50400) amountLine(number, value);
        break;
    }
}

TImport65NResult Import65N::run(const QString& fileName) {
    rtl::TReadFile f(fileName);
    if (!f.open(QIODevice::ReadOnly)) throw rtl::EFOpenError(QStringLiteral("%1: %2").arg(fileName, f.errorString()));
    // "\r\n" stands first so that a Windows line end counts as one break. Otherwise it would add
    // an empty line each time and the reported line numbers would be wrong.
    lines_ = rtl::Cp1251ToString(f.readAll()).split(QRegularExpression(QStringLiteral("\r\n|\n|\r")));
    if (!lines_.isEmpty() && lines_.last().isEmpty()) lines_.removeLast();
    // Upper-casing lets the "ИДФАЙЛ:" and "ИДДОК:" prefixes match in whatever case the file uses.
    // Blank lines are kept, so index plus one remains the line number in the file.
    for (QString& l : lines_) l = l.trimmed().toUpper();
    const int n = int(lines_.size());
    form_.SetProgressMinMax(0, n);
    int i = 0;
    while (i < n && line(i).isEmpty()) ++i;
    // A wrong header ends the run before the transaction begins. The caller gets zero counts and a
    // message in the user log, not an exception.
    if (i >= n || !line(i).startsWith(QStringLiteral("ИДФАЙЛ:"))) {
        form_.WriteUserLog(
            QStringLiteral("Первая непустая строка файла не является заголовком файла, либо неверный формат файла"));
        return result_;
    }
    // A file of 250000 lines moves the bar every 250 lines; below 1000 lines the step would be 0
    // and break the remainder below, hence the minimum of 1.
    const int step = std::max(1, n / 1000); // the bar moves in thousandths of the file
    docs_.Begin();
    try {
        ++i;
        for (;;) {
            // the window takes its events (and a cancel) at most every 50 ms, not after every document
            if (!sincePump_.isValid() || sincePump_.elapsed() >= 50) {
                form_.CheckInProcess();
                sincePump_.restart();
            }
            while (i < n && !line(i).startsWith(QStringLiteral("ИДДОК:"))) ++i;
            if (i >= n) break;
            // A document runs up to the next "ИДДОК:" line or the end of the file, and its date
            // must be on the line right after its heading. A heading with nothing after it is
            // passed over.
            int end = i + 1;
            while (end < n && !line(end).startsWith(QStringLiteral("ИДДОК:"))) ++end;
            const int dateLine = i + 1;
            if (dateLine < end && documentDate(dateLine)) {
                // Codes from the previous document must not carry over. All start as unknown
                // except OKVED, whose "0" lets a document without that requisite still be taken.
                refKind_ = territory_ = category_ = status_ = kadmd_ = kd_ = kesd_ = kUnknown;
                okved_ = QStringLiteral("0");
                okato_ = false;
                for (int k = dateLine; k < end; ++k) {
                    requisite(k);
                    if ((k + 1) % step == 0 || k + 1 == n) form_.SetProgressPos(k + 1);
                }
            }
            i = end;
        }
        result_.Kept = result_.Skipped == 0 || o_.KeepGoodLines;
        // Up to this point the import has only read from the table, so when lines were skipped and
        // KeepGoodLines is off, the rollback merely closes the transaction.
        if (result_.Kept) writePending();
        if (result_.Kept)
            docs_.Commit();
        else
            docs_.Rollback();
    } catch (...) {
        docs_.Rollback(); // a cancelled or failed import leaves the table as it was
        throw;
    }
    form_.WriteUserLog(QStringLiteral("Строк с суммами принято: %1, строк пропущено: %2%3")
                           .arg(result_.Taken)
                           .arg(result_.Skipped)
                           .arg(result_.Kept ? QString() : QStringLiteral(". Данные файла не сохранены")));
    return result_;
}

} // namespace

TImport65NResult ProcessFile65N(const QString& FileName, TDocuments65N& Documents, TFmStdDataForm& Form,
                                TTermList& Terms, const TImport65NRefs& Refs, const TImport65NOptions& Options) {
    // The importer lives just for this call, so its references to the caller's objects stay valid
    // throughout.
    return Import65N(Documents, Form, Terms, Refs, Options).run(FileName);
}

} // namespace worga
