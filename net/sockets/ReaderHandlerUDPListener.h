#pragma once

#include <cstdint>

#include "base/threads/UniLockable.h"

class DSocketUDP;

// Receiver of the datagrams of the sockets it registered with a
// ReaderHandlerUDP. Both calls run on a pool worker's thread with the
// receiver's lock held; removing the receiver's sockets waits for a
// delivery in progress, so the receiver may be deleted once that returns.
class ReaderHandlerUDPListener : public UniLockableImpl {
public:
    ReaderHandlerUDPListener() : UniLockableImpl(true) {}
    ~ReaderHandlerUDPListener() override = default;

    // Addresses in host order; data is valid during the call only.
    virtual void onDatagram(DSocketUDP* socket, const uint8_t* data, int length, uint32_t fromIp,
                            int fromPort) = 0;
    virtual void onReadError(DSocketUDP* socket, int readerError, int systemErrno) {
        (void)socket;
        (void)readerError;
        (void)systemErrno;
    }

    // The worker's way in: never blocks, so that a worker never waits on a
    // receiver while holding its own lock. A subclass that overrides lock
    // and unlock overrides this as well.
    virtual bool tryLock() { return m_mutex && m_mutex->try_lock(); }
};
