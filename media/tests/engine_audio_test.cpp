/*
 * Exercises the multi-line audio engine. Lines are created on demand. Audio captured on one line
 * goes into a jitter buffer (the "mix slot") on every other line that has a renderer, resampled
 * once per distinct renderer rate. Each line mixes its slots with saturation into render output.
 * The Engine fixture owns the engine and the test devices and wraps setup, capture delivery and
 * reading back a slot. Most tests drive capture and mixing by hand with devices that are not
 * started; the last one runs real device threads and analyses the tone that is played.
 */
#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "../../base/tests/support/LogCapture.h"
#include "../../base/tests/support/Wait.h"
#include "../../codec/tests/support/AudioProbe.h"
#include "codec/audio/AudioJitterBuffer.h"
#include "media/EngineAudio.h"
#include "media/EngineAudioLine.h"
#include "media/tests/support/devices/TestDevices.h"

namespace {

// Wraps a freshly allocated object with UniRef::adopt, as every new object in these tests is
// wrapped.
template <class T>
UniRef<T> make(T* p) {
    return UniRef<T>::adopt(p);
}

struct Engine {
    // Declared first, so the engine is destroyed after the renderers and capturers declared below
    // it.
    UniRef<EngineAudio> engine = make(new EngineAudio());
    std::vector<UniRef<TestRendererAudio>> renderers;
    std::vector<UniRef<TestCapturerAudio>> capturers;

    // A renderer (not started: the test pulls) on line index.
    void renderer(int index, int rate) {
        renderers.push_back(make(new TestRendererAudio("spk", rate)));
        // A failed ASSERT here returns only from this helper, not from the calling test.
        ASSERT_TRUE(engine->setLineRenderer(index, renderers.back().get()));
    }
    // A capturer at rate on line index (not started: the test delivers).
    TestCapturerAudio* capturer(int index, int rate) {
        capturers.push_back(make(new TestCapturerAudio("mic", rate, 1000)));
        engine->setLineCapturer(index, capturers.back().get());
        return capturers.back().get();
    }
    void capture(int index, Capturer* c, const std::vector<int16_t>& s) {
        // The length is in bytes: two per int16_t sample.
        engine->onLineCapturedData(index, c, s.data(), int(s.size() * 2));
    }
    // Passes false to getLine, so the line must already exist; slot(line, source) is the buffer of
    // audio from line source queued for line line.
    AudioJitterBuffer* slot(int line, int source) { return engine->getLine(line, false)->getMixSlot(source); }
    // Everything queued in a jitter buffer (once it has recovered).
    std::vector<int16_t> drain(int line, int source) {
        AudioJitterBuffer* jb = slot(line, source);
        // A missing slot yields an empty vector rather than a failure.
        std::vector<int16_t> out(jb ? jb->getAvailable() : 0);
        if (jb) jb->get(out.data(), int(out.size()));
        return out;
    }
};

// Consecutive values starting at first, e.g. ramp(3, 400) is 400, 401, 402. Distinct samples let
// comparisons catch loss or reordering.
std::vector<int16_t> ramp(int n, int first = 1) {
    std::vector<int16_t> s(n);
    std::iota(s.begin(), s.end(), static_cast<int16_t>(first));
    return s;
}

TEST(EngineAudioTest, LinesOnDemand) {
    Engine e;
    EXPECT_EQ(e.engine->getLineCount(), EngineAudio::kInitialLines);
    // A negative index is refused even when creation is asked for.
    EXPECT_EQ(e.engine->getLine(-1, true), nullptr);
    EXPECT_EQ(e.engine->getLine(3, false), nullptr);
    // Creating index 25 brings the line count to 26, so every index up to 25 is then valid.
    EngineAudioLine* l25 = e.engine->getLine(25, true);
    ASSERT_NE(l25, nullptr);
    EXPECT_EQ(l25->getIndex(), 25);
    EXPECT_EQ(e.engine->getLine(25, false), l25);
    EXPECT_EQ(e.engine->getLineCount(), 26);
    // A pair is valid only when both indexes fall inside the current line count.
    EXPECT_TRUE(e.engine->isValidLinePair(0, 25));
    EXPECT_FALSE(e.engine->isValidLinePair(0, 26));
    EXPECT_FALSE(e.engine->isValidLinePair(-1, 0));

    // Every per-line setter and query rejects a negative index.
    EXPECT_FALSE(e.engine->setLineCapturer(-1, nullptr));
    EXPECT_FALSE(e.engine->setLineRenderer(-1, nullptr));
    EXPECT_EQ(e.engine->getLineRenderer(-1), nullptr);
    EXPECT_FALSE(e.engine->setLineEncoder(-1, nullptr));
    EXPECT_FALSE(e.engine->isLineAECRecording(-1));
    EXPECT_FALSE(e.engine->setAudioDecoderFromLine(-1));
    EXPECT_TRUE(e.engine->setAudioDecoderFromLine(2));
    EXPECT_EQ(e.engine->getLine(0, false)->getAudioDecoderFromLine(2), nullptr);

    EXPECT_FALSE(e.engine->hasOtherLineWithRenderer(0));
    e.renderer(0, 16000);
    EXPECT_FALSE(e.engine->hasOtherLineWithRenderer(0));
    EXPECT_TRUE(e.engine->hasOtherLineWithRenderer(1));
    e.capturer(1, 16000);
    EXPECT_TRUE(e.engine->hasOtherLineWithCapturer(0));
    EXPECT_FALSE(e.engine->hasOtherLineWithCapturer(1));
    RendererAudio* r = e.engine->getLineRenderer(0);
    EXPECT_EQ(r, e.renderers[0].get());
    // The pointer returned by getLineRenderer is released here, so it is expected to come back
    // with a reference attached.
    r->release();
}

// The two-line example: line 0 plays at 16 kHz, line 1 at 8 kHz.
TEST(EngineAudioTest, DeliversToOtherLinesAtTheirRate) {
    Engine e;
    e.renderer(0, 16000);
    e.renderer(1, 8000);
    TestCapturerAudio* remote = e.capturer(1, 16000);
    TestCapturerAudio* mic = e.capturer(0, 16000);

    const std::vector<int16_t> a = ramp(320), b = ramp(320, 400);
    e.capture(1, remote, a);
    e.capture(1, remote, b);
    EXPECT_EQ(e.slot(1, 1), nullptr);  // a line never hears itself
    ASSERT_NE(e.slot(0, 1), nullptr);
    EXPECT_EQ(e.slot(0, 1)->getSampleRate(), 16000);
    // Slot names read source->destination.
    EXPECT_STREQ(e.slot(0, 1)->getName().c_str(), "jb-Mix-1->0");
    std::vector<int16_t> both = a;
    both.insert(both.end(), b.begin(), b.end());
    // Two 320-sample captures arrive back to back with nothing changed.
    EXPECT_EQ(e.drain(0, 1), both);  // unresampled

    // The other way: 320 samples become 160 at 8 kHz.
    const std::vector<int16_t> tone = audio_probe::sine(16000, 1000, 320, 8000);
    e.capture(0, mic, tone);
    ASSERT_NE(e.slot(1, 0), nullptr);
    EXPECT_EQ(e.slot(1, 0)->getSampleRate(), 8000);
    EXPECT_EQ(e.slot(1, 0)->getFillMs(), 20);
    EXPECT_EQ(e.engine->getLine(0, false)->getResamplerCount(), 1);
    EXPECT_EQ(e.engine->getLine(1, false)->getResamplerCount(), 0);
}

// Three renderers (16, 16 and 8 kHz) and a fourth line capturing at 48 kHz:
// two resamplings per capture, the same block for both 16 kHz lines.
TEST(EngineAudioTest, ResamplesOncePerRate) {
    Engine e;
    e.renderer(0, 16000);
    e.renderer(1, 16000);
    e.renderer(2, 8000);
    TestCapturerAudio* c = e.capturer(3, 48000);
    const std::vector<int16_t> tone = audio_probe::sine(48000, 1000, 4800, 8000);
    // Ten captures of 480 samples at 48 kHz, each 10 ms, 100 ms in all.
    for (int at = 0; at < 4800; at += 480)
        e.capture(3, c, std::vector<int16_t>(tone.begin() + at, tone.begin() + at + 480));
    EXPECT_EQ(e.engine->getLine(3, false)->getResamplerCount(), 2);
    const std::vector<int16_t> l0 = e.drain(0, 3), l1 = e.drain(1, 3), l2 = e.drain(2, 3);
    // 100 ms is 1600 samples at 16 kHz and 800 samples at 8 kHz.
    EXPECT_EQ(l0.size(), 1600u);
    // Both 16 kHz lines receive the very same resampled block.
    EXPECT_EQ(l0, l1);
    EXPECT_EQ(l2.size(), 800u);
    // The tone has to survive resampling with a signal-to-noise ratio above 30 dB at both rates.
    EXPECT_GT(audio_probe::toneSnrDb(l2, 200, 500, 1000, 8000), 30);
    EXPECT_GT(audio_probe::toneSnrDb(l0, 400, 1000, 1000, 16000), 30);

    // setLineCapturer resets the line's resamplers.
    e.engine->setLineCapturer(3, c);
    EXPECT_EQ(e.engine->getLine(3, false)->getResamplerCount(), 0);
}

// At 16 kHz both ways the scratch takes 19200 bytes: 25000 bytes go out as
// 9600 samples then 2900 (the jitter buffer keeps 7999 of the first).
TEST(EngineAudioTest, LongCapturesGoInPieces) {
    Engine e;
    LogCapture jbLog("zuvodevadevirov.AudioJitterBuffer");
    e.renderer(0, 16000);
    TestCapturerAudio* c = e.capturer(1, 16000);
    // 12500 samples are 25000 bytes. The 19200-byte scratch sends 9600 samples first; the jitter
    // buffer drops 1601 of them and keeps 7999. It then drops all of the remaining 2900.
    e.capture(1, c, ramp(12500));
    EXPECT_TRUE(jbLog.appender().contains("jb-Mix-1->0: AudioJitterBuffer: FIFO reached maxDelay. Discarding 1601 samples."));
    EXPECT_TRUE(jbLog.appender().contains("jb-Mix-1->0: AudioJitterBuffer: FIFO reached maxDelay. Discarding 2900 samples."));
    // The kept samples are the earliest ones, 1 through 7999.
    EXPECT_EQ(e.drain(0, 1), ramp(7999));
}

// A capture rate of 0 cannot be distributed: dropped, logged once per line.
TEST(EngineAudioTest, DropsCapturesWithoutARate) {
    Engine e;
    LogCapture log("EngineAudio");
    e.renderer(0, 16000);
    // A capture rate of 0 leaves nothing to resample from, so the line's audio cannot be
    // distributed.
    TestCapturerAudio* c = e.capturer(1, 0);
    e.capture(1, c, ramp(160));
    e.capture(1, c, ramp(160));
    EXPECT_EQ(e.slot(0, 1), nullptr);
    int lines = 0;
    // Two captures produce only one "cannot distribute" log line.
    for (const auto& l : log.appender().lines()) lines += l.find("cannot distribute") != std::string::npos;
    EXPECT_EQ(lines, 1);
    // No line with a renderer: nothing happens at all.
    Engine lonely;
    TestCapturerAudio* mic = lonely.capturer(0, 16000);
    lonely.capture(0, mic, ramp(160));
    EXPECT_EQ(lonely.engine->getLine(0, false)->getMixSlot(0), nullptr);
}

TEST(EngineAudioTest, SaturatingMix) {
    struct Case {
        int16_t a, b, sum;
    } cases[] = {{30000, 10000, 32767}, {-30000, -10000, -32768}, {20000, -5000, 15000}, {32767, -32768, -1}};
    for (const Case& c : cases) {
        Engine e;
        e.renderer(0, 8000);
        EngineAudioLine* line = e.engine->getLine(0, false);
        const std::vector<int16_t> a(320, c.a), b(320, c.b);
        // 640 bytes are 320 samples, 40 ms at 8 kHz, from two different source lines.
        line->putMixData(1, 8000, a.data(), 640);
        line->putMixData(2, 8000, b.data(), 640);
        std::vector<int16_t> out(160, 0);
        // The mix length is in bytes: 320 bytes fill the 160 samples of out. Both the first and
        // the last sample are checked.
        ASSERT_TRUE(line->mix(nullptr, out.data(), 320, 0));
        EXPECT_EQ(out[0], c.sum) << c.a << " + " << c.b;
        EXPECT_EQ(out[159], c.sum) << c.a << " + " << c.b;
    }
}

TEST(EngineAudioTest, StarvationFillsSilence) {
    Engine e;
    LogCapture log("EngineAudioLine");
    e.renderer(0, 8000);
    EngineAudioLine* line = e.engine->getLine(0, false);

    // No jitter buffer yet: the buffer stays as the renderer cleared it.
    std::vector<int16_t> out(320, 5);
    EXPECT_TRUE(line->mix(nullptr, out.data(), 640, 0));
    EXPECT_EQ(out, std::vector<int16_t>(320, 5));

    // 420 samples are queued. The first 320-sample mix takes 1 to 320. The second gets 321 to 420,
    // the other 220 samples are filled with zeros, a starvation line is logged and the buffer
    // enters recovery.
    const std::vector<int16_t> s = ramp(420);
    line->putMixData(1, 8000, s.data(), 840);
    ASSERT_TRUE(line->mix(nullptr, out.data(), 640, 0));
    EXPECT_EQ(out[319], 320);
    ASSERT_TRUE(line->mix(nullptr, out.data(), 640, 0));
    EXPECT_EQ(out[0], 321);
    EXPECT_EQ(out[99], 420);
    EXPECT_EQ(std::vector<int16_t>(out.begin() + 100, out.end()), std::vector<int16_t>(220, 0));
    EXPECT_TRUE(log.appender().contains("EngineAudioLine[0]: auLine[1] JB starvation. Filled 100/320 samples."));
    EXPECT_TRUE(line->getMixSlot(1)->isRecovering());

    // Without a renderer a render request answers false.
    e.engine->setLineRenderer(0, nullptr);
    EXPECT_FALSE(line->mix(nullptr, out.data(), 640, 0));
    EXPECT_EQ(line->getMixSlot(1), nullptr);  // a renderer change drops the buffers
}

TEST(EngineAudioTest, SourceRateChangeAndDetach) {
    Engine e;
    e.renderer(0, 16000);
    e.renderer(1, 16000);
    EngineAudioLine* line = e.engine->getLine(0, false);
    const std::vector<int16_t> s = ramp(320);
    line->putMixData(1, 16000, s.data(), 640);
    AudioJitterBuffer* first = line->getMixSlot(1);
    ASSERT_NE(first, nullptr);
    // The same source at a new rate replaces the slot. 320 bytes at 8 kHz are 160 samples, exactly
    // 20 ms, so none of the earlier 16 kHz audio is left.
    line->putMixData(1, 8000, s.data(), 320);
    ASSERT_NE(line->getMixSlot(1), nullptr);
    EXPECT_EQ(line->getMixSlot(1)->getSampleRate(), 8000);
    EXPECT_EQ(line->getMixSlot(1)->getFillMs(), 20);  // the old content is gone

    // Line 2's capturer leaves: its buffers go from every other line.
    TestCapturerAudio* c = e.capturer(2, 16000);
    e.capture(2, c, s);
    ASSERT_NE(e.slot(0, 2), nullptr);
    ASSERT_NE(e.slot(1, 2), nullptr);
    // The engine is the capturer's single listener and unregisters when the capturer is detached.
    EXPECT_EQ(c->getListenerCount(), 1);
    EXPECT_TRUE(e.engine->setLineCapturer(2, nullptr));
    EXPECT_EQ(e.slot(0, 2), nullptr);
    EXPECT_EQ(e.slot(1, 2), nullptr);
    // Slots fed by other sources stay in place.
    EXPECT_NE(line->getMixSlot(1), nullptr);
    EXPECT_EQ(c->getListenerCount(), 0);

    // resetLineAudio empties the buffers and keeps them.
    e.engine->resetLineAudio(0);
    EXPECT_EQ(line->getMixSlot(1)->getFillMs(), 0);
}

TEST(EngineAudioTest, EchoCancellingSettingsOnly) {
    Engine e;
    LogCapture log("EngineAudioLine");
    e.engine->setAECDumpFolder(UniPath("/tmp/dumps"));
    e.renderer(1, 16000);
    e.engine->setLineAEC(1, true, "aec=on");
    // Enabling AEC with settings creates the handler and logs it. Recording still reports false,
    // and the line reset does not log an AEC reset.
    EXPECT_TRUE(log.appender().contains("Creating AECHandler"));
    EXPECT_TRUE(e.engine->getLine(1, false)->isAECEnabled());
    e.engine->setLineAECOption(1, true);
    e.engine->setLineAECRecording(1, true);
    EXPECT_FALSE(e.engine->isLineAECRecording(1));
    EXPECT_TRUE(e.engine->setLineEncoder(1, nullptr));
    e.engine->resetLineAudio(1);
    EXPECT_FALSE(log.appender().contains("resetting AEC"));
    EXPECT_EQ(e.renderers[0]->getEchoCanceller(), nullptr);
}

// Real devices on their own threads: a 16 kHz microphone on line 1 is
// heard by a started 8 kHz speaker on line 0 as a 1 kHz tone.
TEST(EngineAudioTest, RealDevicesEndToEnd) {
    Engine e;
    e.renderer(0, 8000);
    TestCapturerAudio* mic = e.capturer(1, 16000);
    ASSERT_TRUE(mic->start(1000));
    ASSERT_TRUE(e.renderers[0]->handle_setStarted(true, 0));
    std::vector<int16_t> played;
    // Polls until the last 800 played samples (100 ms at 8 kHz) hold more than 200 with magnitude
    // above 1000, i.e. the tone has reached the speaker.
    ASSERT_TRUE(waitFor([&] {
        const std::vector<int16_t> more = e.renderers[0]->takePlayed();
        played.insert(played.end(), more.begin(), more.end());
        int sounding = 0;
        // The window start clamps to 0 while fewer than 800 samples have been played.
        for (size_t i = played.size() > 800 ? played.size() - 800 : 0; i < played.size(); ++i)
            sounding += std::abs(played[i]) > 1000;
        return played.size() >= 800 && sounding > 200;
    }));
    e.renderers[0]->handle_setStarted(false, 0);
    mic->stop(1000);
    const int n = 800;
    const int16_t* tail = played.data() + played.size() - n;
    // Over the last 800 samples, the energy at 1000 Hz must be more than ten times the energy at
    // 2000 Hz.
    EXPECT_GT(audio_probe::goertzel(tail, n, 1000, 8000), 10 * audio_probe::goertzel(tail, n, 2000, 8000));
}

}  // namespace
