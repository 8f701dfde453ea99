#pragma once

#include <cstdint>

#include "base/containers/FifoPacketsQ.h"
#include "base/core/ReferencedObject.h"

class UniLogger;

// Received video RTP packets in front of the decoder. Packets of a frame are
// released as they come, but the frame's last packet (marker bit) is held
// until its play-out time: base delay + its RTP time since the anchor packet.
// That paces whole frames evenly whatever the network jitter.
class PacketsQRTP : public FifoPacketsQ, public ReferencedObject {
public:
    static constexpr uint32_t kAnchorAgeLimitMs = 10000;
    static constexpr uint32_t kMaxRtpDelayMs = 100000;
    static constexpr uint32_t kAwaitWarnMs = 200;

    // clockRate <= 0 means 90000.
    PacketsQRTP(int maxPackets, int capacity, bool synchronized, int baseDelayMs, int clockRate);

    // Adds one RTP packet; false for a packet under 12 bytes or a full queue.
    bool push(const void* data, int n) override;
    // Length copied, 0 when nothing may go now, -1 when the buffer is too
    // small (the packet is dropped).
    int pop(void* destination, int maxLength) override;
    // Milliseconds until pop can give the head packet (0: now), or -1 when
    // the queue is empty: how long a consumer may sleep without a push.
    int msUntilNext();
    // Empties the queue and restarts the pacing from the next packet.
    void clear() override;
    // Keeps the packets up to and including the first marker packet; empties
    // the queue when there is none or it is the last one. Restarts the pacing.
    void trimToFirstFrame();

private:
    int takeHead(void* destination, int maxLength);
    // Milliseconds the head packet still waits, 0 when it may go; under
    // the lock, with a packet queued. Takes a pending re-anchor.
    uint32_t headWait(uint32_t& ts, uint16_t& seq, uint32_t& rtpDelay, uint32_t& elapsed);

    UniLogger* m_logger;
    uint32_t m_baseDelayMs;
    uint32_t m_clockRate;
    uint32_t m_ticksPerMs;

    uint32_t m_anchorTs = 0;
    uint32_t m_anchorTime = 0;
    uint32_t m_ssrc = 0;
    bool m_first = true;

    bool m_reanchorPending = false;
    uint16_t m_reanchorSeq = 0;
    uint32_t m_reanchorTs = 0;
    uint32_t m_reanchorTime = 0;

    uint32_t m_lastAddedTs = 0;
    uint32_t m_lastReleasedTs = 0;
    bool m_resync = false;
};
