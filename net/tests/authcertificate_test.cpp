#include <gtest/gtest.h>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <ctime>
#include <string>

#include "base/streams/MemStream.h"
#include "base/core/UniRef.h"
#include "net/auth/AuthCertificate.h"
#include "support/tls_support.h"

using tls_test::TempDir;

namespace {

std::string toPem(X509* x) {
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(bio, x);
    char* data = nullptr;
    long n = BIO_get_mem_data(bio, &data);
    std::string pem(data, static_cast<size_t>(n));
    BIO_free(bio);
    return pem;
}

std::string toDer(X509* x) {
    unsigned char* der = nullptr;
    int n = i2d_X509(x, &der);
    std::string out(reinterpret_cast<char*>(der), static_cast<size_t>(n));
    OPENSSL_free(der);
    return out;
}

// What the engine passes: 365 days, 1024 bits, X.509, RSA, SHA-1.
UniRef<AuthCertificate> engineCertificate(const char* text, uint64_t serial = 0x1234) {
    return UniRef<AuthCertificate>(new AuthCertificate(text, serial, 365, 1024,
                                                       AuthCertificate::CERT_ENC_X509_ASN,
                                                       AuthCertificate::KEY_TYPE_RSA,
                                                       AuthCertificate::FP_SHA1));
}

// One generated certificate for the whole program: RSA generation is slow
// under the sanitizers.
AuthCertificate* sharedCert() {
    static AuthCertificate* cert = engineCertificate("sip:alice@example.com").detach();
    return cert;
}

}  // namespace

TEST(AuthCertificateTest, GeneratedCertificateIsStrongSelfSignedAndComplete) {
    AuthCertificate* cert = sharedCert();
    ASSERT_TRUE(cert->isValid());
    EXPECT_TRUE(cert->hasPrivateKey());
    EXPECT_EQ(cert->getEncoding(), AuthCertificate::CERT_ENC_X509_ASN);
    EXPECT_EQ(cert->getKeyType(), AuthCertificate::KEY_TYPE_RSA);
    EXPECT_STREQ(cert->getCommonName().c_str(), "sip:alice@example.com");

    X509* x = cert->getX509();
    ASSERT_NE(x, nullptr);
    // Asked for 1024/SHA-1, given RSA 2048 with SHA-256.
    EXPECT_EQ(EVP_PKEY_get_bits(X509_get0_pubkey(x)), 2048);
    EXPECT_EQ(EVP_PKEY_get_base_id(X509_get0_pubkey(x)), EVP_PKEY_RSA);
    EXPECT_EQ(X509_get_signature_nid(x), NID_sha256WithRSAEncryption);
    EXPECT_EQ(X509_get_version(x), 2);
    EXPECT_EQ(X509_NAME_cmp(X509_get_subject_name(x), X509_get_issuer_name(x)), 0);
    EXPECT_EQ(X509_verify(x, X509_get0_pubkey(x)), 1);
    EXPECT_EQ(ASN1_INTEGER_get(X509_get0_serialNumber(x)), 0x1234);

    // Not a CA.
    X509_check_ca(x);  // computes the extension flags
    EXPECT_TRUE(X509_get_extension_flags(x) & EXFLAG_BCONS);
    EXPECT_FALSE(X509_get_extension_flags(x) & EXFLAG_CA);

    // Validity: now .. now + 365 days.
    int days = 0, secs = 0;
    ASSERT_TRUE(ASN1_TIME_diff(&days, &secs, X509_get0_notBefore(x), X509_get0_notAfter(x)));
    EXPECT_EQ(days, 365);
    EXPECT_EQ(secs, 0);
    EXPECT_EQ(X509_cmp_current_time(X509_get0_notBefore(x)), -1);

    EXPECT_EQ(cert->getSubjectAltNameCount(), 1);
    UniStrArray uris = cert->getSubjectAltNames(AuthCertificate::SAN_URI);
    ASSERT_EQ(uris.size(), 1);
    EXPECT_STREQ(uris.get(0).c_str(), "sip:alice@example.com");
    EXPECT_EQ(cert->getSubjectAltNames(AuthCertificate::SAN_DNS).size(), 0);
}

TEST(AuthCertificateTest, FingerprintAgreesWithOpenSSLCommand) {
    AuthCertificate* cert = sharedCert();
    // SHA-256 whatever the engine asks for: 32 bytes as "AA:BB:..".
    EXPECT_EQ(cert->getFingerprintType(), AuthCertificate::FP_SHA256);
    EXPECT_EQ(cert->getFingerprint().length(), 95);

    TempDir dir;
    ASSERT_TRUE(tls_test::writeFile(dir.file("c.pem"), toPem(cert->getX509())));
    int rc = -1;
    std::string out = tls_test::runCommand(
        {"openssl", "x509", "-in", dir.file("c.pem"), "-noout", "-fingerprint", "-sha256"}, &rc);
    ASSERT_EQ(rc, 0) << out;
    // "sha256 Fingerprint=AA:BB:..."
    auto eq = out.find('=');
    ASSERT_NE(eq, std::string::npos);
    std::string theirs = out.substr(eq + 1);
    while (!theirs.empty() && (theirs.back() == '\n' || theirs.back() == '\r')) theirs.pop_back();
    EXPECT_EQ(theirs, cert->getFingerprint().c_str());

    // A generated certificate keeps its fingerprint settings.
    EXPECT_FALSE(cert->setFingerprintType(AuthCertificate::FP_MD5));
    EXPECT_EQ(cert->getFingerprintType(), AuthCertificate::FP_SHA256);
    EXPECT_EQ(cert->getFingerprint().length(), 95);
}

TEST(AuthCertificateTest, FingerprintTypesOfAWrappedCertificate) {
    struct Case {
        int type;
        bool result;
        int length;  // of the text
        int storedType;
    } cases[] = {
        {AuthCertificate::FP_NONE, false, 0, 0},
        {AuthCertificate::FP_NO_FINGERPRINT, true, 0, 1},
        {AuthCertificate::FP_SHA1, true, 59, 2},
        {AuthCertificate::FP_SHA224, true, 28 * 3 - 1, 3},
        {AuthCertificate::FP_SHA256, true, 95, 4},
        {AuthCertificate::FP_SHA384, true, 48 * 3 - 1, 5},
        {AuthCertificate::FP_SHA512, true, 64 * 3 - 1, 6},
        {AuthCertificate::FP_MD5, true, 47, 7},
        {AuthCertificate::FP_MD2, true, 0, 0},  // no digest in OpenSSL 3
        {99, true, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        AuthCertificate wrapped(sharedCert()->getX509(), AuthCertificate::CERT_ENC_X509_ASN, c.type);
        ASSERT_TRUE(wrapped.isValid());
        EXPECT_FALSE(wrapped.hasPrivateKey());
        EXPECT_EQ(wrapped.getFingerprint().length(), c.length);
        EXPECT_EQ(wrapped.getFingerprintType(), c.storedType);
        EXPECT_EQ(wrapped.setFingerprintType(c.type), c.result);
        if (c.length) {
            const std::string fp = wrapped.getFingerprint().c_str();
            for (size_t i = 0; i < fp.size(); ++i) {
                if (i % 3 == 2) EXPECT_EQ(fp[i], ':');
                else EXPECT_TRUE(isdigit(fp[i]) || (fp[i] >= 'A' && fp[i] <= 'F')) << fp;
            }
        }
    }
    EXPECT_EQ(AuthCertificate::digestForType(AuthCertificate::FP_MD2), nullptr);
    EXPECT_EQ(AuthCertificate::digestForType(0), nullptr);
    EXPECT_EQ(AuthCertificate::digestForType(1), nullptr);
    EXPECT_EQ(AuthCertificate::digestForType(AuthCertificate::FP_SHA256), EVP_sha256());
}

TEST(AuthCertificateTest, HexAndEncodingNames) {
    const unsigned char bytes[] = {0x0A, 0xFF, 0x00};
    EXPECT_STREQ(AuthCertificate::toHexString(bytes, 2).c_str(), "0A:FF");
    EXPECT_STREQ(AuthCertificate::toHexString(bytes, 3).c_str(), "0A:FF:00");
    EXPECT_STREQ(AuthCertificate::toHexString(bytes, 1).c_str(), "0A");
    EXPECT_TRUE(AuthCertificate::toHexString(bytes, 0).isEmpty());
    EXPECT_TRUE(AuthCertificate::toHexString(nullptr, 4).isEmpty());

    EXPECT_STREQ(AuthCertificate::getEncodingName(1), "CERT_ENC_X509_ASN");
    EXPECT_STREQ(AuthCertificate::getEncodingName(2), "CERT_ENC_PKCS7_ASN");
    EXPECT_STREQ(AuthCertificate::getEncodingName(3), "CERT_ENC_UNKNOWN");
    EXPECT_STREQ(AuthCertificate::getEncodingName(AuthCertificate::CERT_ENC_PEM), "CERT_ENC_UNKNOWN");
}

TEST(AuthCertificateTest, MatchesOnlyEqualValidX509Certificates) {
    AuthCertificate a(sharedCert()->getX509(), 1, 1);
    AuthCertificate b(sharedCert()->getX509(), 1, 1);
    EXPECT_TRUE(a.matches(&b));
    EXPECT_TRUE(a.matches(sharedCert()));

    auto other = engineCertificate("sip:bob@example.com", 7);
    ASSERT_TRUE(other->isValid());
    EXPECT_FALSE(sharedCert()->matches(other.get()));
    EXPECT_FALSE(a.matches(nullptr));

    AuthCertificate empty(static_cast<const void*>(nullptr), 1, 1);
    EXPECT_FALSE(empty.isValid());
    EXPECT_FALSE(empty.matches(&empty));
    EXPECT_FALSE(a.matches(&empty));
}

TEST(AuthCertificateTest, LoadsDerPemAndPkcs7) {
    X509* x = sharedCert()->getX509();
    const std::string der = toDer(x);
    const std::string pem = toPem(x);

    AuthCertificate fromDer(static_cast<const void*>(nullptr), 1, 1);
    ASSERT_TRUE(fromDer.load(der.data(), static_cast<int>(der.size()), 1));
    EXPECT_TRUE(fromDer.isValid());
    EXPECT_TRUE(fromDer.matches(sharedCert()));
    // Already holds a certificate.
    EXPECT_FALSE(fromDer.load(der.data(), static_cast<int>(der.size()), 1));

    AuthCertificate fromPem(static_cast<const void*>(nullptr), 1, 1);
    ASSERT_TRUE(fromPem.load(pem.data(), static_cast<int>(pem.size()), AuthCertificate::CERT_ENC_PEM));
    EXPECT_EQ(fromPem.getEncoding(), 1);
    EXPECT_TRUE(fromPem.matches(sharedCert()));

    TempDir dir;
    ASSERT_TRUE(tls_test::writeFile(dir.file("c.pem"), pem));
    int rc = -1;
    tls_test::runCommand({"openssl", "crl2pkcs7", "-nocrl", "-certfile", dir.file("c.pem"),
                          "-outform", "DER", "-out", dir.file("c.p7b")},
                         &rc);
    ASSERT_EQ(rc, 0);
    const std::string p7 = tls_test::readFile(dir.file("c.p7b"));
    AuthCertificate fromP7(static_cast<const void*>(nullptr), 2, 1);
    ASSERT_TRUE(fromP7.load(p7.data(), static_cast<int>(p7.size()), 2));
    EXPECT_EQ(fromP7.getEncoding(), 2);
    EXPECT_NE(fromP7.getPKCS7(), nullptr);
    // Only X.509 has a name, alternative names, a fingerprint, a match.
    EXPECT_TRUE(fromP7.getCommonName().isEmpty());
    EXPECT_EQ(fromP7.getSubjectAltNames(0xff).size(), 0);
    EXPECT_FALSE(fromP7.matches(sharedCert()));
    EXPECT_FALSE(fromP7.setFingerprintType(AuthCertificate::FP_SHA256));

    struct Bad {
        std::string data;
        int encoding;
    } bad[] = {
        {"not a certificate", 1},
        {"not a certificate", 2},
        {"not a certificate", AuthCertificate::CERT_ENC_PEM},
        {der.substr(0, der.size() / 2), 1},
        {der, 3},
        {"", 1},
    };
    for (const Bad& b : bad) {
        AuthCertificate c(static_cast<const void*>(nullptr), 1, 1);
        EXPECT_FALSE(c.load(b.data.data(), static_cast<int>(b.data.size()), b.encoding)) << b.encoding;
        EXPECT_FALSE(c.isValid());
    }
}

TEST(AuthCertificateTest, LoadsFromReaderBelowTheSizeLimit) {
    const std::string pem = toPem(sharedCert()->getX509());
    auto* reader = new ReaderMem(pem.data(), static_cast<int>(pem.size()));
    AuthCertificate fromReader(reader, AuthCertificate::CERT_ENC_PEM, AuthCertificate::FP_SHA1);
    reader->release();
    ASSERT_TRUE(fromReader.isValid());
    EXPECT_TRUE(fromReader.matches(sharedCert()));
    EXPECT_EQ(fromReader.getFingerprint().length(), 59);

    // A source of 8192 bytes or more is refused, even with a certificate in front.
    std::string big = pem + std::string(8192, '\n');
    reader = new ReaderMem(big.data(), static_cast<int>(big.size()));
    AuthCertificate tooBig(reader, AuthCertificate::CERT_ENC_PEM, AuthCertificate::FP_SHA1);
    reader->release();
    EXPECT_FALSE(tooBig.isValid());

    AuthCertificate noReader(static_cast<Reader*>(nullptr), 1, 1);
    EXPECT_FALSE(noReader.isValid());
}

TEST(AuthCertificateTest, SubjectNamesOfAForeignCertificate) {
    TempDir dir;
    ASSERT_TRUE(tls_test::makeCA(dir, "ca"));
    ASSERT_TRUE(tls_test::makeLeaf(dir, "leaf", "ca", "srv.example",
                                   "DNS:a.example,email:x@example.com,IP:127.0.0.1,"
                                   "URI:sip:srv.example,DNS:b.example,IP:::1"));
    std::string pem = tls_test::readFile(dir.file("leaf.pem"));
    AuthCertificate leaf(static_cast<const void*>(nullptr), 1, 1);
    ASSERT_TRUE(leaf.load(pem.data(), static_cast<int>(pem.size()), AuthCertificate::CERT_ENC_PEM));
    EXPECT_STREQ(leaf.getCommonName().c_str(), "srv.example");
    EXPECT_EQ(leaf.getSubjectAltNameCount(), 6);

    auto joined = [&](int flags) { return std::string(leaf.getSubjectAltNames(flags).join(",").c_str()); };
    EXPECT_EQ(joined(AuthCertificate::SAN_DNS), "a.example,b.example");
    EXPECT_EQ(joined(AuthCertificate::SAN_EMAIL), "x@example.com");
    EXPECT_EQ(joined(AuthCertificate::SAN_IP), "127.0.0.1,::1");
    EXPECT_EQ(joined(AuthCertificate::SAN_URI), "sip:srv.example");
    EXPECT_EQ(joined(AuthCertificate::SAN_DNS | AuthCertificate::SAN_URI),
              "a.example,sip:srv.example,b.example");
    EXPECT_EQ(joined(0), "");

    // The CA has no alternative names.
    pem = tls_test::readFile(dir.file("ca.pem"));
    AuthCertificate ca(static_cast<const void*>(nullptr), 1, 1);
    ASSERT_TRUE(ca.load(pem.data(), static_cast<int>(pem.size()), AuthCertificate::CERT_ENC_PEM));
    EXPECT_EQ(ca.getSubjectAltNameCount(), 0);
    EXPECT_EQ(ca.getSubjectAltNames(0xff).size(), 0);
}

// A name with a NUL inside reads whole, so a caller can tell it from the
// shorter name before the NUL.
TEST(AuthCertificateTest, NamesWithANulReadWhole) {
    TempDir dir;
    const std::string uri("sip:victim.test\0.attacker.test", 30);
    const std::string dns("victim.test\0.attacker.test", 26);
    ASSERT_TRUE(tls_test::makeCA(dir, "ca"));
    ASSERT_TRUE(tls_test::makeLeaf(dir, "leaf", "ca", "leaf", tls_test::rawSubjectAltName({{6, uri}, {2, dns}})));
    ASSERT_TRUE(tls_test::makeSelfSignedWithCommonName(dir, "cn", dns));
    auto load = [&](const std::string& name, AuthCertificate& cert) {
        const std::string pem = tls_test::readFile(dir.file(name + ".pem"));
        return cert.load(pem.data(), static_cast<int>(pem.size()), AuthCertificate::CERT_ENC_PEM);
    };
    AuthCertificate leaf(static_cast<const void*>(nullptr), 1, 1);
    ASSERT_TRUE(load("leaf", leaf));
    EXPECT_EQ(leaf.getSubjectAltNames(AuthCertificate::SAN_URI).get(0).view(), uri);
    EXPECT_EQ(leaf.getSubjectAltNames(AuthCertificate::SAN_DNS).get(0).view(), dns);
    AuthCertificate cn(static_cast<const void*>(nullptr), 1, 1);
    ASSERT_TRUE(load("cn", cn));
    EXPECT_EQ(cn.getCommonName().view(), dns);
}

TEST(AuthCertificateTest, TextCannotAddAlternativeNames) {
    // A comma-separated text must stay one URI entry, not a list.
    auto cert = engineCertificate("sip:a@b,DNS:evil.example,IP:10.0.0.1", 9);
    ASSERT_TRUE(cert->isValid());
    EXPECT_EQ(cert->getSubjectAltNameCount(), 1);
    EXPECT_EQ(cert->getSubjectAltNames(AuthCertificate::SAN_DNS | AuthCertificate::SAN_IP).size(), 0);
    EXPECT_STREQ(cert->getSubjectAltNames(AuthCertificate::SAN_URI).get(0).c_str(),
                 "sip:a@b,DNS:evil.example,IP:10.0.0.1");
}

TEST(AuthCertificateTest, CreationFailuresLeaveAnInvalidCertificate) {
    // Key type other than RSA: nothing is built.
    AuthCertificate noKey("x", 1, 365, 2048, 1, 0, AuthCertificate::FP_SHA256);
    EXPECT_FALSE(noKey.isValid());
    EXPECT_FALSE(noKey.hasPrivateKey());
    // A common name longer than X.509 allows (64).
    AuthCertificate longName(std::string(80, 'a').c_str(), 1, 365, 2048, 1, 2, AuthCertificate::FP_SHA256);
    EXPECT_FALSE(longName.isValid());
    EXPECT_TRUE(longName.getFingerprint().isEmpty());
    // A zero serial takes a random one.
    auto randomSerial = engineCertificate("sip:serial@example.com", 0);
    ASSERT_TRUE(randomSerial->isValid());
    EXPECT_GT(ASN1_INTEGER_get(X509_get0_serialNumber(randomSerial->getX509())), 0);
}
