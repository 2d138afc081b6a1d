/*
 * Keeps a registry of keys and typed values in XML files, with one tree in memory for each file. A
 * TRegistry call resolves its key path, picks the store for the root key and reads the tree or
 * applies a change to it at once. Changes also queue up in the store, and a flush takes the file
 * lock, reads the file again, replays the queue on top and replaces the file. That replay lets
 * several processes share a store. Stores live until the process ends, when an exit hook writes
 * what is still queued.
 */
#include "registry/Registry.h"

#include "rtl/FileWrite.h"
#include "rtl/Home.h"

#include <QDir>
#include <QFileInfo>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace registry {

// The system error number is more than information: Store::flush uses it to decide whether a write
// failure may be deferred.
RegistryError::RegistryError(const QString& message, const QString& fileName, int osError)
    : std::runtime_error(message.toStdString()), message_(message), fileName_(fileName), osError_(osError) {}

namespace {

// Only the field that belongs to the type is filled and the others keep their defaults. The
// comparison in apply() relies on this when it checks all the fields for equality.
struct Value {
    QString name;
    TRegDataType type = rdString;
    QString text{};     // rdString, rdExpandString
    int integer = 0;    // rdInteger
    QByteArray bytes{}; // rdBinary
};

struct Key {
    QString name;
    std::vector<Value> values;
    // Held by pointer, so a Key stays at its address when the vector grows and a pointer from
    // child() survives the adding of siblings.
    std::vector<std::unique_ptr<Key>> keys;

    // Names match without regard to case, and the spelling in the tree stays the one first
    // written.
    Key* child(const QString& n) const {
        for (const auto& k : keys)
            if (k->name.compare(n, Qt::CaseInsensitive) == 0) return k.get();
        return nullptr;
    }
    // Sets *created only when it adds a key and never resets it, so one flag can gather the result
    // over a whole path.
    Key* child(const QString& n, bool create, bool* created) {
        if (Key* k = child(n)) return k;
        if (!create) return nullptr;
        keys.push_back(std::make_unique<Key>());
        keys.back()->name = n;
        *created = true;
        return keys.back().get();
    }
    // The pointer leads into the vector and is good only until a value is added or removed.
    const Value* value(const QString& n) const {
        for (const Value& v : values)
            if (v.name.compare(n, Qt::CaseInsensitive) == 0) return &v;
        return nullptr;
    }
    Value* value(const QString& n) { return const_cast<Value*>(static_cast<const Key*>(this)->value(n)); }
};

const char* rootName(RootKey r) {
    switch (r) {
    case RootKey::ClassesRoot:
        return "HKEY_CLASSES_ROOT";
    case RootKey::CurrentUser:
        return "HKEY_CURRENT_USER";
    case RootKey::LocalMachine:
        return "HKEY_LOCAL_MACHINE";
    case RootKey::Users:
        return "HKEY_USERS";
    case RootKey::CurrentConfig:
        return "HKEY_CURRENT_CONFIG";
    }
    // Reached only by a number outside the enumeration, which is then treated as the user's root.
    return "HKEY_CURRENT_USER";
}

// Empty parts are dropped, so leading, trailing and doubled backslashes make no difference. An
// empty path gives an empty list, which means the root key itself.
QStringList segments(const QString& path) { return path.split(QLatin1Char('\\'), Qt::SkipEmptyParts); }

// Texts that XML cannot carry unchanged (control characters, CR, broken
// surrogates, non-characters) are stored as base64 of their UTF-16 form.
bool needsEncoding(const QString& s, bool attribute) {
    for (qsizetype i = 0; i < s.size(); ++i) {
        ushort c = s[i].unicode();
        if (c < 0x20) {
            // A tab or line feed survives in element text, but an XML reader turns it into a space
            // in an attribute, so names are stricter than values.
            if (attribute || (c != '\t' && c != '\n')) return true;
        } else if (c == 0xFFFE || c == 0xFFFF) {
            return true;
        } else if (QChar::isHighSurrogate(c)) {
            // A high surrogate is fine only with its low half right after it. The pair D83D DE00
            // is accepted and skipped as a whole, while D83D alone forces the encoding.
            if (i + 1 >= s.size() || !QChar::isLowSurrogate(s[i + 1].unicode())) return true;
            ++i;
        } else if (QChar::isLowSurrogate(c)) {
            return true;
        }
    }
    return false;
}

QString encode16(const QString& s) {
    // Takes the UTF-16 units in the machine's byte order. On a little-endian machine "A" is the
    // bytes 41 00 and becomes "QQA=".
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(s.utf16()), s.size() * 2).toBase64());
}

// Refuses malformed base64 and an odd number of bytes, which cannot be whole UTF-16 units. On
// failure *out is left alone.
bool decode16(const QString& text, QString* out) {
    auto r = QByteArray::fromBase64Encoding(text.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!r || r.decoded.size() % 2) return false;
    *out = QString(reinterpret_cast<const QChar*>(r.decoded.constData()), r.decoded.size() / 2);
    return true;
}

// These words are the file format: readKeyBody compares against the same first four and rejects
// any other, so both places must change together.
const char* typeName(TRegDataType t) {
    switch (t) {
    case rdString:
        return "string";
    case rdExpandString:
        return "expand";
    case rdInteger:
        return "integer";
    case rdBinary:
        return "binary";
    default:
        return "unknown";
    }
}

// Exactly one of the two attributes is written, and readName looks for name64 first.
void writeName(QXmlStreamWriter& w, const QString& name) {
    if (needsEncoding(name, true))
        w.writeAttribute(QStringLiteral("name64"), encode16(name));
    else
        w.writeAttribute(QStringLiteral("name"), name);
}

void writeKey(QXmlStreamWriter& w, const Key& k) {
    w.writeStartElement(QStringLiteral("key"));
    writeName(w, k.name);
    // Values come before subkeys in the output, though readKeyBody accepts them in any order.
    for (const Value& v : k.values) {
        w.writeStartElement(QStringLiteral("value"));
        writeName(w, v.name);
        w.writeAttribute(QStringLiteral("type"), QLatin1String(typeName(v.type)));
        switch (v.type) {
        case rdString:
        case rdExpandString:
            // The encoding attribute has to be written before the characters, because the writer
            // closes the start tag with the first text.
            if (needsEncoding(v.text, false)) {
                w.writeAttribute(QStringLiteral("encoding"), QStringLiteral("base64"));
                w.writeCharacters(encode16(v.text));
            } else {
                w.writeCharacters(v.text);
            }
            break;
        case rdInteger:
            w.writeCharacters(QString::number(v.integer));
            break;
        default:
            // Binary data is written as hex digits, two for each byte, so empty data gives an
            // empty element.
            w.writeCharacters(QString::fromLatin1(v.bytes.toHex()));
            break;
        }
        w.writeEndElement();
    }
    for (const auto& c : k.keys) writeKey(w, *c);
    w.writeEndElement();
}

QByteArray serialize(const Key& top) {
    QByteArray out;
    QXmlStreamWriter w(&out);
    w.setAutoFormatting(true);
    w.setAutoFormattingIndent(1);
    w.writeStartDocument();
    w.writeStartElement(QStringLiteral("registry"));
    w.writeAttribute(QStringLiteral("version"), QStringLiteral("1"));
    // The top key has no element of its own; its children are the root keys, such as
    // HKEY_CURRENT_USER.
    for (const auto& c : top.keys) writeKey(w, *c);
    w.writeEndElement();
    w.writeEndDocument();
    return out;
}

bool readName(const QXmlStreamAttributes& a, QString* name) {
    if (a.hasAttribute(QStringLiteral("name64"))) return decode16(a.value(QStringLiteral("name64")).toString(), name);
    if (!a.hasAttribute(QStringLiteral("name"))) return false;
    *name = a.value(QStringLiteral("name")).toString();
    return true;
}

// Needed because QByteArray::fromHex skips characters that are not hex digits instead of failing.
// An odd length is refused; an empty text is valid and stands for empty data.
bool isHex(const QString& s) {
    if (s.size() % 2) return false;
    for (QChar c : s) {
        ushort u = c.unicode();
        if (!((u >= '0' && u <= '9') || (u >= 'a' && u <= 'f') || (u >= 'A' && u <= 'F'))) return false;
    }
    return true;
}

// Reads the children of a <key> (or of <registry>) up to its end tag.
bool readKeyBody(QXmlStreamReader& r, Key& k, QString* why) {
    // The loop ends at the end tag of the current key and also on a reader error, which is why the
    // last line of the function asks for the error.
    while (r.readNextStartElement()) {
        const QXmlStreamAttributes a = r.attributes();
        if (r.name() == QLatin1String("key")) {
            auto child = std::make_unique<Key>();
            if (!readName(a, &child->name)) {
                *why = QStringLiteral("key without a name");
                return false;
            }
            // Each nested key is read by its own call, so the depth of the recursion follows the
            // depth of the file.
            if (!readKeyBody(r, *child, why)) return false;
            k.keys.push_back(std::move(child));
        } else if (r.name() == QLatin1String("value")) {
            Value v;
            if (!readName(a, &v.name)) {
                *why = QStringLiteral("value without a name");
                return false;
            }
            QString type = a.value(QStringLiteral("type")).toString();
            bool base64 = a.value(QStringLiteral("encoding")) == QLatin1String("base64");
            // Reads on to the end tag of the value. An element nested inside a value is a reader
            // error.
            QString text = r.readElementText();
            // Leaves *why unset, since parse() takes the text and position from the reader in this
            // case.
            if (r.hasError()) return false;
            bool ok = true;
            if (type == QLatin1String("string") || type == QLatin1String("expand")) {
                v.type = type == QLatin1String("string") ? rdString : rdExpandString;
                if (base64)
                    ok = decode16(text, &v.text);
                else
                    v.text = text;
            } else if (type == QLatin1String("integer")) {
                v.type = rdInteger;
                // Text that is no decimal number, or one outside the range of int, clears ok and
                // makes the whole store count as damaged.
                v.integer = text.toInt(&ok);
            } else if (type == QLatin1String("binary")) {
                v.type = rdBinary;
                ok = isHex(text);
                v.bytes = QByteArray::fromHex(text.toLatin1());
            } else {
                // An unknown type is refused, not skipped: the next save would otherwise drop the
                // value from the file.
                ok = false;
            }
            if (!ok) {
                *why = QStringLiteral("bad value \"%1\"").arg(v.name);
                return false;
            }
            k.values.push_back(std::move(v));
        } else {
            *why = QStringLiteral("unexpected element <%1>").arg(r.name().toString());
            return false;
        }
    }
    return !r.hasError();
}

// Fills top as it reads, so after a failure it may hold part of the data. Callers pass a fresh Key
// and discard it when the result is false.
bool parse(const QByteArray& data, Key& top, QString* why) {
    QXmlStreamReader r(data);
    if (!r.readNextStartElement() || r.name() != QLatin1String("registry")) {
        *why = r.hasError() ? r.errorString() : QStringLiteral("not a settings store");
        return false;
    }
    if (!readKeyBody(r, top, why)) {
        // A syntax error overrides any reason set so far, because it can name the line and column.
        if (r.hasError())
            *why = QStringLiteral("%1 (line %2, column %3)")
                       .arg(r.errorString())
                       .arg(r.lineNumber())
                       .arg(r.columnNumber());
        return false;
    }
    // Nothing but blanks and comments may follow.
    while (!r.atEnd()) {
        // Reading has to go on past the closing tag, or trailing data would go unnoticed and be
        // lost at the next save.
        r.readNext();
        if (r.isStartElement() || (r.isCharacters() && !r.isWhitespace())) {
            *why = QStringLiteral("data after the end of the store");
            return false;
        }
    }
    if (r.hasError()) {
        *why = QStringLiteral("%1 (line %2, column %3)").arg(r.errorString()).arg(r.lineNumber()).arg(r.columnNumber());
        return false;
    }
    return true;
}

// Tells whether the file is still the one last read. Saving by rename gives a new inode, and the
// change time notices an edit that kept the size and restored the modification time.
struct Stamp {
    bool exists = false;
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    timespec mtime{};
    timespec ctime{};
    bool operator==(const Stamp& o) const {
        return exists == o.exists && dev == o.dev && ino == o.ino && size == o.size && mtime.tv_sec == o.mtime.tv_sec &&
               mtime.tv_nsec == o.mtime.tv_nsec && ctime.tv_sec == o.ctime.tv_sec && ctime.tv_nsec == o.ctime.tv_nsec;
    }
};

Stamp stampOf(const QByteArray& path) {
    Stamp s;
    struct stat st;
    // When stat fails the stamp keeps exists at false, which refresh() takes for a store without
    // content.
    if (::stat(path.constData(), &st) != 0) return s;
    s.exists = true;
    s.dev = st.st_dev;
    s.ino = st.st_ino;
    s.size = st.st_size;
    s.mtime = st.st_mtim;
    s.ctime = st.st_ctim;
    return s;
}

// the system's reason in the operator's language
QString errnoText() { return rtl::OsErrorText(errno); }

// The lock of a store's writers; store names the store in a failure.
class FileLock {
public:
    FileLock(const QByteArray& path, const QString& store) {
        fd_ = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd_ < 0) {
            // The number is kept before the message is built, since the calls in between may
            // change errno.
            const int error = errno;
            throw RegistryError(QStringLiteral("Не удалось открыть файл блокировки хранилища настроек \"%1\": %2")
                                    .arg(QString::fromLocal8Bit(path), errnoText()),
                                store, error);
        }
        // Waits until the current holder lets go. A signal only interrupts the wait, so EINTR
        // tries again.
        while (::flock(fd_, LOCK_EX) != 0) {
            if (errno != EINTR) {
                const int error = errno;
                // The text is taken before the descriptor is closed. Closing is done by hand here
                // because the destructor does not run for an object whose constructor throws.
                QString why = errnoText();
                ::close(fd_);
                throw RegistryError(QStringLiteral("Не удалось заблокировать хранилище настроек \"%1\": %2")
                                        .arg(QString::fromLocal8Bit(path), why),
                                    store, error);
            }
        }
    }
    ~FileLock() {
        ::flock(fd_, LOCK_UN);
        ::close(fd_);
    }
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

private:
    int fd_ = -1;
};

// Walks the path one segment at a time and gives null at the first one that is missing. An empty
// path gives the root key, if that exists.
const Key* find(const Key& top, RootKey root, const QString& path) {
    const Key* k = top.child(QLatin1String(rootName(root)));
    if (!k) return nullptr;
    for (const QString& s : segments(path)) {
        k = k->child(s);
        if (!k) return nullptr;
    }
    return k;
}

// Dropping const is sound here because the caller's tree is itself not const.
Key* findMutable(Key& top, RootKey root, const QString& path) { return const_cast<Key*>(find(top, root, path)); }

// One change of the store. Changes are applied to the tree in memory at
// once and kept until they are written, so that they can be applied again
// on top of what other processes wrote meanwhile.
struct Op {
    enum Kind { CreateKey, DeleteKey, SetValue, DeleteValue } kind;
    RootKey root;
    QString path;
    // The default Value is enough for the operations on keys, which do not look at it.
    Value value; // SetValue; DeleteValue uses value.name
};

// Applies op; *changed tells whether the tree changed. Returns false when
// the key or value the op needs is not there.
bool apply(Key& top, const Op& op, bool* changed) {
    *changed = false;
    switch (op.kind) {
    case Op::CreateKey: {
        // Makes the root key and every missing segment, so this operation cannot fail. *changed
        // stays false when the whole path was there already.
        Key* k = top.child(QLatin1String(rootName(op.root)), true, changed);
        for (const QString& s : segments(op.path)) k = k->child(s, true, changed);
        return true;
    }
    case Op::DeleteKey: {
        QStringList parts = segments(op.path);
        // An empty path would mean the root key, which cannot be deleted.
        if (parts.isEmpty()) return false;
        QString leaf = parts.takeLast();
        Key* parent = findMutable(top, op.root, parts.join(QLatin1Char('\\')));
        if (!parent) return false;
        for (auto it = parent->keys.begin(); it != parent->keys.end(); ++it) {
            if ((*it)->name.compare(leaf, Qt::CaseInsensitive) == 0) {
                // Erasing the pointer frees the key with all its values and subkeys.
                parent->keys.erase(it);
                *changed = true;
                return true;
            }
        }
        return false;
    }
    case Op::SetValue: {
        // A value does not create its key: without the key the operation reports false.
        Key* k = findMutable(top, op.root, op.path);
        if (!k) return false;
        const Value& nv = op.value;
        if (Value* v = k->value(nv.name)) {
            // Writing what is already there succeeds without marking a change, so nothing is
            // queued and the file is not rewritten for it.
            if (v->type == nv.type && v->text == nv.text && v->integer == nv.integer && v->bytes == nv.bytes)
                return true;
            // With "Port" stored, a write to "PORT" replaces the data and the name remains "Port".
            QString spelling = v->name; // keep the spelling first written
            *v = nv;
            v->name = spelling;
        } else {
            k->values.push_back(nv);
        }
        *changed = true;
        return true;
    }
    case Op::DeleteValue: {
        Key* k = findMutable(top, op.root, op.path);
        if (!k) return false;
        for (auto it = k->values.begin(); it != k->values.end(); ++it) {
            if (it->name.compare(op.value.name, Qt::CaseInsensitive) == 0) {
                k->values.erase(it);
                *changed = true;
                return true;
            }
        }
        return false;
    }
    }
    return false;
}

// One store file with its tree, its queue of unwritten changes and the stamp of the file version
// last read. The public methods take mu_; refresh() and save() expect it to be held already.
class Store {
public:
    explicit Store(const QString& path, mode_t mode = 0600) : path_(path), native_(QFile::encodeName(path)), mode_(mode) {}

    // f runs with the mutex held, so it must return copies instead of pointers into the tree, and
    // must not call back into the same store.
    template <class F> auto read(F&& f) {
        std::lock_guard<std::mutex> g(mu_);
        refresh(false);
        return f(static_cast<const Key&>(top_));
    }

    // Applies a change in memory; it reaches the file with the next flush().
    bool change(Op op) {
        std::lock_guard<std::mutex> g(mu_);
        // Brings in what other processes have written, so the change is judged against the current
        // file.
        refresh(false);
        bool changed = false;
        bool ok = apply(top_, op, &changed);
        // Only operations that altered the tree are queued. Success without a change, such as
        // creating an existing key, leaves nothing to write.
        if (changed) pending_.push_back(std::move(op));
        return ok;
    }

    // Writes the pending changes: under the file lock, on top of the file's
    // current contents, replacing the file atomically. A failure to write
    // keeps them pending and raises unless deferred.
    void flush(bool deferWriteFailure) {
        std::lock_guard<std::mutex> g(mu_);
        // With nothing queued, neither a folder nor a lock file is created.
        if (pending_.empty()) return;
        try {
            // every folder made for the machine's store is entered by every user, whatever the umask
            QStringList missing;
            // Collects from the deepest folder upwards. For /a/b/c with only /a present the list
            // is /a/b/c, /a/b, and the loop below runs backwards to make /a/b first.
            for (QString folder = QFileInfo(path_).absolutePath(); !QFileInfo::exists(folder);) {
                missing << folder;
                const QString up = QFileInfo(folder).absolutePath();
                // The parent of the root is the root itself, so this ends the climb.
                if (up == folder) break;
                folder = up;
            }
            // from the top down; a folder that cannot be made is named with the system's reason
            for (auto it = missing.crbegin(); it != missing.crend(); ++it) {
                const QByteArray folder = QFile::encodeName(*it);
                const int error = rtl::MakeFolder(*it, false);
                const bool made = error == 0;
                // EEXIST is no failure: another process may have made the folder since the check
                // above.
                if (!made && error != EEXIST)
                    throw RegistryError(QStringLiteral("Не удалось создать каталог \"%1\" для хранилища настроек \"%2\": %3")
                                            .arg(*it, path_, rtl::OsErrorText(error)),
                                        path_, error);
                // 0644 & 0044 is not zero, so folders of the machine's store are opened to all
                // users; 0600 & 0044 is zero, so the user's own folders keep their mode.
                if (made && (mode_ & 0044)) ::chmod(folder.constData(), 0755);
            }
            // The lock is a file of its own because save() replaces the store file: a lock on the
            // store would stay with the old file after the rename.
            FileLock lock(native_ + ".lock", path_);
            // Reads the file again even if the stamp looks unchanged, now that no other writer can
            // come between, and replays the queue on it. Without this step save() could overwrite
            // another process's changes.
            refresh(true);
            save();
        } catch (const RegistryError& e) {
            // Only a failure with a system error number can be put off, and the queue is kept for
            // a later flush. An error without one, such as that for a damaged store, is raised in
            // either case.
            if (deferWriteFailure && e.osError() != 0) return;
            throw;
        }
        // Reached only after a complete save, so a failure above leaves the changes queued for
        // another attempt.
        pending_.clear();
    }

    // Forgets the changes not yet written; the tree is read again from the file.
    void discard() {
        std::lock_guard<std::mutex> g(mu_);
        pending_.clear();
        // The tree still contains the dropped changes, so it has to be loaded again even though
        // the file's stamp is the same.
        loaded_ = false;
    }

private:
    void refresh(bool force) {
        // Taken before the file is read: if the file changes during the reading, the next stamp
        // differs and the file is read again.
        Stamp now = stampOf(native_);
        if (!force && loaded_ && now == stamp_) {
            // A damaged file that has not changed gives the same error again without being parsed.
            // Once it is corrected or removed, the stamp differs and the store recovers.
            if (!corrupt_.isEmpty()) throw RegistryError(corrupt_);
            return;
        }
        // Built apart from top_, so a file that cannot be read or parsed leaves the last good tree
        // in place.
        Key fresh;
        if (now.exists) {
            rtl::TReadFile f(path_);
            if (!f.open(QIODevice::ReadOnly))
                throw RegistryError(
                    QStringLiteral("Не удалось прочитать хранилище настроек \"%1\": %2").arg(path_, f.errorString()));
            QByteArray data = f.readAll();
            QString why;
            if (!parse(data, fresh, &why)) {
                loaded_ = true;
                stamp_ = now;
                corrupt_ = QStringLiteral("Хранилище настроек \"%1\" повреждено (%2). Файл оставлен без изменений; "
                                          "исправьте или удалите его.")
                               .arg(path_, why);
                throw RegistryError(corrupt_);
            }
        }
        // Changes not yet written go on top of what is in the file now.
        for (const Op& op : pending_) {
            bool changed = false;
            // The result is ignored on purpose: an operation whose key another process has since
            // deleted has no effect, and the rest of the queue still applies.
            apply(fresh, op, &changed);
        }
        top_ = std::move(fresh);
        stamp_ = now;
        loaded_ = true;
        corrupt_.clear();
    }

    void save() {
        QByteArray data = serialize(top_);
        // Lies beside the store, so the rename stays within one file system and can replace the
        // file in a single step.
        QByteArray tmp = native_ + ".tmp";
        auto fail = [&] {
            // Kept before the temporary file is removed, as that call can change errno.
            const int error = errno;
            QString why = errnoText();
            ::unlink(tmp.constData());
            throw RegistryError(QStringLiteral("Не удалось записать хранилище настроек \"%1\": %2").arg(path_, why),
                                path_, error);
        };
        // O_TRUNC clears whatever an interrupted save may have left under the same name. The
        // caller holds the file lock, so no other writer is using it.
        int fd = ::open(tmp.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode_);
        if (fd < 0) fail();
        // The machine's store is read by every user: the umask must not narrow it.
        if (mode_ != 0600 && ::fchmod(fd, mode_) != 0) {
            ::close(fd);
            fail();
        }
        const char* p = data.constData();
        qsizetype left = data.size();
        while (left > 0) {
            // write may take only part of the data, so the loop moves p on and counts down what is
            // left.
            ssize_t n = ::write(fd, p, size_t(left));
            if (n < 0) {
                if (errno == EINTR) continue;
                ::close(fd);
                fail();
            }
            p += n;
            left -= n;
        }
        // The data is on disk before the new name points at it: after a crash
        // the name gives either the old or the new file, never a partial one.
        if (::fsync(fd) != 0) {
            ::close(fd);
            fail();
        }
        // Closing can report a late write error. The descriptor is not closed again in that case.
        if (::close(fd) != 0) fail();
        if (::rename(tmp.constData(), native_.constData()) != 0) fail();
        // Remembers the file just written, so the next access does not read back the process's own
        // changes.
        stamp_ = stampOf(native_);
    }

    std::mutex mu_;
    QString path_;
    QByteArray native_;
    mode_t mode_;
    // The file's content with the queued changes already applied, so readers in this process see
    // them before they are written.
    Key top_;
    Stamp stamp_;
    bool loaded_ = false;
    // The message for the damaged file that stamp_ describes, or empty when the last load
    // succeeded.
    QString corrupt_;
    // In the order they were made, which replay depends on: a key has to be created before its
    // values are set.
    std::vector<Op> pending_;
};

// The stores of the process by file, and their lock. Made before the exit
// hook below is registered, so it is destroyed only after the hook has
// written the stores.
struct Stores {
    std::mutex mutex;
    // Keyed by file name and held by pointer, so the references that storeFor gives out stay valid
    // as the map grows.
    std::map<QString, std::unique_ptr<Store>> byFile;
};

Stores& allStores() {
    static Stores s;
    return s;
}

std::mutex& storesMutex() { return allStores().mutex; }

std::map<QString, std::unique_ptr<Store>>& stores() { return allStores().byFile; }

// An exception leaving an exit handler would end the program through std::terminate, so a failure
// is only logged.
void flushAtExit() {
    try {
        FlushStore();
    } catch (const std::exception& e) { qWarning("%s", e.what()); }
}

Store& storeFor(const QString& path, mode_t mode = 0600) {
    std::lock_guard<std::mutex> g(storesMutex());
    // The hook is registered once, by the first call. The lock above has already constructed the
    // Stores object, which gives the order of destruction described there.
    static bool hooked = [] {
        std::atexit(flushAtExit);
        return true;
    }();
    (void)hooked;
    // Makes an empty entry for a new path, filled on the next line. The mode counts only for the
    // first call with a path; later calls get the existing store.
    auto& s = stores()[path];
    if (!s) s = std::make_unique<Store>(path, mode);
    return *s;
}

// HKEY_LOCAL_MACHINE is the machine's store, shared by every user (an
// administrator writes it): the one of the first configuration folder, or
// machineFile where a reader chose another; every other root is the user's
// own store.
Store& storeOf(RootKey root, const QString& machineFile) {
    // The user's store is created with 0600 and the machine's with 0644, so other users can read
    // the latter.
    if (root == RootKey::LocalMachine)
        return storeFor(machineFile.isEmpty() ? TRegistry::MachineStoreFileName() : machineFile, 0644);
    return storeFor(TRegistry::StoreFileName());
}

} // namespace

void FlushStore() {
    // The pointers are gathered under the lock and used after it is released, so slow file work
    // does not block other threads looking up a store. The first store that fails raises, and this
    // call goes no further.
    std::vector<Store*> all;
    {
        std::lock_guard<std::mutex> g(storesMutex());
        for (auto& kv : stores()) all.push_back(kv.second.get());
    }
    for (Store* s : all) s->flush(false);
}

namespace {
// Consulted by TRegistry::Flush alone. FlushStore passes false, so an explicit flush raises in any
// case. Atomic, since threads may read it while another sets it.
std::atomic<bool> writeFailuresDeferred{false};
}

void SetWriteFailuresDeferred(bool deferred) { writeFailuresDeferred = deferred; }

void DiscardPendingChanges() {
    // Takes the map's mutex first and each store's mutex inside it. Code that needs both must keep
    // this order.
    std::lock_guard<std::mutex> g(storesMutex());
    for (auto& kv : stores()) kv.second->discard();
}

namespace {
// Keys alone do not count: a tree of nested keys without a single value is regarded as empty.
bool holdsAValue(const Key& k) {
    if (!k.values.empty()) return true;
    for (const auto& child : k.keys)
        if (holdsAValue(*child)) return true;
    return false;
}
} // namespace

bool RemoveStoreFileIfEmpty(const QString& fileName) {
    // Changes still queued must reach the file first, or a store about to receive values could be
    // judged empty.
    FlushStore();
    const QString path = QFileInfo(fileName).absoluteFilePath();
    const QByteArray native = QFile::encodeName(path);
    // Checked before locking, because FileLock creates the lock file and would leave one beside a
    // store that does not exist.
    if (!QFileInfo::exists(path)) return false;
    FileLock lock(native + ".lock", path);
    rtl::TReadFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return false;
    Key top;
    QString why;
    // A file that cannot be parsed is kept, as its content is unknown.
    if (!parse(f.readAll(), top, &why) || holdsAValue(top)) return false;
    // the lock file goes last, while it is held: a writer waiting for it writes a store of its own
    if (rtl::RemoveFileName(path) != 0) return false;
    rtl::RemoveFileName(path + QStringLiteral(".lock"));
    // the program's folder of the store, where nothing else is in it
    if (QFileInfo(path).absoluteDir().dirName() == QLatin1String("QimExchange"))
        rtl::RemoveFolderName(QFileInfo(path).absolutePath());
    return true;
}

QString TRegistry::StoreFileName() {
    QString env = qEnvironmentVariable("QIM_REGISTRY_FILE");
    // Made absolute because stores are kept by name, and a relative name would depend on the
    // current folder.
    if (!env.isEmpty()) return QFileInfo(env).absoluteFilePath();
    return rtl::UserBaseFolder("XDG_CONFIG_HOME", "/.config") + QStringLiteral("/QimExchange/registry.xml");
}

// Keeps the order of the configuration list and drops repeats: "/etc/xdg:/etc/xdg/:conf" gives a
// single file, since the trailing slash is cleaned away and the relative folder is passed over.
// The list has at least one entry, which MachineStoreFileName relies on.
QStringList TRegistry::MachineStoreFileNames() {
    const QString env = qEnvironmentVariable("QIM_MACHINE_REGISTRY_FILE");
    if (!env.isEmpty()) return {QFileInfo(env).absoluteFilePath()};
    QStringList files;
    // relative folders are not of the list
    for (const QString& folder : qEnvironmentVariable("XDG_CONFIG_DIRS").split(QLatin1Char(':'), Qt::SkipEmptyParts))
        if (QDir::isAbsolutePath(folder)) {
            const QString file = QDir::cleanPath(folder) + QStringLiteral("/QimExchange/registry.xml");
            if (!files.contains(file)) files << file;
        }
    if (files.isEmpty()) files << QStringLiteral("/etc/xdg/QimExchange/registry.xml");
    return files;
}

QString TRegistry::MachineStoreFileName() { return MachineStoreFileNames().constFirst(); }

void TRegistry::UseMachineStore(const QString& fileName) {
    // Must come before machineFile_ is replaced, because Flush finds its store through that field.
    Flush(); // what was changed goes where it was meant for
    closeCurrent();
    machineFile_ = fileName;
}

TRegistry::TRegistry() = default;

// An exception must not leave a destructor, so a failed write is swallowed here and the changes
// stay with the store.
TRegistry::~TRegistry() {
    try {
        Flush();
    } catch (...) {
        // Kept pending: the next flush of this process tries again and
        // raises, the one at exit at the latest, which warns.
    }
}

void TRegistry::Flush() {
    if (dirty_) {
        // If this raises, dirty_ stays set and a later Flush tries again. A deferred failure
        // returns normally, and then the store's own queue is what keeps the changes.
        storeOf(root_, machineFile_).flush(writeFailuresDeferred);
        dirty_ = false;
    }
}

void TRegistry::SetRootKey(RootKey root) {
    closeCurrent();
    root_ = root;
}

// With "Software\App" open, "Forms" becomes "Software\App\Forms", while "\Forms" starts at the
// root and becomes "Forms". An empty key gives the open key itself.
QString TRegistry::resolve(const QString& key) const {
    bool relative = !key.startsWith(QLatin1Char('\\'));
    QStringList parts;
    if (relative && open_) parts = segments(path_);
    parts += segments(key);
    return parts.join(QLatin1Char('\\'));
}

// Moves to the new key only on success; after a failure the key that was open before stays open.
bool TRegistry::OpenKey(const QString& key, bool canCreate) {
    QString path = resolve(key);
    bool ok;
    if (canCreate) {
        ok = storeOf(root_, machineFile_).change({Op::CreateKey, root_, path, {}});
        // Set even when the key was there already. The store then has nothing queued for it, and
        // the flush returns early.
        dirty_ = true;
    } else {
        ok = storeOf(root_, machineFile_).read([&](const Key& top) { return find(top, root_, path) != nullptr; });
    }
    if (ok) {
        path_ = path;
        open_ = true;
        readOnly_ = false;
    }
    return ok;
}

// Differs from OpenKey in the readOnly_ flag: afterwards CreateKey and the write methods raise,
// while DeleteKey and DeleteValue return false.
bool TRegistry::OpenKeyReadOnly(const QString& key) {
    QString path = resolve(key);
    bool ok = storeOf(root_, machineFile_).read([&](const Key& top) { return find(top, root_, path) != nullptr; });
    if (ok) {
        path_ = path;
        open_ = true;
        readOnly_ = true;
    }
    return ok;
}

// Only forgets the open key and writes nothing; CloseKey adds the flush.
void TRegistry::closeCurrent() {
    open_ = false;
    readOnly_ = false;
    path_.clear();
}

void TRegistry::CloseKey() {
    closeCurrent();
    Flush();
}

// Creates the key without opening it, so later value calls still go to the key that was open.
bool TRegistry::CreateKey(const QString& key) {
    if (readOnly_) throw RegistryError(QStringLiteral("Failed to create key %1").arg(key));
    storeOf(root_, machineFile_).change({Op::CreateKey, root_, resolve(key), {}});
    dirty_ = true;
    return true;
}

bool TRegistry::DeleteKey(const QString& key) {
    if (readOnly_) return false;
    QString path = resolve(key);
    // Keeps a root key from being deleted, which an empty path would ask for. With a key open, an
    // empty name means that key instead.
    if (segments(path).isEmpty()) return false;
    bool ok = storeOf(root_, machineFile_).change({Op::DeleteKey, root_, path, {}});
    dirty_ = dirty_ || ok;
    return ok;
}

// Needs no open key: without one the path is taken from the root.
bool TRegistry::KeyExists(const QString& key) const {
    QString path = resolve(key);
    return storeOf(root_, machineFile_).read([&](const Key& top) { return find(top, root_, path) != nullptr; });
}

bool TRegistry::HasSubKeys() const {
    if (!open_) return false;
    return storeOf(root_, machineFile_).read([&](const Key& top) {
        // The key is looked up afresh in each call, because the tree may have been replaced and
        // another process may have deleted the key while it was open here.
        const Key* k = find(top, root_, path_);
        return k && !k->keys.empty();
    });
}

QStringList TRegistry::GetKeyNames() const {
    if (!open_) return {};
    return storeOf(root_, machineFile_).read([&](const Key& top) {
        QStringList names;
        if (const Key* k = find(top, root_, path_))
            for (const auto& c : k->keys) names << c->name;
        return names;
    });
}

bool TRegistry::ValueExists(const QString& name) const {
    if (!open_) return false;
    return storeOf(root_, machineFile_).read([&](const Key& top) {
        const Key* k = find(top, root_, path_);
        return k && k->value(name);
    });
}

QStringList TRegistry::GetValueNames() const {
    if (!open_) return {};
    return storeOf(root_, machineFile_).read([&](const Key& top) {
        QStringList names;
        if (const Key* k = find(top, root_, path_))
            for (const Value& v : k->values) names << v.name;
        return names;
    });
}

namespace {

// A copy of the named value of the open key, or nullopt.
std::optional<Value> lookup(bool open, RootKey root, const QString& machineFile, const QString& path,
                            const QString& name) {
    if (!open) return std::nullopt;
    return storeOf(root, machineFile).read([&](const Key& top) -> std::optional<Value> {
        const Key* k = find(top, root, path);
        if (!k) return std::nullopt;
        const Value* v = k->value(name);
        if (!v) return std::nullopt;
        // Returned by value, since v points into a tree that is protected only while this function
        // runs.
        return *v;
    });
}

int sizeOf(const Value& v) {
    switch (v.type) {
    case rdString:
    case rdExpandString:
        // Counts UTF-16 bytes with the terminating zero, so "abc" gives (3 + 1) * 2 = 8 and an
        // empty string 2.
        return int((v.text.size() + 1) * 2);
    case rdInteger:
        return 4;
    default:
        return int(v.bytes.size());
    }
}

} // namespace

TRegDataType TRegistry::GetDataType(const QString& name) const {
    auto v = lookup(open_, root_, machineFile_, path_, name);
    return v ? v->type : rdUnknown;
}

int TRegistry::GetDataSize(const QString& name) const {
    auto v = lookup(open_, root_, machineFile_, path_, name);
    // -1 marks a missing value, because 0 is a valid size for empty binary data.
    return v ? sizeOf(*v) : -1;
}

bool TRegistry::GetDataInfo(const QString& name, TRegDataInfo& info) const {
    auto v = lookup(open_, root_, machineFile_, path_, name);
    // Cleared before the check, so the caller finds no old data in info when the result is false.
    info = TRegDataInfo();
    if (!v) return false;
    info.RegData = v->type;
    info.DataSize = sizeOf(*v);
    return true;
}

bool TRegistry::DeleteValue(const QString& name) {
    if (!open_ || readOnly_) return false;
    Op op{Op::DeleteValue, root_, path_, {}};
    op.value.name = name;
    bool ok = storeOf(root_, machineFile_).change(std::move(op));
    // A successful deletion marks the object as changed, and a failed one keeps the mark from
    // earlier changes.
    dirty_ = dirty_ || ok;
    return ok;
}

namespace {

void putValue(bool open, bool readOnly, RootKey root, const QString& machineFile, const QString& path, Value v) {
    // Copied first because v is moved into the operation, and the message for a failure still
    // needs the name.
    const QString name = v.name;
    if (!open || readOnly) throw RegistryError(QStringLiteral("Failed to set data for '%1'").arg(name));
    // Fails when the open key is no longer in the store, for instance after another process
    // deleted it; the key is not created again.
    if (!storeOf(root, machineFile).change({Op::SetValue, root, path, std::move(v)}))
        throw RegistryError(QStringLiteral("Failed to set data for '%1'").arg(name));
}

} // namespace

QString TRegistry::ReadString(const QString& name) const {
    auto v = lookup(open_, root_, machineFile_, path_, name);
    // A missing string reads as a null string, unlike integers and binary data, for which a
    // missing value raises.
    if (!v) return QString();
    if (v->type != rdString && v->type != rdExpandString)
        throw RegistryError(QStringLiteral("Invalid data type for '%1'").arg(name));
    return v->text;
}

void TRegistry::WriteString(const QString& name, const QString& value) {
    putValue(open_, readOnly_, root_, machineFile_, path_, Value{.name = name, .type = rdString, .text = value});
    dirty_ = true;
}

void TRegistry::WriteExpandString(const QString& name, const QString& value) {
    putValue(open_, readOnly_, root_, machineFile_, path_, Value{.name = name, .type = rdExpandString, .text = value});
    dirty_ = true;
}

int TRegistry::ReadInteger(const QString& name) const {
    auto v = lookup(open_, root_, machineFile_, path_, name);
    if (!v) throw RegistryError(QStringLiteral("Failed to get data for '%1'").arg(name));
    if (v->type != rdInteger) throw RegistryError(QStringLiteral("Invalid data type for '%1'").arg(name));
    return v->integer;
}

void TRegistry::WriteInteger(const QString& name, int value) {
    putValue(open_, readOnly_, root_, machineFile_, path_, Value{.name = name, .type = rdInteger, .integer = value});
    dirty_ = true;
}

// A boolean is stored as an integer, so any value other than 0 reads as true. A missing value
// raises, as in ReadInteger.
bool TRegistry::ReadBool(const QString& name) const { return ReadInteger(name) != 0; }

void TRegistry::WriteBool(const QString& name, bool value) { WriteInteger(name, value ? 1 : 0); }

QByteArray TRegistry::ReadBinaryData(const QString& name) const {
    auto v = lookup(open_, root_, machineFile_, path_, name);
    if (!v) throw RegistryError(QStringLiteral("Failed to get data for '%1'").arg(name));
    if (v->type != rdBinary) throw RegistryError(QStringLiteral("Invalid data type for '%1'").arg(name));
    return v->bytes;
}

int TRegistry::ReadBinaryData(const QString& name, void* buffer, int bufSize) const {
    QByteArray data = ReadBinaryData(name);
    // The size is checked before anything is copied, so a buffer that is too small stays untouched
    // and raises an error instead of receiving part of the data.
    if (data.size() > bufSize) throw RegistryError(QStringLiteral("Failed to get data for '%1'").arg(name));
    // Skipped for empty data, where the buffer pointer need not be valid; the result is then 0.
    if (!data.isEmpty()) std::memcpy(buffer, data.constData(), size_t(data.size()));
    return int(data.size());
}

void TRegistry::WriteBinaryData(const QString& name, const QByteArray& data) {
    putValue(open_, readOnly_, root_, machineFile_, path_, Value{.name = name, .type = rdBinary, .bytes = data});
    dirty_ = true;
}

void TRegistry::WriteBinaryData(const QString& name, const void* buffer, int bufSize) {
    // The bytes are copied into the array, so the caller may reuse the buffer once this returns.
    WriteBinaryData(name, QByteArray(static_cast<const char*>(buffer), bufSize));
}

} // namespace registry
