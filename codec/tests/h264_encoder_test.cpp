// The x264 encoder: its library settings, the run loop with its source and
// listener, intra requests, time stamps and size changes.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "../../base/tests/support/LogCapture.h"
#include "base/streams/MemStream.h"
#include "base/time/UniTime.h"
#include "codec/h264/DecoderAVH264.h"
#include "codec/h264/EncoderH264LIBX264.h"
#include "support/frame_source.h"
#include "support/packet_sink.h"

using namespace h264_test;

namespace {

EncoderVideoParamsH264 paramsFor(int w, int h, double fps, int bitrate, int maxPacket = 1250) {
    EncoderVideoParamsH264 p;
    p.width = w;
    p.height = h;
    p.frameRate = fps;
    p.bitrate = bitrate;
    p.maxPacketSize = maxPacket;
    return p;
}

struct Decoded {
    std::vector<Bytes> pictures;
    std::vector<std::pair<int, int>> sizes;
};

// Everything our decoder makes of a stream (the last picture stays in the
// parser, which waits for the next access unit).
Decoded decodeAll(const Bytes& stream) {
    Decoded d;
    UniRef<ReaderMem> src(new ReaderMem(stream.data(), int(stream.size())));
    UniRef<DecoderAVH264> dec(new DecoderAVH264(src.get()));
    UniRef<UniImgBuffer> buf(new UniImgBuffer());
    for (int guard = 0; guard < 100000; ++guard) {
        const int r = dec->getFrame(buf.get(), PixelFormat::I420);
        if (r == 1) {
            d.pictures.emplace_back(buf->getData(), buf->getData() + buf->getLength());
            d.sizes.emplace_back(dec->getWidth(), dec->getHeight());
        } else if (r == -1) {
            break;
        }
    }
    return d;
}

// NAL unit types in the order the packets carry them (first fragments only).
std::vector<int> unitTypes(const std::vector<Bytes>& packets) {
    std::vector<int> types;
    for (const Bytes& p : packets) {
        const int t = p[12] & 0x1F;
        if (t != 28)
            types.push_back(t);
        else if (p[13] & 0x80)
            types.push_back(p[13] & 0x1F);
    }
    return types;
}

}  // namespace

TEST(EncoderH264LIBX264Test, LibrarySettingsFollowTheRecord) {
    struct Case {
        double fps;
        int bitrate, maxPacket;
        int keyint, kbps, sliceMax;
    } cases[] = {
        {15.0, 512000, 1250, 9000, 512, 1200},
        {30.0, 999, 1300, 18000, 0, 1250},
        {7.5, 64999, 1250, 4500, 64, 1200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bitrate);
        x264_param_t p;
        X264Coder::Settings s;
        s.frameRate = c.fps;
        s.bitrate = c.bitrate;
        s.maxPacketSize = c.maxPacket;
        X264Coder::fillParams(p, s, nullptr);
        EXPECT_EQ(p.i_keyint_max, c.keyint);
        EXPECT_EQ(p.i_fps_num, uint32_t(int(c.fps)));
        EXPECT_EQ(p.i_fps_den, 1u);
        EXPECT_EQ(p.rc.i_bitrate, c.kbps);
        EXPECT_EQ(p.rc.i_vbv_max_bitrate, c.kbps);
        EXPECT_EQ(p.rc.i_vbv_buffer_size, c.kbps);
        EXPECT_EQ(p.i_slice_max_size, c.sliceMax);
        EXPECT_EQ(p.i_frame_reference, 1);
        EXPECT_EQ(p.i_bframe, 0);
        EXPECT_EQ(p.i_scenecut_threshold, 0);
        EXPECT_EQ(p.b_intra_refresh, 0);
        EXPECT_EQ(p.b_vfr_input, 0);
        EXPECT_EQ(p.i_nal_hrd, X264_NAL_HRD_NONE);
        EXPECT_EQ(p.b_repeat_headers, 1);
        EXPECT_EQ(p.b_annexb, 1);
        EXPECT_EQ(p.b_cabac, 0);  // baseline
        EXPECT_EQ(p.i_log_level, X264_LOG_NONE);
        EXPECT_EQ(p.i_threads, 1);  // CIF is coded on the caller's thread
    }
}

TEST(X264CoderTest, ThreadCountFollowsThePictureArea) {
    const int cpus = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    const struct {
        int width, height, threads;
    } cases[] = {
        {0, 0, 1}, {432, 240, 1}, {1280, 720, 1}, {1280, 736, 2}, {1920, 1080, 3}, {3840, 2160, 9},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
        X264Coder::Settings s;
        s.width = c.width;
        s.height = c.height;
        s.bitrate = 1000000;
        x264_param_t p;
        X264Coder::fillParams(p, s, nullptr);
        EXPECT_EQ(p.i_threads, std::min(c.threads, cpus));
    }
}

TEST(EncoderH264LIBX264Test, CodesPicturesIntoNumberedPacketsThatDecode) {
    LogCapture log("EncoderH264LIBX264");
    UniRef<TestFrameSource> source(new TestFrameSource(352, 288));
    UniRef<PacketSink> sink(new PacketSink());
    UniRef<EncoderH264LIBX264> enc(
        new EncoderH264LIBX264(paramsFor(352, 288, 15, 512000), source.get(), nullptr, sink.get()));
    EXPECT_STREQ(enc->getName().c_str(), "Encoder_H264_Vorlix_OMX");
    EXPECT_EQ(enc->getCodecVersion(), 3);
    EXPECT_TRUE(EncoderH264LIBX264::isDeviceAboveiPhone4());
    EXPECT_EQ(enc->run(20), 0);

    const auto packets = sink->packets();
    ASSERT_GT(packets.size(), 20u);
    EXPECT_EQ(timestampOf(packets[0]), 0u);
    int markers = 0;
    for (size_t i = 0; i < packets.size(); ++i) {
        EXPECT_EQ(seqOf(packets[i]), uint16_t(i));
        EXPECT_LE(int(packets[i].size()), 1266);
        const bool lastOfPicture = i + 1 == packets.size() || timestampOf(packets[i + 1]) != timestampOf(packets[i]);
        EXPECT_EQ(markerOf(packets[i]), lastOfPicture) << i;
        markers += markerOf(packets[i]);
    }
    EXPECT_EQ(markers, 20);
    // One key frame with its parameter sets at the start, none later; only
    // slices and parameter sets go out.
    const std::vector<int> types = unitTypes(packets);
    ASSERT_GE(types.size(), 3u);
    EXPECT_EQ(types[0], 7);
    EXPECT_EQ(types[1], 8);
    EXPECT_EQ(types[2], 5);
    for (size_t i = 3; i < types.size(); ++i) EXPECT_TRUE(types[i] == 5 || types[i] == 1) << types[i];
    EXPECT_EQ(std::count(types.begin(), types.end(), 7), 1);

    const Decoded d = decodeAll(annexBOf(packets));
    ASSERT_GE(d.pictures.size(), 19u);
    for (size_t i = 0; i < d.pictures.size(); ++i)
        EXPECT_GT(psnr(d.pictures[i].data(), TestFrameSource::pictureFor(352, 288, int(i)).data(), 352 * 288 * 3 / 2),
                  30.0)
            << i;
    EXPECT_TRUE(log.appender().contains("Starting bitrate at 512000"));
    EXPECT_EQ(enc->stop(), 1);
    EXPECT_FALSE(enc->isOpen());
}

TEST(EncoderH264LIBX264Test, IntraOnlyWhenRequestedAndControlsReachTheLibrary) {
    LogCapture log("EncoderH264LIBX264");
    UniRef<TestFrameSource> source(new TestFrameSource(176, 144));
    UniRef<PacketSink> sink(new PacketSink());
    UniRef<EncoderH264LIBX264> enc(
        new EncoderH264LIBX264(paramsFor(176, 144, 15, 256000), source.get(), nullptr, sink.get()));
    // Before the start only the record changes.
    enc->setBitrate(300000);
    enc->requestIntraFrame();
    EXPECT_EQ(enc->getParams().bitrate, 300000);
    EXPECT_FALSE(log.appender().contains("Requested intra frame"));

    source->beforeFrame = [&](int index) {
        if (index == 10) enc->requestIntraFrame();
        if (index == 12) {
            enc->setBitrate(128000);
            EXPECT_DOUBLE_EQ(enc->setFramerate(10.0), 10.0);
        }
    };
    enc->run(20);
    const std::vector<int> types = unitTypes(sink->packets());
    EXPECT_EQ(std::count(types.begin(), types.end(), 5) > 0, true);
    // Key pictures: the first and the requested one, each after its SPS.
    EXPECT_EQ(std::count(types.begin(), types.end(), 7), 2);
    // x264 takes the new VBV at the next picture; frame rate and key-frame
    // interval stay as opened (the record keeps them for a reopen).
    x264_param_t p;
    ASSERT_TRUE(enc->getLibraryParameters(p));
    EXPECT_EQ(p.rc.i_vbv_max_bitrate, 128);
    EXPECT_EQ(p.rc.i_vbv_buffer_size, 128);
    EXPECT_EQ(enc->getParams().frameRate, 10.0);
    EXPECT_EQ(enc->getParams().bitrate, 128000);
    EXPECT_TRUE(log.appender().contains("Starting bitrate at 300000"));
    EXPECT_TRUE(log.appender().contains("Requested intra frame"));
    EXPECT_TRUE(log.appender().contains("Changing bitrate to 128000"));
    EXPECT_TRUE(log.appender().contains("Changing framerate to 10.000000"));
}

TEST(EncoderH264LIBX264Test, TimestampsRunAtNinetyKilohertzFromTheFirstOutput) {
    UniRef<TestFrameSource> source(new TestFrameSource(176, 144));
    UniRef<PacketSink> sink(new PacketSink());
    UniRef<EncoderH264LIBX264> enc(
        new EncoderH264LIBX264(paramsFor(176, 144, 15, 256000), source.get(), nullptr, sink.get()));
    source->beforeFrame = [](int index) {
        if (index == 1) UniTime::setMillisOffset(1000);
    };
    enc->run(2);
    UniTime::setMillisOffset(0);
    const auto packets = sink->packets();
    ASSERT_FALSE(packets.empty());
    EXPECT_EQ(timestampOf(packets.front()), 0u);
    const uint32_t second = timestampOf(packets.back());
    EXPECT_GE(second, 90000u);
    EXPECT_LT(second, 90000u + 90u * 2000u);  // the test thread may stall
    EXPECT_EQ(second % 90u, 0u);
}

// Pictures handed over back to back (a pacer catching up) can be coded
// within one millisecond: with the clock held still at each picture, each
// still goes out later than the one before, its marker on its last packet.
TEST(EncoderH264LIBX264Test, PicturesCodedWithinOneMillisecondGetLaterTimestamps) {
    UniRef<TestFrameSource> source(new TestFrameSource(176, 144));
    UniRef<PacketSink> sink(new PacketSink());
    UniRef<EncoderH264LIBX264> enc(
        new EncoderH264LIBX264(paramsFor(176, 144, 15, 256000), source.get(), nullptr, sink.get()));
    const uint32_t held = UniTime::currentTimeMillis();
    std::vector<size_t> firstPackets;  // of each picture
    source->beforeFrame = [&](int) {
        firstPackets.push_back(sink->packets().size());
        UniTime::setMillisOffset(0);
        UniTime::setMillisOffset(held - UniTime::currentTimeMillis());
    };
    enc->run(10);
    UniTime::setMillisOffset(0);
    const auto packets = sink->packets();
    ASSERT_EQ(firstPackets.size(), 10u);
    firstPackets.push_back(packets.size());
    for (size_t p = 0; p + 1 < firstPackets.size(); ++p) {
        SCOPED_TRACE(p);
        ASSERT_LT(firstPackets[p], firstPackets[p + 1]);
        const uint32_t stamp = timestampOf(packets[firstPackets[p]]);
        for (size_t i = firstPackets[p]; i < firstPackets[p + 1]; ++i) {
            EXPECT_EQ(timestampOf(packets[i]), stamp) << i;
            EXPECT_EQ(markerOf(packets[i]), i + 1 == firstPackets[p + 1]) << i;
        }
        if (p > 0) {
            const uint32_t before = timestampOf(packets[firstPackets[p - 1]]);
            EXPECT_GT(int32_t(stamp - before), 0) << before << " then " << stamp;
            EXPECT_EQ(stamp % 90u, 0u);
        }
    }
}

TEST(EncoderH264LIBX264Test, PicturesOfAnotherSizeAreDropped) {
    UniRef<TestFrameSource> source(new TestFrameSource(352, 288));
    UniRef<PacketSink> sink(new PacketSink());
    UniRef<EncoderH264LIBX264> enc(
        new EncoderH264LIBX264(paramsFor(176, 144, 15, 256000), source.get(), nullptr, sink.get()));
    // The source stops the encoder from inside getFrame, as the encoding
    // stage does when it shuts down.
    source->limit = 10;
    source->onExhausted = [&] { enc->stop(); };
    EXPECT_EQ(enc->run(0), 0);
    EXPECT_EQ(source->served(), 10);
    EXPECT_TRUE(sink->packets().empty());
    EXPECT_FALSE(enc->isOpen());
}

TEST(EncoderH264LIBX264Test, FrameSizeChangesReopenAtTheNextPicture) {
    LogCapture log("EncoderH264LIBX264");
    UniRef<TestFrameSource> source(new TestFrameSource(640, 480));
    UniRef<PacketSink> sink(new PacketSink());
    UniRef<EncoderH264LIBX264> enc(
        new EncoderH264LIBX264(paramsFor(640, 480, 15, 1000000), source.get(), nullptr, sink.get()));
    const struct {
        int w, h;
        bool ok;
    } requests[] = {{640, 481, false}, {15, 16, false}, {16, 14, false}, {1922, 1080, false},
                    {1920, 1090, false}, {-2, 100, false}, {1920, 1088, true}, {16, 16, true}};
    for (const auto& r : requests) EXPECT_EQ(enc->setFrameSize(r.w, r.h), r.ok) << r.w << "x" << r.h;
    // The same size changes nothing.
    log.appender().clear();
    enc->setFrameSize(640, 480);
    EXPECT_FALSE(log.appender().contains("Changing framesize"));

    // Like the encoding stage, the source follows the encoder's size. The
    // picture asked for at the old size is dropped. The decoder restarts at
    // a new size and waits for the key picture its -7 asks for: the test
    // asks for it after the first picture of each new size.
    source->beforeFrame = [&](int index) {
        if (index == 3) {
            EXPECT_TRUE(enc->setFrameSize(640, 360));
        }
        if (index == 6) {
            EXPECT_TRUE(enc->setFrameSize(1920, 1080));
        }
        if (index == 5 || index == 8) enc->requestIntraFrame();
        int w = 0, h = 0;
        enc->getFrameSize(w, h);
        source->setSize(w, h);
    };
    enc->run(9);
    EXPECT_TRUE(log.appender().contains("Changing framesize to 640x360"));
    x264_param_t p;
    ASSERT_TRUE(enc->getLibraryParameters(p));
    EXPECT_EQ(p.i_width, 1920);
    EXPECT_EQ(p.i_height, 1080);

    const Decoded d = decodeAll(annexBOf(sink->packets()));
    ASSERT_GE(d.sizes.size(), 6u);  // the first picture of each new size is lost
    std::vector<std::pair<int, int>> sizes;
    for (const auto& s : d.sizes)
        if (sizes.empty() || sizes.back() != s) sizes.push_back(s);
    const std::vector<std::pair<int, int>> expected = {{640, 480}, {640, 360}, {1920, 1080}};
    EXPECT_EQ(sizes, expected);
}
