/*
 * Builds the modal comment dialog and registers it as the instance that FmRemark() returns.
 * Showing it passes through setVisible, which runs FormShow to restore the stored width and
 * history before the window appears; accept and reject both end in done, which stores them again.
 * ButtonOk stays disabled while the trimmed text is empty, and a confirmed text joins the history
 * only if no entry equals it regardless of case.
 */
#include "exchange/windows/Fm_Remark.h"

#include "uikit/Dialogs.h"
#include "uikit/PropStorage.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

namespace exchange {

namespace {
// The holder is a function-local static, made at the first call, and a QPointer, so it reads null
// once the dialog is destroyed.
QPointer<TFmRemark>& instance() {
    static QPointer<TFmRemark> remark;
    return remark;
}
} // namespace

TFmRemark* FmRemark() { return instance().data(); }

TFmRemark::TFmRemark(QWidget* owner) : QDialog(owner) {
    setObjectName(QStringLiteral("FmRemark"));
    setWindowTitle(QStringLiteral("Введите комментарий"));
    setWindowFlags(Qt::Dialog | Qt::WindowSystemMenuHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    setMinimumWidth(455);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 4, 6, 6);
    layout->setSpacing(4);
    GroupBox = new QGroupBox(QStringLiteral("Комментарий:"), this);
    GroupBox->setObjectName(QStringLiteral("GroupBox"));
    auto* gl = new QHBoxLayout(GroupBox);
    gl->setContentsMargins(6, 2, 6, 4);
    ComboBox = new QComboBox(GroupBox);
    ComboBox->setObjectName(QStringLiteral("ComboBox"));
    ComboBox->setEditable(true);
    ComboBox->setInsertPolicy(QComboBox::NoInsert); // the history grows on OK only
    SpeedButton = new QToolButton(GroupBox);
    SpeedButton->setObjectName(QStringLiteral("SpeedButton"));
    SpeedButton->setAutoRaise(true);
    SpeedButton->setIcon(style()->standardIcon(QStyle::SP_DialogResetButton));
    SpeedButton->setToolTip(QStringLiteral("Очистить историю"));
    gl->addWidget(ComboBox, 1);
    gl->addWidget(SpeedButton);
    layout->addWidget(GroupBox);

    auto* bottom = new QHBoxLayout;
    CheckBox = new QCheckBox(QStringLiteral("Применить ко всем документам"), this);
    CheckBox->setObjectName(QStringLiteral("CheckBox"));
    ButtonOk = new QPushButton(QStringLiteral("Ок"), this);
    ButtonOk->setObjectName(QStringLiteral("ButtonOk"));
    ButtonOk->setDefault(true);
    ButtonCancel = new QPushButton(QStringLiteral("Отмена"), this);
    ButtonCancel->setObjectName(QStringLiteral("ButtonCancel"));
    bottom->addWidget(CheckBox, 1);
    bottom->addWidget(ButtonOk);
    bottom->addWidget(ButtonCancel);
    layout->addLayout(bottom);
    resize(464, 89);

    PropStorageEh = new uikit::TPropStorageEh(this);
    PropStorageEh->Section = objectName();
    PropStorageEh->StoredProps = {QStringLiteral("<P>.Height"), QStringLiteral("<P>.Width"),
                                  QStringLiteral("<P>.PixelsPerInch"), QStringLiteral("ComboBox.Items")};

    connect(ButtonOk, &QPushButton::clicked, this, [this] { ButtonOkClick(); });
    connect(ButtonCancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(SpeedButton, &QToolButton::clicked, this, [this] { SpeedButtonClick(); });
    connect(ComboBox, &QComboBox::editTextChanged, this, [this] { ApplicationEventsMessage(); });
    // The dialog constructed last becomes the registered one, which is why the destructor clears
    // the holder only when it still points at itself.
    instance() = this;
}

TFmRemark::~TFmRemark() {
    if (instance() == this) instance() = nullptr;
}

bool TFmRemark::ShowModal() { return uikit::dialogs().execDialog(*this) == QDialog::Accepted; }

QStringList TFmRemark::History() const {
    QStringList items;
    for (int i = 0; i < ComboBox->count(); ++i) items << ComboBox->itemText(i);
    return items;
}

void TFmRemark::setVisible(bool visible) {
    // Only the change from hidden to shown runs FormShow; a repeated setVisible(true) must not
    // load the stored values over what the user has typed.
    if (visible && !isVisible()) FormShow();
    QDialog::setVisible(visible);
}

void TFmRemark::FormShow() {
    // only the width may change
    setMinimumHeight(0);
    // The previous showing left a fixed height behind; both limits are lifted first, or adjustSize
    // could not work out the natural height again.
    setMaximumHeight(QWIDGETSIZE_MAX);
    adjustSize();
    // The height is measured before LoadProperties because the stored properties include a height
    // too; setFixedHeight(h) then overrides the stored one and only the width survives.
    const int h = std::max(height(), sizeHint().height());
    PropStorageEh->LoadProperties();
    setFixedHeight(h);
    if (width() < 455) resize(455, h);
    if (ComboBox->currentText().isEmpty())
        ComboBox->setFocus();
    else
        CheckBox->setFocus();
    // Loading may leave the edit text as it was, so editTextChanged may not fire; the button state
    // is therefore set once by hand.
    ApplicationEventsMessage();
}

void TFmRemark::ApplicationEventsMessage() { ButtonOk->setEnabled(!ComboBox->currentText().trimmed().isEmpty()); }

void TFmRemark::ButtonOkClick() {
    const QString text = ComboBox->currentText().trimmed();
    if (text.isEmpty()) return; // an empty comment is never confirmed
    ComboBox->setEditText(text);
    bool known = false;
    // The search ignores case: with "Ошибка" in the history, confirming "ошибка" adds no entry but
    // still leaves "ошибка" as the edit text.
    for (int i = 0; i < ComboBox->count() && !known; ++i)
        known = ComboBox->itemText(i).compare(text, Qt::CaseInsensitive) == 0;
    if (!known) {
        ComboBox->addItem(text);
        ComboBox->setEditText(text);
    }
    accept();
}

void TFmRemark::SpeedButtonClick() {
    ComboBox->clear();
    ComboBox->setEditText(QString());
}

void TFmRemark::FormClose() { PropStorageEh->SaveProperties(); }

void TFmRemark::done(int r) {
    FormClose();
    QDialog::done(r);
}

} // namespace exchange
