// The plain base window of the lookup windows: the five standard actions, a
// status bar, controls that follow the application's busy state, placement
// stored per user with designed defaults, and a window-menu command that
// brings the defaults back.
#pragma once

#include <QDialog>

#include "uikit/Dialogs.h"
#include <QHash>
#include <QList>

class QAction;
class QMenu;
class QPushButton;
class QStatusBar;
class QVBoxLayout;

namespace uikit {
class TPropStorageEh;
}

namespace hulvi {

// Command of the window menu that restores the designed placement.
constexpr int SC_RESTORE_DEFAULT = 57345;

// "Software\_<program>" (Default: the designed defaults) or "Software\<program>".
QString GetDefaultRegPath(bool Default);

class TFormCustom : public QDialog, public uikit::CloseQuery {
    Q_OBJECT
public:
    explicit TFormCustom(QWidget* owner = nullptr);
    ~TFormCustom() override;

    QStatusBar* stBar = nullptr;
    uikit::TPropStorageEh* propStorage = nullptr;
    QAction* actClose = nullptr;
    QAction* actExecute = nullptr;
    QAction* actRefresh = nullptr;
    QAction* actSelect = nullptr;
    QAction* actCancel = nullptr;
    // The window's application-events component (scripts hook its OnMessage).
    QObject* appEvents = nullptr;

    // The window menu (the platform's system menu); its commands carry their ids as data.
    QMenu* WindowMenu() const { return windowMenu_; }
    // A command of the window menu.
    virtual void WMSysCommand(int command);
    // Where a maximised window goes: below the application's main window when
    // there is one and this is not it; the whole work area otherwise.
    QRect MaximizedRect() const;
    // Enables the controls and actions from the busy state (run at every idle wake-up).
    virtual void appEventsMessage();

    QString SimpleText() const;
    void SetSimpleText(const QString& text);
    // The result of the last modal showing (1 select, 2 close).
    int ModalResult() const { return result(); }
    bool FirstShow() const { return FFirstShow; }

    // The action of a push button (buttons run their action, then end a modal showing with their result).
    QAction* ButtonAction(QPushButton* button) const { return buttonActions_.value(button); }

protected:
    virtual void FormShow();
    virtual bool FormCloseQuery();
    bool QueryClose() override { return FormCloseQuery(); }
    virtual void FormClose();
    virtual void actCloseExecute();
    virtual void actExecuteExecute() {}
    virtual void actRefreshExecute() {}
    virtual void actSelectExecute() {}
    virtual void actCancelExecute();

    // The area between the window's top and its status bar, for descendants.
    QVBoxLayout* Body() const { return body_; }
    // A push button bound to an action; modalResult > 0 ends a modal showing after the action ran.
    QPushButton* AddActionButton(QWidget* parent, const QString& name, QAction* action, int modalResult);
    QAction* AddAction(const QString& name, const QString& caption);
    const QList<QAction*>& ActionList() const { return actList_; }

    // The show handler runs before the window appears.
    void setVisible(bool visible) override;
    void showEvent(QShowEvent* e) override;
    void closeEvent(QCloseEvent* e) override;
    void changeEvent(QEvent* e) override;
    void done(int r) override;
    void reject() override;

    bool FFirstShow = true;

private:
    QVBoxLayout* body_ = nullptr;
    QMenu* windowMenu_ = nullptr;
    QList<QAction*> actList_;
    QHash<QPushButton*, QAction*> buttonActions_;
    bool closing_ = false;
};

} // namespace hulvi
