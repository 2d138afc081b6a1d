/*
 * Places windows on the screen and moves their stored placement between a defaults key and the
 * user's key through a TPropStorageEh. A first showing centres the window, saves that state as the
 * defaults and then loads the user's values over it; a restore reads the defaults back. Both end
 * with the storage on the user key, so a later save does not overwrite the defaults. Maximised
 * windows are fitted around the main window.
 */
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
    // Software\Prog has its backslash at index 8, so the underscore goes in at index 9 and gives
    // Software\_Prog.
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

QRect MaximizedRect(const QWidget* window) { return MaximizedRect(window, applicationMainForm()); }

QRect MaximizedRect(const QWidget* window, const QWidget* main) {
    const QRect wa = WorkArea(window);
    if (!main || main == window) return wa;
    const QRect m = main->frameGeometry();
    return QRect(wa.left(), wa.top() + m.height() - m.top(), wa.width(), wa.height() - m.height());
}

void PlaceMaximized(QWidget* window) { PlaceMaximized(window, applicationMainForm()); }

void PlaceMaximized(QWidget* window, const QWidget* main) {
    if (!window->isMaximized() || !main || main == window) return;
    // the rectangle is the frame's; the geometry set is the client area's
    const QRect frame = window->frameGeometry(), client = window->geometry();
    const QMargins border(client.left() - frame.left(), client.top() - frame.top(), frame.right() - client.right(),
                          frame.bottom() - client.bottom());
    // With a frame edge of 8 and a title bar of 31 the margins are 8, 31, 8 and 8; removing them
    // makes the frame, not the client area, fill the rectangle.
    window->setGeometry(MaximizedRect(window, main).marginsRemoved(border));
}

} // namespace uikit
