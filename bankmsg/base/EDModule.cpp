#include "EDModule.h"

#include <QHash>

namespace paxel {

olecom::ServerModule& Module() {
    static olecom::ServerModule m(QStringLiteral("Paxel"));
    return m;
}

void RegisterEDClass(const QString& coClass, std::function<TEDBase*()> make) {
    const QString progId = QStringLiteral("Paxel.") + coClass;
    Module().Add(std::make_shared<olecom::ClassFactory>(olecom::ClassIdFromName(progId), progId, [make]() {
        olecom::ComPtr<olecom::ComObject> p(make());
        static_cast<TEDBase*>(p.get())->AfterConstruction();
        return p;
    }));
}

EDPtr CreateByCoClass(const QString& coClass) {
    // Inside the library objects are made by class id, through the factory
    // (looked up once per class name and thread: blocks are made by the
    // thousand).
    thread_local QHash<QString, const olecom::ClassFactory*> known;
    const olecom::ClassFactory* f = known.value(coClass);
    if (!f) {
        f = Module().ByProgId(QStringLiteral("Paxel.") + coClass);
        if (!f)
            throw olecom::EOleError(QStringLiteral("Класс Paxel.") + coClass +
                                        QStringLiteral(" не найден в библиотеке Paxel"),
                                    olecom::REGDB_E_CLASSNOTREG_);
        known.insert(coClass, f);
    }
    olecom::ComPtr<olecom::ComObject> obj = f->CreateInstance();
    return EDPtr(static_cast<TEDBase*>(obj.get()));
}

} // namespace paxel

QIM_OLECOM_SERVER_ENTRY_POINTS(paxel::Module())
