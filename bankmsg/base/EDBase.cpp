#include "EDBase.h"

#include <algorithm>
#include "AlbumOrder.h"
#include "EDModule.h"
#include "Envelope.h"
#include "Packet.h"
#include "SigEnvelope.h"

#include "crypto/Crypto.h"
#include "rtl/Base64.h"
#include "rtl/CodePage.h"
#include "rtl/DateUtils.h"
#include "rtl/FileWrite.h"
#include "rtl/XmlDateTime.h"
#include "rtl/Zlib.h"
#include "rtl/SysUtils.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QUuid>

#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>

namespace paxel {

namespace {

const char* const kEnumNames[kEDTypeCount] = {
    "Null",
    "ED101",
    "ED102",
    "ED103",
    "ED104",
    "ED105",
    "ED110",
    "ED201",
    "ED202",
    "ED203",
    "ED204",
    "ED205",
    "ED206",
    "ED207",
    "ED209",
    "ED210",
    "ED211",
    "ED214",
    "ED215",
    "ED217",
    "ED218",
    "ED219",
    "ED220",
    "ED221",
    "ED222",
    "PacketEPD",
    "PacketESID",
    "SigEnvelope",
    "Envelope",
    "EDRefID",
    "InitialED",
    "SigValue",
    "SigContainer",
    "MACValue",
    "Object",
    "Header",
    "Body",
    "AccDoc",
    "AccDocInfo",
    "MessageInfo",
    "Bank",
    "Payer",
    "Payee",
    "DepartmentalInfo",
    "EDInfo",
    "PartialPayt",
    "PayerBrf",
    "PayeeBrf",
    "TransInfo",
    "EDCopy",
    "CreditInfo",
    "PartInfo",
    "EDCopyBrf",
    "InitialPacketED",
    "ED240",
    "ED241",
    "ED241List",
    "ED242",
    "ED999",
    "ED330",
    "AcknowledgementInfo",
    "SequenceInfo",
    "DocInfo",
    "DocInfoEDRefID",
    "ED243",
    "ESIDRequest",
    "EDDefineRequestInfo",
    "FieldQueryMask",
    "OriginalEPD",
    "EDDefineAnswerInfo",
    "ED244",
    "AccDocAddInfo",
    "ED208",
    "NoAndValueListRef",
    "EDFieldList",
    "EDReestrInfo",
    "EDReestrFieldList",
    "ED108",
    "ED111",
    "CreditTransferTransactionInfo",
    "CreditTransactionInfo",
    "TransactionPayerInfo",
    "TransactionPayeeInfo",
    "CTTDepartmentalInfo",
    "ED107",
    "ED275",
    "ED276",
    "PacketEID",
    "ED245",
};

bool inList(int kind, std::initializer_list<int> list) {
    for (int k : list)
        if (k == kind) return true;
    return false;
}

} // namespace

QString EDTypeName(int kind) {
    if (kind < 0 || kind >= kEDTypeCount) return QString::number(kind);
    return QStringLiteral("edt") + QLatin1String(kEnumNames[kind]);
}

QString BareElementName(int kind) {
    if (kind <= 0 || kind >= kEDTypeCount) return QString();
    switch (kind) {
    case edtED241List:
        return QStringLiteral("EDRequisiteList");
    case edtDocInfoEDRefID:
        return QStringLiteral("EDRefID");
    case edtNoAndValueListRef:
        return QStringLiteral("NoAndValueListItem");
    default:
        return QLatin1String(kEnumNames[kind]);
    }
}

int NamespaceKindOf(int kind) {
    if (kind <= 0 || kind >= kEDTypeCount) return -1;
    if (inList(kind, {edtSigValue, edtMACValue})) return nstDsig;
    if (inList(kind, {edtSigEnvelope, edtSigContainer, edtObject})) return nstDsigEnv;
    if (inList(kind, {edtEnvelope, edtHeader, edtBody})) return nstSoap;
    if (inList(kind, {edtMessageInfo, edtAcknowledgementInfo, edtSequenceInfo, edtDocInfo, edtDocInfoEDRefID}))
        return nstMsg;
    return nstEd;
}

// ED275, ED276 and ED245 declare the ED namespace too: without it a
// standalone file or an EID packet's content is outside the namespace.
bool InRootNamespaceKinds(int kind) {
    return (kind >= 1 && kind <= 26) || inList(kind, {54, 55, 57, 58, 59, 64, 70, 72, 77, 78, 84, 85, 86, 87, 88});
}
bool InSignableKinds(int kind) { return InRootNamespaceKinds(kind); }
bool InCanonicalKinds(int kind) { return InRootNamespaceKinds(kind) && !inList(kind, {85, 86, 87, 88}); }
bool IsPacketKind(int kind) { return inList(kind, {edtPacketEPD, edtPacketESID, edtPacketEID}); }

QString StandaloneCoClass(int kind) {
    if ((kind >= 1 && kind <= 28) || inList(kind, {54, 55, 57, 58, 59, 64, 70, 72, 77, 78, 84, 85, 86, 87, 88}))
        return BareElementName(kind);
    return QString();
}

void RaiseError(const QString& message) {
    SetErrorMessage(message);
    throw EPaxelError(message);
}

// ---- process-wide settings ---------------------------------------------------

namespace {

void setURIs(Naming& n) {
    n.NSURIs[nstEd] = QStringLiteral("urn:cbr-ru:ed:v1.1");
    n.NSURIs[nstDsig] = QStringLiteral("urn:cbr-ru:dsig:v1.1");
    n.NSURIs[nstDsigEnv] = QStringLiteral("urn:cbr-ru:dsig:env:v1.1");
    n.NSURIs[nstSoap] = QString::fromUtf16(kSoap12Namespace);
    n.NSURIs[nstMsg] = QStringLiteral("urn:cbr-ru:msg:props:v1.1");
    const Version v = n.FormatVersion;
    auto atLeast = [&v](const char* gate) { return Compare(v, Version::Of(QLatin1String(gate))) >= 0; };
    if (!atLeast("2015.4.1")) {
        if (atLeast("2.1.0")) {
            n.NSURIs[nstEd] = QStringLiteral("urn:cbr-ru:ed:v2.0");
            n.NSURIs[nstMsg] = QStringLiteral("urn:cbr-ru:msg:props:v1.2");
        }
        if (atLeast("2.4.9.1")) n.NSURIs[nstMsg] = QStringLiteral("urn:cbr-ru:msg:props:v1.3");
    } else {
        n.NSURIs[nstEd] = QStringLiteral("urn:cbr-ru:ed:v2.0");
        n.NSURIs[nstMsg] = QStringLiteral("urn:cbr-ru:msg:props:v1.3");
    }
}

std::shared_ptr<const Naming> namesAtLoad() {
    auto n = std::make_shared<Naming>();
    n->FormatVer = QStringLiteral("1.1.3");
    n->FormatVersion = Version::Of(n->FormatVer);
    n->EDElementNames[0] = QString::fromUtf16(kDeclaration);
    for (int i = 1; i < kEDTypeCount; ++i) n->EDElementNames[i] = BareElementName(i);
    setURIs(*n);
    return n;
}

// The names and ErrorMessage, shared by every thread. Changes are made under
// the lock; a change of the names publishes a new snapshot and bumps the
// generation, which readers check without locking.
struct Shared {
    std::mutex lock;
    std::shared_ptr<const Naming> names;
    std::atomic<quint64> generation{1};
    QString errorMessage;
    std::atomic<bool> hasError{false};
    Shared() : names(namesAtLoad()) {}
};
Shared& S() {
    static Shared s;
    return s;
}

// This thread's snapshot of the names.
struct Held {
    std::shared_ptr<const Naming> names;
    quint64 generation = 0;
    int pins = 0;
};
thread_local Held held;

void refreshHeld() {
    Shared& sh = S();
    if (held.names && held.generation == sh.generation.load(std::memory_order_acquire)) return;
    std::lock_guard<std::mutex> guard(sh.lock);
    held.names = sh.names;
    held.generation = sh.generation.load(std::memory_order_relaxed);
}

// Replaces the names by change(copy of the current ones), under the lock.
template <class F> void changeNames(F change) {
    Shared& sh = S();
    std::lock_guard<std::mutex> guard(sh.lock);
    auto n = std::make_shared<Naming>(*sh.names);
    change(*n);
    sh.names = std::move(n);
    sh.generation.fetch_add(1, std::memory_order_release);
}

Settings settingsAtLoad() {
    Settings s;
    s.VCERTLocalPath = crypto::defaultKeyFolder();
    return s;
}

} // namespace

Settings& G() {
    static Settings s = settingsAtLoad();
    return s;
}

void ResetSettings() {
    G() = settingsAtLoad();
    Shared& sh = S();
    std::lock_guard<std::mutex> guard(sh.lock);
    sh.names = namesAtLoad();
    sh.generation.fetch_add(1, std::memory_order_release);
    sh.errorMessage.clear();
    sh.hasError.store(false, std::memory_order_relaxed);
}

const Naming& Names() {
    if (held.pins == 0 || !held.names) refreshHeld();
    return *held.names;
}

NamesPin::NamesPin() {
    if (held.pins == 0) refreshHeld();
    ++held.pins;
}
NamesPin::~NamesPin() { --held.pins; }

QString ErrorMessage() {
    Shared& sh = S();
    std::lock_guard<std::mutex> guard(sh.lock);
    return sh.errorMessage;
}

void SetErrorMessage(const QString& text) {
    Shared& sh = S();
    std::lock_guard<std::mutex> guard(sh.lock);
    sh.errorMessage = text;
    sh.hasError.store(!text.isEmpty(), std::memory_order_relaxed);
}

void ClearErrorMessage() {
    // Every call clears it: look before taking the lock.
    Shared& sh = S();
    if (!sh.hasError.load(std::memory_order_relaxed)) return;
    std::lock_guard<std::mutex> guard(sh.lock);
    sh.errorMessage.clear();
    sh.hasError.store(false, std::memory_order_relaxed);
}

QString ElementName(int kind) {
    if (kind < 0 || kind >= kEDTypeCount)
        RaiseError(QStringLiteral("Недопустимое значение типа ЭД (TEDType): ") + QString::number(kind));
    return Names().EDElementNames[kind];
}

namespace {
QString trimControls(const QString& v) {
    int b = 0, e = int(v.size());
    while (b < e && v[b].unicode() <= 32) ++b;
    while (e > b && v[e - 1].unicode() <= 32) --e;
    return v.mid(b, e - b);
}
} // namespace

void SetNSType(int nsKind, const QString& value) {
    if (nsKind < 0 || nsKind >= kNSTypeCount)
        RaiseError(QStringLiteral("Недопустимое значение типа пространства имён (TNSType): ") +
                   QString::number(nsKind));
    const QString t = trimControls(value);
    changeNames([&](Naming& n) {
        n.NSPrefixes[nsKind] = t.isEmpty() ? QString() : t + QLatin1Char(':');
        for (int i = 1; i < kEDTypeCount; ++i)
            if (NamespaceKindOf(i) == nsKind) n.EDElementNames[i] = n.NSPrefixes[nsKind] + BareElementName(i);
    });
}

Version Version::Of(const QString& v) {
    // Each part a whole number (blanks around it allowed; anything else 0).
    Version r;
    int part = 0;
    qint64 n = 0;
    int state = 0; // 0 leading blanks, 1 digits, 2 trailing blanks, 3 not a number
    auto close = [&] { r.part[part] = (state == 1 || state == 2) ? n : 0; };
    for (QChar c : v) {
        if (c == u'.' || c == u'-') {
            close();
            if (++part == 5) return r;
            n = 0;
            state = 0;
        } else if (c.isSpace()) {
            if (state == 1) state = 2;
        } else if (c >= u'0' && c <= u'9' && state <= 1 && n < 100000000000000LL) {
            n = n * 10 + (c.unicode() - u'0');
            state = 1;
        } else {
            state = 3;
        }
    }
    close();
    return r;
}

int Compare(const Version& a, const Version& b) {
    for (int i = 0; i < 5; ++i)
        if (a.part[i] != b.part[i]) return a.part[i] < b.part[i] ? -1 : 1;
    return 0;
}

int CompareVersion(const QString& a, const QString& b) { return Compare(Version::Of(a), Version::Of(b)); }

int CompareFormatVersion(const QString& a, const QString& b) { return -CompareVersion(a, b); }

bool FormatAtLeast(const Version& gate) { return Compare(Names().FormatVersion, gate) >= 0; }
bool FormatAtLeast(const QString& gate) { return FormatAtLeast(Version::Of(gate)); }

void SetFormatVer(const QString& value) {
    changeNames([&](Naming& n) {
        n.FormatVer = value;
        n.FormatVersion = Version::Of(value);
        setURIs(n);
    });
}

QString NormalizeFolder(const QString& value) {
    // The separator the value already uses; "/" for a value without one.
    QString v = value;
    if (!v.endsWith(QLatin1Char('/')) && !v.endsWith(QLatin1Char('\\')))
        v += (v.contains(QLatin1Char('\\')) && !v.contains(QLatin1Char('/'))) ? QLatin1Char('\\') : QLatin1Char('/');
    while (v.contains(QStringLiteral("\\\\"))) v.replace(QStringLiteral("\\\\"), QStringLiteral("\\"));
    while (v.contains(QStringLiteral("//"))) v.replace(QStringLiteral("//"), QStringLiteral("/"));
    return v;
}

void SetVCERTLocalPath(const QString& value) { G().VCERTLocalPath = NormalizeFolder(value); }

// ---- helpers -----------------------------------------------------------------

xmlNode* AddTextElement(xmlNode* parent, const QString& name, const QString& value) {
    xmlNode* e = xml::AppendElement(parent, Names().NSPrefixes[nstEd] + name);
    xml::SetText(e, value);
    return e;
}

QString GetChildElementText(const xmlNode* element, const QString& name) {
    const xmlNode* n = xml::FindDescendant2(element, Names().NSPrefixes[nstEd] + name, name);
    return n ? xml::Text(n) : QString();
}

QString GetAttributeText(const xmlNode* element, const QString& name) {
    QString v = xml::Attribute(element, name);
    return v.isNull() ? QString() : v;
}

QString FormatXMLDate(TDateTime date) {
    // A value that is no day of the years 1 to 9999 is no date the bank reads.
    rtl::Word y = 0, m = 0, d = 0;
    try {
        rtl::DecodeDate(date, y, m, d);
    } catch (const rtl::EConvertError&) { y = 0; }
    if (y == 0)
        throw rtl::EConvertError(QStringLiteral("'") + QString::number(double(date), 'g', 15) +
                                 QStringLiteral("' — не дата: день вне годов 0001-9999"));
    const char16_t text[] = {char16_t(u'0' + y / 1000 % 10),
                             char16_t(u'0' + y / 100 % 10),
                             char16_t(u'0' + y / 10 % 10),
                             char16_t(u'0' + y % 10),
                             u'-',
                             char16_t(u'0' + m / 10),
                             char16_t(u'0' + m % 10),
                             u'-',
                             char16_t(u'0' + d / 10),
                             char16_t(u'0' + d % 10)};
    return QString(reinterpret_cast<const QChar*>(text), 10);
}
QString FormatXMLTime(TDateTime time) {
    // Always ":" whatever the process's time separator.
    rtl::Word h, m, s, ms;
    rtl::DecodeTime(time, h, m, s, ms);
    return QStringLiteral("%1:%2:%3")
        .arg(h, 2, 10, QLatin1Char('0'))
        .arg(m, 2, 10, QLatin1Char('0'))
        .arg(s, 2, 10, QLatin1Char('0'));
}

namespace {
QDateTime toQDateTime(TDateTime v, Qt::TimeSpec spec) {
    rtl::Word y, mo, d, h, mi, s, ms;
    rtl::DecodeDateTime(v, y, mo, d, h, mi, s, ms);
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s, ms), spec);
}

TDateTime fromQDateTime(const QDateTime& dt) {
    const QDate d = dt.date();
    const QTime t = dt.time();
    return rtl::EncodeDateTime(d.year(), d.month(), d.day(), t.hour(), t.minute(), t.second(), t.msec());
}
} // namespace

QString FormatXMLDateTimeZ(TDateTime value) {
    return FormatXMLDate(value) + QLatin1Char('T') + FormatXMLTime(value) + QLatin1Char('Z');
}

TDateTime ParseXMLTime(const QString& text) {
    static const QRegularExpression re(QStringLiteral("^\\s*(\\d{1,2}):(\\d{2})(?::(\\d{2})(?:\\.(\\d{1,3}))?)?\\s*$"));
    const QRegularExpressionMatch m = re.match(text);
    TDateTime t = 0;
    // "24:00:00" is the end of the day: the next day's midnight.
    if (m.hasMatch() && m.captured(1).toInt() == 24 && m.captured(2).toInt() == 0 && m.captured(3).toInt() == 0 &&
        m.captured(4).toInt() == 0)
        return 1;
    if (!m.hasMatch() || !rtl::TryEncodeTime(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt(),
                                             m.captured(4).leftJustified(3, QLatin1Char('0')).toInt(), t))
        throw rtl::EConvertError(QStringLiteral("'") + text + QStringLiteral("' — не время вида чч:мм:сс"));
    return t;
}

QDateTime LocalDateTime(TDateTime local) {
    const QDateTime at = toQDateTime(local, Qt::LocalTime);
    if (at.isValid()) return at;
    // Skipped by the clocks: the offset of the last valid time before it.
    const QDateTime asUtc = toQDateTime(local, Qt::UTC);
    if (!asUtc.isValid()) return QDateTime();
    for (int minutes = 15; minutes <= 48 * 60; minutes += 15) {
        const QDateTime before = toQDateTime(local - minutes / (24.0 * 60.0), Qt::LocalTime);
        if (before.isValid()) return asUtc.addSecs(-before.offsetFromUtc()).toLocalTime();
    }
    return QDateTime();
}

QString FormatXMLDateTimeUTC(TDateTime local) {
    const QDateTime utc = LocalDateTime(local).toUTC();
    if (!utc.isValid() || utc.date().year() < 1 || utc.date().year() > 9999)
        throw rtl::EConvertError(QStringLiteral("'") + QString::number(double(local), 'g', 15) +
                                 QStringLiteral("' — не дата и время: день вне годов 0001-9999"));
    return rtl::FormatDateTime(QStringLiteral("yyyy-mm-dd'T'hh:nn:ss'Z'"), fromQDateTime(utc));
}

TDateTime ParseXMLDateTime(const QString& raw) {
    // Bank messages keep whole seconds: the fraction and the zone of a
    // date-time are not read. Blanks around the value are no part of it
    // (the albums' dates collapse them as their numbers do).
    QString text = raw.trimmed();
    try {
        // "T24:00:00" is the end of the day: the next day's midnight.
        static const QRegularExpression endOfDay(QStringLiteral("^(\\d{4}-\\d{2}-\\d{2}T)24:00:00(\\.0+)?(?=$|Z|[+-])"));
        if (const QRegularExpressionMatch m = endOfDay.match(text); m.hasMatch()) {
            const TDateTime day = rtl::XMLToDateTime(m.captured(1) + QStringLiteral("00:00:00"));
            return day + 1;
        }
        return rtl::XMLToDateTime(text.size() > 19 ? text.left(19) : text);
    } catch (const rtl::Exception&) {
        throw rtl::EConvertError(QStringLiteral("'") + raw +
                                 QStringLiteral("' — не дата вида ГГГГ-ММ-ДД (или дата и время ГГГГ-ММ-ДДTчч:мм:сс)"));
    }
}

TDateTime ParseXMLDateTimeInstant(const QString& raw) {
    const QString text = raw.trimmed();
    const TDateTime v = ParseXMLDateTime(text);
    // "Z", or no zone: the UTC time as written. An offset ("+03:00") names
    // the instant at that distance from UTC: moved by it, with no local
    // clock in between.
    static const QRegularExpression offset(QStringLiteral("([+-])(\\d{2}):(\\d{2})$"));
    const QRegularExpressionMatch m = offset.match(text);
    if (text.size() <= 19 || !m.hasMatch()) return v;
    const int seconds = (m.captured(2).toInt() * 60 + m.captured(3).toInt()) * 60;
    const QDateTime at = toQDateTime(v, Qt::UTC).addSecs(m.captured(1) == QLatin1String("+") ? -seconds : seconds);
    if (!at.isValid() || at.date().year() < 1 || at.date().year() > 9999)
        throw rtl::EConvertError(QStringLiteral("'") + raw +
                                 QStringLiteral("' — не дата и время: в UTC день вне годов 0001-9999"));
    return fromQDateTime(at);
}

TDateTime LocalOfInstant(TDateTime utc, const QString& text) {
    const QDateTime local = toQDateTime(utc, Qt::UTC).toLocalTime();
    if (!local.isValid() || local.date().year() < 1 || local.date().year() > 9999)
        throw rtl::EConvertError(QStringLiteral("'") + text +
                                 QStringLiteral("' — не дата и время: на местных часах день вне годов 0001-9999"));
    return fromQDateTime(local);
}

namespace {
const char kKeepWhenEmpty = 0; // (its address marks an element)
} // namespace

void KeepWhenEmpty(xmlNode* element) {
    if (element) element->_private = const_cast<char*>(&kKeepWhenEmpty);
}

void RemoveEmptyElements(xmlNode* node) {
    if (!node) return;
    xmlNode* c = node->children;
    while (c) {
        xmlNode* next = c->next;
        RemoveEmptyElements(c);
        bool empty = !c->children && !xml::HasAttributes(c) && c->_private != &kKeepWhenEmpty;
        if (empty && (c->type == XML_TEXT_NODE || c->type == XML_CDATA_SECTION_NODE))
            empty = !c->content || !*c->content;
        if (empty && c->type != XML_COMMENT_NODE && c->type != XML_PI_NODE) {
            xmlUnlinkNode(c);
            xmlFreeNode(c);
        }
        c = next;
    }
}

bool SurvivesEmptyRemoval(const xmlNode* node) {
    if (!node) return false;
    if (node->type == XML_TEXT_NODE || node->type == XML_CDATA_SECTION_NODE) return node->content && *node->content;
    if (node->type == XML_COMMENT_NODE || node->type == XML_PI_NODE) return true;
    if (xml::HasAttributes(node) || node->_private == &kKeepWhenEmpty) return true;
    for (const xmlNode* c = node->children; c; c = c->next)
        if (SurvivesEmptyRemoval(c)) return true;
    return false;
}

int EDTypeByNodeName(const QString& name) {
    const Naming& s = Names();
    const QString withEd = s.NSPrefixes[nstEd] + name;
    const QString withSoap = s.NSPrefixes[nstSoap] + name;
    for (int i = 1; i < kEDTypeCount; ++i) {
        const QString& e = s.EDElementNames[i];
        if (e == name || e == withEd || e == withSoap) return i;
    }
    return 0;
}

void DeclareNamespace(xmlNode* element, int nsKind) {
    const Naming& s = Names();
    const QString& p = s.NSPrefixes[nsKind];
    const QString attr = p.isEmpty() ? QStringLiteral("xmlns") : QStringLiteral("xmlns:") + p.left(p.size() - 1);
    xml::SetAttribute(element, attr, s.NSURIs[nsKind]);
}

QString MinorUnits(rtl::Currency sum) {
    // Four decimals: whole kopecks only.
    if (sum.Raw % 100 != 0)
        RaiseError(QStringLiteral("Сумма ") + QString::number(double(sum.Raw) / 10000.0, 'f', 4) +
                   QStringLiteral(" содержит доли копейки"));
    return QString::number(sum.Raw / 100);
}

QString MinorUnitsRounded(rtl::Currency sum) {
    // Raw holds hundredths of a kopeck: divide by 100, an exact half to even.
    const qint64 raw = sum.Raw;
    qint64 q = raw / 100, r = raw % 100;
    if (r < 0) {
        r += 100;
        --q;
    }
    if (r > 50 || (r == 50 && (q & 1))) ++q;
    return QString::number(q);
}

rtl::Currency FromMinorUnits(const QString& text) {
    // Exact: a whole number of kopecks ("150", "-7"), within the currency's
    // range; a fraction of a kopeck ("100.5") or anything else is a
    // conversion error.
    static const QRegularExpression re(QStringLiteral("^\\s*(-?)(\\d{1,18})\\s*$"));
    const QRegularExpressionMatch m = re.match(text);
    const qint64 whole = m.hasMatch() ? m.captured(2).toLongLong() : 0;
    constexpr qint64 kMaxKopecks = std::numeric_limits<qint64>::max() / 100 - 1;
    if (!m.hasMatch())
        throw rtl::EConvertError(QStringLiteral("'") + text + QStringLiteral("' — не сумма в целых копейках"));
    if (whole > kMaxKopecks)
        throw rtl::EConvertError(QStringLiteral("'") + text +
                                 QStringLiteral("' — сумма больше наибольшей возможной (") +
                                 QString::number(kMaxKopecks) + QStringLiteral(" коп.)"));
    return rtl::Currency::FromRaw(m.captured(1).isEmpty() ? whole * 100 : -whole * 100);
}

QByteArray ToBytes(const QString& s) { return rtl::StringToCp1251(s); }
QString FromBytes(const QByteArray& b) { return rtl::Cp1251ToString(b); }

namespace {
// Gives s in Windows-1251 to out a piece at a time (no copy of a long text
// is made); a character the code page cannot hold fails, named with its
// position (counted from offset + 1).
template <class Out> void appendCp1251Strict(Out&& out, QStringView s, qsizetype offset) {
    constexpr qsizetype kPiece = 1 << 16;
    for (qsizetype at = 0; at < s.size(); at += kPiece) {
        const QStringView piece = s.mid(at, kPiece);
        const QByteArray b = rtl::StringToCp1251(piece.toString());
        // An unmapped character comes out as '?'.
        for (qsizetype i = 0; i < b.size(); ++i)
            if (b[i] == '?' && piece[i] != u'?')
                RaiseError(QStringLiteral("Символ \"") + piece[i] + QStringLiteral("\" (U+") +
                           QString::number(piece[i].unicode(), 16).toUpper().rightJustified(4, QLatin1Char('0')) +
                           QStringLiteral(") в позиции ") + QString::number(offset + at + i + 1) +
                           QStringLiteral(" не представим в кодировке Windows-1251"));
        out(b);
    }
}
} // namespace

QStringView TextWithoutDeclaration(const QString& text) {
    // (a text a script set may begin as a file does: a byte order mark, an
    // XML declaration; the file's own declaration is the one written)
    QStringView v(text);
    if (v.startsWith(QChar(0xFEFF))) v = v.mid(1);
    if (v.size() > 5 && v.startsWith(QLatin1String("<?xml")) &&
        (v.at(5) == QLatin1Char(' ') || v.at(5) == QLatin1Char('\t') || v.at(5) == QLatin1Char('\r') ||
         v.at(5) == QLatin1Char('\n'))) {
        const qsizetype end = v.indexOf(QLatin1String("?>"));
        if (end < 0) return QStringView(text);
        v = v.mid(end + 2);
        while (!v.isEmpty() && (v.front() == QLatin1Char(' ') || v.front() == QLatin1Char('\t') ||
                                v.front() == QLatin1Char('\r') || v.front() == QLatin1Char('\n')))
            v = v.mid(1);
    }
    return v;
}

QByteArray ToCp1251Strict(const QString& s) {
    QByteArray b;
    b.reserve(s.size());
    appendCp1251Strict([&b](const QByteArray& piece) { b.append(piece); }, s, 0);
    return b;
}

// ---- Base64 and compression --------------------------------------------------

QByteArray Base64Encode(const QByteArray& data) { return rtl::Base64Encode(data, 76); }

QByteArray Base64Decode(const QByteArray& text) { return rtl::Base64Decode(text); }

QByteArray ZCompressStrEx(const QByteArray& data) {
    QByteArray z;
    try {
        z = rtl::ZDeflate(data, rtl::ZFormat::Zlib);
    } catch (const rtl::ZlibError& e) {
        throw EPaxelError(QStringLiteral("Ошибка сжатия данных (zlib, код ") + QString::number(e.code()) +
                          QLatin1Char(')'));
    }
    // The uncompressed length first, four bytes little-endian.
    const quint32 len = quint32(data.size());
    QByteArray out;
    out.reserve(z.size() + 4);
    out.append(char(len & 0xFF)).append(char((len >> 8) & 0xFF));
    out.append(char((len >> 16) & 0xFF)).append(char((len >> 24) & 0xFF));
    out.append(z);
    return out;
}

QByteArray ZDecompressStrEx(const QByteArray& data, qint64 cap) {
    if (data.size() < 4) RaiseError(QStringLiteral("Ошибка распаковки данных: нет заголовка длины"));
    const unsigned char* p = reinterpret_cast<const unsigned char*>(data.constData());
    const quint32 declared = quint32(p[0]) | (quint32(p[1]) << 8) | (quint32(p[2]) << 16) | (quint32(p[3]) << 24);
    if (qint64(declared) > cap)
        RaiseError(QStringLiteral("Ошибка распаковки данных: объявленный размер ") + QString::number(declared) +
                   QStringLiteral(" больше допустимого"));
    try {
        // The declared size is only a hint for the buffer.
        return rtl::ZInflate(QByteArray::fromRawData(data.constData() + 4, data.size() - 4), rtl::ZFormat::Zlib,
                             {cap, qsizetype(declared), false});
    } catch (const rtl::ZlibError& e) {
        switch (e.kind()) {
        case rtl::ZlibError::Init:
            RaiseError(QStringLiteral("Ошибка распаковки данных: zlib не инициализирован"));
        case rtl::ZlibError::TooLarge:
            RaiseError(QStringLiteral("Ошибка распаковки данных: результат больше допустимого размера"));
        case rtl::ZlibError::Truncated:
            RaiseError(QStringLiteral("Ошибка распаковки данных: поток обрывается"));
        default:
            RaiseError(
                QStringLiteral("Ошибка распаковки данных: ") +
                (e.zlibMessage().isEmpty() ? QStringLiteral("поток повреждён или не является zlib") : e.zlibMessage()));
        }
    }
}

// ---- elements ----------------------------------------------------------------

XmlElem NewDocumentElement(const QString& qname) {
    XmlElem e;
    e.doc = std::shared_ptr<xmlDoc>(xml::NewDocument().release(), XmlDocDeleter());
    e.node = xml::NewElement(e.doc.get(), qname);
    return e;
}

XmlElem ParseToElem(const QString& text) {
    XmlElem e;
    e.doc = std::shared_ptr<xmlDoc>(xml::Parse(text).release(), XmlDocDeleter());
    e.node = xml::Root(e.doc.get());
    return e;
}

TEDBase* EDFromVariant(const Variant& v) {
    if (!v.IsDispatch()) return nullptr;
    return dynamic_cast<TEDBase*>(v.ToDispatch());
}

// ---- TEDBase -------------------------------------------------------------------

void TEDBase::AfterConstruction() {
    FEDType = edtNull;
    FEncryptParam = 0;
}

void TEDBase::Set_EDType(int v) { FEDType = v; }

void TEDBase::Set_EncryptParam(int v) {
    FEncryptParam = v == 1 ? 1 : 0;
    G().EncryptParamFlag = FEncryptParam == 1;
}

Shape MessageShape(const QString& bareName, const QStringList& moreNames) {
    Shape s;
    s.message = true;
    s.recordText = true;
    s.names = QStringList{bareName} + moreNames;
    return s;
}

Variant TEDBase::MakeXMLForScript() { return ElemToVariant(makeXML()); }

XmlElem TEDBase::makeXML() {
    NamesPin pin;
    BeforeWrite();
    XmlElem e = RootElement();
    WriteMembers(e.node);
    AfterWrite(e.node);
    WriteKept(e.node);
    CheckRequired(e.node);
    if (Traits().message) {
        RemoveEmptyElements(e.node);
        // What the album in force has no place for is not written.
        if (const QString misfit = AlbumMisfit(e.node); !misfit.isEmpty()) RaiseError(misfit);
        // The same text as held (a message read and written unchanged) stays
        // the one held: the messages of a large packet are not all made
        // again beside their old texts.
        QString text = xml::Serialize(e.node);
        if (text != FXMLText) FXMLText = std::move(text);
    }
    return e;
}

void TEDBase::readXML(xmlNode* node) {
    if (!node) return;
    NamesPin pin;
    const Shape s = Traits();
    if (!s.names.isEmpty()) {
        const QString name = xml::QName(node);
        if (name != ElementName(FEDType) && !s.names.contains(name))
            RaiseError(QStringLiteral("Попытка загрузить в обьект ") + ElementName(FEDType) +
                       QStringLiteral(" - Node c именем: ") + name);
    }
    if (s.message) {
        CheckNamespace(node);
        UnifyMessagesNamespace(node, node);
        // Text the album gives no place (inside an element of elements only)
        // no object holds: a file with it is refused, not written without it.
        if (const QString misfit = AlbumTextMisfitBelow(node); !misfit.isEmpty()) RaiseError(misfit);
    }
    if (s.recordText) FXMLText = xml::TextOfUtf8(xml::SerializeStandalone(node));
    ReadMembers(node);
}

namespace {
// The namespace of node when it is none of those the messages are written
// in; empty for no namespace or one of theirs.
QString foreignNamespace(const xmlNode* node) {
    if (!node || !node->ns || !node->ns->href) return QString();
    const QString uri = QString::fromUtf8(reinterpret_cast<const char*>(node->ns->href));
    if (uri == QLatin1String("urn:cbr-ru:ed:v2.0") || uri == QLatin1String("urn:cbr-ru:ed:v1.1") ||
        uri == Names().NSURIs[nstEd])
        return QString();
    return uri;
}
} // namespace

QString UnknownClassText(const xmlNode* node) {
    QString text = QStringLiteral("Класс документов: ") + xml::QName(node) +
                   QStringLiteral(" не реализован, или не соответствует префикс пространства имён");
    const QString uri = foreignNamespace(node);
    if (!uri.isEmpty()) text += QStringLiteral(" (элемент в чужом пространстве имён \"") + uri + QStringLiteral("\")");
    return text;
}

namespace {
bool isMessagesURI(const xmlChar* href) {
    if (!href) return false;
    const char* h = reinterpret_cast<const char*>(href);
    return strcmp(h, "urn:cbr-ru:ed:v2.0") == 0 || strcmp(h, "urn:cbr-ru:ed:v1.1") == 0 ||
           QString::fromUtf8(h) == Names().NSURIs[nstEd];
}
} // namespace

void UnifyMessagesNamespace(xmlNode* root, xmlNode* below) {
    if (!root || root->type != XML_ELEMENT_NODE || !below || below->type != XML_ELEMENT_NODE) return;
    // (a root outside the messages' namespace is refused by its name or namespace)
    if (root->ns && !isMessagesURI(root->ns->href)) return;
    xmlNs* own = root->ns;
    const auto unify = [own](xmlNode* e, auto& self) -> void {
        if (e->ns && e->ns != own && isMessagesURI(e->ns->href)) e->ns = own;
        for (xmlAttr* a = e->properties; a; a = a->next)
            if (a->ns && isMessagesURI(a->ns->href) && !xmlHasNsProp(e, a->name, nullptr)) a->ns = nullptr;
        for (xmlNode* c = e->children; c; c = c->next)
            if (c->type == XML_ELEMENT_NODE) self(c, self);
    };
    unify(below, unify);
}

void CheckNamespace(const xmlNode* node) {
    // No namespace, or one of those the messages are written in.
    const QString uri = foreignNamespace(node);
    if (uri.isEmpty()) return;
    RaiseError(QStringLiteral("Элемент ") + xml::QName(node) + QStringLiteral(" в чужом пространстве имён \"") + uri +
               QStringLiteral("\" (ожидается \"") + Names().NSURIs[nstEd] + QStringLiteral("\")"));
}

XmlElem TEDBase::RootElement() {
    // Kind 0 has no element (its entry is the XML declaration).
    if (FEDType == edtNull) RaiseError(QStringLiteral("Не задан тип ЭД (EDType = 0): обьект не может построить XML"));
    XmlElem e = NewDocumentElement(ElementName(FEDType));
    DeclareOwnNamespace(e.node);
    return e;
}

xmlNode* TEDBase::AppendXML(xmlNode* parent) {
    if (!WritesByRows()) return xml::AppendChild(parent, makeXML().node);
    NamesPin pin;
    // The same element as makeXML gives, built in the owner's document.
    if (FEDType == edtNull) RaiseError(QStringLiteral("Не задан тип ЭД (EDType = 0): обьект не может построить XML"));
    BeforeWrite();
    xmlNode* e = xml::AppendElement(parent, ElementName(FEDType));
    DeclareOwnNamespace(e);
    WriteMembers(e);
    AfterWrite(e);
    WriteKept(e);
    CheckRequired(e);
    if (Traits().message) {
        RemoveEmptyElements(e);
        FXMLText = QString::fromUtf8(xml::SerializeStandalone(e));
    }
    return e;
}

void TEDBase::DeclareOwnNamespace(xmlNode* e) const {
    switch (FEDType) {
    case edtSigEnvelope:
        DeclareNamespace(e, nstDsigEnv);
        break;
    case edtEnvelope:
        DeclareNamespace(e, nstSoap);
        break;
    case edtMessageInfo:
    case edtAcknowledgementInfo:
    case edtSequenceInfo:
    case edtDocInfo:
        DeclareNamespace(e, nstMsg);
        break;
    default:
        if (InRootNamespaceKinds(FEDType)) DeclareNamespace(e, nstEd);
    }
}

void TEDBase::CheckName(const xmlNode* node, const QString& bareName) const {
    const QString name = xml::QName(node);
    if (name != ElementName(FEDType) && name != bareName)
        RaiseError(QStringLiteral("Попытка загрузить в обьект ") + ElementName(FEDType) +
                   QStringLiteral(" - Node c именем: ") + name);
}

XmlElem TEDBase::ParseXMLText() const {
    try {
        return ParseToElem(FXMLText);
    } catch (const EXmlParse& e) {
        RaiseError(QStringLiteral("Ошибка XML парсера при загрузке XMLText:") + e.Reason());
    }
}

void TEDBase::formatXML() {
    if (FXMLText.isEmpty()) return;
    XmlDocPtr doc;
    try {
        doc = xml::Parse(FXMLText);
    } catch (const EXmlParse& e) {
        RaiseError(QStringLiteral("Ошибка XML парсера при загрузке XMLText:") + e.Reason());
    }
    // One element per line, two blanks per level; a declaration in the text
    // keeps its values.
    QString out;
    static const QRegularExpression decl(QStringLiteral("^\\s*<\\?xml[^?]*\\?>"));
    QRegularExpressionMatch m = decl.match(FXMLText);
    if (m.hasMatch()) out = m.captured(0).trimmed() + QStringLiteral("\r\n");
    std::function<void(const xmlNode*, int)> walk = [&](const xmlNode* n, int level) {
        const QString indent(level * 2, QLatin1Char(' '));
        bool onlyText = true;
        for (const xmlNode* c = n->children; c; c = c->next)
            if (c->type == XML_ELEMENT_NODE) onlyText = false;
        QString start = xml::Serialize(n);
        if (onlyText || !n->children) {
            out += indent + start + QStringLiteral("\r\n");
            return;
        }
        // Start tag as serialised, then the children, then the end tag.
        XmlDocPtr shallow = xml::NewDocument();
        xmlNode* copy = xmlDocCopyNode(const_cast<xmlNode*>(n), shallow.get(), 2);
        xmlDocSetRootElement(shallow.get(), copy);
        QString tag = xml::Serialize(copy);
        if (tag.endsWith(QStringLiteral("/>"))) tag = tag.left(tag.size() - 2) + QLatin1Char('>');
        out += indent + tag + QStringLiteral("\r\n");
        for (const xmlNode* c = n->children; c; c = c->next) {
            if (c->type == XML_ELEMENT_NODE)
                walk(c, level + 1);
            else
                out += QString(level * 2 + 2, QLatin1Char(' ')) + xml::Serialize(c) + QStringLiteral("\r\n");
        }
        out += indent + QStringLiteral("</") + xml::QName(n) + QStringLiteral(">\r\n");
    };
    walk(xml::Root(doc.get()), 0);
    if (out.endsWith(QStringLiteral("\r\n"))) out.chop(2);
    FXMLText = out;
}

void TEDBase::SaveToFile(const QString& fileName) {
    // The declaration line, then XMLText, encoded and written a piece at a
    // time; a failure leaves the file as it was.
    const QString head = Names().EDElementNames[0] + QStringLiteral("\r\n");
    const QString text = FXMLText;
    CheckTextToSend(text);
    rtl::TFileWriter out(fileName);
    const auto write = [&out](const QByteArray& piece) { out.Write(piece); };
    appendCp1251Strict(write, head, 0);
    appendCp1251Strict(write, TextWithoutDeclaration(text), head.size());
    out.Commit();
}

void TEDBase::CheckTextToSend(const QString& text) {
    // A message or a packet is saved only when reading would take it back:
    // the reader's refusal (an attribute the albums require, a sum, a value)
    // is the save's, and nothing is written. An object with no text (never
    // made, or its makeXML refused) has nothing to save.
    if (text.isEmpty()) RaiseError(QStringLiteral("Обьект не содержит XML (XMLText - пустое)"));
    // (A packet's own text, made by makeXML of EDs that each checked what
    // reading checks, or read from a file, is not read into objects again: a
    // large packet is never made into one tree. It is checked at the album
    // in force one child at a time below.)
    // A packet holds at least one ED: no album takes an empty one.
    const auto refuseEmpty = [](const TEDBase* o) {
        if (const auto* packet = dynamic_cast<const TPacket*>(o);
            packet && packet->Count() + packet->LetGoCount() + packet->KeptEDCount() == 0)
            RaiseError(QStringLiteral("Пакет ") + ElementName(o->FEDType) +
                       QStringLiteral(" не содержит ни одного ЭД: пустой пакет не сохраняется"));
    };
    auto* const packet = dynamic_cast<TPacket*>(this);
    if (auto* const envelope = dynamic_cast<TSigEnvelope*>(this)) {
        // A signature envelope, made or read and saved unchanged: its own
        // elements as the envelope schema has them, and what it carries as a
        // save of that is checked.
        NamesPin pin;
        const XmlElem e = ParseXMLText();
        if (const QString misfit = SigEnvelopeAlbumMisfit(e.node); !misfit.isEmpty()) RaiseError(misfit);
        if (envelope->FEDObject) envelope->FEDObject->CheckTextToSend(envelope->FEDObject->FXMLText);
        return;
    }
    if (auto* const transport = dynamic_cast<TEnvelope*>(this)) {
        // A transport envelope likewise: its header and body where the album
        // has them, the signature envelope in its body as that is checked,
        // and what that carries.
        NamesPin pin;
        const XmlElem e = ParseXMLText();
        if (FormatAtLeast(kAlbumFormat)) {
            if (const QString misfit = AlbumContentMisfit(e.node); !misfit.isEmpty()) RaiseError(misfit);
            for (const xmlNode* part = e.node->children; part; part = part->next) {
                if (part->type != XML_ELEMENT_NODE) continue;
                // (the header's and the body's elements are any: their
                // content is elements only)
                for (const xmlNode* c = part->children; c; c = c->next)
                    if (IsTextAmongElements(c))
                        RaiseError(QStringLiteral("Элемент ") + xml::QName(part) +
                                   QStringLiteral(" не может содержать текст: альбом формата ") + Names().FormatVer +
                                   QStringLiteral(" отводит ему только элементы, такой файл банк не примет"));
                if (std::strcmp(reinterpret_cast<const char*>(part->name), "Header") == 0)
                    for (const xmlNode* c = part->children; c; c = c->next)
                        if (c->type == XML_ELEMENT_NODE)
                            if (const QString misfit = AlbumContentMisfit(c); !misfit.isEmpty()) RaiseError(misfit);
                if (std::strcmp(reinterpret_cast<const char*>(part->name), "Body") != 0) continue;
                for (const xmlNode* c = part->children; c; c = c->next)
                    if (c->type == XML_ELEMENT_NODE && std::strcmp(reinterpret_cast<const char*>(c->name), "SigEnvelope") == 0)
                        if (const QString misfit = SigEnvelopeAlbumMisfit(c); !misfit.isEmpty()) RaiseError(misfit);
            }
        }
        if (transport->FSigEnvelope && transport->FSigEnvelope->FEDObject)
            transport->FSigEnvelope->FEDObject->CheckTextToSend(transport->FSigEnvelope->FEDObject->FXMLText);
        return;
    }
    if (packet && FTextFromScript && !CoClassName().isEmpty()) {
        // A packet's text a script set: checked and read as a file of it is
        // read, one child at a time, each ED let go once read (a large
        // packet is never one tree, nor a list of objects beside its text).
        NamesPin pin;
        TPacket::CheckTextAtAlbum(text, true);
        const EDPtr read = CreateByCoClass(CoClassName());
        auto* const readPacket = dynamic_cast<TPacket*>(read.get());
        if (!readPacket) RaiseError(QStringLiteral("Обьект ") + CoClassName() + QStringLiteral(" не пакет"));
        readPacket->ReadObjectsOfText(text);
        refuseEmpty(read.get());
    } else if ((Traits().message || (IsPacketKind(FEDType) && FTextFromScript)) && !CoClassName().isEmpty()) {
        NamesPin pin;
        const XmlElem e = ParseXMLText();
        // (the text as it is, before reading takes its prefixes as one)
        if (const QString misfit = AlbumMisfit(e.node); !misfit.isEmpty()) RaiseError(misfit);
        const EDPtr read = CreateByCoClass(CoClassName());
        read->readXML(e.node);
        refuseEmpty(read.get());
        // (a text a script set is not made by makeXML, which checks these)
        if (const QString missing = MissingAlbumChildBelow(e.node); !missing.isEmpty()) RaiseError(missing);
    } else {
        refuseEmpty(this);
        // (a packet's text as read is written at the album in force: one
        // read at another album, or that the album refuses, is checked)
        if (packet && !packet->MadeUnchanged(FXMLText)) TPacket::CheckTextAtAlbum(text);
    }
}

EDPtr TEDBase::LoadFromFile(const QString& fileName) {
    // A file refused is named: an operator may have a folder of them.
    try {
        return LoadFile(fileName);
    } catch (const EPaxelError& e) {
        if (e.Message().contains(fileName)) throw;
        RaiseError(e.Message() + QStringLiteral(" (файл ") + fileName + QLatin1Char(')'));
    }
}

EDPtr TEDBase::LoadFile(const QString& fileName) {
    if (!QFileInfo(fileName).isFile()) RaiseError(QStringLiteral("Файл: ") + fileName + QStringLiteral(" не найден"));
    {
        // A packet is read one ED at a time; anything else (and a file that
        // does not parse up to its first element) as one tree.
        NamesPin pin;
        xml::ReaderPtr reader = xml::OpenReader(fileName);
        int ret = reader ? xmlTextReaderRead(reader.get()) : 0;
        while (ret == 1 && xmlTextReaderNodeType(reader.get()) != XML_READER_TYPE_ELEMENT) {
            if (xmlTextReaderNodeType(reader.get()) == XML_READER_TYPE_DOCUMENT_TYPE)
                RaiseError(QStringLiteral("Ошибка XML парсера при загрузке:") + xml::DoctypeRefused());
            ret = xmlTextReaderRead(reader.get());
        }
        if (ret == 1) {
            const int kind = EDTypeByNodeName(xml::QName(xmlTextReaderCurrentNode(reader.get())));
            if (IsPacketKind(kind)) {
                EDPtr obj = CreateByCoClass(StandaloneCoClass(kind));
                if (auto* packet = dynamic_cast<TPacket*>(obj.get())) {
                    packet->ReadStream(reader.get(), QFileInfo(fileName).size());
                    return obj;
                }
            }
        }
    }
    rtl::TReadFile f(fileName);
    if (!f.open(QIODevice::ReadOnly)) RaiseError(QStringLiteral("Файл: ") + fileName + QStringLiteral(" не найден"));
    XmlElem e;
    try {
        e.doc = std::shared_ptr<xmlDoc>(xml::ParseBytes(f.readAll()).release(), XmlDocDeleter());
        e.node = xml::Root(e.doc.get());
    } catch (const EXmlParse& err) { RaiseError(QStringLiteral("Ошибка XML парсера при загрузке:") + err.Reason()); }
    const QString name = xml::QName(e.node);
    const QString coClass = StandaloneCoClass(EDTypeByNodeName(name));
    if (coClass.isEmpty()) RaiseError(UnknownClassText(e.node));
    EDPtr obj = CreateByCoClass(coClass);
    obj->readXML(e.node);
    return obj;
}

EDPtr TEDBase::makeED(int) {
    RaiseError(QStringLiteral("У обьекта ") + ElementName(FEDType) + QStringLiteral(" метод makeED виртуальный"));
}

QString TEDBase::ProgID() const {
    const QString c = CoClassName();
    return QStringLiteral("Paxel.") + (c.isEmpty() ? QStringLiteral("EDBase") : c);
}

QStringList TEDBase::InterfaceNames() const { return {QStringLiteral("IEDBase")}; }

const olecom::DispatchTable& TEDBase::Table() const { return BaseTable(); }

Variant TEDBase::InvokeByID(int id, InvokeKind kind, VariantList& args) {
    // ErrorMessage tells the failure of the last call only: every method
    // call and property put starts with it empty.
    const olecom::DispatchTable& t = Table();
    if (id >= 0 && id < t.count()) {
        const auto& m = t.at(id);
        if ((m.method || kind == InvokeKind::PropertyPut) &&
            m.name.compare(QLatin1String("ErrorMessage"), Qt::CaseInsensitive) != 0)
            ClearErrorMessage();
    }
    // One call, one format: a change by another thread meanwhile shows from the next call on.
    NamesPin pin;
    if (kind != InvokeKind::PropertyPut || id < 0 || id >= t.count() || args.empty())
        return olecom::ComObject::InvokeByID(id, kind, args);
    // The put converts its value once; only when it fails is the value
    // looked at again, to say why in the operator's words.
    try {
        Variant result = olecom::ComObject::InvokeByID(id, kind, args);
        const auto* m = &t.at(id);
        if (std::find(FPutMembers.begin(), FPutMembers.end(), m) == FPutMembers.end()) FPutMembers.push_back(m);
        if (m->name.compare(QLatin1String("XMLText"), Qt::CaseInsensitive) == 0) FTextFromScript = true;
        return result;
    } catch (const olecom::EOleError&) {
        CheckPutValue(t.at(id), args.back());
        throw;
    }
}

void TEDBase::CheckPutValue(const olecom::DispatchTable::Member& m, const Variant& value) {
    // A value a property cannot take is refused naming the property and the
    // value, in the words an operator reads (not the runtime's "Overflow
    // while converting variant ..."); a value that converts passes.
    if (value.IsEmpty() || value.IsNull()) return; // the property's own rules
    QString into;
    bool overflow = false;
    try {
        switch (m.type) {
        case olecom::ValueType::Integer:
            into = QStringLiteral("целое число");
            (void)value.ToInteger();
            break;
        case olecom::ValueType::Currency:
            into = QStringLiteral("сумму");
            (void)value.ToCurrency();
            break;
        case olecom::ValueType::Date:
            into = QStringLiteral("дату и время");
            (void)value.ToDate();
            break;
        case olecom::ValueType::Double:
            into = QStringLiteral("число");
            (void)value.ToDouble();
            break;
        case olecom::ValueType::Boolean:
            into = QStringLiteral("логическое значение");
            (void)value.ToBoolean();
            break;
        default:
            return;
        }
        return;
    } catch (const rtl::EVariantOverflowError&) { overflow = true; } catch (const rtl::EVariantTypeCastError&) {
    } catch (const rtl::EConvertError&) {}
    QString shown;
    try {
        shown = rtl::VarToStr(value);
    } catch (const rtl::Exception&) {}
    const QString owner = FEDType >= 0 && FEDType < kEDTypeCount ? Names().EDElementNames[FEDType] : ProgID();
    const QString text = QStringLiteral("Свойство ") + m.name + QStringLiteral(" объекта ") + owner +
                         QStringLiteral(": значение '") + shown + QStringLiteral("' не переводится в ") + into +
                         (overflow ? QStringLiteral(" (вне допустимых пределов)") : QString());
    OnCallFailed(text);
    throw olecom::EOleError(text, olecom::E_UNEXPECTED_, ProgID(), InterfaceNames().value(0));
}

void TEDBase::OnCallFailed(const QString&) {}

} // namespace paxel
