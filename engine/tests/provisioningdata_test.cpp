// The provisioning answer reader, the client API versions, version
// comparison and the video-mail poller.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/json/JSON.h"
#include "base/tests/support/LogCapture.h"
#include "base/tests/support/TempDir.h"
#include "engine/pxs/PXSApiVersion.h"
#include "engine/calls/VAMHandler.h"
#include "engine/tests/support/CfgStore.h"
#include "net/http/HttpActionResult.h"
#include "telephony/capabilities/Capability.h"

namespace {

// Builds an answer marked successful that holds each key with its text value, in the given order.
HttpActionResult answerOf(std::initializer_list<std::pair<const char*, std::string>> pairs) {
    HttpActionResult a{Url("https://127.0.0.1/")};
    a.setResult(true);
    for (const auto& [k, v] : pairs) a.setValue(k, v.c_str());
    return a;
}

// The loopback product with a chosen machine model; the empty default matches none of the device
// rows in RateLimitByDevice.
ProductInfo provisionedProduct(const char* model = "") {
    ProductInfo p = loopbackProduct(true);
    p.setValue("machineModel", model);
    return p;
}

// The defaults after applying one answer over the built-in defaults.
VorlixCfgParams applied(CfgStore& s, const HttpActionResult& a) {
    // Each call applies on top of the store's current defaults, so a second call on the same store
    // builds on the first.
    s.cfg->applyProvisioningData(a);
    return s.cfg->getDefaultParams();
}

}  // namespace

TEST(ProvisioningData, CodecSwitchesAndPlatformLimits) {
    CfgStore s(provisionedProduct());
    const VorlixCfgParams d = applied(s, answerOf({{"enableCodec_H264", "2"}}));
    EXPECT_EQ(d.capClassesRxEnabled & CAPCLASS_H264, 0);
    EXPECT_NE(d.capClassesTxEnabled & CAPCLASS_H264, 0);
    EXPECT_EQ((d.capClassesRxEnabled | d.capClassesTxEnabled) & CAPCLASS_G7221, 0);
    const int32_t allowed = CAPCLASS_G711A | CAPCLASS_G711U | CAPCLASS_H263 | CAPCLASS_H264;
    EXPECT_EQ(d.capClassesRxEnabled & ~allowed, 0);
    EXPECT_EQ(d.capClassesTxEnabled & ~allowed, 0);
    // A pointer-to-member loop over the feature switches this platform turns off whatever the
    // answer says.
    for (bool VorlixCfgParams::*off : {&VorlixCfgParams::enableH323, &VorlixCfgParams::enableRTSP,
                                        &VorlixCfgParams::enableQoS, &VorlixCfgParams::enableVideoShare,
                                        &VorlixCfgParams::enableMCU, &VorlixCfgParams::enableVAM,
                                        &VorlixCfgParams::enableVCR})
        EXPECT_FALSE(d.*off);
}

// The codec switch value is a two-bit choice: 0 is off, 1 is receive, 2 is send, 3 is both.
TEST(ProvisioningData, ClassSwitchTable) {
    struct Case {
        const char* value;
        bool rx, tx;
    } cases[] = {{"0", false, false}, {"1", true, false}, {"2", false, true}, {"3", true, true}};
    for (const Case& c : cases) {
        // A new store for each row, so one row's result cannot carry into the next.
        CfgStore s(provisionedProduct());
        const VorlixCfgParams d = applied(s, answerOf({{"enableCodec_G711U", c.value}}));
        EXPECT_EQ((d.capClassesRxEnabled & CAPCLASS_G711U) != 0, c.rx) << c.value;
        EXPECT_EQ((d.capClassesTxEnabled & CAPCLASS_G711U) != 0, c.tx) << c.value;
    }
    // Any other value leaves the class as it was.
    CfgStore s(provisionedProduct());
    const VorlixCfgParams before = s.cfg->getDefaultParams();
    // "7" is outside 0–3, so the receive bit must match what the defaults had before.
    const VorlixCfgParams d = applied(s, answerOf({{"enableCodec_G711U", "7"}}));
    EXPECT_EQ(d.capClassesRxEnabled & CAPCLASS_G711U, before.capClassesRxEnabled & CAPCLASS_G711U);
}

// "3" for 720p also enables QHD both ways unless QHD is given on its own; "1" for CIF enables
// receive only.
TEST(ProvisioningData, FormatPairsWithQhdFallback) {
    CfgStore s(provisionedProduct());
    VorlixCfgParams d = applied(s, answerOf({{"enable720P", "3"}, {"enableCIF", "1"}}));
    EXPECT_NE(d.videoFormatsRxEnabled & CFG_VF_QHD, 0);
    EXPECT_NE(d.videoFormatsTxEnabled & CFG_VF_QHD, 0);
    EXPECT_NE(d.videoFormatsRxEnabled & CFG_VF_720P, 0);
    EXPECT_NE(d.videoFormatsTxEnabled & CFG_VF_720P, 0);
    EXPECT_NE(d.videoFormatsRxEnabled & CFG_VF_CIF, 0);
    EXPECT_EQ(d.videoFormatsTxEnabled & CFG_VF_CIF, 0);
    // Applied on the same store as above. An explicit enableQHD "0" wins over the QHD that 720p
    // brings, and defUse4CIF "0" clears the 4CIF preference.
    d = applied(s, answerOf({{"enable720P", "3"}, {"enableQHD", "0"}, {"defUse4CIF", "0"}}));
    EXPECT_EQ(d.videoFormatsRxEnabled & CFG_VF_QHD, 0);
    EXPECT_NE(d.videoFormatsRxEnabled & CFG_VF_720P, 0);
    EXPECT_EQ(d.videoFormatsRxPreference & CFG_VF_CIF4, 0);
}

TEST(ProvisioningData, ValuesAndConversions) {
    CfgStore s(provisionedProduct());
    const VorlixCfgParams before = s.cfg->getDefaultParams();
    // "5" and "-1" are outside the accepted range and leave the encryption mode as it was; "2" is
    // taken.
    for (const char* bad : {"5", "-1"}) {
        EXPECT_EQ(applied(s, answerOf({{"defSIP_mediaEncryption", bad}})).sip_mediaEncryption,
                  before.sip_mediaEncryption);
    }
    EXPECT_EQ(applied(s, answerOf({{"defSIP_mediaEncryption", "2"}})).sip_mediaEncryption, 2);

    struct Case {
        const char* alias;
        const char* display;
    } cases[] = {{"alice@example.test", "alice"}, {"bob", "bob"}, {"@example.test", ""}};
    for (const Case& c : cases)
        EXPECT_EQ(applied(s, answerOf({{"defSIP_alias", c.alias}})).sip_displayName, c.display) << c.alias;
    // An explicit display name wins over the one derived from the alias.
    EXPECT_EQ(applied(s, answerOf({{"defSIP_alias", "a@b"}, {"defSIP_displayName", "Alice A."}})).sip_displayName,
              "Alice A.");

    // 1023 characters at most; an empty value is present (bool false).
    const std::string longText(1500, 'x');
    // The 1500-character gatekeeper is cut to 1023, the empty switch reads as false, and the
    // non-numeric rate reads as 0.
    VorlixCfgParams d = applied(s, answerOf({{"defGK", longText}, {"enableAddressBook", ""}, {"defRateUL", "abc"}}));
    EXPECT_EQ(d.gatekeeper.length(), 1023);
    EXPECT_FALSE(d.enableAddressBook);
    EXPECT_EQ(d.rateUL, 0);
    // Surrounding spaces are trimmed from both text values.
    d = applied(s, answerOf({{"custom_h323_forwarder_dst", "  10.0.0.1  "}, {"overrideProductID", " p1 "}}));
    EXPECT_EQ(d.custom_h323_forwarder_dst, "10.0.0.1");
    EXPECT_EQ(d.overrideProductID, "p1");

    // Token and operator number are kept outside the params and are read through their own
    // getters.
    s.cfg->applyProvisioningData(answerOf({{"token", "tok-1"}, {"defE164_Operator", "100"}}));
    EXPECT_EQ(s.cfg->getToken(), "tok-1");
    EXPECT_EQ(s.cfg->getServerData().operatorNumber, "100");
}

TEST(ProvisioningData, ClientApiVersions) {
    CfgStore s(provisionedProduct());
    // A JSON array with spaces around it gives its two entries in order.
    VorlixCfgParams d = applied(s, answerOf({{"clientApiVersions", " [\"v1.1\",\"v1.2\"] "}}));
    ASSERT_EQ(d.clientApiVersions.size(), 2);
    EXPECT_EQ(d.clientApiVersions.getStringAt(1), "v1.2");
    // A bare version and a missing key give the counts and the entry checked here.
    d = applied(s, answerOf({{"clientApiVersions", "v1.3"}}));
    ASSERT_EQ(d.clientApiVersions.size(), 3);
    EXPECT_EQ(d.clientApiVersions.getStringAt(2), "v1.0");
    d = applied(s, answerOf({}));
    EXPECT_EQ(d.clientApiVersions.size(), 4);
}

// The per-device cap is applied to both rate limits: iPhone5,2 is cut from 2048000 to 1024000,
// iPhone3,1 to 384000, a rate below the cap (300000) is kept, and x86_64 is not capped.
TEST(ProvisioningData, RateLimitByDevice) {
    struct Case {
        const char* model;
        const char* rate;
        int32_t expected;
    } cases[] = {
        {"iPhone5,2", "2048000", 1024000},
        {"iPhone3,1", "2048000", 384000},
        {"iPhone3,1", "300000", 300000},
        {"x86_64", "512000", 512000},
    };
    for (const Case& c : cases) {
        CfgStore s(provisionedProduct(c.model));
        // Started after the store is built, so only what applying the answer logs is counted; "iOS
        // device: " must appear exactly once for every model, x86_64 included.
        LoggersCapture logs({"VorlixCfg"});
        const VorlixCfgParams d = applied(s, answerOf({{"maxRateUL", c.rate}, {"maxRateDL", c.rate}}));
        EXPECT_EQ(d.maxRateUL, c.expected) << c.model;
        EXPECT_EQ(d.maxRateDL, c.expected) << c.model;
        EXPECT_EQ(logs.count(std::string("iOS device: ")), 1) << logs.all();
    }
}

// With an empty answer, publish presence and publish IM are off and standard IM is on; any
// non-zero value ("1", "2") turns a switch on and "0" turns it off.
TEST(ProvisioningData, UserSettingsPermissions) {
    CfgStore s(provisionedProduct());
    s.cfg->applyUserSettingsPermissions(answerOf({}));
    UserSettingsParams u = s.cfg->getUserSettings();
    EXPECT_FALSE(u.enablePublishPresence);
    EXPECT_FALSE(u.enablePublishInstantMsg);
    EXPECT_TRUE(u.enableStandardInstantMsg);
    s.cfg->applyUserSettingsPermissions(answerOf(
        {{"sip_enablePublishPresence", "1"}, {"sip_enablePublishInstantMsg", "2"}, {"sip_enableStandardInstantMsg", "0"}}));
    u = s.cfg->getUserSettings();
    EXPECT_TRUE(u.enablePublishPresence);
    EXPECT_TRUE(u.enablePublishInstantMsg);
    EXPECT_FALSE(u.enableStandardInstantMsg);
}

// Only the exact lower-case "v1.N" with N from 1 to 12 maps to N. "v1.0", "v1.13", upper case, a
// trailing space and the empty text all give 0.
TEST(ApiVersion, Table) {
    struct Case {
        const char* text;
        int code;
    } cases[] = {{"v1.1", 1}, {"v1.9", 9}, {"v1.10", 10}, {"v1.12", 12}, {"v1.13", 0},
                 {"V1.2", 0}, {"v1.0", 0}, {"", 0},     {"v1.1 ", 0}};
    for (const Case& c : cases) EXPECT_EQ(apiVersionFromText(UniStr(c.text)), c.code) << c.text;
    // Name and code round-trip for every code from 1 to 12, and a code outside that range is named
    // "v1.0".
    for (int code = 1; code <= 12; ++code) EXPECT_EQ(apiVersionFromText(apiVersionName(code)), code);
    EXPECT_EQ(apiVersionName(0), "v1.0");
    EXPECT_EQ(apiVersionName(13), "v1.0");
    JSON_array list;
    ASSERT_TRUE(list.parse("[\"v1.0\",\"v1.9\",\"v1.12\",12]"));
    // The list's highest known version is 12, already reached by "v1.12". An empty list gives 0.
    EXPECT_EQ(maxApiVersion(list), 12);
    EXPECT_EQ(maxApiVersion(JSON_array()), 0);
}

// isVersionLower(required, reported) is true when the reported version is below the required one.
// Missing parts count as 0, so "2.5" equals "2.5.0", and parts compare as numbers, so "10.0" is
// not below "2.5.0".
TEST(VersionCompare, MissingPartsCountAsZero) {
    struct Case {
        const char* required;
        const char* reported;
        bool lower;
    } cases[] = {
        {"2.5.0", "2.5", false}, {"2.5.0", "2.4.9", true}, {"2.5.0", "2.4", true},  {"2.5.0", "2.5.1", false},
        {"3.0.0", "2", true},    {"3.0.0", "3.0.0", false}, {"8.1.40", "8.1", true}, {"2.5.0", "10.0", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(VorlixCfg::isVersionLower(UniStr(c.required), UniStr(c.reported)), c.lower)
            << c.required << " vs " << c.reported;
}

TEST(VAMHandler, PollIntervals) {
    RecordingCore core(loopbackProduct());
    VAMHandler vam(&core);
    VorlixCfgParams p;
    // Without a video-mail address no timer is set: false, and a period of 0.
    EXPECT_FALSE(vam.setPollInterval(p));  // no address: no timer
    EXPECT_EQ(vam.getPollPeriod(), 0);
    p.URL_VAM = "127.0.0.1:9/vam";
    struct Case {
        int64_t configured;
        int period;
    } cases[] = {{5000, 30000}, {0, 30000}, {45000, 45000}, {120000, 120000}};
    for (const Case& c : cases) {
        p.VAMPollInterval = c.configured;
        EXPECT_TRUE(vam.setPollInterval(p));
        EXPECT_EQ(vam.getPollPeriod(), c.period) << c.configured;
    }
}
