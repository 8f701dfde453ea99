/*
 * Turns call notifications from the JSON front end into presentation-state posts on the default
 * notification centre. onEvent keeps only "callNotification" events and parses the envelope. It
 * then requires a details object holding a string type and a numeric lineNum, and maps the two
 * received-presentation types to true or false. The listener is made through create for the front
 * end and keeps only its logger.
 */
#include "ios/incall/iosOGLViewControllerJSONListener.h"

#include <string>

#include "base/json/JSON.h"
#include "base/logging/UniLogger.h"
#include "ios/platform/NotificationCenter.h"

iosOGLViewControllerJSONListener::iosOGLViewControllerJSONListener()
    : m_logger(UniLogger::getLogger("vorlios.iosOGLViewControllerJSONListener")) {}

void iosOGLViewControllerJSONListener::onEvent(const UniStr& eventName, const UniStr& envelope) {
    if (eventName.view() != "callNotification") return;
    JSON_object event;
    if (!event.parse(envelope)) return;
    // The value is asked for as an object; a null result is logged as a warning and the event is
    // dropped.
    auto* details = static_cast<JSON_object*>(event.getValuePtrForKey("details", JSON_abstract::JSONTYPE_OBJECT));
    if (!details) {
        m_logger->logf(UniLogger::WARN, "Missing details in CallNotification event");
        return;
    }
    std::string type;
    const JSON_primitive* typeValue = details->getPrimitivePtrForKey("type");
    const bool hasType = typeValue && typeValue->getString(type);
    const JSON_primitive* line = details->getPrimitivePtrForKey("lineNum");
    // lineNum must be present and numeric, but its value is not used further: only the type
    // decides the posted state.
    const bool hasLine = line && line->isNumber();
    if (!hasType || !hasLine) {
        m_logger->logf(UniLogger::WARN,
                       "Missing details::type [%s] and/or details:lineNum [%s] in CallNotification event",
                       hasType ? "found" : "missing", hasLine ? "found" : "missing");
        return;
    }
    bool started;
    if (type == "VIDEO_H239_RX") {
        m_logger->logf(UniLogger::DEBUG, "H239 stream rx start notification received");
        started = true;
    } else if (type == "VIDEO_H239_RX_END") {
        m_logger->logf(UniLogger::DEBUG, "H239 stream rx end notification received");
        started = false;
    } else {
        // Any other type is ignored silently and nothing is posted.
        return;
    }
    NotificationCenter::defaultCenter().post(kPresentationStateNotification, nullptr, {{kStateKey, started}});
}

VorlixCoreJSONListener* iosOGLViewControllerJSONListener::create() { return new iosOGLViewControllerJSONListener(); }
