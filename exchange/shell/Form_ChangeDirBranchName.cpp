/*
 * Asks for a name and closes as accepted once the name passes a check. Text changes, SetName and
 * save attempts all run DoValid, which takes the trimmed text, asks the caller's OnValidate and
 * sets the save button to match. A caller sets OnValidate, presets a name, runs Execute and reads
 * GetName when that returned true. The frame builder and the Enter test also serve the dialog that
 * picks a branch.
 */
#include "exchange/shell/Form_ChangeDirBranchName.h"

#include "rtl/Exception.h"
#include "uikit/Dialogs.h"
#include "uikit/ExceptionHook.h"
#include "uikit/FormPlacement.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace qimexch {

namespace {
[[noreturn]] void raiseIn(const char* unit, const char* cls, const char* method) {
    rtl::RaiseMethod(QString::fromLatin1(unit), QString::fromLatin1(cls), QString::fromLatin1(method));
}

} // namespace

// The buttons are handed back through the references, so a caller must make this call before it
// connects save or runs a check that enables it. Of the two buttons just close is wired here, to
// reject. The layout is installed on d, which must not have one yet.
void BuildBranchDialogFrame(QDialog* d, QWidget* field, QPushButton*& save, QPushButton*& close) {
    d->setMinimumWidth(360);
    d->setFixedHeight(145);
    auto* layout = new QVBoxLayout(d);
    auto* label = new QLabel(QStringLiteral("Наименование настроек"), d);
    label->setBuddy(field);
    layout->addWidget(label);
    layout->addWidget(field);
    layout->addStretch(1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    save = new QPushButton(QStringLiteral("Сохранить"), d);
    save->setObjectName(QStringLiteral("btnSave"));
    save->setDefault(true);
    close = new QPushButton(QStringLiteral("Закрыть"), d);
    close->setObjectName(QStringLiteral("btnClose"));
    QObject::connect(close, &QPushButton::clicked, d, &QDialog::reject);
    buttons->addWidget(save);
    buttons->addWidget(close);
    layout->addLayout(buttons);
}

bool IsEnterKey(const QKeyEvent* e) { return e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter; }

// ---------------------------------------------------------------- naming a branch

TChangeDirBranchNameForm::TChangeDirBranchNameForm(QWidget* owner) : QDialog(owner) {
    setObjectName(QStringLiteral("ChangeDirBranchNameForm"));
    setWindowTitle(QStringLiteral("Название настроек истории каталогов"));
    edName = new QLineEdit(this);
    edName->setObjectName(QStringLiteral("edName"));
    BuildBranchDialogFrame(this, edName, btnSave, btnClose);
    connect(edName, &QLineEdit::textChanged, this, [this] { uikit::guarded([this] { DoValid(false); }); });
    connect(btnSave, &QPushButton::clicked, this, [this] { uikit::guarded([this] { saveClick(); }); });
    // OnValidate cannot be set yet, so this first check sees an empty field and just turns the
    // save button off.
    DoValid(false);
}

void TChangeDirBranchNameForm::SetName(const QString& name) {
    edName->setText(name);
    // setText signals nothing when the text stays the same, so the explicit check is needed when
    // OnValidate was given after the last one.
    DoValid(false);
}

QString TChangeDirBranchNameForm::GetName() const { return edName->text().trimmed(); }

bool TChangeDirBranchNameForm::DoValid(bool showMessage) {
    try {
        bool result = false;
        const QString name = GetName();
        if (!name.isEmpty()) {
            bool valid = false;
            if (OnValidate) OnValidate(name, valid);
            if (!OnValidate || valid)
                result = true;
            else if (showMessage)
                uikit::dialogs().messageBox(this, QMessageBox::Information, windowTitle(),
                                            QStringLiteral("Уже есть такое название в списке."), QMessageBox::Ok,
                                            QMessageBox::Ok);
        }
        btnSave->setEnabled(result);
        return result;
    } catch (...) { raiseIn("Form_ChangeDirBranchName", "TChangeDirBranchNameForm", "DoValid"); }
}

void TChangeDirBranchNameForm::saveClick() {
    if (DoValid(true)) accept();
}

void TChangeDirBranchNameForm::keyPressEvent(QKeyEvent* e) {
    // Enter anywhere in the dialog saves, after the check
    if (IsEnterKey(e)) {
        // The check runs even while the save button is disabled, so Enter on a refused name brings
        // up the message that is held back during typing.
        uikit::guarded([this] { saveClick(); });
        return;
    }
    QDialog::keyPressEvent(e);
}

bool TChangeDirBranchNameForm::Execute() {
    uikit::CenterOnWorkArea(this);
    return uikit::dialogs().execDialog(*this) == QDialog::Accepted;
}

} // namespace qimexch
