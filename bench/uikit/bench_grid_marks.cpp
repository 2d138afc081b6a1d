// A grid's marks at three sizes: 10,000, 100,000 and 400,000 rows (--rows=N
// sets the largest), every row marked one at a time, a cursor move with the
// grid repainted (200 moves, each row's check box asked), every row unmarked
// one at a time; beside them, as a baseline, the same keys added to a plain
// QSet and removed one at a time (what a hash set of that many keys costs on
// this machine's caches). Target: from one size to the next each path grows
// at most 1.3x the size factor. Pinned to one CPU; the sizes are timed in
// turn, round after round, medians of the rounds (--rounds=N). Run outside
// ctest, offscreen.
#include "bench/BenchTiming.h"
#include "cds/ClientDataSet.h"
#include "uikit/DBGridEh.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QSet>
#include <QTableView>

#include <array>
#include <cstdio>
#include <memory>

namespace {

constexpr int kMoves = 200;

struct Sized {
    int rows = 0;
    std::unique_ptr<cds::TClientDataSet> ds;
    std::unique_ptr<uikit::TDBGridEh> grid;
    std::vector<double> mark, move, unmark, set;
};

std::unique_ptr<cds::TClientDataSet> Rows(int n) {
    auto ds = std::make_unique<cds::TClientDataSet>();
    ds->AddField(QStringLiteral("ID"), cds::ftInteger);
    ds->AddField(QStringLiteral("NAME"), cds::ftString, 40);
    ds->CreateDataSet();
    ds->DisableControls();
    for (int i = 0; i < n; ++i)
        ds->AppendRecord({rtl::Variant(100000 + i), rtl::Variant(QStringLiteral("Документ № %1").arg(i))});
    ds->EnableControls();
    ds->First();
    return ds;
}

// Every row marked one at a time, as a script's loop over the rows does.
void MarkAll(Sized& s) {
    s.ds->DisableControls();
    for (s.ds->First(); !s.ds->Eof(); s.ds->Next()) s.grid->BookmarkCheck();
    s.ds->EnableControls();
}

void UnmarkAll(Sized& s) {
    s.ds->DisableControls();
    for (s.ds->First(); !s.ds->Eof(); s.ds->Next()) s.grid->BookmarkUnCheck();
    s.ds->EnableControls();
}

// The baseline: the rows' keys as texts into a plain hash set and out again, one at a time.
void PlainSet(Sized& s) {
    QSet<QString> set;
    cds::TField* id = s.ds->FieldByName(QStringLiteral("ID"));
    for (int r = 0; r < s.rows; ++r) set.insert(id->AsStringOfRecord(s.ds->RecordOfRow(r)));
    for (int r = 0; r < s.rows; ++r) set.remove(id->AsStringOfRecord(s.ds->RecordOfRow(r)));
}

// Cursor moves down and back, the grid painted after each.
void Moves(Sized& s) {
    s.ds->First();
    for (int i = 0; i < kMoves; ++i) {
        if (i < kMoves / 2)
            s.ds->Next();
        else
            s.ds->Prior();
        s.grid->View()->viewport()->repaint();
    }
}

} // namespace

constexpr const char* kUsage = "usage: bench_grid_marks [--rows=N] [--rounds=N]\n"
                               "A grid's marks at N/40, N/4 and N rows (N 400000): marking and unmarking every row\n"
                               "one at a time and cursor moves with repaint; --rounds: timed rounds (5).\n";

int main(int argc, char** argv) {
    bench::CheckArgs(argc, argv, kUsage, {"--rows=N", "--rounds=N"});
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    bench::PinToOneCpu();
    const int largest = bench::IntFlag(argc, argv, "--rows", 400000);
    const int rounds = bench::IntFlag(argc, argv, "--rounds", 5);
    std::array<Sized, 3> sizes;
    sizes[0].rows = std::max(1, largest / 40);
    sizes[1].rows = std::max(1, largest / 4);
    sizes[2].rows = largest;
    for (Sized& s : sizes) {
        s.ds = Rows(s.rows);
        s.grid = std::make_unique<uikit::TDBGridEh>();
        s.grid->FieldKey = QStringLiteral("ID");
        s.grid->SetDataSet(s.ds.get());
        s.grid->resize(800, 600);
        s.grid->show();
    }
    QApplication::processEvents();
    for (int r = -1; r < rounds; ++r) { // round -1 warms up
        for (Sized& s : sizes) {
            const double mark = bench::Seconds([&] { MarkAll(s); });
            if (s.grid->Bookmark().size() != s.rows) {
                std::printf("%d rows: %lld marked\n", s.rows, (long long)s.grid->Bookmark().size());
                return 1;
            }
            const double move = bench::Seconds([&] { Moves(s); });
            const double unmark = bench::Seconds([&] { UnmarkAll(s); });
            const double set = bench::Seconds([&] { PlainSet(s); });
            if (!s.grid->Bookmark().isEmpty()) {
                std::puts("marks left after unmarking every row");
                return 1;
            }
            if (r < 0) continue;
            s.mark.push_back(mark);
            s.move.push_back(move);
            s.unmark.push_back(unmark);
            s.set.push_back(set);
        }
    }
    bool ok = true;
    std::printf("%8s %12s %14s %12s %12s\n", "rows", "mark all s", "200 moves s", "unmark all s", "QSet s");
    for (size_t i = 0; i < sizes.size(); ++i) {
        Sized& s = sizes[i];
        const double mark = bench::Median(s.mark), move = bench::Median(s.move), unmark = bench::Median(s.unmark);
        const double set = bench::Median(s.set);
        std::printf("%8d %12.4f %14.4f %12.4f %12.4f", s.rows, mark, move, unmark, set);
        if (i > 0) {
            Sized& p = sizes[i - 1];
            const double bound = 1.3 * double(s.rows) / p.rows;
            const double gm = mark / bench::Median(p.mark), gv = move / bench::Median(p.move),
                         gu = unmark / bench::Median(p.unmark);
            std::printf("   growth %.2f / %.2f / %.2f, QSet %.2f (bound %.2f)", gm, gv, gu,
                        set / bench::Median(p.set), bound);
            ok = ok && gm <= bound && gv <= bound && gu <= bound;
        }
        std::printf("\n");
    }
    std::printf("%s\n", ok ? "within the targets" : "OUTSIDE the targets");
    return ok ? 0 : 1;
}
