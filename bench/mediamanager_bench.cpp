// The media manager's microphone power measurement per 10 ms buffer beside
// a plain peak loop over the same samples: the price of the report's
// bookkeeping on the capture thread.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <vector>

#include "base/UniLogger.h"
#include "engine/MediaManager.h"
#include "engine/VorlixCfgParams.h"
#include "engine/platform/LinuxAudioDevices.h"

namespace {

std::vector<int16_t> tenMs(int rate) {
    std::vector<int16_t> s(static_cast<size_t>(rate / 100));
    for (size_t i = 0; i < s.size(); ++i) s[i] = static_cast<int16_t>(8000 * std::sin(0.17 * double(i)));
    return s;
}

void BM_MediaManagerPower(benchmark::State& state) {
    UniLogger::getLogger("MediaManager")->setLevel(UniLogger::OFF);
    LinuxAudioDeviceCatalog::instance().clear();
    LinuxAudioDeviceSpec spec;
    spec.name = "Bench Mic";
    LinuxAudioDeviceCatalog::instance().add(spec);
    MediaManager mm(nullptr);
    VorlixCfgParams cfg;
    cfg.micDevice = "Bench Mic";
    mm.initAudioCapture(cfg, false);
    mm.enableMicSignalPowerNotification(true, 100);
    UniRef<CapturerAudio> mic = mm.getMicrophone();
    const std::vector<int16_t> s = tenMs(static_cast<int>(state.range(0)));
    for (auto _ : state) mm.onCapturedData(mic.get(), s.data(), static_cast<int>(s.size() * 2));
    state.SetBytesProcessed(state.iterations() * int64_t(s.size() * 2));
    LinuxAudioDeviceCatalog::instance().reset();
}
BENCHMARK(BM_MediaManagerPower)->Arg(16000)->Arg(48000);

void BM_PlainPeak(benchmark::State& state) {
    const std::vector<int16_t> s = tenMs(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        int peak = 0;
        for (int16_t v : s) peak = std::max(peak, std::abs(int(v)));
        benchmark::DoNotOptimize(peak);
    }
    state.SetBytesProcessed(state.iterations() * int64_t(s.size() * 2));
}
BENCHMARK(BM_PlainPeak)->Arg(16000)->Arg(48000);

}  // namespace
