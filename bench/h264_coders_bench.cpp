// The H.264 coders beside the bare libraries on the same pictures and
// streams, at CIF and 720p: the encode stage (pull, x264, keep the units,
// packetise) beside x264 alone with the same settings, the decode stage
// (parser, access units, copy-out) beside libavcodec alone fed by its own
// parser, and the packetiser per picture.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "base/streams/MemStream.h"
#include "base/core/UniRef.h"
#include "codec/h264/DecoderAVH264.h"
#include "codec/h264/EncoderH264LIBX264.h"
#include "codec/h264/H264RtpPacketizer.h"
#include "codec/h264/X264Coder.h"
#include "codec/picture/PixelFormat.h"
#include "codec/picture/UniImgBuffer.h"

namespace {

using Bytes = std::vector<uint8_t>;
// Enough pictures that the library start (its thread pool) weighs little.
constexpr int kPictures = 150;

// Eight moving pictures, served in turn.
const std::vector<Bytes>& pictures(int w, int h) {
    // Cached per size: a width of 352 fills the CIF set, and any other width fills the 720p set.
    static std::vector<Bytes> cif, hd;
    std::vector<Bytes>& set = w == 352 ? cif : hd;
    if (set.empty())
        for (int i = 0; i < 8; ++i) {
            // The fill value 128 makes both chroma planes grey. Only the luma is written below.
            Bytes p(size_t(w) * h * 3 / 2, 128);
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) p[size_t(y) * w + x] = uint8_t((x * 3 + y * 2 + i * 7) ^ (y / 8 * 5 + i));
            set.push_back(std::move(p));
        }
    return set;
}

// The same settings go to our encoder, to bare x264 through fillParams, and to the coder that
// makes the decode stream: 512 kbit/s at CIF, 2 Mbit/s at 720p, and 1250-byte packets.
X264Coder::Settings settings(int w, int h) {
    X264Coder::Settings s;
    s.width = w;
    s.height = h;
    s.frameRate = 30;
    s.bitrate = w == 352 ? 512000 : 2000000;
    s.maxPacketSize = 1250;
    return s;
}

class Source : public FrameProducer {
public:
    Source(int w, int h) : m_w(w), m_h(h) {}
    int getSupportedPixelFormats() override { return PixelFormat::I420; }
    int getWidth() override { return m_w; }
    int getHeight() override { return m_h; }
    int getFrame(UniImgBuffer* b, int) override {
        // Cycles the eight cached pictures.
        const Bytes& p = pictures(m_w, m_h)[m_next++ % 8];
        b->setFormat(m_w, m_h, PixelFormat::I420);
        std::memcpy(b->getData(), p.data(), p.size());
        return 1;
    }

private:
    int m_w, m_h, m_next = 0;
};

class Discard : public EncoderListener {
public:
    int onEncodedData(uint8_t*, int length) override {
        bytes += length;
        return 0;
    }
    int64_t bytes = 0;
};

void BM_Encode_Ours(benchmark::State& st) {
    const int w = int(st.range(0)), h = int(st.range(1));
    EncoderVideoParamsH264 params;
    const X264Coder::Settings s = settings(w, h);
    params.width = w;
    params.height = h;
    params.frameRate = s.frameRate;
    params.bitrate = s.bitrate;
    params.maxPacketSize = s.maxPacketSize;
    UniRef<Source> source(new Source(w, h));
    UniRef<Discard> sink(new Discard());
    for (auto _ : st) {
        // Each run opens the library encoder, as the bare loop does.
        UniRef<EncoderH264LIBX264> enc(new EncoderH264LIBX264(params, source.get(), nullptr, sink.get()));
        enc->run(kPictures);
    }
    // Items are kPictures per iteration, which gives pictures per second.
    st.SetItemsProcessed(st.iterations() * kPictures);
}

void BM_Encode_BareX264(benchmark::State& st) {
    const int w = int(st.range(0)), h = int(st.range(1));
    x264_param_t p;
    X264Coder::fillParams(p, settings(w, h), nullptr);
    int64_t bytes = 0;
    for (auto _ : st) {
        x264_t* enc = x264_encoder_open(&p);
        x264_picture_t pic, out;
        // The picture is allocated per iteration, matching the per-iteration setup of our encoder.
        x264_picture_alloc(&pic, X264_CSP_I420, w, h);
        for (int i = 0; i < kPictures; ++i) {
            const Bytes& src = pictures(w, h)[i % 8];
            std::memcpy(pic.img.plane[0], src.data(), size_t(w) * h);
            std::memcpy(pic.img.plane[1], src.data() + size_t(w) * h, size_t(w) * h / 4);
            std::memcpy(pic.img.plane[2], src.data() + size_t(w) * h * 5 / 4, size_t(w) * h / 4);
            pic.i_pts = i;
            x264_nal_t* nals;
            int n;
            // x264_encoder_encode returns the size of the units it produced for that call.
            bytes += x264_encoder_encode(enc, &nals, &n, &pic, &out);
        }
        x264_picture_clean(&pic);
        x264_encoder_close(enc);
    }
    benchmark::DoNotOptimize(bytes);
    st.SetItemsProcessed(st.iterations() * kPictures);
}

// Our encoder's stream of kPictures + 1 pictures (the decoder keeps the last
// access unit until the next one starts), and each picture's units apart.
const Bytes& stream(int w, int h, std::vector<Bytes>* perPicture = nullptr) {
    // Cached per size with the same width rule as pictures(). The loop below codes kPictures + 1
    // pictures, indices 0 to 150, so every one of the 150 counted pictures is followed by the
    // start of another.
    static Bytes cif, hd;
    static std::vector<Bytes> cifPictures, hdPictures;
    Bytes& s = w == 352 ? cif : hd;
    std::vector<Bytes>& each = w == 352 ? cifPictures : hdPictures;
    if (s.empty()) {
        X264Coder coder;
        coder.open(settings(w, h), nullptr);
        for (int i = 0; i <= kPictures; ++i) {
            Bytes one;
            coder.encode(pictures(w, h)[i % 8].data(), false, one);
            s.insert(s.end(), one.begin(), one.end());
            each.push_back(std::move(one));
        }
    }
    // Copies the per-picture units out on every call that asks for them.
    if (perPicture) *perPicture = each;
    return s;
}

void BM_Decode_Ours(benchmark::State& st) {
    const int w = int(st.range(0)), h = int(st.range(1));
    const Bytes& s = stream(w, h);
    UniRef<UniImgBuffer> buffer(new UniImgBuffer(w, h, PixelFormat::I420));
    int pictures = 0;
    for (auto _ : st) {
        UniRef<ReaderMem> src(new ReaderMem(s.data(), int(s.size())));
        UniRef<DecoderAVH264> dec(new DecoderAVH264(src.get()));
        // The loop runs until getFrame returns -1, and only returns of 1 count as pictures.
        for (int r = 0; r != -1;) {
            r = dec->getFrame(buffer.get(), PixelFormat::I420);
            pictures += r == 1;
        }
    }
    // Should read kPictures per iteration when every picture of the stream came out.
    st.counters["pictures"] = double(pictures) / double(st.iterations());
    // Items are fixed at kPictures per iteration, whatever the counter shows.
    st.SetItemsProcessed(st.iterations() * kPictures);
}

void BM_Decode_BareLibavcodec(benchmark::State& st) {
    const int w = int(st.range(0)), h = int(st.range(1));
    const Bytes& s = stream(w, h);
    Bytes padded(s);
    // left below uses the unpadded size, so the zeroed padding sits after the data the parser
    // reads.
    padded.resize(s.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    int pictures = 0;
    for (auto _ : st) {
        const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
        AVCodecContext* c = avcodec_alloc_context3(codec);
        c->flags |= AV_CODEC_FLAG_LOW_DELAY;
        c->flags2 |= AV_CODEC_FLAG2_FAST | AV_CODEC_FLAG2_CHUNKS;
        // A thread count of 0 lets libavcodec choose how many threads to use.
        c->thread_count = 0;
        avcodec_open2(c, codec, nullptr);
        AVCodecParserContext* parser = av_parser_init(AV_CODEC_ID_H264);
        AVPacket* pkt = av_packet_alloc();
        AVFrame* frame = av_frame_alloc();
        const uint8_t* data = padded.data();
        int left = int(s.size());
        while (left > 0) {
            uint8_t* out = nullptr;
            int outSize = 0;
            const int used = av_parser_parse2(parser, c, &out, &outSize, data, left, AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
            data += used;
            left -= used;
            // The parser returns nothing until it has a whole access unit, so there is nothing to
            // send yet.
            if (outSize == 0) continue;
            pkt->data = out;
            pkt->size = outSize;
            avcodec_send_packet(c, pkt);
            while (avcodec_receive_frame(c, frame) == 0) ++pictures;
        }
        av_frame_free(&frame);
        av_packet_free(&pkt);
        av_parser_close(parser);
        avcodec_free_context(&c);
    }
    st.counters["pictures"] = double(pictures) / double(st.iterations());
    st.SetItemsProcessed(st.iterations() * kPictures);
}

void BM_Packetize(benchmark::State& st) {
    const int w = int(st.range(0)), h = int(st.range(1));
    std::vector<Bytes> each;
    stream(w, h, &each);
    UniRef<Discard> sink(new Discard());
    // The packetiser uses the same 1250-byte limit as the encoder settings.
    H264RtpPacketizer packetizer(sink.get(), 1250);
    size_t i = 0;
    for (auto _ : st) {
        // i is incremented before the timestamp is made, so timestamps run 3000, 6000 and on: 3000
        // ticks of a 90 kHz clock is one picture at 30 per second.
        const Bytes& p = each[i++ % each.size()];
        packetizer.packetize(p.data(), int(p.size()), uint32_t(i) * 3000);
    }
    st.SetItemsProcessed(st.iterations());
    // The byte rate is counted from what the packetiser handed to the sink, headers included.
    st.SetBytesProcessed(sink->bytes);
}

}  // namespace

// Real time is measured because the libraries code on their own threads, and the calling thread's
// CPU time would not show their work.
BENCHMARK(BM_Encode_Ours)->Args({352, 288})->Args({1280, 720})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Encode_BareX264)->Args({352, 288})->Args({1280, 720})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Decode_Ours)->Args({352, 288})->Args({1280, 720})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Decode_BareLibavcodec)->Args({352, 288})->Args({1280, 720})->Unit(benchmark::kMillisecond)->UseRealTime();
// A single picture takes microseconds to packetise, so this one reports in microseconds.
BENCHMARK(BM_Packetize)->Args({352, 288})->Args({1280, 720})->Unit(benchmark::kMicrosecond);
