#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "base/core/ReferencedObject.h"
#include "base/core/UniRef.h"
#include "net/auth/AuthCertificate.h"

class DtlsConnection;
class RtpSession;
class UniLogger;

// What a negotiator tells the medium that drives it. onDtlsStarted and
// onDtlsCompleted come from negotiate or startHandshake on the caller's
// thread; onDtlsFailed comes from the retransmit worker, which a thread
// replacing the connection may be waiting for: it must not block on such a
// thread.
class DtlsNegotiatorListener {
public:
    virtual ~DtlsNegotiatorListener() = default;
    virtual void onDtlsStarted(int role) = 0;
    virtual void onDtlsFailed(int role) = 0;
    virtual void onDtlsCompleted(int role) = 0;
};

// The DTLS-SRTP state of one medium: the local role and certificate, the
// peer's SDP fingerprint, and the connection for the current pair. Once
// the handshake completed and the peer's certificate matched the
// fingerprint, the keys go into the RTP session.
//
// Called by the medium (under its own lock); the negotiator's lock guards
// its fields.
class DtlsNegotiator : public ReferencedObject {
public:
    enum Role { ROLE_SERVER_PROVISIONAL = 0, ROLE_SERVER = 1, ROLE_CLIENT = 2 };

    // certificate: the local one; held only when valid.
    DtlsNegotiator(AuthCertificate* certificate, DtlsNegotiatorListener* listener);

    static const char* getRoleName(int role);

    void setRole(int role);
    int getRole() const noexcept { return m_role.load(); }
    // hashAlgorithm: an AuthCertificate digest type; fingerprint: "AA:BB:…".
    void setRemoteFingerprint(int hashAlgorithm, const char* fingerprint);
    // Offer and answer are complete: a deferred first step runs now.
    void startHandshake();
    // A DTLS datagram from the session's RTP port.
    void onDtlsPacket(const uint8_t* data, int length);
    // Brings the connection in line with the role and fingerprint and
    // installs the keys once it completed; before and after each datagram.
    void negotiate(RtpSession* session);

    DtlsNegotiatorListener* getListener() const noexcept { return m_listener; }
    // The current connection's state, UNKNOWN (0) without one.
    int getConnectionState();
    DtlsConnection* getConnection();

protected:
    ~DtlsNegotiator() override;

private:
    void createConnection(RtpSession* session);

    UniLogger* m_log;
    DtlsNegotiatorListener* const m_listener;
    UniRef<AuthCertificate> m_certificate;
    std::recursive_mutex m_mutex;
    std::atomic<int> m_role{ROLE_SERVER_PROVISIONAL};
    int m_hashAlgorithm = 0;
    std::string m_fingerprint;
    bool m_haveFingerprint = false;
    bool m_roleChanged = false;
    bool m_fingerprintChanged = false;
    bool m_startDeferred = true;
    std::unique_ptr<DtlsConnection> m_connection;
};
