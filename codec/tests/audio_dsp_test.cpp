/*
 * Drives AudioDSP through a recording listener and checks how it gathers pushed samples into
 * blocks of the transform's length. It checks that each block and its spectrum go to the listener
 * and that addSamples returns what the listener returned. Stored samples are dropped when the
 * sample rate really changes or the DSP is disabled. Nothing reaches the listener while the DSP is
 * disabled or has no listener.
 */
#include <gtest/gtest.h>

#include <vector>

#include "base/core/UniRef.h"
#include "codec/audio/AudioDSP.h"

namespace {

// Keeps a copy of every block it is handed. Its fixed return of 7 lets the tests see that
// addSamples passes the listener's result back.
struct Recorder : AudioDSPListener {
    struct Block {
        std::vector<int16_t> samples;
        int spectrumCount;
        float firstValue;
    };
    std::vector<Block> blocks;
    int onAudioBlock(AudioDSP*, const int16_t* samples, int sampleCount, const float* spectrum,
                     int spectrumCount) override {
        // Only the first spectrum value is kept; with SumTransform it is the block's sum.
        blocks.push_back({std::vector<int16_t>(samples, samples + sampleCount), spectrumCount, spectrum[0]});
        return 7;
    }
};

// A transform of length 4 whose spectrum's first value is the block's sum,
// so that what is stored shows.
struct SumTransform : FFTReal {
    // The base is built with 2 and the length is then forced to 4, so blocks are four samples long
    // whatever FFTReal(2) would report.
    SumTransform() : FFTReal(2) { m_length = 4; }
    int transform(const int16_t* in, float* out) override {
        out[0] = 0;
        for (int i = 0; i < 4; ++i) out[0] += in[i];
        return 0;
    }
};

}  // namespace

TEST(AudioDSP, EmptyTransformHandsOutAnEmptyBlockPerCallWhileEnabled) {
    // A plain FFTReal reports length 0. With it the default DSP makes one block per enabled call,
    // with no samples and a spectrum count of 2.
    EXPECT_EQ(FFTReal(10).getLength(), 0);
    UniRef<AudioDSP> dsp(new AudioDSP(32000));
    Recorder rec;
    dsp->setListener(&rec);
    std::vector<int16_t> pcm(640, 100);

    EXPECT_EQ(dsp->addSamples(pcm.data(), 640), 0);
    EXPECT_TRUE(rec.blocks.empty()) << "disabled: ignored";

    dsp->setEnabled(true);
    // Each 640-sample call yields exactly one block.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(dsp->addSamples(pcm.data(), 640), 7);
    ASSERT_EQ(rec.blocks.size(), 3u);
    for (const auto& b : rec.blocks) {
        EXPECT_TRUE(b.samples.empty());
        EXPECT_EQ(b.spectrumCount, 2);
    }
    // Without a listener calls are ignored as well and return 0.
    dsp->setListener(nullptr);
    EXPECT_EQ(dsp->addSamples(pcm.data(), 640), 0);
    EXPECT_EQ(rec.blocks.size(), 3u);
}

TEST(AudioDSP, BlocksOfTheTransformLengthAndDiscardOnRateOrStateChange) {
    UniRef<AudioDSP> dsp(new AudioDSP(32000, new SumTransform()));
    Recorder rec;
    dsp->setListener(&rec);
    dsp->setEnabled(true);
    const int16_t one[3] = {1, 1, 1}, ten[3] = {10, 10, 10};

    // Three of the four samples a block needs: stored, no block yet.
    dsp->addSamples(one, 3);
    EXPECT_TRUE(rec.blocks.empty());
    dsp->setSampleRate(32000);  // no change: kept
    dsp->addSamples(ten, 1);
    ASSERT_EQ(rec.blocks.size(), 1u);
    // The fourth sample completes {1,1,1,10}, whose sum is 13. The expected spectrum count of 6
    // is, like the 2 above, two more than the length.
    EXPECT_EQ(rec.blocks[0].samples, (std::vector<int16_t>{1, 1, 1, 10}));
    EXPECT_EQ(rec.blocks[0].spectrumCount, 6);
    EXPECT_EQ(rec.blocks[0].firstValue, 13.0f);

    struct Change {
        const char* what;
        void (*apply)(AudioDSP*);
    } changes[] = {
        {"rate 32000 -> 16000", [](AudioDSP* d) { d->setSampleRate(16000); }},
        {"disabled and enabled", [](AudioDSP* d) { d->setEnabled(false); d->setEnabled(true); }},
    };
    // After each change the three stored samples are gone. So one ten plus three more tens make
    // the next block, of sum 4 × 10 = 40.
    for (const auto& c : changes) {
        SCOPED_TRACE(c.what);
        rec.blocks.clear();
        dsp->addSamples(one, 3);
        c.apply(dsp.get());
        dsp->addSamples(ten, 1);
        EXPECT_TRUE(rec.blocks.empty()) << "the three stored samples were discarded";
        dsp->addSamples(ten, 3);
        ASSERT_EQ(rec.blocks.size(), 1u);
        EXPECT_EQ(rec.blocks[0].firstValue, 40.0f);
    }

    // A large call grows the FIFO; the block is its first samples and the
    // rest is discarded with it.
    rec.blocks.clear();
    std::vector<int16_t> big(1000);
    for (int i = 0; i < 1000; ++i) big[i] = static_cast<int16_t>(i);
    dsp->addSamples(big.data(), 1000);
    ASSERT_EQ(rec.blocks.size(), 1u);
    EXPECT_EQ(rec.blocks[0].samples, (std::vector<int16_t>{0, 1, 2, 3}));
    // Only these three samples are stored now, so no block comes: the 996 samples after the first
    // block were not kept.
    dsp->addSamples(ten, 3);
    EXPECT_EQ(rec.blocks.size(), 1u);
}
