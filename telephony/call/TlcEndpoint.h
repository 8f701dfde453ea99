#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "base/events/EvEventListener.h"
#include "base/threads/Runnable.h"
#include "base/events/UniEvent.h"
#include "base/logging/UniLogLimiter.h"
#include "base/threads/UniMutex.h"
#include "base/core/UniRef.h"
#include "base/threads/UniThread.h"
#include "base/threads/UniTimer.h"
#include "telephony/call/TlcEpConfig.h"
#include "telephony/call/TlcMethodContext.h"
#include "telephony/call/TlcRegClient.h"

class AuthCertificate;
class CallApplicationParameters;
class RtpEndpoint;
class TlcAliasList;
class TlcCall;
class TlcEndpointListener;
class TlcGatekeeper;
struct TlcRegistrationDecision;
class TlcSubscription;
class UniBody;
class UniIPAndPort;
class UniLogger;

// Signalling protocols of an endpoint.
enum TlcEndpointProtocol : int32_t {
    TLC_PROTOCOL_H323 = 1,
    TLC_PROTOCOL_H324M = 2,
    TLC_PROTOCOL_SIP = 3,
    TLC_PROTOCOL_RTSP = 4,
    TLC_PROTOCOL_EMU = 5,
};

// The protocol-independent signalling endpoint of the call model: it makes
// and disposes of calls, keeps the local registration clients and the
// subscriptions, and owns the RTP endpoint every call's media use. Work
// that belongs to no call runs on one or two endpoint threads ("TlcEpH_"
// + protocol word + "_" + index) that take commands from one queue; with
// two threads two commands may run at once. A protocol (SIP, EMU) derives
// from it and fills in the pure operations.
//
// Locks: the endpoint mutex (recursive) guards the calls, the
// subscriptions and the RTP endpoint; the registration clients have their
// own lock. Never call into a call or a subscription that takes its own
// mutex while holding the endpoint mutex: a subscription reports to the
// endpoint (and its listener) with its mutex held, so the subscription
// check decides under the endpoint mutex and acts after releasing it.
// Posting to a call from under the endpoint mutex is fine (posting takes
// no call mutex).
class TlcEndpoint : public Runnable, public EvEventListener {
public:
    // A queued command that waited longer than this is logged, and one that
    // ran at least kSlowMs.
    static constexpr uint32_t kStarvationMs = 100;
    static constexpr uint32_t kSlowMs = 101;
    static constexpr int kSubscriptionsTimerMs = 500;
    static constexpr int kMaxLocalAddresses = 128;
    // uninitialize waits this long for calls, then for unregistrations.
    static constexpr int kUninitializeWaitMs = 2000;
    // Disconnect mode of a refused call (a SIP call answers 486) and of the
    // calls dropped when the endpoint shuts down (503).
    static constexpr int kDropRefused = 10;
    static constexpr int kDropShuttingDown = 26;

    explicit TlcEndpoint(int type);
    // Stops the threads and lets go of calls, clients and subscriptions. The
    // threads run the protocol's operations, so a protocol calls uninitialize
    // from its own destructor, while it is still whole.
    ~TlcEndpoint() override;
    TlcEndpoint(const TlcEndpoint&) = delete;
    TlcEndpoint& operator=(const TlcEndpoint&) = delete;

    // Not owned; must outlive its registration.
    void setListener(TlcEndpointListener* listener) { m_listener.store(listener); }
    TlcEndpointListener* getListener() const { return m_listener.load(); }

    // Copies the configuration, fills the address lists, creates the RTP
    // endpoint, starts the subscriptions timer, the protocol and the
    // endpoint threads. Answers the protocol's result, or -4 when the local
    // host name cannot be resolved. May be called again after uninitialize.
    int initialize(int flags, const TlcEpConfig& config, TlcGatekeeper* gatekeeper = nullptr);
    // Refuses new calls, drops the calls and unregisters the clients
    // (waiting about 2 s for each), stops the threads and the protocol.
    // Never call it on an endpoint thread.
    void uninitialize();
    bool isUninitializing() const { return m_uninitializing.load(); }
    // The configuration copy; null before the first initialize. Only the
    // maximum bitrates change afterwards (through their setters).
    const TlcEpConfig* getConfig() const { return m_config.get(); }

    // --- Queue. ---

    // Stamps the enqueue time and queues the command; null is ignored.
    void postCommand(TlcMethodContextPtr context);
    int getQueueSize();

    // --- Calls. ---

    // A new outgoing call, or null when uninitializing, at the call limit
    // (a related call passes it; a call that reached IDLE no longer counts,
    // though it stays listed until its thread has ended and it is disposed
    // of) or when the protocol cannot make one. The
    // call is not referenced for the caller. An empty localAddress takes
    // the configured one.
    TlcCall* makeCall(const std::string& destination, const std::string& localAddress = std::string(),
                      const std::string& third = std::string(), const std::string& fourth = std::string(),
                      const TlcAliasList* localAliases = nullptr, const TlcAliasList* remoteAliases = nullptr,
                      CallApplicationParameters* params = nullptr, int marker = 0, TlcCall* relatedCall = nullptr);
    // A new incoming call for the protocol object, or null (call limit as
    // for makeCall, uninitializing, refused by attachDialog). Not
    // referenced for the caller.
    TlcCall* onIncomingCall(ReferencedObject* protocolObject, TlcCall* replacedCall = nullptr);
    // The protocol's call with the incoming flag and the links set (the
    // caller's reference), or null.
    TlcCall* createCall(ReferencedObject* protocolObject, bool incoming, int marker, TlcCall* relatedCall,
                        TlcCall* replacedCall);
    // Queues TlcEndpoint_disposeCall with a reference; the call's thread
    // calls it when it ends.
    void disposeCall(TlcCall* call);
    // Takes the call out of the list (without releasing).
    void removeCall(TlcCall* call);
    std::vector<UniRef<TlcCall>> getCalls();
    // Every listed call, ended ones included until they are disposed of.
    int getCallCount();
    bool hasCall(TlcCall* call);
    // drop on every call; answers how many.
    int dropAllCalls(int reason, const std::string& text);
    // Normalises the called id and hands the destination to the protocol.
    // False: the destination cannot be used.
    virtual bool setCallDestination(TlcCall* call, const std::string& calledId, const std::string& callerDisplay,
                                    const std::string& calledDisplay, const std::string& userToUser) = 0;

    // --- Registration. ---

    void gkRegister(TlcRegClientLocal* client);
    void gkUnregister(TlcRegClientLocal* client);
    // Queues the status change; server may be null.
    void changeRegStatus(TlcRegClientLocal* client, int status, const UniIPAndPort* server,
                         const std::string& reason);
    // Records the status at once and tells the listener (no server address).
    // Any thread.
    void handle_setRegStatus(TlcRegClientLocal* client, int status, const std::string& reason);
    void setRegStatus(TlcRegClientLocal* client, int status, const UniIPAndPort* server, const std::string& reason);
    void addRegClient(TlcRegClientLocal* client);
    void removeRegClient(TlcRegClientLocal* client);
    UniRef<TlcRegClientLocal> getRegClient(int index);
    int getRegClientCount();
    void changeLocalPresenceStatus(TlcRegClientLocal* client, int status, const std::string& text);
    virtual UniRef<TlcRegClientLocal> lookupRegClient(const std::string& address) { return findRegClient(address); }

    // --- Subscriptions and messages. ---

    void subscribe(const std::string& remoteParty, const std::string& event, int duration, bool autoRefresh);
    void unsubscribe(const std::string& remoteParty, const std::string& event, int role);
    UniRef<TlcSubscription> findSubscription(int role, const std::string& remoteParty, const std::string& event);
    std::vector<UniRef<TlcSubscription>> getSubscriptions();
    // The protocol's new subscription, kept unless the listener refuses it.
    UniRef<TlcSubscription> addSubscription(int role, const std::string& localParty, const std::string& remoteParty,
                                            const std::string& event);
    // Nothing when call is not one of this endpoint's calls.
    void sendPublish(const std::string& destination, const std::string& text, const UniBody& body, TlcCall* call);
    // The listener's answer; true without a listener.
    bool notifyInstantMessage(const std::string& source, const std::string& event, const std::string& contentType,
                              const std::string& body, TlcCall* call);
    // Tells the listener, holding a reference meanwhile.
    void notifySubscriptionChanged(TlcSubscription* subscription);

    // --- Other. ---

    int getMaxBitrateTx();
    int getMaxBitrateRx();
    bool setMaxBitrateTx(int bps);
    bool setMaxBitrateRx(int bps);
    UniRef<AuthCertificate> getCertificate();
    void setCertificate(AuthCertificate* certificate);
    UniRef<RtpEndpoint> getRtpEndpoint();
    TlcGatekeeper* getGatekeeper() const { return m_gatekeeper; }
    int getType() const { return m_type; }
    // The protocol of the type, 0 for an unknown type.
    int getProtocol() const;
    // "H.323", "H.324M", "SIP", "RTSP", "EMU", or with scheme the URI
    // schemes "h323" ... "emu"; "?" outside 1..5.
    static const char* getProtocolName(int protocol, bool scheme);
    // "SIP Brantel" ...; "?" outside 1..5.
    static const char* getImplementationName(int protocol);
    const char* getSignalingProtocolName() const { return getProtocolName(getProtocol(), false); }
    // The local address lists of the configuration, split at ";".
    std::vector<std::string> getLocalAddressList1() const;
    std::vector<std::string> getLocalAddressList2() const;
    std::string normalizeDestination(const std::string& destination);

    // --- Virtual operations; the protocol implements the pure ones. ---

    void run() override;
    // Also wakes the endpoint threads.
    void setStopRequested(bool stop) override;
    // What the calls pass to their negotiator as the endpoint's answer.
    virtual bool isNegotiatorQuery() { return true; }
    // The protocol name, "_" and the endpoint's address.
    virtual std::string getName() const;
    virtual bool registerClient(TlcRegClientLocal* client) = 0;
    virtual bool unregisterClient(TlcRegClientLocal* client) = 0;
    // The local client whose user and domain are the address's.
    virtual UniRef<TlcRegClientLocal> findRegClient(const std::string& address) = 0;
    // The IPv4 address (host order) of the host the address names; 0 when
    // unknown.
    virtual uint32_t resolveAddress(const std::string& address) = 0;
    // A new call of the protocol (the caller's reference) or null.
    virtual TlcCall* createCall(ReferencedObject* protocolObject, TlcCall* relatedCall, TlcCall* replacedCall,
                                int marker, int spare1, int spare2) = 0;
    // Binds an incoming call to its protocol object; true accepts it.
    virtual bool attachDialog(TlcCall* call, ReferencedObject* protocolObject) = 0;
    virtual UniRef<TlcSubscription> createSubscription(int role, const std::string& localParty,
                                                       const std::string& remoteParty, const std::string& event) = 0;
    virtual int initializeProtocol(int flags, const TlcEpConfig& config) = 0;
    virtual void uninitializeProtocol() = 0;
    virtual void changeLocalPresenceStatusProtocol(TlcRegClientLocal* client, int status,
                                                   const std::string& text) = 0;
    // Registrar role; this system passes none, so the defaults do nothing.
    // Answers a remote endpoint's registration request as the registrar's
    // owner decided; the protocol's result code (0 here).
    virtual int sendRegistrationResponse(TlcRegClientRemote* /*client*/, ReferencedObject* /*request*/,
                                         const TlcRegistrationDecision& /*decision*/) { return 0; }
    virtual bool unregisterRemoteEndpoint(TlcRegClientRemote* /*client*/, int /*reason*/) { return false; }
    virtual std::string normalizeAddress(const std::string& text) { return text; }
    virtual void sendPresenceNotification(const std::string& a, const std::string& b, const std::string& c) = 0;
    virtual bool sendPublishProtocol(const std::string& destination, const std::string& text, const UniBody& body,
                                     TlcCall* call) = 0;
    // Commands 12 to 21 and whatever else the endpoint does not know.
    virtual void handleProtocolCommand(TlcMethodContext& context) = 0;
    // The subscriptions timer's events.
    void onEvent(EvEvent* event) override;

protected:
    virtual void createRtpEndpoint();
    // For protocols whose RTP endpoint is not the UDP one.
    void setRtpEndpoint(UniRef<RtpEndpoint> endpoint);
    // The monotonic millisecond clock of the queue measures.
    virtual uint32_t currentMillis() const;
    UniLogger* getLogger() const { return m_log; }
    UniMutex& getMutex() { return m_mutex; }

private:
    void dispatch(TlcMethodContext& context);
    void handle_makeCall(TlcMethodContext& context);
    void handle_gkRegister(TlcMethodContext& context);
    void handle_disposeCall(TlcMethodContext& context);
    void handle_checkSubscriptions();
    void handle_subscribe(TlcMethodContext& context);
    void handle_unsubscribe(TlcMethodContext& context);
    TlcMethodContextPtr takeCommand();
    // Under the endpoint mutex: whether the calls that have not reached
    // IDLE fill the configured maximum.
    bool isCallLimitReachedLocked() const;
    void stopThreads();
    void waitForCallsDropped();
    void unregisterClients();
    void releaseRegClients();

    std::atomic<bool> m_uninitializing{false};
    UniLogger* m_log;
    // A flood of messages makes every queued command late or slow: said at
    // a limited rate.
    UniLogLimiter m_starvationLog;
    UniLogLimiter m_slowLog;
    // So does a flood of calls to a full endpoint, each refused.
    UniLogLimiter m_busyLog;
    const int m_type;
    std::atomic<TlcEndpointListener*> m_listener{nullptr};
    std::unique_ptr<TlcEpConfig> m_config;
    std::vector<std::string> m_localAddressList1;
    std::vector<std::string> m_localAddressList2;
    UniMutex m_mutex;  // the endpoint mutex
    UniRef<UniThread> m_threads[2];
    std::vector<UniRef<TlcCall>> m_calls;
    std::mutex m_regLock;
    std::vector<UniRef<TlcRegClientLocal>> m_regClients;
    std::vector<UniRef<TlcSubscription>> m_subscriptions;
    std::mutex m_queueLock;
    std::deque<TlcMethodContextPtr> m_queue;
    UniEvent m_queueEvent;
    TlcGatekeeper* m_gatekeeper = nullptr;  // not owned
    UniRef<RtpEndpoint> m_rtpEndpoint;
    std::mutex m_certificateLock;
    UniRef<AuthCertificate> m_certificate;
    UniTimer m_subscriptionsTimer;
};
