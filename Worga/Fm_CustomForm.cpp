/*
 * Gives a dialog window a remembered placement and remembered grid layouts, with a command that
 * brings the designed state back. The first showing stores the grids' designed layouts as defaults
 * and then loads the user's; closing through done saves the user's state. Grids and datasets are
 * found with findChildren at those moments, so a descendant has to create them before the first
 * showing.
 */
#include "Worga/Fm_CustomForm.h"

#include "cds/ClientDataSet.h"
#include "uikit/DBGridEh.h"
#include "uikit/ExceptionHook.h"
#include "uikit/FormPlacement.h"
#include "uikit/PropStorage.h"
#include "uikit/Screen.h"

#include <QAction>
#include <QEvent>
#include <QKeySequence>
#include <QMenu>
#include <QShortcut>

namespace worga {

namespace {
// Grid layouts are kept per window (the grids of different windows share their names).
QString gridKey(bool defaults, const QWidget* form) {
    // The object name is part of the key, so renaming a window class's object name loses its saved
    // layouts.
    return uikit::PlacementRegistryPath(defaults) + u'\\' + form->objectName();
}
} // namespace

TFmCustomForm::TFmCustomForm(QWidget* owner) : QDialog(owner) {
    setObjectName(QStringLiteral("FmCustomForm"));
    setWindowFlags(Qt::Window | Qt::WindowSystemMenuHint | Qt::WindowMaximizeButtonHint | Qt::WindowCloseButtonHint);
    PropStorageEh = new uikit::TPropStorageEh(this);
    PropStorageEh->setObjectName(QStringLiteral("PropStorageEh"));
    PropStorageEh->StoredProps = {QStringLiteral("<P>.Height"),        QStringLiteral("<P>.Left"),
                                  QStringLiteral("<P>.PixelsPerInch"), QStringLiteral("<P>.Top"),
                                  QStringLiteral("<P>.Width"),         QStringLiteral("<P>.WindowState")};
    actRestoreDefault = new QAction(QStringLiteral("Восстановить по умолчанию"), this);
    actRestoreDefault->setObjectName(QStringLiteral("actRestoreDefault"));
    actRestoreDefault->setToolTip(actRestoreDefault->text());
    connect(actRestoreDefault, &QAction::triggered, this, [this] { actRestoreDefaultExecute(); });

    // FormCreate: the window menu gets a separator and the restore command
    windowMenu_ = new QMenu(this);
    windowMenu_->setObjectName(QStringLiteral("WindowMenu"));
    windowMenu_->addSeparator();
    QAction* restore = windowMenu_->addAction(actRestoreDefault->text());
    restore->setData(SC_RESTORE_DEFAULT);
    connect(windowMenu_, &QMenu::triggered, this, [this](QAction* a) {
        // The command number travels as the action's data; menu entries without data are ignored.
        if (a->data().isValid()) WMSysCommand(a->data().toInt());
    });
    auto* menuKey = new QShortcut(QKeySequence(Qt::ALT | Qt::Key_Space), this);
    connect(menuKey, &QShortcut::activated, this, [this] { windowMenu_->popup(mapToGlobal(QPoint(0, 0))); });
    FFirstShow = true;
}

TFmCustomForm::~TFmCustomForm() = default;

void TFmCustomForm::setVisible(bool visible) {
    // Runs only on the change from hidden to shown, and before the window appears, so layouts are
    // already in place. The result of an earlier showing is cleared first.
    if (visible && !isVisible()) {
        setResult(0);
        uikit::guarded([this] { FormShow(); });
    }
    QDialog::setVisible(visible);
}

void TFmCustomForm::FormShow() {
    if (FFirstShow) {
        for (cds::TClientDataSet* ds : findChildren<cds::TClientDataSet*>())
            if (!ds->Active() && ds->FieldCount() > 0) ds->CreateDataSet();
        for (uikit::TDBGridEh* grid : findChildren<uikit::TDBGridEh*>()) {
            // The designed layout must be saved before the user's is loaded, or the user's would
            // become the default.
            grid->SaveLayout(gridKey(true, this));
            grid->RestoreLayout(gridKey(false, this));
        }
        uikit::PlacementFirstShow(this, *PropStorageEh);
    }
    // Reached only when nothing above has thrown, so a failed first showing is tried again next
    // time.
    FFirstShow = false;
}

void TFmCustomForm::FormClose() {
    for (uikit::TDBGridEh* grid : findChildren<uikit::TDBGridEh*>()) grid->SaveLayout(gridKey(false, this));
    if (PropStorageEh->Section.isEmpty()) PropStorageEh->Section = objectName();
    PropStorageEh->SaveProperties();
}

void TFmCustomForm::done(int r) {
    // QDialog's accept and reject also end in done, so the state is saved on those ways out too,
    // while the window is still shown.
    FormClose();
    QDialog::done(r);
}

void TFmCustomForm::WMSysCommand(int command) {
    if (command == SC_RESTORE_DEFAULT) actRestoreDefault->trigger();
}

void TFmCustomForm::actRestoreDefaultExecute() {
    uikit::PlacementRestoreDefaults(this, *PropStorageEh);
    for (uikit::TDBGridEh* grid : findChildren<uikit::TDBGridEh*>()) grid->RestoreLayout(gridKey(true, this));
}

void TFmCustomForm::changeEvent(QEvent* e) {
    QDialog::changeEvent(e);
    if (e->type() == QEvent::WindowStateChange) uikit::PlaceMaximized(this);
}

} // namespace worga
