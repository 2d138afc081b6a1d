// The tree lookup over 20,000 classification codes: the code picker's load
// of the server's compressed reply (rows into the dataset, grouping by the
// mask, tree build, sort), a search with a mask that walks the whole tree,
// and expand-all; against the same reply loaded into a dataset and the same
// tree built directly as Qt tree items, sorted, searched and expanded, in
// the same run. The server's query runs once, outside the timing. Target: at least a third of the
// direct build's speed (at most 3x its time). Sides alternate; medians of
// the runs. Run outside ctest, offscreen (a Release build gives the real figures).
#include "bench/BenchTiming.h"
#include "Hulvi/Form_Kbk.h"

#include "QimLib/Kandri.h"
#include "QimLib/Kandri_ZipDataSet.h"
#include "cds/ClientDataSet.h"
#include "rtl/CodePage.h"
#include "rtl/DateUtils.h"
#include "server/DemoData.h"
#include "server/StandInServer.h"
#include "support/Un_Tools.h"
#include "uikit/Dialogs.h"
#include "uikit/VirtualDBTree.h"

#include <QApplication>
#include <QFile>
#include <QHash>
#include <QLineEdit>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTreeWidget>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

struct Quiet : uikit::DialogHandler {
    QMessageBox::StandardButton messageBox(QWidget*, QMessageBox::Icon, const QString&, const QString&,
                                           QMessageBox::StandardButtons, QMessageBox::StandardButton d) override {
        return d;
    }
};

using bench::Median;
using bench::Seconds;

// The picker with its load steps reachable.
struct BenchKbk : hulvi::TFormKbk {
    void Load(const QString& reply) {
        cds::TClientDataSet& ds = *DoGetDataSet();
        qimlib::LoadZipReply(reply, ds, true);
        FOnAfterRunQuery(this);
        DoRefreshData();
        DBTree->SortTree(0, Qt::AscendingOrder);
    }
};

// The same tree straight from the query: items, parents by a hash, sort, a
// search over every node, expand-all.
void Direct(QTreeWidget& view, const QString& reply) {
    cds::TClientDataSet ds;
    ds.FieldDefs().Add(QStringLiteral("CODE"), cds::ftString, 15);
    ds.FieldDefs().Add(QStringLiteral("PARENT_CODE"), cds::ftString, 15);
    ds.FieldDefs().Add(QStringLiteral("CAPTION"), cds::ftString, 1500);
    qimlib::LoadZipReply(reply, ds, true);
    view.clear();
    cds::TField* code = ds.FieldByName(QStringLiteral("CODE"));
    cds::TField* parent = ds.FieldByName(QStringLiteral("PARENT_CODE"));
    cds::TField* caption = ds.FieldByName(QStringLiteral("CAPTION"));
    QHash<QString, QTreeWidgetItem*> byKey;
    std::vector<std::pair<QTreeWidgetItem*, QString>> items;
    for (int r = 0; r < ds.RecordCount(); ++r) {
        const uint32_t rec = ds.RecordOfRow(r);
        auto* item = new QTreeWidgetItem(
            QStringList{code->AsStringOfRecord(rec) + QStringLiteral("  ") + caption->AsStringOfRecord(rec)});
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(0, Qt::Unchecked);
        byKey.insert(code->AsStringOfRecord(rec), item);
        items.emplace_back(item, parent->AsStringOfRecord(rec));
    }
    QList<QTreeWidgetItem*> top;
    for (auto& [item, p] : items) {
        if (QTreeWidgetItem* up = byKey.value(p))
            up->addChild(item);
        else
            top << item;
    }
    view.addTopLevelItems(top);
    view.sortItems(0, Qt::AscendingOrder);
    const QRegularExpression re(QRegularExpression::anchoredPattern(QStringLiteral(".*НЕТ ТАКОГО.*")));
    int hits = 0;
    for (QTreeWidgetItemIterator it(&view); *it; ++it) hits += re.match((*it)->text(0).toUpper()).hasMatch() ? 1 : 0;
    view.expandAll();
    if (hits) std::puts("unexpected match");
}

} // namespace

constexpr const char* kUsage = "usage: bench_hulvi\nThe tree lookup over 20,000 classification codes against a dataset and a plain tree.\n";

int main(int argc, char** argv) {
    bench::CheckArgs(argc, argv, kUsage, {});
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QTemporaryDir dir;
    const QString db = dir.filePath(QStringLiteral("bench.sqlite"));
    auto server = qimserver::StandInServer::open(db);
    qimserver::DemoOptions o;
    o.operDate = QDate(2025, 12, 31);
    o.payOrders = 10;
    qimserver::createDemoData(*server, o);
    server->exec(QStringLiteral("DELETE FROM Kadm"));
    server->exec(QStringLiteral("DELETE FROM budgetmask"));
    server->exec(QStringLiteral("INSERT INTO budgetmask (name, budget_id) VALUES ('X', 10)"));
    server->exec(QStringLiteral("UPDATE CodeType SET Tree_Mask = 'XXX.XX.XXX', Tree_Mask_Length = NULL "
                                "WHERE Name = 'KADM'"));
    // 20,000 codes aaabbccc; the group codes aaa00000 and aaabb000 are not in the classifier
    server->exec(QStringLiteral("BEGIN"));
    int id = 1;
    for (int a = 1; a <= 40; ++a)
        for (int b = 1; b <= 25; ++b)
            for (int c = 1; c <= 20; ++c, ++id) {
                const QString code = QStringLiteral("%1%2%3")
                                         .arg(a, 3, 10, QLatin1Char('0'))
                                         .arg(b, 2, 10, QLatin1Char('0'))
                                         .arg(c, 3, 10, QLatin1Char('0'));
                server->exec(
                    QStringLiteral("INSERT INTO Kadm (Id, Code, Budget_Id) VALUES (%1, '%2', 10)").arg(id).arg(code));
                server->exec(QStringLiteral("INSERT INTO Kadm_Lines (Master_Id, Description) VALUES (%1, "
                                            "'Администратор поступлений %2')")
                                 .arg(id)
                                 .arg(code));
            }
    server->exec(QStringLiteral("COMMIT"));
    const QString ini = dir.filePath(QStringLiteral("Qim2Clnt.ini"));
    QFile f(ini);
    if (!f.open(QIODevice::WriteOnly)) return 1;
    f.write(rtl::StringToCp1251(QStringLiteral("SessionProvider=local:%1\r\nTransactEngine=local:%1\r\n").arg(db)));
    f.close();
    qimlib::InitializeServer(QStringLiteral("demo"), QStringLiteral("demo"), ini, rtl::EncodeDate(2025, 12, 31), 10);
    qimlib::Budget_Id = QStringLiteral("10");
    qimlib::Work_Date = rtl::EncodeDate(2025, 12, 31);
    zembo::Qim_Version = QStringLiteral("2.52.0.8");
    Quiet quiet;
    uikit::ScopedDialogHandler scope(&quiet);

    BenchKbk kbk;
    kbk.SetKbk_Code(hulvi::KADMD_CODE);
    const QString reply = qimlib::RunQuery2(4, kbk.SQLText, kbk.SQLTextParams, QString());
    QTreeWidget direct;
    std::vector<double> ours, base;
    int nodes = 0;
    for (int run = 0; run < 7; ++run) {
        base.push_back(Seconds([&] { Direct(direct, reply); }));
        ours.push_back(Seconds([&] {
            kbk.Load(reply);
            kbk.edSearchText->setText(QStringLiteral("*НЕТ ТАКОГО*"));
            kbk.aSearchUpExecute();
            kbk.DBTree->expandAll();
        }));
        nodes = int(kbk.DBTree->AllNodes().size());
    }
    const double o2 = Median(ours), b2 = Median(base);
    std::printf("tree lookup, %d nodes (%d codes + groups + root)\n", nodes, 20000);
    std::printf("  code picker: load, group, build, sort, search, expand  %8.1f ms\n", o2 * 1000);
    std::printf("  direct Qt tree: load, build, sort, search, expand      %8.1f ms\n", b2 * 1000);
    std::printf("  ratio %.2fx (target at most 3x)\n", o2 / b2);
    qimlib::KandriFinalization();
    return 0;
}
