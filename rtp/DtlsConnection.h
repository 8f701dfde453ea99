#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include <openssl/ssl.h>

#include "base/logging/UniLogLimiter.h"
#include "base/core/UniRef.h"
#include "base/threads/UniRepeatExecutor.h"
#include "base/strings/UniStr.h"
#include "net/auth/AuthCertificate.h"
#include "rtp/RtpSession.h"
#include "rtp/SrtpProcessor.h"

class DtlsNegotiator;
class UniLogger;

// One DTLS-SRTP handshake on OpenSSL over memory buffers: a received
// datagram goes into the read buffer, what the handshake writes goes out
// through the RTP session toward the peer's RTP address. The shared
// "DTLS connection retransmit" worker resends the last flight after 200 ms
// and restarts a failed attempt.
//
// The peer's certificate is self-signed and accepted by the TLS layer; the
// SDP fingerprint is the check (checkFingerprint), and no key leaves the
// connection before it matched (exportKeys is only meaningful in COMPLETED).
//
// One mutex serialises input, output, checkFingerprint, runPending and
// restart; the retransmit tick takes it too, so the destructor cancels the
// tick before it takes the mutex.
class DtlsConnection : public Callable {
public:
    enum State { UNKNOWN = 0, INPROGRESS = 1, COMPLETED_FP_PENDING = 2, COMPLETED = 3, FAILED = 4 };
    // Largest datagram kept or processed.
    static constexpr int kMaxDatagram = 4096;
    // Sends per attempt, new flights and resends together.
    static constexpr int kMaxSends = 21;
    static constexpr int kRetransmitMs = 200;
    // A flight leaves in UDP datagrams of at most this size, cut at record
    // boundaries (the session's packet chunks hold less than a whole flight).
    static constexpr int kMaxUdpPayload = 1200;

    DtlsConnection(DtlsNegotiator* negotiator, AuthCertificate* certificate, bool client, RtpSession* session,
                   bool deferred);
    ~DtlsConnection() override;
    DtlsConnection(const DtlsConnection&) = delete;
    DtlsConnection& operator=(const DtlsConnection&) = delete;

    static const char* getStateName(int state);

    // A received datagram (null: run the handshake without input). The state.
    int input(const uint8_t* data, int length);
    // Sends one flight; false when empty or when the attempt used its sends.
    bool output(const uint8_t* data, int length);
    // Sends the last flight again.
    void retransmit();
    // Runs the deferred first step; true when it did.
    bool runPending();
    // Compares the peer's certificate with the SDP fingerprint (digest type
    // of AuthCertificate, text ignoring case). The state.
    int checkFingerprint(int hashAlgorithm, const char* fingerprint);
    // The SRTP contexts from the exported keying material: this side
    // protects with its own write key (RFC 5764). The state; the outputs are
    // set only when it is COMPLETED.
    int exportKeys(SrtpContext* protect, SrtpSuiteDescriptor** protectDescriptor, SrtpContext* unprotect,
                   SrtpSuiteDescriptor** unprotectDescriptor);
    // Tears down and starts a new attempt (a client sends a new ClientHello).
    void restart();
    // The retransmit tick (retransmit worker).
    void call() override;

    int getState();
    bool isClient() const noexcept { return m_client; }
    bool isLegacy();
    bool isDeferred();
    int getSendCount();
    UniStr getLogName();

private:
    void initSsl();
    void deinitSsl();
    void sendDatagrams(const uint8_t* data, int length);
    std::string logName() const;  // under m_mutex

    DtlsNegotiator* m_negotiator;
    UniRef<AuthCertificate> m_certificate;
    UniRef<RtpSession> m_session;
    UniLogger* m_log;
    // Datagrams a peer can repeat, logged at a limited rate.
    UniLogLimiter m_inputLog;
    const bool m_client;
    std::recursive_mutex m_mutex;
    int m_state = UNKNOWN;
    bool m_deferred;
    bool m_legacy = false;
    SSL_CTX* m_ctx = nullptr;
    SSL* m_ssl = nullptr;
    BIO* m_readBio = nullptr;   // owned by m_ssl
    BIO* m_writeBio = nullptr;  // owned by m_ssl
    int m_sendCount = 0;
    uint32_t m_lastSend = 0;
    std::vector<uint8_t> m_lastSent;
    std::vector<uint8_t> m_lastReceived;
    CallToken* m_token = nullptr;
};
