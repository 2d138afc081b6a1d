// Information messages that are their attributes, child texts and reference
// blocks: ED202 to ED205, ED208, ED209, ED210, ED214, ED218 to ED220, ED222,
// ED330 (on the information base); ED240, ED242, ED999 and ED241 with its
// requisite list items (ED240, ED242 and ED999 carry no receiver).
#pragma once

#include "InfoBase.h"

namespace paxel {

class TED202 : public EDClass<TESID, "ED202", edtED202> {
public:
    QString FEDInquiryCode;
    olecom::ComPtr<TEDRefID> FEDRefID;
    const olecom::DispatchTable& Table() const override;
};

class TED203 : public EDClass<TESID, "ED203", edtED203> {
public:
    QString FAcc, FStatusCode, FGroupInquiryCode;
    const olecom::DispatchTable& Table() const override;
};

class TED204 : public EDClass<TESID, "ED204", edtED204> {
public:
    QString FCode;
    QString FSystemCode; // the albums require it (written from kAlbumFormat on)
    olecom::ComPtr<TEDRefID> FEDRefID;
    const olecom::DispatchTable& Table() const override;
};

// ED205 holds the date and time of its making (rtl::Now) until set, on the
// local clock; the time of day is written, at the albums' versions the UTC
// date and time it names.
class TED205 : public EDClass<TESID, "ED205", edtED205> {
public:
    QString FStatusStateCode;
    rtl::Currency FBalance;
    QString FCtrlCode;
    TDateTime FCtrlTime = rtl::Now();
    QString FAnnotation, FErrorDiagnostic;
    olecom::ComPtr<TEDRefID> FInitialED, FEDRefID;
    const olecom::DispatchTable& Table() const override;
};

class TED208 : public EDClass<TESID, "ED208", edtED208> {
public:
    QString FResultCode, FCtrlCode, FAnnotation;
    olecom::ComPtr<TEDRefID> FEDRefID;
    const olecom::DispatchTable& Table() const override;
};

class TED209 : public EDClass<TESID, "ED209", edtED209> {
public:
    QString FOperatingModeCode;
    TDateTime FBeginDate = 0, FEndDate = 0;
    QString FAcc, FAnnotation;
    olecom::ComPtr<TEDRefID> FInitialED;
    QString FBIC;
    const olecom::DispatchTable& Table() const override;
};

class TED210 : public EDClass<TESID, "ED210", edtED210> {
public:
    QString FAbstractRequest;
    TDateTime FAbstractDate = 0, FBeginTime = 0, FEndTime = 0;
    QString FAcc, FSessionID, FBIC;
    const olecom::DispatchTable& Table() const override;
};

class TED214 : public EDClass<TESID, "ED214", edtED214> {
public:
    QString FAcptCode;
    rtl::Currency FAcptSum, FAcptDenialSum;
    rtl::Currency FSumPT; // the sum presented for acceptance (the albums' own, from kAlbumFormat on)
    QString FViolation;
    olecom::ComPtr<TEDRefID> FEDRefID;
    const olecom::DispatchTable& Table() const override;
};

class TED218 : public EDClass<TESID, "ED218", edtED218> {
public:
    QString FReportID;
    TDateTime FReportDate = 0;
    QString FMakingStatusCode;
    const olecom::DispatchTable& Table() const override;
};

// ED219 carries its report text right after the attributes at format 1.1.3
// only; from 2.1.0 between its initial ED and its part information.
class TED219 : public EDClass<TESID, "ED219", edtED219> {
public:
    QString FReportID;
    TDateTime FReportDate = 0;
    QString FReportContent;
    olecom::ComPtr<TEDRefID> FInitialED;
    olecom::ComPtr<TPartInfo> FPartInfo;
    const olecom::DispatchTable& Table() const override;
};

class TED220 : public EDClass<TESID, "ED220", edtED220> {
public:
    QString FInquiryPeriodCode, FEDTypeCode;
    TDateTime FInquiryDate = 0;
    const olecom::DispatchTable& Table() const override;
};

class TED222 : public EDClass<TESID, "ED222", edtED222> {
public:
    QString FBIC, FCashDocNo;
    TDateTime FCashDocDate = 0;
    QString FCashAcc, FCashDC;
    rtl::Currency FSum;
    QString FCorrAcc;
    olecom::ComPtr<TEDRefID> FEDRefID;
    QString FSessionID;
    const olecom::DispatchTable& Table() const override;
};

class TED330 : public EDClass<TESID, "ED330", edtED330> {
public:
    olecom::ComPtr<TPartInfo> FPartInfo;
    QString FCorrectionDescription;
    const olecom::DispatchTable& Table() const override;
};

class TED240 : public EDClass<TEDRefID, "ED240", edtED240> {
public:
    QString FExchangeTypeCode, FEDTypeNo, FSessionID;
    TDateTime FInquiryDate = 0;
    QString FARMNo;
    const olecom::DispatchTable& Table() const override;
};

// One item of ED241, written as EDRequisiteList (an element named ED241List
// is refused). Written alone it ends like a message, its own element kept.
class TED241List : public EDClass<TEDRefID, "ED241List", edtED241List> {
public:
    QString FEDTypeNo, FTransportFileName;
    TDateTime FEDProcessingTime = 0;
    olecom::ComPtr<TEDRefID> FEDRefID;
    const olecom::DispatchTable& Table() const override;
};

// Reading appends: the same element read twice holds its items twice.
class TED241 : public EDClass<TESID, "ED241", edtED241> {
public:
    olecom::ComPtr<TPartInfo> FPartInfo;
    olecom::ComPtr<TEDRefID> FInitialED;
    std::vector<olecom::ComPtr<TED241List>> FEDRequisiteList;
    const olecom::DispatchTable& Table() const override;
};

class TED242 : public EDClass<TEDRefID, "ED242", edtED242> {
public:
    QString FRepeatReceptInqCode, FEDTypeNo, FSystemCode, FSessionID;
    olecom::ComPtr<TEDRefID> FEDRefID;
    QString FARMNo;
    const olecom::DispatchTable& Table() const override;
};

// ED999 writes its creation time always, converted to UTC ("Z").
class TED999 : public EDClass<TEDRefID, "ED999", edtED999> {
public:
    TDateTime FCreationDateTime = 0;
    const olecom::DispatchTable& Table() const override;
};

} // namespace paxel
