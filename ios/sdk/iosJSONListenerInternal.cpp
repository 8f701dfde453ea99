/*
 * Forwards each engine delivery to the bridge as a container holding this listener and pointers to
 * the caller's name and envelope, and logs the app id when a wrapper lets its listener go.
 */
#include "ios/sdk/iosJSONListenerInternal.h"

#include "base/logging/UniLogger.h"
#include "ios/sdk/VorlixCoreSDK.h"

iosJSONListenerInternal::iosJSONListenerInternal(VorlixCoreJSON* frontEnd, iosJSONListenerBridgeProtocol* bridge,
                                                 std::shared_ptr<VorlixCoreSDKListener> appListener)
    : m_frontEnd(frontEnd),
      m_bridge(bridge),
      m_appListener(std::move(appListener)),
      m_logger(UniLogger::getLogger("vorlios.iosJSONListenerInternal")) {}

iosJSONListenerInternal::~iosJSONListenerInternal() = default;

void iosJSONListenerInternal::onEvent(const UniStr& eventName, const UniStr& envelope) {
    if (!m_bridge) return;
    // The container points at the caller's texts, so the bridge must copy them before this call
    // returns.
    m_bridge->eventReceived(iosJSONMessageContainer{this, &eventName, &envelope});
}

void iosJSONListenerInternal::onResponse(const UniStr& commandName, const UniStr& envelope) {
    if (!m_bridge) return;
    m_bridge->responseReceived(iosJSONMessageContainer{this, &commandName, &envelope});
}

iosJSONListenerInternalWrapper::iosJSONListenerInternalWrapper(UniRef<iosJSONListenerInternal> listener)
    : m_logger(UniLogger::getLogger("vorlios.iosJSONListenerInternalWrapper")), m_listener(std::move(listener)) {}

iosJSONListenerInternalWrapper::~iosJSONListenerInternalWrapper() {
    if (!m_listener) return;
    m_logger->debug("Deleting wrapped internal listener, appID: %d", m_listener->getAppID());
    // Released explicitly after the log line, so the app id is read while the listener is still
    // held.
    m_listener.reset();
}
