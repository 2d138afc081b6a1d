// The choice among named connections of the connections file: the chosen
// section's lines replace the settings file. Passwords of the settings are
// never shown: "password=" lines appear masked and keep their value.
#pragma once

#include "QimLib/Kandri.h"

#include <QDialog>

#include <optional>

class QLabel;
class QListWidget;
class QPlainTextEdit;
class QPushButton;
class QStatusBar;
class QTabWidget;
class QWidget;

namespace qimlib {

class TClientIniParamsExForm : public QDialog {
    Q_OBJECT
public:
    explicit TClientIniParamsExForm(QWidget* owner = nullptr);

    QListWidget* cList;
    QTabWidget* cpControl;
    QWidget* ctabCurr;
    QWidget* ctabChoice;
    QPlainTextEdit* cmmCurr;
    QPlainTextEdit* cmmConfig;
    QPushButton* cbbOk;
    QPushButton* cbbCancel;
    QLabel* Label1;
    QWidget* cpnControlEx;
    QPushButton* cbbBuildAdd;
    QPushButton* cbbBuild;
    QStatusBar* StatusBar1;

    void SetIniFileName(const QString& fileName);
    void SetCurrentCfg(const QString& text);
    void Load(TConnectionsFile& connections);
    void cListClick();
    // Applies the chosen connection; false when nothing is chosen.
    bool cbbOkClick();
    void cbbBuildClick(bool append);
    // The settings text to write (passwords as they were).
    QString ChosenText() const;

    // The class-level choice: the window over a loaded connections file;
    // the new settings text when a connection was applied.
    static std::optional<QString> ChoiceClientIniParams(const QString& settingsFile, const QString& currentText,
                                                        TConnectionsFile& connections);

protected:
    void keyPressEvent(QKeyEvent* e) override;

private:
    TConnectionsFile* FConnections = nullptr;
    QString FIniFileName;
    QStringList FHiddenPasswords; // real values of the masked lines of cmmConfig
};

// The text with every "password=" value replaced by asterisks.
QString MaskPasswords(const QString& settingsText, QStringList* hidden = nullptr);

} // namespace qimlib
