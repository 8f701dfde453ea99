#pragma once

#include <cstdint>
#include <memory>

#include "base/events/EvEventListener.h"
#include "base/core/UniRef.h"
#include "base/strings/UniStr.h"
#include "base/containers/UniStrArray.h"
#include "engine/core/EngineEvents.h"

class ArcHandler;
class EndpointHandler;
class FlManager;
class LineController;
class TlcCall;
class UniCmdLine;
class UniIPAndPort;
class UniLogger;
class UniTimer;
class VorlixCfgParams;
class VorlixCore;

// The object between the engine core and whatever front end drives it. It
// creates and owns the core, and it declares the notification interface
// through which the engine reports everything: every on... operation below
// is raised by an engine component, directly or through a forwarding
// operation of VorlixCore, on that component's own thread (a call's
// thread, an endpoint thread, the core's reporter thread, the device
// handler's thread, media threads). A front end derives from this class,
// turns each operation into its own event, and must accept calls from any
// of those threads. Once the core's shutdown has begun, the core forwards
// nothing any more: a derived class calls stop() in its own destructor, so
// that no notification reaches it while it is being taken apart.
//
// The base answers below are the engine's defaults: the resource names of
// the status slides, icons and sounds, and nothing for the notifications.
class VorlixApplication : public EvEventListener {
public:
    // Creates the core with this object as its application.
    explicit VorlixApplication(const char* name);
    VorlixApplication(const VorlixApplication&) = delete;
    VorlixApplication& operator=(const VorlixApplication&) = delete;
    // Stops the video flows, destroys the core (which shuts down first).
    ~VorlixApplication() override;

    // Passes the timers this object listens to on to onTimer.
    void onEvent(EvEvent* event) override;

    // Call operations of the front end; the base forwards them to the core.
    virtual int makeCall(int line, const UniStrAbstract& dialString, bool callerDisplayAbsent,
                         const UniStrAbstract& callerDisplay, const UniStrAbstract& calledDisplay,
                         const UniStrAbstract& context, const UniStrArray* channels);
    virtual int dropCall(int line, int appReason);
    virtual int answerCall(int line);

    // Resources of the status slides, icons and sounds.
    virtual UniStr getAudioOnlySlide() { return "slides/AudioOnly.bmp"; }
    virtual UniStr getNoWebcamSlide() { return "slides/NoWebcam.bmp"; }
    virtual UniStr getPrivacyModeSlide() { return "slides/PrivacyMode.bmp"; }
    virtual UniStr getCallStartSlide() { return "slides/CallStart.bmp"; }
    virtual UniStr getCallOnHoldSlide() { return "slides/CallOnHold.bmp"; }
    virtual UniStr getRecordingOverlaySlide() { return "slides/RecordingOverlay.bmp"; }
    virtual UniStr getTranscodingOverlaySlide() { return "slides/TranscodingOverlay.bmp"; }
    virtual UniStr getCPUIcon() { return "slides/hud_icon_cpu.bmp"; }
    virtual UniStr getPacketLossIcon() { return "slides/hud_icon_packetloss.bmp"; }
    virtual UniStr getEncryptedIcon() { return "slides/hud_icon_encrypted.bmp"; }
    virtual UniStr getOnHoldSound() { return "wav/onhold.wav"; }
    // The front end's resource archive with a reference; none in the base.
    virtual ArcHandler* getResourceArchive() { return nullptr; }

    // A call event of a line (codes in EngineEvents.h).
    virtual void onCallEvent(int line, int event, int detail) = 0;
    virtual void onRedirectRequest(int line, const UniStr& requestingParty, const UniStrArray& aliases, int value1,
                                   int value2);
    // A registration report (values in EngineEvents.h); server may be null.
    virtual void onEndpointEvent(int status, int subtype, int protocol, const UniIPAndPort* server,
                                 const UniStr& verbose) = 0;
    virtual void onCoreSettingsAvailable() {}
    virtual void onPresEntry(const UniStr& entryId, int changeType);
    virtual void onConferenceMetadata(int line, bool presentation, const UniStr& json);
    virtual void onCallOnHold(int line, bool onHold);
    virtual void onCameraPrivacyMode(int mode);
    virtual void onCredentialsRequest(EndpointHandler* handler, const UniStr& realm);
    virtual void onPXSCredentialsInvalid(int authKind, bool serverRequired, int errorReason,
                                         const UniStr& passwordRecoveryUrl, const UniStr& accountValidationUrl,
                                         const UniStr& onlineHelpUrl);
    virtual void onPXSServerConnectionFailure(int authKind, bool serverRequired, int errorReason);
    virtual void onTimer(UniTimer* timer);
    virtual void onShareTypeChanged(int line, int requestedType, bool active);
    virtual void onInstantMessage(const UniStr& timestamp, const UniStr& source, const UniStr& destination,
                                  const UniStr& contentType, const UniStr& message);
    // A PUBLISH of an event type the core does not handle; true when taken.
    virtual bool onRawPublish(int endpointValue, const UniStr& eventType, const UniStr& body, int flag);
    // Bytes downloaded, or 0 started, -1 completed, -2 failed, -3 stopped.
    virtual void onUpdateProgress(int64_t downloadedOrStatus, int64_t total);
    virtual void onMicSignalPower(int power);
    virtual void onMicLevel(int level);
    virtual void onMicMuted(bool muted);
    virtual void onSpeakerMuted(bool muted);
    virtual void onSpeakerLevel(int level);
    virtual void onMicBoost(int level);
    virtual void onMicLevelRange(int min, int max, int steps);
    virtual void onSpeakerLevelRange(int min, int max, int steps);
    virtual void onMicBoostRange(int min, int max, int steps);
    // directions: 1 receive, 2 send.
    virtual void onMediaEncryption(int line, int medium, int directions, int suite);
    // Flags of VorlixCore::onDeviceChange that remained set.
    virtual void onDevicesChanged(int flags);
    // status: 1 started, 2 progress, 3 stopped, 4 error, 5 completed.
    virtual void onRecordedCallWorkerStatus(int workerId, int status, int64_t value, int64_t total);
    virtual void onRecordingCall(int state, int line);
    virtual void onExternalCommandLine(const UniStr& commandLine);
    virtual void onCoreSettingsUpdated() {}
    virtual void onUpdateReady(const UniStr& updateFilePath);
    virtual void onH239Stream(int line, bool shown);
    // Screen zones of the primary call (see VorlixCore::notifyZEZAOpenLink).
    // Opening a link is the application's decision, after the user agrees.
    virtual void onZEZAOpenLink(int /*line*/, const UniStr& /*link*/) {}
    virtual void onZEZAZoneChanged(int /*line*/, int /*zoneId*/, bool /*on*/, double /*left*/, double /*top*/,
                                   double /*width*/, double /*height*/) {}
    virtual void onZEZAZoneDeleted(int /*line*/, int /*zoneId*/) {}
    // A digit (or other key) the far end of a call sent, by the way it came
    // (USER_INPUT_* of VorlixCore::notifyUserInput).
    virtual void onUserInput(int /*line*/, const UniStr& /*digits*/, int /*kind*/) {}

    // Reports that have no effect in the base.
    virtual void notifyTransferRequest(int line, TlcCall* call, const UniStr& destination,
                                       const UniStr& requestingParty);
    virtual void notifyCallConnected(int line, bool flag);
    virtual void notifyDecoderResolution(int line, int width, int height);
    virtual void notifyApplicationListChanged() {}

    // Every call event of the core arrives here: logged, the sharing of the
    // line ended or switched where the event calls for it, then passed on
    // to onCallEvent unless it concerns a sharing the line does not have.
    // Runs on the thread of the call that produced it. Not virtual.
    void handleCallEvent(int line, int event, int detail);

    // DEBUG "Core result mask %08x%08x" and, when not 0, one line per set
    // bit with its name.
    static void logCoreResult(uint64_t mask, UniLogger* logger);

    // The program's arguments: logged at DEBUG, the options "minimized" and
    // "caprgb" declared and read, the video flows "local_video" and
    // "remote_video" created. Always true.
    virtual bool parseCommandLine(int argc, const char* const* argv);
    bool isStartMinimized() const noexcept { return m_startMinimized; }
    bool isForceCaptureRGB() const noexcept { return m_forceCaptureRGB; }
    // The options of the last parseCommandLine, in table order; null
    // before it ran.
    const UniCmdLine* getCommandLine() const noexcept { return m_commandLine.get(); }
    // The video flows; null before parseCommandLine.
    FlManager* getLocalVideoFlow() const noexcept { return m_localVideoFlow; }
    FlManager* getRemoteVideoFlow() const noexcept { return m_remoteVideoFlow; }

    // ---- Presentation and video sharing. The per-line sharing state lives
    // in the line (which locks itself); these run on the JSON workers of
    // the presentation commands and take no lock of their own.

    // Share types of a line.
    enum ShareType { SHARE_TYPE_NONE = 0, SHARE_TYPE_VIDEOSHARE = 1, SHARE_TYPE_H239 = 2 };
    // "NONE", "VIDEOSHARE", "H239"; "?" otherwise.
    static const char* getShareTypeName(int type);
    // Starts or ends sharing of a type on a line, then tells the front end
    // (onShareTypeChanged). False when the line does not exist or the call
    // cannot carry the type (the line then shares nothing).
    bool setApplicationShareType(int line, int type, bool active);
    // SHARE_TYPE_NONE when the line does not exist.
    int getApplicationShareType(int line);
    // Switches the media manager's sharing of the line; with notify, the
    // change is reported as CALL_EVENT_VIDEOSHARING_TX(_END). False when
    // the switch failed.
    bool setStandardVideoSharing(int line, bool enable, bool notify);
    // Stores the window to share in the line and grabs it (or the screen).
    // With restriction, the window is grabbed only while the line shares.
    // False when the line does not exist.
    bool startSharingApplication(int line, bool fullscreen, const UniStr& windowId, bool restriction, bool option);
    // windowId is a hexadecimal window handle; grabbing stops unless
    // fullscreen or a handle is given.
    void activateVideoGrabbing(bool fullscreen, const UniStr& windowId, bool option);
    // Empty / false when the line does not exist.
    UniStr getSharedWindowId(int line);
    bool getSharingOption(int line);
    bool isH239Available(int line);
    bool hasH239Capability(int line);
    bool hasVideoCapability(int line);
    VorlixCfgParams getCfgParams() const;

    UniStr getName() const { return m_name; }
    VorlixCore* getCore() const noexcept { return m_core; }
    // Stops the video flows and shuts the core down; the core object stays
    // until this object is destroyed.
    void stop();

protected:
    UniLogger* m_logger;

private:
    UniRef<LineController> getLine(int line);
    // Ends the line's sharing after event (nothing when it shares nothing).
    void endSharing(int line, int event);

    UniStr m_name;
    VorlixCore* m_core;
    FlManager* m_localVideoFlow = nullptr;
    bool m_startMinimized = false;
    bool m_forceCaptureRGB = false;
    std::unique_ptr<UniCmdLine> m_commandLine;
    FlManager* m_remoteVideoFlow = nullptr;
};
