/*
 * Runs server-side TLS handshakes on one worker thread. add() takes references to client and
 * session, sets the deadline, queues the entry in m_incoming under m_mutex and signals the
 * eventfd. Each pass of run() takes the queued entries, begins their handshakes (evicting one
 * entry when m_max are already active), then polls the eventfd and each active socket until one is
 * ready or the earliest deadline. Ready handshakes take one step, late ones are abandoned, and
 * each ending goes through finish() to m_done. m_active mirrors the thread-local count for
 * getPending(); start() must come before add(), and stop() drops whatever is still queued.
 */
#include "net/tls/TlsAcceptQueue.h"

#include <openssl/crypto.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>

#include "base/logging/UniLogger.h"
#include "base/threads/UniThread.h"
#include "net/auth/AuthSSPI.h"
#include "net/sockets/DSocketTCPClient.h"

namespace {

// Steady-clock milliseconds: every since and deadline uses this clock, so changes to the wall
// clock move no deadline.
int64_t nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

TlsAcceptQueue::TlsAcceptQueue(Done done, int maxHandshakes)
    : m_done(std::move(done)),
      m_max(maxHandshakes < 1 ? 1 : maxHandshakes),
      m_log(UniLogger::getLogger("raderudiravuv.TlsAcceptQueue")) {}

TlsAcceptQueue::~TlsAcceptQueue() {
    stop();
    if (m_thread) m_thread->release();
}

bool TlsAcceptQueue::start() {
    UniMutexLock lock(m_mutex);
    if (m_running) return true;
    // Made here when absent: stop() closes it, so a restart makes a new one; non-blocking, so
    // wake() never blocks.
    if (m_wakeFd < 0) m_wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_wakeFd < 0) return false;
    if (!m_thread) {
        m_thread = new UniThread(this, UniThreadAbstract::PRIORITY_NORMAL);
        m_thread->setName("TLS handshakes");
    }
    // Cleared before the thread starts, or a run() after an earlier stop() would leave its loop at
    // once.
    setStopRequested(false);
    if (!m_thread->start()) return false;
    m_running = true;
    return true;
}

void TlsAcceptQueue::stop() {
    {
        UniMutexLock lock(m_mutex);
        // m_running goes false under the lock first, so from here on add() turns new connections
        // away.
        if (!m_running) return;
        m_running = false;
    }
    setStopRequested(true);
    // Wakes a poll with no deadline so the thread sees the stop request.
    wake();
    m_thread->stop(true);
    // Entries queued but never begun are closed here without calling m_done; run() drops its own
    // active entries on the way out.
    std::vector<Entry> left;
    {
        UniMutexLock lock(m_mutex);
        left.swap(m_incoming);
    }
    for (Entry& e : left) drop(e);
    if (m_wakeFd >= 0) {
        ::close(m_wakeFd);
        m_wakeFd = -1;
    }
}

bool TlsAcceptQueue::add(DSocketTCPClient* client, AuthSSPI* session, int timeoutMs) {
    if (!client || !session) return false;
    Entry e;
    e.client = uniRetain(client);
    e.session = uniRetain(session);
    // A zero or negative time-out takes the default; deadline = since + timeout, e.g. 10000 + 5000
    // = 15000.
    e.timeoutMs = timeoutMs > 0 ? timeoutMs : AuthSSPI::kDefaultHandshakeTimeoutMs;
    e.since = nowMs();
    e.deadline = e.since + e.timeoutMs;
    {
        UniMutexLock lock(m_mutex);
        if (!m_running) return false;
        m_incoming.push_back(std::move(e));
    }
    // Signalled after the lock is released; any nonzero counter wakes the poll in run().
    wake();
    return true;
}

int TlsAcceptQueue::getPending() const {
    UniMutexLock lock(m_mutex);
    return m_active.load() + static_cast<int>(m_incoming.size());
}

void TlsAcceptQueue::wake() {
    // After stop() the descriptor is -1 and waking does nothing.
    if (m_wakeFd < 0) return;
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(m_wakeFd, &one, sizeof one);
}

void TlsAcceptQueue::drop(Entry& entry) {
    // Closes the connection and clears its authentication without telling m_done.
    entry.client->disconnect();
    entry.client->setAuth(nullptr);
}

bool TlsAcceptQueue::begin(Entry& entry) {
    AuthSocketInfo info;
    if (!AuthSSPI::describeSocket(entry.client.get(), info)) {
        finish(entry, false);
        return false;
    }
    entry.step = entry.session->startHandshake(info);
    // Wanting to read or write keeps the entry active; any other step has ended the handshake
    // already, as ok only for STEP_DONE.
    if (entry.step == AuthSSPI::STEP_WANT_READ || entry.step == AuthSSPI::STEP_WANT_WRITE) return true;
    finish(entry, entry.step == AuthSSPI::STEP_DONE);
    return false;
}

// E.g. entries A (since 100, peer heard), B (since 200, silent) and C (since 150, silent): C is
// evicted, and A only if every entry has heard its peer.
void TlsAcceptQueue::makeRoom(std::vector<Entry>& active) {
    // The oldest that has not said hello, else the oldest.
    auto victim = active.end();
    for (auto it = active.begin(); it != active.end(); ++it) {
        if (it->session->hasHeardPeer()) continue;
        if (victim == active.end() || it->since < victim->since) victim = it;
    }
    if (victim == active.end())
        victim = std::min_element(active.begin(), active.end(),
                                  [](const Entry& a, const Entry& b) { return a.since < b.since; });
    m_evictLog.warn(m_log, "Closing TLS connection %s before its handshake ended: %d handshakes under way.",
                    victim->client->toString().c_str(), m_max);
    m_evicted.fetch_add(1, std::memory_order_relaxed);
    // The evicted handshake is abandoned and closed without a call to m_done.
    victim->session->abandonHandshake(victim->timeoutMs);
    drop(*victim);
    active.erase(victim);
}

void TlsAcceptQueue::finish(Entry& entry, bool ok) {
    // The entry still holds both references while the callback runs; a failure is closed only
    // after it returns.
    if (m_done) m_done(entry.client.get(), entry.session.get(), ok);
    if (!ok) drop(entry);
}

void TlsAcceptQueue::run() {
    std::vector<Entry> active;
    std::vector<pollfd> fds;
    std::vector<Entry> incoming;
    while (!isStopRequested()) {
        {
            UniMutexLock lock(m_mutex);
            // Takes every queued entry in one swap, so add() waits on the lock only briefly.
            incoming.swap(m_incoming);
            // Still pending while they are begun (and others evicted for
            // them) outside the lock.
            m_active.store(static_cast<int>(active.size() + incoming.size()));
        }
        for (Entry& e : incoming) {
            // Checked per new entry, so the active list never grows past m_max.
            if (static_cast<int>(active.size()) >= m_max) makeRoom(active);
            if (begin(e)) active.push_back(std::move(e));
        }
        incoming.clear();
        m_active.store(static_cast<int>(active.size()));

        // Sleeps until a socket is ready, a connection comes, or the first
        // deadline.
        int64_t first = INT64_MAX;
        fds.clear();
        // The eventfd is at index 0, so active[i] matches fds[i + 1].
        fds.push_back({m_wakeFd, POLLIN, 0});
        for (const Entry& e : active) {
            fds.push_back({e.client->getDescriptor(),
                           static_cast<short>(e.step == AuthSSPI::STEP_WANT_WRITE ? POLLOUT : POLLIN), 0});
            first = std::min(first, e.deadline);
        }
        int timeout = -1;
        // No active entries means -1 (wait for ever); otherwise the time left to the earliest
        // deadline, clamped at 0 so a passed deadline makes poll return at once.
        if (first != INT64_MAX) timeout = static_cast<int>(std::clamp<int64_t>(first - nowMs(), 0, INT_MAX));
        const int ready = ::poll(fds.data(), fds.size(), timeout);
        // On EINTR, ready is negative, so this pass only checks deadlines.
        if (ready < 0 && errno != EINTR) {
            m_log->error("poll failed, errno=%d", errno);
            break;
        }
        if (isStopRequested()) break;
        if (fds[0].revents & POLLIN) {
            uint64_t count;
            // Drains the counter; otherwise the eventfd would stay readable and poll would spin.
            [[maybe_unused]] ssize_t n = ::read(m_wakeFd, &count, sizeof count);
        }
        const int64_t now = nowMs();
        std::vector<Entry> still;
        still.reserve(active.size());
        for (size_t i = 0; i < active.size(); ++i) {
            Entry& e = active[i];
            // Any revents counts, POLLERR and POLLHUP too, so a broken socket takes a step and
            // fails there.
            if (ready > 0 && fds[i + 1].revents != 0) {
                e.step = e.session->continueHandshake();
                if (e.step == AuthSSPI::STEP_DONE || e.step == AuthSSPI::STEP_FAILED) {
                    finish(e, e.step == AuthSSPI::STEP_DONE);
                    continue;
                }
            }
            // An entry that stepped but has not ended is still held to its deadline.
            if (now >= e.deadline) {
                e.session->abandonHandshake(e.timeoutMs);
                finish(e, false);
                continue;
            }
            still.push_back(std::move(e));
        }
        active.swap(still);
        m_active.store(static_cast<int>(active.size()));
    }
    // Handshakes still under way when the loop ends are closed without a call to m_done.
    for (Entry& e : active) drop(e);
    m_active.store(0);
    // The thread is detached: free what OpenSSL keeps for it now, not when
    // the thread itself goes, which may be after the process.
    OPENSSL_thread_stop();
}
