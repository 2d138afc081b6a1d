// Files are written once and checked. Every file the product writes whole
// (lists, configurations, documents, modules, packets, exchange files) goes
// through here: the bytes go into a temporary file in the target's folder,
// every write and the flush to disk are checked, and only then the temporary
// file is renamed over the target in one step. Any failure raises
// EFCreateError naming the file and the system's reason in the system's
// language; the old file, when there was one, stays as it was and no
// temporary file is left behind.
//
// The temporary file is ".<name>.<process>~<count>.tmp" beside the target,
// locked by its writer until the rename. A writer that is killed leaves it;
// a later write into the same folder, by any process of any machine sharing
// the folder, removes the temporary files it can lock, which are exactly
// those whose writer is gone.
#pragma once

#include <QByteArray>
#include <sys/types.h>
#include <QByteArrayView>
#include <QFile>
#include <QIODevice>
#include <QString>
#include <QStringList>

namespace rtl {

// The reason of an OS error number (errno) as the system says it to its users.
QString OsErrorText(int error);

// A file name as messages quote it: a control character in it (a line
// break, a terminal's escape) is shown as "\\n", "\\r", "\\xNN", so that a
// name never starts a line of its own in a log or on standard error.
QString VisibleFileName(const QString& fileName);

// The message of a failed write: Не удалось записать файл "name": reason
QString FileWriteErrorText(const QString& fileName, int error);
[[noreturn]] void RaiseFileWriteError(const QString& fileName, int error);

// How many files this process has written through here (committed), each
// counted once by its full name however often it was written, for the
// summary of a run.
int CommittedFileCount();

// The message of the last write that failed here (empty while none did), so
// that a program can tell a failure that is a failed write from the others.
QString LastFileWriteError();
// For writers of their own (the program log): makes the message of a failed
// write, keeps it as the last one and returns it; the caller raises.
QString NoteFileWriteError(const QString& fileName, int error);
// Held while a side file (a stack dump, a trace) is written on the way to
// report another failure: when the side file cannot be written either, the
// last failed write is again the one before it.
class TKeepLastFileWriteError {
public:
    TKeepLastFileWriteError();
    ~TKeepLastFileWriteError();
    TKeepLastFileWriteError(const TKeepLastFileWriteError&) = delete;
    TKeepLastFileWriteError& operator=(const TKeepLastFileWriteError&) = delete;

private:
    QString FKept;
};

// Writes bytes as the whole new contents of fileName (see above). A file
// that exists keeps its mode; a new one gets newFileMode when it is given,
// whatever the umask, or what the umask leaves of 0666.
void WriteFileAtomic(const QString& fileName, QByteArrayView bytes, int newFileMode = -1);

// Moves a file to a name that must be free: a file there is never
// replaced. Within one file system the name moves in one step. Across file
// systems (another mount, a network share) the file is copied whole through
// TFileWriter, its data and its new name synced, and only then is the source
// removed: a kill or a power cut leaves the file whole under one of its
// names, at worst under both. A copy that fails removes what it wrote and
// leaves the source whole; it is a failed write: its message becomes the
// last failed write and is kept among the failed moves until the program
// takes them (TakeFailedMoves), so that a run whose script goes on after it
// still ends as one whose write failed. Returns 0 or the system's error
// number (errno), which LastOsError() gives too.
int MoveFileNoReplace(const QString& from, const QString& to);

// Copies a file whole through TFileWriter: the target is written in one
// step (replacing one that exists only when replace is true) and synced, or
// left as it was. Raises EFCreateError naming the file and the reason.
void CopyFileWhole(const QString& from, const QString& to, bool replace);

// The moves that failed as writes since the last call: the whole message,
// and the failed write's own (which a script's message may repeat).
struct TFailedMove {
    QString text;
    QString cause;
};
QList<TFailedMove> TakeFailedMoves();

// The system's error number of the last file operation of this thread that
// failed here (a rename, a move, a copy, a removal); 0 while none did.
int LastOsError();
void SetLastOsError(int error);

// The login name of a user (the number when the user has no name).
QString UserName(uid_t uid);

// The login name of the user who owns the file when that is not the user
// this process runs as (in a folder with the sticky bit only the owner may
// rename or remove it); empty for the user's own file or one not found.
QString FileForeignOwner(const QString& fileName);

// Opens a file that several users of its folder share (a log, a folder's
// lock), with open(2)'s flags without O_CREAT. One that exists is opened as
// it is, without O_CREAT: in a folder with the sticky bit the kernel may
// refuse O_CREAT on another user's file (fs.protected_regular) even where
// its mode lets this user in. A missing one is created and given exactly
// mode, whatever the umask, from the moment it has its name (a run killed
// at once never leaves a lock narrower than its mode); one that another
// process creates meanwhile is opened. Returns the descriptor, or -1 with errno; created tells whether
// this call made the file.
// In a folder that another user may write (see OthersMayWriteFolder) the
// name never leads elsewhere: a symbolic link is refused (ELOOP) and so is
// anything but a regular file (EINVAL; a pipe does not block the open).
int OpenOrCreateShared(const QByteArray& path, int flags, mode_t mode, bool* created = nullptr);
// The same open of a file that must exist (flags without O_CREAT).
int OpenShared(const QByteArray& path, int flags);
// Opens a log for appending lines, creating it when missing with
// newFileMode (or what the umask leaves of 0666 when -1), with the care of
// OpenOrCreateShared: in a folder another user may write no link is gone
// through and only a regular file with one name is appended to. Returns
// the descriptor, or -1 with errno (FileWriteErrorText tells the user).
int OpenAppend(const QString& fileName, int newFileMode = -1);
// Opens a path that holds no link: a link anywhere on it, put there since
// the path was resolved, is refused (ELOOP) instead of followed, also on a
// kernel without openat2. An empty path is refused (ELOOP).
int OpenNoLinkOnTheWay(const QByteArray& path, int flags, mode_t mode);
// Opens a file for reading, reached as the writer reaches it: where another
// user may write its folder or any folder on the way to it, the folder is
// held open with no link on the whole way, no link at the name is gone
// through and nothing but a regular file is opened (a pipe holds neither
// the open nor a read); elsewhere the name is opened as it stands, and a
// pipe of the user's own does not hold the open. Returns the descriptor, or
// -1 with errno (FileReadErrorText tells the user). Every read by name in
// the product goes through here (a test lists the opens for reading).
int OpenForReading(const QString& fileName);
// The message of a failed read: Не удалось прочитать файл "name": reason;
// a refused name says what stands there and whose it is.
QString FileReadErrorText(const QString& fileName, int error);
// The whole content of a file opened by OpenForReading; raises EInOutError
// with FileReadErrorText.
QByteArray ReadFileWhole(const QString& fileName);
// A QFile for reading by name through OpenForReading: open() refuses what
// OpenForReading refuses; its errorString() is the system's reason in the
// system's language, or for a name refused where others may write the whole
// refusal, naming the file and what stands there.
class TReadFile : public QFile {
public:
    TReadFile() = default;
    explicit TReadFile(const QString& fileName) : QFile(fileName) {}
    using QFile::open;
    bool open(OpenMode mode) override;
};
// Makes a new file that must not exist yet (nothing at the name is gone
// through or reused), open for reading and writing, with exactly mode from
// the moment it has its name.
// Returns the descriptor, or -1 with errno.
int CreateNewFile(const QString& fileName, mode_t mode);
// Opens a file this process made itself (CreateNewFile, mkstemp) again for
// reading and writing, with the care of OpenShared. -1 with errno.
int OpenOwnFile(const QString& fileName);

// Removes the name of a file (a link's own name, never what it points at;
// a folder is refused, EISDIR). The folder of the name is reached with no
// link planted on the way in a folder another user may write (ELOOP) and
// held open: the entry is looked at and removed in that same folder,
// whatever is renamed or planted on the way meanwhile. 0 or errno, which
// LastOsError() gives too.
int RemoveFileName(const QString& fileName);
// Removes an empty folder the same way. 0 or errno.
int RemoveFolderName(const QString& folderName);
// Makes a folder (with parents: every missing folder on the way too), each
// one made in its parent held open, reached with no link planted on the way
// in a folder another user may write (ELOOP): no folder is made where a
// member's link points. A folder there already answers 0 with parents,
// EEXIST without; a name taken by anything else, EEXIST. 0 or errno.
int MakeFolder(const QString& folderName, bool parents);
// Renames a file over a name that may be taken (a log moved aside over the
// previous one), both folders reached and held as RemoveFileName does; a
// folder at the new name is refused (EISDIR). 0 or errno.
int RenameOver(const QString& from, const QString& to);

// The name to give a library that writes a file by itself (the database
// file of a client's local tables, an archive libzip makes): the path with
// the links of its folders followed, and a link of the user's own at the
// name (in his own folder) followed to where it leads, each step looked at
// the same way.
// Empty, with errno, when a link on the way or at the name itself stands in
// a folder another user may write (ELOOP), or something other than a file
// stands at the name there (EINVAL, EISDIR); FileWriteErrorText tells the
// user. *noFollow: the library is to refuse a link at the name put there
// meanwhile (its own no-follow open), where it has one.
QByteArray FileForLibraryWrite(const QString& fileName, bool* noFollow);

// The same name for a library that makes its file beside the name and
// renames it over the name (libzip): the folder is held open while the
// library works, and the library is given the name through the held folder
// (/proc/self/fd/N/name), so that a folder a member renames away and
// replaces with a link meanwhile takes nothing elsewhere. Where /proc is not
// there the name is the one FileForLibraryWrite gives.
class TLibraryWriteName {
public:
    explicit TLibraryWriteName(const QString& fileName);
    ~TLibraryWriteName();
    TLibraryWriteName(const TLibraryWriteName&) = delete;
    TLibraryWriteName& operator=(const TLibraryWriteName&) = delete;
    // empty, with the reason in Error(), when refused
    const QByteArray& Path() const { return FPath; }
    bool NoFollow() const { return FNoFollow; }
    int Error() const { return FError; }

private:
    QByteArray FPath;
    bool FNoFollow = false;
    int FError = 0;
    int FDir = -1;
};

// Whether a user other than this process's may add or replace names in the
// folder: it is another's, or its group or everyone may write it (a sticky
// bit keeps others' files, yet anyone may still plant a new name).
bool OthersMayWriteFolder(const QByteArray& folder);

// Whether the open file is this user's own and has no other name (a hard
// link planted elsewhere would share its content): what a creating open in
// a folder others may write may empty, besides a file it made itself.
bool OwnSingleFile(int fd);

// The same for writers that produce a file in pieces. Write() raises at the
// first failed piece; Commit() flushes, checks and renames; an object
// destroyed without Commit() removes its temporary file and leaves the
// target untouched. As a QIODevice (write-only, unbuffered) it serves
// stream writers: a failed write() returns -1 and errorString() holds the
// whole message.
//
// In the user's own folder a symbolic link is followed and the file it names
// is replaced; a target there that exists and is not a plain file (a device,
// a pipe) is written in place, since it cannot be replaced by a renamed
// file, and a pipe nobody reads is refused rather than waited for. In a
// folder another user may write (OthersMayWriteFolder) nothing at the name
// is gone through: a link (also a dangling one), a folder, a pipe or a
// device is refused, and so is another's file or one with other names; only
// the user's own file with one name is replaced, by a rename over the name
// itself. The refusal says what stands at the name and whose it is.
//
// This module is where the product opens files for writing by name: whole
// files through TFileWriter, shared files (logs, locks, streams) through
// OpenOrCreateShared / OpenShared / OpenAppend. It is also where names are
// removed and renamed: RemoveFileName, RemoveFolderName, RenameOver,
// MoveFileNoReplace; and where folders are made: MakeFolder.
class TFileWriter : public QIODevice {
public:
    // Raises when the file cannot be started; newFileMode as for WriteFileAtomic.
    explicit TFileWriter(const QString& fileName, int newFileMode = -1);
    ~TFileWriter() override;
    TFileWriter(const TFileWriter&) = delete;
    TFileWriter& operator=(const TFileWriter&) = delete;

    void Write(QByteArrayView bytes);
    void Commit();
    // Commit() for a target that must not exist: one that appeared meanwhile
    // is never replaced, the write fails with EEXIST instead.
    void CommitNew();
    // Gives up: the temporary file is removed, the target stays as it was.
    void Discard();

    const QString& FileName() const { return FFileName; }
    bool isSequential() const override { return true; }

protected:
    qint64 readData(char*, qint64) override { return -1; }
    qint64 writeData(const char* data, qint64 len) override;

private:
    [[noreturn]] void fail(int error);
    void commit(bool replace);
    int writeAll(const char* data, qint64 len); // 0 or the errno of the failure

    QString FFileName;   // as the caller named it (used in messages)
    QByteArray FTarget;  // the file replaced, links resolved
    QByteArray FLeaf;    // the target's name in its folder
    QByteArray FTemp;    // the temporary file's name there; empty when writing in place
    int FDir = -1;       // the target's folder, held open
    bool FDirReadable = false;
    int FFd = -1;
    int FMode = -1;      // mode the file is given at the commit, -1: the umask's
    int FError = 0;
};

} // namespace rtl
