/*
 * Builds and reads the transport envelope: a header of information blocks and a body holding the
 * signature envelope, whose Object element carries the payload. On writing, the base makeXML makes
 * the tree, AfterWrite fills it and packs the payload, and makeXML strips what is empty and keeps
 * the text. On reading, the payload is unpacked in a copy, from which a new TSigEnvelope is
 * filled. Compression and encryption follow the module settings in G(), not a mark in the message,
 * so both sides must have them set alike.
 */
#include "Envelope.h"
#include "EDModule.h"
#include "olecom/Members.h"

namespace paxel {

PAXEL_REGISTER_CLASS(TEnvelope, "Envelope");

namespace {
const QString kNoSigEnvelope =
    QStringLiteral("У служебного конверта, обьект конверт (SigEnvelope) - не инициализирован");

// Makes the block at its first use and hands out that same object afterwards, so values set
// through one call are there for the next. The kind is set only on creation.
template <class T> olecom::ComPtr<T> block(olecom::ComPtr<T>& field, const char* coClass, int kind) {
    if (!field) {
        field = CreateAs<T>(QLatin1String(coClass));
        field->FEDType = kind;
    }
    return field;
}
} // namespace

void TEnvelope::AfterConstruction() {
    TEDBase::AfterConstruction();
    FEDType = edtEnvelope;
}

// Unlike the header blocks, a signature envelope is not made on demand: asking for it before one
// is assigned or read raises an error.
olecom::ComPtr<TSigEnvelope> TEnvelope::Get_SigEnvelope() const {
    if (!FSigEnvelope) RaiseError(kNoSigEnvelope);
    return FSigEnvelope;
}

olecom::ComPtr<TMessageInfo> TEnvelope::MessageInfo() { return block(FMessageInfo, "MessageInfo", edtMessageInfo); }
olecom::ComPtr<TAcknowledgementInfo> TEnvelope::AcknowledgementInfo() {
    return block(FAcknowledgementInfo, "AcknowledgementInfo", edtAcknowledgementInfo);
}
olecom::ComPtr<TSequenceInfo> TEnvelope::SequenceInfo() {
    return block(FSequenceInfo, "SequenceInfo", edtSequenceInfo);
}
olecom::ComPtr<TDocInfo> TEnvelope::DocInfo() { return block(FDocInfo, "DocInfo", edtDocInfo); }

XmlElem TEnvelope::makeXML() {
    if (!FSigEnvelope) RaiseError(kNoSigEnvelope);
    // The signature envelope's text is taken as already made, not made anew here, so its makeXML
    // must have run first. The check stands before the base call because AfterWrite uses
    // FSigEnvelope without testing it.
    if (FSigEnvelope->FXMLText.isEmpty())
        RaiseError(QStringLiteral("Обьект конверт (SigEnvelope) - не содержит XML, выполните метод - makeXML у "
                                  "SigEnvelope или у обьекта, который был присвоен SigEnvelope"));
    XmlElem e = TEDBase::makeXML();
    // The document itself is passed, not its root; libxml2 gives xmlDoc and xmlNode the same
    // leading fields, so the cast lets the walk start above the root element. It must come before
    // Serialize, or FXMLText would differ from the tree returned.
    RemoveEmptyElements(reinterpret_cast<xmlNode*>(e.doc.get()));
    FXMLText = xml::Serialize(e.node);
    return e;
}

void TEnvelope::AfterWrite(xmlNode* root) {
    // (the header and the body are the envelope's own children: they are
    // there before the children the album requires are asked for)
    xmlNode* header = xml::AppendElement(root, ElementName(edtHeader));
    // The block's tree belongs to a temporary, so AppendChild copies it into the envelope's
    // document before the temporary goes.
    xml::AppendChild(header, MessageInfo()->makeXML().node);
    if (FormatAtLeast(QStringLiteral("2.4.9.1"))) {
        xml::AppendChild(header, AcknowledgementInfo()->makeXML().node);
        xml::AppendChild(header, SequenceInfo()->makeXML().node);
        xml::AppendChild(header, DocInfo()->makeXML().node);
    }
    XmlElem sig;
    try {
        sig = ParseToElem(FSigEnvelope->FXMLText);
    } catch (const EXmlParse& err) {
        RaiseError(QStringLiteral("Ошибка XML парсера при конверта в служебный конверт:") + err.Reason());
    }
    xmlNode* body = xml::AppendElement(root, ElementName(edtBody));
    xml::AppendChild(body, sig.node);

    // The search runs after the body is attached, so it finds the Object in the envelope's own
    // tree; FSigEnvelope's text keeps the payload unpacked.
    xmlNode* object = xml::FindDescendant(root, ElementName(edtObject));
    if (!object) RaiseError(QStringLiteral("Конверт не содержит ЭД/Пакет ЭД"));
    // The payload is what the signature envelope carries, so the KA
    // signature always covers what travels.
    QByteArray payload = Base64Decode(xml::Text(object).toLatin1());
    // Compression comes before encryption, since encrypted bytes hardly compress; readXML undoes
    // the two in reverse order.
    if (G().EnvelopeCompessed) {
        try {
            payload = ZCompressStrEx(payload);
        } catch (...) { RaiseError(QStringLiteral("Ошибка при упаковке ЭД/Пакета ЭД в служебном конверте")); }
    }
    if (G().EnvelopeCrypted) payload = EncryptMem(payload);
    xml::SetText(object, QString::fromLatin1(Base64Encode(payload)));
}

void TEnvelope::readXML(xmlNode* node) {
    if (!node) return;
    CheckName(node, QStringLiteral("Envelope"));
    FXMLText = QString::fromUtf8(xml::SerializeStandalone(node));
    // The fields are filled from the header wherever it stands: the name with the set prefix is
    // tried first, then the bare one. A block the message lacks is not created.
    if (xmlNode* b = xml::FindDescendant2(node, ElementName(edtMessageInfo), QStringLiteral("MessageInfo")))
        MessageInfo()->readXML(b);
    if (xmlNode* b =
            xml::FindDescendant2(node, ElementName(edtAcknowledgementInfo), QStringLiteral("AcknowledgementInfo")))
        AcknowledgementInfo()->readXML(b);
    if (xmlNode* b = xml::FindDescendant2(node, ElementName(edtSequenceInfo), QStringLiteral("SequenceInfo")))
        SequenceInfo()->readXML(b);
    if (xmlNode* b = xml::FindDescendant2(node, ElementName(edtDocInfo), QStringLiteral("DocInfo")))
        DocInfo()->readXML(b);
    // Work on a copy: the caller's document stays as received.
    XmlDocPtr copy = xml::CopyToNewDocument(node);
    // The nodes found below belong to copy, which must therefore live until the signature envelope
    // has been read.
    xmlNode* root = xml::Root(copy.get());
    xmlNode* object = xml::FindDescendant2(root, ElementName(edtObject), QStringLiteral("Object"));
    if (!object) RaiseError(QStringLiteral("Служебный конверт не содержит ЭД/Пакет ЭД"));
    // With both settings off, the Object text is left exactly as received, not decoded and encoded
    // again.
    if (G().EnvelopeCompessed || G().EnvelopeCrypted) {
        QByteArray payload = Base64Decode(xml::Text(object).toLatin1());
        if (G().EnvelopeCrypted) payload = DecryptMem(payload);
        if (G().EnvelopeCompessed) payload = ZDecompressStrEx(payload);
        xml::SetText(object, QString::fromLatin1(Base64Encode(payload)));
    }
    // A new object for each read, so a signature envelope that a script assigned earlier and still
    // holds is not overwritten.
    auto sig = CreateAs<TSigEnvelope>(QStringLiteral("SigEnvelope"));
    FSigEnvelope = sig;
    // Looked up in the copy, where Object is already unpacked; the same element below node still
    // has the packed payload.
    xmlNode* sigNode = xml::FindDescendant2(root, ElementName(edtSigEnvelope), QStringLiteral("SigEnvelope"));
    if (!sigNode) RaiseError(QStringLiteral("Служебный конверт не содержит конверта"));
    sig->readXML(sigNode);
    TEDBase::readXML(node);
}

void TEnvelope::HeldObjects(std::vector<TEDBase*>& out) {
    TEDBase::HeldObjects(out);
    // The fields are read directly, because the accessors would create the missing blocks merely
    // by being asked.
    for (TEDBase* b : std::initializer_list<TEDBase*>{FMessageInfo.get(), FAcknowledgementInfo.get(),
                                                      FSequenceInfo.get(), FDocInfo.get(), FSigEnvelope.get()})
        if (b) out.push_back(b);
}

const olecom::DispatchTable& TEnvelope::Table() const {
    using M = TEnvelope;
    static const olecom::DispatchTable t =
        olecom::ClassMembers<M>(&TEDBase::BaseTable())
            .custom(
                u"SigEnvelope", 301, olecom::ValueType::Object,
                [](M& o, VariantList&) { return olecom::Conv<olecom::ComPtr<TSigEnvelope>>::to(o.Get_SigEnvelope()); },
                [](M& o, VariantList& a) {
                    // Nothing clears the envelope; any object but a signature
                    // envelope of ours is refused.
                    const Variant& v = olecom::PutValue(a);
                    auto* s = dynamic_cast<TSigEnvelope*>(EDFromVariant(v));
                    const bool nothing = v.IsEmpty() || v.IsNull() || (v.IsDispatch() && !v.ToDispatch());
                    if (!s && !nothing)
                        throw olecom::EOleError(QStringLiteral("Interface not supported"), olecom::E_NOINTERFACE_);
                    // Refuses a signature envelope that already holds this envelope: the two would
                    // keep each other alive, and a walk over held objects would never end.
                    if (s) s->CheckNotHolding(&o, QStringLiteral("этот конверт"));
                    o.FSigEnvelope = olecom::ComPtr<TSigEnvelope>(s);
                })
            .object(u"MessageInfo", 316, &M::MessageInfo)
            .object(u"AcknowledgementInfo", 302, &M::AcknowledgementInfo)
            .object(u"SequenceInfo", 303, &M::SequenceInfo)
            .object(u"DocInfo", 304, &M::DocInfo)
            .table();
    return t;
}

} // namespace paxel
