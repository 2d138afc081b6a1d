// Transitional: no registry store in this build.
#include "olecom/ServerRegistry.h"
#include "olecom/OleCom.h"

namespace olecom::detail {
// With no store, registering raises, while removing silently does nothing and both lookups answer
// with a null string, so callers find no class registered.
void WriteClassRegistration(const QString&, const QString&, const QString&, const QString&)
{
    throw EOleError(QStringLiteral("No registry store"), E_UNEXPECTED_);
}
void RemoveClassRegistration(const QString&, const QString&) {}
QString ReadProgIdClassId(const QString&) { return QString(); }
QString ReadInprocServer(const QString&) { return QString(); }
}  // namespace olecom::detail
