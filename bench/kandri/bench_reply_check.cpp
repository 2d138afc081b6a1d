// The check that a server's reply is the answer to its job, for a query
// wrapped for another budget (MULTIBUDGET), at three sizes growing tenfold
// (--rows=N, the smallest: 2000 rows), in text and in UTF-8, against the
// plainest reading of the reply there is: one pass over it counting its
// '<'. The unwrapped check (it reads only the root element's tags) is shown
// beside. Pinned to one CPU; the sides alternate, medians of --rounds (5).
// Target: the wrapped check at most one such pass, and at most 13x per 10x.
#include "bench/BenchTiming.h"
#include "QimLib/Kandri.h"

#include <QString>

#include <cstdio>

namespace {

QString Rows(int n) {
    QString rows;
    for (int i = 0; i < n; ++i)
        rows += QStringLiteral("<ROW ID=\"%1\" DOC_NUMBER=\"%1\" PAY_NAME=\"Учреждение № %2\" AMOUNT=\"%3.50\"/>")
                    .arg(i)
                    .arg(i % 97)
                    .arg(i * 7);
    return QStringLiteral("<EXCHQUERY>") + rows + QStringLiteral("</EXCHQUERY>");
}

} // namespace

constexpr const char* kUsage = "usage: bench_reply_check [--rows=N] [--rounds=N]\n"
                               "The reply check of a wrapped query of N, 10N, 100N rows (2000) against the check of "
                               "the same reply unwrapped; --rounds: timed rounds (5).\n";

int main(int argc, char** argv) {
    bench::CheckArgs(argc, argv, kUsage, {"--rows=N", "--rounds=N"});
    bench::PinToOneCpu();
    const int first = bench::IntFlag(argc, argv, "--rows", 2000);
    const int rounds = bench::IntFlag(argc, argv, "--rounds", 5);
    const QString job = QStringLiteral("<EXCHQUERY action=\"runquery\"><![CDATA[Select * From PayOrder]]></EXCHQUERY>");
    const QString wrappedJob = QStringLiteral("<MULTIBUDGET BUDGET_ID=\"20\"><ignore_exception id=\"512\" "
                                              "param=\"LIMIT\"/>") +
                               job + QStringLiteral("</MULTIBUDGET>");
    bool ok = true;
    qsizetype sink = 0;
    for (const bool utf8 : {false, true}) {
        std::printf("%s\n%10s %12s %12s %12s %8s %8s\n", utf8 ? "UTF-8" : "text", "rows", "wrapped ms", "one pass ms",
                    "unwrapped ms", "ratio", "growth");
        double last = 0;
        for (int step = 0, n = first; step < 3; ++step, n *= 10) {
            const QString reply = Rows(n);
            const QString wrapped = QStringLiteral("<MULTIBUDGET BUDGET_ID=\"20\">") + reply +
                                    QStringLiteral("</MULTIBUDGET>");
            const QByteArray j8 = job.toUtf8(), w8 = wrappedJob.toUtf8(), r8 = reply.toUtf8(), wr8 = wrapped.toUtf8();
            const auto [w, p] = bench::Alternate(
                rounds,
                [&] {
                    if (utf8) qimlib::CheckReply(w8, wr8);
                    else qimlib::CheckReply(wrappedJob, wrapped);
                },
                [&] { sink += utf8 ? wr8.count('<') : wrapped.count(u'<'); });
            const double unwrapped = bench::Median({bench::Seconds([&] {
                if (utf8) qimlib::CheckReply(j8, r8);
                else qimlib::CheckReply(job, reply);
            })});
            std::printf("%10d %12.3f %12.3f %12.3f %8.2f", n, w * 1000, p * 1000, unwrapped * 1000, w / p);
            if (step > 0) {
                std::printf(" %8.2f", w / last);
                ok = ok && w / last <= 13;
            }
            std::printf("\n");
            ok = ok && w / p <= 1;
            last = w;
        }
    }
    std::printf("%s\n", ok ? "within the targets" : "OVER a target");
    if (sink == 42) std::printf("\n");
    return ok ? 0 : 1;
}
