// The information message base (an ED reference naming its receiver), the
// part information block, and the messages built directly on the base:
// ED201 (control result), ED206 (debit or credit confirmation), ED207 (a
// register of EDs with its EDInfo items).
#pragma once

#include <functional>

#include "EDRefID.h"
#include "PaymentBlocks.h"

#include <vector>

namespace paxel {

// Base of the information messages: EDNo, EDDate, EDAuthor, EDReceiver.
class TESID : public TEDRefID {
public:
    QString FEDReceiver;

    QStringList InterfaceNames() const override;
    static const olecom::DispatchTable& ESIDTable();
};

class TPartInfo : public EDClass<TEDBase, "PartInfo", edtPartInfo, Role::Block> {
public:
    int FPartNo = 0, FPartQuantity = 0;
    QString FPartAggregateID;
    const olecom::DispatchTable& Table() const override;
};

// ED201 holds the time of day of its making (the clock of rtl::Now) until set.
class TED201 : public EDClass<TESID, "ED201", edtED201> {
public:
    QString FCtrlCode;
    TDateTime FCtrlTime = rtl::TimeOf(rtl::Now());
    QString FAnnotation, FErrorDiagnostic, FMsgID;
    olecom::ComPtr<TEDRefID> FEDRefID;
    const olecom::DispatchTable& Table() const override;
};

// ED206: a read without PaytKind holds -1, which is never written back.
class TED206 : public EDClass<TESID, "ED206", edtED206> {
public:
    QString FAcc, FBICCorr;
    rtl::Currency FSum;
    TDateTime FTransDate = 0;
    QString FCorrAcc;
    int FDC = 1;
    olecom::ComPtr<TAccDocRefID> FAccDoc;
    olecom::ComPtr<TEDRefID> FEDRefID;
    TDateTime FTransTime = 0;
    int FVDKCode = 0, FPaytKind = 0;
    QString FActualReceiver, FSessionID;
    const olecom::DispatchTable& Table() const override;
};

class TEDInfo : public EDClass<TEDBase, "EDInfo", edtEDInfo, Role::CheckedBlock> {
public:
    rtl::Currency FSum;
    TDateTime FFileDate = 0;
    olecom::ComPtr<TEDRefID> FEDRefID;
    const olecom::DispatchTable& Table() const override;
};

// A message that states how many items it holds and their sum (QuantityED,
// Sum): after a read that added items (from position first of its list on),
// a figure the element states that disagrees with them is refused with both
// (items, sumOf: how the items are named in the refusal; total: their sum,
// failing with rtl::EOverflow past the largest sum). Returns whether the
// element gave each figure.
struct StatedFigures {
    bool quantity = false, sum = false;
};
StatedFigures CheckStatedFigures(const xmlNode* node, int kind, int statedCount, rtl::Currency statedSum, int count,
                                 const std::function<rtl::Currency()>& total, const QString& items,
                                 const QString& sumOf);

// ED207 writes the number and the total of its items when it has any (a
// figure the file it was read from lacked stays absent).
// Reading appends: the same element read twice holds its items twice.
class TED207 : public EDClass<TESID, "ED207", edtED207> {
public:
    QString FStatusCode;
    int FQuantityED = 0;
    rtl::Currency FSum;
    int FEDDayNo = 0, FMessageNo = 0;
    olecom::ComPtr<TEDRefID> FInitialED;
    olecom::ComPtr<TPartInfo> FPartInfo;
    std::vector<olecom::ComPtr<TEDInfo>> FEDInfoList;
    const olecom::DispatchTable& Table() const override;
    void readXML(xmlNode* node) override;

protected:
    void BeforeWrite() override;

private:
    StatedFigures FRead{true, true};
};

} // namespace paxel
