/*
 * Tests the iOS camera capturer and CameraManager against a list of simulated capture devices. It
 * covers the single 352x288 I420 format and frame interval, and the conversion of NV12 camera
 * pictures for each device orientation, checked against plain reference loops. It also covers
 * orientation changes, the virtual camera used when no positioned camera exists, device naming,
 * camera toggling under the customisation flag, the choice of frame-rate range, flash, torch and
 * preview geometry, and session frames on the serial queue. The helpers picture, reframe,
 * reference and black build the expected frames. The fixture installs a front and a back camera,
 * resets the shared manager, turns the toggle flag off and drives portrait.
 */
#include <gtest/gtest.h>
#include <pthread.h>

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "base/core/UniRef.h"
#include "base/tests/support/TempDir.h"
#include "base/tests/support/Wait.h"
#include "ios/sdk/CustomizationManager.h"
#include "ios/devices/CameraManager.h"
#include "base/platform/hardware/iOSHardwareCapabilities.h"
#include "ios/devices/iOSCameraDevices.h"
#include "ios/platform/Application.h"
#include "ios/platform/MainLoop.h"
#include "ios/platform/capture/CaptureDevice.h"
#include "codec/picture/PixelFormat.h"

namespace {

using Frame = std::vector<uint8_t>;

// Keeps the last frame, the frame count and the calling thread's name under a mutex, because
// session frames arrive on another thread in the last test.
struct FrameSink : ListenerCapturer {
    std::mutex mutex;
    Frame last;
    int count = 0;
    std::string threadName;
    void onCapturedData(Capturer*, const void* data, int length) override {
        std::lock_guard lock(mutex);
        auto* p = static_cast<const uint8_t*>(data);
        last.assign(p, p + length);
        ++count;
        char name[32] = {};
        pthread_getname_np(pthread_self(), name, sizeof name);
        // Only the first 15 characters of the queue label are compared with this name.
        threadName = name;
    }
    int frames() {
        std::lock_guard lock(mutex);
        return count;
    }
    Frame frame() {
        std::lock_guard lock(mutex);
        return last;
    }
};

// A simulated camera with only its name and position set; every other config field keeps its
// default.
std::shared_ptr<CaptureDevice> camera(int position, std::string name = "cam") {
    CaptureDevice::Config c;
    c.name = std::move(name);
    c.position = position;
    return std::make_shared<CaptureDevice>(c);
}

// An NV12 picture whose every sample differs from its neighbours, so any
// wrong turn or offset shows.
PixelBuffer picture(int w, int h, int stride = 0, int seed = 0) {
    // A stride of 0 leaves the row size to PixelBuffer. Both planes are addressed with plane 0's
    // bytes per row, and seed shifts both patterns so two pictures differ.
    PixelBuffer pb(w, h, stride);
    const int s = pb.bytesPerRow(0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) pb.baseAddress(0)[y * s + x] = uint8_t(x * 7 + y * 13 + seed);
    for (int y = 0; y < h / 2; ++y)
        for (int x = 0; x < w; ++x) pb.baseAddress(1)[y * s + x] = uint8_t(x * 5 + y * 11 + 3 * seed + 1);
    return pb;
}

// The camera picture re-framed to W x H (centred, cropped or padded with
// black) as plain planes: Y, then interleaved UV rows of W bytes.
Frame reframe(const PixelBuffer& pb, int W, int H) {
    Frame f(size_t(W) * H * 3 / 2);
    const int w = pb.width(), h = pb.height(), s = pb.bytesPerRow(0);
    const int dx = (W - w) / 2, dy = (H - h) / 2;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const int sx = x - dx, sy = y - dy;
            f[size_t(y) * W + x] = sx >= 0 && sx < w && sy >= 0 && sy < h ? pb.baseAddress(0)[sy * s + sx] : 0;
        }
    const int cdy = (H / 2 - h / 2) / 2;
    for (int y = 0; y < H / 2; ++y)
        for (int x = 0; x < W; ++x) {
            const int sx = x - dx, sy = y - cdy;
            f[size_t(W) * H + size_t(y) * W + x] =
                sx >= 0 && sx < w && sy >= 0 && sy < h / 2 ? pb.baseAddress(1)[sy * s + sx] : 128;
        }
    return f;
}

// The turn each orientation case expects: none, a half turn, or a quarter turn either way.
enum class Turn { NONE, HALF, CLOCKWISE, COUNTER };

// The I420 picture the device must deliver, written out pixel by pixel;
// prev is what the output held before (untouched by a pillar box).
Frame reference(const PixelBuffer& pb, int W, int H, Turn turn, Frame prev) {
    const Frame src = reframe(pb, W, H);
    const int L = W * H;
    auto Y = [&](int x, int y) { return src[size_t(y) * W + x]; };
    auto U = [&](int x, int y) { return src[size_t(L) + size_t(y) * W + 2 * x]; };
    auto V = [&](int x, int y) { return src[size_t(L) + size_t(y) * W + 2 * x + 1]; };
    Frame out = prev.empty() ? Frame(size_t(L) * 3 / 2) : std::move(prev);
    uint8_t* oy = out.data();
    uint8_t* ou = oy + L;
    uint8_t* ov = ou + L / 4;
    if (turn == Turn::NONE || turn == Turn::HALF) {
        const bool half = turn == Turn::HALF;
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) oy[y * W + x] = half ? Y(W - 1 - x, H - 1 - y) : Y(x, y);
        for (int y = 0; y < H / 2; ++y)
            for (int x = 0; x < W / 2; ++x) {
                const int sx = half ? W / 2 - 1 - x : x, sy = half ? H / 2 - 1 - y : y;
                ou[y * W / 2 + x] = U(sx, sy);
                ov[y * W / 2 + x] = V(sx, sy);
            }
        return out;
    }
    // Pillar box: an n x n square from column c0, turned a quarter, at d0.
    const int n = std::min(H, W) / 16 * 16;
    const int c0 = std::clamp((W - H) - (W - pb.width()) / 2, 0, W - n);
    const int d0 = std::clamp((W - H) / 2, 0, W - n);
    const bool cw = turn == Turn::CLOCKWISE;
    for (int r = 0; r < n; ++r)
        for (int c = 0; c < n; ++c)
            oy[r * W + d0 + c] = cw ? Y(c0 + r, n - 1 - c) : Y(c0 + n - 1 - r, c);
    // The same square at half size in each chroma plane, placed at d0 / 2.
    const int m = n / 2, cc0 = c0 / 2;
    for (int r = 0; r < m; ++r)
        for (int c = 0; c < m; ++c) {
            const int sx = cw ? cc0 + r : cc0 + m - 1 - r, sy = cw ? m - 1 - c : c;
            ou[r * W / 2 + d0 / 2 + c] = U(sx, sy);
            ov[r * W / 2 + d0 / 2 + c] = V(sx, sy);
        }
    return out;
}

// Black in I420: Y 0, with U and V at 128.
Frame black(int W, int H) {
    Frame f(size_t(W) * H * 3 / 2, 128);
    std::fill(f.begin(), f.begin() + W * H, 0);
    return f;
}

class CameraTest : public ::testing::Test {
protected:
    // The camera switch comes from the customisation file.
    void setCameraToggle(bool on) {
        TempDir::write(m_resources / "customization.plist",
                       std::string("<?xml version=\"1.0\"?><plist version=\"1.0\"><dict>"
                                   "<key>bool_enable_camera_toggle</key><string>") +
                           (on ? "true" : "false") + "</string></dict></plist>");
        CustomizationManager::resetSharedManager(m_resources.str());
    }
    TempDir m_resources;

    void SetUp() override {
        // Each test starts with one front and one back camera, a fresh shared manager, the toggle
        // off and portrait orientation; TearDown puts the same state back.
        CaptureDevice::setDevices({camera(CaptureDevice::POSITION_FRONT, "front"),
                                   camera(CaptureDevice::POSITION_BACK, "back")});
        CameraManager::resetSharedCameraManager();
        setCameraToggle(false);
        Application::shared().driveOrientation(Application::ORIENTATION_PORTRAIT);
    }
    void TearDown() override {
        CameraManager::resetSharedCameraManager();
        CaptureDevice::resetDevices();
        setCameraToggle(false);
        Application::shared().driveOrientation(Application::ORIENTATION_PORTRAIT);
    }
};

TEST_F(CameraTest, TheOneFormatFollowsTheSessionAndTheCaptureRate) {
    UniRef<CapturerVideo_iOSCamera> dev(new CapturerVideo_iOSCamera(CameraManager::kFrontCameraName));
    EXPECT_TRUE(dev->isValid());
    EXPECT_EQ(dev->getImplKind(), 8);
    EXPECT_STREQ(dev->getClassName(), "CapturerVideo_iOSCamera");
    ASSERT_EQ(dev->getVideoFormatCount(), 1);
    const VideoFormat f = dev->getVideoFormat(0);
    EXPECT_EQ(f.width, 352);
    EXPECT_EQ(f.height, 288);
    EXPECT_EQ(f.pixelFormat, PixelFormat::I420);
    // The only format's interval is derived from the hardware's maximum capture rate.
    const int32_t interval = CapturerVideo_iOSCamera::nominalInterval(iOSHardwareCapabilities::getMaxCaptureFrameRate());
    EXPECT_EQ(f.nominalFrameInterval, interval);
    EXPECT_EQ(dev->getFrameInterval(), interval);
    EXPECT_TRUE(dev->setVideoFormat(f));
    VideoFormat other = f;
    other.width = 640;
    // Only the one format is accepted, and the interval cannot be changed.
    EXPECT_FALSE(dev->setVideoFormat(other));
    EXPECT_FALSE(dev->getVideoFormat(1).isValid());
    EXPECT_FALSE(dev->setFrameInterval(1000));
    // The state becomes running, but as the next comment says, the capture session is not started
    // here.
    EXPECT_TRUE(dev->start(0));
    EXPECT_EQ(dev->getState(), Capturer::STATE_RUNNING);
    EXPECT_FALSE(dev->handle_pause());
    // The device's start does not run the session; the in-call screen does.
    EXPECT_FALSE(CameraManager::sharedCameraManager()->captureSession()->isRunning());
    EXPECT_TRUE(dev->stop(0));
    EXPECT_EQ(dev->getState(), Capturer::STATE_STOPPED);

    const struct {
        int32_t rate, interval;
    } rates[] = {{30, 33333333}, {15, 66666666}, {0, 0}};
    // 1000000000 / rate truncated: 30 gives 33333333 and 15 gives 66666666; 0 gives 0.
    for (const auto& r : rates) EXPECT_EQ(CapturerVideo_iOSCamera::nominalInterval(r.rate), r.interval) << r.rate;
}

// Each orientation path, and pictures of other sizes or with padded rows
// (re-framed first), against the plain loops.
TEST_F(CameraTest, EachPathConvertsLikeThePlainLoops) {
    const struct {
        const char* what;
        int w, h, stride, orientation;
        bool back;
        Turn turn;
    } cases[] = {
        {"portrait", 352, 288, 0, 1, false, Turn::CLOCKWISE},
        {"portrait back", 352, 288, 0, 1, true, Turn::CLOCKWISE},
        {"upside down", 352, 288, 0, 2, false, Turn::COUNTER},
        {"back, landscape right", 352, 288, 0, 4, true, Turn::HALF},
        {"front, landscape left", 352, 288, 0, 3, false, Turn::HALF},
        {"back, landscape left", 352, 288, 0, 3, true, Turn::NONE},
        {"front, landscape right", 352, 288, 0, 4, false, Turn::NONE},
        {"384 bytes per row", 352, 288, 384, 4, false, Turn::NONE},
        {"384 bytes per row, portrait", 352, 288, 384, 1, false, Turn::CLOCKWISE},
        {"smaller, padded", 320, 240, 0, 4, false, Turn::NONE},
        {"medium preset, cropped", 480, 360, 0, 3, false, Turn::HALF},
        // A wider camera's square stays inside the picture.
        {"medium preset, portrait", 480, 360, 0, 1, false, Turn::CLOCKWISE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh manager and device for each case, so no orientation history carries over; the
        // first frame's pillar sides are therefore black.
        CameraManager::resetSharedCameraManager();
        UniRef<CapturerVideo_iOSCamera> dev(new CapturerVideo_iOSCamera(CameraManager::kFrontCameraName));
        UniRef<FrameSink> sink(new FrameSink);
        dev->addListener(sink.get());
        Application::shared().driveOrientation(c.orientation);
        PixelBuffer pb = picture(c.w, c.h, c.stride);
        dev->onCameraFrame(&pb, c.back);
        // Conversion leaves the pixel buffer unlocked.
        EXPECT_EQ(pb.lockCount(), 0);
        ASSERT_EQ(sink->frames(), 1);
        EXPECT_TRUE(sink->frame() == reference(pb, 352, 288, c.turn, black(352, 288)));
    }
}

TEST_F(CameraTest, LandscapeToPortraitClearsTheBordersAndFaceUpKeepsTheTurn) {
    UniRef<CapturerVideo_iOSCamera> dev(new CapturerVideo_iOSCamera(CameraManager::kBackCameraName));
    UniRef<FrameSink> sink(new FrameSink);
    dev->addListener(sink.get());
    PixelBuffer a = picture(352, 288, 0, 1), b = picture(352, 288, 0, 2);

    Application::shared().driveOrientation(Application::ORIENTATION_LANDSCAPE_RIGHT);
    dev->onCameraFrame(&a, true);
    // The half turn overwrites every byte, so the empty prev does not matter.
    EXPECT_TRUE(sink->frame() == reference(a, 352, 288, Turn::HALF, {}));
    // Face up keeps landscape right, and so the half turn.
    Application::shared().driveOrientation(Application::ORIENTATION_FACE_UP);
    dev->onCameraFrame(&b, true);
    // Face up is not a turn of its own: the device keeps the last orientation it acted on.
    EXPECT_EQ(dev->orientation(), Application::ORIENTATION_LANDSCAPE_RIGHT);
    EXPECT_TRUE(sink->frame() == reference(b, 352, 288, Turn::HALF, {}));
    // To portrait: the landscape picture is gone from the pillar's sides.
    Application::shared().driveOrientation(Application::ORIENTATION_PORTRAIT);
    dev->onCameraFrame(&a, true);
    // Going from landscape to portrait clears the pillar's sides to black.
    EXPECT_TRUE(sink->frame() == reference(a, 352, 288, Turn::CLOCKWISE, black(352, 288)));
    // Portrait to landscape clears nothing: the next portrait picture after
    // a landscape one is cleared again, not one in between.
    const Frame portrait = sink->frame();
    Application::shared().driveOrientation(Application::ORIENTATION_PORTRAIT_UPSIDE_DOWN);
    dev->onCameraFrame(&b, true);
    // The sides still hold the earlier portrait frame's bytes: only a change from landscape clears
    // them.
    EXPECT_TRUE(sink->frame() == reference(b, 352, 288, Turn::COUNTER, portrait));
}

TEST_F(CameraTest, WithoutCamerasTheVirtualCameraSendsBlackEveryHalfSecond) {
    // A camera with an unspecified position counts as none, so the enumerator offers only the
    // virtual camera. The virtual main loop clock makes the frame timing exact.
    CaptureDevice::setDevices({camera(CaptureDevice::POSITION_UNSPECIFIED)});
    MainLoop loop(MainLoop::Clock::VIRTUAL);
    MainLoop::setMain(&loop);
    {
        MMEnumeratorCapturerVideo_iOSCamera cameras;
        ASSERT_EQ(cameras.getDeviceCount(), 1);
        EXPECT_STREQ(cameras.getDefaultDeviceName().c_str(), CameraManager::kVirtualCameraName);
        UniRef<CapturerVideo_iOSCamera> dev(static_cast<CapturerVideo_iOSCamera*>(cameras.createCapturerVideo(0)));
        ASSERT_TRUE(dev);
        UniRef<FrameSink> sink(new FrameSink);
        dev->addListener(sink.get());
        CameraManager* cm = CameraManager::sharedCameraManager();
        EXPECT_TRUE(cm->isVirtualCamera());
        EXPECT_FALSE(cm->isConfigured());
        EXPECT_EQ(dev->getWidth(), 1280);
        EXPECT_EQ(dev->getHeight(), 720);
        EXPECT_TRUE(dev->start(0));

        cm->startCapture();
        // Black frames come every 500 ms: none at 499 ms, the first at 500, then 1000 and 1500, so
        // three by 1500 ms.
        loop.runFor(499);
        EXPECT_EQ(sink->frames(), 0);
        loop.runFor(1);
        EXPECT_EQ(sink->frames(), 1);
        loop.runFor(1000);
        EXPECT_EQ(sink->frames(), 3);
        EXPECT_TRUE(sink->frame() == black(1280, 720));
        EXPECT_TRUE(cm->stopCapture());
        loop.runFor(2000);
        EXPECT_EQ(sink->frames(), 3);
        // Only the first stopCapture after a start reports true.
        EXPECT_FALSE(cm->stopCapture());

        // A stop before the main loop took the start schedules nothing.
        cm->startCapture();
        EXPECT_TRUE(cm->stopCapture());
        loop.runFor(2000);
        EXPECT_EQ(sink->frames(), 3);
        // The pending start is cancelled by the stop, so its timer is never scheduled.
        EXPECT_FALSE(cm->isVirtualTimerScheduled());

        // The virtual camera stays for the process, whatever is chosen later.
        EXPECT_TRUE(cm->chooseCamera(CameraManager::kFrontCameraName));
        EXPECT_TRUE(cm->isVirtualCamera());
        EXPECT_FALSE(cm->cameraToggle());
    }
    CameraManager::resetSharedCameraManager();
    MainLoop::setMain(nullptr);
}

TEST_F(CameraTest, DeviceListsNameEachCameraByPosition) {
    using P = CaptureDevice::Position;
    const struct {
        const char* what;
        std::vector<int> positions;
        std::vector<std::string> names;
    } cases[] = {
        {"two front, one back", {P::POSITION_BACK, P::POSITION_FRONT, P::POSITION_FRONT},
         {"iOS Front Camera", "iOS Front Camera", "iOS Back Camera"}},
        {"unspecified only", {P::POSITION_UNSPECIFIED, P::POSITION_UNSPECIFIED}, {"iOS Virtual Camera"}},
        {"none", {}, {"iOS Virtual Camera"}},
        {"back only", {P::POSITION_BACK}, {"iOS Back Camera"}},
    };
    // Front cameras are named first and back cameras after, whatever order the list gives.
    // Unspecified cameras are left out, and with no named camera the virtual one stands alone.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::shared_ptr<CaptureDevice>> devices;
        for (int p : c.positions) devices.push_back(camera(p));
        CaptureDevice::setDevices(devices);
        MMEnumeratorCapturerVideo_iOSCamera cameras;
        ASSERT_EQ(cameras.getDeviceCount(), int(c.names.size()));
        for (size_t i = 0; i < c.names.size(); ++i)
            EXPECT_STREQ(cameras.getDeviceName(int(i)).c_str(), c.names[i].c_str());
        EXPECT_STREQ(cameras.getDefaultDeviceName().c_str(), c.names[0].c_str());
        // An index equal to the count gives no device, while a negative one gives the first
        // (below).
        EXPECT_EQ(cameras.createCapturerVideo(int(c.names.size())), nullptr);
    }
    // A negative index is the first camera.
    CaptureDevice::setDevices({camera(P::POSITION_BACK)});
    MMEnumeratorCapturerVideo_iOSCamera cameras;
    UniRef<CapturerVideo> dev(cameras.createCapturerVideo(-1));
    ASSERT_TRUE(dev);
    EXPECT_STREQ(dev->getName().c_str(), "iOS Back Camera");
}

TEST_F(CameraTest, ToggleSwitchesOnlyWithTwoCamerasAndTheFlag) {
    CameraManager* cm = CameraManager::sharedCameraManager();
    // One camera: no switch, nothing changes.
    CaptureDevice::setDevices({camera(CaptureDevice::POSITION_FRONT)});
    setCameraToggle(true);
    ASSERT_TRUE(cm->chooseCamera(CameraManager::kFrontCameraName));
    // The session is set up before toggling; with one camera the toggle fails and the handle
    // stays.
    ASSERT_TRUE(cm->setupCameraSessionWithCapturerCallback(nullptr, nullptr));
    auto before = cm->cameraHandle();
    EXPECT_FALSE(cm->cameraToggle());
    EXPECT_EQ(cm->cameraHandle(), before);

    // Two cameras, but the customisation flag off.
    CaptureDevice::Config narrow;
    narrow.name = "back";
    narrow.position = CaptureDevice::POSITION_BACK;
    narrow.presets = {CapturePreset::kMedium};
    auto back = std::make_shared<CaptureDevice>(narrow);
    // before is the front camera's own handle, so toggling back can be checked by identity.
    CaptureDevice::setDevices({before, back});
    setCameraToggle(false);
    EXPECT_FALSE(cm->cameraToggle());

    // On: to the back camera, which films only at the medium preset.
    setCameraToggle(true);
    EXPECT_TRUE(cm->cameraToggle());
    EXPECT_EQ(cm->cameraHandle(), back);
    EXPECT_EQ(cm->captureSession()->sessionPreset(), CapturePreset::kMedium);
    EXPECT_EQ(cm->captureSession()->camera(), back);
    // The back camera films only at the medium preset, so the session switches to it and the width
    // reads 480.
    EXPECT_EQ(cm->getCurrentWidth(), 480);
    // And back to the front one, keeping the preset.
    EXPECT_TRUE(cm->cameraToggle());
    EXPECT_EQ(cm->cameraHandle(), before);

    // A camera the session refuses: the old one stays, with its preset.
    CaptureDevice::Config refused = narrow;
    refused.presets = {CapturePreset::k352x288, CapturePreset::kMedium};
    refused.sessionAccepts = false;
    CaptureDevice::setDevices({before, std::make_shared<CaptureDevice>(refused)});
    // Setting the session up again brings the preset back to 352x288 before the refused switch.
    ASSERT_TRUE(cm->setupCameraSessionWithCapturerCallback(nullptr, nullptr));
    // The toggle reports true even though the session refused the new camera; the old camera and
    // its preset stay, as the asserts show.
    EXPECT_TRUE(cm->cameraToggle());
    EXPECT_EQ(cm->cameraHandle(), before);
    EXPECT_EQ(cm->captureSession()->camera(), before);
    EXPECT_EQ(cm->captureSession()->sessionPreset(), CapturePreset::k352x288);
    // Resetting the position keeps the front camera.
    cm->resetCameraPosition();
    EXPECT_EQ(cm->cameraHandle(), before);
}

TEST_F(CameraTest, TheFrameRateIsTheFastestRangeWithinTheCap) {
    const double cap = iOSHardwareCapabilities::getMaxCaptureFrameRate();
    const struct {
        const char* what;
        std::vector<FrameRateRange> ranges;
        int64_t duration;  // 0: left as it was
    } cases[] = {
        {"60 then the cap", {FrameRateRange::of(1, 2 * cap), FrameRateRange::of(1, cap)}, FrameRateRange::of(1, cap).minFrameDuration},
        {"slower then the cap", {FrameRateRange::of(1, cap / 3), FrameRateRange::of(1, cap)}, FrameRateRange::of(1, cap).minFrameDuration},
        {"equals: the first", {FrameRateRange::of(2, cap), FrameRateRange::of(1, cap)}, FrameRateRange::of(2, cap).minFrameDuration},
        {"only above the cap", {FrameRateRange::of(1, 2 * cap)}, 0},
        {"none", {}, 0},
    };
    // Ranges reaching above the cap are passed over. Of the rest, the faster one wins and the
    // first wins a tie; both active durations take its minFrameDuration. With no eligible range
    // both stay 0, and the device is always unlocked afterwards.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CaptureDevice::Config cfg;
        cfg.position = CaptureDevice::POSITION_FRONT;
        cfg.ranges = c.ranges;
        auto dev = std::make_shared<CaptureDevice>(cfg);
        CaptureDevice::setDevices({dev});
        CameraManager::resetSharedCameraManager();
        CameraManager* cm = CameraManager::sharedCameraManager();
        ASSERT_TRUE(cm->chooseCamera(CameraManager::kFrontCameraName));
        ASSERT_TRUE(cm->setupCameraSessionWithCapturerCallback(nullptr, nullptr));
        EXPECT_EQ(dev->activeMinFrameDuration(), c.duration);
        EXPECT_EQ(dev->activeMaxFrameDuration(), c.duration);
        EXPECT_FALSE(dev->isLocked());
    }
}

TEST_F(CameraTest, FlashTorchAndPreview) {
    CaptureDevice::Config torch;
    torch.position = CaptureDevice::POSITION_BACK;
    torch.hasFlash = torch.hasTorch = true;
    auto back = std::make_shared<CaptureDevice>(torch);
    auto front = camera(CaptureDevice::POSITION_FRONT);
    CaptureDevice::setDevices({front, back});
    CameraManager* cm = CameraManager::sharedCameraManager();
    ASSERT_TRUE(cm->chooseCamera(CameraManager::kFrontCameraName));
    ASSERT_TRUE(cm->setupCameraSessionWithCapturerCallback(nullptr, nullptr));

    // The flash handler moves the session to the back camera, the one with flash and torch;
    // stopping it turns both off and moves the session back to the front camera.
    cm->startFlashHandler();
    EXPECT_EQ(cm->captureSession()->camera(), back);
    cm->toggleFlash();
    EXPECT_TRUE(cm->isFlashOn());
    EXPECT_TRUE(back->torchMode());
    EXPECT_TRUE(back->flashMode());
    cm->stopFlashHandler();
    EXPECT_FALSE(cm->isFlashOn());
    EXPECT_FALSE(back->torchMode());
    EXPECT_EQ(cm->captureSession()->camera(), front);

    const LayerRect none = cm->getPreviewFrame();
    // The preview frame is 90 wide before it is ever shown.
    EXPECT_EQ(none.width, 90);
    EXPECT_FALSE(cm->containsPoint(10, 10));
    PreviewLayer* layer = cm->videoPreviewLayer();
    EXPECT_EQ(layer, cm->videoPreviewLayer());
    EXPECT_EQ(layer->videoGravity, PreviewLayer::kGravityResizeAspectFill);
    EXPECT_TRUE(layer->automaticallyAdjustsVideoMirroring);
    Layer view;
    // While hidden, offsets are ignored and x stays at 226.
    cm->offsetPreviewBy(10, 10);  // not shown: stays
    EXPECT_EQ(cm->getPreviewFrame().x, 226);
    cm->togglePreview(true, &view);
    EXPECT_TRUE(cm->isPreviewOn());
    cm->offsetPreviewBy(-6, 4);
    // Shown, the offset applies: 226 - 6 = 220 and 0 + 4 = 4, so (221, 5) lies inside.
    EXPECT_EQ(cm->getPreviewFrame().x, 220);
    EXPECT_EQ(cm->getPreviewFrame().y, 4);
    EXPECT_TRUE(cm->containsPoint(221, 5));
    cm->setPreviewAt(0, 0);
    EXPECT_FALSE(cm->containsPoint(221, 5));
    cm->togglePreview(false, &view);
    EXPECT_FALSE(cm->isPreviewOn());
    // Hiding the preview removes its layer from the view.
    EXPECT_TRUE(view.sublayers().empty());
}

TEST_F(CameraTest, SessionFramesReachTheDeviceOnTheSerialThreadAndStopAtItsEnd) {
    // The back camera pads its rows to 384 bytes.
    CaptureDevice::Config cfg;
    cfg.position = CaptureDevice::POSITION_BACK;
    cfg.bytesPerRow = 384;
    // The range lies above any cap, so the device's frame rate is left unchanged.
    cfg.ranges = {FrameRateRange::of(1, 100)};  // above any cap: unchanged rate
    auto back = std::make_shared<CaptureDevice>(cfg);
    CaptureDevice::setDevices({back});
    MainLoop loop(MainLoop::Clock::REAL);
    MainLoop::setMain(&loop);
    Application::shared().driveOrientation(Application::ORIENTATION_LANDSCAPE_RIGHT);
    UniRef<FrameSink> sink(new FrameSink);
    {
        UniRef<CapturerVideo_iOSCamera> dev(new CapturerVideo_iOSCamera(CameraManager::kBackCameraName));
        dev->addListener(sink.get());
        ASSERT_TRUE(dev->start(0));
        // On the main thread startCapture runs at once, with nothing queued on the real loop.
        CameraManager::sharedCameraManager()->startCapture();  // on the main thread: at once
        ASSERT_TRUE(waitFor([&] { return sink->frames() >= 3; }));
        // Frames arrive on the manager's serial queue; thread names keep only 15 characters.
        EXPECT_EQ(sink->threadName, std::string(CameraManager::kQueueLabel).substr(0, 15));
        // Back camera in landscape right: half turned, so the blue corner of
        // the pattern is top left and the white one bottom right.
        const Frame f = sink->frame();
        EXPECT_EQ(f[0], SyntheticPatternSource::kBlue.y);
        EXPECT_EQ(f[352 * 288 - 1], SyntheticPatternSource::kWhite.y);
        // Index 352 * 288 is the first U byte of the I420 frame.
        EXPECT_EQ(f[352 * 288], SyntheticPatternSource::kBlue.u);
    }
    // The device is gone: its session ended with it.
    const int seen = sink->frames();
    // Destroying the device ended its session, so no frame arrives in the next 100 ms.
    EXPECT_FALSE(CameraManager::sharedCameraManager()->isConfigured());
    loop.runFor(100);
    EXPECT_EQ(sink->frames(), seen);
    CameraManager::resetSharedCameraManager();
    MainLoop::setMain(nullptr);
}

}  // namespace
