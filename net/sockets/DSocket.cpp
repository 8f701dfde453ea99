/*
 * Holds the state shared by every socket: an atomically swapped descriptor, blocking and
 * stream-mode flags, the last error, and reader and writer streams that are created on first
 * request under a mutex. The streams come from createReader and createWriter once canRead or
 * canWrite allows them. Construction and destruction pair NetUtils initialize with finalize.
 */
#include "net/sockets/DSocket.h"

#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "base/logging/UniLogger.h"
#include "net/sockets/NetUtils.h"
#include "net/sockets/ReaderDSocket.h"
#include "net/sockets/WriterDSocket.h"

DSocket::DSocket(int32_t typeCode, int descriptor)
    : m_fd(descriptor), m_typeCode(typeCode), m_log(UniLogger::getLogger("raderudiravuv.DSocket")) {
    // A failed NetUtils setup is recorded as the last error instead of failing construction.
    if (!DSocket::initialize()) m_lastError = ERR_INITIALIZE;
}

DSocket::~DSocket() {
    // The streams are detached and released before the descriptor is closed.
    releaseStreams();
    DSocket::close();
    if (!DSocket::finalize()) m_lastError = ERR_INITIALIZE;
}

void DSocket::releaseStreams() {
    UniMutexLock lock(m_streamMutex);
    if (m_reader) {
        m_reader->detachSocket();
        m_reader->release();
        m_reader = nullptr;
    }
    if (m_writer) {
        m_writer->detachSocket();
        m_writer->release();
        m_writer = nullptr;
    }
}

int DSocket::getLastError() const { return m_lastError.load(std::memory_order_relaxed); }

bool DSocket::isConnected() const { return m_connected.load(std::memory_order_acquire); }

bool DSocket::isBlocking() const { return m_blocking.load(std::memory_order_acquire); }

bool DSocket::setBlocking(bool on) {
    // FIONBIO takes a nonzero value for non-blocking, hence the inverted flag; m_blocking changes
    // only when the ioctl succeeds.
    int nonBlocking = on ? 0 : 1;
    if (ioctl(getDescriptor(), FIONBIO, &nonBlocking) != 0) return false;
    m_blocking = on;
    return true;
}

static bool setIntOption(int fd, int level, int name, int value) {
    return setsockopt(fd, level, name, &value, sizeof(value)) == 0;
}

bool DSocket::setReceiveBufferSize(int bytes) { return setIntOption(getDescriptor(), SOL_SOCKET, SO_RCVBUF, bytes); }

bool DSocket::setSendBufferSize(int bytes) { return setIntOption(getDescriptor(), SOL_SOCKET, SO_SNDBUF, bytes); }

bool DSocket::setReuseAddress(bool on) { return setIntOption(getDescriptor(), SOL_SOCKET, SO_REUSEADDR, on ? 1 : 0); }

ReaderDSocket* DSocket::getReader() {
    if (!canRead()) {
        m_lastError = ERR_CANT_READ_WRITE;
        return nullptr;
    }
    UniMutexLock lock(m_streamMutex);
    // The stream is created once under the lock. Each call adds a reference for the caller to
    // release, on top of the one this socket keeps.
    if (!m_reader) m_reader = createReader();
    if (m_reader) m_reader->addRef();
    return m_reader;
}

WriterDSocket* DSocket::getWriter() {
    if (!canWrite()) {
        m_lastError = ERR_CANT_READ_WRITE;
        return nullptr;
    }
    UniMutexLock lock(m_streamMutex);
    if (!m_writer) m_writer = createWriter();
    if (m_writer) m_writer->addRef();
    return m_writer;
}

void DSocket::close() {
    // Exchanging with -1 means only one of several concurrent closes gets the descriptor to shut
    // down and close.
    int fd = m_fd.exchange(-1, std::memory_order_acq_rel);
    if (fd != -1) {
        ::shutdown(fd, SHUT_RDWR);
        ::close(fd);
    }
}

void DSocket::setStreamMode() { m_streamMode = true; }

bool DSocket::isStreamMode() const { return m_streamMode.load(std::memory_order_acquire); }

bool DSocket::initialize() { return NetUtils::initialize(); }

bool DSocket::finalize() { return NetUtils::finalize(); }
