#pragma once
// The error display of the whole client: ShowException and the
// application-wide handler that routes every exception of the event loop to it.

#include <QObject>
#include <QString>
#include <QStringList>
#include <exception>

namespace zembo {

// What the error dialog needs of the script engine: its last-exception
// message and its call-stack list (pairs of lines: source position, unit).
// The script host installs an implementation; without one no failure counts
// as a script failure.
class IScriptErrorSource {
public:
    virtual ~IScriptErrorSource();
    virtual QString LastExceptionMessage() = 0;
    virtual void ClearLastException() = 0;
    virtual QStringList ListStack() = 0;
};
void SetScriptErrorSource(IScriptErrorSource* source); // not owned; nullptr removes it
IScriptErrorSource* ScriptErrorSource();

// "ScriptStack.xml" beside the executable unless set, or in the user's data
// folder when this user cannot write it there (as the program log).
QString ScriptStackFileName();
void SetScriptStackFileName(const QString& fileName); // empty restores the default

// Main text and details of a message: the first CDATA of the first MESSAGE and
// ALTERMSG elements of a server XML reply; the message itself otherwise.
struct ErrorTexts {
    QString message;
    QString details;
};
ErrorTexts SplitErrorMessage(const QString& message);

// Whether the error dialog writes its texts to the program log when it is
// shown (on unless switched off). An unattended run, which reports each
// failure itself with the text the operator reads, switches it off, so that
// one failure makes one entry.
void SetErrorDialogLogs(bool on);
bool ErrorDialogLogs();

// Shows the error dialog modally. Never throws: a failure while reading the
// message or writing the stack file still shows the original text.
void ShowException(const QString& message) noexcept;
void ShowException(const std::exception& error) noexcept;
void ShowException(std::exception_ptr error) noexcept;

// Made once by the shell: while it lives, every exception that reaches the
// event loop is shown by ShowException.
class TApplicationException : public QObject {
    Q_OBJECT
public:
    explicit TApplicationException(QObject* owner = nullptr);
    ~TApplicationException() override;
    void OnExecuteException(QObject* sender, std::exception_ptr error);
};

} // namespace zembo
