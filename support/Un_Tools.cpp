#include "support/Un_Tools.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QProcess>
#include <QRegularExpression>

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <vector>

#include "olecom/OleCom.h"
#include "rtl/CodePage.h"
#include "rtl/CodeTrust.h"
#include "rtl/DateUtils.h"
#include "rtl/Exception.h"
#include "rtl/FileWrite.h"
#include "rtl/Home.h"
#include "rtl/SysUtils.h"
#include "script/fsScript.h"
#include "support/Un_CompareVersion.h"
#include "support/Un_FileInfo.h"
#include "uikit/Dialogs.h"
#include "uikit/Screen.h"
#include "uikit/SingleInstance.h"

#include <dlfcn.h>
#include <link.h>

namespace zembo {

namespace {
const QString kUnit = QStringLiteral("Un_Tools");
const QByteArray kCrLf = QByteArrayLiteral("\r\n");

struct TraceState {
    QString file;
    QString prefix;
};
TraceState& trace() {
    static TraceState s;
    return s;
}
QString& programLogSlot() {
    static QString s;
    return s;
}
std::vector<int>& cursorStack() {
    static std::vector<int> s;
    return s;
}

// Whether "password" stands in text in any case, as the case-blind
// expression sees it (the long s folds to "s"): a plain scan, since the
// library's case-blind search costs more than the rest of a log line.
bool mayHoldPassword(const QString& text) {
    static constexpr char kWord[] = "password";
    constexpr qsizetype kLength = sizeof kWord - 1;
    const auto folded = [](char16_t c) -> char16_t { return c == 0x17F ? u's' : c < 0x80 ? (c | 0x20) : c; };
    const QChar* s = text.constData();
    for (qsizetype i = 0; i + kLength <= text.size(); ++i) {
        qsizetype k = 0;
        while (k < kLength && folded(s[i + k].unicode()) == char16_t(kWord[k])) ++k;
        if (k == kLength) return true;
    }
    return false;
}

// Masks what must never reach the program log: password digests and
// password values of settings or job texts.
QString maskSecrets(QString text) {
    static const QRegularExpression digest(QStringLiteral("ver3:[0-9A-Fa-f]{32}"));
    static const QRegularExpression password(QStringLiteral("(password\\s*=\\s*)(\"[^\"]*\"|'[^']*'|[^\\s;,&]+)"),
                                             QRegularExpression::CaseInsensitiveOption);
    // Most lines hold neither: the expressions run only where one can match.
    if (text.contains(QLatin1String("ver3:"))) text.replace(digest, QStringLiteral("ver3:********"));
    if (mayHoldPassword(text))
        text.replace(password, QStringLiteral("\\1********"));
    return text;
}

} // namespace

QString VisibleControls(const QString& text) { return rtl::VisibleFileName(text); }

namespace {

// Writes bytes + CR LF in one write (a short write goes on where it
// stopped). Returns 0 or the errno of the failure.
int writeLineTo(int fd, const QByteArray& bytes) {
    QByteArray line;
    line.reserve(bytes.size() + 2);
    line += bytes;
    line += kCrLf;
    const char* p = line.constData();
    qsizetype left = line.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, size_t(left));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return n < 0 ? errno : EIO;
        p += n;
        left -= n;
    }
    return 0;
}

// Opens for appending (creating when needed) through the product's writer
// (in a folder another user may write no link is gone through and only a
// regular file with one name is appended to) and writes the line. Returns 0
// or the errno of the failure.
int appendLine(const QString& fileName, const QByteArray& bytes) {
    const int fd = rtl::OpenAppend(fileName);
    if (fd < 0) return errno;
    int error = writeLineTo(fd, bytes);
    if (::close(fd) != 0 && !error && errno != EINTR) error = errno;
    return error;
}

void appendLineOrRaise(const QString& fileName, const QByteArray& bytes) {
    if (const int error = appendLine(fileName, bytes)) throw rtl::EInOutError(rtl::FileWriteErrorText(fileName, error));
}

// The program log's file, open for the life of the process: each line goes
// out in one write of its own (nothing waits in a buffer). Before each line
// the name is looked at once (a stat): a file deleted or moved away under the
// open handle (by another instance) is noticed and the name opened anew, and
// the size seen there judges the limit. A log over the limit is moved aside
// to the previous file (one kept), never deleted, and only once per process,
// so that a run keeps every line it wrote; the deletion of an oversized log
// belongs to the program's start. A log this process creates gets its mode
// here, not from the umask: its owner and group may use it, others nothing.
// A log that exists keeps its mode (another member of the group may own it).
class ProgramLogFile {
public:
    ~ProgramLogFile() { close(); }

    void append(const QString& fileName, const QByteArray& bytes) {
        if (m_fd >= 0 && fileName != m_name) close();
        struct stat st {};
        if (m_fd >= 0 && !sameFile(st)) close();
        if (m_fd < 0) open(fileName, st);
        if (ProgramLogOverLimit(st.st_size) && !m_movedAside) {
            moveAside();
            open(fileName, st);
        }
        if (const int error = writeLineTo(m_fd, bytes)) {
            close();
            fail(fileName, error);
        }
    }
    void close() noexcept {
        if (m_fd >= 0) ::close(m_fd);
        m_fd = -1;
        m_name.clear();
        m_path.clear();
    }
    // Another log: it may be moved aside once again.
    void reset() noexcept {
        close();
        m_movedAside = false;
    }
    static QString previousFileName(const QString& fileName) { return fileName + QStringLiteral(".1"); }

    // The first failed write of this process, until it is told.
    static QString& firstFailure() {
        static QString text;
        return text;
    }
    static bool& failureTold() {
        static bool told = false;
        return told;
    }

private:
    [[noreturn]] static void fail(const QString& fileName, int error) {
        const QString text = rtl::NoteFileWriteError(fileName, error);
        if (firstFailure().isEmpty() && !failureTold()) firstFailure() = text;
        throw rtl::EInOutError(text);
    }
    // Why the folder of a file that could not be made is missing: the system's answer to making
    // its first missing folder (a refused mkdir, not the "no such file" of the open after it).
    static int missingFolderReason(const QString& fileName) {
        QStringList missing;
        for (QString folder = QFileInfo(fileName).absolutePath(); !QFileInfo::exists(folder);) {
            missing.prepend(folder);
            const QString up = QFileInfo(folder).absolutePath();
            if (up == folder) break;
            folder = up;
        }
        if (missing.isEmpty()) return ENOENT;
        if (const int made = rtl::MakeFolder(missing.first(), false); made != 0 && made != EEXIST) return made;
        return ENOENT;
    }
    // Whether the name still stands for the open file; st gets its state.
    bool sameFile(struct stat& st) const {
        return ::stat(m_path.constData(), &st) == 0 && st.st_dev == m_dev && st.st_ino == m_ino;
    }
    void open(const QString& fileName, struct stat& st) {
        close();
        const QByteArray path = QFile::encodeName(fileName);
        const int fd =
            rtl::OpenOrCreateShared(path, O_WRONLY | O_APPEND | O_CLOEXEC | O_NOCTTY, ProgramFileModeOf(fileName));
        if (fd < 0) fail(fileName, errno == ENOENT ? missingFolderReason(fileName) : errno);
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            const int error = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
            ::close(fd);
            fail(fileName, error);
        }
        m_fd = fd;
        m_name = fileName;
        m_path = path;
        m_dev = st.st_dev;
        m_ino = st.st_ino;
    }
    // Renames the open log to the previous file, unless another instance
    // has just done so: the rename is made under a lock on the file, for
    // the file the name still stands for.
    void moveAside() {
        m_movedAside = true;
        while (::flock(m_fd, LOCK_EX) != 0 && errno == EINTR) {}
        struct stat st {};
        if (sameFile(st) && ProgramLogOverLimit(st.st_size))
            rtl::RenameOver(QFile::decodeName(m_path), previousFileName(m_name));
        ::flock(m_fd, LOCK_UN);
    }

    int m_fd = -1;
    QString m_name;
    QByteArray m_path;
    dev_t m_dev = 0;
    ino_t m_ino = 0;
    bool m_movedAside = false;
};

ProgramLogFile& programLogFile() {
    static ProgramLogFile f;
    return f;
}

// The trace and _Log file writer ("Log__"): failures lose the line silently.
void writeLine(const QString& fileName, QString line, bool withTime) {
    try {
        if (withTime && line.contains(DateTimeLogPlaceholder))
            line.replace(DateTimeLogPlaceholder, LogTimeText(rtl::Now()));
        appendLine(fileName, rtl::StringToCp1251(line));
    } catch (...) { rtl::RaiseRoutine(kUnit, QStringLiteral("Log__")); }
}

enum class Depth { None, Deeper, Shallower };

// The trace line builder ("LogQuery__"). The line's text is made only when
// a trace file is set: most runs trace nothing, and the job texts and
// replies handed in can be long.
template <class Text> void traceLine(Text&& makeText, bool withTime, Depth depth) {
    std::lock_guard<std::recursive_mutex> lock(LogLock());
    TraceState& t = trace();
    try {
        if (!t.file.isEmpty()) {
            // One call, one line: a line break or another control character
            // in a query, a value or the prefix is written as the program
            // log writes it ("\r\n" visible), so that a value never starts
            // a line that reads as the trace's own.
            const QString body = VisibleControls(t.prefix + makeText());
            const QString line =
                withTime ? DateTimeLogPlaceholder + QLatin1Char(' ') + body : QString(24, QLatin1Char(' ')) + body;
            writeLine(t.file, line, withTime);
        }
    } catch (...) { rtl::RaiseRoutine(kUnit, QStringLiteral("LogQuery__")); }
    if (depth == Depth::Deeper) {
        t.prefix += QStringLiteral("   ");
    } else if (depth == Depth::Shallower) {
        t.prefix.chop(std::min<qsizetype>(3, t.prefix.size()));
    }
}

QString digitsOf(qint64 value, int base, int maxLength) {
    if (base < 2 || base > 36)
        throw rtl::EConvertError(QStringLiteral("Недопустимое основание системы счисления: %1").arg(base));
    QString digits;
    while (value > 0 && (maxLength < 0 || digits.size() < maxLength)) {
        const int d = static_cast<int>(value % base);
        digits.prepend(d < 10 ? QChar(u'0' + d) : QChar(u'A' + d - 10));
        value /= base;
    }
    return digits;
}

QString exeFolder() {
    return QCoreApplication::instance()
               ? QCoreApplication::applicationDirPath()
               : QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget().section(u'/', 0, -2);
}

// The field of an IN list opened as "(" + field + " In(".
QString openedField(const QString& text) {
    const int at = text.indexOf(QStringLiteral(" In("), 0, Qt::CaseInsensitive);
    if (!text.startsWith(QLatin1Char('(')) || at < 1) return QStringLiteral("P.Id");
    return text.mid(1, at - 1);
}

QString checkedInteger(const QString& value) {
    bool ok = false;
    const qlonglong v = value.trimmed().toLongLong(&ok);
    if (!ok) throw rtl::EConvertError(QStringLiteral("'%1' is not a valid integer value").arg(value));
    return QString::number(v);
}

// Writes value as width decimal digits at p and moves p past them.
void putDigits(QChar*& p, int value, int width) {
    for (int i = width - 1; i >= 0; --i, value /= 10) p[i] = QChar(u'0' + value % 10);
    p += width;
}

} // namespace

// ---- program log, trace, free writers ------------------------------------

const QString DateTimeLogPlaceholder = QStringLiteral("%DateTimeLog%");

std::recursive_mutex& LogLock() {
    static std::recursive_mutex m;
    return m;
}

// "dd.mm.yyyy hh:nn:ss.zzz", the time separator from the format settings:
// written digit by digit, as every log line carries one.
QString LogTimeText(double time) {
    rtl::Word year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, msec = 0;
    rtl::DecodeDateTime(time, year, month, day, hour, minute, second, msec);
    const QChar sep = rtl::FormatSettings().TimeSeparator;
    QString out(23, Qt::Uninitialized);
    QChar* p = out.data();
    putDigits(p, day, 2);
    *p++ = u'.';
    putDigits(p, month, 2);
    *p++ = u'.';
    if (year > 9999) return rtl::FormatDateTime(QStringLiteral("dd.mm.yyyy hh:nn:ss.zzz"), time);
    putDigits(p, year, 4);
    *p++ = u' ';
    putDigits(p, hour, 2);
    *p++ = sep;
    putDigits(p, minute, 2);
    *p++ = sep;
    putDigits(p, second, 2);
    *p++ = u'.';
    putDigits(p, msec, 3);
    return out;
}

namespace {
QString exePath() {
    return QCoreApplication::instance() ? QCoreApplication::applicationFilePath()
                                        : QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget();
}

// Whether this user (the effective one) may write the file or folder; root
// may write anything a read-only file system and the immutable flag allow.
bool writableByMe(const QString& path) {
    return ::faccessat(AT_FDCWD, QFile::encodeName(path).constData(), W_OK, AT_EACCESS) == 0;
}

// The user's own folder for the program's files: $XDG_DATA_HOME/QimExchange.
// Raises when the user has no home (never the root's "/.local/share").
QString userProgramFolder() { return rtl::UserBaseFolder("XDG_DATA_HOME", "/.local/share") + QStringLiteral("/QimExchange"); }

// Where the log goes when no name is set: worked out once for the process.
QString defaultProgramLogFileName() {
    const QFileInfo fi(exePath());
    return ProgramFileName((fi.suffix().isEmpty() ? fi.fileName() : fi.completeBaseName()) + QStringLiteral(".Log"),
                           false);
}
} // namespace

QString ProgramFileName(const QString& name, bool replacedWhole) {
    QString folder = QFileInfo(exePath()).path();
    QString beside = folder + QLatin1Char('/') + name;
    // an installed program's folder (PREFIX/lib/qimexchange) is the install's alone, whoever may
    // write there (root): what the run writes goes to the user's folder, and an uninstall of the
    // install's files leaves nothing behind
    const QFileInfo programFolder(folder);
    const bool installed = programFolder.fileName() == QLatin1String("qimexchange") &&
                           QFileInfo(programFolder.path()).fileName() == QLatin1String("lib");
    struct stat st {};
    const auto look = [&](const QString& path) { return ::lstat(QFile::encodeName(path).constData(), &st) == 0; };
    bool exists = look(beside);
    // The administrator's link at the name, beside the program or, for an
    // installed program, beside its links in PREFIX/bin (a log shared by a
    // group lies in a folder of its own): the file is where the link leads,
    // whether it exists yet or not, and what the program does to it
    // (creates, trims, moves aside) it does there; the link stays. Only a
    // link in a folder no other user may write is the administrator's.
    if (installed && !(exists && S_ISLNK(st.st_mode))) {
        const QString links = QFileInfo(programFolder.path()).path() + QStringLiteral("/bin");
        if (look(links + QLatin1Char('/') + name) && S_ISLNK(st.st_mode)) {
            folder = links;
            beside = links + QLatin1Char('/') + name;
            exists = true;
        } else {
            exists = look(beside);
        }
    }
    bool linked = false;
    for (int hop = 0; exists && S_ISLNK(st.st_mode) && hop < 8 && !rtl::OthersMayWriteFolder(QFile::encodeName(folder));
         ++hop) {
        const QString target = QFileInfo(beside).symLinkTarget();
        if (target.isEmpty()) break;
        beside = QDir::cleanPath(target);
        folder = QFileInfo(beside).path();
        exists = look(beside);
        linked = true;
    }
    // a link or other non-file that someone planted in a folder others may
    // write is not gone through: the user's own folder serves instead
    const bool planted =
        exists && !S_ISREG(st.st_mode) && rtl::OthersMayWriteFolder(QFile::encodeName(folder));
    if (!planted && (linked || !installed) &&
        (exists ? writableByMe(beside) && (!replacedWhole || writableByMe(folder)) : writableByMe(folder)))
        return beside;
    const QString data = userProgramFolder();
    QDir().mkpath(data);
    return data + QLatin1Char('/') + name;
}

int ProgramFileModeOf(const QString& fileName) {
    const QString data = rtl::FindUserBaseFolder("XDG_DATA_HOME", "/.local/share");
    return !data.isEmpty() && QFileInfo(fileName).absolutePath() == QDir(data + QStringLiteral("/QimExchange")).absolutePath()
               ? 0600
               : kProgramFileMode;
}

QString ProgramLogFileName() {
    std::lock_guard<std::recursive_mutex> lock(LogLock());
    if (!programLogSlot().isEmpty()) return programLogSlot();
    static const QString name = defaultProgramLogFileName();
    return name;
}

QString PreviousProgramLogFileName() { return ProgramLogFile::previousFileName(ProgramLogFileName()); }

void SetProgramLogFileName(const QString& fileName) {
    std::lock_guard<std::recursive_mutex> lock(LogLock());
    programLogSlot() = fileName;
    programLogFile().reset();
}

void QimExchangeLog(const QString& text, double elapsed) {
    if (!LogFileEnabled) return;
    std::lock_guard<std::recursive_mutex> lock(LogLock());
    const qint64 ms = std::llround(std::fabs(elapsed) * 86400000.0);
    QString title;
    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        title = app->applicationDisplayName();
    else
        title = QCoreApplication::applicationName();
    const QString masked = VisibleControls(maskSecrets(text));
    QString line;
    line.reserve(23 + 14 + 6 + title.size() + masked.size());
    line += LogTimeText(rtl::Now());
    // " [mm:ss:zzz]"
    QChar span[12];
    QChar* p = span;
    *p++ = u' ';
    *p++ = u'[';
    putDigits(p, int((ms / 60000) % 60), 2);
    *p++ = u':';
    putDigits(p, int((ms / 1000) % 60), 2);
    *p++ = u':';
    putDigits(p, int(ms % 1000), 3);
    *p++ = u']';
    line += QStringView(span, std::size(span));
    line += QStringLiteral(" - ");
    line += title;
    line += QStringLiteral(" - ");
    line += masked;
    programLogFile().append(ProgramLogFileName(), rtl::StringToCp1251(line));
}

QString ProgramLogFailure() {
    std::lock_guard<std::recursive_mutex> lock(LogLock());
    return ProgramLogFile::firstFailure();
}

void ProgramLogFailureTold() {
    std::lock_guard<std::recursive_mutex> lock(LogLock());
    ProgramLogFile::firstFailure().clear();
    ProgramLogFile::failureTold() = true;
}

bool ProgramLogOverLimit(qint64 size) { return (size / 128) * 128 > 50000000; }

void _LogQueryFile(const QString& fileName) {
    rtl::RunRoutine(kUnit, QStringLiteral("_LogQueryFile"), [&] {
        std::lock_guard<std::recursive_mutex> lock(LogLock());
        trace().file = fileName;
    });
}

bool _LogQueryActive() {
    std::lock_guard<std::recursive_mutex> lock(LogLock());
    return !trace().file.isEmpty();
}

QString _GetLogQueryFile() {
    return rtl::RunRoutine(kUnit, QStringLiteral("_GetLogQueryFile"), [&] {
        std::lock_guard<std::recursive_mutex> lock(LogLock());
        return trace().file;
    });
}

void _LogQueryPrefix(const QString& prefix) {
    rtl::RunRoutine(kUnit, QStringLiteral("_LogQueryPrefix"), [&] {
        std::lock_guard<std::recursive_mutex> lock(LogLock());
        trace().prefix = prefix;
    });
}

QString _GetLogQueryPrefix() {
    return rtl::RunRoutine(kUnit, QStringLiteral("_GetLogQueryPrefix"), [&] {
        std::lock_guard<std::recursive_mutex> lock(LogLock());
        return trace().prefix;
    });
}

void _LogQueryStartProc(const QString& name, bool withTime) {
    rtl::RunMethod(kUnit, QString(), QStringLiteral("_LogQueryStartProc"),
                   [&] { traceLine([&] { return QString(QStringLiteral("[SEXCH] Выполняется: ") + name); }, withTime, Depth::Deeper); });
}
void _LogQueryEndProc(const QString& name, bool withTime) {
    rtl::RunMethod(kUnit, QString(), QStringLiteral("_LogQueryEndProc"),
                   [&] { traceLine([&] { return QString(QStringLiteral("[E] Выполнено: ") + name); }, withTime, Depth::Shallower); });
}
void _LogQueryProcParam(const QString& name, const QString& value, bool withTime) {
    rtl::RunMethod(kUnit, QString(), QStringLiteral("_LogQueryProcParam"), [&] {
        traceLine([&] { return QString(QStringLiteral("[P] Параметр ") + name + QStringLiteral(" = ") + value); }, withTime, Depth::None);
    });
}
void _LogQueryProcParamXml(const QString& name, const QString& value, bool withTime) {
    rtl::RunMethod(kUnit, QString(), QStringLiteral("_LogQueryProcParamXml"), [&] {
        traceLine([&] { return QString(QStringLiteral("[PXML] Параметр ") + name + QStringLiteral(" = ") + value); }, withTime, Depth::None);
    });
}
void _LogQueryProcResult(const QString& value, bool withTime) {
    rtl::RunMethod(kUnit, QString(), QStringLiteral("_LogQueryProcResult"),
                   [&] { traceLine([&] { return QString(QStringLiteral("[R] Результат = ") + value); }, withTime, Depth::None); });
}
void _LogQueryProcResultXml(const QString& value, bool withTime) {
    rtl::RunMethod(kUnit, QString(), QStringLiteral("_LogQueryProcResultXml"),
                   [&] { traceLine([&] { return QString(QStringLiteral("[RXML] Результат = ") + value); }, withTime, Depth::None); });
}
void _LogQueryXml(const QString& text, bool withTime) {
    rtl::RunMethod(kUnit, QString(), QStringLiteral("_LogQueryXml"),
                   [&] { traceLine([&] { return QString(QStringLiteral("[XML] ") + text); }, withTime, Depth::None); });
}
void _LogQueryStart(const QString& text, bool withTime) {
    rtl::RunMethod(kUnit, QString(), QStringLiteral("_LogQueryStart"),
                   [&] { traceLine([&] { return QString(text); }, withTime, Depth::Deeper); });
}
void _LogQueryEnd(const QString& text, bool withTime) {
    rtl::RunMethod(kUnit, QString(), QStringLiteral("_LogQueryEnd"),
                   [&] { traceLine([&] { return QString(text); }, withTime, Depth::Shallower); });
}
void _LogQuery(const QString& text, bool withTime) {
    rtl::RunRoutine(kUnit, QStringLiteral("_LogQuery"), [&] { traceLine([&] { return QString(text); }, withTime, Depth::None); });
}

// A script's log entry is one line: a line break in its text is written
// visibly ("\\r", "\\n"), as the program log does, so that no text starts a
// line that reads as an entry of its own.
void _Log(const QString& fileName, const QString& text, bool withTime) {
    rtl::RunRoutine(kUnit, QStringLiteral("_Log"), [&] {
        std::lock_guard<std::recursive_mutex> lock(LogLock());
        writeLine(fileName, VisibleControls(text), withTime);
    });
}

void WriteLogFile(const QString& fileName, const QString& message) {
    std::lock_guard<std::recursive_mutex> lock(LogLock());
    appendLineOrRaise(fileName,
                      rtl::StringToCp1251(LogTimeText(rtl::Now()) + QLatin1Char(' ') + VisibleControls(message)));
}

// ---- busy state ------------------------------------------------------------

void SetCursor(int cursor) {
    if (!CursorEnable) return;
    cursorStack().push_back(uikit::screenCursor());
    uikit::setScreenCursor(cursor);
}

void RestCursor() {
    rtl::RunRoutine(kUnit, QStringLiteral("RestCursor"), [&] {
        if (!CursorEnable || cursorStack().empty()) return;
        const int saved = cursorStack().back();
        cursorStack().pop_back();
        uikit::setScreenCursor(saved);
    });
}

int CursorStackDepth() { return static_cast<int>(cursorStack().size()); }

void SetAppDisable() {
    AppEnable = false;
    uikit::processMessages();
    SetCursor(uikit::crHourGlass);
    uikit::postIdleWake();
}

void SetAppEnable() {
    rtl::RunRoutine(kUnit, QStringLiteral("SetAppEnable"), [&] {
        AppEnable = true;
        uikit::processMessages();
        RestCursor();
        uikit::postIdleWake();
    });
}

// ---- application checks ------------------------------------------------------

TSupportState gSupportState;

TSupportState::TSupportState() = default;
TSupportState::~TSupportState() = default;
TSupportState& TSupportState::operator=(TSupportState&&) noexcept = default;

void ResetSupportState() {
    gSupportState = TSupportState();
    StopAfterPacket = false;
    UnattendedRunUnderWay = false;
    UnattendedLoadUnderWay = false;
    LoadStopTold = false;
}

const QString ProgramVersion = QStringLiteral("2.52.0.8");

bool CheckAppMutex(const QString& name) {
    auto instance = std::make_unique<uikit::SingleInstance>(name);
    gSupportState.AppMutexRefusal.clear();
    if (!instance->acquire()) {
        gSupportState.AppMutexRefusal = instance->refusal();
        return true;
    }
    // the lock held before stays held: a second lock is taken in addition, never instead
    if (AppMutex) gSupportState.HeldAppMutexes.push_back(std::move(AppMutex));
    AppMutex = std::move(instance);
    return false;
}

void CloseAppMutex() {
    AppMutex.reset();
    gSupportState.HeldAppMutexes.clear();
}

std::vector<int> HandOverAppMutex() {
    std::vector<int> fds;
    for (auto& held : gSupportState.HeldAppMutexes)
        if (const int fd = held->handOver(); fd >= 0) fds.push_back(fd);
    if (AppMutex)
        if (const int fd = AppMutex->handOver(); fd >= 0) fds.push_back(fd);
    return fds;
}

void KeepAppMutex() {
    for (auto& held : gSupportState.HeldAppMutexes) held->keep();
    if (AppMutex) AppMutex->keep();
}

namespace {
// The file of a library named as the platform names it ("qimcds": libqimcds.so
// as the loader finds it), loaded through the trust check and kept loaded as
// the platform does: the module stays for the process. Empty when no such
// library is found; the trust check's refusal is raised.
QString findLibrary(const QString& name) {
    for (const QString& candidate : {QStringLiteral("lib") + name + QStringLiteral(".so"), name + QStringLiteral(".so")}) {
        const QString path = rtl::FindLibraryFile(candidate);
        if (path.isEmpty()) continue;
        QString why;
        if (!rtl::OpenCodeLibrary(path, RTLD_NOW | RTLD_LOCAL, &why)) throw rtl::Exception(why);
        return path;
    }
    return QString();
}
} // namespace

void CheckMidas() { CheckMidasLibrary(QStringLiteral("qimcds")); }

void CheckMidasLibrary(const QString& name) {
    const QString path = findLibrary(name);
    if (path.isEmpty()) throw rtl::Exception(QStringLiteral("Не найдена библиотека: midas.dll"));
    CheckMidasFile(path);
}

void CheckMidasFile(const QString& path) {
    // The version of the library the loader took: a library beside the
    // program is often a link (to its versioned name, to a build), which the
    // loader followed; in a program folder a group may write the reader would
    // refuse the link itself. Only the version is read from it.
    const QString loaded = QFileInfo(path).canonicalFilePath();
    TFileInfo info(loaded.isEmpty() ? path : loaded);
    if (info.ProductVersion != QStringLiteral("7.1"))
        throw rtl::Exception(QStringLiteral("Библиотека: ") + path + QStringLiteral(" версии ") + info.ProductVersion +
                             QStringLiteral(", а необходима версия 7.1"));
}

QString PaxelLibraryPath() {
    // the program's own folder first (where the build and the installation put it)
    for (const QString& name : {QStringLiteral("libPaxel.so"), QStringLiteral("Paxel.so")}) {
        const QFileInfo beside(exeFolder() + QLatin1Char('/') + name);
        if (beside.isFile()) return beside.absoluteFilePath();
    }
    return findLibrary(QStringLiteral("Paxel"));
}

void CheckPaxel() {
    const QString path = PaxelLibraryPath();
    if (path.isEmpty()) throw rtl::Exception(QStringLiteral("Не найдена библиотека: Paxel.ocx"));
    // loads the module and lets it register its classes, as the platform's registration does
    const uint32_t hr = olecom::RegisterServerLibrary(path);
    if (hr != olecom::S_OK_)
        throw rtl::Exception(QStringLiteral("Не удалось зарегистрировать библиотеку: ") + path +
                             QStringLiteral(" (код 0x%1)").arg(hr, 8, 16, QLatin1Char('0')));
}

bool ShellExecute(const QString& fileName, const QString& params, bool wait) {
    QString program = QDir::fromNativeSeparators(fileName);
    QString folder = QFileInfo(program).path();
    if (!program.contains(QLatin1Char('/'))) {
        folder = exeFolder();
        const QString beside = folder + QLatin1Char('/') + program;
        if (QFileInfo(beside).isFile()) program = beside;
    }
    const QStringList args = QProcess::splitCommand(params);
    if (!wait) return QProcess::startDetached(program, args, folder);
    QProcess p;
    p.setProgram(program);
    p.setArguments(args);
    p.setWorkingDirectory(folder);
    p.setProcessChannelMode(QProcess::ForwardedChannels);
    p.start();
    if (!p.waitForStarted(-1)) return false;
    // The wait ends with the session too (a script of an unattended run stops at its next
    // statement): the program it waits for is asked to end, then ended, and the call fails.
    while (!p.waitForFinished(50)) {
        fs::TakeHostTurn();
        if (p.state() == QProcess::NotRunning || fs::EndOfRunsRequested()) break;
    }
    if (p.state() != QProcess::NotRunning) {
        p.terminate();
        if (!p.waitForFinished(300)) {
            p.kill();
            p.waitForFinished(-1);
        }
        return false;
    }
    return true;
}

bool ChooseFolder(const QString& title, QString& folder, int /*flags*/) {
    try {
        QString chosen = folder;
        try {
            if (!uikit::dialogs().chooseFolder(nullptr, title, chosen)) return false;
        } catch (...) { rtl::RaiseLocated(rtl::RoutineHeader(QStringLiteral("AdvSelectDirectory"))); }
        folder = chosen;
        return true;
    } catch (...) {
        throw rtl::Exception(QStringLiteral("\r\nПодпрограмма: DialodChoiceDir\r\nСбой выбора каталога\r\n") +
                             rtl::CurrentExceptionText());
    }
}

qint64 GetFileSize(const QString& fileName) {
    std::lock_guard<std::recursive_mutex> lock(LogLock());
    const QFileInfo fi(fileName);
    if (!fi.exists() || !fi.isFile()) return 0;
    return fi.size();
}

QString IntToFromat(qint64 value, int base, int length) {
    QString text = digitsOf(value, base, -1);
    if (text.size() < length) text.prepend(QString(length - text.size(), QLatin1Char('0')));
    return text;
}

QString IntToSS(qint64 value, int base, int length) {
    try {
        QString text = digitsOf(value, base, std::max(length, 0));
        if (length <= 0) return QString();
        if (text.size() < length) text.prepend(QString(length - text.size(), QLatin1Char('0')));
        return text;
    } catch (...) { rtl::RaiseMethod(kUnit, QString(), QStringLiteral("IntToSS")); }
}

// ---- IN lists ---------------------------------------------------------------

void AddInRefSql(int& counter, QString& text, const QString& value) {
    AddInRefSqlField(counter, text, value, openedField(text));
}

void AddInRefSqlField(int& counter, QString& text, const QString& /*value*/, const QString& field) {
    ++counter;
    text += QLatin1Char('?');
    if (counter % 900 == 0)
        text += QStringLiteral(") Or ") + field + QStringLiteral(" In(");
    else
        text += QStringLiteral(", ");
}

void EndInRefSql(QString& text) {
    const QString field = openedField(text);
    const QString opening = QStringLiteral("(") + field + QStringLiteral(" In(");
    const QString separator = QStringLiteral(") Or ") + field + QStringLiteral(" In(");
    if (text == opening) {
        text.clear();
        return;
    }
    if (text.endsWith(QStringLiteral(", ")))
        text.chop(2);
    else if (text.endsWith(separator))
        text.chop(separator.size());
    text += QStringLiteral("))");
}

void AddInRefSqlEx(int& counter, QString& text, const QString& value, const QString& field, int blockSize) {
    if (blockSize <= 0) throw rtl::EConvertError(QStringLiteral("Недопустимый размер блока: %1").arg(blockSize));
    const QString v = checkedInteger(value);
    if (counter == 0)
        text = v;
    else if (counter % blockSize != 0)
        text += QLatin1Char(',') + v;
    else
        text += QStringLiteral(") Or ") + field + QStringLiteral(" In (") + v;
    ++counter;
}

// ---- the rest ---------------------------------------------------------------------

void Check_Author_Id(const xmldom::Node& element) {
    if (element.isNull() || element.nodeType() != xmldom::NODE_ELEMENT) return;
    for (xmldom::Node child = element.firstChild(); !child.isNull(); child = child.nextSibling())
        if (child.nodeType() == xmldom::NODE_ELEMENT) Check_Author_Id(child);
    xmldom::Node el = element;
    const auto author = el.attribute(QStringLiteral("AUTHOR_ID"));
    if (!author || !(author->isEmpty() || *author == QStringLiteral("0"))) return;
    QString code = el.getAttribute(QStringLiteral("PI_BUDGET_CODE"));
    code.remove(QLatin1Char('0'));
    if (rtl::Trim(code).isEmpty()) return;
    for (const char* name :
         {"AUTHOR_ID", "PAY_OKATO", "GROUND_ID", "TAXPERIOD", "GRND_DOC_NUMBER", "GRND_DOC_DATE", "PAYTYPE_ID"})
        el.setAttribute(QString::fromLatin1(name), QString());
}

QString GetIPFromHost(const QString& hostName) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    if (hostName.isEmpty() || ::getaddrinfo(hostName.toUtf8().constData(), nullptr, &hints, &res) != 0 || !res)
        return QString();
    char buf[INET_ADDRSTRLEN] = {};
    const auto* sin = reinterpret_cast<const sockaddr_in*>(res->ai_addr);
    QString result;
    if (::inet_ntop(AF_INET, &sin->sin_addr, buf, sizeof buf)) result = QString::fromLatin1(buf);
    ::freeaddrinfo(res);
    return result;
}

int CompareVersion(const QString& version, const QString& otherVersion) {
    return CompareVersionEx(version, otherVersion);
}

} // namespace zembo
