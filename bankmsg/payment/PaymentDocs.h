// Payment documents ED102 to ED105 and ED111 with the partial-payment block,
// and ED110 with its brief payer and payee blocks.
#pragma once

#include "ED101.h"

namespace paxel {

// Keeps the fields of payment messages and their nested blocks, while reading and writing go
// through the rows of the table that Table() returns. Each concrete message supplies its element
// name through Traits() and its starting values through AfterConstruction(). Nested blocks are
// separate reference-counted objects, so a pointer can be null until a read or an accessor creates
// the block.
class TPartialPayt : public TEDBase {
public:
    QString FPaytNo, FTransKind;
    rtl::Currency FSumResidualPayt;
    // Blocks are looked up among direct children only, so an AccDoc inside PartialPayt is not
    // taken for the one belonging to the document around it.
    olecom::ComPtr<TAccDocRefID> FAccDoc;

    void AfterConstruction() override;
    QString CoClassName() const override { return QStringLiteral("PartialPayt"); }
    QStringList InterfaceNames() const override;
    const olecom::DispatchTable& Table() const override;
};

class TED102 : public TEPDComplete {
public:
    QString FTransKind, FBeneficiaryAccNo, FAcptAccNo, FSystemCode;
    // The zeros are not the final state: a fresh ED102 is written with DocCreditForm "1" and no
    // PaytCondition.
    int FPaytCondition = 0, FDocCreditForm = 0, FDocCreditReimbursement = 0;
    TDateTime FExpiryDate = 0;
    QString FGoodsDescription, FDocRequired, FAdditionalConditions;

    void AfterConstruction() override;
    Shape Traits() const override { return MessageShape(QStringLiteral("ED102")); }
    QString CoClassName() const override { return QStringLiteral("ED102"); }
    QStringList InterfaceNames() const override;
    const olecom::DispatchTable& Table() const override;
};

class TED103 : public TEPDComplete {
public:
    QString FTransKind;
    // PaytCondition 0 is written from format 2.5.10 on and left out at 2.5.9; a Priority or
    // AcptTerm of 0 is left out of a fresh document.
    int FPriority = 0, FPaytCondition = 0, FAcptTerm = 0;
    // Zero means "no date": a fresh ED103 writes none of these attributes.
    TDateTime FDocDispatchDate = 0, FReceiptDateCollectBank = 0, FReceiptDate = 0, FFileDate = 0, FChargeOffDate = 0,
              FMaturityDate = 0;
    rtl::Currency FAcptSum;
    QString FSystemCode, FPurpose, FPaytConditionRef, FSessionID, FPaymentID;

    void AfterConstruction() override;
    Shape Traits() const override { return MessageShape(QStringLiteral("ED103")); }
    QString CoClassName() const override { return QStringLiteral("ED103"); }
    QStringList InterfaceNames() const override;
    const olecom::DispatchTable& Table() const override;
};

class TED104 : public TEPDComplete {
public:
    QString FTransKind;
    int FPriority = 0;
    TDateTime FReceiptDateCollectBank = 0, FReceiptDate = 0, FChargeOffDate = 0, FFileDate = 0;
    QString FSystemCode, FPurpose, FSessionID, FPaymentID;
    olecom::ComPtr<TDepartmentalInfo> FDepartmentalInfo;

    // Sets TransKind to "06". A later read that fails midway is not rolled back: with TransKind
    // "07" and Priority "1.5", the "07" stays.
    void AfterConstruction() override;
    Shape Traits() const override { return MessageShape(QStringLiteral("ED104")); }
    QString CoClassName() const override { return QStringLiteral("ED104"); }
    QStringList InterfaceNames() const override;
    const olecom::DispatchTable& Table() const override;
};

class TED105 : public TEPDComplete {
public:
    QString FTransKind;
    int FPriority = 0;
    // SessionID is read at every format version but left out when writing at 1.1.3, so a value
    // that was read can be missing from the output.
    QString FTransContent, FSystemCode, FPurpose, FSessionID, FPaymentID;
    olecom::ComPtr<TDepartmentalInfo> FDepartmentalInfo;
    olecom::ComPtr<TEDRefID> FInitialED;
    // Check for null after reading a document without this element. A block that wrote nothing is
    // released by makeXML, so don't hold on to an empty one.
    olecom::ComPtr<TPartialPayt> FPartialPayt;

    void AfterConstruction() override;
    Shape Traits() const override { return MessageShape(QStringLiteral("ED105")); }
    QString CoClassName() const override { return QStringLiteral("ED105"); }
    QStringList InterfaceNames() const override;
    const olecom::DispatchTable& Table() const override { return ED105Table(); }
    // TED111 inherits Table() and so shares these rows; a change here alters both documents.
    static const olecom::DispatchTable& ED105Table();
};

// ED105 under its own kind. It reads an ED105 element as its own, and its
// own bare name too (also while a prefix is set).
class TED111 : public TED105 {
public:
    void AfterConstruction() override;
    // Accepting ED111 is one-way: TED105 lists no second name and refuses that element. Output is
    // still named ED111.
    Shape Traits() const override { return MessageShape(QStringLiteral("ED105"), {QStringLiteral("ED111")}); }
    QString CoClassName() const override { return QStringLiteral("ED111"); }
    QStringList InterfaceNames() const override;
};

// The brief payer (kind 46, as made) or payee (kind 47, set by the owner).
class TCustomerRUBrf : public TEDBase {
public:
    QString FPersonalAcc, FINN;
    olecom::ComPtr<TBankRU> FBank;

    void AfterConstruction() override;
    QString CoClassName() const override { return QStringLiteral("CustomerRUBrf"); }
    QStringList InterfaceNames() const override;
    const olecom::DispatchTable& Table() const override;
};

// ED110 carries PaytKind and Sum itself (written when not 0, negative ones
// too; an absent PaytKind leaves the value as it was).
class TED110 : public TEDRefID, public IPaymentSum {
public:
    rtl::Currency Get_Sum() const override { return FSum; }
    int FPaytKind = 0;
    // Counted in kopecks in the XML: Sum="5" gives 0.05, raw 500.
    rtl::Currency FSum;
    QString FTransKind;
    int FPriority = 0;
    QString FSystemCode;
    olecom::ComPtr<TAccDocRefID> FAccDoc;
    olecom::ComPtr<TCustomerRUBrf> FPayerBrf, FPayeeBrf;

    void AfterConstruction() override;
    EDPtr makeED(int edType) override {
        // The names select the brief blocks as the sides of the reply: for ED206, Acc comes from
        // the payer's account and BICCorr from the payee's bank. Kinds such as ED207 raise an
        // error.
        return MakeReply(this, edType, QStringLiteral("PayerBrf"), QStringLiteral("PayeeBrf"));
    }
    Shape Traits() const override { return MessageShape(QStringLiteral("ED110")); }
    QString CoClassName() const override { return QStringLiteral("ED110"); }
    QStringList InterfaceNames() const override;
    const olecom::DispatchTable& Table() const override;
};

} // namespace paxel
