/*
 * Turns test packets into a capture and has tshark decode them, so that packet bytes can be
 * checked against an outside dissector. hexDump writes text2pcap input, capture turns it into a
 * pcap of UDP datagrams, tshark decodes it with RTP and RTCP forced on two fixed ports, and lines
 * and expectClean read the result. Tests should check haveTools first, since both programs are run
 * through the shell.
 */
#pragma once

// Packets read back by an independent dissector: text2pcap wraps them in
// UDP between loopback addresses, tshark decodes them.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "net/tests/support/tls_support.h"

namespace dissect {
using Bytes = std::vector<uint8_t>;
// Packets are captured with this port as both source and destination, so the decode rules in
// tshark() match them.
constexpr int kRtpPort = 41000;
constexpr int kRtcpPort = 41001;

// `command -v` prints the path of each program it finds, so both names appear in the output only
// when both are installed.
inline bool haveTools() {
    const std::string out = tls_test::runCommand({"sh", "-c", "command -v tshark && command -v text2pcap"});
    return out.find("tshark") != std::string::npos && out.find("text2pcap") != std::string::npos;
}

// text2pcap's input: each packet as offset-prefixed hex lines from 0000.
inline std::string hexDump(const std::vector<Bytes>& packets) {
    std::string text;
    char cell[24];
    for (const Bytes& p : packets) {
        for (size_t i = 0; i < p.size(); ++i) {
            // Every 16 bytes a new line starts with a four-digit hex offset. For example, i = 16
            // writes "\n0010".
            if (i % 16 == 0) {
                std::snprintf(cell, sizeof cell, "%s%04zx", i ? "\n" : "", i);
                text += cell;
            }
            std::snprintf(cell, sizeof cell, " %02x", p[i]);
            text += cell;
        }
        // The blank line closes the packet, and the next packet's dump starts again at offset
        // 0000.
        text += "\n\n";
    }
    return text;
}

inline std::string capture(const tls_test::TempDir& dir, const std::string& name, const std::vector<Bytes>& packets,
                    int port) {
    tls_test::writeFile(dir.file(name + ".txt"), hexDump(packets));
    int rc = -1;
    // The same port is used on both sides, so either end of the datagram matches the udp.port
    // rules.
    const std::string ports = std::to_string(port) + "," + std::to_string(port);
    tls_test::runCommand({"timeout", "30", "text2pcap", "-q", "-4", "127.0.0.1,127.0.0.1", "-u", ports,
                          dir.file(name + ".txt"), dir.file(name + ".pcap")},
                         &rc);
    // The check does not stop the test; the pcap path is returned even when text2pcap failed.
    EXPECT_EQ(rc, 0);
    return dir.file(name + ".pcap");
}

inline std::string tshark(const std::string& pcap, std::vector<std::string> extra) {
    // The -d rules make tshark decode these ports as RTP and RTCP. Callers append their own
    // options, such as field selection, through extra.
    std::vector<std::string> args = {"timeout", "30", "tshark", "-n", "-r", pcap,
                                     "-d", "udp.port==" + std::to_string(kRtcpPort) + ",rtcp",
                                     "-d", "udp.port==" + std::to_string(kRtpPort) + ",rtp"};
    args.insert(args.end(), extra.begin(), extra.end());
    return tls_test::runCommand(args);
}

// Lines of `-T fields` output, one per packet.
inline std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (!line.empty() && line.find("Running as user") == std::string::npos) out.push_back(line);
    return out;
}

// Scans tshark's verbose output for malformed packets and for expert-info errors and warnings.
inline void expectClean(const std::string& verbose) {
    EXPECT_EQ(verbose.find("Malformed"), std::string::npos) << verbose;
    EXPECT_EQ(verbose.find("Severity level: Error"), std::string::npos) << verbose;
    EXPECT_EQ(verbose.find("Severity level: Warning"), std::string::npos) << verbose;
}

}  // namespace dissect
