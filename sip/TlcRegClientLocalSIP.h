#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "base/strings/UniStr.h"
#include "telephony/call/TlcRegClient.h"

class AuthSSPI;
class EvEvent;
class TlcEndpoint;

// The SIP form of a local registration: the identity (user and registrar
// domain), the Call-ID and CSeq counter every REGISTER of the client
// shares, the endpoint identifier ("epid") and the NTLM or Kerberos
// security association of the Microsoft authentication extensions.
//
// The association is touched by the authentication thread and by the
// response handlers, always under the client's security mutex; every
// accessor gives an empty text, 0 or false without one. The MS-SIPAE
// opaque value, cnum, crand and the "send the output token" flag live here,
// beside the token session.
class TlcRegClientLocalSIP : public TlcRegClientLocal {
public:
    explicit TlcRegClientLocalSIP(TlcEndpoint* endpoint);
    ~TlcRegClientLocalSIP() override;

    // The base text, ", username: %s", ", domain: %s", ", epid: %s".
    std::string toString() const override;
    // The registration timer ran out: queue the next registration.
    void onEvent(EvEvent* event) override;

    UniStr getUserName() const;
    UniStr getDomain() const;
    // user@domain.
    UniStr getUserDomain() const;
    // "user@domain" sets both; a text without '@' sets only the user.
    void setUserDomain(const UniStr& text);
    void setUserName(const UniStr& user);
    void setDomain(const UniStr& domain);
    UniStr getAuthUserName() const;
    void setAuthUserName(const UniStr& user);
    UniStr getEpid() const { return m_epid; }
    UniStr getCallID() const;
    void setCallID(const UniStr& callId);
    // The next CSeq number; the counter moves on.
    int nextCSeq();
    int getCSeq() const;
    // The expiry a REGISTER asks for: 1800 unless the registrar asked for
    // more (423 Min-Expires).
    int getRegisterExpires() const { return m_registerExpires.load(); }
    void setRegisterExpires(int seconds) { m_registerExpires.store(seconds); }
    int getInstance() const { return m_instance; }
    int getPublicationVersion() const { return m_publicationVersion.load(); }
    int nextPublicationVersion() { return ++m_publicationVersion; }
    bool getSipTlsMode() const { return m_sipTlsMode.load(); }
    void setSipTlsMode(bool on) { m_sipTlsMode.store(on); }

    // --- The security association. ---

    // A new client association for "NTLM" or "Kerberos" from the
    // challenge's texts; replaces the old one. False for another scheme.
    bool createSecurityAssociation(const UniStr& scheme, const UniStr& realm, const UniStr& text2,
                                   const UniStr& targetName, const UniStr& userName, const UniStr& domain,
                                   const UniStr& password);
    bool hasSecurityAssociation() const;
    void setSecurityOpaque(const UniStr& opaque);
    UniStr getSecurityOpaque() const;
    // The challenge's gssapi-data in; the association's output token out.
    void setSecurityGssapiData(const UniStr& data);
    UniStr getSecurityGssapiData() const;
    UniStr getSecurityScheme() const;
    UniStr getSecurityRealm() const;
    UniStr getSecurityTargetName() const;
    uint32_t getSecuritySequenceNumber() const;
    void incrementSecuritySequenceNumber();
    // Whether the output token still goes out with the next request.
    void setSecurityNegotiating(bool on);
    bool isSecurityNegotiating() const;
    // One handshake step; true when the association advanced.
    bool stepSecurityHandshake();
    // The signature of the data (at most 1024 bytes) under the sequence
    // number, as 32 hex digits; empty when it cannot be made.
    UniStr getSignature(const std::string& data, uint32_t sequenceNumber);
    // 8 random hex digits for the next credentials.
    UniStr makeCrand();

    static constexpr int kMaxSignedBytes = 1024;
    static constexpr int kDefaultExpires = 1800;

private:
    mutable std::mutex m_lock;  // identity, Call-ID, CSeq
    UniStr m_userName;
    UniStr m_authUserName;
    UniStr m_domain;
    UniStr m_epid;
    UniStr m_callID;
    int m_cseq = 1;
    int m_instance;
    std::atomic<int> m_publicationVersion{0};
    std::atomic<int> m_registerExpires{kDefaultExpires};
    std::atomic<bool> m_sipTlsMode{false};

    mutable std::mutex m_securityMutex;
    AuthSSPI* m_security = nullptr;
    UniStr m_opaque;
    uint32_t m_cnum = 0;
    bool m_negotiating = false;
};
