/*
 * Keeps a pool of ReaderHandlerUDPWorker threads and decides which worker serves each registered
 * UDP socket, all under m_mutex. addSocket keeps a socket with the worker that already holds it;
 * otherwise it picks the least loaded worker and adds a worker when that one is full. Growth and
 * removals call balance, which moves sockets one at a time from the fullest worker to the
 * emptiest. The pool holds one reference to each registered socket and owns the workers, which its
 * destructor stops and deletes. Each change wakes the affected worker so that it rebuilds its set
 * of watched descriptors.
 */
#include "net/sockets/ReaderHandlerUDP.h"

#include <algorithm>

#include "base/logging/UniLogger.h"
#include "base/strings/UniStrBuf.h"
#include "net/sockets/DSocketUDP.h"

namespace {

// "a.b.c.d:port" of the socket's local address.
UniStr boundAddress(DSocketUDP* socket) {
    uint32_t ip = 0;
    socket->getLocalIP(&ip);
    UniStrBuf b;
    b.appendIPv4(ip);
    b.append(':');
    b.append(socket->getLocalPort());
    return UniStr(b);
}

}  // namespace

ReaderHandlerUDP::ReaderHandlerUDP(int threadCount, uint32_t controlAddress)
    : m_log(UniLogger::getLogger("raderudiravuv.ReaderHandlerUDP")) {
    if (threadCount <= 0) {
        m_log->warn("Wrong initialization of ReaderHandlerUDP, asked to initialize with %d threads. Ignoring "
                    "argument and use default %d",
                    threadCount, kDefaultThreads);
        threadCount = kDefaultThreads;
    }
    // A worker whose start fails is dropped, so the pool may hold fewer workers than asked, even
    // none; addSocket then adds one on demand.
    for (int i = 0; i < threadCount; ++i) {
        auto* w = new ReaderHandlerUDPWorker(this, controlAddress, m_log);
        if (!w->start()) {
            m_log->error("Failed initialization of ReaderHandlerUDPWorker number %d, failed start worker thread", i);
            delete w;
            continue;
        }
        m_workers.push_back(w);
    }
}

ReaderHandlerUDP::~ReaderHandlerUDP() {
    // The vector is taken out under the lock and the workers are stopped outside it, so the thread
    // joins do not run with m_mutex held.
    std::vector<ReaderHandlerUDPWorker*> workers;
    {
        UniMutexLock guard(m_mutex);
        workers.swap(m_workers);
    }
    for (ReaderHandlerUDPWorker* w : workers) {
        w->stop();
        delete w;
    }
}

int ReaderHandlerUDP::getWorkerCount() {
    UniMutexLock guard(m_mutex);
    return static_cast<int>(m_workers.size());
}

ReaderHandlerUDPWorker* ReaderHandlerUDP::getWorkerAt(int index) {
    UniMutexLock guard(m_mutex);
    if (index < 0 || index >= static_cast<int>(m_workers.size())) return nullptr;
    return m_workers[static_cast<size_t>(index)];
}

// The first worker with the lowest count wins: counts of 3, 1, 1 give index 1, and an empty pool
// gives -1.
int ReaderHandlerUDP::leastLoadedLocked() {
    int best = -1;
    int bestCount = 0;
    for (size_t i = 0; i < m_workers.size(); ++i) {
        int c = m_workers[i]->getCount();
        if (best < 0 || c < bestCount) {
            best = static_cast<int>(i);
            bestCount = c;
        }
    }
    return best;
}

bool ReaderHandlerUDP::addWorkerLocked() {
    // Workers added here bind their control socket on loopback, not on the address the constructor
    // was given.
    auto* w = new ReaderHandlerUDPWorker(this, kLoopback, m_log);
    if (!w->start()) {
        delete w;
        m_log->error("Failed to add worker.");
        return false;
    }
    m_workers.push_back(w);
    m_log->info("Added a new ReaderHandlerUDPWorkder. Total workers %d.", static_cast<int>(m_workers.size()));
    return true;
}

bool ReaderHandlerUDP::addSocket(DSocketUDP* socket, ReaderHandlerUDPListener* receiver) {
    if (!socket || !receiver) return false;
    UniMutexLock guard(m_mutex);
    ReaderHandlerUDPWorker* chosen = nullptr;
    for (ReaderHandlerUDPWorker* w : m_workers) {
        // A socket already registered stays with its worker, whose add replaces its receiver; no
        // second reference is taken.
        if (w->contains(socket)) {
            chosen = w;
            break;
        }
    }
    if (!chosen) {
        int index = leastLoadedLocked();
        // The pool grows when there is no worker or when the least loaded worker is at the limit,
        // which means every worker is full.
        if (index < 0 || m_workers[static_cast<size_t>(index)]->getCount() >= kMaxSocketsPerWorker) {
            if (!addWorkerLocked()) {
                m_log->error("FD_SETSIZE (1024) exceeded.Failed to add a thread to the pool. This socket can not be "
                             "handled.");
                return false;
            }
            m_log->info("FD_SETSIZE (1024) exceeded.Added a thread to the pool to increase number of sockets handled.");
            // Balancing spreads the load into the new worker: two workers at 1023 and a new one at
            // 0 end at 682 each, and the socket then goes to the first least-loaded worker.
            balance();
            index = leastLoadedLocked();
        }
        chosen = m_workers[static_cast<size_t>(index)];
        // The socket is made non-blocking, so the worker's read loop ends on EAGAIN instead of
        // stalling its thread.
        socket->setBlocking(false);
        socket->addRef();
    }
    chosen->add(socket, receiver);
    // Wakes the worker so that its next poll includes the new descriptor.
    chosen->wake();
    if (m_log->isDebugEnabled())
        m_log->debug("Added socket bound to %s %s", boundAddress(socket).c_str(), chosen->toString().c_str());
    return true;
}

void ReaderHandlerUDP::removeSocketFrom(ReaderHandlerUDPWorker* worker, DSocketUDP* socket) {
    // worker->remove returns null when the socket is not there, and then nothing is released.
    // Otherwise remove has already waited for any delivery to the receiver.
    if (!worker->remove(socket)) return;
    if (m_log->isDebugEnabled())
        m_log->debug("Removed socket bound to %s %s", boundAddress(socket).c_str(), worker->toString().c_str());
    worker->wake();
    // The pool's reference is dropped only after the worker has let go of the entry.
    socket->release();
    balance();
}

int ReaderHandlerUDP::removeListener(ReaderHandlerUDPListener* receiver) {
    if (!receiver) return 0;
    UniMutexLock guard(m_mutex);
    int removed = 0;
    // Balancing after each removal may move a socket of this receiver into
    // a worker already searched: search until a pass finds nothing.
    for (bool found = true; found;) {
        found = false;
        for (size_t i = 0; i < m_workers.size(); ++i) {
            ReaderHandlerUDPWorker* w = m_workers[i];
            while (DSocketUDP* s = w->findSocketOf(receiver)) {
                removeSocketFrom(w, s);
                ++removed;
                found = true;
            }
        }
    }
    return removed;
}

void ReaderHandlerUDP::moveSockets(ReaderHandlerUDPWorker* from, ReaderHandlerUDPWorker* to, int n) {
    // Sockets are taken from the end of the source list. start is read once, and the index start -
    // i - 1 stays on the last entry as each removal shortens the list.
    const int start = from->getCount();
    const int k = std::min(n, start);
    for (int i = 0; i < k; ++i) {
        DSocketUDP* s = from->getSocketAt(start - i - 1);
        if (!s) break;
        ReaderHandlerUDPListener* r = from->remove(s);
        // A socket removed meanwhile yields no receiver and is skipped. The pool's reference
        // travels with a moved socket, so nothing is added or released.
        if (!r) continue;
        to->add(s, r);
        if (m_log->isDebugEnabled())
            m_log->debug("Moved socket %s from %s to %s", boundAddress(s).c_str(), from->toString().c_str(),
                         to->toString().c_str());
    }
    from->wake();
    to->wake();
}

void ReaderHandlerUDP::balance() {
    UniMutexLock guard(m_mutex);
    // With no workers, nothing is logged.
    if (m_workers.empty()) return;
    int maxCount = 0;
    int minCount = 0;
    for (;;) {
        size_t minIndex = 0;
        size_t maxIndex = 0;
        // Ties go to the lowest index for both the minimum and the maximum. Each pass moves one
        // socket: counts of 5 and 1 become 4 and 2, then 3 and 3, and the loop stops.
        minCount = maxCount = m_workers[0]->getCount();
        for (size_t i = 1; i < m_workers.size(); ++i) {
            int c = m_workers[i]->getCount();
            if (c < minCount) {
                minCount = c;
                minIndex = i;
            }
            if (c > maxCount) {
                maxCount = c;
                maxIndex = i;
            }
        }
        if (maxCount - minCount < 2) break;
        moveSockets(m_workers[maxIndex], m_workers[minIndex], 1);
    }
    m_log->info("Balanced %d workers. Sockets per worker: max=%d, min=%d.", static_cast<int>(m_workers.size()),
                maxCount, minCount);
}
