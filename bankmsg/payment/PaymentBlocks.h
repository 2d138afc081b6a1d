// Requisite blocks of payment documents: the accounting document reference
// (AccDoc), a bank, a payer or payee with its bank, departmental information.
#pragma once

#include "EDRows.h"

namespace paxel {

class TAccDocRefID : public TEDBase {
public:
    QString FAccDocNo;
    TDateTime FAccDocDate = 0;

    void AfterConstruction() override;
    QString CoClassName() const override { return QStringLiteral("AccDocRefID"); }
    QStringList InterfaceNames() const override;
    const olecom::DispatchTable& Table() const override { return AccDocTable(); }
    static const olecom::DispatchTable& AccDocTable();
};

class TBankRU : public TEDBase {
public:
    QString FBIC, FCorrespAcc;

    void AfterConstruction() override;
    QString CoClassName() const override { return QStringLiteral("BankRU"); }
    QStringList InterfaceNames() const override;
    const olecom::DispatchTable& Table() const override;
};

// The payer (kind 41, as made) or the payee (kind 42, set by the owner).
class TCustomerRU : public TEDBase {
public:
    QString FPersonalAcc, FINN, FKPP, FName;
    olecom::ComPtr<TBankRU> FBank;

    void AfterConstruction() override;
    QString CoClassName() const override { return QStringLiteral("CustomerRU"); }
    QStringList InterfaceNames() const override;
    const olecom::DispatchTable& Table() const override;
};

class TDepartmentalInfo : public TEDBase {
public:
    QString FDrawerStatus, FCBC, FOKATO, FPaytReason, FTaxPeriod, FDocNo, FDocDate, FTaxPaytKind;

    void AfterConstruction() override;
    QString CoClassName() const override { return QStringLiteral("DepartmentalInfo"); }
    QStringList InterfaceNames() const override;
    const olecom::DispatchTable& Table() const override { return DepartmentalTable(); }
    static const olecom::DispatchTable& DepartmentalTable();
};

} // namespace paxel
