// The payment-order unload of the demo database through the engine: 5,000,
// 50,000 and 200,000 marked orders of the unload window, a compiled exchange
// script that writes one fixed-format line per document and records each
// packet in the exchange archive (Move_To_Arhiv), packets of 1,000 documents.
// The program log is on, as the program runs it.
//
// The baseline, measured in the same process, is the bare work of the same
// run: the same SQL texts with the same parameters answered by the server
// stand-in's runner (SQLite and the reply text; each distinct statement
// prepared once, as the stand-in keeps them), the same packets recorded in
// the exchange archive with the statements the server runs for an archive
// job (one transaction a packet), the same bytes written to the same number
// of files from C++, and the same program-log lines written one write at a
// time to one open file. The SQL is taken from the engine's own
// jobs in the warm-up run, the recorded documents from the packets its
// script recorded, the bytes from the files its script wrote and the
// lines from the log it wrote (read as it goes, across the log's rotation at
// its size limit); the harness takes each query job apart as it is sent and
// keeps the pieces in a few large blocks, and builds the runner's parameter
// lists (untimed) only around each baseline run, so that its own bookkeeping
// neither adds to the engine's memory figure nor leaves the engine's runs a
// fragmented heap.
//
// The process is pinned to one CPU (both sides run on the same core) and
// sets the heap as the program does at start (rtl::SetProgramHeap). After
// one untimed warm-up of each side, the sides alternate (engine, baseline,
// baseline, engine, ...) and the medians are compared; the small size is
// measured again after the larger ones. Between runs the archive rows of the
// run and the log files are deleted and the window lists and marks the same
// orders again (not timed). Printed per size: time per document, the ratio of
// the whole run to the baseline, where the run's time went (queries: the
// server's answers to the query jobs; numbering: the numbering jobs; script:
// the script calls without the archive jobs they send; archive jobs; packet
// building with the rest: reading the replies, building the packet
// documents, the client sort, the log), the CPU time of both sides and the
// engine's page faults (on a shared machine the wall time also holds the
// waits for the CPU), the peak resident memory of the engine's first run of
// a size (an untimed run before the one whose jobs the harness takes apart
// for the baseline) and what a document adds to it between the sizes.
// Targets: per document, the 200,000 run at most 1.2x the 5,000 run; the
// 50,000 run at most 3x the baseline; at most 300 MiB at 200,000.
//
// The window is the program's own payment-order unload window: a timed run
// lists the orders (the window's list and its documents, as a refresh
// loads them), marks every list row, as the automatic unload does, and
// unloads the marked orders; the demo database holds about as many ready
// orders as the size asks (the figures name the count). With
// --window=stand-in it is the engine tests' small window of five fields
// instead, listed and marked untimed, the first so many orders marked.
//
//   bench_unload [--window=real|stand-in] [--rounds=N] [--small=N] [--large=N] [--huge=N]
//                (defaults: real, 5, 5000, 50000, 200000)
//   bench_unload --one=N [--window=real|stand-in] [--rounds=N]   one size alone (for a profiler)
//   bench_unload -h | --help
#include "bench/BenchTiming.h"
#include "cds/ClientDataSet.h"
#include "exchange/base/Un_StubProgressControlsFastScript.h"
#include "exchange/engine/Fm_PlatPor.h"
#include "exchange/engine/Un_PlatPorUnload.h"
#include "exchange/engine/tests/UnloadWindow.h"
#include "exchange/windows/Fm_PlatPorUnload.h"
#include "kandri/Kandri.h"
#include "QimLib/Kandri.h"
#include "rtl/Exception.h"
#include "rtl/Heap.h"
#include "scripthost/Fm_Compiler.h"
#include "server/Db.h"
#include "server/DemoData.h"
#include "server/SqlRunner.h"
#include "server/StandInServer.h"
#include "server/XmlNode.h"
#include "support/Un_CompareVersion.h"
#include "support/Un_Custom.h"
#include "support/Un_Tools.h"
#include "uikit/DBGridEh.h"
#include "uikit/Dialogs.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFrame>
#include <QHash>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <vector>

using namespace exchange;

namespace {

using Clock = std::chrono::steady_clock;
double seconds(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
}

// The CPU time of the process (user and system) and its page faults: on a
// shared machine a run also waits for its CPU, which the wall time shows and
// this does not.
struct Usage {
    double cpu = 0;
    long faults = 0;
    static Usage now() {
        rusage u{};
        getrusage(RUSAGE_SELF, &u);
        const auto sec = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
        return {sec(u.ru_utime) + sec(u.ru_stime), u.ru_minflt + u.ru_majflt};
    }
    Usage operator-(const Usage& o) const { return {cpu - o.cpu, faults - o.faults}; }
};

// Resident memory of the process (kB of /proc/self/status): now (VmRSS) and
// the peak since the last reset (VmHWM).
long statusKb(const char* key) {
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith(key)) return line.mid(int(std::strlen(key))).trimmed().split(' ').value(0).toLong();
    return -1;
}
void resetPeakRss() {
    const int fd = ::open("/proc/self/clear_refs", O_WRONLY);
    if (fd < 0) return;
    [[maybe_unused]] const ssize_t n = ::write(fd, "5", 1);
    ::close(fd);
}

// Copies what the program appends to its log into another file, also across
// the log's rotation (a file that reaches the size limit is deleted and
// started again): the old file is read to its end through the descriptor
// kept here. The copy goes to a file, so that the harness holds none of it in
// memory while the engine runs.
class LogTail {
public:
    LogTail(QString file, const QString& copy) : m_file(std::move(file)), m_copy(copy) {
        m_copy.open(QIODevice::WriteOnly | QIODevice::Truncate);
    }
    ~LogTail() { close(); }
    void poll() {
        for (int turn = 0; turn < 2; ++turn) {
            if (m_fd < 0) m_fd = ::open(QFile::encodeName(m_file).constData(), O_RDONLY | O_CLOEXEC);
            if (m_fd < 0) return;
            char buf[1 << 16];
            for (ssize_t n; (n = ::read(m_fd, buf, sizeof buf)) > 0;) m_copy.write(buf, n);
            struct stat now {}, open {};
            if (::stat(QFile::encodeName(m_file).constData(), &now) == 0 && ::fstat(m_fd, &open) == 0 &&
                now.st_ino == open.st_ino)
                return;
            close(); // replaced: read the new file from its start
        }
    }
    // Everything copied (the copy ends here).
    QByteArray take() {
        m_copy.close();
        m_copy.open(QIODevice::ReadOnly);
        QByteArray all = m_copy.readAll();
        m_copy.close();
        m_copy.remove();
        return all;
    }

private:
    void close() {
        if (m_fd >= 0) ::close(m_fd);
        m_fd = -1;
    }
    QString m_file;
    QFile m_copy;
    int m_fd = -1;
};

// Time the server spends on each kind of job; capture, when set, takes the
// query jobs of the run.
struct JobTimes {
    double queries = 0, numbering = 0, archive = 0, other = 0;
    std::function<void(const QString& job)> capture;
    void reset() { queries = numbering = archive = other = 0; }
};
JobTimes gJobs;

class TimedTransport : public kandri::ITransport {
public:
    explicit TimedTransport(std::shared_ptr<kandri::ITransport> inner) : m_inner(std::move(inner)) {}
    long long login(const QString& u, const QString& d, long long b, const QString& w) override {
        return m_inner->login(u, d, b, w);
    }
    void logout(long long s) override { m_inner->logout(s); }
    QString processTransactJob(long long s, const QString& job) override {
        const auto t0 = Clock::now();
        QString reply = m_inner->processTransactJob(s, job);
        const bool query = job.startsWith(QLatin1String("<EXCHQUERY"));
        const bool archive = !query && job.startsWith(QLatin1String("<EXCHARHIV"));
        count(seconds(t0, Clock::now()), query, archive,
              [&] { return job.contains(QLatin1String("EXCHPDNUMBERINFO")); }, [&] { return job; });
        return reply;
    }
    QByteArray processTransactJobUtf8(long long s, const QByteArray& job) override {
        const auto t0 = Clock::now();
        QByteArray reply = m_inner->processTransactJobUtf8(s, job);
        const bool query = job.startsWith("<EXCHQUERY");
        const bool archive = !query && job.startsWith("<EXCHARHIV");
        count(seconds(t0, Clock::now()), query, archive, [&] { return job.contains("EXCHPDNUMBERINFO"); },
              [&] { return QString::fromUtf8(job); });
        return reply;
    }

private:
    // The job's kind is told from the start of its text; only a job of
    // neither kind is searched (an archive job is megabytes long, and the
    // harness must not add a pass over it to the engine's time).
    template <class Numbering, class JobText>
    static void count(double t, bool query, bool archive, Numbering&& numbering, JobText&& text) {
        if (query) {
            gJobs.queries += t;
            if (gJobs.capture) gJobs.capture(text());
        } else if (archive)
            gJobs.archive += t;
        else if (numbering())
            gJobs.numbering += t;
        else
            gJobs.other += t;
    }

    std::shared_ptr<kandri::ITransport> m_inner;
};

struct Silent : uikit::DialogHandler {
    QMessageBox::StandardButton messageBox(QWidget*, QMessageBox::Icon, const QString&, const QString& text,
                                           QMessageBox::StandardButtons, QMessageBox::StandardButton def) override {
        std::fprintf(stderr, "message: %s\n", qPrintable(text));
        return def;
    }
};

const char* kScript = R"(
function Unload(XML: Variant): Boolean;
var
  L: TStringList;
  Root, Row: Variant;
  I: Integer;
begin
  Root := XML.documentElement;
  L := TStringList.Create;
  try
    L.Add('H|' + Root.getAttribute('EXCH_NAME') + '|' + Root.getAttribute('EXCH_PACKET') + '|' +
      Root.getAttribute('COUNT') + '|' + Root.getAttribute('AMOUNT'));
    for I := 0 to Root.childNodes.length - 1 do
    begin
      Row := Root.childNodes.item(I);
      L.Add('D|' + Row.getAttribute('EXCH_NUMBER') + '|' + Row.getAttribute('ID') + '|' +
        Row.getAttribute('DOC_NUMBER') + '|' + Row.getAttribute('DOC_DATE') + '|' + Row.getAttribute('AMOUNT') + '|' +
        Row.getAttribute('PAY_ACCOUNT') + '|' + Row.getAttribute('REC_ACCOUNT') + '|' + Row.getAttribute('REC_BIC'));
    end;
    L.SaveToFile(Root.getAttribute('PATH_OUTPUT') + '/P' + Root.getAttribute('EXCH_PACKET') + '.txt');
  finally
    L.Free;
  end;
  Move_To_Arhiv(XML);
  Result := True;
end;
)";

struct Stages {
    double total = 0, queries = 0, numbering = 0, script = 0, archive = 0;
    double grouping = 0;                      // from the start to the portion walk (grouping statements, client sort)
    double end = 0;                           // after the last script call (clean-up, the window's refresh)
    double firstPackets = 0, lastPackets = 0; // mean time of a packet in the first and the last tenth of the walk
    double list = 0;                          // the real window: listing and marking the orders
    long peakKb = 0;                          // peak resident memory during the run
    double cpu = 0;                           // CPU time of the run
    long faults = 0;                          // page faults of the run
};

// The demo database makes about this share of its payment orders ready to unload.
constexpr double kReadyShare = 0.68;

class Fixture {
public:
    Fixture(int documents, bool realWindow) : m_documents(documents), m_realWindow(realWindow) {
        m_db = m_dir.filePath(QStringLiteral("server.sqlite"));
        m_server = qimserver::StandInServer::open(m_db);
        qimserver::DemoOptions o;
        o.operDate = QDate(2025, 12, 31);
        // the real window lists every ready order; the stand-in marks the first so many
        o.payOrders = realWindow ? int(std::ceil(documents / kReadyShare)) : documents * 2;
        qimserver::createDemoData(*m_server, o);
        m_server->options().jobLogLimit = 0;
        const QString ini = m_dir.filePath(QStringLiteral("Qim2Clnt.ini"));
        QFile f(ini);
        f.open(QIODevice::WriteOnly);
        f.write(QStringLiteral("SessionProvider=timed:%1\r\nTransactEngine=timed:%1\r\n").arg(m_db).toLatin1());
        f.close();
        auto& env = qimlib::SettingsEnvironment();
        env.ExeFolder = [this] { return m_dir.path(); };
        env.UserConfigFolder = [this] { return m_dir.filePath(QStringLiteral("userconfig")); };
        env.CommandLine = [] { return QStringList{QStringLiteral("/opt/qim/QimExchange")}; };
        qimlib::InitializeServer(QStringLiteral("demo"), QStringLiteral("demo"), ini, rtl::EncodeDate(2025, 12, 31),
                                 10);
        qimlib::Budget_Id = QStringLiteral("10");
        qimlib::Budget_Year = QStringLiteral("2025");
        qimlib::Work_Date = rtl::EncodeDate(2025, 12, 31);
        qimlib::User_Id = 1;
        zembo::Qim_Version = QStringLiteral("2.52.0.8");

        m_log = m_dir.filePath(QStringLiteral("QimExchange.Log"));
        m_bareLog = m_dir.filePath(QStringLiteral("bare.Log"));
        zembo::SetProgramLogFileName(m_log);
        zembo::LogFileEnabled = true;

        m_cfg = m_dir.filePath(QStringLiteral("cfg"));
        QDir().mkpath(m_cfg);
        zembo::DirConfig = m_cfg;
        fs::TfsScript s(fs::fsGlobalUnit());
        s.Lines = QString::fromUtf8(kScript).split(u'\n');
        if (!s.Compile(m_cfg + QStringLiteral("/pp.pfe")))
            throw rtl::Exception(QStringLiteral("compile: ") + s.ErrorMsg + u' ' + s.ErrorPos);
        const QList<QPair<QString, QString>> params = {
            {QStringLiteral("Идентификатор конфигурации"), QStringLiteral("Выгрузка платёжных поручений")},
            {QStringLiteral("Наименование конфигурации"), QStringLiteral("ПП замер")},
            {QStringLiteral("Идентификатор формата"), QStringLiteral("PP_BENCH")},
            {QStringLiteral("Исполняемый модуль"), QStringLiteral("pp.pfe")},
            {QStringLiteral("Функция"), QStringLiteral("Unload")},
            {QStringLiteral("Выгружать кассовые документы"), QStringLiteral("Да")},
            {QStringLiteral("Исходящий каталог"), QStringLiteral("out")},
            {QStringLiteral("Ограничение на количество документов в пакете"), QStringLiteral("1000")},
        };
        QString xml = QStringLiteral("<ROOT Version=\"2.0\">");
        for (const auto& p : params)
            xml += QStringLiteral("<NODE name=\"%1\" type=\"0\" value=\"%2\"/>").arg(p.first, p.second);
        xml += QStringLiteral("</ROOT>");
        QFile c(m_cfg + QStringLiteral("/pp.cfg"));
        c.open(QIODevice::WriteOnly);
        c.write(xml.toUtf8());
        c.close();

        if (m_realWindow) {
            openAndMark();
            m_documents = int(m_real->DBGridDoc->Bookmark().size());
            if (m_documents == 0) throw rtl::Exception(QStringLiteral("the real window lists no ready order"));
            prepare();
        } else {
            m_standIn = std::make_unique<UnloadWindow>();
            m_window = m_standIn.get();
            prepare();
            if (m_standIn->Grid->Bookmark().size() < documents)
                throw rtl::Exception(
                    QStringLiteral("the demo holds only %1 ready orders").arg(m_standIn->Grid->Bookmark().size()));
        }
    }
    ~Fixture() {
        zembo::LogFileEnabled = false;
        zembo::SetProgramLogFileName(QString());
        m_window = nullptr;
        m_standIn.reset();
        m_real.reset();
        qimlib::KandriFinalization();
        m_server.reset();
        qimserver::StandInServer::release(m_db);
    }

    int documents() const { return m_documents; }

    // The run's records in the exchange archive dropped and the orders' exchange
    // state set back, so that the same orders are listed and unloaded again.
    void forgetRecords() {
        m_server->exec(QStringLiteral("UPDATE PayOrder SET ExtStatus_Id = 0 WHERE Id IN (SELECT Exch_DocumentRef "
                                      "FROM Exch_Document WHERE Exch_Name = 'PP_BENCH')"));
        m_server->exec(QStringLiteral("DELETE FROM Exch_Document WHERE Exch_Name = 'PP_BENCH'"));
    }

    // Untimed: the archive emptied; the stand-in window lists and marks the
    // orders, the real one is closed (it is opened in the timed run).
    void prepare() {
        if (m_real) {
            m_window = nullptr;
            m_real.reset();
        }
        forgetRecords();
        QDir(m_cfg + QStringLiteral("/out")).removeRecursively();
        if (m_standIn) {
            m_standIn->aRefreshExecute(nullptr);
            m_standIn->mark(m_documents);
        }
        QFile::remove(m_log);
        QFile::remove(m_bareLog);
    }

    // The real window as the automatic unload has it: opened (which lists
    // the orders), every list row marked (which lists and marks their
    // documents).
    void openAndMark() {
        m_real = std::make_unique<exchange::TFmPlatPorUnload>(nullptr);
        m_window = m_real.get();
        m_real->show();
        m_real->DBGridList->MarkAll();
    }

    Stages engine(bool capture) {
        Stages st;
        gJobs.reset();
        if (capture) gJobs.capture = [this](const QString& job) { captureQuery(job); };
        double script = 0, archiveInScript = 0, numbering = 0;
        resetPeakRss();
        const Usage u0 = Usage::now();
        const auto t0 = Clock::now();
        Clock::time_point walkStart{}, lastScriptEnd{};
        std::vector<Clock::time_point> packetEnds;
        m_tail.reset();
        if (capture) m_tail = std::make_unique<LogTail>(m_log, m_dir.filePath(QStringLiteral("captured.Log")));
        if (m_realWindow) {
            openAndMark();
            st.list = seconds(t0, Clock::now());
            if (int(m_real->DBGridDoc->Bookmark().size()) != m_documents)
                throw rtl::Exception(QStringLiteral("the real window marked %1 orders, not %2")
                                         .arg(m_real->DBGridDoc->Bookmark().size())
                                         .arg(m_documents));
        }
        const bool ok = TActionPlatPorUnLoad::Execute(*m_window, [&](TUnloadHooks& h) {
            auto run = h.RunScript;
            h.RunScript = [&, run](xmldom::Document p, int n, bool& recorded) {
                const double archiveBefore = gJobs.archive;
                const auto s0 = Clock::now();
                const bool r = run(p, n, recorded);
                lastScriptEnd = Clock::now();
                if (capture && recorded) capturePacket(p);
                if (m_tail) m_tail->poll();
                packetEnds.push_back(lastScriptEnd);
                script += seconds(s0, lastScriptEnd);
                archiveInScript += gJobs.archive - archiveBefore;
                return r;
            };
            auto status = h.Status;
            h.Status = [&, status](const QString& text) {
                if (walkStart == Clock::time_point{} && text.startsWith(QStringLiteral("Подготовка к формированию")))
                    walkStart = Clock::now();
                status(text);
            };
            auto create = h.PacketCreate;
            h.PacketCreate = [&, create](int count, const QString& budget, int& packetNo, int& first) {
                const auto s0 = Clock::now();
                create(count, budget, packetNo, first);
                numbering += seconds(s0, Clock::now());
            };
        });
        const auto t1 = Clock::now();
        if (m_tail) m_tail->poll();
        st.peakKb = statusKb("VmHWM:");
        st.total = seconds(t0, t1);
        const Usage used = Usage::now() - u0;
        st.cpu = used.cpu;
        st.faults = used.faults;
        st.grouping = seconds(t0, walkStart);
        st.end = seconds(lastScriptEnd, t1);
        // Whether packets get slower as the run goes on.
        const size_t tenth = std::max<size_t>(1, packetEnds.size() / 10);
        if (packetEnds.size() > 2 * tenth) {
            st.firstPackets = seconds(walkStart, packetEnds[tenth - 1]) / double(tenth);
            st.lastPackets = seconds(packetEnds[packetEnds.size() - 1 - tenth], packetEnds.back()) / double(tenth);
        }
        gJobs.capture = nullptr;
        if (!ok || m_window->FNewPackets.size() != (m_documents + 999) / 1000)
            throw rtl::Exception(QStringLiteral("the run did not unload every order"));
        st.queries = gJobs.queries;
        st.numbering = numbering;
        st.script = script - archiveInScript;
        st.archive = gJobs.archive;
        return st;
    }

    // A query job of the warm-up run, taken at once as its SQL and parameters
    // into a few large blocks (distinct SQL texts, one text of all parameter
    // values): neither the job texts, which would add most of a kilobyte per
    // document to the run's memory figure, nor tens of thousands of small
    // blocks, which would leave the engine's later runs a heap full of holes
    // that the engine itself does not make, are kept.
    void captureQuery(const QString& job) {
        auto doc = qimserver::XmlDoc::parse(job.toUtf8());
        const qimserver::XmlElem e = doc->root();
        const QString sql = e.cdataText();
        auto at = m_sqlIndex.constFind(sql);
        if (at == m_sqlIndex.constEnd()) {
            at = m_sqlIndex.insert(sql, int(m_sqls.size()));
            m_sqls.push_back(sql);
        }
        Query q;
        q.sql = *at;
        q.firstParam = int(m_paramTypes.size());
        const qimserver::XmlElem data = e.firstChild("PARAMDATA");
        const qimserver::XmlElem types = e.firstChild("PARAMTYPE");
        for (int k = 1;; ++k) {
            const QByteArray pn = "PARAM" + QByteArray::number(k);
            const QByteArray tn = "TYPE" + QByteArray::number(k);
            if (!data.hasAttr(pn.constData())) break;
            m_paramTypes.push_back(types.attr(tn.constData()).toInt());
            const QString value = data.attr(pn.constData());
            m_values += value;
            m_valueLengths.push_back(int(value.size()));
        }
        q.params = int(m_paramTypes.size()) - q.firstParam;
        q.zip = job.contains(QLatin1String("runqueryzip"));
        m_queries.push_back(q);
    }

    // A packet the script of the warm-up run recorded: its documents, which
    // the baseline records as the server does (read from the packet itself,
    // so that no copy of the archive job adds to the run's memory figure).
    void capturePacket(const xmldom::Document& packet) {
        const xmldom::Node root = packet.documentElement();
        ArchivePacket p;
        p.name = root.getAttribute(QStringLiteral("EXCH_NAME"));
        p.date = root.getAttribute(QStringLiteral("EXCH_DATE")).left(10);
        p.number = root.getAttribute(QStringLiteral("EXCH_PACKET")).toLongLong();
        p.firstRow = int(m_archiveRows.size());
        for (xmldom::Node r = root.firstChild(); r; r = r.nextSibling())
            if (r.nodeType() == xmldom::NODE_ELEMENT && r.hasAttribute(QStringLiteral("EXCH_DOCUMENTREF")))
                m_archiveRows.push_back({r.getAttribute(QStringLiteral("EXCH_DOCUMENTREF")).toLongLong(),
                                         r.getAttribute(QStringLiteral("EXCH_CLASSREF")).toLongLong(),
                                         r.getAttribute(QStringLiteral("EXCH_NUMBER")).toLongLong()});
        p.rows = int(m_archiveRows.size()) - p.firstRow;
        m_archivePackets.push_back(p);
    }

    // After the warm-up run: the written files and the program log.
    void takeBaselineInputs() {
        m_sqlIndex = {};
        m_values.squeeze();
        const QDir out(m_cfg + QStringLiteral("/out"));
        for (const QString& name : out.entryList(QDir::Files, QDir::Name)) {
            QFile f(out.filePath(name));
            f.open(QIODevice::ReadOnly);
            m_files.push_back(f.readAll());
        }
        QDir().mkpath(m_dir.filePath(QStringLiteral("bare")));
        // the program-log lines of the run, each with its line end
        if (m_tail) m_logText = m_tail->take();
        m_tail.reset();
        if (m_logText.isEmpty()) throw rtl::Exception(QStringLiteral("the engine wrote no program log"));
        m_logLines.clear();
        for (qsizetype at = 0; at < m_logText.size();) {
            qsizetype end = m_logText.indexOf("\r\n", at);
            end = end < 0 ? m_logText.size() : end + 2;
            m_logLines.push_back(int(end - at));
            at = end;
        }
    }

    double baseline() {
        // Untimed: the queries as the runner takes them, built for this run
        // and freed after it.
        std::vector<std::vector<qimserver::QueryParam>> params(m_queries.size());
        qsizetype at = 0;
        for (size_t i = 0; i < m_queries.size(); ++i) {
            const Query& q = m_queries[i];
            params[i].reserve(size_t(q.params));
            for (int k = q.firstParam; k < q.firstParam + q.params; ++k) {
                const int length = m_valueLengths[size_t(k)];
                params[i].push_back({m_paramTypes[size_t(k)], m_values.mid(at, length)});
                at += length;
            }
        }
        const Usage u0 = Usage::now();
        const auto t0 = Clock::now();
        qimserver::StatementCache statements;
        qimserver::SqlRunner runner(m_server->database(), 0, &statements);
        const int log = ::open(QFile::encodeName(m_bareLog).constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC,
                               0600);
        if (log < 0) throw rtl::Exception(QStringLiteral("cannot write the baseline log"));
        const char* line = m_logText.constData();
        size_t nextLine = 0;
        // one log line per query job, as the program writes one per job; the
        // rest after the files
        const auto writeLines = [&](size_t count) {
            for (; count > 0 && nextLine < m_logLines.size(); --count, line += m_logLines[nextLine++])
                if (::write(log, line, size_t(m_logLines[nextLine])) != m_logLines[nextLine])
                    throw rtl::Exception(QStringLiteral("cannot write the baseline log"));
        };
        std::string reply;
        size_t bytes = 0;
        for (size_t i = 0; i < m_queries.size(); ++i) {
            const Query& q = m_queries[i];
            reply.clear();
            runner.run(m_sqls[size_t(q.sql)], params[i], q.zip ? qimserver::ReplyKind::Zip : qimserver::ReplyKind::Rows,
                       -1, reply);
            bytes += reply.size();
            writeLines(1);
        }
        // the packets recorded as the server records an archive job: per
        // document the budget check, the check for an earlier record, the
        // record and the document's exchange state, one transaction a packet
        {
            sqlite3* db = m_server->database();
            qimserver::Stmt budget(db, "SELECT Budget_Id FROM PayOrder WHERE Id = ?");
            qimserver::Stmt earlier(db, "SELECT Exch_Name, Exch_Date, Exch_Packet FROM Exch_Document "
                                        "WHERE Exch_DocumentRef = ? AND Exch_ClassRef = ? AND Exch_Restore = 0");
            qimserver::Stmt record(db, "INSERT INTO Exch_Document (Exch_Name, Exch_Date, Exch_Packet, Exch_Number, "
                                       "Exch_DocumentRef, Exch_ClassRef, Exch_Restore, Exch_Create_UserRef) VALUES (?, "
                                       "?, ?, ?, ?, ?, 0, 1)");
            qimserver::Stmt state(db, "UPDATE PayOrder SET ExtStatus_Id = 1 WHERE Id = ?");
            for (const ArchivePacket& p : m_archivePackets) {
                qimserver::Transaction t(db);
                for (int k = p.firstRow; k < p.firstRow + p.rows; ++k) {
                    const ArchiveRow& r = m_archiveRows[size_t(k)];
                    budget.reset();
                    budget.bind(1, r.ref);
                    if (!budget.step()) throw rtl::Exception(QStringLiteral("the baseline lost a document"));
                    earlier.reset();
                    earlier.bind(1, r.ref).bind(2, r.cls);
                    if (earlier.step()) throw rtl::Exception(QStringLiteral("the baseline found a document recorded"));
                    record.reset();
                    record.bind(1, p.name).bind(2, p.date).bind(3, p.number).bind(4, r.number).bind(5, r.ref).bind(
                        6, r.cls);
                    record.exec();
                    state.reset();
                    state.bind(1, r.ref);
                    state.exec();
                }
                t.commit();
            }
        }
        const QString bare = m_dir.filePath(QStringLiteral("bare/P"));
        for (size_t i = 0; i < m_files.size(); ++i) {
            std::FILE* f = std::fopen(qPrintable(bare + QString::number(i) + QStringLiteral(".txt")), "wb");
            if (!f) throw rtl::Exception(QStringLiteral("cannot write the baseline files"));
            std::fwrite(m_files[i].constData(), 1, size_t(m_files[i].size()), f);
            std::fclose(f);
        }
        writeLines(m_logLines.size());
        ::close(log);
        if (bytes == 0) throw rtl::Exception(QStringLiteral("the baseline got no replies"));
        const double wall = seconds(t0, Clock::now());
        m_bareCpu = (Usage::now() - u0).cpu;
        // untimed: its records go again, so that the engine records the same documents next
        forgetRecords();
        return wall;
    }

    size_t queryCount() const { return m_queries.size(); }
    double lastBaselineCpu() const { return m_bareCpu; }
    size_t logLineCount() const { return m_logLines.size(); }
    qsizetype logBytes() const { return m_logText.size(); }

private:
    struct Query {
        int sql = 0;        // in m_sqls
        int firstParam = 0; // in m_paramTypes and m_valueLengths
        int params = 0;
        bool zip = false;
    };
    int m_documents;
    bool m_realWindow;
    QTemporaryDir m_dir;
    QString m_db, m_cfg, m_log, m_bareLog;
    std::shared_ptr<qimserver::StandInServer> m_server;
    std::unique_ptr<UnloadWindow> m_standIn;
    std::unique_ptr<exchange::TFmPlatPorUnload> m_real;
    exchange::TFmPlatPor* m_window = nullptr; // the one of the two in use
    std::vector<Query> m_queries;
    struct ArchivePacket {
        QString name, date;
        long long number = 0;
        int firstRow = 0, rows = 0; // in m_archiveRows
    };
    struct ArchiveRow {
        long long ref, cls, number;
    };
    std::vector<ArchivePacket> m_archivePackets;
    std::vector<ArchiveRow> m_archiveRows;
    std::vector<QString> m_sqls;
    std::vector<int> m_paramTypes;
    std::vector<int> m_valueLengths;
    QHash<QString, int> m_sqlIndex; // while the warm-up run is captured
    QString m_values;               // every parameter value, one after another
    std::vector<QByteArray> m_files;
    std::unique_ptr<LogTail> m_tail; // while the warm-up run writes the log
    QByteArray m_logText;         // the program log of the warm-up run
    std::vector<int> m_logLines; // the length of each of its lines
    double m_bareCpu = 0;        // CPU time of the last baseline run
};

struct Result {
    int documents = 0;
    double engine = 0, bare = 0;
    double engineCpu = 0, bareCpu = 0;
    long peakKb = 0;       // the peak of the engine's first run
    Stages stages;
};

Result measure(int requested, int rounds, bool realWindow) {
    Fixture f(requested, realWindow);
    const int documents = f.documents();
    // the memory figure: the first run, before the harness holds anything of
    // a run (the SQL, the parameters and the recorded documents it takes from
    // the next run add tens of megabytes at 200,000 documents)
    const long peakKb = f.engine(false).peakKb;
    f.prepare();
    // warm-up, and the SQL and bytes of the baseline
    f.engine(true);
    f.takeBaselineInputs();
    f.prepare();
    f.baseline();
    std::vector<double> total, bare, queries, numbering, script, archive, grouping, end, firstPackets, lastPackets, list;
    std::vector<double> cpu, bareCpu, faults;
    for (int i = 0; i < rounds; ++i) {
        if (i % 2) { // the sides alternate which goes first
            f.prepare();
            bare.push_back(f.baseline());
            bareCpu.push_back(f.lastBaselineCpu());
        }
        const Stages s = f.engine(false);
        total.push_back(s.total);
        cpu.push_back(s.cpu);
        faults.push_back(double(s.faults));
        queries.push_back(s.queries);
        numbering.push_back(s.numbering);
        script.push_back(s.script);
        archive.push_back(s.archive);
        grouping.push_back(s.grouping);
        end.push_back(s.end);
        firstPackets.push_back(s.firstPackets);
        lastPackets.push_back(s.lastPackets);
        list.push_back(s.list);
        f.prepare();
        if (i % 2 == 0) {
            bare.push_back(f.baseline());
            bareCpu.push_back(f.lastBaselineCpu());
        }
    }
    Result r;
    r.documents = documents;
    r.engine = bench::Median(total);
    r.bare = bench::Median(bare);
    r.engineCpu = bench::Median(cpu);
    r.bareCpu = bench::Median(bareCpu);
    r.peakKb = peakKb;
    r.stages = {r.engine,
                bench::Median(queries),
                bench::Median(numbering),
                bench::Median(script),
                bench::Median(archive),
                bench::Median(grouping),
                bench::Median(end),
                bench::Median(firstPackets),
                bench::Median(lastPackets),
                bench::Median(list)};
    std::printf("%d documents, %s window (%zu query jobs, %zu log lines, %.1f MB of log), %d rounds:\n", documents,
                realWindow ? "the real" : "the stand-in", f.queryCount(), f.logLineCount(), double(f.logBytes()) / 1e6,
                rounds);
    std::printf("  engine   %8.3f s  %7.1f us/document\n", r.engine, r.engine / documents * 1e6);
    std::printf("  baseline %8.3f s  %7.1f us/document\n", r.bare, r.bare / documents * 1e6);
    std::printf("  ratio    %8.2fx (target <= 3x at 50,000)\n", r.engine / r.bare);
    std::printf("  CPU time: engine %.1f us/document, baseline %.1f us/document, ratio %.2fx; %.1f page faults per "
                "document\n",
                r.engineCpu / documents * 1e6, r.bareCpu / documents * 1e6, r.engineCpu / r.bareCpu,
                bench::Median(faults) / documents);
    std::printf("  memory: peak %.1f MiB resident\n", double(r.peakKb) / 1024);
    const Stages& s = r.stages;
    const double rest = s.total - s.queries - s.numbering - s.script - s.archive;
    std::printf("  stages: queries %.3f s (%.0f%%), numbering %.3f s (%.0f%%), script %.3f s (%.0f%%), archive jobs "
                "%.3f s (%.0f%%), packet building and the rest %.3f s (%.0f%%)\n",
                s.queries, 100 * s.queries / s.total, s.numbering, 100 * s.numbering / s.total, s.script,
                100 * s.script / s.total, s.archive, 100 * s.archive / s.total, rest, 100 * rest / s.total);
    std::printf("  phases: %sgrouping selection and client sort %.3f s (%.0f%%), window clean-up and refresh after "
                "the last packet %.3f s (%.0f%%)\n",
                realWindow ? qPrintable(QStringLiteral("listing and marking the orders %1 s (%2%), ")
                                            .arg(s.list, 0, 'f', 3)
                                            .arg(100 * s.list / s.total, 0, 'f', 0))
                           : "",
                s.grouping - s.list, 100 * (s.grouping - s.list) / s.total, s.end, 100 * s.end / s.total);
    if (s.firstPackets > 0)
        std::printf("  a packet of the first tenth of the walk %.3f s, of the last tenth %.3f s\n", s.firstPackets,
                    s.lastPackets);
    std::fflush(stdout);
    return r;
}

const char* const kUsage =
    "usage: bench_unload [--window=real|stand-in] [--rounds=N] [--small=N] [--large=N] [--huge=N]\n"
    "       bench_unload --one=N [--window=real|stand-in] [--rounds=N]\n"
    "The payment-order unload through the engine against the bare work of the same run, at three sizes\n"
    "(the small one again at the end), pinned to one CPU, sides alternated, medians.\n"
    "  --window=real      the program's payment-order unload window, listing and marking timed (default)\n"
    "  --window=stand-in  the engine tests' small window, listed and marked untimed\n"
    "  --rounds=N         engine runs of the small size (half as many of the large, a quarter of the huge; default 5)\n"
    "  --small=N, --large=N, --huge=N   the sizes in ready orders (defaults 5000, 50000, 200000)\n"
    "  --one=N            one size alone (for a profiler)\n"
    "  -h, --help         this text\n";

struct Options {
    int rounds = 5, small = 5000, large = 50000, huge = 200000, one = 0;
    bool realWindow = true;
};

// The command line, strictly (a mistyped option must not start a run of minutes): usage on --help,
// exit 2 on an unknown argument or a count that is not a whole number of at least 1.
Options parseOptions(int argc, char** argv) {
    bench::CheckArgs(argc, argv, kUsage,
                     {"--window=real", "--window=stand-in", "--rounds=N", "--small=N", "--large=N", "--huge=N", "--one=N"});
    Options o;
    o.rounds = bench::IntFlag(argc, argv, "--rounds", o.rounds);
    o.small = bench::IntFlag(argc, argv, "--small", o.small);
    o.large = bench::IntFlag(argc, argv, "--large", o.large);
    o.huge = bench::IntFlag(argc, argv, "--huge", o.huge);
    o.one = bench::IntFlag(argc, argv, "--one", o.one);
    for (int i = 1; i < argc; ++i) // the first --window given counts, as the first of each count does
        if (std::strncmp(argv[i], "--window=", 9) == 0) {
            o.realWindow = std::strcmp(argv[i] + 9, "real") == 0;
            break;
        }
    return o;
}

} // namespace

int main(int argc, char** argv) {
    const Options opt = parseOptions(argc, argv);
    // the heap as the program sets it at start (both sides run with it)
    rtl::SetProgramHeap();
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QTemporaryDir registry; // the windows' settings go there, not to the user's
    qputenv("QIM_REGISTRY_FILE", registry.filePath(QStringLiteral("registry.xml")).toLocal8Bit());
    const int rounds = opt.rounds, small = opt.small, large = opt.large, huge = opt.huge;
    const bool real = opt.realWindow;
    bench::PinToOneCpu();
    kandri::RegisterTransport(
        QStringLiteral("timed"), [](const QString& location) -> std::shared_ptr<kandri::ITransport> {
            return std::make_shared<TimedTransport>(
                kandri::OpenTransport(QStringLiteral("local:") + location.mid(location.indexOf(u':') + 1)));
        });
    Silent dialogs;
    uikit::setDialogHandler(&dialogs);
    auto stubs = std::make_unique<qimexch::TFunctionStubControls>();
    qimexch::SetShellFunctions(stubs.get());
    try {
        if (const int one = opt.one; one > 0) {
            measure(one, rounds, real);
            brisca::ResetScriptHostState();
            qimexch::SetShellFunctions(nullptr);
            uikit::setDialogHandler(nullptr);
            return 0;
        }
        // The small size is measured before and after the large one, so that a
        // change of the machine's load during the long run shows and evens out.
        const Result a = measure(small, rounds, real);
        const Result b = measure(large, std::max(1, rounds / 2), real);
        const Result c = measure(huge, std::max(1, rounds / 4), real);
        const Result a2 = measure(small, rounds, real);
        const double perA = (a.engine + a2.engine) / 2 / a.documents;
        std::printf("per document: %d documents %.1f us (before %.1f, after %.1f)\n", a.documents, perA * 1e6,
                    a.engine / a.documents * 1e6, a2.engine / a2.documents * 1e6);
        for (const Result* r : {&b, &c})
            std::printf("  %d documents %.1f us: %.2fx of %d (target <= 1.2x at 200,000)\n", r->documents,
                        r->engine / r->documents * 1e6, r->engine / r->documents / perA, a.documents);
        const double cpuA = (a.engineCpu + a2.engineCpu) / 2 / a.documents;
        std::printf("CPU time per document: %d documents %.1f us\n", a.documents, cpuA * 1e6);
        for (const Result* r : {&b, &c})
            std::printf("  %d documents %.1f us: %.2fx of %d\n", r->documents, r->engineCpu / r->documents * 1e6,
                        r->engineCpu / r->documents / cpuA, a.documents);
        // The machine's speed can change between the sizes (a long run meets
        // other load): the growth is given again with each size's time taken
        // relative to its own baseline, which ran in the same minutes.
        const double relA = (a.engine / a.bare + a2.engine / a2.bare) / 2;
        std::printf("per document relative to the baseline of the same run: %d documents %.2fx\n", a.documents,
                    relA);
        for (const Result* r : {&b, &c})
            std::printf("  %d documents %.2fx: %.2fx of %d\n", r->documents, r->engine / r->bare,
                        r->engine / r->bare / relA, a.documents);
        std::printf("peak resident memory: %d documents %.1f MiB, %d documents %.1f MiB, %d documents %.1f MiB "
                    "(target <= 300 MiB at 200,000)\n",
                    a.documents, double(a.peakKb) / 1024, b.documents, double(b.peakKb) / 1024, c.documents,
                    double(c.peakKb) / 1024);
        // what a document adds to the peak, between the sizes (the heap a
        // larger run leaves behind stays resident, so the small size is taken
        // from its first measurement)
        const auto slope = [](const Result& from, const Result& to) {
            return double(to.peakKb - from.peakKb) / double(to.documents - from.documents);
        };
        if (b.documents > a.documents && c.documents > b.documents)
            std::printf("memory per document: %.2f KiB from %d to %d documents, %.2f KiB from %d to %d\n",
                        slope(a, b), a.documents, b.documents, slope(b, c), b.documents, c.documents);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_unload: %s\n", qPrintable(rtl::ExceptionText(e)));
        qimexch::SetShellFunctions(nullptr);
        return 1;
    }
    brisca::ResetScriptHostState();
    qimexch::SetShellFunctions(nullptr);
    uikit::setDialogHandler(nullptr);
    return 0;
}
