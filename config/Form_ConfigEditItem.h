#pragma once
// The definition of one parameter: caption, identifier, note, type,
// read-only flag, the settings of its type and its default value.
#include <QDialog>

#include <functional>
#include <memory>

#include "ExchConfigClasses.h"

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPlainTextEdit;
class QStackedWidget;
class QButtonGroup;
class QGroupBox;
class QPushButton;
class QWidget;

namespace uikit {
class TPropStorageEh;
}

namespace dorvex {

// The definition of one parameter; its size is kept per user.
class TConfigEditItemForm : public QDialog {
    Q_OBJECT
public:
    explicit TConfigEditItemForm(QWidget* parent = nullptr);
    ~TConfigEditItemForm() override;

    // The dialog's item takes the item's own values and parameters (no sub-items).
    void SetItem(const TCfgItem* item);
    // Fills the controls, runs the dialog; on OK reads them back into Item().
    bool Execute();
    TCfgItem* Item() const { return FItem.get(); }
    // Answers whether an identifier is taken by another parameter; the
    // dialog refuses such an identifier. Unset: every identifier is free.
    std::function<bool(const QString& id)> IdInUse;

    QLineEdit *edName, *edID, *edRefscript, *edRefSubroutine, *edValueEdit;
    QComboBox *cbType, *edValueList;
    QCheckBox *cbReadOnly, *cbParamScriptEdit, *cbParamScriptFullExch;
    QPlainTextEdit *edNote, *mmListValue;
    QStackedWidget* pDetail;
    QWidget *tabEmpty, *tabList, *tabFile, *tabDir, *tabRefScript, *tabDate, *pnValueEdit, *pnValueList;
    QButtonGroup *rgFileMode, *rgDirMode, *rgDateMode;
    QPushButton *bbOk, *bbCancel;
    uikit::TPropStorageEh* PropStorageEh;

    // The type of the chosen entry; raises when none is chosen.
    TXMLType ChosenType() const;
    // Applies the layout of the chosen type.
    void UpdateLayout();
    // Refills the default-value list for the default text.
    void FillValueList(const QString& current);
    // The checks of "Сохранить"; true when the dialog may close with OK.
    bool CheckInput();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void fill();
    void readBack();
    std::unique_ptr<TCfgItem> FItem;
};

// The question how a configuration found on the clipboard goes into the
// designer's tree. Results: 8 "Как конфиг", 6 "Как вложенные",
// 1 "В корневые", 2 "Отменить" (and Escape).
class TConfigLoadFromClipboardAskDialogForm : public QDialog {
    Q_OBJECT
public:
    enum { mrAll = 8, mrYes = 6, mrOk = 1, mrCancel = 2 };
    explicit TConfigLoadFromClipboardAskDialogForm(QWidget* parent = nullptr);
    int Execute();
    static int ExecuteAsk(QWidget* parent = nullptr);

protected:
    void reject() override { done(mrCancel); }
};

} // namespace dorvex
