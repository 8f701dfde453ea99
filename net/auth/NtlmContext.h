#pragma once

#include <cstdint>

#include "base/strings/UniStr.h"

class UniLogger;

// Client side of one NTLM security association in the connectionless style
// of SIP and HTTP: the server's challenge (type 2, Base64) in, the
// authenticate message (type 3, Base64) out, then signatures under the
// exported session key. No negotiate message is sent.
//
// Responses are NTLMv2 whatever the challenge carries; the version 1 forms
// are used only after setAllowVersion1(true), for a challenge without target
// information. Not thread-safe: the owning security context serialises use.
class NtlmContext {
public:
    NtlmContext(const UniStr& domain, const UniStr& workstation, const UniStr& user, const UniStr& password);
    ~NtlmContext();
    NtlmContext(const NtlmContext&) = delete;
    NtlmContext& operator=(const NtlmContext&) = delete;

    // Switches to NTLMv2 with user "name@realm" and no domain.
    void setPrincipal(const UniStr& principal);
    void clearToken();

    // Builds the authenticate message from a Base64 challenge. True when a
    // token resulted (it becomes getToken and the state goes to 1); false
    // leaves token and state as they were.
    bool buildRequest(const UniStr& challenge);
    const UniStr& getToken() const { return m_token; }

    int32_t getState() const { return m_state; }
    void setState(int32_t state) { m_state = state; }
    uint32_t getSequenceNumber() const { return m_sequenceNumber; }
    uint32_t nextSequenceNumber() { return ++m_sequenceNumber; }
    // 0 = NTLMv1, 1 = v1 with extended session security, 2 = NTLMv2.
    int getVersion() const { return m_version; }

    // Whether a challenge without target information may be answered with
    // NTLMv1 responses (off: answered with NTLMv2).
    void setAllowVersion1(bool allow) { m_allowVersion1 = allow; }
    bool isVersion1Allowed() const { return m_allowVersion1; }

    // Names the association was made for; kept for the caller, not used in
    // the messages.
    void setRealm(const UniStr& realm) { m_realm = realm; }
    const UniStr& getRealm() const { return m_realm; }
    void setTargetName(const UniStr& name) { m_targetName = name; }
    const UniStr& getTargetName() const { return m_targetName; }
    void setPeerName(const UniStr& name) { m_peerName = name; }
    const UniStr& getPeerName() const { return m_peerName; }

    // Signature of the text as 32 lower-case hex digits. Uses the current
    // sequence number and advances it, so no two signatures of an
    // association share a number.
    UniStr GetSignature(const UniStr& text);
    // The same under a number the caller chooses (SIP signs with the
    // message's CSeq); the association's own number stays.
    UniStr GetSignature(const UniStr& text, uint32_t sequenceNumber);

    // Builds the Base64 authenticate message for a Base64 challenge; empty
    // when the challenge is not a usable type-2 message. version receives the
    // version used. clientChallenge is 8 bytes, or null for fresh random ones.
    static UniStr getNtlmAuthenticationRequestBase64(int& version, const uint8_t exportedSessionKey[16],
                                                     const UniStr& domain, const UniStr& workstation,
                                                     const UniStr& user, const UniStr& password,
                                                     const UniStr& challenge, const uint8_t* clientChallenge,
                                                     bool allowVersion1 = false);

    // The current time as a Windows file time (100 ns units since 1601-01-01).
    static uint64_t fileTimeNow();

private:
    uint8_t m_exportedSessionKey[16];
    bool m_keyDrawn = false;
    UniStr m_token;
    uint32_t m_randomPad;
    uint32_t m_sequenceNumber = 1;
    UniStr m_domain;
    UniStr m_workstation;
    UniStr m_user;
    UniStr m_password;
    int32_t m_state = 1;
    int32_t m_version = 1;
    bool m_allowVersion1 = false;
    UniStr m_realm;
    UniStr m_targetName;
    UniStr m_peerName;
    UniLogger* m_logger;
};
