/*
 * Keeps a per-call history of media statistics in fixed-size rings, one for each medium and
 * direction, and fills one slot in every ring on each sample. The no-argument sample() reads the
 * call's four medium handlers through gather() without holding the ring lock. It then passes those
 * snapshots and a monotonic timestamp to sample(sources, now). That overload advances the shared
 * ring index under the lock and calls fill() to write each stream's slot from its source and from
 * the previous slot. Counter growth and video frame rate are differences between the new slot and
 * the previous one, so slots must be filled in ring order.
 */
#include "engine/calls/CallStats.h"

#include <algorithm>

#include <chrono>
#include "engine/calls/CallHandler.h"
#include "engine/media/MediumHandler.h"
#include "engine/media/MediumHandlerA.h"
#include "rtp/RtpSession.h"
#include "rtp/RtpSessionDSocket.h"
#include "telephony/call/TlcMedium.h"
#include "telephony/call/TlcNegotiableState.h"

namespace {
// Suite value counted as unencrypted; any suite above it on either side marks a slot as encrypted.
constexpr uint32_t kPlainSuite = 1;

// Uses the steady clock, so sample intervals are not affected by wall-clock changes.
int64_t monotonicMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Stores a cumulative counter and its change since the previous slot; a counter that went
// backwards yields negative growth.
template <typename T>
void counter(T& value, T& growth, T now, T before) {
    value = now;
    growth = now - before;
}
}  // namespace

CallStats::CallStats(CallHandler* handler, int capacity)
    : m_handler(uniRetain(handler)), m_capacity(capacity < 1 ? 1 : capacity) {
    // Every ring is sized here once; later sampling only overwrites slots, so references returned
    // by getSlot() are not invalidated by resizing.
    for (auto& stream : m_streams) stream.resize(static_cast<size_t>(m_capacity));
}

CallStats::~CallStats() = default;

CallStatsSource CallStats::gather(MediumHandler* handler) {
    CallStatsSource s;
    // A null handler, or one without a medium, yields a source with present false and default
    // values, which fill() records as payload type -1.
    TlcMedium* medium = handler ? handler->getMedium() : nullptr;
    if (!medium) return s;
    s.present = true;
    s.stats = medium->getStats();
    s.input = medium->getInputCapability();
    s.output = medium->getOutputCapability();
    s.rxPayloadType = medium->getLastRxPayloadType();
    s.txPayloadType = medium->getLastTxPayloadType();
    s.rxSuite = handler->getRxSuite();
    s.txSuite = handler->getTxSuite();
    s.cryptoExtra = medium->getKeyExchangeKind();
    // FEC state needs a live session; addresses and ports are read only from the socket-based
    // session type, which sets plainRtp.
    if (UniRef<RtpSession> session = medium->getSession()) {
        s.fecActive = session->isFecActive();
        if (auto* udp = dynamic_cast<RtpSessionDSocket*>(session.get())) {
            s.plainRtp = true;
            // Receive addresses are the remote site's source and send addresses its destination,
            // for RTP and RTCP each.
            udp->getIPAndPort(RtpSession::SITE_REMOTE, RtpSession::DIR_SRC, RtpSession::PROTO_RTP,
                              RtpSession::CTX_CURRENT, s.rxRtpIp, s.rxRtpPort);
            udp->getIPAndPort(RtpSession::SITE_REMOTE, RtpSession::DIR_SRC, RtpSession::PROTO_RTCP,
                              RtpSession::CTX_CURRENT, s.rxRtcpIp, s.rxRtcpPort);
            udp->getIPAndPort(RtpSession::SITE_REMOTE, RtpSession::DIR_DST, RtpSession::PROTO_RTP,
                              RtpSession::CTX_CURRENT, s.txRtpIp, s.txRtpPort);
            udp->getIPAndPort(RtpSession::SITE_REMOTE, RtpSession::DIR_DST, RtpSession::PROTO_RTCP,
                              RtpSession::CTX_CURRENT, s.txRtcpIp, s.txRtcpPort);
        }
    }
    // Taking the frame statistics resets them in the video handler, so each sample sees only the
    // frames since the last one.
    if (auto* video = dynamic_cast<MediumHandlerV*>(handler)) {
        s.video = true;
        video->takeStatistics(s.rxFrames, s.txFrames);
    }
    return s;
}

void CallStats::sample() {
    CallStatsSource sources[kMedia];
    if (m_handler) {
        // This order fixes the medium index used by streamIndex(): 0 audio, 1 people video, 2
        // presentation, 3 H.224.
        const UniRef<MediumHandler> handlers[kMedia] = {UniRef<MediumHandler>(m_handler->getMediumHandlerA()),
                                                        m_handler->getMediumHandlerV(),
                                                        m_handler->getMediumHandlerH239(),
                                                        m_handler->getMediumHandlerH224()};
        // Media are queried before the ring lock is taken, so the monitor thread reading the ring
        // is not held up by these calls.
        for (int i = 0; i < kMedia; ++i) sources[i] = gather(handlers[i].get());
    }
    // With no handler all four sources stay default, and the sample still advances the ring with
    // empty slots.
    sample(sources, monotonicMs());
}

void CallStats::sample(const CallStatsSource* sources, int64_t nowMs) {
    UniLockGuard<UniMutex> g(m_lock);
    // Counts valid slots up to capacity, so readers know how much of the ring holds data.
    m_filled = std::min(m_filled + 1, m_capacity);
    const int prev = m_current;
    // Example: with capacity 3 and m_current 2, prev is 2 and the new current is 0, overwriting
    // the oldest slot.
    m_current = (m_current + 1) % m_capacity;
    // False only on the very first sample, when the previous slot holds no data.
    const bool prevFilled = ++m_taken > 1;
    for (int medium = 0; medium < kMedia; ++medium)
        for (int dir = RX; dir <= TX; ++dir) {
            auto& stream = m_streams[streamIndex(medium, dir)];
            // All eight streams write the same ring position, so the rings stay aligned on
            // m_current.
            fill(stream[m_current], stream[prev], prevFilled, sources[medium], dir, nowMs);
        }
}

void CallStats::fill(CallStatsSlotData& slot, const CallStatsSlotData& prev, bool prevFilled,
                     const CallStatsSource& src, int direction, int64_t nowMs) {
    // A ring of one slot reads and writes the same record.
    CallStatsSlotData copy;
    // With a one-slot ring, slot and prev are the same object, so the previous values are copied
    // before being overwritten.
    if (&slot == &prev && prevFilled) copy = prev;
    // before is a default record on the first sample, the copy for a one-slot ring, and the
    // previous slot otherwise; on the first sample growth therefore equals the full counter.
    const CallStatsSlotData& before = !prevFilled ? copy : &slot == &prev ? copy : prev;
    slot.sampleTimeMs = nowMs;
    // The first sample assumes a one-second interval, so its frame rate is simply its frame count.
    slot.prevSampleTimeMs = prevFilled ? before.sampleTimeMs : nowMs - 1000;
    const bool rx = direction == RX;
    const TlcMediumStats& st = src.stats;
    const RtpStats& rtp = rx ? st.rx : st.tx;

    // Payload type -1 marks a medium that was absent at this tick.
    slot.payloadType = src.present ? (rx ? src.rxPayloadType : src.txPayloadType) : -1;
    slot.capability = rx ? src.input : src.output;
    slot.bitrate = rx ? st.bitrateRxTotal : st.bitrateTxTotal;
    slot.bitrateMedia = rx ? st.bitrateRxMedia : st.bitrateTxMedia;
    slot.maxBitrate = rx ? st.maxInput : st.maxOutput;
    // Send loss is the loss the far end reports; the send residual loss also takes the remote loss
    // figure.
    slot.lossPercentage = rx ? rtp.lossPercentage : rtp.remoteLossPercentage;
    slot.residualLossPercentage = rx ? rtp.residualLossPercentage : rtp.remoteLossPercentage;
    slot.jitterMs = rtp.jitterMs;
    slot.roundTripTime = rtp.roundTripTime;

    counter(slot.packets, slot.packetsGrowth, rx ? rtp.rtpPacketsReceived : rtp.rtpPacketsSent, before.packets);
    counter(slot.bytes, slot.bytesGrowth, rx ? rtp.rtpBytesReceived : rtp.rtpBytesSent, before.bytes);
    // Remote cumulative loss is clamped at zero, so a negative report never becomes a negative
    // lost count.
    counter(slot.packetsLost, slot.packetsLostGrowth,
            rx ? rtp.packetsLost : std::max<int32_t>(rtp.remoteCumulativeLoss, 0), before.packetsLost);
    counter(slot.fecPackets, slot.fecPacketsGrowth, rx ? rtp.fecPacketsReceived : rtp.fecPacketsSent,
            before.fecPackets);
    // Crossed on purpose: the receive stream counts the fast updates this side sent, and the send
    // stream counts those it received.
    counter(slot.fastUpdates, slot.fastUpdatesGrowth, rx ? st.fastUpdatesSent : st.fastUpdatesReceived,
            before.fastUpdates);

    const uint32_t suite = rx ? src.rxSuite : src.txSuite;
    // strongCrypto follows this direction's suite only.
    slot.strongCrypto = isStrongCryptoSuite(suite);
    // encrypted looks at both suites, so both streams of a medium agree on it.
    slot.encrypted = src.rxSuite > kPlainSuite || src.txSuite > kPlainSuite;
    slot.cryptoExtra = src.cryptoExtra;
    slot.fecActive = src.fecActive;

    if (src.plainRtp) {
        slot.rtpIp = rx ? src.rxRtpIp : src.txRtpIp;
        slot.rtpPort = rx ? src.rxRtpPort : src.txRtpPort;
        slot.rtcpIp = rx ? src.rxRtcpIp : src.txRtcpIp;
        slot.rtcpPort = rx ? src.rxRtcpPort : src.txRtcpPort;
    } else {
        // Non-socket sessions and absent media get 0 and -1, the marks for an unknown address and
        // port.
        slot.rtpIp = slot.rtcpIp = 0;
        slot.rtpPort = slot.rtcpPort = -1;
    }

    if (src.video) {
        slot.frameStats = rx ? src.rxFrames : src.txFrames;
        counter(slot.frames, slot.framesGrowth, rx ? rtp.framesDelivered : rtp.framesSent, before.frames);
        // Frames of the interval; a receiver that sees no frame boundaries
        // counts marker bits instead.
        int32_t count = slot.framesGrowth;
        // Example: no frames in the interval while markers went from 40 to 70 gives a count of 30,
        // which is 30 frames per second over 1000 ms.
        if (rx && count < 1) count = rtp.markersDelivered - before.markersSeen;
        slot.markersSeen = rx ? rtp.markersDelivered : 0;
        const int64_t interval = slot.sampleTimeMs - slot.prevSampleTimeMs;
        // The multiplication is done in 64 bits before dividing; a zero or negative interval gives
        // rate 0. Example: 15 frames over 500 ms is 30.
        slot.frameRate = interval < 1 ? 0 : static_cast<int32_t>(int64_t{count} * 1000 / interval);
    } else {
        slot.frameStats = MediumHandlerV::FrameStats{};
        // Non-video media clear every frame field, so no earlier frame values remain in a reused
        // slot.
        slot.frames = slot.framesGrowth = slot.frameRate = slot.markersSeen = 0;
    }
}
