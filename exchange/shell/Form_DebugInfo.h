#pragma once
// The developer window "Отладочная информация": a diagnostic log that the
// main window and the document windows write to (also while it is hidden), a
// query runner and a few switches. One window per process; it opens with
// Ctrl+Shift+Alt+F12, and only for a user with the server's developer right
// or when the developer-mode setting is on.

#include <QDialog>
#include <QPointer>

#include <deque>

class QCheckBox;
class QComboBox;
class QDateEdit;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QSpinBox;
class QTabWidget;

namespace rtl {
using TDateTime = double;
}

namespace qimexch {

class TDebugInfoForm : public QDialog {
    Q_OBJECT
public:
    explicit TDebugInfoForm(QWidget* owner = nullptr);
    ~TDebugInfoForm() override;

    // ---- class-level operations ----
    static void InitialDebugInfo();
    static void ShowDebugInfo();
    static void AddInfo(QObject* sender, const QString& text, bool newBlock);
    // Fmt holds one "%s" (or none): anything else fails under "AddInfo format str".
    static void AddInfoFmt(QObject* sender, const QString& fmt, bool newBlock, const QString& arg);
    static bool CfgEditorFullMode();
    static bool CfgEditorDevelopMode();
    static bool CfgEditorRunScriptByConfig();
    static TDebugInfoForm* Instance();
    // Whether the key combination may open the window (server right or setting).
    static void SetDeveloperAllowed(bool allowed);
    static bool DeveloperAllowed();
    // Frees the window (program end, tests).
    static void FreeDebugInfo();
    // The 22-character stamp "yyyy/mm/dd  hh:nn:ss: " of a time.
    static QString Stamp(rtl::TDateTime time);

    void DoAddInfo(QObject* sender, const QString& text, bool newBlock);

    // ---- handlers ----
    void bbClearLogClick();
    void bbQueryResultClick();
    void bbTest1Click();
    void bbSaveResultClick();
    void bbChangeWorkDateClick();
    void bbRefreshClick();
    void bbApplyClick();
    void BitBtn1Click();
    void bbResetScriptClick();
    void cbCfgModeClick();

    QTabWidget* PageControl;
    QPlainTextEdit* MemoLog;
    QPushButton* bbClearLog;
    QComboBox* cbKbkCode;
    QPushButton* BitBtn1;
    QDateEdit* dtpWorkDate;
    QPushButton* bbChangeWorkDate;
    QSpinBox* seRecCountLoadCach;
    QSpinBox* seCachSize;
    QPushButton* bbRefresh;
    QPushButton* bbApply;
    QPushButton* bbResetScript;
    QCheckBox* cbCfgFullMode;
    QCheckBox* cbCfgDevelopMode;
    QCheckBox* cbCfgRunScript;
    QTabWidget* PageControlQuery;
    QPlainTextEdit* MemoQuery;
    QPushButton* bbTest1;
    QPlainTextEdit* MemoParams;
    QComboBox* cbQueryKind;
    QPushButton* bbQueryResult;
    QPushButton* bbSaveResult;
    QPlainTextEdit* MemoResult;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    // The log's lines while the window is hidden (an unattended run, a desk
    // where nobody opened it): its last lines, as many as the log keeps, laid
    // out only when the window is shown.
    void PutPendingLines();
    std::deque<QString> FPendingLines;
    const QEvent* FLastChord = nullptr;
};

} // namespace qimexch
