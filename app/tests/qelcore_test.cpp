// The application controller's state table on the virtual clock: sign-in
// with its three verification outcomes and the video-phone choice, calls
// asked for before the engine is ready, call refusals, ending calls, the
// engine view search and sign-out, with the call handler and the REST
// client as doubles.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <sstream>

#include "app/StoreEntities.h"
#include "app/VideoPhoneModule.h"
#include "app/tests/support/CoreFixture.h"
#include "base/tests/support/LogCapture.h"
#include "ios/platform/ui/UINavigationController.h"
#include "ios/platform/ui/UIView.h"

namespace {

using Core = CoreFixture;

// A ten-digit user name serves as the number itself. The verify answer hands number, password and
// login to the handler without pulling the video-phone list, and only the engine's success moves
// state 2 to 4.
TEST_F(Core, TenDigitUserNameLogsInWithoutPhoneList) {
    signedInAs("5551234567", "pw-1");
    make();
    core->login();
    // State 2 is reached and the verify query is recorded before any answer.
    EXPECT_EQ(core->state(), 2);
    auto verify = lastSent("verify");
    ASSERT_TRUE(verify);
    EXPECT_EQ(verify->username, "5551234567");
    EXPECT_EQ(verify->password, "pw-1");
    EXPECT_EQ(names(), std::vector<std::string>{QelCore::kBeginningLoginProcessNotification});

    verify->answer(ok("{}"));
    // take() returns the handler's requests in order and empties the list.
    EXPECT_EQ(handler->take(), (std::vector<std::string>{"number 5551234567", "password", "login"}));
    EXPECT_EQ(handler->password, "pw-1");
    EXPECT_EQ(core->preferredNumber(), "5551234567");
    EXPECT_TRUE(sent("video_phones/index").empty());
    // The check passes either when no query runs or when the first running query is not the verify
    // query.
    EXPECT_TRUE(core->serverQueries().empty() || core->serverQueries().front()->url() != "verify")
        << "the verify query leaves the running list";
    EXPECT_EQ(core->state(), 2) << "the state waits for the engine's outcome";

    core->callHandlerLoginSuccessful(*handler);
    EXPECT_EQ(core->state(), 4);
    // Engine success records the sign-in in the defaults, leaves the idle timer enabled and posts
    // the success notification last.
    EXPECT_TRUE(defaults().boolForKey(QelCore::kCurrentlyLoggedInKey));
    EXPECT_FALSE(app.isIdleTimerDisabled());
    EXPECT_EQ(names().back(), QelCore::kLoginSuccessNotification);
    // The notification name's literal text is pinned as it stands.
    EXPECT_EQ(std::string(QelCore::kLoginSuccessNotification), "QelCore-LoginSuccessNotifiation");
}

// With the logged-in flag set, construction itself resumes the sign-in. The stored preferred
// number is used instead of the user name, so no list is pulled.
TEST_F(Core, ResumedSignInLogsInWithTheStoredNumber) {
    signedInAs("alice", "pw");
    defaults().setBool(QelCore::kCurrentlyLoggedInKey, true);
    defaults().setString(QelCore::kPreferredNumberKey, "5550001111");
    make();  // the previous sign-in resumes at construction
    EXPECT_EQ(core->state(), 2);
    ASSERT_TRUE(lastSent("verify"));
    lastSent("verify")->answer(ok("{}"));
    EXPECT_EQ(handler->take(), (std::vector<std::string>{"number 5550001111", "password", "login"}));
    EXPECT_TRUE(sent("video_phones/index").empty());
}

// In all four cases, an error answer or a transport failure returns to state 0 with the text as
// the error context and removes the preferred number. The user name and keychain password survive
// only when remembering is on, and the handler gets no request.
TEST_F(Core, FailedVerificationClearsTheCredentialsUnlessRemembered) {
    struct Case {
        bool remember;
        bool transport;  // transport failure, else an error answer
        std::string context;
    } cases[] = {
        {false, false, "Invalid username or password."},
        {true, false, "Invalid username or password."},
        {false, true, "Could not connect to server"},
        {true, true, "Could not connect to server"},
    };
    for (const Case& c : cases) {
        // The trace shows the two flags as 0 or 1.
        SCOPED_TRACE(std::to_string(c.remember) + " " + std::to_string(c.transport));
        signedInAs("alice", "pw");
        defaults().setBool(QelCore::kRememberCredentialsKey, c.remember);
        defaults().setString(QelCore::kPreferredNumberKey, "5550001111");
        make();
        core->login();
        auto verify = lastSent("verify");
        ASSERT_TRUE(verify);
        if (c.transport)
            verify->fail(c.context);
        else
            verify->answer(R"({"response_type":"ERR","response":{"context":")" + c.context + "\"}}");
        EXPECT_EQ(core->state(), 0);
        auto error = last(QelCore::kLoginErrorNotification);
        ASSERT_TRUE(error);
        ASSERT_TRUE(error->text("context"));
        EXPECT_EQ(*error->text("context"), c.context);
        EXPECT_FALSE(defaults().object(QelCore::kPreferredNumberKey));
        EXPECT_EQ(defaults().object(QelCore::kUserNameKey).has_value(), c.remember);
        EXPECT_EQ(storedPassword().has_value(), c.remember);
        EXPECT_TRUE(core->serverQueries().empty());
        EXPECT_TRUE(handler->take().empty()) << "the engine is not asked";
        // The controller is destroyed and the posted notifications cleared, so the next case
        // builds a fresh controller.
        core.reset();
        clearPosted();
    }
}

// A video phone of the list as the provider sends it.
std::string phone(int id, const std::string& number, const std::string& type = "PXS") {
    // One list item as the provider sends it. The type defaults to PXS, and the cases use
    // TerminalAdapter or an empty number for items that do not count.
    return R"({"id":)" + std::to_string(id) + R"(,"phone_number":")" + number + R"(","videophone_type":")" + type +
           "\"}";
}

// One usable phone logs in with its number. Two usable phones go to the chooser in state 3. None
// ends in state 0 with the no-valid-numbers text. Items with an empty number or the
// TerminalAdapter type are skipped in all three cases.
TEST_F(Core, VideoPhoneListDecidesTheNumber) {
    struct Case {
        std::string list;
        int state;
        std::vector<std::string> engine;  // the handler's requests
        std::string notification;
    } cases[] = {
        {"[" + phone(1, "5550100001") + "," + phone(2, "5550100002", "TerminalAdapter") + "]", 2,
         {"number 5550100001", "password", "login"}, ""},
        {"[" + phone(1, "5550100001") + "," + phone(2, "") + "," + phone(3, "5550100003") + "]", 3, {},
         QelCore::kChooseVideoPhoneNotification},
        {"[" + phone(1, "") + "," + phone(2, "5550100002", "TerminalAdapter") + "]", 0, {},
         QelCore::kLoginErrorNotification},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.list);
        signedInAs("alice", "pw");
        make();
        core->login();
        lastSent("verify")->answer(ok("{}"));
        EXPECT_EQ(core->state(), 2);
        // The list is pulled as soon as the choice is needed.
        auto pull = lastSent("video_phones/index");
        ASSERT_TRUE(pull);
        // The handler has no request yet; it waits for the list.
        EXPECT_TRUE(handler->take().empty());
        pull->answer(ok(c.list));
        EXPECT_EQ(core->state(), c.state);
        EXPECT_EQ(handler->take(), c.engine);
        if (!c.notification.empty()) {
            auto n = last(c.notification);
            ASSERT_TRUE(n);
            if (c.state == 3) {
                auto it = n->info.find("valid_phone_objects");
                ASSERT_NE(it, n->info.end());
                // The chooser notification carries the usable phones in list order as DBVideoPhone
                // pointers.
                auto phones = std::any_cast<std::vector<std::shared_ptr<DBVideoPhone>>>(it->second);
                ASSERT_EQ(phones.size(), 2u);
                EXPECT_EQ(phones[0]->phoneNumber(), "5550100001");
                EXPECT_EQ(phones[1]->phoneNumber(), "5550100003");
                EXPECT_EQ(core->validPhoneObjects().size(), 2u);
                // The chooser's answer logs in with the chosen number.
                core->setPreferredVideoPhone(phones[1]);
                EXPECT_EQ(handler->take(), (std::vector<std::string>{"number 5550100003", "password", "login"}));
                // The state stays 3 after the choice, until the engine reports.
                EXPECT_EQ(core->state(), 3);
            } else {
                ASSERT_TRUE(n->text("context"));
                EXPECT_EQ(*n->text("context"), QelCore::kNoValidPhoneNumbersText);
            }
        }
        core.reset();
        clearPosted();
        // Every known defaults key is removed so nothing stored by one case leaks into the next.
        for (const char* k : kKeys) defaults().remove(k);
    }
}

// A transport failure on the list pull ends in state 0. Here the error context is a vector of
// texts rather than a single text.
TEST_F(Core, VideoPhoneListFailureEndsTheSignIn) {
    signedInAs("alice", "pw");
    make();
    core->login();
    lastSent("verify")->answer(ok("{}"));
    lastSent("video_phones/index")->fail("Could not connect to server");
    EXPECT_EQ(core->state(), 0);
    auto n = last(QelCore::kLoginErrorNotification);
    ASSERT_TRUE(n);
    auto it = n->info.find("context");
    ASSERT_NE(it, n->info.end());
    auto texts = std::any_cast<std::vector<std::string>>(it->second);
    EXPECT_EQ(texts, std::vector<std::string>{"Could not connect to server"});
}

// A verify answer arriving after the engine has already reported success is dropped. No second
// login reaches the handler and state 4 stands.
TEST_F(Core, VerifyAnswerOutsideSigningInIsIgnored) {
    readyAt("5551234567");
    core->login();
    auto verify = lastSent("verify");
    core->callHandlerLoginSuccessful(*handler);  // the engine re-registers meanwhile
    handler->take();
    verify->answer(ok("{}"));
    EXPECT_TRUE(handler->take().empty());
    EXPECT_EQ(core->state(), 4);
}

// Calls asked for before the engine is ready are held, the later replacing the earlier. The held
// call is placed at engine success before the success notification is posted, so that notification
// records state 6.
TEST_F(Core, CallAskedForBeforeLoginIsPlacedAtLoginSuccess) {
    signedInAs("5551234567", "pw");
    make();
    core->login();
    core->makeCallToNumber("111");
    core->makeCallToNumber("222");
    lastSent("verify")->answer(ok("{}"));
    EXPECT_EQ(core->state(), 2);
    handler->take();
    core->callHandlerLoginSuccessful(*handler);
    EXPECT_EQ(handler->take(), std::vector<std::string>{"call 222"});
    EXPECT_EQ(core->state(), 6);
    // The held number is cleared once it has been placed.
    EXPECT_FALSE(core->numberToCall());
    auto success = last(QelCore::kLoginSuccessNotification);
    ASSERT_TRUE(success);
    EXPECT_EQ(success->stateThen, 6) << "the call goes out before the success notification";
}

// An empty dial string and an unregistered endpoint return to state 4 with a text and re-enable
// the idle timer. No available endpoint keeps state 6 and posts its own notification, whose
// context is not checked.
TEST_F(Core, RefusedCallsByReason) {
    struct Case {
        std::string reason;
        int state;
        std::string notification;
        std::string context;
    } cases[] = {
        {"emptyDialString", 4, QelCore::kMakeCallErrorNotification, "No phone number supplied."},
        {"endpointNotRegistered", 4, QelCore::kMakeCallErrorNotification, "An error occured. [endpointNotRegistered]"},
        {"noEndpointAvailable", 6, QelCore::kMakeCallNoEndpointErrorNotification, ""},
    };
    readyAt("5551234567");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason);
        // Each round first ends any call, clears notifications and requests, and disables the idle
        // timer so the refusal's reset of it can be seen.
        core->callHandlerCallTerminated(*handler);
        clearPosted();
        handler->take();
        app.setIdleTimerDisabled(true);
        core->makeCallToNumber("5550001111");
        EXPECT_EQ(handler->take(), std::vector<std::string>{"call 5550001111"});
        EXPECT_EQ(core->state(), 6);
        handler->refuse(c.reason);
        EXPECT_EQ(core->state(), c.state);
        EXPECT_EQ(names(), std::vector<std::string>{c.notification});
        if (!c.context.empty()) {
            ASSERT_TRUE(last(c.notification)->text("context"));
            EXPECT_EQ(*last(c.notification)->text("context"), c.context);
            EXPECT_FALSE(app.isIdleTimerDisabled());
        }
    }
    // A call that started reports nothing.
    core->callHandlerCallTerminated(*handler);
    clearPosted();
    core->makeCallToNumber("5550001111");
    // A null result means the call started, so the state stays 6 and nothing is posted.
    handler->result(nullptr);
    EXPECT_EQ(core->state(), 6);
    EXPECT_TRUE(names().empty());
}

// With the mute preference on, ending a call resets mute to that preference and clears camera
// privacy. The state stays 6 until the engine reports the drop.
TEST_F(Core, CallProgressAndEnding) {
    defaults().setBool(QelCore::kMicMutedPreferenceKey, true);
    readyAt("5551234567");
    core->endCall();  // state 4: nothing
    EXPECT_TRUE(handler->take().empty());

    core->makeCallToNumber("5550001111");
    core->callHandlerReceivedDialtone(*handler);
    core->callHandlerReceivedRing(*handler);
    // Dialtone and ring each post one outgoing-status notification; the latest carries RINGING.
    ASSERT_EQ(names().size(), 2u);
    EXPECT_EQ(*last(QelCore::kOutgoingCallStatusNotification)->text("state"), "RINGING");
    core->activateCameraPrivacy();
    core->unmuteMic();
    handler->take();
    core->endCall();  // state 6: the drop goes out and the flags reset
    EXPECT_EQ(handler->take(), std::vector<std::string>{"end"});
    EXPECT_TRUE(core->isMicMuted()) << "back to the default of the preference";
    EXPECT_FALSE(core->isCameraPrivacyActive());
    EXPECT_EQ(core->state(), 6) << "the state follows the engine's reports";

    core->callHandlerDroppedCall(*handler);
    EXPECT_EQ(core->state(), 4);

    // Connected, then a call asked for during it goes out once it ends.
    core->makeCallToNumber("5550002222");
    core->callHandlerCallConnected(*handler);
    EXPECT_EQ(core->state(), 7);
    EXPECT_TRUE(app.isIdleTimerDisabled());
    // An engine login success during a call sets state 4 even though the call is connected.
    core->callHandlerLoginSuccessful(*handler);  // a re-registration during the call
    EXPECT_EQ(core->state(), 4);
    core->callHandlerCallConnected(*handler);
    core->makeCallToNumber("5550003333");
    // A number asked for during a connected call is held rather than dialled.
    EXPECT_EQ(core->numberToCall(), "5550003333");
    // Hiding the status bar and scheduling a local notification let the termination's cleanup of
    // both be checked. The held number then goes out.
    app.setStatusBarHidden(true);
    app.scheduleLocalNotification({});
    handler->take();
    core->callHandlerCallTerminated(*handler);
    EXPECT_FALSE(app.isIdleTimerDisabled());
    EXPECT_FALSE(app.isStatusBarHidden());
    EXPECT_TRUE(app.scheduledLocalNotifications().empty());
    EXPECT_EQ(handler->take(), std::vector<std::string>{"call 5550003333"});
    EXPECT_EQ(core->state(), 6);
}

// An initialization error posts the provisioning text without leaving state 4. An engine login
// error goes to state 0 and clears the preferred number and user name without sending a stop to
// the handler. A forced logout with remembered credentials clears the logged-in flag, keeps the
// preferred number and posts only the seized notification.
TEST_F(Core, EngineLoginErrorsAndSeizure) {
    readyAt("5551234567");
    core->callHandlerInitializationError(*handler, {qel::CallHandlerError::kDomain, 1, "provisioning failed"});
    EXPECT_EQ(core->state(), 4);
    EXPECT_EQ(*last(QelCore::kProvisioningErrorNotification)->text("context"), "provisioning failed");

    core->callHandlerLoginError(*handler, {qel::CallHandlerError::kDomain, 3, "refused"});
    EXPECT_EQ(core->state(), 0);
    EXPECT_EQ(*last(QelCore::kLoginErrorNotification)->text("context"), "refused");
    EXPECT_FALSE(defaults().object(QelCore::kPreferredNumberKey));
    EXPECT_FALSE(defaults().object(QelCore::kUserNameKey));
    EXPECT_TRUE(handler->take().empty()) << "the engine is not stopped here";

    readyAt("5551234567");
    defaults().setBool(QelCore::kRememberCredentialsKey, true);
    core->callHandlerForcedLogout(*handler);
    EXPECT_EQ(core->state(), 0);
    EXPECT_FALSE(defaults().boolForKey(QelCore::kCurrentlyLoggedInKey));
    EXPECT_EQ(core->preferredNumber(), "5551234567") << "kept with remembered credentials";
    EXPECT_EQ(names(), std::vector<std::string>{QelCore::kPXSSeizedNotification});
}

TEST_F(Core, MuteAndPrivacyRequestsAndReports) {
    readyAt("5551234567");
    core->toggleMicMuted();
    core->toggleMicMuted();
    core->toggleCameraPrivacy();
    core->sendDTMF("1#");
    core->setMicDefaultMutedOnCall(true);
    // Every toggle and setting reaches the handler as a request, in call order. The camera privacy
    // flag is set locally at once.
    EXPECT_EQ(handler->take(), (std::vector<std::string>{"mute 1", "mute 0", "privacy 1", "dtmf 1#", "micDefault 1"}));
    EXPECT_TRUE(core->isCameraPrivacyActive());
    EXPECT_TRUE(core->micDefaultMutedOnCall());

    // The engine's mute and privacy events overwrite the local flags, and each posts one in-call
    // change notification.
    core->micMutedNotificationEvent(*JSONObject(R"({"micMuted":true})"));
    core->cameraPrivacyModeNotificationEvent(*JSONObject(R"({"privacyMode":false})"));
    EXPECT_TRUE(core->isMicMuted());
    EXPECT_FALSE(core->isCameraPrivacyActive());
    EXPECT_EQ(names(), (std::vector<std::string>{QelCore::kInCallStateChangeNotification,
                                                 QelCore::kInCallStateChangeNotification}));
    EXPECT_EQ(core->vorlixVersion(), "8.1.40");
}

// With no engine view in the tree, the search tries 20 times 250 ms apart on the virtual clock. It
// logs the countdown from 19 down to 0 and resolves with null 5000 ms after the start.
TEST_F(Core, VorlixViewSearchesTwentyTimesAQuarterSecondApart) {
    LogCapture log("QelCore");
    make();
    auto nav = std::make_shared<UINavigationController>(std::make_shared<UIViewController>());
    core->setNavigationController(nav);
    auto promise = core->vorlixView();
    bool done = false;
    // got starts as a real view, so a null result proves the callback set it.
    std::shared_ptr<UIView> got = std::make_shared<UIView>();
    promise->then([&](const std::shared_ptr<UIView>& v) {
        done = true;
        got = v;
    });
    const int64_t start = loop.nowMs();
    loop.runUntilIdle();
    ASSERT_TRUE(done);
    EXPECT_EQ(got, nullptr);
    EXPECT_EQ(loop.nowMs() - start, 20 * 250);
    std::vector<std::string> lines;
    for (const std::string& l : log.appender().lines())
        if (l.find("countdown") != std::string::npos) lines.push_back(l);
    ASSERT_EQ(lines.size(), 20u);
    EXPECT_TRUE(lines.front().ends_with("view = (null) countdown = 19")) << lines.front();
    EXPECT_TRUE(lines.back().ends_with("view = (null) countdown = 0")) << lines.back();

    // Once the engine's view is in the tree the next search finds it,
    // breadth first under the navigation controller's view.
    auto holder = std::make_shared<UIView>();
    // A view of the engine's class two levels under the navigation controller's view is found by
    // the next search.
    auto engineView = std::make_shared<UIView>(CGRect{}, "EAGLView");
    holder->addSubview(engineView);
    nav->view()->addSubview(holder);
    promise = core->vorlixView();
    loop.runUntilIdle();
    ASSERT_TRUE(promise->isResolved());
    EXPECT_EQ(*promise->value(), engineView);
}

TEST_F(Core, LogoutReturnsBeforeTheEngineHasStopped) {
    readyAt("5551234567");
    // The handler holds its stop, so logout returns while the stop is still pending.
    handler->holdLogout = true;
    core->logout();
    // The engine's stop is still running: nothing has changed yet.
    ASSERT_TRUE(runLoopUntilReal([&] { return handler->has("logout"); }));
    // Until the stop is released, the state, notifications and logged-in flag stay unchanged.
    EXPECT_EQ(core->state(), 4);
    EXPECT_TRUE(names().empty());
    EXPECT_TRUE(defaults().boolForKey(QelCore::kCurrentlyLoggedInKey));

    handler->releaseLogout();
    ASSERT_TRUE(runLoopUntilReal([&] { return last(QelCore::kLoggedOutNotification).has_value(); }));
    EXPECT_EQ(last(QelCore::kLoggedOutNotification)->thread, std::this_thread::get_id())
        << "observers run on the main thread";
    // After release, the logged-out notification arrives on the main thread, and the flag, user
    // name and password are cleared.
    EXPECT_EQ(core->state(), 0);
    EXPECT_FALSE(defaults().boolForKey(QelCore::kCurrentlyLoggedInKey));
    EXPECT_FALSE(defaults().object(QelCore::kUserNameKey));
    EXPECT_FALSE(storedPassword());
}

// The password lives in the keychain only: neither a user-defaults value
// nor a log line (at the most verbose level) ever holds it.
TEST_F(Core, PasswordNeverReachesTheDefaultsOrTheLog) {
    const std::string secret = "Sekr3t-pa55word";
    // Captures every listed logger so any line they write can be searched for the secret.
    LoggersCapture log({"QelCore", "ServerQuery", "HTTPClient", "Keychain", "VideoPhoneModule", "LocalStore"});
    // The stored password is empty, so the secret enters only through setUsernamePassword.
    signedInAs("alice", "");
    make();
    core->setUsernamePassword(std::string("alice"), secret);
    core->setRememberCredentials(true);
    core->login();
    lastSent("verify")->answer(ok("{}"));
    lastSent("video_phones/index")->answer(ok("[" + phone(1, "5550100001") + "]"));
    EXPECT_EQ(handler->password, secret);
    core->callHandlerLoginSuccessful(*handler);
    core->callHandlerForcedLogout(*handler);
    EXPECT_EQ(core->password(), secret);

    // The defaults are flushed before their file is read back as raw text.
    defaults().synchronize();
    std::stringstream file;
    file << std::ifstream(defaults().path()).rdbuf();
    EXPECT_EQ(file.str().find(secret), std::string::npos) << file.str();
    // Each known key is also compared directly with the secret.
    for (const char* k : kKeys) EXPECT_NE(defaults().stringForKey(k), secret) << k;
    const std::string lines = log.all();
    EXPECT_NE(lines.find("verify"), std::string::npos) << "the sign-in was logged";
    EXPECT_EQ(lines.find(secret), std::string::npos) << lines;
}

// Sign-out on the real clock while a REST answer and an engine report
// reach the main loop from other threads, as the HTTP worker and the
// engine bridge deliver them: everything the screens see happens on the
// main thread, and the sign-out, finished last, leaves state 0.
class CoreRace : public CoreFixture {
protected:
    // The real clock lets the other threads' posts and the logout worker run concurrently with the
    // main loop.
    CoreRace() : CoreFixture(MainLoop::Clock::REAL) {}
};

TEST_F(CoreRace, SignOutWhileARestAnswerAndAnEngineReportArrive) {
    // Twenty rounds give the threads different interleavings.
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        signedInAs("5551234567", "pw");
        make();
        core->login();
        auto verify = lastSent("verify");
        ASSERT_TRUE(verify);
        handler->holdLogout = true;
        core->logout();
        std::atomic<bool> delivered{false};
        std::thread network([&] {
            // The network thread queues the verify answer and the engine success onto the main
            // loop, then lets the engine thread go.
            loop.async([&] { verify->answer(ok("{}")); });
            loop.async([&] { core->callHandlerLoginSuccessful(*handler); });
            delivered = true;
        });
        std::thread engine([&] {
            while (!delivered) std::this_thread::yield();
            handler->releaseLogout();
        });
        ASSERT_TRUE(runLoopUntilReal([&] { return last(QelCore::kLoggedOutNotification).has_value(); }));
        network.join();
        engine.join();
        // Waits for the controller's logout threads to finish before the final checks.
        QelCore::joinLogoutThreads();
        loop.runFor(5);
        EXPECT_EQ(core->state(), 0);
        EXPECT_FALSE(defaults().boolForKey(QelCore::kCurrentlyLoggedInKey));
        EXPECT_EQ(names().back(), QelCore::kLoggedOutNotification);
        // The queued verify answer still reached the handler as a login, yet the sign-out finished
        // last and left state 0.
        EXPECT_TRUE(handler->has("login"));
        {
            // posted is filled from other threads, so it is read under its mutex.
            std::lock_guard lock(postedMutex);
            for (const Posted& p : posted) EXPECT_EQ(p.thread, std::this_thread::get_id()) << p.name;
        }
        core.reset();
        clearPosted();
        handler->take();
        handler->holdLogout = false;
        // The recorded queries are cleared under their mutex before the next round.
        std::lock_guard lock(queryMutex);
        queries.clear();
    }
}

}  // namespace
