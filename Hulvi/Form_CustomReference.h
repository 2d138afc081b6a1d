// The reference window: the base window with a client dataset filled by a
// server query (SQLText, SQLTextParams) and an optional binding to an edit
// box and a speed button of another window. The selection travels through
// the bound controls' hints (Hint = tool tip): the edit's Hint holds the
// chosen keys as comma text and its Text their result-field values; the
// speed button's Hint holds the current key.
#pragma once

#include "Hulvi/Form_Custom.h"
#include "rtl/Variant.h"

#include <QAbstractButton>
#include <QLineEdit>
#include <QPointer>

class QToolBar;
class QVBoxLayout;
class QToolButton;

namespace cds {
class TClientDataSet;
}

namespace hulvi {

// The Hint of a control (its tool tip).
QString Hint(const QWidget* control);
void SetHint(QWidget* control, const QString& hint);

// The result text of a selection: edit's Hint := keys as comma text; edit's
// Text := the keys themselves when the result field is the key field, else
// the result-field values of the keys found (text values each in double
// quotes, separated by commas). Keys not found are skipped.
void SetSelectionResult(QLineEdit* edit, const QStringList& keys, cds::TClientDataSet& ds, const QString& keyField,
                        const QString& resField);

class TFormCustomReference : public TFormCustom {
    Q_OBJECT
public:
    explicit TFormCustomReference(QWidget* owner = nullptr);
    ~TFormCustomReference() override;

    QWidget* pnlTollBar = nullptr;
    QToolBar* tbActions = nullptr;
    QToolButton* tlbRefresh = nullptr;
    QWidget* pnlButton = nullptr;
    QPushButton* btnClose = nullptr;
    QPushButton* btnSelect = nullptr;
    cds::TClientDataSet* cdsData = nullptr;

    QLineEdit* Edit() const { return FEdit; }
    virtual void SetEdit(QLineEdit* Value);
    QAbstractButton* SpeedButton() const { return FSpeedButton; }
    virtual void SetSpeedButton(QAbstractButton* Value);
    QString EditResFieldName;
    QString SQLText;
    rtl::Variant SQLTextParams;

    // The lookup dataset (the tree's in tree windows).
    virtual cds::TClientDataSet* DoGetDataSet() { return cdsData; }
    // Shows the window modally through the dialog service; the result is not used.
    void OnShowModal();

protected:
    void FormShow() override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    // Where descendants put their main control (between the tool bar and the buttons).
    QVBoxLayout* Content() const { return content_; }
    // Puts the main control of a descendant into the client area.
    void SetClientControl(QWidget* control);

    bool FCreateDataSet = true;
    QPointer<QLineEdit> FEdit;
    QPointer<QAbstractButton> FSpeedButton;

private:
    QVBoxLayout* content_ = nullptr;
};

} // namespace hulvi
