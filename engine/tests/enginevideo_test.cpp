// The video routing: the routing table from the flags, what a line's
// encoder gets (camera or the slide replacing it), source images in every
// input format, RGBA copies for RGB32 streams, slides from the resource
// folder, and composed pictures checked through ffmpeg.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/streams/ArcHandlerFileSys.h"
#include "base/tests/support/LogCapture.h"
#include "base/tests/support/TempDir.h"
#include "base/tests/support/Wait.h"
#include "engine/video/EngineVideo.h"
#include "engine/video/FrameProducerVCompWrapper.h"
#include "engine/media/MediaManager.h"
#include "engine/platform/VideoComposerLinux.h"
#include "engine/tests/support/CallEngine.h"
#include "engine/tests/support/ComposedPng.h"
#include "engine/tests/support/EngineRoot.h"
#include "engine/tests/support/RgbComposer.h"
#include "media/RendererVideoVComp.h"
#include "media/VideoComposer.h"
#include "media/VideoComposerLayout.h"
#include "codec/picture/PixelFormat.h"
#include "codec/picture/PixelFormatConverter.h"

namespace {

namespace PFC = PixelFormatConverter;
using L = InternalRendererVCompLayout;

// Slides are read from the appdata folder three levels above the test data directory; the
// status-slide tests need its slides/ bitmaps.
const std::string kAppData = std::string(VORLIX_TEST_DATA) + "/../../../appdata";

// Colours of the slides the project's script draws (corners).
constexpr uint8_t kPrivacy[3] = {0, 0, 192};
constexpr uint8_t kOnHold[3] = {255, 128, 0};
constexpr uint8_t kNoWebcam[3] = {64, 64, 64};

// Plain ints so that produced can return -1 as a no-picture marker and EXPECT_NEAR compares
// without unsigned wrap-around.
struct Yuv {
    int y, u, v;
};

// What the engine's own converter makes of one RGB colour.
Yuv yuvOf(const uint8_t rgb[3]) {
    // A 2x2 patch of one colour has exactly one chroma sample, so the 6-byte I420 output holds 4 Y
    // bytes, U at offset 4 and V at offset 5.
    uint8_t patch[2 * 2 * 3];
    for (int i = 0; i < 4; ++i) {
        patch[3 * i] = rgb[2];  // bytes B, G, R
        patch[3 * i + 1] = rgb[1];
        patch[3 * i + 2] = rgb[0];
    }
    uint8_t out[6];
    PFC::rgb24ToI420(patch, out, 2, 2);
    return {out[0], out[4], out[5]};
}

// The U plane follows w*h luma bytes, V follows a quarter-size U plane, and chroma is indexed at
// half resolution; for a 16x8 frame, pixel (15,7) reads Y at 127, U at 128 + 3*8 + 7 = 159 and V
// at 160 + 31 = 191.
Yuv pixel(const uint8_t* i420, int w, int h, int x, int y) {
    const uint8_t* u = i420 + w * h;
    const uint8_t* v = u + (w / 2) * (h / 2);
    return {i420[y * w + x], u[(y / 2) * (w / 2) + x / 2], v[(y / 2) * (w / 2) + x / 2]};
}

Yuv pixel(UniImgBuffer* image, int x, int y) {
    return pixel(image->getData(), image->getWidth(), image->getHeight(), x, y);
}

// Each channel is checked on its own and tagged with what, so a failure names both the case and
// the channel.
void expectNear(Yuv got, Yuv want, int tolerance, const std::string& what) {
    EXPECT_NEAR(got.y, want.y, tolerance) << what;
    EXPECT_NEAR(got.u, want.u, tolerance) << what;
    EXPECT_NEAR(got.v, want.v, tolerance) << what;
}

// Luma w*h plus two quarter planes, each memset to its component; 320x240 gives 76800 + 2*19200 =
// 115200 bytes.
std::vector<uint8_t> solidI420(int w, int h, Yuv c) {
    std::vector<uint8_t> f(static_cast<size_t>(w * h + 2 * (w / 2) * (h / 2)));
    std::memset(f.data(), c.y, static_cast<size_t>(w * h));
    std::memset(f.data() + w * h, c.u, static_cast<size_t>((w / 2) * (h / 2)));
    std::memset(f.data() + w * h + (w / 2) * (h / 2), c.v, static_cast<size_t>((w / 2) * (h / 2)));
    return f;
}

// Four vertical bars (white, red, green, blue) as an I420 frame.
constexpr uint8_t kBars[4][3] = {{235, 235, 235}, {200, 0, 0}, {0, 200, 0}, {0, 0, 200}};
// x*4/w picks the bar: at width 32, columns 0-7 are white, 8-15 red, 16-23 green and 24-31 blue;
// pixels are written B, G, R, the order yuvOf also feeds to rgb24ToI420.
std::vector<uint8_t> bars(int w, int h) {
    std::vector<uint8_t> rgb(static_cast<size_t>(w * h * 3));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const uint8_t* c = kBars[x * 4 / w];
            uint8_t* p = rgb.data() + (y * w + x) * 3;
            p[0] = c[2], p[1] = c[1], p[2] = c[0];
        }
    std::vector<uint8_t> out(static_cast<size_t>(getFrameBufferSize(PixelFormat::I420, w, h)));
    PFC::rgb24ToI420(rgb.data(), out.data(), w, h);
    return out;
}

// A camera whose frames the test hands in, in any format.
class FrameCapturer : public CapturerVideo {
public:
    // Every handle_ call reports success except pause; the capturer always reports running, offers
    // no selectable formats and refuses setVideoFormat, and its size and pixel format are whatever
    // the test set.
    FrameCapturer(int w, int h, int format) : CapturerVideo("FrameCapturer", 0), m_w(w), m_h(h), m_format(format) {}
    const char* getClassName() const override { return "FrameCapturer"; }
    bool handle_isValid() override { return true; }
    bool handle_start(int) override { return true; }
    bool handle_pause() override { return false; }
    bool handle_stop(int) override { return true; }
    int getState() override { return STATE_RUNNING; }
    int handle_platformQuery(int) override { return 0; }
    int getVideoFormatCount() override { return 0; }
    VideoFormat getVideoFormat(int) override { return VideoFormat(); }
    bool setVideoFormat(const VideoFormat&) override { return false; }
    int getWidth() override { return m_w; }
    int getHeight() override { return m_h; }
    int getPixelFormat() override { return m_format; }
    // Aspect 0; the capture callback test expects the stored image's scale to be 1.0 with it.
    double getPixelAspect() override { return 0.0; }
    // Hands the whole frame and its byte size to the listeners through dispatch; the tests read
    // the engine's images right after this call returns.
    void deliver(const std::vector<uint8_t>& frame) { dispatch(frame.data(), static_cast<int>(frame.size())); }
    // Lets a test report an unusable size (width 0) to check that such frames are ignored.
    void setSize(int w, int h) { m_w = w, m_h = h; }

private:
    int m_w, m_h, m_format;
};

// Member order makes the EngineRoot outlive the media manager: m_mm is destroyed first, m_root
// last.
class EngineVideoTest : public ::testing::Test {
protected:
    // Replaces any earlier MediaManager, so a reference returned by an earlier call must not be
    // used after the next one.
    EngineVideo& make(int lines) {
        m_mm = std::make_unique<MediaManager>(nullptr);
        // createEngineVideo returns 1 on success; the line count decides which composers exist.
        EXPECT_EQ(m_mm->createEngineVideo(lines), 1);
        return *m_mm->getEngineVideo();
    }
    // Only valid after make; m_mm is null before that.
    EngineVideo& ev() { return *m_mm->getEngineVideo(); }
    bool load(int source, const char* name) { return ev().loadSlide(source, name, m_slides.get()); }
    void loadStatusSlides() {
        // ASSERT_TRUE in a void helper returns only from the helper, so the calling test carries
        // on after a failed load.
        ASSERT_TRUE(load(VIDEO_SRC_SLIDE_PRIVACY_MODE, "slides/PrivacyMode.bmp"));
        ASSERT_TRUE(load(VIDEO_SRC_SLIDE_CALL_ON_HOLD, "slides/CallOnHold.bmp"));
        ASSERT_TRUE(load(VIDEO_SRC_SLIDE_NO_WEBCAM, "slides/NoWebcam.bmp"));
    }
    // The returned reference keeps the capturer alive for the test body; setSource returns 1 when
    // it takes the capturer.
    UniRef<FrameCapturer> attachCamera(int w = 320, int h = 240) {
        UniRef<FrameCapturer> cam(new FrameCapturer(w, h, PixelFormat::I420));
        EXPECT_EQ(ev().setSource(VIDEO_SRC_CAM, cam.get()), 1);
        return cam;
    }
    // The picture a producer hands to the encoder now.
    static Yuv produced(FrameProducer* p, int& w, int& h) {
        // A fresh empty buffer each time, so a producer that hands back nothing leaves width 0 and
        // yields the -1 marker, never a stale pixel.
        UniRef<UniImgBuffer> out(new UniImgBuffer());
        EXPECT_EQ(p->getFrame(out.get(), PixelFormat::I420), 1);
        w = p->getWidth(), h = p->getHeight();
        if (out->getWidth() < 1) return {-1, -1, -1};
        // Samples (4,4), near the top-left corner, where the status slides carry their colour and
        // a solid camera frame has its only colour.
        return pixel(out.get(), 4, 4);
    }
    // Reads the composer's current layout and returns whether the named stream is enabled; a
    // stream missing from the layout is reported as a failure.
    bool destinationEnabled(int composer, const char* stream) {
        VideoComposerLayout layout;
        ev().getComposer(composer)->getLayout(layout);
        L record;
        EXPECT_TRUE(layout.getStreamLayout(stream, record)) << stream;
        return record.enabled != 0;
    }

    EngineRoot m_root;
    UniRef<ArcHandler> m_slides{new ArcHandlerFileSys(kAppData.c_str())};
    std::unique_ptr<MediaManager> m_mm;
};

// Ids outside a table give its UNKNOWN name: 8 is past the composer names, 9 past the destination
// names, -1 and 23 past all three, and source ids 7 and 8 have no name either.
TEST(EngineVideoNames, Tables) {
    struct {
        int id;
        const char* source;
        const char* destination;
        const char* composer;
    } cases[] = {
        {-1, "VIDEO_SRC_UNKNOWN", "VIDEO_DST_UNKNOWN", "VCOMP_UNKNOWN"},
        {0, "VIDEO_SRC_CAM", "VIDEO_DST_LOCAL", "VCOMP_LINE_0_OUT"},
        {3, "VIDEO_SRC_LINE_1_REMOTE", "VIDEO_DST_RECORDING_OVERLAY", "VCOMP_MAIN"},
        {5, "VIDEO_SRC_LINE_1_REMOTE_H239", "VIDEO_DST_SLIDE_CALL_ON_HOLD", "VCOMP_LINE_1_H239_IN"},
        {7, "VIDEO_SRC_UNKNOWN", "VIDEO_DST_LOCAL_H239", "VCOMP_LINE_1_H239_OUT"},
        {8, "VIDEO_SRC_UNKNOWN", "VIDEO_DST_REMOTE_H239", "VCOMP_UNKNOWN"},
        {9, "VIDEO_SRC_RECORDING_OVERLAY", "VIDEO_DST_UNKNOWN", "VCOMP_UNKNOWN"},
        {15, "VIDEO_SRC_HEAD_UP_DISPLAY", "VIDEO_DST_UNKNOWN", "VCOMP_UNKNOWN"},
        {19, "VIDEO_SRC_LINE_1_LOCAL_H239", "VIDEO_DST_UNKNOWN", "VCOMP_UNKNOWN"},
        {22, "VIDEO_SRC_ICON_ENCRYPTED_MEDIA", "VIDEO_DST_UNKNOWN", "VCOMP_UNKNOWN"},
        {23, "VIDEO_SRC_UNKNOWN", "VIDEO_DST_UNKNOWN", "VCOMP_UNKNOWN"},
    };
    for (const auto& c : cases) {
        EXPECT_STREQ(EngineVideo::getSourceName(c.id), c.source) << c.id;
        EXPECT_STREQ(EngineVideo::getDestinationName(c.id), c.destination) << c.id;
        EXPECT_STREQ(EngineVideo::getCompositorLineName(c.id), c.composer) << c.id;
    }
}

// Each class number is tried once: classes 0-2 give a composer and an INFO line, 3 and 4 give none
// and an ERROR line; a failing class still has its name logged, as Direct3D for 4 shows.
TEST_F(EngineVideoTest, ComposerFactoryLogsEachClass) {
    EngineRoot root;
    MediaManager mm(nullptr);
    LogCapture log("MediaManager");
    struct {
        int cls;
        bool made;
        const char* line;
    } cases[] = {
        {0, true, "INFO |Created VideoComposer \"A\" for class 0x00000000 ([Unknown])."},
        {1, true, "INFO |Created VideoComposer \"A\" for class 0x00000001 (Software)."},
        {2, true, "INFO |Created VideoComposer \"A\" for class 0x00000002 (OpenGL)."},
        {3, false, "ERROR|Failed to create VideoComposer \"A\" for class 0x00000003 ([Unknown])."},
        {4, false, "ERROR|Failed to create VideoComposer \"A\" for class 0x00000004 (Direct3D)."},
    };
    for (const auto& c : cases) {
        // Clearing per case keeps a line from an earlier class from satisfying this one.
        log.appender().clear();
        UniRef<VideoComposer> composer = mm.createVideoComposer("A", c.cls);
        EXPECT_EQ(static_cast<bool>(composer), c.made) << c.cls;
        EXPECT_TRUE(log.appender().contains(c.line)) << c.line;
    }
    // Class 0 yields the Linux composer on this platform.
    EXPECT_NE(dynamic_cast<VideoComposerLinux*>(mm.createVideoComposer("M", 0).get()), nullptr);
}

TEST_F(EngineVideoTest, ConstructionByLineCount) {
    EngineVideo& one = make(1);
    for (int c = 0; c < VCOMP_COUNT; ++c)
        EXPECT_EQ(static_cast<bool>(one.getComposer(c)), c == VCOMP_LINE_0_OUT || c == VCOMP_MAIN) << c;
    EXPECT_EQ(one.getComposerIndex(0, false), 0);
    EXPECT_EQ(one.getComposerIndex(1, false), -1);
    EXPECT_EQ(one.getComposerIndex(1, true), -1);
    EXPECT_EQ(one.getRemoteSourceIndex(0, true), VIDEO_SRC_LINE_0_REMOTE_H239);
    EXPECT_EQ(one.createFrameProducer(VCOMP_LINE_1_OUT), nullptr);
    EXPECT_EQ(one.setLineOnHold(1, true), 0);
    EXPECT_EQ(one.setComposerOutputSize(VCOMP_LINE_1_OUT, 352, 288), 0);
    // Routing of the empty slots is computed all the same.
    EXPECT_EQ(one.getRoute(VCOMP_LINE_1_OUT, VIDEO_SRC_SLIDE_NO_WEBCAM), VIDEO_DST_LOCAL);
    EXPECT_EQ(one.getRoute(VCOMP_LINE_0_H239_IN, VIDEO_SRC_LINE_0_REMOTE_H239), VIDEO_DST_REMOTE_H239);

    // make(2) replaces the one-line engine, so one is not used after this point.
    EngineVideo& two = make(2);
    for (int c = 0; c < VCOMP_COUNT; ++c)
        EXPECT_EQ(static_cast<bool>(two.getComposer(c)),
                  c == VCOMP_LINE_0_OUT || c == VCOMP_LINE_1_OUT || c == VCOMP_MAIN || c == VCOMP_LINE_1_H239_OUT)
            << c;
    EXPECT_EQ(two.getComposerIndex(1, true), VCOMP_LINE_1_H239_OUT);
    EXPECT_EQ(two.getPresentationOutputWidth(), -1);
    EXPECT_EQ(two.getPresentationOutputHeight(), -1);
    EXPECT_EQ(two.getCurrentLine(), 0);

    // Layouts: the line outputs' and the main screen's.
    VideoComposerLayout out, main, h239;
    two.getComposer(VCOMP_LINE_1_OUT)->getLayout(out);
    two.getComposer(VCOMP_MAIN)->getLayout(main);
    two.getComposer(VCOMP_LINE_1_H239_OUT)->getLayout(h239);
    // L is one stream's layout record; has() tests ORed flag bits, and enabled and priority are
    // read directly.
    L r;
    // The on-hold slide has the highest priority seen here (95) but starts disabled; the hold test
    // shows what enables it.
    ASSERT_TRUE(out.getStreamLayout("VIDEO_DST_SLIDE_CALL_ON_HOLD", r));
    EXPECT_EQ(r.priority, 95);
    EXPECT_FALSE(r.enabled);
    EXPECT_TRUE(r.has(L::CROP_X | L::CROP_Y));
    ASSERT_TRUE(out.getStreamLayout("VIDEO_DST_LOCAL", r));
    EXPECT_EQ(r.priority, 10);
    EXPECT_TRUE(r.enabled);
    ASSERT_TRUE(main.getStreamLayout("VIDEO_DST_HEAD_UP_DISPLAY", r));
    EXPECT_EQ(r.priority, 8);
    EXPECT_FALSE(r.has(L::KEEP_ASPECT_RATIO));
    EXPECT_TRUE(r.has(L::IGNORE_IF_INVALID));
    ASSERT_TRUE(main.getStreamLayout("VIDEO_DST_MAIN_REMOTE", r));
    EXPECT_EQ(r.priority, 0);
    ASSERT_TRUE(h239.getStreamLayout("VIDEO_DST_LOCAL_H239", r));
    EXPECT_TRUE(r.enabled);
    EXPECT_TRUE(r.has(L::HALIGN_CENTER | L::VALIGN_CENTER | L::KEEP_ASPECT_RATIO));
    // The main screen is found by name, the line outputs are not.
    EXPECT_TRUE(two.findComposer("VCOMP_MAIN"));
    EXPECT_FALSE(two.findComposer("VCOMP_LINE_0_OUT"));
    // A local stream exists from construction, a remote one does not.
    EXPECT_TRUE(two.getLocalStream());
    EXPECT_FALSE(two.getRemoteStream());
}

// The table derived from the flags, one row per state.
TEST_F(EngineVideoTest, RoutingFollowsTheFlags) {
    make(2);
    // Composer id, source id and the expected destination id, with -1 for a source the composer
    // does not route.
    struct Route {
        int composer, source, destination;
    };
    struct Case {
        const char* what;
        std::function<void(EngineVideo&)> set;
        std::vector<Route> routes;
    };
    // Attached in the second case; it outlives the cases vector, whose lambda holds it by
    // reference.
    UniRef<FrameCapturer> cam(new FrameCapturer(64, 48, PixelFormat::I420));
    // Reading a row: {0, 14, 0} means that with no camera composer 0 (VCOMP_LINE_0_OUT) routes
    // source 14 to destination 0 (VIDEO_DST_LOCAL), while {0, 0, -1} leaves the camera (source 0)
    // unrouted there.
    const std::vector<Case> cases = {
        {"no camera", [](EngineVideo&) {},
         {{0, 14, 0}, {0, 0, -1}, {1, 14, 0}, {2, 14, 0}, {3, 0, 0}, {3, 2, 1}, {3, 3, 2}, {3, 15, 6}, {3, 4, 8},
          {0, 3, 2}, {1, 2, 2}, {0, 9, 3}, {0, 13, 5}, {0, 10, -1}, {6, 1, 7}, {7, 1, 7}, {5, 5, 8}}},
        {"camera", [&](EngineVideo& e) { e.setSource(0, cam.get()); }, {{0, 0, 0}, {0, 14, -1}, {2, 0, 0}, {2, 14, -1}}},
        {"privacy", [](EngineVideo& e) { e.setPrivacyMode(true); }, {{0, 12, 0}, {0, 0, -1}, {1, 12, 0}, {3, 0, 0}}},
        {"sharing line 1 without grabbing", [](EngineVideo& e) { e.setVideoSharing(1, true); },
         {{1, 12, 0}, {6, 1, 7}, {7, 1, 7}}},
        {"grabbing", [](EngineVideo& e) { e.setWindowGrabbing(true); }, {{1, 1, 0}, {1, 12, -1}, {0, 12, 0}}},
        {"line 1 current and sharing", [](EngineVideo& e) { e.setCurrentLine(1); },
         {{6, 13, 7}, {7, 13, 7}, {6, 1, -1}, {3, 3, 1}, {3, 2, 2}, {3, 5, 8}}},
        {"line 1 connected", [](EngineVideo& e) { e.setLineConnected(1, true); }, {{3, 17, 0}, {3, 0, -1}}},
        {"all off, line 0 on hold", [](EngineVideo& e) {
             e.setVideoSharing(1, false);
             e.setWindowGrabbing(false);
             e.setPrivacyMode(false);
             e.setCurrentLine(0);
             e.setLineOnHold(0, true);
         },
         {{0, 0, 0}, {0, 12, -1}, {1, 0, 0}, {6, 13, 7}, {7, 1, 7}, {3, 0, 0}, {3, 17, -1}}},
        {"camera gone", [](EngineVideo& e) { e.setSource(0, nullptr); }, {{0, 14, 0}, {2, 14, 0}, {3, 0, 0}}},
    };
    // The setter runs before its rows are checked; the rows list only the routes the case is
    // about, not the whole table.
    for (const auto& c : cases) {
        c.set(ev());
        for (const auto& r : c.routes)
            EXPECT_EQ(ev().getRoute(r.composer, r.source), r.destination)
                << c.what << ": composer " << r.composer << " source " << r.source;
    }
}

TEST_F(EngineVideoTest, PrivacyReplacesTheCameraAtOnce) {
    make(2);
    loadStatusSlides();
    UniRef<FrameCapturer> cam = attachCamera();
    // getComposerIndex(n, false) picks line n's outgoing composer, so both lines get a producer.
    UniRef<FrameProducer> p0(ev().createFrameProducer(ev().getComposerIndex(0, false)));
    UniRef<FrameProducer> p1(ev().createFrameProducer(ev().getComposerIndex(1, false)));
    ASSERT_TRUE(p0 && p1);
    int w = 0, h = 0;
    EXPECT_EQ(produced(p0.get(), w, h).y, -1);  // the producer cleared the camera: nothing stale
    EXPECT_EQ(w, 0);
    const Yuv grey{120, 100, 150};
    cam->deliver(solidI420(320, 240, grey));
    // The grey returns exactly (tolerance 0): with no slide in front, the camera frame reaches the
    // encoder unchanged.
    expectNear(produced(p0.get(), w, h), grey, 0, "camera");
    EXPECT_EQ(w, 320);

    // Turning privacy on must change the very next getFrame, with no new camera frame; both lines
    // then give the slide at 352x288 instead of the camera's 320x240.
    ev().setPrivacyMode(true);
    for (FrameProducer* p : {p0.get(), p1.get()}) {
        // Tolerance 1 allows for rounding between the slide's RGB colour and what yuvOf makes of
        // it.
        expectNear(produced(p, w, h), yuvOf(kPrivacy), 1, "privacy at once");
        EXPECT_EQ(w, 352);
        EXPECT_EQ(h, 288);
    }
    cam->deliver(solidI420(320, 240, grey));
    expectNear(produced(p1.get(), w, h), yuvOf(kPrivacy), 1, "later frames replaced");
    EXPECT_EQ(ev().getRoute(VCOMP_LINE_0_OUT, VIDEO_SRC_SLIDE_PRIVACY_MODE), VIDEO_DST_LOCAL);

    // Denoising must not open a way around the slide.
    ASSERT_TRUE(ev().setDenoiseEnabled(true, false));
    cam->deliver(solidI420(320, 240, grey));
    expectNear(produced(p0.get(), w, h), yuvOf(kPrivacy), 1, "privacy with denoising");

    // With privacy off the camera frame again comes back exactly, at its own size.
    ev().setPrivacyMode(false);
    cam->deliver(solidI420(320, 240, grey));
    expectNear(produced(p0.get(), w, h), grey, 0, "camera again");
    EXPECT_EQ(w, 320);
}

TEST_F(EngineVideoTest, HoldReplacesTheCameraAndShowsOnlyWhileConnected) {
    make(1);
    loadStatusSlides();
    UniRef<FrameCapturer> cam = attachCamera();
    UniRef<FrameProducer> p(ev().createFrameProducer(VCOMP_LINE_0_OUT));
    int w = 0, h = 0;
    // Hold set while the line is not connected: the slide already replaces the camera in the
    // encoder's picture, but its layout stream stays disabled.
    ev().setLineOnHold(0, true);
    EXPECT_FALSE(destinationEnabled(VCOMP_LINE_0_OUT, "VIDEO_DST_SLIDE_CALL_ON_HOLD"));
    cam->deliver(solidI420(320, 240, {60, 60, 60}));
    expectNear(produced(p.get(), w, h), yuvOf(kOnHold), 1, "on hold");

    // Connecting the line enables the on-hold stream; ending the hold disables it again.
    ev().setLineConnected(0, true);
    EXPECT_TRUE(destinationEnabled(VCOMP_LINE_0_OUT, "VIDEO_DST_SLIDE_CALL_ON_HOLD"));
    ev().setLineOnHold(0, false);
    EXPECT_FALSE(destinationEnabled(VCOMP_LINE_0_OUT, "VIDEO_DST_SLIDE_CALL_ON_HOLD"));
    cam->deliver(solidI420(320, 240, {60, 60, 60}));
    // Once the hold ends, the camera colour comes back exactly.
    expectNear(produced(p.get(), w, h), {60, 60, 60}, 0, "resumed");

    // The recording overlay follows the recording flag the same way.
    ev().setLineRecording(0, true);
    EXPECT_TRUE(destinationEnabled(VCOMP_LINE_0_OUT, "VIDEO_DST_RECORDING_OVERLAY"));
    ev().setLineRecording(0, false);
    EXPECT_FALSE(destinationEnabled(VCOMP_LINE_0_OUT, "VIDEO_DST_RECORDING_OVERLAY"));
}

TEST_F(EngineVideoTest, DetachedCameraLeavesNoFrameAndCountsConsumers) {
    make(2);
    loadStatusSlides();
    UniRef<FrameCapturer> cam = attachCamera();
    // Two producers on the same line output count as two consumers of that line's local source.
    UniRef<FrameProducer> a(ev().createFrameProducer(VCOMP_LINE_0_OUT));
    UniRef<FrameProducer> b(ev().createFrameProducer(VCOMP_LINE_0_OUT));
    EXPECT_EQ(ev().getConsumerCount(VIDEO_SRC_LINE_0_LOCAL), 2);
    // Only line output composers hand out producers; the main screen, the monitor and id 8 give
    // null.
    EXPECT_EQ(ev().createFrameProducer(VCOMP_MAIN), nullptr);
    EXPECT_EQ(ev().createFrameProducer(VCOMP_LOCAL_OUT_MONITOR), nullptr);
    EXPECT_EQ(ev().createFrameProducer(8), nullptr);
    // The engine is registered once on the camera, whatever the number of producers.
    EXPECT_EQ(cam->getListenerCount(), 1);
    cam->deliver(solidI420(320, 240, {90, 128, 128}));
    int w = 0, h = 0;
    EXPECT_EQ(produced(a.get(), w, h).y, 90);

    // Detaching removes the engine as a listener, empties the camera image and lets a producer
    // give nothing; the line output and monitor then route the no-camera slide.
    ev().setSource(VIDEO_SRC_CAM, nullptr);
    EXPECT_EQ(cam->getListenerCount(), 0);
    EXPECT_FALSE(ev().hasCapturer(0));
    EXPECT_EQ(ev().getSourceImage(VIDEO_SRC_CAM)->getWidth(), 0);
    EXPECT_EQ(produced(b.get(), w, h).y, -1);
    EXPECT_EQ(ev().getRoute(VCOMP_LINE_0_OUT, VIDEO_SRC_SLIDE_NO_WEBCAM), VIDEO_DST_LOCAL);
    EXPECT_EQ(ev().getRoute(VCOMP_LOCAL_OUT_MONITOR, VIDEO_SRC_SLIDE_NO_WEBCAM), VIDEO_DST_LOCAL);
    EXPECT_EQ(ev().getRoute(VCOMP_MAIN, VIDEO_SRC_CAM), VIDEO_DST_LOCAL);
    // Frames of a capturer that is no longer attached change nothing.
    cam->addListener(&ev());
    cam->deliver(solidI420(320, 240, {90, 128, 128}));
    EXPECT_EQ(ev().getSourceImage(VIDEO_SRC_CAM)->getWidth(), 0);
    cam->removeListener(&ev());

    // Dropping a producer lowers the consumer count, down to 0.
    a.reset();
    EXPECT_EQ(ev().getConsumerCount(VIDEO_SRC_LINE_0_LOCAL), 1);
    b.reset();
    EXPECT_EQ(ev().getConsumerCount(VIDEO_SRC_LINE_0_LOCAL), 0);
}

// Every input format into a source image, against the engine's converters
// (or the plain copy) of a known colour.
TEST_F(EngineVideoTest, StoresEveryInputFormat) {
    make(1);
    constexpr int W = 16, H = 8;
    const Yuv want{81, 90, 240};  // a strong red, in studio range
    const std::vector<uint8_t> i420 = solidI420(W, H, want);
    // W*H/2 pixel pairs, each four bytes in the given order, where 0 is Y, 1 is U and 2 is V;
    // {0,1,0,2} gives Y U Y V, 256 bytes for 16x8.
    auto packed = [&](std::initializer_list<int> order) {  // 4:2:2 pairs
        std::vector<uint8_t> f;
        for (int i = 0; i < W * H / 2; ++i)
            for (int c : order) f.push_back(static_cast<uint8_t>(c == 0 ? want.y : c == 1 ? want.u : want.v));
        return f;
    };
    // The I420 luma plane followed by W*H/4 interleaved chroma pairs, U first for NV12 and V first
    // for NV21.
    auto semiPlanar = [&](bool uFirst) {
        std::vector<uint8_t> f(i420.begin(), i420.begin() + W * H);
        for (int i = 0; i < W * H / 4; ++i) {
            f.push_back(static_cast<uint8_t>(uFirst ? want.u : want.v));
            f.push_back(static_cast<uint8_t>(uFirst ? want.v : want.u));
        }
        return f;
    };
    // YV12 is I420 with the V plane before U, so swapping u and v in solidI420 produces it.
    std::vector<uint8_t> yv12 = solidI420(W, H, {want.y, want.v, want.u});
    // The RGB inputs are pure red, judged against the engine's own converter rather than a fixed
    // triple.
    const uint8_t red[3] = {255, 0, 0};
    const Yuv redYuv = yuvOf(red);
    std::vector<uint8_t> rgb24, rgb32;
    for (int i = 0; i < W * H; ++i) {
        // Bytes are B, G, R (and A = 200 for RGB32), so {0, 0, 255} is red.
        rgb24.insert(rgb24.end(), {0, 0, 255});
        rgb32.insert(rgb32.end(), {0, 0, 255, 200});
    }
    struct Case {
        const char* what;
        int format;
        std::vector<uint8_t> data;
        Yuv expected;
        // stored is the format the image keeps: I420 for every input except RGB32, which keeps its
        // alpha as I420A; MONO gets neutral chroma 128.
        int stored;
    } cases[] = {
        {"I420", PixelFormat::I420, i420, want, PixelFormat::I420},
        {"YUY2", PixelFormat::YUY2, packed({0, 1, 0, 2}), want, PixelFormat::I420},
        {"UYVY", PixelFormat::UYVY, packed({1, 0, 2, 0}), want, PixelFormat::I420},
        {"HDYC", PixelFormat::HDYC, packed({1, 0, 2, 0}), want, PixelFormat::I420},
        {"NV12", PixelFormat::NV12, semiPlanar(true), want, PixelFormat::I420},
        {"NV21", PixelFormat::NV21, semiPlanar(false), want, PixelFormat::I420},
        {"YV12", PixelFormat::YV12, yv12, want, PixelFormat::I420},
        {"MONO", PixelFormat::MONO, std::vector<uint8_t>(W * H, 81), {81, 128, 128}, PixelFormat::I420},
        {"RGB24", PixelFormat::RGB24, rgb24, redYuv, PixelFormat::I420},
        {"RGB32", PixelFormat::RGB32, rgb32, redYuv, PixelFormat::I420A},
    };
    // Every case stores into the same screen-grabber source, each replacing the one before.
    for (const auto& c : cases) {
        ASSERT_EQ(ev().storeSourceImage(VIDEO_SRC_SCREEN_GRABBER, c.data.data(), static_cast<int>(c.data.size()), W,
                                        H, c.format),
                  1)
            << c.what;
        UniRef<UniImgBuffer> image = ev().getSourceImage(VIDEO_SRC_SCREEN_GRABBER);
        EXPECT_EQ(image->getFormat(), c.stored) << c.what;
        // The last pixel (15,7) is checked so that a conversion stopping early or misplacing
        // chroma at the far edge fails.
        expectNear(pixel(image.get(), W - 1, H - 1), c.expected, 1, c.what);
        if (c.format == PixelFormat::RGB32) {
            // The alpha plane follows the I420 planes, so its first byte sits at
            // getFrameBufferSize(I420, 16, 8) = 128 + 32 + 32 = 192.
            EXPECT_EQ(image->getData()[getFrameBufferSize(PixelFormat::I420, W, H)], 200) << "alpha";
        }
    }
    // A short MONO frame is filled with black luminance; other short frames
    // are refused rather than read past their end.
    ASSERT_EQ(ev().storeSourceImage(2, i420.data(), W, W, H, PixelFormat::MONO), 1);
    EXPECT_EQ(pixel(ev().getSourceImage(2).get(), 0, 0).y, 81);
    EXPECT_EQ(pixel(ev().getSourceImage(2).get(), 0, 1).y, 16);
    // 10 bytes cannot hold a 16x8 RGB24 frame of 384 bytes, so the store returns 0.
    EXPECT_EQ(ev().storeSourceImage(2, rgb24.data(), 10, W, H, PixelFormat::RGB24), 0);
    // A size of 0 with new dimensions only resizes the stored image, to 4x2.
    EXPECT_EQ(ev().storeSourceImage(2, i420.data(), 0, 4, 2, PixelFormat::I420), 1);  // resize only
    EXPECT_EQ(ev().getSourceImage(2)->getWidth(), 4);
    // Id 23 is past the source table and is refused.
    EXPECT_EQ(ev().storeSourceImage(23, i420.data(), -1, W, H, PixelFormat::I420), 0);

    // RGBA images: widened RGB24 and converted I420, alpha 255, R G B A.
    ASSERT_EQ(ev().storeSourceRGBA(15, rgb24.data(), -1, W, H, PixelFormat::RGB24), 1);
    const uint8_t* px = ev().getSourceRGBA(15)->getData();
    EXPECT_EQ((std::vector<int>{px[0], px[1], px[2], px[3]}), (std::vector<int>{0, 0, 255, 255}));
    ASSERT_EQ(ev().storeSourceRGBA(15, i420.data(), -1, W, H, PixelFormat::I420), 1);
    px = ev().getSourceRGBA(15)->getData();
    EXPECT_GT(px[0], 200);  // red first
    EXPECT_LT(px[2], 40);
    EXPECT_EQ(px[3], 255);
}

TEST_F(EngineVideoTest, CaptureCallbackConvertsAndIgnoresEmptyFrames) {
    make(1);
    UniRef<FrameCapturer> cam(new FrameCapturer(8, 4, PixelFormat::YUY2));
    // The capturer takes a remote source slot; its YUY2 frames are converted to I420 as they
    // arrive.
    ev().setSource(VIDEO_SRC_LINE_0_REMOTE, cam.get());
    cam->deliver(std::vector<uint8_t>(8 * 4 * 2, 100));
    UniRef<UniImgBuffer> image = ev().getSourceImage(VIDEO_SRC_LINE_0_REMOTE);
    EXPECT_EQ(image->getWidth(), 8);
    EXPECT_EQ(image->getFormat(), PixelFormat::I420);
    EXPECT_EQ(image->getScale(), 1.0);  // the capturer has no aspect
    // A YUY2 frame of all 100 bytes gives Y, U and V all 100.
    expectNear(pixel(image.get(), 7, 3), {100, 100, 100}, 0, "YUY2 from the capturer");
    // A frame whose capturer reports width 0 is ignored, and the image keeps its previous pixels.
    cam->setSize(0, 4);
    cam->deliver(std::vector<uint8_t>(64, 30));
    EXPECT_EQ(pixel(image.get(), 0, 0).y, 100);
    // Detaching clears the very image object the test still holds, so its width drops to 0.
    ev().setSource(VIDEO_SRC_LINE_0_REMOTE, nullptr);
    EXPECT_EQ(image->getWidth(), 0);
    // Source 6 takes no capturer and cannot be cleared; both calls return 0.
    EXPECT_EQ(ev().setSource(6, cam.get()), 0);
    EXPECT_EQ(ev().clearSourceImage(6), 0);
}

TEST_F(EngineVideoTest, DenoisingPassesTheCameraFrameThrough) {
    make(1);
    // Enabling with the second argument true fails; a level of 101, or any level with true, is
    // refused, and only 50 with false is accepted.
    EXPECT_FALSE(ev().setDenoiseEnabled(true, true));
    EXPECT_EQ(ev().setDenoiseLevel(101, false), 0);
    EXPECT_EQ(ev().setDenoiseLevel(50, true), 0);
    EXPECT_EQ(ev().setDenoiseLevel(50, false), 1);
    ASSERT_TRUE(ev().setDenoiseEnabled(true, false));
    EXPECT_TRUE(ev().isDenoiseEnabled());
    UniRef<FrameCapturer> cam = attachCamera(32, 16);
    // Two frames differing only in the first luma byte (50, then 150): both the camera image and
    // the raw camera image must match the delivered bytes exactly, so frames are never blended.
    for (int frame : {50, 150}) {
        const std::vector<uint8_t> f = bars(32, 16);
        std::vector<uint8_t> g = f;
        g[0] = static_cast<uint8_t>(frame);
        cam->deliver(g);
        UniRef<UniImgBuffer> camImage = ev().getSourceImage(VIDEO_SRC_CAM);
        UniRef<UniImgBuffer> raw = ev().getSourceImage(EngineVideo::kRawCameraSource);
        ASSERT_EQ(camImage->getWidth(), 32);
        EXPECT_EQ(0, std::memcmp(camImage->getData(), g.data(), g.size())) << frame;
        EXPECT_EQ(0, std::memcmp(raw->getData(), g.data(), g.size())) << frame;
    }
}

TEST_F(EngineVideoTest, RgbStreamsShareOneConvertedCopyPerPush) {
    make(1);
    // Test composers taking RGB streams: the monitor and the main screen each get a local stream,
    // and main also takes the camera and the head-up display directly.
    UniRef<RgbComposer> monitor(new RgbComposer("VCOMP_LOCAL_OUT_MONITOR"));
    UniRef<RgbComposer> main(new RgbComposer("VCOMP_MAIN"));
    for (RgbComposer* c : {monitor.get(), main.get()}) UniRef<RendererVideoVComp>(c->addStream("VIDEO_DST_LOCAL"));
    UniRef<RendererVideoVComp>(main->addStream("VIDEO_SRC_CAM"));
    UniRef<RendererVideoVComp>(main->addStream("VIDEO_DST_HEAD_UP_DISPLAY"));
    ev().setComposer(VCOMP_LOCAL_OUT_MONITOR, monitor.get());
    ev().setComposer(VCOMP_MAIN, main.get());
    UniRef<FrameCapturer> cam = attachCamera(32, 16);
    cam->deliver(bars(32, 16));
    // One push converts the camera image once, and all three RGB streams must hold that same RGBA
    // buffer, compared by pointer.
    ASSERT_EQ(ev().pushSource(VIDEO_SRC_CAM), 1);
    UniImgBuffer* rgba = ev().getSourceRGBA(VIDEO_SRC_CAM).get();
    for (RgbStream* s : {monitor->rgbStream("VIDEO_DST_LOCAL"), main->rgbStream("VIDEO_DST_LOCAL"),
                         main->rgbStream("VIDEO_SRC_CAM")}) {
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->last.get(), rgba);
    }
    EXPECT_EQ(rgba->getFormat(), PixelFormat::RGB32);
    // Byte 4*12 is pixel 12 of row 0, inside columns 8-15, the red bar at width 32.
    const uint8_t* second = rgba->getData() + 4 * 12;  // the red bar, R G B A
    EXPECT_GT(second[0], 180);
    EXPECT_LT(second[1], 30);
    EXPECT_EQ(second[3], 255);
    // The head-up display offers its RGBA image only.
    const std::vector<uint8_t> hud(32 * 16 * 4, 77);
    // The RGB32 bytes become the head-up display's RGBA image, and the push hands that same buffer
    // to its stream.
    ev().storeSourceRGBA(VIDEO_SRC_HEAD_UP_DISPLAY, hud.data(), -1, 32, 16, PixelFormat::RGB32);
    ev().pushSource(VIDEO_SRC_HEAD_UP_DISPLAY);
    EXPECT_EQ(main->rgbStream("VIDEO_DST_HEAD_UP_DISPLAY")->last.get(),
              ev().getSourceRGBA(VIDEO_SRC_HEAD_UP_DISPLAY).get());
    // -1 names no source, so nothing is pushed and 0 comes back.
    EXPECT_EQ(ev().pushSource(-1), 0);
}

TEST_F(EngineVideoTest, SlidesRawAndBitmapAndTheirErrors) {
    make(1);
    TempDir dir;
    std::vector<uint8_t> raw(352 * 288 * 4);
    // G = 200 at offset 1 and A = 255 at offset 3 of every pixel: a 352x288 opaque green image of
    // 405504 bytes.
    for (size_t i = 0; i < raw.size(); i += 4) raw[i + 1] = 200, raw[i + 3] = 255;  // green, opaque
    // The upper-case extension still loads as raw RGBA below.
    std::ofstream(dir / "green.RGBA", std::ios::binary).write(reinterpret_cast<const char*>(raw.data()), raw.size());
    // 1000 bytes, far short of a full frame, so the raw read fails.
    std::ofstream(dir / "short.rgba", std::ios::binary).write(reinterpret_cast<const char*>(raw.data()), 1000);
    std::ofstream(dir / "bad.bmp") << "not a bitmap";
    // Only the BM signature, with no header after it.
    std::ofstream(dir / "zero.bmp", std::ios::binary).write("BM", 2);
    // Plain bitmap headers: 16 bits per pixel, and a top-down (negative) height.
    auto header = [&](const char* name, int32_t w, int32_t h, uint16_t bits) {
        // Rows are padded to a multiple of 4 bytes: width 4 gives 8 bytes at 16 bits and 12 at 24,
        // times |h| = 2 rows, 16 and 24 bytes.
        const uint32_t rows = static_cast<uint32_t>(((w * bits / 8 + 3) & ~3) * std::abs(h));
        std::string b = "BM";
        auto u32 = [&](uint32_t v) { b.append(reinterpret_cast<const char*>(&v), 4); };
        auto u16 = [&](uint16_t v) { b.append(reinterpret_cast<const char*>(&v), 2); };
        // File header and 40-byte info header: file size, reserved, data offset 54, info size,
        // width and height, where a negative height marks top-down rows.
        u32(54 + rows), u32(0), u32(54), u32(40), u32(static_cast<uint32_t>(w)), u32(static_cast<uint32_t>(h));
        u16(1), u16(bits), u32(0), u32(rows), u32(2835), u32(2835), u32(0), u32(0);
        b.append(rows, '\x40');
        std::ofstream(dir / name, std::ios::binary) << b;
    };
    header("rgb16.bmp", 4, 2, 16);
    header("topdown.bmp", 4, -2, 24);
    UniRef<ArcHandler> arc(new ArcHandlerFileSys(dir.str().c_str()));

    // A raw RGBA slide for an ordinary source is stored with its alpha as I420A.
    ASSERT_TRUE(ev().loadSlide(VIDEO_SRC_RECORDING_OVERLAY, "green.RGBA", arc.get()));
    EXPECT_EQ(ev().getSourceImage(VIDEO_SRC_RECORDING_OVERLAY)->getFormat(), PixelFormat::I420A);
    EXPECT_EQ(ev().getSourceImage(VIDEO_SRC_RECORDING_OVERLAY)->getWidth(), 352);
    // The icon source keeps the slide as RGB32 only: RGBA byte 1 is the green 200 and the YUV
    // image stays empty.
    ASSERT_TRUE(ev().loadSlide(VIDEO_SRC_ICON_HIGH_PCK_LOSS, "green.RGBA", arc.get()));
    EXPECT_EQ(ev().getSourceRGBA(VIDEO_SRC_ICON_HIGH_PCK_LOSS)->getFormat(), PixelFormat::RGB32);
    EXPECT_EQ(ev().getSourceRGBA(VIDEO_SRC_ICON_HIGH_PCK_LOSS)->getData()[1], 200);
    EXPECT_EQ(ev().getSourceImage(VIDEO_SRC_ICON_HIGH_PCK_LOSS)->getWidth(), 0);
    // Bitmap icons stay RGBA too.
    ASSERT_TRUE(load(VIDEO_SRC_ICON_CPU_SATURATION, "slides/hud_icon_cpu.bmp"));
    EXPECT_EQ(ev().getSourceRGBA(VIDEO_SRC_ICON_CPU_SATURATION)->getWidth(), 32);
    ASSERT_TRUE(load(VIDEO_SRC_RECORDING_OVERLAY, "slides/RecordingOverlay.bmp"));
    EXPECT_EQ(ev().getSourceImage(VIDEO_SRC_RECORDING_OVERLAY)->getFormat(), PixelFormat::I420A);

    LogCapture log("EngineVideo");
    // Each bad resource has its own log line; an empty name with a valid archive gives the same
    // missing-archive message as a null archive.
    struct {
        const char* name;
        ArcHandler* archive;
        const char* line;
    } cases[] = {
        {"short.rgba", arc.get(), "ERROR|Failed to read raw RGBA bitmap from resource \"short.rgba\"."},
        {"missing.bmp", arc.get(), "ERROR|Failed to get reader for res: missing.bmp."},
        {"bad.bmp", arc.get(), "ERROR|Failed to read bitmap from resource \"bad.bmp\"."},
        {"zero.bmp", arc.get(), "ERROR|Failed to read bitmap from resource \"zero.bmp\"."},
        {"rgb16.bmp", arc.get(), "ERROR|Unsupported bitmap format RGB16, resource \"rgb16.bmp\"."},
        {"topdown.bmp", arc.get(), "ERROR|Bitmap size is invalid: width=4 height=-2 (resource \"topdown.bmp\")."},
        {"", arc.get(), "ERROR|ArcHanddler is missing, failed to load res: ."},
        {"green.RGBA", nullptr, "ERROR|ArcHanddler is missing, failed to load res: green.RGBA."},
    };
    for (const auto& c : cases) {
        log.appender().clear();
        // Every case targets the overlay loaded above, so the check after the loop shows that
        // failures overwrite nothing.
        EXPECT_FALSE(ev().loadSlide(VIDEO_SRC_RECORDING_OVERLAY, c.name, c.archive)) << c.name;
        EXPECT_TRUE(log.appender().contains(c.line)) << c.line;
    }
    // A failed load keeps the previous picture.
    EXPECT_EQ(ev().getSourceImage(VIDEO_SRC_RECORDING_OVERLAY)->getWidth(), 352);
    EXPECT_EQ(ev().getSourceImage(VIDEO_SRC_RECORDING_OVERLAY)->getFormat(), PixelFormat::I420A);
}

TEST_F(EngineVideoTest, ComposedPicturesThroughFfmpeg) {
    make(1);
    loadStatusSlides();
    ComposedPng png;
    // No camera: the line output shows the no-camera slide, and its
    // composed picture becomes the line's local image.
    ASSERT_EQ(ev().setComposerOutputSize(VCOMP_LINE_0_OUT, 352, 288), 1);
    UniRef<UniImgBuffer> local = ev().getSourceImage(VIDEO_SRC_LINE_0_LOCAL);
    ASSERT_EQ(local->getWidth(), 352);
    // roundTrip passes the frame through ffmpeg and returns empty when that fails; the first call
    // decides whether the test runs at all, and later calls must succeed.
    if (png.roundTrip(local->getData(), 352, 288, "line0_nowebcam.png").empty()) GTEST_SKIP() << "no ffmpeg here";
    // Opposite corners (8,8) and (343,279) both carry the slide colour, so the slide covers the
    // whole 352x288 output.
    EXPECT_TRUE(png.near(8, 8, kNoWebcam));
    EXPECT_TRUE(png.near(343, 279, kNoWebcam));

    // Privacy: the line output shows the privacy slide.
    ev().setPrivacyMode(true);
    VideoComposer* out = ev().getComposer(VCOMP_LINE_0_OUT).get();
    int w = 0, h = 0, f = 0;
    // The composed frame is copied under the lock and unlocked at once, so the composer is not
    // held during the ffmpeg run.
    const uint8_t* composed = out->lockComposedFrame(w, h, f);
    ASSERT_NE(composed, nullptr);
    std::vector<uint8_t> copy(composed, composed + getFrameBufferSize(PixelFormat::I420, w, h));
    out->unlock();
    ASSERT_FALSE(png.roundTrip(copy.data(), w, h, "line0_privacy.png").empty());
    EXPECT_TRUE(png.near(8, 8, kPrivacy));
    ev().setPrivacyMode(false);

    // The main screen: camera bars in the local area through the texture ring.
    UniRef<FrameCapturer> cam = attachCamera(320, 240);
    cam->deliver(bars(320, 240));
    auto* screen = dynamic_cast<VideoComposerLinux*>(ev().getComposer(VCOMP_MAIN).get());
    ASSERT_NE(screen, nullptr);
    // One camera frame fills exactly one slot of the local texture ring.
    EXPECT_EQ(screen->getLocalTextures().getSetCount(), 1);
    composed = screen->lockComposedFrame(w, h, f);
    ASSERT_NE(composed, nullptr);
    copy.assign(composed, composed + getFrameBufferSize(PixelFormat::I420, w, h));
    screen->unlock();
    ASSERT_EQ(w, VideoComposerLinux::kScreenWidth);
    ASSERT_FALSE(png.roundTrip(copy.data(), w, h, "main.png").empty());
    for (int bar = 0; bar < 4; ++bar)
        EXPECT_TRUE(png.near(bar * w / 4 + w / 8, h / 2, kBars[bar], 16)) << "bar " << bar;
}

// In a running engine: remote pictures reach the screen's rings only while
// the current line has a call, and the call's connection (the media
// manager's line events) moves the screen's local area to the line's
// outgoing picture.
TEST(EngineVideoInCall, LineEventsAndRemotePictures) {
    CallEngine engine;
    ASSERT_TRUE(engine.ok);
    EngineVideo* ev = engine.core().getMediaManager()->getEngineVideo();
    ASSERT_NE(ev, nullptr);
    auto* screen = dynamic_cast<VideoComposerLinux*>(ev->getComposer(VCOMP_MAIN).get());
    ASSERT_NE(screen, nullptr);
    UniRef<FrameCapturer> remote(new FrameCapturer(64, 48, PixelFormat::I420));
    UniRef<FrameCapturer> presentation(new FrameCapturer(64, 48, PixelFormat::I420));
    ASSERT_EQ(ev->setSource(ev->getRemoteSourceIndex(0, false), remote.get()), 1);
    ASSERT_EQ(ev->setSource(ev->getRemoteSourceIndex(0, true), presentation.get()), 1);
    const std::vector<uint8_t> picture = solidI420(64, 48, {100, 110, 120});
    remote->deliver(picture);
    // With no call a remote frame fills its source image (width 64) but no slot of the remote
    // ring.
    EXPECT_EQ(screen->getRemoteTextures().getSetCount(), 0);
    EXPECT_EQ(ev->getSourceImage(VIDEO_SRC_LINE_0_REMOTE)->getWidth(), 64);

    ASSERT_NE(engine.incoming(), nullptr);
    // waitFor is needed because the incoming call's handler does not exist as soon as incoming
    // returns.
    ASSERT_TRUE(waitFor([&] { return bool(engine.core().getCallHandler(0)); }));
    remote->deliver(picture);
    presentation->deliver(picture);
    EXPECT_EQ(screen->getRemoteTextures().getSetCount(), 1);
    EXPECT_EQ(screen->getPresentationTextures().getSetCount(), 1);
    EXPECT_EQ(ev->getRoute(VCOMP_MAIN, VIDEO_SRC_CAM), VIDEO_DST_LOCAL);

    ASSERT_EQ(engine.core().answerCall(0), 1);
    UniRef<tlctest::TestCall> call = engine.call(0);
    ASSERT_TRUE(call);
    // Posting CONNECTED makes the media manager raise a line event; the test waits for the event
    // tagged "6:0" before checking routing.
    call->postStateChanged(TlcCall::CALLSTATE_CONNECTED, TlcCall::CALLSTATEMODE_CONNECTED_CALL, "");
    ASSERT_TRUE(engine.waitEvent("6:0"));
    EXPECT_TRUE(waitFor([&] { return ev->getRoute(VCOMP_MAIN, VIDEO_SRC_LINE_0_LOCAL) == VIDEO_DST_LOCAL; }));
    EXPECT_EQ(ev->getRoute(VCOMP_MAIN, VIDEO_SRC_CAM), -1);
    ASSERT_TRUE(engine.hangUp());
    EXPECT_TRUE(waitFor([&] { return ev->getRoute(VCOMP_MAIN, VIDEO_SRC_CAM) == VIDEO_DST_LOCAL; }));
    // Both capturers are detached before they go out of scope, so the engine keeps no listener on
    // them.
    ev->setSource(ev->getRemoteSourceIndex(0, false), nullptr);
    ev->setSource(ev->getRemoteSourceIndex(0, true), nullptr);
}

TEST(LinuxBufferedTextureRing, ProducerNeverWritesTheDrawnSlot) {
    LinuxBufferedTexture ring;
    UniRef<UniImgBuffer> a(new UniImgBuffer(8, 8, PixelFormat::I420));
    UniRef<UniImgBuffer> b(new UniImgBuffer(8, 8, PixelFormat::I420));
    UniRef<UniImgBuffer> empty(new UniImgBuffer());
    ring.setImgBuffer(empty.get());  // the drawn slot has no picture: stay
    EXPECT_EQ(ring.getWriteIndex(), 0);
    // The write index stays at 0 for the first picture, then moves one slot per picture while the
    // next slot is not the one being drawn.
    ring.setImgBuffer(a.get());
    EXPECT_EQ(ring.getWriteIndex(), 0);
    ring.setImgBuffer(b.get());
    EXPECT_EQ(ring.getWriteIndex(), 1);
    ring.setImgBuffer(a.get());
    EXPECT_EQ(ring.getWriteIndex(), 2);
    ring.setImgBuffer(b.get());  // the next slot is the drawn one: overwrite
    EXPECT_EQ(ring.getWriteIndex(), 2);
    EXPECT_EQ(ring.getSlotImage(2).get(), b.get());
    EXPECT_EQ(ring.bind().get(), a.get());  // slot 0, then trail the producer
    EXPECT_EQ(ring.getReadIndex(), 1);
    EXPECT_EQ(ring.bind().get(), b.get());
    EXPECT_EQ(ring.getReadIndex(), 1);  // the next slot is being written
}

}  // namespace
