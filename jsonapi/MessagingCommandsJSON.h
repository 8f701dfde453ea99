#pragma once

class JSON_object;
class VorlixCoreJSON;

// The commands that travel as SIP PUBLISH requests: instant messages, a
// raw PUBLISH of the application's own, the idle status and the publish
// block. "returnValue" says only whether the request was handed to the
// SIP endpoint, never how the peer answered. Every text that lands in a
// request line or header (destination, event package, content type) is
// refused when it holds a control character, and the event package must
// be a token: outside text must not add lines of its own to the request.
namespace MessagingCommandsJSON {

void sendInstantMsg(VorlixCoreJSON& frontEnd, const JSON_object& params, JSON_object& result);
// "appID" of the content goes out as "app_id" (decimal text), "seqN" as
// "seqn".
void sendPublish(VorlixCoreJSON& frontEnd, const JSON_object& params, JSON_object& result);
// No response. A negative idle time is logged and sent as 0.
void notifyIdle(VorlixCoreJSON& frontEnd, const JSON_object& params, JSON_object& result);
// No response.
void setPublishBlocked(VorlixCoreJSON& frontEnd, const JSON_object& params, JSON_object& result);

}  // namespace MessagingCommandsJSON
