// TFmCustom: life cycle, actions, idle enabling, window list, the window's
// script scope and script calls.
#include "exchange/engine/Fm_Custom.h"

#include "exchange/base/Un_StubProgressControlsFastScript.h"
#include "exchange/base/WindowRegistry.h"
#include "exchange/shell/Form_DebugInfo.h"
#include "exchange/shell/Fm_QimExchange.h"
#include "exchange/engine/Un_EngineCommon.h"
#include "rtl/Exception.h"
#include "rtl/FileWrite.h"
#include "rtl/Published.h"
#include "scripthost/Fm_Compiler.h"
#include "support/Un_Exception.h"
#include "support/Un_Tools.h"
#include "uikit/DBGridEh.h"
#include "uikit/Dialogs.h"
#include "uikit/PropStorage.h"
#include "xmldom/XmlDispatch.h"

#include <QApplication>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QDateEdit>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QProgressBar>
#include <QScreen>
#include <QStatusBar>
#include <QTimer>
#include <QShortcut>
#include <QVBoxLayout>

namespace exchange {

namespace kinds {
const QString FsScriptMenu = QStringLiteral("Дополнительные скрипты в меню");
const QString FsScript = QStringLiteral("Дополнительные скрипты");
const QString PlatPorUnload = QStringLiteral("Выгрузка платёжных поручений");
const QString PlatPorArhivScript = QStringLiteral("Архив платёжных поручений");
const QString MainLoad = QStringLiteral("Загрузка платёжных документов");
const QString ExpSchedule = QStringLiteral("Выгрузка расходных расписаний");
const QString PayDetail = QStringLiteral("Выгрузка уведомлений об уточнениях");
const QString RequestOrder = QStringLiteral("Выгрузка заявок");
const QString ReturnOrder = QStringLiteral("Выгрузка заявок на возврат");
const QString PayDetailLine = QStringLiteral("Выгрузка уведомлений об уточнениях (строчное)");
const QString CancelReqOrder = QStringLiteral("Выгрузка запросов на аннулирование заявок");
const QString AubucashRequest = QStringLiteral("Выгрузка заявок АУ/БУ");
const QString PayDetailLineAubu = QStringLiteral("Выгрузка справок-уведомлений об уточнениях АУ/БУ");
const QString TargetGrantOper = QStringLiteral("Выгрузка сведений об операциях с целевыми субсидиями");
const QString AubuUnspentFundsDecode = QStringLiteral("Выгрузка расшифровок сумм неиспользованных средств");
} // namespace kinds

namespace {

const QString kUnit = QStringLiteral("Fm_Custom");
const QString kClass = QStringLiteral("TFmCustom");

// Runs a method's body through rtl::RunMethod under this unit's and class's names, so a wrapped
// method has to give only its own name. The body's result type is kept, void included.
template <class F> auto located(const char* method, F&& body) -> decltype(body()) {
    return rtl::RunMethod(kUnit, kClass, QString::fromLatin1(method), std::forward<F>(body));
}

// The script object is shared by the program, not owned by a window: a run started from one window
// also blocks closing, refreshing and activation work in the others.
bool scriptRunning() { return brisca::fsScript()->Running(); }

// The open document windows, in order of creation.
rtl::TStringList& windowList() {
    // Made on first use, so the first window needs no set-up elsewhere. The entries point at the
    // windows, which is why the destructor takes its own entry out.
    if (!zembo::FmCustomList) zembo::FmCustomList = std::make_unique<rtl::TStringList>();
    return *zembo::FmCustomList;
}

// Classes whose window menu gets the filter panel command. FormCreate matches them through
// InheritsFromClass, so a window that lists one of these names among its ancestors gets the
// command too.
const QStringList kFilterPanelClasses = {QStringLiteral("TFmMainLoad"), QStringLiteral("TFmPlatPorUnload"),
                                         QStringLiteral("TFmRequestOrderUnLoad"),
                                         QStringLiteral("TFmAubucashRequestUnLoad")};
const QStringList kAlignPanelsClasses = {
    QStringLiteral("TFmMainLoad"),         QStringLiteral("TFmPlatPorUnload"),
    QStringLiteral("TFmExpSchedule"),      QStringLiteral("TFmPayDetail"),
    QStringLiteral("TFmPlatPorArhiv"),     QStringLiteral("TFmRequestOrderArhiv"),
    QStringLiteral("TFmReturnOrderArhiv"), QStringLiteral("TFmCancelReqOrderArhiv"),
    QStringLiteral("TFmPayDetailLine")};

} // namespace

// Puts the value in double quotes between the two texts: "File ", "a.cfg" and " read" give File
// "a.cfg" read. Quotes inside the value are not escaped.
QString LogValue(const QString& text, const QString& value, const QString& tail) {
    return text + u'"' + value + u'"' + tail;
}

// ------------------------------------------------------------- life cycle

TFmCustom::TFmCustom(QWidget* owner, const QString& className) : QWidget(owner, Qt::Window), FClassName(className) {
    // InheritsFromClass searches this list and not Qt's meta-object, so an ancestor between this
    // class and the concrete one counts only if its name is added here. The comparison ignores
    // case.
    FClassNames = {className, kClass};
    // "TFmPayDetail" becomes "FmPayDetail", the name FindForm looks for. It also becomes the
    // settings section below, so changing it detaches a window from the settings its users have
    // stored.
    setObjectName(className.startsWith(u'T') ? className.mid(1) : className);
    setWindowTitle(QStringLiteral("FmCustom"));
    // Qt must not delete the window on close by itself: closeEvent decides whether it may go and
    // then schedules the deletion.
    setAttribute(Qt::WA_DeleteOnClose, false);

    Layout = new QVBoxLayout(this);
    Layout->setContentsMargins(0, 0, 0, 0);
    Layout->setSpacing(0);
    PanelCheckConfig = new QLabel(this);
    PanelCheckConfig->setObjectName(QStringLiteral("PanelCheckConfig"));
    PanelCheckConfig->setFixedHeight(20);
    PanelCheckConfig->setAlignment(Qt::AlignCenter);
    PanelCheckConfig->setFrameStyle(QFrame::Panel | QFrame::Raised);
    PanelCheckConfig->setStyleSheet(QStringLiteral("color: maroon; font-weight: bold;"));
    PanelCheckConfig->hide();
    Layout->addWidget(PanelCheckConfig);

    PropStorageEh = new uikit::TPropStorageEh(this);
    PropStorageEh->setObjectName(QStringLiteral("PropStorageEh"));
    PropStorageEh->Section = objectName();

    TimerConfig = new QTimer(this);
    TimerConfig->setObjectName(QStringLiteral("TimerConfig"));
    TimerConfig->setInterval(1500);
    connect(TimerConfig, &QTimer::timeout, this, [this] { TimerConfigTimer(); });

    // Makes one action, stores it in the given member and adds it to the window, so that its
    // shortcut works without a menu or button. An empty key sets no shortcut, and a null handler
    // leaves the action unconnected.
    const auto action = [this](QAction*& a, const char* name, const QString& caption, const QKeySequence& key,
                               std::function<void()> handler) {
        a = new QAction(caption, this);
        a->setObjectName(QString::fromLatin1(name));
        if (!key.isEmpty()) {
            a->setShortcut(key);
            a->setShortcutContext(Qt::WindowShortcut);
        }
        addAction(a);
        if (handler) connect(a, &QAction::triggered, this, [handler] { handler(); });
    };
    action(aClose, "aClose", QStringLiteral("Закрыть"), QKeySequence(Qt::Key_Escape), [this] { close(); });
    // The action passes itself as the sender. That is how aRefreshExecute tells the user's own
    // refresh from the internal ones, which pass null.
    action(aRefresh, "aRefresh", QStringLiteral("Обновить"), {}, [this] { aRefreshExecute(aRefresh); });
    action(aCompiler, "aCompiler", QStringLiteral("Компилятор"), QKeySequence(QStringLiteral("Ctrl+K")), [this] {
        if (qimexch::FmQimExchange) qimexch::FmQimExchange->aCompilerExecute();
    });
    action(aExecute, "aExecute", QStringLiteral("Выполнить"), {}, [this] { aExecuteExecute(aExecute); });
    action(aTerminate, "aTerminate", QStringLiteral("Прервать"), QKeySequence(QStringLiteral("Ctrl+F2")),
           [this] { aTerminateExecute(); });
    action(aWindowShow, "aWindowShow", QStringLiteral("Открыть окно"), {}, [this] { qimexch::ShowForm(this); });
    action(aWindowNext, "aWindowNext", QStringLiteral("Следующее окно"), QKeySequence(QStringLiteral("Ctrl+Tab")),
           [this] { zembo::WindowNextExecute(this); });
    action(aEditColumns, "aEditColumns", QStringLiteral("aEditColumns"), {}, nullptr);
    action(aEditConfig, "aEditConfig", QStringLiteral("aEditConfig"), QKeySequence(QStringLiteral("Ctrl+E")),
           [this] { aEditConfigExecute(); });
    action(actOpenCompilerAndLoadFile, "actOpenCompilerAndLoadFile",
           QStringLiteral("Открытие компилятора с загрузкой модуля"), QKeySequence(QStringLiteral("Ctrl+Shift+K")),
           [this] {
               if (qimexch::FmQimExchange) qimexch::FmQimExchange->aCompilerExecute();
           });

    // The window menu stands for the platform's system menu.
    SystemMenu = new QMenu(this);
    SystemMenu->setObjectName(QStringLiteral("SystemMenu"));
    // The check marks are worked out just before the menu opens, so a panel shown or hidden by
    // other code is still marked correctly.
    connect(SystemMenu, &QMenu::aboutToShow, this, [this] { UpdateWindowMenu(); });
    auto* menuKey = new QShortcut(QKeySequence(Qt::ALT | Qt::Key_Space), this);
    menuKey->setObjectName(QStringLiteral("WindowMenuShortcut"));
    connect(menuKey, &QShortcut::activated, this, [this] { SystemMenu->exec(mapToGlobal(QPoint(0, 0))); });

    // Comes last, so that the controls and actions made above exist when the window is handed to
    // the script scope.
    setupScriptScope();
}

TFmCustom::~TFmCustom() {
    // The script scope goes back to the global unit when this window was it.
    if (!QCoreApplication::closingDown()) {
        // If another window has been activated since, the scope and the routes are its own and
        // stay. Otherwise the shared script would keep a parent that is about to be destroyed, and
        // OnCallMethod would hold a dead window pointer.
        if (fsCustom && brisca::fsScript()->Parent() == fsCustom.get()) {
            brisca::fsScript()->SetParent(fs::fsGlobalUnit());
            if (auto* stubs = qimexch::ShellFunctions()) {
                stubs->OnCallMethod = nullptr;
                stubs->SetProgressBar(nullptr);
                stubs->SetStatusBar(nullptr);
            }
        }
        // The grids' layouts and the user's settings of a window that was
        // shown (one never shown has none of its own); a store that cannot be
        // written or read loses them, never the program (nothing may leave a
        // destructor).
        try {
            // The grids and PropStorageEh are child objects and still exist here: Qt deletes
            // children in the base destructor, after this body.
            ForEachGrid([this](uikit::TDBGridEh& g) { g.SaveLayout(PropStorageEh->FullKey()); });
        } catch (...) {
        }
        // Saving before FormShow has loaded the stored settings would put the designed layout over
        // them.
        if (FPropertiesLoaded) {
            try {
                PropStorageEh->RegistryKey = zembo::GetDefaultRegPath(false);
                PropStorageEh->SaveProperties();
            } catch (...) {
            }
        }
    }
    ClearExchQueryDoc();
    if (zembo::FmCustomList) {
        rtl::TStringList& list = *zembo::FmCustomList;
        // Goes backwards because a deletion shifts the later entries down by one.
        for (int i = list.Count() - 1; i >= 0; --i)
            if (list.Objects(i) == this) list.Delete(i);
        // With its own entry gone, the window brings up the most recently created one of those
        // left. At program exit nothing is shown again.
        if (list.Count() > 0 && !QCoreApplication::closingDown())
            if (auto* last = static_cast<QWidget*>(list.Objects(list.Count() - 1))) last->show();
    }
}

bool TFmCustom::InheritsFromClass(const QString& className) const {
    return FClassNames.contains(className, Qt::CaseInsensitive);
}

// The first part runs once, guarded by FCreated; the resets at the end run at each call. They
// clear the control, field and grid bindings, so a descendant has to make its bindings after this
// call, or they are lost.
void TFmCustom::FormCreate() {
    located("FormCreate", [&] {
        if (!FCreated) {
            FCreated = true;
            // The window-menu commands of the window's class.
            QAction* restore = SystemMenu->addAction(QStringLiteral("Востановить по умолчанию"));
            // The command code travels in the action's data. Separators carry none, so the
            // triggered handler and UpdateWindowMenu skip actions without valid data.
            restore->setData(int(SC_RESTORE_DEFAULT));
            const auto isOneOf = [this](const QStringList& names) {
                for (const QString& n : names)
                    if (InheritsFromClass(n)) return true;
                return false;
            };
            QList<QAction*> extra;
            if (isOneOf(kFilterPanelClasses)) {
                QAction* a = new QAction(QStringLiteral("Панель фильтров"), SystemMenu);
                a->setData(int(SC_FILTER_PANEL));
                a->setCheckable(true);
                extra.append(a);
            }
            if (isOneOf(kAlignPanelsClasses)) {
                QAction* a = new QAction(QStringLiteral("Выровнять панели по размеру"), SystemMenu);
                a->setData(int(SC_ALIGN_PANELS));
                extra.append(a);
            }
            if (!extra.isEmpty()) {
                // Both calls insert in front of the restore command, which gives the order: extra
                // commands, separator, restore.
                SystemMenu->insertActions(restore, extra);
                SystemMenu->insertSeparator(restore);
            }
            connect(SystemMenu, &QMenu::triggered, this, [this](QAction* a) {
                if (a->data().isValid()) WMSysCommand(a->data().toInt());
            });

            // Centred on the work area.
            if (QScreen* screen = QGuiApplication::primaryScreen()) {
                // Each half is rounded by itself. A work area 1040 high from 0 and a window 601
                // high give 520 - 301 = 219, as 300.5 rounds up.
                const QRect area = screen->availableGeometry();
                move(area.left() + qRound(area.width() / 2.0) - qRound(width() / 2.0),
                     area.top() + qRound(area.height() / 2.0) - qRound(height() / 2.0));
            }
            DoAdjustLayout();
            PropStorageEh->RegistryKey = zembo::GetDefaultRegPath(false);

            auto* idle = new QTimer(this);
            idle->setObjectName(QStringLiteral("ApplicationEvents"));
            // The enabled state is polled, not signalled: after a script starts or ends the
            // actions follow at the next tick, about a quarter of a second later at most while
            // events are processed.
            idle->setInterval(250);
            connect(idle, &QTimer::timeout, this, [this] { ApplicationEventsMessage(); });
            idle->start();
            // The title is taken over here for the list and for the menu caption. A window that
            // changes its title later keeps the old caption on aWindowShow, so the title should be
            // set before this call.
            windowList().AddObject(windowTitle(), this);
            aWindowShow->setText(windowTitle());
            if (qimexch::FmQimExchange && qimexch::FmQimExchange->mWindows) {
                QMenu* menu = qimexch::FmQimExchange->mWindows;
                // The newest window goes to the top of the menu; with an empty menu the null
                // position makes insertAction append. The action belongs to this window, and Qt
                // takes it out of the menu when the window is destroyed.
                QAction* first = menu->actions().isEmpty() ? nullptr : menu->actions().first();
                menu->insertAction(first, aWindowShow);
            }
            // A date box named Data starts at the program's work date, not at today's date. A
            // window without one is left as it is.
            if (auto* data = findChild<QDateEdit*>(QStringLiteral("Data"))) {
                const rtl::TDateTime d = qimlib::Work_Date;
                rtl::Word y, m, dd;
                rtl::DecodeDate(d, y, m, dd);
                data->setDate(QDate(y, m, dd));
            }
        }
        FCanClose = true;
        FListDataSet = nullptr;
        FListGrid = nullptr;
        FListIDField.clear();
        FListDocumentIDField.clear();
        FListDocumentClassIDField.clear();
        FArhivGrid = nullptr;
        FProgressBarMain = nullptr;
        FProgressBar = nullptr;
        FStatusBar = nullptr;
        FArhiveFormName.clear();
        ClearExchQueryDoc();
    });
}

void TFmCustom::FormShow() {
    located("FormShow", [&] {
        if (!FPropertiesLoaded) {
            // Once the window is laid out: its designed placement and panel
            // sizes go under the defaults key, then the user's come back.
            FPropertiesLoaded = true;
            // The order matters: if the defaults were saved after the user's settings had been
            // loaded, the restore command would bring back the user's own layout. The key then
            // returns to the user's, where later saves belong.
            PropStorageEh->RegistryKey = zembo::GetDefaultRegPath(true);
            PropStorageEh->SaveProperties();
            PropStorageEh->RegistryKey = zembo::GetDefaultRegPath(false);
            PropStorageEh->LoadProperties();
        }
        TimerConfigTimer();
        // Runs at each call, unlike the properties above, which are loaded only the first time.
        ForEachGrid([this](uikit::TDBGridEh& g) { g.RestoreLayout(PropStorageEh->FullKey()); });
        activateWindow();
        // A minimised window comes back maximised, not at its former size.
        if (windowState() & Qt::WindowMinimized)
            showMaximized();
        else
            show();
    });
}

// Three things hold a window open: its own FCanClose, the program-wide AppEnable being off, and a
// running script, whichever window started it.
bool TFmCustom::FormCloseQuery() const { return FCanClose && zembo::AppEnable && !scriptRunning(); }

void TFmCustom::closeEvent(QCloseEvent* e) {
    if (!FormCloseQuery()) {
        e->ignore();
        return;
    }
    e->accept();
    // The close may come from an action of this very window, such as aClose. Deleting at once
    // would destroy objects whose code is still on the stack, so the deletion waits for the event
    // loop.
    deleteLater();
}

bool TFmCustom::event(QEvent* e) {
    // Activation redirects the scripts to this window. The event still goes on to QWidget, so Qt's
    // own handling is not lost.
    if (e->type() == QEvent::WindowActivate) FormActivate();
    // Before FormCreate has run, a show does not start the blinking timer.
    if (e->type() == QEvent::Show && FCreated) TimerConfig->start();
    return QWidget::event(e);
}

void TFmCustom::keyPressEvent(QKeyEvent* e) {
    // A configuration's hot key selects its format.
    if (FFormatComboBox && !FConfigList.isEmpty()) {
        // a digit or sign typed on the numeric keypad is the same key
        const QKeySequence pressed(QKeyCombination(e->modifiers() & ~Qt::KeypadModifier, Qt::Key(e->key())));
        // The position in FConfigList is used as the row of the format box, so both must be filled
        // in the same order. A key without a match, for the current row or beyond the box's last
        // row goes on to the normal key handling.
        const int index = FConfigList.indexOf(pressed);
        if (index >= 0 && index != FFormatComboBox->currentIndex() && index < FFormatComboBox->count()) {
            FFormatComboBox->setCurrentIndex(index);
            OnComboBoxChange();
            return;
        }
    }
    QWidget::keyPressEvent(e);
}

void TFmCustom::UpdateWindowMenu() {
    const auto* panel = findChild<QWidget*>(QStringLiteral("pnlFiltr"));
    // isHidden tells whether the panel itself was hidden; isVisible would also be false while the
    // whole window is not shown. Without a panel the mark is off.
    for (QAction* a : SystemMenu->actions())
        if (a->data().isValid() && a->data().toInt() == SC_FILTER_PANEL) a->setChecked(panel && !panel->isHidden());
}

void TFmCustom::contextMenuEvent(QContextMenuEvent* e) {
    // The keyboard's menu key pressed with Alt opens the window menu; other requests keep Qt's
    // handling.
    if (e->reason() == QContextMenuEvent::Keyboard && (e->modifiers() & Qt::AltModifier)) {
        SystemMenu->exec(e->globalPos());
        return;
    }
    QWidget::contextMenuEvent(e);
}

void TFmCustom::WMSysCommand(int command) {
    if (command != SC_RESTORE_DEFAULT) return;
    zembo::BusyScope busy;
    // While the key points at the defaults, the loads and the grids' FullKey below work with the
    // designed layout saved by the first FormShow.
    PropStorageEh->RegistryKey = zembo::GetDefaultRegPath(true);
    PropStorageEh->LoadProperties();
    ForEachGrid([this](uikit::TDBGridEh& g) { g.RestoreLayout(PropStorageEh->FullKey()); });
    // Loaded a second time after the grids, so that the stored window properties are the last
    // thing applied.
    PropStorageEh->LoadProperties();
    // Back to the user's key: the destructor saves the grid layouts under whatever key is set, and
    // they must not land among the defaults.
    PropStorageEh->RegistryKey = zembo::GetDefaultRegPath(false);
    // OnComboBoxChange takes the tooltip as the format last refreshed, so the two are made equal
    // again after the selection may have changed.
    if (auto* combo = findChild<QComboBox*>(QStringLiteral("ComboBox"))) combo->setToolTip(combo->currentText());
}

void TFmCustom::ForEachGrid(const std::function<void(uikit::TDBGridEh&)>& f) {
    // The search goes through the whole tree of children, so grids inside panels and frames are
    // included.
    for (uikit::TDBGridEh* g : findChildren<uikit::TDBGridEh*>()) f(*g);
}

// ------------------------------------------------------------------ actions

void TFmCustom::aRefreshExecute(QObject* sender) {
    located("aRefreshExecute", [&] {
        // Only the refresh action itself finishes interrupted runs. Refreshes after a format or
        // configuration change pass null and skip this, and during a script it is skipped as well.
        // The refresh follows in all these cases.
        if (sender == aRefresh && FinishesInterruptedRuns() && !scriptRunning()) FinishInterruptedOnRefresh();
        DoRefresh(sender);
    });
}

void TFmCustom::FinishInterruptedOnRefresh() {
    // a module that does not load is the unload's to report, not the refresh's
    try {
        if (!LoadModuleToRecover()) return;
    } catch (...) { return; }
    // Stays zero when there was nothing to finish, and then the user sees no message.
    int packets = 0;
    try {
        packets = RecoverInterrupted();
    } catch (...) {
        // Shown here and not passed on, so that aRefreshExecute still goes on to DoRefresh after a
        // failed recovery.
        zembo::ShowException(rtl::CurrentExceptionText());
        return;
    }
    if (packets > 0)
        uikit::dialogs().messageBox(this, QMessageBox::Information, QStringLiteral("Информация"),
                                    InterruptedRunFinishedText(packets), QMessageBox::Ok, QMessageBox::Ok);
}

void TFmCustom::aExecuteExecute(QObject* sender) {
    located("aExecuteExecute", [&] { DoActionExecute(sender); });
}

void TFmCustom::DoActionExecute(QObject* /*sender*/) {
    // The base action only resets the script host; it starts no unload of its own.
    located("DoActionExecute", [&] { brisca::fsScriptReset(); });
}

void TFmCustom::aTerminateExecute() {
    // Without a running script there is nothing to stop and no question is asked. No is the preset
    // answer, so pressing Enter by mistake does not break off a run.
    if (!scriptRunning()) return;
    if (uikit::dialogs().messageBox(this, QMessageBox::Question, QStringLiteral("Информация"),
                                    QStringLiteral("Прервать выполнение задания ?"), QMessageBox::Yes | QMessageBox::No,
                                    QMessageBox::No) != QMessageBox::Yes)
        return;
    zembo::QimExchangeLog(QStringLiteral("Выполнение скрипта было прервано пользователем"));
    brisca::fsScript()->Terminate();
}

void TFmCustom::aEditConfigExecute() {
    if (!FFormatComboBox || FFormats.empty()) return;
    // ConfigFileName is empty when the current format has no entry. That case and a file missing
    // from the disk end quietly, without opening the editor.
    const QString file = ConfigFileName();
    if (file.isEmpty() || !QFileInfo::exists(file)) return;
    if (qimexch::FmQimExchange) qimexch::FmQimExchange->OpenConfigEditor(file, true);
}

void TFmCustom::ApplicationEventsMessage() {
    const bool idle = zembo::AppEnable && !scriptRunning();
    // aTerminate is not in this list: it has to stay usable while a script runs.
    for (QAction* a : {aClose, aRefresh, aCompiler, aWindowNext}) a->setEnabled(idle);
    if (FFormatComboBox) {
        FFormatComboBox->setEnabled(idle);
        // The date box is switched together with the format box; in a window without a format box
        // it is left alone.
        if (FDateControl) FDateControl->setEnabled(idle);
    }
}

void TFmCustom::TimerConfigTimer() {
    // While the panel is visible, each tick swaps the warning with an empty text, so it blinks at
    // 1.5 seconds on and 1.5 off. The panel keeps its fixed height, and the layout does not jump.
    if (!PanelCheckConfig->isVisible()) return;
    PanelCheckConfig->setText(
        PanelCheckConfig->text().isEmpty()
            ? QStringLiteral("Значение параметров расходятся с рабочими, просмотрите их по Ctrl+E")
            : QString());
}

void TFmCustom::OnComboBoxChange() {
    if (!FFormatComboBox) return;
    // The tooltip holds the format of the last refresh. A second call for the same choice, for
    // example a signal followed by the direct call in keyPressEvent, finds both texts equal and
    // does not refresh again.
    if (FFormatComboBox->currentText() != FFormatComboBox->toolTip()) {
        FFormatComboBox->setToolTip(FFormatComboBox->currentText());
        aRefreshExecute(nullptr);
    }
}

void TFmCustom::RefreshByConfigFile(const QString& fileName) {
    // Only a change to the current format's own file matters. The names are compared exactly, so
    // another spelling of the same path does not refresh.
    if (!fileName.isEmpty() && fileName == ConfigFileName()) aRefreshExecute(nullptr);
}

void TFmCustom::CustomMessage(int message, const QString& text) {
    // In a window with a format box this message carries a configuration file name in its text.
    // Without the box even this number goes to FOnCustomMessage.
    if (FFormatComboBox && message == 57361)
        RefreshByConfigFile(text);
    else if (FOnCustomMessage)
        FOnCustomMessage(message, text);
}

// --------------------------------------------------------- virtual basics

QString TFmCustom::GetFormatName() const { return FFormatComboBox ? FFormatComboBox->currentText() : QString(); }

void TFmCustom::DoProgressBarMainVisible(bool show) {
    located("DoProgressBarMainVisible", [&] {
        if (!FProgressBarMain) return;
        if (show) {
            // The main bar is lined up one pixel below the top of the other bar: with that bar at
            // y 500 it moves to 501. Its x stays.
            if (FProgressBar) FProgressBarMain->move(FProgressBarMain->x(), FProgressBar->y() + 1);
            FProgressBarMain->show();
        } else {
            FProgressBarMain->hide();
        }
    });
}

void TFmCustom::DoProgressBarSet(int minimum, int maximum) {
    located("DoProgressBarSet", [&] {
        // Either bar may be null. Both get the same range here and the same value in
        // DoProgressBarPosition, so they stay in step.
        for (QProgressBar* b : {FProgressBarMain, FProgressBar})
            if (b) b->setRange(minimum, maximum);
    });
}

void TFmCustom::DoProgressBarPosition(int position) {
    located("DoProgressBarPosition", [&] {
        for (QProgressBar* b : {FProgressBarMain, FProgressBar})
            if (b) b->setValue(position);
    });
}

void TFmCustom::DoStatusBarText(const QString& text) {
    located("DoStatusBarText", [&] {
        if (FStatusBar) FStatusBar->showMessage(text);
    });
}

void TFmCustom::DoRefresh(QObject* /*sender*/) {
    const QString file = ConfigFileName();
    // The warning panel appears when the current format has a file and GlobalCheckFormatCfgArh
    // returns false for it; without a file it is hidden.
    PanelCheckConfig->setVisible(!file.isEmpty() && !qimexch::GlobalCheckFormatCfgArh(file));
}

QString TFmCustom::ArhiveFormClassName() const {
    // There is no sensible default here: a class that needs the archive window's class name must
    // override this, and the error names the class that did not.
    throw rtl::Exception(QStringLiteral("Метод ArhiveFormClassName класса %1 не переопределен.").arg(FClassName));
}

// The base accepts any number of documents without asking.
bool TFmCustom::DoConfirmDocCount(int /*count*/) { return true; }

QString TFmCustom::ConfigFileName() const {
    const QString name = GetFormatName();
    // The first entry with the current format's name wins if names repeat. An empty result means
    // no match, and callers test for it.
    for (const auto& e : FFormats)
        if (e.Name == name) return e.FileName;
    return {};
}

rtl::TDateTime TFmCustom::WindowDate() const {
    // Zero stands for a window without a date box.
    if (!FDateControl) return 0;
    const QDate d = FDateControl->date();
    return rtl::EncodeDate(rtl::Word(d.year()), rtl::Word(d.month()), rtl::Word(d.day()));
}

bool TFmCustom::CheckDateTimeFile() {
    // True means the configuration's age differs from the one remembered in FConfigFileDate: the
    // user has been told and a refresh was done in place of the operation, so the caller should
    // stop. False lets it go on.
    if (ConfigFileAge(ConfigFileName()) == FConfigFileDate) return false;
    uikit::dialogs().messageBox(this, QMessageBox::Information, QStringLiteral("Информация"),
                                QStringLiteral("    Конфигурация была изменена,\rбудет произведено только обновление"),
                                QMessageBox::Ok, QMessageBox::Ok);
    aRefreshExecute(nullptr);
    return true;
}

bool TFmCustom::MessageBoxRestore() {
    const QString text = QStringLiteral("Запрашиваемые вами документы уже выгружены во внешнюю систему.\r") +
                         QString(16, u' ') + QStringLiteral("Может произойти повторная отправка документа.\r") +
                         QString(30, u' ') + QStringLiteral("Продолжить операцию ?");
    // The result is the reverse of the answer: true means the user did not agree to send the
    // documents again. No is preset, and closing the box counts as No.
    return uikit::dialogs().messageBox(this, QMessageBox::Question, QStringLiteral("Предупреждение"), text,
                                       QMessageBox::Yes | QMessageBox::No, QMessageBox::No) != QMessageBox::Yes;
}

void TFmCustom::log(const QString& text, bool newBlock) { qimexch::TDebugInfoForm::AddInfo(this, text, newBlock); }

// ------------------------------------------------------------ script scope

void TFmCustom::setupScriptScope() {
    // The scope's parent is the global unit. FormActivate makes this scope the parent of the
    // shared script, which gives the chain script, window, global unit.
    fsCustom = std::make_unique<fs::TfsScript>(fs::fsGlobalUnit());
    fsCustom->AddForm(this);
    const auto dispatch = [this](const fs::Variant& instance, fs::TfsClassVariable* classType,
                                 const QString& methodName,
                                 fs::TfsParams& params) { return CallMethod(instance, classType, methodName, params); };
    // CallMethod compares the names in upper case, so a function added here also needs its
    // upper-case name there.
    fsCustom->AddMethod(QStringLiteral("function Move_To_Arhiv(XML: Variant): String"), dispatch);
    fsCustom->AddMethod(QStringLiteral("procedure Run_Export_Event(XML: Variant)"), dispatch);
}

void TFmCustom::FormActivate() {
    // Changing the scope during a run would send the running script's calls and progress to a
    // different window halfway through.
    if (!zembo::AppEnable || scriptRunning()) return;
    brisca::fsScript()->SetParent(fsCustom.get());
    auto* stubs = qimexch::ShellFunctions();
    if (!stubs) return;
    // Replaces the handler of the window active before, so the global functions act on the window
    // activated last.
    stubs->OnCallMethod = [this](const fs::Variant& instance, fs::TfsClassVariable* classType,
                                 const QString& methodName,
                                 fs::TfsParams& params) { return CallMethod(instance, classType, methodName, params); };
    QProgressBar* bar = nullptr;
    QStatusBar* status = nullptr;
    // Only direct children are looked at, and of several bars the last one in child order is
    // taken.
    for (QObject* c : children()) {
        if (auto* b = qobject_cast<QProgressBar*>(c)) bar = b;
        if (auto* s = qobject_cast<QStatusBar*>(c)) status = s;
    }
    if (bar) stubs->SetProgressBar(bar);
    if (status) stubs->SetStatusBar(status);
}

namespace {

// A packet element of a document handed to Move_To_Arhiv: the root, or in the
// collecting mode a child of the root named as the root (or EXCHQUERY).
bool isNestedPacket(const xmldom::Node& root, const xmldom::Node& child) {
    // With a root named PACK, children PACK and EXCHQUERY are packets and a child ROW is not. Text
    // and comments do not count, whatever their name.
    return child.nodeType() == xmldom::NODE_ELEMENT &&
           (child.nodeName() == root.nodeName() || child.nodeName() == QLatin1String("EXCHQUERY"));
}

// The element written as EXCHARHIV with its attributes (the root's "action"
// is "move") and its children as they stand, except nested packet elements,
// renamed in turn. The rows are not copied into a job document first: a
// packet of thousands of rows would be built twice.
void appendRenamed(const xmldom::Node& source, const xmldom::Node& packetRoot, bool isRoot, QByteArray& text) {
    // This small document holds just the one element with its attributes. Writing it through the
    // DOM leaves the escaping of attribute values to the library.
    xmldom::Document job;
    xmldom::Node element = job.createElement(QStringLiteral("EXCHARHIV"));
    job.appendChild(element);
    bool actionSet = false;
    const xmldom::NamedNodeMap attrs = source.attributes();
    for (int i = 0; i < attrs.length(); ++i) {
        const xmldom::Node a = attrs.item(i);
        // Whatever action the root had is replaced by "move"; a root without one gets it after the
        // loop. A nested packet keeps its own action as it stands.
        if (isRoot && a.nodeName() == QLatin1String("action")) {
            element.setAttribute(QStringLiteral("action"), QStringLiteral("move"));
            actionSet = true;
        } else {
            element.setAttribute(a.nodeName(), a.text());
        }
    }
    if (isRoot && !actionSet) element.setAttribute(QStringLiteral("action"), QStringLiteral("move"));
    element.appendXmlUtf8(text);
    if (!source.firstChild()) return;
    // The element was written without children, as in <EXCHARHIV action="move"/>. Its end is cut
    // back to a plain > so the children can follow. A source without children has returned above
    // and stays self-closed.
    if (text.endsWith("/>")) text.chop(2);
    text += '>';
    for (xmldom::Node c = source.firstChild(); c; c = c.nextSibling()) {
        // The recursive call passes false, so renaming stops one level below the root. A
        // packet-named element deeper down is copied unchanged.
        if (isRoot && isNestedPacket(packetRoot, c))
            appendRenamed(c, packetRoot, false, text);
        else
            c.appendXmlUtf8(text);
    }
    text += "</EXCHARHIV>";
}

// One packet of a Move_To_Arhiv document: its key (name, date, number) and
// the rows that name a document.
struct TArchivedPacket {
    // Four parts joined by bars: name, date, budget, number, as in PP|D1|B1|17. CallMethod splits
    // it again and takes the first two parts by position, so their order must stay.
    QString key;
    QString budget;
    QString number;
    // Counts only rows that have the EXCH_DOCUMENTREF attribute; an empty value counts as well.
    int documents = 0;
};

TArchivedPacket archivedPacket(const xmldom::Node& packet, const xmldom::Node& root) {
    TArchivedPacket p;
    p.number = packet.getAttribute(QStringLiteral("EXCH_PACKET"));
    // a packet is its format, date, budget and number: two budgets' packets of one number are two
    QString budget = packet.getAttribute(QStringLiteral("EXCH_BUDGET"));
    // A nested packet that names no budget takes the root's, so its key does not depend on where
    // the budget was written.
    if (budget.isEmpty()) budget = root.getAttribute(QStringLiteral("EXCH_BUDGET"));
    p.budget = budget;
    p.key = packet.getAttribute(QStringLiteral("EXCH_NAME")) + u'|' + packet.getAttribute(QStringLiteral("EXCH_DATE")) +
            u'|' + budget + u'|' + p.number;
    // For the root itself nested packets are left out of the count, since they are counted as
    // packets of their own. A root with 2 such rows and a nested packet with 3 gives 2 and 3, not
    // 3 and 3.
    for (xmldom::Node r = packet.firstChild(); r; r = r.nextSibling())
        if (r.nodeType() == xmldom::NODE_ELEMENT && !(packet == root && isNestedPacket(root, r)) &&
            r.hasAttribute(QStringLiteral("EXCH_DOCUMENTREF")))
            ++p.documents;
    return p;
}

// The packets of the document: each nested packet, and the root when it holds
// rows of its own or nothing is nested in it.
std::vector<TArchivedPacket> archivedPackets(const xmldom::Node& root) {
    std::vector<TArchivedPacket> nested;
    bool ownRows = false;
    for (xmldom::Node c = root.firstChild(); c; c = c.nextSibling()) {
        // Line breaks and comments between elements must not pass for rows of the root's own.
        if (c.nodeType() != xmldom::NODE_ELEMENT) continue;
        if (isNestedPacket(root, c))
            nested.push_back(archivedPacket(c, root));
        else
            ownRows = true;
    }
    // The root goes to the front, so the last entry is a nested packet whenever there is one.
    // Because of the second condition the result has at least one entry, even for a root without
    // children.
    if (ownRows || nested.empty()) nested.insert(nested.begin(), archivedPacket(root, root));
    return nested;
}

// The reply's COUNT (documents the server recorded); -1 when the reply
// carries none.
int recordedCount(const QString& reply) {
    xmldom::Document doc;
    if (!doc.loadXML(reply) || !doc.documentElement()) return -1;
    const xmldom::Node root = doc.documentElement();
    if (!root.hasAttribute(QStringLiteral("COUNT"))) return -1;
    bool ok = false;
    const int n = root.getAttribute(QStringLiteral("COUNT")).toInt(&ok);
    // A COUNT of "12" gives 12 and "0" gives 0, which is a valid answer. Text that is not a number
    // and negative values give -1, the same as a missing COUNT.
    return ok && n >= 0 ? n : -1;
}

} // namespace

// The document must have a root element; CallMethod checks this before it calls.
QByteArray TFmCustom::MoveToArhivJobUtf8(const xmldom::Document& packet) {
    // Element names are renamed, the root's and the packets' nested in it;
    // a value that happens to hold the name travels unchanged.
    QByteArray text;
    const xmldom::Node root = packet.documentElement();
    appendRenamed(root, root, true, text);
    return text;
}

fs::Variant TFmCustom::CallMethod(const fs::Variant& /*instance*/, fs::TfsClassVariable* classType,
                                  const QString& methodName, fs::TfsParams& params) {
    // Only global functions are handled here. Calls on a class and names not known below return an
    // empty variant.
    if (classType) return fs::Variant();
    if (methodName == QLatin1String("MOVE_TO_ARHIV")) {
        if (auto* status = findChild<QStatusBar*>(QStringLiteral("StatusBar")))
            status->showMessage(QStringLiteral("Перенос документов в архив ..."));
        const xmldom::Document doc = xmldom::DocumentFromVariant(params[0]);
        if (!doc || !doc.documentElement())
            throw rtl::Exception(QStringLiteral("Move_To_Arhiv: ожидается XML-документ пакета"));
        const QString reply = QString::fromUtf8(qimlib::ExecXMLUtf8(MoveToArhivJobUtf8(doc)));
        // What the server recorded is checked against what was sent: a packet
        // sent again from this window is recorded already and counts nothing.
        const xmldom::Node root = doc.documentElement();
        // Only packets not yet recorded from this window are expected in the reply. If A with 3
        // rows was recorded before and B with 4 is new, newPackets is 1 and expected 4: a COUNT of
        // 4 passes and 3 raises.
        int newPackets = 0;
        int expected = 0;
        QStringList numbers;
        const std::vector<TArchivedPacket> packets = archivedPackets(root);
        for (const TArchivedPacket& p : packets) {
            numbers.append(p.number);
            if (FArchivedPackets.contains(p.key)) continue;
            ++newPackets;
            expected += p.documents;
        }
        const int count = recordedCount(reply);
        // The server records a packet whole or refuses it (an error reply):
        // an answer that does not say so, or counts fewer documents than
        // were sent, does not tell what was recorded. The outcome is unknown:
        // the script's file must neither go out nor be deleted (the next
        // run asks the archive).
        if (count < 0 || count < expected) {
            const QString packetsText = numbers.join(QStringLiteral(", "));
            throw qimlib::EQimUnknownOutcome(
                count < 0 ? QStringLiteral("Move_To_Arhiv: ответ сервера не говорит, сколько документов записано в "
                                           "архив (пакет %1); записан ли пакет, неизвестно")
                                .arg(packetsText)
                          : QStringLiteral("Move_To_Arhiv: сервер сообщает о %1 записанных в архив документах из %2 "
                                           "отправленных (пакет %3); какие документы записаны, неизвестно")
                                .arg(count)
                                .arg(expected)
                                .arg(packetsText));
        }
        // Reached only after the reply has been checked. Because the keys are remembered here and
        // not earlier, a packet whose outcome was unknown still counts in full when it is sent
        // again.
        FPacketRecorded = true;
        for (const TArchivedPacket& p : packets) FArchivedPackets.insert(p.key);
        // the run's summary counts what the server recorded
        qimexch::TRunTally& tally = qimexch::RunTally();
        tally.packets += newPackets;
        // A reply may count more than the new rows, and the surplus stays out of the total: a
        // count of 7 with 4 expected adds 4.
        tally.documents += std::min(count, expected);
        tally.filesByLastRecord = rtl::CommittedFileCount();
        // the packet's file is published after its record: until then it waits
        if (!packets.empty()) {
            // The note names one packet, the last in the order set by archivedPackets.
            const TArchivedPacket& last = packets.back();
            const QStringList parts = last.key.split(u'|');
            rtl::NoteRecordedAwaitingPublish(QStringLiteral("пакет %1 (формат %2, дата %3, бюджет %4)")
                                                 .arg(last.number, parts.value(0), parts.value(1), last.budget));
        }
        // Both lists grow together, by one entry for each packet, and only while an exchange query
        // document is held.
        if (FExchQueryDoc) {
            if (packets.size() == 1) {
                FNewPackets.append(root.getAttribute(QStringLiteral("EXCH_PACKET")));
                const QString& budget = packets.front().budget;
                // The key is budget, bar, number, such as B1|17. The window's FPacketBudget stands
                // in when the packet and its root name no budget.
                FNewPacketKeys.append((budget.isEmpty() ? FPacketBudget : budget) + u'|' + FNewPackets.last());
            } else
                for (const TArchivedPacket& p : packets) {
                    FNewPackets.append(p.number);
                    FNewPacketKeys.append((p.budget.isEmpty() ? FPacketBudget : p.budget) + u'|' + p.number);
                }
        }
        return fs::Variant(reply);
    }
    if (methodName == QLatin1String("RUN_EXPORT_EVENT")) {
        const QString saved = FScriptFunction;
        // The unload below runs under the suffixed name, so "Export" becomes "ExportPacked" for
        // that time.
        FScriptFunction += QStringLiteral("Packed");
        // The name is put back by a destructor so that it also returns when the unload raises;
        // otherwise the next event would add the suffix a second time.
        struct Restore {
            QString& f;
            QString v;
            ~Restore() { f = v; }
        } restore{FScriptFunction, saved};
        DoExecuteUnLoad(FSplitter);
        return fs::Variant();
    }
    return fs::Variant();
}

// Only the last extension is dropped: "dir/edit.v2.pfe" gives "edit.v2".
QString TFmCustom::ScriptModuleName() const { return QFileInfo(FScriptFile).completeBaseName(); }

bool TFmCustom::CallScriptFunction(const QString& functionName, const xmldom::Document& doc, bool setMainUnit) {
    DoStatusBarText(QStringLiteral("Запуск скрипта на исполнение ..."));
    // The flag is raised just for setting the cursor and lowered for the run, so cursor code that
    // respects it leaves the wait cursor alone.
    zembo::CursorEnable = true;
    zembo::SetCursor(Qt::WaitCursor);
    zembo::CursorEnable = false;
    // Restores the cursor when the function ends, also when the script raises.
    struct Cursor {
        ~Cursor() {
            zembo::CursorEnable = true;
            zembo::RestCursor();
        }
    } cursor;
    // The program log names the packet, its attributes and its row count;
    // whole packets carry financial data and stay out of it.
    const xmldom::Node root = doc.documentElement();
    // Only element children of the root are counted, so line breaks between rows do not change the
    // number in the log.
    int rows = 0;
    for (xmldom::Node c = root.firstChild(); c; c = c.nextSibling())
        if (c.nodeType() == xmldom::NODE_ELEMENT) ++rows;
    zembo::QimExchangeLog(QStringLiteral("Запуск скрипта: ") + FScriptFile);
    QString attrs;
    const xmldom::NamedNodeMap map = root.attributes();
    for (int i = 0; i < map.length(); ++i)
        if (map.item(i).nodeName() != QLatin1String("CONFIG"))
            attrs += u' ' + map.item(i).nodeName() + QStringLiteral("=\"") + map.item(i).text() + u'"';
    zembo::QimExchangeLog(QStringLiteral("Переданная xml: <") + root.nodeName() + attrs +
                          QStringLiteral("> строк: %1").arg(rows));
    // This name is global and has to be set before the call. A caller that passes false leaves the
    // name already there in force.
    if (setMainUnit) fs::MainUnitName = ScriptModuleName();
    const rtl::Variant result =
        qimexch::ProcFScriptCallFunction(functionName, rtl::VarArrayOf({xmldom::DocumentToVariant(doc)}));
    // A function that leaves its result unset answers no. The tests come before ToBoolean so that
    // an empty or null value is not converted.
    return !result.IsEmpty() && !result.IsNull() && result.ToBoolean();
}

// -------------------------------------------------------------- registry

TFmCustom* TFmCustom::FindOrCreateWindow(const QString& componentName) {
    // An existing window is reused, so a component name has one window when windows are opened
    // through here. If it is of another type, the cast gives null and no second one is made.
    if (QWidget* w = qimexch::FindForm(componentName)) return qobject_cast<TFmCustom*>(w);
    QWidget* owner = qimexch::FmQimExchange.data();
    // Puts back the "T" that the constructor removes: "FmPayDetail" asks for "TFmPayDetail". An
    // unregistered class raises EClassNotFound. The new window is returned without being shown
    // here.
    QWidget* created = qimexch::CreateWindowByClass(QStringLiteral("T") + componentName, owner);
    return qobject_cast<TFmCustom*>(created);
}

} // namespace exchange
