#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "base/core/UniRef.h"
#include "net/auth/AuthCertificate.h"
#include "telephony/call/TlcCall.h"

class SDPDescSession;
class SDPFieldM;

// The SDP half of a call: applies each received description to the media,
// fills each local one from them, and decides how a renegotiation goes out
// (in the next local answer, in a new offer, or after the outstanding
// answer). The remote m= lines are kept (with port 0) as the template of an
// answer, so an answer keeps every offered section in the offered order.
// The o= id of the first local description is kept and its version raised
// by one for each later one.
//
// Threads: the call thread, where the SIP layer calls it. fillLocalSDP
// writes the media part under the SDP lock of its own, not the call mutex:
// the media tell their listeners, which read the call.
class TlcCallSDP : public TlcCall {
public:
    static constexpr int kTemplateCapacity = 32;
    // The call certificate made when the endpoint has none.
    static constexpr int kCertificateDays = 365;
    static constexpr int kCertificateKeyBits = 1024;  // raised to 2048 by the certificate itself
    // Drop reasons of dropUnusableAnswer: the protocol reports them as
    // unsupported media and as a failed media encryption negotiation.
    static constexpr int kDropUnsupportedMedia = 22;
    static constexpr int kDropMediaEncryption = 25;
    // Warning codes (RFC 3261) of findUnusableOffer.
    static constexpr int kWarnTransport = 302;
    static constexpr int kWarnMediaType = 304;
    static constexpr int kWarnMediaFormat = 305;

    TlcCallSDP(TlcEndpoint* endpoint, int maxOutputBitrate, int maxInputBitrate);
    ~TlcCallSDP() override;

    // A received description (flags 2 with 4 or 8, and 0x10 or 0x20).
    void processRemoteSDP(SDPDescSession* description, int flags);
    // Completes a local description (flags 1 with 4 or 8, and 0x10 or
    // 0x20); nothing without one.
    void fillLocalSDP(SDPDescSession* description, int flags);
    void countDescription(int flags);
    void applyProposedOutputCapabilities();
    bool lastDescriptionIsRemoteOffer() const;

    // Whether a medium took the last description (SDP state accepted).
    bool hasAcceptedMedium() const;
    // Why the remote offer just applied leaves nothing to answer with, as a
    // warning code of RFC 3261: 302 no transport we take, 304 no medium of
    // a kind we have, 305 no format we receive; 0 when a medium took it
    // with a format in common. A medium whose own receive capabilities are
    // not set yet is judged by the listener's.
    int findUnusableOffer();
    // The offer's answer left no medium in use (received: it came but
    // refused or failed every section; otherwise none came): the call is
    // dropped with the failure of its media (encryption when required).
    void dropUnusableAnswer(bool received);

    bool applyMediaEncryptionPolicy(int policy) override;
    void scheduleNegotiation() override;

    // The flags a description of that role would carry next (0x10 first,
    // else 0x20, with the role and kind bits).
    int nextLocalFlags(bool offer) const;
    int nextRemoteFlags(bool offer) const;

    int getLocalOffers() const { return m_localOffers.load(); }
    int getRemoteOffers() const { return m_remoteOffers.load(); }
    int getLocalAnswers() const { return m_localAnswers.load(); }
    int getRemoteAnswers() const { return m_remoteAnswers.load(); }
    int getLastDescriptionFlags() const { return m_lastFlags.load(); }
    uint32_t getSessionId() const { return m_sessionId; }
    uint32_t getSessionVersion() const { return m_sessionVersion; }
    int getTemplateCount() const { return static_cast<int>(m_template.size()); }

    int getChangeCheck() const { return m_changeCheck.load(); }
    void setChangeCheck(int value) { m_changeCheck.store(value); }
    bool isSdesAllowed() const { return true; }
    bool isSecureSignalling() const { return m_secureSignalling.load(); }
    void setSecureSignalling(bool on) { m_secureSignalling.store(on); }
    int getCapNegOptions() const { return m_capNegOptions; }
    UniRef<AuthCertificate> getCertificate() const;

    // The presentation medium's negotiated direction changed.
    virtual void onPresentationDirectionChanged(uint32_t /*direction*/, uint32_t /*previous*/) {}
    // The URI the call's own certificate is made for.
    virtual std::string getCertificateURI() { return getLocalURI(); }

    using TlcCall::getCallMutex;
    using TlcCall::getSendCapabilitiesTimer;

private:
    std::vector<UniRef<SDPFieldM>> m_template;
    uint32_t m_sessionId = 0;
    uint32_t m_sessionVersion = 0;
    std::atomic<int> m_localOffers{0};
    std::atomic<int> m_remoteOffers{0};
    std::atomic<int> m_localAnswers{0};
    std::atomic<int> m_remoteAnswers{0};
    std::atomic<int> m_lastFlags{0};
    std::atomic<int> m_changeCheck{0};
    std::atomic<bool> m_secureSignalling{false};
    const int m_capNegOptions = 25;
    mutable std::mutex m_certificateLock;
    UniRef<AuthCertificate> m_certificate;
    UniMutex m_sdpLock;  // one local description at a time
};
