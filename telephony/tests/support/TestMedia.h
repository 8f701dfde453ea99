/*
 * Test doubles for the media layer of the test protocol. TestMedium and its
 * TestInChannel/TestOutChannel record every protocol operation as text in an Inbox, and atomic
 * fields set what each operation answers. HeldCapabilityMedium supplies the capability half that
 * test media share. RecordingMediumListener turns each listener callback into one text event. The
 * free helpers install TestMedium as a call's medium factory, wire two media to each other over
 * loopback, and run functions on a call's command thread through the protocol hook. MediaCalls
 * ties these together: an endpoint whose new calls get test media on a reserved UDP port range,
 * cleaned up in an order that drops calls before uninitialising.
 */
#pragma once

#include "base/tests/support/TestPorts.h"

// A medium and channels of the test protocol: the protocol operations only
// record, and their answers can be set. A recording medium listener.

#include <unistd.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "base/tests/support/Inbox.h"
#include "base/tests/support/Wait.h"
#include "rtp/RtpSession.h"
#include "telephony/call/TlcChannel.h"
#include "telephony/call/TlcListeners.h"
#include "telephony/call/TlcMedium.h"
#include "telephony/call/TlcMediumUdp.h"
#include "telephony/tests/support/TestProtocol.h"

namespace tlctest {

// In-channel requests are only recorded; close also plays the two state changes a real teardown
// would report.
class TestInChannel : public TlcInChannel {
public:
    using TlcInChannel::TlcInChannel;
    Inbox<std::string> actions;
    void close() override {
        actions.add("close");
        // DISCONNECTED comes before STATEIDLE, both with a local cause, so listeners see the
        // disconnect before the channel goes idle.
        handleStateChanged(DISCONNECTED, DISCONNECTEDLOCAL);
        handleStateChanged(STATEIDLE, DISCONNECTEDLOCAL);
    }
    void answer() override { actions.add("answer"); }
    void requestFastUpdate() override { actions.add("fastUpdate"); }
    void requestFastUpdateGOB(int a, int b) override {
        actions.add("gob:" + std::to_string(a) + ":" + std::to_string(b));
    }
    void requestFastUpdateMB(int a, int b, int c) override {
        actions.add("mb:" + std::to_string(a) + ":" + std::to_string(b) + ":" + std::to_string(c));
    }
    void requestChangeBitrate(int bps) override { actions.add("bitrate:" + std::to_string(bps)); }
};

class TestOutChannel : public TlcOutChannel {
public:
    using TlcOutChannel::TlcOutChannel;
    Inbox<std::string> actions;
    // With opens false, open still records the attempt but fails and leaves the channel's state
    // untouched.
    std::atomic<bool> opens{true};
    void close() override {
        actions.add("close");
        handleStateChanged(DISCONNECTED, DISCONNECTEDLOCAL);
        handleStateChanged(STATEIDLE, DISCONNECTEDLOCAL);
    }
    bool open() override {
        actions.add("open");
        if (!opens) return false;
        handleStateChanged(CONNECTED, CONNECTEDACTIVE);
        return true;
    }
};

// The capability half every test medium shares: one output capability
// held under a lock, no input capability, every security mode.
template <class Medium>
class HeldCapabilityMedium : public Medium {
public:
    using Medium::Medium;
    // The capability is guarded by a lock because it can be set and read from different threads.
    UniRef<Capability> getOutputCapability() override {
        std::lock_guard<std::mutex> g(m_capLock);
        return m_out;
    }
    UniRef<Capability> getInputCapability() override { return nullptr; }
    void setOutputCapability(Capability* c) override {
        std::lock_guard<std::mutex> g(m_capLock);
        // Takes its own reference, so the caller may release c afterwards.
        m_out = UniRef<Capability>::retain(c);
    }
    int getSupportedSecurityModes() override { return 0x7; }

private:
    std::mutex m_capLock;
    UniRef<Capability> m_out;
};

// What the protocol layer of a medium would do, recorded.
class TestMedium : public HeldCapabilityMedium<TlcMedium> {
public:
    TestMedium(TlcCall* call, int type) : HeldCapabilityMedium(call, type) {}

    Inbox<std::string> actions;
    std::atomic<bool> fastUpdateWorks{true};
    // For example, a request of 300000 echoes 300000 with answer 0, gives 128000 with answer
    // 128000, and gives -1 with answer -1.
    std::atomic<int> bitrateAnswer{0};  // < 0: the signalling request fails; 0: echo the value
    std::atomic<int> elements{7};
    // When false, both channel factories return null, as if channel creation failed.
    std::atomic<bool> channelsCreated{true};
    std::atomic<int> channelsClosedWithoutConnecting{0};
    std::atomic<int> channelsConnected{0};
    std::atomic<int> channelsDisconnected{0};

    UniRef<TlcInChannel> createInChannel(Capability* c) override {
        if (!channelsCreated) return nullptr;
        return UniRef<TlcInChannel>(new TestInChannel(this, c));
    }
    UniRef<TlcOutChannel> createOutChannel(Capability* c) override {
        if (!channelsCreated) return nullptr;
        return UniRef<TlcOutChannel>(new TestOutChannel(this, c));
    }
    bool sendFastUpdateRequest() override {
        // The flag is read before the action is recorded, so a test that waits for the action and
        // then changes the flag cannot alter this call's answer.
        const bool works = fastUpdateWorks;
        actions.add("fastUpdate");
        return works;
    }
    int sendBitrateRequest(int bps) override {
        const int a = bitrateAnswer;
        actions.add("bitrate:" + std::to_string(bps));
        return a < 0 ? a : (a == 0 ? bps : a);
    }
    int getNegotiableElements() override { return elements; }
    void onChannelConnected(TlcChannel*) override { ++channelsConnected; }
    void onChannelDisconnected(TlcChannel*) override { ++channelsDisconnected; }
    void onChannelClosedWithoutConnecting(TlcChannel*, bool) override { ++channelsClosedWithoutConnecting; }
    void onNegotiationStarted() override { actions.add("negotiationStarted"); }
};

// One text per medium listener call ("maxOut:300000").
class RecordingMediumListener : public TlcMediumListener {
public:
    Inbox<std::string> events;
    std::atomic<int> rtpPackets{0};

    void onStateChanged(int s) override { events.add("state:" + std::to_string(s)); }
    void onDirectionChanged(uint32_t d) override { events.add(std::string("dir:") + TlcMedium::getDirectionName(d)); }
    void onMediaSessionChanged(int mask) override { events.add("sessionChanged:" + std::to_string(mask)); }
    void onProposalRejected(int r, int t) override {
        events.add("rejected:" + std::to_string(r) + ":" + std::to_string(t));
    }
    void onCryptoSuiteChanged(uint32_t suite, int kind, int which) override {
        events.add("crypto:" + std::to_string(suite) + ":" + std::to_string(kind) + ":" + std::to_string(which));
    }
    // RTP packets are only counted, so media traffic does not flood the event inbox.
    void onRtpPacket(RtpSession*, Packet*, uint32_t) override { ++rtpPackets; }
    void onInChannelCreated(TlcChannel*) override { events.add("inChannel"); }
    void onOutChannelCreated(TlcChannel*) override { events.add("outChannel"); }
    void onFastUpdateRequest() override { events.add("fastUpdateRequest"); }
    void onMaxBitrateInChanged(int bps) override { events.add("maxIn:" + std::to_string(bps)); }
    void onMaxBitrateOutChanged(int bps) override { events.add("maxOut:" + std::to_string(bps)); }
    void onFecModeChanged(int mode) override { events.add("fecMode:" + std::to_string(mode)); }
    void onFecStart(int mode, int a, int b, int c) override {
        events.add("fecStart:" + std::to_string(mode) + ":" + std::to_string(a) + ":" + std::to_string(b) + ":" +
                   std::to_string(c));
    }
    void onFecStop() override { events.add("fecStop"); }
};

// Media of the test protocol for every type.
inline void giveTestMedia(TlcCall* call) {
    // Every medium the call creates becomes a TestMedium; MediaCalls::medium's cast relies on
    // this.
    static_cast<TestCall*>(call)->mediumFactory = [](TestCall* c, int type) {
        return UniRef<TlcMedium>(new TestMedium(c, type));
    };
}

// Points a's session at b's and back, with the given directions; false
// when a medium has no local port.
inline bool connectMedia(TestMedium* a, TestMedium* b, uint32_t dirA = TLC_MEDIUM_DIR_RXTX,
                         uint32_t dirB = TLC_MEDIUM_DIR_RXTX) {
    const int pa = TlcMediumUdp::getLocalRtpPort(a->getSession().get());
    const int pb = TlcMediumUdp::getLocalRtpPort(b->getSession().get());
    // A port of 0 or less means the session has no local socket yet, so nothing is wired.
    if (pa <= 0 || pb <= 0) return false;
    // Each side sends to the other's local RTP port and the port after it, on loopback.
    a->setRtpAddresses(RtpSession::CTX_SIGNALING, INADDR_LOOPBACK, pb, INADDR_LOOPBACK, pb + 1, pb + 1, false);
    b->setRtpAddresses(RtpSession::CTX_SIGNALING, INADDR_LOOPBACK, pa, INADDR_LOOPBACK, pa + 1, pa + 1, false);
    a->setDirection(dirA);
    b->setDirection(dirB);
    return true;
}

// Whether the inbox holds e, waiting up to ms for it.
inline bool hasEvent(Inbox<std::string>& box, const std::string& e, int ms = 5000) {
    // Polls the whole inbox until an exact match appears or ms pass.
    return waitFor(
        [&] {
            for (const std::string& s : box.all())
                if (s == e) return true;
            return false;
        },
        ms);
}

inline int countOf(Inbox<std::string>& box, const std::string& e) {
    int n = 0;
    for (const std::string& s : box.all()) n += s == e;
    return n;
}

// Lets onCallThread run functions on the call's thread (before start).
inline void runHooks(TestCall* call) {
    call->protocolHook = [](TlcMethodContext& c) {
        // Commands without a std::function as their first argument pass through the hook
        // unchanged.
        if (const auto* f = c.arg<std::function<void()>>(0)) (*f)();
    };
}

// Runs f on the call thread (see runHooks) and waits for it.
inline bool onCallThread(TestCall* call, const std::function<void()>& f) {
    std::atomic<bool> done{false};
    // The method id only carries the function to the call thread through the hook installed by
    // runHooks.
    auto c = std::make_unique<TlcMethodContext>(SIP_onNewSIPMessage);
    // f and done are captured by reference, so the caller waits below until the call thread has
    // run them.
    c->args.emplace_back(std::function<void()>([&] {
        f();
        done = true;
    }));
    call->postCommand(std::move(c));
    return waitFor([&] { return done.load(); });
}

// An endpoint whose calls carry test media on real UDP sessions, on ports
// no other test program is given.
struct MediaCalls {
    MediaCalls()
        : ep(std::make_unique<TestEndpoint>()), el(std::make_unique<RecordingEndpointListener>()) {
        TlcEpConfig config = testConfig(4);
        // 400 ports are reserved for this program, so its RTP sessions cannot collide with other
        // test programs.
        config.rtpPortMin = vorlix_test::reservePorts(400);
        config.rtpPortMax = config.rtpPortMin + 400;
        ep->setListener(el.get());
        ep->initialize(0, config);
        // Each new call gets test media and then the test's own setup, all before the call starts.
        el->onCall = [this](TlcCall* call) {
            giveTestMedia(call);
            if (beforeStart) beforeStart(static_cast<TestCall*>(call));
        };
    }
    ~MediaCalls() {
        // Calls are dropped locally first, then the endpoint is stopped, then the listener lets go
        // of its calls.
        for (TlcCall* c : el->calls.all()) c->drop(TlcCall::CALLSTATEMODE_DISCONNECTED_LOCAL);
        ep->uninitialize();
        el->releaseCalls();
        ep.reset();
    }
    // A started outgoing call with its four media, in DIALTONE.
    TestCall* make() {
        const size_t n = el->calls.all().size();
        ep->makeCall("bob@127.0.0.1");
        // Null when no new call is reported in time. The wait for DIALTONE below does not change
        // the result.
        if (!el->calls.waitFor(n + 1)) return nullptr;
        auto* call = static_cast<TestCall*>(el->calls.all()[n]);
        waitFor([&] { return call->getState() == TlcCall::CALLSTATE_DIALTONE; });
        return call;
    }
    static RecordingCallListener& listener(TlcCall* call) {
        return *static_cast<RecordingCallListener*>(call->getListener());
    }
    // Valid only for calls whose media came from giveTestMedia.
    static TestMedium* medium(TlcCall* call, int type) { return static_cast<TestMedium*>(call->getMedium(type).get()); }

    std::unique_ptr<TestEndpoint> ep;
    std::unique_ptr<RecordingEndpointListener> el;
    // Runs in onNewCall, before the call starts (endpoint thread).
    std::function<void(TestCall*)> beforeStart;
};

}  // namespace tlctest
