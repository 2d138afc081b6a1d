// The working-copy archive "FormatCfg.Arh" of a configuration folder.
#include <QDir>
#include "rtl/FileWrite.h"
#include <QFile>
#include <QFileInfo>
#include <QLockFile>

#include <optional>

#include <sys/stat.h>

#include "rtl/Base64.h"
#include "rtl/CodePage.h"
#include "ConfigErrors.h"
#include "ConfigSupport.h"
#include "ExchConfigClasses.h"
#include "xmldom/XmlDom.h"

namespace dorvex {

namespace {

const QString kArchiveName = QStringLiteral("FormatCfg.Arh");
constexpr int kLockTimeoutMs = 10000;

QString FileNamePart(const QString& path) {
    const QString p = NormalizeSeparators(path);
    // Without a slash lastIndexOf gives -1, so mid(0) returns the whole text.
    return p.mid(p.lastIndexOf(u'/') + 1);
}

// Writers of the same archive (other instances of the client) take turns:
// the archive is read again and written under this lock.
class TArchiveLock {
public:
    // Holds the lock for the object's lifetime; QLockFile releases it on destruction. It waits up
    // to 10 seconds for another holder and then raises. A lock file older than 30 seconds counts
    // as abandoned, so work done under the lock has to stay well below that.
    explicit TArchiveLock(const QString& archiveFileName) : FLock(archiveFileName + QStringLiteral(".lock")) {
        FLock.setStaleLockTime(30000);
        if (FLock.tryLock(kLockTimeoutMs)) return;
        // LockFailedError means another process holds the lock; the other errors, such as a folder
        // that can't be written, get the access message.
        if (FLock.error() == QLockFile::LockFailedError)
            RaiseError(QStringLiteral("Архив рабочих настроек занят другим процессом: ") + archiveFileName);
        RaiseError(QStringLiteral("Нет доступа к архиву рабочих настроек: ") + archiveFileName);
    }

private:
    QLockFile FLock;
};

// The single-byte code page an XML declaration at the head of a configuration names
// (encoding="windows-1251", as the files of older versions say); none for UTF-8 or no
// declaration.
std::optional<rtl::CodePage> declaredCodePage(const QByteArray& head) {
    const QByteArray text = head.startsWith("\xEF\xBB\xBF") ? head.mid(3) : head;
    if (!text.startsWith("<?xml")) return std::nullopt;
    const QByteArray decl = text.left(text.indexOf("?>"));
    const qsizetype at = decl.indexOf("encoding");
    if (at < 0) return std::nullopt;
    // Skips the 8 letters of "encoding", then blanks and "=", to reach the opening quote. The
    // closing quote must be the same character, so both encoding="cp866" and encoding='cp866' give
    // cp866.
    qsizetype i = at + 8;
    while (i < decl.size() && (decl[i] == ' ' || decl[i] == '\t' || decl[i] == '\r' || decl[i] == '\n' || decl[i] == '='))
        ++i;
    if (i >= decl.size() || (decl[i] != '"' && decl[i] != '\'')) return std::nullopt;
    const qsizetype end = decl.indexOf(decl[i], i + 1);
    if (end < 0) return std::nullopt;
    const QByteArray name = decl.mid(i + 1, end - i - 1).trimmed().toLower();
    if (name == "windows-1251" || name == "cp1251" || name == "win-1251" || name == "x-cp1251")
        return rtl::CodePage::Cp1251;
    if (name == "cp866" || name == "ibm866" || name == "866") return rtl::CodePage::Cp866;
    // Any other name, "utf-8" included, gives no code page, and the callers then use UTF-8.
    return std::nullopt;
}

} // namespace

// ---------------------------------------------------------------- TConfigArchiveItem

QString TConfigArchiveItem::FileNameAsName(const QString& fileName) {
    const QString name = FileNamePart(fileName);
    // Only the last extension goes: "bank.main.cfg" gives "bank.main", and a name without a dot
    // stays whole.
    const qsizetype dot = name.lastIndexOf(u'.');
    return dot >= 0 ? name.left(dot) : name;
}

QString TConfigArchiveItem::FileNameAsKey(const QString& fileName) { return FileNamePart(fileName); }

// An explicit name wins; otherwise the name follows from the file name. SaveCfgFile relies on
// this: it leaves the name empty for an entry under the base name and sets it for one under the
// full file name.
QString TConfigArchiveItem::GetName() const { return FName.isEmpty() ? FileNameAsName(FileName()) : FName; }

bool TConfigArchiveItem::IsNameEqu(const QString& name) const {
    return GetName().compare(name, Qt::CaseInsensitive) == 0;
}

// Line ends become CR LF before decoding, so a file that differs from its copy only in LF against
// CR LF compares as equal. A file that can't be opened gives an empty text.
QString TConfigArchiveItem::DoValuesFromFile(const QString& fileName) {
    rtl::TReadFile f(fileName);
    if (!f.open(QIODevice::ReadOnly)) return QString();
    // every character kept: the archive stores a copy with characters Windows-1251 lacks whole.
    // The file is read in the code page its declaration names, as the editor reads it; one
    // without a declaration in UTF-8.
    const QByteArray bytes = JoinLinesCrLf(f.readAll());
    if (const std::optional<rtl::CodePage> cp = declaredCodePage(bytes.left(1024))) return rtl::DecodeText(bytes, *cp);
    return QString::fromUtf8(bytes);
}

void TConfigArchiveItem::LoadOldValuesFromFile(const QString& fileName) {
    Clear();
    SetStoredXml(DoValuesFromFile(fileName));
}

// Restores the stored copy in one of two ways. An existing file is loaded, updated from the copy
// and saved, giving true; a missing file is written from the copy itself, giving false. The result
// tells RestoreCfgFile whether the file may now differ from the copy.
bool TConfigArchiveItem::SaveOldValuesToFile(const QString& fileName) {
    if (QFileInfo(fileName).isFile()) {
        TConfig current;
        current.LoadFromFile(fileName, TCfgLoadMode::Strict);
        TConfig archived;
        archived.LoadFromXml(StoredXml(), nullptr);
        current.UpdateValues(&archived);
        current.SaveToFile(fileName);
        return true;
    }
    // written again in the code page the copy declares, UTF-8 otherwise
    const std::optional<rtl::CodePage> cp = declaredCodePage(StoredXml().left(1024).toUtf8());
    QByteArray bytes;
    // SplitLines drops the old line ends, so each line leaves with exactly one CR LF.
    for (const QString& line : SplitLines(StoredXml())) bytes += (cp ? rtl::EncodeText(line, *cp) : line.toUtf8()) + "\r\n";
    WriteFileAtomically(fileName, bytes);
    return false;
}

// Compares whole texts, so a changed blank inside a line counts as a change. A missing file counts
// as changed too, and a blank fileName means the item's own file.
bool TConfigArchiveItem::DoIsChangeFile(bool compareValues, const QString& fileName) const {
    const QString file = fileName.trimmed().isEmpty() ? FileName() : fileName;
    if (!QFileInfo(file).isFile()) return true;
    const QString text = DoValuesFromFile(file);
    return text != (compareValues ? Values() : StoredXml());
}

// ---------------------------------------------------------------- TConfigArchive

TConfigArchive::TConfigArchive(const QString& fileName) : FFileName(fileName), FDigest(16, '\0') {}

TConfigArchive::~TConfigArchive() = default;

QString TConfigArchive::FileNameArhiveFromFileNameCfg(const QString& cfgFileName) {
    const QString p = NormalizeSeparators(cfgFileName);
    // The archive sits beside the configuration, one for each folder: "/c/bank.cfg" gives
    // "/c/FormatCfg.Arh". A bare file name gives a bare archive name, relative to the current
    // directory.
    return p.left(p.lastIndexOf(u'/') + 1) + kArchiveName;
}

QByteArray TConfigArchive::DoGetArchiveMD5(const QString& fileName) { return FileMd5(fileName); }

int TConfigArchive::IndexOfName(const QString& name) const {
    for (size_t i = 0; i < FItems.size(); ++i)
        if (FItems[i]->IsNameEqu(name)) return static_cast<int>(i);
    return -1;
}

namespace {
bool sameFile(const QString& a, const QString& b) {
    struct stat sa {}, sb {};
    // Device and inode identify the file, so two spellings of one path, or a link and its target,
    // count as the same. If either path is missing the answer is false.
    return ::stat(QFile::encodeName(a).constData(), &sa) == 0 && ::stat(QFile::encodeName(b).constData(), &sb) == 0 &&
           sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}
// Another file beside this one whose name differs from it only in the letter case of the
// extension ("bank.cfg", "bank.CFG"): the base name no longer tells the two apart, so each
// keeps its copy under its full file name.
bool hasExtensionTwin(const QString& cfgFileName) {
    const QString path = NormalizeSeparators(cfgFileName);
    const QString folder = path.left(path.lastIndexOf(u'/') + 1);
    const QString own = FileNamePart(path);
    const QString base = TConfigArchiveItem::FileNameAsName(own);
    // No extension, so no twin can differ from it in the extension alone.
    if (base == own) return false;
    const QStringList names = QDir(folder.isEmpty() ? QStringLiteral(".") : folder)
                                  .entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::NoSort);
    // For "bank.cfg", a separate "bank.CFG" is a twin. "Bank.cfg" isn't, because its base name
    // already differs, and neither is another spelling that leads to the same file, as on a file
    // system that ignores letter case.
    for (const QString& name : names)
        if (name != own && name.compare(own, Qt::CaseInsensitive) == 0 &&
            TConfigArchiveItem::FileNameAsName(name) == base && !sameFile(folder + name, cfgFileName))
            return true;
    return false;
}

} // namespace

int TConfigArchive::IndexOfFileName(const QString& cfgFileName) const {
    // With a twin present the full-name entry comes first, as the base name could belong to either
    // file. If there is none, the search goes on to the base name, which finds a copy stored
    // before the twin appeared.
    if (hasExtensionTwin(cfgFileName)) {
        const int own = IndexOfEntry(cfgFileName, TConfigArchiveItem::FileNameAsKey(cfgFileName));
        if (own >= 0) return own;
    }
    const QString name = TConfigArchiveItem::FileNameAsName(cfgFileName);
    const int named = IndexOfEntry(cfgFileName, name);
    if (named >= 0) return named;
    // an entry this program wrote before under the full file name
    return IndexOfEntry(cfgFileName, TConfigArchiveItem::FileNameAsKey(cfgFileName));
}

int TConfigArchive::IndexOfEntry(const QString& cfgFileName, const QString& entry) const {
    // An exact match anywhere in the list wins before letter case is relaxed; with one combined
    // loop, an earlier "BANK" could hide a later "bank".
    for (size_t i = 0; i < FItems.size(); ++i)
        if (FItems[i]->GetName() == entry) return static_cast<int>(i);
    // another letter case: the same file only where no other file has that name
    const QString path = NormalizeSeparators(cfgFileName);
    const QString folder = path.left(path.lastIndexOf(u'/') + 1);
    const QString key = TConfigArchiveItem::FileNameAsKey(cfgFileName);
    // Rebuilds the file an item stands for. Looking up "Bank" for "/c/Bank.cfg" gives ext ".cfg",
    // so an item "bank" means "/c/bank.cfg"; it matches if that file doesn't exist or is the same
    // file. When entry is the full file name, the item's name already holds the extension and ext
    // stays empty.
    const QString ext = entry == key ? QString() : key.mid(TConfigArchiveItem::FileNameAsName(cfgFileName).size());
    for (size_t i = 0; i < FItems.size(); ++i) {
        if (!FItems[i]->IsNameEqu(entry)) continue;
        const QString other = folder + FItems[i]->GetName() + ext;
        if (!QFileInfo::exists(other) || sameFile(other, cfgFileName)) return static_cast<int>(i);
    }
    return -1;
}

bool TConfigArchive::IsChangeArchiveFile(const QString& archiveFileName) {
    // Reloads when another folder's archive is asked for or IsChangeArchive reports a change;
    // otherwise the entries in memory serve. The result tells whether a reload took place.
    const bool changed = archiveFileName.trimmed() != FFileName.trimmed() || IsChangeArchive();
    if (changed) LoadFromFile(archiveFileName);
    return changed;
}

void TConfigArchive::LoadFromFile(const QString& archiveFileName) {
    // The old entries go before anything is read, so a missing archive file leaves an empty
    // archive and raises nothing. A blank name reloads the current file.
    Clear();
    if (!archiveFileName.trimmed().isEmpty()) FFileName = archiveFileName;
    if (!QFileInfo(FFileName).isFile()) return;
    xmldom::Document doc;
    if (!doc.load(FFileName)) RaiseError(QStringLiteral("Ошибка при считывании файла: ") + archiveFileName);
    const xmldom::Node root = doc.documentElement();
    try {
        for (xmldom::Node node = root.firstChild(); !node.isNull(); node = node.nextSibling()) {
            if (node.nodeType() != xmldom::NODE_ELEMENT)
                RaiseError(QStringLiteral("Недопустимый узел архива: \"%1\"").arg(node.nodeName()));
            // Three forms of a copy are accepted, tried in this order: "copyutf8", then "copy" in
            // Windows-1251, then the configuration as a child element.
            const QString copyAttr = node.getAttribute(QStringLiteral("copy"));
            const QString wholeAttr = node.getAttribute(QStringLiteral("copyutf8"));
            QString copy;
            if (!wholeAttr.isEmpty())
                copy = QString::fromUtf8(rtl::Base64Decode(wholeAttr.toLatin1()));
            else if (!copyAttr.isEmpty())
                copy = FromCp1251(rtl::Base64Decode(copyAttr.toLatin1()));
            else if (const xmldom::Node child = node.firstChild(); !child.isNull())
                copy = child.xml().trimmed();
            // An entry without a copy is dropped here, so the next SaveToFile no longer writes it.
            if (copy.isEmpty()) continue;
            auto item = std::make_unique<TConfigArchiveItem>();
            item->SetName(node.getAttribute(QStringLiteral("name")));
            item->SetStoredXml(copy);
            FItems.push_back(std::move(item));
        }
    } catch (const std::exception&) {
        // Drops the entries read before the failure, so a later save can't write a partly read
        // archive over the file.
        Clear();
        RaiseError(QStringLiteral("Ошибка при считывании файла: ") + archiveFileName + QStringLiteral("\r\n") +
                   CurrentErrorText());
    }
    DoUpdateMD5();
}

void TConfigArchive::SaveToFile(const QString& archiveFileName) {
    // A blank name saves to the file last loaded or saved; CheckFormatCfgArh uses it that way.
    if (!archiveFileName.trimmed().isEmpty()) FFileName = archiveFileName;
    xmldom::Document doc;
    xmldom::Node root = doc.createElement(QStringLiteral("ROOT"));
    doc.appendChild(root);
    for (const auto& item : FItems) {
        xmldom::Node node = doc.createElement(QStringLiteral("NODE"));
        // GetName is written even where the item has no name of its own: a loaded item gets no
        // file name, so this attribute is all that later lookups have.
        node.setAttribute(QStringLiteral("name"), item->GetName());
        // Windows-1251, as every version reads it; a copy with characters that code page lacks
        // is kept whole in UTF-8 under an attribute of its own (a version that knows only the
        // first skips the entry instead of restoring "?" in their place)
        const QString copy = item->StoredXml();
        const QByteArray cp = ToCp1251(copy);
        // Decoding the bytes back shows whether Windows-1251 held every character.
        if (FromCp1251(cp) == copy)
            node.setAttribute(QStringLiteral("copy"), QString::fromLatin1(rtl::Base64Encode(cp)));
        else
            node.setAttribute(QStringLiteral("copyutf8"), QString::fromLatin1(rtl::Base64Encode(copy.toUtf8())));
        root.appendChild(node);
    }
    doc.save(FFileName);
    // Taken after the write, since a digest from before it would no longer match the file.
    DoUpdateMD5();
}

// Changes the entries in memory only; the caller writes them with SaveToFile. False means the
// configuration file doesn't exist, and the entries are then untouched.
bool TConfigArchive::SaveCfgFile(const QString& cfgFileName) {
    if (!QFileInfo(cfgFileName).isFile()) return false;
    const QString key = TConfigArchiveItem::FileNameAsKey(cfgFileName);
    if (hasExtensionTwin(cfgFileName)) {
        // its own entry only: one of the base name may be the twin's
        const int i = IndexOfEntry(cfgFileName, key);
        TConfigArchiveItem* item = i >= 0 ? FItems[static_cast<size_t>(i)].get() : nullptr;
        if (!item) {
            FItems.push_back(std::make_unique<TConfigArchiveItem>());
            item = FItems.back().get();
        }
        item->Clear();
        item->SetStoredXml(TConfigArchiveItem::DoValuesFromFile(cfgFileName));
        item->SetName(key);
        item->SetFileName(cfgFileName);
        return true;
    }
    // This may find an entry under the full file name; it is then reused and moves to the base
    // name below.
    const int i = IndexOfFileName(cfgFileName);
    TConfigArchiveItem* item;
    if (i >= 0) {
        item = FItems[static_cast<size_t>(i)].get();
    } else {
        FItems.push_back(std::make_unique<TConfigArchiveItem>());
        item = FItems.back().get();
    }
    // The copy goes under the base name; an entry of the full file name left
    // beside it from before would only hide behind it, so it goes.
    const int old = IndexOfEntry(cfgFileName, key);
    // The comparison with item keeps the entry in use from being erased when it is the one found.
    // Erasing another moves only the unique_ptrs, so item stays valid.
    if (old >= 0 && FItems[static_cast<size_t>(old)].get() != item) FItems.erase(FItems.begin() + old);
    item->Clear();
    item->SetStoredXml(TConfigArchiveItem::DoValuesFromFile(cfgFileName));
    // With no name set, GetName derives the base name from the file name set next.
    item->SetName(QString());
    item->SetFileName(cfgFileName);
    return true;
}

bool TConfigArchive::RestoreCfgFile(const QString& cfgFileName) {
    const int i = IndexOfFileName(cfgFileName);
    if (i < 0) return false;
    TConfigArchiveItem* item = FItems[static_cast<size_t>(i)].get();
    // After an update of an existing file the copy is read again from the result, so a following
    // check compares against what was really saved. A file written anew came from the copy, which
    // therefore stays as it is.
    if (item->SaveOldValuesToFile(cfgFileName)) item->SetStoredXml(TConfigArchiveItem::DoValuesFromFile(cfgFileName));
    return true;
}

bool TConfigArchive::CheckChangesCfgFile(const QString& cfgFileName) const {
    const int i = IndexOfFileName(cfgFileName);
    // No entry counts as changed. CheckFormatCfgArh tests for the entry first, so its 1 is a real
    // difference.
    if (i < 0) return true;
    return FItems[static_cast<size_t>(i)]->IsChangeFileOldValues(cfgFileName);
}

// ---------------------------------------------------------------- routines

TConfigArchive& ConfigArchive() {
    // One archive serves the whole process and holds one folder's entries at a time; asking about
    // a file in another folder replaces them.
    static TConfigArchive archive;
    return archive;
}

// When storing: 0 stored; with the configuration file missing, -3 if the archive has an entry for
// it and -2 if not. When checking: 0 unchanged, 1 changed, -1 no archive file, -2 neither entry
// nor file, -3 entry but no file, -4 file but no entry.
int CheckFormatCfgArh(const QString& cfgFileName, bool store) {
    TConfigArchive& archive = ConfigArchive();
    const QString archiveFile = TConfigArchive::FileNameArhiveFromFileNameCfg(cfgFileName);
    const bool exists = QFileInfo(cfgFileName).isFile();
    if (store) {
        // The lock covers reading, changing and writing. Taken any later, it would let another
        // writer save in between and lose its entry to this save.
        TArchiveLock lock(archiveFile);
        archive.LoadFromFile(archiveFile); // what other writers stored before us
        if (archive.SaveCfgFile(cfgFileName)) {
            archive.SaveToFile(QString());
            return 0;
        }
        return archive.IndexOfFileName(cfgFileName) < 0 ? -2 : -3;
    }
    archive.IsChangeArchiveFile(archiveFile);
    if (!QFileInfo(archiveFile).isFile()) return -1;
    if (archive.IndexOfFileName(cfgFileName) < 0) return exists ? -4 : -2;
    if (!exists) return -3;
    return archive.CheckChangesCfgFile(cfgFileName) ? 1 : 0;
}

void RestoreFormatCfgArh(const QString& cfgFileName) {
    TConfigArchive& archive = ConfigArchive();
    archive.IsChangeArchiveFile(TConfigArchive::FileNameArhiveFromFileNameCfg(cfgFileName));
    // Without an entry for the file nothing is written and no error is raised.
    archive.RestoreCfgFile(cfgFileName);
}

// Gives null when the folder has no archive file or the archive has no entry. The archive keeps
// ownership of the item, so use the pointer only until the next call that may reload or change the
// archive.
TConfigArchiveItem* GetCfgArh(const QString& cfgFileName) {
    TConfigArchive& archive = ConfigArchive();
    const QString archiveFile = TConfigArchive::FileNameArhiveFromFileNameCfg(cfgFileName);
    archive.IsChangeArchiveFile(archiveFile);
    if (!QFileInfo(archiveFile).isFile()) return nullptr;
    const int i = archive.IndexOfFileName(cfgFileName);
    return i < 0 ? nullptr : archive.GetItem(i);
}

} // namespace dorvex
