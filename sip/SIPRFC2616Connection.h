#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "base/threads/UniMutex.h"
#include "base/containers/UniStrArray.h"
#include "net/http/RFC2616Connection.h"

class DSocketTCPClient;
class TlcRegClientRemoteSIP;

// One TCP or TLS connection that carries SIP. The SIP manager's signalling
// reader calls readAvailable when the socket is readable (the base class's
// own reader thread is never started for it); each complete message goes to
// the listener's onMessage on that thread.
//
// Framing: a head ends at the first empty line; "Content-Length" (or "l",
// any case, blanks allowed before the colon) gives the body. A malformed,
// negative, conflicting or too large length, or a head that reaches
// kMaxHead without its empty line, closes the connection: the bytes that
// follow could not be told apart from a new message.
class SIPRFC2616Connection : public RFC2616Connection {
public:
    static constexpr int kMaxHead = 16384;
    static constexpr int kReadBuffer = 65536;
    // Each read after the first waits at most this long for more data.
    static constexpr int kDrainWaitMs = 1;

    // A connected socket (a reference is taken). Ids count from 1.
    SIPRFC2616Connection(RFC2616Listener* listener, DSocketTCPClient* socket);
    ~SIPRFC2616Connection() override;

    // Reads what the socket has and delivers every complete message. False
    // when the connection is (now) closed.
    bool readAvailable();
    // Idempotent; tells the listener (onDisconnected) once, outside the lock.
    bool close() override;

    int getConnectionId() const noexcept { return m_connectionId; }
    // Monotonic milliseconds of the last data received.
    uint32_t getLastReceiveTime() const noexcept { return m_lastReceive.load(); }

    bool hasBoundRegistration();
    // Binds (bind) or unbinds registration. A second registration on the
    // connection drops the binding and no registration binds again.
    void bindRegistration(TlcRegClientRemoteSIP* registration, bool bind);
    TlcRegClientRemoteSIP* getBoundRegistration();

    // Names from the peer's checked TLS certificate.
    void setPeerNames(const UniStrArray& names);
    // Any letter case; false without names.
    bool hasPeerName(const char* name);
    int getPeerNameCount();

    // The listening port the peer announced (alias); -1 none.
    int getAliasPort() const noexcept { return m_aliasPort.load(); }
    void setAliasPort(int port) noexcept { m_aliasPort = port; }

protected:
    // Appends received bytes and delivers every complete message; false
    // when the framing is broken and the connection must close.
    bool frame(const char* data, int length, uint32_t fromIp, int fromPort);

private:
    UniMutex m_mutex;
    bool m_closed = false;
    bool m_bindable = true;
    TlcRegClientRemoteSIP* m_registration = nullptr;
    UniStrArray* m_peerNames = nullptr;
    std::atomic<uint32_t> m_lastReceive{0};
    std::unique_ptr<char[]> m_readBuffer;
    std::atomic<int> m_aliasPort{-1};
    const int m_connectionId;
};
