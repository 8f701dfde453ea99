// The notification centre and the application object that posts on it.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ios/platform/Application.h"
#include "ios/platform/DeviceProfile.h"
#include "ios/platform/NotificationCenter.h"

namespace {

struct Model : PlatformObject {
    Model() : PlatformObject("LineModel") {}
};

TEST(NotificationCenter, DeliversByNameAndSenderInOrderOnThePostingThread) {
    NotificationCenter center;
    Model line, other;
    std::vector<std::string> got;
    int a = 0, b = 0, c = 0;
    center.addObserver(&a, "Changed", nullptr, [&](const Notification& n) {
        got.push_back("a:" + n.name);
        ASSERT_NE(n.object, nullptr);
        EXPECT_TRUE(n.object->isKindOfClass("LineModel"));
        const int* line = n.info<int>("line");
        ASSERT_NE(line, nullptr);
        EXPECT_EQ(*line, 2);
        EXPECT_EQ(n.info<std::string>("line"), nullptr) << "a detail of another type is absent";
    });
    center.addObserver(&b, "", nullptr, [&](const Notification& n) { got.push_back("b:" + n.name); });
    center.addObserver(&c, "Changed", &line, [&](const Notification& n) {
        got.push_back("c:" + n.name);
        EXPECT_EQ(n.object, &line);
    });

    center.post("Changed", &line, {{"line", 2}});
    center.post("Changed", &other, {{"line", 2}});
    center.post("Other", &line);
    EXPECT_EQ(got, (std::vector<std::string>{"a:Changed", "b:Changed", "c:Changed", "a:Changed", "b:Changed",
                                             "b:Other"}));

    // Synchronous: the observer runs on the poster's thread before post returns.
    std::thread::id ran;
    center.addObserver(&a, "Threaded", nullptr, [&](const Notification&) { ran = std::this_thread::get_id(); });
    std::thread::id poster;
    std::thread([&] {
        poster = std::this_thread::get_id();
        center.post("Threaded");
    }).join();
    EXPECT_EQ(ran, poster);
}

TEST(NotificationCenter, RemovalByObserverAndByNameAlsoDuringAPost) {
    NotificationCenter center;
    int a = 0, b = 0;
    std::vector<std::string> got;
    center.addObserver(&a, "X", nullptr, [&](const Notification&) {
        got.push_back("a-x");
        // An observer may remove another in the middle of a post: the
        // removed one is not called any more, not even by this post.
        center.removeObserver(&b);
    });
    center.addObserver(&a, "Y", nullptr, [&](const Notification&) { got.push_back("a-y"); });
    center.addObserver(&b, "X", nullptr, [&](const Notification&) { got.push_back("b-x"); });
    center.post("X");
    center.post("X");
    center.removeObserver(&a, "X");
    center.post("X");
    center.post("Y");
    center.removeObserver(&a);
    center.post("Y");
    EXPECT_EQ(got, (std::vector<std::string>{"a-x", "a-x", "a-y"}));

    // An observer that posts and adds from its callback does not deadlock.
    center.addObserver(&a, "Outer", nullptr, [&](const Notification&) {
        center.addObserver(&b, "Inner", nullptr, [&](const Notification&) { got.push_back("inner"); });
        center.post("Inner");
    });
    center.post("Outer");
    EXPECT_EQ(got.back(), "inner");
}

struct Recorder {
    explicit Recorder(NotificationCenter& c) : center(c) {
        center.addObserver(this, "", nullptr, [this](const Notification& n) {
            if (n.object && n.object->isKindOfClass("UIApplication")) names.push_back(n.name);
        });
    }
    ~Recorder() { center.removeObserver(this); }
    NotificationCenter& center;
    std::vector<std::string> names;
};

TEST(Application, StateChangesPostTheirNotificationsInOrder) {
    Application app;
    Recorder rec(NotificationCenter::defaultCenter());
    const std::string active = Application::kDidBecomeActiveNotification;
    const std::string resign = Application::kWillResignActiveNotification;
    const std::string background = Application::kDidEnterBackgroundNotification;
    const struct {
        Application::State to;
        std::vector<std::string> posted;
    } steps[] = {
        {Application::STATE_ACTIVE, {}},  // already active
        {Application::STATE_BACKGROUND, {resign, background}},
        {Application::STATE_BACKGROUND, {}},
        {Application::STATE_ACTIVE, {active}},
        {Application::STATE_INACTIVE, {resign}},
        {Application::STATE_BACKGROUND, {background}},
        {Application::STATE_INACTIVE, {}},
        {Application::STATE_ACTIVE, {active}},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.to);
        rec.names.clear();
        app.driveState(s.to);
        EXPECT_EQ(app.applicationState(), s.to);
        EXPECT_EQ(rec.names, s.posted);
    }
}

TEST(Application, OrientationProximityAndScreen) {
    Application app;
    Recorder rec(NotificationCenter::defaultCenter());
    EXPECT_EQ(app.deviceOrientation(), Application::ORIENTATION_PORTRAIT);
    app.driveOrientation(Application::ORIENTATION_LANDSCAPE_LEFT);
    app.driveOrientation(Application::ORIENTATION_LANDSCAPE_LEFT);
    EXPECT_EQ(app.deviceOrientation(), Application::ORIENTATION_LANDSCAPE_LEFT);
    EXPECT_EQ(rec.names, (std::vector<std::string>{Application::kOrientationDidChangeNotification}));

    EXPECT_FALSE(app.proximityState());
    app.driveProximity(true);
    EXPECT_TRUE(app.proximityState());

    const struct {
        const char* model;
        DeviceProfile::Idiom idiom;
        double width, height;
    } profiles[] = {
        {"iPhone5,2", DeviceProfile::IDIOM_PHONE, 320, 568},
        {"iPod5,1", DeviceProfile::IDIOM_PHONE, 320, 568},
        {"iPad3,4", DeviceProfile::IDIOM_PAD, 768, 1024},
        {"x86_64", DeviceProfile::IDIOM_UNSPECIFIED, 320, 568},
    };
    for (const auto& p : profiles) {
        SCOPED_TRACE(p.model);
        app.setDeviceProfile(DeviceProfile::forModel(p.model));
        EXPECT_EQ(app.userInterfaceIdiom(), p.idiom);
        EXPECT_EQ(app.screenWidth(), p.width);
        EXPECT_EQ(app.screenHeight(), p.height);
        EXPECT_EQ(app.screenScale(), 2.0);
    }
}

struct Choice : AlertDelegate {
    void alertClickedButton(const Alert& alert, int buttonIndex) override {
        chosen.emplace_back(alert.tag, buttonIndex);
    }
    std::vector<std::pair<int, int>> chosen;
};

TEST(Application, AlertsAreListedAndTellTheirDelegate) {
    Application app;
    auto delegate = std::make_shared<Choice>();
    app.showAlert({"Incoming call", "Bob is calling", {"Decline", "Answer"}, 7, delegate});
    app.showAlert({"Error", "An Error occured.", {"OK"}, 9, delegate});
    auto shown = app.presentedAlerts();
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].title, "Incoming call");
    EXPECT_EQ(shown[1].message, "An Error occured.");

    EXPECT_FALSE(app.chooseButton(0, 2));  // no such button
    EXPECT_FALSE(app.chooseButton(5, 0));  // no such alert
    EXPECT_TRUE(app.chooseButton(0, 1));
    EXPECT_EQ(delegate->chosen, (std::vector<std::pair<int, int>>{{7, 1}}));
    ASSERT_EQ(app.presentedAlerts().size(), 1u);
    EXPECT_EQ(app.presentedAlerts()[0].tag, 9);

    // A delegate that is gone is not called; the alert still goes.
    delegate.reset();
    EXPECT_TRUE(app.chooseButton(0, 0));
    EXPECT_TRUE(app.presentedAlerts().empty());
}

struct TestDriver : ApplicationDriver {
    void attach(Application* a) override { app = a; }
    Application* app = nullptr;
};

TEST(Application, DriverIsAttachedAndDetached) {
    TestDriver first, second;
    {
        Application app;
        app.setDriver(&first);
        EXPECT_EQ(first.app, &app);
        first.app->driveState(Application::STATE_BACKGROUND);
        EXPECT_EQ(app.applicationState(), Application::STATE_BACKGROUND);
        app.setDriver(&second);
        EXPECT_EQ(first.app, nullptr);
        EXPECT_EQ(second.app, &app);
    }
    // An application that goes detaches its driver.
    EXPECT_EQ(second.app, nullptr);
}

TEST(Application, BadgeLocalNotificationsAndScreenFlags) {
    Application app;
    app.setApplicationIconBadgeNumber(1);
    app.setApplicationIconBadgeNumber(0);
    LocalNotification ring;
    ring.alertBody = "Incoming Call";
    ring.soundName = "phoneRing.aif";
    ring.applicationIconBadgeNumber = 2;
    app.presentLocalNotificationNow(ring);
    EXPECT_EQ(app.applicationIconBadgeNumber(), 2) << "a notification shown sets its badge";
    EXPECT_EQ(app.badgeNumberHistory(), (std::vector<int64_t>{1, 0, 2}));
    ASSERT_EQ(app.presentedLocalNotifications().size(), 1u);
    EXPECT_EQ(app.presentedLocalNotifications()[0].soundName, "phoneRing.aif");

    LocalNotification later;
    later.fireDate = 1.0e9;
    app.scheduleLocalNotification(later);
    ASSERT_EQ(app.scheduledLocalNotifications().size(), 1u);
    app.cancelAllLocalNotifications();
    EXPECT_TRUE(app.scheduledLocalNotifications().empty());
    EXPECT_EQ(app.presentedLocalNotifications().size(), 1u) << "shown ones stay listed";

    EXPECT_FALSE(app.isIdleTimerDisabled());
    app.setIdleTimerDisabled(true);
    app.setStatusBarHidden(true);
    EXPECT_TRUE(app.isIdleTimerDisabled());
    EXPECT_TRUE(app.isStatusBarHidden());

    app.showAlert(Alert{"Incoming Call", "5551234567", {"Reject", "Accept"}, 0, {}});
    EXPECT_FALSE(app.dismissAlert(1));
    EXPECT_TRUE(app.dismissAlert(0));
    EXPECT_TRUE(app.presentedAlerts().empty());
}

// Nothing is opened: web links are listed for the person, anything else
// (no host, another scheme, a user name before the host) is refused.
TEST(Application, OpenURLListsOnlyPlainWebLinks) {
    Application app;
    struct Case {
        const char* url;
        bool listed;
    };
    const Case cases[] = {
        {"http://example.test/brand", true},
        {"HTTPS://example.test:8443/a?b=c#d", true},
        {"http://example.test", true},
        {"http://", false},
        {"null", false},
        {"", false},
        {"javascript:alert(1)", false},
        {"file:///etc/passwd", false},
        {"ftp://example.test/", false},
        {"http://user:secret@example.test/", false},
        {"http://example.test@evil.test/", false},
        {"http:///path", false},
        {"http://exa mple.test/", false},
        {"http://example.test/\r\nX: y", false},
        {"http://example.test/<script>", false},
    };
    std::vector<std::string> expected;
    for (const Case& c : cases) {
        EXPECT_EQ(app.openURL(c.url), c.listed) << c.url;
        if (c.listed) expected.push_back(c.url);
    }
    EXPECT_EQ(app.openedURLs(), expected);
    app.resetForTesting();
    EXPECT_TRUE(app.openedURLs().empty());
}

// Threads the process does not join (a camera's) may still ask while the
// statics go away at exit: the shared application must outlive them.
TEST(ApplicationDeathTest, SharedApplicationOutlivesTheProcessStatics) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            static std::atomic<int> asking{0};
            for (int i = 0; i < 4; ++i)
                std::thread([] {
                    ++asking;
                    for (;;) Application::shared().deviceOrientation();
                }).detach();
            while (asking < 4) std::this_thread::yield();
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
