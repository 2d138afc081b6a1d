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

void RemoveClassRegistration(const QString& clsid, const QString& progId) {
    registry::TRegistry reg;
    reg.SetRootKey(writeRoot());
    reg.DeleteKey(kClasses + progId);
    reg.DeleteKey(kClasses + QStringLiteral("CLSID\\") + clsid);
}

QString ReadProgIdClassId(const QString& progId) { return readDefault(kClasses + progId + QStringLiteral("\\CLSID")); }

QString ReadInprocServer(const QString& clsid) {
    return readDefault(kClasses + QStringLiteral("CLSID\\") + clsid + QStringLiteral("\\InprocServer32"));
}

} // namespace olecom::detail
