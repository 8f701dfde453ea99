/*
 * These tests drive VorlixCoreJSON's startup pass through a scripted startup core installed with
 * setStartupCore, whose runInit returns one queued result bitmask per pass. run() calls initialize
 * the given number of times, drains with a sentinel, and compares the event texts, the final state
 * and the number of endpoint starts with a Pass row. It also checks that the wanted log texts
 * appear in order. The last test uses the real core on a fresh root: the first pass asks for user
 * settings, and after they are set a second pass reaches INITIALIZED.
 */
#include <gtest/gtest.h>

#include <deque>
#include <fstream>
#include <string>
#include <vector>

#include "base/json/JSON.h"
#include "base/core/UniRef.h"
#include "base/tests/support/LogCapture.h"
#include "base/tests/support/Wait.h"
#include "engine/core/VorlixCore.h"
#include "engine/tests/support/EngineRoot.h"
#include "jsonapi/StartupCoreJSON.h"
#include "jsonapi/VorlixCoreJSON.h"
#include "jsonapi/tests/support/EventLog.h"

namespace {

// The shift is done in 64 bits, so bit(37) | bit(24) is 2^37 + 2^24 with no overflow.
constexpr uint64_t bit(int n) { return uint64_t{1} << n; }

// A core that answers each pass with the next scripted mask (0 once they
// run out) and records whether the endpoints were started.
class ScriptedCore : public StartupCoreJSON {
public:
    ScriptedCore(std::deque<uint64_t> masks, bool pxs) : StartupCoreJSON(nullptr), masks(std::move(masks)), pxs(pxs) {}
    // Masks are used front to back, then 0 for good. {bit(28), 0} answers bit(28), then 0, then 0
    // on any further pass.
    uint64_t runInit() override {
        if (masks.empty()) return 0;
        const uint64_t m = masks.front();
        masks.pop_front();
        return m;
    }
    bool isPxsMode() const override { return pxs; }
    bool isTidewellServer() const override { return false; }
    bool isServerRequired() const override { return true; }
    UniStr getPasswordRecoveryUrl() const override { return UniStr("pxs.test"); }
    UniStr getLatestVersion() const override { return UniStr("9.0.1"); }
    UniStr getMinRequiredVersion() const override { return UniStr("9.0.0"); }
    UniStr getWhatsNewUrl() const override { return UniStr("update.test"); }
    UniStr getDeviceModel() const override { return UniStr("iPhone3,1"); }
    // Counts calls only; run() compares the count with the Pass row.
    void startEndpoints() override { ++endpointStarts; }

    std::deque<uint64_t> masks;
    bool pxs;
    int endpointStarts = 0;
};

struct Pass {
    std::deque<uint64_t> masks;
    bool pxs;
    // Number of initialize calls made on the front end.
    int passes;
    std::vector<std::string> events;
    CoreJSONState state;
    // Expected number of startEndpoints calls, 1 only for rows that reach INITIALIZED.
    int endpointStarts;
    std::vector<std::string> logLines;  // in order
};

class StartupPass : public ::testing::Test {
protected:
    void run(const Pass& p) {
        SCOPED_TRACE(p.events.empty() ? std::string("no events") : p.events.front());
        LogCapture log("VorlixCoreJSON");
        VorlixCoreJSON fe(1, "Vorlix", nullptr);
        UniRef<RecordingListener> l(new RecordingListener);
        fe.registerListener(l.get());
        auto core = std::make_unique<ScriptedCore>(p.masks, p.pxs);
        ScriptedCore* scripted = core.get();
        // The front end takes ownership; the raw pointer stays valid because fe outlives its use
        // at the end of run().
        fe.setStartupCore(std::move(core));
        for (int i = 0; i < p.passes; ++i) fe.initialize();
        // Everything posted before the sentinel arrives before it.
        ASSERT_TRUE(drainEvents(fe, *l));
        EXPECT_EQ(eventTexts(*l), p.events);
        EXPECT_EQ(fe.getState(), p.state) << getCoreJSONStateName(fe.getState());
        EXPECT_EQ(scripted->endpointStarts, p.endpointStarts);
        // at is never reset, so the wanted texts must appear in the given order. It also does not
        // advance on a match, so one line containing two wanted texts satisfies both.
        size_t at = 0;
        const auto lines = log.appender().lines();
        for (const std::string& want : p.logLines) {
            while (at < lines.size() && lines[at].find(want) == std::string::npos) ++at;
            EXPECT_LT(at, lines.size()) << "missing or out of order: " << want;
        }
    }
};

const std::string kInitCompleted = R"(applicationNotification {"notification":"initCompleted"})";

TEST_F(StartupPass, ResultsToEventsAndStates) {
    // Each row lists masks, PXS mode, passes, events, state, endpoint starts and log texts. Rows
    // whose masks repeat across passes check that a report is sent once.
    const Pass cases[] = {
        {{0}, true, 1,
         {R"(authenticationNotification {"notification":"authenticationSuccessful"})", kInitCompleted,
          "networkNotification"},
         INITIALIZED, 1,
         {"Initializing core.", "from UNINITIALIZED to PXS_AUTHENTICATED", "from PXS_AUTHENTICATED to INITIALIZED",
          "INFO |Core initialized", "INFO |Initializing endpoints."}},
        // The warnings and the request are reported once; the core keeps
        // returning them.
        {{bit(37) | bit(24), bit(37) | bit(24)}, false, 2,
         {R"(systemWarning {"warning":"audioCaptureFailure"})",
          R"(applicationNotification {"notification":"requestUserSettings"})", kInitCompleted, "networkNotification"},
         INITIALIZED, 1, {"to WAITING_USERSETTINGS", "from WAITING_USERSETTINGS to INITIALIZED"}},
        {{bit(19) | bit(22)}, true, 1,
         {R"(authenticationNotification {"notification":"credentialNotValid","requiredAuthType":"pxs","isServerRequired":true,"passwordRecoveryURL":"pxs.test"})"},
         WAITING_PXS_CREDENTIALS, 0, {}},
        {{bit(22)}, true, 1,
         {R"(authenticationNotification {"notification":"networkFailure","requiredAuthType":"pxs","isServerRequired":true,"passwordRecoveryURL":"pxs.test"})"},
         WAITING_PXS_CREDENTIALS, 0, {}},
        {{bit(17) | bit(18)}, false, 1,
         {R"(provisioningError {"error":"serverConnectionFailure"})", R"(provisioningError {"error":"serverError"})"},
         QUIT_ASAP, 0, {"to QUIT_ASAP", "ERROR|Core errors."}},
        // The waiting state set last wins over the fatal one.
        {{bit(17) | bit(19)}, true, 1,
         {R"(provisioningError {"error":"serverConnectionFailure"})",
          R"(authenticationNotification {"notification":"credentialNotValid","requiredAuthType":"pxs","isServerRequired":true,"passwordRecoveryURL":"pxs.test"})"},
         WAITING_PXS_CREDENTIALS, 0, {"to QUIT_ASAP", "from QUIT_ASAP to WAITING_PXS_CREDENTIALS"}},
        // Outside PXS mode there is nobody to ask: the pass goes on and
        // stops on the unreported bit.
        {{bit(19)}, false, 1, {}, UNINITIALIZED, 0, {"ERROR|Core errors.", "CORE_RESULT_ERR_PROV_AUTH_REQUIRED"}},
        {{bit(30)}, false, 1, {}, UNINITIALIZED, 0, {"ERROR|Core errors.", "CORE_RESULT_ERR_LAST_STARTUP_FAILED"}},
        // A declined forced update: later passes no longer see the bit but
        // the engine does not start.
        {{bit(28), 0}, false, 2,
         {R"(softwareUpdateNotification {"latestVersion":"9.0.1","latestWhatsNewURL":"update.test","minRequiredVersion":"9.0.0","forced":true})"},
         WAITING_FORCED_UPDATE_CONFIRM, 0, {}},
        {{bit(29), 0}, false, 2,
         {R"(softwareUpdateNotification {"latestVersion":"9.0.1","latestBuild":"","latestWhatsNewURL":"update.test","minRequiredVersion":"","minRequiredBuild":"","forced":false})",
          kInitCompleted, "networkNotification"},
         INITIALIZED, 1, {}},
        {{bit(1) | bit(2)}, false, 1,
         {R"(systemError {"error":"unsupportedDirectX"})", R"(systemError {"error":"unsupportedOS"})"}, QUIT_ASAP, 0,
         {}},
        {{bit(35) | bit(25) | bit(26)}, false, 1,
         {R"(systemWarning {"warning":"unsupportedDevice","model":"iPhone3,1"})",
          R"(systemWarning {"warning":"audioPlaybackFailure"})", R"(systemWarning {"warning":"videoCaptureFailure"})",
          kInitCompleted, "networkNotification"},
         INITIALIZED, 1, {}},
        {{bit(13), 0}, false, 2,
         {R"(coreSettingsNotification {"notification":"missing_mandatory_configuration"})", kInitCompleted,
          "networkNotification"},
         INITIALIZED, 1, {"to MISSING_MANDATORY_CONFIGURATION"}},
        {{bit(14)}, false, 1, {R"(systemError {"error":"generic"})"}, QUIT_ASAP, 0, {"FATAL|Unhandled core error"}},
        // A pass after INITIALIZED does nothing.
        {{0, bit(0)}, false, 2, {kInitCompleted, "networkNotification"}, INITIALIZED, 1, {}},
    };
    // Each row builds its own front end and log capture inside run(), so rows do not share state.
    for (const Pass& p : cases) run(p);
}

// The real core on a fresh root: first the user settings, then the start.
TEST(StartupPassCore, UserSettingsThenInitCompleted) {
    EngineRoot root;
    // The first pass on a fresh root is limited to loopback addresses.
    std::ofstream(root / "product.ini") << "localAddresses = loopback\n";
    VorlixCoreJSON fe(1, "Vorlix", nullptr);
    UniRef<RecordingListener> l(new RecordingListener);
    fe.registerListener(l.get());
    ASSERT_TRUE(fe.start(0, nullptr));
    ASSERT_TRUE(l->got.waitFor(1));
    // Before any settings exist, the only event is the request for them, and the state waits for
    // them.
    EXPECT_EQ(eventTexts(*l), std::vector<std::string>{R"(applicationNotification {"notification":"requestUserSettings"})"});
    EXPECT_EQ(fe.getState(), WAITING_USERSETTINGS);

    UserSettingsParams settings;
    settings.enableInstantMsg = true;
    ASSERT_TRUE(fe.getCore()->setUserSettings(settings));
    fe.initialize();
    // The core's own reports of its settings and of the devices it opened
    // come first.
    ASSERT_TRUE(l->got.waitFor(6));
    // Six events are expected in total: the earlier request, the core's settings and device
    // reports, then initCompleted and the network notification.
    EXPECT_EQ(eventTexts(*l), (std::vector<std::string>{
                              R"(applicationNotification {"notification":"requestUserSettings"})",
                              R"(coreSettingsNotification {"notification":"available"})",
                              R"(micMutedNotification {"micMuted":false})",
                              R"(speakerMutedNotification {"speakerMuted":false})", kInitCompleted,
                              "networkNotification"}));
    EXPECT_EQ(fe.getState(), INITIALIZED);
}

}  // namespace
