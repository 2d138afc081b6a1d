// A payment message for the tests of the base: number, date, author, sum
// and purpose, written and read with the helpers every message class uses.
#pragma once

#include "EDRefID.h"
#include "Packet.h"

namespace paxel::test {

class TTestED101 : public TEDRefID, public IEPDComplete {
public:
    rtl::Currency FSum;
    QString FPurpose;

    void AfterConstruction() override;
    XmlElem makeXML() override;
    void readXML(xmlNode* node) override;
    rtl::Currency Get_Sum() const override { return FSum; }

    QString CoClassName() const override { return QStringLiteral("ED101"); }
    QStringList InterfaceNames() const override;
    const olecom::DispatchTable& Table() const override;
};

// Registers the test classes (ED101, ED110) unless the library has them.
void RegisterTestClasses();

} // namespace paxel::test
