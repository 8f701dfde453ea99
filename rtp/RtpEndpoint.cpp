#include "rtp/RtpEndpoint.h"

#include <netinet/in.h>
#include <netinet/ip.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>

#include <openssl/crypto.h>

#include "base/logging/UniLogger.h"
#include "base/threads/UniThreadPool.h"
#include "base/time/UniTime.h"
#include "base/threads/UniTimer.h"
#include "net/sockets/DSocketUDP.h"
#include "net/sockets/NetUtils.h"
#include "net/sockets/PortManager.h"
#include "net/sockets/ReaderHandlerUDP.h"
#include "rtp/RtpSession.h"
#include "rtp/RtpSessionDSocket.h"
#include "rtp/SrtpProcessor.h"

namespace {
void sleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
std::string ipText(uint32_t ip) { return NetUtils::formatIPv4Address(ip).c_str(); }
}  // namespace

// ---------------------------------------------------------------- worker

void RtpWorkSignal::notify(int type) {
    {
        std::lock_guard<std::mutex> g(m_mutex);
        ++m_generation[type];
    }
    // Any worker of this kind can serve the session: wake one.
    m_cv[type].notify_one();
}

void RtpWorkSignal::notifyAll() {
    {
        std::lock_guard<std::mutex> g(m_mutex);
        for (uint64_t& n : m_generation) ++n;
    }
    for (auto& cv : m_cv) cv.notify_all();
}

uint64_t RtpWorkSignal::generation(int type) {
    std::lock_guard<std::mutex> g(m_mutex);
    return m_generation[type];
}

RunnableSession::RunnableSession(RtpEndpoint* endpoint, int type) : m_endpoint(endpoint), m_type(type) {}

void RunnableSession::run() {
    RtpWorkSignal& signal = *m_endpoint->getWorkSignal();
    int position = 0;
    do {
        serve(signal, position);
        // The pooled thread outlives this body, maybe the process: free what
        // OpenSSL keeps for it (DTLS records are handled here) now.
        OPENSSL_thread_stop();
        // A session opened since the stop request may have revived this
        // worker; otherwise it is gone from the endpoint and may be freed.
    } while (!m_endpoint->retireRunnable(this));
}

bool RunnableSession::retire() {
    int stopping = 0;
    return m_state.compare_exchange_strong(stopping, -1, std::memory_order_acq_rel);
}

void RunnableSession::serve(RtpWorkSignal& signal, int& position) {
    while (isRunning()) {
        // Taken before the round: work marked during it ends the next wait.
        const uint64_t seen = signal.generation(m_type);
        const uint32_t roundStart = UniTime::currentTimeMillis();
        uint32_t now = roundStart;
        int inRound = 0;
        while (isRunning()) {
            RtpSession* s = m_endpoint->claimSession(m_type, position, now);
            if (!s) break;
            s->process(m_type, now);
            s->release();
            if (++inRound % 10 == 0) now = UniTime::currentTimeMillis();
        }
        if (!isRunning()) break;
        const uint32_t after = UniTime::currentTimeMillis();
        int waitMs = m_endpoint->nextWorkMs(m_type, after);
        // Due by now, though not yet by the round's clock: another round.
        if (waitMs == 0) continue;
        // Work due later waits for the round's period at least, so that one
        // wake sends every paced packet that became due meanwhile.
        if (waitMs > 0) waitMs = std::max(waitMs, kSleepMs - UniTime::diffMillis(after, roundStart));
        signal.wait(m_type, seen, waitMs, [this] { return isRunning(); });
    }
}

// ---------------------------------------------------------------- endpoint

RtpEndpoint::RtpEndpoint(int groups)
    : m_log(UniLogger::getLogger("davizavadadiz.RtpEndpoint")), m_groups(groups > 0 ? groups : 1) {
    m_log->info("Creating RtpEndpoint processing pool with number of threads: %d", groups);
    m_pool = std::make_unique<UniThreadPool>(3 * m_groups, "RtpEndpointTX", -1);
    // Once per process, and costly (libsrtp loads its crypto modules): done
    // here rather than in the first call's set-up.
    SrtpProcessor::initLibrary();
}

RtpEndpoint::~RtpEndpoint() {
    stopWorkers(true);
    // A worker leaves the endpoint's list before its pooled thread is done
    // with it: the pool waits for its threads before the workers are freed.
    m_pool.reset();
    std::vector<RtpSession*> left;
    {
        std::lock_guard<std::mutex> g(m_mutex);
        left.swap(m_sessions);
        m_owned.clear();
    }
    for (RtpSession* s : left) s->release();
}

RtpSession* RtpEndpoint::openSession(const char* name) {
    RtpSession* s = createSession(name);
    if (!s) return nullptr;
    {
        std::lock_guard<std::mutex> g(m_mutex);
        // Workers that finished since the last close are freed here.
        m_owned.erase(std::remove_if(m_owned.begin(), m_owned.end(),
                                     [&](const std::unique_ptr<RunnableSession>& r) {
                                         return r->getState() == -1 &&
                                                std::find(m_runnables.begin(), m_runnables.end(), r.get()) ==
                                                    m_runnables.end();
                                     }),
                      m_owned.end());
        // Workers told to stop when the last session closed, and not yet
        // gone, serve again: otherwise they would still count here and
        // leave this session without workers once they had ended.
        int serving[3] = {0, 0, 0};
        for (RunnableSession* r : m_runnables)
            if (r->revive()) ++serving[r->getType()];
        for (int type = 0; type < 3; ++type)
            for (int n = serving[type]; n < m_groups; ++n) {
                auto r = std::make_unique<RunnableSession>(this, type);
                m_runnables.push_back(r.get());
                RunnableSession* raw = r.get();
                m_owned.push_back(std::move(r));
                if (!m_pool->acquire(raw, 1)) {
                    m_runnables.pop_back();
                    m_log->error("Failed to start an RTP worker.");
                }
            }
        s->addRef();
        m_sessions.push_back(s);
    }
    s->getTimer()->start();
    return s;
}

void RtpEndpoint::closeSession(RtpSession* session) {
    bool found = false;
    {
        std::lock_guard<std::mutex> g(m_mutex);
        auto it = std::find(m_sessions.begin(), m_sessions.end(), session);
        if (it != m_sessions.end()) {
            m_sessions.erase(it);
            found = true;
            if (m_sessions.empty()) {
                m_log->info("Last RtpSession closed. Tearing down all %d runnables.",
                            static_cast<int>(m_runnables.size()));
                for (RunnableSession* r : m_runnables) r->requestStop();
            }
        }
    }
    m_signal->notifyAll();
    destroySession(session);
    if (found) session->release();
}

RtpSession* RtpEndpoint::claimSession(int type, int& position, uint32_t now) {
    std::lock_guard<std::mutex> g(m_mutex);
    const int n = static_cast<int>(m_sessions.size());
    for (int k = 0; k < n; ++k) {
        if (position >= n || position < 0) position = 0;
        RtpSession* s = m_sessions[static_cast<size_t>(position)];
        position = (position + 1) % n;
        if (s->claim(type, now)) {
            s->addRef();
            return s;
        }
    }
    return nullptr;
}

int RtpEndpoint::nextWorkMs(int type, uint32_t now) {
    std::lock_guard<std::mutex> g(m_mutex);
    int next = -1;
    for (RtpSession* s : m_sessions) {
        const int in = s->workDueIn(type, now);
        if (in >= 0 && (next < 0 || in < next)) next = in;
    }
    return next;
}

bool RtpEndpoint::retireRunnable(RunnableSession* worker) {
    // Under the lock openSession revives workers with: a worker listed
    // there is running or revivable, never finished.
    std::lock_guard<std::mutex> g(m_mutex);
    if (!worker->retire()) return false;
    m_runnables.erase(std::remove(m_runnables.begin(), m_runnables.end(), worker), m_runnables.end());
    return true;
}

void RtpEndpoint::stopWorkers(bool wait) {
    {
        std::lock_guard<std::mutex> g(m_mutex);
        for (RunnableSession* r : m_runnables) r->requestStop();
    }
    m_signal->notifyAll();
    while (wait) {
        {
            std::lock_guard<std::mutex> g(m_mutex);
            if (m_runnables.empty()) break;
        }
        sleepMs(20);
    }
}

int RtpEndpoint::getWorkerCount() {
    std::lock_guard<std::mutex> g(m_mutex);
    return static_cast<int>(m_runnables.size());
}

int RtpEndpoint::getSessionCount() {
    std::lock_guard<std::mutex> g(m_mutex);
    return static_cast<int>(m_sessions.size());
}

// ---------------------------------------------------------------- UDP endpoint

RtpEndpointDSocket::RtpEndpointDSocket(uint32_t bindAddress, int firstPort, int lastPort, int diffServ,
                                       int readerThreads, int workerGroups, uint32_t readerControlAddress)
    : RtpEndpoint(workerGroups), m_bind(bindAddress), m_diffServ(diffServ) {
    m_rangeValid = firstPort > 0 && lastPort > 0 && lastPort > firstPort;
    if (!m_rangeValid) m_log->error("Invalid RtpEnpdoint initialization. Initialization aborted.");
    if (bindAddress == 0)
        m_log->error("Invalid bind address 0.0.0.0 for RTP session. Binding on INADDR_ANY is not supported.");
    m_ports.reset(new PortManager(firstPort, lastPort));
    m_reader.reset(new ReaderHandlerUDP(readerThreads, readerControlAddress));
}

RtpEndpointDSocket::~RtpEndpointDSocket() {
    stopWorkers(true);
    m_reader.reset();
    m_ports.reset();
}

RtpSession* RtpEndpointDSocket::createSession(const char* name) {
    if (!m_rangeValid) return nullptr;
    const std::string addr = ipText(m_bind);
    if (m_bind == 0) m_log->info("Binding on INADDR_ANY.");
    const int freeBefore = m_ports->getFreeCount();
    for (int attempt = 0; attempt < freeBefore; ++attempt) {
        const int port = m_ports->allocatePortPair();
        if (port < 0) {
            m_log->error("Failed to get a valid port from port manager.");
            continue;
        }
        UniRef<DSocketUDP> rtp(new DSocketUDP());
        UniRef<DSocketUDP> rtcp(new DSocketUDP());
        if (!rtp->bind(m_bind, port)) {
            m_log->warn("Failed bind RTP port to %s:%d, DSocketError %d", addr.c_str(), port, rtp->getLastError());
            m_ports->releasePortPair(port);
            continue;
        }
        if (!rtcp->bind(m_bind, port + 1)) {
            m_log->warn("Failed bind RTCP port to %s:%d, DSocketError %d", addr.c_str(), port + 1,
                        rtcp->getLastError());
            m_ports->releasePortPair(port);
            continue;
        }
        UniRef<RtpSessionDSocket> session(new RtpSessionDSocket(this, rtp.get(), rtcp.get(), name));
        rtp->setReceiveBufferSize(kRtpReceiveBuffer);
        rtp->setSendBufferSize(kRtpSendBuffer);
        if (m_diffServ > 0) {
            // No QoS manager on this platform: mark the packets through the
            // sockets' type-of-service byte instead.
            const int tos = m_diffServ << 2;
            const bool ok = setsockopt(rtp->getDescriptor(), IPPROTO_IP, IP_TOS, &tos, sizeof tos) == 0 &&
                            setsockopt(rtcp->getDescriptor(), IPPROTO_IP, IP_TOS, &tos, sizeof tos) == 0;
            if (!ok) m_log->error("Failed getting QoS Manager for address %s, QoS not applied", addr.c_str());
        }
        if (!m_reader->addSocket(rtp.get(), session.get())) {
            m_log->error("Failed registering socket RTP %s:%d this error is not recoverable, this RTP session will be "
                         "trashed",
                         addr.c_str(), port);
            m_ports->releasePortPair(port);
            session->closeSockets();
            return nullptr;
        }
        if (!m_reader->addSocket(rtcp.get(), session.get()))
            m_log->error("Failed registering socket RTCP %s:%d RTCP RX will not work, continuing anyway", addr.c_str(),
                         port + 1);
        m_log->debug("Created RtpSessionDSocket IP: %s port RTP: %d RTCP: %d", addr.c_str(), rtp->getLocalPort(),
                     rtcp->getLocalPort());
        return session.detach();
    }
    m_log->error("Failed creation of an RTP session. Num ports free before loop [%d], num ports free after loop [%d], "
                 "logID [%s]",
                 freeBefore, m_ports->getFreeCount(), name ? name : "");
    return nullptr;
}

void RtpEndpointDSocket::destroySession(RtpSession* session) {
    auto* s = static_cast<RtpSessionDSocket*>(session);
    const int port = s->getLocalRtpPort();
    m_reader->removeListener(s);
    s->closeSockets();
    if (port > 0) m_ports->releasePortPair(port);
}
