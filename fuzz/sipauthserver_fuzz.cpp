// What the registrar's Digest check reads from a remote endpoint: a whole
// request, or the value of its Authorization field, checked against a
// state that has already accepted one count.
#include <cstdio>

#include "fuzz/FuzzSupport.h"
#include "sip/SIPAuthServer.h"
#include "sip/SIPMessage.h"
#include "sip/SIPRequest.h"

namespace {

void check(SIPRequest* request) {
    static SIPAuthServerConfig* config = new SIPAuthServerConfig("VX", 0xFA);
    SIPAuthServerState state(config);
    SIPHeaderFieldList fields;
    (void)state.authenticate(request, "secret", &fields);
    (void)state.authenticate(request, "secret", nullptr);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string in = fuzz::text(data, size);
    if (SIPMessage* message = SIPMessage::createFromText(nullptr, in)) {
        if (auto* request = dynamic_cast<SIPRequest*>(message)) check(request);
        message->release();
    }
    // The same bytes as the credentials of a fixed REGISTER.
    const std::string head =
        "REGISTER sip:r.example.test SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:5062;branch=z9hG4bK-f\r\n"
        "From: <sip:a@r.example.test>;tag=1\r\nTo: <sip:a@r.example.test>\r\nCall-ID: f\r\nCSeq: 1 REGISTER\r\n"
        "Authorization: ";
    std::string line = in.substr(0, in.find_first_of("\r\n"));
    if (SIPMessage* message = SIPMessage::createFromText(nullptr, head + line + "\r\nContent-Length: 0\r\n\r\n")) {
        if (auto* request = dynamic_cast<SIPRequest*>(message)) check(request);
        message->release();
    }
    return 0;
}
