#include "exchange/base/WindowRegistry.h"

#include "rtl/Exception.h"

#include <QApplication>
#include <QMap>
#include <QWidget>

namespace rtl {
RTL_DECLARE_EXCEPTION(EClassNotFound, Exception)
}

namespace qimexch {

namespace {
QMap<QString, TWindowFactory>& factories() {
    static QMap<QString, TWindowFactory> map; // keyed by upper-case class name
    return map;
}

} // namespace

void RegisterWindowClass(const QString& className, TWindowFactory factory) {
    factories().insert(className.toUpper(), std::move(factory));
}

void UnregisterWindowClass(const QString& className) { factories().remove(className.toUpper()); }

bool WindowClassRegistered(const QString& className) { return factories().contains(className.toUpper()); }

QStringList RegisteredWindowClasses() { return factories().keys(); }

QWidget* CreateWindowByClass(const QString& className, QWidget* owner) {
    const auto it = factories().constFind(className.toUpper());
    if (it == factories().constEnd() || !*it)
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
