// Start-up of the main window over a configuration folder of 200
// configurations of mixed kinds (in subfolders, additional scripts with menu
// paths among them), split into the folder walk (scan), the reading of the
// configurations (read) and the building of actions and menus (menu), against
// merely reading the same 200 files with the configuration reader
// (TConfig::LoadFromFile + ValuesToStrings). The two sides alternate; the
// medians of 15 rounds are compared. Target: the whole start at most 2x the
// bare reading.
#include "config/ExchConfigClasses.h"
#include "exchange/shell/Fm_QimExchange.h"
#include "exchange/shell/Form_DebugInfo.h"
#include "exchange/shell/Un_DorvexGlobalVar.h"
#include "support/Un_Custom.h"
#include "support/Un_Tools.h"
#include "uikit/Dialogs.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <vector>
#include "bench/BenchTiming.h"

namespace {

constexpr int kFiles = 200;
constexpr int kParams = 40;

const char16_t* const kKinds[] = {u"Загрузка платёжных документов",
                                  u"Выгрузка платёжных поручений",
                                  u"Выгрузка расходных расписаний",
                                  u"Выгрузка уведомлений об уточнениях (строчное)",
                                  u"Выгрузка заявок",
                                  u"Выгрузка заявок на возврат",
                                  u"Выгрузка запросов на аннулирование заявок",
                                  u"Выгрузка заявок АУ/БУ",
                                  u"Выгрузка справок-уведомлений об уточнениях АУ/БУ",
                                  u"Выгрузка сведений об операциях с целевыми субсидиями",
                                  u"Выгрузка расшифровок сумм неиспользованных средств",
                                  u"Дополнительные скрипты",
                                  u"Дополнительные скрипты в меню",
                                  u"Архив платёжных поручений"};

QByteArray makeConfig(int n) {
    const int k = n % int(std::size(kKinds));
    const QString kind = QString::fromUtf16(kKinds[k]);
    QString name = QStringLiteral("Конфигурация %1").arg(n);
    if (k == 12) name = QStringLiteral("Отчёты/Раздел %1/Пункт %2").arg(n % 5).arg(n);
    QString x = QStringLiteral("<ROOT Version=\"2.0\">");
    x += QStringLiteral("<NODE name=\"Идентификатор конфигурации\" type=\"2\" value=\"%1\"/>").arg(kind);
    x += QStringLiteral("<NODE name=\"Наименование конфигурации\" type=\"0\" value=\"%1\"/>").arg(name);
    x += QStringLiteral("<NODE name=\"Исполняемый модуль\" type=\"3\" value=\"scripts/m%1.pfe\"/>").arg(n);
    x += QStringLiteral("<NODE name=\"Процедура\" type=\"0\" value=\"Run\"/>");
    for (int i = 0; i < kParams; ++i)
        x +=
            QStringLiteral("<NODE name=\"Параметр %1\" type=\"%2\" note=\"Описание параметра\" value=\"Значение %3\"/>")
                .arg(i)
                .arg(i % 2)
                .arg(i * n);
    x += QStringLiteral("</ROOT>\r\n");
    return x.toUtf8();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Answers every question without a person (a duplicate menu path warns).
struct QuietDialogs : uikit::DialogHandler {
    QMessageBox::StandardButton messageBox(QWidget*, QMessageBox::Icon, const QString&, const QString&,
                                           QMessageBox::StandardButtons, QMessageBox::StandardButton def) override {
        return def;
    }
};

} // namespace

constexpr const char* kUsage = "usage: bench_shell_start\nStart-up of the main window over 200 configurations against its parts done alone.\n";

int main(int argc, char** argv) {
    bench::CheckArgs(argc, argv, kUsage, {});
    QTemporaryDir dir;
    qputenv("QIM_REGISTRY_FILE", QFile::encodeName(dir.filePath(QStringLiteral("registry.xml"))));
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QuietDialogs quiet;
    uikit::setDialogHandler(&quiet);
    zembo::Qim_Version = QStringLiteral("2.52.0.8");

    const QString root = dir.path() + QStringLiteral("/cfg/");
    QStringList files;
    for (int i = 0; i < kFiles; ++i) {
        const QString sub = i % 4 == 0 ? QString() : QStringLiteral("group%1/").arg(i % 4);
        QDir().mkpath(root + sub);
        const QString path = root + sub + QStringLiteral("c%1.cfg").arg(i, 3, 10, QLatin1Char('0'));
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.write(makeConfig(i));
        files << path;
    }
    zembo::DirConfig = root;
    const QString allKinds[] = {QStringLiteral("Загрузка платёжных документов"),
                                QStringLiteral("Выгрузка платёжных поручений"),
                                QStringLiteral("Выгрузка расходных расписаний"),
                                QStringLiteral("Выгрузка уведомлений об уточнениях (строчное)"),
                                QStringLiteral("Выгрузка заявок"),
                                QStringLiteral("Выгрузка заявок на возврат"),
                                QStringLiteral("Выгрузка запросов на аннулирование заявок"),
                                QStringLiteral("Выгрузка заявок АУ/БУ"),
                                QStringLiteral("Выгрузка справок-уведомлений об уточнениях АУ/БУ"),
                                QStringLiteral("Выгрузка сведений об операциях с целевыми субсидиями"),
                                QStringLiteral("Выгрузка расшифровок сумм неиспользованных средств"),
                                QStringLiteral("Дополнительные скрипты"),
                                QStringLiteral("Дополнительные скрипты в меню")};

    std::vector<double> bare, total, scan, read, menu;
    for (int round = 0; round < 16; ++round) {
        // bare: the configuration reader over the same files
        QElapsedTimer t;
        t.start();
        for (const QString& f : files) {
            dorvex::TConfig config;
            config.LoadFromFile(f);
            QStringList flat;
            config.ValuesToStrings(flat);
        }
        const double bareMs = t.nsecsElapsed() / 1e6;

        // the start: the main window made (its refresh scans, reads and
        // builds) and shown
        qimexch::ClearConfigScanCache();
        t.restart();
        auto* w = new qimexch::TFmQimExchange();
        w->show();
        QCoreApplication::processEvents();
        const double totalMs = t.nsecsElapsed() / 1e6;
        // the walk alone: every kind again with the values already read
        t.restart();
        {
            qimexch::TConfigScanScope oneWalk; // as the refresh does
            for (const QString& k : allKinds) qimexch::GlobalGetConfigsByKind(k);
        }
        const double scanMs = t.nsecsElapsed() / 1e6;
        // the reading: the scans of a cold start minus the walk
        qimexch::ClearConfigScanCache();
        t.restart();
        {
            qimexch::TConfigScanScope oneWalk;
            for (const QString& k : allKinds) qimexch::GlobalGetConfigsByKind(k);
        }
        const double readMs = t.nsecsElapsed() / 1e6 - scanMs;
        delete w;
        qimexch::TDebugInfoForm::FreeDebugInfo();
        if (round == 0) continue; // warm-up
        bare.push_back(bareMs);
        total.push_back(totalMs);
        scan.push_back(scanMs);
        read.push_back(std::max(0.0, readMs));
        menu.push_back(std::max(0.0, totalMs - scanMs - std::max(0.0, readMs)));
    }
    const double b = median(bare), tot = median(total);
    std::printf("start-up with %d configurations (median of %zu rounds):\n", kFiles, total.size());
    std::printf("  scan %.1f ms, read %.1f ms, menu build %.1f ms, whole start to the window shown %.1f ms\n",
                median(scan), median(read), median(menu), tot);
    std::printf("  bare reading of the same files with the configuration reader: %.1f ms\n", b);
    std::printf("  ratio start / bare reading: %.2f (target at most 2.00)\n", tot / b);
    uikit::setDialogHandler(nullptr);
    return 0;
}
