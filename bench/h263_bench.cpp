// The H.263 coders through our kit stand-in beside libavcodec's bare h263
// coders on the same pictures (CIF and 4CIF, per picture). Decoder: the
// ratio shows what the byte-wise reading, start-code framing and picture
// copy cost. Encoder: what the grabber, picture copy and RFC 2190
// packetiser cost over the library with the same settings; the stand-in
// paces on its clock (one picture per 1/29.97 s), so compare the CPU column.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/dict.h>
}

#include "base/streams/MemStream.h"
#include "base/core/UniRef.h"
#include "codec/h263/DecoderH263DR.h"
#include "codec/h263/EncoderH263DR.h"
#include "codec/video/EncoderListener.h"
#include "codec/picture/FrameProducer.h"
#include "codec/picture/PixelFormat.h"
#include "codec/picture/UniImgBuffer.h"

namespace {

// kPictures is the number of pictures in each cached stream and in each encoder iteration.
constexpr int kPictures = 30;

using Picture = std::vector<uint8_t>;

// kPictures moving packed I420 pictures.
const std::vector<Picture>& sourcePictures(int w, int h) {
    // Any width other than 352 lands in the 4CIF cache, so only the two registered sizes give
    // correct pictures.
    static std::vector<Picture> cif, fourCif;
    std::vector<Picture>& s = w == 352 ? cif : fourCif;
    if (!s.empty()) return s;
    for (int i = 0; i < kPictures; ++i) {
        Picture p(size_t(w) * h * 3 / 2);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                p[size_t(y) * w + x] = uint8_t(128 + 60 * std::sin((x + 4 * i) / 13.0) + 50 * std::cos((y + i) / 9.0));
        uint8_t* u = p.data() + size_t(w) * h;
        for (int y = 0; y < h / 2; ++y) {
            // (y + i) % 40 runs from 0 to 39, so U rows take values from 100 to 139 and V rows
            // from 150 down to 111, changing with row and picture.
            std::memset(u + size_t(y) * (w / 2), 100 + (y + i) % 40, size_t(w / 2));
            std::memset(u + size_t(w / 2) * (h / 2) + size_t(y) * (w / 2), 150 - (y + i) % 40, size_t(w / 2));
        }
        s.push_back(std::move(p));
    }
    return s;
}

// Copies a packed picture into AVFrame planes whose linesize may exceed the width. For CIF, U
// starts at byte 101376 and V at byte 126720 of the packed picture.
void fillFrame(AVFrame* f, const Picture& p, int w, int h) {
    const uint8_t* u = p.data() + size_t(w) * h;
    const uint8_t* v = u + size_t(w / 2) * (h / 2);
    for (int y = 0; y < h; ++y) std::memcpy(f->data[0] + y * f->linesize[0], p.data() + size_t(y) * w, size_t(w));
    for (int y = 0; y < h / 2; ++y) {
        std::memcpy(f->data[1] + y * f->linesize[1], u + size_t(y) * (w / 2), size_t(w / 2));
        std::memcpy(f->data[2] + y * f->linesize[2], v + size_t(y) * (w / 2), size_t(w / 2));
    }
}

AVFrame* allocFrame(int w, int h) {
    AVFrame* f = av_frame_alloc();
    f->width = w;
    f->height = h;
    f->format = AV_PIX_FMT_YUV420P;
    av_frame_get_buffer(f, 0);
    return f;
}

// An unopened h263 encoder context for I420 pictures on the standard clock.
AVCodecContext* h263Context(int w, int h) {
    // The context is left unopened so that callers can add their own settings before
    // avcodec_open2.
    AVCodecContext* c = avcodec_alloc_context3(avcodec_find_encoder(AV_CODEC_ID_H263));
    c->width = w;
    c->height = h;
    c->pix_fmt = AV_PIX_FMT_YUV420P;
    c->time_base = {1001, 30000};
    return c;
}

// bytes holds the stream joined end to end, for our decoder, which must find picture boundaries
// itself. pictures holds each packet apart, for the bare decoder.
struct Stream {
    std::vector<uint8_t> bytes;
    std::vector<std::vector<uint8_t>> pictures;
};

// kPictures moving pictures coded by libavcodec's h263 encoder.
const Stream& streamFor(int w, int h) {
    static Stream cif, fourCif;
    Stream& s = w == 352 ? cif : fourCif;
    // The streams are cached per size, with the same width rule as sourcePictures.
    if (!s.bytes.empty()) return s;
    AVCodecContext* c = h263Context(w, h);
    // The rate grows with picture area: 352 * 288 * 4 = 405504 bit/s for CIF, and four times that
    // for 4CIF.
    c->bit_rate = w * h * 4;
    // 300 is larger than the 30 pictures, so the stream has only its first intra picture.
    c->gop_size = 300;
    avcodec_open2(c, c->codec, nullptr);
    AVFrame* f = allocFrame(w, h);
    AVPacket* p = av_packet_alloc();
    // The extra pass at i == kPictures sends null and drains the pictures the encoder still holds.
    for (int i = 0; i <= kPictures; ++i) {
        AVFrame* in = nullptr;
        if (i < kPictures) {
            av_frame_make_writable(f);
            fillFrame(f, sourcePictures(w, h)[size_t(i)], w, h);
            f->pts = i;
            in = f;
        }
        avcodec_send_frame(c, in);
        while (avcodec_receive_packet(c, p) == 0) {
            s.pictures.emplace_back(p->data, p->data + p->size);
            s.bytes.insert(s.bytes.end(), p->data, p->data + p->size);
            av_packet_unref(p);
        }
    }
    av_packet_free(&p);
    av_frame_free(&f);
    avcodec_free_context(&c);
    return s;
}

void BM_DecoderH263DR(benchmark::State& state) {
    const int w = int(state.range(0)), h = int(state.range(1));
    const Stream& s = streamFor(w, h);
    // One buffer is reused for every decoded picture in every iteration.
    UniImgBuffer buffer;
    int64_t pictures = 0;
    for (auto _ : state) {
        // A fresh reader and decoder each iteration decode the whole stream again from its start.
        UniRef<ReaderMem> reader(new ReaderMem(s.bytes.data(), int(s.bytes.size())));
        UniRef<DecoderH263DR> dec(new DecoderH263DR(reader.get()));
        while (dec->getFrame(&buffer, PixelFormat::I420) == 1) ++pictures;
    }
    // Items are decoded pictures, so the report shows pictures per second.
    state.SetItemsProcessed(pictures);
}

void BM_BareLibavcodecH263(benchmark::State& state) {
    const int w = int(state.range(0)), h = int(state.range(1));
    const Stream& s = streamFor(w, h);
    std::vector<std::vector<uint8_t>> padded;
    for (const auto& pic : s.pictures) {
        padded.push_back(pic);
        // libavcodec may read past a packet's end. The zero padding is added here, outside the
        // timed loop, so its allocation is not measured.
        padded.back().resize(pic.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    }
    int64_t pictures = 0;
    std::vector<uint8_t> out(size_t(w) * h * 3 / 2);
    for (auto _ : state) {
        AVCodecContext* c = avcodec_alloc_context3(avcodec_find_decoder(AV_CODEC_ID_H263));
        // A single thread keeps frame threading from holding pictures back, so each packet can
        // yield its picture straight away.
        c->thread_count = 1;
        avcodec_open2(c, c->codec, nullptr);
        AVPacket* p = av_packet_alloc();
        AVFrame* f = av_frame_alloc();
        for (size_t i = 0; i < padded.size(); ++i) {
            p->data = padded[i].data();
            // The size is the picture's own length, so the padding stays beyond the data the
            // decoder is given.
            p->size = int(s.pictures[i].size());
            avcodec_send_packet(c, p);
            if (avcodec_receive_frame(c, f) == 0) {
                // The same I420 copy the decoder hands its caller.
                for (int y = 0; y < h; ++y) std::memcpy(&out[size_t(y) * w], f->data[0] + y * f->linesize[0], size_t(w));
                for (int y = 0; y < h / 2; ++y) {
                    std::memcpy(&out[size_t(w) * h + size_t(y) * (w / 2)], f->data[1] + y * f->linesize[1], size_t(w / 2));
                    // The V plane starts at w * h * 5 / 4, which is w * h plus one quarter-size U
                    // plane.
                    std::memcpy(&out[size_t(w) * h * 5 / 4 + size_t(y) * (w / 2)], f->data[2] + y * f->linesize[2], size_t(w / 2));
                }
                ++pictures;
                av_frame_unref(f);
            }
        }
        // Detaches the packet from padded's storage before it is freed.
        p->data = nullptr;
        p->size = 0;
        av_frame_free(&f);
        av_packet_free(&p);
        avcodec_free_context(&c);
    }
    state.SetItemsProcessed(pictures);
}

// Hands out the benchmark's pictures over and over.
class PictureSource : public FrameProducer {
public:
    // Holds a reference to the static cache, which outlives the source.
    PictureSource(int w, int h) : m_w(w), m_h(h), m_pictures(sourcePictures(w, h)) {}
    int getSupportedPixelFormats() override { return PixelFormat::I420; }
    int getWidth() override { return m_w; }
    int getHeight() override { return m_h; }
    int getFrame(UniImgBuffer* buffer, int) override {
        // m_next cycles through the kPictures pictures, so the encoder sees the same sequence the
        // bare encoder codes.
        const Picture& p = m_pictures[m_next++ % m_pictures.size()];
        buffer->setFormat(m_w, m_h, PixelFormat::I420);
        std::memcpy(buffer->getData(), p.data(), p.size());
        return 1;
    }

private:
    int m_w, m_h;
    const std::vector<Picture>& m_pictures;
    size_t m_next = 0;
};

class CountingListener : public EncoderListener {
public:
    // Sums the lengths of the packets handed over and keeps none of the data.
    int onEncodedData(uint8_t*, int length) override {
        bytes += length;
        return 0;
    }
    int64_t bytes = 0;
};

// kMaxPacket is the packetiser's limit in bytes. The bare encoder's slice size is kMaxPacket - 20,
// which is 1230.
constexpr int kMaxPacket = 1250;
// Both encoders code at the fixed quantiser kQuant instead of running rate control.
constexpr int kQuant = 6;

// kPictures per iteration on one running encoder.
void BM_EncoderH263DR(benchmark::State& state) {
    const int w = int(state.range(0)), h = int(state.range(1));
    EncoderVideoParamsH263 p;
    p.width = w;
    p.height = h;
    p.frameRate = 30;
    p.payloadFormat = EncoderVideoParamsH263::PAYLOAD_RFC2190;
    p.maxPacketSize = kMaxPacket;
    p.quantizers[0] = {1, kQuant};
    p.quantizers[1] = {1, kQuant};
    int64_t pictures = 0;
    UniRef<CountingListener> sink(new CountingListener);
    UniRef<PictureSource> source(new PictureSource(w, h));
    // One encoder runs through every iteration, paced on its own clock.
    UniRef<EncoderH263DR> enc(new EncoderH263DR(source.get(), nullptr, sink.get(), p));
    // run's return value is added up as the number of pictures coded.
    for (auto _ : state) pictures += enc->run(kPictures);
    state.SetItemsProcessed(pictures);
}

void BM_BareLibavcodecH263Encoder(benchmark::State& state) {
    const int w = int(state.range(0)), h = int(state.range(1));
    const std::vector<Picture>& source = sourcePictures(w, h);
    // The settings the stand-in gives the library for RFC 2190.
    AVCodecContext* c = h263Context(w, h);
    // 600 is larger than any run here, so after the first picture all pictures are inter-coded, in
    // both iterations and across them.
    c->gop_size = 600;
    c->max_b_frames = 0;
    c->thread_count = 1;
    c->me_range = 16;
    // With AV_CODEC_FLAG_QSCALE, libavcodec codes each frame at the quantiser given by its quality
    // field, set below to FF_QP2LAMBDA * kQuant.
    c->flags |= AV_CODEC_FLAG_QSCALE;
    AVDictionary* options = nullptr;
    // The h263 encoder's private options: "ps" caps the RTP payload size and "mb_info" adds the
    // macroblock info that RFC 2190 packetising uses.
    av_dict_set_int(&options, "ps", kMaxPacket - 20, 0);
    av_dict_set_int(&options, "mb_info", kMaxPacket - 20, 0);
    avcodec_open2(c, c->codec, &options);
    av_dict_free(&options);
    AVFrame* f = allocFrame(w, h);
    AVPacket* pkt = av_packet_alloc();
    int64_t pictures = 0, bytes = 0, pts = 0;
    for (auto _ : state) {
        for (int i = 0; i < kPictures; ++i) {
            av_frame_make_writable(f);
            fillFrame(f, source[size_t(i)], w, h);
            f->pts = pts++;
            f->quality = FF_QP2LAMBDA * kQuant;
            avcodec_send_frame(c, f);
            while (avcodec_receive_packet(c, pkt) == 0) {
                bytes += pkt->size;
                // With no B frames, each packet received is one picture.
                ++pictures;
                av_packet_unref(pkt);
            }
        }
    }
    av_packet_free(&pkt);
    av_frame_free(&f);
    avcodec_free_context(&c);
    // Keeps the byte sum, and so the reading of every packet, from being optimised away.
    benchmark::DoNotOptimize(bytes);
    state.SetItemsProcessed(pictures);
}

}  // namespace

// Paced: an iteration lasts about a second whatever its CPU time.
BENCHMARK(BM_EncoderH263DR)->Args({352, 288})->Args({704, 576})->Iterations(8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareLibavcodecH263Encoder)->Args({352, 288})->Args({704, 576})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecoderH263DR)->Args({352, 288})->Args({704, 576})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareLibavcodecH263)->Args({352, 288})->Args({704, 576})->Unit(benchmark::kMillisecond);
