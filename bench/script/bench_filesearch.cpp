// A packet step of the unload scripts into an outgoing folder that keeps
// every earlier packet: per packet, the two searches the scripts make for
// the packet's unfinished files ("PP_*.txt.tmp" and ".PP_*.tmp", none found)
// through TFileSearch, then the packet's file written and kept. 30 packets
// into a folder holding 0, 10,000 and 100,000 earlier files (--earlier=N:
// the middle size; the smallest is always an empty folder). Baseline: the
// same 30 files written from C++ after the same two searches made the plain
// way (readdir, the same mask on each name). Prints both medians (the sides
// alternate, --runs), their ratio and the script's growth per size step: a
// search costs what its matches cost and the reading of the names, so the
// step stays near the cost of reading the folder's names. Pinned to one CPU;
// run outside ctest.
#include "bench/BenchTiming.h"
#include "rtl/SysUtils.h"
#include "rtl/Variant.h"
#include "script/fsScript.h"
#include "support/Un_FsRtti.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <dirent.h>

#include <cstdio>
#include <vector>

namespace {

const char* kScript = R"(
procedure Packets(const OutDir: String; const Tag: String; Count: Integer);
var S: TFileSearch; I: Integer; L: TStringList;
begin
  S := TFileSearch.Create;
  L := TStringList.Create;
  L.Text := 'packet';
  for I := 1 to Count do
  begin
    if S.FindFirst(OutDir + '/PP_*.txt.tmp', faAnyFile) = 0 then raise Exception.Create('unfinished packet');
    if S.FindFirst(OutDir + '/.PP_*.tmp', faAnyFile) = 0 then raise Exception.Create('unfinished packet');
    L.SaveToFile(OutDir + '/PP_' + Tag + '_' + IntToStr(I) + '.txt');
  end;
  L.Free;
  S.Free;
end;

begin
end.
)";

int Plain(const QString& folder, const QString& mask) {
    int found = 0;
    DIR* d = ::opendir(QFile::encodeName(folder).constData());
    if (!d) return 0;
    while (const dirent* e = ::readdir(d))
        if (rtl::MatchesMask(QFile::decodeName(e->d_name), mask)) ++found;
    ::closedir(d);
    return found;
}

} // namespace

constexpr const char* kUsage = "usage: bench_filesearch [--earlier=N] [--runs=N]\n"
                               "30 packets of an unload script into an outgoing folder holding 0, N and 10N earlier "
                               "files (10000)\nagainst the same files and searches from C++; --runs: timed runs (5).\n";

int main(int argc, char** argv) {
    bench::CheckArgs(argc, argv, kUsage, {"--earlier=N", "--runs=N"});
    QCoreApplication app(argc, argv);
    bench::PinToOneCpu();
    zembo::RegisterScriptUnits();
    const int middle = bench::IntFlag(argc, argv, "--earlier", 10000);
    const int runs = bench::IntFlag(argc, argv, "--runs", 5);
    fs::TfsScript s(fs::fsGlobalUnit());
    s.Lines = QString::fromUtf8(kScript).split(u'\n');
    if (!s.Compile()) {
        std::printf("script: %s\n", s.ErrorMsg.toUtf8().constData());
        return 1;
    }
    std::printf("30 packets into an outgoing folder of earlier files\n");
    std::printf("%9s %12s %12s %7s %7s\n", "earlier", "script ms", "plain ms", "ratio", "growth");
    double last = 0;
    int round = 0;
    for (const int earlier : {0, middle, middle * 10}) {
        QTemporaryDir dir;
        const QString out = dir.path();
        for (int i = 0; i < earlier; ++i) {
            QFile f(out + QStringLiteral("/PP_2025%1.txt").arg(i, 7, 10, QLatin1Char('0')));
            if (!f.open(QIODevice::WriteOnly)) return 1;
        }
        const auto [ours, base] = bench::Alternate(
            runs,
            [&] {
                s.CallFunction(QStringLiteral("Packets"),
                               rtl::VarArrayOf({rtl::Variant(out), rtl::Variant(QStringLiteral("S%1").arg(round++)),
                                                rtl::Variant(30)}));
            },
            [&] {
                const QString tag = QStringLiteral("B%1").arg(round++);
                for (int i = 1; i <= 30; ++i) {
                    if (Plain(out, QStringLiteral("PP_*.txt.tmp")) + Plain(out, QStringLiteral(".PP_*.tmp")) > 0)
                        std::abort();
                    QFile f(out + QStringLiteral("/PP_%1_%2.txt").arg(tag).arg(i));
                    if (!f.open(QIODevice::WriteOnly)) std::abort();
                    f.write("packet\r\n");
                }
            });
        std::printf("%9d %12.1f %12.1f %7.2f", earlier, ours * 1000, base * 1000, ours / base);
        if (last > 0) std::printf(" %7.2f", ours / last);
        std::printf("\n");
        std::fflush(stdout);
        last = ours;
    }
    return 0;
}
