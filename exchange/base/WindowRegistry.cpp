#include "exchange/base/WindowRegistry.h"

#include "rtl/Exception.h"

#include <QApplication>
#include <QMap>
#include <QWidget>

#include <vector>

namespace rtl {
RTL_DECLARE_EXCEPTION(EClassNotFound, Exception)
}

namespace qimexch {

namespace {
QMap<QString, TWindowFactory>& factories() {
    static QMap<QString, TWindowFactory> map; // keyed by upper-case class name
    return map;
}

std::vector<void (*)()>& pendingRegistrars() {
    static std::vector<void (*)()> list;
    return list;
}

// The registry with every pending registrar run: a registration made later
// replaces the library's own, as it would have with the library registering at
// load.
QMap<QString, TWindowFactory>& registry() {
    RunWindowRegistrars();
    return factories();
}

} // namespace

void AddWindowRegistrar(void (*registrar)()) {
    if (registrar) pendingRegistrars().push_back(registrar);
}

void RunWindowRegistrars() {
    // Taken out first: a registrar registers windows, which comes back here.
    std::vector<void (*)()> run;
    run.swap(pendingRegistrars());
    for (void (*registrar)() : run) registrar();
}

void RegisterWindowClass(const QString& className, TWindowFactory factory) {
    registry().insert(className.toUpper(), std::move(factory));
}

void UnregisterWindowClass(const QString& className) { registry().remove(className.toUpper()); }

bool WindowClassRegistered(const QString& className) { return registry().contains(className.toUpper()); }

QStringList RegisteredWindowClasses() { return registry().keys(); }

QWidget* CreateWindowByClass(const QString& className, QWidget* owner) {
    const QMap<QString, TWindowFactory>& map = registry();
    const auto it = map.constFind(className.toUpper());
    if (it == map.constEnd() || !*it)
        throw rtl::EClassNotFound(QStringLiteral("Class %1 not found").arg(className));
    return (*it)(owner);
}

QWidget* FindForm(const QString& name) {
    if (name.isEmpty() || !qobject_cast<QApplication*>(QCoreApplication::instance())) return nullptr;
    // every window, owned ones included
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName().compare(name, Qt::CaseInsensitive) == 0) return w;
    return nullptr;
}

void ShowForm(QWidget* form) {
    if (!form) return;
    if (form->isMinimized()) form->showNormal();
    form->show();
    form->raise();
    form->activateWindow();
}

} // namespace qimexch
