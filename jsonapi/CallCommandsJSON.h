#pragma once

#include "base/strings/UniStr.h"
#include "base/containers/UniStrArray.h"

class JSON_object;
class JSONProxy_VorlixCore;
class VorlixCoreJSON;

// The call commands of the front end: placing, answering, holding and
// ending calls, the line's call facts and in-call signals. They run on a
// JSON worker and never wait for signalling: "makeCall" answers before
// the first request leaves, and the call's progress follows as
// "callNotification" events. Engine refusals are answers, not errors.
namespace CallCommandsJSON {

void makeCall(VorlixCoreJSON& frontEnd, const JSON_object& params, JSON_object& result);
void dropCall(VorlixCoreJSON& frontEnd, const JSON_object& params, JSON_object& result);
void setCallOnHold(VorlixCoreJSON& frontEnd, const JSON_object& params, JSON_object& result);
void getCallInfo(VorlixCoreJSON& frontEnd, const JSON_object& params, JSON_object& result);
void getRemotePartyInfo(VorlixCoreJSON& frontEnd, const JSON_object& params, JSON_object& result);
void sendDTMF(VorlixCoreJSON& frontEnd, const JSON_object& params, JSON_object& result);
// No response on success.
void sendFECC(VorlixCoreJSON& frontEnd, const JSON_object& params, JSON_object& result);
// No response on success; reachable only in-process, never from a
// network front.
void processDebugString(VorlixCoreJSON& frontEnd, const JSON_object& params, JSON_object& result);

// Answered straight from the core (the proxy table).
void answerCall(JSONProxy_VorlixCore& proxy, const JSON_object& params, JSON_object& result);

// The channel words of a "channels" text: trimmed, upper-cased, split at
// commas, each piece trimmed; pieces outside the table are logged and
// skipped. Every line is also written to standard output. False when no
// word was recognised: the engine's defaults then apply.
bool readChannels(const UniStr& text, UniStrArray& words);

}  // namespace CallCommandsJSON
