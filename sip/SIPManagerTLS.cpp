// The manager's TLS side: new outgoing TCP/TLS connections with the
// certificate domain rules, TLS server sessions on accepted connections,
// and the identity of the certificate made when the endpoint has none.

#include <cstring>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <string>

#include "base/logging/UniLogger.h"
#include "base/system/UniRand.h"
#include "base/core/UniRef.h"
#include "base/strings/UniStrBuf.h"
#include "net/auth/AuthCertificate.h"
#include "net/auth/AuthSSPI.h"
#include "net/sockets/DSocketTCPClient.h"
#include "net/sockets/DSocketTCPServer.h"
#include "net/tls/TlsAcceptQueue.h"
#include "sip/SIPManager.h"
#include "sip/SIPMessage.h"
#include "sip/SIPRFC2616Connection.h"
#include "sip/SIPRequest.h"
#include "telephony/call/TlcEndpoint.h"
#include "telephony/call/TlcEpConfig.h"

namespace {

// A certificate name can name a SIP domain: not empty, and no NUL inside
// that would cut it short.
bool namesADomain(const UniStr& name) {
    return !name.isEmpty() && std::strlen(name.c_str()) == static_cast<size_t>(name.length());
}

// 0-9, A-Z, a-z by a draw modulo 62.
char identityCharacter() {
    static constexpr char kAlphabet[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    return kAlphabet[UniRand::secure32() % 62];
}

std::string identityCharacters(size_t count) {
    std::string out;
    out.reserve(count);
    for (size_t i = 0; i < count; ++i) out += identityCharacter();
    return out;
}

bool hasSubjectAltName(AuthCertificate* certificate) {
    X509* x = certificate->getX509();
    return x && X509_get_ext_by_NID(x, NID_subject_alt_name, -1) >= 0;
}

bool startsWith(const std::string& text, const char* prefix) {
    return text.rfind(prefix, 0) == 0;
}

}  // namespace

// --- Outgoing connections. ---

int SIPManager::connectAndSend(SIPMessage* message, const UniStr& host, int port, bool tls, const UniStr& domain) {
    const char* kind = tls ? "TLS" : "TCP";
    if (!message) return SEND_NO_MESSAGE;
    // Rejects an empty host, the unspecified address and any port below 1 before any socket work,
    // so nothing is bound or dialled for a destination that cannot be reached.
    if (host.isEmpty() || host.equals("0.0.0.0") || port < 1) {
        m_log->error("Cannot send data to invalid %s destination %s:%d", kind, host.c_str(), port);
        return SEND_NO_CONNECTION;
    }
    // The text is rendered once here and the same bytes go out whether an existing connection or a
    // new one carries them.
    const UniStr text = message->toString(false);
    // Domain checks apply only to TLS sends with SEC_CHECK_SERVER set; a plain TCP send, or TLS
    // without the flag, never compares certificate names.
    const bool checkDomain = tls && (m_config.securityFlags & SEC_CHECK_SERVER);

    // An open connection of the same kind to that peer carries it, a TLS one
    // only when its certificate named the domain.
    UniRef<SIPRFC2616Connection> existing;
    {
        // The lock covers only the search; the match is retained before the lock is released, so
        // the connection stays referenced after unlocking even if the list changes.
        std::lock_guard<std::mutex> lock(m_connectionsLock);
        for (SIPRFC2616Connection* c : m_connections) {
            // The peer matches only when the host string equals the dotted form of the
            // connection's remote IP, so a host given by name finds no open connection and a new
            // one is dialled.
            if (c->isClosing() || c->isSecure() != tls || c->getRemotePort() != port ||
                !dotted(c->getRemoteIP()).equals(host.c_str()))
                continue;
            // With an empty domain, any open TLS connection to that address and port is reused,
            // whatever its certificate named.
            if (checkDomain && !domain.isEmpty() && !c->hasPeerName(domain.c_str())) continue;
            existing = UniRef<SIPRFC2616Connection>::retain(c);
            break;
        }
    }
    if (existing) {
        // The message records which connection carried it before the write, on both the reuse path
        // and the new-connection path.
        message->connectionId = existing->getConnectionId();
        return writeToConnection(existing.get(), text.data(), text.length());
    }

    m_log->debug("Creating new %s connection to %s:%d (%d bytes)", kind, host.c_str(), port, text.length());
    UniRef<DSocketTCPClient> socket(new DSocketTCPClient());
    // Port 0 leaves the choice of local port to the system. On failure the socket's own error code
    // is returned, not a SEND_ constant.
    if (!socket->bind(m_config.bindAddress, 0)) {
        const int error = socket->getLastError();
        m_log->error("Failed to bind client %s socket to %s (error=%d).", kind, dotted(m_config.bindAddress).c_str(),
                     error);
        return error;
    }
    UniRef<AuthSSPI> session;
    if (tls) {
        // The chain and the host name are always checked: against the
        // send's domain, or the address when there is none.
        session = UniRef<AuthSSPI>(new AuthSSPI(AuthSSPI::ROLE_CLIENT, "TLS", host.c_str()));
        session->setExpectedPeerName(domain.isEmpty() ? host.c_str() : domain.c_str());
        if ((m_config.securityFlags & SEC_MUTUAL) && m_config.clientCertificate) {
            // The key object goes in as the chain argument only when it exists and does not match
            // the client certificate; otherwise nullptr is passed.
            AuthCertificate* chain =
                m_config.clientKey && !m_config.clientKey->matches(m_config.clientCertificate) ? m_config.clientKey
                                                                                                : nullptr;
            if (!session->setCertificate(m_config.clientCertificate, chain)) {
                m_log->error("Failed to set TLS certificates for mutual authentication. %s",
                             session->getLastErrorText());
                return SEND_TLS_FAILED;
            }
        }
        // Without checkDomain the session accepts any peer; with it, the default check is applied
        // against the expected name set above.
        session->setPeerCheck(checkDomain ? AuthSSPI::PEER_CHECK_DEFAULT : AuthSSPI::PEER_CHECK_ANY);
        socket->setAuth(session.get());
    }
    // The timeout is read atomically on each call, so a change takes effect on the next connect.
    if (!socket->connect(host.c_str(), port, m_connectTimeoutMs.load())) {
        const int error = socket->getLastError();
        char line[256];
        std::snprintf(line, sizeof line, "Failed to connect to %s:%d_%s (%d bytes). DSocketError=%d.", host.c_str(),
                      port, kind, text.length(), error);
        std::string out = line;
        int result = SEND_CONNECT_FAILED;
        // A refused connect wins over a TLS error. Any other failure on a TLS send adds the
        // session's error text and becomes SEND_TLS_FAILED. A plain TCP failure stays
        // SEND_CONNECT_FAILED.
        if (error == DSocket::ERR_CONNECT) {
            result = SEND_CONNECT_REFUSED;
        } else if (session) {
            out += " AuthSSPI: ";
            out += session->getLastErrorText();
            out += ".";
            result = SEND_TLS_FAILED;
        }
        m_log->error("%s", out.c_str());
        // The session is detached from the socket before both local references are dropped on
        // return.
        socket->setAuth(nullptr);
        return result;
    }
    socket->setBlocking(true);
    UniRef<SIPRFC2616Connection> connection(new SIPRFC2616Connection(this, socket.get()));
    // The same rule appears in acceptConnection: when neither a TCP nor a TLS server socket is
    // configured, the new connection's use count is adjusted this way.
    if (!m_config.tcpServerSocket && !m_config.tlsServerSocket) connection->adjustUseCount(false);
    // Drops this function's reference to the socket now that the connection has been built on it.
    socket = nullptr;

    // The domain rules run before onConnected, so a refused connection is closed without ever
    // being announced or written to.
    if (checkDomain) {
        const int refused = tlsChecksFailed(connection.get(), message, host, port, domain);
        if (refused) return refused;
    }
    onConnected(connection.get());
    message->connectionId = connection->getConnectionId();
    return writeToConnection(connection.get(), text.data(), text.length());
}

// The domain rules on a new TLS connection: 0 when it may carry the
// message, else SEND_TLS_FAILED with the connection closed. Stricter than
// the flags alone: a server without a certificate, or whose certificate
// does not name the domain, never gets the message.
int SIPManager::tlsChecksFailed(SIPRFC2616Connection* connection, SIPMessage* message, const UniStr& host, int port,
                                const UniStr& domain) {
    bool close = false;
    UniRef<AuthSSPI> session;
    // The peer certificate comes from the TLS session attached to the socket. With no socket or
    // session there is no certificate, and the no-certificate branch closes the connection.
    if (DSocketTCPClient* s = connection->getSocket()) session = UniRef<AuthSSPI>(s->getAuth());
    UniRef<AuthCertificate> certificate(session ? session->getPeerCertificate() : nullptr);
    if (certificate) {
        UniStrArray domains;
        getCertificateSIPDomains(certificate.get(), domains);
        // The names are stored on the connection even when it is about to be closed.
        connection->setPeerNames(domains);
        if (domains.size() == 0)
            m_log->error("RFC-5922: No SIP domains in TLS server certificate from %s:%d.", host.c_str(), port);
        // A response, or a request sent without a domain, is never carried by a newly opened TLS
        // connection. Only a request with a named domain can pass.
        if (!message->isRequest() || domain.isEmpty()) {
            UniStrBuf summary;
            message->appendSummary(summary);
            std::string line = "RFC-5922: New client TLS connection opened when sending: ";
            line += summary.c_str();
            line += ", AUS=";
            // An empty domain is logged as NULL; otherwise it appears quoted.
            line += domain.isEmpty() ? std::string("NULL") : "\"" + std::string(domain.view()) + "\"";
            m_log->warn("%s", line.c_str());
            close = true;
        } else if (!connection->hasPeerName(domain.c_str())) {
            m_log->error("RFC-5922: TLS server certificate from %s:%d does not match AUS \"%s\".", host.c_str(), port,
                         domain.c_str());
            close = true;
        }
    } else {
        if (domain.isEmpty())
            m_log->error("RFC-5922: No TLS server certificate from %s:%d, AUS: NULL.", host.c_str(), port);
        else
            m_log->error("RFC-5922: No TLS server certificate from %s:%d, AUS: \"%s\".", host.c_str(), port,
                         domain.c_str());
        close = true;
    }
    if (!close) return 0;
    m_log->error("RFC-5922: Closing newly created TLS connection toward %s:%d.", host.c_str(), port);
    connection->close();
    return SEND_TLS_FAILED;
}

// --- Accepted connections. ---

UniRef<AuthCertificate> SIPManager::getServerCertificate() {
    // The endpoint's own certificate takes precedence. The generated one is used only when the
    // endpoint has none.
    if (m_endpoint) {
        UniRef<AuthCertificate> own = m_endpoint->getCertificate();
        if (own) return own;
    }
    std::lock_guard<std::mutex> lock(m_certificateLock);
    if (!m_serverCertificate) {
        // Made once: a key per accepted connection would let a connection
        // flood burn the CPU.
        const UniStr id = makeCertificateID();
        // Masking clears the top bit so the serial stays a non-negative int; a draw of 0xFFFFFFFF
        // gives 2147483647.
        const int serial = static_cast<int>(UniRand::secure32() & 0x7FFFFFFF);
        m_log->info("Creating new TLS certificate, ID=\"%s\" serial=%d.", id.c_str(), serial);
        m_serverCertificate = UniRef<AuthCertificate>(
            new AuthCertificate(id.c_str(), static_cast<uint64_t>(serial), kCertificateDays, kCertificateKeyBits,
                                AuthCertificate::CERT_ENC_X509_ASN, AuthCertificate::KEY_TYPE_RSA,
                                AuthCertificate::FP_SHA1));
    }
    return m_serverCertificate;
}

void SIPManager::onConnectionAccepted(DSocketTCPServer* server, DSocketTCPClient* client) {
    if (m_stopping || isStopRequested()) return;
    (void)server;
    // Connections arriving on any port other than the TLS signalling port are accepted at once as
    // plain TCP, with a null session.
    if (client->getLocalPort() != getSignalingPortTLS()) {
        acceptConnection(client, nullptr);
        return;
    }
    // The handshake runs on the accept queue's thread: the listener only
    // accepts, so a client that never speaks delays no other.
    UniRef<AuthCertificate> certificate = getServerCertificate();
    UniRef<AuthSSPI> session(new AuthSSPI(AuthSSPI::ROLE_SERVER, "TLS"));
    // The server side accepts any peer at the handshake stage. Client certificate names are judged
    // later, in acceptConnection, and only when SEC_CHECK_CLIENT is set.
    session->setPeerCheck(AuthSSPI::PEER_CHECK_ANY);
    session->setClientCertificate(certificate.get());
    // A client certificate is requested when either client-check flag is set. Whether a missing
    // one is fatal is decided after the handshake.
    if (m_config.securityFlags & (SEC_CHECK_CLIENT | SEC_REQUIRE_CLIENT_CERT))
        session->setRequestClientCertificate(true);
    client->setAuth(session.get());
    TlsAcceptQueue* queue = m_tlsAccepts.get();
    // With no queue, or when the queue refuses the client, the connection is dropped and its
    // session detached, so no half-set-up TLS socket is left.
    if (!queue || !queue->add(client, session.get(), m_tlsAcceptTimeoutMs.load())) {
        client->disconnect();
        client->setAuth(nullptr);
    }
}

void SIPManager::onTlsHandshakeDone(DSocketTCPClient* client, AuthSSPI* session, bool ok) {
    // Failed handshakes are logged through m_tlsRefusedLog rather than m_log directly, then
    // dropped the same way as a refused queue entry.
    if (!ok) {
        m_tlsRefusedLog.error(m_log, "Disconnecting incoming TLS connection %s (cause = \"%s\")",
                              client->toString().c_str(), session->getLastErrorText());
        client->disconnect();
        client->setAuth(nullptr);
        return;
    }
    // Stopping is checked again here because it may have begun while the handshake ran on the
    // queue's thread.
    if (m_stopping || isStopRequested()) {
        client->disconnect();
        client->setAuth(nullptr);
        return;
    }
    acceptConnection(client, session);
}

void SIPManager::acceptConnection(DSocketTCPClient* client, AuthSSPI* session) {
    const int32_t flags = m_config.securityFlags;
    // A session is present only for connections that finished a TLS handshake; plain TCP arrives
    // with nullptr.
    const bool tls = session != nullptr;
    UniRef<SIPRFC2616Connection> connection(new SIPRFC2616Connection(this, client));
    if (!m_config.tcpServerSocket && !m_config.tlsServerSocket) connection->adjustUseCount(false);
    // Peer names are recorded only when TLS client checking is on; otherwise the connection is
    // added with none.
    if (tls && (flags & SEC_CHECK_CLIENT)) {
        const std::string peer =
            std::string(dotted(client->getRemoteIP()).view()) + ":" + std::to_string(client->getRemotePort());
        // Only a certificate whose chain verified speaks for a domain.
        UniRef<AuthCertificate> certificate(session->isPeerCertificateVerified() ? session->getPeerCertificate()
                                                                                  : nullptr);
        if (certificate) {
            UniStrArray domains;
            getCertificateSIPDomains(certificate.get(), domains);
            connection->setPeerNames(domains);
            if (domains.size() == 0)
                m_log->error("RFC-5922: No SIP domains in TLS client certificate from %s.", peer.c_str());
        } else {
            if (flags & SEC_REQUIRE_CLIENT_CERT)
                m_log->error("RFC-5922: No TLS client certificate from %s.", peer.c_str());
            else
                m_log->info("RFC-5922: No TLS client certificate from %s.", peer.c_str());
            // Without a verified certificate, the connection is closed only under
            // SEC_REQUIRE_CLIENT_CERT. With SEC_CHECK_CLIENT alone it is kept, with no peer names.
            if (flags & SEC_REQUIRE_CLIENT_CERT) {
                m_log->error("RFC-5922: Closing newly accepted TLS connection from %s.", peer.c_str());
                connection->close();
                client->setAuth(nullptr);
                return;
            }
        }
    }
    // The address pair is recorded before the connection is added, so a lookup made once the
    // connection is known finds its entry.
    recordAcceptedAddress(client);
    addConnection(connection.get(), true);
}

void SIPManager::recordAcceptedAddress(DSocketTCPClient* socket) {
    // The key is the remote "ip:port"; the value is the local "ip:port", or "Unknown" when the
    // local IP cannot be read.
    const std::string key =
        std::string(dotted(socket->getRemoteIP()).view()) + ":" + std::to_string(socket->getRemotePort());
    uint32_t local = 0;
    const std::string value = socket->getLocalIP(&local)
                                  ? std::string(dotted(local).view()) + ":" + std::to_string(socket->getLocalPort())
                                  : std::string("Unknown");
    // Shares m_connectionsLock with the connection list. A repeat of the same remote address and
    // port overwrites the old value instead of adding a second entry.
    std::lock_guard<std::mutex> lock(m_connectionsLock);
    for (auto& entry : m_acceptedAddresses) {
        if (entry.first != key) continue;
        entry.second = value;
        return;
    }
    m_acceptedAddresses.emplace_back(key, value);
}

// Looks up by the same remote "ip:port" form as recordAcceptedAddress and returns an empty string
// when that peer was never recorded.
std::string SIPManager::getAcceptedAddress(const std::string& peer) {
    std::lock_guard<std::mutex> lock(m_connectionsLock);
    for (const auto& entry : m_acceptedAddresses)
        if (entry.first == peer) return entry.second;
    return std::string();
}

// --- Certificates. ---

bool SIPManager::isRegistrarRole() const { return false; }

UniStr SIPManager::makeCertificateID() {
    if (isRegistrarRole()) {
        std::string domain = m_config.sipDomain.c_str();
        // A domain of 57 characters or more is logged as too long and, like an empty one, replaced
        // by the public address.
        if (domain.size() >= 57) m_log->error("SIP domain too long for X.509 certificates.");
        if (domain.empty() || domain.size() >= 57) domain = getPublicAddress().c_str();
        return UniStr(("sip:" + domain).c_str());
    }
    std::string id = makeLocalURI(URI_KIND_SIPS).toString().c_str();
    // Shortening keeps the scheme and everything from the '@' on, and replaces only the user part
    // with random characters. With id 10 over kCertificateIdMax and a 30-character user part,
    // excess is 10 and 20 random characters replace it, giving exactly kCertificateIdMax.
    if (static_cast<int>(id.size()) > kCertificateIdMax) {
        const size_t colon = id.find(':');
        const size_t at = colon == std::string::npos ? std::string::npos : id.find('@', colon + 1);
        if (at != std::string::npos) {
            const size_t user = at - colon - 1;
            const size_t excess = id.size() - kCertificateIdMax;
            // Shortening is done only if more than 7 random characters would remain. Otherwise the
            // id stays long and the next step replaces it whole.
            if (user > excess && user - excess > 7) {
                id = id.substr(0, colon + 1) + identityCharacters(user - excess) + id.substr(at);
                m_log->warn("Randomized user part in SIP URI \"%s\" for X.509 certificate.", id.c_str());
            }
        }
    }
    if (static_cast<int>(id.size()) > kCertificateIdMax) {
        // The fallback is always 60 characters: "sips:" (5), 15 random, "@" and 39 random.
        id = "sips:" + identityCharacters(15) + "@" + identityCharacters(39);
        m_log->warn("Randomized SIP URI \"%s\" for X.509 certificate.", id.c_str());
    }
    return UniStr(id.c_str());
}

void SIPManager::getCertificateSIPDomains(AuthCertificate* certificate, UniStrArray& domains) {
    // The output is cleared first, so a null certificate, or one with nothing usable, yields an
    // empty list.
    domains.removeAll();
    if (!certificate) return;
    const int32_t flags = m_config.securityFlags;
    const bool lenient = (flags & SEC_LENIENT_NAMES) != 0;
    // Only without any subjectAltName can the CN supply a domain, and only under SEC_USE_CN. When
    // the extension exists, the CN is never used.
    if (!hasSubjectAltName(certificate)) {
        m_log->debug("RFC-5922: subjectAltName not found.");
        if (flags & SEC_USE_CN) {
            const UniStr cn = certificate->getCommonName();
            if (namesADomain(cn)) {
                m_log->debug("RFC-5922: CN: SIP domain is \"%s\".", cn.c_str());
                domains.add(cn);
            }
        } else {
            m_log->debug("RFC-5922: Ignoring CN (because of configuration).");
        }
        return;
    }
    const UniStrArray uris = certificate->getSubjectAltNames(AuthCertificate::SAN_URI);
    for (int i = 0; i < uris.size(); ++i) {
        // A NUL inside would make the name read as a shorter one.
        if (!namesADomain(uris.get(i))) {
            m_log->error("RFC-5922: URI[%d]: SIP domain is invalid.", i);
            continue;
        }
        const std::string uri = uris.get(i).c_str();
        // Strict mode accepts only "sip:" URIs. Lenient mode also accepts "sips:"; anything else
        // is skipped in both modes.
        if (!startsWith(uri, "sip:")) {
            if (!lenient) {
                m_log->debug("RFC-5922: URI[%d]: Not a SIP URI (\"%s\").", i, uri.c_str());
                continue;
            }
            if (!startsWith(uri, "sips:")) {
                m_log->debug("RFC-5922: URI[%d]: Not a SIPS URI (\"%s\").", i, uri.c_str());
                continue;
            }
        }
        // A URI with a user part is skipped in strict mode. In lenient mode it passes through the
        // extraction below as is.
        if (uri.find('@') != std::string::npos && !lenient) {
            m_log->debug("RFC-5922: URI[%d]: Not a SIP domain (\"%s\").", i, uri.c_str());
            continue;
        }
        const size_t start = uri.find(':') + 1;
        const size_t end = uri.find_first_of(":;", start);
        const std::string domain = uri.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (domain.empty()) {
            m_log->error("RFC-5922: URI[%d]: SIP domain is invalid (\"%s\").", i, uri.c_str());
            continue;
        }
        m_log->debug("RFC-5922:: URI[%d]: SIP domain is \"%s\" (original URI: \"%s\").", i, domain.c_str(),
                     uri.c_str());
        domains.add(domain.c_str());
    }
    const UniStrArray dns = certificate->getSubjectAltNames(AuthCertificate::SAN_DNS);
    // DNS names count only when no URI produced a domain; otherwise they are just logged.
    if (domains.size() == 0) {
        m_log->debug("RFC-5922:: No valid URI found.");
        for (int i = 0; i < dns.size(); ++i) {
            const UniStr name = dns.get(i);
            if (!namesADomain(name)) {
                m_log->error("RFC-5922: DNS[%d]: SIP domain is invalid.", i);
                continue;
            }
            m_log->debug("RFC-5922: DNS[%d]: SIP domain is \"%s\".", i, name.c_str());
            domains.add(name);
        }
    } else {
        for (int i = 0; i < dns.size(); ++i) m_log->debug("RFC-5922: DNS[%d] (ignored): \"%s\".", i, dns.get(i).c_str());
    }
    // The CN is logged as ignored because, on this path, a subjectAltName exists.
    m_log->debug("RFC-5922: CN (ignored): \"%s\".", certificate->getCommonName().c_str());
}
