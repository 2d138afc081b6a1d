/*
 * Describes four message classes as tables of rows, each row tying an XML name to a member, with
 * marks for when it is written or required. A message's table starts from its parent's table and
 * adds its own rows, so inherited attributes need no mention here unless their place or rule
 * changes. AfterConstruction gives each object its kind, and the packet decides by that kind which
 * documents it takes in. Row order matters, because it sets where an attribute or block lands in
 * the XML.
 */
#include "EIDMessages.h"
#include "EDModule.h"

namespace paxel {

// The registered names equal what CoClassName returns for each class, so change the two together.
PAXEL_REGISTER_CLASS(TED107, "ED107");
PAXEL_REGISTER_CLASS(TED275, "ED275");
PAXEL_REGISTER_CLASS(TED276, "ED276");
PAXEL_REGISTER_CLASS(TPacketEID, "PacketEID");

namespace {
// Has internal linkage through the unnamed namespace, so a constant of the same name in another
// source file does not clash with it.
const QString k260 = QStringLiteral("2.6.0");
}

// ---- ED107 ------------------------------------------------------------------------

void TED107::AfterConstruction() {
    // The base runs first, so that the kind set on the next line is the one that stays, whatever
    // the base assigns.
    TEPDComplete::AfterConstruction();
    FEDType = edtED107;
}

// Lists the message's own interface first, then its ancestors down to IEDBase. A change of base
// class has to be followed here by hand.
QStringList TED107::InterfaceNames() const {
    return {QStringLiteral("IED107"), QStringLiteral("IEPDComplete"), QStringLiteral("IEDRefID"),
            QStringLiteral("IEDBase")};
}

// The table is a function-local static: built on the first call, once even with several threads,
// and valid until the program ends. It holds member pointers and a hook that takes the object as
// an argument, so one table serves all ED107 objects and must not capture any one of them.
const olecom::DispatchTable& TED107::Table() const {
    using T = TED107;
    // Sum declared again: written always, in the base's place. Empty texts
    // are not written as empty attributes.
    static const olecom::DispatchTable t =
        Members<T>(&TEPDComplete::EPDTable())
            .attr(u"Sum", 1102, &T::FSum)
            .positive()
            .always()
            .attr(u"TransKind", 1201, &T::FTransKind)
            .always()
            .attr(u"Priority", 1202, &T::FPriority)
            .always()
            .attr(u"SystemCode", 1203, &T::FSystemCode)
            .always()
            .hook(
                [](T& o, xmlNode* root) {
                    // Covers the values that the base's row leaves out. With 0 the test holds and
                    // PaytKind="0" is written here; with 1 it fails, as the base has written it
                    // already; with -1 the second half fails and nothing is written. Dropping the
                    // test against -1 would turn an absent value into an attribute.
                    if (o.FPaytKind <= 0 && o.FPaytKind != -1)
                        xml::SetAttribute(root, QStringLiteral("PaytKind"), QString::number(o.FPaytKind));
                },
                nullptr)
            .attr(u"SessionID", 1204, &T::FSessionID)
            .since(k260)
            .attr(u"PaymentID", 1205, &T::FPaymentID)
            .since(k260)
            .block(u"InitialED", 1206, &T::FInitialED, "EDRefID", edtInitialED)
            .table();
    return t;
}

// ---- ED275 and ED276 --------------------------------------------------------------

void TED275::AfterConstruction() {
    TEDRefID::AfterConstruction();
    FEDType = edtED275;
}

QStringList TED275::InterfaceNames() const {
    return {QStringLiteral("IED275"), QStringLiteral("IEDRefID"), QStringLiteral("IEDBase")};
}

const olecom::DispatchTable& TED275::Table() const {
    using T = TED275;
    // The numbers do not follow the row order: EDRefID has 1101 but stands last, after the
    // attributes. Do not renumber when moving a row. EDReceiver is required from a version of its
    // own, kAlbum2021, while the other attributes are required without a version.
    static const olecom::DispatchTable t = Members<T>(&TEDRefID::RefIDTable())
                                               .attr(u"EDReceiver", 1102, &T::FEDReceiver)
                                               .required(kAlbum2021)
                                               .since(kAlbumFormat)
                                               .attr(u"TransKind", 1103, &T::FTransKind)
                                               .required()
                                               .since(kAlbumFormat)
                                               .attr(u"Sum", 1104, &T::FSum)
                                               .required()
                                               .since(kAlbumFormat)
                                               .attr(u"PayerBIC", 1105, &T::FPayerBIC)
                                               .required()
                                               .since(kAlbumFormat)
                                               .attr(u"PayeeBIC", 1106, &T::FPayeeBIC)
                                               .required()
                                               .since(kAlbumFormat)
                                               .block(u"EDRefID", 1101, &T::FEDRefID, "EDRefID", edtEDRefID)
                                               .table();
    return t;
}

void TED276::AfterConstruction() {
    TEDRefID::AfterConstruction();
    FEDType = edtED276;
}

QStringList TED276::InterfaceNames() const {
    return {QStringLiteral("IED276"), QStringLiteral("IEDRefID"), QStringLiteral("IEDBase")};
}

const olecom::DispatchTable& TED276::Table() const {
    using T = TED276;
    // InitialED has two places, split at kAlbumFormat. Before that version the block row at the
    // end applies, giving EDRefID, then InitialED; from it on the again row applies, giving
    // InitialED, then EDRefID. Both gates must name the same version, or the block would be
    // written twice or not at all for the versions between. InfoCode is marked always, so a code
    // of 0 is written too.
    static const olecom::DispatchTable t = Members<T>(&TEDRefID::RefIDTable())
                                               .attr(u"EDReceiver", 1101, &T::FEDReceiver)
                                               .required(kAlbum2021)
                                               .always()
                                               .attr(u"InfoCode", 1102, &T::FInfoCode)
                                               .required()
                                               .always()
                                               .again(u"InitialED")
                                               .since(kAlbumFormat)
                                               .block(u"EDRefID", 1103, &T::FEDRefID, "EDRefID", edtEDRefID)
                                               .block(u"InitialED", 1104, &T::FInitialED, "EDRefID", edtInitialED)
                                               .gate(Gate::Before(kAlbumFormat))
                                               .table();
    return t;
}

// ---- PacketEID --------------------------------------------------------------------

void TPacketEID::AfterConstruction() {
    TPacket::AfterConstruction();
    FEDType = edtPacketEID;
}

// Takes seven kinds, ED214 among them. A new information message must be added here before the
// packet will take it.
bool TPacketEID::Accepts(int kind) const {
    return kind == edtED243 || kind == edtED244 || kind == edtED208 || kind == edtED214 || kind == edtED275 ||
           kind == edtED276 || kind == edtED245;
}

// Declared noreturn, so it must leave by the exception that RaiseError throws; a path that came
// back to the caller would be undefined behaviour. The text names the refused document by its
// element name.
void TPacketEID::Refuse(int kind) const {
    RaiseError(QStringLiteral("В пакет ЭИД нельзя вставлять документ класса: ") + ElementName(kind));
}

void TPacketEID::BeforeRead(xmlNode* node) {
    // The element name is checked before the base prepares the packet, so the base does not start
    // on a node of another name.
    CheckName(node, QStringLiteral("PacketEID"));
    TPacket::BeforeRead(node);
}

QStringList TPacketEID::InterfaceNames() const {
    return {QStringLiteral("IPacketEID"), QStringLiteral("IPacket"), QStringLiteral("IEDRefID"),
            QStringLiteral("IEDBase")};
}

const olecom::DispatchTable& TPacketEID::Table() const {
    using M = TPacketEID;
    // EDQuantity is bound to a member inherited from TPacket and, unlike its neighbours, has no
    // number.
    static const olecom::DispatchTable t = Members<M>(&TPacket::PacketTable())
                                               .attr(u"EDReceiver", 501, &M::FEDReceiver)
                                               .innerAttr(u"EDQuantity", &M::FEDQuantity)
                                               .time(u"EDCreationTime", 502, &M::FEDCreationTime)
                                               .table();
    return t;
}

} // namespace paxel
