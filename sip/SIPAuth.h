#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "base/threads/Runnable.h"
#include "base/threads/UniMutex.h"
#include "base/core/UniRef.h"
#include "base/strings/UniStr.h"
#include "sip/SIPRequest.h"
#include "sip/SIPTransaction.h"
#include "telephony/call/TlcCall.h"

class SIPManager;
class SIPMessage;
class SIPTransaction;
class TlcRegClientLocalSIP;
class UniLogger;
class UniThread;

// One challenge waiting for the authentication thread: the status (401,
// 403 or 407), the challenged request, the WWW- or Proxy-Authenticate text
// and the call bound to the request's transaction. Where the challenge came
// from is kept too: credentials answer only the configured servers.
struct SIPAuthChallenge {
    int statusCode = 0;
    UniRef<SIPRequest> request;
    UniStr challenge;
    UniRef<TlcCall> call;
    uint32_t fromAddress = 0;
    int fromPort = 0;
    int connectionId = -1;
    // The challenge's reason phrase, the text of a call refused here.
    UniStr reason;
};

// The client side of SIP authentication: answers 401 and 407 with Digest
// (MD5, qop "auth") or with an NTLM security association, re-sends the
// request as a new transaction and reports per realm whether the
// credentials were taken.
//
// Credentials go only to the configured registrar or outbound proxy: a
// challenge is answered only when its request went there and the challenge
// came back from there (the same address or the same connection), whatever
// realm it names.
//
// Challenges are handled on "SIP Authentication Thread", because asking
// the endpoint's listener for credentials may take time. The thread runs
// while challenges are queued. onChallenge, onAuthResult, signRequest and
// onAuthenticationInfo run on the manager's threads. The queue and the
// pending list have their own locks, never held together; the pending lock
// is held while a re-sent request goes out (so its outcome finds it), and
// taken by onAuthResult under the transaction's lock. The security
// association is guarded by its registration client.
//
// Nothing here logs or prints a password, a digest, a response or a token.
class SIPAuth : public Runnable {
public:
    static constexpr int kThreadPriority = 3;
    // A security association that does not advance is started again at
    // most this often before the challenge is given up.
    static constexpr int kMaxAssociationRestarts = 3;

    explicit SIPAuth(SIPManager* manager);
    ~SIPAuth() override;

    // A client transaction got 401 or 407 (challenge is the value of its
    // WWW- or Proxy-Authenticate field). True when the challenge was
    // queued.
    virtual bool onChallenge(int statusCode, SIPRequest* request, const UniStr& challenge);
    // A client transaction reached its final response: when it carried
    // credentials, the realm's outcome goes to the endpoint's listener.
    virtual void onAuthResult(SIPTransaction* transaction);
    // Adds the NTLM Authorization of the sender's security association to
    // an outgoing request or response; true when one was added.
    virtual bool signRequest(SIPMessage* message);
    // Keeps the opaque value of an Authentication-Info field for the
    // association of the message's To URI; true when one was kept.
    virtual bool onAuthenticationInfo(SIPMessage* message);
    // Stops the thread (waits for it); every entry point does nothing
    // afterwards.
    virtual void stop();
    bool isStopping() const noexcept { return m_stopping.load(); }

    void run() override;

    // Requests re-sent with credentials whose outcome is still open.
    int getPendingCount();

    // RFC 2617 Digest with MD5: 32 lower-case hex digits. Without qop the
    // short form MD5(HA1:nonce:HA2).
    static UniStr computeDigestResponse(const UniStr& user, const UniStr& realm, const UniStr& password,
                                        const UniStr& method, const UniStr& uri, const UniStr& nonce,
                                        const UniStr& nc, const UniStr& cnonce, const UniStr& qop);
    // MD5 of the text as 32 lower-case hex digits.
    static UniStr md5Hex(std::string_view text);
    // The Digest credentials text for a challenge ("Digest response=...,
    // ..."), or empty when the algorithm or qop is not supported (the
    // ERROR text goes to standard output). cnonce is used only with qop.
    static UniStr makeDigestCredentials(const UniStr& challenge, const UniStr& user, const UniStr& password,
                                        const UniStr& method, const UniStr& uri, const UniStr& cnonce);
    // The bytes an NTLM signature covers: <NTLM><crand><cnum><realm>
    // <targetname><Call-ID><CSeq><method><From URI><From tag><To URI>
    // <To tag><><><Expires> and, for a response, <status>. cseq replaces
    // the message's own number when not negative.
    static std::string makeSignatureBuffer(SIPMessage* message, const UniStr& crand, uint32_t cnum,
                                           const UniStr& realm, const UniStr& targetName, int cseq = -1);
    // Whether the request carries credentials of id (Authorization or
    // Proxy-Authorization) for this scheme and realm (both ASCII case
    // blind); with remove they are taken out.
    static bool removeCredentials(SIPMessage* request, int credentialsId, const UniStr& scheme,
                                  const UniStr& realm, bool remove);

    // Copies the Digest Authorization and Proxy-Authorization fields of
    // from into to, so that an ACK or CANCEL carries the credentials of its
    // INVITE. Other schemes stay behind.
    static void copyDigestCredentials(SIPMessage* from, SIPMessage* to);

protected:
    // 401 and 403 use Authorization, 407 Proxy-Authorization.
    virtual void handleWWWAuthenticate();
    virtual void handleProxyAuthenticate();
    // The endpoint listener's credentials, else the configured ones; false
    // when none were given (a REGISTER in progress then ends, a call is
    // disconnected).
    virtual bool requestCredentials(const UniStr& realm, UniStr& user, UniStr& password, UniStr& domain,
                                    bool retry, int method);

private:
    void handleChallenge(int credentialsId);
    // Whether the current challenge came from the configured registrar or
    // outbound proxy (see the class comment).
    bool isFromConfiguredServer();
    UniStr buildDigestCredentials(const UniStr& challenge, bool retry);
    UniStr buildSACredentials(const UniStr& challenge, bool retry);
    void resendWithCredentials(int credentialsId, const UniStr& credentials, const UniStr& realm);
    // The failure path when no credentials will be given: a call ends
    // with mode and text.
    void giveUp(int method, int mode = TlcCall::CALLSTATEMODE_DISCONNECTED_LOCAL,
                const char* text = "Authentication canceled by local user");
    void notifyResult(const UniStr& realm, bool success);
    UniRef<TlcRegClientLocalSIP> clientOf(SIPMessage* message, bool byTo);
    // The security-association credentials; full writes every parameter
    // (signing), otherwise a context without an output token gives only
    // an empty gssapi-data after version.
    std::string makeSAField(const UniStr& scheme, TlcRegClientLocalSIP* client, SIPMessage* message, int cseq,
                            bool full);

    SIPManager* m_manager;  // owner; not referenced
    UniLogger* m_log;
    UniThread* m_thread = nullptr;
    std::atomic<bool> m_stopping{false};
    std::atomic<bool> m_running{false};
    std::mutex m_startMutex;  // thread start and stop

    // The challenge under way (authentication thread only).
    SIPAuthChallenge m_current;
    bool m_newTransaction = false;

    std::mutex m_queueMutex;
    std::vector<SIPAuthChallenge> m_queue;
    std::mutex m_pendingMutex;
    std::vector<UniRef<SIPTransaction>> m_pendingTransactions;
    std::vector<UniStr> m_pendingRealms;
};
