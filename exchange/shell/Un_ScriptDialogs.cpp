#include "exchange/shell/Un_ScriptDialogs.h"

#include "exchange/shell/Fm_QimExchange.h"
#include "script/fsUI.h"
#include "uikit/Dialogs.h"

#include <QApplication>
#include <QCoreApplication>
#include <QWidget>
#include <cstdio>
#include <iostream>

namespace qimexch {

namespace {

// The buttons of MessageDlg by bit (mbYes .. mbHelp) with their results and names.
struct TButton {
    QMessageBox::StandardButton qt;
    int result;
    const char16_t* name;
};
const TButton kButtons[] = {
    {QMessageBox::Yes, 6, u"Да"},          {QMessageBox::No, 7, u"Нет"},
    {QMessageBox::Ok, 1, u"ОК"},           {QMessageBox::Cancel, 2, u"Отмена"},
    {QMessageBox::Abort, 3, u"Прервать"},  {QMessageBox::Retry, 4, u"Повторить"},
    {QMessageBox::Ignore, 5, u"Пропустить"}, {QMessageBox::YesToAll, 8, u"Все"},
    {QMessageBox::NoToAll, 9, u"Нет для всех"}, {QMessageBox::YesToAll, 10, u"Да для всех"},
    {QMessageBox::Help, 0, u"Справка"},
};
constexpr int kButtonCount = int(sizeof kButtons / sizeof kButtons[0]);

// The button a dialog answers with when nobody presses one: OK, else Yes,
// else Retry, else the first one it has.
int defaultButton(int buttons) {
    for (const int b : {2, 0, 5})
        if (buttons & (1 << b)) return b;
    for (int b = 0; b < kButtonCount; ++b)
        if (buttons & (1 << b)) return b;
    return -1;
}

QString dialogTitle(int type) {
    switch (type) {
    case 0:
        return QStringLiteral("Предупреждение");
    case 1:
        return QStringLiteral("Ошибка");
    case 2:
        return QStringLiteral("Информация");
    case 3:
        return QStringLiteral("Подтверждение");
    default:
        return QCoreApplication::applicationName();
    }
}

QMessageBox::Icon dialogIcon(int type) {
    switch (type) {
    case 0:
        return QMessageBox::Warning;
    case 1:
        return QMessageBox::Critical;
    case 2:
        return QMessageBox::Information;
    case 3:
        return QMessageBox::Question;
    default:
        return QMessageBox::NoIcon;
    }
}

QWidget* dialogOwner() {
    QWidget* w = QApplication::activeModalWidget();
    if (!w) w = QApplication::activeWindow();
    return w;
}

// A person at the screen: the dialog is shown and the user's answer returned.
class TWindowedScriptUI : public fs::TfsUI {
public:
    void ShowMessage(const QString& Text) override {
        uikit::dialogs().messageBox(dialogOwner(), QMessageBox::NoIcon, QCoreApplication::applicationName(), Text,
                                    QMessageBox::Ok, QMessageBox::Ok);
    }
    int MessageDlg(const QString& Text, int DlgType, int Buttons) override {
        QMessageBox::StandardButtons shown;
        for (int b = 0; b < kButtonCount; ++b)
            if (Buttons & (1 << b)) shown |= kButtons[b].qt;
        if (!shown) shown = QMessageBox::Ok;
        const int def = defaultButton(Buttons);
        const QMessageBox::StandardButton answer =
            uikit::dialogs().messageBox(dialogOwner(), dialogIcon(DlgType), dialogTitle(DlgType), Text, shown,
                                        def < 0 ? QMessageBox::Ok : kButtons[def].qt);
        // "All" and "Yes to all" share Qt's button: the one the script offered
        for (int b = 0; b < kButtonCount; ++b)
            if ((Buttons & (1 << b)) && kButtons[b].qt == answer) return kButtons[b].result;
        switch (answer) {
        case QMessageBox::Ok:
            return 1;
        case QMessageBox::Yes:
            return 6;
        case QMessageBox::No:
            return 7;
        default:
            return 2; // closed with Escape or the title bar: Cancel
        }
    }
    bool InputQuery(const QString& Caption, const QString& Prompt, QString& Value) override {
        QString v = Value;
        if (!uikit::dialogs().inputQuery(dialogOwner(), Caption, Prompt, v)) return false;
        Value = v;
        return true;
    }
};

// Nobody at the screen: the message is printed, a question takes its
// default answer and says so on standard error and in the program log.
class TUnattendedScriptUI : public fs::TfsUI {
public:
    void ShowMessage(const QString& Text) override { console.ShowMessage(Text); }
    int MessageDlg(const QString& Text, int, int Buttons) override {
        const int def = defaultButton(Buttons);
        const int result = def < 0 ? 1 : kButtons[def].result;
        say(QStringLiteral("Вопрос скрипта без диалога (автоматический режим): «%1» - принят ответ по умолчанию «%2»")
                .arg(Text, def < 0 ? QStringLiteral("ОК") : QString::fromUtf16(kButtons[def].name)));
        return result;
    }
    bool InputQuery(const QString& Caption, const QString& Prompt, QString& Value) override {
        say(QStringLiteral("Запрос скрипта без диалога (автоматический режим): «%1» - принято значение по "
                           "умолчанию «%2»")
                .arg(Prompt.isEmpty() ? Caption : Prompt, Value));
        return true;
    }

private:
    fs::TfsConsoleUI console;
    static void say(const QString& text) {
        std::cerr << TerminalText(text).toLocal8Bit().constData() << std::endl;
        LogEvenWhenOff(text);
    }
};

} // namespace

fs::TfsUI* ScriptDialogsFor(bool unattended) {
    static TWindowedScriptUI windowed;
    static TUnattendedScriptUI automatic;
    return unattended ? static_cast<fs::TfsUI*>(&automatic) : &windowed;
}

void InstallScriptDialogs(bool unattended) { fs::SetScriptUI(ScriptDialogsFor(unattended)); }

} // namespace qimexch
