// The comment dialog: the one small modal window in which the user types the
// comment of a declined document. It keeps the comments confirmed before as
// the drop-down history (per user, across program runs) and offers to apply
// one comment to every document of a run. The main window makes the one
// instance at start; FmRemark() finds it.
#pragma once

#include <QDialog>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QPushButton;
class QToolButton;

namespace uikit {
class TPropStorageEh;
}

namespace exchange {

class TFmRemark : public QDialog {
    Q_OBJECT
public:
    explicit TFmRemark(QWidget* owner = nullptr);
    ~TFmRemark() override;

    QGroupBox* GroupBox = nullptr;
    QComboBox* ComboBox = nullptr;
    QCheckBox* CheckBox = nullptr;
    QToolButton* SpeedButton = nullptr;
    QPushButton* ButtonOk = nullptr;
    QPushButton* ButtonCancel = nullptr;
    uikit::TPropStorageEh* PropStorageEh = nullptr;

    // Shows the dialog modally (through the dialog service); true for OK.
    bool ShowModal();
    // The history, oldest first.
    QStringList History() const;

    void FormShow();
    void ApplicationEventsMessage();
    void ButtonOkClick();
    void SpeedButtonClick();
    void FormClose();

protected:
    void setVisible(bool visible) override;
    void done(int r) override;
};

// The program's comment dialog (null before the main window made it).
TFmRemark* FmRemark();

} // namespace exchange
