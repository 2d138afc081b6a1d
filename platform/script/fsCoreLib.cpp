// The engine's core library: routines and classes every script can use.
#include "fsEngine.h"
#include "script/fsBind.h"
#include "script/fsUI.h"

#include "olecom/OleCom.h"
#include "rtl/ConsoleTool.h"
#include "rtl/DateUtils.h"
#include "rtl/Exception.h"
#include "rtl/FileTexts.h"
#include "rtl/FileWrite.h"
#include "rtl/Paths.h"
#include "rtl/StringList.h"
#include "rtl/SysUtils.h"

#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QThread>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace fs {

namespace {
// Only the address of this byte counts. No other object in the process can share it, so it makes a
// unique tag without a registry of numbers or names.
const char kOwnerToken = 0;
} // namespace
// Exposes the token as an opaque pointer, to be compared by address and never read through. The
// pointer itself is const too, so the identity cannot change while the process runs.
const void* const kCoreLibOwner = &kOwnerToken;

// ---- dialogs --------------------------------------------------------------------------------

void TfsConsoleUI::ShowMessage(const QString& Text) {
    // each line after the first indented: no text a message quotes starts a line of its own
    QByteArray b = rtl::console::MessageLines(Text).toUtf8();
    // Written by length, not as a C string, so a zero character inside the message does not cut it
    // short.
    std::fwrite(b.constData(), 1, size_t(b.size()), stdout);
    std::fputc('\n', stdout);
    // When stdout is a pipe or a file it is fully buffered. The flush puts the message out now, in
    // order with whatever the script or another process prints next.
    std::fflush(stdout);
}

// Answers without asking anyone: it prints the text and picks one of the offered buttons by a
// fixed preference. Buttons is a bit mask with one bit per TMsgDlgButtons member, as setMask
// builds it; the dialog type plays no part in the choice.
int TfsConsoleUI::MessageDlg(const QString& Text, int, int Buttons) {
    ShowMessage(Text);
    // Bit numbers in order of preference: OK, Yes, Cancel, No, then the rest as they are declared.
    // Bit 10 (mbHelp) is left out because it is no answer to a question.
    static const int order[] = {2, 0, 3, 1, 4, 5, 6, 7, 8, 9};
    // Indexed by the button's bit number, giving the matching mr constant, so it has to stay in
    // step with both the TMsgDlgButtons list and the mr values registered below. For [mbYes, mbNo]
    // the mask is 3: bit 2 is not set, bit 0 is, and result[0] = 6 is mrYes.
    static const int result[] = {6, 7, 1, 2, 3, 4, 5, 8, 9, 10, 0};
    for (int b : order)
        if (Buttons & (1 << b)) return result[b];
    // Reached when none of the bits in order is set, such as an empty set or mbHelp alone; the
    // answer is then mrOk.
    return 1;
}

// Reports consent and leaves the value as it came in, so without a user interface the script goes
// on with its own default.
bool TfsConsoleUI::InputQuery(const QString&, const QString&, QString&) { return true; }

// Every dialog routine asks here at the moment of the call and keeps no pointer, so a user
// interface set later takes effect for scripts that are already loaded. The result is never null:
// the console stands in when the engine has none.
TfsUI* ScriptUI() {
    static TfsConsoleUI console; // stateless
    return engine().ui ? engine().ui : &console;
}
// Stores the bare pointer in the engine and takes no ownership, so the object must outlive its use
// here. Null brings the console answers back.
void SetScriptUI(TfsUI* UI) { engine().ui = UI; }

// ---- host classes ---------------------------------------------------------------------------

namespace {

// The C++ side of the script class TList. Items are Variants, so one list may mix numbers, strings
// and object references; indexes are checked by the registered methods, not here.
struct TListObj {
    VariantList items;
};

// Streams are QIODevices so that host code can take them with ObjectOf<QIODevice>.
class TMemoryStreamObj : public QBuffer {
public:
    // A QBuffer refuses reads and writes until it is opened. Opening it here lets a script use the
    // stream right after Create, and reopen() restores the same state whenever the content is
    // replaced.
    TMemoryStreamObj() { open(QIODevice::ReadWrite); }
};
// Inherits the QFile constructors and adds nothing. The file is opened in openSharedFileStream
// from a descriptor that is already checked, not by name.
class TFileStreamObj : public QFile {
public:
    using QFile::QFile;
};

// These are the bits of a TFileStream mode: access in the lowest two, the share mode in the 0xF0
// nibble, creation in the high byte. They do not overlap, so creating with exclusive use is 0xFF00
// or 0x10 = 0xFF10. The script constants registered for TFileStream carry the same values.
constexpr int kFmCreate = 0xFF00, kFmShareExclusive = 0x10, kFmShareDenyWrite = 0x20;

// A file stream opened with fmShareExclusive or fmShareDenyWrite keeps others
// that ask the same from opening the file while it lives: a lock on the
// whole file, held by this open file (not by the process, so another stream
// of the same script is refused too), dropped when the stream is freed or
// its process ends; the file server of a network folder keeps it for all
// machines. An exclusive stream takes a write lock, or a read lock when it
// only reads; one that denies writing takes a read lock (a write lock when
// it only writes): two readers that deny writing go together. Programs that
// ask for no share mode are not kept out. A file held elsewhere fails the
// opening at once; fmCreate empties the file only once it is held.
//
// Such a file is the lock of a folder that several users may write (an
// outgoing folder): one that fmCreate makes is opened for reading and
// writing by every user who may write its folder (the group's and the
// others' bits follow the folder's, whatever the umask), so that a lock a
// killed run of one user left never keeps another out. A file that cannot
// be made is a failed write: the file's name and the system's reason.
//
// Without lock: a stream without a share mode in a folder another user may
// write, opened with the same care (no link gone through, a regular file,
// another's file not emptied) and no lock.
QIODevice* openSharedFileStream(const QString& name, int mode, bool lock = true) {
    // All eight high bits must be set, so a stray bit in that byte does not turn an opening into a
    // creation.
    const bool create = (mode & kFmCreate) == kFmCreate;
    // The access bits of kFmCreate are 0, which alone would mean read only. A created file is
    // therefore given read and write access (2) explicitly.
    const int access = create ? 2 : mode & 3;
    const bool exclusive = (mode & 0xF0) == kFmShareExclusive;
    // The system grants a write lock only on a descriptor open for writing and a read lock only on
    // one open for reading; any other pair fails with EBADF. That is why the access mode can
    // override the share mode: 0x20 with access 1 takes a write lock, 0x10 with access 0 a read
    // lock.
    const short type = exclusive ? (access == 0 ? F_RDLCK : F_WRLCK) : (access == 1 ? F_WRLCK : F_RDLCK);
    // Picks the exception class by what the script asked for, so creation fails as EFCreateError
    // and opening as EFOpenError. Both descend from EStreamError on the script side, so one
    // handler can catch either. It always throws, and the code after its calls relies on that.
    const auto raise = [&](const QString& reason) {
        if (create) throw rtl::EFCreateError(rtl::CannotCreateFileText(name, reason));
        throw rtl::EFOpenError(rtl::CannotOpenFileText(name, reason));
    };
    // A file another holds is said in the operator's language, naming the
    // file; scripts tell it from other failures by "занят другим процессом".
    const auto raiseHeld = [&] {
        // Scripts recognise this case by the wording, so a change to the text changes what their
        // handlers see.
        const QString text = QStringLiteral("Файл \"%1\" занят другим процессом").arg(name);
        if (create) throw rtl::EFCreateError(text);
        throw rtl::EFOpenError(text);
    };
    // The system calls below take bytes in the file system's encoding, not a QString. One encoded
    // path serves both the opening and the later check of the name, so the two cannot differ.
    const QByteArray path = QFile::encodeName(name);
    // O_CLOEXEC keeps the descriptor out of programs started later. The lock belongs to the open
    // file, so an inherited copy would keep it alive after the stream is freed. O_TRUNC is left
    // out on purpose: emptying has to wait until the lock is held.
    const int flags = (access == 1 ? O_WRONLY : access == 2 ? O_RDWR : O_RDONLY) | O_CLOEXEC | O_NOCTTY;
    // A file fmCreate makes: read and write for the owner, reading for all
    // (a reader of the folder is not shut out), writing for the group and
    // the others as far as they may write the folder.
    mode_t newMode = 0644;
    // The starting mode 0644 gains rights from the folder. A folder with mode 0775 gives 0644 |
    // 0060 = 0664, one with 0777 gives 0666.
    if (create) {
        struct stat folder;
        // If the folder cannot be examined the mode stays 0644, and the opening itself then
        // reports what is wrong with the path.
        if (::stat(QFile::encodeName(QFileInfo(name).absolutePath()).constData(), &folder) == 0) {
            if (folder.st_mode & S_IWGRP) newMode |= 0060;
            if (folder.st_mode & S_IWOTH) newMode |= 0006;
        }
    }
    // A file another user has just made may be his alone until he has set
    // its mode: a refusal is tried again for a moment.
    bool created = false;
    // Returns a descriptor, or a negative value with errno still set for the caller. It also sets
    // created, which later decides whether an existing file may be emptied.
    const auto openOrCreate = [&] {
        int fd;
        // An existing file is opened once without retries; the wait below concerns only files that
        // are being made.
        if (!create) return rtl::OpenShared(path, flags);
        // At most 20 pauses of 5 ms, so about a tenth of a second in all before the refusal is
        // passed on.
        for (int refused = 0;; ++refused) {
            fd = rtl::OpenOrCreateShared(path, flags, newMode, &created);
            // Only EACCES is worth another try. Any other error returns at once, and errno is read
            // directly after the call, before anything can overwrite it.
            if (fd >= 0 || errno != EACCES || refused >= 20) return fd;
            ::usleep(5000);
        }
    };
    // One round opens, locks, then checks that the name still leads to the locked file. A round
    // that loses that last check starts again from the opening, because a lock on the old file
    // says nothing about the new one.
    for (int attempt = 0;; ++attempt) {
        const int fd = openOrCreate();
        if (fd < 0) {
            // Saved first, since building the error text may itself change errno.
            const int error = errno;
            if (create) rtl::RaiseFileWriteError(name, error);
            raise(rtl::OsErrorText(error));
        }
        // Zeroed on purpose: start 0 with length 0 means the whole file however far it grows, and
        // the open-file form of the lock requires l_pid to be 0.
        struct flock fl {};
        fl.l_type = type;
        fl.l_whence = SEEK_SET;
        // F_OFD_SETLK does not wait, so a conflict comes back at once as an error. The classic
        // F_SETLK would not do: its locks belong to the process, so two streams of one script
        // would not exclude each other, and closing any descriptor of the file would drop them.
        if (lock && ::fcntl(fd, F_OFD_SETLK, &fl) != 0) {
            const int error = errno;
            ::close(fd);
            // EAGAIN and EACCES are the two codes a system may use for a conflicting lock. They
            // become the "held by another process" text that scripts look for; other failures keep
            // the system's own reason.
            if (error == EAGAIN || error == EACCES || error == EINTR) raiseHeld();
            raise(rtl::OsErrorText(error));
        }
        // A holder that removed the file before it let go leaves this stream
        // a file without a name: the name is opened again.
        struct stat a, b;
        // Device and inode together identify a file. Say this stream opened inode 10 and waits its
        // turn, while the holder deletes the name and closes: the lock on 10 succeeds, yet the
        // next process creates inode 11 under the same name and locks that. Both would believe
        // they hold the folder, so a mismatch sends this stream back to open the name again.
        // Without a lock only fstat has to succeed.
        if (::fstat(fd, &a) != 0 || (lock && (::stat(path.constData(), &b) != 0 || a.st_dev != b.st_dev ||
                                               a.st_ino != b.st_ino))) {
            ::close(fd);
            // Closing the descriptor has already dropped the lock on the nameless file, so the new
            // round starts clean. The bound keeps a name that is constantly replaced from looping
            // for ever; after that the file counts as held.
            if (attempt < 100) continue;
            raiseHeld();
        }
        // In a folder another user may write, a file this stream did not
        // make is emptied only when it is this user's own and has no other
        // name; another's file with content in it is left as it is.
        if (create && !created && rtl::OthersMayWriteFolder(QFile::encodeName(QFileInfo(name).absolutePath())) &&
            !rtl::OwnSingleFile(fd) && a.st_size > 0) {
            ::close(fd);
            // This has to come before ftruncate, as nothing could bring the content back
            // afterwards. An empty file passes the test above because emptying it loses nothing.
            raise(QStringLiteral("файл принадлежит другому пользователю или имеет другие имена"));
        }
        // This is where creation empties an older file, for locked and unlocked streams alike. It
        // follows the lock, so a file someone else is using keeps its content when the attempt is
        // refused.
        if (create && ::ftruncate(fd, 0) != 0) {
            const int error = errno;
            ::close(fd);
            rtl::RaiseFileWriteError(name, error);
        }
        // Owned by the unique_ptr until the end, so the object is freed if an exception leaves the
        // function. The name is given for the object's own use; the descriptor is what gets
        // opened.
        auto f = std::make_unique<TFileStreamObj>(name);
        // The mode must agree with the flags the descriptor was opened with. AutoCloseHandle
        // passes the descriptor to the QFile: freeing the stream closes it, and with it goes the
        // lock. If this open fails the handover has not taken place, hence the close by hand.
        if (!f->open(fd,
                     access == 1   ? QIODevice::WriteOnly
                     : access == 2 ? QIODevice::ReadWrite
                                   : QIODevice::ReadOnly,
                     QFileDevice::AutoCloseHandle)) {
            ::close(fd);
            raise(rtl::OpenFailureReason(*f));
        }
        // From here the caller owns the stream, and the lock lasts as long as the object does.
        return f.release();
    }
}

using rtl::TStringList;

// Turns a script argument into the string list behind it. A null result becomes a script exception
// here, so callers such as AddStrings can dereference the result without a test of their own.
TStringList* SL(const Variant& inst) {
    auto* s = ObjectArg<TStringList>(inst, QStringLiteral("TStrings"));
    if (!s) throw rtl::Exception(QStringLiteral("Access violation: object is not a string list"));
    return s;
}

// The stream counterpart of SL(). It asks for QIODevice, the common base of memory and file
// streams, so LoadFromStream, SaveToStream and CopyFrom accept either kind.
QIODevice* ST(const Variant& inst) {
    auto* s = ObjectArg<QIODevice>(inst, QStringLiteral("TStream"));
    if (!s) throw rtl::Exception(QStringLiteral("Access violation: object is not a stream"));
    return s;
}

// Turns a Pascal set argument into a bit mask. A set may arrive as an array of member numbers or
// as a ready mask: [0, 1] gives 1 | 2 = 3, and the integer 3 gives the same.
int setMask(const Variant& v) {
    if (v.IsArray()) {
        int m = 0;
        // The array's own bounds are used because they need not start at 0. An empty array runs no
        // round and gives 0, the empty set.
        for (int k = rtl::VarArrayLowBound(v, 1); k <= rtl::VarArrayHighBound(v, 1); ++k)
            m |= 1 << (v.Item(k).ToInteger() & 31);
        return m;
    }
    // An unassigned value counts as the empty set; anything else has to convert to an integer and
    // is taken as the mask itself.
    return v.IsEmpty() ? 0 : v.ToInteger();
}

// Gives an empty string instead of failing when the value has no script class, so it can be used
// while building error texts.
QString className(const Variant& o) { return ObjectClass(o) ? ObjectClass(o)->Name() : QString(); }

// owned components: the named children of a Qt object, in creation order
QList<QObject*> components(const Variant& o) {
    // Only direct children count, and only named ones: helper objects without a name, or with Qt's
    // internal "qt_" prefix, stay hidden from scripts. ComponentCount and Components both use this
    // list, so their numbering agrees.
    QList<QObject*> out;
    if (QObject* q = ObjectQObject(o))
        for (QObject* ch : q->children())
            if (!ch->objectName().isEmpty() && !ch->objectName().startsWith(QLatin1String("qt_"))) out << ch;
    return out;
}

// The sign is tested first, because a negative index cast to size_t would become a huge number.
// Valid indexes run from 0 to size - 1; a caller that may also append passes size + 1.
void checkIndex(int i, size_t size) {
    if (i < 0 || size_t(i) >= size) throw rtl::EListError(QStringLiteral("List index out of bounds (%1)").arg(i));
}

// The equality used by TList.IndexOf and Remove. Interface values are equal only when both are
// interfaces with the same pointer; an interface never equals a plain value. Everything else is
// compared by value.
bool sameItem(const Variant& x, const Variant& y) {
    if (x.IsDispatch() || y.IsDispatch()) return x.IsDispatch() && y.IsDispatch() && x.ToDispatch() == y.ToDispatch();
    return rtl::VarSameValue(x, y);
}

// QBuffer ignores setData while it is open, so the order close, set, open is required. Opening for
// ReadWrite keeps the new content and puts the position at 0.
void reopen(QBuffer& b, const QByteArray& data) {
    b.close();
    b.setData(data);
    b.open(QIODevice::ReadWrite);
}

// Registers the script classes on the unit. Each Pascal header gives the signature a script sees,
// the callable beside it does the work, and the third argument names the ancestor. Ancestors come
// before their descendants throughout, and a new class should keep to that.
void registerClasses(TfsScript* u) {
    // The root of the hierarchy, hence the empty ancestor name. Free and ClassName take the raw
    // Variant and not a typed object, because they must work for whatever class the value belongs
    // to.
    Class<QObject>(u, QStringLiteral("TObject"), QString())
        .method("procedure Free", [](const Variant& o) { FreeObject(o); })
        .method("function ClassName: String", [](const Variant& o) {
            // Exceptions are asked through exceptionObjectClass, since the name of an exception
            // object may be finer than the registered class that its binding gives. A value
            // without a class gives an empty name.
            if (TfsClassVariable* k = ObjectClass(o))
                return k->InheritsFrom(QStringLiteral("Exception")) ? exceptionObjectClass(o) : k->Name();
            return QString();
        });

    // Assign is declared this high so that descendants inherit it, yet the copying works between
    // string lists only.
    Class<TStringList>(u, QStringLiteral("TPersistent"), QStringLiteral("TObject"))
        .method("procedure Assign(Source: TPersistent)", [](const Variant& o, const Variant& src) {
            // Both sides are resolved before anything is changed. If either is not a string list,
            // the error names both classes, with "nil" for a source that has none, and the target
            // keeps its content.
            auto* d = ObjectOf<TStringList>(o);
            auto* s = ObjectArg<TStringList>(src, QStringLiteral("TStrings"));
            if (!d || !s)
                throw rtl::Exception(QStringLiteral("Cannot assign %1 to %2")
                                         .arg(ObjectClass(src) ? className(src) : QStringLiteral("nil"), className(o)));
            d->Assign(*s);
        });

    // Components are Qt objects seen through their names and parents. The accessors test for a
    // null QObject first, so a value without one reads as an empty name or no owner, and setting
    // its name does nothing.
    Class<QObject>(u, QStringLiteral("TComponent"), QStringLiteral("TPersistent"))
        .property(
            QStringLiteral("Name"), QStringLiteral("String"),
            [](const Variant& o) {
                QObject* q = ObjectQObject(o);
                return q ? q->objectName() : QString();
            },
            [](const Variant& o, const QString& v) {
                if (QObject* q = ObjectQObject(o)) q->setObjectName(v);
            })
        .property(QStringLiteral("Owner"), QStringLiteral("TComponent"),
                  [](const Variant& o) {
                      QObject* q = ObjectQObject(o);
                      // The Qt parent plays the part of the owner. An object without a parent is
                      // passed on as a null pointer to WrapQObject.
                      return WrapQObject(q ? q->parent() : nullptr);
                  })
        .property(QStringLiteral("ComponentCount"), QStringLiteral("Integer"),
                  [](const Variant& o) { return int(components(o).size()); })
        .indexProperty(QStringLiteral("Components"), QStringLiteral("Integer"), QStringLiteral("TComponent"),
                       [](const Variant& o, int i) {
                           // The list is built afresh on each access, so an index is good only
                           // until a child is added, removed or renamed. A script that frees
                           // components in a loop should therefore count downwards.
                           QList<QObject*> l = components(o);
                           if (i < 0 || i >= l.size())
                               throw rtl::EListError(QStringLiteral("List index out of bounds (%1)").arg(i));
                           return WrapQObject(l[i]);
                       })
        .method("function FindComponent(const AName: String): TComponent", [](const Variant& o, const QString& name) {
            // Searches the whole subtree, unlike Components, which shows direct children. Names
            // are compared without regard to case, as Pascal identifiers are, and the first match
            // wins.
            if (QObject* q = ObjectQObject(o))
                for (QObject* ch : q->findChildren<QObject*>())
                    if (ch->objectName().compare(name, Qt::CaseInsensitive) == 0) return WrapQObject(ch);
            // No match gives an unassigned value, not an exception, so scripts can test the result
            // with Assigned.
            return Variant();
        });

    // The base of all script exceptions. The classes in the table after it are added by name and
    // ancestor alone and inherit this constructor and the Message property.
    Class<rtl::Exception>(u, QStringLiteral("Exception"), QStringLiteral("TObject"))
        .constructor("constructor Create(Msg: String)",
                     [](TfsClassVariable* k, const QString& msg) {
                         // The class the script named arrives in k, so EAbort.Create, although it
                         // runs this inherited constructor, makes an exception called EAbort.
                         // Without a class the name falls back to Exception.
                         return makeExceptionObject(k ? k->Name() : QStringLiteral("Exception"), msg);
                     })
        .property(
            QStringLiteral("Message"), QStringLiteral("String"),
            [](const Variant& o) {
                auto* e = ObjectOf<rtl::Exception>(o);
                return e ? e->Message() : QString();
            },
            [](const Variant& o, const QString& v) {
                if (auto* e = ObjectOf<rtl::Exception>(o)) e->SetMessage(v);
            });
    // the platform's exception classes, each after its ancestor
    for (auto [name, ancestor] :
         std::initializer_list<std::pair<const char*, const char*>>{{"EAbort", "Exception"},
                                                                    {"EConvertError", "Exception"},
                                                                    {"EVariantError", "Exception"},
                                                                    {"EVariantTypeCastError", "EVariantError"},
                                                                    {"EVariantInvalidOpError", "EVariantError"},
                                                                    {"EVariantBadIndexError", "EVariantError"},
                                                                    {"EVariantArrayCreateError", "EVariantError"},
                                                                    {"EVariantOverflowError", "EVariantError"},
                                                                    {"EVariantInvalidArgError", "EVariantError"},
                                                                    {"EVariantBadVarTypeError", "EVariantError"},
                                                                    {"EVariantNotAnArrayError", "EVariantError"},
                                                                    {"EVariantArrayLockedError", "EVariantError"},
                                                                    {"EVariantRangeCheckError", "EVariantError"},
                                                                    {"EExternal", "Exception"},
                                                                    {"EAccessViolation", "EExternal"},
                                                                    {"EMathError", "EExternal"},
                                                                    {"EZeroDivide", "EMathError"},
                                                                    {"EInvalidOp", "EMathError"},
                                                                    {"EOverflow", "EMathError"},
                                                                    {"EUnderflow", "EMathError"},
                                                                    {"EIntError", "EExternal"},
                                                                    {"EDivByZero", "EIntError"},
                                                                    {"ERangeError", "EIntError"},
                                                                    {"EIntOverflow", "EIntError"},
                                                                    {"EInvalidCast", "Exception"},
                                                                    {"EListError", "Exception"},
                                                                    {"EStringListError", "EListError"},
                                                                    {"EStreamError", "Exception"},
                                                                    {"EFOpenError", "EStreamError"},
                                                                    {"EFCreateError", "EStreamError"},
                                                                    {"EReadError", "EStreamError"},
                                                                    {"EWriteError", "EStreamError"},
                                                                    {"EInOutError", "Exception"},
                                                                    {"EHeapException", "Exception"},
                                                                    {"EOutOfMemory", "EHeapException"},
                                                                    {"EMaskException", "Exception"},
                                                                    {"EOleError", "Exception"},
                                                                    {"EOleSysError", "EOleError"},
                                                                    {"EOleException", "EOleSysError"}})
        u->AddClass(QString::fromLatin1(name), QString::fromLatin1(ancestor));

    // TStrings / TStringList on the runtime's string list
    Class<TStringList>(u, QStringLiteral("TStrings"), QStringLiteral("TPersistent"), "a string list")
        .method("function Add(const S: string): Integer", &TStringList::Add)
        .method("function AddObject(const S: string; AObject: TObject): Integer",
                [](TStringList& s, const QString& x, const Variant& obj) { return s.AddObject(x, StoredObject(obj)); })
        .method("procedure AddStrings(Strings: TStrings)",
                [](TStringList& s, const Variant& other) { s.AddStrings(*SL(other)); })
        .method("procedure Insert(Index: Integer; const S: string)", &TStringList::Insert)
        .method("procedure Delete(Index: Integer)", &TStringList::Delete)
        .method("procedure Clear", &TStringList::Clear)
        .method("procedure Exchange(Index1, Index2: Integer)", &TStringList::Exchange)
        .method("procedure Move(CurIndex, NewIndex: Integer)", &TStringList::Move)
        .method("function IndexOf(const S: string): Integer", &TStringList::IndexOf)
        .method("function IndexOfName(const Name: string): Integer", &TStringList::IndexOfName)
        .method("procedure LoadFromFile(const FileName: string)",
                [](TStringList& s, const QString& f) { s.LoadFromFile(f); })
        .method("procedure SaveToFile(const FileName: string)",
                [](TStringList& s, const QString& f) { s.SaveToFile(f); })
        .method("procedure LoadFromStream(Stream: TStream)",
                [](TStringList& s, const Variant& st) { s.LoadFromBytes(ST(st)->readAll()); })
        .method("procedure SaveToStream(Stream: TStream)",
                [](TStringList& s, const Variant& st) { ST(st)->write(s.SaveToBytes()); })
        .method("procedure BeginUpdate", &TStringList::BeginUpdate)
        .method("procedure EndUpdate", &TStringList::EndUpdate)
        .property(QStringLiteral("Text"), QStringLiteral("String"), &TStringList::Text, &TStringList::SetText)
        .property(QStringLiteral("CommaText"), QStringLiteral("String"), &TStringList::CommaText,
                  &TStringList::SetCommaText)
        .property(QStringLiteral("DelimitedText"), QStringLiteral("String"), &TStringList::DelimitedText,
                  &TStringList::SetDelimitedText)
        .property(QStringLiteral("Delimiter"), QStringLiteral("Char"), &TStringList::Delimiter,
                  [](TStringList& s, QChar c) {
                      // An empty Char arrives as a null QChar. It is ignored, because a list
                      // without a delimiter could not be split again; the previous one stays.
                      if (!c.isNull()) s.SetDelimiter(c);
                  })
        .property(QStringLiteral("QuoteChar"), QStringLiteral("Char"), &TStringList::QuoteChar,
                  [](TStringList& s, QChar c) {
                      // The same guard as for Delimiter: an empty value leaves the current quote
                      // character in place.
                      if (!c.isNull()) s.SetQuoteChar(c);
                  })
        .property(QStringLiteral("Count"), QStringLiteral("Integer"), &TStringList::Count)
        .defaultProperty(QStringLiteral("Strings"), QStringLiteral("Integer"), QStringLiteral("String"),
                         &TStringList::Strings, &TStringList::SetStrings)
        .indexProperty(QStringLiteral("Objects"), QStringLiteral("Integer"), QStringLiteral("TObject"),
                       [](TStringList& s, int i) {
                           // the list keeps the reference's token, never the address
                           return StoredObjectRef(s.Objects(i));
                       })
        .indexProperty(QStringLiteral("Names"), QStringLiteral("Integer"), QStringLiteral("String"),
                       &TStringList::Names)
        .indexProperty(QStringLiteral("Values"), QStringLiteral("String"), QStringLiteral("String"),
                       &TStringList::Values, &TStringList::SetValues)
        .indexProperty(QStringLiteral("ValueFromIndex"), QStringLiteral("Integer"), QStringLiteral("String"),
                       &TStringList::ValueFromIndex, &TStringList::SetValueFromIndex);

    // Adds construction, sorting and searching to what TStrings declares. Routines that take a
    // TStrings accept this class too, since both are bound to the same C++ type.
    Class<TStringList>(u, QStringLiteral("TStringList"), QStringLiteral("TStrings"), "a string list")
        .constructor("constructor Create", [] { return new TStringList; })
        .method("function Find(const S: string; var Index: Integer): Boolean", &TStringList::Find)
        .method("procedure Sort", &TStringList::Sort)
        .property(QStringLiteral("Sorted"), QStringLiteral("Boolean"), &TStringList::Sorted, &TStringList::SetSorted)
        .property(QStringLiteral("CaseSensitive"), QStringLiteral("Boolean"), &TStringList::CaseSensitive,
                  &TStringList::SetCaseSensitive)
        .property(
            QStringLiteral("Duplicates"), QStringLiteral("TDuplicates"),
            [](TStringList& s) { return int(s.Duplicates()); },
            [](TStringList& s, int d) { s.SetDuplicates(rtl::TDuplicates(d)); });
    // Duplicates crosses the binding as an int and is cast to rtl::TDuplicates, so the order of
    // these names has to match the order of that enumeration.
    u->AddEnum(QStringLiteral("TDuplicates"), QStringLiteral("dupIgnore, dupAccept, dupError"));

    // TList of references
    Class<TListObj>(u, QStringLiteral("TList"), QStringLiteral("TObject"), "a list")
        .constructor("constructor Create", [] { return new TListObj; })
        .method("function Add(Item: Variant): Integer",
                [](TListObj& l, const Variant& x) {
                    l.items.push_back(x);
                    // The index of the new item, which is the old count: the first Add returns 0.
                    return int(l.items.size()) - 1;
                })
        .method("procedure Insert(Index: Integer; Item: Variant)",
                [](TListObj& l, int i, const Variant& x) {
                    // One position more than in the other methods, because inserting at Count
                    // appends. With 3 items the indexes 0 to 3 are accepted.
                    checkIndex(i, l.items.size() + 1);
                    l.items.insert(l.items.begin() + i, x);
                })
        .method("procedure Delete(Index: Integer)",
                [](TListObj& l, int i) {
                    checkIndex(i, l.items.size());
                    l.items.erase(l.items.begin() + i);
                })
        .method("procedure Clear", [](TListObj& l) { l.items.clear(); })
        .method("function IndexOf(Item: Variant): Integer",
                [](TListObj& l, const Variant& x) {
                    // A linear search from the front, so among equal items the lowest index is
                    // returned, and -1 when there is none.
                    for (size_t k = 0; k < l.items.size(); ++k)
                        if (sameItem(l.items[k], x)) return int(k);
                    return -1;
                })
        .method("function Remove(Item: Variant): Integer",
                [](TListObj& l, const Variant& x) {
                    for (size_t k = 0; k < l.items.size(); ++k)
                        if (sameItem(l.items[k], x)) {
                            // Removes the first match only and returns the index it had. From [5,
                            // 7, 5], Remove(5) leaves [7, 5] and returns 0. Returning straight
                            // after the erase matters, as the later items have shifted.
                            l.items.erase(l.items.begin() + long(k));
                            return int(k);
                        }
                    return -1;
                })
        .property(QStringLiteral("Count"), QStringLiteral("Integer"), [](TListObj& l) { return int(l.items.size()); })
        .defaultProperty(
            QStringLiteral("Items"), QStringLiteral("Integer"), QStringLiteral("Variant"),
            [](TListObj& l, int i) {
                checkIndex(i, l.items.size());
                return l.items[size_t(i)];
            },
            [](TListObj& l, int i, const Variant& x) {
                // Assigning replaces an existing item and never grows the list; a script has to
                // use Add or Insert for that.
                checkIndex(i, l.items.size());
                l.items[size_t(i)] = x;
            });

    // streams
    Class<QIODevice>(u, QStringLiteral("TStream"), QStringLiteral("TObject"), "a stream")
        .property(QStringLiteral("Size"), QStringLiteral("Int64"), [](QIODevice& s) { return int64_t(s.size()); })
        .property(
            QStringLiteral("Position"), QStringLiteral("Int64"), [](QIODevice& s) { return int64_t(s.pos()); },
            [](QIODevice& s, int64_t pos) { s.seek(pos); })
        .method("function Seek(Offset: Int64; Origin: Word): Int64",
                [](QIODevice& s, int64_t off, int org) {
                    // Origin 0 counts from the start, 1 from the current position, anything else
                    // from the end. In a stream of 100 bytes, Seek(-10, 2) goes to 90.
                    s.seek(org == 0 ? off : org == 1 ? s.pos() + off : s.size() + off);
                    // The position is read back from the device, so a seek that was refused shows
                    // up as the old position and not as the one asked for.
                    return int64_t(s.pos());
                })
        .method("function CopyFrom(Source: TStream; Count: Int64): Int64",
                [](QIODevice& d, const Variant& source, int64_t n) {
                    QIODevice* s = ST(source);
                    // Count 0 means the whole source from its beginning, wherever its position
                    // was, as in Delphi. Any other count copies from the current position.
                    if (n == 0) {
                        s->seek(0);
                        n = s->size();
                    }
                    QByteArray b = s->read(n);
                    // A source that ends early is an error, not a partial copy. Nothing has been
                    // written to the target yet, though the source position has moved.
                    if (b.size() != n) throw rtl::EStreamError(QStringLiteral("Ошибка чтения потока"));
                    d.write(b);
                    return n;
                });
    // A stream kept in memory. The constructor returns it as QIODevice*, the same base type that
    // the file stream's constructor returns, so both go through the binding alike.
    Class<QBuffer>(u, QStringLiteral("TMemoryStream"), QStringLiteral("TStream"), "a stream")
        .constructor("constructor Create", [] { return static_cast<QIODevice*>(new TMemoryStreamObj); })
        .method("procedure LoadFromFile(const FileName: string)",
                [](QBuffer& b, const QString& name) {
                    // The file is opened before the buffer is touched, so when that fails the
                    // stream still has its old content and position.
                    rtl::TReadFile f(name);
                    if (!f.open(QIODevice::ReadOnly))
                        throw rtl::EFOpenError(rtl::CannotOpenFileText(name, rtl::OpenFailureReason(f)));
                    reopen(b, f.readAll());
                    // code handed on from here is code of that file
                    b.setProperty(kLoadedFromFile, name);
                })
        .method("procedure SaveToFile(const FileName: string)",
                [](QBuffer& b, const QString& name) { rtl::WriteFileAtomic(name, b.data()); })
        .method("procedure Clear", [](QBuffer& b) {
            reopen(b, QByteArray());
            // The new content no longer comes from a file, so the mark set by LoadFromFile has to
            // go as well. Setting an invalid QVariant removes a dynamic property.
            b.setProperty(kLoadedFromFile, QVariant());
        });
    // Both share cases end in openSharedFileStream; the mode decides only whether a lock is taken.
    // The stream that comes back already holds its lock, if it has one, and keeps it until the
    // script frees it.
    Class<QIODevice>(u, QStringLiteral("TFileStream"), QStringLiteral("TStream"), "a stream")
        .constructor("constructor Create(const FileName: string; Mode: Word)", [](const QString& name, int mode) {
            // Masking with 0xF0 isolates the share mode from access and creation bits.
            // fmShareCompat (0) and fmShareDenyNone (0x40) fall through to the opening without a
            // lock.
            if ((mode & 0xF0) == kFmShareExclusive || (mode & 0xF0) == kFmShareDenyWrite)
                return openSharedFileStream(name, mode);
            // opened through the product's writer: in a folder another user
            // may write no link is gone through, no pipe waited for
            return openSharedFileStream(name, mode, false);
        });
    // Access and share values are meant to be combined: fmOpenReadWrite or fmShareExclusive gives
    // 0x12, which openSharedFileStream takes apart again. The soFrom numbers are the ones
    // TStream.Seek tests.
    for (auto [n, v] : std::initializer_list<std::pair<const char*, int>>{{"fmCreate", 0xFF00},
                                                                          {"fmOpenRead", 0},
                                                                          {"fmOpenWrite", 1},
                                                                          {"fmOpenReadWrite", 2},
                                                                          {"fmShareCompat", 0},
                                                                          {"fmShareExclusive", 0x10},
                                                                          {"fmShareDenyWrite", 0x20},
                                                                          {"fmShareDenyNone", 0x40},
                                                                          {"soFromBeginning", 0},
                                                                          {"soFromCurrent", 1},
                                                                          {"soFromEnd", 2}})
        u->AddConst(QString::fromLatin1(n), QStringLiteral("Integer"), Variant(v));

    // script objects that scripts make themselves (loaded and run through the script binding)
    Class<TfsScript>(u, QStringLiteral("TfsScript"), QStringLiteral("TComponent"))
        .constructor("constructor Create(AOwner: TComponent = nil)", [](const Variant& owner) {
            CheckObjectArg(owner, QStringLiteral("TComponent")); // nil, or a live component
            return MakeObject(new TfsScript(fsGlobalUnit()), QStringLiteral("TfsScript"));
        });
}

// Shorthand for a group of integer constants. The names must be Latin-1 literals, as they are
// converted from plain char strings.
void addConsts(TfsScript* u, std::initializer_list<std::pair<const char*, int>> consts) {
    for (auto [n, v] : consts) u->AddConst(QString::fromLatin1(n), QStringLiteral("Integer"), Variant(v));
}

// Pascal's Copy with positions from 1. A start below 1 is moved to 1 without shortening the count,
// so copy("abc", -1, 2) gives "ab". A count past the end is cut by mid: copy("hello", 4, 100)
// gives "lo".
QString copy(const QString& s, int i, int n) {
    if (i < 1) i = 1;
    if (i > s.size() || n <= 0) return QString();
    return s.mid(i - 1, n);
}
// Positions count from 1, so the -1 of a failed search becomes 0, Pascal's "not found". An empty
// substring is handled apart, because indexOf would find it at 0 and the result would be 1.
int pos(const QString& sub, const QString& s) { return sub.isEmpty() ? 0 : int(s.indexOf(sub)) + 1; }

// Registers the plain routines, grouped by category, together with the constants and enumerations
// their headers mention. Where an rtl function already has the right signature it is bound
// directly; a lambda stands where arguments need converting, an overload must be chosen or
// Pascal's rules differ.
void registerRoutines(TfsScript* u) {
    u->AddConst(QStringLiteral("True"), QStringLiteral("Boolean"), Variant(true));
    u->AddConst(QStringLiteral("False"), QStringLiteral("Boolean"), Variant(false));
    u->AddConst(QStringLiteral("MaxInt"), QStringLiteral("Integer"), Variant(2147483647));
    // The category applies to every routine added through f until SetCategory changes it, so the
    // place of an add call decides the group it belongs to.
    Functions f(u, QStringLiteral("ctString"));
    // inline routines, registered so that reflection and CallFunctionEx see them
    f.add("function Length(S: Variant): Integer",
          [](const Variant& v) { return v.IsArray() ? rtl::VarArrayLength(v) : int(rtl::VarToStr(v).size()); })
        .add("function Copy(S: String; Index, Count: Integer): String", copy)
        .add("function Pos(SubStr, S: String): Integer", pos)
        .add("function IntToStr(I: Int64): String", rtl::IntToStr)
        .add("function StrToInt(S: String): Integer", rtl::StrToInt)
        .add("function UpperCase(S: String): String", rtl::UpperCase)
        .add("function LowerCase(S: String): String", rtl::LowerCase)
        .add("function Trim(S: String): String", rtl::Trim)
        .add("function FloatToStr(E: Extended): String", [](double d) { return rtl::FloatToStr(d); })
        .add("function VarToStr(V: Variant): String", [](const Variant& v) { return rtl::VarToStr(v); })
        .add("function Chr(I: Integer): Char", [](int i) { return ansiChr(i); })
        .add("function Ord(Ch: Char): Integer", [](const QString& s) { return s.isEmpty() ? 0 : ansiOrd(s[0]); })

        // an Int64 argument gives 64-bit digits, anything narrower the 32-bit pattern
        .add("function IntToHex(Value: Variant; Digits: Integer): String",
             [](const Variant& v, int digits) {
                 // The width is taken from the type the Variant holds, not from the size of the
                 // number, so a small value in an Int64 still takes this path.
                 if (v.VarType() == rtl::varInt64 || v.VarType() == rtl::varUInt64)
                     return rtl::IntToHex(v.ToInt64(), digits);
                 // Narrowing to int first selects the 32-bit form. An Integer of -1 then gives
                 // FFFFFFFF and not sixteen digits.
                 return rtl::IntToHex(int(v.ToInt64()), digits);
             })
        .add("function StrToIntDef(const S: String; Default: Integer): Integer", rtl::StrToIntDef)
        .add("function StrToInt64(const S: String): Int64", rtl::StrToInt64)
        .add("function StrToInt64Def(const S: String; Default: Int64): Int64", rtl::StrToInt64Def)
        .add("function StrToFloat(const S: String): Extended", [](const QString& s) { return rtl::StrToFloat(s); })
        .add("function StrToFloatDef(const S: String; Default: Extended): Extended", rtl::StrToFloatDef)
        .add("function FormatFloat(const Format: String; Value: Extended): String",
             [](const QString& f, double v) { return rtl::FormatFloat(f, v); })
        .add("function Format(const Fmt: String; Args: array of const): String",
             [](const QString& fmt, const Variant& a) {
                 // Accepts the open array in three shapes: an array gives one argument per
                 // element, a single value becomes the only argument, and an unassigned value
                 // means no arguments at all.
                 std::vector<Variant> args;
                 if (a.IsArray())
                     for (int k = rtl::VarArrayLowBound(a, 1); k <= rtl::VarArrayHighBound(a, 1); ++k)
                         args.push_back(a.Item(k));
                 else if (!a.IsEmpty())
                     args.push_back(a);
                 return rtl::Format(fmt, args);
             })
        .add("function CurrToStr(Value: Currency): String", [](rtl::Currency c) { return rtl::CurrToStr(c); })
        .add("function StrToCurr(const S: String): Currency", rtl::StrToCurr)
        .add("function BoolToStr(B: Boolean; UseBoolStrs: Boolean = False): String", rtl::BoolToStr)
        .add("function StrToBool(const S: String): Boolean", rtl::StrToBool)
        .add("function AnsiUpperCase(const S: String): String", rtl::AnsiUpperCase)
        .add("function AnsiLowerCase(const S: String): String", rtl::AnsiLowerCase)
        .add("function TrimLeft(const S: String): String", rtl::TrimLeft)
        .add("function TrimRight(const S: String): String", rtl::TrimRight)
        .add("function CompareStr(const S1, S2: String): Integer", rtl::CompareStr)
        .add("function CompareText(const S1, S2: String): Integer", rtl::CompareText)
        .add("function SameText(const S1, S2: String): Boolean", rtl::SameText)
        .add("function AnsiCompareText(const S1, S2: String): Integer", rtl::AnsiCompareText)
        .add("function AnsiCompareStr(const S1, S2: String): Integer", rtl::AnsiCompareStr)
        .add("function QuotedStr(const S: String): String", rtl::QuotedStr)
        .add("function StringOfChar(Ch: Char; Count: Integer): String",
             [](const QString& c, int n) { return rtl::StringOfChar(c.isEmpty() ? QChar(u' ') : c[0], n); })
        .add("function StringReplace(const S, OldPattern, NewPattern: String; Flags: TReplaceFlags): String",
             [](const QString& s, const QString& o, const QString& n, const Variant& flags) {
                 // The flags go on as a mask: [rfReplaceAll, rfIgnoreCase] becomes 3.
                 return rtl::StringReplace(s, o, n, setMask(flags));
             })
        .add("function PosEx(const SubStr, S: String; Offset: Integer = 1): Integer",
             [](const QString& sub, const QString& s, int off) {
                 // An offset below 1 gives 0 and is not moved up to 1, in contrast to Copy.
                 if (sub.isEmpty() || off < 1) return 0;
                 // Offset and result both count from 1 while indexOf counts from 0. PosEx('a',
                 // 'banana', 3) searches from index 2, finds index 3 and returns 4. The result
                 // counts from the start of the string, not from the offset.
                 return int(s.indexOf(sub, off - 1)) + 1;
             })
        .add("function LastDelimiter(const Delimiters, S: String): Integer", rtl::LastDelimiter)
        .add("function AdjustLineBreaks(const S: String): String", rtl::AdjustLineBreaks)
        .add("procedure Delete(var S: String; Index, Count: Integer)",
             [](QString& s, int i, int n) {
                 // A start outside the string or a count below 1 changes nothing, with no clamping
                 // and no error. Delete(S, 2, 3) turns 'hello' into 'ho'; a count past the end
                 // removes the rest.
                 if (i >= 1 && i <= s.size() && n > 0) s.remove(i - 1, n);
             })
        .add("procedure Insert(Source: String; var S: String; Index: Integer)",
             [](const QString& src, QString& s, int i) { s.insert(std::clamp(i, 1, int(s.size()) + 1) - 1, src); });
    // The order of the names fixes their numbers, and setMask turns those into the bits that
    // StringReplace receives, so a new flag belongs at the end.
    u->AddEnumSet(QStringLiteral("TReplaceFlags"), QStringLiteral("rfReplaceAll, rfIgnoreCase"));

    f.SetCategory(QStringLiteral("ctConv"));
    // A value that is already an array is returned unchanged and not wrapped a second time; a
    // single value becomes an array of one element.
    f.add("function VarArrayOf(const Values: array of Variant): Variant",
          [](const Variant& v) { return v.IsArray() ? v : rtl::VarArrayOf(VariantList{v}); })
        .add("function VarArrayCreate(const Bounds: array of Integer; VarType: Integer): Variant",
             [](const Variant& b, int varType) {
                 // All the checks on bounds end in the same exception and text. The lambda throws,
                 // so the code after each call can count on the check having passed.
                 auto fail = [] {
                     throw rtl::EVariantArrayCreateError(QStringLiteral("Error creating variant or safe array"));
                 };
                 std::vector<rtl::VarArrayBound> bounds;
                 if (!b.IsArray()) fail();
                 int lo = rtl::VarArrayLowBound(b, 1), hi = rtl::VarArrayHighBound(b, 1);
                 // Bounds come in pairs of low and high, one pair per dimension, so an odd count
                 // cannot be read.
                 if ((hi - lo + 1) % 2 != 0) fail();
                 for (int k = lo; k < hi; k += 2) {
                     int l = b.Item(k).ToInteger(), h = b.Item(k + 1).ToInteger();
                     // A high bound one below the low one is allowed and means an empty dimension;
                     // anything lower is an error. The span is computed in 64 bits, since the
                     // difference of two ints can overflow, and is capped to refuse absurd sizes
                     // before memory is asked for.
                     if (h < l - 1 || int64_t(h) - l > 100000000) fail();
                     // The runtime wants a low bound and an element count, not a high bound: the
                     // pair 1, 3 becomes low bound 1 with 3 elements.
                     bounds.push_back({l, h - l + 1});
                 }
                 return rtl::VarArrayCreate(bounds, uint16_t(varType));
             })
        .add("function VarArrayLowBound(const A: Variant; Dim: Integer): Integer", rtl::VarArrayLowBound)
        .add("function VarArrayHighBound(const A: Variant; Dim: Integer): Integer", rtl::VarArrayHighBound)
        .add("function VarArrayDimCount(const A: Variant): Integer", rtl::VarArrayDimCount)
        .add("procedure VarArrayRedim(var A: Variant; HighBound: Integer)", rtl::VarArrayRedim)
        .add("function VarIsNull(const V: Variant): Boolean", [](const Variant& v) { return v.IsNull(); })
        .add("function VarIsEmpty(const V: Variant): Boolean", [](const Variant& v) { return v.IsEmpty(); })
        .add("function VarIsClear(const V: Variant): Boolean", rtl::VarIsClear)
        .add("function VarIsArray(const V: Variant): Boolean", [](const Variant& v) { return v.IsArray(); })
        .add("function VarIsStr(const V: Variant): Boolean", [](const Variant& v) { return v.IsString(); })
        .add("function VarIsNumeric(const V: Variant): Boolean", [](const Variant& v) { return v.IsNumeric(); })
        .add("function VarType(const V: Variant): Integer", [](const Variant& v) { return int(v.VarType()); })
        .add("function VarAsType(const V: Variant; VarType: Integer): Variant",
             [](const Variant& v, int t) { return rtl::VarAsType(v, uint16_t(t)); })
        .add("function VarToStrDef(const V: Variant; const ADefault: String): String", rtl::VarToStrDef)
        .add("function Null: Variant", [] { return Variant::Null(); })
        .add("function Unassigned: Variant", [] { return Variant(); })
        .add("function Round(E: Extended): Int64",
             [](double d) {
                 // std::round takes halves away from zero, while Pascal rounds them to the even
                 // neighbour, so the exact halves are corrected in the next step.
                 double r = std::round(d);
                 // Halving, rounding and doubling can only give an even number: 2.5 gives 2 *
                 // round(1.25) = 2, and 3.5 gives 2 * round(1.75) = 4. Negative halves work the
                 // same way, -2.5 giving -2.
                 if (std::fabs(d - std::trunc(d)) == 0.5) r = 2.0 * std::round(d / 2.0);
                 return int64_t(r);
             })
        .add("function Trunc(E: Extended): Int64", [](double d) { return int64_t(std::trunc(d)); })
        .add("function Int(E: Extended): Extended", [](double d) { return std::trunc(d); })
        .add("function Frac(X: Extended): Extended", [](double d) { return d - std::trunc(d); })
        .add("function Abs(E: Extended): Extended", [](double d) { return std::fabs(d); })
        .add("function Sqrt(E: Extended): Extended", [](double d) { return std::sqrt(d); })
        .add("function Random(Range: Integer = 0): Variant",
             [](int n) {
                 // With a positive range the result is an integer from 0 to Range - 1.
                 if (n > 0) return Variant(int(QRandomGenerator::global()->bounded(n)));
                 // Without a range, or with one that is not positive, the result is a fraction
                 // from 0 up to but not including 1. Qt seeds the global generator itself, which
                 // is why Randomize has nothing to do.
                 return Variant(QRandomGenerator::global()->generateDouble());
             })
        .add("procedure Randomize", [] {})
        .add("function Assigned(Obj: Variant): Boolean",
             [](const Variant& v) { return ObjectPtr(v) != nullptr || (v.IsDispatch() && v.ToDispatch()); })
        .add("function CreateOleObject(const ClassName: String): Variant", [](const QString& name) {
            // The smart pointer goes out of scope on return, so the Variant is made from it while
            // the object is still held.
            auto obj = olecom::CreateOleObject(name);
            return Variant(static_cast<rtl::IDispatchLike*>(obj.get()));
        });
    // The numbers have to equal the type codes that VarType returns, as scripts compare the two.
    // varArray is a flag to be added to an element type: an array of Integer is 0x2000 + 3 =
    // 0x2003.
    addConsts(u, {{"varEmpty", 0},
                  {"varNull", 1},
                  {"varSmallint", 2},
                  {"varInteger", 3},
                  {"varSingle", 4},
                  {"varDouble", 5},
                  {"varCurrency", 6},
                  {"varDate", 7},
                  {"varOleStr", 8},
                  {"varDispatch", 9},
                  {"varBoolean", 11},
                  {"varVariant", 12},
                  {"varByte", 17},
                  {"varWord", 18},
                  {"varLongWord", 19},
                  {"varInt64", 20},
                  {"varString", 0x100},
                  {"varArray", 0x2000}});

    // In this group dates pass in both directions as DateValue and not as a bare double, which
    // keeps them apart from Extended in the C++ signatures. Results that the runtime gives as its
    // own type are wrapped for the same reason.
    f.SetCategory(QStringLiteral("ctDate"));
    f.add("function Now: TDateTime", [] { return DateValue(rtl::Now()); })
        .add("function Date: TDateTime", [] { return DateValue(rtl::Date()); })
        .add("function Time: TDateTime", [] { return DateValue(rtl::Time()); })
        .add("function EncodeDate(Year, Month, Day: Word): TDateTime",
             [](int y, int m, int d) { return DateValue(rtl::EncodeDate(y, m, d)); })
        .add("function EncodeTime(Hour, Min, Sec, MSec: Word): TDateTime",
             [](int h, int m, int s, int ms) { return DateValue(rtl::EncodeTime(h, m, s, ms)); })
        .add("procedure DecodeDate(Date: TDateTime; var Year, Month, Day: Word)",
             [](DateValue d, rtl::Word& y, rtl::Word& m, rtl::Word& dd) { rtl::DecodeDate(d, y, m, dd); })
        .add("procedure DecodeTime(Time: TDateTime; var Hour, Min, Sec, MSec: Word)",
             [](DateValue t, rtl::Word& h, rtl::Word& m, rtl::Word& s, rtl::Word& ms) {
                 // The var parameters are references to rtl::Word, and the decoded parts reach the
                 // script's variables through them.
                 rtl::DecodeTime(t, h, m, s, ms);
             })
        .add("function DayOfWeek(const DateTime: TDateTime): Word", [](DateValue d) { return rtl::DayOfWeek(d); })
        .add("function IncMonth(const DateTime: TDateTime; NumberOfMonths: Integer = 1): TDateTime",
             [](DateValue d, int n) { return DateValue(rtl::IncMonth(d, n)); })
        .add("function IsLeapYear(Year: Word): Boolean", [](int y) { return rtl::IsLeapYear(y); })
        .add("function DateToStr(const DateTime: TDateTime): String", [](DateValue d) { return rtl::DateToStr(d); })
        .add("function TimeToStr(const DateTime: TDateTime): String", [](DateValue d) { return rtl::TimeToStr(d); })
        .add("function DateTimeToStr(const DateTime: TDateTime): String",
             [](DateValue d) { return rtl::DateTimeToStr(d); })
        .add("function StrToDate(const S: String): TDateTime",
             [](const QString& s) { return DateValue(rtl::StrToDate(s)); })
        .add("function StrToTime(const S: String): TDateTime",
             [](const QString& s) { return DateValue(rtl::StrToTime(s)); })
        .add("function StrToDateTime(const S: String): TDateTime",
             [](const QString& s) { return DateValue(rtl::StrToDateTime(s)); })
        .add("function FormatDateTime(const Format: String; DateTime: TDateTime): String",
             [](const QString& f, DateValue d) { return rtl::FormatDateTime(f, d); });

    f.SetCategory(QStringLiteral("ctOther"));
    // The runtime's functions are bound directly where they already answer as the header says.
    // CreateDir and RemoveDir call functions that return an error code, so a comparison with 0
    // turns success into True. IncludeTrailingBackslash is a second name for
    // IncludeTrailingPathDelimiter. A failure code from GetLastError can be given to
    // SysErrorMessage for its text.
    f.add("function ExtractFileName(const FileName: String): String", rtl::ExtractFileName)
        .add("function ExtractFilePath(const FileName: String): String", rtl::ExtractFilePath)
        .add("function ExtractFileExt(const FileName: String): String", rtl::ExtractFileExt)
        .add("function ChangeFileExt(const FileName, Extension: String): String", rtl::ChangeFileExt)
        .add("function FileExists(const FileName: String): Boolean", rtl::FileExists)
        .add("function DirectoryExists(const Directory: String): Boolean", rtl::DirectoryExists)
        .add("function ForceDirectories(Dir: String): Boolean", rtl::ForceDirectories)
        .add("function DeleteFile(const FileName: String): Boolean", rtl::DeleteFile)
        .add("function IncludeTrailingPathDelimiter(const S: String): String", rtl::IncludeTrailingPathDelimiter)
        .add("function RenameFile(const OldName, NewName: String): Boolean", rtl::RenameFile)
        .add("function SameFileContent(const FileName1, FileName2: String): Boolean", rtl::SameFileContent)
        .add("function GetLastError: Integer", [] { return rtl::LastOsError(); })
        .add("function SysErrorMessage(ErrorCode: Integer): String", [](int e) { return rtl::OsErrorText(e); })
        .add("function FileForeignOwner(const FileName: String): String", [](const QString& f) {
            return rtl::FileForeignOwner(rtl::NormalizePath(f));
        })
        .add("function ExtractFileDir(const FileName: String): String", rtl::ExtractFileDir)
        .add("function ExpandFileName(const FileName: String): String", rtl::ExpandFileName)
        .add("function ExcludeTrailingPathDelimiter(const S: String): String", rtl::ExcludeTrailingPathDelimiter)
        .add("function IncludeTrailingBackslash(const S: String): String", rtl::IncludeTrailingPathDelimiter)
        .add("function GetCurrentDir: String", rtl::GetCurrentDir)
        .add("function CreateDir(const Dir: String): Boolean", [](const QString& d) { return rtl::MakeFolder(d, false) == 0; })
        .add("function RemoveDir(const Dir: String): Boolean", [](const QString& d) { return rtl::RemoveFolderName(d) == 0; })
        .add("procedure Sleep(Milliseconds: Cardinal)", [](int ms) {
            // in slices: the end of the session ends the pause at once, and the host hears meanwhile
            // what cannot wait for the pause's end
            for (int left = std::max(0, ms); left > 0 && !EndOfRunsRequested(); left -= 20) {
                // The last slice is shortened to what remains: Sleep(50) waits 20, 20 and 10 ms. A
                // negative argument has already been raised to 0 and does not wait.
                QThread::msleep(unsigned(std::min(left, 20)));
                // Called after every slice, so the host waits about 20 ms at most for its turn.
                // The time it takes is not deducted, so the whole pause can last longer than
                // asked.
                TakeHostTurn();
            }
        })
        .add("function GetTickCount: Cardinal", [] {
            // The timer starts at the first call in the process, so the first result is near 0 and
            // only differences between two calls mean anything. It is a static with an
            // initialiser, which C++ runs once even when several threads arrive together.
            static QElapsedTimer t = [] {
                QElapsedTimer e;
                e.start();
                return e;
            }();
            // The 64-bit count of milliseconds is cut to 32 bits, so it starts again from 0 after
            // about 49.7 days.
            return unsigned(t.elapsed());
        });

    f.SetCategory(QStringLiteral("ctMath"));
    // The Variants' own comparison decides, so numbers, strings and dates all work. For equal
    // values both Max and Min return A, which can matter when the two are equal but of different
    // types.
    f.add("function Max(A, B: Variant): Variant", [](const Variant& a, const Variant& b) { return a < b ? b : a; })
        .add("function Min(A, B: Variant): Variant", [](const Variant& a, const Variant& b) { return b < a ? b : a; })
        .add("function Power(Base, Exponent: Extended): Extended", [](double b, double e) { return std::pow(b, e); })
        .add("function Ceil(X: Extended): Integer", [](double x) { return int(std::ceil(x)); })
        .add("function Floor(X: Extended): Integer", [](double x) { return int(std::floor(x)); })
        .add("function AnsiPos(const Substr, S: String): Integer", pos)
        .add("function UpCase(Ch: Char): Char",
             [](const QString& s) {
                 // Only the first character is used, and an empty argument gives an empty result.
                 QString c = s.left(1);
                 // Changes the letters a to z only, whose codes lie 32 above their capitals: 'a'
                 // is 97 and 'A' is 65. Letters outside that range come back as they are;
                 // AnsiUpperCase is there for those.
                 if (!c.isEmpty() && c[0] >= u'a' && c[0] <= u'z') c[0] = QChar(c[0].unicode() - 32);
                 return c;
             })
        .add("function DupeString(const AText: String; ACount: Integer): String",
             [](const QString& s, int n) { return s.repeated(std::max(0, n)); });

    f.SetCategory(QStringLiteral("ctDialogs"));
    // None of the dialog routines draws anything itself; they convert their arguments and pass
    // them to ScriptUI(). ShowMessage takes a Variant, so a script can show a number or a date
    // without converting it.
    f.add("procedure ShowMessage(Msg: Variant)", [](const Variant& m) { ScriptUI()->ShowMessage(rtl::VarToStr(m)); })
        .add("function MessageDlg(const Msg: String; DlgType: TMsgDlgType; Buttons: TMsgDlgButtons; HelpCtx: "
             "Longint): Integer",
             [](const QString& msg, int type, const Variant& buttons, int) {
                 // The button set becomes a bit mask here, [mbYes, mbNo] giving 3, and the help
                 // context is dropped.
                 return ScriptUI()->MessageDlg(msg, type, setMask(buttons));
             })
        .add("function InputQuery(const ACaption, APrompt: String; var Value: String): Boolean",
             [](const QString& caption, const QString& prompt, QString& value) {
                 return ScriptUI()->InputQuery(caption, prompt, value);
             })
        .add("function InputBox(const ACaption, APrompt, ADefault: String): String",
             [](const QString& caption, const QString& prompt, const QString& def) {
                 // The interface edits a copy, so the default is still intact if the dialog is
                 // cancelled.
                 QString v = def;
                 // InputBox has no way to report a cancel, so it returns the default, even when
                 // the interface had already changed the copy.
                 if (!ScriptUI()->InputQuery(caption, prompt, v)) v = def;
                 return v;
             });
    u->AddEnum(QStringLiteral("TMsgDlgType"),
               QStringLiteral("mtWarning, mtError, mtInformation, mtConfirmation, mtCustom"));
    // The position of a name is its bit number, and the tables in TfsConsoleUI::MessageDlg are
    // indexed by it: mbYes is bit 0, mbHelp bit 10. Reordering the list would make a dialog answer
    // with the wrong button.
    u->AddEnumSet(QStringLiteral("TMsgDlgButtons"),
                  QStringLiteral(
                      "mbYes, mbNo, mbOK, mbCancel, mbAbort, mbRetry, mbIgnore, mbAll, mbNoToAll, mbYesToAll, mbHelp"));
    // These are the values MessageDlg returns, so they have to match its result table: mbAll, for
    // instance, is bit 7 there and gives 8, which is mrAll.
    addConsts(u, {{"mrNone", 0},
                  {"mrOk", 1},
                  {"mrCancel", 2},
                  {"mrAbort", 3},
                  {"mrRetry", 4},
                  {"mrIgnore", 5},
                  {"mrYes", 6},
                  {"mrNo", 7},
                  {"mrAll", 8},
                  {"mrNoToAll", 9},
                  {"mrYesToAll", 10}});

    f.SetCategory(QStringLiteral("Systems"));
    // Inside the lambda the name means the C++ function LastException, which supplies the object.
    // The script class Exception named in the header is the one added by registerClasses.
    f.add("function LastException: Exception", [] { return LastException(); });
}

} // namespace

// Fills one unit with the whole library. The classes go in first, as headers among the routines
// name some of them as types.
void registerCoreLibrary(TfsScript* unit) {
    registerClasses(unit);
    registerRoutines(unit);
}

} // namespace fs
