// Incoming calls: who is calling, the local notification while inactive,
// the announcement with ring and vibration, and the application
// delegate's Accept and Reject alert. A virtual-clock main loop, the
// store in a temporary file and the device's contacts in a vCard file.
#include <gtest/gtest.h>

#include <fstream>

#include "app/AppDelegate.h"
#include "app/Avatar.h"
#include "app/ContactRecord.h"
#include "app/LocalStore.h"
#include "app/QelCore.h"
#include "app/platform/DeviceAddressBook.h"
#include "app/tests/support/CountingCallHandler.h"
#include "base/platform/OsInfo.h"
#include "base/tests/support/TempDir.h"
#include "ios/platform/Application.h"
#include "ios/platform/MainLoop.h"
#include "ios/platform/NotificationCenter.h"
#include "ios/platform/UserDefaults.h"
#include "ios/platform/audio/AudioPlayer.h"
#include "ios/platform/audio/SystemSound.h"
#include "ios/platform/ui/UINavigationController.h"

namespace {

// Ann is one stored entry; the two Lees share a number (one stored, one
// on the device, written with dashes).
constexpr const char* kAnn = "5551230001";
// The vCard written in SetUp carries this number as 555-123-0002, so kLee matches both a stored
// entry and a device contact, while kAnn matches only the stored Ann.
constexpr const char* kLee = "5551230002";

// Each test gets a fresh temporary root, a virtual-clock main loop and a core built from a store
// holding Ann and Lee; it starts in state 4 with ring on, and every incoming-call announcement
// posted through the center is collected in announced.
class Incoming : public ::testing::Test {
protected:
    void SetUp() override {
        OsInfo::setRootFolder(root.str());
        MainLoop::setMain(&loop);
        // One device card: a number written with dashes that still has to match kLee.
        std::ofstream(root / DeviceAddressBook::kFileName)
            << "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Lee Device\r\nTEL;TYPE=CELL:555-123-0002\r\nEND:VCARD\r\n";
        DeviceAddressBook::setAccessGranted(true);
        // The system-sound record is cleared so that SystemSounds::played() holds only this test's
        // vibrations.
        AudioPlayer::setOutput(nullptr);
        SystemSounds::reset();

        factory.localStore = LocalStore::openAtPath(root / "store.binary");
        ASSERT_TRUE(factory.localStore);
        addEntry(1, kAnn, "Ann");
        addEntry(2, kLee, "Lee Stored");
        ASSERT_TRUE(factory.localStore->save());
        factory.callHandler = handler;
        factory.userDefaults = &defaults;
        factory.notificationCenter = &center;
        core = QelCore::create(factory);
        core->setApplicationForTesting(&app);
        // Set at each launch, as the application's start does.
        core->setAudioPreference(true);
        // 4 is the state the tests expect before a call and again after it ends; announcing a call
        // moves it to 5.
        core->setState(4);

        // The observer is keyed by this so that TearDown can remove it before the core goes away.
        center.addObserver(this, QelCore::kIncomingCallNotification, nullptr,
                           [this](const Notification& n) { announced.push_back(n); });
    }
    void TearDown() override {
        center.removeObserver(this);
        // The delegate was created from *core, so it is released first.
        delegate.reset();
        core.reset();
        DeviceAddressBook::setAccessGranted(false);
        MainLoop::setMain(nullptr);
    }

    // Every entry gets the same avatar path, which WhoIsCalling expects in the announcement's
    // avatar.
    void addEntry(int64_t id, const char* address, const char* label) {
        auto e = factory.localStore->insertEntityForClass<DBAddressBookEntry>();
        e->setValueForKey("databaseID", AppValue(id));
        e->setValueForKey("address", AppValue(address));
        e->setValueForKey("label", AppValue(label));
        e->setValueForKey("avatarURLString", AppValue("/avatars/1.png"));
    }

    // Calls the core's handlers directly with a notification of the matching name, rather than
    // posting it through the center.
    void setActive(bool active) {
        Notification n;
        n.name = active ? Application::kDidBecomeActiveNotification : Application::kWillResignActiveNotification;
        if (active) core->applicationDidBecomeActiveNotification(n);
        else core->applicationWillResignActiveNotification(n);
    }

    // Stands in for the call handler reporting a call; both number and callerID may be empty.
    void incoming(const std::string& number, const std::string& callerID) {
        core->callHandlerReceivedIncomingCall(*handler, number, callerID);
    }

    // The keys of a notification's user info, sorted.
    static std::string keys(const Notification& n) {
        // For user info holding number and name this gives "name,number", and an empty string when
        // there is no user info.
        std::string out;
        for (auto& [k, v] : n.userInfo) out += (out.empty() ? "" : ",") + k;
        return out;
    }

    TempDir root;
    // runFor advances this clock without real waiting, so six seconds of vibration run at once.
    MainLoop loop{MainLoop::Clock::VIRTUAL};
    // Uses root, so root must stay declared above this member.
    UserDefaults defaults{root / "defaults.plist"};
    NotificationCenter center;
    Application app;
    QelCoreFactory factory;
    // Shared with the factory; count() reports how often the core asked it to answer or end a
    // call.
    std::shared_ptr<CountingCallHandler> handler = std::make_shared<CountingCallHandler>();
    std::shared_ptr<QelCore> core;
    std::shared_ptr<AppDelegate> delegate;
    std::vector<Notification> announced;
};

// Each caller both ways: the local notification's body while inactive,
// the announcement's user info once active.
TEST_F(Incoming, WhoIsCalling) {
    // body is expected both as the local notification's text and as incomingCallMessage(); an
    // empty name or number means that value is not checked.
    struct Case {
        std::string number, callerID;
        std::string body;
        std::string keys;
        std::string name;
    } cases[] = {
        {kAnn, "", std::string("Incoming Call\nAnn\n") + kAnn, "avatar,name,number", "Ann"},
        // Two contacts and a caller id equal to the number: the number only.
        {kLee, kLee, std::string("Incoming Call\n") + kLee, "number", ""},
        {"", "", "Incoming Call", "", ""},
        {"5550009999", "Front Desk", "Incoming Call\nFront Desk\n5550009999", "name,number", "Front Desk"},
        {"5550009999", "", "Incoming Call\n5550009999", "number", ""},
    };
    // Each case starts inactive in state 4 with no notifications and ends by terminating the call,
    // so it leaves no call behind for the next one.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        app.resetForTesting();
        announced.clear();
        core->setState(4);
        setActive(false);
        incoming(c.number, c.callerID);
        ASSERT_EQ(app.presentedLocalNotifications().size(), 1u);
        EXPECT_EQ(app.presentedLocalNotifications()[0].alertBody, c.body);
        EXPECT_EQ(core->incomingCallMessage(), c.body);
        EXPECT_EQ(core->state(), 4);
        EXPECT_TRUE(announced.empty());

        // Only on becoming active is the call announced and the state moved to 5.
        setActive(true);
        ASSERT_EQ(announced.size(), 1u);
        EXPECT_EQ(keys(announced[0]), c.keys);
        if (!c.name.empty()) {
            EXPECT_EQ(*announced[0].info<std::string>("name"), c.name);
        }
        if (!c.number.empty()) {
            EXPECT_EQ(*announced[0].info<std::string>("number"), c.number);
        }
        // Only a stored contact brings an avatar, here Ann's "/avatars/1.png".
        if (announced[0].userInfo.count("avatar")) {
            EXPECT_EQ((*announced[0].info<std::shared_ptr<Avatar>>("avatar"))->remoteImageURLString, "/avatars/1.png");
        }
        EXPECT_EQ(core->state(), 5);
        core->callHandlerCallTerminated(*handler);
        EXPECT_FALSE(core->incomingCallExists());
    }
}

// Two calls while inactive: each local notification carries the running count as its badge, 1 then
// 2.
TEST_F(Incoming, CallsWhileInactiveCountOnTheBadge) {
    setActive(false);
    incoming(kAnn, "");
    incoming("5550009999", "Front Desk");
    const auto shown = app.presentedLocalNotifications();
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].applicationIconBadgeNumber, 1);
    EXPECT_EQ(shown[1].applicationIconBadgeNumber, 2);
    EXPECT_EQ(shown[1].soundName, "phoneRing.aif");
    EXPECT_TRUE(shown[1].fireDate.has_value());
    EXPECT_FALSE(shown[1].timeZone.empty());
    EXPECT_EQ(shown[1].repeatInterval, 0);
    EXPECT_EQ(core->incomingCallCount(), 2);
    EXPECT_TRUE(announced.empty());
    EXPECT_EQ(core->state(), 4);

    // Back in front: the last call is announced, once.
    setActive(true);
    // Only the later caller, Front Desk, is announced; the earlier call is not announced on its
    // own.
    ASSERT_EQ(announced.size(), 1u);
    EXPECT_EQ(*announced[0].info<std::string>("name"), "Front Desk");
    EXPECT_EQ(core->state(), 5);
    EXPECT_TRUE(core->ringSound() && core->ringSound()->isPlaying());

    // Resigning again writes the badge twice, 1 and then 0, and resets the call count to 0.
    const size_t badges = app.badgeNumberHistory().size();
    setActive(false);
    const auto history = app.badgeNumberHistory();
    ASSERT_EQ(history.size(), badges + 2);
    EXPECT_EQ(history[badges], 1);
    EXPECT_EQ(history[badges + 1], 0);
    EXPECT_EQ(core->incomingCallCount(), 0);
    // Stops the ring started by the announcement.
    core->stopRingSound();
}

// The caller hangs up before the user comes back: nothing is announced.
TEST_F(Incoming, CallGoneBeforeBecomingActiveIsNotAnnounced) {
    // The call ends while inactive, so becoming active finds nothing to announce and the state
    // stays 4.
    setActive(false);
    incoming(kAnn, "");
    core->callHandlerCallTerminated(*handler);
    setActive(true);
    EXPECT_TRUE(announced.empty());
    EXPECT_EQ(core->state(), 4);
}

TEST_F(Incoming, RingAndVibrationFollowThePreferences) {
    // Both on: vibration at once and every 2 s until the call connects.
    core->setAudioPreference(true);
    core->setVibrationPreference(true);
    incoming(kAnn, "");
    ASSERT_NE(core->ringSound(), nullptr);
    EXPECT_TRUE(core->ringSound()->isPlaying());
    EXPECT_NE(core->vibrationTimer(), 0u);
    // Vibrating at once and then every 2000 ms, 6000 ms on the virtual clock give four vibrations:
    // 0, 2000, 4000 and 6000.
    loop.runFor(6000);
    std::vector<int64_t> times;
    for (auto& s : SystemSounds::played()) {
        EXPECT_EQ(s.id, kSystemSoundID_Vibrate);
        times.push_back(s.timeMs);
    }
    EXPECT_EQ(times, (std::vector<int64_t>{0, 2000, 4000, 6000}));
    // Connecting stops the timer and the ring, so another 6000 ms adds no vibration and the count
    // stays at 4.
    core->callHandlerCallConnected(*handler);
    EXPECT_EQ(core->vibrationTimer(), 0u);
    EXPECT_FALSE(core->ringSound()->isPlaying());
    loop.runFor(6000);
    EXPECT_EQ(SystemSounds::played().size(), 4u);
    core->callHandlerCallTerminated(*handler);

    // Both off: no vibration, no timer, no ring, a silent notification.
    SystemSounds::reset();
    core->setAudioPreference(false);
    core->setVibrationPreference(false);
    incoming(kAnn, "");
    EXPECT_EQ(core->state(), 5);
    EXPECT_EQ(core->vibrationTimer(), 0u);
    // The ring sound object from the first call still exists here; it is only not playing.
    EXPECT_FALSE(core->ringSound()->isPlaying());
    loop.runFor(6000);
    EXPECT_TRUE(SystemSounds::played().empty());
    core->callHandlerCallTerminated(*handler);
    setActive(false);
    incoming(kAnn, "");
    ASSERT_EQ(app.presentedLocalNotifications().size(), 1u);
    // With audio off the local notification has no sound name, unlike "phoneRing.aif" when ring is
    // on.
    EXPECT_EQ(app.presentedLocalNotifications()[0].soundName, "");
}

// Answering sends answerCall once and clears the caller at once, but the state stays 5 until the
// handler reports the connection, then becomes 7.
TEST_F(Incoming, AnsweringClearsTheCallAndAnswers) {
    incoming(kAnn, "Ann");
    ASSERT_TRUE(core->incomingCallExists());
    core->answerIncomingCall();
    EXPECT_FALSE(core->incomingCallExists());
    EXPECT_FALSE(core->incomingCallerID().has_value());
    EXPECT_EQ(handler->count("answerCall"), 1);
    // The state moves on with the engine's report.
    EXPECT_EQ(core->state(), 5);
    core->callHandlerCallConnected(*handler);
    EXPECT_EQ(core->state(), 7);
}

// Adds the application delegate, which shows the Accept and Reject alert, and a navigation
// controller with one root screen.
class IncomingAlert : public Incoming {
protected:
    void SetUp() override {
        Incoming::SetUp();
        delegate = AppDelegate::create(*core, app, center);
        nav = std::make_shared<UINavigationController>(std::make_shared<UIViewController>());
        core->setNavigationController(nav);
    }
    // Returns a fresh copy on each call, so it reflects alerts shown or closed since the last
    // call.
    std::vector<Alert> alerts() const { return app.presentedAlerts(); }

    std::shared_ptr<UINavigationController> nav;
};

TEST_F(IncomingAlert, OneAlertPerCallClosedWhenTheCallerHangsUpOrTheAccountIsSeized) {
    incoming(kAnn, "");
    ASSERT_EQ(alerts().size(), 1u);
    EXPECT_EQ(alerts()[0].title, "Incoming Call");
    EXPECT_EQ(alerts()[0].message, kAnn);
    EXPECT_EQ(alerts()[0].buttons, (std::vector<std::string>{"Reject", "Accept"}));
    // A second announcement while the alert is up shows no second alert.
    core->notifyOfIncomingCall();
    // The announcement is posted again, but the delegate keeps its single alert.
    EXPECT_EQ(announced.size(), 2u);
    EXPECT_EQ(alerts().size(), 1u);

    // The caller hangs up: the alert goes without a drop.
    core->callHandlerCallTerminated(*handler);
    EXPECT_TRUE(alerts().empty());
    EXPECT_FALSE(delegate->callingAlertView().has_value());
    // Closing the alert because the caller left sends no endCall.
    EXPECT_EQ(handler->count("endCall"), 0);

    // The next call gets a new alert; a forced sign-out closes it too.
    incoming(kLee, "");
    ASSERT_EQ(alerts().size(), 1u);
    EXPECT_EQ(alerts()[0].message, kLee);
    // A forced logout closes the alert and neither ends nor answers the call.
    core->callHandlerForcedLogout(*handler);
    EXPECT_TRUE(alerts().empty());
    EXPECT_FALSE(delegate->callingAlertView().has_value());
    EXPECT_EQ(handler->count("endCall"), 0);
    EXPECT_EQ(handler->count("answerCall"), 0);
}

TEST_F(IncomingAlert, RejectDropsTheCall) {
    // A nonzero badge set beforehand shows that Reject resets it to 0.
    app.setApplicationIconBadgeNumber(3);
    incoming(kAnn, "");
    ASSERT_TRUE(app.chooseButton(0, AppDelegate::kRejectButton));
    EXPECT_EQ(app.applicationIconBadgeNumber(), 0);
    EXPECT_EQ(handler->count("endCall"), 1);
    EXPECT_EQ(handler->count("answerCall"), 0);
    EXPECT_FALSE(delegate->callingAlertView().has_value());
}

TEST_F(IncomingAlert, AcceptAnswersAfterTheModalScreenIsDismissed) {
    // Without a modal screen the answer goes out at once.
    incoming(kAnn, "");
    ASSERT_TRUE(app.chooseButton(0, AppDelegate::kAcceptButton));
    EXPECT_EQ(handler->count("answerCall"), 1);
    core->callHandlerCallTerminated(*handler);

    // With a modal screen up, Accept closes the alert but holds the answer until the modal is
    // dismissed.
    auto modal = std::make_shared<UIViewController>();
    ASSERT_TRUE(nav->topViewController()->presentViewController(modal, false));
    incoming(kAnn, "");
    ASSERT_TRUE(app.chooseButton(0, AppDelegate::kAcceptButton));
    EXPECT_FALSE(delegate->callingAlertView().has_value());
    EXPECT_EQ(handler->count("answerCall"), 1);
    // After one transition's time on the virtual loop the modal is gone and the second answerCall
    // has gone out.
    loop.runFor(UIViewController::kTransitionMs);
    EXPECT_EQ(nav->topViewController()->presentedViewController(), nullptr);
    EXPECT_EQ(handler->count("answerCall"), 2);
    EXPECT_FALSE(core->incomingCallExists());
}

}  // namespace
