#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "base/events/EvEventListener.h"
#include "base/core/ReferencedObject.h"
#include "base/events/UniEvent.h"
#include "base/threads/UniMutex.h"
#include "base/core/UniRef.h"
#include "base/strings/UniStr.h"
#include "telephony/call/TlcEpConfig.h"
#include "telephony/call/TlcListeners.h"
#include "telephony/call/TlcRegClient.h"

class ApplicationStateEndpointHandlerWrapper;
class CallApplicationParameters;
class TlcEndpoint;
class UniIPAndPort;
class UniLogger;
class UniTimer;
class VorlixCore;

// The engine's owner of one telephony endpoint of one signalling protocol
// (SIP, H.323, RTSP, EMU). It turns the engine configuration into the
// endpoint's record, creates and registers the endpoint, listens to it, and
// is the entry of every call: it encodes the dial string of an outgoing
// call and puts every new call, outgoing or incoming, on a line.
//
// The core creates, initialises and stops handlers only on its reporter
// thread; an object stopped by an "uninit" event is kept, and the next
// "init" event initialises the same object again (init always starts with
// uninit). A protocol handler fills in the pure operations; its destructor
// calls uninit, because the base cannot reach them any more.
//
// Threads: makeCall runs on JSON worker threads, the listener operations on
// the endpoint's threads, timer events on the timer reporter threads.
class EndpointHandler : public TlcEndpointListener, public EvEventListener, public ReferencedObject {
public:
    // Endpoint kinds: the bit by which endpoint events name the protocol.
    enum Kind : int32_t { KIND_SIP = 1, KIND_H323 = 2, KIND_RTSP = 8, KIND_EMU = 16 };
    // Registration states of the telephony core: 2 and 4 count as status ok.
    enum Status : int32_t {
        STATUS_CREATED = 0,
        STATUS_REGISTERING = 1,
        STATUS_REGISTERED = 2,
        STATUS_UNREGISTERING = 3,
        STATUS_UNREGISTERED = 4,
    };
    // Results of makeCall.
    enum MakeCallResult : int32_t {
        MAKECALL_OK = 0,
        MAKECALL_EMPTY_DIAL_STRING = 1,
        MAKECALL_NO_ENDPOINT = 2,
        MAKECALL_IP_NOT_ALLOWED = 3,
        MAKECALL_E164_NOT_ALLOWED = 4,
        MAKECALL_NAME_NOT_ALLOWED = 5,
        MAKECALL_NO_CALL = 8,
    };
    static constexpr int kRetryTimerMs = 60000;
    static constexpr int kSubscriptionTimerMs = 300000;
    static constexpr const char* kProductVersionOs = "Linux";

    // kind: the EndpointKind of the subclass's protocol.
    EndpointHandler(VorlixCore* core, int32_t kind);
    EndpointHandler(const EndpointHandler&) = delete;
    EndpointHandler& operator=(const EndpointHandler&) = delete;

    VorlixCore* getCore() const noexcept { return m_core; }
    int32_t getKind() const noexcept { return m_kind; }

    // The engine's handler of a kind (SIP, H.323, RTSP or EMU), the
    // core's default factory; null for another kind.
    static EndpointHandler* createHandler(VorlixCore* core, int kind);

    // The bit of a protocol number (1 H.323 2, 2 H.324M 0, 3 SIP 1,
    // 4 RTSP 8, 5 EMU 16; 0 otherwise).
    static int32_t endpointKind(int protocol);
    // "H.323", "H.324M", "SIP", "RTSP", "EMU"; "?" otherwise.
    static const char* protocolName(int protocol);
    // The protocol number of a handler kind; 0 for none.
    static int protocolOfKind(int kind);
    // The protocol name of a handler kind; "?" for none.
    static const char* kindName(int kind) { return protocolName(protocolOfKind(kind)); }
    // "CREATED" ... "UNREGISTERED"; "UNKNOWN" outside 0..4.
    static const char* regClientStatusName(int status);

    // --- Life (the core's reporter thread). ---

    // uninit, configure, create the endpoint and start its registration;
    // the registration's result.
    virtual bool init();
    // Stops the timers and the endpoint; always true.
    virtual bool uninit();
    // Fills the endpoint record from the current configuration.
    void configure();
    const TlcEpConfig& getEpConfig() const { return m_epConfig; }
    // The configuration's E.164 alias as the last configure left it; any
    // thread.
    UniStr getE164() const;
    bool isStopping() const noexcept { return m_stopping.load(); }

    // --- Calls. ---

    // An outgoing call; a MakeCallResult. Limits may be null.
    int makeCall(int line, const UniStr& dialString, const UniStr& callerDisplay, const UniStr& calledDisplay,
                 const UniStr& context, const CallApplicationParameters* limits);
    // The endpoint's new-call callback (endpoint thread): puts the call on
    // a line, false refuses it. Deletes params.
    bool onNewCall(TlcCall* call, CallApplicationParameters* params) override;
    // Drops the outgoing calls made for line that do not hold it yet (the
    // endpoint puts a new call on its line on its own thread, after
    // makeCall has answered), with anyLine also those made for the first
    // free line, with the call's disconnect mode; a call whose makeCall has
    // not answered yet is dropped as soon as it does. Whether there was
    // such a call. Any thread.
    bool dropPlacingCalls(int line, bool anyLine, int disconnectMode);
    const char* getProtocolName() { return protocolName(getProtocol()); }
    // The endpoint's number of calls; 0 without endpoint.
    int getCallCount();
    // Limits of the running endpoint (bit/s); false without an endpoint.
    virtual bool setMaxRxBitrate(int32_t bps);
    virtual bool setMaxTxBitrate(int32_t bps);

    // --- Registration status (the status handling of the protocol
    // handlers keeps it current). ---
    virtual int32_t getStatus() const { return m_appRegStatus.load(); }
    // The disconnect detail the core receives for a call's end: a call
    // refused because the PXS no longer knows the registration gives 21
    // and posts the registration recovery; otherwise detail unchanged.
    virtual int checkDisconnectDetail(int detail, const std::string& verbose);
    // Recovers a registration the PXS no longer knows: a fresh PXS token,
    // then a new REGISTER; false when the token or the endpoint is missing.
    virtual bool reRegister();
    // A SIP PUBLISH of an event package; false when this endpoint cannot.
    virtual bool sendPublish(const UniStr& /*destination*/, const UniStr& /*eventPackage*/,
                             const UniStr& /*contentType*/, const UniStr& /*body*/) {
        return false;
    }
    // The SIP handler's re-initialisation timer.
    virtual void startReinitTimer() {}
    virtual void startReinitTimerIn(int32_t) {}
    // The application's answer to this handler's credentials request
    // (core reporter thread); given false declines.
    virtual void setUSernameAndPassword(const UniStr& user, const UniStr& password, bool given);

    // ---- Operator services (PXS token, video mail) ----
    // A new PXS token for the SIP manager, sent with every request from
    // now on; nothing for handlers without one.
    virtual void setPXSToken(const UniStr& /*token*/) {}
    // The running endpoint's own alias (SIP: the local alias, H.323: the
    // E.164 number); empty without an endpoint.
    virtual UniStr getLocalAlias() const { return UniStr(); }

    // --- Endpoint listener. ---
    void onRegistrationRedirect(const std::string& host, int port) override;
    // ---- Incoming PUBLISH (endpoint thread): to VorlixCore::onPublish with
    // the handler's kind and whether it came inside a call.
    bool onInstantMessage(const std::string& source, const std::string& event, const std::string& contentType,
                          const std::string& body, TlcCall* call) override;

    // ---- Registration status, presence and credentials
    // (EndpointHandlerRegistration.cpp, EndpointHandlerCredentials.cpp) ----
    //
    // Every status change of the registration client (endpoint thread):
    // reported to the application as an endpoint event, then handed to
    // the protocol's retry, redirect or re-provisioning hooks. Returns the
    // code of onRegistrationEvent (0 on the early returns).
    int onChangeRegStatus(TlcRegClient* client, int status, const char* server, const char* reason) override;
    // Subscribes to the presence of every contact with a SIP id (SIP only,
    // with presence enabled and an endpoint), then restarts the periodic
    // refresh.
    void refreshPresenceSubscriptions();
    // Queues a REGISTER of the handler's client (keep-alive handler).
    void forceRegistration();
    // Credentials for a challenge (SIP authentication thread): from the
    // cache, the configured account, or the application, for which the
    // thread blocks until it answers or uninit ends the wait. Only one
    // request waits for the application at a time.
    bool onCredentialsRequest(const std::string& realm, std::string& user, std::string& password,
                              std::string& domain, bool retry) override;
    // The stack's verdict on the credentials last given for realm.
    int onCredentialsResult(const std::string& realm, bool success) override;
    // A user and password that the next configuration consumes (H.323).
    void storeCredentials(const UniStr& user, const UniStr& password);
    // The user name proposed to the application with its pending request.
    UniStr getRequestedCredentialsUser() const;
    // States of a credentials entry.
    enum CredentialState : int32_t { CREDENTIAL_PENDING = 0, CREDENTIAL_ACCEPTED = 1, CREDENTIAL_REJECTED = 2 };
    // How long a request meeting a PENDING entry waits for its verdict.
    static constexpr int kCredentialsPendingWaitMs = 4000;
    static constexpr int kCredentialsPendingStepMs = 20;
    // The event-detail word of a disconnect text ("#WORD#..."); 21 and a
    // recovery for these.
    static constexpr int kDetailNotRegisteredToPXS = 21;
    static constexpr int kPresenceExpirySeconds = 3600;

    // The event word of a server's status text "...#EVENT#detail": from
    // after the first '#' to the next; false without two '#'.
    static bool splitEventText(const std::string& text, std::string& event, std::string& detail);
    UniStr getLastVerbose() const;
    uint32_t getNumSuccessfulRegs() const noexcept { return m_numSuccessfulRegs.load(); }
    uint32_t getNumGlobalSuccesses() const noexcept { return m_numGlobalSuccesses.load(); }
    bool isRedirectPending() const noexcept { return m_redirectPending.load(); }
    // The engine-side half of the platform's application-state observer.
    ApplicationStateEndpointHandlerWrapper* getApplicationStateWrapper() const { return m_appStateWrapper; }
    // ---- end of registration status, presence and credentials

    // --- Protocol part. A protocol handler overrides them all; the base
    // answers as a handler without endpoint. ---
    // The protocol number of the handler's kind.
    virtual int getProtocol() const;
    virtual TlcEndpoint* getEndpoint() { return nullptr; }
    // Timer events: the retry timer to onRetryTimer, others to onTimer.
    void onEvent(EvEvent* event) override;

protected:
    ~EndpointHandler() override;

    virtual void configureProtocol() {}
    virtual bool createEndpoint() { return false; }
    virtual bool destroyEndpoint() { return true; }
    virtual bool registerEndpoint() { return false; }
    virtual void redirectRegistration(const std::string& /*host*/, int /*port*/) {}
    virtual void onRetryTimer() {}
    virtual void onTimer(EvEventProducer* /*producer*/) {}

    // ---- Registration hooks of the protocol handlers ----
    // The code of a status change (0 none, -1 drop, -2 seizure, 1 server
    // shutdown, 2 connection reset, 3 server unreachable).
    virtual int onRegistrationEvent(TlcRegClient* /*client*/, int /*status*/, const UniStr& /*text*/) { return 0; }
    // The first registration since init failed.
    virtual void onRegistrationFailure(int /*code*/) {}
    virtual void onRegistrationRedirected(int /*code*/) {}
    virtual void onRedirectedRegistrationFailure(int /*code*/) {}
    // A registration that had succeeded was lost.
    virtual void onUnregistered(int /*code*/) {}
    virtual void onFinalRegistrationFailure(int /*code*/) {}
    // The non-empty SIP ids of the address book's contacts, in table order.
    std::vector<UniStr> getPresenceContactIds();
    // The clock and the step of a request waiting on a PENDING entry
    // (monotonic milliseconds; waits for a verdict at most ms).
    virtual int64_t credentialsNowMs();
    virtual void credentialsPendingWait(std::unique_lock<std::mutex>& lock, int ms);
    void setRedirectPending(bool on) noexcept { m_redirectPending.store(on); }
    // Reports an endpoint event of this handler's kind.
    void reportEndpointEvent(int type, int subtype, const UniIPAndPort* server, const UniStr& text);
    // Taken from storeCredentials and emptied (H.323 configuration).
    void takeStoredCredentials(UniStr& user, UniStr& password);

    void setLogger(UniLogger* logger) { m_logger = logger; }
    UniLogger* getLogger() const { return m_logger; }
    TlcEpConfig& epConfig() { return m_epConfig; }
    void setAppRegStatus(int32_t status) { m_appRegStatus.store(status); }
    UniTimer* getRetryTimer() const { return m_retryTimer; }
    UniTimer* getSubscriptionTimer() const { return m_subscriptionTimer; }
    void setRegClient(TlcRegClientLocal* client) { m_regClient = uniRetain(client); }
    TlcRegClientLocal* getRegClient() const { return m_regClient.get(); }

private:
    // An outgoing call from makeCall until onNewCall has put it on a line.
    // Found by makeCall through its serial, by onNewCall through the
    // parameters (alive, so unique, until onNewCall deletes them).
    struct PlacingCall {
        uint64_t serial = 0;
        const CallApplicationParameters* params = nullptr;
        int line = -1;
        UniRef<TlcCall> call;  // null until makeCall has it
        int dropMode = -1;     // a drop asked before makeCall had the call
    };
    // Takes the records of calls that ended without reaching onNewCall (an
    // endpoint that stopped meanwhile); released by the caller, outside
    // m_placingLock.
    std::vector<PlacingCall> takeEndedPlacingLocked();
    void endPlacing(const CallApplicationParameters* params);
    // Before the endpoint goes: a call must not outlive it.
    void forgetPlacingCalls();

    VorlixCore* m_core;  // the owner
    int32_t m_kind;
    UniLogger* m_logger;
    TlcEpConfig m_epConfig;
    // Guards only the records: nothing is called while it is held.
    std::mutex m_placingLock;
    std::vector<PlacingCall> m_placing;
    uint64_t m_placingSerial = 0;
    UniRef<TlcRegClientLocal> m_regClient;
    std::atomic<bool> m_stopping{false};
    std::atomic<bool> m_redirectPending{false};
    std::atomic<int32_t> m_appRegStatus{STATUS_UNREGISTERED};
    mutable std::mutex m_verboseLock;
    UniStr m_lastVerbose;
    UniStr m_e164;  // under m_verboseLock
    std::atomic<uint32_t> m_numSuccessfulRegs{0};
    std::atomic<uint32_t> m_numGlobalSuccesses{0};
    // The credentials cache: five parallel columns under the lock; the
    // condition wakes requests waiting on a PENDING entry.
    std::mutex m_credentialsLock;
    std::condition_variable m_credentialsChanged;
    std::vector<std::string> m_credRealms, m_credIdentities, m_credUsers, m_credPasswords;
    std::vector<int32_t> m_credStates;
    UniTimer* m_retryTimer;
    UniTimer* m_subscriptionTimer;
    UniMutex m_subscriptionLock;
    // The hand-over to the application: a waiting request is ended by the
    // answer or by uninit.
    std::atomic<int32_t> m_credentialsWaitCount{0};
    std::atomic<bool> m_credentialsGiven{false};
    mutable std::mutex m_answerLock;  // the answered and requested texts
    UniStr m_answeredUser, m_answeredPassword, m_requestedUser;
    UniEvent m_credentialsAnswered;
    ApplicationStateEndpointHandlerWrapper* m_appStateWrapper = nullptr;

    // Index of (realm, identity) in the columns, -1; lock held.
    int findCredentials(const std::string& realm, const std::string& identity) const;
    void removeCredentialsAt(int index);
    // Empties the columns (uninit).
    void clearCredentials();
};
