// Demo of the other document types: the third step of the demo. Logs in to
// the local server and, for expense schedules, requests and institution
// requests, opens the type's unload window offscreen with the demo
// configuration of the folder, marks every listed document, unloads them
// through the configuration's exchange script and prints the files written.
#include "QimLib/Kandri.h"
#include "rtl/FileWrite.h"
#include "QimLib/Un_FsQimRtti.h"
#include "cds/ClientDataSet.h"
#include "exchange/base/Un_StubProgressControlsFastScript.h"
#include "exchange/base/WindowRegistry.h"
#include "exchange/windows/Fm_DocTypes.h"
#include "DemoUnattended.h"
#include "rtl/CodePage.h"
#include "rtl/ConsoleTool.h"
#include "rtl/DateUtils.h"
#include "rtl/Exception.h"
#include "server/LocalTransport.h"
#include "support/Un_Custom.h"
#include "support/Un_Tools.h"
#include "uikit/DBGridEh.h"
#include "uikit/Dialogs.h"
#include "uikit/Screen.h"
#include "xmldom/XmlDom.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>

namespace exchange {
void LinkDocumentWindows();
}

namespace console = rtl::console;

namespace {

const QString kTool = QStringLiteral("qimdemo-doctypes");
const QString kUsage = QStringLiteral(
    "Использование: qimdemo-doctypes ФАЙЛ_НАСТРОЕК КАТАЛОГ_КОНФИГУРАЦИЙ ИСХОДЯЩИЙ_КАТАЛОГ [ПОЛЬЗОВАТЕЛЬ] [ПАРОЛЬ]\n"
    "Выгружает расходные расписания, заявки и заявки учреждений операционного дня через их окна\n"
    "выгрузки и демонстрационные конфигурации и печатает записанные файлы.\n"
    "  -h, --help   эта справка");

} // namespace

int main(int argc, char** argv) {
    if (const int rc = demo::BeforeApplication(argc, argv, kTool, kUsage); rc >= 0) return rc;
    // nobody looks at the tool's windows: offscreen, unless a platform is asked for
    rtl::ChooseDisplay(argc, argv, rtl::DisplayUse::Offscreen);
    QApplication app(argc, argv);
    uikit::InstallWindowPlacement();
    exchange::LinkDocumentWindows();
    QStringList plain;
    if (const int rc = console::PlainArguments(app.arguments().mid(1), kTool, kUsage, 3, 5, plain); rc >= 0) return rc;
    qimserver::RegisterLocalTransport();
    demo::Unattended dialogs;
    uikit::setDialogHandler(&dialogs);
    try {
        demo::LoginForWindows(plain[0], plain.value(3, QStringLiteral("demo")), plain.value(4, QStringLiteral("demo")),
                              plain[1]);
        qimlib::LoadClientScriptLibraries(); // the names the program gives its scripts (file search, ...)
        struct Unload {
            ~Unload() { qimlib::UnloadClientScriptLibraries(); }
        } unload;
        qimexch::TFunctionStubControls functions;
        qimexch::SetShellFunctions(&functions);
        const QDir out(plain[2]);

        // Every window runs, also after one that finds nothing: each run
        // first finishes what an interrupted run of its format left.
        QStringList unloadedNothing;
        for (const char* cls : {"TFmExpScheduleUnload", "TFmRequestOrderUnLoad", "TFmAubucashRequestUnLoad"}) {
            const QStringList before = out.entryList(QDir::Files, QDir::Name);
            auto* w = qobject_cast<exchange::TFmDocTypeUnload*>(
                qimexch::CreateWindowByClass(QString::fromLatin1(cls), nullptr));
            if (!w)
                return console::Fail(kTool, QStringLiteral("%1 is not registered").arg(QString::fromLatin1(cls)), 1);
            w->show();
            if (!dialogs.errors.isEmpty())
                return console::Fail(kTool, QStringLiteral("%1 did not open").arg(w->windowTitle()), 1);
            // what an interrupted run of the format left is finished first,
            // also when nothing is listed and however busy the program is
            // (the refresh action is off while it is busy)
            const QVariantMap finished = w->FinishInterruptedUnload();
            if (finished.contains(QStringLiteral("error")))
                return console::Fail(kTool,
                                     QStringLiteral("%1: %2").arg(w->windowTitle(),
                                                                  finished.value(QStringLiteral("error")).toString()),
                                     1);
            if (const int packets = finished.value(QStringLiteral("packets")).toInt(); packets > 0)
                console::Print(stdout, w->InterruptedRunFinishedText(packets));
            w->aRefresh->trigger();
            if (!dialogs.errors.isEmpty())
                return console::Fail(kTool, QStringLiteral("%1 did not refresh").arg(w->windowTitle()), 1);
            w->DBGridList->MarkAll();
            const int marked = int(w->MarkedGrid()->Bookmark().size());
            console::Print(stdout, QStringLiteral("== %1 («%2»): в списке %3, помечено %4")
                                       .arg(w->windowTitle(), w->ComboBox->currentText())
                                       .arg(w->CDSList.RecordCount())
                                       .arg(marked));
            w->ApplicationEventsMessage(); // as the idle tick does: the action follows the marks
            w->aExecute->trigger();
            if (!dialogs.errors.isEmpty())
                return console::Fail(kTool, QStringLiteral("the unload of %1 failed").arg(w->windowTitle()), 1);
            int files = 0;
            for (const QString& name : out.entryList(QDir::Files, QDir::Name)) {
                if (before.contains(name)) continue;
                ++files;
                rtl::TReadFile f(out.filePath(name));
                f.open(QIODevice::ReadOnly);
                const QStringList lines = rtl::Cp1251ToString(f.readAll()).split(QStringLiteral("\r\n"));
                console::Print(stdout, QStringLiteral("-- %1, %2 bytes, first lines:").arg(name).arg(f.size()));
                for (int i = 0; i < qMin(3, int(lines.size())); ++i)
                    if (!lines[i].isEmpty()) console::Print(stdout, lines[i]);
            }
            console::Print(stdout,
                           QStringLiteral("файлов %1, в списке осталось %2").arg(files).arg(w->CDSList.RecordCount()));
            const QString title = w->windowTitle();
            for (QWidget* top : QApplication::topLevelWidgets())
                if (qobject_cast<exchange::TFmCustom*>(top)) top->deleteLater();
            QCoreApplication::processEvents();
            if (files == 0) unloadedNothing << title;
        }
        if (!unloadedNothing.isEmpty())
            return console::Fail(
                kTool, QStringLiteral("nothing was unloaded: %1").arg(unloadedNothing.join(QStringLiteral(", "))), 1);
        qimexch::SetShellFunctions(nullptr);
        qimlib::FinalizeServer();
        qimlib::KandriFinalization();
    } catch (const std::exception& e) { return console::Fail(kTool, rtl::ExceptionText(e), 1); }
    return console::Finish(kTool);
}
