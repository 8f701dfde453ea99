#pragma once

#include <cstdint>

#include "base/system/UniFile.h"
#include "base/containers/UniMap.h"
#include "base/system/UniPath.h"
#include "base/strings/UniStr.h"
#include "engine/core/VorlixCoreResult.h"
#include "engine/platform/ProductInfo.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/devices/DeviceChangeListener.h"
#include "base/events/EvEventListener.h"
#include "base/events/EvEventProducer.h"
#include "base/threads/UniMutex.h"
#include "base/core/UniRef.h"
#include "base/containers/UniStrArray.h"
#include "engine/config/VorlixCfgParams.h"
#include "engine/core/VorlixCoreEv.h"

class AddressBook;
class ApplicationList;
class CallsLogger;
class JSON_object;
class UniBody;
class CallHandler;
class CallStatsMonitorListener;
class LinesManager;
class DeviceHandler;
class EndpointHandler;
class H323Forwarder;
class MediaManager;
class RecordedCall;
class RecordedCallList;
class RecordedCallWorker;
class TlcAliasList;
class TlcCall;
class UniIPAndPort;
class UniLogger;
class UniTimer;
class VAMHandler;
class VorlixHttpAPIServer;
class VorlixApplication;
class VorlixCfg;

// The engine's locks are taken in one order: docs/architecture.md, "Lock order".
//
// The engine's top object. It starts the engine in re-entrant stages
// (init), reports what is missing as a 64-bit result mask, runs its own
// events in posting order on its reporter thread "EvEventReporterAsync",
// reacts to device and network changes, forwards the engine's reports to
// its application object and shuts everything down in order (uninit).
//
// Once uninit has begun the core hands out no endpoint handler, ignores its
// own events and forwards no notification: every component that calls back
// during the shutdown must tolerate that.
//
// Threads: init and uninit run on whoever drives the start-up, never at
// the same time. Endpoint handlers are created, initialised and stopped
// only on the reporter thread; device changes arrive on the device
// handler's thread (with its lock held) and only post events for endpoint
// work; the application list is refreshed on a timer thread. The platform
// objects come from EnginePlatformFactory.
//
// It also knows where the engine keeps its files: every component asks it
// for a folder by path type or a file by file type instead of building
// paths itself. The folder names derive from the white-label product name,
// read at construction from an optional "whitelabel" file; because a user
// can write that file, a name that could leave the engine's folders ("..",
// a slash, an absolute form) is refused.
//
// Folders on Linux: Library, Documents (the runtime root), Temporary (a
// private folder below the root) and appdata are the special folders of
// UniPath; see OsInfo.
class VorlixCore : public DeviceChangeListener, public EvEventListener, public EvEventProducer {
public:
    // Path types of getPath.
    enum PathType {
        PATH_USER_SETTINGS = 0,
        PATH_USER_SETTINGS2 = 1,
        PATH_RESOURCES = 2,
        PATH_CFG = 4,
        PATH_CALLS_LOG = 5,
        PATH_RECORDINGS = 6,
        PATH_RECORDINGS2 = 7,
        PATH_UPDATES = 8,
        PATH_TEMP = 9,
        PATH_GUI_HISTORY = 10,
        PATH_CACHE = 11,
    };
    // File types of getFile and getFileName.
    enum FileType {
        FILE_PROV_CFG = 2,
        FILE_MAIN_CFG = 3,
        FILE_AEC_INI = 4,
        FILE_GUI_INI = 5,
        FILE_APP_INI = 6,
        FILE_STARTUP_FLAG = 7,
        FILE_ADDRESS_BOOK = 8,
        FILE_CALLS_LOG = 9,
        FILE_UPDATE = 10,
    };

    static constexpr const char* kWhiteLabelFile = "whitelabel";
    static constexpr const char* kVersion = "8.1.40";
    static constexpr const char* kBuild = "72191";

    // Builds a handler of a kind (EndpointHandler::KIND_*) for the core,
    // which owns the first reference; null when this build has none of
    // that kind.
    using EndpointHandlerFactory = std::function<EndpointHandler*(VorlixCore*, int kind)>;
    // The PXS provisioning of the configuration; 0 or CORE_RESULT_* bits.
    using Provisioning = std::function<uint64_t(VorlixCore*, VorlixCfg*)>;

    // Stages of init, one bit each in the stages-done set.
    enum Stage {
        STAGE_PATHS = 1,
        STAGE_START_FLAG = 2,
        STAGE_MACHINE = 3,
        STAGE_DEVICE = 4,
        STAGE_CONFIGURATION = 5,
        STAGE_SYSTEM = 6,
        STAGE_LINES = 8,
        STAGE_MEDIA = 10,
        STAGE_COMPLETION = 11,
    };
    // Flags of onDeviceChange.
    enum DeviceChange {
        DEVICE_CHANGE_AUDIO_CAPTURE = 0x1,
        DEVICE_CHANGE_AUDIO_PLAYBACK = 0x2,
        DEVICE_CHANGE_VIDEO_CAPTURE = 0x4,
        DEVICE_CHANGE_NETWORK = 0x20,
        DEVICE_CHANGE_FLASHER = 0x40,
    };
    // Port of the H.323 forwarder unless the product file gives
    // "h323ForwarderPort".
    static constexpr int kH323ForwarderPort = 1720;
    static constexpr int kAppListRefreshMs = 5000;
    static constexpr const char* kInvalidAppId = "InvalidAppId";

    // The core of an application object, which owns it; the product
    // description is read from the runtime root's product file.
    explicit VorlixCore(VorlixApplication* application);
    VorlixCore(VorlixApplication* application, const ProductInfo& product);
    // A core without an application (configuration tools): notifications
    // go nowhere.
    VorlixCore(const char* applicationName, const ProductInfo& product);
    VorlixCore(const VorlixCore&) = delete;
    VorlixCore& operator=(const VorlixCore&) = delete;
    // Runs uninit (nothing when it already ran).
    ~VorlixCore() override;

    // One initialisation pass; the result mask (0: fully initialised, and
    // every later pass returns 0 at once). Each stage runs until it
    // succeeds once; a pass after the application supplied user settings
    // or credentials resumes at the configuration stage. Never called
    // concurrently with itself or uninit.
    uint64_t init();
    // Orderly shutdown; idempotent.
    void uninit();
    uint64_t getResult() const noexcept { return m_result; }
    bool isStageDone(int stage) const noexcept { return (m_stagesDone >> stage) & 1u; }
    bool isStopping() const noexcept { return m_stopping.load(); }
    bool isStopped() const noexcept { return m_stopped.load(); }
    bool hasLastStartupFailed() const noexcept { return m_lastStartupFailed; }

    const char* getVersion() const { return kVersion; }
    const char* getBuild() const { return kBuild; }
    // The process id as decimal text.
    static UniStr getProcessId();
    static UniStr getOSDescription();
    // The product file's "appId", else "InvalidAppId".
    const UniStr& getApplicationId() const noexcept { return m_applicationId; }

    VorlixApplication* getApplication() const noexcept { return m_application; }
    // Null before the configuration stage and after uninit.
    VorlixCfg* getCfg() const noexcept { return m_cfg.get(); }
    MediaManager* getMediaManager() const noexcept { return m_mediaManager.get(); }
    DeviceHandler* getDeviceHandler() const noexcept { return m_deviceHandler; }
    // Lines exist once the lines stage ran; 0 before.
    int getNumLines() const;

    // A copy of the current configuration values; the defaults without a
    // configuration.
    VorlixCfgParams getCfgParams() const;
    UserSettingsParams getUserSettings() const;
    // False without a configuration.
    bool setUserSettings(const UserSettingsParams& settings);

    // Handlers with a reference for the caller; null when absent or while
    // stopping.
    EndpointHandler* getSIPEndpointHandler();
    EndpointHandler* getH323EndpointHandler();
    EndpointHandler* getRTSPEndpointHandler();
    EndpointHandler* getEndpointHandler(int kind);
    // Set before the first "init" event; the handler kinds of this build.
    void setEndpointHandlerFactory(EndpointHandlerFactory factory);
    // The PXS provisioning exchange, run by the configuration stage in PXS
    // mode and before a SIP re-initialisation; without one, PXS mode stops
    // with CORE_RESULT_ERR_PROV_SERVER_NOT_CONFIGURED. Set before init.
    void setProvisioning(Provisioning provisioning);
    // The port the running H.323 forwarder listens on; 0 when none runs.
    int getH323ForwarderPort() const;

    // ---- Calls: the lines, the call entry and the per-line queries
    // (VorlixCoreCalls.cpp). They run on JSON worker threads and take no
    // core lock: the lines and call controllers lock themselves. A line
    // without a call answers 0, false or an empty text.

    // How long a call waits for endpoint starts already posted (the SIP
    // endpoint comes up on the reporter thread after the start-up answers).
    static constexpr int kEndpointStartWaitMs = 10000;
    // Results of makeCall beyond the endpoint handler's own.
    enum MakeCallResult {
        MAKECALL_NO_ENDPOINT = 2,
        MAKECALL_OUTBOUND_DISABLED = 6,
        MAKECALL_NOT_REGISTERED = 7,
        // A control character in the dial string: it would reach a URI or
        // a header line, so the call is refused ("unknown" to the JSON API).
        MAKECALL_INVALID_DIAL_STRING = 9,
    };
    // The "callNotStarted" reason of a makeCall result; "unknown" otherwise.
    static const char* getMakeCallResultName(int code);
    // "APP_DROP_REASON_UNDEFINED" ...; "?" otherwise.
    static const char* getAppDropReasonName(int reason);

    // Null before the lines stage and after uninit.
    LinesManager* getLinesManager() const noexcept { return m_lines.get(); }
    // The line's primary / transferring controller, or null.
    UniRef<CallHandler> getCallHandler(int line);
    UniRef<CallHandler> getTransferringCallHandler(int line);
    bool hasActiveCall() const;
    int countActiveCalls() const;

    // Refuses a dial string holding control characters as makeCall does
    // (logged escaped, MAKECALL_INVALID_DIAL_STRING); for bytes no text can
    // carry, such as a decoded NUL.
    int refuseDialString(std::string_view dialString);
    // channels: the "channels" of the JSON command ("AUDIO", "VIDEO",
    // "PRESENTATION"), or null for no limits.
    int makeCall(int line, const UniStrAbstract& dialString, bool callerDisplayAbsent,
                 const UniStrAbstract& callerDisplay, const UniStrAbstract& calledDisplay,
                 const UniStrAbstract& context, const UniStrArray* channels);
    int dropCall(int line, int appReason);
    int answerCall(int line);
    int setCallOnHold(int line, bool on);
    bool isCallOnHold(int line);
    uint32_t getCallUptime(int line);
    int sendDTMF(int line, const UniStrAbstract& digits, int mode);
    int sendFECC(int line, int command, int start);
    int processDebugString(int line, const UniStrAbstract& text);

    UniStr getRemotePartyId(int line);
    UniStr getRemotePartyAlias(int line);
    UniStr getRemoteCallAlias(int line);
    UniStr getRemotePartyProductId(int line);
    UniStr getRemotePartyVersionId(int line);
    UniStr getRemotePartyIPAddress(int line);

    int getVideoOutState(int line);
    int getH239OutState(int line);
    bool isPresentationAllowed(int line);
    bool isH239Available(int line);
    bool hasH239Capability(int line);
    bool hasVideoCapability(int line);
    // Accepted and without effect.
    bool openH239Channel() { return true; }
    bool closeH239Channel() { return true; }
    void setVideoEncoderCaptureFormat(int line, bool useCameraFormat);
    void applyLineOutputSize(int line);

    // ---- Recording and recorded calls
    // The line's call controller's result; 0 without a call (WARN).
    int startRecordingCall(int line);
    // 1 when the line had a call.
    int stopRecordingCall(int line);
    // The worker id, or -1 for an unknown recording, or the worker's error
    // code when it does not start (playback also reports status 4).
    int startPlaybackRecordedCall(int recordedCallId);
    int startTranscodingRecordedCall(int recordedCallId, const UniStrAbstract& target);
    // -1 when the recording has no running worker.
    int getRecordedCallWorkerId(int recordedCallId);
    // The worker's stop result; 0 for an unknown worker.
    int stopRecordedCallWorker(int workerId);
    // With a reference; null once the core is released.
    UniRef<RecordedCallList> getRecordedCallList() const;
    UniRef<RecordedCallWorker> findRecordedCallWorker(int workerId);
    // ---- end of recording

    // A new recording (one reference for the caller) whose main file is
    // named after the local date and time ("%Y%m%d-%H%M%S-%q.rec") in the
    // recordings folder; nothing is written yet.
    RecordedCall* createRecordedCall();

    void setMicMuted(bool muted);
    bool isMicMuted() const;
    void setSpeakerMuted(bool muted);
    bool isSpeakerMuted() const;
    void setCameraPrivacyMode(int mode);
    int getCameraPrivacyMode() const;
    // (Re)initialise the microphone, speaker, notification sounds or camera
    // from the given values; false when the device could not be opened.
    bool applyAudioCaptureDevice(const VorlixCfgParams& params, bool allowFallback);
    bool applyAudioPlaybackDevice(const VorlixCfgParams& params, bool allowFallback);
    bool applyNotificationDevices(const VorlixCfgParams& params, bool allowFallback);
    bool applyVideoCaptureDevice(const VorlixCfgParams& params, bool allowFallback);

    // setParams of the configuration, then the screensaver rule; 0 or the
    // refusal code.
    int setCfgParams(const VorlixCfgParams& params, bool keepAudio, bool keepVideo, bool keepEndpoints);
    UniStrArray getLocalIPAddresses() const;
    UniStrArray getMACAddresses() const;
    UniStr getConfiguredMicDevice() const;
    UniStr getConfiguredSpeakerDevice() const;
    UniStr getLatestVersion() const;
    UniStr getMinRequiredVersion() const;

    // PXS credentials of "performAuthentication". The user name may carry
    // "_SRVIP_<IPv4>" and "_KA_<seconds>" after the name proper.
    void setPXSServer(const UniStrAbstract& server);
    void setPXSUsername(const UniStrAbstract& text);
    void setPXSPassword(const UniStrAbstract& password);
    UniStr getPXSServer() const;
    UniStr getPXSUsername() const;
    UniStr getPXSPassword() const;
    // The server address forced by "_SRVIP_" (empty: none) and the
    // keep-alive of "_KA_" (-1: none).
    UniStr getPXSForcedServerAddress() const;
    int getPXSKeepAlive() const;
    bool isPXSMode() const { return m_product.mode() == ProductInfo::MODE_PROVISIONED; }
    // Set by provisioning when the PXS is of version 3 or later.
    bool isPXSv3Server() const noexcept { return m_pxsV3Server.load(); }
    void setPXSv3Server(bool v3) noexcept { m_pxsV3Server.store(v3); }
    bool isServerSideHistoryEnabled() const;
    bool isCarrierEdition();
    bool isSoftwareDecoderEnabled();
    bool isSoftwareEncoderEnabled();
    const char* getOperatingSystemPlatform() const { return "UNKNOWN"; }
    UniStr getMinSupportedOS() const { return UniStr(); }
    // The one call-statistics listener, kept with a reference.
    void setCallStatsListener(CallStatsMonitorListener* listener);
    UniRef<CallStatsMonitorListener> getCallStatsListener() const;
    // Whether outbound calls may be made only to the permitted destination
    // by its "@domain" (a property of the installation).
    void setOutboundDomainMatching(bool allowed) noexcept { m_outboundDomainMatching = allowed; }
    // ---- end of calls

    // ---- The address book and the calls log (VorlixCoreStores.cpp): created
    // with the core, released by uninit; null afterwards.
    UniRef<AddressBook> getAddressBook() const;
    UniRef<CallsLogger> getCallsLogger() const;
    // ---- end of stores

    // ---- Translation table: the texts of the engine's own screens, in the
    // order they were first put (a put replaces the value of its key). The
    // table locks itself; lock it around a walk over its pairs.
    UniMapStrStr& getTranslations() noexcept { return m_translations; }
    // ---- end of translation table

    // ---- Local HTTP API and SNMP of the broadcast mode (VorlixCoreHttpAPI.cpp)
    //
    // The local HTTP API server, shared with the caller; null outside the
    // broadcast mode, before the configuration checks ran and after uninit.
    std::shared_ptr<VorlixHttpAPIServer> getHttpAPIServer() const;
    // A registration report of an endpoint handler for the SNMP manager:
    // type is the endpoint's signalling protocol (1 H.323, 3 SIP; 0 without
    // endpoint), status its TlcRegStatus. Nothing without the server.
    void reportEndpointStatus(int endpointType, int regStatus);
    // ---- end of local HTTP API
    // Hands a PUBLISH to the SIP endpoint; false, sending nothing, while
    // stopping or without a SIP endpoint.
    bool sendPublish(const UniStr& destination, const UniStr& eventPackage, const UniStr& contentType,
                     const UniStr& body);

    // ---- PUBLISH events and instant messages (VorlixCorePublish.cpp)
    //
    // Every incoming PUBLISH an endpoint handler hears (endpoint thread).
    // The engine's own packages change the address book and the calls log,
    // reach the application as instant messages or reset the SIP
    // registration; any other package goes to the application's
    // onRawPublish with endpointValue and flag unchanged. Always true.
    virtual bool onPublish(int endpointValue, const UniStr& eventType, const UniBody& body, int flag);
    // "contact:<key>" of a local contact as its SIP address, with the
    // domain of the configured alias for a bare user; any other
    // destination unchanged.
    UniStr resolveContactAddress(const UniStr& destination);
    // The message as an "x-vorlix-im" PUBLISH to the resolved destination;
    // the result of sendPublish.
    bool sendInstantMessage(const UniStr& destination, const UniStr& message);
    // A connection reset arrived during a call and waits for its end.
    bool isConnectionResetPending() const noexcept { return m_connectionResetPending.load(); }
    // ---- end of PUBLISH events

    // Core events. Queues the event for the reporter thread and returns 1;
    // any thread, never blocks on the handling.
    virtual int postEvent(int code, const UniStrAbstract& text);
    int postEvent(int code, const char* text);
    // Code 16 for the handler that asked: the text is "failed" unless valid.
    int postCredentials(EndpointHandler* handler, bool valid, const UniStrAbstract& user,
                        const UniStrAbstract& password);
    // Core events on the reporter thread; the application list timer's
    // events on a timer thread.
    void onEvent(EvEvent* event) override;
    int getEventCount() override { return 1; }
    EvEventDescriptor* getEventDescriptor(int index) override { return index == 0 ? &m_eventDesc : nullptr; }

    // Called by the device handler on its own thread with its lock held.
    void onDeviceChange(int flags) override;
    // The device of a kind to use after a change of the available ones;
    // true when chosen differs from the current device (chosen empty: no
    // device is left).
    bool selectFallbackDevice(const char* kind, const UniStr& selected, const UniStr& current,
                              const UniStrArray& available, UniStr& chosen);

    // What a network change does, decided before anything is posted.
    struct NetworkChange {
        enum Kind { BECAME_VALID, BECAME_INVALID, STILL_VALID, NEW_ADDRESS, STILL_INVALID };
        Kind kind;
        std::vector<int> events;
    };
    static NetworkChange planNetworkChange(bool wasValid, bool valid, const UniStr& previous, const UniStr& current);

    // The shareable applications with a reference, created (with its
    // "Refresh App List" timer, restarted) when create is set; null when
    // the configuration does not allow video sharing.
    ApplicationList* getApplicationList(bool create);
    // Drops the list and stops its timer; false when there was none; true
    // and nothing done while stopping.
    bool releaseApplicationList();
    // The timer of the list, for who must pace it; null before the list.
    UniTimer* getApplicationListTimer();
    // Announces the entries that changed since the last publication.
    void publishPresEntries(ApplicationList* list);

    // Forwarding of reports to the application; nothing once stopping.
    // A call event of a call controller: media manager, then notifyCallEvent.
    void onCallEvent(int line, int event, int detail, TlcCall* call, TlcCall* otherCall);
    void notifyCallEvent(int line, int event, int detail);
    void notifyCallOnHold(int line, bool onHold);
    void notifyEndpointEvent(int status, int subtype, int protocol, const UniIPAndPort* server,
                             const UniStr& verbose);
    void notifyRedirectRequest(int line, const UniStr& requestingParty, const TlcAliasList* aliases, int value1,
                               int value2);
    void notifyMediaEncryption(int line, int medium, int directions, int suite, int value);
    void notifyTransferRequest(int line, TlcCall* call, const UniStr& destination, const UniStr& requestingParty);
    void notifyVideoDecoderResolution(int line, int width, int height);
    void notifyH239DecoderResolution(int line, int width, int height);
    // The screen zones of a primary call: a link to open (already checked
    // by the controller), a zone as fractions of the picture, a zone gone.
    void notifyZEZAOpenLink(int line, const UniStr& link);
    void notifyZEZAZoneChanged(int line, int zoneId, bool on, double left, double top, double width, double height);
    void notifyZEZAZoneDeleted(int line, int zoneId);
    // What the far end of a call keyed: telephone events in the audio
    // (RFC 4733), tones in the audio, or digits in SIP INFO requests.
    enum { USER_INPUT_RTP_EVENT = 1, USER_INPUT_IN_BAND = 2, USER_INPUT_SIGNALLING = 3 };
    static const char* userInputKindName(int kind);
    void notifyUserInput(int line, const UniStr& digits, int kind);
    // Screensaver on without a call, else as "disableScreensaver" says.
    void applyScreensaverRule();
    // Whether call debug commands are taken (true after construction).
    void setDebugStringsEnabled(bool enabled) noexcept { m_debugStringsEnabled = enabled; }
    bool isDebugStringsEnabled() const noexcept { return m_debugStringsEnabled; }

    const UniStr& getApplicationName() const { return m_appName; }
    const ProductInfo& getProductInfo() const { return m_product; }

    // The folder of a path type (not created); empty and an ERROR line for
    // an unknown type.
    UniPath getPath(int pathType) const;
    // The file of a file type (not created); empty for an unknown type.
    UniFile getFile(int fileType) const;
    UniStr getFileName(int fileType) const;

    // Sets the white-label defaults, then reads the "whitelabel" file from
    // the Documents folder, else from appdata. True when a file parsed.
    bool loadWhiteLabel();
    // Each reloads the white label when its own text is empty.
    UniStr getWhiteLabelCompanyName();
    UniStr getWhiteLabelProductName();
    UniStr getWhiteLabelSkinProductName();
    UniStr getWhiteLabelSkinName();

    // Creates the missing folders and empty files of a first start; the
    // CORE_RESULT_ERR_* bits of what failed or is missing.
    uint64_t createPathsAndFiles();
    // Deletes the start flag file when it exists; false when that fails.
    bool deleteStartupFlagFile();

    // What the configuration store asks of the rest of the engine when new
    // settings are applied. The store calls them after it has replaced its
    // record, without its lock held.
    //
    // Re-initialises audio capture, playback and the notification devices.
    virtual void reinitAudioDevices(const VorlixCfgParams& params);
    // Re-initialises video capture; false when the camera could not be
    // opened.
    virtual bool reinitVideoCapture(const VorlixCfgParams& params);
    // Hands the camera's current capture format to every line's video path.
    virtual void passCaptureFormatToLines();
    // Lets the media manager pick a capture format for the largest size.
    virtual void selectCaptureFormat(int width, int height, int nsPerFrame);
    // Gives the live endpoint handlers of the kinds (1 SIP, 2 H.323, 8 RTSP)
    // new receive and send rates.
    virtual void setEndpointRates(int kinds, int rateDL, int rateUL);

    // ---- Operator services: PXS provisioning, video mail, software update ----
    //
    // The provisioning exchange of the configuration store (the default of
    // setProvisioning); 0 or the CORE_RESULT_ERR_PROV_* bit.
    uint64_t performPXSProvisioning(bool useRedirectServer);
    // The video-mail poller; null unless "enableVAM" made one.
    VAMHandler* getVAMHandler() const noexcept { return m_vamHandler.load(); }
    // The poller's unread count; passed on unless stopping.
    virtual void onVAMUnreadCount(uint32_t count);
    uint32_t getVAMUnreadCount() const noexcept { return m_vamUnread.load(); }
    // The PXS user-agent API version the server advertises (0 for v1.0).
    int getClientApiVersion() const;
    // Whether H.264 can be decoded and encoded in software here (libavcodec
    // and x264 are linked into every build).
    virtual bool isH264SoftwareDecoderAvailable() const { return true; }
    virtual bool isH264SoftwareEncoderAvailable() const { return true; }
    // The update download's reports; nothing once stopping.
    virtual void notifyUpdateProgress(int64_t downloadedOrStatus, int64_t total);
    virtual void notifyUpdateReady(const UniStr& path);

private:
    // The update check and the video-mail poller of the configuration
    // checks stage; r gets the update bit.
    void runOperatorChecks(uint64_t& r);
    void stopOperatorServices();
    std::atomic<VAMHandler*> m_vamHandler{nullptr};
    std::atomic<uint32_t> m_vamUnread{0};

    uint64_t createFolder(int pathType, const char* name, const char* creating, const char* failure,
                          bool always = false);
    uint64_t createEmptyFile(int fileType, const char* name, const char* creating, const char* failure);
    // A white-label value that names nothing outside the engine's folders.
    bool acceptWhiteLabel(const char* key, const UniStr& value);
    // A copy of the white-label field, reloading the file first when empty.
    UniStr whiteLabel(const UniStr& field);

    VorlixCore(VorlixApplication* application, const char* applicationName, const ProductInfo& product);
    void mark(int stage) noexcept { m_stagesDone |= 1u << stage; }
    void checkStartupFlag(uint64_t& r);
    void checkDevice();
    uint64_t selectConfigurationMode();
    void checkCPU();
    void initMedia(uint64_t& r);
    // Stops, then initialises the stored handler of a kind, or creates and
    // initialises a new one.
    void initEndpointHandler(int kind, const UniStr& params);
    void uninitEndpointHandler(int kind);
    EndpointHandler*& handlerSlot(int kind);
    void startH323Forwarder(const VorlixCfgParams& params);
    void stopH323Forwarder();
    void onNetworkChange(int& flags);
    void onTimerEvent(EvEvent* event);
    void publishDeviceHandler();
    void withdrawDeviceHandler();

    VorlixCoreEvDesc m_eventDesc;
    VorlixApplication* m_application;
    UniStr m_build;
    uint64_t m_result = CORE_RESULT_CORE_NOT_INITIALIZED;
    uint32_t m_stagesDone = 0;
    bool m_lastStartupFailed = false;
    DeviceHandler* m_deviceHandler = nullptr;
    std::unique_ptr<MediaManager> m_mediaManager;
    // Guards the application list, its timer and the published entries.
    mutable UniMutex m_lock;
    ApplicationList* m_appList = nullptr;
    UniTimer* m_appListTimer = nullptr;
    std::map<std::string, std::string> m_presEntries;
    std::unique_ptr<VorlixCfg> m_cfg;
    // Guards the handler pointers, which the reporter thread sets and any
    // thread reads.
    mutable std::mutex m_handlerLock;
    EndpointHandler* m_sipHandler = nullptr;
    EndpointHandler* m_h323Handler = nullptr;
    EndpointHandler* m_rtspHandler = nullptr;
    EndpointHandler* m_emuHandler = nullptr;
    // Endpoint starts posted and not yet over: each start event holds a
    // token that counts down when the event goes, handled or dropped.
    struct EndpointStarts {
        std::mutex lock;
        std::condition_variable over;
        int pending = 0;
    };
    std::shared_ptr<EndpointStarts> m_endpointStarts = std::make_shared<EndpointStarts>();
    // False when starts are still pending after ms. The reporter thread
    // does not wait: it would wait for itself.
    bool waitForEndpointStarts(int ms);
    EndpointHandlerFactory m_handlerFactory;
    Provisioning m_provisioning;
    H323Forwarder* m_h323Forwarder = nullptr;
    // Only ever goes from false to true.
    std::atomic<bool> m_stopping{false};
    std::atomic<bool> m_stopped{false};
    bool m_localAddressValid = false;
    UniStr m_applicationId;
    bool m_debugStringsEnabled = true;
    UniStr m_appName;
    ProductInfo m_product;
    UniStr m_companyName;
    UniStr m_productName;
    UniStr m_skinProductName;
    UniStr m_skinName;
    UniLogger* m_logger;

    // ---- Calls
    std::unique_ptr<LinesManager> m_lines;
    // The stores, swapped out by uninit under their own lock.
    void createStores();
    void releaseStores();
    mutable std::mutex m_storesLock;
    UniRef<AddressBook> m_addressBook;
    UniRef<CallsLogger> m_callsLogger;
    std::atomic<bool> m_pxsV3Server{false};
    std::atomic<bool> m_outboundDomainMatching{false};
    // Guards the PXS credentials and the statistics listener.
    mutable std::mutex m_callsLock;
    UniStr m_pxsServer, m_pxsUsername, m_pxsPassword, m_pxsForcedServer;
    int m_pxsKeepAlive = -1;
    UniRef<CallStatsMonitorListener> m_callStatsListener;
    // ---- end of calls

    // ---- Recorded calls
    int startRecordedCallWorker(int recordedCallId, bool transcoding, const UniStrAbstract& target);
    void releaseRecordedCalls();
    mutable std::mutex m_recordingsLock;
    UniRef<RecordedCallList> m_recordedCalls;
    // Running workers by the id of their recording.
    std::vector<std::pair<int, UniRef<RecordedCallWorker>>> m_recordedCallWorkers;
    // ---- end of recorded calls

    // ---- PUBLISH events
    void onContactsPublish(const JSON_object& body);
    void onInstantMessagePublish(const JSON_object& body);
    void onCallHistoryPublish(const JSON_object& body);
    void onResetConnectionPublish();
    // Every registration client of the SIP endpoint to UNREGISTERED with
    // the PXS connection-reset reason, which re-registers it.
    void resetSIPConnection();
    // Set on the endpoint thread, cleared by a call's end and by init.
    std::atomic<bool> m_connectionResetPending{false};
    // ---- end of PUBLISH events

    // ---- Local HTTP API
    void startHttpAPIServer();
    void stopHttpAPIServer();
    // The SNMP call trap of a CONNECTED or DISCONNECTED line event.
    void sendCallTrap(int event, int detail, TlcCall* call);
    mutable std::mutex m_httpApiLock;
    std::shared_ptr<VorlixHttpAPIServer> m_httpApi;
    // ---- end of local HTTP API

    UniMapStrStr m_translations{true};
};
