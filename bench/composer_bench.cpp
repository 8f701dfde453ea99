// The software composer's frame (three streams: one full-size copy, one
// scaled box, one box with transparency) beside the same boxes done by hand
// with libswscale, memcpy and the overlay blend; and a 720p BMP decode.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

extern "C" {
#include <libswscale/swscale.h>
}

#include "base/streams/MemStream.h"
#include "base/core/UniRef.h"
#include "codec/video/DecoderBMP.h"
#include "media/RendererVideoVCompSW.h"
#include "media/VideoComposerSW.h"
#include "codec/picture/FrameRescaler.h"
#include "codec/picture/PixelFormat.h"
#include "codec/picture/UniImgBuffer.h"

namespace {

// Fills every byte with the low 8 bits of i * 7 + (i >> 9), so the planes are not flat; for
// example, byte 600 gets (4200 + 1) mod 256 = 105.
UniRef<UniImgBuffer> picture(int w, int h, int format) {
    UniRef<UniImgBuffer> p(new UniImgBuffer(w, h, format));
    for (int i = 0; i < p->getLength(); ++i) p->getData()[i] = static_cast<uint8_t>(i * 7 + (i >> 9));
    return p;
}

// Box of the scaled stream and of the transparent one, in output pixels.
struct Scene {
    int W, H;
    int sx, sy, sw, sh;  // scaled: 640 x 360 into this box
    int aw, ah;          // transparent: at 0, 0, already this size
};

// The scaled box takes 35% of the width with a 16:9 height, and both are rounded down to even
// numbers so the chroma offsets used later halve exactly. At 1280 x 720 this gives 448 x 252 at
// (832, 468) and a 320 x 180 transparent box. At 352 x 288 it gives 122 x 68 at (230, 220) and an
// 88 x 72 transparent box.
Scene scene(int W, int H) {
    const int sw = (static_cast<int>(0.35 * W)) & ~1;
    const int sh = (sw * 9 / 16) & ~1;
    return {W, H, W - sw, H - sh, sw, sh, (W / 4) & ~1, (H / 4) & ~1};
}

void BM_Compose_Ours(benchmark::State& st) {
    const Scene s = scene(static_cast<int>(st.range(0)), static_cast<int>(st.range(1)));
    UniRef<VideoComposerSW> c(new VideoComposerSW("bench"));
    c->setOutputSize(s.W, s.H);
    // Each stream is added first. The whole layout is then read back, extended with that stream's
    // entry from text, and set again, so earlier entries stay in place.
    auto add = [&](const char* name, const char* layout) {
        UniRef<RendererVideoVCompSW> r(static_cast<RendererVideoVCompSW*>(c->addStream(name)));
        VideoComposerLayout l;
        c->getLayout(l);
        l.setFromString(layout, nullptr);
        c->setLayout(l);
        return r;
    };
    auto cam = add("cam", "cam = { priority = 1, keep_aspect_ratio = false }");
    char text[200];
    // The position and scale are fractions of the output size. At 1280 x 720 they come to x =
    // 0.65, y = 0.65 and scale = 0.35, which matches scene()'s box.
    std::snprintf(text, sizeof text, "remote = { priority = 5, x = %f, y = %f, scale = %f, keep_aspect_ratio = true }",
                  double(s.sx) / s.W, double(s.sy) / s.H, double(s.sw) / s.W);
    auto remote = add("remote", text);
    auto alpha = add("alpha", "alpha = { priority = 9, scale = 0.25, keep_aspect_ratio = false }");
    auto pc = picture(s.W, s.H, PixelFormat::I420), pr = picture(640, 360, PixelFormat::I420),
         pa = picture(s.aw, s.ah, PixelFormat::I420A);
    // Each iteration hands all three pictures over again before composing. Every lockComposedFrame
    // is paired with unlock before the next pass.
    for (auto _ : st) {
        cam->setImage(pc.get(), 0);
        remote->setImage(pr.get(), 0);
        alpha->setImage(pa.get(), 0);
        int w, h, f;
        benchmark::DoNotOptimize(c->lockComposedFrame(w, h, f));
        c->unlock();
    }
}
BENCHMARK(BM_Compose_Ours)->Args({352, 288})->Args({1280, 720});

void BM_Compose_SwscaleMemcpy(benchmark::State& st) {
    const Scene s = scene(static_cast<int>(st.range(0)), static_cast<int>(st.range(1)));
    auto pc = picture(s.W, s.H, PixelFormat::I420), pr = picture(640, 360, PixelFormat::I420),
         pa = picture(s.aw, s.ah, PixelFormat::I420A);
    // The output is one I420 frame: a W*H luma plane followed by two chroma planes of q = luma/4
    // bytes each.
    std::vector<uint8_t> out(static_cast<size_t>(getFrameBufferSize(PixelFormat::I420, s.W, s.H)));
    const size_t luma = static_cast<size_t>(s.W) * s.H, q = luma / 4;
    for (auto _ : st) {
        // The full camera picture is copied in as the background before the boxes are drawn over
        // it.
        std::memcpy(out.data(), pc->getData(), out.size());
        // The scaling context is created and freed inside the loop, so its setup is part of the
        // timed work.
        SwsContext* ctx = sws_getContext(640, 360, AV_PIX_FMT_YUV420P, s.sw, s.sh, AV_PIX_FMT_YUV420P, SWS_BILINEAR,
                                         nullptr, nullptr, nullptr);
        // The source is a packed 640 x 360 I420 buffer. U starts after the 230400 luma bytes and V
        // a quarter-plane later, with half-width strides.
        const uint8_t* src[4] = {pr->getData(), pr->getData() + 640 * 360, pr->getData() + 640 * 360 * 5 / 4, nullptr};
        const int srcStride[4] = {640, 320, 320, 0};
        // Each plane pointer is moved to the box's corner, with chroma at half coordinates. At
        // 1280 x 720 luma starts at 468 * 1280 + 832 and U at luma + 234 * 640 + 416.
        uint8_t* dst[4] = {out.data() + static_cast<size_t>(s.sy) * s.W + s.sx,
                           out.data() + luma + static_cast<size_t>(s.sy / 2) * (s.W / 2) + s.sx / 2,
                           out.data() + luma + q + static_cast<size_t>(s.sy / 2) * (s.W / 2) + s.sx / 2, nullptr};
        const int dstStride[4] = {s.W, s.W / 2, s.W / 2, 0};
        sws_scale(ctx, src, srcStride, 0, 360, dst, dstStride);
        sws_freeContext(ctx);
        // The I420A picture is blended into the top-left corner of the finished frame.
        FrameRescaler::overlay(out.data(), s.W, s.H, pa->getData(), s.aw, s.ah, 0, 0);
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_Compose_SwscaleMemcpy)->Args({352, 288})->Args({1280, 720});

void BM_DecodeBmp720p(benchmark::State& st) {
    const int w = 1280, h = 720;
    // The file is a 54-byte header followed by w*h*3 bytes of 24-bit pixel data, all set to 0x5A.
    std::vector<uint8_t> file(54 + static_cast<size_t>(w) * h * 3, 0x5A);
    const uint8_t header[54] = {'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0, 40, 0, 0, 0,
                                0,   5,   0, 0, 0xD0, 2, 0, 0, 1, 0, 24, 0};
    std::memcpy(file.data(), header, sizeof header);
    // The output buffer is reused across iterations. A fresh reader and decoder over the same
    // bytes are built each time, so the timing includes their setup.
    UniRef<UniImgBuffer> buf(new UniImgBuffer());
    for (auto _ : st) {
        UniRef<ReaderMem> r(new ReaderMem(file.data(), static_cast<int>(file.size())));
        UniRef<DecoderBMP> dec(new DecoderBMP(r.get(), 1));
        benchmark::DoNotOptimize(dec->getFrame(buf.get(), PixelFormat::RGB24));
    }
}
BENCHMARK(BM_DecodeBmp720p);

}  // namespace
