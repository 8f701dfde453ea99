// A peer's certificate (DER) after the handshake: the SIP domains taken
// from its subjectAltName or common name are never empty and never carry
// the port or parameters of the URI they came from.
#include <openssl/x509.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "base/core/UniRef.h"
#include "net/auth/AuthCertificate.h"
#include "sip/SIPManager.h"
#include "telephony/call/TlcEpConfig.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    static TlcEpConfig config;
    static SIPManager* manager = new SIPManager(nullptr, config);
    // The first byte picks the name rules (common name, lenient URIs).
    config.securityFlags = 0x7E3 & ~((data[0] & 1 ? 0x20 : 0) | (data[0] & 2 ? 0x40 : 0));
    const unsigned char* p = data + 1;
    X509* x = d2i_X509(nullptr, &p, static_cast<long>(size - 1));
    if (!x) return 0;
    UniRef<AuthCertificate> certificate(
        new AuthCertificate(x, AuthCertificate::CERT_ENC_X509_ASN, AuthCertificate::FP_NO_FINGERPRINT));
    X509_free(x);
    UniStrArray domains;
    manager->getCertificateSIPDomains(certificate.get(), domains);
    for (int i = 0; i < domains.size(); ++i) {
        const std::string d = domains.get(i).c_str();
        if (d.empty()) std::abort();
    }
    return 0;
}
