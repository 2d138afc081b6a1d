/*
 * Lets the user pick a name from a list or type another, and accepts whatever is not blank.
 * SetNames fills the list, edits and save attempts go through DoValid, and GetName gives the
 * trimmed text after Execute returned true. The frame and the Enter test come from the naming
 * dialog's code.
 */
#include "exchange/shell/Form_ChoiseDirBranchName.h"

#include "exchange/shell/Form_ChangeDirBranchName.h"
#include "uikit/Dialogs.h"
#include "uikit/ExceptionHook.h"
#include "uikit/FormPlacement.h"

#include <QComboBox>
#include <QKeyEvent>
#include <QPushButton>

namespace qimexch {

// ---------------------------------------------------------------- picking a branch

TChoiseDirBranchNameForm::TChoiseDirBranchNameForm(QWidget* owner) : QDialog(owner) {
    setObjectName(QStringLiteral("ChoiseDirBranchNameForm"));
    setWindowTitle(QStringLiteral("Выбор настроек истории каталогов"));
    cbName = new QComboBox(this);
    cbName->setObjectName(QStringLiteral("cbName"));
    cbName->setEditable(true);
    // Typed text stays in the edit field and is not added to the list on Enter.
    cbName->setInsertPolicy(QComboBox::NoInsert);
    BuildBranchDialogFrame(this, cbName, btnSave, btnClose);
    connect(cbName, &QComboBox::editTextChanged, this, [this] { DoValid(); });
    connect(btnSave, &QPushButton::clicked, this, [this] { uikit::guarded([this] { saveClick(); }); });
    DoValid();
}

void TChoiseDirBranchNameForm::SetNames(const QString& text) {
    cbName->clear();
    cbName->addItems(text.split(QLatin1Char('\n'), Qt::SkipEmptyParts));
    // Filling an empty combo box selects its first item; this and the next line undo that, so the
    // user starts with no name. The text "A\n\nB" gives two items, A and B.
    cbName->setCurrentIndex(-1);
    cbName->setEditText(QString());
    DoValid();
}

QString TChoiseDirBranchNameForm::GetName() const { return cbName->currentText().trimmed(); }

bool TChoiseDirBranchNameForm::DoValid() {
    const bool result = !GetName().isEmpty();
    btnSave->setEnabled(result);
    return result;
}

void TChoiseDirBranchNameForm::saveClick() {
    if (DoValid()) accept();
}

void TChoiseDirBranchNameForm::keyPressEvent(QKeyEvent* e) {
    if (IsEnterKey(e)) {
        uikit::guarded([this] { saveClick(); });
        return;
    }
    QDialog::keyPressEvent(e);
}

bool TChoiseDirBranchNameForm::Execute() {
    uikit::CenterOnWorkArea(this);
    return uikit::dialogs().execDialog(*this) == QDialog::Accepted;
}

} // namespace qimexch
