/*
 * Runs a TLS session over an already connected socket with OpenSSL; for the NTLM and Kerberos
 * schemes the handshake goes to ntlmHandshake instead. A handshake either runs to the end under
 * one deadline (handshake) or is driven step by step by the caller (startHandshake,
 * continueHandshake, abandonHandshake). Both paths build the SSL object in prepareHandshakeLocked
 * from a shared context taken from TlsContextCache, and both judge the outcome in
 * finishHandshakeLocked. Each OpenSSL call runs under m_sessionLock, reads wait for the socket
 * outside that lock, and m_writeLock keeps writers apart. Once a last error is recorded, sslRead
 * and sslWrite refuse all further calls.
 */
#include "net/auth/AuthSSPI.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/time.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "base/logging/UniLogLimiter.h"
#include "net/auth/AuthCertificate.h"
#include "net/sockets/DSocket.h"
#include "net/sockets/DSocketTCPClient.h"
#include "net/tls/OpenSSLHelper.h"
#include "net/tls/TlsContextCache.h"

namespace {

// getErrorText reads entry -code, so an error code is zero or negative and an entry's position is
// its code negated.
const char* const kErrorTexts[] = {
    "No Error",
    "Generic auth error",
    "Unimplemented",
    "Unsupported",
    "Unsupported package",
    "Failure initializing security library",
    "Failure acquiring credentials",
    "Cannot build security context",
    "Error completing security procedure",
    "Unsupported completion of security procedure",
    "Sign failed",
    "Socket send failed",
    "Socket recv failed",
    "Out of memory",
    "Error on msg recv",
    "Wrong principal",
    "Generic certificate check failure",
    "The signature of the certificate cannot be verified",
    "A certification chain terminated in a root certificate not trusted by the trust provider",
    "The root certificate is a testing certificate and policy settings disallow test certificates",
    "A chain of certificates was not correctly created",
    "The certificate is not valid for the requested usage",
    "A required certificate is not within its validity period",
    "The validity periods of the certification chain do not nest correctly",
    "A certificate is being used for a purpose that is not supported",
    "The basic constraints of the certificate are invalid or missing",
    "A certificate that can only be used as an end entity is being used as a CA or vice versa",
    "The CN name of the certificate does not match the passed value",
    "The certificate or signature has been revoked",
    "Revocation server offline, cannot complete the revocation check",
    "A certificate in the chain has been revoked",
    "The revocation process could not continue, the certificates could not be checked",
    "The incoming server certificate is not the expected one",
    "Socket is NULL",
    "Socket not connected",
    "Inserting server key into OSSL context failed",
    "Inserting server certificate into OSSL context failed",
    "Inserting client CA certificate into OSSL context failed",
};
// There are 38 entries here, so codes 0 through -37 have a text.
constexpr int kErrorCount = static_cast<int>(sizeof kErrorTexts / sizeof kErrorTexts[0]);

using Clock = std::chrono::steady_clock;

// This caps the number of SSL_write calls one sslWrite makes while OpenSSL keeps asking to retry.
constexpr int kMaxWriteCalls = 1000;
// This is the longest single wait on the socket between two write retries, before the send
// time-out is applied.
constexpr int kWantReadWaitMs = 1000;

bool isIpLiteral(const char* name) {
    // Sixteen bytes holds an IPv6 address, the larger of the two inet_pton outputs.
    unsigned char buf[16];
    return inet_pton(AF_INET, name, buf) == 1 || inet_pton(AF_INET6, name, buf) == 1;
}

// The socket's own receive or send time-out in ms; 0 when none is set.
int socketTimeoutMs(int fd, int option) {
    timeval tv{};
    socklen_t len = sizeof tv;
    if (getsockopt(fd, SOL_SOCKET, option, &tv, &len) != 0) return 0;
    // For example, a time-out of 2 s and 500000 us gives 2500 ms. A failed getsockopt or an unset
    // time-out gives 0.
    return static_cast<int>(tv.tv_sec * 1000 + tv.tv_usec / 1000);
}

// Lets the handshake go on whatever the chain check found; the result stays
// in SSL_get_verify_result.
int acceptAndRecord(int, X509_STORE_CTX*) { return 1; }

// poll one descriptor; >0 ready, 0 time-out, <0 error. EINTR restarts.
int pollOne(int fd, short events, int timeoutMs) {
    pollfd p{fd, events, 0};
    for (;;) {
        int r = poll(&p, 1, timeoutMs);
        if (r < 0 && errno == EINTR) continue;
        return r;
    }
}

}  // namespace

AuthSSPI::AuthSSPI(int role, const char* scheme, const char* host, const char* text2,
                   const char* text3, const char* userName, const char* realm,
                   const char* password)
    : m_role(role),
      m_scheme(scheme ? scheme : ""),
      m_logger(UniLogger::getLogger("raderudiravuv.AuthSSPI")) {
    // m_texts keeps the order host, text2, text3, userName, realm, password; entry 0, the host, is
    // the default name the server certificate is checked against.
    const char* texts[6] = {host, text2, text3, userName, realm, password};
    for (int i = 0; i < 6; ++i) m_texts[i] = texts[i] ? texts[i] : "";
    // Sessions with either of these schemes never build a TLS connection; their handshakes go to
    // ntlmHandshake.
    m_ntlmRole = m_scheme.equals("NTLM") || m_scheme.equals("Kerberos");

    // The TLS context is the shared one of the session's configuration,
    // taken when the certificates are set or at the handshake.
    OpenSSLHelper::init();
    // Only NTLM creates the ntlm state here; a Kerberos session still handshakes through
    // ntlmHandshake.
    if (m_scheme.equals("NTLM")) ntlmCreate();
}

AuthSSPI::~AuthSSPI() {
    // The SSL object is freed before the context reference is dropped. The three certificates hold
    // references taken in setCertificate and setClientCertificate.
    if (m_ssl) SSL_free(m_ssl);
    m_context.reset();
    ntlmDestroy();
    if (m_sessionCertificate) m_sessionCertificate->release();
    if (m_ctxCertificate) m_ctxCertificate->release();
    if (m_chainCertificate) m_chainCertificate->release();
}

int AuthSSPI::getLastError() const { return m_lastError.load(); }

const char* AuthSSPI::getLastErrorText() const { return getErrorText(getLastError()); }

const char* AuthSSPI::getErrorText(int code) {
    // Any code above 0 or at or below -kErrorCount gets the generic text: -37 gives the last
    // entry, and -38 gives "Unknown auth error".
    if (code > 0 || code <= -kErrorCount) return "Unknown auth error";
    return kErrorTexts[-code];
}

bool AuthSSPI::setCertificate(AuthCertificate* certificate, AuthCertificate* chainCertificate) {
    UniMutexLock guard(m_sessionLock);
    if (m_ctxCertificate) {
        m_ctxCertificate->release();
        m_ctxCertificate = nullptr;
    }
    if (m_chainCertificate) {
        m_chainCertificate->release();
        m_chainCertificate = nullptr;
    }
    if (certificate) certificate->addRef();
    if (chainCertificate) chainCertificate->addRef();
    m_ctxCertificate = certificate;
    m_chainCertificate = chainCertificate;
    // Installing them in the shared context tells at once what cannot be
    // installed; what fails is not kept.
    if (!acquireContext(false)) {
        if (m_lastError.load() != AUTH_ERR_SERVER_CERT && m_ctxCertificate) {
            m_ctxCertificate->release();
            m_ctxCertificate = nullptr;
        }
        if (m_chainCertificate) {
            m_chainCertificate->release();
            m_chainCertificate = nullptr;
        }
        return false;
    }
    return true;
}

bool AuthSSPI::acquireContext(bool verifyPeer) {
    // The configuration is built from the members as they are now, so the cache hands out the
    // context that matches this exact set of certificates and verification.
    TlsContextConfig c;
    c.role = m_role;
    c.verifyPeer = verifyPeer;
    if (verifyPeer) {
        // A CA file set on this session overrides the helper's default, and it is read only when
        // the peer is verified.
        UniStr caFile = m_caFile.isEmpty() ? OpenSSLHelper::getCAFile() : m_caFile;
        c.caFile.assign(caFile.c_str(), static_cast<size_t>(caFile.length()));
    }
    if (m_ctxCertificate) {
        c.hasCertificate = true;
        c.certificate = m_ctxCertificate->getX509();
        c.key = m_ctxCertificate->getPrivateKey();
    }
    if (m_chainCertificate) {
        c.hasChain = true;
        c.chain = m_chainCertificate->getX509();
    }
    // In the server role, the session certificate is offered as this side's own certificate. In
    // the client role it is instead the pinned server certificate, checked in
    // finishHandshakeLocked.
    if (m_role == ROLE_SERVER && m_sessionCertificate) {
        c.hasSessionCertificate = true;
        c.sessionCertificate = m_sessionCertificate->getX509();
        c.sessionKey = m_sessionCertificate->getPrivateKey();
    }
    int error = AUTH_OK;
    TlsContextRef context = TlsContextCache::acquire(c, &error);
    // On failure the cache's error becomes the last error, and the previous m_context stays in
    // place.
    if (!context) {
        m_lastError = error;
        return false;
    }
    m_context = std::move(context);
    return true;
}

bool AuthSSPI::handshake(DSocket* socket) { return handshake(socket, 0); }

bool AuthSSPI::handshake(DSocket* socket, int timeoutMs) {
    AuthSocketInfo info;
    // describeSocket fails only for a null socket; an NTLM or Kerberos session still runs its
    // handshake without one.
    if (!describeSocket(socket, info)) {
        UniMutexLock guard(m_sessionLock);
        if (m_ntlmRole) return ntlmHandshake();
        m_lastError = AUTH_ERR_SOCKET_NULL;
        return false;
    }
    if (handshake(info, timeoutMs)) return true;
    // A peer that let the time run out gets no second chance on this socket.
    if (!m_ntlmRole && m_lastError.load() == AUTH_ERR_SOCKET_RECV) {
        // A TCP client is disconnected through its own class; any other socket is simply closed.
        if (auto* client = dynamic_cast<DSocketTCPClient*>(socket))
            client->disconnect();
        else
            socket->close();
    }
    return false;
}

bool AuthSSPI::handshake(const AuthSocketInfo& socket, int timeoutMs) {
    UniMutexLock guard(m_sessionLock);
    // The time-out is stored under the lock for handshakeLocked. A value of 0 makes it fall back
    // to the socket's receive time-out, then to the default.
    m_handshakeTimeoutMs = timeoutMs;
    return handshakeLocked(socket);
}

bool AuthSSPI::hasPendingData() const {
    UniMutexLock guard(m_sessionLock);
    return m_ssl && SSL_has_pending(m_ssl);
}

int AuthSSPI::lock() {
    // lock and unlock give callers the session mutex itself, so they can hold off reads, writes
    // and handshakes; both always return 0.
    m_sessionLock.lock();
    return 0;
}

int AuthSSPI::unlock() {
    m_sessionLock.unlock();
    return 0;
}

// Bit 0 is set by any call to setExpectedPeerName, even one with null. A null or empty name then
// overrides the host, and client verification fails with AUTH_ERR_WRONG_PRINCIPAL.
bool AuthSSPI::hasExpectedPeerName() const { return (m_flags & 1u) != 0; }

UniStr AuthSSPI::getExpectedPeerName() const {
    UniMutexLock guard(m_sessionLock);
    return m_expectedPeerName;
}

void AuthSSPI::setExpectedPeerName(const char* name) {
    UniMutexLock guard(m_sessionLock);
    m_expectedPeerName = name ? name : "";
    m_flags |= 1u;
}

bool AuthSSPI::setOpaque(const char* text) {
    UniMutexLock guard(m_sessionLock);
    m_opaque = text ? text : "";
    return true;
}

UniStr AuthSSPI::getOpaque() const {
    UniMutexLock guard(m_sessionLock);
    return m_opaque;
}

void AuthSSPI::setPeerCheck(int value) { m_peerCheck = value; }

int AuthSSPI::getPeerCheck() const { return m_peerCheck; }

void AuthSSPI::setClientCertificate(AuthCertificate* certificate) {
    // The new reference is taken before the swap and the old one released after it, so passing in
    // the certificate already held keeps it alive.
    if (certificate) certificate->addRef();
    UniMutexLock guard(m_sessionLock);
    AuthCertificate* old = m_sessionCertificate;
    m_sessionCertificate = certificate;
    if (old) old->release();
}

AuthCertificate* AuthSSPI::getPeerCertificate() {
    UniMutexLock guard(m_sessionLock);
    if (!m_ssl) return nullptr;
    // The reference from get1 belongs to this code; the wrapper keeps its own copy, so the peer is
    // freed at once and the caller gets the new object.
    X509* peer = SSL_get1_peer_certificate(m_ssl);
    if (!peer) return nullptr;
    auto* cert = new AuthCertificate(peer, AuthCertificate::CERT_ENC_X509_ASN,
                                     AuthCertificate::FP_NO_FINGERPRINT);
    X509_free(peer);
    return cert;
}

void AuthSSPI::setRequestClientCertificate(bool on) { m_requestClientCertificate = on; }

bool AuthSSPI::isPeerCertificateVerified() const {
    UniMutexLock guard(m_sessionLock);
    if (!m_ssl) return false;
    X509* peer = SSL_get0_peer_certificate(m_ssl);
    // In the server role, acceptAndRecord lets a bad client chain through the handshake, so this
    // verify result is how a caller learns whether the client certificate was good.
    return peer && SSL_get_verify_result(m_ssl) == X509_V_OK;
}

void AuthSSPI::setCAFile(const char* path) {
    UniMutexLock guard(m_sessionLock);
    m_caFile = path ? path : "";
}

int AuthSSPI::mapErrorIndex(int sslError) {
    // Only the two retry codes become socket errors. WANT_X509_LOOKUP is reported as
    // unimplemented, and every other code is generic.
    switch (sslError) {
        case SSL_ERROR_NONE: return AUTH_OK;
        case SSL_ERROR_WANT_READ: return AUTH_ERR_SOCKET_RECV;
        case SSL_ERROR_WANT_WRITE: return AUTH_ERR_SOCKET_SEND;
        case SSL_ERROR_WANT_X509_LOOKUP: return AUTH_ERR_UNIMPLEMENTED;
        default: return AUTH_ERR_GENERIC;
    }
}

int AuthSSPI::verifyResultToError(long result) const {
    // This sorts OpenSSL's chain and host check results into this module's certificate errors; any
    // code not listed becomes AUTH_ERR_CERT_GENERIC.
    switch (result) {
        case X509_V_OK: return AUTH_OK;
        case X509_V_ERR_CERT_SIGNATURE_FAILURE:
        case X509_V_ERR_CRL_SIGNATURE_FAILURE:
        case X509_V_ERR_UNABLE_TO_DECRYPT_CERT_SIGNATURE:
            return AUTH_ERR_CERT_SIGNATURE;
        case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
        case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
        case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
        case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
        case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
        case X509_V_ERR_CERT_UNTRUSTED:
            return AUTH_ERR_CERT_UNTRUSTED_ROOT;
        case X509_V_ERR_CERT_CHAIN_TOO_LONG:
        case X509_V_ERR_PATH_LENGTH_EXCEEDED:
            return AUTH_ERR_CERT_CHAIN;
        case X509_V_ERR_CERT_NOT_YET_VALID:
        case X509_V_ERR_CERT_HAS_EXPIRED:
        case X509_V_ERR_ERROR_IN_CERT_NOT_BEFORE_FIELD:
        case X509_V_ERR_ERROR_IN_CERT_NOT_AFTER_FIELD:
            return AUTH_ERR_CERT_EXPIRED;
        case X509_V_ERR_INVALID_PURPOSE:
            return AUTH_ERR_CERT_PURPOSE;
        case X509_V_ERR_KEYUSAGE_NO_CERTSIGN:
            return AUTH_ERR_CERT_WRONG_USAGE;
        case X509_V_ERR_INVALID_CA:
        case X509_V_ERR_INVALID_NON_CA:
            return AUTH_ERR_CERT_ROLE;
        case X509_V_ERR_HOSTNAME_MISMATCH:
        case X509_V_ERR_IP_ADDRESS_MISMATCH:
            return AUTH_ERR_CERT_CN_MISMATCH;
        case X509_V_ERR_CERT_REVOKED:
            return AUTH_ERR_CERT_REVOKED;
        case X509_V_ERR_UNABLE_TO_GET_CRL:
            return AUTH_ERR_REVOCATION_FAILED;
        default:
            return AUTH_ERR_CERT_GENERIC;
    }
}

// Client role: verification mode and host name for this connection (the
// trust store is in the shared context). False with the last error set when
// the server cannot be checked.
bool AuthSSPI::setupClientVerification(bool anyServer) {
    if (anyServer) {
        m_logger->warn("AuthSSPI %p accepting any server certificate (peer check 0x7fffffff)",
                       static_cast<void*>(this));
        SSL_set_verify(m_ssl, SSL_VERIFY_NONE, nullptr);
        return true;
    }
    // A name set through setExpectedPeerName replaces the host given to the constructor.
    const UniStr& name = hasExpectedPeerName() ? m_expectedPeerName : m_texts[0];
    if (name.isEmpty()) {
        m_logger->error("AuthSSPI %p no host name to check the server certificate against",
                        static_cast<void*>(this));
        m_lastError = AUTH_ERR_WRONG_PRINCIPAL;
        return false;
    }
    // This flag makes a wildcard match only a whole label, so "*.example.com" matches
    // "a.example.com" but a pattern like "a*.example.com" is never honoured.
    SSL_set_hostflags(m_ssl, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    if (SSL_set1_host(m_ssl, name.c_str()) != 1) {
        m_lastError = AUTH_ERR_WRONG_PRINCIPAL;
        return false;
    }
    // Server Name Indication carries DNS names only.
    if (!isIpLiteral(name.c_str())) SSL_set_tlsext_host_name(m_ssl, name.c_str());
    SSL_set_verify(m_ssl, SSL_VERIFY_PEER, nullptr);
    return true;
}

int AuthSSPI::stepLocked() {
    // The error queue and errno are cleared first, so SSL_get_error sees only this call's failure.
    // The raw result is kept for finishHandshakeLocked.
    ERR_clear_error();
    errno = 0;
    const int result = m_role == ROLE_SERVER ? SSL_accept(m_ssl) : SSL_connect(m_ssl);
    m_stepResult = result;
    if (result == 1) return STEP_DONE;
    const int sslError = SSL_get_error(m_ssl, result);
    if (sslError == SSL_ERROR_WANT_READ) return STEP_WANT_READ;
    if (sslError == SSL_ERROR_WANT_WRITE) return STEP_WANT_WRITE;
    return STEP_FAILED;
}

int AuthSSPI::runHandshake(int fd, int timeoutMs, bool* timedOut) {
    *timedOut = false;
    // There is one deadline for all rounds. With 5000 ms, a round that waited 3000 ms leaves the
    // next poll at most 2000 ms.
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const int step = stepLocked();
        if (step == STEP_DONE || step == STEP_FAILED) return step;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
            *timedOut = true;
            return STEP_FAILED;
        }
        // The poll waits for the direction OpenSSL asked for. A poll error fails without setting
        // timedOut, so it is not treated as a stalled peer.
        const int ready = pollOne(fd, step == STEP_WANT_READ ? POLLIN : POLLOUT, static_cast<int>(left));
        if (ready == 0) {
            *timedOut = true;
            return STEP_FAILED;
        }
        if (ready < 0) return STEP_FAILED;
    }
}

bool AuthSSPI::prepareHandshakeLocked(const AuthSocketInfo& socket) {
    // A session needs an open, connected descriptor, and it must be a TCP client or a socket in
    // stream mode.
    if (socket.fd < 0) {
        m_lastError = AUTH_ERR_SOCKET_NULL;
        return false;
    }
    if (socket.typeCode != SOCKET_TYPE_TCP_CLIENT && !socket.streamMode) {
        m_lastError = AUTH_ERR_UNSUPPORTED;
        return false;
    }
    if (!socket.connected) {
        m_lastError = AUTH_ERR_SOCKET_NOT_CONNECTED;
        return false;
    }
    // Any SSL object from an earlier handshake is dropped, so each handshake starts a new session.
    if (m_ssl) {
        SSL_free(m_ssl);
        m_ssl = nullptr;
    }
    m_stepResult = -1;
    bool anyServer = false;
    // A client accepts any server only when the peer check is PEER_CHECK_ANY, no server
    // certificate is pinned, and the helper allows it; in every other case the server is verified.
    if (m_role == ROLE_CLIENT && m_peerCheck == PEER_CHECK_ANY && !m_sessionCertificate) {
        anyServer = OpenSSLHelper::getAllowAnyServer();
        if (!anyServer)
            m_logger->warn("AuthSSPI %p peer check 0x7fffffff ignored: accepting any server is not "
                           "enabled; verifying the server", static_cast<void*>(this));
    }
    const bool askClient = m_role == ROLE_SERVER && m_requestClientCertificate.load();
    // Verification is switched on in the context for a client that checks its server, and for a
    // server that asks for client certificates.
    if (!acquireContext((m_role == ROLE_CLIENT && !anyServer) || askClient)) return false;
    ERR_clear_error();
    m_ssl = SSL_new(m_context.get());
    if (!m_ssl || SSL_set_fd(m_ssl, socket.fd) != 1) {
        m_lastError = AUTH_ERR_BUILD_CONTEXT;
        return false;
    }
    // On a non-blocking socket, a write retried after WANT_WRITE may come from a different buffer
    // address; this mode lets OpenSSL accept that.
    if (!socket.blocking) SSL_set_mode(m_ssl, SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    if (m_role == ROLE_CLIENT && !setupClientVerification(anyServer)) return false;
    // A client certificate is asked for, never required here: the caller
    // decides what an unverified or missing one means, from the result.
    if (askClient) SSL_set_verify(m_ssl, SSL_VERIFY_PEER, acceptAndRecord);
    return true;
}

void AuthSSPI::timeOutLocked(int timeoutMs) {
    // A peer can stall as many handshakes as it opens connections.
    static UniLogLimiter stalls;
    // The limiter is static, so all sessions share one rate limit for this message.
    stalls.error(m_logger, "AuthSSPI %p TLS handshake with no answer within %d ms", static_cast<void*>(this),
                 timeoutMs);
    // With the SSL object gone and the last error set, every later read and write on this session
    // fails until a new handshake.
    m_lastError = AUTH_ERR_SOCKET_RECV;
    if (m_ssl) SSL_free(m_ssl);
    m_ssl = nullptr;
    ERR_clear_error();
}

bool AuthSSPI::finishHandshakeLocked(int step) {
    // For a client, a failed chain or host check is reported first, so a refused certificate shows
    // as a certificate error rather than a generic SSL error.
    if (step != STEP_DONE) {
        if (!m_ssl) return false;
        const int result = m_stepResult;
        int sslError = SSL_get_error(m_ssl, result);
        long verify = SSL_get_verify_result(m_ssl);
        if (m_role == ROLE_CLIENT && verify != X509_V_OK) {
            m_lastError = verifyResultToError(verify);
            m_logger->error("AuthSSPI %p server certificate refused: %s", static_cast<void*>(this),
                            X509_verify_cert_error_string(verify));
        } else {
            m_lastError = mapErrorIndex(sslError);
            // Retry and system-call failures are not logged through the error queue; every other
            // failure is.
            if (sslError != SSL_ERROR_WANT_READ && sslError != SSL_ERROR_WANT_WRITE &&
                sslError != SSL_ERROR_SYSCALL)
                logErrorQueue(m_role == ROLE_SERVER ? "SSL_accept" : "SSL_connect", nullptr, 0);
        }
        ERR_clear_error();
        return false;
    }
    // Without auto-retry a read that consumes only a handshake record comes
    // back, so sslRead can keep its time-out.
    SSL_clear_mode(m_ssl, SSL_MODE_AUTO_RETRY);
    if (m_role == ROLE_SERVER) return true;

    // Client: the chain and host name passed; a pinned certificate must match too.
    if (!m_sessionCertificate) return true;
    // A pinned certificate that is not valid fails as AUTH_ERR_UNEXPECTED_SERVER_CERT, while a
    // valid one that does not match the server's fails as AUTH_ERR_GENERIC.
    if (!m_sessionCertificate->isValid()) {
        m_lastError = AUTH_ERR_UNEXPECTED_SERVER_CERT;
        return false;
    }
    X509* peer = SSL_get1_peer_certificate(m_ssl);
    bool match = false;
    if (peer) {
        // The wrapper lives only for the comparison; it keeps its own copy, so the peer reference
        // is freed right after.
        AuthCertificate wrapped(peer, AuthCertificate::CERT_ENC_X509_ASN,
                                AuthCertificate::FP_NO_FINGERPRINT);
        match = wrapped.matches(m_sessionCertificate);
        X509_free(peer);
    }
    if (!match) {
        m_lastError = AUTH_ERR_GENERIC;
        return false;
    }
    return true;
}

bool AuthSSPI::handshakeLocked(const AuthSocketInfo& socket) {
    if (m_ntlmRole) return ntlmHandshake();
    if (!prepareHandshakeLocked(socket)) return false;

    // The handshake runs on a non-blocking descriptor so that its deadline
    // holds however the peer dribbles its bytes.
    int timeoutMs = m_handshakeTimeoutMs;
    // The time-out falls back in order: the handshake argument, then the socket's receive
    // time-out, then kDefaultHandshakeTimeoutMs. For example, 0 with no SO_RCVTIMEO uses the
    // default.
    if (timeoutMs <= 0) timeoutMs = socketTimeoutMs(socket.fd, SO_RCVTIMEO);
    if (timeoutMs <= 0) timeoutMs = kDefaultHandshakeTimeoutMs;
    const int flags = fcntl(socket.fd, F_GETFL);
    // O_NONBLOCK is set only when it was not already set and the call succeeds, and only then are
    // the flags restored, so a socket that was already non-blocking stays that way.
    const bool madeNonBlocking = flags >= 0 && !(flags & O_NONBLOCK) &&
                                 fcntl(socket.fd, F_SETFL, flags | O_NONBLOCK) == 0;
    bool timedOut = false;
    const int step = runHandshake(socket.fd, timeoutMs, &timedOut);
    // The flags are restored before the outcome is judged, so the caller gets the socket back in
    // its own mode whether the handshake succeeds, fails or times out.
    if (madeNonBlocking) fcntl(socket.fd, F_SETFL, flags);

    if (timedOut) {
        timeOutLocked(timeoutMs);
        return false;
    }
    return finishHandshakeLocked(step);
}

int AuthSSPI::startHandshake(const AuthSocketInfo& socket) {
    UniMutexLock guard(m_sessionLock);
    // Step-driven handshakes are TLS only. The caller polls the socket and calls continueHandshake
    // on each readiness, until the result is STEP_DONE or STEP_FAILED.
    if (m_ntlmRole) {
        m_lastError = AUTH_ERR_UNSUPPORTED;
        return STEP_FAILED;
    }
    if (!prepareHandshakeLocked(socket)) return STEP_FAILED;
    const int flags = fcntl(socket.fd, F_GETFL);
    m_stepFd = socket.fd;
    // m_stepFlags stays -1 unless this call switched the descriptor to non-blocking, so
    // restoreStepFlagsLocked only undoes a change made here.
    m_stepFlags = -1;
    if (flags >= 0 && !(flags & O_NONBLOCK) && fcntl(socket.fd, F_SETFL, flags | O_NONBLOCK) == 0)
        m_stepFlags = flags;
    return continueLocked();
}

int AuthSSPI::continueHandshake() {
    UniMutexLock guard(m_sessionLock);
    if (!m_ssl) return STEP_FAILED;
    return continueLocked();
}

int AuthSSPI::continueLocked() {
    const int step = stepLocked();
    // Retry results go back to the caller untouched; any other result ends the step mode and is
    // judged like a completed handshake.
    if (step == STEP_WANT_READ || step == STEP_WANT_WRITE) return step;
    restoreStepFlagsLocked();
    return finishHandshakeLocked(step) ? STEP_DONE : STEP_FAILED;
}

void AuthSSPI::abandonHandshake(int timeoutMs) {
    UniMutexLock guard(m_sessionLock);
    // The socket's mode is restored first; the session is then torn down exactly as on a handshake
    // time-out.
    restoreStepFlagsLocked();
    timeOutLocked(timeoutMs);
}

void AuthSSPI::restoreStepFlagsLocked() {
    if (m_stepFd >= 0 && m_stepFlags >= 0) fcntl(m_stepFd, F_SETFL, m_stepFlags);
    m_stepFd = -1;
    m_stepFlags = -1;
}

bool AuthSSPI::hasHeardPeer() const {
    UniMutexLock guard(m_sessionLock);
    // This is true once the SSL object has left its initial state, that is, once the handshake has
    // begun exchanging messages.
    return m_ssl && !SSL_in_before(m_ssl);
}

void AuthSSPI::logErrorQueue(const char* op, const void* buffer, int length) {
    if (!m_logger->isEnabled(UniLogger::ERROR)) {
        ERR_clear_error();
        return;
    }
    char text[1024];
    // At most ten entries are logged per call, and the queue is always cleared afterwards, whether
    // the log is enabled or not.
    for (int i = 0; i < 10; ++i) {
        unsigned long e = ERR_get_error();
        if (e == 0) break;
        ERR_error_string_n(e, text, sizeof text);
        m_logger->error("AuthSSPI %18p %s(%p, %p, %d) ERR_get_error() == %d %s",
                        static_cast<void*>(this), op, static_cast<void*>(m_ssl), buffer, length,
                        static_cast<int>(e), text);
    }
    ERR_clear_error();
}

// The address arguments are ignored; the read goes through the TLS session alone.
int AuthSSPI::read(DSocket* socket, void* buffer, int length, sockaddr*, socklen_t*,
                   int timeoutMs) {
    AuthSocketInfo info;
    if (!describeSocket(socket, info)) return -1;
    return sslRead(info, buffer, length, timeoutMs);
}

int AuthSSPI::write(DSocket* socket, const void* data, int length) {
    return sslWrite(socket, data, length);
}

int AuthSSPI::sslRead(DSocket* socket, void* buffer, int length) {
    AuthSocketInfo info;
    if (!describeSocket(socket, info)) return -1;
    // A time-out of 0 makes sslRead fall back to the socket's own receive time-out.
    return sslRead(info, buffer, length, 0);
}

// Waits outside the session lock until the socket has bytes, so a reader
// that waits for data never holds up a writer on the same session.
int AuthSSPI::waitForData(int fd, int timeoutMs) {
    {
        UniMutexLock guard(m_sessionLock);
        if (!m_ssl) return -1;
        if (SSL_has_pending(m_ssl)) return 1;
    }
    int wait = timeoutMs > 0 ? timeoutMs : socketTimeoutMs(fd, SO_RCVTIMEO);
    return pollOne(fd, POLLIN, wait > 0 ? wait : -1);
}

int AuthSSPI::sslRead(const AuthSocketInfo& socket, void* buffer, int length, int timeoutMs) {
    // Any recorded error, including a handshake time-out, blocks reads.
    if (m_lastError.load() != 0 || !buffer || length < 0) return -1;
    {
        UniMutexLock guard(m_sessionLock);
        if (!m_ssl) return -1;
    }
    // Zero-length reads are answered only after the session check, so they still fail when there
    // is no session.
    if (length == 0) return 0;

    // One time-out for the whole call: records that carry no application
    // data (TLS 1.3 session tickets, key updates) do not restart it.
    int waitMs = timeoutMs > 0 ? timeoutMs : socketTimeoutMs(socket.fd, SO_RCVTIMEO);
    const auto deadline = Clock::now() + std::chrono::milliseconds(waitMs);
    for (;;) {
        int remaining = -1;
        if (waitMs > 0) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            remaining = left > 0 ? static_cast<int>(left) : 0;
        }
        // A non-blocking socket skips the wait and goes straight to SSL_read.
        int ready = socket.blocking ? waitForData(socket.fd, remaining) : 1;
        if (ready < 0) return READ_ERROR;
        if (ready == 0) {
            m_logger->debug("AuthSSPI %18p SSL_READ(%p, %p, %d) timed out", static_cast<void*>(this),
                            static_cast<void*>(m_ssl), buffer, length);
            return READ_TIMEOUT;
        }

        int result;
        int sslError = SSL_ERROR_NONE;
        int savedErrno = 0;
        // The session lock covers SSL_read, the logging and the return. On a continue it is
        // released when the loop body ends, before the next wait.
        UniMutexLock guard(m_sessionLock);
        ERR_clear_error();
        errno = 0;
        result = SSL_read(m_ssl, buffer, length);
        if (result <= 0) {
            savedErrno = errno;
            sslError = SSL_get_error(m_ssl, result);
        }
        m_logger->debug("AuthSSPI %18p SSL_READ(%p, %p, %d) == %d", static_cast<void*>(this),
                        static_cast<void*>(m_ssl), buffer, length, result);
        if (result <= 0) {
            m_logger->debug("AuthSSPI %18p SSL_READ(%p, %p, %d) error == %d", static_cast<void*>(this),
                            static_cast<void*>(m_ssl), buffer, length, sslError);
            if (sslError == SSL_ERROR_ZERO_RETURN) {
                result = READ_EOF;
            } else if (sslError == SSL_ERROR_WANT_READ || sslError == SSL_ERROR_WANT_WRITE) {
                // Only a handshake record was consumed: wait for more.
                if (socket.blocking && savedErrno != EAGAIN && savedErrno != EWOULDBLOCK) {
                    ERR_clear_error();
                    continue;
                }
                result = READ_TIMEOUT;
            } else if (sslError == SSL_ERROR_SYSCALL) {
                // EAGAIN here means the socket's receive time-out expired; any other system error
                // ends the read.
                result = (savedErrno == EAGAIN || savedErrno == EWOULDBLOCK) ? READ_TIMEOUT : READ_ERROR;
            } else {
                logErrorQueue("SSL_READ", buffer, length);
                result = READ_ERROR;
            }
            ERR_clear_error();
        }
        m_logger->debug("AuthSSPI %18p SSL_READ(%p, %p, %d) return %d", static_cast<void*>(this),
                        static_cast<void*>(m_ssl), buffer, length, result);
        return result;
    }
}

int AuthSSPI::sslWrite(DSocket* socket, const void* data, int length) {
    AuthSocketInfo info;
    if (!describeSocket(socket, info)) return -1;
    return sslWrite(info, data, length);
}

int AuthSSPI::sslWrite(const AuthSocketInfo& socket, const void* data, int length) {
    if (m_lastError.load() != 0 || !data || length < 0) return -1;
    {
        UniMutexLock guard(m_sessionLock);
        if (!m_ssl) return -1;
    }
    if (length == 0) return 0;

    // UDP in stream mode must send each buffer whole, so a short count there is not accepted as a
    // result.
    const bool udpStream = socket.typeCode == SOCKET_TYPE_UDP && socket.streamMode;
    // A UDP stream write starts at the last retry, so its first retry request fails. A TCP write
    // may call SSL_write up to 1000 times.
    int retry = udpStream ? kMaxWriteCalls : 0;
    const int lastRetry = udpStream ? kMaxWriteCalls : kMaxWriteCalls - 1;
    // Retries end at the socket's send time-out as well, so a stalled peer
    // does not hold the writer for a thousand waits.
    const int sendTimeoutMs = socketTimeoutMs(socket.fd, SO_SNDTIMEO);
    const auto start = std::chrono::steady_clock::now();

    int result = -1;
    // The write lock is held for the whole call, so one writer's records never interleave with
    // another's. The session lock is taken only around each SSL_write, so readers can run between
    // retries.
    UniMutexLock writeGuard(m_writeLock);
    for (;;) {
        int written;
        int sslError = SSL_ERROR_NONE;
        int savedErrno = 0;
        {
            UniMutexLock guard(m_sessionLock);
            ERR_clear_error();
            errno = 0;
            written = SSL_write(m_ssl, data, length);
            if (written < 1 || (written < length && udpStream)) {
                savedErrno = errno;
                sslError = SSL_get_error(m_ssl, written);
            }
        }
        m_logger->debug("AuthSSPI %18p SSL_WRITE(%p, %p, %d) == %d retry #%d",
                        static_cast<void*>(this), static_cast<void*>(m_ssl), data, length, written,
                        retry);
        if (written == length) {
            result = length;
            break;
        }
        // A partial TCP write returns its count, and the caller sends the rest.
        if (written > 0 && !udpStream) {
            result = written;
            break;
        }
        m_logger->debug("AuthSSPI %18p SSL_WRITE(%p, %p, %d) error == %d retry #%d",
                        static_cast<void*>(this), static_cast<void*>(m_ssl), data, length,
                        sslError, retry);
        // A result of 0 from SSL_write ends the call without a retry.
        if (written == 0) {
            result = -1;
            break;
        }
        if (sslError == SSL_ERROR_WANT_READ || sslError == SSL_ERROR_WANT_WRITE) {
            int waitMs = kWantReadWaitMs;
            if (sendTimeoutMs > 0) {
                auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(
                                 std::chrono::steady_clock::now() - start)
                                 .count();
                // For example, with a 2500 ms send time-out and 2000 ms already spent, the next
                // wait is limited to 500 ms.
                if (spent >= sendTimeoutMs) {
                    result = AUTH_ERR_UNSUPPORTED_COMPLETION;
                    break;
                }
                waitMs = std::min<int>(waitMs, sendTimeoutMs - static_cast<int>(spent));
            }
            // UDP stream writes do not poll; they only yield the CPU before the next attempt.
            if (!udpStream)
                pollOne(socket.fd, sslError == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, waitMs);
            sched_yield();
            if (retry >= lastRetry) {
                result = AUTH_ERR_UNSUPPORTED_COMPLETION;
                break;
            }
            ++retry;
            continue;
        }
        if (sslError == SSL_ERROR_SYSCALL) {
            // EAGAIN means the socket's send time-out expired, and it is reported the same way as
            // running out of retries.
            result = (savedErrno == EAGAIN || savedErrno == EWOULDBLOCK) ? AUTH_ERR_UNSUPPORTED_COMPLETION
                                                                        : -1;
            break;
        }
        logErrorQueue("SSL_WRITE", data, length);
        result = -1;
        break;
    }
    m_logger->debug("AuthSSPI %18p SSL_WRITE(%p, %p, %d) return %d", static_cast<void*>(this),
                    static_cast<void*>(m_ssl), data, length, result);
    return result;
}

bool AuthSSPI::describeSocket(DSocket* socket, AuthSocketInfo& info) {
    // The info is reset first, so a failed call leaves the defaults in place, which
    // prepareHandshakeLocked would refuse.
    info = AuthSocketInfo();
    if (!socket) return false;
    info.fd = socket->getDescriptor();
    info.typeCode = static_cast<uint32_t>(socket->getTypeCode());
    info.streamMode = socket->isStreamMode();
    info.connected = socket->isConnected();
    info.blocking = socket->isBlocking();
    return true;
}
