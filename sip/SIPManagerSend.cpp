// Sending requests and responses: the next-hop choice, the per-destination
// copy and the small builders of local identity and standard fields.
#include <unistd.h>

#include <string>

#include "base/logging/UniLogger.h"
#include "base/logging/UniRedact.h"
#include "base/strings/UniStrBuf.h"
#include "net/sockets/NetUtils.h"
#include "sip/RFC3263.h"
#include "sip/SIPAuth.h"
#include "sip/SIPHeaderFieldURI.h"
#include "sip/SIPHeaderFieldVia.h"
#include "sip/SIPManager.h"
#include "sip/SIPMessageSDP.h"
#include "sip/SIPMethodMask.h"
#include "sip/SIPRFC2616Connection.h"
#include "sip/SIPRequest.h"
#include "sip/SIPResponse.h"
#include "sip/SIPRouteSet.h"
#include "sip/SIPText.h"
#include "sip/SIPTransaction.h"
#include "sip/TlcRegClientLocalSIP.h"
#include "telephony/call/TlcEndpoint.h"
#include "telephony/call/TlcEpConfig.h"

namespace {

// Sends SIP requests and responses, and builds the local identity and the standard fields they
// carry. sendRequest completes the caller's request (Via branch, endpoint id, signature, forced
// Route, Content-Length) and picks the next hop. It takes destination addresses from a cached
// address, from an existing connection, or from RFC 3263 resolution with an outbound-proxy
// fallback, and chooseDestinations narrows them to one, or to all of them in a UDP-only fallback.
// Each destination gets a clone with its own addresses and rewritten Via, Contact and SDP, which
// may be moved between UDP and TCP and is sent with a client transaction except for ACK, CANCEL
// and retransmissions. The constants configure the DNS client that getDNSClient creates lazily.
constexpr int kDnsPort = 53;
constexpr int kDnsCacheLimit = 16384;
constexpr int kDnsHostsLimit = 1024;

// Only dotted IPv4 hosts are treated as local placeholders to rewrite below; a host name is left
// as the caller set it.
bool isDotted(const UniStrAbstract& host) { return NetUtils::isIPv4Address(host.c_str()); }

bool paramIs(const URI& uri, const char* name, const char* value) {
    // The value is compared ignoring case, so transport=TLS counts as tls.
    return siptext::equalsIgnoreCase(uri.getParameter(name).view(), value);
}

// A URI is secure when its scheme is "sips" or it asks for TLS.
bool isSecureURI(const URI& uri) {
    return siptext::equalsIgnoreCase(uri.getScheme().view(), "sips") || paramIs(uri, "transport", "tls");
}

// The next hop of a secure request stays secure: sips, never UDP.
void makeSecure(URI& uri) {
    uri.setScheme("sips");
    // A UDP transport is dropped rather than replaced, which leaves the reliable transport to
    // resolution.
    if (paramIs(uri, "transport", "udp")) uri.removeParameter("transport");
}

template <class Field>
UniRef<Field> fieldOf(SIPMessage* message, int id) {
    UniRef<SIPHeaderField> field(message->getField(id));
    // dynamic_cast yields null for an absent field or a field of another class, and callers test
    // the result.
    return UniRef<Field>::retain(dynamic_cast<Field*>(field.get()));
}

UniStr summaryOf(SIPMessage* message) {
    UniStrBuf out;
    message->appendSummary(out);
    return UniStr(out);
}

}  // namespace

// --- sendRequest. ---

int SIPManager::sendRequest(SIPRequest* request, TlcCall* call, bool* allTls) {
    // allTls starts false, so every early return leaves it false.
    if (allTls) *allTls = false;
    if (!request) return SEND_NO_MESSAGE;
    const int method = request->getMethod();
    UniRef<SIPHeaderField_Via> via = fieldOf<SIPHeaderField_Via>(request, SIP_HDR_VIA);
    if (!via) {
        m_log->error("Cannot send a request that does not contain a \"Via\" field. Request not sent.");
        return -1;
    }
    // A missing branch is generated, except for CANCEL: its branch has to equal the one of the
    // request it cancels, so the CANCEL is refused instead.
    if (via->getBranch().isEmpty()) {
        if (method == SIPMethodMask::CANCEL) {
            m_log->error("Cannot send a CANCEL request that does not contain a branch parameter. Request not sent.");
            return -1;
        }
        via->generateBranch();
    }
    // This is done once on the caller's request, so every copy made below carries the endpoint id
    // and the signature.
    addEndpointID(request);
    if (m_auth) m_auth->signRequest(request);

    // With forced routing, a request that has no Route gets one loose-routing Route to the
    // outbound proxy; an existing Route set is kept.
    if (m_config.outboundProxyEnabled && m_config.forceRouting && !request->hasField(SIP_HDR_ROUTE)) {
        URI proxy = makeOutboundProxyURI();
        proxy.addParameter("lr", "");
        SIPRouteSet set;
        set.add(proxy);
        UniRef<SIPHeaderField_routeset> route(new SIPHeaderField_routeset(SIP_HDR_ROUTE, set));
        request->addField(route.get());
    }
    if (!request->hasField(SIP_HDR_CONTENT_LENGTH)) {
        UniRef<SIPHeaderField_integer> length(
            new SIPHeaderField_integer(SIP_HDR_CONTENT_LENGTH, request->getBodyText().length()));
        request->addField(length.get());
    }

    // The next hop. Whether the request is secure is decided here once, by
    // its Request-URI, and kept whatever the target becomes.
    const URI requestURI = request->getRequestURI();
    const bool secure = isSecureURI(requestURI);
    URI target = requestURI;
    if (request->isLooseRouting()) {
        UniRef<SIPHeaderField_routeset> route = fieldOf<SIPHeaderField_routeset>(request, SIP_HDR_ROUTE);
        if (route && route->getRouteSet().getCount() > 0) {
            target = route->getRouteSet().getAt(0);
            if (secure) makeSecure(target);
        }
    }
    if (m_rportEnabled) via->setParam("rport", "");

    // Destination addresses.
    UniIPAndPortArray addresses;
    bool allowNewConnection = true;
    bool resolved = false;
    bool known = false;
    int offered = 0;  // the transports the server's NAPTR records name
    // A retransmission with a cached address goes straight to sendMessage: no copy, no Via rewrite
    // and no new transaction. Without a cached address it is resolved like a new request.
    if (request->retransmitted) {
        if (request->remoteAddress != 0) {
            if (m_log->isDebugEnabled())
                m_log->debug("sendRequest(): Retransmitting request using cached network address %s:%d for URI \"%s\".",
                             dotted(request->remoteAddress).c_str(), request->remotePort, target.toString().c_str());
            return sendMessage(request, true, target.getHost());
        }
        m_log->warn("sendRequest(): Resolving URI \"%s\" before retransmitting request.", target.toString().c_str());
    }
    // An authentication retry reuses the first attempt's address with the Via's transport, so the
    // answer to the challenge reaches the same server.
    if (request->authRetry && request->remoteAddress != 0) {
        if (m_log->isDebugEnabled())
            m_log->debug("sendRequest(): Retrying authentication using cached network address %s:%d for URI \"%s\".",
                         dotted(request->remoteAddress).c_str(), request->remotePort, target.toString().c_str());
        addresses.add(UniIPAndPort(request->remoteAddress, request->remotePort,
                                   UniIPAndPort::parseTransport(via->getTransport())));
        known = true;
    } else {
        // An ACK or CANCEL follows its INVITE onto the INVITE's connection
        // (RFC 3261 9.1, 17.1.1.3): a fresh resolution could pick another
        // transport, for example UDP after a large INVITE moved to TCP.
        UniRef<SIPRFC2616Connection> c;
        if (method == SIPMethodMask::ACK || method == SIPMethodMask::CANCEL)
            c = findConnectionById(request->connectionId);
        // Otherwise, when the endpoint has a gatekeeper, an existing connection for the request is
        // looked up.
        if (!c && m_endpoint && m_endpoint->getGatekeeper()) c = findConnectionFor(request);
        if (c) {
            addresses.add(UniIPAndPort(c->getRemoteIP(), c->getRemotePort(),
                                       c->isSecure() ? UniIPAndPort::TRANSPORT_TLS : UniIPAndPort::TRANSPORT_TCP));
            // A found connection fixes the destination, and sendMessage may not open another one.
            allowNewConnection = false;
            known = true;
        }
    }
    if (!known) {
        const int mask = (m_useUDP ? kRFC3263UDP : 0) | (m_useTCP ? kRFC3263TCP : 0) | (m_useTLS ? kRFC3263TLS : 0);
        // Resolution counts only when it succeeds and yields at least one address.
        resolved =
            performRFC3263Procedure(m_log, getDNSClient(), mask, target, addresses, &offered) && addresses.size() > 0;
        if (!resolved) {
            m_log->error("sendRequest(): Cannot resolve target URI \"%s\".", target.toString().c_str());
            // Only when an outbound proxy is enabled is it tried as the target, kept secure if the
            // request is secure.
            if (m_config.outboundProxyEnabled) {
                target = makeOutboundProxyURI();
                if (secure) makeSecure(target);
                resolved = performRFC3263Procedure(m_log, getDNSClient(), mask, target, addresses, &offered) &&
                           addresses.size() > 0;
                if (resolved)
                    m_log->warn("sendRequest(): Using configured remote proxy \"%s\".", target.toString().c_str());
                else
                    m_log->error("sendRequest(): Cannot resolve configured remote proxy \"%s\".",
                                 target.toString().c_str());
            }
        }
        if (m_log->isDebugEnabled()) {
            if (resolved) {
                m_log->debug("URI \"%s\" resolves as:", target.toString().c_str());
                for (int i = 0; i < addresses.size(); ++i)
                    m_log->debug("  Addr[%d]: %s", i, addresses.get(i).toString().c_str());
            } else {
                m_log->debug("Failed to resolve URI \"%s\".", target.toString().c_str());
            }
        }
        // After a failure no partial addresses are passed on to chooseDestinations.
        if (!resolved) addresses.removeAll();
    }

    bool guessed = false;
    std::vector<UniIPAndPort> destinations = chooseDestinations(addresses, request, target, secure, &guessed);
    // No usable destination: the log adds a likely reason, checked in order, or none. Example: TLS
    // off with a sips Request-URI gives " (TLS is disabled)".
    if (destinations.empty()) {
        const bool udpParam = paramIs(requestURI, "transport", "udp");
        const bool tlsParam = paramIs(requestURI, "transport", "tls");
        const char* reason = "";
        if (m_useUDP && m_useTCP && m_useTLS) {
            if (secure && udpParam) reason = " (UDP transport not allowed in SIPS URI)";
        } else if (!m_useTLS && (secure || tlsParam)) {
            reason = " (TLS is disabled)";
        } else if (!m_useUDP && !m_useTCP && siptext::equalsIgnoreCase(target.getScheme().view(), "sip")) {
            reason = " (TCP and UDP are disabled)";
        }
        m_log->error("Cannot resolve destinations for URI \"%s\"%s.", target.getHost().c_str(), reason);
        return -1;
    }

    // One copy per destination.
    const UniStr domain = target.getHost();
    const bool targetForcesUdp = paramIs(target, "transport", "udp");
    const bool targetAsksTls = paramIs(target, "transport", "tls");
    bool tlsEverywhere = true;
    int result = -1;
    for (size_t index = 0; index < destinations.size(); ++index) {
        const UniIPAndPort& destination = destinations[index];
        // A secure request is always sent as TLS, even to an entry listed as TCP, which
        // chooseDestinations accepts for secure requests.
        UniStr protocol(secure ? "TLS" : UniIPAndPort::getTransportName(destination.getTransport()));

        uint32_t local = m_config.bindAddress;
        // A configured bind address wins. Otherwise the interface that routes to the destination
        // is used; when none is found, 0 is logged and sending goes on.
        if (local == 0) {
            local = NetUtils::getBestInterface(destination.getAddress());
            if (local == 0)
                m_log->warn("%sCannot find a valid ip address that matches remote IP %s.",
                            summaryOf(request).c_str(), dotted(destination.getAddress()).c_str());
        }
        // The NAT address, when set, is what From, Via, Contact and SDP advertise instead of the
        // local address.
        const UniStr signalling = dotted(m_config.natAddress ? m_config.natAddress : local);

        // The From host names this side for the whole transaction: set it
        // on the caller's request before copying, so that the request, its
        // CANCEL and its ACK all carry the same From.
        if (UniRef<SIPHeaderField_ToFrom> from = fieldOf<SIPHeaderField_ToFrom>(request, SIP_HDR_FROM)) {
            URI uri = from->getURI();
            // Only a From with no user or with a dotted host is rewritten; a From that names a
            // domain stays as it is.
            if (uri.getUser().isEmpty() || isDotted(uri.getHost())) {
                uri.setHost(signalling);
                from->setURI(uri);
            }
        }

        UniRef<SIPRequest> copy(static_cast<SIPRequest*>(request->clone()));
        copy->localAddress = local;
        // The local port follows secure, not the destination's transport, so a copy that is not
        // secure reports the plain signaling port.
        copy->localPort = secure ? getSignalingPortTLS() : getSignalingPort();
        copy->remoteAddress = destination.getAddress();
        copy->remotePort = destination.getPort();
        if (m_log->isDebugEnabled())
            m_log->debug("Fork[%d]: using local=%s:%d, remote=%s:%d, protocol=%s, local signaling IP: %s.",
                         static_cast<int>(index), dotted(local).c_str(), copy->localPort,
                         dotted(copy->remoteAddress).c_str(), copy->remotePort, protocol.c_str(), signalling.c_str());

        // The SDP connection address becomes the signaling address; the session is stored back
        // with setSDP and released with sipReleaseSDP.
        if (SDPDescSession* sdp = copy->getSDP()) {
            sipSetSDPAddress(sdp, signalling);
            copy->setSDP(sdp);
            sipReleaseSDP(sdp);
        }

        UniRef<SIPHeaderField_Via> copyVia = fieldOf<SIPHeaderField_Via>(copy.get(), SIP_HDR_VIA);
        if (isDotted(copyVia->getHost())) copyVia->setHost(signalling);
        // Copies after the first get a new branch, so each one is a transaction of its own; CANCEL
        // keeps the branch it shares with its INVITE.
        if (index > 0 && method != SIPMethodMask::CANCEL) copyVia->generateBranch();
        copyVia->setTransport(protocol);
        // With mutual TLS the Via carries alias, which asks the peer to reuse this connection for
        // requests in the other direction.
        if (protocol.equals("TLS") && (m_config.securityFlags & SEC_MUTUAL)) copyVia->setParam("alias", "");

        UniRef<SIPHeaderField_uri> contact = fieldOf<SIPHeaderField_uri>(copy.get(), SIP_HDR_CONTACT);
        bool contactAsksTcp = false;
        if (contact) {
            URI uri = contact->getURI();
            // The Contact host is replaced only when it is a dotted address that differs from the
            // signaling address.
            const bool hostChanged = isDotted(uri.getHost()) && uri.getHost().view() != signalling.view();
            if (hostChanged) uri.setHost(signalling);
            // For INVITE the Contact names the transport: transport=tcp over TCP. Over TLS, a
            // Contact that is not sip (such as sips) gets transport=tcp, and a sip Contact gets
            // transport=tls unless the target already asks for TLS.
            if (method == SIPMethodMask::INVITE) {
                if (protocol.equals("TCP")) {
                    uri.addParameter("transport", "tcp");
                    contactAsksTcp = true;
                } else if (protocol.equals("TLS")) {
                    if (!siptext::equalsIgnoreCase(uri.getScheme().view(), "sip"))
                        uri.addParameter("transport", "tcp");
                    else if (!targetAsksTls)
                        uri.addParameter("transport", "tls");
                }
            }
            // setURI is called only when the host or the transport parameter may have changed.
            if (hostChanged || method == SIPMethodMask::INVITE) contact->setURI(uri);
        }

        // TCP that neither the URI nor DNS fixed (the heuristic's choice, or
        // the size rule's below) gives way to UDP when no connection can be
        // made: the peer may listen on UDP only.
        bool udpFallback = guessed && !secure && protocol.equals("TCP");
        // RFC 3261 18.1.1: a request above 1300 bytes goes over TCP unless
        // the next hop was pinned to UDP, TCP is off here, or the server
        // lists its transports without TCP. Either way the log says which.
        int length = copy->toString(false).length();
        // kMaxUdpMessage is compared with the serialized length of the copy, without the body, as
        // toString(false) gives it.
        if (protocol.equals("UDP") && length > kMaxUdpMessage) {
            const char* staying = nullptr;
            // A Request-URI pinned to UDP logs its own warning and leaves staying null, so that
            // warning is the only one.
            if (targetForcesUdp) {
                m_log->warn("%s Message is %d bytes long. Skipping mandatory switch to TCP due to forced transport "
                            "param in RURI.",
                            summaryOf(copy.get()).c_str(), length);
            } else if (!m_useTCP) {
                staying = "TCP is disabled";
            } else if (offered != 0 && !(offered & kRFC3263TCP)) {
                staying = "the server's NAPTR records offer no TCP";
            } else {
                // The switch to TCP also sets udpFallback, so a refused TCP connection can still
                // go back to UDP below.
                protocol = "TCP";
                udpFallback = true;
                copyVia->setTransport(protocol);
                m_log->info("%s Message is %d bytes long. Switching from UDP to TCP", summaryOf(copy.get()).c_str(),
                            length);
                length = copy->toString(false).length();
            }
            if (staying)
                m_log->warn("%s Message is %d bytes long. Staying on UDP: %s.", summaryOf(copy.get()).c_str(), length,
                            staying);
        }
        // A destination keeps its own port (an SRV port included); only a
        // missing one falls back to the target's.
        if (destination.getPort() < 1) copy->remotePort = target.getPort();

        UniRef<SIPTransaction> transaction;
        // ACK and CANCEL get no client transaction, and neither does a retransmission that had to
        // be resolved again.
        if (!copy->retransmitted && method != SIPMethodMask::ACK && method != SIPMethodMask::CANCEL) {
            transaction = UniRef<SIPTransaction>(new SIPTransaction(this, copy.get(), SIPTransaction::ROLE_CLIENT));
            if (call) bindCallTransaction(call, transaction.get());
            std::lock_guard<UniMutex> lock(m_transactionMutex);
            // The list holds its own reference, taken together with the insertion under
            // m_transactionMutex, so the transaction outlives the local handle.
            transaction->addRef();  // the list's
            addTransaction(transaction.get());
        }

        result = sendMessage(copy.get(), allowNewConnection, domain);
        // The UDP retry happens only when the connection was refused, TCP was chosen without the
        // URI or DNS fixing it, UDP is enabled, and the destination was not tied to an existing
        // connection.
        if (result == SEND_CONNECT_REFUSED && udpFallback && m_useUDP && allowNewConnection) {
            // Nothing went out: the copy, its Contact and its transaction
            // move to UDP, with the same branch.
            m_log->warn("%s No TCP connection to %s:%d. Sending over UDP.", summaryOf(copy.get()).c_str(),
                        dotted(copy->remoteAddress).c_str(), copy->remotePort);
            protocol = "UDP";
            copyVia->setTransport(protocol);
            if (contactAsksTcp) {
                URI uri = contact->getURI();
                uri.removeParameter("transport");
                contact->setURI(uri);
            }
            // Setting connectionId to -1 detaches the copy from the refused connection before it
            // is sent again.
            copy->connectionId = -1;
            if (transaction) transaction->followTransport();
            result = sendMessage(copy.get(), allowNewConnection, domain);
        }
        // A copy counts as TLS only if it was sent and its connection, looked up by id, is secure.
        if (result >= 0 && allTls) {
            UniRef<SIPRFC2616Connection> connection = findConnectionById(copy->connectionId);
            tlsEverywhere = tlsEverywhere && connection && connection->isSecure();
        }
        // The caller's request remembers where it went: a later
        // retransmission or authentication retry of it needs no resolution.
        request->localAddress = copy->localAddress;
        request->localPort = copy->localPort;
        request->remoteAddress = copy->remoteAddress;
        request->remotePort = copy->remotePort;
        request->connectionId = copy->connectionId;
        // The caller's Via records the transport actually used, for example TCP after the size
        // switch.
        via->setTransport(copyVia->getTransport());
    }
    // allTls is true only when the last send succeeded and every copy that was sent went over a
    // secure connection.
    if (allTls) *allTls = tlsEverywhere && result >= 0;
    return result;
}

std::vector<UniIPAndPort> SIPManager::chooseDestinations(const UniIPAndPortArray& addresses, SIPRequest* request,
                                                         const URI& target, bool secure, bool* guessed) {
    const bool targetSecure = isSecureURI(target);
    int tls = -1, tcp = -1, udp = -1, unknown = -1;
    // One pass records the first index of each kind and stops once all four are found. For a
    // secure request a TCP entry counts as TLS, and a secure target takes no plain TCP or UDP
    // entry.
    for (int i = 0; i < addresses.size() && (tls < 0 || tcp < 0 || udp < 0 || unknown < 0); ++i) {
        const int kind = addresses.get(i).getTransport();
        if (tls < 0 && m_useTLS &&
            (kind == UniIPAndPort::TRANSPORT_TLS || (secure && kind == UniIPAndPort::TRANSPORT_TCP))) {
            tls = i;
        } else if (tcp < 0 && m_useTCP && !targetSecure && kind == UniIPAndPort::TRANSPORT_TCP) {
            tcp = i;
        } else if (udp < 0 && m_useUDP && !targetSecure && kind == UniIPAndPort::TRANSPORT_UDP) {
            udp = i;
        } else if (unknown < 0 && kind != UniIPAndPort::TRANSPORT_UDP && kind != UniIPAndPort::TRANSPORT_TCP &&
                   kind != UniIPAndPort::TRANSPORT_TLS) {
            unknown = i;
        }
    }
    if (guessed) *guessed = false;
    std::vector<UniIPAndPort> out;
    // The preference is TLS, then TCP, then UDP, and exactly one address is returned. Example:
    // [UDP a, TCP b] with TCP enabled gives b.
    const int chosen = tls >= 0 ? tls : tcp >= 0 ? tcp : udp;
    if (chosen >= 0) {
        out.push_back(addresses.get(chosen));
        return out;
    }

    // Nothing of a known kind: give the first address of unknown kind the
    // first transport the request and the settings allow.
    const URI requestURI = request->getRequestURI();
    const bool needTls = secure || paramIs(requestURI, "transport", "tls");
    const bool forceTcp = paramIs(requestURI, "transport", "tcp");
    const bool forceUdp = paramIs(requestURI, "transport", "udp");
    // A transport this stack does not speak (sctp, ws) is refused, never
    // replaced by one it does.
    const bool otherTransport =
        !requestURI.getParameter("transport").isEmpty() && !needTls && !forceTcp && !forceUdp;
    // The first kind the flags allow is chosen. Example: a sip Request-URI with no transport, TCP
    // and UDP on and TLS off gives TCP; a secure request with TLS off gets no kind.
    int kind = UniIPAndPort::TRANSPORT_UNKNOWN;
    if (m_useTLS && secure && !forceTcp && !forceUdp)
        kind = UniIPAndPort::TRANSPORT_TLS;
    else if (m_useTCP && !needTls && !forceUdp)
        kind = UniIPAndPort::TRANSPORT_TCP;
    else if (m_useUDP && !needTls && !forceTcp)
        kind = UniIPAndPort::TRANSPORT_UDP;
    // Only the first address of unknown kind receives the chosen kind, and guessed tells
    // sendRequest that the kind was inferred here.
    if (kind != UniIPAndPort::TRANSPORT_UNKNOWN && unknown >= 0 && !otherTransport) {
        UniIPAndPort address = addresses.get(unknown);
        address.setTransport(kind);
        out.push_back(address);
        if (guessed) *guessed = true;
    }
    // When only UDP is enabled and nothing fits, every address is returned unchanged, whatever the
    // transport settings say.
    if (out.empty() && !otherTransport && m_useUDP && !m_useTCP && !m_useTLS) {
        m_log->warn(
            "RFC-3263 Heuristic: cannot send request using current transport settings. Ignoring transport "
            "configuration.");
        for (int i = 0; i < addresses.size(); ++i) out.push_back(addresses.get(i));
    }
    const int count = static_cast<int>(out.size());
    if (m_log->isDebugEnabled())
        m_log->debug("RFC-3263 Heuristic: added %d destination%s (forking %sabled).", count, count == 1 ? "" : "s",
                     "dis");
    return out;
}


// The result is true when the send returned a non-negative value; no call is bound and no TLS
// result is reported.
bool SIPManager::sendRequestSimple(SIPRequest* request) { return sendRequest(request, nullptr, nullptr) >= 0; }

void SIPManager::sendResponse(SIPResponse* response, SIPRequest* request) {
    if (!response || !request) return;
    // A response goes through the request's transaction when one is found; otherwise it is sent
    // statelessly and the request is logged in redacted form.
    if (UniRef<SIPTransaction> t = findTransaction(request, false)) {
        t->sendResponse(request, response);
        return;
    }
    m_log->warn("Could not find transaction for res: %s", UniRedact::redact(request->toString(false).view()).c_str());
    sendStatelessResponse(request, response);
}

DNSClient* SIPManager::getDNSClient() {
    std::lock_guard<std::mutex> lock(m_dnsLock);
    // The client is created on first use under m_dnsLock, and the manager's unique_ptr owns it, so
    // the returned pointer stays valid while the manager exists.
    if (!m_dns) m_dns = std::make_unique<DNSClient>(0, kDnsPort, 0, 0, kDnsCacheLimit, kDnsHostsLimit);
    return m_dns.get();
}

// --- Local identity. ---

UniStr SIPManager::getBindAddress() { return dotted(m_config.bindAddress); }

UniStr SIPManager::getPublicAddress() { return m_config.natAddress ? dotted(m_config.natAddress) : getBindAddress(); }

UniStr SIPManager::getLocalHostName() {
    char name[256] = {};
    // The host name is used only when it is made of letters, digits, '-' and '.'. An error, an
    // empty name or any other character gives the public address instead.
    if (gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return getPublicAddress();
    for (const char* p = name; *p; ++p) {
        const char c = *p;
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                        c == '.';
        if (!ok) return getPublicAddress();
    }
    return UniStr(name);
}

UniStr SIPManager::getLocalUser(bool whole) {
    const std::string address(m_config.localAddress.c_str());
    if (whole) return UniStr(address.c_str());
    return UniStr(address.substr(0, address.find('@')).c_str());
}

UniStr SIPManager::getIdentityAddress() {
    // The order is the NAT or bind address, then the first configured local IP, then the source
    // address of the default route, then the host name.
    if (m_config.natAddress || m_config.bindAddress) return getPublicAddress();
    if (m_config.localIpAddresses[0]) return dotted(m_config.localIpAddresses[0]);
    // Only the route toward a documentation address is looked up: the
    // source address of the default route.
    constexpr uint32_t kOutside = 0xC6336401;  // 198.51.100.1
    if (const uint32_t routed = NetUtils::getBestInterface(kOutside)) return dotted(routed);
    return getLocalHostName();
}

UniStr SIPManager::getCallIdHost() { return makeLocalURI(URI_KIND_SIP).getHost(); }

URI SIPManager::makeLocalURI(int kind) {
    URI uri;
    uri.setScheme(kind == URI_KIND_SIPS ? "sips" : "sip");
    const std::string address(m_config.localAddress.c_str());
    const size_t at = address.find('@');
    uri.setUser(address.substr(0, at).c_str());
    // Without a registrar domain the identity is the address we listen on,
    // with its port, as Contact has it.
    const bool ownAddress = at == std::string::npos && (!m_config.registrarEnabled || m_config.registrarHost.empty());
    // The host is the domain after '@'; otherwise the registrar host; otherwise this side's
    // identity address.
    if (at != std::string::npos) uri.setHost(address.substr(at + 1).c_str());
    else if (!ownAddress) uri.setHost(m_config.registrarHost.c_str());
    else uri.setHost(getIdentityAddress());
    // A port is written when no registrar is in use or the identity is this side's own address:
    // the plain signaling port for sip, the TLS port for sips and for sip with TLS.
    if (!m_config.registrarEnabled || ownAddress)
        uri.setPort(kind == URI_KIND_SIP ? getSignalingPort() : getSignalingPortTLS());
    if (kind == URI_KIND_SIP_TLS) uri.addParameter("transport", "tls");
    return uri;
}

URI SIPManager::makeOutboundProxyURI() {
    // The same rule as for the registrar: sips when TLS is on and either it is the only transport
    // or the proxy is configured for TLS.
    const bool sips = m_useTLS && ((!m_useUDP && !m_useTCP) || m_config.outboundProxyUseTls);
    URI uri;
    uri.setScheme(sips ? "sips" : "sip");
    uri.setHost(m_config.outboundProxyHost.c_str());
    const int port = getOutboundProxyPort();
    if (port != (sips ? 5061 : 5060)) uri.setPort(port);
    return uri;
}

// A non-zero configured port wins. Otherwise: 5060 when TLS is off, 5061 when TLS is the only
// transport, and with TLS plus another transport 5061 only for a server set up for TLS.
int SIPManager::defaultServerPort(int configured, bool overTls) const {
    if (configured != 0) return configured;
    if (!m_useTLS) return 5060;
    if (m_useUDP || m_useTCP) return overTls ? 5061 : 5060;
    return 5061;
}

int SIPManager::getOutboundProxyPort() {
    return defaultServerPort(m_config.outboundProxyPort, m_config.outboundProxyUseTls);
}

int SIPManager::getRegistrarPort() { return defaultServerPort(m_config.registrarPort, m_config.registrarUseTls); }

int SIPManager::getURITransportKind(const URI& uri) {
    // The scheme is checked first, so a sips URI with transport=tls still counts as sips.
    if (siptext::equalsIgnoreCase(uri.getScheme().view(), "sips")) return URI_KIND_SIPS;
    if (paramIs(uri, "transport", "tls")) return URI_KIND_SIP_TLS;
    return URI_KIND_SIP;
}

// --- Standard header fields. ---

bool SIPManager::addContact(SIPMessage* message, int kind, const char* parameters) {
    // A message that already has a Contact is left unchanged, and false is returned.
    if (!message || message->hasField(SIP_HDR_CONTACT)) return false;
    UniStr host;
    if (m_config.bindAddress != 0 || m_config.natAddress != 0) {
        host = getPublicAddress();
    } else {
        // Over TCP with no configured address, the host is the local side of the connection
        // accepted from the message's remote address and port, with the port cut off.
        if (message->getTransport().equalsIgnoreCase("TCP")) {
            const std::string local = getAcceptedAddress(std::string(dotted(message->remoteAddress).view()) + ":" +
                                                         std::to_string(message->remotePort));
            if (!local.empty()) host = UniStr(local.substr(0, local.find(':')).c_str());
        }
        // Otherwise the message's local address is used, or, when that is 0, the interface that
        // routes to the remote address.
        if (host.isEmpty())
            host = dotted(message->localAddress ? message->localAddress
                                                : NetUtils::getBestInterface(message->remoteAddress));
    }
    UniRef<TlcRegClientLocalSIP> client = findLocalRegClient(message->getFromURI());
    // The user comes from the local client matched by the From URI, or else from the local
    // address.
    const UniStr user = client ? client->getUserName() : getLocalUser(false);

    URI uri;
    uri.setScheme(kind == URI_KIND_SIPS ? "sips" : "sip");
    uri.setUser(user);
    uri.setHost(host);
    uri.setPort(kind == URI_KIND_SIP ? getSignalingPort() : getSignalingPortTLS());
    if (kind == URI_KIND_SIP_TLS) uri.addParameter("transport", "tls");
    else addTransportParam(uri);
    // Extra parameters are appended after a ';' separator. Example: "transport=tcp" plus "ob"
    // gives "transport=tcp;ob".
    if (parameters && *parameters) {
        std::string text(uri.getParameters().view());
        if (!text.empty() && text.back() != ';') text += ';';
        text += parameters;
        uri.setParameters(text.c_str());
    }
    UniRef<SIPHeaderField_Contact> contact(new SIPHeaderField_Contact(user, uri));
    if (message->isRequest() && message->getMethod() == SIPMethodMask::REGISTER)
        contact->setParam("methods", kRegisterMethods);
    if (client && client->getSipTlsMode()) contact->setParam("proxy", "replace");
    message->addField(contact.get());

    UniRef<SIPHeaderField_Via> via = fieldOf<SIPHeaderField_Via>(message, SIP_HDR_VIA);
    if (via && via->getHost().equals("0.0.0.0") && host.view() != "0.0.0.0") via->setHost(host);
    return true;
}

void SIPManager::setAllow(SIPMessage* message) {
    // Every existing Allow field is removed first, so the message ends up with exactly one.
    while (message->removeField(SIP_HDR_ALLOW)) {
    }
    UniRef<SIPHeaderField> allow(new SIPHeaderField(SIP_HDR_ALLOW));
    allow->setValue(kAllow);
    message->addField(allow.get());
}

void SIPManager::removeSupported(SIPMessage* message) {
    while (message->removeField(SIP_HDR_SUPPORTED)) {
    }
}

void SIPManager::setAccept(SIPMessage* message) {
    // Existing Accept values are kept, merged into one field and followed by kAccept and
    // kAcceptToken. Example: "text/plain" becomes "text/plain, " then kAccept, ", " and
    // kAcceptToken.
    std::string text(message->getFieldValues(SIP_HDR_ACCEPT).view());
    while (message->removeField(SIP_HDR_ACCEPT)) {
    }
    if (!text.empty()) text += ", ";
    text += kAccept;
    text += ", ";
    text += kAcceptToken;
    UniRef<SIPHeaderField> accept(new SIPHeaderField(SIP_HDR_ACCEPT));
    accept->setValue(text.c_str());
    message->addField(accept.get());
}

void SIPManager::addUserAgent(SIPMessage* message) {
    // An existing User-Agent is kept; the new value is the product name, a space and the version.
    if (message->hasField(SIP_HDR_USER_AGENT)) return;
    const std::string text = m_config.productName.str() + " " + m_config.productVersion.str();
    UniRef<SIPHeaderField> field(new SIPHeaderField(SIP_HDR_USER_AGENT));
    field->setValue(text.c_str());
    message->addField(field.get());
}

void SIPManager::ensureExpires(SIPMessage* message, int value) {
    // An existing Expires is kept, whatever its value.
    if (message->hasField(SIP_HDR_EXPIRES)) return;
    UniRef<SIPHeaderField_integer> expires(new SIPHeaderField_integer(SIP_HDR_EXPIRES, value));
    message->addField(expires.get());
}

void SIPManager::addTransportParam(URI& uri) {
    // The transport parameter is added only when exactly one of TLS, TCP and UDP is enabled: udp
    // when that one is UDP, tcp otherwise.
    if (static_cast<int>(m_useTLS) + static_cast<int>(m_useTCP) + static_cast<int>(m_useUDP) != 1) return;
    uri.addParameter("transport", m_useUDP ? "udp" : "tcp");
}

void SIPManager::addEndpointID(SIPMessage* message) {
    UniRef<SIPHeaderField> from(message->getField(SIP_HDR_FROM));
    // A From that already has epid keeps it.
    if (!from || from->findParam("epid") >= 0) return;
    UniRef<TlcRegClientLocalSIP> client =
        findLocalRegClient(message->isRequest() ? message->getFromURI() : message->getToURI());
    if (client && !client->getEpid().isEmpty()) from->setParam("epid", client->getEpid());
}
