/*
 * Walks the core through its staged start-up and shut-down in a temporary engine root, then checks
 * the helpers that name result bits and call events, and how RecordingApp passes callbacks on.
 * Each start-up test writes the product settings, builds a RecordingApp and calls init. The first
 * init stops at the configuration stage to request user settings, and a second init after
 * setUserSettings resumes there. A starting.tmp flag in the cfg folder exists while a start is
 * under way and is gone once it completes or the core stops, so a flag found at init reports a
 * failed last start. Results are uint64_t masks of CORE_RESULT_ERR_* bits, and the tests check
 * them bit by bit.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "base/tests/support/LogCapture.h"
#include "base/tests/support/TempDir.h"
#include "engine/config/VorlixCfg.h"
#include "base/system/OSUtils.h"
#include "base/system/UniIPAndPort.h"
#include "base/threads/UniTimer.h"
#include "engine/core/VorlixCoreResult.h"
#include "engine/tests/support/CoreApp.h"
#include "media/DeviceHandler.h"

namespace {

// Every core in this file is started with this product line.
constexpr const char* kLoopback = "localAddresses = loopback\n";

// The configuration folder under the engine root; it holds Vorlix.ini and the starting.tmp flag.
std::string cfgFolder(const EngineRoot& root) { return root / "Library/Vorlix/cfg"; }

// User settings with one field changed from its default; the tests need setUserSettings to accept
// them and check nothing else about them.
UserSettingsParams someSettings() {
    UserSettingsParams s;
    s.enableInstantMsg = true;
    return s;
}

}  // namespace

TEST(CoreStartup, FirstStartStopsForUserSettingsAndResumesAtTheConfiguration) {
    EngineRoot root;
    writeProduct(root, kLoopback);
    LogCapture log("VorlixCore");
    RecordingApp app;
    VorlixCore& core = app.core();
    // Before init the result is the not-initialised code, and the constructor has already logged
    // the product name, version and build.
    EXPECT_EQ(core.getResult(), CORE_RESULT_CORE_NOT_INITIALIZED);
    EXPECT_TRUE(log.appender().contains("INFO |Creating VorlixCore for \"Vorlix\" application (v8.1.40 build 72191)"));

    // The first init completes the system stage but stops at the configuration stage to request
    // user settings; the folders, an empty Vorlix.ini, an empty log.db and the start flag are
    // already written.
    const uint64_t first = core.init();
    EXPECT_TRUE(first & CORE_RESULT_ERR_MISSING_MANDATORY_CFG);
    EXPECT_TRUE(first & CORE_RESULT_ERR_REQUEST_USERSETTINGS);
    EXPECT_FALSE(first & CORE_RESULT_ERR_LAST_STARTUP_FAILED);
    EXPECT_EQ(TempDir::mode(cfgFolder(root)), 0700);
    EXPECT_EQ(TempDir::read(cfgFolder(root) + "/Vorlix.ini"), "");
    EXPECT_EQ(TempDir::read(root / "Library/Vorlix/log/log.db"), "");
    EXPECT_NE(TempDir::mode(cfgFolder(root) + "/starting.tmp"), -1);
    EXPECT_FALSE(core.isStageDone(VorlixCore::STAGE_CONFIGURATION));
    EXPECT_TRUE(core.isStageDone(VorlixCore::STAGE_SYSTEM));
    EXPECT_TRUE(app.of("onCoreSettingsAvailable").empty());
    for (const char* line : {"INFO |Initializing VorlixCore", "INFO |Running RELEASE 64 bit build on ",
                             "INFO |Last startup was successful.", "INFO |Device \"", "INFO |CPU is supported",
                             "WARN |Unkown sys timers precision. Assuming at least 1 ms.",
                             "INFO |Host Operating System is supported"})
        EXPECT_TRUE(log.appender().contains(line)) << line;

    log.appender().clear();
    ASSERT_TRUE(core.setUserSettings(someSettings()));
    // The second init resumes at the configuration stage: the startup check is not logged again,
    // and the settings are announced once.
    const uint64_t second = core.init();
    EXPECT_EQ(second & CORE_RESULT_ERR_REQUEST_USERSETTINGS, 0u);
    EXPECT_TRUE(core.isStageDone(VorlixCore::STAGE_CONFIGURATION));
    EXPECT_FALSE(log.appender().contains("Last startup was successful."));
    EXPECT_TRUE(log.appender().contains("INFO |Vorlix standalone configuration."));
    EXPECT_EQ(app.of("onCoreSettingsAvailable").size(), 1u);
    // Zero means no error bit at all; otherwise the mask is printed in hex.
    ASSERT_EQ(second, 0u) << std::hex << second;
    // Completed: the flag file is gone, the media stage applied "no device".
    EXPECT_EQ(TempDir::mode(cfgFolder(root) + "/starting.tmp"), -1);
    EXPECT_STREQ(core.getCfg()->getAppliedCameraDevice().c_str(), "-");
    // There is one line, and the core's device handler is the process-wide DeviceHandler instance.
    EXPECT_EQ(core.getNumLines(), 1);
    EXPECT_EQ(DeviceHandler::getInstance(), core.getDeviceHandler());

    log.appender().clear();
    // A further init after a full start returns 0 without starting over.
    EXPECT_EQ(core.init(), 0u);
    EXPECT_FALSE(log.appender().contains("Initializing VorlixCore"));
}

TEST(CoreStartup, LeftOverStartFlagReportsAFailedLastStart) {
    EngineRoot root;
    writeProduct(root, kLoopback);
    ASSERT_TRUE(OSUtils::createFolders(cfgFolder(root).c_str(), true));
    // An empty flag file left from an earlier start is enough to mark that start as failed.
    TempDir::write(cfgFolder(root) + "/starting.tmp", "");
    LogCapture log("VorlixCore");
    RecordingApp app;
    const uint64_t r = app.core().init();
    EXPECT_TRUE(r & CORE_RESULT_ERR_LAST_STARTUP_FAILED);
    EXPECT_TRUE(app.core().hasLastStartupFailed());
    EXPECT_TRUE(log.appender().contains("ERROR|Found startup flag file \"" + cfgFolder(root) + "/starting.tmp\"."));
    EXPECT_TRUE(log.appender().contains("ERROR|Last startup failed."));
    // The failure is logged both as an error and as a warning, and the message about a disabled
    // startup check is absent.
    EXPECT_TRUE(log.appender().contains("WARN |Last startup failed."));
    EXPECT_FALSE(log.appender().contains("Last startup was successful."));
    EXPECT_FALSE(log.appender().contains("Startup check is disabled."));
    // A fresh flag marks this start.
    EXPECT_NE(TempDir::mode(cfgFolder(root) + "/starting.tmp"), -1);
}

TEST(CoreStartup, UnreadableUserFileStillCompletesTheConfigurationStage) {
    EngineRoot root;
    writeProduct(root, kLoopback);
    // A folder in place of the file: it exists but cannot be read.
    ASSERT_TRUE(OSUtils::createFolders((cfgFolder(root) + "/Vorlix.ini").c_str(), true));
    LogCapture log("VorlixCore");
    RecordingApp app;
    app.core().init();
    ASSERT_TRUE(app.core().setUserSettings(someSettings()));
    const uint64_t r = app.core().init();
    // User settings were given, so that bit clears. The unreadable file leaves the mandatory
    // configuration missing, yet the stage counts as done and no settings are announced.
    EXPECT_EQ(r & CORE_RESULT_ERR_REQUEST_USERSETTINGS, 0u);
    EXPECT_TRUE(r & CORE_RESULT_ERR_MISSING_MANDATORY_CFG);
    EXPECT_TRUE(app.core().isStageDone(VorlixCore::STAGE_CONFIGURATION));
    EXPECT_TRUE(log.appender().contains("WARN |Failed to read user config from file."));
    EXPECT_TRUE(log.appender().contains("WARN |User configuration is invalid."));
    EXPECT_TRUE(app.of("onCoreSettingsAvailable").empty());
}

TEST(CoreStartup, ProvisionedModeWaitsForCredentialsAndRetriesTheConfiguration) {
    EngineRoot root;
    writeProduct(root, std::string(kLoopback) + "pxsMode = 1\n");
    LogCapture log("VorlixCore");
    RecordingApp app;
    VorlixCore& core = app.core();
    core.init();
    ASSERT_TRUE(core.setUserSettings(someSettings()));

    // Without a provisioning exchange the server counts as not configured.
    uint64_t r = core.init();
    EXPECT_TRUE(r & CORE_RESULT_ERR_PROV_SERVER_NOT_CONFIGURED);
    EXPECT_TRUE(log.appender().contains("FATAL|PXS provisioning failed"));

    uint64_t answer = CORE_RESULT_ERR_PROV_AUTH_REQUIRED;
    int runs = 0;
    // The hook is installed only now, so it counts the two inits below; its answer is read on each
    // run.
    core.setProvisioning([&](VorlixCore*, VorlixCfg*) {
        ++runs;
        return answer;
    });
    // A rejection for credentials leaves both the configuration and media stages undone, so the
    // next init retries them.
    r = core.init();
    EXPECT_TRUE(r & CORE_RESULT_ERR_PROV_AUTH_REQUIRED);
    EXPECT_FALSE(core.isStageDone(VorlixCore::STAGE_CONFIGURATION));
    EXPECT_FALSE(core.isStageDone(VorlixCore::STAGE_MEDIA));
    EXPECT_TRUE(log.appender().contains(
        "WARN |PXS provisioning rejected by server because of missing/mismatching credentials."));

    answer = 0;
    // With the hook answering 0, the retry completes the media stage and announces the settings
    // once.
    r = core.init();
    EXPECT_EQ(r & (CORE_RESULT_ERR_PROV_AUTH_REQUIRED | CORE_RESULT_ERR_REQUEST_USERSETTINGS), 0u);
    EXPECT_EQ(runs, 2);
    EXPECT_TRUE(core.isStageDone(VorlixCore::STAGE_MEDIA));
    EXPECT_TRUE(log.appender().contains("INFO |PXS provisioning completed"));
    EXPECT_EQ(app.of("onCoreSettingsAvailable").size(), 1u);
}

TEST(CoreStartup, ShutdownRunsOnceAndSilencesTheApplication) {
    EngineRoot root;
    writeProduct(root, std::string(kLoopback) + "appId = com.example.vorlix\n");
    LogCapture log("VorlixCore");
    auto app = std::make_unique<RecordingApp>();
    VorlixCore& core = app->core();
    // The application id comes from the appId product line; without one it reads InvalidAppId, as
    // the application test below shows.
    EXPECT_STREQ(core.getApplicationId().c_str(), "com.example.vorlix");
    EXPECT_STREQ(core.getVersion(), "8.1.40");
    EXPECT_STREQ(core.getBuild(), "72191");
    EXPECT_EQ(core.getProcessId().toInt(), getpid());
    core.init();
    core.setUserSettings(someSettings());
    ASSERT_EQ(core.init(), 0u);
    DeviceHandler* handler = core.getDeviceHandler();
    ASSERT_NE(handler, nullptr);

    core.notifyCallEvent(0, CALL_EVENT_STATE_CONNECTED, CALL_EVENT_DETAIL_UNKNOWN);
    ASSERT_EQ(app->of("onCallEvent").size(), 1u);
    EXPECT_NE(app->of("onCallEvent")[0].find("\"eventName\":\"CALL_EVENT_STATE_CONNECTED\""), std::string::npos);

    // stop removes the configuration, the process-wide device handler instance and the start flag.
    app->stop();
    EXPECT_TRUE(core.isStopped());
    EXPECT_EQ(core.getCfg(), nullptr);
    EXPECT_EQ(DeviceHandler::getInstance(), nullptr);
    EXPECT_EQ(TempDir::mode(cfgFolder(root) + "/starting.tmp"), -1);
    EXPECT_TRUE(log.appender().contains("INFO |VorlixCore uninitialized. Current process was: \"" +
                                        std::to_string(getpid()) + "\""));
    // After the stop none of these notifications reaches the application, so its line count stays
    // the same.
    const size_t before = app->lines.count();
    core.notifyCallEvent(0, CALL_EVENT_STATE_TERMINATED, CALL_EVENT_DETAIL_DISCONNECTED_NORMAL);
    core.notifyEndpointEvent(EP_STATUS_REGISTERED, EP_SUBTYPE_NONE, EP_PROTOCOL_SIP, nullptr, "x");
    core.notifyCallOnHold(0, true);
    core.notifyRedirectRequest(0, "bob", nullptr, 0, 0);
    core.notifyMediaEncryption(0, 0, 3, 1, 0);
    EXPECT_EQ(core.getSIPEndpointHandler(), nullptr);
    EXPECT_EQ(app->lines.count(), before);

    log.appender().clear();
    // uninit after stop logs nothing, so shutdown runs only once; the last two lines come from
    // destroying the application and its core.
    core.uninit();
    EXPECT_TRUE(log.appender().lines().empty());
    app.reset();
    EXPECT_EQ(log.appender().lines(),
              (std::vector<std::string>{"INFO |Deleting VorlixCore",
                                        "INFO |VorlixCore destroyed. Current process was: \"" +
                                            std::to_string(getpid()) + "\""}));
}

TEST(CoreStartup, ResultMaskIsLoggedBitByBitWithNames) {
    LogCapture log("VorlixApplication");
    // The logged mask 0x2000102000 has three bits set; the detail lists them lowest first, with
    // the unnamed 0x100000 shown as "?".
    VorlixApplication::logCoreResult(CORE_RESULT_ERR_MISSING_MANDATORY_CFG | 0x100000 |
                                         CORE_RESULT_ERR_REQUEST_USERSETTINGS,
                                     log.logger());
    EXPECT_EQ(log.appender().lines(), (std::vector<std::string>{
                                          "DEBUG|Core result mask 0000002000102000",
                                          "DEBUG|Core result mask detail:",
                                          "DEBUG|  - CORE_RESULT_ERR_MISSING_MANDATORY_CFG",
                                          "DEBUG|  - ?",
                                          "DEBUG|  - CORE_RESULT_ERR_REQUEST_USERSETTINGS",
                                      }));
    log.appender().clear();
    // A zero mask prints only the header line with sixteen zeros.
    VorlixApplication::logCoreResult(0, log.logger());
    EXPECT_EQ(log.appender().lines(), (std::vector<std::string>{"DEBUG|Core result mask 0000000000000000"}));
    EXPECT_STREQ(getCoreResultName(CORE_RESULT_ERR_SSO_COOKIE_EXPIRED), "CORE_RESULT_ERR_SSO_COOKIE_EXPIRED");
    // A code with no name, such as the single bit 0x400, gives "?".
    EXPECT_STREQ(getCoreResultName(0x400), "?");
}

TEST(CoreStartup, CallEventNamesAndTheirGaps) {
    const struct {
        int code;
        const char* event;
        const char* detail;
    } cases[] = {
        {0, "CALL_EVENT_UNKNOWN", "CALL_EVENT_DETAIL_UNKNOWN"},
        {10, "CALL_EVENT_TRANSFERRING_REMOTE", "CALL_EVENT_DETAIL_DISCONNECTED_MEDIA_ENCRYPTION_REQUIRED_LOCAL"},
        {11, "?", "CALL_EVENT_DETAIL_DISCONNECTED_MEDIA_ENCRYPTION_REQUIRED_REMOTE"},
        {22, "CALL_EVENT_VIDEO_H239_RX", "CALL_EVENT_DETAIL_TERMINATED_REDIRECTED"},
        {23, "CALL_EVENT_VIDEO_H239_RX_END", "?"},
        {38, "CALL_EVENT_VIDEOSHARING_TO_VIDEO_H239", "?"},
        {39, "?", "?"},
        {-1, "?", "?"},
    };
    // Codes with no name, whether a gap inside the range like event 11 or a code past its end,
    // give "?" separately for event and detail; -1 gives "?" for both.
    for (const auto& c : cases) {
        EXPECT_STREQ(getCallEventName(c.code), c.event) << c.code;
        EXPECT_STREQ(getCallEventDetailName(c.code), c.detail) << c.code;
    }
}

TEST(CoreStartup, ApplicationPassesCallEventsOnAndAnswersItsDefaults) {
    EngineRoot root;
    LogCapture log("VorlixApplication");
    RecordingApp app;
    EXPECT_STREQ(app.getName().c_str(), "Vorlix");
    EXPECT_STREQ(app.getCallOnHoldSlide().c_str(), "slides/CallOnHold.bmp");
    EXPECT_STREQ(app.getEncryptedIcon().c_str(), "slides/hud_icon_encrypted.bmp");
    EXPECT_STREQ(app.getOnHoldSound().c_str(), "wav/onhold.wav");
    EXPECT_EQ(app.getResourceArchive(), nullptr);
    // No product lines are written in this test, and the application id reads InvalidAppId.
    EXPECT_STREQ(app.core().getApplicationId().c_str(), "InvalidAppId");

    // An event the sharing control does not filter is passed on as it came.
    app.handleCallEvent(1, CALL_EVENT_VIDEO_H239_RX_END, 99);
    // The log line and the JSON record both show "?" for the unknown detail 99, while the event
    // itself is named.
    EXPECT_TRUE(log.appender().contains("INFO |Line[1]: Call event CALL_EVENT_VIDEO_H239_RX_END (?)"));
    ASSERT_EQ(app.of("onCallEvent").size(), 1u);
    EXPECT_EQ(app.of("onCallEvent")[0],
              "{\"op\":\"onCallEvent\",\"line\":1,\"event\":23,\"eventName\":\"CALL_EVENT_VIDEO_H239_RX_END\","
              "\"detail\":99,\"detailName\":\"?\"}");
    // Without lines and endpoint handlers no call can start.
    EXPECT_EQ(app.makeCall(0, UniStr("sip:bob@example.test"), false, UniStr(""), UniStr(""), UniStr(""), nullptr), 2);
}

TEST(CoreStartup, BroadcastModeIgnoresAnUnreadableFileAndAnnouncesTheSettings) {
    EngineRoot root;
    // Broadcast mode together with pxsMode and an unreadable Vorlix.ini still completes the
    // configuration stage.
    writeProduct(root, std::string(kLoopback) + "broadcastMode = 1\npxsMode = 1\n");
    ASSERT_TRUE(OSUtils::createFolders((cfgFolder(root) + "/Vorlix.ini").c_str(), true));
    LogCapture log("VorlixCore");
    RecordingApp app;
    app.core().init();
    app.core().setUserSettings(someSettings());
    app.core().init();
    EXPECT_TRUE(app.core().isStageDone(VorlixCore::STAGE_CONFIGURATION));
    EXPECT_TRUE(log.appender().contains("INFO |Vorlix Broadcast configuration"));
    // Nothing about the carrier server is logged, although pxsMode is set.
    EXPECT_FALSE(log.appender().contains("Carrier Server"));
    EXPECT_EQ(app.of("onCoreSettingsAvailable").size(), 1u);
}

TEST(CoreStartup, ApplicationHandsItsTimersToOnTimer) {
    EngineRoot root;
    RecordingApp app;
    UniTimer timer("Blink", 5, 0);
    timer.addListener(&app);
    // The app is a timer listener and records each tick as onTimer with the timer's name.
    ASSERT_TRUE(timer.start());
    EXPECT_TRUE(app.waitFor("onTimer"));
    // The timer is stopped and waited for before the listener is removed, and only the first
    // recorded tick is checked, since more than one may have fired.
    timer.stopAndWait();
    timer.removeListener(&app);
    EXPECT_EQ(app.of("onTimer")[0], "{\"op\":\"onTimer\",\"timer\":\"Blink\"}");
}

TEST(CoreStartup, RecordedLinesNameEveryArgument) {
    EngineRoot root;
    RecordingApp app;
    const UniIPAndPort server(0x7F000001, 5060);
    UniStrArray aliases;
    aliases.add("sip:carol@example.test");
    app.onEndpointEvent(EP_STATUS_REGISTERED, EP_SUBTYPE_NONE, EP_PROTOCOL_SIP, &server, "OK");
    app.onEndpointEvent(EP_STATUS_NOT_REGISTERED, EP_SUBTYPE_PXS_SEIZED, EP_PROTOCOL_SIP, nullptr, "");
    // The total does not fit in 32 bits and is still recorded whole.
    app.onUpdateProgress(-2, 5000000000LL);
    app.onMicMuted(true);
    app.onRedirectRequest(0, "bob", aliases, 1, 2);
    EXPECT_EQ(app.lines.all(),
              (std::vector<std::string>{
                  "{\"op\":\"onEndpointEvent\",\"status\":3,\"subtype\":0,\"protocol\":1,"
                  "\"server\":\"127.0.0.1:5060\",\"verbose\":\"OK\"}",
                  "{\"op\":\"onEndpointEvent\",\"status\":1,\"subtype\":2,\"protocol\":1,\"server\":null,"
                  "\"verbose\":\"\"}",
                  "{\"op\":\"onUpdateProgress\",\"progress\":-2,\"total\":5000000000}",
                  "{\"op\":\"onMicMuted\",\"muted\":true}",
                  "{\"op\":\"onRedirectRequest\",\"line\":0,\"requestingParty\":\"bob\",\"aliases\":[\"sip:carol@"
                  "example.test\"],\"value1\":1,\"value2\":2}",
              }));
}
