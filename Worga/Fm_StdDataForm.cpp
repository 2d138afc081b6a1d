/*
 * Lays out a progress window and lets a running task be interrupted through one flag. The cancel
 * button and Escape both reach actCancelExecute, which during a task only clears InProcess; the
 * task learns of it at its next CheckInProcess, which throws. Showing the window resets the bar
 * and the texts before OnInitFields fills them. Both log paths start with the work folder, so
 * SetWorkDir belongs before the first write. Disabled controls are remembered in a list shared by
 * the whole process.
 */
#include "Worga/Fm_StdDataForm.h"

#include "rtl/Exception.h"
#include "support/Un_Tools.h"
#include "uikit/Dialogs.h"
#include "uikit/Screen.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QStatusBar>
#include <QVBoxLayout>

#include <limits>

namespace worga {

namespace {
// The controls SetControlsEnabledState disabled and will enable again (one list for the process).
QList<QPointer<QWidget>>& DisabledControls() {
    // QPointer turns null when its widget is destroyed, so the list never holds a dangling
    // pointer.
    static QList<QPointer<QWidget>> list;
    return list;
}
bool isDisabledByUs(QWidget* w) {
    for (const QPointer<QWidget>& p : DisabledControls())
        if (p == w) return true;
    return false;
}
} // namespace

void EnableControl(QWidget* Control, bool Enabled) {
    if (!Control) return;
    Control->setEnabled(Enabled);
    if (qobject_cast<QLineEdit*>(Control) || qobject_cast<QComboBox*>(Control)) {
        QPalette p = Control->palette();
        // The colour comes from the application palette, because the control's own Base is
        // overwritten here and could not be restored from itself.
        p.setColor(QPalette::Base, QApplication::palette().color(Enabled ? QPalette::Base : QPalette::Button));
        Control->setPalette(p);
    }
}

void SetControlsEnabledState(bool Enabled, const QList<QWidget*>& SkipControls, QWidget* Container) {
    QList<QPointer<QWidget>>& list = DisabledControls();
    list.removeAll(QPointer<QWidget>()); // controls gone since
    for (QWidget* w : Container->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        // Dialogs owned by the container are its direct children too; isWindow keeps them out.
        if (w->isWindow() || SkipControls.contains(w)) continue;
        const bool ours = isDisabledByUs(w);
        if (!Enabled) {
            // A control found disabled but not in the list belongs to someone else and is not
            // recorded. One of ours is disabled again without a second entry.
            if (w->isEnabled() || ours) {
                EnableControl(w, false);
                if (!ours) list << w;
            }
        } else if (ours) {
            EnableControl(w, true);
            list.removeAll(QPointer<QWidget>(w));
        }
    }
}

TFmStdDataForm::TFmStdDataForm(QWidget* owner) : TFmCustomForm(owner) {
    setObjectName(QStringLiteral("FmStdDataForm"));
    setWindowTitle(QStringLiteral("FmStdDataForm"));
    resize(397, 432);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(8, 8, 8, 0);
    bvlBevel = new QFrame(this);
    bvlBevel->setObjectName(QStringLiteral("bvlBevel"));
    bvlBevel->setFrameShape(QFrame::Box);
    bvlBevel->setFrameShadow(QFrame::Sunken);
    outer->addWidget(bvlBevel, 1);
    auto* grid = new QGridLayout;
    grid->setContentsMargins(8, 4, 0, 4);
    lblProgress = new QLabel(QStringLiteral("Прогресс:"), this);
    lblProgress->setObjectName(QStringLiteral("lblProgress"));
    lblInfo = new QLabel(QStringLiteral("Доп. инфо"), this);
    lblInfo->setObjectName(QStringLiteral("lblInfo"));
    lblInfo->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    pnlProgress = new QProgressBar(this);
    pnlProgress->setObjectName(QStringLiteral("pnlProgress"));
    lblVer = new QLabel(QStringLiteral("Укажите версию"), this);
    lblVer->setObjectName(QStringLiteral("lblVer"));
    grid->addWidget(lblProgress, 0, 0);
    grid->addWidget(lblInfo, 0, 1);
    grid->addWidget(pnlProgress, 1, 0, 1, 2);
    grid->addWidget(lblVer, 2, 0, 1, 2);
    outer->addLayout(grid);

    actStart = new QAction(QStringLiteral("Начать"), this);
    actStart->setObjectName(QStringLiteral("actStart"));
    actCancel = new QAction(QStringLiteral("Отменить"), this);
    actCancel->setObjectName(QStringLiteral("actCancel"));
    connect(actCancel, &QAction::triggered, this, [this] { actCancelExecute(); });
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    btnStart = new QPushButton(actStart->text(), this);
    btnStart->setObjectName(QStringLiteral("btnStart"));
    btnStart->setDefault(true);
    connect(btnStart, &QPushButton::clicked, actStart, &QAction::trigger);
    btnCancel = new QPushButton(actCancel->text(), this);
    btnCancel->setObjectName(QStringLiteral("btnCancel"));
    connect(btnCancel, &QPushButton::clicked, actCancel, &QAction::trigger);
    buttons->addWidget(btnStart);
    buttons->addWidget(btnCancel);
    outer->addLayout(buttons);
    pnlStat = new QStatusBar(this);
    pnlStat->setObjectName(QStringLiteral("pnlStat"));
    pnlStat->setSizeGripEnabled(false);
    outer->addWidget(pnlStat);

    // FormCreate
    SystemLog = QStringLiteral("system.log");
    UserLog = QStringLiteral("user.log");
    // Until SetWorkDir is called the folder is empty, so both logs go to the current folder.
    InProcess = false;
}

// Drops the callback, and whatever it captured, while the window's members still exist.
TFmStdDataForm::~TFmStdDataForm() { OnInitFields = nullptr; }

void TFmStdDataForm::FormShow() {
    TFmCustomForm::FormShow();
    // Minimum and maximum both 0 make Qt show a busy indicator until SetProgressMinMax gives a
    // real range.
    pnlProgress->setRange(0, 0);
    pnlProgress->setValue(0);
    SetStatusText(QString());
    SetInfoText(QString());
    SetVer(QString());
    // Runs last so that the resets above cannot wipe what the callback sets. The sender tells the
    // occasion: the window here, actRestoreDefault when defaults are restored.
    if (OnInitFields) OnInitFields(this);
}

void TFmStdDataForm::actRestoreDefaultExecute() {
    TFmCustomForm::actRestoreDefaultExecute();
    if (OnInitFields) OnInitFields(actRestoreDefault);
}

// QProgressBar ignores a value outside its range: with 0 to 100, a Value of 150 leaves the bar as
// it was.
void TFmStdDataForm::SetProgressPos(int Value) { pnlProgress->setValue(Value); }

void TFmStdDataForm::SetProgressMinMax(int MinValue, int MaxValue) {
    if (MaxValue < MinValue) throw rtl::Exception(QStringLiteral("Progress max value can not be more than min value"));
    // The range is widened first because the bar would ignore a MinValue outside the old one.
    // Going from 0..10 to 50..80, the value 50 is accepted only thanks to this step.
    pnlProgress->setRange(-std::numeric_limits<int>::max(), std::numeric_limits<int>::max());
    pnlProgress->setValue(MinValue);
    pnlProgress->setRange(MinValue, MaxValue);
}

void TFmStdDataForm::SetWorkDir(const QString& dir) {
    // an empty folder means the current one, never the file-system root
    FWorkDir = dir;
    // The logs append their file names directly, so "out" becomes "out/", while a folder already
    // ending in either slash is kept.
    if (!FWorkDir.isEmpty() && !FWorkDir.endsWith(u'/') && !FWorkDir.endsWith(u'\\')) FWorkDir += u'/';
}

void TFmStdDataForm::WriteSysLog(const QString& S) { zembo::WriteLogFile(FWorkDir + SystemLog, S); }

void TFmStdDataForm::WriteUserLog(const QString& S) {
    WriteSysLog(S);
    zembo::WriteLogFile(FWorkDir + UserLog, S);
}

bool TFmStdDataForm::CheckInProcess() {
    // A click on the cancel button is handled inside this call, question included, so InProcess
    // must be tested after it. Other handlers may run here as well, so callers must expect window
    // state to change.
    uikit::processMessages();
    if (InProcess) return true;
    const QString text = QStringLiteral("Выполнение задачи прервано пользователем");
    WriteUserLog(text);
    throw rtl::Exception(text);
}

void TFmStdDataForm::DisableControls(QList<QWidget*> SkipControls) {
    // The buttons are not in this list: a caller that wants btnCancel to stay clickable must pass
    // it in SkipControls. Escape reaches actCancel without the button.
    for (QWidget* own :
         {static_cast<QWidget*>(bvlBevel), static_cast<QWidget*>(lblProgress), static_cast<QWidget*>(lblInfo),
          static_cast<QWidget*>(pnlProgress), static_cast<QWidget*>(lblVer), static_cast<QWidget*>(pnlStat)})
        if (!SkipControls.contains(own)) SkipControls << own;
    SetControlsEnabledState(false, SkipControls, this);
}

void TFmStdDataForm::EnableControls(const QList<QWidget*>& SkipControls) {
    // Skipped controls stay in the list, so a later call can still enable them.
    SetControlsEnabledState(true, SkipControls, this);
}

void TFmStdDataForm::SetStatusText(const QString& text) {
    FStatusText = text;
    if (text.isEmpty())
        pnlStat->clearMessage();
    else
        pnlStat->showMessage(text);
    // Paints at once, so the text shows even if the task does not return to the event loop soon.
    pnlStat->repaint();
}

void TFmStdDataForm::SetInfoText(const QString& text) {
    FInfoText = text;
    lblInfo->setVisible(!text.isEmpty());
    lblInfo->setText(text);
}

void TFmStdDataForm::SetVer(const QString& text) {
    FVer = text;
    // FVer keeps the bare text; only the label gets the prefix, and an empty version leaves it
    // blank.
    lblVer->setText(text.isEmpty() ? QString() : QStringLiteral("Вер. ") + text);
}

void TFmStdDataForm::actCancelExecute() {
    if (InProcess) {
        const auto answer = uikit::dialogs().messageBox(this, QMessageBox::Question, QApplication::applicationName(),
                                                        QStringLiteral("Прервать выполнение задачи?"),
                                                        QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
        // The window stays open; the task itself ends at its next CheckInProcess.
        if (answer == QMessageBox::Yes) InProcess = false;
        return;
    }
    // Must be done and not reject, since reject triggers this action again and would recurse.
    done(QDialog::Rejected);
}

void TFmStdDataForm::reject() {
    // Escape is the cancel button: a running task is asked about, not closed under the script's feet
    actCancel->trigger();
}

} // namespace worga
