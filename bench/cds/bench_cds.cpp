// Client dataset figures, each against a baseline measured in the same run:
//  1. a compressed reply of 100,000 rows x 20 columns into the dataset, against
//     bare Base64 + gunzip of the same payload (target: at least 30% of the
//     bare codec's throughput);
//  2. sorting by two fields, against std::stable_sort of the same keys;
//  3. filtering by an expression, against a hand-written loop over the same data.
// Best of several runs; run outside ctest (a Release build gives the real figures).
#include "QimLib/Kandri_ZipDataSet.h"
#include "cds/ClientDataSet.h"
#include "server/SqlRunner.h"

#include <QByteArray>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

using namespace cds;

namespace {

constexpr int Rows = 100000;

double Best(int runs, const std::function<void()>& f) {
    double best = 1e100;
    for (int i = 0; i < runs; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        f();
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        best = std::min(best, s);
    }
    return best;
}

struct Payload {
    std::string payload;
    QString reply;
    QByteArray base64;
};

// 20 mixed columns: 5 integers, 3 amounts, 3 dates, 9 texts.
Payload MakePayload() {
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
    for (int r = 0; r < Rows; ++r) {
        for (int i = 0; i < 5; ++i) put(std::to_string(rnd() % 100000));
        for (int i = 0; i < 3; ++i) put(std::to_string(rnd() % 1000000) + "." + std::to_string(10 + rnd() % 90));
        for (int i = 0; i < 3; ++i) {
            char b[16];
            std::snprintf(b, sizeof b, "2025-%02u-%02u", 1 + rnd() % 12, 1 + rnd() % 28);
            put(b);
        }
        for (int i = 0; i < 9; ++i) put("Организация " + std::to_string(rnd() % 5000) + " тест");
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

size_t BareDecode(const QByteArray& b64) {
    const QByteArray gz = QByteArray::fromBase64(b64);
    z_stream zs{};
    inflateInit2(&zs, 16 + MAX_WBITS);
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(gz.constData()));
    zs.avail_in = uInt(gz.size());
    std::string out;
    char buf[1 << 16];
    int rc;
    do {
        zs.next_out = reinterpret_cast<Bytef*>(buf);
        zs.avail_out = sizeof buf;
        rc = inflate(&zs, Z_NO_FLUSH);
        out.append(buf, sizeof buf - zs.avail_out);
    } while (rc == Z_OK);
    inflateEnd(&zs);
    return out.size();
}

} // namespace

int main() {
    const Payload p = MakePayload();
    std::printf("payload: %d rows x 20 columns, %.1f MB unpacked, %.1f MB Base64\n", Rows, p.payload.size() / 1e6,
                p.base64.size() / 1e6);

    size_t sink = 0;
    const double bare = Best(5, [&] { sink += BareDecode(p.base64); });
    TClientDataSet ds;
    Define(ds);
    const double whole = Best(5, [&] { qimlib::LoadZipReply(p.reply, ds, true); });
    std::printf("compressed reply -> dataset: %.3f s, %.0f rows/s; bare Base64+gunzip: %.3f s, %.0f rows/s; "
                "ratio %.1f%% of the bare codec throughput (target >= 30%%)\n",
                whole, Rows / whole, bare, Rows / bare, 100.0 * bare / whole);
    std::printf("dataset memory: %.1f MB for %.1f MB of value text (%.2fx)\n", ds.MemoryUsage() / 1e6,
                p.payload.size() / 1e6, double(ds.MemoryUsage()) / double(p.payload.size()));

    // sorting by two fields (integer, then text)
    std::vector<std::pair<int64_t, std::string>> keys;
    keys.reserve(Rows);
    for (ds.First(); !ds.Eof(); ds.Next())
        keys.emplace_back(ds.Fields()[1]->AsLargeInt(), ds.Fields()[11]->AsString().toStdString());
    TClientDataSet sorted;
    Define(sorted);
    qimlib::LoadZipReply(p.reply, sorted, true);
    const double base = Best(5, [&] {
        auto copy = keys;
        std::stable_sort(copy.begin(), copy.end());
        sink += copy.front().first;
    });
    const double sortTime = Best(5, [&] {
        sorted.SetIndexFieldNames(QString());
        sorted.SetIndexFieldNames(QStringLiteral("I1;S0"));
    });
    std::printf("sort by two fields: %.3f s; std::stable_sort of the same keys: %.3f s; ratio %.2fx\n", sortTime, base,
                sortTime / base);

    // filtering by an expression
    sorted.SetIndexFieldNames(QString());
    sorted.SetFilterOptions(foCaseInsensitive);
    sorted.SetFilter(QStringLiteral("(I0 < 50000 Or I1 = 7) And C0 > 1000 And D0 >= '01.06.2025'"));
    int kept = 0;
    const double filterTime = Best(5, [&] {
        sorted.SetFiltered(false);
        sorted.SetFiltered(true);
        kept = sorted.RecordCount();
    });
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
    const double loop = Best(5, [&] {
        loopKept = 0;
        for (size_t i = 0; i < i0.size(); ++i)
            loopKept += ((i0[i] < 50000 || i1[i] == 7) && c0[i] > 1000 && d0[i] >= june) ? 1 : 0;
    });
    std::printf("filter by expression: %.4f s (%d rows kept); hand-written loop: %.4f s (%d rows); ratio %.1fx\n",
                filterTime, kept, loop, loopKept, filterTime / std::max(loop, 1e-9));
    return sink == 42 ? 1 : 0;
}
