// The phone's composer: show and hide through the view model, its lock, and
// the composed pixels on Mesa against a CPU reference of its colour
// conversion.
#include <gtest/gtest.h>

#include <atomic>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <future>
#include <thread>

#include "base/core/UniRef.h"
#include "base/tests/support/LogCapture.h"
#include "base/tests/support/Shell.h"
#include "base/tests/support/TempDir.h"
#include "ios/incall/PlainInCallViewController.h"
#include "ios/composer/RendererVideoVComp_iOS.h"
#include "ios/composer/VideoStreamPositions.h"
#include "ios/composer/VideoComposer_iOS.h"
#include "ios/platform/NotificationCenter.h"
#include "ios/tests/support/ScreenAnswers.h"
#include "ios/platform/gl/tests/support/GLTest.h"
#include "ios/platform/ui/UINavigationController.h"
#include "ios/platform/ui/UIWindow.h"
#include "ios/platform/ui/UserInterface.h"
#include "ios/video/EAGLView.h"
#include "codec/picture/PixelFormat.h"
#include "codec/picture/UniImgBuffer.h"

using composer_geometry::ScreenAnswers;

namespace {

// Stands in for the application delegate. Leaving nav empty models a delegate that does not answer
// navigationController; setting it to a null pointer models one that answers with no instance.
struct Delegate : UIApplicationDelegate {
    std::optional<std::shared_ptr<UIViewController>> nav;
    std::optional<std::shared_ptr<UIViewController>> navigationController() override { return nav; }
};

// Colour samples in 8-bit Y, U and V, passed through the fragment program and the CPU reference
// alike.
struct Yuv {
    int y, u, v;
};

// The fragment program's conversion: video-range BT.601 to RGB.
std::array<int, 3> reference(Yuv c) {
    // Subtracts the video-range offset from Y and centres U and V. For kRed {81,90,240}: y =
    // 0.2446, u = −0.1471, v = 0.4412, giving R 0.989, G −0.017 and B −0.012. After clamping and
    // scaling by 255 that is {252, 0, 0}.
    const double y = c.y / 255.0 - 0.073, u = c.u / 255.0 - 0.5, v = c.v / 255.0 - 0.5;
    const double rgb[3] = {1.164 * y + 1.596 * v, 1.164 * y - 0.391 * u - 0.813 * v, 1.164 * y + 2.018 * u};
    std::array<int, 3> out{};
    // Clamps to [0, 1] before rounding, so out-of-gamut results pin to 0 or 255 as the GL output
    // does.
    for (int i = 0; i < 3; ++i) out[i] = static_cast<int>(std::lround(std::clamp(rgb[i], 0.0, 1.0) * 255.0));
    return out;
}

constexpr Yuv kRed{81, 90, 240}, kGreen{145, 54, 34}, kBlue{41, 240, 110}, kGrey{128, 128, 128};
constexpr Yuv kYellow{210, 16, 146};

// An I420 picture of four quadrants (top-left, top-right, bottom-left,
// bottom-right), so that probes see flips and crops.
UniRef<UniImgBuffer> quadrants(int w, int h, const std::array<Yuv, 4>& q) {
    // I420 in one buffer: the full-size Y plane comes first, then U and V at half width and half
    // height, in that order.
    UniRef<UniImgBuffer> img(new UniImgBuffer(w, h, PixelFormat::I420));
    uint8_t* y = img->getData();
    uint8_t* u = y + w * h;
    uint8_t* v = u + (w / 2) * (h / 2);
    // Picks the quadrant from the position within a plane of size pw × ph. In a 640 × 480 Y plane,
    // pixel (400, 100) has row < 240 and column ≥ 320, so it takes q[1], the top-right.
    auto at = [&](int x, int yy, int pw, int ph) { return q[(yy >= ph / 2 ? 2 : 0) + (x >= pw / 2 ? 1 : 0)]; };
    for (int r = 0; r < h; ++r)
        for (int c = 0; c < w; ++c) y[r * w + c] = static_cast<uint8_t>(at(c, r, w, h).y);
    for (int r = 0; r < h / 2; ++r)
        for (int c = 0; c < w / 2; ++c) {
            // Chroma is filled with the half-size plane's own dimensions, so its quadrant edges
            // fall under the Y plane's edges: 160 × 120 for a 640 × 480 picture.
            u[r * (w / 2) + c] = static_cast<uint8_t>(at(c, r, w / 2, h / 2).u);
            v[r * (w / 2) + c] = static_cast<uint8_t>(at(c, r, w / 2, h / 2).v);
        }
    return img;
}
// The four quadrants all the same colour.
UniRef<UniImgBuffer> solid(int w, int h, Yuv c) { return quadrants(w, h, {c, c, c, c}); }

UniColor rgb(int r, int g, int b) {
    UniColor c;
    c.setRGBA(r, g, b, 255);
    return c;
}

// Each test gets a navigation stack with a "Home" controller under a fake delegate, and one
// composer with no core. Only the composer's own notifications are recorded in posted. TearDown
// releases these in reverse and resets the shared statics that outlive a test.
class ComposerTest : public GLTest {
protected:
    void SetUp() override {
        GLTest::SetUp();
        UserInterface::reset();
        delegate = std::make_shared<Delegate>();
        nav = std::make_shared<UINavigationController>(std::make_shared<UIViewController>("Home"));
        delegate->nav = nav;
        UserInterface::setDelegate(delegate);
        // The composer's side alone: a screen that answers as told.
        InCallVideoController::setFactory(PlainInCallViewController::factory());
        // Built with a null core, so no engine settings apply; the uniform black background comes
        // from that.
        composer = UniRef<VideoComposer_iOS>(new VideoComposer_iOS("VCOMP_MAIN", nullptr));
        // Subscribes to every notification name and keeps only those with the composer's prefix,
        // in the order they were posted.
        NotificationCenter::defaultCenter().addObserver(this, "", nullptr, [this](const Notification& n) {
            if (n.name.rfind("Notification_IOS_VIDEO_COMPOSER_", 0) == 0) posted.push_back(n.name);
        });
    }
    void TearDown() override {
        NotificationCenter::defaultCenter().removeObserver(this);
        // The composer is released before the window and the navigation stack. Work its release
        // queues on the main loop runs in the runUntilIdle below.
        composer = nullptr;
        window.reset();
        nav.reset();
        UserInterface::reset();
        if (m_loop) m_loop->runUntilIdle();
        PlainInCallViewController::setDefaultAnswers({});
        InCallVideoController::setFactory({});
        // The stream-position records are process-wide, so every record is cleared; otherwise a
        // test that enabled one would change later layouts.
        for (int r = 0; r < VideoStreamPositions::kRecords; ++r) VideoStreamPositions::getInstance()[r] = StreamPosition{};
        GLTest::TearDown();
    }

    // The navigation controller in a key window of the size, the in-call
    // screen pushed with the answers.
    PlainInCallViewController* showScreen(double w, double h, const ScreenAnswers& answers) {
        // The screen's default answers are set before show, because show pushes an in-call screen
        // built by the factory, which picks them up. A loop turn is needed to run the queued push.
        window = std::make_shared<UIWindow>(CGRect{0, 0, w, h});
        window->setRootViewController(nav);
        window->makeKeyAndVisible();
        PlainInCallViewController::setDefaultAnswers(answers);
        composer->show(true);
        m_loop->runUntilIdle();
        auto* screen = dynamic_cast<PlainInCallViewController*>(composer->getViewController().get());
        // The frame is set after the push so that the GL view takes the window's size. A second
        // loop turn lets the layout that follows it run.
        if (screen) screen->view()->setFrame(CGRect{0, 0, w, h});
        m_loop->runUntilIdle();
        return screen;
    }

    // Draws one frame and keeps the layer's pixels.
    void drawFrame(PlainInCallViewController* screen, bool connected) {
        // drawFrame fails the test when the screen does not draw, e.g. after its composer is gone.
        ASSERT_TRUE(screen->drawFrame(connected));
        image = screen->glView()->eaglLayer().image();
        const CGRect f = screen->glView()->frame();
        // Pixels per point; a 320-point view rendered 640 pixels wide gives 2. The height must
        // give the same ratio, so the pixels are not stretched.
        scale = image.width / f.width();
        ASSERT_GT(image.width, 0);
        ASSERT_NEAR(image.height / f.height(), scale, 1e-9);
    }

    // The pixel under a point of the view (rows top first).
    std::array<int, 3> at(double x, double y) const {
        // Points are scaled to pixels and truncated, so 0.5 at scale 1 reads pixel 0. Each pixel
        // is 4 bytes of RGBA, and alpha is ignored.
        const int px = static_cast<int>(x * scale), py = static_cast<int>(y * scale);
        const uint8_t* p = &image.rgba[(static_cast<size_t>(py) * image.width + px) * 4];
        return {p[0], p[1], p[2]};
    }
    void expectColour(double x, double y, std::array<int, 3> want, int tolerance, const char* what) const {
        const auto got = at(x, y);
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(got[i], want[i], tolerance)
                << what << " at (" << x << ", " << y << ") channel " << i << ": " << got[0] << "," << got[1] << ","
                << got[2];
    }

    // Keeps the picture as PNG under VORLIX_KEEP_PNG, for a look by eye.
    void keepPng(const char* name) {
        // Does nothing unless the variable names a folder. The raw RGBA frame is converted to a
        // PNG there with ffmpeg, and a failed conversion does not fail the test.
        const char* keep = std::getenv("VORLIX_KEEP_PNG");
        if (!keep) return;
        TempDir dir;
        const std::string raw = dir / "frame.rgba";
        std::ofstream(raw, std::ios::binary)
            .write(reinterpret_cast<const char*>(image.rgba.data()), static_cast<std::streamsize>(image.rgba.size()));
        runShell("timeout 30 ffmpeg -loglevel error -y -f rawvideo -pix_fmt rgba -s " + std::to_string(image.width) +
                 "x" + std::to_string(image.height) + " -i " + raw + " " + keep + "/" + name);
    }

    std::shared_ptr<Delegate> delegate;
    std::shared_ptr<UINavigationController> nav;
    std::shared_ptr<UIWindow> window;
    UniRef<VideoComposer_iOS> composer;
    std::vector<std::string> posted;
    CAEAGLLayer::Image image;
    double scale = 1;
};

// Shorter name for screenAnswers within this file's tests.
constexpr auto answers = screenAnswers;

}  // namespace

// The window is set up by hand rather than through showScreen, so the queued show can be seen not
// to have happened yet.
TEST_F(ComposerTest, ShowPushesAndHidePopsTheInCallScreen) {
    LogCapture log(VideoComposer_iOS::kLogCategory);
    window = std::make_shared<UIWindow>(CGRect{0, 0, 320, 480});
    window->setRootViewController(nav);
    window->makeKeyAndVisible();

    // Queued: nothing happens before the main loop runs it.
    EXPECT_TRUE(composer->show(true));
    // show returns at once; the push waits for the main loop, so only "Home" is on the stack.
    EXPECT_EQ(nav->viewControllers().size(), 1u);
    m_loop->runUntilIdle();
    ASSERT_EQ(nav->viewControllers().size(), 2u);
    EXPECT_EQ(nav->topViewController()->className(), "iosOGLViewController");
    EXPECT_EQ(nav->topViewController(), composer->getViewController());
    EXPECT_TRUE(UserInterface::isStatusBarHidden());
    EXPECT_TRUE(nav->isNavigationBarHidden());
    EXPECT_EQ(posted, std::vector<std::string>{VideoComposer_iOS::kPushedNotification});

    // A second show while the screen is on top only warns: the stack stays at 2 and no second
    // pushed notification is posted.
    composer->show(true);
    m_loop->runUntilIdle();
    EXPECT_EQ(nav->viewControllers().size(), 2u);
    EXPECT_TRUE(log.appender().contains("WARN |Showing video composer when already top most view controller"));
    EXPECT_EQ(posted.size(), 1u);

    // Hide pops the screen, drops the composer's view controller, and brings both bars back
    // animated.
    composer->show(false);
    m_loop->runUntilIdle();
    EXPECT_EQ(nav->viewControllers().size(), 1u);
    EXPECT_EQ(composer->getViewController(), nullptr);
    EXPECT_FALSE(UserInterface::isStatusBarHidden());
    EXPECT_FALSE(nav->isNavigationBarHidden());
    EXPECT_TRUE(nav->lastBarChangeAnimated());
    EXPECT_EQ(posted.back(), VideoComposer_iOS::kPoppedNotification);

    // Hiding when the screen is not on top warns and posts nothing more, so posted stays at 2.
    log.appender().clear();
    composer->show(false);
    m_loop->runUntilIdle();
    EXPECT_TRUE(log.appender().contains("WARN |Hiding video composer when not top most view controller"));
    EXPECT_EQ(posted.size(), 2u);

    // Bars hidden before the show stay hidden after the hide.
    UserInterface::setStatusBarHidden(true, false);
    // Bar states are restored to what they were before the show, not forced visible.
    nav->setNavigationBarHidden(true, false);
    composer->show(true);
    m_loop->runUntilIdle();
    composer->show(false);
    m_loop->runUntilIdle();
    EXPECT_TRUE(UserInterface::isStatusBarHidden());
    EXPECT_TRUE(nav->isNavigationBarHidden());
}

// An in-call screen pushed before the composer hid it counts as the composer's own, so a
// synchronous hide pops it and posts popped.
TEST_F(ComposerTest, AnInCallScreenAlreadyOnTopIsTakenOver) {
    auto screen = std::make_shared<PlainInCallViewController>(nullptr, composer.get());
    nav->pushViewController(screen, false);
    composer->showVideoComposer(false);
    EXPECT_EQ(nav->viewControllers().size(), 1u);
    EXPECT_EQ(posted, std::vector<std::string>{VideoComposer_iOS::kPoppedNotification});
}

// Each case breaks the path to the navigation controller at a different step. Both show and hide
// must write that step's warning once, push nothing and post nothing, leaving the status bar
// visible.
TEST_F(ComposerTest, ShowWithoutAUsableNavigationControllerWarns) {
    struct Case {
        const char* what;
        bool delegate;
        std::optional<std::shared_ptr<UIViewController>> nav;
        const char* warning;
    };
    const Case cases[] = {
        {"no delegate", false, std::nullopt, "WARN |showVideoComposer: Could not get app delegate"},
        {"no answer", true, std::nullopt,
         "WARN |showVideoComposer: appDelegate doesn't respond to navigationController selector"},
        {"null", true, std::shared_ptr<UIViewController>(),
         "WARN |showVideoComposer: [appDelegate navigationController] does not return a valid instance"},
        {"subclass", true, std::make_shared<UINavigationController>(nullptr, "MyNavigationController"),
         "WARN |showVideoComposer: [appDelegate navigationController] does not return a UINavigationController "
         "instance: MyNavigationController"},
        {"plain controller", true, std::make_shared<UIViewController>(),
         "WARN |showVideoComposer: [appDelegate navigationController] does not return a UINavigationController "
         "instance: UIViewController"},
    };
    // The same composer and delegate object run through all cases; only the delegate's answer and
    // whether it is installed change.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LogCapture log(VideoComposer_iOS::kLogCategory);
        delegate->nav = c.nav;
        UserInterface::setDelegate(c.delegate ? delegate : nullptr);
        for (bool shown : {true, false}) {
            composer->show(shown);
            m_loop->runUntilIdle();
        }
        // Exactly two lines, the warning from show and then from hide, with nothing else logged.
        EXPECT_EQ(log.appender().lines(), (std::vector<std::string>{c.warning, c.warning}));
        EXPECT_EQ(composer->getViewController(), nullptr);
        EXPECT_TRUE(posted.empty());
        EXPECT_FALSE(UserInterface::isStatusBarHidden());
    }
}

// The holder thread takes the composer's lock and keeps it until release is set, so a call that
// needs the lock has to block.
TEST_F(ComposerTest, OutputSizeAndComposedFrameUseTheLock) {
    // Another thread holds the composer's lock.
    std::promise<void> locked, release;
    std::thread holder([&] {
        composer->lock();
        locked.set_value();
        release.get_future().wait();
        composer->unlock();
    });
    locked.get_future().wait();
    // A side of 0 or below never touches the lock: no wait here.
    EXPECT_FALSE(composer->setOutputSize(0, 480));
    // A width or height of 0 or below is rejected at once, without waiting on the held lock.
    EXPECT_FALSE(composer->setOutputSize(640, -1));
    auto sized = std::async(std::launch::async, [&] { return composer->setOutputSize(640, 480); });
    // Still pending after 50 ms, so setOutputSize is blocked on the lock. After release it
    // completes and returns false.
    EXPECT_EQ(sized.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    release.set_value();
    EXPECT_FALSE(sized.get());
    holder.join();

    int w = -1, h = -1, f = -1;
    // With no frame composed, lockComposedFrame returns null. The unlock after it is there because
    // the call is treated as having taken the lock even on null.
    EXPECT_EQ(composer->lockComposedFrame(w, h, f), nullptr);
    composer->unlock();
}

// addStream makes a platform renderer that accepts I420 and logs one line. findStream returns the
// same object by name, and removeStream takes it over from the detached reference.
TEST_F(ComposerTest, StreamsAreThePlatformsAndKeptByName) {
    LogCapture log(VideoComposer_iOS::kLogCategory);
    UniRef<RendererVideoVComp> stream(composer->addStream("VIDEO_DST_LOCAL"));
    ASSERT_NE(stream, nullptr);
    EXPECT_NE(dynamic_cast<RendererVideoVComp_iOS*>(stream.get()), nullptr);
    EXPECT_EQ(stream->getPixelFormat(), PixelFormat::I420);
    UniRef<RendererVideoVComp> found(composer->findStream("VIDEO_DST_LOCAL"));
    EXPECT_EQ(found.get(), stream.get());
    EXPECT_EQ(log.appender().lines(), std::vector<std::string>{"DEBUG|Created render VIDEO_DST_LOCAL."});
    EXPECT_TRUE(composer->removeStream(stream.detach()));
    EXPECT_TRUE(composer->isValid());
    EXPECT_EQ(composer->getSupportedPixelFormats(), PixelFormat::I420);
    EXPECT_STREQ(VideoComposer_iOS::getTypeName(), "VideoComposer_iOS");
}

TEST_F(ComposerTest, FourCornerColoursGiveAClearOrAGradient) {
    LogCapture log(VideoComposer_iOS::kLogCategory);
    // A 320 × 240 view; a context-less GL build skips the rest after checking the screen exists.
    auto* screen = showScreen(320, 240, answers(3, true, {0, 0, 0, 0}));
    ASSERT_NE(screen, nullptr);
    if (!screen->context()) GTEST_SKIP() << "no GL ES context";
    // Both programs built from their texts, every ring allocated, no GL error.
    EXPECT_TRUE(log.appender().contains("INFO |OpenGL ES Renderer = "));
    EXPECT_TRUE(log.appender().contains("INFO |Texture units = "));
    EXPECT_TRUE(log.appender().contains("DEBUG|setupGraphics(0, 0)"));
    // Any line starting with ERROR fails, covering shader build, ring allocation and GL errors.
    for (const std::string& line : log.appender().lines()) EXPECT_NE(line.rfind("ERROR", 0), 0u) << line;

    composer->setBackgroundColors(rgb(0x33, 0x66, 0x99), rgb(0x33, 0x66, 0x99), rgb(0x33, 0x66, 0x99),
                                  rgb(0x33, 0x66, 0x99));
    // Four equal corners count as uniform, and every probe, including the corners at half a point
    // in, must match exactly.
    EXPECT_TRUE(composer->isUniformBackground());
    drawFrame(screen, true);
    for (auto [x, y] : {std::pair{0.5, 0.5}, {160.0, 120.0}, {319.5, 239.5}})
        expectColour(x, y, {0x33, 0x66, 0x99}, 0, "uniform");

    // Top-left red, top-right green, bottom-right blue, bottom-left white.
    composer->setBackgroundColors(rgb(255, 0, 0), rgb(0, 255, 0), rgb(0, 0, 255), rgb(255, 255, 255));
    // Different corners give a gradient. Probes half a point in from each corner allow 4 levels
    // for interpolation between the corners.
    EXPECT_FALSE(composer->isUniformBackground());
    drawFrame(screen, true);
    keepPng("composer-gradient.png");
    expectColour(0.5, 0.5, {255, 0, 0}, 4, "top-left");
    expectColour(319.5, 0.5, {0, 255, 0}, 4, "top-right");
    expectColour(319.5, 239.5, {0, 0, 255}, 4, "bottom-right");
    expectColour(0.5, 239.5, {255, 255, 255}, 4, "bottom-left");

    // The stopped screen shows the top-left colour.
    screen->glView()->setFramebuffer();
    // clearToBackground fills with the top-left colour alone, so the centre reads pure red even
    // though the gradient is set.
    composer->clearToBackground();
    ASSERT_TRUE(screen->glView()->presentFramebuffer());
    image = screen->glView()->eaglLayer().image();
    expectColour(160, 120, {255, 0, 0}, 0, "cleared");
}

TEST_F(ComposerTest, ConnectedLandscapeDrawsRemoteAndFramedPip) {
    // A 480 × 320 landscape view with the PiP answer at x 330, y 200, size 140 × 110. The remote
    // picture is 4:3 and fills the height, so it is 426.7 points wide from x 0.
    auto* screen = showScreen(480, 320, answers(3, true, {330, 200, 140, 110}));
    ASSERT_NE(screen, nullptr);
    if (!screen->context()) GTEST_SKIP() << "no GL ES context";
    // Quadrant probes show whether the picture is flipped: x 106 and 320 fall either side of the
    // 213.3 midpoint, and y 80 and 240 either side of 160.
    UniRef<UniImgBuffer> remote = quadrants(640, 480, {kRed, kGreen, kBlue, kYellow});
    UniRef<UniImgBuffer> local = solid(320, 240, kGrey);
    composer->setRingImage(PictureRings::kRemote, remote.get());
    composer->setRingImage(PictureRings::kLocal, local.get());
    drawFrame(screen, true);
    keepPng("composer-landscape-pip.png");

    // The remote picture: left-aligned at full height, 426.7 points wide.
    expectColour(106, 80, reference(kRed), 2, "remote top-left");
    // Tolerance 2 allows for rounding between the shader and the CPU reference.
    expectColour(320, 80, reference(kGreen), 2, "remote top-right");
    expectColour(106, 240, reference(kBlue), 2, "remote bottom-left");
    expectColour(300, 240, reference(kYellow), 2, "remote bottom-right");
    expectColour(460, 100, {0, 0, 0}, 0, "background right of it");
    // The PiP: a white frame fitted to 140 x 105 at y 202.5, the picture
    // 4 points in from the sides and 3 from top and bottom.
    expectColour(331, 260, {255, 255, 255}, 0, "frame left");
    // 202.5 is 200 + (110 − 105) / 2, the 4:3 frame centred in the answered height. The probe at
    // 203.5 is inside the white border, and 201 is above it, where the remote picture's
    // bottom-right shows.
    expectColour(400, 203.5, {255, 255, 255}, 0, "frame top");
    expectColour(400, 255, reference(kGrey), 2, "pip");
    expectColour(400, 201, reference(kYellow), 2, "remote above the pip");

    // Without the PiP the remote picture is centred and the local one gone.
    screen->setAnswers(answers(4, false, {330, 200, 140, 110}));
    // The remote is centred without the PiP: (480 − 426.7) / 2 = 26.7 points of black on each
    // side. x 13 is black and x 40 is the top-left, while (400, 255) now shows remote yellow.
    drawFrame(screen, true);
    expectColour(13, 160, {0, 0, 0}, 0, "left of centred remote");
    expectColour(40, 80, reference(kRed), 2, "centred remote top-left");
    expectColour(400, 255, reference(kYellow), 2, "no pip");
}

TEST_F(ComposerTest, BeforeConnectionOnlyTheLocalPictureFillsTheView) {
    // drawFrame with connected false draws only the local picture, whatever is in the remote ring.
    auto* screen = showScreen(480, 320, answers(3, true, {330, 200, 140, 110}));
    ASSERT_NE(screen, nullptr);
    if (!screen->context()) GTEST_SKIP() << "no GL ES context";
    UniRef<UniImgBuffer> remote = solid(640, 480, kRed);
    UniRef<UniImgBuffer> local = quadrants(320, 240, {kGreen, kBlue, kYellow, kGrey});
    composer->setRingImage(PictureRings::kRemote, remote.get());
    composer->setRingImage(PictureRings::kLocal, local.get());
    drawFrame(screen, false);
    keepPng("composer-not-connected.png");
    // 4:3 in a 480 x 320 view: 426.7 wide, centred.
    expectColour(10, 160, {0, 0, 0}, 0, "letterbox left");
    // 426.7 wide and centred leaves black from 0 to 26.7 and from 453.3 to 480.
    expectColour(470, 160, {0, 0, 0}, 0, "letterbox right");
    expectColour(100, 60, reference(kGreen), 2, "local top-left");
    expectColour(380, 60, reference(kBlue), 2, "local top-right");
    expectColour(100, 260, reference(kYellow), 2, "local bottom-left");
    expectColour(380, 260, reference(kGrey), 2, "local bottom-right");
}

TEST_F(ComposerTest, PortraitAndEmptyPictures) {
    // Portrait 320 × 480 with no PiP. The 4:3 remote, fitted to the upper-half size 320 × 240, is
    // centred, so it spans y 120 to 360.
    auto* screen = showScreen(320, 480, answers(1, false, {0, 240, 320, 240}));
    ASSERT_NE(screen, nullptr);
    if (!screen->context()) GTEST_SKIP() << "no GL ES context";
    UniRef<UniImgBuffer> remote = solid(640, 480, kBlue);
    // A 0 × 0 picture in the presentation and local rings must be skipped rather than drawn.
    UniRef<UniImgBuffer> empty(new UniImgBuffer(0, 0, PixelFormat::I420));
    composer->setRingImage(PictureRings::kRemote, remote.get());
    composer->setRingImage(PictureRings::kPresentation, empty.get());
    composer->setRingImage(PictureRings::kLocal, empty.get());
    drawFrame(screen, true);
    keepPng("composer-portrait.png");
    // Upper half's size, centred in the view without the PiP.
    expectColour(160, 60, {0, 0, 0}, 0, "above");
    // y 60 and y 420 lie outside 120 to 360, so they stay black.
    expectColour(160, 240, reference(kBlue), 2, "remote");
    expectColour(160, 420, {0, 0, 0}, 0, "below: no empty picture drawn");
}

// The composer's last reference is dropped on another thread. The screen must be stopped later on
// the main loop, not on that thread.
TEST_F(ComposerTest, LastReleaseOffTheMainLoopStopsTheScreenThere) {
    auto* screen = showScreen(320, 240, answers(1, true, {0, 120, 320, 120}));
    ASSERT_NE(screen, nullptr);
    std::shared_ptr<InCallVideoController> held = composer->getViewController();
    // Moving the reference into the thread and nulling it there makes this the last release, off
    // the main loop.
    std::thread([c = std::move(composer)]() mutable { c = nullptr; }).join();
    // Nothing of the screen was touched off the main loop, but the screen
    // no longer reaches the composer that went: a frame drawn before the
    // main loop's turn draws nothing.
    EXPECT_EQ(screen->stopCount(), 0);
    // The screen's weak link to the composer is already empty, so drawing fails before the loop
    // turn that stops the screen.
    EXPECT_FALSE(held->composer());
    EXPECT_FALSE(screen->drawFrame(true));
    m_loop->runUntilIdle();
    EXPECT_EQ(screen->stopCount(), 1);
    EXPECT_FALSE(held->composer());
}

// A composer that goes on another thread while the screen uses it waits for
// the use to end.
TEST_F(ComposerTest, LastReleaseWaitsForTheScreensUseUnderWay) {
    // While the screen holds a strong reference from composer(), another thread's release of the
    // last outside reference must not finish tearing down the composer.
    auto* screen = showScreen(320, 240, answers(1, true, {0, 120, 320, 120}));
    ASSERT_NE(screen, nullptr);
    std::shared_ptr<InCallVideoController> held = composer->getViewController();
    std::atomic<bool> released{false};
    std::thread releaser;
    {
        // This reference is held for the whole block; the releaser can complete only after the
        // block ends.
        auto owner = held->composer();
        ASSERT_TRUE(owner);
        releaser = std::thread([&released, c = std::move(composer)]() mutable {
            c = nullptr;
            released = true;
        });
        // 50 ms gives the releaser time to finish if it did not wait. released still being false
        // shows it is blocked.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_FALSE(released);
        // Still whole.
        EXPECT_EQ(owner->getViewController(), held);
    }
    releaser.join();
    EXPECT_TRUE(released);
    EXPECT_FALSE(held->composer());
    m_loop->runUntilIdle();
    EXPECT_EQ(screen->stopCount(), 1);
}

// The remote record places the picture at x 100, y 50, size 200 × 100, mirrored, and filling by
// crop. The same probes are read before and after the switch.
TEST_F(ComposerTest, StreamPositionsPlaceMirrorAndCropWhenSwitchedOn) {
    auto* screen = showScreen(480, 320, answers(3, true, {330, 200, 140, 110}));
    ASSERT_NE(screen, nullptr);
    if (!screen->context()) GTEST_SKIP() << "no GL ES context";
    UniRef<UniImgBuffer> remote = quadrants(640, 480, {kRed, kGreen, kBlue, kYellow});
    composer->setRingImage(PictureRings::kRemote, remote.get());
    StreamPosition& record = VideoStreamPositions::getInstance()[VideoStreamPositions::REMOTE];
    record = StreamPosition{};
    record.enabled = true;
    record.shown = true;
    record.flipX = true;
    record.x = 100;
    record.y = 50;
    record.width = 200;
    record.height = 100;
    // Fill and crop: the 4:3 picture is scaled to the 200-point width, giving 150 high, and 25
    // points go from top and bottom, a sixth each.
    record.keepAspectMode = 0;  // fill and crop

    // Switched off, the record is not looked at.
    drawFrame(screen, true);
    // Probe (50, 100) lies in the composer's own layout, where it shows the remote top-left, and
    // outside the record's rectangle.
    expectColour(50, 100, reference(kRed), 2, "own layout");

    composer->setUseStreamPositions(true);
    drawFrame(screen, true);
    keepPng("composer-stream-positions.png");
    expectColour(50, 100, {0, 0, 0}, 0, "outside the record");
    // Mirrored left to right; the 4:3 picture fills 2:1 by losing its top
    // and bottom sixths.
    expectColour(140, 70, reference(kGreen), 2, "left shows the top-right");
    // Inside the record the midlines are x 200 and y 100. Mirroring swaps left and right, so the
    // left half shows green and the right half red.
    expectColour(260, 70, reference(kRed), 2, "right shows the top-left");
    expectColour(140, 130, reference(kYellow), 2, "bottom left");
    expectColour(260, 130, reference(kBlue), 2, "bottom right");

    // Every show switches it off again.
    composer->show(false);
    // A hide is enough to reset the flag, so stream positions must be switched on again after any
    // later show.
    m_loop->runUntilIdle();
    EXPECT_FALSE(composer->getUseStreamPositions());
}
