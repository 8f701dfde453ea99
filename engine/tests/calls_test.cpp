// Calls through the engine: the call entry, the lines and the call
// controller, over real call threads of the test protocol.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "base/tests/support/LogCapture.h"
#include "base/tests/support/Wait.h"
#include "engine/logs/LogLine.h"
#include "engine/media/MediaManager.h"
#include "engine/tests/support/CallEngine.h"

namespace {

using Strings = std::vector<std::string>;
using tlctest::TestCall;
using CallRef = UniRef<TestCall>;

bool waitAction(const CallRef& c, const std::string& action) {
    return c && waitFor([&] {
               for (const std::string& a : c->actions.all())
                   if (a == action) return true;
               return false;
           });
}

struct Calls : ::testing::Test {
    void SetUp() override { ASSERT_TRUE(engine.ok) << std::hex << engine.initResult << "\n" << log.all(); }
    void TearDown() override { EXPECT_TRUE(engine.waitIdle()) << "controllers left: " << CallHandler::getLiveCount(); }
    // Places a call from the user; back once it has its dial tone (a peer
    // answers only after the call went out).
    CallRef placed(const char* dial = "sip:bob@127.0.0.1") {
        CallRef c = engine.place(dial);
        EXPECT_TRUE(c && waitFor([&] { return c->getState() != TlcCall::CALLSTATE_NONE; }));
        return c;
    }
    // Places a call from the user and brings it to CONNECTED.
    CallRef connectedOutgoing(const char* dial = "sip:bob@127.0.0.1") {
        CallRef c = placed(dial);
        c->postStateChanged(TlcCall::CALLSTATE_RINGBACK, 0, "");
        c->postStateChanged(TlcCall::CALLSTATE_CONNECTED, TlcCall::CALLSTATEMODE_CONNECTED_CALL, "");
        EXPECT_TRUE(engine.waitEvent("6:0"));
        return c;
    }

    LoggersCapture log{{"VorlixCore", "LineController", "LinesManager", "CallTrace", "EndpointHandlerTest"}};
    CallEngine engine;
};

}  // namespace

TEST_F(Calls, OutgoingCallReportsEveryStateAsALineEventAndDropEndsIt) {
    CallRef c = connectedOutgoing();
    EXPECT_EQ(engine.events(), (Strings{"1:0", "4:0", "6:0"}));
    EXPECT_TRUE(engine.app->waitFor("notifyCallConnected"));
    UniRef<CallHandler> h = engine.core().getCallHandler(0);
    ASSERT_TRUE(h);
    EXPECT_EQ(h->getLogName(), "CallHandler[0]");
    EXPECT_EQ(h->getRemotePartyText(), "sip:bob@127.0.0.1");
    EXPECT_EQ(h->getLogLine()->getCallType(), LogLine::CALL_TYPE_OUTGOING);
    EXPECT_EQ(engine.core().getRemotePartyId(0), "sip:you@127.0.0.1");
    EXPECT_TRUE(engine.core().hasActiveCall());
    EXPECT_EQ(engine.core().countActiveCalls(), 1);

    EXPECT_EQ(engine.core().dropCall(0, CallHandler::APP_DROP_REASON_UNDEFINED), 1);
    EXPECT_TRUE(waitAction(c, "drop:11"));
    ASSERT_TRUE(engine.waitEvent("8:0"));
    EXPECT_EQ(engine.events(), (Strings{"1:0", "4:0", "6:0", "7:6", "8:0"}));
    ASSERT_TRUE(waitFor([&] { return !h->getTlcCall(); }));
    EXPECT_EQ(log.count("CallHandler[0]: Remote is ringing."), 1);
    EXPECT_EQ(log.count("CallHandler[0]: Call is connected."), 1);
    EXPECT_EQ(log.count("Dropping primary call on line 0, appReason=APP_DROP_REASON_UNDEFINED."), 1);
    EXPECT_EQ(log.count("Line[0]: Allocated."), 1);
    EXPECT_EQ(log.count("Line[0]: Deallocated."), 1);
    // After IDLE a held controller has no call: every operation says no.
    EXPECT_FALSE(h->answer(true));
    EXPECT_FALSE(h->drop(0));
    EXPECT_EQ(engine.core().answerCall(0), 0);
    EXPECT_EQ(engine.core().dropCall(0, 0), 0);
    EXPECT_EQ(engine.core().getRemotePartyId(0), "");
}

// The user drops the call just placed, before the endpoint's thread has put
// it on its line: the drop waits for the call there, the call never goes
// out and the line reports its end.
TEST_F(Calls, ADropRightAfterTheDialEndsTheCallBeforeItGoesOut) {
    tlctest::TestEndpoint* ep = engine.endpoint();
    ASSERT_TRUE(ep);
    // Both endpoint threads wait, so that the new call waits in the queue.
    tlctest::EndpointThreadGate gate(*ep);
    ASSERT_TRUE(gate.hold(2));

    ASSERT_EQ(engine.core().makeCall(0, UniStr("sip:bob@127.0.0.1"), true, UniStr(), UniStr(), UniStr(), nullptr), 0);
    EXPECT_FALSE(engine.core().getCallHandler(0));
    EXPECT_EQ(engine.core().dropCall(0, CallHandler::APP_DROP_REASON_UNDEFINED), 1);
    EXPECT_EQ(log.count("Dropping the call being placed on line 0, appReason=APP_DROP_REASON_UNDEFINED."), 1);
    gate.release();

    CallRef c = engine.call(0);
    EXPECT_TRUE(waitAction(c, "drop:11"));
    ASSERT_TRUE(engine.waitEvent("8:0")) << ::testing::PrintToString(engine.events());
    EXPECT_TRUE(engine.waitIdle());
    for (const std::string& a : ep->actions.all()) EXPECT_EQ(a.rfind("destination:", 0), std::string::npos) << a;
    for (const std::string& e : engine.events()) EXPECT_NE(e, "6:0");
}

TEST_F(Calls, IncomingCallRingsAndTheUserAnswersIt) {
    TlcCall* in = engine.incoming();
    ASSERT_NE(in, nullptr);
    CallRef c = engine.call(0);
    ASSERT_TRUE(waitAction(c, "ring"));
    ASSERT_TRUE(engine.waitEvent("3:0"));
    EXPECT_EQ(engine.events(), (Strings{"2:0", "3:0"}));
    EXPECT_EQ(log.count("CallHandler[0]: Incoming call from \"sip:you@127.0.0.1\""), 1);
    UniRef<CallHandler> h = engine.core().getCallHandler(0);
    ASSERT_TRUE(h);
    EXPECT_EQ(h->getLogLine()->getCallType(), LogLine::CALL_TYPE_MISSED);

    EXPECT_EQ(engine.core().answerCall(0), 1);
    EXPECT_TRUE(waitAction(c, "answer:-:-"));
    c->postStateChanged(TlcCall::CALLSTATE_CONNECTED, TlcCall::CALLSTATEMODE_CONNECTED_CALL, "");
    ASSERT_TRUE(engine.waitEvent("6:0"));
    EXPECT_EQ(h->getLogLine()->getCallType(), LogLine::CALL_TYPE_INCOMING);
    EXPECT_EQ(log.count("CallHandler[0]: Answering call."), 1);
    // The remote side hangs up.
    c->postStateChanged(TlcCall::CALLSTATE_DISCONNECTED, TlcCall::CALLSTATEMODE_DISCONNECTED_NORMAL, "bye");
    c->postStateChanged(TlcCall::CALLSTATE_IDLE, TlcCall::CALLSTATEMODE_DISCONNECTED_NORMAL, "");
    ASSERT_TRUE(engine.waitEvent("8:0"));
    EXPECT_EQ(engine.events(), (Strings{"2:0", "3:0", "6:0", "7:2", "8:0"}));
    EXPECT_EQ(log.count("Call disconnected [mode = \"CALLSTATEMODE_DISCONNECTED_NORMAL\", verboseMsg = \"bye\"]"), 1);
}

TEST_F(Calls, DropReasonsOfAnUnansweredCallAndTheCallTypeTheyLeave) {
    struct Case {
        int appReason;
        const char* action;
        int callType;
    };
    // A user who rejects or is busy answered the call: logged as incoming.
    for (const Case& k : {Case{CallHandler::APP_DROP_REASON_BUSY, "drop:10", LogLine::CALL_TYPE_INCOMING},
                          Case{CallHandler::APP_DROP_REASON_REJECT, "drop:3", LogLine::CALL_TYPE_INCOMING},
                          Case{CallHandler::APP_DROP_REASON_UNDEFINED, "drop:11", LogLine::CALL_TYPE_INCOMING}}) {
        SCOPED_TRACE(k.action);
        ASSERT_NE(engine.incoming(), nullptr);
        CallRef c = engine.call(0);
        ASSERT_TRUE(waitAction(c, "ring"));
        UniRef<CallHandler> h = engine.core().getCallHandler(0);
        ASSERT_TRUE(h);
        UniRef<LogLine> line = h->getLogLine();
        EXPECT_EQ(engine.core().dropCall(0, k.appReason), 1);
        EXPECT_TRUE(waitAction(c, k.action));
        h.reset();
        ASSERT_TRUE(engine.waitIdle());
        EXPECT_EQ(line->getCallType(), k.callType);
    }
    // Unanswered and ended by the remote side: stays missed.
    ASSERT_NE(engine.incoming(), nullptr);
    CallRef c = engine.call(0);
    ASSERT_TRUE(waitAction(c, "ring"));
    UniRef<LogLine> line = engine.core().getCallHandler(0)->getLogLine();
    c->postStateChanged(TlcCall::CALLSTATE_DISCONNECTED, TlcCall::CALLSTATEMODE_DISCONNECTED_UNANSWERED, "");
    c->postStateChanged(TlcCall::CALLSTATE_IDLE, 0, "");
    ASSERT_TRUE(engine.waitIdle());
    EXPECT_EQ(line->getCallType(), LogLine::CALL_TYPE_MISSED);
}

TEST_F(Calls, ASecondIncomingCallOnTheBusyLineIsRejected) {
    CallRef first = connectedOutgoing();
    TlcCall* second = engine.incoming();
    ASSERT_NE(second, nullptr);
    EXPECT_TRUE(waitFor([&] { return log.count("Rejecting call because line allocation failed for the current call.") == 1; }));
    EXPECT_EQ(log.count("Line[0]: Allocation failed."), 0);  // no free line: nothing tried
    EXPECT_EQ(engine.core().getCallHandler(0)->getTlcCall().get(), first.get());
    EXPECT_EQ(engine.core().dropCall(0, 0), 1);
}

TEST_F(Calls, InboundCallsDisabledDropWithReasonThreeAndNoLineEvent) {
    engine.change([](VorlixCfgParams& p) { p.enabledInboundCalls = false; });
    ASSERT_NE(engine.incoming(), nullptr);
    CallRef c = engine.call(0);
    EXPECT_TRUE(waitAction(c, "drop:3"));
    ASSERT_TRUE(engine.waitIdle());
    EXPECT_EQ(log.count("rejected (inbound calls are disabled)"), 1);
    for (const std::string& e : engine.events()) EXPECT_TRUE(e == "7:6" || e == "8:0") << e;
    EXPECT_TRUE(engine.events().empty() || engine.events().front() != "2:0");
}

TEST_F(Calls, HoldIsStoredReportedAndForwardedToTheMediaManager) {
    connectedOutgoing();
    EXPECT_EQ(engine.core().setCallOnHold(0, true), 1);
    EXPECT_TRUE(engine.core().isCallOnHold(0));
    EXPECT_TRUE(engine.core().getMediaManager()->isLineOnHold(0));
    EXPECT_EQ(engine.core().setCallOnHold(0, false), 1);
    EXPECT_FALSE(engine.core().isCallOnHold(0));
    EXPECT_TRUE(engine.app->waitFor("onCallOnHold", 2));
    EXPECT_EQ(log.count("CallHandler[0]: Setting hold to on."), 1);
    EXPECT_EQ(log.count("Setting hold on line 0 to off."), 1);
    // A line without a call: 0, and the media manager is told all the same.
    EXPECT_EQ(engine.core().setCallOnHold(3, true), 0);
    EXPECT_EQ(engine.core().dropCall(0, 0), 1);
}

TEST_F(Calls, RemoteHoldIsReportedOnceAndClearedAtDisconnect) {
    CallRef c = connectedOutgoing();
    c->postRemoteOnHold(true);
    ASSERT_TRUE(waitFor([&] { return c->isRemoteOnHold(); }));
    // A media session change of the call tells the controller.
    c->notifyMediaSessionChanged();
    ASSERT_TRUE(engine.app->waitFor("onCallOnHold", 1));
    EXPECT_NE(engine.app->of("onCallOnHold")[0].find("\"onHold\":true"), std::string::npos);
    EXPECT_EQ(engine.core().dropCall(0, 0), 1);
    ASSERT_TRUE(engine.app->waitFor("onCallOnHold", 2));
    EXPECT_NE(engine.app->of("onCallOnHold")[1].find("\"onHold\":false"), std::string::npos);
}

TEST_F(Calls, ConnectTimeIsStampedByTheFirstFullConnectOnly) {
    CallRef c = placed();
    c->postStateChanged(TlcCall::CALLSTATE_CONNECTED, TlcCall::CALLSTATEMODE_CONNECTED_CALL_SETUP, "");
    ASSERT_TRUE(waitFor([&] { return c->getState() == TlcCall::CALLSTATE_CONNECTED; }));
    UniRef<CallHandler> h = engine.core().getCallHandler(0);
    EXPECT_FALSE(waitFor([&] { return h->isConnected(); }, 100));
    EXPECT_EQ(engine.core().getCallUptime(0), 0u);
    c->postStateChanged(TlcCall::CALLSTATE_CONNECTED, TlcCall::CALLSTATEMODE_CONNECTED_CALL, "");
    ASSERT_TRUE(engine.waitEvent("6:0"));
    EXPECT_TRUE(waitFor([&] { return engine.core().getCallUptime(0) > 0; }));
    h.reset();
    EXPECT_EQ(engine.core().dropCall(0, 0), 1);
}

TEST_F(Calls, TransferAndRemoteTransferStatusesBecomeLineEvents) {
    CallRef a = connectedOutgoing();
    // A local transfer: the new call carries the old one's line.
    TlcCall* b = engine.endpoint()->makeCall("sip:carol@127.0.0.1", "", "", "", nullptr, nullptr, nullptr, 0, a.get());
    ASSERT_NE(b, nullptr);
    ASSERT_TRUE(waitFor([&] { return engine.core().getTransferringCallHandler(0); }));
    EXPECT_EQ(engine.core().getTransferringCallHandler(0)->getLogName(), "CallHandler[0_T]");
    EXPECT_TRUE(waitFor([&] { return log.count("Line[0]: Local call transfer in progress.") == 1; }));
    b->postStateChanged(TlcCall::CALLSTATE_PROCEEDING, 0, "");
    b->postStateChanged(TlcCall::CALLSTATE_RINGBACK, 0, "");
    b->postStateChanged(TlcCall::CALLSTATE_CONNECTED, TlcCall::CALLSTATEMODE_CONNECTED_CALL, "");
    // The old call drops itself once the new one connected; the line then
    // carries the new call as its primary.
    ASSERT_TRUE(waitFor([&] {
        UniRef<CallHandler> p = engine.core().getCallHandler(0);
        return p && p->hasCall(b) && !engine.core().getTransferringCallHandler(0);
    }));
    EXPECT_TRUE(waitAction(a, "drop:23"));
    EXPECT_EQ(log.count("Line[0]: Local call transfer successful. Replacing current primary call."), 1);
    for (const char* e : {"9:17", "9:18", "9:19"}) EXPECT_TRUE(engine.waitEvent(e)) << e;
    UniRef<CallHandler> p = engine.core().getCallHandler(0);
    EXPECT_EQ(p->getLogName(), "CallHandler[0]");
    EXPECT_TRUE(p->isPrimary());
    p.reset();

    // The remote side asks the call to transfer.
    TestCall* bc = static_cast<TestCall*>(b);  // held by its controller's line
    bc->onRemoteTransferStatusChanged(TlcCall::CALLTRANSFERSTATUS_PROCEEDING, "");
    EXPECT_TRUE(engine.waitEvent("10:17"));
    EXPECT_EQ(engine.core().dropCall(0, 0), 1);
    ASSERT_TRUE(engine.waitIdle());
    // The old call's end took the line's terminated event without detail 22
    // (a late transfer status of the dropped call may follow it).
    EXPECT_TRUE(engine.waitEvent("8:0"));
    for (const std::string& e : engine.events()) EXPECT_NE(e, "8:22");
}

TEST_F(Calls, AFailedTransferLeavesTheOldCallAsPrimary) {
    CallRef a = connectedOutgoing();
    TlcCall* b = engine.endpoint()->makeCall("sip:carol@127.0.0.1", "", "", "", nullptr, nullptr, nullptr, 0, a.get());
    ASSERT_TRUE(waitFor([&] { return engine.core().getTransferringCallHandler(0); }));
    b->postStateChanged(TlcCall::CALLSTATE_DISCONNECTED, TlcCall::CALLSTATEMODE_DISCONNECTED_BUSY, "busy here");
    b->postStateChanged(TlcCall::CALLSTATE_IDLE, 0, "");
    EXPECT_TRUE(waitFor([&] { return log.count("Line[0]: Local call transfer failed. Verbose=\"busy here\".") == 1; }));
    EXPECT_TRUE(engine.waitEvent("9:15"));
    ASSERT_TRUE(waitFor([&] { return !engine.core().getTransferringCallHandler(0); }));
    EXPECT_TRUE(engine.core().getCallHandler(0)->hasCall(a.get()));
    EXPECT_EQ(engine.core().dropCall(0, 0), 1);
}

TEST_F(Calls, ATransferWhoseCallsBothEndLeavesTheLineFree) {
    CallRef a = connectedOutgoing();
    TlcCall* b = engine.endpoint()->makeCall("sip:carol@127.0.0.1", "", "", "", nullptr, nullptr, nullptr, 0, a.get());
    ASSERT_TRUE(waitFor([&] { return engine.core().getTransferringCallHandler(0); }));
    // The old call hangs up before the transfer got anywhere, then the
    // transfer fails.
    a->postStateChanged(TlcCall::CALLSTATE_DISCONNECTED, TlcCall::CALLSTATEMODE_DISCONNECTED_NORMAL, "");
    a->postStateChanged(TlcCall::CALLSTATE_IDLE, 0, "");
    ASSERT_TRUE(engine.waitEvent("8:0"));
    b->postStateChanged(TlcCall::CALLSTATE_DISCONNECTED, TlcCall::CALLSTATEMODE_DISCONNECTED_BUSY, "");
    b->postStateChanged(TlcCall::CALLSTATE_IDLE, 0, "");
    // No controller is left for an ended call: TearDown checks the count.
    EXPECT_TRUE(engine.waitIdle());
    EXPECT_FALSE(engine.core().hasActiveCall());
}

TEST_F(Calls, AReplacedCallsTerminatedEventCarriesDetail22) {
    CallRef a = connectedOutgoing();
    TlcCall* r = engine.incoming(a.get());
    ASSERT_NE(r, nullptr);
    // The replacing call is answered without ringing.
    CallRef rc = engine.call(1);
    ASSERT_TRUE(waitAction(rc, "answer:-:-"));
    EXPECT_EQ(log.count("Line[0]: Incoming replacing call."), 1);
    EXPECT_EQ(log.count("CallHandler[0_R]: Answering non primary call from"), 1);
    rc->postStateChanged(TlcCall::CALLSTATE_CONNECTED, TlcCall::CALLSTATEMODE_CONNECTED_CALL, "");
    // Connecting drops the replaced call with 24; the line changes hands.
    EXPECT_TRUE(waitAction(a, "drop:24"));
    ASSERT_TRUE(waitFor([&] {
        UniRef<CallHandler> p = engine.core().getCallHandler(0);
        return p && p->hasCall(r);
    }));
    EXPECT_EQ(log.count("Line[0]: Local call replace successful. Replacing current primary call."), 1);
    EXPECT_EQ(engine.core().dropCall(0, 0), 1);
}

TEST_F(Calls, APrimaryCallEndedAsReplacedGivesDetail22) {
    CallRef a = connectedOutgoing();
    a->dropEnds = false;
    a->postStateChanged(TlcCall::CALLSTATE_DISCONNECTED, TlcCall::CALLSTATEMODE_DISCONNECTED_REPLACED, "");
    a->postStateChanged(TlcCall::CALLSTATE_IDLE, 0, "");
    ASSERT_TRUE(engine.waitEvent("8:22"));
    EXPECT_TRUE(engine.waitEvent("7:16"));
}

TEST_F(Calls, ForcedAllocationTerminatesTheOldCall) {
    LoggersCapture endpointLog({"libbranteltlc.TlcEndpoint"}, UniLogger::INFO);
    CallRef a = connectedOutgoing();
    // A call on no line yet, as the other call of a transfer event is.
    UniRef<TlcCall> b(engine.endpoint()->createCall(nullptr, false, 0, nullptr, nullptr));
    LinesManager* lines = engine.core().getLinesManager();
    // The line already carries a: its index, nothing changes.
    EXPECT_EQ(lines->allocateLine(a.get(), -1, false), 0);
    EXPECT_EQ(lines->allocateLine(b.get(), -1, false), -1);
    const size_t before = engine.events().size();
    EXPECT_EQ(lines->allocateLine(b.get(), 0, true), 0);
    ASSERT_TRUE(engine.waitEvent("8:0"));
    EXPECT_EQ(engine.events().size(), before + 1);
    EXPECT_TRUE(engine.core().getCallHandler(0)->hasCall(b.get()));
    EXPECT_EQ(lines->findLineByCall(b.get())->getIndex(), 0);
    // The displaced controller still owns its call: end both.
    b->start("sip:dave@127.0.0.1", "", "", "");
    a->drop(0);
    EXPECT_EQ(engine.core().dropCall(0, 0), 1);
    // b is on no endpoint's list: its disposal only lets go of the
    // reference its thread took, and this one is the last.
    EXPECT_TRUE(engine.waitIdle());
    char disposed[64];
    std::snprintf(disposed, sizeof disposed, "Call %p not destroyed by disposeCall", static_cast<void*>(b.get()));
    EXPECT_TRUE(waitFor([&] { return endpointLog.count(disposed) == 1; }));
}

TEST_F(Calls, TwoHundredCallsLeaveNothingAlive) {
    const int destroyedBefore = TestCall::destroyed();
    for (int i = 0; i < 200; ++i) {
        ASSERT_EQ(engine.core().makeCall(-1, UniStr("sip:bob@127.0.0.1"), true, UniStr(), UniStr(), UniStr(), nullptr),
                  0)
            << i;
        CallRef c = engine.call(0);
        ASSERT_NE(c, nullptr);
        ASSERT_TRUE(waitFor([&] { return engine.core().hasActiveCall(); }));
        c->postStateChanged(TlcCall::CALLSTATE_CONNECTED, TlcCall::CALLSTATEMODE_CONNECTED_CALL, "");
        ASSERT_EQ(engine.core().dropCall(0, i % 3), 1);
        ASSERT_TRUE(engine.waitIdle()) << i;
        ASSERT_TRUE(waitFor([&] { return engine.endpoint()->getCallCount() == 0; })) << i;
    }
    EXPECT_TRUE(waitFor([&] { return TestCall::destroyed() - destroyedBefore == 200; }));
    EXPECT_EQ(CallHandler::getLiveCount(), 0);
}
