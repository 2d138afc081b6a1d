#include "olecom/ServerRegistry.h"
#include "olecom/OleCom.h"

#include "registry/Registry.h"

namespace olecom::detail {

namespace {
const QString kClasses = QStringLiteral("Software\\Classes\\");
bool gAllUsers = false;

registry::RootKey writeRoot() { return gAllUsers ? registry::HKEY_LOCAL_MACHINE : registry::HKEY_CURRENT_USER; }

// The user's own registration, else the machine's.
QString readDefault(const QString& key) {
    for (registry::RootKey root : {registry::HKEY_CURRENT_USER, registry::HKEY_LOCAL_MACHINE}) {
        registry::TRegistry reg;
        reg.SetRootKey(root);
        if (reg.OpenKeyReadOnly(key) && reg.ValueExists(QString())) return reg.ReadString(QString());
    }
    return QString();
}
} // namespace

void SetRegisterForAllUsers(bool allUsers) { gAllUsers = allUsers; }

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

int RemoveRegistrationsOfServer(const QString& modulePath) {
    registry::TRegistry reg;
    reg.SetRootKey(writeRoot());
    if (!reg.OpenKeyReadOnly(kClasses + QStringLiteral("CLSID"))) return 0;
    const QStringList clsids = reg.GetKeyNames();
    reg.CloseKey();
    int removed = 0;
    for (const QString& clsid : clsids) {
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

QString ReadProgIdClassId(const QString& progId) { return readDefault(kClasses + progId + QStringLiteral("\\CLSID")); }

QString ReadInprocServer(const QString& clsid) {
    return readDefault(kClasses + QStringLiteral("CLSID\\") + clsid + QStringLiteral("\\InprocServer32"));
}

} // namespace olecom::detail
