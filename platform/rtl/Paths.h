// File-name helpers. Both '\' and '/' are read as separators; what we
// produce uses '/'. "Has a drive part" means the path is absolute.
#pragma once

#include <QString>

namespace rtl {

constexpr char16_t PathDelim = u'/';

bool IsPathDelimiter(QChar c);              // '\' or '/'
QString NormalizePath(const QString& path); // every '\' becomes '/'
// True for "/x", "\x", "X:\x", "X:/x" and network paths "\\server\share".
bool HasDrivePart(const QString& path);

// The platform's helpers. A drive colon ("C:") also ends the folder part.
QString ExtractFilePath(const QString& fileName); // up to and including the last separator
QString ExtractFileDir(const QString& fileName);  // without the closing separator (kept for a root)
QString ExtractFileName(const QString& fileName);
QString ExtractFileExt(const QString& fileName);   // with its dot; '' when none
QString ExtractFileDrive(const QString& fileName); // "C:", "\\server\share", or ''
QString ChangeFileExt(const QString& fileName, const QString& extension);
QString IncludeTrailingPathDelimiter(const QString& path); // adds '/' unless it ends in '\' or '/'
QString ExcludeTrailingPathDelimiter(const QString& path);
// Absolute path with '/' separators, "." and ".." resolved, against the
// current folder (or against baseDir when given). Symbolic links are kept.
QString ExpandFileName(const QString& fileName);
QString ExpandFileNameFrom(const QString& baseDir, const QString& fileName);
// Joins a folder and a name: the name alone when it has a drive part.
QString CombinePath(const QString& dir, const QString& name);

// Whether a file stands at the name: a file (not a folder), or a link whose
// file is gone (the name is taken all the same).
bool FileExists(const QString& fileName);
bool DirectoryExists(const QString& dir);
bool ForceDirectories(const QString& dir);
// A failure leaves its reason in LastOsError() (FileWrite.h).
bool DeleteFile(const QString& fileName);
// Never replaces a file; across file systems the file is copied whole and
// synced before the old name goes (MoveFileNoReplace in FileWrite.h).
bool RenameFile(const QString& oldName, const QString& newName);
QString GetCurrentDir();
bool SetCurrentDir(const QString& dir);

} // namespace rtl
