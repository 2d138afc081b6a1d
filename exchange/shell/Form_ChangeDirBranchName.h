#pragma once
// The folder chooser's dialog that names a branch ("Название настроек истории
// каталогов", with a validation the caller gives).

#include <QDialog>
#include <QStringList>
#include <functional>

class QLabel;
class QLineEdit;
class QPushButton;

class QKeyEvent;

namespace qimexch {

// The frame both branch dialogs share: the label "Наименование настроек" above the field,
// the buttons "Сохранить" (default) and "Закрыть" (cancel) below, 360 wide at least, 145 high.
void BuildBranchDialogFrame(QDialog* dialog, QWidget* field, QPushButton*& save, QPushButton*& close);
bool IsEnterKey(const QKeyEvent* e);

class TChangeDirBranchNameForm : public QDialog {
    Q_OBJECT
public:
    explicit TChangeDirBranchNameForm(QWidget* owner = nullptr);

    // Valid starts false; a handler that leaves it false refuses the name.
    std::function<void(const QString& name, bool& valid)> OnValidate;
    // Presets the name and validates it without a message.
    void SetName(const QString& name);
    QString GetName() const; // trimmed
    bool Execute();
    // Checks the name, shows why a name is refused when showMessage is true, and enables
    // "Сохранить" exactly when the name is valid.
    bool DoValid(bool showMessage);

    QLineEdit* edName;
    QPushButton *btnSave, *btnClose;

protected:
    void keyPressEvent(QKeyEvent* e) override;

private:
    void saveClick();
};

} // namespace qimexch
