/*
 * Wraps an optional platform application-state observer created for an endpoint handler. It
 * forwards background-callback registration and registration-event subtypes to that observer. With
 * a null handler or a failed creation the observer stays null, each forward is skipped, and both
 * registration calls still report true.
 */
#include "engine/core/ApplicationStateEndpointHandlerWrapper.h"

#include "base/logging/UniLogger.h"
#include "engine/platform/ApplicationStateObserver.h"

ApplicationStateEndpointHandlerWrapper::ApplicationStateEndpointHandlerWrapper(EndpointHandler* handler)
    : m_logger(UniLogger::getLogger("ApplicationStateEndpointHandlerWrapper")) {
    if (!handler) {
        m_logger->warn("Null EndpointHandler passed in constructor");
        return;
    }
    m_observer.reset(ApplicationStateObserver::create(handler));
    if (!m_observer) m_logger->warn("Failed creating iOSApplicationStateEndpointHandlerWrapper");
}

ApplicationStateEndpointHandlerWrapper::~ApplicationStateEndpointHandlerWrapper() {
    // Callbacks are removed here even if unregisterCallbacks already ran.
    if (m_observer) m_observer->unregisterBackgroundCallbacks();
}

bool ApplicationStateEndpointHandlerWrapper::registerCallbacks() {
    if (m_observer) m_observer->registerBackgroundCallbacks();
    return true;
}

bool ApplicationStateEndpointHandlerWrapper::unregisterCallbacks() {
    if (m_observer) m_observer->unregisterBackgroundCallbacks();
    return true;
}

void ApplicationStateEndpointHandlerWrapper::onRegistrationEventDetail(int subtype) {
    if (m_observer) m_observer->triggerRegistrationStatusWithEventDetail(subtype);
}
