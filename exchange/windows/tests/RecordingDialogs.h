#pragma once
// A dialog handler for window tests: every message box and error dialog is
// recorded as "title|text" (errors as "error|text") and never shown; a
// question is answered with `answer` when the box offers it.
#include "support/Fm_Exception.h"
#include "uikit/Dialogs.h"

#include <QDialog>
#include <QMessageBox>
#include <QStringList>

struct RecordingDialogs : uikit::DialogHandler {
    QStringList messages;
    QMessageBox::StandardButton answer = QMessageBox::Yes;

    int execDialog(QDialog& d) override {
        if (auto* e = qobject_cast<zembo::TFmException*>(&d)) messages << QStringLiteral("error|") + e->MessageText();
        return QDialog::Rejected;
    }
    QMessageBox::StandardButton messageBox(QWidget*, QMessageBox::Icon, const QString& title, const QString& text,
                                           QMessageBox::StandardButtons buttons,
                                           QMessageBox::StandardButton def) override {
        messages << title + u'|' + text;
        return buttons.testFlag(answer) ? answer : def;
    }
};
