#pragma once

#include <string>
#include <vector>

// Pieces of sipp server scenarios.
namespace sc {

inline std::string head(const char* name) {
    return std::string("<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>\n<scenario name=\"") + name + "\">\n";
}
inline const char* kTail = "</scenario>\n";

inline std::string recv(const char* request, const std::string& actions = std::string(), const char* extra = "") {
    std::string r = std::string("  <recv request=\"") + request + "\" timeout=\"10000\"" + extra;
    if (actions.empty()) return r + "/>\n";
    return r + ">\n    <action>\n" + actions + "    </action>\n  </recv>\n";
}

// A check of the received message that fails the call when it does not match.
inline std::string check(const char* var, const std::string& regexp) {
    std::string escaped;
    for (char c : regexp) escaped += c == '<' ? "&lt;" : c == '>' ? "&gt;" : c == '"' ? "&quot;" : std::string(1, c);
    return std::string("      <ereg regexp=\"") + escaped + "\" search_in=\"msg\" check_it=\"true\" assign_to=\"" +
           var + "\"/>\n";
}

inline const char* kSdp =
    "v=0\n"
    "      o=user1 53655765 2353687637 IN IP4 [local_ip]\n"
    "      s=-\n"
    "      c=IN IP4 [media_ip]\n"
    "      t=0 0\n"
    "      m=audio [media_port] RTP/AVP 0\n"
    "      a=rtpmap:0 PCMU/8000\n";

// A response to the last request; tag adds our To tag; sdp a PCMU body.
inline std::string respond(int code, const char* reason, bool tag = true, bool sdp = false, const std::string& extra = "",
                    bool retrans = false) {
    std::string s = std::string("  <send") + (retrans ? " retrans=\"500\"" : "") + "><![CDATA[\n\n      SIP/2.0 " +
                    std::to_string(code) + " " + reason +
                    "\n      [last_Via:]\n      [last_From:]\n      [last_To:]" +
                    (tag ? ";tag=[pid]SIPpTag01[call_number]" : "") +
                    "\n      [last_Call-ID:]\n      [last_CSeq:]\n"
                    "      Contact: <sip:sipp@[local_ip]:[local_port];transport=[transport]>\n" +
                    extra;
    if (sdp) s += "      Content-Type: application/sdp\n      Content-Length: [len]\n\n      " + std::string(kSdp);
    else s += "      Content-Length: 0\n";
    return s + "\n    ]]></send>\n";
}

inline std::string byeAndOk() { return recv("BYE") + respond(200, "OK", false); }

inline std::string references(const char* vars) { return std::string("  <Reference variables=\"") + vars + "\"/>\n"; }

// A NOTIFY of a transfer's progress inside the call's dialog (after the
// REFER that referServer accepts), with a sipfrag of the status line.
inline std::string transferNotify(int cseq, const char* state, const char* status) {
    return std::string("  <send retrans=\"500\"><![CDATA[\n\n"
                       "      NOTIFY [$contact] SIP/2.0\n"
                       "      Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]\n"
                       "      From: <sip:service@[local_ip]:[local_port]>;tag=[pid]SIPpTag01[call_number]\n"
                       "      To:[$from]\n      Call-ID: [call_id]\n      CSeq: ") +
           std::to_string(cseq) +
           " NOTIFY\n"
           "      Contact: <sip:sipp@[local_ip]:[local_port];transport=[transport]>\n"
           "      Event: refer\n      Subscription-State: " +
           state +
           "\n      Max-Forwards: 70\n      Content-Type: message/sipfrag;version=2.0\n"
           "      Content-Length: [len]\n\n      " +
           status + "\n    ]]></send>\n" + "  <recv response=\"200\" timeout=\"10000\"/>\n";
}

// Answers a call with allow, then (when progress is given) accepts the
// REFER to sip:carol@127.0.0.1:5999 and tells its progress, one NOTIFY per
// sipfrag status line; the call ends with the engine's BYE.
inline std::string referServer(const char* allow, const std::vector<const char*>& progress) {
    std::string xml = head("refer") + recv("INVITE") +
                      respond(200, "OK", true, true, std::string("      Allow: ") + allow + "\n", true) + recv("ACK");
    if (!progress.empty()) {
        xml += recv("REFER", check("rt", "Refer-To: <sip:carol@127.0.0.1:5999>") + check("rb", "Referred-By: <sip:") +
                                 "      <ereg regexp=\"&lt;([^&gt;]*)&gt;\" search_in=\"hdr\" header=\"Contact:\" "
                                 "assign_to=\"call,contact\"/>\n"
                                 "      <ereg regexp=\".*\" search_in=\"hdr\" header=\"From:\" "
                                 "assign_to=\"from\"/>\n") +
               respond(202, "Accepted", false);
        int cseq = 100;
        for (size_t i = 0; i < progress.size(); ++i)
            xml += transferNotify(++cseq, i + 1 == progress.size() ? "terminated;reason=noresource" : "active;expires=60",
                                  progress[i]);
    }
    return xml + byeAndOk() + (progress.empty() ? "" : references("rt,rb,call")) + kTail;
}

}  // namespace sc
