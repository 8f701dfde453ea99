// The SDK entry objects over a real engine on a temporary root: the shared
// objects, listener registrations and their deliveries, start and stop with
// the recycled engine, the string cipher and the application log.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>

#include "base/platform/OsInfo.h"
#include "base/tests/support/LogCapture.h"
#include "base/tests/support/TempDir.h"
#include "base/tests/support/Wait.h"
#include "ios/sdk/VorlixLog.h"
#include "ios/sdk/VorlixSDK.h"
#include "ios/sdk/iosCoreJSONWrapper.h"
#include "ios/sdk/iosJSONListenerInternal.h"
#include "ios/sdk/iosVorlixCoreSDK.h"
#include "ios/tests/support/SdkListener.h"
#include "jsonapi/CoreEventPumpJSON.h"
#include "jsonapi/VorlixCoreJSON.h"

namespace {

// One root for the process: the shared objects live as long as it does.
class RootEnvironment : public ::testing::Environment {
public:
    // Runs once before any test: points the OS layer at the temporary root, then writes the
    // product and logging files the engine reads from there. The logging file must exist before
    // the SDK is first initialised.
    void SetUp() override {
        OsInfo::setRootFolder(m_root.str());
        // "loopback" as the local address keeps the engine's networking on the loopback interface.
        std::ofstream(m_root / "product.ini") << "localAddresses = loopback\n";
        // The SDK sets the logging up from here before the first engine.
        std::ofstream(m_root / "unilog.cfg") << "rootCategory = DEBUG, F\nappender.F = FileAppender\n"
                                             << "appender.F.File = " << (m_root / "engine.log") << "\n";
    }
    // Reads the whole file-appender output as one string so tests can search for lines written
    // before any LogCapture was attached.
    static std::string logText() {
        std::ifstream in(instance->m_root / "engine.log");
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // Set from the AddGlobalTestEnvironment result below. googletest owns the environment and
    // keeps it alive for the process, so this pointer stays usable in every test.
    static RootEnvironment* instance;

private:
    // The temporary root folder. It lives as long as the environment, and so as long as the shared
    // SDK objects that use it.
    TempDir m_root;
};
RootEnvironment* RootEnvironment::instance =
    static_cast<RootEnvironment*>(::testing::AddGlobalTestEnvironment(new RootEnvironment));

// Initialises the SDK if needed and returns the shared core SDK. A failed init is recorded as a
// test failure and not an abort, so callers still get the pointer.
iosVorlixCoreSDK* sdkReady() {
    EXPECT_TRUE(VorlixSDK::initSDK());
    return VorlixSDK::getVorlixCoreSDK();
}

// The JSON front end under the SDK's current wrapper. After a stop it is a different object, so it
// is fetched again each time and never cached.
VorlixCoreJSON* frontEnd(iosVorlixCoreSDK* sdk) { return sdk->getWrapper()->getCoreJSON(); }

// A front end that has not been started: the shared one, or the fresh
// one a stop leaves.
iosVorlixCoreSDK* sdkNotStarted() {
    iosVorlixCoreSDK* sdk = sdkReady();
    // Stopping a started front end recycles the engine, which leaves a fresh, unstarted one. An
    // unstarted front end is left alone, since a stop before start does nothing.
    if (frontEnd(sdk)->isStarted()) sdk->stop();
    return sdk;
}

}  // namespace

// First in the file: nothing has initialised the SDK yet when it runs.
TEST(VorlixSDK, NoCoreBeforeInitThenTheSameObject) {
    {
        // Before initSDK the getter returns null and logs a warning, which this scope captures.
        LogCapture log("VorlixSDK");
        EXPECT_EQ(VorlixSDK::getVorlixCoreSDK(), nullptr);
        EXPECT_TRUE(log.appender().contains("WARN |Core not valid"));
    }
    // After init, both getter pairs must return the same single object on each call. The wrapper
    // must also be the one the shared core accessor returns.
    ASSERT_TRUE(VorlixSDK::initSDK());
    iosVorlixCoreSDK* sdk = VorlixSDK::getVorlixCoreSDK();
    ASSERT_NE(sdk, nullptr);
    EXPECT_EQ(VorlixSDK::getVorlixCoreSDK(), sdk);
    EXPECT_EQ(VorlixSDK::sharedCoreSDK(), sdk);
    EXPECT_EQ(sdk->getWrapper(), VorlixSDK::sharedCore());

    // Logging came from the root's "unilog.cfg" before the wrapper.
    const std::string log = RootEnvironment::logText();
    // These lines come from the file appender configured by unilog.cfg. Finding them shows that
    // logging was set up from the root before the wrapper was created.
    EXPECT_NE(log.find("Creating iosCoreJSONWrapper"), std::string::npos);
    EXPECT_NE(log.find("VorlixSDK initialization complete"), std::string::npos);
    EXPECT_NE(log.find("Returning core"), std::string::npos);
}

TEST(VorlixSDK, IdsStartStopAndTheRecycledEngine) {
    // Listener ids count up from 1 in registration order: a gets 1 and b gets 2. The front end is
    // known to be unstarted, so the numbering starts fresh here.
    iosVorlixCoreSDK* sdk = sdkNotStarted();
    auto a = std::make_shared<SdkListener>();
    auto b = std::make_shared<SdkListener>();
    EXPECT_EQ(sdk->registerListener(a), 1);
    EXPECT_EQ(sdk->registerListener(b), 2);
    EXPECT_EQ(sdk->getListenerCount(), 2u);

    // The start-up pass runs inside start and asks both for user settings.
    ASSERT_TRUE(sdk->start());
    // waitFor polls, because the start-up pass delivers asynchronously. Each listener must see the
    // requestUserSettings event exactly once.
    for (auto& l : {a, b})
        EXPECT_TRUE(waitFor([&] { return l->countEvents("\"requestUserSettings\"") == 1; }));
    {
        LogCapture log("iosVorlixCoreSDK");
        // A second start returns true but only logs that the core is already started; it runs no
        // second start-up pass.
        EXPECT_TRUE(sdk->start());
        EXPECT_TRUE(log.appender().contains("DEBUG|start: Core already started"));
    }
    // Commands reach the engine and their answers the listeners.
    sdk->processCommand(R"({"command":"getAppInfo","params":{},"seqN":7,"appID":1,"broadcast":false})");
    // The answer carries the command name, then the JSON envelope, which echoes seqN 7. The
    // rfind(…, 0) check tests that the response starts with "getAppInfo {".
    ASSERT_TRUE(waitFor([&] { return !a->responses().empty(); }));
    EXPECT_EQ(a->responses()[0].rfind("getAppInfo {", 0), 0u) << a->responses()[0];
    EXPECT_NE(a->responses()[0].find("\"seqN\":7"), std::string::npos);
    EXPECT_EQ(a->countEvents("\"requestUserSettings\""), 1);  // no second pass

    // Kept to show below that stop replaces the wrapper and does not reuse it.
    iosCoreJSONWrapper* before = sdk->getWrapper();
    {
        LoggersCapture log({"iosVorlixCoreSDK", "vorlios.iosJSONListenerInternalWrapper"});
        // Stop unregisters each listener and recycles the core. The log names appID 1 as
        // unregistered and appID 2 as the deleted wrapper; both ids are checked by exact count.
        sdk->stop();
        EXPECT_EQ(log.count("Unregistering listener for appID: 1"), 1) << log.all();
        EXPECT_EQ(log.count("Deleting wrapped internal listener, appID: 2"), 1);
        EXPECT_EQ(log.count("Recycling core"), 1);
    }
    // The same SDK object over a fresh engine, not started, no listeners;
    // the application's listeners are given up.
    EXPECT_EQ(VorlixSDK::getVorlixCoreSDK(), sdk);
    EXPECT_EQ(sdk->getListenerCount(), 0u);
    EXPECT_EQ(sdk->getWrapper(), VorlixSDK::sharedCore());
    EXPECT_NE(sdk->getWrapper(), before);
    EXPECT_FALSE(frontEnd(sdk)->isStarted());
    // A use_count of 1 means the SDK side holds no further shared_ptr to either listener, so only
    // the test's own copies remain.
    EXPECT_EQ(a.use_count(), 1);
    EXPECT_EQ(b.use_count(), 1);

    // Ids start again at 1 on the new front end.
    EXPECT_EQ(sdk->registerListener(a), 1);
    // Drops the registration so later tests start without this listener.
    sdk->releaseListeners(true);
}

TEST(VorlixSDK, StopBeforeStartDoesNothing) {
    // Stop on a never-started front end is a no-op: the wrapper, the dictionary entry and the
    // pump's listener all stay in place.
    iosVorlixCoreSDK* sdk = sdkNotStarted();
    auto a = std::make_shared<SdkListener>();
    const int id = sdk->registerListener(a);
    iosCoreJSONWrapper* wrapper = sdk->getWrapper();
    sdk->stop();
    EXPECT_EQ(sdk->getWrapper(), wrapper);
    EXPECT_EQ(sdk->getListenerCount(), 1u);
    // The pump's count and the SDK's dictionary move together on register and unregister. Here
    // both go from 1 to 0.
    EXPECT_EQ(frontEnd(sdk)->getEventPump()->getListenerCount(), 1);
    sdk->unregisterListener(a);
    EXPECT_EQ(sdk->getListenerCount(), 0u);
    EXPECT_EQ(frontEnd(sdk)->getEventPump()->getListenerCount(), 0);
    EXPECT_GT(id, 0);
}

// Unregistering a listener that was never registered, or null, walks every dictionary entry. It
// logs a warning for each entry that does not wrap it and removes nothing.
TEST(VorlixSDK, UnregisteringAStrangerWarnsPerEntryAndKeepsThem) {
    iosVorlixCoreSDK* sdk = sdkReady();
    auto a = std::make_shared<SdkListener>();
    auto b = std::make_shared<SdkListener>();
    auto stranger = std::make_shared<SdkListener>();
    const int idA = sdk->registerListener(a);
    const int idB = sdk->registerListener(b);
    const int pumped = frontEnd(sdk)->getEventPump()->getListenerCount();
    {
        LogCapture log("iosVorlixCoreSDK");
        // Two entries and two bad calls: the stranger gives one warning and null gives one, for 2
        // in total. Each entry's "Found valid listener wrapper" line is also written.
        sdk->unregisterListener(stranger);
        sdk->unregisterListener(nullptr);
        int warnings = 0;
        for (const std::string& l : log.appender().lines())
            warnings += l == "WARN |Wrapped listener does not wraps registered internal listener";
        EXPECT_EQ(warnings, 2);
        EXPECT_TRUE(log.appender().contains("Found valid listener wrapper for appID: " + std::to_string(idA)));
        EXPECT_TRUE(log.appender().contains("Found valid listener wrapper for appID: " + std::to_string(idB)));
    }
    // Pump and dictionary counts are unchanged after the bad calls.
    EXPECT_EQ(sdk->getListenerCount(), 2u);
    EXPECT_EQ(frontEnd(sdk)->getEventPump()->getListenerCount(), pumped);

    // The right one goes from the dictionary and the front end, and the
    // engine lets the application's listener go.
    sdk->unregisterListener(b);
    EXPECT_EQ(sdk->getListenerCount(), 1u);
    EXPECT_EQ(frontEnd(sdk)->getEventPump()->getListenerCount(), pumped - 1);
    EXPECT_EQ(b.use_count(), 1);
    EXPECT_EQ(a.use_count(), 2);
    sdk->unregisterListener(a);
    EXPECT_EQ(sdk->getListenerCount(), 0u);
}

// Drives eventReceived and responseReceived with containers built by hand. Each case leaves out
// one part: the internal listener, the application listener behind it, the name or the JSON.
TEST(VorlixSDK, DeliveriesWithMissingPartsAreDropped) {
    iosVorlixCoreSDK* sdk = sdkReady();
    auto app = std::make_shared<SdkListener>();
    UniRef<iosJSONListenerInternal> withApp(new iosJSONListenerInternal(frontEnd(sdk), sdk, app));
    // An internal listener with no application listener behind it, which triggers the "is null for
    // appID" warnings.
    UniRef<iosJSONListenerInternal> gone(new iosJSONListenerInternal(frontEnd(sdk), sdk, nullptr));
    withApp->setAppID(4);
    gone->setAppID(5);
    const UniStr name("callNotification"), json("{\"seqN\":1}");
    struct Case {
        iosJSONMessageContainer container;
        const char* eventWarning;  // null: delivered
        const char* responseWarning;
    };
    const Case cases[] = {
        {{withApp.get(), &name, &json}, nullptr, nullptr},
        {{gone.get(), &name, &json},
         "Wrapper VorlixCoreSDKListener in eventReceived is null for appID: 5",
         "Wrapper VorlixCoreSDKListener in responseReceived is null for appID: 5"},
        {{nullptr, &name, &json}, "Invalid parameters in eventReceived", "Invalid parameters in responseReceived"},
        {{withApp.get(), nullptr, &json}, "Invalid parameters in eventReceived",
         "Invalid parameters in responseReceived"},
        {{withApp.get(), &name, nullptr}, "Invalid parameters in eventReceived",
         "Invalid parameters in responseReceived"},
    };
    // Sizes are taken before each case, so a dropped delivery shows up as an unchanged count.
    for (const Case& c : cases) {
        LogCapture log("iosVorlixCoreSDK");
        const size_t events = app->events().size(), responses = app->responses().size();
        sdk->eventReceived(c.container);
        sdk->responseReceived(c.container);
        // Both entry points always log that they were called, even when they then drop the
        // message.
        EXPECT_TRUE(log.appender().contains("DEBUG|eventReceived: called"));
        EXPECT_TRUE(log.appender().contains("DEBUG|responseReceived: called"));
        // A complete container delivers "name envelope" to both the event and response lists of
        // the application listener.
        if (!c.eventWarning) {
            EXPECT_EQ(app->events().back(), "callNotification {\"seqN\":1}");
            EXPECT_EQ(app->responses().back(), "callNotification {\"seqN\":1}");
            continue;
        }
        EXPECT_TRUE(log.appender().contains(std::string("WARN |") + c.eventWarning)) << c.eventWarning;
        EXPECT_TRUE(log.appender().contains(std::string("WARN |") + c.responseWarning)) << c.responseWarning;
        EXPECT_EQ(app->events().size(), events);
        EXPECT_EQ(app->responses().size(), responses);
    }
    // The engine-side listener passes what the pump gives it.
    withApp->onEvent(UniStr("initCompleted"), UniStr("{}"));
    EXPECT_EQ(app->events().back(), "initCompleted {}");
    EXPECT_TRUE(withApp->isAppID(4));
    EXPECT_FALSE(withApp->isAppID(5));
}

// The cipher needs an initialised SDK. ASCII, multi-byte UTF-8 and a 1000-character text must each
// round-trip, and the cipher text must be non-empty and different from the plain text.
TEST(VorlixSDK, CipherRoundTripAndMalformedText) {
    ASSERT_TRUE(VorlixSDK::initSDK());
    for (const std::string& text : std::vector<std::string>{"secret", "Grüße aus Zürich", std::string(1000, 'x')}) {
        const std::string cipher = iosVorlixCoreSDK::encryptString(text);
        ASSERT_FALSE(cipher.empty());
        EXPECT_NE(cipher, text);
        EXPECT_EQ(iosVorlixCoreSDK::decryptString(cipher), text);
    }
    // Empty input and malformed cipher texts all decrypt to the empty string rather than failing.
    for (const char* bad : {"", "not a cipher", "0000000g00", "00000001abc"})
        EXPECT_EQ(iosVorlixCoreSDK::decryptString(bad), "") << bad;
}

TEST(VorlixLog, WritesOnTheApplicationCategoryAtEachLevel) {
    LogCapture log("Application");
    VorlixLog::debugMsg("ready 100%");
    VorlixLog::infoMsg("info text");
    VorlixLog::warnMsg("warn text");
    VorlixLog::errorMsg("error text");
    VorlixLog::fatalMsg("fatal text");
    VorlixLog::debug("line %d of %s", 3, "five");
    VorlixLog::info("%s", "i");
    VorlixLog::warn("w%c", '!');
    VorlixLog::error("e%d", 1);
    VorlixLog::fatal("f%u", 0u);
    const std::vector<std::string> expected = {"DEBUG|ready 100%", "INFO |info text", "WARN |warn text",
                                               "ERROR|error text", "FATAL|fatal text", "DEBUG|line 3 of five",
                                               "INFO |i",          "WARN |w!",         "ERROR|e1",
                                               "FATAL|f0"};
    EXPECT_EQ(log.appender().lines(), expected);
    // With the logger raised to WARN, info and debug calls add nothing, so the line count stays at
    // ten.
    log.logger()->setLevel(UniLogger::WARN);
    VorlixLog::infoMsg("dropped");
    VorlixLog::debug("dropped %d", 1);
    EXPECT_EQ(log.appender().lines().size(), expected.size());
}
