// Dialogs that scripts open (ShowMessage, MessageDlg, InputQuery), behind an injectable interface.
#pragma once

#include <QString>
#include <QStringList>

namespace fs {

class TfsUI {
public:
    virtual ~TfsUI() = default;
    virtual void ShowMessage(const QString& Text) = 0;
    // DlgType: 0 warning, 1 error, 2 information, 3 confirmation, 4 custom. Buttons: bit mask of
    // mbYes=0, mbNo=1, mbOK=2, mbCancel=3, mbAbort=4, mbRetry=5, mbIgnore=6, mbAll=7, mbNoToAll=8,
    // mbYesToAll=9, mbHelp=10. Returns mrOk=1, mrCancel=2, mrAbort=3, mrRetry=4, mrIgnore=5,
    // mrYes=6, mrNo=7, mrAll=8, mrNoToAll=9, mrYesToAll=10.
    virtual int MessageDlg(const QString& Text, int DlgType, int Buttons) = 0;
    // false when cancelled; Value holds the default on entry.
    virtual bool InputQuery(const QString& Caption, const QString& Prompt, QString& Value) = 0;
};

// The console implementation: messages to standard output, dialogs answered with their
// first button / the default value.
class TfsConsoleUI : public TfsUI {
public:
    void ShowMessage(const QString& Text) override;
    int MessageDlg(const QString& Text, int DlgType, int Buttons) override;
    bool InputQuery(const QString& Caption, const QString& Prompt, QString& Value) override;
};

// The dialogs in use (the console one until a host sets another). Not owned.
TfsUI* ScriptUI();
void SetScriptUI(TfsUI* UI);

} // namespace fs
