// Folder search (TFileSearch with the file attribute constants) and application events for
// scripts.
#include "support/FsRttiUnits.h"
#include "support/ZipForge.h"

#include "rtl/DateUtils.h"
#include "rtl/SysUtils.h"
#include "script/fsBind.h"

#include <QEvent>
#include <QCoreApplication>
#include <QDir>
#include <QPointer>
#include <QFile>
#include <QFileInfo>
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>

#include <utility>
#include <vector>

namespace zembo {

namespace {
using fs::Variant;

constexpr int kNoMoreFiles = 18, kPathNotFound = 3;

// One directory search: the entries of a folder that match a mask and an attribute filter.
class TFileSearch {
public:
    QString Name;
    int Time = 0;
    int Size = 0;
    int Attr = 0;

    // The names are matched against the mask as the folder gives them, and only a match is
    // looked at further (its kind) and kept: a folder of many files another mask names costs
    // the reading of its names. The matches come in name order (capitals first, as before).
    int FindFirst(const QString& path, int attr) {
        FindClose();
        const QString p = QDir::fromNativeSeparators(path);
        const qsizetype slash = p.lastIndexOf(QLatin1Char('/'));
        const QString folder = slash < 0 ? QStringLiteral(".") : (slash == 0 ? QStringLiteral("/") : p.left(slash));
        const QString mask = slash < 0 ? p : p.mid(slash + 1);
        const QDir dir(folder);
        if (!dir.exists()) return kPathNotFound;
        const bool all = mask.isEmpty() || mask == u"*.*" || mask == u"*";
        DIR* d = ::opendir(QFile::encodeName(dir.path()).constData());
        if (!d) return FindNext();
        struct CloseDir {
            DIR* d;
            ~CloseDir() { ::closedir(d); }
        } closeDir{d};
        std::vector<QString> names;
        while (const dirent* e = ::readdir(d)) {
            const char* n = e->d_name;
            if (n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0))) continue;
            if (n[0] == '.' && !(attr & faHidden)) continue;
            const QString name = QFile::decodeName(n);
            // a name that is not text in the file system's encoding names nothing the
            // script could open again (its decoding is another name): not listed
            if (QFile::encodeName(name) != QByteArrayView(n)) continue;
            if (all || rtl::MatchesMask(name, mask)) names.push_back(name);
        }
        std::sort(names.begin(), names.end(), [](const QString& a, const QString& b) { return a.compare(b) < 0; });
        for (const QString& name : names) {
            const QFileInfo fi(dir, name);
            // a link only with faSymLink, but a link to nothing always (as a system entry);
            // a folder (or a link to one) only with faDirectory; files, FIFOs, sockets and
            // devices always
            if (fi.isSymLink() && fi.exists() && !(attr & faSymLink)) continue;
            if (fi.isDir() && !(attr & faDirectory)) continue;
            FFound.push_back(fi);
        }
        return FindNext();
    }
    int FindNext() {
        if (FNext >= FFound.size()) return kNoMoreFiles;
        const QFileInfo& fi = FFound[FNext++];
        Name = fi.fileName();
        Size = int(std::min<qint64>(fi.size(), 0x7FFFFFFF));
        QDateTime t = fi.lastModified();
        // a link whose file is gone or out of this user's reach has the
        // link's own time: a name planted in a shared folder never stops
        // the search of the folder
        struct stat st {};
        if (!t.isValid() && ::lstat(QFile::encodeName(fi.filePath()).constData(), &st) == 0)
            t = QDateTime::fromSecsSinceEpoch(st.st_mtim.tv_sec);
        Time = t.isValid() ? rtl::DateTimeToFileDate(rtl::EncodeDateTime(t.date().year(), t.date().month(),
                                                                         t.date().day(), t.time().hour(),
                                                                         t.time().minute(), t.time().second(), 0))
                           : 0;
        Attr = (fi.isDir() ? faDirectory : faArchive) | (fi.isWritable() ? 0 : faReadOnly) |
               (fi.isHidden() ? faHidden : 0) | (fi.isSymLink() ? faSymLink : 0);
        return 0;
    }
    void FindClose() {
        FFound.clear();
        FNext = 0;
    }

private:
    std::vector<QFileInfo> FFound;
    size_t FNext = 0;
};

// The application's message event: the handler runs with no arguments once for every message
// the event loop takes from its queue (window-system input, timers, posted events); it cannot
// stop the message. Events one object sends another synchronously are no messages.
// Made with an owner, it is deleted with it (a child of the owner stands for it there).
struct TApplicationEvents {
    QPointer<QObject> owner;
    bool owned = false;
    QObject* anchor = nullptr;
    TApplicationEvents() = default;
    TApplicationEvents(const TApplicationEvents&) = delete;
    TApplicationEvents& operator=(const TApplicationEvents&) = delete;
    ~TApplicationEvents() {
        if (QObject* a = std::exchange(anchor, nullptr)) {
            QObject::disconnect(a, nullptr, nullptr, nullptr);
            delete a;
        }
    }
    static TApplicationEvents* Make(QObject* owner) {
        auto* e = new TApplicationEvents;
        e->owner = owner;
        e->owned = owner != nullptr;
        if (owner) {
            e->anchor = new QObject(owner);
            QObject::connect(e->anchor, &QObject::destroyed, [e] {
                e->anchor = nullptr;
                fs::ForgetObject(e); // the references scripts hold die with it
                delete e;
            });
        }
        return e;
    }
};

bool isQueuedMessage(const QEvent* e) {
    // the program's own quit is no message: it ends the loop, whatever a handler would do
    if (e->type() == QEvent::Quit) return false;
    if (e->spontaneous()) return true;
    switch (e->type()) {
    case QEvent::Timer:
    case QEvent::ZeroTimerEvent:
    case QEvent::MetaCall:
    case QEvent::DeferredDelete:
    case QEvent::UpdateRequest:
    case QEvent::LayoutRequest:
    case QEvent::SockAct:
        return true;
    default:
        return e->type() >= QEvent::User && e->type() <= QEvent::MaxUser;
    }
}

class TfsApplicationEvents : public fs::TfsCustomEvent, public QObject {
public:
    TfsApplicationEvents(const Variant& obj, const fs::TfsHandler& h) : TfsCustomEvent(obj, h) {}
    void Connect() override {
        if (!fs::ObjectOf<TApplicationEvents>(Object()) || !QCoreApplication::instance()) return;
        QCoreApplication::instance()->installEventFilter(this);
    }
    void Disconnect() override {
        if (QCoreApplication::instance()) QCoreApplication::instance()->removeEventFilter(this);
    }
    bool eventFilter(QObject* receiver, QEvent* e) override {
        // a handler that pumps messages itself is not entered again from inside
        if (FInHandler || !isQueuedMessage(e)) return false;
        const TApplicationEvents* self = fs::ObjectOf<TApplicationEvents>(Object());
        if (!self || (self->owned && !self->owner)) return false;
        struct Entered {
            bool& flag;
            ~Entered() { flag = false; }
        } entered{FInHandler = true};
        CallHandlerFor(receiver, {});
        return false;
    }

private:
    bool FInHandler = false;
};
} // namespace

TFsFileSearchRtti::TFsFileSearchRtti() {
    fs::TfsScript* u = Begin();
    fs::Class<TFileSearch>(u, QStringLiteral("TFileSearch"), QStringLiteral("TObject"), "a file search")
        .constructor("constructor Create", [] { return new TFileSearch; })
        .method("function FindFirst(const Path: string; Attr: Integer): Integer", &TFileSearch::FindFirst)
        .method("function FindNext: Integer", &TFileSearch::FindNext)
        .method("procedure FindClose", &TFileSearch::FindClose)
        .property(QStringLiteral("Name"), QStringLiteral("String"), [](TFileSearch& s) { return s.Name; })
        .property(QStringLiteral("Time"), QStringLiteral("Integer"), [](TFileSearch& s) { return s.Time; })
        .property(QStringLiteral("Size"), QStringLiteral("Integer"), [](TFileSearch& s) { return s.Size; })
        .property(QStringLiteral("Attr"), QStringLiteral("Integer"), [](TFileSearch& s) { return s.Attr; });
    for (auto [n, v] : {std::pair{"faReadOnly", faReadOnly},
                        {"faHidden", faHidden},
                        {"faSysFile", faSysFile},
                        {"faVolumeID", faVolumeID},
                        {"faDirectory", faDirectory},
                        {"faArchive", faArchive},
                        {"faSymLink", faSymLink},
                        {"faAnyFile", faAnyFile}})
        u->AddConst(QString::fromLatin1(n), QStringLiteral("Integer"), Variant(v));
    End(u);
}

TFsAppEventsRtti::TFsAppEventsRtti() {
    fs::TfsScript* u = Begin();
    fs::Class<TApplicationEvents>(u, QStringLiteral("TApplicationEvents"), QStringLiteral("TComponent"),
                                  "application events")
        .constructor("constructor Create(AOwner: TComponent)",
                     [](const Variant& owner) { return TApplicationEvents::Make(OwnerArg(owner)); })
        .event(QStringLiteral("OnMessage"), [](const Variant& obj, const fs::TfsHandler& h) -> fs::TfsCustomEvent* {
            return new TfsApplicationEvents(obj, h);
        });
    End(u);
}

} // namespace zembo
