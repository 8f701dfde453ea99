/*
 * Tests how a call manages its media, its bitrate ceilings, its negotiation cycles and its
 * media-session-change brackets, using a fixture that builds calls on a test endpoint. Each test
 * makes a call with `f.make()`. It then reaches that call's recording listener and test media
 * through `Fixture::listener` and `Fixture::medium`, and checks recorded events or captured log
 * lines. Work that the call does on its own thread is checked after `onCallThread` has run a task
 * there, or after `waitFor` polls until a condition holds. `beforeStart` hooks must be set before
 * `make()`, because they configure the call before it starts.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "base/tests/support/LogCapture.h"
#include "base/tests/support/Wait.h"
#include "telephony/capabilities/CapDescriptors.h"
#include "telephony/tests/support/TestMedia.h"

using namespace tlctest;

namespace {

// A controller that records its inputs and lets the test decide.
class RecordingAibc : public AIBC_Abstract {
public:
    RecordingAibc() : AIBC_Abstract("test") {}
    Inbox<AIBC_Input> inputs;
    void rateControl(const AIBC_Input& in) override { inputs.add(in); }
};

// An empty subclass, so the tests name the shared media-call fixture under a local name.
struct Fixture : MediaCalls {};

}  // namespace

// Checks that a new call creates all media, and that dropping the call and closing the fixture
// release it.
TEST(TlcCallMedia, FourMediaInTypeOrderAndFreedOnDisposal) {
    // The destroyed-call counter is global, so only the increase across the block is compared, not
    // an absolute value.
    const int before = TestCall::destroyed().load();
    {
        Fixture f;
        TestCall* call = f.make();
        // `rfind(prefix, 0) == 0` is a prefix test: the listener's event string must begin with
        // the four media, in type order, followed by `dialTone:0`.
        EXPECT_EQ(Fixture::listener(call).joined().rfind("medium:AUDIO medium:VIDEO medium:VIDEO_H239 medium:H224 dialTone:0", 0), 0u)
            << Fixture::listener(call).joined();
        // Each medium type from 0 to `kMediumCount - 1` must exist, report its own index as its
        // type, and be `VALID` before the call is dropped.
        for (int t = 0; t < TlcCall::kMediumCount; ++t) {
            UniRef<TlcMedium> m = call->getMedium(t);
            ASSERT_TRUE(m);
            EXPECT_EQ(m->getType(), t);
            EXPECT_EQ(m->getState(), TlcMedium::VALID);
        }
        EXPECT_FALSE(call->getAudioInChannel());
        // Dropping is asynchronous, so the `IDLE` state of medium 0 is polled with `waitFor`
        // rather than read once.
        call->drop(TlcCall::CALLSTATEMODE_DISCONNECTED_LOCAL);
        EXPECT_TRUE(waitFor([&] { return call->getMedium(0)->getState() == TlcMedium::IDLE; }));
    }
    // Calls and media went with the endpoint (ASan reports what leaked).
    EXPECT_EQ(TestCall::destroyed().load(), before + 1);
}

// Checks how the constructor's maximum combines with the session limit and the plain limit into
// the input and output ceilings.
TEST(TlcCallMedia, MaxBitrateCeilings) {
    Fixture f;
    struct Row {
        // `-1` in `session` or `limit` means that limit is left unset.
        int maxIn, session, limit, want;
    };
    // The endpoint allows 384000; the constructor may only lower it.
    const Row rows[] = {
        {300000, -1, -1, 282000},      // 94 % of the maximum
        {300000, 200000, -1, 188000},  // a smaller session limit wins
        {300000, 400000, 100000, 100000},
        {0, -1, 50000, 0},  // a zero base stays and the limit is larger
    };
    // Each row sets the same values on the input and output sides, so both getters must give the
    // same result. Traced on the third row: 94 % of 300000 is 282000, the session limit of 400000
    // scales to 376000 and is larger so it does not apply, and the plain limit of 100000 is not
    // scaled and wins. The session limit is scaled by 94 %, as in 200000 → 188000, but the plain
    // limit is not.
    for (const Row& r : rows) {
        UniRef<TestCall> call(new TestCall(f.ep.get(), r.maxIn, r.maxIn));
        call->setSessionInputLimit(r.session);
        call->setInputLimit(r.limit);
        call->setSessionOutputLimit(r.session);
        call->setOutputLimit(r.limit);
        EXPECT_EQ(call->getMaxInputBitrate(), r.want) << r.maxIn << " " << r.session << " " << r.limit;
        EXPECT_EQ(call->getMaxOutputBitrate(), r.want);
    }
}

// Covers the remote capability descriptors, the media encryption policy setter, and how per-medium
// bitrate decisions from the controller are applied.
TEST(TlcCallMedia, DescriptorsPolicyAndDecisions) {
    Fixture f;
    LoggersCapture log({"libbranteltlc.TlcCall"}, UniLogger::INFO);
    TestCall* call = f.make();
    // With entry 1 set to 0, the test expects the identifier in entry 2 not to be reported by the
    // descriptors, while entry 0 is.
    call->setRemoteSpecIdentifier(0, 3984.1);
    call->setRemoteSpecIdentifier(1, 0);
    call->setRemoteSpecIdentifier(2, 3984.2);
    UniRef<CapDescriptors> d = call->getRemoteCapDescriptors();
    EXPECT_TRUE(d->hasSpecification(3984.1));
    EXPECT_FALSE(d->hasSpecification(3984.2));

    EXPECT_TRUE(call->setMediaEncryptionPolicy(0));
    // Policy 2 is refused with exactly one INFO log line, and the earlier policy 0 stays in force.
    EXPECT_FALSE(call->setMediaEncryptionPolicy(2));
    EXPECT_EQ(log.count("Cannot change media encryption policy from DISABLED to REQUIRED: SIP protocol error."), 1);
    EXPECT_EQ(call->getMediaEncryptionPolicy(), 0);

    // video -1: the medium asks its own maximum again; presentation 0: left.
    TestMedium* video = Fixture::medium(call, TlcMedium::VIDEO);
    // Both media are set to receive, so that the RX bitrate fields of the controller output
    // concern them.
    TestMedium* h239 = Fixture::medium(call, TlcMedium::VIDEO_H239);
    video->setDirection(TLC_MEDIUM_DIR_RX);
    h239->setDirection(TLC_MEDIUM_DIR_RX);
    AIBC_Output out;
    out.bitrateVideoRX = -1;
    out.bitrateVideoH239RX = 0;
    call->onBitrateChangeRequest(out, 0);
    // A value of -1 makes the video medium ask for its own maximum input rate, so the expected
    // action carries `getMaxInput()`.
    const std::string want = "bitrate:" + std::to_string(video->getMaxInput());
    EXPECT_TRUE(hasEvent(video->actions, want));
    // In the second request video gets 0, which leaves it alone. The count of 1 below shows that
    // its earlier bitrate action was not repeated.
    out.bitrateVideoRX = 0;
    out.bitrateVideoH239RX = 250000;
    call->onBitrateChangeRequest(out, 0);
    EXPECT_TRUE(hasEvent(h239->actions, "bitrate:250000"));
    EXPECT_EQ(countOf(video->actions, want), 1);
}

// Checks that the call's monitor reports to an installed controller, and that a monitor command
// posted too soon after a tick produces no extra report.
TEST(TlcCallMedia, MonitorFeedsTheControllerAtMostEvery500Ms) {
    Fixture f;
    UniRef<RecordingAibc> aibc(new RecordingAibc());
    // The controller is installed in `beforeStart`, before the call starts, and the call registers
    // itself as the controller's listener.
    f.beforeStart = [&](TestCall* call) { call->setBitrateController(aibc.get()); };
    TestCall* call = f.make();
    EXPECT_EQ(aibc->getListener(), call);
    // Making video RXTX is what turns `videoActive` on in later inputs, while audio stays
    // inactive.
    Fixture::medium(call, TlcMedium::VIDEO)->setDirection(TLC_MEDIUM_DIR_RXTX);
    ASSERT_TRUE(aibc->inputs.waitFor(1, std::chrono::milliseconds(5000)));
    // Posted just after the first report. If it were honoured a report would arrive at once, so
    // the exact size of 2 shows that only the next regular tick reported.
    call->postCommand(TlcCall_monitorTimer);  // right after a tick: too soon
    ASSERT_TRUE(aibc->inputs.waitFor(2, std::chrono::milliseconds(5000)));
    const auto all = aibc->inputs.all();
    EXPECT_EQ(all.size(), 2u);
    EXPECT_TRUE(all[1].videoActive);
    EXPECT_FALSE(all[1].audioActive);
    EXPECT_EQ(all[1].callMaxRx, call->getMaxInputBitrate());
    // 360960 is 94 % of the endpoint's 384000, the same rule as in the ceiling table.
    EXPECT_EQ(all[1].toString().rfind("bitrateCallRX(Max=360960, Cur=", 0), 0u) << all[1].toString();
    // Removes the controller before `aibc`, declared after the fixture, is released ahead of it.
    call->setBitrateController(nullptr);
}

// Checks how proposals are merged into one negotiation cycle, how a second cycle is queued behind
// the first, and how rejection masks are reported to the call listener.
TEST(TlcCallMedia, NegotiationCycles) {
    Fixture f;
    LoggersCapture log({"libbranteltlc.TlcCall"}, UniLogger::INFO);
    f.beforeStart = [](TestCall* call) { runHooks(call); };
    TestCall* call = f.make();
    RecordingCallListener& l = Fixture::listener(call);

    // Two proposals, one cycle.
    call->proposeNegotiableState(TlcNegotiableCallState(512000, -1, -1));
    // The two proposals set different fields (bitrate in, call hold), and they are merged into one
    // negotiated state by a single `negotiateProposed`.
    call->proposeNegotiableState(TlcNegotiableCallState(-1, 1, -1));
    call->negotiateProposed();
    onCallThread(call, [] {});
    EXPECT_EQ(call->getNegotiatedCallState().toString(), "callHold: 1, bitrateIn: 512000");

    // A second cycle waits for the first.
    call->proposeNegotiableState(TlcNegotiableCallState(256000, -1, -1));
    // The first cycle is still open, so this one is queued and logged instead of started.
    call->negotiateProposed();
    onCallThread(call, [] {});
    EXPECT_TRUE(call->isNegotiationQueued());
    EXPECT_EQ(log.count("Nego already in progress, new nego will be performed after current one is completed."), 1);
    EXPECT_EQ(log.count("Pending negotiation: call: [callHold: 1, bitrateIn: 512000]"), 1);
    // Completing the first cycle with mask 2 reports `proposalRejected:2:0` and starts the queued
    // cycle, whose state replaces the earlier one.
    onCallThread(call, [&] { call->checkNegotiationComplete(1, 2, 0); });
    EXPECT_TRUE(hasEvent(l.events, "proposalRejected:2:0"));
    EXPECT_EQ(log.count("Starting queued negotiation."), 1);
    onCallThread(call, [] {});
    EXPECT_EQ(call->getNegotiatedCallState().toString(), "bitrateIn: 256000");
    // The masks are OR-ed over the call: the earlier 2 stays and the 1 from this completion is
    // added, giving `2:1`.
    onCallThread(call, [&] { call->checkNegotiationComplete(0, 0, 1); });
    // The masks accumulate over the call.
    EXPECT_TRUE(hasEvent(l.events, "proposalRejected:2:1"));

    // A token acquire without H.239 is rejected.
    TlcNegotiableCallState token(-1, -1, 1);
    // The rejection comes from `negotiateProposed` itself, with no completion call. Bit 4 is added
    // to the earlier 2, giving 6.
    call->proposeNegotiableState(token);
    call->negotiateProposed();
    EXPECT_TRUE(hasEvent(l.events, "proposalRejected:6:1"));

    // A medium's proposal closes with the medium.
    TestMedium* video = Fixture::medium(call, TlcMedium::VIDEO);
    // A medium listener is attached, so the medium's own rejection can be seen apart from the
    // call's.
    RecordingMediumListener ml;
    video->setListener(&ml);
    onCallThread(call, [] {});
    // Counts earlier reports first, because the same `6:1` text is expected once more. The masks
    // already contain 2, so they do not change.
    const int reports = countOf(l.events, "proposalRejected:6:1");
    video->proposeNegotiableState(TlcNegotiableMediumState(nullptr, TLC_MEDIUM_DIR_RX, nullptr));
    call->negotiateProposed();
    onCallThread(call, [] {});
    EXPECT_EQ(video->getProposedDirection(), TLC_MEDIUM_DIR_RX);
    EXPECT_TRUE(hasEvent(video->actions, "negotiationStarted"));
    // Completing for all media reports `rejected:2:0` to the medium listener, and asynchronously
    // one more `proposalRejected` to the call listener, hence `waitFor`.
    call->postCheckNegotiationCompleteForAllMedia(0, 2, 0);
    EXPECT_TRUE(hasEvent(ml.events, "rejected:2:0"));
    EXPECT_TRUE(waitFor([&] { return countOf(l.events, "proposalRejected:6:1") == reports + 1; }));
    video->setListener(nullptr);
}

// Checks that nested media-session-change brackets on the call thread notify the listeners once,
// and that calls from another thread are logged but still handled.
TEST(TlcCallMedia, NestedBracketsNotifyOnce) {
    Fixture f;
    LoggersCapture log({"libbranteltlc.TlcCall"}, UniLogger::DEBUG);
    f.beforeStart = [](TestCall* call) {
        runHooks(call);
        // Session-change recording is turned on before start, so the listener records the change
        // events checked below.
        Fixture::listener(call).recordSessionChanges = true;
    };
    TestCall* call = f.make();
    RecordingMediumListener ml;
    call->getMedium(TlcMedium::AUDIO)->setListener(&ml);
    // Two starts and two completes run inside one task on the call thread. Only the outer pair
    // notifies, while the DEBUG log shows the inner start with nesting counter 2.
    onCallThread(call, [&] {
        call->MediaSessionChangeStarted();
        call->MediaSessionChangeStarted();
        call->MediaSessionChangeCompleted();
        call->MediaSessionChangeCompleted();
    });
    RecordingCallListener& l = Fixture::listener(call);
    EXPECT_EQ(countOf(l.events, "changeStarted"), 1);
    EXPECT_EQ(countOf(l.events, "changeCompleted"), 1);
    EXPECT_EQ(countOf(l.events, "mediaSessionChanged"), 1);
    EXPECT_EQ(countOf(ml.events, "sessionChanged:7"), 1);
    EXPECT_EQ(log.count("Media Session Change start (nesting counter=2)."), 1);
    // Off the call thread: logged, still counted.
    call->MediaSessionChangeStarted();
    call->MediaSessionChangeCompleted();
    EXPECT_EQ(log.count("MediaSessionChangeStarted not invoked by the call thread."), 1);
    EXPECT_EQ(countOf(l.events, "changeCompleted"), 2);
    call->getMedium(TlcMedium::AUDIO)->setListener(nullptr);
}
