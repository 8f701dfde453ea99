/*
 * Runs a DTLS handshake for an RTP session over in-memory OpenSSL buffers. Received datagrams
 * enter through input, which feeds the read buffer, steps the handshake and hands whatever the TLS
 * layer wrote to output, which splits it into datagrams for the session. The state goes INPROGRESS
 * to COMPLETED_FP_PENDING when the handshake ends. checkFingerprint then moves it to COMPLETED or
 * FAILED, and exportKeys builds SRTP contexts only from COMPLETED. A shared repeating executor
 * calls call, which resends the last flight once kRetransmitMs has passed and, on FAILED, tells
 * the listener and restarts. One recursive mutex guards all state, so locked methods can call each
 * other (retransmit into output, runPending into input).
 */
#include "rtp/DtlsConnection.h"

#include <strings.h>

#include <cstdio>
#include <cstring>

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/srtp.h>
#include <openssl/x509.h>

#include "base/streams/Packet.h"
#include "base/logging/UniLogger.h"
#include "base/time/UniTime.h"
#include "net/tls/OpenSSLHelper.h"
#include "rtp/DtlsNegotiator.h"
#include "rtp/PacketWrapper.h"

namespace {

// The profiles offered in the use_srtp extension; exportKeys turns the one the peer picked into a
// crypto suite through its name.
constexpr const char* kSrtpProfiles = "SRTP_AES128_CM_SHA1_80:SRTP_AES128_CM_SHA1_32";
// The exporter label that RFC 5764 defines for DTLS-SRTP keying material.
constexpr const char* kExporterLabel = "EXTRACTOR-dtls_srtp";
constexpr int kKeyLength = 16;
constexpr int kSaltLength = 14;
// 2 * (16 + 14) = 60 bytes: client key, server key, client salt, server salt, split in that order
// by exportKeys.
constexpr int kMaterialLength = 2 * (kKeyLength + kSaltLength);
// Reasons after which an older peer may speak the pre-standard use_srtp
// form: a bad profile list, a decode-error alert.
constexpr unsigned long kReasonBadSrtpList = 353;
// Both are compared with ERR_GET_REASON of the error queue's head after a failed handshake step in
// input.
constexpr unsigned long kReasonDecodeAlert = 1050;

// The peer's certificate is judged by the SDP fingerprint afterwards.
int acceptAnyCertificate(int, X509_STORE_CTX*) { return 1; }

// The "error:%08lX:lib:func:reason" form of the queue's head.
std::string errorText(unsigned long e) {
    // Zero means the queue was empty when peeked, as after a failure that queued nothing.
    if (e == 0) return "no error";
    char buf[256];
    ERR_error_string_n(e, buf, sizeof buf);
    return buf;
}

// Case-insensitive fingerprint comparison; a null on either side never matches.
bool sameText(const char* a, const char* b) {
    return a && b && std::strlen(a) == std::strlen(b) && strcasecmp(a, b) == 0;
}

}  // namespace

// The certificate and session are retained; the negotiator is kept as a plain pointer.
DtlsConnection::DtlsConnection(DtlsNegotiator* negotiator, AuthCertificate* certificate, bool client,
                               RtpSession* session, bool deferred)
    : m_negotiator(negotiator),
      m_certificate(uniRetain(certificate)),
      m_session(uniRetain(session)),
      m_log(UniLogger::getLogger("davizavadadiz.DtlsConnection")),
      m_client(client),
      m_deferred(deferred) {
    // Library setup must come before SSL_CTX_new in initSsl.
    OpenSSLHelper::init();
    {
        std::lock_guard<std::recursive_mutex> g(m_mutex);
        initSsl();
        m_state = INPROGRESS;
    }
    // A client opens the handshake itself: input with no data steps SSL_do_handshake, and the
    // first flight it writes is sent at once. A server waits for the peer. When deferred, input
    // returns at once, so runPending sends that flight later.
    if (m_client) input(nullptr, 0);
    // The executor calls call on each tick; the token lets the destructor cancel it.
    m_token = UniRepeatExecutor::getDTLSRetransmitExecutor()->execute(this);
}

DtlsConnection::~DtlsConnection() {
    // The tick takes the mutex: stop it before taking the mutex here.
    if (m_token) UniRepeatExecutor::getDTLSRetransmitExecutor()->cancel(m_token);
    m_token = nullptr;
    std::lock_guard<std::recursive_mutex> g(m_mutex);
    deinitSsl();
    m_session.reset();
    m_certificate.reset();
}

const char* DtlsConnection::getStateName(int state) {
    static const char* const kNames[] = {"UNKNOWN", "INPROGRESS", "COMPLETED_FP_PENDING", "COMPLETED", "FAILED"};
    return state >= 0 && state <= 4 ? kNames[state] : "???";
}

// Builds the log prefix from pointer, role and state; " (old)" marks legacy mode. It takes no
// lock, so only callers already holding the mutex use it directly.
std::string DtlsConnection::logName() const {
    char buf[128];
    snprintf(buf, sizeof buf, "DTLS %p %s (%s)", static_cast<const void*>(this), m_client ? "CLIENT" : "SERVER",
             getStateName(m_state));
    std::string s = buf;
    if (m_legacy) s += " (old)";
    return s;
}

UniStr DtlsConnection::getLogName() {
    std::lock_guard<std::recursive_mutex> g(m_mutex);
    return UniStr(logName().c_str());
}

int DtlsConnection::getState() {
    std::lock_guard<std::recursive_mutex> g(m_mutex);
    return m_state;
}

bool DtlsConnection::isLegacy() {
    std::lock_guard<std::recursive_mutex> g(m_mutex);
    return m_legacy;
}

bool DtlsConnection::isDeferred() {
    std::lock_guard<std::recursive_mutex> g(m_mutex);
    return m_deferred;
}

int DtlsConnection::getSendCount() {
    std::lock_guard<std::recursive_mutex> g(m_mutex);
    return m_sendCount;
}

// Resets the send count and remembered datagrams, so a restart gets a fresh send budget. On any
// early return m_ssl stays null, and input then returns the state without stepping the handshake.
void DtlsConnection::initSsl() {
    m_sendCount = 0;
    m_lastSend = 0;
    m_lastSent.clear();
    m_lastReceived.clear();
    const std::string name = logName();
    if (!m_certificate || m_certificate->getEncoding() != AuthCertificate::CERT_ENC_X509_ASN ||
        !m_certificate->getX509() || !m_certificate->getPrivateKey()) {
        m_log->error("%s: Unsupported certificate type %s.", name.c_str(),
                     AuthCertificate::getEncodingName(m_certificate ? m_certificate->getEncoding() : 0));
        return;
    }
    // DTLS_method accepts any version; the next line sets DTLS 1.2 as the minimum.
    m_ctx = SSL_CTX_new(DTLS_method());
    if (!m_ctx) return;
    SSL_CTX_set_min_proto_version(m_ctx, DTLS1_2_VERSION);
    // m_legacy is set by a failed step in input and only takes effect here, when restart rebuilds
    // the context.
    if (m_legacy) {
        SSL_CTX_set_options(m_ctx, SSL_OP_NO_TICKET);
        m_log->warn("%s: SessionTicket been disabled due to incompatibility with OpenSSL (0.9.8g).", name.c_str());
    }
    // Unlike the two calls before it, SSL_CTX_set_tlsext_use_srtp returns 0 on success.
    if (SSL_CTX_use_certificate(m_ctx, m_certificate->getX509()) != 1 ||
        SSL_CTX_use_PrivateKey(m_ctx, m_certificate->getPrivateKey()) != 1 ||
        SSL_CTX_set_tlsext_use_srtp(m_ctx, kSrtpProfiles) != 0) {
        m_log->error("%s: Handshake FAILED (%s).", name.c_str(), errorText(ERR_get_error()).c_str());
        SSL_CTX_free(m_ctx);
        m_ctx = nullptr;
        return;
    }
    // On failure the context is freed too, so m_ssl and m_ctx are either both set or both null.
    m_ssl = SSL_new(m_ctx);
    if (!m_ssl) {
        SSL_CTX_free(m_ctx);
        m_ctx = nullptr;
        return;
    }
    // The peer must send a certificate, but the callback accepts any; checkFingerprint compares it
    // later.
    SSL_set_verify(m_ssl, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, acceptAnyCertificate);
    if (m_client)
        SSL_set_connect_state(m_ssl);
    else
        SSL_set_accept_state(m_ssl);
    // Memory buffers know no path MTU: records are cut to what one UDP
    // datagram carries.
    SSL_set_options(m_ssl, SSL_OP_NO_QUERY_MTU);
    DTLS_set_link_mtu(m_ssl, kMaxUdpPayload);
    if (m_legacy)
        m_log->warn("%s: OpenSSL uses the backward compatibility with OpenSSL (0.9.8g) SRTP-DTLS.", name.c_str());
    m_readBio = BIO_new(BIO_s_mem());
    m_writeBio = BIO_new(BIO_s_mem());
    BIO_set_mem_eof_return(m_readBio, -1);  // an empty buffer means "wait", not end of stream
    // m_ssl now owns both buffers; the two pointers are borrowed, which is why deinitSsl frees
    // only m_ssl.
    SSL_set_bio(m_ssl, m_readBio, m_writeBio);
    if (m_session)
        m_log->info("%s: Initialized SSL, %s session=%p localSSRC=%08x.", name.c_str(), m_session->getName(),
                    static_cast<void*>(m_session.get()), m_session->getLocalSsrc());
    else
        m_log->warn("%s: Initialized SSL (no RTP session).", name.c_str());
}

// Safe to call twice: the pointers are nulled after freeing, and the debug line appears only when
// something was freed.
void DtlsConnection::deinitSsl() {
    const bool had = m_ssl || m_ctx;
    if (m_ssl) SSL_free(m_ssl);  // frees both buffers
    if (m_ctx) SSL_CTX_free(m_ctx);
    m_ssl = nullptr;
    m_ctx = nullptr;
    m_readBio = m_writeBio = nullptr;
    if (had && m_log->isDebugEnabled()) m_log->debug("%s: Deinitialized SSL.", logName().c_str());
}

// Returns the state after this step. A deferred connection ignores input entirely, and a failed
// one refuses it until call restarts it.
int DtlsConnection::input(const uint8_t* data, int length) {
    std::lock_guard<std::recursive_mutex> g(m_mutex);
    if (m_deferred) return INPROGRESS;
    if (m_state == FAILED) {
        m_inputLog.error(m_log, "%s: Handshake FAILED (handshaking delayed).", logName().c_str());
        return FAILED;
    }
    if (data && length > 0) {
        // A server that gets the same datagram twice treats it as the peer's retransmission. It
        // resends its last flight instead of feeding the record again; only a server compares.
        if (!m_client && static_cast<size_t>(length) == m_lastReceived.size() &&
            std::memcmp(data, m_lastReceived.data(), m_lastReceived.size()) == 0) {
            m_inputLog.error(m_log, "%s: Input packet is retransmitted.", logName().c_str());
            retransmit();
            return m_state;
        }
        // The datagram is dropped whole, not fed in part, despite the log wording.
        if (length > kMaxDatagram) {
            // A cut record could only fail, after the TLS layer parsed it.
            m_inputLog.error(m_log, "%s: Truncating input packet from %d to %d bytes.", logName().c_str(), length,
                             kMaxDatagram);
            return m_state;
        }
        // Remembered only after the size check, so the duplicate test compares with the last
        // accepted datagram.
        m_lastReceived.assign(data, data + length);
        if (m_log->isDebugEnabled()) m_log->debug("%s: Processing packet, size=%d.", logName().c_str(), length);
        // Without an SSL object the datagram is remembered but not processed.
        if (!m_ssl) return m_state;
        // Both buffers are emptied first: unread input or unsent output from an earlier step is
        // discarded, so this step sees exactly this datagram.
        BIO_reset(m_readBio);
        BIO_reset(m_writeBio);
        BIO_write(m_readBio, data, length);
    }
    if (!m_ssl) return m_state;
    // Once the handshake is done, records that still come (a repeated
    // flight) need no new step; the state must not step back.
    if (m_state != INPROGRESS) return m_state;
    // Clearing the queue means the peek below reports this step's failure, not an older one.
    ERR_clear_error();
    const int rc = SSL_do_handshake(m_ssl);
    const int err = rc == 1 ? SSL_ERROR_NONE : SSL_get_error(m_ssl, rc);
    const unsigned long head = ERR_peek_error();
    // A finished handshake only reaches COMPLETED_FP_PENDING; no keys can be exported before
    // checkFingerprint.
    if (rc == 1) {
        m_state = COMPLETED_FP_PENDING;
        m_log->info("%s: Handshake completed (certificate validation pending).", logName().c_str());
    } else if (err == SSL_ERROR_WANT_READ) {
        // Waits for the peer's next flight.
    } else {
        // Any other error, even one with an empty queue ("no error"), fails the handshake; the
        // next call tick reports it and restarts.
        const std::string text = errorText(head);
        m_state = FAILED;
        m_log->error("%s: Handshake FAILED (%s).", logName().c_str(), text.c_str());
        const unsigned long reason = ERR_GET_REASON(head);
        // Legacy mode is set once and never cleared, so a second such failure does not toggle it
        // back.
        if ((reason == kReasonBadSrtpList || reason == kReasonDecodeAlert) && !m_legacy) {
            m_legacy = true;
            m_log->error("%s: Handshake failed due to a decode error (SSL reason %lu), backward compatibility with "
                         "OpenSSL 0.9.8g SRTP patch is enabled.",
                         logName().c_str(), reason);
        }
    }
    ERR_clear_error();
    // Output is flushed after failures too, so bytes written by a failing step, such as an alert,
    // still go out.
    const int pending = static_cast<int>(BIO_ctrl_pending(m_writeBio));
    if (pending > 0) {
        std::vector<uint8_t> out(static_cast<size_t>(pending));
        const int n = BIO_read(m_writeBio, out.data(), pending);
        if (n > 0) output(out.data(), n);
    }
    return m_state;
}

// Every call counts toward kMaxSends, retransmissions included, and the count rises even on the
// failing call. With the test below, sends 1 to kMaxSends go out and send kMaxSends + 1 sets
// FAILED.
bool DtlsConnection::output(const uint8_t* data, int length) {
    std::lock_guard<std::recursive_mutex> g(m_mutex);
    if (!data || length <= 0) {
        m_log->warn("%s: No data to send.", logName().c_str());
        return false;
    }
    if (m_sendCount++ > kMaxSends - 1) {
        m_state = FAILED;
        m_log->error("%s: Handshake FAILED (timeout).", logName().c_str());
        return false;
    }
    if (m_log->isDebugEnabled()) m_log->debug("%s: transmit size: %d.", logName().c_str(), length);
    // The cut bytes are lost, and the remembered flight is the cut one as well.
    if (length > kMaxDatagram) {
        m_log->error("%s: Truncating output packet from %d to %d bytes.", logName().c_str(), length, kMaxDatagram);
        length = kMaxDatagram;
    }
    m_lastSent.assign(data, data + length);
    sendDatagrams(data, length);
    // Taken after sending; call measures the retransmit delay from here.
    m_lastSend = UniTime::currentTimeMillis();
    return true;
}

// Reads DTLS record headers (13 bytes, length big-endian in bytes 11 and 12) and packs whole
// records into each datagram. A datagram's first record is always taken, even when larger than
// kMaxUdpPayload. A 113-byte record followed by a 1013-byte record share one datagram only if 1126
// bytes fit kMaxUdpPayload; otherwise the second starts the next datagram.
void DtlsConnection::sendDatagrams(const uint8_t* data, int length) {
    if (!m_session) return;
    // Whole records, as many as fit one datagram.
    int pos = 0;
    while (pos < length) {
        int end = pos;
        while (end < length) {
            // A tail shorter than a header goes out with the current datagram as it is.
            if (length - end < 13) {
                end = length;
                break;
            }
            const int record = 13 + ((data[end + 11] << 8) | data[end + 12]);
            if (end > pos && end + record - pos > kMaxUdpPayload) break;
            // The min keeps a header that claims more bytes than remain from running past the
            // buffer.
            end = std::min(length, end + record);
        }
        // A failed queue is logged, not retried, and the remaining datagrams are still sent.
        const int rc = m_session->queueForSend(data + pos, end - pos, end - pos, Packet::TYPE_RAWBYTES,
                                               PacketWrapper::PROTO_RTP, RtpSession::DIR_DST, false);
        if (rc < 0)
            m_log->error("%s: Send of %d bytes failed (err=%s).", logName().c_str(), end - pos,
                         RtpSession::getResultName(rc));
        pos = end;
    }
}

// The copy is needed because output assigns m_lastSent from the pointer it is given; passing
// m_lastSent's own data would assign the vector from its own storage.
void DtlsConnection::retransmit() {
    std::lock_guard<std::recursive_mutex> g(m_mutex);
    // Nothing sent yet, as for a server before its first reply, means nothing to resend.
    if (m_lastSent.empty()) return;
    if (m_log->isDebugEnabled())
        m_log->debug("%s: REtransmit size: %d.", logName().c_str(), static_cast<int>(m_lastSent.size()));
    const std::vector<uint8_t> copy = m_lastSent;
    output(copy.data(), static_cast<int>(copy.size()));
}

// Releases a connection built deferred and steps the handshake once, so a client sends its first
// flight; false when it was not deferred.
bool DtlsConnection::runPending() {
    std::lock_guard<std::recursive_mutex> g(m_mutex);
    if (!m_deferred) return false;
    m_deferred = false;
    input(nullptr, 0);
    return true;
}

// Before the handshake ends the state is returned unchanged. Otherwise a mismatch, a missing peer
// certificate or a refused algorithm sets FAILED, even from COMPLETED.
int DtlsConnection::checkFingerprint(int hashAlgorithm, const char* fingerprint) {
    std::lock_guard<std::recursive_mutex> g(m_mutex);
    if (m_state != COMPLETED_FP_PENDING && m_state != COMPLETED) return m_state;
    bool match = false;
    // md2 and md5 are too weak to bind a key to a certificate.
    if (m_ssl && hashAlgorithm != AuthCertificate::FP_MD2 && hashAlgorithm != AuthCertificate::FP_MD5) {
        // The get1 call adds a reference, which X509_free drops once the AuthCertificate has been
        // built.
        X509* peer = SSL_get1_peer_certificate(m_ssl);
        if (peer) {
            UniRef<AuthCertificate> cert(new AuthCertificate(peer, AuthCertificate::CERT_ENC_X509_ASN, hashAlgorithm));
            X509_free(peer);
            // An empty fingerprint never matches, so an algorithm AuthCertificate cannot compute
            // fails.
            match = !cert->getFingerprint().isEmpty() && sameText(cert->getFingerprint().c_str(), fingerprint);
        }
    }
    if (match) {
        m_state = COMPLETED;
        m_log->info("%s: Handshake completed (remote certificate matches).", logName().c_str());
    } else {
        m_state = FAILED;
        m_log->error("%s: Handshake FAILED (remote certificate doesn't match).", logName().c_str());
    }
    return m_state;
}

// The outputs are nulled first, so every failure leaves them null; on success the caller receives
// both contexts and descriptors.
int DtlsConnection::exportKeys(SrtpContext* protect, SrtpSuiteDescriptor** protectDescriptor, SrtpContext* unprotect,
                               SrtpSuiteDescriptor** unprotectDescriptor) {
    std::lock_guard<std::recursive_mutex> g(m_mutex);
    *protect = *unprotect = nullptr;
    *protectDescriptor = *unprotectDescriptor = nullptr;
    if (m_state != COMPLETED || !m_ssl) return m_state;
    const std::string name = logName();
    const SRTP_PROTECTION_PROFILE* profile = SSL_get_selected_srtp_profile(m_ssl);
    // No negotiated profile, or a name SrtpProcessor does not know, gives suite 0 and FAILED.
    const int suite = profile ? SrtpProcessor::getCryptoSuite(profile->name) : 0;
    if (suite == 0) {
        m_state = FAILED;
        return m_state;
    }
    uint8_t material[kMaterialLength];
    // Exported without a context value, as RFC 5764 requires.
    if (SSL_export_keying_material(m_ssl, material, sizeof material, kExporterLabel, std::strlen(kExporterLabel),
                                   nullptr, 0, 0) != 1) {
        m_log->error("%s: Failed to export keying material from OpenSSL.", name.c_str());
        m_state = FAILED;
        return m_state;
    }
    // Both offered profiles are AES-128 with a 112-bit salt.
    uint8_t clientKey[kKeyLength + kSaltLength], serverKey[kKeyLength + kSaltLength];
    // Bytes 0-15 are the client key, 16-31 the server key, 32-45 the client salt and 46-59 the
    // server salt; each 30-byte array holds key then salt.
    std::memcpy(clientKey, material, kKeyLength);
    std::memcpy(serverKey, material + kKeyLength, kKeyLength);
    std::memcpy(clientKey + kKeyLength, material + 2 * kKeyLength, kSaltLength);
    std::memcpy(serverKey + kKeyLength, material + 2 * kKeyLength + kSaltLength, kSaltLength);
    OPENSSL_cleanse(material, sizeof material);
    if (m_log->isDebugEnabled()) {
        // Lengths and profile only: key bytes never reach a log.
        m_log->debug("%s: CLIENT KEY[%d]  = %s", name.c_str(), kKeyLength, profile->name);
        m_log->debug("%s: CLIENT SALT[%d] = %s", name.c_str(), kSaltLength, profile->name);
        m_log->debug("%s: SERVER KEY[%d]  = %s", name.c_str(), kKeyLength, profile->name);
        m_log->debug("%s: SERVER SALT[%d]  = %s", name.c_str(), kSaltLength, profile->name);
    }
    // RFC 5764: each side protects with its own write key.
    const uint8_t* own = m_client ? clientKey : serverKey;
    const uint8_t* peer = m_client ? serverKey : clientKey;
    SrtpContext p = nullptr, u = nullptr;
    SrtpSuiteDescriptor *pd = nullptr, *ud = nullptr;
    const bool okOwn = SrtpProcessor::makePolicy(suite, true, 0, own, sizeof clientKey, &p, &pd);
    // The peer policy is built only once the own policy succeeded.
    const bool okPeer = okOwn && SrtpProcessor::makePolicy(suite, false, 0, peer, sizeof clientKey, &u, &ud);
    OPENSSL_cleanse(clientKey, sizeof clientKey);
    OPENSSL_cleanse(serverKey, sizeof serverKey);
    if (!okOwn || !okPeer) {
        // Names the key owner whose policy failed: the own key is the client's when m_client is
        // set. The logged code is always -1.
        const bool clientFailed = m_client ? !okOwn : !okPeer;
        if (m_log->isDebugEnabled()) {
            if (clientFailed)
                m_log->debug("%s: Cannot set CLIENT RTP crypto policy (err=%d).", name.c_str(), -1);
            else
                m_log->debug("%s: Cannot set SERVER RTP crypto policy (err=%d).", name.c_str(), -1);
        }
        SrtpProcessor::releasePolicy(p, pd);
        SrtpProcessor::releasePolicy(u, ud);
        m_state = FAILED;
        return m_state;
    }
    *protect = p;
    *protectDescriptor = pd;
    *unprotect = u;
    *unprotectDescriptor = ud;
    return m_state;
}

// Rebuilds the SSL state, which also resets the send count and remembered datagrams, and keeps
// m_legacy so a switch to legacy mode takes effect. A client sends its first flight again unless
// deferred.
void DtlsConnection::restart() {
    std::lock_guard<std::recursive_mutex> g(m_mutex);
    deinitSsl();
    initSsl();
    m_state = INPROGRESS;
    if (m_client) input(nullptr, 0);
}

// A retransmit is due only while INPROGRESS and not deferred, after at least one send, once
// kRetransmitMs have passed since the last send. State is read under the mutex and acted on after
// releasing it.
void DtlsConnection::call() {
    int state;
    bool due = false;
    {
        std::lock_guard<std::recursive_mutex> g(m_mutex);
        state = m_state;
        due = state == INPROGRESS && !m_deferred && m_sendCount > 0 &&
              UniTime::diffMillis(UniTime::currentTimeMillis(), m_lastSend) >= kRetransmitMs;
    }
    // restart sets INPROGRESS, so each failure is reported once. A client reports ROLE_CLIENT, a
    // server reports the negotiator's role.
    if (state == FAILED) {
        // Told without the mutex: the listener may be busy elsewhere.
        if (m_negotiator && m_negotiator->getListener())
            m_negotiator->getListener()->onDtlsFailed(m_client ? DtlsNegotiator::ROLE_CLIENT
                                                               : m_negotiator->getRole());
        restart();
        // The shared worker lives as long as the process; a restart is rare:
        // free OpenSSL's state for this thread now rather than never.
        OPENSSL_thread_stop();
    } else if (due) {
        // retransmit takes the mutex again; the state may have changed since the check above.
        retransmit();
    }
}
