// The messaging commands with a real receiver: sipp on 127.0.0.1 is the
// registrar of the engine and answers every PUBLISH; its message log shows
// what went out.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <future>

#include "base/tests/support/LogCapture.h"
#include "base/tests/support/TestPorts.h"
#include "base/tests/support/Wait.h"
#include "engine/calls/EndpointHandler.h"
#include "engine/core/VorlixCore.h"
#include "engine/tests/support/EngineRoot.h"
#include "jsonapi/VorlixCoreJSON.h"
#include "jsonapi/tests/support/EventLog.h"
#include "jsonapi/tests/support/RecordingListener.h"
#include "net/tests/support/sipp_support.h"
#include "net/tests/support/tls_support.h"
#include "sip/tests/support/SipStack.h"
#include "sip/tests/support/SippScenario.h"

namespace {

// Each REGISTER or PUBLISH is a call of its own for sipp: one answer, done.
const std::string kSink = sc::head("sink") + "  <recv request=\"REGISTER\" optional=\"true\" next=\"ok\"/>\n" +
                          sc::recv("PUBLISH") + "  <label id=\"ok\"/>\n" +
                          sc::respond(200, "OK", true, false, "      Expires: 3600\n") + sc::kTail;

// The requests of a sipp message log whose first line starts with method.
std::vector<std::string> requests(const std::string& log, const std::string& method) {
    // Only occurrences at the start of a line count, because the search is for newline plus method
    // plus space. Each request runs from after that newline up to the next "\n-----" separator, or
    // to the end of the log. For example, "...\nPUBLISH sip:b...\n-----" yields "PUBLISH
    // sip:b...". The search then resumes past the match.
    std::vector<std::string> out;
    size_t at = 0;
    while ((at = log.find("\n" + method + " ", at)) != std::string::npos) {
        const size_t end = log.find("\n-----", at);
        out.push_back(log.substr(at + 1, end == std::string::npos ? std::string::npos : end - at - 1));
        at += method.size();
    }
    return out;
}

}  // namespace

TEST(PublishCommands, BodiesReachTheReceiver) {
    if (!sipp_test::hasSipp()) GTEST_SKIP() << "sipp is not installed";
    EngineRoot root;
    tls_test::TempDir dir;
    // Two different ports: sipp's, and the engine's local SIP port written into the configuration.
    const int sippPort = sip_test::freeSipPort(true);
    const int localPort = sip_test::freeSipPort(true);
    const std::string scenario = dir.file("sink.xml"), messages = dir.file("messages.log");
    tls_test::writeFile(scenario, kSink);
    int sippExit = -1;
    // The registration and four PUBLISH requests.
    auto sipp = std::async(std::launch::async, [&] {
        // -m 5 ends sipp after five calls, the registration plus the four PUBLISH requests that
        // pass their checks. -trace_msg with -message_file writes the log read at the end, and
        // -timeout_error turns the 30 s limit into a failing exit code.
        return tls_test::runCommand({"timeout", "40", "sipp", "-sf", scenario, "-t", "u1", "-i", "127.0.0.1", "-p",
                                     std::to_string(sippPort), "-m", "5", "-nostdin", "-deadcall_wait", "0",
                                     "-timeout", "30s", "-timeout_error", "-trace_msg", "-message_file", messages},
                                    &sippExit);
    });
    // The engine starts only after sipp holds its port, so the first REGISTER is not sent into
    // nothing.
    ASSERT_TRUE(waitFor([&] { return sip_test::isPortHeld(sippPort, false); }, 20000));

    auto fe = std::make_unique<VorlixCoreJSON>(1, "Vorlix", nullptr);
    UniRef<RecordingListener> listener(new RecordingListener);
    // The configuration is written before start so the engine reads it. Registrar and outbound
    // proxy both point at sipp's port, so every request goes to sipp. The RTP range comes from the
    // shared test ports.
    std::ofstream(root / "product.ini") << "localAddresses = loopback\n";
    const std::string cfg(fe->getCore()->getFile(VorlixCore::FILE_MAIN_CFG).getFullPath().c_str());
    std::filesystem::create_directories(std::filesystem::path(cfg).parent_path());
    std::ofstream(cfg) << "[VORLIX]\ncurSIP_alias = alice@127.0.0.1\ncurSIP_localport = " << localPort
                       << "\ncurSIP_useUDP = 1\ncurSIP_useTCP = 0\ncurSIP_useTLS = 0\ncurUseH323 = 0\n"
                       << "curSIP_useRegistrar = 1\ncurSIP_registrar = 127.0.0.1\ncurSIP_customportRegistrar = "
                       << sippPort << "\ncurSIP_useOutboundProxy = 1\ncurSIP_outboundProxy = 127.0.0.1\n"
                       << "curSIP_customportProxy = " << sippPort << "\n"
                       << "curRTPportLow = " << vorlix_test::engineRtpPorts().first << "\ncurRTPportHigh = "
                       << vorlix_test::engineRtpPorts().second << "\n";
    fe->registerListener(listener.get());
    ASSERT_TRUE(fe->start(0, nullptr));
    ASSERT_TRUE(listener->got.waitFor(1));
    ASSERT_TRUE(fe->getCore()->setUserSettings(UserSettingsParams()));
    fe->initialize();
    // Registration is done when the SIP endpoint handler reports STATUS_REGISTERED; the recorded
    // events are printed if it never does.
    ASSERT_TRUE(waitFor(
        [&] {
            UniRef<EndpointHandler> h(fe->getCore()->getSIPEndpointHandler());
            return h && h->getStatus() == EndpointHandler::STATUS_REGISTERED;
        },
        20000))
        << ::testing::PrintToString(eventTexts(*listener));

    int seq = 0;
    const auto ask = [&](const std::string& command, const std::string& params) {
        return askCommand(*fe, *listener, seq, command, params);
    };
    const std::string bob = "sip:bob@127.0.0.1:" + std::to_string(sippPort);
    // Capture starts before any command, so the notifyIdle warning below can be found.
    LogCapture log("VorlixCoreJSON");
    // Refused before anything is sent.
    EXPECT_EQ(ask("sendPublish", R"({"destinationUri":"sip:bob@127.0.0.1\nX-Evil: 1","content":{},"eventType":"x"})"),
              R"({"error":"WrongParameter","paramName":"destinationUri","paramContent":"\"sip:bob@127.0.0.1\\nX-Evil: 1\""})");
    EXPECT_EQ(ask("sendPublish", R"({"destinationUri":")" + bob + R"(","content":{},"eventType":"a b"})"),
              R"({"error":"WrongParameter","paramName":"eventType","paramContent":"\"a b\""})");
    EXPECT_EQ(ask("sendPublish", R"({"destinationUri":")" + bob +
                                     R"(","content":{},"eventType":"x","contentType":"text/plain\r\nX: 1"})"),
              R"({"error":"WrongParameter","paramName":"contentType","paramContent":"\"text\/plain\\r\\nX: 1\""})");
    EXPECT_EQ(ask("sendInstantMsg", R"({"destinationUri":"sip:bob@127.0.0.1\r\n","message":"hi"})"),
              R"({"error":"WrongParameter","paramName":"destinationUri","paramContent":"\"sip:bob@127.0.0.1\\r\\n\""})");
    EXPECT_EQ(ask("sendPublish", R"({"destinationUri":")" + bob + R"(","eventType":"x"})"),
              R"({"error":"MissingParameter","paramName":"content"})");
    EXPECT_EQ(ask("sendInstantMsg", R"({"destinationUri":5,"message":"hi"})"),
              R"({"error":"MissingParameter","paramName":"destinationUri"})");
    EXPECT_EQ(ask("notifyIdle", R"({"isIdle":false})"), R"({"error":"MissingParameter","paramName":"idleMillis"})");
    // A string where a boolean is needed is reported as missing.
    EXPECT_EQ(ask("setPublishBlocked", R"({"block":"yes"})"), R"({"error":"MissingParameter","paramName":"block"})");

    // What goes out, in order.
    EXPECT_EQ(ask("sendPublish", R"({"destinationUri":")" + bob +
                                     R"(","content":{"appID":7,"x":"y","seqN":3},"eventType":"x-vorlix-test"})"),
              R"({"returnValue":true})");
    // An instant message also goes out as a PUBLISH, the second one, with event x-vorlix-im.
    EXPECT_EQ(ask("sendInstantMsg", R"({"destinationUri":")" + bob + R"(","message":"see you"})"),
              R"({"returnValue":true})");
    // A negative idleMillis is logged and sent as 0; the third body below shows the 0.
    EXPECT_EQ(ask("notifyIdle", R"({"isIdle":true,"idleMillis":-5})"), "none");
    EXPECT_EQ(ask("setPublishBlocked", R"({"block":true})"), "none");
    EXPECT_TRUE(log.appender().contains("idleMillis field in notifyIdle command is negative (-5) this value doesn't "
                                        "express a time amount. Setting idleMillis to 0."));

    // Waits for sipp to finish its five calls before the engine is shut down and the message log
    // is read.
    const std::string out = sipp.get();
    EXPECT_EQ(sippExit, 0) << out;
    fe.reset();
    const std::string sent = tls_test::readFile(messages);
    const std::vector<std::string> publishes = requests(sent, "PUBLISH");
    ASSERT_EQ(publishes.size(), 4u) << sent;
    struct Expected {
        const char* event;
        std::string body;
    };
    // Bodies are compared as exact text. appID 7 goes out as "app_id":"7", a string, and seqN as
    // "seqn", with the keys in this order.
    const Expected expected[] = {
        {"x-vorlix-test", R"({"x":"y","app_id":"7","seqn":3})"},
        {"x-vorlix-im", R"({"contentType":"text\/plain; charset=utf-8","sourceUri":"contact:self","message":"see you",)"
                        R"("destinationUri":")" + bob + R"("})"},
        {"x-vorlix-contacts", R"({"event":"idleStatusChange","details":{"isIdle":true,"idleMillis":0}})"},
        {"x-vorlix-remote-endpoint", R"({"event":"setPublishBlock","details":{"block":true}})"},
    };
    for (size_t i = 0; i < publishes.size(); ++i) {
        const std::string& p = publishes[i];
        EXPECT_NE(p.find(std::string("\nEvent: ") + expected[i].event), std::string::npos) << p;
        EXPECT_NE(p.find("\nContent-Type: application/json;charset=utf-8"), std::string::npos) << p;
        // The body is the last line.
        std::string body = p;
        while (!body.empty() && std::isspace(static_cast<unsigned char>(body.back()))) body.pop_back();
        // If the body held no newline, find_last_of gives npos, and npos + 1 wraps to 0, keeping
        // the whole string.
        body = body.substr(body.find_last_of('\n') + 1);
        EXPECT_EQ(body, expected[i].body) << p;
    }
    // The first PUBLISH's request line addresses bob's URI with sipp's port.
    EXPECT_EQ(publishes[0].rfind("PUBLISH " + bob, 0), 0u) << publishes[0];
}
