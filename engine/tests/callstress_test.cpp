// Calls that come and go while other threads work on the same engine: the
// devices switched and the settings applied again during calls, and new
// calls arriving as the current one connects and as it ends. Every step
// must finish whatever the interleaving; a watchdog aborts the program
// with the stalled step's name when one does not.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "base/tests/support/Wait.h"
#include "engine/media/MediaManager.h"
#include "engine/platform/DeviceHandlerLinux.h"
#include "engine/platform/LinuxAudioDevices.h"
#include "engine/tests/support/CallEngine.h"
#include "engine/tests/support/Watchdog.h"

namespace {

using tlctest::TestCall;

// A step that takes this long is stuck, not slow, even on a loaded machine.
constexpr int kStallMs = 20000;
// Rounds of each test, and the most time they may take together.
constexpr int kRounds = 300;
constexpr auto kBudget = std::chrono::seconds(25);

struct CallStress : ::testing::Test {
    void SetUp() override {
        LinuxAudioDeviceCatalog::instance().reset();
        engine = std::make_unique<CallEngine>();
        ASSERT_TRUE(engine->ok) << std::hex << engine->initResult;
    }
    void TearDown() override {
        if (engine) {
            EXPECT_TRUE(engine->waitIdle()) << "controllers left: " << CallHandler::getLiveCount();
        }
    }
    VorlixCore& core() { return engine->core(); }
    // Ends whatever calls the round left and waits until every line is free.
    bool endAll() {
        core().dropCall(0, 0);
        if (TlcEndpoint* ep = engine->tlcEndpoint())
            for (const UniRef<TlcCall>& c : ep->getCalls()) c->drop(0);
        return engine->waitIdle();
    }
    bool inBudget(std::chrono::steady_clock::time_point start) const {
        return std::chrono::steady_clock::now() - start < kBudget;
    }

    std::unique_ptr<CallEngine> engine;
    Watchdog dog{kStallMs};
};

}  // namespace

// The user's speaker and microphone switched, the settings applied again
// and the platform reporting device changes, all while incoming calls ring,
// connect and end on line 0: the media manager's device evaluation and the
// line allocation of a new call meet in every order.
TEST_F(CallStress, DeviceChangesDuringCallsNeverStall) {
    auto* platform = dynamic_cast<DeviceHandlerLinux*>(core().getDeviceHandler());
    ASSERT_NE(platform, nullptr);
    MediaManager* mm = core().getMediaManager();
    ASSERT_NE(mm, nullptr);

    std::atomic<bool> stop{false};
    std::atomic<int> switches{0};
    std::thread switcher([&] {
        const int ch = dog.add("device switch");
        for (int i = 0; !stop; ++i) {
            VorlixCfgParams p = core().getCfgParams();
            p.speakerDevice = i % 2 ? "Null Speaker" : "WAV Speaker";
            p.micDevice = i % 2 ? "-" : "Sine Microphone";
            dog.mark(ch, "speaker " + std::string(p.speakerDevice.c_str()));
            core().applyAudioPlaybackDevice(p, false);
            dog.mark(ch, "microphone " + std::string(p.micDevice.c_str()));
            core().applyAudioCaptureDevice(p, false);
            if (i % 3 == 2)
                platform->raiseDeviceChange(VorlixCore::DEVICE_CHANGE_AUDIO_PLAYBACK |
                                            VorlixCore::DEVICE_CHANGE_AUDIO_CAPTURE);
            ++switches;
        }
        dog.done(ch);
    });

    const int ch = dog.add("calls");
    const auto start = std::chrono::steady_clock::now();
    int rounds = 0;
    std::string failed;
    for (; rounds < kRounds && inBudget(start) && failed.empty(); ++rounds) {
        dog.mark(ch, "offer " + std::to_string(rounds));
        UniRef<TlcCall> c = uniRetain(engine->incoming());
        if (!c) {
            failed = "the endpoint refused the call";
            break;
        }
        dog.mark(ch, "line allocation");
        if (!waitFor([&] { return bool(core().getCallHandler(0)); })) failed = "no controller on line 0";
        c->postStateChanged(TlcCall::CALLSTATE_CONNECTED, TlcCall::CALLSTATEMODE_CONNECTED_CALL, "");
        dog.mark(ch, "connect");
        if (failed.empty() && !waitFor([&] { return mm->isLineConnected(0); })) failed = "line 0 never connected";
        dog.mark(ch, "drop");
        if (!endAll()) failed = "the call did not end";
    }
    dog.done(ch);
    stop = true;
    switcher.join();
    EXPECT_TRUE(failed.empty()) << failed << " in round " << rounds;
    EXPECT_GT(switches.load(), rounds / 4) << "the devices hardly changed during the calls";
    RecordProperty("rounds", rounds);
}

// A new call arrives as the current one connects (the line is busy: it is
// refused) and another as it ends (it may take the freed line), while the
// current call also starts a transfer: the line allocation of the new calls
// reads the current call while that call's thread tells the lines its
// state.
TEST_F(CallStress, NewCallsAsTheCallConnectsAndEndsNeverStall) {
    const int ch = dog.add("calls");
    const auto start = std::chrono::steady_clock::now();
    int rounds = 0;
    std::string failed;
    for (; rounds < kRounds && inBudget(start) && failed.empty(); ++rounds) {
        dog.mark(ch, "place " + std::to_string(rounds));
        UniRef<TestCall> a = engine->place();
        if (!a) {
            failed = "the call was not placed";
            break;
        }
        waitFor([&] { return a->getState() != TlcCall::CALLSTATE_NONE; });
        dog.mark(ch, "connect with a new call");
        a->postStateChanged(TlcCall::CALLSTATE_CONNECTED, TlcCall::CALLSTATEMODE_CONNECTED_CALL, "");
        engine->incoming();
        if (rounds % 2)
            engine->endpoint()->makeCall("sip:carol@127.0.0.1", "", "", "", nullptr, nullptr, nullptr, 0, a.get());
        else
            engine->incoming(a.get());
        dog.mark(ch, "end with a new call");
        a->postStateChanged(TlcCall::CALLSTATE_DISCONNECTED, TlcCall::CALLSTATEMODE_DISCONNECTED_NORMAL, "");
        engine->incoming();
        a->postStateChanged(TlcCall::CALLSTATE_IDLE, 0, "");
        dog.mark(ch, "end all");
        if (!endAll()) failed = "the calls did not end";
    }
    dog.done(ch);
    EXPECT_TRUE(failed.empty()) << failed << " in round " << rounds;
    RecordProperty("rounds", rounds);
}
