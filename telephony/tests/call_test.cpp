#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/logging/UniLogLimiter.h"
#include "base/tests/support/LogCapture.h"
#include "base/tests/support/Wait.h"
#include "telephony/tests/support/TestProtocol.h"

using namespace tlctest;

namespace {

// An initialised test endpoint with a recording listener. Tear-down order
// matters: the endpoint stops, the listener lets go of its calls while the
// endpoint still exists, then both go.
class CallTest : public ::testing::Test {
protected:
    void SetUp() override { start(testConfig(8)); }
    void start(const TlcEpConfig& config) {
        ep = std::make_unique<TestEndpoint>();
        el = std::make_unique<RecordingEndpointListener>();
        ep->setListener(el.get());
        ASSERT_EQ(ep->initialize(0, config), 0);
    }
    void TearDown() override { stop(); }
    void stop() {
        if (!ep) return;
        ep->uninitialize();
        el->releaseCalls();
        ep.reset();
        el.reset();
    }

    // The n-th call the listener saw (0-based) and its recording listener.
    TestCall* call(size_t n) {
        EXPECT_TRUE(el->calls.waitFor(n + 1));
        return static_cast<TestCall*>(el->calls.all().at(n));
    }
    RecordingCallListener& heard(size_t n) {
        call(n);
        return el->callListener(n);
    }
    // Waits until the listener heard count events and answers them joined.
    std::string waitHeard(size_t n, size_t count) {
        EXPECT_TRUE(heard(n).events.waitFor(count)) << heard(n).joined();
        return heard(n).joined();
    }
    // Waits until the call's protocol recorded action.
    static bool waitAction(TestCall* c, const std::string& action) {
        return waitFor([&] {
            for (const std::string& a : c->actions.all())
                if (a == action) return true;
            return false;
        });
    }

    std::unique_ptr<TestEndpoint> ep;
    std::unique_ptr<RecordingEndpointListener> el;
};

std::string threadName() {
    char name[16] = {0};
    pthread_getname_np(pthread_self(), name, sizeof name);
    return name;
}

}  // namespace

TEST_F(CallTest, OutgoingCallRunsToIdleAndIsDisposed) {
    LoggersCapture logs({"libbranteltlc.TlcCall", "libbranteltlc.TlcEndpoint"});
    Inbox<std::string> names;
    el->onCall = [&](TlcCall* c) {
        static_cast<RecordingCallListener*>(c->getListener())->setHook([&](const std::string&) {
            names.add(threadName());
        });
    };
    const int destroyedBefore = TestCall::destroyed();
    TlcCall* made = ep->makeCall("sip:bob@127.0.0.1", "", "Bob", "uu");
    ASSERT_NE(made, nullptr);
    TestCall* c = call(0);
    EXPECT_EQ(c, made);
    EXPECT_EQ(waitHeard(0, 1), "dialTone:0");
    ASSERT_TRUE(ep->actions.waitFor(1));
    // The four texts: destination, the configured local address, the rest.
    EXPECT_EQ(ep->destination(), (std::vector<std::string>{"sip:bob@127.0.0.1", "me@127.0.0.1", "Bob", "uu"}));
    ASSERT_TRUE(names.waitFor(1));
    EXPECT_EQ(names.all()[0].rfind("TlcCallSIP_0x", 0), 0u) << names.all()[0];
    EXPECT_EQ(c->getName().rfind("SIP_0x", 0), 0u);

    c->postStateChanged(TlcCall::CALLSTATE_PROCEEDING, 0, "");
    c->postStateChanged(TlcCall::CALLSTATE_RINGBACK, 0, "");
    c->postStateChanged(TlcCall::CALLSTATE_CONNECTED, TlcCall::CALLSTATEMODE_CONNECTED_CALL_SETUP, "");
    c->postStateChanged(TlcCall::CALLSTATE_CONNECTED, TlcCall::CALLSTATEMODE_CONNECTED_CALL, "");
    c->postStateChanged(TlcCall::CALLSTATE_CONNECTED, TlcCall::CALLSTATEMODE_CONNECTED_CALL, "");
    c->postStateChanged(TlcCall::CALLSTATE_RINGBACK, 0, "");
    c->drop(TlcCall::CALLSTATEMODE_DISCONNECTED_NORMAL, "bye");
    EXPECT_EQ(waitHeard(0, 7), "dialTone:0 proceeding:0 ringback:0 connected:1 connected:2 disconnected:8 idle:8");
    EXPECT_TRUE(waitAction(c, "drop:4"));
    EXPECT_EQ(logs.count("Ignoring State Transition: CALLSTATE_CONNECTED -> CALLSTATE_CONNECTED"), 1);
    EXPECT_EQ(logs.count("Ignoring State Transition: CALLSTATE_CONNECTED -> CALLSTATE_RINGBACK"), 1);
    EXPECT_EQ(logs.count("Notifying IDLE state to listener."), 1);
    EXPECT_TRUE(waitFor([&] { return c->getListener() == nullptr; }));  // forgotten after onIdle

    // The call's thread ends and the endpoint lets the call go; the
    // listener still holds it, which the endpoint reports. The count it
    // prints may include a reference another thread is just letting go, so
    // only the report itself is certain.
    ASSERT_TRUE(waitFor([&] { return ep->getCallCount() == 0; }));
    ASSERT_TRUE(waitFor([&] { return logs.count("not destroyed by disposeCall. RefCount: ") == 1; })) << logs.all();
    EXPECT_TRUE(waitFor([&] { return c->getRefCount() == 1; })) << c->getRefCount();  // the listener's
    EXPECT_EQ(TestCall::destroyed().load(), destroyedBefore);
    // The endpoint logs before it lets its own reference go, so the last
    // release may still be on its way.
    el->releaseCalls();
    EXPECT_TRUE(waitFor([&] { return TestCall::destroyed().load() == destroyedBefore + 1; }))
        << TestCall::destroyed().load();
}

TEST_F(CallTest, TransitionFilter) {
    using C = TlcCall;
    struct Row {
        const char* name;
        std::vector<std::pair<int, int>> requests;  // state, mode
        const char* heard;
        const char* log;
    } rows[] = {
        {"idle straight from connected",
         {{C::CALLSTATE_CONNECTED, 2}, {C::CALLSTATE_IDLE, 4}},
         "dialTone:0 connected:2 disconnected:4 idle:4",
         "Reached CALLSTATE_IDLE before CALLSTATE_DISCONNECT. Entering CALLSTATE_IDLE."},
        {"disconnected twice",
         {{C::CALLSTATE_DISCONNECTED, 4}, {C::CALLSTATE_DISCONNECTED, 5}, {C::CALLSTATE_IDLE, 5}},
         "dialTone:0 disconnected:4 idle:5",
         "State Transition: CALLSTATE_DISCONNECTED -> CALLSTATE_DISCONNECTED"},
        {"ringing on an outgoing call",
         {{C::CALLSTATE_RINGING, 0}, {C::CALLSTATE_IDLE, 8}},
         "dialTone:0 disconnected:8 idle:8",
         "Cannot set state RINGING on outgoing calls (statemode=CALLSTATEMODE_UNKNOWN(0), verbose=[])."},
        {"connected after disconnected",
         {{C::CALLSTATE_DISCONNECTED, 3}, {C::CALLSTATE_CONNECTED, 2}, {C::CALLSTATE_IDLE, 3}},
         "dialTone:0 disconnected:3 idle:3",
         "Ignoring State Transition: CALLSTATE_DISCONNECTED -> CALLSTATE_CONNECTED"},
        {"unknown state is stored",
         {{42, 0}, {C::CALLSTATE_IDLE, 8}},
         "dialTone:0 disconnected:8 idle:8",
         "Unknown call state change. State=42."},
        {"address states and offering",
         {{C::CALLSTATE_WAIT_ADDRESS_ACK, 0},
          {C::CALLSTATE_INCOMPLETE_ADDRESS, 0},
          {C::CALLSTATE_OFFERING, 19},
          {C::CALLSTATE_IDLE, 8}},
         "dialTone:0 waitAddressAck:0 incompleteAddress:0 offering:19 disconnected:8 idle:8",
         "State Transition: CALLSTATE_INCOMPLETE_ADDRESS -> CALLSTATE_OFFERING"},
    };
    size_t n = 0;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        LoggersCapture logs({"libbranteltlc.TlcCall"});
        ASSERT_NE(ep->makeCall("sip:x@127.0.0.1"), nullptr);
        TestCall* c = call(n);
        waitHeard(n, 1);
        for (const auto& [state, mode] : r.requests) c->postStateChanged(state, mode, "");
        const std::string expected = r.heard;
        const size_t count = std::count(expected.begin(), expected.end(), ' ') + 1;
        EXPECT_EQ(waitHeard(n, count), expected);
        EXPECT_EQ(logs.count(r.log), 1) << logs.all();
        EXPECT_TRUE(waitFor([&] { return c->getState() == C::CALLSTATE_IDLE; }));
        ++n;
    }
}

TEST_F(CallTest, IdleFromConnectedLogsBothWarnings) {
    LoggersCapture logs({"libbranteltlc.TlcCall"});
    ep->makeCall("sip:x@127.0.0.1");
    TestCall* c = call(0);
    waitHeard(0, 1);
    c->postStateChanged(TlcCall::CALLSTATE_CONNECTED, 2, "");
    c->postStateChanged(TlcCall::CALLSTATE_IDLE, 4, "gone");
    EXPECT_EQ(waitHeard(0, 4), "dialTone:0 connected:2 disconnected:4:gone idle:4");
    EXPECT_EQ(logs.count("Reached CALLSTATE_IDLE before CALLSTATE_DISCONNECT. Entering CALLSTATE_DISCONNECTED."), 1);
    EXPECT_EQ(logs.count("Reached CALLSTATE_IDLE before CALLSTATE_DISCONNECT. Entering CALLSTATE_IDLE."), 1);
    // Other threads see the state once the listener has heard it.
    EXPECT_TRUE(waitFor([&] { return c->getState() == TlcCall::CALLSTATE_IDLE; }));
    EXPECT_EQ(c->getStateMode(), 4);
    EXPECT_FALSE(c->isKeepAliveActive());
}

TEST_F(CallTest, DropBeforeStartRefusesTheStart) {
    LoggersCapture logs({"libbranteltlc.TlcCall"});
    // Two drops reach the queue before the start command.
    el->onCall = [](TlcCall* c) {
        static_cast<TestCall*>(c)->dropEnds = false;
        c->drop(3);
        c->drop(5);
    };
    ep->makeCall("sip:x@127.0.0.1", "", "Me", "UU");
    TestCall* c = call(0);
    EXPECT_EQ(waitHeard(0, 2), "disconnected:8 idle:8");
    EXPECT_EQ(logs.count("Cannot start call (dropCall already received), calledID: sip:x@127.0.0.1, "
                         "displayStrCaller: me@127.0.0.1, displayStrCalled: Me, userUser: UU"),
              1);
    // The protocol's drop ran once, with the first mode; the second drop
    // only changed the stored mode.
    EXPECT_EQ(c->actions.all(), std::vector<std::string>{"drop:3"});
    EXPECT_EQ(c->getDisconnectMode(), 5);
    EXPECT_TRUE(c->isDropReceived());
    EXPECT_EQ(ep->actions.count(), 0u);  // no destination was set
}

TEST_F(CallTest, UnreachableDestinationEndsRightAfterDialTone) {
    ep->makeCall("unreachable");
    EXPECT_EQ(waitHeard(0, 3), "dialTone:0 disconnected:6 idle:6");
}

TEST_F(CallTest, RefusedCallIsDroppedAndDisposed) {
    el->accept = false;
    const int destroyedBefore = TestCall::destroyed();
    ep->makeCall("sip:x@127.0.0.1");
    TestCall* c = call(0);
    EXPECT_TRUE(waitAction(c, "drop:10"));
    EXPECT_TRUE(c->isRefused());
    EXPECT_EQ(waitHeard(0, 2), "disconnected:8 idle:8");
    ASSERT_TRUE(waitFor([&] { return ep->getCallCount() == 0; }));
    el->releaseCalls();
    EXPECT_TRUE(waitFor([&] { return TestCall::destroyed().load() == destroyedBefore + 1; }))
        << TestCall::destroyed().load();
}

TEST_F(CallTest, KeepAliveAndSendCapabilitiesTimers) {
    LoggersCapture logs({"libbranteltlc.TlcCall"});
    ep->makeCall("sip:x@127.0.0.1");
    TestCall* c = call(0);
    waitHeard(0, 1);
    EXPECT_EQ(c->getKeepAliveTimer(), nullptr);  // none configured
    EXPECT_TRUE(c->getMonitorTimer()->isRunning());
    EXPECT_EQ(c->getMonitorTimer()->getPeriod(), 1000);

    // The interval command makes the timer but does not start it.
    c->setSignalingKeepaliveIntervalMs(20);
    ASSERT_TRUE(waitFor([&] { return c->getKeepAliveTimer() != nullptr; }));
    EXPECT_EQ(logs.count("Setting signaling keep-alive interval to 20 millis."), 1);
    EXPECT_FALSE(c->getKeepAliveTimer()->isRunning());
    EXPECT_STREQ(c->getKeepAliveTimer()->getName().c_str(), "Signaling Keep-Alive Timer");

    // CONNECTED starts it; each tick reaches the protocol on the call thread.
    c->postStateChanged(TlcCall::CALLSTATE_CONNECTED, 2, "");
    EXPECT_TRUE(waitFor([&] { return c->keepAlives.load() >= 2; }));

    UniTimer* sendCap = c->getSendCapabilitiesTimer();
    EXPECT_STREQ(sendCap->getName().c_str(), "sendCapability Timer");
    EXPECT_EQ(sendCap->getPeriod(), 300);
    sendCap->setPeriod(10);
    sendCap->start();
    EXPECT_TRUE(waitAction(c, "sendCapabilities"));

    // DISCONNECTED stops every timer; nothing ticks afterwards.
    c->postStateChanged(TlcCall::CALLSTATE_DISCONNECTED, 4, "");
    waitHeard(0, 3);
    EXPECT_FALSE(c->getKeepAliveTimer()->isRunning());
    EXPECT_FALSE(c->getMonitorTimer()->isRunning());
    EXPECT_FALSE(c->isKeepAliveActive());
    const int ticks = c->keepAlives;
    c->postCommand(TlcCall_SendKeepAliveSignaling);  // needs an active call
    c->postStateChanged(TlcCall::CALLSTATE_IDLE, 4, "");
    waitHeard(0, 4);
    EXPECT_EQ(c->keepAlives.load(), ticks);
}

TEST_F(CallTest, ConfiguredKeepAliveIsMadeWithTheCall) {
    stop();
    TlcEpConfig config = testConfig(2);
    config.signalingKeepAlive = 15;
    start(config);
    LoggersCapture logs({"libbranteltlc.TlcCall"});
    ep->makeCall("sip:x@127.0.0.1");
    TestCall* c = call(0);
    EXPECT_EQ(logs.count("Setting signaling keep-alive to 15 seconds."), 1);
    ASSERT_NE(c->getKeepAliveTimer(), nullptr);
    EXPECT_EQ(c->getKeepAliveTimer()->getPeriod(), 15000);
    EXPECT_FALSE(c->getKeepAliveTimer()->isRunning());
}

TEST_F(CallTest, CommandsAfterIdleAreDrainedByTheDestructor) {
    LoggersCapture logs({"libbranteltlc.TlcCall"});
    ep->makeCall("unreachable");
    TestCall* c = call(0);
    waitHeard(0, 3);
    ASSERT_TRUE(waitFor([&] { return ep->getCallCount() == 0; }));  // thread ended
    c->ring();
    c->postCommand(SIP_onNewSIPMessage);
    c->drop(9);
    EXPECT_EQ(logs.count("Enqueueing command on IDLE state. Command = [60] TlcCall_Ring."), 1);
    EXPECT_EQ(logs.count("Enqueueing command on IDLE state. Command = [76] SIP_onNewSIPMessage."), 1);
    el->releaseCalls();  // the last reference, or the ending thread's: the destructor drains
    EXPECT_TRUE(waitFor([&] { return logs.count("Processing command still in queue = [49] TlcCall_Drop.") == 1; }));
    EXPECT_EQ(logs.count("Processing command still in queue = [60] TlcCall_Ring."), 1);
    EXPECT_EQ(logs.count("Processing command still in queue = [76] SIP_onNewSIPMessage."), 1);
    EXPECT_EQ(logs.count("Processing command still in queue = [49] TlcCall_Drop."), 1);
}

TEST_F(CallTest, CallLimitLetsARelatedCallPass) {
    stop();
    start(testConfig(1));
    LoggersCapture logs({"libbranteltlc.TlcEndpoint"});
    TlcCall* first = ep->makeCall("sip:a@127.0.0.1");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(ep->makeCall("sip:b@127.0.0.1"), nullptr);
    EXPECT_EQ(logs.count("makeCall() FAILED. Reached max calls limit (1)."), 1);
    EXPECT_EQ(ep->onIncomingCall(nullptr), nullptr);
    EXPECT_EQ(logs.count("max call reached 1, failed handling incoming call"), 1);
    // A flood of calls to the full endpoint is told a few times.
    for (int i = 0; i < 100; ++i) EXPECT_EQ(ep->onIncomingCall(nullptr), nullptr);
    EXPECT_LE(logs.count("max call reached 1, failed handling incoming call"), UniLogLimiter::kBurst);
    TlcCall* related = ep->makeCall("sip:c@127.0.0.1", "", "", "", nullptr, nullptr, nullptr, 0, first);
    ASSERT_NE(related, nullptr);
    EXPECT_EQ(related->getTransferCall().get(), first);
    EXPECT_EQ(ep->getCallCount(), 2);
}

// A call stops counting toward the limit when it reaches IDLE, not when the
// endpoint disposes of it after its thread has ended: the next call, made
// or incoming, gets through while the ended one is still listed. The
// endpoint's one thread is held meanwhile so that no dispose can run.
TEST_F(CallTest, CallThatReachedIdleNoLongerCountsTowardTheLimit) {
    stop();
    start(testConfig(1));
    EndpointThreadGate gate(*ep);

    ASSERT_NE(ep->makeCall("sip:a@127.0.0.1"), nullptr);
    waitHeard(0, 1);
    ASSERT_TRUE(gate.hold());
    call(0)->drop(TlcCall::CALLSTATEMODE_DISCONNECTED_NORMAL);
    EXPECT_NE(waitHeard(0, 3).find("idle:"), std::string::npos);
    TlcCall* second = ep->makeCall("sip:b@127.0.0.1");
    EXPECT_NE(second, nullptr) << "the ended call still counts";
    EXPECT_EQ(ep->getCallCount(), 2);
    EXPECT_EQ(ep->onIncomingCall(nullptr), nullptr) << "the new call counts";
    gate.release();
    ASSERT_NE(second, nullptr);

    waitHeard(1, 1);
    ASSERT_TRUE(gate.hold());
    call(1)->drop(TlcCall::CALLSTATEMODE_DISCONNECTED_NORMAL);
    EXPECT_NE(waitHeard(1, 3).find("idle:"), std::string::npos);
    EXPECT_NE(ep->onIncomingCall(nullptr), nullptr) << "the ended call still counts";
    gate.release();
}

// A related call holds the call it came from until it ends, and lets it go
// on its own thread. That thread is often the one the system gave the ended
// call before (an ended thread's id is handed to the next thread created):
// the call must still be freed there, not wait for a thread of its own that
// ended long ago.
TEST_F(CallTest, ACallLetGoOnALaterCallsThreadIsFreed) {
    const int destroyedBefore = TestCall::destroyed();
    TlcCall* first = ep->makeCall("sip:a@127.0.0.1");
    ASSERT_NE(first, nullptr);
    waitHeard(0, 1);
    first->drop(TlcCall::CALLSTATEMODE_DISCONNECTED_NORMAL);
    EXPECT_NE(waitHeard(0, 3).find("idle:"), std::string::npos);
    // Its thread has ended once the endpoint let it go.
    ASSERT_TRUE(waitFor([&] { return ep->getCallCount() == 0; }));
    TlcCall* related = ep->makeCall("sip:b@127.0.0.1", "", "", "", nullptr, nullptr, nullptr, 0, first);
    ASSERT_NE(related, nullptr);
    waitHeard(1, 1);
    // From here on only the related call holds the first.
    el->releaseCalls();
    related->drop(TlcCall::CALLSTATEMODE_DISCONNECTED_NORMAL);
    EXPECT_TRUE(waitFor([&] { return TestCall::destroyed().load() == destroyedBefore + 2; }))
        << TestCall::destroyed().load() - destroyedBefore << " of 2 calls freed";
}

// The endpoint stops while calls are being made, related ones among them,
// some already dropped: whatever the moment, every call it made is freed
// with it. Calls are related and dropped only through the listener, which
// holds each call it heard of until the end of the round.
TEST_F(CallTest, EveryCallIsFreedWhenTheEndpointStopsWhileCallsAreMade) {
    stop();
    const int createdBefore = TestCall::created();
    const int destroyedBefore = TestCall::destroyed();
    for (int round = 0; round < 30; ++round) {
        start(testConfig(4));
        std::thread caller([&] {
            for (int i = 0; i < 12; ++i) {
                const std::vector<TlcCall*> heard = el->calls.all();
                TlcCall* related = (i % 3 == 2 && !heard.empty()) ? heard.back() : nullptr;
                ep->makeCall("sip:c" + std::to_string(i) + "@127.0.0.1", "", "", "", nullptr, nullptr, nullptr, 0,
                             related);
                if (i % 2 == 1 && !heard.empty()) heard.front()->drop(TlcCall::CALLSTATEMODE_DISCONNECTED_NORMAL);
                if (round % 3 == 0) UniThreadAbstract::sleepMillis(0);
            }
        });
        UniThreadAbstract::sleepMillis(round % 4);
        ep->uninitialize();
        caller.join();
        el->releaseCalls();
        ep.reset();
        el.reset();
    }
    const int made = TestCall::created() - createdBefore;
    EXPECT_GT(made, 0);
    EXPECT_TRUE(waitFor([&] { return TestCall::destroyed().load() - destroyedBefore == made; }))
        << TestCall::destroyed().load() - destroyedBefore << " of " << made << " calls freed";
}

TEST_F(CallTest, TransferTargetReportsToItsSourceWhoseListenersPostBack) {
    TlcCall* a = ep->makeCall("sip:a@127.0.0.1");
    waitHeard(0, 1);
    TlcCall* b = ep->makeCall("sip:b@127.0.0.1", "", "", "", nullptr, nullptr, nullptr, 0, a);
    waitHeard(1, 1);
    // Each listener posts to the other call from inside its callback, with
    // its own call's mutex held: posting must never wait for a mutex.
    heard(0).setHook([b](const std::string& e) {
        if (e.rfind("transfer:", 0) == 0) b->sendUserInput("fromA");
    });
    heard(1).setHook([a](const std::string& e) {
        if (e == "proceeding:0" || e == "connected:2") a->sendUserInput("fromB");
    });
    b->postStateChanged(TlcCall::CALLSTATE_PROCEEDING, 0, "");
    b->postStateChanged(TlcCall::CALLSTATE_RINGBACK, 0, "");
    b->postStateChanged(TlcCall::CALLSTATE_CONNECTED, TlcCall::CALLSTATEMODE_CONNECTED_CALL, "");
    // The source hears every step, CONNECTED then NOTRANSFER, and drops
    // itself with mode 23.
    EXPECT_EQ(waitHeard(0, 7), "dialTone:0 transfer:2 transfer:3 transfer:4 transfer:0 disconnected:8 idle:8");
    TestCall* ta = call(0);
    TestCall* tb = call(1);
    EXPECT_TRUE(waitAction(ta, "drop:23"));
    EXPECT_TRUE(waitAction(ta, "userInput:fromB"));
    EXPECT_TRUE(waitAction(tb, "userInput:fromA"));
    for (const char* p : {"progress:2", "progress:3", "progress:4", "progress:0"}) EXPECT_TRUE(waitAction(ta, p)) << p;
    EXPECT_EQ(waitHeard(1, 4), "dialTone:0 proceeding:0 ringback:0 connected:2");
    EXPECT_FALSE(b->isTransferCall());  // forgotten after CONNECTED
}

TEST_F(CallTest, ConnectingCallDropsTheCallItReplaces) {
    TlcCall* replaced = ep->makeCall("sip:a@127.0.0.1");
    waitHeard(0, 1);
    TlcCall* replacing = ep->onIncomingCall(nullptr, replaced);
    ASSERT_NE(replacing, nullptr);
    EXPECT_TRUE(replacing->isIncoming());
    EXPECT_EQ(replacing->getReplacedCall().get(), replaced);
    call(1);
    replacing->postStateChanged(TlcCall::CALLSTATE_OFFERING, TlcCall::CALLSTATEMODE_OFFERING_INVITE, "");
    replacing->postStateChanged(TlcCall::CALLSTATE_CONNECTED, TlcCall::CALLSTATEMODE_CONNECTED_CALL_SETUP, "");
    EXPECT_EQ(waitHeard(1, 2), "offering:20 connected:1");
    EXPECT_TRUE(waitAction(call(0), "drop:24"));
    EXPECT_EQ(waitHeard(0, 3), "dialTone:0 disconnected:8 idle:8");
    EXPECT_FALSE(replacing->isReplacingCall());
}

TEST_F(CallTest, IncomingCallCommandsAndRemoteTransfer) {
    LoggersCapture logs({"libbranteltlc.TlcCall"});
    TlcCall* c = ep->onIncomingCall(nullptr);
    ASSERT_NE(c, nullptr);
    TestCall* tc = call(0);
    c->postStateChanged(TlcCall::CALLSTATE_OFFERING, TlcCall::CALLSTATEMODE_OFFERING_CREATE, "");
    c->ring();
    EXPECT_EQ(waitHeard(0, 2), "offering:19 ringing:0");

    TlcAliasList aliases;
    aliases.add(TlcAlias(1, "sip:me@127.0.0.1"));
    c->answer("Me", &aliases);
    c->answer(nullptr, nullptr);
    c->sendUserInput("5");
    c->postRemoteOnHold(true);
    c->postRemoteOnHold(true);
    c->postRemoteOnHold(false);
    auto redirect = std::make_unique<TlcMethodContext>(TlcCall_Redirect);
    redirect->text = "sip:other@127.0.0.1";
    c->postCommand(std::move(redirect));
    c->postCommand(SIP_onNewSIPInvite);
    c->postCommand(TlcMedium_requestChangeBitrate);  // acts on media: not the protocol's
    c->postCommand(TlcCall_StartDirectMediaPathProcedure);
    ASSERT_TRUE(waitAction(tc, "directMedia"));
    EXPECT_EQ(tc->actions.all(),
              (std::vector<std::string>{"ring", "answer:Me:1", "answer:-:-", "userInput:5", "hold:on", "hold:off",
                                        "redirect:sip:other@127.0.0.1", "protocol:77", "directMedia"}));
    EXPECT_EQ(logs.count("Setting remote hold to ON."), 1);
    EXPECT_EQ(logs.count("Setting remote hold to OFF."), 1);

    // Remote transfer: FAILED without a transfer in progress is ignored.
    c->onRemoteTransferStatusChanged(TlcCall::CALLTRANSFERSTATUS_FAILED, "");
    c->onRemoteTransferStatusChanged(TlcCall::CALLTRANSFERSTATUS_PROCEEDING, "");
    c->onRemoteTransferStatusChanged(TlcCall::CALLTRANSFERSTATUS_CONNECTED, "");
    c->onRemoteTransferStatusChanged(TlcCall::CALLTRANSFERSTATUS_REDIRECTING, "");
    EXPECT_EQ(waitHeard(0, 5), "offering:19 ringing:0 remoteTransfer:2 remoteTransfer:4 remoteTransfer:0");
    EXPECT_EQ(logs.count("Unknown remote call transfer status. Status=1."), 1);
    EXPECT_EQ(c->getRemoteTransferStatus(), TlcCall::CALLTRANSFERSTATUS_REDIRECTING);

    // Once the call is no longer active, commands that need it do nothing.
    c->postStateChanged(TlcCall::CALLSTATE_DISCONNECTED, 4, "");
    c->answer("late", nullptr);
    c->sendUserInput("6");
    c->postCommand(SIP_onNewSIPMessage);  // protocol commands still go through
    ASSERT_TRUE(waitAction(tc, "protocol:76"));
    for (const std::string& a : tc->actions.all()) {
        EXPECT_NE(a, "answer:late:-");
        EXPECT_NE(a, "userInput:6");
    }
}

TEST_F(CallTest, IncomingCallRefusedByTheProtocolIsDestroyed) {
    LoggersCapture logs({"libbranteltlc.TlcEndpoint"});
    ep->attachAccepts = false;
    const int destroyedBefore = TestCall::destroyed();
    EXPECT_EQ(ep->onIncomingCall(nullptr), nullptr);
    EXPECT_EQ(logs.count("Underlying implementation reports an error, failed handling incoming call"), 1);
    EXPECT_EQ(ep->getCallCount(), 0);
    EXPECT_EQ(TestCall::destroyed().load(), destroyedBefore + 1);
}

TEST(TlcCallNames, Tables) {
    EXPECT_STREQ(TlcCall::getStateName(0), "CALLSTATE_UNKNOWN");
    EXPECT_STREQ(TlcCall::getStateName(5), "CALLSTATE_CONNECTED");
    EXPECT_STREQ(TlcCall::getStateName(10), "CALLSTATE_INCOMPLETE_ADDRESS");
    EXPECT_STREQ(TlcCall::getStateName(11), "CALLSTATE_UNKNOWN");
    EXPECT_STREQ(TlcCall::getStateModeName(0), "CALLSTATEMODE_UNKNOWN");
    EXPECT_STREQ(TlcCall::getStateModeName(1), "CALLSTATEMODE_CONNECTED_CALL_SETUP");
    EXPECT_STREQ(TlcCall::getStateModeName(22), "CALLSTATEMODE_OFFERING_CAPABILITY_NEGOTIATION");
    EXPECT_STREQ(TlcCall::getStateModeName(23), "CALLSTATEMODE_UNKNOWN");
    EXPECT_STREQ(TlcCall::getTransferStatusName(0), "CALLTRANSFERSTATUS_NOTRANSFER");
    EXPECT_STREQ(TlcCall::getTransferStatusName(5), "CALLTRANSFERSTATUS_FAILED");
    EXPECT_STREQ(TlcCall::getTransferStatusName(-1), "CALLTRANSFERSTATUS_UNKNOWN");
    EXPECT_STREQ(TlcCommandName(0), "TlcEndpoint_makeCall");
    EXPECT_STREQ(TlcCommandName(55), "TlcCall_SendCapabiities");
    EXPECT_STREQ(TlcCommandName(69), "unknown");
    EXPECT_STREQ(TlcCommandName(81), "SIP_handleEmuIncomingH239Message");
    EXPECT_STREQ(TlcCommandName(82), "unknown");
    EXPECT_STREQ(TlcCommandName(-1), "unknown");
}
