/*
 * Turns packet byte strings into the hex dump text that text2pcap reads, so a test can build a
 * capture file from messages it wrote.
 */
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace sip_test {

// text2pcap's hex dump: each packet from offset 0.
inline std::string hexDump(const std::vector<std::string>& packets) {
    std::string out;
    char line[32];
    for (const std::string& p : packets) {
        for (size_t i = 0; i < p.size(); ++i) {
            // Every 16 bytes start a line with a six-digit hex offset: byte 16 opens "\n000010".
            if (i % 16 == 0) {
                std::snprintf(line, sizeof line, "%s%06zx", i ? "\n" : "", i);
                out += line;
            }
            std::snprintf(line, sizeof line, " %02x", static_cast<unsigned char>(p[i]));
            out += line;
        }
        // A blank line ends the packet, and the next one restarts at offset 000000.
        out += "\n\n";
    }
    return out;
}

}  // namespace sip_test
