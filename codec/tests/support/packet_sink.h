/*
 * Collects the RTP packets an encoder hands out and offers small readers of those packets.
 * onEncodedData and packets() share one mutex, so a test thread can take a copy while the encoder
 * thread is still sending. The free functions read fixed RTP header fields and rebuild an Annex B
 * stream from single-unit and FU-A packets.
 */
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "codec/video/EncoderListener.h"

namespace h264_test {

// Keeps every RTP packet an encoder hands out.
class PacketSink : public EncoderListener {
public:
    int onEncodedData(uint8_t* packet, int length) override {
        std::lock_guard<std::mutex> g(m_mutex);
        // Copies length bytes into a new vector, so the encoder may reuse its buffer once this
        // returns.
        m_packets.emplace_back(packet, packet + length);
        return 0;
    }
    std::vector<std::vector<uint8_t>> packets() {
        std::lock_guard<std::mutex> g(m_mutex);
        // Returns a copy taken under the lock, so the caller never sees the list while it grows.
        return m_packets;
    }

private:
    std::mutex m_mutex;
    std::vector<std::vector<uint8_t>> m_packets;
};

// Bytes 2 and 3 hold the big-endian sequence number; the packet must be at least 4 bytes long.
inline uint16_t seqOf(const std::vector<uint8_t>& p) { return uint16_t(p[2] << 8 | p[3]); }
inline uint32_t timestampOf(const std::vector<uint8_t>& p) {
    return uint32_t(p[4]) << 24 | uint32_t(p[5]) << 16 | uint32_t(p[6]) << 8 | p[7];
}
inline bool markerOf(const std::vector<uint8_t>& p) { return p[1] & 0x80; }

// The Annex B stream carried by single-unit and FU-A packets, in order.
inline std::vector<uint8_t> annexBOf(const std::vector<std::vector<uint8_t>>& packets) {
    std::vector<uint8_t> out;
    for (const auto& p : packets) {
        // The RTP header is taken as exactly 12 bytes, and two payload bytes are needed for an
        // FU-A indicator and header, so shorter packets are skipped.
        if (p.size() < 14) continue;
        const uint8_t* payload = p.data() + 12;
        // Type 28 is FU-A. The start bit opens a new NAL unit whose header takes F and NRI from
        // the indicator and the type from the FU header: indicator 0x7C with header 0x85 gives
        // 0x60 | 0x05 = 0x65.
        if ((payload[0] & 0x1F) == 28) {
            if (payload[1] & 0x80) {
                out.insert(out.end(), {0, 0, 0, 1});
                out.push_back(uint8_t((payload[0] & 0xE0) | (payload[1] & 0x1F)));
            }
            // Fragment data after the two FU bytes is appended, so continuation fragments join the
            // open unit with no start code.
            out.insert(out.end(), payload + 2, p.data() + p.size());
        } else {
            out.insert(out.end(), {0, 0, 0, 1});
            out.insert(out.end(), payload, p.data() + p.size());
        }
    }
    return out;
}

}  // namespace h264_test
