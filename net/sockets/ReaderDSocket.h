#pragma once

#include <sys/socket.h>

#include <atomic>
#include <cstdint>

#include "base/streams/ByteStream.h"

class DSocket;

// A socket as a byte source, with a receive time-out and the sender's
// address. Obtained from DSocket::getReader. A TCP client that carries a TLS
// session is read through the session.
class ReaderDSocket : public Reader {
public:
    explicit ReaderDSocket(DSocket* socket);
    ~ReaderDSocket() override;

    // readFrom without addresses.
    int read(void* buffer, int length) override;
    // Bytes read, or SOCKET_CANT_READ, SOCKET_TIMEOUT, SOCKET_READ,
    // END_OF_FILE (or a TLS session's code). from/fromLength receive the
    // sender, to/toLength (8 bytes or more) the local address.
    virtual int readFrom(void* buffer, int size, sockaddr* from, socklen_t* fromLength,
                         sockaddr* to, socklen_t* toLength);
    virtual int getTimeout() const;
    // 0 = none. Sets the socket's receive time-out only.
    virtual bool setTimeout(int ms);

    // 0 when readable within ms, SOCKET_TIMEOUT, or SOCKET_READ (no
    // descriptor, or the wait failed).
    static int waitReadable(DSocket* socket, int ms);
    static int waitReadable(int descriptor, int ms);

    // Destination address of the last datagram (raw readers), host order.
    uint32_t getLastDestination() const noexcept { return m_lastDestination.load(std::memory_order_relaxed); }

    // The socket lets go of its reader when it is destroyed; later reads
    // answer SOCKET_CANT_READ.
    void detachSocket() noexcept { m_socket.store(nullptr, std::memory_order_release); }

protected:
    // Common first steps: the socket may read, and waits for data within the
    // time-out. 0 to go on, else the code (already stored).
    int prepareRead(DSocket* socket);

    std::atomic<DSocket*> m_socket;
    std::atomic<int> m_timeoutMs{0};
    std::atomic<uint32_t> m_lastDestination{0};
};

// Reader of a raw UDP socket: whole IPv4 packets; the sender and receiver
// are taken from the headers, which are then zeroed in the buffer.
class ReaderDSocketRaw : public ReaderDSocket {
public:
    explicit ReaderDSocketRaw(DSocket* socket) : ReaderDSocket(socket) {}

    int read(void* buffer, int length) override;
    int readFrom(void* buffer, int size, sockaddr* from, socklen_t* fromLength,
                 sockaddr* to, socklen_t* toLength) override;
};
