#pragma once

#include <cstdint>

#include <openssl/pkcs7.h>
#include <openssl/x509.h>

#include "base/core/ReferencedObject.h"
#include "base/strings/UniStr.h"
#include "base/containers/UniStrArray.h"

class Reader;

// An X.509 certificate over OpenSSL: generated self-signed with its own key,
// wrapped around a peer's certificate, or loaded from DER, PKCS#7 or PEM.
// Immutable after construction except for the fingerprint settings.
class AuthCertificate : public ReferencedObject {
public:
    // Encodings.
    static constexpr int CERT_ENC_X509_ASN = 1;
    static constexpr int CERT_ENC_PKCS7_ASN = 2;
    static constexpr int CERT_ENC_PEM = static_cast<int>(0x80000001u);  // load only

    // Key types.
    static constexpr int KEY_TYPE_NONE = 0;
    static constexpr int KEY_TYPE_RSA = 2;

    // Fingerprint / digest types.
    static constexpr int FP_NONE = 0;
    static constexpr int FP_NO_FINGERPRINT = 1;
    static constexpr int FP_SHA1 = 2;
    static constexpr int FP_SHA224 = 3;
    static constexpr int FP_SHA256 = 4;
    static constexpr int FP_SHA384 = 5;
    static constexpr int FP_SHA512 = 6;
    static constexpr int FP_MD5 = 7;
    static constexpr int FP_MD2 = 8;

    // Subject-alternative-name selection bits (1 << general-name type).
    static constexpr int SAN_EMAIL = 0x02;
    static constexpr int SAN_DNS = 0x04;
    static constexpr int SAN_URI = 0x40;
    static constexpr int SAN_IP = 0x80;

    // Self-signed certificate for `text` (CN and SAN "URI:text"). The key is
    // at least RSA 2048 and the signature SHA-256 (or a stronger SHA-2 the
    // caller asks for), whatever smaller values are passed. A serial of 0
    // takes a random one.
    AuthCertificate(const char* text, uint64_t serial, int validityDays, int keyBits,
                    int encoding, int keyType, int digestType);
    // Reads at most 8191 bytes from the reader and loads them; a larger
    // source leaves the certificate invalid. The top bit of encoding is dropped.
    AuthCertificate(Reader* reader, int encoding, int fingerprintType);
    // Keeps a copy of an X509 (encoding 1) or PKCS7 (encoding 2) object; the
    // caller keeps its own.
    AuthCertificate(const void* object, int encoding, int fingerprintType);
    ~AuthCertificate() override;

    AuthCertificate(const AuthCertificate&) = delete;
    AuthCertificate& operator=(const AuthCertificate&) = delete;

    virtual bool isValid() const;
    virtual bool hasPrivateKey() const;
    // Both valid X.509 certificates and equal.
    virtual bool matches(const AuthCertificate* other) const;
    // False when an object is already held or the bytes do not decode. A
    // PEM text may also hold the private key (for a TLS server).
    virtual bool load(const void* data, int length, int encoding);

    bool setFingerprintType(int type);
    void computeFingerprint(int type);
    const UniStr& getFingerprint() const { return m_fingerprint; }
    int getFingerprintType() const { return m_fingerprintType; }
    UniStr getCommonName() const;
    int getSubjectAltNameCount() const;
    UniStrArray getSubjectAltNames(int flags) const;

    int getEncoding() const { return m_encoding; }
    int getKeyType() const { return m_keyType; }
    // The OpenSSL objects, owned by the certificate (null when absent or
    // for another encoding).
    X509* getX509() const;
    PKCS7* getPKCS7() const;
    EVP_PKEY* getPrivateKey() const { return m_key; }

    // "0A:FF" form; empty for no bytes.
    static UniStr toHexString(const void* bytes, int length);
    static const char* getEncodingName(int encoding);
    // Null for 0, 1, MD2 (unavailable) and unknown types.
    static const EVP_MD* digestForType(int type);

private:
    void create(const char* text, uint64_t serial, int days, int bits, int encoding,
                int keyType, int digestType);

    void* m_object = nullptr;  // X509* or PKCS7* by m_encoding
    EVP_PKEY* m_key = nullptr;
    int m_keyType = KEY_TYPE_NONE;
    int m_encoding = 0;
    int m_fingerprintType = FP_NONE;
    UniStr m_fingerprint;
    bool m_valid = false;
    bool m_ownKey = false;
};
