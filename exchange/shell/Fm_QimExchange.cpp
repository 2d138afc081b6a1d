#include "exchange/shell/Fm_QimExchange.h"

#include "exchange/shell/Un_ShellFunctions.h"

#include "QimLib/Fm_QimLogin.h"
#include "QimLib/Kandri.h"
#include "QimLib/ParametersAppClasses.h"
#include "exchange/base/WindowRegistry.h"
#include "exchange/shell/ExitCodes.h"
#include "exchange/shell/QimExchangeApp.h"
#include "exchange/shell/Fm_About.h"
#include "exchange/shell/Form_DebugInfo.h"
#include "exchange/shell/Un_CommandLine.h"
#include "exchange/shell/Un_DorvexGlobalVar.h"
#include "exchange/shell/Un_QimExchange.h"
#include "registry/Registry.h"
#include "rtl/ConsoleTool.h"
#include "rtl/Exception.h"
#include "rtl/FileWrite.h"
#include "rtl/Paths.h"
#include "rtl/Published.h"
#include "script/fsBind.h"
#include "script/fsScript.h"
#include "scripthost/Fm_Compiler.h"
#include "scripthost/RunErrors.h"
#include "support/Fm_ZipCompress.h"
#include "support/Un_Custom.h"
#include "support/Un_Exception.h"
#include "support/Un_Tools.h"
#include "uikit/DBGridEh.h"
#include "uikit/Dialogs.h"
#include "uikit/Environment.h"
#include "uikit/ExceptionHook.h"
#include "uikit/Screen.h"
#include "xmldom/XmlDom.h"

#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QElapsedTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>
#include <QStatusBar>
#include <QStyle>
#include <QScopedValueRollback>
#include <QTimer>
#include <QToolBar>
#include <QVBoxLayout>
#include <iostream>

namespace qimexch {

QPointer<TFmQimExchange> FmQimExchange;

namespace {
const QString kUnit = QStringLiteral("Fm_QimExchange");
const QString kClass = QStringLiteral("TFmQimExchange");

struct TShellRunState {
    TChangeDirDialog changeDir;
    int exitCode = 0;
    TRunTally tally;
    bool automatic = false;
    bool nothingToUnload = false; // a run found nothing of its type among the marked documents
    bool unloading = false;       // an unattended unload is under way: a failure says what went out
    QString orgPacketNumber;
};
TShellRunState& runState() {
    static TShellRunState s;
    return s;
}

QString regKey() { return QStringLiteral("\\") + zembo::GetDefaultRegPath(false); }

bool cmdLineHas(const QString& name) {
    const rtl::TStringList& cmd = zembo::CmdLine();
    for (int i = 1; i < cmd.Count(); ++i)
        if (cmd.Names(i).compare(name, Qt::CaseInsensitive) == 0) return true;
    return false;
}

QString cmdLineValue(const QString& name) {
    const rtl::TStringList& cmd = zembo::CmdLine();
    for (int i = 1; i < cmd.Count(); ++i)
        if (cmd.Names(i).compare(name, Qt::CaseInsensitive) == 0) return cmd.ValueFromIndex(i);
    return QString();
}

// What an automatic unload or load that ended before it had done any of its work did not do, as
// a sentence after the failure that ended it; empty in other modes and once work was done.
QString workNotDoneText() {
    const TRunTally& t = runState().tally;
    if (t.packets > 0 || t.documents > 0 || t.files > 0) return QString();
    if (cmdLineHas(QStringLiteral("/platpor")))
        return QStringLiteral(" Выгрузка не выполнена: ни один документ не выгружен (формат %1).")
            .arg(cmdLineValue(QStringLiteral("/platpor")));
    if (cmdLineHas(QStringLiteral("/mainload")))
        return QStringLiteral(" Загрузка не выполнена: ни один файл не загружен (формат %1).")
            .arg(cmdLineValue(QStringLiteral("/mainload")));
    return QString();
}

QRect workArea() {
    QScreen* s = QGuiApplication::primaryScreen();
    return s ? s->availableGeometry() : QRect(0, 0, 1280, 1024);
}

// The window actions: name, menu caption, kind (empty: always shown).
struct TWindowAction {
    const char* unload;
    const char* arhiv;
    const char* caption;
    const char16_t* hint;
    const char16_t* arhivHint;
};
const TWindowAction kWindowActions[] = {
    {"aFmPlatPorUnload", "aFmPlatPorArhiv", "Платёжные поручения", u"Выгрузка платёжных поручений",
     u"Архив платёжных поручений"},
    {"aFmRequestOrderUnLoad", "aFmRequestOrderArhiv",
     "Заявки на оплату расходов, заявки на списание спец. средств, заявки на кассовый расход по источникам",
     u"Выгрузка заявок на оплату расходов, заявок на списание спец. средств, заявок на кассовый расход по "
     u"источникам",
     u"Архив заявок на оплату расходов, заявок на списание спец. средств, заявок на кассовый расход по источникам"},
    {"aFmExpScheduleUnload", "aFmExpScheduleArhiv", "Расходные расписания, реестры расходных расписаний",
     u"Выгрузка расходных расписаний, реестров расходных расписаний",
     u"Архив расходных расписаний, реестров расходных расписаний"},
    {"aFmPayDetailUnLoad", "aFmPayDetailArhiv", "Уведомления об уточнении платежа",
     u"Выгрузка уведомлений об уточнении платежа", u"Архив уведомлений об уточнении платежа"},
    {"aFmPayDetailLineUnLoad", "aFmPayDetailLineArhiv", "Уведомления об уточнении платежа",
     u"Выгрузка уведомлений об уточнении платежа", u"Архив уведомлений об уточнении платежа"},
    {"aFmReturnOrderUnLoad", "aFmReturnOrderArhiv",
     "Заявки на возврат по доходам, заявки на возврат по источникам, заявки на списание спец. средств",
     u"Выгрузка заявок на возврат по доходам, заявок на возврат по источникам, заявок на списание спец. средств",
     u"Архив заявок на возврат по доходам, заявок на возврат по источникам, заявок на списание спец. средств"},
    {"aFmCancelReqOrderUnload", "aFmCancelReqOrderArhiv", "Запросы на аннулирование заявок", nullptr, nullptr},
    {"aFmAubucashRequestUnLoad", "aFmAubucashRequestArhiv",
     "Заявки АУ/БУ на выплату средств, заявки АУ/БУ на получение наличных", nullptr, nullptr},
    {"aFmPayDetailLineAubuUnload", "aFmPayDetailLineAubuArhiv", "&Cправки-уведомления об уточнении операций АУ/БУ",
     nullptr, nullptr},
    {"aFmTargetGrantOperUnload", "aFmTargetGrantOperArhiv", "Сведения об операциях с целевыми субсидиями", nullptr,
     nullptr},
    {"aFmAubuUnspentFundsDecodeUnLoad", "aFmAubuUnspentFundsDecodeArhiv", "Расшифровка сумм неиспользованных средств",
     nullptr, nullptr},
};

QString arhivOf(const QString& unloadAction) {
    for (const TWindowAction& w : kWindowActions)
        if (unloadAction == QLatin1String(w.unload)) return QString::fromLatin1(w.arhiv);
    return QString();
}
} // namespace

QString& OrgPacketNumber = runState().orgPacketNumber;

void SetChangeDirDialog(TChangeDirDialog dialog) { runState().changeDir = std::move(dialog); }
TChangeDirDialog ChangeDirDialog() { return runState().changeDir; }
int AutomaticExitCode() { return runState().exitCode; }
void SetAutomaticExitCode(int code) { runState().exitCode = code; }
bool AutomaticRun() { return runState().automatic; }
void SetAutomaticRun(bool on) {
    runState().automatic = on;
    if (on) runState().nothingToUnload = false; // a run of its own begins
}

namespace {
// The message's own lines stay lines, each after the first indented (a line
// break inside a name it quotes starts no line of its own); any other control
// character (a terminal's escape sequence in a file name) is shown, not obeyed.
QString visibleLines(const QString& t) { return rtl::console::MessageLines(t); }

// A notice is the script's (or the program's) own text: printed as written, never read as an error.
QString TerminalNoticeText(const QString& text) { return visibleLines(text); }
} // namespace

QString TerminalText(const QString& text) {
    // a run-time error of a script in Russian, with the module and the place
    return visibleLines(brisca::ScriptRuntimeErrorText(rtl::WithoutLocations(text)));
}

TRunTally& RunTally() { return runState().tally; }

void WarnSkippedConfigs(QWidget* owner, const QStringList& warnings, bool refresh) {
    static QStringList told;
    QStringList fresh;
    if (refresh) {
        told = warnings;
        fresh = warnings;
    } else {
        for (const QString& w : warnings)
            if (!told.contains(w)) {
                told.append(w);
                fresh.append(w);
            }
    }
    if (fresh.isEmpty()) return;
    const QString text = fresh.join(QStringLiteral("\r\n"));
    TDebugInfoForm::AddInfo(owner, text, true);
    if (AutomaticRun())
        std::cerr << TerminalText(text).toLocal8Bit().constData() << std::endl;
    else
        uikit::dialogs().messageBox(owner, QMessageBox::Warning, QStringLiteral("Предупреждение"), text,
                                    QMessageBox::Ok, QMessageBox::Ok);
}

namespace {
// A recorded packet whose file the stopped run did not publish: named, with
// who finishes it.
QString awaitingText() {
    const QString packet = rtl::RecordAwaitingPublish();
    if (packet.isEmpty()) return QString();
    return QStringLiteral("; %1 записан в архив, но его файл ещё не опубликован: его опубликует следующий запуск "
                          "выгрузки этого формата")
        .arg(packet);
}

// A load counts the statement files it read, not the files it wrote.
QString summaryLine(const QString& what, bool load, bool stopped = false) {
    const TRunTally& t = runState().tally;
    if (!load)
        return QStringLiteral("%1: пакетов %2, документов %3, файлов %4")
            .arg(what)
            .arg(t.packets)
            .arg(t.documents)
            // a stopped run counts the files it published: a recorded packet's file still under
            // its temporary name went nowhere yet
            .arg(stopped ? rtl::PublishedFileCount() : rtl::CommittedFileCount()) +
        (stopped ? awaitingText() : QString());
    QString line = QStringLiteral("%1: файлов %2, документов %3").arg(what).arg(t.files).arg(t.documents);
    if (t.skipped >= 0) line += QStringLiteral(", пропущено как загруженные ранее %1").arg(t.skipped);
    return line;
}
} // namespace

void PrintAutomaticSummary(const QString& what, bool load) {
    ReportFailedMoves();
    if (runState().exitCode != 0) return;
    // a run that found nothing to unload said so instead
    if (runState().nothingToUnload && runState().tally.packets == 0) return;
    const QString line = summaryLine(what, load);
    std::cout << line.toLocal8Bit().constData() << std::endl;
    LogEvenWhenOff(line);
}

// A failed write is let go; the log's switch is as it was afterwards either way.
void LogEvenWhenOff(const QString& text) {
    struct Restore {
        bool was = zembo::LogFileEnabled;
        ~Restore() { zembo::LogFileEnabled = was; }
    } restore;
    try {
        zembo::LogFileEnabled = true;
        zembo::QimExchangeLog(text);
    } catch (...) {}
}

void PrintAutomaticNotice(const QString& text) {
    std::cout << TerminalNoticeText(text).toLocal8Bit().constData() << std::endl;
    LogEvenWhenOff(text);
}

void ReportNothingToUnload(QWidget* owner, const QString& text) {
    if (AutomaticRun()) {
        runState().nothingToUnload = true;
        PrintAutomaticNotice(text);
        return;
    }
    try {
        zembo::QimExchangeLog(text);
    } catch (...) {} // a log that cannot be written does not keep the message from the user
    uikit::dialogs().messageBox(owner, QMessageBox::Information, QStringLiteral("Информация"), text, QMessageBox::Ok,
                                QMessageBox::Ok);
}

void ReportUnfinishedWork(QWidget* owner, const QString& text) {
    if (AutomaticRun())
        ReportAutomaticError(text, ExitFailed);
    else
        uikit::dialogs().messageBox(owner, QMessageBox::Warning, QStringLiteral("Предупреждение"), text,
                                    QMessageBox::Ok, QMessageBox::Ok);
}

QStringList ReLoginArguments(const QString& newFolder, const QString& settingsFile, bool settingsChosen) {
    QStringList kept;
    bool settingsNamed = settingsChosen;
    const rtl::TStringList& cmd = zembo::CmdLine();
    for (int i = 1; i < cmd.Count(); ++i) {
        const QString name = cmd.Names(i);
        if (name.compare(QLatin1String("/dir"), Qt::CaseInsensitive) == 0)
            kept << (newFolder.isEmpty() ? cmd.Strings(i) : QStringLiteral("/dir=") + newFolder);
        else if (name.compare(QLatin1String("/mutex"), Qt::CaseInsensitive) == 0 ||
                 cmd.Strings(i).compare(QLatin1String("/INIROOT"), Qt::CaseInsensitive) == 0)
            kept << cmd.Strings(i);
        else if (name.compare(QLatin1String("/ini"), Qt::CaseInsensitive) == 0 && cmd.Strings(i).size() > 5)
            settingsNamed = true;
    }
    // The session's settings file (the one Ctrl+I chose too): the same server
    // and user. A folder change keeps it where the session was started with a
    // named file ("/ini=", Ctrl+I); a file found by looking in the old folder
    // gives way to the new folder's. The name is made absolute: the new
    // program need not start in this one's current folder.
    if (!settingsFile.isEmpty() && (newFolder.isEmpty() || settingsNamed))
        kept << QStringLiteral("/ini=") +
                    QFileInfo(QString(settingsFile).replace(QLatin1Char('\\'), QLatin1Char('/'))).absoluteFilePath();
    return kept;
}

void ReportAnotherInstance(const QString& lockName) {
    const QString refusal = zembo::SupportState().AppMutexRefusal;
    const QString text =
        refusal.isEmpty()
            ? QStringLiteral("Запуск завершён без работы: уже работает другой экземпляр программы (блокировка «%1»)")
                  .arg(lockName)
            : QStringLiteral("Запуск завершён без работы: ") + refusal;
    // a skipped run never reports what a done one does
    if (runState().exitCode == 0) runState().exitCode = ExitBusy;
    std::cerr << TerminalText(text).toLocal8Bit().constData() << std::endl;
    LogEvenWhenOff(text);
}

bool ReportFailedMoves(const QString& told) {
    const QList<rtl::TFailedMove> moves = rtl::TakeFailedMoves();
    for (const rtl::TFailedMove& move : moves) {
        if (!AutomaticRun())
            LogEvenWhenOff(QStringLiteral("Ошибка: ") + move.text);
        else if (!told.contains(move.cause))
            ReportAutomaticError(move.text, ExitWriteFailed);
    }
    return AutomaticRun() && !moves.isEmpty();
}

QString SettingsNotSavedText(const registry::RegistryError& error) {
    if (error.osError() == 0) return error.message();
    return rtl::NoteFileWriteError(error.fileName(), error.osError()) +
           QStringLiteral(" Настройки программы не сохранены, файл оставлен прежним.");
}

bool ReportLostProgramLog() {
    const QString lost = zembo::ProgramLogFailure();
    if (!AutomaticRun() || lost.isEmpty()) return false;
    ReportAutomaticError(lost + QStringLiteral(" Строки журнала программы потеряны."), ExitWriteFailed);
    return true;
}

void ReportAutomaticError(const QString& text, int exitCode) {
    // a failure that is the program log's own tells it, and, where it stopped the run before its
    // work, what was not done
    const QString lost = zembo::ProgramLogFailure();
    QString notDone;
    if (!lost.isEmpty() && text.contains(lost)) {
        zembo::ProgramLogFailureTold();
        notDone = workNotDoneText();
    }
    // a failed move the script went on from came first: this failure may well follow from it
    if (runState().exitCode == 0 && ReportFailedMoves(text)) exitCode = ExitWriteFailed;
    // a failure that carries the text of a failed file write is that write's
    if (exitCode == ExitFailed) {
        const QString write = rtl::LastFileWriteError();
        if (!write.isEmpty() && text.contains(write)) exitCode = ExitWriteFailed;
    }
    // an unload stopped by its first failure says what went out before it (the packets recorded
    // and published stay so)
    const QString outSoFar = QStringLiteral("Выгружено до остановки");
    // (not where the sentence before says that nothing was done)
    if (runState().exitCode == 0 && runState().unloading && notDone.isEmpty() && !text.contains(outSoFar))
        notDone += QStringLiteral("\n") + summaryLine(outSoFar, false, true);
    // the first failure of a run is its cause: later ones follow from it
    if (runState().exitCode == 0) runState().exitCode = exitCode != 0 ? exitCode : 1;
    // the script's message is put in Russian before what the run adds after it
    std::cerr << visibleLines(brisca::ScriptRuntimeErrorText(rtl::WithoutLocations(text)) + notDone)
                     .toLocal8Bit()
                     .constData()
              << std::endl;
    // the log keeps the routines it passed through, and the line the terminal shows
    LogEvenWhenOff(QStringLiteral("Ошибка: ") + brisca::ScriptRuntimeErrorText(text));
}

// ------------------------------------------------------------------ construction

QAction* TFmQimExchange::addAction(const QString& name, const QString& caption, const QString& shortcut) {
    auto* a = new QAction(caption, this);
    a->setObjectName(name);
    if (!shortcut.isEmpty()) a->setShortcut(QKeySequence(shortcut));
    FActions << a;
    return a;
}

void TFmQimExchange::connectAction(QAction* a, std::function<void()> handler) {
    connect(a, &QAction::triggered, this, [handler = std::move(handler)] { uikit::guarded(handler); });
}

TFmQimExchange::TFmQimExchange(QWidget* owner) : QMainWindow(owner) {
    try {
        FmQimExchange = this;
        // lookup, reference and editor windows place themselves below this one when maximised
        uikit::setApplicationMainForm(this);
        // the developer window and the session values of this start
        TDebugInfoForm::InitialDebugInfo();
        TDebugInfoForm::AddInfo(this, QStringLiteral("Метод Create:"), false);
        auto line = [this](const QString& label, const QString& value) {
            TDebugInfoForm::AddInfoFmt(this, QStringLiteral("    ") + label + QStringLiteral(" = \"%s\"."), false,
                                       value);
        };
        line(QStringLiteral("Год логина бюджета (Budget_Year)"), qimlib::Budget_Year);
        line(QStringLiteral("ID логина бюджета (Budget_ID)"), qimlib::Budget_Id);
        line(QStringLiteral("Рабочая дата логина (Work_Date)"),
             rtl::FormatDateTime(QStringLiteral("yyyy/mm/dd"), qimlib::Work_Date));
        line(QStringLiteral("ID пользователя (User_Id)"), QString::number(qimlib::User_Id));
        line(QStringLiteral("Список выбранных бюджетов (FBudgetTree)"), qimlib::FBudgetTree);
        line(QStringLiteral("Список разрешенных бюджетов (Budget_List)"), qimlib::Budget_List);
        line(QStringLiteral("Текущий Ini файл"), qimlib::Qim2ClntIni);
        line(QStringLiteral("Каталог файлов конфигурации"), zembo::DirConfig);

        setObjectName(QStringLiteral("FmQimExchange"));
        setWindowTitle(QStringLiteral("QimExchange"));
        setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                       Qt::WindowCloseButtonHint);

        ActionMainMenuBar = new QMenuBar(this);
        ActionMainMenuBar->setObjectName(QStringLiteral("ActionMainMenuBar"));
        ActionMainMenuBar->setNativeMenuBar(false);
        setMenuBar(ActionMainMenuBar);
        Panel = new QWidget(this);
        Panel->setObjectName(QStringLiteral("Panel"));
        auto* panelLayout = new QVBoxLayout(Panel);
        panelLayout->setContentsMargins(0, 0, 0, 0);
        ToolBar = new QToolBar(Panel);
        ToolBar->setObjectName(QStringLiteral("ToolBar"));
        ToolBar->setIconSize(QSize(32, 32));
        ToolBar->setToolButtonStyle(Qt::ToolButtonIconOnly);
        panelLayout->addWidget(ToolBar);
        setCentralWidget(Panel);
        StatusBar = new QStatusBar(this);
        StatusBar->setObjectName(QStringLiteral("StatusBar"));
        StatusBar->setSizeGripEnabled(false);
        setStatusBar(StatusBar);
        StatusBar->hide();
        Panel->hide();

        // window actions
        QStyle* st = style();
        QList<QAction*> unloads, arhivs;
        for (const TWindowAction& w : kWindowActions) {
            QAction* u = addAction(QString::fromLatin1(w.unload), QString::fromUtf8(w.caption));
            QAction* a = addAction(QString::fromLatin1(w.arhiv), QString::fromUtf8(w.caption));
            u->setIcon(st->standardIcon(QStyle::SP_ArrowUp));
            a->setIcon(st->standardIcon(QStyle::SP_DirIcon));
            if (w.hint) u->setToolTip(QString::fromUtf16(w.hint));
            if (w.arhivHint) a->setToolTip(QString::fromUtf16(w.arhivHint));
            unloads << u;
            arhivs << a;
        }
        QAction* aFmMainLoad = addAction(QStringLiteral("aFmMainLoad"), QStringLiteral("Квитовщик"));
        aFmMainLoad->setIcon(st->standardIcon(QStyle::SP_ArrowDown));
        aFmMainLoad->setToolTip(QStringLiteral("Загрузка документов через квитовщик"));
        QAction* aFmBudgetTree =
            addAction(QStringLiteral("aFmBudgetTree"), QStringLiteral("Бюджеты"), QStringLiteral("Ctrl+B"));
        for (QAction* a : FActions) connectAction(a, [this, a] { aFmExecute(a); });

        QAction* aFsScript = addAction(QStringLiteral("aFsScript"), QStringLiteral("Дополнительные скрипты"));
        connectAction(aFsScript, [this, aFsScript] { aFsScriptExecute(aFsScript); });
        QAction* aWindowsClose = addAction(QStringLiteral("aWindowsClose"), QStringLiteral("Закрыть все"));
        connectAction(aWindowsClose, [this] { aWindowsCloseExecute(); });
        QAction* aHistoryDir = addAction(QStringLiteral("aHistoryDir"), QStringLiteral("Конфигурации"));
        connectAction(aHistoryDir, [this] { ChangeConfigDir(false); });
        QAction* aToolBar =
            addAction(QStringLiteral("aToolBar"), QStringLiteral("Панель быстрого доступа"), QStringLiteral("Ctrl+Q"));
        aToolBar->setCheckable(true);
        // a checkable action has toggled its check when the handler runs
        connectAction(aToolBar, [this] { aToolBarExecute(); });
        QAction* aLogFile = addAction(QStringLiteral("aLogFile"), QStringLiteral("Журнализация"));
        aLogFile->setCheckable(true);
        aLogFile->setChecked(true);
        connectAction(aLogFile, [this] { aLogFileExecute(true); });
        QAction* aZipLogFile = addAction(QStringLiteral("aZipLogFile"), QStringLiteral("Архивировать журнал"));
        connectAction(aZipLogFile, [this] { aZipLogFileExecute(); });
        QAction* actOrg =
            addAction(QStringLiteral("actOrgPacketNumber"), QStringLiteral("Привязаться к организации владельцу"));
        connectAction(actOrg, [this] { actOrgPacketNumberExecute(); });
        QAction* actOrgClear =
            addAction(QStringLiteral("actOrgPacketNumberClear"), QStringLiteral("Отвязаться от организации владельца"));
        connectAction(actOrgClear, [this] { actOrgPacketNumberClearExecute(); });
        QAction* actRelogin = addAction(QStringLiteral("actReloginFromFile"),
                                        QStringLiteral("Сменить файл конфигурации"), QStringLiteral("Ctrl+I"));
        connectAction(actRelogin, [this] { actReloginFromFileExecute(); });
        QAction* aReLogin =
            addAction(QStringLiteral("aReLogin"), QStringLiteral("Смена пользователя"), QStringLiteral("Ctrl+L"));
        connectAction(aReLogin, [this] { aReLoginExecute(); });
        QAction* aCompiler =
            addAction(QStringLiteral("aCompiler"), QStringLiteral("Компилятор"), QStringLiteral("Ctrl+K"));
        aCompiler->setIcon(st->standardIcon(QStyle::SP_ComputerIcon));
        connectAction(aCompiler, [this] { aCompilerExecute(); });
        QAction* aChangeConfigDir = addAction(QStringLiteral("aChangeConfigDir"),
                                              QStringLiteral("Сменить каталог настроек"), QStringLiteral("Ctrl+D"));
        connectAction(aChangeConfigDir, [this] { ChangeConfigDir(true); });
        QAction* aRefreshConfigDir = addAction(QStringLiteral("aRefreshConfigDir"),
                                               QStringLiteral("Обновить каталог настроек"), QStringLiteral("Ctrl+R"));
        connectAction(aRefreshConfigDir, [this] { aRefreshConfigDirExecute(); });
        QAction* aEditConfig =
            addAction(QStringLiteral("aEditConfig"), QStringLiteral("Редактор настроек"), QStringLiteral("Ctrl+E"));
        aEditConfig->setIcon(st->standardIcon(QStyle::SP_FileDialogDetailedView));
        connectAction(aEditConfig, [this] { aEditConfigExecute(); });
        QAction* aRestoreConfig = addAction(QStringLiteral("aRestoreConfig"), QStringLiteral("Восстановить настройки"));
        connectAction(aRestoreConfig, [this] { aRestoreConfigExecute(); });
        QAction* actAuthor = addAction(QStringLiteral("actAuthor_Id"),
                                       QStringLiteral("Проверять поля &101 (статус оформившего лица) и 104 (КБК)"));
        actAuthor->setCheckable(true);
        QAction* actPayCode =
            addAction(QStringLiteral("actPayCodeAccount"), QStringLiteral("Код плательщика в счете плательщика"));
        actPayCode->setCheckable(true);
        QAction* aExit = addAction(QStringLiteral("aExit"), QStringLiteral("Выход"), QStringLiteral("Alt+X"));
        connectAction(aExit, [this] { close(); });
        QAction* aAbout = addAction(QStringLiteral("aAbout"), QStringLiteral("О программе"));
        aAbout->setIcon(st->standardIcon(QStyle::SP_MessageBoxInformation));
        connectAction(aAbout, [this] { aAboutExecute(); });
        for (QAction* a : FActions) QWidget::addAction(a); // shortcuts work while the menus are closed

        // menus
        auto menu = [this](const char* name, const QString& caption) {
            QMenu* m = ActionMainMenuBar->addMenu(caption);
            m->setObjectName(QString::fromLatin1(name));
            return m;
        };
        mUnload = menu("mUnload", QStringLiteral("Выгрузка"));
        mUnload->addActions(unloads);
        mLoad = menu("mLoad", QStringLiteral("Загрузка"));
        mLoad->addAction(aFmMainLoad);
        mArhiv = menu("mArhiv", QStringLiteral("Архивы"));
        mArhiv->addActions(arhivs);
        mAdditional = menu("mAdditional", QStringLiteral("Дополнительно"));
        mAdditional->addAction(aFsScript);
        mWindows = menu("mWindows", QStringLiteral("Окна"));
        mWindows->addSeparator();
        mWindows->addAction(aWindowsClose);
        ActionMainMenuBar->addAction(aHistoryDir);
        ActionMainMenuBar->addAction(aFmBudgetTree);
        mService = menu("mService", QStringLiteral("Сервис"));
        mService->addAction(aToolBar);
        mService->addAction(aLogFile);
        mService->addAction(aZipLogFile);
        mOrg = mService->addMenu(QStringLiteral("Организация владелец"));
        mOrg->setObjectName(QStringLiteral("mOrg"));
        mOrg->addAction(actOrg);
        mOrg->addAction(actOrgClear);
        mService->addSeparator();
        mService->addAction(actRelogin);
        mService->addAction(aReLogin);
        mService->addSeparator();
        mService->addAction(aCompiler);
        mService->addSeparator();
        mService->addAction(aChangeConfigDir);
        mService->addAction(aRefreshConfigDir);
        mService->addAction(aEditConfig);
        mService->addAction(aRestoreConfig);
        mService->addSeparator();
        mService->addAction(actAuthor);
        mService->addAction(actPayCode);
        mService->addSeparator();
        mService->addAction(aExit);
        mHelp = menu("mHelp", QStringLiteral("?"));
        mHelp->addAction(aAbout);
        connect(mService, &QMenu::aboutToShow, this,
                [this] { uikit::guarded([this] { ActionMainMenuBarEnterMenuLoop(); }); });

        // tool bar
        ToolBar->addActions(unloads);
        ToolButtonSeparatorLoad = ToolBar->addSeparator();
        ToolButtonSeparatorLoad->setObjectName(QStringLiteral("ToolButtonSeparatorLoad"));
        ToolBar->addAction(aFmMainLoad);
        ToolButtonSeparatorArhiv = ToolBar->addSeparator();
        ToolButtonSeparatorArhiv->setObjectName(QStringLiteral("ToolButtonSeparatorArhiv"));
        ToolBar->addActions(arhivs);
        ToolButtonSeparatorCompiler = ToolBar->addSeparator();
        ToolButtonSeparatorCompiler->setObjectName(QStringLiteral("ToolButtonSeparatorCompiler"));
        ToolBar->addAction(aCompiler);
        ToolBar->addSeparator();
        ToolBar->addAction(aEditConfig);
        ToolBar->addSeparator();
        ToolBar->addAction(aAbout);

        Timer = new QTimer(this);
        Timer->setObjectName(QStringLiteral("Timer"));
        Timer->setInterval(100);
        Timer->setSingleShot(true);
        connect(Timer, &QTimer::timeout, this, [this] { TimerTimer(); });
        Timer->start();
        // An unattended run is under way from here on, before its window opens: the end of the
        // session is told to it, not taken as a close that would end the program in silence.
        if (cmdLineHas(QStringLiteral("/platpor")) || cmdLineHas(QStringLiteral("/mainload"))) {
            zembo::StopAfterPacket = false;
            zembo::LoadStopTold = false;
            zembo::UnattendedLoadUnderWay = !cmdLineHas(QStringLiteral("/platpor"));
            zembo::UnattendedRunUnderWay = true;
        }
        // idle enabling: at every wake-up of a long operation and a few times a second
        auto* idleTimer = new QTimer(this);
        idleTimer->setInterval(250);
        connect(idleTimer, &QTimer::timeout, this, [this] { ApplicationEventsMessage(); });
        idleTimer->start();
        connect(uikit::IdleWake::instance(), &uikit::IdleWake::wake, this, [this] { ApplicationEventsMessage(); });

        loadStoredState();
        Panel->setVisible(aToolBar->isChecked());
        aRefreshConfigDirExecute();
        if (WindowClassRegistered(QStringLiteral("TFmRemark"))) {
            QWidget* remark = CreateWindowByClass(QStringLiteral("TFmRemark"), this);
            if (remark) remark->hide();
        }
    } catch (...) { rtl::RaiseMethod(kUnit, kClass, QStringLiteral("Create")); }
}

TFmQimExchange::~TFmQimExchange() {
    if (uikit::applicationMainForm() == this) uikit::setApplicationMainForm(nullptr);
    if (!AutomaticRun()) saveStoredState();
}

QAction* TFmQimExchange::Action(const QString& name) const {
    for (QAction* a : FActions)
        if (a->objectName() == name) return a;
    for (QAction* a : FGenerated)
        if (a->objectName() == name) return a;
    return nullptr;
}

void TFmQimExchange::loadStoredState() {
    try {
        registry::TRegistry reg;
        if (!reg.OpenKeyReadOnly(regKey() + QStringLiteral("\\FmQimExchange"))) return;
        for (const char* name : {"actAuthor_Id", "actPayCodeAccount", "aLogFile", "aToolBar"}) {
            const QString value = QString::fromLatin1(name) + QStringLiteral(".Checked");
            if (reg.ValueExists(value))
                Action(QString::fromLatin1(name))->setChecked(reg.ReadString(value) == QLatin1String("1"));
        }
    } catch (...) {
        // a store that cannot be read keeps the designed states
    }
}

void TFmQimExchange::saveStoredState() {
    try {
        registry::TRegistry reg;
        if (!reg.OpenKey(regKey() + QStringLiteral("\\FmQimExchange"), true)) return;
        for (const char* name : {"actAuthor_Id", "actPayCodeAccount", "aLogFile", "aToolBar"})
            reg.WriteString(QString::fromLatin1(name) + QStringLiteral(".Checked"),
                            Action(QString::fromLatin1(name))->isChecked() ? QStringLiteral("1") : QStringLiteral("0"));
    } catch (...) {}
}

// ------------------------------------------------------------------ window behaviour

int TFmQimExchange::FixedHeight() const {
    int h = ActionMainMenuBar->sizeHint().height();
    if (Panel->isVisibleTo(this)) h += Panel->sizeHint().height();
    if (StatusBar->isVisibleTo(this)) h += StatusBar->sizeHint().height();
    return h;
}

void TFmQimExchange::setFixedHeightTo(int h) {
    setMinimumHeight(h);
    setMaximumHeight(h);
    resize(width(), h);
}

QString TFmQimExchange::CaptionText() const {
    QString budget, year, user;
    if (qimlib::FmQimLogin) {
        budget = qimlib::FmQimLogin->Budget->currentText();
        year = qimlib::FmQimLogin->Year->currentText();
        user = qimlib::FmQimLogin->User->text();
    }
    // the lock's name only where the command line gives one: no dangling " - "
    const QString lock = cmdLineValue(QStringLiteral("/mutex"));
    return rtl::FormatDateTime(QStringLiteral("dd.mm.yyyy "), qimlib::Work_Date) + budget + u' ' + year +
           (lock.isEmpty() ? QString() : QStringLiteral(" - ") + lock) + QStringLiteral(" (") + user + u')';
}

void TFmQimExchange::showEvent(QShowEvent* e) {
    QMainWindow::showEvent(e);
    if (!FShown) {
        FShown = true;
        uikit::guarded([this] { FormShow(); });
    }
}

void TFmQimExchange::FormShow() {
    const QRect area = workArea();
    setFixedHeightTo(FixedHeight());
    setMinimumWidth(area.width());
    setMaximumWidth(area.width());
    move(area.left(), area.top());
    aLogFileExecute(false);
    setWindowTitle(CaptionText());
}

bool TFmQimExchange::idle() const { return zembo::AppEnable && !brisca::fsScript()->Running(); }

void TFmQimExchange::ApplicationEventsMessage() {
    const bool on = idle();
    ActionMainMenuBar->setEnabled(on);
    ToolBar->setEnabled(ActionMainMenuBar->isEnabled());
    for (QAction* a : FActions) a->setEnabled(ToolBar->isEnabled());
    if (QAction* close = Action(QStringLiteral("aWindowsClose")))
        close->setEnabled(on && zembo::FmCustomList && zembo::FmCustomList->Count() > 0);
    if (QAction* clear = Action(QStringLiteral("actOrgPacketNumberClear")))
        clear->setEnabled(on && !OrgPacketNumber.isEmpty());
}

void TFmQimExchange::aFmExecute(QAction* sender) {
    const QString name = sender->objectName().mid(1);
    if (QWidget* form = FindForm(name)) {
        ShowForm(form);
        return;
    }
    ShowForm(CreateWindowByClass(QStringLiteral("T") + name, this));
}

void TFmQimExchange::aToolBarExecute() {
    QAction* a = Action(QStringLiteral("aToolBar"));
    Panel->setVisible(a->isChecked());
    setFixedHeightTo(FixedHeight());
    AdjustMaximizedWindows();
}

void TFmQimExchange::AdjustMaximizedWindows() {
    QList<QWidget*> windows;
    if (zembo::FmCustomList)
        for (int i = 0; i < zembo::FmCustomList->Count(); ++i)
            windows << static_cast<QWidget*>(zembo::FmCustomList->Objects(i));
    windows << FindForm(QStringLiteral("FmCompiler"));
    if (IConfigEditorExch* editor = ConfigEditorExch()) windows << editor->Window();
    const QRect area = workArea();
    for (QWidget* w : windows) {
        if (!w || !w->isMaximized()) continue;
        w->setGeometry(w->x(), area.top() + height(), w->width(), area.height() - height());
    }
}

void TFmQimExchange::aCompilerExecute() {
    QWidget* ide = FindForm(QStringLiteral("FmCompiler"));
    if (!ide) ide = CreateWindowByClass(QStringLiteral("TFmCompiler"), nullptr);
    ShowForm(ide);
}

void TFmQimExchange::aEditConfigExecute() {
    try {
        OpenConfigEditor(QString(), false);
    } catch (...) { rtl::RaiseMethod(kUnit, kClass, QStringLiteral("aEditConfigExecute")); }
}

void TFmQimExchange::OpenConfigEditor(const QString& fileName, bool load) {
    if (CreateConfigEditor()) {
        ConfigEditorExch()->LoadFileAndOpenEx(fileName);
        return;
    }
    IConfigEditorExch* editor = ConfigEditorExch();
    ShowForm(editor->Window());
    if (load) editor->LoadFileAndOpenEx(fileName);
}

QList<QPointer<QWidget>> TFmQimExchange::listedWindows() const {
    QList<QPointer<QWidget>> windows;
    if (zembo::FmCustomList)
        for (int i = 0; i < zembo::FmCustomList->Count(); ++i)
            if (auto* w = static_cast<QWidget*>(zembo::FmCustomList->Objects(i))) windows << w;
    return windows;
}

QWidget* TFmQimExchange::askListedWindows() {
    for (const QPointer<QWidget>& w : listedWindows())
        if (w && !uikit::QueryClose(w)) return w;
    return nullptr;
}

QWidget* TFmQimExchange::closeListedWindows() {
    // Each window was asked already: it closes without a question and is
    // waited for. One that still refuses (nothing that asks can) keeps its place.
    uikit::ClosingAsked asked;
    int at = 0;
    while (zembo::FmCustomList && zembo::FmCustomList->Count() > at) {
        QPointer<QWidget> w = static_cast<QWidget*>(zembo::FmCustomList->Objects(at));
        if (!w) {
            ++at;
            continue;
        }
        if (!w->close()) return w;
        // closed: it leaves the list when it is destroyed
        for (int spin = 0; spin < 200 && w && zembo::FmCustomList->IndexOfObject(w) >= 0; ++spin) {
            uikit::processMessages();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
        if (w && zembo::FmCustomList->IndexOfObject(w) >= 0) ++at; // closed and kept by its owner
    }
    return nullptr;
}

bool TFmQimExchange::aWindowsCloseExecute() {
    // every window is asked before any closes: one that refuses keeps them all
    return !askListedWindows() && !closeListedWindows();
}

void TFmQimExchange::endLog(const QString& how) { LogEvenWhenOff(QStringLiteral("Программа завершена: ") + how); }

void TFmQimExchange::warnAndLog(const QString& text) {
    LogEvenWhenOff(text);
    uikit::dialogs().messageBox(this, QMessageBox::Warning, QStringLiteral("Предупреждение"), text, QMessageBox::Ok,
                                QMessageBox::Ok);
}

bool TFmQimExchange::closeAllWindows(const QString& undone) {
    IConfigEditorExch* editor = ConfigEditorExch();
    QPointer<QWidget> ide = FindForm(QStringLiteral("FmCompiler"));
    if (ide && zembo::FmCustomList && zembo::FmCustomList->IndexOfObject(ide) >= 0) ide = nullptr;
    if (!FWindowsAsked && !askAllWindows(undone)) return false;
    QWidget* refused = nullptr;
    {
        uikit::ClosingAsked asked;
        if (editor && !editor->Close())
            refused = editor->Window();
        else if (ide && !ide->close())
            refused = ide;
        else
            refused = closeListedWindows();
    }
    if (!refused) return true;
    warnAndLog(undone + QStringLiteral(": окно \"") + refused->windowTitle() + QStringLiteral("\" не закрыто."));
    return false;
}

bool TFmQimExchange::askAllWindows(const QString& undone) {
    // A run of the program itself keeps everything (its menus are off meanwhile), and says so.
    if (!idle()) {
        warnAndLog(undone + QStringLiteral(": выполняется скрипт или операция программы, дождитесь её окончания."));
        return false;
    }
    // Every window is asked before any gives anything up: the configuration
    // editor, the IDE (in the window list when it was opened beside this
    // window), the document windows. The first that refuses keeps them all
    // as they are, edits and all; only when all agreed do they close.
    IConfigEditorExch* editor = ConfigEditorExch();
    QPointer<QWidget> ide = FindForm(QStringLiteral("FmCompiler"));
    if (ide && zembo::FmCustomList && zembo::FmCustomList->IndexOfObject(ide) >= 0) ide = nullptr;
    QWidget* refused = nullptr;
    if (editor && !uikit::CloseAllowed(editor->Window(), [editor] { return editor->SaveFile(); }))
        refused = editor->Window();
    else if (ide && !uikit::QueryClose(ide))
        refused = ide;
    else
        refused = askListedWindows();
    if (!refused) return true;
    const QString text = undone + QStringLiteral(": окно \"") + refused->windowTitle() + QStringLiteral("\" не закрыто.");
    warnAndLog(text);
    return false;
}

bool TFmQimExchange::closeForSwitch(const QString& undone) {
    {
        // the session's end that comes meanwhile is taken here, not by a wait that
        // might end the program between the windows' close and the switch
        const QScopedValueRollback<bool> switching(FSwitching, true);
        if (!closeAllWindows(undone)) return false;
    }
    // the session ended while the windows were asked: the program ends, nothing is switched
    const QString ending = TakeSessionEndDuringSwitch();
    if (ending.isEmpty()) return true;
    LogEvenWhenOff(undone + QStringLiteral(": получен ") + ending);
    endLog(ending);
    QTimer::singleShot(0, qApp, [] { QCoreApplication::exit(0); });
    return false;
}

bool TFmQimExchange::RunUnderWay() const { return zembo::UnattendedRunUnderWay; }

void TFmQimExchange::EndSession(const QString& how) {
    LogEvenWhenOff(QStringLiteral("Получен ") + how);
    FEndReason = how;
    if (zembo::UnattendedRunUnderWay) {
        // an unattended run ends its packet and stops; the program ends after it
        zembo::StopAfterPacket = true;
        return;
    }
    // the questions a close of this window asks; a window that refuses keeps the program
    if (!close()) FEndReason.clear();
}

bool TFmQimExchange::AskEnd(const QString& how) {
    LogEvenWhenOff(QStringLiteral("Получен ") + how);
    return askAllWindows(QStringLiteral("Программа не закрыта"));
}

void TFmQimExchange::EndAsked(const QString& how) {
    FEndReason = how;
    const QScopedValueRollback<bool> asked(FWindowsAsked, true);
    if (!close()) FEndReason.clear();
}

void TFmQimExchange::closeEvent(QCloseEvent* e) {
    // the program stays while a window refuses to close
    if (!closeAllWindows(QStringLiteral("Программа не закрыта"))) {
        e->ignore();
        return;
    }
    e->accept();
    endLog(!FEndReason.isEmpty() ? FEndReason
           : AutomaticRun()      ? QStringLiteral("автоматический запуск окончен")
                                 : QStringLiteral("закрыто главное окно"));
    // the program ends with its main window, whatever else is still shown
    QTimer::singleShot(0, qApp, [] { QCoreApplication::exit(0); });
}

void TFmQimExchange::aReLoginExecute() { restartIn(QString()); }

void TFmQimExchange::restartIn(const QString& folder) {
    const QString undone =
        folder.isEmpty() ? QStringLiteral("Пользователь не сменён") : QStringLiteral("Каталог настроек не изменён");
    const QString program = QCoreApplication::applicationFilePath();
    // a program that cannot start again keeps this one, asked nothing
    if (!QFileInfo(program).isExecutable()) {
        warnAndLog(undone + QStringLiteral(": программа не перезапущена, её файл не найден или не запускается: ") +
                   program);
        return;
    }
    // Every window is asked first: the folder is stored and the program
    // restarted only when all have closed; a window that refuses keeps this
    // process, its folder and its store as they are.
    if (!closeForSwitch(undone)) return;
    const QString oldFolder = zembo::DirConfig;
    if (!folder.isEmpty()) {
        if (!storeConfigFolder(folder)) return;
        zembo::DirConfig = folder;
    }
    const QStringList arguments = ReLoginArguments(folder, qimlib::Qim2ClntIni, FSettingsChosen);
    // the new program is handed this one's locks: held by one of the two at every moment
    if (!uikit::startDetached(program, arguments, zembo::HandOverAppMutex())) {
        const QString reason = uikit::lastStartFailure();
        // this program goes on: its locks, its folder
        zembo::KeepAppMutex();
        if (!folder.isEmpty() && storeConfigFolder(oldFolder)) zembo::DirConfig = oldFolder;
        warnAndLog(undone + QStringLiteral(": не удалось запустить программу ") + program +
                   (reason.isEmpty() ? QString() : QStringLiteral(": ") + reason));
        return;
    }
    zembo::CloseAppMutex(); // the new program's now
    endLog(folder.isEmpty() ? QStringLiteral("смена пользователя")
                            : QStringLiteral("смена каталога настроек на ") + folder);
    QTimer::singleShot(0, qApp, [] { QCoreApplication::exit(0); });
}

bool TFmQimExchange::storeConfigFolder(const QString& chosen) {
    // The new program finds the folder in the settings store: a folder that
    // cannot be stored there would have it start in the old one.
    // Written through to the file at once: a store that cannot be written
    // fails here, not at the end of a run that has restarted already.
    const auto storeFolder = [this](const QString& folder) {
        registry::TRegistry reg;
        if (!reg.OpenKey(regKey(), true))
            throw registry::RegistryError(QStringLiteral("Нет доступа к разделу настроек ") + regKey());
        reg.WriteString(QStringLiteral("DirConfig"), folder);
        reg.CloseKey();
        registry::FlushStore();
    };
    QString failure;
    try {
        storeFolder(chosen);
        return true;
    } catch (...) {
        failure = rtl::CurrentExceptionText();
    }
    // the change waiting in the store is taken back, so that a later write does not make it after all
    try {
        storeFolder(zembo::DirConfig);
    } catch (...) {
        try {
            registry::DiscardPendingChanges();
        } catch (...) {}
    }
    const QString text = QStringLiteral("Каталог настроек не изменён: не удалось сохранить его в настройках "
                                        "программы, программа не перезапущена.\r\nКаталог: ") +
                         chosen + QStringLiteral("\r\n") + failure;
    warnAndLog(text);
    return false;
}

void TFmQimExchange::ChangeConfigDir(bool newFolderPage) {
    QString chosen;
    bool force = false;
    bool confirmed = false;
    setUpdatesEnabled(false);
    try {
        if (runState().changeDir) {
            confirmed = runState().changeDir(zembo::DirConfig, newFolderPage, chosen, force);
        } else {
            chosen = zembo::DirConfig;
            confirmed = uikit::dialogs().chooseFolder(this, QStringLiteral("Каталог настроек"), chosen);
        }
    } catch (...) {
        setUpdatesEnabled(true);
        throw;
    }
    setUpdatesEnabled(true);
    chosen = rtl::NormalizePath(chosen);
    if (!confirmed || chosen.isEmpty() || !(chosen != zembo::DirConfig || force) || !QFileInfo(chosen).isDir()) return;
    restartIn(chosen);
}

void TFmQimExchange::aAboutExecute() {
    TFmAbout about(this);
    uikit::dialogs().execDialog(about);
}

// ------------------------------------------------------------------ configuration folder

void TFmQimExchange::aRefreshConfigDirExecute() {
    FRefreshWarnings.clear();
    TConfigScanScope oneWalk;
    auto any = [this](const QString& k) { return !GlobalGetConfigsByKind(k, &FRefreshWarnings).empty(); };
    auto vis = [this](const char* name, bool on) { Action(QString::fromLatin1(name))->setVisible(on); };
    auto follow = [this](const char* unload) {
        Action(arhivOf(QString::fromLatin1(unload)))->setVisible(Action(QString::fromLatin1(unload))->isVisible());
    };
    auto shown = [this](const char* name) { return Action(QString::fromLatin1(name))->isVisible(); };

    vis("aFmMainLoad", any(kind::MainLoad));
    vis("aFmPlatPorUnload", any(kind::PlatPor));
    follow("aFmPlatPorUnload");
    vis("aFmExpScheduleUnload", any(kind::ExpSchedule));
    follow("aFmExpScheduleUnload");
    vis("aFmPayDetailLineUnLoad", false);
    vis("aFmPayDetailUnLoad", false);
    if (qimlib::QimCompareVersion(QStringLiteral("2.21.9.1")) < 0)
        vis("aFmPayDetailUnLoad", any(kind::PayDetail));
    else
        vis("aFmPayDetailLineUnLoad", any(kind::PayDetailLine));
    follow("aFmPayDetailUnLoad");
    follow("aFmPayDetailLineUnLoad");
    vis("aFmRequestOrderUnLoad", any(kind::RequestOrder));
    follow("aFmRequestOrderUnLoad");
    vis("aFmReturnOrderUnLoad", any(kind::ReturnOrder));
    follow("aFmReturnOrderUnLoad");
    vis("aFmCancelReqOrderUnload",
        any(kind::CancelReqOrder) && qimlib::QimCompareVersion(QStringLiteral("2.22.22.1")) >= 0);
    follow("aFmCancelReqOrderUnload");
    vis("aFmAubucashRequestUnLoad", any(kind::AubucashRequest));
    follow("aFmAubucashRequestUnLoad");
    vis("aFmPayDetailLineAubuUnload", any(kind::PayDetailLineAubu));
    follow("aFmPayDetailLineAubuUnload");
    vis("aFmTargetGrantOperUnload", any(kind::TargetGrantOper));
    follow("aFmTargetGrantOperUnload");

    // tool bar separators
    bool load = false;
    for (const char* n : {"aFmPlatPorUnload", "aFmExpScheduleUnload", "aFmPayDetailUnLoad", "aFmRequestOrderUnLoad",
                          "aFmReturnOrderUnLoad", "aFmCancelReqOrderUnload", "aFmAubucashRequestUnLoad",
                          "aFmPayDetailLineAubuUnload", "aFmTargetGrantOperUnload"})
        load = load || shown(n);
    ToolButtonSeparatorLoad->setVisible(shown("aFmMainLoad") && load);
    bool arhiv = false;
    for (const char* n :
         {"aFmPlatPorArhiv", "aFmExpScheduleArhiv", "aFmPayDetailArhiv", "aFmRequestOrderArhiv", "aFmReturnOrderArhiv",
          "aFmCancelReqOrderArhiv", "aFmAubucashRequestArhiv", "aFmPayDetailLineAubuArhiv"})
        arhiv = arhiv || shown(n);
    ToolButtonSeparatorArhiv->setVisible(arhiv);
    ToolButtonSeparatorCompiler->setVisible(ToolButtonSeparatorLoad->isVisible() ||
                                            ToolButtonSeparatorArhiv->isVisible() || shown("aFmMainLoad"));

    // menu "Дополнительно": the entries end in the reverse of the scan order
    const TConfigList scripts = GlobalGetConfigsByKind(kind::FsScript, &FRefreshWarnings);
    QAction* aFsScript = Action(QStringLiteral("aFsScript"));
    aFsScript->setVisible(true);
    const QList<QAction*> items = mAdditional->actions();
    for (int i = 1; i < items.size(); ++i) {
        mAdditional->removeAction(items[i]);
        if (FGenerated.removeOne(items[i])) items[i]->deleteLater();
    }
    for (const TConfigEntry& c : scripts) {
        auto* a = new QAction(c.Name, this);
        a->setToolTip(c.FileName);
        a->setData(c.FileName);
        connectAction(a, [this, a] { aFsScriptExecute(a); });
        FGenerated << a;
        const QList<QAction*> now = mAdditional->actions();
        mAdditional->insertAction(now.size() > 1 ? now[1] : nullptr, a);
    }
    aFsScript->setVisible(false);

    vis("aFmAubuUnspentFundsDecodeUnLoad",
        any(kind::AubuUnspentFundsDecode) && qimlib::QimCompareVersion(QStringLiteral("2.29")) >= 0);
    follow("aFmAubuUnspentFundsDecodeUnLoad");

    // generated menus of the previous refresh: top-level items whose action
    // carries the generated mark (designed items never do)
    const QList<QAction*> top = ActionMainMenuBar->actions();
    for (QAction* t : top) {
        if (!t->property("qimGenerated").toBool()) continue;
        ActionMainMenuBar->removeAction(t);
        if (QMenu* m = t->menu()) m->deleteLater();
        FGenerated.removeOne(t);
        t->deleteLater();
    }
    for (const TConfigEntry& c : GlobalGetConfigsByKind(kind::FsScriptMenu, &FRefreshWarnings))
        AddMenuScript(c.Name, c.FileName);

    // windows of hidden actions
    if (!shown("aFmMainLoad"))
        if (QWidget* w = FindForm(QStringLiteral("FmMainLoad"))) w->close();
    // (the windows of the line-form notices and of the cancellation requests are closed too: their
    // actions hide like every other type's)
    for (const char* n : {"aFmPlatPorUnload", "aFmExpScheduleUnload", "aFmPayDetailUnLoad", "aFmPayDetailLineUnLoad",
                          "aFmRequestOrderUnLoad", "aFmReturnOrderUnLoad", "aFmCancelReqOrderUnload",
                          "aFmAubucashRequestUnLoad", "aFmPayDetailLineAubuUnload", "aFmTargetGrantOperUnload",
                          "aFmAubuUnspentFundsDecodeUnLoad"}) {
        if (shown(n)) continue;
        for (const QString& form : {QString::fromLatin1(n).mid(1), arhivOf(QString::fromLatin1(n)).mid(1)})
            if (QWidget* w = FindForm(form)) w->close();
    }

    ShowOwnerOrganisation();

    // top-level menus with sub-items follow them
    for (QAction* t : ActionMainMenuBar->actions()) {
        QMenu* m = t->menu();
        if (!m) continue;
        bool anyVisible = false;
        for (QAction* s : m->actions())
            if (!s->isSeparator() && s->isVisible()) anyVisible = true;
        t->setVisible(anyVisible);
    }

    WarnSkippedConfigs(this, FRefreshWarnings, true);

    // the script after start
    if (qimlib::ParamApplicationExists(QStringLiteral("/EXECSCRIPT"))) {
        const QString file = qimlib::ParamApplicationValue(QStringLiteral("/FILE=*")).trimmed();
        if (!file.isEmpty()) {
            const bool noDialog = qimlib::ParamApplicationExists(QStringLiteral("/NODLG"));
            // unattended: the end of the session stops the script at its next statement
            struct Unattended {
                bool on;
                explicit Unattended(bool o) : on(o) {
                    if (on) zembo::UnattendedRunUnderWay = true;
                }
                ~Unattended() {
                    if (on) zembo::UnattendedRunUnderWay = false;
                }
            } unattended(noDialog);
            // With a screen too the run ends with its script: the end of the session stops it at
            // its statement (a question it waits in is closed, never answered) and the run says so.
            struct ScriptRun {
                ScriptRun() { SetScriptRunUnderWay(true); }
                ~ScriptRun() { SetScriptRunUnderWay(false); }
            } scriptRun;
            try {
                DoScriptRun(file);
                if (fs::EndOfRunsRequested()) {
                    const QString how = FEndReason.isEmpty() ? TakeSessionEndDuringSwitch() : FEndReason;
                    ReportAutomaticError(QStringLiteral("Скрипт %1 прерван: %2")
                                             .arg(file, how.isEmpty() ? QStringLiteral("конец сеанса") : how));
                } else if (noDialog && fs::FsTerminated) {
                    // Halt stops the script where it stands: what came after it was not done
                    ReportAutomaticError(QStringLiteral("Скрипт %1 остановлен (Halt) до своего конца").arg(file));
                } else if (noDialog)
                    PrintAutomaticSummary(QStringLiteral("Скрипт ") + file + QStringLiteral(" выполнен"));
            } catch (...) {
                if (!noDialog) throw;
                const bool exists = QFileInfo(rtl::NormalizePath(file)).isFile();
                ReportAutomaticError((exists ? QStringLiteral("Скрипт %1 не выполнен:\r\n").arg(file) : QString()) +
                                         rtl::CurrentExceptionText(),
                                     exists ? ExitFailed : ExitNotFound);
            }
            QTimer::singleShot(0, qApp, [] { QCoreApplication::exit(AutomaticExitCode()); });
        }
    }
}

namespace {
// Depth-first search of a caption among a list of items and their sub-items;
// gives the item and the list it was found in.
QAction* findCaption(const QList<QAction*>& level, const QString& caption, QList<QAction*>* foundLevel) {
    for (QAction* a : level) {
        if (a->isSeparator()) continue;
        if (a->text() == caption) {
            if (foundLevel) *foundLevel = level;
            return a;
        }
        if (QMenu* m = a->menu())
            if (QAction* f = findCaption(m->actions(), caption, foundLevel)) return f;
    }
    return nullptr;
}
} // namespace

void TFmQimExchange::AddMenuScript(const QString& name, const QString& fileName) {
    const QStringList parts = name.split(u'/');
    QList<QAction*> level = ActionMainMenuBar->actions();
    QAction* found = nullptr;
    int i = 0;
    for (; i < parts.size(); ++i) {
        QList<QAction*> where;
        QAction* f = findCaption(level, parts[i], &where);
        if (!f) break;
        found = f;
        level = where;
    }
    if (i == parts.size()) {
        if (AutomaticRun())
            std::cerr << TerminalNoticeText(name + QStringLiteral(" - Такой пунк меню уже существует"))
                             .toLocal8Bit()
                             .constData()
                      << std::endl;
        else
            uikit::dialogs().messageBox(this, QMessageBox::Warning, QStringLiteral("Предупреждение"),
                                        name + QStringLiteral("\rТакой пунк меню уже существует"), QMessageBox::Ok,
                                        QMessageBox::Ok);
        return;
    }
    QAction* parent = found;
    for (; i < parts.size(); ++i) {
        const bool last = i == parts.size() - 1;
        auto* a = new QAction(parts[i], this);
        FGenerated << a;
        if (last) {
            a->setToolTip(fileName);
            a->setData(fileName);
            connectAction(a, [this, a] { aFsScriptExecute(a); });
        }
        if (!parent) {
            // a new top-level item in front of the first one
            a->setProperty("qimGenerated", true);
            if (!last) {
                auto* m = new QMenu(parts[i], this);
                a->setMenu(m);
            }
            const QList<QAction*> top = ActionMainMenuBar->actions();
            ActionMainMenuBar->insertAction(top.isEmpty() ? nullptr : top.first(), a);
        } else {
            QMenu* m = parent->menu();
            if (!m) {
                m = new QMenu(parent->text(), this);
                parent->setMenu(m);
            }
            if (!last) a->setMenu(new QMenu(parts[i], this));
            m->addAction(a);
        }
        parent = a;
    }
}

void TFmQimExchange::aFsScriptExecute(QAction* sender) {
    try {
        const QString file = sender->data().toString();
        if (uikit::ctrlHeld())
            OpenConfigEditor(file, true);
        else
            fsExecuteByConfigFile(file);
    } catch (...) { rtl::RaiseMethod(kUnit, kClass, QStringLiteral("aFsScriptExecute")); }
}

void TFmQimExchange::DoScriptRun(const QString& fileName) {
    try {
        const QString file = rtl::NormalizePath(fileName);
        QString folder = rtl::ExtractFileDir(file);
        if (!QFileInfo(file).isFile()) throw rtl::Exception(QStringLiteral("Не найден файл: ") + rtl::VisibleFileName(file));
        zembo::DirConfig = folder.isEmpty() ? rtl::GetCurrentDir() : folder;
        brisca::fsScriptLoadFromFile(file);
        zembo::QimExchangeLog(QStringLiteral("Запуск скрипта: ") + file);
        try {
            brisca::fsScriptExecute();
        } catch (rtl::Exception& e) {
            // the run's error (the engine's, a host call's, an event handler's) in Russian with its place
            e.SetMessage(brisca::ScriptRunErrorText(e.Message()));
            throw;
        }
    } catch (...) { rtl::RaiseMethod(kUnit, kClass, QStringLiteral("DoScriptRun")); }
}

// ------------------------------------------------------------------ service actions

void TFmQimExchange::TimerTimer() {
    Timer->stop();
    if (cmdLineHas(QStringLiteral("/platpor")))
        runAutomatic(QStringLiteral("aFmPlatPorUnload"), QStringLiteral("FmPlatPorUnload"),
                     cmdLineValue(QStringLiteral("/platpor")), false);
    else if (cmdLineHas(QStringLiteral("/mainload")))
        runAutomatic(QStringLiteral("aFmMainLoad"), QStringLiteral("FmMainLoad"),
                     cmdLineValue(QStringLiteral("/mainload")), true);
}

void TFmQimExchange::runAutomatic(const QString& actionName, const QString& formName, const QString& format,
                                  bool load) {
    SetAutomaticRun(true);
    // The run is under way from the opening of its window on (since the program's window was made,
    // which told it of an end of the session that came before): the end of the session is told to
    // it (it does not start its action, or it ends the packet or statement it is on), never taken
    // as a close of the window from under the code that makes it ready.
    if (!zembo::UnattendedRunUnderWay) {
        zembo::StopAfterPacket = false;
        zembo::LoadStopTold = false;
    }
    zembo::UnattendedLoadUnderWay = load;
    zembo::UnattendedRunUnderWay = true;
    const struct RunOver {
        ~RunOver() {
            zembo::UnattendedRunUnderWay = false;
            zembo::UnattendedLoadUnderWay = false;
            runState().unloading = false;
        }
    } runOver;
    // the format's lock is taken in addition to the program's, which stays held
    if (zembo::CheckAppMutex(format)) {
        ReportAnotherInstance(format);
        close();
        return;
    }
    // the check mark is cleared for this run only: stored settings stay
    Action(QStringLiteral("aLogFile"))->setChecked(false);
    try {
        aFmExecute(Action(actionName));
        QWidget* form = FindForm(formName);
        if (!form) throw rtl::Exception(QStringLiteral("Не открылось окно ") + formName);
        auto* combo = form->findChild<QComboBox*>(QStringLiteral("ComboBox"));
        if (!combo || combo->count() == 0) {
            ReportAutomaticError(QStringLiteral("Нет ни одной годной конфигурации для окна «%1» в каталоге настроек %2")
                                     .arg(form->windowTitle(), zembo::DirConfig),
                                 ExitNotFound);
            // the window's own complaint came first; the cause is a configuration that is not there
            SetAutomaticExitCode(ExitNotFound);
            close();
            return;
        }
        const int before = combo->currentIndex();
        const int index = combo->findText(format, Qt::MatchFixedString);
        if (index < 0) {
            form->close();
            ReportAutomaticError(QStringLiteral("Не найден формат:\r") + format, ExitNotFound);
            SetAutomaticExitCode(ExitNotFound);
            close();
            return;
        }
        if (index != before) combo->setCurrentIndex(index); // runs the box's change handler
        if (load) {
            // a window that failed to read its configuration said why: only that is said
            if (AutomaticExitCode() != 0) {
                close();
                return;
            }
            // the poll skips its look while the format box has the focus
            combo->clearFocus();
            QMetaObject::invokeMethod(form, "TimerTimer");
            bool found = true;
            if (QMetaObject::invokeMethod(form, "FilesToLoad", Q_RETURN_ARG(bool, found)) && !found) {
                // a module that would fail the first day with files is said on a day without them
                QString fault;
                QMetaObject::invokeMethod(form, "ModuleFault", Q_RETURN_ARG(QString, fault));
                if (!fault.isEmpty()) {
                    ReportAutomaticError(fault, ExitNotFound);
                    close();
                    return;
                }
                QString pattern;
                QMetaObject::invokeMethod(form, "SearchPattern", Q_RETURN_ARG(QString, pattern));
                PrintAutomaticNotice(pattern.isEmpty()
                                         ? QStringLiteral("Загрузка не выполнялась: в конфигурации не задан "
                                                          "каталог поиска")
                                         : QStringLiteral("Загрузка не выполнялась: нет файлов для загрузки (") +
                                               pattern + u')');
                close();
                return;
            }
        } else if (auto* grid = form->findChild<QWidget*>(QStringLiteral("DBGridList"))) {
            if (!QMetaObject::invokeMethod(grid, "MarkAll"))
                if (auto* view = qobject_cast<QAbstractItemView*>(grid)) view->selectAll();
        }
        auto* execute = form->findChild<QAction*>(QStringLiteral("aExecute"));
        if (!execute)
            throw rtl::Exception(QStringLiteral("В окне ") + formName + QStringLiteral(" нет действия aExecute"));
        // the window enables its actions at idle time; the marks just made
        // must count now, not at the window's next idle tick
        QMetaObject::invokeMethod(form, "ApplicationEventsMessage");
        // no document in the list, or none below it: said at once, nothing to wait for
        if (!load && !execute->isEnabled()) {
            bool empty = false;
            for (const char* name : {"DBGridList", "DBGridDoc"}) {
                auto* grid = form->findChild<uikit::TDBGridEh*>(QLatin1String(name));
                if (grid && grid->DataSet() && grid->DataSet()->RecordCount() == 0) empty = true;
            }
            if (empty) {
                // a window that failed to read its configuration or its list said why: only that is said
                if (AutomaticExitCode() != 0) {
                    close();
                    return;
                }
                // what an interrupted run of the format left is finished even so
                QVariantMap done;
                QMetaObject::invokeMethod(form, "FinishInterruptedUnload", Q_RETURN_ARG(QVariantMap, done));
                const QString error = done.value(QStringLiteral("error")).toString();
                if (!error.isEmpty()) {
                    ReportAutomaticError(error,
                                         done.value(QStringLiteral("module")).toBool() ? ExitNotFound : ExitFailed);
                    close();
                    return;
                }
                // the session ended meanwhile (the module's recovery stopped, or not begun): said below
                // as the end of the session, as before any other run's action
                if (!zembo::StopAfterPacket) {
                    PrintAutomaticNotice(
                        QStringLiteral("Выгрузка не выполнялась: нет документов для выгрузки (формат ") + format +
                        u')');
                    close();
                    return;
                }
            }
        }
        // The window enables its action on its own idle tick once the marks are in: a trigger
        // before that tick would do nothing, and the run would end as if done.
        QElapsedTimer waited;
        waited.start();
        while (!execute->isEnabled() && !zembo::StopAfterPacket && waited.elapsed() < 5000)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        if (!zembo::StopAfterPacket) {
            runState().unloading = !load; // from here on a failure stops an unload under way
            execute->trigger();
        }
        else if (load)
            zembo::LoadStopTold = true; // the session ended before the action: nothing loaded, all files wait
        zembo::UnattendedRunUnderWay = false;
        zembo::UnattendedLoadUnderWay = false;
    } catch (...) {
        zembo::UnattendedRunUnderWay = false;
        zembo::UnattendedLoadUnderWay = false;
        ReportAutomaticError(rtl::CurrentExceptionText());
        close();
        return;
    }
    if (zembo::StopAfterPacket && FEndReason.isEmpty()) {
        // the signal came while the run never returned to the program's loop: taken here, once
        FEndReason = TakePendingEndSignal();
        if (!FEndReason.isEmpty()) LogEvenWhenOff(QStringLiteral("Получен ") + FEndReason);
    }
    if (zembo::StopAfterPacket && (!load || zembo::LoadStopTold || (fs::EndOfRunsRequested() && fs::FsTerminated))) {
        // the session ended meanwhile: the packet under way went out (a load: its script ended the file
        // it was on and stopped, or, past its moment, was stopped at its statement), the rest waits
        // for the next run; a load script that did not look and ended in its moment is summed up as done
        ReportAutomaticError(load ? QStringLiteral("Загрузка прервана: ") + FEndReason + QStringLiteral(". ") +
                                        summaryLine(QStringLiteral("Загружено до остановки"), true) +
                                        QStringLiteral("; остальные файлы ждут следующего запуска в каталоге поиска")
                                  : QStringLiteral("Выгрузка прервана: ") + FEndReason + QStringLiteral(". ") +
                                        summaryLine(QStringLiteral("Выгружено до остановки"), false, true));
        close();
    } else if (!fs::FsTerminated) {
        PrintAutomaticSummary(load ? QStringLiteral("Загрузка завершена") : QStringLiteral("Выгрузка завершена"), load);
        close();
    } else if (IsHeadlessPlatform(QGuiApplication::platformName())) {
        // without a screen nobody could go on from here
        ReportAutomaticError(load ? QStringLiteral("Загрузка прервана. ") +
                                        summaryLine(QStringLiteral("Загружено до остановки"), true)
                                  : QStringLiteral("Выгрузка прервана. ") +
                                        summaryLine(QStringLiteral("Выгружено до остановки"), false, true));
        close();
    }
}

void TFmQimExchange::aLogFileExecute(bool /*fromMenu*/) {
    zembo::LogFileEnabled = Action(QStringLiteral("aLogFile"))->isChecked();
}

void TFmQimExchange::ActionMainMenuBarEnterMenuLoop() {
    Action(QStringLiteral("aZipLogFile"))
        ->setEnabled(Action(QStringLiteral("aLogFile"))->isChecked() && QFileInfo::exists(zembo::ProgramLogFileName()));
}

void TFmQimExchange::aZipLogFileExecute() {
    const QString logFile = zembo::ProgramLogFileName();
    const QString base = rtl::IncludeTrailingPathDelimiter(rtl::ExtractFileDir(logFile)) + QStringLiteral("ArhLog/");
    const QString dayFolder = base + rtl::FormatDateTime(QStringLiteral("yyyy-mm-dd"), rtl::Now());
    const QString archive = dayFolder + QStringLiteral(".zip");
    if (QFileInfo::exists(archive)) {
        uikit::dialogs().messageBox(this, QMessageBox::Warning, QStringLiteral("Архивирование журнала"),
                                    QStringLiteral("Сегодня уже производилось архивирование: ") + archive,
                                    QMessageBox::Ok, QMessageBox::Ok);
        return;
    }
    rtl::ForceDirectories(dayFolder);
    if (!QFileInfo(dayFolder).isDir()) throw rtl::Exception(QStringLiteral("Ошибка создания каталога: ") + dayFolder);
    const QString copy = dayFolder + u'/' + rtl::ExtractFileName(logFile);
    try {
        rtl::CopyFileWhole(logFile, copy, true);
    } catch (const rtl::Exception& e) {
        throw rtl::Exception(QStringLiteral("Не удалось скопировать журнал: ") + logFile + u'\n' + e.Message());
    }
    // the archive takes the day folder as its base, so it holds the log copy
    // and nothing of the earlier days
    zembo::TFmZipCompress zip(this);
    zip.Set_BaseDir(dayFolder);
    zip.Set_FileName(archive);
    bool ok = false;
    try {
        ok = zip.AddFiles(QStringLiteral("*.*"));
    } catch (...) {
        rtl::RemoveFileName(copy);
        rtl::RemoveFolderName(dayFolder);
        rtl::RemoveFileName(archive);
        throw;
    }
    bool holdsLog = false;
    if (ok) {
        // check that the archive really holds the log before deleting it
        rtl::TReadFile f(archive);
        holdsLog = f.open(QIODevice::ReadOnly) && f.size() > 0 &&
                   f.readAll().contains(rtl::ExtractFileName(logFile).toLocal8Bit());
    }
    rtl::RemoveFileName(copy);
    rtl::RemoveFolderName(dayFolder);
    if (ok && holdsLog) {
        rtl::RemoveFileName(logFile);
    } else {
        rtl::RemoveFileName(archive);
        if (ok) throw rtl::Exception(QStringLiteral("Архив журнала не содержит журнал: ") + archive);
    }
}

void TFmQimExchange::aRestoreConfigExecute() {
    if (ConfigEditorExch()) {
        uikit::dialogs().messageBox(this, QMessageBox::Warning, QApplication::applicationName(),
                                    QStringLiteral("Закройте редактор конфигурации"), QMessageBox::Ok, QMessageBox::Ok);
        return;
    }
    // collect first, ask, then restore
    QStringList files;
    std::function<void(const QString&)> walk = [&](const QString& folder) {
        QDir dir(folder);
        for (const QFileInfo& f : dir.entryInfoList({QStringLiteral("*.cfg")}, QDir::Files, QDir::Name))
            if (!GlobalCheckFormatCfgArh(folder + f.fileName())) files << folder + f.fileName();
        for (const QFileInfo& d : dir.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name))
            walk(folder + d.fileName() + u'/');
    };
    walk(rtl::IncludeTrailingPathDelimiter(rtl::ExcludeTrailingPathDelimiter(zembo::DirConfig)));
    if (files.isEmpty()) {
        uikit::dialogs().messageBox(this, QMessageBox::Information, QApplication::applicationName(),
                                    QStringLiteral("Все настройки совпадают с архивными."), QMessageBox::Ok,
                                    QMessageBox::Ok);
        return;
    }
    const auto answer =
        uikit::dialogs().messageBox(this, QMessageBox::Question, QApplication::applicationName(),
                                    QStringLiteral("Будут восстановлены из архива настройки файлов:\r\n") +
                                        files.join(QStringLiteral("\r\n")) + QStringLiteral("\r\nПродолжить?"),
                                    QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    if (answer != QMessageBox::Yes) return;
    for (const QString& f : files) GlobalRestoreFormatCfgArh(f);
    if (zembo::FmCustomList)
        for (int i = 0; i < zembo::FmCustomList->Count(); ++i) {
            auto* w = static_cast<QWidget*>(zembo::FmCustomList->Objects(i));
            if (!w || w->objectName() == QLatin1String("FmCompiler")) continue;
            auto* panel = w->findChild<QWidget*>(QStringLiteral("PanelCheckConfig"));
            if (panel && panel->isVisible())
                if (auto* refresh = w->findChild<QAction*>(QStringLiteral("aRefresh"))) refresh->trigger();
        }
}

void TFmQimExchange::ShowOwnerOrganisation() {
    QString id;
    try {
        registry::TRegistry reg;
        if (reg.OpenKeyReadOnly(regKey())) id = reg.ReadString(QStringLiteral("OrgPacketNumber")).trimmed();
    } catch (...) {}
    bool number = false;
    if (!id.isEmpty()) id.toLongLong(&number);
    if (!id.isEmpty() && !number) {
        // a stored id that is not a number is cleared, with a warning
        const QString text =
            QStringLiteral("Неверное значение OrgPacketNumber \"%1\": привязка к организации владельцу снята.").arg(id);
        id.clear();
        OrgPacketNumber.clear();
        SaveOwnerOrganisation();
        TDebugInfoForm::AddInfo(this, text, true);
        if (AutomaticRun())
            std::cerr << TerminalText(text).toLocal8Bit().constData() << std::endl;
        else
            uikit::dialogs().messageBox(this, QMessageBox::Warning, QStringLiteral("Предупреждение"), text,
                                        QMessageBox::Ok, QMessageBox::Ok);
    }
    OrgPacketNumber = id;
    StatusBar->setVisible(!OrgPacketNumber.isEmpty());
    if (OrgPacketNumber.isEmpty()) return;
    QString text;
    try {
        qimlib::TRunQuery q;
        q.addLong(OrgPacketNumber.toLongLong());
        xmldom::Document reply;
        reply.loadXML(q.Run(QStringLiteral("Select Caption From Org Where Id = ?")));
        QList<xmldom::Node> rows;
        for (xmldom::Node c = reply.documentElement().firstChild(); c; c = c.nextSibling())
            if (c.nodeType() == xmldom::NODE_ELEMENT) rows << c;
        if (rows.size() == 1)
            text = QStringLiteral("Организация владелец: ") + rows[0].getAttribute(QStringLiteral("CAPTION"));
        else
            text = QStringLiteral("Организация владелец не найдена по референсу: ") + OrgPacketNumber;
    } catch (...) { text = QStringLiteral("Организация владелец не найдена по референсу: ") + OrgPacketNumber; }
    StatusBar->showMessage(text);
}

void TFmQimExchange::SaveOwnerOrganisation() {
    registry::TRegistry reg;
    if (reg.OpenKey(regKey(), true)) reg.WriteString(QStringLiteral("OrgPacketNumber"), OrgPacketNumber);
    reg.CloseKey();
    StatusBar->setVisible(!OrgPacketNumber.isEmpty());
}

void TFmQimExchange::actOrgPacketNumberExecute() {
    std::unique_ptr<QWidget> picker(CreateWindowByClass(QStringLiteral("TFmOrg"), this));
    picker->setObjectName(objectName() + picker->objectName());
    picker->setProperty("FMultiChoice", false);
    auto* dialog = qobject_cast<QDialog*>(picker.get());
    if (!dialog || uikit::dialogs().execDialog(*dialog) != QDialog::Accepted) return;
    const QString id = picker->property("KeyValue").toString().trimmed();
    if (id.isEmpty()) return;
    const bool wasBound = !OrgPacketNumber.isEmpty();
    OrgPacketNumber = id;
    SaveOwnerOrganisation();
    ShowOwnerOrganisation();
    if (!wasBound) setFixedHeightTo(FixedHeight());
    AdjustMaximizedWindows();
}

void TFmQimExchange::actOrgPacketNumberClearExecute() {
    OrgPacketNumber.clear();
    SaveOwnerOrganisation();
    ShowOwnerOrganisation();
    setFixedHeightTo(FixedHeight());
    AdjustMaximizedWindows();
}

void TFmQimExchange::actReloginFromFileExecute() {
    const QString file = uikit::dialogs().openFileName(this, QString(), rtl::ExtractFileDir(qimlib::Qim2ClntIni),
                                                       QStringLiteral("Все файлы (*)"));
    if (file.isEmpty() || !QFileInfo(file).isFile()) return;
    // The windows of the session go before it does, asked as at every way
    // out: one that refuses keeps this session and every window.
    if (!closeForSwitch(QStringLiteral("Файл конфигурации не сменён"))) return;
    if (!qimlib::QimLogin(file)) return; // the login reported why
    FSettingsChosen = true;
    setWindowTitle(CaptionText());
    aRefreshConfigDirExecute();
}

// ------------------------------------------------------------------ script functions

TFunctions::TFunctions() {
    fs::TfsScript* unit = fs::fsGlobalUnit();
    unit->AddedBy = this;
    fs::Functions(unit, QStringLiteral("QimExchange"))
        .add("procedure ActiveForm(const FormName: String)", [this](fs::TfsParams& params) {
            return CallMethod(fs::Variant(), nullptr, QStringLiteral("ACTIVEFORM"), params);
        });
    unit->AddedBy = nullptr;
    SetShellFunctions(this);
}

TFunctions::~TFunctions() {
    if (fs::TfsScript* unit = fs::fsGlobalUnit()) unit->RemoveItems(this);
}

void TFunctions::Notice(const QString& text) {
    if (AutomaticRun()) std::cerr << TerminalNoticeText(text).toLocal8Bit().constData() << std::endl;
    LogEvenWhenOff(text);
}

fs::Variant TFunctions::CallMethod(const fs::Variant& instance, fs::TfsClassVariable* classType,
                                   const QString& methodName, fs::TfsParams& params) {
    if (methodName != QLatin1String("ACTIVEFORM")) return DoCallMethod(instance, classType, methodName, params);
    const QString name = params.Count() > 0 ? rtl::VarToStr(params[0]) : QString();
    if (QWidget* form = FindForm(name)) {
        ShowForm(form);
        if (auto* refresh = form->findChild<QAction*>(QStringLiteral("aRefresh"))) refresh->trigger();
        return fs::Variant();
    }
    QWidget* owner = FmQimExchange ? static_cast<QWidget*>(FmQimExchange.data()) : nullptr;
    ShowForm(CreateWindowByClass(QStringLiteral("T") + name, owner));
    return fs::Variant();
}

} // namespace qimexch
