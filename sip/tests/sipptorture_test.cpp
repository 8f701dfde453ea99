// sipp sends RFC 4475's application-layer torture requests to the engine,
// over UDP and TCP: URIs of unknown schemes in To, From and Contact are
// read and printed back, a Request-URI of such a scheme is answered 416, a
// Require we do not support 420 with Unsupported, an INVITE whose Contact
// we could not send to 400, and the To of the 501 to an unknown method is
// the request's, byte for byte.
#include <gtest/gtest.h>

#include <algorithm>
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

// A torture request as sipp sends it: its own Via and Call-ID, the rest of
// the head as RFC 4475 has it (control characters, which XML cannot carry,
// and their escaping backslashes become 'x').
std::string sippSend(const std::string& fixture) {
    std::string head = readFixture(fixture);
    head = head.substr(0, head.find("\r\n\r\n"));
    std::string out = "  <send><![CDATA[\n\n";
    for (size_t at = 0; at <= head.size();) {
        const size_t end = std::min(head.find("\r\n", at), head.size());
        std::string line = head.substr(at, end - at);
        at = end + 2;
        if (line.rfind("Via:", 0) == 0) line = "Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]";
        if (line.rfind("Call-ID:", 0) == 0) line = "Call-ID: [call_id]";
        std::string clean;
        for (const char c : line) {
            if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F) {
                clean += c;
            } else {
                if (!clean.empty() && clean.back() == '\\') clean.pop_back();  // sipp reads a backslash itself
                clean += 'x';
            }
        }
        out += clean + "\n";
    }
    return out + "\n  ]]></send>\n";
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
        // The To of the 501 is the request's (its display name without the
        // control characters).
        {"intmeth", sippSend("intmeth") + expect(501),
         [](const std::string& r) {
             EXPECT_NE(lineOf(r, "To:").find("<sip:1_unusual.URI~(to-be!sure)&isn't+it$/crazy?,/;;*@example.com>"),
                       std::string::npos)
                 << r;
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

}  // namespace
