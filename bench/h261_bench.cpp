// The H.261 coder beside libavcodec's H.261 encoder and decoder, per CIF
// picture: the same 30 moving frames at 320 kbit/s (our motion search range
// 7), and both decoders on the one stream libavcodec made of them.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/log.h>
}

#include "base/core/UniRef.h"
#include "codec/video/DecoderBitReader.h"
#include "codec/h261/DecoderH261QZ.h"
#include "codec/h261/EncoderH261QZ.h"
#include "codec/picture/PixelFormat.h"
#include "codec/picture/UniImgBuffer.h"

namespace {

// CIF is 352 x 288. Both encoders get kBitrate, and each encode iteration codes kFrames pictures.
// The kbit_per_s counters treat those pictures as kFrames / 30 seconds of video, so 30 frames
// count as one second.
constexpr int kW = 352, kH = 288, kFrames = 30, kBitrate = 320000;
using Bytes = std::vector<uint8_t>;

// "pictures" is pictures per second: 1000 / pictures is ms per picture.

const std::vector<Bytes>& frames() {
    // This runs on every call, not only the first, so every path that reaches frames() leaves
    // libavcodec's log quiet from then on.
    av_log_set_level(AV_LOG_QUIET);
    // Built once, on the first call. Each entry is packed I420: kW * kH luma bytes followed by a
    // quarter-size U plane and a quarter-size V plane, 152064 bytes for CIF.
    static const std::vector<Bytes> f = [] {
        std::vector<Bytes> out;
        for (int t = 0; t < kFrames; ++t) {
            Bytes p(kW * kH * 3 / 2);
            for (int y = 0; y < kH; ++y)
                for (int x = 0; x < kW; ++x)
                    p[size_t(y * kW + x)] = uint8_t(128 + 60 * std::sin((x + 2 * t) / 11.0) * std::cos((y + t) / 9.0));
            // Both chroma planes are flat grey, so only luma carries the moving picture.
            std::memset(p.data() + kW * kH, 128, kW * kH / 2);
            out.push_back(std::move(p));
        }
        return out;
    }();
    return f;
}

// Feeds our encoder the 30 cached frames in a loop. m_i counts calls, so call 31 serves frame 0
// again.
class LoopSource : public FrameProducer {
public:
    int getSupportedPixelFormats() override { return PixelFormat::I420; }
    int getFrame(UniImgBuffer* buf, int) override {
        const Bytes& f = frames()[size_t(m_i++ % kFrames)];
        // A null buffer still uses up a frame index, so the order of frames stays the same either
        // way.
        if (buf) {
            buf->setFormat(kW, kH, PixelFormat::I420);
            std::memcpy(buf->getData(), f.data(), f.size());
        }
        // Always reports a picture, so the source never runs dry however many frames the encoder
        // pulls.
        return 1;
    }
    int getWidth() override { return kW; }
    int getHeight() override { return kH; }

private:
    int m_i = 0;
};

// Drops the coded data and keeps only its length; bytes feeds the kbit_per_s counter.
class NullListener : public EncoderListener {
public:
    int onEncodedData(uint8_t*, int length) override {
        bytes += length;
        return 0;
    }
    int64_t bytes = 0;
};

// Returns nullptr when libavcodec has no H.261 encoder or the open fails. Callers test only for
// null.
AVCodecContext* openEncoder() {
    const AVCodec* c = avcodec_find_encoder(AV_CODEC_ID_H261);
    if (!c) return nullptr;
    AVCodecContext* ctx = avcodec_alloc_context3(c);
    ctx->width = kW;
    ctx->height = kH;
    ctx->pix_fmt = AV_PIX_FMT_YUV420P;
    // 1001 / 30000 is a 29.97 Hz clock.
    ctx->time_base = AVRational{1001, 30000};
    ctx->bit_rate = kBitrate;
    // 132 is larger than the 30 frames, so the cached stream has a single intra picture at its
    // start.
    ctx->gop_size = 132;
    // avcodec_free_context sets ctx to nullptr, which is how a failed open reaches the caller as
    // null.
    if (avcodec_open2(ctx, c, nullptr) < 0) avcodec_free_context(&ctx);
    return ctx;
}

AVFrame* newFrame() {
    AVFrame* fr = av_frame_alloc();
    fr->format = AV_PIX_FMT_YUV420P;
    fr->width = kW;
    fr->height = kH;
    // Alignment 0 lets libavcodec pick the alignment, so a plane's linesize may be wider than kW.
    // fillFrame copies row by row for that reason.
    av_frame_get_buffer(fr, 0);
    return fr;
}

// Frame t of the 30 into an AVFrame.
void fillFrame(AVFrame* fr, int t, int64_t pts) {
    // The encoder may still hold a reference to the previous frame's buffer. This gives fr its own
    // buffer before the rows are overwritten.
    av_frame_make_writable(fr);
    const Bytes& f = frames()[size_t(t)];
    for (int y = 0; y < kH; ++y) std::memcpy(fr->data[0] + y * fr->linesize[0], &f[size_t(y * kW)], kW);
    // The chroma rows are set straight to 128, which matches the flat chroma of frames() without
    // reading it.
    for (int c = 1; c < 3; ++c)
        for (int y = 0; y < kH / 2; ++y) std::memset(fr->data[c] + y * fr->linesize[c], 128, kW / 2);
    // The libavcodec encoder needs rising pts. The bench loop passes pts++ across iterations, so a
    // value is never repeated.
    fr->pts = pts;
}

// libavcodec's packets for the 30 frames.
const std::vector<Bytes>& avPackets() {
    // Coded once. The result is empty when openEncoder fails, and BM_DecodeCif_Libavcodec skips on
    // that.
    static const std::vector<Bytes> pk = [] {
        std::vector<Bytes> out;
        AVCodecContext* ctx = openEncoder();
        if (!ctx) return out;
        AVFrame* fr = newFrame();
        AVPacket* p = av_packet_alloc();
        for (int t = 0; t < kFrames; ++t) {
            fillFrame(fr, t, t);
            avcodec_send_frame(ctx, fr);
            while (avcodec_receive_packet(ctx, p) == 0) {
                out.emplace_back(p->data, p->data + p->size);
                av_packet_unref(p);
            }
        }
        // A null frame puts the encoder into drain mode, so packets it still holds come out in the
        // loop below.
        avcodec_send_frame(ctx, nullptr);
        while (avcodec_receive_packet(ctx, p) == 0) {
            out.emplace_back(p->data, p->data + p->size);
            av_packet_unref(p);
        }
        av_packet_free(&p);
        av_frame_free(&fr);
        avcodec_free_context(&ctx);
        return out;
    }();
    return pk;
}

void BM_EncodeCif_Ours(benchmark::State& st) {
    UniRef<LoopSource> src(new LoopSource);
    UniRef<NullListener> sink(new NullListener);
    // A single encoder lives through all iterations, so its rate control and reference picture
    // carry over from one iteration to the next.
    UniRef<EncoderH261QZ> enc(new EncoderH261QZ(src.get(), nullptr, sink.get()));
    enc->setBitrate(kBitrate);
    enc->setMotionVectorSearchRange(7);
    // The end point is kFrames past the encoder's current frame counter, so each iteration asks
    // the running encoder for 30 more pictures.
    for (auto _ : st) enc->run(enc->getFrameCounter() + kFrames);
    // kIsRate divides the picture total by elapsed time.
    st.counters["pictures"] = benchmark::Counter(double(st.iterations()) * kFrames, benchmark::Counter::kIsRate);
    // For example, one iteration that yields 40000 bytes gives 40000 * 8 / 1000 = 320 kbit over 30
    // / 30 = 1 s, which is 320 kbit/s and matches kBitrate.
    st.counters["kbit_per_s"] = double(sink->bytes) * 8 / 1000 / (double(st.iterations()) * kFrames / 30.0);
}
BENCHMARK(BM_EncodeCif_Ours)->Unit(benchmark::kMillisecond);

void BM_EncodeCif_Libavcodec(benchmark::State& st) {
    // The context stays open across iterations, like our encoder, and pts keeps counting up.
    AVCodecContext* ctx = openEncoder();
    if (!ctx) {
        st.SkipWithError("no H.261 encoder in libavcodec");
        return;
    }
    AVFrame* fr = newFrame();
    AVPacket* p = av_packet_alloc();
    int64_t pts = 0, bytes = 0;
    for (auto _ : st) {
        for (int t = 0; t < kFrames; ++t) {
            fillFrame(fr, t, pts++);
            avcodec_send_frame(ctx, fr);
            while (avcodec_receive_packet(ctx, p) == 0) {
                bytes += p->size;
                av_packet_unref(p);
            }
        }
    }
    st.counters["pictures"] = benchmark::Counter(double(st.iterations()) * kFrames, benchmark::Counter::kIsRate);
    st.counters["kbit_per_s"] = double(bytes) * 8 / 1000 / (double(st.iterations()) * kFrames / 30.0);
    av_packet_free(&p);
    av_frame_free(&fr);
    avcodec_free_context(&ctx);
}
BENCHMARK(BM_EncodeCif_Libavcodec)->Unit(benchmark::kMillisecond);

void BM_DecodeCif_Ours(benchmark::State& st) {
    Bytes stream;
    // Our decoder reads one continuous bit stream, so the packets are joined end to end.
    for (const auto& p : avPackets()) stream.insert(stream.end(), p.begin(), p.end());
    UniRef<UniImgBuffer> buf(new UniImgBuffer(kW * kH * 3 / 2));
    int64_t pictures = 0;
    for (auto _ : st) {
        // A fresh reader and decoder each iteration start the stream from its first byte, and
        // their construction is part of the timed work.
        UniRef<DecoderBitReaderMem> reader(new DecoderBitReaderMem(stream.data(), int(stream.size())));
        UniRef<DecoderH261QZ> dec(new DecoderH261QZ(reader.get(), 0));
        while (dec->getFrame(buf.get(), PixelFormat::I420) == 1) ++pictures;
    }
    // pictures adds up over all iterations, and kIsRate turns it into pictures per second.
    st.counters["pictures"] = benchmark::Counter(double(pictures), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DecodeCif_Ours)->Unit(benchmark::kMillisecond);

void BM_DecodeCif_Libavcodec(benchmark::State& st) {
    const AVCodec* c = avcodec_find_decoder(AV_CODEC_ID_H261);
    // avPackets() is empty when the encoder is missing, so a decoder without a stream is skipped
    // as well.
    if (!c || avPackets().empty()) {
        st.SkipWithError("no H.261 coder in libavcodec");
        return;
    }
    AVFrame* fr = av_frame_alloc();
    AVPacket* p = av_packet_alloc();
    int64_t pictures = 0;
    for (auto _ : st) {
        // A fresh context per iteration decodes from the start, the same way the loop in
        // BM_DecodeCif_Ours does.
        AVCodecContext* ctx = avcodec_alloc_context3(c);
        avcodec_open2(ctx, c, nullptr);
        for (const auto& pk : avPackets()) {
            // av_new_packet gives the packet zeroed input padding after its data, which a raw copy
            // of the cached bytes would lack.
            av_new_packet(p, int(pk.size()));
            std::memcpy(p->data, pk.data(), pk.size());
            avcodec_send_packet(ctx, p);
            av_packet_unref(p);
            while (avcodec_receive_frame(ctx, fr) == 0) ++pictures;
        }
        avcodec_free_context(&ctx);
    }
    st.counters["pictures"] = benchmark::Counter(double(pictures), benchmark::Counter::kIsRate);
    av_packet_free(&p);
    av_frame_free(&fr);
}
BENCHMARK(BM_DecodeCif_Libavcodec)->Unit(benchmark::kMillisecond);

}  // namespace
