/*
 * Runs Engine against real key folders on disk: signing, verifying, certificate search, encryption
 * and the opening of stores. Each test builds a World, which issues certificates and writes three
 * key folders, then initializes engines on the folders it needs. What one engine signs or encrypts
 * can so be checked by another that holds different keys. codeOf turns an EngineError into its
 * number, so that a refusal is tested by its exact reason.
 */
#include "crypto/Crypto.h"
#include "TestPki.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace crypto;

namespace {

// Policy OIDs put into the certificates. In World kZk stands alone on a certificate, while kKa and
// kEnc come together, so a search for either of those two matches both aKa and bEnc.
const QString kZk = QStringLiteral("1.2.643.100.900.1");
const QString kKa = QStringLiteral("1.2.643.100.900.2");
const QString kEnc = QStringLiteral("1.2.643.100.900.3");

// Two parties under one CA, and an outsider with its own CA.
struct World {
    // Deletes the folder tree when the World goes, so a test declares its World before the engines
    // that read from it.
    QTemporaryDir tmp;
    testpki::Ca ca{QStringLiteral("Test CA")};
    testpki::Party aZk, aKa, bEnc, outsider;
    QString folderA, folderB, folderOut;

    // The second CA ends with this constructor; outsider outlives it because a Party is only PEM
    // text. Folders A and B list the Test CA and never the other one, which is what makes the
    // outsider's signature untrusted there.
    World() {
        aZk = ca.issue(QStringLiteral("Sender ZK"), {kZk});
        aKa = ca.issue(QStringLiteral("Sender KA"), {kKa, kEnc});
        bEnc = ca.issue(QStringLiteral("Receiver"), {kEnc, kKa});
        testpki::Ca other(QStringLiteral("Other CA"));
        outsider = other.issue(QStringLiteral("Outsider"), {kZk});
        folderA = tmp.path() + "/a";
        folderB = tmp.path() + "/b";
        folderOut = tmp.path() + "/out";
        testpki::writeKeyFolder(folderA, {aZk, aKa}, {ca.certPem(), bEnc.certPem});
        testpki::writeKeyFolder(folderB, {bEnc}, {ca.certPem()});
        testpki::writeKeyFolder(folderOut, {outsider}, {ca.certPem()});
    }

    static void init(Engine& e, const QString& folder, const QString& password = QString()) {
        LocalParam p;
        p.personalStore = "pse://signed/" + folder + "/user.pse";
        p.localDirectory = "file://" + folder + "/local.gdbm";
        p.password = password;
        e.initialize(p);
    }
};

// Gives 0 when nothing is thrown. An exception of another type is not caught here and reaches the
// test itself.
uint32_t codeOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const EngineError& e) { return e.code(); }
    return 0;
}

// Each byte's position equals its value, zero byte included, so a conversion to text or a stop at
// the first zero would show as changed data.
QByteArray allBytes() {
    QByteArray b;
    for (int i = 0; i < 256; ++i) b.append(char(i));
    return b;
}

} // namespace

TEST(Crypto, SignVerifyAndSignerChecks) {
    World w;
    Engine a, b, out;
    World::init(a, w.folderA);
    World::init(b, w.folderB);
    World::init(out, w.folderOut);

    const QByteArray data = allBytes();
    QByteArray sig = a.sign({}, data); // default: the first own certificate (ZK)
    SignerInfo who = b.verify({}, data, sig);
    EXPECT_TRUE(who.subject.contains("Sender ZK"));
    EXPECT_TRUE(who.oids.contains(kZk));

    VerifyParam expectZk;
    expectZk.expectedOid = kZk;
    EXPECT_NO_THROW(b.verify(expectZk, data, sig));
    VerifyParam expectKa;
    expectKa.expectedOid = kKa;
    // The signature itself is good and the signer trusted; only the OID differs, as aZk carries
    // kZk alone.
    EXPECT_EQ(codeOf([&] { b.verify(expectKa, data, sig); }), ErrSignerWrongOid);

    QByteArray changed = data;
    // Flips the lowest bit of one byte: 200 becomes 201. The signature still parses, so the
    // expected code is "invalid", while the empty and garbage ones below must be reported as
    // malformed.
    changed[200] = char(changed[200] ^ 1);
    EXPECT_EQ(codeOf([&] { b.verify({}, changed, sig); }), ErrSignatureInvalid);
    EXPECT_EQ(codeOf([&] { b.verify({}, data, QByteArray()); }), ErrSignatureMalformed);
    EXPECT_EQ(codeOf([&] { b.verify({}, data, QByteArray("garbage")); }), ErrSignatureMalformed);

    // A valid signature by a certificate nobody here trusts.
    QByteArray foreign = out.sign({}, data);
    EXPECT_EQ(codeOf([&] { b.verify({}, data, foreign); }), ErrSignerUntrusted);
}

TEST(Crypto, ExpiredSignerIsRejected) {
    World w;
    // With -2 the certificate was valid from three days ago until two days ago. Its issuer is the
    // CA that folder B trusts, so the dates are the only ground for refusal.
    testpki::Party old = w.ca.issue(QStringLiteral("Expired"), {kZk}, -2);
    QString folder = w.tmp.path() + "/old";
    testpki::writeKeyFolder(folder, {old}, {w.ca.certPem()});
    Engine o, b;
    World::init(o, folder);
    World::init(b, w.folderB);
    QByteArray sig = o.sign({}, "x");
    EXPECT_EQ(codeOf([&] { b.verify({}, "x", sig); }), ErrSignerUntrusted);
}

TEST(Crypto, FindBySignModeOidAndSignWithIt) {
    World w;
    Engine a, b;
    World::init(a, w.folderA);
    World::init(b, w.folderB);

    FindParam fp;
    fp.certTemplate.oids = {kKa};
    QList<Certificate> ka = a.findCertificates(fp);
    // An ASSERT, because the lines below index the list and would read past its end if fewer were
    // found.
    ASSERT_EQ(ka.size(), 2); // own KA certificate first, then the receiver's
    EXPECT_TRUE(ka[0].hasPrivateKey);
    EXPECT_FALSE(ka[1].hasPrivateKey);
    fp.certTemplate.oids = {QStringLiteral("1.2.3.4")};
    EXPECT_TRUE(a.findCertificates(fp).isEmpty());

    FindParam byId;
    // The lookup by id must not depend on letter case.
    byId.id = ka[0].id.toUpper();
    ASSERT_EQ(a.findCertificates(byId).size(), 1);

    SignParam sp;
    // Picks the KA certificate by id; without it the default would be the ZK one, the first in the
    // folder. The id that verify reports proves which was used.
    sp.certId.id = ka[0].id;
    QByteArray sig = a.sign(sp, "payload");
    EXPECT_EQ(b.verify({}, "payload", sig).id, ka[0].id);

    sp.certId.id = ka[1].id; // a certificate without a private key here
    EXPECT_EQ(codeOf([&] { a.sign(sp, "payload"); }), ErrNoPrivateKey);
}

TEST(Crypto, EncryptDecryptAllByteValues) {
    World w;
    Engine a, b;
    World::init(a, w.folderA);
    World::init(b, w.folderB);

    EncryptParam ep;
    ep.recipients = {CertTemplate{1024, {QStringLiteral("1.2.643.100.900.3")}}};
    // The sender's own KA certificate carries the encryption OID too, so it
    // can read what it sent; the receiver reads it with its key.
    const QByteArray data = allBytes().repeated(10);
    // Two certificates carry the OID, the receiver's and the sender's own, and either private key
    // must give back all 2560 bytes.
    QByteArray enc = a.encrypt(ep, data);
    EXPECT_EQ(b.decrypt({}, enc), data);
    EXPECT_EQ(a.decrypt({}, enc), data);

    QByteArray tampered = enc;
    // Changes one bit near the end of a copy. Decryption must fail as a whole and not hand out
    // altered data.
    tampered[tampered.size() - 20] = char(tampered[tampered.size() - 20] ^ 0x40);
    EXPECT_EQ(codeOf([&] { b.decrypt({}, tampered); }), ErrDecryptFailed);
    EXPECT_EQ(codeOf([&] { b.decrypt({}, "not cms"); }), ErrDecryptFailed);

    ep.recipients = {CertTemplate{1024, {QStringLiteral("1.2.3.4")}}};
    EXPECT_EQ(codeOf([&] { a.encrypt(ep, data); }), ErrNoRecipient);
}

TEST(Crypto, StoreErrorsAndPasswords) {
    World w;
    Engine e;
    EXPECT_FALSE(e.initialized());
    EXPECT_EQ(codeOf([&] { e.sign({}, "x"); }), ErrNotInitialized);
    // The failed attempt is made on the same engine that is opened properly further down, so it
    // must leave nothing behind that hinders a later initialize.
    EXPECT_EQ(codeOf([&] { World::init(e, w.tmp.path() + "/missing"); }), ErrStoreUnreadable);

    // The Cyrillic letters check that the engine turns a password into the same UTF-8 bytes that
    // keyPem encrypted with.
    const QString secret = QStringLiteral("s3cret-пароль");
    QString locked = w.tmp.path() + "/locked";
    testpki::writeKeyFolder(locked, {w.aZk}, {w.ca.certPem()}, "user.pse", "local.gdbm", secret);
    QFile pse(locked + "/user.pse");
    ASSERT_TRUE(pse.open(QIODevice::ReadOnly));
    // Makes sure the store really is encrypted; with a plain key the wrong password below would
    // prove nothing.
    EXPECT_TRUE(pse.readAll().contains("ENCRYPTED PRIVATE KEY"));

    // Written out instead of using codeOf because the message is examined too: it must not repeat
    // the password that was given.
    try {
        World::init(e, locked, QStringLiteral("wrong"));
        FAIL() << "wrong password accepted";
    } catch (const EngineError& err) {
        // A key that can't be unlocked is reported with the same code as a key whose certificate
        // is absent, as in the last case of this test.
        EXPECT_EQ(err.code(), ErrStoreKeyWithoutCert);
        EXPECT_FALSE(err.text().contains("wrong"));
    }
    EXPECT_FALSE(e.initialized());
    World::init(e, locked, secret);
    EXPECT_TRUE(e.initialized());
    EXPECT_FALSE(e.sign({}, "x").isEmpty());
    e.uninitialize();
    EXPECT_EQ(codeOf([&] { e.sign({}, "x"); }), ErrNotInitialized);

    // A store with a key but no matching certificate.
    QString broken = w.tmp.path() + "/broken";
    // Pairs the sender's key with the receiver's certificate. Both are well formed, so only a
    // comparison of the two public keys can tell that they don't belong together.
    testpki::Party noCert{w.aZk.keyPem, w.bEnc.certPem};
    testpki::writeKeyFolder(broken, {noCert}, {});
    EXPECT_EQ(codeOf([&] { World::init(e, broken); }), ErrStoreKeyWithoutCert);
}
