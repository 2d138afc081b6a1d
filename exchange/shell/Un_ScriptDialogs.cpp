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

// The buttons of MessageDlg by bit (mbYes .. mbHelp) with their results,
// captions and roles. Every button is a button of its own: "Все" answers
// mrAll, "Да для всех" mrYesToAll, "Справка" answers nothing.
struct TButton {
    int result;
    const char16_t* name;
    QMessageBox::ButtonRole role;
};
const TButton kButtons[] = {
    {6, u"Да", QMessageBox::YesRole},
    {7, u"Нет", QMessageBox::NoRole},
    {1, u"ОК", QMessageBox::AcceptRole},
    {2, u"Отмена", QMessageBox::RejectRole},
    {3, u"Прервать", QMessageBox::RejectRole},
    {4, u"Повторить", QMessageBox::AcceptRole},
    {5, u"Пропустить", QMessageBox::AcceptRole},
    {8, u"Все", QMessageBox::YesRole},
    {9, u"Нет для всех", QMessageBox::NoRole},
    {10, u"Да для всех", QMessageBox::YesRole},
    {0, u"Справка", QMessageBox::HelpRole},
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
        QList<uikit::MessageButton> shown;
        QList<int> bits;
        for (int b = 0; b < kButtonCount; ++b)
            if (Buttons & (1 << b)) {
                shown.append(uikit::MessageButton{QString::fromUtf16(kButtons[b].name), kButtons[b].role});
                bits << b;
            }
        // a box of Help alone could not be closed: OK is given beside it
        if ((Buttons & ((1 << kButtonCount) - 1) & ~(1 << 10)) == 0) {
            shown.append(uikit::MessageButton{QString::fromUtf16(kButtons[2].name), kButtons[2].role});
            bits << 2;
        }
        int offered = 0;
        for (const int b : bits) offered |= 1 << b;
        const int def = int(bits.indexOf(defaultButton(offered)));
        // Escape answers as Cancel does, else as No, else as OK
        int escape = -1;
        for (const int b : {3, 1, 2})
            if (escape < 0) escape = int(bits.indexOf(b));
        const int pressed = uikit::dialogs().messageButtons(dialogOwner(), dialogIcon(DlgType), dialogTitle(DlgType),
                                                            Text, shown, def < 0 ? 0 : def, escape);
        if (pressed < 0 || pressed >= bits.size()) return 2; // closed without an answer: Cancel
        return kButtons[bits[pressed]].result;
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
