/*
 * Adds a dataset, a tool bar, a client area and a row of buttons to the base window, and ties the
 * window to an edit box and a speed button elsewhere. A double click in the edit or a click on the
 * speed button opens the window modally through OnShowModal. Descendants put their control in with
 * SetClientControl and report the choice with SetSelectionResult, which stores the keys in the
 * edit's Hint and readable values in its Text. Both bound controls are held by QPointer, so they
 * may be destroyed before this window.
 */
#include "Hulvi/Form_CustomReference.h"

#include "cds/ClientDataSet.h"
#include "rtl/StringList.h"
#include "uikit/Dialogs.h"

#include <QAbstractButton>
#include <QAction>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

namespace hulvi {

QString Hint(const QWidget* control) { return control ? control->toolTip() : QString(); }

void SetHint(QWidget* control, const QString& hint) {
    if (control) control->setToolTip(hint);
}

namespace {
QString commaText(const QStringList& items) {
    rtl::TStringList list;
    for (const QString& s : items) list.Add(s);
    return list.CommaText();
}
} // namespace

void SetSelectionResult(QLineEdit* edit, const QStringList& keys, cds::TClientDataSet& ds, const QString& keyField,
                        const QString& resField) {
    // The Hint gets every key, including those that are not found in the dataset below and so add
    // nothing to the text.
    const QString keysText = commaText(keys);
    SetHint(edit, keysText);
    if (resField == keyField) {
        edit->setText(keysText);
        return;
    }
    if (keys.isEmpty()) {
        edit->setText(QString());
        return;
    }
    cds::TField* res = ds.FieldByName(resField);
    // For a text field with values A and B the string grows from " to "A to "A","B and gets its
    // last quote at the end. For a number field the quote is empty and the result is like 5,7.
    const QString quote = res->IsString() ? QStringLiteral("\"") : QString();
    QString text = quote;
    ds.DisableControls();
    try {
        // Locate moves the cursor, so the position is kept and restored; -1 stands for no position
        // to return to.
        const cds::TBookmark keep = ds.Active() && !ds.IsEmpty() ? ds.Bookmark() : -1;
        for (const QString& key : keys) {
            if (!ds.Locate(keyField, rtl::Variant(key))) continue;
            if (text.size() > quote.size()) text += quote + QLatin1Char(',') + quote;
            text += res->AsString();
        }
        if (keep >= 0 && ds.BookmarkValid(keep)) ds.GotoBookmark(keep);
    } catch (...) {
        // DisableControls must be matched on the failing path too, or the attached controls would
        // stay cut off from the dataset.
        ds.EnableControls();
        throw;
    }
    ds.EnableControls();
    edit->setText(text + quote);
}

TFormCustomReference::TFormCustomReference(QWidget* owner) : TFormCustom(owner) {
    setObjectName(QStringLiteral("FormCustomReference"));
    setWindowTitle(QStringLiteral("FormCustomReference"));
    resize(495, 335);

    pnlTollBar = new QWidget(this);
    pnlTollBar->setObjectName(QStringLiteral("pnlTollBar"));
    pnlTollBar->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    auto* tl = new QHBoxLayout(pnlTollBar);
    tl->setContentsMargins(0, 0, 0, 0);
    tbActions = new QToolBar(pnlTollBar);
    tbActions->setObjectName(QStringLiteral("tbActions"));
    tbActions->setIconSize(QSize(32, 32));
    tbActions->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    tbActions->setFixedHeight(38 + 4);
    tbActions->addAction(actRefresh);
    tlbRefresh = qobject_cast<QToolButton*>(tbActions->widgetForAction(actRefresh));
    if (tlbRefresh) tlbRefresh->setObjectName(QStringLiteral("tlbRefresh"));
    tl->addWidget(tbActions);
    Body()->addWidget(pnlTollBar);

    content_ = new QVBoxLayout;
    content_->setContentsMargins(0, 0, 0, 0);
    content_->setSpacing(0);
    Body()->addLayout(content_, 1);
    // an empty client area still takes the free space (descendants put their control in it)
    content_->addStretch(1);

    pnlButton = new QWidget(this);
    pnlButton->setObjectName(QStringLiteral("pnlButton"));
    pnlButton->setFixedHeight(33);
    auto* bl = new QHBoxLayout(pnlButton);
    bl->setContentsMargins(4, 2, 4, 2);
    bl->addStretch(1);
    btnSelect = AddActionButton(pnlButton, QStringLiteral("btnSelect"), actSelect, 1);
    btnSelect->setDefault(true);
    btnSelect->setAutoDefault(true);
    // The result 0 keeps this button from ending the window itself: actCloseExecute already does
    // so with result 2. btnSelect passes 1, as selecting alone does not call done().
    btnClose = AddActionButton(pnlButton, QStringLiteral("btnClose"), actClose, 0);
    bl->addWidget(btnSelect);
    bl->addWidget(btnClose);
    Body()->addWidget(pnlButton);

    cdsData = new cds::TClientDataSet(this);
    cdsData->setObjectName(QStringLiteral("cdsData"));
    actRefresh->setShortcut(QKeySequence(Qt::Key_F5));

    // FormCreate
    FCreateDataSet = true;
    SQLTextParams = rtl::Variant::Null();
}

TFormCustomReference::~TFormCustomReference() {
    // The edit belongs to another window and may outlive this one; if it has gone already, the
    // QPointer is null.
    if (FEdit) FEdit->removeEventFilter(this);
}

void TFormCustomReference::SetClientControl(QWidget* control) {
    // the stretch that held the empty area goes
    if (content_->count() > 0 && content_->itemAt(0)->spacerItem()) delete content_->takeAt(0);
    // Index 0 keeps the main control above the panels that a descendant adds to Content().
    content_->insertWidget(0, control, 1);
}

void TFormCustomReference::FormShow() {
    TFormCustom::FormShow();
    cds::TClientDataSet* ds = DoGetDataSet();
    // Opens an empty dataset when fields are defined but nothing has opened it. FCreateDataSet
    // limits this to the first showing.
    if (FCreateDataSet && ds && ds->FieldCount() != 0 && !ds->Active()) ds->CreateDataSet();
    FCreateDataSet = false;
}

void TFormCustomReference::SetEdit(QLineEdit* Value) {
    // The old edit is released first; without that it would still open this window. Passing null
    // just unbinds.
    if (FEdit) FEdit->removeEventFilter(this);
    FEdit = Value;
    if (FEdit) FEdit->installEventFilter(this);
}

void TFormCustomReference::SetSpeedButton(QAbstractButton* Value) {
    // A null slot removes every clicked connection from the old button to this window, which also
    // prevents a double opening when the same button is set again.
    if (FSpeedButton) disconnect(FSpeedButton, &QAbstractButton::clicked, this, nullptr);
    FSpeedButton = Value;
    if (FSpeedButton) connect(FSpeedButton, &QAbstractButton::clicked, this, [this] { OnShowModal(); });
}

bool TFormCustomReference::eventFilter(QObject* watched, QEvent* event) {
    // The event type is tested first: comparing with FEdit casts to QLineEdit, which is wrong for
    // the events the edit still sends from its QWidget destructor.
    const QEvent::Type type = event->type();
    if ((type == QEvent::KeyPress || type == QEvent::MouseButtonDblClick) && watched == FEdit) {
        // Delete clears the keys and the text together, since removing single characters would
        // leave the Hint out of step with the Text. Returning true keeps the edit from handling
        // the key as well.
        if (type == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Delete) {
            SetHint(FEdit, QString());
            FEdit->setText(QString());
            return true;
        }
        if (type == QEvent::MouseButtonDblClick) {
            OnShowModal();
            return true;
        }
    }
    return TFormCustom::eventFilter(watched, event);
}

void TFormCustomReference::OnShowModal() { uikit::dialogs().execDialog(*this); }

} // namespace hulvi
