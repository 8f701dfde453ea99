// sipp sends RFC 4475's application-layer torture requests to the engine,
// over UDP and TCP: URIs of unknown schemes in To, From and Contact are
// read and printed back, a Request-URI of such a scheme is answered 416, a
// Require we do not support 420 with Unsupported, an INVITE whose Contact
// we could not send to 400, one whose Accept leaves out SDP 406 with a
// Warning, a Request-Line with blanks after its version by its merits, and
// the To of the 501 to an unknown method is the request's, byte for byte
// (control characters and a NUL in its display name included).
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "net/tests/support/sipp_support.h"
#include "net/tests/support/tls_support.h"
#include "sip/tests/support/Fixtures.h"
#include "sip/tests/support/SipStack.h"
#include "sip/tests/support/SippScenario.h"

using namespace sip_test;

namespace {

// A head line of a torture request as sipp sends it: a NUL, which sipp
// cannot carry, and its escaping backslash become 'x'; other control
// characters go as they are.
std::string sippLine(const std::string& line) {
    std::string clean;
    for (const char c : line) {
        if (c != '\0') {
            clean += c;
        } else {
            if (!clean.empty() && clean.back() == '\\') clean.pop_back();
            clean += 'x';
        }
    }
    return clean;
}

// A torture request as sipp sends it: its own Via and Call-ID, the rest as
// RFC 4475 has it (sippLine), a body with the length sipp counts. sipp
// strips blanks at the end of a scenario line: a variable puts them back.
std::string sippSend(const std::string& fixture) {
    const std::string text = readFixture(fixture);
    const size_t blank = text.find("\r\n\r\n");
    const std::string head = text.substr(0, blank);
    const std::string body = blank == std::string::npos ? std::string() : text.substr(blank + 4);
    std::string trail;
    std::string out = "  <send><![CDATA[\n\n";
    for (size_t at = 0; at <= head.size();) {
        const size_t end = std::min(head.find("\r\n", at), head.size());
        std::string line = head.substr(at, end - at);
        at = end + 2;
        if (line.rfind("Via:", 0) == 0) line = "Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]";
        if (line.rfind("Call-ID:", 0) == 0) line = "Call-ID: [call_id]";
        if (line.rfind("Content-Length:", 0) == 0 && !body.empty()) line = "Content-Length: [len]";
        const size_t kept = line.find_last_not_of(' ') + 1;
        if (kept < line.size()) {
            trail = line.substr(kept);
            line = line.substr(0, kept) + "[$trail]";
        }
        out += sippLine(line) + "\n";
    }
    if (!trail.empty())
        out = "  <nop><action><assignstr assign_to=\"trail\" value=\"" + trail + "\"/></action></nop>\n" + out;
    out += "\n";
    for (size_t at = 0; at < body.size();) {
        const size_t end = std::min(body.find("\r\n", at), body.size());
        out += body.substr(at, end - at) + "\n";
        at = end + 2;
    }
    return out + "  ]]></send>\n";
}

// The line of a fixture that starts with name (without line end).
std::string fixtureLine(const std::string& fixture, const std::string& name) {
    const std::string text = "\r\n" + readFixture(fixture);
    const size_t at = text.find("\r\n" + name);
    if (at == std::string::npos) return std::string();
    return text.substr(at + 2, text.find("\r\n", at + 2) - at - 2);
}

std::string expect(int code) { return "  <recv response=\"" + std::to_string(code) + "\" timeout=\"10000\"/>\n"; }

// An INVITE with extra header lines and the answer it must get, which is
// acknowledged.
std::string refusedInvite(const std::string& extra, int code) {
    return R"(  <send><![CDATA[

INVITE sip:tester@[remote_ip]:[remote_port] SIP/2.0
Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]
From: sipp <sip:sipp@[local_ip]:[local_port]>;tag=[pid]SIPpTag00[call_number]
To: <sip:tester@[remote_ip]:[remote_port]>
Call-ID: [call_id]
CSeq: 7 INVITE
)" + extra + R"(Max-Forwards: 70
Content-Length: 0

  ]]></send>
  <recv response=")" + std::to_string(code) + R"(" timeout="10000"/>
  <send><![CDATA[

ACK sip:tester@[remote_ip]:[remote_port] SIP/2.0
Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]
From: sipp <sip:sipp@[local_ip]:[local_port]>;tag=[pid]SIPpTag00[call_number]
To: <sip:tester@[remote_ip]:[remote_port]>[peer_tag_param]
Call-ID: [call_id]
CSeq: 7 ACK
Max-Forwards: 70
Content-Length: 0

  ]]></send>
)";
}

// The ACK to a final answer of sdp01's INVITE.
const char* kSdp01Ack = R"(  <send><![CDATA[

ACK sip:user@example.com SIP/2.0
Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]
To: sip:j_user@example.com[peer_tag_param]
From: sip:caller@example.net;tag=234
Call-ID: [call_id]
CSeq: 8 ACK
Max-Forwards: 70
Content-Length: 0

  ]]></send>
)";

// The responses in sipp's message trace, in order of arrival.
std::vector<std::string> responsesIn(const std::string& trace) {
    std::vector<std::string> out;
    for (size_t at = trace.find("\nSIP/2.0 "); at != std::string::npos; at = trace.find("\nSIP/2.0 ", at + 1)) {
        const size_t end = trace.find("\n\n", at + 1);
        out.push_back(trace.substr(at + 1, end == std::string::npos ? std::string::npos : end - at - 1));
    }
    return out;
}

// The line of a response that starts with name (without line end).
std::string lineOf(const std::string& response, const std::string& name) {
    const size_t at = response.find("\n" + name);
    if (at == std::string::npos) return std::string();
    const size_t end = response.find_first_of("\r\n", at + 1);
    return response.substr(at + 1, end - at - 1);
}

class SippTorture : public ::testing::Test {
protected:
    void SetUp() override {
        if (!sipp_test::hasSipp()) GTEST_SKIP() << "sipp is not installed";
        config = loopbackConfig(freeSipPort());
        ASSERT_EQ(endpoint.initialize(0, config), 0);
    }
    void TearDown() override { endpoint.uninitialize(); }

    // Runs the requests of body in sipp over transport; the responses it
    // received, in order.
    std::vector<std::string> run(const std::string& name, const std::string& body, const char* transport) {
        const std::string file = dir.file(name + ".xml");
        tls_test::writeFile(file, sc::head(name.c_str()) + body + sc::kTail);
        const std::string trace = dir.file(name + "-" + transport + ".log");
        const std::string errors = dir.file(name + "-" + transport + ".err");
        int exitCode = -1;
        const std::vector<std::string> args{"timeout", "60", "sipp", "-sf", file,
                                            "127.0.0.1:" + std::to_string(config.sipPort), "-t", transport, "-i",
                                            "127.0.0.1", "-p", std::to_string(freeSipPort()), "-m", "1", "-nostdin",
                                            "-timeout", "40s", "-timeout_error", "-trace_err", "-error_file", errors,
                                            "-trace_msg", "-message_file", trace};
        const std::string out = tls_test::runCommand(args, &exitCode) + tls_test::readFile(errors);
        EXPECT_EQ(exitCode, 0) << out;
        return responsesIn(tls_test::readFile(trace));
    }

    tls_test::TempDir dir;
    TlcEpConfig config;
    SipTestEndpoint endpoint{fastTiming()};
};

TEST_F(SippTorture, UnusualRequestsAreAnsweredByTheirMerits) {
    struct Case {
        const char* name;
        std::string body;
        std::function<void(const std::string& response)> check;
    };
    const Case cases[] = {
        // No registrar here; the URIs of unknown schemes come back as sent.
        {"unksm2", sippSend("unksm2") + expect(501),
         [](const std::string& r) {
             EXPECT_EQ(lineOf(r, "To:").rfind("To: <isbn:2983792873>;tag=", 0), 0u) << r;
             EXPECT_EQ(lineOf(r, "From:"), "From: <http://www.example.com>;tag=3234233") << r;
         }},
        {"unkscm", sippSend("unkscm") + expect(416), nullptr},
        {"novelsc", sippSend("novelsc") + expect(416), nullptr},
        // The To of the 501 is the request's as sipp sent it, its escaped
        // BEL and DEL included, and our tag.
        {"intmeth", sippSend("intmeth") + expect(501),
         [](const std::string& r) {
             EXPECT_EQ(lineOf("\n" + r, "SIP/2.0"), "SIP/2.0 501 NOT IMPLEMENTED");
             const std::string to = sippLine(fixtureLine("intmeth", "To:")) + ";tag=";
             EXPECT_EQ(lineOf(r, "To:").substr(0, to.size()), to) << r;
         }},
        // Blanks after the version: the OPTIONS is answered as any other.
        {"trws", sippSend("trws") + expect(200),
         [](const std::string& r) { EXPECT_EQ(lineOf("\n" + r, "SIP/2.0"), "SIP/2.0 200 OK") << r; }},
        // The answer would be SDP, which the Accept leaves out: 406 with a
        // Warning, and no body.
        {"sdp01", sippSend("sdp01") + expect(406) + kSdp01Ack,
         [port = config.sipPort](const std::string& r) {
             EXPECT_EQ(lineOf("\n" + r, "SIP/2.0"), "SIP/2.0 406 NOT ACCEPTABLE");
             const std::string warning = lineOf(r, "Warning:");
             EXPECT_EQ(warning.rfind("Warning: 399 127.0.0.1:", 0), 0u) << r;
             EXPECT_NE(warning.find(":" + std::to_string(port) + " \"Accept does not list application/sdp\""),
                       std::string::npos)
                 << r;
             EXPECT_EQ(lineOf(r, "Content-Type:"), "") << r;
             EXPECT_EQ(lineOf(r, "Content-Length:"), "Content-Length: 0") << r;
         }},
        {"bext01", sippSend("bext01") + expect(420),
         [](const std::string& r) {
             EXPECT_EQ(lineOf(r, "Unsupported:"), "Unsupported: nothingSupportsThis, nothingSupportsThisEither") << r;
         }},
        // An INVITE that requires two extensions, one of them ours.
        {"require",
         refusedInvite("Contact: <sip:sipp@[local_ip]:[local_port]>\nRequire: replaces, x-nothing-supports-this\n",
                       420),
         [](const std::string& r) {
             EXPECT_EQ(lineOf(r, "Unsupported:"), "Unsupported: x-nothing-supports-this") << r;
         }},
        // A remote target we could not send to.
        {"contact", refusedInvite("Contact: <name:John_Smith>\n", 400), nullptr},
    };
    for (const char* transport : {"u1", "t1"}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + " " + transport);
            const std::vector<std::string> answers = run(c.name, c.body, transport);
            EXPECT_EQ(answers.size(), 1u);
            if (answers.size() == 1 && c.check) c.check(answers[0]);
        }
    }
    // The INVITE never reached the call layer.
    EXPECT_EQ(endpoint.manager()->invites.load(), 0);
}

// The real intmeth, with its NUL, which sipp cannot send: the 501's To is
// the request's byte for byte with our tag, over UDP and over TCP.
TEST_F(SippTorture, TheAnswerToAnUnknownMethodCarriesTheRequestsToByteForByte) {
    const std::string to = fixtureLine("intmeth", "To:");
    ASSERT_NE(to.find('\0'), std::string::npos);
    auto withVia = [](const std::string& via) {
        std::string text = readFixture("intmeth");
        const size_t at = text.find("\r\nVia:") + 2;
        return text.replace(at, text.find("\r\n", at) - at, "Via: " + via);
    };
    auto check = [&](const std::string& answer) {
        EXPECT_EQ(lineOf("\n" + answer, "SIP/2.0"), "SIP/2.0 501 NOT IMPLEMENTED") << answer;
        const std::string line = lineOf(answer, "To:");
        EXPECT_EQ(line.substr(0, to.size() + 5), to + ";tag=") << answer;
        EXPECT_EQ(line.find_first_of("\r\n"), std::string::npos);
    };
    {
        SCOPED_TRACE("UDP");
        UdpPeer peer;
        peer.send(withVia("SIP/2.0/UDP 127.0.0.1:" + std::to_string(peer.port) + ";branch=z9hG4bK-intmeth-udp"),
                  config.sipPort);
        ASSERT_TRUE(peer.waitStarting("SIP/2.0 501", 1));
        check(peer.starting("SIP/2.0 501")[0].text);
    }
    {
        SCOPED_TRACE("TCP");
        const int fd = tls_test::connectLoopback(config.sipPort);
        ASSERT_GE(fd, 0);
        const std::string request = withVia("SIP/2.0/TCP 127.0.0.1:9;branch=z9hG4bK-intmeth-tcp");
        ASSERT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
        std::string answer;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        char buffer[4096];
        while (answer.find("\r\n\r\n") == std::string::npos && std::chrono::steady_clock::now() < deadline) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0) continue;
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            answer.append(buffer, static_cast<size_t>(n));
        }
        ::close(fd);
        check(answer);
    }
}

}  // namespace
