/*
 * Tests how AudioManager drives the unit and the session. It covers what set-up configures, start
 * and stop, retries of refused starts, interruptions delivered through the main loop, renderer
 * registration, buffer durations per device kind, error logging, unregistering devices while
 * running, and the shared instance. The fixture installs a virtual-clock MainLoop as the main
 * loop, has the I/O layer read that clock and has the manager's sleeps advance it. Retry delays
 * therefore take no real time, and start attempts carry exact millisecond stamps. The manager's
 * log lines are captured and matched by level and text.
 */
#include "ios/platform/audio/AudioManager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "base/tests/support/LogCapture.h"
#include "base/tests/support/Wait.h"
#include "base/platform/hardware/iOSHardwareCapabilities.h"
#include "ios/platform/MainLoop.h"
#include "ios/platform/audio/tests/support/AudioTestSupport.h"

namespace {

class AudioManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        resetAudioLayer();
        iOSHardwareCapabilities::setDeviceModel(UniStr(""));
        MainLoop::setMain(&loop);
        AudioIO::shared().setManualTick(true);
        // AudioIO stamps each start attempt with the loop's virtual time.
        AudioIO::shared().setClock([this] { return loop.nowMs(); });
        // A manager sleep runs the loop for that many virtual milliseconds, so posted work runs
        // during the sleep and the clock moves on.
        manager.setSleepFunction([this](int64_t ms) { loop.runFor(ms); });
        recorder.manager = &manager;
        manager.setCapturer(recorder.asCapturer());
    }
    void TearDown() override {
        manager.stopAudioUnit();
        manager.setCapturer(nullptr);
        manager.setRenderer(nullptr, nullptr);
        MainLoop::setMain(nullptr);
        resetAudioLayer();
    }
    void startCapture() {
        manager.setupAudioManager(&TestRecorder::callback);
        manager.startAudioUnit();
    }

    // Declared first, so it is destroyed after the manager and recorder.
    MainLoop loop{MainLoop::Clock::VIRTUAL};
    LogCapture log{"zerevedivuzevor.AudioManager"};
    AudioManager manager;
    TestRecorder recorder;
};

TEST_F(AudioManagerTest, SetUpBuildsTheUnitInTheCallOrderAndStartRunsIt) {
    manager.setupAudioManager(&TestRecorder::callback);
    AudioUnit unit = manager.audioUnit();
    ASSERT_NE(unit, nullptr);
    // Set-up chooses play-and-record, with the category options compared as the raw value 13.
    EXPECT_EQ(AudioSession::shared().category(), AudioSession::CategoryPlayAndRecord);
    EXPECT_EQ(AudioSession::shared().categoryOptions(), 13u);

    uint32_t v = 0, size = sizeof v;
    // Input is enabled on element 1.
    ASSERT_EQ(AudioUnitGetProperty(unit, kAudioOutputUnitProperty_EnableIO, kAudioUnitScope_Input, 1, &v, &size), noErr);
    EXPECT_EQ(v, 1u);
    AudioStreamBasicDescription f;
    size = sizeof f;
    // The format on the Input scope of element 0 is 16-bit mono at the hardware rate.
    ASSERT_EQ(AudioUnitGetProperty(unit, kAudioUnitProperty_StreamFormat, kAudioUnitScope_Input, 0, &f, &size), noErr);
    EXPECT_EQ(f.mSampleRate, iOSHardwareCapabilities::getAudioSampleRate());
    EXPECT_EQ(f.mBitsPerChannel, 16u);
    EXPECT_EQ(f.mChannelsPerFrame, 1u);
    AURenderCallbackStruct cb;
    size = sizeof cb;
    ASSERT_EQ(AudioUnitGetProperty(unit, kAudioOutputUnitProperty_SetInputCallback, kAudioUnitScope_Global, 1, &cb,
                                   &size),
              noErr);
    // The input callback is the one passed to set-up, and its context is the registered recorder.
    EXPECT_EQ(cb.inputProc, &TestRecorder::callback);
    EXPECT_EQ(cb.inputProcRefCon, &recorder);
    EXPECT_TRUE(log.appender().contains("INFO |Setting up AudioManager"));
    EXPECT_FALSE(log.appender().contains("WARN"));

    // Two starts build and start one unit; the session is active while it runs.
    manager.startAudioUnit();
    // A second start while running neither builds another unit nor makes another start attempt.
    manager.startAudioUnit();
    EXPECT_TRUE(manager.isAudioUnitStarted());
    EXPECT_EQ(AudioIO::shared().startAttempts().size(), 1u);
    EXPECT_EQ(AudioIO::shared().liveUnits(), 1);
    EXPECT_EQ(AudioIO::shared().runningUnits(), 1);
    EXPECT_TRUE(AudioSession::shared().isActive());
    // tick() returns 1 here, with one running unit, and 0 after the stop. This one tick calls the
    // recorder once.
    EXPECT_EQ(AudioIO::shared().tick(), 1);
    EXPECT_EQ(recorder.calls, 1);

    // Stopping disposes of the unit and deactivates the session; a second
    // stop does nothing.
    manager.stopAudioUnit();
    EXPECT_FALSE(manager.isAudioUnitStarted());
    EXPECT_EQ(manager.audioUnit(), nullptr);
    EXPECT_EQ(AudioIO::shared().liveUnits(), 0);
    EXPECT_FALSE(AudioSession::shared().isActive());
    int deactivations = AudioSession::shared().deactivations();
    // A second stop finds no unit and leaves the session's deactivation count unchanged.
    manager.stopAudioUnit();
    EXPECT_EQ(AudioSession::shared().deactivations(), deactivations);
    EXPECT_EQ(AudioIO::shared().tick(), 0);
}

TEST_F(AudioManagerTest, SetUpWhileRunningStopsAndDisposesFirst) {
    startCapture();
    AudioUnit first = manager.audioUnit();
    ASSERT_TRUE(manager.isAudioUnitStarted());
    // Set-up over a running unit disposes of the old one and leaves a new unit built but not
    // started.
    manager.setupAudioManager(&TestRecorder::callback);
    EXPECT_FALSE(manager.isAudioUnitStarted());
    EXPECT_NE(manager.audioUnit(), nullptr);
    EXPECT_EQ(AudioIO::shared().liveUnits(), 1) << "the first unit " << first << " must be gone";
    EXPECT_EQ(AudioIO::shared().runningUnits(), 0);
    // A set-up over a unit that was built but never started replaces it too.
    manager.setupAudioManager(&TestRecorder::callback);
    EXPECT_EQ(AudioIO::shared().liveUnits(), 1);
}

TEST_F(AudioManagerTest, RefusedStartsRetryTenTimesAHundredMsApartThenStayRetryable) {
    struct Case {
        OSStatus status;
        int faults;
        size_t attempts;
        bool started;
    } cases[] = {
        {kAudioSessionErrorInsufficientPriority, 10, 10, false},
        {kAudioSessionErrorUnspecified, 10, 10, false},
        {kAudioSessionErrorInsufficientPriority, 3, 4, true},
        {kAudioUnitErr_InvalidParameter, 1, 1, false},  // not a session refusal: no retry
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        // Each case starts from a reset layer, so attempts and faults from earlier cases do not
        // count. Manual ticking and the virtual clock are set again after the reset.
        AudioIO::shared().reset();
        AudioIO::shared().setManualTick(true);
        AudioIO::shared().setClock([this] { return loop.nowMs(); });
        log.appender().clear();
        manager.setupAudioManager(&TestRecorder::callback);
        // The next c.faults starts fail with c.status.
        AudioIO::shared().failStarts(c.status, c.faults);
        int64_t t0 = loop.nowMs();
        manager.startAudioUnit();
        auto attempts = AudioIO::shared().startAttempts();
        ASSERT_EQ(attempts.size(), c.attempts);
        // Attempt i comes i x 100 ms after the first. With 3 faults the attempts fall at 0, 100,
        // 200 and 300 ms, and the fourth runs.
        for (size_t i = 0; i < attempts.size(); ++i) EXPECT_EQ(attempts[i] - t0, int64_t(100 * i));
        EXPECT_EQ(manager.isAudioUnitStarted(), c.started);
        // The warning with the status code is logged only when the start finally fails.
        EXPECT_EQ(log.appender().contains("WARN |Error received in AudioOutputUnitStart, code: " +
                                          std::to_string(c.status)),
                  !c.started);
        // A failed start is retried by the next start and then runs.
        if (!c.started) {
            // By now the faults are used up, after ten refusals or the single non-session error,
            // so one more attempt succeeds.
            manager.startAudioUnit();
            EXPECT_TRUE(manager.isAudioUnitStarted());
            EXPECT_EQ(AudioIO::shared().startAttempts().size(), c.attempts + 1);
        }
        manager.stopAudioUnit();
        // Stopping disposes of the unit before the next case builds its own.
        EXPECT_EQ(AudioIO::shared().liveUnits(), 0);
    }
}

TEST_F(AudioManagerTest, InterruptionsReachTheListenerOnTheMainLoop) {
    // Set-up is posted to the main loop, so the session stays uninitialized until the loop runs.
    manager.setupAudioSession();
    EXPECT_FALSE(AudioSession::shared().isInitialized()) << "set-up runs on the main loop";
    loop.runUntilIdle();
    ASSERT_TRUE(AudioSession::shared().isInitialized());
    EXPECT_TRUE(log.appender().contains("DEBUG|Setting up AudioSession"));

    // Begin while idle: the flag is set and the stop does nothing; end
    // clears it and starts nothing.
    AudioSession::shared().beginInterruption();
    // The listener runs only when the loop runs, and it sets the flag even though no unit was
    // running.
    loop.runUntilIdle();
    EXPECT_TRUE(log.appender().contains("INFO |Audio interruption called, state: 1"));
    EXPECT_TRUE(log.appender().contains("INFO |Audio interruption start"));
    EXPECT_TRUE(manager.interruptedOnPlayback());
    EXPECT_EQ(AudioIO::shared().startAttempts().size(), 0u);
    AudioSession::shared().endInterruption();
    loop.runUntilIdle();
    EXPECT_TRUE(log.appender().contains("INFO |Audio interruption end"));
    EXPECT_FALSE(manager.interruptedOnPlayback());
    EXPECT_FALSE(manager.isAudioUnitStarted());

    // Begin during a call stops and disposes of the unit; an end without a
    // begin logs no end.
    startCapture();
    AudioSession::shared().beginInterruption();
    loop.runUntilIdle();
    EXPECT_FALSE(manager.isAudioUnitStarted());
    EXPECT_EQ(AudioIO::shared().liveUnits(), 0);
    manager.startAudioUnit();  // clears the flag
    EXPECT_FALSE(manager.interruptedOnPlayback());
    log.appender().clear();
    // The start has already cleared the flag, so this end is logged with its state but takes no
    // end action.
    AudioSession::shared().endInterruption();
    loop.runUntilIdle();
    EXPECT_TRUE(log.appender().contains("state: 0"));
    EXPECT_FALSE(log.appender().contains("Audio interruption end"));
    // Other states do nothing.
    AudioManager::audioSessionInterruptionListener(&manager, 7);
    EXPECT_FALSE(manager.interruptedOnPlayback());
}

TEST_F(AudioManagerTest, RenderCallbackOnlyWithARegisteredRenderer) {
    auto sink = std::make_shared<RingBufferSink>();
    AudioIO::shared().setSink(sink);
    startCapture();
    // Preloaded with a non-null callback, so the check below shows that the getter wrote a null
    // one.
    AURenderCallbackStruct cb{&TestPlayer::callback, this};
    uint32_t size = sizeof cb;
    ASSERT_EQ(AudioUnitGetProperty(manager.audioUnit(), kAudioUnitProperty_SetRenderCallback, kAudioUnitScope_Global,
                                   0, &cb, &size),
              noErr);
    EXPECT_EQ(cb.inputProc, nullptr);
    // With no renderer the unit still plays, and what reaches the sink is silence.
    AudioIO::shared().tick();
    EXPECT_EQ(recorder.calls, 1);
    auto played = sink->snapshot();
    ASSERT_FALSE(played.empty());
    for (int16_t s : played) ASSERT_EQ(s, 0);

    // A renderer registered now is heard only after the next set-up.
    TestPlayer player;
    manager.setRenderer(player.asRenderer(), &TestPlayer::callback);
    // The unit built before the renderer was registered keeps rendering without the player.
    AudioIO::shared().tick();
    EXPECT_EQ(player.calls, 0);
    // A new set-up over the running unit replaces it, and the new unit calls the player.
    startCapture();
    AudioIO::shared().tick();
    EXPECT_EQ(player.calls, 1);
}

TEST_F(AudioManagerTest, BufferDurationFollowsTheDeviceKind) {
    struct {
        int32_t kind;
        double seconds;
    } cases[] = {
        {0x20007, 0.02}, {0x20006, 0.08}, {0x20004, 0.08}, {0, 0.08},      {0x20008, 0.02},
        {0x2000B, 0.02}, {0x40004, 0.08}, {0x40005, 0.02}, {0x80001, 0.08}, {0x80002, 0.02},
        {0x10006, 0.08},
    };
    // Each kind maps to 0.02 s or 0.08 s. The doubles are compared exactly, so the function must
    // return these literal values.
    for (auto c : cases) EXPECT_EQ(AudioManager::preferredIOBufferDuration(c.kind), c.seconds) << std::hex << c.kind;

    // configAudioSession on a device of kind 0x20007, and on this machine.
    for (const DeviceModelRow& row : iOSHardwareCapabilities::modelTable()) {
        if (row.kind != IOS_DEVICE_IPHONE_7) continue;
        iOSHardwareCapabilities::setDeviceModel(UniStr(row.prefix));
        break;
    }
    ASSERT_EQ(iOSHardwareCapabilities::getDeviceKind(), IOS_DEVICE_IPHONE_7);
    // For that model the session is asked for 44100 Hz and 20 ms.
    manager.configAudioSession();
    EXPECT_TRUE(log.appender().contains("INFO |Requesting AudioSession I/O sample rate of 44100.000000 Hz"));
    EXPECT_TRUE(log.appender().contains("INFO |Requesting AudioSession I/O buffer duration of 20.000000 ms"));
    EXPECT_EQ(AudioSession::shared().preferredIOBufferDuration(), 0.02);
    EXPECT_FALSE(AudioSession::shared().isActive()) << "left inactive until a start";
    // Configuring counts one activation yet leaves the session inactive.
    EXPECT_EQ(AudioSession::shared().activations(), 1);

    iOSHardwareCapabilities::setDeviceModel(UniStr(""));
    log.appender().clear();
    // The default model asks for 8000 Hz and 80 ms.
    manager.configAudioSession();
    EXPECT_TRUE(log.appender().contains("of 8000.000000 Hz"));
    EXPECT_TRUE(log.appender().contains("of 80.000000 ms"));
    // The I/O thread's period follows: 8000 Hz x 0.08 s.
    startCapture();
    AudioIO::shared().tick();
    EXPECT_EQ(recorder.samples.size(), 640u);
}

TEST_F(AudioManagerTest, SessionAndUnitFailuresAreLoggedAndTheSequenceGoesOn) {
    AudioSession& s = AudioSession::shared();
    // Each failNext makes the next count calls of that session call fail with the given code and
    // message. Category and activation fail twice each.
    s.failNext(AudioSession::Call::SetCategory, 2, 561017449, "Category refused");
    s.failNext(AudioSession::Call::SetPreferredSampleRate, 1, -50, "Bad rate");
    s.failNext(AudioSession::Call::SetPreferredIOBufferDuration, 1, -51, "Bad duration");
    s.failNext(AudioSession::Call::SetActive, 2, 560030580, "Session busy");
    startCapture();
    auto lines = log.appender().lines();
    EXPECT_TRUE(log.appender().contains("ERROR|Failed setCategory: 561017449 Category refused"));
    EXPECT_TRUE(log.appender().contains("ERROR|Failed setPreferredSampleRate: -50 Bad rate"));
    EXPECT_TRUE(log.appender().contains("ERROR|Failed setPreferredIOBufferDuration: -51 Bad duration"));
    EXPECT_TRUE(log.appender().contains("ERROR|Failed setActive: 560030580 Session busy"));
    EXPECT_TRUE(manager.isAudioUnitStarted()) << "session errors do not stop the start";

    log.appender().clear();
    // checkStatus logs nothing for noErr. For any other status it logs exactly one WARN line
    // naming the call and the code.
    manager.checkStatus(noErr, "Nothing");
    manager.checkStatus(-10868, "AudioUnitSetProperty_StreamFormat_kAudioUnitScope_Input");
    EXPECT_EQ(log.appender().lines(),
              std::vector<std::string>{
                  "WARN |Error received in AudioUnitSetProperty_StreamFormat_kAudioUnitScope_Input, code: -10868"});
}

// A device that unregisters is cut off from the running unit: once the
// call returns, no callback reaches it, even on the real I/O thread.
TEST_F(AudioManagerTest, UnregisteredDevicesGetNoMoreCallbacks) {
    // This test uses the real I/O thread, so counts are read under the player's and recorder's
    // mutexes, locked in the same order each time.
    AudioIO::shared().setManualTick(false);
    AudioIO::shared().setSource(std::make_shared<SineSource>(1000, 8000));
    auto sink = std::make_shared<RingBufferSink>();
    AudioIO::shared().setSink(sink);
    TestPlayer player;
    manager.setRenderer(player.asRenderer(), &TestPlayer::callback);
    startCapture();
    ASSERT_TRUE(manager.isAudioUnitStarted());
    // Both devices must have been called at least twice before they are unregistered.
    ASSERT_TRUE(waitFor([&] {
        std::lock_guard a(player.mutex), b(recorder.mutex);
        return player.calls >= 2 && recorder.calls >= 2;
    }));
    manager.setRenderer(nullptr, nullptr);
    manager.setCapturer(nullptr);
    int played, recorded;
    {
        std::lock_guard a(player.mutex), b(recorder.mutex);
        played = player.calls;
        recorded = recorder.calls;
    }
    // Three more periods of the I/O thread reach the loudspeaker.
    size_t playedFrames = sink->available();
    // Waits for three more periods, 1920 frames, to reach the sink, which shows the thread kept
    // running.
    ASSERT_TRUE(waitFor([&] { return sink->available() >= playedFrames + 3 * 640; }));
    std::lock_guard a(player.mutex), b(recorder.mutex);
    EXPECT_EQ(player.calls, played);
    EXPECT_EQ(recorder.calls, recorded);
    EXPECT_TRUE(manager.isAudioUnitStarted()) << "the unit itself keeps running";
}

TEST(AudioManagerShared, OneInstanceForAllThreads) {
    std::atomic<AudioManager*> seen[4];
    std::vector<std::thread> threads;
    // Four threads fetch the shared manager at once, and each must see the same non-null instance.
    for (auto& s : seen) threads.emplace_back([&s] { s = AudioManager::sharedAudioManager(); });
    for (auto& t : threads) t.join();
    for (auto& s : seen) EXPECT_EQ(s.load(), AudioManager::sharedAudioManager());
    EXPECT_NE(AudioManager::sharedAudioManager(), nullptr);
}

}  // namespace
