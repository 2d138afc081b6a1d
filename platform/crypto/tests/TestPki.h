// Throw-away certification authority, keys and certificates for tests.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <memory>

namespace crypto::testpki {

struct Party {
    QByteArray keyPem; // PKCS#8 private key
    QByteArray certPem;
};

class Ca {
public:
    explicit Ca(const QString& name);
    ~Ca();
    QByteArray certPem() const;
    // A key pair and a certificate issued by this CA, carrying the OIDs as
    // certificate policies; validDays < 0 makes an already expired one.
    Party issue(const QString& name, const QStringList& oids, int validDays = 30) const;

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

// A self-signed certificate (no CA), carrying the OIDs as policies.
Party selfSigned(const QString& name, const QStringList& oids);

// Writes "<folder>/<pseName>" (the parties' keys and certificates) and
// "<folder>/<gdbmName>" (the given certificates), creating the folder.
void writeKeyFolder(const QString& folder, const QList<Party>& own, const QList<QByteArray>& directory,
                    const QString& pseName = QStringLiteral("user.pse"),
                    const QString& gdbmName = QStringLiteral("local.gdbm"), const QString& password = QString());

} // namespace crypto::testpki
