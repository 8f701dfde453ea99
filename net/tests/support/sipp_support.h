#pragma once

#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "net/sockets/DSocketTCPServer.h"
#include "net/tests/support/tls_support.h"

// sipp as a peer: its built-in client scenario against a loopback server
// whose connection listener answers every request (for the tests that put
// a stream framing layer under real SIP traffic), an answering scenario in
// place of its built-in one, and a reader of its message trace.
namespace sipp_test {

inline bool hasSipp() {
    return access("/usr/bin/sipp", X_OK) == 0 || access("/usr/local/bin/sipp", X_OK) == 0;
}

// The answering side needs: int port; count(method); atomics broken and
// unsent. Every call must come through whole (INVITE, ACK, BYE) with no
// message broken and no answer unsent.
template <class Answering>
void expectCallsThrough(Answering& harness, int calls) {
    auto* server = new DSocketTCPServer();
    ASSERT_TRUE(server->bind(0x7F000001, 0));
    harness.port = server->getLocalPort();
    ASSERT_TRUE(server->listen(&harness, 16, true));

    int exitCode = -1;
    const std::string out = tls_test::runSippClient(harness.port, calls, &exitCode);
    EXPECT_EQ(exitCode, 0) << out;
    EXPECT_EQ(harness.count("INVITE"), calls);
    EXPECT_EQ(harness.count("ACK"), calls);
    EXPECT_EQ(harness.count("BYE"), calls);
    EXPECT_EQ(harness.broken.load(), 0);
    EXPECT_EQ(harness.unsent.load(), 0);

    server->stop();
    server->release();
}

// sipp's built-in answering scenario ("-sn uas": 180, 200 with a PCMU
// answer, the BYE answered and its copies for 4 s), taking what a caller
// over UDP resends. The built-in one answers a copy of the INVITE with its
// 180 only until it has sent its 200; a copy after that aborts the call,
// whose BYE then goes unanswered. Such a copy comes whenever the caller's
// first resend (Timer A) fires before sipp's answers reach it (a short T1,
// or a slow and busy machine). Here a copy gets the 200 again, and the ACK
// of every repeated 200 is taken, before and after the BYE.
// sipp 3.6 does not send a message reached by a jump while one of its own
// retransmissions is pending, so the 200 is repeated by a 500 ms time-out
// on the ACK instead of retrans=.
inline const char* const kUasScenario = R"(<?xml version="1.0" encoding="ISO-8859-1" ?>
<scenario name="uas">
  <recv request="INVITE"/>
  <send><![CDATA[

      SIP/2.0 180 Ringing
      [last_Via:]
      [last_From:]
      [last_To:];tag=[pid]SIPpTag01[call_number]
      [last_Call-ID:]
      [last_CSeq:]
      Contact: <sip:[local_ip]:[local_port];transport=[transport]>
      Content-Length: 0

    ]]></send>
  <label id="answer"/>
  <send><![CDATA[

      SIP/2.0 200 OK
      [last_Via:]
      [last_From:]
      [last_To:];tag=[pid]SIPpTag01[call_number]
      [last_Call-ID:]
      [last_CSeq:]
      Contact: <sip:[local_ip]:[local_port];transport=[transport]>
      Content-Type: application/sdp
      Content-Length: [len]

      v=0
      o=user1 53655765 2353687637 IN IP[local_ip_type] [local_ip]
      s=-
      c=IN IP[media_ip_type] [media_ip]
      t=0 0
      m=audio [media_port] RTP/AVP 0
      a=rtpmap:0 PCMU/8000

    ]]></send>
  <recv request="ACK" optional="true" timeout="500" ontimeout="answer" next="acked"/>
  <recv request="INVITE" optional="true" next="answer"/>
  <recv request="BYE" next="bye"/>
  <label id="acked"/>
  <recv request="ACK" optional="true" next="acked"/>
  <recv request="BYE"/>
  <label id="bye"/>
  <send><![CDATA[

      SIP/2.0 200 OK
      [last_Via:]
      [last_From:]
      [last_To:]
      [last_Call-ID:]
      [last_CSeq:]
      Contact: <sip:[local_ip]:[local_port];transport=[transport]>
      Content-Length: 0

    ]]></send>
  <label id="closing"/>
  <recv request="BYE" optional="true" timeout="4000" ontimeout="end" next="bye"/>
  <recv request="ACK" next="closing"/>
  <label id="end"/>
  <nop/>
</scenario>
)";

// Writes the scenario above into folder and returns its path, for "-sf"
// in place of "-sn uas". It is renamed into place: a sipp started earlier
// from the same folder may be reading it.
inline std::string uasScenarioFile(const std::string& folder) {
    const std::string path = folder + "/sipp-uas.xml";
    const std::string part = path + ".part";
    if (!tls_test::writeFile(part, kUasScenario) || std::rename(part.c_str(), path.c_str()) != 0)
        ADD_FAILURE() << "cannot write " << path;
    return path;
}

// One message of sipp's trace (-trace_msg -message_file F).
struct TracedMessage {
    bool sent = false;       // by sipp
    std::string start;       // the method, or the status code of a response
    std::string callId;
    std::string cseqMethod;
};

inline std::vector<TracedMessage> readMessageTrace(const std::string& path) {
    std::vector<TracedMessage> out;
    const std::string log = tls_test::readFile(path);
    // Each message follows a line "UDP message sent (N bytes):" or "TCP
    // message received [N] bytes :" and a blank line; sipp repeats an
    // unexpected one under another heading, which is not counted.
    for (size_t at = log.find(" message "); at != std::string::npos; at = log.find(" message ", at + 1)) {
        const size_t lineStart = log.rfind('\n', at) + 1;
        const size_t lineEnd = log.find('\n', at);
        const std::string heading = log.substr(lineStart, lineEnd - lineStart);
        const bool sent = heading.find(" message sent (") != std::string::npos;
        if (!sent && heading.find(" message received [") == std::string::npos) continue;
        const size_t bodyStart = log.find_first_not_of("\r\n", lineEnd);
        if (bodyStart == std::string::npos) break;
        const std::string block = log.substr(bodyStart, log.find("\n-----", bodyStart) - bodyStart);
        auto header = [&](const std::string& name) {
            const size_t from = block.find("\n" + name + ":");
            if (from == std::string::npos) return std::string();
            const size_t valueStart = block.find_first_not_of(' ', from + name.size() + 2);
            if (valueStart == std::string::npos) return std::string();
            return block.substr(valueStart, block.find_first_of("\r\n", valueStart) - valueStart);
        };
        TracedMessage m;
        m.sent = sent;
        const std::string first = block.substr(0, block.find_first_of(" \r\n"));
        m.start = first == "SIP/2.0" ? block.substr(8, 3) : first;
        m.callId = header("Call-ID");
        const std::string cseq = header("CSeq");
        m.cseqMethod = cseq.substr(cseq.find_last_of(' ') + 1);
        out.push_back(m);
    }
    return out;
}

}  // namespace sipp_test
