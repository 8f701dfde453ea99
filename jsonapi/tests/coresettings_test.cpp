// The core settings commands through the JSON front end of a real engine on
// a fresh root: the keys in the application's order, a read written back,
// the conversions of the settings object, the refusals and the start-up
// that waits for mandatory configuration.
#include "jsonapi/CoreSettingsCommandsJSON.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/json/JSON.h"
#include "base/tests/support/LogCapture.h"
#include "base/tests/support/Wait.h"
#include "engine/media/MediaManager.h"
#include "engine/config/VorlixCfg.h"
#include "engine/core/VorlixCore.h"
#include "engine/core/VorlixCoreResult.h"
#include "engine/platform/LinuxAudioDevices.h"
#include "engine/tests/support/EngineRoot.h"
#include "jsonapi/StartupCoreJSON.h"
#include "jsonapi/VorlixCoreJSON.h"
#include "jsonapi/tests/support/CommandSession.h"
#include "jsonapi/tests/support/EventLog.h"
#include "jsonapi/tests/support/RecordingListener.h"
#include "media/VideoComposer.h"
#include "sip/tests/support/SipStack.h"

namespace {

// Every key in the order of the answer; '*' marks the writable ones.
const std::vector<std::string> kGolden = {
    "enableInstantMsg", "enablePresence", "useEmbeddedInCallGUI", "versionPXS", "numLines", "enableMCU",
    "enableVAM", "enableVCR", "enableQoS", "enabledOutboundCalls", "enabledInboundCalls", "enableAddressBook",
    "enableCallsLog", "twsAPIversion_conferencing", "passwordLocalStorageEnabled", "enableServerContactSearch",
    "enableCfgMediaEncryption", "enableCfgSignalingEncryption", "extension", "enableVideoShare", "enableUpgrades",
    "bannerUrl", "bannerConfiguration", "mobileBannerUrl", "mobileBannerConfiguration", "urlCustom1", "urlCustom2",
    "urlCustom3", "operatorNumber", "autoanswer*", "autoAcceptCallTransfer*", "topmost*", "autostart*",
    "disableScreensaver*", "disableAutoUpdate*", "language*", "dialstringDefaultAlphanum*",
    "inCallLayoutConfiguration*", "pipPositionLeft*", "pipPositionRight*", "pipPositionTop*", "pipPositionBottom*",
    "inCallHUDdisabled*", "videoComposerBackgroundTopLeftColor*", "videoComposerBackgroundTopRightColor*",
    "videoComposerBackgroundBottomRightColor*", "videoComposerBackgroundBottomLeftColor*", "enableH224",
    "enableH239", "codecG729ForceAnnexA", "codecG729EnableAnnexB", "enableCfgCodecs", "videoFormatsRxEnabled",
    "videoFormatsTxEnabled", "capClassesAudioRxEnabled", "capClassesAudioTxEnabled", "capClassesVideoRxEnabled",
    "capClassesVideoTxEnabled", "capClassesH239RxEnabled", "capClassesH239TxEnabled", "useH224*", "useH239*",
    "videoFormatsRxPreference*", "videoFormatsTxPreference*", "capClassesAudioRxPreference*",
    "capClassesAudioTxPreference*", "capClassesVideoRxPreference*", "capClassesVideoTxPreference*",
    "capClassesH239RxPreference*", "capClassesH239TxPreference*", "videoPercentageH239*", "defaultCellBandwidth*",
    "micDevice*", "speakerDevice*", "cameraDevice*", "cameraCaptureHeight*", "cameraCaptureWidth*",
    "cameraCaptureFormat*", "cameraCaptureNsPerFrame*", "denoiseValue*", "micDefaultMutedOnCall*",
    "ringNotifications*", "useAEC*", "useDEN*", "failed_micDevice", "failed_speakerDevice",
    "failed_ringNotifications", "failed_cameraDevice", "enableCfgNet", "maxRateUL", "maxRateDL", "enableCallIP",
    "enableCallH323Name", "enableCallE164", "forceAutoInBwControl", "ipLocal*", "ipNAT*", "e164_VAM*", "e164_MCU0*",
    "e164_MCU1*", "rateUL*", "rateDL*", "diffserv*", "rtpPortLow*", "rtpPortHigh*", "callControlPortLow*",
    "callControlPortHigh*", "autoSelectLocalInterface*", "useAutoInBwControl*", "enableSIP", "enableCfgSIP",
    "enableRegistrar", "forceRegistrar", "enableOutboundProxy", "useSIP*", "sip_alias*", "sip_displayName*",
    "sip_authUsername*", "sip_authPassword*", "sip_localport*", "sip_useRegistrar*", "sip_registrar*",
    "sip_customportRegistrar*", "sip_registrar_useTLS*", "sip_useOutboundProxy*", "sip_outboundProxy*",
    "sip_customportProxy*", "sip_outboundProxy_useTLS*", "sip_forceRouting*", "sip_useUDP*", "sip_useTCP*",
    "sip_useTLS*", "sip_callEstabTimeout*", "sip_EnablePresence*", "sip_enable_RFC3581_UAC*",
    "sip_mediaEncryption*", "enableH323", "enableCfgH323", "enableGK", "forceGK", "enableGW", "forceGW", "useH323*",
    "disableEarlyH245*", "tunnelingModeH245*", "useGatekeeper*", "gatekeeperAutodiscovery*", "gatekeeper*",
    "h323Name*", "e164*", "useGateway*", "gateway*", "h323_mediaEncryption*", "h323_authUsername*",
    "h323_authPassword*", "http_user*", "http_password*", "transit_enable*", "transit_serverAddress*",
    "transit_user*", "transit_password*", "transit_useAlwaysTunnelMedia*", "enableRTSP", "enableCfgRTSP",
    "useRTSP*", "h264_enc_deblocking_mode*",
};

// Drops the '*' that marks a writable key in kGolden, so "autoanswer*" becomes "autoanswer" and
// "numLines" is returned unchanged. The key must not be empty, because back() is called on it.
std::string bare(const std::string& key) { return key.back() == '*' ? key.substr(0, key.size() - 1) : key; }

// Keys the answer leaves out when there is nothing to show.
// The keys whose values differ, for a readable failure.
std::string differences(const JSON_object& a, const JSON_object& b) {
    // Only the keys of a are walked, so a key that only b has is never reported. A key missing
    // from b is printed as "absent" beside a's value.
    std::string out;
    const UniStrArray keys = a.keys();
    for (int i = 0; i < keys.size(); ++i) {
        const JSON_abstract* x = a.getValuePtrForKey(keys.get(i));
        const JSON_abstract* y = b.getValuePtrForKey(keys.get(i));
        // Values are compared by their JSON text, so the same number written in two forms would
        // count as different.
        if (!y || x->toString() != y->toString())
            out += std::string(keys.get(i).c_str()) + ": " + x->toString().c_str() + " / " +
                   (y ? y->toString().c_str() : "absent") + "\n";
    }
    return out;
}

// These are the keys the answer may leave out. rfind with position 0 only looks at the start of
// the string, so this is a prefix test for "failed_".
bool isConditional(const std::string& key) {
    return key == "bannerConfiguration" || key == "mobileBannerConfiguration" || key.rfind("failed_", 0) == 0;
}

// The engine checks its stacks once, in its first stage, and a pass after
// the sign-in answer no longer sees a gap; this one finds the
// configuration missing on every pass while SIP is off.
class SipRequiredCore : public StartupCoreJSON {
public:
    using StartupCoreJSON::StartupCoreJSON;
    // Runs the normal first stage and then ORs the missing-configuration bit into its result
    // whenever the current parameters have useSIP off. With SIP on, the result passes through
    // untouched, so once setCoreSettings turns useSIP on, a later pass can finish the start-up.
    uint64_t runInit() override {
        const uint64_t r = StartupCoreJSON::runInit();
        return m_core->getCfgParams().useSIP ? r : r | CORE_RESULT_ERR_MISSING_MANDATORY_CFG;
    }
};

// Each test gets a fresh EngineRoot and a front end built by start(). The audio device catalog is
// a singleton, so it is reset before and after each test to keep devices from one test out of the
// next.
class CoreSettings : public ::testing::Test {
protected:
    void SetUp() override { LinuxAudioDeviceCatalog::instance().reset(); }
    void TearDown() override {
        // The front end is destroyed before the catalog is reset.
        fe.reset();
        LinuxAudioDeviceCatalog::instance().reset();
    }

    // The front end up to "initCompleted" with a SIP account, or stopped
    // for missing configuration without one.
    void start(bool withAccount = true) {
        fe = std::make_unique<VorlixCoreJSON>(1, "Vorlix", nullptr);
        // The free port is kept in m_sipPort so that the no-account test can later configure the
        // same port through setCoreSettings.
        m_sipPort = sip_test::freeSipPort(true);
        if (withAccount)
            writeLoopbackSipCfg(root, *fe, m_sipPort);
        else {
            writeNoStackCfg();
            // Without an account, the stock start-up core is replaced by SipRequiredCore, so
            // initialisation stops at missing configuration instead of going on with both stacks
            // off.
            fe->setStartupCore(std::make_unique<SipRequiredCore>(fe->getCore()));
        }
        fe->registerListener(listener.get());
        ASSERT_TRUE(fe->start(0, nullptr));
        // Start must succeed and at least one event must arrive before the user settings are set
        // and initialize() is called.
        ASSERT_TRUE(listener->got.waitFor(1));
        ASSERT_TRUE(fe->getCore()->setUserSettings(UserSettingsParams()));
        fe->initialize();
        const char* word = withAccount ? "initCompleted" : "missing_mandatory_configuration";
        // The awaited word depends on the path. The wait lasts up to 20 seconds, and a failure
        // prints every event seen.
        ASSERT_TRUE(waitFor([&] { return has(word); }, 20000)) << dump();
    }

    // SIP switched off.
    void writeNoStackCfg() {
        // product.ini limits the engine to loopback addresses.
        std::ofstream(root / "product.ini") << "localAddresses = loopback\n";
        const std::string cfg(fe->getCore()->getFile(VorlixCore::FILE_MAIN_CFG).getFullPath().c_str());
        // The directories are created first, because an ofstream opened in a missing directory
        // fails and silently writes nothing.
        std::filesystem::create_directories(std::filesystem::path(cfg).parent_path());
        std::ofstream(cfg) << "[VORLIX]\ncurUseSIP = 0\ncurUseH323 = 0\n";
    }

    std::string ask(const std::string& command, const std::string& params) {
        // The command is sent with the running m_seq. An empty answer fails the test, but it is
        // still returned so the caller's own check reports as well.
        const std::string found = askCommand(*fe, *listener, m_seq, command, params, true);
        EXPECT_FALSE(found.empty()) << command << " " << params;
        return found;
    }
    JSON_object settings() {
        JSON_object result;
        // Parses the getCoreSettings answer and copies out its "coreSettings" object. A missing
        // key yields an empty object, so callers fail on content instead of dereferencing null.
        EXPECT_TRUE(result.parse(UniStr(ask("getCoreSettings", "{}").c_str())));
        JSON_object* s = result.getObjectForKey("coreSettings");
        return s ? *s : JSON_object();
    }
    std::string set(const std::string& coreSettings, const std::string& flags = "") {
        // The flags are appended after the settings value inside the same outer object, so a flag
        // string must start with a comma. For example, set("{}", ",\"reinitEndpoints\":true")
        // sends {"coreSettings":{},"reinitEndpoints":true}.
        return ask("setCoreSettings", R"({"coreSettings":)" + coreSettings + flags + "}");
    }
    bool has(const std::string& piece) {
        // Scans only the events recorded so far. start() and the waits poll this repeatedly.
        for (const std::string& e : eventTexts(*listener))
            if (e.find(piece) != std::string::npos) return true;
        return false;
    }
    int count(const std::string& piece) {
        // Calls drainEvents before looking, which has() does not do, so counts are taken after
        // pending events are collected.
        drainEvents(*fe, *listener);
        int n = 0;
        // The bool adds 0 or 1, so an event that holds the piece twice still counts once.
        for (const std::string& e : eventTexts(*listener)) n += e.find(piece) != std::string::npos;
        return n;
    }
    std::string dump() { return ::testing::PrintToString(eventTexts(*listener)); }
    VorlixCfgParams params() { return fe->getCore()->getCfgParams(); }

    EngineRoot root;
    UniRef<RecordingListener> listener{new RecordingListener};
    std::unique_ptr<VorlixCoreJSON> fe;
    int m_seq = 0;
    int m_sipPort = 0;
};

// The full text of the notification that a successful setCoreSettings sends. count(kUpdated)
// therefore counts the writes that went through.
constexpr const char* kUpdated = R"(coreSettingsNotification {"notification":"updated"})";

TEST_F(CoreSettings, KeysInOrderAndAReadWrittenBackIsStable) {
    start();
    JSON_object first = settings();
    const UniStrArray keys = first.keys();
    // The answer is the golden list less the keys with nothing to show.
    std::vector<std::string> expected;
    for (const std::string& k : kGolden)
        if (!isConditional(bare(k)) || first.hasKey(bare(k))) expected.push_back(bare(k));
    std::vector<std::string> got;
    for (int i = 0; i < keys.size(); ++i) got.push_back(keys.get(i).c_str());
    // The count checks kGolden itself, so a key dropped from the list shows up here instead of
    // slipping through the order check.
    EXPECT_EQ(kGolden.size(), 166u);
    EXPECT_EQ(got, expected);
    EXPECT_EQ(first.getStringForKey("sip_alias"), UniStr("alice"));
    // An empty stored password reads back as empty, not as the mask.
    EXPECT_EQ(first.getStringForKey("sip_authPassword"), UniStr(""));
    EXPECT_EQ(first.getIntForKey("numLines"), 1);

    // Everything written back, as an application does after editing one
    // value. The devices in use become the configured ones, so the
    // "failed_" keys go; every other value stays, and stays again.
    EXPECT_EQ(set(first.toString().c_str()), R"({"returnValue":true})");
    JSON_object again = settings();
    for (const char* key : {"failed_micDevice", "failed_speakerDevice", "failed_ringNotifications",
                            "failed_cameraDevice"}) {
        EXPECT_FALSE(again.hasKey(key)) << key;
        // The same keys are removed from the first read so that the two texts can be compared
        // whole.
        first.remove(key);
    }
    EXPECT_EQ(again.toString(), first.toString()) << differences(first, again);
    EXPECT_EQ(set(again.toString().c_str()), R"({"returnValue":true})");
    EXPECT_EQ(settings().toString(), again.toString());
    // Two successful writes give exactly two notifications.
    EXPECT_EQ(count(kUpdated), 2);
}

TEST_F(CoreSettings, PasswordsAreMaskedAndTheMaskKeepsThem) {
    start();
    // reinitEndpoints is sent because a SIP account change without it is refused, as
    // RefusalsAndErrors shows.
    EXPECT_EQ(set(R"({"sip_authPassword":"s3cret","http_password":"h77p","transit_password":"tr4nsit"})",
                  R"(,"reinitEndpoints":true)"),
              R"({"returnValue":true})");
    JSON_object shown = settings();
    for (const char* key : {"sip_authPassword", "http_password", "transit_password"})
        EXPECT_EQ(shown.getStringForKey(key), UniStr(CoreSettingsCommandsJSON::kPasswordMask)) << key;
    EXPECT_EQ(shown.getStringForKey("h323_authPassword"), UniStr(""));
    // The secret text appears nowhere in the answer, not only under its own key.
    EXPECT_EQ(shown.toString().view().find("s3cret"), std::string_view::npos);

    // The masked read, changed elsewhere and written back, keeps the secrets.
    shown.set("sip_displayName", "Alice");
    // All three passwords go back as the mask. Their stored values stay, so the mask acts as
    // "unchanged".
    EXPECT_EQ(set(shown.toString().c_str(), R"(,"reinitEndpoints":true)"), R"({"returnValue":true})");
    VorlixCfgParams p = params();
    EXPECT_EQ(p.sip_authPassword, UniStr("s3cret"));
    EXPECT_EQ(p.http_password, UniStr("h77p"));
    EXPECT_EQ(p.transit_password, UniStr("tr4nsit"));
    EXPECT_EQ(p.sip_displayName, UniStr("Alice"));

    // A new password replaces the old one; a wrong kind is logged without it.
    LogCapture log("VorlixCoreJSON");
    EXPECT_EQ(set(R"({"http_password":"n3w","transit_password":12345})", R"(,"reinitEndpoints":true)"),
              R"({"returnValue":true})");
    p = params();
    EXPECT_EQ(p.http_password, UniStr("n3w"));
    // The number given for a string key is skipped, so the earlier transit password stays. The log
    // names the kind but hides the value.
    EXPECT_EQ(p.transit_password, UniStr("tr4nsit"));
    EXPECT_TRUE(log.appender().contains("Wrong optional parameter transit_password while proxying method "
                                         "VorlixCoreJSON::setCoreSettings"));
    EXPECT_TRUE(log.appender().contains("found <[redacted]> must be String."));
    EXPECT_FALSE(log.appender().contains("12345"));
}

TEST_F(CoreSettings, ValuesAreConvertedByKind) {
    start();
    LogCapture log("VorlixCoreJSON");
    const JSON_object before = settings();

    // Nothing given changes nothing, and still says so.
    EXPECT_EQ(set("{}"), R"({"returnValue":true})");
    // A wrong primitive is logged and skipped; objects are skipped silently.
    EXPECT_EQ(set(R"({"useSIP":"false","autoanswer":{"x":1},"language":7,"rateUL":"9"})"),
              R"({"returnValue":true})");
    EXPECT_EQ(settings().toString(), before.toString());
    // Both writes send the notification, even the one that changed nothing.
    EXPECT_EQ(count(kUpdated), 2);
    for (const char* line : {"Wrong optional parameter useSIP while proxying method VorlixCoreJSON::setCoreSettings",
                             "found <\"false\"> must be Bool.", "found <7> must be String.",
                             "found <\"9\"> must be Int."})
        EXPECT_TRUE(log.appender().contains(line)) << line;
    // The object given for autoanswer leaves no log line at all.
    EXPECT_FALSE(log.appender().contains("parameter autoanswer"));

    // Audio and video share a class mask: each list writes only its bits.
    EXPECT_EQ(set(R"({"capClassesAudioRxPreference":["G7231","G711A","G711u","GSMFR","G728","G729","AMR","G722",
                       "G7221","G7221C"],"capClassesVideoRxPreference":["H264"]})"),
              R"({"returnValue":true})");
    // An assert, so the later checks compare against a known mask. Ten audio names plus H264 give
    // 0x4f3f.
    ASSERT_EQ(params().capClassesRxPreference, 0x4f3f);
    EXPECT_EQ(set(R"({"capClassesVideoRxPreference":["H264"]})"), R"({"returnValue":true})");
    // Writing the same video list again leaves the mask as it was.
    EXPECT_EQ(params().capClassesRxPreference, 0x4f3f);
    EXPECT_EQ(set(R"({"capClassesVideoRxPreference":["h261"]})"), R"({"returnValue":true})");
    // Switching the video list to the lower-case "h261" changes only bits within 0x5000 (0x4f3f ^
    // 0x1f3f). The 0x0f3f part written by the audio list is the same in both.
    EXPECT_EQ(params().capClassesRxPreference, 0x1f3f);
    set(R"({"capClassesVideoRxPreference":["H264"]})");
    EXPECT_EQ(set(R"({"capClassesAudioRxPreference":["G711A"]})"), R"({"returnValue":true})");
    // Shrinking the audio list to one name turns 0x4f3f into 0x4002. The 0x4000 part is shared
    // with the earlier value, so the H264 video list restored just before is not touched.
    EXPECT_EQ(params().capClassesRxPreference, 0x4002);
    JSON_object shown = settings();
    // Although the two lists share one mask, each reads back only its own names.
    EXPECT_EQ(shown.getValuePtrForKey("capClassesAudioRxPreference")->toString(), UniStr(R"(["G711A"])"));
    EXPECT_EQ(shown.getValuePtrForKey("capClassesVideoRxPreference")->toString(), UniStr(R"(["H264"])"));

    // The size list does not know "CIF16".
    EXPECT_EQ(set(R"({"videoFormatsTxPreference":["CIF","CIF16"]})"), R"({"returnValue":true})");
    // CIF16 is dropped without failing the call, leaving only CIF's bit, 0x4.
    EXPECT_EQ(params().videoFormatsTxPreference, 0x4);

    // Colours go in as objects and come back as their JSON text.
    EXPECT_EQ(set(R"({"videoComposerBackgroundTopLeftColor":{"r":255,"g":0,"b":0},
                      "videoComposerBackgroundTopRightColor":{"r":"1","g":2,"b":3},
                      "videoComposerBackgroundBottomLeftColor":"#ffffff"})"),
              R"({"returnValue":true})");
    shown = settings();
    // An accepted colour comes back as a string holding the object's JSON text.
    EXPECT_EQ(shown.getStringForKey("videoComposerBackgroundTopLeftColor"), UniStr(R"({"r":255,"g":0,"b":0})"));
    for (const char* key : {"videoComposerBackgroundTopRightColor", "videoComposerBackgroundBottomLeftColor"})
        EXPECT_EQ(shown.getStringForKey(key), before.getStringForKey(key)) << key;
    EXPECT_TRUE(log.appender().contains("parameter videoComposerBackgroundTopRightColor")) << "colour";
    EXPECT_TRUE(log.appender().contains("must be JSON Object."));

    // One cellular rate for both directions.
    EXPECT_EQ(set(R"({"defaultCellBandwidth":256000})"), R"({"returnValue":true})");
    EXPECT_EQ(params().maxBitRateDL_cell, 256000);
    EXPECT_EQ(params().maxBitRateUL_cell, 256000);
    // The one rate written sets both cellular directions and reads back under the single key.
    EXPECT_EQ(settings().getIntForKey("defaultCellBandwidth"), 256000);

    // Words: a pixel format outside the table stores 0; a policy outside
    // its table is refused.
    EXPECT_EQ(set(R"({"cameraCaptureFormat":"i420","cameraCaptureWidth":352,"cameraCaptureHeight":288,
                      "cameraCaptureNsPerFrame":33333333,"tunnelingModeH245":"accept",
                      "sip_mediaEncryption":"SOMETIMES","h323_mediaEncryption":"required"})",
                  R"(,"reinitEndpoints":true)"),
              R"({"returnValue":true})");
    VorlixCfgParams p = params();
    // The lower-case "i420" is matched, and the stored code for it is 16.
    EXPECT_EQ(p.cameraCaptureFormat, 16);
    EXPECT_EQ(p.tunnelingModeH245, 1);
    // "SOMETIMES" is refused, so sip_mediaEncryption is 0 here, while the other words in the same
    // write were still stored.
    EXPECT_EQ(p.sip_mediaEncryption, 0);
    EXPECT_EQ(p.h323_mediaEncryption, 2);
    EXPECT_TRUE(log.appender().contains("found <\"SOMETIMES\"> must be MediaEncryptionPolicy."));
    shown = settings();
    // Words read back in upper case, whatever case they were written in.
    EXPECT_EQ(shown.getStringForKey("cameraCaptureFormat"), UniStr("I420"));
    EXPECT_EQ(shown.getStringForKey("h323_mediaEncryption"), UniStr("REQUIRED"));
    set(R"({"cameraCaptureFormat":"PAL8"})");
    // A format outside the table stores 0, which reads back as "INVALID".
    EXPECT_EQ(params().cameraCaptureFormat, 0);
    EXPECT_EQ(settings().getStringForKey("cameraCaptureFormat"), UniStr("INVALID"));
}

TEST_F(CoreSettings, RefusalsAndErrors) {
    start();
    const VorlixCfgParams before = params();

    // A change that needs the SIP endpoint again is refused without the flag.
    EXPECT_EQ(set(R"({"sip_alias":"bob"})"), R"({"returnValue":false,"reason":["SIPEndpointInUse"]})");
    EXPECT_EQ(params().sip_alias, UniStr("alice"));
    // A refused write sends no notification.
    EXPECT_EQ(count(kUpdated), 0);
    // The main composer takes the colours even from a refused update.
    EXPECT_EQ(set(R"({"sip_alias":"bob","videoComposerBackgroundBottomRightColor":{"r":0,"g":0,"b":255}})"),
              R"({"returnValue":false,"reason":["SIPEndpointInUse"]})");
    // The stored colour is unchanged, yet the live composer's background changes, as the loop
    // below shows.
    EXPECT_EQ(params().videoComposerBackgroundBottomRightColor, before.videoComposerBackgroundBottomRightColor);
    UniRef<VideoComposer> main = fe->getCore()->getMediaManager()->findVideoComposer(UniStr("VCOMP_MAIN"));
    ASSERT_TRUE(main);
    bool blue = false;
    for (int corner = 0; corner < 4; ++corner)
        blue = blue || (main->getBackground(corner, 0) == 0.0f && main->getBackground(corner, 1) == 0.0f &&
                        main->getBackground(corner, 2) == 1.0f);
    EXPECT_TRUE(blue);
    // Rates touch every endpoint kind.
    EXPECT_EQ(set(R"({"rateDL":512000})"),
              R"({"returnValue":false,"reason":["SIPEndpointInUse","H323EndpointInUse","RTSPEndpointInUse"]})");
    EXPECT_EQ(params().rateDL, before.rateDL);

    // A string where the settings object belongs is reported as a missing parameter, not a wrong
    // one.
    EXPECT_EQ(ask("setCoreSettings", R"({"coreSettings":"x"})"),
              R"({"error":"MissingParameter","paramName":"coreSettings"})");

    // Every writable key given and every one refused.
    JSON_object all;
    for (const std::string& k : kGolden)
        if (k.back() == '*') all.set(bare(k), JSON_object());
    EXPECT_EQ(set(all.toString().c_str()), R"({"returnValue":false,"reason":["noValidValueFound"]})");
    EXPECT_EQ(count(kUpdated), 0);

    // Rejected notification entries are named; the rest goes ahead.
    const std::string rings = R"([{"device":"No Such Ringer","deviceClass":"X","resource":"ring.wav"}])";
    // The answer is still true. The rejected entries are listed under reason, and the text given
    // is stored as it was sent.
    EXPECT_EQ(set(R"({"ringNotifications":)" + rings + "}"),
              R"({"returnValue":true,"reason":[{"ringNotificationInvalidEntries":[{"device":"No Such Ringer",)"
              R"("deviceClass":"X","resource":"ring.wav"}]}]})");
    EXPECT_EQ(params().ringNotifications, UniStr(rings.c_str()));
    // Configured but not in use: shown as the failed list.
    const JSON_object shown = settings();
    ASSERT_TRUE(shown.hasKey("failed_ringNotifications"));
    // The failed list shows exactly the configured text.
    EXPECT_EQ(shown.getValuePtrForKey("failed_ringNotifications")->toString(), UniStr(rings.c_str()));
}

TEST_F(CoreSettings, SettingsCompleteAStartUpThatWaitsForThem) {
    // Waits for missing_mandatory_configuration instead of initCompleted.
    start(false);
    EXPECT_EQ(fe->getState(), MISSING_MANDATORY_CONFIGURATION);
    EXPECT_FALSE(has("initCompleted"));
    // The port goes in as a quoted string, and the write is still accepted.
    const std::string account = R"({"useSIP":true,"sip_alias":"carol","sip_localport":")" +
                                std::to_string(m_sipPort) + R"(","sip_useTCP":false})";
    // reinitEndpoints lets the account bring up SIP. SipRequiredCore then sees useSIP on, and the
    // waiting start-up can finish.
    EXPECT_EQ(set(account, R"(,"reinitEndpoints":true)"), R"({"returnValue":true})");
    EXPECT_TRUE(waitFor([&] { return has("initCompleted"); }, 20000)) << dump();
    EXPECT_EQ(fe->getState(), INITIALIZED);
    EXPECT_EQ(settings().getStringForKey("sip_alias"), UniStr("carol"));
}

}  // namespace
