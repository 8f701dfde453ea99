/*
 * Turns engine callbacks into JSON objects and posts each through the front end under a fixed
 * event name. Engine codes become texts: named constants lose their prefix, small fixed tables
 * cover known ranges, and other values become "unknown(0x........)". onRawPublish works in the
 * other direction, unpacking conferencing-package bodies into raw events or into responses for
 * earlier commands. m_frontEnd is dereferenced on each event without a check, so it must be
 * non-null while callbacks can arrive.
 */
#include "jsonapi/VorlixApplicationJSON.h"

#include <strings.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "base/json/JSON.h"
#include "base/system/UniIPAndPort.h"
#include "engine/calls/EndpointHandler.h"
#include "engine/core/VorlixCore.h"
#include "jsonapi/VorlixCoreJSON.h"
#include "rtp/SrtpProcessor.h"

namespace {

// Prints the code's 32-bit pattern as eight hex digits, so -1 gives "unknown(0xffffffff)". The 19
// characters and the terminator fit the 24-byte buffer.
UniStr unknownCode(int code) {
    char buf[24];
    std::snprintf(buf, sizeof buf, "unknown(0x%08x)", static_cast<unsigned>(code));
    return UniStr(buf);
}

// The engine's name without its prefix, or the unknown form.
UniStr stripped(const char* name, const char* prefix, int code) {
    // For example, a name "CALL_EVENT_X" with prefix "CALL_EVENT_" gives "X". A name without the
    // prefix falls back to the numeric unknown form.
    const size_t n = std::strlen(prefix);
    if (std::strncmp(name, prefix, n) != 0) return unknownCode(code);
    return UniStr(name + n);
}

// Any non-zero kind reports "tidewell"; only zero reports "pxs".
const char* authType(int authKind) { return authKind ? "tidewell" : "pxs"; }

// Zero means no reason and gives an empty text, which callers use to leave errorReasonCode out;
// otherwise the reason is a decimal text, e.g. 403 gives "403".
UniStr reasonText(int reason) { return reason ? UniStr(std::to_string(reason).c_str()) : UniStr(); }

// A digits-only text (0 when empty) or a number.
bool readAppId(const JSON_abstract* v, int& out) {
    // A string form must be all digits and no more than 2147483647. For example, "42" gives 42, ""
    // gives 0, and "2147483648" or "-1" are rejected. Other primitives count only when they are
    // numbers that getInt accepts.
    if (!v || v->getType() != JSON_abstract::JSONTYPE_PRIMITIVE) return false;
    auto* p = static_cast<const JSON_primitive*>(v);
    std::string s;
    if (p->getString(s)) {
        long value = 0;
        for (char c : s) {
            if (c < '0' || c > '9') return false;
            value = value * 10 + (c - '0');
            if (value > 0x7fffffff) return false;
        }
        out = static_cast<int>(value);
        return true;
    }
    return p->isNumber() && p->getInt(out);
}

}  // namespace

VorlixApplicationJSON::VorlixApplicationJSON(const char* name, VorlixCoreJSON* frontEnd)
    : VorlixApplication(name), m_frontEnd(frontEnd) {}

VorlixApplicationJSON::~VorlixApplicationJSON() { stop(); }

UniStr VorlixApplicationJSON::getCallEventText(int event) {
    return stripped(getCallEventName(event), "CALL_EVENT_", event);
}

UniStr VorlixApplicationJSON::getCallEventDetailText(int detail) {
    // An unknown detail gives no subtype at all, and the redirected termination gets a fixed text
    // instead of its stripped name.
    if (detail == CALL_EVENT_DETAIL_UNKNOWN) return UniStr();
    if (detail == CALL_EVENT_DETAIL_TERMINATED_REDIRECTED) return UniStr("REDIRECTED");
    return stripped(getCallEventDetailName(detail), "CALL_EVENT_DETAIL_", detail);
}

void VorlixApplicationJSON::getRemotePartyInfo(int line, JSON_object& info) {
    VorlixCore* core = getCore();
    // All five keys are always present; without a core, each one is an empty text.
    info.set("id", core ? core->getRemotePartyId(line) : UniStr());
    info.set("alias", core ? core->getRemotePartyAlias(line) : UniStr());
    info.set("productID", core ? core->getRemotePartyProductId(line) : UniStr());
    info.set("versionID", core ? core->getRemotePartyVersionId(line) : UniStr());
    info.set("IPAddress", core ? core->getRemotePartyIPAddress(line) : UniStr());
}

// Returns no entry, so onCallEvent reports "N/A" as the presentation entry.
UniStr VorlixApplicationJSON::getPresentationEntryId(int) { return UniStr(); }

void VorlixApplicationJSON::onCallEvent(int line, int event, int detail) {
    JSON_object d;
    d.set("lineNum", line);
    d.set("type", getCallEventText(event));
    const UniStr subtype = getCallEventDetailText(detail);
    if (!subtype.isEmpty()) d.set("subtype", subtype);
    // Remote-party details are attached only to the incoming and connected states.
    if (event == CALL_EVENT_STATE_INCOMING || event == CALL_EVENT_STATE_CONNECTED) {
        JSON_object info;
        getRemotePartyInfo(line, info);
        d.set("remotePartyInfo", info);
    }
    m_frontEnd->postEvent("callNotification", d);
    // The call notification is always posted; a presentation notification follows only for these
    // four events. The TX start event reports STARTED and the other three report STOPPED, reusing
    // the cleared object.
    if (event != CALL_EVENT_VIDEO_H239_TX && event != CALL_EVENT_VIDEO_H239_TX_END &&
        event != CALL_EVENT_VIDEO_H239_TX_FAILED && event != CALL_EVENT_VIDEOSHARING_TX_END)
        return;
    d.clear();
    const UniStr entry = getPresentationEntryId(line);
    d.set("presEntryId", entry.isEmpty() ? UniStr("N/A") : entry);
    d.set("lineNum", line);
    d.set("status", event == CALL_EVENT_VIDEO_H239_TX ? "STARTED" : "STOPPED");
    m_frontEnd->postEvent("presentationNotification", d);
}

void VorlixApplicationJSON::onRedirectRequest(int line, const UniStr& requestingParty, const UniStrArray& aliases,
                                              int, int) {
    // Only the first alias is passed on, or an empty text when there is none; the two trailing
    // integers are ignored.
    m_frontEnd->notifyRedirectRequest(line, requestingParty, aliases.size() > 0 ? aliases.get(0) : UniStr(),
                                      UniStr());
}

void VorlixApplicationJSON::onEndpointEvent(int status, int subtype, int protocol, const UniIPAndPort* server,
                                            const UniStr& verbose) {
    // Protocol 16 produces no event at all.
    if (protocol == 16) return;
    JSON_object d;
    if (server && server->isValid()) {
        const uint32_t a = server->getAddress();
        char ip[20];
        std::snprintf(ip, sizeof ip, "%u.%u.%u.%u", a >> 24, (a >> 16) & 0xFF, (a >> 8) & 0xFF, a & 0xFF);
        JSON_object s;
        s.set("ip", ip);
        // The port appears only when positive. Transport 0 is omitted, 1 to 3 are named, and any
        // other value shows as "?".
        if (server->getPort() > 0) s.set("port", server->getPort());
        if (const int t = server->getTransport()) s.set("transport", t == 1 ? "UDP" : t == 2 ? "TCP" : t == 3 ? "TLS" : "?");
        d.set("server", s);
    }
    switch (protocol) {
        case 1: d.set("endpoint", "sip"); break;
        case 2: d.set("endpoint", "h323"); break;
        case 8: d.set("endpoint", "rtsp"); break;
        case 0: d.set("endpoint", "unknown"); break;
        default: d.set("endpoint", unknownCode(protocol)); break;
    }
    static const char* const kStatus[] = {"NONE",          "STATUS_NOTREGISTERED",       "STATUS_REGISTERING",
                                          "STATUS_REGISTERED", "STATUS_UNREGISTERING", "FINAL_REGISTRATION_FAILURE",
                                          "UNINIT"};
    // Statuses 0 to 6 index the table. Subtype 0 leaves the key out, subtypes 1 to 6 are named,
    // and anything else gets the unknown form.
    if (status >= 0 && status <= 6) d.set("type", kStatus[status]);
    else d.set("type", unknownCode(status));
    static const char* const kSubtype[] = {"",           "PXS_ADMIN",              "PXS_SEIZED",
                                           "PXS_CONNECTION_RESET", "PXS_SERVER_SHUTDOWN", "REGISTRATION_REFRESHED",
                                           "TUNNEL_MODE_ENABLED"};
    if (subtype >= 1 && subtype <= 6) d.set("subtype", kSubtype[subtype]);
    else if (subtype != 0) d.set("subtype", unknownCode(subtype));
    if (!verbose.isEmpty()) d.set("verbose", verbose);
    m_frontEnd->postEvent("endpointNotification", d);
}

void VorlixApplicationJSON::onCredentialsRequest(EndpointHandler* handler, const UniStr& realm) {
    JSON_object d;
    // A null handler is reported with kind 0.
    d.set("requiredAuthType", EndpointHandler::kindName(handler ? handler->getKind() : 0));
    d.set("realm", realm);
    d.set("notification", "credentialNotValid");
    m_frontEnd->postEvent("authenticationNotification", d);
}

void VorlixApplicationJSON::onPXSCredentialsInvalid(int authKind, bool serverRequired, int errorReason,
                                                    const UniStr& passwordRecoveryUrl,
                                                    const UniStr& accountValidationUrl, const UniStr& onlineHelpUrl) {
    JSON_object d;
    d.set("requiredAuthType", authType(authKind));
    d.set("isServerRequired", serverRequired);
    const UniStr reason = reasonText(errorReason);
    // The reason and the three links are added only when non-empty, so receivers must treat a
    // missing key as absent.
    if (!reason.isEmpty()) d.set("errorReasonCode", reason);
    if (!passwordRecoveryUrl.isEmpty()) d.set("passwordRecoveryURL", passwordRecoveryUrl);
    if (!accountValidationUrl.isEmpty()) d.set("accountValidationURL", accountValidationUrl);
    if (!onlineHelpUrl.isEmpty()) d.set("onlineHelpURL", onlineHelpUrl);
    d.set("notification", "credentialNotValid");
    m_frontEnd->postEvent("authenticationNotification", d);
}

void VorlixApplicationJSON::onPXSServerConnectionFailure(int authKind, bool serverRequired, int errorReason) {
    JSON_object d;
    d.set("requiredAuthType", authType(authKind));
    d.set("isServerRequired", serverRequired);
    const UniStr reason = reasonText(errorReason);
    if (!reason.isEmpty()) d.set("errorReasonCode", reason);
    d.set("notification", "serverConnectionFailure");
    m_frontEnd->postEvent("authenticationNotification", d);
}

void VorlixApplicationJSON::onPresEntry(const UniStr& entryId, int changeType) {
    static const char* const kTypes[] = {"created", "deleted", "updated"};
    JSON_object d;
    d.set("id", entryId);
    // Maps 0 to created, 1 to deleted and 2 to updated; any other value reports "N/A".
    d.set("type", changeType >= 0 && changeType <= 2 ? kTypes[changeType] : "N/A");
    m_frontEnd->postEvent("presEntryNotification", d);
}

void VorlixApplicationJSON::onConferenceMetadata(int line, bool presentation, const UniStr& json) {
    JSON_object d;
    // A body that does not parse leaves only lineNum and presentation. Those two are set after
    // parsing, so they replace any same-named keys in the metadata.
    if (!d.parse(json)) d.clear();
    d.set("lineNum", line);
    d.set("presentation", presentation);
    m_frontEnd->postEvent("conferenceMetadataNotification", d);
}

void VorlixApplicationJSON::onCallOnHold(int line, bool onHold) {
    JSON_object d;
    d.set("lineNum", line);
    d.set("onHold", onHold);
    m_frontEnd->postEvent("callOnHoldNotification", d);
}

void VorlixApplicationJSON::onCameraPrivacyMode(int mode) {
    JSON_object d;
    // Any non-zero mode counts as privacy on.
    d.set("privacyMode", mode != 0);
    m_frontEnd->postEvent("cameraPrivacyModeNotification", d);
}

void VorlixApplicationJSON::onMediaEncryption(int line, int medium, int directions, int suite) {
    static const char* const kMedia[] = {"AUDIO", "VIDEO", "VIDEO_H239", "DATA"};
    // One event is posted per direction bit: directions 3 posts RX then TX, 0 posts nothing, and
    // higher bits are ignored. A medium outside 0 to 3 shows as "?".
    for (const auto& [bit, direction] : {std::pair{1, "RX"}, std::pair{2, "TX"}}) {
        if (!(directions & bit)) continue;
        JSON_object d;
        d.set("lineNum", line);
        d.set("medium", medium >= 0 && medium <= 3 ? kMedia[medium] : "?");
        d.set("direction", direction);
        d.set("encryptionSuite", SrtpProcessor::getCryptoSuiteName(suite));
        m_frontEnd->postEvent("mediaEncryptionNotification", d);
    }
}

void VorlixApplicationJSON::onH239Stream(int line, bool shown) {
    JSON_object d;
    d.set("lineNum", line);
    d.set("isH239Shown", shown);
    m_frontEnd->postEvent("h239StreamNotification", d);
}

void VorlixApplicationJSON::onRecordingCall(int state, int line) {
    JSON_object d;
    d.set("lineNum", line);
    // Only state 0 reports STARTED; every other state reports STOPPED.
    d.set("status", state == 0 ? "STARTED" : "STOPPED");
    m_frontEnd->postEvent("recordingCallNotification", d);
}

void VorlixApplicationJSON::onInstantMessage(const UniStr& timestamp, const UniStr& source, const UniStr& destination,
                                             const UniStr& contentType, const UniStr& message) {
    JSON_object d;
    // Only the timestamp is optional; the other four fields are set even when empty.
    if (!timestamp.isEmpty()) d.set("timestamp", timestamp);
    d.set("sourceUri", source);
    d.set("destinationUri", destination);
    d.set("contentType", contentType);
    d.set("message", message);
    m_frontEnd->postEvent("onInstantMsgReceived", d);
}

bool VorlixApplicationJSON::onRawPublish(int, const UniStr& eventType, const UniStr& body, int) {
    // Events of any other type return false so they stay unhandled here; the package name is
    // compared in any letter case.
    if (!eventType.equalsIgnoreCase(kConferencingPackage)) return false;
    JSON_array elements;
    // The body may be an array of objects or a single object. A single object is wrapped as a
    // one-element array after clearing whatever the failed array parse left behind.
    if (!elements.parse(body)) {
        JSON_object one;
        if (!one.parse(body)) return false;
        elements.clear();
        elements.append(one);
    }
    int counted = 0;
    for (int i = 0; i < elements.size(); ++i) {
        auto* e = static_cast<JSON_object*>(elements.getAt(i, JSON_abstract::JSONTYPE_OBJECT));
        // Elements that are not objects are skipped.
        if (!e) continue;
        // An element with both event and details is forwarded whole as a raw event. Any other
        // element is read as a response envelope and skipped silently unless it has a valid
        // app_id, a numeric seqn, a string command and an object result.
        if (e->getValuePtrForKey("event") && e->getValuePtrForKey("details")) {
            m_frontEnd->postEvent("onRawEvent", *e);
            ++counted;
            continue;
        }
        int appID, seqN;
        if (!readAppId(e->getValuePtrForKey("app_id"), appID)) continue;
        auto* seq = static_cast<JSON_primitive*>(e->getValuePtrForKey("seqn", JSON_abstract::JSONTYPE_PRIMITIVE));
        if (!seq || !seq->isNumber() || !seq->getInt(seqN)) continue;
        UniStr command;
        auto* cmd = static_cast<JSON_primitive*>(e->getValuePtrForKey("command", JSON_abstract::JSONTYPE_PRIMITIVE));
        if (!cmd || !cmd->getString(command)) continue;
        auto* result = static_cast<JSON_object*>(e->getValuePtrForKey("result", JSON_abstract::JSONTYPE_OBJECT));
        if (!result) continue;
        bool broadcast = false;
        // broadcast stays false when the key is absent or not a boolean; appData is carried as
        // serialized text only when it is an object.
        if (auto* b = static_cast<JSON_primitive*>(e->getValuePtrForKey("broadcast", JSON_abstract::JSONTYPE_PRIMITIVE)))
            if (!b->getBool(broadcast)) broadcast = false;
        UniStr appData;
        if (auto* a = e->getValuePtrForKey("appData", JSON_abstract::JSONTYPE_OBJECT)) appData = a->toString();
        m_frontEnd->postResponse(appID, seqN, broadcast, command, *result, appData);
        ++counted;
    }
    // True only when at least one element was posted, so a body made only of malformed elements
    // reports false.
    return counted > 0;
}
