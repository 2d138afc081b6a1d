// The interactive login: the login window (financial year, budget from a
// list or a tree, work date, user, password), QimLogin / QimReloginLogin and
// the per-year budget tree choice kept in the registry store.
#pragma once

#include "cds/ClientDataSet.h"
#include "xmldom/XmlDom.h"

#include <QDialog>
#include <QPointer>
#include <QStringList>

class QAction;
class QComboBox;
class QDateEdit;
class QLabel;
class QLineEdit;
class QPushButton;
class QTimer;

namespace uikit {
class TDBTreeEh;
class TPropStorageEh;
} // namespace uikit

namespace qimlib {

class TFmQimLogin : public QDialog {
    Q_OBJECT
public:
    explicit TFmQimLogin(QWidget* owner = nullptr);
    ~TFmQimLogin() override;

    QComboBox* Year;
    QComboBox* Budget;
    QLineEdit* LastDateWork;
    QDateEdit* WorkData;
    QLineEdit* User;
    QLineEdit* Password;
    uikit::TDBTreeEh* BudgetTree;
    cds::TClientDataSet* cdsBudget;
    QLabel* lbBudget;
    QPushButton* ButtonOk;
    QPushButton* ButtonCancel;
    QTimer* Timer;
    uikit::TPropStorageEh* PropStorageEh;
    QAction* albBudget;

    // The budget id of a Budget item (empty when none) and back (-1 when absent).
    QString BudgetIdOfItem(int item) const;
    int ItemOfBudgetId(const QString& id) const;
    // The reply row (BUDGET element) of a Budget item.
    xmldom::Node ReplyRowOfItem(int item) const;

    // The handlers, callable as the events run them.
    void YearChange();
    void BudgetChange(QObject* sender);
    void ButtonOkClick();
    void ButtonCancelClick();

protected:
    void showEvent(QShowEvent* e) override;
    void hideEvent(QHideEvent* e) override;

private:
    void FormShow();
    void RebuildTree(const xmldom::Document& reply);
    void SyncFrom(QObject* sender);
    void ShowBudgetId();

    bool FYearNoCheck = false;
    QStringList FIds;          // budget ids of the year
    std::vector<int> FIdRows;  // each id's row in the reply
    std::vector<int> FItemIds; // each Budget item's index in FIds
    bool FSyncing = false;
};

// The login window once created (owner: the application), else null.
extern QPointer<TFmQimLogin> FmQimLogin;
// The shell's main window: a cancelled re-login asks it to close.
extern QPointer<QWidget> QimMainForm;

bool QimLogin(const QString& settingsFile);
bool QimReloginLogin();

// The budget tree choice (FBudgetTree, a comma list of budget ids).
void CheckFBudgetTree(const QString& allowed); // keeps the ids that occur in the allowed text as whole numbers
void CheckFBudgetTree();                       // with Budget_List
void CheckFBudgetTreeByYear();                 // with the budgets of the year Budget_Year
void RestoreBudgetTree();
void SaveBudgetTree();

// Wires the windows into the session code: login, re-login, the
// confirmation of ignorable errors and the connection choice.
void InstallSessionWindows();

} // namespace qimlib
