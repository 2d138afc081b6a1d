// The payment-order unload window: payer accounts and transfer orders above
// (marked by the user), their payment orders ready to unload below (all
// marked at first), the client-side filter panel with account profiles, and
// the unload of the marked orders through the configured exchange script.
#pragma once

#include "exchange/engine/Fm_PlatPor.h"

#include "cds/ClientDataSet.h"
#include "exchange/windows/Un_DocWindowKit.h"

#include <memory>

class QCheckBox;
class QGroupBox;
class QLineEdit;
class QToolButton;

namespace exchange {

class TFmDocumentClass;
class TFmOrg;
class TFmOrgAccount;

// The transfer orders' marks drive the payment-order list (FLink).
class TFmPlatPorUnload : public TFmPlatPor, public TDocWindowGrids {
    Q_OBJECT
public:
    explicit TFmPlatPorUnload(QWidget* owner);
    ~TFmPlatPorUnload() override;
    bool FinishesInterruptedRuns() const override { return true; }

    // ---- components ----
    QFrame* pnlFiltr = nullptr;
    QDateEdit *edtDateBegin, *edtDateEnd;
    QToolButton *spbDateBegin, *spbDateEnd;
    QComboBox* cmbProfiles;
    QToolButton *spbProfileSave, *spbProfileDelete;
    QLineEdit* edOrgAccount; // hint: comma list of account ids
    QToolButton* spbOrgAccount;
    QLineEdit* edtPay;
    QToolButton* spbPay;
    QLineEdit* edtParentClass;
    QToolButton* spbParentClass;
    QAction* actExplanationSelect;
    QAction* actExplanationUnSelect;
    // The filter pickers (owned by the window).
    TFmOrgAccount* FmOrgAccount = nullptr;
    TFmOrg* FmOrg = nullptr;
    TFmDocumentClass* FmDocumentClass = nullptr;

    // The account-filter profiles of cmbProfiles.
    std::unique_ptr<TAccountProfiles> FProfiles;

    void FormCreate() override;
    void DoRefresh(QObject* sender) override;
    void DoAdjustLayout() override;
    void WMSysCommand(int command) override;
    void ApplicationEventsMessage() override;
    QString ArhiveFormClassName() const override { return QStringLiteral("FmPlatPorArhiv"); }

    void DBGridListBookmarkChangeEvents(int kind);
    void AppleFiltrList();
    void AppleFiltrDoc();
    QString DoSQL_PlatPor(qimlib::TRunQuery& query, const QStringList* markedKeys) const;
    void actExplanationExecute(bool select);
    // Items 1 to 3 of the document grid's menu show while explanations are on.
    void PopupMenuPopup();
    void DBGridDocCellClick(const QString& fieldName);
    void spbProfileSaveClick();
    void cmbProfilesChange();
    void spbProfileDeleteClick();
    void ReadProfiles();
    void WriteProfiles();
    // The registry key of the profiles ("Software\<program>\FmPlatPorUnload").
    QString ProfileKey() const;

private:
    void defineDataSets();
    void defineGrids();
    QString interregionalCondition() const;
    void appendPayerFilters(QString& sql, qimlib::TRunQuery& q) const;
    void setExplanationColumn();
};

} // namespace exchange
