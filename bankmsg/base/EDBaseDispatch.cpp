// Members of IEDBase by name.
#include "EDBase.h"
#include "olecom/Members.h"
#include "xmldom/XmlDispatch.h"

#include <QUuid>

namespace paxel {

namespace {

using olecom::ArgAt;
using olecom::PutValue;

// A switch put: any non-zero value (or True) switches on.
bool nonZero(const Variant& v) {
    // Empty and Null are answered before any conversion, so putting either one switches the option
    // off.
    if (v.IsEmpty() || v.IsNull()) return false;
    // A Boolean is read as it stands and everything else goes through ToInteger, so 1, 2 and -1
    // all switch on and only 0 switches off.
    return v.IsBoolean() ? v.ToBoolean() : v.ToInteger() != 0;
}

// Text of argument i, counted from 0. The binary members below use it too, through bytesArg, since
// their data arrives as text.
QString str(const VariantList& a, size_t i) { return rtl::VarToStr(ArgAt(a, i)); }
// Bytes carried in a text, one Windows-1251 character per byte.
QByteArray bytesArg(const VariantList& a, size_t i) { return ToBytes(str(a, i)); }
// The way back from bytesArg: both sides must use the same one-character-per-byte mapping, so that
// the text returned by SignMem can be handed unchanged to VerifyMem or Encode64.
Variant bytesResult(const QByteArray& b) { return Variant(FromBytes(b)); }

// Wraps an object for the script. A null p gives a Variant that still holds a dispatch, but a null
// one, which ElemFromVariant reads as no element.
template <class T> Variant obj(const olecom::ComPtr<T>& p) {
    return Variant(static_cast<rtl::IDispatchLike*>(p.get()));
}

} // namespace

// Maps each script name and numeric id to code. The ids 201 to 241 are each used once but are not
// listed in order, so a new member needs an id of its own and existing ones must keep theirs for
// callers that hold them. Lambdas that leave B& unnamed do not touch the object: SignType,
// EnvelopeCrypted and the OID members read and write the settings behind G(), which belong to no
// single object.
const olecom::DispatchTable& TEDBase::BaseTable() {
    using B = TEDBase;
    using olecom::ValueType;
    // Built on the first call and shared by all objects afterwards. The lambdas capture nothing,
    // and the object comes in as B& with each call, so nothing in the table may depend on one
    // instance.
    static const olecom::DispatchTable t =
        olecom::ClassMembers<B>()
            .field(u"XMLText", 201, &B::FXMLText)
            .method(
                u"makeXML", 204, [](B& o, VariantList&) { return o.MakeXMLForScript(); }, 0)
            .readOnly(u"ErrorMessage", 205, [](B&) { return ErrorMessage(); })
            // what the last read kept besides the members, as XML text
            .readOnly(u"KeptXML", 241, [](B& o) { return o.KeptXML(); })
            .writeOnly(
                u"NSType", 202,
                [](B&, VariantList& a) { SetNSType(olecom::Conv<int>::from(ArgAt(a, 0)), rtl::VarToStr(PutValue(a))); })
            .method(u"formatXML", 206, &B::formatXML)
            .method(u"SaveToFile", 207, &B::SaveToFile)
            .method(
                u"LoadFromFile", 208, [](B& o, VariantList& a) { return obj(o.LoadFromFile(str(a, 0))); }, 1)
            .method(
                u"readXML", 209,
                [](B& o, VariantList& a) {
                    // Takes a DOM element, a text holding XML or nothing; Empty, Null and a null
                    // dispatch give an XmlElem with no tree. Unparsable XML raises here, before
                    // the object has been changed.
                    XmlElem e = ElemFromVariant(ArgAt(a, 0));
                    // e.node points into the tree that e owns, so e has to stay alive until
                    // readXML returns.
                    o.readXML(e.node);
                    // The lambda must return a Variant, so the script gets an empty one.
                    return Variant();
                },
                0)
            .method(u"Canonicalize", 210, &B::Canonicalize)
            .custom(
                u"EDType", 203, ValueType::Integer, [](B& o, VariantList&) { return Variant(o.FEDType); },
                [](B& o, VariantList& a) {
                    // Converted once, so the number that is checked is also the one that is
                    // stored.
                    const int v = PutValue(a).ToInteger();
                    // Accepts 0 to kEDTypeCount - 1. As v is signed, -1 needs the first test;
                    // kEDTypeCount itself fails the second. RaiseError does not return, so a
                    // refused value leaves the type as it was.
                    if (v < 0 || v >= kEDTypeCount)
                        RaiseError(QStringLiteral("Недопустимое значение типа ЭД (TEDType): ") + QString::number(v));
                    // The put goes through the setter, while the get above reads FEDType directly.
                    o.Set_EDType(v);
                })
            .method(u"Signed", 211, &B::Signed)
            .method(u"SignValue", 212, &B::SignValue)
            .method(
                u"Encode64", 213, [](B&, VariantList& a) { return bytesResult(Base64Encode(bytesArg(a, 0))); }, 1)
            .method(
                u"Decode64", 214, [](B&, VariantList& a) { return bytesResult(Base64Decode(bytesArg(a, 0))); }, 1)
            .custom(
                u"VCERTLocalPath", 215, ValueType::Text, [](B&, VariantList&) { return Variant(G().VCERTLocalPath); },
                [](B&, VariantList& a) { SetVCERTLocalPath(rtl::VarToStr(PutValue(a))); })
            .method(u"VCERTInitialize", 216, [](B&) { VCERTInitialize(); })
            .method(u"VCERTUninitialize", 217, [](B&) { VCERTUninitialize(); })
            .method(
                u"SignMem", 218, [](B& o, VariantList& a) { return bytesResult(o.SignMem(bytesArg(a, 0))); }, 1)
            .method(
                u"VerifyMem", 219,
                [](B& o, VariantList& a) { return Variant(o.VerifyMem(bytesArg(a, 0), bytesArg(a, 1))); }, 2)
            .custom(
                u"SignType", 220, ValueType::Integer, [](B&, VariantList&) { return Variant(G().SignType); },
                [](B&, VariantList& a) { G().SignType = PutValue(a).ToInteger(); })
            .method(u"Sign", 221, [](B& o) { return ElemToVariant(o.Sign()); })
            .method(u"Verify", 222, [](B& o) { return o.Verify(); })
            .writeOnly(u"DirSchems", 223, [](B&, VariantList& a) { SetDirSchems(rtl::VarToStr(PutValue(a))); })
            .method(u"Validate", 224, &B::Validate)
            .method(u"ValidateError", 225, [](B&) { return xmldom::ParseErrorToVariant(LastValidationError()); })
            .method(u"Version", 226, [](B&) { return QStringLiteral("2.2.0.0.0"); })
            .method(
                u"DecryptMem", 227, [](B& o, VariantList& a) { return bytesResult(o.DecryptMem(bytesArg(a, 0))); }, 1)
            .method(
                u"Decompress", 228, [](B&, VariantList& a) { return bytesResult(ZDecompressStrEx(bytesArg(a, 0))); }, 1)
            .method(u"makeSigEnvelope", 229, [](B& o) { return o.makeSigEnvelope(); })
            .method(
                u"EncryptMem", 230, [](B& o, VariantList& a) { return bytesResult(o.EncryptMem(bytesArg(a, 0))); }, 1)
            .custom(
                u"EnvelopeCompessed", 231, ValueType::Boolean,
                [](B&, VariantList&) { return Variant(G().EnvelopeCompessed); },
                [](B&, VariantList& a) { G().EnvelopeCompessed = nonZero(PutValue(a)); })
            .custom(
                u"EnvelopeCrypted", 232, ValueType::Boolean,
                [](B&, VariantList&) { return Variant(G().EnvelopeCrypted); },
                [](B&, VariantList& a) { G().EnvelopeCrypted = nonZero(PutValue(a)); })
            .method(u"genGuid", 233, [](B&) { return QUuid::createUuid().toString(QUuid::Id128); })
            .method(u"makeED", 234, &B::makeED)
            .custom(
                u"OIDEncrypt", 235, ValueType::Text, [](B&, VariantList&) { return Variant(G().OIDEncrypt); },
                [](B&, VariantList& a) { G().OIDEncrypt = rtl::VarToStr(PutValue(a)); })
            .custom(
                u"FormatVer", 236, ValueType::Text, [](B&, VariantList&) { return Variant(Names().FormatVer); },
                [](B&, VariantList& a) { SetFormatVer(rtl::VarToStr(PutValue(a))); })
            .method(u"ValidateFile", 237, &B::ValidateFile)
            .property(u"EncryptParam", 238, &B::Get_EncryptParam, &B::Set_EncryptParam)
            .custom(
                u"OIDSignZK", 239, ValueType::Text, [](B&, VariantList&) { return Variant(G().OIDSignZK); },
                [](B&, VariantList& a) { G().OIDSignZK = rtl::VarToStr(PutValue(a)); })
            .custom(
                u"OIDSignKA", 240, ValueType::Text, [](B&, VariantList&) { return Variant(G().OIDSignKA); },
                [](B&, VariantList& a) { G().OIDSignKA = rtl::VarToStr(PutValue(a)); })
            .table();
    // The reference stays valid after the return because t is static.
    return t;
}

} // namespace paxel
