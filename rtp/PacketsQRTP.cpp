/*
 * Paces RTP packets out of a length-prefixed FIFO. push stages a new timing anchor when it is
 * needed. pop and msUntilNext ask headWait how long the head packet must still wait, and takeHead
 * removes that packet. An anchor pairs an RTP timestamp with its local arrival time, and a staged
 * anchor takes effect only when its packet reaches the head. Public methods lock the mutex, and
 * the private helpers expect it to be held.
 */
#include "rtp/PacketsQRTP.h"

#include <algorithm>
#include <vector>

#include "base/logging/UniLogger.h"
#include "base/threads/UniMutex.h"
#include "base/time/UniTime.h"
#include "rtp/RtpBytes.h"

using Guard = UniLockGuard<UniMutex>;

// Ticks per ms is the clock rate divided by 1000, with a floor of 1: 90000 gives 90, 8000 gives 8
// and 500 gives 1.
PacketsQRTP::PacketsQRTP(int maxPackets, int capacity, bool synchronized, int baseDelayMs,
                         int clockRate)
    : FifoPacketsQ(maxPackets, capacity, synchronized),
      m_logger(UniLogger::getLogger("PacketsQRTP")),
      m_baseDelayMs(static_cast<uint32_t>(baseDelayMs < 0 ? 0 : baseDelayMs)),
      m_clockRate(static_cast<uint32_t>(clockRate <= 0 ? 90000 : clockRate)),
      m_ticksPerMs(m_clockRate / 1000 ? m_clockRate / 1000 : 1) {}

bool PacketsQRTP::push(const void* data, int n) {
    if (!data || n < 12) return false;
    const auto* p = static_cast<const uint8_t*>(data);
    const uint32_t ts = rtpbytes::get32(p + 4);
    const uint32_t ssrc = rtpbytes::get32(p + 8);
    const uint16_t seq = rtpbytes::get16(p + 2);
    const uint32_t now = UniTime::currentTimeMillis();

    Guard g(m_mutex.get());
    // Unsigned on purpose: a backward step becomes a huge jump.
    uint32_t jump = (ts - m_lastAddedTs) / m_ticksPerMs;
    m_lastAddedTs = ts;
    if (m_first) {
        m_first = false;
        m_anchorTs = ts;
        m_anchorTime = now;
        m_ssrc = ssrc;
        jump = 0;
    }

    if (!pushUnlocked(data, n)) return false;

    // An anchor more than 10 s old forces a re-anchor, unless a re-anchor is already staged.
    const bool stale = !m_reanchorPending &&
                       static_cast<uint32_t>(UniTime::diffMillis(now, m_anchorTime)) > kAnchorAgeLimitMs;
    // The re-anchor is keyed to this packet's sequence number, and headWait applies it once this
    // packet is at the head.
    if (stale || jump > kAnchorAgeLimitMs || ssrc != m_ssrc || m_resync) {
        m_resync = false;
        m_reanchorPending = true;
        m_reanchorSeq = seq;
        m_reanchorTs = ts;
        m_reanchorTime = now;
        m_ssrc = ssrc;
    }
    return true;
}

// A head packet longer than maxLength is skipped along with its length prefix, counted out of the
// queue, and reported as -1.
int PacketsQRTP::takeHead(void* destination, int maxLength) {
    const int len = headLength();
    if (len <= 0) return 0;
    if (len > maxLength) {
        m_ring->read(nullptr, LENGTH_PREFIX + len);
        --m_count;
        return -1;
    }
    m_ring->read(nullptr, LENGTH_PREFIX);
    m_ring->read(destination, len);
    --m_count;
    return len;
}

uint32_t PacketsQRTP::headWait(uint32_t& ts, uint16_t& seq, uint32_t& rtpDelay, uint32_t& elapsed) {
    uint8_t head[8];
    // Peeks the first 8 RTP header bytes just past the length prefix: byte 1 holds the marker bit,
    // followed by the sequence number and the timestamp.
    m_ring->peek(head, 8, LENGTH_PREFIX);
    const bool marker = head[1] & 0x80;
    seq = rtpbytes::get16(head + 2);
    ts = rtpbytes::get32(head + 4);

    if (m_reanchorPending && m_reanchorSeq == seq) {
        m_anchorTs = m_reanchorTs;
        m_anchorTime = m_reanchorTime;
        m_reanchorPending = false;
    }
    rtpDelay = (ts - m_anchorTs) / m_ticksPerMs;
    // A timestamp before the anchor wraps to a huge delay, and any delay over 100000 ms becomes 0,
    // so such a packet is due at the base delay alone.
    if (rtpDelay > kMaxRtpDelayMs) rtpDelay = 0;
    const uint32_t due = m_baseDelayMs + rtpDelay;
    elapsed = UniTime::currentTimeMillis() - m_anchorTime;
    // Non-marker packets go at once, as does a frame more than 10 s of RTP time past the last
    // released one. At 90 kHz with a 100 ms base, a timestamp 4500 ticks past the anchor gives
    // rtpDelay 50 and due 150; with elapsed 120, the wait is 30 ms.
    if (!marker || ts - m_lastReleasedTs >= 10 * m_clockRate || elapsed >= due) return 0;
    return due - elapsed;
}

int PacketsQRTP::pop(void* destination, int maxLength) {
    Guard g(m_mutex.get());
    if (m_first || m_count == 0) return 0;
    const int len = headLength();
    if (len < 12) return takeHead(destination, maxLength);  // never pushed short; be safe
    uint32_t ts = 0, rtpDelay = 0, elapsed = 0;
    uint16_t seq = 0;
    const uint32_t remaining = headWait(ts, seq, rtpDelay, elapsed);
    if (remaining == 0) {
        const int r = takeHead(destination, maxLength);
        if (r > 0) m_lastReleasedTs = ts;
        return r;
    }
    const int level = remaining <= kAwaitWarnMs ? UniLogger::DEBUG : UniLogger::WARN;
    if (m_logger->isEnabled(level))
        m_logger->logf(level, "RTP AWAITING SN %d delayNow=%u ms, delayRTP=%u ms, delta=%u ms numPackets=%d.",
                       seq, elapsed, rtpDelay, remaining, m_count);
    return 0;
}

int PacketsQRTP::msUntilNext() {
    Guard g(m_mutex.get());
    if (m_first || m_count == 0) return -1;
    if (headLength() < 12) return 0;
    uint32_t ts = 0, rtpDelay = 0, elapsed = 0;
    uint16_t seq = 0;
    const uint32_t remaining = headWait(ts, seq, rtpDelay, elapsed);
    return static_cast<int>(std::min<uint32_t>(remaining, kMaxRtpDelayMs));
}

void PacketsQRTP::clear() {
    Guard g(m_mutex.get());
    m_ring->clear();
    m_count = 0;
    m_resync = true;
}

void PacketsQRTP::trimToFirstFrame() {
    Guard g(m_mutex.get());
    m_resync = true;
    // Find the first marker packet by walking the length prefixes.
    int offset = 0, keep = 0, keepBytes = 0;
    bool found = false;
    for (int i = 0; i < m_count; ++i) {
        int32_t len = 0;
        m_ring->peek(&len, LENGTH_PREFIX, offset);
        uint8_t b1 = 0;
        // The marker bit sits in RTP byte 1, so a packet under 2 bytes counts as non-marker.
        if (len >= 2) m_ring->peek(&b1, 1, offset + LENGTH_PREFIX + 1);
        offset += LENGTH_PREFIX + len;
        if (b1 & 0x80) {
            found = true;
            keep = i + 1;
            keepBytes = offset;
            break;
        }
    }
    if (!found || keep == m_count) {
        m_ring->clear();
        m_count = 0;
        return;
    }
    // Reads out the bytes up to the end of the marker packet, clears the ring and writes them
    // back, which drops every packet after it.
    std::vector<uint8_t> kept(static_cast<size_t>(keepBytes));
    m_ring->read(kept.data(), keepBytes);
    m_ring->clear();
    m_ring->write(kept.data(), keepBytes);
    m_count = keep;
}
