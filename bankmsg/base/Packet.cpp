#include "Packet.h"
#include "EDModule.h"
#include "EDRows.h"
#include "AlbumOrder.h"
#include "olecom/Members.h"

#include "rtl/DateUtils.h"
#include "rtl/SysUtils.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>

namespace paxel {

PAXEL_REGISTER_CLASS(TPacketEPD, "PacketEPD");
PAXEL_REGISTER_CLASS(TPacketESID, "PacketESID");

namespace {
bool inList(int kind, std::initializer_list<int> list) {
    for (int k : list)
        if (k == kind) return true;
    return false;
}

bool addableKind(int kind) {
    return (kind >= 1 && kind <= 24) || inList(kind, {54, 55, 57, 64, 70, 72, 77, 78, 84, 85, 86, 88});
}
} // namespace

// ---- TPacket ---------------------------------------------------------------------

bool TPacket::Accepts(int) const { return true; }

void TPacket::Refuse(int kind) const {
    RaiseError(QStringLiteral("В пакет нельзя вставлять документ класса: ") + ElementName(kind));
}

EDPtr TPacket::addED(const EDPtr& ed) {
    if (!ed) return EDPtr();
    const int kind = ed->FEDType;
    if (!Accepts(kind)) Refuse(kind);
    ed->CheckNotHolding(this, QStringLiteral("этот пакет"));
    FList.push_back(ed);
    return ed;
}

void TPacket::HeldObjects(std::vector<TEDBase*>& out) {
    TEDBase::HeldObjects(out);
    for (const EDPtr& ed : FList) out.push_back(ed.get());
}

EDPtr TPacket::addEDType(int edType) {
    if (!addableKind(edType)) {
        const QString name =
            (edType >= 0 && edType < kEDTypeCount) ? Names().EDElementNames[edType] : QString::number(edType);
        RaiseError(QStringLiteral("В пакеты нельзя вставлять класс документов: ") + name);
    }
    EDPtr obj = CreateByCoClass(BareElementName(edType));
    return addED(obj);
}

EDPtr TPacket::ED(int index) const {
    if (index < 0 || index >= Count())
        throw rtl::EVariantBadIndexError(QStringLiteral("Variant or safe array index out of bounds"));
    return FList[size_t(index)];
}

void TPacket::BuildXMLText() {
    NamesPin pin;
    // The text read or written before is dropped first: the old and the new
    // text of a large packet are never held together.
    FXMLText.clear();
    FTextFromScript = false;
    FMadeText = nullptr;
    XmlElem root = TEDBase::makeXML();
    WriteInstanceType(root.node);
    // The packet's attributes, and what it kept, where the album in force
    // has a place for them (each ED's makeXML checks the ED).
    if (const QList<QByteArray>* order = AlbumChildOrder(root.node))
        for (const KeptChild& k : FKeptChildren) {
            const xmlNode* e = xmlDocGetRootElement(k.element.get());
            const QByteArray local = QByteArray(reinterpret_cast<const char*>(e->name));
            const bool own = !e->ns || QByteArray(reinterpret_cast<const char*>(e->ns->href)).startsWith("urn:cbr-ru:ed:");
            if (!own || !order->contains(local))
                RaiseError(QStringLiteral("Элемент ") + xml::QName(e) + QStringLiteral(" не может стоять в элементе ") +
                           xml::QName(root.node) + QStringLiteral(": альбом формата ") + Names().FormatVer +
                           QStringLiteral(" не отводит ему места, такой файл банк не примет"));
            CheckInPacket(root.node, e);
        }
    // (each message made in a tree of its own stands in this packet)
    const AlbumScopeOf scope(BareElementName(FEDType).toUtf8());
    QStringList texts;
    texts.reserve(Count() + qsizetype(FKeptChildren.size()));
    qsizetype total = 0;
    size_t kept = 0;
    const auto keptUpTo = [&](size_t eds) {
        for (; kept < FKeptChildren.size() && FKeptChildren[kept].afterEDs <= eds; ++kept) {
            texts << KeptElementText(xmlDocGetRootElement(FKeptChildren[kept].element.get()));
            total += texts.back().size();
        }
    };
    const QList<QByteArray>* order = AlbumChildOrder(root.node);
    for (size_t i = 0; i < FList.size(); ++i) {
        keptUpTo(i);
        const EDPtr& ed = FList[i];
        // (a kind the album in force has not, as the 2021 album has no ED209)
        if (order && !order->contains(BareElementName(ed->FEDType).toUtf8()))
            RaiseError(QStringLiteral("Элемент ") + BareElementName(ed->FEDType) +
                       QStringLiteral(" не может стоять в элементе ") + xml::QName(root.node) +
                       QStringLiteral(": альбом формата ") + Names().FormatVer +
                       QStringLiteral(" не отводит ему места, такой файл банк не примет"));
        XmlElem child = ed->makeXML();
        // A message's XMLText is its element as written (shared, not copied).
        texts << ((ed->Traits().message && !ed->FXMLText.isEmpty()) ? ed->FXMLText : xml::Serialize(child.node));
        total += texts.back().size();
    }
    keptUpTo(size_t(-1));
    // (after its EDs, which name their own faults first; an empty packet,
    // whose figures are not made, is refused when saved)
    if (!FList.empty() || KeptEDCount() > 0)
        if (const QString misfit = AlbumMisfit(root.node, false); !misfit.isEmpty()) RaiseError(misfit);
    const QString leading = LeadingText();
    const QString trailing = TrailingText();
    // The packet's content as written, as the album's model of it has it
    // (each child was checked where it stands).
    if (FormatAtLeast(kAlbumFormat) && (!FList.empty() || KeptEDCount() > 0)) {
        std::vector<AlbumChild> children;
        children.reserve(size_t(texts.size()) + 2);
        const auto add = [&children](const QString& t) {
            if (!t.isEmpty()) children.push_back({ElementNameOfText(t), QByteArray()});
        };
        add(leading);
        for (const QString& t : texts) add(t);
        add(trailing);
        if (const QString misfit = AlbumContentMisfit(root.node, children, false); !misfit.isEmpty()) RaiseError(misfit);
    }
    const QString empty = xml::Serialize(root.node); // "<PacketEPD .../>"
    if (texts.isEmpty() && leading.isEmpty() && trailing.isEmpty()) {
        FXMLText = empty;
        return;
    }
    const QString name = xml::QName(root.node);
    QString text;
    text.reserve(empty.size() + leading.size() + total + trailing.size() + name.size() + 3);
    text.append(QStringView(empty).chopped(2)).append(QLatin1Char('>')).append(leading);
    for (const QString& t : texts) text.append(t);
    text.append(trailing).append(QStringLiteral("</")).append(name).append(QLatin1Char('>'));
    FXMLText = std::move(text);
    FMadeText = FXMLText.constData();
    FMadeSize = FXMLText.size();
    FMadeAt = Names().FormatVer;
}

bool TPacket::MadeUnchanged(const QString& text) const {
    return FMadeText && text.constData() == FMadeText && text.size() == FMadeSize && FMadeAt == Names().FormatVer;
}

QByteArray TPacket::ElementNameOfText(const QString& text) {
    // (past a declaration, processing instructions and comments in front)
    qsizetype at = 0;
    while ((at = text.indexOf(QLatin1Char('<'), at)) >= 0 && at + 1 < text.size() &&
           (text.at(at + 1) == QLatin1Char('?') || text.at(at + 1) == QLatin1Char('!')))
        ++at;
    if (at < 0) return QByteArray();
    qsizetype end = at + 1;
    while (end < text.size() && !text.at(end).isSpace() && text.at(end) != QLatin1Char('>') &&
           text.at(end) != QLatin1Char('/'))
        ++end;
    const QString name = text.mid(at + 1, end - at - 1);
    return name.mid(name.indexOf(QLatin1Char(':')) + 1).toUtf8();
}

void TPacket::CheckInPacket(const xmlNode* root, const xmlNode* child) {
    // (the child where it stands: below a copy of the packet's start tag)
    const XmlDocPtr scratch = xml::NewDocument();
    xmlNode* tag = xmlDocCopyNode(const_cast<xmlNode*>(root), scratch.get(), 2);
    xmlDocSetRootElement(scratch.get(), tag);
    xmlNode* copy = xmlAddChild(tag, xmlDocCopyNode(const_cast<xmlNode*>(child), scratch.get(), 1));
    if (const QString misfit = AlbumMisfitWhereItStands(copy); !misfit.isEmpty()) RaiseError(misfit);
}

namespace {
// The text handed to the reader as UTF-8, a piece at a time.
struct TextPieces {
    const QString& text;
    qsizetype at = 0, used = 0;
    QByteArray piece;
};
int readPieces(void* context, char* buffer, int len) {
    auto* s = static_cast<TextPieces*>(context);
    if (s->used == s->piece.size()) {
        qsizetype n = std::min<qsizetype>(1 << 16, s->text.size() - s->at);
        if (n <= 0) return 0;
        if (s->at + n < s->text.size() && s->text.at(s->at + n - 1).isHighSurrogate()) --n; // (a pair stays whole)
        s->piece = QStringView(s->text).mid(s->at, n).toUtf8();
        s->at += n;
        s->used = 0;
    }
    const int k = int(std::min<qsizetype>(len, s->piece.size() - s->used));
    std::memcpy(buffer, s->piece.constData() + s->used, size_t(k));
    s->used += k;
    return k;
}
} // namespace

void TPacket::ReadObjectsOfText(const QString& text) {
    NamesPin pin;
    TextPieces source{text, 0, 0, QByteArray()};
    const std::unique_ptr<xmlTextReader, void (*)(xmlTextReader*)> reader(
        xmlReaderForIO(readPieces, nullptr, &source, nullptr, "UTF-8",
                       XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING),
        xmlFreeTextReader);
    const auto notParsed = [&] {
        // (the reason as the whole text's parser gives it)
        try {
            (void)ParseToElem(text);
        } catch (const EXmlParse& e) {
            RaiseError(QStringLiteral("Ошибка XML парсера при загрузке XMLText:") + e.Reason());
        }
        RaiseError(QStringLiteral("Ошибка XML парсера при загрузке XMLText: ошибка разбора XML"));
    };
    if (!reader) notParsed();
    int ret = xmlTextReaderRead(reader.get());
    while (ret == 1 && xmlTextReaderNodeType(reader.get()) != XML_READER_TYPE_ELEMENT) {
        if (xmlTextReaderNodeType(reader.get()) == XML_READER_TYPE_DOCUMENT_TYPE) notParsed();
        ret = xmlTextReaderRead(reader.get());
    }
    if (ret != 1) notParsed();
    try {
        ReadStream(reader.get(), 0, false);
    } catch (const EPaxelError& e) {
        if (e.Message().startsWith(QStringLiteral("Ошибка XML парсера"))) notParsed();
        throw;
    }
}

void TPacket::CheckTextAtAlbum(const QString& text, bool requiredBelow) {
    if (!FormatAtLeast(kAlbumFormat)) return;
    TextPieces source{text, 0, 0, QByteArray()};
    const std::unique_ptr<xmlTextReader, void (*)(xmlTextReader*)> reader(
        xmlReaderForIO(readPieces, nullptr, &source, nullptr, "UTF-8",
                       XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING),
        xmlFreeTextReader);
    if (!reader) return;
    int ret = xmlTextReaderRead(reader.get());
    while (ret == 1 && xmlTextReaderNodeType(reader.get()) != XML_READER_TYPE_ELEMENT) ret = xmlTextReaderRead(reader.get());
    if (ret != 1) return; // (read or made, it parses: the reading said so)
    // The start tag alone, then each child below a copy of it.
    const XmlDocPtr scratch = xml::NewDocument();
    xmlNode* tag = xmlDocCopyNode(xmlTextReaderCurrentNode(reader.get()), scratch.get(), 2);
    xmlDocSetRootElement(scratch.get(), tag);
    if (const QString misfit = AlbumMisfit(tag, false); !misfit.isEmpty()) RaiseError(misfit);
    // (and the packet's content as a whole, at its end: its children's names, text between them)
    std::vector<AlbumChild> children;
    bool textInside = false;
    const auto checkContent = [&] {
        if (const QString misfit = AlbumContentMisfit(tag, children, textInside); !misfit.isEmpty()) RaiseError(misfit);
    };
    if (xmlTextReaderIsEmptyElement(reader.get()) == 1) {
        checkContent();
        return;
    }
    for (ret = xmlTextReaderRead(reader.get()); ret == 1 && xmlTextReaderDepth(reader.get()) > 0;
         ret = xmlTextReaderNext(reader.get())) {
        const int type = xmlTextReaderNodeType(reader.get());
        if (type == XML_READER_TYPE_TEXT || type == XML_READER_TYPE_CDATA) {
            const xmlChar* value = xmlTextReaderConstValue(reader.get());
            textInside = textInside || type == XML_READER_TYPE_CDATA ||
                         !IsBlankXmlText(QByteArray(value ? reinterpret_cast<const char*>(value) : ""));
            continue;
        }
        if (type != XML_READER_TYPE_ELEMENT) continue;
        const xmlNode* c = xmlTextReaderExpand(reader.get());
        if (!c) return;
        const xmlChar* uri = xmlTextReaderConstNamespaceUri(reader.get());
        children.push_back({QByteArray(reinterpret_cast<const char*>(xmlTextReaderConstLocalName(reader.get()))),
                            uri ? QByteArray(reinterpret_cast<const char*>(uri)) : QByteArray()});
        // (a signature, as the albums let a packet begin with one)
        if (c->ns && QByteArray(reinterpret_cast<const char*>(c->ns->href)) == Names().NSURIs[nstDsig].toUtf8()) continue;
        xmlNode* copy = xmlAddChild(tag, xmlDocCopyNode(const_cast<xmlNode*>(c), scratch.get(), 1));
        QString misfit = AlbumMisfit(tag, false); // (a child the packet has no place for)
        if (misfit.isEmpty()) misfit = AlbumMisfitWhereItStands(copy);
        if (misfit.isEmpty() && requiredBelow) misfit = MissingAlbumChildBelow(copy);
        xmlUnlinkNode(copy);
        xmlFreeNode(copy);
        if (!misfit.isEmpty()) RaiseError(misfit);
    }
    if (ret == 1) checkContent(); // (a text that does not parse to its end the reading refuses)
}

XmlElem TPacket::makeXML() {
    BuildXMLText();
    return ParseToElem(FXMLText);
}

Variant TPacket::MakeXMLForScript() {
    BuildXMLText();
    return LazyElementOf(FXMLText);
}

void TPacket::ReadChild(xmlNode* c, bool first, int& position) {
    if (c->type != XML_ELEMENT_NODE) return;
    if (first && IsSignatureElement(c)) return;
    const QString name = xml::QName(c);
    if (name == ElementName(edtInitialPacketED) || name == QLatin1String("InitialPacketED")) {
        if (const QString misfit = AlbumTextMisfitBelow(c); !misfit.isEmpty()) RaiseError(misfit);
        ReadInitialPacketED(c);
        return;
    }
    const int kind = EDTypeByNodeName(name);
    if (kind == 0) {
        // No class takes it: kept as it is, in its place after the EDs read.
        KeptChild k;
        bool own = false;
        k.afterEDs = FList.size();
        (void)KeptElementText(c, &own);
        // (with the prefixes its schema instance's types name declared)
        k.element = std::shared_ptr<xmlDoc>(xml::CopyToNewDocument(c).release(), XmlDocDeleter());
        const QByteArray local = QByteArray(reinterpret_cast<const char*>(c->name))
                                     .mid(QByteArray(reinterpret_cast<const char*>(c->name)).indexOf(':') + 1);
        // A message of a class the module has, under a prefix other than
        // the one set, would be kept unseen: the script would go through
        // the packet without it. Refused, as such a file of its own is.
        if (const int of = EDTypeByNodeName(QString::fromUtf8(local));
            own && of != 0 && (Accepts(of) || of == edtInitialPacketED))
            RaiseError(QStringLiteral("ЭД № ") + QString::number(position + 1) + QStringLiteral(" пакета (") + name +
                       QStringLiteral("): ") + UnknownClassText(c));
        k.isED = own && local.size() > 2 && local.startsWith("ED") &&
                 std::all_of(local.begin() + 2, local.end(), [](char ch) { return ch >= '0' && ch <= '9'; });
        if (k.isED) {
            ++position;
            if (xml::HasAttribute(c, QStringLiteral("Sum")))
                k.sum = ConvertedAttribute(c, QStringLiteral("Sum"), FromMinorUnits);
        }
        FKeptChildren.push_back(std::move(k));
        return;
    }
    ++position;
    EDPtr ed = addEDType(kind);
    // A failure names the message's place in the packet (the first is 1).
    try {
        ed->readXML(c);
    } catch (const rtl::Exception& e) {
        RaiseError(QStringLiteral("ЭД № ") + QString::number(position) + QStringLiteral(" пакета (") + name +
                   QStringLiteral("): ") + e.Message());
    }
}

void TPacket::BeforeRead(xmlNode* node) {
    FQuantityRead = xml::HasAttribute(node, QStringLiteral("EDQuantity"));
    FInstanceType.reset();
    static const xmlChar* const instance = reinterpret_cast<const xmlChar*>("http://www.w3.org/2001/XMLSchema-instance");
    xmlChar* v = xmlGetNsProp(node, reinterpret_cast<const xmlChar*>("type"), instance);
    if (!v) return;
    const QByteArray value = QByteArray(reinterpret_cast<const char*>(v)).trimmed();
    xmlFree(v);
    FInstanceType = std::shared_ptr<xmlDoc>(xml::NewDocument().release(), XmlDocDeleter());
    xmlNode* copy = xmlDocCopyNode(node, FInstanceType.get(), 2);
    xmlDocSetRootElement(FInstanceType.get(), copy);
    // (the prefix of the type declared as it was where the element stood)
    const qsizetype colon = value.indexOf(':');
    const QByteArray prefix = colon > 0 ? value.left(colon) : QByteArray();
    const QByteArray uri = UriOfPrefixWhereItStands(node, prefix);
    if (!prefix.isEmpty() && !uri.isEmpty() && UriOfPrefixWhereItStands(copy, prefix).isEmpty())
        xmlNewNs(copy, reinterpret_cast<const xmlChar*>(uri.constData()), reinterpret_cast<const xmlChar*>(prefix.constData()));
}

void TPacket::WriteInstanceType(xmlNode* root) const {
    if (!FInstanceType) return;
    static const xmlChar* const instance = reinterpret_cast<const xmlChar*>("http://www.w3.org/2001/XMLSchema-instance");
    for (const xmlAttr* a = xmlDocGetRootElement(FInstanceType.get())->properties; a; a = a->next)
        if (a->ns && xmlStrEqual(a->ns->href, instance) && xmlStrEqual(a->name, reinterpret_cast<const xmlChar*>("type")))
            PutReadAttribute(root, a);
}

void TPacket::BeforeWrite() {
    if (FQuantityRead) FEDQuantity = Count() + KeptEDCount();
}

void TPacket::RefuseFigure(const QString& attribute, const QString& stated, const QString& held) const {
    RaiseError(QStringLiteral("Атрибут ") + attribute + QStringLiteral(" элемента ") + ElementName(FEDType) +
               QStringLiteral(": в заголовке пакета ") + stated + QStringLiteral(", а ") + held);
}

void TPacket::CheckContents(size_t first, size_t firstKept) {
    // A header that disagrees with the EDs would be rewritten from them by
    // the next makeXML: a damaged or cut-off packet is refused instead, with
    // both figures as the file has them.
    const qsizetype count = qsizetype(FList.size() - first) + FLetGo + KeptEDCount(firstKept);
    if (FQuantityRead && FEDQuantity != count)
        RefuseFigure(QStringLiteral("EDQuantity"), QString::number(FEDQuantity),
                     QStringLiteral("ЭД в пакете ") + QString::number(count));
}

int TPacket::KeptEDCount(size_t fromKept) const {
    int n = 0;
    for (size_t i = fromKept; i < FKeptChildren.size(); ++i) n += FKeptChildren[i].isED ? 1 : 0;
    return n;
}

rtl::Currency TPacket::KeptEDSum(size_t fromKept) const {
    rtl::Currency sum;
    for (size_t i = fromKept; i < FKeptChildren.size(); ++i)
        if (FKeptChildren[i].isED) sum = sum + FKeptChildren[i].sum;
    return sum;
}

void TPacket::readXML(xmlNode* node) {
    if (!node) return;
    NamesPin pin;
    BeforeRead(node);
    FTextFromScript = false;
    FMadeText = nullptr;
    FLetGo = 0;
    FLetGoSum = FLetGoKeptSum = rtl::Currency();
    CheckNamespace(node);
    UnifyMessagesNamespace(node, node);
    FXMLText = QString::fromUtf8(xml::SerializeStandalone(node));
    TEDBase::readXML(node);
    const size_t first = FList.size(), firstKept = FKeptChildren.size();
    int position = 0;
    for (xmlNode* c = node->children; c; c = c->next) ReadChild(c, c == node->children, position);
    CheckContents(first, firstKept);
}

namespace {
bool blankText(const xmlNode* n) {
    if (n->type != XML_TEXT_NODE) return false;
    for (const xmlChar* s = n->content; s && *s; ++s)
        if (*s != ' ' && *s != '\t' && *s != '\r' && *s != '\n') return false;
    return true;
}
} // namespace

void TPacket::LetGo(const EDPtr& ed) {
    ++FLetGo;
    if (const auto* paid = dynamic_cast<const IPaymentSum*>(ed.get()); paid && FLetGoSum) try {
            FLetGoSum = *FLetGoSum + paid->Get_Sum();
        } catch (const rtl::EOverflow&) { FLetGoSum.reset(); }
}

void TPacket::LetGo(const KeptChild& kept) {
    if (!kept.isED) return;
    ++FLetGo;
    if (FLetGoKeptSum) try {
            FLetGoKeptSum = *FLetGoKeptSum + kept.sum;
        } catch (const rtl::EOverflow&) { FLetGoKeptSum.reset(); }
}

void TPacket::ReadStream(xmlTextReader* reader, qsizetype sizeHint, bool keep) {
    NamesPin pin;
    const bool keepText = keep;
    FLetGo = 0;
    FLetGoSum = FLetGoKeptSum = rtl::Currency();
    xmlNode* root = xmlTextReaderCurrentNode(reader);
    BeforeRead(root);
    CheckNamespace(root);
    TEDBase::readXML(root);
    // The text as the element serialises: its start tag alone, then each
    // child as it stands in the packet, then the end tag.
    const XmlDocPtr shallow = xml::NewDocument();
    xmlNode* tag = xmlDocCopyNode(root, shallow.get(), 2);
    xmlDocSetRootElement(shallow.get(), tag);
    const QString empty = xml::Serialize(tag);
    FXMLText.clear();
    FTextFromScript = false;
    FMadeText = nullptr;
    const size_t firstRead = FList.size(), firstKept = FKeptChildren.size();
    if (xmlTextReaderIsEmptyElement(reader) == 1) {
        CheckContents(firstRead, firstKept);
        FXMLText = empty;
        return;
    }
    const QString name = xml::QName(root);
    QString text;
    if (keepText) {
        text.reserve(sizeHint);
        text.append(QStringView(empty).chopped(2)).append(QLatin1Char('>'));
    }
    int position = 0;
    bool first = true, children = false;
    int ret = xmlTextReaderRead(reader);
    bool inside = true; // until the packet's end tag is read
    while (ret == 1 && xmlTextReaderDepth(reader) > 0) {
        xmlNode* c = xmlTextReaderExpand(reader);
        if (!c) {
            ret = -1;
            break;
        }
        // (text the album gives the packet no place for no object holds: refused, not dropped)
        if (IsTextAmongElements(c))
            if (const QString misfit = AlbumContentMisfit(root, {}, true); !misfit.isEmpty()) RaiseError(misfit);
        if (!blankText(c)) {
            xml::DropBlankText(c);
            UnifyMessagesNamespace(root, c);
            if (keepText) text.append(xml::Serialize(c));
            children = true;
            const size_t before = FList.size(), keptBefore = FKeptChildren.size();
            ReadChild(c, first, position);
            if (!keep && FList.size() > before) {
                LetGo(FList.back());
                FList.pop_back();
            }
            if (!keep && FKeptChildren.size() > keptBefore) {
                LetGo(FKeptChildren.back());
                FKeptChildren.pop_back();
            }
            first = false;
        }
        ret = xmlTextReaderNext(reader);
    }
    if (ret == 1) inside = false;
    // The rest of the file must be well-formed too.
    while (ret == 1) ret = xmlTextReaderRead(reader);
    if (ret == -1)
        RaiseError(QStringLiteral("Ошибка XML парсера при загрузке:") +
                   xml::ReaderError(reader, inside ? name : QString()));
    CheckContents(firstRead, firstKept);
    if (!children) {
        FXMLText = empty;
        return;
    }
    text.append(QStringLiteral("</")).append(name).append(QLatin1Char('>'));
    if (text.capacity() > text.size() + text.size() / 8) text.squeeze(); // a UTF-8 file's hint was too large
    FXMLText = std::move(text);
}

XmlElem TPacket::Sign() {
    if (FXMLText.isEmpty()) RaiseError(QStringLiteral("Обьект не содержит XML (XMLText - пустое)"));
    const int st = G().SignType;
    if (st == stNone) return XmlElem{};
    if (st == stPacket) return TEDBase::Sign();
    XmlElem e = ParseXMLText();
    // The EDs' elements in list order (an InitialPacketED in front of them
    // is none of them).
    std::vector<xmlNode*> eds;
    for (xmlNode* c = e.node->children; c; c = c->next) {
        // (what the packet keeps as read is none of them either)
        if (c->type != XML_ELEMENT_NODE) continue;
        const QString name = xml::QName(c);
        if (name != ElementName(edtInitialPacketED) && name != QLatin1String("InitialPacketED") &&
            EDTypeByNodeName(name) != 0)
            eds.push_back(c);
    }
    for (int i = 0; i < Count(); ++i) {
        xmlNode* old = size_t(i) < eds.size() ? eds[size_t(i)] : nullptr;
        XmlElem signedEd = FList[size_t(i)]->Sign();
        if (!signedEd || !old) continue;
        xmlNode* fresh = xmlDocCopyNode(signedEd.node, e.doc.get(), 1);
        xmlReplaceNode(old, fresh);
        xmlFreeNode(old);
    }
    FXMLText = xml::Serialize(e.node);
    FTextFromScript = false;
    return e;
}

bool TPacket::Verify() {
    if (FXMLText.isEmpty()) RaiseError(QStringLiteral("Обьект не содержит XML (XMLText - пустое)."));
    // How the packet is signed is read from the packet itself; the
    // process-wide SignType is left as it is.
    if (IsSignatureElement(FirstChildOf(ParseXMLText()))) return TEDBase::Verify();
    bool result = false;
    for (const EDPtr& ed : FList) {
        result = ed->Verify();
        if (!result) break;
    }
    return result;
}

QStringList TPacket::InterfaceNames() const {
    return {QStringLiteral("IPacket"), QStringLiteral("IEDRefID"), QStringLiteral("IEDBase")};
}

const olecom::DispatchTable& TPacket::PacketTable() {
    using M = TPacket;
    static const olecom::DispatchTable t =
        olecom::ClassMembers<M>(&TEDRefID::RefIDTable())
            .method(
                u"addED", 401,
                [](M& o, VariantList& a) {
                    const Variant& v = olecom::ArgAt(a, 0);
                    if (v.IsEmpty() || v.IsNull() || (v.IsDispatch() && !v.ToDispatch()))
                        return Variant(static_cast<rtl::IDispatchLike*>(nullptr));
                    TEDBase* ed = EDFromVariant(v);
                    if (!ed) throw olecom::EOleError(QStringLiteral("Interface not supported"), olecom::E_NOINTERFACE_);
                    return olecom::Conv<EDPtr>::to(o.addED(EDPtr(ed)));
                },
                1)
            .method(u"addEDType", 402, &M::addEDType)
            .readOnly(u"Count", 403, &M::Count)
            .readOnly(u"ED", 404, &M::ED)
            .table();
    return t;
}

// ---- reply numbers -----------------------------------------------------------------

int ReplyNumber(int edNo) {
    // Replies are numbered from 500000 up, one number per message number, so
    // that no two replies of a day share a number: 500000 + the number. The
    // numbers 0 to 99999 keep the reply numbers they always had; a number
    // that gives no reply number of at most nine digits is refused.
    constexpr int kBase = 500000, kLast = 999999999;
    if (edNo < 0 || edNo > kLast - kBase)
        RaiseError(QStringLiteral("Нельзя дать номер ответа на ЭД № ") + QString::number(edNo) +
                   QStringLiteral(": номер ЭД должен быть от 0 до ") + QString::number(kLast - kBase));
    return kBase + edNo;
}

// ---- TPacketEPD ----------------------------------------------------------------------

void TPacketEPD::AfterConstruction() {
    TPacket::AfterConstruction();
    FEDType = edtPacketEPD;
}

bool TPacketEPD::Accepts(int kind) const { return (kind >= 1 && kind <= 6) || inList(kind, {77, 78, 84, 88}); }

void TPacketEPD::Refuse(int kind) const {
    RaiseError(QStringLiteral("В пакет ЭПД нельзя вставлять документ класса: ") + ElementName(kind));
}

void TPacketEPD::BeforeWrite() {
    TPacket::BeforeWrite();
    if (!FList.empty() || KeptEDCount() > 0) { // (else a script's figures stay)
        try {
            FSum = PaymentsTotal(0) + KeptEDSum();
        } catch (const rtl::EOverflow&) {
            RaiseError(QStringLiteral("Атрибут Sum элемента ") + ElementName(FEDType) +
                       QStringLiteral(": сумма ЭД пакета больше наибольшей возможной суммы"));
        }
        FEDQuantity = Count() + KeptEDCount();
    }
    // The packet's sum is in whole kopecks: a fraction is refused, never rounded.
    (void)MinorUnits(FSum);
}

void TPacketEPD::BeforeRead(xmlNode* node) {
    CheckName(node, QStringLiteral("PacketEPD"));
    TPacket::BeforeRead(node);
    FSumRead = xml::HasAttribute(node, QStringLiteral("Sum"));
}

void TPacketEPD::CheckContents(size_t first, size_t firstKept) {
    TPacket::CheckContents(first, firstKept);
    if (!FSumRead) return;
    std::optional<rtl::Currency> total;
    try {
        const std::optional<rtl::Currency> letGo = LetGoSum(), letGoKept = LetGoKeptSum();
        if (letGo && letGoKept) total = *letGo + PaymentsTotal(first) + (*letGoKept + KeptEDSum(firstKept));
    } catch (const rtl::EOverflow&) {}
    if (!total || total->Raw != FSum.Raw)
        RefuseFigure(QStringLiteral("Sum"), MinorUnitsRounded(FSum),
                     QStringLiteral("сумма ЭД пакета ") +
                         (total ? MinorUnitsRounded(*total) : QStringLiteral("больше наибольшей возможной суммы")));
}

rtl::Currency TPacketEPD::PaymentsTotal(size_t first) const {
    // The payment documents and ED110 add their sums; ED245 has none.
    rtl::Currency sum;
    for (size_t i = first; i < FList.size(); ++i)
        if (const auto* paid = dynamic_cast<const IPaymentSum*>(FList[i].get())) sum = sum + paid->Get_Sum();
    return sum;
}

EDPtr TPacketEPD::makeED(int edType) {
    if (edType != edtED201 && edType != edtPacketESID && edType != edtPacketEID)
        RaiseError(QStringLiteral("Из объекта") + ElementName(FEDType) + QStringLiteral(" нельзя создавать") +
                   QStringLiteral("объект ") + ElementName(edType));
    const int number = ReplyNumber(FEDNo);
    EDPtr obj = CreateByCoClass(BareElementName(edType));
    // The new object's members are reached by name: its class may live in
    // another part of the library.
    olecom::PutProperty(obj.get(), QStringLiteral("EDNo"), Variant(number));
    olecom::PutProperty(obj.get(), QStringLiteral("EDDate"), Variant::FromDate(FEDDate));
    olecom::PutProperty(obj.get(), QStringLiteral("EDReceiver"), Variant(FEDAuthor));
    if (edType == edtED201) {
        Variant ref = olecom::CallMethod(obj.get(), QStringLiteral("EDRefID"));
        olecom::PutProperty(ref.ToDispatch(), QStringLiteral("EDNo"), Variant(FEDNo));
        olecom::PutProperty(ref.ToDispatch(), QStringLiteral("EDDate"), Variant::FromDate(FEDDate));
        olecom::PutProperty(ref.ToDispatch(), QStringLiteral("EDAuthor"), Variant(FEDAuthor));
    }
    return obj;
}

QStringList TPacketEPD::InterfaceNames() const {
    return {QStringLiteral("IPacketEPD"), QStringLiteral("IPacket"), QStringLiteral("IEDRefID"),
            QStringLiteral("IEDBase")};
}

const olecom::DispatchTable& TPacketEPD::Table() const {
    using M = TPacketEPD;
    static const olecom::DispatchTable t = Members<M>(&TPacket::PacketTable())
                                               .attr(u"EDReceiver", 501, &M::FEDReceiver)
                                               .attr(u"EDQuantity", 502, &M::FEDQuantity)
                                               .attr(u"Sum", 503, &M::FSum)
                                               .attr(u"SystemCode", 504, &M::FSystemCode)
                                               .required()
                                               .attr(u"SessionID", 505, &M::FSessionID)
                                               .gate(Gate::Range(QStringLiteral("2.6.0"), kAlbum2021))
                                               .table();
    return t;
}

// ---- TPacketESID ----------------------------------------------------------------------

void TPacketESID::AfterConstruction() {
    TPacket::AfterConstruction();
    FEDType = edtPacketESID;
    FEDCreationTime = rtl::Time();
}

bool TPacketESID::Accepts(int kind) const {
    // (ED240 to ED242 too: the albums' ESID packets carry them)
    return (kind >= 7 && kind <= 24) || inList(kind, {edtED240, edtED241, edtED242, 77, 78, 84, 88});
}

void TPacketESID::Refuse(int kind) const {
    RaiseError(QStringLiteral("В пакет ЭСИД нельзя вставлять документ класса: ") + ElementName(kind));
}

olecom::ComPtr<TInitialPacketED> TPacketESID::InitialPacketED() {
    if (!FInitialPacketED) FInitialPacketED = CreateAs<TInitialPacketED>(QStringLiteral("InitialPacketED"));
    return FInitialPacketED;
}

// The InitialPacketED is written at every format version, unless it is
// empty: after the EDs in the classes' own layout, and as the packet's first
// child in the albums' (from 2017 on).
QString TPacketESID::InitialPacketEDText() {
    // (the object holds one: a packet read with two is not written with the second dropped)
    if (FInitialPacketEDsRead > 1)
        RaiseError(QStringLiteral("Элемент InitialPacketED стоит в пакете PacketESID %1 раз(а): пакет хранит только "
                                  "один, такой файл не записывается без потери данных")
                       .arg(FInitialPacketEDsRead));
    XmlElem init = InitialPacketED()->makeXML();
    RemoveEmptyElements(init.node);
    if (!init.node->children && !xml::HasAttributes(init.node)) return QString();
    if (FormatAtLeast(kAlbumFormat)) {
        const XmlDocPtr scratch = xml::NewDocument();
        xmlNode* packet = xml::NewElement(scratch.get(), QStringLiteral("PacketESID"));
        xmlDocSetRootElement(scratch.get(), packet);
        CheckInPacket(packet, init.node);
    }
    return xml::Serialize(init.node);
}

QString TPacketESID::LeadingText() { return FormatAtLeast(kAlbumFormat) ? InitialPacketEDText() : QString(); }

QString TPacketESID::TrailingText() { return FormatAtLeast(kAlbumFormat) ? QString() : InitialPacketEDText(); }

void TPacketESID::BeforeRead(xmlNode* node) {
    CheckName(node, QStringLiteral("PacketESID"));
    FInitialPacketEDsRead = 0;
    TPacket::BeforeRead(node);
}

void TPacketESID::ReadInitialPacketED(xmlNode* node) {
    ++FInitialPacketEDsRead;
    InitialPacketED()->readXML(node);
}

QStringList TPacketESID::InterfaceNames() const {
    return {QStringLiteral("IPacketESID"), QStringLiteral("IPacket"), QStringLiteral("IEDRefID"),
            QStringLiteral("IEDBase")};
}

const olecom::DispatchTable& TPacketESID::Table() const {
    using M = TPacketESID;
    // A time the file lacks stays absent (the time of making is for a
    // packet a script builds).
    static const olecom::DispatchTable t = Members<M>(&TPacket::PacketTable())
                                               .attr(u"EDReceiver", 501, &M::FEDReceiver)
                                               .innerAttr(u"EDQuantity", &M::FEDQuantity)
                                               .time(u"EDCreationTime", 502, &M::FEDCreationTime)
                                               .resetOnAbsent(Variant::FromDate(0))
                                               .object(u"InitialPacketED", 503, &M::InitialPacketED)
                                               .attr(u"SessionID", 504, &M::FSessionID)
                                               .gate(Gate::Range(QStringLiteral("2.6.0"), kAlbum2021))
                                               .table();
    return t;
}

} // namespace paxel
