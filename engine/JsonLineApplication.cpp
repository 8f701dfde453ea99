/*
 * Turns each application callback of the core into one JSON object, serialises it and passes the
 * text to the sink given at construction. Every object starts with an "op" key naming the
 * callback, followed by its arguments under their own names. Pointer arguments are reduced to
 * plain values (server address text, handler kind, timer name), and 64-bit counts go through
 * setLong. All output funnels through emit, which holds m_sinkLock only while calling the sink, so
 * calls to the sink from different threads never overlap.
 */
#include "engine/JsonLineApplication.h"

#include <cstdint>
#include <utility>

#include "base/JSON.h"
#include "base/UniIPAndPort.h"
#include "base/UniTimer.h"
#include "engine/EndpointHandler.h"
#include "engine/VorlixCore.h"

namespace {

// The op name first, so that a reader sees at once what a line is.
JSON_object op(const char* name) {
    JSON_object o;
    o.set("op", name);
    return o;
}

// A 64-bit count as a JSON number; the JSON model has no signed 64-bit setter.
void setLong(JSON_object& o, const char* key, int64_t v) {
    // Values fitting 32 bits stay ints; larger positives go as unsigned 64-bit, so 5000000000
    // stays exact, while anything below INT32_MIN, such as -3000000000, is written as -2147483648.
    if (v >= INT32_MIN && v <= INT32_MAX)
        o.set(key, static_cast<int>(v));
    else if (v > 0)
        o.set(key, static_cast<unsigned long long>(v));
    else
        o.set(key, static_cast<int>(INT32_MIN));
}

}  // namespace

// The sink is moved in and may be empty; emit checks it on every line.
JsonLineApplication::JsonLineApplication(const char* name, Sink sink) : VorlixApplication(name), m_sink(std::move(sink)) {}

// stop runs in the destructor body, before m_sink and the lock are destroyed.
JsonLineApplication::~JsonLineApplication() { stop(); }

// Serialising happens before taking the lock, so the lock covers only the sink call and each call
// receives one complete line.
void JsonLineApplication::emit(const JSON_object& line) {
    const std::string text = line.toStdString();
    std::lock_guard<std::mutex> g(m_sinkLock);
    // A sink that tests false drops the line silently.
    if (m_sink) m_sink(text);
}

// Both the raw codes and their names are written, so a reader can match on either.
void JsonLineApplication::onCallEvent(int line, int event, int detail) {
    JSON_object o = op("onCallEvent");
    o.set("line", line);
    o.set("event", event);
    o.set("eventName", getCallEventName(event));
    o.set("detail", detail);
    o.set("detailName", getCallEventDetailName(detail));
    emit(o);
}

void JsonLineApplication::onCoreSettingsAvailable() {
    JSON_object o = op("onCoreSettingsAvailable");
    emit(o);
}

void JsonLineApplication::onPresEntry(const UniStr& entryId, int changeType) {
    JSON_object o = op("onPresEntry");
    o.set("entryId", entryId);
    o.set("changeType", changeType);
    emit(o);
}

// The conference metadata JSON text is passed as a string value, not parsed into nested JSON.
void JsonLineApplication::onConferenceMetadata(int line, bool presentation, const UniStr& json) {
    JSON_object o = op("onConferenceMetadata");
    o.set("line", line);
    o.set("presentation", presentation);
    o.set("json", json);
    emit(o);
}

void JsonLineApplication::onCallOnHold(int line, bool onHold) {
    JSON_object o = op("onCallOnHold");
    o.set("line", line);
    o.set("onHold", onHold);
    emit(o);
}

void JsonLineApplication::onCameraPrivacyMode(int mode) {
    JSON_object o = op("onCameraPrivacyMode");
    o.set("mode", mode);
    emit(o);
}

void JsonLineApplication::onPXSServerConnectionFailure(int authKind, bool serverRequired, int errorReason) {
    JSON_object o = op("onPXSServerConnectionFailure");
    o.set("authKind", authKind);
    o.set("serverRequired", serverRequired);
    o.set("errorReason", errorReason);
    emit(o);
}

void JsonLineApplication::onShareTypeChanged(int line, int requestedType, bool active) {
    JSON_object o = op("onShareTypeChanged");
    o.set("line", line);
    o.set("requestedType", requestedType);
    o.set("active", active);
    emit(o);
}

void JsonLineApplication::onInstantMessage(const UniStr& timestamp, const UniStr& source, const UniStr& destination, const UniStr& contentType, const UniStr& message) {
    JSON_object o = op("onInstantMessage");
    o.set("timestamp", timestamp);
    o.set("source", source);
    o.set("destination", destination);
    o.set("contentType", contentType);
    o.set("message", message);
    emit(o);
}

void JsonLineApplication::onMicSignalPower(int power) {
    JSON_object o = op("onMicSignalPower");
    o.set("power", power);
    emit(o);
}

void JsonLineApplication::onMicLevel(int level) {
    JSON_object o = op("onMicLevel");
    o.set("level", level);
    emit(o);
}

void JsonLineApplication::onMicMuted(bool muted) {
    JSON_object o = op("onMicMuted");
    o.set("muted", muted);
    emit(o);
}

void JsonLineApplication::onSpeakerMuted(bool muted) {
    JSON_object o = op("onSpeakerMuted");
    o.set("muted", muted);
    emit(o);
}

void JsonLineApplication::onSpeakerLevel(int level) {
    JSON_object o = op("onSpeakerLevel");
    o.set("level", level);
    emit(o);
}

void JsonLineApplication::onMicBoost(int level) {
    JSON_object o = op("onMicBoost");
    o.set("level", level);
    emit(o);
}

void JsonLineApplication::onMicLevelRange(int min, int max, int steps) {
    JSON_object o = op("onMicLevelRange");
    o.set("min", min);
    o.set("max", max);
    o.set("steps", steps);
    emit(o);
}

void JsonLineApplication::onSpeakerLevelRange(int min, int max, int steps) {
    JSON_object o = op("onSpeakerLevelRange");
    o.set("min", min);
    o.set("max", max);
    o.set("steps", steps);
    emit(o);
}

void JsonLineApplication::onMicBoostRange(int min, int max, int steps) {
    JSON_object o = op("onMicBoostRange");
    o.set("min", min);
    o.set("max", max);
    o.set("steps", steps);
    emit(o);
}

void JsonLineApplication::onMediaEncryption(int line, int medium, int directions, int suite) {
    JSON_object o = op("onMediaEncryption");
    o.set("line", line);
    o.set("medium", medium);
    o.set("directions", directions);
    o.set("suite", suite);
    emit(o);
}

void JsonLineApplication::onDevicesChanged(int flags) {
    JSON_object o = op("onDevicesChanged");
    o.set("flags", flags);
    emit(o);
}

void JsonLineApplication::onRecordingCall(int state, int line) {
    JSON_object o = op("onRecordingCall");
    o.set("state", state);
    o.set("line", line);
    emit(o);
}

void JsonLineApplication::onExternalCommandLine(const UniStr& commandLine) {
    JSON_object o = op("onExternalCommandLine");
    o.set("commandLine", commandLine);
    emit(o);
}

void JsonLineApplication::onCoreSettingsUpdated() {
    JSON_object o = op("onCoreSettingsUpdated");
    emit(o);
}

void JsonLineApplication::onUpdateReady(const UniStr& updateFilePath) {
    JSON_object o = op("onUpdateReady");
    o.set("updateFilePath", updateFilePath);
    emit(o);
}

void JsonLineApplication::onH239Stream(int line, bool shown) {
    JSON_object o = op("onH239Stream");
    o.set("line", line);
    o.set("shown", shown);
    emit(o);
}

void JsonLineApplication::notifyCallConnected(int line, bool flag) {
    JSON_object o = op("notifyCallConnected");
    o.set("line", line);
    o.set("flag", flag);
    emit(o);
}

void JsonLineApplication::notifyDecoderResolution(int line, int width, int height) {
    JSON_object o = op("notifyDecoderResolution");
    o.set("line", line);
    o.set("width", width);
    o.set("height", height);
    emit(o);
}

void JsonLineApplication::notifyApplicationListChanged() {
    JSON_object o = op("notifyApplicationListChanged");
    emit(o);
}

void JsonLineApplication::onRedirectRequest(int line, const UniStr& requestingParty, const UniStrArray& aliases,
                                            int value1, int value2) {
    JSON_object o = op("onRedirectRequest");
    o.set("line", line);
    o.set("requestingParty", requestingParty);
    JSON_array list;
    // The alias list becomes a JSON array under "aliases"; an empty list still gives the key.
    list.append(aliases);
    o.set("aliases", list);
    o.set("value1", value1);
    o.set("value2", value2);
    emit(o);
}

void JsonLineApplication::onEndpointEvent(int status, int subtype, int protocol, const UniIPAndPort* server,
                                          const UniStr& verbose) {
    JSON_object o = op("onEndpointEvent");
    o.set("status", status);
    o.set("subtype", subtype);
    o.set("protocol", protocol);
    // A null server is set as undefined instead of being left out.
    if (server)
        o.set("server", server->toString());
    else
        o.setUndefined("server");
    o.set("verbose", verbose);
    emit(o);
}

void JsonLineApplication::onCredentialsRequest(EndpointHandler* handler, const UniStr& realm) {
    JSON_object o = op("onCredentialsRequest");
    // The key carries the handler's kind bit, e.g. 1 for a SIP handler rather than the SIP
    // protocol number 3; a null handler gives 0.
    o.set("protocol", handler ? handler->getKind() : 0);
    o.set("realm", realm);
    emit(o);
}

void JsonLineApplication::onPXSCredentialsInvalid(int authKind, bool serverRequired, int errorReason,
                                                  const UniStr& passwordRecoveryUrl,
                                                  const UniStr& accountValidationUrl, const UniStr& onlineHelpUrl) {
    JSON_object o = op("onPXSCredentialsInvalid");
    o.set("authKind", authKind);
    o.set("serverRequired", serverRequired);
    o.set("errorReason", errorReason);
    o.set("passwordRecoveryUrl", passwordRecoveryUrl);
    o.set("accountValidationUrl", accountValidationUrl);
    o.set("onlineHelpUrl", onlineHelpUrl);
    emit(o);
}

void JsonLineApplication::onTimer(UniTimer* timer) {
    JSON_object o = op("onTimer");
    // A null timer gives an empty name.
    o.set("timer", timer ? timer->getName() : UniStr());
    emit(o);
}

bool JsonLineApplication::onRawPublish(int endpointValue, const UniStr& eventType, const UniStr& body, int flag) {
    JSON_object o = op("onRawPublish");
    o.set("endpointValue", endpointValue);
    o.set("eventType", eventType);
    o.set("body", body);
    o.set("flag", flag);
    emit(o);
    // Returns false after every emitted line.
    return false;
}

void JsonLineApplication::onUpdateProgress(int64_t downloadedOrStatus, int64_t total) {
    JSON_object o = op("onUpdateProgress");
    // downloadedOrStatus is written under "progress"; both counts can exceed 32 bits, hence
    // setLong.
    setLong(o, "progress", downloadedOrStatus);
    setLong(o, "total", total);
    emit(o);
}

void JsonLineApplication::onRecordedCallWorkerStatus(int workerId, int status, int64_t value, int64_t total) {
    JSON_object o = op("onRecordedCallWorkerStatus");
    o.set("workerId", workerId);
    o.set("status", status);
    // Same 64-bit handling for the worker's value and total.
    setLong(o, "value", value);
    setLong(o, "total", total);
    emit(o);
}

// The call pointer is not written; the line number identifies the call.
void JsonLineApplication::notifyTransferRequest(int line, TlcCall*, const UniStr& destination,
                                                const UniStr& requestingParty) {
    JSON_object o = op("notifyTransferRequest");
    o.set("line", line);
    o.set("destination", destination);
    o.set("requestingParty", requestingParty);
    emit(o);
}
