/*
 * Wraps one message or packet as Base64 inside an envelope element, signs those bytes, and on the
 * receiving side verifies them before handing the content out. Outgoing use runs in a fixed order:
 * assign the content, makeXML, then Sign, which writes the signature into the text already built.
 * Incoming use is readXML, then Verify, then EDObject. FXMLText carries the envelope between these
 * steps, while FReceived, FVerified and FReadPayload tie the parsed content to the bytes whose
 * signature was checked.
 */
#include "SigEnvelope.h"
#include "EDModule.h"
#include "Envelope.h"
#include "olecom/Members.h"

namespace paxel {

PAXEL_REGISTER_CLASS(TSigEnvelope, "SigEnvelope");

namespace {
const QString kNotInitialised = QStringLiteral("У конверта, обьект ЭД/Пакет ЭД (EDObect) - не инициализирован");
const QString kNoXml = QStringLiteral(
    "Обьект ЭД/Пакет ЭД (EDObect) - не содержит XML, выполните метод - makeXML у EDObject или у обьекта, "
    "который был присвоен EDObject");
const QString kEnvelopeNoXml =
    QStringLiteral("У конверта XMLText - не заполненно,\r\nвозможно не был вызван метод makeXML");

// Finds the Object element by its current, possibly prefixed, name or by the plain one, and
// returns the decoded bytes. The caller supplies the error text because each one reports a missing
// element in its own words.
QByteArray decodeObject(const xmlNode* root, const QString& missing) {
    xmlNode* obj = xml::FindDescendant2(root, ElementName(edtObject), QStringLiteral("Object"));
    if (!obj) RaiseError(missing);
    return Base64Decode(xml::Text(obj).toLatin1());
}
} // namespace

// Kinds accepted as content by assignment; readXML allows edtED245 besides these. For example 26
// and 59 pass, while 27 and 56 do not.
bool InEnvelopeContentKinds(int kind) {
    return (kind >= 1 && kind <= 26) || kind == 54 || kind == 55 || kind == 57 || kind == 58 || kind == 59 ||
           kind == 64 || kind == 70 || kind == 72 || kind == 87;
}

// makeSigEnvelope of every message and packet.
olecom::ComPtr<TEDBase> TEDBase::makeSigEnvelope() {
    if (!InSignableKinds(FEDType)) RaiseError(QStringLiteral("Конверт можно создавать только из ЭД/Пакет ЭД"));
    if (FXMLText.isEmpty())
        RaiseError(QStringLiteral("У обьекта: ") + ElementName(FEDType) +
                   QStringLiteral(" XMLText - не заполненно,\r\nвозможно не был вызван метод makeXML"));
    auto env = CreateAs<TSigEnvelope>(QStringLiteral("SigEnvelope"));
    // The envelope refers to this same object, not a copy, and Set_EDObject applies its own list
    // of kinds, so a signable kind missing from that list still fails here.
    env->Set_EDObject(EDPtr(this));
    return env;
}

void TSigEnvelope::AfterConstruction() {
    TEDBase::AfterConstruction();
    FEDType = edtSigEnvelope;
}

// The received content stays closed until Verify succeeds; content assigned locally has FReceived
// false and is returned at once.
EDPtr TSigEnvelope::Get_EDObject() const {
    if (!FEDObject) RaiseError(kNotInitialised);
    if (FReceived && !FVerified)
        RaiseError(QStringLiteral("Содержимое конверта не проверено: выполните Verify до обращения к EDObject "
                                  "(EDObjectUnverified - чтение без проверки подписи)"));
    return FEDObject;
}

EDPtr TSigEnvelope::EDObjectUnverified() const {
    if (!FEDObject) RaiseError(kNotInitialised);
    return FEDObject;
}

void TSigEnvelope::Set_EDObject(const EDPtr& obj) {
    // A null object becomes edtNull, which has to stay outside the accepted kinds because obj is
    // dereferenced right after the check.
    const int kind = obj ? obj->FEDType : edtNull;
    if (!InEnvelopeContentKinds(kind))
        RaiseError(QStringLiteral("В конверт можно вставлять только обьекты ЭД/Пакет ЭД"));
    // Content that already holds this envelope would close a ring of counted references.
    obj->CheckNotHolding(this, QStringLiteral("этот конверт"));
    FEDObject = obj;
    // Assigned content did not come from a read text, so the state left by an earlier readXML or
    // Verify no longer applies.
    FReceived = false;
    FVerified = false;
}

void TSigEnvelope::HeldObjects(std::vector<TEDBase*>& out) {
    TEDBase::HeldObjects(out);
    if (FEDObject) out.push_back(FEDObject.get());
}

// Needs a non-null FEDObject; callers check it first. The object's own declaration is dropped so
// that the result has just the one put in front.
QByteArray TSigEnvelope::PayloadBytes() const {
    // The wrapped object itself is left as it is: every build of the
    // envelope takes the same bytes.
    QString text = Names().EDElementNames[0];
    text += TextWithoutDeclaration(FEDObject->FXMLText);
    return ToCp1251Strict(text);
}

XmlElem TSigEnvelope::makeXML() {
    if (!FEDObject) RaiseError(kNotInitialised);
    if (FEDObject->FXMLText.isEmpty()) RaiseError(kNoXml);
    // What it carries is checked as a save of it is: an envelope takes no
    // file the bank would refuse.
    FEDObject->CheckTextToSend(FEDObject->FXMLText);
    XmlElem e = TEDBase::makeXML();
    RemoveEmptyElements(reinterpret_cast<xmlNode*>(e.doc.get()));
    // Serialized after the empty elements are removed, so that FXMLText matches the returned tree.
    FXMLText = xml::Serialize(e.node);
    return e;
}

void TSigEnvelope::AfterWrite(xmlNode* root) {
    // (the container and the content are the envelope's own children: they
    // are there before the children the album requires are asked for)
    xmlNode* container = xml::AppendElement(root, ElementName(edtSigContainer));
    xmlNode* mac = xml::AppendElement(container, ElementName(edtMACValue));
    DeclareNamespace(mac, nstDsig);
    xmlNode* object = xml::AppendElement(root, ElementName(edtObject));
    // Base64 is broken into lines: 57 payload bytes give 76 characters plus CR LF, and
    // Base64Decode skips such breaks when Sign or Verify reads them back.
    xml::SetText(object, QString::fromLatin1(Base64Encode(PayloadBytes())));
}

XmlElem TSigEnvelope::Sign() {
    if (FXMLText.isEmpty()) RaiseError(kEnvelopeNoXml);
    XmlElem e = ParseXMLText();
    const QByteArray content = decodeObject(e.node, QStringLiteral("Конверт не содержит ЭД/Пакет ЭД"));
    if (!FEDObject) RaiseError(kNotInitialised);
    if (FEDObject->FXMLText.isEmpty()) RaiseError(kNoXml);
    // The payload is rebuilt from the current object and compared with the bytes in the envelope
    // text. If the object was replaced or its text changed after makeXML, signing stops instead of
    // covering stale content.
    if (PayloadBytes() != content)
        RaiseError(QStringLiteral("После метода makeXML у конверта был переназначен ЭД/Пакет ЭД"));
    const QByteArray signature = VCERTSign(content, QStringLiteral("KA"));
    xmlNode* mac = xml::FindDescendant2(e.node, ElementName(edtMACValue), QStringLiteral("MACValue"));
    if (!mac) RaiseError(QStringLiteral("У конверта нет контейнера с подписью"));
    xml::SetText(mac, QString::fromLatin1(Base64Encode(signature)));
    FXMLText = xml::Serialize(e.node);
    // The signed result is left in FXMLText; the returned element is empty.
    return XmlElem{};
}

bool TSigEnvelope::Verify() {
    if (FXMLText.isEmpty()) RaiseError(QStringLiteral("Обьект не содержит XML (XMLText - пустое)."));
    XmlElem e = ParseXMLText();
    if (!xml::FindDescendant2(e.node, ElementName(edtSigContainer), QStringLiteral("SigContainer")))
        RaiseError(QStringLiteral("У конверта нет контейнера с подписью"));
    xmlNode* mac = xml::FindDescendant2(e.node, ElementName(edtMACValue), QStringLiteral("MACValue"));
    if (!mac) RaiseError(QStringLiteral("Конверт не подписан"));
    const QByteArray signature = Base64Decode(xml::Text(mac).toLatin1());
    if (signature.isEmpty()) RaiseError(QStringLiteral("Конверт не подписан"));
    const QByteArray data = decodeObject(e.node, QStringLiteral("Конверт не содержит ЭД/Пакет ЭД"));
    // FEDObject was built from FReadPayload. If FXMLText now carries other bytes, even a valid
    // signature over them would say nothing about that object.
    if (FReceived && data != FReadPayload)
        RaiseError(QStringLiteral("Текст конверта изменён после чтения: содержимое не соответствует подписи"));
    // The result is not examined: an exception from this call is what keeps FVerified from being
    // set.
    VCERTVerify(data, signature, QStringLiteral("KA"));
    FVerified = true;
    return true;
}

void TSigEnvelope::readXML(xmlNode* node) {
    if (!node) return;
    CheckName(node, QStringLiteral("SigEnvelope"));
    const QString text = QString::fromUtf8(xml::SerializeStandalone(node));
    const QByteArray payload = decodeObject(node, QStringLiteral("Конверт не содержит <ЭД/пакет ЭД>"));
    XmlElem content;
    try {
        // The shared pointer takes over the released document, keeping content.node valid while
        // the object reads from it.
        content.doc = std::shared_ptr<xmlDoc>(xml::ParseBytes(payload).release(), XmlDocDeleter());
        content.node = xml::Root(content.doc.get());
    } catch (const EXmlParse& err) {
        RaiseError(QStringLiteral("Ошибка XML парсера при загрузке <ЭД/Пакета ЭД> из <Конверта ЭЦП(КА)>:") +
                   err.Reason());
    }
    const QString rootName = xml::QName(content.node);
    const int k = EDTypeByNodeName(rootName);
    if (!InEnvelopeContentKinds(k) && k != edtED245) RaiseError(UnknownClassText(content.node));
    EDPtr obj = CreateByCoClass(BareElementName(k));
    obj->readXML(content.node);
    // Fields are assigned after the parsing and the object's own readXML have succeeded, so a
    // failure above leaves the previous content and flags in place.
    FXMLText = text;
    FEDObject = obj;
    FReceived = true;
    FVerified = false;
    FReadPayload = payload;
}

olecom::ComPtr<TEnvelope> TSigEnvelope::makeEnvelope() {
    if (FXMLText.isEmpty()) RaiseError(kEnvelopeNoXml);
    auto env = CreateAs<TEnvelope>(QStringLiteral("Envelope"));
    env->FSigEnvelope = olecom::ComPtr<TSigEnvelope>(this);
    return env;
}

QStringList TSigEnvelope::InterfaceNames() const { return {QStringLiteral("ISigEnvelope"), QStringLiteral("IEDBase")}; }

const olecom::DispatchTable& TSigEnvelope::Table() const {
    using M = TSigEnvelope;
    // Built once on the first call and shared by all instances. EDObject goes through the getter
    // and setter, so calls by name meet the same verification and kind checks as C++ callers.
    static const olecom::DispatchTable t =
        olecom::ClassMembers<M>(&TEDBase::BaseTable())
            .custom(
                u"EDObject", 301, olecom::ValueType::Object,
                [](M& o, VariantList&) { return olecom::Conv<EDPtr>::to(o.Get_EDObject()); },
                [](M& o, VariantList& a) { o.Set_EDObject(EDPtr(EDFromVariant(olecom::PutValue(a)))); })
            .object(u"makeEnvelope", 302, &M::makeEnvelope)
            .readOnlyField(u"Verified", -1, &M::FVerified)
            .readOnly(u"EDObjectUnverified", -1, &M::EDObjectUnverified)
            .table();
    return t;
}

} // namespace paxel
