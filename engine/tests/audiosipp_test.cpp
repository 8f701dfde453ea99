// Audio of a real engine (vorlixd: sine microphone, WAV speaker) in calls to
// sipp on 127.0.0.1: its own RTP echoed back, G.711 files played at it, and
// a python3 RTP sender shaping sequence gaps, the wrap, marker and SSRC; a
// python3 peer and linphonec whose offers name an IPv6 address.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "base/tests/support/TempDir.h"
#include "base/tests/support/TestPorts.h"
#include "engine/tests/support/SippUas.h"
#include "engine/tests/support/VorlixdEngine.h"
#include "engine/tests/support/WavFile.h"
#include "net/tests/support/sipp_support.h"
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
    ASSERT_TRUE(uas.start({"timeout", "60", "sipp", "-sf", sipp_test::uasScenarioFile(dir.str()), "-rtp_echo", "-i",
                           "127.0.0.1", "-p", std::to_string(port), "-mp", std::to_string(tls_test::freePort()), "-m",
                           "1"}));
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

// A peer on a host with an IPv6 address calls the engine: its offer names
// c=IN IP6 fd00::2, which the engine (IPv4 only) cannot send to, and its
// RTP comes from 127.0.0.1. It sends 1000 Hz µ-law every 20 ms for the
// given seconds and keeps what comes back; it prints the packets it got
// and the seconds of 100 ms blocks in which 440 Hz stands well above
// 1000 Hz. Arguments: the engine's SIP port, its own media port, seconds.
constexpr const char* kIpv6Peer = R"PY(
import audioop, math, re, select, socket, struct, sys, time
ep, rp, seconds = int(sys.argv[1]), int(sys.argv[2]), float(sys.argv[3])
sip = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
sip.bind(("127.0.0.1", 0))
sp = sip.getsockname()[1]
rtp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
rtp.bind(("127.0.0.1", rp))
uri = "sip:vorlixd@127.0.0.1:%d" % ep
def send(method, cseq, branch, to_tag="", body=""):
    head = ["%s %s SIP/2.0" % (method, uri), "Via: SIP/2.0/UDP 127.0.0.1:%d;branch=z9hG4bK-%s" % (sp, branch),
            "Max-Forwards: 70", "From: <sip:peer@127.0.0.1:%d>;tag=peer6" % sp,
            "To: <%s>%s" % (uri, ";tag=" + to_tag if to_tag else ""), "Call-ID: ipv6-peer@127.0.0.1",
            "CSeq: %d %s" % (cseq, method), "Contact: <sip:peer@127.0.0.1:%d>" % sp]
    if body:
        head.append("Content-Type: application/sdp")
    head.append("Content-Length: %d" % len(body))
    sip.sendto(("\r\n".join(head) + "\r\n\r\n" + body).encode(), ("127.0.0.1", ep))
def final(method, cseq, branch, to_tag="", body=""):
    deadline, answered = time.monotonic() + 20, False
    while time.monotonic() < deadline:
        if not answered:
            send(method, cseq, branch, to_tag, body)
        if not select.select([sip], [], [], 0.5)[0]:
            continue
        text = sip.recv(65536).decode(errors="replace")
        if not re.search(r"^CSeq: *%d %s" % (cseq, method), text, re.M | re.I):
            continue
        answered = True
        code = int(text.split()[1])
        if code >= 200:
            return code, text
    sys.exit("no final answer to " + method)
sdp = ("v=0\r\no=peer 1 1 IN IP6 fd00::2\r\ns=-\r\nc=IN IP6 fd00::2\r\nt=0 0\r\n"
       "m=audio %d RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\n" % rp)
code, ok = final("INVITE", 1, "inv", body=sdp)
if code != 200:
    sys.exit("INVITE answered %d" % code)
tag = re.search(r"^To:.*;tag=([^;>\s]+)", ok, re.M | re.I).group(1)
engine_rtp = int(re.search(r"^m=audio (\d+)", ok, re.M).group(1))
send("ACK", 1, "ack", tag)
pcm = b"".join(struct.pack("<h", int(8000 * math.sin(2 * math.pi * 1000 * i / 8000))) for i in range(160))
payload = audioop.lin2ulaw(pcm, 2)
seq, ts, packets, heard = 100, 1000, 0, b""
start = time.monotonic()
for n in range(int(seconds * 50)):
    rtp.sendto(struct.pack("!BBHII", 0x80, 0, seq, ts, 0x1234) + payload, ("127.0.0.1", engine_rtp))
    seq, ts = seq + 1, ts + 160
    while True:
        left = start + (n + 1) * 0.02 - time.monotonic()
        if left <= 0 or not select.select([rtp], [], [], left)[0]:
            break
        data = rtp.recv(2048)
        if len(data) > 12 and data[0] >> 6 == 2 and data[1] & 0x7F == 0:
            packets += 1
            heard += data[12 + 4 * (data[0] & 0x0F):]
final("BYE", 2, "bye", tag)
def power(block, hz):
    k, s1, s2 = 2 * math.cos(2 * math.pi * hz / 8000), 0.0, 0.0
    for x in block:
        s1, s2 = x + k * s1 - s2, s1
    return s1 * s1 + s2 * s2 - k * s1 * s2
samples = struct.unpack("<%dh" % len(heard), audioop.ulaw2lin(heard, 2))
blocks = 0
for at in range(0, len(samples) - 799, 800):
    block = samples[at:at + 800]
    if sum(x * x for x in block) / 800 > 1e4 and power(block, 440) > 20 * power(block, 1000):
        blocks += 1
print("packets %d tone %.1f" % (packets, blocks / 10))
)PY";

// The engine cannot send to the address the peer's offer names: it sends
// where the peer's media come from once they arrive, says so once, and
// each side hears the other.
TEST(AudioSipp, APeerWhoseOfferedAddressCannotBeUsedHearsTheEngine) {
    TempDir dir;
    const int sipPort = tls_test::freePort();
    Engine engine;
    const std::string log = dir / "engine.log", wav = dir / "engine.wav";
    ASSERT_TRUE(engine.start({"--root", dir / "engine", "--sip-port", std::to_string(sipPort), "--tone", "440",
                              "--speaker-wav", wav, "--autoanswer", "--log", log, "--log-level", "INFO"}))
        << engine.child.output();
    ChildProcess peer;
    ASSERT_TRUE(peer.start({"timeout", "60", "/usr/bin/python3", "-W", "ignore", "-c", kIpv6Peer, std::to_string(sipPort),
                            std::to_string(tls_test::freePort()), "4"}));
    ASSERT_EQ(peer.wait(45000), 0) << peer.output();
    EXPECT_TRUE(engine.waitEvent("CALL_EVENT_STATE_TERMINATED", 10000)) << engine.child.output();
    const std::string out = peer.output();
    int packets = -1;
    double tone = -1;
    ASSERT_EQ(std::sscanf(out.c_str() + out.find("packets "), "packets %d tone %lf", &packets, &tone), 2) << out;
    // Four seconds of 20 ms packets, less the wait for the peer's first.
    EXPECT_GE(packets, 150) << out;
    EXPECT_GE(tone, 2.5) << out;
    EXPECT_GE(toneSeconds(readWav16(wav), 1000, 440), 2.5);
    std::ifstream f(log);
    const std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    EXPECT_EQ(count(text, "Remote media address \"fd00::2\" cannot be used; sending where the peer's media come from."),
              1u)
        << text;
    EXPECT_EQ(count(text, "Reflective RTP destination is now 127.0.0.1:"), 1u) << text;
}

// Drives linphonec (TOOLS.md's forms) through one call to the engine: its
// microphone a 1000 Hz file, what it hears recorded, its primary identity
// on 127.0.0.1. Prints which address family its offer named and the
// seconds of 100 ms blocks it heard 440 Hz well above 1000 Hz in.
// Arguments: the engine's SIP port, linphonec's SIP and media ports, a
// folder of its own, the call's seconds.
constexpr const char* kLinphonec = R"PY(
import math, os, struct, subprocess, sys, time, wave
ep, sp, rp, home, seconds = int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3]), sys.argv[4], float(sys.argv[5])
os.makedirs(home + "/.local/share/linphone", exist_ok=True)
with open(home + "/rc", "w") as f:
    f.write("[sip]\nsip_port=%d\nsip_tcp_port=-1\nsip_tls_port=-1\nuse_ipv6=1\ndefault_proxy=0\n"
            "[rtp]\naudio_rtp_port=%d\n[proxy_0]\nreg_proxy=<sip:127.0.0.1:%d;transport=udp>\n"
            "reg_identity=<sip:peer@127.0.0.1>\nreg_sendregister=0\npublish=0\n" % (sp, rp, ep))
tone = home + "/tone.wav"
w = wave.open(tone, "wb")
w.setnchannels(1); w.setsampwidth(2); w.setframerate(8000)
w.writeframes(b"".join(struct.pack("<h", int(8000 * math.sin(2 * math.pi * 1000 * i / 8000)))
                       for i in range(int(8000 * (seconds + 10)))))
w.close()
heard, log = home + "/heard.wav", home + "/linphonec.log"
lp = subprocess.Popen(["linphonec", "-c", home + "/rc", "-d", "6", "-l", log], stdin=subprocess.PIPE,
                      stdout=subprocess.PIPE, stderr=subprocess.STDOUT, env=dict(os.environ, HOME=home), text=True)
def say(line):
    lp.stdin.write(line + "\n")
    lp.stdin.flush()
def until(text, limit):
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline:
        line = lp.stdout.readline()
        if not line:
            break
        if text in line:
            return True
    return False
say("soundcard use files")
say("play " + tone)
say("record " + heard)
say("call sip:vorlixd@127.0.0.1:%d" % ep)
connected = until("connected.", 30)
time.sleep(seconds)
say("terminate")
say("quit")
try:
    lp.communicate(timeout=20)
except subprocess.TimeoutExpired:
    lp.kill()
offer = open(log, errors="replace").read()
print("offer " + ("IP6" if "c=IN IP6 " in offer else "IP4"), "connected" if connected else "not connected")
blocks = 0
if connected and os.path.exists(heard):
    r = wave.open(heard)
    rate, raw = r.getframerate(), r.readframes(r.getnframes())
    samples = struct.unpack("<%dh" % (len(raw) // 2), raw[:len(raw) // 2 * 2])[::r.getnchannels()]
    def power(block, hz):
        k, s1, s2 = 2 * math.cos(2 * math.pi * hz / rate), 0.0, 0.0
        for x in block:
            s1, s2 = x + k * s1 - s2, s1
        return s1 * s1 + s2 * s2 - k * s1 * s2
    n = rate // 10
    for at in range(0, len(samples) - n + 1, n):
        block = samples[at:at + n]
        if sum(x * x for x in block) / n > 1e4 and power(block, 440) > 20 * power(block, 1000):
            blocks += 1
print("tone %.1f" % (blocks / 10))
)PY";

// linphonec on a host that has an IPv6 address offers it while its RTP
// comes from 127.0.0.1: it hears the engine.
TEST(AudioSipp, LinphonecOfferingItsIpv6AddressHearsTheEngine) {
    if (std::system("command -v linphonec >/dev/null 2>&1") != 0) GTEST_SKIP() << "linphonec is not installed";
    TempDir dir;
    const int sipPort = tls_test::freePort();
    Engine engine;
    const std::string log = dir / "engine.log", wav = dir / "engine.wav";
    ASSERT_TRUE(engine.start({"--root", dir / "engine", "--sip-port", std::to_string(sipPort), "--tone", "440",
                              "--speaker-wav", wav, "--autoanswer", "--log", log, "--log-level", "INFO"}))
        << engine.child.output();
    const int media = vorlix_test::reservePorts(2);
    ChildProcess peer;
    ASSERT_TRUE(peer.start({"timeout", "90", "/usr/bin/python3", "-W", "ignore", "-c", kLinphonec,
                            std::to_string(sipPort), std::to_string(tls_test::freePort()), std::to_string(media),
                            dir / "linphonec", "4"}));
    ASSERT_EQ(peer.wait(90000), 0) << peer.output();
    const std::string out = peer.output();
    if (out.find("offer IP4") != std::string::npos)
        GTEST_SKIP() << "linphonec found no IPv6 address of this host to offer";
    ASSERT_NE(out.find("offer IP6 connected"), std::string::npos) << out << tls_test::readFile(log);
    double tone = -1;
    ASSERT_EQ(std::sscanf(out.c_str() + out.find("tone "), "tone %lf", &tone), 1) << out;
    EXPECT_GE(tone, 2.5) << out;
    EXPECT_GE(toneSeconds(readWav16(wav), 1000, 440), 2.5);
    EXPECT_TRUE(engine.waitEvent("CALL_EVENT_STATE_TERMINATED", 10000)) << engine.child.output();
    std::ifstream f(log);
    const std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    EXPECT_EQ(count(text, "cannot be used; sending where the peer's media come from."), 1u) << text;
}

}  // namespace
