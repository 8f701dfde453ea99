// The H.261 encoder: its stream decoded by our decoder and by ffmpeg, its
// RFC 4587 packets, rate control, refresh and the macroblock decisions.
#include <gtest/gtest.h>

#include <thread>

#include "../../base/tests/support/TempDir.h"
#include "../../base/tests/support/Wait.h"
#include "../../net/tests/support/tls_support.h"
#include "codec/tests/support/H261Support.h"

using namespace h261_test;

namespace {

// Lets a test see the macroblock types of each picture as its last packet
// goes out.
class ProbeEncoder : public EncoderH261QZ {
public:
    using EncoderH261QZ::EncoderH261QZ;
    int typeCount(int t) const { return m_typeCount[t]; }
    int intraCount() const { return m_typeCount[0] + m_typeCount[1]; }
};

struct EncodeRun {
    UniRef<TestSource> src;
    UniRef<PacketSink> sink;
    UniRef<ProbeEncoder> enc;
    EncodeRun(int w, int h, int frames = 1 << 30, int dx = 1, int dy = 0)
        : src(new TestSource(w, h, frames, dx, dy)), sink(new PacketSink), enc(new ProbeEncoder(src.get(), nullptr, sink.get())) {
        enc->setFrameSize(w, h);
    }
    // Pictures, split at the marker packets (the closing header left out).
    std::vector<std::vector<Bytes>> pictures() const {
        std::vector<std::vector<Bytes>> out(1);
        for (const auto& p : sink->packets) {
            out.back().push_back(p);
            if (p[1] & 0x80) out.emplace_back();
        }
        out.pop_back();
        return out;
    }
};

}  // namespace

TEST(H261EncoderTest, OwnDecoderRebuildsThePictures) {
    struct Case {
        int w, h, bitrate;
        double minPsnr;
    };
    for (const Case c : {Case{352, 288, 0, 32.0}, Case{176, 144, 0, 32.0}, Case{352, 240, 0, 32.0},
                         Case{352, 288, 320000, 24.0}}) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " at " + std::to_string(c.bitrate));
        EncodeRun r(c.w, c.h);
        r.enc->setBitrate(c.bitrate);
        ASSERT_EQ(r.enc->run(8), 1);
        const Bytes stream = reassemble(r.sink->packets);
        int w = 0, h = 0;
        std::vector<int> trs;
        const auto pics = decodeAll(stream, 0, &w, &h, &trs);
        EXPECT_EQ(w, c.w);
        EXPECT_EQ(h, c.h);
        // Without rate control every frame is coded; with it pictures may
        // be skipped, and TR tells which frame each picture is.
        if (c.bitrate == 0) ASSERT_EQ(pics.size(), 8u);
        ASSERT_GE(pics.size(), 2u);
        const size_t n = size_t(c.w * c.h * 3 / 2);
        for (size_t i = 0; i < pics.size(); ++i) {
            const Bytes src = r.src->sent(size_t(trs[i]));
            EXPECT_GT(psnr(pics[i].data(), src.data(), n), c.minPsnr) << "picture " << i;
        }
    }
}

TEST(H261EncoderTest, FfmpegDecodesOurStream) {
    for (const auto& [w, h] : {std::pair{352, 288}, std::pair{176, 144}}) {
        SCOPED_TRACE(w);
        EncodeRun r(w, h);
        r.enc->setBitrate(0);
        ASSERT_EQ(r.enc->run(10), 1);
        const Bytes stream = reassemble(r.sink->packets);
        TempDir dir;
        ASSERT_TRUE(writeAll(dir / "out.h261", stream));
        int code = 0;
        const std::string out = tls_test::runCommand({"timeout", "60", "ffmpeg", "-loglevel", "error", "-y", "-f",
                                                      "h261", "-i", dir / "out.h261", "-vsync", "0", "-f", "rawvideo",
                                                      "-pix_fmt", "yuv420p", dir / "out.yuv"},
                                                     &code);
        if (code == -1) GTEST_SKIP() << "ffmpeg is not usable here";
        ASSERT_EQ(code, 0) << out;
        const Bytes theirs = readAll(dir / "out.yuv");
        const auto ours = decodeAll(stream);
        const size_t n = size_t(w * h * 3 / 2);
        ASSERT_EQ(theirs.size(), 10 * n);
        for (size_t i = 0; i < 10; ++i) {
            const Bytes src = r.src->sent(i);
            EXPECT_GT(psnr(theirs.data() + i * n, src.data(), n), 32.0) << "picture " << i;
            // Only IDCT rounding separates the two decoders.
            EXPECT_GT(psnr(theirs.data() + i * n, ours[i].data(), n), 40.0) << "picture " << i;
        }
    }
}
