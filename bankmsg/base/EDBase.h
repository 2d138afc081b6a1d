// Base of every bank message object: the common interface IEDBase and its
// class TEDBase, the kinds, the process-wide settings and tables, and the
// helpers every message class uses to build and read its XML.
#pragma once

#include "EDXml.h"
#include "olecom/OleCom.h"
#include "rtl/Currency.h"
#include "rtl/Exception.h"
#include "rtl/Variant.h"
#include "xmldom/XmlDom.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <memory>
#include <vector>

namespace paxel {

using rtl::InvokeKind;
using rtl::TDateTime;
using rtl::Variant;
using rtl::VariantList;

enum TEDType : int32_t {
    edtNull = 0,
    edtED101 = 1,
    edtED102 = 2,
    edtED103 = 3,
    edtED104 = 4,
    edtED105 = 5,
    edtED110 = 6,
    edtED201 = 7,
    edtED202 = 8,
    edtED203 = 9,
    edtED204 = 10,
    edtED205 = 11,
    edtED206 = 12,
    edtED207 = 13,
    edtED209 = 14,
    edtED210 = 15,
    edtED211 = 16,
    edtED214 = 17,
    edtED215 = 18,
    edtED217 = 19,
    edtED218 = 20,
    edtED219 = 21,
    edtED220 = 22,
    edtED221 = 23,
    edtED222 = 24,
    edtPacketEPD = 25,
    edtPacketESID = 26,
    edtSigEnvelope = 27,
    edtEnvelope = 28,
    edtEDRefID = 29,
    edtInitialED = 30,
    edtSigValue = 31,
    edtSigContainer = 32,
    edtMACValue = 33,
    edtObject = 34,
    edtHeader = 35,
    edtBody = 36,
    edtAccDoc = 37,
    edtAccDocInfo = 38,
    edtMessageInfo = 39,
    edtBank = 40,
    edtPayer = 41,
    edtPayee = 42,
    edtDepartmentalInfo = 43,
    edtEDInfo = 44,
    edtPartialPayt = 45,
    edtPayerBrf = 46,
    edtPayeeBrf = 47,
    edtTransInfo = 48,
    edtEDCopy = 49,
    edtCreditInfo = 50,
    edtPartInfo = 51,
    edtEDCopyBrf = 52,
    edtInitialPacketED = 53,
    edtED240 = 54,
    edtED241 = 55,
    edtED241List = 56,
    edtED242 = 57,
    edtED999 = 58,
    edtED330 = 59,
    edtAcknowledgementInfo = 60,
    edtSequenceInfo = 61,
    edtDocInfo = 62,
    edtDocInfoEDRefID = 63,
    edtED243 = 64,
    edtESIDRequest = 65,
    edtEDDefineRequestInfo = 66,
    edtFieldQueryMask = 67,
    edtOriginalEPD = 68,
    edtEDDefineAnswerInfo = 69,
    edtED244 = 70,
    edtAccDocAddInfo = 71,
    edtED208 = 72,
    edtNoAndValueListRef = 73,
    edtEDFieldList = 74,
    edtEDReestrInfo = 75,
    edtEDReestrFieldList = 76,
    edtED108 = 77,
    edtED111 = 78,
    edtCreditTransferTransactionInfo = 79,
    edtCreditTransactionInfo = 80,
    edtTransactionPayerInfo = 81,
    edtTransactionPayeeInfo = 82,
    edtCTTDepartmentalInfo = 83,
    edtED107 = 84,
    edtED275 = 85,
    edtED276 = 86,
    edtPacketEID = 87,
    edtED245 = 88,
};
constexpr int kEDTypeCount = 89;

enum TNSType : int32_t { nstEd = 0, nstDsig = 1, nstDsigEnv = 2, nstSoap = 3, nstMsg = 4 };
constexpr int kNSTypeCount = 5;

enum TSignType : int32_t { stNone = 0, stED = 1, stPacket = 2 };

// Bare element name of a kind (enumeration name without "edt", with the
// three exceptions) and its namespace kind (-1: no prefix ever).
QString BareElementName(int kind);
int NamespaceKindOf(int kind);
// Name of the enumeration value ("edtED101").
QString EDTypeName(int kind);

bool InRootNamespaceKinds(int kind);
bool InSignableKinds(int kind);
bool InCanonicalKinds(int kind);
bool IsPacketKind(int kind);
// CoClass of the kinds that stand alone in a file (empty for the others).
QString StandaloneCoClass(int kind);

// Failure raised by the library itself: the text is stored in ErrorMessage.
class EPaxelError : public rtl::Exception {
public:
    using rtl::Exception::Exception;
    const char* ClassName() const noexcept override { return "EPaxelError"; }
};
[[noreturn]] void RaiseError(const QString& message);

// Process-wide settings shared by every object.
struct Settings {
    int SignType = stNone;
    bool EnvelopeCompessed = false;
    bool EnvelopeCrypted = false;
    QString OIDSignZK, OIDSignKA, OIDEncrypt;
    QString VCERTLocalPath;
    bool EncryptParamFlag = false;
};
Settings& G();
// Back to the values at load (tests and module start): the settings, the
// names (FormatVer, NSType) and ErrorMessage.
void ResetSettings();

// A format version as its five parts ("." or "-" between them; each a whole
// number, anything else 0; missing parts 0, extra parts dropped).
struct Version {
    qint64 part[5] = {};
    static Version Of(const QString& text);
    friend int Compare(const Version& a, const Version& b); // -1, 0, 1
};

// The names in force: the format version and the tables that FormatVer and
// NSType change. Every change makes a new snapshot, published under a lock;
// readers take the current one without locking (a thread sees another
// thread's change from its next call on, and a pinned operation keeps the
// one it started with). A reference is good until the thread's next Names()
// outside a pin: hold it only where nothing in between calls Names().
struct Naming {
    QString FormatVer;
    Version FormatVersion; // FormatVer's parts, what the gates compare
    QString EDElementNames[kEDTypeCount];
    QString NSPrefixes[kNSTypeCount];
    QString NSURIs[kNSTypeCount];
};
const Naming& Names();
// Keeps this thread on one snapshot of the names while it lives (nested pins
// keep the outermost one): building or reading one message sees one format.
class NamesPin {
public:
    NamesPin();
    ~NamesPin();
    NamesPin(const NamesPin&) = delete;
    NamesPin& operator=(const NamesPin&) = delete;
};

// ErrorMessage: one text for the process, guarded by its lock.
QString ErrorMessage();
void SetErrorMessage(const QString& text);
void ClearErrorMessage();

QString ElementName(int kind); // checked: an out-of-range kind fails
void SetNSType(int nsKind, const QString& value);
void SetFormatVer(const QString& value);
void SetVCERTLocalPath(const QString& value);
QString NormalizeFolder(const QString& value);
constexpr const char16_t* kSoap12Namespace = u"http://www.w3.org/2003/05/soap-envelope";
constexpr const char16_t* kDeclaration = u"<?xml version=\"1.0\" encoding=\"WINDOWS-1251\"?>";

// Version gates: CompareFormatVersion(A, B) > 0 when B is later than A.
int CompareVersion(const QString& a, const QString& b);
int CompareFormatVersion(const QString& a, const QString& b);
// The format version is `gate` or later.
bool FormatAtLeast(const QString& gate);
bool FormatAtLeast(const Version& gate);

// Helpers of the message classes.
xmlNode* AddTextElement(xmlNode* parent, const QString& name, const QString& value);
QString GetChildElementText(const xmlNode* element, const QString& name);
QString GetAttributeText(const xmlNode* element, const QString& name);
QString FormatXMLDate(TDateTime date);
QString FormatXMLTime(TDateTime time);         // "hh:mm:ss"
TDateTime ParseXMLTime(const QString& text);   // "h:mm[:ss[.zzz]]" to a time of day (date 0)
QString FormatXMLDateTimeZ(TDateTime value);   // "yyyy-mm-ddThh:mm:ssZ", no conversion
QString FormatXMLDateTimeUTC(TDateTime local); // "yyyy-mm-ddThh:mm:ssZ" of a local time (a script's)
// A local time as a date-time of the local zone. A time the clocks skipped
// when they were put forward (02:30 of the night summer time began) stands
// for the time as far on as they jumped (03:30 after a jump of one hour): it
// takes the offset from UTC in force before the jump. Invalid when no valid
// time precedes it within two days.
QDateTime LocalDateTime(TDateTime local);
TDateTime ParseXMLDateTime(const QString& text);
// The instant a date-time names, as a UTC value: "Z" or no zone as written,
// an offset applied ("2015-03-07T13:20:30+03:00" is 10:20:30 UTC).
TDateTime ParseXMLDateTimeInstant(const QString& text);
// A UTC instant as the date and time on the local clock; a day outside the
// years 0001-9999 there fails naming text (the value read).
TDateTime LocalOfInstant(TDateTime utc, const QString& text);
// Removes the empty elements below node, but those marked by KeepWhenEmpty.
void RemoveEmptyElements(xmlNode* node);
void KeepWhenEmpty(xmlNode* element);
// Whether node is left by RemoveEmptyElements (not empty, or marked).
bool SurvivesEmptyRemoval(const xmlNode* node);
// The refusal naming the first child element the album requires of element
// that it lacks (empty if none); Below: of element or any element in it.
QString MissingAlbumChild(const xmlNode* element);
QString MissingAlbumChildBelow(const xmlNode* element);
// The refusal naming the first element or attribute of element's subtree
// that the album in force gives no place where it stands (empty if none, and
// below the albums' versions): a child element the type of its parent does
// not have (none where it has no children), an attribute it does not have,
// an attribute of another namespace (but the schema instance's), an element
// of another namespace (but a signature). A tree as built (its names as
// written, its namespaces declared by "xmlns" attributes) or as parsed.
// deep: the elements below the children too.
QString AlbumMisfit(const xmlNode* element, bool deep = true);
// The same for an element where it stands in a tree (its parent given), also
// one the album has no row for.
QString AlbumMisfitWhereItStands(const xmlNode* element);
// The same for a signature envelope (its root element): the envelope schema's
// content of each of its elements, and a signature as the signature schema
// has it.
QString SigEnvelopeAlbumMisfit(const xmlNode* element);
// An attribute read (a, in the element it was read in) set on element as
// written, the prefixes it and a schema instance's type it holds name
// declared there where element does not see them.
void PutReadAttribute(xmlNode* element, const xmlAttr* a);
int EDTypeByNodeName(const QString& name);
void DeclareNamespace(xmlNode* element, int nsKind);
// Sum in whole minor units (x100) of a currency value; fails when the value
// has fractions of a kopeck.
QString MinorUnits(rtl::Currency sum);
// Sum in whole minor units, a fraction of a kopeck rounded half to even
// (the message classes' money form).
QString MinorUnitsRounded(rtl::Currency sum);
rtl::Currency FromMinorUnits(const QString& text);

// Bytes carried in texts: one Windows-1251 character per byte.
QByteArray ToBytes(const QString& s);
QString FromBytes(const QByteArray& b);
// Text to Windows-1251 for files: fails naming the first character the code
// page cannot hold.
QByteArray ToCp1251Strict(const QString& s);
// The text as a file holds it below its declaration: without a byte order
// mark and an XML declaration in front (a script's text may have them).
QStringView TextWithoutDeclaration(const QString& text);

// Base64 with CR LF after every 76 output characters; the decoder skips
// every character outside the alphabet.
QByteArray Base64Encode(const QByteArray& data);
QByteArray Base64Decode(const QByteArray& text);
// Compressed form: 4-byte little-endian length + zlib stream.
QByteArray ZCompressStrEx(const QByteArray& data);
// Inflates with a hard output cap; fails on a bad stream or output above
// the cap (the declared length is only a size hint).
constexpr qint64 kDecompressCap = 256LL * 1024 * 1024;
QByteArray ZDecompressStrEx(const QByteArray& data, qint64 cap = kDecompressCap);

// An element in a document of its own (the result of makeXML).
struct XmlElem {
    std::shared_ptr<xmlDoc> doc;
    xmlNode* node = nullptr;
    explicit operator bool() const { return node != nullptr; }
};
XmlElem NewDocumentElement(const QString& qname);
XmlElem ParseToElem(const QString& text); // fails with EXmlParse

class TEDBase;
using EDPtr = olecom::ComPtr<TEDBase>;

// Creation through the CoClass (never by constructor).
EDPtr CreateByCoClass(const QString& coClass);
template <class T> olecom::ComPtr<T> CreateAs(const QString& coClass) {
    EDPtr p = CreateByCoClass(coClass);
    T* t = dynamic_cast<T*>(p.get());
    if (!t) throw olecom::EOleError(QStringLiteral("Interface not supported"), olecom::E_NOINTERFACE_);
    return olecom::ComPtr<T>(t);
}
// An object of the library held in a Variant, or nullptr.
TEDBase* EDFromVariant(const Variant& v);

// Conversion of elements across the script boundary (DOM objects).
Variant ElemToVariant(const XmlElem& e);
// The element a script passed (a DOM node or document); null for nothing.
XmlElem ElemFromVariant(const Variant& v);
// An element for a script made from text when the script first uses it (a
// large packet's text is not made into a tree that nobody reads).
Variant LazyElementOf(const QString& text);

// How a class writes and reads as a whole: a message removes empty elements
// (never its own root) and records XMLText after writing; a class that
// checks names accepts its current element name or one of names; a class
// that records its text sets XMLText when it reads.
struct Shape {
    bool message = false;
    QStringList names; // bare names accepted besides EDElementNames[EDType]; empty: no check
    bool recordText = false;
};
Shape MessageShape(const QString& bareName, const QStringList& moreNames = {});

class TEDBase : public olecom::ComObject {
public:
    // Fields.
    QString FXMLText;
    int FEDType = edtNull;
    int FEncryptParam = 0;
    // XMLText was put by a script (not made or read by the object itself).
    bool FTextFromScript = false;
    // What the last read met that no row of the class takes (an element or
    // attribute the class has no member for, a second element of a block it
    // holds one of), kept as read and written back at its place.
    struct Kept;
    std::shared_ptr<Kept> FKept;
    // What the last read found of the attributes and child elements the rows
    // take: whether each was there and the value the read left. A value not
    // changed since is written as the file had it: a zero it held is written
    // again, what it lacked stays absent (an object a script builds writes by
    // the rows' conditions).
    struct ReadMarks;
    std::shared_ptr<ReadMarks> FReadMarks;
    // One held copy of each set of marks (objects that read alike share it).
    static std::shared_ptr<ReadMarks> SharedMarks(std::shared_ptr<ReadMarks> marks);
    // The last read of this object's owner found its element (a block or a
    // list item): written again even when it holds nothing.
    bool FReadAsElement = false;
    // The properties a script put (a value a script gave before a read that
    // lacks it is written by the row's condition).
    std::vector<const olecom::DispatchTable::Member*> FPutMembers;
    // The kept elements as text (one element after the other), for scripts.
    QString KeptXML() const;
    // Whether the last read kept an element of that local name.
    bool KeepsElement(const QByteArray& localName) const;
    // Forgets the elements the last read kept (its attributes stay).
    void DropKeptElements();

    virtual void AfterConstruction();

    QString Get_XMLText() const { return FXMLText; }
    void Set_XMLText(const QString& v) { FXMLText = v; }
    int Get_EDType() const { return FEDType; }
    void Set_EDType(int v);

    // The generic writing and reading: the root element, then the rows of
    // the member list (EDRows.h), then the class's finishing step (Shape).
    virtual XmlElem makeXML();
    // makeXML as a script calls it: the element for the script.
    virtual Variant MakeXMLForScript();
    virtual void readXML(xmlNode* node);
    virtual Shape Traits() const { return {}; }
    // Appends this object's element to parent (in parent's document): for
    // classes written by their rows it is built there directly, for the
    // others (false from WritesByRows) it is their makeXML's element, copied.
    xmlNode* AppendXML(xmlNode* parent);
    virtual bool WritesByRows() const { return true; }
    void formatXML();
    void SaveToFile(const QString& fileName);
    // What SaveToFile checks of the text before it writes it (as the bank
    // gets it, also inside an envelope): a failure raises the refusal.
    void CheckTextToSend(const QString& text);
    EDPtr LoadFromFile(const QString& fileName);
    virtual EDPtr makeED(int edType);

    // Canonical form, signatures, encryption, validation.
    QString Canonicalize(); // UTF-8 bytes, one character per byte
    QByteArray CanonicalBytes();
    bool Signed();
    QString SignValue();
    virtual XmlElem Sign();
    virtual bool Verify();
    QByteArray SignMem(const QByteArray& data);
    bool VerifyMem(const QByteArray& data, const QByteArray& signature);
    QByteArray EncryptMem(const QByteArray& data);
    QByteArray DecryptMem(const QByteArray& data);
    bool Validate();
    bool ValidateFile(const QString& fileName);
    virtual olecom::ComPtr<TEDBase> makeSigEnvelope();

    void Set_EncryptParam(int v);
    int Get_EncryptParam() const { return FEncryptParam; }

    QString ProgID() const override;
    QStringList InterfaceNames() const override;
    const olecom::DispatchTable& Table() const override;
    static const olecom::DispatchTable& BaseTable();

    // CoClass of the object ("ED101"); empty for abstract bases.
    virtual QString CoClassName() const { return QString(); }

    // The objects this one holds: its blocks and list items, and what a
    // class holds besides its rows (a copy's document, a packet's EDs, an
    // envelope's content).
    virtual void HeldObjects(std::vector<TEDBase*>& out);
    // Whether this object is target or holds it, directly or deeper.
    bool Holds(const TEDBase* target);
    // Refuses to put this object into holder when it holds holder (the XML
    // of either would contain itself); what names the holder ("эту копию EDCopy").
    void CheckNotHolding(const TEDBase* holder, const QString& what);

    Variant InvokeByID(int id, InvokeKind kind, VariantList& args) override;

protected:
    // Steps around the rows: before writing (sums of lists, ...) and after
    // the rows (before a message's finishing step).
    virtual void BeforeWrite() {}
    virtual void AfterWrite(xmlNode* root) { (void)root; }
    // A new document with this object's element as root and the namespace
    // declaration of its kind; kind 0 fails.
    XmlElem RootElement();
    void DeclareOwnNamespace(xmlNode* element) const;
    // The rows of the member list, written into root / read from node.
    void WriteMembers(xmlNode* root);
    void ReadMembers(xmlNode* node);
    void ReadRows(xmlNode* node);
    // The kept elements and attributes put back into the element written,
    // then the attributes the albums require checked as reading checks them,
    // and the child elements the album requires there.
    void WriteKept(xmlNode* root);
    void CheckRequired(const xmlNode* root);
    void OnCallFailed(const QString& message) override;
    // Parses XMLText (the message on failure names XMLText).
    XmlElem ParseXMLText() const;
    // The first child of a parsed text; a text without one is an error.
    static xmlNode*
    FirstChildOf(const XmlElem& e); // Fails for a node that is neither this object's own element nor bareName.
    void CheckName(const xmlNode* node, const QString& bareName) const;

private:
    // LoadFromFile without naming the file in a failure.
    EDPtr LoadFile(const QString& fileName);
    // Refuses a value that the property m cannot take, naming both (after a
    // put of it failed).
    void CheckPutValue(const olecom::DispatchTable::Member& m, const Variant& value);
};

// Fails when a message's or a packet's element is in a namespace other than
// the messages' own (no namespace passes).
void CheckNamespace(const xmlNode* node);
// Names every element of the subtree below (root or one of its descendants)
// that is in the messages' namespace, under whatever prefix the file gave it,
// as root names that namespace, and takes an attribute qualified with it as
// the unqualified one (unless the element has that too): a namespace written
// two ways in one message is read as one.
void UnifyMessagesNamespace(xmlNode* root, xmlNode* below);
// The text for an element that names no class that can be read: its name,
// and its namespace when that is a foreign one.
QString UnknownClassText(const xmlNode* node);

// The value of attribute name of node converted by f from its text; a text
// that does not convert fails naming the attribute and its element
// ("Атрибут Sum элемента PacketEPD: '1x' — не сумма в целых копейках").
template <class F> auto ConvertedAttribute(const xmlNode* node, const QString& name, F&& f) {
    const QString text = xml::Attribute(node, name);
    try {
        return f(text);
    } catch (const EPaxelError&) { throw; } catch (const rtl::Exception& e) {
        RaiseError(QStringLiteral("Атрибут ") + name + QStringLiteral(" элемента ") + xml::QName(node) +
                   QStringLiteral(": ") + e.Message());
    }
}

// An element no class takes, as text to be written back in a message or a
// packet: an element of the messages' own namespace (or of none) is named as
// the messages are written, another keeps its namespace. ownNamespace tells
// which it was.
QString KeptElementText(const xmlNode* node, bool* ownNamespace = nullptr);

// Whether node is the signature element that leads a signed ED or packet.
bool IsSignatureElement(const xmlNode* node);

// The signature-checking and schema state (process-wide).
void VCERTInitialize();
void VCERTUninitialize();
// Signs data; mode "ZK", "KA" or empty (the default certificate).
QByteArray VCERTSign(const QByteArray& data, const QString& mode);
// Checks a signature; mode "ZK"/"KA" requires the signer's certificate to
// carry that mode's OID when one is set.
void VCERTVerify(const QByteArray& data, const QByteArray& signature, const QString& mode);
void SetDirSchems(const QString& folder);
// The last validation error (null before the first DirSchems).
using ValidationError = xmldom::ParseError;
const ValidationError& LastValidationError();
void ReleaseProcessState();

// Canonical text routines.
QString EscapeAttrValue(const QString& text);
QString EscapeText(const QString& text);
// Locale-independent ordering of the canonical start tag's entries.
int CanonicalCompare(const QString& a, const QString& b);
QString CanonicalizeNode(const xmlNode* node);
QString CanonicalStartTag(const xmlNode* node);
void RemoveSignatureElements(xmlNode* root);

} // namespace paxel
