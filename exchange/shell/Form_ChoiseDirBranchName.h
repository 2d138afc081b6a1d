#pragma once
// The folder chooser's dialog that picks an existing branch name or takes a new
// one typed ("Выбор настроек истории каталогов").

#include <QDialog>

class QComboBox;
class QPushButton;

namespace qimexch {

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
