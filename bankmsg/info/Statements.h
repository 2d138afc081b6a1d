// Statements and copies: the account statement ED211 with its transaction
// lines, ED215 and ED221 with copies of payment documents (EDCopy, the
// brief EDCopyBrf), the credit information ED217 with its items, and the
// conversion of the statements' UTC times of day to local time.
//
// Reading appends to the lists (ED211, ED215, ED217, ED221): the same
// element read twice holds its items twice.
#pragma once

#include "InfoBase.h"

namespace paxel {

// UTC to local time and back by the machine's time-zone rules (tzdata) for
// the value's own date. A value below 2.0 is a time of day: it is taken on
// `day` (the statement's date; today by the clock when 0) and the result is
// a time of day in [0, 1). A failure names the routine and the cause.
TDateTime UTCToLocalTime(TDateTime value, TDateTime day = 0);
TDateTime LocalTimeToUTC(TDateTime value, TDateTime day = 0);

class TTransInfo : public EDClass<TEDBase, "TransInfo", edtTransInfo, Role::TextBlock> {
public:
    QString FAccDocNo, FTransKind, FBICCorr, FCorrAccBrf, FPayerPersonalAcc, FPayeePersonalAcc, FTurnoverKind,
        FCashDocNo, FDC;
    rtl::Currency FSum;
    TDateTime FAccDocDate = 0;
    olecom::ComPtr<TEDRefID> FEDRefID;
    const olecom::DispatchTable& Table() const override;
};

// BeginTime and EndTime are UTC times of day; BeginTimeLocal and
// EndTimeLocal convert them on the statement's AbstractDate.
class TED211 : public EDClass<TESID, "ED211", edtED211> {
public:
    QString FAbstractKind;
    TDateTime FTransDate = 0, FLastMovetDate = 0, FAbstractDate = 0, FBeginTime = 0, FEndTime = 0;
    QString FAcc;
    rtl::Currency FEnterBal, FOutBal, FDebetSum, FCreditSum, FCreditLimitSum, FReservedSum;
    int FEDDayNo = 0, FMessageNo = 0;
    olecom::ComPtr<TEDRefID> FInitialED;
    olecom::ComPtr<TPartInfo> FPartInfo;
    std::vector<olecom::ComPtr<TTransInfo>> FTransInfoList;
    QString FRTGSRedistLiquidCode;
    QString FBIC, FInquirySession;
    rtl::Currency FArrestSum;
    const olecom::DispatchTable& Table() const override;
};

// A copy of one payment document (ED101 to ED105, ED107, ED108, ED110,
// ED111), held by reference. Reading makes the document from the first
// element child.
// A script may set no document, or any object of the library that does not
// hold this copy itself.
class TEDCopy : public EDClass<TEDBase, "EDCopy", edtEDCopy, Role::Block> {
public:
    QString FCtrlCode;
    EDPtr FED;
    // A document the album in force lets a copy hold that no class here
    // models (ED109): kept as read and written back; its sum counts.
    bool FKeptDocument = false;
    rtl::Currency FKeptSum;
    void Set_ED(const Variant& value);
    void HeldObjects(std::vector<TEDBase*>& out) override;
    const olecom::DispatchTable& Table() const override;
};

class TEDCopyBrf : public EDClass<TEDBase, "EDCopyBrf", edtEDCopyBrf, Role::Block> {
public:
    QString FCtrlCode;
    rtl::Currency FSum;
    olecom::ComPtr<TEDRefID> FEDRefID;
    const olecom::DispatchTable& Table() const override;
};

// ED215 writes the number and the total of its copies when it has any: a
// copy without a document counts but adds nothing, an ED110 adds its Sum.
class TED215 : public EDClass<TESID, "ED215", edtED215> {
public:
    QString FStatusCode;
    int FQuantityED = 0;
    rtl::Currency FSum;
    olecom::ComPtr<TEDRefID> FInitialED;
    olecom::ComPtr<TPartInfo> FPartInfo;
    std::vector<olecom::ComPtr<TEDCopy>> FEDCopyList;
    const olecom::DispatchTable& Table() const override;
    // Reads the message; a QuantityED or Sum it states that disagrees with
    // the copies this read added is refused with both figures.
    void readXML(xmlNode* node) override;

protected:
    // QuantityED and Sum become the number and the sum of the copies, but
    // for a figure the last read found absent (it stays absent).
    void BeforeWrite() override;

private:
    // The sum of the payment documents copied, from copy first on; fails
    // (rtl::EOverflow) past the largest sum.
    rtl::Currency CopiesTotal(size_t first = 0) const;
    StatedFigures FRead{true, true};
};

// ED221 writes what was set or read; nothing is computed from its copies.
class TED221 : public EDClass<TESID, "ED221", edtED221> {
public:
    TDateTime FTransDate = 0, FEndTime = 0, FAbstractDate = 0;
    QString FAcc;
    rtl::Currency FEnterBal, FOutBal, FReservedSum, FCreditLimitSum, FDebetSum;
    int FDebetQuantity = 0;
    rtl::Currency FCreditSum;
    int FCreditQuantity = 0;
    rtl::Currency FExcludedEDSum;
    int FExcludedEDQuantity = 0;
    olecom::ComPtr<TEDRefID> FInitialED;
    olecom::ComPtr<TPartInfo> FPartInfo;
    std::vector<olecom::ComPtr<TEDCopy>> FEDCopyList;
    std::vector<olecom::ComPtr<TEDCopyBrf>> FEDCopyBrfList;
    const olecom::DispatchTable& Table() const override;

protected:
    void BeforeWrite() override;
};

// The accounting document of a credit: a read without PaytKind holds -1,
// which is never written back.
class TAccDocInfo : public EDClass<TAccDocRefID, "AccDocInfo", edtAccDocInfo, Role::Block> {
public:
    rtl::Currency FSum;
    QString FCashDocNo;
    int FPaytKind = 0;
    const olecom::DispatchTable& Table() const override;
};

class TCreditInfo : public EDClass<TEDBase, "CreditInfo", edtCreditInfo, Role::CheckedBlock> {
public:
    QString FSessionID, FCreditOperation;
    rtl::Currency FCreditLimit;
    TDateTime FEndTime = 0;
    rtl::Currency FDebtBefore, FDebtAfter;
    olecom::ComPtr<TAccDocInfo> FAccDocInfo;
    const olecom::DispatchTable& Table() const override;
};

// ED217 writes PaytKind from 2.4.2 up to 2.5.9 only; a read without it sets 0.
class TED217 : public EDClass<TESID, "ED217", edtED217> {
public:
    TDateTime FInfoDate = 0;
    QString FBIC, FCorrespAcc;
    olecom::ComPtr<TEDRefID> FInitialED;
    olecom::ComPtr<TPartInfo> FPartInfo;
    std::vector<olecom::ComPtr<TCreditInfo>> FCreditInfoList;
    int FPaytKind = 0;
    const olecom::DispatchTable& Table() const override;
};

} // namespace paxel
