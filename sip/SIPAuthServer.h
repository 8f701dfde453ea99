#pragma once

#include <cstdint>
#include <vector>

#include "base/core/ReferencedObject.h"
#include "base/core/UniRef.h"
#include "base/strings/UniStr.h"
#include "sip/SIPHeaderField.h"

class AuthChallenge;
class SIPMessage;
class SIPRequest;

// Header fields an authentication check asks the caller to add to its
// answer (a challenge, or Authentication-Info after a success).
using SIPHeaderFieldList = std::vector<UniRef<SIPHeaderField>>;

// The registrar's Digest (MD5) policy, shared read-only by every
// registered remote endpoint once made.
class SIPAuthServerConfig : public ReferencedObject {
public:
    enum Flags : uint32_t {
        // qop "auth" offered in challenges and accepted in credentials.
        QOP_AUTH = 0x02,
        // The realm ends with a blank and the address the request came to.
        REALM_WITH_ADDRESS = 0x08,
        // A new nonce after every success.
        NEW_NONCE_ON_SUCCESS = 0x10,
        // A success answers with Authentication-Info (implies 0x10).
        AUTHENTICATION_INFO = 0x20,
        // Credentials on an outdated nonce are still verified (right ones
        // get a stale challenge).
        VERIFY_STALE = 0x40,
        // A replayed nonce count is refused with 403 rather than 401.
        REPLAY_FORBIDDEN = 0x80,
    };
    static constexpr uint32_t kKnownFlags = 0x02 | 0x08 | 0x10 | 0x20 | 0x40 | 0x80;

    // Unknown bits are dropped.
    SIPAuthServerConfig(const UniStr& realm, uint32_t flags);

    const UniStr& getRealmText() const noexcept { return m_realm; }
    uint32_t getFlags() const noexcept { return m_flags; }
    bool has(uint32_t flag) const noexcept { return (m_flags & flag) != 0; }
    // The realm for a request: with REALM_WITH_ADDRESS, the realm, a blank
    // and the dotted local address the request arrived on.
    UniStr getRealm(const SIPMessage* request) const;

private:
    const UniStr m_realm;
    const uint32_t m_flags;
};

// The Digest server side for one registered remote endpoint: its current
// nonce, the lowest nonce count accepted next and the user it is bound to.
// Not locked: its owner calls it under its own mutex.
//
// The user name is bound only after a successful check, so a failed
// attempt under another name cannot lock the real user out. Responses are
// compared in constant time; passwords and digests are never logged.
class SIPAuthServerState {
public:
    explicit SIPAuthServerState(SIPAuthServerConfig* config);
    ~SIPAuthServerState();
    SIPAuthServerState(const SIPAuthServerState&) = delete;
    SIPAuthServerState& operator=(const SIPAuthServerState&) = delete;

    // Eight fresh random bytes; the nonce count restarts at 1.
    void newNonce();
    // The first Authorization field whose realm is getRealm(request), with
    // a reference; null when none.
    UniRef<SIPHeaderField> findAuthorization(SIPRequest* request) const;
    // 200, 400, 401 or 403. A challenge (401) or Authentication-Info (200)
    // is appended to headers when headers is given.
    int authenticate(SIPRequest* request, const UniStr& password, SIPHeaderFieldList* headers);
    // The check of one Digest Authorization; out may receive a stale
    // challenge or Authentication-Info.
    int checkCredentials(const AuthChallenge& authorization, SIPRequest* request, const UniStr& password,
                         UniRef<SIPHeaderField>& out);
    // A WWW-Authenticate field on a new nonce.
    UniRef<SIPHeaderField> makeChallenge(const SIPMessage* request, bool stale);

    SIPAuthServerConfig* getConfig() const noexcept { return m_config.get(); }
    const UniStr& getNonce() const noexcept { return m_nonce; }
    int getExpectedNC() const noexcept { return m_expectedNC; }
    const UniStr& getUserName() const noexcept { return m_userName; }

private:
    UniRef<SIPAuthServerConfig> m_config;
    int m_expectedNC = 1;
    UniStr m_nonce;
    UniStr m_userName;
};
