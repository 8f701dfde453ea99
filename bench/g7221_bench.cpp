// What the G.722.1 Annex C coders cost around their coding core, per 20 ms
// frame at 48 kbit/s: the stand-in core called alone beside the encoder and
// decoder wrapped around it (framing, byte swap, byte-order detection), so
// the wrappers' share shows in one run.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "base/core/UniRef.h"
#include "codec/audio/DecoderG7221C.h"
#include "codec/audio/EncoderG7221.h"
#include "codec/tests/support/TestG7221Core.h"

namespace {

std::vector<int16_t> tone() {
    std::vector<int16_t> s(640);
    for (int i = 0; i < 640; ++i) s[i] = static_cast<int16_t>(8000 * std::sin(2 * M_PI * 1000.0 * i / 32000));
    return s;
}

std::vector<uint8_t> frame(int swap) {
    UniRef<EncoderG7221C> enc(new EncoderG7221C(48000, swap, std::make_unique<TestG7221Core>(640)));
    std::vector<uint8_t> out(120);
    enc->encode(tone().data(), out.data());
    return out;
}

void BM_Encode_CoreAlone(benchmark::State& state) {
    TestG7221Core core(640);
    const auto pcm = tone();
    int16_t words[60];
    for (auto _ : state) {
        core.encode(pcm.data(), 28, 960, words);
        benchmark::DoNotOptimize(words);
    }
}

void BM_Encode_Wrapped(benchmark::State& state) {
    UniRef<EncoderG7221C> enc(new EncoderG7221C(48000, static_cast<int>(state.range(0)),
                                                std::make_unique<TestG7221Core>(640)));
    const auto pcm = tone();
    uint8_t out[120];
    for (auto _ : state) {
        benchmark::DoNotOptimize(enc->encode(pcm.data(), out));
        benchmark::DoNotOptimize(out);
    }
}

void BM_Decode_CoreAlone(benchmark::State& state) {
    TestG7221Core core(640);
    const auto in = frame(0);
    int16_t words[60], pcm[640];
    for (int i = 0; i < 60; ++i) words[i] = static_cast<int16_t>(in[2 * i] << 8 | in[2 * i + 1]);
    for (auto _ : state) {
        benchmark::DoNotOptimize(core.decode(words, 960, 28, false, pcm));
        benchmark::DoNotOptimize(pcm);
    }
}

// decodeFrame in STANDARD (0) and SWAPPED (1) order.
void BM_DecodeFrame_Wrapped(benchmark::State& state) {
    const int swap = static_cast<int>(state.range(0));
    UniRef<DecoderG7221C> dec(new DecoderG7221C(nullptr, 48000, swap, std::make_unique<TestG7221Core>(640)));
    const auto in = frame(swap);
    uint8_t out[1280];
    for (auto _ : state) benchmark::DoNotOptimize(dec->decodeFrame(in.data(), out, 0));
}

// A packet through the byte-order detection: the peer in our order (0), or
// in the other order with the switch held back, so that every packet is
// tried twice and concealed (1).
void BM_DecodePacket_Detection(benchmark::State& state) {
    const bool mismatched = state.range(0) != 0;
    UniRef<DecoderG7221C> dec(new DecoderG7221C(nullptr, 48000, 0, std::make_unique<TestG7221Core>(640)));
    dec->setClock([] { return 0u; });  // never past the wait: no switch
    const auto in = frame(mismatched ? 1 : 0);
    uint8_t out[1280];
    for (auto _ : state) benchmark::DoNotOptimize(dec->decode(in.data(), 120, out, 1280));
}

}  // namespace

BENCHMARK(BM_Encode_CoreAlone);
BENCHMARK(BM_Encode_Wrapped)->Arg(0)->Arg(1);
BENCHMARK(BM_Decode_CoreAlone);
BENCHMARK(BM_DecodeFrame_Wrapped)->Arg(0)->Arg(1);
BENCHMARK(BM_DecodePacket_Detection)->Arg(0)->Arg(1);
