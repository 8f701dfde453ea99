/*
 * Tests the iOS audio capturer and renderer devices on the shared AudioIO simulation. One group
 * covers how fillBuffer serves whole listener blocks across output buffers of any size, with a
 * staging block holding the remainder. Another covers the renderer's fixed format and what a stop
 * discards, and the enumerators' names and index handling. The fixture drives the audio unit
 * period by period: capture and playback share one unit, a start in a non-active app state is
 * refused until a force-start notification, render errors are logged, and callbacks stop reaching
 * destroyed devices.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <mutex>
#include <vector>

#include "base/tests/support/LogCapture.h"
#include "base/tests/support/TempDir.h"
#include "base/tests/support/Wait.h"
#include "base/platform/hardware/iOSHardwareCapabilities.h"
#include "ios/devices/iOSAudioDevices.h"
#include "ios/platform/Application.h"
#include "ios/platform/NotificationCenter.h"
#include "ios/platform/audio/AudioIO.h"
#include "ios/platform/audio/AudioManager.h"
#include "ios/platform/audio/AudioSession.h"
#include "ios/platform/audio/tests/support/WavTestFiles.h"

namespace {

// Writes a running byte counter, so that any gap or repeat in what the
// renderer hands out shows; refuses from call refuseFrom on (0: never).
struct CountingListener : ListenerRenderer {
    // One entry per call, holding the length asked for, in call order.
    std::vector<int> requests;
    // Byte counter, wrapping at 256, so that the test can check output byte k against uint8_t(k).
    uint8_t next = 0;
    // 1-based call number, because requests already holds the current call when it is compared.
    int refuseFrom = 0;
    int stopNotices = 0;
    bool onRendererNeedsData(Renderer*, void* buffer, int length, int) override {
        requests.push_back(length);
        // A refused call writes nothing into the buffer.
        if (refuseFrom && int(requests.size()) >= refuseFrom)
            return false;
        auto* p = static_cast<uint8_t*>(buffer);
        for (int i = 0; i < length; ++i) p[i] = next++;
        return true;
    }
    void onRenderingStopRequested(Renderer*) override { ++stopNotices; }
};

// buffers holds the size of each fillBuffer call in turn. wantFilled holds each call's expected
// result, and wantRequests the lengths the listener must be asked for overall.
struct FillCase {
    const char* name;
    int rate;
    std::vector<int> buffers;
    bool muted;
    int refuseFrom;
    std::vector<int> wantFilled;
    std::vector<int> wantRequests;
};

class FillBufferTest : public ::testing::TestWithParam<FillCase> {};

TEST_P(FillBufferTest, ServesWholeBlocksAcrossBuffers) {
    const FillCase& c = GetParam();
    LogCapture log("zerevedivuzevor.RendererAudio_iOSAudioTrack");
    UniRef<RendererAudio_iOSAudioTrack> r(new RendererAudio_iOSAudioTrack("Default Playback", c.rate));
    // Reference-counted: removed from the renderer and then released at the end, not deleted.
    auto* l = new CountingListener;
    l->refuseFrom = c.refuseFrom;
    r->addListener(l);
    r->setMute(c.muted);

    std::vector<uint8_t> all;
    for (size_t i = 0; i < c.buffers.size(); ++i) {
        // Prefilled with 0xAA, so any byte fillBuffer neither fills nor zeroes fails the silence
        // check.
        std::vector<uint8_t> out(size_t(c.buffers[i]), 0xAA);
        int filled = r->fillBuffer(out.data(), int(out.size()));
        EXPECT_EQ(filled, c.wantFilled[i]) << "buffer " << i;
        // What was not filled stays silent.
        for (size_t k = size_t(std::max(filled, 0)); k < out.size(); ++k) ASSERT_EQ(out[k], 0) << k;
        all.insert(all.end(), out.begin(), out.begin() + filled);
    }
    EXPECT_EQ(l->requests, c.wantRequests);
    if (c.muted) {
        for (uint8_t b : all) ASSERT_EQ(b, 0);
    } else {
        // The listener's bytes in order, none lost or repeated.
        for (size_t k = 0; k < all.size(); ++k) ASSERT_EQ(all[k], uint8_t(k)) << k;
    }
    // A refusal gives exactly one stop notice and one log line; without a refusal there is
    // neither.
    EXPECT_EQ(l->stopNotices, c.refuseFrom ? 1 : 0);
    EXPECT_EQ(log.appender().contains("Rendering stop requested by application callback."), c.refuseFrom != 0);
    r->removeAllListeners();
    l->release();
}

// At 44100 a block is 1764 bytes and at 8000 it is 320, rate / 50 two-byte samples each. At 44100
// the second buffer takes the 1480 left and 568 from a new block, and the third takes 1196 and 852
// from another, making four requests. At 8000 the leftovers run 64, 128, 192 and 256. Muted: the
// listener is never asked.
INSTANTIATE_TEST_SUITE_P(
    Cases, FillBufferTest,
    ::testing::Values(
        // 1764 direct + 284 staged; the next buffer starts with the 1480 left.
        FillCase{"rate44100", 44100, {2048, 2048, 2048}, false, 0, {2048, 2048, 2048}, {1764, 1764, 1764, 1764}},
        // Never a whole block: 320-byte blocks through the staging block;
        // the fifth buffer uses it up exactly, the sixth starts a fresh one.
        FillCase{"rate8000", 8000, {256, 256, 256, 256, 256, 256}, false, 0, {256, 256, 256, 256, 256, 256},
                 {320, 320, 320, 320, 320}},
        FillCase{"muted", 44100, {2048}, true, 0, {2048}, {}},
        // Refused at the direct request: nothing filled.
        FillCase{"refusedDirect", 44100, {2048}, false, 1, {0}, {1764}},
        // Refused at the staged block: the direct block counts.
        FillCase{"refusedStaged", 44100, {2048}, false, 2, {1764}, {1764, 1764}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RendererAudioTrack, StopEmptiesTheStagingBlockAndTheFormatIsFixed) {
    LogCapture log("zerevedivuzevor.RendererAudio_iOSAudioTrack");
    UniRef<RendererAudio_iOSAudioTrack> r(new RendererAudio_iOSAudioTrack("Default Playback", 8000));
    auto* l = new CountingListener;
    r->addListener(l);
    // The format is fixed at construction: a different rate is refused and the 8000 Hz 16-bit mono
    // format stays.
    EXPECT_FALSE(r->setAudioFormat(AudioFormat::pcm16Mono(16000)));
    EXPECT_EQ(r->getAudioFormat().sampleRate, 8000);
    EXPECT_EQ(r->getAudioFormat().bitRate, 8000 * 16);
    EXPECT_EQ(r->blockBytes(), 320);

    ASSERT_TRUE(r->handle_setStarted(true, 0));
    EXPECT_TRUE(log.appender().contains("Playback started."));
    char bytes[100] = {};
    EXPECT_EQ(r->write(bytes, sizeof bytes), 0);
    EXPECT_EQ(r->fifoContentSize(), 100);

    uint8_t out[100];
    // Asks the listener for one 320-byte block; 100 bytes go out and 220 stay staged.
    ASSERT_EQ(r->fillBuffer(out, 100), 100);  // 220 bytes left staged
    // The stop empties both the write fifo and the staging block.
    ASSERT_TRUE(r->handle_setStarted(false, 0));
    EXPECT_TRUE(log.appender().contains("Playback stopped."));
    EXPECT_EQ(r->fifoContentSize(), 0);
    // Nothing stale after the stop: a fresh block is asked for.
    ASSERT_EQ(r->fillBuffer(out, 100), 100);
    // The second 320-byte request shows the 220 staged bytes were dropped; without the stop they
    // would have filled this buffer with no new request.
    EXPECT_EQ(l->requests, (std::vector<int>{320, 320}));
    EXPECT_EQ(out[0], 64);  // 320 bytes into the counter
    r->removeAllListeners();
    l->release();
}

// Each enumerator lists one fixed device. Any index, including out-of-range and negative ones,
// creates that same device.
TEST(AudioEnumerators, NamesAndIndexRules) {
    MMEnumeratorCapturerAudio_iOSAudioRecord mics;
    EXPECT_STREQ(mics.getName().c_str(), "AudioRecord_iOS");
    EXPECT_EQ(mics.getDeviceCount(), 1);
    EXPECT_STREQ(mics.getDefaultDeviceName().c_str(), "Default Capture iOS");
    mics.refresh();  // the fixed name is listed once
    EXPECT_EQ(mics.getDeviceCount(), 1);
    for (int index : {0, 5, -1}) {
        UniRef<UniDevice> d(mics.createDevice(index));
        ASSERT_TRUE(d) << index;
        EXPECT_STREQ(d->getName().c_str(), "Default Capture iOS");
        EXPECT_STREQ(d->getClassName(), "CapturerAudio_iOSAudioRecord");
        auto* c = static_cast<CapturerAudio*>(d.get());
        EXPECT_EQ(c->getImplKind(), 7);
        EXPECT_EQ(c->getState(), Capturer::STATE_STOPPED);
        EXPECT_FALSE(c->handle_pause());
        EXPECT_EQ(c->getAudioFormatCount(), 1);
        EXPECT_EQ(c->getAudioFormat(3).encoding, AudioFormat::ENCODING_PCM);
    }

    MMEnumeratorRendererAudio_iOSAudioTrack speakers;
    EXPECT_STREQ(speakers.getName().c_str(), "AudioTrack");
    EXPECT_STREQ(speakers.getDefaultDeviceName().c_str(), "Default Playback");
    for (int index : {0, 7, -1}) {
        UniRef<UniDevice> d(speakers.createDevice(index));
        ASSERT_TRUE(d) << index;
        EXPECT_STREQ(d->getName().c_str(), "Default Playback");
        EXPECT_EQ(static_cast<Renderer*>(d.get())->getImplKind(), 6);
    }
}

// The devices on the layer's unit, driven period by period.
class AudioDevicesTest : public ::testing::Test {
protected:
    void SetUp() override {
        AudioIO::shared().reset();
        AudioSession::shared().reset();
        AudioIO::shared().setManualTick(true);
        // The microphone's start is refused in other application states (see the inactive test),
        // so each test begins active, and TearDown restores it.
        Application::shared().driveState(Application::STATE_ACTIVE);
    }
    void TearDown() override {
        AudioManager::sharedAudioManager()->stopAudioUnit();
        Application::shared().driveState(Application::STATE_ACTIVE);
        AudioIO::shared().reset();
        AudioSession::shared().reset();
    }
};

// The mutex guards samples against the callback while the test reads them. length / 2 counts
// 16-bit samples, so an odd trailing byte would be dropped.
struct CollectingListener : ListenerCapturer {
    std::mutex mutex;
    std::vector<int16_t> samples;
    void onCapturedData(Capturer*, const void* data, int length) override {
        std::lock_guard lock(mutex);
        auto* p = static_cast<const int16_t*>(data);
        samples.insert(samples.end(), p, p + length / 2);
    }
};

TEST_F(AudioDevicesTest, CaptureDeliversTheSourceAndTheRendererFeedsTheSink) {
    TempDir dir;
    const int rate = iOSHardwareCapabilities::getAudioSampleRate();
    // One second of a ramp at the device rate; the int16_t cast wraps it, and every sample differs
    // from its neighbour.
    std::vector<int16_t> wav(static_cast<size_t>(rate));
    for (size_t i = 0; i < wav.size(); ++i) wav[i] = int16_t(i * 7 - 3000);
    writeWav(dir / "in.wav", rate, wav);
    auto source = std::make_shared<WavFileSource>(dir / "in.wav");
    ASSERT_TRUE(source->isOpen());
    AudioIO::shared().setSource(source);
    auto sink = std::make_shared<RingBufferSink>();
    AudioIO::shared().setSink(sink);

    UniRef<RendererAudio_iOSAudioTrack> speaker(new RendererAudio_iOSAudioTrack("Default Playback"));
    auto* feeder = new CountingListener;
    speaker->addListener(feeder);
    UniRef<CapturerAudio_iOSAudioRecord> mic(new CapturerAudio_iOSAudioRecord("Default Capture iOS"));
    auto* heard = new CollectingListener;
    mic->addListener(heard);

    // Two starts build and start one unit.
    ASSERT_TRUE(mic->start(0));
    // The second start is a no-op: one start attempt and one live unit.
    ASSERT_TRUE(mic->start(0));
    EXPECT_EQ(mic->getState(), Capturer::STATE_RUNNING);
    EXPECT_EQ(AudioIO::shared().startAttempts().size(), 1u);
    EXPECT_EQ(AudioIO::shared().liveUnits(), 1);

    for (int i = 0; i < 5; ++i) AudioIO::shared().tick();
    {
        std::lock_guard lock(heard->mutex);
        ASSERT_GT(heard->samples.size(), 0u);
        ASSERT_LE(heard->samples.size(), wav.size());
        // Five ticks deliver only part of the file, so what was heard must match its beginning.
        EXPECT_TRUE(std::equal(heard->samples.begin(), heard->samples.end(), wav.begin()));
    }
    // The capture buffer always holds whole 16-bit samples.
    EXPECT_EQ(mic->bufferList().mBuffers[0].mDataByteSize % 2, 0u);
    // The listener's bytes, in order, reached the sink.
    std::vector<int16_t> played = sink->snapshot();
    ASSERT_GT(played.size(), 0u);
    const auto* bytes = reinterpret_cast<const uint8_t*>(played.data());
    // The speaker was never started, yet the feeder's counter bytes reached the sink in order: the
    // renderer is served on the unit the microphone started.
    for (size_t k = 0; k < played.size() * 2; ++k) ASSERT_EQ(bytes[k], uint8_t(k)) << k;

    // A muted microphone delivers silence.
    mic->setMute(true);
    size_t before;
    {
        std::lock_guard lock(heard->mutex);
        before = heard->samples.size();
    }
    AudioIO::shared().tick();
    {
        std::lock_guard lock(heard->mutex);
        // At least one new tick's worth arrived, and all of it is zero.
        ASSERT_GT(heard->samples.size(), before);
        for (size_t k = before; k < heard->samples.size(); ++k) ASSERT_EQ(heard->samples[k], 0);
    }

    ASSERT_TRUE(mic->stop(0));
    EXPECT_EQ(mic->getState(), Capturer::STATE_STOPPED);
    // Stopping the microphone tears the unit down even though the speaker still exists.
    EXPECT_EQ(AudioIO::shared().liveUnits(), 0);
    mic->removeAllListeners();
    speaker->removeAllListeners();
    // Listeners are released only after being removed from the devices.
    heard->release();
    feeder->release();
}

TEST_F(AudioDevicesTest, InactiveStartIsRefusedAndTheLateStartNotificationRepairsIt) {
    LogCapture log("zerevedivuzevor.CapturerAudio_iOSAudioRecord");
    UniRef<CapturerAudio_iOSAudioRecord> mic(new CapturerAudio_iOSAudioRecord("Default Capture iOS"));
    for (auto state : {Application::STATE_INACTIVE, Application::STATE_BACKGROUND}) {
        Application::shared().driveState(state);
        // start still reports success but leaves the device stopped and the unit unstarted, in
        // both the inactive and the background state.
        EXPECT_TRUE(mic->start(0));
        EXPECT_EQ(mic->getState(), Capturer::STATE_STOPPED);
        EXPECT_FALSE(AudioManager::sharedAudioManager()->isAudioUnitStarted());
    }
    EXPECT_TRUE(log.appender().contains("DEBUG|--> Not starting audio unit"));

    Application::shared().driveState(Application::STATE_ACTIVE);
    // Once active, the force-start notification starts the unit that the earlier start left
    // pending, and the microphone runs.
    NotificationCenter::defaultCenter().post(CapturerAudioHelper::kForceStartNotification);
    EXPECT_TRUE(AudioManager::sharedAudioManager()->isAudioUnitStarted());
    EXPECT_EQ(mic->getState(), Capturer::STATE_RUNNING);
    EXPECT_TRUE(log.appender().contains("DEBUG|--> Really starting audio unit"));
}

TEST_F(AudioDevicesTest, RenderErrorIsLoggedAndTheBufferStillDelivered) {
    LogCapture log("zerevedivuzevor.CapturerAudio_iOSAudioRecord");
    UniRef<CapturerAudio_iOSAudioRecord> mic(new CapturerAudio_iOSAudioRecord("Default Capture iOS"));
    auto* heard = new CollectingListener;
    mic->addListener(heard);
    ASSERT_TRUE(mic->start(0));
    // Makes the next render fail with this code, once.
    AudioIO::shared().failRenders(-10863, 1);
    AudioIO::shared().tick();
    // The failure is only a warning: the capture buffer still reaches the listener, as checked
    // below.
    EXPECT_TRUE(log.appender().contains("WARN |Error -10863 in recording call back (inNumberFrames*sizeof(UInt16): "));
    {
        std::lock_guard lock(heard->mutex);
        EXPECT_GT(heard->samples.size(), 0u);
    }
    mic->removeAllListeners();
    heard->release();
}

// Passes if the ticks after each destruction run without touching the freed device; the manager's
// pointer to it is cleared at once.
TEST_F(AudioDevicesTest, NoCallbackReachesADestroyedDevice) {
    UniRef<CapturerAudio_iOSAudioRecord> mic(new CapturerAudio_iOSAudioRecord("Default Capture iOS"));
    auto* speaker = new RendererAudio_iOSAudioTrack("Default Playback");
    ASSERT_TRUE(mic->start(0));
    AudioIO::shared().tick();
    speaker->release();  // gone while the unit runs
    EXPECT_EQ(AudioManager::sharedAudioManager()->renderer(), nullptr);
    AudioIO::shared().tick();
    mic.reset();
    EXPECT_EQ(AudioManager::sharedAudioManager()->capturer(), nullptr);
    AudioIO::shared().tick();
}

}  // namespace
