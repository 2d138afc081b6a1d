// Demo restore: the second step of the demo. Logs in to the local server,
// opens the payment-order archive window (offscreen, no person asked: every
// question is answered yes and printed), lists the packets of the operating
// date, marks the first one, restores it the way the window's "Восстановить"
// does, and shows its payment orders back in the unload window's list.
#include "QimLib/Kandri.h"
#include "cds/ClientDataSet.h"
#include "exchange/base/Un_StubProgressControlsFastScript.h"
#include "exchange/base/WindowRegistry.h"
#include "exchange/windows/Fm_PlatPorArhiv.h"
#include "exchange/windows/Fm_PlatPorUnload.h"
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

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>

namespace exchange {
void LinkDocumentWindows();
}

namespace console = rtl::console;

namespace {

const QString kTool = QStringLiteral("qimdemo-restore");
const QString kUsage =
    QStringLiteral("Использование: qimdemo-restore ФАЙЛ_НАСТРОЕК КАТАЛОГ_КОНФИГУРАЦИЙ [ПОЛЬЗОВАТЕЛЬ] [ПАРОЛЬ]\n"
                   "Открывает окно архива платёжных поручений операционного дня, восстанавливает его первый\n"
                   "пакет и показывает платёжные поручения снова в списке окна выгрузки.\n"
                   "  -h, --help   эта справка");

// Groups the thousands and keeps two decimals, so 1234.5 is printed with a grouped thousand and
// ",50" or ".50" according to the separators in force.
QString money(cds::TField* f) { return rtl::FormatCurr(QStringLiteral(",0.00"), f->AsCurrency()); }

} // namespace

int main(int argc, char** argv) {
    // Zero or more is an exit code to return at once; a negative result lets the program go on.
    if (const int rc = demo::BeforeApplication(argc, argv, kTool, kUsage); rc >= 0) return rc;
    // nobody looks at the tool's windows: offscreen, unless a platform is asked for
    rtl::ChooseDisplay(argc, argv, rtl::DisplayUse::Offscreen);
    // The display choice above has to be made before this object exists, because Qt loads its
    // platform plugin here.
    QApplication app(argc, argv);
    uikit::InstallWindowPlacement();
    exchange::LinkDocumentWindows();
    QStringList plain;
    // The settings file and the configuration folder are required; user and password are optional
    // and each becomes "demo" when left out, so giving only a user keeps the default password.
    if (const int rc = console::PlainArguments(app.arguments().mid(1), kTool, kUsage, 2, 4, plain); rc >= 0) return rc;
    qimserver::RegisterLocalTransport(); // "local:" settings run the server in this process
    demo::Unattended dialogs;
    uikit::setDialogHandler(&dialogs);
    try {
        // Started before the login, so the milliseconds printed at the end cover the login, both
        // windows and the restore together.
        QElapsedTimer clock;
        clock.start();
        const rtl::TDateTime workDate = demo::LoginForWindows(plain[0], plain.value(2, QStringLiteral("demo")),
                                                              plain.value(3, QStringLiteral("demo")), plain[1]);
        // Published before the first window is created and withdrawn after both are deleted. On an
        // early return its destructor clears the shell pointer.
        qimexch::TFunctionStubControls functions;
        qimexch::SetShellFunctions(&functions);

        auto* archive = qobject_cast<exchange::TFmPlatPorArhiv*>(
            qimexch::CreateWindowByClass(QStringLiteral("TFmPlatPorArhiv"), nullptr));
        archive->show();
        if (!dialogs.errors.isEmpty()) return console::Fail(kTool, QStringLiteral("the archive window failed"), 1);
        console::Print(stdout, QStringLiteral("Архив «%1» за %2: пакетов %3")
                                   .arg(archive->ComboBox->currentText(),
                                        rtl::FormatDateTime(QStringLiteral("dd.mm.yyyy"), workDate))
                                   .arg(archive->CDSList.RecordCount()));
        // The loop moves the dataset's own cursor and leaves it past the last row, so First() has
        // to be called again before the packet to restore is read.
        for (archive->CDSList.First(); !archive->CDSList.Eof(); archive->CDSList.Next())
            console::Print(stdout, QStringLiteral("  пакет %1: документов %2 на сумму %3, восстановлено %4")
                                       .arg(archive->CDSList.FieldByName(QStringLiteral("EXCH_PACKET"))->AsString())
                                       .arg(archive->CDSList.FieldByName(QStringLiteral("EXCH_COUNT"))->AsInteger())
                                       .arg(money(archive->CDSList.FieldByName(QStringLiteral("EXCH_AMOUNT"))))
                                       .arg(archive->CDSList.FieldByName(QStringLiteral("PCOUNT4"))->AsInteger()));
        // Checked before any field is read for the restore, since an empty list has no current row
        // to take a packet number from.
        if (archive->CDSList.RecordCount() == 0) return console::Fail(kTool, QStringLiteral("no packet to restore"), 1);

        // the first packet, marked as a user marks it; its orders come marked below
        archive->CDSList.First();
        const QString packet = archive->CDSList.FieldByName(QStringLiteral("EXCH_PACKET"))->AsString();
        // The list grid's marks are EXCH_PACKET values, not row positions. Appending to them
        // directly does not by itself run the window's reaction to a mark, so the handler is
        // called by hand on the next line; without it the document grid would not be marked for
        // this packet.
        archive->DBGridList->Bookmark().append(packet);
        archive->DBGridListBookmarkChangeEvents(uikit::bkRowMarked);
        // Read after the handler has marked the packet's documents and before the restore. This is
        // the number that has to turn up again in the unload window.
        const int marked = int(archive->DBGridDoc->Bookmark().size());
        console::Print(stdout,
                       QStringLiteral("Восстановление пакета %1: помечено документов %2").arg(packet).arg(marked));
        // Calls the handler itself instead of triggering the action, so the run does not depend on
        // the action being enabled at this moment. Questions it asks go to the dialogs object
        // installed above.
        archive->aExecuteExecute(nullptr);
        if (!dialogs.errors.isEmpty()) return console::Fail(kTool, QStringLiteral("the restore failed"), 1);

        // the window jumps to the unload window, where the orders are ready again
        auto* unload = qobject_cast<exchange::TFmPlatPorUnload*>(qimexch::FindForm(QStringLiteral("FmPlatPorUnload")));
        if (!unload) return console::Fail(kTool, QStringLiteral("the unload window did not open"), 1);
        // Marking comes before CDSDoc is counted, so the count is taken with the whole upper list
        // marked and not just the row the window opened on.
        unload->DBGridList->MarkAll();
        console::Print(stdout, QStringLiteral("Окно выгрузки: распоряжений %1, платёжных поручений к выгрузке %2")
                                   .arg(unload->CDSList.RecordCount())
                                   .arg(unload->CDSDoc.RecordCount()));
        int shown = 0;
        // Prints at most three orders as a sample: a list of 2 stops at Eof, a list of 7 stops
        // when shown reaches 3. The counts around it use RecordCount and do not depend on this
        // limit.
        for (unload->CDSDoc.First(); !unload->CDSDoc.Eof() && shown < 3; unload->CDSDoc.Next(), ++shown)
            console::Print(stdout, QStringLiteral("  № %1 от %2, %3, %4 → %5")
                                       .arg(unload->CDSDoc.FieldByName(QStringLiteral("DOC_NUMBER"))->AsString(),
                                            unload->CDSDoc.FieldByName(QStringLiteral("DOC_DATE"))->DisplayText(),
                                            money(unload->CDSDoc.FieldByName(QStringLiteral("AMOUNT"))),
                                            unload->CDSDoc.FieldByName(QStringLiteral("PAY_NAME"))->AsString(),
                                            unload->CDSDoc.FieldByName(QStringLiteral("REC_NAME"))->AsString()));
        // Worked out here because the dataset dies with the window below. The comparison is exact:
        // with 4 documents marked, a list of 3 fails, and so does a list of 5, so other orders
        // ready for unloading on the same date also make the tool fail.
        const bool back = unload->CDSDoc.RecordCount() == marked;
        console::Print(stdout, QStringLiteral("Восстановлено %1 документов, в списке выгрузки снова %2 (%3 мс)")
                                   .arg(marked)
                                   .arg(unload->CDSDoc.RecordCount())
                                   .arg(clock.elapsed()));
        // Both windows are deleted while the shell functions and the server session are still
        // there; only then are those taken down.
        delete unload;
        delete archive;
        qimexch::SetShellFunctions(nullptr);
        qimlib::FinalizeServer();
        qimlib::KandriFinalization();
        // Reported after the shutdown, so an incomplete restore still ends the session in order.
        if (!back) return console::Fail(kTool, QStringLiteral("the restored orders are not all back"), 1);
    } catch (const std::exception& e) { return console::Fail(kTool, rtl::ExceptionText(e), 1); }
    return console::Finish(kTool);
}
