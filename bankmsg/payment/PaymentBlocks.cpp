/*
 * Defines the small requisite blocks that payment documents hang under themselves: document
 * reference, bank, customer and departmental data. Each one extends the common TEDBase table with
 * its own rows and sets a default kind when made. An owning document names a block by its
 * registered class and gives the kind it should have, and blocks nest the same way, as the
 * customer does with its bank.
 */
#include "PaymentBlocks.h"
#include "EDModule.h"

namespace paxel {

// Block rows find these classes by name: the Bank row of TCustomerRU asks for "BankRU". Renaming
// one here means changing each row that names it.
PAXEL_REGISTER_CLASS(TAccDocRefID, "AccDocRefID");
PAXEL_REGISTER_CLASS(TBankRU, "BankRU");
PAXEL_REGISTER_CLASS(TCustomerRU, "CustomerRU");
PAXEL_REGISTER_CLASS(TDepartmentalInfo, "DepartmentalInfo");

void TAccDocRefID::AfterConstruction() {
    TEDBase::AfterConstruction();
    FEDType = edtAccDoc;
}

QStringList TAccDocRefID::InterfaceNames() const { return {QStringLiteral("IAccDocRefID"), QStringLiteral("IEDBase")}; }

// Static, so that another class can extend these rows without having an object; the virtual Table
// returns this same table.
const olecom::DispatchTable& TAccDocRefID::AccDocTable() {
    using T = TAccDocRefID;
    static const olecom::DispatchTable t = Members<T>(&TEDBase::BaseTable())
                                               .attr(u"AccDocNo", 1001, &T::FAccDocNo)
                                               .date(u"AccDocDate", 1002, &T::FAccDocDate)
                                               .table();
    return t;
}

void TBankRU::AfterConstruction() {
    TEDBase::AfterConstruction();
    FEDType = edtBank;
}

QStringList TBankRU::InterfaceNames() const { return {QStringLiteral("IBankRU"), QStringLiteral("IEDBase")}; }

const olecom::DispatchTable& TBankRU::Table() const {
    using T = TBankRU;
    static const olecom::DispatchTable t = Members<T>(&TEDBase::BaseTable())
                                               .attr(u"BIC", 1001, &T::FBIC)
                                               .attr(u"CorrespAcc", 1002, &T::FCorrespAcc)
                                               .table();
    return t;
}

void TCustomerRU::AfterConstruction() {
    TEDBase::AfterConstruction();
    // The payer kind is just the starting value. Payer and payee share one class and one table, so
    // FEDType is all that tells them apart, and an owner that makes a payee must change it.
    FEDType = edtPayer;
}

QStringList TCustomerRU::InterfaceNames() const { return {QStringLiteral("ICustomerRU"), QStringLiteral("IEDBase")}; }

const olecom::DispatchTable& TCustomerRU::Table() const {
    using T = TCustomerRU;
    // Name is a child element, not an attribute, so it stands after the attributes and before the
    // Bank block. Bank keeps number 1001 though it comes last.
    static const olecom::DispatchTable t = Members<T>(&TEDBase::BaseTable())
                                               .attr(u"PersonalAcc", 1002, &T::FPersonalAcc)
                                               .attr(u"INN", 1003, &T::FINN)
                                               .attr(u"KPP", 1004, &T::FKPP)
                                               .child(u"Name", 1005, &T::FName)
                                               .block(u"Bank", 1001, &T::FBank, "BankRU", edtBank)
                                               .table();
    return t;
}

void TDepartmentalInfo::AfterConstruction() {
    TEDBase::AfterConstruction();
    FEDType = edtDepartmentalInfo;
}

QStringList TDepartmentalInfo::InterfaceNames() const {
    return {QStringLiteral("IDepartmentalInfo"), QStringLiteral("IEDBase")};
}

const olecom::DispatchTable& TDepartmentalInfo::DepartmentalTable() {
    using T = TDepartmentalInfo;
    // DocDate is bound with attr and not date, because FDocDate is text: an entry that is no
    // calendar date passes unchanged. Compare AccDocDate above, which is a real TDateTime.
    static const olecom::DispatchTable t = Members<T>(&TEDBase::BaseTable())
                                               .attr(u"DrawerStatus", 1001, &T::FDrawerStatus)
                                               .attr(u"CBC", 1002, &T::FCBC)
                                               .attr(u"OKATO", 1003, &T::FOKATO)
                                               .attr(u"PaytReason", 1004, &T::FPaytReason)
                                               .attr(u"TaxPeriod", 1005, &T::FTaxPeriod)
                                               .attr(u"DocNo", 1006, &T::FDocNo)
                                               .attr(u"DocDate", 1007, &T::FDocDate)
                                               .attr(u"TaxPaytKind", 1008, &T::FTaxPaytKind)
                                               .table();
    return t;
}

} // namespace paxel
