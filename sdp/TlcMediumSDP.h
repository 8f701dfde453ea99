#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "base/core/UniRef.h"
#include "net/auth/AuthCertificate.h"
#include "rtp/DtlsNegotiator.h"
#include "telephony/call/TlcMedium.h"

class SDPDescSession;
class SDPFieldA_crypto;

// Transport profile bits of a medium; RTP profiles carry payload formats.
enum SDPTransportProfile : int {
    SDPPROFILE_NONE = 0,
    SDPPROFILE_TCP = 1,
    SDPPROFILE_TCP_RTP_AVP = 2,
    SDPPROFILE_TCP_RTP_SAVP = 4,
    SDPPROFILE_UDP = 8,
    SDPPROFILE_RTP_AVP = 16,
    SDPPROFILE_RTP_SAVP = 32,
    SDPPROFILE_UDP_TLS_RTP_SAVP = 64,
    SDPPROFILE_UDP_ALT = 128,  // a second bit that is also named "UDP"
    SDPPROFILE_RTP_AVPF = 256,
    SDPPROFILE_RTP_SAVPF = 512,
    SDPPROFILE_UDP_TLS_RTP_SAVPF = 1024,
    SDPPROFILE_RTP_MASK = 0x770,
    SDPPROFILE_DTLS_MASK = 0x440,
};

// DTLS setup roles of SDP (RFC 4145 / 5763).
enum SDPSetupRole : int { SDPSETUP_NONE = 0, SDPSETUP_ACTIVE = 1, SDPSETUP_PASSIVE = 2, SDPSETUP_ACTPASS = 3, SDPSETUP_HOLDCONN = 4 };

// Description flags of offer/answer.
enum SDPDescriptionFlags : int {
    SDPDESC_LOCAL = 1,
    SDPDESC_REMOTE = 2,
    SDPDESC_OFFER = 4,
    SDPDESC_ANSWER = 8,
    SDPDESC_FIRST = 0x10,
    SDPDESC_UPDATE = 0x20,
};

// RFC 5939 capability-negotiation options of a medium.
enum SDPCapNegOptions : int {
    SDPCAPNEG_ACCEPT_DTLS_ROLE = 1,   // accept a remote DTLS offer that is active or passive
    SDPCAPNEG_AVPF_PCFG = 2,          // offer the AVPF profiles as potential configurations
    SDPCAPNEG_DTLS_ACAP = 4,          // DTLS setup and fingerprint as acap attributes
    SDPCAPNEG_SDES = 8,               // RFC 4568 allowed
    SDPCAPNEG_SAVP_REQUIRED = 16,     // RTP/SAVP on the m= line when REQUIRED with SDES
    SDPCAPNEG_DEFAULT = 25,
};

// Key-exchange kinds reported with a crypto-suite change.
enum SDPKeyExchange : int {
    SDPKX_NONE = 17,
    SDPKX_DTLS_SRTP = 34,
    SDPKX_SDES = 129,
    SDPKX_SDES_TLS = 130,
};

// The SDP half of a call medium: where the medium stands in the current
// description, what the last remote offer said of it, and its media
// security: the DTLS-SRTP role and negotiator (RFC 5763/5764) and the
// RFC 4568 crypto candidates with the installed keys.
//
// Key material is made here per medium from the system's random source and
// never logged; only a digest of each installed key's description is kept,
// to tell whether a repeated offer changes anything. A remote crypto line
// that switches off encryption or authentication is never applied.
//
// Threads: the offer/answer operations run on the call thread. The DTLS lock
// guards the negotiator, which the RTP receive thread also drives (DTLS
// records on the media port). The negotiator's completion goes to the call
// thread as a queued command.
class TlcMediumSDP : public TlcMedium, public DtlsNegotiatorListener {
public:
    enum SdpState { SDPSTATE_UNUSED = 0, SDPSTATE_ACCEPTED = 1, SDPSTATE_REFUSED = 2 };
    // A 30-byte key of the AES-128 suites, 46 of the AES-256 ones.
    static constexpr int kKeySaltLength = 30;
    static constexpr int kKeySaltLength256 = 46;
    static constexpr int kCandidateLifetimeExponent = 31;

    // Takes the call's certificate and options (when the call is an SDP
    // call) and makes the DTLS negotiator for the policies that want one.
    TlcMediumSDP(TlcCall* call, int type);

    // --- names ---
    static const char* getProfileName(int profile);
    // Ignoring case; 8 for "UDP", 0 when unknown.
    static int getProfileFromName(const char* name);
    static const char* getSetupName(int role);
    static int getSetupFromName(const char* name);
    const char* getTransportProfileName() const { return getProfileName(getTransportProfile()); }
    // "AUDIO", "VIDEO", "VIDEO_H239", "H224".
    const std::string& getLabel() const { return m_label; }

    // --- fields the offer/answer code reads and sets (call thread) ---
    int getMediumIndex() const { return m_mediumIndex; }
    void setMediumIndex(int index) { m_mediumIndex = index; }
    int getSdpState() const { return m_sdpState; }
    void setSdpState(int state) { m_sdpState = state; }
    int getRemoteDirection() const { return m_remoteDirection; }
    void setRemoteDirection(int direction) { m_remoteDirection = direction; }
    int getRemotePort() const { return m_remotePort; }
    void setRemotePort(int port) { m_remotePort = port; }
    int getCapNegOptions() const { return m_capNegOptions; }
    void setCapNegOptions(int options) { m_capNegOptions = options; }
    const std::string& getAcfg() const { return m_acfg; }
    void setAcfg(const std::string& text) { m_acfg = text; }
    // The DTLS profiles (SDPPROFILE_DTLS_MASK bits) the last local offer
    // held, on its m= line or as potential configurations.
    int getOfferedDtlsProfiles() const { return m_offeredDtlsProfiles; }
    void setOfferedDtlsProfiles(int profiles) { m_offeredDtlsProfiles = profiles; }
    int getDtlsSetup() const;
    bool isReflective() const { return m_reflective.load(); }
    UniRef<AuthCertificate> getCertificate() const {
        std::lock_guard<std::recursive_mutex> g(m_dtlsLock);
        return m_certificate;
    }
    // Whether the remote RTP session keys (and kind 130) come over TLS.
    bool isSecureSignalling() const;
    bool isSdesAllowed() const;

    // --- DTLS-SRTP ---
    // Makes the negotiator when the policy wants one and there is none; the
    // reason, when given, is logged. True when one was made.
    bool initDtlsNegotiator(const char* reason);
    void destroyDtlsNegotiator(const char* reason);
    bool hasDtlsNegotiator() const;
    // The handshake may begin: offer and answer are complete.
    void startDtlsHandshake();
    // "SHA-256 AA:BB:…", empty without a valid certificate.
    std::string getLocalFingerprint();
    // actpass, passive or active from the negotiator's role; 0 without one.
    int getLocalSetupRole() const;
    // The remote setup and fingerprint of a description; chooses the local
    // role (see the definition) and hands both to the negotiator.
    void setRemoteDtlsSetup(int remoteRole, int hash, const char* fingerprint, bool update);

    // Gives one of the medium's input capabilities the payload type it goes
    // by on the wire, under the medium lock: the receive path looks input
    // capabilities up by payload type.
    void setInputPayloadType(Capability* capability, int payloadType);

    // Whether the proposed input set or direction differs from the current.
    bool hasPendingChange() const;

    // --- RFC 4568 ---
    // The SDES step of an offer or answer (SDPDescriptionFlags); false when
    // nothing usable came of it or SDES is off.
    bool processSdes(SDPDescSession* description, int flags);
    // A new candidate of suite 2 or 4 with a fresh key; false for others.
    bool makeCryptoCandidate(int suite);
    // Installs the line's first inline key for receiving (encrypt false) or
    // sending; true when installed or already in place.
    bool applyCrypto(const SDPFieldA_crypto* crypto, bool encrypt, int flags);
    int getCandidateCount() const { return static_cast<int>(m_localCrypto.size()); }
    UniRef<SDPFieldA_crypto> getCandidate(int index) const;

    // While the remote address of the last description cannot be sent to
    // (IPv6, a name), media go where the peer's media come from (the RTP
    // session's reflective context) once they arrive; a description that
    // names a usable address again goes back to it. Logged once a switch.
    void followPeerMedia(bool follow, const char* address);
    bool isFollowingPeerMedia() const { return m_followingPeer; }

    // --- events ---
    int switchAddressContext(int context) override;
    void onDtlsReceived(RtpSession* session, const uint8_t* data, int length, uint32_t arrivalMs) override;
    void onDtlsData(const uint8_t* data, int length);
    void onDtlsStarted(int role) override;
    void onDtlsFailed(int role) override;
    void onDtlsCompleted(int role) override;

    // The protocol writes the medium's m= section of a local description.
    virtual bool writeSDP(SDPDescSession* description, int flags) = 0;

protected:
    ~TlcMediumSDP() override;
    void clearSessionKeys();

private:
    // The call makes its certificate when its policy changes, which may be
    // after its media were made: a medium without one takes the call's.
    void refreshCertificate();
    int sdesKind() const;
    void reportSdesResult(int rxBefore, int txBefore);
    UniLogger* m_sdpLog;
    int m_mediumIndex = -1;
    int m_sdpState = SDPSTATE_UNUSED;
    int m_remoteDirection = -1;
    int m_remotePort = -1;
    int m_capNegOptions = SDPCAPNEG_DEFAULT;
    int m_dtlsSetup = SDPSETUP_ACTPASS;  // under the DTLS lock
    std::atomic<bool> m_reflective{false};
    bool m_followingPeer = false;  // call thread
    mutable std::recursive_mutex m_dtlsLock;
    UniRef<AuthCertificate> m_certificate;  // under the DTLS lock
    UniRef<DtlsNegotiator> m_negotiator;  // under the DTLS lock
    std::string m_acfg;
    int m_offeredDtlsProfiles = 0;
    std::string m_label;
    std::vector<UniRef<SDPFieldA_crypto>> m_localCrypto;
    std::vector<UniRef<SDPFieldA_crypto>> m_remoteCrypto;
    // Digests of the installed keys' descriptions, receive and send.
    std::string m_rxContext;
    std::string m_txContext;
};
