// Runtime layer costs against plain Qt/C++ baselines measured in the same
// run: each case times the runtime's way and its baseline alternately (after
// one warm-up of each, which side goes first changes every round) on one
// pinned CPU, and prints the medians per operation and the ratio rtl/base.
//
//   bench_rtl [--rounds=N]   (default 9)
#include "bench/BenchTiming.h"
#include "rtl/DateUtils.h"
#include "rtl/SysUtils.h"
#include "rtl/Variant.h"

#include <QDate>
#include <QString>
#include <QTime>
#include <QVariant>

#include <cstdio>
#include <functional>
#include <vector>

using namespace rtl;

namespace {

// Keeps a value from being optimised away.
template <class T> void keep(const T& v) { asm volatile("" : : "g"(&v) : "memory"); }

struct Case {
    const char* name;
    int ops; // operations per timed run
    std::function<void()> rtl, base;
};

// Assigning one value over a vector of 1000: Variant against QVariant copies.
template <class V> std::function<void()> copyAssign(V v, int times) {
    return [v, times] {
        std::vector<V> out(1000);
        for (int t = 0; t < times; ++t) {
            for (auto& o : out) o = v;
            keep(out.data());
        }
    };
}

// "dd.mm.yyyy hh:nn:ss" read at its fixed places and written back: the plain
// way to take a date-time text of one known format apart and put it together.
QString fixedDateTimeRoundTrip(const QString& s) {
    const auto num = [&s](int at, int len) {
        int v = 0;
        for (int i = at; i < at + len; ++i) {
            const char16_t c = s[i].unicode();
            if (c < u'0' || c > u'9') return -1;
            v = v * 10 + (c - u'0');
        }
        return v;
    };
    if (s.size() != 19) return QString();
    const QDate date(num(6, 4), num(3, 2), num(0, 2));
    const QTime time(num(11, 2), num(14, 2), num(17, 2));
    if (!date.isValid() || !time.isValid()) return QString();
    QString out(19, u' ');
    QChar* p = out.data();
    const auto put = [&p](int v, int len) {
        for (int i = len - 1; i >= 0; --i, v /= 10) p[i] = QChar(u'0' + v % 10);
        p += len;
    };
    const auto sep = [&p](char16_t c) { *p++ = QChar(c); };
    put(date.day(), 2), sep(u'.'), put(date.month(), 2), sep(u'.'), put(date.year(), 4), sep(u' ');
    put(time.hour(), 2), sep(u':'), put(time.minute(), 2), sep(u':'), put(time.second(), 2);
    return out;
}

} // namespace

constexpr const char* kUsage = "usage: bench_rtl [--rounds=N]\nRuntime layer costs against plain Qt/C++; --rounds: timed rounds per case (9).\n";

int main(int argc, char** argv) {
    bench::CheckArgs(argc, argv, kUsage, {"--rounds=N"});
    bench::PinToOneCpu();
    const int rounds = bench::IntFlag(argc, argv, "--rounds", 9);

    Variant array = VarArrayCreate({0, 999}, varVariant);
    for (int i = 0; i < 1000; ++i) array.SetItem(i, Variant(double(i)));
    QVariantList list;
    for (int i = 0; i < 1000; ++i) list << QVariant(double(i));
    const QString dateText = QStringLiteral("15.01.2024 10:05:07");
    if (FormatDateTime(QStringLiteral("dd.mm.yyyy hh:nn:ss"), StrToDateTime(dateText)) !=
        fixedDateTimeRoundTrip(dateText)) {
        std::fprintf(stderr, "bench_rtl: the date-time sides give different texts\n");
        return 1;
    }

    const std::vector<Case> cases = {
        {"CopyInt", 1000 * 1000, copyAssign(Variant(42), 1000), copyAssign(QVariant(42), 1000)},
        {"CopyString", 1000 * 1000, copyAssign(Variant(QStringLiteral("some text")), 1000),
         copyAssign(QVariant(QStringLiteral("some text")), 1000)},
        // Variant integer addition against QVariant unboxing, adding and reboxing.
        {"AddInt", 1000 * 1000,
         [] {
             for (int t = 0; t < 1000; ++t) {
                 Variant s(0);
                 for (int i = 0; i < 1000; ++i) s = VarBinaryOp(VarOp::Add, s, Variant(i));
                 keep(s);
             }
         },
         [] {
             for (int t = 0; t < 1000; ++t) {
                 QVariant s(0);
                 for (int i = 0; i < 1000; ++i) s = QVariant(s.toInt() + QVariant(i).toInt());
                 keep(s);
             }
         }},
        {"ArraySum", 1000 * 1000,
         [&array] {
             for (int t = 0; t < 1000; ++t) {
                 double sum = 0;
                 for (int i = 0; i < 1000; ++i) sum += array.Item(i).ToDouble();
                 keep(sum);
             }
         },
         [&list] {
             for (int t = 0; t < 1000; ++t) {
                 double sum = 0;
                 for (int i = 0; i < 1000; ++i) sum += list.at(i).toDouble();
                 keep(sum);
             }
         }},
        {"FloatToText", 200000,
         [] {
             for (int t = 0; t < 200000; ++t) keep(FloatToStr(1234.5678));
         },
         [] {
             for (int t = 0; t < 200000; ++t) keep(QString::number(1234.5678, 'g', 15));
         }},
        // The runtime reads the text by the format settings and writes it by a
        // pattern; the baseline knows the one format in advance.
        {"DateTimeText", 100000,
         [&dateText] {
             for (int t = 0; t < 100000; ++t)
                 keep(FormatDateTime(QStringLiteral("dd.mm.yyyy hh:nn:ss"), StrToDateTime(dateText)));
         },
         [&dateText] {
             for (int t = 0; t < 100000; ++t) keep(fixedDateTimeRoundTrip(dateText));
         }},
    };

    std::printf("%-14s %12s %12s %8s   (medians of %d alternating rounds)\n", "case", "rtl ns/op", "base ns/op",
                "rtl/base", rounds);
    for (const Case& c : cases) {
        const auto [r, b] = bench::Alternate(rounds, c.rtl, c.base);
        std::printf("%-14s %12.2f %12.2f %8.2f\n", c.name, r / c.ops * 1e9, b / c.ops * 1e9, r / b);
        std::fflush(stdout);
    }
    std::printf("(below 1 the runtime is faster than its baseline)\n");
    return 0;
}
