// The encoding stage on its own: frame-rate and pacing figures on an
// injected clock, the rescale choice, the RTP rewrite and the per-codec
// packet handling, with a test owner in place of the medium handler.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

#include "base/tests/support/LogCapture.h"
#include "base/tests/support/Wait.h"
#include "codec/h263/EncoderH263DR.h"
#include "engine/video/VideoEncoderH261.h"
#include "engine/video/VideoEncoderH263.h"
#include "engine/video/VideoEncoderH264.h"
#include "engine/tests/support/PatternSource.h"
#include "engine/tests/support/TestVideoOwner.h"
#include "codec/picture/UniImgBuffer.h"
#include "telephony/capabilities/CapabilityVideoH261.h"
#include "telephony/capabilities/CapabilityVideoH263.h"
#include "telephony/capabilities/CapabilityVideoH264.h"

namespace {

// A stage without codec, paced like the others.
class BareStage : public VideoEncoder {
public:
    // Hands the base a 352x288 coding size, a 30 fps capture rate and the logger name
    // "VideoEncoderTest", the name the tests give LogCapture to collect this stage's messages.
    BareStage(VideoStageOwner* owner, FrameProducer* source, Capability* cap)
        : VideoEncoder(owner, source, 352, 288, cap, 30.0, "VideoEncoderTest") {}
    // With no codec to bound it, the asked rate is returned as it is, so the pacing figures come
    // from the base class alone.
    double applyFrameRate(double fps) override { return fps; }
};

// A clock that only moves when told to, or when the stage sleeps.
struct FakeClock {
    // Time in milliseconds as a 32-bit count; it moves only by the test's own additions or by
    // recorded sleeps.
    uint32_t now = 100000;
    // Each sleep the stage asked for, in order, so a test can check how long pacing would have
    // waited.
    std::vector<int> sleeps;
    // The lambdas capture this, so the FakeClock must outlive every pace() or getFrame() the stage
    // runs with this clock.
    VideoEncoder::Clock clock() {
        return {[this] { return now; },
                [this](int ms) {
                    sleeps.push_back(ms);
                    // The sleep moves time forward by exactly the request, so the next reading
                    // meets the frame time the stage aimed at; the addition wraps modulo 2^32.
                    now += uint32_t(ms);
                }};
    }
};

// Builds a minimal RTP packet: version 2, the marker bit in the top bit of byte 1, payload type,
// sequence and SSRC all zero, the timestamp big-endian in bytes 4 to 7, then payload bytes of
// fill. The zero fields let a test see what the stage writes into them.
std::vector<uint8_t> rtp(bool marker, uint32_t ts, size_t payload, uint8_t fill = 0x55) {
    // 12 is the fixed RTP header with no CSRC entries; the whole vector starts as fill and the
    // header bytes are overwritten below.
    std::vector<uint8_t> p(12 + payload, fill);
    p[0] = 0x80;
    p[1] = marker ? 0x80 : 0x00;
    p[2] = p[3] = 0;
    p[4] = uint8_t(ts >> 24), p[5] = uint8_t(ts >> 16), p[6] = uint8_t(ts >> 8), p[7] = uint8_t(ts);
    p[8] = p[9] = p[10] = p[11] = 0;
    return p;
}

// Reads the big-endian RTP timestamp; the packet needs at least 8 bytes.
uint32_t tsOf(const std::vector<uint8_t>& p) {
    return (uint32_t(p[4]) << 24) | (uint32_t(p[5]) << 16) | (uint32_t(p[6]) << 8) | p[7];
}

// Shorthand for UniRef<T>::adopt; adopt<VideoEncoder>(...) is written out where a base-class
// reference is wanted.
template <class T>
UniRef<T> adopt(T* p) {
    return UniRef<T>::adopt(p);
}

}  // namespace

// The rows fit a maximum wait of frame delay plus 300 ms, truncated: 1000/15 = 66.67 gives 366,
// and 1000/30 = 33.33 gives 333.
TEST(VideoEncoderTest, FrameRateGivesDelayAndMaximumWait) {
    TestVideoOwner owner;
    auto src = adopt(new PatternSource(352, 288));
    struct Case {
        const char* name;
        double fps, capture, delay;
        int maxWait;
    };
    // Both H.261 rows ask for 15 or 25 fps and expect a capture rate of 30, while the H.264 and
    // H.263 rows capture at the rate asked.
    const Case cases[] = {{"H264", 15, 15, 1000.0 / 15, 366}, {"H261", 15, 30, 1000.0 / 30, 333},
                          {"H261", 25, 30, 1000.0 / 30, 333}, {"H263", 15, 15, 1000.0 / 15, 366},
                          {"H264", 30, 30, 1000.0 / 30, 333}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(c.fps));
        UniRef<VideoEncoder> stage;
        const std::string n = c.name;
        // Exactly one branch matches each row; the rate goes to the constructor and again through
        // setFrameRate(), whose result is what the checks read.
        if (n == "H264") stage = adopt<VideoEncoder>(new VideoEncoderH264(&owner, src.get(), 300000, 352, 288, nullptr, -1, c.fps));
        if (n == "H261") stage = adopt<VideoEncoder>(new VideoEncoderH261(&owner, src.get(), 300000, 352, 288, nullptr, c.fps));
        if (n == "H263") stage = adopt<VideoEncoder>(new VideoEncoderH263(&owner, src.get(), 300000, 352, 288, nullptr, c.fps));
        stage->setFrameRate(c.fps);
        EXPECT_DOUBLE_EQ(stage->getCaptureFrameRate(), c.capture);
        EXPECT_NEAR(stage->getFrameDelayMs(), c.delay, 1e-9);
        EXPECT_EQ(stage->getMaxWaitMs(), c.maxWait);
        stage->releaseCodec();
    }
}

// Trace: the first pace() at 100000 sleeps not at all, the second sleeps 50 to reach 100050, and
// both count as on time.
TEST(VideoEncoderTest, PacingSleepsToTheFrameTimeAndRestartsAfterAStall) {
    TestVideoOwner owner;
    auto stage = adopt(new BareStage(&owner, nullptr, nullptr));
    FakeClock clk;
    stage->setClock(clk.clock());
    stage->setFrameRate(20);  // 50 ms, at most 350 ms ahead
    stage->pace();            // first frame: now
    EXPECT_TRUE(clk.sleeps.empty());
    stage->pace();  // 50 ms early
    ASSERT_EQ(clk.sleeps.size(), 1u);
    EXPECT_EQ(clk.sleeps[0], 50);
    EXPECT_EQ(stage->getOnTimeFrames(), 2);

    // 500 ms late: no sleep, the lost frames are caught up.
    clk.now += 550;
    // Time is now 100600 against a frame time of 100100: 500 ms behind, under the one-second
    // limit, so it is neither slept nor counted late and the schedule is kept.
    stage->pace();
    EXPECT_EQ(clk.sleeps.size(), 1u);
    EXPECT_EQ(stage->getLateFrames(), 0);
    // The next frame time, 100150, is still behind 100600, so this frame too goes out at once as
    // the schedule catches up.
    stage->pace();
    EXPECT_EQ(clk.sleeps.size(), 1u);

    // A stall of more than a second: counted late, paced from now on.
    clk.now += 1500;
    // Now 102100 against 100200: more than a second behind, so the frame is counted late, the
    // on-time count restarts at zero and the schedule is taken from now, leaving the next pace() a
    // full 50 ms sleep.
    stage->pace();
    EXPECT_EQ(stage->getLateFrames(), 1);
    EXPECT_EQ(stage->getOnTimeFrames(), 0);
    EXPECT_EQ(clk.sleeps.size(), 1u);
    stage->pace();
    ASSERT_EQ(clk.sleeps.size(), 2u);
    EXPECT_EQ(clk.sleeps[1], 50);

    // A far frame time is cut to the maximum wait.
    stage->setFrameRate(1);  // next frame in 1000 ms
    // At 1 fps the frame after this one is set 1000 ms ahead.
    stage->pace();
    stage->setFrameRate(30);
    // The wait toward that far frame time is cut to the 30 fps maximum of 333 ms (33.33 + 300).
    stage->pace();
    EXPECT_EQ(clk.sleeps.back(), 333);
    // Every pace() call counts as a frame, whether slept, caught up or late: eight calls, eight
    // frames.
    EXPECT_EQ(stage->getFrameCount(), 8);
}

// The clock starts 16 ms before it wraps, so the second and later frame times lie past zero; equal
// 40 ms sleeps and no late frames show the stage compares times modulo 2^32, not by raw value.
TEST(VideoEncoderTest, PacingAcrossTheClockWrap) {
    TestVideoOwner owner;
    auto stage = adopt(new BareStage(&owner, nullptr, nullptr));
    FakeClock clk;
    clk.now = 0xFFFFFFF0u;
    stage->setClock(clk.clock());
    stage->setFrameRate(25);
    for (int i = 0; i < 4; ++i) stage->pace();
    ASSERT_EQ(clk.sleeps.size(), 3u);
    for (int s : clk.sleeps) EXPECT_EQ(s, 40);
    EXPECT_EQ(stage->getLateFrames(), 0);
}

// The table reads 0 for a source of the coding size, 2 for an exact multiple or fraction of it
// (704x576, 176x144) and 1 for another shape kept with bands (4:3 and 16:9).
TEST(VideoEncoderTest, RescaleChoiceByAspect) {
    struct Case {
        int w, h;
        int rescale;
    };
    // 640x480 (1.333) against 352x288 (1.222) keeps the aspect; 704x576 is
    // the same shape; a 16:9 source into CIF too keeps it.
    const Case cases[] = {{640, 480, 1}, {704, 576, 2}, {352, 288, 0}, {176, 144, 2}, {1280, 720, 1}, {320, 240, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        TestVideoOwner owner;
        auto src = adopt(new PatternSource(c.w, c.h));
        auto stage = adopt(new VideoEncoderH264(&owner, src.get(), 300000, 352, 288, nullptr, -1, 30));
        FakeClock clk;
        stage->setClock(clk.clock());
        auto buffer = adopt(new UniImgBuffer(0));
        // getFrame() answers 1 for a frame delivered; the buffer always comes back at the coding
        // size, whatever the source size.
        ASSERT_EQ(stage->getFrame(buffer.get(), PixelFormat::I420), 1);
        EXPECT_EQ(stage->getLastRescale(), c.rescale);
        EXPECT_EQ(buffer->getWidth(), 352);
        EXPECT_EQ(buffer->getHeight(), 288);
        // Each successful getFrame() is expected to report one encoded frame to the owner, at the
        // coding size and not failed.
        const auto frames = owner.encodedFrames();
        ASSERT_EQ(frames.size(), 1u);
        EXPECT_EQ(frames[0].width, 352);
        EXPECT_EQ(frames[0].height, 288);
        EXPECT_EQ(frames[0].failed, 0);
        // Only the first 352*288 bytes, the I420 luma plane, are compared: a mean absolute
        // difference under 12 per pixel.
        if (c.rescale == 2) {
            // The plain rescale of the same pattern stays close to it.
            const auto ref = PatternSource::pattern(352, 288);
            long diff = 0;
            for (int i = 0; i < 352 * 288; ++i) diff += std::abs(int(buffer->getData()[i]) - int(ref[size_t(i)]));
            EXPECT_LT(double(diff) / (352 * 288), 12.0);
        }
        // Compares aspects without dividing: 1280*288 = 368640 > 720*352 = 253440, and 640*288 =
        // 184320 > 480*352 = 168960, so every rescale-1 row here is wider than CIF.
        if (c.rescale == 1 && c.w * 288 > c.h * 352) {
            // Wider than the coding shape: black bands above and below.
            EXPECT_LT(buffer->getData()[176], 20);
            EXPECT_GT(buffer->getData()[144 * 352 + 176], 20);
        }
        stage->releaseCodec();
    }
}

TEST(VideoEncoderTest, GetFrameAnswers) {
    TestVideoOwner owner;
    auto src = adopt(new PatternSource(352, 288));
    auto stage = adopt(new BareStage(&owner, src.get(), nullptr));
    FakeClock clk;
    stage->setClock(clk.clock());
    auto buffer = adopt(new UniImgBuffer(0));
    // YUY2 is refused before any frame is read.
    EXPECT_EQ(stage->getFrame(buffer.get(), PixelFormat::YUY2), VideoEncoder::kUnsupportedFormat);
    auto noSize = adopt(new PatternSource(0, 0));
    auto stage2 = adopt(new BareStage(&owner, noSize.get(), nullptr));
    stage2->setClock(clk.clock());
    LogCapture log("VideoEncoderTest");
    // A source reporting 0x0 is refused with its own code and an error log line.
    EXPECT_EQ(stage2->getFrame(buffer.get(), PixelFormat::I420), VideoEncoder::kNoSourceSize);
    EXPECT_TRUE(log.appender().contains("Error getting source frame size."));

    // No frame yet: 10 ms steps until the stop request.
    src->empty = true;
    stage->setStopRequested(false);
    std::atomic<int> rc{0};
    // getFrame() keeps polling an empty source, so it runs on its own thread and its answer comes
    // back through an atomic.
    std::thread t([&] { rc = stage->getFrame(buffer.get(), PixelFormat::I420); });
    EXPECT_TRUE(waitFor([&] { return src->misses.load() >= 3; }));
    stage->setStopRequested(true);
    t.join();
    EXPECT_EQ(rc.load(), VideoEncoder::kStopRequested);
    int waits = 0;
    for (const auto& line : log.appender().lines())
        waits += line.find("getFrame(): WARNING awaiting for frame to be available") != std::string::npos;
    EXPECT_GE(waits, 2);
    // Sleeps of 10 ms are the polling steps; any other sleep must be longer than 20 ms.
    for (int s : clk.sleeps) EXPECT_TRUE(s == 10 || s > 20) << s;
    // While the stop request stands, getFrame() answers at once without waiting for a frame.
    EXPECT_EQ(stage->getFrame(buffer.get(), PixelFormat::I420), VideoEncoder::kStopRequested);
}

TEST(VideoEncoderTest, SentPacketsCarryPayloadTypeAndOffset) {
    auto h264 = adopt(new CapabilityVideoH264());
    h264->setPayloadType(109);
    auto h261 = adopt(new CapabilityVideoH261());
    struct Case {
        Capability* cap;
        int pt;
    };
    // No capability gives payload type 34, the H.264 capability its set type 109, and the H.261
    // capability 31.
    const Case cases[] = {{nullptr, 34}, {h264.get(), 109}, {h261.get(), 31}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pt);
        TestVideoOwner owner;
        // With this offset 0x200 becomes 0x100000100, which wraps to 0x100, and 0x300 becomes
        // 0x200.
        owner.timestampOffset = 0xFFFFFF00u;
        auto stage = adopt(new BareStage(&owner, nullptr, c.cap));
        auto a = rtp(true, 0x200, 20), b = rtp(false, 0x300, 20);
        ASSERT_EQ(stage->onEncodedData(a.data(), int(a.size())), 0);
        ASSERT_EQ(stage->onEncodedData(b.data(), int(b.size())), 0);
        const auto sent = owner.packets();
        ASSERT_EQ(sent.size(), 2u);
        EXPECT_EQ(sent[0][1], 0x80 | c.pt);  // marker kept
        EXPECT_EQ(sent[1][1], c.pt);
        EXPECT_EQ(tsOf(sent[0]), 0x100u);  // wraps
        EXPECT_EQ(tsOf(sent[1]), 0x200u);
        // The input sequence numbers are all zero, so consecutive output numbers show the stage
        // numbers packets itself.
        EXPECT_EQ((sent[1][2] << 8 | sent[1][3]) - (sent[0][2] << 8 | sent[0][3]), 1);
        EXPECT_EQ(std::vector<uint8_t>(sent[0].begin() + 12, sent[0].end()), std::vector<uint8_t>(20, 0x55));
    }
}

TEST(VideoEncoderTest, FailedSendIsLoggedAndDropped) {
    TestVideoOwner owner;
    owner.sendResult = -3;
    LogCapture log("VideoEncoderTest");
    auto stage = adopt(new BareStage(&owner, nullptr, nullptr));
    auto a = rtp(true, 0, 10);
    // The owner's send result comes back unchanged and is logged with its value.
    EXPECT_EQ(stage->onEncodedData(a.data(), int(a.size())), -3);
    EXPECT_TRUE(log.appender().contains("Failed to send RTP packet, returned error: -3."));
    auto shortOne = rtp(false, 0, 0);
    // Eight bytes cannot hold the 12-byte RTP header, so the packet is refused with a nonzero
    // answer.
    EXPECT_NE(stage->onEncodedData(shortOne.data(), 8), 0);
    EXPECT_EQ(owner.packetCount(), 0u);
}

// Without a codec the setters answer 0, the search ranges 0 and the maximum width -1; start() and
// stop() still answer 1, and the loop logs that it has no encoder.
TEST(VideoEncoderTest, WithoutCodecEverythingIsANoOp) {
    TestVideoOwner owner;
    LogCapture log("VideoEncoderTest");
    auto stage = adopt(new BareStage(&owner, nullptr, nullptr));
    EXPECT_EQ(stage->setBitrate(300000), 0);
    EXPECT_EQ(stage->setFrameSize(176, 144), 0);
    EXPECT_EQ(stage->getMaxMotionVectorSearchRange(), 0);
    EXPECT_EQ(stage->getMotionVectorSearchRange(), 0);
    EXPECT_EQ(stage->getMaxFrameWidth(), -1);
    stage->requestIntraFrame();
    EXPECT_EQ(stage->start(), 1);
    EXPECT_TRUE(waitFor([&] { return log.appender().contains("Cannot run encoder loop. Encoder is missing."); }));
    EXPECT_EQ(stage->stop(), 1);
    EXPECT_FALSE(stage->isRunning());
    EXPECT_TRUE(log.appender().contains("Setting video encoder bitrate to 300000 bps"));
    EXPECT_TRUE(log.appender().contains("Requesting INTRA frame to video encoder."));
}

// The H.261 stage keeps each packet until the next one comes, since the next packet's first
// payload byte may finish the held packet's last byte.
TEST(VideoEncoderTest, H261HoldsEachPacketBackAndMergesTheSharedByte) {
    TestVideoOwner owner;
    auto cap = adopt(new CapabilityVideoH261());
    auto stage = adopt(new VideoEncoderH261(&owner, nullptr, 300000, 352, 288, cap.get(), 30));
    auto a = rtp(false, 0, 10, 0x11), b = rtp(false, 0, 10, 0x22), c = rtp(true, 0, 10, 0x33);
    // H.261 header byte 0 holds SBIT in its top three bits and EBIT in the next three, so 3 << 2
    // is EBIT 3 and 5 << 5 is SBIT 5.
    a[12] = 3 << 2;  // EBIT 3: the last byte is shared with b
    a.back() = 0xE0;
    b[12] = 5 << 5;  // SBIT 5
    // Byte 16 is b's first payload byte after the 12-byte RTP and 4-byte H.261 headers. Merge: the
    // top five bits of 0xE0 (11100) and the low three bits of 0xE7 (111) give 11100111, 0xE7.
    b[16] = 0xE7;
    ASSERT_EQ(stage->onEncodedData(a.data(), int(a.size())), 0);
    EXPECT_EQ(owner.packetCount(), 0u);
    ASSERT_EQ(stage->onEncodedData(b.data(), int(b.size())), 0);
    ASSERT_EQ(owner.packetCount(), 1u);
    ASSERT_EQ(stage->onEncodedData(c.data(), int(c.size())), 0);
    const auto sent = owner.packets();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].back(), 0xE7);  // completed from b's first payload byte
    EXPECT_EQ(sent[0][1] & 0x7F, 31);
    EXPECT_EQ(sent[1].back(), 0x22);  // b had EBIT 0: unchanged
    // The marked packet c is held whole, waiting for a successor.
    EXPECT_EQ(stage->getHeldLength(), int(c.size()));
    std::vector<uint8_t> big(VideoEncoderH261::kHoldBufferSize + 1, 0);
    // A packet larger than the hold buffer is refused with -1 and nothing is sent.
    EXPECT_EQ(stage->onEncodedData(big.data(), int(big.size())), -1);
    EXPECT_EQ(owner.packetCount(), 2u);
    EXPECT_EQ(stage->getMaxMotionVectorSearchRange(), 31);
    EXPECT_EQ(stage->getMotionVectorSearchRange(), 7);
    stage->releaseCodec();
}

// The first packet's timestamp maps to the owner's offset and later ones keep their distance:
// 5006000 - 5000000 = 6000, so 777000 + 6000 = 783000.
TEST(VideoEncoderTest, H263TimestampsStartAtTheOwnersOffset) {
    TestVideoOwner owner;
    owner.timestampOffset = 777000;
    auto stage = adopt(new VideoEncoderH263(&owner, nullptr, 300000, 352, 288, nullptr, 15));
    auto a = rtp(false, 5000000, 10), b = rtp(true, 5000000, 10), c = rtp(false, 5006000, 10);
    for (auto* p : {&a, &b, &c}) ASSERT_EQ(stage->onEncodedData(p->data(), int(p->size())), 0);
    const auto sent = owner.packets();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(tsOf(sent[0]), 777000u);
    EXPECT_EQ(tsOf(sent[1]), 777000u);
    EXPECT_EQ(tsOf(sent[2]), 783000u);
    EXPECT_EQ(sent[0][1], 34);
    // Not paced by the stage.
    FakeClock clk;
    stage->setClock(clk.clock());
    // The H.263 stage neither sleeps nor counts frames in pace().
    for (int i = 0; i < 5; ++i) stage->pace();
    EXPECT_TRUE(clk.sleeps.empty());
    EXPECT_EQ(stage->getFrameCount(), 0);
    stage->releaseCodec();
}

TEST(VideoEncoderTest, H263ParameterRecord) {
    // With the second argument true, 700000 bps gives 30, where the false table below gives 20
    // above 600000.
    EXPECT_EQ(VideoEncoderH263::maxQuantizerFor(700000, true), 30);
    struct Case {
        int bps, qmax, sync;
    };
    // Quantizer bands: 30 up to 70000, 28 to 80000, 20 to 100000, 10 to 200000, 11 to 300000, 12
    // to 600000, then 20; the low-rate flag is set only up to 64000.
    const Case cases[] = {{0, 30, 1},         {64000, 30, 1},     {64001, 30, 0},    {70000, 30, 0},
                          {70001, 28, 0},     {80001, 20, 0},     {100001, 10, 0},   {200000, 10, 0},
                          {200001, 11, 0},    {300001, 12, 0},    {600000, 12, 0},   {600001, 20, 0}};
    TestVideoOwner owner;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bps);
        auto stage = adopt(new VideoEncoderH263(&owner, nullptr, c.bps, 352, 288, nullptr, 15));
        const auto& p = stage->getParams();
        EXPECT_EQ(VideoEncoderH263::maxQuantizerFor(c.bps, false), c.qmax);
        for (const auto& q : p.quantizers) {
            EXPECT_EQ(q.on, 1);
            EXPECT_EQ(q.value, c.qmax);
        }
        EXPECT_EQ(p.lowRate, c.sync);
        EXPECT_EQ(p.bitrate, c.bps);
        EXPECT_EQ(p.maxAge, 132);
        EXPECT_EQ(p.maxPacketSize, 1250);
        EXPECT_EQ(p.rateControl, 1);
        EXPECT_FALSE(stage->isRfc2429());
        EXPECT_EQ(p.searchRange, 16);
        stage->releaseCodec();
    }
    // Level 2 packetises per RFC 2429; unrestricted vectors switch Annex D on.
    auto cap = adopt(new CapabilityVideoH263());
    cap->setLevel(2);
    cap->setOption(CapabilityVideoH263::UNRESTRICTED_VECTOR, true);
    LogCapture log("VideoEncoderH263");
    // A negative bitrate is recorded as 0; level 2 selects RFC 2429 packetisation, and Annex D
    // raises the search range from 16 to 30 and its maximum to 32.
    auto stage = adopt(new VideoEncoderH263(&owner, nullptr, -5, 704, 576, cap.get(), 25));
    EXPECT_TRUE(stage->isRfc2429());
    EXPECT_EQ(stage->getParams().annexD, 1);
    EXPECT_EQ(stage->getParams().searchRange, 30);
    EXPECT_EQ(stage->getParams().bitrate, 0);
    EXPECT_EQ(stage->getParams().width, 704);
    EXPECT_TRUE(log.appender().contains("Enabling Annex-D (\"unrestrictedVector\")"));
    auto* kit = dynamic_cast<EncoderH263DR*>(stage->getCodec());
    ASSERT_NE(kit, nullptr);
    EXPECT_EQ(kit->getConfig().packetization, 1);
    EXPECT_EQ(kit->getConfig().maxPacketSize, 1250);
    EXPECT_EQ(stage->getMaxMotionVectorSearchRange(), 32);
    // With a codec, setBitrate() answers the new rate and passes it into the codec's
    // configuration.
    EXPECT_EQ(stage->setBitrate(40000), 40000);
    EXPECT_EQ(stage->getParams().bitrate, 40000);
    EXPECT_EQ(kit->getConfig().bitrate, 40000);
    stage->releaseCodec();
    // Once the codec is released the answer is 0, but the rate is still kept in the parameter
    // record.
    EXPECT_EQ(stage->setBitrate(50000), 0);
    EXPECT_EQ(stage->getParams().bitrate, 50000);
}

TEST(VideoEncoderTest, H264RecordAndRemoteMode) {
    TestVideoOwner owner;
    owner.remoteH264Mode = 2;
    struct Case {
        int capMode;  // -1: no capability
        int logged;
    };
    // Without a capability, or with mode 0, the owner's remote mode 2 is logged; a capability in
    // mode 1 logs 1.
    const Case cases[] = {{-1, 2}, {0, 2}, {1, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.capMode);
        UniRef<CapabilityVideoH264> cap;
        if (c.capMode >= 0) {
            cap = adopt(new CapabilityVideoH264());
            cap->setPacketizationMode(c.capMode);
        }
        LogCapture log("VideoEncoderH264");
        auto stage = adopt(new VideoEncoderH264(&owner, nullptr, 512000, 640, 360, cap.get(), -1, 25));
        EXPECT_TRUE(log.appender().contains("Remote supports PM" + std::to_string(c.logged) + "."));
        EXPECT_EQ(stage->getMaxFrameWidth(), 640);
        EXPECT_EQ(stage->getMaxFrameHeight(), 360);
        EXPECT_EQ(stage->getParams().bitrate, 512000);
        EXPECT_EQ(stage->getParams().maxPacketSize, 1250);
        EXPECT_EQ(stage->getParams().rateControl, 1);
        EXPECT_DOUBLE_EQ(stage->getParams().frameRate, 25.0);
        stage->releaseCodec();
    }
}

// Each stage is started, runs until at least three packets have been sent and three frames
// encoded, then stopped.
TEST(VideoEncoderTest, RunningStagesSendAndStop) {
    for (const char* kind : {"H261", "H263", "H264"}) {
        SCOPED_TRACE(kind);
        TestVideoOwner owner;
        owner.timestampOffset = 90000;
        auto src = adopt(new PatternSource(352, 288));
        const std::string k = kind;
        UniRef<VideoEncoder> stage;
        auto h261 = adopt(new CapabilityVideoH261());
        if (k == "H261") stage = adopt<VideoEncoder>(new VideoEncoderH261(&owner, src.get(), 300000, 352, 288, h261.get(), 30));
        if (k == "H263") stage = adopt<VideoEncoder>(new VideoEncoderH263(&owner, src.get(), 300000, 352, 288, nullptr, 30));
        if (k == "H264") stage = adopt<VideoEncoder>(new VideoEncoderH264(&owner, src.get(), 300000, 352, 288, nullptr, -1, 30));
        stage->setFrameRate(30);
        EXPECT_FALSE(stage->isRunning());
        EXPECT_EQ(stage->start(), 1);
        EXPECT_TRUE(waitFor([&] { return owner.packetCount() >= 3 && owner.encodedFrames().size() >= 3; }));
        EXPECT_TRUE(stage->isRunning());
        stage->requestIntraFrame();
        EXPECT_EQ(stage->stop(), 1);
        EXPECT_FALSE(stage->isRunning());
        const auto sent = owner.packets();
        // Without a capability H.264 packets carry 34, as H.263 ones do; only the H.261 stage,
        // built with its capability, sends 31.
        const int pt = k == "H261" ? 31 : 34;
        for (const auto& p : sent) EXPECT_EQ(p[1] & 0x7F, pt);
        if (k == "H263") {
            // Only the H.263 stage is expected to start its timestamps exactly at the owner's
            // offset.
            EXPECT_EQ(tsOf(sent[0]), 90000u);
        }
        for (const auto& f : owner.encodedFrames()) {
            EXPECT_EQ(f.width, 352);
            EXPECT_EQ(f.height, 288);
        }
        stage->releaseCodec();
        // releaseCodec() leaves the stage with no codec.
        EXPECT_EQ(stage->getCodec(), nullptr);
    }
}
