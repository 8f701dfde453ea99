// The reference calls on one machine: vorlixd against sipp and against a
// second vorlixd, each started and stopped here on 127.0.0.1.
#include <gtest/gtest.h>
#include <signal.h>

#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include "base/tests/support/TempDir.h"
#include "base/tests/support/Wait.h"
#include "codec/tests/support/AudioProbe.h"
#include "engine/tests/support/ApiClient.h"
#include "engine/tests/support/ChildProcess.h"
#include "engine/tests/support/VorlixdOutput.h"
#include "engine/tests/support/VorlixdEngine.h"
#include "engine/tests/support/WavFile.h"
#include "engine/vorlixd/VorlixDaemon.h"
#include "net/tests/support/sipp_support.h"

namespace {

// The outer timeout ends a hung sipp after 40 seconds; rc receives the exit status of the whole
// command.
std::string sipp(const std::vector<std::string>& args, int* rc) {
    std::vector<std::string> full = {"timeout", "40", "sipp"};
    full.insert(full.end(), args.begin(), args.end());
    return tls_test::runCommand(full, rc);
}

TEST(Scenario, C_SippCallsAnAutoansweringEngineAndHangsUp) {
    TempDir dir;
    const int port = tls_test::freePort();
    Engine b;
    ASSERT_TRUE(b.start({"--root", dir / "b", "--sip-port", std::to_string(port), "--autoanswer", "--speaker-wav",
                         dir / "b.wav"}))
        << b.child.output();
    int rc = -1;
    // A single call (-m 1) from sipp's built-in client scenario that stays up for one second (-d
    // 1000), with free ports for signalling and media.
    const std::string out = sipp({"-sn", "uac", "-i", "127.0.0.1", "-p", std::to_string(tls_test::freePort()), "-mp",
                                  std::to_string(tls_test::freePort()), "-m", "1", "-d", "1000", "-timeout", "30",
                                  "127.0.0.1:" + std::to_string(port)},
                                 &rc);
    // An exit status of 0 means sipp counted its one call as successful.
    EXPECT_EQ(rc, 0) << out;
    EXPECT_TRUE(b.waitEvent("CALL_EVENT_STATE_CONNECTED")) << b.child.output();
    EXPECT_TRUE(b.waitEvent("CALL_EVENT_STATE_TERMINATED")) << b.child.output();
    // sipp hangs up with a BYE, so B reports a normal disconnection.
    EXPECT_EQ(notificationField(b.child.output(), "CALL_EVENT_STATE_DISCONNECTED", "detailName"),
              "CALL_EVENT_DETAIL_DISCONNECTED_NORMAL");
    EXPECT_EQ(b.stop(), 0);
}

TEST(Scenario, B_TwoEnginesCallEachOtherAndHearEachOthersTone) {
    TempDir dir;
    const int portB = tls_test::freePort();
    Engine b;
    ASSERT_TRUE(b.start({"--root", dir / "b", "--sip-port", std::to_string(portB), "--autoanswer", "--tone", "880",
                         "--speaker-wav", dir / "b.wav"}))
        << b.child.output();
    Engine a;
    ASSERT_TRUE(a.start({"--root", dir / "a", "--sip-port", std::to_string(tls_test::freePort()), "--tone", "440",
                         "--speaker-wav", dir / "a.wav", "--call", "sip:b@127.0.0.1:" + std::to_string(portB),
                         "--duration", "3"}))
        << a.child.output();
    // A stops on its own after the three-second call, so waiting for it to exit marks the end of
    // the call.
    EXPECT_EQ(a.child.wait(40000), 0) << a.child.output();
    for (Engine* e : {&a, &b}) {
        EXPECT_TRUE(e->waitEvent("CALL_EVENT_STATE_CONNECTED")) << e->child.output();
        EXPECT_TRUE(e->waitEvent("CALL_EVENT_STATE_TERMINATED")) << e->child.output();
        const std::string out = e->child.output();
        // In each engine's output the connection comes before the termination.
        EXPECT_LT(out.find("CALL_EVENT_STATE_CONNECTED"), out.find("CALL_EVENT_STATE_TERMINATED"));
    }
    EXPECT_EQ(b.stop(), 0);

    const std::vector<int16_t> heardByA = readWav16(dir / "a.wav"), heardByB = readWav16(dir / "b.wav");
    // About three seconds each way (the first packets and the jitter
    // buffer's start take a little).
    EXPECT_GE(toneSeconds(heardByB, 440, 880), 2.0);
    EXPECT_GE(toneSeconds(heardByA, 880, 440), 2.0);
    // The call lasted three seconds, so more than four seconds of tone would mean audio from
    // outside the call.
    EXPECT_LE(toneSeconds(heardByB, 440, 880), 4.0);
}

TEST(Scenario, A_BroadcastEngineCallsSippEchoThroughTheLocalApi) {
    TempDir dir;
    // The SNMP agent stand-in.
    ChildProcess traps;
    ASSERT_TRUE(traps.start({"timeout", "90", "/usr/bin/python3", VORLIX_TEST_DATA "/trap_recorder.py"}));
    // Waiting for the newline as well ensures the whole port number has been printed before it is
    // parsed.
    ASSERT_TRUE(traps.waitOutput("PORT ", 10000) && traps.waitOutput("\n", 10000));
    const int trapPort = std::atoi(traps.output().c_str() + traps.output().find("PORT ") + 5);
    // A registrar and the echoing far end.
    const int registrarPort = tls_test::freePort(), echoPort = tls_test::freePort();
    ChildProcess registrar, echo;
    // -m 1000 lets this sipp answer every REGISTER and refresh during the test instead of quitting
    // after the first.
    ASSERT_TRUE(registrar.start({"timeout", "60", "sipp", "-sf", VORLIX_TEST_DATA "/registrar.xml", "-i", "127.0.0.1",
                                 "-p", std::to_string(registrarPort), "-m", "1000", "-deadcall_wait", "0"}));
    // -rtp_echo returns A's RTP to it, and -m 1 makes this sipp exit after its one call, which is
    // what is waited for later.
    ASSERT_TRUE(echo.start({"timeout", "60", "sipp", "-sf", sipp_test::uasScenarioFile(dir.str()), "-rtp_echo", "-i",
                            "127.0.0.1", "-p", std::to_string(echoPort), "-mp", std::to_string(tls_test::freePort()),
                            "-m", "1"}));

    // Engine A's configuration: the defaults plus the registrar.
    const std::string root = dir / "a";
    const std::string cfg = root + "/Library/Vorlix/cfg/Vorlix.ini";
    // A non-empty result is taken as a prepared configuration directory.
    ASSERT_TRUE(VorlixDaemon::prepareRoot(root + "/Library/Vorlix/cfg").size());
    // SIP over UDP only, no H.323, a sine microphone, a WAV speaker, no camera, and the sipp
    // registrar on its free port.
    ASSERT_TRUE(VorlixDaemon::updateKeys(
        cfg, "VORLIX",
        {{"curSIP_alias", "a@127.0.0.1"}, {"curUseH323", "0"}, {"curSIP_useUDP", "1"}, {"curSIP_useTCP", "0"},
         {"micDevice", "Sine Microphone"}, {"speakerDevice", "WAV Speaker"}, {"cameraDevice", "-"},
         {"curSIP_useRegistrar", "1"}, {"curSIP_registrar", "127.0.0.1"},
         {"curSIP_customportRegistrar", std::to_string(registrarPort)}}));

    Engine a;
    // --http-port 0 leaves the port to the engine; the port actually used is read from its
    // notification below.
    ASSERT_TRUE(a.start({"--root", root, "--mode", "broadcast", "--http-port", "0", "--trap-port",
                         std::to_string(trapPort), "--sip-port", std::to_string(tls_test::freePort()),
                         "--speaker-wav", dir / "a.wav"}))
        << a.child.output();
    ASSERT_TRUE(a.child.waitOutput("httpApiNotification", 10000));
    const int port = std::atoi(notificationField(a.child.output(), "httpApiNotification", "port").c_str());
    const std::string token = readToken(notificationField(a.child.output(), "httpApiNotification", "tokenFile"));
    auto api = [&](const std::string& q) { return curlGet(port, q, token); };
    // For a body holding "value=4\r\n" this returns "4"; a body without "value=" gives "ERR".
    auto node = [&](const std::string& name) {
        const HttpAnswer r = api("/processor?api=snmpGet&name=brantelVorlixBroadcast" + name);
        const size_t at = r.body.find("value=");
        return at == std::string::npos ? std::string("ERR") : r.body.substr(at + 6, r.body.find('\r', at) - at - 6);
    };

    // Registered at the registrar: SIP status 4 and its trap.
    EXPECT_TRUE(waitFor([&] { return node("SipStatus") == "4"; }, 20000)) << node("SipStatus");
    EXPECT_TRUE(traps.waitOutput("trapName=tSipStatus&var.0.name=brantelVorlixBroadcastSipStatus&var.0.value=4", 5000))
        << traps.output();

    const std::string dial = "sip:svc@127.0.0.1:" + std::to_string(echoPort);
    ASSERT_TRUE(api("/status?cmd=makeCall&line=0&dialStr=" + dial).has("res=OK"));
    ASSERT_TRUE(a.waitEvent("CALL_EVENT_STATE_CONNECTED")) << a.child.output();
    HttpAnswer list = api("/status?cmd=listCalls");
    EXPECT_TRUE(list.has("callsCount=1\r\n")) << list.body;
    EXPECT_TRUE(list.has("call.0.state=CALLSTATE_CONNECTED\r\n")) << list.body;
    EXPECT_TRUE(list.has("call.0.stack=SIP\r\n")) << list.body;
    EXPECT_TRUE(list.has("call.0.remoteID=" + dial)) << list.body;
    EXPECT_TRUE(traps.waitOutput("trapName=tCallConnection", 5000)) << traps.output();
    // The echoed tone comes back to A's speaker.
    EXPECT_TRUE(waitFor([&] { return readWav16(dir / "a.wav").size() > 2u * kSpeakerRate; }, 15000));
    // The media the call negotiated: audio both ways, in the one format
    // sipp's answer offers (PCMU), at G.711's rate (64 kbit/s of payload and
    // the RTP headers; what the monitor saw in its last second).
    auto value = [](const HttpAnswer& l, const std::string& key) {
        const size_t at = l.body.find("call.0." + key + "=");
        if (at == std::string::npos) return std::string("?");
        // The 8 is the seven characters of "call.0." plus the "="; for "receiveCodecs" the value
        // starts 21 characters after the match.
        const size_t from = at + key.size() + 8;
        return l.body.substr(from, l.body.find('\r', from) - from);
    };
    // Polled, because the bitrates stay 0 until the monitor has counted a second of traffic.
    const bool media = waitFor(
        [&] {
            list = api("/status?cmd=listCalls");
            return value(list, "transmitMediaType") == "A" && value(list, "receiveMediaType") == "A" &&
                   value(list, "receiveCodecs") == "G711U" && std::atoi(value(list, "curReceiveBitrate").c_str()) > 0 &&
                   std::atoi(value(list, "curTransmitBitrate").c_str()) > 0;
        },
        5000);
    EXPECT_TRUE(media) << list.body;
    EXPECT_EQ(value(list, "transmitCodecs"), "G711U") << list.body;
    for (const char* key : {"curTransmitBitrate", "curReceiveBitrate"}) {
        const int bps = std::atoi(value(list, key).c_str());
        // A broad band around G.711's 64 kbit/s plus RTP headers, allowing for a partly filled
        // second.
        EXPECT_GE(bps, 40000) << key;
        EXPECT_LE(bps, 120000) << key;
    }
    EXPECT_TRUE(api("/status?cmd=dropCall").has("res=OK"));
    EXPECT_TRUE(a.waitEvent("CALL_EVENT_STATE_TERMINATED")) << a.child.output();
    // The echo sipp exits with 0 once its single call has ended.
    EXPECT_EQ(echo.wait(20000), 0) << echo.output();
    // Every disconnection is a "failure" trap, with the detail A reported.
    const std::string detail = notificationField(a.child.output(), "CALL_EVENT_STATE_DISCONNECTED", "detailName");
    EXPECT_TRUE(traps.waitOutput("trapName=tCallFailure&var.0.name=brantelVorlixBroadcastCallFailure_reason&var.0."
                                 "value=" + detail,
                                 5000))
        << traps.output();
    EXPECT_TRUE(api("/status?cmd=listCalls").has("callsCount=0"));
    EXPECT_EQ(a.stop(), 0) << a.child.output();

    // Seconds in which the echoed 440 tone dominates the 880 comparison tone.
    EXPECT_GE(toneSeconds(readWav16(dir / "a.wav"), 440, 880), 1.5);
}

}  // namespace
