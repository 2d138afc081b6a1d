#pragma once
// The two small dialogs of the folder chooser's branches: naming a branch
// ("Название настроек истории каталогов", with a validation the caller gives)
// and picking or typing a branch name ("Выбор настроек истории каталогов").

#include <QDialog>
#include <QStringList>
#include <functional>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace qimexch {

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

class TChoiseDirBranchNameForm : public QDialog {
    Q_OBJECT
public:
    explicit TChoiseDirBranchNameForm(QWidget* owner = nullptr);

    // Fills the drop-down list from a text of lines.
    void SetNames(const QString& text);
    QString GetName() const; // trimmed
    bool Execute();
    bool DoValid(); // "Сохранить" enabled exactly when the name is not empty

    QComboBox* cbName;
    QPushButton *btnSave, *btnClose;

protected:
    void keyPressEvent(QKeyEvent* e) override;

private:
    void saveClick();
};

} // namespace qimexch
