// The signalling reader and the incoming dispatch of the SIP manager: the
// reader thread filters, parses and posts; the consumer threads hand each
// message to its transaction or dialog. Also the stream-connection
// bookkeeping and the dialog registry.
#include "sip/SIPManager.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "base/logging/UniLogger.h"
#include "base/logging/UniRedact.h"
#include "base/strings/UniStrBuf.h"
#include "base/threads/UniThread.h"
#include "base/time/UniTime.h"
#include "net/sockets/DSocketTCPClient.h"
#include "net/sockets/DSocketTCPServer.h"
#include "net/sockets/DSocketUDP.h"
#include "net/sockets/NetUtils.h"
#include "net/sockets/ReaderDSocket.h"
#include "net/sockets/WriterDSocket.h"
#include "sdp/TlcCallSDP.h"
#include "sip/SIPAuth.h"
#include "sip/SIPDialog.h"
#include "sip/SIPHeaderFieldVia.h"
#include "sip/SIPMethodMask.h"
#include "sip/SIPRFC2616Connection.h"
#include "sip/SIPRequest.h"
#include "sip/SIPResponse.h"
#include "sip/SIPTransaction.h"
#include "sip/TlcRegClientLocalSIP.h"
#include "telephony/call/TlcCall.h"
#include "telephony/call/TlcEndpoint.h"
#include "telephony/call/TlcEpConfig.h"
#include "telephony/call/TlcMethodContext.h"
#include "telephony/call/TlcRegClient.h"

namespace {

// Large enough for any UDP datagram. Longer datagrams arrive truncated and readDatagrams skips
// them.
constexpr int kUdpReadBuffer = 65536;

// Filler before a start line (keep-alives are CR LF): blanks and control
// bytes. Punctuation stays, since a method token may begin with it.
bool isSignificant(unsigned char c) { return c > ' ' && c != 0x7F; }

// Compares ASCII letters one byte at a time, without regard to case. Text shorter than the prefix
// never matches.
bool startsWithIgnoreCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(text[i])) != std::tolower(static_cast<unsigned char>(prefix[i])))
            return false;
    return true;
}

// Tries every starting offset. Example: "MyScanner/1.0" contains "scanner".
bool containsIgnoreCase(std::string_view text, std::string_view word) {
    if (word.size() > text.size()) return false;
    for (size_t i = 0; i + word.size() <= text.size(); ++i)
        if (startsWithIgnoreCase(text.substr(i), word)) return true;
    return false;
}

UniRef<SIPHeaderField_Via> topViaOf(SIPMessage* message) {
    UniRef<SIPHeaderField> field(message->getField(SIP_HDR_VIA));
    return UniRef<SIPHeaderField_Via>::retain(dynamic_cast<SIPHeaderField_Via*>(field.get()));
}

std::string endpointText(uint32_t ip, int port) {
    return std::string(NetUtils::formatIPv4Address(ip).view()) + ":" + std::to_string(port);
}

// "local:port <--> remote:port" of a stream connection.
std::string linkText(SIPRFC2616Connection* c) {
    // Without a socket the local side is shown as address 0, port 0.
    DSocketTCPClient* s = c->getSocket();
    uint32_t local = 0;
    int localPort = 0;
    if (s) {
        s->getLocalIP(&local);
        localPort = s->getLocalPort();
    }
    return endpointText(local, localPort) + " <--> " + endpointText(c->getRemoteIP(), c->getRemotePort());
}

}  // namespace

// --- Consumers. ---

void SIPManager::postIncoming(SIPMessage* message) {
    // Without an endpoint the message is handled at once on the calling thread. Otherwise it is
    // queued as an endpoint command, and the command holds its own reference to the message.
    if (!m_endpoint) {
        handleIncomingMessage(message);
        return;
    }
    auto context = std::make_unique<TlcMethodContext>(TlcEndpointSIP_onNewSIPMessage);
    context->object = UniRef<ReferencedObject>::retain(message);
    m_endpoint->postCommand(std::move(context));
}

// Queues the message on the call's own command queue under the given command. The context keeps a
// reference so the message outlives the reader's copy.
void SIPManager::postToCall(TlcCall* call, SIPMessage* message, int command) {
    auto context = std::make_unique<TlcMethodContext>(command);
    context->object = UniRef<ReferencedObject>::retain(message);
    call->postCommand(std::move(context));
}

void SIPManager::handleIncomingMessage(SIPMessage* message) {
    if (!message || m_stopping) return;
    if (message->isRequest()) onIncomingRequest(static_cast<SIPRequest*>(message));
    else onIncomingResponse(static_cast<SIPResponse*>(message));
}

// Returns 1 when the response was taken by a hook or absorbed as a CANCEL answer. Otherwise it
// returns whatever the matching transaction returns, or 0.
int SIPManager::onIncomingResponse(SIPResponse* response) {
    if (!response || m_stopping) return 0;
    if (responseHookAccepts(response)) return 1;
    if (response->getMethod() == SIPMethodMask::CANCEL) {
        // The answer to our CANCEL ends nothing: the INVITE's answer does.
        // It shares the INVITE transaction's branch.
        std::lock_guard<UniMutex> lock(m_transactionMutex);
        // A non-empty entry under the response's branch means an INVITE client transaction of ours
        // is still known, so the CANCEL answer is absorbed.
        auto it = m_clientByBranch.find(std::string(response->getBranch().view()));
        if (it != m_clientByBranch.end() && !it->second.empty()) return 1;
    }
    if (UniRef<SIPTransaction> t = findTransaction(response, true, SIPTransaction::ROLE_CLIENT)) {
        // Authentication info is read only from responses that found their transaction.
        if (m_auth) m_auth->onAuthenticationInfo(response);
        return t->onResponse(response);
    }
    return onResponseWithoutTransaction(response);
}

int SIPManager::onResponseWithoutTransaction(SIPResponse* response) {
    if (UniRef<SIPDialog> dialog = findDialogForMessage(response, SIDE_RESPONSE)) {
        // A 2xx that reaches a dialog without a transaction is a repeat of one already answered.
        if (response->is2xx()) response->retransmitted = 1;
        dialog->processResponse(nullptr, response);
        return 0;
    }
    onUnmatchedResponse(response);
    return 0;
}

void SIPManager::onUnmatchedResponse(SIPResponse* response) {
    m_unmatchedLog.error(m_log,
                         "onIncomingResponse(): Cannot find transaction nor dialog of incoming response %d_%s_%s, "
                         "DROPPING response.",
                         response->getStatusCode(), SIPMethodMask::nameOf(response->getMethod()),
                         response->getCallID().c_str());
}

// Incoming requests are stamped with their source on the top Via, then go to an existing server
// transaction, a dialog, or a new server transaction. Returns 1 when the request was taken.
int SIPManager::onIncomingRequest(SIPRequest* request) {
    if (!request || m_stopping) return 0;
    if (responseHookAccepts(request)) return 1;
    if (m_auth) m_auth->onAuthenticationInfo(request);
    stampTopVia(request);
    learnAlias(request);
    const int method = request->getMethod();
    if (method == SIPMethodMask::CANCEL) {
        // A copy of a CANCEL goes to the CANCEL's own transaction; a new
        // one gets a transaction of its own, which finds the INVITE's.
        UniRef<SIPTransaction> own;
        {
            // Only CANCEL server transactions are searched, with marking on, so a repeated CANCEL
            // is flagged as retransmitted.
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
            return 1;
        }
        // No INVITE transaction for the branch means there is nothing to cancel. The peer gets a
        // 481 sent outside any transaction, and no transaction is created.
        if (!findTransaction(request, false, SIPTransaction::ROLE_SERVER)) {
            UniRef<SIPResponse> response(createResponseFor(request, 481));
            const bool sent = sendStatelessResponse(request, response.get());
            m_unmatchedLog.warn(m_log, "onIncomingRequest(): Cannot find transaction of incoming CANCEL request.");
            return sent ? 1 : 0;
        }
    } else if (UniRef<SIPTransaction> t = findTransaction(request, true, SIPTransaction::ROLE_SERVER)) {
        t->onRequest(request);
        return 1;
    }
    if (method == SIPMethodMask::INVITE) {
        UniRef<SIPDialog> dialog = findDialogForMessage(request, SIDE_REQUEST);
        // An untagged INVITE that the dialog takes is a copy of the one that made it.
        if (dialog && request->getToTag().isEmpty() && dialog->processRequest(nullptr, request) > 0) return 1;
        // A repeat of the dialog's last re-INVITE whose transaction is gone.
        if (dialog && !dialog->isTerminated() && !request->getToTag().isEmpty() && dialog->onIncomingRequest(request))
            return 1;
    } else if (method == SIPMethodMask::ACK) {
        // An unmatched ACK is always reported as handled and never creates a transaction.
        onUnmatchedAck(request);
        return 1;
    }
    auto* transaction = new SIPTransaction(this, request, SIPTransaction::ROLE_SERVER);
    {
        std::lock_guard<UniMutex> lock(m_transactionMutex);
        // The new transaction is registered before it runs, so a copy of the request arriving
        // meanwhile can find it.
        addTransaction(transaction);
    }
    // Holds a reference of its own while onRequest runs.
    UniRef<SIPTransaction> hold = UniRef<SIPTransaction>::retain(transaction);
    transaction->onRequest(request);
    return 1;
}

void SIPManager::onUnmatchedAck(SIPRequest* ack) {
    // The ACK of a 2xx belongs to the dialog; without one it is dropped.
    if (UniRef<SIPDialog> dialog = findDialogForMessage(ack, SIDE_REQUEST)) dialog->processRequest(nullptr, ack);
}

void SIPManager::stampTopVia(SIPMessage* request) {
    UniRef<SIPHeaderField_Via> via = topViaOf(request);
    if (!via) return;
    // received is always set to the packet's source address, so sendStatelessResponse answers
    // where the request came from.
    via->setParam("received", NetUtils::formatIPv4Address(request->remoteAddress));
    const int rport = via->findParam("rport");
    // rport is filled only when the peer asked for it (present with no value) and the source port
    // is known.
    if (rport >= 0 && via->getParamValue(rport).isEmpty() && request->remotePort > 0)
        via->setParam("rport", std::to_string(request->remotePort).c_str());
}

void SIPManager::learnAlias(SIPRequest* request) {
    const int flags = m_config.securityFlags;
    // Bit 0x200 of the security flags turns the learning on. Bits 0x400 and 0x800 below relax and
    // tighten it.
    if (!(flags & 0x200)) return;
    UniRef<SIPHeaderField_Via> via = topViaOf(request);
    if (!via || !via->getTransport().equalsIgnoreCase("TLS")) return;
    // Unless bit 0x400 is set, the Via must carry an alias parameter.
    if (!(flags & 0x400) && via->findParam("alias") < 0) return;
    UniRef<SIPRFC2616Connection> connection = findConnectionById(request->connectionId);
    if (!connection) return;
    // With bit 0x800 set, a connection with no peer names learns nothing.
    if ((flags & 0x800) && connection->getPeerNameCount() == 0) return;
    const int port = via->getPort() > 0 ? via->getPort() : 5061;
    // The first port learned stays. A different port later is only logged.
    if (connection->getAliasPort() <= 0) connection->setAliasPort(port);
    else if (connection->getAliasPort() != port) m_unmatchedLog.warn(m_log, "RFC-5923: alias port mismatch.");
}

// --- Dialog registry. ---

UniRef<SIPDialog> SIPManager::findDialog(SIPMessage* message, int role) {
    // A client transaction's dialog is found from a response, a server transaction's from a
    // request.
    return findDialogForMessage(message, role == SIPTransaction::ROLE_CLIENT ? SIDE_RESPONSE : SIDE_REQUEST);
}

UniRef<SIPDialog> SIPManager::findDialogForMessage(SIPMessage* message, int side) {
    if (!message || m_stopping) return nullptr;
    const UniStr callId = message->getCallID();
    const bool request = side == SIDE_REQUEST;
    // Tags are taken as seen from our side. In a request, From is the remote tag; in a response,
    // To is.
    const UniStr remoteTag = request ? message->getFromTag() : message->getToTag();
    const UniStr localTag = request ? message->getToTag() : message->getFromTag();
    std::lock_guard<UniMutex> lock(m_dialogMutex);
    SIPDialog* found = nullptr;
    for (SIPDialog* d : m_dialogs) {
        if (dialogHasId(d, callId, localTag, remoteTag, request)) {
            found = d;
            break;
        }
    }
    // Responses may fall back on the Call-ID (a forked answer's new tag);
    // requests never do, so a stranger's tags reach no dialog.
    if (!found && !request && !m_forking) {
        for (SIPDialog* d : m_dialogs) {
            // Falls back on a live dialog with the same Call-ID, but only for responses and only
            // when forking is off.
            if (!d->isTerminated() && d->getCallID().view() == callId.view()) {
                found = d;
                break;
            }
        }
    }
    if (!found) return nullptr;
    return UniRef<SIPDialog>::retain(found);
}

bool SIPManager::dialogHasId(SIPDialog* dialog, const UniStr& callId, const UniStr& localTag,
                             const UniStr& remoteTag, bool request) {
    // Terminated dialogs never match, whatever their identifiers.
    if (dialog->isTerminated()) return false;
    const SIPDialogID id = dialog->getId();
    if (id.getCallID().view() != callId.view() || id.getRemoteTag().view() != remoteTag.view()) return false;
    // A request without a To tag (a copy of the one that made the dialog)
    // is named by the Call-ID and the From tag alone.
    if (request && localTag.isEmpty()) return true;
    return id.getLocalTag().view() == localTag.view();
}

void SIPManager::removeDialog(SIPDialog* dialog) {
    std::lock_guard<UniMutex> lock(m_dialogMutex);
    std::erase(m_dialogs, dialog);
}

void SIPManager::releaseDialogLater(SIPDialog* dialog) {
    if (!dialog) return;
    std::lock_guard<UniMutex> lock(m_dialogMutex);
    // A dialog already queued is not queued twice. The cleanup wake happens either way.
    if (std::find(m_pendingDialogs.begin(), m_pendingDialogs.end(), dialog) == m_pendingDialogs.end())
        m_pendingDialogs.push_back(dialog);
    wakeCleanup();
}

UniRef<TlcCall> SIPManager::findCallForDialog(SIPDialog* dialog) {
    UniRef<TlcCallSDP> call = dialog->getCall();
    return UniRef<TlcCall>::retain(call.get());
}

bool SIPManager::responseHookAccepts(SIPMessage* message) {
    (void)message;
    // Always false here, so every message continues to normal matching.
    return false;
}

// --- Transactions that end. ---

void SIPManager::onTransactionTerminated(SIPTransaction* transaction) {
    // Each ending transaction is first passed on as a possible client transaction end. The
    // method-specific handling follows.
    onClientTransactionEnded(transaction);
    const int method = transaction->getMethod();
    UniRef<SIPResponse> last = transaction->getLastResponse();
    const int code = last ? last->getStatusCode() : 0;
    if (method == SIPMethodMask::REGISTER) {
        // A final response was the registration's to handle (a 423 is
        // answered by a new REGISTER while this one ends).
        if (code >= 200 || !transaction->isClient()) return;
        onRegisterTransactionEnded(transaction);
        return;
    }
    // Only client transactions that ended without a final response go on. A code of 0 means no
    // response at all.
    if (!transaction->isClient() || code >= 200) return;
    // An unanswered OPTIONS ends its dialog only when signalling keep-alives are configured.
    if (method == SIPMethodMask::OPTIONS && m_config.signalingKeepAlive > 0) {
        // The dialog's keep-alive went unanswered: the peer is gone.
        UniRef<SIPRequest> request = transaction->getRequest();
        if (UniRef<SIPDialog> dialog = findDialog(request.get(), transaction->getRole())) dialog->terminate(0, 0);
    }
}

void SIPManager::onRegisterTransactionEnded(SIPTransaction* transaction) {
    // A registration that ended without an answer (or with one that was
    // never handled) must not stay in progress.
    UniRef<SIPRequest> request = transaction->getRequest();
    if (!request) return;
    UniRef<TlcRegClientLocalSIP> client = findLocalRegClient(request->getToURI());
    if (!client) return;
    const int status = client->getStatus();
    // Only a client still REGISTERING or UNREGISTERING is moved to UNREGISTERED. Settled states
    // are left alone.
    if (status == TlcRegClient::REGISTERING || status == TlcRegClient::UNREGISTERING)
        reportRegistrationStatus(client.get(), TlcRegClient::UNREGISTERED, 0, UniStr());
}

// --- Stream connections. ---

void SIPManager::wakeReader() {
    if (m_wakeFd < 0) return;
    const uint64_t one = 1;
    // Eight bytes written to the wake descriptor make the reader's poll return on its first slot.
    // run reads them back out.
    [[maybe_unused]] ssize_t n = ::write(m_wakeFd, &one, sizeof one);
}

int SIPManager::onConnected(SIPRFC2616Connection* connection) {
    // Connections we opened are recorded as not accepted, so the accepted-connection limit never
    // closes them.
    addConnection(connection, false);
    return 0;
}

void SIPManager::addConnection(SIPRFC2616Connection* connection, bool accepted) {
    if (DSocketTCPClient* s = connection->getSocket()) {
        s->setKeepAlive(true, kKeepAliveIntervalMs, m_config.tcpKeepAliveTime);
        s->setLinger(false, 0);
        s->setNoDelay(true);
    }
    // The reference added here belongs to m_connections and is given back in removeConnection.
    connection->addRef();
    std::vector<UniRef<SIPRFC2616Connection>> surplus;
    {
        std::lock_guard<std::mutex> lock(m_connectionsLock);
        m_connections.push_back(connection);
        StreamState& state = m_streamStates[connection];
        state.accepted = accepted;
        // The start time that the SILENT rule in sweepConnections measures from.
        state.since = UniTime::currentTimeMillis();
        if (accepted) {
            // Too many accepted connections: the longest idle ones not
            // held by a registration go.
            std::vector<SIPRFC2616Connection*> candidates;
            int count = 0;
            for (SIPRFC2616Connection* c : m_connections) {
                // Counts live accepted connections. Connections with a positive use count and the
                // new connection itself are never candidates.
                if (c->isClosing() || !m_streamStates[c].accepted) continue;
                ++count;
                if (c != connection && c->getUseCount() <= 0) candidates.push_back(c);
            }
            std::sort(candidates.begin(), candidates.end(), [](SIPRFC2616Connection* a, SIPRFC2616Connection* b) {
                return a->getLastReceiveTime() < b->getLastReceiveTime();
            });
            // The least recently read candidates close first until the count is down to the limit.
            // Example: a limit of 4 and 6 accepted connections closes the two oldest candidates.
            for (size_t i = 0; count > m_readerLimits.maxAccepted && i < candidates.size(); ++i, --count)
                surplus.push_back(UniRef<SIPRFC2616Connection>::retain(candidates[i]));
        }
    }
    for (auto& c : surplus) {
        m_connectionLog.warn(m_log, "Closing connection to %s: too many accepted connections.",
                             linkText(c.get()).c_str());
        // Closing happens after the lock is released, working on the references collected above.
        c->close();
    }
    wakeReader();
}

void SIPManager::removeConnection(SIPRFC2616Connection* connection) {
    {
        std::lock_guard<std::mutex> lock(m_connectionsLock);
        auto it = std::find(m_connections.begin(), m_connections.end(), connection);
        // Removing a connection that is not listed does nothing, so a second call is harmless.
        if (it == m_connections.end()) return;
        m_connections.erase(it);
        m_streamStates.erase(connection);
        const std::string key = endpointText(connection->getRemoteIP(), connection->getRemotePort());
        // Accepted-address entries are keyed by the "ip:port" text of the remote end.
        std::erase_if(m_acceptedAddresses, [&](const auto& e) { return e.first == key; });
    }
    connection->close();
    connection->release();
}

UniRef<SIPRFC2616Connection> SIPManager::findConnection(uint32_t ip, int port, bool tls) {
    {
        std::lock_guard<std::mutex> lock(m_connectionsLock);
        for (SIPRFC2616Connection* c : m_connections)
            if (c->getRemoteIP() == ip && c->getRemotePort() == port && c->isSecure() == tls && !c->isClosing())
                return UniRef<SIPRFC2616Connection>::retain(c);
    }
    // Closing connections are never returned, so a caller may open a fresh one.
    m_log->debug("Connection not found. Returning NULL.");
    return nullptr;
}

UniRef<SIPRFC2616Connection> SIPManager::getConnectionById(int connectionId) {
    // An id of zero or less means no connection. UDP messages carry -1.
    return connectionId > 0 ? findConnectionById(connectionId) : nullptr;
}

void SIPManager::setLRUTimeoutPolicy(int connectionId, bool activate) {
    UniRef<SIPRFC2616Connection> connection = getConnectionById(connectionId);
    if (!connection) {
        m_log->warn("Could not %s LRU timeout policy on connection ID=%d: not found in map.",
                    activate ? "enable" : "disable", connectionId);
        return;
    }
    // Logs only the transitions: activating that leaves the count at 0, which puts the connection
    // back under sweepConnections' idle rules, and deactivating that brings it to 1.
    const int count = connection->adjustUseCount(activate);
    if ((activate ? count == 0 : count == 1) && m_log->isEnabled(UniLogger::WARN))
        m_log->warn("%s LRU timeout policy on connection: ID=%d, %s.", activate ? "Activating" : "Deactivating",
                    connectionId, linkText(connection.get()).c_str());
    // The reader sleeps until its connections' deadlines: this one may
    // have one now.
    wakeReader();
}

void SIPManager::setRegistrarSocket(DSocketTCPClient* socket) {
    std::lock_guard<std::mutex> lock(m_connectionsLock);
    m_registrarSocket = socket;
}

DSocketTCPClient* SIPManager::getRegistrarSocket() {
    std::lock_guard<std::mutex> lock(m_connectionsLock);
    return m_registrarSocket;
}

void SIPManager::onConnectionClosed(SIPRFC2616Connection* connection) { (void)connection; }

void SIPManager::onDisconnected(RFC2616Connection* base) {
    auto* connection = static_cast<SIPRFC2616Connection*>(base);
    // While stopping, a disconnect leaves the lists, logs and registrations untouched.
    if (m_stopping) return;
    DSocketTCPClient* socket = connection->getSocket();
    bool registrar = false;
    {
        std::lock_guard<std::mutex> lock(m_connectionsLock);
        // Only the socket registered with setRegistrarSocket triggers the unregistration below,
        // and it is forgotten at once.
        registrar = socket && socket == m_registrarSocket;
        if (registrar) m_registrarSocket = nullptr;
    }
    if (registrar)
        m_log->info("Registrar socket 0x%p %s closed, setting endpoint to UNREGISTERED.", static_cast<void*>(socket),
                    socket->toString().c_str());
    onConnectionClosed(connection);
    int readerError = 0;
    int writerError = 0;
    if (socket) {
        if (ReaderDSocket* r = socket->getReader()) {
            // A read timeout is not reported as an error.
            readerError = r->getLastError() == Reader::SOCKET_TIMEOUT ? 0 : r->getLastError();
            r->release();
        }
        if (WriterDSocket* w = socket->getWriter()) {
            writerError = w->getLastError();
            w->release();
        }
    }
    if (readerError || writerError)
        m_connectionLog.error(m_log, "Connection 0x%p has disconnected due to following errors: reader:%d, writer:%d",
                              static_cast<void*>(connection), readerError, writerError);
    else
        m_log->info("Connection 0x%p has disconnected.", static_cast<void*>(connection));
    // A second reference for the closed list. drainClosedConnections gives it back after
    // removeConnection has dropped the list's own reference.
    connection->addRef();
    {
        std::lock_guard<std::mutex> lock(m_connectionsLock);
        m_closedConnections.push_back(connection);
    }
    wakeReader();
    if (registrar && m_endpoint) {
        // When the registrar connection is lost, every registration client of the endpoint goes to
        // UNREGISTERED.
        for (int i = 0, n = m_endpoint->getRegClientCount(); i < n; ++i)
            if (UniRef<TlcRegClientLocal> client = m_endpoint->getRegClient(i))
                m_endpoint->changeRegStatus(client.get(), TlcRegClient::UNREGISTERED, nullptr, "#REGSOCKET_CLOSED#");
    }
}

// Runs on the reader thread, so connections leave m_connections only between polls. Other threads
// only queue them here through onDisconnected.
void SIPManager::drainClosedConnections() {
    std::vector<SIPRFC2616Connection*> closed;
    {
        std::lock_guard<std::mutex> lock(m_connectionsLock);
        closed.swap(m_closedConnections);
    }
    for (SIPRFC2616Connection* c : closed) {
        removeConnection(c);
        c->release();
    }
}

// Removes closing, silent and idle connections, and collects the rest into polled for this round's
// poll. Returns the milliseconds until the nearest idle deadline, or -1 when there is none.
int SIPManager::sweepConnections(uint32_t now, std::vector<UniRef<SIPRFC2616Connection>>& polled) {
    enum Why { TERMINATED, SILENT, INACTIVE };
    std::vector<std::pair<UniRef<SIPRFC2616Connection>, Why>> doomed;
    int next = -1;
    // A connection accepted or read on another thread after now was taken
    // has a later time: its age is 0, not a wrapped four billion.
    auto age = [&](uint32_t since) { return std::max<int32_t>(0, UniTime::diffMillis(now, since)); };
    auto until = [&](uint32_t since, int limit) {
        // One past the limit: a connection goes once it is exceeded.
        const int left = std::max(0, limit - age(since)) + 1;
        next = next < 0 ? left : std::min(next, left);
    };
    {
        std::lock_guard<std::mutex> lock(m_connectionsLock);
        for (SIPRFC2616Connection* c : m_connections) {
            UniRef<SIPRFC2616Connection> ref = UniRef<SIPRFC2616Connection>::retain(c);
            if (c->isClosing()) {
                doomed.emplace_back(std::move(ref), TERMINATED);
                continue;
            }
            const StreamState& state = m_streamStates[c];
            // The SILENT rule covers only accepted connections that have not yet delivered a
            // message and are not in use.
            if (state.accepted && !state.delivered && c->getUseCount() <= 0 &&
                age(state.since) > m_readerLimits.firstMessageMs) {
                doomed.emplace_back(std::move(ref), SILENT);
                continue;
            }
            // A connection with a positive use count never times out and sets no deadline.
            if (c->getUseCount() <= 0 && age(c->getLastReceiveTime()) > m_readerLimits.idleConnectionMs) {
                doomed.emplace_back(std::move(ref), INACTIVE);
                continue;
            }
            if (c->getUseCount() <= 0) {
                if (state.accepted && !state.delivered) until(state.since, m_readerLimits.firstMessageMs);
                until(c->getLastReceiveTime(), m_readerLimits.idleConnectionMs);
            }
            polled.push_back(std::move(ref));
        }
    }
    for (auto& [c, why] : doomed) {
        const std::string link = linkText(c.get());
        if (why == TERMINATED)
            m_connectionLog.warn(m_log, "Removing TERMINATED connection to %s", link.c_str());
        else if (why == SILENT)
            m_connectionLog.warn(m_log, "Removing SILENT connection to %s: no message in time.", link.c_str());
        else
            m_connectionLog.warn(m_log, "Removing INACTIVE (LRU) connection to %s", link.c_str());
        // Removal happens after the lock is released, because removeConnection takes it again.
        removeConnection(c.get());
    }
    return next;
}

// --- The reader. ---

void SIPManager::onMessage(RFC2616Connection* base, const char* data, int length, uint32_t fromIp, int fromPort,
                           uint32_t toIp, int toPort) {
    auto* connection = static_cast<SIPRFC2616Connection*>(base);
    {
        std::lock_guard<std::mutex> lock(m_connectionsLock);
        auto it = m_streamStates.find(connection);
        // The first message ends the SILENT deadline for this connection.
        if (it != m_streamStates.end()) it->second.delivered = true;
    }
    DSocketTCPClient* s = connection->getSocket();
    // Missing destination details are taken from the connection's socket.
    if (toIp == 0 && s) s->getLocalIP(&toIp);
    if (toPort == 0 && s) toPort = s->getLocalPort();
    dispatchData(data, length, connection->isSecure() ? TRANSPORT_TLS : TRANSPORT_TCP,
                 fromIp ? fromIp : connection->getRemoteIP(), fromPort ? fromPort : connection->getRemotePort(), toIp,
                 toPort, connection->getConnectionId());
}

void SIPManager::onIncomingData(const char* data, int length, int transport, uint32_t remoteIp, int remotePort,
                                uint32_t localIp, int localPort) {
    int connectionId = -1;
    // Stream data gets the id of the connection it came on, or -1 when none is found.
    if (transport != TRANSPORT_UDP)
        if (UniRef<SIPRFC2616Connection> c = findConnection(remoteIp, remotePort, transport == TRANSPORT_TLS))
            connectionId = c->getConnectionId();
    dispatchData(data, length, transport, remoteIp, remotePort, localIp, localPort, connectionId);
}

void SIPManager::dispatchData(const char* data, int length, int transport, uint32_t remoteIp, int remotePort,
                              uint32_t localIp, int localPort, int connectionId) {
    // Checks the start line cheaply before parsing. Filler is dropped, the two bot user agents
    // named below are ignored, and invalid requests are answered. Everything else goes to
    // routeIncoming.
    if (m_stopping || !data || length <= 0) return;
    std::string_view text(data, static_cast<size_t>(length));
    size_t first = 0;
    while (first < text.size() && !isSignificant(static_cast<unsigned char>(text[first]))) ++first;
    // Keep-alives (CR LF) and other filler.
    if (first == text.size()) return;
    text.remove_prefix(first);
    if (transport == TRANSPORT_UDP && localIp == 0)
        localIp = m_config.bindAddress ? 0 : NetUtils::getBestInterface(remoteIp);
    if (m_log->isDebugEnabled())
        m_log->debug("INCOMING DATA from %u.%u.%u.%u:%d (%d bytes)", remoteIp >> 24, (remoteIp >> 16) & 0xFF,
                     (remoteIp >> 8) & 0xFF, remoteIp & 0xFF, remotePort, length);
    const size_t lineEnd = text.find_first_of(std::string_view("\0\r\n", 3));
    // Data with no line end, a NUL before the first line end, or a first line under 8 bytes is
    // dropped. Example: a bare "SIP/2.0" has 7 bytes.
    if (lineEnd == std::string_view::npos || text[lineEnd] == '\0' || lineEnd < 8) return;
    std::string_view line = text.substr(0, lineEnd);
    // Blanks after the version do not make it another kind of line: the
    // parser reads such a request, which is then answered like any other.
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
    // A request line ends in the seven bytes "SIP/2.0" and also needs a space. Any other line must
    // begin with "SIP/" to be a status line.
    const bool requestLine = line.size() >= 7 && startsWithIgnoreCase(line.substr(line.size() - 7), "SIP/");
    if (requestLine) {
        if (line.find(' ') == std::string_view::npos) return;
    } else if (!startsWithIgnoreCase(line, "SIP/")) {
        return;
    }
    UniRef<SIPMessage> message(SIPMessage::createFromText(this, text));
    if (!message) return;
    message->remoteAddress = remoteIp;
    message->remotePort = remotePort;
    message->localAddress = localIp;
    message->localPort = localPort;
    if (transport != TRANSPORT_UDP) message->connectionId = connectionId;
    // Requests from these two user agents are dropped without an answer.
    if (message->isRequest() && containsIgnoreCase(message->getUserAgent().view(), "scanner")) return;
    if (message->isRequest() && containsIgnoreCase(message->getUserAgent().view(), "sipcli")) return;
    if (m_log->isEnabled(UniLogger::WARN)) {
        UniStrBuf summary;
        message->appendSummary(summary);
        char tail[128];
        // The address tail is cut short by snprintf if it would pass 128 bytes.
        std::snprintf(tail, sizeof tail, " %s --> %s [received]", endpointText(remoteIp, remotePort).c_str(),
                      endpointText(localIp, localPort).c_str());
        UniStr logLine(summary.view());
        logLine.append(tail);
        if (m_log->isDebugEnabled()) {
            logLine.append("\n");
            logLine.append(UniRedact::redact(text));
            m_log->debug(logLine);
        } else {
            m_log->info(logLine);
        }
    }
    if (!message->isValid()) {
        // An invalid request gets an error answer. An invalid response is dropped.
        if (message->isRequest()) answerUnservable(message.get(), message->getInvalidReason());
        return;
    }
    // Requests missing To, From or Call-ID get a 400 even when the parser accepted them.
    if (message->isRequest() && (!message->hasField(SIP_HDR_TO) || !message->hasField(SIP_HDR_FROM) ||
                                 !message->hasField(SIP_HDR_CALL_ID))) {
        answerUnservable(message.get(), "missing header");
        return;
    }
    routeIncoming(message.get());
}

bool SIPManager::answerUnservable(SIPMessage* message, const char* reason) {
    auto* request = static_cast<SIPRequest*>(message);
    // Without a Via and a CSeq no answer can find its way back; an ACK
    // is never answered.
    if (request->getMethod() == SIPMethodMask::ACK || !topViaOf(request) || request->getCSeqNumber() < 0) return false;
    // The parser's version reason gives 505. Every other reason gives 400.
    const int code = reason && std::strcmp(reason, "unsupported SIP version") == 0 ? 505 : 400;
    // Stamping the Via makes the error answer go to the packet's actual source.
    stampTopVia(request);
    UniRef<SIPResponse> response(createResponseFor(request, code));
    if (code == 400 && reason) {
        // Example: "missing header" gives the phrase "Bad Request (missing header)".
        UniStr phrase("Bad Request (");
        phrase.append(reason);
        phrase.append(")");
        response->setReasonPhrase(phrase);
    }
    return sendStatelessResponse(request, response.get());
}

// Picks the thread for a message. It goes to the owning call's queue when a call can be found
// through the dialog or the transaction, and to the endpoint otherwise.
void SIPManager::routeIncoming(SIPMessage* message) {
    UniRef<TlcCall> call;
    const int side = message->isRequest() ? SIDE_REQUEST : SIDE_RESPONSE;
    if (UniRef<SIPDialog> dialog = findDialogForMessage(message, side)) {
        // A dialog being ended tells its call IDLE right after its BYE: the
        // answers to it complete their transactions on the endpoint's
        // thread, not in the queue of a call that takes nothing more.
        if (side == SIDE_RESPONSE && dialog->getTermCause() != 0) {
            postIncoming(message);
            return;
        }
        call = findCallForDialog(dialog.get());
    }
    // A dialog the call's thread made from a 1xx may not have its call yet:
    // the 2xx right behind must still go to that thread, ahead of its BYE.
    if (!call)
        if (UniRef<SIPTransaction> t = findTransaction(message, false)) call = findCallForTransaction(t.get());
    if (!call) {
        postIncoming(message);
        return;
    }
    if (call->getState() == TlcCall::CALLSTATE_IDLE) {
        // The call takes nothing more, but an answer still completes its
        // transaction (the BYE that ended the call), on the endpoint's
        // thread.
        if (side == SIDE_RESPONSE && findTransaction(message, false, SIPTransaction::ROLE_CLIENT)) {
            postIncoming(message);
            return;
        }
        m_log->debug("Dropping a message for an idle call.");
        return;
    }
    postToCall(call.get(), message, SIP_onNewSIPMessage);
}

void SIPManager::readDatagrams(DSocketUDP* udp) {
    // On the reader's stack, as the reader owns it alone.
    char buffer[kUdpReadBuffer];
    const int sipPort = m_config.sipPort;
    const int port = getSignalingPort();
    for (;;) {
        sockaddr_storage from{};
        // One byte of the buffer is left out of the read.
        iovec iov{buffer, sizeof buffer - 1};
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in_pktinfo))];
        msghdr msg{};
        msg.msg_name = &from;
        msg.msg_namelen = sizeof from;
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
        const ssize_t n = recvmsg(udp->getDescriptor(), &msg, MSG_DONTWAIT);
        // Reading goes on without blocking until no datagram is left or the read fails.
        if (n < 0) return;
        // Truncated datagrams are skipped.
        if (msg.msg_flags & MSG_TRUNC) continue;
        uint32_t remote = 0;
        int remotePort = 0;
        if (from.ss_family == AF_INET) {
            const auto* in = reinterpret_cast<const sockaddr_in*>(&from);
            remote = ntohl(in->sin_addr.s_addr);
            remotePort = ntohs(in->sin_port);
            // A zero source port ends this round of reading.
            if (remotePort == 0) return;
        }
        bool haveDestination = false;
        uint32_t local = 0;
        int localPort = 0;
        for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
            if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
                in_pktinfo info;
                std::memcpy(&info, CMSG_DATA(c), sizeof info);
                local = ntohl(info.ipi_addr.s_addr);
                haveDestination = true;
            }
        }
        if (haveDestination) {
            // The packet info carries no port: the socket's own is where it
            // arrived.
            localPort = udp->getLocalPort();
            // Only datagrams arriving on the signalling port or the port just above it are passed
            // on.
            if (localPort != port && localPort != port + 1) continue;
        } else if (sipPort != -1) {
            // Without packet information, datagrams are dropped unless sipPort is -1.
            continue;
        }
        if (local == 0 && m_config.bindAddress) local = m_config.bindAddress;
        // Datagrams never carry a connection id.
        dispatchData(buffer, static_cast<int>(n), TRANSPORT_UDP, remote, remotePort, local, localPort, -1);
    }
}

// The reader thread. Each round it drains closed connections, sweeps and collects live ones, polls
// the wake descriptor, the UDP socket and every connection, then reads whatever is ready. It
// repeats until a stop is requested.
void SIPManager::run() {
    std::vector<pollfd> fds;
    std::vector<UniRef<SIPRFC2616Connection>> polled;
    uint32_t alive = UniTime::currentTimeMillis();
    while (!isStopRequested()) {
        const uint32_t now = UniTime::currentTimeMillis();
        drainClosedConnections();
        fds.clear();
        polled.clear();
        fds.push_back({m_wakeFd, POLLIN, 0});
        DSocketUDP* udp = m_udpSocket;
        // A missing UDP socket takes a -1 slot, which poll ignores, so connections always start at
        // index 2.
        fds.push_back({udp ? udp->getDescriptor() : -1, POLLIN, 0});
        const int deadline = sweepConnections(now, polled);
        for (auto& c : polled) {
            DSocketTCPClient* s = c->getSocket();
            fds.push_back({s ? s->getDescriptor() : -1, POLLIN, 0});
        }
        // Data, a wake or the next connection deadline; the liveness line
        // bounds the sleep (a connection's use ending sets no deadline).
        int waitMs = std::max(0, m_readerLimits.aliveLogMs - static_cast<int>(now - alive)) + 1;
        if (deadline >= 0) waitMs = std::min(waitMs, deadline);
        const int ready = poll(fds.data(), fds.size(), waitMs);
        const uint32_t after = UniTime::currentTimeMillis();
        // Unsigned subtraction keeps the interval right across a wrap of the millisecond clock.
        if (after - alive > static_cast<uint32_t>(m_readerLimits.aliveLogMs)) {
            m_log->debug("SIPMonitor: [%lu] Reader is alive.", UniThread::currentThreadId());
            alive = after;
        }
        if (ready < 0) {
            if (errno != EINTR) {
                m_log->warn("Socket error, errno: %d", errno);
                UniThread::sleepMillis(kReaderIdleSleepMs);
            }
            continue;
        }
        // A timeout only loops back, and sweepConnections then acts on the deadlines that passed.
        if (ready == 0) continue;
        if (fds[0].revents) {
            uint64_t count;
            // Reads the wake count back out so the next poll does not return at once.
            [[maybe_unused]] ssize_t n = ::read(m_wakeFd, &count, sizeof count);
        }
        for (size_t i = 0; i < polled.size(); ++i)
            if (fds[i + 2].revents) polled[i]->readAvailable();
        if (udp && fds[1].revents) readDatagrams(udp);
    }
    m_log->info("SIPManager: Exiting");
}
