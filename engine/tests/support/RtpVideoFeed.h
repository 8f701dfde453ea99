#pragma once

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "base/core/UniRef.h"
#include "engine/video/VideoDecoder.h"
#include "rtp/PacketsQRTP.h"

// Hand-built RTP packets for the decoding stage's tests and fuzz harness.
namespace rtp_feed {

using Bytes = std::vector<uint8_t>;

struct Rtp {
    int payloadType = 96;
    uint16_t seq = 1;
    uint32_t timestamp = 0;
    uint32_t ssrc = 0x11223344;
    bool marker = false;
};

// A 12-byte header and the payload.
inline Bytes packet(const Rtp& r, const Bytes& payload) {
    Bytes p = {0x80, uint8_t((r.marker ? 0x80 : 0) | (r.payloadType & 0x7F)), uint8_t(r.seq >> 8), uint8_t(r.seq),
               uint8_t(r.timestamp >> 24), uint8_t(r.timestamp >> 16), uint8_t(r.timestamp >> 8), uint8_t(r.timestamp),
               uint8_t(r.ssrc >> 24), uint8_t(r.ssrc >> 16), uint8_t(r.ssrc >> 8), uint8_t(r.ssrc)};
    p.insert(p.end(), payload.begin(), payload.end());
    return p;
}

inline Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& b : parts) out.insert(out.end(), b.begin(), b.end());
    return out;
}

// FU-A packets of one NAL unit (header byte included), pieces of at most
// `piece` bytes, numbered from r.seq on.
inline std::vector<Bytes> fuA(Rtp r, const Bytes& nal, size_t piece) {
    std::vector<Bytes> out;
    const uint8_t indicator = uint8_t((nal[0] & 0xE0) | 28);
    for (size_t at = 1; at < nal.size(); at += piece) {
        const size_t n = std::min(piece, nal.size() - at);
        const uint8_t header = uint8_t((at == 1 ? 0x80 : 0) | (at + n == nal.size() ? 0x40 : 0) | (nal[0] & 0x1F));
        Bytes payload = {indicator, header};
        payload.insert(payload.end(), nal.begin() + long(at), nal.begin() + long(at + n));
        out.push_back(packet(r, payload));
        ++r.seq;
    }
    return out;
}

// Elementary-stream units between start codes, without the start codes.
inline std::vector<Bytes> splitNals(const Bytes& s) {
    std::vector<Bytes> out;
    size_t i = 0, start = std::string::npos;
    while (i + 3 <= s.size()) {
        if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1) {
            if (start != std::string::npos) {
                size_t end = i;
                while (end > start && s[end - 1] == 0) --end;
                out.emplace_back(s.begin() + long(start), s.begin() + long(end));
            }
            i += 3;
            start = i;
        } else {
            ++i;
        }
    }
    if (start != std::string::npos && start < s.size()) out.emplace_back(s.begin() + long(start), s.end());
    return out;
}

// A queue as the video handler makes it: no hold-back delay.
inline UniRef<PacketsQRTP> makeQueue() { return UniRef<PacketsQRTP>(new PacketsQRTP(4096, 8 << 20, true, 0, 90000)); }

// Every byte the stage serves until its (drained) queue is empty; a decoder
// change is acknowledged and noted as -900 in `codes`.
inline Bytes drain(VideoDecoder& stage, std::vector<int>* codes = nullptr, size_t limit = 1 << 22) {
    Bytes out;
    while (out.size() < limit) {
        const int b = stage.readByte();
        if (b >= 0) {
            out.push_back(uint8_t(b));
            continue;
        }
        if (b == -900 && stage.takeDecoderChange()) {
            if (codes) codes->push_back(b);
            continue;
        }
        break;
    }
    return out;
}

}  // namespace rtp_feed
