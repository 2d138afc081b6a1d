/*
 * Keeps a configuration as an owning tree of items and offers lookup, snapshots, defaults, value
 * transfer, visible rows, a line-based text form and change scripts over it. A configuration holds
 * a root list, each item holds a list of sub-items, and raw back pointers lead from an item to its
 * list and from a list to its item. Changes to structure, captions or ids put a new stamp on the
 * topmost list, and the name index is rebuilt when its stamp no longer matches. A script reaches
 * the tree through that same index, one section and property at a time.
 */
#include "ExchConfigClasses.h"
#include "rtl/FileWrite.h"

#include <QDir>
#include <atomic>
#include <QFile>
#include <QFileInfo>

#include "ConfigErrors.h"
#include "ConfigSupport.h"
#include "PropertyParser.h"
#include "QimLib/Kandri.h"
#include "rtl/CodePage.h"
#include "rtl/Paths.h"
#include "rtl/StringList.h"

namespace dorvex {

namespace {

const QString kCrLf = QStringLiteral("\r\n");
const QString kXmlCrLf = QStringLiteral("&0x13;&0x10;");
const QString kYes = QStringLiteral("Да");
const QString kNo = QStringLiteral("Нет");

const TCfgDates& DefaultDates() {
    static const TCfgDates dates;
    return dates;
}
// Not owned. Null selects the default source, so an installed object must stay alive until it is
// replaced or reset.
const TCfgDates* gDates = nullptr;

} // namespace

// ---------------------------------------------------------------- escapes

namespace {
// True only for a CR directly followed by LF; a lone CR or a lone LF does not count, matching what
// the replacement in StrToStrXml can change.
bool HasCrLf(const QString& text) {
    for (qsizetype i = text.indexOf(u'\r'); i >= 0; i = text.indexOf(u'\r', i + 1))
        if (i + 1 < text.size() && text.at(i + 1) == u'\n') return true;
    return false;
}
} // namespace

QString StrToStrXml(const QString& text) {
    if (!HasCrLf(text)) return text;
    QString s = text;
    return s.replace(kCrLf, kXmlCrLf);
}

QString StrXmlToStr(const QString& text) {
    // The two tests let the common single-line text return without being copied and rewritten.
    const bool lf = text.contains(u'\n');
    const bool esc = text.contains(u'&') && text.contains(kXmlCrLf);
    if (!lf && !esc) return text;
    QString s = text;
    // Line feeds must be expanded before the escapes are decoded. In the other order the LF of
    // each decoded CR LF would be expanded again, giving CR CR LF.
    if (lf) s.replace(QStringLiteral("\n"), kCrLf);
    if (esc) s.replace(kXmlCrLf, kCrLf);
    return s;
}

// ---------------------------------------------------------------- dates

rtl::TDateTime TCfgDates::WorkDate() const { return qimlib::Work_Date; }
rtl::TDateTime TCfgDates::Today() const { return rtl::Date(); }

void SetCfgDates(const TCfgDates* dates) { gDates = dates; }
const TCfgDates& CfgDates() { return gDates ? *gDates : DefaultDates(); }

// ---------------------------------------------------------------- merge conflicts

int GitConflictOfBytes(const QByteArray& bytes, QString* head, QString* other, bool testOnly) {
    // The outputs are emptied first, so on results 0 and 2, and in a test-only call, the caller
    // gets empty sides and not leftovers.
    if (head) head->clear();
    if (other) other->clear();
    // The marker must open the file; most files are settled here.
    static const QByteArray kOpen = QByteArrayLiteral("<<<<<<< HEAD");
    // The size test comes before the at() calls, which need a byte after the marker. That byte
    // must be a line end, so a first line such as "<<<<<<< HEADER" is no conflict.
    if (!bytes.startsWith(kOpen) || bytes.size() == kOpen.size() ||
        (bytes.at(kOpen.size()) != '\r' && bytes.at(kOpen.size()) != '\n'))
        return 0;
    // The file as lines joined with CR LF after every line; the markers are
    // ASCII, the sides are UTF-8 text.
    const QByteArray text = JoinLinesCrLf(bytes);
    static const QByteArray kHead = QByteArrayLiteral("<<<<<<< HEAD\r\n");
    static const QByteArray kMid = QByteArrayLiteral("\r\n=======\r\n");
    static const QByteArray kEnd = QByteArrayLiteral("\r\n>>>>>>> ");
    const qsizetype p1 = text.indexOf(kHead);
    const qsizetype p2 = text.indexOf(kMid);
    const qsizetype p3 = text.indexOf(kEnd);
    // All three markers must be present and in order. A missing one gives -1, which breaks one of
    // the comparisons.
    if (!(p1 == 0 && p1 < p2 && p2 < p3)) return 0;
    // The search starts at 14, the length of the opening marker with its CR LF, so it finds only a
    // second block.
    const int result = text.indexOf(kHead, 14) >= 0 ? 2 : 1;
    if (!testOnly && result == 1) {
        // The middle marker is 11 bytes long with its line ends. For "<<<<<<< HEAD", "A",
        // "=======", "B", ">>>>>>> x" as lines, p2 is 15 and p3 is 27: head is the 1 byte at 14,
        // "A", and other is the 1 byte at 26, "B".
        if (head) *head = QString::fromUtf8(text.mid(14, p2 - 14));
        if (other) *other = QString::fromUtf8(text.mid(p2 + 11, p3 - (p2 + 11)));
    }
    return result;
}

int FileCfgIsGitConflict(const QString& fileName, QString* head, QString* other, bool testOnly) {
    if (head) head->clear();
    if (other) other->clear();
    rtl::TReadFile f(fileName);
    // A missing file counts as no conflict, while one that exists but cannot be opened raises.
    if (!f.exists()) return 0;
    if (!f.open(QIODevice::ReadOnly)) RaiseError(QStringLiteral("Ошибка при считывании файла: ") + fileName);
    return GitConflictOfBytes(f.readAll(), head, other, testOnly);
}

// ---------------------------------------------------------------- TCfgItemParameter

void TCfgItemParameter::Assign(const TCfgItemParameter* source) {
    if (!source) return;
    Name = source->Name;
    Value = source->Value;
}

std::unique_ptr<TCfgItemParameter> TCfgItemParameter::Clone() const {
    return std::make_unique<TCfgItemParameter>(Name, Value);
}

// ---------------------------------------------------------------- TCfgItemList

int TCfgItemList::IndexOf(const TCfgItem* item) const {
    for (size_t i = 0; i < FItems.size(); ++i)
        if (FItems[i].get() == item) return static_cast<int>(i);
    return -1;
}

namespace {
// Shared by all trees of the process. The first stamp handed out is 1, which leaves 0 free to mean
// "no index built yet" in TConfig::FByKeyShape. Only uniqueness matters, so relaxed ordering is
// enough.
std::atomic<quint64> gCfgStamps{0};
quint64 NewStamp() { return gCfgStamps.fetch_add(1, std::memory_order_relaxed) + 1; }
} // namespace

TCfgItemList::TCfgItemList(TCfgItem* ownerItem) : FShape(NewStamp()), FOwnerItem(ownerItem) {}

TCfgItemList::~TCfgItemList() = default;

// Climbs from list to owner item to that item's list until nothing is above, and stamps only that
// top list. Stamps of inner lists are therefore not kept current; compare the root list's stamp.
// For an item that is in no list, its own sub-item list is the top.
void TCfgItemList::Changed() {
    TCfgItemList* top = this;
    while (top->FOwnerItem && top->FOwnerItem->OwnerList()) top = top->FOwnerItem->OwnerList();
    top->FShape = NewStamp();
}

// Takes ownership. The vector stores pointers, so the item's address stays the same when the
// vector grows and raw pointers to it remain usable until it is freed.
int TCfgItemList::Add(std::unique_ptr<TCfgItem> item) {
    Changed();
    item->FOwnerList = this;
    FItems.push_back(std::move(item));
    return static_cast<int>(FItems.size()) - 1;
}

// The index is not checked here; Count appends.
void TCfgItemList::Insert(int index, std::unique_ptr<TCfgItem> item) {
    Changed();
    item->FOwnerList = this;
    FItems.insert(FItems.begin() + index, std::move(item));
}

std::unique_ptr<TCfgItem> TCfgItemList::Extract(int index) {
    Changed();
    // at() throws for an index outside the list, a negative one included, before anything has been
    // moved.
    std::unique_ptr<TCfgItem> item = std::move(FItems.at(static_cast<size_t>(index)));
    FItems.erase(FItems.begin() + index);
    // Without this the detached item would still point to its former list and report a parent it
    // no longer has.
    item->FOwnerList = nullptr;
    return item;
}

// Frees the item with its whole subtree, so pointers to any of them end here. The index must be
// that of an existing element.
void TCfgItemList::Delete(int index) {
    Changed();
    FItems.erase(FItems.begin() + index);
}

// Order is part of the shape: when two items share a caption or id, lookup returns the first in
// pre-order, and a swap can change which one that is.
void TCfgItemList::Exchange(int a, int b) {
    Changed();
    std::swap(FItems.at(static_cast<size_t>(a)), FItems.at(static_cast<size_t>(b)));
}

void TCfgItemList::Clear() {
    Changed();
    FItems.clear();
}

// A null source just empties the list. The list is cleared before the source is read, so passing
// the list itself would leave it empty; TCfgItem::Assign and TConfig::Assign rule that out.
void TCfgItemList::Assign(const TCfgItemList* source) {
    Clear();
    if (!source) return;
    FItems.reserve(source->FItems.size());
    for (const auto& item : source->FItems) Add(item->Clone());
}

// ---------------------------------------------------------------- TCfgItem

TCfgItem::TCfgItem(TCfgItemList* ownerList) : FItems(std::make_unique<TCfgItemList>(this)), FOwnerList(ownerList) {}

TCfgItem::~TCfgItem() = default;

void TCfgItem::Clear() {
    // Caption and id are lookup keys, so the owning tree needs a new stamp even though its
    // structure stays as it is.
    if (FOwnerList) FOwnerList->Changed();
    FTextValid = false;
    FCaption.clear();
    FNote.clear();
    FValue.clear();
    FStoredValue.clear();
    FId.clear();
    FItemType = ciString;
    FExpanded = false;
    FReadOnly = false;
    FParameters.clear();
    FItems->Clear();
}

// Copies the item's own data without its sub-items. The expanded state is left alone, so a clone
// starts collapsed and an existing row keeps its state.
void TCfgItem::AssignValue(const TCfgItem* source) {
    // Self-assignment has to stop here, because the parameters are cleared before they are copied
    // from the source.
    if (!source || source == this) return;
    FNote = source->FNote;
    FValue = source->FValue;
    FStoredValue = source->FStoredValue;
    FCaption = source->FCaption;
    FItemType = source->FItemType;
    FId = source->FId;
    if (FOwnerList) FOwnerList->Changed();
    FReadOnly = source->FReadOnly;
    FParameters.clear();
    FParameters.reserve(source->FParameters.size());
    // Parameters are cloned, not shared, so later edits to one item do not reach the other.
    for (const auto& p : source->FParameters) FParameters.push_back(p->Clone());
}

void TCfgItem::Assign(const TCfgItem* source) {
    if (!source || source == this) return;
    AssignValue(source);
    FItems->Assign(source->FItems.get());
}

std::unique_ptr<TCfgItem> TCfgItem::Clone() const {
    auto item = std::make_unique<TCfgItem>();
    item->Assign(this);
    return item;
}

// Ownership passes to the caller. Ignoring the result destroys the item and its subtree at the end
// of the calling statement.
std::unique_ptr<TCfgItem> TCfgItem::Delete() {
    if (!FOwnerList) return nullptr;
    const int i = FOwnerList->IndexOf(this);
    if (i < 0) return nullptr;
    return FOwnerList->Extract(i);
}

// Returns false and changes nothing when the neighbour does not exist: for the first item and
// direction -1, j is -1; for the last of 3 and direction 1, j is 3.
bool TCfgItem::Shift(int direction) {
    if (!FOwnerList || (direction != -1 && direction != 1)) return false;
    const int i = FOwnerList->IndexOf(this);
    const int j = i + direction;
    if (i < 0 || j < 0 || j >= FOwnerList->Count()) return false;
    FOwnerList->Exchange(i, j);
    return true;
}

int TCfgItem::Index() const { return FOwnerList ? FOwnerList->IndexOf(this) : -1; }

TCfgItem* TCfgItem::GetParent() const { return FOwnerList ? FOwnerList->OwnerItem() : nullptr; }

// Counts the ancestors, so a top-level item has level 0. The walk ends there because the root list
// has no owner item.
int TCfgItem::Level() const {
    int level = 0;
    for (TCfgItem* p = GetParent(); p; p = p->GetParent()) ++level;
    return level;
}

// Returns the first match. Names may repeat, since AddParameter and ReadBody append without
// looking for an equal one; later duplicates are then out of reach by name.
int TCfgItem::ParamIndexOfCaption(const QString& name) const {
    for (size_t i = 0; i < FParameters.size(); ++i)
        if (FParameters[i]->Name == name) return static_cast<int>(i);
    return -1;
}

// An absent parameter and one with an empty value both give an empty string; use
// ParamIndexOfCaption to tell them apart.
QString TCfgItem::GetParamValue(const QString& name) const {
    const int i = ParamIndexOfCaption(name);
    return i < 0 ? QString() : FParameters[static_cast<size_t>(i)]->Value;
}

void TCfgItem::SetParamValue(const QString& name, const QString& value) {
    const int i = ParamIndexOfCaption(name);
    if (i >= 0)
        FParameters[static_cast<size_t>(i)]->Value = value;
    else
        FParameters.push_back(std::make_unique<TCfgItemParameter>(name, value));
}

// The flags are stored as the words for yes and no. Only the exact yes word counts as true, so a
// missing or differently written value reads as false.
bool TCfgItem::GetParamScriptEdit() const { return GetParamValue(QStringLiteral("paramscriptedit")) == kYes; }
void TCfgItem::SetParamScriptEdit(bool v) { SetParamValue(QStringLiteral("paramscriptedit"), v ? kYes : kNo); }
bool TCfgItem::GetParamScriptFullExch() const { return GetParamValue(QStringLiteral("paramscriptfullexch")) == kYes; }
void TCfgItem::SetParamScriptFullExch(bool v) { SetParamValue(QStringLiteral("paramscriptfullexch"), v ? kYes : kNo); }
bool TCfgItem::GetRelative() const { return GetParamValue(QStringLiteral("relative")) == kYes; }
void TCfgItem::SetParamRelative(bool v) { SetParamValue(QStringLiteral("relative"), v ? kYes : kNo); }

// Anything but 1 or 2, including a missing or non-numeric parameter, gives 0, and ValuesToStrings
// then shows the item's own value.
int TCfgItem::GetModeDataValue() const {
    bool ok = false;
    const int mode = ParseInteger(GetParamValue(QStringLiteral("modedatavalue")), &ok);
    return ok && (mode == 1 || mode == 2) ? mode : 0;
}

void TCfgItem::SetModeDataValue(int mode) { SetParamValue(QStringLiteral("modedatavalue"), QString::number(mode)); }

QString TCfgItem::BooleanListText() { return kYes + kCrLf + kNo; }

QString TCfgItem::FormatDateValue(rtl::TDateTime date) {
    // no date (the working date before a login) is shown empty, not as the calendar's day zero
    if (date == 0) return QString();
    return rtl::FormatDateTime(QStringLiteral("dd.mm.yyyy"), date);
}

QString TCfgItem::ExtractDirPath(const QString& configFileName) const {
    QString path = NormalizeSeparators(FValue);
    // A value whose last part has an extension is taken as a file name and cut back to its folder,
    // so "out/data.xml" is resolved as "out/".
    if (!QFileInfo(path).suffix().isEmpty()) path = rtl::ExtractFilePath(path);
    // A value with a drive part ("C:\Exchange\Out", "/srv/out") is absolute and
    // kept as written; others are taken against the configuration's folder.
    // The process-wide current folder is never touched.
    if (rtl::HasDrivePart(path)) return path;
    const QString base = rtl::ExtractFileDir(rtl::ExpandFileName(configFileName));
    // An empty path, as left by a bare file name such as "data.xml", becomes "./" and so resolves
    // to the configuration's own folder.
    return rtl::ExpandFileNameFrom(base, path.isEmpty() ? QStringLiteral("./") : path);
}

// ---------------------------------------------------------------- item text form

void TCfgItem::WriteBody(QStringList& out) const {
    // Texts are escaped because the form holds one key=value pair per line, and a raw CR LF would
    // split a pair. The item's value, stored value, read-only and expanded state are not written;
    // the "value=" lines below belong to parameters.
    out << QStringLiteral("caption=") + StrToStrXml(FCaption) << QStringLiteral("note=") + StrToStrXml(FNote)
        << QStringLiteral("id=") + StrToStrXml(FId) << QStringLiteral("type=") + QString::number(FItemType);
    if (!FParameters.empty()) {
        out << QStringLiteral("parameters=start");
        for (const auto& p : FParameters)
            out << QStringLiteral("parameter=start") << QStringLiteral("name=") + StrToStrXml(p->Name)
                << QStringLiteral("value=") + StrToStrXml(p->Value) << QStringLiteral("parameter=end");
        out << QStringLiteral("parameters=end");
    }
    if (FItems->Count() > 0) {
        out << QStringLiteral("subitems=start");
        for (const auto& sub : *FItems) {
            out << QStringLiteral("subitem=start");
            sub->WriteBody(out);
            out << QStringLiteral("subitem=end");
        }
        out << QStringLiteral("subitems=end");
    }
}

QString TCfgItem::GetAsString() {
    QStringList out;
    out << QStringLiteral("item=start");
    WriteBody(out);
    out << QStringLiteral("item=end");
    FTextValid = true;
    return out.join(kCrLf);
}

namespace {
constexpr int kMaxItemDepth = 256; // the XML reader's own nesting limit

// Splits at the first "=", so a value may itself contain that sign: "note=a=b" gives "note" and
// "a=b". A line without one is all key.
void SplitKeyValue(const QString& line, QString& key, QString& value) {
    const qsizetype eq = line.indexOf(u'=');
    if (eq < 0) {
        key = line;
        value.clear();
    } else {
        key = line.left(eq);
        value = line.mid(eq + 1);
    }
}
} // namespace

// Reads from lines[index] and leaves index on the line that ended the body, for the caller to read
// again. Returns false only when the nesting limit was hit. Fields read up to then stay in the
// item.
bool TCfgItem::ReadBody(const QStringList& lines, int& index, int depth) {
    QString key, value;
    while (index < lines.size()) {
        SplitKeyValue(lines.at(index), key, value);
        if (key == QLatin1String("caption")) {
            FCaption = StrXmlToStr(value);
            if (FOwnerList) FOwnerList->Changed();
        } else if (key == QLatin1String("note")) {
            FNote = StrXmlToStr(value);
        } else if (key == QLatin1String("id")) {
            FId = StrXmlToStr(value);
            if (FOwnerList) FOwnerList->Changed();
        } else if (key == QLatin1String("type")) {
            // Only the low byte is kept, so 263 is read as 7, ciDate. Numbers beyond the named
            // types are not rejected here.
            FItemType = static_cast<TXMLType>(StrToIntStrict(StrXmlToStr(value)) & 0xFF);
        } else if (key == QLatin1String("parameters")) {
            ++index;
            // index is already past this line, so the continue must bypass the increment at the
            // loop's end. A "parameters" line with another value is simply skipped.
            if (value != QLatin1String("start")) continue;
            TCfgItemParameter* current = nullptr;
            while (index < lines.size()) {
                SplitKeyValue(lines.at(index++), key, value);
                if (key == QLatin1String("parameters") && value == QLatin1String("end")) break;
                if (key == QLatin1String("parameter") && value == QLatin1String("start")) {
                    FParameters.push_back(std::make_unique<TCfgItemParameter>(QString(), QString()));
                    current = FParameters.back().get();
                } else if (key == QLatin1String("parameter") && value == QLatin1String("end")) {
                    // With no current parameter, name and value lines between two parameter blocks
                    // are ignored instead of changing the previous one.
                    current = nullptr;
                } else if (current && key == QLatin1String("name")) {
                    current->Name = StrXmlToStr(value);
                } else if (current && key == QLatin1String("value")) {
                    current->Value = StrXmlToStr(value);
                }
            }
            continue;
        } else if (key == QLatin1String("subitems")) {
            ++index;
            if (value != QLatin1String("start")) continue;
            while (index < lines.size()) {
                SplitKeyValue(lines.at(index++), key, value);
                if (key == QLatin1String("subitems") && value == QLatin1String("end")) break;
                if (key == QLatin1String("subitem") && value == QLatin1String("start")) {
                    // Deeper than any file can nest: taken as an incomplete text.
                    if (depth >= kMaxItemDepth) {
                        // Moving index to the end stops the enclosing loops too, and SetAsString
                        // then finds no "item=end" and leaves the text marked as not valid.
                        index = static_cast<int>(lines.size());
                        return false;
                    }
                    auto sub = std::make_unique<TCfgItem>();
                    TCfgItem* s = sub.get();
                    // The sub-item joins the tree before its body is read; the raw pointer stays
                    // good because the list owns the object.
                    FItems->Add(std::move(sub));
                    if (!s->ReadBody(lines, index, depth + 1)) {
                        index = static_cast<int>(lines.size());
                        return false;
                    }
                    // Normally the first line read here is the "subitem=end" that stopped the
                    // nested body. If an unknown key stopped it, the rest of that sub-item is
                    // skipped up to the next end line.
                    while (index < lines.size()) {
                        SplitKeyValue(lines.at(index++), key, value);
                        if (key == QLatin1String("subitem") && value == QLatin1String("end")) break;
                    }
                }
            }
            continue;
        } else {
            return true; // any other key ends the body; the caller reads it again
        }
        ++index;
    }
    return true;
}

// The item is emptied first, so blank text or text without "item=start" leaves an empty item.
// TextValid becomes true only when the body is followed directly by "item=end"; otherwise the part
// that was read is kept with TextValid false.
void TCfgItem::SetAsString(const QString& text) {
    FTextValid = false;
    Clear();
    if (text.trimmed().isEmpty()) return;
    const QStringList lines = SplitLines(text);
    int index = 0;
    while (index < lines.size() && lines.at(index) != QLatin1String("item=start")) ++index;
    if (index >= lines.size()) return;
    ++index;
    ReadBody(lines, index, 0);
    if (index < lines.size() && lines.at(index) == QLatin1String("item=end")) FTextValid = true;
}

} // namespace dorvex

namespace dorvex {

// ---------------------------------------------------------------- TConfig

TConfig::TConfig() {
    // The list must exist before Clear uses it. Virtual calls in a constructor run this class's
    // versions, so an override of DoCreate or Clear in a derived class has no effect here.
    DoCreate();
    Clear();
    StoreValues();
}

TConfig::~TConfig() = default;

void TConfig::DoCreate() { FItems = std::make_unique<TCfgItemList>(nullptr); }

// File name and snapshot are kept, so a cleared configuration can still be compared with what was
// stored.
void TConfig::Clear() {
    FItems->Clear();
    FVersion = TrueVersion();
}

// A null source only clears, leaving file name and snapshot as they were. The name index is not
// copied, since its pointers lead into the source's tree; the new stamps make the next lookup
// build one.
void TConfig::Assign(const TConfig* source) {
    if (source == this) return;
    Clear();
    if (!source) return;
    FItems->Assign(source->FItems.get());
    FFileName = source->FFileName;
    FStoredXml = source->FStoredXml;
    FStoredBytes = source->FStoredBytes;
    FStoredTextValid = source->FStoredTextValid;
    FStoredBytesValid = source->FStoredBytesValid;
    FVersion = source->FVersion;
}

// Decodes the snapshot at the first request and keeps the text. At least one of the two forms is
// valid at any time: Store leaves only the bytes, SetStoredXml only the text.
const QString& TConfig::StoredXml() const {
    if (!FStoredTextValid) {
        FStoredXml = QString::fromUtf8(FStoredBytes);
        FStoredTextValid = true;
    }
    return FStoredXml;
}

void TConfig::SetStoredXml(const QString& v) {
    FStoredXml = v;
    FStoredTextValid = true;
    FStoredBytesValid = false;
    FStoredBytes.clear();
}

// An empty tree is stored as no bytes instead of as a serialised empty document; IsChanges applies
// the same rule, or an empty configuration would look changed right after Store. The per-item
// stored values are separate and belong to StoreValues.
void TConfig::Store() {
    FStoredBytes = FItems->Count() == 0 ? QByteArray() : ToFileBytes();
    FStoredBytesValid = true;
    FStoredTextValid = false;
    FStoredXml.clear();
}

bool TConfig::IsChanges() const {
    if (FStoredBytesValid) return (FItems->Count() == 0 ? QByteArray() : ToFileBytes()) != FStoredBytes;
    return GetXml() != FStoredXml;
}

namespace {
// Visits a parent before its children. The callback must not add, remove or move items, as that
// would invalidate the iterators in use.
template <class F> void PreOrder(const TCfgItemList* list, F&& f) {
    for (const auto& item : *list) {
        f(item.get());
        PreOrder(item->Items(), f);
    }
}

template <class F> TCfgItem* FindPreOrder(const TCfgItemList* list, F&& pred) {
    for (const auto& item : *list) {
        if (pred(item.get())) return item.get();
        if (TCfgItem* found = FindPreOrder(item->Items(), pred)) return found;
    }
    return nullptr;
}

// Sub-items of a collapsed item are passed over entirely, even those that are expanded themselves.
template <class F> void ShowRows(const TCfgItemList* list, F&& f) {
    for (const auto& item : *list) {
        f(item.get());
        if (item->Expanded()) ShowRows(item->Items(), f);
    }
}
} // namespace

void TConfig::ValuesToStrings(QStringList& list) const {
    const TCfgDates& dates = CfgDates();
    PreOrder(FItems.get(), [&](TCfgItem* item) {
        QString value = item->Value();
        // For dates with mode 1 or 2 the date is worked out at each call and the item's own value
        // is neither shown nor changed.
        if (item->ItemType() == ciDate) {
            const int mode = item->GetModeDataValue();
            if (mode == 1)
                value = TCfgItem::FormatDateValue(dates.WorkDate());
            else if (mode == 2)
                value = TCfgItem::FormatDateValue(dates.Today());
        }
        list.append(item->Key() + u'=' + value);
    });
}

void TConfig::ValuesToStrings(rtl::TStringList& list) const {
    QStringList lines;
    ValuesToStrings(lines);
    list.AddStrings(lines);
}

void TConfig::DoUpdateValues(bool restore) {
    PreOrder(FItems.get(), [&](TCfgItem* item) {
        if (restore)
            item->ReStoreValue();
        else
            item->StoreValue();
    });
}

// Saving gives every item a "default" parameter, created where missing; loading leaves items
// without one at their current value.
void TConfig::DoDefaultValues(bool save) {
    PreOrder(FItems.get(), [&](TCfgItem* item) {
        if (save)
            item->SetDefaultValue(item->Value());
        else if (item->GetDefaultValueExist())
            item->SetValue(item->GetDefaultValue());
    });
}

bool TConfig::DefaultValuesExists() const {
    return FindPreOrder(FItems.get(), [](TCfgItem* i) { return i->GetDefaultValueExist(); }) != nullptr;
}

TCfgItem* TConfig::ItemOfCaption(const QString& text) const {
    const QString key = text.toUpper();
    return FindPreOrder(FItems.get(), [&](TCfgItem* i) { return i->Caption().toUpper() == key; });
}

void TConfig::IndexKeys() const {
    // Equal stamps mean the keys and item pointers are still current. Pointers to freed items may
    // linger in the hash, but freeing changed the stamp, so they are dropped here before a lookup
    // can return them.
    if (FByKeyShape == FItems->Shape()) return;
    FByKey.clear();
    int count = 0;
    PreOrder(FItems.get(), [&](TCfgItem*) { ++count; });
    // An item brings up to two keys, but an id can be empty or equal to the caption; 100 items
    // reserve room for 150.
    FByKey.reserve(count + count / 2);
    // an item's caption before its id, items in pre-order: the first to carry a key keeps it
    const auto add = [&](const QString& text, TCfgItem* item) {
        QString key = text.toUpper();
        if (!FByKey.contains(key)) FByKey.insert(std::move(key), item);
    };
    PreOrder(FItems.get(), [&](TCfgItem* i) {
        add(i->Caption(), i);
        add(i->Id(), i);
    });
    FByKeyShape = FItems->Shape();
}

// Letter case is ignored. Even this const lookup may rebuild the cache, so two threads must not
// search the same configuration at once without a lock.
TCfgItem* TConfig::ItemOfCaptionOrID(const QString& text) const {
    IndexKeys();
    return FByKey.value(text.toUpper(), nullptr);
}

void TConfig::UpdateValues(const TConfig* source) {
    if (!source) return;
    PreOrder(source->FItems.get(), [&](TCfgItem* s) {
        // An item without an id is matched by caption alone. Looking up its empty id would hit the
        // first target item that also has none.
        TCfgItem* t = s->Id().isEmpty() ? ItemOfCaption(s->Caption()) : ItemOfCaptionOrID(s->Id());
        if (!t) return;
        const TXMLType tt = t->ItemType();
        // The target's type decides: string, list, file and folder items take text from a source
        // of any type, while the others need the same type on both sides.
        const bool typesFit = tt == s->ItemType() || tt == ciString || tt == ciList || tt == ciFile || tt == ciDir;
        if (!typesFit) return;
        // A list item accepts only a value found among its "listex" lines. Letter case is ignored
        // in the test, but the value is then stored as the source spells it.
        if (tt == ciList) {
            const QString v = s->Value().toUpper();
            bool listed = false;
            for (const QString& line : SplitLines(t->GetParamList()))
                if (line.toUpper() == v) {
                    listed = true;
                    break;
                }
            if (!listed) return;
        }
        t->SetValue(s->Value());
    });
}

void TConfig::ForEach(void* params, const TEventCfgForEach& handler) { ForEach(FItems.get(), params, handler); }

void TConfig::ForEach(TCfgItemList* list, void* params, const TEventCfgForEach& handler) {
    if (!list) return;
    // Count is read again at each step, so items the handler appends to this list are visited as
    // well.
    for (int i = 0; i < list->Count(); ++i) DoForEachItem(list->GetItem(i), params, handler);
}

void TConfig::DoForEachItem(TCfgItem* item, void* params, const TEventCfgForEach& handler) {
    if (handler) handler(this, item, params);
}

int TConfig::ShowCount() const {
    int n = 0;
    ShowRows(FItems.get(), [&](TCfgItem*) { ++n; });
    return n;
}

std::vector<TCfgItem*> TConfig::ShowItems() const {
    std::vector<TCfgItem*> rows;
    ShowRows(FItems.get(), [&](TCfgItem* i) { rows.push_back(i); });
    return rows;
}

void TConfig::Prepare(rtl::TStringList& list) const {
    ShowRows(FItems.get(), [&](TCfgItem* i) { list.AddObject(i->Caption(), i); });
}

void TConfig::Update(rtl::TStringList& list) const {
    int row = 0;
    ShowRows(FItems.get(), [&](TCfgItem* i) {
        if (row < list.Count()) {
            list.SetStrings(row, i->Caption());
            list.SetObjects(row, i);
        } else {
            list.AddObject(i->Caption(), i);
        }
        ++row;
    });
    while (list.Count() > row) list.Delete(list.Count() - 1);
}

// Gives -1 for an item hidden under a collapsed parent as well as for one outside the tree.
int TConfig::IndexOfShowItem(const TCfgItem* item) const {
    int n = 0, found = -1;
    ShowRows(FItems.get(), [&](TCfgItem* i) {
        if (i == item && found < 0) found = n;
        ++n;
    });
    return found;
}

int TConfig::CompareConfigVersion() const {
    if (FVersion.trimmed().isEmpty()) return -2;
    return CompareVersions(FVersion, TrueVersion());
}

bool TConfig::RunScript(const QString& fileName, QStringList* unmatched) {
    rtl::TReadFile f(fileName);
    // A missing script is reported by false and leaves unmatched untouched; one that cannot be
    // opened raises.
    if (!f.exists()) return false;
    if (!f.open(QIODevice::ReadOnly)) RaiseError(QStringLiteral("Ошибка при считывании файла: ") + fileName);
    // Change scripts are written by hand like the settings files: in
    // Windows-1251 or, from today's editors, in UTF-8. Read as 1251 only, a
    // UTF-8 script matches no Cyrillic name and silently changes nothing.
    const QStringList lines = SplitLines(rtl::DecodeTextFile(f.readAll()));
    // The parser keeps a pointer to lines and this configuration, so both must outlive it, as they
    // do within this function.
    TConfigScriptParser parser(&lines, this);
    parser.Parse();
    if (unmatched) *unmatched = parser.Unmatched();
    return true;
}

// ---------------------------------------------------------------- TConfigScriptParser

TConfigScriptParser::TConfigScriptParser(const QStringList* lines, TConfig* config)
    : TStringPropertyParser(lines), FConfig(config) {}

void TConfigScriptParser::Clear() {
    TStringPropertyParser::Clear();
    FSection.clear();
    FCurrentItem = nullptr;
    FUnmatched.clear();
}

void TConfigScriptParser::NoteUnmatched(const QString& name) {
    // The first spelling is kept: "Path" followed by "PATH" gives one entry, "Path".
    if (!name.isEmpty() && !FUnmatched.contains(name, Qt::CaseInsensitive)) FUnmatched.append(name);
}

void TConfigScriptParser::DoTopicStart(const QString& topic) {
    FSection = topic.toUpper();
    // A selection never carries over into the next section, so each [SET] needs its own NAME=
    // before other properties take effect.
    FCurrentItem = nullptr;
}

void TConfigScriptParser::DoTopicEnd(const QString&) {
    FSection.clear();
    FCurrentItem = nullptr;
}

void TConfigScriptParser::DoPropertyParse(const QString& name, const QString& value) {
    if (!FConfig) return;
    // Decision: an empty NAME= names no parameter, so the [SET] or [DEL] that
    // follows changes nothing. Looked up literally, the empty name would match
    // the first item without an identifier, and a change script with a
    // forgotten name would then overwrite or delete an unrelated parameter.
    if (FSection == QLatin1String("DEL")) {
        if (name == QLatin1String("NAME")) {
            // The lookup goes through the index, which is rebuilt after each removal, so a later
            // NAME= cannot return an item that went with an earlier one or its subtree.
            if (TCfgItem* item = value.isEmpty() ? nullptr : FConfig->ItemOfCaptionOrID(value))
                item->Delete(); // freed here
            else
                NoteUnmatched(value);
            FCurrentItem = nullptr;
        }
        return;
    }
    if (FSection != QLatin1String("SET")) return;
    if (name == QLatin1String("NAME")) {
        // A failed lookup also drops the previous selection, so the lines that follow are ignored
        // and do not land on the item chosen before.
        FCurrentItem = value.isEmpty() ? nullptr : FConfig->ItemOfCaptionOrID(value);
        if (!FCurrentItem) NoteUnmatched(value);
        return;
    }
    if (!FCurrentItem) return;
    // Commands apply at once, in script order. For an item with value 5, VALUE=7 and then
    // RUN=SETDEFAULT makes the default 7; in the reverse order the default is 5 and the value 7.
    if (name == QLatin1String("NOTE"))
        FCurrentItem->SetNote(value);
    else if (name == QLatin1String("VALUE"))
        FCurrentItem->SetValue(value);
    else if (name == QLatin1String("PARAMLIST"))
        FCurrentItem->SetParamList(value);
    else if (name == QLatin1String("RUN") && value.toUpper() == QLatin1String("SETDEFAULT"))
        FCurrentItem->SetDefaultValue(FCurrentItem->Value());
}

} // namespace dorvex
