/*
 * Listens for TCP connections and hands each accepted one, wrapped in a DSocketTCPClient, to a
 * listener. listen sets the listener and may start a thread running run, which polls the socket
 * together with an eventfd. stop writes to the eventfd to wake that thread, stops it, then closes
 * the socket and notifies the listener. m_listenMutex guards the listener and thread pointers
 * shared by these paths.
 */
#include "net/sockets/DSocketTCPServer.h"

#include <cerrno>

#include <arpa/inet.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include "base/threads/UniThread.h"
#include "net/sockets/DSocketTCPClient.h"
#include "net/sockets/ReaderDSocket.h"

DSocketTCPServer::DSocketTCPServer() : DSocketTCP(DSOCKET_TYPE_TCP_SERVER, -1) {}

DSocketTCPServer::~DSocketTCPServer() { stop(); }

bool DSocketTCPServer::listen(DSocketConnectionListener* listener, int backlog, bool withThread) {
    if (!listener) return false;
    UniMutexLock lock(m_listenMutex);
    if (m_listener) {
        m_lastError = ERR_ALREADY_LISTENING;
        return false;
    }
    if (::listen(getDescriptor(), backlog) != 0) {
        m_lastError = ERR_LISTEN;
        return false;
    }
    m_listener = listener;
    listener->onListenStarted(this);
    if (withThread) {
        setStopRequested(false);
        // Created once and reused across listen calls. If eventfd fails, run falls back to
        // accepting with 50 ms time-outs, so stop requests are still seen.
        if (m_stopFd < 0) m_stopFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        m_thread = new UniThread(this, UniThreadAbstract::PRIORITY_NORMAL);
        m_thread->setName("DSocketTCP listener");
        m_thread->start();
    }
    return true;
}

void DSocketTCPServer::run() {
    while (!isStopRequested() && getDescriptor() != -1) {
        if (m_stopFd < 0) {
            accept(50);
            continue;
        }
        pollfd fds[2] = {{getDescriptor(), POLLIN, 0}, {m_stopFd, POLLIN, 0}};
        // An interrupted poll just loops; any other poll failure ends the thread.
        if (::poll(fds, 2, -1) < 0 && errno != EINTR) break;
        if (fds[1].revents & POLLIN) break;
        if (fds[0].revents & (POLLNVAL | POLLERR)) break;
        if (fds[0].revents & POLLIN) accept(0);
    }
}

bool DSocketTCPServer::accept(int timeoutMs) {
    int fd = getDescriptor();
    if (fd < 0) return false;
    // A negative timeoutMs skips the wait, so accept4 blocks until a connection comes.
    if (timeoutMs >= 0 && ReaderDSocket::waitReadable(fd, timeoutMs) != 0) return false;
    sockaddr_in peer{};
    socklen_t len = sizeof(peer);
    int cfd = ::accept4(fd, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_CLOEXEC);
    if (cfd < 0) {
        // Out of descriptors or memory, the pending connection stays readable:
        // wait out the time-out instead of spinning on it.
        if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
            UniThreadAbstract::sleepMillis(timeoutMs > 0 ? timeoutMs : 50);
        return false;
    }

    // The new client starts with one reference, which is released after the listener returns.
    DSocketTCPClient* client = new DSocketTCPClient(cfd);
    uint32_t localIP = 0;
    getLocalIP(&localIP);
    client->markAccepted(localIP, getLocalPort(), ntohl(peer.sin_addr.s_addr), ntohs(peer.sin_port));
    DSocketConnectionListener* listener;
    {
        UniMutexLock lock(m_listenMutex);
        // Read under the lock because stop may clear it concurrently; the callback itself runs
        // without the lock.
        listener = m_listener;
    }
    if (listener) listener->onConnectionAccepted(this, client);
    client->release();
    return true;
}

void DSocketTCPServer::stop() {
    UniThread* thread;
    {
        UniMutexLock lock(m_listenMutex);
        thread = m_thread;
        // Cleared at once, so a second stop finds no thread and neither stops nor releases it
        // again; the listener is likewise cleared below, so onListenStopped is called once.
        m_thread = nullptr;
    }
    if (thread) {
        if (m_stopFd >= 0) {
            const uint64_t one = 1;
            (void)!::write(m_stopFd, &one, sizeof one);
        }
        thread->stop(true);
        thread->release();
    }
    if (m_stopFd >= 0) {
        ::close(m_stopFd);
        m_stopFd = -1;
    }
    close();
    DSocketConnectionListener* listener;
    {
        UniMutexLock lock(m_listenMutex);
        listener = m_listener;
        m_listener = nullptr;
    }
    if (listener) listener->onListenStopped(this);
}
