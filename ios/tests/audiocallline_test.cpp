/*
 * Checks that an engine call line set up through the iOS platform factory carries audio both ways:
 * a 1 kHz sine fed to the platform input must reach a test network sink at 8 kHz, and a test
 * far-end tone must reach the platform output sink at the device's rate. The fixture installs the
 * factory and resets the shared AudioIO and AudioSession with manual ticking, so the test body
 * drives every period itself. The media manager is built lazily on first use. A second test checks
 * which device names the factory puts into a registry.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <vector>

#include "base/devices/DeviceRegistry.h"
#include "base/tests/support/Wait.h"
#include "codec/tests/support/AudioProbe.h"
#include "engine/core/EngineEvents.h"
#include "engine/media/MediaManager.h"
#include "engine/config/VorlixCfgParams.h"
#include "engine/tests/support/CoreApp.h"
#include "engine/tests/support/EngineRoot.h"
#include "base/platform/hardware/iOSHardwareCapabilities.h"
#include "ios/devices/iOSPlatformFactory.h"
#include "ios/platform/audio/AudioIO.h"
#include "ios/platform/audio/AudioManager.h"
#include "ios/platform/audio/AudioSession.h"
#include "media/tests/support/devices/TestDevices.h"

namespace {

// Measures the tone at hz over the samples from index from to the end, scaled so it compares
// directly with a peak sample value, 32767 * 0.25 for the quarter-scale sine below. The length is
// cast as s.size() - from, so callers keep from at most s.size().
double toneAmplitude(const std::vector<int16_t>& s, size_t from, double hz, int rate) {
    return 2 * std::sqrt(audio_probe::goertzel(s.data() + from, int(s.size() - from), hz, rate));
}

// The platform's microphone and loudspeaker, found through the factory's
// enumerators, on an engine call line whose network side is a test device.
class AudioCallLineTest : public ::testing::Test {
protected:
    // Resetting the shared singletons before each test keeps no unit or source from an earlier
    // test. Manual tick means audio moves only when the test calls tick().
    void SetUp() override {
        iOSPlatformFactory::install();
        AudioIO::shared().reset();
        AudioSession::shared().reset();
        AudioIO::shared().setManualTick(true);
    }
    void TearDown() override {
        // The media manager is destroyed first, before the shared audio unit is stopped and the
        // factory uninstalled: the reverse of the order in which they were set up.
        m_mm.reset();
        AudioManager::sharedAudioManager()->stopAudioUnit();
        AudioIO::shared().reset();
        AudioSession::shared().reset();
        iOSPlatformFactory::uninstall();
    }
    MediaManager& mm() {
        // Built on first use, after SetUp has installed the factory, so the manager finds the
        // platform devices.
        if (!m_mm) {
            m_mm = std::make_unique<MediaManager>(&app.core());
            m_mm->createEngineVideo(2);
        }
        return *m_mm;
    }
    // Declared before m_mm, so both outlive it; the manager is built from app.core().
    EngineRoot root;
    RecordingApp app;
    std::unique_ptr<MediaManager> m_mm;
};

TEST_F(AudioCallLineTest, OneKilohertzPassesBothWays) {
    const int rate = iOSHardwareCapabilities::getAudioSampleRate();
    // A quarter-scale 1 kHz sine at the device's own rate, so it needs no resampling on the
    // platform side.
    AudioIO::shared().setSource(std::make_shared<SineSource>(1000.0, rate, 0.25));
    auto played = std::make_shared<RingBufferSink>();
    AudioIO::shared().setSink(played);

    VorlixCfgParams cfg;
    // The names the factory registers, checked in the registry test below.
    cfg.micDevice = "Default Capture iOS";
    cfg.speakerDevice = "Default Playback";
    ASSERT_TRUE(mm().initAudioCapture(cfg, false));
    ASSERT_TRUE(mm().initAudioPlayback(cfg, false));
    UniRef<CapturerAudio> mic = mm().getMicrophone();
    ASSERT_TRUE(mic);
    EXPECT_STREQ(mic->getClassName(), "CapturerAudio_iOSAudioRecord");
    ASSERT_TRUE(mm().getSpeaker());
    EXPECT_STREQ(mm().getSpeaker()->getClassName(), "RendererAudio_iOSAudioTrack");

    // The network side runs at 8000 Hz; the far source sends its own 1 kHz tone.
    UniRef<TestRendererAudio> net(new TestRendererAudio("network sink", 8000));
    UniRef<TestCapturerAudio> far(new TestCapturerAudio("network source", 8000, 1000.0));
    mm().setLineRenderer(0, net.get());
    mm().setLineCapturer(0, far.get());
    // Only the connected event starts the microphone and the shared audio unit; the two asserts
    // after it rely on that.
    mm().onLineEvent(0, true, CALL_EVENT_STATE_CONNECTED, 0, nullptr);
    ASSERT_EQ(mic->getState(), Capturer::STATE_RUNNING);
    ASSERT_TRUE(AudioManager::sharedAudioManager()->isAudioUnitStarted());

    // Period by period on this thread, the far end's source and the network
    // side keeping step with the platform's period, until the far end's
    // tone comes out of the loudspeaker (the line buffers some of it
    // first). No device runs on a clock of its own, so a loaded machine
    // cannot make one side outrun the other.
    const int periodMs = int(std::lround(AudioSession::shared().preferredIOBufferDuration() * 1000));
    // Each inner loop runs ceil(periodMs / kBlockMs) times. With a period shorter than a block,
    // that would still push a whole block, so the sides would drift apart.
    ASSERT_GE(periodMs, TestCapturerAudio::kBlockMs);
    std::vector<int16_t> sent;
    // True once at least half a second has been played and the last quarter second carries the 1
    // kHz tone above 4000.
    auto heardFar = [&] {
        std::vector<int16_t> out = played->snapshot();
        return out.size() >= size_t(rate / 2) &&
               toneAmplitude(out, out.size() - size_t(rate / 4), 1000, rate) > 4000;
    };
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < end && (sent.size() < 16000 || !heardFar())) {
        // Far source first, then one platform period, then the network pull, so every pass moves
        // one period through each side.
        for (int ms = 0; ms < periodMs; ms += TestCapturerAudio::kBlockMs) far->deliverBlock();
        AudioIO::shared().tick();
        for (int ms = 0; ms < periodMs; ms += TestRendererAudio::kBlockMs) net->pullBlock();
        std::vector<int16_t> b = net->takePlayed();
        sent.insert(sent.end(), b.begin(), b.end());
    }
    // Microphone to the network (8 kHz after resampling).
    ASSERT_GE(sent.size(), 4000u);
    // The last 4000 samples are the final half second at 8 kHz.
    const size_t from = sent.size() - 4000;
    const double up = toneAmplitude(sent, from, 1000, 8000);
    // Within a quarter of the sine's amplitude: 8191.75 ± 2047.9.
    EXPECT_NEAR(up, 32767 * 0.25, 32767 * 0.25 * 0.25);
    // The level at 440 Hz stays under a twentieth of the tone, so what arrived is a clean tone and
    // not noise at a similar level.
    EXPECT_LT(toneAmplitude(sent, from, 440, 8000), up / 20);
    // The far end's tone out of the loudspeaker (at the device's rate).
    std::vector<int16_t> out = played->snapshot();
    ASSERT_GE(out.size(), size_t(rate / 2));
    const size_t tail = out.size() - size_t(rate / 4);
    const double down = toneAmplitude(out, tail, 1000, rate);
    EXPECT_GT(down, 8000 * 0.5);
    EXPECT_LT(toneAmplitude(out, tail, 440, rate), down / 20);

    mm().setLineCapturer(0, nullptr);
    mm().setLineRenderer(0, nullptr);
    EXPECT_EQ(mic->getState(), Capturer::STATE_STOPPED);
}

}  // namespace

namespace {

// Uses its own registry and factory, so no install is needed. It expects exactly one microphone,
// one speaker and two notification devices.
TEST(PlatformFactoryAudio, RegistersThePlatformDevicesInPlaceOfTheSyntheticOnes) {
    GlobalDeviceEnumerator registry;
    iOSPlatformFactory factory;
    factory.registerDeviceEnumerators(&registry);
    const UniStrArray mics = registry.getDeviceNames(UniDevice::CAPTURER_AUDIO);
    ASSERT_EQ(mics.size(), 1);
    EXPECT_EQ(mics.get(0).view(), "Default Capture iOS");
    const UniStrArray speakers = registry.getDeviceNames(UniDevice::RENDERER_AUDIO);
    ASSERT_EQ(speakers.size(), 1);
    EXPECT_EQ(speakers.get(0).view(), "Default Playback");
    const UniStrArray notes = registry.getDeviceNames(GDE_NOTIFICATION, UniDevice::DEVICE_UNKNOWN);
    ASSERT_EQ(notes.size(), 2);
    EXPECT_EQ(notes.get(0).view(), "Audio Notification");
    EXPECT_EQ(notes.get(1).view(), "Vibration Notification");
    EXPECT_EQ(registry.getDeviceClass(GDE_NOTIFICATION, "Vibration Notification"), UniDevice::RESOURCE_PLAYER_AUDIO);
}

}  // namespace
