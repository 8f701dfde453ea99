#pragma once

#include <cstdint>

#include "base/json/JSON.h"
#include "base/strings/UniColor.h"
#include "base/strings/UniStr.h"
#include "telephony/capabilities/Capability.h"

// Groups of settings that compare() reports as changed; each group names
// what must be re-initialised when it changes.
enum CfgChange : int32_t {
    CFG_CHANGED_NONE = 0,
    CFG_CHANGED_GENERAL = 0x1,
    CFG_CHANGED_AUDIO = 0x2,
    CFG_CHANGED_VIDEO_DEVICE = 0x4,
    CFG_CHANGED_MEDIA = 0x8,
    CFG_CHANGED_NETWORK = 0x10,
    CFG_CHANGED_LIMITS = 0x20,
    CFG_CHANGED_TRANSIT = 0x40,
    CFG_CHANGED_SIP = 0x80,
    CFG_CHANGED_H323 = 0x200,
    CFG_CHANGED_RTSP = 0x400,
};

// Video format bits of the configuration (one bit per picture size).
enum CfgVideoFormat : int32_t {
    CFG_VF_SQCIF = 0x1,
    CFG_VF_QCIF = 0x2,
    CFG_VF_CIF = 0x4,
    CFG_VF_CIF4 = 0x8,
    CFG_VF_CIF16 = 0x10,
    CFG_VF_QHD = 0x20,
    CFG_VF_720P = 0x40,
    CFG_VF_1080P = 0x80,
    CFG_VF_1440P = 0x100,
    CFG_VF_4KUHD = 0x200,
};

// Codec classes are the capability classes of the telephony core
// (CAPCLASS_*); the configuration knows these groups of them.
constexpr int32_t kCfgAudioClasses = 0xF3F;
constexpr int32_t kCfgVideoClasses = 0x7000;

// The engine's whole configuration as one copyable value. The store keeps
// the authoritative copies under its lock and hands out copies, so a record
// itself has no lock: whoever holds one may use it on any thread.
//
// Passwords live here in the clear because the endpoints need them; the
// record has no text form, so they cannot reach a log line by accident.
class VorlixCfgParams {
public:
    VorlixCfgParams();
    VorlixCfgParams(const VorlixCfgParams& other) = default;
    VorlixCfgParams& operator=(const VorlixCfgParams& other) = default;
    virtual ~VorlixCfgParams() = default;

    // CfgChange bits of the groups in which this (current) record and the
    // candidate differ.
    int32_t compare(const VorlixCfgParams& other) const;
    // Enforces the permission switches and the value ranges; always true.
    bool normalize();
    // Largest frame the transmit masks allow; 0 when none.
    int maxCaptureWidth() const;
    int maxCaptureHeight() const;
    bool isH323Configured() const;
    bool isSIPConfigured() const;
    bool isRTSPConfigured() const { return true; }
    // The user part of sip_alias (before the first '@').
    UniStr getSipAliasUser() const;
    // SD formats only (0x7), or with highDefinition the usual HD set
    // (enabled 0xEF, preferred 0x27).
    void restrictVideoFormats(bool highDefinition);
    // The Rx/Tx pair coding: bit 0 of value sets or clears the bit in rx,
    // bit 1 in tx.
    static void applyPair(long long value, int32_t bit, int32_t& rx, int32_t& tx) {
        rx = (value & 1) ? (rx | bit) : (rx & ~bit);
        tx = (value & 2) ? (tx | bit) : (tx & ~bit);
    }

    bool enableCfgAutostart = true;
    UniStr URL_WhatsNew;
    bool enableH224 = true;
    bool enableH239 = true;
    bool enableVideoShare = true;
    bool enableMCU = true;
    bool enableVAM = true;
    bool enableVCR = true;
    bool enableQoS = true;
    bool enabledOutboundCalls = true;
    bool enabledInboundCalls = true;
    bool enableAddressBook = true;
    bool enableCallsLog = true;
    bool enableServerContactSearch = false;
    bool enableCfgMediaEncryption = true;
    bool enableCfgSignalingEncryption = true;
    UniStr extension;
    bool codecG729ForceAnnexA = false;
    bool codecG729EnableAnnexB = true;
    int32_t videoFormatsRxEnabled = 0xEF;
    int32_t videoFormatsTxEnabled = 0xEF;
    bool enableCfgCodecs = true;
    int32_t capClassesRxEnabled = 0;
    int32_t capClassesTxEnabled = 0;
    int32_t capClassesH239RxEnabled = 0;
    int32_t capClassesH239TxEnabled = 0;
    bool enableCfgNet = true;
    int32_t maxRateUL = 1280000;
    int32_t maxRateDL = 1280000;
    bool enableCallIP = true;
    bool enableCallH323Name = true;
    bool enableCallE164 = true;
    bool enableSIP = true;
    bool enableCfgSIP = true;
    bool enableRegistrar = true;
    bool forceRegistrar = false;
    bool enableOutboundProxy = true;
    bool enableH323 = true;
    bool enableCfgH323 = true;
    bool enableGK = true;
    bool forceGK = false;
    bool enableGW = true;
    bool forceGW = false;
    bool enableRTSP = true;
    bool enableCfgRTSP = true;
    // Five values no setting or operation reads; they travel with the
    // record.
    int32_t protocolExtra[5] = {3, 3, 1, 1, 1};
    bool autoanswer = false;
    bool autoAcceptCallTransfer = false;
    bool topmost = false;
    bool autostart = true;
    bool disableScreensaver = false;
    bool fullscreenOnCall = false;
    bool disableAutoUpdate = false;
    UniStr language;
    bool dialstringDefaultAlphanum = true;
    int32_t maxBitRateDL_cell = 384000;
    int32_t maxBitRateUL_cell = 384000;
    UniStr inCallLayoutConfiguration;
    UniStr pipPositionLeft;
    UniStr pipPositionRight;
    UniStr pipPositionTop;
    UniStr pipPositionBottom;
    bool inCallHUDdisabled = false;
    UniColor videoComposerBackgroundTopLeftColor;
    UniColor videoComposerBackgroundTopRightColor;
    UniColor videoComposerBackgroundBottomRightColor;
    UniColor videoComposerBackgroundBottomLeftColor;
    bool useH224 = true;
    bool useH239 = false;
    bool enableUpgrades = false;
    UniStr micDevice;
    UniStr aecAlgorithm;
    UniStr speakerDevice;
    UniStr cameraDevice;
    int32_t cameraCaptureHeight = 0;
    int32_t cameraCaptureWidth = 0;
    int32_t cameraCaptureFormat = 0;
    int32_t cameraCaptureNsPerFrame = 0;
    bool micDefaultMutedOnCall = false;
    UniStr ringNotifications;
    bool useAEC = true;
    bool useDEN = true;
    int32_t denoiseValue = -1;
    int32_t videoFormatsRxPreference = 0x27;
    int32_t videoFormatsTxPreference = 0x27;
    int32_t capClassesRxPreference = 0;
    int32_t capClassesTxPreference = 0;
    int32_t capClassesH239RxPreference = 0;
    int32_t capClassesH239TxPreference = 0;
    int32_t videoPercentageH239 = 70;
    // No setting reads it; compared with the media group.
    int32_t mediaExtra = 0;
    UniStr ipLocal;
    UniStr ipNAT;
    UniStr e164_VAM;
    UniStr e164_MCU0;
    UniStr e164_MCU1;
    UniStr URL_VAM;
    UniStr URL_Upgrade;
    int64_t VAMPollInterval = 0;
    int32_t rateUL = 1024000;
    int32_t rateDL = 1024000;
    UniStr diffserv;
    UniStr rtpPortLow;
    UniStr rtpPortHigh;
    UniStr callControlPortLow;
    UniStr callControlPortHigh;
    bool autoSelectLocalInterface = true;
    bool useAutoInBwControl = false;
    bool forceAutoInBwControl = false;
    UniStr overrideProductID;
    bool useSIP = true;
    UniStr sip_alias;
    UniStr sip_displayName;
    UniStr sip_authUsername;
    UniStr sip_authPassword;
    UniStr sip_localport;
    bool sip_useRegistrar = false;
    UniStr sip_registrar;
    UniStr sip_customportRegistrar;
    bool sip_registrar_useTLS = false;
    bool sip_useOutboundProxy = false;
    UniStr sip_outboundProxy;
    UniStr sip_customportProxy;
    bool sip_outboundProxy_useTLS = false;
    bool sip_forceRouting = false;
    bool sip_useUDP = true;
    bool sip_useTCP = true;
    bool sip_useTLS = false;
    UniStr sip_callEstabTimeout;
    bool sip_EnablePresence = false;
    bool sip_enable_RFC3581_UAC = false;
    int32_t sip_mediaEncryption = 0;
    bool useH323 = true;
    bool disableEarlyH245 = true;
    int32_t tunnelingModeH245 = 0;
    bool useGatekeeper = false;
    bool gatekeeperAutodiscovery = false;
    UniStr gatekeeper;
    UniStr h323Name;
    UniStr e164;
    UniStr h323_authUsername;
    UniStr h323_authPassword;
    bool useGateway = false;
    UniStr gateway;
    int32_t h323_mediaEncryption = 0;
    UniStr custom_h323_forwarder_dst;
    JSON_array clientApiVersions;
    int32_t twsAPIversion_conferencing = 1;
    bool serverSideHistory = false;
    bool passwordLocalStorageEnabled = true;
    bool useRTSP = false;
    int32_t h264_enc_deblocking_mode = 0;
    UniStr privacyModeSlide;
    UniStr audioOnlySlide;
    UniStr noWebcamSlide;
    UniStr recordingOverlay;
    UniStr http_user;
    UniStr http_password;
    bool transit_enable = false;
    UniStr transit_serverAddress;
    UniStr transit_user;
    UniStr transit_password;
    bool transit_useAlwaysTunnelMedia = false;

    // Defaults of the addresses of the maker's servers. They lie under the
    // reserved ".invalid" domain, so that a default install contacts no
    // outside host until a real address is configured.
    static constexpr const char* kDefaultWhatsNewUrl = "https://update.vorlix.invalid/VorlixUpdate/whatsnew.html";
    static constexpr const char* kDefaultUpgradeUrl = "https://update.vorlix.invalid/VorlixUpdate/_update.php";
};

// Flags the application sends once after start-up, and the management
// server's permissions for them.
class UserSettingsParams {
public:
    UserSettingsParams() = default;
    UserSettingsParams(const UserSettingsParams& other) = default;
    UserSettingsParams& operator=(const UserSettingsParams& other) = default;
    virtual ~UserSettingsParams() = default;

    // "UserSettings@" and the record's address.
    UniStr toString() const;
    bool isValid() const { return true; }

    bool enableInstantMsg = false;
    bool enablePublishInstantMsg = false;
    bool enablePresence = false;
    bool enablePublishPresence = false;
    bool enableStandardInstantMsg = true;
    bool useEmbeddedInCallGui = false;
};
