#pragma once

#include <atomic>

#include "net/sockets/DSocketTCP.h"

class AuthSSPI;

// TCP connection, plain or through an attached TLS session (AuthSSPI):
// connect runs the session's handshake, the reader and writer pass every
// byte through it.
class DSocketTCPClient : public DSocketTCP {
public:
    // descriptor -1 opens a new socket; an accepted descriptor is wrapped.
    explicit DSocketTCPClient(int descriptor = -1);
    ~DSocketTCPClient() override;

    bool canWrite() override;
    bool canRead() override;
    bool reopen() override;

    // timeoutMs below 1 connects blocking. The attached session's handshake
    // is bounded by timeoutMs as well (by the session's default without
    // one); a failed handshake closes the connection (ERR_HANDSHAKE).
    virtual bool connect(const char* host, int port, int timeoutMs);
    virtual bool disconnect();
    // Shuts the connection down at once (a send fails, a blocked read
    // returns) but keeps the descriptor until the socket goes: the reader
    // may close a connection while another thread sends on it, and the
    // number must not meanwhile come back for another socket.
    void close() override;
    // From another thread: makes a connect or handshake under way on this
    // socket fail at once, and any later connect until reopen. For owners
    // that close a connection whose thread may still be connecting.
    void interrupt();
    virtual bool shutdownWrite();
    virtual bool shutdownRead();
    virtual bool isWriteOpen() const;
    virtual bool isReadOpen() const;
    // Takes a reference to session (null detaches), releases the previous one.
    virtual void setAuth(AuthSSPI* session);
    // The session with one reference for the caller, or null.
    virtual AuthSSPI* getAuth();
    virtual bool hasAuth();
    // The two times are accepted and not applied.
    virtual bool setKeepAlive(bool on, int intervalMs, int timeMs);
    virtual bool setNoDelay(bool on);

    // Used by the server for accepted connections.
    void markAccepted(uint32_t localIP, int localPort, uint32_t remoteIP, int remotePort);

protected:
    ReaderDSocket* createReader() override;
    WriterDSocket* createWriter() override;

private:
    std::atomic<bool> m_writeOpen{false};
    std::atomic<bool> m_readOpen{false};
    AuthSSPI* m_auth = nullptr;
    std::atomic<bool> m_interrupted{false};
    UniMutex m_authMutex;
    // The descriptor a close shut down, closed with the socket.
    std::atomic<int> m_retiredFd{-1};
};
