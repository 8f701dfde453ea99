// The video handler's sending side on an engine call with test media: the
// step tables for camera, negotiated maximum and the peer's format requests,
// the H.264 macroblock-rate resize, the bit-rate ramp on an injected clock,
// the paused and started events and the presentation stream's fixed rate.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "base/system/CPULoadMon.h"
#include "base/tests/support/LogCapture.h"
#include "base/tests/support/Wait.h"
#include "engine/core/EngineEvents.h"
#include "engine/media/MediaManager.h"
#include "engine/media/MediumHandlerV.h"
#include "engine/config/VorlixCfgParams.h"
#include "engine/platform/LinuxVideoDevices.h"
#include "engine/video/VideoEncoder.h"
#include "engine/tests/support/MediumRig.h"
#include "telephony/capabilities/CapabilityVideoH264.h"

namespace {

using Size = MediumHandlerV::Size;

std::string str(const Size& s) { return std::to_string(s.width) + "x" + std::to_string(s.height); }

// An H.264 Baseline capability with the format chosen; custom limits when
// given (else level 3.1: 108000 macroblocks/s, 3600 per frame).
UniRef<Capability> h264(int32_t format, int maxMbps = -1, int maxFs = -1) {
    UniRef<Capability> c(Capability::createByClass(CAPCLASS_H264));
    auto* v = static_cast<CapabilityVideoH264*>(c.get());
    v->setProfile(0x40, false);
    v->setLevel(31);
    if (maxMbps >= 0) v->setCustomMaxMBPS(maxMbps);
    if (maxFs >= 0) v->setCustomMaxFS(maxFs);
    v->setPacketizationMode(1);
    v->setPayloadType(96);
    EXPECT_TRUE(v->setChosenVideoFormat(format)) << CapabilityVideo::getVideoFormatName(format);
    return c;
}

struct VideoRig {
    explicit VideoRig(int type = TlcMedium::VIDEO) : rig(type) {}
    ~VideoRig() {
        if (handler) handler->setEncoding(false);
        handler.reset();
    }
    // The handler on the rig's medium, on the test's clock.
    MediumHandlerV* make() {
        if (rig.medium->getType() == TlcMedium::VIDEO_H239)
            handler = UniRef<MediumHandlerV>(new MediumHandlerH239(rig.medium.get()));
        else
            handler = UniRef<MediumHandlerV>(new MediumHandlerV(rig.medium.get()));
        handler->start();
        handler->setClock([this] { return now.load(); });
        return handler.get();
    }
    std::vector<Size> steps() {
        std::vector<Size> out;
        for (int i = 0; i < MediumHandlerV::kSteps; ++i) out.push_back(handler->getStep(i));
        return out;
    }
    int count(const std::string& part) {
        int n = 0;
        for (const std::string& l : log.appender().lines()) n += l.find(part) != std::string::npos;
        return n;
    }
    int events(const std::string& e) {
        const std::vector<std::string> all = rig.engine.events();
        return static_cast<int>(std::count(all.begin(), all.end(), e));
    }

    LogCapture log{"MediumHandlerV"};
    MediumRig rig;
    std::atomic<int64_t> now{100000};
    UniRef<MediumHandlerV> handler;
};

std::vector<Size> sizes(std::initializer_list<Size> l) { return std::vector<Size>(l); }

// Encoding threads of this process still alive.
int encoderThreads() {
    int n = 0;
    std::error_code ec;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        std::getline(comm, name);
        n += name == "VideoEncoder";
    }
    return n;
}

}  // namespace

TEST(VideoSendTables, MaxStepForBitrate) {
    const struct {
        int bps, step;
    } cases[] = {{-5, 1},      {0, 1},       {49999, 1},   {50000, 1},   {50001, 1},   {256000, 1},
                 {256001, 2},  {320000, 2},  {320001, 3},  {512000, 3},  {512001, 4},  {1024000, 5},
                 {1800000, 6}, {1800001, 7}, {2999999, 7}, {3000000, 8}, {9000000, 8}};
    for (const auto& c : cases) EXPECT_EQ(MediumHandlerV::maxStepForBitrate(c.bps), c.step) << c.bps;
}

TEST(VideoSendTables, BestFrameSizeFitsTheAreaAndKeepsTheShape) {
    for (int mbs : {396, 1584, 3600, 8160})
        for (double r : {16.0 / 9.0, 4.0 / 3.0, 1.0, 2.5}) {
            const Size s = MediumHandlerV::bestFrameSize(mbs, r);
            SCOPED_TRACE(std::to_string(mbs) + " mbs at " + std::to_string(r) + ": " + str(s));
            EXPECT_LE(MediumHandlerV::macroblocks(s.width, s.height), mbs);
            EXPECT_LT(std::fabs(static_cast<double>(s.width) / s.height - r), 0.01);
            // Not needlessly small: at least four fifths of the area.
            EXPECT_GE(MediumHandlerV::macroblocks(s.width, s.height) * 5, mbs * 4);
        }
    // The smallest area still gives a picture.
    const Size tiny = MediumHandlerV::bestFrameSize(1, 1.0);
    EXPECT_GE(tiny.width, 1);
    EXPECT_GE(tiny.height, 1);
}

struct VideoSend : ::testing::Test {
    void SetUp() override { ASSERT_TRUE(v.rig.ok) << v.rig.why; }
    VideoRig v;
};

TEST_F(VideoSend, DefaultTableBeforeAndAfterTheEncoderAndTheStartingStep) {
    MediumHandlerV* h = v.make();
    EXPECT_EQ(v.count("No camera configured, using default table."), 1);
    // Nothing negotiated yet: every entry is the smallest wide size.
    for (const Size& s : v.steps()) EXPECT_EQ(s, (Size{432, 240}));
    EXPECT_EQ(h->getMaxStepFromBitrate(), 0);
    EXPECT_EQ(h->getMaxStepFromCpu(), 0);

    UniRef<Capability> cap = h264(VIDEOFORMAT_HD720);
    ASSERT_TRUE(v.rig.link());
    v.rig.medium->applyOutputCapability(cap.get());
    ASSERT_TRUE(waitFor([&] { return h->getNegotiatedFormat() == VIDEOFORMAT_HD720; }));
    EXPECT_EQ(h->getMaxNegotiatedSize(), (Size{1280, 720}));
    // The wide sizes clipped to the negotiated maximum.
    EXPECT_EQ(v.steps(), sizes({{432, 240},
                                {624, 352},
                                {960, 540},
                                {1280, 720},
                                {1280, 720},
                                {1280, 720},
                                {1280, 720},
                                {1280, 720}}));
    // No bit rate known and none in the capability: the top step.
    EXPECT_EQ(h->getMaxStepFromCpu(), 8);
    EXPECT_EQ(h->getMaxStepFromBitrate(), 8);
    EXPECT_EQ(h->getSendingSize(), (Size{1280, 720}));
    EXPECT_EQ(v.count("Starting encoding resolution is 1280x720 (step 8)."), 1);
    EXPECT_DOUBLE_EQ(h->getFrameRate(), 108000.0 / 3600.0);

    // A capability limit in 100 bit/s under the first ramp cap (128 kbit/s)
    // allows step 1 only.
    h->setEncoding(false);
    static_cast<CapabilityVideoH264*>(cap.get())->setMaxBitrateField(1000);
    v.log.appender().clear();
    h->createEncoder(cap.get());
    EXPECT_EQ(h->getMaxStepFromBitrate(), 1);
    EXPECT_EQ(h->getSendingSize(), (Size{432, 240}));
    EXPECT_EQ(v.count("Step limiter bitrate = 100000."), 1);
    EXPECT_EQ(v.count("Starting encoding resolution is 432x240 (step 1)."), 1);
}

TEST_F(VideoSend, CameraShapeAgainstTheNegotiatedShape) {
    // A camera but no format at all: refused with the internal error.
    v.make()->onCameraFormatChanged(640, 480, 1.0);
    EXPECT_EQ(v.count("INTERNAL ERROR - Trying to update H.264 step table with unknown output video format."), 1);

    const struct {
        int32_t format;
        int cameraW, cameraH;
        const char* converted;
        std::vector<Size> steps;
    } cases[] = {
        // Wide camera, narrow format: the maximum (704x576) turned wide.
        {VIDEOFORMAT_CIF4, 1280, 720, "converted to wide, is 848x464.",
         sizes({{432, 240}, {624, 352}, {848, 464}, {848, 464}, {848, 464}, {848, 464}, {848, 464}, {848, 464}})},
        // Narrow camera, wide format: CIF and CIF4 entries, CIF4 cut to the
        // camera.
        {VIDEOFORMAT_HD720, 640, 480, "converted to xCIF, is 1104x832.",
         sizes({{352, 288}, {352, 288}, {640, 480}, {640, 480}, {640, 480}, {640, 480}, {640, 480}, {640, 480}})},
        // Same shapes: the wide sizes up to the maximum; the camera width is
        // taken down to a multiple of 16.
        {VIDEOFORMAT_HD720, 1000, 560, nullptr,
         sizes({{432, 240}, {624, 352}, {960, 540}, {992, 560}, {992, 560}, {992, 560}, {992, 560}, {992, 560}})},
    };
    ASSERT_TRUE(v.rig.link(TLC_MEDIUM_DIR_RX));  // not sending: no stage
    for (const auto& c : cases) {
        SCOPED_TRACE(CapabilityVideo::getVideoFormatName(c.format));
        v.handler.reset();
        MediumHandlerV* h = v.make();
        UniRef<Capability> cap = h264(c.format);
        v.rig.medium->applyOutputCapability(cap.get());
        ASSERT_TRUE(waitFor([&] {
            UniRef<Capability> out = h->getCurrentOutputCapability();
            return out && static_cast<CapabilityVideo*>(out.get())->getChosenVideoFormat() == c.format;
        }));
        v.log.appender().clear();
        h->createEncoder(cap.get());
        h->onCameraFormatChanged(c.cameraW, c.cameraH, 1.0);
        EXPECT_EQ(v.steps(), c.steps);
        if (c.converted) {
            EXPECT_EQ(v.count(c.converted), 1);
        }
        EXPECT_EQ(v.count("New H.264 encoding resolution #8 is"), 2);  // encoder, camera
    }
}

TEST_F(VideoSend, CameraChangeBeforeTheEncoderChangesNoSize) {
    MediumHandlerV* h = v.make();
    ASSERT_TRUE(v.rig.link(TLC_MEDIUM_DIR_RX));
    UniRef<Capability> cap = h264(VIDEOFORMAT_HD720);
    v.rig.medium->applyOutputCapability(cap.get());
    ASSERT_TRUE(waitFor([&] { return h->getCurrentOutputCapability(); }));
    v.log.appender().clear();
    h->onCameraFormatChanged(1280, 720, 1.0);
    EXPECT_EQ(v.count("Updating H.264 encoding table."), 1);
    EXPECT_EQ(v.count("Current camera resolution is 1280x720 (wide)."), 1);
    EXPECT_EQ(v.count("Switching"), 0);
    EXPECT_EQ(h->getSendingSize(), (Size{0, 0}));
}

TEST_F(VideoSend, H264MacroblockRateResize) {
    const struct {
        int maxMbps, maxFs;
        int32_t format;
        Size max;
        double fps;
    } cases[] = {
        {108000, 3600, VIDEOFORMAT_HD720, {1280, 720}, 30.0},              // 30 fps: kept
        {30000, 1584, VIDEOFORMAT_CIF4, {688, 360}, 30000.0 / (23 * 43)},  // 368 -> 360
        {63000, 3600, VIDEOFORMAT_HD720, {976, 540}, 63000.0 / (34 * 61)},  // 544 -> 540
        {250000, 32400, VIDEOFORMAT_4KUHD, {1952, 1080}, 250000.0 / (68 * 122)},  // 1088 -> 1080
        {1000, 1584, VIDEOFORMAT_CIF4, {224, 112}, 1000.0 / 98},           // at least 99 macroblocks
    };
    MediumHandlerV* h = v.make();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.maxMbps);
        UniRef<Capability> cap = h264(c.format, c.maxMbps, c.maxFs);
        h->createEncoder(cap.get());
        h->releaseEncoder();
        EXPECT_EQ(h->getMaxNegotiatedSize(), c.max);
        EXPECT_NEAR(h->getFrameRate(), c.fps, 1e-9);
    }
    EXPECT_EQ(v.count("Changed H.264 max frame size from"), 4);
    EXPECT_EQ(v.count("Remote advertised H.264 max-mbps: 30000, max-fs: 1584, first chosen format is CIF4"), 1);
}

TEST_F(VideoSend, RampLiftsTheCapEveryTwoSeconds) {
    MediumHandlerV* h = v.make();
    EXPECT_EQ(h->setBitrate(2000000), 0);  // no stage: only stored
    EXPECT_EQ(h->getCurrentBitrate(), 128000);
    EXPECT_EQ(h->getWantedBitrate(), 2000000);
    const int expected[] = {128000, 128000,  300000,  300000,  800000,  800000,  800000,
                            1200000, 1200000, 1200000, 1600000, 1600000, 1600000, 2000000};
    int64_t t = v.now.load();
    for (int i = 0; i < MediumHandlerV::kRampSteps; ++i) {
        SCOPED_TRACE(i);
        // Exactly 2000 ms is not yet more than the interval.
        v.now = t + MediumHandlerV::kRampIntervalMs;
        h->onFrameEncoded(0, 0, 432, 240, 1);
        EXPECT_EQ(h->getRampIndex(), i);
        v.now = t = t + MediumHandlerV::kRampIntervalMs + 1;
        h->onFrameEncoded(0, 0, 432, 240, 1);
        EXPECT_EQ(h->getRampIndex(), i + 1);
        EXPECT_EQ(h->getCurrentBitrate(), expected[i]);
    }
    // No cap any more, and the index stays.
    v.now = t + 10000;
    h->onFrameEncoded(0, 0, 432, 240, 1);
    EXPECT_EQ(h->getRampIndex(), MediumHandlerV::kRampSteps);
    EXPECT_EQ(h->setBitrate(2500000), 0);
    EXPECT_EQ(h->getCurrentBitrate(), 2500000);

    // The frames were counted.
    MediumHandlerV::FrameStats rx, tx;
    h->takeStatistics(rx, tx);
    EXPECT_EQ(tx.width, 432);
    EXPECT_EQ(tx.typedFrames, 2 * MediumHandlerV::kRampSteps + 1);
    EXPECT_EQ(rx.width, -1);
    h->takeStatistics(rx, tx);
    EXPECT_EQ(tx.width, -1);
    EXPECT_EQ(tx.typedFrames, 0);
}

TEST_F(VideoSend, VideoFormatRequestsKeepTheirShapeAndAreSpaced) {
    MediumHandlerV* h = v.make();
    ASSERT_TRUE(v.rig.link(TLC_MEDIUM_DIR_RX));
    UniRef<Capability> cap = h264(VIDEOFORMAT_HD720);
    v.rig.medium->applyOutputCapability(cap.get());
    ASSERT_TRUE(waitFor([&] { return h->getCurrentOutputCapability(); }));
    h->createEncoder(cap.get());
    h->onCameraFormatChanged(1280, 720, 1.0);

    // A size below 1 is only logged.
    h->onVideoFormatRequest(1, 96, 0, 480, 1, 15, 1);
    h->onFrameEncoded(0, 0, 432, 240, 0);
    Size limit;
    EXPECT_EQ(h->getVavaLimit(limit), -1);

    const int64_t t0 = v.now.load();
    h->onVideoFormatRequest(2, 96, 640, 480, 1, 15, 1);
    h->onFrameEncoded(0, 0, 432, 240, 0);
    EXPECT_EQ(h->getVavaLimit(limit), 2);
    EXPECT_EQ(limit, (Size{640, 480}));
    // 4:3 in every entry, halving the area below the request's.
    EXPECT_EQ(v.steps(), sizes({{320, 240},
                                {452, 339},
                                {640, 480},
                                {640, 480},
                                {640, 480},
                                {640, 480},
                                {640, 480},
                                {640, 480}}));
    EXPECT_DOUBLE_EQ(h->getPeerFrameRateLimit(), 15.0);
    EXPECT_DOUBLE_EQ(h->getFrameRate(), 15.0);
    EXPECT_EQ(v.count("Setting 15.00 fps."), 1);

    // Two within 500 ms of the last application: only the newer one, and
    // only at the first frame after the 500 ms.
    v.now = t0 + 100;
    h->onVideoFormatRequest(3, 96, 1280, 720, 1, 0, 0);
    v.now = t0 + 200;
    h->onVideoFormatRequest(4, 96, 400, 300, 1, 0, 0);
    v.now = t0 + 499;
    h->onFrameEncoded(0, 0, 432, 240, 0);
    EXPECT_EQ(h->getVavaLimit(limit), 2);
    v.now = t0 + 500;
    h->onFrameEncoded(0, 0, 432, 240, 0);
    EXPECT_EQ(h->getVavaLimit(limit), 4);
    EXPECT_EQ(limit, (Size{400, 300}));
    // The smallest entry stops halving at 65536 pixels (not 200x150).
    EXPECT_EQ(h->getStep(0), (Size{295, 221}));
    EXPECT_EQ(h->getStep(7), (Size{400, 300}));
    // No new rate: the peer's earlier limit holds.
    EXPECT_DOUBLE_EQ(h->getFrameRate(), 15.0);
}

TEST_F(VideoSend, VideoFormatRequestFrameRateCeilingFromMacroblockRate) {
    MediumHandlerV* h = v.make();
    ASSERT_TRUE(v.rig.link(TLC_MEDIUM_DIR_RX));
    // Level 3.0 (40500 macroblocks/s) over a 640-wide table: the width
    // squared, 40500 / (640 * 640 / 256), below the peer's 30 fps.
    UniRef<Capability> cap = h264(VIDEOFORMAT_CIF4);
    static_cast<CapabilityVideoH264*>(cap.get())->setLevel(30);
    v.rig.medium->applyOutputCapability(cap.get());
    ASSERT_TRUE(waitFor([&] { return h->getCurrentOutputCapability(); }));
    h->createEncoder(cap.get());
    h->onCameraFormatChanged(1280, 720, 1.0);
    h->onVideoFormatRequest(7, 96, 640, 360, 1, 30, 1);
    h->onFrameEncoded(0, 0, 432, 240, 0);
    EXPECT_EQ(h->getStep(7), (Size{640, 360}));
    EXPECT_DOUBLE_EQ(h->getFrameRate(), 40500.0 / 1600.0);
}

TEST_F(VideoSend, ZeroBitratePausesOnceAndABitrateResumes) {
    // A test-pattern camera feeds the line.
    LinuxVideoDeviceSpec cam;
    cam.name = "VideoSendCam";
    cam.formats = parseLinuxVideoFormats("352x288 I420 33333333");
    LinuxVideoDeviceCatalog::instance().add(cam);
    VorlixCfgParams cfg;
    cfg.cameraDevice = "VideoSendCam";
    MediaManager* mm = v.rig.engine.core().getMediaManager();
    ASSERT_TRUE(mm && mm->reinitVideoSubsystem(cfg, false));
    MediumHandlerV* h = v.make();
    ASSERT_TRUE(v.rig.link());
    UniRef<Capability> cap = h264(VIDEOFORMAT_CIF);
    v.rig.medium->applyOutputCapability(cap.get());
    ASSERT_TRUE(waitFor([&] { return h->getEncoder(); })) << "no stage";
    ASSERT_TRUE(v.rig.engine.waitEvent("19:0"));
    EXPECT_TRUE(h->isStartNotified());
    // Packets of the stream reach the peer.
    ASSERT_TRUE(waitFor([&] { return v.rig.keeper.count() > 0; }));

    EXPECT_EQ(h->setBitrate(0), 0);
    EXPECT_TRUE(h->isStopped());
    EXPECT_EQ(h->setBitrate(0), 0);  // unchanged: ignored
    ASSERT_TRUE(v.rig.engine.waitEvent("20:0"));
    EXPECT_EQ(v.count("Ignoring new encoder bitrate (0) bps. Not different from current one."), 1);

    EXPECT_EQ(h->setBitrate(100000), 100000);
    EXPECT_FALSE(h->isStopped());
    ASSERT_TRUE(waitFor([&] { return v.events("19:0") == 2; }));
    // The stage sends again.
    v.rig.keeper.clear();
    EXPECT_TRUE(waitFor([&] { return v.rig.keeper.count() > 0; }));
    EXPECT_EQ(v.events("20:0"), 1);
    EXPECT_EQ(h->getMaxStepFromBitrate(), 1);
    h->setEncoding(false);
    LinuxVideoDeviceCatalog::instance().remove("VideoSendCam");
}

TEST(VideoSendPresentation, RunsAtFourFramesAndKeepsItsSize) {
    VideoRig p(TlcMedium::VIDEO_H239);
    ASSERT_TRUE(p.rig.ok) << p.rig.why;
    MediumHandlerV* h = p.make();
    EXPECT_TRUE(h->isPresentationStream());
    UniRef<Capability> cap = h264(VIDEOFORMAT_CIF4);
    h->createEncoder(cap.get());
    EXPECT_DOUBLE_EQ(h->getFrameRate(), 4.0);
    EXPECT_EQ(h->getSendingSize(), (Size{704, 576}));
    EXPECT_EQ(h->getMaxStepFromBitrate(), 8);
    h->setBitrate(60000);
    EXPECT_EQ(h->getMaxStepFromBitrate(), 8);
    EXPECT_EQ(h->getSendingSize(), (Size{704, 576}));
    h->releaseEncoder();
}

// Direction changes come from the medium's threads and the call's: starts
// and stops racing each other never leave a stage running past its handler.
TEST_F(VideoSend, RacingStartsAndStopsLeaveNoStageBehindTheHandler) {
    MediumHandlerV* h = v.make();
    ASSERT_TRUE(v.rig.link());
    UniRef<Capability> cif = h264(VIDEOFORMAT_CIF);
    v.rig.medium->applyOutputCapability(cif.get());
    ASSERT_TRUE(waitFor([&] { return h->getEncoder(); }));
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([h, t] {
            for (int i = 0; i < 24; ++i) h->setEncoding((i / 2 + t) % 3 != 0);
        });
    for (auto& t : threads) t.join();
    h->setEncoding(true);
    v.handler.reset();
    EXPECT_TRUE(waitFor([] { return encoderThreads() == 0; }, 5000)) << encoderThreads();
}

TEST_F(VideoSend, SendingFollowsTheCapabilityAndTheDirection) {
    MediumHandlerV* h = v.make();
    // Receive only: a capability makes no stage.
    ASSERT_TRUE(v.rig.link(TLC_MEDIUM_DIR_RX));
    UniRef<Capability> cif = h264(VIDEOFORMAT_CIF);
    v.rig.medium->applyOutputCapability(cif.get());
    EXPECT_FALSE(h->getEncoder());

    // Sending, 1.5 s after the handler was made: the stream's timestamps
    // start at the time since then.
    v.now = v.now.load() + 1500;
    ASSERT_TRUE(v.rig.link());
    v.rig.medium->applyOutputCapability(cif.get());
    ASSERT_TRUE(waitFor([&] { return h->getEncoder(); }));
    UniRef<VideoEncoder> first = h->getEncoder();
    EXPECT_EQ(h->getVideoTimestampOffset(), 1500u * 90u);
    EXPECT_EQ(h->getOutputCodecCode(), MediumHandlerV::kCodeH264);

    // The same capability again keeps the stage; another one replaces it.
    v.rig.medium->applyOutputCapability(cif.get());
    EXPECT_EQ(h->getEncoder().get(), first.get());
    UniRef<Capability> cif4 = h264(VIDEOFORMAT_CIF4);
    static_cast<CapabilityVideoH264*>(cif4.get())->setLevel(30);
    v.rig.medium->applyOutputCapability(cif4.get());
    ASSERT_TRUE(h->getEncoder());
    EXPECT_NE(h->getEncoder().get(), first.get());
    EXPECT_EQ(h->getNegotiatedFormat(), VIDEOFORMAT_CIF4);
    first.reset();

    // No capability: no stage.
    v.rig.medium->applyOutputCapability(nullptr);
    EXPECT_FALSE(h->getEncoder());
    EXPECT_EQ(v.events("19:0"), 1);
}

TEST_F(VideoSend, CpuLoadLinesAndExclusiveControl) {
    MediumHandlerV* h = v.make();
    ASSERT_TRUE(v.rig.link());
    UniRef<Capability> cif = h264(VIDEOFORMAT_CIF);
    v.rig.medium->applyOutputCapability(cif.get());
    ASSERT_TRUE(waitFor([&] { return h->isSending(); }));
    CPULoadMonEvDesc desc;
    auto sample = [&](unsigned load) {
        UniRef<CPULoadMonEv> e(new CPULoadMonEv(nullptr, &desc));
        e->setLoad(load);
        h->onEvent(e.get());
    };
    // Every 20th sample, and any of 90 % or more.
    for (int i = 0; i < 40; ++i) sample(33);
    EXPECT_EQ(v.count("Current CPU load is 33%."), 2);
    sample(97);
    EXPECT_EQ(v.count("Current CPU load is 97%."), 1);

    // Under the encoder control neither samples nor bit-rate limits count.
    h->setExclusiveControl(true);
    sample(98);
    h->onMaxBitrateOutChanged(64000);
    EXPECT_EQ(v.count("Current CPU load is 98%."), 0);
    EXPECT_EQ(v.count("Max bitrate OUT changed: 64000."), 0);
    h->setExclusiveControl(false);
    h->onMaxBitrateOutChanged(64000);
    EXPECT_EQ(v.count("Max bitrate OUT changed: 64000."), 1);
}
