#pragma once
// Every modal question, file choice and modal window of the client goes
// through one replaceable handler, so tests (and unattended runs) can answer
// them without a person at the screen.

#include <QMessageBox>
#include <QString>
#include <QStringList>

#include <functional>

class QDialog;
class QWidget;

namespace uikit {

// A button of a message box with a caption of the caller's own.
struct MessageButton {
    QString text;
    QMessageBox::ButtonRole role;
};

struct SaveFileRequest {
    QString caption;
    QString folder;        // initial folder
    QString filter;        // Qt filter text, e.g. "Текст (*.txt)"
    QString defaultSuffix; // without the dot
    QString proposedName;  // file name proposed in the edit box
};

class DialogHandler {
public:
    virtual ~DialogHandler();
    // Runs a dialog modally and returns its result (QDialog::Accepted/Rejected or a done() code).
    virtual int execDialog(QDialog& dialog);
    // A message box; returns the button pressed.
    virtual QMessageBox::StandardButton messageBox(QWidget* parent, QMessageBox::Icon icon, const QString& title,
                                                   const QString& text, QMessageBox::StandardButtons buttons,
                                                   QMessageBox::StandardButton defaultButton);
    // A message box with the caller's own buttons, each shown as given; returns
    // the index of the one pressed, or escapeIndex when the box is closed
    // without one (Escape, the title bar; -1: it cannot be). A button of
    // HelpRole answers nothing: the box stays open.
    virtual int messageButtons(QWidget* parent, QMessageBox::Icon icon, const QString& title, const QString& text,
                               const QList<MessageButton>& buttons, int defaultIndex, int escapeIndex);
    // A save-file choice; empty when cancelled. No overwrite question of its own.
    virtual QString saveFileName(QWidget* parent, const SaveFileRequest& request);
    // An open-file choice; empty when cancelled.
    virtual QString openFileName(QWidget* parent, const QString& caption, const QString& folder, const QString& filter);
    // A choice of one or more existing files, in the order the dialog gives them; empty when cancelled.
    virtual QStringList openFileNames(QWidget* parent, const QString& caption, const QString& folder,
                                      const QString& filter);
    // A folder choice; false when cancelled, folder unchanged.
    virtual bool chooseFolder(QWidget* parent, const QString& title, QString& folder);
    // A one-line text question; false when cancelled.
    virtual bool inputQuery(QWidget* parent, const QString& title, const QString& prompt, QString& value);
};

// The check or save of a window's close, run inside the close: true when the
// window may close. A check that raises refuses the close: the window and its
// edits stay, and the user is told why by a message box of the handler in force.
bool CloseAllowed(QWidget* window, const std::function<bool()>& check) noexcept;

// A window the program's ways out ask before any window closes. QueryClose
// asks the window's questions (edits to save, a run under way) and saves what
// the user chose to save, but gives nothing up: the window and its edits stay
// as they are; true when it may go. Only when every window has agreed are they
// closed, inside a ClosingAsked scope, where a window's close asks nothing again.
class CloseQuery {
public:
    virtual bool QueryClose() = 0;

protected:
    ~CloseQuery() = default;
};

// Asks a window whether it may close (a raise in the answer refuses, told as
// CloseAllowed tells it). A window that is no CloseQuery answers at its close.
bool QueryClose(QWidget* window) noexcept;

// True while windows that were asked already are being closed.
bool CloseAsked();
class ClosingAsked {
public:
    ClosingAsked();
    ~ClosingAsked();
    ClosingAsked(const ClosingAsked&) = delete;
    ClosingAsked& operator=(const ClosingAsked&) = delete;
};

// The handler in force (a default one that shows real windows unless replaced).
DialogHandler& dialogs();
// Replaces the handler (not owned); nullptr restores the default. Returns the previous one.
DialogHandler* setDialogHandler(DialogHandler* handler);

// Installs a handler for the life of a scope.
class ScopedDialogHandler {
public:
    explicit ScopedDialogHandler(DialogHandler* handler) : previous_(setDialogHandler(handler)) {}
    ~ScopedDialogHandler() { setDialogHandler(previous_); }
    ScopedDialogHandler(const ScopedDialogHandler&) = delete;
    ScopedDialogHandler& operator=(const ScopedDialogHandler&) = delete;

private:
    DialogHandler* previous_;
};

} // namespace uikit
