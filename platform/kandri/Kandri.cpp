/*
 * Keeps a process-wide table of transport factories by scheme and passes session and job calls to
 * the transport a location selects. A session provider connects, logs in and gets a session id;
 * the caller hands that id to a transaction engine, which connects by itself. Calls made without a
 * transport or a session id end in an EKandriError.
 */
#include "Kandri.h"

#include <map>
#include <mutex>

namespace kandri {

namespace {

// A static inside a function exists from its first use, so transports can be registered even
// during static initialization.
std::mutex& lock() {
    static std::mutex m;
    return m;
}

// Callers hold lock() while they use the map.
std::map<QString, TransportFactory>& factories() {
    static std::map<QString, TransportFactory> f;
    return f;
}

} // namespace

void RegisterTransport(const QString& scheme, TransportFactory factory) {
    std::lock_guard<std::mutex> g(lock());
    // A second registration of a scheme replaces the first.
    factories()[scheme.toLower()] = std::move(factory);
}

void UnregisterTransport(const QString& scheme) {
    std::lock_guard<std::mutex> g(lock());
    factories().erase(scheme.toLower());
}

std::shared_ptr<ITransport> OpenTransport(const QString& locationIn) {
    const QString location = locationIn.trimmed();
    const qsizetype colon = location.indexOf(QLatin1Char(':'));
    // " Local:/a.db" gives the scheme "local"; text without a colon, or beginning with one, gives
    // an empty scheme.
    const QString scheme = colon > 0 ? location.left(colon).toLower() : QString();
    TransportFactory f;
    {
        // Only the copy is made under the lock. The factory runs after it is released, so it may
        // itself use the registry without a deadlock.
        std::lock_guard<std::mutex> g(lock());
        if (auto it = factories().find(scheme); it != factories().end()) f = it->second;
    }
    if (!f) throw EKandriError(QStringLiteral("QIM-0001 Неподдерживаемый адрес сервера: \"%1\"").arg(location));
    return f(location);
}

void TSessionProvider::setConnected(bool connected) {
    if (!connected) {
        // Drops the session without telling the server; Logout has to come first for that.
        m_transport.reset();
        m_sessionId = 0;
        return;
    }
    // Does nothing when already connected, so a new location counts only after a disconnect.
    if (!m_transport) m_transport = OpenTransport(m_location);
}

void TSessionProvider::Login(const QString& user, const QString& digest, long long budgetId, const QString& workDate) {
    if (!m_transport) throw EKandriError(QStringLiteral("QIM-0007 Нет соединения с сервером"));
    m_sessionId = m_transport->login(user, digest, budgetId, workDate);
}

void TSessionProvider::Logout() {
    if (!m_transport || m_sessionId == 0) throw EKandriError(QStringLiteral("QIM-0008 Сессия не открыта"));
    const long long id = m_sessionId;
    // Cleared before the call, so the session counts as closed here even if logout throws.
    m_sessionId = 0;
    m_transport->logout(id);
}

void TTransactEngine::setConnected(bool connected) {
    if (!connected) {
        // Unlike in the session provider, the session id stays and serves again after a reconnect.
        m_transport.reset();
        return;
    }
    if (!m_transport) m_transport = OpenTransport(m_location);
}

QString TTransactEngine::ProcessTransactJob(const QString& job) {
    if (!m_transport) throw EKandriError(QStringLiteral("QIM-0007 Нет соединения с сервером"));
    if (m_sessionId == 0) throw EKandriError(QStringLiteral("QIM-0008 Сессия не открыта"));
    return m_transport->processTransactJob(m_sessionId, job);
}

QByteArray TTransactEngine::ProcessTransactJobUtf8(const QByteArray& job) {
    if (!m_transport) throw EKandriError(QStringLiteral("QIM-0007 Нет соединения с сервером"));
    if (m_sessionId == 0) throw EKandriError(QStringLiteral("QIM-0008 Сессия не открыта"));
    return m_transport->processTransactJobUtf8(m_sessionId, job);
}

} // namespace kandri
