// The CPU of a 720p two-way H.264 video call between two engines on
// loopback (two vorlixd processes with test-pattern cameras, each sending
// and receiving) once the engines' bit-rate ramp has reached 720p at the
// call's full rate, beside two ways of doing the same work in one run:
//
//  - the bare coders: two x264 encoders and two libavcodec decoders in one
//    program with the engine's settings (X264Coder's parameters, the
//    decoder's flags, the library threads for the size), 30 pictures a
//    second each of the engine's test pattern;
//  - four ffmpeg processes: on each side libx264 with the engine's settings
//    sending RTP on loopback and an ffmpeg decoding the other side's RTP,
//    fed the same test pattern pictures.
//
// Each figure is CPU time over the same window (VIDEOCALL_WINDOW seconds,
// 20) after a start (the engines' ramp, VIDEOCALL_RAMP seconds, 30; a few
// seconds for the others). Counters: CPU seconds per second of each
// (engine_cpu, bare_cpu, ffmpeg_cpu, feeding the pictures included), the
// engine's ratios to them (goals: at most 1.3 and 0.85), context switches a
// second of each engine and of the ffmpeg pipeline, and the CPU a second
// of the engines' RTP workers. The callee's threads are listed on stderr.
#include <benchmark/benchmark.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <fcntl.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <x264.h>
}

#include "base/tests/support/TempDir.h"
#include "bench/support/ProcessCpu.h"
#include "codec/video/CodecThreads.h"
#include "codec/h264/X264Coder.h"
#include "codec/tests/support/UdpPorts.h"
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
// The engines' largest packet, as the call negotiates it.
constexpr int kMaxPacket = 1250;
// Start of the bare coders and of the ffmpeg pipeline before the window.
constexpr int kWarmSeconds = 3;

int windowSeconds() { return bench_cpu::envSeconds("VIDEOCALL_WINDOW", 20); }
int rampSeconds() { return bench_cpu::envSeconds("VIDEOCALL_RAMP", 30); }

using Clock = std::chrono::steady_clock;

void sleepSeconds(double s) { std::this_thread::sleep_for(std::chrono::duration<double>(s)); }

// ----------------------------------------------------------- processes

// CPU seconds, context switches and per-thread CPU (by name) of a process's
// threads now; threads that end in between are lost, which a steady call
// does not have.
struct ProcFigures {
    double cpu = 0;
    double switches = 0;
    std::map<std::string, double> threads;
    std::map<std::string, double> threadSwitches;
};

ProcFigures procFigures(pid_t pid) {
    ProcFigures f;
    for (const auto& [name, t] : bench_cpu::threadFigures(pid)) {
        const double switches = t.voluntary + t.involuntary;
        f.cpu += t.cpu;
        f.switches += switches;
        f.threads[name] = t.cpu;
        f.threadSwitches[name] = switches;
    }
    return f;
}

ProcFigures difference(const ProcFigures& a, const ProcFigures& b) {
    ProcFigures d;
    d.cpu = b.cpu - a.cpu;
    d.switches = b.switches - a.switches;
    for (const auto& [name, cpu] : b.threads) {
        auto it = a.threads.find(name);
        d.threads[name] = cpu - (it == a.threads.end() ? 0 : it->second);
    }
    for (const auto& [name, n] : b.threadSwitches) {
        auto it = a.threadSwitches.find(name);
        d.threadSwitches[name] = n - (it == a.threadSwitches.end() ? 0 : it->second);
    }
    return d;
}

// Starts argv with its output to /dev/null, or to a pipe (out) or from one
// (in) when asked.
pid_t spawn(const std::vector<std::string>& args, int* out = nullptr, int* in = nullptr) {
    std::vector<const char*> argv;
    for (const std::string& a : args) argv.push_back(a.c_str());
    argv.push_back(nullptr);
    int outPipe[2] = {-1, -1}, inPipe[2] = {-1, -1};
    if (out && pipe2(outPipe, O_CLOEXEC) != 0) return -1;
    if (in && pipe2(inPipe, O_CLOEXEC) != 0) return -1;
    const pid_t pid = fork();
    if (pid == 0) {
        const int null = ::open("/dev/null", O_RDWR);
        dup2(in ? inPipe[0] : null, 0);
        dup2(out ? outPipe[1] : null, 1);
        dup2(null, 2);
        execvp(argv[0], const_cast<char* const*>(argv.data()));
        _exit(127);
    }
    if (out) {
        close(outPipe[1]);
        *out = outPipe[0];
    }
    if (in) {
        close(inPipe[0]);
        *in = inPipe[1];
    }
    return pid;
}

void stop(pid_t pid) {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
}

// Reads fd until a line holds text or deadline passes.
bool awaitLine(int fd, const std::string& text, Clock::time_point deadline) {
    std::string got;
    char buffer[4096];
    while (Clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 200) <= 0) continue;
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0) return false;
        got.append(buffer, static_cast<size_t>(n));
        if (got.find(text) != std::string::npos) return true;
    }
    return false;
}

// ------------------------------------------------------------- engines

struct EngineWindow {
    ProcFigures caller, callee;
    bool ok = false;
};

// Two engines in a call: figures over the window that starts rampSeconds
// after the call connected.
EngineWindow engineWindow(const std::string& root) {
    EngineWindow w;
    const int calleePort = tls_test::freePort();
    const pid_t callee = spawn({VORLIXD_PATH, "--root", root + "/b", "--camera", kCamera, "--sip-port",
                                std::to_string(calleePort), "--autoanswer", "--quiet"});
    if (callee < 0) return w;
    // The callee needs a moment to listen; a call placed too early fails.
    sleepSeconds(1.5);
    int out = -1;
    const int seconds = rampSeconds() + windowSeconds() + 2;
    const pid_t caller = spawn({VORLIXD_PATH, "--root", root + "/a", "--camera", kCamera, "--sip-port",
                                std::to_string(tls_test::freePort()), "--call",
                                "sip:b@127.0.0.1:" + std::to_string(calleePort), "--duration",
                                std::to_string(seconds), "--quiet"},
                               &out);
    if (caller > 0 && awaitLine(out, "CALL_EVENT_STATE_CONNECTED", Clock::now() + std::chrono::seconds(20))) {
        sleepSeconds(rampSeconds());
        const ProcFigures a0 = procFigures(caller), b0 = procFigures(callee);
        sleepSeconds(windowSeconds());
        w.caller = difference(a0, procFigures(caller));
        w.callee = difference(b0, procFigures(callee));
        int status = 0;
        w.ok = waitpid(caller, &status, 0) == caller && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    } else {
        stop(caller);
    }
    if (out >= 0) close(out);
    stop(callee);
    return w;
}

// ----------------------------------------------------------------- bare

struct Decoder {
    Decoder() {
        const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
        ctx = avcodec_alloc_context3(codec);
        // The engine's decoder settings that change the work: its thread
        // count for the size, low delay, fast and chunked input.
        ctx->thread_count = codecthreads::forSize(kWidth, kHeight);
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

void nextPicture(timespec& at) {
    at.tv_nsec += 1000000000 / kFps;
    if (at.tv_nsec >= 1000000000) at.tv_nsec -= 1000000000, ++at.tv_sec;
    clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr);
}

struct BareWindow {
    double cpu = -1;
    double switches = 0;
};

// Two x264 encoders at the engines' settings and full rate at 720p and two
// libavcodec decoders over each side's test camera pictures, 30 a second;
// the process's CPU (x264 and libavcodec threads included) over the window
// after kWarmSeconds.
BareWindow bareWindow() {
    BareWindow r;
    X264Coder::Settings s;
    s.width = kWidth;
    s.height = kHeight;
    s.frameRate = kFps;
    s.bitrate = kVideoBps;
    s.maxPacketSize = kMaxPacket;
    x264_param_t p;
    X264Coder::fillParams(p, s, nullptr);
    x264_t* enc[2] = {x264_encoder_open(&p), x264_encoder_open(&p)};
    Decoder dec[2];
    std::vector<uint8_t> camera[2];
    x264_picture_t pic, out;
    x264_picture_alloc(&pic, X264_CSP_I420, kWidth, kHeight);
    const int warm = kWarmSeconds * kFps, pictures = warm + windowSeconds() * kFps;
    int decoded = 0;
    rusage start{}, end{};
    timespec next{};
    clock_gettime(CLOCK_MONOTONIC, &next);
    for (int i = 0; i < pictures; ++i) {
        if (i == warm) getrusage(RUSAGE_SELF, &start);
        pic.i_pts = i;
        for (int k = 0; k < 2; ++k) {
            // Each side has a camera of its own, drawing into its own buffer
            // as the engine's does.
            std::vector<uint8_t>& src = camera[k];
            LinuxCapturerVideo::drawPattern(src, kWidth, kHeight, PixelFormat::I420, i);
            const size_t luma = size_t(kWidth) * kHeight;
            std::memcpy(pic.img.plane[0], src.data(), luma);
            std::memcpy(pic.img.plane[1], src.data() + luma, luma / 4);
            std::memcpy(pic.img.plane[2], src.data() + luma * 5 / 4, luma / 4);
            x264_nal_t* nals;
            int n;
            const int bytes = x264_encoder_encode(enc[k], &nals, &n, &pic, &out);
            if (bytes > 0) decoded += dec[k].decode(nals[0].p_payload, bytes);
        }
        nextPicture(next);
    }
    getrusage(RUSAGE_SELF, &end);
    x264_picture_clean(&pic);
    for (x264_t* e : enc) x264_encoder_close(e);
    if (decoded < pictures) return r;
    r.cpu = bench_cpu::cpuSeconds(end) - bench_cpu::cpuSeconds(start);
    r.switches = double(end.ru_nvcsw + end.ru_nivcsw - start.ru_nvcsw - start.ru_nivcsw);
    return r;
}

// --------------------------------------------------------------- ffmpeg

struct PipelineWindow {
    double cpu = -1;
    double switches = 0;
};

double threadCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec + t.tv_nsec / 1e9;
}

// On each side an ffmpeg coding the side's pictures with libx264 at the
// engine's settings to RTP on loopback and an ffmpeg decoding the other
// side's RTP; the pictures are drawn here and fed through a pipe. CPU of
// the four processes and of the drawing over the window after kWarmSeconds.
PipelineWindow ffmpegWindow(const std::string& dir) {
    PipelineWindow r;
    const std::string threads = std::to_string(codecthreads::forSize(kWidth, kHeight));
    const std::string rate = std::to_string(kVideoBps / 1000) + "k";
    pid_t decoders[2] = {-1, -1}, encoders[2] = {-1, -1};
    int feeds[2] = {-1, -1};
    for (int k = 0; k < 2; ++k) {
        const int port = udp_test::freePortPair();
        const std::string sdp = dir + "/side" + std::to_string(k) + ".sdp";
        tls_test::writeFile(sdp, "v=0\r\no=- 0 0 IN IP4 127.0.0.1\r\ns=call\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
                                 "m=video " + std::to_string(port) + " RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\n"
                                 "a=fmtp:96 packetization-mode=1\r\n");
        decoders[k] = spawn({"ffmpeg", "-nostdin", "-loglevel", "error", "-threads", threads, "-analyzeduration",
                             "500000", "-protocol_whitelist", "file,udp,rtp", "-i", sdp, "-f", "null", "-"});
        encoders[k] = spawn({"ffmpeg", "-loglevel", "error", "-f", "rawvideo", "-pix_fmt", "yuv420p", "-s",
                             std::to_string(kWidth) + "x" + std::to_string(kHeight), "-r", std::to_string(kFps), "-i",
                             "pipe:0", "-c:v", "libx264", "-preset", "superfast", "-tune", "zerolatency", "-profile:v",
                             "baseline", "-pix_fmt", "yuv420p", "-b:v", rate, "-maxrate", rate, "-bufsize", rate, "-g",
                             std::to_string(kFps * 600), "-keyint_min", std::to_string(kFps * 600), "-sc_threshold",
                             "0", "-bf", "0", "-refs", "1", "-slice-max-size", std::to_string(kMaxPacket - 50),
                             "-threads", threads, "-f", "rtp", "-payload_type", "96",
                             "rtp://127.0.0.1:" + std::to_string(port)},
                            nullptr, &feeds[k]);
    }
    // Let the decoders bind before the first picture goes.
    sleepSeconds(1);
    std::atomic<bool> measuring{false};
    double feedCpu[2] = {0, 0};
    std::vector<std::thread> feeders;
    const int warm = kWarmSeconds * kFps, pictures = warm + windowSeconds() * kFps;
    for (int k = 0; k < 2; ++k)
        feeders.emplace_back([&, k] {
            std::vector<uint8_t> picture;
            timespec next{};
            clock_gettime(CLOCK_MONOTONIC, &next);
            double start = 0;
            for (int i = 0; i < pictures; ++i) {
                if (i == warm) start = threadCpuSeconds();
                LinuxCapturerVideo::drawPattern(picture, kWidth, kHeight, PixelFormat::I420, i);
                for (size_t at = 0; at < picture.size();) {
                    const ssize_t n = write(feeds[k], picture.data() + at, picture.size() - at);
                    if (n <= 0) return;
                    at += size_t(n);
                }
                nextPicture(next);
            }
            feedCpu[k] = threadCpuSeconds() - start;
        });
    sleepSeconds(kWarmSeconds);
    ProcFigures before[4];
    const pid_t all[4] = {encoders[0], encoders[1], decoders[0], decoders[1]};
    for (int i = 0; i < 4; ++i) before[i] = procFigures(all[i]);
    sleepSeconds(windowSeconds());
    double cpu = 0, switches = 0;
    bool alive = true;
    for (int i = 0; i < 4; ++i) {
        const ProcFigures d = difference(before[i], procFigures(all[i]));
        alive = alive && d.cpu > 0;
        cpu += d.cpu;
        switches += d.switches;
    }
    for (auto& t : feeders) t.join();
    for (int k = 0; k < 2; ++k) {
        close(feeds[k]);
        int status = 0;
        waitpid(encoders[k], &status, 0);
        stop(decoders[k]);
    }
    if (!alive) return r;
    r.cpu = cpu + feedCpu[0] + feedCpu[1];
    r.switches = switches;
    return r;
}

double sumPrefix(const ProcFigures& f, const char* prefix) {
    double s = 0;
    for (const auto& [name, cpu] : f.threads)
        if (name.rfind(prefix, 0) == 0) s += cpu;
    return s;
}

void BM_VideoCall720p(benchmark::State& state) {
    TempDir dir;
    const double window = windowSeconds();
    EngineWindow engines;
    BareWindow bare;
    PipelineWindow pipeline;
    for (auto _ : state) {
        engines = engineWindow(dir / "call");
        if (!engines.ok) {
            state.SkipWithError("the engines' video call failed");
            return;
        }
        bare = bareWindow();
        if (bare.cpu < 0) {
            state.SkipWithError("bare decoding failed");
            return;
        }
        pipeline = ffmpegWindow(dir.str());
        if (pipeline.cpu < 0) {
            state.SkipWithError("the ffmpeg pipeline did not run");
            return;
        }
    }
    const double engine = (engines.caller.cpu + engines.callee.cpu) / window;
    state.counters["engine_cpu"] = engine;
    state.counters["bare_cpu"] = bare.cpu / window;
    state.counters["ffmpeg_cpu"] = pipeline.cpu / window;
    state.counters["ratio_bare"] = engine / (bare.cpu / window);
    state.counters["ratio_ffmpeg"] = engine / (pipeline.cpu / window);
    state.counters["caller_cs"] = engines.caller.switches / window;
    state.counters["callee_cs"] = engines.callee.switches / window;
    state.counters["ffmpeg_cs"] = pipeline.switches / window;
    state.counters["bare_cs"] = bare.switches / window;
    state.counters["rtp_workers_cpu"] =
        (sumPrefix(engines.caller, "RtpEndpointTX") + sumPrefix(engines.callee, "RtpEndpointTX")) / window;
    std::vector<std::pair<double, std::string>> threads;
    for (const auto& [name, cpu] : engines.callee.threads) threads.emplace_back(cpu, name);
    std::sort(threads.rbegin(), threads.rend());
    std::fprintf(stderr, "callee threads over %.0f s: CPU seconds, context switches a second\n", window);
    for (const auto& [cpu, name] : threads)
        if (cpu >= 0.005)
            std::fprintf(stderr, "  %-16s %7.3f %8.1f\n", name.c_str(), cpu,
                         engines.callee.threadSwitches[name] / window);
}
BENCHMARK(BM_VideoCall720p)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
