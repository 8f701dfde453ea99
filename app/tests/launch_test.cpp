// The application's launch: the preferences seeded from the project's own
// default-settings file, the controller made (resuming a remembered
// sign-in), the window over the navigation stack, and the incoming-call
// alert observed.
#include <gtest/gtest.h>

#include "app/AppDelegate.h"
#include "app/BaseViewController.h"
#include "app/BrandingSystem.h"
#include "app/tests/support/CoreFixture.h"
#include "base/tests/support/TempDir.h"
#include "ios/platform/ui/UINavigationController.h"
#include "ios/platform/ui/UIWindow.h"
#include "ios/platform/ui/UserInterface.h"

namespace {

// The project's own settings file, found relative to the test data folder.
const std::string kProjectSettings = std::string(VORLIX_TEST_DATA) + "/../../../appdata/Default-Settings.plist";

class Launch : public CoreFixture {
protected:
    // Clears the delegate's static instance as well, so the next launch starts with instance()
    // null, as the first-launch test expects.
    void TearDown() override {
        delegate.reset();
        AppDelegate::resetInstanceForTesting();
        BaseViewController::setCoreForTesting(nullptr);
        UserInterface::reset();
        CoreFixture::TearDown();
    }

    // Launches as the program does, over the fixture's controller and
    // application object.
    void launch(const std::string& settings = kProjectSettings) {
        AppDelegate::Environment env;
        env.application = &app;
        env.center = &center;
        env.userDefaults = &defaults();
        env.defaultSettingsPath = settings;
        env.makeCore = [this] {
            make();
            BaseViewController::setCoreForTesting(core);
            return core;
        };
        delegate = AppDelegate::create(env);
        ASSERT_TRUE(delegate->applicationDidFinishLaunchingWithOptions());
    }

    // Class names of the root navigation stack, bottom first.
    std::vector<std::string> stack() const {
        std::vector<std::string> out;
        for (auto& c : delegate->rootNavigationController()->viewControllers()) out.push_back(c->className());
        return out;
    }

    std::shared_ptr<AppDelegate> delegate;
};

TEST_F(Launch, FirstLaunchOpensOnTheSignInScreen) {
    EXPECT_EQ(AppDelegate::instance(), nullptr);
    launch();
    EXPECT_EQ(AppDelegate::instance(), delegate);
    // State 0 with no verify request sent: nothing remembered, so no sign-in starts.
    EXPECT_EQ(core->state(), 0);
    EXPECT_TRUE(sent("verify").empty());
    EXPECT_EQ(stack(), std::vector<std::string>{"LoginViewController"});

    auto nav = delegate->rootNavigationController();
    EXPECT_EQ(core->navigationController(), nav);
    EXPECT_EQ(delegate->window()->rootViewController(), nav);
    EXPECT_TRUE(delegate->window()->isKeyWindow());
    EXPECT_EQ(delegate->window()->frame().size.width, 320);
    EXPECT_EQ(delegate->window()->frame().size.height, 568);
    EXPECT_EQ(delegate->navigationController().value(), nav);
    EXPECT_TRUE(std::dynamic_pointer_cast<TevBrandingSystem>(core->brandingSystem));
    // The project's file seeds the remembered-credentials choice off.
    auto remember = defaults().object(QelCore::kRememberCredentialsKey);
    ASSERT_TRUE(remember);
    EXPECT_EQ(std::get<bool>(*remember), false);
}

TEST_F(Launch, RememberedSignInOpensOnTheMainScreenWhileTheRestSignInRuns) {
    // A remembered sign-in alone is not enough; the currently-logged-in flag must also be set.
    signedInAs("alice", "pw");
    defaults().setBool(QelCore::kCurrentlyLoggedInKey, true);
    launch();
    // State 2 with the REST sign-in sent. The sign-in screen stays under the main screen, which is
    // pushed without animation.
    EXPECT_EQ(core->state(), 2);
    EXPECT_TRUE(lastSent("verify")) << "the REST sign-in started during the launch";
    EXPECT_EQ(stack(), (std::vector<std::string>{"LoginViewController", "TevViewController"}));
    EXPECT_FALSE(delegate->rootNavigationController()->lastBarChangeAnimated());
}

TEST_F(Launch, RingToneOnAndBadgeClearedAtEveryLaunch) {
    struct Case {
        std::optional<bool> stored;
        int64_t badge;
    } cases[] = {{std::nullopt, 0}, {false, 3}, {true, 1}};
    for (const Case& c : cases) {
        if (c.stored)
            defaults().setBool(QelCore::kAudioPreferenceKey, *c.stored);
        else
            defaults().remove(QelCore::kAudioPreferenceKey);
        app.setApplicationIconBadgeNumber(c.badge);
        launch();
        EXPECT_TRUE(core->audioPreference());
        EXPECT_TRUE(defaults().boolForKey(QelCore::kAudioPreferenceKey));
        EXPECT_EQ(app.applicationIconBadgeNumber(), 0);
        // Delegate and core are dropped each round so the next launch builds fresh ones.
        delegate.reset();
        core.reset();
    }
}

TEST_F(Launch, IncomingCallAlertIsObservedAfterTheLaunch) {
    launch();
    // The number in the notification's info becomes the alert's message. The termination notice
    // removes the alert and the delegate forgets it.
    center.post(QelCore::kIncomingCallNotification, core.get(), {{"number", std::string("5551230000")}});
    ASSERT_EQ(app.presentedAlerts().size(), 1u);
    EXPECT_EQ(app.presentedAlerts()[0].message, "5551230000");
    center.post(QelCore::kCallTerminatedNotification, core.get());
    EXPECT_TRUE(app.presentedAlerts().empty());
    EXPECT_FALSE(delegate->callingAlertView());
}

TEST_F(Launch, DefaultSettingsFiles) {
    TempDir dir;
    // One file holds a string, a bool, an integer and a list of strings, each read back through
    // its own accessor.
    TempDir::write(dir / "good.plist",
                   "<plist version=\"1.0\"><dict><key>A_TEXT</key><string>x</string><key>A_BOOL</key><true/>"
                   "<key>A_NUMBER</key><integer>7</integer><key>A_LIST</key><array><string>p</string>"
                   "<string>q</string></array></dict></plist>");
    TempDir::write(dir / "broken.plist", "<plist version=\"1.0\"><dict><key>A_TEXT</key>");
    TempDir::write(dir / "list.plist", "<plist version=\"1.0\"><array/></plist>");

    UserDefaults fresh(dir / "defaults.json");
    EXPECT_TRUE(AppDelegate::registerDefaultSettings(dir / "good.plist", fresh));
    EXPECT_EQ(fresh.stringForKey("A_TEXT"), "x");
    EXPECT_TRUE(fresh.boolForKey("A_BOOL"));
    EXPECT_EQ(fresh.integerForKey("A_NUMBER"), 7);
    EXPECT_EQ(fresh.stringListForKey("A_LIST"), (UserDefaults::StringList{"p", "q"}));
    // Registered only: nothing is written to the user's own values.
    EXPECT_FALSE(fresh.synchronize() && TempDir::read(dir / "defaults.json").find("A_TEXT") != std::string::npos);

    // A missing file, a truncated document and a root that is an array, not a dictionary, each
    // return false and register nothing. Each uses a defaults file of its own, so no case sees
    // another's values.
    for (const char* bad : {"missing.plist", "broken.plist", "list.plist"}) {
        UserDefaults other(dir / (std::string(bad) + ".json"));
        EXPECT_FALSE(AppDelegate::registerDefaultSettings(dir / bad, other)) << bad;
        EXPECT_FALSE(other.object("A_TEXT")) << bad;
    }
}

TEST_F(Launch, WithoutDefaultSettingsTheLaunchStillOpens) {
    // Removed so nothing but the missing file could have set it.
    defaults().remove(QelCore::kRememberCredentialsKey);
    launch("/nonexistent/Default-Settings.plist");
    EXPECT_EQ(stack(), std::vector<std::string>{"LoginViewController"});
    EXPECT_TRUE(core->vibrationPreference()) << "the controller's own defaults stay";
}

TEST_F(Launch, LifeCycleOperationsChangeNothing) {
    launch();
    const auto before = stack();
    delegate->applicationWillResignActive();
    delegate->applicationDidEnterBackground();
    delegate->applicationWillEnterForeground();
    delegate->applicationDidBecomeActive();
    delegate->applicationWillTerminate();
    // Opening any link reports success, yet neither the stack nor the state moves.
    EXPECT_TRUE(delegate->applicationHandleOpenURL("qelphone://anything"));
    EXPECT_EQ(stack(), before);
    EXPECT_EQ(core->state(), 0);
    const std::string caches = delegate->applicationCacheDirectory();
    // substr(size - 7) expects the path to be at least seven characters long.
    EXPECT_EQ(caches.substr(caches.size() - 7), "/Caches");
}

}  // namespace
