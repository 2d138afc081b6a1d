#pragma once
// Program log, server-call trace, free log writers, busy state; application
// checks, process start, folder choice, file size, number formatting in any
// base, IN-list builders, the tax-field normaliser and the host-name lookup.

#include <QString>
#include <QStringList>
#include <atomic>
#include <mutex>
#include <vector>

#include "support/SupportState.h"
#include "xmldom/XmlDom.h"

namespace uikit {
class SingleInstance;
}

namespace zembo {

// ---- program log, trace, free writers ------------------------------------

// The program log is written only while true (the shell sets it at start-up).
inline bool& LogFileEnabled = gSupportState.LogFileEnabled;

// The process-wide re-entrant lock of every log append and of the trace state.
std::recursive_mutex& LogLock();

// Time stamps come from rtl::Now() (tests fix it with rtl::SetClock).
// "dd.mm.yyyy hh:nn:ss.zzz" of a time.
QString LogTimeText(double time);

// Files of the program's own beside the executable (the log, the script
// stack): there when this user may write them there, otherwise under the same
// name in the user's data folder, $XDG_DATA_HOME/QimExchange
// (~/.local/share/QimExchange). A file that exists beside the program must be
// writable by this user; a new one needs a writable folder, and so does one
// that is replaced whole (replacedWhole: written anew and renamed).
QString ProgramFileName(const QString& name, bool replacedWhole);
// The mode such a file gets when the program creates it, whatever the umask:
// its owner and group may read and write it (several users of a group folder
// share one log), others nothing. A file that exists keeps its mode.
constexpr int kProgramFileMode = 0660;
// The mode a program's file gets when created: kProgramFileMode beside the
// program (or wherever a group shares it), but 0600 in the user's own data
// folder, where no one else has any business reading it.
int ProgramFileModeOf(const QString& fileName);

// The program log: the executable's path with the extension ".Log" unless set,
// placed as ProgramFileName says (worked out once for the process). A log the
// program creates may be read and written by its owner and group, by no one
// else (a group folder shared by several users keeps one log); the mode of a
// log that exists is left as its owner made it.
QString ProgramLogFileName();
void SetProgramLogFileName(const QString& fileName); // empty restores the default
// The previous log (the program log's name followed by ".1"): where a log
// that reaches the size limit while the program runs is moved aside.
QString PreviousProgramLogFileName();

// The text with its control characters (line breaks among them) written as
// visible escapes ("\r", "\n", "\x1b"): a logged value cannot begin a line
// of its own. A tab stays.
QString VisibleControls(const QString& text);

// One program-log line, its control characters made visible; elapsed is a duration in days (0 when none).
// Throws rtl::EInOutError with rtl's message of a failed write (the file and
// the system's reason) when the file cannot be written.
// The file stays open for the process; a line is written out at once.
void QimExchangeLog(const QString& text, double elapsed = 0);
// The first failed write of the program log in this process (the message:
// the file and the system's reason), empty while none failed and once it is
// told. Many a line is written where its failure cannot stop the work (a
// notice, a summary, the report of another failure); a program that tells
// its user about failed writes says this one before it ends, once.
QString ProgramLogFailure();
// The failure was told: ProgramLogFailure() is empty from now on.
void ProgramLogFailureTold();
// Whether a program log of that size is over the limit: from 50,000,128 bytes
// on (the size counted in whole blocks of 128 bytes). At start-up the program
// deletes such a log; while it runs, a line that finds the log over the limit
// moves it aside to the previous log first, once per process (a run never
// loses its own lines; after that the log grows until the next start).
bool ProgramLogOverLimit(qint64 size);

extern const QString DateTimeLogPlaceholder; // "%DateTimeLog%"

void _LogQueryFile(const QString& fileName);
QString _GetLogQueryFile();
// Whether a trace file is set (the trace lines are written at all).
bool _LogQueryActive();
void _LogQueryPrefix(const QString& prefix);
QString _GetLogQueryPrefix();

void _LogQueryStartProc(const QString& name, bool withTime = true);
void _LogQueryEndProc(const QString& name, bool withTime = true);
void _LogQueryProcParam(const QString& name, const QString& value, bool withTime = false);
void _LogQueryProcParamXml(const QString& name, const QString& value, bool withTime = false);
void _LogQueryProcResult(const QString& value, bool withTime = false);
void _LogQueryProcResultXml(const QString& value, bool withTime = false);
void _LogQueryXml(const QString& text, bool withTime = false);
void _LogQueryStart(const QString& text, bool withTime = true);
void _LogQueryEnd(const QString& text, bool withTime = true);
void _LogQuery(const QString& text, bool withTime = true);

// Appends text as one line (placeholder replaced when withTime); failures are silent.
void _Log(const QString& fileName, const QString& text, bool withTime);
// Appends "dd.mm.yyyy hh:nn:ss.zzz message"; throws rtl::EInOutError on failure.
void WriteLogFile(const QString& fileName, const QString& message);

// ---- busy state ------------------------------------------------------------

inline bool& AppEnable = gSupportState.AppEnable;       // true while the application is idle
inline bool& CursorEnable = gSupportState.CursorEnable; // while false the cursor stack is frozen

void SetCursor(int cursor);
void RestCursor();
int CursorStackDepth();
void SetAppDisable();
void SetAppEnable();

// Set when the session ends (a signal) while an unattended run is under
// way: the run ends the packet it is on and stops; cleared by the next run.
// The program's signal handler sets it at once, so both are lock-free.
inline std::atomic<bool> StopAfterPacket{false};
// An unattended run is under way (the program's window is in its action).
inline std::atomic<bool> UnattendedRunUnderWay{false};
// The unattended run under way is a load: its script owns the loop over the
// files, so it learns of the end of the session from its Terminated, read
// between two files; LoadStopTold records that it was told (it stopped there).
inline std::atomic<bool> UnattendedLoadUnderWay{false};
inline std::atomic<bool> LoadStopTold{false};
static_assert(std::atomic<bool>::is_always_lock_free);

// Disables the application for a scope (SetAppDisable / SetAppEnable).
class BusyScope {
public:
    BusyScope() { SetAppDisable(); }
    ~BusyScope() { SetAppEnable(); }
    BusyScope(const BusyScope&) = delete;
    BusyScope& operator=(const BusyScope&) = delete;
};

// ---- application checks ------------------------------------------------------

// The single-instance lock while this instance holds it (null otherwise).
inline std::unique_ptr<uikit::SingleInstance>& AppMutex = gSupportState.AppMutex;
// True when another instance holds the lock of that name (it is asked to come
// to the front); false when this instance now holds it. A lock taken before
// stays held: the locks of one process add up and live as long as it. Also
// true when no lock of this user's own could be taken (SupportState().
// AppMutexRefusal says why): the run does not go on unguarded.
bool CheckAppMutex(const QString& name);
// Gives every lock up (before the shell restarts itself).
void CloseAppMutex();
// The descriptors of every lock held, for the program this one starts in its
// place (uikit::startDetached): held by both until this one's CloseAppMutex,
// so never free between them. KeepAppMutex when that program did not start.
std::vector<int> HandOverAppMutex();
void KeepAppMutex();

// The server's version and database type, filled by the login.
inline QString& Qim_Version = gSupportState.Qim_Version;
inline QString& Qim_Db = gSupportState.Qim_Db;

// The program's own version.
extern const QString ProgramVersion; // "2.52.0.8"

// Checks the client dataset library (qimcds) and its product version "7.1".
void CheckMidas();
// CheckMidas for the library of that name (bare, as the loader looks it up).
void CheckMidasLibrary(const QString& name);
// The version check of CheckMidas on a library file already found.
void CheckMidasFile(const QString& path);
// The bank message library: its file (beside the program first), empty when there is none.
QString PaxelLibraryPath();
// Loads the bank message library and registers its classes in the user's registry store (called
// by nothing; the installer's step is qim-regsvr). Raises when it is missing or refuses.
void CheckPaxel();

// Starts fileName with params (split like a command line, passed whole).
// Working folder: the file's folder, or the executable's folder for a bare name.
// Returns whether the process started; with wait, returns after it ended.
bool ShellExecute(const QString& fileName, const QString& params, bool wait);

// The folder chooser; false when cancelled (folder unchanged). flags unused.
bool ChooseFolder(const QString& title, QString& folder, int flags = 0);

// The exact size of a file in bytes, 0 when it does not exist (under the log lock).
qint64 GetFileSize(const QString& fileName);

// Digits of value in base (2..36), zero-padded to at least length.
QString IntToFromat(qint64 value, int base, int length);
// The lowest digits of value in base, exactly length of them.
QString IntToSS(qint64 value, int base, int length);

// ---- IN lists -------------------------------------------------------------------
// The caller starts text with "(" + field + " In(" and counter 0, calls an adder per
// value (the values go to its parameter list in the same order) and ends with EndInRefSql.
void AddInRefSql(int& counter, QString& text, const QString& value = QString());
void AddInRefSqlField(int& counter, QString& text, const QString& value, const QString& field);
void EndInRefSql(QString& text);
// Inline values: only integers are accepted (anything else raises EConvertError).
void AddInRefSqlEx(int& counter, QString& text, const QString& value, const QString& field, int blockSize);

// ---- the rest ---------------------------------------------------------------------

// Empties the tax attributes of payment elements whose payer status is "0" or empty
// while their budget code is a real one (recursively, children first).
void Check_Author_Id(const xmldom::Node& element);

// Dotted IPv4 text of the host's first address; empty when it cannot be resolved.
QString GetIPFromHost(const QString& hostName);

// CompareVersionEx of the two versions.
int CompareVersion(const QString& version, const QString& otherVersion);

} // namespace zembo
