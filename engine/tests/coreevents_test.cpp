/*
 * Drives a core that runs on loopback through posted events, and uses recording endpoint handlers
 * to check which handler calls happen, in what order and on which thread. The fixture writes the
 * product settings and builds a RecordingApp. It installs a handler factory that logs every call
 * into the shared HandlerRecord, plus a provisioning hook that counts its runs, then brings the
 * core up with two inits around setUserSettings. Events are handled on a reporter thread, so each
 * step posts its events and then calls drain before checking, and mark and calls cut the record
 * down to what one step caused. The planning helpers for network changes and fallback devices are
 * checked without the fixture. Two tests reach further: one opens a real socket to the H.323
 * forwarder and one registers a camera enumerator the test controls.
 */
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "base/tests/support/LogCapture.h"
#include "base/tests/support/Wait.h"
#include "base/devices/DeviceRegistry.h"
#include "engine/config/VorlixCfg.h"
#include "engine/platform/DeviceHandlerLinux.h"
#include "net/tests/support/tls_support.h"
#include "engine/tests/support/CoreApp.h"

namespace {

using Strings = std::vector<std::string>;

// An initialised engine on loopback whose endpoint handlers record what
// the core asks of them.
struct CoreEvents : ::testing::Test {
    // Every test starts with no extra product lines; a test that needs other settings resets app
    // and calls start again.
    void SetUp() override { start(""); }
    void start(const std::string& productLines) {
        writeProduct(root, "localAddresses = loopback\n" + productLines);
        app = std::make_unique<RecordingApp>();
        // The factory and the provisioning hook are installed before init, so the configuration
        // stage and every handler it creates already report into record and provisioned.
        core().setEndpointHandlerFactory(TestEndpointHandler::factory(&record));
        core().setProvisioning([this](VorlixCore*, VorlixCfg*) {
            ++provisioned;
            return uint64_t{0};
        });
        // The first init stops to request user settings; only the second, after setUserSettings,
        // must return 0.
        core().init();
        core().setUserSettings(UserSettingsParams());
        ASSERT_EQ(core().init(), 0u);
    }
    VorlixCore& core() { return app->core(); }
    // Waits until the reporter has handled everything posted so far: a
    // code without effect goes through last.
    void drain() {
        const int before = log.count("VORLIX CORE EVENT: \"init_pathkeelclient\"");
        core().postEvent(CORE_EV_INIT_PATHKEELCLIENT, "");
        // Counting before posting keeps the log line of an earlier drain from ending the wait; if
        // the line never shows up, the ASSERT ends the test.
        ASSERT_TRUE(waitFor([&] { return log.count("VORLIX CORE EVENT: \"init_pathkeelclient\"") > before; }));
    }
    // The handler calls since the last mark.
    Strings calls() {
        Strings all = record.calls.all();
        // Drops the calls recorded before the last mark; without a mark m_mark is 0 and every call
        // is returned.
        return Strings(all.begin() + static_cast<long>(m_mark), all.end());
    }
    void mark() { m_mark = record.calls.count(); }
    size_t m_mark = 0;
    // Applies an edited copy of the current parameters and asserts that setParams returns expect;
    // with keepEndpoints set, a change that would need stacks re-initialised is refused and
    // returns a nonzero mask instead of 0.
    void change(const std::function<void(VorlixCfgParams&)>& edit, bool keepEndpoints = false, int expect = 0) {
        VorlixCfgParams p = core().getCfgParams();
        edit(p);
        ASSERT_EQ(core().getCfg()->setParams(p, false, false, keepEndpoints), expect);
    }

    EngineRoot root;
    LoggersCapture log{{"VorlixCore"}};
    HandlerRecord record;
    std::atomic<int> provisioned{0};
    // Declared last, so it is destroyed first: the core shuts down while record, the log capture
    // and the engine root it was built on still exist.
    std::unique_ptr<RecordingApp> app;
};

}  // namespace

TEST_F(CoreEvents, InitTwiceCreatesOneHandlerAndInitialisesItTwiceOnTheReporter) {
    core().postEvent(CORE_EV_INIT_ENDPOINT_SIP, "");
    core().postEvent(CORE_EV_INIT_ENDPOINT_SIP, "");
    drain();
    // Both init events reach one handler: the factory ran once, and the second event uninitialised
    // the handler and initialised it again.
    EXPECT_EQ(record.created.load(), 1);
    EXPECT_EQ(calls(), (Strings{"init SIP", "uninit SIP", "init SIP"}));
    // rfind with position 0 is a prefix test: every handler call ran on a thread whose name starts
    // with EvEventReporter.
    for (const std::string& t : record.threads.all()) EXPECT_EQ(t.rfind("EvEventReporter", 0), 0u) << t;
    EXPECT_EQ(log.count("VORLIX CORE EVENT: \"init_endpoint_sip\" params: \"\""), 2);

    // Stopped by an "uninit" event, the same object comes back.
    EndpointHandler* h = core().getSIPEndpointHandler();
    ASSERT_NE(h, nullptr);
    core().postEvent(CORE_EV_UNINIT_ENDPOINT_SIP, "");
    core().postEvent(CORE_EV_INIT_ENDPOINT_SIP, "");
    drain();
    EXPECT_EQ(record.created.load(), 1);
    EXPECT_EQ(core().getSIPEndpointHandler(), h);
    // One release for each of the two getSIPEndpointHandler calls in this test.
    h->release();
    h->release();
}

TEST_F(CoreEvents, DisabledProtocolsCreateNothing) {
    change([](VorlixCfgParams& p) {
        p.useSIP = false;
        p.useRTSP = false;
    });
    core().postEvent(CORE_EV_INIT_ENDPOINT_SIP, "");
    core().postEvent(CORE_EV_INIT_ENDPOINT_RTSP, "");
    // An unknown code is still logged, with "?" as its name and its params as given.
    core().postEvent(99, "odd");
    drain();
    EXPECT_EQ(record.created.load(), 0);
    EXPECT_EQ(core().getSIPEndpointHandler(), nullptr);
    EXPECT_EQ(log.count("VORLIX CORE EVENT: \"?\" params: \"odd\""), 1);

    // The core reports a single event descriptor; index 1 is out of range and gives null.
    EXPECT_EQ(core().getEventCount(), 1);
    ASSERT_NE(core().getEventDescriptor(0), nullptr);
    EXPECT_EQ(core().getEventDescriptor(0)->getId(), 0x36c47852);
    EXPECT_STREQ(core().getEventDescriptor(0)->getName(), "VorlixCoreEvent");
    EXPECT_EQ(core().getEventDescriptor(1), nullptr);
}

TEST_F(CoreEvents, HandlerRequestsReachTheHandlerTheyName) {
    core().postEvent(CORE_EV_INIT_ENDPOINT_SIP, "");
    core().postEvent(CORE_EV_INIT_ENDPOINT_EMU, "");
    drain();
    EndpointHandler* sip = core().getSIPEndpointHandler();
    ASSERT_NE(sip, nullptr);
    const struct {
        std::function<void()> post;
        Strings calls;
    } cases[] = {
        {[&] { core().postEvent(CORE_EV_PXS_RECOVER_REGISTRATION, ""); }, {"reRegister SIP"}},
        {[&] { core().postEvent(CORE_EV_INIT_ENDPOINT_SIP_AFTER_RANDOM_DELAY, ""); },
         {"uninit SIP", "reinitTimer SIP"}},
        {[&] { core().postEvent(CORE_EV_REINIT_ENDPOINT_SIP_IN_1000MS, ""); }, {"uninit SIP", "reinitTimerIn1000 SIP"}},
        {[&] { core().postCredentials(sip, true, UniStr("alice"), UniStr("secret")); },
         {"credentials alice/secret use SIP"}},
        {[&] { core().postCredentials(sip, false, UniStr("alice"), UniStr("secret")); },
         {"credentials alice/secret refused SIP"}},
        {[&] { core().postEvent(CORE_EV_UNINIT_ENDPOINT_EMU, ""); }, {"uninit EMU"}},
    };
    // Each case is checked on its own: mark, post, drain, then compare only the calls that this
    // step caused.
    for (const auto& c : cases) {
        mark();
        c.post();
        drain();
        EXPECT_EQ(calls(), c.calls);
    }
    // Exactly one of these events logs the params "failed", and the password passed to
    // postCredentials never reaches the log.
    EXPECT_EQ(log.count("params: \"failed\""), 1);
    EXPECT_EQ(log.count("secret"), 0);
    sip->release();
}

TEST_F(CoreEvents, PortChangeReinitialisesEveryStackInOrderAndRefusalPostsNothing) {
    change([](VorlixCfgParams& p) { p.useRTSP = true; });  // posts init_endpoint_rtsp
    core().postEvent(CORE_EV_INIT_ENDPOINT_SIP, "");
    core().postEvent(CORE_EV_INIT_ENDPOINT_H323, "");
    drain();
    // Calls follow posting order: the RTSP init posted by change comes before the two inits posted
    // here.
    EXPECT_EQ(calls(), (Strings{"init RTSP", "init SIP", "init H323"}));

    mark();
    // Refused: SIP, H.323 and RTSP would need a re-initialisation.
    change([](VorlixCfgParams& p) { p.rtpPortLow = "5000"; }, true, 1 + 2 + 8);
    drain();
    EXPECT_TRUE(calls().empty());

    // Once accepted, the same change first uninitialises SIP, H.323 and RTSP, then brings each
    // back in that order with an uninit before its init, which gives nine calls.
    change([](VorlixCfgParams& p) { p.rtpPortLow = "5000"; });
    drain();
    EXPECT_EQ(calls(), (Strings{"uninit SIP", "uninit H323", "uninit RTSP", "uninit SIP", "init SIP", "uninit H323",
                                "init H323", "uninit RTSP", "init RTSP"}));
}

TEST(CoreEventPlan, NetworkChangesPostInOrder) {
    const struct {
        bool wasValid, valid;
        const char *previous, *current;
        VorlixCore::NetworkChange::Kind kind;
        std::vector<int> events;
    } cases[] = {
        {false, true, "", "192.0.2.7", VorlixCore::NetworkChange::BECAME_VALID, {1, 2, 3, 5}},
        {true, false, "192.0.2.7", "", VorlixCore::NetworkChange::BECAME_INVALID, {6, 7, 8, 10}},
        {true, true, "192.0.2.7", "192.0.2.7", VorlixCore::NetworkChange::STILL_VALID, {}},
        {true, true, "192.0.2.7", "198.51.100.1", VorlixCore::NetworkChange::NEW_ADDRESS, {6, 7, 8, 10, 1, 2, 3, 5}},
        {false, false, "", "", VorlixCore::NetworkChange::STILL_INVALID, {}},
    };
    for (const auto& c : cases) {
        // planNetworkChange depends only on the old and new validity and addresses; a new address
        // plans the BECAME_INVALID events followed by the BECAME_VALID ones, and an unchanged
        // state plans nothing.
        const auto plan = VorlixCore::planNetworkChange(c.wasValid, c.valid, UniStr(c.previous), UniStr(c.current));
        EXPECT_EQ(plan.kind, c.kind) << c.previous << " -> " << c.current;
        EXPECT_EQ(plan.events, c.events) << c.previous << " -> " << c.current;
    }
}

TEST(CoreEventPlan, FallbackDeviceChoice) {
    EngineRoot root;
    VorlixCore core("Vorlix", ProductInfo());
    LogCapture log("VorlixCore");
    const struct {
        const char* name;
        const char *selected, *current;
        Strings available;
        bool changed;
        const char* chosen;
        Strings warnings;
    } cases[] = {
        {"no device selected", "-", "A", {"A"}, false, "", {}},
        {"fallback is the last other name", "C", "D", {"-", "A", "B"}, true, "B",
         {"WARN |Selected camera device \"C\" not found.",
          "WARN |Falling back to first available camera device: \"B\"."}},
        {"current still there", "C", "A", {"A", "B"}, false, "",
         {"WARN |Selected camera device \"C\" not found.", "WARN |Using current fallback device \"A\"."}},
        {"nothing left", "C", "D", {"-"}, true, "",
         {"WARN |Selected camera device \"C\" not found.", "WARN |No fallback device found."}},
        {"selected is back", "A", "B", {"B", "A"}, true, "A", {"WARN |Restoring selected camera device \"A\"."}},
        {"selected in use", "A", "A", {"B", "A"}, false, "", {}},
    };
    // The warnings name the device kind that is passed in, here camera. A selected "-" changes
    // nothing. A missing selection falls back to B when "-", A and B are listed, and keeps a
    // current fallback that is still listed. When only "-" is left it clears the choice and
    // returns true. A selection that is listed again is restored.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        log.appender().clear();
        UniStrArray available;
        for (const std::string& n : c.available) available.add(n.c_str());
        UniStr chosen;
        EXPECT_EQ(core.selectFallbackDevice("camera", UniStr(c.selected), UniStr(c.current), available, chosen),
                  c.changed);
        EXPECT_STREQ(chosen.c_str(), c.chosen);
        EXPECT_EQ(log.appender().lines(), c.warnings);
    }
}

TEST_F(CoreEvents, NetworkChangeOnLoopbackKeepsTheAddressAndTellsTheApplication) {
    auto* handler = dynamic_cast<DeviceHandlerLinux*>(core().getDeviceHandler());
    ASSERT_NE(handler, nullptr);
    // The two change kinds are ORed into one mask; the single onDevicesChanged record carries that
    // mask as its flags field.
    handler->raiseDeviceChange(VorlixCore::DEVICE_CHANGE_NETWORK | VorlixCore::DEVICE_CHANGE_FLASHER);
    EXPECT_EQ(log.count("Device change detected"), 1);
    EXPECT_EQ(log.count("New IP is: 127.0.0.1. Already valid."), 1);
    ASSERT_EQ(app->of("onDevicesChanged").size(), 1u);
    EXPECT_NE(app->of("onDevicesChanged")[0].find("\"flags\":96"), std::string::npos);
}

namespace {

// Sends an H.323 SETUP (TPKT, Q.931 with a two-byte call reference) and
// returns the Q.931 message types of the answers until the peer closes.
std::vector<int> callForwarder(int port) {
    std::vector<int> types;
    // A failed connect returns no types, so the caller's comparison fails.
    const int fd = tls_test::connectLoopback(port);
    if (fd < 0) return types;
    const uint8_t setup[] = {3, 0, 0, 16, 0x08, 2, 0x12, 0x34, 0x05, 0x04, 0x03, 0x88, 0x93, 0xA5, 0x28, 0x00};
    send(fd, setup, sizeof setup, MSG_NOSIGNAL);
    const std::string in = tls_test::readAll(fd);
    close(fd);
    const auto byte = [&in](size_t i) { return static_cast<uint8_t>(in[i]); };
    // Each packet's length is in bytes 2 and 3, high byte first, and counts the whole packet. The
    // Q.931 part starts at byte 4, byte 5 gives the call reference length, and the message type
    // follows the reference, so with a two-byte reference it sits at i + 8. A packet shorter than
    // 9 bytes, or one that runs past the data, ends the loop.
    for (size_t i = 0; i + 9 <= in.size();) {
        const size_t len = size_t(byte(i + 2)) << 8 | byte(i + 3);
        if (len < 9 || i + len > in.size()) break;
        types.push_back(byte(i + 6 + byte(i + 5)));  // after discriminator, length and reference
        i += len;
    }
    return types;
}

}  // namespace

TEST_F(CoreEvents, H323WithAForwarderDestinationRestartsTheForwarder) {
    const int port = tls_test::freePort();
    // The fixture's core is destroyed before start writes new product lines and builds another
    // one.
    app.reset();
    start("h323ForwarderPort = " + std::to_string(port) + "\n");
    // With useH323 off and an IPv4 destination set, the H.323 init event starts the forwarder
    // rather than a handler; the logged destination alias is the part of sip_alias before '@'.
    change([](VorlixCfgParams& p) {
        p.useH323 = false;
        p.custom_h323_forwarder_dst = "127.0.0.1";
        p.sip_alias = "alice@example.test";
    });
    core().postEvent(CORE_EV_INIT_ENDPOINT_H323, "");
    drain();
    EXPECT_EQ(core().getH323ForwarderPort(), port);
    EXPECT_EQ(log.count("Starting H.323 Forwarder on 127.0.0.1:" + std::to_string(port) +
                        ", destination IP=127.0.0.1, destination alias=\"alice\""),
              1);
    // A SETUP sent to the forwarder is answered with three messages before the connection is
    // closed.
    EXPECT_EQ(callForwarder(port), (std::vector<int>{0x02, 0x62, 0x5A}));

    // A second init restarts the forwarder on the same port without a failure, and it still
    // answers.
    core().postEvent(CORE_EV_INIT_ENDPOINT_H323, "");
    drain();
    EXPECT_EQ(log.count("Starting H.323 Forwarder on"), 2);
    EXPECT_EQ(log.count("Failed to start H.323 Forwarder."), 0);
    EXPECT_EQ(callForwarder(port), (std::vector<int>{0x02, 0x62, 0x5A}));
    EXPECT_EQ(core().getH323EndpointHandler(), nullptr);

    // Only an address literal is forwarded to.
    change([](VorlixCfgParams& p) { p.custom_h323_forwarder_dst = "gk.example.test"; });
    core().postEvent(CORE_EV_INIT_ENDPOINT_H323, "");
    drain();
    // A host name is refused: the forwarder port reads 0 and a warning names the destination.
    EXPECT_EQ(core().getH323ForwarderPort(), 0);
    EXPECT_EQ(log.count("H.323 Forwarder destination \"gk.example.test\" is not an IPv4 address."), 1);
}

namespace {

// Cameras the test makes appear and go.
class TestCameras : public UniEnumerator {
public:
    // The core sees only the names held in the vector; createDevice returns no device.
    TestCameras() : UniEnumerator("TestCameras", UniDevice::CAPTURER_VIDEO) {}
    UniDevice* createDevice(int) override { return nullptr; }
    UniStrArray getDeviceNames() override {
        UniStrArray a;
        for (const std::string& n : names) a.add(n.c_str());
        return a;
    }
    UniStr getDefaultName() override { return UniStr(); }
    Strings names;
};

}  // namespace

TEST_F(CoreEvents, LostCameraFallsBackAndTheSelectedOneIsRestored) {
    static TestCameras cameras;  // the registry keeps it for the process
    // The flag keeps a repeated run of this test in the same process from registering the
    // enumerator twice.
    static bool registered = false;
    if (!registered) GlobalDeviceEnumerator::getInstance()->registerEnumerator(UniDevice::CAPTURER_VIDEO, &cameras);
    registered = true;
    // No camera is there yet: the one named cannot be applied.
    change([](VorlixCfgParams& p) { p.cameraDevice = "Cam A"; });
    // While the named camera is absent, the applied camera is empty rather than "-".
    ASSERT_STREQ(core().getCfg()->getAppliedCameraDevice().c_str(), "");
    auto* handler = dynamic_cast<DeviceHandlerLinux*>(core().getDeviceHandler());
    ASSERT_NE(handler, nullptr);

    cameras.names = {"Cam B"};
    handler->raiseDeviceChange(VorlixCore::DEVICE_CHANGE_VIDEO_CAPTURE);
    // The selected camera is still missing, so the only listed one is applied and the application
    // gets one settings update.
    EXPECT_STREQ(core().getCfg()->getAppliedCameraDevice().c_str(), "Cam B");
    EXPECT_EQ(log.count("Falling back to first available video capturer device: \"Cam B\"."), 1);
    EXPECT_EQ(app->of("onCoreSettingsUpdated").size(), 1u);

    cameras.names = {"Cam B", "Cam A"};
    handler->raiseDeviceChange(VorlixCore::DEVICE_CHANGE_VIDEO_CAPTURE);
    // Once the selected camera is listed again it is restored, with a second settings update and a
    // second onDevicesChanged.
    EXPECT_STREQ(core().getCfg()->getAppliedCameraDevice().c_str(), "Cam A");
    EXPECT_EQ(log.count("Restoring selected video capturer device \"Cam A\"."), 1);
    EXPECT_EQ(app->of("onCoreSettingsUpdated").size(), 2u);
    EXPECT_EQ(app->of("onDevicesChanged"),
              (Strings{"{\"op\":\"onDevicesChanged\",\"flags\":4}", "{\"op\":\"onDevicesChanged\",\"flags\":4}"}));
    // Emptied so that later tests in the process see no cameras from this enumerator.
    cameras.names.clear();
}

TEST_F(CoreEvents, ProvisionedSipReinitialisationProvisionsFirstUnlessJustDone) {
    app.reset();
    start("pxsMode = 1\n");
    EXPECT_EQ(provisioned.load(), 1);  // the configuration stage
    core().postEvent(CORE_EV_INIT_ENDPOINT_SIP, "");  // created: nothing to redo
    core().postEvent(CORE_EV_INIT_ENDPOINT_SIP, "");  // provisions again
    core().postEvent(CORE_EV_INIT_ENDPOINT_SIP, "AlreadyProvisioned");
    drain();
    // Only the second event ran the hook: the first created the handler and the third's params
    // skip provisioning. The count therefore rises from 1 to 2, while the handler sees three inits
    // with an uninit before each of the last two.
    EXPECT_EQ(provisioned.load(), 2);
    EXPECT_EQ(calls(), (Strings{"init SIP", "uninit SIP", "init SIP", "uninit SIP", "init SIP"}));
}
