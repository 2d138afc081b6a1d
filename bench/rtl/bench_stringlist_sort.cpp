// TStringList.Sort (the list's case-insensitive order, stable) against a plain
// sort of the same strings in their own order, at three sizes growing tenfold:
// 10,000, 100,000 and 1,000,000 lines (--lines=N sets the largest). The plain
// sort is the usual fast way to sort strings: std::sort over records of each
// string's first four units packed into one integer beside a view of it (most
// comparisons end at the integers, without reading the text), the strings
// then moved into their order.
// Lines are words of Latin and Cyrillic letters in mixed case, some repeated.
// Targets: the sort at most 2x the plain one at every size, and each size's
// sort at most 1.3x its size factor times the growth of n log n over the
// previous size. Pinned to one CPU; the sides alternate, medians of the runs
// (--rounds=N).
#include "bench/BenchTiming.h"
#include "rtl/StringList.h"

#include <QStringList>

#include <malloc.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

namespace {

QStringList Lines(int n) {
    std::mt19937 rng(20260101);
    const QString letters = QStringLiteral("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                           "абвгдеёжзийклмнопрстуфхцчшщъыьэюяАБВГДЕЁЖЗИЙКЛМНОПРСТУФХЦЧШЩЪЫЬЭЮЯ");
    std::uniform_int_distribution<int> letter(0, int(letters.size()) - 1), length(4, 24), pct(0, 99);
    QStringList lines;
    lines.reserve(n);
    for (int i = 0; i < n; ++i) {
        if (i > 0 && pct(rng) < 5) {
            lines << lines[std::uniform_int_distribution<int>(0, i - 1)(rng)].toUpper();
            continue;
        }
        QString s;
        for (int k = length(rng); k > 0; --k) s += letters[letter(rng)];
        lines << s;
    }
    return lines;
}

void PlainSort(QStringList& lines) {
    struct Record {
        quint64 head; // the first four units, the first in the highest bits (0 past the end)
        QStringView text;
        qsizetype index;
    };
    std::vector<Record> records;
    records.reserve(size_t(lines.size()));
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QString& s = lines[i];
        quint64 head = 0;
        for (qsizetype k = 0; k < 4; ++k) head = head << 16 | (k < s.size() ? s[k].unicode() : 0);
        records.push_back(Record{head, QStringView(s), i});
    }
    std::sort(records.begin(), records.end(), [](const Record& a, const Record& b) {
        if (a.head != b.head) return a.head < b.head;
        return a.text.compare(b.text) < 0;
    });
    QStringList sorted;
    sorted.reserve(lines.size());
    for (const Record& r : records) sorted.push_back(std::move(lines[r.index]));
    lines = std::move(sorted);
}

} // namespace

constexpr const char* kUsage =
    "usage: bench_stringlist_sort [--lines=N] [--rounds=N]\n"
    "TStringList.Sort against a plain sort of the same strings at N/100, N/10 and N lines\n"
    "(N 1000000); --rounds: timed rounds per size (5).\n";

int main(int argc, char** argv) {
    bench::CheckArgs(argc, argv, kUsage, {"--lines=N", "--rounds=N"});
    bench::PinToOneCpu();
    // Both sides on a warm heap: the large buffers of one run are kept for the next instead of
    // being handed back to the system and faulted in again, which would time the allocator.
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    const int largest = bench::IntFlag(argc, argv, "--lines", 1000000);
    const int rounds = bench::IntFlag(argc, argv, "--rounds", 5);
    bool ok = true;
    double previous = 0;
    int previousSize = 0;
    std::printf("%10s %12s %12s %8s %8s %8s\n", "lines", "Sort s", "plain s", "ratio", "growth", "bound");
    for (const int n : {std::max(2, largest / 100), std::max(2, largest / 10), largest}) {
        const QStringList lines = Lines(n);
        rtl::TStringList list;
        QStringList plain;
        const auto [sorted, plainSort] = bench::Alternate(
            rounds, [&] { list.Sort(); }, [&] { PlainSort(plain); },
            [&] {
                list.Clear();
                list.AddStrings(lines);
            },
            [&] { plain = lines, plain.detach(); });
        const double ratio = sorted / plainSort;
        std::printf("%10d %12.4f %12.4f %8.2f", n, sorted, plainSort, ratio);
        if (ratio > 2.0) ok = false;
        if (previousSize > 0) {
            const double factor = double(n) / previousSize;
            const double bound = 1.3 * factor * std::log(double(n)) / std::log(double(previousSize));
            const double growth = sorted / previous;
            std::printf(" %8.2f %8.2f", growth, bound);
            if (growth > bound) ok = false;
        }
        std::printf("\n");
        previous = sorted;
        previousSize = n;
    }
    std::printf("%s\n", ok ? "within the targets" : "OUTSIDE the targets");
    return ok ? 0 : 1;
}
