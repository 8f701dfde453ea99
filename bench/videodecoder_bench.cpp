// The decoding stage's depacketiser (readByte and read) over a recorded 720p
// H.264 RTP stream, beside a plain memcpy of the same payloads: the price of
// serving the codec one byte at a time. The stream is made once by ffmpeg
// (libx264) and packetised as the network brings it (single units and FU-A).
#include <benchmark/benchmark.h>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <atomic>
#include <chrono>
#include <thread>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "engine/video/CapturerVideoDecoder.h"
#include "engine/video/VideoDecoder.h"
#include "engine/tests/support/RtpVideoFeed.h"
#include "engine/tests/support/TestVideoOwner.h"

namespace {

using rtp_feed::Bytes;

// Filled as a side effect of the first stream720p call, so any reader of it must call stream720p
// first.
Bytes g_raw;  // the elementary stream the packets carry

const std::vector<Bytes>& stream720p() {
    // The lambda runs once per process; every benchmark shares its packets, and an empty vector
    // means the clip could not be made.
    static std::vector<Bytes> packets = [] {
        std::vector<Bytes> out;
        char dir[] = "/tmp/vorlix_bench_XXXXXX";
        // If the temporary directory cannot be created, the empty result makes the benchmarks
        // skip.
        if (!mkdtemp(dir)) return out;
        const std::string file = std::string(dir) + "/clip.h264";
        std::system(("timeout 120 ffmpeg -loglevel error -y -f lavfi -i testsrc=size=1280x720:rate=30 -frames:v 60 "
                     "-pix_fmt yuv420p -c:v libx264 -profile:v baseline -b:v 2M " + file).c_str());
        std::ifstream f(file, std::ios::binary);
        // Reads the whole clip; a failed ffmpeg run leaves an empty or missing file and so an
        // empty stream.
        const Bytes s((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        std::system(("rm -rf " + std::string(dir)).c_str());
        g_raw = s;
        const std::vector<Bytes> nals = rtp_feed::splitNals(s);
        // Sequence numbers start at 1 and rise by one per packet across single units and fragments
        // alike.
        rtp_feed::Rtp r{.payloadType = 96, .seq = 1};
        for (const auto& nal : nals) {
            // NAL units up to 1400 bytes go out whole; larger ones are split into FU-A fragments
            // of at most 1400 bytes each.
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
    // Subtracts the fixed 12-byte RTP header, so only payload bytes are counted.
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
    // Runs without startThread, so the benchmark thread itself drives the depacketiser through
    // read and readByte.
    UniRef<VideoDecoder> stage(new VideoDecoder(queue.get(), &owner));
    stage->setDrainMode(true);
    // read fills at most these 4096 bytes per call; readByte leaves it untouched.
    std::vector<uint8_t> sink(4096);
    size_t bytes = 0;
    for (auto _ : state) {
        // Refilling the queue with the whole clip is kept out of the timing, so only the draining
        // loop is measured.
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
            // Stops on the first negative result unless it is -900 and takeDecoderChange returns
            // true, in which case reading goes on.
            if (r < 0 && !(r == -900 && stage->takeDecoderChange())) break;
        }
        benchmark::DoNotOptimize(sink.data());
    }
    // The total covers all iterations, so the rate is bytes delivered per second of timed work.
    state.SetBytesProcessed(int64_t(bytes));
}

void BM_StageReadByte(benchmark::State& state) { runStage(state, false); }
void BM_StageRead4K(benchmark::State& state) { runStage(state, true); }

void BM_MemcpyPayloads(benchmark::State& state) {
    const auto& packets = stream720p();
    // Room for every payload laid end to end.
    std::vector<uint8_t> out(payloadBytes(packets) + 16);
    for (auto _ : state) {
        size_t at = 0;
        for (const auto& p : packets) {
            std::memcpy(out.data() + at, p.data() + 12, p.size() - 12);
            // Payloads are packed back to back in packet order, with no start codes between them.
            at += p.size() - 12;
        }
        benchmark::DoNotOptimize(out.data());
    }
    // Each iteration copies exactly payloadBytes bytes, so the total is the iteration count times
    // that.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(payloadBytes(packets)));
}

class Counter : public ListenerCapturer {
public:
    // Called once per delivered picture from the stage's own thread, hence the atomic counter read
    // by the benchmark thread.
    void onCapturedData(Capturer*, const void*, int) override { pictures.fetch_add(1); }
    std::atomic<int> pictures{0};
};

// Decoded pictures per second through the whole stage (thread, depacketiser,
// libavcodec, capturer) beside bare libavcodec over the same stream.
void BM_StageDecodeFps(benchmark::State& state) {
    const auto& packets = stream720p();
    // The raw stream is split again only to get its first NAL units for the flush packets below.
    const auto nals = rtp_feed::splitNals(g_raw);
    if (packets.empty() || nals.empty()) {
        state.SkipWithError("ffmpeg could not make the stream");
        return;
    }
    TestVideoOwner owner;
    owner.lineIndex = 0;
    auto queue = rtp_feed::makeQueue();
    UniRef<VideoDecoder> stage(new VideoDecoder(queue.get(), &owner));
    UniRef<Counter> counter(new Counter());
    stage->getCapturer()->addListener(counter.get());
    stage->startThread();
    stage->setActive(true);
    // The parameter set after the stream starts the next access unit, so
    // the last picture comes out too.
    std::vector<Bytes> flush;
    for (size_t i = 0; i < 3 && i < nals.size(); ++i)
        flush.push_back(rtp_feed::packet({.payloadType = 96, .seq = uint16_t(i)}, nals[i]));
    int total = 0;
    for (auto _ : state) {
        // Pictures are counted relative to this snapshot, since the counter keeps growing across
        // iterations.
        const int before = counter->pictures.load();
        for (const auto& p : packets) queue->push(p.data(), int(p.size()));
        for (const auto& p : flush) queue->push(p.data(), int(p.size()));
        stage->notifyPacketQueued();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        // Waits for the clip's 60 pictures, giving up after 10 seconds so a stalled decoder cannot
        // hang the run.
        while (counter->pictures.load() < before + 60 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        // Adds what actually came out, which can be short of 60 if the deadline hit.
        total += counter->pictures.load() - before;
    }
    stage->stopThread();
    stage->getCapturer()->removeListener(counter.get());
    // kIsRate divides the picture total by elapsed time, giving pictures per second.
    state.counters["fps"] = benchmark::Counter(total, benchmark::Counter::kIsRate);
}

void BM_BareAvcodecFps(benchmark::State& state) {
    // Called only to fill g_raw.
    stream720p();
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    int total = 0;
    for (auto _ : state) {
        AVCodecContext* ctx = avcodec_alloc_context3(codec);
        AVCodecParserContext* parser = av_parser_init(AV_CODEC_ID_H264);
        avcodec_open2(ctx, codec, nullptr);
        AVPacket* pkt = av_packet_alloc();
        AVFrame* frame = av_frame_alloc();
        Bytes in(g_raw);
        // libavcodec's parser needs zeroed padding past the end of its input; left below still
        // counts only the real bytes.
        in.resize(in.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
        const uint8_t* data = in.data();
        int left = int(g_raw.size());
        auto drainFrames = [&] {
            while (avcodec_receive_frame(ctx, frame) == 0) ++total;
        };
        while (left > 0) {
            // The parser consumes part of the input and may return a complete packet in pkt; a
            // zero pkt->size means it needs more input.
            const int used = av_parser_parse2(parser, ctx, &pkt->data, &pkt->size, data, left, AV_NOPTS_VALUE,
                                              AV_NOPTS_VALUE, 0);
            data += used;
            left -= used;
            if (pkt->size > 0 && avcodec_send_packet(ctx, pkt) == 0) drainFrames();
        }
        // A null packet signals end of stream, so the decoder releases its buffered pictures for
        // the final drain.
        avcodec_send_packet(ctx, nullptr);
        drainFrames();
        av_frame_free(&frame);
        av_packet_free(&pkt);
        av_parser_close(parser);
        avcodec_free_context(&ctx);
    }
    state.counters["fps"] = benchmark::Counter(total, benchmark::Counter::kIsRate);
}

}  // namespace

// Wall-clock time, since the stage decodes on its own thread while this one mostly sleeps.
BENCHMARK(BM_StageDecodeFps)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BareAvcodecFps)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_StageReadByte)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StageRead4K)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MemcpyPayloads)->Unit(benchmark::kMillisecond);
