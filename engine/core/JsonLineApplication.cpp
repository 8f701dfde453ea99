/*
 * Turns each engine notification into one JSON object and hands its text to a sink function. Most
 * handlers call record with a list of named Fields. record starts the object with the op name,
 * converts each field by its stored type and calls emit, which serializes the object and calls the
 * sink under m_sinkLock. onRedirectRequest and onEndpointEvent build their objects directly
 * because they need an array or an optional value. The two helpers in the unnamed namespace supply
 * the leading op key and the range handling for 64-bit numbers.
 */
#include "engine/core/JsonLineApplication.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>

#include "base/json/JSON.h"
#include "base/system/UniIPAndPort.h"
#include "base/threads/UniTimer.h"
#include "engine/calls/EndpointHandler.h"
#include "engine/core/VorlixCore.h"

namespace {

// The op name first, so that a reader sees at once what a line is.
JSON_object op(const char* name) {
    JSON_object o;
    o.set("op", name);
    return o;
}

// A 64-bit count as a JSON number; the JSON model has no signed 64-bit
// setter.
void setLong(JSON_object& o, const char* key, int64_t v) {
    // Values that fit in 32 bits go out as int, and larger positive values as unsigned long long;
    // a value below INT32_MIN is written as INT32_MIN. Example: 5000000000 takes the second
    // branch, while -5000000000 is written as -2147483648.
    if (v >= INT32_MIN && v <= INT32_MAX)
        o.set(key, static_cast<int>(v));
    else if (v > 0)
        o.set(key, static_cast<unsigned long long>(v));
    else
        o.set(key, static_cast<int>(INT32_MIN));
}

}  // namespace

// The sink is moved in. It may be empty, in which case emit drops every line.
JsonLineApplication::JsonLineApplication(const char* name, Sink sink)
    : VorlixApplication(name), m_sink(std::move(sink)) {}

// stop() runs here, before VorlixApplication's destructor, while m_sink and m_sinkLock still
// exist, so a late notification still finds a whole object.
JsonLineApplication::~JsonLineApplication() { stop(); }

void JsonLineApplication::record(const char* name, std::initializer_list<Field> fields) {
    JSON_object o = op(name);
    for (const Field& f : fields) {
        // Dispatches on the variant's active type. Arguments of type int and int64_t both arrive
        // as int64_t, because the int Field constructor widens, so every integer goes through
        // setLong. The string branch covers const char* and UniStr arguments.
        if (const auto* n = std::get_if<int64_t>(&f.value))
            setLong(o, f.key, *n);
        else if (const auto* b = std::get_if<bool>(&f.value))
            o.set(f.key, *b);
        else
            o.set(f.key, std::get<std::string>(f.value));
    }
    emit(o);
}

void JsonLineApplication::emit(const JSON_object& line) {
    // The text is produced before the lock is taken, so only the sink call is serialized. Lines
    // from different threads reach the sink one at a time, in the order their threads obtain the
    // lock.
    const std::string text = line.toStdString();
    std::lock_guard<std::mutex> g(m_sinkLock);
    // An empty std::function is skipped rather than called.
    if (m_sink) m_sink(text);
}

void JsonLineApplication::onCallEvent(int line, int event, int detail) {
    // getCallEventName and getCallEventDetailName add the symbolic names beside the numeric codes.
    record("onCallEvent", {{"line", line},
                           {"event", event},
                           {"eventName", getCallEventName(event)},
                           {"detail", detail},
                           {"detailName", getCallEventDetailName(detail)}});
}

// A notification without arguments produces just the op key.
void JsonLineApplication::onCoreSettingsAvailable() { record("onCoreSettingsAvailable", {}); }

void JsonLineApplication::onPresEntry(const UniStr& entryId, int changeType) {
    record("onPresEntry", {{"entryId", entryId}, {"changeType", changeType}});
}

void JsonLineApplication::onConferenceMetadata(int line, bool presentation, const UniStr& json) {
    // presentation is written as a JSON boolean, and json goes out as a plain string without being
    // parsed.
    record("onConferenceMetadata", {{"line", line}, {"presentation", presentation}, {"json", json}});
}

void JsonLineApplication::onCallOnHold(int line, bool onHold) {
    record("onCallOnHold", {{"line", line}, {"onHold", onHold}});
}

void JsonLineApplication::onCameraPrivacyMode(int mode) { record("onCameraPrivacyMode", {{"mode", mode}}); }

void JsonLineApplication::onPXSServerConnectionFailure(int authKind, bool serverRequired, int errorReason) {
    record("onPXSServerConnectionFailure",
           {{"authKind", authKind}, {"serverRequired", serverRequired}, {"errorReason", errorReason}});
}

void JsonLineApplication::onShareTypeChanged(int line, int requestedType, bool active) {
    record("onShareTypeChanged", {{"line", line}, {"requestedType", requestedType}, {"active", active}});
}

void JsonLineApplication::onInstantMessage(const UniStr& timestamp, const UniStr& source, const UniStr& destination,
                                           const UniStr& contentType, const UniStr& message) {
    record("onInstantMessage", {{"timestamp", timestamp},
                                {"source", source},
                                {"destination", destination},
                                {"contentType", contentType},
                                {"message", message}});
}

void JsonLineApplication::onMicSignalPower(int power) { record("onMicSignalPower", {{"power", power}}); }

void JsonLineApplication::onMicLevel(int level) { record("onMicLevel", {{"level", level}}); }

void JsonLineApplication::onMicMuted(bool muted) { record("onMicMuted", {{"muted", muted}}); }

void JsonLineApplication::onSpeakerMuted(bool muted) { record("onSpeakerMuted", {{"muted", muted}}); }

void JsonLineApplication::onSpeakerLevel(int level) { record("onSpeakerLevel", {{"level", level}}); }

void JsonLineApplication::onMicBoost(int level) { record("onMicBoost", {{"level", level}}); }

void JsonLineApplication::onMicLevelRange(int min, int max, int steps) {
    record("onMicLevelRange", {{"min", min}, {"max", max}, {"steps", steps}});
}

void JsonLineApplication::onSpeakerLevelRange(int min, int max, int steps) {
    record("onSpeakerLevelRange", {{"min", min}, {"max", max}, {"steps", steps}});
}

void JsonLineApplication::onMicBoostRange(int min, int max, int steps) {
    record("onMicBoostRange", {{"min", min}, {"max", max}, {"steps", steps}});
}

void JsonLineApplication::onMediaEncryption(int line, int medium, int directions, int suite) {
    record("onMediaEncryption", {{"line", line}, {"medium", medium}, {"directions", directions}, {"suite", suite}});
}

void JsonLineApplication::onDevicesChanged(int flags) { record("onDevicesChanged", {{"flags", flags}}); }

void JsonLineApplication::onRecordingCall(int state, int line) {
    record("onRecordingCall", {{"state", state}, {"line", line}});
}

void JsonLineApplication::onExternalCommandLine(const UniStr& commandLine) {
    record("onExternalCommandLine", {{"commandLine", commandLine}});
}

void JsonLineApplication::onCoreSettingsUpdated() { record("onCoreSettingsUpdated", {}); }

void JsonLineApplication::onUpdateReady(const UniStr& updateFilePath) {
    record("onUpdateReady", {{"updateFilePath", updateFilePath}});
}

void JsonLineApplication::onH239Stream(int line, bool shown) {
    record("onH239Stream", {{"line", line}, {"shown", shown}});
}

void JsonLineApplication::onZEZAOpenLink(int line, const UniStr& link) {
    record("onZEZAOpenLink", {{"line", line}, {"link", link}});
}

void JsonLineApplication::onZEZAZoneChanged(int line, int zoneId, bool on, double left, double top, double width,
                                            double height) {
    // Each coordinate is printed with %f, which gives six decimals, so 0.1 becomes "0.100000".
    // snprintf truncates the text to the 32-byte buffer for very large magnitudes.
    auto text = [](double v) {
        char b[32];
        std::snprintf(b, sizeof b, "%f", v);
        return std::string(b);
    };
    // The strings are named locals, so their c_str pointers stay valid while the initializer list
    // is built. The const char* Field constructor copies each one into its own std::string.
    const std::string l = text(left), t = text(top), w = text(width), h = text(height);
    record("onZEZAZoneChanged", {{"line", line},
                                 {"zoneId", zoneId},
                                 {"on", on},
                                 {"left", l.c_str()},
                                 {"top", t.c_str()},
                                 {"width", w.c_str()},
                                 {"height", h.c_str()}});
}

void JsonLineApplication::onZEZAZoneDeleted(int line, int zoneId) {
    record("onZEZAZoneDeleted", {{"line", line}, {"zoneId", zoneId}});
}

void JsonLineApplication::onUserInput(int line, const UniStr& digits, int kind) {
    record("onUserInput",
           {{"line", line}, {"digits", digits}, {"kind", kind}, {"kindName", VorlixCore::userInputKindName(kind)}});
}

void JsonLineApplication::notifyCallConnected(int line, bool flag) {
    record("notifyCallConnected", {{"line", line}, {"flag", flag}});
}

void JsonLineApplication::notifyDecoderResolution(int line, int width, int height) {
    record("notifyDecoderResolution", {{"line", line}, {"width", width}, {"height", height}});
}

void JsonLineApplication::notifyApplicationListChanged() { record("notifyApplicationListChanged", {}); }

void JsonLineApplication::onRedirectRequest(int line, const UniStr& requestingParty, const UniStrArray& aliases,
                                            int value1, int value2) {
    // This object is built by hand instead of through record because Field has no array
    // alternative; aliases go out as a JSON array.
    JSON_object o = op("onRedirectRequest");
    o.set("line", line);
    o.set("requestingParty", requestingParty);
    JSON_array list;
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
    // The server key is set in both branches, so it is present in every onEndpointEvent line.
    if (server)
        o.set("server", server->toString());
    else
        o.setUndefined("server");
    o.set("verbose", verbose);
    emit(o);
}

void JsonLineApplication::onCredentialsRequest(EndpointHandler* handler, const UniStr& realm) {
    // Only the handler's kind is reported, under "protocol"; a null handler reports 0.
    record("onCredentialsRequest", {{"protocol", handler ? handler->getKind() : 0}, {"realm", realm}});
}

void JsonLineApplication::onPXSCredentialsInvalid(int authKind, bool serverRequired, int errorReason,
                                                  const UniStr& passwordRecoveryUrl, const UniStr& accountValidationUrl,
                                                  const UniStr& onlineHelpUrl) {
    record("onPXSCredentialsInvalid", {{"authKind", authKind},
                                       {"serverRequired", serverRequired},
                                       {"errorReason", errorReason},
                                       {"passwordRecoveryUrl", passwordRecoveryUrl},
                                       {"accountValidationUrl", accountValidationUrl},
                                       {"onlineHelpUrl", onlineHelpUrl}});
}

void JsonLineApplication::onTimer(UniTimer* timer) {
    // A null timer gives an empty timer name.
    record("onTimer", {{"timer", timer ? timer->getName() : UniStr()}});
}

bool JsonLineApplication::onRawPublish(int endpointValue, const UniStr& eventType, const UniStr& body, int flag) {
    record("onRawPublish",
           {{"endpointValue", endpointValue}, {"eventType", eventType}, {"body", body}, {"flag", flag}});
    // Returns false, so the publish is reported as not taken.
    return false;
}

void JsonLineApplication::onUpdateProgress(int64_t downloadedOrStatus, int64_t total) {
    // Both 64-bit values pass through setLong. Status codes such as -1 fit in 32 bits and stay
    // negative.
    record("onUpdateProgress", {{"progress", downloadedOrStatus}, {"total", total}});
}

void JsonLineApplication::onRecordedCallWorkerStatus(int workerId, int status, int64_t value, int64_t total) {
    record("onRecordedCallWorkerStatus",
           {{"workerId", workerId}, {"status", status}, {"value", value}, {"total", total}});
}

void JsonLineApplication::notifyTransferRequest(int line, TlcCall*, const UniStr& destination,
                                                const UniStr& requestingParty) {
    // The TlcCall pointer is not written.
    record("notifyTransferRequest",
           {{"line", line}, {"destination", destination}, {"requestingParty", requestingParty}});
}
