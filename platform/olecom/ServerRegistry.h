// Registration of classes of in-process servers in the per-user registry
// store, under "Software\Classes":
//   <ProgID>\CLSID                          (default) = class id
//   CLSID\<class id>                        (default) = ProgID
//   CLSID\<class id>\ProgID                 (default) = ProgID
//   CLSID\<class id>\InprocServer32         (default) = server file path,
//                                           ThreadingModel = Apartment
#pragma once

#include <QString>

namespace olecom::detail {

void WriteClassRegistration(const QString& clsid, const QString& progId, const QString& modulePath,
                            const QString& threadingModel);
void RemoveClassRegistration(const QString& clsid, const QString& progId);
QString ReadProgIdClassId(const QString& progId); // empty when not registered
QString ReadInprocServer(const QString& clsid);   // empty when not registered

} // namespace olecom::detail
