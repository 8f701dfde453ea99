/*
 * Resolves DNS names over UDP, retrying over TCP when an answer comes back truncated, and answers
 * first from a hosts file and a record cache. A reader thread does all the receiving. It polls the
 * UDP socket and an eventfd, matches each datagram against the pending-request list and stores
 * matched responses in a list. Blocking callers take their response from that list, waiting on a
 * condition variable. Between datagrams the same thread resends due requests, reloads the hosts
 * file when its size changes and trims the cache. The socket, reader and writer change only under
 * m_pendingMutex and only while nothing is pending, so every user first takes its own reference to
 * them.
 */
#include <algorithm>
#include "net/dns/DNSClient.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <mutex>
#include <utility>
#include <vector>

#include "base/logging/UniLogger.h"
#include "base/core/UniRef.h"
#include "base/containers/UniStrArray.h"
#include "base/system/UniRand.h"
#include "base/strings/UniStrBuf.h"
#include "base/threads/UniThread.h"
#include "base/time/UniTime.h"
#include "net/dns/DNSMessage.h"
#include "net/dns/DNSResourceRecord.h"
#include "net/sockets/DSocketTCPClient.h"
#include "net/sockets/DSocketUDP.h"
#include "net/sockets/NetUtils.h"
#include "net/sockets/ReaderDSocket.h"
#include "net/sockets/WriterDSocket.h"

namespace {

// Largest UDP payload, so any datagram fits the reader's single buffer.
constexpr int kMaxDatagram = 65535;
constexpr int kQueryBuffer = 512;  // a query is at most 12 + 255 + 4 bytes
constexpr int kReaderSleepMs = 30;
// Longest single wait for a response in resolveBlocking before the response list is looked at
// again, even without a notification.
constexpr int kPollMs = 5;
constexpr int kWriteTimeoutMs = 10;  // a send that would block is tried again meanwhile

// Splits a host-order IPv4 address into four ints for a "%d.%d.%d.%d" format; 0xC0A80001 gives
// 192, 168, 0, 1.
#define IPV4_ARGS(a) int(((a) >> 24) & 0xFF), int(((a) >> 16) & 0xFF), int(((a) >> 8) & 0xFF), int((a)&0xFF)

// The system's range for ports bound to 0. A random source port from it
// stays clear of the ports services and media are set to, which a query's
// socket would otherwise hold for a moment.
std::pair<int, int> ephemeralPorts() {
    // Computed once, on first use, and cached in the function-local static. The kernel values are
    // taken only if both parse, low is at least 1024, high is at most 65535 and low < high.
    // Otherwise the fixed 49152..65535 range is used.
    static const std::pair<int, int> range = [] {
        int low = 0, high = 0;
        std::ifstream in("/proc/sys/net/ipv4/ip_local_port_range");
        if (in >> low >> high && low >= 1024 && high <= 65535 && low < high) return std::make_pair(low, high);
        return std::make_pair(49152, 65535);
    }();
    return range;
}

// Formats a host-order IPv4 address as dotted text for log messages and for the TCP connect call.
UniStr dotted(uint32_t address) {
    UniStrBuf b;
    b.appendIPv4(address);
    return UniStr(b);
}

// Milliseconds cut to 32 bits. The value wraps, so elapsed times must be taken by unsigned
// subtraction, as isExpired and queryTCP do.
uint32_t now() { return UniTime::currentTimeMillis(); }

}  // namespace

// Maps the DNS_RESULT_* codes 0 to -9 to their names for logs; any other value gives the "unknown"
// name.
const char* DNSClient::getResultName(int code) {
    switch (code) {
        case 0: return "DNS_RESULT_NO_ERROR";
        case -1: return "DNS_RESULT_ERROR_TIMEOUT_EXPIRED";
        case -2: return "DNS_RESULT_ERROR_SOCKET_BINDING";
        case -3: return "DNS_RESULT_ERROR_SOCKET_WRITING";
        case -4: return "DNS_RESULT_ERROR_SOCKET_READING";
        case -5: return "DNS_RESULT_ERROR_QUESTION_SERIALIZE";
        case -6: return "DNS_RESULT_ERROR_RESPONSE_PARSING";
        case -7: return "DNS_RESULT_ERROR_UNABLE_TO_RESOLVE";
        case -8: return "DNS_RESULT_ERROR_TOO_MANY_REFERRALS";
        case -9: return "DNS_RESULT_ERROR_TOO_MANY_CNAMES";
        default: return "DNS_RESULT_ERROR_UNKNOWN";
    }
}

// The server address and the local socket settings are set before openSocket binds. The hosts file
// is loaded and every field is in place before the reader thread starts, because run() reads them
// from its first cycle. If eventfd fails, m_wakeFd is negative and waking is skipped, so the
// reader then only wakes when its poll times out.
DNSClient::DNSClient(uint32_t serverAddress, int serverPort, uint32_t localAddress, int localPort, int cacheLimit,
                     int hostsLimit, const char* hostsPath)
    : m_log(UniLogger::getLogger("raderudiravuv.DNSClient")),
      m_wakeFd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
      m_hostsFile(hostsPath ? hostsPath : "/etc/hosts"),
      m_cacheLimit(cacheLimit),
      m_hostsLimit(hostsLimit) {
    m_log->debug("Creating DNSClient.");
    detectServer(serverAddress);
    // A zero local address leaves the choice to the system; the best interface is only logged
    // here.
    if (localAddress == 0) {
        m_log->info("Best local IP is %s.", dotted(NetUtils::getBestInterface(0)).c_str());
    }
    m_serverPort = serverPort;
    m_localAddress = localAddress;
    m_localPort = localPort;
    openSocket();

    loadHosts();
    m_thread = new UniThread(this);
    m_thread->setName("DNSClient UDP Reader");
    m_thread->start();
}

// The thread goes first, so nothing reads the socket members while they are released. A stop is
// requested, then the eventfd wakes poll so that run() sees the request at once instead of after a
// whole sleep, then stop(true) is called.
DNSClient::~DNSClient() {
    m_log->debug("Destroying DNSClient.");
    if (m_thread) {
        m_thread->stop(false);
        wakeReader();
        m_thread->stop(true);
        m_thread->release();
        m_thread = nullptr;
    }
    if (m_reader) m_reader->release();
    if (m_writer) m_writer->release();
    if (m_socket) m_socket->release();
    // Each list entry holds one reference, taken in addPendingRequest or storeResponse.
    for (DNSRequest* r : m_pending) r->release();
    m_pending.clear();
    for (DNSResponse* r : m_responses) r->release();
    m_responses.clear();
    {
        UniMutexLock lock(m_cacheMutex);
        for (DNSResourceRecord* r : m_cache) r->release();
        m_cache.clear();
        m_cacheIndex.clear();
    }
    clearHosts();
    if (m_wakeFd >= 0) ::close(m_wakeFd);
}

// A non-zero configured address wins. Otherwise the first system DNS server that parses as IPv4 is
// used. With none, the address stays 0, and sendRequest then fails every query to the default
// server with UNABLE_TO_RESOLVE.
void DNSClient::detectServer(uint32_t configured) {
    if (configured != 0) {
        m_serverAddress = configured;
        m_log->info("Default DNS Server is %s (configured).", dotted(configured).c_str());
        return;
    }
    m_log->debug("Autodetecting DNS Server...");
    UniStrArray servers = NetUtils::getDNSServers();
    if (servers.size() == 0) m_log->debug("  DNS server list is empty.");
    for (int i = 0; i < servers.size(); ++i) {
        const UniStr entry = servers.get(i);
        const char* text = entry.c_str();
        uint32_t address = NetUtils::parseIPv4Address(text);
        m_log->debug("  Server #%d is %s (%s).", i, text, address ? "ok" : "invalid");
        if (address) {
            m_serverAddress = address;
            m_log->info("Default DNS Server is %s (autodetected).", dotted(address).c_str());
            return;
        }
    }
    m_log->warn("Cannot autodetect the default DNS Server.");
    m_serverAddress = 0;
}

// Returns a non-blocking bound socket that the caller owns, or null. With a fixed local port it
// tries exactly once. Otherwise it makes up to 16 tries at random ports and then lets the system
// pick with port 0. quiet silences the logs for the rotations that happen between queries.
DSocketUDP* DNSClient::bindSocket(bool quiet) {
    auto* socket = new DSocketUDP(false);
    const uint32_t localAddress = m_localAddress.load();
    const int localPort = m_localPort.load();
    bool bound = false;
    if (localPort != 0) {
        bound = socket->bind(localAddress, localPort);
    } else {
        // An unguessable source port, so that an off-path sender must guess
        // it as well as the query id.
        const auto [low, high] = ephemeralPorts();
        for (int attempt = 0; attempt < 16 && !bound; ++attempt) {
            // Uniform over low..high inclusive. For 49152..65535 the span is 16384, so the port is
            // 49152 plus secure32() % 16384.
            const int port = low + int(UniRand::secure32() % unsigned(high - low + 1));
            bound = socket->bind(localAddress, port);
        }
        if (!bound) bound = socket->bind(localAddress, 0);
    }
    if (!bound) {
        if (!quiet)
            m_log->error("Could not bind UDP signaling socket to %s:%d", dotted(localAddress).c_str(), localPort);
        socket->release();
        return nullptr;
    }
    if (!quiet) {
        uint32_t boundAddress = 0;
        socket->getLocalIP(&boundAddress);
        m_log->info("UDP signaling socket bound to %s:%d", dotted(boundAddress).c_str(), socket->getLocalPort());
    }
    // Non-blocking, so the reader's readFrom loop ends with a negative result once the queue is
    // empty instead of blocking there.
    socket->setBlocking(false);
    return socket;
}

// Puts socket and its reader and writer in place and hands the previous three back through the
// out-parameters. The caller releases those outside any lock. The caller must keep other threads
// out: rotateSocket holds m_pendingMutex, and openSocket runs before the reader thread exists. The
// send counter restarts so the new port must carry a query before it is rotated in turn.
void DNSClient::installSocket(DSocketUDP* socket, ReaderDSocket*& oldReader, WriterDSocket*& oldWriter,
                              DSocketUDP*& oldSocket) {
    oldSocket = m_socket;
    oldReader = m_reader;
    oldWriter = m_writer;
    m_socket = socket;
    m_writer = socket ? socket->getWriter() : nullptr;
    if (m_writer) m_writer->setTimeout(kWriteTimeoutMs);
    m_reader = socket ? socket->getReader() : nullptr;
    m_sendsOnSocket = 0;
}

// Uses the socket bound at construction; the three previous-value outputs are not used here.
void DNSClient::openSocket() {
    ReaderDSocket* r;
    WriterDSocket* w;
    DSocketUDP* s;
    installSocket(bindSocket(false), r, w, s);
}

void DNSClient::rotateSocket() {
    // A new random source port for the next query, once the current port
    // has carried a query and nothing is awaited on it any more. A fixed
    // port would only have to be guessed once.
    if (m_localPort.load() != 0 || m_sendsOnSocket.load() == 0) return;
    {
        UniMutexLock lock(m_pendingMutex);
        if (!m_pending.empty() || !m_socket) return;
    }
    // Bound outside the lock so that binding does not hold up matching and sending. That is why
    // the conditions are checked again below, since a request may have been entered in the
    // meantime.
    DSocketUDP* fresh = bindSocket(true);
    if (!fresh) return;
    ReaderDSocket* oldReader = nullptr;
    WriterDSocket* oldWriter = nullptr;
    DSocketUDP* oldSocket = nullptr;
    {
        UniMutexLock lock(m_pendingMutex);
        if (!m_pending.empty() || m_sendsOnSocket.load() == 0) {
            fresh->release();
            return;
        }
        installSocket(fresh, oldReader, oldWriter, oldSocket);
    }
    // The reader holds its own references to the old socket; it must start
    // waiting on the new one now.
    wakeReader();
    m_log->debug("Source port changed to %d.", fresh->getLocalPort());
    // Released only after the swap and outside the lock. A thread that took its own references to
    // the old objects keeps them alive until it is done.
    if (oldReader) oldReader->release();
    if (oldWriter) oldWriter->release();
    if (oldSocket) oldSocket->release();
}

// Locked because rotateSocket may replace m_socket at any time; returns 0 when no socket is bound.
int DNSClient::getSocketPort() const {
    UniMutexLock lock(m_pendingMutex);
    return m_socket ? m_socket->getLocalPort() : 0;
}

// Reader thread

void DNSClient::run() {
    // Each loop cycle takes a reference to the current socket, sleeps in poll until a datagram, a
    // wake or the deadline, and drains every queued datagram. Once at least one period has passed,
    // it advances the duty counters. Only the hosts size seen at start or at the last reload is
    // compared, so only a change of size causes a reload.
    int64_t hostsSize = hostsFileSize();
    int resendCounter = 0;
    int hostsCounter = 0;
    int cacheCounter = 0;
    std::vector<uint8_t> buffer(kMaxDatagram);
    using Clock = std::chrono::steady_clock;
    const auto period = std::chrono::milliseconds(kReaderSleepMs);
    auto nextCycle = Clock::now() + period;
    while (!isStopRequested()) {
        // A query may put a fresh socket in place at any time (and wake us):
        // hold on to the one being read.
        UniRef<DSocketUDP> socket;
        UniRef<ReaderDSocket> reader;
        {
            UniMutexLock lock(m_pendingMutex);
            socket = uniRetain(m_socket);
            reader = uniRetain(m_reader);
        }
        const int fd = socket ? socket->getDescriptor() : -1;
        // Without pending requests the cycles until the next hosts check or
        // cache trim have nothing to do: sleep through them (an answer or a
        // new request still wakes the thread) and count them on waking.
        int idleCycles = 1;
        {
            UniMutexLock lock(m_pendingMutex);
            // Example: hosts period 100 with counter 40, and trim period 200 with counter 10,
            // gives min(60, 190) + 1 = 61 cycles. The hosts duty falls due in the 61st, so the
            // thread sleeps until then. With pending requests it wakes every cycle for the resend
            // checks.
            if (m_pending.empty())
                idleCycles = std::max(1, std::min(m_hostsCheckPeriod.load() - hostsCounter,
                                                  m_cacheTrimPeriod.load() - cacheCounter) + 1);
        }
        const auto lastCycle = nextCycle + period * (idleCycles - 1);
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(lastCycle - Clock::now()).count();
        if (left < 0) left = 0;
        pollfd fds[2] = {{m_wakeFd, POLLIN, 0}, {fd, POLLIN, 0}};
        const nfds_t count = fd >= 0 ? 2 : 1;
        // Reading the eventfd returns its counter and resets it to zero, so any number of wakes is
        // drained by one read and the next poll blocks again.
        if (::poll(fds, count, static_cast<int>(left)) > 0 && (fds[0].revents & POLLIN)) {
            uint64_t wakes;
            (void)!::read(m_wakeFd, &wakes, sizeof wakes);
        }
        if (isStopRequested()) break;

        while (reader) {
            sockaddr_in from{};
            socklen_t fromLength = sizeof(from);
            int n = reader->readFrom(buffer.data(), kMaxDatagram, reinterpret_cast<sockaddr*>(&from), &fromLength,
                                       nullptr, nullptr);
            if (n < 0) break;
            // An empty datagram is skipped and the drain goes on; a negative result means the
            // non-blocking queue is empty or reading failed.
            if (n == 0) continue;
            handleDatagram(buffer.data(), n, ntohl(from.sin_addr.s_addr), ntohs(from.sin_port));
        }
        // The duties below count cycles of the period, however often an
        // answer woke the thread in between.
        const auto t = Clock::now();
        if (t < nextCycle) continue;
        // Whole periods that passed, capped at the planned sleep. Example: with a 30 ms period and
        // now 95 ms past nextCycle, 1 + 95/30 = 4 cycles, and nextCycle moves on 120 ms to just
        // after now. When the cap applies and nextCycle would still lie in the past, the schedule
        // restarts one period from now.
        const int elapsed = static_cast<int>(std::min<int64_t>(idleCycles, 1 + (t - nextCycle) / period));
        nextCycle += period * elapsed;
        if (nextCycle < t) nextCycle = t + period;

        // Cycles slept through are counted, but each duty that fell due runs
        // once, now, and counts again from here: catching up would repeat
        // the same look at the same moment (a query after a long idle spell
        // saw hundreds of resend looks within a few milliseconds).
        bool resendDue = false, hostsDue = false, trimDue = false;
        // Each counter counts up to its period and fires on the cycle after that, so a period of N
        // fires every N + 1 cycles. The resend counter stands still while the resend interval is
        // 0.
        for (int cycle = 0; cycle < elapsed; ++cycle) {
            if (m_resendInterval.load() != 0) {
                if (resendCounter < m_resendCheckPeriod.load()) {
                    ++resendCounter;
                } else {
                    resendCounter = 0;
                    resendDue = true;
                }
            }
            if (hostsCounter < m_hostsCheckPeriod.load()) {
                ++hostsCounter;
            } else {
                hostsCounter = 0;
                hostsDue = true;
            }
            if (cacheCounter < m_cacheTrimPeriod.load()) {
                ++cacheCounter;
            } else {
                cacheCounter = 0;
                trimDue = true;
            }
        }

        if (resendDue) {
            resendCounter = 0;
            // References are taken under the lock and the sends happen after it. A request that
            // matchResponse or removePending drops from the list in the meantime then stays alive
            // until its send is done.
            std::vector<DNSRequest*> due;
            {
                UniMutexLock lock(m_pendingMutex);
                const int count = int(m_pending.size());
                if (count > 0) {
                    m_log->debug("There %s %d pending request%s to resend.", count == 1 ? "is " : "are", count,
                                 count == 1 ? "" : "s");
                    const uint32_t t = now();
                    for (DNSRequest* r : m_pending) {
                        if (r->isResendDue(t)) {
                            r->addRef();
                            due.push_back(r);
                        }
                    }
                }
            }
            for (DNSRequest* r : due) {
                m_log->debug("Resending request %p", static_cast<void*>(r));
                // Resent to the address recorded by the last markSent, so a request referred to
                // another server is retried there.
                send(r, r->getServerAddress());
                r->release();
            }
        }
        if (hostsDue) {
            hostsCounter = 0;
            int64_t size = hostsFileSize();
            if (size != hostsSize) {
                loadHosts();
                hostsSize = size;
            }
        }
        if (trimDue) {
            cacheCounter = 0;
            // Trimmed down to the configured cache limit; the flag passed as true is read by
            // limitCache.
            limitCache(m_cacheLimit, true);
        }
    }
}

// Drops the datagram early if it is shorter than a header, if nothing is pending, or if the QR bit
// (top bit of header byte 2) marks a query. Only then is it decoded. A decode error or a decoded
// length beyond the datagram also drops it. A matched response is stored with its own reference,
// and the local one is released on every path.
void DNSClient::handleDatagram(const uint8_t* data, int n, uint32_t from, int fromPort) {
    if (n < DNSMessage::HEADER_SIZE) {
        m_log->debug("Ignoring truncated message from server %d.%d.%d.%d len=%d", IPV4_ARGS(from), n);
        return;
    }
    {
        UniMutexLock lock(m_pendingMutex);
        if (m_pending.empty()) {
            m_log->debug("Ignoring unexpected data from %d.%d.%d.%d len=%d", IPV4_ARGS(from), n);
            return;
        }
    }
    if ((data[2] & 0x80) == 0) {
        m_log->debug("Received a non-response from %d.%d.%d.%d.", IPV4_ARGS(from));
        return;
    }
    auto* response = new DNSResponse();
    const int length = response->decode(data, n);
    if (length < 0) {
        m_log->debug("Failed to parse response from  %d.%d.%d.%d len=%d.", IPV4_ARGS(from), n);
    } else if (length > n) {
        m_log->debug("Discarding truncated response from  %d.%d.%d.%d len=%d.", IPV4_ARGS(from), n);
    } else {
        response->setArrivalTime(now());
        // Matching checks the id, the sender's address and port, and the one question together, so
        // an answer from another host or port never completes a request.
        if (matchResponse(response, from, fromPort)) {
            if (m_log->isDebugEnabled()) {
                if (response->isRecursionDesired() && !response->isRecursionAvailable())
                    m_log->debug("Desired recursion not performed by %d.%d.%d.%d.", IPV4_ARGS(from));
                m_log->debug("Received answer from %d.%d.%d.%d: %s", IPV4_ARGS(from),
                             response->toString(true).c_str());
            }
            storeResponse(response);
        } else {
            m_log->debug("Received unmatched response from %d.%d.%d.%d.", IPV4_ARGS(from));
        }
    }
    response->release();
}

// Queries

int DNSClient::nextRequestId() {
    // Random, and distinct from every id still awaited.
    for (int attempt = 0;; ++attempt) {
        // Only 16 bits, per the DNS header id field. After 33 draws that all collide with pending
        // ids, the last draw is returned even though it is in use.
        const int id = int(UniRand::secure32() & 0xFFFF);
        UniMutexLock lock(m_pendingMutex);
        bool used = false;
        for (const DNSRequest* r : m_pending) used = used || r->getId() == id;
        if (!used || attempt >= 32) return id;
    }
}

// Adds 1 to the eventfd counter. Several wakes before the reader reads add up to a single wake-up,
// and the write result is not checked.
void DNSClient::wakeReader() {
    if (m_wakeFd < 0) return;
    const uint64_t one = 1;
    (void)!::write(m_wakeFd, &one, sizeof one);
}

// Returns DNS_RESULT_NO_ERROR once the query has been handed to the socket, not when an answer
// comes. The request stays in the pending list until matched or removed. When outRequest is given,
// the caller gets its own reference and must release it, as resolveBlocking does.
int DNSClient::sendRequest(const char* name, int type, int cls, uint32_t server, DNSRequest** outRequest) {
    if (server == 0) return DNS_RESULT_ERROR_UNABLE_TO_RESOLVE;
    // Done before the request is entered, because rotation only happens while the pending list is
    // empty.
    rotateSocket();
    auto* request = new DNSRequest(name, type, cls);
    request->setOpcode(0);
    request->setRecursionDesired(true);
    {
        // The id is drawn and the request entered under one lock, so that
        // two concurrent queries can never end up with the same id.
        UniMutexLock lock(m_pendingMutex);
        if (!m_reader) {
            request->release();
            return DNS_RESULT_ERROR_SOCKET_BINDING;
        }
        request->setId(nextRequestId());
        addPendingRequest(request);
    }
    if (outRequest) {
        request->addRef();
        *outRequest = request;
    }
    const int result = send(request, server);
    request->release();
    return result;
}

// Encodes and sends one query. A server of uint32_t(-1) means the current default server. markSent
// records the target, port, time, resend interval and back-off under the lock. The reader reads
// those fields for matching and resend decisions, so they must be set before the datagram can be
// answered.
int DNSClient::send(DNSRequest* request, uint32_t server) {
    uint8_t buffer[kQueryBuffer];
    const int length = request->encode(buffer, kQueryBuffer);
    if (length < 0) return DNS_RESULT_ERROR_QUESTION_SERIALIZE;
    const uint32_t target = server == uint32_t(-1) ? m_serverAddress.load() : server;
    const int port = m_serverPort.load();
    UniRef<WriterDSocket> writer;
    {
        // The reader thread reads these fields when it matches and resends,
        // and changes the socket only while nothing is pending.
        UniMutexLock lock(m_pendingMutex);
        if (!m_writer) return DNS_RESULT_ERROR_SOCKET_BINDING;
        // Own reference, so a rotation right after the lock is left cannot free the writer during
        // writeTo.
        writer = uniRetain(m_writer);
        request->markSent(target, port, now(), uint32_t(m_resendInterval.load()), m_backOff.load());
        // Tells rotateSocket that this port has carried a query and may be replaced once nothing
        // is pending.
        ++m_sendsOnSocket;
    }
    const int sent = writer->writeTo(buffer, length, target, port, 0);
    return sent < 0 ? DNS_RESULT_ERROR_SOCKET_WRITING : DNS_RESULT_NO_ERROR;
}

// A request with the same id and question as one already pending is treated as entered, and no
// second reference is taken. New requests go to the front, so the list runs newest first.
bool DNSClient::addPendingRequest(DNSRequest* request) {
    if (!request) return false;
    UniMutexLock lock(m_pendingMutex);
    for (const DNSRequest* r : m_pending) {
        if (r->getId() == request->getId() && r->getRequestQuestion().sameAs(request->getRequestQuestion()))
            return true;
    }
    request->addRef();
    m_pending.insert(m_pending.begin(), request);
    lock.unlock();
    // An idle reader sleeps past the resend checks: back to every cycle.
    wakeReader();
    return true;
}

// Removes every occurrence of this exact pointer and drops one reference for each, after the lock
// is left. Returns false when it was not pending, for example because matchResponse already took
// it.
bool DNSClient::removePending(DNSRequest* request) {
    int removed = 0;
    {
        UniMutexLock lock(m_pendingMutex);
        for (auto it = m_pending.begin(); it != m_pending.end();) {
            if (*it == request) {
                it = m_pending.erase(it);
                ++removed;
            } else {
                ++it;
            }
        }
    }
    for (int i = 0; i < removed; ++i) request->release();
    return removed > 0;
}

// Only a response with exactly one question can match. The matched request leaves the pending list
// and loses the list's reference; the caller of resolveBlocking still holds its own. The first
// matching entry wins, which with newest-first order is the latest request.
bool DNSClient::matchResponse(DNSResponse* response, uint32_t fromAddress, int fromPort) {
    const DNSQuestion* question = response->questionAt(0);
    if (!question || response->getQuestionCount() != 1) return false;
    DNSRequest* matched = nullptr;
    {
        UniMutexLock lock(m_pendingMutex);
        for (auto it = m_pending.begin(); it != m_pending.end(); ++it) {
            DNSRequest* r = *it;
            if (r->getId() == response->getId() && r->getServerAddress() == fromAddress &&
                r->getServerPort() == fromPort && r->getRequestQuestion().sameAs(*question)) {
                matched = r;
                m_pending.erase(it);
                break;
            }
        }
    }
    if (!matched) return false;
    matched->release();
    return true;
}

// The list takes its own reference. notify_all wakes every waiting resolveBlocking call, and each
// then looks only for its own request's id.
void DNSClient::storeResponse(DNSResponse* response) {
    UniMutexLock lock(m_responsesMutex);
    response->addRef();
    m_responses.insert(m_responses.begin(), response);
    m_responseArrived.notify_all();
}

// On success the list's reference passes to the caller, who must release it. A response without a
// question is matched by id alone.
bool DNSClient::takeResponse(DNSRequest* request, DNSResponse** outResponse) {
    UniMutexLock lock(m_responsesMutex);
    for (auto it = m_responses.begin(); it != m_responses.end(); ++it) {
        DNSResponse* r = *it;
        const DNSQuestion* q = r->questionAt(0);
        if (r->getId() == request->getId() && (!q || q->sameAs(request->getRequestQuestion()))) {
            m_responses.erase(it);
            *outResponse = r;
            return true;
        }
    }
    return false;
}

// Unsigned subtraction keeps working across the 32-bit wrap: start 0xFFFFFF00 and now 0x00000010
// give 272 ms. A negative timeout counts as 0, so the deadline passes after the first millisecond.
bool DNSClient::isExpired(uint32_t startMs, int timeoutMs) const {
    return (now() - startMs) > uint32_t(timeoutMs < 0 ? 0 : timeoutMs);
}

// Returns the target of the first answer record of type 5 (CNAME) whose data is CNAME data. An
// absent response or one without answers gives false.
bool DNSClient::findCNAME(const DNSResponse* response, UniStr& out) const {
    if (!response || response->getAnswerCount() == 0) return false;
    for (int i = 0; i < response->getAnswerCount(); ++i) {
        const DNSResourceRecord* r = response->getAnswer(i);
        if (r && r->getType() == 5) {
            if (auto* cname = dynamic_cast<const DNSRDataCNAME*>(r->getRData())) {
                out = cname->getCName();
                return true;
            }
        }
    }
    return false;
}

// Resolution

int DNSClient::resolve(const char* name, int type, int cls, DNSResourceRecordArray& out, int timeoutMs) {
    // The deadline starts here and is shared by every nested query, alias and referral. The
    // budgets are 20 referrals and 8 aliases. Records reach out only on success, so a failure
    // leaves it unchanged.
    const uint32_t start = now();
    DNSResourceRecordArray local;
    const int result =
        resolveWithCNAME(name ? name : "", type, cls, m_serverAddress.load(), 20, 8, start, timeoutMs, local);
    if (result == DNS_RESULT_NO_ERROR)
        out.addAll(local);
    else
        m_log->error("%s", getResultName(result));
    return result;
}

// Sends one query and waits for its answer until the shared deadline. A truncated UDP answer is
// replaced by a TCP query. Success means the rcode is 0. A non-zero rcode gives UNABLE_TO_RESOLVE
// but still hands the response out, so the caller can cache it as a negative answer. Whatever
// happens, the request leaves the pending list before the call returns.
int DNSClient::resolveBlocking(const char* name, int type, int cls, uint32_t server, uint32_t startMs,
                               int timeoutMs, DNSResponse** outResponse) {
    DNSRequest* request = nullptr;
    int result = sendRequest(name, type, cls, server, &request);
    if (result == DNS_RESULT_NO_ERROR) {
        for (;;) {
            if (isExpired(startMs, timeoutMs)) {
                // Our own patience ran out: that says nothing about the name,
                // so it is not remembered as a failure.
                result = DNS_RESULT_ERROR_TIMEOUT_EXPIRED;
                break;
            }
            DNSResponse* response = nullptr;
            {
                std::unique_lock<UniMutex> lock(m_responsesMutex);
                if (!takeResponse(request, &response)) {
                    // The wait is capped at 5 ms, so the deadline is still checked even when no
                    // notification ever comes.
                    m_responseArrived.wait_for(lock, std::chrono::milliseconds(kPollMs));
                    takeResponse(request, &response);
                }
            }
            if (response) {
                if (response->isTruncated()) {
                    m_log->debug("Truncated answer from %s, retrying over TCP.",
                                 dotted(request->getServerAddress()).c_str());
                    response->release();
                    response = nullptr;
                    result = queryTCP(request, startMs, timeoutMs, &response);
                    if (result != DNS_RESULT_NO_ERROR) break;
                }
                result = response->getRcode() == 0 ? DNS_RESULT_NO_ERROR : DNS_RESULT_ERROR_UNABLE_TO_RESOLVE;
                *outResponse = response;
                break;
            }
        }
    }
    if (request) {
        removePending(request);
        // An answer matched just as we gave up must not linger.
        DNSResponse* late = nullptr;
        while (takeResponse(request, &late)) late->release();
        request->release();
    }
    return result;
}

// Sends the query again over TCP to the server and port the UDP query used. Each step gets the
// time left before the shared deadline. Example: with a 3000 ms timeout and 2800 ms gone, connect
// and write get 200 ms.
int DNSClient::queryTCP(DNSRequest* request, uint32_t startMs, int timeoutMs, DNSResponse** outResponse) {
    auto remaining = [&]() { return int(int64_t(timeoutMs) - int64_t(uint32_t(now() - startMs))); };
    if (remaining() <= 0) return DNS_RESULT_ERROR_TIMEOUT_EXPIRED;

    uint8_t query[2 + kQueryBuffer];
    const int length = request->encode(query + 2, kQueryBuffer);
    if (length < 0) return DNS_RESULT_ERROR_QUESTION_SERIALIZE;
    // DNS over TCP puts the message length first, as two bytes, high byte first: 300 bytes give
    // 0x01 0x2C.
    query[0] = uint8_t(length >> 8);
    query[1] = uint8_t(length);

    UniRef<DSocketTCPClient> tcp(new DSocketTCPClient());
    const uint32_t server = request->getServerAddress();
    if (!tcp->connect(dotted(server).c_str(), request->getServerPort(), remaining() > 0 ? remaining() : 1)) {
        m_log->debug("TCP connection to %s failed.", dotted(server).c_str());
        return remaining() <= 0 ? DNS_RESULT_ERROR_TIMEOUT_EXPIRED : DNS_RESULT_ERROR_SOCKET_READING;
    }
    UniRef<WriterDSocket> writer(tcp->getWriter());
    UniRef<ReaderDSocket> reader(tcp->getReader());
    if (!writer || !reader) return DNS_RESULT_ERROR_SOCKET_BINDING;
    writer->setTimeout(remaining() > 0 ? remaining() : 1);
    if (writer->write(query, length + 2) != length + 2) return DNS_RESULT_ERROR_SOCKET_WRITING;

    // Reads exactly count bytes. A socket timeout is tried again with the time still left; end of
    // stream or an error gives SOCKET_READING.
    auto readExact = [&](uint8_t* p, int count) -> int {
        int got = 0;
        while (got < count) {
            const int left = remaining();
            if (left <= 0) return DNS_RESULT_ERROR_TIMEOUT_EXPIRED;
            reader->setTimeout(left);
            const int n = reader->read(p + got, count - got);
            if (n == AbstractByteStream::SOCKET_TIMEOUT) continue;
            if (n <= 0) return DNS_RESULT_ERROR_SOCKET_READING;
            got += n;
        }
        return DNS_RESULT_NO_ERROR;
    };
    uint8_t prefix[2];
    int r = readExact(prefix, 2);
    if (r != DNS_RESULT_NO_ERROR) return r;
    const int size = (prefix[0] << 8) | prefix[1];
    if (size < DNSMessage::HEADER_SIZE) return DNS_RESULT_ERROR_SOCKET_READING;
    std::vector<uint8_t> data(size_t(size), 0);
    r = readExact(data.data(), size);
    if (r != DNS_RESULT_NO_ERROR) return r;

    auto* response = new DNSResponse();
    const int decoded = response->decode(data.data(), size);
    const DNSQuestion* q = response->questionAt(0);
    // The TCP answer gets the same checks as a UDP one, minus the sender: it must be a response,
    // not truncated again, and carry the request's id and its only question. Otherwise it is
    // dropped as a read failure.
    if (decoded < 0 || decoded > size || (data[2] & 0x80) == 0 || response->isTruncated() ||
        response->getId() != request->getId() || response->getQuestionCount() != 1 ||
        !q->sameAs(request->getRequestQuestion())) {
        m_log->debug("Discarding TCP answer from %s.", dotted(server).c_str());
        response->release();
        return DNS_RESULT_ERROR_SOCKET_READING;
    }
    response->setArrivalTime(now());
    if (m_log->isDebugEnabled())
        m_log->debug("Received answer from %s over TCP: %s", dotted(server).c_str(), response->toString(true).c_str());
    *outResponse = response;
    return DNS_RESULT_NO_ERROR;
}

// Order of sources: hosts file, then cache, then the network. A successful answer is cached. Then,
// for A queries, CNAME aliases are followed, and after that NS referrals in the authority section.
// Aliases spend aliasesLeft and referrals spend referralsLeft. With 20 referrals, the 21st nested
// hop fails with TOO_MANY_REFERRALS, and running out is itself cached as a negative answer.
int DNSClient::resolveWithCNAME(const char* name, int type, int cls, uint32_t server, int referralsLeft,
                                int aliasesLeft, uint32_t startMs, int timeoutMs, DNSResourceRecordArray& out) {
    if (referralsLeft < 1) {
        cacheNegative(name, type, cls, DNS_RESULT_ERROR_TOO_MANY_REFERRALS, nullptr);
        return DNS_RESULT_ERROR_TOO_MANY_REFERRALS;
    }
    if (aliasesLeft < 1) {
        cacheNegative(name, type, cls, DNS_RESULT_ERROR_TOO_MANY_CNAMES, nullptr);
        return DNS_RESULT_ERROR_TOO_MANY_CNAMES;
    }
    if (isExpired(startMs, timeoutMs)) return DNS_RESULT_ERROR_TIMEOUT_EXPIRED;
    // No name (a dial string without a host, an alias to nothing): there is
    // nothing a server could answer, so nothing is sent.
    if (name[0] == '\0') {
        m_log->debug("Not resolving an empty name.");
        return DNS_RESULT_ERROR_UNABLE_TO_RESOLVE;
    }

    {
        DNSResourceRecordArray local;
        if (lookupHosts(name, type, cls, local)) {
            out.addAll(local);
            return DNS_RESULT_NO_ERROR;
        }
    }
    {
        DNSResourceRecordArray local;
        // Cache hits pass through copyRecords with true; answers taken from a fresh response below
        // use false.
        if (lookupCache(name, type, cls, local) >= 1) return copyRecords(local, true, out);
    }

    DNSResponse* raw = nullptr;
    const int result = resolveBlocking(name, type, cls, server, startMs, timeoutMs, &raw);
    UniRef<DNSResponse> response(raw);

    // Failures that come from this side are returned without touching the cache. Any other
    // failure, such as a server error rcode, is cached as a negative answer for the name, with the
    // response.
    switch (result) {
        case DNS_RESULT_NO_ERROR:
            break;
        case DNS_RESULT_ERROR_TOO_MANY_CNAMES:
        case DNS_RESULT_ERROR_TOO_MANY_REFERRALS:
        case DNS_RESULT_ERROR_TIMEOUT_EXPIRED:
        // Local trouble (no socket, a failed send, a lost TCP connection)
        // says nothing about the name either.
        case DNS_RESULT_ERROR_SOCKET_BINDING:
        case DNS_RESULT_ERROR_SOCKET_WRITING:
        case DNS_RESULT_ERROR_SOCKET_READING:
        case DNS_RESULT_ERROR_QUESTION_SERIALIZE:
            m_log->debug("Negative answer not cached because result is %s(%d).", getResultName(result), result);
            return result;
        default:
            cacheNegative(name, type, cls, result, response.get());
            return result;
    }

    // All answer records are cached before the requested name is looked for in the response.
    cacheAnswers(response.get());
    {
        DNSResourceRecordArray local;
        if (lookupAnswer(name, type, cls, response.get(), local) > 0) return copyRecords(local, false, out);
    }
    // Type 1 (A) only: the response's CNAME records (type 5) for the name are collected, and each
    // alias is tried in order.
    if (type == 1) {
        m_log->debug("Trying CNAME resolution...");
        DNSResourceRecordArray found, aliases;
        lookup(name, 5, cls, response.get(), found);
        for (int i = 0; i < found.getCount(); ++i) {
            // a remembered "no CNAME here" is no alias
            if (!found.get(i)->isNegative()) aliases.add(found.get(i));
        }
        if (!aliases.isEmpty()) {
            // No empty answer is remembered for the name itself: it would
            // answer the next query from the cache with no address for 60 s
            // although the alias has one.
            for (int i = 0; i < aliases.getCount(); ++i) {
                const auto* cname = dynamic_cast<const DNSRDataCNAME*>(aliases.get(i)->getRData());
                if (!cname || cname->getCName().isEmpty()) continue;
                const UniStr alias = cname->getCName();
                m_log->debug("Looking for CNAME alias %s in remote answer...", alias.c_str());
                DNSResourceRecordArray found;
                // Servers often send the alias's A record in the same answer, so it is looked for
                // there before a new query is sent.
                if (lookupAnswer(alias.c_str(), 1, 1, response.get(), found) > 0) {
                    out.addAll(found);
                    return DNS_RESULT_NO_ERROR;
                }
                m_log->debug("Resolving CNAME alias %s...", alias.c_str());
                // Still class 1 and type 1, with one alias fewer in the budget; the referral
                // budget is passed on unchanged.
                if (resolveWithCNAME(alias.c_str(), 1, 1, server, referralsLeft, aliasesLeft - 1, startMs, timeoutMs,
                                     found) == DNS_RESULT_NO_ERROR) {
                    out.addAll(found);
                    return DNS_RESULT_NO_ERROR;
                }
            }
            m_log->debug("Cannot resolve CNAME for name %s.", name);
            return DNS_RESULT_ERROR_UNABLE_TO_RESOLVE;
        }
    }

    // Type 2 is NS. For each name server, its address is resolved first, and every A record found
    // is then asked the original question. Both steps spend one referral, and the first success
    // ends the search.
    for (int i = 0; i < response->getAuthorityCount(); ++i) {
        const DNSResourceRecord* ns = response->getAuthority(i);
        if (!ns || ns->getType() != 2) continue;
        const auto* nsData = dynamic_cast<const DNSRDataNS*>(ns->getRData());
        if (!nsData || nsData->getNS().isEmpty()) continue;
        DNSResourceRecordArray addresses;
        if (resolveWithCNAME(nsData->getNS().c_str(), 1, 1, server, referralsLeft - 1, aliasesLeft, startMs,
                             timeoutMs, addresses) != DNS_RESULT_NO_ERROR)
            continue;
        for (int j = 0; j < addresses.getCount(); ++j) {
            const auto* a = dynamic_cast<const DNSRDataA*>(addresses.get(j)->getRData());
            if (!a || addresses.get(j)->getType() != 1 || a->getAddress() == 0) continue;
            DNSResourceRecordArray found;
            if (resolveWithCNAME(name, type, cls, a->getAddress(), referralsLeft - 1, aliasesLeft, startMs, timeoutMs,
                                 found) == DNS_RESULT_NO_ERROR) {
                out.addAll(found);
                return DNS_RESULT_NO_ERROR;
            }
        }
    }
    // Remembered only now: an entry made before the referrals were followed
    // would answer the referred query from the cache, empty.
    cacheNegative(name, type, cls, DNS_RESULT_NO_ERROR, response.get());
    // Reached with no records added to out: a successful query that yields nothing still counts as
    // NO_ERROR.
    return DNS_RESULT_NO_ERROR;
}
