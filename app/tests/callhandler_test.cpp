/*
 * Drives VorlixCallHandler on a virtual-clock MainLoop against two engines. The first is the
 * MockVorlixCoreSDK singleton, which signs in on its own schedule. The second is RecordingSDK,
 * where each test injects events and answers and reads back the commands the handler sent.
 * RecordingDelegate collects the handler's reports as strings, and each take() returns the reports
 * gathered since the last one. Every test installs its loop with MainLoop::setMain before the
 * handler does any work, and uninstalls it at the end.
 */
#include "app/VorlixCallHandler.h"

#include <gtest/gtest.h>

#include "app/AppAlerts.h"
#include "app/InCallControl.h"
#include "app/MockVorlixSDK.h"
#include "app/tests/support/RecordingDelegate.h"
#include "app/tests/support/RecordingSDK.h"
#include "ios/platform/Application.h"
#include "ios/platform/MainLoop.h"

namespace {

using Reports = std::vector<std::string>;

// Adds one per activation and subtracts one per deactivation, so a test sees the net balance. The
// count can go below zero when a deactivation comes first.
class CountingControl : public NullInCallControl {
public:
    void activateControls() override { ++active; }
    void deactivateControls() override { --active; }
    int active = 0;
};

// Login starts at virtual time 0. Through 5499 ms the listener still reports loginState 1 and
// nothing is reported. The 5500th millisecond brings loginState 2, handler state 1 and
// loginSuccessful.
TEST(OfflineSDK, FourDeliveriesSignInWithinFiveAndAHalfSeconds) {
    MainLoop loop(MainLoop::Clock::VIRTUAL);
    MainLoop::setMain(&loop);
    {
        // The inner block ends the handler's life while the virtual loop is still installed as
        // main. The loop is uninstalled only afterwards.
        MockVorlixCoreSDK* sdk = MockVorlixSDK::getVorlixCoreSDK();
        // Repeated calls return the same pointer, so the handler and this test's later start() and
        // unregisterListener() calls all act on one engine.
        ASSERT_EQ(sdk, MockVorlixSDK::getVorlixCoreSDK());
        VorlixCallHandler handler(sdk);
        auto delegate = std::make_shared<RecordingDelegate>();
        handler.setDelegate(delegate);
        handler.setNumber("5551234567");
        handler.setPassword("pw");
        handler.login();
        EXPECT_EQ(handler.vorlixListener().appID(), 1);
        // 5499 + 1 = 5500 ms, split so the state can be checked one tick before the last delivery
        // and again on it.
        loop.runFor(5499);
        EXPECT_EQ(handler.vorlixListener().loginState(), 1);
        EXPECT_TRUE(delegate->take().empty());
        loop.runFor(1);
        EXPECT_EQ(handler.vorlixListener().loginState(), 2);
        EXPECT_EQ(handler.state(), 1);
        EXPECT_EQ(delegate->take(), (Reports{"loginSuccessful"}));
        // getAppInfo, setUserSettings, performAuthentication, setCoreSettings.
        EXPECT_EQ(handler.vorlixListener().seqN(), 4);
        EXPECT_TRUE(handler.version().empty());  // nothing is ever answered
        // start twice plays the events twice.
        sdk->start();
        sdk->start();
        // Counts only endpointNotification deliveries. After two start() calls, 6000 ms yields
        // exactly 2.
        int seen = 0;
        handler.vorlixListener().addEventListener(&seen, "count:", [&](const AppValue&) { ++seen; },
                                                  "endpointNotification");
        loop.runFor(6000);
        EXPECT_EQ(seen, 2);
        // "getAppInfo" is never answered, so the stop waits for it.
        handler.logout();
        EXPECT_EQ(handler.vorlixListener().loginState(), 4);
        // A null listener is registered, so the 6000 ms that follow and the next start() play
        // deliveries with nobody to receive them.
        sdk->unregisterListener(nullptr);
        loop.runFor(6000);  // a delivery without a listener does nothing
        sdk->start();
        loop.runFor(6000);
    }
    MainLoop::setMain(nullptr);
}

// Each test begins after login() has run and the loop has drained, with the sign-in requests sent
// but unanswered. The members are declared loop, sdk, handler, so the handler is built after and
// destroyed before the loop and the engine it points at.
class CallHandlerTest : public ::testing::Test {
protected:
    void SetUp() override {
        MainLoop::setMain(&loop);
        handler.setDelegate(delegate);
        handler.setNumber("5551234567");
        handler.setPassword("pw");
        handler.login();
        loop.runUntilIdle();
    }
    void TearDown() override { MainLoop::setMain(nullptr); }

    // Drains the loop after each injection, so the handler's reactions are visible on the next
    // line.
    void event(const std::string& name, const char* details) {
        sdk.event(name, J(details));
        loop.runUntilIdle();
    }
    // The engine asks for the credentials, then reports the registration.
    void signIn() {
        event("authenticationNotification", R"({"notification":"credentialNotValid"})");
        event("endpointNotification", R"({"type":"STATUS_REGISTERED"})");
    }
    // Each command whose name matches adds 1, as the bool comparison converts to 0 or 1.
    int count(const std::string& name) {
        int n = 0;
        for (auto& c : sdk.names()) n += c == name;
        return n;
    }

    MainLoop loop{MainLoop::Clock::VIRTUAL};
    RecordingSDK sdk;
    VorlixCallHandler handler{&sdk};
    std::shared_ptr<RecordingDelegate> delegate = std::make_shared<RecordingDelegate>();
};

TEST_F(CallHandlerTest, SecondCredentialRefusalIsErrorTwoAndAThirdChangesNothing) {
    sdk.respond("getAppInfo", J(R"({"version":"8.1.40","buildNumber":"77"})"));
    loop.runUntilIdle();
    EXPECT_EQ(handler.version(), "8.1.40");
    EXPECT_EQ(handler.buildNumber(), "77");
    // The first refusal is answered with the one performAuthentication. The second is reported as
    // loginError 2. The third adds no command and no report.
    for (int i = 0; i < 3; ++i) event("authenticationNotification", R"({"notification":"credentialNotValid"})");
    EXPECT_EQ(count("performAuthentication"), 1);
    EXPECT_EQ(delegate->take(), (Reports{std::string("loginError 2 ") + VorlixCallHandler::kInvalidAccountText}));
    // Any other notification becomes loginError 3 with the notification in parentheses. A details
    // object without one prints as "(null)".
    event("authenticationNotification", R"({"notification":"serverBusy"})");
    event("authenticationNotification", R"({})");
    EXPECT_EQ(delegate->take(),
              (Reports{"loginError 3 There was a problem connecting to the server. Please contact Halvern. (serverBusy)",
                       "loginError 3 There was a problem connecting to the server. Please contact Halvern. ((null))"}));
    event("provisioningError", R"({})");
    EXPECT_EQ(delegate->take(), (Reports{"initializationError 1 Provisioning Error"}));
    // requestUserSettings is answered once; its receiver removes itself.
    event("applicationNotification", R"({"notification":"requestUserSettings"})");
    event("applicationNotification", R"({"notification":"requestUserSettings"})");
    EXPECT_EQ(count("setUserSettings"), 1);
    EXPECT_EQ(*JSONString(sdk.last("setUserSettings")["params"]), R"({"userSettings":{}})");
}

TEST_F(CallHandlerTest, IncomingNumberFromAliasOrIdDigits) {
    // The report is "incoming <number> <name>". An all-digit alias is the number itself; case 1
    // gives 5551234567, not 999. Otherwise the number comes from the id's digits between "sip:"
    // and "@". "Ann Smith" gives 15551234567, and "555123456a" with its one letter gives 42. An
    // empty id leaves both fields empty.
    struct Case {
        const char* party;
        const char* report;
    } cases[] = {
        {R"({"alias":"5551234567","id":"sip:999@x"})", "incoming 5551234567 5551234567"},
        {R"({"alias":"Ann Smith","id":"sip:15551234567@example.test"})", "incoming 15551234567 Ann Smith"},
        {R"({"alias":"555123456a","id":"sip:42@h"})", "incoming 42 555123456a"},
        {R"({"id":""})", "incoming  "},
    };
    for (const Case& c : cases) {
        // Wraps each party object as remotePartyInfo of a STATE_INCOMING call notification.
        std::string details = std::string(R"({"type":"STATE_INCOMING","remotePartyInfo":)") + c.party + "}";
        event("callNotification", details.c_str());
        EXPECT_EQ(delegate->take(), (Reports{c.report})) << c.party;
    }
}

TEST_F(CallHandlerTest, CallEventsDriveComposerControlsAndAlerts) {
    auto control = std::make_shared<CountingControl>();
    // The control receives the handler back as its core(), as the next line checks.
    handler.setInCallControl(control);
    EXPECT_EQ(control->core(), &handler);
    signIn();
    EXPECT_EQ(delegate->take(), (Reports{"loginSuccessful"}));
    // Terminated without a connect still hides the composer.
    event("callNotification", R"({"type":"STATE_TERMINATED"})");
    EXPECT_EQ(*JSONString(sdk.last("showVideoComposer")["params"]), R"({"shown":false})");
    EXPECT_EQ(handler.state(), 1);
    event("callNotification", R"({"type":"STATE_DIALTONE"})");
    event("callNotification", R"({"type":"STATE_REMOTE_RINGING"})");
    event("callNotification", R"({"type":"STATE_CONNECTED"})");
    EXPECT_EQ(*JSONString(sdk.last("showVideoComposer")["params"]), R"({"shown":true})");
    EXPECT_EQ(control->active, 0);  // -1 from the lone termination, +1 now
    EXPECT_EQ(delegate->take(), (Reports{"terminated", "dialtone", "ring", "connected"}));

    // Only alerts added by this event are counted, so alerts left by earlier tests don't matter.
    size_t before = Application::shared().presentedAlerts().size();
    // An unreachable disconnect adds one alert titled "Alert" with a single OK button.
    event("callNotification", R"({"type":"STATE_DISCONNECTED","subtype":"DISCONNECTED_UNREACHABLE"})");
    auto alerts = Application::shared().presentedAlerts();
    ASSERT_EQ(alerts.size(), before + 1);
    EXPECT_EQ(alerts.back().title, "Alert");
    EXPECT_EQ(alerts.back().message, "There was a server error. Please try again later.");
    EXPECT_EQ(alerts.back().buttons, (std::vector<std::string>{"OK"}));
    // Presses button 0 of the newest alert to dismiss it.
    Application::shared().chooseButton(alerts.size() - 1, 0);

    // A seizure in mid-call logs out at once (once nothing awaits an answer).
    sdk.respond("getAppInfo", J(R"({"version":"8.1.40"})"));
    loop.runUntilIdle();
    // PXS_SEIZED under STATUS_NOTREGISTERED drops the handler to state 0, stops the engine once
    // and reports forcedLogout.
    event("endpointNotification", R"({"type":"STATUS_NOTREGISTERED","subtype":"PXS_SEIZED"})");
    EXPECT_EQ(handler.state(), 0);
    EXPECT_EQ(sdk.stops, 1);
    EXPECT_EQ(delegate->take(), (Reports{"forcedLogout"}));
}

TEST_F(CallHandlerTest, RequestsBeforeRegistrationAreHeldUntilIt) {
    // Before registration, endCall, the mute default and the empty dial are all held: no dropCall
    // goes out and nothing is reported.
    handler.endCall();
    handler.setMicMutedDefault(true);
    std::vector<int> errors;
    // A null error is recorded as 0, so a success and a failure can be told apart in errors.
    handler.makeCallToNumber("", [&](const qel::CallHandlerError* e) { errors.push_back(e ? e->code : 0); });
    loop.runUntilIdle();
    EXPECT_EQ(count("dropCall"), 0);
    EXPECT_TRUE(delegate->take().empty());
    signIn();
    EXPECT_EQ(delegate->take(), (Reports{"loginSuccessful"}));
    EXPECT_EQ(*JSONString(sdk.last("dropCall")["params"]), R"({"lineNum":0})");
    EXPECT_EQ(*JSONString(sdk.last("setMicMuted")["params"]), R"({"micMuted":true})");
    // The mute default also goes out as setCoreSettings with micDefaultMutedOnCall, the third
    // command from the end.
    EXPECT_EQ(*JSONString(sdk.commands()[sdk.commands().size() - 3]["params"]),
              R"({"coreSettings":{"micDefaultMutedOnCall":true}})");
    // A false returnValue still yields the "dropped" report. emptyDialString reaches the callback
    // as error code 4.
    sdk.respond("dropCall", J(R"({"returnValue":false})"));
    sdk.respond("makeCall", J(R"({"notification":"callNotStarted","reason":"emptyDialString"})"));
    loop.runUntilIdle();
    EXPECT_EQ(delegate->take(), (Reports{"dropped"}));
    EXPECT_EQ(errors, (std::vector<int>{4}));
    handler.makeCallToNumber("100", [&](const qel::CallHandlerError* e) { errors.push_back(e ? e->code : 0); });
    sdk.respond("makeCall", J(R"({"notification":"callStarted"})"));
    loop.runUntilIdle();
    EXPECT_EQ(errors, (std::vector<int>{4, 0}));
    handler.sendDTMF("5");
    handler.answerCall();
    handler.setCameraPrivacy(false);
    EXPECT_EQ(*JSONString(sdk.last("sendDTMF")["params"]), R"({"lineNum":0,"dtmf":"5"})");
    EXPECT_EQ(*JSONString(sdk.last("setCameraPrivacyMode")["params"]), R"({"privacyMode":false})");
    EXPECT_EQ(count("answerCall"), 1);
}

}  // namespace
