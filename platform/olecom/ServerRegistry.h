// Registration of classes of in-process servers in the per-user registry
// store (or, for every user of the machine, in the machine's store), under
// "Software\Classes"; a class is looked up in the user's store first, then in
// the machine's:
//   <ProgID>\CLSID                          (default) = class id
//   CLSID\<class id>                        (default) = ProgID
//   CLSID\<class id>\ProgID                 (default) = ProgID
//   CLSID\<class id>\InprocServer32         (default) = server file path,
//                                           ThreadingModel = Apartment
#pragma once

#include <QString>

namespace olecom::detail {

// Where registrations are written and removed: the user's store (the
// default) or the machine's, shared by every user.
void SetRegisterForAllUsers(bool allUsers);

void WriteClassRegistration(const QString& clsid, const QString& progId, const QString& modulePath,
                            const QString& threadingModel);
void RemoveClassRegistration(const QString& clsid, const QString& progId);
// Removes every class whose server is the file modulePath from the store
// registrations are written to (a library that is gone cannot name its
// classes itself); the number of classes removed.
int RemoveRegistrationsOfServer(const QString& modulePath);
QString ReadProgIdClassId(const QString& progId); // empty when not registered
QString ReadInprocServer(const QString& clsid);   // empty when not registered

} // namespace olecom::detail
