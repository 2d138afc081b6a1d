#pragma once
// One running instance per lock name and user: a kernel lock on a file in the
// user's own state folder ($XDG_STATE_HOME, ~/.local/state when unset), so a
// scheduled run and a desktop session of one user see each other, held for as
// long as the process lives; and a local socket through which a second
// instance asks the first to bring its main window to the front.

#include <QObject>
#include <QString>
#include <memory>

class QLocalServer;

namespace uikit {

class SingleInstance : public QObject {
    Q_OBJECT
public:
    // mainWindowClass: the class name (a suffix of the meta-object class name is
    // enough) of the top-level window to raise when another instance asks.
    explicit SingleInstance(const QString& name, const QString& mainWindowClass = QStringLiteral("TFmQimExchange"),
                            QObject* parent = nullptr);
    ~SingleInstance() override;

    // Takes the lock. True: this instance holds it now. False: another instance
    // holds it; it has been asked to come to the front (when it listens); or,
    // with refusal() saying why, no lock of this user's own could be taken.
    bool acquire();
    QString refusal() const { return refusal_; }
    bool isPrimary() const { return primary_; }
    // Gives the lock up (before a restart of the process).
    void release();
    // The lock's descriptor to hand to a program this one starts in its own
    // place (-1 when none is held): the lock stays held through the start and
    // is the new program's as soon as it takes it, whichever of the two ends
    // first. Asking to come to the front is left to the new program.
    int handOver();
    // Listens again for a second instance after a hand-over that did not
    // happen (the new program could not start).
    void keep();
    // The environment variable that names the descriptors handed over.
    static const char* handedVariable();
    // Closes what was handed over and not taken (once the program's locks are taken).
    static void dropHanded();

    // Where the lock and the socket of a name live (per user across sessions,
    // private folder).
    static QString lockFilePath(const QString& name);
    static QString socketPath(const QString& name);
    // Raises the first visible top-level widget whose class name ends with className.
    static bool raiseMainWindow(const QString& className);

signals:
    // A second instance asked to be replaced by this one.
    void activateRequested();

private:
    void onConnection();
    void listen();
    QString name_;
    QString mainWindowClass_;
    int lockFd_ = -1;
    QLocalServer* server_ = nullptr;
    bool primary_ = false;
    QString refusal_;
};

} // namespace uikit
