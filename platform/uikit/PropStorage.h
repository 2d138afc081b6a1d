#pragma once
// Property storage: named properties of a window's components (and the
// window's own placement) kept in the per-user registry store under
// "Software\<program>\<Section>", one value per "<component>.<property>".

#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <vector>

namespace uikit {

// "Software\" + the executable's name without extension.
QString ProgramRegistryKey();

class TPropStorageEh : public QObject {
    Q_OBJECT
public:
    explicit TPropStorageEh(QWidget* form);

    // Section below the program key ("FmQimLogin\demo").
    QString Section;
    // The program key; defaults to ProgramRegistryKey().
    QString RegistryKey;
    // Properties as "<component>.<property>": the classic names ItemIndex
    // (combo box index), Items (a combo box's list, as comma text), Text (edit /
    // combo text), Hint (a widget's tool tip), Checked, Visible, Width and
    // Height are understood (the width or height of a splitter's pane is set
    // through its splitter), any other name is a Qt property of the component.
    // "<form>.Placement" keeps the window's position, size and state; the
    // component name "<P>" stands for the window itself, whose Left, Top,
    // Width, Height, WindowState (0 normal, 2 maximised) and PixelsPerInch
    // (saved only) are stored one value each.
    QStringList StoredProps;

    void SaveProperties();
    void LoadProperties();
    QString FullKey() const;

private:
    QObject* component(const QString& name) const;
    QPointer<QWidget> form_;
};

} // namespace uikit
