// Treasury data files: records of a fixed-format text file over a schema,
// their text and XML forms, validation and error reports.
#pragma once

#include "FK_Classes.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QIODevice>
#include <QString>
#include <memory>
#include <vector>

class QIODevice;

#include "xmldom/XmlDom.h"

namespace qimlib {

class TFKFileData;

// The values of one record in one block: [word][end offsets][bytes], the word
// holding the count and two flags: the ends are 16-bit when the values take
// at most 65,535 bytes (32-bit otherwise), and the block is the object's own
// (else it lies in memory the data object keeps, as for records read from text).
class TFKValues {
public:
    TFKValues() = default;
    explicit TFKValues(int count);
    ~TFKValues() { release(); }
    TFKValues(TFKValues&& o) noexcept : FBlock(o.FBlock) { o.FBlock = nullptr; }
    TFKValues& operator=(TFKValues&& o) noexcept;
    TFKValues(const TFKValues&) = delete;
    TFKValues& operator=(const TFKValues&) = delete;

    int Count() const { return FBlock ? int(word() & kCountMask) : 0; }
    QByteArrayView Value(int i) const {
        const quint32 w = word();
        const size_t n = w & kCountMask;
        const char* ends = FBlock + sizeof(quint32);
        quint32 b, e;
        const char* bytes;
        if (w & kNarrow) {
            const auto* h = reinterpret_cast<const quint16*>(ends);
            b = i == 0 ? 0 : h[i - 1];
            e = h[i];
            bytes = ends + sizeof(quint16) * n;
        } else {
            const auto* h = reinterpret_cast<const quint32*>(ends);
            b = i == 0 ? 0 : h[i - 1];
            e = h[i];
            bytes = ends + sizeof(quint32) * n;
        }
        return QByteArrayView(bytes + b, qsizetype(e - b));
    }
    void Set(int i, QByteArrayView v);
    // Replaces all values; ends[k] is the end of value k in bytes; values from
    // filled on are empty.
    void SetAll(int count, const char* bytes, const quint32* ends, int filled);

    // The size of a block for count values of total bytes (a block starts on a
    // 4-byte boundary).
    static size_t BlockSize(int count, quint32 total) {
        const size_t endSize = total <= 0xFFFF ? sizeof(quint16) : sizeof(quint32);
        return sizeof(quint32) + endSize * size_t(count) + total;
    }
    // Fills memory the caller keeps alive for as long as this object uses it.
    void FillExternal(char* block, int count, const char* bytes, const quint32* ends, int filled);

private:
    static constexpr quint32 kCountMask = 0x3FFFFFFF;
    static constexpr quint32 kNarrow = 0x40000000;
    static constexpr quint32 kOwned = 0x80000000;
    static void fill(char* block, int count, const char* bytes, const quint32* ends, int filled, quint32 flags);
    quint32 word() const { return *reinterpret_cast<const quint32*>(FBlock); }
    void release() {
        if (FBlock && (word() & kOwned)) delete[] FBlock;
        FBlock = nullptr;
    }
    char* FBlock = nullptr;
};

// One record: one line of the file.
struct TFKDataSectionRec {
    TFKValues Data;
    int LineNum = -1;
    int Source = -1; // the text it was read from (TFKFileData::SourceName), -1 when none
    int Level = 0;
    TSourceSection* Section = nullptr;
    bool InArena = false; // lies in the data object's record arena
};

// Frees a record made with room for its values behind it (records in the
// arena are only destroyed; the arena's memory goes with the data object).
struct TFKRecDeleter {
    void operator()(TFKDataSectionRec* r) const;
};
using TFKRecPtr = std::unique_ptr<TFKDataSectionRec, TFKRecDeleter>;

// Memory for the records read from text and for their values: large chunks,
// handed out in order.
class TFKRecordArena {
public:
    TFKRecordArena() = default;
    ~TFKRecordArena() { Release(); }
    TFKRecordArena(const TFKRecordArena&) = delete;
    TFKRecordArena& operator=(const TFKRecordArena&) = delete;
    // align: a power of two up to 8.
    void* Allocate(size_t bytes, size_t align = 8);
    void Release();

private:
    struct Chunk {
        void* mem;
        size_t size;
    };
    std::vector<Chunk> FChunks;
    char* FNext = nullptr;
    size_t FLeft = 0;
};

// Storage for large arrays in 2 MiB pages where the system gives them (far
// fewer page faults for the record list of a large file); small ones come
// from the heap.
void* fkBigAllocate(size_t bytes);
void fkBigFree(void* p, size_t bytes) noexcept;

template <class T> struct TFKBigAllocator {
    using value_type = T;
    TFKBigAllocator() = default;
    template <class U> TFKBigAllocator(const TFKBigAllocator<U>&) noexcept {}
    T* allocate(size_t n) { return static_cast<T*>(fkBigAllocate(n * sizeof(T))); }
    void deallocate(T* p, size_t n) noexcept { fkBigFree(p, n * sizeof(T)); }
    template <class U> bool operator==(const TFKBigAllocator<U>&) const noexcept { return true; }
};

// The context of an error: a parent record.
class TFKFileDataParentError : public TObjectEx {
public:
    TFKFileDataParentError(TFKFileData* fileData, int recordIndex, std::shared_ptr<TFKFileDataParentError> parent);
    QString ClassName() const override { return QStringLiteral("TFKFileDataParentError"); }
    void Assign(const TObjectEx* source) override;
    void Clear() override;
    // Made from this context's record, then assigned from it (its own parent
    // context is shared, not copied).
    TFKFileDataParentError* Clone() const override;

    TFKFileData* FileData = nullptr;
    // The record's file line when it was read from text, else its position + 1.
    int Line = 0;
    int RecordIndex = -1;
    std::shared_ptr<TFKFileDataParentError> Parent;
    TSourceSection* Section = nullptr;
    QString Annotation;
};
using TFKParentRef = std::shared_ptr<TFKFileDataParentError>;

// One error of loading or validation.
class TFKFileDataError : public TObjectEx {
public:
    // An error tied to the record at recordIndex.
    TFKFileDataError(TFKFileData* fileData, int recordIndex, int elementIndex, int pos, const QString& text,
                     TFKParentRef parent);
    // An error without a record.
    static TFKFileDataError* CreateNoSection(TFKFileData* fileData, int line, const QString& text);

    QString ClassName() const override { return QStringLiteral("TFKFileDataError"); }
    void Assign(const TObjectEx* source) override;
    void Clear() override;
    TFKFileDataError* Clone() const override;

    TFKFileData* FileData = nullptr;
    // For an error of a record: the record's file line when it was read from
    // text, else its position + 1. Otherwise the line the reader gave.
    int Line = 0;
    int RecordIndex = -1; // the record of the error, -1 when none
    TFKParentRef Parent;
    TSourceSection* Section = nullptr;
    TSourceElement* Element = nullptr;
    int ElementIndex = -1;
    int Pos = -1;
    QString Text;
    bool FromValidation = false; // made by Validate (cleared by the next Validate)
    int Source = -1;             // the text of the record (or of the line)

    QString GetDataValue() const;
    QString TextAsString(const std::vector<TFKFileDataError*>* others) const;
    QString DoTextAsString(const TFKFileDataError* error) const;
    void TextXml(xmldom::Document& doc, xmldom::Node& node, const std::vector<TFKFileDataError*>* others) const;

private:
    TFKFileDataError() = default;
    void DoTextXml(xmldom::Document& doc, const TFKFileDataError* error, xmldom::Node& node) const;
};

// The errors of one data object, in order.
class TFKFileDataErrors : public TObjectExList {
public:
    TFKFileDataErrors();
    QString ClassName() const override { return QStringLiteral("TFKFileDataErrors"); }

    QString DataFileName;
    QString SchemaFileName;
    QString StyleSheet;

    TFKFileDataError* GetItem(int index) const { return static_cast<TFKFileDataError*>(Item(index)); }
    // The whole text report.
    QString TextAsString() const;
    // The whole XML report as single-byte (windows-1251) text with its declaration.
    QByteArray TextXml() const;
    // The same report as TextXml.
    QByteArray CopyToXml() const;
    void SaveToXmlFile(const QString& fileName) const;
    // Removes (and frees) the errors of the last validation; load errors stay.
    void RemoveValidationErrors();

    void Assign(const TObjectEx* source) override;
    TFKFileDataErrors* Clone() const override;
    void Clear() override;

private:
    std::vector<std::vector<TFKFileDataError*>> groups() const;
};

// Reading options: "Только эти разделы", "Не загружать разделы", "Строк от начала".
struct TFKLoadOptions;

// The records of one treasury data file over a schema.
class TFKFileData : public TObjectEx {
public:
    static constexpr int FieldLimit = 16384;

    explicit TFKFileData(TSourceFile* schema);
    ~TFKFileData() override;
    QString ClassName() const override { return QStringLiteral("TFKFileData"); }

    TSourceFile* Schema() const { return FSchema; }
    TFKFileDataErrors* Errors() const { return FErrors; }

    void Assign(const TObjectEx* source) override;
    TFKFileData* Clone() const override;
    void Clear() override;

    // Loading and saving.
    bool LoadFromFile(const QString& fileName, const QString& options = QString());
    // sourceName: what the text is called in reports when records of several texts are held.
    bool LoadFromStream(QIODevice* stream, const QString& options = QString(), const QString& sourceName = QString());
    // The name of a text records were read from; whether records of more than one are held.
    QString SourceName(int source) const { return source >= 0 && source < FSources.size() ? FSources[source] : QString(); }
    int CurrentSource() const { return FSource; }
    bool SeveralSources() const { return FSources.size() > 1; }
    // The place of an error for its heading: its line, and its text's name when several are held.
    QString PlaceText(int line, int source) const;
    bool _LoadFromFile_(const QString& fileName, const QString& options = QString());
    // Raises (and leaves the file as it was) when a value cannot be written.
    bool SaveToFile(const QString& fileName);
    QByteArray SaveToText();
    // Raises (naming the record) when a value holds a character XML cannot carry.
    xmldom::Document MakeDataXml(const QString& rootName);
    // Why the data have no XML form (a value holding a control character XML
    // cannot carry), naming the record and the field; empty when they have one.
    QString XmlUnfit() const;
    bool LoadFromXml(const xmldom::Document& document, const QString& fileName = QString());
    // The schema file for a data file: the first (by name) whose two first letters begin the extension.
    static QString ChoiceFileSchemaByFileFK(const QString& fileName, const QString& schemaFolder);

    // Records.
    int GetSectionsCount() const { return int(FSections.size()); }
    TFKDataSectionRec* AddSection(TSourceSection* section, int length, int level, int index, int lineNum);
    int AddSectionByCaption(const QString& caption, bool withDefaults);
    void DeleteSection(int index);
    void ClearSection(int index);
    TFKDataSectionRec* GetSection(int index);
    TFKDataSectionRec* SectionRecByIndex(int index) const;
    TSourceSection* SectionByIndex(int index) const;
    QString GetSectionCaption(int index);
    int GetSectionLength(int index);
    QString GetDataByIndex(int index, int fieldIndex);
    void SetDataByIndex(int index, int fieldIndex, const QString& value);
    QString GetData(int index, const QString& caption);
    void SetData(int index, const QString& caption, const QString& value);
    // The raw bytes of a value (the file's code page).
    QByteArray GetDataBytes(int index, int fieldIndex);
    void SetDataBytes(int index, int fieldIndex, QByteArrayView value);
    QString DataBySection(int index, int fieldIndex) const;
    int DataLengthBySection(int index) const;
    QString SectionAnnotate(const TFKDataSectionRec* rec) const;

    // Current record.
    int GetCurrentSectionIndex() const;
    TFKDataSectionRec* CurrentSection() const { return FCurrent; }
    QString GetCurrentSectionCaption() const;
    int GetCurrentSectionLength() const;
    int GetCurrentSectionLevel() const;
    TSourceSection* GetCurrentSectionObject() const;
    QString GetCurrentDataByIndex(int fieldIndex) const;
    void SetCurrentDataByIndex(int fieldIndex, const QString& value);
    QString GetCurrentData(const QString& caption) const;
    void SetCurrentData(const QString& caption, const QString& value);
    int CurrentDataIndexOfCaption(const QString& caption) const;
    QString CurrentSectionAnnotate() const;

    // Validation and error contexts.
    bool Validate();
    TFKParentRef DoParentSections(const QString& parentCaption, int recordIndex);
    std::vector<int> parentChain(const QString& parentCaption, int recordIndex) const;
    QString DoParentAnnotate(const QString& parentCaption, int recordIndex);

    void DoError(TFKFileDataError* error);

    // Record position of rec, -1 when it is not held.
    int IndexOfRec(const TFKDataSectionRec* rec) const;

private:
    class StreamReader; // reads the records of a text (FK_Definition.cpp)
    void readStream(QIODevice* stream, const TFKLoadOptions& opt);
    // Both file loads: a missing file is reported in Errors and loads nothing.
    bool loadFile(const QString& fileName, const QString& options, QIODevice::OpenMode mode);
    void checkIndex(int index) const;
    void checkField(const TFKDataSectionRec* rec, int fieldIndex) const;
    TFKDataSectionRec* requireCurrent() const;
    // The bytes of a value for field fieldIndex of rec; raises for a character the code page lacks.
    QByteArray encodeFor(const TFKDataSectionRec* rec, int fieldIndex, const QString& value) const;
    void doMakeDataXml(xmldom::Document& doc, xmldom::Node& root);
    bool readXml(const xmldom::Node& root);
    void writeText(class TFastStreamWriter& w) const;
    void checkWritable() const;

    TSourceFile* FSchema;
    // Both outlive the records in them (declared first, destroyed last):
    TFKRecordArena FArena;      // records read from text
    TFKRecordArena FValueArena; // their values
    std::vector<TFKRecPtr, TFKBigAllocator<TFKRecPtr>> FSections;
    TFKFileDataErrors* FErrors;
    TFKDataSectionRec* FCurrent = nullptr;
    QStringList FSources; // names of the texts read, in order
    int FSource = -1;     // the text being read
    int beginSource(const QString& name);
};

// A schema that can load a data file over itself.
class TFKShema : public TSourceFile {
public:
    QString ClassName() const override { return QStringLiteral("TFKShema"); }
    // The caller owns the result.
    TFKFileData* LoadFileFK(const QString& fileName, const QString& options = QString());
};

// Text of the file's code page (windows-1251) and back.
QString fkDecode(QByteArrayView bytes);
// The same into a string kept by the caller (no allocation for short values once it has grown).
void fkDecodeInto(QByteArrayView bytes, QString& out);
QByteArray fkEncode(const QString& text);
// Position of the first character of text that the file's code page lacks
// (it would be written as '?'); -1 when every character has its byte.
qsizetype fkUnmappable(QStringView text);
// The character at i as a message names it: "₽" (U+20BD), a surrogate pair
// as its one code point.
QString fkCharName(QStringView text, qsizetype i);
// Refuses (raises) a value the file's code page cannot hold, naming the
// record (1-based), its section and the field.
QByteArray fkEncodeValue(const QString& value, int record, const QString& section, const QString& field);

} // namespace qimlib
