#include "support/ZipForge.h"

#include <exception>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>

#include <zip.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <unistd.h>
#include <tuple>

#include <algorithm>
#include <cmath>
#include <vector>

#include "rtl/CodePage.h"
#include "rtl/Exception.h"
#include "rtl/FileWrite.h"
#include "rtl/SysUtils.h"

namespace zembo {

namespace {
struct Entry {
    QString path; // file on disk (empty for a folder entry)
    QString name; // stored name, "/" separated
};

struct RunState {
    TZipForge* zip = nullptr;
    std::vector<Entry> entries; // in the order they are stored (folders included)
    bool cancel = false;
    bool started = false;
    bool ended = false;
    int lastIndex = 0;
    int startedIndex = -1;
    std::exception_ptr error; // what a handler raised: the write is cancelled, the error raised after it

    // A handler may set or clear the event it runs from: each call runs on its own copy.
    void file(size_t i, double progress, TZFProgressPhase phase) {
        if (!zip->OnFileProgress || entries[i].path.isEmpty()) return;
        const auto handler = zip->OnFileProgress;
        handler(zip, entries[i].name, progress, poAdd, phase, cancel);
    }
    void overall(double progress, TZFProgressPhase phase) {
        if (!zip->OnOverallProgress) return;
        const auto handler = zip->OnOverallProgress;
        handler(zip, progress, poAdd, phase, cancel);
    }
    // libzip reports the fraction of the whole write; the file at that point of the entry list
    // is the one being written, and the ones before it are done.
    void progress(double fraction) {
        const size_t n = entries.size();
        if (n == 0) return;
        if (!started) {
            started = true;
            overall(0.0, ppStart);
        }
        if (fraction >= 1.0) ended = true;
        double scaled = fraction * static_cast<double>(n);
        size_t index = static_cast<size_t>(std::floor(scaled));
        double part = scaled - static_cast<double>(index);
        if (index >= n) {
            index = n - 1;
            part = 1.0;
        }
        while (lastIndex < static_cast<int>(index)) {
            const size_t done = static_cast<size_t>(lastIndex);
            if (startedIndex < lastIndex) file(done, 0.0, ppStart);
            file(done, 100.0, ppEnd);
            startedIndex = lastIndex;
            ++lastIndex;
        }
        if (startedIndex < static_cast<int>(index)) {
            file(index, 0.0, ppStart);
            startedIndex = static_cast<int>(index);
        }
        file(index, part * 100.0, part >= 1.0 ? ppEnd : ppProcess);
        overall(fraction * 100.0, fraction >= 1.0 ? ppEnd : ppProcess);
    }
};

// The handlers are called from inside libzip: nothing they raise may pass through its C frames.
// A raise cancels the write (libzip then removes its temporary file) and is raised again once
// libzip has returned.
void onProgress(zip_t*, double fraction, void* data) {
    auto* st = static_cast<RunState*>(data);
    if (st->error) return;
    try {
        st->progress(fraction);
    } catch (...) {
        st->error = std::current_exception();
        st->cancel = true;
    }
}

int onCancel(zip_t*, void* data) {
    auto* st = static_cast<RunState*>(data);
    if (st->error) return 1;
    try {
        if (st->zip->OnCheckCancel && st->zip->OnCheckCancel()) st->cancel = true;
    } catch (...) {
        st->error = std::current_exception();
        st->cancel = true;
    }
    return st->cancel ? 1 : 0;
}

QString zipErrorText(int code) {
    zip_error_t err;
    zip_error_init_with_code(&err, code);
    const QString text = QString::fromLocal8Bit(zip_error_strerror(&err));
    zip_error_fini(&err);
    return text;
}

// The stored form of a name: the OEM code page (CP866) when it holds every letter of the name, as
// archivers of the platform expect; otherwise UTF-8 with the format's UTF-8 name flag, so that no
// letter becomes "?" and two names never fall together.
struct StoredName {
    QByteArray bytes;
    zip_flags_t encoding;
};
StoredName storedName(const QString& name) {
    const QByteArray oem = rtl::StringToCp866(name);
    if (rtl::Cp866ToString(oem) == name) return {oem, ZIP_FL_ENC_CP437};
    return {name.toUtf8(), ZIP_FL_ENC_UTF_8};
}

bool matches(const QString& name, const QString& mask) {
    if (mask.isEmpty() || mask == QStringLiteral("*.*") || mask == QStringLiteral("*")) return true;
    return rtl::MatchesMask(name, mask);
}
} // namespace

namespace {
// An existing archive opened for reading through the reader: no link
// planted in a folder others may write (or below one) is gone through and
// nothing but a regular file is read. Null with *code set; a refusal by
// the reader raises, naming the file.
zip_t* openChecked(const QString& fileName, int flags, int* code) {
    const int fd = rtl::OpenForReading(fileName);
    if (fd < 0) {
        if (errno == ENOENT) {
            *code = ZIP_ER_NOENT;
            return nullptr;
        }
        throw rtl::EFOpenError(rtl::FileReadErrorText(fileName, errno));
    }
    zip_t* za = zip_fdopen(fd, flags, code); // owns the descriptor once open
    if (!za) ::close(fd);
    return za;
}

// A file stored in the archive, read through the reader when libzip asks
// for it (not all at once: a folder of many files holds no descriptors
// meanwhile): in a folder others may write (or below one) no link planted
// at its name or on the way is gone through and a pipe holds nothing. The
// file whose size libzip was told is the one read; another put at the name
// meanwhile is refused. The first refusal's words are kept for the caller.
struct MemberSource {
    QString path;
    QString* refusal = nullptr;
    int fd = -1;
    dev_t dev = 0;
    ino_t ino = 0;
    bool seen = false;
    zip_error_t error;
};

zip_int64_t memberFail(MemberSource* m, int zipError, int error, const QString& text) {
    if (m->refusal && m->refusal->isEmpty()) *m->refusal = text;
    zip_error_set(&m->error, zipError, error);
    return -1;
}

// Opens the member and checks it is the file libzip was told of: -1 with
// the refusal kept, else the descriptor.
int openMember(MemberSource* m, struct stat* st) {
    const int fd = rtl::OpenForReading(m->path);
    if (fd < 0) {
        const int error = errno;
        memberFail(m, ZIP_ER_OPEN, error, rtl::FileReadErrorText(m->path, error));
        return -1;
    }
    if (::fstat(fd, st) != 0 || !S_ISREG(st->st_mode)) {
        ::close(fd);
        memberFail(m, ZIP_ER_OPEN, EINVAL, rtl::FileReadErrorText(m->path, EINVAL));
        return -1;
    }
    if (m->seen && (st->st_dev != m->dev || st->st_ino != m->ino)) {
        ::close(fd);
        memberFail(m, ZIP_ER_CHANGED, 0,
                   QStringLiteral("Файл \"%1\" не добавлен в архив: пока архив писался, на его месте оказался "
                                  "другой файл.")
                       .arg(rtl::VisibleFileName(m->path)));
        return -1;
    }
    m->seen = true;
    m->dev = st->st_dev;
    m->ino = st->st_ino;
    return fd;
}

zip_int64_t memberCallback(void* state, void* data, zip_uint64_t length, zip_source_cmd_t cmd) {
    auto* m = static_cast<MemberSource*>(state);
    switch (cmd) {
    case ZIP_SOURCE_OPEN: {
        struct stat st {};
        m->fd = openMember(m, &st);
        return m->fd < 0 ? -1 : 0;
    }
    case ZIP_SOURCE_READ: {
        ssize_t n;
        do
            n = ::read(m->fd, data, length);
        while (n < 0 && errno == EINTR);
        if (n < 0) {
            const int error = errno;
            return memberFail(m, ZIP_ER_READ, error, rtl::FileReadErrorText(m->path, error));
        }
        return n;
    }
    case ZIP_SOURCE_CLOSE:
        if (m->fd >= 0) ::close(m->fd);
        m->fd = -1;
        return 0;
    case ZIP_SOURCE_STAT: {
        if (length < sizeof(zip_stat_t)) {
            zip_error_set(&m->error, ZIP_ER_INVAL, 0);
            return -1;
        }
        struct stat st {};
        const int fd = m->fd >= 0 ? -1 : openMember(m, &st);
        if (m->fd >= 0) ::fstat(m->fd, &st);
        else if (fd < 0) return -1;
        else ::close(fd);
        auto* zst = static_cast<zip_stat_t*>(data);
        zip_stat_init(zst);
        zst->size = zip_uint64_t(st.st_size);
        zst->mtime = st.st_mtime;
        zst->valid |= ZIP_STAT_SIZE | ZIP_STAT_MTIME;
        return sizeof(zip_stat_t);
    }
    case ZIP_SOURCE_ERROR:
        return zip_error_to_data(&m->error, data, length);
    case ZIP_SOURCE_FREE:
        if (m->fd >= 0) ::close(m->fd);
        zip_error_fini(&m->error);
        delete m;
        return 0;
    case ZIP_SOURCE_SUPPORTS:
        return ZIP_SOURCE_SUPPORTS_READABLE;
    default:
        zip_error_set(&m->error, ZIP_ER_OPNOTSUPP, 0);
        return -1;
    }
}

zip_source_t* memberSource(zip_t* za, const QString& path, QString* refusal) {
    auto* m = new MemberSource;
    m->path = path;
    m->refusal = refusal;
    zip_error_init(&m->error);
    zip_source_t* src = zip_source_function(za, memberCallback, m);
    if (!src) {
        zip_error_fini(&m->error);
        delete m;
    }
    return src;
}

} // namespace

TZipForge::TZipForge(QObject* owner) : QObject(owner) {}
TZipForge::~TZipForge() = default;

void TZipForge::OpenArchive(int mode) {
    if (FileName.isEmpty()) throw rtl::Exception(QStringLiteral("Archive file name is not specified"));
    FReadOnly = false;
    if ((mode & fmCreate) == fmCreate) {
        FCreate = true;
    } else {
        FReadOnly = (mode & 3) == fmOpenRead;
        int code = 0;
        zip_t* za = openChecked(FileName, ZIP_CHECKCONS, &code);
        if (!za) throw rtl::EFOpenError(QStringLiteral("Cannot open archive %1: %2").arg(FileName, zipErrorText(code)));
        zip_discard(za);
        FCreate = false;
    }
    FActive = true;
}

void TZipForge::CloseArchive() {
    FActive = false;
    FCreate = false;
    FReadOnly = false;
}

bool TZipForge::AddFiles(const QString& fileMask, int searchAttr, const QString& exclusionMask) {
    if (!FActive) throw rtl::Exception(QStringLiteral("Archive is not open"));
    if (FReadOnly)
        throw rtl::Exception(QStringLiteral("Архив %1 открыт только для чтения: файлы в него не добавляются").arg(FileName));
    const QDir base(
        QDir::cleanPath(QDir(BaseDir.isEmpty() ? QDir::currentPath() : QDir::fromNativeSeparators(BaseDir)).absolutePath()));
    const QString mask = QDir::fromNativeSeparators(fileMask);
    const qsizetype slash = mask.lastIndexOf(QLatin1Char('/'));
    const QString nameMask = slash < 0 ? mask : mask.mid(slash + 1);
    const QDir from(slash < 0 ? base.absolutePath() : base.absoluteFilePath(mask.left(slash)));
    const QString archivePath = QFileInfo(FileName).absoluteFilePath();

    QDir::Filters filters = QDir::Files | QDir::NoDotAndDotDot | QDir::System;
    if (searchAttr & faDirectory) filters |= QDir::Dirs;
    if (searchAttr & faHidden) filters |= QDir::Hidden;
    if (!(searchAttr & faSymLink)) filters |= QDir::NoSymLinks;
    QDirIterator it(from.absolutePath(), filters,
                    (searchAttr & faDirectory) ? QDirIterator::Subdirectories : QDirIterator::NoIteratorFlags);
    std::vector<Entry> found;
    while (it.hasNext()) {
        it.next();
        const QFileInfo fi = it.fileInfo();
        if (fi.absoluteFilePath() == archivePath) continue;
        const QString rel = base.relativeFilePath(QDir::cleanPath(fi.absoluteFilePath()));
        if (!exclusionMask.isEmpty() && (rtl::MatchesMask(fi.fileName(), exclusionMask) ||
                                         rtl::MatchesMask(rel, QDir::fromNativeSeparators(exclusionMask))))
            continue;
        const bool wanted = fi.isDir() || matches(fi.fileName(), nameMask);
        // a stored name never leads out of the folder it is extracted into
        if (wanted && (rel == QLatin1String("..") || rel.startsWith(QLatin1String("../")) || QDir::isAbsolutePath(rel)))
            throw rtl::Exception(QStringLiteral("Файл %1 лежит вне базовой папки архива %2: архив не изменён")
                                     .arg(QDir::toNativeSeparators(fi.absoluteFilePath()),
                                          QDir::toNativeSeparators(base.absolutePath())));
        if (fi.isDir())
            found.push_back({QString(), rel + QLatin1Char('/')});
        else if (wanted)
            found.push_back({fi.absoluteFilePath(), rel});
    }
    std::sort(found.begin(), found.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });

    RunState st;
    st.zip = this;
    st.entries = std::move(found);

    // libzip never opens the archive by name: the archive there is read
    // whole through the reader (no link planted in a folder others may
    // write, or below one, is gone through; a pipe holds nothing), libzip
    // writes the new archive into memory, and the writer puts it in place
    // of the name in one step (the same care at the name). A cancelled or
    // failed run leaves the file as it was.
    // The folder is held open from the read to the write: one a member
    // renames away and replaces with a link meanwhile takes nothing elsewhere.
    const rtl::TLibraryWriteName held(FileName);
    if (held.Path().isEmpty()) throw rtl::EFCreateError(rtl::FileWriteErrorText(FileName, held.Error()));
    const QString heldName = QFile::decodeName(held.Path());
    QByteArray before;
    if (!FCreate) {
        const int fd = rtl::OpenForReading(heldName);
        if (fd < 0 && errno != ENOENT) throw rtl::EFOpenError(rtl::FileReadErrorText(FileName, errno));
        if (fd >= 0) {
            QFile in;
            const bool read = in.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle);
            if (read) before = in.readAll();
            const int error = errno;
            if (!read || in.error() != QFileDevice::NoError) {
                if (!read) ::close(fd);
                throw rtl::EFOpenError(rtl::FileReadErrorText(FileName, error ? error : EIO));
            }
        }
    }
    zip_error_t openError;
    zip_error_init(&openError);
    zip_source_t* memory = zip_source_buffer_create(before.isEmpty() ? nullptr : before.constData(),
                                                    zip_uint64_t(before.size()), 0, &openError);
    zip_t* za = nullptr;
    if (memory) {
        zip_source_keep(memory); // kept past zip_close: it holds the new archive then
        za = zip_open_from_source(memory, ZIP_CREATE | (before.isEmpty() ? ZIP_TRUNCATE : 0), &openError);
    }
    if (!za) {
        const QString text = QString::fromLocal8Bit(zip_error_strerror(&openError));
        zip_error_fini(&openError);
        if (memory) zip_source_free(memory);
        throw rtl::Exception(QStringLiteral("Ошибка создания архива ") + FileName + QStringLiteral(": ") + text);
    }
    zip_error_fini(&openError);
    struct Kept {
        zip_source_t* source;
        ~Kept() { zip_source_free(source); }
    } kept{memory};
    QString refusal; // a member the reader refused: its words
    auto fail = [za](const QString& what) {
        const QString text = QString::fromLocal8Bit(zip_error_strerror(zip_get_error(za)));
        zip_discard(za);
        throw rtl::Exception(what + QStringLiteral(": ") + text);
    };
    // The entries there are, by their stored bytes (libzip's own lookup compares names as it
    // decodes them, reading OEM names as CP437, so it cannot find them).
    QHash<QByteArray, zip_uint64_t> present;
    const zip_int64_t count = zip_get_num_entries(za, 0);
    for (zip_int64_t i = 0; i < count; ++i)
        if (const char* raw = zip_get_name(za, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW))
            present.insert(QByteArray(raw), static_cast<zip_uint64_t>(i));
    QSet<QByteArray> stored; // two files of one call never share a stored name
    for (const Entry& e : st.entries) {
        const StoredName name = storedName(e.name);
        if (stored.contains(name.bytes)) {
            zip_discard(za);
            throw rtl::Exception(QStringLiteral("Файлы с именем %1 не различимы в архиве %2: архив не изменён")
                                     .arg(e.name, FileName));
        }
        stored.insert(name.bytes);
        // an entry of the same stored name, from an earlier call, is replaced
        const auto there = present.constFind(name.bytes);
        zip_int64_t index = there == present.cend() ? -1 : static_cast<zip_int64_t>(*there);
        if (e.path.isEmpty()) {
            if (index < 0) index = zip_dir_add(za, name.bytes.constData(), name.encoding);
        } else {
            zip_source_t* src = memberSource(za, e.path, &refusal);
            if (!src) fail(e.path);
            if (index >= 0) {
                if (zip_file_replace(za, static_cast<zip_uint64_t>(index), src, 0) < 0) index = -1;
            } else {
                index = zip_file_add(za, name.bytes.constData(), src, name.encoding);
            }
            if (index < 0)
                zip_source_free(src);
            else
                zip_set_file_compression(za, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, 1);
        }
        if (index < 0) fail(e.name);
    }
    zip_register_progress_callback_with_state(za, 0.001, onProgress, nullptr, &st);
    zip_register_cancel_callback_with_state(za, onCancel, nullptr, &st);
    if (zip_close(za) != 0) {
        zip_error_t* err = zip_get_error(za);
        const bool cancelled = zip_error_code_zip(err) == ZIP_ER_CANCELLED;
        const QString text = QString::fromLocal8Bit(zip_error_strerror(err));
        zip_discard(za);
        if (st.error) std::rethrow_exception(st.error);
        if (cancelled) return false;
        if (!refusal.isEmpty())
            throw rtl::EFOpenError(refusal + QStringLiteral(" Архив \"%1\" не изменён.").arg(rtl::VisibleFileName(FileName)));
        throw rtl::Exception(QStringLiteral("Ошибка создания архива ") + FileName + QStringLiteral(": ") + text);
    }
    // the archive libzip made, put in place of the name by the writer (an
    // archive left with no entries is made by no one: libzip removes it)
    QByteArray after;
    bool made = false;
    if (zip_source_open(memory) == 0) {
        made = true;
        char buf[65536];
        for (zip_int64_t n; (n = zip_source_read(memory, buf, sizeof buf)) > 0;) after.append(buf, qsizetype(n));
        made = zip_error_code_zip(zip_source_error(memory)) == ZIP_ER_OK;
        zip_source_close(memory);
    }
    if (made && !after.isEmpty() && (FCreate || after != before)) {
        try {
            rtl::WriteFileAtomic(heldName, after);
        } catch (const rtl::EFCreateError& e) {
            // said with the archive's own name, not the held folder's
            QString text = e.Message();
            throw rtl::EFCreateError(text.replace(heldName, FileName));
        }
    }
    FCreate = false;
    if (st.error) std::rethrow_exception(st.error); // raised at the very end: the archive is whole
    // The end of the last file and of the run.
    if (!st.ended) st.progress(1.0);
    return true;
}

} // namespace zembo
