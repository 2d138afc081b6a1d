/*
 * Takes names apart, joins them and runs file operations on them, accepting both slashes and drive
 * letters. The splitting functions share lastFolderEnd, so folder part and name together give the
 * whole string again. Expansion puts a relative name behind a base folder and resolves dots as
 * text, without asking the disk. File operations turn backslashes into "/" before the name reaches
 * the system.
 */
#include "rtl/Paths.h"

#include "rtl/FileTexts.h"
#include "rtl/FileWrite.h"
#include "rtl/Published.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <unistd.h>

namespace rtl {

bool IsPathDelimiter(QChar c) { return c == u'\\' || c == u'/'; }

QString NormalizePath(const QString& path) {
    QString r = path;
    r.replace(u'\\', u'/');
    return r;
}

// Only ASCII letters count as drives.
static bool hasDriveLetter(const QString& p) {
    return p.size() >= 2 && p[1] == u':' && p[0].unicode() < 128 && p[0].isLetter();
}

// True for a leading separator too, so it tells whether a name stands on its own or needs a base
// folder.
bool HasDrivePart(const QString& path) {
    if (path.isEmpty()) return false;
    if (IsPathDelimiter(path[0])) return true;
    return hasDriveLetter(path);
}

// Index of the last character that ends the folder part: a separator, or
// the colon of a drive letter; -1 when none.
static qsizetype lastFolderEnd(const QString& s) {
    for (qsizetype i = s.size() - 1; i >= 0; --i)
        if (IsPathDelimiter(s[i])) return i;
    // "C:a.txt" splits after the colon into "C:" and "a.txt".
    return hasDriveLetter(s) ? 1 : -1;
}

QString ExtractFilePath(const QString& fileName) { return fileName.left(lastFolderEnd(fileName) + 1); }

QString ExtractFileName(const QString& fileName) { return fileName.mid(lastFolderEnd(fileName) + 1); }

// "/a/b" gives "/a", while "/x" gives "/" and "C:/x" gives "C:/". With a doubled separator both
// stay: "a//b" gives "a//".
QString ExtractFileDir(const QString& fileName) {
    qsizetype i = lastFolderEnd(fileName);
    if (i < 0) return QString();
    // Keep the separator of a root ("/", "C:/") and the colon of "C:".
    if (i > 0 && IsPathDelimiter(fileName[i]) && !IsPathDelimiter(fileName[i - 1]) && fileName[i - 1] != u':')
        return fileName.left(i);
    return fileName.left(i + 1);
}

QString ExtractFileExt(const QString& fileName) {
    qsizetype end = lastFolderEnd(fileName);
    qsizetype dot = fileName.lastIndexOf(u'.');
    // A dot before the folder end belongs to a folder: "a.b/c" has no extension. A name such as
    // ".profile" is all extension.
    if (dot <= end) return QString();
    return fileName.mid(dot);
}

QString ExtractFileDrive(const QString& fileName) {
    if (hasDriveLetter(fileName)) return fileName.left(2);
    if (fileName.size() >= 2 && IsPathDelimiter(fileName[0]) && IsPathDelimiter(fileName[1])) {
        // \\server\share
        qsizetype i = 2;
        int parts = 0;
        while (i < fileName.size()) {
            // The second separator after the leading pair ends the share: "\\srv\share\x" gives
            // "\\srv\share". Without one, the whole string is returned.
            if (IsPathDelimiter(fileName[i]) && ++parts == 2) break;
            ++i;
        }
        return fileName.left(i);
    }
    return QString();
}

// The extension brings its own dot; an empty one removes the old extension.
QString ChangeFileExt(const QString& fileName, const QString& extension) {
    qsizetype end = lastFolderEnd(fileName);
    qsizetype dot = fileName.lastIndexOf(u'.');
    if (dot <= end) return fileName + extension;
    return fileName.left(dot) + extension;
}

// An empty path becomes a lone delimiter, which is why CombinePath tests for an empty folder
// first.
QString IncludeTrailingPathDelimiter(const QString& path) {
    if (!path.isEmpty() && IsPathDelimiter(path.back())) return path;
    return path + QChar(PathDelim);
}

QString ExcludeTrailingPathDelimiter(const QString& path) {
    // A lone "/" is kept, but "C:/" becomes "C:".
    if (path.size() > 1 && IsPathDelimiter(path.back())) return path.left(path.size() - 1);
    return path;
}

static QString collapse(const QString& absolute) {
    // absolute starts with '/' (or a drive "X:/")
    QString prefix;
    QString rest = absolute;
    if (hasDriveLetter(rest)) {
        prefix = rest.left(2);
        rest = rest.mid(2);
    }
    const QStringList parts = rest.split(u'/', Qt::SkipEmptyParts);
    QStringList out;
    for (const QString& p : parts) {
        if (p == u".") continue;
        if (p == u"..") {
            // At the root there is nothing to remove, so a ".." there is dropped.
            if (!out.isEmpty()) out.removeLast();
            continue;
        }
        out.append(p);
    }
    QString r = prefix + u'/' + out.join(u'/');
    // A closing slash is kept, so "/a/./b/../c/" gives "/a/c/". The root already ends in one and
    // must not get a second.
    if (rest.endsWith(u'/') && !out.isEmpty()) r += u'/';
    return r;
}

QString ExpandFileNameFrom(const QString& baseDir, const QString& fileName) {
    QString n = NormalizePath(fileName);
    // Tested after the slashes are turned, so "\\srv" is caught too; collapse would reduce its two
    // leading slashes to one.
    if (n.startsWith(u"//")) return n; // network path: left as it is
    if (!HasDrivePart(n)) {
        QString base = NormalizePath(baseDir);
        // A base that is itself relative is taken from the current folder.
        if (!HasDrivePart(base)) base = QDir::currentPath() + u'/' + base;
        n = base + u'/' + n;
    }
    return collapse(n);
}

QString ExpandFileName(const QString& fileName) { return ExpandFileNameFrom(QDir::currentPath(), fileName); }

QString CombinePath(const QString& dir, const QString& name) {
    // A name that stands on its own wins over the folder.
    if (HasDrivePart(name) || dir.isEmpty()) return NormalizePath(name);
    return NormalizePath(IncludeTrailingPathDelimiter(dir) + name);
}

bool FileExists(const QString& fileName) {
    QFileInfo fi(NormalizePath(fileName));
    // a link whose file is gone still takes the name: a script that looks
    // for a free name never picks one that someone planted a link at
    return fi.exists() ? !fi.isDir() : fi.isSymLink();
}

bool DirectoryExists(const QString& dir) { return !dir.isEmpty() && QFileInfo(NormalizePath(dir)).isDir(); }

bool ForceDirectories(const QString& dir) {
    if (dir.isEmpty()) return false;
    return MakeFolder(NormalizePath(dir), true) == 0;
}

bool DeleteFile(const QString& fileName) {
    if (fileName.isEmpty()) {
        // Sets the error that a caller would ask for after a failed removal.
        SetLastOsError(ENOENT);
        return false;
    }
    return RemoveFileName(NormalizePath(fileName)) == 0;
}

namespace {
bool isTemporaryName(const QString& name) { return name.endsWith(QLatin1String(".tmp"), Qt::CaseInsensitive); }
} // namespace

bool RenameFile(const QString& oldName, const QString& newName) {
    // The move does not replace: a new name already in use makes it fail.
    const bool moved = MoveFileNoReplace(NormalizePath(oldName), NormalizePath(newName)) == 0;
    // a temporary file given its final name is published
    if (moved && isTemporaryName(oldName) && !isTemporaryName(newName)) NotePublished();
    return moved;
}

// False also means that a file could not be opened or read, even when both names are the same.
bool SameFileContent(const QString& fileName1, const QString& fileName2) {
    rtl::TReadFile a(NormalizePath(fileName1)), b(NormalizePath(fileName2));
    if (!a.open(QIODevice::ReadOnly) || !b.open(QIODevice::ReadOnly) || a.size() != b.size()) return false;
    constexpr qint64 kChunk = 1 << 16;
    while (!a.atEnd() || !b.atEnd()) {
        const QByteArray x = a.read(kChunk), y = b.read(kChunk);
        if (x != y || (x.isEmpty() && (a.error() != QFileDevice::NoError || b.error() != QFileDevice::NoError)))
            return false;
        // Both reads came back empty without an error, so the loop ends even if atEnd does not yet
        // say so.
        if (x.isEmpty()) break;
    }
    return a.error() == QFileDevice::NoError && b.error() == QFileDevice::NoError;
}

QString CannotOpenFileText(const QString& fileName, const QString& reason) {
    return QStringLiteral("Не удалось открыть файл \"%1\": %2.").arg(VisibleFileName(fileName), reason);
}

QString CannotCreateFileText(const QString& fileName, const QString& reason) {
    return QStringLiteral("Не удалось создать файл \"%1\": %2.").arg(VisibleFileName(fileName), reason);
}

// Call it right after the failed open: for files other than TReadFile the reason comes from errno,
// which a later system call may change.
QString OpenFailureReason(const QFileDevice& f) {
    // the reader's refusal of a name planted where others may write says what stands there
    if (dynamic_cast<const TReadFile*>(&f)) return f.errorString();
    const int error = errno;
    return error != 0 ? OsErrorText(error) : f.errorString();
}

QString GetCurrentDir() { return QDir::currentPath(); }

bool SetCurrentDir(const QString& dir) { return QDir::setCurrent(NormalizePath(dir)); }

} // namespace rtl
