// Notification playback and ringing of the media manager on the Linux
// notification devices: the project's own sounds found in the WAV files the
// notification renderer writes, players restarted, stopped and released on
// the core's thread, ringing counted over line events, and the fall-back
// device.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "base/streams/ArcHandlerFileSys.h"
#include "base/devices/DeviceRegistry.h"
#include "base/tests/support/LogCapture.h"
#include "base/tests/support/Wait.h"
#include "codec/audio/UniWav.h"
#include "codec/tests/support/AudioProbe.h"
#include "engine/core/EngineEvents.h"
#include "engine/media/MediaManager.h"
#include "engine/config/VorlixCfgParams.h"
#include "engine/platform/LinuxAudioDevices.h"
#include "engine/tests/support/CallEngine.h"
#include "engine/tests/support/CoreApp.h"
#include "engine/tests/support/WavFile.h"

namespace {

// The application's data directory, three levels above the test data directory; every test archive
// built by appData() reads from here.
const std::string kAppData = std::string(VORLIX_TEST_DATA) + "/../../../appdata";
const UniStr kTone("wav/tone.wav");
const UniStr kNotificationWav("WAV Notification");

// Each call allocates a new file-system archive rooted at kAppData, so resources such as kTone are
// found by their path inside that directory.
UniRef<ArcHandler> appData() { return UniRef<ArcHandler>(new ArcHandlerFileSys(kAppData.c_str())); }

// Amplitude of a tone in n samples from an offset.
double toneAmplitude(const std::vector<int16_t>& s, size_t from, size_t n, double hz, int rate) {
    // Doubles the square root of the probe's Goertzel result at hz over n samples starting at
    // from; the tests compare this with peak amplitudes in sample units, for example 16384 for a
    // half-scale tone.
    return 2 * std::sqrt(audio_probe::goertzel(s.data() + from, static_cast<int>(n), hz, rate));
}

void writeFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    // The stream is a temporary destroyed at the end of this statement, so the file is flushed and
    // closed before any later line reads it.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
}

// A RIFF/WAVE image of 8-bit stereo PCM.
std::vector<uint8_t> stereo8Wav(const std::vector<uint8_t>& frames, int rate) {
    // Appends the low n bytes of x, least significant first; for example, le(v, 0x1234, 2) pushes
    // 0x34 then 0x12.
    auto le = [](std::vector<uint8_t>& v, uint32_t x, int n) {
        for (int i = 0; i < n; ++i) v.push_back(static_cast<uint8_t>(x >> (8 * i)));
    };
    std::vector<uint8_t> v{'R', 'I', 'F', 'F'};
    // The RIFF size counts everything after this field: 4 bytes of "WAVE", 24 of the fmt chunk and
    // 8 of the data header make 36, plus the sample bytes.
    le(v, 36 + static_cast<uint32_t>(frames.size()), 4);
    // The range loop over std::string stops before the terminating null, so exactly the eight
    // bytes "WAVEfmt " are written.
    for (char c : std::string("WAVEfmt ")) v.push_back(static_cast<uint8_t>(c));
    // The fmt chunk body is 16 bytes: format 1 (PCM), 2 channels, then the sample rate.
    le(v, 16, 4), le(v, 1, 2), le(v, 2, 2), le(v, static_cast<uint32_t>(rate), 4);
    // The byte rate is rate × 2 because a frame is two 1-byte channels; the block align is 2 and
    // the sample width is 8 bits.
    le(v, static_cast<uint32_t>(rate) * 2, 4), le(v, 2, 2), le(v, 8, 2);
    for (char c : std::string("data")) v.push_back(static_cast<uint8_t>(c));
    // The data size is the raw byte count, two bytes per stereo frame.
    le(v, static_cast<uint32_t>(frames.size()), 4);
    v.insert(v.end(), frames.begin(), frames.end());
    return v;
}

// An archive that claims more bytes than its files hold.
class LyingArchive : public ArcHandlerFileSys {
public:
    using ArcHandlerFileSys::ArcHandlerFileSys;
    // Negative sizes are error results and pass through unchanged; any real size grows by 10.
    // Reading odd.pcm through this archive therefore fails, as the refused cases below expect.
    int64_t getSize(const char* name) override {
        const int64_t n = ArcHandlerFileSys::getSize(name);
        return n < 0 ? n : n + 10;
    }
};

// Only class, name, notification flag and WAV path are set; every other field, such as durationMs
// or creatable, keeps the spec's default unless the caller changes it.
LinuxAudioDeviceSpec device(UniDevice::DeviceClass cls, const std::string& name, bool notification,
                            const std::string& wav = "") {
    LinuxAudioDeviceSpec s;
    s.deviceClass = cls;
    s.name = name;
    s.notification = notification;
    s.wavPath = wav;
    return s;
}

class Notifications : public ::testing::Test {
protected:
    // The catalog is a process-wide singleton, so it is reset before and after each test;
    // otherwise devices added by one test would leak into the next.
    void SetUp() override {
        LinuxAudioDeviceCatalog::instance().reset();
        app.setArchive(appData().get());
    }
    // The manager is destroyed while the catalog still holds its devices. That destruction stops
    // its players, as DestructionStopsEveryPlayer checks.
    void TearDown() override {
        m_mm.reset();
        LinuxAudioDeviceCatalog::instance().reset();
    }

    // A media manager whose notification list has been read.
    MediaManager& mm() {
        // The manager is created once per test, but every call re-reads the notification and
        // playback devices, so devices added to the catalog mid-test become visible.
        if (!m_mm) m_mm = std::make_unique<MediaManager>(&app.core());
        m_mm->getNotificationDevices();
        m_mm->refreshAudioPlaybackDevices();
        return *m_mm;
    }
    // Waits until no player is active and releases the finished ones (the
    // core of this fixture has no media manager of its own to do it).
    int drained() {
        // EXPECT rather than ASSERT lets the caller go on; the return value is the number of
        // players released, which tests compare with the number they started.
        EXPECT_TRUE(waitFor([&] { return mm().getActiveNotificationPlayerCount() == 0; }));
        return mm().releaseFinishedNotificationPlayers();
    }
    // The file the "WAV Notification" device writes its output to, read back to check what was
    // played.
    std::string notificationWav() { return root / "notification.wav"; }

    EngineRoot root;
    RecordingApp app;
    // Captures INFO and above from both loggers; tests assert exact message counts, so each
    // expected message must be logged exactly as spelled.
    LoggersCapture log{{"MediaManager", "LinuxResourcePlayer"}, UniLogger::INFO};
    // Held directly so that TearDown and DestructionStopsEveryPlayer can destroy the manager at a
    // chosen moment.
    std::unique_ptr<MediaManager> m_mm;
};

TEST_F(Notifications, LoadsWavAndRawPcmResources) {
    const std::string res = root / "res";
    // The directory must be new under the test root; a failed mkdir stops the test before any file
    // is written.
    ASSERT_EQ(::mkdir(res.c_str(), 0700), 0);
    // Frames (L, R) of unsigned 8-bit: mono is their mean, widened.
    writeFile(res + "/st8.WAV", stereo8Wav({0x80, 0x80, 0xC0, 0xC0, 0x40, 0x40}, 11025));
    // Raw PCM is read as 16-bit little-endian: 0x34, 0x12 gives 0x1234, and the lone 0x7F becomes
    // 0x007F with a zero high byte.
    writeFile(res + "/odd.pcm", {0x34, 0x12, 0x7F});
    writeFile(res + "/bad.wav", {'n', 'o', 't', ' ', 'a', ' ', 'w', 'a', 'v'});
    UniRef<ArcHandler> files(new ArcHandlerFileSys(res.c_str()));

    // The tone is one second long: 16000 samples at 16000 Hz.
    UniRef<UniWav> tone(mm().loadAudioResource(kTone, nullptr));  // the application's archive
    ASSERT_TRUE(tone);
    EXPECT_EQ(tone->getSampleRate(), 16000);
    EXPECT_EQ(tone->getNumSamples(), 16000);

    UniRef<UniWav> st8(mm().loadAudioResource(UniStr("st8.WAV"), files.get()));
    ASSERT_TRUE(st8);
    EXPECT_EQ(st8->getChannels(), 1);
    // Stereo 8-bit input comes back as mono 16-bit at the file's own rate.
    EXPECT_EQ(st8->getBitsPerSample(), 16);
    EXPECT_EQ(st8->getSampleRate(), 11025);
    const auto* s8 = reinterpret_cast<const int16_t*>(st8->getData());
    // Worked example: the frame 0xC0, 0xC0 has mean 0xC0; minus the unsigned midpoint 0x80 that is
    // 0x40, shifted up 8 bits to give 0x4000. Likewise 0x40 gives -0x4000 and 0x80 gives 0.
    EXPECT_EQ(std::vector<int16_t>(s8, s8 + 3), (std::vector<int16_t>{0, 0x4000, -0x4000}));

    // Three bytes: two samples, the pad byte zero.
    UniRef<UniWav> odd(mm().loadAudioResource(UniStr("odd.pcm"), files.get()));
    ASSERT_TRUE(odd);
    // A raw .pcm resource gets a rate of 8000 Hz.
    EXPECT_EQ(odd->getSampleRate(), 8000);
    ASSERT_EQ(odd->getNumSamples(), 2);
    const auto* so = reinterpret_cast<const int16_t*>(odd->getData());
    EXPECT_EQ(so[0], 0x1234);
    EXPECT_EQ(so[1], 0x007F);
    // The odd byte count is only reported; the load still succeeds.
    EXPECT_EQ(log.count("Odd number of bytes in audio PCM resource \"odd.pcm\"."), 1);

    struct Refused {
        const char* name;
        ArcHandler* archive;
        const char* logged;
    };
    // Same directory as files, but every size it reports is 10 bytes too large.
    UniRef<ArcHandler> lying(new LyingArchive(res.c_str()));
    // Each case must return null and log its own message once. A missing .wav and a missing .pcm
    // are reported in different words.
    for (const Refused& c : std::vector<Refused>{
             {"missing.wav", files.get(), "Cannot find resource for audio playback test (\"missing.wav\")."},
             {"bad.wav", files.get(), "Cannot decode WAV file for audio playback test (\"bad.wav\")."},
             {"missing.pcm", files.get(), "Cannot find resource (\"missing.pcm\")."},
             // Claims more than it holds: refused, the rest was never read.
             {"odd.pcm", lying.get(), "Error AHR_GENERIC_ERROR loading resource \"odd.pcm\"."},
         }) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(mm().loadAudioResource(UniStr(c.name), c.archive), nullptr);
        EXPECT_EQ(log.count(c.logged), 1);
    }
    // With no application archive, loads that rely on the default archive fail and say so.
    app.setArchive(nullptr);
    EXPECT_EQ(mm().loadAudioResource(kTone, nullptr), nullptr);
    EXPECT_EQ(log.count("Cannot get default ArcHandler for audio playback test (\"wav/tone.wav\")."), 1);
}

// The project's tone, played once on the WAV notification device, is found
// in what the device wrote; the finished player waits for its release.
TEST_F(Notifications, PlaysTheToneOnTheWavNotificationDevice) {
    // The default catalog supplies at least these four notification devices.
    const UniStrArray devices = mm().getNotificationDevices();
    for (const char* name : {"WAV Notification", "Ringer", "Vibrator", "Flasher"}) EXPECT_TRUE(devices.contains(name));
    EXPECT_EQ(mm().getFlasherDevices().size(), 2);  // "-" and the flasher

    // Flags 0 plays once. The last argument is the tag that stopNotificationPlaybacks matches, as
    // "Chime" shows in a later test.
    ASSERT_TRUE(mm().startNotificationPlayback(kTone, 0, nullptr, GDE_NOTIFICATION, kNotificationWav, UniStr()));
    // The player counts as active as soon as the start returns.
    EXPECT_EQ(mm().getActiveNotificationPlayerCount(), 1);
    // Once done, the player moves to the finished list and stays there until it is released.
    ASSERT_TRUE(waitFor([&] { return mm().getFinishedNotificationPlayerCount() == 1; }));
    EXPECT_EQ(drained(), 1);

    const std::vector<int16_t> s = readWav16(notificationWav());
    ASSERT_GE(s.size(), 16000u);
    // The analysis skips the first 1600 samples (0.1 s) and spans 12800 (0.8 s), staying inside
    // the 16000-sample tone. It expects strong energy at 440 Hz and little at 1000 Hz.
    EXPECT_NEAR(toneAmplitude(s, 1600, 12800, 440, 16000), 16384, 1600);
    EXPECT_LT(toneAmplitude(s, 1600, 12800, 1000, 16000), 300);
    // The sound, then two silent buffers at most before the renderer stops.
    EXPECT_LE(s.size(), 16000u + 3 * 160);
}

TEST_F(Notifications, RestartsStopsAndReportsFailures) {
    // A looping player runs until it is stopped.
    const int loop = MediaManager::kPlayLoop;
    ASSERT_TRUE(mm().startNotificationPlayback(kTone, loop, nullptr, GDE_NOTIFICATION, kNotificationWav, UniStr()));
    // Playing there already: started again, not a second player.
    ASSERT_TRUE(mm().startNotificationPlayback(kTone, loop, nullptr, GDE_NOTIFICATION, kNotificationWav, UniStr()));
    EXPECT_EQ(mm().getActiveNotificationPlayerCount(), 1);
    // Stopping succeeds once; a second stop finds nothing playing and fails. The tag-wide stop
    // with an empty tag still returns true.
    EXPECT_TRUE(mm().stopNotificationPlayback(kTone, kNotificationWav));
    EXPECT_EQ(drained(), 1);
    EXPECT_FALSE(mm().stopNotificationPlayback(kTone, kNotificationWav));  // nothing plays
    EXPECT_TRUE(mm().stopNotificationPlaybacks(UniStr()));

    // Without an enumerator type the audio renderers are searched.
    EXPECT_FALSE(mm().startNotificationPlayback(kTone, 0, nullptr, 0, kNotificationWav, UniStr()));
    // "Null Speaker" is an audio renderer, so it is found this way; the player is tagged "Chime"
    // and stopped by that tag.
    ASSERT_TRUE(mm().startNotificationPlayback(kTone, loop, nullptr, 0, UniStr("Null Speaker"), UniStr("Chime")));
    EXPECT_TRUE(mm().stopNotificationPlaybacks(UniStr("Chime")));
    EXPECT_EQ(drained(), 1);

    struct Failure {
        const char* device;
        const char* resource;
        const char* logged;
    };
    // The "-" device fails without any message, so its empty logged text skips the count check.
    for (const Failure& f : std::vector<Failure>{
             {"-", "wav/tone.wav", ""},
             {"Nowhere", "wav/tone.wav",
              "Failed to create audio renderer for device \"Nowhere\". Cannot play resource \"wav/tone.wav\"."},
             {"WAV Notification", "wav/none.wav",
              "Failed to play resource \"wav/none.wav\" on  device \"WAV Notification\"."},
         }) {
        SCOPED_TRACE(f.device);
        EXPECT_FALSE(mm().startNotificationPlayback(UniStr(f.resource), 0, nullptr, GDE_NOTIFICATION,
                                                    UniStr(f.device), UniStr()));
        if (*f.logged) {
            EXPECT_EQ(log.count(f.logged), 1);
        }
        // A failed start leaves no active player behind.
        EXPECT_EQ(mm().getActiveNotificationPlayerCount(), 0);
    }
}

TEST_F(Notifications, ResourcePlayersEndOrLoopUntilStopped) {
    LinuxAudioDeviceSpec vibrator = device(UniDevice::VIBRATOR, "Vibrator", true);
    // A 30 ms duration lets a single play end by itself almost at once.
    vibrator.durationMs = 30;
    LinuxAudioDeviceCatalog::instance().add(vibrator);
    LinuxAudioDeviceSpec ringer = device(UniDevice::RINGER, "Ringer", true);
    ringer.durationMs = 30;
    LinuxAudioDeviceCatalog::instance().add(ringer);

    ASSERT_TRUE(mm().startNotificationPlayback(UniStr("buzz"), 0, nullptr, GDE_NOTIFICATION, UniStr("Vibrator"),
                                               UniStr()));
    // The single play ended by itself, so one player is waiting to be released.
    EXPECT_EQ(drained(), 1);  // ended by itself after its duration
    EXPECT_EQ(log.count("Vibrator \"Vibrator\": ended"), 1);

    ASSERT_TRUE(mm().startNotificationPlayback(UniStr("ring"), MediaManager::kPlayLoop, nullptr, GDE_NOTIFICATION,
                                               UniStr("Ringer"), UniStr()));
    const auto started = std::chrono::steady_clock::now();
    // The wait is expected to time out: after 150 ms, five times the duration, the looping player
    // is still active.
    EXPECT_FALSE(waitFor([&] { return mm().getActiveNotificationPlayerCount() == 0; }, 150));
    EXPECT_GE(msSince(started), 150);  // a loop outlives its duration
    EXPECT_TRUE(mm().stopNotificationPlaybacks(UniStr("Ringer")));
    EXPECT_EQ(drained(), 1);
    // Exactly one start and one stop are logged for the looping player.
    EXPECT_EQ(log.count("Ringer \"Ringer\": playing \"ring\""), 1);
    EXPECT_EQ(log.count("Ringer \"Ringer\": stopped"), 1);
}

TEST_F(Notifications, FollowsTheConferenceSpeakerMute) {
    // The flags are bits and combine with |.
    const int flags = MediaManager::kPlayLoop | MediaManager::kPlayFollowSpeakerMute;
    ASSERT_TRUE(mm().startNotificationPlayback(kTone, flags, nullptr, GDE_NOTIFICATION, kNotificationWav, UniStr()));
    // At least 4800 samples (0.3 s at 16 kHz) must be written before the mute.
    ASSERT_TRUE(waitFor([&] { return readWav16(notificationWav()).size() >= 4800; }));
    mm().setSpeakerMuted(true);
    // The length of the output at the moment of the mute; everything written 160 samples (10 ms)
    // past this point must be silence.
    const size_t mutedAt = readWav16(notificationWav()).size();
    // Another 0.3 s of output is awaited after the mute, so the silence check covers real output.
    ASSERT_TRUE(waitFor([&] { return readWav16(notificationWav()).size() >= mutedAt + 4800; }));
    EXPECT_TRUE(mm().stopNotificationPlaybacks(UniStr()));
    EXPECT_EQ(drained(), 1);

    const std::vector<int16_t> s = readWav16(notificationWav());
    // The first 3200 samples (0.2 s) precede the mute and must still carry the tone; the tolerance
    // is wider than in the single-play test.
    EXPECT_NEAR(toneAmplitude(s, 0, 3200, 440, 16000), 16384, 2400);
    // A block may have been under way when the mute came.
    for (size_t i = mutedAt + 160; i < s.size(); ++i) ASSERT_EQ(s[i], 0) << i;
}

TEST_F(Notifications, RingingFallsBackToTheFirstOtherRenderer) {
    auto& catalog = LinuxAudioDeviceCatalog::instance();
    // A notification renderer that can never be created.
    LinuxAudioDeviceSpec broken = device(UniDevice::RENDERER_AUDIO, "Broken", true);
    broken.creatable = false;
    catalog.add(broken);
    // With device "-" the call with fall-back reports success.
    EXPECT_TRUE(mm().startNotificationPlaybackWithFallback(kTone, MediaManager::kRingFlags, nullptr, UniStr("-")));

    // No other speaker: nothing to fall back to.
    catalog.remove(UniDevice::RENDERER_AUDIO, "WAV Speaker");
    catalog.remove(UniDevice::RENDERER_AUDIO, "Null Speaker");
    // Broken cannot be created and no other speaker remains, so the call fails with the message
    // below.
    EXPECT_FALSE(mm().startNotificationPlaybackWithFallback(kTone, MediaManager::kRingFlags, nullptr, UniStr("Broken")));
    EXPECT_EQ(log.count("No fallback device found, cannot play resource \"wav/tone.wav\"."), 1);

    // A speaker that is a notification device too: looked up among those,
    // it plays under the entry's name.
    catalog.add(device(UniDevice::RENDERER_AUDIO, "Backup Speaker", false));
    catalog.add(device(UniDevice::RENDERER_AUDIO, "Backup Speaker", true, "backup.wav"));
    mm().getNotificationDevices();
    EXPECT_TRUE(mm().startNotificationPlaybackWithFallback(kTone, MediaManager::kRingFlags, nullptr, UniStr("Broken")));
    EXPECT_EQ(log.count("Falling back to first available audio playback device: \"Backup Speaker\""), 1);
    // Two failures are counted because Broken failed in the previous attempt and again in this
    // one, before the fall-back.
    EXPECT_EQ(log.count("Failed to create audio renderer for device \"Broken\". Cannot play resource \"wav/tone.wav\"."),
              2);
    // Output in backup.wav shows the fall-back entry is the one that plays.
    ASSERT_TRUE(waitFor([&] { return readWav16(root / "backup.wav").size() >= 1600; }));
    // Stopping under the requested name "Broken" finds the player that fell back.
    EXPECT_TRUE(mm().stopNotificationPlayback(kTone, UniStr("Broken")));
    EXPECT_EQ(drained(), 1);
}

TEST_F(Notifications, TheTableLoadsWithFallBackAndChecksWithout) {
    VorlixCfgParams cfg;
    // Three entries: an unknown device of the known class Flasher, an unknown device of the
    // unknown class Siren, and a valid Ringer.
    cfg.ringNotifications = R"([{"device":"Nowhere","deviceClass":"Flasher","resource":"blink"},)"
                            R"({"device":"Gone","deviceClass":"Siren","resource":"x"},)"
                            R"({"device":"Ringer","deviceClass":"Ringer","resource":"ring.pcm"}])";
    VorlixCfgParams strict = cfg;
    // Without fall-back, both bad entries are dropped and only the Ringer entry is kept. The copy
    // passed in is not rewritten, and the call returns false.
    EXPECT_FALSE(mm().initNotifications(strict, false));
    EXPECT_EQ(mm().getNotificationCfg().getCount(), 1);
    EXPECT_EQ(strict.ringNotifications.view(), cfg.ringNotifications.view());  // untouched
    EXPECT_EQ(log.count("Invalid audio notification device \"Nowhere\" class \"Flasher\"."), 1);

    // With fall-back, Nowhere is replaced by the Flasher device of its class. Gone has no device
    // of class Siren and is still dropped, so the result is false again and the settings string is
    // rewritten.
    EXPECT_FALSE(mm().initNotifications(cfg, true));
    EXPECT_EQ(cfg.ringNotifications.view(),
              R"([{"device":"Flasher","deviceClass":"Flasher","resource":"blink"},)"
              R"({"device":"Ringer","deviceClass":"Ringer","resource":"ring.pcm"}])");
    // Gone is reported on both calls. Nowhere is reported only on the strict call, since with
    // fall-back it is replaced instead.
    EXPECT_EQ(log.count("Invalid audio notification device \"Gone\" class \"Siren\"."), 2);
    EXPECT_EQ(log.count("Invalid audio notification device \"Nowhere\" class \"Flasher\"."), 1);
    // The resulting table is logged entry by entry.
    EXPECT_EQ(log.count(" [0]: name: \"Flasher\" class: \"Flasher\""), 1);
    EXPECT_EQ(log.count(" [1]: name: \"Ringer\" class: \"Ringer\""), 1);
    EXPECT_TRUE(mm().initFlashers(false));  // the table's flasher exists

    // Checking a list from the settings leaves the table alone.
    std::vector<UniRef<NotificationCfgEntry>> invalid;
    // The return value counts valid entries; the one without a known device goes into invalid, and
    // the loaded table keeps its two entries.
    EXPECT_EQ(mm().setNotificationDevices(UniStr(R"([{"device":"Vibrator","resource":"v"},{"device":"Nope"}])"),
                                          &invalid),
              1);
    ASSERT_EQ(invalid.size(), 1u);
    EXPECT_EQ(invalid[0]->getDeviceName().view(), "Nope");
    EXPECT_EQ(mm().getNotificationCfg().getCount(), 2);
}

TEST_F(Notifications, DestructionStopsEveryPlayer) {
    // Two looping players on different devices are running when the manager is destroyed.
    ASSERT_TRUE(mm().startNotificationPlayback(UniStr("ring"), MediaManager::kPlayLoop, nullptr, GDE_NOTIFICATION,
                                               UniStr("Ringer"), UniStr()));
    ASSERT_TRUE(mm().startNotificationPlayback(kTone, MediaManager::kPlayLoop, nullptr, GDE_NOTIFICATION,
                                               kNotificationWav, UniStr()));
    const auto started = std::chrono::steady_clock::now();
    m_mm.reset();
    // Destruction must stop both players within the manager's drain limit.
    EXPECT_LT(msSince(started), MediaManager::kPlayersDrainMs);
    EXPECT_EQ(log.count("Ringer \"Ringer\": stopped"), 1);
}

// Ringing on the engine's own media manager, driven by line events.
class Ringing : public ::testing::Test {
protected:
    void SetUp() override {
        LinuxAudioDeviceCatalog::instance().reset();
        // Without a working engine the rest of each test is skipped.
        ASSERT_TRUE(engine.ok);
        engine.app->setArchive(appData().get());
        setTable(R"([{"device":"Ringer","deviceClass":"Ringer","resource":"wav/ring.wav"}])");
    }
    void TearDown() override { LinuxAudioDeviceCatalog::instance().reset(); }

    // The engine's own manager, reached through its core, unlike the standalone one in
    // Notifications.
    MediaManager& mm() { return *engine.core().getMediaManager(); }
    void setTable(const char* json) {
        // Only the table is replaced; every other parameter keeps the core's current value, and
        // the change is applied without fall-back.
        VorlixCfgParams p = engine.core().getCfgParams();
        p.ringNotifications = json;
        ASSERT_TRUE(engine.core().applyNotificationDevices(p, false));
    }
    void event(int type) { mm().onLineEvent(0, type == CALL_EVENT_STATE_CONNECTED, type, 0, nullptr); }

    LoggersCapture log{{"MediaManager", "LinuxResourcePlayer"}, UniLogger::INFO};
    CallEngine engine;
};

TEST_F(Ringing, CountsIncomingCallsUntilEachIsAnsweredOrGone) {
    struct Step {
        int event;
        int count;
        int playing;
    };
    // Each incoming call adds one and each answered or dropped call removes one, never going below
    // zero. The first incoming call starts the only player.
    for (const Step& s : std::vector<Step>{
             {CALL_EVENT_STATE_INCOMING, 1, 1},
             {CALL_EVENT_STATE_INCOMING, 2, 1},  // the same ringing goes on
             {CALL_EVENT_STATE_CONNECTED, 1, 1},
             {CALL_EVENT_STATE_DISCONNECTED, 0, 0},
             {CALL_EVENT_STATE_DISCONNECTED, 0, 0},  // nothing below zero
         }) {
        SCOPED_TRACE(getCallEventName(s.event));
        event(s.event);
        EXPECT_EQ(mm().getRingingCount(), s.count);
        EXPECT_EQ(mm().getActiveNotificationPlayerCount(), s.playing);
    }
    EXPECT_EQ(log.count("Starting ringing notification playbacks (wav/tone.wav) on line: 0"), 2);
    // Although two incoming events are logged as starting ringing, the Ringer plays only once.
    EXPECT_EQ(log.count("Ringer \"Ringer\": playing \"wav/ring.wav\""), 1);
    EXPECT_EQ(log.count("Stopping ringing notification playbacks"), 1);
    // The core's reporter thread releases the stopped player.
    EXPECT_TRUE(waitFor([&] { return mm().getFinishedNotificationPlayerCount() == 0; }));

    // A table changed while ringing: the next call rings on the new entries.
    event(CALL_EVENT_STATE_INCOMING);
    // Replacing the table stops the ringing Ringer; the second incoming call then starts the
    // Vibrator from the new table.
    setTable(R"([{"device":"Vibrator","deviceClass":"Vibrator","resource":"buzz"}])");
    event(CALL_EVENT_STATE_INCOMING);
    EXPECT_EQ(mm().getRingingCount(), 2);
    EXPECT_EQ(log.count("Ringer \"Ringer\": stopped"), 2);
    EXPECT_EQ(log.count("Vibrator \"Vibrator\": playing \"buzz\""), 1);
    event(CALL_EVENT_STATE_DISCONNECTED);
    // Two drops bring the count to zero, which stops the Vibrator.
    event(CALL_EVENT_STATE_DISCONNECTED);
    EXPECT_EQ(log.count("Vibrator \"Vibrator\": stopped"), 1);
}

TEST_F(Ringing, NoSpeakerOrNoArchiveNeverRings) {
    // With no speaker device, an incoming call neither counts nor rings.
    engine.change([](VorlixCfgParams& p) { p.speakerDevice = "-"; });
    event(CALL_EVENT_STATE_INCOMING);
    EXPECT_EQ(mm().getRingingCount(), 0);
    EXPECT_EQ(mm().getActiveNotificationPlayerCount(), 0);
    EXPECT_EQ(log.count("Starting ringing"), 0);

    engine.change([](VorlixCfgParams& p) { p.speakerDevice = "Null Speaker"; });
    // With the speaker restored but no archive, ringing fails with the message below and the count
    // stays at zero.
    engine.app->setArchive(nullptr);
    event(CALL_EVENT_STATE_INCOMING);
    EXPECT_EQ(mm().getRingingCount(), 0);
    EXPECT_EQ(log.count("Could not access arcHandler when trying to play ringing notifications"), 1);
}

// A real incoming call rings the WAV notification device until it is dropped.
TEST_F(Ringing, AnIncomingCallRingsOnTheWavNotificationDevice) {
    // The table names the WAV notification device as an audio renderer playing the tone.
    setTable(R"([{"device":"WAV Notification","deviceClass":"RendererAudio","resource":"wav/tone.wav"}])");
    ASSERT_NE(engine.incoming(), nullptr);
    // The test goes on only once the engine reports the event "2:0".
    ASSERT_TRUE(engine.waitEvent("2:0"));
    const std::string wav = engine.root / "notification.wav";
    // 8000 samples is half a second at 16 kHz.
    ASSERT_TRUE(waitFor([&] { return readWav16(wav).size() >= 8000; }));
    EXPECT_EQ(engine.core().dropCall(0, 0), 1);
    ASSERT_TRUE(engine.waitIdle());
    ASSERT_TRUE(waitFor([&] { return log.count("Stopping ringing notification playbacks") == 1; }));
    // After the stop, the active and finished lists must both empty, with no explicit release call
    // here.
    EXPECT_TRUE(waitFor([&] {
        return mm().getActiveNotificationPlayerCount() == 0 && mm().getFinishedNotificationPlayerCount() == 0;
    }));
    const std::vector<int16_t> s = readWav16(wav);
    // The analysis covers 6400 samples from offset 1600, all within the 8000 known to be written.
    EXPECT_NEAR(toneAmplitude(s, 1600, 6400, 440, 16000), 16384, 1600);
}

}  // namespace
