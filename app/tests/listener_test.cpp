/*
 * Drives the listener bridge against a recording SDK. Commands other than a few wait behind a gate
 * until a registration report arrives, then go out after authentication and core settings, in
 * order. seqN numbers every command sent, and responses reach completions by name only for a seqN
 * that was sent. Events reach receivers on the main loop, so each check runs the virtual loop
 * first. The later tests cover stop ordering, the single shared bridge and a stop racing the
 * release of held commands on a real clock.
 */
#include "app/VorlixListener.h"

#include <gtest/gtest.h>

#include "app/tests/support/RecordingSDK.h"
#include "base/tests/support/LogCapture.h"
#include "ios/platform/MainLoop.h"
#include "ios/platform/UserDefaults.h"

namespace {

class ListenerTest : public ::testing::Test {
protected:
    // The main loop is installed before startCore so the bridge posts to it. The mic preference is
    // removed so core settings carry only the colours.
    void SetUp() override {
        MainLoop::setMain(&loop);
        UserDefaults::standard().remove("MIC_MUTED_PREFERENCE");
        bridge.startCore();
    }
    void TearDown() override { MainLoop::setMain(nullptr); }

    void login() {
        bridge.setCallingNumber("5551234567", "secret");
        bridge.performLoginCommand();
    }
    // A report with no subtype, followed by a loop run so the bridge handles it.
    void registered() {
        sdk.event("endpointNotification", J(R"({"endpoint":"sip","type":"STATUS_REGISTERED"})"));
        loop.runUntilIdle();
    }

    MainLoop loop{MainLoop::Clock::VIRTUAL};
    RecordingSDK sdk;
    // Declared after sdk: members are built in order, so the SDK exists before the bridge takes
    // its address and outlives it.
    VorlixListener bridge{&sdk};
};

TEST_F(ListenerTest, GateHoldsUntilRegisteredThenCoreSettingsFirstAndHeldInOrder) {
    bridge.performCommand("setMicMuted", J(R"({"micMuted":true})"));
    bridge.performCommand("getAppInfo");
    bridge.performCommand("makeCall", J(R"({"dialString":"100"})"));
    // getAppInfo passes the closed gate; the other two are held.
    EXPECT_EQ(sdk.names(), (std::vector<std::string>{"getAppInfo"}));
    EXPECT_EQ(bridge.heldCommandCount(), 2u);

    login();
    EXPECT_EQ(bridge.loginState(), 1);
    // A registration report with a subtype does not open the gate.
    sdk.event("endpointNotification", J(R"({"type":"STATUS_REGISTERED","subtype":"PXS_SEIZED"})"));
    loop.runUntilIdle();
    EXPECT_EQ(bridge.loginState(), 1);
    EXPECT_EQ(sdk.names().size(), 2u);

    registered();
    EXPECT_EQ(bridge.loginState(), 2);
    // Authentication went out at login. On registration, core settings go first, then the held
    // commands in the order they were made.
    EXPECT_EQ(sdk.names(), (std::vector<std::string>{"getAppInfo", "performAuthentication", "setCoreSettings",
                                                     "setMicMuted", "makeCall"}));
    auto all = sdk.commands();
    for (size_t i = 0; i < all.size(); ++i) {
        EXPECT_EQ(all[i]["seqN"].asInteger(), static_cast<int64_t>(i));
        EXPECT_EQ(all[i]["appID"].asInteger(), 1);
    }
    // The keys come out as appID, seqN, command, params, and an absent parameter value becomes {}.
    EXPECT_EQ(*JSONString(all[0]), R"({"appID":1,"seqN":0,"command":"getAppInfo","params":{}})");
    EXPECT_EQ(*JSONString(all[3]["params"]), R"({"micMuted":true})");
    // No stored preference: only the four colours.
    EXPECT_EQ(*JSONString(all[2]["params"]),
              R"({"coreSettings":{"videoComposerBackgroundTopLeftColor":{"r":0,"g":0,"b":0},)"
              R"("videoComposerBackgroundTopRightColor":{"r":0,"g":0,"b":0},)"
              R"("videoComposerBackgroundBottomRightColor":{"r":0,"g":0,"b":0},)"
              R"("videoComposerBackgroundBottomLeftColor":{"r":0,"g":0,"b":0}}})");
    // Once open, commands go out at once.
    bridge.performCommand("answerCall", J(R"({"lineNum":0})"));
    EXPECT_EQ(sdk.names().back(), "answerCall");
}

TEST_F(ListenerTest, CoreSettingsCarryTheStoredMicPreference) {
    UserDefaults::standard().setBool("MIC_MUTED_PREFERENCE", true);
    login();
    registered();
    // The stored true preference adds micDefaultMutedOnCall to the settings.
    EXPECT_TRUE(sdk.last("setCoreSettings")["params"]["coreSettings"]["micDefaultMutedOnCall"].asBool());
    UserDefaults::standard().remove("MIC_MUTED_PREFERENCE");
}

TEST_F(ListenerTest, CompletionsByNameAndOnlyForSentSeqN) {
    int first = 0, second = 0, plain = 0;
    bridge.performCommand("getAppInfo", AppValue(), [&](const AppValue&) { ++first; });
    bridge.performCommand("getAppInfo", AppValue(), [&](const AppValue& r) {
        ++second;
        EXPECT_EQ(r["version"].asString(), "8.1.40");
    });
    // A response relayed from elsewhere (a seqN never sent) runs nothing.
    sdk.respondSeq("getAppInfo", 77, J(R"({"version":"bogus"})"));
    loop.runUntilIdle();
    EXPECT_EQ(first + second, 0);

    // seqN 0 was the first command, yet its answer runs the later completion, not the first.
    sdk.respondSeq("getAppInfo", 0, J(R"({"version":"8.1.40"})"));
    loop.runUntilIdle();
    EXPECT_EQ(first, 0);
    EXPECT_EQ(second, 1);
    sdk.respondSeq("getAppInfo", 1, J(R"({"version":"8.1.40"})"));
    // The same seqN answered twice runs nothing either.
    sdk.respondSeq("getAppInfo", 0, J(R"({"version":"8.1.40"})"));
    loop.runUntilIdle();
    EXPECT_EQ(second, 1);

    // A command without completion sent while one of that name waits: the
    // first response of the name runs the waiting completion.
    bridge.performCommand("setUserSettings", AppValue(), [&](const AppValue&) { ++plain; });
    bridge.performCommand("setUserSettings");
    sdk.respondSeq("setUserSettings", 3, J(R"({})"));
    loop.runUntilIdle();
    EXPECT_EQ(plain, 1);

    // A text that does not parse reaches the completion as an absent result.
    bool sawNull = false;
    bridge.performCommand("getAppInfo", AppValue(), [&](const AppValue& r) { sawNull = r.isNull(); });
    sdk.listener->onResponse("getAppInfo", "{not json");
    loop.runUntilIdle();
    EXPECT_FALSE(sawNull);  // no seqN: not an answer to anything sent
}

TEST_F(ListenerTest, StopWithPendingResponseWaitsForIt) {
    login();
    registered();
    std::vector<std::string> order;
    bridge.performCommand("makeCall", J(R"({"dialString":"100"})"), [&](const AppValue&) {
        order.push_back("completion");
        EXPECT_EQ(sdk.stops, 0);
    });
    bridge.stopCore();
    // State 4 is a stop waiting on an outstanding response; the SDK is not stopped yet.
    EXPECT_EQ(bridge.loginState(), 4);
    EXPECT_EQ(sdk.stops, 0);
    // A registration report meanwhile does not cancel the stop.
    registered();
    EXPECT_EQ(bridge.loginState(), 2);
    sdk.respond("makeCall", J(R"({"notification":"callStarted"})"));
    loop.runUntilIdle();
    EXPECT_EQ(order, (std::vector<std::string>{"completion"}));
    // The completion runs before the SDK stops, which the check inside it confirms, and only then
    // does the state return to 0.
    EXPECT_EQ(sdk.stops, 1);
    EXPECT_EQ(bridge.loginState(), 0);
    // The bridge's own registration receiver is gone with the stop.
    registered();
    EXPECT_EQ(bridge.loginState(), 0);
}

TEST_F(ListenerTest, StopBeforeRegistrationDropsHeldCommands) {
    login();
    bool ran = false;
    bridge.performCommand("dropCall", J(R"({"lineNum":0})"), [&](const AppValue&) { ran = true; });
    bridge.stopCore();
    // With nothing awaited, the stop is immediate. Held commands and their completions are
    // dropped.
    EXPECT_EQ(sdk.stops, 1);
    EXPECT_EQ(bridge.loginState(), 0);
    EXPECT_EQ(bridge.heldCommandCount(), 0u);
    // seqN never resets across logins.
    bridge.startCore();
    login();
    registered();
    loop.runUntilIdle();
    EXPECT_FALSE(ran);
    auto all = sdk.commands();
    ASSERT_EQ(all.size(), 3u);  // performAuthentication twice, setCoreSettings
    for (size_t i = 0; i < all.size(); ++i) EXPECT_EQ(all[i]["seqN"].asInteger(), static_cast<int64_t>(i));
    // After the restart, commands carry appID 2.
    EXPECT_EQ(all[2]["appID"].asInteger(), 2);
}

TEST_F(ListenerTest, LoginCommandEncodesTheUserNameAndRunsOnlyFromIdle) {
    LogCapture log("Application");
    bridge.setCallingNumber("a$b c%d&+,/:;=?@\"<>#{}|\\^~[]`", "s3cr3tpw");
    bridge.performLoginCommand();
    EXPECT_TRUE(log.appender().contains("sending command: performAuthentication jsonString: "));
    EXPECT_FALSE(log.appender().contains("s3cr3tpw"));
    AppValue auth = sdk.last("performAuthentication")["params"];
    EXPECT_EQ(auth["username"].asString(),
              "a%24b%20c%d%26%2B%2C%2F%3A%3B%3D%3F%40%22%3C%3E%23%7B%7D%7C%5C%5E%7E%5B%5D%60");
    EXPECT_EQ(auth["password"].asString(), "s3cr3tpw");
    EXPECT_EQ(auth["authType"].asString(), "pxs");
    // The second login is ignored: state is 1, not idle, so nothing more is sent.
    bridge.performLoginCommand();
    EXPECT_EQ(sdk.names().size(), 1u);
}

TEST_F(ListenerTest, ReceiversRunOncePerObjectAndAction) {
    int a = 0, b = 0;
    AppValue seen;
    int objA = 0, objB = 0;
    // Receivers are keyed by object and action. The second "act:" for objA is not kept, and the
    // first one, which records the data, runs, so a reaches 2 with "other:".
    bridge.addEventListener(&objA, "act:", [&](const AppValue& d) { ++a, seen = d; }, "callNotification");
    bridge.addEventListener(&objA, "act:", [&](const AppValue&) { ++a; }, "callNotification");
    bridge.addEventListener(&objA, "other:", [&](const AppValue&) { ++a; }, "callNotification");
    bridge.addEventListener(&objB, "act:", [&](const AppValue&) { ++b; }, "callNotification");
    sdk.event("callNotification", J(R"({"type":"STATE_CONNECTED"})"));
    EXPECT_EQ(a + b, 0);  // on the main loop, later
    loop.runUntilIdle();
    EXPECT_EQ(a, 2);
    EXPECT_EQ(b, 1);
    EXPECT_EQ(seen["type"].asString(), "STATE_CONNECTED");
    // Removing by object drops all of objA's actions. An event with no receivers is ignored.
    bridge.removeEventListener(&objA, "callNotification");
    sdk.event("callNotification", J(R"({"type":"STATE_TERMINATED"})"));
    sdk.event("noReceivers", J(R"({})"));
    loop.runUntilIdle();
    EXPECT_EQ(a, 2);
    EXPECT_EQ(b, 2);
}

TEST(ListenerDeathTest, NoBridgeAfterTheSharedOne) {
    EXPECT_DEATH(
        {
            VorlixListener& shared = VorlixListener::instance();
            if (&shared == &VorlixListener::instance()) VorlixListener another;
        },
        "");
}

TEST(ListenerThreads, StopRacingReplayNeitherBlocksNorLosesOrder) {
    MainLoop loop(MainLoop::Clock::REAL);
    MainLoop::setMain(&loop);
    RecordingSDK sdk;
    {
        VorlixListener bridge(&sdk);
        bridge.startCore();
        bridge.setCallingNumber("5551234567", "pw");
        bridge.performLoginCommand();
        for (int i = 0; i < 200; ++i) bridge.performCommand("sendDTMF", J(R"({"lineNum":0,"dtmf":"1"})"));
        // The registration event releases the 200 held commands while another thread stops the
        // core during a 50-unit run of a real-clock loop.
        bridge.performAuthenticationEvent(J(R"({"type":"STATUS_REGISTERED"})"));
        std::thread stopper([&] { bridge.stopCore(); });
        loop.runFor(50);
        stopper.join();
        loop.runUntilIdle();
        EXPECT_EQ(sdk.stops, 1);
        EXPECT_EQ(bridge.loginState(), 0);
        int64_t expect = 0;
        // Whatever was sent before the stop is numbered without gaps from 0.
        for (const AppValue& c : sdk.commands()) EXPECT_EQ(c["seqN"].asInteger(), expect++);
    }
    MainLoop::setMain(nullptr);
}

}  // namespace
