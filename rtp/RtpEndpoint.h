#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "base/ReferencedObject.h"
#include "base/Runnable.h"
#include "base/UniRef.h"

class RtpSession;
class RtpEndpoint;
class UniLogger;
class UniThreadPool;
class PortManager;
class ReaderHandlerUDP;

// One worker of the endpoint's pool: serves one kind of session work
// (receive, transmit, delivery) for every session in turn.
class RunnableSession : public Runnable {
public:
    static constexpr int kSleepMs = 3;

    RunnableSession(RtpEndpoint* endpoint, int type);
    void run() override;
    // 1 running, 0 asked to stop, -1 finished.
    int getState() const { return m_state.load(std::memory_order_acquire); }
    void requestStop() { m_state.store(0, std::memory_order_release); }
    int getType() const { return m_type; }

private:
    RtpEndpoint* m_endpoint;
    const int m_type;
    std::atomic<int> m_state{1};
};

// Creates and closes the RTP sessions of a telephony endpoint and runs the
// fixed pool of 3 x N workers ("RtpEndpointTX") that serve them; the pool
// exists from the first open session to the last close, so the thread count
// never grows with the number of calls.
class RtpEndpoint : public ReferencedObject {
public:
    explicit RtpEndpoint(int workerGroups);

    // A new session (the caller's reference) served by the workers, or null.
    RtpSession* openSession(const char* name);
    // Called by the session's shutdown; never with the session mutex held.
    void closeSession(RtpSession* session);
    // Next session of this kind from position that may be processed now,
    // with a reference added; null when none.
    RtpSession* claimSession(int type, int& position, uint32_t now);
    void removeRunnable(RunnableSession* worker);

    int getWorkerCount();
    int getSessionCount();
    int getWorkerGroups() const { return m_groups; }

    virtual RtpSession* createSession(const char* name) = 0;
    virtual void destroySession(RtpSession* session) = 0;

protected:
    ~RtpEndpoint() override;
    void stopWorkers(bool wait);

    UniLogger* m_log;
    const int m_groups;
    std::unique_ptr<UniThreadPool> m_pool;
    std::mutex m_mutex;
    std::vector<RtpSession*> m_sessions;
    // Live workers; finished ones wait in m_finished until the next open
    // or the destructor frees them (a worker cannot free itself).
    std::vector<RunnableSession*> m_runnables;
    std::vector<std::unique_ptr<RunnableSession>> m_owned;
};

// The endpoint over UDP: each session gets an even RTP port and the odd
// RTCP port above it from a range on one local address; its sockets are
// read by the shared UDP reader pool.
class RtpEndpointDSocket : public RtpEndpoint {
public:
    static constexpr int kRtpReceiveBuffer = 65536;
    static constexpr int kRtpSendBuffer = 8192;

    // bindAddress in host order; a range with a bound of 0 or less, or a last
    // port not above the first, refuses every session.
    RtpEndpointDSocket(uint32_t bindAddress, int firstPort, int lastPort, int diffServ, int readerThreads,
                       int workerGroups, uint32_t readerControlAddress);

    RtpSession* createSession(const char* name) override;
    void destroySession(RtpSession* session) override;
    PortManager* getPortManager() const { return m_ports.get(); }

protected:
    ~RtpEndpointDSocket() override;

private:
    uint32_t m_bind;
    bool m_rangeValid;
    int m_diffServ;
    UniRef<PortManager> m_ports;
    UniRef<ReaderHandlerUDP> m_reader;
};
