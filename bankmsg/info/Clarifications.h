// The clarification family: the request ED243, the answer ED244 and ED245 on
// their common base (request and answer codes, the original payment
// document), with the field mask, the field lists and the register entry.
//
// The request and answer blocks have two layouts by format version (below
// 2.5.9 and from 2.5.9): the version chooses the one written; reading takes
// either at every version. Their reading empties what the element lacks (see
// the rows), and the field lists and the register entry are replaced, not
// extended, by every read (a second register entry of a file is kept as
// read and written back).
#pragma once

#include "EDRefID.h"
#include "PaymentBlocks.h"

#include <vector>

namespace paxel {

// Base of ED243, ED244 and ED245 (its CoClass makes no objects).
class TESIDRequest : public TEDRefID {
public:
    QString FEDDefineRequestCode, FEDDefineAnswerCode;
    olecom::ComPtr<TEDRefID> FOriginalEPD;

    QStringList InterfaceNames() const override;
    static const olecom::DispatchTable& RequestTable();
};

// The field mask of the older layout: written and read below 2.5.9 only.
class TFieldQueryMask : public EDClass<TEDBase, "FieldQueryMask", edtFieldQueryMask, Role::Block> {
public:
    QString FField60, FField61, FField101, FField102, FField103, FField104, FField105, FField106, FField107, FField108,
        FField109, FField110;
    Shape Traits() const override;
    const olecom::DispatchTable& Table() const override;
};

// A field number and value. A read empties what the element lacks (with no
// element at all, both).
class TNoAndValueListRef : public EDClass<TEDBase, "NoAndValueListRef", edtNoAndValueListRef, Role::TextBlock> {
public:
    QString FFieldNo, FFieldValue;
    void readXML(xmlNode* node) override;
    const olecom::DispatchTable& Table() const override;
};

class TEDFieldList : public EDClass<TNoAndValueListRef, "EDFieldList", edtEDFieldList, Role::TextBlock> {};
class TEDReestrFieldList
    : public EDClass<TNoAndValueListRef, "EDReestrFieldList", edtEDReestrFieldList, Role::TextBlock> {};

class TEDReestrInfo : public EDClass<TEDBase, "EDReestrInfo", edtEDReestrInfo, Role::TextBlock> {
public:
    QString FTransactionID;
    std::vector<olecom::ComPtr<TEDReestrFieldList>> FEDReestrFieldList;
    const olecom::DispatchTable& Table() const override;
};

// Acc and Name are second names of PayerAcc and PayerName.
class TEDDefineRequestInfo
    : public EDClass<TAccDocRefID, "EDDefineRequestInfo", edtEDDefineRequestInfo, Role::TextBlock> {
public:
    QString FPayerAcc, FPayeeAcc;
    rtl::Currency FSum;
    QString FPayerName, FPayeeName;
    olecom::ComPtr<TFieldQueryMask> FFieldQueryMask;
    QString FEDDefineRequestText;
    std::vector<olecom::ComPtr<TEDFieldList>> FEDFieldList;
    olecom::ComPtr<TEDReestrInfo> FEDReestrInfo;
    const olecom::DispatchTable& Table() const override;
};

class TED243 : public EDClass<TESIDRequest, "ED243", edtED243> {
public:
    olecom::ComPtr<TEDDefineRequestInfo> FEDDefineRequestInfo;
    QString FEDReceiver;
    const olecom::DispatchTable& Table() const override;
};

class TAccDocAddInfo : public EDClass<TDepartmentalInfo, "AccDocAddInfo", edtAccDocAddInfo, Role::TextBlock> {
public:
    QString FPayerINN, FPayeeINN, FPayerKPP, FPayeeKPP;
    const olecom::DispatchTable& Table() const override;
};

class TEDDefineAnswerInfo : public EDClass<TAccDocRefID, "EDDefineAnswerInfo", edtEDDefineAnswerInfo, Role::TextBlock> {
public:
    QString FPayerAcc, FPayeeAcc, FPayerINN, FPayeeINN;
    rtl::Currency FSum;
    QString FPayerLongName, FPayeeLongName, FPurpose, FAddress;
    olecom::ComPtr<TAccDocAddInfo> FAccDocAddInfo;
    QString FEDDefineAnswerText;
    std::vector<olecom::ComPtr<TEDFieldList>> FEDFieldList;
    olecom::ComPtr<TEDReestrInfo> FEDReestrInfo;
    TDateTime FEnterDate = 0;
    QString FPayeeCorrAcc, FPayeeBIC;
    const olecom::DispatchTable& Table() const override;
};

class TED244 : public EDClass<TESIDRequest, "ED244", edtED244> {
public:
    olecom::ComPtr<TEDDefineAnswerInfo> FEDDefineAnswerInfo;
    olecom::ComPtr<TEDRefID> FInitialED;
    QString FEDReceiver;
    const olecom::DispatchTable& Table() const override;
};

// ED245 offers the base's request members by name too.
class TED245 : public EDClass<TESIDRequest, "ED245", edtED245> {
public:
    QString FEDReceiver;
    const olecom::DispatchTable& Table() const override;
};

} // namespace paxel
