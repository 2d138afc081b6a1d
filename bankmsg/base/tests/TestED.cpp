/*
 * Gives the tests two small messages, one with a sum and a purpose and one with neither. Writing
 * extends the element that TEDRefID builds, and reading ends by handing the node to TEDRefID; both
 * ways leave the serialized text in FXMLText. RegisterTestClasses makes the two classes known to
 * the module.
 */
#include "TestED.h"
#include "EDModule.h"
#include "olecom/Members.h"

namespace paxel::test {

void TTestED101::AfterConstruction() {
    // The base goes first, so the type set next stays whatever the base has assigned.
    TEDRefID::AfterConstruction();
    FEDType = edtED101;
}

XmlElem TTestED101::makeXML() {
    XmlElem e = TEDRefID::makeXML();
    // A zero sum writes no attribute, so zero and "not given" look the same in the XML.
    if (FSum.Raw != 0) xml::SetAttribute(e.node, QStringLiteral("Sum"), MinorUnits(FSum));
    AddTextElement(e.node, QStringLiteral("Purpose"), FPurpose);
    // Runs before serializing, so that FXMLText and the returned element agree.
    RemoveEmptyElements(reinterpret_cast<xmlNode*>(e.doc.get()));
    FXMLText = xml::Serialize(e.node);
    return e;
}

void TTestED101::readXML(xmlNode* node) {
    if (!node) return;
    CheckName(node, QStringLiteral("ED101"));
    FXMLText = QString::fromUtf8(xml::SerializeStandalone(node));
    // Without the attribute FSum keeps its former value, while FPurpose is assigned by every read
    // of a node.
    if (xml::HasAttribute(node, QStringLiteral("Sum")))
        FSum = FromMinorUnits(GetAttributeText(node, QStringLiteral("Sum")));
    FPurpose = GetChildElementText(node, QStringLiteral("Purpose"));
    TEDRefID::readXML(node);
}

QStringList TTestED101::InterfaceNames() const {
    return {QStringLiteral("IED101"), QStringLiteral("IEPDComplete"), QStringLiteral("IEDRefID"),
            QStringLiteral("IEDBase")};
}

const olecom::DispatchTable& TTestED101::Table() const {
    static const olecom::DispatchTable t = olecom::ClassMembers<TTestED101>(&TEDRefID::RefIDTable())
                                               .field(u"Sum", 401, &TTestED101::FSum)
                                               .field(u"Purpose", 402, &TTestED101::FPurpose)
                                               .table();
    return t;
}

namespace {
// A message without a payment sum (as ED110 is to a packet of payments).
class TTestED110 : public TEDRefID {
public:
    void AfterConstruction() override {
        TEDRefID::AfterConstruction();
        FEDType = edtED110;
    }
    XmlElem makeXML() override {
        XmlElem e = TEDRefID::makeXML();
        FXMLText = xml::Serialize(e.node);
        return e;
    }
    void readXML(xmlNode* node) override {
        if (!node) return;
        FXMLText = QString::fromUtf8(xml::SerializeStandalone(node));
        TEDRefID::readXML(node);
    }
    QString CoClassName() const override { return QStringLiteral("ED110"); }
};
} // namespace

void RegisterTestClasses() {
    // The static initializer runs once per process, and a class already registered under the
    // ProgId is left in place.
    static bool done = [] {
        if (!Module().ByProgId(QStringLiteral("Paxel.ED101")))
            RegisterEDClass(QStringLiteral("ED101"), [] { return static_cast<TEDBase*>(new TTestED101); });
        if (!Module().ByProgId(QStringLiteral("Paxel.ED110")))
            RegisterEDClass(QStringLiteral("ED110"), [] { return static_cast<TEDBase*>(new TTestED110); });
        return true;
    }();
    (void)done;
}

} // namespace paxel::test
