#include "TestED.h"
#include "EDModule.h"

namespace paxel::test {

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
    static bool done = [] {
        if (!Module().ByProgId(QStringLiteral("Paxel.ED110")))
            RegisterEDClass(QStringLiteral("ED110"), [] { return static_cast<TEDBase*>(new TTestED110); });
        return true;
    }();
    (void)done;
}

} // namespace paxel::test
