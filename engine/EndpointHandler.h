#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "base/EvEventListener.h"
#include "base/ReferencedObject.h"
#include "base/UniEvent.h"
#include "base/UniMutex.h"
#include "base/UniRef.h"
#include "base/UniStr.h"
#include "telephony/TlcEpConfig.h"
#include "telephony/TlcListeners.h"
#include "telephony/TlcRegClient.h"

class CallApplicationParameters;
class TlcEndpoint;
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
    bool isStopping() const noexcept { return m_stopping.load(); }

    // --- Calls. ---

    // An outgoing call; a MakeCallResult. Limits may be null.
    int makeCall(int line, const UniStr& dialString, const UniStr& callerDisplay, const UniStr& calledDisplay,
                 const UniStr& context, const CallApplicationParameters* limits);
    // The endpoint's new-call callback (endpoint thread): puts the call on
    // a line, false refuses it. Deletes params.
    bool onNewCall(TlcCall* call, CallApplicationParameters* params) override;
    const char* getProtocolName() { return protocolName(getProtocol()); }
    // The endpoint's number of calls; 0 without endpoint.
    int getCallCount();
    // Limits of the running endpoint (bit/s); false without an endpoint.
    virtual bool setMaxRxBitrate(int32_t bps);
    virtual bool setMaxTxBitrate(int32_t bps);

    // --- Registration status (the status handling of the protocol
    // handlers keeps it current). ---
    virtual int32_t getStatus() const { return m_appRegStatus.load(); }
    // The disconnect detail the core receives for a call's end; the
    // registration handling may replace it.
    virtual int checkDisconnectDetail(int detail, const std::string& verbose);
    // Recovers a registration the PXS no longer knows.
    virtual void reRegister() {}
    // A SIP PUBLISH of an event package; false when this endpoint cannot.
    virtual bool sendPublish(const UniStr& /*destination*/, const UniStr& /*eventPackage*/,
                             const UniStr& /*contentType*/, const UniStr& /*body*/) {
        return false;
    }
    // The SIP handler's re-initialisation timer.
    virtual void startReinitTimer() {}
    virtual void startReinitTimerIn(int32_t) {}
    // Credentials the application gave for this handler's request.
    virtual void setUSernameAndPassword(const UniStr&, const UniStr&, bool) {}

    // ---- Operator services (PXS token, video mail) ----
    // A new PXS token for the SIP manager, sent with every request from
    // now on; nothing for handlers without one.
    virtual void setPXSToken(const UniStr& /*token*/) {}
    // The running endpoint's own alias (SIP: the local alias, H.323: the
    // E.164 number); empty without an endpoint.
    virtual UniStr getLocalAlias() const { return UniStr(); }

    // --- Endpoint listener. ---
    void onRegistrationRedirect(const std::string& host, int port) override;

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

    void setLogger(UniLogger* logger) { m_logger = logger; }
    UniLogger* getLogger() const { return m_logger; }
    TlcEpConfig& epConfig() { return m_epConfig; }
    void setAppRegStatus(int32_t status) { m_appRegStatus.store(status); }
    UniTimer* getRetryTimer() const { return m_retryTimer; }
    UniTimer* getSubscriptionTimer() const { return m_subscriptionTimer; }
    void setRegClient(TlcRegClientLocal* client) { m_regClient = uniRetain(client); }
    TlcRegClientLocal* getRegClient() const { return m_regClient.get(); }

private:
    VorlixCore* m_core;  // the owner
    int32_t m_kind;
    UniLogger* m_logger;
    TlcEpConfig m_epConfig;
    UniRef<TlcRegClientLocal> m_regClient;
    std::atomic<bool> m_stopping{false};
    std::atomic<bool> m_redirectPending{false};
    std::atomic<int32_t> m_appRegStatus{STATUS_UNREGISTERED};
    UniStr m_lastVerbose;
    std::atomic<uint32_t> m_numSuccessfulRegs{0};
    std::atomic<uint32_t> m_numGlobalSuccesses{0};
    // The credentials hand-over: a waiting request is ended by uninit.
    UniMutex m_credentialsLock;
    struct Credentials {
        std::string realm, user, password, domain;
        bool accepted = false;
    };
    std::vector<Credentials> m_credentials;
    UniTimer* m_retryTimer;
    UniTimer* m_subscriptionTimer;
    UniMutex m_subscriptionLock;
    std::atomic<int32_t> m_credentialsWaitCount{0};
    UniEvent m_credentialsAnswered;
};
