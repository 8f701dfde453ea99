// Telephone events checked against outside material: the RTP event captures
// that sipp ships, and tshark as an independent reader of what we send.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "base/tests/support/TestPorts.h"
#include "net/tests/support/tls_support.h"
#include "rtp/PacketRtp.h"
#include "telephony/call/RFC2833Handler.h"
#include "telephony/tests/support/PcapUdp.h"
#include "telephony/tests/support/ToneInputs.h"

using tls_test::runCommand;
using pcaptest::udpPayloads;
using tls_test::TempDir;

namespace {

// Directory the captures are read from; if the first capture is absent the capture test is skipped
// rather than failed.
const char* kCaptures = "/usr/share/sip-tester";

using Inputs = ToneInputs;

}  // namespace

// Each capture holds a single key press, so feeding all of its UDP payloads to a handler must
// report exactly that one character, with repeated packets ignored.
TEST(RFC2833Capture, EveryDigitOfTheCapturesReportedOnce) {
    struct Case {
        const char* file;
        const char* tone;
    } cases[] = {{"dtmf_2833_0.pcap", "0"}, {"dtmf_2833_1.pcap", "1"}, {"dtmf_2833_2.pcap", "2"},
                 {"dtmf_2833_3.pcap", "3"}, {"dtmf_2833_4.pcap", "4"}, {"dtmf_2833_5.pcap", "5"},
                 {"dtmf_2833_6.pcap", "6"}, {"dtmf_2833_7.pcap", "7"}, {"dtmf_2833_8.pcap", "8"},
                 {"dtmf_2833_9.pcap", "9"}, {"dtmf_2833_star.pcap", "*"}, {"dtmf_2833_pound.pcap", "#"}};
    // Only the first file is probed; a missing later file then fails at the empty-packets
    // assertion instead of skipping.
    if (!std::ifstream(std::string(kCaptures) + "/dtmf_2833_0.pcap")) GTEST_SKIP() << "sip-tester captures missing";
    for (const Case& c : cases) {
        const auto packets = udpPayloads(std::string(kCaptures) + "/" + c.file);
        ASSERT_FALSE(packets.empty()) << c.file;
        Inputs in;
        // A new listener and handler for every file, so state left by the previous capture cannot
        // merge with or suppress the next digit.
        RFC2833Handler h(&in);
        for (const auto& p : packets) h.onRtpPacket(p.data(), int(p.size()));
        EXPECT_EQ(c.tone, in.texts()) << c.file;
    }
}

// Our packets for every tone, wrapped in UDP by text2pcap and dissected by
// tshark as RTP events: event, end bit, volume and duration as written.
TEST(RFC2833Capture, TsharkReadsOurEvents) {
    TempDir dir;
    const std::string hex = dir.path() + "/events.txt";
    const std::string pcap = dir.path() + "/events.pcap";
    const int port = vorlix_test::reservePorts(1);
    std::ostringstream dump;
    std::vector<std::string> expected;
    RFC2833Handler tx(nullptr);
    uint32_t ts = 16000;
    uint16_t seq = 0;
    // Seventeen tones, the last being the event 16 character, each sent for 40 ms and drained
    // until fillPacket returns no more packets.
    for (char c : std::string("0123456789*#ABCD!")) {
        tx.sendTone(c, 40);
        for (;;) {
            // The buffer is zeroed and the header rewritten for every packet, since fillPacket
            // adds the event payload behind an already prepared header.
            uint8_t buf[172] = {};
            PacketRtp rtp(buf, sizeof buf);
            rtp.payloadType = 101;
            rtp.sequenceNumber = ++seq;
            rtp.timestamp = ts += 160;
            rtp.ssrc = 0x01020304;
            rtp.length = sizeof buf;
            rtp.writeHeader();
            const int n = tx.fillPacket(buf, sizeof buf);
            if (n <= 0) break;
            // text2pcap hex format: offset 0000 followed by the bytes, so every line starts a new
            // packet.
            dump << "0000";
            for (int i = 0; i < n; ++i) {
                char b[4];
                std::snprintf(b, sizeof b, " %02x", buf[i]);
                dump << b;
            }
            dump << "\n";
            char line[64];
            // The expected row uses the order of the tshark fields: event byte, end bit (top bit
            // of byte 13), volume (low six bits) and the big-endian duration in bytes 14 and 15;
            // flags 0x8A give end 1 and volume 10.
            std::snprintf(line, sizeof line, "%d,%d,%d,%d", buf[12], buf[13] >> 7, buf[13] & 0x3F,
                          (buf[14] << 8) | buf[15]);
            expected.push_back(line);
        }
    }
    std::ofstream(hex) << dump.str();
    int code = -1;
    // Wraps each hex line in IPv4/UDP on the reserved port at both ends, so the decode rule below
    // can mark that port as RTP.
    runCommand({"timeout", "20", "text2pcap", "-q", "-4", "127.0.0.1,127.0.0.1", "-u",
                std::to_string(port) + "," + std::to_string(port), hex, pcap},
               &code);
    ASSERT_EQ(0, code);
    // Only rtpevent packets are printed, one comma-separated row per packet, matching the expected
    // rows.
    const std::string out = runCommand({"timeout", "60", "tshark", "-r", pcap, "-d",
                                        "udp.port==" + std::to_string(port) + ",rtp", "-Y", "rtpevent", "-T",
                                        "fields", "-E", "separator=,", "-e", "rtpevent.event_id", "-e",
                                        "rtpevent.end_of_event", "-e", "rtpevent.volume", "-e",
                                        "rtpevent.duration"},
                                       &code);
    ASSERT_EQ(0, code) << out;
    std::vector<std::string> got;
    std::istringstream lines(out);
    // Keeps only rows that start with a digit, dropping any other lines tshark prints.
    for (std::string l; std::getline(lines, l);)
        if (!l.empty() && isdigit(static_cast<unsigned char>(l[0]))) got.push_back(l);  // not tshark's notes
    // tshark prints booleans as True/False or 1/0 depending on the field.
    for (auto& g : got) {
        // The end flag is the only boolean in a row, so a single replacement per row is enough to
        // match the 1/0 form of the expected rows.
        size_t a = g.find(",True,"), b = g.find(",False,");
        if (a != std::string::npos) g.replace(a, 6, ",1,");
        if (b != std::string::npos) g.replace(b, 7, ",0,");
    }
    // Comparing whole vectors also checks packet count and order, including the repeated end
    // packets.
    EXPECT_EQ(expected, got);
}
