#pragma once
// TZipForge: the ZIP archive component that scripts and the compression window use, on libzip.
// Set the archive file and the base folder, open or create the archive, add files by mask
// (names relative to the base folder, stored in the OEM code page, or in UTF-8 with the format's
// UTF-8 name flag when the code page lacks a letter of the name; fastest deflate), close it.
//
// Each AddFiles call writes the archive before it returns, firing the progress events; a
// handler that sets Cancel stops the run, and then the archive on disk is what it was before
// the call (libzip writes into a temporary file and renames it only at the end): a new archive
// is not created, an existing one stays untouched.

#include <QObject>
#include <QString>
#include <functional>

namespace zembo {

// TZFProcessOperation and TZFProgressPhase of the component pack.
enum TZFProcessOperation {
    poAdd,
    poMove,
    poDelete,
    poUpdate,
    poExtract,
    poTest,
    poRename,
    poChangeAttr,
    poChangeComment,
    poMakeSFX
};
enum TZFProgressPhase { ppStart, ppProcess, ppEnd };

// File attribute bits of a search (the platform's fa constants).
constexpr int faReadOnly = 1, faHidden = 2, faSysFile = 4, faVolumeID = 8, faDirectory = 16, faArchive = 32,
              faSymLink = 64, faAnyFile = 63;
// Every attribute of faAnyFile with the system's normal, compressed and not-indexed bits.
constexpr int DefaultSearchAttr = 10431;
// File open modes of OpenArchive (the platform's file mode words).
constexpr int fmCreate = 0xFF00, fmOpenRead = 0, fmOpenWrite = 1, fmOpenReadWrite = 2;

class TZipForge : public QObject {
    Q_OBJECT
public:
    explicit TZipForge(QObject* owner = nullptr);
    ~TZipForge() override;

    QString FileName;
    QString BaseDir; // empty: the process's current folder

    // fmCreate makes a new archive: an existing file is replaced when the first AddFiles
    // writes (an archive nothing was added to is never written). Other modes open an existing
    // archive, which must be a readable ZIP file; one opened with fmOpenRead refuses changes.
    void OpenArchive(int mode);
    // Adds every file under BaseDir that matches fileMask (a name mask, optionally with a
    // folder part relative to BaseDir) and fits searchAttr; subfolders are searched when
    // searchAttr holds faDirectory, hidden files are taken only with faHidden, symbolic links
    // only with faSymLink. Names matching exclusionMask are left out. A file outside BaseDir
    // (a mask with "..", an absolute mask) is refused with an error before anything is written,
    // as is any call on a read-only archive. Returns false when a
    // handler cancelled the run before the archive was written (it then stays as it was before
    // the call); a cancel asked for after the last byte was written comes too late.
    bool AddFiles(const QString& fileMask, int searchAttr = DefaultSearchAttr, const QString& exclusionMask = {});
    void CloseArchive();
    bool Active() const { return FActive; }

    // Progress of one file and of the whole run (percent 0..100). A handler may set cancel.
    std::function<void(TZipForge* sender, const QString& fileName, double progress, TZFProcessOperation op,
                       TZFProgressPhase phase, bool& cancel)>
        OnFileProgress;
    std::function<void(TZipForge* sender, double progress, TZFProcessOperation op, TZFProgressPhase phase,
                       bool& cancel)>
        OnOverallProgress;
    // Asked between progress events (a window pumps its events here); true stops the run.
    std::function<bool()> OnCheckCancel;

private:
    bool FActive = false;
    bool FCreate = false;   // the next write replaces the file
    bool FReadOnly = false; // opened with fmOpenRead: no changes
};

} // namespace zembo
