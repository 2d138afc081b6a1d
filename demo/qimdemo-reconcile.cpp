// Demo reconciliation: the last step of the demo's round trip. Logs in to the
// local server, opens the payment-document load window (offscreen, nobody
// asked), prints the six grids' row counts after the load, reconciles the
// orders the bank answered ("Сквитовать" on every row of "Дебетовые
// документы к квитовке") and prints the counts again.
#include "QimLib/Kandri.h"
#include "exchange/base/Un_StubProgressControlsFastScript.h"
#include "exchange/base/WindowRegistry.h"
#include "exchange/windows/Fm_MainLoad.h"
#include "exchange/windows/Fm_Remark.h"
#include "DemoUnattended.h"
#include "rtl/ConsoleTool.h"
#include "rtl/DateUtils.h"
#include "rtl/Exception.h"
#include "server/LocalTransport.h"
#include "support/Fm_Exception.h"
#include "support/Un_Custom.h"
#include "support/Un_Tools.h"
#include "uikit/DBGridEh.h"
#include "uikit/Dialogs.h"
#include "uikit/Screen.h"
#include "xmldom/XmlDom.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>

namespace exchange {
void LinkDocumentWindows();
}

namespace console = rtl::console;

namespace {

const QString kTool = QStringLiteral("qimdemo-reconcile");
const QString kUsage =
    QStringLiteral("Использование: qimdemo-reconcile ФАЙЛ_НАСТРОЕК КАТАЛОГ_КОНФИГУРАЦИЙ [ПОЛЬЗОВАТЕЛЬ] [ПАРОЛЬ]\n"
                   "Открывает окно загрузки платёжных документов операционного дня, печатает его шесть таблиц\n"
                   "и сверяет поручения, к которым приложена выписка.\n"
                   "  -h, --help   эта справка");

// Reads the counts from the live datasets through references, not copies, so a second call after
// the reconciliation shows what it changed. The titles are UTF-8 literals, which is why they go
// through fromUtf8.
void printGrids(exchange::TFmMainLoad& w) {
    const struct {
        cds::TClientDataSet& ds;
        const char* title;
    } grids[] = {{w.CDSKComplete, "Сквитованные кредитовые документы"},
                 {w.CDSKProcess, "Кредитовые документы к квитовке"},
                 {w.CDSKBegin, "Кредитовые документы"},
                 {w.CDSDComplete, "Сквитованные дебетовые документы"},
                 {w.CDSDProcess, "Дебетовые документы к квитовке"},
                 {w.CDSDBegin, "Дебетовые документы"}};
    for (const auto& g : grids)
        console::Print(stdout, QStringLiteral("  %1: %2").arg(QString::fromUtf8(g.title)).arg(g.ds.RecordCount()));
}

} // namespace

int main(int argc, char** argv) {
    // A result of zero or more is an exit code and ends the program here; a negative one means
    // carry on. The same convention holds for PlainArguments below.
    if (const int rc = demo::BeforeApplication(argc, argv, kTool, kUsage); rc >= 0) return rc;
    // nobody looks at the tool's windows: offscreen, unless a platform is asked for
    rtl::ChooseDisplay(argc, argv, rtl::DisplayUse::Offscreen);
    // Comes after ChooseDisplay, because Qt fixes its platform plugin when the application object
    // is built.
    QApplication app(argc, argv);
    uikit::InstallWindowPlacement();
    exchange::LinkDocumentWindows();
    QStringList plain;
    // Two arguments are required and up to four accepted. With "a.ini configs ann", plain[2] is
    // "ann" and the missing plain[3] falls back to "demo" in the login call.
    if (const int rc = console::PlainArguments(app.arguments().mid(1), kTool, kUsage, 2, 4, plain); rc >= 0) return rc;
    qimserver::RegisterLocalTransport();
    // Declared outside the try block, so the handler outlives the windows made in it, even when an
    // exception unwinds. Its errors list is how the tool learns that a window call went wrong.
    demo::Unattended dialogs;
    uikit::setDialogHandler(&dialogs);
    try {
        const rtl::TDateTime workDate = demo::LoginForWindows(plain[0], plain.value(2, QStringLiteral("demo")),
                                                              plain.value(3, QStringLiteral("demo")), plain[1]);
        // If a return below skips the reset, the destructor of this object clears the shell
        // pointer itself.
        qimexch::TFunctionStubControls functions;
        qimexch::SetShellFunctions(&functions);
        exchange::TFmRemark remark;

        auto* w =
            qobject_cast<exchange::TFmMainLoad*>(qimexch::CreateWindowByClass(QStringLiteral("TFmMainLoad"), nullptr));
        w->show();
        if (!dialogs.errors.isEmpty()) return console::Fail(kTool, QStringLiteral("the load window failed"), 1);
        console::Print(stdout, QStringLiteral("Окно «%1», формат «%2», дата %3:")
                                   .arg(w->windowTitle(), w->ComboBox->currentText(),
                                        rtl::FormatDateTime(QStringLiteral("dd.mm.yyyy"), workDate)));
        printGrids(*w);
        // Taken before the action runs, since the final check compares it with the number
        // processed.
        const int toReconcile = w->CDSDProcess.RecordCount();
        w->DBGridDProcess->MarkAll();
        // QAction::trigger does nothing on a disabled action, so an empty error list alone does
        // not prove that anything was reconciled; the count check at the end covers that case.
        w->aDProcessComplete->trigger();
        if (!dialogs.errors.isEmpty()) return console::Fail(kTool, QStringLiteral("the reconciliation failed"), 1);
        // LastRun belongs to the action singleton, not to the window, so it can still be read
        // after w is deleted.
        const auto& run = exchange::TActionMainLoad::Instance().LastRun;
        console::Print(stdout, QStringLiteral("«Сквитовать» на %1 документах к квитовке: сквитовано %2, пропущено %3")
                                   .arg(toReconcile)
                                   .arg(run.Processed)
                                   .arg(run.Skipped.size()));
        printGrids(*w);
        // The window goes first, while the shell functions and the server session still exist.
        delete w;
        qimexch::SetShellFunctions(nullptr);
        qimlib::FinalizeServer();
        qimlib::KandriFinalization();
        // An empty grid is a failure too, otherwise 0 processed of 0 would pass. With 5 rows and 4
        // processed the tool also fails. The test stands after the shutdown calls, so this failure
        // still closes the session.
        if (toReconcile == 0 || run.Processed != toReconcile)
            return console::Fail(kTool, QStringLiteral("not every answered order was reconciled"), 1);
    } catch (const std::exception& e) { return console::Fail(kTool, rtl::ExceptionText(e), 1); }
    return console::Finish(kTool);
}
