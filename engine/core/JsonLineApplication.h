#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <initializer_list>
#include <string>
#include <variant>

#include "engine/core/VorlixApplication.h"

class JSON_object;

// An application object that writes every notification of the engine as
// one JSON line: {"op": the operation's name, then its arguments under
// their names}. Call events and details also carry their names
// ("eventName", "detailName"); an absent server address is null. Lines
// are handed to the sink one at a time, in the order the notifications
// arrived, whatever thread raised them.
//
// It serves as the observer of the engine's tests and as the base of a
// console front end. Example line:
//   {"op":"onCallEvent","line":0,"event":6,"eventName":"CALL_EVENT_STATE_CONNECTED",
//    "detail":0,"detailName":"CALL_EVENT_DETAIL_UNKNOWN"}
class JsonLineApplication : public VorlixApplication {
public:
    using Sink = std::function<void(const std::string& line)>;

    JsonLineApplication(const char* name, Sink sink);
    // Stops the core first, so that no notification arrives while this
    // object is being taken apart.
    ~JsonLineApplication() override;

    void onCallEvent(int line, int event, int detail) override;
    void onRedirectRequest(int line, const UniStr& requestingParty, const UniStrArray& aliases, int value1,
                           int value2) override;
    void onEndpointEvent(int status, int subtype, int protocol, const UniIPAndPort* server,
                         const UniStr& verbose) override;
    void onCoreSettingsAvailable() override;
    void onPresEntry(const UniStr& entryId, int changeType) override;
    void onConferenceMetadata(int line, bool presentation, const UniStr& json) override;
    void onCallOnHold(int line, bool onHold) override;
    void onCameraPrivacyMode(int mode) override;
    void onCredentialsRequest(EndpointHandler* handler, const UniStr& realm) override;
    void onPXSCredentialsInvalid(int authKind, bool serverRequired, int errorReason,
                                 const UniStr& passwordRecoveryUrl, const UniStr& accountValidationUrl,
                                 const UniStr& onlineHelpUrl) override;
    void onPXSServerConnectionFailure(int authKind, bool serverRequired, int errorReason) override;
    void onTimer(UniTimer* timer) override;
    void onShareTypeChanged(int line, int requestedType, bool active) override;
    void onInstantMessage(const UniStr& timestamp, const UniStr& source, const UniStr& destination,
                          const UniStr& contentType, const UniStr& message) override;
    bool onRawPublish(int endpointValue, const UniStr& eventType, const UniStr& body, int flag) override;
    void onUpdateProgress(int64_t downloadedOrStatus, int64_t total) override;
    void onMicSignalPower(int power) override;
    void onMicLevel(int level) override;
    void onMicMuted(bool muted) override;
    void onSpeakerMuted(bool muted) override;
    void onSpeakerLevel(int level) override;
    void onMicBoost(int level) override;
    void onMicLevelRange(int min, int max, int steps) override;
    void onSpeakerLevelRange(int min, int max, int steps) override;
    void onMicBoostRange(int min, int max, int steps) override;
    void onMediaEncryption(int line, int medium, int directions, int suite) override;
    void onDevicesChanged(int flags) override;
    void onRecordedCallWorkerStatus(int workerId, int status, int64_t value, int64_t total) override;
    void onRecordingCall(int state, int line) override;
    void onExternalCommandLine(const UniStr& commandLine) override;
    void onCoreSettingsUpdated() override;
    void onUpdateReady(const UniStr& updateFilePath) override;
    void onH239Stream(int line, bool shown) override;
    // Zone positions as decimal texts ("0.100000"): fractions of the picture.
    void onZEZAOpenLink(int line, const UniStr& link) override;
    void onZEZAZoneChanged(int line, int zoneId, bool on, double left, double top, double width,
                           double height) override;
    void onZEZAZoneDeleted(int line, int zoneId) override;
    // {"op":"onUserInput","line":0,"digits":"5","kind":1,"kindName":"OOB"}
    void onUserInput(int line, const UniStr& digits, int kind) override;
    void notifyTransferRequest(int line, TlcCall* call, const UniStr& destination,
                               const UniStr& requestingParty) override;
    void notifyCallConnected(int line, bool flag) override;
    void notifyDecoderResolution(int line, int width, int height) override;
    void notifyApplicationListChanged() override;

protected:
    // One argument of a line: its name and value.
    struct Field {
        Field(const char* k, int v) : key(k), value(static_cast<int64_t>(v)) {}
        Field(const char* k, int64_t v) : key(k), value(v) {}
        Field(const char* k, bool v) : key(k), value(v) {}
        Field(const char* k, const char* v) : key(k), value(std::string(v ? v : "")) {}
        Field(const char* k, const UniStrAbstract& v) : key(k), value(std::string(v.view())) {}
        const char* key;
        std::variant<int64_t, bool, std::string> value;
    };
    // Writes {"op": op, fields...} as one line to the sink.
    void record(const char* op, std::initializer_list<Field> fields);
    // Writes the object as one line to the sink.
    void emit(const JSON_object& line);

private:
    std::mutex m_sinkLock;
    Sink m_sink;
};
