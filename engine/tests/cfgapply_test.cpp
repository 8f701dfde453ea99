/*
 * Tests how VorlixCfg turns a settings change into a plan and then carries it out. planParams
 * compares a current record with a candidate record, both normalized. It returns a result code,
 * endpoint events, rate kinds and device flags. setParams applies such a plan through the core
 * held by CfgStore, whose calls list records each action in order, and saves the record to the
 * file at s.path(). Further tests cover the local address guess and its log lines, the stack
 * check, user settings, and that readers never see a half-changed record.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/tests/support/LogCapture.h"
#include "base/tests/support/TempDir.h"
#include "engine/config/VorlixCfg.h"
#include "engine/core/VorlixCoreEv.h"
#include "engine/core/VorlixCoreResult.h"
#include "engine/tests/support/CfgStore.h"

namespace {

using Strings = std::vector<std::string>;

// Every endpoint is torn down and then started again, for SIP, H.323 and RTSP in that order. A
// media port or DiffServ change expects this whole sequence, even though the refusal code in those
// rows is 3, without the RTSP bit.
const Strings kPortEvents = {"uninit_endpoint_sip", "uninit_endpoint_h323", "uninit_endpoint_rtsp",
                             "init_endpoint_sip",   "init_endpoint_h323",   "init_endpoint_rtsp"};

}  // namespace

TEST(CfgApplyPlan, DecisionsForCandidates) {
    // Each row is one kind of change. current prepares the starting record, change alters a copy
    // of it, and the three expected columns come from the two planParams calls below. Across the
    // rows the codes line up per protocol: 1 with SIP, 2 with H.323 and 8 with RTSP. So 3 means
    // SIP and H.323, and 11 means all three.
    struct Case {
        const char* name;
        std::function<void(VorlixCfgParams& cur)> current;
        std::function<void(VorlixCfgParams& cand)> change;
        int refused;         // result with keepEndpoints
        Strings events;      // posted without keepEndpoints
        // Uses the same bits as refused. In the row that also changes the registrar, the SIP bit
        // is dropped (2|8 instead of 1|2|8) and SIP gets an init_endpoint_sip event instead.
        int rateKinds;       // rates handed over without keepEndpoints
    };
    // Leaves the starting record at its defaults.
    const auto none = [](VorlixCfgParams&) {};
    const Case cases[] = {
        {"registrar", none, [](auto& c) { c.sip_registrar = "reg.example.test"; }, 1, {"init_endpoint_sip"}, 0},
        {"send rate", none, [](auto& c) { c.rateUL = 512000; }, 11, {}, 1 | 2 | 8},
        {"rate with a registrar change", none,
         [](auto& c) { c.rateDL = 512000; c.sip_registrar = "r"; }, 11, {"init_endpoint_sip"}, 2 | 8},
        {"media port", none, [](auto& c) { c.rtpPortLow = "5000"; }, 3, kPortEvents, 0},
        {"DiffServ", none, [](auto& c) { c.diffserv = "46"; }, 3, kPortEvents, 0},
        {"SIP off", none, [](auto& c) { c.useSIP = false; }, 1, {"uninit_endpoint_sip"}, 0},
        {"H.323 gatekeeper", none, [](auto& c) { c.gatekeeper = "gk.example.test"; }, 2, {"init_endpoint_h323"}, 0},
        {"RTSP on", none, [](auto& c) { c.useRTSP = true; }, 8, {"init_endpoint_rtsp"}, 0},
        {"NAT address", none, [](auto& c) { c.ipNAT = "192.0.2.1"; }, 3, {"init_endpoint_sip", "init_endpoint_h323"}, 0},
        {"NAT address, H.323 not used", [](auto& cur) { cur.useH323 = false; },
         [](auto& c) { c.ipNAT = "192.0.2.1"; }, 1, {"init_endpoint_sip"}, 0},
        {"tunnel on", none, [](auto& c) { c.transit_enable = true; }, 3,
         {"uninit_endpoint_sip", "uninit_endpoint_h323", "init_pathkeelclient", "init_pathkeelclient"}, 0},
        {"tunnel off", [](auto& cur) { cur.transit_enable = true; }, [](auto& c) { c.transit_enable = false; }, 0,
         {"uninit_pathkeelclient", "init_endpoint_sip", "init_endpoint_h323", "uninit_pathkeelclient"}, 0},
        {"SIP setting while SIP settings are locked", [](auto& cur) { cur.enableCfgSIP = false; },
         [](auto& c) { c.sip_alias = "x"; }, 0, {}, 0},
        {"general setting", none, [](auto& c) { c.autoanswer = true; }, 0, {}, 0},
    };
    // Both records are normalized before planning, so the comparison sees the derived values
    // rather than raw input. cand starts as a copy of cur, so the row's change is the only
    // difference.
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        VorlixCfgParams cur;
        k.current(cur);
        cur.normalize();
        VorlixCfgParams cand = cur;
        k.change(cand);
        cand.normalize();

        // With the last argument true, a change that would touch endpoints is refused. A nonzero
        // result must come with no events, so a refused plan does nothing at all.
        CfgApplyPlan kept = VorlixCfg::planParams(cur, cand, false, false, true);
        EXPECT_EQ(kept.result, k.refused);
        if (k.refused) {
            EXPECT_TRUE(kept.events.empty());
        }
        // Without that flag every row plans with result 0. Event codes are turned into names so
        // the whole list can be compared at once. This also checks order and duplicates, such as
        // the two init_pathkeelclient entries in the tunnel row.
        CfgApplyPlan plan = VorlixCfg::planParams(cur, cand, false, false, false);
        EXPECT_EQ(plan.result, 0);
        Strings posted;
        for (int code : plan.events) posted.emplace_back(VorlixCoreEv::getCodeName(code));
        EXPECT_EQ(posted, k.events);
        EXPECT_EQ(plan.rateKinds, k.rateKinds);
    }
}

// With the second argument true, a microphone change no longer sets reinitAudio, and a microphone
// change never sets reinitVideo. With the third argument true, a video format change sets
// reselectCamera instead of reinitVideo.
TEST(CfgApplyPlan, DevicesFollowTheirChangesAndKeepFlags) {
    VorlixCfgParams cur;
    VorlixCfgParams mic = cur;
    mic.micDevice = "USB mic";
    EXPECT_TRUE(VorlixCfg::planParams(cur, mic, false, false, false).reinitAudio);
    EXPECT_FALSE(VorlixCfg::planParams(cur, mic, true, false, false).reinitAudio);
    EXPECT_FALSE(VorlixCfg::planParams(cur, mic, false, false, false).reinitVideo);

    VorlixCfgParams formats = cur;
    formats.videoFormatsTxEnabled = 0x7;
    // Enabling only 0x7 with the default preference 0x27 normalizes the preference to 0x7. The
    // largest transmit size then drops from 960x540 to 352x288, as the size table in the parameter
    // tests shows.
    formats.normalize();
    CfgApplyPlan p = VorlixCfg::planParams(cur, formats, false, false, false);
    EXPECT_TRUE(p.reinitVideo);
    EXPECT_FALSE(p.reselectCamera);
    p = VorlixCfg::planParams(cur, formats, false, true, false);
    EXPECT_FALSE(p.reinitVideo);
    EXPECT_TRUE(p.reselectCamera);  // the largest size changed

    // A fixed capture mode needs no new choice.
    formats.cameraCaptureWidth = 640;
    formats.cameraCaptureHeight = 480;
    formats.cameraCaptureFormat = 16;
    // All four capture fields are set here. normalize clears a mode in which any of them is left
    // at zero.
    formats.cameraCaptureNsPerFrame = 33366667;
    EXPECT_FALSE(VorlixCfg::planParams(cur, formats, false, true, false).reselectCamera);
}

// One setParams call with several changes runs audio, video, lines and the SIP endpoint event, in
// that order. It stores the record, saves it with CRLF line ends, and records which devices and
// options were actually applied.
TEST(VorlixCfgSetParams, AppliesSavesAndCarriesOutInOrder) {
    CfgStore s;
    VorlixCfgParams p = s.cfg->getParams();
    p.micDevice = "USB mic";
    p.aecAlgorithm = "speex";
    p.ringNotifications = "[1]";
    p.cameraDevice = "Cam";
    p.sip_registrar = "reg.example.test";
    // The autostart line is logged by this call even though p leaves autostart as it was.
    LogCapture log("VorlixCfg");
    ASSERT_EQ(s.cfg->setParams(p, false, false, false), 0);
    EXPECT_EQ(s.core.calls, (Strings{"audio", "video", "lines", "event init_endpoint_sip"}));
    EXPECT_STREQ(s.cfg->getParams().sip_registrar.c_str(), "reg.example.test");
    // The registrar is saved under the key curSIP_registrar.
    EXPECT_NE(TempDir::read(s.path()).find("curSIP_registrar = reg.example.test\r\n"), std::string::npos);
    EXPECT_STREQ(s.cfg->getAppliedMicDevice().c_str(), "USB mic");
    EXPECT_STREQ(s.cfg->getAppliedAecAlgorithm().c_str(), "speex");
    EXPECT_STREQ(s.cfg->getAppliedRingNotifications().c_str(), "[1]");
    EXPECT_STREQ(s.cfg->getAppliedCameraDevice().c_str(), "Cam");
    EXPECT_TRUE(log.appender().contains("INFO |Application autostart set to enabled"));

    // A camera that cannot be opened leaves the applied camera empty.
    s.core.calls.clear();
    // The camera now fails to open. The microphone and registrar are unchanged this time, so no
    // audio step runs and no endpoint event follows.
    s.core.cameraOpens = false;
    p.cameraDevice = "Broken";
    ASSERT_EQ(s.cfg->setParams(p, false, false, false), 0);
    EXPECT_EQ(s.core.calls, (Strings{"video", "lines"}));
    EXPECT_TRUE(s.cfg->getAppliedCameraDevice().isEmpty());

    // Rates go to the live handlers; no endpoint event.
    s.core.calls.clear();
    // The single rates call carries kinds 11, then the rate still at its default of 1024000, then
    // the new 512000. This matches the send rate row of the plan test, and no other step runs.
    p.rateUL = 512000;
    ASSERT_EQ(s.cfg->setParams(p, false, false, false), 0);
    EXPECT_EQ(s.core.calls, (Strings{"rates 11 1024000 512000"}));

    // Smaller formats kept off the camera: a format is picked for the new size.
    s.core.calls.clear();
    p.videoFormatsTxEnabled = 0x7;
    // With the third argument true, the 0x7 mask gives a largest size of 352x288. The core is
    // asked to select a mode for that size, with no video restart.
    ASSERT_EQ(s.cfg->setParams(p, false, true, false), 0);
    EXPECT_EQ(s.core.calls, (Strings{"select 352x288 33333333"}));
}

// With the last argument true, the registrar change makes setParams return 1, as in the registrar
// row above. The whole record is refused: the microphone change is not applied either, no core
// call is made and the saved file stays byte for byte the same.
TEST(VorlixCfgSetParams, ARefusalChangesNothing) {
    CfgStore s;
    VorlixCfgParams p = s.cfg->getParams();
    p.micDevice = "USB mic";
    p.sip_registrar = "reg.example.test";
    const std::string before = TempDir::read(s.path());
    EXPECT_EQ(s.cfg->setParams(p, false, false, true), 1);
    EXPECT_TRUE(s.core.calls.empty());
    EXPECT_TRUE(s.cfg->getParams().sip_registrar.isEmpty());
    EXPECT_TRUE(s.cfg->getAppliedMicDevice().isEmpty());
    EXPECT_EQ(TempDir::read(s.path()), before);
}

// Each row sets the record and an optional redirect target, then checks the returned address, the
// stored ipLocal and a run of log lines. The rows show the gatekeeper taking precedence over the
// registrar and a redirect replacing the registrar. They also show a manual address being kept
// while its interface exists and the first listed interface being used when no target helps.
TEST(GuessLocalAddress, ChoosesByTheConfiguredPeers) {
    struct Case {
        const char* name;
        std::function<void(VorlixCfgParams&)> set;
        const char* redirect;
        const char* result;
        const char* ipLocal;
        Strings lines;  // must all appear, in this order
    };
    const auto sipOnly = [](VorlixCfgParams& p) { p.useH323 = false; };
    const Case cases[] = {
        {"registrar on loopback",
         [](auto& p) { p.useH323 = false; p.sip_useRegistrar = true; p.sip_registrar = "127.0.0.1"; }, "",
         "127.0.0.1", "127.0.0.1",
         {"INFO |GuessLocalAddress(): Performing automatic guess.",
          "DEBUG|GuessLocalAddress(): auto: SIP: registrar configured.",
          "DEBUG|GuessLocalAddress(): auto: target host: \"127.0.0.1\" (127.0.0.1).",
          "INFO |GuessLocalAddress(): auto: the best local interface for \"127.0.0.1\" is \"127.0.0.1\".",
          "INFO |GuessLocalAddress(): Final selected local IP is \"127.0.0.1\"."}},
        {"gatekeeper first",
         [](auto& p) { p.useGatekeeper = true; p.gatekeeper = "127.0.0.1"; p.sip_useRegistrar = true; p.sip_registrar = "x"; },
         "", "127.0.0.1", "127.0.0.1", {"DEBUG|GuessLocalAddress(): auto: H.323: gatekeeper configured."}},
        {"redirect replaces the registrar",
         [](auto& p) { p.useH323 = false; p.sip_useRegistrar = true; p.sip_registrar = "unused.invalid"; },
         "127.0.0.1", "127.0.0.1", "127.0.0.1",
         {"DEBUG|GuessLocalAddress(): auto: target host: \"127.0.0.1\" (127.0.0.1)."}},
        {"no target falls back to the list", sipOnly, "", "127.0.0.1", "127.0.0.1",
         {"DEBUG|GuessLocalAddress(): auto: SIP: no registrar and no proxy configured, cannot use SIP params.",
          "WARN |GuessLocalAddress(): Could not automatically find best local interface. Falling back to first available local interface.",
          "DEBUG|GuessLocalAddress(): first available IP is \"127.0.0.1\"."}},
        {"unresolvable target", [](auto& p) { p.useGatekeeper = true; p.gatekeeper = "0.0.0.0"; }, "", "127.0.0.1",
         "127.0.0.1",
         {"DEBUG|GuessLocalAddress(): auto: target host: \"0.0.0.0\" (0.0.0.0).",
          "WARN |GuessLocalAddress(): auto: getBestInterface() failed for \"0.0.0.0\"."}},
        {"manual ANY", [](auto& p) { p.autoSelectLocalInterface = false; p.ipLocal = "0.0.0.0"; }, "", "0.0.0.0",
         "0.0.0.0", {"DEBUG|GuessLocalAddress(): manual: binding to ANY."}},
        {"manual still present", [](auto& p) { p.autoSelectLocalInterface = false; p.ipLocal = "127.0.0.1"; }, "",
         "127.0.0.1", "127.0.0.1",
         {"DEBUG|GuessLocalAddress(): manual: previous local IP: \"127.0.0.1\"",
          "INFO |GuessLocalAddress(): manual: previous local IP is still present: \"127.0.0.1\""}},
        {"manual address that lost its interface", [](auto& p) { p.autoSelectLocalInterface = false; p.ipLocal = "10.9.9.9"; },
         "", "127.0.0.1", "127.0.0.1",
         {"WARN |GuessLocalAddress(): manual: previous local IP does not match any existing interface.",
          "WARN |GuessLocalAddress(): manual: Falling back to auto procedure...",
          "INFO |GuessLocalAddress(): Performing automatic guess."}},
        {"no IP protocol", [](auto& p) { p.useSIP = p.useH323 = false; p.useRTSP = true; p.ipLocal = "127.0.0.1"; }, "",
         "", "0.0.0.0",
         {"DEBUG|GuessLocalAddress(): no IP protocol enabled, no need to bind on local IP address."}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CfgStore s;
        // The redirect is set before setCurrent because making the record current already runs a
        // guess that writes ipLocal.
        s.cfg->setRedirect(c.redirect, 5060);
        // Making the record current runs the first guess too.
        LogCapture log("VorlixCfg");
        s.setCurrent(c.set);
        EXPECT_STREQ(s.cfg->GuessLocalAddress().c_str(), c.result);
        EXPECT_STREQ(s.cfg->getParams().ipLocal.c_str(), c.ipLocal);
        const Strings lines = log.appender().lines();
        size_t at = 0;
        for (const std::string& want : c.lines) {
            while (at < lines.size() && lines[at].rfind(want, 0) != 0) ++at;
            EXPECT_LT(at, lines.size()) << "missing or out of order: " << want;
        }
    }
}

// firstAvailableAddress skips addresses whose first byte is 0 and returns the first other one. If
// every entry starts with 0 it returns the last entry, and an empty list gives an empty string.
TEST(GuessLocalAddress, FallBackAddressSkipsZeroNetworks) {
    const std::pair<Strings, const char*> cases[] = {
        {{"0.1.2.3", "10.0.0.1"}, "10.0.0.1"},
        {{"0.1.2.3"}, "0.1.2.3"},
        {{"10.0.0.1", "10.0.0.2"}, "10.0.0.1"},
        {{"0.0.0.1", "0.0.0.2"}, "0.0.0.2"},
        {{}, ""},
    };
    for (const auto& c : cases) {
        UniStrArray list;
        for (const std::string& a : c.first) list.add(a.c_str());
        EXPECT_STREQ(VorlixCfg::firstAvailableAddress(list).c_str(), c.second) << list.join(",").c_str();
    }
}

TEST(VorlixCfgLocal, AddressesAndRefresh) {
    CfgStore s;
    s.setCurrent([](auto& p) { p.autoSelectLocalInterface = false; p.ipLocal = "127.0.0.1"; });
    EXPECT_TRUE(s.cfg->isLocalAddressPresent());
    EXPECT_TRUE(s.cfg->isLocalAddress("127.0.0.1"));
    EXPECT_FALSE(s.cfg->isLocalAddress("10.9.9.9"));
    EXPECT_TRUE(s.cfg->isLocalAddress("0.0.0.0"));

    LogCapture log("VorlixCfg");
    UniStr before, after;
    EXPECT_TRUE(s.cfg->refreshLocalAddresses(before, after));
    EXPECT_STREQ(before.c_str(), "127.0.0.1");
    EXPECT_STREQ(after.c_str(), "127.0.0.1");
    EXPECT_TRUE(log.appender().contains("INFO |Local IP addresses list: \"127.0.0.1\""));
    EXPECT_FALSE(log.appender().contains("Performing automatic guess"));  // manual addressing

    // ANY counts as present wherever it is asked.
    s.setCurrent([](auto& p) { p.autoSelectLocalInterface = false; p.ipLocal = "0.0.0.0"; });
    EXPECT_TRUE(s.cfg->isLocalAddressPresent());
    EXPECT_TRUE(s.cfg->isLocalAddress("10.9.9.9"));
}

// With SIP as the sole stack and no alias, checkStacks returns
// CORE_RESULT_ERR_MISSING_MANDATORY_CFG and leaves useSIP on. When another stack is configured, it
// switches off the broken one and returns 0. With loopbackProduct(true) it returns 0 and logs
// nothing, even with an empty alias.
TEST(VorlixCfgStacks, CheckStacksSwitchesOffWhatIsNotConfigured) {
    {
        CfgStore s;
        s.setCurrent([](auto& p) { p.useH323 = false; p.sip_alias = ""; });
        LogCapture log("VorlixCfg");
        EXPECT_EQ(s.cfg->checkStacks(), CORE_RESULT_ERR_MISSING_MANDATORY_CFG);
        EXPECT_TRUE(log.appender().contains("INFO |Checking stack configurations..."));
        EXPECT_TRUE(log.appender().contains("ERROR|SIP is not correctly configured."));
        EXPECT_TRUE(log.appender().contains("DEBUG|No stacks initialized."));
        EXPECT_TRUE(s.cfg->getParams().useSIP);  // nothing switched off
    }
    {
        CfgStore s;
        // useGatekeeper with an empty h323Name leaves H.323 unconfigured, matching
        // isH323Configured in the parameter tests.
        s.setCurrent([](auto& p) { p.useGatekeeper = true; p.h323Name = ""; p.useRTSP = true; });
        LogCapture log("VorlixCfg");
        EXPECT_EQ(s.cfg->checkStacks(), 0u);
        EXPECT_TRUE(log.appender().contains("ERROR|H.323 is not correctly configured."));
        EXPECT_TRUE(log.appender().contains("INFO |SIP is correctly configured"));
        EXPECT_TRUE(log.appender().contains("INFO |RTSP is correctly configured"));
        EXPECT_FALSE(s.cfg->getParams().useH323);
        EXPECT_TRUE(s.cfg->getParams().useSIP);
    }
    {
        CfgStore s(loopbackProduct(true));
        s.setCurrent([](auto& p) { p.sip_alias = ""; });
        LogCapture log("VorlixCfg");
        EXPECT_EQ(s.cfg->checkStacks(), 0u);
        EXPECT_TRUE(log.appender().lines().empty());
    }
}

// Before setUserSettings there are none; afterwards they are returned and logged through their
// toString text. Applied device names are kept apart from the record: getMicDevice returns the
// configured name, not the applied "m". endStartup logs the current record's autostart state.
TEST(VorlixCfgUser, SettingsAppliedNamesAndAutostart) {
    CfgStore s;
    EXPECT_FALSE(s.cfg->hasUserSettings());
    UserSettingsParams u;
    u.enableInstantMsg = true;
    LogCapture log("VorlixCfg");
    EXPECT_TRUE(s.cfg->setUserSettings(u));
    EXPECT_TRUE(s.cfg->hasUserSettings());
    EXPECT_TRUE(s.cfg->getUserSettings().enableInstantMsg);
    EXPECT_TRUE(log.appender().contains("INFO |Setting new user setting: UserSettings@"));

    s.cfg->setAppliedMicDevice("m");
    s.cfg->setAppliedSpeakerDevice("s");
    s.cfg->setAppliedCameraDevice("c");
    EXPECT_STREQ(s.cfg->getAppliedMicDevice().c_str(), "m");
    EXPECT_STREQ(s.cfg->getAppliedSpeakerDevice().c_str(), "s");
    EXPECT_STREQ(s.cfg->getAppliedCameraDevice().c_str(), "c");
    s.setCurrent([](auto& p) { p.micDevice = "configured mic"; p.autostart = false; });
    EXPECT_STREQ(s.cfg->getMicDevice().c_str(), "configured mic");
    EXPECT_TRUE(s.cfg->getSpeakerDevice().isEmpty());

    s.cfg->endStartup();
    EXPECT_TRUE(log.appender().contains("INFO |Application autostart set to disabled"));
}

// Readers always see a whole record: fields changed together are never
// seen half changed while settings are applied on another thread.
TEST(VorlixCfgSetParams, ReadersGetWholeCopiesWhileSettingsChange) {
    CfgStore s;
    std::atomic<bool> done{false};
    std::atomic<int> torn{0};
    // The reader copies the record in a loop and counts copies whose two fields differ. The writer
    // always sets both fields to the same text, so any mismatch is a copy taken mid-update.
    std::thread reader([&] {
        while (!done) {
            VorlixCfgParams p = s.cfg->getParams();
            if (p.sip_displayName.view() != p.language.view()) ++torn;
        }
    });
    VorlixCfgParams p = s.cfg->getParams();
    // Forty writes give the reader many chances to overlap one.
    for (int i = 0; i < 40; ++i) {
        const std::string v = "value-" + std::to_string(i);
        p.sip_displayName = v.c_str();
        p.language = v.c_str();
        ASSERT_EQ(s.cfg->setParams(p, true, true, false), 0);
    }
    done = true;
    reader.join();
    EXPECT_EQ(torn.load(), 0);
    // The last write is the one that stays.
    EXPECT_STREQ(s.cfg->getParams().language.c_str(), "value-39");
}
