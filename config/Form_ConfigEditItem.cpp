/*
 * Implements two modal dialogs: an editor for the definition of one configuration parameter, and a
 * question about how a pasted configuration is to be loaded. The editor works on its own TCfgItem:
 * SetItem copies the caller's item in, Execute fills the controls from it, runs the dialog and
 * writes the controls back after acceptance. The chosen entry of cbType steers the rest: which
 * settings page and default-value control are shown, what CheckInput demands and which parameters
 * readBack stores. The caller takes the result from Item() once Execute has returned true. The
 * question dialog answers with the code of the pressed button.
 */
#include "Form_ConfigEditItem.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "rtl/Exception.h"
#include "uikit/Dialogs.h"
#include "uikit/PropStorage.h"

namespace dorvex {

namespace {
// The routine names passed along with these two do not have to match the C++ methods: CheckInput
// passes "bbOkClick" and UpdateLayout passes "DoUpdateLayout".
const char* const kUnit = "Form_ConfigEditItem";
const char* const kClass = "TConfigEditItemForm";
const char* const kAskUnit = "Form_ConfigLoadFromClipboardAskDialog";
const char* const kAskClass = "TConfigLoadFromClipboardAskDialogForm";

// The type entries in the order the user sees them (the locale's order).
const std::pair<const char*, TXMLType> kTypes[] = {
    {"Дата", ciDate},
    {"Каталог", ciDir},
    {"Логическое", ciBoolean},
    {"Скрипт", ciReference},
    {"Скрипт (старый вариант)", ciScript},
    {"Список", ciList},
    {"Строка", ciString},
    {"Файл", ciFile},
};

// The item parameters this dialog writes; any other parameter of the item is kept.
const char* const kOwnParameters[] = {"listex",        "relative",        "refscript",
                                      "refsubroutine", "paramscriptedit", "paramscriptfullexch",
                                      "modedatavalue", "default"};

// Splits a text into list entries. Trailing empty lines are dropped but inner ones stay:
// "a\r\n\r\nb\r\n" gives "a", "" and "b".
QStringList lines(const QString& text) {
    QString t = text;
    // Without this step entries from CRLF text would keep a trailing carriage return, and the
    // search for the current default in FillValueList would miss them.
    t.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    // An empty text splits into one empty string, which the loop below removes, so the result is
    // then an empty list.
    QStringList out = t.split(u'\n');
    while (!out.isEmpty() && out.last().isEmpty()) out.removeLast();
    return out;
}

// Puts a titled box of radio buttons on a page and returns their group. It also installs the
// page's layout, so the page must not have one yet.
QButtonGroup* radioGroup(QWidget* page, const QString& title, const QStringList& items) {
    auto* box = new QGroupBox(title, page);
    auto* boxLay = new QVBoxLayout(box);
    auto* group = new QButtonGroup(box);
    for (int i = 0; i < items.size(); ++i) {
        auto* b = new QRadioButton(items[i], box);
        // The explicit id makes checkedId() the position in items, which fill and readBack rely
        // on: on the file page 0 is relative and 1 is absolute. Ids assigned by Qt itself would be
        // negative.
        group->addButton(b, i);
        boxLay->addWidget(b);
    }
    auto* lay = new QVBoxLayout(page);
    lay->addWidget(box);
    lay->addStretch(1);
    return group;
}

// An id without a button leaves the current choice as it is.
void check(QButtonGroup* g, int id) {
    if (QAbstractButton* b = g->button(id)) b->setChecked(true);
}
} // namespace

// FItem exists before the controls are built, so Item() is valid even before SetItem. The controls
// stay unfilled until Execute calls fill.
TConfigEditItemForm::TConfigEditItemForm(QWidget* parent) : QDialog(parent), FItem(std::make_unique<TCfgItem>()) {
    rtl::RunMethod(kUnit, kClass, "FormCreate", [&] {
        setObjectName(QStringLiteral("ConfigEditItemForm"));
        setWindowTitle(QStringLiteral("Редактор параметра"));
        resize(520, 420);
        PropStorageEh = new uikit::TPropStorageEh(this);
        // The storage section takes its name from the object name, so that name has to be set
        // first, and changing it changes the section in use.
        PropStorageEh->Section = objectName();
        PropStorageEh->StoredProps = {QStringLiteral("<P>.Height"), QStringLiteral("<P>.Width")};
        auto* form = new QFormLayout;
        edName = new QLineEdit(this);
        edName->setToolTip(QStringLiteral("\r\n  Название параметра - строка не менее одного символа  \r\n"));
        cbType = new QComboBox(this);
        cbType->setToolTip(QStringLiteral("\r\n  Тип параметра - выбор одного из возможных значений.  \r\n"));
        // The type travels as item data. ChosenType and fill look it up there, so captions and
        // their order can change without touching the logic.
        for (const auto& [caption, type] : kTypes) cbType->addItem(QString::fromUtf8(caption), int(type));
        edID = new QLineEdit(this);
        edID->setToolTip(QStringLiteral("\r\n  Уникальный идентификатор параметра  \r\n"));
        cbReadOnly = new QCheckBox(QStringLiteral("Блокирование изменений значений параметра"), this);
        cbReadOnly->setToolTip(QStringLiteral("\r\n  Для некоторых параметров можно заблокировать изменение значений.  "
                                              "\r\n  это иногда удобно для выбора значений из справочников.\r\n"));
        edNote = new QPlainTextEdit(this);
        edNote->setToolTip(
            QStringLiteral("\r\n  Комментарий к параметру - произвольный текст (допускается пустой)  \r\n"));
        edNote->setFixedHeight(64);
        form->addRow(QStringLiteral("Наименование:"), edName);
        form->addRow(QStringLiteral("Тип параметра: "), cbType);
        form->addRow(QStringLiteral("Идентификатор:"), edID);
        form->addRow(QString(), cbReadOnly);
        form->addRow(QStringLiteral("Описание: "), edNote);

        pDetail = new QStackedWidget(this);
        tabEmpty = new QWidget(pDetail);
        tabList = new QWidget(pDetail);
        auto* listLay = new QVBoxLayout(tabList);
        listLay->addWidget(new QLabel(QStringLiteral("Список строк: "), tabList));
        mmListValue = new QPlainTextEdit(tabList);
        mmListValue->setToolTip(QStringLiteral("\r\n  Перечисление значений выбора  \r\n"));
        listLay->addWidget(mmListValue);
        tabFile = new QWidget(pDetail);
        rgFileMode = radioGroup(tabFile, QStringLiteral("  Путь к файлу  "),
                                {QStringLiteral("Относительный"), QStringLiteral("Абсолютный")});
        tabDir = new QWidget(pDetail);
        rgDirMode = radioGroup(tabDir, QStringLiteral("  Каталог  "),
                               {QStringLiteral("Относительный"), QStringLiteral("Абсолютный")});
        tabRefScript = new QWidget(pDetail);
        auto* refLay = new QFormLayout(tabRefScript);
        edRefscript = new QLineEdit(tabRefScript);
        edRefscript->setToolTip(QStringLiteral("\r\n  Имя файла скрипта  \r\n"));
        edRefSubroutine = new QLineEdit(tabRefScript);
        edRefSubroutine->setToolTip(QStringLiteral("\r\n  Название функции, вызываемой в указанном скрипте  \r\n"));
        cbParamScriptEdit = new QCheckBox(QStringLiteral("Разрешение редактирования параметра"), tabRefScript);
        cbParamScriptEdit->setToolTip(QStringLiteral(
            "\r\n  Если галочка установлена, то значение параметра допускается редактировать из редактора.  \r\n"
            "  Если галочка не установлена, то параметр подставляется только из скрипта и непосредственным  \r\n"
            "  редактированием изменить значением этого параметра нельзя.\r\n"));
        cbParamScriptFullExch = new QCheckBox(QStringLiteral("Передача скрипту всех параметров"), tabRefScript);
        cbParamScriptFullExch->setToolTip(QStringLiteral(
            "\r\n    Этот параметр определяет, что при вызове скрипта из диалога описания параметров,  \r\n"
            "  скрипту будет переданы все параметры конфигурации.\r\n"
            "    Если галочка не стоит, то скрипту будут передан текущий параметр конфига\r\n"
            "  и все вложенные в этот параметр подпараметры.\r\n"));
        refLay->addRow(QStringLiteral("Скрипт: "), edRefscript);
        refLay->addRow(QStringLiteral("Подпрограмма: "), edRefSubroutine);
        refLay->addRow(QString(), cbParamScriptEdit);
        refLay->addRow(QString(), cbParamScriptFullExch);
        tabDate = new QWidget(pDetail);
        rgDateMode = radioGroup(tabDate, QStringLiteral("  Вариант указания даты  "),
                                {QStringLiteral("Рабочая дата"), QStringLiteral("Системная дата"),
                                 QStringLiteral("Указание даты пользователем")});
        // UpdateLayout selects pages by pointer, so the order of insertion carries no meaning.
        for (QWidget* w : {tabEmpty, tabList, tabFile, tabDir, tabRefScript, tabDate}) pDetail->addWidget(w);

        // The default value has two alternative rows, a free text field here and a combo box
        // below. UpdateLayout shows the one that fits the type, and readBack has to read the same
        // one.
        pnValueEdit = new QWidget(this);
        auto* veLay = new QFormLayout(pnValueEdit);
        veLay->setContentsMargins(0, 0, 0, 0);
        edValueEdit = new QLineEdit(pnValueEdit);
        edValueEdit->setToolTip(QStringLiteral("\r\n    Значение по умолчанию - в виде строки.  \r\n"));
        veLay->addRow(QStringLiteral("Значение по ум.: "), edValueEdit);
        pnValueList = new QWidget(this);
        auto* vlLay = new QFormLayout(pnValueList);
        vlLay->setContentsMargins(0, 0, 0, 0);
        edValueList = new QComboBox(pnValueList);
        edValueList->setToolTip(QStringLiteral("\r\n  Значение по умолчанию - выбор из списка.  \r\n"));
        // Routes the combo's events through eventFilter, which refills the entries when the combo
        // gets the focus.
        edValueList->installEventFilter(this);
        vlLay->addRow(QStringLiteral("Значение по ум.: "), edValueList);

        bbOk = new QPushButton(QStringLiteral("Сохранить"), this);
        bbOk->setToolTip(QStringLiteral("\r\n  Закрытие диалога с сохранением введенных значений.  \r\n"));
        bbOk->setDefault(true);
        bbCancel = new QPushButton(QStringLiteral("Отменить"), this);
        bbCancel->setToolTip(QStringLiteral("\r\n  Закрытием диалога без сохранения введенных значений.  \r\n"));
        // Without this the button would become the default one on receiving the focus, and Enter
        // would then cancel the dialog.
        bbCancel->setAutoDefault(false);
        auto* buttons = new QHBoxLayout;
        buttons->addStretch(1);
        buttons->addWidget(bbOk);
        buttons->addWidget(bbCancel);

        auto* lay = new QVBoxLayout(this);
        lay->addLayout(form);
        lay->addWidget(pDetail, 1);
        lay->addWidget(pnValueEdit);
        lay->addWidget(pnValueList);
        lay->addStretch(0);
        lay->addLayout(buttons);

        // Connected after the combo is filled, so adding the first entry does not start a layout
        // run. The present default text is passed on, so it stays chosen if the new type offers it
        // too.
        connect(cbType, &QComboBox::currentIndexChanged, this, [this] {
            UpdateLayout();
            FillValueList(edValueList->currentText());
        });
        // The dialog stays open while CheckInput refuses, so acceptance by this button implies
        // input that readBack can store.
        connect(bbOk, &QPushButton::clicked, this, [this] {
            if (CheckInput()) accept();
        });
        connect(bbCancel, &QPushButton::clicked, this, &QDialog::reject);
    });
}

TConfigEditItemForm::~TConfigEditItemForm() = default;

bool TConfigEditItemForm::eventFilter(QObject* watched, QEvent* event) {
    // The default list follows edits of the list lines whenever it is entered.
    if (watched == edValueList && event->type() == QEvent::FocusIn) FillValueList(edValueList->currentText());
    // The event is passed on after the refill, so the combo still gets its normal focus handling.
    return QDialog::eventFilter(watched, event);
}

// Copies the item, so edits in the dialog do not reach the caller's object. The caller has to copy
// Item() back itself, as the designer's DoEdit does.
void TConfigEditItemForm::SetItem(const TCfgItem* item) {
    rtl::RunMethod(kUnit, kClass, "SetItem", [&] { FItem->AssignValue(item); });
}

// The exception guards against reading data from a missing entry. Callers test the index first or,
// like readBack, rely on CheckInput having refused an empty choice.
TXMLType TConfigEditItemForm::ChosenType() const {
    if (cbType->currentIndex() < 0) throw rtl::Exception(QStringLiteral("Не определен тип параметра"));
    return static_cast<TXMLType>(cbType->currentData().toInt());
}

void TConfigEditItemForm::UpdateLayout() {
    rtl::RunMethod(kUnit, kClass, "DoUpdateLayout", [&] {
        // The index is -1 when fill finds no entry for the item's type. There is no page to choose
        // then, and ChosenType would raise.
        if (cbType->currentIndex() < 0) {
            pDetail->hide();
            return;
        }
        const TXMLType t = ChosenType();
        // Strings and booleans have no settings of their own, so the whole page area disappears
        // for them.
        pDetail->setVisible(t != ciString && t != ciBoolean);
        switch (t) {
        case ciList:
            pDetail->setCurrentWidget(tabList);
            break;
        case ciFile:
            pDetail->setCurrentWidget(tabFile);
            break;
        case ciDir:
            pDetail->setCurrentWidget(tabDir);
            break;
        // Both script types share one page, and readBack stores the same four settings for them.
        case ciScript:
        case ciReference:
            pDetail->setCurrentWidget(tabRefScript);
            break;
        case ciDate:
            pDetail->setCurrentWidget(tabDate);
            break;
        default:
            pDetail->setCurrentWidget(tabEmpty);
            break;
        }
        // Booleans and lists choose their default from fixed entries, the other types have it
        // typed in. readBack repeats this condition, so the two must change together.
        const bool list = t == ciBoolean || t == ciList;
        pnValueList->setVisible(list);
        pnValueEdit->setVisible(!list);
    });
}

// Rebuilds the default-value entries for the chosen type and selects the given text again. Types
// without fixed entries, or no type at all, leave the combo empty.
void TConfigEditItemForm::FillValueList(const QString& current) {
    rtl::RunMethod(kUnit, kClass, "DoFillValueList", [&] {
        QStringList entries;
        if (cbType->currentIndex() >= 0) {
            // Boolean entries come from TCfgItem, while list entries come from the text as it now
            // stands in the control, so lines not yet saved already count.
            if (ChosenType() == ciBoolean)
                entries = lines(TCfgItem::BooleanListText());
            else if (ChosenType() == ciList)
                entries = lines(mmListValue->toPlainText());
        }
        edValueList->clear();
        edValueList->addItems(entries);
        // A text that is not among the entries gives index -1, which is raised to 0. With entries
        // "a" and "b", the text "b" selects 1 and "c" falls back to 0, the first entry.
        if (!entries.isEmpty()) edValueList->setCurrentIndex(std::max(0, static_cast<int>(entries.indexOf(current))));
    });
}

// Spreads FItem over the controls, including those on pages the present type does not show.
// readBack is the counterpart, so a new setting needs a line in both.
void TConfigEditItemForm::fill() {
    const TCfgItem* it = FItem.get();
    cbType->setCurrentIndex(cbType->findData(int(it->ItemType())));
    // Called directly because the combo signals only a real change of index. Reopening with the
    // same type would otherwise skip the layout.
    UpdateLayout();
    edName->setText(it->Caption().trimmed());
    edID->setText(it->Id().trimmed());
    edNote->setPlainText(it->Note());
    cbReadOnly->setChecked(it->ReadOnly());
    cbParamScriptEdit->setChecked(it->GetParamScriptEdit());
    cbParamScriptFullExch->setChecked(it->GetParamScriptFullExch());
    const int mode = it->GetModeDataValue();
    // Mode 1 checks button 0, mode 2 checks button 1, and other values check button 2. readBack
    // turns this round.
    check(rgDateMode, mode == 1 ? 0 : mode == 2 ? 1 : 2);
    // The item has a single relative flag, so the file and directory pages start with the same
    // choice.
    check(rgFileMode, it->GetRelative() ? 0 : 1);
    check(rgDirMode, it->GetRelative() ? 0 : 1);
    mmListValue->setPlainText(it->GetParamList());
    edRefscript->setText(it->GetParamRefScript());
    edRefSubroutine->setText(it->GetParamRefSubroutine());
    edValueEdit->setText(it->GetDefaultValue());
    // Has to follow the list text set above, because the entries are read from that control. A
    // refill started by the type change may still have seen the previous text.
    FillValueList(it->GetDefaultValue());
}

// Runs the checks in order and stops at the first failure, which shows a message, moves the focus
// to the offending control and returns false. Nothing is written to FItem here.
bool TConfigEditItemForm::CheckInput() {
    return rtl::RunMethod(kUnit, kClass, "bbOkClick", [&] {
        const auto refuse = [this](QWidget* focus, const QString& text) {
            uikit::dialogs().messageBox(this, QMessageBox::Information, windowTitle(), text, QMessageBox::Ok,
                                        QMessageBox::Ok);
            focus->setFocus();
            return false;
        };
        if (edName->text().trimmed().isEmpty())
            return refuse(edName, QStringLiteral("Не указано наименование параметра"));
        if (cbType->currentIndex() < 0) return refuse(cbType, QStringLiteral("Не выбран тип параметра"));
        // Safe to ask for the type at this point because the check before it has already returned
        // when none was chosen. Blank lines alone do not count as a list.
        if (ChosenType() == ciList && mmListValue->toPlainText().trimmed().isEmpty())
            return refuse(mmListValue, QStringLiteral("Не указано ни одного значений для выбора из списка"));
        // Identifiers are the keys of the flat view: two parameters must not share one.
        const QString id = edID->text().trimmed();
        // An empty identifier is exempt, so several parameters may go without one. The callback
        // receives the trimmed text.
        if (!id.isEmpty() && IdInUse && IdInUse(id))
            return refuse(edID, QStringLiteral("Идентификатор \"%1\" уже используется другим параметром").arg(id));
        return true;
    });
}

// Writes the controls into FItem. The parameters owned by this dialog are removed first and then
// set again for the chosen type, so a parameter changed from list to file does not keep its old
// list.
void TConfigEditItemForm::readBack() {
    TCfgItem* it = FItem.get();
    // The value and the parameters the dialog does not show stay as they were.
    for (int i = it->ParameterCount() - 1; i >= 0; --i)
        for (const char* own : kOwnParameters)
            if (it->Parameter(i)->Name == QLatin1String(own)) {
                // Running backwards, a deletion shifts only positions already visited. The inner
                // loop has to stop here because index i no longer names the parameter just
                // compared.
                it->DeleteParameter(i);
                break;
            }
    const TXMLType t = ChosenType();
    it->SetItemType(t);
    it->SetCaption(edName->text().trimmed());
    it->SetNote(edNote->toPlainText());
    it->SetReadOnly(cbReadOnly->isChecked());
    it->SetId(edID->text());
    switch (t) {
    case ciList:
        it->SetParamList(mmListValue->toPlainText());
        break;
    case ciFile:
        it->SetParamRelative(rgFileMode->checkedId() == 0);
        break;
    case ciDir:
        it->SetParamRelative(rgDirMode->checkedId() == 0);
        break;
    case ciScript:
    case ciReference:
        it->SetParamRefScript(edRefscript->text());
        it->SetParamRefSubroutine(edRefSubroutine->text());
        it->SetParamScriptEdit(cbParamScriptEdit->isChecked());
        it->SetParamScriptFullExch(cbParamScriptFullExch->isChecked());
        break;
    case ciDate: {
        const int idx = rgDateMode->checkedId();
        // Reverses the mapping in fill: button 0 gives mode 1, button 1 gives mode 2, and button 2
        // gives mode 0.
        it->SetModeDataValue(idx == 0 ? 1 : idx == 1 ? 2 : 0);
        break;
    }
    default:
        break;
    }
    // Reads the control that UpdateLayout shows for this type, since the hidden one may hold text
    // left from another type.
    it->SetDefaultValue(t == ciBoolean || t == ciList ? edValueList->currentText() : edValueEdit->text());
}

// Runs one editing session and returns true when FItem holds the new definition. After a cancel
// FItem still has the values given by SetItem.
bool TConfigEditItemForm::Execute() {
    return rtl::RunMethod(kUnit, kClass, "Execute", [&] {
        fill();
        PropStorageEh->LoadProperties();
        const bool ok = uikit::dialogs().execDialog(*this) == QDialog::Accepted;
        // Placed before the result is tested, so a changed dialog size is kept after a cancel as
        // well.
        PropStorageEh->SaveProperties();
        if (!ok) return false;
        readBack();
        return true;
    });
}

// ---------------------------------------------------------------- paste question

TConfigLoadFromClipboardAskDialogForm::TConfigLoadFromClipboardAskDialogForm(QWidget* parent) : QDialog(parent) {
    rtl::RunMethod(kAskUnit, kAskClass, "FormCreate", [&] {
        setWindowTitle(QStringLiteral("ConfigLoadFromClipboardAskDialogForm"));
        auto* lay = new QVBoxLayout(this);
        lay->addWidget(new QLabel(QStringLiteral("В буфере обмена распознаны группа параметров конфигурации.\r\n"
                                                 "Выберите вариант загрузки параметров..."),
                                  this));
        auto* buttons = new QHBoxLayout;
        const std::pair<const char*, int> kButtons[] = {
            {"Как конфиг", mrAll}, {"Как вложенные", mrYes}, {"В корневые", mrOk}, {"Отменить", mrCancel}};
        // Increased before use, so the buttons are named BitBtn1 to BitBtn4 in table order.
        int n = 0;
        for (const auto& [caption, result] : kButtons) {
            auto* b = new QPushButton(QString::fromUtf8(caption), this);
            b->setObjectName(QStringLiteral("BitBtn%1").arg(++n));
            // No button reacts to Enter by default, so a variant has to be chosen deliberately.
            b->setAutoDefault(false);
            // The code is copied into the handler, which runs after the local table is gone.
            // Passing it to done() makes it the result of the modal run.
            connect(b, &QPushButton::clicked, this, [this, r = result] { done(r); });
            buttons->addWidget(b);
        }
        lay->addLayout(buttons);
    });
}

int TConfigLoadFromClipboardAskDialogForm::Execute() { return uikit::dialogs().execDialog(*this); }

// Creates the dialog for a single question and returns one of the mr codes. Escape arrives as
// mrCancel through the overridden reject().
int TConfigLoadFromClipboardAskDialogForm::ExecuteAsk(QWidget* parent) {
    return rtl::RunMethod(kAskUnit, kAskClass, "ExecuteAsk", [&] {
        TConfigLoadFromClipboardAskDialogForm dialog(parent);
        return dialog.Execute();
    });
}

} // namespace dorvex
