// Reference identity elements: number, date and author of an ED.
#pragma once

#include "EDRows.h"

namespace paxel {

class TEDRefID : public TEDBase {
public:
    // Leading zeros are lost: "000123" is read as 123 and written back as "123".
    int FEDNo = 0;
    TDateTime FEDDate = 0;
    QString FEDAuthor;

    void AfterConstruction() override;

    QString CoClassName() const override { return QStringLiteral("EDRefID"); }
    QStringList InterfaceNames() const override;
    const olecom::DispatchTable& Table() const override;
    // Static, so another table can chain to it as a parent without an object, as this one does to
    // BaseTable().
    static const olecom::DispatchTable& RefIDTable();
};

class TInitialPacketED : public TEDBase {
public:
    // Kept as text, so a non-numeric value is not refused on conversion.
    QString FEDNo;
    TDateTime FEDDate = 0;
    QString FEDAuthor;

    void AfterConstruction() override;

    QString CoClassName() const override { return QStringLiteral("InitialPacketED"); }
    QStringList InterfaceNames() const override;
    const olecom::DispatchTable& Table() const override;
};

} // namespace paxel
