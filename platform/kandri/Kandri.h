// Server-interface stand-in: the session provider (login, logout, session id)
// and the transaction engine (one XML job text in, one XML reply text out).
// The transport is chosen by the scheme of the location text ("scheme:rest")
// among the registered ones. The local server stand-in registers "local"
// (server/LocalTransport.h); tests may register transports of their own.
// This library never links the server.
#pragma once

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>
#include <stdexcept>

namespace kandri {

// A failure reported by the server interface. The text of a server failure
// begins with "QIM-" and four digits; what() is the text in UTF-8.
class EKandriError : public std::runtime_error {
public:
    explicit EKandriError(const QString& message) : std::runtime_error(message.toStdString()), m_message(message) {}
    const QString& message() const { return m_message; }

private:
    QString m_message;
};

// One connection to a server.
class ITransport {
public:
    virtual ~ITransport() = default;
    virtual long long login(const QString& user, const QString& digest, long long budgetId,
                            const QString& workDate) = 0;
    virtual void logout(long long sessionId) = 0;
    virtual QString processTransactJob(long long sessionId, const QString& job) = 0;
    // The same with the job and the reply in UTF-8. A transport that carries
    // bytes gives them as they come; this one converts around the text call.
    virtual QByteArray processTransactJobUtf8(long long sessionId, const QByteArray& job) {
        return processTransactJob(sessionId, QString::fromUtf8(job)).toUtf8();
    }
};

// Makes a transport for a location ("scheme:rest"); throws EKandriError.
using TransportFactory = std::function<std::shared_ptr<ITransport>(const QString& location)>;
void RegisterTransport(const QString& scheme, TransportFactory factory);
void UnregisterTransport(const QString& scheme);
std::shared_ptr<ITransport> OpenTransport(const QString& location);

// Kept for the calling order of the original interface; does nothing.
class TORBProvider {
public:
    void setProxyMode(int mode) { m_mode = mode; }
    int proxyMode() const { return m_mode; }

private:
    int m_mode = 0;
};

class TSessionProvider {
public:
    QString Location() const { return m_location; }
    void setLocation(const QString& location) { m_location = location; }
    bool Connected() const { return m_transport != nullptr; }
    // Opens the transport of Location (true) or drops it (false).
    void setConnected(bool connected);
    bool Interactive() const { return m_interactive; }
    void setInteractive(bool v) { m_interactive = v; }

    // Budget id as the integer part of a currency value; work date as XML text.
    void Login(const QString& user, const QString& digest, long long budgetId, const QString& workDate);
    void Logout();
    long long SessionID() const { return m_sessionId; }

    std::shared_ptr<ITransport> transport() const { return m_transport; }

private:
    QString m_location;
    std::shared_ptr<ITransport> m_transport;
    long long m_sessionId = 0;
    bool m_interactive = false;
};

class TTransactEngine {
public:
    QString Location() const { return m_location; }
    void setLocation(const QString& location) { m_location = location; }
    bool Connected() const { return m_transport != nullptr; }
    void setConnected(bool connected);
    long long SessionID() const { return m_sessionId; }
    void setSessionID(long long id) { m_sessionId = id; }
    bool Interactive() const { return m_interactive; }
    void setInteractive(bool v) { m_interactive = v; }

    QString ProcessTransactJob(const QString& job);
    // The job and the reply in UTF-8 (ITransport::processTransactJobUtf8).
    QByteArray ProcessTransactJobUtf8(const QByteArray& job);

private:
    QString m_location;
    std::shared_ptr<ITransport> m_transport;
    long long m_sessionId = 0;
    bool m_interactive = false;
};

} // namespace kandri
