// Client dataset figures, each against a baseline measured in the same run:
//  1. a compressed reply of 100,000 rows x 20 columns into the dataset, against
//     the fastest plain streaming Base64 + gunzip of the same payload (Base64
//     decoded slice by slice by table lookup, each slice fed straight to
//     inflate, the output into one reused buffer). The path does all of that
//     and more, so its throughput stays below the baseline's; target: at least
//     50% of it;
//  2. sorting by two fields, against std::stable_sort of the same keys (the
//     unsorted copy it sorts is made before each timed run, outside it);
//  3. filtering by an expression, against a hand-written loop over the same data;
//  4. the compressed reply of 1. at 4,000, 40,000 and 400,000 rows (into a fresh
//     dataset each time), against the same codec baseline: the growth per step
//     (target: at most 13x per 10x) and the ratio at each size;
//  5. the one-row roads at 4,000, 40,000 and 400,000 rows of an indexed dataset:
//     every row deleted from the first, and as many rows posted one at a time
//     into the index, against a std::multiset of the same keys doing the same
//     (erasing its first, inserting): the growth per step of each (target: at
//     most 13x per 10x; the baseline's growth shows what the machine adds).
// "--reply-sizes" runs figure 4 only, "--one-row" figure 5 only.
// Each figure times the two sides alternately (after one warm-up pair) and
// compares the medians, so a burst of load from elsewhere hits both; the
// process is pinned to one CPU, so both sides run on the same core. Run
// outside ctest (a Release build gives the real figures).
#include "bench/BenchTiming.h"
#include "QimLib/Kandri_ZipDataSet.h"
#include "cds/ClientDataSet.h"
#include "rtl/CodePage.h"
#include "server/SqlRunner.h"

#include <QByteArray>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

using namespace cds;

namespace {

constexpr int Rows = 100000;

using bench::Median;
using bench::Seconds;

using bench::Alternate;

struct Payload {
    std::string payload;
    QString reply;
    QByteArray base64;
};

// 20 mixed columns: 5 integers, 3 amounts, 3 dates, 9 texts.
Payload MakePayload(int rows = Rows) {
    Payload p;
    QString names;
    for (int i = 0; i < 5; ++i) names += QStringLiteral("I%1~").arg(i);
    for (int i = 0; i < 3; ++i) names += QStringLiteral("C%1~").arg(i);
    for (int i = 0; i < 3; ++i) names += QStringLiteral("D%1~").arg(i);
    for (int i = 0; i < 9; ++i) names += QStringLiteral("S%1~").arg(i);
    names += u'~';
    auto put = [&p](const std::string& v) {
        p.payload += std::to_string(v.size());
        p.payload += ':';
        p.payload += v;
    };
    unsigned seed = 12345;
    auto rnd = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return seed >> 8;
    };
    for (int r = 0; r < rows; ++r) {
        for (int i = 0; i < 5; ++i) put(std::to_string(rnd() % 100000));
        for (int i = 0; i < 3; ++i) put(std::to_string(rnd() % 1000000) + "." + std::to_string(10 + rnd() % 90));
        for (int i = 0; i < 3; ++i) {
            char b[16];
            std::snprintf(b, sizeof b, "2025-%02u-%02u", 1 + rnd() % 12, 1 + rnd() % 28);
            put(b);
        }
        // texts as the server sends them: Windows-1251
        for (int i = 0; i < 9; ++i)
            put(rtl::StringToCp1251(QStringLiteral("Организация %1 тест").arg(rnd() % 5000)).toStdString());
    }
    const std::string gz = qimserver::gzipBytes(p.payload);
    p.base64 = QByteArray::fromRawData(gz.data(), qsizetype(gz.size())).toBase64();
    p.reply = QStringLiteral("<EXCHQUERY action=\"runqueryzip\"><![CDATA[0") + names + QString::fromLatin1(p.base64) +
              QStringLiteral("]]></EXCHQUERY>");
    return p;
}

void Define(TClientDataSet& ds) {
    for (int i = 0; i < 5; ++i) ds.FieldDefs().Add(QStringLiteral("I%1").arg(i), ftInteger);
    for (int i = 0; i < 3; ++i) ds.FieldDefs().Add(QStringLiteral("C%1").arg(i), ftCurrency);
    for (int i = 0; i < 3; ++i) ds.FieldDefs().Add(QStringLiteral("D%1").arg(i), ftDate);
    for (int i = 0; i < 9; ++i) ds.FieldDefs().Add(QStringLiteral("S%1").arg(i), ftString, 60);
}

// The baseline codec: streaming Base64 (64 KiB of text at a time, decoded by
// a lookup table into one reused buffer) straight into inflate, whose output
// goes into one reused 256 KiB buffer; only the number of bytes is kept.
size_t BareStream(const QByteArray& b64) {
    static const std::array<int8_t, 256> table = [] {
        std::array<int8_t, 256> t;
        t.fill(-1);
        const char* a = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(a[i])] = int8_t(i);
        return t;
    }();
    constexpr qsizetype Slice = 1 << 16; // a multiple of 4
    static std::vector<unsigned char> in(Slice / 4 * 3), out(1 << 18);
    z_stream zs{};
    inflateInit2(&zs, 16 + MAX_WBITS);
    size_t total = 0;
    const auto* text = reinterpret_cast<const unsigned char*>(b64.constData());
    const qsizetype n = b64.size();
    int rc = Z_OK;
    for (qsizetype at = 0; at < n && rc != Z_STREAM_END; at += Slice) {
        const qsizetype end = std::min(n, at + Slice);
        unsigned char* o = in.data();
        for (qsizetype i = at; i + 4 <= end; i += 4) {
            const int a = table[text[i]], b = table[text[i + 1]];
            const int c = table[text[i + 2]], d = table[text[i + 3]];
            *o++ = static_cast<unsigned char>(a << 2 | b >> 4);
            if (c < 0) break; // "=" padding at the end
            *o++ = static_cast<unsigned char>(b << 4 | c >> 2);
            if (d < 0) break;
            *o++ = static_cast<unsigned char>(c << 6 | d);
        }
        zs.next_in = in.data();
        zs.avail_in = uInt(o - in.data());
        do {
            zs.next_out = out.data();
            zs.avail_out = uInt(out.size());
            rc = inflate(&zs, Z_NO_FLUSH);
            total += out.size() - zs.avail_out;
        } while (rc == Z_OK && (zs.avail_in > 0 || zs.avail_out == 0));
    }
    inflateEnd(&zs);
    return total;
}

} // namespace

// A dataset of `rows` rows (ID, K) indexed by K, keys spread and repeating.
void FillIndexed(TClientDataSet& ds, int rows) {
    ds.AddField(QStringLiteral("ID"), ftInteger);
    ds.AddField(QStringLiteral("K"), ftInteger);
    ds.CreateDataSet();
    ds.SetIndexFieldNames(QStringLiteral("K"));
    for (int i = 0; i < rows; ++i) {
        const uint32_t rec = ds.BulkAppend();
        ds.BulkSetInt(rec, 0, i);
        ds.BulkSetInt(rec, 1, int((uint32_t(i) * 2654435761u) % 100003u));
    }
    ds.EndBulkLoad();
}

void OneRowRoads(size_t& sink) {
    std::printf("%10s %10s %10s %8s %8s %10s %10s %8s %8s\n", "rows", "delete s", "multiset", "growth", "base gr",
                "post s", "multiset", "growth", "base gr");
    double lastDel = 0, lastDelBase = 0, lastPost = 0, lastPostBase = 0;
    for (int rows = 4000; rows <= 400000; rows *= 10) {
        std::unique_ptr<TClientDataSet> ds;
        std::multiset<std::pair<int, int>> set;
        const auto fillSet = [&] {
            set.clear();
            for (int i = 0; i < rows; ++i) set.emplace(int((uint32_t(i) * 2654435761u) % 100003u), i);
        };
        const auto fresh = [&] {
            ds = std::make_unique<TClientDataSet>();
            FillIndexed(*ds, rows);
        };
        const auto [del, delBase] = Alternate(
            3,
            [&] {
                ds->First();
                while (!ds->IsEmpty()) ds->Delete();
            },
            [&] {
                while (!set.empty()) set.erase(set.begin());
            },
            fresh, fillSet);
        const auto key = [](int i) { return int((uint32_t(i) * 40503u + 7u) % 100003u); };
        const auto [post, postBase] = Alternate(
            3,
            [&] {
                for (int i = 0; i < rows; ++i) ds->AppendRecord({rtl::Variant(rows + i), rtl::Variant(key(i))});
                sink += size_t(ds->RecNo());
            },
            [&] {
                for (int i = 0; i < rows; ++i) set.emplace(key(i), rows + i);
                sink += set.size();
            },
            fresh, fillSet);
        std::printf("%10d %10.3f %10.3f", rows, del, delBase);
        if (lastDel > 0)
            std::printf(" %8.2f %8.2f", del / lastDel, delBase / lastDelBase);
        else
            std::printf(" %8s %8s", "", "");
        std::printf(" %10.3f %10.3f", post, postBase);
        if (lastPost > 0) std::printf(" %8.2f %8.2f", post / lastPost, postBase / lastPostBase);
        std::printf("\n");
        std::fflush(stdout);
        lastDel = del;
        lastDelBase = delBase;
        lastPost = post;
        lastPostBase = postBase;
    }
}

void ReplySizes(size_t& sink) {
    std::printf("%10s %10s %10s %8s %8s\n", "rows", "load s", "codec s", "ratio", "growth");
    double last = 0;
    for (int rows = 4000; rows <= 400000; rows *= 10) {
        const Payload q = MakePayload(rows);
        std::unique_ptr<TClientDataSet> fresh;
        const auto [load, codec] = Alternate(
            3, [&] { qimlib::LoadZipReply(q.reply, *fresh, true); }, [&] { sink += BareStream(q.base64); },
            [&] {
                fresh = std::make_unique<TClientDataSet>();
                Define(*fresh);
            });
        std::printf("%10d %10.3f %10.3f %8.2f", rows, load, codec, load / codec);
        if (last > 0) std::printf(" %8.2f", load / last);
        std::printf("\n");
        std::fflush(stdout);
        last = load;
    }
}

constexpr const char* kUsage = "usage: bench_cds [--reply-sizes | --one-row]\n"
                               "Client dataset figures against plain baselines in the same run.\n"
                               "--reply-sizes: the compressed reply at three sizes only; --one-row: the one-row "
                               "deletes and posts at three sizes only.\n";

int main(int argc, char** argv) {
    bench::CheckArgs(argc, argv, kUsage, {"--reply-sizes", "--one-row"});
    bench::PinToOneCpu();
    size_t sink = 0;
    if (bench::HasFlag(argc, argv, "--reply-sizes") || bench::HasFlag(argc, argv, "--one-row")) {
        if (bench::HasFlag(argc, argv, "--reply-sizes")) ReplySizes(sink);
        if (bench::HasFlag(argc, argv, "--one-row")) OneRowRoads(sink);
        return sink == 42 ? 1 : 0;
    }
    const Payload p = MakePayload();
    std::printf("payload: %d rows x 20 columns, %.1f MB unpacked, %.1f MB Base64\n", Rows, p.payload.size() / 1e6,
                p.base64.size() / 1e6);

    if (BareStream(p.base64) != p.payload.size()) {
        std::fprintf(stderr, "baseline decoded a different payload\n");
        return 1;
    }
    constexpr int Rounds = 7;
    TClientDataSet ds;
    Define(ds);
    const auto [whole, bare] = Alternate(
        Rounds, [&] { qimlib::LoadZipReply(p.reply, ds, true); }, [&] { sink += BareStream(p.base64); });
    std::printf("compressed reply -> dataset: %.3f s, %.0f rows/s; streaming Base64+gunzip: %.3f s, %.0f rows/s; "
                "ratio %.1f%% of the codec's throughput (target >= 50%%; medians of %d alternating rounds)\n",
                whole, Rows / whole, bare, Rows / bare, 100.0 * bare / whole, Rounds);
    std::printf("dataset memory: %.1f MB for %.1f MB of value text (%.2fx)\n", ds.MemoryUsage() / 1e6,
                p.payload.size() / 1e6, double(ds.MemoryUsage()) / double(p.payload.size()));

    // sorting by two fields (integer, then text)
    std::vector<std::pair<int64_t, std::string>> keys;
    keys.reserve(Rows);
    for (ds.First(); !ds.Eof(); ds.Next())
        keys.emplace_back(ds.Fields()[1]->AsLargeInt(), ds.Fields()[11]->AsString().toStdString());
    std::vector<std::pair<int64_t, std::string>> copy;
    TClientDataSet sorted;
    Define(sorted);
    qimlib::LoadZipReply(p.reply, sorted, true);
    // Outside the timed regions: the dataset's index dropped, the unsorted keys copied again.
    const auto [sortTime, base] = Alternate(
        Rounds, [&] { sorted.SetIndexFieldNames(QStringLiteral("I1;S0")); },
        [&] {
            std::stable_sort(copy.begin(), copy.end());
            sink += copy.front().first;
        },
        [&] { sorted.SetIndexFieldNames(QString()); }, [&] { copy = keys; });
    std::printf("sort by two fields: %.3f s; std::stable_sort of the same keys: %.3f s; ratio %.2fx\n", sortTime, base,
                sortTime / base);

    // filtering by an expression
    sorted.SetIndexFieldNames(QString());
    sorted.SetFilterOptions(foCaseInsensitive);
    sorted.SetFilter(QStringLiteral("(I0 < 50000 Or I1 = 7) And C0 > 1000 And D0 >= '01.06.2025'"));
    sorted.SetFiltered(true);
    const int kept = sorted.RecordCount();
    sorted.SetFiltered(false);
    std::vector<int64_t> i0, i1;
    std::vector<double> c0, d0;
    for (sorted.First(); !sorted.Eof(); sorted.Next()) {
        i0.push_back(sorted.Fields()[0]->AsLargeInt());
        i1.push_back(sorted.Fields()[1]->AsLargeInt());
        c0.push_back(sorted.Fields()[5]->AsFloat());
        d0.push_back(sorted.Fields()[8]->AsDateTime());
    }
    int loopKept = 0;
    const double june = 45809; // 01.06.2025
    const auto [filterTime, loop] = Alternate(
        Rounds,
        [&] {
            sorted.SetFiltered(false);
            sorted.SetFiltered(true);
            sink += size_t(sorted.RecordCount());
        },
        [&] {
            loopKept = 0;
            for (size_t i = 0; i < i0.size(); ++i)
                loopKept += ((i0[i] < 50000 || i1[i] == 7) && c0[i] > 1000 && d0[i] >= june) ? 1 : 0;
        });
    std::printf("filter by expression: %.4f s (%d rows kept); hand-written loop: %.4f s (%d rows); ratio %.1fx\n",
                filterTime, kept, loop, loopKept, filterTime / std::max(loop, 1e-9));

    // the compressed reply at three sizes
    ReplySizes(sink);
    // the one-row roads at three sizes
    OneRowRoads(sink);
    return sink == 42 ? 1 : 0;
}
