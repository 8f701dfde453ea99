/*
 * Runs the SIP signaling side of an endpoint. It opens the TCP, TLS and UDP listening sockets and
 * a reader thread, and it sends messages over an existing stream connection, a new one, or the UDP
 * socket. It keeps the client and server transactions, each also indexed by branch, together with
 * dialogs, dialogs waiting for release, and pending messages. Each list has its own lock. Items
 * leave a list under that lock and are released after it is dropped. A repeating clean-up callable
 * on a shared executor clears finished items. openSignalingSockets starts everything, and
 * stopSignaling or the destructor take it down.
 */
#include "sip/SIPManager.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <chrono>
#include <cstring>
#include <thread>

#include "base/logging/UniLogger.h"
#include "base/logging/UniRedact.h"
#include "base/threads/UniRepeatExecutor.h"
#include "base/threads/UniThread.h"
#include "net/auth/AuthCertificate.h"
#include "net/sockets/DSocketTCPClient.h"
#include "net/sockets/DSocketTCPServer.h"
#include "net/tls/TlsAcceptQueue.h"
#include "net/sockets/DSocketUDP.h"
#include "net/sockets/ReaderDSocket.h"
#include "net/sockets/WriterDSocket.h"
#include "sip/SIPAuth.h"
#include "sip/SIPDialog.h"
#include "sip/SIPHeaderFieldVia.h"
#include "sip/SIPMethodMask.h"
#include "sip/SIPRFC2616Connection.h"
#include "sip/SIPRequest.h"
#include "sip/SIPResponse.h"
#include "sip/SIPTransaction.h"
#include "telephony/call/TlcCall.h"
#include "telephony/call/TlcEndpoint.h"
#include "telephony/call/TlcEpConfig.h"
#include "telephony/call/TlcMethodContext.h"
#include "telephony/call/TlcSocketFactory.h"

namespace {

// stopSignaling waits this long for the calls to let go of their dialogs.
constexpr int kDialogWaitMs = 5000;

// Counts whole 500 ms steps in the given seconds: 32 s gives 64, and 0 or a negative value falls
// back to 64.
int multiplierOf(int seconds) { return seconds > 0 ? seconds * 1000 / 500 : 64; }

}  // namespace

// The periodic clean-up pass on the shared helper executor.
class SIPManager::Cleanup : public Callable {
public:
    // Holds the manager by a plain pointer. The manager cancels the executor token before it
    // deletes this object.
    explicit Cleanup(SIPManager* manager) : m_manager(manager) {}
    void call() override { m_manager->runCleanup(); }
    // Lets the executor ask whether another pass is needed; wakeCleanup clears the flag when new
    // work comes in.
    bool isIdle() override { return m_manager->isCleanupIdle(); }

private:
    SIPManager* m_manager;
};

SIPManager::SIPManager(TlcEndpoint* endpoint, const TlcEpConfig& config)
    : m_log(UniLogger::getLogger("dudarodezozer.SIPManager")), m_endpoint(endpoint), m_config(config) {
    m_log->debug("Creating SIPManager.");
    m_useTCP = config.useTCP;
    m_useUDP = config.useUDP;
    m_useTLS = config.useTLS;
    m_m1 = multiplierOf(config.callEstablishmentTimeout);
    m_m2 = multiplierOf(config.nonInviteTimeout);
    m_rportEnabled = config.rportEnabled;
    m_sockets.reserve(32);
    m_cleanup = new Cleanup(this);
    // A non-blocking eventfd; it is closed in the destructor only when its creation succeeded.
    m_wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    m_auth = new SIPAuth(this);
}

SIPManager::~SIPManager() {
    m_log->debug("Destroying SIPManager.");
    // Set first, so that findTransaction, findConnectionFor and findDialogByCallID return nothing
    // while teardown runs.
    m_stopping = true;
    // Before the connections go: a handshake that ends later adds none.
    if (m_tlsAccepts) m_tlsAccepts->stop();
    m_auth->stop();
    // The clean-up is cancelled before m_cleanup is deleted, so the executor never calls into a
    // freed callable.
    if (m_cleanupToken) {
        UniRepeatExecutor::getSIPManagerHelperExecutor()->cancel(m_cleanupToken);
        m_cleanupToken = nullptr;
    }
    if (m_readerThread) {
        m_readerThread->stop(true);
        m_readerThread->release();
        m_readerThread = nullptr;
    }
    delete m_cleanup;
    delete m_auth;
    // Each list is emptied under its own lock and its objects let go
    // outside it: a transaction's end and a dialog's last release reach
    // their timers and calls.
    destroyTransactions(false);
    std::vector<SIPDialog*> dialogs;
    {
        std::lock_guard<UniMutex> lock(m_dialogMutex);
        dialogs.swap(m_dialogs);
    }
    for (SIPDialog* d : dialogs) d->release();
    releasePendingDialogs();
    destroyPendingMessages(false);
    std::vector<SIPRFC2616Connection*> connections;
    {
        std::lock_guard<std::mutex> lock(m_connectionsLock);
        connections.swap(m_connections);
        // Connections already marked closed are released as well, each one closed first.
        connections.insert(connections.end(), m_closedConnections.begin(), m_closedConnections.end());
        m_closedConnections.clear();
        m_acceptedAddresses.clear();
    }
    for (SIPRFC2616Connection* c : connections) {
        c->close();
        c->release();
    }
    std::vector<DSocket*> sockets;
    {
        std::lock_guard<std::mutex> lock(m_socketsLock);
        sockets.swap(m_sockets);
        m_servers.clear();
    }
    for (DSocket* s : sockets) {
        // A listening server is stopped before its last reference goes.
        if (auto* server = dynamic_cast<DSocketTCPServer*>(s)) server->stop();
        s->release();
    }
    if (m_wakeFd >= 0) ::close(m_wakeFd);
    m_log->info("SIPManager: Goodbye");
}

// A sipPort of 0 or less falls back to 5060 and 5061. Otherwise TLS listens one above: 5070 gives
// 5070 and 5071.
int SIPManager::getSignalingPort() const { return m_config.sipPort > 0 ? m_config.sipPort : 5060; }

int SIPManager::getSignalingPortTLS() const { return m_config.sipPort > 0 ? m_config.sipPort + 1 : 5061; }

UniStr SIPManager::dotted(uint32_t ip) {
    char text[INET_ADDRSTRLEN] = "0.0.0.0";
    const in_addr a{htonl(ip)};
    inet_ntop(AF_INET, &a, text, sizeof text);
    return UniStr(text);
}

// Binds and listens on the TCP or TLS port. It returns -2 when the bind fails or the TLS handshake
// queue cannot start. The outcome of listen only changes which line is logged and whether the
// server is registered.
int SIPManager::openStreamSocket(bool tls) {
    const char* kind = tls ? "TLS" : "TCP";
    const UniStr address = dotted(m_config.bindAddress);
    const int port = tls ? getSignalingPortTLS() : getSignalingPort();
    auto* server = new DSocketTCPServer();
    if (!server->setReuseAddress(true))
        m_log->warn("Failed to set the SO_REUSEADDR option on %s signaling socket.", kind);
    if (!server->bind(m_config.bindAddress, port)) {
        m_log->error("Could not bind %s signaling socket to %s:%d, DSocketError=%d", kind, address.c_str(), port,
                     server->getLastError());
        server->release();
        return -2;
    }
    m_log->info("%s signaling socket bound to %s:%d", kind, address.c_str(), port);
    if (tls) {
        // One handshake queue is made and then reused across restarts; it reports each finished
        // handshake to onTlsHandshakeDone.
        if (!m_tlsAccepts)
            m_tlsAccepts = std::make_unique<TlsAcceptQueue>(
                [this](DSocketTCPClient* client, AuthSSPI* session, bool ok) { onTlsHandshakeDone(client, session, ok); });
        if (!m_tlsAccepts->start()) {
            m_log->error("Cannot start the TLS handshake thread for %s:%d", address.c_str(), port);
            server->release();
            return -2;
        }
    }
    if (server->listen(this, kListenBacklog, true)) {
        m_log->info("Listening on %s signaling socket to %s:%d", kind, address.c_str(), port);
        std::lock_guard<std::mutex> lock(m_socketsLock);
        // m_sockets owns the reference and is what gets released later; m_servers only lists the
        // listeners.
        m_sockets.push_back(server);
        m_servers.push_back(server);
    } else {
        m_log->error("Failed to listen on %s signaling socket to %s:%d", kind, address.c_str(), port);
        server->release();
    }
    return 0;
}

// Opens TCP, then TLS, then UDP, each only when configured. A failure returns -2 at once, and
// sockets opened before it stay in m_sockets until stopSignaling or the destructor release them.
// On success the reader thread starts and the clean-up is scheduled, once.
int SIPManager::openSignalingSockets() {
    if (m_config.tcpServerSocket) {
        if (openStreamSocket(false) != 0) return -2;
    } else {
        m_log->info("TCP server socket not needed.");
    }
    if (m_useTLS && m_config.tlsServerSocket) {
        if (openStreamSocket(true) != 0) return -2;
    } else {
        m_log->info("TLS server socket not needed.");
    }
    if (m_config.udpServerSocket) {
        const UniStr address = dotted(m_config.bindAddress);
        const int port = getSignalingPort();
        DSocketIP* made = TlcSocketFactory::createSocket(SOCK_DGRAM, IPPROTO_UDP);
        // The factory result may not be a UDP socket. Then the cast gives null and the socket is
        // treated as failed to bind.
        auto* udp = dynamic_cast<DSocketUDP*>(made);
        if (!udp || !udp->bind(m_config.bindAddress, port)) {
            m_log->error("Could not bind UDP signaling socket to %s:%d, DSocketError=%d", address.c_str(), port,
                         made ? made->getLastError() : DSocket::ERR_SOCKET);
            if (made) made->release();
            return -2;
        }
        m_log->info("UDP signaling socket bound to %s:%d", address.c_str(), port);
        udp->setBlocking(false);
        // The local address of each datagram, so that an any-bound socket
        // answers from the address it was reached on.
        const int on = 1;
        setsockopt(udp->getDescriptor(), IPPROTO_IP, IP_PKTINFO, &on, sizeof on);
        // Each reader or writer handed out is released again right away, the same pairing that
        // sendDataUDP and writeToConnection use.
        if (WriterDSocket* w = udp->getWriter()) w->release();
        if (ReaderDSocket* r = udp->getReader()) r->release();
        std::lock_guard<std::mutex> lock(m_socketsLock);
        m_udpSocket = udp;
        m_sockets.push_back(udp);
    } else {
        m_log->info("UDP server socket not needed.");
    }
    // Cleared before the thread starts, so a restart after stopSignaling does not stop the new
    // reader at once.
    setStopRequested(false);
    m_readerThread = new UniThread(this, kReaderPriority, kReaderStackKB);
    m_readerThread->setName("SIPManager signaling reader");
    m_readerThread->start();
    if (!m_cleanupToken) m_cleanupToken = UniRepeatExecutor::getSIPManagerHelperExecutor()->execute(m_cleanup);
    return 0;
}

// Waits up to 5000 ms, in 10 ms steps, for the calls to drop their dialogs, then up to 5000 ms
// more for the clean-up to release the pending ones. After that it takes everything down whatever
// is left. Stream connections are not closed here, unlike in the destructor.
void SIPManager::stopSignaling() {
    for (int waited = 0; waited < kDialogWaitMs && getDialogCount() > 0; waited += 10) UniThread::sleepMillis(10);
    for (int waited = 0; waited < kDialogWaitMs; waited += 10) {
        {
            std::lock_guard<UniMutex> lock(m_dialogMutex);
            if (m_pendingDialogs.empty()) break;
        }
        UniThread::sleepMillis(10);
    }
    if (m_cleanupToken) {
        UniRepeatExecutor::getSIPManagerHelperExecutor()->cancel(m_cleanupToken);
        m_cleanupToken = nullptr;
    }
    if (m_readerThread) {
        // The stop flag is set and the reader woken before stop(true) waits for it, so a reader
        // blocked waiting for input can see the flag.
        setStopRequested(true);
        wakeReader();
        m_readerThread->stop(true);
        m_readerThread->release();
        m_readerThread = nullptr;
    }
    destroyTransactions(false);
    releasePendingDialogs();
    destroyPendingMessages(false);
    std::vector<DSocket*> sockets;
    {
        std::lock_guard<std::mutex> lock(m_socketsLock);
        sockets.swap(m_sockets);
        m_servers.clear();
        m_udpSocket = nullptr;
    }
    for (DSocket* s : sockets) {
        if (auto* server = dynamic_cast<DSocketTCPServer*>(s)) server->stop();
        s->release();
    }
    // No listener is left to add to it.
    if (m_tlsAccepts) m_tlsAccepts->stop();
}

int SIPManager::getSocketCount() {
    std::lock_guard<std::mutex> lock(m_socketsLock);
    return static_cast<int>(m_sockets.size());
}

// --- Sending. ---

void SIPManager::logSend(SIPMessage* message, SIPRFC2616Connection* primary, const UniStr& transport) {
    // For TCP or TLS with a connection, the remote shown is the connection's peer, not the address
    // in the message.
    if (!m_log->isInfoEnabled()) return;
    const bool stream = transport.equals("TCP") || transport.equals("TLS");
    uint32_t remote = message->remoteAddress;
    int remotePort = message->remotePort;
    if (stream && primary) {
        remote = primary->getRemoteIP();
        remotePort = primary->getRemotePort();
    }
    char line[128];
    std::snprintf(line, sizeof line, " %s:%d --> %s:%d TX ", dotted(message->localAddress).c_str(),
                  message->localPort, dotted(remote).c_str(), remotePort);
    if (!m_log->isDebugEnabled()) {
        m_log->info(line);
        return;
    }
    UniStr text(line);
    auto* request = message->isRequest() ? static_cast<SIPRequest*>(message) : nullptr;
    UniRef<SIPHeaderField> event(message->getField(SIP_HDR_EVENT));
    // A PUBLISH of JSON whose Event value is the one named here is logged through toLogString.
    // Every other message is logged in full, with its byte count and passed through UniRedact.
    if (request && request->getMethod() == SIPMethodMask::PUBLISH &&
        message->getContentType().equalsIgnoreCase("application/json") && event &&
        event->getValue().equals("x-vorlix-im")) {
        text.append(request->toLogString(false));
    } else {
        const UniStr full = message->toString(false);
        char size[32];
        std::snprintf(size, sizeof size, " [%d bytes]\n", full.length());
        text.append(size);
        text.append(UniRedact::redact(full.view()));
    }
    m_log->debug(text);
}

int SIPManager::sendMessage(SIPMessage* message, bool allowNewConnection, const UniStr& domain) {
    if (!message) return SEND_NO_MESSAGE;
    // Keeps the message alive for the whole send.
    UniRef<SIPMessage> hold = UniRef<SIPMessage>::retain(message);
    const UniStr transport = message->getTransport();
    const bool tls = transport.equalsIgnoreCase("TLS");
    const bool tcp = transport.equalsIgnoreCase("TCP");
    UniRef<SIPRFC2616Connection> primary;
    UniRef<SIPRFC2616Connection> secondary;
    if (message->connectionId >= 0) primary = findConnectionById(message->connectionId);
    if (message->dialogConnectionId >= 0) secondary = findConnectionById(message->dialogConnectionId);
    // A TLS message never falls back to a dialog connection that is not secure.
    if (tls && secondary && !secondary->isSecure()) secondary = nullptr;
    if (!primary) {
        primary = findConnectionFor(message);
        if (!primary && tls && (m_config.securityFlags & SEC_REUSE_ALIASED)) primary = findAliasedConnection(message, domain);
    }
    logSend(message, primary.get(), transport);
    // Only UDP is sent as a datagram. Any other transport that is not TCP or TLS gets
    // SEND_NO_CONNECTION.
    if (!tcp && !tls) return transport.equalsIgnoreCase("UDP") ? sendDataUDP(message) : SEND_NO_CONNECTION;
    if (!primary && !secondary) {
        if (!allowNewConnection) return SEND_NO_CONNECTION;
        return connectAndSend(message, dotted(message->remoteAddress), message->remotePort, tls, domain);
    }
    const UniStr text = message->toString(false);
    int result = SEND_NO_CONNECTION;
    // The dialog's connection is tried first. A short write or a failure falls back to the
    // message's own connection, or else to a new one if that is allowed.
    if (secondary) result = writeToConnection(secondary.get(), text.data(), text.length());
    if (result < text.length()) {
        if (primary) {
            result = writeToConnection(primary.get(), text.data(), text.length());
        } else if (allowNewConnection) {
            result = connectAndSend(message, dotted(message->remoteAddress), message->remotePort, tls, domain);
        }
    }
    return result;
}

int SIPManager::writeToConnection(SIPRFC2616Connection* connection, const char* data, int length) {
    DSocketTCPClient* socket = connection ? connection->getSocket() : nullptr;
    WriterDSocket* writer = socket ? socket->getWriter() : nullptr;
    int result = -1;
    if (writer) {
        // writeTo passes the bytes through the socket's TLS session, if any.
        result = writer->writeTo(data, length, 0, 0, 0);
        writer->release();
    }
    // A failed write closes the connection, so findConnectionById stops returning it once it
    // reports closing.
    if (result < 0 && connection) connection->close();
    if (m_log->isDebugEnabled()) {
        if (result < 0) m_log->debug("[Error %d sending data]", result);
        else m_log->debug("[sent %d bytes]", result);
    }
    return result;
}

int SIPManager::sendUdpText(const UniStr& text, uint32_t from, uint32_t to, int port) {
    sockaddr_in dest{};
    dest.sin_family = AF_INET;
    dest.sin_addr.s_addr = htonl(to);
    dest.sin_port = htons(static_cast<uint16_t>(port));
    iovec iov{const_cast<char*>(text.data()), static_cast<size_t>(text.length())};
    msghdr msg{};
    msg.msg_name = &dest;
    msg.msg_namelen = sizeof dest;
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in_pktinfo))] = {};
    if (m_config.bindAddress == 0 && from != 0) {
        // An any-bound socket answers from the address it was reached on.
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
        cmsghdr* c = CMSG_FIRSTHDR(&msg);
        c->cmsg_level = IPPROTO_IP;
        c->cmsg_type = IP_PKTINFO;
        c->cmsg_len = CMSG_LEN(sizeof(in_pktinfo));
        in_pktinfo info{};
        info.ipi_spec_dst.s_addr = htonl(from);
        std::memcpy(CMSG_DATA(c), &info, sizeof info);
    }
    DSocketUDP* udp = m_udpSocket;
    const int fd = udp ? udp->getDescriptor() : -1;
    // While the socket would block, it retries up to 50 times, waiting up to 20 ms for room each
    // time. Any other error returns -errno, for example -EBADF when there is no UDP socket and fd
    // is -1. Running out of tries returns -EAGAIN.
    for (int attempt = 0; attempt < 50; ++attempt) {
        const ssize_t sent = sendmsg(fd, &msg, MSG_NOSIGNAL);
        if (sent >= 0) return static_cast<int>(sent);
        if (errno != EAGAIN && errno != EWOULDBLOCK) return -errno;
        pollfd p{fd, POLLOUT, 0};
        poll(&p, 1, 20);
    }
    return -EAGAIN;
}

int SIPManager::sendDataUDP(SIPMessage* message) {
    // Both ends must be known. A zero address or a port of 0 or less returns SEND_BAD_ADDRESS
    // before anything is built.
    if (message->remoteAddress == 0 || message->remotePort <= 0) {
        m_log->error("Cannot send UDP message to remote 0x%08x:%d.", message->remoteAddress, message->remotePort);
        return SEND_BAD_ADDRESS;
    }
    if (message->localAddress == 0 || message->localPort <= 0) {
        m_log->error("Cannot send UDP message from local 0x%08x:%d.", message->localAddress, message->localPort);
        return SEND_BAD_ADDRESS;
    }
    DSocketUDP* udp = m_udpSocket;
    if (!udp) {
        m_log->error("Cannot send message. UDP socket not created.");
        return SEND_NO_UDP;
    }
    WriterDSocket* writer = udp->getWriter();
    if (!writer) {
        m_log->error("Cannot send message. UDP socket writer is NULL.");
        return SEND_NO_UDP;
    }
    writer->release();
    UniStr text = message->toString(false);
    const int original = text.length();
    // Above kMaxUdpMessage it first tries toString(true). If that is still too long, it strips
    // every Allow header from the message itself and builds the text again. The result is sent
    // even if it is still over the limit.
    if (original > kMaxUdpMessage) {
        text = message->toString(true);
        if (text.length() > kMaxUdpMessage) {
            while (message->removeField(SIP_HDR_ALLOW)) {
            }
            text = message->toString(true);
        }
        m_log->warn("Message of %d bytes to send on UDP shrunk to %d.", original, text.length());
    }
    if (m_log->isDebugEnabled()) m_log->debug("sendDataUDP: sending data (%d bytes).", text.length());
    const int result = sendUdpText(text, message->localAddress, message->remoteAddress, message->remotePort);
    if (m_log->isDebugEnabled()) {
        // sendUdpText returns -errno, so the number is negated back to a positive errno for the
        // log.
        if (result < 0) m_log->debug("[Error %d sending data]", -result);
        else m_log->debug("[sent %d bytes]", result);
    }
    return result;
}

int SIPManager::sendResponse(SIPResponse* response) {
    if (!response) return SEND_NO_MESSAGE;
    addUserAgent(response);
    // Adds a Content-Length taken from the body length only when the response has none, then sends
    // without opening a new connection.
    if (!response->hasField(SIP_HDR_CONTENT_LENGTH)) {
        UniRef<SIPHeaderField_integer> length(new SIPHeaderField_integer(SIP_HDR_CONTENT_LENGTH,
                                                                         response->getBodyText().length()));
        response->addField(length.get());
    }
    return sendMessage(response, false);
}

// --- Look-ups. ---

void SIPManager::addTransaction(SIPTransaction* transaction) {
    const bool client = transaction->isClient();
    (client ? m_clientTransactions : m_serverTransactions).push_back(transaction);
    (client ? m_clientByBranch : m_serverByBranch)[std::string(transaction->getBranch().view())].push_back(transaction);
    // Clears the idle mark so that the executor looks again.
    wakeCleanup();
}

void SIPManager::unindex(SIPTransaction* transaction) {
    auto& index = transaction->isClient() ? m_clientByBranch : m_serverByBranch;
    auto it = index.find(std::string(transaction->getBranch().view()));
    if (it == index.end()) return;
    std::erase(it->second, transaction);
    // An empty bucket is dropped, so the index shrinks as transactions go.
    if (it->second.empty()) index.erase(it);
}

UniRef<SIPTransaction> SIPManager::findTransaction(SIPMessage* message, bool mark, int role) {
    if (m_stopping || !message) return nullptr;
    const UniStr branch = message->getBranch();
    // Responses, and requests whose branch starts with "z9hG4bK", are looked up in the branch
    // bucket. Any other request scans its whole list, for example a branch of "abc". Client
    // transactions are tried before server ones, a role of 0 takes both, and terminated
    // transactions never match.
    const bool byBranch = !message->isRequest() || branch.startsWith("z9hG4bK");
    static const std::vector<SIPTransaction*> kNone;
    std::lock_guard<UniMutex> lock(m_transactionMutex);
    for (int list = 0; list < 2; ++list) {
        const int listRole = list == 0 ? SIPTransaction::ROLE_CLIENT : SIPTransaction::ROLE_SERVER;
        if (role != 0 && role != listRole) continue;
        const std::vector<SIPTransaction*>* candidates = list == 0 ? &m_clientTransactions : &m_serverTransactions;
        if (byBranch) {
            auto& index = list == 0 ? m_clientByBranch : m_serverByBranch;
            auto it = index.find(std::string(branch.view()));
            candidates = it == index.end() ? &kNone : &it->second;
        }
        for (SIPTransaction* t : *candidates) {
            if (t->getState() != SIPTRANSACTION_TERMINATED && matchTransaction(t, message, mark))
                return UniRef<SIPTransaction>::retain(t);
        }
    }
    return nullptr;
}

UniRef<SIPRFC2616Connection> SIPManager::findConnectionById(int connectionId) {
    if (connectionId < 0) return nullptr;
    std::lock_guard<std::mutex> lock(m_connectionsLock);
    for (SIPRFC2616Connection* c : m_connections)
        if (c->getConnectionId() == connectionId && !c->isClosing()) return UniRef<SIPRFC2616Connection>::retain(c);
    return nullptr;
}

// The reference is detached and handed to the caller, who must release it.
SIPRFC2616Connection* SIPManager::getConnection(int connectionId) { return findConnectionById(connectionId).detach(); }

UniRef<SIPRFC2616Connection> SIPManager::findConnectionFor(SIPMessage* message) {
    if (m_stopping || !message) return nullptr;
    // Registered remote clients come with the registrar role; without it a
    // message has no connection of its own beyond its connection id.
    if (!m_endpoint || !m_endpoint->getGatekeeper()) return nullptr;
    // With a gatekeeper only responses get a connection, and only by their connection id. A
    // request always gets null.
    if (!message->isRequest()) return findConnectionById(message->connectionId);
    return nullptr;
}

UniRef<SIPRFC2616Connection> SIPManager::findAliasedConnection(SIPMessage* message, const UniStr& domain) {
    if (!message || !message->isRequest() || domain.isEmpty()) return nullptr;
    {
        std::lock_guard<std::mutex> lock(m_connectionsLock);
        for (SIPRFC2616Connection* c : m_connections) {
            // Only a secure connection that is not closing, from the message's remote IP, with its
            // alias port equal to the remote port.
            if (!c->isSecure() || c->isClosing() || c->getRemoteIP() != message->remoteAddress ||
                c->getAliasPort() != message->remotePort)
                continue;
            // Only a peer whose checked certificate names the domain may
            // carry the request, whatever the domain-binding flag says.
            if (!c->hasPeerName(domain.c_str())) continue;
            return UniRef<SIPRFC2616Connection>::retain(c);
        }
    }
    m_log->debug("Aliased connection not found. Returning NULL.");
    return nullptr;
}

UniRef<TlcCall> SIPManager::findCallForTransaction(SIPTransaction* transaction) {
    // Calls bind their current transaction once the SIP call exists.
    (void)transaction;
    // Always null, so postTransactionTimer finds a call only through a dialog.
    return nullptr;
}

UniRef<SIPDialog> SIPManager::findDialogByCallID(const UniStr& callId) {
    if (m_stopping) return nullptr;
    std::lock_guard<UniMutex> lock(m_dialogMutex);
    for (SIPDialog* d : m_dialogs)
        if (!d->isTerminated() && d->getCallID().view() == callId.view()) return UniRef<SIPDialog>::retain(d);
    return nullptr;
}


// Separate bits, so that transports can be ORed into a mask; an unknown name gives 0.
int SIPManager::getTransportBit(const UniStrAbstract& transport) {
    if (transport.equalsIgnoreCase("UDP")) return 1;
    if (transport.equalsIgnoreCase("TCP")) return 2;
    if (transport.equalsIgnoreCase("TLS")) return 4;
    if (transport.equalsIgnoreCase("SCTP")) return 8;
    return 0;
}

void SIPManager::postTransactionTimer(SIPTransaction* transaction, int timerId, int startCount) {
    // A call's transaction runs on the call's thread, as its messages do:
    // its outcome reaches the call in order with them.
    UniRef<TlcCall> call;
    if (UniRef<SIPDialog> dialog = findDialog(transaction->request(), transaction->getRole()))
        call = findCallForDialog(dialog.get());
    if (!call) call = findCallForTransaction(transaction);
    // Goes to the call's thread only when the call has a thread and is not idle. With no endpoint
    // the timer is handled on the current thread, otherwise it is posted to the endpoint. The
    // posted context retains the transaction until the command runs.
    if (call && call->getThreadId() != 0 && call->getState() != TlcCall::CALLSTATE_IDLE) {
        auto context = std::make_unique<TlcMethodContext>(SIP_handleSIPTransactionTimer);
        context->object = UniRef<ReferencedObject>::retain(transaction);
        context->ints[0] = timerId;
        context->ints[1] = startCount;
        call->postCommand(std::move(context));
        return;
    }
    if (!m_endpoint) {
        handleTransactionTimer(transaction, timerId, startCount);
        return;
    }
    auto context = std::make_unique<TlcMethodContext>(TlcEndpointSIP_onTransactionTimerExpired);
    context->object = UniRef<ReferencedObject>::retain(transaction);
    context->ints[0] = timerId;
    context->ints[1] = startCount;
    m_endpoint->postCommand(std::move(context));
}

void SIPManager::handleTransactionTimer(SIPTransaction* transaction, int timerId, int startCount) {
    if (transaction) transaction->handleTimerEvent(timerId, startCount);
}

void SIPManager::onTransactionCompleted(SIPTransaction* transaction) {
    // A final response: whether credentials it carried were taken.
    if (transaction->isClient()) m_auth->onAuthResult(transaction);
}
// Does nothing here, and createDialog always returns null.
void SIPManager::onTransactionResponse(SIPTransaction*, SIPResponse*) {}
UniRef<SIPDialog> SIPManager::createDialog(SIPRequest*) { return nullptr; }
void SIPManager::processIncomingInvite(SIPTransaction*, SIPDialog*, SIPRequest*) {}

void SIPManager::onRegisterRequest(SIPTransaction* transaction, SIPRequest* request) {
    // Without a registrar nobody takes registrations.
    UniRef<SIPResponse> response(createResponseFor(request, 501));
    transaction->sendResponse(request, response.get());
}

// --- Clean-up and lists. ---

void SIPManager::destroyTransactions(bool onlyTerminated) {
    std::vector<SIPTransaction*> doomed;
    {
        std::lock_guard<UniMutex> lock(m_transactionMutex);
        for (auto* list : {&m_clientTransactions, &m_serverTransactions}) {
            // The predicate is true for the ones to keep, and stable_partition moves them to the
            // front in their old order. With onlyTerminated false nothing is kept, so every
            // transaction goes. Each doomed one is taken out of the branch index before it leaves
            // its list.
            auto keep = std::stable_partition(list->begin(), list->end(), [&](SIPTransaction* t) {
                return onlyTerminated && t->getState() != SIPTRANSACTION_TERMINATED;
            });
            for (auto it = keep; it != list->end(); ++it) unindex(*it);
            doomed.insert(doomed.end(), keep, list->end());
            list->erase(keep, list->end());
        }
    }
    for (SIPTransaction* t : doomed) {
        if (m_log->isDebugEnabled())
            m_log->debug("Destroying SIP Transaction [%s_%d]", t->getMethodName().c_str(), t->getCSeqNumber());
        // Outside the lock: the transaction is moved to terminated if needed, its timers are
        // stopped, and then its list reference is released.
        if (t->getState() != SIPTRANSACTION_TERMINATED) t->changeState(SIPTRANSACTION_TERMINATED);
        t->destroyTimers();
        t->release();
    }
}

void SIPManager::releasePendingDialogs() {
    std::vector<SIPDialog*> pending;
    {
        std::lock_guard<UniMutex> lock(m_dialogMutex);
        pending.swap(m_pendingDialogs);
    }
    for (SIPDialog* d : pending) {
        // The timer is stopped before the reference that came from addDialog is dropped.
        d->stopTimer();
        d->release();
    }
}

void SIPManager::destroyPendingMessages(bool onlyFinished) {
    std::vector<PendingMessage*> released;
    {
        std::lock_guard<UniMutex> lock(m_messageMutex);
        for (auto it = m_pendingMessages.begin(); it != m_pendingMessages.end();) {
            // With onlyFinished, a message still running stays in the list; without it, all are
            // released.
            if (onlyFinished && !(*it)->isFinished()) {
                ++it;
                continue;
            }
            released.push_back(*it);
            it = m_pendingMessages.erase(it);
        }
    }
    for (PendingMessage* m : released) m->release();
}

void SIPManager::runCleanup() {
    destroyTransactions(true);
    releasePendingDialogs();
    destroyPendingMessages(true);
    // Counts completed passes.
    ++m_cleanups;
    // Marked idle before looking, so that work added meanwhile clears the
    // mark and wakes the executor. The executor does not ask a callable
    // that is running whether it is idle, so no wake is needed here.
    m_cleanupIdle.store(true);
    bool left = getTransactionCount() > 0 || getPendingMessageCount() > 0;
    if (!left) {
        std::lock_guard<UniMutex> lock(m_dialogMutex);
        left = !m_pendingDialogs.empty();
    }
    // The pass stays non-idle while any transaction, pending message or pending dialog remains, so
    // the executor keeps calling it.
    if (left) m_cleanupIdle.store(false);
}

void SIPManager::wakeCleanup() {
    // exchange makes sure only the first caller after an idle mark wakes the executor.
    if (m_cleanupIdle.exchange(false)) UniRepeatExecutor::getSIPManagerHelperExecutor()->wake();
}

void SIPManager::addDialog(SIPDialog* dialog) {
    if (!dialog) return;
    // The reference is taken before the lock. releaseDialog moves it to the pending list, and
    // releasePendingDialogs drops it.
    dialog->addRef();
    std::lock_guard<UniMutex> lock(m_dialogMutex);
    m_dialogs.push_back(dialog);
}

void SIPManager::releaseDialog(SIPDialog* dialog) {
    std::lock_guard<UniMutex> lock(m_dialogMutex);
    auto it = std::find(m_dialogs.begin(), m_dialogs.end(), dialog);
    // A dialog that is not in the list is ignored, so a second call does nothing.
    if (it == m_dialogs.end()) return;
    m_dialogs.erase(it);
    m_pendingDialogs.push_back(dialog);
    wakeCleanup();
}

int SIPManager::getTransactionCount() {
    std::lock_guard<UniMutex> lock(m_transactionMutex);
    return static_cast<int>(m_clientTransactions.size() + m_serverTransactions.size());
}

int SIPManager::getDialogCount() {
    std::lock_guard<UniMutex> lock(m_dialogMutex);
    return static_cast<int>(m_dialogs.size());
}

std::vector<UniRef<SIPTransaction>> SIPManager::getTransactions(int role) {
    std::vector<UniRef<SIPTransaction>> out;
    std::lock_guard<UniMutex> lock(m_transactionMutex);
    // ROLE_SERVER gives only server transactions, ROLE_CLIENT only client ones, and any other
    // value gives both, client ones first.
    if (role != SIPTransaction::ROLE_SERVER)
        for (SIPTransaction* t : m_clientTransactions) out.push_back(UniRef<SIPTransaction>::retain(t));
    if (role != SIPTransaction::ROLE_CLIENT)
        for (SIPTransaction* t : m_serverTransactions) out.push_back(UniRef<SIPTransaction>::retain(t));
    return out;
}

// --- The message manager's side. ---

int SIPManager::getTransactionRole(const SIPMessage* message) {
    // mark is false, so asking for the role leaves the transaction unmarked; with no match the
    // result is NO_TRANSACTION.
    UniRef<SIPTransaction> t = findTransaction(const_cast<SIPMessage*>(message), false);
    return t ? t->getRole() : NO_TRANSACTION;
}

UniStr SIPManager::getLocalUserName() {
    const std::string address(m_config.localAddress.c_str());
    // Everything before '@'. A value with no '@' is returned whole, because substr up to npos
    // keeps everything.
    const size_t at = address.find('@');
    return UniStr(address.substr(0, at).c_str());
}

URI SIPManager::getLocalURI(const UniStrAbstract& transport) {
    const bool tls = transport.equalsIgnoreCase("TLS");
    std::string text = tls ? "sips:" : "sip:";
    const UniStr user = getLocalUserName();
    if (!user.isEmpty()) text += std::string(user.view()) + "@";
    const uint32_t host = m_config.natAddress ? m_config.natAddress : m_config.bindAddress;
    text += std::string(dotted(host).view()) + ":" + std::to_string(tls ? getSignalingPortTLS() : getSignalingPort());
    if (transport.equalsIgnoreCase("TCP")) text += ";transport=tcp";
    return URI(text.c_str(), tls ? "sips" : "sip");
}

// Unlike getLocalURI, this always reports the bind address and ignores any NAT address.
UniStr SIPManager::getLocalAddress() { return dotted(m_config.bindAddress); }
int SIPManager::getLocalPort() { return getSignalingPort(); }
int SIPManager::getLocalTLSPort() { return getSignalingPortTLS(); }
