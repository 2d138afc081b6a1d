#include "Kandri.h"

#include "server/StandInServer.h"

#include <QDir>
#include <QFileInfo>
#include <map>
#include <mutex>

namespace kandri {

namespace {

std::mutex& lock() {
    static std::mutex m;
    return m;
}

std::map<QString, TransportFactory>& factories() {
    static std::map<QString, TransportFactory> f;
    return f;
}

// The local server stand-in in this process.
class LocalTransport : public ITransport {
public:
    explicit LocalTransport(std::shared_ptr<qimserver::StandInServer> s) : m_server(std::move(s)) {}
    long long login(const QString& user, const QString& digest, long long budgetId, const QString& workDate) override {
        try {
            return m_server->login(user, digest, budgetId, workDate);
        } catch (const qimserver::ServerError& e) { throw EKandriError(e.message()); }
    }
    void logout(long long sessionId) override {
        try {
            m_server->logout(sessionId);
        } catch (const qimserver::ServerError& e) { throw EKandriError(e.message()); }
    }
    QString processTransactJob(long long sessionId, const QString& job) override {
        try {
            return m_server->processTransactJob(sessionId, job);
        } catch (const qimserver::ServerError& e) { throw EKandriError(e.message()); }
    }

private:
    std::shared_ptr<qimserver::StandInServer> m_server;
};

std::shared_ptr<ITransport> openLocal(const QString& location) {
    QString file = location.mid(location.indexOf(QLatin1Char(':')) + 1).trimmed();
    if (file.startsWith(QLatin1String("sqlite:"))) file = file.mid(7);
    file.replace(QLatin1Char('\\'), QLatin1Char('/'));
    if (file.isEmpty())
        throw EKandriError(
            QStringLiteral("QIM-0001 Не указан файл базы данных локального сервера: \"%1\"").arg(location));
    // The database must exist: a mistyped path must not create an empty server.
    if (!QFileInfo(file).isFile())
        throw EKandriError(QStringLiteral("QIM-0001 Не найден файл базы данных локального сервера: \"%1\"").arg(file));
    try {
        return std::make_shared<LocalTransport>(qimserver::StandInServer::open(file));
    } catch (const qimserver::ServerError& e) { throw EKandriError(e.message()); }
}

} // namespace

void RegisterTransport(const QString& scheme, TransportFactory factory) {
    std::lock_guard<std::mutex> g(lock());
    factories()[scheme.toLower()] = std::move(factory);
}

void UnregisterTransport(const QString& scheme) {
    std::lock_guard<std::mutex> g(lock());
    factories().erase(scheme.toLower());
}

std::shared_ptr<ITransport> OpenTransport(const QString& locationIn) {
    const QString location = locationIn.trimmed();
    const qsizetype colon = location.indexOf(QLatin1Char(':'));
    const QString scheme = colon > 0 ? location.left(colon).toLower() : QString();
    if (scheme == QLatin1String("local")) return openLocal(location);
    TransportFactory f;
    {
        std::lock_guard<std::mutex> g(lock());
        if (auto it = factories().find(scheme); it != factories().end()) f = it->second;
    }
    if (!f) throw EKandriError(QStringLiteral("QIM-0001 Неподдерживаемый адрес сервера: \"%1\"").arg(location));
    return f(location);
}

void TSessionProvider::setConnected(bool connected) {
    if (!connected) {
        m_transport.reset();
        m_sessionId = 0;
        return;
    }
    if (!m_transport) m_transport = OpenTransport(m_location);
}

void TSessionProvider::Login(const QString& user, const QString& digest, long long budgetId, const QString& workDate) {
    if (!m_transport) throw EKandriError(QStringLiteral("QIM-0007 Нет соединения с сервером"));
    m_sessionId = m_transport->login(user, digest, budgetId, workDate);
}

void TSessionProvider::Logout() {
    if (!m_transport || m_sessionId == 0) throw EKandriError(QStringLiteral("QIM-0008 Сессия не открыта"));
    const long long id = m_sessionId;
    m_sessionId = 0;
    m_transport->logout(id);
}

void TTransactEngine::setConnected(bool connected) {
    if (!connected) {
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

} // namespace kandri
