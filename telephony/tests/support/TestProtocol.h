#pragma once

// A protocol for the call model's tests: an endpoint, a call and a
// subscription that implement the protocol's pure operations without any
// signalling, and listeners that record what they hear. Calls create no
// media.

#include <arpa/inet.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/streams/UniBody.h"
#include "base/core/UniRef.h"
#include "base/tests/support/Inbox.h"
#include "telephony/h239/H239Message.h"
#include "telephony/capabilities/Negotiator.h"
#include "telephony/call/TlcCall.h"
#include "telephony/call/TlcEndpoint.h"
#include "telephony/call/TlcListeners.h"
#include "telephony/call/TlcMedium.h"
#include "telephony/call/TlcSubscription.h"

namespace tlctest {

// What a call listener heard, one text per callback ("connected:2").
class RecordingCallListener : public TlcCallListener {
public:
    Inbox<std::string> events;
    // Runs after each recorded event, on the call thread.
    void setHook(std::function<void(const std::string&)> hook) {
        std::lock_guard<std::mutex> lock(m_hookLock);
        m_hook = std::move(hook);
    }

    void onDialTone(int m) override { add("dialTone:" + std::to_string(m)); }
    void onProceeding(int m) override { add("proceeding:" + std::to_string(m)); }
    void onRingback(int m) override { add("ringback:" + std::to_string(m)); }
    void onRinging(int m) override { add("ringing:" + std::to_string(m)); }
    void onConnected(int m) override { add("connected:" + std::to_string(m)); }
    void onDisconnected(int m, const std::string& v) override {
        add("disconnected:" + std::to_string(m) + (v.empty() ? "" : ":" + v));
    }
    void onIdle(int m) override { add("idle:" + std::to_string(m)); }
    void onOffering(int m) override { add("offering:" + std::to_string(m)); }
    void onWaitAddressAck(int m) override { add("waitAddressAck:" + std::to_string(m)); }
    void onIncompleteAddress(int m) override { add("incompleteAddress:" + std::to_string(m)); }
    void onRemotePartyInfo(const std::string& d, const std::string& u) override { add("partyInfo:" + d + ":" + u); }
    void onTransferStatusChanged(TlcCall*, int s, const std::string&) override {
        add("transfer:" + std::to_string(s));
    }
    void onRemoteTransferStatusChanged(int s, const std::string&) override {
        add("remoteTransfer:" + std::to_string(s));
    }
    void onMediumCreated(TlcMedium* m) override { add(std::string("medium:") + TlcMedium::getTypeName(m->getType())); }
    void onProposalRejected(int r, int t) override {
        add("proposalRejected:" + std::to_string(r) + ":" + std::to_string(t));
    }
    // Media session changes are heard only when asked for.
    std::atomic<bool> recordSessionChanges{false};
    void onMediaSessionChangeStarted() override {
        if (recordSessionChanges) add("changeStarted");
    }
    void onMediaSessionChangeCompleted() override {
        if (recordSessionChanges) add("changeCompleted");
    }
    void onMediaSessionChanged() override {
        if (recordSessionChanges) add("mediaSessionChanged");
    }

    // Every event so far joined by " ".
    std::string joined() {
        std::string all;
        for (const std::string& e : events.all()) all += (all.empty() ? "" : " ") + e;
        return all;
    }

private:
    void add(const std::string& e) {
        events.add(e);
        std::function<void(const std::string&)> hook;
        {
            std::lock_guard<std::mutex> lock(m_hookLock);
            hook = m_hook;
        }
        if (hook) hook(e);
    }
    std::mutex m_hookLock;
    std::function<void(const std::string&)> m_hook;
};

class TestEndpoint;

// A call whose protocol operations only record. process_drop ends the call
// (DISCONNECTED, then IDLE) unless dropEnds is cleared.
class TestCall : public TlcCall {
public:
    static std::atomic<int>& destroyed() {
        static std::atomic<int> count{0};
        return count;
    }

    static std::atomic<int>& created() {
        static std::atomic<int> count{0};
        return count;
    }

    explicit TestCall(TlcEndpoint* endpoint, int maxOut = -1, int maxIn = -1) : TlcCall(endpoint, maxOut, maxIn) {
        ++created();
    }
    ~TestCall() override { ++destroyed(); }

    Inbox<std::string> actions;
    std::atomic<bool> dropEnds{true};
    std::atomic<int> keepAlives{0};

    std::string getCallID() override { return "call-id"; }
    std::string getLocalURI() override { return "sip:me@127.0.0.1"; }
    std::string getRemoteURI() override { return "sip:you@127.0.0.1"; }
    // A real negotiator, as a protocol makes it; the arguments of the last
    // one are kept.
    UniRef<Negotiator> createNegotiator(int in, int out, int32_t rx, int32_t tx, uint32_t flags, uint32_t rxFormats,
                                        uint32_t txFormats) override {
        {
            std::lock_guard<std::mutex> lock(m_negotiatorLock);
            m_negotiatorArgs = {in, out, rx, tx, static_cast<int64_t>(flags), rxFormats, txFormats};
        }
        TlcEndpoint* ep = getEndpoint();
        return UniRef<Negotiator>(new Negotiator(ep && ep->isNegotiatorQuery() ? 1 : 0,
                                                 ep ? ep->getProtocol() : TLC_PROTOCOL_SIP, in, out, rx, tx,
                                                 flags | Negotiator::FLAG_ADD_H263_BASELINE,
                                                 static_cast<int32_t>(rxFormats), static_cast<int32_t>(txFormats)));
    }
    std::vector<int64_t> negotiatorArgs() {
        std::lock_guard<std::mutex> lock(m_negotiatorLock);
        return m_negotiatorArgs;
    }
    void process_answer(const char* display, const TlcAliasList* aliases) override {
        actions.add(std::string("answer:") + (display ? display : "-") + ":" +
                    (aliases ? std::to_string(aliases->getCount()) : "-"));
    }
    void process_drop() override {
        actions.add("drop:" + std::to_string(getDisconnectMode()));
        if (!dropEnds) return;
        handle_stateChanged(CALLSTATE_DISCONNECTED, CALLSTATEMODE_DISCONNECTED_LOCAL, "");
        handle_stateChanged(CALLSTATE_IDLE, CALLSTATEMODE_DISCONNECTED_LOCAL, "");
    }
    void process_redirect(const std::string& t) override { actions.add("redirect:" + t); }
    void process_transfer(const std::string& t, TlcCall*) override { actions.add("transfer:" + t); }
    void process_ring() override {
        actions.add("ring");
        handle_stateChanged(CALLSTATE_RINGING, 0, "");
    }
    void process_sendCapabilities() override { actions.add("sendCapabilities"); }
    void process_sendZEZARequest(const std::string& r) override { actions.add("zeza:" + r); }
    void process_sendUserInput(const std::string& t) override { actions.add("userInput:" + t); }
    bool isInstantMessageAllowed() override { return true; }
    void process_startDirectMediaPathProcedure(ReferencedObject*) override { actions.add("directMedia"); }
    void process_sendKeepAliveSignaling() override { ++keepAlives; }
    void onRemoteHoldChanged(bool held) override { actions.add(held ? "hold:on" : "hold:off"); }
    void notifyTransferProgress(TlcCall*, int s, const std::string&) override {
        actions.add("progress:" + std::to_string(s));
    }
    bool onAttachToLine(bool value) override { return value; }
    // Runs protocol commands on the call thread when set.
    std::function<void(TlcMethodContext&)> protocolHook;
    void handleProtocolCommand(TlcMethodContext& c) override {
        if (protocolHook) {
            protocolHook(c);
            return;
        }
        actions.add("protocol:" + std::to_string(c.id));
    }
    void scheduleNegotiation() override {}
    // The H.239 path: off unless set; what went out, as text.
    std::atomic<bool> h239{false};
    Inbox<std::string> h239Out;
    bool isH239Available() override { return h239; }
    bool sendH239MessageToRemote(const H239Message& m) override {
        h239Out.add(m.toString());
        return true;
    }
    // Builds the call's media when set; otherwise the call has none.
    std::function<UniRef<TlcMedium>(TestCall*, int)> mediumFactory;
    UniRef<TlcMedium> createMedium(int type) override {
        return mediumFactory ? mediumFactory(this, type) : UniRef<TlcMedium>();
    }

    using TlcCall::getKeepAliveTimer;
    using TlcCall::getMonitorTimer;
    using TlcCall::getSendCapabilitiesTimer;

private:
    std::mutex m_negotiatorLock;
    std::vector<int64_t> m_negotiatorArgs;
};

// A subscription whose protocol operations only count.
class TestSubscription : public TlcSubscription {
public:
    using TlcSubscription::TlcSubscription;
    std::atomic<int> subscribes{0};
    std::atomic<int> lastDuration{0};
    std::atomic<int> unsubscribeReason{-1};
    std::atomic<int> notifies{0};
    std::atomic<int> stateChanges{0};

    bool protocolSubscribe(int duration) override {
        ++subscribes;
        lastDuration = duration;
        return true;
    }
    int protocolUnsubscribe(int reason) override {
        unsubscribeReason = reason;
        return 1;
    }
    bool notify() override {
        ++notifies;
        return true;
    }
    void onStateChanged(int, int) override { ++stateChanges; }
};

// A registration client of the test protocol.
class TestRegClient : public TlcRegClientLocal {
public:
    using TlcRegClientLocal::TlcRegClientLocal;
    void onEvent(EvEvent*) override {}
};

// A remote endpoint registered with a registrar role: "bob", Call-ID "c1".
class TestRemote : public TlcRegClientRemote {
public:
    explicit TestRemote(TlcEndpoint* endpoint = nullptr, bool noAuthentication = false)
        : TlcRegClientRemote(endpoint), m_noAuthentication(noAuthentication) {}
    bool needsNoAuthentication() const override { return m_noAuthentication; }
    std::string getBinding() const override { return "sip:bob@127.0.0.1:5070"; }
    std::string getAlias() const override { return "bob"; }
    TlcAliasList getAliases() const override { return {}; }
    std::string getToken() const override { return "t1"; }
    std::string getUserName() const override { return "bob"; }
    std::string getExtraText() const override { return ""; }
    std::string getProductID() const override { return "phone"; }
    std::string getConnectionAddress() const override { return "127.0.0.1"; }
    int getConnectionPort() const override { return 5070; }
    std::string getProtocolName() const override { return "SIP"; }
    std::string getCallID() const override { return "c1"; }

private:
    const bool m_noAuthentication;
};

// A registration request of a remote endpoint.
class TestRequest : public TlcGatekeeperRegistrationRequest {
public:
    using TlcGatekeeperRegistrationRequest::TlcGatekeeperRegistrationRequest;
    TlcAliasList getAliases() const override { return {}; }
    std::string getAlias() const override { return ""; }
    std::string getToken() const override { return ""; }
    std::string getUserName() const override { return ""; }
    std::string getExtraText() const override { return ""; }
    std::string getProductID() const override { return ""; }
    std::string getSourceAddress() const override { return "127.0.0.1"; }
    int getSourcePort() const override { return 5070; }
    int getRequestedExpiry() const override { return 3600; }
    int getAuthenticationScheme() const override { return AUTH_SCHEME_DIGEST; }
};

// An endpoint whose protocol makes TestCalls and records the rest.
class TestEndpoint : public TlcEndpoint {
public:
    explicit TestEndpoint(int type = TLC_PROTOCOL_SIP) : TlcEndpoint(type) {}
    ~TestEndpoint() override {
        // The threads run this object's operations: stop them while it is whole.
        if (!isUninitializing() && getConfig()) uninitialize();
    }

    Inbox<std::string> actions;
    std::atomic<bool> attachAccepts{true};
    std::atomic<bool> registerWorks{true};
    // Unregistering ends with UNREGISTERED at once unless cleared.
    std::atomic<bool> unregisterWorks{true};
    // Calls made from here on do not end when dropped.
    std::atomic<bool> callsNeverEnd{false};
    // The queue measures read this clock while useFakeClock is set.
    std::atomic<bool> useFakeClock{false};
    std::atomic<uint32_t> fakeNow{1000};
    // Runs for every protocol command, on an endpoint thread.
    std::function<void(TlcMethodContext&)> protocolHook;
    std::vector<std::string> lastDestination;

    bool setCallDestination(TlcCall*, const std::string& id, const std::string& a, const std::string& b,
                            const std::string& c) override {
        {
            std::lock_guard<std::mutex> lock(m_lock);
            lastDestination = {id, a, b, c};
        }
        actions.add("destination:" + id);
        return id != "unreachable";
    }
    bool registerClient(TlcRegClientLocal*) override {
        // Read the outcome before the action is seen: a test that waits for
        // the action may change it for the next registration at once.
        const bool works = registerWorks;
        actions.add("register");
        return works;
    }
    bool unregisterClient(TlcRegClientLocal* client) override {
        actions.add("unregister");
        if (unregisterWorks) handle_setRegStatus(client, TlcRegClient::UNREGISTERED, "done");
        return true;
    }
    UniRef<TlcRegClientLocal> findRegClient(const std::string&) override { return nullptr; }
    uint32_t resolveAddress(const std::string&) override { return 0; }
    // Media for the calls made from here on (none when unset).
    std::function<UniRef<TlcMedium>(TestCall*, int)> callMediumFactory;
    TlcCall* createCall(ReferencedObject*, TlcCall*, TlcCall*, int, int, int) override {
        auto* call = new TestCall(this);
        if (callsNeverEnd) call->dropEnds = false;
        call->mediumFactory = callMediumFactory;
        return call;
    }
    using TlcEndpoint::createCall;
    bool attachDialog(TlcCall*, ReferencedObject*) override { return attachAccepts; }
    UniRef<TlcSubscription> createSubscription(int role, const std::string& local, const std::string& remote,
                                               const std::string& event) override {
        return UniRef<TlcSubscription>(new TestSubscription(this, role, local, remote, event));
    }
    int initializeProtocol(int, const TlcEpConfig&) override { return 0; }
    void uninitializeProtocol() override { actions.add("uninitializeProtocol"); }
    void changeLocalPresenceStatusProtocol(TlcRegClientLocal*, int status, const std::string& text) override {
        actions.add("presence:" + std::to_string(status) + ":" + text);
    }
    void sendPresenceNotification(const std::string& a, const std::string& b, const std::string& c) override {
        actions.add("presenceNotification:" + a + ":" + b + ":" + c);
    }
    bool sendPublishProtocol(const std::string& d, const std::string& t, const UniBody& body, TlcCall* call) override {
        actions.add("publish:" + d + ":" + t + ":" + body.getContent().c_str() + (call ? ":call" : ""));
        return true;
    }
    void handleProtocolCommand(TlcMethodContext& c) override {
        actions.add("protocol:" + std::to_string(c.id));
        if (protocolHook) protocolHook(c);
    }
    std::vector<std::string> destination() {
        std::lock_guard<std::mutex> lock(m_lock);
        return lastDestination;
    }

protected:
    uint32_t currentMillis() const override { return useFakeClock ? fakeNow.load() : TlcEndpoint::currentMillis(); }

private:
    std::mutex m_lock;
};

// Holds endpoint threads inside a protocol command until released, so that
// what is queued behind it (a new call's start, a dispose) waits. It takes
// the endpoint's protocol hook for itself and lets go when it goes.
class EndpointThreadGate {
public:
    explicit EndpointThreadGate(TestEndpoint& endpoint) : m_endpoint(endpoint), m_state(std::make_shared<State>()) {
        std::shared_ptr<State> state = m_state;
        endpoint.protocolHook = [state](TlcMethodContext&) {
            std::unique_lock<std::mutex> g(state->lock);
            state->changed.wait(g, [&] { return !state->held; });
        };
    }
    ~EndpointThreadGate() { release(); }
    EndpointThreadGate(const EndpointThreadGate&) = delete;
    EndpointThreadGate& operator=(const EndpointThreadGate&) = delete;

    // True once threads endpoint threads wait in the gate.
    bool hold(int threads = 1) {
        {
            std::lock_guard<std::mutex> g(m_state->lock);
            m_state->held = true;
        }
        const size_t before = m_endpoint.actions.count();
        for (int i = 0; i < threads; ++i) m_endpoint.postCommand(std::make_unique<TlcMethodContext>(kCommand));
        return m_endpoint.actions.waitFor(before + static_cast<size_t>(threads));
    }
    void release() {
        {
            std::lock_guard<std::mutex> g(m_state->lock);
            m_state->held = false;
        }
        m_state->changed.notify_all();
    }

private:
    // The first command the endpoint leaves to its protocol.
    static constexpr int kCommand = 12;
    struct State {
        std::mutex lock;
        std::condition_variable changed;
        bool held = false;
    };
    TestEndpoint& m_endpoint;
    std::shared_ptr<State> m_state;
};

// Records what the endpoint reports; gives every new call a recording
// listener that lives as long as this object.
class RecordingEndpointListener : public TlcEndpointListener {
public:
    std::atomic<bool> accept{true};
    // Runs in onNewCall before the call starts, on the endpoint thread.
    std::function<void(TlcCall*)> onCall;
    Inbox<std::string> events;
    // Every call in onNewCall order; each is also held here until
    // releaseCalls.
    Inbox<TlcCall*> calls;
    std::function<void(TlcSubscription*)> onChanged;
    std::atomic<bool> acceptSubscriptions{true};

    bool onNewCall(TlcCall* call, CallApplicationParameters*) override {
        auto listener = std::make_unique<RecordingCallListener>();
        call->setListener(listener.get());
        {
            std::lock_guard<std::mutex> lock(m_lock);
            m_listeners.push_back(std::move(listener));
        }
        {
            std::lock_guard<std::mutex> lock(m_lock);
            m_held.push_back(uniRetain(call));
        }
        calls.add(call);
        if (onCall) onCall(call);
        return accept;
    }
    int onChangeRegStatus(TlcRegClient*, int status, const char* server, const char* reason) override {
        events.add("reg:" + std::to_string(status) + ":" + (server ? server : "-") + ":" + reason);
        return 0;
    }
    bool onIncomingSubscription(TlcSubscription* s) override {
        TlcEndpointListener::onIncomingSubscription(s);
        return acceptSubscriptions;
    }
    void onSubscriptionChanged(TlcSubscription* s) override {
        events.add("subscription:" + std::to_string(s->getState()) + ":" + std::to_string(s->getReason()));
        if (onChanged) onChanged(s);
    }
    // The recording listener of the n-th call (in onNewCall order).
    RecordingCallListener& callListener(size_t n) {
        std::lock_guard<std::mutex> lock(m_lock);
        return *m_listeners.at(n);
    }
    // Lets go of the calls (each removes itself from its endpoint when it
    // goes, so call this while the endpoint still exists).
    void releaseCalls() {
        std::vector<UniRef<TlcCall>> held;
        {
            std::lock_guard<std::mutex> lock(m_lock);
            held.swap(m_held);
        }
    }

private:
    std::mutex m_lock;
    std::vector<UniRef<TlcCall>> m_held;
    std::vector<std::unique_ptr<RecordingCallListener>> m_listeners;
};

// A configuration on the loopback address for maxCalls calls.
inline TlcEpConfig testConfig(int maxCalls) {
    TlcEpConfig config;
    config.maxCalls = maxCalls;
    config.bindAddress = INADDR_LOOPBACK;
    config.localAddress = "me@127.0.0.1";
    config.rtpPortMin = 40000;
    config.rtpPortMax = 40100;
    return config;
}

}  // namespace tlctest
