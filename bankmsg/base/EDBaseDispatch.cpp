// Members of IEDBase by name.
#include "EDBase.h"
#include "EDDispatch.h"
#include "xmldom/XmlDispatch.h"

#include <QUuid>

namespace paxel {

using namespace disp;

namespace {

TEDBase& B(olecom::ComObject& o) { return static_cast<TEDBase&>(o); }

// A switch put: any non-zero value (or True) switches on.
bool nonZero(const Variant& v) {
    if (v.IsEmpty() || v.IsNull()) return false;
    return v.IsBoolean() ? v.ToBoolean() : v.ToInteger() != 0;
}

} // namespace

const olecom::DispatchTable& TEDBase::BaseTable() {
    static const olecom::DispatchTable t = [] {
        olecom::DispatchTable t;
        t.property(
            QStringLiteral("XMLText"), 201, [](olecom::ComObject& o, VariantList&) { return Variant(B(o).FXMLText); },
            [](olecom::ComObject& o, VariantList& a) {
                B(o).FXMLText = rtl::VarToStr(Value(a));
                return Variant();
            });
        t.method(QStringLiteral("makeXML"), 204,
                 [](olecom::ComObject& o, VariantList&) { return ElemToVariant(B(o).makeXML()); });
        t.property(QStringLiteral("ErrorMessage"), 205,
                   [](olecom::ComObject&, VariantList&) { return Variant(G().ErrorMessage); });
        t.property(QStringLiteral("NSType"), 202, nullptr, [](olecom::ComObject&, VariantList& a) {
            SetNSType(Int(a, 0), rtl::VarToStr(Value(a)));
            return Variant();
        });
        t.method(QStringLiteral("formatXML"), 206, [](olecom::ComObject& o, VariantList&) {
            B(o).formatXML();
            return Variant();
        });
        t.method(
            QStringLiteral("SaveToFile"), 207,
            [](olecom::ComObject& o, VariantList& a) {
                B(o).SaveToFile(Str(a, 0));
                return Variant();
            },
            1);
        t.method(
            QStringLiteral("LoadFromFile"), 208,
            [](olecom::ComObject& o, VariantList& a) { return Obj(B(o).LoadFromFile(Str(a, 0))); }, 1);
        t.method(QStringLiteral("readXML"), 209, [](olecom::ComObject& o, VariantList& a) {
            XmlElem e = ElemFromVariant(Arg(a, 0));
            B(o).readXML(e.node);
            return Variant();
        });
        t.method(QStringLiteral("Canonicalize"), 210,
                 [](olecom::ComObject& o, VariantList&) { return Variant(B(o).Canonicalize()); });
        t.property(
            QStringLiteral("EDType"), 203, [](olecom::ComObject& o, VariantList&) { return Variant(B(o).FEDType); },
            [](olecom::ComObject& o, VariantList& a) {
                const int v = Value(a).ToInteger();
                if (v < 0 || v >= kEDTypeCount)
                    RaiseError(QStringLiteral("Недопустимое значение типа ЭД (TEDType): ") + QString::number(v));
                B(o).Set_EDType(v);
                return Variant();
            });
        t.method(QStringLiteral("Signed"), 211,
                 [](olecom::ComObject& o, VariantList&) { return Variant(B(o).Signed()); });
        t.method(QStringLiteral("SignValue"), 212,
                 [](olecom::ComObject& o, VariantList&) { return Variant(B(o).SignValue()); });
        t.method(
            QStringLiteral("Encode64"), 213,
            [](olecom::ComObject&, VariantList& a) { return Variant(FromBytes(Base64Encode(ToBytes(Str(a, 0))))); }, 1);
        t.method(
            QStringLiteral("Decode64"), 214,
            [](olecom::ComObject&, VariantList& a) { return Variant(FromBytes(Base64Decode(ToBytes(Str(a, 0))))); }, 1);
        t.property(
            QStringLiteral("VCERTLocalPath"), 215,
            [](olecom::ComObject&, VariantList&) { return Variant(G().VCERTLocalPath); },
            [](olecom::ComObject&, VariantList& a) {
                SetVCERTLocalPath(rtl::VarToStr(Value(a)));
                return Variant();
            });
        t.method(QStringLiteral("VCERTInitialize"), 216, [](olecom::ComObject&, VariantList&) {
            VCERTInitialize();
            return Variant();
        });
        t.method(QStringLiteral("VCERTUninitialize"), 217, [](olecom::ComObject&, VariantList&) {
            VCERTUninitialize();
            return Variant();
        });
        t.method(
            QStringLiteral("SignMem"), 218,
            [](olecom::ComObject& o, VariantList& a) { return Variant(FromBytes(B(o).SignMem(ToBytes(Str(a, 0))))); },
            1);
        t.method(
            QStringLiteral("VerifyMem"), 219,
            [](olecom::ComObject& o, VariantList& a) {
                return Variant(B(o).VerifyMem(ToBytes(Str(a, 0)), ToBytes(Str(a, 1))));
            },
            2);
        t.property(
            QStringLiteral("SignType"), 220, [](olecom::ComObject&, VariantList&) { return Variant(G().SignType); },
            [](olecom::ComObject&, VariantList& a) {
                G().SignType = Value(a).ToInteger();
                return Variant();
            });
        t.method(QStringLiteral("Sign"), 221,
                 [](olecom::ComObject& o, VariantList&) { return ElemToVariant(B(o).Sign()); });
        t.method(QStringLiteral("Verify"), 222,
                 [](olecom::ComObject& o, VariantList&) { return Variant(B(o).Verify()); });
        t.property(QStringLiteral("DirSchems"), 223, nullptr, [](olecom::ComObject&, VariantList& a) {
            SetDirSchems(rtl::VarToStr(Value(a)));
            return Variant();
        });
        t.method(QStringLiteral("Validate"), 224,
                 [](olecom::ComObject& o, VariantList&) { return Variant(B(o).Validate()); });
        t.method(QStringLiteral("ValidateError"), 225,
                 [](olecom::ComObject&, VariantList&) { return xmldom::ParseErrorToVariant(LastValidationError()); });
        t.method(QStringLiteral("Version"), 226,
                 [](olecom::ComObject&, VariantList&) { return Variant(QStringLiteral("2.2.0.0.0")); });
        t.method(
            QStringLiteral("DecryptMem"), 227,
            [](olecom::ComObject& o, VariantList& a) {
                return Variant(FromBytes(B(o).DecryptMem(ToBytes(Str(a, 0)))));
            },
            1);
        t.method(
            QStringLiteral("Decompress"), 228,
            [](olecom::ComObject&, VariantList& a) { return Variant(FromBytes(ZDecompressStrEx(ToBytes(Str(a, 0))))); },
            1);
        t.method(QStringLiteral("makeSigEnvelope"), 229,
                 [](olecom::ComObject& o, VariantList&) { return Obj(B(o).makeSigEnvelope()); });
        t.method(
            QStringLiteral("EncryptMem"), 230,
            [](olecom::ComObject& o, VariantList& a) {
                return Variant(FromBytes(B(o).EncryptMem(ToBytes(Str(a, 0)))));
            },
            1);
        t.property(
            QStringLiteral("EnvelopeCompessed"), 231,
            [](olecom::ComObject&, VariantList&) { return Variant(G().EnvelopeCompessed); },
            [](olecom::ComObject&, VariantList& a) {
                G().EnvelopeCompessed = nonZero(Value(a));
                return Variant();
            });
        t.property(
            QStringLiteral("EnvelopeCrypted"), 232,
            [](olecom::ComObject&, VariantList&) { return Variant(G().EnvelopeCrypted); },
            [](olecom::ComObject&, VariantList& a) {
                G().EnvelopeCrypted = nonZero(Value(a));
                return Variant();
            });
        t.method(QStringLiteral("genGuid"), 233,
                 [](olecom::ComObject&, VariantList&) { return Variant(QUuid::createUuid().toString(QUuid::Id128)); });
        t.method(
            QStringLiteral("makeED"), 234,
            [](olecom::ComObject& o, VariantList& a) { return Obj(B(o).makeED(Int(a, 0))); }, 1);
        t.property(
            QStringLiteral("OIDEncrypt"), 235, [](olecom::ComObject&, VariantList&) { return Variant(G().OIDEncrypt); },
            [](olecom::ComObject&, VariantList& a) {
                G().OIDEncrypt = rtl::VarToStr(Value(a));
                return Variant();
            });
        t.property(
            QStringLiteral("FormatVer"), 236, [](olecom::ComObject&, VariantList&) { return Variant(G().FormatVer); },
            [](olecom::ComObject&, VariantList& a) {
                SetFormatVer(rtl::VarToStr(Value(a)));
                return Variant();
            });
        t.method(
            QStringLiteral("ValidateFile"), 237,
            [](olecom::ComObject& o, VariantList& a) { return Variant(B(o).ValidateFile(Str(a, 0))); }, 1);
        t.property(
            QStringLiteral("EncryptParam"), 238,
            [](olecom::ComObject& o, VariantList&) { return Variant(B(o).FEncryptParam); },
            [](olecom::ComObject& o, VariantList& a) {
                B(o).Set_EncryptParam(Value(a).ToInteger());
                return Variant();
            });
        t.property(
            QStringLiteral("OIDSignZK"), 239, [](olecom::ComObject&, VariantList&) { return Variant(G().OIDSignZK); },
            [](olecom::ComObject&, VariantList& a) {
                G().OIDSignZK = rtl::VarToStr(Value(a));
                return Variant();
            });
        t.property(
            QStringLiteral("OIDSignKA"), 240, [](olecom::ComObject&, VariantList&) { return Variant(G().OIDSignKA); },
            [](olecom::ComObject&, VariantList& a) {
                G().OIDSignKA = rtl::VarToStr(Value(a));
                return Variant();
            });
        return t;
    }();
    return t;
}

} // namespace paxel
