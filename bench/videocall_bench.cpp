// The CPU of a 720p H.264 video call between two engines on loopback (two
// vorlixd processes with test-pattern cameras, each sending and receiving)
// beside the same pictures through bare x264 encoding and libavcodec
// decoding in one program: two encoders and two decoders, 30 pictures a
// second each, paced on the monotonic clock, for as long, following the
// engines' bit-rate ramp and sending sizes (432x240 at first, 720p once the
// ramp allows 800 kbit/s). Both sides use the engine's coder settings
// (X264Coder's parameters; the decoder's thread count and flags) and each
// side's camera draws its own pictures.
//
// The engines' figure is the CPU of both whole processes less that of the
// same pair with a call of 0 seconds (start-up, set-up and shutdown).
// Counters: engine_cpu_s, bare_cpu_s and their ratio (the goal is at most
// 1.2). VIDEOCALL_SECONDS sets the call's length (40).
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <fcntl.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <x264.h>
}

#include "base/tests/support/TempDir.h"
#include "bench/support/ProcessCpu.h"
#include "codec/h264/X264Coder.h"
#include "engine/media/MediumHandlerV.h"
#include "engine/platform/LinuxVideoDevices.h"
#include "codec/picture/PixelFormat.h"
#include "net/tests/support/tls_support.h"

namespace {

constexpr int kWidth = 1280, kHeight = 720, kFps = 30;
// vorlixd's default product file draws it at 1280x720, 30 a second, and
// offers H.264 up to 720p.
constexpr const char* kCamera = "Test Pattern Camera";
// The people-video share the engines' adaptation gives a vorlixd call.
constexpr int kVideoBps = 3786240;

int callSeconds() { return bench_cpu::envSeconds("VIDEOCALL_SECONDS", 40); }

using bench_cpu::cpuSeconds;

// --------------------------------------------------------------- engines

pid_t spawn(const std::vector<std::string>& args) {
    std::vector<const char*> argv;
    for (const std::string& a : args) argv.push_back(a.c_str());
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        const int null = ::open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        execv(argv[0], const_cast<char* const*>(argv.data()));
        _exit(127);
    }
    return pid;
}

// CPU seconds of both engines over a video call of seconds; -1 on failure.
double enginePairCpu(int seconds, const std::string& root) {
    const int calleePort = tls_test::freePort();
    const pid_t callee = spawn({VORLIXD_PATH, "--root", root + "/b", "--camera", kCamera,
                                "--sip-port", std::to_string(calleePort), "--autoanswer", "--quiet"});
    if (callee < 0) return -1;
    // The callee needs a moment to listen; a call placed too early fails
    // and is reported.
    usleep(1500 * 1000);
    const pid_t caller =
        spawn({VORLIXD_PATH, "--root", root + "/a", "--camera", kCamera, "--sip-port",
               std::to_string(tls_test::freePort()), "--call", "sip:b@127.0.0.1:" + std::to_string(calleePort),
               "--duration", std::to_string(seconds), "--quiet"});
    int status = 0;
    rusage a{}, b{};
    const bool callerOk = caller > 0 && wait4(caller, &status, 0, &a) == caller && WIFEXITED(status) &&
                          WEXITSTATUS(status) == 0;
    kill(callee, SIGTERM);
    const bool calleeOk = wait4(callee, &status, 0, &b) == callee;
    return callerOk && calleeOk ? cpuSeconds(a) + cpuSeconds(b) : -1;
}

// ------------------------------------------------------------------- bare

struct Decoder {
    Decoder() {
        const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
        ctx = avcodec_alloc_context3(codec);
        // The engine's decoder settings that change the work: the library's
        // own thread count, low delay, fast and chunked input.
        ctx->thread_count = 0;
        ctx->flags |= AV_CODEC_FLAG_LOW_DELAY;
        ctx->flags2 |= AV_CODEC_FLAG2_FAST | AV_CODEC_FLAG2_CHUNKS;
        avcodec_open2(ctx, codec, nullptr);
        packet = av_packet_alloc();
        frame = av_frame_alloc();
    }
    ~Decoder() {
        av_frame_free(&frame);
        av_packet_free(&packet);
        avcodec_free_context(&ctx);
    }
    int decode(uint8_t* data, int size) {
        packet->data = data;
        packet->size = size;
        int pictures = 0;
        if (avcodec_send_packet(ctx, packet) == 0)
            while (avcodec_receive_frame(ctx, frame) == 0) ++pictures;
        return pictures;
    }
    AVCodecContext* ctx;
    AVPacket* packet;
    AVFrame* frame;
};

// The engines' sending rate and size after ms of a call whose video share
// is videoBps: the ramp's cap of that moment and the step it allows in the
// default table (wide sizes up to 720p).
void engineSchedule(int64_t ms, int videoBps, int& bps, int& width, int& height) {
    const int64_t index = ms > 0 ? (ms - 1) / MediumHandlerV::kRampIntervalMs : 0;
    bps = index < MediumHandlerV::kRampSteps ? std::min(videoBps, MediumHandlerV::kRampCaps[index]) : videoBps;
    const int step = std::min(MediumHandlerV::maxStepForBitrate(bps), 4) - 1;
    width = MediumHandlerV::kWideSizes[step].width;
    height = MediumHandlerV::kWideSizes[step].height;
}

// Two x264 encoders at the engines' settings, rate and size, and two
// libavcodec decoders over the test camera's pictures (drawn at the
// sending size), 30 a second for seconds; the process's CPU seconds for it
// (x264 runs threads of its own). -1 when a picture was not decoded.
double bareCpu(int seconds, int videoBps) {
    x264_t* enc[2] = {nullptr, nullptr};
    Decoder dec[2];
    std::vector<uint8_t> camera[2];
    x264_picture_t pic, out;
    int bps = 0, width = 0, height = 0;
    int decoded = 0;
    rusage start{}, end{};
    getrusage(RUSAGE_SELF, &start);
    timespec next{};
    clock_gettime(CLOCK_MONOTONIC, &next);
    const int pictures = seconds * kFps;
    for (int i = 0; i < pictures; ++i) {
        int nextBps, w, h;
        engineSchedule(int64_t(i) * 1000 / kFps, videoBps, nextBps, w, h);
        if (nextBps != bps || w != width || h != height) {
            // As the engine's stage: a new size or rate reopens the library.
            if (enc[0]) x264_picture_clean(&pic);
            for (x264_t*& e : enc)
                if (e) x264_encoder_close(e);
            bps = nextBps, width = w, height = h;
            X264Coder::Settings s;
            s.width = width;
            s.height = height;
            s.frameRate = kFps;
            s.bitrate = bps;
            s.maxPacketSize = 1250;
            x264_param_t p;
            X264Coder::fillParams(p, s, nullptr);
            for (x264_t*& e : enc) e = x264_encoder_open(&p);
            x264_picture_alloc(&pic, X264_CSP_I420, width, height);
        }
        pic.i_pts = i;
        for (int k = 0; k < 2; ++k) {
            // Each side has a camera of its own, drawing into its own buffer
            // as the engine's does.
            std::vector<uint8_t>& src = camera[k];
            LinuxCapturerVideo::drawPattern(src, width, height, PixelFormat::I420, i);
            const size_t luma = size_t(width) * height;
            std::memcpy(pic.img.plane[0], src.data(), luma);
            std::memcpy(pic.img.plane[1], src.data() + luma, luma / 4);
            std::memcpy(pic.img.plane[2], src.data() + luma * 5 / 4, luma / 4);
            x264_nal_t* nals;
            int n;
            const int bytes = x264_encoder_encode(enc[k], &nals, &n, &pic, &out);
            if (bytes > 0) decoded += dec[k].decode(nals[0].p_payload, bytes);
        }
        next.tv_nsec += 1000000000 / kFps;
        if (next.tv_nsec >= 1000000000) next.tv_nsec -= 1000000000, ++next.tv_sec;
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
    }
    getrusage(RUSAGE_SELF, &end);
    x264_picture_clean(&pic);
    for (x264_t* e : enc) x264_encoder_close(e);
    return decoded >= pictures ? cpuSeconds(end) - cpuSeconds(start) : -1;
}

void BM_VideoCallCpu_vs_BareCoders(benchmark::State& state) {
    TempDir dir;
    const int seconds = callSeconds();
    double engine = -1, bare = -1;
    for (auto _ : state) {
        const double base = enginePairCpu(0, dir / "base");
        const double full = enginePairCpu(seconds, dir / "call");
        if (base < 0 || full < 0) {
            state.SkipWithError("the engines' video call failed");
            return;
        }
        engine = full - base;
        bare = bareCpu(seconds, kVideoBps);
        if (bare < 0) {
            state.SkipWithError("bare decoding failed");
            return;
        }
    }
    state.counters["call_seconds"] = seconds;
    state.counters["engine_cpu_s"] = engine;
    state.counters["bare_cpu_s"] = bare;
    state.counters["ratio"] = bare > 0 ? engine / bare : 0;
}
BENCHMARK(BM_VideoCallCpu_vs_BareCoders)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
