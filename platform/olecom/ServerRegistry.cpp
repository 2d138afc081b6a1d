#include "olecom/ServerRegistry.h"
#include "olecom/OleCom.h"

#include "registry/Registry.h"

namespace olecom::detail {

namespace {
const QString kClasses = QStringLiteral("Software\\Classes\\");

QString readDefault(const QString& key) {
    registry::TRegistry reg;
    if (!reg.OpenKeyReadOnly(key)) return QString();
    return reg.ValueExists(QString()) ? reg.ReadString(QString()) : QString();
}
} // namespace

void WriteClassRegistration(const QString& clsid, const QString& progId, const QString& modulePath,
                            const QString& threadingModel) {
    registry::TRegistry reg;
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
    reg.DeleteKey(kClasses + progId);
    reg.DeleteKey(kClasses + QStringLiteral("CLSID\\") + clsid);
}

QString ReadProgIdClassId(const QString& progId) { return readDefault(kClasses + progId + QStringLiteral("\\CLSID")); }

QString ReadInprocServer(const QString& clsid) {
    return readDefault(kClasses + QStringLiteral("CLSID\\") + clsid + QStringLiteral("\\InprocServer32"));
}

} // namespace olecom::detail
