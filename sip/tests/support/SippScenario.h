#pragma once

#include <string>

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

}  // namespace sc
