// tshark as an independent reader of a cancelled incoming call and of our
// transfer: sipp calls the engine and cancels while it rings, then the
// engine calls sipp and transfers the call by REFER, whose progress comes
// back in NOTIFYs. Every message must dissect as SIP without a malformed
// packet, and the NOTIFY bodies as sipfrag. Skipped where capturing on the
// loopback interface is not permitted.
#include <gtest/gtest.h>

#include <future>
#include <string>
#include <vector>

#include "sip/tests/support/SipCapture.h"
#include "sip/tests/support/SipEngine.h"
#include "sip/tests/support/SippClient.h"
#include "sip/tests/support/SippScenario.h"
#include "telephony/call/TlcMethodContext.h"

using namespace sip_test;

namespace {

// sipp with a scenario file, bounded; its output and exit code.
std::string runSipp(const std::vector<std::string>& args, const tls_test::TempDir& dir, int* exitCode) {
    std::vector<std::string> a{"timeout", "30", "sipp"};
    a.insert(a.end(), args.begin(), args.end());
    a.insert(a.end(), {"-i", "127.0.0.1", "-mp", std::to_string(freeSipPort()), "-t", "u1", "-m", "1", "-nostdin",
                       "-timeout", "25s", "-timeout_error", "-trace_err", "-error_file", dir.file("errors.log")});
    return tls_test::runCommand(a, exitCode) + tls_test::readFile(dir.file("errors.log"));
}

}  // namespace

TEST(SipIncomingCapture, CancelAndTransferDissect) {
    if (!hasCaptureTools()) GTEST_SKIP() << "sipp, dumpcap or tshark missing";
    SipEngine engine(SipEngine::config(), fastTiming(100));
    engine.ringOnly = true;
    ASSERT_EQ(engine.start(), 0);
    const int ours = engine.port();
    const int caller = freeSipPort();
    const int callee = freeSipPort();
    tls_test::TempDir dir;
    LoopbackCapture capture;
    const std::string why = capture.start({ours, caller, callee}, dir.file("calls.pcap"));
    if (!why.empty()) GTEST_SKIP() << why;

    // sipp calls and cancels while we ring.
    tls_test::writeFile(dir.file("cancel.xml"), uac::cancelWhileRinging());
    int exitCode = -1;
    std::string out = runSipp({"127.0.0.1:" + std::to_string(ours), "-sf", dir.file("cancel.xml"), "-s", "tester",
                               "-p", std::to_string(caller)},
                              dir, &exitCode);
    EXPECT_EQ(exitCode, 0) << out;
    ASSERT_TRUE(engine.waitEvent(0, "idle:")) << engine.listener(0).joined();

    // We call sipp and transfer the call.
    tls_test::writeFile(dir.file("refer.xml"),
                        sc::referServer("INVITE, ACK, BYE, CANCEL, INFO, REFER, NOTIFY",
                                        {"SIP/2.0 100 Trying", "SIP/2.0 180 Ringing", "SIP/2.0 200 OK"}));
    int referExit = -1;
    auto sipp = std::async(std::launch::async, [&] {
        return runSipp({"-sf", dir.file("refer.xml"), "-p", std::to_string(callee)}, dir, &referExit);
    });
    ASSERT_TRUE(waitFor([&] { return isPortHeld(callee); })) << "sipp does not listen";
    TlcCall* call = engine.endpoint.makeCall("sip:service@127.0.0.1:" + std::to_string(callee) + ";transport=udp");
    ASSERT_NE(call, nullptr);
    ASSERT_TRUE(engine.waitEvent(1, "connected:")) << engine.listener(1).joined();
    auto context = std::make_unique<TlcMethodContext>(TlcCall_Transfer);
    context->text = "sip:carol@127.0.0.1:5999";
    call->postCommand(std::move(context));
    ASSERT_TRUE(waitFor([&] { return capture.fields("sip.Method == \"NOTIFY\"", {"frame.number"}).size() >= 3; },
                        15000));
    call->drop(TlcCall::CALLSTATEMODE_DISCONNECTED_LOCAL);
    ASSERT_TRUE(engine.waitEvent(1, "idle:")) << engine.listener(1).joined();
    out = sipp.get();
    EXPECT_EQ(referExit, 0) << out;
    capture.stop();

    EXPECT_TRUE(capture.faults().empty());
    std::string all;
    for (const std::string& line : capture.fields("sip", {"sip.Method", "sip.Status-Code", "sip.CSeq.method"}))
        all += line + "\n";
    for (const char* row : {"CANCEL\t\tCANCEL", "\t200\tCANCEL", "\t487\tINVITE", "ACK\t\tACK", "REFER\t\tREFER",
                            "\t202\tREFER", "NOTIFY\t\tNOTIFY", "\t200\tNOTIFY"})
        EXPECT_NE(all.find(row), std::string::npos) << row << " in\n" << all;
    // Each NOTIFY body read as a sipfrag status line.
    const std::vector<std::string> frags = capture.fields("sipfrag", {"sipfrag.line"});
    ASSERT_EQ(frags.size(), 3u) << all;
    EXPECT_EQ(frags[0], "SIP/2.0 100 Trying");
    EXPECT_EQ(frags[2], "SIP/2.0 200 OK");
}
