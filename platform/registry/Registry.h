#pragma once
// Per-user hierarchical settings store in place of the system registry.
//
// Keys and values keep their insertion order; names are matched without
// regard to case and stored as first written. Key paths use "\" between
// names ("Software\QimExchange"); a leading "\" makes a path absolute,
// otherwise it is taken relative to the open key.
//
// The store is one file: $QIM_REGISTRY_FILE, or
// $XDG_CONFIG_HOME/QimExchange/registry.xml (~/.config when unset). A change
// is seen at once by every TRegistry of the process and is written out when
// the TRegistry that made it closes its key (CloseKey), is destroyed, or
// calls Flush(); FlushStore() writes everything pending, and the process
// does so at exit. Writing happens under an exclusive lock on "<file>.lock",
// on top of the file's current contents, and replaces the file atomically
// (temporary file, fsync, rename): a crash leaves either the old or the new
// contents, and concurrent processes do not lose each other's writes. Reads
// see what other processes have written. A store file that cannot be read
// raises RegistryError on every access and is never overwritten. A store
// that cannot be written (a full file system, a file-size limit, a folder
// the user may not write) raises RegistryError naming the file with the
// system's error number, and keeps the file as it was; the changes stay
// pending, and a later flush tries them again.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <stdexcept>

namespace registry {

class RegistryError : public std::runtime_error {
public:
    explicit RegistryError(const QString& message, const QString& fileName = QString(), int osError = 0);
    QString message() const { return message_; }
    // For a store that could not be written: the store file and the system's
    // error number (errno); empty and 0 for every other error.
    QString fileName() const { return fileName_; }
    int osError() const { return osError_; }

private:
    QString message_;
    QString fileName_;
    int osError_ = 0;
};

enum class RootKey { ClassesRoot, CurrentUser, LocalMachine, Users, CurrentConfig };

constexpr RootKey HKEY_CLASSES_ROOT = RootKey::ClassesRoot;
constexpr RootKey HKEY_CURRENT_USER = RootKey::CurrentUser;
constexpr RootKey HKEY_LOCAL_MACHINE = RootKey::LocalMachine;
constexpr RootKey HKEY_USERS = RootKey::Users;
constexpr RootKey HKEY_CURRENT_CONFIG = RootKey::CurrentConfig;

enum TRegDataType { rdUnknown, rdString, rdExpandString, rdInteger, rdBinary };

struct TRegDataInfo {
    TRegDataType RegData = rdUnknown;
    int DataSize = 0;
};

class TRegistry {
public:
    TRegistry();
    ~TRegistry();
    TRegistry(const TRegistry&) = delete;
    TRegistry& operator=(const TRegistry&) = delete;

    RootKey GetRootKey() const { return root_; }
    // Closes the open key.
    void SetRootKey(RootKey root);
    // Path of the open key below the root, without a leading "\"; empty
    // when no key is open.
    QString CurrentPath() const { return open_ ? path_ : QString(); }
    bool HasCurrentKey() const { return open_; }

    // Opens (and with canCreate creates) a key; false when it does not exist
    // and may not be created. The key open before is closed without writing
    // (as with lazy writing).
    bool OpenKey(const QString& key, bool canCreate);
    bool OpenKeyReadOnly(const QString& key);
    // Closes the open key and writes this object's changes.
    void CloseKey();
    // Writes this object's pending changes to the store file.
    void Flush();
    bool CreateKey(const QString& key);
    // Deletes a key with everything below it; false when it does not exist.
    bool DeleteKey(const QString& key);
    bool KeyExists(const QString& key) const;
    bool HasSubKeys() const;
    QStringList GetKeyNames() const;

    bool ValueExists(const QString& name) const;
    QStringList GetValueNames() const;
    TRegDataType GetDataType(const QString& name) const;
    int GetDataSize(const QString& name) const; // -1 when absent
    bool GetDataInfo(const QString& name, TRegDataInfo& info) const;
    bool DeleteValue(const QString& name);

    // An absent value reads as an empty string; a value of another type
    // raises "Invalid data type for '<name>'".
    QString ReadString(const QString& name) const;
    void WriteString(const QString& name, const QString& value);
    void WriteExpandString(const QString& name, const QString& value);
    // An absent value raises "Failed to get data for '<name>'".
    int ReadInteger(const QString& name) const;
    void WriteInteger(const QString& name, int value);
    // Stored as an integer 0/1; any non-zero integer reads as true.
    bool ReadBool(const QString& name) const;
    void WriteBool(const QString& name, bool value);
    QByteArray ReadBinaryData(const QString& name) const;
    // Copies up to bufSize bytes; raises when the value is larger.
    int ReadBinaryData(const QString& name, void* buffer, int bufSize) const;
    void WriteBinaryData(const QString& name, const QByteArray& data);
    void WriteBinaryData(const QString& name, const void* buffer, int bufSize);

    // The store file in use.
    static QString StoreFileName();
    // The machine's stores, shared by every user, most important first:
    // $QIM_MACHINE_REGISTRY_FILE alone, else QimExchange/registry.xml in each
    // folder of $XDG_CONFIG_DIRS (/etc/xdg when it names none). A desktop
    // session or a service may put a folder of its own before /etc/xdg: a
    // reader of the machine's registration looks in every one of them.
    static QStringList MachineStoreFileNames();
    // The store HKEY_LOCAL_MACHINE reads and writes unless another is chosen:
    // the first of MachineStoreFileNames().
    static QString MachineStoreFileName();
    // Makes HKEY_LOCAL_MACHINE of this object the machine's store in
    // fileName (one of MachineStoreFileNames()); empty: the first. Closes the
    // open key.
    void UseMachineStore(const QString& fileName);

private:
    QString resolve(const QString& key) const;
    void closeCurrent();

    RootKey root_ = RootKey::CurrentUser;
    QString machineFile_;
    QString path_;
    bool open_ = false;
    bool readOnly_ = false;
    bool dirty_ = false;
};

// Writes every pending change of the process to the store file. The process
// does so at exit as well, where a failure is only warned about: a program
// that tells its user about failed writes flushes before it ends, reports
// what this raises and then drops what could not be written.
void FlushStore();
// Forgets every change of the process not yet written (after a failed
// FlushStore was reported), so that the flush at exit does not try again.
void DiscardPendingChanges();
// For a program whose settings are a side effect of its work: a store that
// cannot be written does not stop CloseKey, Flush or the object's end (the
// changes stay pending and are seen by this process), and FlushStore, which
// the program calls before it ends, raises the failure. Off by default: the
// flush that writes raises.
void SetWriteFailuresDeferred(bool deferred);
// Removes the store file fileName, its lock file and its folder (the
// program's "QimExchange", when nothing else is in it) where the store holds no value any more (the last
// registration gone): an uninstall leaves nothing behind. A store that holds
// a value, or cannot be read, stays. True when it was removed.
bool RemoveStoreFileIfEmpty(const QString& fileName);

} // namespace registry
