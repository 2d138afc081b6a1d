#include "exchange/shell/QimExchangeApp.h"

#include "Hulvi/Form_Kbk.h"
#include "QimLib/Fm_QimLogin.h"
#include "QimLib/Kandri.h"
#include "QimLib/ParametersAppClasses.h"
#include "exchange/base/WindowRegistry.h"
#include "exchange/shell/Fm_QimExchange.h"
#include "exchange/shell/SessionManagerWatch.h"
#include "exchange/shell/Form_ChangeDir.h"
#include "exchange/shell/Form_DebugInfo.h"
#include "exchange/shell/Un_CommandLine.h"
#include "exchange/shell/Un_DorvexGlobalVar.h"
#include "exchange/shell/Un_QimExchange.h"
#include "exchange/shell/Un_ScriptLibraries.h"
#include "exchange/shell/Un_ScriptDialogs.h"
#include "registry/Registry.h"
#include "rtl/Heap.h"
#include "rtl/Display.h"
#include "rtl/Exception.h"
#include "rtl/FileWrite.h"
#include "rtl/Paths.h"
#include "rtl/SysUtils.h"
#include "script/fsScript.h"
#include "script/fsUI.h"
#include "scripthost/Fm_CompilerIde.h"
#include "scripthost/Fm_Compiler.h"
#include "scripthost/RunErrors.h"
#include "support/Fm_Exception.h"
#include "support/Un_Custom.h"
#include "support/Un_Exception.h"
#include "support/Un_FsRtti.h"
#include "support/Un_Tools.h"
#include "uikit/Dialogs.h"
#include "uikit/Environment.h"
#include "uikit/ExceptionHook.h"
#include "uikit/Screen.h"
#include "uikit/SingleInstance.h"
#include "xmldom/XmlDom.h"

#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <QDialog>
#include <QFile>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QLineEdit>
#include <QLocale>
#include <QPointer>
#include <QRegularExpression>
#include <QThread>
#include <QTimer>
#include <QTranslator>
#include <QSessionManager>
#include <QSocketNotifier>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>
#include <atomic>
#include <iostream>
#include <memory>
#include <utility>

namespace qimexch {

namespace {

// Set by the program's entry: the platform to fall back to when the display
// cannot be reached is offscreen (named by the program), and the run ends by
// itself with no screen, so no person can answer it.
bool displayFallback = false;
bool noPersonRun = false;

// A message on standard error; the located text it was made from, when the
// terminal shows less of it, goes to the program log.
void err(const QString& text) {
    std::cerr << TerminalText(text).toLocal8Bit().constData() << std::endl;
    if (rtl::WithoutLocations(text) != text) LogEvenWhenOff(text);
}

// Questions of an automatic run are answered without a person: messages go
// to standard error, error dialogs count as a failure of the run, and only
// the login window (which logs in by itself from the settings file) runs.
// A login that cannot go on ends at once with its reason and ExitLogin.
class AutomaticDialogs : public uikit::DialogHandler {
public:
    // True while the program logs in: a failure then is a failed login.
    bool loginPhase = false;

    int execDialog(QDialog& dialog) override {
        if (auto* error = qobject_cast<zembo::TFmException*>(&dialog)) {
            const QString text = error->MessageText() + (error->AlterMessageText().isEmpty()
                                                             ? QString()
                                                             : QStringLiteral("\n") + error->AlterMessageText());
            if (loginPhase)
                failLogin(text);
            else
                ReportAutomaticError(text);
            return QDialog::Accepted;
        }
        if (auto* window = qobject_cast<qimlib::TFmQimLogin*>(&dialog)) return execLogin(*window);
        err(QStringLiteral("Окно не открыто (автоматический режим): ") + dialog.windowTitle());
        return QDialog::Rejected;
    }
    QMessageBox::StandardButton messageBox(QWidget*, QMessageBox::Icon icon, const QString& title, const QString& text,
                                           QMessageBox::StandardButtons buttons,
                                           QMessageBox::StandardButton defaultButton) override {
        QMessageBox::StandardButton answer = defaultButton;
        if (answer == QMessageBox::NoButton)
            for (auto b : {QMessageBox::Ok, QMessageBox::No, QMessageBox::Cancel})
                if (buttons.testFlag(b)) {
                    answer = b;
                    break;
                }
        // a question of the login that is not answered yes stops it (the
        // year or the version that differs)
        if (loginPhase && (icon == QMessageBox::Critical ||
                           (buttons.testFlag(QMessageBox::Yes) && answer != QMessageBox::Yes))) {
            failLogin(text);
            return answer;
        }
        const QString line = (title.isEmpty() ? QString() : title + QStringLiteral(": ")) + text;
        if (icon == QMessageBox::Critical)
            ReportAutomaticError(line);
        else
            err(line);
        return answer;
    }
    QString saveFileName(QWidget*, const uikit::SaveFileRequest&) override { return QString(); }
    QString openFileName(QWidget*, const QString&, const QString&, const QString&) override { return QString(); }
    QStringList openFileNames(QWidget*, const QString&, const QString&, const QString&) override { return {}; }
    bool chooseFolder(QWidget*, const QString&, QString&) override { return false; }
    bool inputQuery(QWidget*, const QString&, const QString&, QString&) override { return false; }

private:
    QPointer<qimlib::TFmQimLogin> FLogin; // the login window while it runs
    bool FLoginFailed = false;

    void failLogin(const QString& reason) {
        // what follows from the first reason is kept in the log alone
        if (FLoginFailed) return LogEvenWhenOff(reason);
        FLoginFailed = true;
        // the reason without the location headers of the routines it passed
        // through ("Модуль: ...", "Сбой: "): what the server or the settings said
        QString inner = reason;
        static const QRegularExpression failed(QStringLiteral("(^|[\r\n])Сбой: *(\r\n|\r|\n)"));
        QRegularExpressionMatch last;
        for (const QRegularExpressionMatch& m : failed.globalMatch(reason)) last = m;
        if (last.hasMatch()) inner = reason.mid(last.capturedEnd()).trimmed();
        ReportAutomaticError(QStringLiteral("Вход не выполнен: ") + inner, ExitLogin);
        if (FLogin) QMetaObject::invokeMethod(FLogin.data(), "reject", Qt::QueuedConnection);
    }

    // Why an unattended login may not go on: no user or password in the
    // settings file (a user or year the window remembers from an earlier
    // run does not stand in for them), or a password the program may not
    // use. Empty when the settings file gives both.
    static QString missingCredentials(const qimlib::TFmQimLogin& window) {
        const QString file = qimlib::Qim2ClntIni;
        if (qimlib::ClientIniValue(QStringLiteral("user")).trimmed().isEmpty())
            return QStringLiteral("в файле настроек %1 нет строки user=").arg(file);
        if (qimlib::ClientIniValue(QStringLiteral("password")).isEmpty())
            return QStringLiteral("в файле настроек %1 нет строки password=").arg(file);
        if (window.Timer->isActive()) return QString();
        const QString warning = qimlib::ClientIniPassword().warning;
        return warning.isEmpty() ? QStringLiteral("пароль из файла настроек %1 не принят").arg(file) : warning;
    }

    int execLogin(qimlib::TFmQimLogin& window) {
        FLogin = &window;
        FLoginFailed = false;
        // Both timers belong to this one showing of the window: the check
        // right after the window has filled itself, and a last limit in case
        // the window neither accepts nor fails.
        QTimer check;
        check.setSingleShot(true);
        QObject::connect(&check, &QTimer::timeout, &window, [this, &window] {
            if (FLoginFailed || !window.isVisible()) return;
            const QString missing = missingCredentials(window);
            if (missing.isEmpty()) return;
            window.Timer->stop(); // the window must not log in with what it remembers
            failLogin(missing);
        });
        QTimer limit;
        limit.setSingleShot(true);
        QObject::connect(&limit, &QTimer::timeout, &window, [this] {
            failLogin(QStringLiteral("окно входа не закрылось за 60 секунд"));
        });
        check.start(0);
        limit.start(60000);
        // a failure shown while the window is open is a failed login wherever the login was
        // asked (the program's start, a script's QimLogin): nobody is there to try again
        const bool wasLoginPhase = std::exchange(loginPhase, true);
        const int result = window.exec();
        loginPhase = wasLoginPhase;
        FLogin = nullptr;
        return FLoginFailed ? int(QDialog::Rejected) : result;
    }
};

struct TProgramServices {
    std::unique_ptr<zembo::TApplicationException> exceptionHandler;
    std::unique_ptr<AutomaticDialogs> automaticDialogs;
};
TProgramServices& services() {
    static TProgramServices s;
    return s;
}

bool has(const QString& mask) { return qimlib::ParamApplicationExists(mask); }
QString value(const QString& mask) { return qimlib::ParamApplicationValue(mask); }

// The file tests of the modes ("*.pfe", "*.pfs", "*.cfg") look at the
// arguments without the value of "/FILE=": the script run after start is a
// module too, and must not turn the start into the script mode.
qimlib::TParametersApplication modeArguments() {
    qimlib::TParametersApplication p;
    QStringList items;
    for (const QString& a : qimlib::ParametersApplication().Items())
        if (!a.startsWith(QLatin1String("/FILE="), Qt::CaseInsensitive)) items << a;
    p.SetItems(items);
    return p;
}
bool hasFile(const QString& mask) { return modeArguments().Exists(mask); }

// Takes a lock under a name; true when another instance holds it. The lock
// taken before stays held too. A run that ends here ends with ExitBusy; an
// unattended one also says why.
bool lockHeld(const QString& name) {
    if (!zembo::CheckAppMutex(name)) return false;
    // a lock that could not be taken at all is told also where a window would have come up
    if (AutomaticRun() || !zembo::SupportState().AppMutexRefusal.isEmpty()) ReportAnotherInstance(name);
    return true;
}

QString withExtension(const QString& base, const char* ext) {
    return rtl::NormalizePath(base) + QString::fromLatin1(ext);
}

// The file a mode's argument names: the argument as given when that file
// exists (on a file system that tells letter cases apart "T3.PFE" is not
// "T3.pfe"), else its name with the extension in lower case.
QString namedFile(const QString& mask, const char* ext) {
    const qimlib::TParametersApplication args = modeArguments();
    const QString given = rtl::NormalizePath(args.Text(mask));
    if (QFileInfo(given).isFile()) return given;
    return withExtension(args.Value(mask), ext);
}

// The settings store is written last, once the windows that keep their
// state there are gone. What the run changed in it and what could not be
// written (a full file system, a file-size limit) is a failed write of the
// run: told once with the file and the reason, and ExitWriteFailed unless an
// earlier failure decided the code. The work the run did stays done and
// reported; the store keeps what it held before.
int saveSettings(int code) {
    try {
        registry::FlushStore();
        return code;
    } catch (const registry::RegistryError& e) {
        // the flush at exit would only try again and warn once more
        registry::DiscardPendingChanges();
        ReportAutomaticError(SettingsNotSavedText(e), ExitWriteFailed);
    }
    return code != 0 ? code : int(ExitWriteFailed);
}

int reportFailure(std::exception_ptr error) {
    zembo::ShowException(error);
    if (AutomaticExitCode() == 0) SetAutomaticExitCode(ExitFailed);
    return AutomaticExitCode();
}

std::atomic<bool> g_scriptRunUnderWay{false}; // /EXECSCRIPT or /cfg= runs its script
bool g_lastWordShown = false; // a failure the program ends with is shown to the person
bool g_boxesEnded = false;    // the end of the session closed such a box, or a script's, unread

// A failure the program ends with, told to the person: the end of the session closes its box
// (nobody can read it any more) and the failure is said on standard error instead.
int reportFinalFailure(std::exception_ptr error) {
    QString text;
    try {
        std::rethrow_exception(error);
    } catch (...) { text = rtl::CurrentExceptionText(); }
    const bool was = std::exchange(g_lastWordShown, true);
    const int code = reportFailure(error);
    g_lastWordShown = was;
    if (g_boxesEnded && !AutomaticRun()) err(text);
    return code;
}

// A script run stopped by the end of the session: one line on standard error and in the log, exit 1.
int saySessionEnd(const QString& what) {
    // taken already by the program's loop when the script waited in a window (it waited for it)
    const QString how = TakeSessionEndDuringSwitch();
    const QString line = what + QStringLiteral(" прерван: ") + (how.isEmpty() ? QStringLiteral("конец сеанса") : how);
    std::cerr << TerminalText(line).toLocal8Bit().constData() << std::endl;
    LogEvenWhenOff(line);
    return ExitFailed;
}

int scriptMode() {
    const QString file = namedFile(QStringLiteral("*.pfe"), ".pfe");
    if (!QFileInfo(file).isFile()) {
        err(QStringLiteral("Не найден файл: ") + rtl::VisibleFileName(file));
        return ExitNotFound;
    }
    const QString title = rtl::ChangeFileExt(rtl::ExtractFileName(file), QString());
    QCoreApplication::setApplicationName(title);
    if (lockHeld(title)) return ExitBusy;
    const QString folder = rtl::ExtractFileDir(file);
    zembo::DirConfig = folder.isEmpty() ? rtl::GetCurrentDir() : folder;
    // the end of the session stops the script at its next statement
    CatchEndSignals();
    SetScriptRunUnderWay(true);
    const struct RunOver {
        ~RunOver() { SetScriptRunUnderWay(false); }
    } runOver;
    bool loaded = false;
    try {
        brisca::fsScriptLoadFromFile(file);
        loaded = true;
        zembo::QimExchangeLog(QStringLiteral("Запуск скрипта: ") + file);
        brisca::fsScriptExecute();
        if (fs::EndOfRunsRequested()) return saySessionEnd(QStringLiteral("Скрипт ") + file);
        if (fs::FsTerminated) {
            // Halt stops the script where it stands: what came after it was not done
            const QString line = QStringLiteral("Скрипт %1 остановлен (Halt) до своего конца").arg(file);
            err(line);
            LogEvenWhenOff(line);
            return ExitFailed;
        }
        zembo::QimExchangeLog(QStringLiteral("Скрипт %1 выполнен.").arg(file));
        // an error it showed where no person could see it (said on standard error) failed the run
        if (AutomaticExitCode() != 0) return AutomaticExitCode();
    } catch (...) {
        // an error of the run (the engine's, a host call's, an event handler's) in Russian with its place
        const QString text = rtl::CurrentExceptionText();
        const QString told = loaded ? brisca::ScriptRunErrorText(text) : text;
        uikit::dialogs().messageBox(nullptr, QMessageBox::Critical, QCoreApplication::applicationName(), told,
                                    QMessageBox::Ok, QMessageBox::Ok);
        // the session ended while the error was shown, the box closed unread: said where it stays
        if ((fs::EndOfRunsRequested() || g_boxesEnded) && !AutomaticRun()) err(told);
        return AutomaticExitCode() != 0 ? AutomaticExitCode() : int(ExitFailed);
    }
    return ExitOk;
}

// The end of the session (SIGTERM: a logout, a service stop; SIGHUP: a
// closed terminal; SIGINT: Ctrl+C on the terminal) reaches the program as an
// event of its loop, not inside whatever it was doing: the handler only
// writes the signal to a pipe.
int g_endPipe[2] = {-1, -1};
// The moment an unattended load may take, after the end of the session, to end the file it is on.
constexpr int kLoadFileMomentMs = 500;

void onEndSignal(int signo) {
    // an unattended run learns it at once: it ends the packet it is on, even
    // when the program's loop is not reached before the next one
    if (zembo::UnattendedRunUnderWay.load()) zembo::StopAfterPacket.store(true);
    // a script of an unattended run stops at its next statement, even one that never returns to
    // the program's loop; a load is given a moment to end the file it is on (its script asks
    // Terminated between files), then is stopped the same way: a load script that never asks
    // (a loop that never ends) does not keep the program past the end of the session
    if (g_scriptRunUnderWay.load() || (zembo::UnattendedRunUnderWay.load() && !zembo::UnattendedLoadUnderWay.load()))
        fs::RequestEndOfRuns();
    else if (zembo::UnattendedRunUnderWay.load())
        fs::RequestEndOfRuns(kLoadFileMomentMs);
    const char byte = char(signo);
    [[maybe_unused]] const ssize_t n = ::write(g_endPipe[1], &byte, 1);
}

QString endSignalText(int signo) {
    switch (signo) {
    case SIGHUP:
        return QStringLiteral("сигнал SIGHUP (закрыт терминал)");
    case SIGINT:
        return QStringLiteral("сигнал SIGINT (Ctrl+C в терминале)");
    default:
        return QStringLiteral("сигнал SIGTERM (завершение сеанса)");
    }
}

// A window of its own (not a menu, a tool tip or a splash screen): the flags
// of those hold Qt::Window's bit too, so the window's type is compared whole.
bool AskedAtTheEnd(const QWidget* w) {
    if (!w->isWindow()) return false;
    const Qt::WindowType type = w->windowType();
    return type != Qt::Popup && type != Qt::ToolTip && type != Qt::SplashScreen && type != Qt::Desktop;
}

// The program's shown windows of its own (not menus or tool tips).
QList<QPointer<QWidget>> shownWindows() {
    QList<QPointer<QWidget>> windows;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && AskedAtTheEnd(w)) windows << w;
    return windows;
}

// The program's windows without the main window (the IDE, the configuration
// editor): every one is asked, as by its own close, none closed. False when
// one refused: the program stays as it is.
bool askWindows(const QString& how) {
    LogEvenWhenOff(QStringLiteral("Получен ") + how);
    for (const QPointer<QWidget>& w : shownWindows())
        if (w && !uikit::QueryClose(w)) {
            LogEvenWhenOff(QStringLiteral("Программа не закрыта: окно \"") + w->windowTitle() +
                           QStringLiteral("\" не закрыто."));
            return false;
        }
    return true;
}

// The windows asked already are closed (asking nothing again) and the program ends.
void closeAskedWindows(const QString& how) {
    {
        uikit::ClosingAsked asked;
        for (const QPointer<QWidget>& w : shownWindows())
            if (w) w->close();
    }
    LogEvenWhenOff(QStringLiteral("Программа завершена: ") + how);
    // every window agreed and closed: the program ends, whatever loop of a window it was in
    QCoreApplication::exit(0);
}

// Every window asked before any closes; the program ends when all agreed.
bool endWindows(const QString& how) {
    if (!askWindows(how)) return false;
    closeAskedWindows(how);
    return true;
}

// A dialog of a window (not the program's own window, as the configuration
// editor on its own is), a wait of the program's code, or a script or an
// operation of the main window (its menus are off meanwhile) is under way.
int g_programLoop = -1; // the level of the program's own event loop, once it runs
bool somethingUnderWay() {
    const QWidget* modal = QApplication::activeModalWidget();
    return g_programLoop < 0 || (modal && modal->parentWidget()) ||
           QThread::currentThread()->loopLevel() > g_programLoop || (FmQimExchange && FmQimExchange->Busy());
}

// The modal windows of a script mode when the session ends: a question of its script, or the
// run's error told to the person after it, which nobody can read or answer any more. Ended as
// Esc ends them; a script waiting in one stops at its next statement.
void endScriptModeBoxes() {
    if (!g_scriptRunUnderWay.load() && !g_lastWordShown) return;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* d = qobject_cast<QDialog*>(w); d && d->isVisible() && d->isModal()) {
            g_boxesEnded = true;
            d->reject();
        }
}

bool g_ending = false;   // the end of the session is asking its windows now
QString g_logoutAgreed;  // the desktop's logout the windows agreed to: the program ends at Die
QString g_loginEnded;    // the end of the session that cancelled the login, or empty
bool g_startLogin = false; // the login at the program's start is under way
QString g_endWaiting;    // an end that waits for the work under way, or empty

// The IDE or the configuration editor on its own runs a script (it computes, pauses, or waits in
// a question of its own) while the program's loop runs.
bool aloneWindowRun() {
    return !FmQimExchange && g_programLoop >= 0 && zembo::TScriptCallScope::Depth() > 0 && !g_ending &&
           g_endWaiting.isEmpty();
}

// The end of the session is taken where the program waits for its user, never
// inside a dialog or a wait under way: the code that waits there still holds
// its window, which a close would take from under it. It waits for them to be
// done, then asks every window. An unattended run is told at once (it ends its
// packet and stops); a second signal while the windows are asked is the same end.
void takeEnd(const QString& how) {
    if (g_ending || !g_endWaiting.isEmpty()) {
        LogEvenWhenOff(QStringLiteral("Получен ") + how + QStringLiteral(": завершение уже идёт"));
        return;
    }
    // The login window (shown for as long as the user takes) is cancelled. Before the program's
    // loop it is the whole program yet; a login of a running program (a settings file chosen with
    // Ctrl+I, a closed session's login again) is given up, and the end then asks the windows.
    if (qimlib::FmQimLogin && qimlib::FmQimLogin->isVisible() &&
        QApplication::activeModalWidget() == qimlib::FmQimLogin.data()) {
        QMetaObject::invokeMethod(qimlib::FmQimLogin.data(), "reject", Qt::QueuedConnection);
        if (g_programLoop < 0) {
            LogEvenWhenOff(QStringLiteral("Получен ") + how);
            LogEvenWhenOff(QStringLiteral("Программа завершена: ") + how + QStringLiteral(" в окне входа"));
            g_loginEnded = how;
            return;
        }
        LogEvenWhenOff(QStringLiteral("Получен ") + how + QStringLiteral(": вход в окне входа отменён"));
    }
    // Taken during the login at the program's start with no login window (an unattended login's
    // own wait): nothing is under way yet, and the login's caller ends the program instead of
    // starting its work.
    if (g_startLogin && !FmQimExchange) {
        LogEvenWhenOff(QStringLiteral("Получен ") + how + QStringLiteral(" до начала работы"));
        if (g_loginEnded.isEmpty()) g_loginEnded = how;
        return;
    }
    const bool runUnderWay = FmQimExchange && FmQimExchange->RunUnderWay();
    if (!runUnderWay && somethingUnderWay()) {
        endScriptModeBoxes();
        g_endWaiting = how;
        LogEvenWhenOff(QStringLiteral("Получен ") + how + QStringLiteral(": ждёт окончания диалога или операции"));
        auto* poll = new QTimer(qApp);
        QObject::connect(poll, &QTimer::timeout, qApp, [poll] {
            // taken meanwhile by a switch that its questions were asked for (it ends the program instead)
            if (g_endWaiting.isEmpty()) return poll->deleteLater();
            if (somethingUnderWay()) return;
            poll->deleteLater();
            const QString waited = std::exchange(g_endWaiting, QString());
            takeEnd(waited);
        });
        poll->start(100);
        return;
    }
    g_ending = true;
    try {
        if (FmQimExchange)
            FmQimExchange->EndSession(how);
        else
            endWindows(how);
    } catch (...) {
        g_ending = false;
        throw;
    }
    g_ending = false;
}
} // namespace

// The desktop's logout (the session manager's request to save, before it
// ends the session): every window is asked as the end of the session asks
// them, while the session manager still lets the user cancel; a window that
// refuses, or a dialog or work under way, cancels the logout.
static void commitData(QSessionManager& manager) {
    const QString how = QStringLiteral("запрос выхода из сеанса рабочего стола");
    // before the program's loop, and with no script of its mode under way, the program holds
    // nothing of the user's yet (a login window): the logout goes on
    if (g_programLoop < 0 && !g_scriptRunUnderWay.load()) return;
    // A script of a run with nobody at the screen (/NODLG): nobody is asked and the logout is not
    // cancelled in anybody's name; the session manager's Die stops the script at its statement.
    if (g_scriptRunUnderWay.load() && AutomaticRun()) {
        LogEvenWhenOff(QStringLiteral("Получен ") + how + QStringLiteral(" во время выполнения скрипта без диалогов"));
        g_logoutAgreed = how;
        manager.release();
        return;
    }
    if (!manager.allowsInteraction()) {
        LogEvenWhenOff(QStringLiteral("Получен ") + how + QStringLiteral(" без права спросить пользователя"));
        return;
    }
    // A script of a mode that ends with it, or of the main window (its menu's, a window's
    // operation), a question of its own may be open: the person says whether it is stopped at
    // the session's end; the script's question stays his to answer.
    const bool mainWindowRun = FmQimExchange && !FmQimExchange->RunUnderWay() && FmQimExchange->Busy() &&
                               !g_ending && g_endWaiting.isEmpty();
    if (g_scriptRunUnderWay.load() || mainWindowRun || aloneWindowRun()) {
        LogEvenWhenOff(QStringLiteral("Получен ") + how + QStringLiteral(" во время выполнения скрипта"));
        const QMessageBox::StandardButton answer = uikit::dialogs().messageBox(
            QApplication::activeModalWidget(), QMessageBox::Question, QCoreApplication::applicationName(),
            QStringLiteral("Выполняется скрипт. Прервать его и выйти из сеанса?"), QMessageBox::Yes | QMessageBox::No,
            QMessageBox::No);
        // The session ended while the person was asked (a signal): the script stops at its statement
        // whatever the question's window gave back, and the program holds nothing the logout could
        // keep, so the logout is not cancelled in the person's name.
        if (answer == QMessageBox::Yes || fs::EndOfRunsRequested()) {
            g_logoutAgreed = how;
            manager.release();
        } else {
            LogEvenWhenOff(QStringLiteral("Выход из сеанса отменён: скрипт выполняется"));
            manager.cancel();
        }
        return;
    }
    bool agreed = false;
    if (g_ending || !g_endWaiting.isEmpty() ||
        (!(FmQimExchange && FmQimExchange->RunUnderWay()) && somethingUnderWay())) {
        LogEvenWhenOff(QStringLiteral("Получен ") + how + QStringLiteral(": идёт диалог или операция, выход отменён"));
    } else {
        g_ending = true;
        if (FmQimExchange && FmQimExchange->RunUnderWay()) {
            // an unattended run ends its packet and stops; nobody is there to keep it going
            FmQimExchange->EndSession(how);
            agreed = true;
        } else if (FmQimExchange) {
            // the main window's windows as the others: asked now, closed at Die
            agreed = FmQimExchange->AskEnd(how);
            if (agreed) g_logoutAgreed = how;
        } else {
            // Asked now, ended at the session manager's Die: another program may still cancel the
            // logout, and this one then goes on with what it holds.
            agreed = askWindows(how);
            if (agreed) g_logoutAgreed = how;
        }
        g_ending = false;
    }
    // A refusal keeps the interaction to the end of the request: the platform then tells the
    // session manager the logout is cancelled. Released first, it would say "done, go on".
    if (agreed)
        manager.release();
    else
        manager.cancel();
}

// A signal taken by a switch (a user switch, a change of folder) whose
// questions it came during: the words of the signal, or empty when none came.
// The switch ends the program instead of starting another.
QString TakeSessionEndDuringSwitch() {
    QString how = std::exchange(g_endWaiting, QString());
    const QString pending = TakePendingEndSignal();
    return how.isEmpty() ? pending : how;
}

namespace {
// The session manager's Die reaches the program as Qt's quit: Qt would close
// the windows itself, asking them again or not at all. A program whose
// windows agreed to the logout ends as they agreed; one that was not asked
// (no save request, or a logout cancelled by another program before) is
// ended as the session's end ends it. A quit with no window shown is the
// program's own end after its last window and goes on as Qt has it.
class TDieFilter : public QObject {
public:
    using QObject::QObject;
    bool eventFilter(QObject* o, QEvent* e) override {
        // The person works on after the windows agreed (the logout was cancelled by another
        // program): what he changes now was never asked about, so a Die asks again.
        if ((e->type() == QEvent::KeyPress || e->type() == QEvent::MouseButtonPress) && !g_logoutAgreed.isEmpty())
            g_logoutAgreed.clear();
        if (o != qApp || e->type() != QEvent::Quit) return false;
        if (g_scriptRunUnderWay.load()) {
            // the script stops at its statement (a question it waits in closed, never answered)
            // and its mode says the session's end
            const QString agreed = std::exchange(g_logoutAgreed, QString());
            if (g_endWaiting.isEmpty())
                g_endWaiting = agreed.isEmpty() ? QStringLiteral("конец сеанса рабочего стола") : agreed;
            fs::RequestEndOfRuns();
            QTimer::singleShot(0, qApp, endScriptModeBoxes);
            return true;
        }
        if (FmQimExchange) {
            if (!FmQimExchange->isVisible()) return false; // ending already
            const QString agreed = std::exchange(g_logoutAgreed, QString());
            // the windows agreed at the save request and nothing began since: closed without asking again
            if (!agreed.isEmpty() && !g_ending && g_endWaiting.isEmpty() && !somethingUnderWay()) {
                FmQimExchange->EndAsked(agreed);
                return true;
            }
            // A script of the main window (its menu's, a window's operation) may wait for an answer
            // nobody can give any more: it stops at its statement (a load after the file it is on),
            // its question closed, never answered, and the end then takes the windows.
            if (FmQimExchange->Busy() && !FmQimExchange->RunUnderWay()) {
                LogEvenWhenOff(QStringLiteral("Конец сеанса рабочего стола: выполняемый скрипт остановлен"));
                fs::RequestEndOfRuns(kLoadFileMomentMs);
            }
            takeEnd(agreed.isEmpty() ? QStringLiteral("конец сеанса рабочего стола") : agreed);
            return true;
        }
        if (shownWindows().isEmpty()) return false;
        const QString agreed = std::exchange(g_logoutAgreed, QString());
        const bool scriptRun = aloneWindowRun() || (g_programLoop >= 0 && somethingUnderWay() && !g_ending &&
                                                    g_endWaiting.isEmpty());
        if (!agreed.isEmpty() && !scriptRun) {
            closeAskedWindows(agreed);
            return true;
        }
        const QString how = agreed.isEmpty() ? QStringLiteral("конец сеанса рабочего стола") : agreed;
        // A script the IDE or the editor runs may compute, pause or wait for an answer nobody can
        // give any more: it stops at its statement, its question closed, never answered; the
        // windows are then asked. One that computes holds the program's loop below it: the end is
        // taken once the loop turns again, after the script.
        if (scriptRun) {
            LogEvenWhenOff(QStringLiteral("Конец сеанса рабочего стола: выполняемый скрипт остановлен"));
            fs::RequestEndOfRuns();
            if (!somethingUnderWay()) {
                QTimer::singleShot(0, qApp, [how] { takeEnd(how); });
                return true;
            }
        }
        takeEnd(how);
        return true;
    }
};
} // namespace

void SetScriptRunUnderWay(bool on) { g_scriptRunUnderWay = on; }

namespace {
// A running script keeps the program's loop from turning while it computes or waits in a pause
// (whoever runs it: a mode that ends with it, the main window, the IDE, the editor): the session
// manager's messages are read at its statement, as the loop would read them, so that a logout
// asks the person and its Die stops the script. Not where a loop turns above the run (a question
// of the script, the logout's own question, the debugger's pause: that loop reads them), nor
// inside this read.
void readSessionManagerAtStatement() {
    static bool reading = false;
    if (reading || zembo::TScriptCallScope::Depth() == 0 ||
        QThread::currentThread()->loopLevel() > zembo::TScriptCallScope::OuterLoopLevel())
        return;
    reading = true;
    const struct Done {
        ~Done() { reading = false; }
    } done;
    ReadSessionManager();
}
} // namespace

void CatchEndSignals() {
    // the desktop's logout too, in every mode: its save request and its Die
    static bool sessionManager = false;
    if (!sessionManager && qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        sessionManager = true;
        QObject::connect(qApp, &QGuiApplication::commitDataRequest, qApp, commitData, Qt::DirectConnection);
        qApp->installEventFilter(new TDieFilter(qApp));
        fs::SetHostTurn(readSessionManagerAtStatement);
        WatchSessionManager(zembo::TScriptCallScope::UnderWay());
    }
    if (g_endPipe[0] >= 0) return;
    if (::pipe2(g_endPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
    auto* notifier = new QSocketNotifier(g_endPipe[0], QSocketNotifier::Read, qApp);
    QObject::connect(notifier, &QSocketNotifier::activated, qApp, [] {
        char byte = 0;
        while (::read(g_endPipe[0], &byte, 1) == 1) takeEnd(endSignalText(int(byte)));
    });
    struct sigaction sa {};
    sa.sa_handler = onEndSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &sa, nullptr);
    // A run started with SIGHUP or SIGINT ignored (nohup, a job started in the background
    // by a shell) keeps them ignored: whoever started it asked that a closed terminal or
    // Ctrl+C there leave it running.
    for (const int signo : {SIGHUP, SIGINT}) {
        struct sigaction was {};
        if (::sigaction(signo, nullptr, &was) == 0 && was.sa_handler == SIG_IGN) continue;
        ::sigaction(signo, &sa, nullptr);
    }
}

QString TakePendingEndSignal() {
    QString how;
    char byte = 0;
    while (g_endPipe[0] >= 0 && ::read(g_endPipe[0], &byte, 1) == 1)
        if (how.isEmpty()) how = endSignalText(int(byte));
    return how;
}


void InstallEndSignals() {
    CatchEndSignals();
    QTimer::singleShot(0, qApp, [] { g_programLoop = QThread::currentThread()->loopLevel(); });
}

namespace {

int ideMode() {
    zembo::DirConfig.clear();
    if (hasFile(QStringLiteral("*.pfs"))) {
        const QString file = namedFile(QStringLiteral("*.pfs"), ".pfs");
        if (!QFileInfo(file).isFile()) {
            err(QStringLiteral("Не найден файл: ") + rtl::VisibleFileName(file));
            return ExitNotFound;
        }
        zembo::DirConfig = rtl::ExtractFileDir(file);
    }
    if (zembo::DirConfig.isEmpty()) zembo::DirConfig = rtl::GetCurrentDir();
    QCoreApplication::setApplicationName(QStringLiteral("QimCompiler"));
    if (lockHeld(QStringLiteral("QimCompiler"))) return ExitBusy;
    try {
        QWidget* ide = CreateWindowByClass(QStringLiteral("TFmCompiler"), nullptr);
        ide->setAttribute(Qt::WA_DeleteOnClose);
        ShowForm(ide);
        InstallEndSignals();
    } catch (...) { return reportFailure(std::current_exception()); }
    return QApplication::exec();
}

int configRunMode() {
    const QString file = rtl::NormalizePath(value(QStringLiteral("/cfg=*")));
    if (!QFileInfo(file).isFile()) {
        err(QStringLiteral("Не найден файл конфигурации: ") + rtl::VisibleFileName(file));
        return ExitNotFound;
    }
    // the end of the session stops the configuration's script at its next statement, as /EXECSCRIPT's
    CatchEndSignals();
    SetScriptRunUnderWay(true);
    const struct RunOver {
        ~RunOver() { SetScriptRunUnderWay(false); }
    } runOver;
    try {
        SetApplicationTitleByConfigFile(file);
        fsExecuteByConfigFile(file);
    } catch (...) {
        if (!fs::EndOfRunsRequested()) return reportFinalFailure(std::current_exception());
    }
    if (fs::EndOfRunsRequested()) return saySessionEnd(QStringLiteral("Скрипт по конфигурации ") + file);
    return AutomaticExitCode();
}

int configFileMode() {
    const QString file = namedFile(QStringLiteral("*.cfg"), ".cfg");
    if (!QFileInfo(file).isFile()) {
        err(QStringLiteral("Не найден файл конфигурации: ") + rtl::VisibleFileName(file));
        return ExitNotFound;
    }
    try {
        if (has(QStringLiteral("/cfg")) || !uikit::shiftHeld()) {
            QCoreApplication::setApplicationName(QStringLiteral("QimConfig"));
            if (lockHeld(QStringLiteral("QimConfig"))) return ExitBusy;
            CreateConfigEditor();
            IConfigEditorExch* editor = ConfigEditorExch();
            editor->SetFullMode(true);
            editor->SetRunScriptByConfig(true);
            InstallEndSignals();
            editor->LoadFileAndOpen(file, true);
            return 0;
        }
        SetApplicationTitleByConfigFile(file);
        if (lockHeld(QCoreApplication::applicationName())) return ExitBusy;
        fsExecuteByConfigFile(file);
    } catch (...) { return reportFailure(std::current_exception()); }
    return AutomaticExitCode();
}

int developerFolderMode() {
    QString chosen;
    bool force = false;
    const QString start = ReadShellSettings().DeveloperDir;
    if (TChangeDirDialog dialog = ChangeDirDialog())
        dialog(start, false, chosen, force);
    else {
        chosen = start;
        uikit::dialogs().chooseFolder(nullptr, QStringLiteral("Каталог настроек"), chosen);
    }
    return 0;
}

int normalMode(const QString& lockName) {
    if (QCoreApplication::applicationName() != lockName && lockHeld(QCoreApplication::applicationName())) return ExitBusy;
    // a lock of the instance this one replaces that no name here took is not kept
    uikit::SingleInstance::dropHanded();
    if (!zembo::CheckDirConfig(false)) {
        // a folder that was named but does not exist is told with its path
        const QString given = has(QStringLiteral("/dir=*")) ? value(QStringLiteral("/dir=*")) : zembo::DirConfig;
        if (!given.isEmpty() && !QFileInfo(rtl::NormalizePath(given)).isDir())
            err(QStringLiteral("Не найден указанный каталог: ") + given);
        else
            err(QStringLiteral("Не выбран каталог настроек"));
        return ExitNotFound;
    }
    // a signal at the login window (shown for as long as the user takes) cancels the login
    CatchEndSignals();
    if (AutomaticDialogs* d = services().automaticDialogs.get()) d->loginPhase = true;
    g_startLogin = true;
    const bool loggedIn = qimlib::QimLogin(QString()) && g_loginEnded.isEmpty();
    g_startLogin = false;
    if (AutomaticDialogs* d = services().automaticDialogs.get()) d->loginPhase = false;
    if (!loggedIn) {
        if (AutomaticRun() && AutomaticExitCode() == 0)
            ReportAutomaticError(g_loginEnded.isEmpty() ? QStringLiteral("Вход не выполнен")
                                                        : QStringLiteral("Вход прерван: получен ") + g_loginEnded,
                                 ExitLogin);
        return AutomaticExitCode();
    }
    TDebugInfoForm::SetDeveloperAllowed(DeveloperModeAllowed());
    std::unique_ptr<TFmQimExchange> window;
    try {
        // a signal while the window starts (its script after start) is kept for the program's loop
        CatchEndSignals();
        window = std::make_unique<TFmQimExchange>();
        qimlib::QimMainForm = window.get();
        window->show();
        InstallEndSignals();
    } catch (...) { return reportFinalFailure(std::current_exception()); }
    const int code = QApplication::exec();
    return code != 0 ? code : AutomaticExitCode();
}

} // namespace

namespace {
QtMessageHandler previousMessageHandler = nullptr;

// Qt's notes that tell an operator nothing: what the offscreen platform
// cannot do, the runtime folder Qt falls back from, and the display that
// could not be reached when the program itself named offscreen as the
// platform to fall back to.
void programMessageHandler(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    static const QLatin1String noise[] = {QLatin1String("This plugin does not support "),
                                          QLatin1String("QStandardPaths: XDG_RUNTIME_DIR not set"),
                                          QLatin1String("QStandardPaths: runtime directory "),
                                          QLatin1String("QStandardPaths: wrong permissions on runtime directory ")};
    static const QLatin1String fallback[] = {QLatin1String("could not connect to display"),
                                             QLatin1String("Could not load the Qt platform plugin \"xcb\"")};
    if (type == QtDebugMsg || type == QtInfoMsg || type == QtWarningMsg) {
        for (const QLatin1String& n : noise)
            if (message.startsWith(n)) return;
        if (displayFallback)
            for (const QLatin1String& n : fallback)
                if (message.startsWith(n)) return;
    }
    // the display is gone (its server ended): nothing can be asked any more,
    // and the platform ends the program after this note
    const bool broke = message.startsWith(QLatin1String("The X11 connection broke"));
    if (broke)
        LogEvenWhenOff(QStringLiteral("Программа завершена: потеряно соединение с дисплеем (") + message +
                       QStringLiteral(")"));
    if (previousMessageHandler) previousMessageHandler(type, context, message);
    if (broke) {
        // the platform would now call exit(1) from inside its event handling, with windows and
        // script objects alive: the process ends here with the same code, without running the
        // destructors of a state nothing can use any more
        std::fflush(nullptr);
        std::_Exit(1);
    }
}
} // namespace

void InstallQtMessageHandler() {
    const QtMessageHandler previous = qInstallMessageHandler(programMessageHandler);
    if (previous != programMessageHandler) previousMessageHandler = previous;
}

bool InstallQtTranslations() {
    static QTranslator* translator = nullptr;
    if (translator) return true;
    auto* t = new QTranslator(QCoreApplication::instance());
    if (!t->load(QLocale(QLocale::Russian, QLocale::Russia), QStringLiteral("qt"), QStringLiteral("_"),
                 QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        delete t;
        return false;
    }
    QCoreApplication::installTranslator(t);
    translator = t;
    return true;
}

void SetCommandLine(const QStringList& arguments) {
    rtl::TStringList& cmd = zembo::CmdLine();
    cmd.Clear();
    for (const QString& a : arguments) cmd.Add(a);
    qimlib::ParametersApplication().SetItems(arguments.mid(1));
}

bool DeveloperModeAllowed() {
    if (ReadShellSettings().DeveloperMode) return true;
    try {
        return qimlib::UserHasRight(DeveloperRight);
    } catch (...) { return false; }
}

void RegisterShellWindowClasses() {
    if (!WindowClassRegistered(QStringLiteral("TFmCompiler")))
        RegisterWindowClass(QStringLiteral("TFmCompiler"),
                            [](QWidget*) -> QWidget* { return new brisca::TFmCompiler; });
    if (!WindowClassRegistered(QStringLiteral("TFormKbk")))
        RegisterWindowClass(QStringLiteral("TFormKbk"),
                            [](QWidget* owner) -> QWidget* { return new hulvi::TFormKbk(owner); });
}

void InstallProgramServices() {
    TProgramServices& s = services();
    qimlib::InstallSessionWindows();
    brisca::InstallScriptErrorSource();
    // a handler Qt fires after the script's last statement (a timer it left running) fails the run
    // all the same; with a person at the screen it is said as before
    fs::SetEventErrorHandler([](const QString& message) {
        const QString text = fs::EventErrorText(message, brisca::ScriptHostState().FileName);
        if (AutomaticRun())
            ReportAutomaticError(text, ExitFailed);
        else
            qWarning("%s", qPrintable(text));
    });
    if (!s.exceptionHandler) s.exceptionHandler = std::make_unique<zembo::TApplicationException>(nullptr);
    // the parser's own words about a damaged file are kept in the program log
    xmldom::SetParseFailureLog(
        [](const QString& text) { LogEvenWhenOff(QStringLiteral("Ошибка разбора XML: ") + text); });
    LoadScriptLibraries(); // every library's script names, the program's own last
    qimlib::vLogWholeJobs = ReadShellSettings().DeveloperLog;
    InstallChangeDirDialog();
}

void InstallScriptToolServices(bool unattended) {
    TProgramServices& s = services();
    qimlib::InstallSessionWindows();
    // an error raised in an event (a window's timer) reaches a person the program's one way
    if (!s.exceptionHandler) s.exceptionHandler = std::make_unique<zembo::TApplicationException>(nullptr);
    if (unattended) {
        SetAutomaticExitCode(0);
        SetAutomaticRun(true);
        s.automaticDialogs = std::make_unique<AutomaticDialogs>();
        uikit::setDialogHandler(s.automaticDialogs.get());
        zembo::SetErrorDialogLogs(false);
        InstallScriptDialogs(true);
    }
}

void RemoveScriptToolServices() {
    TProgramServices& s = services();
    uikit::setDialogHandler(nullptr);
    fs::SetScriptUI(nullptr);
    s.automaticDialogs.reset();
    zembo::SetErrorDialogLogs(true);
    SetAutomaticRun(false);
    s.exceptionHandler.reset();
}

void RemoveProgramServices() {
    TProgramServices& s = services();
    uikit::setDialogHandler(nullptr);
    fs::SetScriptUI(nullptr);
    s.automaticDialogs.reset();
    zembo::SetErrorDialogLogs(true);
    UnloadScriptLibraries();
    xmldom::SetParseFailureLog({});
    s.exceptionHandler.reset();
    zembo::SetScriptErrorSource(nullptr);
    TDebugInfoForm::FreeDebugInfo();
    TChangeDirForm::FreeInstance();
    SetChangeDirDialog({});
}

int RunApplication() {
    SetAutomaticExitCode(0);
    // "/NODLG" keeps every mode from asking (it is how "/EXECSCRIPT" runs
    // unattended); so does the lack of a screen for a run that ends by itself
    const bool automatic = has(QStringLiteral("/platpor=*")) || has(QStringLiteral("/mainload=*")) ||
                           has(QStringLiteral("/NODLG")) || noPersonRun;
    SetAutomaticRun(automatic);
    if (automatic) {
        services().automaticDialogs = std::make_unique<AutomaticDialogs>();
        uikit::setDialogHandler(services().automaticDialogs.get());
        // the run logs each failure once, as the operator reads it (ReportAutomaticError)
        zembo::SetErrorDialogLogs(false);
    }
    // a script's dialogs follow the mode: windows where a person sits, the default said where none does
    InstallScriptDialogs(automatic);
    // with a person at the screen a wrong switch is only a warning (the
    // program's entry has already refused it in every other case)
    for (const QString& problem : CheckCommandLine(zembo::CmdLine().ToQStringList().mid(1)).problems)
        err(problem);

    zembo::LogFileEnabled = true;
    // the log is deleted from 50,000,128 bytes on (whole blocks of 128 bytes)
    const QString log = zembo::ProgramLogFileName();
    if (zembo::ProgramLogOverLimit(zembo::GetFileSize(log))) rtl::RemoveFileName(log);

    const QString lockName = has(QStringLiteral("/mutex=*")) ? value(QStringLiteral("/mutex=*")) : QString();
    if (!lockName.isEmpty()) {
        if (lockHeld(lockName)) return ExitBusy;
        QCoreApplication::setApplicationName(lockName);
    }
    if (has(QStringLiteral("--debug-changedir"))) return developerFolderMode();
    if (has(QStringLiteral("/dir=*"))) zembo::DirConfig = rtl::NormalizePath(value(QStringLiteral("/dir=*")));

    if (hasFile(QStringLiteral("*.pfe"))) return scriptMode();
    if (hasFile(QStringLiteral("*.pfs")) || has(QStringLiteral("/C"))) return ideMode();
    if (has(QStringLiteral("/cfg=*"))) return configRunMode();
    if (hasFile(QStringLiteral("*.cfg"))) return configFileMode();
    return normalMode(lockName);
}

int ProgramEntry(int argc, char** argv) {
    rtl::SetProgramHeap();
    // A file-size limit (ulimit -f) is a failed write, told with the file and
    // the reason like any other, not a death by signal without a word.
    ::signal(SIGXFSZ, SIG_IGN);
    // The settings kept in the registry store are a side effect of the work:
    // a store that cannot be written stops no window and no run; the store
    // is written last, and a failure then is the run's failed write.
    registry::SetWriteFailuresDeferred(true);
    // The switches are looked at before the application object exists, so
    // that the usage is given even where no display could be opened.
    QStringList raw;
    for (int i = 0; i < argc; ++i) raw << QString::fromLocal8Bit(argv[i]);
    const TCommandLineCheck check = CheckCommandLine(raw.mid(1));
    if (check.help) {
        std::cout << UsageText().toLocal8Bit().constData() << std::flush;
        return ExitOk;
    }
    // Where the windows go is decided before anything else of Qt: a run that ends by itself,
    // started where no display is set (a scheduler) or where the one set does not answer or
    // refuses the program (a name the desktop's environment left behind, a stopped X server,
    // a forwarded display whose connection hangs, a wrong cookie), runs offscreen instead of
    // failing to start or waiting for ever; a mode with windows says so in one line and ends.
    const rtl::TDisplayChoice display = rtl::ChooseDisplay(argc, argv, rtl::DisplayUse::Windows);
    if (!check.problems.isEmpty() && (check.automatic || !display.screen)) {
        std::cerr << (check.problems.join(u'\n') + u'\n' + UsageText()).toLocal8Bit().constData() << std::flush;
        return ExitUsage;
    }
    displayFallback = display.screen;
    const bool needsScreen = !check.endsByItself && !display.headlessAsked;
    if (needsScreen && !display.screen) {
        std::cerr << NoDisplayText(display.problem).toLocal8Bit().constData() << std::endl;
        return ExitNoDisplay;
    }
    InstallQtMessageHandler();
    uikit::TApplication app(argc, argv);
    uikit::InstallWindowPlacement();
    if (needsScreen && QGuiApplication::platformName() == QLatin1String("offscreen")) {
        // the display answered, yet Qt could not open it (its own reason is in the log)
        std::cerr << NoDisplayText(QString()).toLocal8Bit().constData() << std::endl;
        return ExitNoDisplay;
    }
    // such a run without a screen asks nobody, as with "/NODLG"
    noPersonRun = check.endsByItself && IsHeadlessPlatform(QGuiApplication::platformName());
    // Qt's own dialogs and buttons speak the program's language
    InstallQtTranslations();
    QApplication::setApplicationName(zembo::ProgramName());
    rtl::TFormatSettings& fs = rtl::FormatSettings();
    fs.DecimalSeparator = u'.';
    fs.DateSeparator = u'.';
    fs.TimeSeparator = u':';
    fs.LongTimeFormat = QStringLiteral("hh:mm:ss");
    fs.ShortDateFormat = QStringLiteral("dd.mm.yyyy");
    SetCommandLine(QCoreApplication::arguments());
    InstallProgramServices();
    RegisterShellWindowClasses();
    int code = 0;
    try {
        zembo::CheckMidas();
        code = RunApplication();
    } catch (...) { code = reportFailure(std::current_exception()); }
    if (ReportFailedMoves() && code == 0) code = AutomaticExitCode();
    if (ReportLostProgramLog() && code == 0) code = AutomaticExitCode();
    code = saveSettings(code);
    RemoveProgramServices();
    brisca::ScriptHostFinalization();
    qimlib::KandriFinalization();
    return code;
}

} // namespace qimexch

extern "C" Q_DECL_EXPORT void QimInstallScriptToolServices(int windowsWithoutScreen) {
    // a test of the windows asked for them where no screen is: it ends or closes them itself
    const bool headless = qimexch::IsHeadlessPlatform(QGuiApplication::platformName());
    if (windowsWithoutScreen && headless) return;
    qimexch::InstallScriptToolServices(headless);
}
extern "C" Q_DECL_EXPORT void QimRemoveScriptToolServices() { qimexch::RemoveScriptToolServices(); }
