// The base window of the reference windows and the data-processing window:
// placement per user with designed defaults, the restore-default action
// (also command 57345 of the window menu), and on the first showing the
// designed datasets created and the grids' designed layouts kept.
#pragma once

#include <QDialog>

class QAction;
class QMenu;

namespace uikit {
class TPropStorageEh;
}

namespace worga {

constexpr int SC_RESTORE_DEFAULT = 57345;

class TFmCustomForm : public QDialog {
    Q_OBJECT
public:
    explicit TFmCustomForm(QWidget* owner = nullptr);
    ~TFmCustomForm() override;

    uikit::TPropStorageEh* PropStorageEh = nullptr;
    QAction* actRestoreDefault = nullptr;

    QMenu* WindowMenu() const { return windowMenu_; }
    void WMSysCommand(int command);
    virtual void actRestoreDefaultExecute();
    bool FirstShow() const { return FFirstShow; }

protected:
    virtual void FormShow();
    virtual void FormClose();
    void setVisible(bool visible) override;
    void done(int r) override;
    void changeEvent(QEvent* e) override;

    bool FFirstShow = true;

private:
    QMenu* windowMenu_ = nullptr;
};

} // namespace worga
