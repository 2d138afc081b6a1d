// Server access and session of the client: the session values, opening and
// closing the session, the one job call ExecXML (system flag, multi-budget
// wrap, error replies, ignorable errors, re-login), the connection settings,
// document procedures and access checks, XML date texts and the SQL query
// layer. Everything runs on the GUI thread.
#pragma once

#include "QimLib/QueryCachMD5.h"
#include "rtl/CodePage.h"
#include "rtl/DateUtils.h"
#include "rtl/Exception.h"
#include "rtl/Variant.h"
#include "support/PQueryUtilsEx.h"
#include "xmldom/XmlDom.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QProgressBar;

namespace cds {
class TClientDataSet;
}

namespace qimlib {

// ---------------------------------------------------------------- session values

// The session's values, one set per process. The program and its scripts use
// the names below; each refers into this one struct, so ResetSessionValues()
// (called by KandriFinalization) puts every one back to its start-up value.
struct TSessionValues {
    bool Initialized = false;
    rtl::TDateTime Work_Date = 0;
    QString Budget_Id; // decimal text
    QString Budget_Name;
    QString Budget_Year;      // four digits
    QString Budget_List;      // " 0=0 " or an IN condition over P.Budget_Id
    QString vBudget_List_SQL; // the same with "?" placeholders
    rtl::Variant vBudget_List_SQLParams;
    int64_t User_Id = 0;
    QString User_Name;
    QString FBudgetTree;
    bool vExpSchedule_DenyProcWithEmptyBoxFrom = false;
    QString Qim2ClntIni;      // full name of the settings file loaded last
    QString vIgnoreQimErrors; // ";512;51;" : codes confirmed without asking
    bool vProcessTransactJobCach = false;
    // Settings lines (name=value) of the settings file loaded last. Never logged.
    QStringList ClientIniParams;
    // Attempts of one ExecXML call before it gives up with the last error
    // (confirmed ignorable errors and re-logins each cost one).
    int vExecXMLMaxAttempts = 16;
    // Tuning values of the dataset caches and the compressed replies.
    int vDataSetCachSize = 1000;
    int vDataSetRecCountLoadCach = 1000;
    int vClientDataSetCachNum = 0;
    int64_t vCDATASizeMemory = 10485760;
    int vMaxLengthFieldValue = 10240;
};

// The storage behind SessionValues(); use the accessor or the names.
extern TSessionValues gSessionValues;
inline TSessionValues& SessionValues() { return gSessionValues; }
void ResetSessionValues();

inline bool& Initialized = gSessionValues.Initialized;
inline rtl::TDateTime& Work_Date = gSessionValues.Work_Date;
inline QString& Budget_Id = gSessionValues.Budget_Id;
inline QString& Budget_Name = gSessionValues.Budget_Name;
inline QString& Budget_Year = gSessionValues.Budget_Year;
inline QString& Budget_List = gSessionValues.Budget_List;
inline QString& vBudget_List_SQL = gSessionValues.vBudget_List_SQL;
inline rtl::Variant& vBudget_List_SQLParams = gSessionValues.vBudget_List_SQLParams;
inline int64_t& User_Id = gSessionValues.User_Id;
inline QString& User_Name = gSessionValues.User_Name;
inline QString& FBudgetTree = gSessionValues.FBudgetTree;
inline bool& vExpSchedule_DenyProcWithEmptyBoxFrom = gSessionValues.vExpSchedule_DenyProcWithEmptyBoxFrom;
inline QString& Qim2ClntIni = gSessionValues.Qim2ClntIni;
inline QString& vIgnoreQimErrors = gSessionValues.vIgnoreQimErrors;
inline bool& vProcessTransactJobCach = gSessionValues.vProcessTransactJobCach;
// On: the program log keeps whole jobs. Off (the default): jobs that carry packets (EXCHARHIV,
// EXCHQUERY) are logged by their root element and its attributes only, document jobs
// (DOCUMENT) by the attributes that name the document and the action (no amounts, accounts or
// texts). The program sets it from its developer log switch; the session's reset leaves it alone.
extern bool vLogWholeJobs;
inline int& vExecXMLMaxAttempts = gSessionValues.vExecXMLMaxAttempts;
inline int& vDataSetCachSize = gSessionValues.vDataSetCachSize;
inline int& vDataSetRecCountLoadCach = gSessionValues.vDataSetRecCountLoadCach;
inline int& vClientDataSetCachNum = gSessionValues.vClientDataSetCachNum;
inline int64_t& vCDATASizeMemory = gSessionValues.vCDATASizeMemory;
inline int& vMaxLengthFieldValue = gSessionValues.vMaxLengthFieldValue;

inline QStringList& ClientIniParams() { return gSessionValues.ClientIniParams; }

// ---------------------------------------------------------------- windows of the login issue

// What the session core asks of the user interface. Unset members mean the
// feature is not there (no login window: no re-login; no confirmation: an
// ignorable error not in vIgnoreQimErrors is raised).
struct TSessionUi {
    // Interactive login (QimLogin) with a settings file name; false = refused.
    std::function<bool(const QString& settingsFile)> Login;
    // Re-login after a closed session (QimReloginLogin); set = the login window exists.
    std::function<bool()> Relogin;
    // The confirmation window of an ignorable error; true = ignore.
    std::function<bool(const QString& message)> ConfirmIgnore;
    // The connection choice: given the settings file, its current text and the
    // connections file (already loaded), returns the new settings text when the
    // user applied a connection, nothing when cancelled.
    std::function<std::optional<QString>(const QString& settingsFile, const QString& currentText,
                                         class TConnectionsFile& connections)>
        ChooseConnection;
};
TSessionUi& SessionUi();

// ---------------------------------------------------------------- session

void InitializeServer(const QString& user, const QString& password, const QString& settingsFile,
                      rtl::TDateTime workDate, int64_t budgetId);
// Anonymous session ("nobody", empty password, now, budget 0).
void InitializeServer(const QString& settingsFile);
void FinalizeServer();
// Sends one job; budgetId empty = the session's budget. Raises rtl::Exception.
QString ExecXML(const QString& job, const QString& budgetId = QString());
// The same with the job (well-formed) and the reply in UTF-8: the reply
// reaches the caller as the server wrote it, never made a text on the way.
QByteArray ExecXMLUtf8(const QByteArray& job, const QString& budgetId = QString());
// The failure after which what the server did is not known: the job was
// sent and what came back is not its answer. The server may have done the
// job (a gateway's page, a cut reply after its commit), so whoever deletes
// or publishes on the job's outcome does neither on this failure and leaves
// it to a later run that asks the server. The server's own refusal (an
// error reply) is a plain Exception. Scripts tell the two apart by the
// class: "except on E: EQimUnknownOutcome do ...".
class EQimUnknownOutcome : public rtl::Exception {
public:
    using rtl::Exception::Exception;
    const char* ClassName() const noexcept override { return "EQimUnknownOutcome"; }
    // Says what is known and what is not: no location header wraps it.
    bool Unlocated() const noexcept override { return true; }
};

// Raises (a plain failure: nothing was sent) when the reply check cannot
// read the job: its root element, and the job inside a wrap for another
// budget. Called before a job is sent.
void CheckJob(const QString& job);
void CheckJob(const QByteArray& job);
// Whether a job (a read one) may change what the server holds: every job
// but a query, the version, the rights or a reference; inside a wrap as well.
bool ChangesServer(const QString& job);
bool ChangesServer(const QByteArray& job);

// Raises EQimUnknownOutcome when a reply (not an error reply) is not the
// answer to its job: empty, cut, not XML, a web page, another root than the
// job's kind answers with, without an attribute that kind must carry or
// with a negative count, an archive answer naming another packet or
// counting more documents than the job sent, a wrapped answer for another
// budget than the job's. The failure names the job. A reply that begins as
// an error reply but holds no XML document after its prefix fails with its
// whole text, as an unknown outcome too. Every reply that enters is held to
// it before it is used or kept in a cache.
void CheckReply(const QString& job, const QString& reply);
void CheckReply(const QByteArray& job, const QByteArray& reply);
// Raises the same failure for the wrapped job when its wrap holds other
// than one answer (the reader of the wrap counts the elements it holds).
[[noreturn]] void RaiseWrapNotOneAnswer(const QString& wrappedJob, int elements);
// The same failure, for the wrapped job, with the reason given (a wrap the
// XML reader cannot read whole).
[[noreturn]] void RaiseWrappedNotAnswer(const QString& wrappedJob, const QString& fault);
// What the program log keeps of a job (see vLogWholeJobs).
QString JobForProgramLog(const QString& job);
// The same for a job in well-formed UTF-8.
QString JobForProgramLogUtf8(const QByteArray& job);
void ProcessTransactJobCachClear();
// Deletes a temporary file: false when opening or deleting it failed.
bool DoDeleteTempFile(const QString& fileName);
// Closes the session and frees the caches (the shell calls it at exit).
void KandriFinalization();
// The unit's start: shared query, Budget_Year emptied, FBudgetTree restored
// for it, the dataset cache list. Runs by itself when the application
// object is made.
void KandriInitialization();

// The password digest Login sends: "ver3:" + MD5 of the CP1251 bytes, upper-case hex.
QString PasswordDigest(const QString& password);

// ---------------------------------------------------------------- connection settings

// Where the settings loader looks: the shell fills these from the command
// line list and the configuration folder; defaults are the process's
// arguments and the executable's folder.
struct TSettingsEnvironment {
    std::function<QStringList()> CommandLine; // program path first
    std::function<QString()> ExeFolder;
    std::function<QString()> GetDirConfig;
    std::function<void(const QString&)> SetDirConfig; // the folder of "/dir=" for this run
    std::function<QString()> UserConfigFolder;        // where the connections file may lie
};
TSettingsEnvironment& SettingsEnvironment();

void LoadClientIniParams(const QString& fileName);
void LoadClientIniParams();
void CheckClientIniParamsEx(const QString& settingsFile, QStringList& lines);
void ResetClientIniParamsEx();
// Value of the first line whose name matches (case-insensitive), "" when none.
QString ClientIniValue(const QString& name);

// The "password" of the settings file, honoured only when the file is
// readable and writable by its owner alone; warning tells why it is (not)
// used. The password is never logged or shown.
struct TClientIniPassword {
    QString password;
    QString warning;
};
TClientIniPassword ClientIniPassword();

// The connections file "QimExchange.подключения": named sections of settings
// lines and the current connection.
class TConnectionsFile {
public:
    static const QString FileName; // "QimExchange.подключения"

    void Load(const QString& fileName);
    void Save() const;
    QString Name() const { return FName; }
    QStringList Lines() const { return FLines; }
    QStringList Sections() const; // sorted
    QString Current() const;      // the section to select ("" when none)
    std::optional<QString> SectionText(const QString& section) const;
    // Writes "#CURRENT=section" over the first such line or as the first line, and saves.
    void Apply(const QString& section);
    // "Добавить в список" (append) / "Создать список": sections from the
    // Qim2Clnt.ini.* files of the folder; saves and reloads.
    void BuildFromFiles(bool append);

private:
    QString FName;
    QStringList FLines;
    rtl::TextFileEncoding FEncoding = rtl::TextFileEncoding::Cp1251; // written back as read
};

// ---------------------------------------------------------------- document procedures

QString ExecProc(const QString& procName, const rtl::Variant& pairs, const QString& budgetId = QString());
int DocumentAccessMode(int classId);
bool DocumentAction(int classId, int status, const QString& action);
int QimCompareVersion(const QString& version);

// ---------------------------------------------------------------- XML date texts

QString DateTimeToXML(rtl::TDateTime value);
rtl::TDateTime XMLToDateTime(const QString& text);
bool ParseDateTimeFromText(const QString& value, const QString& mask, rtl::TDateTime& result, QString& error);

// ---------------------------------------------------------------- queries

enum TRunQueryType { tpDate = 0, tpString = 1, tpLong = 2, tpInt = 3, tpCurr = 4 };

class TRunQueryItem {
public:
    TRunQueryItem(const rtl::Variant& value, TRunQueryType type) : FValue(value), FType(type) {}
    std::unique_ptr<TRunQueryItem> Clone() const;
    const rtl::Variant& Value() const { return FValue; }
    TRunQueryType Type() const { return FType; }

private:
    rtl::Variant FValue;
    TRunQueryType FType;
};

class TRunQuery : public zembo::TCustomRunQuery {
public:
    TRunQuery();
    ~TRunQuery() override;

    void addDate(rtl::TDateTime value) override;
    void addStr(const QString& value) override;
    void addLong(int64_t value) override;
    void addInt(int value) override;
    void addCurr(rtl::Currency value) override;
    void AddFromQuery(zembo::TCustomRunQuery* other) override;
    // The values of a parameter array as QueryParamArray gives them.
    void AddParamArray(const rtl::Variant& params);

    // addStr of each listed value, or of fieldText when the list is empty.
    void AddBookmark(const QStringList& values, const QString& fieldText);
    static QString AddSqlBookmark(const QStringList& values, const QString& field);
    void Clear();
    int Count() const { return int(FItems.size()); }
    const std::vector<std::unique_ptr<TRunQueryItem>>& Items() const { return FItems; }

    // The runquery job of the items; the list is emptied before sending.
    // Run gives the reply as the DOM writes it; RunDocument gives it loaded
    // into a document, read once, for callers that read the reply's nodes.
    // A reply that is not XML is a failure naming the query, never an empty
    // result. Failures of both name the method "Run".
    QString Run(const QString& sql);
    // A destination given: the reply's rows are to move under it
    // (xmldom::Document::loadXMLFor).
    xmldom::Document RunDocument(const QString& sql, const xmldom::Node& destination = xmldom::Node());
    // The query job of kind (1 runquery .. 4 runqueryzip) with the items:
    // PARAMDATA, PARAMTYPE and the SQL as a CDATA section.
    QString JobText(int kind, const QString& sql) const;
    // The parameter texts and type codes JobText writes.
    std::vector<std::pair<QString, int>> PreparedParams() const;

    // Dataset forms: the items and the SQL as a runqueryzip job, its rows
    // loaded into ds (created when not active, emptied first when
    // emptyFirst). Run empties the item list afterwards, also after a
    // failure; Run3 and Run4 leave it to the caller. The flags marked unused
    // are kept for the callers and have no effect.
    void Run(cds::TClientDataSet& ds, const QString& sql, bool emptyFirst, bool unused1 = false, bool unused2 = false);
    void Run(cds::TClientDataSet& ds, const QString& sql, const rtl::Variant& params, bool emptyFirst,
             bool unused1 = false, bool unused2 = false);
    void Run3(cds::TClientDataSet& ds, const QString& sql, bool emptyFirst, bool cache);
    void Run4(cds::TClientDataSet& ds, const QString& sql, bool emptyFirst, bool cache);
    // A query of its own with the list's values and the bar, run with Run4.
    static void Run3Ex(cds::TClientDataSet& ds, const QString& sql, const rtl::Variant& params, bool emptyFirst,
                       QProgressBar* bar, bool cache);

    void AttachProgressBar(QProgressBar* bar) { FProgressBar = bar; }
    QProgressBar* ProgressBar() const { return FProgressBar; }
    void DoProgressSet(int minimum, int maximum);
    void DoProgressShow(int position);

private:
    void checkBuild(); // the shared query takes values only inside a TQueryBuild
    std::vector<std::unique_ptr<TRunQueryItem>> FItems;
    QProgressBar* FProgressBar = nullptr;
};

// The shared query of the session. Values are added to it only inside a
// build (TQueryBuild): the outermost build starts with it empty and leaves it
// empty, whether it ran or failed between add and run, so no value of one
// build can ever reach a later query. Adding outside a build is refused.
TRunQuery& Query();

// One build of the shared query (adds, then runs), for C++ callers and for a
// script call that uses the shared query. Builds nest: a lookup window opened
// by a caller that added values runs them within the caller's build.
class TQueryBuild {
public:
    TQueryBuild();
    ~TQueryBuild();
    TQueryBuild(const TQueryBuild&) = delete;
    TQueryBuild& operator=(const TQueryBuild&) = delete;
    TRunQuery& operator*() const { return Query(); }
    TRunQuery* operator->() const { return &Query(); }
    static bool Open(); // true while a build is open
};

// kind: 1 runquery, 2 runqueryex, 3 runquerypack, 4 runqueryzip; other = runquery.
QString RunQueryCach(const QString& sql, const rtl::Variant& params, bool cach, int kind, const QString& extra);
QString RunQuery(const QString& sql, const rtl::Variant& params);
QString RunQuery(const QString& sql);
QString RunQuery2(int kind, const QString& sql, const rtl::Variant& params, const QString& extra);
QString RunQueryParams(const QString& sql, const rtl::Variant& params);
// Whether the session's user (User_Id) holds the right of that name. Only a
// row naming that user grants it; an answer with a row that does not (a
// bare row, another user) is no answer and raises, and no right is granted.
// sql: the question, with the user and the right as its two parameters and
// SYSUSER_ID as its column (empty: the usual one).
bool UserHasRight(const QString& rightName, const QString& sql = QString());
// The same read from the root of a rights query's answer whose rows carry
// SYSUSER_ID (sql: the query, named by the failure).
bool RightGrantedByRows(const xmldom::Node& root, const QString& rightName, const QString& sql);
// Dataset forms: the list's values and the SQL as a runqueryzip job whose
// rows go into ds (TRunQuery::Run3Ex); cache switches the job cache on for
// this one call. The flags marked unused have no effect.
void RunQuery(cds::TClientDataSet& ds, const QString& sql, const rtl::Variant& params, bool emptyFirst, bool unused,
              QProgressBar* bar, bool cache);
void RunQuery(cds::TClientDataSet& ds, const QString& sql, bool emptyFirst, bool unused, QProgressBar* bar, bool cache);
void RunQueryEx(cds::TClientDataSet& ds, const QString& sql, const rtl::Variant& params, bool emptyFirst,
                QProgressBar* bar, bool unused, bool cache);
// Empties the query cache (RunQueryCach with an empty SQL does the same).
void QueryCachClear();
// Whether the query cache was used since it was made or freed.
bool QueryCachHolds();
// Whether the answer to a job may be kept by a cache (the job cache, the
// query cache): a query that asks nothing of the exchange archive.
bool MayKeepAnswer(const QString& job);

// Value text and type code RunQueryCach sends for one list element (marked
// strings decoded); nothing for Null.
std::optional<std::pair<QString, int>> QueryParamOf(const rtl::Variant& value);
// Value texts and type codes of a parameter array (nested arrays flattened,
// Null passed over): what every query road sends for the same array.
std::vector<std::pair<QString, int>> QueryParamArray(const rtl::Variant& params);

// ---------------------------------------------------------------- compressed replies

// The rows of a runqueryzip reply, checked whole before any row is handed
// out: the CDATA markers, the name list, Base64, gzip, every length and the
// end of the payload. Failures raise rtl::Exception with a clear text.
struct TZipReply {
    bool empty = false;                        // empty section: no names, no rows
    QStringList names;                         // column names as sent
    std::vector<std::vector<QByteArray>> rows; // UTF-8 bytes of each value (Windows-1251 on the wire)
};
TZipReply DecodeZipReply(const QString& reply);

} // namespace qimlib
