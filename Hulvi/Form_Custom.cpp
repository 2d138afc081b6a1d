/*
 * Builds the base dialog that descendants extend: a body area above a status bar, five standard
 * actions and a window menu that restores the default placement. A showing goes through
 * setVisible, which runs FormShow before the window appears, and showEvent then makes a first pass
 * of appEventsMessage; later passes come from the IdleWake signal. The buttons, the close action
 * and the window frame all end the window through done(), which calls FormClose to store the
 * placement. zembo::AppEnable is the shared busy flag, deciding both which controls are enabled
 * and whether a close event is accepted.
 */
#include "Hulvi/Form_Custom.h"

#include "support/Un_Tools.h"
#include "uikit/ExceptionHook.h"
#include "uikit/FormPlacement.h"
#include "uikit/PropStorage.h"
#include "uikit/Screen.h"

#include <QAbstractSpinBox>
#include <QAction>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QShortcut>
#include <QStatusBar>
#include <QToolButton>
#include <QVBoxLayout>

namespace hulvi {

QString GetDefaultRegPath(bool Default) { return uikit::PlacementRegistryPath(Default); }

TFormCustom::TFormCustom(QWidget* owner) : QDialog(owner) {
    setObjectName(QStringLiteral("FormCustom"));
    setWindowTitle(QStringLiteral("FormCustom"));
    setWindowFlags(Qt::Window | Qt::WindowSystemMenuHint | Qt::WindowMaximizeButtonHint | Qt::WindowCloseButtonHint);
    resize(499, 314);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    body_ = new QVBoxLayout;
    body_->setContentsMargins(0, 0, 0, 0);
    body_->setSpacing(0);
    outer->addLayout(body_, 1);
    stBar = new QStatusBar(this);
    stBar->setObjectName(QStringLiteral("stBar"));
    stBar->setSizeGripEnabled(false);
    outer->addWidget(stBar);

    propStorage = new uikit::TPropStorageEh(this);
    propStorage->setObjectName(QStringLiteral("propStorage"));
    propStorage->StoredProps = {QStringLiteral("<P>.Height"),        QStringLiteral("<P>.Left"),
                                QStringLiteral("<P>.PixelsPerInch"), QStringLiteral("<P>.Top"),
                                QStringLiteral("<P>.Width"),         QStringLiteral("<P>.WindowState")};

    actClose = AddAction(QStringLiteral("actClose"), QStringLiteral("Закрыть"));
    actExecute = AddAction(QStringLiteral("actExecute"), QStringLiteral("Выполнить"));
    actRefresh = AddAction(QStringLiteral("actRefresh"), QStringLiteral("Обновить"));
    actRefresh->setIcon(style()->standardIcon(QStyle::SP_BrowserReload));
    actSelect = AddAction(QStringLiteral("actSelect"), QStringLiteral("Выбрать"));
    actCancel = AddAction(QStringLiteral("actCancel"), QStringLiteral("Прервать"));
    actCancel->setCheckable(true);
    connect(actClose, &QAction::triggered, this, [this] { actCloseExecute(); });
    connect(actExecute, &QAction::triggered, this, [this] { actExecuteExecute(); });
    connect(actRefresh, &QAction::triggered, this, [this] { actRefreshExecute(); });
    connect(actSelect, &QAction::triggered, this, [this] { actSelectExecute(); });
    connect(actCancel, &QAction::triggered, this, [this] { actCancelExecute(); });

    // FormCreate: the window menu gets a separator and the restore command
    windowMenu_ = new QMenu(this);
    windowMenu_->setObjectName(QStringLiteral("WindowMenu"));
    windowMenu_->addSeparator();
    QAction* restore = windowMenu_->addAction(QStringLiteral("Востановить по умолчанию"));
    restore->setData(SC_RESTORE_DEFAULT);
    // Menu entries without data are ignored; the rest pass their id to the virtual WMSysCommand,
    // so a descendant can handle a command by overriding that one method.
    connect(windowMenu_, &QMenu::triggered, this, [this](QAction* a) {
        if (a->data().isValid()) WMSysCommand(a->data().toInt());
    });
    auto* menuKey = new QShortcut(QKeySequence(Qt::ALT | Qt::Key_Space), this);
    connect(menuKey, &QShortcut::activated, this, [this] { windowMenu_->popup(mapToGlobal(QPoint(0, 0))); });
    FFirstShow = true;

    appEvents = new QObject(this);
    appEvents->setObjectName(QStringLiteral("appEvents"));
    appEvents->setProperty("ClassName", QStringLiteral("TApplicationEvents"));
    connect(uikit::IdleWake::instance(), &uikit::IdleWake::wake, this, [this] { appEventsMessage(); });
}

TFormCustom::~TFormCustom() = default;

QAction* TFormCustom::AddAction(const QString& name, const QString& caption) {
    auto* a = new QAction(caption, this);
    a->setObjectName(name);
    addAction(a);
    actList_ << a;
    return a;
}

// The button copies the action's text and enabled state now and again on every change of the
// action. buttonActions_ keeps the pair so that appEventsMessage can tell which button belongs to
// actCancel.
QPushButton* TFormCustom::AddActionButton(QWidget* parent, const QString& name, QAction* action, int modalResult) {
    auto* b = new QPushButton(action->text(), parent);
    b->setObjectName(name);
    b->setEnabled(action->isEnabled());
    buttonActions_.insert(b, action);
    connect(action, &QAction::changed, b, [b, action] {
        b->setText(action->text());
        b->setEnabled(action->isEnabled());
    });
    connect(b, &QPushButton::clicked, this, [this, action, modalResult] {
        // appEventsMessage sets button states without asking the action, so the two may differ;
        // the action has the last word.
        if (!action->isEnabled()) return;
        action->trigger();
        // the button's result ends a modal showing unless the action already closed the window
        if (modalResult > 0 && (isVisible() || result() == 0)) done(modalResult);
    });
    return b;
}

QString TFormCustom::SimpleText() const { return stBar->currentMessage(); }

void TFormCustom::SetSimpleText(const QString& text) {
    if (text.isEmpty())
        stBar->clearMessage();
    else
        stBar->showMessage(text);
    // Paints at once instead of waiting for the event loop, so the text appears even when the
    // caller goes straight on with a long blocking step.
    stBar->repaint();
}

void TFormCustom::FormShow() {
    // A window owned by another window (not the main one) keeps its placement
    // in a section of its own: the owner's name goes in front of its name.
    QWidget* owner = parentWidget();
    // With owner "FormA" and window "FormB" the name becomes "FormAFormB". The contains() test
    // stops a second showing from adding the prefix again, and it also skips an owner with an
    // empty name.
    if (owner && owner != uikit::applicationMainForm() && !objectName().contains(owner->objectName()))
        setObjectName(owner->objectName() + objectName());
    if (FFirstShow) uikit::PlacementFirstShow(this, *propStorage);
    FFirstShow = false;
}

bool TFormCustom::FormCloseQuery() { return zembo::AppEnable; }

void TFormCustom::FormClose() {
    // The section is taken from the object name this late because FormShow may have put the
    // owner's name in front of it. A section that is already set is kept.
    if (propStorage->Section.isEmpty()) propStorage->Section = objectName();
    propStorage->SaveProperties();
}

void TFormCustom::WMSysCommand(int command) {
    if (command != SC_RESTORE_DEFAULT) return;
    uikit::PlacementRestoreDefaults(this, *propStorage);
}

QRect TFormCustom::MaximizedRect() const { return uikit::MaximizedRect(this); }

// Everything handled here is enabled while the application is idle, except actCancel and its
// buttons, which are enabled only while it is busy.
void TFormCustom::appEventsMessage() {
    const bool idle = zembo::AppEnable;
    // A button that was not made by AddActionButton has no entry, so ButtonAction returns null and
    // the button simply follows the idle state.
    for (QPushButton* b : findChildren<QPushButton*>()) b->setEnabled(ButtonAction(b) == actCancel ? !idle : idle);
    for (QWidget* w : findChildren<QWidget*>()) {
        if (qobject_cast<QPushButton*>(w)) continue;
        if (auto* t = qobject_cast<QToolButton*>(w)) {
            if (!t->defaultAction()) t->setEnabled(idle); // a speed button; tool bar buttons follow their actions
        } else if (qobject_cast<QRadioButton*>(w) || qobject_cast<QLineEdit*>(w) || qobject_cast<QDateTimeEdit*>(w) ||
                   qobject_cast<QComboBox*>(w) || qobject_cast<QAbstractSpinBox*>(w) || qobject_cast<QCheckBox*>(w)) {
            // the line edit inside a combo box or a spin box follows its owner
            if (qobject_cast<QLineEdit*>(w) &&
                (qobject_cast<QComboBox*>(w->parentWidget()) || qobject_cast<QAbstractSpinBox*>(w->parentWidget())))
                continue;
            w->setEnabled(idle);
        }
    }
    for (QAction* a : actList_) a->setEnabled(a == actCancel ? !idle : idle);
}

void TFormCustom::actCloseExecute() {
    // The result is set before close() so that closeEvent finds 2 and hands it on to done().
    setResult(2);
    close();
}

// Triggering a checkable action toggles it, so a second trigger would clear the mark; setting it
// here keeps it checked.
void TFormCustom::actCancelExecute() { actCancel->setChecked(true); }

void TFormCustom::setVisible(bool visible) {
    if (visible && !isVisible()) {
        // A zero result means that this showing has not been decided yet. AddActionButton and
        // closeEvent both test for it, so a value left from an earlier showing must not survive.
        setResult(0);
        // a failing show handler is reported; the window still opens
        uikit::guarded([this] { FormShow(); });
    }
    QDialog::setVisible(visible);
}

void TFormCustom::showEvent(QShowEvent* e) {
    QDialog::showEvent(e);
    // Spontaneous show events come from the window system, for example when a minimised window is
    // restored, and need no extra pass.
    if (!e->spontaneous()) appEventsMessage();
}

// QDialog::closeEvent is not called, since it would go through reject(); an accepted close goes to
// done() directly.
void TFormCustom::closeEvent(QCloseEvent* e) {
    if (!FormCloseQuery()) {
        e->ignore();
        return;
    }
    e->accept();
    if (!closing_ && isVisible()) {
        // done() hides the window and could bring in another close event; the flag keeps that one
        // from running done(), and with it FormClose, a second time.
        closing_ = true;
        // A close from the window frame arrives with result 0 and is reported as 2, the same as
        // the close action.
        done(result() ? result() : 2);
        closing_ = false;
    }
}

void TFormCustom::done(int r) {
    // The placement is stored first, while the window is still in the state the user left it in.
    FormClose();
    QDialog::done(r);
}

// QDialog calls this for the Escape key. Going through the action means that Escape does nothing
// while actClose is disabled.
void TFormCustom::reject() {
    if (actClose->isEnabled()) actClose->trigger();
}

void TFormCustom::changeEvent(QEvent* e) {
    QDialog::changeEvent(e);
    if (e->type() == QEvent::WindowStateChange) uikit::PlaceMaximized(this);
}

} // namespace hulvi
