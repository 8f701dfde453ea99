/*
 * Runs one thread that polls a set of UDP sockets plus a private control socket, and delivers each
 * ready socket's datagrams to its registered receiver. Other threads change the registrations
 * through add and remove under m_lock and then call wake, which sends four bytes to the control
 * socket. The thread sees them in slot 0 of its poll set and rebuilds the set before polling
 * again. m_entries keeps the sockets in registration order for walks, and m_index maps each socket
 * to its receiver for lookups; both change together. A delivery holds the receiver's lock, taken
 * only with tryLock, and remove waits on that same lock. start binds the control socket before
 * starting the thread; stop requests the end, wakes the thread, joins it and drops the control
 * socket.
 */
#include "net/sockets/ReaderHandlerUDPWorker.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sched.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <cerrno>
#include <memory>

#include "base/logging/UniLogger.h"
#include "base/strings/UniStrBuf.h"
#include "base/threads/UniThread.h"
#include "net/sockets/AppStateProvider.h"
#include "net/sockets/DSocketUDP.h"
#include "net/sockets/NetUtils.h"
#include "net/sockets/ReaderDSocket.h"
#include "net/sockets/ReaderHandlerUDPListener.h"
#include "net/sockets/WriterDSocket.h"

namespace {

// Bounds how many datagrams one socket gets per pass, so a busy socket cannot keep the thread from
// the others.
constexpr int kMaxDatagramsPerPass = 16;
// 64 KiB holds any UDP payload, so the buffer never cuts a datagram short.
constexpr int kBufferSize = 65536;
// Control ports are tried from 65535 down to 49152, the dynamic port range.
constexpr int kControlPortHigh = 65535;
constexpr int kControlPortLow = 49152;
constexpr uint32_t kLoopback = 0x7F000001;

}  // namespace

ReaderHandlerUDPWorker::ReaderHandlerUDPWorker(ReaderHandlerUDP* pool, uint32_t controlAddress, UniLogger* log)
    : m_thread(new UniThread(this, UniThread::PRIORITY_NORMAL)),
      m_pool(pool),
      m_controlAddress(controlAddress),
      m_log(log) {
    // The thread object exists from here on, but it runs only after start.
    m_thread->setName("ReaderHandlerUDPWorker");
}

ReaderHandlerUDPWorker::~ReaderHandlerUDPWorker() {
    // The worker is stopped first, so the thread no longer reads m_entries or the control socket
    // while they are dismantled.
    stop();
    std::vector<Entry> left;
    {
        UniMutexLock guard(m_lock);
        left.swap(m_entries);
        m_index.clear();
    }
    // The pool's references to sockets still registered.
    for (const Entry& e : left) e.socket->release();
    {
        UniMutexLock guard(m_lock);
        if (m_control) {
            m_control->release();
            m_control = nullptr;
        }
    }
    m_thread->release();
}

void ReaderHandlerUDPWorker::setStopRequested(bool stop) { Runnable::setStopRequested(stop); }

bool ReaderHandlerUDPWorker::isRunning() const { return m_thread->isRunning(); }

int ReaderHandlerUDPWorker::getControlPort() {
    UniMutexLock guard(m_lock);
    return m_control ? m_control->getLocalPort() : 0;
}

UniStr ReaderHandlerUDPWorker::toString() {
    UniStrBuf b;
    int port = getControlPort();
    b.appendFormat("ReaderHandlerUDPWorker[threadID=%lu, numSockets=%d, ctrlPort=", m_thread->getThreadId(),
                   getCount());
    if (port > 0)
        b.append(port);
    else
        b.append('-');
    b.append(']');
    return UniStr(b);
}

bool ReaderHandlerUDPWorker::bindControlSocket() {
    for (;;) {
        DSocketUDP* bound = nullptr;
        {
            UniMutexLock guard(m_lock);
            // Any earlier control socket is released first, so a rebind after a read failure
            // replaces it.
            if (m_control) {
                m_control->release();
                m_control = nullptr;
            }
        }
        // Ports are tried downward until one binds; a failed pass creates and releases 16384
        // sockets.
        for (int port = kControlPortHigh; port >= kControlPortLow && !bound; --port) {
            auto* s = new DSocketUDP();
            if (s->bind(m_controlAddress, port))
                bound = s;
            else
                s->release();
        }
        if (bound) {
            // The control socket is made non-blocking, so draining wake-ups in readControlSocket
            // ends on EAGAIN instead of blocking the thread.
            bound->setBlocking(false);
            {
                UniMutexLock guard(m_lock);
                m_control = bound;
            }
            m_log->info("%s: Control socket bound to %s. Starting thread.", toString().c_str(),
                        NetUtils::formatIPv4Address(m_controlAddress).c_str());
            return true;
        }
        m_log->error("%s: Failed to bind control socket %s.", toString().c_str(), NetUtils::formatIPv4Address(m_controlAddress).c_str());
        // A customized address that fails is replaced by loopback for one more pass; a loopback
        // failure ends the loop, so it runs at most twice.
        if (m_controlAddress == kLoopback) return false;
        m_log->warn("%s: The bind address %s is customized. Restoring to the default value %s and re-try ...",
                    toString().c_str(), NetUtils::formatIPv4Address(m_controlAddress).c_str(), "127.0.0.1");
        m_controlAddress = kLoopback;
    }
}

bool ReaderHandlerUDPWorker::start() {
    if (m_thread->isRunning()) return true;
    // The control socket has to exist before the thread runs, because wake and the thread's first
    // rebuild use it.
    if (!bindControlSocket()) return false;
    // The stop flag is cleared so that a worker stopped earlier can run again.
    Runnable::setStopRequested(false);
    return m_thread->start();
}

void ReaderHandlerUDPWorker::stop() {
    // Also when the thread is only about to run: stop waits for it to come
    // up, and it then sees the request before it first waits.
    setStopRequested(true);
    wake();
    // After the join the control socket is released, so later wake calls find no running thread
    // and return.
    m_thread->stop(true);
    UniMutexLock guard(m_lock);
    if (m_control) {
        m_control->release();
        m_control = nullptr;
    }
}

void ReaderHandlerUDPWorker::wake() {
    // A worker whose thread is not running has no poll to interrupt, so nothing is sent.
    if (!m_thread->isRunning()) return;
    UniMutexLock guard(m_lock);
    if (!m_control) return;
    WriterDSocket* w = m_control->getWriter();
    if (!w) return;
    uint32_t ip = 0;
    // A control socket bound to the any address reports 0, so the datagram goes to the configured
    // control address instead.
    if (!m_control->getLocalIP(&ip) || ip == 0) ip = m_controlAddress;
    static const uint8_t zeros[4] = {0, 0, 0, 0};
    // readControlSocket treats any 4-byte datagram as one wake-up and ignores its content.
    w->writeTo(zeros, 4, ip, m_control->getLocalPort(), 0);
    w->release();
}

void ReaderHandlerUDPWorker::add(DSocketUDP* socket, ReaderHandlerUDPListener* receiver) {
    if (!socket || !receiver) return;
    UniMutexLock guard(m_lock);
    // Adding a socket again moves it to the end of the list with the new receiver, so each socket
    // appears once in m_entries and once in m_index.
    auto it = std::find_if(m_entries.begin(), m_entries.end(), [&](const Entry& e) { return e.socket == socket; });
    if (it != m_entries.end()) m_entries.erase(it);
    m_entries.push_back({socket, receiver});
    m_index[socket] = receiver;
}

ReaderHandlerUDPListener* ReaderHandlerUDPWorker::remove(DSocketUDP* socket) {
    ReaderHandlerUDPListener* receiver = nullptr;
    {
        UniMutexLock guard(m_lock);
        auto it = std::find_if(m_entries.begin(), m_entries.end(), [&](const Entry& e) { return e.socket == socket; });
        if (it == m_entries.end()) return nullptr;
        receiver = it->receiver;
        // The entry leaves both containers before the wait, so lockReceiverOf finds nothing and no
        // new delivery can start for this socket.
        m_entries.erase(it);
        m_index.erase(socket);
    }
    // A delivery in progress holds the receiver's lock: wait for it.
    receiver->lock();
    receiver->unlock();
    return receiver;
}

bool ReaderHandlerUDPWorker::contains(DSocketUDP* socket) {
    UniMutexLock guard(m_lock);
    return m_index.count(socket) != 0;
}

DSocketUDP* ReaderHandlerUDPWorker::getSocketAt(int index) {
    UniMutexLock guard(m_lock);
    if (index < 0 || index >= static_cast<int>(m_entries.size())) return nullptr;
    return m_entries[static_cast<size_t>(index)].socket;
}

ReaderHandlerUDPListener* ReaderHandlerUDPWorker::getListenerAt(int index) {
    UniMutexLock guard(m_lock);
    if (index < 0 || index >= static_cast<int>(m_entries.size())) return nullptr;
    return m_entries[static_cast<size_t>(index)].receiver;
}

int ReaderHandlerUDPWorker::getCount() {
    UniMutexLock guard(m_lock);
    return static_cast<int>(m_entries.size());
}

DSocketUDP* ReaderHandlerUDPWorker::findSocketOf(ReaderHandlerUDPListener* receiver) {
    UniMutexLock guard(m_lock);
    for (const Entry& e : m_entries)
        if (e.receiver == receiver) return e.socket;
    return nullptr;
}

void ReaderHandlerUDPWorker::rebuildSet() {
    // m_pollSet is filled outside m_lock; the lock covers only reading the control socket and the
    // entries.
    m_pollSet.clear();
    int count = 0;
    UniMutexLock guard(m_lock);
    // Slot 0 holds the control socket. With none, its descriptor is -1, which poll skips.
    m_pollSet.push_back({m_control ? m_control->getDescriptor() : -1, POLLIN, 0});
    for (const Entry& e : m_entries) {
        int fd = e.socket->getDescriptor();
        // Sockets without a descriptor are left out of the set but stay registered.
        if (fd < 0) continue;
        m_pollSet.push_back({fd, POLLIN, 0});
        ++count;
    }
    guard.unlock();
    m_log->debug("%s: Updated FD_SET with %d sockets + 1 control socket", toString().c_str(), count);
}

ReaderHandlerUDPListener* ReaderHandlerUDPWorker::lockReceiverOf(DSocketUDP* socket) {
    // tryLock runs under m_lock, so the socket cannot be removed between finding and locking its
    // receiver. m_lock is released between attempts, so add and remove can run meanwhile.
    for (int attempt = 0;; ++attempt) {
        {
            UniMutexLock guard(m_lock);
            auto it = m_index.find(socket);
            if (it == m_index.end()) return nullptr;
            // Taken while the socket is still registered, so a removal that
            // follows waits for this delivery.
            if (it->second->tryLock()) return it->second;
        }
        // A stop request ends the retries; the socket's datagrams stay queued.
        if (isStopRequested()) return nullptr;
        // Another worker (or the receiver itself) holds it: usually for a
        // moment only, so yield first, then back off.
        if (attempt < 64)
            sched_yield();
        else
            std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
}

void ReaderHandlerUDPWorker::readSocket(DSocketUDP* socket, uint8_t* buffer) {
    ReaderDSocket* reader = socket->getReader();
    if (!reader) return;
    ReaderHandlerUDPListener* receiver = lockReceiverOf(socket);
    if (receiver) {
        for (int i = 0; i < kMaxDatagramsPerPass; ++i) {
            sockaddr_in from{};
            socklen_t fromLength = sizeof(from);
            // errno is cleared so that the EAGAIN check below cannot see a value left by an
            // earlier call.
            errno = 0;
            int n = reader->readFrom(buffer, kBufferSize, reinterpret_cast<sockaddr*>(&from), &fromLength,
                                     nullptr, nullptr);
            if (n < 0) {
                int err = errno;
                // The socket is non-blocking, so EAGAIN or EWOULDBLOCK means its queue is empty.
                if (err == EAGAIN || err == EWOULDBLOCK) break;
                // An empty datagram: nothing to hand over.
                if (n == Reader::END_OF_FILE) break;
                // Other failures go to the receiver with the reader's code and the errno, and end
                // this socket's pass.
                receiver->onReadError(socket, reader->getLastError(), err);
                break;
            }
            if (n < 1) break;
            // The sender's address and port reach the receiver in host order; the buffer is reused
            // for the next datagram.
            receiver->onDatagram(socket, buffer, n, ntohl(from.sin_addr.s_addr), ntohs(from.sin_port));
        }
        // The receiver is unlocked once after the batch of up to 16 datagrams, so a removal waits
        // for the whole batch.
        receiver->unlock();
    }
    reader->release();
}

bool ReaderHandlerUDPWorker::readControlSocket() {
    // The result tells run whether to rebuild the set. No events in slot 0 means no wake-up, and
    // the current set is kept.
    if (m_pollSet.empty() || m_pollSet[0].revents == 0) return false;
    DSocketUDP* control;
    {
        UniMutexLock guard(m_lock);
        control = m_control;
        // A reference is taken under m_lock, so a concurrent stop that releases the control socket
        // cannot free it during the reads.
        if (control) control->addRef();
    }
    // Without a control socket, true asks for a rebuild, which puts -1 in slot 0.
    if (!control) return true;
    bool wake = false;
    bool failed = false;
    int lastError = 0;
    ReaderDSocket* reader = control->getReader();
    if (!reader) {
        failed = true;
    } else {
        // Several wake-ups may be queued; one rebuild serves them all.
        for (int i = 0; i < 64; ++i) {
            uint8_t b[4];
            errno = 0;
            int n = reader->readFrom(b, 4, nullptr, nullptr, nullptr, nullptr);
            if (n == 4) {
                wake = true;
                continue;
            }
            // End of file, EAGAIN and EWOULDBLOCK end the drain quietly, as does a read of other
            // than four bytes. Any other negative result marks the control socket as failed.
            if (n < 0 && n != Reader::END_OF_FILE && errno != EAGAIN && errno != EWOULDBLOCK) {
                failed = true;
                lastError = reader->getLastError();
            }
            break;
        }
        reader->release();
    }
    control->release();
    if (failed) {
        m_log->warn("Failed reading from control socket DSocketError=%d", lastError);
        UniMutexLock guard(m_lock);
        // A failed control socket is replaced, and true puts the new descriptor into slot 0.
        if (!bindControlSocket()) m_log->error("Failed regenerating control socket");
        return true;
    }
    return wake;
}

void ReaderHandlerUDPWorker::run() {
    // One buffer per thread is reused for every read.
    auto buffer = std::make_unique<uint8_t[]>(kBufferSize);
    bool rebuild = true;
    while (!isStopRequested()) {
        // In the background with no sockets, the thread sleeps in 100 ms steps instead of polling,
        // checking the stop flag on each step.
        if (AppStateProvider::isInBackgroundOrInactive() && getCount() == 0) {
            UniThread::sleepMillis(100);
            continue;
        }
        if (rebuild) rebuildSet();

        // There is no time-out: the wait ends on data, a wake-up, a signal or an error.
        int r = ::poll(m_pollSet.data(), static_cast<nfds_t>(m_pollSet.size()), -1);
        if (r < 0) {
            int err = errno;
            // A signal leaves the set valid, so it is reused.
            if (err == EINTR) {
                rebuild = false;
                continue;
            }
            switch (err) {
                case EBADF: m_log->error("select/epoll failed, err=%d, errno=EBADF", r); break;
                case EAGAIN: m_log->error("select/epoll failed, err=%d, errno=EAGAIN", r); break;
                case EINVAL: m_log->error("select/epoll failed, err=%d, errno=EINVAL", r); break;
                case ENOMEM: m_log->error("select/epoll failed, err=%d, errno=ENOMEM", r); break;
                default: m_log->error("select/epoll failed, err=%d, errno=%d", r, err); break;
            }
            // After any other failure, the set is rebuilt from the current entries before the next
            // poll.
            rebuild = true;
            continue;
        }
        if (r == 0) {
            rebuild = false;
            continue;
        }

        // Mark the ready descriptors, then walk the sockets in their order.
        int maxFd = -1;
        // Slot 0 is skipped here and read last, after the sockets.
        for (size_t i = 1; i < m_pollSet.size(); ++i) {
            pollfd& p = m_pollSet[i];
            if (p.revents == 0 || p.fd < 0) continue;
            // m_readyByFd holds one byte per descriptor number and grows on demand; m_marked lists
            // the bytes set, so only those are cleared afterwards.
            if (p.fd >= static_cast<int>(m_readyByFd.size())) m_readyByFd.resize(static_cast<size_t>(p.fd) + 1, 0);
            m_readyByFd[static_cast<size_t>(p.fd)] = 1;
            m_marked.push_back(p.fd);
            maxFd = std::max(maxFd, p.fd);
            // A descriptor closed under us would report at once forever.
            if (p.revents & POLLNVAL) p.fd = -1;
        }
        m_ready.clear();
        if (maxFd >= 0) {
            // Ready sockets are collected under m_lock with one reference each, then read without
            // it, so a socket removed and released meanwhile stays alive until its read ends.
            UniMutexLock guard(m_lock);
            for (const Entry& e : m_entries) {
                int fd = e.socket->getDescriptor();
                // fd <= maxFd keeps the lookup inside m_readyByFd.
                if (fd >= 0 && fd <= maxFd && m_readyByFd[static_cast<size_t>(fd)]) {
                    e.socket->addRef();
                    m_ready.push_back(e.socket);
                }
            }
        }
        for (int fd : m_marked) m_readyByFd[static_cast<size_t>(fd)] = 0;
        m_marked.clear();
        for (DSocketUDP* s : m_ready) {
            readSocket(s, buffer.get());
            s->release();
        }
        m_ready.clear();
        // The set is kept unless readControlSocket saw a wake-up or replaced the control socket;
        // the next poll overwrites the old revents.
        rebuild = readControlSocket();
    }
}
