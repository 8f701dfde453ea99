/*
 * Lets RTP session logic run without a network. LoopSession is an RtpSession whose send overrides
 * store each outgoing RTP and RTCP datagram under its mutex. Tests queue packets with send(), then
 * call pumpTransmit or pumpReceive to drive the session's processing passes, and read back what
 * was sent. Listener records every callback, also under a mutex except for its atomic counters.
 * The free builders make RTP packets and the peer's KX and VAVA RTCP requests, and tests feed
 * these into the session.
 */
#pragma once

// A transportless session (kind 2) that keeps every datagram it sends, a
// listener that keeps what it is told, and builders of the peer's KX and
// video format request datagrams.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "base/time/UniTime.h"
#include "base/tests/support/Wait.h"
#include "rtp/PacketRtcpAPP.h"
#include "rtp/PacketRtcpFB_VAVA.h"
#include "rtp/PacketRtp.h"
#include "rtp/RtpSession.h"

namespace fecloop {
using Bytes = std::vector<uint8_t>;

class LoopSession : public RtpSession {
public:
    // Nothing is passed to the RtpSession constructor in the first argument, and emulation
    // transport means the overrides below are the only way out.
    explicit LoopSession(const char* name = "VIDEO") : RtpSession(nullptr, name, TRANSPORT_EMULATION) {}
    int sendRtp(const uint8_t* d, int n) override {
        std::lock_guard<std::mutex> g(m);
        rtp.emplace_back(d, d + n);
        // With rtpResult at 0 or above, the full length is reported as sent; a negative rtpResult
        // is returned unchanged to act as a send failure. The packet is stored either way.
        return rtpResult >= 0 ? n : rtpResult;
    }
    int sendRtcp(const uint8_t* d, int n, int dir) override {
        std::lock_guard<std::mutex> g(m);
        rtcp.emplace_back(d, d + n);
        // rtcpDirs keeps the direction of each entry in rtcp, index for index.
        rtcpDirs.push_back(dir);
        return n;
    }
    void close() override {}
    // Receive and delivery run with the same timestamp, so one call moves received packets all the
    // way to the listener.
    void pumpReceive() {
        const uint32_t now = UniTime::currentTimeMillis();
        processReceive(now);
        processDelivery(now);
    }
    // Runs the transmit pass until nothing waits (pacing spreads a burst).
    void pumpTransmit(int rtpPackets) {
        // rtpPacketsSent is a running total, so callers pass the total they expect, not the number
        // added since the last call. The wait gives up after 5000 ms.
        waitFor([&] {
            processTransmit(UniTime::currentTimeMillis());
            return getStats().rtpPacketsSent >= rtpPackets;
        }, 5000);
    }
    void send(const Bytes& b) {
        queueForSend(b.data(), static_cast<int>(b.size()), static_cast<int>(b.size()), Packet::TYPE_RTP,
                     PacketWrapper::PROTO_RTP, DIR_DST, false);
    }
    std::vector<Bytes> sentRtp() {
        std::lock_guard<std::mutex> g(m);
        return rtp;
    }
    std::vector<Bytes> sentRtcp() {
        std::lock_guard<std::mutex> g(m);
        return rtcp;
    }
    // The RTCP packets of one type (and APP name or feedback FMT) in the
    // compounds sent so far.
    std::vector<Bytes> sentRtcpOf(int packetType) {
        std::vector<Bytes> out;
        for (const Bytes& c : sentRtcp())
            for (size_t pos = 0; pos + 4 <= c.size();) {
                // The RTCP length field counts 32-bit words minus one, so bytes 2 and 3 holding
                // 0x0007 give (7 + 1) * 4 = 32 bytes. A packet that runs past the end of the
                // compound ends the walk.
                const size_t size = (static_cast<size_t>((c[pos + 2] << 8) | c[pos + 3]) + 1) * 4;
                if (pos + size > c.size()) break;
                // Packets are matched on the type byte alone.
                if (c[pos + 1] == packetType) out.emplace_back(c.begin() + pos, c.begin() + pos + size);
                pos += size;
            }
        return out;
    }
    void clearSent() {
        std::lock_guard<std::mutex> g(m);
        rtp.clear();
        rtcp.clear();
    }
    std::mutex m;
    std::vector<Bytes> rtp, rtcp;
    std::vector<int> rtcpDirs;
    // A negative value is what every RTP send answers.
    int rtpResult = 0;
};

class Listener : public RtpSessionListener {
public:
    void onRtpReceived(RtpSession*, PacketRtp* p, uint32_t) override {
        std::lock_guard<std::mutex> g(m);
        packets.emplace_back(p->buffer, p->buffer + p->length);
    }
    void onRtcpReceived(RtpSession*, PacketRtcp* p, uint32_t) override {
        // Packet type 204 is RTCP APP; apps is atomic, so it is counted without the mutex.
        if (p->packetType == 204) ++apps;
    }
    void onRemoteFecModeChanged(int mode) override {
        std::lock_guard<std::mutex> g(m);
        modes.push_back(mode);
    }
    void onRequestFecStart(int a, int b, int c, int d) override {
        std::lock_guard<std::mutex> g(m);
        starts.push_back({a, b, c, d});
    }
    void onRequestFecStop() override { ++stops; }
    void onVideoFormatRequest(RtpSession*, int seq, int pt, int w, int h, int t, int num, int den) override {
        std::lock_guard<std::mutex> g(m);
        requests.push_back({seq, pt, w, h, t, num, den});
    }
    void onVideoFormatResponse(RtpSession*, int seq, int pt, int match) override {
        std::lock_guard<std::mutex> g(m);
        responses.push_back({seq, pt, match});
    }
    std::vector<Bytes> received() {
        std::lock_guard<std::mutex> g(m);
        return packets;
    }
    std::vector<int> modeChanges() {
        std::lock_guard<std::mutex> g(m);
        return modes;
    }
    std::mutex m;
    std::vector<Bytes> packets;
    std::vector<int> modes;
    // Each entry holds one callback's int arguments, in parameter order.
    std::vector<std::vector<int>> starts, requests, responses;
    std::atomic<int> stops{0}, apps{0};
};

inline Bytes rtp(uint16_t sn, int size, uint32_t ssrc = 0x51515151, int pt = 96, int csrcs = 0) {
    Bytes b(static_cast<size_t>(size));
    // The payload is filled with the low byte of sn * 7 + i, so every sequence number gets
    // distinct content. For sn 2, the byte at offset 12 is 26.
    for (int i = 12; i < size; ++i) b[static_cast<size_t>(i)] = static_cast<uint8_t>(sn * 7 + i);
    PacketRtp p(b.data(), size);
    p.csrcCount = csrcs;
    for (int i = 0; i < csrcs; ++i) p.csrc[i] = 0xC0C00000u + static_cast<uint32_t>(i);
    p.payloadType = pt;
    // Sequence numbers 0, 3, 6 and so on get the marker bit, and the timestamp advances 3000 per
    // sequence number.
    p.marker = sn % 3 == 0;
    p.sequenceNumber = sn;
    p.timestamp = sn * 3000u;
    p.ssrc = ssrc;
    p.writeHeader();
    return b;
}

// A KX FEC request from the peer; a hello of another version is patched in
// (our writer only writes valid packets).
inline Bytes kxFec(int command, int transactionId, int window = 10, int version = 1, bool ack = true,
                   uint32_t ssrc = 0x51515151) {
    Bytes b(28);
    PacketRtcpAPP_KX_FEC k(b.data(), 28);
    k.ssrc = ssrc;
    k.ackRequested = ack;
    k.transactionId = transactionId;
    k.setCommand(command);
    k.window = window;
    k.writeHeader();
    // The 28-byte buffer is cut to the size the packet declares.
    b.resize(static_cast<size_t>(k.getDeclaredSize()));
    // Only a hello gets byte 24 overwritten with the requested version. Version 2, for example,
    // writes 2 there after writeHeader.
    if (command == PacketRtcpAPP_KX_FEC::FEC_HELLO) b[24] = static_cast<uint8_t>(version);
    return b;
}

inline Bytes kxPlain(int requestType, int transactionId, bool response, bool ack) {
    Bytes b(20);
    PacketRtcpAPP_KX k(b.data(), 20);
    k.requestType = requestType;
    k.transactionId = transactionId;
    k.response = response;
    k.ackRequested = ack;
    k.writeHeader();
    return b;
}

inline Bytes vava(int kind, int seq, int pt, uint32_t sender, uint32_t media, int tOrMatch = 1, uint32_t width = 640,
                  uint32_t height = 360) {
    Bytes b(40);
    PacketRtcpFB_VAVA v(b.data(), 40);
    v.senderSsrc = sender;
    v.mediaSsrc = media;
    v.setKind(kind);
    v.payloadType = pt;
    v.sequenceNumber = seq;
    // tOrMatch is the match value in a response and the T flag in a request. The frame rate is
    // always 30/1.
    if (kind == PacketRtcpFB_VAVA::KIND_RESPONSE)
        v.match = tOrMatch;
    else
        v.tFlag = tOrMatch;
    v.width = width;
    v.height = height;
    v.frameRateNum = 30;
    v.frameRateDen = 1;
    const int n = v.writeHeader();
    // A writeHeader result of 0 or less leaves an empty datagram.
    b.resize(static_cast<size_t>(n > 0 ? n : 0));
    return b;
}

}  // namespace fecloop
