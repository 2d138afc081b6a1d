/*
 * Builds the certificates and key folders the crypto tests work with, and switches the VCERT
 * library between them. MakeKeyFolders issues everything on its first call and then returns the
 * same paths; a test passes one of them to UseKeyFolder before it signs or encrypts.
 */
#include "TestKeys.h"
#include "TestPki.h"

#include "EDBase.h"

#include <QTemporaryDir>

namespace paxel::test {

const char* const kOidZK = "1.2.643.100.901.1";
const char* const kOidKA = "1.2.643.100.901.2";
const char* const kOidEnc = "1.2.643.100.901.3";
const char* const kOidBank = "1.2.643.100.901.9";

const KeyFolders& MakeKeyFolders() {
    // Lives as long as the process: every test of the run shares the keys.
    static QTemporaryDir dir;
    // Initialized after dir, whose path it needs; later calls skip the costly key generation.
    static KeyFolders k = [&] {
        const QString root = dir.path();
        using namespace crypto::testpki;
        Ca ca(QStringLiteral("Test Bank CA"));
        Party zk = ca.issue(QStringLiteral("Sender ZK"), {kOidZK});
        Party ka = ca.issue(QStringLiteral("Sender KA"), {kOidKA});
        Party rcv = ca.issue(QStringLiteral("Receiver"), {kOidEnc, kOidKA, kOidZK});
        Ca other(QStringLiteral("Other CA"));
        // Carries the same OIDs as the sender's two keys, so only the issuing CA sets it apart.
        Party out = other.issue(QStringLiteral("Outsider"), {kOidZK, kOidKA});
        // No CA stands behind this certificate, hence the receiver's and the bank's folders list
        // it explicitly.
        Party bank = selfSigned(QStringLiteral("Bank"), {kOidBank});
        KeyFolders f;
        f.sender = root + QStringLiteral("/sender/");
        f.receiver = root + QStringLiteral("/receiver/");
        f.outsider = root + QStringLiteral("/outsider/");
        writeKeyFolder(f.sender, {zk, ka}, {ca.certPem(), rcv.certPem}, QStringLiteral("a.pse"),
                       QStringLiteral("a.gdbm"));
        f.bank = root + QStringLiteral("/bank/");
        f.locked = root + QStringLiteral("/locked/");
        writeKeyFolder(f.receiver, {rcv}, {ca.certPem(), bank.certPem}, QStringLiteral("b.pse"),
                       QStringLiteral("b.gdbm"));
        writeKeyFolder(f.bank, {bank}, {ca.certPem(), bank.certPem}, QStringLiteral("d.pse"), QStringLiteral("d.gdbm"));
        // Same parties and certificates as the sender's folder; the password is what differs.
        writeKeyFolder(f.locked, {zk, ka}, {ca.certPem(), rcv.certPem}, QStringLiteral("e.pse"),
                       QStringLiteral("e.gdbm"), QStringLiteral("пароль ключа"));
        writeKeyFolder(f.outsider, {out}, {ca.certPem()}, QStringLiteral("c.pse"), QStringLiteral("c.gdbm"));
        return f;
    }();
    return k;
}

void UseKeyFolder(const QString& folder) {
    // The engine is shut down before the path changes and started after it, so no state of the
    // former folder is carried over.
    VCERTUninitialize();
    SetVCERTLocalPath(folder);
    VCERTInitialize();
}

} // namespace paxel::test
