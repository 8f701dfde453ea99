#pragma once

// The UDP datagrams of a capture (Ethernet, Linux cooked or raw IPv4), read
// with libpcap; the test program links pcap.
#include <pcap/pcap.h>

#include <cstdint>
#include <string>
#include <vector>

namespace pcaptest {

struct UdpDatagram {
    std::vector<uint8_t> payload;
    uint64_t timeUs;  // capture time
};

inline std::vector<UdpDatagram> udpDatagrams(const std::string& path) {
    std::vector<UdpDatagram> out;
    char err[PCAP_ERRBUF_SIZE];
    pcap_t* p = pcap_open_offline(path.c_str(), err);
    if (!p) return out;
    const int link = pcap_datalink(p);
    pcap_pkthdr* h;
    const u_char* d;
    while (pcap_next_ex(p, &h, &d) == 1) {
        size_t at = link == DLT_EN10MB ? 14 : link == DLT_LINUX_SLL ? 16 : 0;
        if (h->caplen < at + 28 || (d[at] >> 4) != 4 || d[at + 9] != 17) continue;
        at += (d[at] & 0x0F) * 4 + 8;
        if (at > h->caplen) continue;
        out.push_back({std::vector<uint8_t>(d + at, d + h->caplen),
                       static_cast<uint64_t>(h->ts.tv_sec) * 1000000u + static_cast<uint64_t>(h->ts.tv_usec)});
    }
    pcap_close(p);
    return out;
}

// The payloads alone.
inline std::vector<std::vector<uint8_t>> udpPayloads(const std::string& path) {
    std::vector<std::vector<uint8_t>> out;
    for (UdpDatagram& d : udpDatagrams(path)) out.push_back(std::move(d.payload));
    return out;
}

}  // namespace pcaptest
