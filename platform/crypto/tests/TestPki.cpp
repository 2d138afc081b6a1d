/*
 * Makes P-256 keys and X.509 certificates with OpenSSL and writes them as PEM stores. newKey and
 * makeCert produce OpenSSL objects, and toPem and keyPem turn them into text, so a Party carries
 * no handle that has to be freed. A Ca keeps its own key and certificate for its whole life
 * because issue signs with them. writeKeyFolder joins the PEM blocks of several parties into the
 * two files of a key folder.
 */
#include "TestPki.h"

#include <QDir>
#include <QFile>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <stdexcept>

namespace crypto::testpki {

namespace {

EVP_PKEY* newKey() {
    EVP_PKEY* k = EVP_EC_gen("P-256");
    if (!k) throw std::runtime_error("key generation failed");
    return k;
}

QByteArray toPem(int (*write)(BIO*, const X509*), X509* x) {
    BIO* b = BIO_new(BIO_s_mem());
    write(b, x);
    char* p = nullptr;
    long n = BIO_get_mem_data(b, &p);
    // The pointer leads into the BIO's own buffer, so the bytes are copied before the BIO is
    // freed.
    QByteArray r(p, int(n));
    BIO_free(b);
    return r;
}

// An empty password gives a plain "PRIVATE KEY" block, any other an "ENCRYPTED PRIVATE KEY" block
// under AES-256-CBC.
QByteArray keyPem(EVP_PKEY* k, const QString& password = QString()) {
    BIO* b = BIO_new(BIO_s_mem());
    QByteArray pw = password.toUtf8();
    if (pw.isEmpty())
        PEM_write_bio_PKCS8PrivateKey(b, k, nullptr, nullptr, 0, nullptr, nullptr);
    else
        PEM_write_bio_PKCS8PrivateKey(b, k, EVP_aes_256_cbc(), pw.data(), int(pw.size()), nullptr, nullptr);
    char* p = nullptr;
    long n = BIO_get_mem_data(b, &p);
    QByteArray r(p, int(n));
    BIO_free(b);
    return r;
}

void addExt(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    if (!ext) throw std::runtime_error(std::string("extension failed: ") + OBJ_nid2sn(nid) + " " + value);
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
}

// A null issuer makes a self-signed certificate, and issuerKey must then be the same key as key.
// The caller owns the result and frees it with X509_free.
X509* makeCert(const QString& name, EVP_PKEY* key, X509* issuer, EVP_PKEY* issuerKey, bool ca, const QStringList& oids,
               int validDays) {
    X509* c = X509_new();
    // The field counts from zero, so 2 means version 3, the one that allows extensions.
    X509_set_version(c, 2);
    unsigned char serial[16];
    RAND_bytes(serial, sizeof serial);
    // Clears the top bit so that the serial fits 16 bytes in DER: a first byte 0x9c becomes 0x1c,
    // where otherwise a zero byte would be put in front to keep the number positive.
    serial[0] &= 0x7f;
    BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
    BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(c));
    BN_free(bn);
    if (validDays >= 0) {
        // Starts an hour back so that a clock slightly behind still finds the certificate valid.
        X509_gmtime_adj(X509_getm_notBefore(c), -3600);
        X509_gmtime_adj(X509_getm_notAfter(c), long(validDays) * 86400);
    } else {
        // Keeps a one-day window that is wholly past: for -2 it runs from -259200 to -172800
        // seconds, so the start still comes before the end.
        X509_gmtime_adj(X509_getm_notBefore(c), long(validDays) * 86400 - 86400);
        X509_gmtime_adj(X509_getm_notAfter(c), long(validDays) * 86400);
    }
    X509_NAME* n = X509_get_subject_name(c);
    QByteArray cn = name.toUtf8();
    X509_NAME_add_entry_by_txt(n, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(cn.constData()), -1, -1,
                               0);
    // Comes after the CN entry is added, since a self-signed certificate copies its own subject as
    // issuer and would otherwise copy an empty name.
    X509_set_issuer_name(c, issuer ? X509_get_subject_name(issuer) : n);
    X509_set_pubkey(c, key);
    addExt(c, issuer ? issuer : c, NID_basic_constraints, ca ? "critical,CA:TRUE" : "CA:FALSE");
    // One leaf profile serves both uses: digitalSignature for signing, keyAgreement for CMS
    // encryption to an EC key.
    addExt(c, issuer ? issuer : c, NID_key_usage,
           ca ? "critical,keyCertSign,cRLSign" : "critical,digitalSignature,keyAgreement,keyEncipherment");
    if (!oids.isEmpty()) {
        CERTIFICATEPOLICIES* pols = CERTIFICATEPOLICIES_new();
        for (const QString& oid : oids) {
            POLICYINFO* pi = POLICYINFO_new();
            // POLICYINFO_new has already put an object here, which is released before its place is
            // taken.
            ASN1_OBJECT_free(pi->policyid);
            // The 1 accepts dotted numbers only, not registered names.
            pi->policyid = OBJ_txt2obj(oid.toLatin1().constData(), 1);
            sk_POLICYINFO_push(pols, pi);
        }
        // Encodes the policies into the certificate, so the stack and the entries it owns can be
        // freed right after.
        X509_add1_ext_i2d(c, NID_certificate_policies, pols, 0, X509V3_ADD_DEFAULT);
        CERTIFICATEPOLICIES_free(pols);
    }
    // Must stay last: the signature covers every field and extension set above.
    X509_sign(c, issuerKey, EVP_sha256());
    return c;
}

void writeFile(const QString& path, const QByteArray& data) {
    QFile f(path);
    // A short write counts as a failure too, so no test runs on a truncated store.
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(data) != data.size())
        throw std::runtime_error("cannot write " + path.toStdString());
}

} // namespace

struct Ca::Impl {
    EVP_PKEY* key = nullptr;
    X509* cert = nullptr;
};

Ca::Ca(const QString& name) : d(std::make_unique<Impl>()) {
    d->key = newKey();
    d->cert = makeCert(name, d->key, nullptr, d->key, true, {}, 30);
}

// The unique_ptr deletes only the Impl; the OpenSSL handles in it are plain pointers and are freed
// here.
Ca::~Ca() {
    X509_free(d->cert);
    EVP_PKEY_free(d->key);
}

QByteArray Ca::certPem() const { return toPem(PEM_write_bio_X509, d->cert); }

Party Ca::issue(const QString& name, const QStringList& oids, int validDays) const {
    EVP_PKEY* k = newKey();
    X509* c = makeCert(name, k, d->cert, d->key, false, oids, validDays);
    Party p{keyPem(k), toPem(PEM_write_bio_X509, c)};
    X509_free(c);
    EVP_PKEY_free(k);
    return p;
}

Party selfSigned(const QString& name, const QStringList& oids) {
    EVP_PKEY* k = newKey();
    X509* c = makeCert(name, k, nullptr, k, false, oids, 30);
    Party p{keyPem(k), toPem(PEM_write_bio_X509, c)};
    X509_free(c);
    EVP_PKEY_free(k);
    return p;
}

void writeKeyFolder(const QString& folder, const QList<Party>& own, const QList<QByteArray>& directory,
                    const QString& pseName, const QString& gdbmName, const QString& password) {
    QDir().mkpath(folder);
    QByteArray pse;
    for (const Party& p : own) {
        if (password.isEmpty()) {
            pse += p.keyPem;
        } else {
            // A Party holds its key unencrypted, so for a locked store it is read back and written
            // again under the password. The certificates stay readable.
            BIO* b = BIO_new_mem_buf(p.keyPem.constData(), int(p.keyPem.size()));
            EVP_PKEY* k = PEM_read_bio_PrivateKey(b, nullptr, nullptr, nullptr);
            BIO_free(b);
            pse += keyPem(k, password);
            EVP_PKEY_free(k);
        }
        pse += p.certPem;
    }
    QByteArray gdbm;
    for (const QByteArray& c : directory) gdbm += c;
    // Both files are written even when a list is empty; an empty directory gives an empty file,
    // not an absent one.
    writeFile(folder + QLatin1Char('/') + pseName, pse);
    writeFile(folder + QLatin1Char('/') + gdbmName, gdbm);
}

} // namespace crypto::testpki
