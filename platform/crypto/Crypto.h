// Signing and encryption engine of the bank message objects, on OpenSSL 3.
//
// The engine works on a key folder with two PEM files:
//   - the personal store (any "*.pse" file): the user's private keys (PKCS#8,
//     optionally password-protected) and their certificates;
//   - the local directory (any "*.gdbm" file): the certificates the user
//     trusts: certification authorities and counterparties.
// Signatures are detached CMS SignedData (DER) carrying the signer's
// certificate; encrypted data is CMS AuthEnvelopedData (DER, AES-256-GCM),
// so a changed byte of it fails to decrypt.
//
// Verification checks the signature, that the signer's certificate is valid
// and chains to (or is itself) a certificate of the local directory, and,
// when an expected OID is given, that the signer's certificate carries it.
// Private key material and passwords are never written to any message.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <stdexcept>

namespace crypto {

// Engine failure: a numeric code and the engine's text for it.
class EngineError : public std::runtime_error {
public:
    EngineError(uint32_t code, const QString& text);
    uint32_t code() const { return m_code; }
    QString text() const { return m_text; }

private:
    uint32_t m_code;
    QString m_text;
};

// Error codes of the engine (errorText() gives the text of each).
enum ErrorCode : uint32_t {
    ErrNotInitialized = 0x80A00001,
    ErrStoreUnreadable = 0x80A00002,
    ErrStoreKeyWithoutCert = 0x80A00003,
    ErrStoreEmpty = 0x80A00004,
    ErrCertNotFound = 0x80A00010,
    ErrNoPrivateKey = 0x80A00011,
    ErrSignFailed = 0x80A00020,
    ErrSignatureMalformed = 0x80A00030,
    ErrSignatureInvalid = 0x80A00031,
    ErrSignerUntrusted = 0x80A00032,
    ErrSignerWrongOid = 0x80A00033,
    ErrNoRecipient = 0x80A00040,
    ErrEncryptFailed = 0x80A00041,
    ErrDecryptFailed = 0x80A00050,
};

// A certificate known to the engine.
struct Certificate {
    QString id;       // identifying text: SHA-256 fingerprint, lower-case hex
    QString subject;  // one-line subject name
    QStringList oids; // extended key usage and certificate policy OIDs
    bool hasPrivateKey = false;
    QByteArray der;
};

// Certificate identity (kind 1: by identifying text).
struct CertId {
    int kind = 1;
    QString id;
    bool isEmpty() const { return id.isEmpty(); }
};

// Template of a certificate search: setting 1024 = by OID list.
struct CertTemplate {
    int setting = 1024;
    QStringList oids;
};

struct LocalParam {
    int setting = 6;
    QString personalStore;  // "pse://signed/<path>" or a plain path
    QString localDirectory; // "file://<path>" or a plain path
    QString password;       // for encrypted private keys; never logged
};

struct SignParam {
    int kind = 2;
    CertId certId; // empty: the default (first) certificate of the personal store
};

struct VerifyParam {
    int kind = 2;
    uint32_t flags = 0x3FFFF; // accepted for compatibility; every check always runs
    QString expectedOid;      // when set, the signer's certificate must carry it
};

struct EncryptParam {
    int kind = 0;
    QList<CertTemplate> recipients;
};

struct DecryptParam {
    uint32_t flags = 0x3FFFF;
};

struct FindParam {
    int kind = 0;
    uint32_t flags = 0x3FFFF;
    CertTemplate certTemplate;
    QString id; // when set, search by identifying text instead of OIDs
};

// Who made a verified signature.
struct SignerInfo {
    QString id;
    QString subject;
    QStringList oids;
};

class Engine {
public:
    Engine();
    ~Engine();
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    void initialize(const LocalParam& param);
    void uninitialize();
    bool initialized() const;
    QString errorText(uint32_t code) const;

    QList<Certificate> findCertificates(const FindParam& param) const;
    QByteArray sign(const SignParam& param, const QByteArray& data) const;
    SignerInfo verify(const VerifyParam& param, const QByteArray& data, const QByteArray& signature) const;
    QByteArray encrypt(const EncryptParam& param, const QByteArray& data) const;
    QByteArray decrypt(const DecryptParam& param, const QByteArray& data) const;

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

// Text of an engine error code (the same as Engine::errorText).
QString errorTextFor(uint32_t code);

// Default key folder: "<user configuration folder>/QimExchange/SPR/".
QString defaultKeyFolder();

} // namespace crypto
