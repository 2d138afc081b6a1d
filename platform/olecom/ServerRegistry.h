// Registration of classes of in-process servers in the per-user registry
// store (or, for every user of the machine, in the machine's store), under
// "Software\Classes"; a class is looked up in the user's store first, then in
// the machine's stores (one in each configuration folder, the first first):
//   <ProgID>\CLSID                          (default) = class id
//   CLSID\<class id>                        (default) = ProgID
//   CLSID\<class id>\ProgID                 (default) = ProgID
//   CLSID\<class id>\InprocServer32         (default) = server file path,
//                                           ThreadingModel = Apartment
#pragma once

#include <QString>

#include <functional>

namespace registry {
class TRegistry;
}

namespace olecom::detail {

// Where registrations are written and removed: the user's store (the
// default) or the machine's, shared by every user.
void SetRegisterForAllUsers(bool allUsers);

// Calls visit with a registry object open on the user's store, then on each
// of the machine's stores (HKEY_LOCAL_MACHINE, most important first), until
// visit returns true; returns whether one did.
bool ForEachRegistration(const std::function<bool(registry::TRegistry&)>& visit);

void WriteClassRegistration(const QString& clsid, const QString& progId, const QString& modulePath,
                            const QString& threadingModel);
// Removes the class's registration where its server is the file modulePath
// (another install's registration of the same class stays).
void RemoveClassRegistration(const QString& clsid, const QString& modulePath);
// Removes every class whose server is the file modulePath from the stores
// registrations are written to (the user's, or every store of the machine;
// a library that is gone cannot name its classes itself); the number of
// classes removed.
int RemoveRegistrationsOfServer(const QString& modulePath);
QString ReadProgIdClassId(const QString& progId); // empty when not registered
QString ReadInprocServer(const QString& clsid);   // empty when not registered

} // namespace olecom::detail
