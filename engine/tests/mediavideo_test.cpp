// The media manager's camera side with the Linux test-pattern camera: the
// format scan and its order, the automatic choice, opening the camera with
// its fall-backs, and the pictures the camera delivers.

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/tests/support/LogCapture.h"
#include "base/tests/support/Wait.h"
#include "engine/MediaManager.h"
#include "engine/VorlixCfgParams.h"
#include "engine/platform/LinuxVideoDevices.h"
#include "engine/platform/ProductInfo.h"
#include "engine/tests/support/CoreApp.h"
#include "media/picture/PixelFormat.h"

namespace {

using Strings = std::vector<std::string>;

LinuxVideoDeviceSpec camera(const std::string& name, const std::string& formats, bool valid = true) {
    LinuxVideoDeviceSpec s;
    s.name = name;
    s.formats = parseLinuxVideoFormats(formats);
    s.valid = valid;
    return s;
}

// "WxH FMT ns" per entry of the filtered list.
Strings listed(const MediaManager& mm) {
    Strings out;
    for (const VideoFormat& f : mm.getVideoCaptureFormats())
        out.push_back(std::to_string(f.width) + "x" + std::to_string(f.height) + " " +
                      PixelFormat::getName(f.pixelFormat) + " " + std::to_string(f.nominalFrameInterval));
    return out;
}

// Counts the pictures a capturer delivers and keeps the first.
class FrameSink : public ListenerCapturer {
public:
    void onCapturedData(Capturer*, const void* data, int length) override {
        std::lock_guard<std::mutex> g(m_mutex);
        if (m_first.empty()) m_first.assign(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + length);
        ++m_count;
    }
    int count() {
        std::lock_guard<std::mutex> g(m_mutex);
        return m_count;
    }
    std::vector<uint8_t> first() {
        std::lock_guard<std::mutex> g(m_mutex);
        return m_first;
    }

private:
    std::mutex m_mutex;
    int m_count = 0;
    std::vector<uint8_t> m_first;
};

class MediaVideoTest : public ::testing::Test {
protected:
    void SetUp() override { LinuxVideoDeviceCatalog::instance().clear(); }
    void TearDown() override {
        m_mm.reset();
        LinuxVideoDeviceCatalog::instance().reset();
    }

    MediaManager& mm() {
        if (!m_mm) {
            m_mm = std::make_unique<MediaManager>(&app.core());
            m_mm->createEngineVideo(2);
        }
        return *m_mm;
    }
    // Scans a camera that offers these formats.
    void scan(const std::string& formats) {
        UniRef<LinuxCapturerVideo> cam(new LinuxCapturerVideo(camera("Scan", formats)));
        mm().scanVideoCaptureFormats(cam.get());
    }

    EngineRoot root;
    RecordingApp app;
    LogCapture log{"MediaManager"};
    std::unique_ptr<MediaManager> m_mm;
};

struct ScanCase {
    const char* what;
    const char* formats;
    Strings list;
    Strings logged;
};

TEST_F(MediaVideoTest, ScanKeepsOneEntryPerSizeAndRateClassInOrder) {
    const ScanCase cases[] = {
        {"15 to 30 Hz gives 30 Hz only",
         "640x480 I420 33333333-66666666",
         {"640x480 I420 33333333"},
         {"DEBUG|    * 60.00 Hz: ignoring 30.00 Hz.", "DEBUG|    * 30.00 Hz: trying 30.00 Hz.",
          "INFO |    Adding 30.00 Hz.", "INFO |  VideoFormat[0] = 640x480 1.00 I420 30.00Hz"}},
        {"only 10 fps: the fall-back format",
         "640x480 I420 100000000; 1280x720 YUY2 100000000; 320x240 I420 100000000",
         {"640x480 I420 100000000"},
         {"INFO |    Skipping  VideoFormat[0] 10.00 fps (less than 15 fps).",
          "WARN |No usable formats found. Falling back to highest resolution available.",
          "WARN |  Adding VideoFormat[0]: 640x480 1.00 I420 10.00Hz area=307200",
          "INFO |Fallback video capture formats of device {"}},
        {"YUY2 and I420 of one size keep I420",
         "640x480 YUY2 33333333; 640x480 I420 33333333",
         {"640x480 I420 33333333"},
         {"DEBUG|    Found already present 640x480 1.00 YUY2 30.00Hz.",
          "DEBUG|    replacing 30.00 Hz - preferred format I420 vs YUY2"}},
        {"I420 then YUY2: the YUY2 one is a duplicate",
         "640x480 I420 33333333; 640x480 YUY2 33333333",
         {"640x480 I420 33333333"},
         {"WARN |    Skipping  30.00 Hz (duplicate of 30.00 Hz)."}},
        {"a closer interval replaces a farther one",
         "640x480 I420 34000000; 640x480 I420 33333333",
         {"640x480 I420 33333333"},
         {"INFO |    Adding ~30.00 Hz (29.41 Hz, +2.00 %).", "replacing 29.41 Hz - better ns error 0 vs 666667"}},
        {"MJPG beyond the decoder is undecodable",
         "4096x2160 MJPG 33333333; 1920x1080 MJPG 33333333",
         {"1920x1080 MJPG 33333333"},
         {"WARN |  Max MJPG decoder size=3840x2176.", "WARN |  Skipping undecodable VideoFormat[0]."}},
        {"RGB is obsolete for the scan",
         "640x480 RGB24 33333333; 320x240 NV12 33333333",
         {"320x240 NV12 33333333"},
         {"WARN |  Skipping obsolete RGB24 VideoFormat[0]."}},
        {"own rate as fall-back, replaced by a 30 Hz format",
         "640x480 YUY2 50000000; 640x480 I420 33333333",
         {"640x480 I420 33333333"},
         {"INFO |    Adding 20.00 Hz [fallback].", "DEBUG|    Found same area format 640x480 1.00 YUY2 20.00Hz.",
          "DEBUG|    replacing 20.00 Hz - fallback not needed"}},
        {"a 30 Hz entry makes a fall-back of that size a skip",
         "640x480 I420 33333333; 640x480 YUY2 50000000",
         {"640x480 I420 33333333"},
         {"WARN |    Skipping  20.00 Hz [fallback] (found 30.00 Hz)."}},
        {"a faster fall-back replaces a slower one",
         "640x480 I420 60000000; 640x480 I420 50000000",
         {"640x480 I420 50000000"},
         {"DEBUG|    replacing 16.67 Hz - better fps fallback"}},
        {"sorted by width, height, rate and preference",
         "320x240 I420 33333333; 1280x720 YUY2 33333333; 640x480 I420 16666666-33333333; 1280x720 I420 16666666",
         {"1280x720 I420 16666666", "1280x720 YUY2 33333333", "640x480 I420 16666666", "640x480 I420 33333333",
          "320x240 I420 33333333"},
         {"DEBUG|Sorting video capture formats by format ...", "DEBUG|Sorting video capture formats by width ...",
          "INFO |Sorted video capture formats of device {",
          "INFO |  VideoFormat[0]   =  1280x720 60.00Hz I420"}},
    };
    for (const ScanCase& c : cases) {
        SCOPED_TRACE(c.what);
        log.appender().clear();
        scan(c.formats);
        EXPECT_EQ(listed(mm()), c.list);
        for (const std::string& line : c.logged) EXPECT_TRUE(log.appender().contains(line)) << line;
    }
}

TEST_F(MediaVideoTest, ScanSkipsInvalidFormats) {
    LinuxVideoDeviceSpec spec = camera("Odd", "320x240 I420 33333333");
    VideoFormat none;  // no pixel format
    none.width = 640;
    none.height = 480;
    spec.formats.insert(spec.formats.begin(), none);
    UniRef<LinuxCapturerVideo> cam(new LinuxCapturerVideo(spec));
    mm().scanVideoCaptureFormats(cam.get());
    EXPECT_TRUE(log.appender().contains("WARN |  Skipping invalid VideoFormat[0]"));
    EXPECT_EQ(listed(mm()), Strings{"320x240 I420 33333333"});
}

struct PickCase {
    const char* what;
    const char* formats;
    int width, height;
    double rate;
    const char* picked;  // "WxH FMT ns", or "" for none
    const char* logged;
};

TEST_F(MediaVideoTest, AutomaticChoiceByDistancePreferenceAndRate) {
    const PickCase cases[] = {
        {"width weighs squared", "320x240 I420 33333333; 640x480 I420 33333333", 352, 288, 30.0,
         "320x240 I420 33333333", "INFO |Best VideoFormat matching 352x288 30.00Hz is: 320x240 1.00 I420 30.00Hz"},
        {"only the width is squared", "640x400 I420 33333333; 600x480 I420 33333333", 640, 480, 30.0,
         "640x400 I420 33333333", "DEBUG|Searching VideoFormat best matching 640x480 30.00Hz."},
        {"below 14 fps needs the second pass", "640x480 I420 100000000; 320x240 I420 100000000", 352, 288, 30.0,
         "640x480 I420 100000000", "DEBUG|No formats better than 14 fps found, retrying..."},
        {"equal distance: the preferred format", "640x480 YUY2 16666666; 640x480 I420 33333333", 640, 480, 60.0,
         "640x480 I420 33333333", "DEBUG|Partial best matching format is: 640x480 1.00 I420 30.00Hz"},
        {"equal distance and format: the nearer rate", "640x480 I420 16666666-33333333", 640, 480, 30.0,
         "640x480 I420 33333333", "DEBUG|Partial best matching framerate is: 640x480 1.00 I420 30.00Hz"},
        {"nothing scanned", "", 640, 480, 30.0, "", "WARN |autoSelectBestCameraVideoFormat(): no video formats found."},
    };
    for (const PickCase& c : cases) {
        SCOPED_TRACE(c.what);
        log.appender().clear();
        if (*c.formats) {
            scan(c.formats);
        } else {
            mm().scanVideoCaptureFormats(nullptr);
        }
        const VideoFormat* f = mm().autoSelectBestCameraVideoFormat(c.width, c.height, c.rate);
        const std::string got = f ? std::to_string(f->width) + "x" + std::to_string(f->height) + " " +
                                        PixelFormat::getName(f->pixelFormat) + " " +
                                        std::to_string(f->nominalFrameInterval)
                                  : "";
        EXPECT_EQ(got, c.picked);
        EXPECT_TRUE(log.appender().contains(c.logged)) << c.logged;
    }
}

struct OpenCase {
    const char* what;
    std::vector<LinuxVideoDeviceSpec> cameras;
    const char* configured;
    bool fallback;
    const char* chosen;       // cfg.cameraDevice afterwards
    const char* running;      // the camera's name, "" for none
    Strings logged;
};

TEST_F(MediaVideoTest, OpeningTheCameraWithItsFallbacks) {
    const char* fmts = "640x480 I420 33333333";
    LinuxVideoDeviceSpec broken = camera("Broken", fmts);
    broken.creatable = false;
    const OpenCase cases[] = {
        {"configured one", {camera("Cam A", fmts), camera("Cam B", fmts)}, "Cam B", true, "Cam B", "Cam B", {}},
        {"empty name with fall-back: the first valid",
         {broken, camera("Bad", fmts, false), camera("Good", fmts)},
         "",
         true,
         "Good",
         "Good",
         {"WARN |Create an invalid capturer device (NULL).", "WARN |Create an invalid capturer device (Bad)."}},
        {"missing without fall-back", {camera("Cam A", fmts)}, "Gone", false, "Gone", "",
         {"ERROR|Capture device is not present."}},
        {"none valid: the last one tried, all the same",
         {camera("Bad 1", fmts, false), camera("Bad 2", fmts, false)},
         "Gone",
         true,
         "Bad 2",
         "Bad 2",
         {"WARN |Capture device (Bad 2) is available but initialization failed."}},
        {"no device", {camera("Cam A", fmts)}, "-", true, "-", "", {}},
        {"no camera at all", {}, "", true, "-", "", {}},
    };
    for (const OpenCase& c : cases) {
        SCOPED_TRACE(c.what);
        m_mm.reset();
        log.appender().clear();
        LinuxVideoDeviceCatalog::instance().clear();
        for (const auto& s : c.cameras) LinuxVideoDeviceCatalog::instance().add(s);
        VorlixCfgParams cfg;
        cfg.cameraDevice = c.configured;
        EXPECT_TRUE(mm().reinitVideoSubsystem(cfg, c.fallback));
        EXPECT_STREQ(cfg.cameraDevice.c_str(), c.chosen);
        UniRef<CapturerVideo> cam = mm().getCamera();
        EXPECT_EQ(cam ? std::string(cam->getName().c_str()) : std::string(), c.running);
        if (cam) {
            EXPECT_EQ(cam->getState(), Capturer::STATE_RUNNING);
        }
        EXPECT_TRUE(log.appender().contains("INFO |Reinitialize video subsystem: cvWebcamAcquired_=0"));
        for (const std::string& line : c.logged) EXPECT_TRUE(log.appender().contains(line)) << line;
    }
}

TEST_F(MediaVideoTest, CameraThatCannotStartFailsAndAStoppedOneStaysStopped) {
    LinuxVideoDeviceSpec cam = camera("Cam", "640x480 I420 33333333");
    cam.startable = false;
    LinuxVideoDeviceCatalog::instance().add(cam);
    VorlixCfgParams cfg;
    cfg.cameraDevice = "Cam";
    EXPECT_FALSE(mm().reinitVideoSubsystem(cfg, false));

    cam.startable = true;
    LinuxVideoDeviceCatalog::instance().add(cam);
    // The failed camera never ran: its successor is not started either.
    EXPECT_TRUE(mm().reinitVideoSubsystem(cfg, false));
    EXPECT_EQ(mm().getCamera()->getState(), Capturer::STATE_STOPPED);
}

struct FormatCase {
    const char* what;
    int width, height, format, ns;
    const char* applied;  // "WxH FMT ns" of the camera afterwards
    Strings logged;
};

TEST_F(MediaVideoTest, ConfiguredCaptureFormatOrTheBestMatch) {
    LinuxVideoDeviceCatalog::instance().add(
        camera("Cam", "320x240 I420 33333333; 640x480 YUY2 16666666-33333333; 1280x720 NV12 33333333"));
    const FormatCase cases[] = {
        // The default masks allow 960 x 540 at most: 640 x 480 is nearest.
        {"automatic: default size at 30 Hz", 0, 0, 0, 0, "640x480 YUY2 33333333",
         {"INFO |Best VideoFormat matching 960x540 30.00Hz is: 640x480 1.00 YUY2 30.00Hz",
          "INFO |Video capture format 640x480 1.00 YUY2 30.00Hz set."}},
        {"no interval: the configured size is ignored", 1280, 720, PixelFormat::NV12, 0, "640x480 YUY2 33333333",
         {"INFO |Best VideoFormat matching 960x540 30.00Hz is:"}},
        {"exact entry", 640, 480, PixelFormat::YUY2, 16666666, "640x480 YUY2 16666666",
         {"INFO |Setting video capture format 640x480 1.00 YUY2 60.00Hz..."}},
        {"missing entry", 800, 600, PixelFormat::I420, 33333333, "640x480 YUY2 33333333",
         {"ERROR|Requested video format 800x600 33333333ns (30.00Hz) I420 not found.",
          "INFO |Best VideoFormat matching 800x600 30.00Hz is: 640x480 1.00 YUY2 30.00Hz"}},
    };
    for (const FormatCase& c : cases) {
        SCOPED_TRACE(c.what);
        log.appender().clear();
        VorlixCfgParams cfg;
        cfg.cameraDevice = "Cam";
        cfg.cameraCaptureWidth = c.width;
        cfg.cameraCaptureHeight = c.height;
        cfg.cameraCaptureFormat = c.format;
        cfg.cameraCaptureNsPerFrame = c.ns;
        ASSERT_TRUE(mm().reinitVideoSubsystem(cfg, false));
        int w = 0, h = 0, pf = 0, ns = 0;
        double aspect = 0;
        ASSERT_TRUE(mm().getCurrentCaptureFormat(w, h, pf, ns, aspect));
        EXPECT_EQ(std::to_string(w) + "x" + std::to_string(h) + " " + PixelFormat::getName(pf) + " " +
                      std::to_string(ns),
                  c.applied);
        EXPECT_EQ(aspect, 1.0);
        for (const std::string& line : c.logged) EXPECT_TRUE(log.appender().contains(line)) << line;
    }
}

TEST_F(MediaVideoTest, FormatQueriesAndApplyingWithoutACamera) {
    VorlixCfgParams cfg;
    cfg.cameraDevice = "-";
    ASSERT_TRUE(mm().reinitVideoSubsystem(cfg, true));
    int w = 7, h = 7, ns = 7, pf = 7;
    double aspect = 0;
    EXPECT_FALSE(mm().getCurrentCaptureFormat(w, h, pf, ns, aspect));
    EXPECT_EQ(mm().getVideoCaptureFormatCount(), 0);
    EXPECT_EQ(mm().getVideoCaptureFormat(0, w, h, ns, pf), 1);
    EXPECT_EQ(w + h + ns + pf, 28);  // untouched
    EXPECT_EQ(mm().videoCapturerPlatformQuery(0), 0);
    VideoFormat f = parseLinuxVideoFormats("640x480 I420 33333333").front();
    EXPECT_FALSE(mm().applyVideoCaptureFormat(f));
    EXPECT_TRUE(log.appender().contains(
        "WARN |Cannot set video capture format 640x480 1.00 I420 30.00Hz: no capture device found."));
    EXPECT_FALSE(mm().selectVideoCaptureFormat(640, 480, 33333333));

    LinuxVideoDeviceCatalog::instance().add(camera("Cam", "640x480 I420 33333333; 320x240 I420 33333333"));
    cfg.cameraDevice = "Cam";
    ASSERT_TRUE(mm().reinitVideoSubsystem(cfg, false));
    ASSERT_EQ(mm().getVideoCaptureFormatCount(), 2);
    EXPECT_EQ(mm().getVideoCaptureFormat(1, w, h, ns, pf), 1);
    EXPECT_EQ(std::vector<int>({w, h, ns, pf}), std::vector<int>({320, 240, 33333333, PixelFormat::I420}));
    EXPECT_TRUE(mm().selectVideoCaptureFormat(320, 240, 0));
    EXPECT_EQ(mm().getCamera()->getWidth(), 320);
}

// ---- the camera itself

TEST(LinuxVideoFormats, ParsesEntriesAndLeavesOutBadOnes) {
    const auto f = parseLinuxVideoFormats(
        " 640x480 I420 33333333-66666666 ;1280x720 YUY2 33333333;bad; 0x10 I420 1; 10x10 XYZ 1;"
        "9000x10 I420 1; 10x10 I420 5-4; 10x10 I420 1 extra;4096x2160 MJPG 33333333");
    ASSERT_EQ(f.size(), 3u);
    EXPECT_EQ(f[0].toString(), "640x480 1.00 I420 30.00Hz");
    EXPECT_EQ(f[0].shortestFrameInterval, 33333333);
    EXPECT_EQ(f[0].longestFrameInterval, 66666666);
    EXPECT_EQ(f[1].pixelFormat, PixelFormat::YUY2);
    EXPECT_EQ(f[2].width, 4096);
}

TEST(LinuxVideoCamera, ProductFileNamesTheBuiltInCamera) {
    ProductInfo product;
    LinuxVideoDeviceCatalog& catalog = LinuxVideoDeviceCatalog::instance();
    catalog.resetFrom(product);
    EXPECT_TRUE(catalog.list().empty());
    product.setValue(LinuxVideoDeviceCatalog::kFormatsKey, "640x480 I420 33333333; 320x240 NV12 33333333");
    catalog.resetFrom(product);
    ASSERT_EQ(catalog.list().size(), 1u);
    EXPECT_EQ(catalog.list()[0].name, LinuxVideoDeviceCatalog::kDefaultName);
    EXPECT_EQ(catalog.list()[0].formats.size(), 2u);
    catalog.clear();
}

TEST(LinuxVideoCamera, DeliversBarsInEveryDrawableFormatAtItsPace) {
    struct Probe {
        int format;
        // Offsets of the Y, U and V samples of the pixel (x, 0), x even.
        int (*y)(int x, int w, int h);
        int (*u)(int x, int w, int h);
        int (*v)(int x, int w, int h);
    };
    const Probe probes[] = {
        {PixelFormat::I420, [](int x, int, int) { return x; }, [](int x, int w, int h) { return w * h + x / 2; },
         [](int x, int w, int h) { return w * h + w * h / 4 + x / 2; }},
        {PixelFormat::YV12, [](int x, int, int) { return x; }, [](int x, int w, int h) { return w * h + w * h / 4 + x / 2; },
         [](int x, int w, int h) { return w * h + x / 2; }},
        {PixelFormat::NV12, [](int x, int, int) { return x; }, [](int x, int w, int h) { return w * h + x; },
         [](int x, int w, int h) { return w * h + x + 1; }},
        {PixelFormat::NV21, [](int x, int, int) { return x; }, [](int x, int w, int h) { return w * h + x + 1; },
         [](int x, int w, int h) { return w * h + x; }},
        {PixelFormat::YUY2, [](int x, int, int) { return 2 * x; }, [](int x, int, int) { return 2 * x + 1; },
         [](int x, int, int) { return 2 * x + 3; }},
        {PixelFormat::UYVY, [](int x, int, int) { return 2 * x + 1; }, [](int x, int, int) { return 2 * x; },
         [](int x, int, int) { return 2 * x + 2; }},
    };
    const int w = 64, h = 32;
    for (const Probe& p : probes) {
        SCOPED_TRACE(PixelFormat::getName(p.format));
        const auto pic = LinuxCapturerVideo::makePattern(w, h, p.format, 0);
        ASSERT_EQ(static_cast<int>(pic.size()), getFrameBufferSize(p.format, w, h));
        for (int bar = 0; bar < 8; ++bar) {
            const int x = bar * 8 + 2;
            EXPECT_EQ(pic[p.y(x, w, h)], LinuxCapturerVideo::kBars[bar].y);
            EXPECT_EQ(pic[p.u(x, w, h)], LinuxCapturerVideo::kBars[bar].u);
            EXPECT_EQ(pic[p.v(x, w, h)], LinuxCapturerVideo::kBars[bar].v);
        }
    }
    EXPECT_TRUE(LinuxCapturerVideo::makePattern(w, h, PixelFormat::MJPG, 0).empty());
    // The ramp below the bars moves with the picture number.
    EXPECT_NE(LinuxCapturerVideo::makePattern(w, h, PixelFormat::I420, 0)[(h - 1) * w],
              LinuxCapturerVideo::makePattern(w, h, PixelFormat::I420, 1)[(h - 1) * w]);

    UniRef<LinuxCapturerVideo> cam(new LinuxCapturerVideo(camera("Cam", "64x32 I420 10000000; 64x32 YUY2 10000000")));
    UniRef<FrameSink> sink(new FrameSink);
    cam->addListener(sink.get());
    VideoFormat yuy2 = cam->getVideoFormat(1);
    ASSERT_TRUE(cam->setVideoFormat(yuy2));
    EXPECT_FALSE(cam->setVideoFormat(parseLinuxVideoFormats("8x8 I420 1").front()));
    ASSERT_TRUE(cam->start(1000));
    EXPECT_EQ(cam->getState(), Capturer::STATE_RUNNING);
    EXPECT_TRUE(waitFor([&] { return sink->count() >= 5; }, 5000));
    cam->stop(1000);
    EXPECT_EQ(cam->getState(), Capturer::STATE_STOPPED);
    EXPECT_EQ(sink->first(), LinuxCapturerVideo::makePattern(w, h, PixelFormat::YUY2, 0));
    // The interval stays within the format's range.
    cam->setFrameInterval(1);
    EXPECT_EQ(cam->getFrameInterval(), 10000000);
    cam->removeListener(sink.get());
}

}  // namespace
