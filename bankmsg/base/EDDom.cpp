// Elements across the script boundary.
#include "EDBase.h"

#include "xmldom/XmlDispatch.h"
#include "xmldom/XmlInterop.h"

namespace paxel {

// An element goes to a script as a DOM element of a document of its own (a
// copy), with every member of the DOM; handing it back to readXML, a packet
// or an envelope copies the tree again, so nothing is re-parsed.
Variant ElemToVariant(const XmlElem& e) {
    if (!e) return Variant(static_cast<rtl::IDispatchLike*>(nullptr));
    xmldom::Document doc = xmldom::AdoptLibxmlDocument(xml::CopyToNewDocument(e.node).release());
    return xmldom::NodeToVariant(doc.documentElement());
}

namespace {

// The element of a text, made on the first call of one of its members and
// then standing in for it: every call goes to that DOM element.
class LazyElement : public rtl::DispatchObject {
public:
    explicit LazyElement(QString text) : FText(std::move(text)) {}
    const QString& Text() const { return FText; }

    Variant Invoke(const QString& name, InvokeKind kind, VariantList& args) override {
        return target()->Invoke(name, kind, args);
    }
    int GetIDOfName(const QString& name) override { return target()->GetIDOfName(name); }
    Variant InvokeByID(int id, InvokeKind kind, VariantList& args) override {
        return target()->InvokeByID(id, kind, args);
    }
    QString DispatchClassName() const override { return QStringLiteral("IXMLDOMElement"); }

private:
    rtl::IDispatchLike* target() {
        if (!FTarget.IsDispatch()) {
            XmlDocPtr doc;
            try {
                doc = xml::Parse(FText);
            } catch (const EXmlParse& e) { RaiseError(QStringLiteral("Ошибка XML парсера при загрузке:") + e.Reason()); }
            xmldom::Document d = xmldom::AdoptLibxmlDocument(doc.release());
            FTarget = xmldom::NodeToVariant(d.documentElement());
        }
        return FTarget.ToDispatch();
    }

    QString FText;
    Variant FTarget;
};

} // namespace

Variant LazyElementOf(const QString& text) {
    rtl::IDispatchLike* e = new LazyElement(text);
    return Variant(e);
}

XmlElem ElemFromVariant(const Variant& v) {
    if (v.IsEmpty() || v.IsNull()) return XmlElem{};
    if (v.IsDispatch()) {
        rtl::IDispatchLike* d = v.ToDispatch();
        if (!d) return XmlElem{};
        if (const auto* lazy = dynamic_cast<const LazyElement*>(d)) {
            try {
                return ParseToElem(lazy->Text());
            } catch (const EXmlParse& e) { RaiseError(QStringLiteral("Ошибка XML парсера при загрузке:") + e.Reason()); }
        }
        xmldom::Node n = xmldom::NodeFromDispatch(d);
        // An element of a document with a document type declaration may hold
        // references to its entities, whose text the element alone does not
        // carry: bank files have no such declaration, the element is refused.
        if (const auto* raw = static_cast<const xmlNode*>(n.rawPointer());
            raw && raw->doc && (raw->doc->intSubset || raw->doc->extSubset))
            RaiseError(QStringLiteral("Ошибка XML парсера при загрузке:") + xml::DoctypeRefused());
        if (!n.isNull() && n.nodeType() == xmldom::NODE_ELEMENT) {
            XmlElem r;
            r.doc = std::shared_ptr<xmlDoc>(xmldom::CopyToLibxmlDocument(n), XmlDocDeleter());
            r.node = xml::Root(r.doc.get());
            return r;
        }
        // Any DOM node: its text, read into a tree of our own.
        const QString text = rtl::VarToStr(olecom::GetProperty(d, QStringLiteral("xml")));
        try {
            return ParseToElem(text);
        } catch (const EXmlParse& e) { RaiseError(QStringLiteral("Ошибка XML парсера при загрузке:") + e.Reason()); }
    }
    // A text holding the element's XML.
    try {
        return ParseToElem(rtl::VarToStr(v));
    } catch (const EXmlParse& e) { RaiseError(QStringLiteral("Ошибка XML парсера при загрузке:") + e.Reason()); }
}

} // namespace paxel
