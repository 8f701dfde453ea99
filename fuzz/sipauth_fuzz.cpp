// What client authentication reads from a server: the WWW- or
// Proxy-Authenticate text it answers with Digest credentials, and a
// response whose Authentication-Info and headers feed the signature buffer.
#include <cstdio>

#include "fuzz/FuzzSupport.h"
#include "sip/SIPAuth.h"
#include "sip/SIPMessage.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string in = fuzz::text(data, size);
    // The refusals print to standard output; keep the run quiet.
    static FILE* quiet = std::freopen("/dev/null", "w", stdout);
    (void)quiet;
    (void)SIPAuth::makeDigestCredentials(UniStr(in.c_str()), "alice", "secret", "REGISTER", "sip:example.test",
                                         "0a4f113b0a4f113b");
    SIPMessage* message = SIPMessage::createFromText(nullptr, in);
    if (message) {
        (void)SIPAuth::makeSignatureBuffer(message, "1a2b3c4d", 1, "realm", "target");
        (void)SIPAuth::removeCredentials(message, SIP_HDR_AUTHORIZATION, "Digest", "realm", true);
        message->release();
    }
    return 0;
}
