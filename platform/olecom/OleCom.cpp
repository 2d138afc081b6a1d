/*
 * Runs late-bound calls on in-process objects, and finds, loads and registers the libraries that
 * create them. A member list grows through slot(), which fixes a named member's position; Invoke
 * turns a name into that position, and InvokeByID picks the accessor, runs it and turns what it
 * throws into an EOleError. CreateOleObject resolves a ProgID to a class id, then createInstance
 * takes a factory from the process table or, failing that, from the registered library. A mutex
 * guards that shared table and is released before a library is loaded or an object is created.
 */
#include "olecom/OleCom.h"
#include "rtl/CodeTrust.h"
#include "olecom/ServerRegistry.h"
#include "registry/Registry.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QUuid>

#include <dlfcn.h>

#include <map>

namespace olecom {

EOleError::EOleError(const QString& message, uint32_t hresult, const QString& source, const QString& interfaceName)
    : rtl::Exception(message), FHResult(hresult), FSource(source), FInterface(interfaceName) {}

// ---- DispatchTable ---------------------------------------------------------

DispatchTable::DispatchTable(const DispatchTable* base) {
    if (base) {
        // Members and index are copied together because the index holds positions in the member
        // list. The copy is made once, so a later change to the base table does not show here.
        FMembers = base->FMembers;
        FIndex = base->FIndex;
        FLevel = base->FLevel + 1;
    }
}

// Gives the entry to fill for a name: a new one at the end, or the existing one when the name is
// already declared in any letter case. With Value at 0 and Name at 1 taken from a parent,
// declaring "NAME" again reuses position 1, and the count stays 2.
DispatchTable::Member& DispatchTable::slot(const QString& name) {
    const QString key = name.toUpper();
    auto it = FIndex.find(key);
    if (it != FIndex.end()) {
        FLast = *it;
        Member& m = FMembers[size_t(*it)];
        // Clears the whole entry, so an override inherits nothing: accessors, type, dispatch id
        // and annotation must all be declared again. The spelling and level become those of the
        // overriding list.
        m = Member{};
        m.name = name;
        m.level = FLevel;
        return m;
    }
    // Read before the push, the size is the position the new entry will get.
    FLast = int(FMembers.size());
    FIndex.insert(key, FLast);
    FMembers.push_back(Member{});
    FMembers.back().name = name;
    FMembers.back().level = FLevel;
    return FMembers.back();
}

DispatchTable& DispatchTable::method(const QString& name, int dispId, Fn fn, int minArgs) {
    Member& m = slot(name);
    m.dispId = dispId;
    m.method = std::move(fn);
    m.minArgs = minArgs;
    return *this;
}

DispatchTable& DispatchTable::property(const QString& name, int dispId, Fn get, Fn put) {
    Member& m = slot(name);
    m.dispId = dispId;
    m.get = std::move(get);
    m.put = std::move(put);
    return *this;
}

// Works on the entry that slot() or note() touched last, so it must follow its declaration
// directly. After an override that entry is the replaced one in the middle of the list, not the
// last one.
void DispatchTable::setLastType(ValueType type) {
    if (FLast >= 0) FMembers[size_t(FLast)].type = type;
}

// Uses the same last-touched entry as setLastType; a second annotation on one member replaces the
// first.
void DispatchTable::annotateLast(std::any annotation) {
    if (FLast >= 0) FMembers[size_t(FLast)].annotation = std::move(annotation);
}

void DispatchTable::note(std::any annotation) {
    // The entry takes a position but is not put in FIndex, so find() cannot lead to it. FLast
    // moves here too, so that a following setLastType or annotateLast changes this entry and not
    // the member before it.
    FLast = int(FMembers.size());
    FMembers.push_back(Member{});
    FMembers.back().level = FLevel;
    FMembers.back().type = ValueType::None;
    FMembers.back().annotation = std::move(annotation);
}

int DispatchTable::find(const QString& name) const {
    auto it = FIndex.find(name.toUpper());
    return it == FIndex.end() ? -1 : *it;
}

int DispatchTable::findDispId(int dispId) const {
    // Members without a dispatch id carry -1; without this check a search for -1 would return the
    // first of them.
    if (dispId < 0) return -1;
    // The first match in list order wins when two members share a dispatch id. The result is a
    // position in the list, ready for InvokeByID.
    for (size_t i = 0; i < FMembers.size(); ++i)
        if (FMembers[i].dispId == dispId) return int(i);
    return -1;
}

MemberKind DispatchTable::Member::kind() const {
    // The kind follows from which accessors are set, not from a stored flag. An entry with none of
    // them, such as one made by note(), ends up as WriteOnly.
    if (method) return MemberKind::Method;
    if (get && put) return MemberKind::Property;
    return get ? MemberKind::ReadOnly : MemberKind::WriteOnly;
}

QString ValueTypeName(ValueType t) {
    // There is no default case, so a compiler can warn when an enumerator is added without a name;
    // a value outside the enumeration gives an empty string.
    switch (t) {
    case ValueType::None:
        return QStringLiteral("None");
    case ValueType::Variant:
        return QStringLiteral("Variant");
    case ValueType::Text:
        return QStringLiteral("String");
    case ValueType::Integer:
        return QStringLiteral("Integer");
    case ValueType::Boolean:
        return QStringLiteral("Boolean");
    case ValueType::Double:
        return QStringLiteral("Double");
    case ValueType::Currency:
        return QStringLiteral("Currency");
    case ValueType::Date:
        return QStringLiteral("TDateTime");
    case ValueType::Object:
        return QStringLiteral("Object");
    }
    return QString();
}

QString MemberKindName(MemberKind k) {
    switch (k) {
    case MemberKind::Method:
        return QStringLiteral("method");
    case MemberKind::Property:
        return QStringLiteral("property");
    case MemberKind::ReadOnly:
        return QStringLiteral("read-only property");
    case MemberKind::WriteOnly:
        return QStringLiteral("write-only property");
    }
    return QString();
}

// ---- ComObject -------------------------------------------------------------

Variant ComObject::Invoke(const QString& name, InvokeKind kind, VariantList& args) {
    int id = Table().find(name);
    if (id < 0)
        throw EOleError(QStringLiteral("Unknown name: ") + name, DISP_E_MEMBERNOTFOUND_, ProgID(),
                        InterfaceNames().value(0));
    return InvokeByID(id, kind, args);
}

// Gives the position in the list, not the declared dispatch id, and -1 for an unknown name instead
// of throwing. In a list that starts with Value (id 1) and Name (id 2), the name "Name" gives 1.
int ComObject::GetIDOfName(const QString& name) { return Table().find(name); }

Variant ComObject::InvokeByID(int id, InvokeKind kind, VariantList& args) {
    const DispatchTable& t = Table();
    // Positions run from 0 to count() - 1, so the -1 that GetIDOfName gives for an unknown name is
    // refused here.
    if (id < 0 || id >= t.count())
        throw EOleError(QStringLiteral("Unknown member id"), DISP_E_MEMBERNOTFOUND_, ProgID());
    const DispatchTable::Member& m = t.at(id);
    const DispatchTable::Fn* fn = nullptr;
    switch (kind) {
    case InvokeKind::Method:
        // A script writes a property read and a call without arguments alike.
        fn = m.method ? &m.method : (m.get ? &m.get : nullptr);
        break;
    case InvokeKind::PropertyGet:
        // The reverse fallback lets a sub-object accessor, which is stored as a method, be read
        // like a property.
        fn = m.get ? &m.get : (m.method ? &m.method : nullptr);
        break;
    case InvokeKind::PropertyPut:
        // A put has no fallback: a read-only property or a method leaves fn null and ends in
        // "Member not found".
        fn = m.put ? &m.put : nullptr;
        break;
    }
    if (!fn)
        throw EOleError(QStringLiteral("Member not found: ") + m.name, DISP_E_MEMBERNOTFOUND_, ProgID(),
                        InterfaceNames().value(0));
    // Only too few arguments are refused. A method declared with one parameter fails with 0
    // arguments (0 < 1) and runs with 2; the converting adapters read just the positions they
    // declare, so the extra one is ignored. A property reached through a method call has no count
    // to check.
    if (kind == InvokeKind::Method && m.method && int(args.size()) < m.minArgs)
        throw EOleError(QStringLiteral("Invalid number of parameters: ") + m.name, DISP_E_BADPARAMCOUNT_, ProgID(),
                        InterfaceNames().value(0));
    // Both handlers end in a throw, so the accessor's value is the only normal result. Fail() must
    // keep throwing, because nothing follows its call that could return a Variant.
    try {
        return (*fn)(*this, args);
    } catch (const EOleError& e) {
        // An OLE error from deeper down keeps its text and code; the caller
        // sees this object as its source.
        OnCallFailed(e.Message());
        throw EOleError(e.Message(), e.HResult(), ProgID(), InterfaceNames().value(0));
    } catch (...) { Fail(m.name); }
}

void ComObject::Fail(const QString& member) {
    (void)member;
    // Must run while the exception is still being handled, which holds because InvokeByID calls
    // Fail() from inside its catch block. The text is kept in a local so that the hook and the new
    // error carry the same message.
    QString text = rtl::CurrentExceptionText();
    OnCallFailed(text);
    throw EOleError(text, E_UNEXPECTED_, ProgID(), InterfaceNames().value(0));
}

QString ComObject::DispatchClassName() const { return ProgID(); }

bool ComObject::Supports(const QString& interfaceName) const {
    return InterfaceNames().contains(interfaceName, Qt::CaseInsensitive);
}

// The arguments are taken by value because Invoke needs a list it may change; what the member
// writes into it stays in this copy and does not reach the caller.
Variant CallMethod(rtl::IDispatchLike* obj, const QString& name, VariantList args) {
    if (!obj) throw EOleError(QStringLiteral("Object is not assigned"), E_UNEXPECTED_);
    return obj->Invoke(name, InvokeKind::Method, args);
}

Variant GetProperty(rtl::IDispatchLike* obj, const QString& name, VariantList args) {
    if (!obj) throw EOleError(QStringLiteral("Object is not assigned"), E_UNEXPECTED_);
    return obj->Invoke(name, InvokeKind::PropertyGet, args);
}

void PutProperty(rtl::IDispatchLike* obj, const QString& name, const Variant& value, VariantList indices) {
    if (!obj) throw EOleError(QStringLiteral("Object is not assigned"), E_UNEXPECTED_);
    // The value goes last, after the indices, because the accessors take the last argument as the
    // value to store. Indices [1, 2] with value 5 are passed as [1, 2, 5].
    indices.push_back(value);
    obj->Invoke(name, InvokeKind::PropertyPut, indices);
}

// ---- factories and modules -------------------------------------------------

ClassFactory::ClassFactory(QString clsid, QString progId, Creator create, QString threadingModel)
    : FClsid(std::move(clsid)), FProgId(std::move(progId)), FCreate(std::move(create)),
      FThreading(std::move(threadingModel)) {}

ServerModule::ServerModule(QString libraryName) : FLibrary(std::move(libraryName)) {}

void ServerModule::Add(std::shared_ptr<ClassFactory> factory) {
    // The first registration of a name wins.
    if (!FByClsid.contains(factory->ClassId().toUpper())) FByClsid.insert(factory->ClassId().toUpper(), factory.get());
    // Checked apart from the class id, so a factory whose class id is taken can still be found by
    // a new ProgID, and the other way round.
    if (!FByProgId.contains(factory->ProgId().toUpper())) FByProgId.insert(factory->ProgId().toUpper(), factory.get());
    // Must come last, since it moves the pointer that the lines above still read. The two maps
    // hold raw pointers that this list keeps alive; it also takes factories whose names were
    // already in use, and RegisterServer goes through them as well.
    FFactories.push_back(std::move(factory));
}

const ClassFactory* ServerModule::ByClassId(const QString& clsid) const {
    return FByClsid.value(clsid.toUpper(), nullptr);
}

const ClassFactory* ServerModule::ByProgId(const QString& progId) const {
    return FByProgId.value(progId.toUpper(), nullptr);
}

// Failures come back as a result code, not as an exception. The loop stops at the first one and
// does not undo the classes written before it.
uint32_t ServerModule::RegisterServer(const QString& modulePath) const {
    try {
        for (const auto& f : FFactories)
            detail::WriteClassRegistration(f->ClassId(), f->ProgId(), modulePath, f->ThreadingModel());
        return S_OK_;
    } catch (...) { return E_UNEXPECTED_; }
}

uint32_t ServerModule::UnregisterServer(const QString& modulePath) const {
    try {
        for (const auto& f : FFactories) detail::RemoveClassRegistration(f->ClassId(), modulePath);
        return S_OK_;
    } catch (...) { return E_UNEXPECTED_; }
}

// A version 5 UUID is computed from the namespace and the name, so the same name gives the same
// class id in each process and on each machine. The name is hashed as written, so letter case
// matters. Changing the namespace would change the ids and cut them off from existing
// registrations.
QString ClassIdFromName(const QString& name) {
    static const QUuid ns(QStringLiteral("{6f1c3a52-8d0e-4b7a-9c41-5e2d7b0a9f13}"));
    return QUuid::createUuidV5(ns, name).toString(QUuid::WithBraces).toUpper();
}

QString NewGuid() { return QUuid::createUuid().toString(QUuid::WithBraces).toUpper(); }

QString ModulePathOf(void* address) {
    // Finds the loaded module that contains the address. The loader may report the path as it was
    // given at load time, so it is made absolute; an address outside any module gives an empty
    // string.
    Dl_info info{};
    if (dladdr(address, &info) && info.dli_fname)
        return QFileInfo(QString::fromLocal8Bit(info.dli_fname)).absoluteFilePath();
    return QString();
}

namespace {

struct ProcessTable {
    // Guards both maps. A QMutex is not recursive by default, so code that holds it must not call
    // a function here that locks it again.
    QMutex lock;
    std::map<QString, std::shared_ptr<ClassFactory>> byClsid; // upper-case class id
    std::map<QString, void*> libraries;                       // loaded server libraries
};

ProcessTable& table() {
    // Built on first use, so class objects can be registered even from static initialisers that
    // run before main.
    static ProcessTable t;
    return t;
}

// Called without the table's lock: a library's initialisation may register
// class objects of its own.
void* loadLibrary(const QString& path) {
    ProcessTable& t = table();
    {
        // The inner block ends the lock before the library is opened.
        QMutexLocker l(&t.lock);
        auto it = t.libraries.find(path);
        if (it != t.libraries.end()) return it->second;
    }
    // loading runs the library's code: only from a file no other user can change
    QString why;
    // RTLD_NOW makes an unresolved symbol fail here and not in the middle of a later call.
    // RTLD_LOCAL keeps a server's symbols out of the lookup of others, which matters because
    // servers export the same entry names.
    void* h = rtl::OpenCodeLibrary(path, RTLD_NOW | RTLD_LOCAL, &why);
    if (!h) throw EOleError(why, CO_E_DLLNOTFOUND_);
    QMutexLocker l(&t.lock);
    // If another thread loaded the same path in the meantime, emplace leaves its entry in place.
    t.libraries.emplace(path, h); // servers stay loaded for the life of the process
    return h;
}

uint32_t callRegister(const QString& path, const char* entry) {
    // Trouble comes back in two ways: a library that cannot be loaded or lacks the entry point
    // throws, while a failure inside the entry point is returned as its result code.
    void* h = loadLibrary(path);
    auto fn = reinterpret_cast<QimDllRegisterFn>(dlsym(h, entry));
    if (!fn)
        throw EOleError(QStringLiteral("Библиотека ") + path + QStringLiteral(" не является сервером COM"),
                        CO_E_DLLNOTFOUND_);
    return fn();
}

} // namespace

void RegisterClassObject(std::shared_ptr<ClassFactory> factory) {
    QMutexLocker l(&table().lock);
    // A later registration of the same class id replaces the earlier one, unlike
    // ServerModule::Add, where the first one stays.
    table().byClsid[factory->ClassId().toUpper()] = std::move(factory);
}

void RevokeClassObject(const QString& clsid) {
    QMutexLocker l(&table().lock);
    // Only the table's reference is dropped; a creation already under way holds its own. If the
    // class is also in the registry, the next creation loads it from there again.
    table().byClsid.erase(clsid.toUpper());
}

namespace {
// The folder of the running program (where its tools and servers are built to).
QString programFolder() {
    // Qt knows the program's folder only once the application object exists; before that, the link
    // to the running executable is resolved instead.
    if (QCoreApplication::instance()) return QCoreApplication::applicationDirPath();
    return QFileInfo(QStringLiteral("/proc/self/exe")).canonicalPath();
}

// Whether some class of the server whose ProgIDs start with prefix + "." is
// registered (a registration writes every class the server has).
bool serverRegistered(const QString& prefix) {
    // The dot keeps a server "Lib" from matching the keys of another one, such as "Library.Item".
    const QString start = prefix + QLatin1Char('.');
    return detail::ForEachRegistration([&](registry::TRegistry& reg) {
        if (!reg.OpenKeyReadOnly(QStringLiteral("Software\\Classes"))) return false;
        for (const QString& key : reg.GetKeyNames())
            if (key.startsWith(start, Qt::CaseInsensitive) && !detail::ReadProgIdClassId(key).isEmpty()) return true;
        return false;
    });
}

// Whether the server library at path has a class of that ProgID (our
// servers make their class ids from their ProgIDs); true when it cannot be
// asked.
bool libraryHasClass(const QString& path, const QString& progId) {
    void* h = nullptr;
    try {
        // Asking has a lasting effect: the library stays loaded in this process.
        h = loadLibrary(path);
    } catch (const EOleError&) { return true; }
    auto get = reinterpret_cast<QimDllGetClassObjectFn>(dlsym(h, "DllGetClassObject"));
    if (!get) return true;
    const QString clsid = ClassIdFromName(progId);
    return get(reinterpret_cast<const char16_t*>(clsid.utf16())) != nullptr;
}

// What an operator reads for a ProgID that no server has registered: the
// class, and the command that registers its server. The server of a ProgID
// "Lib.Class" is looked for as libLib.so beside the program. A server that
// is registered and has no such class (an abstract base with a name but no
// factory) gets no advice that cannot help.
QString notRegisteredText(const QString& progId) {
    const QString folder = programFolder();
    QString tool = folder + QStringLiteral("/qim-regsvr");
    // Without an executable tool beside the program, the message names the bare command and leaves
    // finding it to the shell.
    if (!QFileInfo(tool).isExecutable()) tool = QStringLiteral("qim-regsvr");
    // For "Lib.Class" the dot is at 3, which gives "/libLib.so" in the program's folder. Without a
    // dot (-1), as with a class id in braces, or with a leading one (0), the path stays empty and
    // the general text is used.
    const qsizetype dot = progId.indexOf(u'.');
    const QString library =
        dot > 0 ? folder + QStringLiteral("/lib") + progId.left(dot) + QStringLiteral(".so") : QString();
    // The order of the tests matters: libraryHasClass comes last because it loads the library,
    // which is worth doing only when the file exists and its server is registered.
    if (!library.isEmpty() && QFileInfo(library).isFile() && serverRegistered(progId.left(dot)) &&
        !libraryHasClass(library, progId))
        return QStringLiteral("Класс %1 не создаётся: его сервер %2 зарегистрирован, но объектов этого класса не "
                              "даёт")
            .arg(progId, library);
    if (!library.isEmpty() && QFileInfo(library).isFile())
        return QStringLiteral("Класс %1 не зарегистрирован. Зарегистрируйте его сервер командой: %2 %3")
            .arg(progId, tool, library);
    return QStringLiteral("Класс %1 не зарегистрирован. Зарегистрируйте библиотеку его сервера командой: %2 "
                          "<библиотека сервера>")
        .arg(progId, tool);
}
} // namespace

QString CLSIDFromProgID(const QString& progId) {
    {
        QMutexLocker l(&table().lock);
        // Class objects of this process win over the registry. The map is keyed by class id, so a
        // ProgID needs a full scan; if two factories share one, the lower class id in sort order
        // is taken.
        for (const auto& [id, f] : table().byClsid)
            if (f->ProgId().compare(progId, Qt::CaseInsensitive) == 0) return f->ClassId();
    }
    QString clsid = detail::ReadProgIdClassId(progId);
    if (clsid.isEmpty()) throw EOleError(notRegisteredText(progId), CO_E_CLASSSTRING_);
    return clsid;
}

namespace {
// A new object of a class; name (the ProgID, or the class id) is what the messages call it.
ComPtr<ComObject> createInstance(const QString& clsid, const QString& name) {
    // A shared copy taken under the lock keeps the factory alive when another thread revokes the
    // class before CreateInstance runs.
    std::shared_ptr<ClassFactory> factory;
    {
        QMutexLocker l(&table().lock);
        auto it = table().byClsid.find(clsid.toUpper());
        if (it != table().byClsid.end()) factory = it->second;
    }
    if (!factory) {
        QString path = detail::ReadInprocServer(clsid);
        if (path.isEmpty()) throw EOleError(notRegisteredText(name), REGDB_E_CLASSNOTREG_);
        // A server moved or deleted after its registration: say which class and which file.
        if (!QFileInfo(path).isFile())
            throw EOleError(QStringLiteral("Класс %1 зарегистрирован, но библиотека его сервера не найдена: %2. "
                                           "Зарегистрируйте сервер заново (qim-regsvr).")
                                .arg(name, path),
                            CO_E_DLLNOTFOUND_);
        void* h = nullptr;
        try {
            h = loadLibrary(path);
        } catch (const EOleError& e) {
            // Adds the class to the loader's message, which speaks only of the library, and keeps
            // the error code.
            throw EOleError(QStringLiteral("Класс %1: %2").arg(name, e.Message()), e.HResult());
        }
        auto get = reinterpret_cast<QimDllGetClassObjectFn>(dlsym(h, "DllGetClassObject"));
        if (!get)
            throw EOleError(QStringLiteral("Класс %1: библиотека %2 не является сервером COM").arg(name, path),
                            CO_E_DLLNOTFOUND_);
        const ClassFactory* f = get(reinterpret_cast<const char16_t*>(clsid.utf16()));
        if (!f)
            throw EOleError(QStringLiteral("Класс %1 не найден в библиотеке своего сервера %2. Зарегистрируйте сервер "
                                           "заново (qim-regsvr).")
                                .arg(name, path),
                            REGDB_E_CLASSNOTREG_);
        // The module owns its factories and stays loaded: keep a non-owning handle.
        factory = std::shared_ptr<ClassFactory>(std::shared_ptr<ClassFactory>(), const_cast<ClassFactory*>(f));
        // Later creations of this class find the factory here and skip the registry and the
        // library lookup. The lock ends with this block, before the object is made, so a
        // constructor may itself create objects through these functions.
        QMutexLocker l(&table().lock);
        table().byClsid[clsid.toUpper()] = factory;
    }
    ComPtr<ComObject> obj = factory->CreateInstance();
    if (!obj) throw EOleError(QStringLiteral("Класс %1: сервер не создал объект").arg(name), REGDB_E_CLASSNOTREG_);
    return obj;
}
} // namespace

ComPtr<ComObject> CoCreateInstance(const QString& clsid) { return createInstance(clsid, clsid); }

// The ProgID is passed on as well, so that messages name the class as the caller wrote it and not
// by its class id.
ComPtr<ComObject> CreateOleObject(const QString& progId) { return createInstance(CLSIDFromProgID(progId), progId); }

uint32_t RegisterServerLibrary(const QString& path) { return callRegister(path, "DllRegisterServer"); }
uint32_t UnregisterServerLibrary(const QString& path) { return callRegister(path, "DllUnregisterServer"); }

} // namespace olecom
