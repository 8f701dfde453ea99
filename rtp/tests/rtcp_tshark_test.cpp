// Packets we write, read back by an independent dissector: text2pcap wraps
// them in UDP between loopback addresses, tshark decodes them.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "net/tests/support/tls_support.h"
#include "rtp/PacketRtcpFB.h"
#include "rtp/PacketRtcpRR.h"
#include "rtp/PacketRtp.h"
#include "rtp/RtcpCompound.h"
#include "rtp/tests/support/RtcpSamples.h"

namespace {
using Bytes = std::vector<uint8_t>;
// Only written into the synthetic UDP headers; nothing binds them, and tshark is told through -d
// to decode each as RTCP or RTP.
constexpr int kRtpPort = 41000;
constexpr int kRtcpPort = 41001;
// The SDES CNAME of every report written here; the expected field output ends with it.
const std::string kCname = "vorlix@127.0.0.1";

bool haveTools() {
    // sh prints the path of each tool it finds, so both names must appear in the output; otherwise
    // the tests skip.
    const std::string out = tls_test::runCommand({"sh", "-c", "command -v tshark && command -v text2pcap"});
    return out.find("tshark") != std::string::npos && out.find("text2pcap") != std::string::npos;
}

// text2pcap's input: each packet as offset-prefixed hex lines from 0000.
std::string hexDump(const std::vector<Bytes>& packets) {
    std::string text;
    char cell[24];
    for (const Bytes& p : packets) {
        for (size_t i = 0; i < p.size(); ++i) {
            if (i % 16 == 0) {
                // The newline goes before every offset but the first, so no empty line falls
                // inside a packet and splits it.
                std::snprintf(cell, sizeof cell, "%s%04zx", i ? "\n" : "", i);
                text += cell;
            }
            std::snprintf(cell, sizeof cell, " %02x", p[i]);
            text += cell;
        }
        text += "\n\n";
    }
    return text;
}

std::string capture(const tls_test::TempDir& dir, const std::string& name, const std::vector<Bytes>& packets,
                    int port) {
    tls_test::writeFile(dir.file(name + ".txt"), hexDump(packets));
    int rc = -1;
    // Source and destination use the same port, so the -d rule matches whichever side tshark
    // checks.
    const std::string ports = std::to_string(port) + "," + std::to_string(port);
    // -4 gives the IPv4 source and destination and -u the UDP ports; timeout stops a hung tool
    // after 30 seconds.
    tls_test::runCommand({"timeout", "30", "text2pcap", "-q", "-4", "127.0.0.1,127.0.0.1", "-u", ports,
                          dir.file(name + ".txt"), dir.file(name + ".pcap")},
                         &rc);
    EXPECT_EQ(rc, 0);
    // The pcap path is returned even when text2pcap failed; the rc check above and the later
    // line-count assertions report it.
    return dir.file(name + ".pcap");
}

std::string tshark(const std::string& pcap, std::vector<std::string> extra) {
    // -n keeps addresses and ports numeric; each -d forces the dissector for one port.
    std::vector<std::string> args = {"timeout", "30", "tshark", "-n", "-r", pcap,
                                     "-d", "udp.port==" + std::to_string(kRtcpPort) + ",rtcp",
                                     "-d", "udp.port==" + std::to_string(kRtpPort) + ",rtp"};
    args.insert(args.end(), extra.begin(), extra.end());
    return tls_test::runCommand(args);
}

// Lines of `-T fields` output, one per packet.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    // tshark may print a notice about the user it runs as; dropping it and empty lines leaves one
    // line per packet.
    for (std::string line; std::getline(in, line);)
        if (!line.empty() && line.find("Running as user") == std::string::npos) out.push_back(line);
    return out;
}

void expectClean(const std::string& verbose) {
    // These markers appear in the -V text of any packet tshark could not decode cleanly.
    EXPECT_EQ(verbose.find("Malformed"), std::string::npos) << verbose;
    EXPECT_EQ(verbose.find("Severity level: Error"), std::string::npos) << verbose;
    EXPECT_EQ(verbose.find("Severity level: Warning"), std::string::npos) << verbose;
}

// SR or RR with one report block, followed by what writeReport appends: an SDES with kCname and,
// when bye is given, a BYE with that reason. A failed write empties the buffer.
Bytes reportCompound(bool sender, const std::string* bye) {
    Bytes buf(512);
    RtcpReportBlock block = sampleReportBlock(0x22222222);
    block.cumulativeLost = 1234;  // tshark shows the field signed
    int n;
    if (sender) {
        PacketRtcpSR sr(buf.data(), static_cast<int>(buf.size()));
        sr.senderSsrc = 0x11111111;
        sr.ntpTimestamp = 0xE8000000'80000000ull;
        sr.rtpTimestamp = 90000;
        sr.packetCount = 10;
        sr.octetCount = 12000;
        sr.addReportBlock(block);
        n = RtcpCompound::writeReport(sr, 0x11111111, kCname, bye);
    } else {
        PacketRtcpRR rr(buf.data(), static_cast<int>(buf.size()));
        rr.senderSsrc = 0x11111111;
        rr.addReportBlock(block);
        n = RtcpCompound::writeReport(rr, 0x11111111, kCname, bye);
    }
    EXPECT_GT(n, 0);
    buf.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return buf;
}

// Feedback prefix and the message built by fill over the rest.
template <class Fb, class Fill>
Bytes feedback(Fill fill) {
    Bytes buf(512);
    // The prefix is the compound's leading report and SDES; the feedback message is written right
    // after it.
    const int prefix = RtcpCompound::writeFeedbackPrefix(buf.data(), static_cast<int>(buf.size()), 0x11111111,
                                                         kCname, false, false);
    EXPECT_GT(prefix, 0);
    Fb fb(buf.data() + prefix, static_cast<int>(buf.size()) - prefix);
    fb.senderSsrc = 0x11111111;
    fb.mediaSsrc = 0x22222222;
    fill(fb);
    const int n = fb.writeHeader();
    EXPECT_GT(n, 0);
    // The buffer is cut at the prefix plus the size the feedback header declares, dropping the
    // unused rest of the 512 bytes.
    buf.resize(static_cast<size_t>(prefix + fb.getDeclaredSize()));
    return buf;
}
}  // namespace

TEST(RtcpTshark, ReportsAndFeedbackDissectAsWritten) {
    if (!haveTools()) GTEST_SKIP() << "tshark or text2pcap missing";
    tls_test::TempDir dir;
    const std::string reason = "Close RTP session";
    // Order matters: the field lines below are indexed 0 to 5 in this order, the two reports
    // first.
    const std::vector<Bytes> packets = {
        reportCompound(true, nullptr),
        reportCompound(false, &reason),
        feedback<PacketRtcpFB_NACK>([](PacketRtcpFB_NACK& n) {
            n.addRange(100, 102);
            n.addRange(104, 104);
        }),
        feedback<PacketRtcpFB_PLI>([](PacketRtcpFB_PLI&) {}),
        feedback<PacketRtcpFB_FIR>([](PacketRtcpFB_FIR& f) { f.addEntry(0x22222222, 7); }),
        feedback<PacketRtcpFB_TMMBR>([](PacketRtcpFB_TMMBR& t) { t.addEntry(0x22222222, 131072, 40); }),
    };
    const std::string pcap = capture(dir, "rtcp", packets, kRtcpPort);
    expectClean(tshark(pcap, {"-V"}));

    const auto sr = lines(tshark(pcap, {"-T", "fields", "-E", "separator=|", "-e", "rtcp.pt", "-e",
                                        "rtcp.senderssrc", "-e", "rtcp.ssrc.identifier", "-e", "rtcp.ssrc.cum_nr",
                                        "-e", "rtcp.sender.octetcount", "-e", "rtcp.sdes.text"}));
    ASSERT_EQ(sr.size(), packets.size());
    // Report block SSRC, then the SDES chunk's (and the BYE's); tshark shows
    // the BYE reason as a text field too.
    EXPECT_EQ(sr[0], "200,202|0x11111111|0x22222222,0x11111111|1234|12000|" + kCname);
    EXPECT_EQ(sr[1], "201,202,203|0x11111111|0x22222222,0x11111111,0x11111111|1234||" + kCname + "," + reason);

    const auto fb = lines(tshark(pcap, {"-T", "fields", "-E", "separator=|", "-e", "rtcp.rtpfb.nack_pid", "-e",
                                        "rtcp.rtpfb.nack_blp", "-e", "rtcp.psfb.fmt", "-e",
                                        "rtcp.psfb.fir.fci.ssrc", "-e", "rtcp.psfb.fir.fci.csn", "-e",
                                        "rtcp.rtpfb.tmmbr.fci.exp", "-e", "rtcp.rtpfb.tmmbr.fci.mantissa", "-e",
                                        "rtcp.rtpfb.tmmbr.fci.measuredoverhead", "-e", "rtcp.mediassrc"}));
    ASSERT_EQ(fb.size(), packets.size());
    // tshark lists PID 100 and the lost packets its bitmask names.
    EXPECT_EQ(fb[2], "100,101,102,104|0x000b|||||||0x22222222");
    // PLI is payload-specific feedback format 1 and FIR format 4, with the sequence number 7 given
    // to addEntry.
    EXPECT_EQ(fb[3], "||1||||||0x22222222");
    EXPECT_EQ(fb[4], "||4|0x22222222|7||||0x22222222");
    // 131072 is written as mantissa 65536 times 2 to the exponent 1, with the measured overhead 40
    // as given.
    EXPECT_EQ(fb[5], "|||||1|65536|40|0x22222222");
}

TEST(RtcpTshark, RtpHeadersDissectAsWritten) {
    if (!haveTools()) GTEST_SKIP() << "tshark or text2pcap missing";
    tls_test::TempDir dir;
    std::vector<Bytes> packets;
    for (int i = 0; i < 3; ++i) {
        // 12 fixed bytes, 4 for the one CSRC and a 20-byte payload left at 0x5A; writeHeader
        // reports the 16 header bytes.
        Bytes buf(12 + 4 + 20, 0x5A);
        PacketRtp rtp(buf.data(), static_cast<int>(buf.size()));
        rtp.payloadType = 96 + i;
        rtp.marker = i == 2;
        // 65534 + i wraps on the cast, so the third packet carries 0; timestamps step by 3000 and
        // only that third packet has the marker.
        rtp.sequenceNumber = static_cast<uint16_t>(65534 + i);
        rtp.timestamp = 3000u * i;
        rtp.ssrc = 0xAABBCCDD;
        rtp.csrcCount = 1;
        rtp.csrc[0] = 0x01010101;
        ASSERT_EQ(rtp.writeHeader(), 16);
        packets.push_back(buf);
    }
    const std::string pcap = capture(dir, "rtp", packets, kRtpPort);
    expectClean(tshark(pcap, {"-V"}));
    const auto out = lines(tshark(pcap, {"-T", "fields", "-E", "separator=|", "-e", "rtp.p_type", "-e", "rtp.marker",
                                         "-e", "rtp.seq", "-e", "rtp.timestamp", "-e", "rtp.ssrc", "-e",
                                         "rtp.csrc.item"}));
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[0], "96|0|65534|0|0xaabbccdd|0x01010101");
    EXPECT_EQ(out[1], "97|0|65535|3000|0xaabbccdd|0x01010101");
    EXPECT_EQ(out[2], "98|1|0|6000|0xaabbccdd|0x01010101");
}
