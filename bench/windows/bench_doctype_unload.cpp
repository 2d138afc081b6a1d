// The unload of the other document types through their windows and the
// demo's exchange script (demo/config/doctype.pfs, ten documents a packet):
// expense schedules, requests and institution requests, every listed
// document marked and unloaded, at three sizes growing tenfold: 200, 2,000
// and 20,000 documents of each type (--documents=N sets the largest). The
// time is that of the three unloads (the windows' lists are read untimed).
// Target: from one size to the next the time grows at most 1.3x the size
// factor. Pinned to one CPU; the sizes are timed in turn, round after round,
// each run on a fresh copy of its size's database, medians of the rounds
// (--rounds=N). Run outside ctest, offscreen (a Release build gives the real
// figures); the full sizes take several minutes.
#include "bench/BenchTiming.h"
#include "WindowBench.h"
#include "QimLib/Kandri.h"
#include "QimLib/Un_FsQimRtti.h"
#include "exchange/base/Un_StubProgressControlsFastScript.h"
#include "exchange/base/WindowRegistry.h"
#include "exchange/windows/Fm_DocTypes.h"
#include "script/fsScript.h"
#include "server/DemoData.h"
#include "server/StandInServer.h"
#include "uikit/DBGridEh.h"
#include "uikit/Dialogs.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <array>
#include <cstdio>

namespace exchange {
void LinkDocumentWindows();
}

namespace {

// Questions are answered yes, errors kept.
struct Yes : uikit::DialogHandler {
    QStringList errors;
    int execDialog(QDialog& d) override {
        if (auto* e = qobject_cast<zembo::TFmException*>(&d)) errors << e->MessageText();
        return QDialog::Rejected;
    }
    QMessageBox::StandardButton messageBox(QWidget*, QMessageBox::Icon, const QString&, const QString&,
                                           QMessageBox::StandardButtons buttons,
                                           QMessageBox::StandardButton def) override {
        return buttons.testFlag(QMessageBox::Yes) ? QMessageBox::Yes : def;
    }
};

const char* const kWindows[] = {"TFmExpScheduleUnload", "TFmRequestOrderUnLoad", "TFmAubucashRequestUnLoad"};

// The demo's configurations of the three types (as the demo's run writes them).
bool WriteConfigurations(const QString& cfg, const QString& module, const QString& out) {
    struct C {
        const char *file, *kind, *name, *format, *extra;
    } const configs[] = {
        {"expschedule.cfg", "Выгрузка расходных расписаний", "РР демо", "RR_DEMO", ""},
        {"requests.cfg", "Выгрузка заявок", "Заявки демо", "ZR_DEMO", ""},
        {"aubu.cfg", "Выгрузка заявок АУ/БУ", "Заявки АУ/БУ демо", "ZAU_DEMO",
         "<NODE name=\"Заявки АУ/БУ на получение наличных\" type=\"0\" value=\"Да\"/>"
         "<NODE name=\"Заявки АУ/БУ на выплату средств\" type=\"0\" value=\"Да\"/>"}};
    for (const C& c : configs) {
        QFile f(cfg + u'/' + QString::fromLatin1(c.file));
        if (!f.open(QIODevice::WriteOnly)) return false;
        f.write(QStringLiteral("<ROOT Version=\"2.0\">"
                               "<NODE name=\"Идентификатор конфигурации\" type=\"0\" value=\"%1\"/>"
                               "<NODE name=\"Наименование конфигурации\" type=\"0\" value=\"%2\"/>"
                               "<NODE name=\"Идентификатор формата\" type=\"0\" value=\"%3\"/>"
                               "<NODE name=\"Исполняемый модуль\" type=\"0\" value=\"%4\"/>"
                               "<NODE name=\"Функция\" type=\"0\" value=\"UnloadDocuments\"/>"
                               "<NODE name=\"Исходящий каталог\" type=\"0\" value=\"%5\"/>"
                               "<NODE name=\"Ограничение на количество документов в пакете\" type=\"0\" "
                               "value=\"10\"/>%6</ROOT>")
                    .arg(QString::fromUtf8(c.kind), QString::fromUtf8(c.name), QString::fromLatin1(c.format), module,
                         out, QString::fromUtf8(c.extra))
                    .toUtf8());
    }
    return true;
}

struct Size {
    int documents = 0;
    QString base; // the database as made, copied for every run
    std::vector<double> seconds;
    int files = 0;
};

// One run: the three windows opened on a fresh copy of the database, every document unloaded.
// The seconds of the three unloads; the files written in `files`; -1 on a failure.
double Run(Size& s, const QDir& work, const QString& module, Yes& yes) {
    const QString db = work.filePath(QStringLiteral("run.sqlite"));
    const QString out = work.filePath(QStringLiteral("out"));
    QDir(out).removeRecursively();
    QDir().mkpath(out);
    QFile::remove(db);
    if (!QFile::copy(s.base, db)) return -1;
    double seconds = -1;
    {
        auto server = qimserver::StandInServer::open(db);
        const QString cfg = bench::LogInDemo(*server, work, db);
        QDir().mkpath(cfg);
        if (!WriteConfigurations(cfg, module, out)) return -1;
        seconds = 0;
        for (const char* cls : kWindows) {
            auto* w = qobject_cast<exchange::TFmDocTypeUnload*>(
                qimexch::CreateWindowByClass(QString::fromLatin1(cls), nullptr));
            if (!w) return -1;
            w->show();
            w->DBGridList->MarkAll();
            w->ApplicationEventsMessage();
            seconds += bench::Seconds([&] { w->aExecute->trigger(); });
            delete w;
            QCoreApplication::processEvents();
        }
        qimlib::FinalizeServer();
    }
    qimserver::StandInServer::release(db);
    s.files = int(QDir(out).entryList(QDir::Files).size());
    if (!yes.errors.isEmpty()) {
        std::printf("error: %s\n", yes.errors.join(u'\n').toUtf8().constData());
        return -1;
    }
    return seconds;
}

} // namespace

constexpr const char* kUsage =
    "usage: bench_doctype_unload [--documents=N] [--rounds=N]\n"
    "The unload of expense schedules, requests and institution requests through their windows at\n"
    "N/100, N/10 and N documents of each type (N 20000); --rounds: timed rounds (3).\n";

int main(int argc, char** argv) {
    bench::CheckArgs(argc, argv, kUsage, {"--documents=N", "--rounds=N"});
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    exchange::LinkDocumentWindows();
    bench::PinToOneCpu();
    const int largest = bench::IntFlag(argc, argv, "--documents", 20000);
    const int rounds = bench::IntFlag(argc, argv, "--rounds", 3);
    QTemporaryDir dir;
    qputenv("QIM_REGISTRY_FILE", dir.filePath(QStringLiteral("registry.xml")).toLocal8Bit());
    const QDir work(dir.path());
    qimlib::LoadClientScriptLibraries();
    qimexch::TFunctionStubControls functions;
    qimexch::SetShellFunctions(&functions);
    const QString module = work.filePath(QStringLiteral("doctype.pfe"));
    {
        QFile src(QStringLiteral(QIM_SOURCE_DIR "/demo/config/doctype.pfs"));
        if (!src.open(QIODevice::ReadOnly)) return 1;
        fs::TfsScript s(fs::fsGlobalUnit());
        s.Lines = QString::fromUtf8(src.readAll()).split(u'\n');
        if (!s.Compile(module)) {
            std::printf("script: %s\n", s.ErrorMsg.toUtf8().constData());
            return 1;
        }
    }
    std::array<Size, 3> sizes;
    sizes[0].documents = std::max(1, largest / 100);
    sizes[1].documents = std::max(1, largest / 10);
    sizes[2].documents = largest;
    for (Size& s : sizes) {
        s.base = work.filePath(QStringLiteral("base%1.sqlite").arg(s.documents));
        auto server = qimserver::StandInServer::open(s.base);
        qimserver::DemoOptions o;
        o.operDate = QDate(2025, 12, 31);
        o.payOrders = 100;
        o.otherDocuments = s.documents;
        qimserver::createDemoData(*server, o);
        qimserver::readyOtherDemoDocumentsForWindows(*server);
        server.reset();
        qimserver::StandInServer::release(s.base);
    }
    Yes yes;
    uikit::ScopedDialogHandler scope(&yes);
    for (int r = 0; r < rounds; ++r)
        for (Size& s : sizes) {
            const double t = Run(s, work, module, yes);
            if (t < 0) return 1;
            s.seconds.push_back(t);
            std::printf("round %d: %d documents of each type, %d files, %.2f s\n", r + 1, s.documents, s.files, t);
            std::fflush(stdout);
        }
    std::vector<std::pair<int, std::vector<double>>> figures;
    for (const Size& s : sizes) figures.emplace_back(s.documents, s.seconds);
    const bool ok = bench::PrintGrowth("documents", figures);
    qimexch::SetShellFunctions(nullptr);
    qimlib::KandriFinalization();
    std::printf("%s\n", ok ? "within the targets" : "OUTSIDE the targets");
    return ok ? 0 : 1;
}
