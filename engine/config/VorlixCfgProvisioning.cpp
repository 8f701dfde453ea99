// Reads a provisioning answer into the defaults record and the store.
#include <cstdlib>
#include <cstring>

#include "base/system/CPUInfo.h"
#include "base/platform/hardware/iOSHardwareCapabilities.h"
#include "base/json/JSON.h"
#include "base/logging/UniLogger.h"
#include "engine/config/VorlixCfg.h"
#include "engine/core/VorlixCore.h"
#include "net/http/HttpActionResult.h"
#include "telephony/capabilities/Capability.h"

namespace {

// A value is seen through a 1024-byte buffer: at most 1023 characters.
constexpr int kValueBuffer = 1024;

// Every typed setter below writes its field only when the key is present, so a key the server
// leaves out keeps whatever value the record already held.
class AnswerReader {
public:
    // Only a reference is stored, so the answer must outlive the reader; each caller here builds
    // the reader as a local over its own argument.
    explicit AnswerReader(const HttpActionResult& a) : m_a(a) {}

    bool has(const char* key) const { return m_a.hasKey(key); }
    // The value cut to 1023 characters; empty when absent.
    UniStr text(const char* key) const {
        char buf[kValueBuffer];
        // A result of zero or less counts as absent, so a present but empty value also reads as an
        // empty string.
        if (m_a.getValue(key, buf, sizeof buf) <= 0) return UniStr();
        return UniStr(buf);
    }
    // strtoll in base 10 takes the leading digits and stops at the first other character: "12abc"
    // gives 12, while "", "abc" or an absent key give 0. Out-of-range text saturates at the long
    // long limits.
    long long number(const char* key) const { return std::strtoll(text(key).c_str(), nullptr, 10); }
    // The narrowing cast does not keep values outside the int32_t range, so a rate beyond about
    // 2.1 billion does not arrive intact.
    int32_t integer(const char* key) const { return static_cast<int32_t>(number(key)); }

    void flag(const char* key, bool& field) const {
        // Any nonzero number means true. A present value that is empty or not numeric reads as 0
        // and clears the flag.
        if (has(key)) field = number(key) != 0;
    }
    void integer(const char* key, int32_t& field) const {
        if (has(key)) field = integer(key);
    }
    void text(const char* key, UniStr& field) const {
        if (has(key)) field = text(key);
    }
    void trimmed(const char* key, UniStr& field) const {
        // Same as text(), but with surrounding whitespace stripped before storing.
        if (has(key)) field = text(key).trim();
    }

private:
    const HttpActionResult& m_a;
};

// Uses the same 0..3 coding as VorlixCfgParams::applyPair, but only those four values act. For 5,
// applyPair would look at the low bits and set rx while clearing tx; here 5 leaves both masks
// untouched.
void applyClassSwitch(long long value, int32_t bit, int32_t& rx, int32_t& tx) {
    switch (value) {
        case 0: rx &= ~bit; tx &= ~bit; break;
        case 1: rx |= bit; tx &= ~bit; break;
        case 2: rx &= ~bit; tx |= bit; break;
        case 3: rx |= bit; tx |= bit; break;
        default: break;
    }
}

struct NamedBit {
    const char* name;
    int32_t bit;
};

// Only eight formats have keys. CFG_VF_1440P and CFG_VF_4KUHD never appear, so provisioning never
// changes those bits.
constexpr NamedBit kFormats[] = {
    {"SQCIF", CFG_VF_SQCIF}, {"QCIF", CFG_VF_QCIF}, {"CIF", CFG_VF_CIF},    {"CIF4", CFG_VF_CIF4},
    {"CIF16", CFG_VF_CIF16}, {"QHD", CFG_VF_QHD},   {"720P", CFG_VF_720P}, {"1080P", CFG_VF_1080P},
};

// Maps the key suffix of each codec to its capability class bit. Each bit is handled on its own,
// so the order has no effect.
constexpr NamedBit kClasses[] = {
    {"G7231", CAPCLASS_G7231}, {"G711A", CAPCLASS_G711A}, {"G711U", CAPCLASS_G711U},
    {"GSMFR", CAPCLASS_GSMFR}, {"G728", CAPCLASS_G728},   {"G729", CAPCLASS_G729},
    {"AMR", CAPCLASS_AMR},     {"G722", CAPCLASS_G722},   {"G7221", CAPCLASS_G7221},
    {"G7221C", CAPCLASS_G7221C}, {"H261", CAPCLASS_H261}, {"H263", CAPCLASS_H263},
    {"H264", CAPCLASS_H264},
};

// Reads the format pairs of one key prefix; QHD falls back to the 720P key.
void readFormatPairs(const AnswerReader& r, const char* prefix, int32_t supported, int32_t& rx, int32_t& tx) {
    // Formats the product does not support are skipped, so their Rx/Tx bits keep their previous
    // state even if the answer names them.
    for (const NamedBit& f : kFormats) {
        if ((supported & f.bit) == 0) continue;
        std::string key = std::string(prefix) + f.name;
        // With QHD supported and no "<prefix>QHD" key, the 720P value drives the QHD bit too. For
        // example, "enable720P"=3 sets both QHD and 720P in rx and tx.
        if (f.bit == CFG_VF_QHD && !r.has(key.c_str())) key = std::string(prefix) + "720P";
        if (r.has(key.c_str())) VorlixCfgParams::applyPair(r.number(key.c_str()), f.bit, rx, tx);
    }
}

}  // namespace

// Fills the defaults record m_defaults and the server data m_server from one answer, then imposes
// the platform limits last, so those limits override anything the server sent. It always returns
// true.
bool VorlixCfg::applyProvisioningData(const HttpActionResult& answer) {
    const AnswerReader r(answer);
    VorlixCfgParams& d = m_defaults;
    ServerData& s = m_server;

    // Each table pairs a key with a pointer to a member; d.*f.field writes through that pointer
    // exactly as an individual r.flag call would.
    static const struct {
        const char* key;
        bool VorlixCfgParams::*field;
    } kFlags1[] = {
        {"enableH224", &VorlixCfgParams::enableH224}, {"enableH239", &VorlixCfgParams::enableH239},
        {"enableVideoShare", &VorlixCfgParams::enableVideoShare}, {"enableMCU", &VorlixCfgParams::enableMCU},
        {"enableVAM", &VorlixCfgParams::enableVAM}, {"enableVCR", &VorlixCfgParams::enableVCR},
        {"enableQoS", &VorlixCfgParams::enableQoS}, {"enableH323", &VorlixCfgParams::enableH323},
        {"enableSIP", &VorlixCfgParams::enableSIP}, {"enableRTSP", &VorlixCfgParams::enableRTSP},
        {"enableCfgAutostart", &VorlixCfgParams::enableCfgAutostart},
    };
    for (const auto& f : kFlags1) r.flag(f.key, d.*f.field);
    // Taken as sent here; applyPlatformLimits clamps both rates at the end.
    r.integer("maxRateUL", d.maxRateUL);
    r.integer("maxRateDL", d.maxRateDL);
    static const struct {
        const char* key;
        bool VorlixCfgParams::*field;
    } kFlags2[] = {
        {"enableCallIP", &VorlixCfgParams::enableCallIP},
        {"enableCallH323Name", &VorlixCfgParams::enableCallH323Name},
        {"enableCallE164", &VorlixCfgParams::enableCallE164},
        {"enableInboundCalls", &VorlixCfgParams::enabledInboundCalls},
        {"enableOutboundCalls", &VorlixCfgParams::enabledOutboundCalls},
        {"enableAddressBook", &VorlixCfgParams::enableAddressBook},
        {"enableCallsLog", &VorlixCfgParams::enableCallsLog},
        {"enableServerContactSearch", &VorlixCfgParams::enableServerContactSearch},
        {"enableCfgMediaEncryption", &VorlixCfgParams::enableCfgMediaEncryption},
        {"enableCfgNet", &VorlixCfgParams::enableCfgNet}, {"enableCfgH323", &VorlixCfgParams::enableCfgH323},
        {"enableGK", &VorlixCfgParams::enableGK}, {"forceGK", &VorlixCfgParams::forceGK},
        {"enableGW", &VorlixCfgParams::enableGW}, {"forceGW", &VorlixCfgParams::forceGW},
    };
    // The key names need not match the fields: "enableInboundCalls" writes enabledInboundCalls.
    for (const auto& f : kFlags2) r.flag(f.key, d.*f.field);
    r.text("custom_bandwidthTestDst", s.bandwidthTestDestination);
    r.flag("enableCfgRTSP", d.enableCfgRTSP);
    r.flag("enableCfgSIP", d.enableCfgSIP);
    r.flag("enableRegistrar", d.enableRegistrar);
    r.flag("forceRegistrar", d.forceRegistrar);
    r.flag("enableOutboundProxy", d.enableOutboundProxy);
    r.text("defIPlocal", d.ipLocal);
    r.text("defIPNAT", d.ipNAT);
    r.flag("defUseH224", d.useH224);
    r.flag("defUseH239", d.useH239);
    r.flag("defDisableEarlyH245", d.disableEarlyH245);
    r.integer("defTunnelingModeH245", d.tunnelingModeH245);
    r.flag("defUseGK", d.useGatekeeper);
    r.text("defGK", d.gatekeeper);
    r.flag("defUseGW", d.useGateway);
    static const struct {
        const char* key;
        UniStr VorlixCfgParams::*field;
    } kTexts1[] = {
        {"defGW", &VorlixCfgParams::gateway},         {"defH323Name", &VorlixCfgParams::h323Name},
        {"defE164", &VorlixCfgParams::e164},          {"defE164_VAM", &VorlixCfgParams::e164_VAM},
        {"defE164_MCU0", &VorlixCfgParams::e164_MCU0}, {"defE164_MCU1", &VorlixCfgParams::e164_MCU1},
        {"defURL_VAM", &VorlixCfgParams::URL_VAM},    {"defURL_Upgrade", &VorlixCfgParams::URL_Upgrade},
    };
    for (const auto& f : kTexts1) r.text(f.key, d.*f.field);
    // Keeps the full 64-bit number, whereas the two rates below are cast to int32_t.
    if (r.has("defVAMPollInterval")) d.VAMPollInterval = r.number("defVAMPollInterval");
    if (r.has("defRateUL")) d.rateUL = static_cast<int32_t>(r.number("defRateUL"));
    if (r.has("defRateDL")) d.rateDL = static_cast<int32_t>(r.number("defRateDL"));
    r.text("defDIFFSERV", d.diffserv);
    r.text("defRTPportHigh", d.rtpPortHigh);
    r.text("defRTPportLow", d.rtpPortLow);
    r.text("defCallControlPortHigh", d.callControlPortHigh);
    r.text("defCallControlPortLow", d.callControlPortLow);
    r.text("defSIP_alias", d.sip_alias);
    // This must follow the read of defSIP_alias, because the fallback takes the user part of the
    // alias as just updated, e.g. "alice@host" gives "alice". A present but empty key leaves the
    // display name empty.
    if (r.has("defSIP_displayName"))
        d.sip_displayName = r.text("defSIP_displayName");
    else
        d.sip_displayName = d.getSipAliasUser();
    r.text("defSIP_authUsername", d.sip_authUsername);
    r.text("defSIP_authPassword", d.sip_authPassword);
    r.text("defSIP_localport", d.sip_localport);
    r.flag("defSIP_useRegistrar", d.sip_useRegistrar);
    r.text("defSIP_registrar", d.sip_registrar);
    r.text("defSIP_customportRegistrar", d.sip_customportRegistrar);
    r.flag("defSIP_registrar_useTLS", d.sip_registrar_useTLS);
    r.flag("defSIP_useOutboundProxy", d.sip_useOutboundProxy);
    r.text("defSIP_outboundProxy", d.sip_outboundProxy);
    r.text("defSIP_customportProxy", d.sip_customportProxy);
    r.flag("defSIP_outboundProxy_useTLS", d.sip_outboundProxy_useTLS);
    r.flag("defSIP_forceRouting", d.sip_forceRouting);
    r.text("defSIP_callEstabTimeout", d.sip_callEstabTimeout);
    r.flag("defSIP_enable_RFC3581_UAC", d.sip_enable_RFC3581_UAC);
    if (r.has("defSIP_mediaEncryption")) {
        const long long v = r.number("defSIP_mediaEncryption");
        // Values outside 0..2 are ignored, so the previous mode stays.
        if (v >= 0 && v <= 2) d.sip_mediaEncryption = static_cast<int32_t>(v);
    }
    // The assignment after this read is unconditional, so it runs even without the key and takes
    // whatever useH323 then holds.
    r.flag("defUseH323", d.useH323);
    // H.323 media encryption follows "defUseH323"; no key sets it otherwise.
    d.h323_mediaEncryption = d.useH323 ? 1 : 0;
    r.flag("defUseSIP", d.useSIP);
    r.flag("defUseRTSP", d.useRTSP);
    r.flag("defSIP_useUDP", d.sip_useUDP);
    r.flag("defSIP_useTCP", d.sip_useTCP);
    r.flag("defSIP_useTLS", d.sip_useTLS);
    r.flag("defEnableAutoInBwControl", d.useAutoInBwControl);
    r.flag("forceAutoInBwControl", d.forceAutoInBwControl);
    r.text("defE164_Operator", s.operatorNumber);
    r.text("defURL_WhatsNew", d.URL_WhatsNew);
    r.text("defURL_HelpButton", s.helpButtonUrl);
    r.text("defURL_Banner", s.bannerUrl);
    r.text("defBannerConfiguration", s.bannerConfig);
    r.text("defURL_MobileBanner", s.mobileBannerUrl);
    r.text("defMobileBannerConfiguration", s.mobileBannerConfig);
    r.text("defURL_Custom_1", s.customUrl1);
    r.text("defURL_Custom_2", s.customUrl2);
    r.text("defURL_Custom_3", s.customUrl3);
    r.text("defLanguage", d.language);
    r.text("defExtension", d.extension);
    r.flag("defEnableServerAddressBook", s.serverAddressBook);
    r.flag("defEnableServerCallHistory", s.serverCallHistory);
    r.flag("defEnableServerCallControl", s.serverCallControl);
    r.text("token", s.token);
    r.integer("defSignalingKeepAliveTimeout", s.signalingKeepAliveTimeout);
    r.integer("defUdpKeepAliveInterval", s.udpKeepAliveInterval);
    // Set to one on every answer, whatever keys it carries.
    m_numberOfLines = 1;

    // Only formats in this product mask are read from the answer, both for the enable pairs and
    // for the preference pairs.
    const int32_t formats = m_product.supportedVideoFormats();
    readFormatPairs(r, "enable", formats, d.videoFormatsRxEnabled, d.videoFormatsTxEnabled);
    // This runs before the per-format preference pairs, so a "defPreferenceVideoFormat_CIF4" key
    // read afterwards overrides what defUse4CIF set.
    if (r.has("defUse4CIF")) {
        if (r.number("defUse4CIF") != 0) {
            d.videoFormatsRxPreference |= CFG_VF_CIF4;
            d.videoFormatsTxPreference |= CFG_VF_CIF4;
        } else {
            d.videoFormatsRxPreference &= ~CFG_VF_CIF4;
            d.videoFormatsTxPreference &= ~CFG_VF_CIF4;
        }
    }
    readFormatPairs(r, "defPreferenceVideoFormat_", formats, d.videoFormatsRxPreference, d.videoFormatsTxPreference);
    r.flag("enableCfgCodecs", d.enableCfgCodecs);

    const int32_t classes = m_product.supportedCodecClasses();
    for (const NamedBit& c : kClasses) {
        if ((classes & c.bit) == 0) continue;
        const std::string key = std::string("enableCodec_") + c.name;
        // A missing key normally keeps the class's bits. G.722.1 is the exception: without its
        // key, it is switched off in both directions.
        if (r.has(key.c_str()))
            applyClassSwitch(r.number(key.c_str()), c.bit, d.capClassesRxEnabled, d.capClassesTxEnabled);
        else if (c.bit == CAPCLASS_G7221)
            applyClassSwitch(0, c.bit, d.capClassesRxEnabled, d.capClassesTxEnabled);
    }
    // Only classes enabled in at least one direction after the pass above take a preference, so a
    // preference key for a class disabled both ways is ignored.
    const int32_t enabled = d.capClassesRxEnabled | d.capClassesTxEnabled;
    for (const NamedBit& c : kClasses) {
        if ((enabled & c.bit) == 0) continue;
        const std::string key = std::string("defPreferenceCodec_") + c.name;
        if (r.has(key.c_str()))
            applyClassSwitch(r.number(key.c_str()), c.bit, d.capClassesRxPreference, d.capClassesTxPreference);
    }
    r.flag("defMicDefaultMutedOnCall", d.micDefaultMutedOnCall);
    r.trimmed("custom_h323_forwarder_dst", d.custom_h323_forwarder_dst);
    // A parsed list replaces the stored one. If the key is absent or the list does not parse,
    // "v1.0" is appended to the list the record already holds, so each such call adds one more
    // entry.
    bool versionsTaken = false;
    if (r.has("clientApiVersions")) {
        JSON_array list;
        const UniStr v = r.text("clientApiVersions").trim();
        if (list.parse(v)) {
            d.clientApiVersions = list;
            versionsTaken = true;
        }
    }
    if (!versionsTaken) d.clientApiVersions.append("v1.0");
    r.flag("serverSideHistory", d.serverSideHistory);
    r.integer("twsAPIversion_conferencing", d.twsAPIversion_conferencing);
    r.flag("passwordLocalStorageEnabled", d.passwordLocalStorageEnabled);
    r.trimmed("overrideProductID", d.overrideProductID);

    // Runs last, so the server cannot re-enable what the platform removes.
    applyPlatformLimits(d);
    return true;
}

// Switches off H.323, RTSP, QoS, video share, MCU, VAM and VCR, and clamps both rate caps. It
// strips every class in kClasses except G.711A, G.711U, H.263 and H.264 from the enabled masks.
// The preference masks are left as they are.
void VorlixCfg::applyPlatformLimits(VorlixCfgParams& d) const {
    d.enableH323 = false;
    d.enableRTSP = false;
    d.enableQoS = false;
    d.enableVideoShare = false;
    d.enableMCU = false;
    d.enableVAM = false;
    d.enableVCR = false;
    // Without a core, the machine model comes from the product instead of getMachineModel().
    m_logger->info("iOS device: %s", (m_core ? getMachineModel() : m_product.machineModel()).c_str());
    d.maxRateUL = iOSHardwareCapabilities::clampCallBitrate(d.maxRateUL);
    d.maxRateDL = iOSHardwareCapabilities::clampCallBitrate(d.maxRateDL);
    const int32_t removed = CAPCLASS_G7221C | CAPCLASS_G7221 | CAPCLASS_G7231 | CAPCLASS_GSMFR | CAPCLASS_G728 |
                            CAPCLASS_G729 | CAPCLASS_AMR | CAPCLASS_G722 | CAPCLASS_H261;
    d.capClassesRxEnabled &= ~removed;
    d.capClassesTxEnabled &= ~removed;
    // Without a core, H.264 is assumed to be available in both directions. Otherwise each
    // direction is dropped separately when its software codec is missing.
    const bool decoder = m_core ? m_core->isH264SoftwareDecoderAvailable() : true;
    const bool encoder = m_core ? m_core->isH264SoftwareEncoderAvailable() : true;
    if (!decoder) d.capClassesRxEnabled &= ~CAPCLASS_H264;
    if (!encoder) d.capClassesTxEnabled &= ~CAPCLASS_H264;
}

// Runs under m_lock. The two publish permissions are true only when their key is present and
// nonzero. Standard instant messaging is true unless its key is present and 0: an absent key gives
// true, "0" gives false.
void VorlixCfg::applyUserSettingsPermissions(const HttpActionResult& answer) {
    const AnswerReader r(answer);
    UniLockGuard<UniMutex> g(m_lock);
    UserSettingsParams& u = m_userSettings;
    u.enablePublishPresence = r.has("sip_enablePublishPresence") && r.number("sip_enablePublishPresence") != 0;
    u.enablePublishInstantMsg =
        r.has("sip_enablePublishInstantMsg") && r.number("sip_enablePublishInstantMsg") != 0;
    u.enableStandardInstantMsg =
        !r.has("sip_enableStandardInstantMsg") || r.number("sip_enableStandardInstantMsg") != 0;
}
