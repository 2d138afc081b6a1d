/*
 * Registers two sibling identity elements by CoClass name and gives each the member table that
 * TEDBase's generic reading and writing walk. Construction sets the element type, and Table()
 * supplies the rows. Both tables extend the base table with the same names and dispatch numbers,
 * but EDNo is bound to an integer in one and to text in the other.
 */
#include "EDRefID.h"
#include "EDModule.h"

namespace paxel {

PAXEL_REGISTER_CLASS(TEDRefID, "EDRefID");
PAXEL_REGISTER_CLASS(TInitialPacketED, "InitialPacketED");

void TEDRefID::AfterConstruction() {
    TEDBase::AfterConstruction();
    // Set after the base step, so that step cannot overwrite it; CheckNotHolding names the object
    // by this type in its errors.
    FEDType = edtEDRefID;
}

QStringList TEDRefID::InterfaceNames() const { return {QStringLiteral("IEDRefID"), QStringLiteral("IEDBase")}; }

const olecom::DispatchTable& TEDRefID::RefIDTable() {
    using T = TEDRefID;
    // Attributes written when set; read without a name check. The albums
    // require all three of every message, packet and reference.
    static const olecom::DispatchTable t = Members<T>(&TEDBase::BaseTable())
                                               .attr(u"EDNo", 301, &T::FEDNo)
                                               .required()
                                               .date(u"EDDate", 302, &T::FEDDate)
                                               .required()
                                               .attr(u"EDAuthor", 303, &T::FEDAuthor)
                                               .required()
                                               .table();
    // planOf caches its row plan under this table's address, so the reference must stay valid and
    // the same on each call.
    return t;
}

const olecom::DispatchTable& TEDRefID::Table() const { return RefIDTable(); }

void TInitialPacketED::AfterConstruction() {
    TEDBase::AfterConstruction();
    FEDType = edtInitialPacketED;
}

QStringList TInitialPacketED::InterfaceNames() const {
    return {QStringLiteral("IInitialPacketED"), QStringLiteral("IEDBase")};
}

// Cannot reuse RefIDTable(): its rows are bound to fields of TEDRefID, which is no base of this
// class.
const olecom::DispatchTable& TInitialPacketED::Table() const {
    using T = TInitialPacketED;
    // The number is text here ("000123" keeps its zeros).
    static const olecom::DispatchTable t = Members<T>(&TEDBase::BaseTable())
                                               .attr(u"EDNo", 301, &T::FEDNo)
                                               .required()
                                               .date(u"EDDate", 302, &T::FEDDate)
                                               .required()
                                               .attr(u"EDAuthor", 303, &T::FEDAuthor)
                                               .required()
                                               .table();
    return t;
}

} // namespace paxel
