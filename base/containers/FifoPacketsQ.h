#pragma once

#include <memory>

#include "base/containers/FifoBuffer.h"
#include "base/threads/UniMutex.h"

// Queue of variable-length packets in one byte ring: each packet is stored
// as a 4-byte native-order length followed by its bytes, so nothing is
// allocated per packet.
class FifoPacketsQ {
public:
    // maxPackets 0 = no limit. A synchronized queue locks around every call.
    FifoPacketsQ(int maxPackets, int capacity, bool synchronized);
    FifoPacketsQ(const FifoPacketsQ&) = delete;
    FifoPacketsQ& operator=(const FifoPacketsQ&) = delete;
    virtual ~FifoPacketsQ();

    // Empties the queue, then sets the limit.
    virtual bool setMaxPackets(int n);
    virtual bool setCapacity(int bytes);
    virtual int getCapacity();
    virtual int getAvailableSize();
    virtual int getContentSize();
    // False for an empty packet, a full count or too little room (n + 4).
    virtual bool push(const void* data, int n);
    // Head packet's length after removing it (null destination discards);
    // -1 when it is longer than maxLength (it stays); 0 when empty.
    virtual int pop(void* destination, int maxLength);
    // Copies the first min(length, maxLength) bytes of the head packet.
    virtual int peek(void* destination, int maxLength);
    virtual bool drop();
    // Length of the head packet, 0 when empty.
    virtual int getNextPacketLength();
    virtual int getMaxPackets();
    virtual int getPacketCount();
    virtual void clear();

    static constexpr int LENGTH_PREFIX = 4;

protected:
    int headLength() noexcept;
    // push's checks and write, for subclasses that already hold the lock.
    bool pushUnlocked(const void* data, int n);

    int m_maxPackets;
    bool m_synchronized;
    std::unique_ptr<FifoBufferST> m_ring;
    std::unique_ptr<UniMutex> m_mutex;
    int m_count = 0;
};
