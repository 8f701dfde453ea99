// The media manager's microphone power measurement per 10 ms buffer beside
// a plain peak loop over the same samples (the price of the report's
// bookkeeping on the capture thread), and the PCM notification player's
// fill of one renderer buffer beside a memcpy of the same size.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <cstdlib>
#include <vector>

#include "base/logging/UniLogger.h"
#include "codec/audio/UniWav.h"
#include "engine/media/MediaManager.h"
#include "engine/media/NotificationPlayer.h"
#include "engine/config/VorlixCfgParams.h"
#include "engine/platform/LinuxAudioDevices.h"

namespace {

// rate / 100 samples make 10 ms: 160 at 16000, 480 at 48000; an 8000-amplitude sine keeps the peak
// well inside int16.
std::vector<int16_t> tenMs(int rate) {
    std::vector<int16_t> s(static_cast<size_t>(rate / 100));
    for (size_t i = 0; i < s.size(); ++i) s[i] = static_cast<int16_t>(8000 * std::sin(0.17 * double(i)));
    return s;
}

void BM_MediaManagerPower(benchmark::State& state) {
    // Logging is off, so log output does not add to the measured capture path.
    UniLogger::getLogger("MediaManager")->setLevel(UniLogger::OFF);
    // The catalog holds only the bench device, which the config then selects for capture; reset at
    // the end restores the catalog for later benchmarks.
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
    // The length is in bytes, two per sample.
    for (auto _ : state) mm.onCapturedData(mic.get(), s.data(), static_cast<int>(s.size() * 2));
    state.SetBytesProcessed(state.iterations() * int64_t(s.size() * 2));
    LinuxAudioDeviceCatalog::instance().reset();
}
BENCHMARK(BM_MediaManagerPower)->Arg(16000)->Arg(48000);

void BM_PlainPeak(benchmark::State& state) {
    const std::vector<int16_t> s = tenMs(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        int peak = 0;
        // Widening to int before abs keeps -32768 from overflowing.
        for (int16_t v : s) peak = std::max(peak, std::abs(int(v)));
        benchmark::DoNotOptimize(peak);
    }
    state.SetBytesProcessed(state.iterations() * int64_t(s.size() * 2));
}
BENCHMARK(BM_PlainPeak)->Arg(16000)->Arg(48000);

// A looping sound of 4 s at the renderer's rate.
class BenchOwner : public NotificationPlayerOwner {
public:
    UniWav* loadAudioResource(const UniStr&, ArcHandler*) override {
        // 64000 samples at 16000 Hz give the 4 s; the 0x11 fill gives constant, nonzero content.
        auto* w = new UniWav(64000, 16000, 1, 16);
        std::memset(w->getData(), 0x11, static_cast<size_t>(w->getDataSize()));
        return w;
    }
    void onNotificationPlayerFinished(NotificationPlayer*) override {}
};

class SilentRenderer : public RendererAudio {
public:
    SilentRenderer() : RendererAudio("bench", DEVICE_IMPL_PLATFORM_RENDERER) {}
    const char* getClassName() const override { return "SilentRenderer"; }
    bool handle_isValid() override { return true; }
    bool isStarted() override { return true; }
    bool handle_setStarted(bool, int) override { return true; }
    // The format is 16 kHz mono, matching the loaded sound, while setAudioFormat refuses any
    // change.
    AudioFormat getAudioFormat() override { return AudioFormat::pcm16Mono(16000); }
    bool setAudioFormat(const AudioFormat&) override { return false; }
    bool setMute(bool) override { return true; }
    bool isMuted() override { return false; }
};

void BM_NotificationPlayerFill(benchmark::State& state) {
    BenchOwner owner;
    UniRef<SilentRenderer> r(new SilentRenderer);
    UniRef<NotificationPlayerPCM> p(new NotificationPlayerPCM(nullptr, &owner, UniStr("x"), UniStr("x"), r.get()));
    p->start(true);
    std::vector<int16_t> buf(static_cast<size_t>(state.range(0)));
    // The size is passed in bytes; 160 and 480 samples are 10 ms at 16 and 48 kHz.
    for (auto _ : state) benchmark::DoNotOptimize(p->onRendererNeedsData(r.get(), buf.data(), int(buf.size() * 2), 0));
    state.SetBytesProcessed(state.iterations() * int64_t(buf.size() * 2));
    p->stop();
}
BENCHMARK(BM_NotificationPlayerFill)->Arg(160)->Arg(480);

void BM_Memcpy(benchmark::State& state) {
    // The source has the same 64000 samples as the notification sound, so the copies read the same
    // amount of data as the player.
    std::vector<int16_t> src(64000, 0x11), buf(static_cast<size_t>(state.range(0)));
    size_t pos = 0;
    for (auto _ : state) {
        // The position wraps when the next copy would overrun: with 480 samples, after 133 copies
        // pos is 63840, and 63840 + 480 = 64320 exceeds 64000, so it restarts at 0; with 160, the
        // wrap follows 400 copies.
        if (pos + buf.size() > src.size()) pos = 0;
        std::memcpy(buf.data(), src.data() + pos, buf.size() * 2);
        pos += buf.size();
        benchmark::DoNotOptimize(buf.data());
    }
    state.SetBytesProcessed(state.iterations() * int64_t(buf.size() * 2));
}
BENCHMARK(BM_Memcpy)->Arg(160)->Arg(480);

}  // namespace
