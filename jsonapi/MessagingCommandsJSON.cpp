/*
 * Implements the messaging commands. Each reads its parameters, refuses any text bound for the SIP
 * request that fails ParamTextChecks, and only then asks the core, answering "UNINITIALIZED" when
 * there is none. sendPublish also rewrites two member names of the application's content before
 * serializing it as the request body. notifyIdle and setPublishBlocked hand their values to the
 * front end and answer nothing.
 */
#include "jsonapi/MessagingCommandsJSON.h"

#include <string>

#include "base/json/JSON.h"
#include "base/logging/UniLogger.h"
#include "engine/core/VorlixCore.h"
#include "jsonapi/JSONParamReader.h"
#include "jsonapi/ParamTextChecks.h"
#include "jsonapi/VorlixCoreJSON.h"

namespace MessagingCommandsJSON {

namespace {

constexpr const char* kClass = "VorlixCoreJSON";
constexpr const char* kCoreClass = "VorlixCore";
constexpr const char* kJsonContentType = "application/json; charset=utf-8";

void uninitialized(JSON_object& result) { result.set("error", "UNINITIALIZED"); }

// The integer of a content member of any kind; 0 when it holds none.
int memberInt(const JSON_object& o, const char* name) {
    // A missing or non-primitive member gives 0.
    int n = 0;
    if (const JSON_primitive* p = o.getPrimitivePtrForKey(name)) p->getInt(n);
    return n;
}

}  // namespace

void sendInstantMsg(VorlixCoreJSON& fe, const JSON_object& params, JSON_object& result) {
    static constexpr const char* kMethod = "sendInstantMsg";
    // The two sending commands report under the core's class name, unlike the other commands in
    // this file.
    JSONParamReader r(params, result, kCoreClass, &fe, kMethod);
    UniStr destination, message;
    if (!r.requireString("destinationUri", destination, JSONParamReader::BY_KIND) ||
        !r.requireString("message", message, JSONParamReader::BY_KIND))
        return;
    // Only the destination is checked; the message text is passed on as given.
    if (ParamTextChecks::hasControlCharacter(destination.view())) {
        ParamTextChecks::refuseString(result, kCoreClass, &fe, kMethod, "destinationUri", params);
        return;
    }
    VorlixCore* core = fe.getCore();
    if (!core) {
        uninitialized(result);
        return;
    }
    result.set("returnValue", core->sendInstantMessage(destination, message));
}

void sendPublish(VorlixCoreJSON& fe, const JSON_object& params, JSON_object& result) {
    static constexpr const char* kMethod = "sendPublish";
    JSONParamReader r(params, result, kCoreClass, &fe, kMethod);
    UniStr destination, eventType, contentType(kJsonContentType);
    const JSON_object* content = nullptr;
    if (!r.requireString("destinationUri", destination, JSONParamReader::BY_KIND) ||
        !r.requireObject("content", content) ||
        !r.requireString("eventType", eventType, JSONParamReader::BY_KIND))
        return;
    r.optionalString("contentType", contentType, false, JSONParamReader::BY_KIND);
    // The checks run in this order, and only the first failure is named. The destination comes
    // first, then eventType, which must be a token, then contentType, which keeps the JSON content
    // type when absent.
    const char* wrong = ParamTextChecks::hasControlCharacter(destination.view()) ? "destinationUri"
                        : !ParamTextChecks::isToken(eventType.view())      ? "eventType"
                        : ParamTextChecks::hasControlCharacter(contentType.view()) ? "contentType"
                                                            : nullptr;
    if (wrong) {
        ParamTextChecks::refuseString(result, kCoreClass, &fe, kMethod, wrong, params);
        return;
    }
    VorlixCore* core = fe.getCore();
    if (!core) {
        uninitialized(result);
        return;
    }
    // The receiving side reads its own member names.
    JSON_object body(*content);
    // The copy leaves params untouched. Example: {"appID": 42, "seqN": 7} goes out as {"app_id":
    // "42", "seqn": 7}; a non-primitive appID becomes "0".
    if (body.hasKey("appID")) {
        const int appId = memberInt(body, "appID");
        body.remove("appID");
        body.set("app_id", std::to_string(appId));
    }
    if (body.hasKey("seqN")) {
        const int seq = memberInt(body, "seqN");
        body.remove("seqN");
        body.set("seqn", seq);
    }
    result.set("returnValue", core->sendPublish(destination, eventType, contentType, body.toString()));
}

void notifyIdle(VorlixCoreJSON& fe, const JSON_object& params, JSON_object& result) {
    JSONParamReader r(params, result, kClass, &fe, "notifyIdle");
    bool idle = false;
    int millis = 0;
    if (!r.requireBool("isIdle", idle, JSONParamReader::BY_KIND) ||
        !r.requireInt("idleMillis", millis, JSONParamReader::BY_KIND))
        return;
    // Example: idleMillis -5 is logged and sent as 0; the cast to unsigned happens only after this
    // clamp.
    if (millis < 0) {
        UniLogger::getLogger("VorlixCoreJSON")
            ->warn("idleMillis field in notifyIdle command is negative (%d) this value doesn't express a time "
                   "amount. Setting idleMillis to 0.",
                   millis);
        millis = 0;
    }
    fe.publishIdleStatus(idle, static_cast<unsigned int>(millis));
}

void setPublishBlocked(VorlixCoreJSON& fe, const JSON_object& params, JSON_object& result) {
    JSONParamReader r(params, result, kClass, &fe, "setPublishBlocked");
    bool block = false;
    if (!r.requireBool("block", block, JSONParamReader::BY_KIND)) return;
    // The value goes to the front end, and nothing is written to result.
    fe.setPublishBlocked(block);
}

}  // namespace MessagingCommandsJSON
