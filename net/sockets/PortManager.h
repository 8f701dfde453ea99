#pragma once

#include <cstdint>

#include "base/core/ReferencedObject.h"
#include "base/threads/UniMutex.h"

class UniLogger;

// Hands out UDP port pairs for media: an even port for RTP and the odd port
// above it for RTCP, from a fixed range. Allocation starts at a random place
// and moves on cyclically so that consecutive sessions use different ports.
class PortManager : public ReferencedObject {
public:
    // The range is adjusted to an even low port and an odd high port (each
    // change is logged). A range whose high port lies below its low port
    // leaves the manager refusing every allocation.
    PortManager(int lowPort, int highPort);
    ~PortManager() override;

    PortManager(const PortManager&) = delete;
    PortManager& operator=(const PortManager&) = delete;

    // The even port of a free pair (both ports now in use), or -1 when every
    // pair is taken.
    int allocatePortPair();
    // Frees port and port + 1; an odd port is refused.
    void releasePortPair(int port);
    // Frees one port.
    void releasePort(int port);
    int getUsedCount();
    int getFreeCount();

    int getLowPort() const noexcept { return m_low; }
    int getHighPort() const noexcept { return m_high; }
    bool isInitialized() const noexcept { return m_initialized; }

private:
    bool isUsed(int port) const noexcept { return (m_used[port >> 3] >> (port & 7)) & 1; }
    void setUsed(int port, bool used) noexcept;
    int usedCountLocked() const noexcept;
    int width() const noexcept { return m_high - m_low + 1; }

    UniLogger* m_log;
    UniMutex m_mutex;
    int32_t m_low;
    int32_t m_high;
    int32_t m_next = -1;
    bool m_initialized = false;
    uint8_t m_used[8192] = {};
    // Bits set in m_used, kept by setUsed: a session's set-up asks for the
    // free count, which a scan of the whole range made costly.
    int32_t m_usedCount = 0;
};
