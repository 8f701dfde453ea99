// The loudspeaker's fill of one 20 ms render block from its listeners,
// beside a bare memcpy of the same bytes.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "ios/devices/iOSAudioDevices.h"

namespace {

struct ConstantListener : ListenerRenderer {
    bool onRendererNeedsData(Renderer*, void* buffer, int length, int) override {
        std::memset(buffer, 0x11, size_t(length));
        return true;
    }
};

void BM_FillBuffer(benchmark::State& state) {
    const int rate = int(state.range(0));
    UniRef<RendererAudio_iOSAudioTrack> r(new RendererAudio_iOSAudioTrack("Default Playback", rate));
    auto* l = new ConstantListener;
    r->addListener(l);
    // The unit's period (20 ms) in bytes, as the render callback asks.
    std::vector<uint8_t> out(size_t(r->blockBytes()));
    for (auto _ : state) {
        benchmark::DoNotOptimize(r->fillBuffer(out.data(), int(out.size())));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(out.size()));
    r->removeAllListeners();
    l->release();
}
BENCHMARK(BM_FillBuffer)->Arg(8000)->Arg(44100);

void BM_Memcpy(benchmark::State& state) {
    const size_t bytes = size_t(int(state.range(0) * 0.02 * 2));
    std::vector<uint8_t> src(bytes, 0x11), out(bytes);
    for (auto _ : state) {
        std::memcpy(out.data(), src.data(), bytes);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
}
BENCHMARK(BM_Memcpy)->Arg(8000)->Arg(44100);

}  // namespace
