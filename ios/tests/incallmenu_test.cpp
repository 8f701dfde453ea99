// The in-call menus: the placement rule, the external menu's answers from
// the stream-position table, and the main menu driven by real touches on
// its buttons on the main loop's virtual clock, first without a core and
// then over a running engine for the actions that reach it.
#include "ios/incall/InCall_MainMenu.h"

#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/platform/OsInfo.h"
#include "base/tests/support/LogCapture.h"
#include "base/tests/support/TestPorts.h"
#include "base/tests/support/Wait.h"
#include "engine/core/VorlixCore.h"
#include "ios/devices/CameraManager.h"
#include "ios/incall/InCall_Button.h"
#include "ios/incall/InCall_FeccMenu.h"
#include "ios/incall/InCall_KeypadMenu.h"
#include "ios/composer/VideoStreamPositions.h"
#include "ios/platform/MainLoop.h"
#include "ios/platform/NotificationCenter.h"
#include "ios/platform/ui/UITouchInjector.h"
#include "ios/platform/ui/UIView.h"
#include "jsonapi/tests/support/CommandSession.h"
#include "jsonapi/tests/support/EventLog.h"
#include "jsonapi/tests/support/RecordingListener.h"
#include "net/tests/support/sipp_support.h"
#include "net/tests/support/tls_support.h"
#include "sip/tests/support/SipStack.h"

using namespace sip_test;

namespace {

using B = InCall_Button;
using M = InCall_MainMenu;

TEST(InCallPlacement, RuleGivesFrameInContainer) {
    struct Case {
        CGRect rule;
        CGSize container;
        CGRect expected;
    };
    const Case cases[] = {
        // centred bar along the bottom edge
        {{M::kCentred, 50, 300, 50}, {768, 1024}, {234, 974, 300, 50}},
        {{M::kCentred, 50, 300, 50}, {320, 480}, {10, 430, 300, 50}},
        // an odd remainder keeps its half point
        {{M::kCentred, M::kCentred, 201, 200}, {320, 568}, {59.5, 184, 201, 200}},
        // positive: distance of the left / top edge from the far edge
        {{200, 100, 200, 100}, {1024, 768}, {824, 668, 200, 100}},
        // zero or negative: distance from the near edge, whole points
        {{0, 0, 50, 50}, {768, 1024}, {0, 0, 50, 50}},
        {{-10.7, -3.2, 50, 50}, {768, 1024}, {10, 3, 50, 50}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(InCall_BaseMenu::placedFrame(c.rule, CGRect({0, 0}, c.container)), c.expected)
            << c.rule.x() << "," << c.rule.y() << " in " << c.container.width << "x" << c.container.height;
    }

    // Through a menu: the frame at setView stays the rule across rotations.
    InCall_BaseMenu menu;
    menu.setView(std::make_shared<UIView>(CGRect(150, 200, 150, 200)));
    menu.updatePosition({0, 0, 320, 480});
    EXPECT_EQ(menu.view()->frame(), CGRect(170, 280, 150, 200));
    menu.updatePosition({0, 0, 480, 320});
    EXPECT_EQ(menu.view()->frame(), CGRect(330, 120, 150, 200));
    menu.hide();
    EXPECT_EQ(menu.view()->alpha(), 0);
    menu.show();
    EXPECT_EQ(menu.view()->alpha(), 1);
    menu.uninit();
    EXPECT_EQ(menu.view(), nullptr);
}

TEST(InCallExternalMenu, AnswersFromTheStreamPositionTable) {
    StreamPosition* table = VideoStreamPositions::getInstance();
    InCall_ExternalMenu menu;
    // No record in force: every picture shown.
    EXPECT_TRUE(menu.isPIPShown());
    EXPECT_TRUE(menu.isRemoteShown());
    EXPECT_TRUE(menu.isPresentationShown());
    EXPECT_TRUE(menu.swipeOnX(0, 0));

    // A record in force answers with its shown flag, each for its picture.
    table[VideoStreamPositions::REMOTE].enabled = true;
    table[VideoStreamPositions::PRESENTATION].enabled = true;
    table[VideoStreamPositions::PRESENTATION].shown = true;
    EXPECT_TRUE(menu.isPIPShown());
    EXPECT_FALSE(menu.isRemoteShown());
    EXPECT_TRUE(menu.isPresentationShown());
    for (int r = 0; r < VideoStreamPositions::kRecords; ++r) table[r] = StreamPosition();
}

// A screen of 768 x 1024 with the main menu in it, on the virtual clock.
class MainMenuTest : public ::testing::Test {
protected:
    void SetUp() override {
        MainLoop::setMain(&loop);
        OsInfo::setResourceFolder(VORLIX_PROJECT_APPDATA);
        CameraManager::resetSharedCameraManager();
        root = std::make_shared<UIView>(CGRect(0, 0, 768, 1024));
        touches = std::make_unique<UITouchInjector>(root.get());
        for (const char* name : {M::kMicMutedStatusNotification, M::kRequestInCallUIVisibilityNotification})
            NotificationCenter::defaultCenter().addObserver(this, name, nullptr, [this, name](const Notification& n) {
                const bool* v = n.info<bool>(M::kValueKey);
                posted.push_back(std::string(name) + (v ? (*v ? " true" : " false") : " none"));
            });
    }
    void TearDown() override {
        if (menu) menu->uninit();
        menu.reset();
        NotificationCenter::defaultCenter().removeObserver(this);
        touches.reset();
        root.reset();
        loop.runUntilIdle();
        CameraManager::resetSharedCameraManager();
        MainLoop::setMain(nullptr);
        OsInfo::setResourceFolder("");
    }

    void create(VorlixCore* core = nullptr) {
        menu = std::make_unique<M>(root.get(), core);
        menu->updatePosition(root->frame());
    }

    B* button(int code) {
        for (const auto& v : menu->view()->subviews()) {
            auto* b = dynamic_cast<B*>(v.get());
            if (b && b->NotificationCode() == code) return b;
        }
        return nullptr;
    }
    // A finger on the button, then lifted; the clock moves on so that the
    // next touch is a first tap again.
    void press(int code) {
        B* b = button(code);
        ASSERT_NE(b, nullptr) << code;
        ASSERT_EQ(touches->hitTest(b->convertPointToView({25, 25}, nullptr)), b) << code;
        touches->tap(b->convertPointToView({25, 25}, nullptr));
        loop.runFor(UITouchInjector::kMultiTapMs + 1);
    }
    // Alphas of the bar's buttons in code order 20, 23, 24, 25, 26, 27.
    std::vector<double> alphas() {
        std::vector<double> out;
        for (int code : {20, 23, 24, 25, 26, 27}) out.push_back(button(code)->alpha());
        return out;
    }
    std::vector<std::string> takePosted() { return std::exchange(posted, {}); }

    static constexpr const char* kMuted = "VORLIOS_MICMUTED_STATUS";
    static constexpr const char* kVisible = "VorliOS_CoreSDK_RequestInCallUIVisibility";
    const std::vector<double> kShown{1, 1, 1, 1, 1, 1};
    const std::vector<double> kHidden{0, 0, 0, 0, 0, 0};

    MainLoop loop{MainLoop::Clock::VIRTUAL};
    std::shared_ptr<UIView> root;
    std::unique_ptr<UITouchInjector> touches;
    std::unique_ptr<M> menu;
    std::vector<std::string> posted;
};

TEST_F(MainMenuTest, BuildsTheBarHiddenWithTheSubMenusAboveIt) {
    create();
    // The bar first, then the sub-menus' views in the parent.
    ASSERT_GE(root->subviews().size(), 4u);
    EXPECT_EQ(root->subviews().front().get(), menu->view());
    EXPECT_EQ(menu->view()->frame(), CGRect(234, 974, 300, 50));
    std::vector<std::pair<int, double>> bar;
    for (const auto& v : menu->view()->subviews())
        if (auto* b = dynamic_cast<B*>(v.get())) bar.emplace_back(b->NotificationCode(), b->frame().x());
    EXPECT_EQ(bar, (std::vector<std::pair<int, double>>{{20, 0}, {23, 50}, {24, 100}, {25, 150}, {26, 200}, {27, 250}}));
    EXPECT_EQ(menu->currentMenuStatus(), M::MENU_HIDDEN);
    EXPECT_EQ(alphas(), kHidden);
    EXPECT_EQ(menu->feccMenu()->view()->alpha(), 0);
    EXPECT_EQ(menu->keypadMenu()->view()->alpha(), 0);
    // Without a core: nothing posted, the microphone starts off, video out on.
    EXPECT_TRUE(takePosted().empty());
    EXPECT_FALSE(menu->micButton()->SwitchStatus());
    EXPECT_TRUE(button(B::CODE_VIDEO_OUT)->SwitchStatus());
    EXPECT_TRUE(button(B::CODE_VIDEO_OUT)->isEnabled());
    EXPECT_TRUE(button(B::CODE_PIP)->SwitchStatus());
    // Not connected: only the local picture.
    EXPECT_TRUE(menu->isPIPShown());
    EXPECT_FALSE(menu->isRemoteShown());
    EXPECT_FALSE(menu->isPresentationShown());
}

TEST_F(MainMenuTest, TapShowsTheButtonsWhichHideFiveSecondsAfterTheLastInteraction) {
    create();
    menu->setCallConnected(true);
    // The microphone starts muted without a core: it shows alone.
    EXPECT_EQ(alphas(), (std::vector<double>{0, 0, 0, 1, 0, 0}));
    EXPECT_TRUE(menu->isRemoteShown());
    takePosted();

    menu->notifyUserTap(2);  // a double tap is not a tap
    EXPECT_EQ(menu->currentMenuStatus(), M::MENU_HIDDEN);
    menu->notifyUserInteraction(nullptr);
    menu->notifyUserTap(1);
    EXPECT_EQ(menu->currentMenuStatus(), M::MENU_MAIN);
    EXPECT_EQ(alphas(), kShown);
    EXPECT_EQ(takePosted(), (std::vector<std::string>{std::string(kVisible) + " true"}));

    // A touch-down on a button is an interaction: the five seconds start
    // again from it.
    loop.runFor(3000);
    menu->frame();
    B* keypad = button(B::CODE_KEYPAD);
    const int finger = touches->begin(keypad->convertPointToView({25, 25}, nullptr));
    touches->cancel({finger});
    loop.runFor(5000);
    menu->frame();
    EXPECT_EQ(menu->currentMenuStatus(), M::MENU_MAIN);
    loop.runFor(1);
    menu->frame();
    EXPECT_EQ(menu->currentMenuStatus(), M::MENU_HIDDEN);
    EXPECT_EQ(alphas(), (std::vector<double>{0, 0, 0, 1, 0, 0}));
    EXPECT_EQ(takePosted(), (std::vector<std::string>{std::string(kVisible) + " false"}));

    // A tap while shown hides at once.
    menu->notifyUserTap(1);
    menu->notifyUserTap(1);
    EXPECT_EQ(menu->currentMenuStatus(), M::MENU_HIDDEN);
    EXPECT_EQ(takePosted(), (std::vector<std::string>{std::string(kVisible) + " true", std::string(kVisible) + " false"}));
}

TEST_F(MainMenuTest, PadAndKeypadStatesStayUntilATapWhichGivesStateZero) {
    create();
    menu->setCallConnected(true);
    struct Case {
        int state;
        double pad;
        double keypad;
    };
    for (const Case& c : {Case{M::MENU_FECC, 1, 0}, Case{M::MENU_KEYPAD, 0, 1}}) {
        menu->setMenuVisibility(c.state);
        EXPECT_EQ(menu->feccMenu()->view()->alpha(), c.pad) << c.state;
        EXPECT_EQ(menu->keypadMenu()->view()->alpha(), c.keypad) << c.state;
        EXPECT_EQ(button(B::CODE_DROP)->alpha(), 0) << c.state;
        // These never hide by themselves.
        loop.runFor(20000);
        menu->frame();
        EXPECT_EQ(menu->currentMenuStatus(), c.state);
        menu->notifyUserTap(1);
        EXPECT_EQ(menu->currentMenuStatus(), M::MENU_HIDDEN) << c.state;
        EXPECT_EQ(menu->feccMenu()->view()->alpha(), 0) << c.state;
        EXPECT_EQ(menu->keypadMenu()->view()->alpha(), 0) << c.state;
        EXPECT_EQ(button(B::CODE_DROP)->alpha(), 0) << c.state;
    }
    // Another value is kept as the state and changes nothing.
    menu->setMenuVisibility(M::MENU_MAIN);
    menu->setMenuVisibility(7);
    EXPECT_EQ(menu->currentMenuStatus(), 7);
    EXPECT_EQ(alphas(), kShown);

    // Not connected, a tap only hides.
    menu->setCallConnected(false);
    menu->notifyUserTap(1);
    EXPECT_EQ(menu->currentMenuStatus(), M::MENU_HIDDEN);
    menu->notifyUserTap(1);
    EXPECT_EQ(menu->currentMenuStatus(), M::MENU_HIDDEN);
    EXPECT_EQ(alphas(), kHidden);
}

TEST_F(MainMenuTest, ButtonsWithoutACoreOnlyWarn) {
    LogCapture log(InCall_BaseMenu::kLogCategory);
    create();
    menu->setCallConnected(true);
    menu->setMenuVisibility(M::MENU_MAIN);
    press(B::CODE_KEYPAD);
    EXPECT_EQ(menu->currentMenuStatus(), M::MENU_MAIN);
    EXPECT_TRUE(log.appender().contains("VorlixCore is null, exiting inCallHandler"));
}

// The same screen over a running engine on 127.0.0.1.
class MainMenuEngineTest : public MainMenuTest {
protected:
    void TearDown() override {
        MainMenuTest::TearDown();
        fe.reset();
    }

    // The engine up to "initCompleted" with extra configuration lines.
    void startEngine(const std::string& cfgLines) {
        fe = std::make_unique<VorlixCoreJSON>(1, "Vorlix", nullptr);
        writeLoopbackSipCfg(root_, *fe, vorlix_test::reservePorts(1));
        const std::string cfg(fe->getCore()->getFile(VorlixCore::FILE_MAIN_CFG).getFullPath().c_str());
        std::ofstream(cfg, std::ios::app) << cfgLines;
        fe->registerListener(listener.get());
        ASSERT_TRUE(fe->start(0, nullptr));
        ASSERT_TRUE(listener->got.waitFor(1));
        ASSERT_TRUE(fe->getCore()->setUserSettings(UserSettingsParams()));
        fe->initialize();
        ASSERT_FALSE(waitEventText(*listener, "applicationNotification", {R"("initCompleted")"}).empty());
    }
    VorlixCore* core() { return fe->getCore(); }
    // The "micMuted" values of the engine's mute events so far.
    std::vector<std::string> muteEvents() {
        std::vector<std::string> out;
        for (const std::string& e : eventTexts(*listener))
            if (e.find("micMutedNotification") != std::string::npos)
                out.push_back(e.find(R"("micMuted":true)") != std::string::npos ? "true" : "false");
        return out;
    }

    EngineRoot root_;
    std::unique_ptr<VorlixCoreJSON> fe;
    UniRef<RecordingListener> listener{new RecordingListener};
};

TEST_F(MainMenuEngineTest, MicrophonePressMutesAndStaysVisible) {
    startEngine("");
    create(core());
    // The core's default (not muted) is posted; the microphone starts on.
    EXPECT_EQ(takePosted(), (std::vector<std::string>{std::string(kMuted) + " false"}));
    EXPECT_TRUE(menu->micButton()->SwitchStatus());
    EXPECT_EQ(core()->getCameraPrivacyMode(), 0);

    menu->setCallConnected(true);
    menu->notifyUserTap(1);
    takePosted();
    const size_t mutesBefore = muteEvents().size();
    press(B::CODE_MIC);
    EXPECT_FALSE(menu->micButton()->SwitchStatus());
    EXPECT_EQ(takePosted(),
              (std::vector<std::string>{std::string(kMuted) + " true", std::string(kVisible) + " false"}));
    EXPECT_TRUE(waitFor([&] {
        const auto m = muteEvents();
        return m.size() > mutesBefore && m.back() == "true";
    })) << ::testing::PrintToString(muteEvents());
    EXPECT_EQ(menu->currentMenuStatus(), M::MENU_HIDDEN);
    EXPECT_EQ(alphas(), (std::vector<double>{0, 0, 0, 1, 0, 0}));
    // Still visible after the auto-hide time.
    loop.runFor(10000);
    menu->frame();
    EXPECT_EQ(alphas(), (std::vector<double>{0, 0, 0, 1, 0, 0}));

    // Video out off is camera privacy; the picture-in-picture button hides
    // the local picture; neither changes the state.
    menu->notifyUserTap(1);
    press(B::CODE_VIDEO_OUT);
    EXPECT_EQ(core()->getCameraPrivacyMode(), 1);
    press(B::CODE_PIP);
    EXPECT_FALSE(menu->isPIPShown());
    EXPECT_EQ(menu->currentMenuStatus(), M::MENU_MAIN);
    press(B::CODE_FECC_PAD);
    EXPECT_EQ(menu->currentMenuStatus(), M::MENU_FECC);
    menu->notifyUserTap(1);
    menu->notifyUserTap(1);
    press(B::CODE_KEYPAD);
    EXPECT_EQ(menu->currentMenuStatus(), M::MENU_KEYPAD);
}

TEST_F(MainMenuEngineTest, CallEndRestoresTheDefaultsAndTheDefaultMute) {
    startEngine("micDefaultMutedOnCall = 1\n");
    create(core());
    EXPECT_EQ(takePosted(), (std::vector<std::string>{std::string(kMuted) + " true"}));
    EXPECT_FALSE(menu->micButton()->SwitchStatus());

    menu->setCallConnected(true);
    menu->notifyUserTap(1);
    press(B::CODE_MIC);  // unmute
    EXPECT_TRUE(menu->micButton()->SwitchStatus());
    menu->notifyUserTap(1);
    press(B::CODE_PIP);
    press(B::CODE_VIDEO_OUT);
    EXPECT_FALSE(button(B::CODE_PIP)->SwitchStatus());
    EXPECT_EQ(core()->getCameraPrivacyMode(), 1);
    takePosted();
    const size_t mutesBefore = muteEvents().size();

    menu->setCallConnected(false);
    EXPECT_EQ(takePosted(), (std::vector<std::string>{std::string(kVisible) + " true"}));
    EXPECT_TRUE(button(B::CODE_PIP)->SwitchStatus());
    EXPECT_TRUE(button(B::CODE_VIDEO_OUT)->SwitchStatus());
    EXPECT_TRUE(menu->isPIPShown());
    EXPECT_EQ(core()->getCameraPrivacyMode(), 0);
    // The default mute goes to the media manager again; the muted
    // microphone is left in sight.
    EXPECT_FALSE(menu->micButton()->SwitchStatus());
    EXPECT_TRUE(waitFor([&] {
        const auto m = muteEvents();
        return m.size() > mutesBefore && m.back() == "true";
    })) << ::testing::PrintToString(muteEvents());
    EXPECT_EQ(alphas(), (std::vector<double>{0, 0, 0, 1, 0, 0}));
    EXPECT_FALSE(menu->isRemoteShown());
}

TEST_F(MainMenuEngineTest, HiddenLayoutOrVirtualCameraStartWithoutPictureInPicture) {
    startEngine("inCallLayoutConfiguration = hidden\n");
    struct Case {
        bool virtualCamera;
        bool videoOutEnabled;
        int privacy;
    };
    for (const Case& c : {Case{false, true, 0}, Case{true, false, 1}}) {
        if (c.virtualCamera) {
            ASSERT_TRUE(CameraManager::sharedCameraManager()->chooseCamera(CameraManager::kVirtualCameraName));
        }
        create(core());
        EXPECT_FALSE(button(B::CODE_PIP)->SwitchStatus()) << c.virtualCamera;
        EXPECT_EQ(button(B::CODE_VIDEO_OUT)->isEnabled(), c.videoOutEnabled) << c.virtualCamera;
        EXPECT_EQ(button(B::CODE_VIDEO_OUT)->SwitchStatus(), c.videoOutEnabled) << c.virtualCamera;
        EXPECT_EQ(core()->getCameraPrivacyMode(), c.privacy) << c.virtualCamera;
        menu->setCallConnected(true);
        EXPECT_FALSE(menu->isPIPShown()) << c.virtualCamera;
        menu->uninit();
        menu.reset();
        root = std::make_shared<UIView>(CGRect(0, 0, 768, 1024));
        touches = std::make_unique<UITouchInjector>(root.get());
    }

    // A refresh after the settings changed re-reads them: both buttons
    // take the new defaults.
    CameraManager::resetSharedCameraManager();
    create(core());
    EXPECT_FALSE(button(B::CODE_PIP)->SwitchStatus());
    EXPECT_TRUE(menu->micButton()->SwitchStatus());
    VorlixCfgParams p = core()->getCfgParams();
    p.inCallLayoutConfiguration = "";
    p.micDefaultMutedOnCall = true;
    ASSERT_EQ(core()->setCfgParams(p, true, true, true), 0);
    const size_t mutesBefore = muteEvents().size();
    NotificationCenter::defaultCenter().post(M::kRequestRefreshViewCoreSettingsNotification);
    EXPECT_TRUE(button(B::CODE_PIP)->SwitchStatus());
    EXPECT_FALSE(menu->micButton()->SwitchStatus());
    // It does not touch the media manager.
    EXPECT_EQ(muteEvents().size(), mutesBefore);
}

}  // namespace

// The hang-up button acts on the core from the main loop while a JSON
// worker runs "dropCall" on the same line: the core's own locking keeps
// the two apart, each call ends once (sipp sees one BYE per call) and the
// sanitizers see no fault.
TEST_F(MainMenuEngineTest, HangUpRacesAWorkerDropCall) {
    if (!sipp_test::hasSipp()) GTEST_SKIP() << "sipp is not installed";
    constexpr int kCalls = 3;
    tls_test::TempDir dir;
    const int sippPort = freeSipPort();
    int exitCode = -1;
    const std::string uas = sipp_test::uasScenarioFile(dir.path());
    auto sipp = std::async(std::launch::async, [&] {
        const std::string out = tls_test::runCommand(
            {"timeout", "60", "sipp", "-i", "127.0.0.1", "-p", std::to_string(sippPort), "-m", std::to_string(kCalls),
             "-nostdin", "-timeout", "50s", "-timeout_error", "-trace_err", "-error_file", dir.file("errors.log"), "-sf",
             uas},
            &exitCode);
        return out + tls_test::readFile(dir.file("errors.log"));
    });
    startEngine("");
    create(core());
    int seq = 0;
    const std::string dial = "sip:service@127.0.0.1:" + std::to_string(sippPort);
    auto count = [&](const char* type) {
        int n = 0;
        for (const std::string& e : eventTexts(*listener))
            if (e.find("callNotification") != std::string::npos && e.find(type) != std::string::npos) ++n;
        return n;
    };
    for (int call = 0; call < kCalls; ++call) {
        // The endpoint may still be coming up, or the line still closing.
        std::string started;
        ASSERT_TRUE(waitFor(
            [&] {
                started = askCommand(*fe, *listener, seq, "makeCall",
                                     R"({"dialString":")" + dial + R"(","channels":" audio "})");
                return started == R"({"lineNum":0,"notification":"callStarted"})";
            },
            20000))
            << started;
        ASSERT_TRUE(waitFor([&] { return count(R"("STATE_CONNECTED")") == call + 1; }, 20000)) << call;
        menu->setCallConnected(true);
        menu->notifyUserTap(1);
        ASSERT_EQ(menu->currentMenuStatus(), M::MENU_MAIN);

        // The worker's drop is queued first; the button goes at once.
        const int dropSeq = ++seq;
        fe->processCommand(UniStr(
            (R"({"seqN":)" + std::to_string(dropSeq) + R"(,"command":"dropCall","params":{"lineNum":0}})").c_str()));
        press(B::CODE_DROP);
        EXPECT_EQ(menu->currentMenuStatus(), M::MENU_HIDDEN);
        ASSERT_TRUE(waitFor([&] { return count(R"("STATE_TERMINATED")") == call + 1; }, 20000)) << call;
        menu->setCallConnected(false);
    }
    const std::string out = sipp.get();
    EXPECT_EQ(exitCode, 0) << out;
    // No second termination came later.
    EXPECT_EQ(count(R"("STATE_TERMINATED")"), kCalls);
}
