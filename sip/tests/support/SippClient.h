#pragma once

// Pieces of sipp client scenarios that call the engine: the INVITE with an
// offer, its ACK, and requests inside the call's dialog. sipp fills in the
// Call-ID, tags, branches and lengths.

#include <string>

namespace uac {

inline std::string head(const char* name) {
    return std::string("<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>\n<scenario name=\"") + name + "\">\n";
}
inline const char* kTail = "</scenario>\n";

// sipp's PCMU offer; extra lines (each ending in "\n") go after it.
inline std::string offer(const std::string& extra = "") {
    return "v=0\n"
           "      o=user1 53655765 2353687637 IN IP4 [local_ip]\n"
           "      s=-\n"
           "      c=IN IP4 [media_ip]\n"
           "      t=0 0\n"
           "      m=audio [media_port] RTP/AVP 0\n"
           "      a=rtpmap:0 PCMU/8000\n" +
           extra;
}

// Headers of every request; inDialog uses the engine's tag (see answered).
inline std::string requestHead(const char* method, int cseq, bool inDialog) {
    return std::string("      ") + method + " sip:[service]@[remote_ip]:[remote_port] SIP/2.0\n"
           "      Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]\n"
           "      From: sipp <sip:sipp@[local_ip]:[local_port]>;tag=[pid]SIPpTag09[call_number]\n" +
           "      To: <sip:[service]@[remote_ip]:[remote_port]>" + (inDialog ? ";tag=[$etag]\n" : "\n") +
           "      Call-ID: [call_id]\n"
           "      CSeq: " +
           std::to_string(cseq) + " " + method +
           "\n"
           "      Contact: <sip:sipp@[local_ip]:[local_port];transport=[transport]>\n"
           "      Max-Forwards: 70\n";
}

// A request with its extra headers (each ending in "\n") and body.
inline std::string request(const char* method, int cseq, bool inDialog, const std::string& headers = "",
                           const char* contentType = nullptr, const std::string& body = "", bool retrans = true) {
    std::string s = std::string("  <send") + (retrans ? " retrans=\"500\"" : "") + "><![CDATA[\n\n" +
                    requestHead(method, cseq, inDialog) + headers;
    if (contentType) s += std::string("      Content-Type: ") + contentType + "\n      Content-Length: [len]\n\n      " + body;
    else s += "      Content-Length: 0\n";
    return s + "\n    ]]></send>\n";
}

inline std::string invite(const std::string& headers = "", const std::string& sdp = offer()) {
    return request("INVITE", 1, false, headers, "application/sdp", sdp);
}

// The ACK of a 2xx (new branch), or of a failure answer: branchBack is then
// how many scenario elements back the INVITE was sent.
inline std::string ack(int cseq, bool inDialog, int branchBack = 0) {
    std::string s = request("ACK", cseq, inDialog, "", nullptr, "", false);
    if (branchBack > 0) {
        const std::string from = "branch=[branch]";
        s.replace(s.find(from), from.size(), "branch=[branch-" + std::to_string(branchBack) + "]");
    }
    return s;
}

inline std::string recv(const char* what, const std::string& actions = std::string(), const char* extra = "") {
    const std::string kind = what[0] >= '0' && what[0] <= '9' ? "response" : "request";
    std::string r = "  <recv " + kind + "=\"" + what + "\" timeout=\"10000\"" + extra;
    if (actions.empty()) return r + "/>\n";
    return r + ">\n    <action>\n" + actions + "    </action>\n  </recv>\n";
}

// 100 and 180 may come, then the 200, whose To tag later requests use.
inline std::string answered(const std::string& actions = std::string()) {
    return recv("100", "", " optional=\"true\"") + recv("180", "", " optional=\"true\"") +
           recv("200", actions + "      <ereg regexp=\"tag=([^;>]*)\" search_in=\"hdr\" header=\"To:\" "
                                 "check_it=\"true\" assign_to=\"etagall,etag\"/>\n") +
           "  <Reference variables=\"etagall\"/>\n";
}

// A check of the received message that fails the call when it does not match.
inline std::string check(const char* var, const std::string& regexp) {
    std::string escaped;
    for (char c : regexp) escaped += c == '<' ? "&lt;" : c == '>' ? "&gt;" : c == '"' ? "&quot;" : std::string(1, c);
    return std::string("      <ereg regexp=\"") + escaped + "\" search_in=\"msg\" check_it=\"true\" assign_to=\"" +
           var + "\"/>\n";
}

inline std::string references(const char* vars) { return std::string("  <Reference variables=\"") + vars + "\"/>\n"; }

// Answers the engine's last request.
inline std::string respond(int code, const char* reason) {
    return "  <send><![CDATA[\n\n      SIP/2.0 " + std::to_string(code) + " " + reason +
           "\n      [last_Via:]\n      [last_From:]\n      [last_To:]\n      [last_Call-ID:]\n      [last_CSeq:]\n"
           "      Content-Length: 0\n\n    ]]></send>\n";
}

inline std::string pause(int ms) { return "  <pause milliseconds=\"" + std::to_string(ms) + "\"/>\n"; }

// An INVITE cancelled after the 180: 200 to the CANCEL, then the 487 is
// left unacknowledged for a while (it must come again) before the ACK.
inline std::string cancelWhileRinging() {
    std::string cancel = request("CANCEL", 1, false);
    // CANCEL and the failure's ACK reuse the INVITE's branch.
    cancel.replace(cancel.find("branch=[branch]"), 15, "branch=[branch-3]");
    return head("cancel") + invite() + recv("100", "", " optional=\"true\"") + recv("180") + cancel + recv("200") +
           recv("487") + pause(600) + ack(1, false, 7) + kTail;
}

}  // namespace uac
