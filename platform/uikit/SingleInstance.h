#pragma once
// One running instance per lock name: a lock file in a per-user folder and a
// local socket through which a second instance asks the first to bring its
// main window to the front.

#include <QObject>
#include <QString>
#include <memory>

class QLockFile;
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
    // holds it; it has been asked to come to the front (when it listens).
    bool acquire();
    bool isPrimary() const { return primary_; }
    // Gives the lock up (before a restart of the process).
    void release();

    // Where the lock and the socket of a name live (per user, private folder).
    static QString lockFilePath(const QString& name);
    static QString socketPath(const QString& name);
    // Raises the first visible top-level widget whose class name ends with className.
    static bool raiseMainWindow(const QString& className);

signals:
    // A second instance asked to be replaced by this one.
    void activateRequested();

private:
    void onConnection();
    QString name_;
    QString mainWindowClass_;
    std::unique_ptr<QLockFile> lock_;
    QLocalServer* server_ = nullptr;
    bool primary_ = false;
};

} // namespace uikit
