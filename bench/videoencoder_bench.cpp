// The H.264 encoding stage at 720p (its thread pulling from a line source,
// the codec, RTP packets handed to the owner) beside bare x264 with the
// same settings on the same pictures: the stage's share of a video call's
// sending cost. The stage's clock never sleeps, so it runs flat out.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

extern "C" {
#include <x264.h>
}

#include "base/core/UniRef.h"
#include "base/time/UniTime.h"
#include "codec/h264/X264Coder.h"
#include "engine/video/VideoEncoderH264.h"
#include "engine/video/VideoStageOwner.h"
#include "codec/picture/FrameProducer.h"
#include "codec/picture/PixelFormat.h"
#include "codec/picture/UniImgBuffer.h"
#include "rtp/PacketRtp.h"
#include "telephony/capabilities/Capability.h"

namespace {

using Bytes = std::vector<uint8_t>;
constexpr int kWidth = 1280, kHeight = 720, kBitrate = 2000000;
// Enough pictures that opening the library weighs little.
constexpr int kPictures = 120;

// Eight moving pictures, served in turn: a still one would make every
// P picture nearly free.
const std::vector<Bytes>& pictures() {
    static std::vector<Bytes> set;
    if (set.empty())
        for (int i = 0; i < 8; ++i) {
            Bytes p(size_t(kWidth) * kHeight * 3 / 2, 128);
            for (int y = 0; y < kHeight; ++y)
                for (int x = 0; x < kWidth; ++x)
                    p[size_t(y) * kWidth + x] = uint8_t((x * 3 + y * 2 + i * 7) ^ (y / 8 * 5 + i));
            set.push_back(std::move(p));
        }
    return set;
}

class MovingSource : public FrameProducer {
public:
    int getSupportedPixelFormats() override { return PixelFormat::I420; }
    int getWidth() override { return kWidth; }
    int getHeight() override { return kHeight; }
    int getFrame(UniImgBuffer* b, int) override {
        const Bytes& p = pictures()[m_next++ % 8];
        if (!b->setFormat(kWidth, kHeight, PixelFormat::I420)) return 0;
        std::memcpy(b->getData(), p.data(), p.size());
        return 1;
    }

private:
    unsigned m_next = 0;
};

// The medium send without a network: numbers and writes each header, as
// the handler does, and counts.
class CountingOwner : public VideoStageOwner {
public:
    void onFrameEncoded(int, int, int, int, int) override { frames.fetch_add(1); }
    uint32_t getVideoTimestampOffset() override { return 0; }
    int sendVideoRtp(PacketRtp& packet) override {
        packet.sequenceNumber = m_sequence++;
        if (packet.writeHeader() < 0) return -7;
        bytes += packet.length;
        return 0;
    }
    void onFrameDecoded(int, int, int, int, int) override {}
    void onDecoderResolutionChanged(int, int) override {}
    void onConferenceMetadata(const UniStr&) override {}
    void requestFastUpdate() override {}

    std::atomic<int> frames{0};
    int64_t bytes = 0;

private:
    uint16_t m_sequence = 1;
};

void BM_StageH264_720p(benchmark::State& st) {
    MovingSource source;
    int64_t encoded = 0;
    for (auto _ : st) {
        CountingOwner owner;
        UniRef<VideoEncoderH264> stage =
            UniRef<VideoEncoderH264>::adopt(new VideoEncoderH264(&owner, &source, kBitrate, kWidth, kHeight, nullptr, -1, 30.0));
        stage->setClock({[] { return uint32_t(UniTime::currentTimeMillis()); }, [](int) {}});
        stage->start();
        while (owner.frames.load() < kPictures) std::this_thread::sleep_for(std::chrono::microseconds(200));
        stage->stop();
        encoded += owner.frames.load();
        stage->releaseCodec();
    }
    st.SetItemsProcessed(encoded);
    st.counters["fps"] = benchmark::Counter(double(encoded), benchmark::Counter::kIsRate);
}

void BM_BareX264_720p(benchmark::State& st) {
    X264Coder::Settings s;
    s.width = kWidth;
    s.height = kHeight;
    s.frameRate = 30;
    s.bitrate = kBitrate;
    x264_param_t p;
    X264Coder::fillParams(p, s, nullptr);
    int64_t bytes = 0;
    for (auto _ : st) {
        x264_t* enc = x264_encoder_open(&p);
        x264_picture_t pic, out;
        x264_picture_alloc(&pic, X264_CSP_I420, kWidth, kHeight);
        const size_t luma = size_t(kWidth) * kHeight;
        for (int i = 0; i < kPictures; ++i) {
            const Bytes& src = pictures()[i % 8];
            std::memcpy(pic.img.plane[0], src.data(), luma);
            std::memcpy(pic.img.plane[1], src.data() + luma, luma / 4);
            std::memcpy(pic.img.plane[2], src.data() + luma * 5 / 4, luma / 4);
            pic.i_pts = i;
            x264_nal_t* nals;
            int n;
            bytes += x264_encoder_encode(enc, &nals, &n, &pic, &out);
        }
        x264_picture_clean(&pic);
        x264_encoder_close(enc);
    }
    benchmark::DoNotOptimize(bytes);
    st.SetItemsProcessed(st.iterations() * kPictures);
    st.counters["fps"] = benchmark::Counter(double(st.iterations() * kPictures), benchmark::Counter::kIsRate);
}

}  // namespace

BENCHMARK(BM_StageH264_720p)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BareX264_720p)->Unit(benchmark::kMillisecond)->UseRealTime();
