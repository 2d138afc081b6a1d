/*
 * Holds delimited text files as records, where each line is a section caption followed by values
 * closed by '|', and edits, checks and rewrites them. A load runs the bytes through StreamReader,
 * which matches captions against the schema, appends records to FSections and puts what it rejects
 * into FErrors. Values stay in the file's code page, in one packed block per record, and are
 * decoded when asked for. Validate matches them against the schema's patterns, and the error
 * classes render the findings as text or XML. Records may lie in the arenas, so they must be
 * destroyed before the arenas are released. Many accessors also move FCurrent, which the
 * current-record methods share.
 */
#include "FK_Definition.h"
#include "ClassesExFastStream.h"
#include "rtl/Exception.h"

#include "rtl/CodePage.h"
#include "rtl/FileWrite.h"
#include "rtl/SysUtils.h"
#include "xmldom/XmlDom.h"

#include <QDir>
#include <QHash>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>

#include <sys/mman.h>

namespace qimlib {

namespace {

const QString kUnit = QStringLiteral("FK_Definition");
const QString kCRLF = QStringLiteral("\r\n");

QString trimControl(const QString& s) { return rtl::Trim(s); }

} // namespace

// ------------------------------------------------------------------ code page

QString fkDecode(QByteArrayView bytes) {
    const char* p = bytes.data();
    const qsizetype n = bytes.size();
    // The code page agrees with ASCII below 0x80, so a text without a higher byte is widened
    // directly. One higher byte anywhere sends the whole text through the conversion table. An
    // empty view gives i == n at once and so an empty string.
    qsizetype i = 0;
    while (i < n && static_cast<unsigned char>(p[i]) < 0x80) ++i;
    if (i == n) return QString::fromLatin1(p, n);
    return rtl::Cp1251ToString(bytes.toByteArray());
}

// Decodes into a string the caller keeps, so a loop over many values reuses its storage instead of
// allocating one string per value. Whatever out held before is replaced.
void fkDecodeInto(QByteArrayView bytes, QString& out) {
    const char* p = bytes.data();
    const qsizetype n = bytes.size();
    out.resize(n);
    QChar* d = out.data();
    for (qsizetype i = 0; i < n; ++i) {
        const uchar c = uchar(p[i]);
        if (c >= 0x80) {
            // Part of out is already written here. It is thrown away and the text is decoded again
            // from its first byte, since a single high byte makes the code page necessary.
            out = fkDecode(bytes);
            return;
        }
        d[i] = QChar(c);
    }
}

// Counterpart of fkDecode. A character the code page lacks comes out as '?', so callers that must
// not lose data ask fkUnmappable first or go through fkEncodeValue.
QByteArray fkEncode(const QString& text) {
    const QChar* p = text.constData();
    const qsizetype n = text.size();
    qsizetype i = 0;
    while (i < n && p[i].unicode() < 0x80) ++i;
    // Exact only because every unit is below 0x80 here: above that, Latin-1 and the file's code
    // page give different bytes to the same character.
    if (i == n) return text.toLatin1();
    return rtl::StringToCp1251(text);
}

// Returns the position, in UTF-16 units, of the first character the code page cannot hold, or -1
// when the whole text fits. A genuine question mark is below 0x80 and is passed over before the
// replacement test, so it is not mistaken for a lost character. For a surrogate pair the position
// is that of its first half.
qsizetype fkUnmappable(QStringView text) {
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c.unicode() < 0x80) continue;
        // '?' is what the code page gives for a character it lacks.
        if (c.isSurrogate() || rtl::AnsiOrd(c) == '?') return i;
    }
    return -1;
}

// Names a character for a message by its glyph and its code point. The index must lie inside the
// text. A valid surrogate pair is joined, so that the message shows one whole character and not
// half of one.
QString fkCharName(QStringView text, qsizetype i) {
    char32_t code = text[i].unicode();
    QString shown(text[i]);
    if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
        code = QChar::surrogateToUcs4(text[i], text[i + 1]);
        shown += text[i + 1];
    }
    // Four digits at least, more when needed: 0x416 is shown as U+0416 and 0x1F600 as U+1F600.
    return u'"' + shown + QStringLiteral("\" (U+") +
           QString::number(uint(code), 16).toUpper().rightJustified(4, u'0') + u')';
}

// Encodes a value or raises, naming the place where the unfit character stands. The record number
// is 1-based, as a person counts. Section, field and character go in through one arg call, so a
// percent sign inside a caption is not taken for a placeholder.
QByteArray fkEncodeValue(const QString& value, int record, const QString& section, const QString& field) {
    const qsizetype bad = fkUnmappable(value);
    if (bad >= 0)
        throw rtl::Exception(QStringLiteral("Запись %1, раздел \"%2\", поле \"%3\": символ %4 не представим в "
                                            "кодировке Windows-1251.")
                                 .arg(record)
                                 .arg(section, field, fkCharName(value, bad)));
    return fkEncode(value);
}

// ------------------------------------------------------------------ TFKValues

TFKValues::TFKValues(int count) {
    // A record without values has no block at all; only a positive count allocates one, with every
    // value empty.
    if (count <= 0) return;
    FBlock = new char[BlockSize(count, 0)];
    fill(FBlock, count, nullptr, nullptr, 0, kOwned);
}

// Takes over the other object's block and leaves it without one, so that a block has one holder.
// The self test keeps the block from being released before it is taken.
TFKValues& TFKValues::operator=(TFKValues&& o) noexcept {
    if (this != &o) {
        release();
        FBlock = o.FBlock;
        o.FBlock = nullptr;
    }
    return *this;
}

// Lays out a block as one header word (count and flags), then the end offset of each value, then
// the bytes of all values without gaps. Value k runs from the end of value k-1 to its own end, so
// no lengths are stored. The flags share the word with the count, hence the limit on count. The
// block must have room for BlockSize(count, total) bytes.
void TFKValues::fill(char* block, int count, const char* bytes, const quint32* ends, int filled, quint32 flags) {
    if (quint32(count) > kCountMask) throw std::length_error("too many values in one record");
    const quint32 total = filled > 0 ? ends[filled - 1] : 0;
    // Offsets take two bytes each while the values together have at most 65535 bytes, and four
    // bytes beyond that. The choice is made for the whole block and kept in its header.
    const bool narrow = total <= 0xFFFF;
    *reinterpret_cast<quint32*>(block) = quint32(count) | flags | (narrow ? kNarrow : 0);
    char* h = block + sizeof(quint32);
    if (narrow) {
        auto* e = reinterpret_cast<quint16*>(h);
        // Values beyond the filled ones end where the last filled one ends, which makes them
        // empty. With count 3 and ends 2, 5 the stored offsets are 2, 5, 5, so the third value has
        // length 0.
        for (int k = 0; k < count; ++k) e[k] = quint16(k < filled ? ends[k] : total);
        h += sizeof(quint16) * size_t(count);
    } else {
        auto* e = reinterpret_cast<quint32*>(h);
        for (int k = 0; k < count; ++k) e[k] = k < filled ? ends[k] : total;
        h += sizeof(quint32) * size_t(count);
    }
    if (total) std::memcpy(h, bytes, total);
}

// Builds the values in memory the caller provides, such as an arena. The block is not flagged
// kOwned, so its memory must outlive this object and be freed by whoever gave it.
void TFKValues::FillExternal(char* block, int count, const char* bytes, const quint32* ends, int filled) {
    release();
    if (count <= 0) return;
    fill(block, count, bytes, ends, filled, 0);
    FBlock = block;
}

// Replaces all values at once. ends holds cumulative offsets into bytes and must have at least
// filled entries; values from filled up to count become empty. A count of zero or less leaves no
// block.
void TFKValues::SetAll(int count, const char* bytes, const quint32* ends, int filled) {
    if (count <= 0) {
        release();
        return;
    }
    const quint32 total = filled > 0 ? ends[filled - 1] : 0;
    // The new block is complete before the old one is released. If the allocation or fill raises,
    // the old values are still there, and bytes may even point into the old block.
    std::unique_ptr<char[]> block(new char[BlockSize(count, total)]);
    fill(block.get(), count, bytes, ends, filled, kOwned);
    release();
    FBlock = block.release();
}

// Changes one value by rebuilding the whole block, because every later value moves when a length
// changes. The cost therefore grows with the size of the record; to set many values, gather them
// and call SetAll once. The new value is copied before the old block goes, so v may be a view of
// this record's own data. An index outside the record changes nothing.
void TFKValues::Set(int i, QByteArrayView v) {
    const int n = Count();
    std::vector<quint32> ends(static_cast<size_t>(n));
    QByteArray bytes;
    for (int k = 0; k < n; ++k) {
        if (k == i)
            bytes.append(v.data(), v.size());
        else {
            const QByteArrayView cur = Value(k);
            bytes.append(cur.data(), cur.size());
        }
        ends[size_t(k)] = quint32(bytes.size());
    }
    SetAll(n, bytes.constData(), ends.data(), n);
}

void TFKRecDeleter::operator()(TFKDataSectionRec* r) const {
    // Read before the destructor runs, since the record must not be touched afterwards.
    const bool inArena = r->InArena;
    r->~TFKDataSectionRec();
    // Arena memory is given back in one piece by Release, so for an arena record the destructor
    // call is all that is done. Other records were made by placement into raw operator new memory
    // and are freed the same way.
    if (!inArena) ::operator delete(static_cast<void*>(r));
}

namespace {
constexpr size_t kArenaChunk = size_t(2) << 20; // one huge page where the system gives them
constexpr size_t kHugePage = size_t(2) << 20;
// Rounds up to a multiple of 2 MiB: 3 MiB becomes 4 MiB, and an exact multiple stays as it is. The
// mask works because the page size is a power of two.
size_t roundToHugePages(size_t bytes) { return (bytes + kHugePage - 1) & ~(kHugePage - 1); }
} // namespace

// Gives memory for arena chunks. The size decides where it comes from, so fkBigFree must be called
// with the same byte count to return it the same way.
void* fkBigAllocate(size_t bytes) {
    if (bytes < kHugePage) return ::operator new(bytes);
    // Mapped on a 2 MiB boundary, so that the system can back it with huge pages.
    const size_t size = roundToHugePages(bytes);
    // One huge page more than needed is mapped, because mmap promises only ordinary page
    // alignment; somewhere in the larger range lies an aligned start with size bytes after it.
    void* raw = mmap(nullptr, size + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) throw std::bad_alloc();
    char* start = static_cast<char*>(raw);
    char* aligned =
        reinterpret_cast<char*>((reinterpret_cast<quintptr>(start) + kHugePage - 1) & ~quintptr(kHugePage - 1));
    // The parts before and after the aligned range are returned. For a 3 MiB request 6 MiB are
    // mapped; if the start lies 1 MiB past a boundary, 1 MiB goes at the front, 4 MiB stay and 1
    // MiB goes at the end.
    if (aligned > start) munmap(start, size_t(aligned - start));
    const size_t tail = size_t(start + size + kHugePage - (aligned + size));
    if (tail) munmap(aligned + size, tail);
#ifdef MADV_HUGEPAGE
    // Only a hint whose result is ignored: the memory is usable with ordinary pages too.
    madvise(aligned, size, MADV_HUGEPAGE);
#endif
    return aligned;
}

// bytes must be the size passed to fkBigAllocate, not the rounded one: it selects the way of
// freeing, and the rounding is repeated here to unmap the full range.
void fkBigFree(void* p, size_t bytes) noexcept {
    if (!p) return;
    if (bytes < kHugePage)
        ::operator delete(p);
    else
        munmap(p, roundToHugePages(bytes));
}

// Hands out memory by moving a pointer through the newest chunk. Single pieces cannot be returned;
// all of them go with Release. align must be a power of two. What is left of a chunk when a
// request does not fit stays unused.
void* TFKRecordArena::Allocate(size_t bytes, size_t align) {
    // The bytes missing to the next multiple of align: for an address ending in 6 and an align of
    // 4 this is 2, and for an aligned address it is 0.
    size_t pad = size_t(-reinterpret_cast<quintptr>(FNext)) & (align - 1);
    if (bytes + pad > FLeft) {
        // Chunks grow from 64 KiB to 2 MiB, so a small file takes little memory
        // and a large one few, huge-page sized chunks.
        const size_t grown = FChunks.empty() ? size_t(64) << 10 : qMin(kArenaChunk, FChunks.back().size * 2);
        // A request larger than the next regular chunk gets a chunk of its own size.
        const size_t size = qMax(grown, bytes);
        // Room in the list is made first, so that push_back cannot raise after the chunk is
        // allocated and leave it without an owner.
        FChunks.reserve(FChunks.size() + 1);
        void* mem = fkBigAllocate(size);
        FChunks.push_back({mem, size});
        FNext = static_cast<char*>(mem);
        FLeft = size;
        // A new chunk starts on a boundary that suits the records and value blocks, so the padding
        // worked out for the old chunk no longer applies.
        pad = 0;
    }
    FNext += pad;
    void* p = FNext;
    FNext += bytes;
    FLeft -= bytes + pad;
    return p;
}

// Frees every chunk at once without running destructors. Anything still using this memory must be
// gone before; TFKFileData::Clear empties the record list first for that reason.
void TFKRecordArena::Release() {
    for (const Chunk& c : FChunks) fkBigFree(c.mem, c.size);
    FChunks.clear();
    FNext = nullptr;
    FLeft = 0;
}

namespace {

// A record with room for a values block of blockBytes right behind it.
TFKRecPtr newRecord(size_t blockBytes, char** block) {
    // One raw allocation holds the record and the block behind it, matching the plain operator
    // delete in TFKRecDeleter. With blockBytes 0 the record stands alone and its values get a
    // block of their own later.
    void* mem = ::operator new(sizeof(TFKDataSectionRec) + blockBytes);
    auto* r = new (mem) TFKDataSectionRec;
    if (block) *block = static_cast<char*>(mem) + sizeof(TFKDataSectionRec);
    return TFKRecPtr(r);
}

} // namespace

// ----------------------------------------------------- TFKFileDataParentError

TFKFileDataParentError::TFKFileDataParentError(TFKFileData* fileData, int recordIndex, TFKParentRef parent)
    : FileData(fileData), Line(recordIndex + 1), RecordIndex(recordIndex), Parent(std::move(parent)) {
    const TFKDataSectionRec* rec = fileData->SectionRecByIndex(recordIndex);
    // Records that did not come from a text are added with a line number of -1; for them the
    // 1-based position in the list set above stands in.
    if (rec->LineNum > 0) Line = rec->LineNum;
    Section = rec->Section;
    // The annotation is resolved once, here, so the parent's text shows the values its record had
    // when the error was made.
    Annotation = fileData->SectionAnnotate(rec);
}

void TFKFileDataParentError::Assign(const TObjectEx* source) {
    try {
        auto* s = dynamic_cast<const TFKFileDataParentError*>(source);
        // The chain of further parents is shared through Parent, not copied.
        if (!s || s == this) return;
        FileData = s->FileData;
        Line = s->Line;
        RecordIndex = s->RecordIndex;
        Parent = s->Parent;
        Section = s->Section;
        Annotation = s->Annotation;
    } catch (...) { rtl::RaiseCompact(kUnit, QStringLiteral("TFKFileDataParentError"), QStringLiteral("Assign")); }
}

void TFKFileDataParentError::Clear() {
    FileData = nullptr;
    Line = 0;
    RecordIndex = -1;
    Parent.reset();
    Section = nullptr;
    Annotation.clear();
}

TFKFileDataParentError* TFKFileDataParentError::Clone() const {
    try {
        return CloneByAssign<TFKFileDataParentError>(this, FileData, RecordIndex, Parent);
    } catch (...) { rtl::RaiseCompact(kUnit, QStringLiteral("TFKFileDataParentError"), QStringLiteral("Clone")); }
}

// ----------------------------------------------------------- TFKFileDataError

TFKFileDataError::TFKFileDataError(TFKFileData* fileData, int recordIndex, int elementIndex, int pos,
                                   const QString& text, TFKParentRef parent)
    : FileData(fileData), Line(recordIndex + 1), RecordIndex(recordIndex), Parent(std::move(parent)),
      ElementIndex(elementIndex), Pos(pos), Text(text) {
    // The line a person finds the record on: its file line when it was read from text.
    const TFKDataSectionRec* rec = fileData->SectionRecByIndex(recordIndex);
    if (rec->LineNum > 0) Line = rec->LineNum;
    Source = rec->Source;
    Section = rec->Section;
    // An element index of -1 marks an error of the whole record, such as a wrong number of fields;
    // both reports then leave out position and value.
    Element = elementIndex == -1 ? nullptr : Section->GetItem(elementIndex);
}

// Makes an error that belongs to a line or to the load as a whole and not to a record. Callers
// pass -1 as the line where no line applies, as for a missing file or an XML document. The caller
// owns the result until DoError takes it over.
TFKFileDataError* TFKFileDataError::CreateNoSection(TFKFileData* fileData, int line, const QString& text) {
    auto* e = new TFKFileDataError;
    e->FileData = fileData;
    e->Line = line;
    e->Source = fileData->CurrentSource();
    e->ElementIndex = -1;
    e->Pos = -1;
    e->Text = text;
    return e;
}

void TFKFileDataError::Assign(const TObjectEx* source) {
    try {
        // Assigning an object of another class, or null, leaves this error unchanged.
        auto* s = dynamic_cast<const TFKFileDataError*>(source);
        if (!s) return;
        FileData = s->FileData;
        Line = s->Line;
        RecordIndex = s->RecordIndex;
        Parent = s->Parent;
        Section = s->Section;
        Element = s->Element;
        ElementIndex = s->ElementIndex;
        Pos = s->Pos;
        Text = s->Text;
        FromValidation = s->FromValidation;
        Source = s->Source;
    } catch (...) { rtl::RaiseCompact(kUnit, QStringLiteral("TFKFileDataError"), QStringLiteral("Assign")); }
}

void TFKFileDataError::Clear() {
    FileData = nullptr;
    Line = 0;
    RecordIndex = -1;
    Parent.reset();
    Section = nullptr;
    Element = nullptr;
    ElementIndex = 0;
    Pos = 0;
    Text.clear();
    FromValidation = false;
}

TFKFileDataError* TFKFileDataError::Clone() const {
    // Copied field by field: an error need not have a record to be cloned.
    try {
        auto* e = new TFKFileDataError;
        e->Assign(this);
        return e;
    } catch (...) { rtl::RaiseCompact(kUnit, QStringLiteral("TFKFileDataError"), QStringLiteral("Clone")); }
}

// Reads the value from the record at the moment of the call. The error stores positions, not text,
// so inserting or deleting records between finding an error and reporting it changes which record
// is shown.
QString TFKFileDataError::GetDataValue() const {
    try {
        return FileData->DataBySection(RecordIndex, ElementIndex);
    } catch (...) { rtl::RaiseCompact(kUnit, ClassName(), QStringLiteral("GetDataValue")); }
}

QString TFKFileDataError::DoTextAsString(const TFKFileDataError* error) const {
    try {
        // Without a field there is no position or value to show, and GetDataValue could not be
        // called with an element index of -1.
        if (!error->Element) return error->Text;
        const QString ind = kCRLF + QStringLiteral("    ");
        return QStringLiteral("Ошибка в позиции %1:").arg(error->Pos) + ind + error->Element->Annotation + ind + u'"' +
               error->Element->Caption + QStringLiteral("\" = \"") + error->GetDataValue() + u'"' + ind + error->Text;
    } catch (...) { rtl::RaiseCompact(kUnit, ClassName(), QStringLiteral("DoTextAsString")); }
}

// Renders one record's errors: a line for each parent, the line of the record itself, then the
// details of this error and of the others. The others must belong to the same record, since its
// heading is written once.
QString TFKFileDataError::TextAsString(const std::vector<TFKFileDataError*>* others) const {
    try {
        QString s;
        std::vector<const TFKFileDataParentError*> parents;
        // Parent leads from the nearest parent outwards. Inserting at the front turns this round,
        // so the outermost record is printed first.
        for (auto p = Parent.get(); p; p = p->Parent.get()) parents.insert(parents.begin(), p);
        for (const TFKFileDataParentError* p : parents)
            s += QStringLiteral("Строка %1  %2  %3")
                     .arg(FileData->PlaceText(p->Line, FileData->SectionRecByIndex(p->RecordIndex)->Source))
                     .arg(p->Section->Caption, p->Annotation) +
                 kCRLF;
        if (Section)
            s += QStringLiteral("Строка %1  %2  %3")
                     .arg(FileData->PlaceText(Line, Source))
                     .arg(Section->Caption, FileData->SectionAnnotate(FileData->SectionRecByIndex(RecordIndex)));
        else
            s += QStringLiteral("Строка %1").arg(FileData->PlaceText(Line, Source));
        s = trimControl(s + kCRLF + DoTextAsString(this));
        if (others)
            for (const TFKFileDataError* e : *others) s = trimControl(s + kCRLF + DoTextAsString(e));
        return s;
    } catch (...) { rtl::RaiseCompact(kUnit, ClassName(), QStringLiteral("TextAsString")); }
}

// ---------------------------------------------------------- TFKFileDataErrors

TFKFileDataErrors::TFKFileDataErrors() : TObjectExList(true) {}

void TFKFileDataErrors::Clear() {
    TObjectExList::Clear();
    DataFileName.clear();
    SchemaFileName.clear();
}

void TFKFileDataErrors::Assign(const TObjectEx* source) {
    try {
        auto* s = dynamic_cast<const TFKFileDataErrors*>(source);
        if (!s || s == this) return;
        // Needs the self test above: clearing this list would delete the very errors that are to
        // be copied.
        Clear();
        for (int i = 0; i < s->Count(); ++i) Add(s->GetItem(i)->Clone());
        DataFileName = s->DataFileName;
        SchemaFileName = s->SchemaFileName;
        StyleSheet = s->StyleSheet;
    } catch (...) { rtl::RaiseCompact(kUnit, QStringLiteral("TFKFileDataErrors"), QStringLiteral("Assign")); }
}

TFKFileDataErrors* TFKFileDataErrors::Clone() const {
    try {
        return CloneByAssign<TFKFileDataErrors>(this);
    } catch (...) { rtl::RaiseCompact(kUnit, QStringLiteral("TFKFileDataErrors"), QStringLiteral("Clone")); }
}

// Splits the list into runs of neighbouring errors that share a heading. The pointers still belong
// to the list. No group is empty, which is what lets the callers use front() unchecked.
std::vector<std::vector<TFKFileDataError*>> TFKFileDataErrors::groups() const {
    std::vector<std::vector<TFKFileDataError*>> out;
    for (int i = 0; i < Count(); ++i) {
        TFKFileDataError* e = GetItem(i);
        // One group per record (records of two loads may share a line number);
        // errors without a record group by their line.
        const TFKFileDataError* head = out.empty() ? nullptr : out.back().front();
        // Compared with the last group only, so errors of one record form one group if they stand
        // together in the list. For errors without a record the index is equal for all, and the
        // line decides.
        const bool same = head && head->RecordIndex == e->RecordIndex && (e->RecordIndex >= 0 || head->Line == e->Line);
        if (!same) out.emplace_back();
        out.back().push_back(e);
    }
    return out;
}

QString TFKFileDataErrors::TextAsString() const {
    try {
        QString s;
        const QString sep = kCRLF + QString(31, u'-') + kCRLF;
        bool first = true;
        for (const auto& g : groups()) {
            if (!first) s += sep;
            first = false;
            std::vector<TFKFileDataError*> others(g.begin() + 1, g.end());
            s += g.front()->TextAsString(others.empty() ? nullptr : &others);
        }
        return s;
    } catch (...) { rtl::RaiseCompact(kUnit, ClassName(), QStringLiteral("TextAsString")); }
}

void TFKFileDataErrors::SaveToXmlFile(const QString& fileName) const {
    try {
        rtl::WriteFileAtomic(fileName, CopyToXml());
    } catch (...) { rtl::RaiseCompact(kUnit, QStringLiteral("TFKFileDataErrors"), QStringLiteral("SaveToXmlFile")); }
}

QByteArray TFKFileDataErrors::CopyToXml() const {
    try {
        return TextXml();
    } catch (...) { rtl::RaiseCompact(kUnit, QStringLiteral("TFKFileDataErrors"), QStringLiteral("CopyToXml")); }
}

// ------------------------------------------------------------------ options

struct TFKLoadOptions {
    bool hasOnly = false;
    QStringList only; // upper-cased
    QStringList skip; // upper-cased
    bool hasLineLimit = false;
    qint64 lineLimit = 0; // any number: 0, 1 and below read one line

    // Tests a caption against the filter in any letter case. The exclusion list has the last word:
    // with "A,B" to load and "B" to leave out, only A is admitted. With neither list given, every
    // section is.
    bool admits(const QString& caption) const {
        const QString u = caption.toUpper();
        if (hasOnly && !only.contains(u)) return false;
        return !skip.contains(u);
    }
};

// Reads the load filter, given as name=value lines. Names it does not know are ignored, and an
// empty text admits everything without a limit. A failure is raised again with the cause on its
// second line.
static TFKLoadOptions parseOptions(const QString& text) {
    TFKLoadOptions o;
    if (text.isEmpty()) return o;
    try {
        const QStringList lines = text.split(QRegularExpression(QStringLiteral("\r\n|\r|\n")), Qt::SkipEmptyParts);
        // Finds an option by name in any letter case; the first line that has it wins. found tells
        // an absent option from one with an empty value. Only the first '=' separates, so a value
        // may contain others.
        auto value = [&](const QString& name, bool* found) -> QString {
            for (const QString& l : lines) {
                const qsizetype eq = l.indexOf(u'=');
                if (eq < 0) continue;
                if (l.left(eq).compare(name, Qt::CaseInsensitive) == 0) {
                    *found = true;
                    return l.mid(eq + 1);
                }
            }
            *found = false;
            return QString();
        };
        auto list = [](const QString& v) {
            QStringList out;
            for (const QString& s : v.trimmed().split(u',')) out << s.toUpper();
            return out;
        };
        bool found = false;
        QString v = value(QStringLiteral("Только эти разделы"), &found);
        if (found) {
            // Set apart from the list, because an option that is present but empty must not count
            // as absent: its list holds one empty name and so admits no named section.
            o.hasOnly = true;
            o.only = list(v);
        }
        v = value(QStringLiteral("Не загружать разделы"), &found);
        if (found) o.skip = list(v);
        v = value(QStringLiteral("Строк от начала"), &found);
        if (found) {
            try {
                // Zero and negative numbers pass as well. The limit is compared after a line has
                // ended, so the first line is read in any case.
                o.lineLimit = rtl::StrToInt(v.trimmed());
                o.hasLineLimit = true;
            } catch (...) {
                throw rtl::Exception(QStringLiteral("Ошибка указания параметра \"Строк от начала\".") +
                                     rtl::CurrentExceptionText());
            }
        }
    } catch (...) {
        throw rtl::Exception(QStringLiteral("Сбой разбора фильтра.") + kCRLF + rtl::CurrentExceptionText());
    }
    return o;
}

// --------------------------------------------------------------- TFKFileData

TFKFileData::TFKFileData(TSourceFile* schema) : FSchema(schema), FErrors(new TFKFileDataErrors) {}

TFKFileData::~TFKFileData() {
    // The records go explicitly and first. Some lie in the arenas, and their destructors still
    // touch that memory.
    FCurrent = nullptr;
    FSections.clear();
    delete FErrors;
}

void TFKFileData::Assign(const TObjectEx*) {}

TFKFileData* TFKFileData::Clone() const {
    try {
        // The new object shares the schema pointer and starts without records or errors.
        return new TFKFileData(FSchema);
    } catch (...) { rtl::RaiseCompact(kUnit, QStringLiteral("TFKFileData"), QStringLiteral("Clone")); }
}

void TFKFileData::Clear() {
    try {
        FCurrent = nullptr;
        // Must precede the two Release calls, since destroying a record reads its InArena flag and
        // its values from arena memory.
        FSections.clear();
        FArena.Release();
        FValueArena.Release();
        FErrors->Clear();
        FSources.clear();
        // The source numbering starts over, matching the emptied list of names.
        FSource = -1;
    } catch (...) { rtl::RaiseCompact(kUnit, ClassName(), QStringLiteral("Clear")); }
}

// Takes ownership: the error list deletes its items. Null is ignored.
void TFKFileData::DoError(TFKFileDataError* error) {
    if (error) FErrors->Add(error);
}

// A linear search from the end, where the records added last are found soonest. It gives -1 for
// null and for a record of another object. For large files this is costly, so it is kept out of
// the normal path of setting values.
int TFKFileData::IndexOfRec(const TFKDataSectionRec* rec) const {
    if (!rec) return -1;
    for (size_t i = FSections.size(); i-- > 0;)
        if (FSections[i].get() == rec) return int(i);
    return -1;
}

void TFKFileData::checkIndex(int index) const {
    if (index < 0 || index >= GetSectionsCount())
        throw rtl::Exception(QStringLiteral("Индекс %1 вне диапазона.").arg(index));
}

// Checks against the values the record really has, which may differ from the schema's field count.
// It also catches the -1 that IndexOfCaption gives for an unknown field name.
void TFKFileData::checkField(const TFKDataSectionRec* rec, int fieldIndex) const {
    if (fieldIndex < 0 || fieldIndex >= rec->Data.Count())
        throw rtl::Exception(QStringLiteral("Индекс %1 вне диапазона данных в секции.").arg(fieldIndex));
}

// Encodes a value for a field, or raises with the names needed for the message. A value that fits
// returns on the first line, so the search for the record's number is made only when there is
// something to report.
QByteArray TFKFileData::encodeFor(const TFKDataSectionRec* rec, int fieldIndex, const QString& value) const {
    if (fkUnmappable(value) < 0) return fkEncode(value);
    const QString field =
        fieldIndex < rec->Section->Count() ? rec->Section->Element(fieldIndex)->Caption : QString::number(fieldIndex);
    return fkEncodeValue(value, IndexOfRec(rec) + 1, rec->Section->Caption, field);
}

// Gives the current record or raises. There is none after a text has been read, after Clear and
// after DeleteSection, until a method selects or adds one.
TFKDataSectionRec* TFKFileData::requireCurrent() const {
    if (!FCurrent) throw rtl::Exception(QStringLiteral("Текущая секция не выбрана."));
    return FCurrent;
}

// ------------------------------------------------------------ reading text

namespace {

// CR and LF are told apart so that the pair can be counted as one line end. kOrdinary and the
// others are classes of bytes, not positions in a record.
enum : unsigned char { kOrdinary = 0, kCR = 1, kLF = 2, kSep = 3 };

// Maps each possible byte to its class, so the reader needs one lookup per byte. checkWritable
// uses the same table, which makes what it refuses exactly what the reader would split on.
struct ByteClasses {
    unsigned char c[256];
    ByteClasses() {
        std::memset(c, kOrdinary, sizeof c);
        c[uchar('\r')] = kCR;
        c[uchar('\n')] = kLF;
        c[uchar('|')] = kSep;
    }
};
const ByteClasses kClasses;

// One caption the reader can meet. Captions are kept as file bytes to be compared without
// decoding, and the filter's answer is worked out once and not for every line.
struct SectionKey {
    QByteArray caption;
    TSourceSection* section;
    bool admitted;
};

} // namespace

// Reads the records of a text into a data file. The text is read in blocks
// and split into runs of ordinary bytes, separators and line ends; each has
// a member. A record's values are gathered straight from the blocks and the
// record is made when its line ends (one allocation for it and its values),
// or earlier when an error has to name it.
class TFKFileData::StreamReader {
public:
    StreamReader(TFKFileData& data, QIODevice* stream, const TFKLoadOptions& opt);
    void Run();

private:
    void materialize();
    void endRecord();
    void fieldCountError(const char* text);
    void lineEnd(bool isCR);
    void separator();
    void sectionStart();
    void overflow();
    void ordinary(const char* p, qsizetype len);
    void sizeList();
    // The text of a line without a separator is only blanks (or the end-of-file mark).
    static bool blank(char c) { return c == ' ' || c == '\t' || c == '\x1A'; }
    bool blankText() const {
        for (qsizetype i = 0; i < accLen_; ++i)
            if (!blank(acc_[size_t(i)])) return false;
        return true;
    }
    // The bytes of the record's line after its last stored value are only blanks.
    bool blankTail() const {
        for (size_t i = ends_.empty() ? 0 : ends_.back(); i < vals_.size(); ++i)
            if (!blank(vals_[i])) return false;
        return true;
    }

    TFKFileData& d_;
    QIODevice* stream_;
    const TFKLoadOptions& opt_;

    // The sections by their captions in the file's code page (first one wins).
    std::vector<SectionKey> keys_;
    // The input buffer. Captions and values may run across two blocks, because their bytes are
    // gathered in acc_ or vals_ and not used from here.
    std::unique_ptr<char[]> block_{new char[FieldLimit]};
    // The caption being read (no record yet).
    std::unique_ptr<char[]> acc_{new char[FieldLimit]};
    qsizetype accLen_ = 0;
    // The values of the record being read: vals_ holds the bytes, ends_ the
    // end of each stored value; fieldLen_ is the length of the value being read.
    std::vector<char> vals_;
    std::vector<quint32> ends_;
    // Counted apart from vals_, which holds the bytes of all values of the record, because the
    // size limit applies to a single value.
    qsizetype fieldLen_ = 0;

    qint64 line_ = 1;
    // lineStart_ turns false when a line is rejected or passed over. skip_ drops further text
    // until the line ends. tooMany_ keeps surplus values to one error per record. prevCR_ lasts
    // across blocks, so a CR LF cut by a block end still counts once. stop_ ends Run at the line
    // limit.
    bool lineStart_ = true, skip_ = false, tooMany_ = false, prevCR_ = false, stop_ = false;
    // The record being read: its section, its line and its position, and the
    // record once made early.
    TSourceSection* curSection_ = nullptr;
    // Not an owner: the record is already in FSections.
    TFKDataSectionRec* made_ = nullptr;
    // count_ is the number of fields in the schema and j_ the number of values stored so far. j_
    // equals the size of ends_ and does not pass count_.
    int curLine_ = 0, curIndex_ = -1, count_ = 0, j_ = 0;

    // Once a sample of records is read from a file, the record list is sized
    // for the rest of it by the bytes per record so far (a little more), so
    // that it is not copied over and over as it grows.
    size_t firstRecord_ = 0;
    // Stays -1 for a sequential device, whose size and position cannot be used for an estimate.
    qint64 firstPos_ = -1;
    bool sized_ = true;
};

TFKFileData::StreamReader::StreamReader(TFKFileData& data, QIODevice* stream, const TFKLoadOptions& opt)
    : d_(data), stream_(stream), opt_(opt) {
    for (int i = 0; i < d_.FSchema->Count(); ++i) {
        TSourceSection* s = d_.FSchema->GetItem(i);
        // A caption the code page cannot hold names no line of a file (its
        // '?' would take lines of another caption).
        if (fkUnmappable(s->Caption) >= 0) continue;
        const QByteArray c = fkEncode(s->Caption);
        bool dup = false;
        for (const SectionKey& k : keys_) dup = dup || k.caption == c;
        if (!dup) keys_.push_back({c, s, opt_.admits(s->Caption)});
    }
    vals_.reserve(4096);
    firstRecord_ = d_.FSections.size();
    firstPos_ = stream_->isSequential() ? -1 : stream_->pos();
    // A true value means there is nothing to estimate, or that it has been done.
    sized_ = firstPos_ < 0;
}

// Puts the record into the list before its line has ended. An error looks its record up by index
// when it is made, so the record has to be there already. It gets the values stored so far, the
// rest being empty, and endRecord fills in the final ones. A second call does nothing.
void TFKFileData::StreamReader::materialize() {
    if (made_) return;
    TFKRecPtr rec = newRecord(0, nullptr);
    rec->Section = curSection_;
    rec->LineNum = curLine_;
    rec->Source = d_.FSource;
    rec->Level = 0;
    rec->Data.SetAll(count_, vals_.data(), ends_.data(), j_);
    // The pointer stays good while the list grows, since the list holds pointers and does not move
    // the records themselves.
    made_ = rec.get();
    d_.FSections.push_back(std::move(rec));
}

// Finishes the record of the current line and returns the reader to looking for a caption. Only
// the first j_ values count; bytes behind the last separator are left out because no entry of
// ends_ covers them.
void TFKFileData::StreamReader::endRecord() {
    if (made_) {
        // This record already stands in the list with the values known when the error was found;
        // only its values are replaced.
        made_->Data.SetAll(count_, vals_.data(), ends_.data(), j_);
    } else {
        // The record and its values lie in two arenas, packed without
        // padding between the values of one record and the next.
        const quint32 total = j_ > 0 ? ends_[size_t(j_ - 1)] : 0;
        void* mem = d_.FArena.Allocate(sizeof(TFKDataSectionRec), alignof(TFKDataSectionRec));
        TFKRecPtr rec(new (mem) TFKDataSectionRec);
        // Set before anything else can raise. Otherwise the deleter would hand arena memory to
        // operator delete while the exception passes.
        rec->InArena = true;
        rec->Section = curSection_;
        rec->LineNum = curLine_;
        rec->Source = d_.FSource;
        rec->Level = 0;
        // A section without fields needs no block, and its record stays without values.
        if (count_ > 0)
            rec->Data.FillExternal(static_cast<char*>(d_.FValueArena.Allocate(TFKValues::BlockSize(count_, total), 4)),
                                   count_, vals_.data(), ends_.data(), j_);
        d_.FSections.push_back(std::move(rec));
    }
    curSection_ = nullptr;
    made_ = nullptr;
}

void TFKFileData::StreamReader::fieldCountError(const char* text) {
    // The error belongs to the record being read, whatever lines came before it.
    materialize();
    d_.DoError(new TFKFileDataError(&d_, curIndex_, -1, -1, QString::fromUtf8(text), nullptr));
}

// Closes a line: completes the record if one is open, reports text that had no separator, and
// resets the state for the next line. Empty and blank lines pass without an error.
void TFKFileData::StreamReader::lineEnd(bool isCR) {
    try {
        if (curSection_) {
            // A value counts when its separator is met. With three fields in the schema, "A|1|2|3"
            // stores two values, as no separator follows the 3, so j_ is 2 and the error is
            // reported; "A|1|2|3|" is complete.
            if (j_ < count_)
                fieldCountError("Число полей данных не соответствует схеме.");
            else if (!tooMany_ && !skip_ && !blankTail())
                // Text after the last value's separator is a value too many, not nothing.
                fieldCountError("Число полей данных превышает указанное число полей в схеме.");
            // Comes after the checks, which need the section, the counts and the gathered bytes of
            // the open record.
            endRecord();
        } else if (lineStart_ && !skip_ && accLen_ > 0 && !blankText()) {
            d_.DoError(TFKFileDataError::CreateNoSection(
                &d_, int(line_), QStringLiteral("В строке нет разделителя \"|\" после имени раздела.")));
        }
        accLen_ = 0;
        skip_ = false;
        // A line ends at CR, at LF, or at CR LF counted once.
        if (isCR || !prevCR_) {
            ++line_;
            if (opt_.hasLineLimit && line_ > opt_.lineLimit) stop_ = true;
        }
        lineStart_ = true;
    } catch (...) {
        throw rtl::Exception(QStringLiteral("Сбой обработки окончания строки.") + kCRLF + rtl::CurrentExceptionText());
    }
}

// Handles a '|'. Inside a record it closes a value; as the first one of a line it closes the
// caption; on a rejected line it does nothing.
void TFKFileData::StreamReader::separator() {
    try {
        if (curSection_) {
            if (!tooMany_) {
                if (j_ < count_) {
                    // The end offset alone stores the value: its bytes are already in vals_, from
                    // the previous end up to here.
                    ends_.push_back(quint32(vals_.size()));
                    ++j_;
                } else {
                    fieldCountError("Число полей данных превышает указанное число полей в схеме.");
                    tooMany_ = true;
                }
            }
            // Bytes of a value that is not stored go.
            vals_.resize(ends_.empty() ? 0 : ends_.back());
            fieldLen_ = 0;
            return;
        }
        if (!lineStart_) return; // the rest of a rejected line
        sectionStart();
    } catch (...) {
        throw rtl::Exception(QStringLiteral("Сбой обработки разделителя.") + kCRLF + rtl::CurrentExceptionText());
    }
}

// The first separator of a line ends the section's caption: a record of an
// admitted section starts; a line of another section is passed over; a line
// without a known caption is an error.
void TFKFileData::StreamReader::sectionStart() {
    // A line that begins with '|' has no caption. The rest of it is skipped, so it gives one error
    // and not one for each separator.
    if (accLen_ == 0) {
        d_.DoError(TFKFileDataError::CreateNoSection(&d_, int(line_),
                                                     QStringLiteral("Отсутствует имя раздела в начале строки.")));
        lineStart_ = false;
        skip_ = true;
        return;
    }
    const SectionKey* found = nullptr;
    // Exact comparison of bytes, letter case included. The length is compared first, so a caption
    // that merely begins like another is not taken for it.
    for (const SectionKey& k : keys_)
        if (k.caption.size() == accLen_ && std::memcmp(k.caption.constData(), acc_.get(), size_t(accLen_)) == 0) {
            found = &k;
            break;
        }
    if (found && found->admitted) {
        curSection_ = found->section;
        count_ = curSection_->Count();
        curLine_ = int(line_);
        // The place the record will have. It holds because no other record is added before this
        // one is finished, by materialize or by endRecord.
        curIndex_ = d_.GetSectionsCount();
        made_ = nullptr;
        vals_.clear();
        ends_.clear();
        fieldLen_ = 0;
        j_ = 0;
        tooMany_ = false;
        // The caption has served; from here ordinary bytes go to vals_, because curSection_ is
        // set.
        accLen_ = 0;
    } else if (found) {
        // A known section the filter leaves out is passed over without an error.
        lineStart_ = false;
        skip_ = true;
    } else {
        d_.DoError(TFKFileDataError::CreateNoSection(&d_, int(line_),
                                                     QStringLiteral("Не разпознано имя раздела \"%1\" в начале строки.")
                                                         .arg(fkDecode(QByteArrayView(acc_.get(), accLen_)))));
        lineStart_ = false;
        skip_ = true;
    }
}

void TFKFileData::StreamReader::overflow() {
    d_.DoError(TFKFileDataError::CreateNoSection(
        &d_, int(line_), QStringLiteral("Обнаружено поле, превышающее размер буфера в %1 символов.").arg(FieldLimit)));
    // The rest of the line's text is dropped until lineEnd clears the flag. The part that fitted
    // stays in place.
    skip_ = true;
}

// Takes a run of bytes with no separator or line end in it and appends it to the value being read,
// or to the caption when no record is open. One value may arrive in several runs, when it crosses
// the end of a block.
void TFKFileData::StreamReader::ordinary(const char* p, qsizetype len) {
    try {
        if (skip_) return;
        qsizetype& used = curSection_ ? fieldLen_ : accLen_;
        // Keeps the copy within acc_, which has exactly FieldLimit bytes. A caption or value of
        // exactly FieldLimit bytes is still accepted; one byte more is an overflow.
        const qsizetype room = FieldLimit - used;
        const qsizetype take = len <= room ? len : room;
        if (curSection_)
            vals_.insert(vals_.end(), p, p + take);
        else
            std::memcpy(acc_.get() + accLen_, p, size_t(take));
        used += take;
        if (take < len) overflow();
    } catch (...) {
        throw rtl::Exception(QStringLiteral("Сбой обработки прочих символов.") + kCRLF + rtl::CurrentExceptionText());
    }
}

// Called after each block until an estimate has been made. It assumes that the rest of the file
// has records of about the same length as those read so far.
void TFKFileData::StreamReader::sizeList() {
    const qint64 sample = qint64(d_.FSections.size() - firstRecord_);
    // Too few records for a fair average; the next block brings another try.
    if (sample < 256) return;
    sized_ = true;
    const qint64 pos = stream_->pos(), consumed = pos - firstPos_, left = stream_->size() - pos;
    if (consumed <= 0 || left <= 0) return;
    // With 1000 records in the first 65536 bytes and 655360 bytes left, this gives 10000; the next
    // line adds an eighth and 64, which makes 11314.
    qint64 more = qint64(double(sample) * double(left) / double(consumed));
    more += more / 8 + 64;
    more = qMin(more, left / 2 + 1); // a record takes at least two bytes
    // No more records than the lines still allowed, so a small limit on a huge file does not
    // reserve for the whole file.
    if (opt_.hasLineLimit) more = qMin(more, qMax<qint64>(opt_.lineLimit - line_, 0) + 1);
    try {
        d_.FSections.reserve(d_.FSections.size() + size_t(more));
    } catch (const std::bad_alloc&) {
        // Only a hint: the list grows as it goes.
    }
}

// Drives the reader: takes block after block, cuts each into runs by byte class and calls the
// member for each run, separator or line end. All state lives in members, so block borders may
// fall anywhere.
void TFKFileData::StreamReader::Run() {
    try {
        while (!stop_) {
            qint64 n = stream_->read(block_.get(), FieldLimit);
            if (n < 0) throw rtl::Exception(stream_->errorString());
            bool last = false;
            if (n == 0) {
                // An artificial line end, so that a last line without one still gives its record.
                // After a proper line end it closes an empty line, which does nothing.
                block_[0] = '\r'; // closes the last line
                n = 1;
                last = true;
            }
            const char* p = block_.get();
            qsizetype i = 0;
            while (i < n && !stop_) {
                const unsigned char cls = kClasses.c[uchar(p[i])];
                if (cls == kOrdinary) {
                    // A whole run is passed on at once, which spares a call and a limit check for
                    // each byte.
                    qsizetype k = i + 1;
                    while (k < n && kClasses.c[uchar(p[k])] == kOrdinary) ++k;
                    ordinary(p + i, k - i);
                    prevCR_ = false;
                    i = k;
                    continue;
                }
                if (cls == kSep) {
                    separator();
                    prevCR_ = false;
                } else {
                    lineEnd(cls == kCR);
                    // Set after lineEnd, which needs to know whether the byte before this one was
                    // a CR.
                    prevCR_ = cls == kCR;
                }
                ++i;
            }
            if (last) break;
            if (!sized_) sizeList();
        }
    } catch (...) {
        // A record broken off by a failure is still completed with the values stored so far, then
        // the failure goes on to the caller. Records read before it stay as well.
        if (curSection_) endRecord();
        throw;
    }
    if (curSection_) endRecord();
    // Reading selects no record, so callers choose one before using the current-record methods.
    d_.FCurrent = nullptr;
}

void TFKFileData::readStream(QIODevice* stream, const TFKLoadOptions& opt) { StreamReader(*this, stream, opt).Run(); }

// Registers the name of a new source and makes it current. Records read from now on carry its
// index, which is how a report tells apart equal line numbers of several files.
int TFKFileData::beginSource(const QString& name) {
    FSources.append(name);
    FSource = int(FSources.size()) - 1;
    return FSource;
}

// Gives the bare line number while one source is loaded or the source is unknown, and adds the
// name in parentheses otherwise, as in "12 (name)".
QString TFKFileData::PlaceText(int line, int source) const {
    if (!SeveralSources() || source < 0) return QString::number(line);
    return QStringLiteral("%1 (%2)").arg(line).arg(SourceName(source));
}

// Adds the stream's records to those already held; Clear is up to the caller. Gives false for a
// null stream. True means the text was read to its end or limit, not that it had no errors; those
// are in the error list.
bool TFKFileData::LoadFromStream(QIODevice* stream, const QString& options, const QString& sourceName) {
    try {
        if (!stream) return false;
        // Before beginSource, so that a faulty filter raises without leaving a source that has no
        // records.
        const TFKLoadOptions opt = parseOptions(options);
        beginSource(sourceName);
        readStream(stream, opt);
        return true;
    } catch (...) { rtl::RaiseCompact(kUnit, ClassName(), QStringLiteral("LoadFromStream")); }
}

// Shared by both file loaders. A missing file is an entry in the error list and a false result,
// while a file that exists but cannot be opened raises. Like the stream loader, it adds to the
// records already held.
bool TFKFileData::loadFile(const QString& fileName, const QString& options, QIODevice::OpenMode mode) {
    if (!QFileInfo(fileName).isFile()) {
        // Kept in Errors, so that a report says why nothing was loaded.
        DoError(TFKFileDataError::CreateNoSection(this, -1, QStringLiteral("Файл %1 не найден.").arg(fileName)));
        return false;
    }
    FCurrent = nullptr;
    QFile f(fileName);
    if (!f.open(mode))
        throw rtl::Exception(QStringLiteral("Не удалось открыть файл \"%1\": %2").arg(fileName, f.errorString()));
    const TFKLoadOptions opt = parseOptions(options);
    beginSource(fileName);
    readStream(&f, opt);
    return true;
}

bool TFKFileData::LoadFromFile(const QString& fileName, const QString& options) {
    try {
        return loadFile(fileName, options, QIODevice::ReadOnly);
    } catch (...) { rtl::RaiseCompact(kUnit, ClassName(), QStringLiteral("LoadFromFile")); }
}

// Differs from LoadFromFile only in bypassing QFile's own buffer; the reader fetches whole blocks
// anyway.
bool TFKFileData::_LoadFromFile_(const QString& fileName, const QString& options) {
    try {
        return loadFile(fileName, options, QIODevice::ReadOnly | QIODevice::Unbuffered);
    } catch (...) { rtl::RaiseCompact(kUnit, ClassName(), QStringLiteral("_LoadFromFile_")); }
}

// ------------------------------------------------------------ writing text

void TFKFileData::checkWritable() const {
    // A value with a separator or a line end would shift the fields or split the
    // record; a value over the limit could not be read back. Nothing is written then.
    auto bad = [](QByteArrayView v) {
        for (const char c : v)
            if (kClasses.c[uchar(c)] != kOrdinary) return true;
        return false;
    };
    // Neighbouring records often share a section, so its caption is checked again only when the
    // section changes.
    const TSourceSection* checked = nullptr;
    for (size_t r = 0; r < FSections.size(); ++r) {
        const TFKDataSectionRec* rec = FSections[r].get();
        if (rec->Section != checked) {
            if (const qsizetype bad = fkUnmappable(rec->Section->Caption); bad >= 0)
                throw rtl::Exception(
                    QStringLiteral("Запись %1: в имени раздела \"%2\" символ %3 не представим в кодировке Windows-1251.")
                        .arg(r + 1)
                        .arg(rec->Section->Caption, fkCharName(rec->Section->Caption, bad)));
            const QByteArray cap = fkEncode(rec->Section->Caption);
            // An empty caption is refused too, because the reader rejects a line that begins with
            // a separator.
            if (bad(cap) || cap.isEmpty())
                throw rtl::Exception(QStringLiteral("Запись %1: имя раздела \"%2\" не может быть записано.")
                                         .arg(r + 1)
                                         .arg(rec->Section->Caption));
            checked = rec->Section;
        }
        for (int i = 0; i < rec->Data.Count(); ++i) {
            const QByteArrayView v = rec->Data.Value(i);
            // The limit is the one the reader applies, in bytes of the code page, so a value of
            // exactly FieldLimit bytes can be written and read back.
            if (v.size() <= FieldLimit && !bad(v)) continue;
            const QString field = i < rec->Section->Count() ? rec->Section->Element(i)->Caption : QString::number(i);
            if (v.size() > FieldLimit)
                throw rtl::Exception(
                    QStringLiteral("Запись %1, раздел \"%2\", поле \"%3\": значение длиннее %4 символов.")
                        .arg(r + 1)
                        .arg(rec->Section->Caption, field)
                        .arg(FieldLimit));
            throw rtl::Exception(QStringLiteral("Запись %1, раздел \"%2\", поле \"%3\": значение содержит "
                                                "разделитель \"|\" или перевод строки.")
                                     .arg(r + 1)
                                     .arg(rec->Section->Caption, field));
        }
    }
}

// Writes each record as a line. It checks nothing itself: checkWritable must have passed, or a
// value could break the line apart. Values go out as stored, without a round trip through QString.
void TFKFileData::writeText(TFastStreamWriter& w) const {
    QByteArray cap;
    const TSourceSection* capOf = nullptr;
    for (const auto& rec : FSections) {
        if (rec->Section != capOf) {
            capOf = rec->Section;
            cap = fkEncode(capOf->Caption);
        }
        w.WriteEx(cap.constData(), cap.size());
        w.WriteFKFileDelimiter();
        for (int i = 0; i < rec->Data.Count(); ++i) {
            const QByteArrayView v = rec->Data.Value(i);
            w.WriteEx(v.data(), v.size());
            // The last value gets its separator as well. The reader counts a value only when it
            // meets one, and without it would report too few fields.
            w.WriteFKFileDelimiter();
        }
        w.Write(QByteArrayView(), true);
    }
}

bool TFKFileData::SaveToFile(const QString& fileName) {
    try {
        checkWritable();
        // Written beside the target and renamed over it: a failure leaves the old file.
        rtl::TFileWriter f(fileName);
        {
            TFastStreamWriter w(&f);
            writeText(w);
            // Inside the block, so that everything has reached the file and the writer is gone
            // before Commit puts the file in place.
            w.FlushBuffer();
        }
        f.Commit();
        return true;
    } catch (...) { rtl::RaiseCompact(kUnit, ClassName(), QStringLiteral("SaveToFile")); }
}

QByteArray TFKFileData::SaveToText() {
    try {
        checkWritable();
        // Without a device the writer gathers the text in memory, where AsString takes it.
        TFastStreamWriter w(nullptr);
        writeText(w);
        return w.AsString();
    } catch (...) { rtl::RaiseCompact(kUnit, ClassName(), QStringLiteral("SaveToText")); }
}

// ----------------------------------------------------------------- records

TFKDataSectionRec* TFKFileData::AddSection(TSourceSection* section, int length, int level, int index, int lineNum) {
    try {
        TFKRecPtr rec = newRecord(0, nullptr);
        rec->Section = section;
        rec->Data = TFKValues(length);
        rec->Level = level;
        rec->LineNum = lineNum;
        // Kept now, because rec is empty once it has been moved into the list.
        TFKDataSectionRec* p = rec.get();
        if (index < 0 || index >= GetSectionsCount())
            FSections.push_back(std::move(rec));
        else
            FSections.insert(FSections.begin() + index, std::move(rec));
        FCurrent = p;
        return p;
    } catch (...) { rtl::RaiseCompact(kUnit, ClassName(), QStringLiteral("AddSection")); }
}

// Appends a record with all fields of the named section and gives its index, or -1 when the schema
// has no such section. The line number -1 makes later reports name the record by its position.
int TFKFileData::AddSectionByCaption(const QString& caption, bool withDefaults) {
    try {
        TSourceSection* s = FSchema->GetSectionByCaption(caption);
        if (!s) return -1;
        TFKDataSectionRec* rec = AddSection(s, s->Count(), 0, -1, -1);
        if (withDefaults) {
            // Defaults only: no marker text is put into any field.
            std::vector<quint32> ends;
            QByteArray bytes;
            for (int i = 0; i < s->Count(); ++i) {
                // The record is already in the list, so the count is its 1-based number in a
                // message.
                bytes += fkEncodeValue(s->Element(i)->GetFieldDefault(), GetSectionsCount(), s->Caption,
                                       s->Element(i)->Caption);
                ends.push_back(quint32(bytes.size()));
            }
            rec->Data.SetAll(s->Count(), bytes.constData(), ends.data(), s->Count());
        }
        return GetSectionsCount() - 1;
    } catch (...) { rtl::RaiseCompact(kUnit, ClassName(), QStringLiteral("AddSectionByCaption")); }
}

// Removes a record and shifts the later ones down. A pointer to it must not be used afterwards. If
// the record lay in an arena, its memory comes back only with Clear.
void TFKFileData::DeleteSection(int index) {
    try {
        checkIndex(index);
        // Dropped in any case, without looking whether the deleted record was the current one.
        FCurrent = nullptr;
        FSections.erase(FSections.begin() + index);
    } catch (...) { rtl::RaiseCompact(kUnit, ClassName(), QStringLiteral("DeleteSection")); }
}

// Empties the values but keeps their number, so field indexes stay valid. The record becomes the
// current one.
void TFKFileData::ClearSection(int index) {
    try {
        TFKDataSectionRec* rec = GetSection(index);
        rec->Data = TFKValues(rec->Data.Count());
    } catch (...) { rtl::RaiseCompact(kUnit, ClassName(), QStringLiteral("ClearSection")); }
}

// Gives the record at index and makes it the current one. All methods here that fetch their record
// through it share this side effect, the reading ones included. SectionRecByIndex looks the same
// record up without it.
TFKDataSectionRec* TFKFileData::GetSection(int index) {
    try {
        checkIndex(index);
        FCurrent = FSections[size_t(index)].get();
        return FCurrent;
    } catch (...) { rtl::RaiseCompact(kUnit, ClassName(), QStringLiteral("GetSection")); }
}

// Leaves the current record alone, which is why the error classes use it: making a report does not
// disturb the caller's selection.
TFKDataSectionRec* TFKFileData::SectionRecByIndex(int index) const {
    if (index < 0 || index >= GetSectionsCount())
        throw rtl::Exception(QStringLiteral("List index out of bounds (%1)").arg(index));
    return FSections[size_t(index)].get();
}

TSourceSection* TFKFileData::SectionByIndex(int index) const { return SectionRecByIndex(index)->Section; }

QString TFKFileData::GetSectionCaption(int index) {
    try {
        return GetSection(index)->Section->Caption;
    } catch (...) { rtl::RaiseCompact(kUnit, ClassName(), QStringLiteral("GetSectionCaption")); }
}

int TFKFileData::GetSectionLength(int index) {
    try {
        return GetSection(index)->Data.Count();
    } catch (...) { rtl::RaiseCompact(kUnit, ClassName(), QStringLiteral("GetSectionLength")); }
}

QString TFKFileData::GetDataByIndex(int index, int fieldIndex) {
    try {
        TFKDataSectionRec* rec = GetSection(index);
        checkField(rec, fieldIndex);
        return fkDecode(rec->Data.Value(fieldIndex));
    } catch (...) { rtl::RaiseCompact(kUnit, ClassName(), QStringLiteral("GetDataByIndex")); }
}

// The value is encoded before anything changes, so a character the code page lacks raises and
// leaves the old value in place.
void TFKFileData::SetDataByIndex(int index, int fieldIndex, const QString& value) {
    try {
        TFKDataSectionRec* rec = GetSection(index);
        checkField(rec, fieldIndex);
        rec->Data.Set(fieldIndex, encodeFor(rec, fieldIndex, value));
    } catch (...) { rtl::RaiseCompact(kUnit, ClassName(), QStringLiteral("SetDataByIndex")); }
}

QByteArray TFKFileData::GetDataBytes(int index, int fieldIndex) {
    try {
        TFKDataSectionRec* rec = GetSection(index);
        checkField(rec, fieldIndex);
        // A copy, because the view points into the record's block, which the next change of any of
        // its values replaces.
        return rec->Data.Value(fieldIndex).toByteArray();
    } catch (...) { rtl::RaiseCompact(kUnit, ClassName(), QStringLiteral("GetDataBytes")); }
}

// Stores bytes as they are, which must be in the file's code page. Separators and line ends are
// not refused here but by checkWritable when the data is saved.
void TFKFileData::SetDataBytes(int index, int fieldIndex, QByteArrayView value) {
    try {
        TFKDataSectionRec* rec = GetSection(index);
        checkField(rec, fieldIndex);
        rec->Data.Set(fieldIndex, value);
    } catch (...) { rtl::RaiseCompact(kUnit, ClassName(), QStringLiteral("SetDataBytes")); }
}

QString TFKFileData::GetData(int index, const QString& caption) {
    try {
        TFKDataSectionRec* rec = GetSection(index);
        // An unknown caption gives -1, which checkField turns into an exception.
        const int f = rec->Section->IndexOfCaption(caption);
        checkField(rec, f);
        return fkDecode(rec->Data.Value(f));
    } catch (...) { rtl::RaiseCompact(kUnit, ClassName(), QStringLiteral("GetData")); }
}

void TFKFileData::SetData(int index, const QString& caption, const QString& value) {
    try {
        TFKDataSectionRec* rec = GetSection(index);
        const int f = rec->Section->IndexOfCaption(caption);
        checkField(rec, f);
        rec->Data.Set(f, encodeFor(rec, f, value));
    } catch (...) { rtl::RaiseCompact(kUnit, ClassName(), QStringLiteral("SetData")); }
}

// Does not check fieldIndex and does not select the record; the caller must pass a field the
// record has.
QString TFKFileData::DataBySection(int index, int fieldIndex) const {
    return fkDecode(SectionRecByIndex(index)->Data.Value(fieldIndex));
}

int TFKFileData::DataLengthBySection(int index) const { return SectionRecByIndex(index)->Data.Count(); }

// Fills the section's annotation with the record's values: each %caption% is replaced by that
// field's value. "Document %NUM%" with the value 12 in NUM becomes "Document 12". A mark that
// names no field stays as it is, and a null record gives an empty text.
QString TFKFileData::SectionAnnotate(const TFKDataSectionRec* rec) const {
    try {
        if (!rec) return QString();
        QString text = rec->Section->Annotation;
        if (!text.contains(u'%')) return text;
        // A record may have fewer or more values than its section has fields, since AddSection
        // takes any length.
        const int n = qMin(rec->Section->Count(), rec->Data.Count());
        for (int i = 0; i < n; ++i)
            text.replace(u'%' + rec->Section->Element(i)->Caption + u'%', fkDecode(rec->Data.Value(i)));
        return text;
    } catch (...) { rtl::RaiseCompact(kUnit, ClassName(), QStringLiteral("SectionAnnotate")); }
}

// ----------------------------------------------------------- current record

int TFKFileData::GetCurrentSectionIndex() const { return IndexOfRec(FCurrent); }

QString TFKFileData::GetCurrentSectionCaption() const {
    try {
        return requireCurrent()->Section->Caption;
    } catch (...) { rtl::RaiseCompact(kUnit, ClassName(), QStringLiteral("GetCurrentSectionCaption")); }
}

int TFKFileData::GetCurrentSectionLength() const {
    try {
        return requireCurrent()->Data.Count();
    } catch (...) { rtl::RaiseCompact(kUnit, ClassName(), QStringLiteral("GetCurrentSectionLength")); }
}

int TFKFileData::GetCurrentSectionLevel() const {
    try {
        return requireCurrent()->Level;
    } catch (...) { rtl::RaiseCompact(kUnit, ClassName(), QStringLiteral("GetCurrentSectionLevel")); }
}

TSourceSection* TFKFileData::GetCurrentSectionObject() const {
    try {
        return requireCurrent()->Section;
    } catch (...) { rtl::RaiseCompact(kUnit, ClassName(), QStringLiteral("GetCurrentSectionObject")); }
}

QString TFKFileData::GetCurrentDataByIndex(int fieldIndex) const {
    try {
        TFKDataSectionRec* rec = requireCurrent();
        checkField(rec, fieldIndex);
        return fkDecode(rec->Data.Value(fieldIndex));
    } catch (...) { rtl::RaiseCompact(kUnit, ClassName(), QStringLiteral("GetCurrentDataByIndex")); }
}

// Works on the record selected last by any method, without naming it; there must be one, or
// requireCurrent raises.
void TFKFileData::SetCurrentDataByIndex(int fieldIndex, const QString& value) {
    try {
        TFKDataSectionRec* rec = requireCurrent();
        checkField(rec, fieldIndex);
        rec->Data.Set(fieldIndex, encodeFor(rec, fieldIndex, value));
    } catch (...) { rtl::RaiseCompact(kUnit, ClassName(), QStringLiteral("SetCurrentDataByIndex")); }
}

QString TFKFileData::GetCurrentData(const QString& caption) const {
    try {
        TFKDataSectionRec* rec = requireCurrent();
        const int f = rec->Section->IndexOfCaption(caption);
        checkField(rec, f);
        return fkDecode(rec->Data.Value(f));
    } catch (...) { rtl::RaiseCompact(kUnit, ClassName(), QStringLiteral("GetCurrentData")); }
}

void TFKFileData::SetCurrentData(const QString& caption, const QString& value) {
    try {
        TFKDataSectionRec* rec = requireCurrent();
        const int f = rec->Section->IndexOfCaption(caption);
        checkField(rec, f);
        rec->Data.Set(f, encodeFor(rec, f, value));
    } catch (...) { rtl::RaiseCompact(kUnit, ClassName(), QStringLiteral("SetCurrentData")); }
}

// Gives -1 for a caption the section lacks, without raising; a missing current record does raise.
int TFKFileData::CurrentDataIndexOfCaption(const QString& caption) const {
    try {
        return requireCurrent()->Section->IndexOfCaption(caption);
    } catch (...) { rtl::RaiseCompact(kUnit, ClassName(), QStringLiteral("CurrentDataIndexOfCaption")); }
}

QString TFKFileData::CurrentSectionAnnotate() const {
    try {
        // FCurrent goes in unchecked on purpose of the null case: without a current record the
        // result is an empty text, not an exception.
        return SectionAnnotate(FCurrent);
    } catch (...) { rtl::RaiseCompact(kUnit, ClassName(), QStringLiteral("CurrentSectionAnnotate")); }
}

// ---------------------------------------------------------------- validation

// The records a record's parents are, nearest first: for each, the nearest
// record before it of its section's parent. A chain ends at a section that is
// already in it (a loop in the schema's parents), so it is never longer than
// the schema has sections.
std::vector<int> TFKFileData::parentChain(const QString& parentCaption, int recordIndex) const {
    std::vector<int> chain;
    std::vector<const TSourceSection*> seen;
    QString caption = parentCaption;
    // The search begins just before the record itself, so a record is not its own parent. An index
    // past the end searches the whole list.
    int from = qMin(recordIndex, GetSectionsCount());
    while (!caption.isEmpty()) {
        int m = from - 1;
        while (m >= 0 && FSections[size_t(m)]->Section->Caption != caption) --m;
        if (m < 0) break;
        const TSourceSection* s = FSections[size_t(m)]->Section;
        if (std::find(seen.begin(), seen.end(), s) != seen.end()) break;
        seen.push_back(s);
        chain.push_back(m);
        // The next search is for this parent's own parent, and only before it. With A at 0, B
        // under A at 1 and C under B at 2, the chain for C is 1, 0.
        caption = s->Parent;
        from = m;
    }
    return chain;
}

// Builds the linked parents for an error and returns the nearest, or null when there is none.
TFKParentRef TFKFileData::DoParentSections(const QString& parentCaption, int recordIndex) {
    try {
        const std::vector<int> chain = parentChain(parentCaption, recordIndex);
        TFKParentRef ref;
        // Runs from the outermost parent inwards, because each link needs the one outside it to
        // exist already.
        for (auto it = chain.rbegin(); it != chain.rend(); ++it)
            ref = std::make_shared<TFKFileDataParentError>(this, *it, ref);
        return ref;
    } catch (...) { rtl::RaiseCompact(kUnit, ClassName(), QStringLiteral("DoParentSections")); }
}

// Gives the parents' annotations, outermost first, one on each line. It selects every parent on
// the way, so the nearest one is the current record afterwards.
QString TFKFileData::DoParentAnnotate(const QString& parentCaption, int recordIndex) {
    try {
        const std::vector<int> chain = parentChain(parentCaption, recordIndex);
        QString out;
        for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
            FCurrent = FSections[size_t(*it)].get();
            if (!out.isEmpty()) out += kCRLF;
            out += SectionAnnotate(FCurrent);
        }
        return out;
    } catch (...) { rtl::RaiseCompact(kUnit, ClassName(), QStringLiteral("DoParentAnnotate")); }
}

// Drops the errors made by Validate and keeps those of loading, in their order.
void TFKFileDataErrors::RemoveValidationErrors() {
    // A partition keeps every pointer, so the unwanted ones are whole at the end of the list and
    // can be deleted. After std::remove_if the tail would hold unspecified values.
    auto keep = std::stable_partition(FItems.begin(), FItems.end(), [](TObjectEx* o) {
        return !static_cast<TFKFileDataError*>(o)->FromValidation;
    });
    if (OwnsObjects())
        for (auto it = keep; it != FItems.end(); ++it) delete *it;
    FItems.erase(keep, FItems.end());
}

bool TFKFileData::Validate() {
    try {
        // A new run replaces the errors of the last one; load errors stay, and
        // data that did not read as they are are never valid.
        FErrors->RemoveValidationErrors();
        // Load errors are still in the list at this point, so the result starts as false when
        // there are any.
        bool result = FErrors->Count() == 0;
        const TSourceSection* lastSection = nullptr;
        qsizetype captionBytes = 0;
        QString text; // reused for every value
        // The parents in one pass: the last record of each caption so far, the
        // parent record of every record, and each parent's context once made.
        QHash<QString, int> lastOf;
        const size_t count = FSections.size();
        // Filled as the loop goes on. A parent always has a smaller index than its record, so
        // following these links comes to an end.
        std::vector<int> parentOf(count, -1);
        std::vector<TFKParentRef> contextOf(count);
        // Makes the parents for an error in record r. Records under the same parent share one
        // chain, which is built at the first error and kept under that parent's index. Files
        // without errors therefore build none.
        auto context = [&](int r) -> TFKParentRef {
            const int first = parentOf[size_t(r)];
            if (first < 0) return TFKParentRef();
            if (contextOf[size_t(first)]) return contextOf[size_t(first)];
            // The chain above the first parent, ended at a section met twice.
            std::vector<int> chain;
            std::vector<const TSourceSection*> seen;
            // Follows the same rule as parentChain, but through the links already found and not by
            // searching back through the list.
            for (int m = first; m >= 0; m = parentOf[size_t(m)]) {
                const TSourceSection* s = FSections[size_t(m)]->Section;
                if (std::find(seen.begin(), seen.end(), s) != seen.end()) break;
                seen.push_back(s);
                chain.push_back(m);
            }
            TFKParentRef ref;
            for (auto it = chain.rbegin(); it != chain.rend(); ++it)
                ref = std::make_shared<TFKFileDataParentError>(this, *it, ref);
            contextOf[size_t(first)] = ref;
            return ref;
        };
        for (int r = 0; r < GetSectionsCount(); ++r) {
            TFKDataSectionRec* rec = FSections[size_t(r)].get();
            FCurrent = rec;
            TSourceSection* s = rec->Section;
            // Looked up before this record is entered below. For a section that names itself as
            // parent, this finds the record before and not the record itself.
            if (!s->Parent.isEmpty()) {
                const auto it = lastOf.constFind(s->Parent);
                if (it != lastOf.constEnd()) parentOf[size_t(r)] = it.value();
            }
            lastOf.insert(s->Caption, r);
            if (s != lastSection) {
                lastSection = s;
                captionBytes = fkEncode(s->Caption).size();
            }
            // The 1-based column of the first value, with the caption and one separator before it.
            // For "AB|7|xy|" the values stand at 4 and 6. Bytes serve as columns because the code
            // page has one byte for each character.
            qsizetype pos = captionBytes + 2;
            const int n = qMin(rec->Data.Count(), s->Count());
            for (int i = 0; i < n; ++i) {
                const QByteArrayView v = rec->Data.Value(i);
                const TSourceElement* el = s->Element(i);
                // A field without a pattern accepts any value.
                if (!el->Pattern.isEmpty()) {
                    const QRegularExpression& re = el->Regex();
                    fkDecodeInto(v, text);
                    if (!re.match(text).hasMatch()) {
                        result = false;
                        auto* e = new TFKFileDataError(this, r, i, int(pos), el->PatternText, context(r));
                        // Marks the error so that the next run removes it.
                        e->FromValidation = true;
                        DoError(e);
                    }
                }
                // Past the value and its separator. It has to happen for every field, checked or
                // not, or the later columns would be wrong.
                pos += v.size() + 1;
            }
        }
        return result;
    } catch (...) { rtl::RaiseCompact(kUnit, ClassName(), QStringLiteral("Validate")); }
}

// ------------------------------------------------------------ schema choice

QString TFKFileData::ChoiceFileSchemaByFileFK(const QString& fileName, const QString& schemaFolder) {
    try {
        QString folder = schemaFolder;
        // No folder named: no schema (the process's current folder is not searched).
        if (folder.isEmpty()) return QString();
        if (!folder.endsWith(u'/') && !folder.endsWith(u'\\')) folder += u'/';
        QDir dir(folder);
        if (!dir.exists()) return QString();
        // Listed by name, so the choice is the same on every machine.
        const QStringList names =
            dir.entryList(QStringList{QStringLiteral("*.xml"), QStringLiteral("*.XML"), QStringLiteral("*.Xml")},
                          QDir::Files, QDir::Name);
        const QString dataName = QFileInfo(fileName).fileName().toUpper();
        for (const QString& name : names) {
            if (name.size() <= 2 || !name.endsWith(QStringLiteral(".xml"), Qt::CaseInsensitive)) continue;
            // The mask "*.XY*": a dot followed by the two letters anywhere in the name.
            const QString mark = u'.' + name.left(2).toUpper();
            // Both sides are in upper case. The schema "su_main.xml" gives the mark ".SU", which
            // "report.su7" contains.
            if (dataName.contains(mark)) return folder + name;
        }
        return QString();
    } catch (...) {
        rtl::RaiseCompact(kUnit, QStringLiteral("TFKFileData"), QStringLiteral("ChoiceFileSchemaByFileFK"));
    }
}

// -------------------------------------------------------------------- TFKShema

TFKFileData* TFKShema::LoadFileFK(const QString& fileName, const QString& options) {
    try {
        // Held by a smart pointer until the end, so that an exception from loading does not leak
        // it. The caller then owns the result, which keeps using this schema and must not outlive
        // it.
        auto d = std::make_unique<TFKFileData>(this);
        // The result is not looked at: for a missing file the caller still gets an object, whose
        // error list says why it is empty.
        d->LoadFromFile(fileName, options);
        return d.release();
    } catch (...) { rtl::RaiseCompact(kUnit, ClassName(), QStringLiteral("LoadFileFK")); }
}

} // namespace qimlib

// ================================================================ XML forms

namespace qimlib {

namespace {

// A character XML 1.0 cannot carry in any form (control characters other than
// tab, line feed and carriage return).
bool xmlForbidden(QChar c) {
    const char16_t u = c.unicode();
    return (u < 0x20 && u != 0x09 && u != 0x0A && u != 0x0D) || u == 0xFFFE || u == 0xFFFF;
}

// Text of XML blanks only (space, tab, line feed, carriage return).
bool xmlBlank(const QString& text) {
    for (const QChar c : text)
        if (c != u' ' && c != u'\t' && c != u'\n' && c != u'\r') return false;
    return true;
}

// Nodes are made by the document and then attached. The node returned is the one in the tree,
// ready for children.
xmldom::Node appendNode(xmldom::Document& doc, xmldom::Node& parent, const QString& name) {
    return parent.appendChild(doc.createElement(name));
}

// Report text: a character XML cannot carry (a control byte of a value) is
// shown as \xNN, so that any value the reader took can be reported.
QString reportText(const QString& text) {
    // Most texts have nothing to replace and are returned as they are; a copy is built only from
    // the first forbidden character on.
    qsizetype i = 0;
    while (i < text.size() && !xmlForbidden(text[i])) ++i;
    if (i == text.size()) return text;
    QString out = text.left(i);
    for (; i < text.size(); ++i) {
        // A value byte 0x01 appears as the four characters \x01 in the report.
        if (xmlForbidden(text[i]))
            out += QString::asprintf("\\x%02X", uint(text[i].unicode()));
        else
            out += text[i];
    }
    return out;
}

xmldom::Node appendNodeText(xmldom::Document& doc, xmldom::Node& parent, const QString& name, const QString& text) {
    xmldom::Node n = appendNode(doc, parent, name);
    // All report text passes through reportText here, so callers need not look for forbidden
    // characters themselves.
    n.appendChild(doc.createTextNode(reportText(text)));
    return n;
}

} // namespace

// Writes one element per record directly under root, named by the section, with one attribute per
// field. The list is flat: parents are not expressed by nesting. Each record is selected on the
// way, so the last one is current afterwards.
void TFKFileData::doMakeDataXml(xmldom::Document& doc, xmldom::Node& root) {
    const QString lineAttr = QStringLiteral("__LINE_NUM__");
    for (const auto& rec : FSections) {
        FCurrent = rec.get();
        TSourceSection* s = rec->Section;
        xmldom::Node el = root.appendChild(doc.createElement(s->Caption));
        // Carries the line number beside the fields. readXml passes over attributes that name no
        // field, so it does no harm when such a document is loaded.
        el.setAttribute(lineAttr, QString::number(rec->LineNum));
        const int n = qMin(s->Count(), rec->Data.Count());
        for (int i = 0; i < n; ++i) el.setAttribute(s->Element(i)->Caption, fkDecode(rec->Data.Value(i)));
    }
}

xmldom::Document TFKFileData::MakeDataXml(const QString& rootName) {
    try {
        // Checked before anything is built, so that a control character is reported with its
        // record and field.
        if (const QString unfit = XmlUnfit(); !unfit.isEmpty()) throw rtl::Exception(unfit);
        xmldom::Document doc;
        xmldom::Node root = doc.appendChild(doc.createElement(rootName));
        doMakeDataXml(doc, root);
        return doc;
    } catch (...) { rtl::RaiseCompact(kUnit, ClassName(), QStringLiteral("MakeDataXml")); }
}


// Gives a message about the first value XML cannot carry, or an empty string when all values fit.
// A caller can use it to ask beforehand, where MakeDataXml raises with the same text.
QString TFKFileData::XmlUnfit() const {
    try {
        for (size_t r = 0; r < FSections.size(); ++r) {
            const TFKDataSectionRec* rec = FSections[r].get();
            const int n = qMin(rec->Section->Count(), rec->Data.Count());
            for (int i = 0; i < n; ++i) {
                const QByteArrayView v = rec->Data.Value(i);
                // Works on the stored bytes without decoding, because below 0x20 the code page and
                // Unicode agree. Tab, line feed and carriage return are allowed in XML.
                for (const char b : v)
                    if (uchar(b) < 0x20 && b != '\t' && b != '\n' && b != '\r')
                        return QStringLiteral("Запись %1, раздел \"%2\", поле \"%3\": значение содержит управляющий "
                                              "символ %4, недопустимый в XML.")
                            .arg(r + 1)
                            .arg(rec->Section->Caption, rec->Section->Element(i)->Caption,
                                 QString::asprintf("0x%02X", uint(uchar(b))));
            }
        }
        return QString();
    } catch (...) { rtl::RaiseCompact(kUnit, ClassName(), QStringLiteral("XmlUnfit")); }
}

// The records of a document in document order (an element's own record
// before the records inside it), walked without recursion so that any depth
// of nesting reads. Reading stops at the first element that names no section
// and at a value the file's code page cannot hold; attributes that name no
// field are passed over.
bool TFKFileData::readXml(const xmldom::Node& root) {
    std::vector<xmldom::Node> open; // the elements whose children are being read
    // The root element is a container and makes no record itself, whatever its name.
    xmldom::Node child = root.firstChild();
    for (;;) {
        if (!child) {
            // Back to the next sibling of the element whose children are done.
            if (open.empty()) break;
            // The children of <A> are done when there is none left, so the walk goes on after
            // </A>. For <A><B/></A><C/> the records come as A, B, C.
            child = open.back().nextSibling();
            open.pop_back();
            continue;
        }
        // Comments and processing instructions hold no data (a processing
        // instruction's target is no section either).
        // So is text of blanks alone (the indentation of a document read with its blanks kept).
        if (const xmldom::NodeType t = child.nodeType();
            t == xmldom::NODE_COMMENT || t == xmldom::NODE_PROCESSING_INSTRUCTION ||
            (t == xmldom::NODE_TEXT && xmlBlank(child.nodeValue()))) {
            child = child.nextSibling();
            continue;
        }
        // Only an element is a record: text, a CDATA section or an entity
        // reference (whose name may be a section's) stops the reading.
        const bool element = child.nodeType() == xmldom::NODE_ELEMENT;
        const QString name = child.nodeType() == xmldom::NODE_ENTITY_REFERENCE
                                 ? u'&' + child.nodeName() + u';'
                                 : child.nodeName();
        TSourceSection* s = element ? FSchema->GetSectionByCaption(name) : nullptr;
        if (!s) {
            DoError(TFKFileDataError::CreateNoSection(
                this, -1, QStringLiteral("Не разпознано имя раздела \"%1\" в начале строки.").arg(name)));
            // Records made before this point stay in the list.
            return false;
        }
        const int count = s->Count();
        // Gathered by field index, because attributes come in any order. A field without an
        // attribute keeps an empty value.
        std::vector<QByteArray> values(static_cast<size_t>(count));
        std::vector<QString> setBy(static_cast<size_t>(count)); // the attribute that gave each value
        const xmldom::NamedNodeMap attrs = child.attributes();
        for (int a = 0; !attrs.isNull() && a < attrs.length(); ++a) {
            const xmldom::Node attr = attrs.item(a);
            const int f = s->IndexOfCaption(attr.nodeName());
            if (f < 0) continue;
            // XML allows "Num" and "NUM" side by side as different attributes, while the caption
            // lookup gives both the same field. A null string means no attribute has set it yet.
            if (!setBy[size_t(f)].isNull()) {
                // Captions are found in either letter case: one of the two values would be lost.
                DoError(TFKFileDataError::CreateNoSection(
                    this, -1,
                    QStringLiteral("Запись %1, раздел \"%2\", поле \"%3\": задано двумя атрибутами, \"%4\" и \"%5\".")
                        .arg(GetSectionsCount() + 1)
                        .arg(s->Caption, s->Element(f)->Caption, setBy[size_t(f)], attr.nodeName())));
                return false;
            }
            setBy[size_t(f)] = attr.nodeName();
            const QString v = attr.text();
            if (const qsizetype bad = fkUnmappable(v); bad >= 0) {
                DoError(TFKFileDataError::CreateNoSection(
                    this, -1,
                    QStringLiteral("Запись %1, раздел \"%2\", поле \"%3\": символ %4 не представим в кодировке "
                                   "Windows-1251.")
                        .arg(GetSectionsCount() + 1)
                        .arg(s->Caption, s->Element(f)->Caption, fkCharName(v, bad))));
                return false;
            }
            // Nothing is lost here, since the check above has refused characters the code page
            // lacks.
            values[size_t(f)] = fkEncode(v);
        }
        // SetAll wants all bytes in one run with cumulative ends, so the values are joined in
        // field order first.
        std::vector<quint32> ends(static_cast<size_t>(count));
        QByteArray bytes;
        for (int i = 0; i < count; ++i) {
            bytes += values[size_t(i)];
            ends[size_t(i)] = quint32(bytes.size());
        }
        // After all checks for this element, so a faulty one leaves no half-filled record. A
        // document gives no text lines, hence the line number -1.
        TFKDataSectionRec* rec = AddSection(s, count, 0, -1, -1);
        rec->Data.SetAll(count, bytes.constData(), ends.data(), count);
        // Into the element's own children first.
        open.push_back(child);
        child = child.firstChild();
    }
    return true;
}

// Replaces all data by the records of a document, unlike the text loaders, which add to it. Gives
// false when reading stopped early, with the reason in the error list.
bool TFKFileData::LoadFromXml(const xmldom::Document& document, const QString&) {
    try {
        if (document.isNull()) throw rtl::Exception(QStringLiteral("Документ XML не указан."));
        // After the test for a null document, so that such a call leaves the present data alone.
        Clear();
        const xmldom::Node root = document.documentElement();
        // A document without a root element is an empty data file, not an error.
        if (root.isNull()) return true;
        return readXml(root);
    } catch (...) { rtl::RaiseCompact(kUnit, ClassName(), QStringLiteral("LoadFromXml")); }
}

// Writes the details of one error. For a field it adds position, value and the whole line cut into
// three parts, with the faulty part in the middle, so that a style sheet can highlight it. An
// error without a field has its text only.
void TFKFileDataError::DoTextXml(xmldom::Document& doc, const TFKFileDataError* error, xmldom::Node& node) const {
    try {
        xmldom::Node pe = appendNode(doc, node, QStringLiteral("poserror"));
        if (error->Element) {
            const QString value = error->GetDataValue();
            appendNodeText(doc, pe, QStringLiteral("lineno"), QString::number(error->Line));
            appendNodeText(doc, pe, QStringLiteral("pos"), QString::number(error->Pos));
            appendNodeText(doc, pe, QStringLiteral("note"), error->Element->Annotation);
            appendNodeText(doc, pe, QStringLiteral("field"), error->Element->Caption);
            appendNodeText(doc, pe, QStringLiteral("value"), value);
            const TFKDataSectionRec* rec = error->FileData->SectionRecByIndex(error->RecordIndex);
            // The line is put together again from the values, each followed by its separator as in
            // the file, so Pos, counted by Validate in the same layout, fits it.
            QString l = rec->Section->Caption + u'|';
            for (int i = 0; i < rec->Data.Count(); ++i) l += fkDecode(rec->Data.Value(i)) + u'|';
            // Pos is 1-based. An empty value has no characters to show, so the two separators
            // around it are marked: in "AB|7||" the second value has Pos 6, start is 4 and the two
            // characters there are "||".
            const qsizetype start = value.isEmpty() ? error->Pos - 2 : error->Pos - 1; // 0-based
            const qsizetype len = value.isEmpty() ? 2 : value.size();
            // The three parts joined give the whole line again. A negative start is taken as 0,
            // because left would otherwise return the entire line.
            appendNodeText(doc, pe, QStringLiteral("line1"), l.left(qMax<qsizetype>(0, start)));
            appendNodeText(doc, pe, QStringLiteral("line2"), l.mid(qMax<qsizetype>(0, start), len));
            appendNodeText(doc, pe, QStringLiteral("line3"), l.mid(qMax<qsizetype>(0, start) + len));
        }
        appendNodeText(doc, pe, QStringLiteral("text"), error->Text);
    } catch (...) { rtl::RaiseCompact(kUnit, ClassName(), QStringLiteral("DoTextXml")); }
}

// XML counterpart of TextAsString: writes one group as an element with the parents, the record's
// own line and the details of each of its errors.
void TFKFileDataError::TextXml(xmldom::Document& doc, xmldom::Node& node,
                               const std::vector<TFKFileDataError*>* others) const {
    try {
        // An error that belongs to no record has no parents, caption or field, so it gets a
        // simpler element.
        if (!Section) {
            xmldom::Node lt = appendNode(doc, node, QStringLiteral("linetext"));
            appendNodeText(doc, lt, QStringLiteral("lineno"), QString::number(Line));
            // The file is named only when several were loaded; with one, the line number is
            // enough.
            if (FileData->SeveralSources()) appendNodeText(doc, lt, QStringLiteral("file"), FileData->SourceName(Source));
            appendNodeText(doc, lt, QStringLiteral("text"), Text);
            return;
        }
        xmldom::Node le = appendNode(doc, node, QStringLiteral("lineerror"));
        if (Parent) {
            std::vector<const TFKFileDataParentError*> parents;
            // Turns the order round, as the text report does, so the outermost parent comes first.
            for (auto p = Parent.get(); p; p = p->Parent.get()) parents.insert(parents.begin(), p);
            xmldom::Node ps = appendNode(doc, le, QStringLiteral("parents"));
            for (const TFKFileDataParentError* p : parents) {
                xmldom::Node pn = appendNode(doc, ps, QStringLiteral("parent"));
                appendNodeText(doc, pn, QStringLiteral("lineno"), QString::number(p->Line));
                if (FileData->SeveralSources())
                    appendNodeText(doc, pn, QStringLiteral("file"),
                                   FileData->SourceName(FileData->SectionRecByIndex(p->RecordIndex)->Source));
                appendNodeText(doc, pn, QStringLiteral("caption"), p->Section->Caption);
                appendNodeText(doc, pn, QStringLiteral("annotate"), p->Annotation);
            }
        }
        xmldom::Node ld = appendNode(doc, le, QStringLiteral("linedef"));
        appendNodeText(doc, ld, QStringLiteral("lineno"), QString::number(Line));
        if (FileData->SeveralSources()) appendNodeText(doc, ld, QStringLiteral("file"), FileData->SourceName(Source));
        appendNodeText(doc, ld, QStringLiteral("caption"), Section->Caption);
        appendNodeText(doc, ld, QStringLiteral("annotate"),
                       FileData->SectionAnnotate(FileData->SectionRecByIndex(RecordIndex)));
        DoTextXml(doc, this, le);
        if (others)
            for (const TFKFileDataError* e : *others) DoTextXml(doc, e, le);
    } catch (...) { rtl::RaiseCompact(kUnit, ClassName(), QStringLiteral("TextXml")); }
}

// Builds the whole report as a document and returns it as bytes in the code page that its
// declaration names. Each group of errors becomes one element after the header.
QByteArray TFKFileDataErrors::TextXml() const {
    try {
        xmldom::Document doc;
        xmldom::Node root = doc.appendChild(doc.createElement(QStringLiteral("errors")));
        xmldom::Node header = appendNode(doc, root, QStringLiteral("header"));
        appendNodeText(doc, header, QStringLiteral("fileschema"), SchemaFileName);
        if (!DataFileName.isEmpty()) appendNodeText(doc, header, QStringLiteral("filedata"), DataFileName);
        for (const auto& g : groups()) {
            std::vector<TFKFileDataError*> others(g.begin() + 1, g.end());
            g.front()->TextXml(doc, root, others.empty() ? nullptr : &others);
        }
        // Written by hand, because the text is still Unicode here and is converted to that
        // encoding only at the end.
        QString out = QStringLiteral("<?xml version=\"1.0\" encoding=\"windows-1251\" ?>");
        if (!StyleSheet.isEmpty())
            out += QStringLiteral("<?xml-stylesheet type=\"text/xsl\" href=\"") + StyleSheet + QStringLiteral("\"?>");
        out += doc.xml();
        // A character the code page lacks (in a file name, an annotation)
        // travels as a character reference, not as '?'.
        if (qsizetype i = fkUnmappable(out); i >= 0) {
            QString kept = out.left(i);
            while (i < out.size()) {
                // The position is counted from i, not from the start of the text, so it is added
                // to i below. The first pass gives 0, as i already stands on an unfit character.
                const qsizetype next = fkUnmappable(QStringView(out).mid(i));
                if (next < 0) {
                    kept += QStringView(out).mid(i);
                    break;
                }
                kept += QStringView(out).mid(i, next);
                i += next;
                char32_t code = out[i].unicode();
                qsizetype len = 1;
                // A surrogate pair makes one reference for the whole character; half a pair is no
                // character in XML.
                if (out[i].isHighSurrogate() && i + 1 < out.size() && out[i + 1].isLowSurrogate()) {
                    code = QChar::surrogateToUcs4(out[i], out[i + 1]);
                    len = 2;
                }
                // U+1F600 becomes &#x1f600;, which any XML reader turns back into the character.
                // References work in text and attribute values but not in names, and the element
                // names of this report are plain ASCII.
                kept += QStringLiteral("&#x%1;").arg(uint(code), 0, 16);
                i += len;
            }
            out = kept;
        }
        // By now nothing is left that this conversion would turn into '?'.
        return rtl::StringToCp1251(out);
    } catch (...) { rtl::RaiseCompact(kUnit, ClassName(), QStringLiteral("TextXml")); }
}

} // namespace qimlib
