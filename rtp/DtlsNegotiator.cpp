/*
 * Keeps the local role and the peer's SDP fingerprint for one medium, owns at most one
 * DtlsConnection and installs its SRTP keys into the RTP session. setRole and setRemoteFingerprint
 * only record values and raise change flags under the recursive mutex; negotiate consumes those
 * flags, replacing the connection when either changed, rechecking the fingerprint of a finished
 * handshake, and exporting keys once the connection reaches COMPLETED. Datagrams go to the current
 * connection through onDtlsPacket, and startHandshake runs a first step that the connection was
 * created to defer.
 */
#include "rtp/DtlsNegotiator.h"

#include <strings.h>

#include <cstring>

#include "base/logging/UniLogger.h"
#include "rtp/DtlsConnection.h"
#include "rtp/RtpSession.h"

DtlsNegotiator::DtlsNegotiator(AuthCertificate* certificate, DtlsNegotiatorListener* listener)
    : m_log(UniLogger::getLogger("davizavadadiz.DtlsNegotiator")), m_listener(listener) {
    // Without a valid certificate nothing is held, so onDtlsPacket and negotiate return early and
    // no connection is ever created.
    if (certificate && certificate->isValid()) m_certificate = uniRetain(certificate);
}

DtlsNegotiator::~DtlsNegotiator() {
    std::lock_guard<std::recursive_mutex> g(m_mutex);
    // The connection is destroyed under the lock so no other call can reach it halfway through
    // teardown.
    m_connection.reset();
}

const char* DtlsNegotiator::getRoleName(int role) {
    switch (role) {
        case ROLE_SERVER_PROVISIONAL: return "SERVER (provisional)";
        case ROLE_SERVER: return "SERVER";
        case ROLE_CLIENT: return "CLIENT";
        default: return "unknown";
    }
}

void DtlsNegotiator::setRole(int role) {
    std::lock_guard<std::recursive_mutex> g(m_mutex);
    // Setting the role it already has is not a change; a real change makes the next negotiate
    // replace the connection.
    if (m_role.load() != role) m_roleChanged = true;
    m_role.store(role);
}

void DtlsNegotiator::setRemoteFingerprint(int hashAlgorithm, const char* fingerprint) {
    std::lock_guard<std::recursive_mutex> g(m_mutex);
    const std::string text = fingerprint ? fingerprint : "";
    // The first fingerprint never counts as a change; later ones do when the digest type, the
    // length or the text ignoring case differs, e.g. "aa:bb" after "AA:BB" is no change.
    if (m_haveFingerprint &&
        (hashAlgorithm != m_hashAlgorithm || text.size() != m_fingerprint.size() ||
         strcasecmp(text.c_str(), m_fingerprint.c_str()) != 0))
        m_fingerprintChanged = true;
    m_hashAlgorithm = hashAlgorithm;
    m_fingerprint = text;
    m_haveFingerprint = true;
}

void DtlsNegotiator::startHandshake() {
    std::lock_guard<std::recursive_mutex> g(m_mutex);
    // Cleared first so every connection created from now on starts at once; the listener hears of
    // the start only when runPending actually ran the deferred step.
    m_startDeferred = false;
    if (m_connection && m_connection->runPending() && m_listener) m_listener->onDtlsStarted(m_role.load());
}

void DtlsNegotiator::onDtlsPacket(const uint8_t* data, int length) {
    std::lock_guard<std::recursive_mutex> g(m_mutex);
    if (!m_certificate) return;
    // A datagram arriving while the role is provisional fixes it as server without raising
    // m_roleChanged, so negotiate keeps the existing connection.
    if (m_role.load() == ROLE_SERVER_PROVISIONAL) m_role.store(ROLE_SERVER);
    if (m_connection) m_connection->input(data, length);
}

void DtlsNegotiator::createConnection(RtpSession* session) {
    // Runs under m_mutex from negotiate; a deferred connection reports its start later from
    // startHandshake instead of here.
    const int role = m_role.load();
    m_connection = std::make_unique<DtlsConnection>(this, m_certificate.get(), role == ROLE_CLIENT, session,
                                                    m_startDeferred);
    if (!m_startDeferred && m_listener) m_listener->onDtlsStarted(role);
}

void DtlsNegotiator::negotiate(RtpSession* session) {
    std::lock_guard<std::recursive_mutex> g(m_mutex);
    // From here on nothing of this medium travels in clear.
    if (session) {
        session->setSrtcpActive(true);
        if (!m_connection) session->setSrtpActive(true);
    }
    if (!m_certificate) return;
    // Read before any replacement so that keys of a connection already installed on an earlier
    // call are not exported again.
    const bool wasCompleted = m_connection && m_connection->getState() == DtlsConnection::COMPLETED;
    bool fresh = false;
    if (m_roleChanged || m_fingerprintChanged) {
        if (m_connection) {
            // The listener hears onDtlsCompleted for the old connection before it is dropped.
            if (m_listener) m_listener->onDtlsCompleted(m_role.load());
            m_connection.reset();
        }
        createConnection(session);
        fresh = true;
    } else if (m_connection) {
        // Without the peer's fingerprint there is nothing to check against
        // yet: the connection waits for the answer.
        if (m_connection->getState() == DtlsConnection::COMPLETED_FP_PENDING && m_haveFingerprint)
            m_connection->checkFingerprint(m_hashAlgorithm, m_fingerprint.c_str());
    } else {
        createConnection(session);
        fresh = true;
    }
    // Keys go in once per connection: for example when checkFingerprint just moved the state from
    // COMPLETED_FP_PENDING to COMPLETED, wasCompleted is false and the export runs on this call.
    if ((fresh || !wasCompleted) && m_connection->getState() == DtlsConnection::COMPLETED) {
        SrtpContext protect = nullptr, unprotect = nullptr;
        SrtpSuiteDescriptor *pd = nullptr, *ud = nullptr;
        if (m_connection->exportKeys(&protect, &pd, &unprotect, &ud) == DtlsConnection::COMPLETED && session) {
            session->setKeyEncrypt(protect, pd, true);
            session->setKeyDecrypt(unprotect, ud, true);
            if (m_listener) m_listener->onDtlsCompleted(m_role.load());
        } else {
            // Reached when the export did not report COMPLETED or there is no session; whatever
            // contexts it set are released here instead of leaking.
            SrtpProcessor::releasePolicy(protect, pd);
            SrtpProcessor::releasePolicy(unprotect, ud);
        }
    }
    // Flags are cleared only past the certificate check, so with no certificate they stay set.
    m_roleChanged = false;
    m_fingerprintChanged = false;
}

int DtlsNegotiator::getConnectionState() {
    std::lock_guard<std::recursive_mutex> g(m_mutex);
    return m_connection ? m_connection->getState() : DtlsConnection::UNKNOWN;
}

DtlsConnection* DtlsNegotiator::getConnection() {
    std::lock_guard<std::recursive_mutex> g(m_mutex);
    // The pointer is valid only until negotiate replaces the connection or the negotiator is
    // destroyed.
    return m_connection.get();
}
