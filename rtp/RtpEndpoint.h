#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "base/core/ReferencedObject.h"
#include "base/threads/Runnable.h"
#include "base/core/UniRef.h"

class RtpSession;
class RtpEndpoint;
class UniLogger;
class UniThreadPool;
class PortManager;
class ReaderHandlerUDP;

// Wakes the workers of one kind when a session gets work of that kind.
// Sessions keep it beyond the endpoint's life, so a late packet never
// signals a freed endpoint.
class RtpWorkSignal {
public:
    void notify(int type);
    void notifyAll();
    uint64_t generation(int type);
    // Returns when notified after `seen`, after waitMs (-1: no limit), or
    // once running() is false.
    template <class Running>
    void wait(int type, uint64_t seen, int waitMs, Running running);

private:
    std::mutex m_mutex;
    std::condition_variable m_cv[3];
    uint64_t m_generation[3] = {0, 0, 0};
};

template <class Running>
void RtpWorkSignal::wait(int type, uint64_t seen, int waitMs, Running running) {
    std::unique_lock<std::mutex> g(m_mutex);
    auto woken = [&] { return m_generation[type] != seen || !running(); };
    if (waitMs < 0)
        m_cv[type].wait(g, woken);
    else
        m_cv[type].wait_for(g, std::chrono::milliseconds(waitMs), woken);
}

// One worker of the endpoint's pool: serves one kind of session work
// (receive, transmit, delivery) for every session in turn. Between rounds it
// waits for new work, or for the earliest due time of a waiting session but
// no less than kSleepMs from the round's start: a round sends every paced
// packet that became due since the last.
class RunnableSession : public Runnable {
public:
    static constexpr int kSleepMs = 3;

    RunnableSession(RtpEndpoint* endpoint, int type);
    void run() override;
    // 1 running, 0 asked to stop, -1 finished.
    int getState() const { return m_state.load(std::memory_order_acquire); }
    void requestStop() {
        int running = 1;
        m_state.compare_exchange_strong(running, 0, std::memory_order_acq_rel);
    }
    // A worker asked to stop serves again unless it has already left its
    // loop; true when it is running.
    bool revive() {
        int stopping = 0;
        return m_state.compare_exchange_strong(stopping, 1, std::memory_order_acq_rel) || stopping == 1;
    }
    bool isRunning() const { return m_state.load(std::memory_order_acquire) == 1; }
    int getType() const { return m_type; }
    // Stopping to finished; false when it was revived. Under the endpoint's
    // lock.
    bool retire();

private:
    // The rounds, until asked to stop.
    void serve(RtpWorkSignal& signal, int& position);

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
    // A stopping worker leaves the list as it finishes; false when a new
    // session revived it meanwhile.
    bool retireRunnable(RunnableSession* worker);
    // Milliseconds until a session has work of this kind that may run: 0 now,
    // -1 none waiting.
    int nextWorkMs(int type, uint32_t now);
    const std::shared_ptr<RtpWorkSignal>& getWorkSignal() const { return m_signal; }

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
    std::shared_ptr<RtpWorkSignal> m_signal = std::make_shared<RtpWorkSignal>();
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
