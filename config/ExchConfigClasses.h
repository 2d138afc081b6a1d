#pragma once
// Exchange configurations: an ordered tree of typed, named parameters kept in
// an XML file (.cfg), its flat key=value view, defaults, change tracking,
// value transfer, the merge-conflict test, change scripts, the item text form
// of the clipboard and the per-folder working-copy archive "FormatCfg.Arh".
//
// Windows of the editor read and change a configuration only through the
// operations of these classes.
#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "PropertyParser.h"
#include "rtl/DateUtils.h"

namespace rtl {
class TStringList;
}

namespace xmldom {
class Document;
class Node;
} // namespace xmldom

namespace dorvex {

enum TXMLType : std::uint8_t {
    ciString = 0,
    ciBoolean = 1,
    ciList = 2,
    ciFile = 3,
    ciDir = 4,
    ciScript = 5,
    ciReference = 6,
    ciDate = 7,
};

// CR LF <-> "&0x13;&0x10;" escapes of texts inside the XML and the item text form.
QString StrToStrXml(const QString& text);
QString StrXmlToStr(const QString& text);

// Merge-conflict test of a file: 0 none, 1 one conflict block (the two sides
// are returned unless testOnly), 2 more than one block.
int FileCfgIsGitConflict(const QString& fileName, QString* head, QString* other, bool testOnly);
// The same test on the bytes of a file.
int GitConflictOfBytes(const QByteArray& bytes, QString* head, QString* other, bool testOnly);

// Source of the two dates the flat view may show (the session's operating
// date and today). Tests and the session install their own.
class TCfgDates {
public:
    virtual ~TCfgDates() = default;
    virtual rtl::TDateTime WorkDate() const; // the session's Work_Date
    virtual rtl::TDateTime Today() const;    // the runtime's clock
};
// Installs the process-wide date source (nullptr restores the default).
void SetCfgDates(const TCfgDates* dates);
const TCfgDates& CfgDates();

class TCfgItem;
class TConfig;

class TCfgItemParameter {
public:
    TCfgItemParameter(const QString& name, const QString& value) : Name(name), Value(value) {}
    virtual ~TCfgItemParameter() = default;
    virtual void Clear() {}
    virtual void Assign(const TCfgItemParameter* source);
    virtual std::unique_ptr<TCfgItemParameter> Clone() const;

    QString Name; // compared case-sensitively
    QString Value;
};

// Owning list of items; removing or clearing an element frees it.
class TCfgItemList {
public:
    explicit TCfgItemList(TCfgItem* ownerItem = nullptr);
    virtual ~TCfgItemList();
    TCfgItemList(const TCfgItemList&) = delete;
    TCfgItemList& operator=(const TCfgItemList&) = delete;

    TCfgItem* OwnerItem() const { return FOwnerItem; }
    int Count() const { return static_cast<int>(FItems.size()); }
    TCfgItem* GetItem(int index) const { return FItems.at(static_cast<size_t>(index)).get(); }
    TCfgItem* operator[](int index) const { return GetItem(index); }
    int IndexOf(const TCfgItem* item) const;

    // Appends (the item gets this list as its owner list); returns the index.
    int Add(std::unique_ptr<TCfgItem> item);
    // Inserts at index (0..Count).
    void Insert(int index, std::unique_ptr<TCfgItem> item);
    // Takes the element out without freeing it; its owner list is cleared.
    std::unique_ptr<TCfgItem> Extract(int index);
    // Removes and frees the element.
    void Delete(int index);
    void Exchange(int a, int b);
    void Clear();
    // Frees all items, then appends a clone of each item of the source.
    virtual void Assign(const TCfgItemList* source);

    auto begin() const { return FItems.begin(); }
    auto end() const { return FItems.end(); }

    // The shape of the tree: a stamp no other tree had, new at every change
    // of a caption or id and of the items of any list in it (added, taken
    // out, moved, freed); kept by the topmost list. Lookups by name built for
    // one stamp are built again when it changed.
    void Changed();
    quint64 Shape() const { return FShape; }

private:
    quint64 FShape;
    TCfgItem* FOwnerItem;
    std::vector<std::unique_ptr<TCfgItem>> FItems;
};

class TCfgItem {
public:
    explicit TCfgItem(TCfgItemList* ownerList = nullptr);
    virtual ~TCfgItem();
    TCfgItem(const TCfgItem&) = delete;
    TCfgItem& operator=(const TCfgItem&) = delete;

    virtual void Clear();
    virtual void Assign(const TCfgItem* source);
    virtual void AssignValue(const TCfgItem* source);
    std::unique_ptr<TCfgItem> Clone() const;

    // Fields.
    const QString& Caption() const { return FCaption; }
    void SetCaption(const QString& v) {
        FCaption = v;
        if (FOwnerList) FOwnerList->Changed();
    }
    const QString& Note() const { return FNote; }
    void SetNote(const QString& v) { FNote = v; }
    const QString& Value() const { return FValue; }
    void SetValue(const QString& v) { FValue = v; }
    const QString& StoredValue() const { return FStoredValue; }
    void SetStoredValue(const QString& v) { FStoredValue = v; }
    const QString& Id() const { return FId; }
    void SetId(const QString& v) {
        FId = v;
        if (FOwnerList) FOwnerList->Changed();
    }
    TXMLType ItemType() const { return FItemType; }
    void SetItemType(TXMLType v) { FItemType = v; }
    bool Expanded() const { return FExpanded; }
    void SetExpanded(bool v) { FExpanded = v; }
    bool ReadOnly() const { return FReadOnly; }
    void SetReadOnly(bool v) { FReadOnly = v; }
    bool TextValid() const { return FTextValid; }

    int ParameterCount() const { return static_cast<int>(FParameters.size()); }
    TCfgItemParameter* Parameter(int index) const { return FParameters.at(static_cast<size_t>(index)).get(); }
    void ClearParameters() { FParameters.clear(); }
    void AddParameter(std::unique_ptr<TCfgItemParameter> p) { FParameters.push_back(std::move(p)); }
    void DeleteParameter(int index) { FParameters.erase(FParameters.begin() + index); }

    TCfgItemList* Items() const { return FItems.get(); }
    TCfgItemList* OwnerList() const { return FOwnerList; }
    void SetOwnerList(TCfgItemList* list) { FOwnerList = list; }

    // Structure.
    // Takes the item out of its owner list and hands it over; nullptr when it
    // has no owner list or is not in it.
    std::unique_ptr<TCfgItem> Delete();
    bool Shift(int direction); // -1 / 1: swap with predecessor / successor
    int Index() const;
    TCfgItem* GetParent() const;
    int Level() const;

    // Change tracking.
    bool IsChange() const { return FValue != FStoredValue; }
    void StoreValue() { FStoredValue = FValue; }
    void ReStoreValue() { FValue = FStoredValue; }

    // Item parameters.
    int ParamIndexOfCaption(const QString& name) const;
    QString GetParamValue(const QString& name) const;
    void SetParamValue(const QString& name, const QString& value);
    QString GetDefaultValue() const { return GetParamValue(QStringLiteral("default")); }
    void SetDefaultValue(const QString& v) { SetParamValue(QStringLiteral("default"), v); }
    bool GetDefaultValueExist() const { return ParamIndexOfCaption(QStringLiteral("default")) >= 0; }
    QString GetParamList() const { return GetParamValue(QStringLiteral("listex")); }
    void SetParamList(const QString& v) { SetParamValue(QStringLiteral("listex"), v); }
    QString GetParamRefScript() const { return GetParamValue(QStringLiteral("refscript")); }
    void SetParamRefScript(const QString& v) { SetParamValue(QStringLiteral("refscript"), v); }
    QString GetParamRefSubroutine() const { return GetParamValue(QStringLiteral("refsubroutine")); }
    void SetParamRefSubroutine(const QString& v) { SetParamValue(QStringLiteral("refsubroutine"), v); }
    bool GetParamScriptEdit() const;
    void SetParamScriptEdit(bool v);
    bool GetParamScriptFullExch() const;
    void SetParamScriptFullExch(bool v);
    bool GetRelative() const;
    void SetParamRelative(bool v);
    int GetModeDataValue() const;
    void SetModeDataValue(int mode);

    static QString BooleanListText();
    static QString FormatDateValue(rtl::TDateTime date);
    // Absolute folder of a ciFile / ciDir value, relative values taken
    // against the folder of the given configuration file.
    QString ExtractDirPath(const QString& configFileName) const;
    // Key of the flat view and of value transfer.
    const QString& Key() const { return FId.isEmpty() ? FCaption : FId; }

    // Item text form (clipboard transfer).
    QString GetAsString();
    void SetAsString(const QString& text);

private:
    friend class TCfgItemList;
    void WriteBody(QStringList& out) const;
    bool ReadBody(const QStringList& lines, int& index, int depth);

    QString FCaption, FNote, FValue, FStoredValue, FId;
    TXMLType FItemType = ciString;
    bool FExpanded = false;
    bool FReadOnly = false;
    bool FTextValid = false;
    std::vector<std::unique_ptr<TCfgItemParameter>> FParameters;
    std::unique_ptr<TCfgItemList> FItems;
    TCfgItemList* FOwnerList = nullptr;
};

using TEventCfgForEach = std::function<void(TConfig* sender, TCfgItem* item, void* params)>;

// How LoadFromFile treats a missing file and merge-conflict markers.
enum class TCfgLoadMode {
    Strict, // both are errors: what every reader outside the editor gets
    Editor, // a missing file gives an empty configuration; one conflict
            // block loads its HEAD side; several give an empty configuration
};

class TConfig {
public:
    TConfig();
    virtual ~TConfig();
    TConfig(const TConfig&) = delete;
    TConfig& operator=(const TConfig&) = delete;

    static QString TrueVersion() { return QStringLiteral("2.0"); }

    TCfgItemList* Items() const { return FItems.get(); }
    const QString& FileName() const { return FFileName; }
    void SetFileName(const QString& v) { FFileName = v; }
    const QString& StoredXml() const;
    void SetStoredXml(const QString& v);
    const QString& Version() const { return FVersion; }
    void SetVersion(const QString& v) { FVersion = v; }

    virtual void Clear();
    virtual void Assign(const TConfig* source);

    // Reading and writing.
    // Strict mode raises for a missing file and for merge-conflict markers.
    // Editor mode returns the merge-conflict result (0, 1, 2) of the file.
    int LoadFromFile(const QString& fileName, TCfgLoadMode mode = TCfgLoadMode::Strict);
    void LoadFromXml(const QString& text, xmldom::Document* document = nullptr);
    void SetXml(const QString& text);
    QString GetXml() const;
    QString Values() const { return GetXml(); }
    void SaveToFile(const QString& fileName);
    void SaveToXml(xmldom::Document& document) const;
    // Builds the ROOT element with its NODE elements, appended to the parent
    // element when one is given and to the document otherwise.
    xmldom::Node DoAppendTo(xmldom::Document& document, const xmldom::Node* parent) const;
    // Serialised file bytes (what SaveToFile writes).
    QByteArray ToFileBytes() const;

    // Flat view: appends "key=value" lines in pre-order.
    void ValuesToStrings(QStringList& list) const;
    void ValuesToStrings(rtl::TStringList& list) const;

    // Snapshots.
    void Store();
    void StoreValues() { DoUpdateValues(false); }
    void RestoreValues() { DoUpdateValues(true); }
    void Restore() { SetXml(StoredXml()); }
    bool IsChanges() const;

    // Defaults.
    void DefaultValuesLoad() { DoDefaultValues(false); }
    void DefaultValuesSave() { DoDefaultValues(true); }
    bool DefaultValuesExists() const;

    void UpdateValues(const TConfig* source);
    TCfgItem* ItemOfCaption(const QString& text) const;
    TCfgItem* ItemOfCaptionOrID(const QString& text) const;

    // Visiting: the handler is called per item of the list, not descending.
    void ForEach(void* params, const TEventCfgForEach& handler);
    void ForEach(TCfgItemList* list, void* params, const TEventCfgForEach& handler);
    virtual void DoForEachItem(TCfgItem* item, void* params, const TEventCfgForEach& handler);

    // Visible rows: top-level items and sub-items of expanded rows.
    int ShowCount() const;
    std::vector<TCfgItem*> ShowItems() const;
    // Appends every row's caption with the item as the line's object.
    void Prepare(rtl::TStringList& list) const;
    // Row i overwrites line i (or is appended); surplus lines are deleted.
    void Update(rtl::TStringList& list) const;
    int IndexOfShowItem(const TCfgItem* item) const;

    // -2 without version; otherwise the comparison with TrueVersion (-1, 0, 1).
    int CompareConfigVersion() const;
    // Runs a change script file on this configuration (in memory only).
    // unmatched, when given, receives the names of NAME= lines that found no
    // parameter, in script order, each once.
    bool RunScript(const QString& fileName, QStringList* unmatched = nullptr);

protected:
    virtual void DoCreate();
    void DoUpdateValues(bool restore);
    void DoDefaultValues(bool save);

private:
    std::unique_ptr<TCfgItemList> FItems;
    // Upper-case captions and ids to the first item in pre-order that carries
    // them, as of the tree's shape FByKeyShape (built when a file is read, and
    // again at the first lookup after a change).
    void IndexKeys() const;
    mutable QHash<QString, TCfgItem*> FByKey;
    mutable quint64 FByKeyShape = 0;
    QString FFileName;
    // The snapshot is kept as the UTF-8 bytes of the file form when Store took
    // it, and turned into text only when someone asks for it.
    mutable QString FStoredXml;
    QByteArray FStoredBytes;
    mutable bool FStoredTextValid = true;
    bool FStoredBytesValid = false;
    QString FVersion;
};

// Applies the commands of a change script to a configuration:
//   [SET] NAME=, NOTE=, VALUE=, PARAMLIST=, RUN=SETDEFAULT   and   [DEL] NAME=
class TConfigScriptParser : public TStringPropertyParser {
public:
    TConfigScriptParser(const QStringList* lines, TConfig* config);
    void Clear() override;

    TConfig* Config() const { return FConfig; }
    TCfgItem* CurrentItem() const { return FCurrentItem; }
    const QString& Section() const { return FSection; }
    // Names of NAME= lines that found no parameter, each once.
    const QStringList& Unmatched() const { return FUnmatched; }

protected:
    void DoTopicStart(const QString& topic) override;
    void DoTopicEnd(const QString& topic) override;
    void DoPropertyParse(const QString& name, const QString& value) override;

private:
    TConfig* FConfig;
    TCfgItem* FCurrentItem = nullptr;
    QString FSection;
    QStringList FUnmatched;

    void NoteUnmatched(const QString& name);
};

// ---------------------------------------------------------------- working-copy archive

// One archived configuration: StoredXml holds the text of the configuration
// file as it stood when archived.
class TConfigArchiveItem : public TConfig {
public:
    TConfigArchiveItem() = default;

    // Entry name of a configuration file: its base name without extension
    // ("x" for "x.cfg"); names compare without regard to letter case, so an
    // archive holds one entry per base name of its folder.
    static QString FileNameAsName(const QString& fileName);
    // The full file name ("x.cfg"): how this program named entries before;
    // such entries are still found, and a new copy of the file replaces
    // them by one named as above.
    static QString FileNameAsKey(const QString& fileName);

    const QString& Name() const { return FName; }
    void SetName(const QString& name) { FName = name; }
    QString GetName() const;
    bool IsNameEqu(const QString& name) const;

    // The file read as lines joined with CR LF, as the archive keeps it.
    static QString DoValuesFromFile(const QString& fileName);
    void LoadOldValuesFromFile(const QString& fileName);
    // Moves the archived values into the file (structure of the file kept);
    // writes the archived copy when the file is missing (then false).
    bool SaveOldValuesToFile(const QString& fileName);
    bool DoIsChangeFile(bool compareValues, const QString& fileName) const;
    bool IsChangeFileOldValues(const QString& fileName) const { return DoIsChangeFile(false, fileName); }
    bool IsChangeFileValues(const QString& fileName) const { return DoIsChangeFile(true, fileName); }

private:
    QString FName;
};

// The archive file "FormatCfg.Arh" of one folder, held in memory.
class TConfigArchive {
public:
    explicit TConfigArchive(const QString& fileName = QString());
    ~TConfigArchive();

    static QString FileNameArhiveFromFileNameCfg(const QString& cfgFileName);
    static QByteArray DoGetArchiveMD5(const QString& fileName);

    void Clear() { FItems.clear(); }
    int Count() const { return static_cast<int>(FItems.size()); }
    TConfigArchiveItem* GetItem(int index) const { return FItems.at(static_cast<size_t>(index)).get(); }
    int IndexOfName(const QString& name) const;
    // The entry of a configuration file: the one named by its base name, or
    // else one named by its full file name (written so before). A name that
    // differs only in letter case is the file's entry only when no other file
    // of that name lies beside it ("bank.cfg" and "Bank.cfg" on a file system
    // that tells them apart keep an entry each).
    int IndexOfFileName(const QString& cfgFileName) const;
    // The entry named entry for that file: of that very name, else of another letter case
    // where no other file of that name lies beside it.
    int IndexOfEntry(const QString& cfgFileName, const QString& entry) const;
    const QString& FileName() const { return FFileName; }
    const QByteArray& Digest() const { return FDigest; }

    void DoUpdateMD5() { FDigest = DoGetArchiveMD5(FFileName); }
    bool IsChangeArchive() const { return DoGetArchiveMD5(FFileName) != FDigest; }
    // Reads the archive again when another one is asked for or the file changed.
    bool IsChangeArchiveFile(const QString& archiveFileName);
    void LoadFromFile(const QString& archiveFileName);
    void SaveToFile(const QString& archiveFileName = QString());

    bool SaveCfgFile(const QString& cfgFileName);
    bool RestoreCfgFile(const QString& cfgFileName);
    bool CheckChangesCfgFile(const QString& cfgFileName) const;

private:
    std::vector<std::unique_ptr<TConfigArchiveItem>> FItems;
    QString FFileName;
    QByteArray FDigest;
};

// The process-wide archive object every routine below works through.
TConfigArchive& ConfigArchive();

// 0 equal, 1 differs, -1 no archive file, -2 no file and no copy, -3 no file
// but a copy, -4 a file without copy; with store: 0 stored, -2, -3.
int CheckFormatCfgArh(const QString& cfgFileName, bool store);
void RestoreFormatCfgArh(const QString& cfgFileName);
TConfigArchiveItem* GetCfgArh(const QString& cfgFileName);

} // namespace dorvex
