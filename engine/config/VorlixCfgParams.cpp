/*
 * Holds the engine's configuration parameters and their defaults, reports which groups of settings
 * differ between two parameter sets, and brings a set into a consistent state. compare builds a
 * bitmask of CFG_CHANGED_* groups from field-by-field checks. Text is compared case-sensitively,
 * except the transit server address, which ignores case; colors are compared channel by channel.
 * normalize enforces the dependencies between enable, force and use flags, clamps values and masks
 * preferences by what is enabled. The capture-size helpers, configuration checks and alias helper
 * only read fields, while restrictVideoFormats overwrites the video format masks.
 */
#include "engine/config/VorlixCfgParams.h"

#include <cstring>

#include "base/strings/UniStrBuf.h"

namespace {

// Compares the views byte by byte, so case matters.
bool same(const UniStr& a, const UniStr& b) { return a.view() == b.view(); }

// The length check makes strings of different lengths fail before the case-insensitive call.
bool sameIgnoreCase(const UniStr& a, const UniStr& b) {
    return a.length() == b.length() && a.equalsIgnoreCase(b.c_str());
}

// Works on copies of both colors and compares red, green, blue and alpha one by one.
bool sameColor(const UniColor& a, const UniColor& b) {
    UniColor x(a), y(b);
    int r1, g1, b1, a1, r2, g2, b2, a2;
    x.getRGBA(r1, g1, b1, a1);
    y.getRGBA(r2, g2, b2, a2);
    return r1 == r2 && g1 == g2 && b1 == b2 && a1 == a2;
}

}  // namespace

// Ports and the call establishment timeout are kept as strings; the local, NAT and gatekeeper
// addresses default to 0.0.0.0.
VorlixCfgParams::VorlixCfgParams()
    : URL_WhatsNew(kDefaultWhatsNewUrl),
      ipLocal("0.0.0.0"),
      ipNAT("0.0.0.0"),
      URL_Upgrade(kDefaultUpgradeUrl),
      diffserv("0"),
      rtpPortLow("4000"),
      rtpPortHigh("65535"),
      callControlPortLow("4000"),
      callControlPortHigh("65535"),
      sip_localport("5060"),
      sip_customportRegistrar("5060"),
      sip_customportProxy("5060"),
      sip_callEstabTimeout("32"),
      gatekeeper("0.0.0.0") {
    // The four composer corners alternate between two colors, and compare checks each corner
    // separately.
    videoComposerBackgroundTopLeftColor.setRGBA(14, 50, 71, 255);
    videoComposerBackgroundTopRightColor.setRGBA(24, 84, 119, 255);
    videoComposerBackgroundBottomRightColor.setRGBA(14, 50, 71, 255);
    videoComposerBackgroundBottomLeftColor.setRGBA(24, 84, 119, 255);
}

// Returns 0 when no compared field differs, otherwise the OR of the group bits of every differing
// field. Example: if only maxRateUL and sip_alias differ, the result is CFG_CHANGED_LIMITS |
// CFG_CHANGED_SIP.
int32_t VorlixCfgParams::compare(const VorlixCfgParams& o) const {
    int32_t c = 0;
    auto flag = [&c](bool differs, int32_t bits) {
        if (differs) c |= bits;
    };
// Each macro turns one field comparison into a flag call; all three macros are undefined at the
// end of the method.
#define CFG_CMP(field, bits) flag(field != o.field, bits)
#define CFG_CMP_STR(field, bits) flag(!same(field, o.field), bits)
#define CFG_CMP_COLOR(field, bits) flag(!sameColor(field, o.field), bits)
    const int32_t G = CFG_CHANGED_GENERAL, A = CFG_CHANGED_AUDIO, V = CFG_CHANGED_VIDEO_DEVICE,
                  M = CFG_CHANGED_MEDIA, N = CFG_CHANGED_NETWORK, L = CFG_CHANGED_LIMITS,
                  T = CFG_CHANGED_TRANSIT, S = CFG_CHANGED_SIP, H = CFG_CHANGED_H323,
                  R = CFG_CHANGED_RTSP;
    // Video masks decide both what is captured and what is offered.
    const int32_t VM = V | M;

    CFG_CMP(enableCfgAutostart, G);
    CFG_CMP_STR(URL_WhatsNew, G);
    CFG_CMP_STR(extension, G);
    CFG_CMP(videoFormatsRxEnabled, VM);
    CFG_CMP(videoFormatsTxEnabled, VM);
    CFG_CMP(enableCfgCodecs, M);
    CFG_CMP(capClassesRxEnabled, M);
    CFG_CMP(capClassesTxEnabled, M);
    CFG_CMP(capClassesH239RxEnabled, M);
    CFG_CMP(capClassesH239TxEnabled, M);
    CFG_CMP(enableCfgNet, L);
    CFG_CMP(maxRateUL, L);
    CFG_CMP(maxRateDL, L);
    CFG_CMP(enableCallIP, L);
    CFG_CMP(enableCallH323Name, L);
    CFG_CMP(enableCallE164, L);
    CFG_CMP(enableSIP, S);
    CFG_CMP(enableCfgSIP, S);
    CFG_CMP(enableRegistrar, S);
    CFG_CMP(forceRegistrar, S);
    CFG_CMP(enableOutboundProxy, S);
    CFG_CMP(enableH323, H);
    CFG_CMP(enableCfgH323, H);
    CFG_CMP(enableGK, H);
    CFG_CMP(forceGK, H);
    CFG_CMP(enableRTSP, R);
    CFG_CMP(enableCfgRTSP, R);
    CFG_CMP(autoanswer, G);
    CFG_CMP(autoAcceptCallTransfer, G);
    CFG_CMP(topmost, G);
    CFG_CMP(autostart, G);
    CFG_CMP(disableScreensaver, G);
    CFG_CMP(fullscreenOnCall, G);
    CFG_CMP(disableAutoUpdate, G);
    CFG_CMP_STR(language, G);
    CFG_CMP(dialstringDefaultAlphanum, G);
    CFG_CMP(maxBitRateDL_cell, G);
    CFG_CMP(maxBitRateUL_cell, G);
    CFG_CMP_STR(inCallLayoutConfiguration, G);
    CFG_CMP_STR(pipPositionLeft, G);
    CFG_CMP_STR(pipPositionRight, G);
    CFG_CMP_STR(pipPositionTop, G);
    CFG_CMP_STR(pipPositionBottom, G);
    CFG_CMP(inCallHUDdisabled, G);
    CFG_CMP_COLOR(videoComposerBackgroundTopLeftColor, G);
    CFG_CMP_COLOR(videoComposerBackgroundTopRightColor, G);
    CFG_CMP_COLOR(videoComposerBackgroundBottomRightColor, G);
    CFG_CMP_COLOR(videoComposerBackgroundBottomLeftColor, G);
    CFG_CMP(useH224, M);
    CFG_CMP(useH239, M);
    CFG_CMP_STR(micDevice, A);
    CFG_CMP_STR(aecAlgorithm, A);
    CFG_CMP_STR(speakerDevice, A);
    CFG_CMP_STR(cameraDevice, V);
    CFG_CMP(cameraCaptureHeight, V);
    CFG_CMP(cameraCaptureWidth, V);
    CFG_CMP(cameraCaptureFormat, V);
    CFG_CMP(cameraCaptureNsPerFrame, V);
    CFG_CMP(micDefaultMutedOnCall, A);
    CFG_CMP_STR(ringNotifications, A);
    CFG_CMP(useAEC, A);
    CFG_CMP(useDEN, A);
    CFG_CMP(denoiseValue, V);
    CFG_CMP(videoFormatsRxPreference, VM);
    CFG_CMP(videoFormatsTxPreference, VM);
    CFG_CMP(capClassesRxPreference, M);
    CFG_CMP(capClassesTxPreference, M);
    CFG_CMP(capClassesH239RxPreference, M);
    CFG_CMP(capClassesH239TxPreference, M);
    CFG_CMP(videoPercentageH239, M);
    CFG_CMP(mediaExtra, M);
    // A chosen address only matters when it is not chosen automatically.
    if (!autoSelectLocalInterface) CFG_CMP_STR(ipLocal, N);
    CFG_CMP_STR(ipNAT, N);
    CFG_CMP_STR(e164_VAM, L);
    CFG_CMP_STR(e164_MCU0, L);
    CFG_CMP_STR(e164_MCU1, L);
    CFG_CMP_STR(URL_VAM, L);
    CFG_CMP_STR(URL_Upgrade, L);
    CFG_CMP(VAMPollInterval, L);
    CFG_CMP(rateUL, L);
    CFG_CMP(rateDL, L);
    CFG_CMP_STR(diffserv, N);
    CFG_CMP_STR(rtpPortLow, N);
    CFG_CMP_STR(rtpPortHigh, N);
    CFG_CMP_STR(callControlPortLow, N);
    CFG_CMP_STR(callControlPortHigh, N);
    CFG_CMP(autoSelectLocalInterface, N);
    CFG_CMP(useAutoInBwControl, L);
    CFG_CMP(forceAutoInBwControl, L);
    CFG_CMP(useSIP, S);
    CFG_CMP_STR(sip_alias, S);
    CFG_CMP_STR(sip_displayName, S);
    CFG_CMP_STR(sip_authUsername, S);
    CFG_CMP_STR(sip_authPassword, S);
    CFG_CMP_STR(sip_localport, S);
    CFG_CMP(sip_useRegistrar, S);
    CFG_CMP_STR(sip_registrar, S);
    CFG_CMP_STR(sip_customportRegistrar, S);
    CFG_CMP(sip_registrar_useTLS, S);
    CFG_CMP(sip_useOutboundProxy, S);
    CFG_CMP_STR(sip_outboundProxy, S);
    CFG_CMP_STR(sip_customportProxy, S);
    CFG_CMP(sip_outboundProxy_useTLS, S);
    CFG_CMP(sip_forceRouting, S);
    CFG_CMP(sip_useUDP, S);
    CFG_CMP(sip_useTCP, S);
    CFG_CMP(sip_useTLS, S);
    CFG_CMP_STR(sip_callEstabTimeout, S);
    CFG_CMP(sip_EnablePresence, S);
    CFG_CMP(sip_enable_RFC3581_UAC, S);
    CFG_CMP(sip_mediaEncryption, S);
    CFG_CMP(useH323, H);
    CFG_CMP(disableEarlyH245, H);
    CFG_CMP(tunnelingModeH245, H);
    CFG_CMP(useGatekeeper, H);
    CFG_CMP(gatekeeperAutodiscovery, H);
    CFG_CMP_STR(gatekeeper, H);
    CFG_CMP_STR(h323Name, H);
    CFG_CMP_STR(e164, H);
    CFG_CMP_STR(h323_authUsername, H);
    CFG_CMP_STR(h323_authPassword, H);
    CFG_CMP(useGateway, H);
    CFG_CMP_STR(gateway, H);
    CFG_CMP(h323_mediaEncryption, H);
    CFG_CMP(useRTSP, R);
    CFG_CMP_STR(http_user, L);
    CFG_CMP_STR(http_password, L);
    CFG_CMP(transit_enable, T);
    // The transit server address is compared without regard to case, unlike the other text fields.
    flag(!sameIgnoreCase(transit_serverAddress, o.transit_serverAddress), T);
    CFG_CMP_STR(transit_user, T);
    CFG_CMP_STR(transit_password, T);
    CFG_CMP(transit_useAlwaysTunnelMedia, T);
#undef CFG_CMP
#undef CFG_CMP_STR
#undef CFG_CMP_COLOR
    return c;
}

// Always returns true. The steps run in order: protocols turned off by their enable flags are
// cleared before the fallback below picks one, so the fallback only ever selects an enabled
// protocol.
bool VorlixCfgParams::normalize() {
    if (!enableCfgAutostart) autostart = false;
    if (!enableH239) useH239 = false;
    if (!enableH224) useH224 = false;

    // Clamps denoiseValue to the range -1 to 100.
    if (denoiseValue < -1) denoiseValue = -1;
    if (denoiseValue > 100) denoiseValue = 100;

    // Preferences keep only formats that are enabled.
    videoFormatsRxPreference &= videoFormatsRxEnabled;
    videoFormatsTxPreference &= videoFormatsTxEnabled;

    // A capture mode is chosen whole or left to the media manager whole.
    if (cameraCaptureWidth <= 0 || cameraCaptureHeight <= 0 || cameraCaptureFormat <= 0 ||
        cameraCaptureNsPerFrame <= 0) {
        cameraCaptureWidth = cameraCaptureHeight = cameraCaptureFormat = cameraCaptureNsPerFrame = 0;
    }

    // Forced automatic bandwidth control switches it on; without QoS, diffserv is reset to 0.
    if (forceAutoInBwControl) useAutoInBwControl = true;
    if (!enableQoS) diffserv = "0";

    // Current rates are capped by the maxima: rateDL 2000 with maxRateDL 1500 becomes 1500.
    if (rateDL > maxRateDL) rateDL = maxRateDL;
    if (rateUL > maxRateUL) rateUL = maxRateUL;

    if (!enableH323) useH323 = enableCfgH323 = false;
    // Force flags switch on both the enable flag and the use flag.
    if (forceGK) enableGK = useGatekeeper = true;
    if (!enableSIP) useSIP = enableCfgSIP = false;
    if (forceRegistrar) enableRegistrar = sip_useRegistrar = true;
    if (!enableRTSP) useRTSP = enableCfgRTSP = false;

    // When no SIP transport is chosen, UDP is turned on.
    if (!sip_useUDP && !sip_useTCP && !sip_useTLS) sip_useUDP = true;

    // When no protocol is in use, the first enabled one is selected, in the order H.323, SIP,
    // RTSP.
    if (!useH323 && !useSIP && !useRTSP) {
        if (enableH323)
            useH323 = true;
        else if (enableSIP)
            useSIP = true;
        else if (enableRTSP)
            useRTSP = true;
    }

    // The custom forwarder destination is cleared when H.323 is both enabled and in use.
    if (!custom_h323_forwarder_dst.isEmpty() && enableH323 && useH323) custom_h323_forwarder_dst = "";
    return true;
}

namespace {

// Maps one video format bit to a capture dimension.
struct SizeStep {
    int32_t bit;
    int size;
};

// Returns the size of the first table entry whose bit is set, so table order decides priority;
// returns 0 when no bit matches.
int firstSize(int32_t bits, const SizeStep* steps, size_t n) {
    for (size_t i = 0; i < n; ++i)
        if (bits & steps[i].bit) return steps[i].size;
    return 0;
}

}  // namespace

// The width table runs from widest to narrowest, so the result is the widest format that is both
// enabled and preferred for sending.
int VorlixCfgParams::maxCaptureWidth() const {
    static const SizeStep steps[] = {{CFG_VF_4KUHD, 3840}, {CFG_VF_1440P, 2560}, {CFG_VF_1080P, 1920},
                                     {CFG_VF_CIF16, 1408}, {CFG_VF_720P, 1280},  {CFG_VF_QHD, 960},
                                     {CFG_VF_CIF4, 704},   {CFG_VF_CIF, 352},    {CFG_VF_QCIF, 176},
                                     {CFG_VF_SQCIF, 128}};
    return firstSize(videoFormatsTxEnabled & videoFormatsTxPreference, steps, std::size(steps));
}

// The height table is ordered by height, not in the width table's order, so width and height may
// come from different formats: with 1080P and CIF16 set, width is 1920 and height is 1152.
int VorlixCfgParams::maxCaptureHeight() const {
    static const SizeStep steps[] = {{CFG_VF_4KUHD, 2160}, {CFG_VF_1440P, 1440}, {CFG_VF_CIF16, 1152},
                                     {CFG_VF_1080P, 1080}, {CFG_VF_720P, 720},   {CFG_VF_CIF4, 576},
                                     {CFG_VF_QHD, 540},    {CFG_VF_CIF, 288},    {CFG_VF_QCIF, 144},
                                     {CFG_VF_SQCIF, 96}};
    return firstSize(videoFormatsTxEnabled & videoFormatsTxPreference, steps, std::size(steps));
}

// H.323 counts as configured when the gatekeeper is not both enabled and used; otherwise h323Name
// and e164 must both be set.
bool VorlixCfgParams::isH323Configured() const {
    if (!enableGK || !useGatekeeper) return true;
    return !h323Name.isEmpty() && !e164.isEmpty();
}

// Requires an alias, plus a registrar or outbound proxy address whenever that feature is both
// enabled and used.
bool VorlixCfgParams::isSIPConfigured() const {
    if (sip_alias.isEmpty()) return false;
    if (enableRegistrar && sip_useRegistrar && sip_registrar.isEmpty()) return false;
    if (enableOutboundProxy && sip_useOutboundProxy && sip_outboundProxy.isEmpty()) return false;
    return true;
}

// Returns the part before the first @, or the whole alias when there is no @; user@domain gives
// user.
UniStr VorlixCfgParams::getSipAliasUser() const {
    int at = sip_alias.indexOf('@');
    if (at < 0) return sip_alias;
    return UniStr(std::string_view(sip_alias.c_str(), static_cast<size_t>(at)));
}

// Sets the same masks for receive and transmit. In both cases the preferred mask is a subset of
// the enabled one, so normalize's masking leaves it unchanged.
void VorlixCfgParams::restrictVideoFormats(bool highDefinition) {
    const int32_t enabled = highDefinition ? 0xEF : 0x7;
    const int32_t preferred = highDefinition ? 0x27 : 0x7;
    videoFormatsRxEnabled = videoFormatsTxEnabled = enabled;
    videoFormatsRxPreference = videoFormatsTxPreference = preferred;
}

// Shows only the type name and the object's address, without any field values.
UniStr UserSettingsParams::toString() const {
    UniStrBuf b;
    b.append("UserSettings@");
    b.appendPointer(this);
    return UniStr(b);
}
