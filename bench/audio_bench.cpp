// The audio path per 10 ms block, each beside what one would write or pick
// instead: G.711 against plain lookup tables, the resampler against
// libswresample, the engine's mix against a bare saturating add, and the
// jitter buffer against a bare FIFO of the same size.
#include <benchmark/benchmark.h>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <cmath>
#include <cstdint>
#include <vector>

#include "base/containers/FifoBuffer.h"
#include "codec/audio/AudioJitterBuffer.h"
#include "codec/audio/AudioResampler.h"
#include "codec/audio/CodecG711.h"
#include "codec/audio/DecoderG711.h"
#include "media/EngineAudioLine.h"
#include "media/Renderer.h"

namespace {

// A 1 kHz sine at amplitude 8000, so no sample exceeds 8000 in magnitude at any rate.
std::vector<int16_t> tone(int rate, int count) {
    std::vector<int16_t> s(count);
    for (int i = 0; i < count; ++i) s[i] = static_cast<int16_t>(8000 * std::sin(2 * M_PI * 1000.0 * i / rate));
    return s;
}

// ---- G.711: 160-sample frames ------------------------------------------------

void BM_G711U_Decode_Ours(benchmark::State& state) {
    DecoderG711U dec;
    std::vector<uint8_t> in(160);
    // Multiplying by 7 and truncating to 8 bits spreads the 160 inputs over many different codes.
    for (int i = 0; i < 160; ++i) in[i] = static_cast<uint8_t>(i * 7);
    std::vector<int16_t> out(160);
    for (auto _ : state) {
        // 320 is the output size in bytes: 160 samples of 16 bits.
        benchmark::DoNotOptimize(dec.decode(in.data(), 160, reinterpret_cast<uint8_t*>(out.data()), 320));
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_G711U_Decode_Ours);

void BM_G711U_Decode_PlainTable(benchmark::State& state) {
    int16_t table[256];
    std::vector<uint8_t> all(256);
    for (int i = 0; i < 256; ++i) all[i] = static_cast<uint8_t>(i);
    // The table is filled once by decoding all 256 codes, so the timed loop does a bare index per
    // sample.
    CodecG711::decodeULaw(all.data(), table, 256);
    std::vector<uint8_t> in(160);
    for (int i = 0; i < 160; ++i) in[i] = static_cast<uint8_t>(i * 7);
    std::vector<int16_t> out(160);
    for (auto _ : state) {
        for (int i = 0; i < 160; ++i) out[i] = table[in[i]];
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_G711U_Decode_PlainTable);

void BM_G711U_Encode_Ours(benchmark::State& state) {
    const std::vector<int16_t> in = tone(8000, 160);
    std::vector<uint8_t> out(160);
    for (auto _ : state) {
        benchmark::DoNotOptimize(CodecG711::encodeULaw(in.data(), out.data(), 160, CodecG711::kClip,
                                                       CodecG711::kULawBias));
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_G711U_Encode_Ours);

// A 64 KiB table of every sample's code: the fastest plain alternative.
void BM_G711U_Encode_PlainTable(benchmark::State& state) {
    std::vector<int16_t> all(65536);
    for (int i = 0; i < 65536; ++i) all[i] = static_cast<int16_t>(i - 32768);
    std::vector<uint8_t> table(65536);
    // Encoding all 65536 sample values once builds the table, where entry i holds the code for
    // sample i - 32768.
    CodecG711::encodeULaw(all.data(), table.data(), 65536, CodecG711::kClip, CodecG711::kULawBias);
    const std::vector<int16_t> in = tone(8000, 160);
    std::vector<uint8_t> out(160);
    for (auto _ : state) {
        // The addition is done in int, so -32768..32767 maps onto 0..65535 and the cast to
        // uint16_t only changes the type.
        for (int i = 0; i < 160; ++i) out[i] = table[static_cast<uint16_t>(in[i] + 32768)];
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_G711U_Encode_PlainTable);

void BM_G711A_Encode_Ours(benchmark::State& state) {
    const std::vector<int16_t> in = tone(8000, 160);
    std::vector<uint8_t> out(160);
    for (auto _ : state) {
        benchmark::DoNotOptimize(CodecG711::encodeALaw(in.data(), out.data(), 160, CodecG711::kClip));
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_G711A_Encode_Ours);

// ---- Resampling: µs per 10 ms block -------------------------------------------

void BM_Resample_Ours(benchmark::State& state) {
    const int in = static_cast<int>(state.range(0)), outRate = static_cast<int>(state.range(1));
    // A 10 ms block: 480 samples at 48 kHz, 160 at 16 kHz.
    const int block = in / 100;
    const std::vector<int16_t> src = tone(in, block);
    AudioResampler r(in, outRate);
    // The destination is sized by the resampler's own output count for one block.
    std::vector<int16_t> dst(r.getOutputSamples(block));
    for (auto _ : state) benchmark::DoNotOptimize(r.resample(src.data(), dst.data(), block));
}
BENCHMARK(BM_Resample_Ours)->Args({48000, 16000})->Args({16000, 8000})->Unit(benchmark::kMicrosecond);

void BM_Resample_Swresample(benchmark::State& state) {
    const int in = static_cast<int>(state.range(0)), outRate = static_cast<int>(state.range(1));
    const int block = in / 100;
    const std::vector<int16_t> src = tone(in, block);
    SwrContext* swr = nullptr;
    AVChannelLayout mono = AV_CHANNEL_LAYOUT_MONO;
    swr_alloc_set_opts2(&swr, &mono, AV_SAMPLE_FMT_S16, outRate, &mono, AV_SAMPLE_FMT_S16, in, 0, nullptr);
    // If allocation or init fails, the run is marked as an error and whatever swr holds is freed
    // before returning.
    if (!swr || swr_init(swr) < 0) {
        state.SkipWithError("libswresample refused the rates");
        swr_free(&swr);
        return;
    }
    // Room for the exact ratio plus 64 samples; 480 samples taken from 48 kHz to 16 kHz gives 160
    // + 64 = 224.
    std::vector<int16_t> dst(block * outRate / in + 64);
    for (auto _ : state) {
        const uint8_t* inp = reinterpret_cast<const uint8_t*>(src.data());
        uint8_t* outp = reinterpret_cast<uint8_t*>(dst.data());
        // The same source block goes in every iteration, just as in the engine resampler's run.
        benchmark::DoNotOptimize(swr_convert(swr, &outp, static_cast<int>(dst.size()), &inp, block));
    }
    swr_free(&swr);
}
BENCHMARK(BM_Resample_Swresample)->Args({48000, 16000})->Args({16000, 8000})->Unit(benchmark::kMicrosecond);

// ---- Mixing four lines per 10 ms block ------------------------------------------

// A loudspeaker the benchmark pulls by hand.
class BenchRenderer : public RendererAudio {
public:
    // Reports a fixed 16-bit mono format at m_rate and refuses format changes, so the line always
    // mixes at the rate given here.
    explicit BenchRenderer(int rate) : RendererAudio("bench", 0), m_rate(rate) {}
    const char* getClassName() const override { return "BenchRenderer"; }
    bool handle_isValid() override { return true; }
    bool isStarted() override { return true; }
    bool handle_setStarted(bool, int) override { return true; }
    AudioFormat getAudioFormat() override { return AudioFormat::pcm16Mono(m_rate); }
    bool setAudioFormat(const AudioFormat&) override { return false; }
    bool setMute(bool) override { return true; }
    bool isMuted() override { return false; }

private:
    int m_rate;
};

void BM_Mix4_EngineLine(benchmark::State& state) {
    constexpr int kBlock = 160;
    BenchRenderer* renderer = new BenchRenderer(16000);
    EngineAudioLine* line = new EngineAudioLine(nullptr, 0);
    line->setRenderer(renderer);
    const std::vector<int16_t> in = tone(16000, kBlock);
    // Prime each source past its recovery level.
    for (int s = 1; s <= 4; ++s)
        for (int k = 0; k < 5; ++k) line->putMixData(s, 16000, in.data(), kBlock * 2);
    std::vector<int16_t> out(kBlock);
    for (auto _ : state) {
        // One block per source goes in and one mixed block comes out, so each source's fill stays
        // at its primed level across iterations.
        for (int s = 1; s <= 4; ++s) line->putMixData(s, 16000, in.data(), kBlock * 2);
        benchmark::DoNotOptimize(line->mix(renderer, out.data(), kBlock * 2, 0));
    }
    // The renderer is detached from the line before both give up their references.
    line->setRenderer(nullptr);
    line->release();
    renderer->release();
}
BENCHMARK(BM_Mix4_EngineLine);

void BM_Mix4_PlainSaturatingAdd(benchmark::State& state) {
    constexpr int kBlock = 160;
    const std::vector<int16_t> in = tone(16000, kBlock);
    std::vector<std::vector<int16_t>> sources(4, in);
    std::vector<int16_t> out(kBlock);
    for (auto _ : state) {
        std::fill(out.begin(), out.end(), int16_t(0));
        for (const auto& s : sources)
            for (int i = 0; i < kBlock; ++i) {
                // Summing in int before clamping avoids 16-bit overflow; with four copies of this
                // tone the peak is 4 × 8000 = 32000, so no sample actually clips.
                const int sum = out[i] + s[i];
                out[i] = static_cast<int16_t>(sum > 32767 ? 32767 : sum < -32768 ? -32768 : sum);
            }
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_Mix4_PlainSaturatingAdd);

// ---- Jitter buffer put and get per block -------------------------------------------

void BM_JitterBuffer_PutGet(benchmark::State& state) {
    constexpr int kBlock = 160;
    AudioJitterBuffer jb(16000, 40, 500, 40, 40, false, "bench", nullptr);
    const std::vector<int16_t> in = tone(16000, kBlock);
    std::vector<int16_t> out(kBlock);
    // Four blocks are queued first, and then each iteration adds one and takes one, holding the
    // fill at 640 samples, which is 40 ms.
    for (int k = 0; k < 4; ++k) jb.put(in.data(), kBlock);
    for (auto _ : state) {
        jb.put(in.data(), kBlock);
        benchmark::DoNotOptimize(jb.get(out.data(), kBlock));
    }
}
BENCHMARK(BM_JitterBuffer_PutGet);

void BM_JitterBuffer_BareFifo(benchmark::State& state) {
    constexpr int kBlock = 160;
    // 16000 × 500 × 2 / 1000 = 16000 bytes, which is 500 ms of 16-bit mono at 16 kHz.
    FifoBufferST fifo(16000 * 500 * 2 / 1000);
    const std::vector<int16_t> in = tone(16000, kBlock);
    std::vector<int16_t> out(kBlock);
    // Same four-block prefill as the jitter buffer, counted in bytes: 4 × 320 = 1280.
    for (int k = 0; k < 4; ++k) fifo.write(in.data(), kBlock * 2);
    for (auto _ : state) {
        fifo.write(in.data(), kBlock * 2);
        benchmark::DoNotOptimize(fifo.read(out.data(), kBlock * 2));
    }
}
BENCHMARK(BM_JitterBuffer_BareFifo);

}  // namespace
