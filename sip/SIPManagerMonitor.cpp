#include "sip/SIPManager.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "base/UniLogger.h"
#include "net/DSocketTCPClient.h"
#include "net/DSocketTCPServer.h"
#include "net/DSocketUDP.h"
#include "net/NetUtils.h"
#include "sip/SIPDialog.h"
#include "sip/SIPMethodMask.h"
#include "sip/SIPRFC2616Connection.h"
#include "sip/SIPRequest.h"
#include "sip/SIPResponse.h"
#include "sip/SIPTransaction.h"
#include "telephony/TlcCall.h"
#include "telephony/TlcEndpoint.h"
#include "telephony/TlcMethodContext.h"

namespace {

constexpr int kUdpReadBuffer = 65536;

}  // namespace

// --- Incoming. ---

void SIPManager::postIncoming(SIPMessage* message) {
    if (!m_endpoint) {
        handleIncomingMessage(message);
        return;
    }
    auto context = std::make_unique<TlcMethodContext>(TlcEndpointSIP_onNewSIPMessage);
    context->object = UniRef<ReferencedObject>::retain(message);
    m_endpoint->postCommand(std::move(context));
}

void SIPManager::handleIncomingMessage(SIPMessage* message) {
    if (!message || m_stopping) return;
    if (!message->isRequest()) {
        auto* response = static_cast<SIPResponse*>(message);
        UniRef<SIPTransaction> t = findTransaction(response, true, SIPTransaction::ROLE_CLIENT);
        if (t) t->onResponse(response);
        else onUnmatchedResponse(response);
        return;
    }
    auto* request = static_cast<SIPRequest*>(message);
    const int method = request->getMethod();
    if (method == SIPMethodMask::CANCEL) {
        // A copy of a CANCEL goes to the CANCEL's own transaction; a new
        // one gets a transaction of its own, which finds the INVITE's.
        UniRef<SIPTransaction> own;
        {
            std::lock_guard<UniMutex> lock(m_transactionMutex);
            for (SIPTransaction* t : m_serverTransactions) {
                if (t->getMethod() == SIPMethodMask::CANCEL && t->getState() != SIPTRANSACTION_TERMINATED &&
                    matchTransaction(t, request, true)) {
                    own = UniRef<SIPTransaction>::retain(t);
                    break;
                }
            }
        }
        if (own) {
            own->onRequest(request);
            return;
        }
    } else {
        UniRef<SIPTransaction> t = findTransaction(request, true, SIPTransaction::ROLE_SERVER);
        if (t) {
            t->onRequest(request);
            return;
        }
        if (method == SIPMethodMask::ACK) {
            onUnmatchedAck(request);
            return;
        }
    }
    auto* transaction = new SIPTransaction(this, request, SIPTransaction::ROLE_SERVER);
    {
        std::lock_guard<UniMutex> lock(m_transactionMutex);
        addTransaction(transaction);
    }
    UniRef<SIPTransaction> hold = UniRef<SIPTransaction>::retain(transaction);
    transaction->onRequest(request);
}

void SIPManager::onUnmatchedAck(SIPRequest* ack) {
    if (UniRef<SIPDialog> dialog = findDialog(ack, SIPTransaction::ROLE_SERVER)) dialog->processRequest(nullptr, ack);
}

// --- Reader. ---

void SIPManager::wakeReader() {
    if (m_wakeFd < 0) return;
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(m_wakeFd, &one, sizeof one);
}

void SIPManager::addConnection(SIPRFC2616Connection* connection, bool accepted) {
    connection->addRef();
    {
        std::lock_guard<std::mutex> lock(m_connectionsLock);
        m_connections.push_back(connection);
        if (accepted) {
            DSocketTCPClient* s = connection->getSocket();
            uint32_t local = 0;
            s->getLocalIP(&local);
            m_acceptedAddresses.emplace_back(
                std::string(dotted(s->getRemoteIP()).view()) + ":" + std::to_string(s->getRemotePort()),
                std::string(dotted(local).view()) + ":" + std::to_string(s->getLocalPort()));
        }
    }
    wakeReader();
}

void SIPManager::removeConnection(SIPRFC2616Connection* connection) {
    {
        std::lock_guard<std::mutex> lock(m_connectionsLock);
        auto it = std::find(m_connections.begin(), m_connections.end(), connection);
        if (it == m_connections.end()) return;
        m_connections.erase(it);
        DSocketTCPClient* s = connection->getSocket();
        const std::string key =
            std::string(dotted(s->getRemoteIP()).view()) + ":" + std::to_string(s->getRemotePort());
        std::erase_if(m_acceptedAddresses, [&](const auto& e) { return e.first == key; });
    }
    connection->close();
    connection->release();
}

void SIPManager::onConnectionAccepted(DSocketTCPServer* server, DSocketTCPClient* client) {
    if (m_stopping || isStopRequested()) return;
    bool tlsPort = false;
    {
        std::lock_guard<std::mutex> lock(m_socketsLock);
        tlsPort = server->getLocalPort() == getSignalingPortTLS() && server->getLocalPort() != getSignalingPort();
    }
    if (tlsPort) {
        // TLS server sessions are not offered yet: refuse rather than
        // speak plain text on the TLS port.
        m_log->warn("TLS connection refused: no TLS server session available.");
        client->close();
        return;
    }
    auto* connection = new SIPRFC2616Connection(this, client);
    addConnection(connection, true);
    connection->release();
}

void SIPManager::onDisconnected(RFC2616Connection*) { wakeReader(); }

void SIPManager::onMessage(RFC2616Connection* connection, const char* data, int length, uint32_t fromIp, int fromPort,
                           uint32_t toIp, int toPort) {
    auto* sipConnection = static_cast<SIPRFC2616Connection*>(connection);
    UniRef<SIPMessage> message(
        SIPMessage::createFromText(this, std::string_view(data, static_cast<size_t>(length))));
    if (!message || !message->isValid()) {
        m_log->debug("Dropping a malformed message from a stream connection.");
        return;
    }
    DSocketTCPClient* s = sipConnection->getSocket();
    if (toIp == 0 && s) s->getLocalIP(&toIp);
    if (toPort == 0 && s) toPort = s->getLocalPort();
    message->remoteAddress = fromIp ? fromIp : sipConnection->getRemoteIP();
    message->remotePort = fromPort ? fromPort : sipConnection->getRemotePort();
    message->localAddress = toIp;
    message->localPort = toPort;
    message->connectionId = sipConnection->getConnectionId();
    postIncoming(message.get());
}

void SIPManager::readUdp() {
    DSocketUDP* udp = m_udpSocket;
    if (!udp) return;
    static thread_local char buffer[kUdpReadBuffer];
    for (;;) {
        sockaddr_in from{};
        iovec iov{buffer, sizeof buffer};
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in_pktinfo))];
        msghdr msg{};
        msg.msg_name = &from;
        msg.msg_namelen = sizeof from;
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
        const ssize_t n = recvmsg(udp->getDescriptor(), &msg, MSG_DONTWAIT);
        if (n <= 0) return;
        if (msg.msg_flags & MSG_TRUNC) continue;
        uint32_t local = m_config.bindAddress;
        for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
            if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
                in_pktinfo info;
                std::memcpy(&info, CMSG_DATA(c), sizeof info);
                local = ntohl(info.ipi_addr.s_addr);
            }
        }
        const uint32_t remote = ntohl(from.sin_addr.s_addr);
        if (local == 0) local = NetUtils::getBestInterface(remote);
        UniRef<SIPMessage> message(SIPMessage::createFromText(this, std::string_view(buffer, static_cast<size_t>(n))));
        if (!message || !message->isValid()) {
            m_log->debug("Dropping a malformed datagram.");
            continue;
        }
        message->remoteAddress = remote;
        message->remotePort = ntohs(from.sin_port);
        message->localAddress = local;
        message->localPort = getSignalingPort();
        postIncoming(message.get());
    }
}

void SIPManager::run() {
    std::vector<pollfd> fds;
    std::vector<UniRef<SIPRFC2616Connection>> polled;
    while (!isStopRequested()) {
        fds.clear();
        polled.clear();
        fds.push_back({m_wakeFd, POLLIN, 0});
        DSocketUDP* udp = m_udpSocket;
        const int udpFd = udp ? udp->getDescriptor() : -1;
        fds.push_back({udpFd, POLLIN, 0});
        std::vector<SIPRFC2616Connection*> closing;
        {
            std::lock_guard<std::mutex> lock(m_connectionsLock);
            for (SIPRFC2616Connection* c : m_connections) {
                if (c->isClosing()) {
                    closing.push_back(c);
                    continue;
                }
                DSocketTCPClient* s = c->getSocket();
                polled.push_back(UniRef<SIPRFC2616Connection>::retain(c));
                fds.push_back({s ? s->getDescriptor() : -1, POLLIN, 0});
            }
        }
        for (SIPRFC2616Connection* c : closing) removeConnection(c);
        if (poll(fds.data(), fds.size(), kReadPollMs) <= 0) continue;
        if (fds[0].revents) {
            uint64_t count;
            [[maybe_unused]] ssize_t n = ::read(m_wakeFd, &count, sizeof count);
        }
        if (fds[1].revents) readUdp();
        for (size_t i = 0; i < polled.size(); ++i) {
            if (!fds[i + 2].revents) continue;
            if (!polled[i]->readAvailable()) removeConnection(polled[i].get());
        }
    }
}

// --- Reader API (bodies follow). ---

void SIPManager::onIncomingData(const char*, int, int, uint32_t, int, uint32_t, int) {}
int SIPManager::onIncomingRequest(SIPRequest*) { return 0; }
int SIPManager::onIncomingResponse(SIPResponse*) { return 0; }
int SIPManager::onConnected(SIPRFC2616Connection*) { return 0; }
UniRef<SIPRFC2616Connection> SIPManager::findConnection(uint32_t, int, bool) { return nullptr; }
void SIPManager::setLRUTimeoutPolicy(int, bool) {}
UniRef<SIPDialog> SIPManager::findDialogForMessage(SIPMessage*, int) { return nullptr; }
void SIPManager::removeDialog(SIPDialog*) {}
void SIPManager::releaseDialogLater(SIPDialog*) {}
void SIPManager::setRegistrarSocket(DSocketTCPClient*) {}
DSocketTCPClient* SIPManager::getRegistrarSocket() { return nullptr; }
UniRef<TlcCall> SIPManager::findCallForDialog(SIPDialog*) { return nullptr; }
bool SIPManager::responseHookAccepts(SIPMessage*) { return false; }
void SIPManager::onConnectionClosed(SIPRFC2616Connection*) {}
void SIPManager::postToCall(TlcCall*, SIPMessage*, int) {}
UniRef<SIPRFC2616Connection> SIPManager::getConnectionById(int connectionId) { return findConnectionById(connectionId); }
