/*
 * Shows the program's modal questions, file choices and input boxes through a replaceable
 * DialogHandler, and decides whether windows may close. Callers reach the handler through
 * dialogs(), which falls back to g_default while g_handler is null. QueryClose() passes a window's
 * answer through CloseAllowed(), which turns an exception into a refusal and reports it through
 * the same handler. ClosingAsked scopes raise a shared counter that CloseAsked() reads, so closing
 * code can tell that the questions were already put.
 */
#include "uikit/Dialogs.h"

#include "uikit/ExceptionHook.h"

#include <QDialog>
#include <QDir>
#include <QFileDialog>
#include <QInputDialog>
#include <QKeyEvent>
#include <QPushButton>
#include <QWidget>

#include <cstdio>

namespace uikit {
namespace {
DialogHandler g_default;
DialogHandler* g_handler = nullptr;

// A box with no button for Esc: Qt would take its one reject or "no" button for it (Abort,
// No to All) and answer that for Esc or the title bar's close; here neither answers anything.
class TNoEscape : public QObject {
public:
    using QObject::QObject;
    // Returning true swallows the event before the box sees it. A Close event is also ignored
    // explicitly, since an accepted one would let the window close.
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(e)->matches(QKeySequence::Cancel)) return true;
        if (e->type() == QEvent::Close) {
            e->ignore();
            return true;
        }
        return false;
    }
};
} // namespace

DialogHandler::~DialogHandler() = default;

int DialogHandler::execDialog(QDialog& dialog) { return dialog.exec(); }

QMessageBox::StandardButton DialogHandler::messageBox(QWidget* parent, QMessageBox::Icon icon, const QString& title,
                                                      const QString& text, QMessageBox::StandardButtons buttons,
                                                      QMessageBox::StandardButton defaultButton) {
    QMessageBox box(icon, title, text, buttons, parent);
    box.setDefaultButton(defaultButton);
    return static_cast<QMessageBox::StandardButton>(box.exec());
}

// Buttons added with custom captions have no StandardButton value to return, so the result is
// found from clickedButton() as a position in the caller's list. With no match the result is
// escapeIndex: for three buttons and escapeIndex 2, Escape gives 2 and a click on the first gives
// 0.
int DialogHandler::messageButtons(QWidget* parent, QMessageBox::Icon icon, const QString& title, const QString& text,
                                  const QList<MessageButton>& buttons, int defaultIndex, int escapeIndex) {
    QMessageBox box(icon, title, text, QMessageBox::NoButton, parent);
    QList<QPushButton*> made;
    for (const MessageButton& b : buttons) {
        QPushButton* button = box.addButton(b.text, b.role);
        // help is given beside the question, it answers nothing
        if (b.role == QMessageBox::HelpRole) QObject::disconnect(button, &QAbstractButton::clicked, nullptr, nullptr);
        made << button;
    }
    // An index outside the list leaves the choice of default button to Qt.
    if (defaultIndex >= 0 && defaultIndex < made.size()) box.setDefaultButton(made[defaultIndex]);
    // without an escape button the box cannot be closed but by one of its buttons
    TNoEscape noEscape;
    if (escapeIndex >= 0 && escapeIndex < made.size())
        box.setEscapeButton(made[escapeIndex]);
    else
        box.installEventFilter(&noEscape);
    box.exec();
    const int pressed = int(made.indexOf(qobject_cast<QPushButton*>(box.clickedButton())));
    return pressed >= 0 ? pressed : escapeIndex;
}

QString DialogHandler::saveFileName(QWidget* parent, const SaveFileRequest& request) {
    QFileDialog dlg(parent, request.caption, request.folder, request.filter);
    dlg.setAcceptMode(QFileDialog::AcceptSave);
    // The dialog will not ask before an existing file is chosen, so the caller has to deal with
    // overwriting.
    dlg.setOption(QFileDialog::DontConfirmOverwrite, true);
    if (!request.defaultSuffix.isEmpty()) dlg.setDefaultSuffix(request.defaultSuffix);
    if (!request.proposedName.isEmpty()) dlg.selectFile(request.proposedName);
    if (dlg.exec() != QDialog::Accepted || dlg.selectedFiles().isEmpty()) return QString();
    return dlg.selectedFiles().first();
}

QString DialogHandler::openFileName(QWidget* parent, const QString& caption, const QString& folder,
                                    const QString& filter) {
    return QFileDialog::getOpenFileName(parent, caption, folder, filter);
}

QStringList DialogHandler::openFileNames(QWidget* parent, const QString& caption, const QString& folder,
                                         const QString& filter) {
    return QFileDialog::getOpenFileNames(parent, caption, folder, filter);
}

bool DialogHandler::chooseFolder(QWidget* parent, const QString& title, QString& folder) {
    // A folder that no longer exists is not passed on; the dialog then picks its own starting
    // place.
    const QString start = QDir(folder).exists() ? folder : QString();
    const QString chosen = QFileDialog::getExistingDirectory(parent, title, start, QFileDialog::ShowDirsOnly);
    if (chosen.isEmpty()) return false;
    folder = chosen;
    return true;
}

bool DialogHandler::inputQuery(QWidget* parent, const QString& title, const QString& prompt, QString& value) {
    bool ok = false;
    const QString text = QInputDialog::getText(parent, title, prompt, QLineEdit::Normal, value, &ok);
    // The flag, not the text, tells OK from Cancel, so an empty answer confirmed with OK is
    // accepted and replaces value.
    if (ok) value = text;
    return ok;
}

// Being noexcept, this must let nothing escape, or the program would terminate. The check's
// exception becomes text first; if showing the box raises as well, the text goes to stderr, and
// the answer is still false.
bool CloseAllowed(QWidget* window, const std::function<bool()>& check) noexcept {
    QString reason;
    try {
        return check();
    } catch (...) { reason = exceptionText(std::current_exception()); }
    try {
        dialogs().messageBox(window, QMessageBox::Critical, window ? window->windowTitle() : QString(),
                             reason + QStringLiteral("\n\nОкно не закрыто: его изменения не сохранены и остаются в нём."),
                             QMessageBox::Ok, QMessageBox::Ok);
    } catch (...) {
        std::fprintf(stderr, "%s\n", reason.toLocal8Bit().constData());
    }
    return false;
}

namespace {
// A count rather than a flag, so the end of an inner scope leaves an outer one in force.
int g_closeAsked = 0;
}

bool QueryClose(QWidget* window) noexcept {
    // The cast goes across from QWidget to an unrelated base, which works only through the
    // object's run-time type. A null window or one without CloseQuery yields null and counts as
    // agreeing.
    auto* query = dynamic_cast<CloseQuery*>(window);
    return !query || CloseAllowed(window, [query] { return query->QueryClose(); });
}

bool CloseAsked() { return g_closeAsked > 0; }
ClosingAsked::ClosingAsked() { ++g_closeAsked; }
ClosingAsked::~ClosingAsked() { --g_closeAsked; }

DialogHandler& dialogs() { return g_handler ? *g_handler : g_default; }

// The handler must stay alive while it is installed. The returned pointer may be null, meaning the
// default, and can be passed back here unchanged to restore it.
DialogHandler* setDialogHandler(DialogHandler* handler) {
    DialogHandler* previous = g_handler;
    g_handler = handler;
    return previous;
}

} // namespace uikit
