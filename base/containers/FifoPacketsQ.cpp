/*
 * Stores variable-length packets in one FifoBufferST. push writes a 4-byte length and then the
 * payload, and pop, peek and drop read that length back with headLength before touching the
 * payload. m_count tracks queued packets for the maxPackets limit. Every public call guards on
 * m_mutex, which is null for a queue built unsynchronized; pushUnlocked and headLength take no
 * guard themselves.
 */
#include "base/containers/FifoPacketsQ.h"

#include <cstdint>

using Guard = UniLockGuard<UniMutex>;

FifoPacketsQ::FifoPacketsQ(int maxPackets, int capacity, bool synchronized)
    : m_maxPackets(maxPackets < 0 ? 0 : maxPackets),
      m_synchronized(synchronized),
      m_ring(std::make_unique<FifoBufferST>(capacity)),
      m_mutex(synchronized ? std::make_unique<UniMutex>() : nullptr) {}

FifoPacketsQ::~FifoPacketsQ() = default;

int FifoPacketsQ::headLength() noexcept {
    int32_t len = 0;
    // Fewer than 4 queued bytes means no complete header, which is reported as an empty queue.
    if (m_ring->getContentSize() < LENGTH_PREFIX) return 0;
    m_ring->peek(&len, LENGTH_PREFIX, 0);
    return len;
}

bool FifoPacketsQ::setMaxPackets(int n) {
    Guard g(m_mutex.get());
    // Clearing first means the new limit never starts out below the current count.
    m_ring->clear();
    m_count = 0;
    m_maxPackets = n < 0 ? 0 : n;
    return true;
}

bool FifoPacketsQ::setCapacity(int bytes) {
    Guard g(m_mutex.get());
    return m_ring->setCapacity(bytes);
}

int FifoPacketsQ::getCapacity() {
    Guard g(m_mutex.get());
    return m_ring->getCapacity();
}

int FifoPacketsQ::getAvailableSize() {
    Guard g(m_mutex.get());
    return m_ring->getAvailableSize();
}

int FifoPacketsQ::getContentSize() {
    Guard g(m_mutex.get());
    return m_ring->getContentSize();
}

bool FifoPacketsQ::push(const void* data, int n) {
    Guard g(m_mutex.get());
    return pushUnlocked(data, n);
}

bool FifoPacketsQ::pushUnlocked(const void* data, int n) {
    if (n <= 0 || !data) return false;
    if (m_maxPackets > 0 && m_count >= m_maxPackets) return false;
    // The sum is done in 64 bits, so an n near INT_MAX cannot overflow. Example: 62 free bytes
    // admit n = 58 but not 59. Checking room up front means both writes below take everything, so
    // a length is never queued without its payload.
    if (static_cast<int64_t>(m_ring->getAvailableSize()) < static_cast<int64_t>(n) + LENGTH_PREFIX)
        return false;
    const int32_t len = n;
    m_ring->write(&len, LENGTH_PREFIX);
    m_ring->write(data, n);
    ++m_count;
    return true;
}

int FifoPacketsQ::pop(void* destination, int maxLength) {
    Guard g(m_mutex.get());
    const int len = headLength();
    if (len <= 0) return 0;
    // An oversized packet is left in place, so the caller can retry with a bigger destination, for
    // example after getNextPacketLength.
    if (len > maxLength) return -1;
    m_ring->read(nullptr, LENGTH_PREFIX);
    m_ring->read(destination, len);
    if (m_count > 0) --m_count;
    return len;
}

int FifoPacketsQ::peek(void* destination, int maxLength) {
    Guard g(m_mutex.get());
    const int len = headLength();
    if (len <= 0 || maxLength <= 0) return 0;
    // Offset LENGTH_PREFIX skips the header, so only payload bytes are copied.
    return m_ring->peek(destination, len < maxLength ? len : maxLength, LENGTH_PREFIX);
}

bool FifoPacketsQ::drop() {
    Guard g(m_mutex.get());
    const int len = headLength();
    if (len > 0) {
        m_ring->read(nullptr, LENGTH_PREFIX + len);
        if (m_count > 0) --m_count;
    }
    return true;
}

int FifoPacketsQ::getNextPacketLength() {
    Guard g(m_mutex.get());
    return headLength();
}

int FifoPacketsQ::getMaxPackets() {
    Guard g(m_mutex.get());
    return m_maxPackets;
}

int FifoPacketsQ::getPacketCount() {
    Guard g(m_mutex.get());
    return m_count;
}

void FifoPacketsQ::clear() {
    Guard g(m_mutex.get());
    m_ring->clear();
    m_count = 0;
}
