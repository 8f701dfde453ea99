// Audio of a real engine (vorlixd: sine microphone, WAV speaker) in calls to
// sipp on 127.0.0.1: its own RTP echoed back, G.711 files played at it, and
// a python3 RTP sender shaping sequence gaps, the wrap, marker and SSRC.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "base/tests/support/TempDir.h"
#include "engine/tests/support/SippUas.h"
#include "engine/tests/support/VorlixdEngine.h"
#include "engine/tests/support/WavFile.h"
#include "net/tests/support/tls_support.h"

namespace {

// Calls the UAS at sipPort for some seconds with a 440 Hz microphone and
// returns what the speaker heard; more are further vorlixd options.
std::vector<int16_t> callAndListen(TempDir& dir, int sipPort, ChildProcess& uas,
                                   const std::vector<std::string>& more = {}, const std::string& seconds = "3") {
    Engine a;
    const std::string wav = dir / "a.wav";
    std::vector<std::string> args = {"--root", dir / "a", "--sip-port", std::to_string(tls_test::freePort()),
                                     "--tone", "440", "--speaker-wav", wav, "--call",
                                     "sip:uas@127.0.0.1:" + std::to_string(sipPort), "--duration", seconds};
    args.insert(args.end(), more.begin(), more.end());
    if (!a.start(args)) {
        ADD_FAILURE() << a.child.output();
        return {};
    }
    EXPECT_EQ(a.child.wait(40000), 0) << a.child.output();
    EXPECT_TRUE(a.waitEvent("CALL_EVENT_STATE_CONNECTED", 1000)) << a.child.output();
    EXPECT_TRUE(a.waitEvent("CALL_EVENT_STATE_TERMINATED", 1000)) << a.child.output();
    EXPECT_EQ(uas.wait(20000), 0) << uas.output();
    return readWav16(wav);
}

// Starts a python3 RTP peer and waits until it says "listening": its ports
// are bound before the call can send to them.
bool startPeer(ChildProcess& peer, const char* script, const std::vector<std::string>& args) {
    std::vector<std::string> all = {"timeout", "60", "/usr/bin/python3", "-W", "ignore", "-c", script};
    all.insert(all.end(), args.begin(), args.end());
    return peer.start(all) && peer.waitOutput("listening", 20000);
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

// A UAS answering with one G.711 payload type and its audio at mediaPort
// ("[media_port]" for sipp's own), running afterAck once the call is up.
std::string uasScenario(int payloadType, const std::string& mediaPort, const std::string& afterAck) {
    const std::string pt = std::to_string(payloadType);
    const std::string name = payloadType == 8 ? "PCMA" : "PCMU";
    return sippUasScenario("m=audio " + mediaPort + " RTP/AVP " + pt + "\na=rtpmap:" + pt + " " + name + "/8000\n",
                           afterAck, 20000);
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
        std::ofstream(scenario) << uasScenario(c.payloadType, "[media_port]",
                                              "<nop><action><exec rtp_stream=\"" + tone + ",1," +
                                                  std::to_string(c.payloadType) + "\"/></action></nop>");
        const int port = tls_test::freePort();
        ChildProcess uas;
        ASSERT_TRUE(uas.start({"timeout", "60", "sipp", "-sf", scenario, "-i", "127.0.0.1", "-p", std::to_string(port),
                               "-mp", std::to_string(tls_test::freePort()), "-m", "1"}));
        const std::vector<int16_t> heard = callAndListen(dir, port, uas);
        EXPECT_GE(toneSeconds(heard, 1000, 440), 2.0);
    }
}

// Sends 1000 Hz µ-law at the engine once its first packet tells where it
// listens, every 20 ms: seq 65500 up by one; a step of 2 at 65520 -> 65522;
// through the wrap 65535 -> 0; at #20 a step of 5 (#25); then a step of 4
// whose timestamps leave 90 ms missing (#29); the marker on #40; then a new
// SSRC from #1000. Each entry: sequence step, timestamp step, marker.
constexpr const char* kRtpSender = R"(
import audioop, math, socket, struct, sys, time
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind(("127.0.0.1", int(sys.argv[1])))
s.settimeout(20)
print("listening", flush=True)
_, peer = s.recvfrom(2048)
pcm = b"".join(struct.pack("<h", int(8000 * math.sin(2 * math.pi * 1000 * i / 8000))) for i in range(160))
payload = audioop.lin2ulaw(pcm, 2)
steps = [(1, 160, 0)] * 20 + [(2, 320, 0)] + [(1, 160, 0)] * 34 + [(5, 800, 0)] + [(4, 960, 0)]
steps += [(1, 160, 0)] * 10 + [(1, 160, 1)] + [(1, 160, 0)] * 10
seq, ts, ssrc, sent = 65500, 1000, 0x1234, 0
def send(marker):
    global sent
    s.sendto(struct.pack("!BBHII", 0x80, 0x80 * marker, seq, ts, ssrc) + payload, peer)
    sent += 1
    time.sleep(0.02)
send(0)
for dseq, dts, marker in steps:
    seq, ts = (seq + dseq) & 0xFFFF, (ts + dts) & 0xFFFFFFFF
    send(marker)
seq, ssrc = 1000, 0x5678
for _ in range(40):
    send(0)
    seq, ts = seq + 1, ts + 160
print("sent", sent)
)";

size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

TEST(AudioSipp, SequenceGapsWrapMarkerAndNewSsrcFromAnRtpFixture) {
    TempDir dir;
    const int mediaPort = tls_test::freePort();
    ChildProcess sender;
    ASSERT_TRUE(startPeer(sender, kRtpSender, {std::to_string(mediaPort)})) << sender.output();
    const std::string scenario = dir / "answer.xml";
    std::ofstream(scenario) << uasScenario(0, std::to_string(mediaPort), "");
    const int port = tls_test::freePort();
    ChildProcess uas;
    ASSERT_TRUE(uas.start({"timeout", "60", "sipp", "-sf", scenario, "-i", "127.0.0.1", "-p", std::to_string(port),
                           "-mp", std::to_string(tls_test::freePort()), "-m", "1"}));
    const std::string log = dir / "engine.log";
    const std::vector<int16_t> heard =
        callAndListen(dir, port, uas, {"--log", log, "--log-level", "INFO"}, "4");
    EXPECT_EQ(sender.wait(20000), 0) << sender.output();
    EXPECT_NE(sender.output().find("sent 119"), std::string::npos) << sender.output();
    std::ifstream f(log);
    const std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    // The step of 2 loses one 20 ms packet, concealed (a G.711 frame is one
    // millisecond); the step of 5 and the 90 ms gap are played as they
    // come, unlogged; the wrap is the next packet; the marker and the new
    // SSRC start new streams.
    EXPECT_EQ(count(text, "RTP gap (1 packets; 20 millis). Will try to conceal 20 frames (20 millis)."), 1u) << text;
    EXPECT_EQ(count(text, "RTP gap"), 1u) << text;
    EXPECT_EQ(count(text, "Audio stream marker is set in #40."), 1u) << text;
    EXPECT_EQ(count(text, "Audio stream marker"), 1u) << text;
    EXPECT_EQ(count(text, "New audio stream detected in #65500."), 1u) << text;
    EXPECT_EQ(count(text, "New audio stream detected in #1000."), 1u) << text;
    EXPECT_EQ(count(text, "New audio stream detected"), 2u) << text;
    EXPECT_EQ(count(text, "is too big"), 0u) << text;
    EXPECT_GE(toneSeconds(heard, 1000, 440), 1.5);
}

// The peer of a call sends 1000 Hz µ-law every 20 ms for four seconds once
// the engine's first packet tells where it listens; from the second second
// a stranger on another port sends a 2000 Hz stream of its own at five
// times that rate, for two seconds.
constexpr const char* kForeignFlood = R"(
import audioop, math, socket, struct, sys, time
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind(("127.0.0.1", int(sys.argv[1])))
s.settimeout(20)
print("listening", flush=True)
_, peer = s.recvfrom(2048)
stranger = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
def tone(hz):
    pcm = b"".join(struct.pack("<h", int(8000 * math.sin(2 * math.pi * hz * i / 8000))) for i in range(160))
    return audioop.lin2ulaw(pcm, 2)
mine, theirs = tone(1000), tone(2000)
seq, ts, fseq, fts = 100, 1000, 5000, 90000
start = time.monotonic()
for n in range(200):
    s.sendto(struct.pack("!BBHII", 0x80, 0, seq, ts, 0x1234) + mine, peer)
    seq, ts = seq + 1, ts + 160
    if 50 <= n < 150:
        for _ in range(5):
            stranger.sendto(struct.pack("!BBHII", 0x80, 0, fseq, fts, 0x9999) + theirs, peer)
            fseq, fts = fseq + 1, fts + 160
    time.sleep(max(0, start + (n + 1) * 0.02 - time.monotonic()))
print("done")
)";

TEST(AudioSipp, AStrangersStreamIsNotPlayedAndThePeersToneGoesOn) {
    TempDir dir;
    const int mediaPort = tls_test::freePort();
    ChildProcess sender;
    ASSERT_TRUE(startPeer(sender, kForeignFlood, {std::to_string(mediaPort)})) << sender.output();
    const std::string scenario = dir / "answer.xml";
    std::ofstream(scenario) << uasScenario(0, std::to_string(mediaPort), "");
    const int port = tls_test::freePort();
    ChildProcess uas;
    ASSERT_TRUE(uas.start({"timeout", "60", "sipp", "-sf", scenario, "-i", "127.0.0.1", "-p", std::to_string(port),
                           "-mp", std::to_string(tls_test::freePort()), "-m", "1"}));
    const std::string log = dir / "engine.log";
    const std::vector<int16_t> heard = callAndListen(dir, port, uas, {"--log", log, "--log-level", "INFO"}, "5");
    EXPECT_EQ(sender.wait(20000), 0) << sender.output();
    std::ifstream f(log);
    const std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    // The peer's four seconds, less the set-up and the jitter buffer's start;
    // none of the stranger's.
    EXPECT_GE(toneSeconds(heard, 1000, 2000), 3.0);
    EXPECT_LE(toneSeconds(heard, 2000, 1000), 0.1);
    EXPECT_EQ(count(text, "SSRC change"), 0u);
    EXPECT_EQ(count(text, "New audio stream detected"), 1u) << text;
    // 500 packets dropped, a few lines said so.
    EXPECT_GE(count(text, "from foreign source"), 1u) << text;
    EXPECT_LE(count(text, "from foreign source"), 10u) << text;
}

// The peer sends 1000 Hz µ-law every 20 ms from its first media port once
// the engine's first packet tells where it listens. A second on, it lets
// the re-INVITE that names its second port go: sipp, its 3PCC twin on
// argv[3], sends it the call's Call-ID and waits for it to come back. It
// sends from the second port once the engine's audio arrives there: 4.5 s
// in all, the last 1.5 s at least from the second port.
constexpr const char* kMovingPeer = R"(
import audioop, math, socket, struct, sys, time
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind(("127.0.0.1", int(sys.argv[1])))
s.settimeout(20)
moved = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
moved.bind(("127.0.0.1", int(sys.argv[2])))
moved.setblocking(False)
listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
listener.bind(("127.0.0.1", int(sys.argv[3])))
listener.listen(1)
listener.settimeout(20)
print("listening", flush=True)
twin, _ = listener.accept()
twin.settimeout(20)
_, peer = s.recvfrom(2048)
pcm = b"".join(struct.pack("<h", int(8000 * math.sin(2 * math.pi * 1000 * i / 8000))) for i in range(160))
payload = audioop.lin2ulaw(pcm, 2)
seq, ts, n, fromSecond, use = 100, 1000, 0, 0, s
start = time.monotonic()
while n < 225 or fromSecond < 75:
    use.sendto(struct.pack("!BBHII", 0x80, 0, seq, ts, 0x1234) + payload, peer)
    seq, ts, n = seq + 1, ts + 160, n + 1
    fromSecond += use is moved
    if n == 50:
        # sipp ends a twin command with ESC.
        command = b""
        while not command.endswith(b"\x1b"):
            part = twin.recv(2048)
            if not part:
                sys.exit("sipp closed the twin socket")
            command += part
        twin.sendall(command)
    if use is s:
        try:
            moved.recvfrom(2048)
            use = moved
        except BlockingIOError:
            pass
    if n == 1000:
        sys.exit("the engine's audio never came to the second port")
    time.sleep(max(0, start + n * 0.02 - time.monotonic()))
print("done", n - fromSecond, fromSecond)
)";

// Answers with media at firstPort, then moves it to secondPort by a
// re-INVITE of its own once its 3PCC twin (the peer) sends back the Call-ID
// it was given after the ACK.
std::string movingUasScenario(int firstPort, int secondPort) {
    const std::string sdp = R"(v=0
o=user1 53655765 2353687637 IN IP[local_ip_type] [local_ip]
s=-
c=IN IP[media_ip_type] [media_ip]
t=0 0
m=audio )";
    const std::string media = R"( RTP/AVP 0
a=rtpmap:0 PCMU/8000
)";
    return R"(<?xml version="1.0" encoding="ISO-8859-1" ?>
<scenario name="moving uas">
  <recv request="INVITE" timeout="30000">
    <action>
      <ereg regexp=".*" search_in="hdr" header="From:" assign_to="remote_from"/>
      <ereg regexp="sip:[^&gt;]*" search_in="hdr" header="Contact:" assign_to="remote_contact"/>
    </action>
  </recv>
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

)" + sdp + std::to_string(firstPort) + media + R"(]]></send>
  <recv request="ACK" timeout="10000"/>
  <sendCmd><![CDATA[
Call-ID: [call_id]

]]></sendCmd>
  <recvCmd timeout="20000"/>
  <send retrans="500"><![CDATA[
INVITE [$remote_contact] SIP/2.0
Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]
From: <sip:uas@[local_ip]:[local_port]>;tag=[pid]SIPpTag01[call_number]
To:[$remote_from]
Call-ID: [call_id]
CSeq: 1 INVITE
Contact: <sip:[local_ip]:[local_port];transport=[transport]>
Max-Forwards: 70
Content-Type: application/sdp
Content-Length: [len]

)" + sdp + std::to_string(secondPort) + media + R"(]]></send>
  <recv response="100" optional="true"/>
  <recv response="200" timeout="10000"/>
  <send><![CDATA[
ACK [$remote_contact] SIP/2.0
Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]
From: <sip:uas@[local_ip]:[local_port]>;tag=[pid]SIPpTag01[call_number]
To:[$remote_from]
Call-ID: [call_id]
CSeq: 1 ACK
Max-Forwards: 70
Content-Length: 0

]]></send>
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

TEST(AudioSipp, APeerThatMovesByReInviteIsFollowed) {
    TempDir dir;
    const int firstPort = tls_test::freePort(), secondPort = tls_test::freePort(), twinPort = tls_test::freePort();
    ChildProcess sender;
    ASSERT_TRUE(startPeer(sender, kMovingPeer,
                          {std::to_string(firstPort), std::to_string(secondPort), std::to_string(twinPort)}))
        << sender.output();
    const std::string scenario = dir / "moving.xml";
    std::ofstream(scenario) << movingUasScenario(firstPort, secondPort);
    const int port = tls_test::freePort();
    ChildProcess uas;
    ASSERT_TRUE(uas.start({"timeout", "60", "sipp", "-sf", scenario, "-i", "127.0.0.1", "-p", std::to_string(port),
                           "-mp", std::to_string(tls_test::freePort()), "-3pcc",
                           "127.0.0.1:" + std::to_string(twinPort), "-m", "1"}));
    const std::string log = dir / "engine.log";
    const std::vector<int16_t> heard = callAndListen(dir, port, uas, {"--log", log, "--log-level", "INFO"}, "6");
    EXPECT_EQ(sender.wait(20000), 0) << sender.output();
    EXPECT_TRUE(sender.waitOutput("done", 1000)) << sender.output();
    std::ifstream f(log);
    const std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    EXPECT_EQ(count(text, "Configuring reflective RTP to 127.0.0.1:" + std::to_string(secondPort)), 1u) << text;
    EXPECT_EQ(count(text, "from foreign source"), 0u) << text;
    // Heard from both ports: the tone goes on across the move.
    EXPECT_GE(toneSeconds(heard, 1000, 440), 3.5);
}

}  // namespace
