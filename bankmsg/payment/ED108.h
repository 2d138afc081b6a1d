// ED108 (a payment order with a list of credit-transfer transactions) and
// its transaction blocks. A read resets what the element does not carry
// (see the rows); reading the same element twice doubles the transactions.
#pragma once

#include "ED101.h"

#include <vector>

namespace paxel {

// Departmental block of a single transaction. All eight values are held as text, so leading zeros
// and entries that are not numbers stay as they came. It derives straight from TEDBase, not from
// TDepartmentalInfo, so a row added to that class's table does not appear here.
class TCTTDepartmentalInfo : public TEDBase {
public:
    QString FF101R, FF106R, FF107R, FF108R, FF109R, FF110R, FF111R, FF112R;

    void AfterConstruction() override;
    Shape Traits() const override { return {false, {}, true}; }
    QString CoClassName() const override { return QStringLiteral("CTTDepartmentalInfo"); }
    QStringList InterfaceNames() const override;
    const olecom::DispatchTable& Table() const override;
};

// The payer or payee of a transaction (kinds 80, 81, 82 by class).
class TCreditTransactionInfo : public TEDBase {
public:
    QString FPersonalID, FAcc, FINN, FPersonName, FPersonAddress, FTradeName;

    void AfterConstruction() override;
    Shape Traits() const override { return {false, {}, true}; }
    QString CoClassName() const override { return QStringLiteral("CreditTransactionInfo"); }
    QStringList InterfaceNames() const override;
    const olecom::DispatchTable& Table() const override;
};

// Payer side of a transaction. Fields, Traits and Table come from the base, so a new requisite
// belongs there and reaches the payee too. What is overridden here is the set-up, the class name
// and the interface list.
class TTransactionPayerInfo : public TCreditTransactionInfo {
public:
    void AfterConstruction() override;
    QString CoClassName() const override { return QStringLiteral("TransactionPayerInfo"); }
    QStringList InterfaceNames() const override;
};

class TTransactionPayeeInfo : public TCreditTransactionInfo {
public:
    void AfterConstruction() override;
    QString CoClassName() const override { return QStringLiteral("TransactionPayeeInfo"); }
    QStringList InterfaceNames() const override;
};

// One credit transfer in the order's list. Numbers and dates start at 0, and the payer, payee and
// departmental parts are separate counted objects, so test a part for null before following it.
class TCreditTransferTransactionInfo : public TEDBase {
public:
    int FTransactionID = 0, FPayerDocNo = 0;
    TDateTime FPayerDocDate = 0, FTransactionDate = 0;
    QString FOperationID, FDocIndex;
    rtl::Currency FTransactionSum;
    olecom::ComPtr<TTransactionPayerInfo> FTransactionPayerInfo;
    olecom::ComPtr<TTransactionPayeeInfo> FTransactionPayeeInfo;
    QString FTransactionPurpose, FRemittanceInfo, FPaymentID;
    olecom::ComPtr<TCTTDepartmentalInfo> FCTTDepartmentalInfo;

    void AfterConstruction() override;
    Shape Traits() const override { return {false, {QStringLiteral("CreditTransferTransactionInfo")}, true}; }
    QString CoClassName() const override { return QStringLiteral("CreditTransferTransactionInfo"); }
    QStringList InterfaceNames() const override;
    const olecom::DispatchTable& Table() const override;
};

class TED108 : public TEPDComplete {
public:
    QString FTransKind;
    int FPriority = 0;
    TDateTime FReceiptDate = 0, FFileDate = 0, FChargeOffDate = 0;
    QString FSystemCode, FPurpose;
    // Departmental information of the order as a whole. Each transaction has its own in
    // FCTTDepartmentalInfo, which is of a different class.
    olecom::ComPtr<TDepartmentalInfo> FDepartmentalInfo;
    olecom::ComPtr<TEDRefID> FInitialED;
    // Holds a counted reference to each transaction. Empty this list before reading into an object
    // that has been read before, since a read adds to what is there.
    std::vector<olecom::ComPtr<TCreditTransferTransactionInfo>> FTransactions;
    QString FSessionID, FPaymentID;

    void AfterConstruction() override;
    // The qualified call goes past the direct base TEPDComplete to TEDBase.
    EDPtr makeED(int edType) override { return TEDBase::makeED(edType); } // no reply of its own
    Shape Traits() const override { return MessageShape(QStringLiteral("ED108")); }
    QString CoClassName() const override { return QStringLiteral("ED108"); }
    QStringList InterfaceNames() const override;
    const olecom::DispatchTable& Table() const override;
};

} // namespace paxel
