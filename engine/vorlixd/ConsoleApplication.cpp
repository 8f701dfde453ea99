/*
 * Turns each JSON line the base application produces into a front-end notification line and writes
 * it to the given stream. The constructor's lambda calls rename, drops empty results and writes
 * the rest with a newline in one fwrite followed by a flush. rename puts a "notification" field in
 * front, looked up through frontEndName in a static table, and callsOnly narrows the output to
 * three names. onCallEvent runs the hook after the base handling, and the resource archive is a
 * file-system handler over a folder.
 */
#include "engine/vorlixd/ConsoleApplication.h"

#include "base/streams/ArcHandlerFileSys.h"

#include <cstring>
#include <map>

namespace {

const std::map<std::string, const char*>& names() {
    // Built once on first use. Several engine operations share one front-end name, such as the
    // three authentication operations.
    static const std::map<std::string, const char*> table = {
        {"onCallEvent", "callNotification"},
        {"onEndpointEvent", "endpointNotification"},
        {"onCoreSettingsAvailable", "coreSettingsNotification"},
        {"onCoreSettingsUpdated", "coreSettingsNotification"},
        {"onPresEntry", "presEntryNotification"},
        {"onConferenceMetadata", "conferenceMetadataNotification"},
        {"onCallOnHold", "callOnHoldNotification"},
        {"onCameraPrivacyMode", "cameraPrivacyModeNotification"},
        {"onCredentialsRequest", "authenticationNotification"},
        {"onPXSCredentialsInvalid", "authenticationNotification"},
        {"onPXSServerConnectionFailure", "authenticationNotification"},
        {"onInstantMessage", "onInstantMsgReceived"},
        {"onRawPublish", "onRawEvent"},
        {"onUpdateProgress", "softwareUpdateProgress"},
        {"onMicSignalPower", "micSignalPowerNotification"},
        {"onMicLevel", "micLevelNotification"},
        {"onMicMuted", "micMutedNotification"},
        {"onSpeakerMuted", "speakerMutedNotification"},
        {"onSpeakerLevel", "speakerLevelNotification"},
        {"onMicBoost", "micBoostNotification"},
        {"onMicLevelRange", "onMicLevelRangeNotification"},
        {"onSpeakerLevelRange", "onSpeakerLevelRangeNotification"},
        {"onMicBoostRange", "onMicBoostRangeNotification"},
        {"onMediaEncryption", "mediaEncryptionNotification"},
        {"onDevicesChanged", "devicesChangedNotification"},
        {"onRecordedCallWorkerStatus", "playbackRecordedCallNotification"},
        {"onRecordingCall", "recordingCallNotification"},
        {"onExternalCommandLine", "externalCommandLineNotification"},
        {"onUpdateReady", "onSoftwareUpdateReady"},
        {"onH239Stream", "h239StreamNotification"},
        {"onUserInput", "userInputNotification"},
    };
    return table;
}

}  // namespace

ConsoleApplication::ConsoleApplication(const char* name, std::FILE* out, bool callsOnly)
    : JsonLineApplication(name,
                          [this, callsOnly](const std::string& line) {
                              const std::string text = rename(line, callsOnly);
                              // A null stream silences output while the base class still processes
                              // every event.
                              if (text.empty() || !m_out) return;
                              // One write per line so that two engines sharing a
                              // terminal never interleave inside a line.
                              const std::string whole = text + "\n";
                              std::fwrite(whole.data(), 1, whole.size(), m_out);
                              std::fflush(m_out);
                          }),
      m_out(out) {}

// Stops the base application while m_hook and m_resources still exist.
ConsoleApplication::~ConsoleApplication() { stop(); }

void ConsoleApplication::setCallEventHook(CallEventHook hook) { m_hook = std::move(hook); }

void ConsoleApplication::onCallEvent(int line, int event, int detail) {
    JsonLineApplication::onCallEvent(line, event, detail);
    // Base handling runs first and the hook second, with the same three values.
    if (m_hook) m_hook(line, event, detail);
}

const char* ConsoleApplication::frontEndName(const std::string& op) {
    // These two are checked before the table, so they return null just as an operation missing
    // from the table does.
    if (op == "onTimer" || op == "onShareTypeChanged") return nullptr;
    auto it = names().find(op);
    return it == names().end() ? nullptr : it->second;
}

std::string ConsoleApplication::rename(const std::string& line, bool callsOnly) {
    static const char kHead[] = "{\"op\":\"";
    // A line that does not start exactly with {"op":" passes through unchanged, as does one whose
    // op name has no closing quote.
    if (line.compare(0, sizeof kHead - 1, kHead) != 0) return line;
    const size_t start = sizeof kHead - 1;
    const size_t end = line.find('"', start);
    if (end == std::string::npos) return line;
    const std::string op = line.substr(start, end - start);
    if (op == "onTimer" || op == "onShareTypeChanged") return std::string();
    const char* name = frontEndName(op);
    // An operation missing from the table keeps its own name, so onFoo becomes
    // "notification":"onFoo".
    const std::string event = name ? name : op;
    // What the far end keys in a call is the call's too.
    if (callsOnly && event != "callNotification" && event != "endpointNotification" &&
        event != "userInputNotification")
        return std::string();
    // substr(1) drops the opening brace so the new field comes first:
    // {"op":"onCallEvent","line":0} becomes
    // {"notification":"callNotification","op":"onCallEvent","line":0}.
    return "{\"notification\":\"" + event + "\"," + line.substr(1);
}

void ConsoleApplication::setResourceFolder(const std::string& folder) {
    m_resources = UniRef<ArcHandler>(new ArcHandlerFileSys(folder.c_str()));
}

ArcHandler* ConsoleApplication::getResourceArchive() {
    // The caller takes one reference.
    UniRef<ArcHandler> copy = m_resources;
    // detach hands the copy's reference to the caller while m_resources keeps its own.
    return copy.detach();
}
