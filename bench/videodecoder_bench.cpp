// The decoding stage's depacketiser (readByte and read) over a recorded 720p
// H.264 RTP stream, beside a plain memcpy of the same payloads: the price of
// serving the codec one byte at a time. The stream is made once by ffmpeg
// (libx264) and packetised as the network brings it (single units and FU-A).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "engine/VideoDecoder.h"
#include "engine/tests/support/RtpVideoFeed.h"
#include "engine/tests/support/TestVideoOwner.h"

namespace {

using rtp_feed::Bytes;

const std::vector<Bytes>& stream720p() {
    static std::vector<Bytes> packets = [] {
        std::vector<Bytes> out;
        char dir[] = "/tmp/vorlix_bench_XXXXXX";
        if (!mkdtemp(dir)) return out;
        const std::string file = std::string(dir) + "/clip.h264";
        std::system(("timeout 120 ffmpeg -loglevel error -y -f lavfi -i testsrc=size=1280x720:rate=30 -frames:v 60 "
                     "-pix_fmt yuv420p -c:v libx264 -profile:v baseline -b:v 2M " + file).c_str());
        std::ifstream f(file, std::ios::binary);
        const Bytes s((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        std::system(("rm -rf " + std::string(dir)).c_str());
        const std::vector<Bytes> nals = rtp_feed::splitNals(s);
        rtp_feed::Rtp r{.payloadType = 96, .seq = 1};
        for (const auto& nal : nals) {
            if (nal.size() <= 1400) {
                out.push_back(rtp_feed::packet(r, nal));
                ++r.seq;
            } else {
                for (auto& p : rtp_feed::fuA(r, nal, 1400)) {
                    out.push_back(std::move(p));
                    ++r.seq;
                }
            }
        }
        return out;
    }();
    return packets;
}

size_t payloadBytes(const std::vector<Bytes>& packets) {
    size_t n = 0;
    for (const auto& p : packets) n += p.size() - 12;
    return n;
}

void runStage(benchmark::State& state, bool whole) {
    const auto& packets = stream720p();
    if (packets.empty()) {
        state.SkipWithError("ffmpeg could not make the stream");
        return;
    }
    TestVideoOwner owner;
    auto queue = rtp_feed::makeQueue();
    UniRef<VideoDecoder> stage(new VideoDecoder(queue.get(), &owner));
    stage->setDrainMode(true);
    std::vector<uint8_t> sink(4096);
    size_t bytes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        for (const auto& p : packets) queue->push(p.data(), int(p.size()));
        state.ResumeTiming();
        for (;;) {
            int r;
            if (whole) {
                r = stage->read(sink.data(), int(sink.size()));
                if (r > 0) bytes += size_t(r);
            } else {
                r = stage->readByte();
                if (r >= 0) ++bytes;
            }
            if (r < 0 && !(r == -900 && stage->takeDecoderChange())) break;
        }
        benchmark::DoNotOptimize(sink.data());
    }
    state.SetBytesProcessed(int64_t(bytes));
}

void BM_StageReadByte(benchmark::State& state) { runStage(state, false); }
void BM_StageRead4K(benchmark::State& state) { runStage(state, true); }

void BM_MemcpyPayloads(benchmark::State& state) {
    const auto& packets = stream720p();
    std::vector<uint8_t> out(payloadBytes(packets) + 16);
    for (auto _ : state) {
        size_t at = 0;
        for (const auto& p : packets) {
            std::memcpy(out.data() + at, p.data() + 12, p.size() - 12);
            at += p.size() - 12;
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(payloadBytes(packets)));
}

}  // namespace

BENCHMARK(BM_StageReadByte)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StageRead4K)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MemcpyPayloads)->Unit(benchmark::kMillisecond);
