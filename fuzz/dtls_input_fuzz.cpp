// DTLS datagrams from the peer into a fresh server connection (the TLS layer
// behind memory buffers, our retransmission check and size limit), then a
// second copy of the same datagram.
#include <memory>

#include "base/core/UniRef.h"
#include "net/auth/AuthCertificate.h"
#include "rtp/DtlsConnection.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 8192) return 0;
    static AuthCertificate* cert = new AuthCertificate("fuzz", 1, 1, 2048, AuthCertificate::CERT_ENC_X509_ASN,
                                                       AuthCertificate::KEY_TYPE_RSA, AuthCertificate::FP_SHA256);
    const int length = static_cast<int>(size);
    auto c = std::make_unique<DtlsConnection>(nullptr, cert, false, nullptr, false);
    c->input(data, length);
    c->input(data, length);
    if (c->getState() == DtlsConnection::COMPLETED_FP_PENDING)
        c->checkFingerprint(AuthCertificate::FP_SHA256, "00:11");
    return 0;
}
