#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <vector>

#include "base/threads/Runnable.h"
#include "base/logging/UniLogLimiter.h"
#include "base/threads/UniMutex.h"
#include "base/core/UniRef.h"

class AuthSSPI;
class DSocketTCPClient;
class UniLogger;
class UniThread;

// The server side of TLS handshakes, away from the listener's accept thread:
// a peer that connects and never speaks holds one slot here until its
// deadline, never the listener and never another client's handshake.
//
// One thread drives every handshake under way, each one step at a time as
// its socket becomes readable or writable, so none waits on another. At most
// maxHandshakes are under way at once; a connection beyond that takes the
// slot of the oldest one whose peer has not yet said hello (else of the
// oldest one), so a flood of silent connections cannot shut a real client
// out. With nothing under way the thread sleeps until a connection comes.
class TlsAcceptQueue : public Runnable {
public:
    static constexpr int kMaxHandshakes = 64;

    // Told when a handshake has ended, on the queue's thread with no lock of
    // the queue held: ok, or failed with the reason in the session's last
    // error (AUTH_ERR_SOCKET_RECV when the deadline passed). The queue keeps
    // its references to client and session until done returns; a failed
    // connection that done leaves open is closed then.
    using Done = std::function<void(DSocketTCPClient* client, AuthSSPI* session, bool ok)>;

    explicit TlsAcceptQueue(Done done, int maxHandshakes = kMaxHandshakes);
    ~TlsAcceptQueue() override;

    TlsAcceptQueue(const TlsAcceptQueue&) = delete;
    TlsAcceptQueue& operator=(const TlsAcceptQueue&) = delete;

    // Starts the thread; false when it cannot start.
    bool start();
    // Ends the thread. Handshakes under way are dropped and their sockets
    // closed without telling done. Not from inside done.
    void stop();

    // Hands over an accepted connection whose session is set up; the
    // handshake must end within timeoutMs. Takes references to both. False
    // when the queue is not running: the caller closes the connection.
    bool add(DSocketTCPClient* client, AuthSSPI* session, int timeoutMs);

    // Handshakes under way or waiting to start.
    int getPending() const;
    // Connections closed to make room for newer ones.
    uint64_t getEvictedCount() const noexcept { return m_evicted.load(std::memory_order_relaxed); }

    void run() override;

private:
    struct Entry {
        UniRef<DSocketTCPClient> client;
        UniRef<AuthSSPI> session;
        int timeoutMs = 0;
        int64_t deadline = 0;  // monotonic ms
        int64_t since = 0;
        int step = 0;          // AuthSSPI::HandshakeStep while under way
    };

    // Makes the first step of a new handshake; false when it has ended.
    bool begin(Entry& entry);
    // Room for one more: closes the entry to be evicted.
    void makeRoom(std::vector<Entry>& active);
    void finish(Entry& entry, bool ok);
    static void drop(Entry& entry);
    void wake();

    const Done m_done;
    const int m_max;
    UniLogger* m_log;
    UniLogLimiter m_evictLog;
    mutable UniMutex m_mutex;
    std::vector<Entry> m_incoming;  // under m_mutex
    std::atomic<int> m_active{0};
    std::atomic<uint64_t> m_evicted{0};
    bool m_running = false;          // under m_mutex
    UniThread* m_thread = nullptr;
    int m_wakeFd = -1;
};
