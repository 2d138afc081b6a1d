// Reads, validates and writes back a large treasury data file generated from
// the test fixture schema, and compares the reading with a bare read + split of
// the same file measured in the same run.
//
//   bench_treasury [megabytes=200] [folder=$TMPDIR] [rounds=7]
//
// Prints MB/s per step, the ratio of each step to the bare read + split (the
// median of the bare runs), and the memory the loaded records take against the
// file size. Reading and the bare read + split are timed in alternating rounds
// and compared by their medians, so a burst of load from elsewhere hits both.

#include "QimLib/FK_Definition.h"

#include <QFile>
#include <QFileInfo>
#include <QDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>
#include "bench/BenchTiming.h"

using namespace qimlib;
using Clock = std::chrono::steady_clock;

namespace {

double seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

long rssBytes() {
    long pages = 0, resident = 0;
    FILE* f = std::fopen("/proc/self/statm", "r");
    if (!f) return 0;
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
    return resident * sysconf(_SC_PAGESIZE);
}

// A file of about `bytes` bytes: header records, then requests with lines and documents.
void generate(const QString& path, qint64 bytes) {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) std::abort();
    const QByteArray head = fkEncode(QStringLiteral("FK|TXSF01|Приказ Казначейства № 1н|14.12.2026|QimExchange|\r\n"
                                                    "FROM|1001|0A123|Управление финансов Тестовой области|\r\n"));
    f.write(head);
    qint64 written = head.size();
    QByteArray chunk;
    char line[512];
    for (qint64 n = 1; written < bytes; ++n) {
        int len =
            std::snprintf(line, sizeof line,
                          "ZR|%lld|14.12.2026|%lld.%02lld|90101020000000000610|%s|3f2504e0-4f89-11d3-9a0c-%012lld|\r\n",
                          n, n * 37 % 1000000, n % 100, (n % 3) ? "" : "Аванс", n);
        chunk.append(line, len);
        for (int s = 1; s <= 3; ++s) {
            len = std::snprintf(line, sizeof line,
                                "ZRST|%d|901010200000000%05lld|%lld.%02d|Оплата по договору № %lld|\r\n", s, n % 100000,
                                n % 10000, s, n);
            chunk.append(line, len);
            len = std::snprintf(line, sizeof line, "ZRDOC|0%d|Д-%lld|01.12.2026|\r\n", s, n);
            chunk.append(line, len);
        }
        if (chunk.size() > (1 << 20)) {
            const QByteArray enc = fkEncode(QString::fromUtf8(chunk));
            f.write(enc);
            written += enc.size();
            chunk.clear();
        }
    }
    if (!chunk.isEmpty()) f.write(fkEncode(QString::fromUtf8(chunk)));
    f.write("KON|\r\n");
}

// The baseline: read in 16 KiB blocks, split into lines and fields, copy every
// field into a reused per-line list. Returns the number of fields seen.
qint64 bareReadSplit(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) std::abort();
    std::vector<char> block(16384);
    std::vector<std::string> fields;
    fields.reserve(16);
    size_t used = 0;
    std::string acc;
    qint64 count = 0;
    for (;;) {
        const qint64 n = f.read(block.data(), qint64(block.size()));
        if (n <= 0) break;
        const char* p = block.data();
        for (qint64 i = 0; i < n; ++i) {
            const char c = p[i];
            if (c == '|') {
                if (used == fields.size()) fields.emplace_back();
                fields[used++].assign(acc);
                acc.clear();
            } else if (c == '\r' || c == '\n') {
                count += qint64(used);
                used = 0;
                acc.clear();
            } else {
                acc.push_back(c);
            }
        }
    }
    return count + qint64(used);
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

long peakRssBytes() {
    FILE* f = std::fopen("/proc/self/status", "r");
    if (!f) return 0;
    char line[256];
    long kb = 0;
    while (std::fgets(line, sizeof line, f))
        if (std::sscanf(line, "VmHWM: %ld kB", &kb) == 1) break;
    std::fclose(f);
    return kb * 1024;
}

void report(const char* step, double mb, double secs, double bareMbs) {
    const double mbs = mb / secs;
    std::printf("%-22s %8.1f MB/s  %6.2f s  ratio to bare read+split %5.2f\n", step, mbs, secs, mbs / bareMbs);
}

} // namespace

constexpr const char* kUsage = "usage: bench_treasury [MB] [folder] [repetitions]\nReads, validates and writes a treasury file of MB megabytes (200) in folder (the temporary\nfolder) against a bare read and split; repetitions (7).\n";

int main(int argc, char** argv) {
    int positional = 0;
    bench::CheckArgs(argc, argv, kUsage, {}, [&](const char* a) {
        ++positional;
        return positional == 2 ? *a != 0 : positional <= 3 && bench::IsCount(a);
    });
    const qint64 mbWanted = argc > 1 ? std::atoll(argv[1]) : 200;
    const QString folder = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QDir::tempPath();
    const int reps = argc > 3 ? std::max(1, std::atoi(argv[3])) : 7;
    const QString schemaFile = QStringLiteral(QIM_SOURCE_DIR "/QimLib/tests/data/treasury/ZR_Zayavka.xml");
    const QString data = folder + QStringLiteral("/bench_treasury.ZR1");
    const QString out = folder + QStringLiteral("/bench_treasury_out.ZR1");

    generate(data, mbWanted * 1024 * 1024);
    const double mb = double(QFileInfo(data).size()) / (1024.0 * 1024.0);
    std::printf("file: %s, %.1f MB\n", qPrintable(data), mb);

    TFKShema schema;
    schema.LoadXmlShema(schemaFile);

    // The same warm-up for both sides (page cache, code, allocator): one untimed
    // run each. Then the two are measured in turns, the order swapped every
    // round so that neither always runs right after the other; each side's
    // figure is the median of its runs and the ratio is the ratio of medians.
    qint64 fields = bareReadSplit(data);
    {
        TFKFileData warm(&schema);
        warm.LoadFromFile(data);
    }
    std::vector<double> bareTimes, readTimes;
    long memory = 0, memoryMin = -1;
    auto runBare = [&]() {
        const auto t0 = Clock::now();
        fields = bareReadSplit(data);
        bareTimes.push_back(seconds(t0, Clock::now()));
    };
    auto runRead = [&]() {
        TFKFileData d(&schema);
        const long before = rssBytes();
        const auto t0 = Clock::now();
        d.LoadFromFile(data);
        readTimes.push_back(seconds(t0, Clock::now()));
        const long grown = rssBytes() - before;
        memory = std::max(memory, grown);
        memoryMin = memoryMin < 0 ? grown : std::min(memoryMin, grown);
        if (d.Errors()->Count() != 0) std::printf("unexpected load errors: %d\n", d.Errors()->Count());
    };
    for (int i = 0; i < reps; ++i) {
        if (i % 2 == 0) {
            runBare();
            runRead();
        } else {
            runRead();
            runBare();
        }
    }
    const double bare = median(bareTimes), read = median(readTimes);
    const double bareMbs = mb / bare;
    std::printf("%d interleaved runs per side after one warm-up run each; medians:\n", reps);
    std::printf("%-22s %8.1f MB/s  %6.2f s  (%lld fields)\n", "bare read+split", bareMbs, bare, fields);
    report("read", mb, read, bareMbs);
    std::printf("  read / bare per round:");
    for (int i = 0; i < reps; ++i) std::printf(" %.2f", bareTimes[size_t(i)] / readTimes[size_t(i)]);
    std::printf("\n");

    TFKFileData d(&schema);
    d.LoadFromFile(data);
    auto t0 = Clock::now();
    const bool valid = d.Validate();
    report("validate", mb, seconds(t0, Clock::now()), bareMbs);
    if (!valid) std::printf("validation errors: %d\n", d.Errors()->Count());

    t0 = Clock::now();
    d.SaveToFile(out);
    report("write", mb, seconds(t0, Clock::now()), bareMbs);

    QFile a(data), b(out);
    bool same = a.open(QIODevice::ReadOnly) && b.open(QIODevice::ReadOnly) && a.size() == b.size();
    while (same && !a.atEnd()) same = a.read(1 << 20) == b.read(1 << 20);
    std::printf("records: %d, written file identical to the input: %s\n", d.GetSectionsCount(), same ? "yes" : "NO");
    const double fileBytes = double(QFileInfo(data).size());
    std::printf("memory of the loaded records: %.1f MB = %.2f x the file size (smallest of the runs %.1f MB)\n",
                double(memory) / (1024.0 * 1024.0), double(memory) / fileBytes, double(memoryMin) / (1024.0 * 1024.0));
    std::printf("peak RSS of the run: %.1f MB = %.2f x the file size\n", double(peakRssBytes()) / (1024.0 * 1024.0),
                double(peakRssBytes()) / fileBytes);
    QFile::remove(data);
    QFile::remove(out);
    return 0;
}
