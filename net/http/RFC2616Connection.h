#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/core/ReferencedObject.h"
#include "base/threads/Runnable.h"

class DSocketTCPClient;
class FifoPacketsQ;
class ReaderDSocket;
class RFC2616Connection;
class UniLogger;
class UniThread;
class WriterDSocket;

// Receiver of the messages of stream connections (the SIP stack's manager).
class RFC2616Listener {
public:
    virtual ~RFC2616Listener() = default;
    // One complete message (header block and body) on the connection's
    // thread. Addresses in host order; toIp/toPort are 0 when the socket
    // does not report the local address.
    virtual void onMessage(RFC2616Connection* connection, const char* data, int length, uint32_t fromIp,
                           int fromPort, uint32_t toIp, int toPort) = 0;
    // For subclasses of the connection to call; never called by it.
    virtual bool onConnected(RFC2616Connection* connection) {
        (void)connection;
        return false;
    }
    virtual void onDisconnected(RFC2616Connection* connection) { (void)connection; }
};

// A TCP connection, plain or with a TLS session, that carries messages
// framed like HTTP/1.1: a header block ended by an empty line, then as many
// body bytes as "Content-Length" (or its compact form "l") gives. One
// reader-writer thread connects when needed, cuts the received bytes into
// messages for the listener and sends the queued packets.
//
// A length that is malformed, negative, too large or missing where the
// message declares a body closes the connection: the bytes that follow
// could not be told apart from a new message.
//
// The thread sleeps in poll on the socket and on an eventfd that send and
// close signal, so an idle connection costs no CPU; close wakes a connect
// or TLS handshake under way, so it returns without waiting out their
// time-outs.
class RFC2616Connection : public ReferencedObject, public Runnable {
public:
    static constexpr int kMaxMessage = 512000;
    // Bounds a read once poll has seen bytes (a TLS record may still be
    // arriving); no longer a polling period.
    static constexpr int kReadTimeoutMs = 20;
    static constexpr int kWriteTimeoutMs = 5000;
    static constexpr int kConnectTimeoutMs = 5000;
    static constexpr int kReadSize = 65535;
    static constexpr int kQueuePackets = 100;
    static constexpr int kQueueBytes = 65536;

    // An accepted (connected) socket is used as it is; otherwise the thread
    // connects to remoteIp:remotePort first. The connection takes a
    // reference to the socket.
    RFC2616Connection(RFC2616Listener* listener, DSocketTCPClient* socket, uint32_t remoteIp, int remotePort);
    ~RFC2616Connection() override;

    RFC2616Connection(const RFC2616Connection&) = delete;
    RFC2616Connection& operator=(const RFC2616Connection&) = delete;

    // The last release may come from the listener on the connection's own
    // thread; the object then goes when that thread has finished.
    int release() override;

    // Stops the thread (waiting, unless called from it) and disconnects.
    virtual bool close();
    void run() override;
    void setStopRequested(bool stop) override;

    // Starts the reader-writer thread.
    bool start();
    // Queues one complete message for the thread to send; false when the
    // queue is full or the connection is closing.
    bool send(const void* data, int length);

    bool isSecure();
    // +1, or -1 when decrement; the new count.
    int adjustUseCount(bool decrement);
    int getUseCount() const noexcept { return m_useCount.load(); }
    bool isClosing() const noexcept { return m_closing.load() != 0; }
    uint32_t getRemoteIP() const noexcept { return m_remoteIp.load(); }
    int getRemotePort() const noexcept { return m_remotePort.load(); }
    uint32_t getLastReadTime() const noexcept { return m_lastRead.load(); }
    DSocketTCPClient* getSocket() const noexcept { return m_socket; }
    UniThread* getThread() const noexcept { return m_thread; }

protected:
    // Reader, writer and time-outs of the connected socket.
    void takeStreams();
    // Cuts every complete message out of the receive buffer and delivers
    // it; false when the framing is broken and the connection must close.
    bool cutMessages(uint32_t fromIp, int fromPort, uint32_t toIp, int toPort);
    // Sends every queued packet through a buffer of kReadSize bytes.
    void sendQueued(char* buffer);
    bool onOwnThread() const;
    // Wakes the thread from its poll.
    void wake();
    // Waits for bytes on the socket or a wake-up; true when the socket has
    // something to read.
    bool waitForWork();

    RFC2616Listener* m_listener;
    DSocketTCPClient* m_socket;
    ReaderDSocket* m_reader = nullptr;
    WriterDSocket* m_writer = nullptr;
    UniThread* m_thread;
    std::atomic<int32_t> m_closing{0};
    std::atomic<uint32_t> m_remoteIp;
    std::atomic<int> m_remotePort;
    FifoPacketsQ* m_queue;
    std::atomic<int32_t> m_useCount{0};
    std::atomic<uint32_t> m_lastRead;
    std::string m_received;
    // How far the first message in m_received has been searched for its
    // empty line, and its whole length once its header block is known
    // (0 until then): each read looks only at what is new.
    size_t m_searched = 0;
    size_t m_pendingLength = 0;
    std::atomic<bool> m_destroyOnExit{false};
    std::atomic<bool> m_inRun{false};
    int m_wakeFd = -1;
};
