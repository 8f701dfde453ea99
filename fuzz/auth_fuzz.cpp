// Authentication challenges: the WWW-Authenticate text and the NTLM type-2
// message a server sends (given here as its bytes).
#include "base/strings/Base64.h"
#include "fuzz/FuzzSupport.h"
#include "net/auth/AuthChallenge.h"
#include "net/auth/NtlmContext.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string in = fuzz::text(data, size);
    const AuthChallenge challenge(in.c_str());
    (void)challenge.getScheme();
    (void)challenge.getParametersText();
    for (const char* name : {"realm", "nonce", "qop", "opaque", "algorithm", "stale"})
        (void)challenge.getParameter(name);

    EncoderBase64* e = new EncoderBase64();
    const UniStr type2 = e->encode(data, static_cast<int>(size));
    e->release();
    NtlmContext ntlm(UniStr("DOMAIN"), UniStr("WS"), UniStr("user"), UniStr("password"));
    (void)ntlm.buildRequest(type2);
    ntlm.setAllowVersion1(true);
    (void)ntlm.buildRequest(type2);
    return 0;
}
