// The encoding stage's share at 720p: frames per second through
// VideoEncoderH264 (its thread, frame fetch, RTP rewrite and send to a
// test owner; pacing switched off) beside the bare x264 encoder pulling the
// same pictures and handing its packets to a listener that drops them.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "base/UniRef.h"
#include "codec/EncoderH264LIBX264.h"
#include "engine/VideoEncoderH264.h"
#include "engine/tests/support/PatternSource.h"
#include "engine/tests/support/TestVideoOwner.h"

namespace {

constexpr int kW = 1280, kH = 720;
constexpr int kPictures = 60;

class Drop : public EncoderListener {
public:
    int onEncodedData(uint8_t*, int) override {
        packets.fetch_add(1);
        return 0;
    }
    std::atomic<int> packets{0};
};

// Counts the frames the stage hands on and drops the packets.
class CountingOwner : public TestVideoOwner {
public:
    void onFrameEncoded(int, int, int, int, int) override { frames.fetch_add(1); }
    int sendVideoRtp(PacketRtp&) override { return 0; }
    std::atomic<int> frames{0};
};

void BM_StageH264_720p(benchmark::State& state) {
    for (auto _ : state) {
        CountingOwner owner;
        auto src = UniRef<PatternSource>::adopt(new PatternSource(kW, kH));
        auto stage = UniRef<VideoEncoderH264>::adopt(
            new VideoEncoderH264(&owner, src.get(), 2000000, kW, kH, nullptr, -1, 30));
        stage->setClock({nullptr, [](int) {}});
        stage->start();
        while (owner.frames.load() < kPictures) std::this_thread::sleep_for(std::chrono::microseconds(200));
        stage->stop();
        stage->releaseCodec();
    }
    state.SetItemsProcessed(state.iterations() * kPictures);
}
BENCHMARK(BM_StageH264_720p)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BareX264_720p(benchmark::State& state) {
    for (auto _ : state) {
        auto src = UniRef<PatternSource>::adopt(new PatternSource(kW, kH));
        auto drop = UniRef<Drop>::adopt(new Drop());
        EncoderVideoParamsH264 p;
        p.width = kW;
        p.height = kH;
        p.frameRate = 30;
        p.bitrate = 2000000;
        p.rateControl = 1;
        p.maxPacketSize = 1250;
        auto enc = UniRef<EncoderH264LIBX264>::adopt(new EncoderH264LIBX264(p, src.get(), nullptr, drop.get()));
        enc->run(kPictures);  // ends after kPictures coded pictures
        enc->stop();
    }
    state.SetItemsProcessed(state.iterations() * kPictures);
}
BENCHMARK(BM_BareX264_720p)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
