/*
 * Runs one TCP or TLS connection on a thread of its own: the thread connects first when the socket
 * is not yet connected, then loops, writing out packets other threads queued through send and
 * reading bytes that it cuts into messages ended by a blank line plus any Content-Length body,
 * each handed to the listener's onMessage. An eventfd lets send, stop requests and close wake the
 * thread from its poll. Framing errors, write failures and fatal read errors close the connection.
 * When the last reference is dropped on the connection's own thread while run is active, deletion
 * waits until run returns.
 */
#include "net/http/RFC2616Connection.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/crypto.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include <cstring>
#include <memory>

#include "base/streams/ByteStream.h"
#include "base/containers/FifoPacketsQ.h"
#include "base/logging/UniLogger.h"
#include "base/threads/UniThread.h"
#include "base/time/UniTime.h"
#include "net/auth/AuthSSPI.h"
#include "net/sockets/DSocketTCPClient.h"
#include "net/sockets/NetUtils.h"
#include "net/sockets/ReaderDSocket.h"
#include "net/sockets/WriterDSocket.h"

namespace {

UniLogger* logger() {
    static UniLogger* log = UniLogger::getLogger("raderudiravuv.RFC2616Connection");
    return log;
}

// Folds only ASCII letters; strings of different lengths never match.
bool equalsIgnoreCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

// Only spaces and tabs are trimmed, not CR or LF.
std::string_view trimWhite(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// What the header block says about the body that follows it.
struct BodyInfo {
    // NONE means no length header was seen; MALFORMED carries its reason in problem and stops the
    // scan.
    enum Kind { NONE, LENGTH, MALFORMED } kind = NONE;
    long long length = 0;
    bool declaresBody = false;  // a Content-Type ("c") header is present
    const char* problem = "";
};

// Reads "Content-Length" / "l" (any case) from the header lines; the start
// line and continuation lines are never header names.
BodyInfo inspectHeaders(std::string_view head) {
    // The first line is skipped as the start line; without any CRLF nothing is inspected and NONE
    // is returned.
    BodyInfo info;
    size_t pos = head.find("\r\n");
    if (pos == std::string_view::npos) return info;
    pos += 2;
    while (pos < head.size()) {
        size_t eol = head.find("\r\n", pos);
        if (eol == std::string_view::npos) eol = head.size();
        std::string_view line = head.substr(pos, eol - pos);
        pos = eol + 2;
        // Empty lines (the final blank one), continuation lines and lines without a colon are not
        // headers and are passed over.
        if (line.empty() || line.front() == ' ' || line.front() == '\t') continue;
        size_t colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        std::string_view name = trimWhite(line.substr(0, colon));
        // A Content-Type header only records that a body is declared; the scan goes on to find a
        // length.
        if (equalsIgnoreCase(name, "Content-Type") || equalsIgnoreCase(name, "c")) {
            info.declaresBody = true;
            continue;
        }
        if (!equalsIgnoreCase(name, "Content-Length") && !equalsIgnoreCase(name, "l")) continue;
        std::string_view value = trimWhite(line.substr(colon + 1));
        long long n = 0;
        bool number = !value.empty();
        for (char c : value) {
            if (c < '0' || c > '9') {
                number = false;
                break;
            }
            // Anything past the cap is refused anyway; stop growing.
            if (n <= RFC2616Connection::kMaxMessage) n = n * 10 + (c - '0');
        }
        // An empty value or any non-digit, including a sign or a space inside the number, makes
        // the message malformed; a leading '-' only changes the reason logged.
        if (!number) {
            info.kind = BodyInfo::MALFORMED;
            info.problem = (!value.empty() && value.front() == '-') ? "negative Content-Length"
                                                                     : "Content-Length is not a number";
            return info;
        }
        // Repeated length headers are accepted while they agree: "Content-Length: 5" followed by
        // "l: 5" gives LENGTH 5, while 5 followed by 6 is malformed.
        if (info.kind == BodyInfo::LENGTH && info.length != n) {
            info.kind = BodyInfo::MALFORMED;
            info.problem = "conflicting Content-Length headers";
            return info;
        }
        info.kind = BodyInfo::LENGTH;
        info.length = n;
    }
    return info;
}

}  // namespace

// The wake-up descriptor is non-blocking so that wake and the drain in waitForWork never block;
// when it cannot be made, waitForWork polls with the read time-out instead. The socket gains a
// reference here that the destructor releases, and the thread is created but only runs once start
// is called.
RFC2616Connection::RFC2616Connection(RFC2616Listener* listener, DSocketTCPClient* socket, uint32_t remoteIp,
                                     int remotePort)
    : m_listener(listener),
      m_socket(socket),
      m_thread(nullptr),
      m_remoteIp(remoteIp),
      m_remotePort(remotePort),
      m_queue(new FifoPacketsQ(kQueuePackets, kQueueBytes, true)),
      m_lastRead(UniTime::currentTimeMillis()),
      m_wakeFd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (m_wakeFd < 0) logger()->error("Cannot create the wake-up descriptor (errno %d)", errno);
    m_socket->addRef();
    if (!m_socket->isBlocking()) {
        logger()->warn("socket is not blocking, forcing to non-blocking on iOS due to platform constrains.");
        m_socket->setBlocking(false);
    }
    // No SO_NOSIGPIPE here: every send carries MSG_NOSIGNAL and SIGPIPE is
    // ignored. Keeping the connection alive in the background needs nothing
    // beyond the TCP keep-alive the socket already has.
    if (m_socket->isConnected()) takeStreams();
    m_thread = new UniThread(this, UniThread::PRIORITY_NORMAL);
    m_thread->setName("RFC2616Connection reader-writer");
}

// close comes first so the thread is told to stop; it is waited for only from another thread,
// since a thread cannot wait for itself.
RFC2616Connection::~RFC2616Connection() {
    close();
    if (m_reader) m_reader->release();
    if (m_writer) m_writer->release();
    m_thread->stop(!onOwnThread());
    m_thread->release();
    m_socket->release();
    delete m_queue;
    if (m_wakeFd >= 0) ::close(m_wakeFd);
}

// Returns the count left. Dropping the last reference on the connection's own thread while run is
// active only marks the object and requests a stop; run then calls onFinalRelease and deletes it
// as its last use of the object.
int RFC2616Connection::release() {
    int count = decRef();
    if (count != 0) return count;
    if (m_inRun.load() && onOwnThread()) {
        // Deleting now would pull the object from under run().
        m_destroyOnExit = true;
        Runnable::setStopRequested(true);
        return 0;
    }
    onFinalRelease();
    delete this;
    return 0;
}

// The wake makes a poll blocked without a time-out return, so run sees the stop at once.
void RFC2616Connection::setStopRequested(bool stop) {
    Runnable::setStopRequested(stop);
    if (stop) wake();
}

// Without a wake-up descriptor this does nothing, and the thread notices new work only when its
// poll times out.
void RFC2616Connection::wake() {
    if (m_wakeFd < 0) return;
    const uint64_t one = 1;
    // A full counter already means "wake up".
    (void)!::write(m_wakeFd, &one, sizeof one);
}

// True when a read should be tried: the socket is readable, hung up or in error, the descriptor is
// gone, TLS already holds decrypted bytes that poll cannot see, or poll failed other than by
// EINTR. False after a wake-up alone, a time-out or EINTR, so run goes back to its queue and waits
// again.
bool RFC2616Connection::waitForWork() {
    // A closed socket, or a failed poll, is for the read to report.
    const int fd = m_socket->getDescriptor();
    if (fd < 0) return true;
    if (AuthSSPI* auth = m_socket->getAuth()) {
        const bool pending = auth->hasPendingData();
        auth->release();
        if (pending) return true;
    }
    pollfd fds[2] = {{fd, POLLIN, 0}, {m_wakeFd, POLLIN, 0}};
    // Without a wake-up descriptor, fall back to the read time-out as the
    // period.
    const int r = poll(fds, m_wakeFd >= 0 ? 2 : 1, m_wakeFd >= 0 ? -1 : kReadTimeoutMs);
    if (r < 0) return errno != EINTR;
    if (r == 0) return false;
    // The wake-up counter is drained so the next poll blocks until something new happens.
    if (fds[1].revents & POLLIN) {
        uint64_t count;
        (void)!::read(m_wakeFd, &count, sizeof count);
    }
    return (fds[0].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) != 0;
}

// False before the thread object exists, as during construction.
bool RFC2616Connection::onOwnThread() const {
    return m_thread && m_thread->getThreadId() == UniThreadAbstract::currentThreadId();
}

// Once close has run, the thread is never started again.
bool RFC2616Connection::start() {
    if (isClosing()) return false;
    return m_thread->start();
}

// Only streams not yet taken are fetched, so calling this both in the constructor and after
// connecting takes each stream once; the remote address is refreshed from the socket.
void RFC2616Connection::takeStreams() {
    if (!m_reader) m_reader = m_socket->getReader();
    if (!m_writer) m_writer = m_socket->getWriter();
    if (m_writer) m_writer->setTimeout(kWriteTimeoutMs);
    if (m_reader) m_reader->setTimeout(kReadTimeoutMs);
    m_remoteIp = m_socket->getRemoteIP();
    m_remotePort = m_socket->getRemotePort();
}

// From another thread the socket is interrupted and the thread then waited for; on the own thread
// neither happens. Setting m_closing makes send and start refuse from here on.
bool RFC2616Connection::close() {
    // A thread still connecting or in its TLS handshake is woken, not
    // waited for.
    if (!onOwnThread()) m_socket->interrupt();
    m_thread->stop(!onOwnThread());
    logger()->info("Disconnecting %s socket [%s]", isSecure() ? "TLS" : "TCP", m_socket->toString().c_str());
    m_closing = 1;
    return m_socket->disconnect();
}

bool RFC2616Connection::isSecure() { return m_socket->hasAuth(); }

// Returns the count after the change.
int RFC2616Connection::adjustUseCount(bool decrement) {
    return decrement ? m_useCount.fetch_sub(1) - 1 : m_useCount.fetch_add(1) + 1;
}

// Refuses null data, a length of zero or less, a closing connection or a queue that will not take
// the packet; otherwise wakes the thread so it writes the queue out.
bool RFC2616Connection::send(const void* data, int length) {
    if (!data || length <= 0 || isClosing()) return false;
    if (!m_queue->push(data, length)) return false;
    wake();
    return true;
}

// Cuts every complete message from the front of m_received and returns false on a framing error;
// m_pendingLength keeps the full length of a message whose head was read but whose body is still
// arriving, so that head is not parsed again.
bool RFC2616Connection::cutMessages(uint32_t fromIp, int fromPort, uint32_t toIp, int toPort) {
    size_t consumed = 0;
    bool ok = true;
    const char* problem = "";
    for (;;) {
        // The first message's length once its header block has been read.
        size_t total = m_pendingLength;
        if (total == 0) {
            // Bytes searched before hold no empty line: start near their end.
            size_t blank = m_received.find("\r\n\r\n", consumed + m_searched);
            if (blank == std::string::npos) {
                const size_t waiting = m_received.size() - consumed;
                // The last three bytes are kept unsearched because "\r\n\r\n" may straddle reads:
                // with 10 bytes waiting, the next search starts at offset 7 from the first
                // unconsumed byte.
                m_searched = waiting > 3 ? waiting - 3 : 0;
                break;
            }
            m_searched = 0;
            const size_t end = blank + 4;
            const size_t headLength = end - consumed;
            BodyInfo body = inspectHeaders(std::string_view(m_received).substr(consumed, headLength));
            if (body.kind == BodyInfo::MALFORMED) {
                ok = false;
                problem = body.problem;
                break;
            }
            if (body.kind == BodyInfo::NONE && body.declaresBody) {
                ok = false;
                problem = "body without Content-Length";
                break;
            }
            // A head with neither Content-Length nor Content-Type is a whole message by itself.
            total = headLength;
            if (body.kind == BodyInfo::LENGTH) {
                // The limit is checked before the length is added, so total never exceeds
                // kMaxMessage.
                if (body.length + static_cast<long long>(headLength) > kMaxMessage) {
                    ok = false;
                    problem = "message exceeds the receive limit";
                    break;
                }
                total += static_cast<size_t>(body.length);
            }
        }
        if (m_received.size() - consumed < total) {  // body still incomplete
            m_pendingLength = total;
            break;
        }
        m_pendingLength = 0;
        // The data points into m_received, which is erased after the loop, so the listener must
        // not keep the pointer past the call.
        m_listener->onMessage(this, m_received.data() + consumed, static_cast<int>(total), fromIp, fromPort, toIp,
                              toPort);
        consumed += total;
        // On a stop request the remaining bytes stay in m_received uncut.
        if (isStopRequested()) break;
    }
    // Consumed bytes are erased once, not per message. A pending body is never larger than the
    // limit, so leftover bytes above it can only be a head still lacking its blank line.
    m_received.erase(0, consumed);
    if (ok && m_received.size() > static_cast<size_t>(kMaxMessage)) {
        ok = false;
        problem = "header block exceeds the receive limit";
    }
    if (!ok)
        logger()->error("Invalid message framing (%s) on TCP socket [%s], closing it", problem,
                     m_socket->toString().c_str());
    return ok;
}

// Drains the queue through buffer, which holds kReadSize bytes. A packet too large for it is
// logged and ends the drain; a failed write or a missing writer closes the connection.
void RFC2616Connection::sendQueued(char* buffer) {
    while (!isClosing()) {
        int n = m_queue->pop(buffer, kReadSize);
        if (n == 0) break;
        if (n < 0) {
            logger()->error("Queued packet exceeds buffer capacity");
            break;
        }
        UniStr where = m_socket->toString();
        if (m_writer) {
            logger()->info("Writing packet to TCP socket [%s], queue size [%d]", where.c_str(), m_queue->getPacketCount());
            int w = m_writer->write(buffer, n);
            if (w >= 0) {
                logger()->info("Packet written to TCP socket [%s]", where.c_str());
                continue;
            }
            logger()->warn("Error [%d] writing data to TCP socket [%s]", w, where.c_str());
        } else {
            logger()->warn("Error [%d] writing data to TCP socket [%s]", -1, where.c_str());
        }
        close();
        break;
    }
}

// A connection made without a connected socket connects here, to the stored remote address and
// port, and closes itself when that fails.
void RFC2616Connection::run() {
    m_inRun = true;
    logger()->debug("Running thread...");
    bool connected = true;
    if (!m_socket->isConnected()) {
        logger()->info("Asychronously connecting TCP socket [%s]", m_socket->toString().c_str());
        const UniStr remote = NetUtils::formatIPv4Address(m_remoteIp.load());
        if (!m_socket->connect(remote.c_str(), m_remotePort.load(), kConnectTimeoutMs)) {
            logger()->error("Failed connecting TCP socket [%s], err [%u]", m_socket->toString().c_str(),
                         static_cast<unsigned>(m_socket->getLastError()));
            close();
            connected = false;
        } else {
            logger()->info("TCP socket connected [%s]", m_socket->toString().c_str());
            takeStreams();
        }
    }

    if (connected && m_reader) {
        // Swapping with an empty string frees any capacity left from an earlier run before 4096
        // bytes are reserved.
        std::string().swap(m_received);
        m_searched = 0;
        m_pendingLength = 0;
        m_received.reserve(4096);
        auto readBuffer = std::make_unique<char[]>(kReadSize);
        auto sendBuffer = std::make_unique<char[]>(kReadSize);
        int result = 0;
        bool failed = false;
        while (!isStopRequested()) {
            // Packets queued before the thread got here, or during a read.
            if (m_queue->getPacketCount() > 0) sendQueued(sendBuffer.get());
            if (isStopRequested()) break;
            // Not ready: go back, write anything queued, and wait again.
            if (!waitForWork()) continue;
            m_lastRead = UniTime::currentTimeMillis();
            sockaddr_in from{}, to{};
            socklen_t fromLength = sizeof(from), toLength = sizeof(to);
            result = m_reader->readFrom(readBuffer.get(), kReadSize, reinterpret_cast<sockaddr*>(&from), &fromLength,
                                        reinterpret_cast<sockaddr*>(&to), &toLength);
            if (result > 0) {
                m_received.append(readBuffer.get(), static_cast<size_t>(result));
                bool fromKnown = fromLength >= sizeof(sockaddr_in) && from.sin_family == AF_INET;
                // Eight bytes cover the family, port and IPv4 address of sockaddr_in (2 + 2 + 4).
                // Addresses the reader did not fill in fall back to the stored remote address, and
                // to 0 for the destination.
                bool toKnown = toLength >= 8 && to.sin_family == AF_INET;
                uint32_t fromIp = fromKnown ? ntohl(from.sin_addr.s_addr) : m_remoteIp.load();
                int fromPort = fromKnown ? ntohs(from.sin_port) : m_remotePort.load();
                uint32_t toIp = toKnown ? ntohl(to.sin_addr.s_addr) : 0;
                int toPort = toKnown ? ntohs(to.sin_port) : 0;
                if (!cutMessages(fromIp, fromPort, toIp, toPort)) {
                    close();
                    break;
                }
            } else if (result == 0) {
                // An empty read ends the loop only on a stop request; otherwise a 10 ms pause
                // keeps the loop from spinning.
                if (isStopRequested()) {
                    failed = true;
                    break;
                }
                UniThread::sleepMillis(10);
            }
            // Writes follow every read attempt, so replies queued by onMessage go out before the
            // next wait.
            sendQueued(sendBuffer.get());
            if (result < 0) {
                // A read time-out is not an error; any other failure ends the connection.
                if (m_reader->getLastError() == Reader::SOCKET_TIMEOUT) continue;
                failed = true;
                break;
            }
        }
        if (failed)
            logger()->error("Socket connection is being terminated. Bytes read [%d], res [%d]", result,
                         m_reader->getLastError());
    }
    // Marked closing before any deferred deletion so send refuses; after delete this nothing below
    // touches the object.
    m_closing = 1;
    m_inRun = false;
    if (m_destroyOnExit) {
        onFinalRelease();
        delete this;
    }
    // The thread is detached: free what the TLS library keeps for it now,
    // before a blocking stop learns that the body has ended, rather than
    // when the thread itself goes away, which may be after the process.
    OPENSSL_thread_stop();
}
