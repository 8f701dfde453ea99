// The video routing's per-frame work beside what a user would pick instead:
// storing camera frames (NV12, YUY2 to I420) beside libswscale doing the same
// conversion, a push into a composer whose stream wants RGB32, and a line
// producer's getFrame beside a plain copy of the frame.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

extern "C" {
#include <libswscale/swscale.h>
}

#include "base/core/UniRef.h"
#include "engine/video/EngineVideo.h"
#include "engine/video/FrameProducerVCompWrapper.h"
#include "engine/tests/support/RgbComposer.h"
#include "codec/picture/PixelFormat.h"
#include "codec/picture/tests/support/Pictures.h"

namespace {

// Sized by getFrameBufferSize for the format and dimensions, and filled with varying bytes. For
// example, byte 3000 gets 21000 + 1 = 21001, which truncates to 9.
std::vector<uint8_t> frame(int format, int w, int h) {
    std::vector<uint8_t> v(static_cast<size_t>(getFrameBufferSize(format, w, h)));
    for (size_t i = 0; i < v.size(); ++i) v[i] = static_cast<uint8_t>(i * 7 + (i >> 11));
    return v;
}

// Times storing the same camera frame again and again. The bytes processed count the input frame.
void storeOurs(benchmark::State& st, int format) {
    const int w = static_cast<int>(st.range(0)), h = static_cast<int>(st.range(1));
    UniRef<EngineVideo> video(new EngineVideo(nullptr, nullptr, 1));
    const auto in = frame(format, w, h);
    for (auto _ : st)
        benchmark::DoNotOptimize(
            video->storeSourceImage(VIDEO_SRC_CAM, in.data(), static_cast<int>(in.size()), w, h, format));
    st.SetBytesProcessed(static_cast<int64_t>(st.iterations()) * static_cast<int64_t>(in.size()));
}

// Creates the swscale context once, outside the loop, so only the conversion is timed. Source and
// destination sizes are equal and SWS_POINT is chosen, so the work is the format conversion alone.
void storeSwscale(benchmark::State& st, AVPixelFormat from, int format) {
    const int w = static_cast<int>(st.range(0)), h = static_cast<int>(st.range(1));
    auto in = frame(format, w, h);
    std::vector<uint8_t> out(static_cast<size_t>(getFrameBufferSize(PixelFormat::I420, w, h)));
    SwsContext* c = sws_getContext(w, h, from, w, h, AV_PIX_FMT_YUV420P, SWS_POINT, nullptr, nullptr, nullptr);
    I420View dv(out.data(), w, h);
    const uint8_t* sp[4] = {in.data(), nullptr, nullptr, nullptr};
    // YUY2 is one packed plane with 2 bytes per pixel, so its stride is 2 * w. NV12 and other
    // formats start with a w-byte luma row.
    int ss[4] = {format == PixelFormat::YUY2 ? 2 * w : w, 0, 0, 0};
    // NV12's interleaved chroma plane starts after the luma. For 1280x720 that is offset 921600,
    // with stride w.
    if (format == PixelFormat::NV12) sp[1] = in.data() + w * h, ss[1] = w;
    for (auto _ : st) {
        // dv.p and dv.s are the I420 destination's plane pointers and strides.
        sws_scale(c, sp, ss, 0, h, dv.p, dv.s);
        benchmark::DoNotOptimize(out.data());
    }
    sws_freeContext(c);
    st.SetBytesProcessed(static_cast<int64_t>(st.iterations()) * static_cast<int64_t>(in.size()));
}

void BM_StoreNV12_Ours(benchmark::State& st) { storeOurs(st, PixelFormat::NV12); }
void BM_StoreNV12_Swscale(benchmark::State& st) { storeSwscale(st, AV_PIX_FMT_NV12, PixelFormat::NV12); }
void BM_StoreYUY2_Ours(benchmark::State& st) { storeOurs(st, PixelFormat::YUY2); }
void BM_StoreYUY2_Swscale(benchmark::State& st) { storeSwscale(st, AV_PIX_FMT_YUYV422, PixelFormat::YUY2); }
// The two arguments are width and height.
BENCHMARK(BM_StoreNV12_Ours)->Args({1280, 720})->Args({1920, 1080});
BENCHMARK(BM_StoreNV12_Swscale)->Args({1280, 720})->Args({1920, 1080});
BENCHMARK(BM_StoreYUY2_Ours)->Args({1280, 720})->Args({1920, 1080});
BENCHMARK(BM_StoreYUY2_Swscale)->Args({1280, 720})->Args({1920, 1080});

// A camera picture pushed to a composer whose local stream wants RGB32:
// one conversion per push.
void BM_PushToRgbStream(benchmark::State& st) {
    const int w = static_cast<int>(st.range(0)), h = static_cast<int>(st.range(1));
    UniRef<EngineVideo> video(new EngineVideo(nullptr, nullptr, 1));
    UniRef<RgbComposer> monitor(new RgbComposer("VCOMP_LOCAL_OUT_MONITOR"));
    UniRef<RendererVideoVComp>(monitor->addStream("VIDEO_DST_LOCAL"));
    // The composer is attached before the frame is stored, so every push below goes to the RGB32
    // stream.
    video->setComposer(VCOMP_LOCAL_OUT_MONITOR, monitor.get());
    const auto in = frame(PixelFormat::I420, w, h);
    video->storeSourceImage(VIDEO_SRC_SLIDE_NO_WEBCAM, in.data(), -1, w, h, PixelFormat::I420);
    // Only pushSource is timed. The stored picture stays the same across iterations.
    for (auto _ : st) benchmark::DoNotOptimize(video->pushSource(VIDEO_SRC_SLIDE_NO_WEBCAM));
}
BENCHMARK(BM_PushToRgbStream)->Args({352, 288})->Args({1280, 720});

void BM_ProducerGetFrame(benchmark::State& st) {
    const int w = static_cast<int>(st.range(0)), h = static_cast<int>(st.range(1));
    UniRef<EngineVideo> video(new EngineVideo(nullptr, nullptr, 1));
    // The producer reads from the EngineVideo it wraps. The frame is stored once before the loop,
    // and each getFrame asks for I420, the stored format.
    UniRef<FrameProducerVCompWrapper> producer(new FrameProducerVCompWrapper(video.get(), nullptr, VIDEO_SRC_LINE_0_LOCAL));
    const auto in = frame(PixelFormat::I420, w, h);
    video->storeSourceImage(VIDEO_SRC_CAM, in.data(), -1, w, h, PixelFormat::I420);
    UniRef<UniImgBuffer> out(new UniImgBuffer());
    for (auto _ : st) benchmark::DoNotOptimize(producer->getFrame(out.get(), PixelFormat::I420));
    st.SetBytesProcessed(static_cast<int64_t>(st.iterations()) * static_cast<int64_t>(in.size()));
}
BENCHMARK(BM_ProducerGetFrame)->Args({352, 288})->Args({1280, 720});

// Baseline: copying a frame of the same I420 size, with no producer involved.
void BM_ProducerGetFrame_Memcpy(benchmark::State& st) {
    const int w = static_cast<int>(st.range(0)), h = static_cast<int>(st.range(1));
    const auto in = frame(PixelFormat::I420, w, h);
    std::vector<uint8_t> out(in.size());
    for (auto _ : st) {
        std::memcpy(out.data(), in.data(), in.size());
        benchmark::DoNotOptimize(out.data());
    }
    st.SetBytesProcessed(static_cast<int64_t>(st.iterations()) * static_cast<int64_t>(in.size()));
}
BENCHMARK(BM_ProducerGetFrame_Memcpy)->Args({352, 288})->Args({1280, 720});

}  // namespace
