#include "LocalTransport.h"
#include "SharedFiles.h"
#include "StandInServer.h"

#include "kandri/Kandri.h"
#include "rtl/FileWrite.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <sys/stat.h>

namespace qimserver {

namespace {

// The server in this process behind the transport interface; its failures
// become failures of the server interface with the same text.
class LocalTransport : public kandri::ITransport {
public:
    explicit LocalTransport(std::shared_ptr<StandInServer> s) : m_server(std::move(s)) {}
    long long login(const QString& user, const QString& digest, long long budgetId, const QString& workDate) override {
        try {
            return m_server->login(user, digest, budgetId, workDate);
        } catch (const ServerError& e) { throw kandri::EKandriError(e.message()); }
    }
    void logout(long long sessionId) override {
        try {
            m_server->logout(sessionId);
        } catch (const ServerError& e) { throw kandri::EKandriError(e.message()); }
    }
    QString processTransactJob(long long sessionId, const QString& job) override {
        try {
            return m_server->processTransactJob(sessionId, job);
        } catch (const ServerError& e) { throw kandri::EKandriError(e.message()); }
    }
    QByteArray processTransactJobUtf8(long long sessionId, const QByteArray& job) override {
        try {
            return m_server->processTransactJobUtf8(sessionId, job);
        } catch (const ServerError& e) { throw kandri::EKandriError(e.message()); }
    }

private:
    std::shared_ptr<StandInServer> m_server;
};

std::shared_ptr<kandri::ITransport> openLocal(const QString& location) {
    QString file = location.mid(location.indexOf(QLatin1Char(':')) + 1).trimmed();
    if (file.startsWith(QLatin1String("sqlite:"))) file = file.mid(7);
    file.replace(QLatin1Char('\\'), QLatin1Char('/'));
    if (file.isEmpty())
        throw kandri::EKandriError(
            QStringLiteral("QIM-0001 Не указан файл базы данных локального сервера: \"%1\"").arg(location));
    // The database must exist: a mistyped path must not create an empty server.
    // One in a folder this user may not enter is there all the same.
    struct stat st {};
    if (::stat(QFile::encodeName(file).constData(), &st) != 0)
        if (const int error = errno; error != ENOENT && error != ENOTDIR)
            throw kandri::EKandriError(QStringLiteral("QIM-0001 Нет доступа к файлу базы данных локального сервера: "
                                                      "\"%1\" (%2)")
                                           .arg(file, rtl::OsErrorText(error)));
    // Something else at the name (a pipe, a folder, a device) is said as it
    // is: it is there, but is no file of a database.
    if (struct stat at {}; ::lstat(QFile::encodeName(file).constData(), &at) == 0 && !S_ISLNK(at.st_mode) &&
                           !S_ISREG(at.st_mode))
        throw kandri::EKandriError(QStringLiteral("QIM-0001 Файл базы данных локального сервера \"%1\" не открыт: "
                                                  "это не обычный файл, на его месте %2")
                                       .arg(rtl::VisibleFileName(file), notAFileText(at)));
    if (!QFileInfo(file).isFile())
        throw kandri::EKandriError(
            QStringLiteral("QIM-0001 Не найден файл базы данных локального сервера: \"%1\"").arg(file));
    // An empty file is no database (a copy that failed, a file truncated by
    // mistake): giving it a new schema would hide that behind an empty server.
    if (QFileInfo(file).size() == 0)
        throw kandri::EKandriError(
            QStringLiteral("QIM-0001 Файл базы данных локального сервера пуст: \"%1\"").arg(file));
    try {
        return std::make_shared<LocalTransport>(StandInServer::open(file));
    } catch (const ServerError& e) { throw kandri::EKandriError(e.message()); }
}

// Registration when the library is loaded.
[[maybe_unused]] const bool registered = [] {
    RegisterLocalTransport();
    return true;
}();

} // namespace

void RegisterLocalTransport() { kandri::RegisterTransport(QStringLiteral("local"), openLocal); }

} // namespace qimserver

// For hosts that load the library at run time (fsrun -L), as the program registers it.
extern "C" Q_DECL_EXPORT void QimRegisterLocalTransport() { qimserver::RegisterLocalTransport(); }
