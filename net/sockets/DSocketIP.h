#pragma once

#include <netinet/in.h>

#include <atomic>
#include <cstdint>

#include "base/strings/UniStr.h"
#include "net/sockets/DSocket.h"

// IPv4 socket: system type and protocol, addresses, bind and options.
// Addresses are host byte order, ports plain integers.
class DSocketIP : public DSocket {
public:
    // socketType is SOCK_DGRAM, SOCK_STREAM or SOCK_RAW; with descriptor -1
    // a new descriptor is opened at once.
    DSocketIP(int32_t typeCode, int socketType, int protocol, int descriptor);
    ~DSocketIP() override;

    bool canWrite() override { return false; }
    bool canRead() override { return false; }

    // The local address and port take the given values whether or not the
    // bind succeeded (ERR_BIND).
    virtual bool bind(uint32_t ip, int port);
    // Tries low + ((start + offset) mod width) for offset = 0, step, ...
    // below width, width being (high - low + 1) rounded down to even.
    virtual bool bindInRange(uint32_t ip, int low, int high, int step, int start);
    // The remote host name as given to connect ("0.0.0.0" before).
    virtual UniStr getHostName() const;
    virtual bool getLocalIP(uint32_t* out);
    virtual int getRemotePort() const;
    virtual int getLocalPort();
    virtual bool isBound() const;
    virtual bool setTTL(int ttl);
    virtual bool setLinger(bool on, int seconds);
    // "local[a.b.c.d:port], remote[a.b.c.d:port]"
    virtual UniStr toString();
    virtual int getProtocol() const;
    // Opens a new descriptor; the caller closes the previous one first.
    virtual bool reopen();
    // Binds to the stored local address and port when not bound yet.
    virtual bool ensureBound();

    // The stored remote address, else the remote host name resolved (and
    // stored); 0 when neither gives one.
    uint32_t getRemoteIP();

    int getSocketType() const noexcept { return m_socketType; }
    // The system type of the present descriptor (SOCK_STREAM for a UDP
    // socket reopened in stream mode).
    int getOpenSocketType() const noexcept { return m_openType.load(std::memory_order_acquire); }

protected:
    ReaderDSocket* createReader() override { return nullptr; }
    WriterDSocket* createWriter() override { return nullptr; }

    // socket() and the options every descriptor gets.
    bool open();
    // The address a raw socket's reader saw last; false when not applicable.
    virtual bool getRawLocalIP(uint32_t* out);

    UniStr m_hostName{"0.0.0.0"};
    int m_socketType;
    int m_protocol;
    std::atomic<int> m_openType;
    std::atomic<bool> m_bound{false};
    std::atomic<int> m_remotePort{0};
    std::atomic<uint32_t> m_remoteIP{0};
    std::atomic<int> m_localPort{0};
    std::atomic<uint32_t> m_localIP{0};
    sockaddr_in m_addr{};
};
