// Elements across the script boundary.
#include "EDBase.h"
#include "EDDispatch.h"

namespace paxel {

using namespace disp;

namespace {

// The element a member returns to a script. It offers the read side of a
// DOM element ("xml", "nodeName", "text"); handing it back to readXML, a
// packet or an envelope works like handing a DOM element.
class TElementResult : public olecom::ComObject {
public:
    explicit TElementResult(XmlElem e) : E(std::move(e)) {}
    XmlElem E;

    QString ProgID() const override { return QStringLiteral("Paxel.Element"); }
    QStringList InterfaceNames() const override { return {QStringLiteral("IXMLDOMElement")}; }
    const olecom::DispatchTable& Table() const override
    {
        static const olecom::DispatchTable t = [] {
            olecom::DispatchTable t;
            t.property(QStringLiteral("xml"), -1,
                       [](olecom::ComObject& o, VariantList&) { return Variant(xml::Serialize(Self<TElementResult>(o).E.node)); });
            t.property(QStringLiteral("nodeName"), -1,
                       [](olecom::ComObject& o, VariantList&) { return Variant(xml::QName(Self<TElementResult>(o).E.node)); });
            t.property(QStringLiteral("text"), -1,
                       [](olecom::ComObject& o, VariantList&) { return Variant(xml::Text(Self<TElementResult>(o).E.node)); });
            return t;
        }();
        return t;
    }
};

}  // namespace

Variant ElemToVariant(const XmlElem& e)
{
    if (!e)
        return Variant(static_cast<rtl::IDispatchLike*>(nullptr));
    olecom::ComPtr<TElementResult> p(new TElementResult(e));
    return Obj(p);
}

XmlElem ElemFromVariant(const Variant& v)
{
    if (v.IsEmpty() || v.IsNull())
        return XmlElem{};
    if (v.IsDispatch()) {
        rtl::IDispatchLike* d = v.ToDispatch();
        if (!d)
            return XmlElem{};
        if (auto* r = dynamic_cast<TElementResult*>(d))
            return r->E;
        // Any DOM node: its text, read into a tree of our own.
        const QString text = rtl::VarToStr(olecom::GetProperty(d, QStringLiteral("xml")));
        try {
            return ParseToElem(text);
        } catch (const EXmlParse& e) {
            RaiseError(QStringLiteral("Ошибка XML парсера при загрузке:") + e.Reason());
        }
    }
    // A text holding the element's XML.
    try {
        return ParseToElem(rtl::VarToStr(v));
    } catch (const EXmlParse& e) {
        RaiseError(QStringLiteral("Ошибка XML парсера при загрузке:") + e.Reason());
    }
}

}  // namespace paxel
