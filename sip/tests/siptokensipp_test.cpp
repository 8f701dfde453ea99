// The presentation token over INFO against sipp: sipp calls the engine with
// a presentation section, asks for the token, gets the engine's answer as a
// token-control INFO, then indicates ownership and releases it.
#include <gtest/gtest.h>

#include <future>
#include <iostream>
#include <string>

#include "base/tests/support/LogCapture.h"
#include "base/tests/support/Wait.h"
#include "net/tests/support/sipp_support.h"
#include "net/tests/support/tls_support.h"
#include "sip/TlcCallSIP.h"
#include "sip/tests/support/SipEngine.h"
#include "sip/tests/support/SippClient.h"

using namespace sip_test;

namespace {


// A token-control INFO body around one element, as sipp sends it.
std::string tokenBody(const std::string& element) {
    // Every line after the first is indented by six spaces, as is the rest of the scenario text.
    return "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n      <media_control>\n"
           "      <presentation_token_control>\n      <vc_primitive>\n      " +
           element + "\n      </vc_primitive>\n      </presentation_token_control>\n      </media_control>\n";
}

// The CSeq numbers must follow the scenario's order: 2, 3 and 4 after the INVITE's 1.
std::string tokenInfo(int cseq, const std::string& element) {
    return uac::request("INFO", cseq, true, "", "application/presentation_token_control+xml", tokenBody(element));
}

// sipp runs the scenario file once against the engine over UDP.
std::string runSipp(int enginePort, const std::string& scenario, tls_test::TempDir& dir, int& exitCode) {
    // timeout kills sipp after 60 s. sipp itself runs one call (-m 1) over one UDP socket (-t u1),
    // with a 50 s global timeout that counts as an error (-timeout_error), and traces every
    // message into messages.log for the failure output.
    return tls_test::runCommand(
        {"timeout", "60", "sipp", "127.0.0.1:" + std::to_string(enginePort), "-sf", scenario, "-t", "u1", "-i",
         "127.0.0.1", "-p", std::to_string(freeSipPort(true)), "-mp", std::to_string(freeSipPort()), "-s", "tester",
         "-m", "1", "-nostdin", "-timeout", "50s", "-timeout_error", "-trace_msg", "-message_file",
         dir.file("messages.log")},
        &exitCode);
}

}  // namespace

TEST(TokenOverInfo, SippAsksForTheTokenAndGetsTheEnginesAnswer) {
    // The test is skipped rather than failed where sipp is not installed.
    if (!sipp_test::hasSipp()) GTEST_SKIP() << "sipp is not installed";
    SipEngine engine(SipEngine::config(), fastTiming(100));
    // The engine accepts a presentation section only with this set.
    engine.presentation = true;
    ASSERT_EQ(engine.start(), 0);

    // The H263 video section marked content:slides is the presentation stream of the call.
    const std::string offer = uac::offer("      m=video [media_port+2] RTP/AVP 34\n"
                                         "      a=rtpmap:34 H263/90000\n"
                                         "      a=content:slides\n");
    // Scenario: INVITE, 200, ACK, then the token request INFO. sipp then waits for the engine's
    // INFO, checks its content type and accepted true, and answers it 200. After that it sends
    // owner and release INFOs and a BYE.
    const std::string xml =
        uac::head("token") + uac::invite("", offer) + uac::answered() + uac::ack(1, true) +
        tokenInfo(2, "<pres_token_request>\n      <symmetryBreaking value=\"57\"/>\n      </pres_token_request>") +
        uac::recv("200") +
        uac::recv("INFO",
                  uac::check("type", "Content-Type: *application/presentation_token_control\\+xml") +
                      uac::check("answer", "<pres_token_response>[^<]*<accepted status=\"true\"/>")) +
        uac::references("type,answer") + uac::respond(200, "OK") +
        tokenInfo(3, "<pres_token_owner>\n      </pres_token_owner>") + uac::recv("200") +
        tokenInfo(4, "<pres_token_release>\n      </pres_token_release>") + uac::recv("200") +
        uac::request("BYE", 5, true) + uac::recv("200") + uac::kTail;
    tls_test::TempDir dir;
    const std::string path = dir.file("token.xml");
    ASSERT_TRUE(tls_test::writeFile(path, xml));

    LogCapture h239("H239");
    int exitCode = -1;
    // sipp runs on its own thread so this thread can watch the log and grant the token while sipp
    // waits for the engine's INFO.
    auto sipp = std::async(std::launch::async, [&] { return runSipp(engine.port(), path, dir, exitCode); });

    // The request reaches the token handler; the engine's user grants it.
    const bool asked = waitFor(
        [&] { return h239.appender().contains("IN: presentationTokenRequest(3) { symmetryBreaking(43)=57 }"); },
        20000);
    EXPECT_TRUE(asked);
    // Guarded rather than asserted, so sipp.get below still waits for sipp to end.
    if (asked && engine.calls.count() > 0) {
        auto* call = dynamic_cast<TlcCallSIP*>(engine.calls.all()[0]);
        ASSERT_NE(call, nullptr);
        EXPECT_EQ(call->getH239EmulationMode(), TlcCallSIP::H239_EMU_MODE_KX_TOKEN_CONTROL);
        EXPECT_TRUE(call->isPresentationChannelOpen());
        // Granting produces the INFO with accepted true that sipp waits for; without it sipp would
        // hit its timeout and exit nonzero.
        call->acceptRemotePresentationTokenRequest();
    }
    // Blocks until sipp exits; exitCode is written by then.
    const std::string out = sipp.get();
    EXPECT_EQ(exitCode, 0) << out << "\n" << tls_test::readFile(dir.file("messages.log"));
    // The owner and release INFOs sent after the answer reached the handler too.
    EXPECT_TRUE(h239.appender().contains("IN: presentationTokenIndicateOwner(6) { }"));
    EXPECT_TRUE(h239.appender().contains("IN: presentationTokenRelease(5) { }"));
    engine.stop();
}

// A peer that names itself Vorlix is served in RFC 4796 mode: its
// re-INVITEs that turn the presentation to sendonly and back reach the
// token handler as the remote's request and release.
TEST(TokenOverInfo, Rfc4796PeerDrivesTheTokenByDirection) {
    if (!sipp_test::hasSipp()) GTEST_SKIP() << "sipp is not installed";
    SipEngine engine(SipEngine::config(), fastTiming(100));
    engine.presentation = true;
    ASSERT_EQ(engine.start(), 0);

    // Builds the same presentation offer with the given a= direction line added.
    auto offer = [](const char* direction) {
        return uac::offer(std::string("      m=video [media_port+2] RTP/AVP 34\n"
                                      "      a=rtpmap:34 H263/90000\n"
                                      "      a=content:slides\n      a=") +
                          direction + "\n");
    };
    // Added to every INVITE of the scenario; the test's comment says this peer is served in RFC
    // 4796 mode.
    const std::string agent = "      User-Agent: Vorlix sipp\n";
    // Scenario: a sendrecv INVITE whose answer must keep the video and slides, then a sendonly
    // re-INVITE and a sendrecv one, each ACKed, with 300 ms pauses, then a BYE.
    const std::string xml =
        uac::head("rfc4796") + uac::invite(agent, offer("sendrecv")) +
        uac::answered(uac::check("video", "m=video [0-9]+ RTP/AVP 34") + uac::check("slides", "a=content:slides")) +
        uac::references("video,slides") + uac::ack(1, true) +
        uac::request("INVITE", 2, true, agent, "application/sdp", offer("sendonly")) + uac::answered() +
        uac::ack(2, true) + uac::pause(300) +
        uac::request("INVITE", 3, true, agent, "application/sdp", offer("sendrecv")) + uac::answered() +
        uac::ack(3, true) + uac::pause(300) + uac::request("BYE", 4, true) + uac::recv("200") + uac::kTail;
    tls_test::TempDir dir;
    const std::string path = dir.file("rfc4796.xml");
    ASSERT_TRUE(tls_test::writeFile(path, xml));

    LogCapture h239("H239");
    int exitCode = -1;
    // Run synchronously, since nothing has to be done during the call.
    const std::string out = runSipp(engine.port(), path, dir, exitCode);
    EXPECT_EQ(exitCode, 0) << out << "\n" << tls_test::readFile(dir.file("messages.log"));
    ASSERT_EQ(engine.calls.count(), 1u);
    auto* call = dynamic_cast<TlcCallSIP*>(engine.calls.all()[0]);
    ASSERT_NE(call, nullptr);
    EXPECT_EQ(call->getH239EmulationMode(), TlcCallSIP::H239_EMU_MODE_RFC_4796);
    std::vector<std::string> received;
    // Keeps only the message text after |IN: on each line.
    for (const std::string& line : h239.appender().lines())
        if (line.find("|IN: ") != std::string::npos) received.push_back(line.substr(line.find("|IN: ") + 5));
    // Exactly two messages, in this order: the request from the sendonly re-INVITE, the release
    // from the return to sendrecv.
    EXPECT_EQ(received, (std::vector<std::string>{"presentationTokenRequest(3) { }", "presentationTokenRelease(5) { }"}));
    engine.stop();
}
