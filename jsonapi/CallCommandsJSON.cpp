/*
 * Implements the call commands: placing, answering, holding and ending calls, reading a line's
 * call and remote-party facts, and sending in-call DTMF, far-end camera and debug signals. Each
 * command builds a JSONParamReader over the request, reads its required parameters first, and only
 * then asks the front end for the core, so a parameter error is reported even when the engine is
 * not up. Optional words such as drop reasons and DTMF modes are looked up case-insensitively in
 * small word tables. Bad optional values are collected and attached to the result after the engine
 * call instead of failing the command.
 */
#include "jsonapi/CallCommandsJSON.h"

#include <cstdio>
#include <string>
#include <string_view>

#include "base/json/JSON.h"
#include "base/json/JSONText.h"
#include "base/logging/UniLogger.h"
#include "engine/calls/CallHandler.h"
#include "engine/calls/LineController.h"
#include "engine/calls/LinesManager.h"
#include "engine/core/VorlixCore.h"
#include "jsonapi/JSONParamReader.h"
#include "jsonapi/JSONProxy_VorlixCore.h"
#include "jsonapi/VorlixCoreJSON.h"

namespace CallCommandsJSON {

namespace {

// Class names handed to the error reporters, so a parameter error names the front end or the proxy
// table that ran the command.
constexpr const char* kClass = "VorlixCoreJSON";
constexpr const char* kProxyClass = "VorlixCore";

// A command word and the engine value it stands for; lookups return the first entry whose word
// matches, ignoring case.
struct Word {
    const char* word;
    int value;
};

constexpr Word kDropReasons[] = {{"unknown", 0}, {"busy", 1}, {"reject", 2}};
constexpr Word kDTMFModes[] = {{"auto", 0}, {"inband", 1}, {"outband", 2}};
constexpr Word kFECCActions[] = {
    {"FECC_ACTION_LEFT", 1},   {"FECC_ACTION_RIGHT", 2},  {"FECC_ACTION_DOWN", 3},    {"FECC_ACTION_UP", 4},
    {"FECC_ACTION_ZOOMIN", 5}, {"FECC_ACTION_ZOOMOUT", 6}, {"FECC_ACTION_FOCUSIN", 7}, {"FECC_ACTION_FOCUSOUT", 8},
};

// The channel words the engine knows, with their log texts.
constexpr Word kChannelWords[] = {{"AUDIO", 0}, {"VIDEO", 1}, {"PRESENTATION", 2}};
// Indexed by the value of a kChannelWords entry, so the order here must follow those values: 0 is
// AUDIO, 1 VIDEO, 2 PRESENTATION.
constexpr const char* kChannelLogs[] = {
    "\"MakeCall\": enabled AUDIO channels.",
    "\"MakeCall\": enabled VIDEO and PTZ channels.",
    "\"MakeCall\": enabled PRESENTATION channels.",
};

// Linear scan, so a word listed twice always resolves to its first entry; nullptr when nothing
// matches, including the empty piece.
template <size_t N>
const Word* findWord(const Word (&table)[N], std::string_view word) {
    for (const Word& w : table)
        if (jsontext::equalsIgnoreCase(word, w.word)) return &w;
    return nullptr;
}

UniLogger* logger() { return UniLogger::getLogger("VorlixCoreJSON"); }

// The log line and its copy on standard output.
void say(bool warn, const std::string& text) {
    UniLogger* log = logger();
    if (warn) log->warn(text.c_str());
    else log->info(text.c_str());
    // Flushed at once so the copy on standard output appears in step with the log, even when
    // stdout is buffered.
    std::printf("%s\n", text.c_str());
    std::fflush(stdout);
}

void uninitialized(JSON_object& result) { result.set("error", "UNINITIALIZED"); }

void notStarted(JSON_object& result, const char* reason) {
    result.set("notification", "callNotStarted");
    result.set("reason", reason);
}

// The line of a call command: read and echoed first; false after a
// parameter error or without a core.
bool readLine(VorlixCoreJSON& fe, JSONParamReader& r, JSON_object& result, int& line, VorlixCore*& core) {
    // The line is parsed before the core is fetched, so a missing or mistyped "lineNum" is
    // reported even without an engine; the line is echoed only when both steps pass.
    if (!r.requireInt("lineNum", line)) return false;
    core = fe.getCore();
    if (!core) {
        uninitialized(result);
        return false;
    }
    result.set("lineNum", line);
    return true;
}

// A reported optional word: the table value, or def with the name
// collected when the value is of another kind or outside the table.
template <size_t N>
int readReportedWord(const JSON_object& params, const Word (&table)[N], const char* name, const char* reportedAs,
                     const char* method, const void* instance, UniStrArray& invalid, int def) {
    // An absent key returns def without any report; only a present value that is not a string, or
    // is a string outside the table, is collected.
    const JSON_abstract* v = params.getValuePtrForKey(name, JSON_abstract::JSONTYPE_PRIMITIVE);
    if (!v) return def;
    UniStr text;
    if (static_cast<const JSON_primitive*>(v)->getString(text))
        if (const Word* w = findWord(table, text.view())) return w->value;
    // reportedAs may differ from the key: dropCall reads "reason" but reports it as
    // "appDropReason".
    VorlixCoreJSON::reportWrongOptionalParameter(&invalid, kClass, instance, method, "String", reportedAs,
                                                 v->toString());
    return def;
}

}  // namespace

bool readChannels(const UniStr& text, UniStrArray& words) {
    // Example: " audio, Video " becomes "AUDIO, VIDEO", split into "AUDIO" and " VIDEO", which
    // trim to two known words.
    const UniStr requested = text.trim().toUpperCase();
    const std::string_view all = requested.view();
    size_t start = 0;
    // The bound includes all.size(), so the piece after the last comma is always read. For
    // "AUDIO", comma becomes 5, start becomes 6 and the loop ends; for "AUDIO," a final empty
    // piece is read and logged as ignored.
    while (start <= all.size()) {
        size_t comma = all.find(',', start);
        if (comma == std::string_view::npos) comma = all.size();
        const std::string_view piece = jsontext::trimSpace(all.substr(start, comma - start));
        if (const Word* w = findWord(kChannelWords, piece)) {
            words.add(w->word);
            say(false, kChannelLogs[w->value]);
        } else {
            say(true, "\"MakeCall\": ignoring unknown channel(s) \"" + std::string(piece) + "\".");
        }
        start = comma + 1;
    }
    // The summary echoes the whole upper-cased text, unknown pieces included.
    say(false, "\"MakeCall\": requested channels \"" + std::string(all) + "\".");
    return words.size() > 0;
}

void makeCall(VorlixCoreJSON& fe, const JSON_object& params, JSON_object& result) {
    JSONParamReader r(params, result, kClass, &fe, "makeCall");
    UniStr dial;
    if (!r.requireString("dialString", dial)) return;
    VorlixCore* core = fe.getCore();
    LinesManager* lines = core ? core->getLinesManager() : nullptr;
    if (!lines) {
        uninitialized(result);
        return;
    }

    int line = -1;
    // An explicit line is refused when it does not exist or already holds a connected call; the
    // refusal still echoes the requested line.
    if (params.hasKey("lineNum")) {
        if (!r.requireInt("lineNum", line)) return;
        UniRef<LineController> l = lines->getLineController(line);
        const char* refusal = nullptr;
        if (!l) {
            refusal = "noLineAvailable";
        } else {
            UniRef<CallHandler> h = l->getPrimaryCallHandler();
            // A call that has not connected yet may still be replaced.
            if (h && h->isConnected()) refusal = "lineBusy";
        }
        if (refusal) {
            result.set("lineNum", line);
            notStarted(result, refusal);
            return;
        }
    } else {
        const int count = lines->getNumLines();
        for (int i = 0; i < count && line < 0; ++i) {
            UniRef<LineController> l = lines->getLineController(i);
            if (l && !l->getPrimaryCallHandler()) line = i;
        }
        if (line < 0) {
            notStarted(result, "noLineAvailable");
            return;
        }
    }

    UniStr caller, ctx, called, channels;
    // Absence is passed to the core on its own, so an empty "callerDisplayString" and a missing
    // one stay distinct.
    const bool callerAbsent = !params.hasKey("callerDisplayString");
    if (!callerAbsent && !r.requireString("callerDisplayString", caller)) return;
    if (params.hasKey("ctx") && !r.requireString("ctx", ctx)) return;
    if (params.hasKey("calledDisplayString") && !r.requireString("calledDisplayString", called)) return;
    r.optionalString("channels", channels);

    UniStrArray words;
    // A blank "channels" skips parsing; when no word is recognised, nullptr is passed and the
    // engine's own channel defaults apply.
    const bool limited = !channels.trim().isEmpty() && readChannels(channels, words);
    const int code = core->makeCall(line, dial, callerAbsent, caller, called, ctx, limited ? &words : nullptr);
    if (code == 0) {
        result.set("lineNum", line);
        result.set("notification", "callStarted");
    } else {
        // Any non-zero code becomes an answer with the engine's name for it, not an error.
        notStarted(result, VorlixCore::getMakeCallResultName(code));
    }
}

void answerCall(JSONProxy_VorlixCore& proxy, const JSON_object& params, JSON_object& result) {
    // Reports from this reader name the core as the instance, since the command runs through the
    // proxy table.
    JSONParamReader r(params, result, kProxyClass, proxy.getCore(), "answerCall");
    int line = 0;
    if (!r.requireInt("lineNum", line)) return;
    VorlixCore* core = proxy.getCore();
    if (!core) {
        uninitialized(result);
        return;
    }
    result.set("lineNum", line);
    // The core's integer result is turned into a JSON boolean: any non-zero value is true.
    result.set("returnValue", core->answerCall(line) != 0);
}

void dropCall(VorlixCoreJSON& fe, const JSON_object& params, JSON_object& result) {
    JSONParamReader r(params, result, kClass, &fe, "dropCall");
    int line = 0;
    VorlixCore* core = nullptr;
    if (!readLine(fe, r, result, line, core)) return;
    UniStrArray invalid;
    // Without a usable "reason" the drop goes ahead with 0, the "unknown" reason.
    const int reason = readReportedWord(params, kDropReasons, "reason", "appDropReason", "dropCall", &fe, invalid, 0);
    result.set("returnValue", core->dropCall(line, reason) != 0);
    VorlixCoreJSON::setInvalidOptionalParameters(result, invalid);
}

void setCallOnHold(VorlixCoreJSON& fe, const JSON_object& params, JSON_object& result) {
    JSONParamReader r(params, result, kClass, &fe, "setCallOnHold");
    int line = 0;
    bool onHold = false;
    // Both parameters are read before the core is checked; the first failure ends the command, so
    // "onHold" is checked only after a valid "lineNum".
    if (!r.requireInt("lineNum", line) || !r.requireBool("onHold", onHold)) return;
    VorlixCore* core = fe.getCore();
    if (!core) {
        uninitialized(result);
        return;
    }
    result.set("lineNum", line);
    result.set("returnValue", core->setCallOnHold(line, onHold) != 0);
}

void getCallInfo(VorlixCoreJSON& fe, const JSON_object& params, JSON_object& result) {
    JSONParamReader r(params, result, kClass, &fe, "getCallInfo");
    int line = 0;
    VorlixCore* core = nullptr;
    if (!readLine(fe, r, result, line, core)) return;
    // Lines are checked against the core's line count first, so an out-of-range line and a line
    // without a call give different failure reasons.
    if (line < 0 || line >= core->getNumLines()) {
        result.set("failureReason", "LINE_NOT_PRESENT");
        return;
    }
    UniRef<CallHandler> h = core->getCallHandler(line);
    if (!h) {
        result.set("failureReason", "CALL_NOT_PRESENT");
        return;
    }
    JSON_object call;
    call.set("onHold", h->isOnHold());
    // The uptime is widened to unsigned long long for the JSON setter.
    call.set("uptime", static_cast<unsigned long long>(h->getUptime()));
    result.set("call", call);
}

void getRemotePartyInfo(VorlixCoreJSON& fe, const JSON_object& params, JSON_object& result) {
    JSONParamReader r(params, result, kClass, &fe, "getRemotePartyInfo");
    int line = 0;
    VorlixCore* core = nullptr;
    if (!readLine(fe, r, result, line, core)) return;
    // No range check here: any line without a call handler answers only returnValue false, with no
    // party fields.
    if (!core->getCallHandler(line)) {
        result.set("returnValue", false);
        return;
    }
    result.set("returnValue", true);
    result.set("id", core->getRemotePartyId(line));
    result.set("alias", core->getRemotePartyAlias(line));
    result.set("productID", core->getRemotePartyProductId(line));
    result.set("versionID", core->getRemotePartyVersionId(line));
    result.set("IPAddress", core->getRemotePartyIPAddress(line));
}

void sendDTMF(VorlixCoreJSON& fe, const JSON_object& params, JSON_object& result) {
    JSONParamReader r(params, result, kClass, &fe, "sendDTMF");
    int line = 0;
    UniStr digit;
    if (!r.requireInt("lineNum", line)) return;
    // Read by hand rather than through the reader, so a missing "dtmf" and a wrong one give
    // different errors.
    const JSON_abstract* v = params.getValuePtrForKey("dtmf", JSON_abstract::JSONTYPE_PRIMITIVE);
    if (!v) {
        VorlixCoreJSON::setMissingParameter(result, kClass, &fe, "sendDTMF", "dtmf");
        return;
    }
    // The digit must be a string whose text is exactly one character long; "12" or a number is
    // reported as a wrong "String[1]".
    if (!static_cast<const JSON_primitive*>(v)->getString(digit) || digit.view().size() != 1) {
        VorlixCoreJSON::setWrongParameter(result, kClass, &fe, "sendDTMF", "String[1]", "dtmf", v->toString());
        return;
    }
    VorlixCore* core = fe.getCore();
    if (!core) {
        uninitialized(result);
        return;
    }
    UniStrArray invalid;
    const int mode = readReportedWord(params, kDTMFModes, "dtmfMode", "dtmfMode", "sendDTMF", &fe, invalid, 0);
    // Unlike the other line commands, the line is echoed only once the core is present and the
    // digit is valid.
    result.set("lineNum", line);
    result.set("returnValue", core->sendDTMF(line, digit, mode) != 0);
    VorlixCoreJSON::setInvalidOptionalParameters(result, invalid);
}

void sendFECC(VorlixCoreJSON& fe, const JSON_object& params, JSON_object& result) {
    JSONParamReader r(params, result, kClass, &fe, "sendFECC");
    int line = 0;
    UniStr action;
    bool active = false;
    if (!r.requireInt("lineNum", line) || !r.requireString("action", action)) return;
    // Matched without regard to case, so "fecc_action_up" selects the same value as
    // "FECC_ACTION_UP".
    const Word* w = findWord(kFECCActions, action.view());
    if (!w) {
        VorlixCoreJSON::setWrongParameter(result, kClass, &fe, "sendFECC", "String", "action",
                                          params.getValuePtrForKey("action")->toString());
        return;
    }
    if (!r.requireBool("active", active)) return;
    VorlixCore* core = fe.getCore();
    if (!core) {
        uninitialized(result);
        return;
    }
    // The engine's result is not read, and nothing is written to the result on success.
    core->sendFECC(line, w->value, active ? 1 : 0);
}

void processDebugString(VorlixCoreJSON& fe, const JSON_object& params, JSON_object& result) {
    JSONParamReader r(params, result, kClass, &fe, "processDebugString");
    int line = 0;
    UniStr text;
    if (!r.requireInt("lineNum", line) || !r.requireString("debugString", text)) return;
    VorlixCore* core = fe.getCore();
    if (!core) {
        uninitialized(result);
        return;
    }
    // Nothing is written to the result on success.
    core->processDebugString(line, text);
}

}  // namespace CallCommandsJSON
