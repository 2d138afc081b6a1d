// The window that planning-exchange scripts use while they process data: a
// progress bar, a status line, an info label and a version label, a start
// and a cancel button, and two text logs (system.log and user.log) in a
// work folder. The script marks a task as running (InProcess) and calls
// CheckInProcess from its loops; the cancel button stops the task after a
// question.
#pragma once

#include "Worga/Fm_CustomForm.h"

#include <QList>

#include <functional>

class QFrame;
class QLabel;
class QProgressBar;
class QPushButton;
class QStatusBar;

namespace worga {

class TFmStdDataForm : public TFmCustomForm {
    Q_OBJECT
public:
    explicit TFmStdDataForm(QWidget* owner = nullptr);
    ~TFmStdDataForm() override;

    QFrame* bvlBevel = nullptr;
    QLabel* lblProgress = nullptr;
    QProgressBar* pnlProgress = nullptr;
    QLabel* lblInfo = nullptr;
    QLabel* lblVer = nullptr;
    QStatusBar* pnlStat = nullptr;
    QPushButton* btnStart = nullptr;
    QPushButton* btnCancel = nullptr;
    QAction* actStart = nullptr;
    QAction* actCancel = nullptr;

    void SetProgressPos(int Value);
    // Raises when MaxValue is below MinValue.
    void SetProgressMinMax(int MinValue, int MaxValue);
    void WriteSysLog(const QString& S);
    // Written to the system log, then to the user log.
    void WriteUserLog(const QString& S);
    // Lets pending events run; true while the task runs, else the user log
    // gets the cancel text and the same text is raised.
    bool CheckInProcess();
    // Disables the window's direct child controls except those listed (the
    // window's own status controls are always left enabled).
    void DisableControls(QList<QWidget*> SkipControls);
    // Enables again what DisableControls disabled, except those listed.
    void EnableControls(const QList<QWidget*>& SkipControls);

    QString WorkDir() const { return FWorkDir; }
    // A folder with a trailing separator; an empty text means the current folder.
    void SetWorkDir(const QString& dir);
    QString SystemLog, UserLog;
    QString StatusText() const { return FStatusText; }
    void SetStatusText(const QString& text);
    QString InfoText() const { return FInfoText; }
    void SetInfoText(const QString& text);
    QString Ver() const { return FVer; }
    void SetVer(const QString& text);
    bool InProcess = false;
    std::function<void(QObject* sender)> OnInitFields;

    void actCancelExecute();
    void actRestoreDefaultExecute() override;

protected:
    void FormShow() override;
    void reject() override;

private:
    QString FWorkDir, FVer, FStatusText, FInfoText;
};

// Sets a control's enabled state; edit and combo boxes also get the window
// background colour when enabled and the button face when disabled.
void EnableControl(QWidget* Control, bool Enabled);
// Disables (or enables again) the direct child controls of Container that
// are not in SkipControls; only controls this routine disabled are enabled
// again, and a control someone else disabled stays untouched.
void SetControlsEnabledState(bool Enabled, const QList<QWidget*>& SkipControls, QWidget* Container);

} // namespace worga
