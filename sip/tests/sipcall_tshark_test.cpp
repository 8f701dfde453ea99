// tshark as an independent reader of one whole call: the engine calls
// sipp's built-in server over loopback UDP while dumpcap captures the
// signalling; every message must dissect as SIP without a malformed
// packet, and the INVITE's and the 200's bodies as SDP. Skipped where
// capturing on the loopback interface is not permitted.
#include <gtest/gtest.h>

#include <future>
#include <string>
#include <vector>

#include "sip/tests/support/SipCapture.h"
#include "sip/tests/support/SipEngine.h"

using namespace sip_test;

TEST(SipCallCapture, EveryMessageDissectsAsSipWithSdpBodies) {
    if (!hasCaptureTools()) GTEST_SKIP() << "sipp, dumpcap or tshark missing";
    SipEngine engine(SipEngine::config(), SIPTiming());
    engine.video = true;
    ASSERT_EQ(engine.start(), 0);
    const int ours = engine.port();
    const int sippPort = freeSipPort();
    tls_test::TempDir dir;
    LoopbackCapture capture;
    const std::string why = capture.start({ours, sippPort}, dir.file("call.pcap"));
    if (!why.empty()) GTEST_SKIP() << why;

    int sippExit = -1;
    const std::string uas = sipp_test::uasScenarioFile(dir.path());
    auto sipp = std::async(std::launch::async, [&] {
        return tls_test::runCommand({"timeout", "30", "sipp", "-sf", uas, "-i", "127.0.0.1", "-p",
                                     std::to_string(sippPort), "-mp", std::to_string(freeSipPort()), "-t", "u1", "-m",
                                     "1", "-nostdin", "-timeout", "25s", "-timeout_error", "-trace_err",
                                     "-error_file", dir.file("errors.log")},
                                    &sippExit);
    });
    ASSERT_TRUE(waitFor([&] { return isPortHeld(sippPort); })) << "sipp does not listen";
    ASSERT_TRUE(engine.endpoint.makeCall("sip:service@127.0.0.1:" + std::to_string(sippPort) + ";transport=udp"));
    ASSERT_TRUE(engine.waitEvent(0, "connected:")) << engine.listener(0).joined();
    engine.calls.all()[0]->drop(TlcCall::CALLSTATEMODE_DISCONNECTED_LOCAL);
    ASSERT_TRUE(engine.waitEvent(0, "idle:")) << engine.listener(0).joined();
    const std::string sippOut = sipp.get();
    EXPECT_EQ(sippExit, 0) << sippOut << tls_test::readFile(dir.file("errors.log"));
    capture.stop();

    EXPECT_TRUE(capture.faults().empty());

    // The requests and answers in order, each "method|status|cseq method|sdp".
    std::vector<std::string> messages;
    for (const std::string& line :
         capture.fields("sip", {"sip.Method", "sip.Status-Code", "sip.CSeq.method", "sdp.version"}))
        messages.push_back(line);
    std::string all;
    for (const std::string& m : messages) all += m + "\n";
    auto has = [&](const std::string& row) {
        for (const std::string& m : messages)
            if (m == row) return true;
        return false;
    };
    EXPECT_TRUE(has("INVITE\t\tINVITE\t0")) << all;
    EXPECT_TRUE(has("\t200\tINVITE\t0")) << all;
    EXPECT_TRUE(has("ACK\t\tACK\t")) << all;
    EXPECT_TRUE(has("BYE\t\tBYE\t")) << all;
}
