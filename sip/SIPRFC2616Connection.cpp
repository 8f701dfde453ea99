/*
 * Reads a SIP stream connection. readAvailable drains what the socket holds, frame appends the
 * bytes to m_received and has cutMessages split off complete messages, and close shuts the
 * connection once and tells the listener. Registration binding and peer names are guarded by
 * m_mutex.
 */
#include "sip/SIPRFC2616Connection.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "base/streams/ByteStream.h"
#include "base/logging/UniLogger.h"
#include "base/core/UniRef.h"
#include "base/time/UniTime.h"
#include "net/sockets/DSocketTCPClient.h"
#include "net/sockets/NetUtils.h"
#include "net/sockets/ReaderDSocket.h"

namespace {

UniLogger* logger() {
    static UniLogger* log = UniLogger::getLogger("dudarodezozer.SIPRFC2616Connection");
    return log;
}

std::atomic<int> g_nextId{0};

}  // namespace

SIPRFC2616Connection::SIPRFC2616Connection(RFC2616Listener* listener, DSocketTCPClient* socket)
    : RFC2616Connection(listener, socket, socket->getRemoteIP(), socket->getRemotePort()),
      m_lastReceive(UniTime::currentTimeMillis()),
      m_readBuffer(new char[kReadBuffer]),
      m_connectionId(g_nextId.fetch_add(1) + 1) {
    logger()->info("Creating a new SIPRFC2616Connection to %s:%d",
                   NetUtils::formatIPv4Address(getRemoteIP()).c_str(), getRemotePort());
}

SIPRFC2616Connection::~SIPRFC2616Connection() { delete m_peerNames; }

bool SIPRFC2616Connection::readAvailable() {
    if (isClosing() || !m_reader) return false;
    // The listener may drop the last outside reference while a message is
    // delivered.
    UniRef<SIPRFC2616Connection> self = UniRef<SIPRFC2616Connection>::retain(this);
    bool drained = false;
    int result = 0;
    for (;;) {
        sockaddr_in from{};
        socklen_t fromLength = sizeof(from);
        result = m_reader->readFrom(m_readBuffer.get(), kReadBuffer - 1, reinterpret_cast<sockaddr*>(&from),
                                    &fromLength, nullptr, nullptr);
        if (result < 1) break;
        m_lastReceive = UniTime::currentTimeMillis();
        // The sender comes from the read only when a full IPv4 address came back; otherwise the
        // connection's own remote address and port are used.
        const bool fromKnown = fromLength >= sizeof(from) && from.sin_family == AF_INET;
        const uint32_t fromIp = fromKnown ? ntohl(from.sin_addr.s_addr) : getRemoteIP();
        const int fromPort = fromKnown ? ntohs(from.sin_port) : getRemotePort();
        // When framing fails or the connection closes during delivery, a shortened timeout is
        // restored before closing and answering false.
        if (!frame(m_readBuffer.get(), result, fromIp, fromPort) || isClosing()) {
            if (drained) m_reader->setTimeout(kReadTimeoutMs);
            close();
            return false;
        }
        if (!drained) {
            // The socket was readable: what follows is only what is already there.
            m_reader->setTimeout(kDrainWaitMs);
            drained = true;
        }
    }
    if (drained) m_reader->setTimeout(kReadTimeoutMs);
    // Result 0, or any error other than the timeout, closes the connection; the timeout alone
    // means all available bytes were read.
    if (result == 0 || m_reader->getLastError() != Reader::SOCKET_TIMEOUT) {
        close();
        return false;
    }
    return true;
}

bool SIPRFC2616Connection::frame(const char* data, int length, uint32_t fromIp, int fromPort) {
    m_received.append(data, static_cast<size_t>(length));
    if (!cutMessages(fromIp, fromPort, 0, 0)) return false;
    // If m_pendingLength is 0 and m_received still holds kMaxHead bytes after cutting, the head
    // never ended and the caller closes.
    if (m_pendingLength == 0 && m_received.size() >= static_cast<size_t>(kMaxHead)) {
        logger()->error("Message head exceeds %d bytes on TCP socket [%s], closing it", kMaxHead,
                        m_socket->toString().c_str());
        return false;
    }
    return true;
}

bool SIPRFC2616Connection::close() {
    bool result;
    {
        std::lock_guard<UniMutex> lock(m_mutex);
        // m_closed makes close run once; later calls return true without telling the listener
        // again.
        if (m_closed) return true;
        m_closed = true;
        // Ends a delivery loop under way after the current message.
        setStopRequested(true);
        result = RFC2616Connection::close();
    }
    // The listener is told after the lock is released.
    if (m_listener) m_listener->onDisconnected(this);
    return result;
}

bool SIPRFC2616Connection::hasBoundRegistration() {
    std::lock_guard<UniMutex> lock(m_mutex);
    return m_bindable && m_registration != nullptr;
}

void SIPRFC2616Connection::bindRegistration(TlcRegClientRemoteSIP* registration, bool bind) {
    std::lock_guard<UniMutex> lock(m_mutex);
    if (!m_bindable) return;
    // A second, different registration unbinds and turns binding off for good; the same
    // registration binds or unbinds according to bind.
    if (m_registration && m_registration != registration) {
        m_registration = nullptr;
        m_bindable = false;
        return;
    }
    m_registration = bind ? registration : nullptr;
}

TlcRegClientRemoteSIP* SIPRFC2616Connection::getBoundRegistration() {
    std::lock_guard<UniMutex> lock(m_mutex);
    return m_bindable ? m_registration : nullptr;
}

void SIPRFC2616Connection::setPeerNames(const UniStrArray& names) {
    std::lock_guard<UniMutex> lock(m_mutex);
    delete m_peerNames;
    m_peerNames = new UniStrArray(names);
}

bool SIPRFC2616Connection::hasPeerName(const char* name) {
    std::lock_guard<UniMutex> lock(m_mutex);
    // The match ignores case; a null name or no list gives false.
    return m_peerNames && name && m_peerNames->indexOfIgnoreCase(name) >= 0;
}

int SIPRFC2616Connection::getPeerNameCount() {
    std::lock_guard<UniMutex> lock(m_mutex);
    return m_peerNames ? m_peerNames->size() : 0;
}
