#pragma once
// Window placement stored per user with designed defaults, as the lookup,
// reference and data windows keep it: the first showing centres the window
// on the work area, writes the designed placement under the defaults key
// ("Software\_<program>") and loads the user's placement from the user key
// ("Software\<program>"); the section is the window's name.

#include <QRect>
#include <QString>

class QWidget;

namespace uikit {

class TPropStorageEh;

// "Software\_<program>" (defaults) or "Software\<program>" (the user's values).
QString PlacementRegistryPath(bool defaults);
// The work area of the window's screen.
QRect WorkArea(const QWidget* window);
// Centres the window on the work area: top = round(height / 2) - round(window
// height / 2), left likewise (halves round to even; the work area's own
// offset is not added).
void CenterOnWorkArea(QWidget* window);
// Centre, then keep the designed placement as the defaults and load the user's.
void PlacementFirstShow(QWidget* window, TPropStorageEh& storage);
// Loads the designed placement back (the storage stays on the user key).
void PlacementRestoreDefaults(QWidget* window, TPropStorageEh& storage);
// Where a maximised window goes: below the application's main window when
// there is one and this is not it; the whole work area otherwise.
QRect MaximizedRect(const QWidget* window);
// The same below a given main window (none, or the window itself: the whole work area).
QRect MaximizedRect(const QWidget* window, const QWidget* main);
// Called when the window's state changed: a maximised window other than the
// main window has its frame moved to MaximizedRect. Without a main window
// given, the application's main window counts.
void PlaceMaximized(QWidget* window);
void PlaceMaximized(QWidget* window, const QWidget* main);

} // namespace uikit
