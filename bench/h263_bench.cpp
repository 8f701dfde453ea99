// The H.263 decoder through our kit stand-in beside libavcodec's bare h263
// decoder on the same stream (CIF and 4CIF, per picture): the ratio shows
// what the byte-wise reading, start-code framing and picture copy cost.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "base/MemStream.h"
#include "base/UniRef.h"
#include "codec/DecoderH263DR.h"
#include "media/picture/PixelFormat.h"
#include "media/picture/UniImgBuffer.h"

namespace {

constexpr int kPictures = 30;

struct Stream {
    std::vector<uint8_t> bytes;
    std::vector<std::vector<uint8_t>> pictures;
};

// kPictures moving pictures coded by libavcodec's h263 encoder.
const Stream& streamFor(int w, int h) {
    static Stream cif, fourCif;
    Stream& s = w == 352 ? cif : fourCif;
    if (!s.bytes.empty()) return s;
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_H263);
    AVCodecContext* c = avcodec_alloc_context3(codec);
    c->width = w;
    c->height = h;
    c->pix_fmt = AV_PIX_FMT_YUV420P;
    c->time_base = {1001, 30000};
    c->bit_rate = w * h * 4;
    c->gop_size = 300;
    avcodec_open2(c, codec, nullptr);
    AVFrame* f = av_frame_alloc();
    f->width = w;
    f->height = h;
    f->format = AV_PIX_FMT_YUV420P;
    av_frame_get_buffer(f, 0);
    AVPacket* p = av_packet_alloc();
    for (int i = 0; i <= kPictures; ++i) {
        AVFrame* in = nullptr;
        if (i < kPictures) {
            av_frame_make_writable(f);
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x)
                    f->data[0][y * f->linesize[0] + x] = uint8_t(128 + 60 * std::sin((x + 4 * i) / 13.0) + 50 * std::cos((y + i) / 9.0));
            for (int y = 0; y < h / 2; ++y) {
                std::memset(f->data[1] + y * f->linesize[1], 100 + (y + i) % 40, size_t(w / 2));
                std::memset(f->data[2] + y * f->linesize[2], 150 - (y + i) % 40, size_t(w / 2));
            }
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
    UniImgBuffer buffer;
    int64_t pictures = 0;
    for (auto _ : state) {
        UniRef<ReaderMem> reader(new ReaderMem(s.bytes.data(), int(s.bytes.size())));
        UniRef<DecoderH263DR> dec(new DecoderH263DR(reader.get()));
        while (dec->getFrame(&buffer, PixelFormat::I420) == 1) ++pictures;
    }
    state.SetItemsProcessed(pictures);
}

void BM_BareLibavcodecH263(benchmark::State& state) {
    const int w = int(state.range(0)), h = int(state.range(1));
    const Stream& s = streamFor(w, h);
    std::vector<std::vector<uint8_t>> padded;
    for (const auto& pic : s.pictures) {
        padded.push_back(pic);
        padded.back().resize(pic.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    }
    int64_t pictures = 0;
    std::vector<uint8_t> out(size_t(w) * h * 3 / 2);
    for (auto _ : state) {
        AVCodecContext* c = avcodec_alloc_context3(avcodec_find_decoder(AV_CODEC_ID_H263));
        c->thread_count = 1;
        avcodec_open2(c, c->codec, nullptr);
        AVPacket* p = av_packet_alloc();
        AVFrame* f = av_frame_alloc();
        for (size_t i = 0; i < padded.size(); ++i) {
            p->data = padded[i].data();
            p->size = int(s.pictures[i].size());
            avcodec_send_packet(c, p);
            if (avcodec_receive_frame(c, f) == 0) {
                // The same I420 copy the decoder hands its caller.
                for (int y = 0; y < h; ++y) std::memcpy(&out[size_t(y) * w], f->data[0] + y * f->linesize[0], size_t(w));
                for (int y = 0; y < h / 2; ++y) {
                    std::memcpy(&out[size_t(w) * h + size_t(y) * (w / 2)], f->data[1] + y * f->linesize[1], size_t(w / 2));
                    std::memcpy(&out[size_t(w) * h * 5 / 4 + size_t(y) * (w / 2)], f->data[2] + y * f->linesize[2], size_t(w / 2));
                }
                ++pictures;
                av_frame_unref(f);
            }
        }
        p->data = nullptr;
        p->size = 0;
        av_frame_free(&f);
        av_packet_free(&p);
        avcodec_free_context(&c);
    }
    state.SetItemsProcessed(pictures);
}

}  // namespace

BENCHMARK(BM_DecoderH263DR)->Args({352, 288})->Args({704, 576})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareLibavcodecH263)->Args({352, 288})->Args({704, 576})->Unit(benchmark::kMillisecond);
