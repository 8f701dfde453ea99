// Our picture routines beside libswscale on the same pictures.
#include <benchmark/benchmark.h>

#include <vector>

extern "C" {
#include <libswscale/swscale.h>
}

#include "codec/picture/FrameRescaler.h"
#include "codec/picture/PixelFormat.h"
#include "codec/picture/PixelFormatConverter.h"
#include "codec/picture/tests/support/Pictures.h"

namespace {

// CIF and QCIF frame sizes; QCIF is half of CIF in each dimension, so every rescale here is a 2:1
// reduction from 352x288 to 176x144.
constexpr int CW = 352, CH = 288, QW = 176, QH = 144;

// Fills one I420 CIF buffer with a fixed pattern, i*7 plus i>>9 truncated to a byte, so the
// content varies but is the same on every run: for i=512 that is 3584+1=3585, stored as 1.
std::vector<uint8_t> cif() {
    std::vector<uint8_t> v(getFrameBufferSize(PixelFormat::I420, CW, CH));
    for (size_t i = 0; i < v.size(); ++i) v[i] = uint8_t(i * 7 + (i >> 9));
    return v;
}

// FrameRescaler::rescale works in place on its buffer, so the source has to be copied back before
// each call, and that copy is part of the timed loop.
void BM_RescaleCifToQcif_Ours(benchmark::State& st) {
    const auto src = cif();
    std::vector<uint8_t> work(src.size());
    for (auto _ : st) {
        work = src;  // in place: restore the source every time
        FrameRescaler::rescale(work.data(), PixelFormat::I420, CW, CH, QW, QH, true);
        benchmark::DoNotOptimize(work.data());
    }
}
BENCHMARK(BM_RescaleCifToQcif_Ours);

// The libswscale context, the source planes and the destination planes are set up once, outside
// the loop, so only the per-frame work is timed.
void BM_RescaleCifToQcif_Swscale(benchmark::State& st) {
    auto src = cif();
    std::vector<uint8_t> dst(getFrameBufferSize(PixelFormat::I420, QW, QH)), copy(src.size());
    SwsContext* c = sws_getContext(CW, CH, AV_PIX_FMT_YUV420P, QW, QH, AV_PIX_FMT_YUV420P, SWS_BILINEAR, nullptr,
                                   nullptr, nullptr);
    // I420View supplies the plane pointers and strides in the array form that sws_scale takes as
    // its source and destination arguments.
    I420View sv(src.data(), CW, CH), dv(dst.data(), QW, QH);
    for (auto _ : st) {
        // The result of this copy is never read; sws_scale reads src and writes dst.
        copy = src;  // same copy cost as ours
        sws_scale(c, sv.p, sv.s, 0, CH, dv.p, dv.s);
        benchmark::DoNotOptimize(dst.data());
    }
    sws_freeContext(c);
}
BENCHMARK(BM_RescaleCifToQcif_Swscale);

// Each iteration converts one CIF frame of packed 3-byte pixels, filled with i*13 truncated to a
// byte, into the I420 output buffer.
void BM_Rgb24ToI420_Ours(benchmark::State& st) {
    std::vector<uint8_t> rgb(CW * CH * 3), out(getFrameBufferSize(PixelFormat::I420, CW, CH));
    for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = uint8_t(i * 13);
    for (auto _ : st) {
        PixelFormatConverter::rgb24ToI420(rgb.data(), out.data(), CW, CH);
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_Rgb24ToI420_Ours);

void BM_Rgb24ToI420_Swscale(benchmark::State& st) {
    std::vector<uint8_t> rgb(CW * CH * 3), out(getFrameBufferSize(PixelFormat::I420, CW, CH));
    for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = uint8_t(i * 13);
    SwsContext* c = sws_getContext(CW, CH, AV_PIX_FMT_BGR24, CW, CH, AV_PIX_FMT_YUV420P, SWS_BILINEAR, nullptr,
                                   nullptr, nullptr);
    // Packed input has one plane, so only the first pointer and stride are set; the stride is CW*3
    // = 1056 bytes per row.
    const uint8_t* sp[4] = {rgb.data(), nullptr, nullptr, nullptr};
    int ss[4] = {CW * 3, 0, 0, 0};
    I420View dv(out.data(), CW, CH);
    for (auto _ : st) {
        sws_scale(c, sp, ss, 0, CH, dv.p, dv.s);
        benchmark::DoNotOptimize(out.data());
    }
    sws_freeContext(c);
}
BENCHMARK(BM_Rgb24ToI420_Swscale);

}  // namespace
