// The in-call camera pad, its arrow, the DTMF keypad and the presentation
// button, driven by touches on a real view tree over an engine call of the
// test protocol: far-end camera control goes out as H.224 to a peer medium on
// loopback, DTMF through the call's trace. The UI's delays run on the main
// loop's virtual clock; the screen is looked at through rendered PNGs.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cairo.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/tests/support/LogCapture.h"
#include "base/tests/support/TempDir.h"
#include "base/tests/support/Wait.h"
#include "engine/calls/CallHandler.h"
#include "engine/media/MediumHandlerH224.h"
#include "engine/config/VorlixCfgParams.h"
#include "engine/tests/support/CallEngine.h"
#include "engine/tests/support/MediumRig.h"
#include "base/platform/OsInfo.h"
#include "ios/devices/CameraManager.h"
#include "ios/sdk/CustomizationManager.h"
#include "ios/incall/InCall_Button.h"
#include "ios/incall/InCall_FeccMenu.h"
#include "ios/incall/InCall_H239Menu.h"
#include "ios/incall/InCall_KeypadMenu.h"
#include "ios/incall/InCall_MainMenu.h"
#include "ios/incall/PolygonView.h"
#include "ios/incall/iosOGLViewControllerJSONListener.h"
#include "ios/platform/MainLoop.h"
#include "ios/platform/NotificationCenter.h"
#include "ios/platform/ui/UILabel.h"
#include "ios/platform/ui/UIRenderer.h"
#include "ios/platform/ui/UITouchInjector.h"
#include "ios/platform/ui/UIWindow.h"
#include "telephony/call/TlcMediumUdp.h"
#include "telephony/tests/support/TestMedia.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The H.281 messages (client 1) among what the peer received: the data
// after the H.224 header of a single-segment frame.
std::vector<Bytes> h281Of(const std::vector<RtpSeen>& seen) {
    std::vector<Bytes> out;
    for (const RtpSeen& p : seen)
        if (p.payload.size() >= 9 && p.payload[0] == 0 && p.payload[1] == 0x71 && p.payload[8] == 0xC0 &&
            p.payload[7] == 1)
            out.emplace_back(p.payload.begin() + 9, p.payload.end());
    return out;
}

// START, CONTINUE and STOP of H.281 with their action byte.
constexpr uint8_t kStart = 0x01, kContinue = 0x02, kStop = 0x03;
constexpr uint8_t kTiltUp = 0x30, kPanLeft = 0x80, kPanRight = 0xC0, kTiltDown = 0x20;

// A 320 by 568 phone screen (scale 1) with the sub-menus on it, placed as the
// in-call screen places them, over a call on line 0.
class InCallPadTest : public ::testing::Test {
protected:
    void SetUp() override {
        MainLoop::setMain(&loop);
        OsInfo::setResourceFolder(VORLIX_PROJECT_APPDATA);
        CustomizationManager::resetSharedManager(VORLIX_PROJECT_APPDATA);
        CameraManager::resetSharedCameraManager();
        window = std::make_shared<UIWindow>(CGRect(0, 0, 320, 568));
        screen = std::make_shared<UIView>(window->bounds());
        window->addSubview(screen);
        touches = std::make_unique<UITouchInjector>(window.get());
        ASSERT_TRUE(engine.ok);
    }
    void TearDown() override {
        for (auto* m : menus) m->uninit();
        fecc.reset();
        keypad.reset();
        h239.reset();
        if (peer) {
            peer->setListener(nullptr);
            peer->setState(TlcMedium::IDLE);
        }
        peer.reset();
        peerCall.reset();
        if (call) {
            call.reset();
            EXPECT_TRUE(engine.hangUp());
        }
        touches.reset();
        window.reset();
        loop.runUntilIdle();
        CameraManager::resetSharedCameraManager();
        MainLoop::setMain(nullptr);
        OsInfo::setResourceFolder("");
    }

    template <class Menu>
    std::unique_ptr<Menu> make(VorlixCore* core) {
        auto m = std::make_unique<Menu>(screen.get(), core);
        m->updatePosition(screen->frame());
        menus.push_back(m.get());
        return m;
    }
    void makeMenus(bool withCore = true) {
        VorlixCore* core = withCore ? &engine.core() : nullptr;
        fecc = make<InCall_FeccMenu>(core);
        keypad = make<InCall_KeypadMenu>(core);
        h239 = make<InCall_H239Menu>(core);
    }
    void setConnected(bool connected) {
        for (auto* m : menus) m->setCallConnected(connected);
    }

    // A call on line 0 whose H.224 channel reaches a peer on loopback.
    void placeCallWithCameraControl() {
        engine.change([](VorlixCfgParams& p) {
            p.capClassesRxEnabled = p.capClassesRxPreference = -1;
            p.capClassesTxEnabled = p.capClassesTxPreference = -1;
            p.enableH224 = p.useH224 = true;
        });
        engine.endpoint()->callMediumFactory = [](tlctest::TestCall* c, int type) {
            return UniRef<TlcMedium>(new ProposalMedium(c, type));
        };
        call = engine.place();
        ASSERT_TRUE(call);
        ASSERT_TRUE(waitFor([&] { return controller() && controller()->getMediumHandlerH224(); }));
        peerCall = UniRef<tlctest::TestCall>(new tlctest::TestCall(engine.endpoint()));
        peer = UniRef<tlctest::TestMedium>(new tlctest::TestMedium(peerCall.get(), TlcMedium::H224));
        peer->setListener(&keeper);
        auto* m = static_cast<tlctest::TestMedium*>(call->getMedium(TlcMedium::H224).get());
        const int pm = TlcMediumUdp::getLocalRtpPort(m->getSession().get());
        const int pp = TlcMediumUdp::getLocalRtpPort(peer->getSession().get());
        ASSERT_GT(pm, 0);
        ASSERT_GT(pp, 0);
        peer->setRtpAddresses(RtpSession::CTX_SIGNALING, INADDR_LOOPBACK, pm, INADDR_LOOPBACK, pm + 1, pm + 1, false);
        peer->setDirection(TLC_MEDIUM_DIR_RXTX);
        m->setRtpAddresses(RtpSession::CTX_SIGNALING, INADDR_LOOPBACK, pp, INADDR_LOOPBACK, pp + 1, pp + 1, false);
        m->setDirection(TLC_MEDIUM_DIR_RXTX);
        // The handler's opening exchange (client list and capabilities).
        ASSERT_TRUE(waitFor([&] { return keeper.count() >= 3; }));
        keeper.clear();
    }
    void placePlainCall() {
        call = engine.place();
        ASSERT_TRUE(call);
    }
    UniRef<CallHandler> controller() { return engine.core().getCallHandler(0); }
    int feccAction() {
        UniRef<CallHandler> c = controller();
        return c ? c->getFeccAction() : -1;
    }
    std::vector<Bytes> h281() { return h281Of(keeper.seen()); }
    // Waits for the last H.281 message to be msg.
    bool lastH281Is(const Bytes& msg) {
        return waitFor([&] {
            auto all = h281();
            return !all.empty() && all.back() == msg;
        });
    }

    // The middle of a sub-menu's button in screen points.
    static CGPoint centreOf(const InCall_BaseMenu& menu, CGPoint inMenu) {
        const CGRect f = menu.view()->frame();
        return {f.x() + inMenu.x + 25, f.y() + inMenu.y + 25};
    }
    static CGPoint padKey(const InCall_FeccMenu& m, int code) {
        return centreOf(m, InCall_FeccMenu::keyForCode(code)->position);
    }
    static CGPoint keypadKey(const InCall_KeypadMenu& m, int code) {
        for (const auto& k : InCall_KeypadMenu::keys())
            if (k.code == code) return centreOf(m, k.position);
        return {};
    }

    MainLoop loop{MainLoop::Clock::VIRTUAL};
    LogCapture trace{"CallTrace"};
    CallEngine engine;
    std::shared_ptr<UIWindow> window;
    std::shared_ptr<UIView> screen;
    std::unique_ptr<UITouchInjector> touches;
    std::vector<InCall_BaseMenu*> menus;
    std::unique_ptr<InCall_FeccMenu> fecc;
    std::unique_ptr<InCall_KeypadMenu> keypad;
    std::unique_ptr<InCall_H239Menu> h239;
    UniRef<tlctest::TestCall> call;
    UniRef<tlctest::TestCall> peerCall;
    UniRef<tlctest::TestMedium> peer;
    RtpKeeper keeper;
};

TEST_F(InCallPadTest, HoldingUpStartsOnceReleaseStopsAndTheArrowFlashes140Ms) {
    placeCallWithCameraControl();
    makeMenus();
    setConnected(true);
    fecc->show();
    // The pad sits in the bottom right corner, the arrow in the middle.
    EXPECT_EQ(fecc->view()->frame(), CGRect(120, 468, 200, 100));
    EXPECT_EQ(fecc->shapeViewWrapped()->view()->frame(), CGRect(60, 184, 200, 200));
    EXPECT_EQ(fecc->shapeViewWrapped()->view()->alpha(), 0.0);

    const int finger = touches->begin(padKey(*fecc, 14));
    EXPECT_EQ(feccAction(), 4);
    EXPECT_EQ(fecc->shapeView()->shape(), PolygonView::kPlain);
    EXPECT_EQ(fecc->shapeView()->direction(), PolygonView::kUp);
    EXPECT_EQ(fecc->shapeViewWrapped()->view()->alpha(), 1.0);
    loop.runFor(139);
    EXPECT_EQ(fecc->shapeViewWrapped()->view()->alpha(), 1.0);
    loop.runFor(1);
    EXPECT_EQ(fecc->shapeViewWrapped()->view()->alpha(), 0.0) << "hidden while the button is still held";
    // The engine keeps the movement going while the finger stays down.
    ASSERT_TRUE(waitFor([&] { return h281().size() >= 3; }));
    EXPECT_EQ(feccAction(), 4);

    touches->end(finger);
    EXPECT_EQ(feccAction(), 0);
    ASSERT_TRUE(lastH281Is({kStop, kTiltUp}));
    const auto sent = h281();
    EXPECT_EQ(sent.front(), (Bytes{kStart, kTiltUp, 0x09}));
    EXPECT_EQ(std::count_if(sent.begin(), sent.end(), [](const Bytes& b) { return b[0] == kStart; }), 1);
    for (size_t i = 1; i + 1 < sent.size(); ++i) EXPECT_EQ(sent[i], (Bytes{kContinue, kTiltUp})) << i;
    EXPECT_EQ(fecc->shapeViewWrapped()->view()->alpha(), 0.0) << "a release does not flash";
}

TEST_F(InCallPadTest, SwipesMoveTheCameraForHalfASecond) {
    placeCallWithCameraControl();
    makeMenus();
    setConnected(true);
    struct Case {
        double x, y;
        int action;  // 0: no swipe
        uint8_t byte;
    };
    const Case cases[] = {
        {-130, 20, 1, kPanLeft},  {-130, 30, 0, 0},         {130, -25, 2, kPanRight}, {119, 0, 0, 0},
        {0, 120, 3, kTiltDown},   {-25, -140, 4, kTiltUp},  {130, 130, 0, 0},         {26, 120, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << " by " << c.y);
        keeper.clear();
        EXPECT_EQ(fecc->swipeOnX(c.x, c.y), c.action != 0);
        EXPECT_EQ(feccAction(), c.action);
        if (!c.action) continue;
        EXPECT_EQ(fecc->shapeViewWrapped()->view()->alpha(), 1.0) << "the swipe's touch-down flashes the arrow";
        loop.runFor(499);
        EXPECT_EQ(feccAction(), c.action);
        loop.runFor(1);
        EXPECT_EQ(feccAction(), 0);
        ASSERT_TRUE(lastH281Is({kStop, c.byte}));
        EXPECT_EQ(h281().front(), (Bytes{kStart, c.byte, 0x09}));
    }
}

TEST_F(InCallPadTest, ThePadActsOnlyOnItsOwnCodesAndOnlyWhileConnected) {
    placeCallWithCameraControl();
    makeMenus();
    fecc->show();

    // Not connected: a press neither moves nor flashes; a swipe still posts
    // its touch-down and sends its stop, which the engine has nothing to end.
    const int finger = touches->begin(padKey(*fecc, 19));
    EXPECT_EQ(feccAction(), 0);
    EXPECT_EQ(fecc->shapeViewWrapped()->view()->alpha(), 0.0);
    touches->end(finger);
    int began = 0;
    NotificationCenter::defaultCenter().addObserver(this, InCall_Button::kNotificationInCallBegan, nullptr,
                                                    [&](const Notification&) { ++began; });
    EXPECT_TRUE(fecc->swipeOnX(-130, 0));
    EXPECT_EQ(began, 1);
    loop.runFor(500);
    NotificationCenter::defaultCenter().removeObserver(this);
    ASSERT_TRUE(waitFor([&] { return !h281().empty(); }));
    EXPECT_EQ(h281(), (std::vector<Bytes>{{kStop, 0x00}}));
    EXPECT_EQ(feccAction(), 0);

    // Connected: a keypad key and a main-menu notification leave the pad
    // and its arrow as they were.
    setConnected(true);
    fecc->hide();
    keypad->show();
    touches->tap(keypadKey(*keypad, 5));
    auto mainButton = InCall_Button::withImage({0, 0}, "appdata/media/incall_keypad", 24, {50, 50});
    NotificationCenter::defaultCenter().post(InCall_Button::kNotificationInCallBegan, mainButton.get());
    EXPECT_EQ(feccAction(), 0);
    EXPECT_EQ(fecc->shapeViewWrapped()->view()->alpha(), 0.0);
    EXPECT_EQ(fecc->shapeView()->shape(), PolygonView::kPlain);
    EXPECT_EQ(fecc->shapeView()->direction(), PolygonView::kUp);
}

// Pixels of a rendered screen (scale 1).
class Png {
public:
    explicit Png(const std::string& path) : m_surface(cairo_image_surface_create_from_png(path.c_str())) {}
    ~Png() { cairo_surface_destroy(m_surface); }
    bool ok() const { return cairo_surface_status(m_surface) == CAIRO_STATUS_SUCCESS; }
    int width() const { return cairo_image_surface_get_width(m_surface); }
    // Red, green, blue of a pixel, 0..255 (the screen is opaque).
    std::array<int, 3> rgb(int x, int y) const {
        const uint32_t p = *reinterpret_cast<const uint32_t*>(cairo_image_surface_get_data(m_surface) +
                                                             y * cairo_image_surface_get_stride(m_surface) + x * 4);
        return {int((p >> 16) & 0xFF), int((p >> 8) & 0xFF), int(p & 0xFF)};
    }
    bool white(int x, int y) const { return rgb(x, y)[0] > 230 && rgb(x, y)[1] > 230; }
    bool black(int x, int y) const { return rgb(x, y)[0] < 25 && rgb(x, y)[1] < 25; }
    // Middle greys: the initial's colour over the white arrow.
    bool grey(int x, int y) const { return rgb(x, y)[0] > 25 && rgb(x, y)[0] < 160; }

    // The bounding box of the pixels in [x0, x1) by [y0, y1) that pass.
    template <class Pred>
    CGRect box(int x0, int y0, int x1, int y1, Pred pass) const {
        int l = x1, t = y1, r = x0 - 1, b = y0 - 1;
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x)
                if (pass(x, y)) {
                    l = std::min(l, x);
                    r = std::max(r, x);
                    t = std::min(t, y);
                    b = std::max(b, y);
                }
        return r < l ? CGRect() : CGRect(l, t, r - l + 1, b - t + 1);
    }

private:
    cairo_surface_t* m_surface;
};

TEST_F(InCallPadTest, ZoomOutFlashesTheFlaredArrowPointingDownWithZAndMinus) {
    placeCallWithCameraControl();
    makeMenus();
    setConnected(true);
    fecc->show();
    const int finger = touches->begin(padKey(*fecc, 19));
    EXPECT_EQ(feccAction(), 6);

    TempDir dir;
    const std::string path = dir / "zoomout.png";
    UIRenderer renderer(window.get(), 1);
    ASSERT_TRUE(renderer.writePNG(path));
    touches->end(finger);
    Png png(path);
    ASSERT_TRUE(png.ok());
    ASSERT_EQ(png.width(), 320);

    // The arrow's centre on the screen and its unit (a tenth of 200 points).
    const int cx = 160, cy = 284, g = 20;
    auto at = [&](double ux, double uy) { return std::pair<int, int>(int(cx + ux * g), int(cy + uy * g)); };
    auto isWhite = [&](double ux, double uy) { auto [x, y] = at(ux, uy); return png.white(x, y); };
    auto isBlack = [&](double ux, double uy) { auto [x, y] = at(ux, uy); return png.black(x, y); };
    // Tip below, the flared tail's wide edge above: a down arrow.
    EXPECT_TRUE(isWhite(0, 3.6));
    EXPECT_TRUE(isBlack(0, 4.2));
    EXPECT_TRUE(isBlack(0, -3.8)) << "an up arrow would have its tip here";
    // The flare: the tail's corners reach 3.3 units out (a block arrow's
    // tail is 2 wide each side) and it narrows toward the head.
    EXPECT_TRUE(isWhite(-3.2, -3.3));
    EXPECT_TRUE(isWhite(3.2, -3.3));
    EXPECT_TRUE(isBlack(3, 0));
    EXPECT_TRUE(isBlack(-3, 0));

    // "Z" in grey on the arrow: a full-width bar at the top and the bottom.
    // (The box keeps clear of the arrow's edges, whose smoothing is grey too.)
    const CGRect z = png.box(cx - int(1.3 * g), cy - 2 * g, cx + int(1.3 * g), cy + int(0.8 * g), [&](int x, int y) { return png.grey(x, y); });
    ASSERT_FALSE(z.isEmpty());
    EXPECT_GT(z.height(), 0.9 * g);
    for (int row : {int(z.y()), int(z.maxY()) - 1}) {
        const CGRect bar = png.box(int(z.x()), row, int(z.maxX()), row + 1, [&](int x, int y) { return png.grey(x, y); });
        EXPECT_GT(bar.width(), 0.6 * z.width()) << "row " << row;
    }
    // "-" in white beside the head, at (3, 3) units: a short flat bar.
    const CGRect sign =
        png.box(cx + int(2.7 * g), cy + int(1.5 * g), cx + 5 * g, cy + int(3.5 * g), [&](int x, int y) { return png.white(x, y); });
    ASSERT_FALSE(sign.isEmpty());
    EXPECT_GE(sign.x(), cx + 3 * g);
    EXPECT_LT(sign.height() * 2, sign.width()) << "a plus would be as high as wide";
}

TEST(PolygonViewDrawing, EachDirectionPointsWhereItSays) {
    // Inside the head and beside the tail, turned by the direction: a wrong
    // turn fills the second and leaves the first empty.
    struct Case {
        int direction;
        double dx, dy;  // unit vector on the screen
    } cases[] = {{PolygonView::kDown, 0, 1}, {PolygonView::kRight, 1, 0}, {PolygonView::kUp, 0, -1},
                 {PolygonView::kLeft, -1, 0}};
    const int s = 100, g = 10;
    for (const Case& c : cases) {
        cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, s, s);
        cairo_t* cr = cairo_create(surface);
        PolygonView::drawArrow(cr, s, PolygonView::kPlain, c.direction, Color{0, 0, 0, 1}, Color{1, 1, 1, 1});
        cairo_destroy(cr);
        cairo_surface_flush(surface);
        auto alphaAt = [&](double along, double across) {
            // along the direction, across it (clockwise on the screen)
            const int x = int(s / 2 + (along * c.dx - across * c.dy) * g);
            const int y = int(s / 2 + (along * c.dy + across * c.dx) * g);
            const uint32_t p = *reinterpret_cast<uint32_t*>(cairo_image_surface_get_data(surface) +
                                                           y * cairo_image_surface_get_stride(surface) + x * 4);
            return p >> 24;
        };
        EXPECT_EQ(alphaAt(1.5, 3), 255u) << c.direction;
        EXPECT_EQ(alphaAt(-2, 3), 0u) << c.direction;
        EXPECT_EQ(alphaAt(3.5, 0), 255u) << c.direction;
        EXPECT_EQ(alphaAt(-3.5, 0), 255u) << c.direction;
        cairo_surface_destroy(surface);
    }
    EXPECT_TRUE(PolygonView::outline(3, 100).empty()) << "an unknown shape draws nothing";
}

TEST_F(InCallPadTest, KeysSendTheirDigitAndFlashItWhileConnected) {
    placePlainCall();
    makeMenus();
    keypad->show();
    const std::string name = controller()->getLogName().c_str();
    UILabel* label = keypad->feedbackLabel();
    EXPECT_EQ(keypad->view()->frame(), CGRect(170, 368, 150, 200));
    EXPECT_EQ(keypad->feedbackView()->view()->frame(), CGRect(60, 184, 200, 200));

    // Not connected: nothing sent, nothing shown.
    touches->tap(keypadKey(*keypad, 5));
    EXPECT_FALSE(trace.appender().contains("dtmf"));
    EXPECT_EQ(keypad->feedbackView()->view()->alpha(), 0.0);
    EXPECT_EQ(label->text(), "");

    setConnected(true);
    for (auto [code, digit] : {std::pair{5, "5"}, std::pair{10, "#"}, std::pair{11, "*"}, std::pair{0, "0"}}) {
        SCOPED_TRACE(digit);
        trace.appender().clear();
        const int finger = touches->begin(keypadKey(*keypad, code));
        EXPECT_FALSE(trace.appender().contains("dtmf")) << "the digit goes on release";
        touches->end(finger);
        EXPECT_TRUE(trace.appender().contains(name + ": Sending in-band dtmf tone: \"" + digit + "\""));
        EXPECT_EQ(label->text(), digit);
        EXPECT_EQ(keypad->feedbackView()->view()->alpha(), 1.0);
        loop.runFor(139);
        EXPECT_EQ(keypad->feedbackView()->view()->alpha(), 1.0);
        loop.runFor(1);
        EXPECT_EQ(keypad->feedbackView()->view()->alpha(), 0.0);
    }
    // A camera-pad code is not the keypad's.
    trace.appender().clear();
    auto padButton = InCall_Button::withImage({0, 0}, "appdata/media/incall_dpad_arrow_up", 14, {50, 50});
    NotificationCenter::defaultCenter().post(InCall_Button::kNotificationInCall, padButton.get());
    EXPECT_FALSE(trace.appender().contains("dtmf"));
}

TEST_F(InCallPadTest, PresentationButtonFollowsThePresentationAndSwitchesTheMainArea) {
    // Through the main menu, whose stream questions the screen asks.
    auto mainMenu = std::make_unique<InCall_MainMenu>(screen.get(), &engine.core());
    mainMenu->updatePosition(screen->frame());
    menus.push_back(mainMenu.get());
    mainMenu->setCallConnected(true);
    UIView* button = mainMenu->h239Menu()->view();
    EXPECT_EQ(button->frame(), CGRect(0, 0, 50, 50));
    EXPECT_TRUE(button->isHidden());
    EXPECT_DOUBLE_EQ(button->alpha(), 0.65);
    EXPECT_TRUE(mainMenu->isRemoteShown());
    EXPECT_FALSE(mainMenu->isPresentationShown());
    auto post = [](bool state) {
        NotificationCenter::defaultCenter().post(iosOGLViewControllerJSONListener::kPresentationStateNotification,
                                                 nullptr, {{iosOGLViewControllerJSONListener::kStateKey, state}});
    };

    // The start, as the JSON listener posts it from the event pump's thread.
    std::thread([&] { post(true); }).join();
    EXPECT_TRUE(button->isHidden()) << "applied on the main loop";
    loop.runUntilIdle();
    EXPECT_FALSE(button->isHidden());
    EXPECT_TRUE(mainMenu->isPresentationShown());
    EXPECT_FALSE(mainMenu->isRemoteShown());

    // No line has a call: the press changes nothing.
    touches->tap({25, 25});
    EXPECT_TRUE(mainMenu->isPresentationShown());

    placePlainCall();
    touches->tap({25, 25});
    EXPECT_FALSE(mainMenu->isPresentationShown()) << "back to the far end's video";
    EXPECT_TRUE(mainMenu->isRemoteShown());
    touches->tap({25, 25});
    EXPECT_TRUE(mainMenu->isPresentationShown());

    // A reset hides the button and leaves the main area as it is.
    mainMenu->h239Menu()->resetState();
    EXPECT_TRUE(button->isHidden());
    EXPECT_TRUE(mainMenu->isPresentationShown());
    // The end hides the button and returns to the far end's video.
    post(true);
    post(false);
    EXPECT_TRUE(button->isHidden());
    EXPECT_FALSE(mainMenu->isPresentationShown());
    EXPECT_TRUE(mainMenu->isRemoteShown());
    // Without the state the notification means nothing.
    post(true);
    NotificationCenter::defaultCenter().post(iosOGLViewControllerJSONListener::kPresentationStateNotification);
    EXPECT_TRUE(mainMenu->isPresentationShown());

    mainMenu->uninit();
    menus.pop_back();
}

TEST_F(InCallPadTest, WithoutACoreNothingIsSentAndUninitStopsAPendingSwipe) {
    LogCapture menuLog{InCall_BaseMenu::kLogCategory};
    makeMenus(false);
    setConnected(true);
    fecc->show();
    touches->tap(padKey(*fecc, 14));
    EXPECT_TRUE(menuLog.appender().contains("VorlixCore is null, exiting inCallHandlerBegan"));
    EXPECT_EQ(fecc->shapeViewWrapped()->view()->alpha(), 0.0);
    keypad->show();
    menuLog.appender().clear();
    touches->tap(keypadKey(*keypad, 1));
    EXPECT_TRUE(menuLog.appender().contains("VorlixCore is null, exiting inCallHandler"));
    EXPECT_EQ(keypad->feedbackLabel()->text(), "");

    // With a core: a swipe whose pad goes away stops the camera at once.
    for (auto* m : menus) m->uninit();
    menus.clear();
    placeCallWithCameraControl();
    fecc = make<InCall_FeccMenu>(&engine.core());
    fecc->setCallConnected(true);
    ASSERT_TRUE(fecc->swipeOnX(0, -130));
    EXPECT_EQ(feccAction(), 4);
    fecc->uninit();
    EXPECT_EQ(feccAction(), 0);
    ASSERT_TRUE(lastH281Is({kStop, kTiltUp}));
    loop.runFor(1000);
    fecc.reset();
    menus.clear();
}

}  // namespace
