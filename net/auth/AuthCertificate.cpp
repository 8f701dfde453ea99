/*
 * Wraps one OpenSSL certificate object, an X509 or a PKCS7, in m_object; m_encoding tells which it
 * is, and so how it is cast, queried and freed. A certificate comes from one of three
 * constructors: create generates an RSA key and a self-signed X.509 certificate for it, the Reader
 * constructor reads up to kMaxReaderBytes and parses them in load, and the object constructor
 * duplicates an existing object. Once valid, an X509 certificate can get a fingerprint from
 * computeFingerprint, using the digest digestForType picks. Its common name and subject
 * alternative names can be read out as text, while those queries on PKCS7 return empty results.
 */
#include "net/auth/AuthCertificate.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <string>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/pkcs7.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "base/streams/ByteStream.h"
#include "base/logging/UniLogger.h"
#include "base/system/UniRand.h"
#include "net/tls/OpenSSLHelper.h"

namespace {

// A function-local static, so the logger is looked up only once, on first use.
UniLogger* logger() {
    static UniLogger* l = UniLogger::getLogger("raderudiravuv.AuthCertificate");
    return l;
}

// Smallest key and weakest signature we hand out, whatever is asked for.
constexpr int kMinRsaBits = 2048;
// Input of this many bytes or more is refused by the Reader constructor rather than parsed
// truncated.
constexpr int kMaxReaderBytes = 8192;

// SHA-384 and SHA-512 stay as asked; every other request, SHA-1, SHA-224 and MD5 included, signs
// with SHA-256.
int signatureDigestType(int requested) {
    if (requested == AuthCertificate::FP_SHA384 || requested == AuthCertificate::FP_SHA512)
        return requested;
    return AuthCertificate::FP_SHA256;
}

// ASN1_STRING_to_UTF8 allocates the converted text, which is freed with OPENSSL_free after
// copying. A negative length means the conversion failed and gives an empty string.
UniStr asn1ToUtf8(const ASN1_STRING* s) {
    unsigned char* out = nullptr;
    int n = ASN1_STRING_to_UTF8(&out, s);
    if (n < 0) return UniStr();
    // Every byte, a NUL included: read up to a NUL, "victim.test\0.evil"
    // would pass for the name a certificate authority checked.
    UniStr text;
    text.setText(out, n);
    OPENSSL_free(out);
    return text;
}

// IP addresses are raw octets: 4 become dotted IPv4, 16 become IPv6 text, and any other length
// gives an empty string because text starts zero-filled. Email, DNS and URI entries are strings;
// every other kind gives an empty string.
UniStr generalNameText(const GENERAL_NAME* name) {
    int type = 0;
    void* value = GENERAL_NAME_get0_value(name, &type);
    if (!value) return UniStr();
    if (type == GEN_IPADD) {
        auto* octets = static_cast<const ASN1_OCTET_STRING*>(value);
        char text[INET6_ADDRSTRLEN] = {};
        int len = ASN1_STRING_length(octets);
        const unsigned char* bytes = ASN1_STRING_get0_data(octets);
        if (len == 4) inet_ntop(AF_INET, bytes, text, sizeof text);
        else if (len == 16) inet_ntop(AF_INET6, bytes, text, sizeof text);
        return UniStr(text);
    }
    if (type == GEN_EMAIL || type == GEN_DNS || type == GEN_URI)
        return asn1ToUtf8(static_cast<const ASN1_STRING*>(value));
    return UniStr();
}

}  // namespace

AuthCertificate::AuthCertificate(const char* text, uint64_t serial, int validityDays, int keyBits,
                                 int encoding, int keyType, int digestType) {
    OpenSSLHelper::init();
    create(text, serial, validityDays, keyBits, encoding, keyType, digestType);
}

// A null reader, or one already in error, leaves the certificate invalid. The loop keeps reading
// until the reader returns 0 or less or the buffer is full.
AuthCertificate::AuthCertificate(Reader* reader, int encoding, int fingerprintType) {
    OpenSSLHelper::init();
    m_encoding = encoding & 0x7fffffff;
    if (!reader || reader->getLastError() != 0) return;
    unsigned char buffer[kMaxReaderBytes];
    int count = 0;
    while (count < kMaxReaderBytes) {
        int n = reader->read(buffer + count, kMaxReaderBytes - count);
        if (n <= 0) break;
        count += n;
    }
    if (count >= kMaxReaderBytes) return;
    // The untruncated encoding, so that PEM text reaches the PEM parser.
    if (load(buffer, count, encoding)) setFingerprintType(fingerprintType);
}

// The object is duplicated, so the caller keeps ownership of the one passed in. Any other
// encoding, or a failed duplicate, leaves the certificate invalid.
AuthCertificate::AuthCertificate(const void* object, int encoding, int fingerprintType) {
    OpenSSLHelper::init();
    m_encoding = encoding;
    if (object) {
        if (encoding == CERT_ENC_X509_ASN)
            m_object = X509_dup(static_cast<const X509*>(object));
        else if (encoding == CERT_ENC_PKCS7_ASN)
            m_object = PKCS7_dup(static_cast<const PKCS7*>(object));
    }
    m_valid = m_object != nullptr;
    setFingerprintType(fingerprintType);
}

// Anything not PKCS7 is freed as X509, which covers PEM because load records it as
// CERT_ENC_X509_ASN. EVP_PKEY_free accepts null, for certificates without a key.
AuthCertificate::~AuthCertificate() {
    if (m_object) {
        if (m_encoding == CERT_ENC_PKCS7_ASN) PKCS7_free(static_cast<PKCS7*>(m_object));
        else X509_free(static_cast<X509*>(m_object));
    }
    EVP_PKEY_free(m_key);
}

// State is reset first so that any early return leaves an invalid certificate.
void AuthCertificate::create(const char* text, uint64_t serial, int days, int bits, int encoding,
                             int keyType, int digestType) {
    m_valid = false;
    m_ownKey = false;
    m_keyType = KEY_TYPE_NONE;
    m_fingerprintType = FP_NONE;
    // Key types other than RSA produce nothing at all.
    if (keyType != KEY_TYPE_RSA) return;

    // Requests below the minimum are raised: 1024 bits gives 2048.
    m_key = EVP_RSA_gen(static_cast<unsigned>(std::max(bits, kMinRsaBits)));
    if (!m_key) {
        logger()->error("Failed to set key.");
        return;
    }
    m_ownKey = true;
    // For encodings other than X.509 the key is kept and hasPrivateKey is true, but no certificate
    // is made and it stays invalid.
    if (encoding != CERT_ENC_X509_ASN) return;

    X509* cert = X509_new();
    X509_NAME* name = nullptr;
    bool ok = false;
    // The do/while(false) lets each failure break to shared cleanup: name is freed in every case,
    // and cert unless it is kept.
    do {
        // The value 2 means X.509 v3, which the extensions added below need.
        if (!cert || !X509_set_version(cert, 2)) break;
        if (serial == 0) {
            UniRand::secureBytes(&serial, sizeof serial);
            // Shifting clears the top bit and or-ing sets the lowest: all ones becomes
            // 0x7FFFFFFFFFFFFFFF, and all zeros becomes 1.
            serial = (serial >> 1) | 1;  // positive, never 0
        }
        if (!ASN1_INTEGER_set_uint64(X509_get_serialNumber(cert), serial)) break;

        name = X509_NAME_new();
        if (!name || !X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                                 reinterpret_cast<const unsigned char*>(text ? text : ""),
                                                 -1, -1, 0)) {
            logger()->error("Failed to add CN.");
            break;
        }
        // The same name as issuer and subject makes the certificate self-issued. Both setters copy
        // the name, which is why it can be freed afterwards.
        if (!X509_set_issuer_name(cert, name)) {
            logger()->error("Failed to add issuer.");
            break;
        }
        if (!X509_set_subject_name(cert, name)) {
            logger()->error("Failed to add subject.");
            break;
        }
        // One reading of the clock for both ends: two could fall on either
        // side of a second and make the validity a second longer.
        time_t now = time(nullptr);
        // notAfter is now plus days, so 0 days makes both ends equal.
        if (!X509_time_adj_ex(X509_getm_notBefore(cert), 0, 0, &now) ||
            !X509_time_adj_ex(X509_getm_notAfter(cert), days, 0, &now))
            break;
        if (!X509_set_pubkey(cert, m_key)) {
            logger()->error("Failed to set public key.");
            break;
        }

        // The URI entry is built directly, so no text can add entries of its own.
        if (GENERAL_NAMES* names = GENERAL_NAMES_new()) {
            GENERAL_NAME* uri = GENERAL_NAME_new();
            ASN1_IA5STRING* value = ASN1_IA5STRING_new();
            if (uri && value && ASN1_STRING_set(value, text ? text : "", -1)) {
                GENERAL_NAME_set0_value(uri, GEN_URI, value);
                value = nullptr;
                if (sk_GENERAL_NAME_push(names, uri)) uri = nullptr;
            }
            ASN1_IA5STRING_free(value);
            GENERAL_NAME_free(uri);
            if (sk_GENERAL_NAME_num(names) > 0)
                X509_add1_ext_i2d(cert, NID_subject_alt_name, names, 0, 0);
            GENERAL_NAMES_free(names);
        }

        X509V3_CTX ctx;
        X509V3_set_ctx_nodb(&ctx);
        X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
        // X509_add_ext copies the extension, so bc is freed on both paths.
        X509_EXTENSION* bc = X509V3_EXT_conf_nid(nullptr, &ctx, NID_basic_constraints, "CA:FALSE");
        if (!bc || !X509_add_ext(cert, bc, -1)) {
            X509_EXTENSION_free(bc);
            logger()->error("Failed to add CA extension.");
            break;
        }
        X509_EXTENSION_free(bc);

        // The certificate is signed with its own key. The fingerprint is computed with the same
        // clamped digest, and setFingerprintType refuses to change it later because m_ownKey is
        // set.
        if (!X509_sign(cert, m_key, digestForType(signatureDigestType(digestType)))) {
            logger()->error("Failed to sign.");
            break;
        }
        ok = true;
    } while (false);
    X509_NAME_free(name);

    if (!ok) {
        X509_free(cert);
        return;
    }
    m_object = cert;
    m_encoding = encoding;
    m_keyType = KEY_TYPE_RSA;
    m_valid = true;
    computeFingerprint(signatureDigestType(digestType));
}

bool AuthCertificate::isValid() const { return m_valid; }

bool AuthCertificate::hasPrivateKey() const { return m_ownKey; }

// Only two valid X.509 certificates can match; any pairing with PKCS7 gives false.
bool AuthCertificate::matches(const AuthCertificate* other) const {
    if (!other || !m_valid || !other->m_valid) return false;
    if (m_encoding != CERT_ENC_X509_ASN || other->m_encoding != CERT_ENC_X509_ASN) return false;
    if (!m_object || !other->m_object) return false;
    return X509_cmp(static_cast<const X509*>(m_object), static_cast<const X509*>(other->m_object)) == 0;
}

bool AuthCertificate::load(const void* data, int length, int encoding) {
    // A certificate loads once: while an object is present, every later load fails.
    if (m_object || !data || length <= 0) return false;
    const auto* bytes = static_cast<const unsigned char*>(data);
    void* object = nullptr;
    int stored = encoding;
    if (encoding == CERT_ENC_PEM) {
        BIO* bio = BIO_new_mem_buf(data, length);
        if (!bio) return false;
        // Only the first certificate in the text is read. The empty string is passed as passphrase
        // so encrypted PEM does not prompt.
        object = PEM_read_bio_X509(bio, nullptr, nullptr, const_cast<char*>(""));
        BIO_free(bio);
        stored = CERT_ENC_X509_ASN;
        // A key in the same text lets the certificate serve a TLS server.
        if (object && !m_key) {
            if (BIO* keys = BIO_new_mem_buf(data, length)) {
                // A fresh BIO reads the text again from the start, so a key before or after the
                // certificate is found. Text without a key leaves errors queued in OpenSSL, and
                // clearing them keeps them out of later, unrelated calls.
                m_key = PEM_read_bio_PrivateKey(keys, nullptr, nullptr, const_cast<char*>(""));
                BIO_free(keys);
                ERR_clear_error();
            }
        }
    } else if (encoding == CERT_ENC_PKCS7_ASN) {
        // d2i parses DER and advances bytes; anything past the first object is not read.
        object = d2i_PKCS7(nullptr, &bytes, length);
    } else if (encoding == CERT_ENC_X509_ASN) {
        object = d2i_X509(nullptr, &bytes, length);
    } else {
        return false;
    }
    if (!object) return false;
    m_object = object;
    m_encoding = stored;
    m_valid = true;
    return true;
}

// Generated certificates keep their fingerprint. Otherwise the old one is cleared first, so a
// refused type leaves none. True means the type was accepted, even if computeFingerprint produced
// no digest.
bool AuthCertificate::setFingerprintType(int type) {
    if (m_ownKey) return false;
    m_fingerprint = "";
    m_fingerprintType = FP_NONE;
    if (type == FP_NONE || !m_valid || m_encoding != CERT_ENC_X509_ASN) return false;
    if (type == FP_NO_FINGERPRINT) m_fingerprintType = FP_NO_FINGERPRINT;
    else computeFingerprint(type);
    return true;
}

void AuthCertificate::computeFingerprint(int type) {
    if (m_encoding != CERT_ENC_X509_ASN || !m_object) return;
    // Types outside FP_SHA1 to FP_MD2 are ignored. MD2 passes this check, but digestForType
    // returns null for it.
    if (type < FP_SHA1 || type > FP_MD2) return;
    const EVP_MD* md = digestForType(type);
    if (!md) return;
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (!X509_digest(static_cast<const X509*>(m_object), md, digest, &len)) {
        logger()->error("Failed to compute fingerprint.");
        return;
    }
    // SHA-256 gives 32 bytes, which become 95 characters of colon-separated hex.
    m_fingerprint = toHexString(digest, static_cast<int>(len));
    m_fingerprintType = type;
}

UniStr AuthCertificate::getCommonName() const {
    if (m_encoding != CERT_ENC_X509_ASN || !m_object) return UniStr();
    const X509_NAME* subject = X509_get_subject_name(static_cast<const X509*>(m_object));
    if (!subject) {
        logger()->error("CN not found.");
        return UniStr();
    }
    // Searching from -1 finds the first CN entry; any further CN entries are not read.
    int index = X509_NAME_get_index_by_NID(subject, NID_commonName, -1);
    const X509_NAME_ENTRY* entry = index >= 0 ? X509_NAME_get_entry(subject, index) : nullptr;
    if (!entry) {
        logger()->error("Cannot get CN.");
        return UniStr();
    }
    return asn1ToUtf8(X509_NAME_ENTRY_get_data(entry));
}

int AuthCertificate::getSubjectAltNameCount() const {
    if (m_encoding != CERT_ENC_X509_ASN || !m_object) return 0;
    // X509_get_ext_d2i decodes a new copy of the extension, freed after counting. No extension
    // counts as 0 and is logged.
    auto* names = static_cast<GENERAL_NAMES*>(
        X509_get_ext_d2i(static_cast<const X509*>(m_object), NID_subject_alt_name, nullptr, nullptr));
    if (!names) {
        logger()->error("Cannot found subjectAltName items.");
        return 0;
    }
    int count = sk_GENERAL_NAME_num(names);
    GENERAL_NAMES_free(names);
    return count;
}

UniStrArray AuthCertificate::getSubjectAltNames(int flags) const {
    UniStrArray result;
    if (m_encoding != CERT_ENC_X509_ASN || !m_object) return result;
    auto* names = static_cast<GENERAL_NAMES*>(
        X509_get_ext_d2i(static_cast<const X509*>(m_object), NID_subject_alt_name, nullptr, nullptr));
    if (!names) {
        logger()->error("Cannot found subjectAltName items.");
        return result;
    }
    int count = sk_GENERAL_NAME_num(names);
    if (count <= 0) logger()->error("Zero subjectAltName items.");
    for (int i = 0; i < count; ++i) {
        const GENERAL_NAME* name = sk_GENERAL_NAME_value(names, i);
        int type = 0;
        GENERAL_NAME_get0_value(name, &type);
        // flags is a bit mask indexed by GEN_* type, so 1 << GEN_DNS selects DNS names only. Types
        // beyond 30 are skipped so the shift stays inside an int. Selected entries that
        // generalNameText cannot render are added as empty strings.
        if (type < 0 || type > 30 || !(flags & (1 << type))) continue;
        result.add(generalNameText(name));
    }
    GENERAL_NAMES_free(names);
    return result;
}

X509* AuthCertificate::getX509() const {
    // The pointer is borrowed and stays owned by this certificate; it is null for PKCS7.
    return m_encoding == CERT_ENC_X509_ASN ? static_cast<X509*>(m_object) : nullptr;
}

PKCS7* AuthCertificate::getPKCS7() const {
    return m_encoding == CERT_ENC_PKCS7_ASN ? static_cast<PKCS7*>(m_object) : nullptr;
}

// Bytes become uppercase hex pairs joined by colons: {0x0A, 0xFF} gives "0A:FF". Three characters
// reserved per byte cover the pairs and separators.
UniStr AuthCertificate::toHexString(const void* bytes, int length) {
    if (!bytes || length <= 0) return UniStr();
    static const char kHex[] = "0123456789ABCDEF";
    const auto* p = static_cast<const unsigned char*>(bytes);
    std::string text;
    text.reserve(static_cast<size_t>(length) * 3);
    for (int i = 0; i < length; ++i) {
        if (i) text.push_back(':');
        text.push_back(kHex[p[i] >> 4]);
        text.push_back(kHex[p[i] & 0x0f]);
    }
    return UniStr(std::string_view(text));
}

const char* AuthCertificate::getEncodingName(int encoding) {
    // Any other value, CERT_ENC_PEM included, gives CERT_ENC_UNKNOWN.
    switch (encoding) {
        case CERT_ENC_X509_ASN: return "CERT_ENC_X509_ASN";
        case CERT_ENC_PKCS7_ASN: return "CERT_ENC_PKCS7_ASN";
        default: return "CERT_ENC_UNKNOWN";
    }
}

const EVP_MD* AuthCertificate::digestForType(int type) {
    switch (type) {
        case FP_SHA1: return EVP_sha1();
        case FP_SHA224: return EVP_sha224();
        case FP_SHA256: return EVP_sha256();
        case FP_SHA384: return EVP_sha384();
        case FP_SHA512: return EVP_sha512();
        case FP_MD5: return EVP_md5();
        default: return nullptr;  // none, no fingerprint, MD2 (gone from OpenSSL 3), unknown
    }
}
