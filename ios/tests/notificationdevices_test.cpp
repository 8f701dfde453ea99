/*
 * Tests the iOS notification devices: the enumerator that offers an audio and a vibration player,
 * the audio player that resolves a resource name inside the bundle folder, plays it into a
 * counting sink and tells listeners of its end, and the vibration player driven by a main-loop
 * timer whose vibrations are recorded as system sounds. NotificationTest sends all audio to its
 * sink, turns real-time pacing off and runs a main loop on a virtual clock, so runFor and
 * runUntilIdle decide when posted ends and timer ticks happen. SetUp resets the shared audio
 * session and the sound records, so each test starts with none.
 */
#include <gtest/gtest.h>

#include <sndfile.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

#include "base/tests/support/LogCapture.h"
#include "base/tests/support/TempDir.h"
#include "base/tests/support/Wait.h"
#include "ios/devices/iOSNotificationDevices.h"
#include "ios/platform/MainLoop.h"
#include "ios/platform/audio/AudioIO.h"
#include "ios/platform/audio/AudioSession.h"
#include "ios/platform/audio/MainBundle.h"
#include "ios/platform/audio/SystemSound.h"
#include "ios/platform/audio/tests/support/WavTestFiles.h"

namespace {

// Counts each end event; each test allocates it with new, removes all listeners, then frees it
// with release().
struct CountingEnd : ListenerResourcePlayer {
    std::atomic<int> ends{0};
    void onResourcePlayerEvent(ResourcePlayer*) override { ++ends; }
};

// Counts frames and keeps the first ones.
struct CountingSink : AudioSink {
    std::atomic<uint64_t> frames{0};
    std::vector<int16_t> head;
    size_t keep = 0;
    // Copies samples into head only until it holds keep of them, while frames counts every sample
    // written, so with keep set to the file's size head holds exactly the first pass however often
    // the sound loops.
    void write(const int16_t* src, size_t n) override {
        for (size_t i = 0; i < n && head.size() < keep; ++i) head.push_back(src[i]);
        frames += n;
    }
};

// Reads the whole file as interleaved 16-bit samples, frames times channels of them, so 1000
// stereo frames give 2000 values; a file that will not open gives an empty vector, which callers
// assert against.
std::vector<int16_t> readSamples(const std::string& path) {
    SF_INFO info{};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    if (!f) return {};
    std::vector<int16_t> s(size_t(info.frames * info.channels));
    sf_readf_short(f, s.data(), info.frames);
    sf_close(f);
    return s;
}

class NotificationTest : public ::testing::Test {
protected:
    void SetUp() override {
        MainLoop::setMain(&loop);
        AudioSession::shared().reset();
        SystemSounds::reset();
        // Real-time pacing is off here; the one test that needs the player still running after its
        // first frames turns it back on.
        AudioPlayer::setRealTime(false);
        AudioPlayer::setOutput(sink);
    }
    void TearDown() override {
        // Output and pacing are restored before the main loop is detached.
        AudioPlayer::setOutput(nullptr);
        AudioPlayer::setRealTime(true);
        MainLoop::setMain(nullptr);
        AudioSession::shared().reset();
    }
    MainLoop loop{MainLoop::Clock::VIRTUAL};
    std::shared_ptr<CountingSink> sink = std::make_shared<CountingSink>();
};

// A name resolves only when the result stays inside the base folder: an empty or absolute name, or
// any .. segment that climbs out or lands on the folder itself (wav/..), gives an empty string,
// while .. inside a file name (a..b.wav) is kept.
TEST(NotificationResources, NamesStayInsideTheResourceFolder) {
    struct Case {
        const char* name;
        const char* want;
    } cases[] = {
        {"phoneRing.aif", "/res/phoneRing.aif"},
        {"wav/onhold.wav", "/res/wav/onhold.wav"},
        {"a..b.wav", "/res/a..b.wav"},
        {"", ""},
        {"/etc/passwd", ""},
        {"..", ""},
        {"../secret.wav", ""},
        {"wav/../../secret.wav", ""},
        {"wav/..", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ResourcePlayerAudio_iOSAudioNotification::resourceFilePath("/res", c.name), c.want) << c.name;
}

// sox must report each bundled file's type, and libsndfile must read more than 1000 samples from
// it.
TEST(NotificationResources, GeneratedSoundsAreValidAiffAndWav) {
    const std::string dir = MainBundle::resourcePath();
    struct Case {
        const char* file;
        const char* type;
    } cases[] = {{"phoneRing.aif", "aiff"}, {"wav/onhold.wav", "wav"}, {"wav/tone.wav", "wav"}, {"wav/ring.wav", "wav"}};
    for (const Case& c : cases) {
        std::string out = runShell("timeout 10 sox --i -t '" + dir + "/" + c.file + "' 2>&1");
        EXPECT_EQ(out, std::string(c.type) + "\n") << c.file;
        EXPECT_GT(readSamples(dir + "/" + c.file).size(), 1000u) << c.file;
    }
}

// Only indexes 0 and 1 exist; 2 and -1 give DEVICE_UNKNOWN and createDevice returns no device.
TEST(NotificationEnumerator, NamesClassesAndDevices) {
    MMEnumeratorNotificationDevices_iOS e;
    EXPECT_STREQ(e.getName().c_str(), "default iOS notification enumerator");
    e.refresh();
    ASSERT_EQ(e.getDeviceCount(), 2);
    EXPECT_STREQ(e.getDeviceName(0).c_str(), "Audio Notification");
    EXPECT_STREQ(e.getDeviceName(1).c_str(), "Vibration Notification");
    EXPECT_STREQ(e.getDefaultDeviceName().c_str(), "Audio Notification");
    struct Case {
        int index;
        UniDevice::DeviceClass cls;
        const char* className;
    } cases[] = {
        {0, UniDevice::RESOURCE_PLAYER_AUDIO, "ResourcePlayerAudio_iOSAudioNotification"},
        {1, UniDevice::RESOURCE_PLAYER_AUDIO, "ResourcePlayerAudio_iOSVibrationNotification"},
        {2, UniDevice::DEVICE_UNKNOWN, nullptr},
        {-1, UniDevice::DEVICE_UNKNOWN, nullptr},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(e.getDeviceClass(c.index), c.cls) << c.index;
        UniRef<UniDevice> d(e.createDevice(c.index));
        if (!c.className) {
            EXPECT_FALSE(d) << c.index;
            continue;
        }
        ASSERT_TRUE(d) << c.index;
        EXPECT_STREQ(d->getClassName(), c.className);
        EXPECT_STREQ(d->getName().c_str(), e.getDeviceName(c.index).c_str());
    }
}

// With repeat, numberOfLoops is 100, so the sound plays 101 times: a file of N samples gives 101 ×
// N samples at the sink, and once without repeat.
TEST_F(NotificationTest, RingToneLoopsIntoTheOutputAndReportsItsEnd) {
    const std::vector<int16_t> file = readSamples(MainBundle::resourcePath() + "/phoneRing.aif");
    ASSERT_FALSE(file.empty());
    for (bool repeat : {true, false}) {
        SCOPED_TRACE(repeat);
        sink->frames = 0;
        sink->head.clear();
        sink->keep = file.size();
        UniRef<ResourcePlayerAudio_iOSAudioNotification> p(new ResourcePlayerAudio_iOSAudioNotification("Audio Notification"));
        auto* end = new CountingEnd;
        p->addListener(end);
        ASSERT_TRUE(p->setResource("phoneRing.aif", repeat));
        ASSERT_NE(p->player(), nullptr);
        ASSERT_TRUE(p->setPlaying(true));
        EXPECT_TRUE(p->isPlaying());
        EXPECT_EQ(p->player()->numberOfLoops(), repeat ? 100 : 0);
        // Waits up to 20000 ms for the player itself to stop; the listener has still seen nothing,
        // because the end is only posted.
        ASSERT_TRUE(waitFor([&] { return !p->player()->isPlaying(); }, 20000));
        EXPECT_EQ(sink->frames.load(), file.size() * (repeat ? 101 : 1));
        EXPECT_EQ(sink->head, file);
        // The end reaches the listeners on the main loop (posted just after
        // the player stops); the device stays marked as playing until
        // switched off.
        EXPECT_EQ(end->ends.load(), 0);
        // Runs the main loop until the posted end is delivered, at most 5000 ms.
        EXPECT_TRUE(waitFor(
            [&] {
                loop.runUntilIdle();
                return end->ends.load() > 0;
            },
            5000));
        EXPECT_EQ(end->ends.load(), 1);
        EXPECT_TRUE(p->isPlaying());
        EXPECT_TRUE(p->setPlaying(false));
        p->removeAllListeners();
        end->release();
    }
}

// Real-time pacing keeps the player running after its first frames, so it can be stopped mid-play,
// restarted, then destroyed while playing; draining the loop afterwards delivers no end.
TEST_F(NotificationTest, StoppedOrDestroyedPlayerSendsNoEnd) {
    AudioPlayer::setRealTime(true);
    UniRef<ResourcePlayerAudio_iOSAudioNotification> p(new ResourcePlayerAudio_iOSAudioNotification("Audio Notification"));
    auto* end = new CountingEnd;
    p->addListener(end);
    ASSERT_TRUE(p->setResource("wav/onhold.wav", true));
    ASSERT_TRUE(p->setPlaying(true));
    ASSERT_TRUE(waitFor([&] { return sink->frames.load() > 0; }, 5000));
    ASSERT_TRUE(p->setPlaying(false));
    EXPECT_FALSE(p->player()->isPlaying());
    ASSERT_TRUE(p->setPlaying(true));
    p->removeAllListeners();
    p.reset();  // destroyed while playing
    loop.runUntilIdle();
    EXPECT_EQ(end->ends.load(), 0);
    end->release();
}

// A missing or junk file fails without the create error, but a path that escapes or is empty logs
// it; either way setPlaying(true) still returns true and tells the listener of an end at once,
// without running the loop.
TEST_F(NotificationTest, MissingOrUnsafeResourceFailsAndStartTellsTheListeners) {
    LogCapture log("zerevedivuzevor.ResourcePlayerAudio_iOSAudioNotification");
    TempDir dir;
    TempDir::write(dir / "junk.wav", "not a sound");
    const std::string saved = MainBundle::resourcePath();
    // The bundle points at a temporary folder holding only junk.wav and is restored after the
    // cases.
    MainBundle::setResourcePath(dir.str());
    struct Case {
        const char* name;
        bool pathError;
    } cases[] = {{"missing.wav", false}, {"junk.wav", false}, {"../junk.wav", true}, {"", true}};
    for (const Case& c : cases) {
        log.appender().clear();
        UniRef<ResourcePlayerAudio_iOSAudioNotification> p(new ResourcePlayerAudio_iOSAudioNotification("Audio Notification"));
        auto* end = new CountingEnd;
        p->addListener(end);
        EXPECT_FALSE(p->setResource(c.name, false)) << c.name;
        EXPECT_EQ(log.appender().contains("ERROR|Cannot create notification Audio Player"), c.pathError) << c.name;
        ASSERT_TRUE(p->setPlaying(true));
        EXPECT_EQ(end->ends.load(), 1) << c.name;
        EXPECT_TRUE(log.appender().contains("ERROR|Cannot access resource path"));
        EXPECT_TRUE(log.appender().contains("DEBUG|Notification playback started."));
        p->removeAllListeners();
        end->release();
    }
    MainBundle::setResourcePath(saved);
}

// The timer vibrates at once and then every 2000 ms, so 4500 ms on the virtual clock gives records
// at 0, 2000 and 4000; stopping removes the timer, and 5000 ms more adds nothing.
TEST_F(NotificationTest, RepeatingVibrationRunsOnTheMainLoopTimerUntilStopped) {
    LogCapture log("zerevedivuzevor.ResourcePlayerAudio_iOSVibrationNotification");
    UniRef<ResourcePlayerAudio_iOSVibrationNotification> v(
        new ResourcePlayerAudio_iOSVibrationNotification("Vibration Notification"));
    ASSERT_TRUE(v->setResource("vibrate", true));
    ASSERT_TRUE(v->setPlaying(true));
    ASSERT_TRUE(v->setPlaying(true));  // already on: no second timer
    loop.runFor(4500);
    EXPECT_TRUE(v->hasTimer());
    std::vector<int64_t> times;
    for (const SystemSoundRecord& r : SystemSounds::played()) {
        EXPECT_EQ(r.id, kSystemSoundID_Vibrate);
        times.push_back(r.timeMs);
    }
    EXPECT_EQ(times, (std::vector<int64_t>{0, 2000, 4000}));
    ASSERT_TRUE(v->setPlaying(false));
    EXPECT_FALSE(v->hasTimer());
    ASSERT_TRUE(v->setPlaying(false));
    loop.runFor(5000);
    EXPECT_EQ(SystemSounds::played().size(), 3u);
    EXPECT_TRUE(log.appender().contains("DEBUG|Vibration notification started."));
    EXPECT_TRUE(log.appender().contains("DEBUG|Vibration notification stopped."));

    // Stopped before the main loop got to the start: no vibration at all.
    SystemSounds::reset();
    // Stopped before the loop ran the start, so no vibration is recorded and no timer is left.
    ASSERT_TRUE(v->setPlaying(true));
    ASSERT_TRUE(v->setPlaying(false));
    loop.runFor(5000);
    EXPECT_TRUE(SystemSounds::played().empty());
    EXPECT_FALSE(v->hasTimer());
}

// A single vibration makes setPlaying(true) block at least 1000 ms, records one sound, and tells
// the listener of the end before returning.
TEST_F(NotificationTest, SingleVibrationEndsAfterASecondAndCallsAreRefused) {
    LogCapture log("zerevedivuzevor.ResourcePlayerAudio_iOSVibrationNotification");
    UniRef<ResourcePlayerAudio_iOSVibrationNotification> v(
        new ResourcePlayerAudio_iOSVibrationNotification("Vibration Notification"));
    auto* end = new CountingEnd;
    v->addListener(end);
    ASSERT_TRUE(v->setResource("vibrate", false));
    auto t0 = std::chrono::steady_clock::now();
    ASSERT_TRUE(v->setPlaying(true));
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(1000));
    EXPECT_EQ(SystemSounds::played().size(), 1u);
    EXPECT_EQ(end->ends.load(), 1);
    EXPECT_TRUE(v->isPlaying());
    ASSERT_TRUE(v->setPlaying(false));

    // During a call the session is play-and-record: refused.
    ASSERT_TRUE(AudioSession::shared().setCategory(AudioSession::CategoryPlayAndRecord, 0));
    ASSERT_TRUE(v->setResource("vibrate", true));
    ASSERT_TRUE(v->setPlaying(true));
    loop.runFor(5000);
    EXPECT_EQ(SystemSounds::played().size(), 1u);
    EXPECT_EQ(end->ends.load(), 2);
    EXPECT_FALSE(v->hasTimer());
    EXPECT_TRUE(log.appender().contains("ERROR|Cannot access start vibration"));
    v->removeAllListeners();
    end->release();
}

}  // namespace
