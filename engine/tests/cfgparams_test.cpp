/*
 * Tests the settings record VorlixCfgParams: its defaults, deep copies, the rules of normalize,
 * the group bitmask returned by compare, the largest capture size taken from the transmit masks,
 * and the per-protocol readiness checks. UserSettingsParams gets a check of its defaults and text
 * form. Most tests are tables whose rows alter a default record and inspect the outcome.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "engine/config/VorlixCfgParams.h"

namespace {

// One normalize row: set breaks a rule on a default record, normalize runs, then check inspects
// the outcome.
struct NormCase {
    const char* name;
    std::function<void(VorlixCfgParams&)> set;
    std::function<void(const VorlixCfgParams&)> check;
};

}  // namespace

// The rx enabled mask 0xEF and tx preference 0x27 are also the values that
// restrictVideoFormats(true) puts back.
TEST(VorlixCfgParams, DefaultsAreThoseOfTheTable) {
    VorlixCfgParams p;
    EXPECT_EQ(p.videoFormatsRxEnabled, 0xEF);
    EXPECT_EQ(p.videoFormatsTxPreference, 0x27);
    EXPECT_EQ(p.maxRateUL, 1280000);
    EXPECT_EQ(p.rateDL, 1024000);
    EXPECT_STREQ(p.ipLocal.c_str(), "0.0.0.0");
    EXPECT_STREQ(p.gatekeeper.c_str(), "0.0.0.0");
    EXPECT_STREQ(p.rtpPortHigh.c_str(), "65535");
    EXPECT_STREQ(p.sip_callEstabTimeout.c_str(), "32");
    EXPECT_STREQ(p.diffserv.c_str(), "0");
    EXPECT_STREQ(p.videoComposerBackgroundTopRightColor.toString().c_str(), "185477ff");
    EXPECT_STREQ(p.videoComposerBackgroundBottomRightColor.toString().c_str(), "0e3247ff");
    EXPECT_EQ(p.protocolExtra[0], 3);
    EXPECT_EQ(p.protocolExtra[4], 1);
    EXPECT_EQ(p.twsAPIversion_conferencing, 1);
    EXPECT_TRUE(p.disableEarlyH245);
    EXPECT_FALSE(p.useH239);
    // A default install contacts no outside host.
    EXPECT_TRUE(p.URL_Upgrade.endsWith("/VorlixUpdate/_update.php"));
    EXPECT_GE(p.URL_Upgrade.indexOf(".invalid/"), 0);
    EXPECT_GE(p.URL_WhatsNew.indexOf(".invalid/"), 0);
    // A default record compares equal to another default, so compare sets no group bit.
    EXPECT_EQ(p.compare(VorlixCfgParams()), 0);
}

// Changing the copy's alias or appending to its clientApiVersions list leaves the source
// untouched. Assignment copies the whole list, two entries here, so compare finds no group
// changed.
TEST(VorlixCfgParams, CopiesAreDeepAndIndependent) {
    VorlixCfgParams a;
    a.sip_alias = "alice@example.test";
    a.clientApiVersions.append("v1");
    VorlixCfgParams b(a);
    b.sip_alias = "bob";
    b.clientApiVersions.append("v2");
    EXPECT_STREQ(a.sip_alias.c_str(), "alice@example.test");
    EXPECT_EQ(a.clientApiVersions.size(), 1);
    VorlixCfgParams c;
    c = b;
    EXPECT_EQ(c.clientApiVersions.size(), 2);
    EXPECT_EQ(c.compare(b), 0);
}

// Each row breaks one rule. denoiseValue is clamped to -1..100 with 0 kept. rateUL is capped at
// maxRateUL 1280000 while a low rateDL stays. Forcing the registrar or gatekeeper also turns on
// its enable and use flags.
TEST(VorlixCfgParams, NormalizeAppliesEachRule) {
    const NormCase cases[] = {
        {"autostart follows its permission", [](VorlixCfgParams& p) { p.enableCfgAutostart = false; },
         [](const VorlixCfgParams& p) { EXPECT_FALSE(p.autostart); }},
        {"H.239 and H.224 follow their permissions",
         [](VorlixCfgParams& p) { p.enableH239 = false; p.useH239 = true; p.enableH224 = false; },
         [](const VorlixCfgParams& p) { EXPECT_FALSE(p.useH239); EXPECT_FALSE(p.useH224); }},
        {"denoise 150", [](VorlixCfgParams& p) { p.denoiseValue = 150; },
         [](const VorlixCfgParams& p) { EXPECT_EQ(p.denoiseValue, 100); }},
        {"denoise -5", [](VorlixCfgParams& p) { p.denoiseValue = -5; },
         [](const VorlixCfgParams& p) { EXPECT_EQ(p.denoiseValue, -1); }},
        {"denoise 0", [](VorlixCfgParams& p) { p.denoiseValue = 0; },
         [](const VorlixCfgParams& p) { EXPECT_EQ(p.denoiseValue, 0); }},
        {"preferences within the enabled formats",
         [](VorlixCfgParams& p) { p.videoFormatsRxEnabled = 0x3; p.videoFormatsTxEnabled = 0x6; },
         [](const VorlixCfgParams& p) {
             // The default preference 0x27 is masked by the enabled bits: 0x27 & 0x3 = 0x3 and
             // 0x27 & 0x6 = 0x6.
             EXPECT_EQ(p.videoFormatsRxPreference, 0x3);
             EXPECT_EQ(p.videoFormatsTxPreference, 0x6);
         }},
        {"half a capture mode is none",
         [](VorlixCfgParams& p) { p.cameraCaptureWidth = 640; p.cameraCaptureFormat = 16; p.cameraCaptureNsPerFrame = 1; },
         [](const VorlixCfgParams& p) {
             // The height was left at 0, so all four fields are cleared, including the three that
             // were set.
             EXPECT_EQ(p.cameraCaptureWidth, 0);
             EXPECT_EQ(p.cameraCaptureHeight, 0);
             EXPECT_EQ(p.cameraCaptureFormat, 0);
             EXPECT_EQ(p.cameraCaptureNsPerFrame, 0);
         }},
        {"a whole capture mode stays",
         [](VorlixCfgParams& p) {
             p.cameraCaptureWidth = 640; p.cameraCaptureHeight = 480;
             p.cameraCaptureFormat = 16; p.cameraCaptureNsPerFrame = 33366667;
         },
         [](const VorlixCfgParams& p) { EXPECT_EQ(p.cameraCaptureWidth, 640); EXPECT_EQ(p.cameraCaptureNsPerFrame, 33366667); }},
        {"forced adaptive rate, no QoS",
         [](VorlixCfgParams& p) { p.forceAutoInBwControl = true; p.enableQoS = false; p.diffserv = "46"; },
         [](const VorlixCfgParams& p) { EXPECT_TRUE(p.useAutoInBwControl); EXPECT_STREQ(p.diffserv.c_str(), "0"); }},
        {"rates capped", [](VorlixCfgParams& p) { p.rateUL = 9999999; p.rateDL = 100; },
         [](const VorlixCfgParams& p) { EXPECT_EQ(p.rateUL, 1280000); EXPECT_EQ(p.rateDL, 100); }},
        {"forced registrar",
         [](VorlixCfgParams& p) { p.forceRegistrar = true; p.enableRegistrar = false; },
         [](const VorlixCfgParams& p) { EXPECT_TRUE(p.enableRegistrar); EXPECT_TRUE(p.sip_useRegistrar); }},
        {"forced gatekeeper", [](VorlixCfgParams& p) { p.forceGK = true; p.enableGK = false; },
         [](const VorlixCfgParams& p) { EXPECT_TRUE(p.enableGK); EXPECT_TRUE(p.useGatekeeper); }},
        {"forbidden protocols are off",
         [](VorlixCfgParams& p) { p.enableH323 = false; p.enableRTSP = false; p.useRTSP = true; },
         [](const VorlixCfgParams& p) {
             // Forbidding a protocol also clears its enableCfg flag.
             EXPECT_FALSE(p.useH323); EXPECT_FALSE(p.enableCfgH323);
             EXPECT_FALSE(p.useRTSP); EXPECT_FALSE(p.enableCfgRTSP);
         }},
        {"no SIP transport gives UDP only",
         [](VorlixCfgParams& p) { p.sip_useUDP = p.sip_useTCP = p.sip_useTLS = false; },
         [](const VorlixCfgParams& p) { EXPECT_TRUE(p.sip_useUDP); EXPECT_FALSE(p.sip_useTCP); EXPECT_FALSE(p.sip_useTLS); }},
        {"no protocol, H.323 forbidden: SIP",
         [](VorlixCfgParams& p) { p.useH323 = p.useSIP = p.useRTSP = false; p.enableH323 = false; },
         [](const VorlixCfgParams& p) { EXPECT_TRUE(p.useSIP); EXPECT_FALSE(p.useH323); EXPECT_FALSE(p.useRTSP); }},
        {"no protocol: H.323 first", [](VorlixCfgParams& p) { p.useH323 = p.useSIP = p.useRTSP = false; },
         [](const VorlixCfgParams& p) { EXPECT_TRUE(p.useH323); EXPECT_FALSE(p.useSIP); }},
        {"forwarder cleared while H.323 is used", [](VorlixCfgParams& p) { p.custom_h323_forwarder_dst = "10.0.0.1"; },
         [](const VorlixCfgParams& p) { EXPECT_TRUE(p.custom_h323_forwarder_dst.isEmpty()); }},
        {"forwarder kept without H.323",
         [](VorlixCfgParams& p) { p.custom_h323_forwarder_dst = "10.0.0.1"; p.useH323 = false; },
         [](const VorlixCfgParams& p) { EXPECT_STREQ(p.custom_h323_forwarder_dst.c_str(), "10.0.0.1"); }},
    };
    for (const NormCase& c : cases) {
        SCOPED_TRACE(c.name);
        VorlixCfgParams p;
        c.set(p);
        // normalize returns true in every row here.
        EXPECT_TRUE(p.normalize());
        c.check(p);
    }
}

// compare returns one bit per changed group. "several" gives 0x281 = 0x1 for autoanswer, 0x80 for
// the SIP alias and 0x200 for the gateway, and the video masks give 0xC = 0x4 | 0x8. A changed
// ipLocal counts only under manual selection, and the tunnel server address is compared ignoring
// case.
TEST(VorlixCfgParams, CompareNamesTheChangedGroups) {
    struct Case {
        const char* name;
        std::function<void(VorlixCfgParams& cur, VorlixCfgParams& cand)> set;
        int32_t expected;
    };
    const Case cases[] = {
        {"video enabled mask", [](auto&, auto& c) { c.videoFormatsTxEnabled = 0x7; }, 0xC},
        {"video preference", [](auto&, auto& c) { c.videoFormatsRxPreference = 0x7; }, 0xC},
        {"ipLocal, automatic", [](auto&, auto& c) { c.ipLocal = "10.1.1.1"; }, 0},
        {"ipLocal, manual",
         [](auto& cur, auto& c) { cur.autoSelectLocalInterface = c.autoSelectLocalInterface = false; c.ipLocal = "10.1.1.1"; },
         0x10},
        {"tunnel server case only", [](auto& cur, auto& c) { cur.transit_serverAddress = "Tun.Example"; c.transit_serverAddress = "tun.example"; }, 0},
        {"tunnel server", [](auto&, auto& c) { c.transit_serverAddress = "tun.example"; }, 0x40},
        {"colour", [](auto&, auto& c) { c.videoComposerBackgroundTopLeftColor.setRGBA(1, 2, 3, 4); }, 0x1},
        {"colour set again to the same value",
         [](auto&, auto& c) { c.videoComposerBackgroundTopLeftColor.parseHex("0e3247ff"); }, 0},
        {"microphone", [](auto&, auto& c) { c.micDevice = "mic"; }, 0x2},
        {"camera and denoise", [](auto&, auto& c) { c.cameraDevice = "cam"; c.denoiseValue = 5; }, 0x4},
        {"registrar", [](auto&, auto& c) { c.sip_registrar = "reg.example"; }, 0x80},
        {"gatekeeper", [](auto&, auto& c) { c.gatekeeper = "gk.example"; }, 0x200},
        {"RTSP", [](auto&, auto& c) { c.useRTSP = true; }, 0x400},
        {"rate and HTTP password", [](auto&, auto& c) { c.rateUL = 1; c.http_password = "x"; }, 0x20},
        {"ports", [](auto&, auto& c) { c.rtpPortLow = "5000"; }, 0x10},
        {"unnamed media value", [](auto&, auto& c) { c.mediaExtra = 1; }, 0x8},
        {"fields outside any group",
         [](auto&, auto& c) {
             // These fields belong to no group, so changing them gives 0.
             c.enableVAM = false; c.protocolExtra[0] = 9; c.overrideProductID = "x";
             c.clientApiVersions.append("2"); c.noWebcamSlide = "a.png"; c.enableGW = false;
         },
         0},
        {"several", [](auto&, auto& c) { c.autoanswer = true; c.sip_alias = "a"; c.gateway = "g"; }, 0x281},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        VorlixCfgParams cur, cand;
        k.set(cur, cand);
        EXPECT_EQ(cur.compare(cand), k.expected);
        // Bit 0x100 is set by none of these rows.
        EXPECT_EQ(cur.compare(cand) & 0x100, 0);
    }
}

// Only formats present in both the enabled and the preferred mask count. 0x40 with 0x20 shares no
// bit and gives 0x0. 0x80|0x10 gives 1920x1152, so width and height are each the largest among the
// chosen formats.
TEST(VorlixCfgParams, LargestCaptureSizeFromTheTransmitMasks) {
    struct Case {
        int32_t enabled, preferred;
        int w, h;
    };
    const Case cases[] = {
        {0x10 | 0x40, 0x10 | 0x40, 1408, 1152}, {0xEF, 0x27, 960, 540},  {0x3FF, 0x3FF, 3840, 2160},
        {0x80 | 0x10, 0x80 | 0x10, 1920, 1152}, {0xEF, 0x7, 352, 288},   {0x8, 0x8, 704, 576},
        {0x1, 0x1, 128, 96},                    {0x40, 0x20, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.enabled);
        VorlixCfgParams p;
        p.videoFormatsTxEnabled = c.enabled;
        p.videoFormatsTxPreference = c.preferred;
        EXPECT_EQ(p.maxCaptureWidth(), c.w);
        EXPECT_EQ(p.maxCaptureHeight(), c.h);
    }
}

// isSIPConfigured needs an alias, plus a registrar when one is used and enableRegistrar allows it,
// plus an outbound proxy address when one is used. isH323Configured holds without a gatekeeper;
// with one it held once h323Name and e164 were both given.
TEST(VorlixCfgParams, ProtocolReadinessAliasAndFormats) {
    VorlixCfgParams p;
    EXPECT_FALSE(p.isSIPConfigured());  // no alias
    p.sip_alias = "alice@example.test";
    EXPECT_TRUE(p.isSIPConfigured());
    p.sip_useRegistrar = true;
    EXPECT_FALSE(p.isSIPConfigured());
    p.enableRegistrar = false;
    EXPECT_TRUE(p.isSIPConfigured());
    p.sip_useOutboundProxy = true;
    EXPECT_FALSE(p.isSIPConfigured());
    p.sip_outboundProxy = "proxy.example.test";
    EXPECT_TRUE(p.isSIPConfigured());

    EXPECT_TRUE(p.isH323Configured());  // no gatekeeper in use
    p.useGatekeeper = true;
    EXPECT_FALSE(p.isH323Configured());
    p.h323Name = "alice";
    p.e164 = "1234";
    EXPECT_TRUE(p.isH323Configured());
    EXPECT_TRUE(p.isRTSPConfigured());

    // getSipAliasUser returns the text before the first @, which is empty when the alias starts
    // with @.
    const std::pair<const char*, const char*> aliases[] = {
        {"alice@example.test", "alice"}, {"bob", "bob"}, {"@example.test", ""}, {"", ""}, {"a@b@c", "a"}};
    for (const auto& a : aliases) {
        p.sip_alias = a.first;
        EXPECT_STREQ(p.getSipAliasUser().c_str(), a.second) << a.first;
    }

    // restrictVideoFormats(false) sets the masks to 0x7, and true puts back 0xEF and 0x27.
    p.restrictVideoFormats(false);
    EXPECT_EQ(p.videoFormatsRxEnabled, 0x7);
    EXPECT_EQ(p.videoFormatsTxPreference, 0x7);
    p.restrictVideoFormats(true);
    EXPECT_EQ(p.videoFormatsTxEnabled, 0xEF);
    EXPECT_EQ(p.videoFormatsRxPreference, 0x27);
}

TEST(UserSettingsParams, DefaultsAndText) {
    UserSettingsParams u;
    EXPECT_FALSE(u.enableInstantMsg);
    EXPECT_FALSE(u.enablePublishPresence);
    EXPECT_TRUE(u.enableStandardInstantMsg);
    EXPECT_FALSE(u.useEmbeddedInCallGui);
    EXPECT_TRUE(u.isValid());
    char expected[64];
    // toString is "UserSettings@" followed by the object's address as %p prints it, so the text
    // differs from object to object.
    snprintf(expected, sizeof expected, "UserSettings@%p", static_cast<const void*>(&u));
    EXPECT_STREQ(u.toString().c_str(), expected);
}
