/*
 * Tests the audio layer beneath AudioManager: WAV, ring-buffer, loopback, sine and ALSA sources
 * and sinks, the I/O thread that moves one period at a time, and the error answers of the unit
 * calls. The fixture runs the layer on manual ticks. Each AudioIO::shared().tick() then delivers
 * one period of 640 frames to the recorder's input callback and asks the registered player for the
 * same amount of output. Sources and sinks are installed on the shared AudioIO before startCapture
 * builds and starts the unit. Two helpers read WAV data and measure tone power without going
 * through the code under test.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <numbers>
#include <random>
#include <string>

#include "base/tests/support/TempDir.h"
#include "base/tests/support/Wait.h"
#include "base/platform/hardware/iOSHardwareCapabilities.h"
#include "ios/platform/audio/AlsaDevice.h"
#include "ios/platform/audio/tests/support/AudioTestSupport.h"
#include "ios/platform/audio/tests/support/WavTestFiles.h"

namespace {

// A 16-bit mono WAV file written byte by byte, so the test knows every
// sample the source must give.
// The samples of a WAV file's data chunk, read from its bytes.
std::vector<int16_t> readWavData(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::string b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Chunks start after the 12-byte RIFF header. In the files writeWav makes, the 16-byte fmt
    // chunk ends at offset 36, so the data chunk header sits at 36 and the samples begin at 44.
    size_t pos = 12;
    while (pos + 8 <= b.size()) {
        // Chunk sizes are little-endian. The top byte is widened to uint32_t before the 24-bit
        // shift because a promoted int would overflow for bytes of 0x80 and above.
        uint32_t len = uint8_t(b[pos + 4]) | uint8_t(b[pos + 5]) << 8 | uint8_t(b[pos + 6]) << 16 |
                       uint32_t(uint8_t(b[pos + 7])) << 24;
        if (b.compare(pos, 4, "data") == 0) {
            // A data chunk whose stated length runs past the end of the file is clipped to the
            // bytes present, and an odd trailing byte is dropped.
            std::vector<int16_t> out(std::min<size_t>(len, b.size() - pos - 8) / 2);
            std::memcpy(out.data(), b.data() + pos + 8, out.size() * 2);
            return out;
        }
        // RIFF chunks are padded to an even length, so an odd size skips one extra byte.
        pos += 8 + len + (len & 1);
    }
    // A missing file, or one without a data chunk, gives an empty vector.
    return {};
}

// Goertzel power of one frequency, normalised by the length.
double tonePower(const std::vector<int16_t>& x, double freq, double rate) {
    // k is the Goertzel coefficient 2cos(2πf/rate). For 1000 Hz at 8000 Hz it is 2cos(π/4), about
    // 1.414.
    double k = 2 * std::cos(2 * std::numbers::pi * freq / rate), s1 = 0, s2 = 0;
    for (int16_t v : x) {
        double s = v + k * s1 - s2;
        s2 = s1;
        s1 = s;
    }
    // This is the squared magnitude at the end of the run. For a sine of amplitude A at freq over
    // N samples it is about (A·N/2)², so the result is about A²·N/4. An empty x divides zero by
    // zero.
    return (s1 * s1 + s2 * s2 - k * s1 * s2) / double(x.size());
}

class AudioLayerTest : public ::testing::Test {
protected:
    void SetUp() override {
        resetAudioLayer();
        iOSHardwareCapabilities::setDeviceModel(UniStr(""));  // 8000 Hz, 0.08 s: 640 frames a period
        // Manual ticks let the test decide when each period runs, and the empty sleep function
        // keeps waits inside the manager from blocking.
        AudioIO::shared().setManualTick(true);
        manager.setSleepFunction([](int64_t) {});
        // The recorder's callback renders through manager->audioUnit(), so this must be set before
        // the first tick.
        recorder.manager = &manager;
        manager.setCapturer(recorder.asCapturer());
    }
    void TearDown() override {
        // The unit is stopped, then the capturer and renderer are cleared, so the shared layer has
        // no running unit when it is reset for the next test.
        manager.stopAudioUnit();
        manager.setCapturer(nullptr);
        manager.setRenderer(nullptr, nullptr);
        resetAudioLayer();
    }
    void startCapture() {
        // Builds the unit with the recorder's input callback and starts it. The ASSERT only
        // returns from this helper, so a failed start does not end the calling test by itself.
        manager.setupAudioManager(&TestRecorder::callback);
        manager.startAudioUnit();
        ASSERT_TRUE(manager.isAudioUnitStarted());
    }

    TempDir dir;
    AudioManager manager;
    TestRecorder recorder;
};

TEST_F(AudioLayerTest, WavSourceReachesTheInputCallbackByteForByte) {
    // The fixed seed gives 1000 arbitrary samples, fewer than the 1920 that three periods take, so
    // the tail shows how the source behaves past its end.
    std::mt19937 rng(7);
    std::vector<int16_t> wav(1000);
    for (auto& s : wav) s = int16_t(rng());
    writeWav(dir / "in.wav", 8000, wav);

    for (bool loop : {false, true}) {
        SCOPED_TRACE(loop);
        // Each pass starts with an empty recording and a new unit, since the previous pass stopped
        // and disposed of its own.
        recorder.samples.clear();
        auto source = std::make_shared<WavFileSource>(dir / "in.wav", loop);
        ASSERT_TRUE(source->isOpen());
        EXPECT_EQ(source->sampleRate(), 8000);
        AudioIO::shared().setSource(source);
        startCapture();
        for (int i = 0; i < 3; ++i) AudioIO::shared().tick();
        ASSERT_EQ(recorder.samples.size(), 3 * 640u);
        for (size_t i = 0; i < recorder.samples.size(); ++i) {
            // Past sample 999 a looping source starts over and a non-looping one gives silence, so
            // sample 1500 must be wav[500] or 0.
            int16_t want = i < wav.size() ? wav[i] : loop ? wav[i % wav.size()] : 0;
            ASSERT_EQ(recorder.samples[i], want) << "sample " << i;
        }
        manager.stopAudioUnit();
    }
    // Opening a file that does not exist must report isOpen() false rather than throw.
    EXPECT_FALSE(WavFileSource(dir / "missing.wav").isOpen());
}

TEST_F(AudioLayerTest, RenderBlocksReachTheWavSink) {
    auto sink = std::make_shared<WavFileSink>(dir / "out.wav", 8000);
    ASSERT_TRUE(sink->isOpen());
    AudioIO::shared().setSink(sink);
    TestPlayer player;
    manager.setRenderer(player.asRenderer(), &TestPlayer::callback);
    startCapture();
    // Four periods give the player 4 x 640 = 2560 samples to write.
    for (int i = 0; i < 4; ++i) AudioIO::shared().tick();
    manager.stopAudioUnit();
    // The file is read back only after the sink is closed.
    sink->close();

    ASSERT_EQ(player.given.size(), 4 * 640u);
    // The data chunk must hold exactly the counter values the player produced, in order.
    EXPECT_EQ(readWavData(dir / "out.wav"), player.given);
    // Every buffer handed to the renderer must be 16-byte aligned.
    for (uintptr_t a : player.addresses) EXPECT_EQ(a % 16, 0u);
    // An outside reader agrees on the file.
    EXPECT_EQ(runShell("timeout 10 sox --i -r '" + (dir / "out.wav") + "' 2>&1"), "8000\n");
    EXPECT_EQ(runShell("timeout 10 sox --i -s '" + (dir / "out.wav") + "' 2>&1"), "2560\n");
    // What a call played is the user's alone.
    EXPECT_EQ(runShell("stat -c %a '" + (dir / "out.wav") + "'"), "600\n");
}

TEST_F(AudioLayerTest, LoopbackHearsWhatWasPlayedOnePeriodLater) {
    // The sink keeps what was played, and the loopback source reads it back as input.
    auto played = std::make_shared<RingBufferSink>();
    AudioIO::shared().setSink(played);
    AudioIO::shared().setSource(std::make_shared<LoopbackSource>(played));
    TestPlayer player;
    manager.setRenderer(player.asRenderer(), &TestPlayer::callback);
    startCapture();
    for (int i = 0; i < 3; ++i) AudioIO::shared().tick();
    ASSERT_EQ(recorder.samples.size(), 3 * 640u);
    // Capture in a tick sees only what earlier ticks played. The first period is therefore
    // silence, and each later sample is the one played 640 frames before it.
    for (size_t i = 0; i < 640; ++i) ASSERT_EQ(recorder.samples[i], 0);
    for (size_t i = 640; i < recorder.samples.size(); ++i) ASSERT_EQ(recorder.samples[i], player.given[i - 640]);

    // A ring of four frames, so a fifth write does not fit.
    RingBufferSink small(4);
    int16_t five[5] = {1, 2, 3, 4, 5};
    small.write(five, 5);
    // The overflow drops the newest sample, keeps 1 to 4 and counts one overflow.
    EXPECT_EQ(small.snapshot(), (std::vector<int16_t>{1, 2, 3, 4}));
    EXPECT_EQ(small.overflows(), 1u);
}

// The real audio I/O thread paces periods and carries a sine through.
TEST_F(AudioLayerTest, TheIOThreadCarriesASine) {
    // The real thread paces the periods itself, so the test waits on the recorder's count under
    // its mutex instead of ticking.
    AudioIO::shared().setManualTick(false);
    AudioIO::shared().setSource(std::make_shared<SineSource>(1000, 8000));
    startCapture();
    ASSERT_TRUE(waitFor([&] {
        std::lock_guard lock(recorder.mutex);
        return recorder.samples.size() >= 3 * 640;
    }));
    manager.stopAudioUnit();
    // Stopping leaves no unit running on the thread.
    EXPECT_EQ(AudioIO::shared().runningUnits(), 0);
    std::lock_guard lock(recorder.mutex);
    // The thread delivers only whole periods, so the count is a multiple of 640.
    EXPECT_EQ(recorder.samples.size() % 640, 0u);
    for (OSStatus s : recorder.statuses) EXPECT_EQ(s, noErr);
    double at1k = tonePower(recorder.samples, 1000, 8000);
    double at1k5 = tonePower(recorder.samples, 1500, 8000);
    // The 1 kHz tone must carry more than a thousand times the power found at 1.5 kHz.
    EXPECT_GT(at1k, 1000 * at1k5);
    // tonePower gives about A²·N/4, and dividing by N again leaves A²/4. This checks for an
    // amplitude of 16383.5, within 5% of A².
    EXPECT_NEAR(at1k / recorder.samples.size(), 0.25 * 16383.5 * 16383.5 , 0.05 * 16383.5 * 16383.5);
}

// What the unit answers to calls it cannot serve, from inside its input
// callback and outside.
struct Probe {
    AudioUnit unit = nullptr;
    std::vector<OSStatus> statuses;
    // Starts at 1, not null, so a zero after a tick shows that the render left the lent-buffer
    // request unfilled.
    uintptr_t allocated = 1;
    // Runs as the unit's input callback and tries five renders in a fixed order. The test compares
    // the five statuses in that order.
    static OSStatus callback(void* ctx, AudioUnitRenderActionFlags* f, const AudioTimeStamp* ts, uint32_t,
                             uint32_t frames, AudioBufferList*) {
        auto* self = static_cast<Probe*>(ctx);
        // Static and 16-byte aligned, it holds up to 2048 frames of 16-bit mono.
        alignas(16) static int16_t buf[4096];
        AudioBufferList l;
        l.mBuffers[0] = {1, frames * 2, buf};
        // Bus 0 is not the input element.
        self->statuses.push_back(AudioUnitRender(self->unit, f, ts, 0, frames, &l));
        // Asks for one frame more than the callback offers.
        self->statuses.push_back(AudioUnitRender(self->unit, f, ts, 1, frames + 1, &l));
        // The frame count is right, but the buffer is two bytes short.
        l.mBuffers[0].mDataByteSize = frames * 2 - 2;
        self->statuses.push_back(AudioUnitRender(self->unit, f, ts, 1, frames, &l));
        // Null data with zero size asks the unit to lend its own buffer, and mData afterwards
        // shows whether it did.
        l.mBuffers[0] = {1, 0, nullptr};
        self->statuses.push_back(AudioUnitRender(self->unit, f, ts, 1, frames, &l));
        self->allocated = reinterpret_cast<uintptr_t>(l.mBuffers[0].mData);
        l.mBuffers[0] = {1, frames * 2, buf};
        // A valid render into the static buffer.
        self->statuses.push_back(AudioUnitRender(self->unit, f, ts, 1, frames, &l));
        return noErr;
    }
};

TEST_F(AudioLayerTest, UnitCallsAnswerTheirErrors) {
    // An output description with a subtype other than voice processing, for which the layer finds
    // no component.
    AudioComponentDescription other{kAudioUnitType_Output, fourCharCode("rioc"), kAudioUnitManufacturer_Apple, 0, 0};
    EXPECT_EQ(AudioComponentFindNext(nullptr, &other), nullptr);
    AudioUnit none = nullptr;
    // A null component is refused and the out-parameter stays null.
    EXPECT_NE(AudioComponentInstanceNew(nullptr, &none), noErr);
    EXPECT_EQ(none, nullptr);

    AudioComponentDescription vpio{kAudioUnitType_Output, kAudioUnitSubType_VoiceProcessingIO,
                                   kAudioUnitManufacturer_Apple, 0, 0};
    AudioUnit unit = nullptr;
    ASSERT_EQ(AudioComponentInstanceNew(AudioComponentFindNext(nullptr, &vpio), &unit), noErr);
    // The fields in order are rate, format, flags, bytes per packet, frames per packet, bytes per
    // frame, channels, bits and reserved. Stereo has 2 channels in 4-byte frames, mono 1 channel
    // in 2-byte frames.
    AudioStreamBasicDescription stereo{8000, kAudioFormatLinearPCM, kAudioFormatFlagIsSignedInteger, 4, 1, 4, 2, 16, 0};
    AudioStreamBasicDescription mono{8000, kAudioFormatLinearPCM, kAudioFormatFlagIsSignedInteger, 2, 1, 2, 1, 16, 0};
    uint32_t one = 1;
    struct {
        AudioUnitPropertyID id;
        AudioUnitScope scope;
        AudioUnitElement element;
        const void* data;
        uint32_t size;
        OSStatus want;
    } cases[] = {
        {kAudioUnitProperty_StreamFormat, kAudioUnitScope_Output, 1, &stereo, sizeof stereo,
         kAudioUnitErr_FormatNotSupported},
        {kAudioUnitProperty_StreamFormat, kAudioUnitScope_Output, 1, &mono, 3, kAudioUnitErr_InvalidParameter},
        {kAudioUnitProperty_StreamFormat, kAudioUnitScope_Global, 1, &mono, sizeof mono, kAudioUnitErr_InvalidScope},
        {kAudioOutputUnitProperty_EnableIO, kAudioUnitScope_Input, 2, &one, sizeof one, kAudioUnitErr_InvalidElement},
        {kAudioOutputUnitProperty_EnableIO, kAudioUnitScope_Output, 1, &one, sizeof one, kAudioUnitErr_InvalidScope},
        {9999, kAudioUnitScope_Global, 0, &one, sizeof one, kAudioUnitErr_InvalidProperty},
        {kAudioOutputUnitProperty_EnableIO, kAudioUnitScope_Input, 1, &one, sizeof one, noErr},
        {kAudioUnitProperty_StreamFormat, kAudioUnitScope_Output, 1, &mono, sizeof mono, noErr},
    };
    // Each case is checked on its own, with the rejected ones first and the two valid settings
    // last so the unit stays usable. Only mono is accepted, a 3-byte size is a bad parameter,
    // formats belong on the Output scope, EnableIO takes element 1 on the Input scope, and 9999 is
    // no property.
    for (const auto& c : cases)
        EXPECT_EQ(AudioUnitSetProperty(unit, c.id, c.scope, c.element, c.data, c.size), c.want) << c.id;

    Probe probe;
    probe.unit = unit;
    AURenderCallbackStruct cb{&Probe::callback, &probe};
    // Installs Probe as the input callback, with the probe as its context.
    ASSERT_EQ(AudioUnitSetProperty(unit, kAudioOutputUnitProperty_SetInputCallback, kAudioUnitScope_Global, 1, &cb,
                                   sizeof cb),
              noErr);
    int16_t buf[640];
    AudioBufferList l;
    l.mBuffers[0] = {1, sizeof buf, buf};
    // Rendering outside the input callback is refused.
    EXPECT_EQ(AudioUnitRender(unit, nullptr, nullptr, 1, 640, &l), kAudioUnitErr_CannotDoInCurrentContext);

    ASSERT_EQ(AudioOutputUnitStart(unit), noErr);
    // Once the unit has started, its format can no longer be changed.
    EXPECT_EQ(AudioUnitSetProperty(unit, kAudioUnitProperty_StreamFormat, kAudioUnitScope_Output, 1, &mono,
                                   sizeof mono),
              kAudioUnitErr_CannotDoInCurrentContext);
    // One injected failure. The statuses show it lands on the fourth render, the first that passes
    // the checks, while the three rejected calls do not use it up.
    AudioIO::shared().failRenders(kAudioSessionErrorUnspecified, 1);
    AudioIO::shared().tick();
    EXPECT_EQ(probe.statuses,
              (std::vector<OSStatus>{kAudioUnitErr_InvalidElement, kAudioUnitErr_TooManyFramesToProcess,
                                     kAudioUnitErr_TooManyFramesToProcess, kAudioSessionErrorUnspecified, noErr}));
    EXPECT_EQ(probe.allocated, 0u) << "a failed render leaves the buffer alone";
    probe.statuses.clear();
    // The fault is spent, so the lent-buffer render now succeeds and supplies an aligned buffer of
    // the unit's own.
    AudioIO::shared().tick();
    EXPECT_EQ(probe.statuses[3], noErr);
    EXPECT_NE(probe.allocated, 0u) << "should-allocate-buffer lends the unit's own";
    EXPECT_EQ(probe.allocated % 16, 0u);
    EXPECT_EQ(AudioOutputUnitStop(unit), noErr);
    EXPECT_EQ(AudioComponentInstanceDispose(unit), noErr);
    // Disposing of the last unit leaves none alive.
    EXPECT_EQ(AudioIO::shared().liveUnits(), 0);
}

TEST_F(AudioLayerTest, InjectedMisalignmentHitsOneRenderBuffer) {
    TestPlayer player;
    manager.setRenderer(player.asRenderer(), &TestPlayer::callback);
    startCapture();
    // One injected misalignment: the next render buffer sits 2 bytes past a 16-byte boundary, and
    // the one after is aligned again.
    AudioIO::shared().misalignRenderBuffers(1);
    AudioIO::shared().tick();
    AudioIO::shared().tick();
    // Each tick renders one buffer, so two ticks give two addresses.
    ASSERT_EQ(player.addresses.size(), 2u);
    EXPECT_EQ(player.addresses[0] % 16, 2u);
    EXPECT_EQ(player.addresses[1] % 16, 0u);
}

#ifdef VORLIX_ALSA
// ALSA's null device stands for a card on machines without one.
TEST_F(AudioLayerTest, AlsaSourceAndSinkCarryTheUnitsAudio) {
    // Opened at 8000 Hz, the rate the default model gives.
    auto source = std::make_shared<AlsaSource>(8000, "null");
    auto sink = std::make_shared<AlsaSink>(8000, "null");
    ASSERT_TRUE(source->isOpen());
    ASSERT_TRUE(sink->isOpen());
    // An unknown device name fails to open.
    EXPECT_FALSE(AlsaSink(8000, "no-such-card").isOpen());
    AudioIO::shared().setSource(source);
    AudioIO::shared().setSink(sink);
    TestPlayer player;
    manager.setRenderer(player.asRenderer(), &TestPlayer::callback);
    startCapture();
    AudioIO::shared().tick();
    // One tick moves one period through both devices: 640 captured frames and one render call.
    EXPECT_EQ(recorder.samples.size(), 640u);
    EXPECT_EQ(player.calls, 1);
}
#endif

}  // namespace
