/*
 * Loads a personal key store and a directory of trusted certificates from PEM files into memory,
 * then uses them to search certificates and to sign, verify, encrypt and decrypt data as CMS
 * through OpenSSL. The search and the four data operations refuse to run until initialize has
 * succeeded. Signing and decryption draw on the personal entries, verification on a trust store
 * built from the directory, and encryption on recipients found by searching both. Failures surface
 * as EngineError, which carries a numeric code and its Russian text. OpenSSL's error queue is
 * emptied along the way so that one operation's errors do not leak into the next.
 */
#include "crypto/Crypto.h"
#include "rtl/FileWrite.h"
#include "rtl/Home.h"

#include <QDir>
#include <QFile>

#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <vector>

namespace crypto {

namespace {

// The free function is a template argument, so the deleter has no state and the smart pointers
// stay the size of a raw pointer. F must return void, which is why BIO uses BIO_free_all and not
// BIO_free, whose result is an int.
template <typename T, void (*F)(T*)> struct Deleter {
    void operator()(T* p) const { F(p); }
};
using BioPtr = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;
using X509Ptr = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using KeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using CmsPtr = std::unique_ptr<CMS_ContentInfo, Deleter<CMS_ContentInfo, CMS_ContentInfo_free>>;
using StorePtr = std::unique_ptr<X509_STORE, Deleter<X509_STORE, X509_STORE_free>>;

using StoreCtxPtr = std::unique_ptr<X509_STORE_CTX, Deleter<X509_STORE_CTX, X509_STORE_CTX_free>>;

// Two kinds of certificate stacks: one that owns its certificates (frees
// them with the stack) and one that only holds pointers owned elsewhere
// (CMS_get0_signers: the stack is ours, its certificates are the CMS's).
void freeX509StackAndItems(STACK_OF(X509) * s) { sk_X509_pop_free(s, X509_free); }
void freeX509StackOnly(STACK_OF(X509) * s) { sk_X509_free(s); }
using X509StackPtr = std::unique_ptr<STACK_OF(X509), Deleter<STACK_OF(X509), freeX509StackAndItems>>;
using X509RefStackPtr = std::unique_ptr<STACK_OF(X509), Deleter<STACK_OF(X509), freeX509StackOnly>>;

// The last OpenSSL reason text, without anything that could carry key data.
QString opensslReason() {
    // This takes the newest entry of the queue, then drops the whole queue. It has to be called
    // before anything else clears the errors, as the fail calls in sign and encrypt do while
    // building their arguments.
    unsigned long e = ERR_peek_last_error();
    QString r;
    if (e != 0) {
        const char* reason = ERR_reason_error_string(e);
        if (reason) r = QString::fromLatin1(reason);
    }
    ERR_clear_error();
    return r;
}

// Being noreturn lets a caller end a value-returning function with this call, as decrypt does. A
// non-empty detail is appended in parentheses after the standard text.
[[noreturn]] void fail(uint32_t code, const QString& detail = QString()) {
    QString text = errorTextFor(code);
    if (!detail.isEmpty()) text += QStringLiteral(" (") + detail + QStringLiteral(")");
    throw EngineError(code, text);
}

// The BIO reads straight from the array's memory without copying it, so the array must stay alive
// and unchanged for as long as the BIO is used.
BioPtr memBio(const QByteArray& data) { return BioPtr(BIO_new_mem_buf(data.constData(), int(data.size()))); }

// The pointer obtained here belongs to the BIO; the QByteArray constructor copies the bytes, so
// the result outlives the BIO.
QByteArray bioBytes(BIO* bio) {
    char* p = nullptr;
    long n = BIO_get_mem_data(bio, &p);
    return QByteArray(p, int(n));
}

// The digest covers the DER form of the whole certificate. SHA-256 yields 32 bytes, so an id is 64
// hex characters.
QString certId(X509* cert) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    X509_digest(cert, EVP_sha256(), md, &len);
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(md), int(len)).toHex());
}

QString certSubject(X509* cert) {
    BioPtr out(BIO_new(BIO_s_mem()));
    // Dropping the ESC_MSB flag keeps non-ASCII letters, such as Cyrillic names, as plain UTF-8
    // instead of backslash escapes, which is what fromUtf8 below expects.
    X509_NAME_print_ex(out.get(), X509_get_subject_name(cert), 0, XN_FLAG_ONELINE & ~ASN1_STRFLGS_ESC_MSB);
    return QString::fromUtf8(bioBytes(out.get()));
}

QString oidText(const ASN1_OBJECT* obj) {
    char buf[128];
    // The last argument forces the dotted numeric form even for OIDs OpenSSL has a name for, so
    // texts compare equal to numeric OIDs given by callers. The return value is the full length
    // needed, which can exceed the buffer; hence the cap at 127 characters below.
    int n = OBJ_obj2txt(buf, sizeof buf, obj, 1);
    return n > 0 ? QString::fromLatin1(buf, qMin(n, int(sizeof buf) - 1)) : QString();
}

// Extended key usages come first, then policies, in one list without telling them apart. A missing
// extension yields null and adds nothing. The decoded structures are new objects owned here, so
// each is freed after its texts are copied.
QStringList certOids(X509* cert) {
    QStringList oids;
    if (auto* eku = static_cast<EXTENDED_KEY_USAGE*>(X509_get_ext_d2i(cert, NID_ext_key_usage, nullptr, nullptr))) {
        for (int i = 0; i < sk_ASN1_OBJECT_num(eku); ++i) oids << oidText(sk_ASN1_OBJECT_value(eku, i));
        EXTENDED_KEY_USAGE_free(eku);
    }
    if (auto* pols =
            static_cast<CERTIFICATEPOLICIES*>(X509_get_ext_d2i(cert, NID_certificate_policies, nullptr, nullptr))) {
        for (int i = 0; i < sk_POLICYINFO_num(pols); ++i) oids << oidText(sk_POLICYINFO_value(pols, i)->policyid);
        CERTIFICATEPOLICIES_free(pols);
    }
    return oids;
}

struct Entry {
    X509Ptr cert;
    KeyPtr key; // own certificates only
    QString id;
    QStringList oids;
};

QString stripUrl(QString s, const QString& scheme) {
    if (s.startsWith(scheme, Qt::CaseInsensitive)) s = s.mid(scheme.size());
    return QDir::fromNativeSeparators(s).replace(QLatin1Char('\\'), QLatin1Char('/'));
}

QByteArray readFile(const QString& path) {
    rtl::TReadFile f(path);
    if (!f.open(QIODevice::ReadOnly)) fail(ErrStoreUnreadable, path);
    return f.readAll();
}

// OpenSSL passes the QByteArray given as user data back through u. At most size bytes are copied
// and the length is returned, with no terminator. Supplying a callback also keeps OpenSSL from
// prompting on the terminal.
int passwordCallback(char* buf, int size, int, void* u) {
    const QByteArray* pw = static_cast<const QByteArray*>(u);
    int n = qMin(size, int(pw->size()));
    memcpy(buf, pw->constData(), size_t(n));
    return n;
}

// PEM_read_bio_X509 skips blocks of other kinds, so a personal store that mixes private keys and
// certificates can be passed in whole. Text without certificates gives an empty vector.
std::vector<X509Ptr> readCerts(const QByteArray& pem) {
    std::vector<X509Ptr> certs;
    BioPtr bio = memBio(pem);
    while (X509* c = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)) certs.emplace_back(c);
    ERR_clear_error(); // the end of the file reads as an error
    return certs;
}

} // namespace

// The base class receives the text as UTF-8 for what(), while m_text keeps the QString for Qt
// callers.
EngineError::EngineError(uint32_t code, const QString& text)
    : std::runtime_error(text.toStdString()), m_code(code), m_text(text) {}

QString errorTextFor(uint32_t code) {
    switch (code) {
    case ErrNotInitialized:
        return QStringLiteral("Криптографическое ядро не инициализировано");
    case ErrStoreUnreadable:
        return QStringLiteral("Не удалось прочитать справочник ключей или сертификатов");
    case ErrStoreKeyWithoutCert:
        return QStringLiteral(
            "Для закрытого ключа персонального справочника не найден сертификат, или неверный пароль");
    case ErrStoreEmpty:
        return QStringLiteral("Персональный справочник не содержит ключей");
    case ErrCertNotFound:
        return QStringLiteral("Сертификат не найден");
    case ErrNoPrivateKey:
        return QStringLiteral("Для сертификата нет закрытого ключа");
    case ErrSignFailed:
        return QStringLiteral("Ошибка формирования подписи");
    case ErrSignatureMalformed:
        return QStringLiteral("Неверный формат подписи");
    case ErrSignatureInvalid:
        return QStringLiteral("Подпись неверна");
    case ErrSignerUntrusted:
        return QStringLiteral("Сертификат подписавшего не найден в локальном справочнике или недействителен");
    case ErrSignerWrongOid:
        return QStringLiteral("Сертификат подписавшего не предназначен для этой подписи");
    case ErrNoRecipient:
        return QStringLiteral("Не найден сертификат получателя");
    case ErrEncryptFailed:
        return QStringLiteral("Ошибка шифрования");
    case ErrDecryptFailed:
        return QStringLiteral("Данные не зашифрованы для ключей персонального справочника или повреждены");
    default:
        // Unknown codes are shown as eight hex digits padded with zeros; 0x1F gives "0000001f".
        return QStringLiteral("Неизвестная ошибка (код %1)").arg(code, 8, 16, QLatin1Char('0'));
    }
}

QString defaultKeyFolder() {
    return rtl::UserBaseFolder("XDG_CONFIG_HOME", "/.config") + QStringLiteral("/QimExchange/SPR/");
}

struct Engine::Impl {
    bool initialized = false;
    std::vector<Entry> own;       // personal store: certificate + private key
    std::vector<Entry> directory; // local directory: trusted certificates
    // Filled from the directory alone. A signature made with an own key therefore verifies here
    // only if its certificate, or an issuer of it, is listed in the directory too.
    StorePtr store;

    // The comparison is exact, so the id must be in the lower-case form certId produces. The
    // returned pointer refers into the vector and becomes invalid once the Impl is replaced.
    const Entry* findOwn(const QString& id) const {
        for (const Entry& e : own)
            if (e.id == id) return &e;
        return nullptr;
    }
};

Engine::Engine() : d(std::make_unique<Impl>()) {}
// Defined here because destroying the unique_ptr needs the complete Impl, which the header only
// declares.
Engine::~Engine() = default;

bool Engine::initialized() const { return d->initialized; }
QString Engine::errorText(uint32_t code) const { return errorTextFor(code); }

// All results are gathered in a separate Impl that replaces the current one in the last step. If
// anything throws before that, the engine keeps its previous state, including an earlier
// successful initialization.
void Engine::initialize(const LocalParam& param) {
    auto fresh = std::make_unique<Impl>();
    const QByteArray pse = readFile(stripUrl(param.personalStore, QStringLiteral("pse://signed/")));
    const QByteArray gdbm = readFile(stripUrl(param.localDirectory, QStringLiteral("file://")));

    // Own keys, each paired with the certificate of its public key.
    std::vector<X509Ptr> ownCerts = readCerts(pse);
    std::vector<KeyPtr> keys;
    {
        QByteArray pw = param.password.toUtf8();
        BioPtr bio = memBio(pse);
        char* name = nullptr;
        char* header = nullptr;
        unsigned char* body = nullptr;
        long len = 0;
        bool bad = false;
        // Each pass takes one PEM block of whatever kind and allocates its name, header and body.
        // Blocks that are not PKCS#8 keys are just released. After a key that cannot be read, the
        // frees below still run before bad ends the loop.
        while (!bad && PEM_read_bio(bio.get(), &name, &header, &body, &len) == 1) {
            const QByteArray kind(name);
            if (kind == "PRIVATE KEY" || kind == "ENCRYPTED PRIVATE KEY") {
                // One block at a time, so a wrong password is told apart
                // from the end of the file.
                BioPtr one(BIO_new(BIO_s_mem()));
                PEM_write_bio(one.get(), name, header, body, len);
                EVP_PKEY* k = PEM_read_bio_PrivateKey(one.get(), nullptr, passwordCallback, &pw);
                if (k)
                    keys.emplace_back(k);
                else
                    bad = true;
            }
            OPENSSL_free(name);
            OPENSSL_free(header);
            // The body may be an unencrypted private key, so it is wiped as it is released.
            OPENSSL_clear_free(body, size_t(len));
        }
        ERR_clear_error();
        // This precedes the throw below so that the password copy is overwritten on the failing
        // path as well.
        pw.fill('\0');
        if (bad) fail(ErrStoreKeyWithoutCert);
    }
    if (keys.empty()) fail(ErrStoreEmpty);
    for (KeyPtr& k : keys) {
        // A matched certificate is moved out of ownCerts and leaves a null behind, hence the null
        // test. Each certificate thus serves one key: the same key stored twice with a single
        // certificate ends in ErrStoreKeyWithoutCert. Certificates that match no key are dropped.
        auto it = std::find_if(ownCerts.begin(), ownCerts.end(),
                               [&](const X509Ptr& c) { return c && X509_check_private_key(c.get(), k.get()) == 1; });
        // Every mismatch tried during the search leaves an error in OpenSSL's queue, even when a
        // later certificate fits.
        ERR_clear_error();
        if (it == ownCerts.end()) fail(ErrStoreKeyWithoutCert);
        Entry e;
        // The id and OIDs must be read before the move, which empties the pointer.
        e.id = certId(it->get());
        e.oids = certOids(it->get());
        e.cert = std::move(*it);
        e.key = std::move(k);
        fresh->own.push_back(std::move(e));
    }

    fresh->store.reset(X509_STORE_new());
    for (X509Ptr& c : readCerts(gdbm)) {
        // The store takes its own reference, so moving the certificate into the Entry afterwards
        // leaves both holding it.
        X509_STORE_add_cert(fresh->store.get(), c.get());
        Entry e;
        e.id = certId(c.get());
        e.oids = certOids(c.get());
        e.cert = std::move(c);
        fresh->directory.push_back(std::move(e));
    }
    // Every certificate of the local directory is a trust anchor; the
    // counterparties' certificates are listed there themselves.
    X509_STORE_set_flags(fresh->store.get(), X509_V_FLAG_PARTIAL_CHAIN);
    // No particular key usage is demanded when a path is checked; fitness for a given signature is
    // decided by the expected OID in verify.
    X509_STORE_set_purpose(fresh->store.get(), X509_PURPOSE_ANY);
    fresh->initialized = true;
    d = std::move(fresh);
}

// Dropping the old Impl frees the keys and certificates. An empty one takes its place so that d is
// never null and initialized() can still be asked.
void Engine::uninitialize() { d = std::make_unique<Impl>(); }

// A non-empty id takes precedence and the OIDs are then ignored. Otherwise a certificate must
// carry all OIDs of the template: {A, B} matches one with A, B and C, but not one with A alone.
// With neither given, nothing matches.
QList<Certificate> Engine::findCertificates(const FindParam& param) const {
    if (!d->initialized) fail(ErrNotInitialized);
    QList<Certificate> found;
    QStringList seen;
    auto consider = [&](const Entry& e, bool own) {
        if (seen.contains(e.id)) return;
        bool match;
        if (!param.id.isEmpty())
            match = e.id.compare(param.id, Qt::CaseInsensitive) == 0;
        else {
            match = !param.certTemplate.oids.isEmpty();
            for (const QString& oid : param.certTemplate.oids) match = match && e.oids.contains(oid.trimmed());
        }
        if (!match) return;
        seen << e.id;
        Certificate c;
        c.id = e.id;
        c.subject = certSubject(e.cert.get());
        c.oids = e.oids;
        c.hasPrivateKey = own;
        // The first call only measures the encoding. The second writes it and advances the pointer
        // it is given, hence the separate variable p.
        int n = i2d_X509(e.cert.get(), nullptr);
        c.der.resize(n);
        unsigned char* p = reinterpret_cast<unsigned char*>(c.der.data());
        i2d_X509(e.cert.get(), &p);
        found << c;
    };
    // Own entries go first, so a certificate present in both lists is reported once, with
    // hasPrivateKey set.
    for (const Entry& e : d->own) consider(e, true);
    for (const Entry& e : d->directory) consider(e, false);
    return found;
}

QByteArray Engine::sign(const SignParam& param, const QByteArray& data) const {
    if (!d->initialized) fail(ErrNotInitialized);
    // front() is valid because initialize rejects a store without keys. The default certificate is
    // the one paired with the first private key in the file.
    const Entry* e = param.certId.isEmpty() ? &d->own.front() : d->findOwn(param.certId.id);
    if (!e) fail(ErrNoPrivateKey);
    BioPtr in = memBio(data);
    // DETACHED leaves the data out of the result, so verify must be given the same bytes again.
    // BINARY prevents line-end conversion, which would change what is signed.
    CmsPtr cms(CMS_sign(e->cert.get(), e->key.get(), nullptr, in.get(), CMS_DETACHED | CMS_BINARY | CMS_NOSMIMECAP));
    if (!cms) fail(ErrSignFailed, opensslReason());
    BioPtr out(BIO_new(BIO_s_mem()));
    if (i2d_CMS_bio(out.get(), cms.get()) != 1) fail(ErrSignFailed, opensslReason());
    return bioBytes(out.get());
}

// The checks run from format to signature, then certificate path, then OID, and the first failure
// decides the error code. Signer details are returned only after all of them pass.
SignerInfo Engine::verify(const VerifyParam& param, const QByteArray& data, const QByteArray& signature) const {
    if (!d->initialized) fail(ErrNotInitialized);
    if (signature.isEmpty()) fail(ErrSignatureMalformed);
    BioPtr sigBio = memBio(signature);
    CmsPtr cms(d2i_CMS_bio(sigBio.get(), nullptr));
    if (!cms || OBJ_obj2nid(CMS_get0_type(cms.get())) != NID_pkcs7_signed) {
        ERR_clear_error();
        fail(ErrSignatureMalformed);
    }
    // Exactly one signer, whose certificate travels inside the signature.
    STACK_OF(CMS_SignerInfo)* sis = CMS_get0_SignerInfos(cms.get());
    if (sk_CMS_SignerInfo_num(sis) != 1) fail(ErrSignatureMalformed);

    BioPtr content = memBio(data);
    // First the signature itself, without the certificate path.
    if (CMS_verify(cms.get(), nullptr, nullptr, content.get(), nullptr, CMS_BINARY | CMS_NO_SIGNER_CERT_VERIFY) != 1) {
        ERR_clear_error();
        fail(ErrSignatureInvalid);
    }
    // The signers are known only once CMS_verify has matched them to certificates, so this cannot
    // move above that call.
    const X509RefStackPtr signers(CMS_get0_signers(cms.get()));
    X509* signer = signers && sk_X509_num(signers.get()) == 1 ? sk_X509_value(signers.get(), 0) : nullptr;
    if (!signer) fail(ErrSignatureMalformed);

    // Then the signer: valid now and anchored in the local directory.
    const StoreCtxPtr ctx(X509_STORE_CTX_new());
    // The null argument means that no extra certificates are offered for building the path.
    // Intermediates carried in the signature are not used; they have to be in the local directory.
    int ok =
        ctx && X509_STORE_CTX_init(ctx.get(), d->store.get(), signer, nullptr) == 1 ? X509_verify_cert(ctx.get()) : 0;
    ERR_clear_error();
    if (ok != 1) fail(ErrSignerUntrusted);

    SignerInfo info;
    info.id = certId(signer);
    info.subject = certSubject(signer);
    info.oids = certOids(signer);
    // A blank expected OID skips this check.
    if (!param.expectedOid.trimmed().isEmpty() && !info.oids.contains(param.expectedOid.trimmed()))
        fail(ErrSignerWrongOid);
    return info;
}

QByteArray Engine::encrypt(const EncryptParam& param, const QByteArray& data) const {
    if (!d->initialized) fail(ErrNotInitialized);
    X509StackPtr recips(sk_X509_new_null());
    // One template may yield several certificates, and each becomes a recipient. A template
    // without matches adds nothing; the error below arises when all of them together give none.
    for (const CertTemplate& t : param.recipients) {
        FindParam fp;
        fp.certTemplate = t;
        for (const Certificate& c : findCertificates(fp)) {
            const unsigned char* p = reinterpret_cast<const unsigned char*>(c.der.constData());
            // The certificate is decoded anew from DER, and the stack owns that copy and frees it.
            sk_X509_push(recips.get(), d2i_X509(nullptr, &p, c.der.size()));
        }
    }
    if (sk_X509_num(recips.get()) == 0) fail(ErrNoRecipient);
    BioPtr in = memBio(data);
    // With a GCM cipher OpenSSL produces AuthEnvelopedData, one of the two content types decrypt
    // accepts.
    CmsPtr cms(CMS_encrypt(recips.get(), in.get(), EVP_aes_256_gcm(), CMS_BINARY));
    if (!cms) fail(ErrEncryptFailed, opensslReason());
    BioPtr out(BIO_new(BIO_s_mem()));
    if (i2d_CMS_bio(out.get(), cms.get()) != 1) fail(ErrEncryptFailed, opensslReason());
    return bioBytes(out.get());
}

QByteArray Engine::decrypt(const DecryptParam&, const QByteArray& data) const {
    if (!d->initialized) fail(ErrNotInitialized);
    BioPtr in = memBio(data);
    CmsPtr cms(d2i_CMS_bio(in.get(), nullptr));
    if (!cms || (OBJ_obj2nid(CMS_get0_type(cms.get())) != NID_pkcs7_enveloped &&
                 OBJ_obj2nid(CMS_get0_type(cms.get())) != NID_id_smime_ct_authEnvelopedData)) {
        ERR_clear_error();
        fail(ErrDecryptFailed);
    }
    // Each own key is tried in turn, with its certificate used to find the matching recipient
    // entry. The output buffer is new on each pass, so anything written by a failed attempt is
    // discarded.
    for (const Entry& e : d->own) {
        BioPtr out(BIO_new(BIO_s_mem()));
        if (CMS_decrypt(cms.get(), e.key.get(), e.cert.get(), nullptr, out.get(), CMS_BINARY) == 1) {
            ERR_clear_error();
            return bioBytes(out.get());
        }
        ERR_clear_error();
    }
    fail(ErrDecryptFailed);
}

} // namespace crypto
