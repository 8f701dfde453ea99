// DTMF of a real engine (vorlixd) in calls to sipp on 127.0.0.1, whose
// answer points the audio at a python3 RTP receiver: with telephone-event
// negotiated the digits go out as RFC 4733 events, one after the other;
// without it they are played in the audio and found by Goertzel filters.
// The other way, the digits sipp sends (RFC 4733 events in the audio, a
// key in a SIP INFO) reach vorlixd's event lines.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <cctype>
#include <fstream>
#include <sstream>
#include <string>

#include "base/tests/support/TempDir.h"
#include "engine/tests/support/SippUas.h"
#include "engine/tests/support/VorlixdEngine.h"
#include "net/tests/support/tls_support.h"

namespace {

// Listens on argv[1] until argv[2] seconds after the first packet (a slow
// engine may take a while to call), 50 s at most. Prints each telephone event (PT
// 101) once, at its first end packet, and the digits heard in the µ-law
// audio (PT 0): both DTMF frequency groups strong in consecutive windows.
constexpr const char* kReceiver = R"(
import audioop, math, socket, struct, sys, time
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind(("127.0.0.1", int(sys.argv[1])))
s.settimeout(0.2)
stop = time.time() + 50
first = None
ended, pcm = set(), bytearray()
print("listening", flush=True)
while time.time() < stop:
    try:
        data, _ = s.recvfrom(4096)
    except socket.timeout:
        continue
    if first is None:
        first = time.time()
        stop = min(stop, first + float(sys.argv[2]))
    if len(data) < 12:
        continue
    pt, ts = data[1] & 0x7F, struct.unpack("!I", data[4:8])[0]
    payload = data[12 + 4 * (data[0] & 0x0F):]
    if pt == 101 and len(payload) >= 4:
        event, flags, duration = payload[0], payload[1], struct.unpack("!H", payload[2:4])[0]
        if flags & 0x80 and ts not in ended:
            ended.add(ts)
            print("event %d end duration %d" % (event, duration), flush=True)
    elif pt == 0:
        pcm += audioop.ulaw2lin(payload, 2)
low, high = [697, 770, 852, 941], [1209, 1336, 1477, 1633]
keys = ["123A", "456B", "789C", "*0#D"]
samples = [v[0] for v in struct.iter_unpack("<h", bytes(pcm))]
def power(block, hz):
    c = 2 * math.cos(2 * math.pi * hz / 8000)
    s1 = s2 = 0.0
    for x in block:
        s1, s2 = x + c * s1 - s2, s1
    return s1 * s1 + s2 * s2 - c * s1 * s2
n, heard, last, run = 205, "", None, 0
for i in range(0, len(samples) - n, n):
    block = samples[i:i + n]
    energy = sum(x * x for x in block) * n / 2
    digit = None
    if energy > 1e6 * n:
        pl = [power(block, f) / energy for f in low]
        ph = [power(block, f) / energy for f in high]
        r, c = pl.index(max(pl)), ph.index(max(ph))
        if pl[r] > 0.15 and ph[c] > 0.15:
            digit = keys[r][c]
    run = run + 1 if digit == last else 1
    last = digit
    if digit and run == 2:
        heard += digit
print("tones " + heard, flush=True)
)";

// A UAS answering with µ-law, and telephone-event when asked, its audio at
// mediaPort.
std::string uasScenario(const std::string& mediaPort, bool telephoneEvent) {
    const std::string formats = telephoneEvent ? "0 101" : "0";
    const std::string events = telephoneEvent ? "a=rtpmap:101 telephone-event/8000\na=fmtp:101 0-15\n" : "";
    return sippUasScenario("m=audio " + mediaPort + " RTP/AVP " + formats + "\na=rtpmap:0 PCMU/8000\n" + events);
}

// What tshark's RTP-event dissector makes of a capture of the packets to
// port: one "event<TAB>end<TAB>duration<TAB>payload type" line per packet.
std::string dissectEvents(const std::string& pcap, int port) {
    int rc = -1;
    const std::string out = tls_test::runCommand(
        {"timeout", "60", "tshark", "-r", pcap, "-d", "udp.port==" + std::to_string(port) + ",rtp", "-Y", "rtpevent",
         "-T", "fields", "-e", "rtpevent.event_id", "-e", "rtpevent.end_of_event", "-e", "rtpevent.duration", "-e",
         "rtp.p_type"},
        &rc);
    return rc == 0 ? out : "";
}

// Calls the UAS, sends "123" in automatic mode once connected and returns
// what the receiver printed. With a capture path, tshark captures what goes
// to the receiver (captureOk tells whether it could).
std::string dialAndListen(bool telephoneEvent, const std::string& pcap = "", bool* captureOk = nullptr,
                          int* capturedPort = nullptr) {
    TempDir dir;
    const int mediaPort = tls_test::freePort();
    if (capturedPort) *capturedPort = mediaPort;
    ChildProcess capture;
    if (!pcap.empty()) {
        *captureOk = capture.start({"timeout", "60", "tshark", "-i", "lo", "-f", "udp dst port " +
                                    std::to_string(mediaPort), "-a", "duration:40", "-w", pcap}) &&
                     capture.waitOutput("Capturing on", 15000);
    }
    ChildProcess receiver;
    if (!receiver.start({"timeout", "60", "/usr/bin/python3", "-W", "ignore", "-c", kReceiver,
                         std::to_string(mediaPort), "9"}) ||
        !receiver.waitOutput("listening", 10000)) {
        ADD_FAILURE() << receiver.output();
        return "";
    }
    const std::string scenario = dir / "uas.xml";
    std::ofstream(scenario) << uasScenario(std::to_string(mediaPort), telephoneEvent);
    const int sipPort = tls_test::freePort();
    ChildProcess uas;
    EXPECT_TRUE(uas.start({"timeout", "60", "sipp", "-sf", scenario, "-i", "127.0.0.1", "-p", std::to_string(sipPort),
                           "-mp", std::to_string(tls_test::freePort()), "-m", "1"}));
    Engine a;
    const std::string control = dir / "a.ctl";
    if (!a.start({"--root", dir / "a", "--sip-port", std::to_string(tls_test::freePort()), "--control", control,
                  "--call", "sip:uas@127.0.0.1:" + std::to_string(sipPort), "--duration", "5"})) {
        ADD_FAILURE() << a.child.output();
        return "";
    }
    EXPECT_TRUE(a.waitEvent("CALL_EVENT_STATE_CONNECTED")) << a.child.output();
    // Telephone events ride on the audio sender's packets.
    EXPECT_TRUE(a.waitEvent("CALL_EVENT_AUDIO_TX")) << a.child.output();
    std::ofstream(control) << "dtmf 123 0\n";
    EXPECT_TRUE(a.child.waitOutput("\"command\":\"dtmf\",\"ok\":true", 20000)) << a.child.output();
    EXPECT_EQ(a.child.wait(40000), 0) << a.child.output();
    EXPECT_EQ(uas.wait(20000), 0) << uas.output();
    EXPECT_EQ(receiver.wait(20000), 0) << receiver.output();
    if (!pcap.empty()) {
        capture.signal(SIGINT);
        *captureOk = *captureOk && capture.wait(20000) == 0;
    }
    return receiver.output();
}

TEST(DtmfSipp, DigitsGoOutAsTelephoneEventsOneAfterTheOther) {
    TempDir captures;
    const std::string pcap = captures / "events.pcap";
    bool captured = false;
    int capturedPort = 0;
    const std::string heard = dialAndListen(true, pcap, &captured, &capturedPort);
    // Each digit its own event (160 ms = 1280 units at 8 kHz), in order;
    // nothing in the audio.
    const size_t one = heard.find("event 1 end duration 1280\n");
    const size_t two = heard.find("event 2 end duration 1280\n");
    const size_t three = heard.find("event 3 end duration 1280\n");
    EXPECT_NE(one, std::string::npos) << heard;
    EXPECT_NE(two, std::string::npos) << heard;
    EXPECT_NE(three, std::string::npos) << heard;
    EXPECT_LT(one, two) << heard;
    EXPECT_LT(two, three) << heard;
    EXPECT_NE(heard.find("tones \n"), std::string::npos) << heard;
    size_t events = 0;
    for (size_t at = heard.find("event "); at != std::string::npos; at = heard.find("event ", at + 1)) ++events;
    EXPECT_EQ(events, 3u) << heard;

    // tshark reads the same events: end packets of 1, 2 and 3 in order.
    if (!captured) GTEST_SKIP() << "tshark cannot capture on the loopback interface here";
    std::string ends;
    std::istringstream lines(dissectEvents(pcap, capturedPort));
    for (std::string line; std::getline(lines, line);) {
        if (line.empty() || !std::isdigit(static_cast<unsigned char>(line[0]))) continue;  // tshark's own notes
        std::istringstream f(line);
        std::string event, end, duration, pt;
        f >> event >> end >> duration >> pt;
        EXPECT_EQ(pt, "101") << line;
        if (end == "1" || end == "True") {
            EXPECT_EQ(duration, "1280") << line;
            if (ends.empty() || ends.back() != event[0]) ends += event;
        }
    }
    EXPECT_EQ(ends, "123");
}

TEST(DtmfSipp, WithoutTelephoneEventTheDigitsArePlayedInTheAudio) {
    const std::string heard = dialAndListen(false);
    EXPECT_EQ(heard.find("event "), std::string::npos) << heard;
    EXPECT_NE(heard.find("tones 123\n"), std::string::npos) << heard;
}

// A UAS answering with µ-law and telephone-event; once the call is up it
// plays RFC 4733 events of key 1 to our audio port, then sends key 5 in an
// INFO request.
std::string keyingUas(const std::string& mediaPort, const std::string& pcap) {
    return R"(<?xml version="1.0" encoding="ISO-8859-1" ?>
<scenario name="keying uas">
  <recv request="INVITE" timeout="30000">
    <action>
      <ereg regexp="&lt;([^&gt;]*)&gt;" search_in="hdr" header="Contact:" assign_to="all,contact"/>
      <ereg regexp=".*" search_in="hdr" header="From:" assign_to="from"/>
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

v=0
o=user1 53655765 2353687637 IN IP[local_ip_type] [local_ip]
s=-
c=IN IP[media_ip_type] [media_ip]
t=0 0
m=audio )" + mediaPort + R"( RTP/AVP 0 101
a=rtpmap:0 PCMU/8000
a=rtpmap:101 telephone-event/8000
a=fmtp:101 0-15
]]></send>
  <recv request="ACK" timeout="10000"/>
  <pause milliseconds="1000"/>
  <nop><action><exec play_pcap_audio=")" + pcap + R"("/></action></nop>
  <pause milliseconds="1000"/>
  <send retrans="500"><![CDATA[
INFO [$contact] SIP/2.0
Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]
From: <sip:uas@[local_ip]:[local_port]>;tag=[pid]SIPpTag01[call_number]
To:[$from]
Call-ID: [call_id]
CSeq: 2 INFO
Contact: <sip:[local_ip]:[local_port];transport=[transport]>
Max-Forwards: 70
Content-Type: application/dtmf-relay
Content-Length: [len]

Signal=5
Duration=160
]]></send>
  <recv response="200" timeout="10000"/>
  <recv request="BYE" timeout="30000"/>
  <send><![CDATA[
SIP/2.0 200 OK
[last_Via:]
[last_From:]
[last_To:]
[last_Call-ID:]
[last_CSeq:]
Content-Length: 0

]]></send>
  <Reference variables="all"/>
</scenario>
)";
}

TEST(DtmfSipp, DigitsTheFarEndSendsReachTheEventLines) {
    const std::string pcap = "/usr/share/sip-tester/dtmf_2833_1.pcap";
    if (access(pcap.c_str(), R_OK) != 0) GTEST_SKIP() << "sipp's RFC 4733 captures are not installed";
    TempDir dir;
    const std::string scenario = dir / "uas.xml";
    std::ofstream(scenario) << keyingUas(std::to_string(tls_test::freePort()), pcap);
    const int sipPort = tls_test::freePort();
    ChildProcess uas;
    ASSERT_TRUE(uas.start({"timeout", "60", "sipp", "-sf", scenario, "-i", "127.0.0.1", "-p", std::to_string(sipPort),
                           "-mp", std::to_string(tls_test::freePort()), "-m", "1", "-trace_err", "-error_file",
                           dir / "errors.log"}));
    Engine a;
    ASSERT_TRUE(a.start({"--root", dir / "a", "--sip-port", std::to_string(tls_test::freePort()), "--log",
                         dir / "engine.log", "--call", "sip:uas@127.0.0.1:" + std::to_string(sipPort), "--duration",
                         "6"}))
        << a.child.output();
    EXPECT_TRUE(a.waitEvent("CALL_EVENT_STATE_CONNECTED")) << a.child.output();
    EXPECT_TRUE(a.child.waitOutput("{\"notification\":\"userInputNotification\",\"op\":\"onUserInput\",\"line\":0,"
                                   "\"digits\":\"1\",\"kind\":1,\"kindName\":\"OOB\"}",
                                   20000))
        << a.child.output() << uas.output() << tls_test::readFile(dir / "engine.log");
    EXPECT_TRUE(a.child.waitOutput("{\"notification\":\"userInputNotification\",\"op\":\"onUserInput\",\"line\":0,"
                                   "\"digits\":\"5\",\"kind\":3,\"kindName\":\"INFO\"}",
                                   20000))
        << a.child.output() << uas.output();
    EXPECT_EQ(a.child.wait(40000), 0) << a.child.output();
    EXPECT_EQ(uas.wait(20000), 0) << uas.output() << tls_test::readFile(dir / "errors.log");
}

}  // namespace
