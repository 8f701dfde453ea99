#pragma once

#include <cstdint>
#include <functional>
#include <mutex>

#include "engine/core/VorlixApplication.h"

class JSON_array;
class JSON_object;
class UniCmdLine;
class VorlixCoreJSON;

// The application object of the JSON front end: owns the core and turns
// every engine notification into a JSON event on the front end's pump.
// Operations run on the notifying component's thread and only build and
// queue an event.
class VorlixApplicationJSON : public VorlixApplication {
public:
    static constexpr const char* kConferencingPackage = "x-vorlix-conferencing";

    VorlixApplicationJSON(const char* name, VorlixCoreJSON* frontEnd);
    // Stops the core first, so that no notification arrives mid-destruction.
    ~VorlixApplicationJSON() override;

    void onCallEvent(int line, int event, int detail) override;
    void onRedirectRequest(int line, const UniStr& requestingParty, const UniStrArray& aliases, int value1,
                           int value2) override;
    void onEndpointEvent(int status, int subtype, int protocol, const UniIPAndPort* server,
                         const UniStr& verbose) override;
    void onCredentialsRequest(EndpointHandler* handler, const UniStr& realm) override;
    void onPXSCredentialsInvalid(int authKind, bool serverRequired, int errorReason,
                                 const UniStr& passwordRecoveryUrl, const UniStr& accountValidationUrl,
                                 const UniStr& onlineHelpUrl) override;
    void onPXSServerConnectionFailure(int authKind, bool serverRequired, int errorReason) override;
    void onPresEntry(const UniStr& entryId, int changeType) override;
    void onConferenceMetadata(int line, bool presentation, const UniStr& json) override;
    void onCallOnHold(int line, bool onHold) override;
    void onCameraPrivacyMode(int mode) override;
    void onMediaEncryption(int line, int medium, int directions, int suite) override;
    void onH239Stream(int line, bool shown) override;
    void onRecordingCall(int state, int line) override;
    void onInstantMessage(const UniStr& timestamp, const UniStr& source, const UniStr& destination,
                          const UniStr& contentType, const UniStr& message) override;
    // Takes the conferencing package only: raw events and relayed responses.
    bool onRawPublish(int endpointValue, const UniStr& eventType, const UniStr& body, int flag) override;

    // The remote party of a line as the call notification shows it; empty
    // texts while the line has no call controller to ask.
    virtual void getRemotePartyInfo(int line, JSON_object& info);
    // The presentation entry id the line's controller keeps; empty if none.
    virtual UniStr getPresentationEntryId(int line);

    // "STATE_INCOMING" ...; "unknown(0x%08x)" outside the table.
    static UniStr getCallEventText(int event);
    // "DISCONNECTED_BUSY" ...; empty for none; "unknown(0x%08x)" outside.
    static UniStr getCallEventDetailText(int detail);

    VorlixCoreJSON* getFrontEnd() const noexcept { return m_frontEnd; }

    // ---- audio, device, settings, update and recorded-call events
    void onMicSignalPower(int power) override;
    void onMicLevel(int level) override;
    void onMicMuted(bool muted) override;
    void onSpeakerMuted(bool muted) override;
    void onSpeakerLevel(int level) override;
    void onMicBoost(int level) override;
    void onMicLevelRange(int min, int max, int steps) override;
    void onSpeakerLevelRange(int min, int max, int steps) override;
    void onMicBoostRange(int min, int max, int steps) override;
    // One event per kind of device that changed, video once; bit 5 sends
    // the networks.
    void onDevicesChanged(int flags) override;
    void onCoreSettingsAvailable() override;
    void onCoreSettingsUpdated() override;
    void onUpdateProgress(int64_t downloadedOrStatus, int64_t total) override;
    void onUpdateReady(const UniStr& updateFilePath) override;
    // Nothing when the worker cannot be found.
    void onRecordedCallWorkerStatus(int workerId, int status, int64_t value, int64_t total) override;
    // The options present in the text, each {name: [parameters]} or, for
    // words before any option, the bare array.
    void onExternalCommandLine(const UniStr& commandLine) override;
    // Appends the options seen, in table order, in that form.
    static void appendCommandLine(const UniCmdLine& options, JSON_array& out);

    // What a recorded-call worker tells of itself: the recorded call it
    // works on and whether it transcodes (else it plays back).
    struct RecordedCallWorkerFacts {
        int64_t recordedCallId = 0;
        bool transcoding = false;
    };
    // Finds a running worker by id. The engine keeps no recorded-call
    // workers yet: the default finds none. Tests and the engine set it.
    using RecordedCallWorkerFinder = std::function<bool(int workerId, RecordedCallWorkerFacts& facts)>;
    void setRecordedCallWorkerFinder(RecordedCallWorkerFinder finder);
    // "Worker was aborted" ... for -5 to -1, else "N/A".
    static const char* getRecordedCallWorkerErrorText(int code);

    // ---- resources, relative to the resource archive: the slides, icons
    // and the on-hold sound are the engine's own names (VorlixApplication).
    // The front end's archive with a reference for the caller, or null.
    ArcHandler* getResourceArchive() override;

private:
    VorlixCoreJSON* m_frontEnd;
    std::mutex m_finderLock;
    RecordedCallWorkerFinder m_workerFinder;
};
