// Canonical form, signatures, encryption and schema validation of messages.
#include "EDBase.h"
#include "EDModule.h"

#include "crypto/Crypto.h"
#include "rtl/CodePage.h"
#include "xmldom/SchemaCache.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>

namespace paxel {

// ---- canonical form ------------------------------------------------------------

QString EscapeAttrValue(const QString& text) {
    QString s = text;
    s.replace(QLatin1Char('"'), QStringLiteral("&quot;"));
    s.replace(QLatin1Char('\t'), QLatin1Char(' '));
    // The pair goes before the lone characters, so a Windows line break becomes one space and not
    // two: "a\r\nb" gives "a b".
    s.replace(QStringLiteral("\r\n"), QStringLiteral(" "));
    s.replace(QLatin1Char('\r'), QLatin1Char(' '));
    s.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return s;
}

// Text keeps its line breaks, but in a single form: "a\r\nb\rc" comes out as "a\nb\nc". The pair
// is replaced first, or each CRLF would turn into two line feeds.
QString EscapeText(const QString& text) {
    QString s = text;
    s.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    s.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    s.replace(QLatin1Char('<'), QStringLiteral("&lt;"));
    s.replace(QLatin1Char('>'), QStringLiteral("&gt;"));
    return s;
}

namespace {

// Primary weight of a character in the fixed ordering of canonical entries:
// controls, then blank and punctuation / symbols, then digits, then Latin
// letters, then Cyrillic letters (Ё after Е), case ignored. The ordering
// does not depend on the machine's locale, so every signer and verifier
// builds the same bytes.
int weight(QChar c) {
    const char16_t u = c.unicode();
    // The position in this string is the weight: space is 0x100, the closing hyphen 0x120. Moving
    // a character changes the order of canonical entries and so the signed bytes. The equals sign
    // stands before digits and letters, so in name="value" entries a name sorts ahead of a longer
    // one that continues it with a letter or digit.
    static const char16_t punct[] = u" !\"#$%&'()*,./:;?@[\\]^_`{|}~+<=>-";
    if (u < 0x20) return u;
    for (int i = 0; punct[i]; ++i)
        if (punct[i] == u) return 0x100 + i;
    if (u >= '0' && u <= '9') return 0x200 + (u - '0');
    if (u >= 'a' && u <= 'z') return 0x300 + (u - 'a');
    if (u >= 'A' && u <= 'Z') return 0x300 + (u - 'A');
    QChar l = c.toLower();
    const char16_t lu = l.unicode();
    // Cyrillic letters take even steps, which leaves an odd slot for this one: е is 0x40A, ё is
    // 0x40B, ж is 0x40C.
    if (lu == 0x0451) // ё right after е
        return 0x400 + (0x0435 - 0x0430) * 2 + 1;
    if (lu >= 0x0430 && lu <= 0x044F) return 0x400 + (lu - 0x0430) * 2;
    // Stays between the listed punctuation and the digits: 0x7F gives 0x1FF, just under 0x200.
    if (u < 0x80) return 0x180 + u; // any other ASCII symbol: after the listed ones
    return 0x1000 + lu;             // other characters: by code point, after the letters
}

} // namespace

// Three-way comparison, the first differing weight decides: "b" against "A" is 0x301 against
// 0x300, so 1. When one text runs out, the shorter goes first, and case is looked at last. Zero
// comes back for identical texts alone, so the sorted result does not depend on the order of the
// entries in the document.
int CanonicalCompare(const QString& a, const QString& b) {
    const int n = int(qMin(a.size(), b.size()));
    for (int i = 0; i < n; ++i) {
        int wa = weight(a[i]), wb = weight(b[i]);
        if (wa != wb) return wa < wb ? -1 : 1;
    }
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    // Equal but for case: a fixed tie-break, upper case first.
    int c = QString::compare(a, b, Qt::CaseSensitive);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

// Returns what follows the element name in the start tag, each entry with a leading space;
// canonicalInto adds the name and the brackets. Anything but an element gives an empty string.
QString CanonicalStartTag(const xmlNode* node) {
    if (!node || node->type != XML_ELEMENT_NODE) return QString();
    const Naming& s = Names();
    const xmlNode* root = xmlDocGetRootElement(node->doc);
    // Compares qualified names, not nodes, so a nested element named like the root also keeps its
    // own declaration of the ED namespace.
    const bool isRootName = root && xml::QName(node) == xml::QName(root);
    QStringList decls, attrs;
    auto consider = [&](const QString& name, const QString& value) {
        // Of the namespace declarations just the ED one survives, and it is rewritten to the
        // prefix n1 whatever prefix the document used, to match the n1 element names of
        // canonicalInto. The others are dropped here.
        if (name.toLower().startsWith(QLatin1String("xmlns"))) {
            if (value == s.NSURIs[nstEd] && isRootName)
                decls << QStringLiteral("xmlns:n1=\"") + EscapeAttrValue(value) + QLatin1Char('"');
            return;
        }
        attrs << name + QStringLiteral("=\"") + EscapeAttrValue(value) + QLatin1Char('"');
    };
    // libxml2 keeps namespace declarations apart from the attributes, so two loops feed the same
    // lambda. A default declaration has a null prefix.
    for (const xmlNs* ns = node->nsDef; ns; ns = ns->next) {
        const QString name =
            ns->prefix ? QStringLiteral("xmlns:") + QString::fromUtf8(reinterpret_cast<const char*>(ns->prefix))
                       : QStringLiteral("xmlns");
        consider(name, QString::fromUtf8(reinterpret_cast<const char*>(ns->href)));
    }
    for (const xmlAttr* a = node->properties; a; a = a->next) {
        QString name = QString::fromUtf8(reinterpret_cast<const char*>(a->name));
        if (a->ns && a->ns->prefix)
            name = QString::fromUtf8(reinterpret_cast<const char*>(a->ns->prefix)) + QLatin1Char(':') + name;
        // The string is an allocated copy that must be released with xmlFree; it can be null for
        // an attribute with an empty value, which is then written as name="".
        xmlChar* v = xmlNodeListGetString(node->doc, a->children, 1);
        consider(name, v ? QString::fromUtf8(reinterpret_cast<const char*>(v)) : QString());
        xmlFree(v);
    }
    auto less = [](const QString& x, const QString& y) { return CanonicalCompare(x, y) < 0; };
    // The two lists are sorted separately, so declarations stay ahead of attributes. Whole entries
    // are compared: EDNo="7" and EDDate="2020-01-01" differ first at N against D, so EDDate is
    // written first.
    std::sort(decls.begin(), decls.end(), less);
    std::sort(attrs.begin(), attrs.end(), less);
    QString out;
    for (const QString& d : decls) out += QLatin1Char(' ') + d;
    for (const QString& a : attrs) out += QLatin1Char(' ') + a;
    return out;
}

namespace {
// Walks the tree depth first and appends to out. Each element gets the fixed prefix n1 in place of
// the one passed in, and an empty element is still written as a start and an end tag. Text is kept
// as it stands, including blanks between elements, so reformatting a document changes its
// canonical form.
void canonicalInto(const xmlNode* node, const QString& prefix, QString& out) {
    switch (node->type) {
    case XML_TEXT_NODE:
    case XML_CDATA_SECTION_NODE:
        out += EscapeText(QString::fromUtf8(reinterpret_cast<const char*>(node->content)));
        return;
    case XML_ELEMENT_NODE: {
        QString name = xml::QName(node);
        if (!prefix.isEmpty()) name.remove(prefix);
        out += QStringLiteral("<n1:") + name + CanonicalStartTag(node) + QLatin1Char('>');
        for (const xmlNode* c = node->children; c; c = c->next) canonicalInto(c, prefix, out);
        out += QStringLiteral("</n1:") + name + QLatin1Char('>');
        return;
    }
    default:
        return; // comments and processing instructions are not part of the form
    }
}
} // namespace

// A null node gives an empty string. The result has no XML declaration, since output starts at the
// given element.
QString CanonicalizeNode(const xmlNode* node) {
    QString out;
    if (node) canonicalInto(node, Names().NSPrefixes[nstEd], out);
    return out;
}

// Removes signatures at any depth below the root. The search restarts from the root after each
// removal because the found node has been freed; pointers into a removed signature are invalid
// after this call.
void RemoveSignatureElements(xmlNode* root) {
    for (const QString& name : {ElementName(edtSigValue), QStringLiteral("SigValue")}) {
        // The root itself is never removed.
        while (xmlNode* n = xml::FindDescendant(root, name)) {
            xmlUnlinkNode(n);
            xmlFreeNode(n);
        }
    }
}

namespace {
// Sign, Verify and CanonicalBytes all take their bytes from here. A change to either conversion
// alters what is signed, and signatures made before it would no longer match.
QByteArray canonicalUtf8(const xmlNode* root) {
    // Built as Windows-1251 text, then converted to UTF-8.
    return rtl::Cp1251ToString(rtl::StringToCp1251(CanonicalizeNode(root))).toUtf8();
}

[[noreturn]] void failSignKinds() {
    RaiseError(QStringLiteral("В данной библиотеке работа с ЭЦП (ЗК) реализована только\r\n"
                              "для ЭД документов из пространнства имён: ") +
               Names().NSURIs[nstEd]);
}
} // namespace

// Accepts null, which SignValue relies on when the root has no child. The two names must stay the
// same as those RemoveSignatureElements deletes, or a recognised signature would remain in the
// signed bytes.
bool IsSignatureElement(const xmlNode* node) {
    if (!node || node->type != XML_ELEMENT_NODE) return false;
    const QString qname = xml::QName(node);
    return qname == ElementName(edtSigValue) || qname == QLatin1String("SigValue");
}

xmlNode* TEDBase::FirstChildOf(const XmlElem& e) {
    xmlNode* first = xml::FirstChild(e.node);
    if (!first) RaiseError(QStringLiteral("У документа нет вложенных элементов"));
    return first;
}

// The kind is checked before the text, so a wrong kind raises even when XMLText is empty; a right
// kind with no text gives empty bytes. Signatures are cut from a freshly parsed tree, and XMLText
// itself stays unchanged.
QByteArray TEDBase::CanonicalBytes() {
    if (!InCanonicalKinds(FEDType))
        RaiseError(QStringLiteral("В библиотеке канонизация только для ЭД/Пакета ЭД \r\n,из пространнства имён: ") +
                   Names().NSURIs[nstEd]);
    if (FXMLText.isEmpty()) return QByteArray();
    XmlElem e = ParseXMLText();
    RemoveSignatureElements(e.node);
    return canonicalUtf8(e.node);
}

QString TEDBase::Canonicalize() { return FromBytes(CanonicalBytes()); }

// Only the first child counts, the place where Sign puts the signature. The temporary returned by
// ParseXMLText lives to the end of the full expression, so the node is still valid while its name
// is checked.
bool TEDBase::Signed() {
    if (!InSignableKinds(FEDType)) failSignKinds();
    if (FXMLText.isEmpty()) RaiseError(QStringLiteral("Обьект не содержит XML (XMLText - пустое)"));
    return IsSignatureElement(FirstChildOf(ParseXMLText()));
}

// The lenient counterpart of Signed: no kind check, and an empty string instead of an error when
// there is no text, no child or no signature. Otherwise it returns the Base64 text as stored.
QString TEDBase::SignValue() {
    if (FXMLText.isEmpty()) return QString();
    XmlElem e = ParseXMLText();
    xmlNode* first = xml::FirstChild(e.node);
    if (IsSignatureElement(first)) return xml::Text(first);
    return QString();
}

XmlElem TEDBase::Sign() {
    if (!InSignableKinds(FEDType)) failSignKinds();
    if (FXMLText.isEmpty()) RaiseError(QStringLiteral("Обьект не содержит XML (XMLText - пустое)"));
    const int st = G().SignType;
    // Nothing is signed in mode stNone, nor is a packet unless the mode is stPacket; XMLText stays
    // as it was and the empty result tells the caller so. Other kinds are signed in every mode but
    // stNone.
    if (st == stNone || (IsPacketKind(FEDType) && st != stPacket)) return XmlElem{};
    XmlElem e = ParseXMLText();
    // Old signatures go first, so signing again replaces the signature instead of adding one. The
    // bytes are signed before the new element is inserted, which is the same state Verify
    // rebuilds.
    RemoveSignatureElements(e.node);
    const QByteArray signature = VCERTSign(canonicalUtf8(e.node), QStringLiteral("ZK"));
    xmlNode* sig = xml::NewElement(e.doc.get(), ElementName(edtSigValue));
    // The signature must become the first child, because Signed, SignValue and Verify look nowhere
    // else.
    if (xmlNode* first = xml::FirstChild(e.node))
        xmlAddPrevSibling(first, sig);
    else
        xmlAddChild(e.node, sig);
    DeclareNamespace(sig, nstDsig);
    xml::SetText(sig, QString::fromLatin1(Base64Encode(signature)));
    // Stores the signed document back, so XMLText and the returned tree agree.
    FXMLText = xml::Serialize(e.node);
    return e;
}

// Returns true or throws; a bad signature arrives as an exception from VCERTVerify, not as false.
bool TEDBase::Verify() {
    if (!InSignableKinds(FEDType)) failSignKinds();
    if (FXMLText.isEmpty()) RaiseError(QStringLiteral("Обьект не содержит XML (XMLText - пустое)."));
    XmlElem e = ParseXMLText();
    xmlNode* first = FirstChildOf(e);
    if (!IsSignatureElement(first))
        RaiseError(QStringLiteral("Документ: ") + ElementName(FEDType) + QStringLiteral(" - не подписан."));
    // Decoded before the removal below, which frees the node that first points to.
    const QByteArray signature = Base64Decode(xml::Text(first).toLatin1());
    RemoveSignatureElements(e.node);
    VCERTVerify(canonicalUtf8(e.node), signature, QStringLiteral("ZK"));
    return true;
}

// The empty mode makes VCERTSign skip the lookup by OID and leave the certificate id at its
// default. The data is signed as given, with no canonical form.
QByteArray TEDBase::SignMem(const QByteArray& data) { return VCERTSign(data, QString()); }

bool TEDBase::VerifyMem(const QByteArray& data, const QByteArray& signature) {
    VCERTVerify(data, signature, QString());
    return true;
}

// ---- crypto engine state -----------------------------------------------------------

namespace {

// One state for the whole process. The engine object and the initialized flag are separate:
// VCERTUninitialize clears the flag but keeps the object for the next start.
struct CryptoState {
    std::unique_ptr<crypto::Engine> engine;
    bool initialized = false;
    // Identity of each signing mode and the OID it was found by.
    crypto::CertId zk, ka;
    QString zkOid, kaOid;
};

CryptoState& CS() {
    static CryptoState s;
    return s;
}

// The engine state of verifying, encrypting and decrypting: the engine must have been started.
CryptoState& startedCS() {
    CryptoState& cs = CS();
    if (!cs.initialized) RaiseError(QStringLiteral("Не произведена инициализация СКАД Сигнатура"));
    return cs;
}

// Callers append a file name directly, so the configured path must already end in a separator:
// "C:\keys\" becomes "C:/keys/".
QString localFolderPath() {
    QString p = G().VCERTLocalPath;
    p.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return p;
}

QString firstMatching(const QString& folder, const QString& mask) {
    // Sorted, so the choice does not depend on the file system's order.
    const QStringList names = QDir(folder).entryList({mask}, QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
    // An empty string means that no file matched; the callers turn it into their own error.
    return names.value(0);
}

// Leaves the engine's text as the last error message before throwing. Being noreturn, it lets a
// function end in a catch block without a return value.
[[noreturn]] void engineFailure(const crypto::EngineError& e) {
    const QString text = e.text().trimmed();
    SetErrorMessage(text);
    throw EPaxelError(text);
}

} // namespace

// Does nothing when already started. Otherwise it finds the two store files in the key folder,
// opens the engine on them and forgets the cached certificates.
void VCERTInitialize() {
    CryptoState& cs = CS();
    if (cs.initialized) return;
    if (!cs.engine) cs.engine = std::make_unique<crypto::Engine>();
    crypto::LocalParam param;
    param.setting = 6;
    const QString shown = G().VCERTLocalPath;
    const QString folder = localFolderPath();
    const QString pse = firstMatching(folder, QStringLiteral("*.pse"));
    if (pse.isEmpty())
        RaiseError(QStringLiteral("Не найден файл (ПСП) персонального справочника пользователя: ") + shown +
                   QStringLiteral("*.pse"));
    param.personalStore = QStringLiteral("pse://signed/") + folder + pse;
    const QString gdbm = firstMatching(folder, QStringLiteral("*.gdbm"));
    if (gdbm.isEmpty())
        RaiseError(QStringLiteral("Не найден файл (ЛС) локального справочника: ") + shown + QStringLiteral("*.gdbm"));
    param.localDirectory = QStringLiteral("file://") + folder + gdbm;
    try {
        cs.engine->initialize(param);
    } catch (const crypto::EngineError& e) {
        SetErrorMessage(e.text());
        // The code is shown in upper-case hex, padded with blanks to eight places. Passing both
        // values to one arg call keeps a percent sequence in the engine's text from being taken
        // for a placeholder.
        throw EPaxelError(
            QStringLiteral("Ошибка инициализации (код %1)\r\n%2")
                .arg(QString::number(e.code(), 16).toUpper().rightJustified(8, QLatin1Char(' ')), e.text()));
    }
    // Set only after the engine has opened, so a failed start can simply be tried again.
    cs.initialized = true;
    // The identities belong to the key folder just opened.
    cs.zk = crypto::CertId{};
    cs.ka = crypto::CertId{};
    cs.zkOid.clear();
    cs.kaOid.clear();
}

void VCERTUninitialize() {
    CryptoState& cs = CS();
    if (!cs.initialized) return;
    cs.engine->uninitialize();
    cs.initialized = false;
}

namespace {
// The certificate of a signing mode; a configured OID without an own
// certificate is an error, and a changed OID drops the kept identity.
crypto::CertId certForMode(const QString& mode) {
    CryptoState& cs = CS();
    const bool zk = mode == QLatin1String("ZK");
    const QString oid = (zk ? G().OIDSignZK : G().OIDSignKA).trimmed();
    // References into the shared state: the assignments below update the cache itself.
    crypto::CertId& kept = zk ? cs.zk : cs.ka;
    QString& keptOid = zk ? cs.zkOid : cs.kaOid;
    // With no OID configured the id stays empty and no search is made.
    if (oid.isEmpty()) return crypto::CertId{};
    if (!kept.isEmpty() && keptOid == oid) return kept;
    kept = crypto::CertId{};
    keptOid.clear();
    crypto::FindParam fp;
    fp.kind = 0;
    fp.flags = 0x3FFFF;
    fp.certTemplate = crypto::CertTemplate{1024, {oid}};
    QList<crypto::Certificate> found;
    try {
        found = cs.engine->findCertificates(fp);
    } catch (const crypto::EngineError& e) { engineFailure(e); }
    // The first match with a private key wins and is cached with its OID. Certificates without one
    // are passed over, as they cannot sign.
    for (const crypto::Certificate& c : found) {
        if (c.hasPrivateKey) {
            kept = crypto::CertId{1, c.id};
            keptOid = oid;
            return kept;
        }
    }
    RaiseError(QStringLiteral("Не найден личный сертификат для подписи (") + mode + QStringLiteral(") по OID: ") + oid);
}
} // namespace

QByteArray VCERTSign(const QByteArray& data, const QString& mode) {
    CryptoState& cs = CS();
    if (!cs.initialized) RaiseError(QStringLiteral("Не произведена инициализация \"СКАД Сигнатура\""));
    crypto::SignParam sp;
    // VCERTVerify derives its kind from the same flag, so the two choices have to be changed
    // together.
    sp.kind = G().EncryptParamFlag ? 3 : 2;
    if (mode == QLatin1String("ZK") || mode == QLatin1String("KA")) sp.certId = certForMode(mode);
    try {
        return cs.engine->sign(sp, data);
    } catch (const crypto::EngineError& e) { engineFailure(e); }
}

// The signer is the counterparty whose certificate the local directory
// trusts (itself or through its CA); our own signing OIDs name our keys, not
// the counterparty's, so they take no part: a bank's certificate carries the
// bank's OIDs.
void VCERTVerify(const QByteArray& data, const QByteArray& signature, const QString&) {
    CryptoState& cs = startedCS();
    crypto::VerifyParam vp;
    vp.kind = G().EncryptParamFlag ? 3 : 2;
    vp.flags = 0x3FFFF;
    try {
        cs.engine->verify(vp, data, signature);
    } catch (const crypto::EngineError& e) { engineFailure(e); }
}

QByteArray TEDBase::EncryptMem(const QByteArray& data) {
    CryptoState& cs = startedCS();
    crypto::EncryptParam ep;
    ep.kind = G().EncryptParamFlag ? 1 : 0;
    // The recipient is selected by the configured encryption OID, not by a particular certificate.
    ep.recipients = {crypto::CertTemplate{1024, {G().OIDEncrypt}}};
    try {
        return cs.engine->encrypt(ep, data);
    } catch (const crypto::EngineError& e) { engineFailure(e); }
}

QByteArray TEDBase::DecryptMem(const QByteArray& data) {
    CryptoState& cs = startedCS();
    crypto::DecryptParam dp;
    dp.flags = 0x3FFFF;
    try {
        return cs.engine->decrypt(dp, data);
    } catch (const crypto::EngineError& e) {
        // Handled here and not by engineFailure because the exception also carries the decimal
        // code, while the last error message keeps the engine's bare text.
        const QString text = e.text().trimmed();
        SetErrorMessage(text);
        throw EPaxelError(QStringLiteral("Сбой дешифрации пакета (Код ") + QString::number(e.code()) +
                          QStringLiteral(")\r\n") + text);
    }
}

// ---- schemas -------------------------------------------------------------------------

namespace {
// A null cache means that SetDirSchems has not run; validation and LastValidationError refuse to
// work until it has.
struct SchemaState {
    std::unique_ptr<xmldom::SchemaCache> cache;
    ValidationError last;
};
SchemaState& SS() {
    static SchemaState s;
    return s;
}

// The cache must exist before the call. If several files fit the mask, the first by name is
// loaded.
void addSchemaByMask(const QString& folder, const QString& mask, const QString& uri) {
    const QString name = firstMatching(folder, mask);
    if (name.isEmpty()) RaiseError(QStringLiteral("Не найдена схема по маске: ") + folder + mask);
    xmldom::ParseError pe = SS().cache->add(uri, folder + name);
    if (pe.errorCode != 0)
        RaiseError(QStringLiteral("Ошибка при загрузке схемы: ") + folder + name + QLatin1Char('\r') + pe.reason);
}

} // namespace

// The file mask and the namespace URIs follow the format version current at this moment, so the
// version has to be set before the folder.
void SetDirSchems(const QString& value) {
    QString folder = NormalizeFolder(value);
    folder.replace(QLatin1Char('\\'), QLatin1Char('/'));
    SchemaState& ss = SS();
    ss.cache = std::make_unique<xmldom::SchemaCache>();
    ss.last = ValidationError{};
    QString edMask;
    // Three ranges: below 2.5.0 the plain mask, from 2.5.0 up to but not including 2015.4.1 the
    // "ko" one, from there on "kbr". Version 2.5.0 itself takes "ko", 2017.1 takes "kbr".
    if (!FormatAtLeast(QStringLiteral("2015.4.1")))
        edMask =
            FormatAtLeast(QStringLiteral("2.5.0")) ? QStringLiteral("cbr_ed_ko_v*.*") : QStringLiteral("cbr_ed_v*.*");
    else
        edMask = QStringLiteral("cbr_ed_kbr_v*.*");
    const Naming& s = Names();
    addSchemaByMask(folder, edMask, s.NSURIs[nstEd]);
    addSchemaByMask(folder, QStringLiteral("cbr_dsig_v*.*"), s.NSURIs[nstDsig]);
    addSchemaByMask(folder, QStringLiteral("cbr_dsig_env_v*.*"), s.NSURIs[nstDsigEnv]);
    addSchemaByMask(folder, QStringLiteral("soap-envelope*.*"), s.NSURIs[nstSoap]);
    addSchemaByMask(folder, QStringLiteral("cbr_msg_props_v*.*"), s.NSURIs[nstMsg]);
}

// The reference points at shared state, which the next validation or SetDirSchems overwrites; copy
// it to keep it.
const ValidationError& LastValidationError() {
    if (!SS().cache) RaiseError(QStringLiteral("Схемы Paxel не были загружены"));
    return SS().last;
}

namespace {
bool finishValidation(const xmldom::ParseError& pe, bool loaded, const QString& rootNs) {
    SchemaState& ss = SS();
    // Stored before the namespace check, so the details can still be read after that check raises.
    ss.last = pe;
    if (loaded && !ss.cache->has(rootNs))
        RaiseError(QStringLiteral("Пространство имён: ") + rootNs + QStringLiteral(" нет в версии формата: ") +
                   Names().FormatVer);
    return pe.errorCode == 0;
}
} // namespace

// False means the text did not pass, with the reason in LastValidationError. Unloaded schemas and
// a root namespace unknown to them raise instead.
bool TEDBase::Validate() {
    SchemaState& ss = SS();
    if (!ss.cache) RaiseError(QStringLiteral("Схемы Paxel не были загружены"));
    QString rootNs;
    bool loaded = false;
    xmldom::ParseError pe = ss.cache->validateText(FXMLText, &rootNs, &loaded);
    return finishValidation(pe, loaded, rootNs);
}

bool TEDBase::ValidateFile(const QString& fileName) {
    SchemaState& ss = SS();
    if (!ss.cache) RaiseError(QStringLiteral("Схемы Paxel не были загружены"));
    if (!QFileInfo(fileName).isFile()) RaiseError(QStringLiteral("Файл: ") + fileName + QStringLiteral(" не найден"));
    QString rootNs;
    bool loaded = false;
    xmldom::ParseError pe = ss.cache->validateFile(fileName, &rootNs, &loaded);
    return finishValidation(pe, loaded, rootNs);
}

// Returns both shared states to their initial condition. Afterwards VCERTInitialize and
// SetDirSchems must run again before signing or validating.
void ReleaseProcessState() {
    CS().engine.reset();
    CS() = CryptoState{};
    SS().cache.reset();
    SS().last = ValidationError{};
}

} // namespace paxel
