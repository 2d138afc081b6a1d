#include "olecom/ServerRegistry.h"
#include "olecom/OleCom.h"

#include "registry/Registry.h"

namespace olecom::detail {

namespace {
const QString kClasses = QStringLiteral("Software\\Classes\\");
bool gAllUsers = false;

registry::RootKey writeRoot() { return gAllUsers ? registry::HKEY_LOCAL_MACHINE : registry::HKEY_CURRENT_USER; }

// The user's own registration, else the machine's, from the first of its
// stores that holds one.
QString readDefault(const QString& key) {
    QString found;
    ForEachRegistration([&](registry::TRegistry& reg) {
        if (!reg.OpenKeyReadOnly(key) || !reg.ValueExists(QString())) return false;
        found = reg.ReadString(QString());
        return true;
    });
    return found;
}
} // namespace

void SetRegisterForAllUsers(bool allUsers) { gAllUsers = allUsers; }

bool ForEachRegistration(const std::function<bool(registry::TRegistry&)>& visit) {
    {
        registry::TRegistry reg;
        reg.SetRootKey(registry::HKEY_CURRENT_USER);
        if (visit(reg)) return true;
    }
    for (const QString& file : registry::TRegistry::MachineStoreFileNames()) {
        registry::TRegistry reg;
        reg.SetRootKey(registry::HKEY_LOCAL_MACHINE);
        reg.UseMachineStore(file);
        if (visit(reg)) return true;
    }
    return false;
}

void WriteClassRegistration(const QString& clsid, const QString& progId, const QString& modulePath,
                            const QString& threadingModel) {
    registry::TRegistry reg;
    reg.SetRootKey(writeRoot());
    if (!reg.OpenKey(kClasses + progId + QStringLiteral("\\CLSID"), true))
        throw EOleError(QStringLiteral("Cannot register ") + progId, E_UNEXPECTED_);
    reg.WriteString(QString(), clsid);
    reg.CloseKey();
    const QString clsKey = kClasses + QStringLiteral("CLSID\\") + clsid;
    reg.OpenKey(clsKey, true);
    reg.WriteString(QString(), progId);
    reg.CloseKey();
    reg.OpenKey(clsKey + QStringLiteral("\\ProgID"), true);
    reg.WriteString(QString(), progId);
    reg.CloseKey();
    reg.OpenKey(clsKey + QStringLiteral("\\InprocServer32"), true);
    reg.WriteString(QString(), modulePath);
    reg.WriteString(QStringLiteral("ThreadingModel"), threadingModel);
    reg.CloseKey();
}

namespace {
// Removes from the store reg is open on every class whose server is the file modulePath (only
// clsid when given); the number removed.
int removeClassesOfServer(registry::TRegistry& reg, const QString& modulePath, const QString& onlyClsid) {
    if (!reg.OpenKeyReadOnly(kClasses + QStringLiteral("CLSID"))) return 0;
    const QStringList clsids = reg.GetKeyNames();
    reg.CloseKey();
    int removed = 0;
    for (const QString& clsid : clsids) {
        if (!onlyClsid.isEmpty() && clsid.compare(onlyClsid, Qt::CaseInsensitive) != 0) continue;
        const QString clsKey = kClasses + QStringLiteral("CLSID\\") + clsid;
        if (!reg.OpenKeyReadOnly(clsKey + QStringLiteral("\\InprocServer32")) || reg.ReadString(QString()) != modulePath) {
            reg.CloseKey();
            continue;
        }
        reg.CloseKey();
        QString progId;
        if (reg.OpenKeyReadOnly(clsKey + QStringLiteral("\\ProgID"))) progId = reg.ReadString(QString());
        reg.CloseKey();
        if (progId.isEmpty() && reg.OpenKeyReadOnly(clsKey)) progId = reg.ReadString(QString());
        reg.CloseKey();
        // the ProgID's key goes only when it names this class (another server may have taken the name since)
        if (!progId.isEmpty() && reg.OpenKeyReadOnly(kClasses + progId + QStringLiteral("\\CLSID"))) {
            const bool ours = reg.ReadString(QString()).compare(clsid, Qt::CaseInsensitive) == 0;
            reg.CloseKey();
            if (ours) reg.DeleteKey(kClasses + progId);
        }
        reg.DeleteKey(clsKey);
        ++removed;
    }
    return removed;
}

// Calls visit with a registry object open on each store registrations are written to: the
// user's, or every store of the machine (a registration for all users may lie in any folder
// of the configuration list, and readers find it in each).
int forEachWrittenStore(const std::function<int(registry::TRegistry&)>& visit) {
    int sum = 0;
    if (!gAllUsers) {
        registry::TRegistry reg;
        reg.SetRootKey(registry::HKEY_CURRENT_USER);
        return visit(reg);
    }
    for (const QString& file : registry::TRegistry::MachineStoreFileNames()) {
        registry::TRegistry reg;
        reg.SetRootKey(registry::HKEY_LOCAL_MACHINE);
        reg.UseMachineStore(file);
        sum += visit(reg);
    }
    return sum;
}
} // namespace

void RemoveClassRegistration(const QString& clsid, const QString& modulePath) {
    forEachWrittenStore([&](registry::TRegistry& reg) { return removeClassesOfServer(reg, modulePath, clsid); });
}

int RemoveRegistrationsOfServer(const QString& modulePath) {
    return forEachWrittenStore([&](registry::TRegistry& reg) { return removeClassesOfServer(reg, modulePath, {}); });
}

QString ReadProgIdClassId(const QString& progId) { return readDefault(kClasses + progId + QStringLiteral("\\CLSID")); }

QString ReadInprocServer(const QString& clsid) {
    return readDefault(kClasses + QStringLiteral("CLSID\\") + clsid + QStringLiteral("\\InprocServer32"));
}

} // namespace olecom::detail
