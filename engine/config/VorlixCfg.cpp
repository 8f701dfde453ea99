#include "engine/config/VorlixCfg.h"

#include "engine/pxs/ClusterProbe.h"

#include <cstdlib>

#include "base/strings/Base64.h"
#include "base/config/UniConfig.h"
#include "base/config/UniConfigSections.h"
#include "base/logging/UniLogger.h"
#include "engine/core/VorlixCore.h"
#include "net/sockets/NetUtils.h"

namespace {

using Guard = UniLockGuard<UniMutex>;

struct NamedBit {
    const char* name;
    int32_t bit;
};

// Codec classes and video formats that have a preference key.
constexpr NamedBit kCodecKeys[] = {
    {"G7231", CAPCLASS_G7231}, {"G711A", CAPCLASS_G711A}, {"G711U", CAPCLASS_G711U},   {"GSMFR", CAPCLASS_GSMFR},
    {"G728", CAPCLASS_G728},   {"G729", CAPCLASS_G729},   {"AMR", CAPCLASS_AMR},       {"G722", CAPCLASS_G722},
    {"G7221", CAPCLASS_G7221}, {"G7221C", CAPCLASS_G7221C}, {"H261", CAPCLASS_H261}, {"H263", CAPCLASS_H263},
    {"H264", CAPCLASS_H264},
};
constexpr NamedBit kFormatKeys[] = {
    {"SQCIF", CFG_VF_SQCIF}, {"QCIF", CFG_VF_QCIF}, {"CIF", CFG_VF_CIF},   {"CIF4", CFG_VF_CIF4},
    {"CIF16", CFG_VF_CIF16}, {"QHD", CFG_VF_QHD},   {"720P", CFG_VF_720P}, {"1080P", CFG_VF_1080P},
};
constexpr NamedBit kH239CodecKeys[] = {{"H263", CAPCLASS_H263}, {"H264", CAPCLASS_H264}};

// A pair value: bit 0 puts the bit into the receive mask, bit 1 into the
// transmit mask.
void applyPair(int value, int32_t bit, int32_t& rx, int32_t& tx) { VorlixCfgParams::applyPair(value, bit, rx, tx); }

int pairOf(int32_t bit, int32_t rx, int32_t tx) { return ((rx & bit) ? 1 : 0) + ((tx & bit) ? 2 : 0); }

UniStr base64Encode(const UniStr& text) {
    if (text.isEmpty()) return UniStr();
    EncoderBase64 enc;
    return enc.encode(text);
}

UniStr base64Decode(const UniStr& text) {
    if (text.isEmpty()) return UniStr();
    DecoderBase64* dec = new DecoderBase64();
    UniStr out = dec->decode(text);
    dec->release();
    return out;
}

// Reads one section of the file with the store's key rules.
class SectionReader {
public:
    SectionReader(const UniConfigSections& f, const UniStr& section) : m_f(f), m_s(section) {}
    bool has(const char* key) const { return m_f.containsKey(m_s, UniStr(key)); }
    UniStr text(const char* key, const UniStr& def) const { return m_f.getString(m_s, key, def.c_str()); }
    void text(const char* key, UniStr& field, const char* def) const { field = m_f.getString(m_s, key, def); }
    // Keeps the field when the key is missing or empty.
    void textIfSet(const char* key, UniStr& field) const {
        UniStr v = m_f.getString(m_s, key, "");
        if (!v.isEmpty()) field = v;
    }
    void flag(const char* key, bool& field, bool def) const { field = m_f.getBool(m_s, key, def); }
    void flag(const char* key, bool& field) const { field = m_f.getBool(m_s, key, field); }
    void number(const char* key, int32_t& field, int def) const { field = m_f.getInt(m_s, key, def); }
    void number(const char* key, int32_t& field) const { field = m_f.getInt(m_s, key, field); }
    void numberIfSet(const char* key, int32_t& field) const {
        UniStr v = m_f.getString(m_s, key, "");
        if (!v.isEmpty()) field = std::atoi(v.c_str());
    }

private:
    const UniConfigSections& m_f;
    const UniStr& m_s;
};

class SectionWriter {
public:
    SectionWriter(UniConfigSections& f, const UniStr& section) : m_f(f), m_s(section) {}
    void text(const char* key, const UniStr& v) { m_f.setString(m_s, key, v.c_str()); }
    void flag(const char* key, bool v) { m_f.setBool(m_s, key, v); }
    void number(const char* key, int v) { m_f.setInt(m_s, key, v); }
    // Written only when set; otherwise the key goes.
    void flagOrRemove(const char* key, bool v) {
        if (v)
            m_f.setString(m_s, key, "1");
        else
            m_f.removeKey(m_s, UniStr(key));
    }
    void textOrRemove(const char* key, const UniStr& v) {
        if (!v.isEmpty())
            text(key, v);
        else
            m_f.removeKey(m_s, UniStr(key));
    }

private:
    UniConfigSections& m_f;
    const UniStr& m_s;
};

}  // namespace

VorlixCfg::VorlixCfg(VorlixCore* core, const ProductInfo& product)
    : m_logger(UniLogger::getLogger("VorlixCfg")), m_core(core), m_product(product) {
    m_filePath = core->getFile(VorlixCore::FILE_MAIN_CFG).getFullPath();
    m_logger->info("Config file is \"%s\"", m_filePath.c_str());
    m_section = core->getApplicationName().toUpperCase();
    m_logger->info("Config section is \"%s\"", m_section.c_str());

    VorlixCfgParams& d = m_defaults;
    const int32_t formats = product.supportedVideoFormats();
    const int32_t classes = product.supportedCodecClasses();
    d.videoFormatsRxEnabled = d.videoFormatsTxEnabled = formats;
    d.videoFormatsRxPreference = d.videoFormatsTxPreference = formats;
    d.capClassesRxEnabled = d.capClassesTxEnabled = classes;
    d.capClassesRxPreference = d.capClassesTxPreference = classes;
    d.capClassesH239RxEnabled = d.capClassesH239TxEnabled = CAPCLASS_H263 | CAPCLASS_H264;
    d.capClassesH239RxPreference = d.capClassesH239TxPreference = CAPCLASS_H263 | CAPCLASS_H264;

    d.sip_alias = "username";
    d.h323Name = "username";
    d.e164 = "1234";
    d.inCallLayoutConfiguration = "";
    d.pipPositionLeft = d.pipPositionRight = d.pipPositionTop = d.pipPositionBottom = "";
    d.maxBitRateDL_cell = d.maxBitRateUL_cell = 384000;

    switch (product.mode()) {
        case ProductInfo::MODE_PROVISIONED:
            d.enableCallIP = d.enableCallH323Name = d.enableCallE164 = true;
            d.enableCfgAutostart = d.enableH224 = d.enableVideoShare = d.enableMCU = true;
            d.enableVAM = d.enableVCR = d.enableQoS = true;
            d.enableH239 = false;
            d.sip_EnablePresence = false;
            d.restrictVideoFormats(true);
            d.maxRateUL = d.maxRateDL = 4096000;
            d.enableH323 = d.enableCfgH323 = false;
            d.enableSIP = d.enableCfgSIP = true;
            d.enableRTSP = d.enableCfgRTSP = false;
            d.enableCfgNet = d.enableGK = true;
            d.forceGK = false;
            d.enableRegistrar = true;
            d.forceRegistrar = false;
            d.enableOutboundProxy = true;
            d.enableUpgrades = true;
            break;
        case ProductInfo::MODE_BROADCAST:
            // A broadcast unit is managed through its local API and never
            // updates itself.
            d.maxRateUL = d.maxRateDL = 8192000;
            d.enableUpgrades = false;
            break;
        case ProductInfo::MODE_STANDALONE:
            d.maxRateUL = d.maxRateDL = 4096000;
            d.enableUpgrades = true;
            break;
    }
    if (product.isEdition(ProductInfo::kEditionTovrin)) {
        d.useAEC = false;
        d.useDEN = false;
    }

    m_localAddresses = readLocalAddresses();
    logLocalAddresses();

    if (product.mode() != ProductInfo::MODE_PROVISIONED) applyDefaults();
}

// The destructor lives with the provisioning members (VorlixCfgPXS.cpp).

UniStrArray VorlixCfg::readLocalAddresses() const {
    if (m_product.usesLoopbackAddresses()) {
        UniStrArray a;
        a.add(kLoopbackAddress);
        return a;
    }
    return NetUtils::getLocalIPAddresses();
}

void VorlixCfg::logLocalAddresses() {
    UniStr list;
    {
        Guard g(m_lock);
        list = m_localAddresses.join(", ", "\"");
    }
    m_logger->info("Local IP addresses list: %s", list.c_str());
}

bool VorlixCfg::isUserConfigValid() const {
    UniConfigSections file(false, m_filePath.c_str(), m_logger, true, UniConfig::BOOL_DIGITS);
    return file.getLastError() == 0;
}

void VorlixCfg::readInto(const UniConfigSections& file, VorlixCfgParams& p, UniStr& accessPassword) const {
    const SectionReader r(file, m_section);
    const bool provisioned = isProvisioned();
    const bool edition = m_product.isEdition(ProductInfo::kEditionTovrin);
    const int32_t classes = m_product.supportedCodecClasses();
    const int32_t formats = m_product.supportedVideoFormats();

    r.number("maxBitRateUL_cell", p.maxBitRateUL_cell, 384000);
    r.number("maxBitRateDL_cell", p.maxBitRateDL_cell, 384000);
    r.flag("topmost", p.topmost, false);
    r.flag("autoanswer", p.autoanswer, false);
    r.flag("autoAcceptCallTransfer", p.autoAcceptCallTransfer, false);
    if (!edition) {
        r.flag("enableAEC_Tovrin", p.useAEC, true);
        r.flag("enableDEN_Tovrin", p.useDEN, true);
    }
    r.text("aecAlgorithm", p.aecAlgorithm, "illusonic");
    if (p.enableCfgAutostart) r.flag("autostart", p.autostart, true);
    r.flag("disableScreensaver", p.disableScreensaver, true);
    r.flag("fullscreenOnCall", p.fullscreenOnCall, false);
    if (provisioned)
        p.disableAutoUpdate = false;
    else
        r.flag("disableAutoUpdate", p.disableAutoUpdate, false);
    r.flag("micDefaultMutedOnCall", p.micDefaultMutedOnCall, false);
    r.flag("dialstringDefaultAlphanum", p.dialstringDefaultAlphanum, true);
    r.text("inCallLayoutConfiguration", p.inCallLayoutConfiguration, "");
    r.text("pipPositionLeft", p.pipPositionLeft, "");
    r.text("pipPositionRight", p.pipPositionRight, "");
    r.text("pipPositionTop", p.pipPositionTop, "");
    r.text("pipPositionBottom", p.pipPositionBottom, "");
    r.flag("inCallHUDdisabled", p.inCallHUDdisabled, false);
    const std::pair<const char*, UniColor*> colours[] = {
        {"videoComposerBackgroundTopLeftColor", &p.videoComposerBackgroundTopLeftColor},
        {"videoComposerBackgroundTopRightColor", &p.videoComposerBackgroundTopRightColor},
        {"videoComposerBackgroundBottomRightColor", &p.videoComposerBackgroundBottomRightColor},
        {"videoComposerBackgroundBottomLeftColor", &p.videoComposerBackgroundBottomLeftColor},
    };
    for (const auto& c : colours) {
        UniStr v = r.text(c.first, UniStr());
        if (!v.isEmpty()) c.second->parseHex(v);
    }
    r.number("cameraCaptureWidth", p.cameraCaptureWidth, 0);
    r.number("cameraCaptureHeight", p.cameraCaptureHeight, 0);
    r.number("cameraCaptureFormat", p.cameraCaptureFormat, 0);
    r.number("cameraCaptureNsPerFrame", p.cameraCaptureNsPerFrame, 33366667);
    // Read as stored: normalisation keeps it within -1..100.
    r.number("denoiseValue", p.denoiseValue, -1);
    r.text("micDevice", p.micDevice, "");
    r.text("speakerDevice", p.speakerDevice, "");
    r.text("cameraDevice", p.cameraDevice, "");
    r.text("ringNotifications", p.ringNotifications, "[]");
    p.language = r.text("language", p.language);

    if (p.enableCfgCodecs) {
        if (p.enableH224) r.flag("curUseH224", p.useH224);
        if (p.enableH239) r.flag("curUseH239", p.useH239);
        for (const NamedBit& c : kCodecKeys) {
            if (!(classes & c.bit)) continue;
            UniStr v = r.text((std::string("curPreferenceCodec_") + c.name).c_str(), UniStr());
            if (!v.isEmpty()) applyPair(v.toInt(), c.bit, p.capClassesRxPreference, p.capClassesTxPreference);
        }
        for (const NamedBit& c : kH239CodecKeys) {
            UniStr v = r.text((std::string("curPreferenceCodec_H239_") + c.name).c_str(), UniStr());
            if (!v.isEmpty())
                applyPair(v.toInt(), c.bit, p.capClassesH239RxPreference, p.capClassesH239TxPreference);
        }
        r.numberIfSet("curH239VideoPercentage", p.videoPercentageH239);
        for (const NamedBit& f : kFormatKeys) {
            if (!(formats & f.bit)) continue;
            UniStr v = r.text((std::string("curPreferenceVideoFormat_") + f.name).c_str(), UniStr());
            if (!v.isEmpty()) applyPair(v.toInt(), f.bit, p.videoFormatsRxPreference, p.videoFormatsTxPreference);
        }
    }

    if (p.enableCfgNet) {
        r.numberIfSet("curRateUL", p.rateUL);
        r.numberIfSet("curRateDL", p.rateDL);
        // The stored rates have no effect: normalisation lowers these to the
        // maximum rates.
        p.rateUL = p.rateDL = 9999999;
        if (!p.forceAutoInBwControl) r.flag("curEnableAutoInBwControl", p.useAutoInBwControl);
        if (p.enableVAM && !provisioned) {
            r.textIfSet("curE164_VAM", p.e164_VAM);
            r.textIfSet("curURL_VAM", p.URL_VAM);
        }
        if (p.enableMCU) {
            r.textIfSet("curE164_MCU0", p.e164_MCU0);
            r.textIfSet("curE164_MCU1", p.e164_MCU1);
        }
        if (!provisioned) {
            if (p.enableH323) r.flag("curUseH323", p.useH323);
            if (p.enableSIP) r.flag("curUseSIP", p.useSIP);
            if (p.enableRTSP) r.flag("curUseRTSP", p.useRTSP);
        }
        UniStr ip = r.text("curIPlocal", UniStr());
        if (!ip.isEmpty()) p.ipLocal = ip;
        p.autoSelectLocalInterface = ip.isEmpty() || p.ipLocal.equalsIgnoreCase("auto");
        if (r.has("curAutoSelectLocalInterface")) {
            r.flag("curAutoSelectLocalInterface", p.autoSelectLocalInterface);
            if (p.autoSelectLocalInterface) p.ipLocal = kAnyAddress;
        }
        if (!(provisioned && m_product.hasUserDefinedServers())) {
            r.textIfSet("curIPNAT", p.ipNAT);
            if (!edition) {
                r.textIfSet("curRTPportLow", p.rtpPortLow);
                r.textIfSet("curRTPportHigh", p.rtpPortHigh);
                r.textIfSet("curCallControlPortLow", p.callControlPortLow);
                r.textIfSet("curCallControlPortHigh", p.callControlPortHigh);
            }
            if (p.enableQoS) r.textIfSet("curDiffserv", p.diffserv);
        }
    }

    if (p.enableH323 && p.enableCfgH323) {
        r.textIfSet("curH323Name", p.h323Name);
        r.textIfSet("curE164", p.e164);
        r.flag("curDisableEarlyH245", p.disableEarlyH245);
        r.number("curTunnelingModeH245", p.tunnelingModeH245);
        if (p.enableGK) {
            if (!p.forceGK) r.flag("curUseGK", p.useGatekeeper);
            UniStr gk = r.text("curGK", UniStr());
            if (gk.equals("Autodiscovery")) {
                p.gatekeeperAutodiscovery = true;
                p.gatekeeper = "";
            } else if (!gk.isEmpty()) {
                p.gatekeeperAutodiscovery = false;
                p.gatekeeper = gk;
            }
            r.textIfSet("curH323_authUsername", p.h323_authUsername);
            r.textIfSet("curH323_authPassword", p.h323_authPassword);
        }
        if (p.enableGW) {
            if (!p.forceGW) r.flag("curUseGW", p.useGateway);
            p.gateway = r.text("curGW", p.gateway);
        }
        if (p.enableCfgMediaEncryption) r.number("curH323_mediaEncryption", p.h323_mediaEncryption);
    }

    if (p.enableSIP && p.enableCfgSIP) {
        r.textIfSet("curSIP_alias", p.sip_alias);
        p.sip_displayName = r.text("curSIP_displayName", p.sip_alias);
        r.textIfSet("curSIP_authUsername", p.sip_authUsername);
        r.textIfSet("curSIP_localport", p.sip_localport);
        r.textIfSet("curSIP_callEstabTimeout", p.sip_callEstabTimeout);
        if (!provisioned) r.textIfSet("curSIP_authPassword", p.sip_authPassword);
        r.flag("curSIP_useUDP", p.sip_useUDP);
        r.flag("curSIP_useTCP", p.sip_useTCP);
        if (p.enableCfgSignalingEncryption) r.flag("curSIP_useTLS", p.sip_useTLS);
        r.flag("curSIP_enable_RFC3581_UAC", p.sip_enable_RFC3581_UAC);
        if (p.enableRegistrar) {
            if (!p.forceRegistrar) r.flag("curSIP_useRegistrar", p.sip_useRegistrar);
            r.textIfSet("curSIP_registrar", p.sip_registrar);
            r.textIfSet("curSIP_customportRegistrar", p.sip_customportRegistrar);
            r.flag("curSIP_registrar_useTLS", p.sip_registrar_useTLS);
        }
        if (p.enableOutboundProxy) {
            r.flag("curSIP_useOutboundProxy", p.sip_useOutboundProxy);
            if (provisioned) r.flag("curSIP_forceRouting", p.sip_forceRouting);
            r.textIfSet("curSIP_outboundProxy", p.sip_outboundProxy);
            r.textIfSet("curSIP_customportProxy", p.sip_customportProxy);
            r.flag("curSIP_outboundProxy_useTLS", p.sip_outboundProxy_useTLS);
        }
    }
    // Presence is never taken from the file; outside provisioning every
    // request is routed through the proxy.
    p.sip_EnablePresence = false;
    if (!provisioned) p.sip_forceRouting = true;
    if (p.enableSIP && p.enableCfgMediaEncryption) r.number("curSIP_mediaEncryption", p.sip_mediaEncryption);

    r.text("noWebcamSlide", p.noWebcamSlide, "");
    r.text("audioOnlySlide", p.audioOnlySlide, "");
    r.text("privacyModeSlide", p.privacyModeSlide, "");
    r.text("recordingOverlay", p.recordingOverlay, "");
    r.text("http_user", p.http_user, "");
    p.http_password = base64Decode(r.text("http_pwd", UniStr()));
    r.flag("transit_enabled", p.transit_enable, false);
    r.text("transit_serverAddress", p.transit_serverAddress, "");
    r.text("transit_user", p.transit_user, "");
    p.transit_password = base64Decode(r.text("transit_pwd", UniStr()));
    r.flag("transit_useAlwaysTunnelMedia", p.transit_useAlwaysTunnelMedia, false);
    accessPassword = r.text("cfg_access_password", UniStr());
}

bool VorlixCfg::readUserConfig(bool requireSection) {
    UniConfigSections file(false, m_filePath.c_str(), m_logger, true, UniConfig::BOOL_DIGITS);
    if (file.getLastError() != 0) return false;
    if (requireSection && file.getSectionSize(m_section) < 0) {
        m_logger->error("Config file has no section \"%s\": settings kept.", m_section.c_str());
        return false;
    }
    {
        Guard g(m_lock);
        VorlixCfgParams p = m_current;
        UniStr access;
        readInto(file, p, access);
        p.normalize();
        m_current = p;
        m_cfgAccessPassword = access;
    }
    GuessLocalAddress();
    return true;
}

void VorlixCfg::writeFrom(UniConfigSections& file, const VorlixCfgParams& p, const UniStr& accessPassword) const {
    SectionWriter w(file, m_section);
    const bool provisioned = isProvisioned();
    const bool edition = m_product.isEdition(ProductInfo::kEditionTovrin);
    const int32_t classes = m_product.supportedCodecClasses();
    const int32_t formats = m_product.supportedVideoFormats();

    w.number("maxBitRateUL_cell", p.maxBitRateUL_cell);
    w.number("maxBitRateDL_cell", p.maxBitRateDL_cell);
    w.flag("topmost", p.topmost);
    w.flag("autoanswer", p.autoanswer);
    w.flag("autoAcceptCallTransfer", p.autoAcceptCallTransfer);
    if (!edition) {
        w.flag("enableAEC_Tovrin", p.useAEC);
        w.flag("enableDEN_Tovrin", p.useDEN);
    }
    w.text("aecAlgorithm", p.aecAlgorithm);
    w.flag("autostart", p.autostart);
    w.flag("disableScreensaver", p.disableScreensaver);
    w.flagOrRemove("fullscreenOnCall", p.fullscreenOnCall);
    w.flagOrRemove("disableAutoUpdate", p.disableAutoUpdate);
    w.flag("micDefaultMutedOnCall", p.micDefaultMutedOnCall);
    w.flag("dialstringDefaultAlphanum", p.dialstringDefaultAlphanum);
    w.text("inCallLayoutConfiguration", p.inCallLayoutConfiguration);
    w.text("pipPositionLeft", p.pipPositionLeft);
    w.text("pipPositionRight", p.pipPositionRight);
    w.text("pipPositionTop", p.pipPositionTop);
    w.text("pipPositionBottom", p.pipPositionBottom);
    w.flag("inCallHUDdisabled", p.inCallHUDdisabled);
    w.text("videoComposerBackgroundTopLeftColor", p.videoComposerBackgroundTopLeftColor.toString());
    w.text("videoComposerBackgroundTopRightColor", p.videoComposerBackgroundTopRightColor.toString());
    w.text("videoComposerBackgroundBottomRightColor", p.videoComposerBackgroundBottomRightColor.toString());
    w.text("videoComposerBackgroundBottomLeftColor", p.videoComposerBackgroundBottomLeftColor.toString());
    w.number("cameraCaptureWidth", p.cameraCaptureWidth);
    w.number("cameraCaptureHeight", p.cameraCaptureHeight);
    w.number("cameraCaptureFormat", p.cameraCaptureFormat);
    w.number("cameraCaptureNsPerFrame", p.cameraCaptureNsPerFrame);
    w.number("denoiseValue", p.denoiseValue);
    w.text("micDevice", p.micDevice);
    w.text("speakerDevice", p.speakerDevice);
    w.text("cameraDevice", p.cameraDevice);
    w.text("ringNotifications", p.ringNotifications);
    w.text("language", p.language);
    w.flag("curUseH224", p.useH224);
    w.flag("curUseH239", p.useH239);
    for (const NamedBit& c : kCodecKeys) {
        if (classes & c.bit)
            w.number((std::string("curPreferenceCodec_") + c.name).c_str(),
                     pairOf(c.bit, p.capClassesRxPreference, p.capClassesTxPreference));
    }
    for (const NamedBit& c : kH239CodecKeys) {
        if (classes & c.bit)
            w.number((std::string("curPreferenceCodec_H239_") + c.name).c_str(),
                     pairOf(c.bit, p.capClassesH239RxPreference, p.capClassesH239TxPreference));
    }
    w.number("curH239VideoPercentage", p.videoPercentageH239);
    for (const NamedBit& f : kFormatKeys) {
        if (formats & f.bit)
            w.number((std::string("curPreferenceVideoFormat_") + f.name).c_str(),
                     pairOf(f.bit, p.videoFormatsRxPreference, p.videoFormatsTxPreference));
    }
    w.number("curRateUL", p.rateUL);
    w.number("curRateDL", p.rateDL);
    w.flag("curEnableAutoInBwControl", p.useAutoInBwControl);
    w.text("curE164_VAM", p.e164_VAM);
    w.text("curURL_VAM", p.URL_VAM);
    w.text("curE164_MCU0", p.e164_MCU0);
    w.text("curE164_MCU1", p.e164_MCU1);
    w.flag("curUseH323", p.useH323);
    w.flag("curUseSIP", p.useSIP);
    w.flag("curUseRTSP", p.useRTSP);
    w.text("curIPlocal", p.autoSelectLocalInterface ? UniStr("auto") : p.ipLocal);
    w.flag("curAutoSelectLocalInterface", p.autoSelectLocalInterface);
    w.text("curIPNAT", p.ipNAT);
    w.text("curRTPportLow", p.rtpPortLow);
    w.text("curRTPportHigh", p.rtpPortHigh);
    w.text("curCallControlPortLow", p.callControlPortLow);
    w.text("curCallControlPortHigh", p.callControlPortHigh);
    w.text("curDiffserv", p.diffserv);
    w.text("curH323Name", p.h323Name);
    w.text("curE164", p.e164);
    w.flag("curDisableEarlyH245", p.disableEarlyH245);
    w.number("curTunnelingModeH245", p.tunnelingModeH245);
    w.flag("curUseGK", p.useGatekeeper);
    w.text("curGK", p.gatekeeperAutodiscovery ? UniStr("Autodiscovery") : p.gatekeeper);
    w.text("curH323_authUsername", p.h323_authUsername);
    w.text("curH323_authPassword", p.h323_authPassword);
    w.flag("curUseGW", p.useGateway);
    w.text("curGW", p.gateway);
    w.number("curH323_mediaEncryption", p.h323_mediaEncryption);
    w.text("curSIP_alias", p.sip_alias);
    w.text("curSIP_displayName", p.sip_displayName);
    w.text("curSIP_authUsername", p.sip_authUsername);
    w.text("curSIP_localport", p.sip_localport);
    w.text("curSIP_callEstabTimeout", p.sip_callEstabTimeout);
    // A provisioned password comes from the server each time.
    w.text("curSIP_authPassword", provisioned ? UniStr() : p.sip_authPassword);
    w.flag("curSIP_useUDP", p.sip_useUDP);
    w.flag("curSIP_useTCP", p.sip_useTCP);
    w.flag("curSIP_useTLS", p.sip_useTLS);
    w.flag("curSIP_enablePresence", p.sip_EnablePresence);
    w.flag("curSIP_enable_RFC3581_UAC", p.sip_enable_RFC3581_UAC);
    w.flag("curSIP_useRegistrar", p.sip_useRegistrar);
    w.text("curSIP_registrar", p.sip_registrar);
    w.text("curSIP_customportRegistrar", p.sip_customportRegistrar);
    w.flag("curSIP_registrar_useTLS", p.sip_registrar_useTLS);
    w.flag("curSIP_useOutboundProxy", p.sip_useOutboundProxy);
    if (provisioned) w.flag("curSIP_forceRouting", p.sip_forceRouting);
    w.text("curSIP_outboundProxy", p.sip_outboundProxy);
    w.text("curSIP_customportProxy", p.sip_customportProxy);
    w.flag("curSIP_outboundProxy_useTLS", p.sip_outboundProxy_useTLS);
    w.number("curSIP_mediaEncryption", p.sip_mediaEncryption);
    w.textOrRemove("noWebcamSlide", p.noWebcamSlide);
    w.textOrRemove("audioOnlySlide", p.audioOnlySlide);
    w.textOrRemove("privacyModeSlide", p.privacyModeSlide);
    w.textOrRemove("recordingOverlay", p.recordingOverlay);
    w.text("http_user", p.http_user);
    w.text("http_pwd", base64Encode(p.http_password));
    w.flag("transit_enabled", p.transit_enable);
    w.text("transit_serverAddress", p.transit_serverAddress);
    w.text("transit_user", p.transit_user);
    w.text("transit_pwd", base64Encode(p.transit_password));
    w.flag("transit_useAlwaysTunnelMedia", p.transit_useAlwaysTunnelMedia);
    w.textOrRemove("cfg_access_password", accessPassword);
}

bool VorlixCfg::writeUserConfig() {
    UniConfigSections file(false, m_filePath.c_str(), m_logger, true, UniConfig::BOOL_DIGITS);
    if (file.getLastError() != 0) return false;
    VorlixCfgParams p;
    UniStr access;
    {
        Guard g(m_lock);
        p = m_current;
        access = m_cfgAccessPassword;
    }
    writeFrom(file, p, access);
    return file.save();
}

void VorlixCfg::applyDefaults() {
    {
        Guard g(m_lock);
        m_defaults.normalize();
        m_current = m_defaults;
    }
    GuessLocalAddress();
}

VorlixCfgParams VorlixCfg::getParams() const { return locked(m_current); }

VorlixCfgParams VorlixCfg::getDefaultParams() const { return locked(m_defaults); }

void VorlixCfg::setDefaultParams(const VorlixCfgParams& params) { setLocked(m_defaults, params); }

void VorlixCfg::setLastUser(const UniStr& server) {
    UniConfigSections file(false, m_filePath.c_str(), m_logger, true, UniConfig::BOOL_DIGITS);
    if (file.getLastError() != 0) return;
    if (server.isEmpty())
        file.removeKey(m_section, UniStr("lastUserPXS"));
    else
        file.setString(m_section, "lastUserPXS", server.c_str());
    setLocked(m_lastPXSServer, server);
    file.save();
}

UniStr VorlixCfg::getLastUser() const { return locked(m_lastPXSServer); }

uint32_t VorlixCfg::getNatAddress() const {
    return NetUtils::parseIPv4Address(locked(m_current.ipNAT).c_str());
}

UniStr VorlixCfg::getCfgAccessPassword() const { return locked(m_cfgAccessPassword); }

void VorlixCfg::setCfgAccessPassword(const UniStr& password) { setLocked(m_cfgAccessPassword, password); }

VorlixCfg::ServerData VorlixCfg::getServerData() const { return locked(m_server); }

void VorlixCfg::setServerData(const ServerData& data) { setLocked(m_server, data); }

VorlixCfg::UpdateInfo VorlixCfg::getUpdateInfo() const { return locked(m_update); }

void VorlixCfg::setUpdateInfo(const UpdateInfo& info) { setLocked(m_update, info); }
