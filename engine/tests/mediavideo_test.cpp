// The media manager's camera side with the Linux test-pattern camera: the
// format scan and its order, the automatic choice, opening the camera with
// its fall-backs, and the pictures the camera delivers.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "base/streams/ArcHandlerFileSys.h"
#include "base/tests/support/LogCapture.h"
#include "base/tests/support/TempDir.h"
#include "base/tests/support/Wait.h"
#include "engine/video/EngineVideo.h"
#include "engine/media/MediaManager.h"
#include "engine/config/VorlixCfg.h"
#include "engine/core/VorlixCoreResult.h"
#include "engine/config/VorlixCfgParams.h"
#include "engine/platform/LinuxVideoDevices.h"
#include "engine/platform/ProductInfo.h"
#include "engine/tests/support/ComposedPng.h"
#include "engine/tests/support/CoreApp.h"
#include "media/VideoComposer.h"
#include "codec/picture/FrameProducer.h"
#include "codec/picture/PixelFormat.h"
#include "codec/picture/UniImgBuffer.h"
#include "media/tests/support/devices/TestDevices.h"

namespace {

using Strings = std::vector<std::string>;

// Builds a spec for the test camera catalog from the text form "WxH FMT ns[-ns]; ...". The spec's
// valid flag defaults to true; a false one gives a device that the open path reports as "Create an
// invalid capturer device (name)" and skips when it falls back.
LinuxVideoDeviceSpec camera(const std::string& name, const std::string& formats, bool valid = true) {
    LinuxVideoDeviceSpec s;
    s.name = name;
    // Entries that parseLinuxVideoFormats rejects are dropped without a message (see the parse
    // test, where nine entries yield three), so a spec can end up with fewer formats than the text
    // names.
    s.formats = parseLinuxVideoFormats(formats);
    s.valid = valid;
    return s;
}

// "WxH FMT ns" per entry of the filtered list.
Strings listed(const MediaManager& mm) {
    // Prints only the nominal interval, so a range entry such as "640x480 I420 33333333-66666666"
    // shows up as the single rate the scan chose for it, here 33333333.
    Strings out;
    for (const VideoFormat& f : mm.getVideoCaptureFormats())
        out.push_back(std::to_string(f.width) + "x" + std::to_string(f.height) + " " +
                      PixelFormat::getName(f.pixelFormat) + " " + std::to_string(f.nominalFrameInterval));
    return out;
}

// Counts the pictures a capturer delivers and keeps the first.
class FrameSink : public ListenerCapturer {
public:
    // May run on the capturer's own thread while the test thread polls count() and first(), so all
    // three methods take the same mutex. Only the first delivery with bytes is kept: one of length
    // 0 leaves m_first empty, and the next one is stored.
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
    // Every test starts with an empty camera catalog, so only the cameras the test adds can be
    // found.
    void SetUp() override { LinuxVideoDeviceCatalog::instance().clear(); }
    // Order matters here: the manager, with any camera it opened, is destroyed before the shared
    // catalog singleton is reset for the next test.
    void TearDown() override {
        m_mm.reset();
        LinuxVideoDeviceCatalog::instance().reset();
    }

    // Creates the manager lazily, with routing for two lines (0 and 1, both used by the routing
    // tests). After m_mm.reset() the next call builds a fresh manager, which the loops use to keep
    // cases apart.
    MediaManager& mm() {
        if (!m_mm) {
            m_mm = std::make_unique<MediaManager>(&app.core());
            m_mm->createEngineVideo(2);
        }
        return *m_mm;
    }
    // Scans a camera that offers these formats.
    void scan(const std::string& formats) {
        // The camera is handed straight to the scan and is never added to the catalog. It is
        // released when this function returns, but the filtered list stays in the manager for
        // listed() to read.
        UniRef<LinuxCapturerVideo> cam(new LinuxCapturerVideo(camera("Scan", formats)));
        mm().scanVideoCaptureFormats(cam.get());
    }

    EngineRoot root;
    RecordingApp app;
    LogCapture log{"MediaManager"};
    std::unique_ptr<MediaManager> m_mm;
};

// One scan input, the exact filtered list it must yield in order, and log lines that must each
// appear somewhere in the captured log, not necessarily next to each other.
struct ScanCase {
    const char* what;
    const char* formats;
    Strings list;
    Strings logged;
};

// Worked numbers: 33333333 ns is 30 Hz and 66666666 ns is 15 Hz; 34000000 ns is 29.41 Hz, 2 % off
// 30 Hz, and its error 34000000 - 33333333 = 666667 loses to the exact entry's 0; 50000000 ns (20
// Hz) is only a fall-back and gives way to a 30 Hz entry of the same size; 60000000 ns (16.67 Hz)
// loses to 50000000 ns. MJPG wider than the decoder's 3840x2176 is dropped, and so is RGB24. The
// last case shows the order: width, height, rate and format, all descending, so 1280x720 I420 at
// 60 Hz comes before 1280x720 YUY2 at 30 Hz.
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
    // Every case scans with the same manager; the exact list comparison shows that each scan
    // replaces the previous list rather than adding to it.
    for (const ScanCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Cleared for each case so that lines logged by an earlier case cannot satisfy this one's
        // checks.
        log.appender().clear();
        scan(c.formats);
        EXPECT_EQ(listed(mm()), c.list);
        for (const std::string& line : c.logged) EXPECT_TRUE(log.appender().contains(line)) << line;
    }
}

TEST_F(MediaVideoTest, ScanSkipsInvalidFormats) {
    // The parser never produces an entry without a pixel format, so one is put in by hand at index
    // 0 ahead of the parsed entry, which is why the warning names VideoFormat[0].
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

// One automatic choice: the formats to scan, the target size and rate, and the entry expected to
// win.
struct PickCase {
    const char* what;
    const char* formats;
    int width, height;
    double rate;
    const char* picked;  // "WxH FMT ns", or "" for none
    const char* logged;
};

// Worked numbers: for 352x288, 320x240 is 32 wide of the target and 640x480 is 288, so the smaller
// one wins. For 640x480, 640x400 misses only in height by 80, while 600x480 misses by 40 in width,
// which counts as 40 * 40 = 1600, so 640x400 wins. At the same size, I420 beats YUY2 even though
// YUY2 alone offers the requested 60 Hz. Within one format, the 30 Hz half of a 60 to 30 Hz range
// beats the 60 Hz half when 30 Hz is asked for.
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
        // An empty formats string stands for a scan with no camera, which leaves the list empty so
        // that the choice has nothing to return.
        if (*c.formats) {
            scan(c.formats);
        } else {
            mm().scanVideoCaptureFormats(nullptr);
        }
        const VideoFormat* f = mm().autoSelectBestCameraVideoFormat(c.width, c.height, c.rate);
        // A null result becomes "", the form the case table uses for "none".
        const std::string got = f ? std::to_string(f->width) + "x" + std::to_string(f->height) + " " +
                                        PixelFormat::getName(f->pixelFormat) + " " +
                                        std::to_string(f->nominalFrameInterval)
                                  : "";
        EXPECT_EQ(got, c.picked);
        EXPECT_TRUE(log.appender().contains(c.logged)) << c.logged;
    }
}

// One run of reinitVideoSubsystem over a given catalog. reinitVideoSubsystem writes the camera it
// settled on back into cfg.cameraDevice, where "-" appears when no camera is used; the flag says
// whether it may pick another camera when the named one fails.
struct OpenCase {
    const char* what;
    std::vector<LinuxVideoDeviceSpec> cameras;
    const char* configured;
    bool fallback;
    const char* chosen;       // cfg.cameraDevice afterwards
    const char* running;      // the camera's name, "" for none
    Strings logged;
    bool opened = true;       // what reinitVideoSubsystem answers
};

// Cases in turn: a configured camera that exists is used. An empty name with fall-back walks the
// catalog in order, past the camera that cannot be created (logged as NULL) and the invalid one,
// to "Good". A missing name without fall-back fails and leaves the name unchanged. A name with an
// empty catalog fails even with fall-back and becomes "-". When no camera is valid, the last one
// tried, "Bad 2", is still kept and runs. "-" opens nothing and succeeds, and an empty name with
// no camera becomes "-".
TEST_F(MediaVideoTest, OpeningTheCameraWithItsFallbacks) {
    const char* fmts = "640x480 I420 33333333";
    LinuxVideoDeviceSpec broken = camera("Broken", fmts);
    // A camera that cannot be created at all, which gives the "(NULL)" warning in the second case.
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
        {"missing without fall-back: a failure, as for a microphone",
         {camera("Cam A", fmts)},
         "Gone",
         false,
         "Gone",
         "",
         {"ERROR|Capture device is not present.", "ERROR|Video capture device \"Gone\" not found."},
         false},
        {"named with no camera at all", {}, "Gone", true, "-", "", {"ERROR|Video capture device \"Gone\" not found."},
         false},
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
        // A new manager for each case, so no camera or chosen name carries over; the catalog is
        // then emptied and refilled with just this case's cameras.
        m_mm.reset();
        log.appender().clear();
        LinuxVideoDeviceCatalog::instance().clear();
        for (const auto& s : c.cameras) LinuxVideoDeviceCatalog::instance().add(s);
        VorlixCfgParams cfg;
        cfg.cameraDevice = c.configured;
        EXPECT_EQ(mm().reinitVideoSubsystem(cfg, c.fallback), c.opened);
        EXPECT_STREQ(cfg.cameraDevice.c_str(), c.chosen);
        UniRef<CapturerVideo> cam = mm().getCamera();
        EXPECT_EQ(cam ? std::string(cam->getName().c_str()) : std::string(), c.running);
        if (cam) {
            // Any camera the manager keeps has been started, including the invalid one kept in the
            // "none valid" case.
            EXPECT_EQ(cam->getState(), Capturer::STATE_RUNNING);
        }
        // Every reinitialisation logs this line, whatever the outcome of the case.
        EXPECT_TRUE(log.appender().contains("INFO |Reinitialize video subsystem: cvWebcamAcquired_=0"));
        for (const std::string& line : c.logged) EXPECT_TRUE(log.appender().contains(line)) << line;
    }
}

TEST_F(MediaVideoTest, CameraThatCannotStartFailsAndAStoppedOneStaysStopped) {
    LinuxVideoDeviceSpec cam = camera("Cam", "640x480 I420 33333333");
    // The camera can be created and is valid, but it fails to start, so opening it without
    // fall-back returns false.
    cam.startable = false;
    LinuxVideoDeviceCatalog::instance().add(cam);
    VorlixCfgParams cfg;
    cfg.cameraDevice = "Cam";
    EXPECT_FALSE(mm().reinitVideoSubsystem(cfg, false));

    cam.startable = true;
    // Adding a spec with the same name again gives a startable "Cam"; the next reinit finds it and
    // succeeds.
    LinuxVideoDeviceCatalog::instance().add(cam);
    // The failed camera never ran: its successor is not started either.
    EXPECT_TRUE(mm().reinitVideoSubsystem(cfg, false));
    EXPECT_EQ(mm().getCamera()->getState(), Capturer::STATE_STOPPED);
}

// A configured capture format; ns 0 means that no interval is configured.
struct FormatCase {
    const char* what;
    int width, height, format, ns;
    const char* applied;  // "WxH FMT ns" of the camera afterwards
    Strings logged;
};

// Worked numbers for the default target 960x540: 640x480 and 1280x720 both miss the width by 320,
// and the height decides, 60 against 180. For 800x600, 640x480 misses the width by 160, against
// 480 for both 320x240 and 1280x720, so it wins again after the exact lookup fails.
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
        // The same manager and the same "Cam" serve every case, so each case also shows that a
        // later reinit replaces the format applied by the one before.
        ASSERT_TRUE(mm().reinitVideoSubsystem(cfg, false));
        int w = 0, h = 0, pf = 0, ns = 0;
        double aspect = 0;
        ASSERT_TRUE(mm().getCurrentCaptureFormat(w, h, pf, ns, aspect));
        EXPECT_EQ(std::to_string(w) + "x" + std::to_string(h) + " " + PixelFormat::getName(pf) + " " +
                      std::to_string(ns),
                  c.applied);
        // The test camera's formats all have a pixel aspect of 1, the "1.00" in the logged format
        // strings.
        EXPECT_EQ(aspect, 1.0);
        for (const std::string& line : c.logged) EXPECT_TRUE(log.appender().contains(line)) << line;
    }
}

TEST_F(MediaVideoTest, FormatQueriesAndApplyingWithoutACamera) {
    VorlixCfgParams cfg;
    cfg.cameraDevice = "-";
    // With "-" and fall-back allowed, the subsystem comes up without a camera and still reports
    // success.
    ASSERT_TRUE(mm().reinitVideoSubsystem(cfg, true));
    // The outputs start at 7 so that any write to them would show; 4 * 7 = 28 proves that none of
    // them was touched.
    int w = 7, h = 7, ns = 7, pf = 7;
    double aspect = 0;
    EXPECT_FALSE(mm().getCurrentCaptureFormat(w, h, pf, ns, aspect));
    EXPECT_EQ(mm().getVideoCaptureFormatCount(), 0);
    // Even with no formats, index 0 gets a return value of 1 here, and that return value alone
    // does not tell whether a format was written.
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
    // Same cfg, now naming a camera that exists: the manager that ran without a camera opens one
    // on this reinit.
    ASSERT_TRUE(mm().reinitVideoSubsystem(cfg, false));
    ASSERT_EQ(mm().getVideoCaptureFormatCount(), 2);
    // Index 1 is 320x240 because the scan sorts by width descending, so 640x480 is index 0.
    EXPECT_EQ(mm().getVideoCaptureFormat(1, w, h, ns, pf), 1);
    EXPECT_EQ(std::vector<int>({w, h, ns, pf}), std::vector<int>({320, 240, 33333333, PixelFormat::I420}));
    // A size with interval 0 is accepted and applied to the running camera.
    EXPECT_TRUE(mm().selectVideoCaptureFormat(320, 240, 0));
    EXPECT_EQ(mm().getCamera()->getWidth(), 320);
}

// ---- the camera itself

TEST(LinuxVideoFormats, ParsesEntriesAndLeavesOutBadOnes) {
    // Of the nine entries, only three are kept. Dropped are: "bad", a zero width, the unknown
    // format XYZ, the over-large width 9000, the reversed range 5-4 and an entry with an extra
    // token. Spaces around entries and separators are allowed. 4096x2160 MJPG is kept: the decoder
    // limit is checked by the scan, not by the parser.
    const auto f = parseLinuxVideoFormats(
        " 640x480 I420 33333333-66666666 ;1280x720 YUY2 33333333;bad; 0x10 I420 1; 10x10 XYZ 1;"
        "9000x10 I420 1; 10x10 I420 5-4; 10x10 I420 1 extra;4096x2160 MJPG 33333333");
    ASSERT_EQ(f.size(), 3u);
    // toString prints the rate of the shortest interval, so the 15 to 30 Hz range reads as
    // 30.00Hz.
    EXPECT_EQ(f[0].toString(), "640x480 1.00 I420 30.00Hz");
    EXPECT_EQ(f[0].shortestFrameInterval, 33333333);
    EXPECT_EQ(f[0].longestFrameInterval, 66666666);
    EXPECT_EQ(f[1].pixelFormat, PixelFormat::YUY2);
    EXPECT_EQ(f[2].width, 4096);
}

TEST(LinuxVideoCamera, ProductFileNamesTheBuiltInCamera) {
    ProductInfo product;
    LinuxVideoDeviceCatalog& catalog = LinuxVideoDeviceCatalog::instance();
    // Without the formats key in the product info, the catalog ends up with no camera at all.
    catalog.resetFrom(product);
    EXPECT_TRUE(catalog.list().empty());
    product.setValue(LinuxVideoDeviceCatalog::kFormatsKey, "640x480 I420 33333333; 320x240 NV12 33333333");
    // With the key, the catalog holds exactly one camera, under the default name, with every
    // format from the value.
    catalog.resetFrom(product);
    ASSERT_EQ(catalog.list().size(), 1u);
    EXPECT_EQ(catalog.list()[0].name, LinuxVideoDeviceCatalog::kDefaultName);
    EXPECT_EQ(catalog.list()[0].formats.size(), 2u);
    // The catalog is a process-wide singleton and this test has no fixture to clear it, so it
    // empties the catalog itself.
    catalog.clear();
}

// Every sample drawn on its own, as a reference for the camera's drawing
// of whole rows at once.
std::vector<uint8_t> referencePattern(int width, int height, int format, int frame) {
    // The buffer starts zeroed at the size getFrameBufferSize gives. Bytes that no sample covers,
    // such as the last column of odd-width pictures, stay 0, and the camera's own drawing has to
    // match that.
    std::vector<uint8_t> out(static_cast<size_t>(getFrameBufferSize(format, width, height)), 0);
    // The top three quarters hold eight bars, the bar chosen as x * 8 / width. For width 64 each
    // bar is 8 pixels wide.
    const int barsBottom = height * 3 / 4;
    auto pixel = [&](int x, int y) -> LinuxCapturerVideo::Yuv {
        if (y < barsBottom) return LinuxCapturerVideo::kBars[x * 8 / width];
        // Below the bars is a grey ramp whose luma runs from 16 to 235 and moves 4 pixels per
        // picture, wrapping at 256. At x = 0 it is 16 for picture 0, and (28 * 219) / 255 = 24, so
        // 40, for picture 7.
        return {static_cast<uint8_t>(16 + ((x + frame * 4) & 0xFF) * 219 / 255), 128, 128};
    };
    // The chroma plane size rounds down, so an odd width or height has no chroma for its last
    // column or row.
    const int cw = width / 2, ch = height / 2;
    // Packed formats take the chroma of the left pixel of each pair; with an odd width the last
    // pixel of a row has no pair and stays 0.
    if (format == PixelFormat::YUY2 || format == PixelFormat::UYVY) {
        for (int y = 0; y < height; ++y)
            for (int x = 0; x + 1 < width; x += 2) {
                const auto a = pixel(x, y), b = pixel(x + 1, y);
                uint8_t* q = out.data() + (static_cast<size_t>(y) * width + x) * 2;
                if (format == PixelFormat::YUY2)
                    q[0] = a.y, q[1] = a.u, q[2] = b.y, q[3] = a.v;
                else
                    q[0] = a.u, q[1] = a.y, q[2] = a.v, q[3] = b.y;
            }
        return out;
    }
    // Planar formats: the full luma plane, then chroma taken from the top-left pixel of each 2x2
    // block.
    uint8_t* p1 = out.data() + width * height;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) out[static_cast<size_t>(y) * width + x] = pixel(x, y).y;
    for (int y = 0; y < ch; ++y)
        for (int x = 0; x < cw; ++x) {
            const auto c = pixel(2 * x, 2 * y);
            if (format == PixelFormat::I420) p1[y * cw + x] = c.u, p1[cw * ch + y * cw + x] = c.v;
            if (format == PixelFormat::YV12) p1[y * cw + x] = c.v, p1[cw * ch + y * cw + x] = c.u;
            // The NV12 and NV21 interleaved chroma rows use the full width as their stride, so for
            // odd widths the last byte of each chroma row stays 0.
            if (format == PixelFormat::NV12) p1[y * width + 2 * x] = c.u, p1[y * width + 2 * x + 1] = c.v;
            if (format == PixelFormat::NV21) p1[y * width + 2 * x] = c.v, p1[y * width + 2 * x + 1] = c.u;
        }
    return out;
}

// Six formats, six sizes including odd and tiny ones, and three picture numbers; 300 * 4 = 1200
// makes the ramp wrap. makePattern must give the reference bytes exactly.
TEST(LinuxVideoCamera, PatternMatchesTheSampleBySampleDrawingAndReusesNoStaleBytes) {
    const int formats[] = {PixelFormat::I420, PixelFormat::YV12, PixelFormat::NV12,
                           PixelFormat::NV21, PixelFormat::YUY2, PixelFormat::UYVY};
    const struct {
        int w, h;
    } sizes[] = {{2, 2}, {64, 32}, {33, 17}, {6, 5}, {432, 240}, {1280, 720}};
    // One buffer through every case: a larger picture before a smaller or
    // odd one must leave nothing behind.
    std::vector<uint8_t> reused;
    for (const int format : formats)
        for (const auto& s : sizes)
            for (const int frame : {0, 7, 300}) {
                SCOPED_TRACE(std::string(PixelFormat::getName(format)) + " " + std::to_string(s.w) + "x" +
                             std::to_string(s.h) + " #" + std::to_string(frame));
                const std::vector<uint8_t> want = referencePattern(s.w, s.h, format, frame);
                ASSERT_EQ(LinuxCapturerVideo::makePattern(s.w, s.h, format, frame), want);
                // The fill covers only the old size left from the previous case. drawPattern must
                // resize the buffer and write every byte, including the zeros, or the 0xA5 bytes
                // (and any larger earlier picture) would show through.
                std::fill(reused.begin(), reused.end(), 0xA5);
                ASSERT_TRUE(LinuxCapturerVideo::drawPattern(reused, s.w, s.h, format, frame));
                ASSERT_EQ(reused, want);
            }
    // MJPG cannot be drawn: drawPattern reports false and leaves the buffer empty.
    EXPECT_FALSE(LinuxCapturerVideo::drawPattern(reused, 64, 32, PixelFormat::MJPG, 0));
    EXPECT_TRUE(reused.empty());
}

TEST(LinuxVideoCamera, DeliversBarsInEveryDrawableFormatAtItsPace) {
    // For each format, the byte offsets in the picture of the luma and chroma samples for an even
    // x on the top row.
    struct Probe {
        int format;
        // Offsets of the Y, U and V samples of the pixel (x, 0), x even.
        int (*y)(int x, int w, int h);
        int (*u)(int x, int w, int h);
        int (*v)(int x, int w, int h);
    };
    // I420 has U at w*h and V a quarter plane later, each at x/2 on row 0, and YV12 swaps the two.
    // NV12 interleaves U then V after the luma plane, and NV21 swaps them. YUY2 packs Y0 U Y1 V,
    // so U is at 2x+1 and V at 2x+3. UYVY packs U Y0 V Y1.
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
            // With w = 64 each bar is 8 pixels wide, and x = bar * 8 + 2 is even and inside the
            // bar.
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

    // Both formats run at 10 ms (100 Hz), so five pictures arrive well within the five-second
    // wait.
    UniRef<LinuxCapturerVideo> cam(new LinuxCapturerVideo(camera("Cam", "64x32 I420 10000000; 64x32 YUY2 10000000")));
    UniRef<FrameSink> sink(new FrameSink);
    cam->addListener(sink.get());
    // Index 1 in the camera's own list is the YUY2 entry, in the order the spec gives.
    VideoFormat yuy2 = cam->getVideoFormat(1);
    ASSERT_TRUE(cam->setVideoFormat(yuy2));
    // A format that the camera does not offer is refused.
    EXPECT_FALSE(cam->setVideoFormat(parseLinuxVideoFormats("8x8 I420 1").front()));
    ASSERT_TRUE(cam->start(1000));
    EXPECT_EQ(cam->getState(), Capturer::STATE_RUNNING);
    EXPECT_TRUE(waitFor([&] { return sink->count() >= 5; }, 5000));
    cam->stop(1000);
    EXPECT_EQ(cam->getState(), Capturer::STATE_STOPPED);
    // The first picture delivered is picture 0 of the selected YUY2 format, so the format change
    // took effect before the start.
    EXPECT_EQ(sink->first(), LinuxCapturerVideo::makePattern(w, h, PixelFormat::YUY2, 0));
    // The interval stays within the format's range.
    cam->setFrameInterval(1);
    // A requested 1 ns is raised to the format's shortest interval, 10000000.
    EXPECT_EQ(cam->getFrameInterval(), 10000000);
    cam->removeListener(sink.get());
}

// ---- slides and the routing the hooks drive

// A 24-bit BMP of one colour.
std::string solidBmp(int w, int h, uint8_t r, uint8_t g, uint8_t b) {
    // Rows are padded to a multiple of 4 bytes: width 64 gives 192, width 5 gives (15 + 3) & ~3 =
    // 16.
    const int row = (w * 3 + 3) & ~3;
    // 54 header bytes: a 14-byte file header and a 40-byte info header, followed by the rows.
    const int size = 54 + row * h;
    std::string out(static_cast<size_t>(size), '\0');
    // Writes v little-endian in n bytes; fields not written, such as compression, stay 0.
    auto put = [&](int at, uint32_t v, int n) {
        for (int i = 0; i < n; ++i) out[static_cast<size_t>(at + i)] = static_cast<char>((v >> (8 * i)) & 0xFF);
    };
    out[0] = 'B', out[1] = 'M';
    put(2, static_cast<uint32_t>(size), 4);
    put(10, 54, 4);
    put(14, 40, 4);
    put(18, static_cast<uint32_t>(w), 4);
    // A positive height makes the rows bottom-up, which cannot matter for a single colour.
    put(22, static_cast<uint32_t>(h), 4);
    put(26, 1, 2);
    put(28, 24, 2);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const size_t at = static_cast<size_t>(54 + y * row + x * 3);
            // BMP stores pixels as blue, green, red.
            out[at] = static_cast<char>(b), out[at + 1] = static_cast<char>(g), out[at + 2] = static_cast<char>(r);
        }
    return out;
}

class MediaVideoRouting : public MediaVideoTest {
protected:
    // Puts the default slides and icons under slides/, plus a user privacy picture, in a temporary
    // directory, and gives the app an archive on that directory.
    void SetUp() override {
        MediaVideoTest::SetUp();
        ::mkdir((res / "slides").c_str(), 0700);
        ::mkdir((res / "user").c_str(), 0700);
        // Every default but the call-start slide.
        const char* names[] = {"RecordingOverlay", "AudioOnly", "PrivacyMode", "NoWebcam", "CallOnHold",
                               "hud_icon_cpu", "hud_icon_packetloss", "hud_icon_encrypted"};
        // Each slide gets its own red shade, 20 plus 25 per slide, with blue at 255 minus it. The
        // third, PrivacyMode, is red 70, green 200 and blue 185, the colour
        // MainScreenThroughFfmpeg looks for.
        uint8_t shade = 20;
        for (const char* n : names) {
            TempDir::write(res / (std::string("slides/") + n + ".bmp"), solidBmp(64, 48, shade, 200, 255 - shade));
            shade = static_cast<uint8_t>(shade + 25);
        }
        // A raw 352x288 RGBA picture, 4 bytes per pixel, all 0x40, so that it differs in width
        // from the 64x48 defaults.
        TempDir::write(res / "user/privacy.RGBA", std::string(352 * 288 * 4, '\x40'));
        UniRef<ArcHandler> archive(new ArcHandlerFileSys(res.str().c_str()));
        app.setArchive(archive.get());
    }
    // Opens a running test camera.
    void openCamera(MediaManager& m, const char* formats = "176x144 I420 10000000") {
        // The default format is 176x144 I420 at 10 ms. ASSERT_TRUE in a void helper only leaves
        // the helper, so the calling test carries on after a failure here.
        LinuxVideoDeviceCatalog::instance().add(camera("Cam", formats));
        VorlixCfgParams cfg;
        cfg.cameraDevice = "Cam";
        ASSERT_TRUE(m.reinitVideoSubsystem(cfg, false));
    }
    int framesDelivered(MediaManager& m) {
        UniRef<CapturerVideo> cam = m.getCamera();
        // The cast assumes the running camera is the catalog's test camera, which is the only kind
        // these tests add; without a camera the count is 0.
        return cam ? static_cast<LinuxCapturerVideo*>(cam.get())->getFramesDelivered() : 0;
    }
    // The bytes of a source's image.
    static std::vector<uint8_t> imageOf(EngineVideo* ev, int source) {
        UniRef<UniImgBuffer> img = ev->getSourceImage(source);
        if (!img || img->getLength() <= 0) return {};
        // The buffer is locked while its bytes are copied.
        img->lock();
        std::vector<uint8_t> out(img->getData(), img->getData() + img->getLength());
        img->unlock();
        return out;
    }
    static std::vector<uint8_t> frameOf(FrameProducer* p) {
        UniRef<UniImgBuffer> buf(new UniImgBuffer());
        // Asks for I420; a result other than 1 or an empty buffer gives an empty vector, which the
        // predicates treat as "not yet".
        if (p->getFrame(buf.get(), PixelFormat::I420) != 1 || buf->getLength() <= 0) return {};
        return std::vector<uint8_t>(buf->getData(), buf->getData() + buf->getLength());
    }
    // Waits until the line producer delivers a picture for which pred holds.
    template <class Pred>
    bool producerShows(FrameProducer* p, Pred pred) {
        // Polls for up to five seconds, fetching a fresh picture each time.
        return waitFor([&] { return pred(frameOf(p)); }, 5000);
    }

    TempDir res;
};

TEST_F(MediaVideoRouting, SlidesLoadInOrderWithTheUsersReplacements) {
    // No camera, but a user privacy picture that exists and a user audio-only slide that does not.
    VorlixCfgParams cfg;
    cfg.cameraDevice = "-";
    cfg.privacyModeSlide = "user/privacy.RGBA";
    cfg.audioOnlySlide = "user/missing.bmp";
    ASSERT_TRUE(mm().reinitVideoSubsystem(cfg, true));
    Strings slideLines;
    // Keeps only the lines about slides and icons, in the order they were logged, so both the
    // order and each outcome are checked.
    for (const std::string& l : log.appender().lines())
        if (l.find("slide") != std::string::npos || l.find("icon") != std::string::npos) slideLines.push_back(l);
    const Strings expected = {
        "INFO |Loading default \"recording\" slide: slides/RecordingOverlay.bmp",
        "INFO |Loading default \"call start\" slide: slides/CallStart.bmp",
        "ERROR|No \"call start\" slide found!",
        "INFO |Loading user-configured \"audio only\" slide: user/missing.bmp",
        "WARN |Failed to load user-configured \"audio only\" slide, loading the default one: slides/AudioOnly.bmp",
        "INFO |Loading user-configured \"privacy mode\" slide: user/privacy.RGBA",
        "INFO |Loading default \"no webcam\" slide: slides/NoWebcam.bmp",
        "INFO |Loading default \"call on hold\" slide: slides/CallOnHold.bmp",
        "INFO |Loading default \"cpu saturation\" icon: slides/hud_icon_cpu.bmp",
        "INFO |Loading default \"high packet loss\" icon: slides/hud_icon_packetloss.bmp",
        "INFO |Loading default \"encrypted media\" icon: slides/hud_icon_encrypted.bmp",
    };
    EXPECT_EQ(slideLines, expected);
    EngineVideo* ev = mm().getEngineVideo();
    ASSERT_NE(ev, nullptr);
    UniRef<UniImgBuffer> privacy = ev->getSourceImage(VIDEO_SRC_SLIDE_PRIVACY_MODE);
    ASSERT_TRUE(privacy);
    // The user's privacy picture took the place of the default, and the call-on-hold slide below
    // is a default.
    EXPECT_EQ(privacy->getWidth(), 352);  // the user's, not the 64 x 48 default
    UniRef<UniImgBuffer> onHold = ev->getSourceImage(VIDEO_SRC_SLIDE_CALL_ON_HOLD);
    ASSERT_TRUE(onHold);
    EXPECT_EQ(onHold->getWidth(), 64);
    EXPECT_TRUE(ev->getSourceRGBA(VIDEO_SRC_ICON_ENCRYPTED_MEDIA));

    // Without an archive, and without the routing.
    log.appender().clear();
    // Without an archive the loading stops with an error. A manager whose routing engine was never
    // created reports that instead.
    app.setArchive(nullptr);
    mm().loadStatusSlides(cfg);
    EXPECT_TRUE(log.appender().contains("ERROR|The default ArcHandler is NULL."));
    MediaManager bare(&app.core());
    bare.loadStatusSlides(cfg);
    EXPECT_TRUE(log.appender().contains("ERROR|EngineVideo not created."));
}

TEST_F(MediaVideoRouting, PrivacyReplacesTheCameraForEveryLineAndTellsTheApplication) {
    openCamera(mm());
    EngineVideo* ev = mm().getEngineVideo();
    UniRef<FrameProducer> line0(mm().createLineFrameProducer(0, false));
    UniRef<FrameProducer> line1(mm().createLineFrameProducer(1, false));
    ASSERT_TRUE(line0 && line1);
    // The camera's bars reach the lines: white first.
    ASSERT_TRUE(producerShows(line0.get(), [](const std::vector<uint8_t>& f) { return !f.empty() && f[0] == 235; }));

    mm().setCameraPrivacyMode(1);
    // Setting the mode it already has changes nothing, so the application hears of it once.
    mm().setCameraPrivacyMode(1);
    EXPECT_EQ(mm().getCameraPrivacyMode(), 1);
    EXPECT_EQ(app.of("onCameraPrivacyMode").size(), 1u);
    const std::vector<uint8_t> slide = imageOf(ev, VIDEO_SRC_SLIDE_PRIVACY_MODE);
    ASSERT_FALSE(slide.empty());
    // At once, and still after later camera frames.
    EXPECT_EQ(frameOf(line0.get()), slide);
    const int seen = framesDelivered(mm());
    // Three more camera pictures later the lines still show the slide, so camera frames do not get
    // through while the mode is on.
    ASSERT_TRUE(waitFor([&] { return framesDelivered(mm()) >= seen + 3; }, 5000));
    EXPECT_EQ(frameOf(line0.get()), slide);
    EXPECT_EQ(frameOf(line1.get()), slide);

    mm().setCameraPrivacyMode(0);
    EXPECT_EQ(app.of("onCameraPrivacyMode").size(), 2u);
    EXPECT_TRUE(producerShows(line1.get(), [](const std::vector<uint8_t>& f) { return !f.empty() && f[0] == 235; }));
}

// The camera's I420 pictures are taken over by the routing engine (blocks
// swapped, no copy): the camera draws into two blocks in turn, and the
// line still gets each picture whole.
TEST_F(MediaVideoRouting, CameraPicturesAreTakenOverNotCopied) {
    // Records the address of each picture the camera delivers; distinct addresses count the blocks
    // that the camera draws into.
    struct Blocks : ListenerCapturer {
        void onCapturedData(Capturer*, const void* data, int) override {
            std::lock_guard<std::mutex> g(m);
            seen.insert(data);
        }
        size_t count() {
            std::lock_guard<std::mutex> g(m);
            return seen.size();
        }
        std::mutex m;
        std::set<const void*> seen;
    };
    openCamera(mm());
    UniRef<FrameProducer> line0(mm().createLineFrameProducer(0, false));
    UniRef<Blocks> blocks(new Blocks());
    UniRef<CapturerVideo> camera = mm().getCamera();
    ASSERT_TRUE(camera);
    camera->addListener(blocks.get());
    const int seen = framesDelivered(mm());
    // Over six or more pictures only two addresses show up, so the camera alternates between two
    // blocks.
    ASSERT_TRUE(waitFor([&] { return framesDelivered(mm()) >= seen + 6; }, 5000));
    camera->removeListener(blocks.get());
    EXPECT_EQ(blocks->count(), 2u);
    // 176 * 144 * 3 / 2 = 38016 bytes is one whole I420 picture, and its first luma sample is the
    // first bar's 235.
    EXPECT_TRUE(producerShows(line0.get(), [](const std::vector<uint8_t>& f) {
        return f.size() == 176 * 144 * 3 / 2 && f[0] == 235;
    }));
}

TEST_F(MediaVideoRouting, HoldOfLineZeroReplacesCameraFrames) {
    openCamera(mm());
    EngineVideo* ev = mm().getEngineVideo();
    UniRef<FrameProducer> line0(mm().createLineFrameProducer(0, false));
    mm().setLineOnHold(0, true);
    EXPECT_TRUE(mm().isLineOnHold(0));
    const std::vector<uint8_t> slide = imageOf(ev, VIDEO_SRC_SLIDE_CALL_ON_HOLD);
    ASSERT_FALSE(slide.empty());
    EXPECT_TRUE(producerShows(line0.get(), [&](const std::vector<uint8_t>& f) { return f == slide; }));
    mm().setLineOnHold(0, false);
    EXPECT_TRUE(producerShows(line0.get(), [](const std::vector<uint8_t>& f) { return !f.empty() && f[0] == 235; }));
}

TEST_F(MediaVideoRouting, PerLineHooksReachTheirSourcesAndComposers) {
    EngineVideo* ev = mm().getEngineVideo();
    ASSERT_NE(ev, nullptr);
    mm().setLineOutputSize(0, 640, 360, true);
    EXPECT_TRUE(log.appender().contains("DEBUG|Line 0(h239): Setting output size=640x360"));
    EXPECT_EQ(ev->getPresentationOutputWidth(), 640);
    EXPECT_EQ(ev->getPresentationOutputHeight(), 360);
    mm().setLineOutputSize(1, 320, 240);
    EXPECT_TRUE(log.appender().contains("DEBUG|Line 1: Setting output size=320x240"));
    int w = 0, h = 0;
    mm().getLineOutputSize(1, w, h);
    // Only the product of the dimensions is checked.
    EXPECT_EQ(w * h, 320 * 240);

    // Decoders' pictures as the lines' remote sources; null detaches.
    UniRef<TestCapturerVideo> decoded(new TestCapturerVideo("decoder", 176, 144, 30));
    // The last argument picks the line's H.239 remote source instead of its main one; null
    // detaches whichever was set.
    mm().setRemoteVideoSource(0, decoded.get(), false);
    mm().setRemoteVideoSource(1, decoded.get(), true);
    EXPECT_TRUE(ev->hasCapturer(VIDEO_SRC_LINE_0_REMOTE));
    EXPECT_TRUE(ev->hasCapturer(VIDEO_SRC_LINE_1_REMOTE_H239));
    mm().setRemoteVideoSource(0, nullptr, false);
    mm().setRemoteVideoSource(1, nullptr, true);
    EXPECT_FALSE(ev->hasCapturer(VIDEO_SRC_LINE_0_REMOTE));
    EXPECT_FALSE(ev->hasCapturer(VIDEO_SRC_LINE_1_REMOTE_H239));

    EXPECT_TRUE(mm().findVideoComposer("VCOMP_MAIN"));
    EXPECT_FALSE(mm().findVideoComposer("VCOMP_LINE_0_OUT"));  // not a display composer

    // Sharing with window grabbing shows the (empty) grabber on the line.
    mm().setVideoSharing(0, true);
    EXPECT_TRUE(mm().isVideoSharing(0));
    mm().setWindowGrabbing(true, 0, false);
    EXPECT_EQ(ev->getRoute(VCOMP_LINE_0_OUT, VIDEO_SRC_SCREEN_GRABBER), VIDEO_DST_LOCAL);
    mm().setWindowGrabbing(false, 0, false);
    EXPECT_NE(ev->getRoute(VCOMP_LINE_0_OUT, VIDEO_SRC_SCREEN_GRABBER), VIDEO_DST_LOCAL);
    mm().setVideoSharing(0, false);
    EXPECT_FALSE(mm().isVideoSharing(0));

    // One line only: nothing for line 1.
    MediaManager one(&app.core());
    one.createEngineVideo(1);
    EXPECT_EQ(one.createLineFrameProducer(1, false), nullptr);
    UniRef<FrameProducer> p(one.createLineFrameProducer(0, false));
    EXPECT_TRUE(p);
}

TEST_F(MediaVideoRouting, DenoiseFollowsTheConfiguration) {
    struct Case {
        int value;
        bool enabled;
        const char* logged;
    };
    // The cases run in turn on one manager, so the 150 case follows the 40 one: its enabled check
    // reads the state after the failed set. A value of -1 turns denoise off.
    const Case cases[] = {
        {40, true, "DEBUG|Setting capture Wiener denoise level 40"},
        {150, true, "DEBUG|Failed to set capture Wiener denoise level 150"},
        {-1, false, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        log.appender().clear();
        VorlixCfgParams cfg;
        cfg.denoiseValue = c.value;
        mm().applyVideoDenoise(cfg);
        EXPECT_EQ(mm().getEngineVideo()->isDenoiseEnabled(), c.enabled);
        if (c.logged) {
            EXPECT_TRUE(log.appender().contains(c.logged)) << c.logged;
        }
    }
}

// The camera's bars, then the privacy slide that replaces them, in the local
// area of the main screen, written as PNG by ffmpeg and probed in RGB.
// VORLIX_KEEP_PNG=<folder> keeps the pictures to look at.
TEST_F(MediaVideoRouting, MainScreenThroughFfmpeg) {
    // The camera (11:9) keeps its aspect in the 4:3 screen: bars from x = 27.
    const int W = 640, H = 480, left = 27, barWidth = 586 / 8;
    const uint8_t bars[8][3] = {{255, 255, 255}, {255, 255, 0}, {0, 255, 255}, {0, 255, 0},
                                {255, 0, 255},   {255, 0, 0},   {0, 0, 255},   {0, 0, 0}};
    const uint8_t privacyColour[3] = {70, 200, 185};  // of the fixture's slide
    ComposedPng png;

    // Every drawable camera format reaches the screen; the PNG round trip
    // runs for one of them (the screen is the same for all).
    for (const char* formats : {"176x144 I420 10000000", "176x144 NV12 10000000", "176x144 YUY2 10000000"}) {
        SCOPED_TRACE(formats);
        m_mm.reset();
        openCamera(mm(), formats);
        UniRef<VideoComposer> out = mm().getEngineVideo()->getComposer(VCOMP_MAIN);
        ASSERT_TRUE(out);
        // Copies the composed main screen, but only when it has the expected size and is I420;
        // otherwise it returns an empty vector, and the caller keeps waiting.
        auto composed = [&] {
            int w = 0, h = 0, pf = 0;
            uint8_t* data = out->lockComposedFrame(w, h, pf);
            std::vector<uint8_t> copy;
            if (data && w == W && h == H && pf == PixelFormat::I420) copy.assign(data, data + W * H * 3 / 2);
            out->unlock();
            return copy;
        };
        // The bars fill the upper three quarters: white left, black right;
        // the chroma of each bar is the camera's.
        std::vector<uint8_t> frame;
        auto showsBars = [&] {
            if (frame.empty()) return false;
            for (int bar = 0; bar < 8; ++bar) {
                // Samples the middle of each bar at y = 150, well inside the bars, which end at
                // 480 * 3 / 4 = 360. The I420 chroma sits at (y/2) * (W/2) + x/2 in each quarter
                // plane, and each sample may be off by up to 4.
                const int x = left + bar * barWidth + barWidth / 2, y = 150;
                const int u = frame[W * H + (y / 2) * (W / 2) + x / 2];
                const int v = frame[W * H + W * H / 4 + (y / 2) * (W / 2) + x / 2];
                const auto& want = LinuxCapturerVideo::kBars[bar];
                if (std::abs(frame[y * W + x] - want.y) > 4 || std::abs(u - want.u) > 4 || std::abs(v - want.v) > 4)
                    return false;
            }
            return true;
        };
        // The comma expression stores the latest composed picture in frame and then tests it, so
        // frame holds the matching picture after the wait.
        ASSERT_TRUE(waitFor([&] { return frame = composed(), showsBars(); }, 5000));
        // Only the YUY2 run goes on to the PNG stage; the other formats only need their bars to
        // reach the screen.
        if (std::string(formats).find("YUY2") == std::string::npos) continue;

        // When ffmpeg cannot write a PNG here, the whole test is skipped from this point.
        if (png.roundTrip(frame.data(), W, H, "main_camera.png").empty()) GTEST_SKIP() << "ffmpeg cannot write PNG here";
        for (int bar = 0; bar < 8; ++bar)
            EXPECT_TRUE(png.near(left + bar * barWidth + barWidth / 2, 150, bars[bar], 40)) << "bar " << bar;

        // Privacy: the slide (a plain colour) in place of the camera.
        mm().setCameraPrivacyMode(1);
        const std::vector<uint8_t> slide = imageOf(mm().getEngineVideo(), VIDEO_SRC_SLIDE_PRIVACY_MODE);
        ASSERT_FALSE(slide.empty());
        ASSERT_TRUE(waitFor(
            [&] {
                frame = composed();
                // Waits until the centre luma is within 2 of the slide's first byte; the slide is
                // a single colour, so any of its bytes stands for all of them.
                return !frame.empty() && std::abs(frame[H / 2 * W + W / 2] - slide[0]) <= 2;
            },
            5000));
        ASSERT_FALSE(png.roundTrip(frame.data(), W, H, "main_privacy.png").empty());
        EXPECT_TRUE(png.near(W / 2, H / 2, privacyColour));
        // (20, 20) lies left of x = 27, where the camera never reaches, so the slide fills the
        // whole screen and not only the camera's area.
        EXPECT_TRUE(png.near(20, 20, privacyColour));
    }
}

// The camera the product file names opens with the engine's media stage,
// and the core's format reselection reaches it.
TEST(MediaVideoCore, TheProductsCameraOpensWithTheEngine) {
    EngineRoot root;
    // The product file's testCameraFormats key gives the catalog its default camera on reset, with
    // the same format syntax as the tests above.
    writeProduct(root, "localAddresses = loopback\ntestCameraFormats = 640x480 I420 33333333; 320x240 YUY2 33333333\n");
    LinuxVideoDeviceCatalog::instance().reset();
    {
        RecordingApp app;
        VorlixCore& core = app.core();
        // init runs before and again after the user settings are set; the second result must not
        // carry the video device error bit.
        core.init();
        UserSettingsParams settings;
        ASSERT_TRUE(core.setUserSettings(settings));
        EXPECT_EQ(core.init() & CORE_RESULT_ERR_MM_VIDEO_DEVICE, 0u);
        EXPECT_STREQ(core.getCfg()->getAppliedCameraDevice().c_str(), LinuxVideoDeviceCatalog::kDefaultName);
        UniRef<CapturerVideo> cam = core.getMediaManager()->getCamera();
        ASSERT_TRUE(cam);
        EXPECT_EQ(cam->getState(), Capturer::STATE_RUNNING);
        // For the default target 960x540, 640x480 wins, since this camera offers only that size
        // and 320x240.
        EXPECT_EQ(cam->getWidth(), 640);  // nearest to the default 960 x 540
        core.selectCaptureFormat(320, 240, 33333333);
        EXPECT_EQ(cam->getWidth(), 320);
        // 320x240 exists only as YUY2, so the reselection also switches the pixel format of the
        // running camera.
        EXPECT_EQ(cam->getPixelFormat(), PixelFormat::YUY2);
    }
    // The app is gone by the end of the inner block; the shared catalog is then emptied so no
    // camera leaks into later tests.
    LinuxVideoDeviceCatalog::instance().clear();
}

}  // namespace
