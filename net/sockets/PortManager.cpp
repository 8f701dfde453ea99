/*
 * Keeps a bitmap of all 65536 port numbers and a running count of the set bits, and hands out
 * even/odd pairs from the adjusted range under m_mutex. The constructor fixes the range and picks
 * a random start offset. allocatePortPair scans forward in steps of two from just past the last
 * allocation. The release calls clear bits through setUsed, which keeps the count in step.
 */
#include "net/sockets/PortManager.h"

#include "base/logging/UniLogger.h"
#include "base/system/UniRand.h"

PortManager::PortManager(int lowPort, int highPort)
    : m_log(UniLogger::getLogger("raderudiravuv.PortManager")), m_low(lowPort), m_high(highPort) {
    // The adjustments apply in turn: (10001, 10010) becomes [10002, 10009], which holds four
    // pairs.
    if (m_low <= 0) {
        m_log->warn("Low port %d changed to 2.", lowPort);
        m_low = 2;
    }
    if (m_low & 1) {
        int old = m_low;
        m_low += 1;
        m_log->warn("Low port %d (odd) changed to %d (even).", old, m_low);
    }
    if ((m_high & 1) == 0) {
        int old = m_high;
        m_high -= 1;
        m_log->warn("High port %d (even) changed to %d (odd).", old, m_high);
    }
    if (m_high > 65535) m_high = 65535;

    // A high port below the low one makes the difference negative, which is huge as an unsigned
    // value. For example, (10000, 10000) becomes [10000, 9999] with a difference of -1, and the
    // manager stays uninitialized.
    if (static_cast<uint32_t>(m_high - m_low) > 2147483646u) {
        m_log->error("Failed initialization of PortManager on port range [%d, %d].", m_low, m_high);
        return;
    }
    // m_next is an offset from m_low, not a port number.
    m_next = UniRand::getInstance()->nextInt(0, m_high - m_low + 1);
    m_initialized = true;
    m_log->info("Initialized PortManager on port range [%d, %d]. Next port = %d.", m_low, m_high, m_next);
}

PortManager::~PortManager() {
    int used = getUsedCount();
    if (used > 0) m_log->warn("Deleting PortManager with %d ports in use.", used);
}

void PortManager::setUsed(int port, bool used) noexcept {
    if (port < 0 || port > 65535) return;
    // Port p lives in bit p & 7 of byte p >> 3, so port 5005 is bit 5 of byte 625.
    const uint8_t bit = static_cast<uint8_t>(1u << (port & 7));
    uint8_t& byte = m_used[port >> 3];
    // Setting a bit that is already set, or clearing one that is clear, changes nothing, so
    // m_usedCount counts each port once even if it is released twice.
    if (((byte & bit) != 0) == used) return;
    if (used) {
        byte |= bit;
        ++m_usedCount;
    } else {
        byte &= static_cast<uint8_t>(~bit);
        --m_usedCount;
    }
}

int PortManager::allocatePortPair() {
    UniMutexLock guard(m_mutex);
    const int w = width();
    // After a failed set-up the arithmetic below has no meaning.
    if (!m_initialized || w < 2) return -1;

    // Rounds the stored offset up to even and wraps it into the range; the width is even after the
    // constructor's adjustments, so offsets stay even. With width 8 and m_next at 5, the scan
    // starts at offset 6, then tries 0, 2 and 4, and gives up when it returns to 6.
    int offset = ((m_next + 1) & 0xFFFE) % w;
    m_next = offset;
    const int first = m_low + offset;
    int candidate = first;
    for (;;) {
        if (!isUsed(candidate) && !isUsed(candidate + 1)) {
            setUsed(candidate, true);
            setUsed(candidate + 1, true);
            // m_next moves past the pair just taken, so the next call starts at the pair after it.
            m_next = ((m_next + 2) & 0xFFFE) % w;
            return candidate;
        }
        offset = ((offset + 2) & 0xFFFE) % w;
        m_next = offset;
        candidate = m_low + offset;
        if (candidate == first) return -1;
    }
}

void PortManager::releasePortPair(int port) {
    // The check comes before the lock, so a refused call neither waits nor changes anything.
    if (port & 1) {
        m_log->error("Cannot release port pair using odd port (%d). Skipping operation.", port);
        return;
    }
    UniMutexLock guard(m_mutex);
    setUsed(port, false);
    setUsed(port + 1, false);
}

void PortManager::releasePort(int port) {
    UniMutexLock guard(m_mutex);
    setUsed(port, false);
}

// Only allocatePortPair sets bits, all inside the range: the running count
// is the number of used ports in it.
int PortManager::usedCountLocked() const noexcept { return m_low > m_high ? 0 : m_usedCount; }

int PortManager::getUsedCount() {
    UniMutexLock guard(m_mutex);
    return usedCountLocked();
}

int PortManager::getFreeCount() {
    UniMutexLock guard(m_mutex);
    if (!m_initialized) return 0;
    return width() - usedCountLocked();
}
