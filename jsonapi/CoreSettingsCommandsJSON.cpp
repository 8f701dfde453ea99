/*
 * Serves the "getCoreSettings" and "setCoreSettings" commands on the engine configuration. For a
 * read, getCoreSettings copies the engine state into a Source at once, and writeCoreSettings turns
 * it into one settings object. That object shows the devices the media manager applied, with the
 * configured names under "failed_" keys, and bit masks as word lists. For a write, setCoreSettings
 * copies the current VorlixCfgParams, and readWritableKeys lays the given keys over the copy
 * through a SettingsReader that counts every key it takes. Then media changes are pushed, the
 * store is asked to accept the copy, and its refusal bits become "reason" words.
 */
#include "jsonapi/CoreSettingsCommandsJSON.h"

#include <span>
#include <vector>

#include "base/json/JSON.h"
#include "base/logging/UniRedact.h"
#include "base/core/UniRef.h"
#include "engine/media/MediaManager.h"
#include "engine/media/NotificationCfg.h"
#include "engine/core/VorlixCore.h"
#include "jsonapi/JSONParamReader.h"
#include "jsonapi/JsonNameTables.h"
#include "jsonapi/VorlixCoreJSON.h"
#include "media/VideoComposer.h"
#include "media/VideoComposerDefaults.h"

namespace {

// Class and method words passed to every wrong-parameter report that SettingsReader makes.
constexpr const char* kClass = "VorlixCoreJSON";
constexpr const char* kSetMethod = "setCoreSettings";

namespace names = JsonNameTables;

// Used when the core or its configuration does not exist yet, so nothing can be read or stored.
void uninitialized(JSON_object& result) { result.set("error", "UNINITIALIZED"); }

// An empty password stays empty, so a reader can tell "none stored" from "stored";
// SettingsReader::secret treats the mask coming back as "keep the stored value".
const char* maskedSecret(const UniStr& secret) {
    return secret.isEmpty() ? "" : CoreSettingsCommandsJSON::kPasswordMask;
}

// The colour is set as a string holding JSON text, not as a nested object: a stored red of 255, 0,
// 0 shows as the text of an object with "r" 255, "g" 0 and "b" 0. SettingsReader::colour reads the
// same three members, but from an object.
UniStr colourText(const UniColor& stored) {
    UniColor c(stored);
    int r, g, b;
    c.getRGB(r, g, b);
    JSON_object o;
    o.set("r", r);
    o.set("g", g);
    o.set("b", b);
    return o.toString();
}

// A provisioned text shown as an object only when it is one.
void setObjectIfParses(JSON_object& out, const char* key, const UniStr& text) {
    // Both an empty text and a text that fails to parse leave the key out of the settings object
    // entirely; no raw string is shown instead.
    if (text.isEmpty()) return;
    JSON_object o;
    if (o.parse(text)) out.set(key, o);
}

// A stored notification list; a text that does not parse shows as empty.
JSON_array notificationList(const UniStr& text) {
    JSON_array list;
    // Cleared so a failed parse yields an empty array whatever the failed parse left behind.
    if (!list.parse(text)) list.clear();
    return list;
}

// Compares contents, so two equal texts held in different strings count as the same.
bool sameText(const UniStr& a, const UniStr& b) { return a.view() == b.view(); }

// Reads the writable keys of "coreSettings" into a configuration copy.
// Each read counts as taken when the key is absent or its value was used,
// as refused otherwise; wrong primitives are logged, values of another
// shape (objects where a primitive belongs, anything but an array for a
// list) are skipped silently.
class SettingsReader {
public:
    // Keeps a reference to the given object, so the reader must not outlive it; the instance
    // pointer is only passed on to the reports.
    SettingsReader(const JSON_object& in, const void* instance) : m_in(in), m_instance(instance) {}

    // An absent key is counted through primitive() and leaves out unchanged. A primitive that is
    // not a bool is logged and not counted. An object or array is skipped without a log.
    void boolean(const char* key, bool& out) {
        const JSON_primitive* p = primitive(key);
        if (!p) return;
        bool v;
        if (!p->getBool(v)) return wrong(key, "Bool", *p);
        out = v;
        taken();
    }

    void text(const char* key, UniStr& out) {
        const JSON_primitive* p = primitive(key);
        if (!p) return;
        UniStr v;
        if (!p->getString(v)) return wrong(key, "String", *p);
        out = v;
        taken();
    }

    // The mask the reader was shown keeps the stored secret.
    void secret(const char* key, UniStr& out) {
        const JSON_primitive* p = primitive(key);
        if (!p) return;
        UniStr v;
        if (!p->getString(v)) return wrong(key, "String", *p);
        // Writing back the mask leaves the stored secret as it was but still counts as taken. An
        // empty string is not the mask, so it replaces the secret with empty.
        if (v.view() != CoreSettingsCommandsJSON::kPasswordMask) out = v;
        taken();
    }

    // True when a value was stored.
    bool number(const char* key, int32_t& out) {
        const JSON_primitive* p = primitive(key);
        if (!p) return false;
        int v;
        if (!p->isNumber() || !p->getInt(v)) {
            wrong(key, "Int", *p);
            return false;
        }
        out = v;
        taken();
        return true;
    }

    // A word outside the table stores 0.
    void pixelFormat(const char* key, int32_t& out) {
        const JSON_primitive* p = primitive(key);
        if (!p) return;
        UniStr v;
        if (!p->getString(v)) return wrong(key, "String", *p);
        // An unknown word is still counted as taken, unlike policy(), which refuses it.
        out = names::wordToPixelFormat(v.view());
        taken();
    }

    // A word outside the table is a wrong value.
    void policy(const char* key, int32_t& out, std::span<const names::Entry> table, const char* kindWord) {
        const JSON_primitive* p = primitive(key);
        if (!p) return;
        UniStr v;
        if (!p->getString(v)) return wrong(key, kindWord, *p);
        // -1 is the not-found result, so a word missing from the table is logged with kindWord and
        // out keeps its value.
        const int value = names::wordToValue(table, v.view(), -1);
        if (value < 0) return wrong(key, kindWord, *p);
        out = value;
        taken();
    }

    // Only the bits of writable are replaced; the others keep their values.
    void list(const char* key, int32_t& out, uint32_t (*toMask)(const JSON_array&), uint32_t writable) {
        // An absent key counts as taken. A present key that is not an array is neither counted nor
        // logged.
        const JSON_abstract* v = m_in.getValuePtrForKey(key);
        if (!v) return taken();
        if (v->getType() != JSON_abstract::JSONTYPE_ARRAY) return;
        const uint32_t mask = toMask(*static_cast<const JSON_array*>(v));
        // Example with out 1111, writable 0011 and a list mask of 0101: (1111 & 1100) | (0101 &
        // 0011) gives 1101. Mask bits outside writable are dropped.
        out = static_cast<int32_t>((static_cast<uint32_t>(out) & ~writable) | (mask & writable));
        taken();
    }

    // All three parts must be numbers, or the whole object is logged and out is untouched; alpha
    // is always set to 255.
    void colour(const char* key, UniColor& out) {
        const JSON_abstract* v = m_in.getValuePtrForKey(key);
        if (!v) return taken();
        if (v->getType() != JSON_abstract::JSONTYPE_OBJECT) return;
        const auto& o = *static_cast<const JSON_object*>(v);
        int rgb[3];
        const char* const parts[] = {"r", "g", "b"};
        for (int i = 0; i < 3; ++i) {
            const JSON_primitive* p = o.getPrimitivePtrForKey(parts[i]);
            if (!p || !p->isNumber() || !p->getInt(rgb[i])) return wrong(key, "JSON Object", *v);
        }
        out.setRGBA(rgb[0], rgb[1], rgb[2], 255);
        taken();
    }

    // Kept as the JSON text of the array.
    void notifications(const char* key, UniStr& out) {
        // An absent list counts as taken but does not mark the list as given.
        const JSON_abstract* v = m_in.getValuePtrForKey(key);
        if (!v) return taken();
        // Set before the type check, so a list given in the wrong shape still counts as given.
        m_notificationsGiven = true;
        if (v->getType() != JSON_abstract::JSONTYPE_ARRAY) return;
        out = v->toString();
        taken();
    }

    // Every value given was refused, the notification list among them.
    bool nothingTaken() const noexcept { return m_taken == 0 && m_notificationsGiven; }

private:
    // The member when it is a primitive; null (counted) when absent, null
    // (refused, silently) for an object or array.
    const JSON_primitive* primitive(const char* key) {
        const JSON_abstract* v = m_in.getValuePtrForKey(key);
        if (!v) {
            taken();
            return nullptr;
        }
        if (v->getType() != JSON_abstract::JSONTYPE_PRIMITIVE) return nullptr;
        return static_cast<const JSON_primitive*>(v);
    }

    void wrong(const char* key, const char* kindWord, const JSON_abstract& found) {
        // Keys that UniRedact calls secret are logged with its mark instead of the value that was
        // found.
        const bool secret = UniRedact::isSecretKey(key);
        VorlixCoreJSON::reportWrongOptionalParameter(nullptr, kClass, m_instance, kSetMethod, kindWord, key,
                                                     secret ? UniStr(UniRedact::kMark) : found.toString());
    }

    void taken() { ++m_taken; }

    // The "coreSettings" object being read; owned by the caller.
    const JSON_object& m_in;
    const void* m_instance;
    // Keys counted as taken, absent ones included; read only by nothingTaken().
    int m_taken = 0;
    bool m_notificationsGiven = false;
};

// Only these keys can be written through setCoreSettings. The enable*, server and version keys
// that writeCoreSettings shows are read-only, because no reader call names them.
void readWritableKeys(SettingsReader& in, VorlixCfgParams& p) {
    in.boolean("autoanswer", p.autoanswer);
    in.boolean("autoAcceptCallTransfer", p.autoAcceptCallTransfer);
    in.boolean("topmost", p.topmost);
    in.boolean("autostart", p.autostart);
    in.boolean("disableScreensaver", p.disableScreensaver);
    in.boolean("disableAutoUpdate", p.disableAutoUpdate);
    in.text("language", p.language);
    in.boolean("dialstringDefaultAlphanum", p.dialstringDefaultAlphanum);
    in.text("inCallLayoutConfiguration", p.inCallLayoutConfiguration);
    in.text("pipPositionLeft", p.pipPositionLeft);
    in.text("pipPositionRight", p.pipPositionRight);
    in.text("pipPositionTop", p.pipPositionTop);
    in.text("pipPositionBottom", p.pipPositionBottom);
    in.boolean("inCallHUDdisabled", p.inCallHUDdisabled);
    in.colour("videoComposerBackgroundTopLeftColor", p.videoComposerBackgroundTopLeftColor);
    in.colour("videoComposerBackgroundTopRightColor", p.videoComposerBackgroundTopRightColor);
    in.colour("videoComposerBackgroundBottomRightColor", p.videoComposerBackgroundBottomRightColor);
    in.colour("videoComposerBackgroundBottomLeftColor", p.videoComposerBackgroundBottomLeftColor);
    in.boolean("useH224", p.useH224);
    in.boolean("useH239", p.useH239);

    // Audio and video classes share one mask per direction.
    constexpr uint32_t kWhole = ~0u;
    // Restricting each list to its class bits lets the audio and video lists write the same field
    // without wiping each other: an empty audio list clears only the kAudio bits.
    constexpr auto kAudio = static_cast<uint32_t>(kCfgAudioClasses);
    constexpr auto kVideo = static_cast<uint32_t>(kCfgVideoClasses);
    // kWhole lets a list replace every bit of its mask.
    in.list("videoFormatsRxPreference", p.videoFormatsRxPreference, &names::listToVideoSizeMask, kWhole);
    in.list("videoFormatsTxPreference", p.videoFormatsTxPreference, &names::listToVideoSizeMask, kWhole);
    in.list("capClassesAudioRxPreference", p.capClassesRxPreference, &names::listToAudioCodecMask, kAudio);
    in.list("capClassesAudioTxPreference", p.capClassesTxPreference, &names::listToAudioCodecMask, kAudio);
    in.list("capClassesVideoRxPreference", p.capClassesRxPreference, &names::listToVideoCodecMask, kVideo);
    in.list("capClassesVideoTxPreference", p.capClassesTxPreference, &names::listToVideoCodecMask, kVideo);
    in.list("capClassesH239RxPreference", p.capClassesH239RxPreference, &names::listToVideoCodecMask, kWhole);
    in.list("capClassesH239TxPreference", p.capClassesH239TxPreference, &names::listToVideoCodecMask, kWhole);

    in.number("videoPercentageH239", p.videoPercentageH239);
    // One cellular rate for both directions.
    int32_t cell = 0;
    // Both cellular rates take the one value, so 512 sets the uplink and downlink rates to 512.
    // The read side shows only the downlink rate under this key.
    if (in.number("defaultCellBandwidth", cell)) p.maxBitRateDL_cell = p.maxBitRateUL_cell = cell;
    in.text("micDevice", p.micDevice);
    in.text("speakerDevice", p.speakerDevice);
    in.text("cameraDevice", p.cameraDevice);
    in.number("cameraCaptureHeight", p.cameraCaptureHeight);
    in.number("cameraCaptureWidth", p.cameraCaptureWidth);
    in.pixelFormat("cameraCaptureFormat", p.cameraCaptureFormat);
    in.number("cameraCaptureNsPerFrame", p.cameraCaptureNsPerFrame);
    in.number("denoiseValue", p.denoiseValue);
    in.boolean("micDefaultMutedOnCall", p.micDefaultMutedOnCall);
    // Stored as the array's JSON text; setCoreSettings compares this text with the old one to
    // decide whether to reconfigure notification devices.
    in.notifications("ringNotifications", p.ringNotifications);
    in.boolean("useAEC", p.useAEC);
    in.boolean("useDEN", p.useDEN);

    in.text("ipLocal", p.ipLocal);
    in.text("ipNAT", p.ipNAT);
    in.text("e164_VAM", p.e164_VAM);
    in.text("e164_MCU0", p.e164_MCU0);
    in.text("e164_MCU1", p.e164_MCU1);
    in.number("rateUL", p.rateUL);
    in.number("rateDL", p.rateDL);
    in.text("diffserv", p.diffserv);
    in.text("rtpPortLow", p.rtpPortLow);
    in.text("rtpPortHigh", p.rtpPortHigh);
    in.text("callControlPortLow", p.callControlPortLow);
    in.text("callControlPortHigh", p.callControlPortHigh);
    in.boolean("autoSelectLocalInterface", p.autoSelectLocalInterface);
    in.boolean("useAutoInBwControl", p.useAutoInBwControl);

    in.boolean("useSIP", p.useSIP);
    in.text("sip_alias", p.sip_alias);
    in.text("sip_displayName", p.sip_displayName);
    in.text("sip_authUsername", p.sip_authUsername);
    // Passwords go through secret() so that the mask from a read never overwrites them.
    in.secret("sip_authPassword", p.sip_authPassword);
    in.text("sip_localport", p.sip_localport);
    in.boolean("sip_useRegistrar", p.sip_useRegistrar);
    in.text("sip_registrar", p.sip_registrar);
    in.text("sip_customportRegistrar", p.sip_customportRegistrar);
    in.boolean("sip_registrar_useTLS", p.sip_registrar_useTLS);
    in.boolean("sip_useOutboundProxy", p.sip_useOutboundProxy);
    in.text("sip_outboundProxy", p.sip_outboundProxy);
    in.text("sip_customportProxy", p.sip_customportProxy);
    in.boolean("sip_outboundProxy_useTLS", p.sip_outboundProxy_useTLS);
    in.boolean("sip_forceRouting", p.sip_forceRouting);
    in.boolean("sip_useUDP", p.sip_useUDP);
    in.boolean("sip_useTCP", p.sip_useTCP);
    in.boolean("sip_useTLS", p.sip_useTLS);
    in.text("sip_callEstabTimeout", p.sip_callEstabTimeout);
    in.boolean("sip_EnablePresence", p.sip_EnablePresence);
    in.boolean("sip_enable_RFC3581_UAC", p.sip_enable_RFC3581_UAC);
    // The kind word names the table in the log when a word is not in it.
    in.policy("sip_mediaEncryption", p.sip_mediaEncryption, names::mediaEncryptionPolicies(), "MediaEncryptionPolicy");

    in.boolean("useH323", p.useH323);
    in.boolean("disableEarlyH245", p.disableEarlyH245);
    in.policy("tunnelingModeH245", p.tunnelingModeH245, names::h245TunnellingModes(), "H245TunnelingMode");
    in.boolean("useGatekeeper", p.useGatekeeper);
    in.boolean("gatekeeperAutodiscovery", p.gatekeeperAutodiscovery);
    in.text("gatekeeper", p.gatekeeper);
    in.text("h323Name", p.h323Name);
    in.text("e164", p.e164);
    in.boolean("useGateway", p.useGateway);
    in.text("gateway", p.gateway);
    in.policy("h323_mediaEncryption", p.h323_mediaEncryption, names::mediaEncryptionPolicies(),
              "MediaEncryptionPolicy");
    in.text("h323_authUsername", p.h323_authUsername);
    in.secret("h323_authPassword", p.h323_authPassword);
    in.text("http_user", p.http_user);
    in.secret("http_password", p.http_password);
    in.boolean("transit_enable", p.transit_enable);
    in.text("transit_serverAddress", p.transit_serverAddress);
    in.text("transit_user", p.transit_user);
    in.secret("transit_password", p.transit_password);
    in.boolean("transit_useAlwaysTunnelMedia", p.transit_useAlwaysTunnelMedia);
    in.boolean("useRTSP", p.useRTSP);
    in.number("h264_enc_deblocking_mode", p.h264_enc_deblocking_mode);
}

// Describes one notification entry that the media manager could not use, for the
// "ringNotificationInvalidEntries" reason.
JSON_object invalidEntry(const NotificationCfgEntry& e) {
    JSON_object o;
    o.set("device", e.getDeviceName());
    o.set("deviceClass", e.getDeviceClassName());
    o.set("resource", e.getResourceName());
    return o;
}

}  // namespace

// Shows read-only engine and server data beside the writable keys. Audio and video class lists are
// both drawn from the same per-direction mask, each name table picking its own classes.
void CoreSettingsCommandsJSON::writeCoreSettings(const Source& s, JSON_object& o) {
    const VorlixCfgParams& p = s.params;
    const UserSettingsParams& u = s.user;
    // Both the feature flag and its publish flag must be set for the feature to show as enabled.
    o.set("enableInstantMsg", u.enableInstantMsg && u.enablePublishInstantMsg);
    o.set("enablePresence", u.enablePresence && u.enablePublishPresence);
    o.set("useEmbeddedInCallGUI", u.useEmbeddedInCallGui);
    o.set("versionPXS", s.server.serverVersion);
    o.set("numLines", s.numLines);
    o.set("enableMCU", p.enableMCU);
    o.set("enableVAM", p.enableVAM);
    o.set("enableVCR", p.enableVCR);
    o.set("enableQoS", p.enableQoS);
    o.set("enabledOutboundCalls", p.enabledOutboundCalls);
    o.set("enabledInboundCalls", p.enabledInboundCalls);
    o.set("enableAddressBook", p.enableAddressBook);
    o.set("enableCallsLog", p.enableCallsLog);
    o.set("twsAPIversion_conferencing", p.twsAPIversion_conferencing);
    o.set("passwordLocalStorageEnabled", p.passwordLocalStorageEnabled);
    o.set("enableServerContactSearch", p.enableServerContactSearch);
    o.set("enableCfgMediaEncryption", p.enableCfgMediaEncryption);
    o.set("enableCfgSignalingEncryption", p.enableCfgSignalingEncryption);
    o.set("extension", p.extension);
    o.set("enableVideoShare", p.enableVideoShare);
    o.set("enableUpgrades", p.enableUpgrades);
    o.set("bannerUrl", s.server.bannerUrl);
    // Shown as an object only when the provisioned text parses; otherwise the key is absent.
    setObjectIfParses(o, "bannerConfiguration", s.server.bannerConfig);
    o.set("mobileBannerUrl", s.server.mobileBannerUrl);
    setObjectIfParses(o, "mobileBannerConfiguration", s.server.mobileBannerConfig);
    o.set("urlCustom1", s.server.customUrl1);
    o.set("urlCustom2", s.server.customUrl2);
    o.set("urlCustom3", s.server.customUrl3);
    o.set("operatorNumber", s.server.operatorNumber);
    o.set("autoanswer", p.autoanswer);
    o.set("autoAcceptCallTransfer", p.autoAcceptCallTransfer);
    o.set("topmost", p.topmost);
    o.set("autostart", p.autostart);
    o.set("disableScreensaver", p.disableScreensaver);
    o.set("disableAutoUpdate", p.disableAutoUpdate);
    o.set("language", p.language);
    o.set("dialstringDefaultAlphanum", p.dialstringDefaultAlphanum);
    o.set("inCallLayoutConfiguration", p.inCallLayoutConfiguration);
    o.set("pipPositionLeft", p.pipPositionLeft);
    o.set("pipPositionRight", p.pipPositionRight);
    o.set("pipPositionTop", p.pipPositionTop);
    o.set("pipPositionBottom", p.pipPositionBottom);
    o.set("inCallHUDdisabled", p.inCallHUDdisabled);
    o.set("videoComposerBackgroundTopLeftColor", colourText(p.videoComposerBackgroundTopLeftColor));
    o.set("videoComposerBackgroundTopRightColor", colourText(p.videoComposerBackgroundTopRightColor));
    o.set("videoComposerBackgroundBottomRightColor", colourText(p.videoComposerBackgroundBottomRightColor));
    o.set("videoComposerBackgroundBottomLeftColor", colourText(p.videoComposerBackgroundBottomLeftColor));
    o.set("enableH224", p.enableH224);
    o.set("enableH239", p.enableH239);
    o.set("codecG729ForceAnnexA", p.codecG729ForceAnnexA);
    o.set("codecG729EnableAnnexB", p.codecG729EnableAnnexB);
    o.set("enableCfgCodecs", p.enableCfgCodecs);
    // The Enabled masks are shown as lists through the same name tables as the Preference masks
    // below.
    o.set("videoFormatsRxEnabled", names::videoSizeMaskToList(p.videoFormatsRxEnabled));
    o.set("videoFormatsTxEnabled", names::videoSizeMaskToList(p.videoFormatsTxEnabled));
    o.set("capClassesAudioRxEnabled", names::audioCodecMaskToList(p.capClassesRxEnabled));
    o.set("capClassesAudioTxEnabled", names::audioCodecMaskToList(p.capClassesTxEnabled));
    o.set("capClassesVideoRxEnabled", names::videoCodecMaskToList(p.capClassesRxEnabled));
    o.set("capClassesVideoTxEnabled", names::videoCodecMaskToList(p.capClassesTxEnabled));
    o.set("capClassesH239RxEnabled", names::videoCodecMaskToList(p.capClassesH239RxEnabled));
    o.set("capClassesH239TxEnabled", names::videoCodecMaskToList(p.capClassesH239TxEnabled));
    o.set("useH224", p.useH224);
    o.set("useH239", p.useH239);
    o.set("videoFormatsRxPreference", names::videoSizeMaskToList(p.videoFormatsRxPreference));
    o.set("videoFormatsTxPreference", names::videoSizeMaskToList(p.videoFormatsTxPreference));
    o.set("capClassesAudioRxPreference", names::audioCodecMaskToList(p.capClassesRxPreference));
    o.set("capClassesAudioTxPreference", names::audioCodecMaskToList(p.capClassesTxPreference));
    o.set("capClassesVideoRxPreference", names::videoCodecMaskToList(p.capClassesRxPreference));
    o.set("capClassesVideoTxPreference", names::videoCodecMaskToList(p.capClassesTxPreference));
    o.set("capClassesH239RxPreference", names::videoCodecMaskToList(p.capClassesH239RxPreference));
    o.set("capClassesH239TxPreference", names::videoCodecMaskToList(p.capClassesH239TxPreference));
    o.set("videoPercentageH239", p.videoPercentageH239);
    // Shows only the downlink cellular rate, which setCoreSettings always keeps equal to the
    // uplink rate.
    o.set("defaultCellBandwidth", p.maxBitRateDL_cell);
    // The device the media manager applied, not the configured name; a difference shows up under
    // the failed_ keys below.
    o.set("micDevice", s.micInUse);
    o.set("speakerDevice", s.speakerInUse);
    o.set("cameraDevice", s.cameraInUse);
    o.set("cameraCaptureHeight", p.cameraCaptureHeight);
    o.set("cameraCaptureWidth", p.cameraCaptureWidth);
    o.set("cameraCaptureFormat", names::pixelFormatToWord(p.cameraCaptureFormat));
    o.set("cameraCaptureNsPerFrame", p.cameraCaptureNsPerFrame);
    o.set("denoiseValue", p.denoiseValue);
    o.set("micDefaultMutedOnCall", p.micDefaultMutedOnCall);
    // The applied notification list, shown as an empty array when its text does not parse.
    o.set("ringNotifications", notificationList(s.ringNotificationsInUse));
    o.set("useAEC", p.useAEC);
    o.set("useDEN", p.useDEN);
    // The configured choice, when the engine could not use it.
    if (!sameText(p.micDevice, s.micInUse)) o.set("failed_micDevice", p.micDevice);
    if (!sameText(p.speakerDevice, s.speakerInUse)) o.set("failed_speakerDevice", p.speakerDevice);
    // Compared as text, so the same list written with different spacing also counts as different.
    if (!sameText(p.ringNotifications, s.ringNotificationsInUse))
        o.set("failed_ringNotifications", notificationList(p.ringNotifications));
    if (!sameText(p.cameraDevice, s.cameraInUse)) o.set("failed_cameraDevice", p.cameraDevice);
    o.set("enableCfgNet", p.enableCfgNet);
    o.set("maxRateUL", p.maxRateUL);
    o.set("maxRateDL", p.maxRateDL);
    o.set("enableCallIP", p.enableCallIP);
    o.set("enableCallH323Name", p.enableCallH323Name);
    o.set("enableCallE164", p.enableCallE164);
    o.set("forceAutoInBwControl", p.forceAutoInBwControl);
    o.set("ipLocal", p.ipLocal);
    o.set("ipNAT", p.ipNAT);
    o.set("e164_VAM", p.e164_VAM);
    o.set("e164_MCU0", p.e164_MCU0);
    o.set("e164_MCU1", p.e164_MCU1);
    o.set("rateUL", p.rateUL);
    o.set("rateDL", p.rateDL);
    o.set("diffserv", p.diffserv);
    o.set("rtpPortLow", p.rtpPortLow);
    o.set("rtpPortHigh", p.rtpPortHigh);
    o.set("callControlPortLow", p.callControlPortLow);
    o.set("callControlPortHigh", p.callControlPortHigh);
    o.set("autoSelectLocalInterface", p.autoSelectLocalInterface);
    o.set("useAutoInBwControl", p.useAutoInBwControl);
    o.set("enableSIP", p.enableSIP);
    o.set("enableCfgSIP", p.enableCfgSIP);
    o.set("enableRegistrar", p.enableRegistrar);
    o.set("forceRegistrar", p.forceRegistrar);
    o.set("enableOutboundProxy", p.enableOutboundProxy);
    o.set("useSIP", p.useSIP);
    o.set("sip_alias", p.sip_alias);
    o.set("sip_displayName", p.sip_displayName);
    o.set("sip_authUsername", p.sip_authUsername);
    // Every password is shown as the mask, or as empty when none is stored.
    o.set("sip_authPassword", maskedSecret(p.sip_authPassword));
    o.set("sip_localport", p.sip_localport);
    o.set("sip_useRegistrar", p.sip_useRegistrar);
    o.set("sip_registrar", p.sip_registrar);
    o.set("sip_customportRegistrar", p.sip_customportRegistrar);
    o.set("sip_registrar_useTLS", p.sip_registrar_useTLS);
    o.set("sip_useOutboundProxy", p.sip_useOutboundProxy);
    o.set("sip_outboundProxy", p.sip_outboundProxy);
    o.set("sip_customportProxy", p.sip_customportProxy);
    o.set("sip_outboundProxy_useTLS", p.sip_outboundProxy_useTLS);
    o.set("sip_forceRouting", p.sip_forceRouting);
    o.set("sip_useUDP", p.sip_useUDP);
    o.set("sip_useTCP", p.sip_useTCP);
    o.set("sip_useTLS", p.sip_useTLS);
    o.set("sip_callEstabTimeout", p.sip_callEstabTimeout);
    o.set("sip_EnablePresence", p.sip_EnablePresence);
    o.set("sip_enable_RFC3581_UAC", p.sip_enable_RFC3581_UAC);
    // The stored policy value is turned back into its table word.
    o.set("sip_mediaEncryption", names::valueToWord(names::mediaEncryptionPolicies(), p.sip_mediaEncryption));
    o.set("enableH323", p.enableH323);
    o.set("enableCfgH323", p.enableCfgH323);
    o.set("enableGK", p.enableGK);
    o.set("forceGK", p.forceGK);
    o.set("enableGW", p.enableGW);
    o.set("forceGW", p.forceGW);
    o.set("useH323", p.useH323);
    o.set("disableEarlyH245", p.disableEarlyH245);
    o.set("tunnelingModeH245", names::valueToWord(names::h245TunnellingModes(), p.tunnelingModeH245));
    o.set("useGatekeeper", p.useGatekeeper);
    o.set("gatekeeperAutodiscovery", p.gatekeeperAutodiscovery);
    o.set("gatekeeper", p.gatekeeper);
    o.set("h323Name", p.h323Name);
    o.set("e164", p.e164);
    o.set("useGateway", p.useGateway);
    o.set("gateway", p.gateway);
    o.set("h323_mediaEncryption", names::valueToWord(names::mediaEncryptionPolicies(), p.h323_mediaEncryption));
    o.set("h323_authUsername", p.h323_authUsername);
    o.set("h323_authPassword", maskedSecret(p.h323_authPassword));
    o.set("http_user", p.http_user);
    o.set("http_password", maskedSecret(p.http_password));
    o.set("transit_enable", p.transit_enable);
    o.set("transit_serverAddress", p.transit_serverAddress);
    o.set("transit_user", p.transit_user);
    o.set("transit_password", maskedSecret(p.transit_password));
    o.set("transit_useAlwaysTunnelMedia", p.transit_useAlwaysTunnelMedia);
    o.set("enableRTSP", p.enableRTSP);
    o.set("enableCfgRTSP", p.enableCfgRTSP);
    o.set("useRTSP", p.useRTSP);
    o.set("h264_enc_deblocking_mode", p.h264_enc_deblocking_mode);
}

// The command takes no parameters. All values are copied into one Source, so writeCoreSettings
// works on a snapshot.
void CoreSettingsCommandsJSON::getCoreSettings(VorlixCoreJSON& fe, const JSON_object&, JSON_object& result) {
    VorlixCore* core = fe.getCore();
    // Without a configuration object the answer is only the UNINITIALIZED error.
    VorlixCfg* cfg = core ? core->getCfg() : nullptr;
    // The first start-up stages create the configuration.
    if (!cfg) return uninitialized(result);
    Source s;
    s.params = core->getCfgParams();
    s.user = core->getUserSettings();
    s.server = cfg->getServerData();
    s.numLines = core->getNumLines();
    s.micInUse = cfg->getAppliedMicDevice();
    s.speakerInUse = cfg->getAppliedSpeakerDevice();
    s.cameraInUse = cfg->getAppliedCameraDevice();
    s.ringNotificationsInUse = cfg->getAppliedRingNotifications();
    JSON_object settings;
    writeCoreSettings(s, settings);
    result.set("coreSettings", settings);
}

// The reinit flags default to false and are passed to setCfgParams negated.
void CoreSettingsCommandsJSON::setCoreSettings(VorlixCoreJSON& fe, const JSON_object& params, JSON_object& result) {
    JSONParamReader r(params, result, kClass, &fe, kSetMethod);
    const JSON_object* given = nullptr;
    // Without a "coreSettings" object the command stops at once.
    if (!r.requireObject("coreSettings", given)) return;
    bool reinitEndpoints = false, reinitAudio = false, reinitVideo = false;
    r.optionalBool("reinitEndpoints", reinitEndpoints);
    r.optionalBool("reinitAudioSubsystem", reinitAudio);
    r.optionalBool("reinitVideoSubsystem", reinitVideo);
    VorlixCore* core = fe.getCore();
    // Checked after the parameters are read, so parameter errors are still reported before the
    // UNINITIALIZED error.
    if (!core || !core->getCfg()) return uninitialized(result);

    // Kept to detect which media settings changed.
    const VorlixCfgParams old = core->getCfgParams();
    // Working on a copy keeps every absent or refused key at its current value.
    VorlixCfgParams p = old;
    SettingsReader in(*given, &fe);
    readWritableKeys(in, p);

    JSON_array reason;
    bool ok = true;
    // Nothing is applied then, but the start-up check at the end still runs.
    if (in.nothingTaken()) {
        ok = false;
        reason.append("noValidValueFound");
    } else {
        MediaManager* media = core->getMediaManager();
        // The media engine follows at once, even when the store refuses
        // the new values below.
        if (media && p.useAEC != old.useAEC) media->setAECEnabled(p.useAEC, p.aecAlgorithm.c_str());
        // The denoise flag is pushed only when it changed; the AEC call above passes the stored
        // algorithm name.
        if (media && p.useDEN != old.useDEN) media->setAECDenoise(p.useDEN);
        if (media && !sameText(p.ringNotifications, old.ringNotifications)) {
            std::vector<UniRef<NotificationCfgEntry>> invalid;
            // Entries the media manager could not use are reported in "reason" without clearing
            // returnValue.
            media->setNotificationDevices(p.ringNotifications, &invalid);
            if (!invalid.empty()) {
                JSON_array entries;
                for (const auto& e : invalid) entries.append(invalidEntry(*e));
                JSON_object o;
                o.set("ringNotificationInvalidEntries", entries);
                reason.append(o);
            }
        }
        // Called on every accepted write, whether or not a denoise value changed.
        if (media) media->applyVideoDenoise(p);

        // Refusal bits: 1 SIP, 2 H323 and 8 RTSP endpoint in use. For example, 3 gives two
        // reasons. Any other set bit clears ok without adding a word.
        const int refused = core->setCfgParams(p, !reinitAudio, !reinitVideo, !reinitEndpoints);
        if (refused & 1) reason.append("SIPEndpointInUse");
        if (refused & 2) reason.append("H323EndpointInUse");
        if (refused & 8) reason.append("RTSPEndpointInUse");
        if (refused != 0) ok = false;

        // Background colours go to the main composer after the store, even when the store refused
        // the new values.
        if (media) {
            if (UniRef<VideoComposer> main = media->findVideoComposer(UniStr(VideoComposerDefaults::kMain)))
                main->setBackgroundColors(p.videoComposerBackgroundTopLeftColor, p.videoComposerBackgroundTopRightColor,
                                          p.videoComposerBackgroundBottomRightColor,
                                          p.videoComposerBackgroundBottomLeftColor);
        }
    }

    // The reason array is added only when it holds something, and the "updated" event is posted
    // only on success.
    result.set("returnValue", ok);
    if (reason.size() > 0) result.set("reason", reason);
    if (ok) {
        JSON_object notice;
        notice.set("notification", "updated");
        fe.postEvent("coreSettingsNotification", notice);
    }
    // Settings complete a start-up that stopped for missing configuration.
    if (fe.getState() == MISSING_MANDATORY_CONFIGURATION) fe.initialize();
}
