/*
 * Tests how DecoderVideoH264 derives a sample aspect ratio from three kinds of input: the coded
 * size with a square flag, an SPS with or without VUI aspect information, and real x264 streams
 * parsed by ParserByteStreamH264. A ratio of -1.0 marks a size with no known ratio, and 0.0 marks
 * a missing SPS. One test checks that a ratio set on TestDecoderH264 is seen through its
 * FrameProducer base. The stream test builds one-frame streams with an ffmpeg subprocess and skips
 * when that fails.
 */
#include <gtest/gtest.h>

#include <limits>

#include <string>
#include <vector>

#include "../../base/tests/support/TempDir.h"
#include "../../net/tests/support/tls_support.h"
#include "base/streams/MemStream.h"
#include "base/core/UniRef.h"
#include "codec/h264/DecoderVideoH264.h"
#include "codec/h264/ParserByteStreamH264.h"
#include "support/TestCoders.h"

using tls_test::readFile;
using tls_test::runCommand;

TEST(SampleAspectRatioTest, KnownSizes) {
    struct Case {
        // The flag matters only for some sizes: 352x288 gives 1.0 with it set and 12/11 without
        // it.
        int w, h;
        bool square;
        double ratio;
    } cases[] = {
        {352, 240, true, 10.0 / 11},  {352, 288, true, 1.0},        {352, 288, false, 12.0 / 11},
        {352, 480, true, 20.0 / 11},  {352, 576, false, 24.0 / 11}, {352, 200, true, -1.0},
        {480, 576, true, 18.0 / 11},  {480, 480, true, 15.0 / 11},  {480, 360, true, 1.0},
        {528, 576, true, 16.0 / 11},  {528, 480, true, 40.0 / 33},  {528, 100, true, 1.0},
        {704, 480, false, 10.0 / 11}, {704, 576, true, 1.0},        {704, 576, false, 12.0 / 11},
        {176, 144, false, 12.0 / 11}, {128, 96, true, 1.0},         {128, 480, false, 12.0 / 11},
        {720, 480, true, 10.0 / 11},  {720, 576, false, 1.0},       {1280, 720, false, 1.0},
        {1920, 1088, true, 1.0},      {320, 240, false, 1.0},       {1000, 576, true, -1.0},
        {0, 0, true, -1.0},
    };
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(DecoderVideoH264::sampleAspectRatioForSize(c.w, c.h, c.square), c.ratio)
            << c.w << "x" << c.h << " square " << c.square;
}

TEST(SampleAspectRatioTest, VuiRatioAndItsFallbacks) {
    EXPECT_EQ(DecoderVideoH264::getSampleAspectRatio(nullptr), 0.0);

    H264RBSP_SPS sps;
    sps.pic_width_in_mbs_minus1 = 43;  // 704 x 576 coded
    // Width is (43 + 1) * 16 = 704 and height is (35 + 1) * 16 = 576.
    sps.pic_height_in_map_units_minus1 = 35;
    EXPECT_DOUBLE_EQ(DecoderVideoH264::getSampleAspectRatio(&sps), 1.0);  // no VUI: square CIF

    sps.vui_parameters_present_flag = 1;
    sps.vui.aspect_ratio_info_present_flag = 1;
    // The idc indexes the H.264 VUI aspect table, where 16 stands for 2:1 and 13 for 160:99.
    sps.vui.aspect_ratio_idc = 16;
    EXPECT_DOUBLE_EQ(DecoderVideoH264::getSampleAspectRatio(&sps), 2.0);
    sps.vui.aspect_ratio_idc = 13;
    EXPECT_DOUBLE_EQ(DecoderVideoH264::getSampleAspectRatio(&sps), 160.0 / 99);
    // Unspecified and reserved values fall back to the size.
    for (int idc : {0, 17, 254}) {
        // Each of these values must give the same result as no VUI, 1.0 for this size.
        sps.vui.aspect_ratio_idc = idc;
        EXPECT_DOUBLE_EQ(DecoderVideoH264::getSampleAspectRatio(&sps), 1.0) << idc;
    }
    // An extended ratio with a zero term is unspecified, not infinite.
    sps.vui.aspect_ratio_idc = 255;
    sps.vui.sar_width = 4;
    sps.vui.sar_height = 0;
    EXPECT_DOUBLE_EQ(DecoderVideoH264::getSampleAspectRatio(&sps), 1.0);
    sps.vui.sar_width = 0;
    sps.vui.sar_height = 3;
    EXPECT_DOUBLE_EQ(DecoderVideoH264::getSampleAspectRatio(&sps), 1.0);

    // Macroblock counts from a hostile stream: no size, no overflow.
    for (int units : {std::numeric_limits<int>::max(), 0x7fffffe, -2}) {
        sps.pic_width_in_mbs_minus1 = units;
        sps.pic_height_in_map_units_minus1 = units;
        EXPECT_DOUBLE_EQ(DecoderVideoH264::getSampleAspectRatio(&sps), -1.0) << units;
    }
}

TEST(SampleAspectRatioTest, PixelAspectRatioField) {
    // The same decoder is read through its FrameProducer base, which reports 1.0 until
    // setPixelAspectRatio is called.
    UniRef<TestDecoderH264> dec(new TestDecoderH264);
    EXPECT_EQ(dec->getCodecClass(), CodecClass::H264);
    EXPECT_EQ(dec->getDirection(), CodecDirection::DECODER);
    FrameProducer* producer = dec.get();
    EXPECT_EQ(producer->getPixelAspectRatio(), 1.0);
    dec->setPixelAspectRatio(12.0 / 11);
    EXPECT_EQ(producer->getPixelAspectRatio(), 12.0 / 11);
    EXPECT_EQ(dec->getPixelAspectRatio(), 12.0 / 11);
}

// Streams from x264 with and without a VUI ratio, read back through our
// parser: the ratio comes from the table, the extended pair, or the size.
TEST(SampleAspectRatioTest, X264Streams) {
    // The size and sar strings feed ffmpeg's testsrc and setsar filters; a sar of 0/1 leaves the
    // ratio unset, so the expectation falls back to the size rule. The 7/5 case expects 7/5
    // rounded to float, then widened.
    struct Case {
        const char* size;
        const char* sar;
        double ratio;
    } cases[] = {
        {"352x288", "12/11", 12.0 / 11},           // idc 2
        {"720x480", "7/5", double(7.0f / 5.0f)},   // idc 255, single precision
        {"720x480", "0/1", 10.0 / 11},             // no ratio: NTSC size
        {"352x288", "0/1", 1.0},                   // no ratio: square CIF
        {"1008x576", "0/1", -1.0},                 // no ratio, unknown size
    };
    TempDir dir;
    for (const Case& c : cases) {
        const std::string file = dir / "s.h264";
        int code = -1;
        // One frame of a 25 fps, 0.04 s test source is encoded as a raw h264 stream, overwriting
        // s.h264 in each case.
        runCommand({"timeout", "60", "ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                    std::string("testsrc=duration=0.04:rate=25:size=") + c.size, "-vf",
                    std::string("setsar=") + c.sar, "-c:v", "libx264", "-pix_fmt", "yuv420p", "-frames:v",
                    "1", "-f", "h264", file},
                   &code);
        if (code != 0) GTEST_SKIP() << "ffmpeg with libx264 is not usable here";
        std::string bytes = readFile(file);
        UniRef<ReaderMem> src(new ReaderMem(bytes.data(), int(bytes.size())));
        ParserByteStreamH264 parser(src.get());
        // The buffer is 4 bytes larger than the whole stream, so any single NAL unit fits.
        std::vector<uint8_t> unit(bytes.size() + 4);
        // Reading every unit to the end lets the parser record the SPS; only SPS id 0 is checked.
        while (parser.readNALUnit(unit.data(), int(unit.size()), false) > 0) {}
        const H264RBSP_SPS* sps = parser.getSPS(0);
        ASSERT_NE(sps, nullptr) << c.size << " " << c.sar;
        EXPECT_DOUBLE_EQ(DecoderVideoH264::getSampleAspectRatio(sps), c.ratio) << c.size << " " << c.sar;
    }
}
