#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/threads/UniMutex.h"
#include "base/strings/UniStr.h"
#include "base/containers/UniStrArray.h"
#include "engine/config/VorlixCfgParams.h"
#include "engine/platform/ProductInfo.h"
#include "net/uri/Url.h"

#include <atomic>
#include <memory>
#include <mutex>

class AuthCertificate;
class ClusterProbe;
class HttpAction;
class HttpActionResult;
class UniConfigSections;
class VorlixUpdate;
class UniLogger;
class VorlixCore;

// What applying a candidate record means, decided before anything is
// touched: the refusal code, or the devices to re-initialise, the endpoint
// kinds that get new rates and the core events to post, in order.
struct CfgApplyPlan {
    // 0 applied; 11 a call rate changed; else 1 (SIP or the tunnel) + 2
    // (H.323) + 8 (RTSP): endpoints that would need a re-initialisation the
    // caller did not allow.
    int result = 0;
    int32_t changes = 0;
    bool reinitAudio = false;
    bool reinitVideo = false;
    // No fixed capture mode and the largest size changed: pick a format.
    bool reselectCamera = false;
    int rateKinds = 0;  // 1 SIP, 2 H.323, 8 RTSP
    std::vector<int> events;  // core event codes
};

// The engine's configuration store: the defaults record (built-in values
// and provisioning data) and the current record (the defaults overlaid with
// the user configuration file and the application's changes). Every other
// part reads a copy of the current record (getParams) and changes settings
// only through setParams.
//
// The user configuration file is "<product>.ini" in the configuration
// folder: one section named after the application in upper case, booleans
// as "1"/"0", "http_pwd" and "transit_pwd" in Base64 and the other
// passwords as plain text; the file is saved atomically with mode 0600,
// which is what protects them. Keys the store does not know stay in the
// file. No password reaches a log line.
//
// One recursive lock guards the records, the user settings, the applied
// device names, the local address list and the redirect target; the
// operations may call one another. The file itself is opened per call
// without the lock.
class VorlixCfg {
public:
    static constexpr const char* kLoopbackAddress = "127.0.0.1";
    static constexpr const char* kAnyAddress = "0.0.0.0";

    // Takes the file path and section from the core and the mode, the
    // supported classes and formats from the product description; outside
    // provisioned mode the defaults are applied at once.
    VorlixCfg(VorlixCore* core, const ProductInfo& product);
    VorlixCfg(const VorlixCfg&) = delete;
    VorlixCfg& operator=(const VorlixCfg&) = delete;
    virtual ~VorlixCfg();

    // Reads the file over the current record, normalises it and chooses the
    // local address. False (record unchanged) when the file cannot be
    // opened or parsed, or, with requireSection, has no section of ours: a
    // reload of such a file would turn every setting into its default.
    bool readUserConfig(bool requireSection = false);
    // Writes every key from the current record; false when the file cannot
    // be opened or parsed, or the save fails.
    bool writeUserConfig();
    bool isUserConfigValid() const;
    // Normalises the defaults record and makes it the current record.
    void applyDefaults();
    VorlixCfgParams getParams() const;
    VorlixCfgParams getDefaultParams() const;
    // For provisioning, which fills the defaults record before applyDefaults.
    void setDefaultParams(const VorlixCfgParams& params);
    // Stores the PXS server the user typed, in the file as "lastUserPXS"
    // (removed when empty).
    void setLastUser(const UniStr& server);
    UniStr getLastUser() const;
    // ipNAT as a host-order IPv4 address; 0 when it is not one.
    uint32_t getNatAddress() const;
    int getNumberOfLines() const { return m_numberOfLines; }
    void setNumberOfLines(int n) { m_numberOfLines = n; }
    const UniStr& getFilePath() const { return m_filePath; }
    const UniStr& getSection() const { return m_section; }
    const ProductInfo& getProductInfo() const { return m_product; }
    bool isProvisioned() const { return m_product.mode() == ProductInfo::MODE_PROVISIONED; }

    // Applies a candidate record unless it would re-initialise what the
    // keep flags protect; 0 or the refusal code of CfgApplyPlan. Called on
    // the JSON worker thread; the core events are only posted here.
    int setParams(const VorlixCfgParams& candidate, bool keepAudio, bool keepVideo, bool keepEndpoints);
    // The decision of setParams for a normalised candidate, without effects.
    static CfgApplyPlan planParams(const VorlixCfgParams& current, const VorlixCfgParams& candidate,
                                   bool keepAudio, bool keepVideo, bool keepEndpoints);

    // Chooses the local address, stores it in ipLocal and returns it; empty
    // when no protocol is in use or nothing was found (ipLocal kept).
    UniStr GuessLocalAddress();
    // The fall-back choice: the first address whose first octet is not 0,
    // else the last one; empty for an empty list.
    static UniStr firstAvailableAddress(const UniStrArray& addresses);
    bool isLocalAddressPresent() const;
    bool isLocalAddress(const UniStr& address) const;
    // Re-reads the interfaces; the previous and the new ipLocal; whether the
    // new one is a local address.
    bool refreshLocalAddresses(UniStr& previous, UniStr& current);
    UniStrArray getLocalAddresses() const;
    // 0, or CORE_RESULT_ERR_MISSING_MANDATORY_CFG when no signalling stack
    // is usable; switches off the stacks that are not configured.
    uint64_t checkStacks();

    bool setUserSettings(const UserSettingsParams& settings);
    UserSettingsParams getUserSettings() const;
    bool hasUserSettings() const;

    // What the media manager actually opened (empty when it failed).
    void setAppliedMicDevice(const UniStr& name);
    void setAppliedAecAlgorithm(const UniStr& name);
    void setAppliedSpeakerDevice(const UniStr& name);
    void setAppliedRingNotifications(const UniStr& text);
    void setAppliedCameraDevice(const UniStr& name);
    UniStr getAppliedMicDevice() const;
    UniStr getAppliedAecAlgorithm() const;
    UniStr getAppliedSpeakerDevice() const;
    UniStr getAppliedRingNotifications() const;
    UniStr getAppliedCameraDevice() const;
    // The configured devices of the current record.
    UniStr getMicDevice() const;
    UniStr getSpeakerDevice() const;

    // Registration redirect target set by the SIP endpoint handler.
    void setRedirect(const UniStr& host, int port);
    UniStr getRedirectHost() const;
    int getRedirectPort() const;

    UniStr getCfgAccessPassword() const;
    void setCfgAccessPassword(const UniStr& password);

    void logAutostart();
    void endStartup();

    // Data of the management server that the JSON API reports.
    struct ServerData {
        UniStr helpButtonUrl, bannerUrl, bannerConfig, mobileBannerUrl, mobileBannerConfig;
        UniStr customUrl1, customUrl2, customUrl3, operatorNumber;
        UniStr bandwidthTestDestination;
        UniStr serverVersion;
        bool serverAddressBook = false, serverCallHistory = false, serverCallControl = false;
        UniStr token;
        int32_t signalingKeepAliveTimeout = 15;
        int32_t mediaUdpTimeout = 15;
        int32_t udpKeepAliveInterval = 0;
    };
    ServerData getServerData() const;
    void setServerData(const ServerData& data);

    // Answer of the update check.
    struct UpdateInfo {
        UniStr latestVersion, latestBuild, minimumVersion;
        Url fileUrl;
    };
    UpdateInfo getUpdateInfo() const;
    void setUpdateInfo(const UpdateInfo& info);

    // ---- Provisioning by the operator's management server (PXS) ----
    //
    // Every request goes over verified TLS: the chain (system store or the
    // product's CA file), the name the address came from, and the product's
    // pinned PXS certificate on top; without that certificate nothing is
    // sent. No answer or URL with its query reaches a log unredacted.

    // Reads a provisioning answer into the defaults record and the store,
    // then applies the platform limits. Called under the provisioning
    // exchange, before applyDefaults. True.
    bool applyProvisioningData(const HttpActionResult& answer);
    // The three instant-message and presence permissions of the answer.
    void applyUserSettingsPermissions(const HttpActionResult& answer);
    // The whole exchange; 0 or the CORE_RESULT_ERR_PROV_* bit of the
    // failure. Blocks the caller for the requests' time-outs.
    uint64_t performPXSProvisioning(bool useRedirectServer);
    // A new token from the current server; false when none came.
    bool refreshPXSToken();
    // Frames a user-agent API request; false with the error text set when
    // the PXS certificate is missing.
    bool preparePXSApiRequest(const char* apiName, HttpAction& action, UniStr& error);
    // Sends it; the answer is copied to answer. False with the error text.
    bool sendPXSApiRequest(HttpAction& action, UniStr& index, HttpActionResult& answer, UniStr& error);
    // Whether reported is below required, missing parts counting as 0.
    static bool isVersionLower(const UniStr& required, const UniStr& reported);
    // "IOS_IPAD" for an iPad model, else "IOS_IPHONE" (a WARN for a model
    // that is neither).
    UniStr getPlatformWord() const;

    void setPXSCredentials(const UniStr& login, const UniStr& password);
    UniStr getPXSLogin() const;
    void setForcedServerAddress(const UniStr& address);
    UniStr getCurrentPXSServer() const;
    UniStr getRegisterURL() const;
    UniStr getPasswordRecoveryURL() const;
    UniStr getProvisioningError() const;
    void setProvisioningError(const UniStr& text);
    Url getUserAgentApiUrl() const;
    bool isPXSVersion3() const { return m_pxsVersion3.load(); }
    UniStr getToken() const;
    // The product's pinned PXS certificate with a reference for the caller,
    // or null when the product names none or it cannot be read.
    AuthCertificate* getPXSCertificate() const;
    // Puts the certificate, the peer name and the product's CA file on an
    // action; false (nothing set) without certificate.
    bool setupPXSRequest(HttpAction& action, const UniStr& peerName) const;
    // The cluster probe of PXS mode, created on first use.
    ClusterProbe* getClusterProbe();

    // ---- Software update ----
    // 0, CORE_RESULT_ERR_UPDATE_FORCED or CORE_RESULT_ERR_UPDATE_CONDITIONAL.
    uint64_t checkForUpdate();
    // Starts a new download of the update file; false when it cannot start.
    bool performUpdate();
    // Stops the running download; 0 when there is none, else 1.
    int stopUpdate();
    UniStr getVersionToSkip() const;
    void setVersionToSkip(const UniStr& version);

private:
    void applyPlatformLimits(VorlixCfgParams& d) const;
    // The exchange's steps 5 and 6: addresses and their peer names.
    struct Target {
        UniStr address;
        UniStr peerName;
    };
    uint64_t collectTargets(const UniStrArray& names, bool userDefined, std::vector<Target>& out);
    UniStr bestLocalAddress(const UniStrArray& names, const UniStrArray& localIPs);
    Url pxsUrl(const UniStr& host, const char* path) const;
    static void logAnswer(UniLogger* logger, const char* prefix, const HttpActionResult& answer);

    // A copy of a member taken under the lock, and a locked assignment.
    template <class T>
    T locked(const T& member) const {
        UniLockGuard<UniMutex> g(m_lock);
        return member;
    }
    template <class T>
    void setLocked(T& member, const T& value) {
        UniLockGuard<UniMutex> g(m_lock);
        member = value;
    }
    void readInto(const UniConfigSections& file, VorlixCfgParams& p, UniStr& accessPassword) const;
    void writeFrom(UniConfigSections& file, const VorlixCfgParams& p, const UniStr& accessPassword) const;
    // The interfaces' addresses, or only the loopback address when the
    // product runs on loopback.
    UniStrArray readLocalAddresses() const;
    void logLocalAddresses();

    UniLogger* m_logger;
    VorlixCore* m_core;
    ProductInfo m_product;
    UniStr m_filePath;
    UniStr m_section;
    UpdateInfo m_update;
    int m_numberOfLines = 1;
    VorlixCfgParams m_defaults;
    VorlixCfgParams m_current;
    UniStr m_appliedMic, m_appliedAec, m_appliedSpeaker, m_appliedRing, m_appliedCamera;
    bool m_userSettingsReceived = false;
    UserSettingsParams m_userSettings;
    mutable UniMutex m_lock;
    UniStrArray m_localAddresses;
    ServerData m_server;
    UniStr m_lastPXSServer;
    UniStr m_redirectHost;
    int m_redirectPort = 0;
    UniStr m_cfgAccessPassword;

    // Provisioning state; the provisioning lock guards the current server,
    // the token and the user-agent API address.
    mutable UniMutex m_provisioningLock;
    UniStr m_currentPXSServer;
    UniStr m_currentPXSName;  // the name the current server's address came from
    UniStr m_pxsLogin, m_pxsPassword;
    UniStr m_forcedServerAddress;
    UniStr m_registerURL, m_passwordRecoveryURL;
    UniStr m_provisioningError;
    Url m_userAgentApiUrl;
    std::atomic<bool> m_pxsVersion3{false};
    std::unique_ptr<ClusterProbe> m_clusterProbe;
    std::mutex m_clusterProbeLock;
    // The running download; replaced by the next performUpdate.
    std::mutex m_updateLock;
    VorlixUpdate* m_updateDownload = nullptr;
};
