#pragma once

// Hand-written SIP text for tests that play the peer, and answers built
// from what the peer received.

#include <string>

#include "base/core/UniRef.h"
#include "sip/SIPHeaderFieldURI.h"
#include "sip/SIPMessage.h"
#include "sip/SIPResponse.h"

namespace sip_test {

struct RequestSpec {
    std::string method = "OPTIONS";
    int toPort = 5060;    // the manager's port
    int fromPort = 5062;  // the peer's port
    std::string transport = "UDP";
    std::string branch = "z9hG4bK-peer-1";
    std::string callId = "peer-call-1@127.0.0.1";
    int cseq = 1;
    std::string cseqMethod;  // the method when empty
    std::string fromTag = "peer-tag";
    std::string toTag;
    std::string uri;  // sip:tester@127.0.0.1:<toPort> when empty
    std::string extra;  // whole header lines, each ending in CRLF
    std::string body;
    std::string contentType = "application/sdp";
};

inline std::string requestText(const RequestSpec& s) {
    const std::string uri = s.uri.empty() ? "sip:tester@127.0.0.1:" + std::to_string(s.toPort) : s.uri;
    std::string t = s.method + " " + uri + " SIP/2.0\r\n";
    t += "Via: SIP/2.0/" + s.transport + " 127.0.0.1:" + std::to_string(s.fromPort) + ";branch=" + s.branch + "\r\n";
    t += "Max-Forwards: 70\r\n";
    t += "From: <sip:peer@127.0.0.1:" + std::to_string(s.fromPort) + ">;tag=" + s.fromTag + "\r\n";
    t += "To: <" + uri + ">" + (s.toTag.empty() ? "" : ";tag=" + s.toTag) + "\r\n";
    t += "Call-ID: " + s.callId + "\r\n";
    t += "CSeq: " + std::to_string(s.cseq) + " " + (s.cseqMethod.empty() ? s.method : s.cseqMethod) + "\r\n";
    t += "Contact: <sip:peer@127.0.0.1:" + std::to_string(s.fromPort) + ">\r\n";
    t += s.extra;
    if (!s.body.empty()) t += "Content-Type: " + s.contentType + "\r\n";
    t += "Content-Length: " + std::to_string(s.body.size()) + "\r\n\r\n" + s.body;
    return t;
}

// A response to a received request's text: its Via, From, To (with
// toTag added when it has none), Call-ID and CSeq.
inline std::string answerText(const std::string& request, int code, const std::string& toTag = "peer-to",
                              int extraVias = 0) {
    UniRef<SIPMessage> r(SIPMessage::createFromText(nullptr, request));
    SIPResponse response(nullptr, code);
    for (int id : {SIP_HDR_VIA, SIP_HDR_FROM, SIP_HDR_TO, SIP_HDR_CALL_ID, SIP_HDR_CSEQ}) response.copyFields(id, r.get());
    for (int i = 0; i < extraVias; ++i) {
        UniRef<SIPHeaderField> via(response.getField(SIP_HDR_VIA));
        UniRef<SIPHeaderField> copy(static_cast<SIPHeaderField*>(via->clone()));
        response.addField(copy.get());
    }
    UniRef<SIPHeaderField> to(response.getField(SIP_HDR_TO));
    auto* toField = static_cast<SIPHeaderField_ToFrom*>(to.get());
    if (toField->getTag().isEmpty() && !toTag.empty()) toField->setTag(UniStr(toTag.c_str()));
    UniRef<SIPHeaderField_integer> length(new SIPHeaderField_integer(SIP_HDR_CONTENT_LENGTH, 0));
    response.addField(length.get());
    return std::string(response.toString(false).view());
}

// The value of the first header line name (exact case), without the name.
inline std::string headerOf(const std::string& text, const std::string& name) {
    const std::string key = "\r\n" + name + ": ";
    const size_t at = text.find(key);
    if (at == std::string::npos) return std::string();
    const size_t start = at + key.size();
    return text.substr(start, text.find("\r\n", start) - start);
}

}  // namespace sip_test
