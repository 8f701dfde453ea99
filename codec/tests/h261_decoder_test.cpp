// The H.261 decoder against streams made by an independent encoder (ffmpeg)
// and against damaged and hand-made streams.
#include <gtest/gtest.h>

#include <cstring>

#include "../../base/tests/support/TempDir.h"
#include "../../net/tests/support/tls_support.h"
#include "codec/tests/support/H261Support.h"

using namespace h261_test;

namespace {

struct FfmpegCase {
    const char* size;
    int width, height;
    const char* quality;  // ffmpeg options
    double minPsnr;
};

class H261FfmpegStreamTest : public ::testing::TestWithParam<FfmpegCase> {};

}  // namespace

TEST_P(H261FfmpegStreamTest, DecodesLikeFfmpeg) {
    const auto& c = GetParam();
    TempDir dir;
    const std::string h261 = dir / "in.h261", yuv = dir / "ref.yuv";
    int code = 0;
    std::vector<std::string> enc = {"timeout", "60", "ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                                    std::string("testsrc=size=") + c.size + ":rate=30", "-t", "1", "-c:v", "h261"};
    for (const char* q = c.quality; *q;) {
        const char* sp = std::strchr(q, ' ');
        enc.emplace_back(q, sp ? size_t(sp - q) : std::strlen(q));
        q = sp ? sp + 1 : q + std::strlen(q);
    }
    enc.insert(enc.end(), {"-f", "h261", h261});
    tls_test::runCommand(enc, &code);
    if (code != 0) GTEST_SKIP() << "ffmpeg's H.261 encoder is not usable here";
    tls_test::runCommand({"timeout", "60", "ffmpeg", "-loglevel", "error", "-y", "-f", "h261", "-i", h261, "-vsync", "0", "-f",
                          "rawvideo", "-pix_fmt", "yuv420p", yuv},
                         &code);
    ASSERT_EQ(code, 0);
    const Bytes stream = readAll(h261), ref = readAll(yuv);
    int w = 0, h = 0;
    const auto pics = decodeAll(stream, 0, &w, &h);
    ASSERT_EQ(w, c.width);
    ASSERT_EQ(h, c.height);
    const size_t frame = size_t(w * h * 3 / 2);
    ASSERT_EQ(pics.size(), ref.size() / frame);
    for (size_t i = 0; i < pics.size(); ++i) {
        ASSERT_EQ(pics[i].size(), frame);
        EXPECT_GT(psnr(pics[i].data(), ref.data() + i * frame, frame), c.minPsnr) << "picture " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, H261FfmpegStreamTest,
                         ::testing::Values(FfmpegCase{"352x288", 352, 288, "-b:v 1M", 40.0},
                                           FfmpegCase{"176x144", 176, 144, "-q:v 2", 40.0},
                                           FfmpegCase{"352x288", 352, 288, "-q:v 31 -g 300", 40.0}));
