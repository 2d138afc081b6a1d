#include "uikit/FormPlacement.h"

#include "uikit/PropStorage.h"
#include "uikit/Screen.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include <cmath>

namespace uikit {

QString PlacementRegistryPath(bool defaults) {
    QString key = ProgramRegistryKey();
    if (defaults) key.insert(key.indexOf(u'\\') + 1, u'_');
    return key;
}

QRect WorkArea(const QWidget* window) {
    QScreen* s = window && window->screen() ? window->screen() : QGuiApplication::primaryScreen();
    return s ? s->availableGeometry() : QRect(0, 0, 1024, 768);
}

void CenterOnWorkArea(QWidget* window) {
    const QRect wa = WorkArea(window);
    auto round = [](double v) { return int(std::nearbyint(v)); };
    window->move(round(wa.width() / 2.0) - round(window->width() / 2.0),
                 round(wa.height() / 2.0) - round(window->height() / 2.0));
}

void PlacementFirstShow(QWidget* window, TPropStorageEh& storage) {
    CenterOnWorkArea(window);
    storage.Section = window->objectName();
    storage.RegistryKey = PlacementRegistryPath(true);
    storage.SaveProperties();
    storage.RegistryKey = PlacementRegistryPath(false);
    storage.LoadProperties();
}

void PlacementRestoreDefaults(QWidget* window, TPropStorageEh& storage) {
    if (storage.Section.isEmpty()) storage.Section = window->objectName();
    storage.RegistryKey = PlacementRegistryPath(true);
    storage.LoadProperties();
    storage.RegistryKey = PlacementRegistryPath(false);
}

QRect MaximizedRect(const QWidget* window) {
    const QRect wa = WorkArea(window);
    QWidget* main = applicationMainForm();
    if (!main || main == window) return wa;
    const QRect m = main->frameGeometry();
    return QRect(wa.left(), wa.top() + m.height() - m.top(), wa.width(), wa.height() - m.height());
}

void PlaceMaximized(QWidget* window) {
    if (!window->isMaximized()) return;
    QWidget* main = applicationMainForm();
    if (main && main != window) window->setGeometry(MaximizedRect(window));
}

} // namespace uikit
