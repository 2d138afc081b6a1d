#pragma once
// The dialog service of the demo's window tools: nobody is asked; questions
// get "yes" and are printed with the answer, errors are printed and kept.
#include "rtl/ConsoleTool.h"
#include "support/Fm_Exception.h"
#include "uikit/Dialogs.h"

#include <QStringList>

namespace demo {

struct Unattended : uikit::DialogHandler {
    QStringList errors;
    int execDialog(QDialog& d) override {
        if (auto* e = qobject_cast<zembo::TFmException*>(&d)) {
            errors << e->MessageText();
            rtl::console::Print(stderr, QStringLiteral("  ошибка: ") + e->MessageText());
        }
        return QDialog::Rejected;
    }
    QMessageBox::StandardButton messageBox(QWidget*, QMessageBox::Icon, const QString& title, const QString& text,
                                           QMessageBox::StandardButtons buttons,
                                           QMessageBox::StandardButton def) override {
        QString flat = text;
        flat.replace(u'\r', u' ').replace(u'\n', u' ');
        const bool yes = buttons.testFlag(QMessageBox::Yes);
        rtl::console::Print(stdout, QStringLiteral("  «") + title + QStringLiteral("»: ") + flat.simplified() +
                                        (yes ? QStringLiteral(" — да") : QString()));
        return yes ? QMessageBox::Yes : def;
    }
};

} // namespace demo
