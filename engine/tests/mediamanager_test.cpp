// The media manager with the Linux synthetic devices as real peers of the
// audio engine: device choice and its fall-backs, the device-state policy,
// mute, the power reports, and tones found where they must arrive.

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <cmath>
#include <fstream>
#include <thread>
#include <vector>

#include "base/tests/support/LogCapture.h"
#include "base/tests/support/Wait.h"
#include "codec/tests/support/AudioProbe.h"
#include "engine/core/EngineEvents.h"
#include "engine/media/MediaManager.h"
#include "engine/config/VorlixCfgParams.h"
#include "engine/platform/DeviceHandlerLinux.h"
#include "engine/platform/LinuxAudioDevices.h"
#include "engine/tests/support/CallEngine.h"
#include "engine/tests/support/CoreApp.h"
#include "engine/tests/support/WavFile.h"
#include "media/tests/support/devices/TestDevices.h"

namespace {

LinuxAudioDeviceSpec mic(const std::string& name, bool valid = true, double hz = 440) {
    LinuxAudioDeviceSpec s;
    s.name = name;
    s.valid = valid;
    s.frequency = hz;
    return s;
}

LinuxAudioDeviceSpec speaker(const std::string& name, const std::string& path = "", bool creatable = true) {
    LinuxAudioDeviceSpec s;
    s.deviceClass = UniDevice::RENDERER_AUDIO;
    s.name = name;
    s.wavPath = path;
    s.creatable = creatable;
    return s;
}

// Amplitude of a tone in samples (a sine of amplitude A has Goertzel power A²/4).
double toneAmplitude(const std::vector<int16_t>& s, size_t from, double hz, int rate) {
    const int n = static_cast<int>(s.size() - from);
    return 2 * std::sqrt(audio_probe::goertzel(s.data() + from, n, hz, rate));
}

class MediaManagerTest : public ::testing::Test {
protected:
    void SetUp() override { LinuxAudioDeviceCatalog::instance().clear(); }
    void TearDown() override { LinuxAudioDeviceCatalog::instance().reset(); }

    MediaManager& mm(int lines = 2) {
        if (!m_mm) {
            m_mm = std::make_unique<MediaManager>(&app.core());
            m_mm->createEngineVideo(lines);
        }
        return *m_mm;
    }

    EngineRoot root;
    RecordingApp app;
    LogCapture log{"MediaManager"};
    std::unique_ptr<MediaManager> m_mm;
};

struct CaptureCase {
    const char* what;
    std::vector<LinuxAudioDeviceSpec> mics;
    const char* configured;
    bool fallback;
    bool result;
    const char* chosen;
    const char* logged;
};

TEST_F(MediaManagerTest, MicrophoneChoice) {
    const std::vector<CaptureCase> cases = {
        {"none wanted", {mic("Alpha Mic")}, "-", true, true, "-", "Currently selected audio capture device: \"-\""},
        {"present and valid", {mic("Alpha Mic"), mic("Beta Mic")}, "Beta Mic", false, true, "Beta Mic",
         "DSE Index of last selected audio capture device = 1"},
        {"invalid, first valid taken", {mic("Alpha Mic", false), mic("Beta Mic", false), mic("Gamma Mic")},
         "Alpha Mic", true, true, "Gamma Mic",
         "Falling back to first available device: \"Gamma Mic\""},
        {"none valid: device 0 anyway, then given up", {mic("Alpha Mic", false), mic("Beta Mic", false)},
         "Beta Mic", true, false, "-", "Desperate fallback to default. Expect problems"},
        {"unknown without fall-back", {mic("Alpha Mic")}, "Zulu Mic", false, false, "-",
         "Cannot get index of last selected audio capture device"},
        {"unknown with fall-back", {mic("Alpha Mic")}, "Zulu Mic", true, true, "Alpha Mic",
         "Cannot find audio capture device Zulu Mic."},
    };
    for (const CaptureCase& c : cases) {
        SCOPED_TRACE(c.what);
        LinuxAudioDeviceCatalog::instance().clear();
        for (const auto& s : c.mics) LinuxAudioDeviceCatalog::instance().add(s);
        log.appender().clear();
        VorlixCfgParams cfg;
        cfg.micDevice = c.configured;
        EXPECT_EQ(mm().initAudioCapture(cfg, c.fallback), c.result);
        EXPECT_EQ(cfg.micDevice.view(), c.chosen);
        EXPECT_EQ(static_cast<bool>(mm().getMicrophone()), std::string(c.chosen) != "-");
        EXPECT_TRUE(log.appender().contains(c.logged));
    }
}

struct PlaybackCase {
    const char* what;
    std::vector<LinuxAudioDeviceSpec> speakers;
    const char* configured;
    bool fallback;
    bool result;
    const char* chosen;
};

TEST_F(MediaManagerTest, SpeakerChoiceAndInitializeMask) {
    const std::vector<PlaybackCase> cases = {
        {"none wanted", {speaker("Null Speaker")}, "-", false, true, "-"},
        {"known", {speaker("Null Speaker"), speaker("Other Speaker")}, "Other Speaker", false, true, "Other Speaker"},
        {"no index, no fall-back", {speaker("Null Speaker")}, "Zulu", false, false, "-"},
        {"no index, fall-back to the first", {speaker("Null Speaker")}, "Zulu", true, true, "Null Speaker"},
        {"no index, fall-back, empty list", {}, "Zulu", true, false, "-"},
        {"known but cannot be created", {speaker("Broken Speaker", "", false)}, "Broken Speaker", false, true, "-"},
    };
    for (const PlaybackCase& c : cases) {
        SCOPED_TRACE(c.what);
        LinuxAudioDeviceCatalog::instance().clear();
        for (const auto& s : c.speakers) LinuxAudioDeviceCatalog::instance().add(s);
        VorlixCfgParams cfg;
        cfg.speakerDevice = c.configured;
        EXPECT_EQ(mm().initAudioPlayback(cfg, c.fallback), c.result);
        EXPECT_EQ(cfg.speakerDevice.view(), c.chosen);
        EXPECT_EQ(static_cast<bool>(mm().getSpeaker()), std::string(c.chosen) != "-");
    }

    LinuxAudioDeviceCatalog::instance().clear();
    VorlixCfgParams cfg;
    cfg.micDevice = "Zulu Mic";
    cfg.speakerDevice = "Zulu";
    cfg.cameraDevice = "-";
    EXPECT_EQ(mm().initialize(cfg, false), 0x1000000u | 0x2000000u);
    EXPECT_TRUE(log.appender().contains("Currently selected flasher device: \"-\""));
}

TEST_F(MediaManagerTest, DeviceListsStartWithNone) {
    LinuxAudioDeviceCatalog::instance().add(mic("Alpha Mic"));
    LinuxAudioDeviceCatalog::instance().add(speaker("Null Speaker"));
    mm().refreshAudioCaptureDevices();
    mm().refreshAudioPlaybackDevices();
    const UniStrArray mics = mm().getAudioCaptureDevices();
    ASSERT_EQ(mics.size(), 2);
    EXPECT_EQ(mics.get(0).view(), "-");
    EXPECT_EQ(mics.get(1).view(), "Alpha Mic");
    EXPECT_EQ(mm().getAudioPlaybackDevices().get(1).view(), "Null Speaker");
    EXPECT_EQ(mm().getVideoCaptureDevices().size(), 1);
    EXPECT_EQ(mm().getFlasherDevices().get(0).view(), "-");
}

// The microphone's sine reaches a call line's network sink, resampled to
// the sink's rate; the microphone runs only with a sink and a connected call.
TEST_F(MediaManagerTest, MicrophoneToneReachesNetworkSink) {
    LinuxAudioDeviceCatalog::instance().add(mic("Sine Mic"));
    VorlixCfgParams cfg;
    cfg.micDevice = "Sine Mic";
    ASSERT_TRUE(mm().initAudioCapture(cfg, false));
    UniRef<CapturerAudio> m = mm().getMicrophone();
    ASSERT_TRUE(m);
    EXPECT_EQ(m->getState(), Capturer::STATE_STOPPED);

    UniRef<TestRendererAudio> sink(new TestRendererAudio("network sink", 8000));
    mm().setLineRenderer(0, sink.get());
    EXPECT_EQ(m->getState(), Capturer::STATE_STOPPED);  // no call connected yet
    mm().onLineEvent(0, true, CALL_EVENT_STATE_CONNECTED, 0, nullptr);
    EXPECT_EQ(m->getState(), Capturer::STATE_RUNNING);
    EXPECT_TRUE(log.appender().contains("Starting mic device."));

    // Pull as the network side would, at its pace, until the last half
    // second is the clean tone. The microphone runs on its own clock: on a
    // loaded machine a stretch may come with gaps, so the wait is for one
    // that passes the checks below, not merely for a loud one.
    std::vector<int16_t> got;
    auto clean = [&] {
        if (got.size() < 16000) return false;
        const double a = toneAmplitude(got, got.size() - 4000, 440, 8000);
        return std::abs(a - 8000 * 0.98) <= 8000 * 0.2 && toneAmplitude(got, got.size() - 4000, 1000, 8000) < a / 20;
    };
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < end) {
        sink->pullBlock();
        std::vector<int16_t> b = sink->takePlayed();
        got.insert(got.end(), b.begin(), b.end());
        if (clean()) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_GE(got.size(), 4000u);
    const size_t from = got.size() - 4000;
    const double a440 = toneAmplitude(got, from, 440, 8000);
    EXPECT_NEAR(a440, 8000 * 0.98, 8000 * 0.2);
    EXPECT_LT(toneAmplitude(got, from, 1000, 8000), a440 / 20);

    mm().setLineRenderer(0, nullptr);
    EXPECT_EQ(m->getState(), Capturer::STATE_STOPPED);
    EXPECT_TRUE(log.appender().contains("Stopping mic device."));
}

// A call line's network source plays on the WAV speaker, which runs only
// while some line receives audio.
TEST_F(MediaManagerTest, NetworkSourcePlaysOnWavSpeaker) {
    const std::string path = root / "speaker-out.wav";
    LinuxAudioDeviceSpec s = speaker("File Speaker", path);
    LinuxAudioDeviceCatalog::instance().add(s);
    VorlixCfgParams cfg;
    cfg.speakerDevice = "File Speaker";
    ASSERT_TRUE(mm().initAudioPlayback(cfg, false));
    UniRef<RendererAudio> spk = mm().getSpeaker();
    ASSERT_TRUE(spk);
    EXPECT_FALSE(spk->isStarted());

    UniRef<TestCapturerAudio> source(new TestCapturerAudio("network source", 8000, 1000.0));
    mm().setLineCapturer(0, source.get());
    EXPECT_TRUE(spk->isStarted());
    ASSERT_TRUE(source->start(0));
    // A second of audio written (16 kHz mono 16-bit) with the tone in its tail.
    size_t seen = 0;
    EXPECT_TRUE(waitFor(
        [&] {
            std::vector<int16_t> w = readWav16(path);
            seen = w.size();
            return w.size() >= 16000 && toneAmplitude(w, w.size() - 8000, 1000, 16000) > 4000;
        },
        20000));
    source->stop(0);
    mm().setLineCapturer(0, nullptr);
    EXPECT_FALSE(spk->isStarted());
    // The closed file keeps the tone where it was seen; what a loaded
    // machine wrote between the source's stop and the speaker's is silence.
    std::vector<int16_t> w = readWav16(path);
    ASSERT_GE(seen, 8000u);
    ASSERT_GE(w.size(), seen);
    EXPECT_NEAR(toneAmplitude(w, seen - 8000, 1000, 16000), 8000 * 0.98, 8000 * 0.25);
}

TEST_F(MediaManagerTest, MuteReachesEveryNetworkSink) {
    UniRef<TestRendererAudio> a(new TestRendererAudio("sink a", 8000));
    UniRef<TestRendererAudio> b(new TestRendererAudio("sink b", 8000));
    mm(2).setLineRenderer(0, a.get());
    mm().setLineRenderer(1, b.get());
    EXPECT_FALSE(mm().isMicMuted());

    EXPECT_FALSE(mm().setUserMicMuted(true));  // muting never goes through a mixer
    EXPECT_TRUE(a->isMuted());
    EXPECT_TRUE(b->isMuted());
    EXPECT_TRUE(mm().isMicMuted());
    // Unmuting without a "CapMute" control: false, and the application hears it.
    EXPECT_FALSE(mm().setUserMicMuted(false));
    EXPECT_FALSE(a->isMuted());
    EXPECT_FALSE(mm().isMicMuted());
    ASSERT_TRUE(app.waitFor("onMicMuted", 2));
    EXPECT_NE(app.of("onMicMuted")[0].find("true"), std::string::npos);
    EXPECT_NE(app.of("onMicMuted")[1].find("false"), std::string::npos);

    // A sink attached later takes the user's wish.
    mm().setUserMicMuted(true);
    UniRef<TestRendererAudio> c(new TestRendererAudio("sink c", 8000));
    mm().setLineRenderer(1, c.get());
    EXPECT_TRUE(c->isMuted());

    LinuxAudioDeviceCatalog::instance().add(speaker("Null Speaker"));
    VorlixCfgParams cfg;
    cfg.speakerDevice = "Null Speaker";
    mm().setUserSpeakerMuted(true);
    ASSERT_TRUE(mm().initAudioPlayback(cfg, false));
    EXPECT_TRUE(mm().getSpeaker()->isMuted());
    EXPECT_TRUE(mm().isConferenceSpeakerMuted());
    EXPECT_FALSE(mm().setUserSpeakerMuted(false));
    EXPECT_FALSE(mm().isConferenceSpeakerMuted());
    EXPECT_TRUE(app.waitFor("onSpeakerMuted", 3));
}

TEST_F(MediaManagerTest, AudioMixingValidatesLines) {
    EXPECT_TRUE(mm(2).setLineAudioMixing(0, true));
    EXPECT_TRUE(mm().isLineAudioMixing(0));
    EXPECT_TRUE(mm().setLineAudioMixing(1, false));
    EXPECT_FALSE(mm().setLineAudioMixing(2, true));
    EXPECT_FALSE(mm().setLineAudioMixing(-1, true));
}

// Reports at most once per period (40 ms becomes 100 ms), carrying the
// largest peak seen since the last report.
TEST_F(MediaManagerTest, MicSignalPowerReports) {
    LinuxAudioDeviceCatalog::instance().add(mic("Sine Mic"));
    VorlixCfgParams cfg;
    cfg.micDevice = "Sine Mic";
    ASSERT_TRUE(mm().initAudioCapture(cfg, false));
    mm().enableMicSignalPowerNotification(true, 40);
    EXPECT_TRUE(log.appender().contains("Enabling app callback OnMicSignalPowerNotification()"));
    auto* m = dynamic_cast<LinuxCapturerAudio*>(mm().getMicrophone().get());
    ASSERT_NE(m, nullptr);
    // Several blocks at once: the first reports, the rest fall within 100 ms.
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < 4; ++i) m->deliverBlock();
    const bool quick = std::chrono::steady_clock::now() - t0 < std::chrono::milliseconds(90);
    ASSERT_TRUE(app.waitFor("onMicSignalPower", 1));
    if (quick) {
        EXPECT_EQ(app.of("onMicSignalPower").size(), 1u);
    }
    const std::string first = app.of("onMicSignalPower")[0];
    EXPECT_TRUE(first.find("\"power\":7999") != std::string::npos || first.find("\"power\":8000") != std::string::npos)
        << first;
    // After the period the next block reports again.
    std::this_thread::sleep_for(std::chrono::milliseconds(110));
    m->deliverBlock();
    EXPECT_TRUE(app.waitFor("onMicSignalPower", 2));

    mm().enableMicSignalPowerNotification(false, 0);
    const size_t n = app.of("onMicSignalPower").size();
    m->deliverBlock();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(app.of("onMicSignalPower").size(), n);
}

// The engine's own media manager: the built-in devices are chosen at start,
// and a line's first CONNECTED applies "micDefaultMutedOnCall".
TEST(MediaManagerEngine, DefaultMuteOnConnect) {
    LinuxAudioDeviceCatalog::instance().reset();
    CallEngine engine({EndpointHandler::KIND_SIP}, 4, "", [](VorlixCfgParams& p) { p.micDefaultMutedOnCall = true; });
    ASSERT_TRUE(engine.ok);
    EXPECT_EQ(engine.initResult & (0x1000000u | 0x2000000u), 0u);
    MediaManager* mm = engine.core().getMediaManager();
    ASSERT_NE(mm, nullptr);
    EXPECT_TRUE(mm->getMicrophone());
    EXPECT_TRUE(mm->getSpeaker());

    UniRef<TestRendererAudio> sink(new TestRendererAudio("network sink", 8000));
    mm->setLineRenderer(0, sink.get());
    EXPECT_FALSE(sink->isMuted());
    mm->onLineEvent(0, true, CALL_EVENT_STATE_CONNECTED, 0, nullptr);
    EXPECT_TRUE(sink->isMuted());
    EXPECT_TRUE(mm->isLineConnected(0));
    // The user unmutes; a repeated CONNECTED of the same call leaves it so.
    mm->setUserMicMuted(false);
    mm->onLineEvent(0, true, CALL_EVENT_STATE_CONNECTED, 0, nullptr);
    EXPECT_FALSE(sink->isMuted());
    // After DISCONNECTED the next call starts muted again.
    mm->onLineEvent(0, false, CALL_EVENT_STATE_DISCONNECTED, 0, nullptr);
    EXPECT_FALSE(mm->isLineConnected(0));
    mm->onLineEvent(0, true, CALL_EVENT_STATE_CONNECTED, 0, nullptr);
    EXPECT_TRUE(sink->isMuted());
    mm->setLineRenderer(0, nullptr);
}

// A microphone unplugged and another plugged in: the device-change flag
// makes the engine enumerate again and open the new one.
TEST(MediaManagerEngine, HotPluggedMicrophoneIsTaken) {
    LinuxAudioDeviceCatalog::instance().reset();
    CallEngine engine;
    ASSERT_TRUE(engine.ok);
    MediaManager* mm = engine.core().getMediaManager();
    ASSERT_TRUE(mm->getMicrophone());
    EXPECT_EQ(mm->getMicrophone()->getName().view(), "Sine Microphone");

    LinuxAudioDeviceCatalog::instance().remove(UniDevice::CAPTURER_AUDIO, "Sine Microphone");
    LinuxAudioDeviceCatalog::instance().add(mic("USB Mic", true, 1000));
    auto* handler = dynamic_cast<DeviceHandlerLinux*>(engine.core().getDeviceHandler());
    ASSERT_NE(handler, nullptr);
    handler->raiseDeviceChange(VorlixCore::DEVICE_CHANGE_AUDIO_CAPTURE);
    ASSERT_TRUE(waitFor([&] {
        UniRef<CapturerAudio> m = mm->getMicrophone();
        return m && m->getName().view() == "USB Mic";
    }));
    EXPECT_STREQ(engine.core().getCfg()->getAppliedMicDevice().c_str(), "USB Mic");
    const UniStrArray list = mm->getAudioCaptureDevices();
    ASSERT_EQ(list.size(), 2);
    EXPECT_EQ(list.get(1).view(), "USB Mic");
    LinuxAudioDeviceCatalog::instance().reset();
}

}  // namespace
