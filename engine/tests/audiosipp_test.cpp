// Audio of a real engine (vorlixd: sine microphone, WAV speaker) in calls to
// sipp on 127.0.0.1: its own RTP echoed back, and G.711 files played at it.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "base/tests/support/TempDir.h"
#include "engine/tests/support/VorlixdEngine.h"
#include "engine/tests/support/WavFile.h"
#include "net/tests/support/tls_support.h"

namespace {

// Calls the UAS at sipPort for three seconds with a 440 Hz microphone and
// returns what the speaker heard.
std::vector<int16_t> callAndListen(TempDir& dir, int sipPort, ChildProcess& uas) {
    Engine a;
    const std::string wav = dir / "a.wav";
    if (!a.start({"--root", dir / "a", "--sip-port", std::to_string(tls_test::freePort()), "--tone", "440",
                  "--speaker-wav", wav, "--call", "sip:uas@127.0.0.1:" + std::to_string(sipPort), "--duration",
                  "3"})) {
        ADD_FAILURE() << a.child.output();
        return {};
    }
    EXPECT_EQ(a.child.wait(40000), 0) << a.child.output();
    EXPECT_TRUE(a.waitEvent("CALL_EVENT_STATE_CONNECTED", 1000)) << a.child.output();
    EXPECT_TRUE(a.waitEvent("CALL_EVENT_STATE_TERMINATED", 1000)) << a.child.output();
    EXPECT_EQ(uas.wait(20000), 0) << uas.output();
    return readWav16(wav);
}

TEST(AudioSipp, EngineRtpEchoedBySippComesBackAsTheMicrophoneTone) {
    TempDir dir;
    const int port = tls_test::freePort();
    ChildProcess uas;
    ASSERT_TRUE(uas.start({"timeout", "60", "sipp", "-sn", "uas", "-rtp_echo", "-i", "127.0.0.1", "-p",
                           std::to_string(port), "-mp", std::to_string(tls_test::freePort()), "-m", "1"}));
    const std::vector<int16_t> heard = callAndListen(dir, port, uas);
    // Three seconds of the engine's own tone, less the set-up and the
    // jitter buffer's start.
    EXPECT_GE(toneSeconds(heard, 440, 1000), 2.0);
    EXPECT_LE(toneSeconds(heard, 440, 1000), 4.0);
}

// A UAS answering with one G.711 payload type and playing a headerless file
// of it at the caller.
std::string playingUas(int payloadType, const std::string& file) {
    const std::string pt = std::to_string(payloadType);
    const std::string name = payloadType == 8 ? "PCMA" : "PCMU";
    return R"(<?xml version="1.0" encoding="ISO-8859-1" ?>
<scenario name="play">
  <recv request="INVITE" timeout="30000"/>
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
m=audio [media_port] RTP/AVP )" + pt + R"(
a=rtpmap:)" + pt + " " + name + R"(/8000
]]></send>
  <recv request="ACK" timeout="10000"/>
  <nop><action><exec rtp_stream=")" + file + "," + "1," + pt + R"("/></action></nop>
  <recv request="BYE" timeout="20000"/>
  <send><![CDATA[
SIP/2.0 200 OK
[last_Via:]
[last_From:]
[last_To:]
[last_Call-ID:]
[last_CSeq:]
Content-Length: 0

]]></send>
</scenario>
)";
}

TEST(AudioSipp, G711FilePlayedBySippArrivesInTheSpeaker) {
    struct Case {
        const char* name;
        int payloadType;
        const char* soxType;
    };
    for (const Case& c : {Case{"PCMU", 0, "ul"}, Case{"PCMA", 8, "al"}}) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string tone = dir / (std::string("tone.") + c.soxType);
        int rc = -1;
        const std::string made = tls_test::runCommand(
            {"sox", "-n", "-r", "8000", "-c", "1", "-t", c.soxType, tone, "synth", "5", "sine", "1000"}, &rc);
        ASSERT_EQ(rc, 0) << made;
        const std::string scenario = dir / "play.xml";
        std::ofstream(scenario) << playingUas(c.payloadType, tone);
        const int port = tls_test::freePort();
        ChildProcess uas;
        ASSERT_TRUE(uas.start({"timeout", "60", "sipp", "-sf", scenario, "-i", "127.0.0.1", "-p", std::to_string(port),
                               "-mp", std::to_string(tls_test::freePort()), "-m", "1"}));
        const std::vector<int16_t> heard = callAndListen(dir, port, uas);
        EXPECT_GE(toneSeconds(heard, 1000, 440), 2.0);
    }
}

}  // namespace
