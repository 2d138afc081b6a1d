// Program log, server-call trace, free writers and the busy state.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <sys/stat.h>

#include <functional>
#include <thread>

#include "rtl/CodePage.h"
#include "rtl/DateUtils.h"
#include "rtl/Exception.h"
#include "rtl/FileWrite.h"
#include "rtl/Variant.h"
#include "support/PQueryUtilsEx.h"
#include "support/Un_Tools.h"
#include "uikit/Screen.h"

using namespace zembo;

namespace {
QByteArray readAll(const QString& name) {
    QFile f(name);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}
QByteArray golden(const char* name) { return readAll(QStringLiteral(QIM_TEST_DATA "/") + QString::fromLatin1(name)); }

class LogTest : public ::testing::Test {
protected:
    void SetUp() override {
        QCoreApplication::setApplicationName(QStringLiteral("QimExchange"));
        rtl::SetClock([] { return rtl::EncodeDateTime(2026, 3, 5, 14, 7, 9, 123); });
        ASSERT_TRUE(tmp.isValid());
        dir = tmp.path();
        _LogQueryFile(QString());
        _LogQueryPrefix(QString());
    }
    void TearDown() override {
        rtl::SetClock(nullptr);
        LogFileEnabled = false;
        SetProgramLogFileName(QString());
        _LogQueryFile(QString());
        _LogQueryPrefix(QString());
    }
    QTemporaryDir tmp;
    QString dir;
};
} // namespace

TEST_F(LogTest, TraceWithNestedCallsMultiLineTextAndDumpMatchesGolden) {
    const QString file = dir + QStringLiteral("/trace.log");
    _LogQueryFile(file);
    EXPECT_EQ(_GetLogQueryFile(), file);
    _LogQueryStartProc(QStringLiteral("Kandri.ExecXML"), true);
    _LogQueryProcParamXml(QStringLiteral("Задание"), QStringLiteral("<QUERY action=\"runquery\"/>"), false);
    _LogQueryStartProc(QStringLiteral("Kandri.ProcessTransactJobCachExecute"), true);
    _LogQueryProcParam(QStringLiteral("BudgetID"), QStringLiteral("7"), false);
    _LogQuery(QStringLiteral("первая строка\r\nвторая %DateTimeLog%\r\nтретья"), true);
    _LogQuery(QStringLiteral("без времени %DateTimeLog%"), false);
    _LogQueryEndProc(QStringLiteral("Kandri.ProcessTransactJobCachExecute"), true);
    const rtl::Variant nested = rtl::VarArrayOf({rtl::Variant(2), rtl::Variant("b")});
    const rtl::Variant list = rtl::VarArrayOf({rtl::Variant(1), rtl::Variant("a"), rtl::Variant::Null(), nested});
    _LogQueryProcResultXml(VarArrayToString(list, QString()), false);
    _LogQueryEndProc(QStringLiteral("Kandri.ExecXML"), true);
    EXPECT_EQ(_GetLogQueryPrefix(), QString());
    _LogQueryXml(QStringLiteral("<A/>"), true);
    EXPECT_EQ(readAll(file), golden("trace.golden"));
}

// A query, a value or the prefix that holds a line break (CR LF, a lone CR
// or LF, a Unicode line separator) stays on its call's one line, written as
// the program log writes it: a value cannot forge a line of the trace.
TEST_F(LogTest, TraceTextsCannotStartALineOfTheirOwn) {
    const QString file = dir + QStringLiteral("/trace.log");
    _LogQueryFile(file);
    const QString forged = QStringLiteral("05.03.2026 14:07:09.123 [SEXCH] Выполняется: Подделка");
    const struct {
        const char* what;
        std::function<void()> call;
        const char* seen; // what the line ends with
    } calls[] = {
        {"a parameter's value", [&] { _LogQueryProcParam(QStringLiteral("Имя"), QStringLiteral("1\r\n") + forged, false); },
         "1\\r\\n05.03.2026 14:07:09.123 [SEXCH] Выполняется: Подделка"},
        {"a result", [&] { _LogQueryProcResult(QStringLiteral("a\nb\rc"), false); }, "a\\nb\\rc"},
        {"a query", [&] { _LogQuery(QStringLiteral("select 1\u2028") + forged, true); }, "select 1\\x202805.03.2026 14:07:09.123 [SEXCH] Выполняется: Подделка"},
        {"a job's name", [&] { _LogQueryStartProc(QStringLiteral("x\x1b[2Jy"), true); }, "x\\x1b[2Jy"},
        {"the prefix", [&] {
             _LogQueryPrefix(QStringLiteral("\r\n") + forged + QStringLiteral("\r\n"));
             _LogQueryXml(QStringLiteral("<A/>"), false);
             _LogQueryPrefix(QString());
         }, "Подделка\\r\\n[XML] <A/>"},
    };
    qsizetype lines = 0;
    for (const auto& c : calls) {
        SCOPED_TRACE(c.what);
        c.call();
        const QStringList written = rtl::Cp1251ToString(readAll(file)).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
        ASSERT_EQ(written.size(), ++lines) << written.join(u'|').toStdString();
        EXPECT_TRUE(written.last().endsWith(QString::fromUtf8(c.seen))) << written.last().toStdString();
        EXPECT_FALSE(written.last().contains(u'\n') || written.last().contains(u'\r'));
    }
}

TEST_F(LogTest, PrefixDepthIsKeptWhileTheTraceIsOff) {
    _LogQueryStart(QStringLiteral("x"));
    _LogQueryStartProc(QStringLiteral("y"));
    EXPECT_EQ(_GetLogQueryPrefix(), QStringLiteral("      "));
    _LogQueryEnd(QStringLiteral("y"));
    _LogQueryEndProc(QStringLiteral("x"));
    EXPECT_EQ(_GetLogQueryPrefix(), QString());
    _LogQueryEnd(QStringLiteral("extra")); // an empty prefix stays empty
    EXPECT_EQ(_GetLogQueryPrefix(), QString());
    _LogQueryPrefix(QStringLiteral("##")); // a marker of two characters goes at the first unmatched end
    _LogQueryEnd(QStringLiteral("z"));
    EXPECT_EQ(_GetLogQueryPrefix(), QString());
    _LogQueryPrefix(QStringLiteral("abcd"));
    _LogQueryEnd(QStringLiteral("z"));
    EXPECT_EQ(_GetLogQueryPrefix(), QStringLiteral("a"));
    EXPECT_TRUE(QDir(dir).entryList(QDir::Files).isEmpty());
}

TEST_F(LogTest, ProgramLogWritesOnlyWhenEnabledAndMasksSecrets) {
    const QString file = dir + QStringLiteral("/QimExchange.Log");
    SetProgramLogFileName(file);
    QimExchangeLog(QStringLiteral("ничего"), 0);
    EXPECT_FALSE(QFile::exists(file));

    LogFileEnabled = true;
    QimExchangeLog(QStringLiteral("Запуск программы"), 0);
    QimExchangeLog(QStringLiteral("Шаг"), 5.25 * rtl::OneSecond);
    QimExchangeLog(QStringLiteral("Вход: password=secret digest ver3:0123456789ABCDEF0123456789abcdef"),
                   rtl::OneHour + 5 * rtl::OneSecond);
    EXPECT_EQ(readAll(file), golden("programlog.golden"));
}

// The log file stays open between lines; what is on disk after each line is
// what a reader sees. The size limit (50,000,128 bytes on, counted in whole
// blocks of 128) is judged before each line: a log over it is moved aside to
// the previous log (one kept, never deleted), once per process; a log deleted
// or moved away under the open file is started again.
TEST_F(LogTest, ProgramLogKeepsItsFileOpenAndItsSizeLimit) {
    const QString file = dir + QStringLiteral("/QimExchange.Log");
    const QString previous = file + QStringLiteral(".1");
    SetProgramLogFileName(file);
    EXPECT_EQ(PreviousProgramLogFileName(), previous);
    LogFileEnabled = true;
    const QByteArray line = "05.03.2026 14:07:09.123 [00:00:000] - QimExchange - x\r\n";
    const auto sized = [&](const QString& name, qint64 size) {
        QFile::remove(name);
        QFile f(name);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_TRUE(f.resize(size)); // sparse: nothing is written
    };
    struct Case {
        qint64 before;   // size of the log before the program opens it
        int lines;       // lines written then
        qint64 expected; // size afterwards
        qint64 moved;    // size of the previous log afterwards (-1: none)
    } cases[] = {
        {50000127, 1, 50000127 + line.size(), -1},             // under the limit when opened: appended to
        {50000128, 1, line.size(), 50000128},                  // over it: moved aside, the line starts a new log
        {50000128 - line.size(), 1, 50000128, -1},             // the line that reaches the limit is kept
        {50000128 - line.size(), 3, 2 * line.size(), 50000128}, // the next one starts a new log
    };
    for (const Case& c : cases) {
        SetProgramLogFileName(file); // closes the open file: another process, as far as the limit goes
        QFile::remove(previous);
        sized(file, c.before);
        for (int i = 0; i < c.lines; ++i) QimExchangeLog(QStringLiteral("x"), 0);
        EXPECT_EQ(QFileInfo(file).size(), c.expected) << c.before << " + " << c.lines;
        EXPECT_EQ(QFileInfo::exists(previous) ? QFileInfo(previous).size() : -1, c.moved) << c.before << " + " << c.lines;
    }
    EXPECT_TRUE(readAll(file).endsWith(line + line));

    // Once moved aside, the log of this process is not moved again: the
    // previous log holds lines of this run. It grows until the next start.
    ASSERT_TRUE(QFile(file).resize(50000128));
    QimExchangeLog(QStringLiteral("x"), 0);
    EXPECT_EQ(QFileInfo(file).size(), 50000128 + line.size());
    EXPECT_EQ(QFileInfo(previous).size(), 50000128);

    // deleted while open (another instance starting on a log over the limit)
    QFile::remove(file);
    QimExchangeLog(QStringLiteral("x"), 0);
    EXPECT_EQ(readAll(file), line);
    // moved away while open (another instance moved it aside and wrote its
    // line): the next line goes to the log's name, not into the moved file
    QFile::remove(previous);
    ASSERT_TRUE(QFile::rename(file, previous));
    {
        QFile other(file);
        ASSERT_TRUE(other.open(QIODevice::WriteOnly));
        other.write("other\r\n");
    }
    QimExchangeLog(QStringLiteral("x"), 0);
    EXPECT_EQ(readAll(file), "other\r\n" + line);
    EXPECT_EQ(readAll(previous), line);
}

// A log the program creates may be used by its owner and group and by no one
// else, whatever the umask says; a log that exists keeps the mode it has (a
// group's shared log, or one its owner opened on purpose). A failed write
// names the file and the system's reason, as every failed write does.
TEST_F(LogTest, ProgramLogModeAndFailures) {
    const auto modeOf = [](const QString& name) {
        struct stat st {};
        return ::stat(QFile::encodeName(name).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
    };
    const QString file = dir + QStringLiteral("/QimExchange.Log");
    LogFileEnabled = true;
    for (const mode_t umask : {mode_t(022), mode_t(077), mode_t(0)}) {
        QFile::remove(file);
        SetProgramLogFileName(file);
        const mode_t was = ::umask(umask);
        QimExchangeLog(QStringLiteral("x"), 0);
        ::umask(was);
        EXPECT_EQ(modeOf(file), 0660) << "umask " << std::oct << umask;
    }
    for (const int existing : {0644, 0660, 0600, 0664}) {
        SetProgramLogFileName(file); // opened anew, as by another run
        ASSERT_EQ(::chmod(QFile::encodeName(file).constData(), mode_t(existing)), 0);
        QimExchangeLog(QStringLiteral("x"), 0);
        EXPECT_EQ(modeOf(file), existing) << std::oct << existing;
    }
    SetProgramLogFileName(dir); // a folder
    try {
        QimExchangeLog(QStringLiteral("x"), 0);
        ADD_FAILURE() << "a folder taken for the log";
    } catch (const rtl::EInOutError& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("Не удалось записать файл \"%1\": Это каталог.").arg(dir));
        EXPECT_EQ(rtl::LastFileWriteError(), e.Message()) << "the program tells a failed write from other failures";
    }
}

TEST_F(LogTest, ProgramLogDefaultsBesideTheExecutable) {
    const QString name = ProgramLogFileName();
    EXPECT_TRUE(name.endsWith(QStringLiteral("/support_log_test.Log"))) << name.toStdString();
}

TEST_F(LogTest, FreeWritersAppendAndReportFailuresAsSpecified) {
    const QString file = dir + QStringLiteral("/free.log");
    _Log(file, QStringLiteral("начало %DateTimeLog% конец"), true);
    _Log(file, QStringLiteral("без метки"), true);
    _Log(file, QStringLiteral("литерал %DateTimeLog%"), false);
    EXPECT_EQ(readAll(file), golden("freelog.golden"));

    const QString other = dir + QStringLiteral("/write.log");
    WriteLogFile(other, QStringLiteral("сообщение"));
    EXPECT_EQ(readAll(other), golden("writelog.golden"));

    // _Log loses the line silently; WriteLogFile and the program log raise I/O errors.
    const QString bad = dir + QStringLiteral("/missing/folder/x.log");
    EXPECT_NO_THROW(_Log(bad, QStringLiteral("x"), false));
    EXPECT_THROW(WriteLogFile(bad, QStringLiteral("x")), rtl::EInOutError);
    LogFileEnabled = true;
    SetProgramLogFileName(bad);
    EXPECT_THROW(QimExchangeLog(QStringLiteral("x"), 0), rtl::EInOutError);
    // The lock was released on the way out.
    std::thread t([&] { WriteLogFile(other, QStringLiteral("поток")); });
    t.join();
}

TEST(BusyState, CursorStackAndFlag) {
    EXPECT_TRUE(AppEnable);
    RestCursor(); // an empty stack: nothing happens
    EXPECT_EQ(CursorStackDepth(), 0);
    SetCursor(uikit::crSQLWait);
    SetCursor(uikit::crHourGlass);
    EXPECT_EQ(uikit::screenCursor(), uikit::crHourGlass);
    RestCursor();
    RestCursor();
    EXPECT_EQ(uikit::screenCursor(), uikit::crDefault);

    // Nested busy spans: the flag is cleared by the innermost end, the cursor by the outermost.
    SetAppDisable();
    SetAppDisable();
    EXPECT_FALSE(AppEnable);
    SetAppEnable();
    EXPECT_TRUE(AppEnable);
    EXPECT_EQ(uikit::screenCursor(), uikit::crHourGlass);
    SetAppEnable();
    EXPECT_EQ(uikit::screenCursor(), uikit::crDefault);

    // A push made while the stack is frozen is not recorded; one made before it survives it.
    SetCursor(uikit::crHourGlass);
    CursorEnable = false;
    SetCursor(uikit::crSQLWait);
    RestCursor();
    EXPECT_EQ(CursorStackDepth(), 1);
    CursorEnable = true;
    RestCursor();
    EXPECT_EQ(CursorStackDepth(), 0);
    EXPECT_EQ(uikit::screenCursor(), uikit::crDefault);
}
