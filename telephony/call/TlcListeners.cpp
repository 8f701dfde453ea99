/*
 * Default listener answers: most callbacks do nothing, refuse nothing and report no credentials or
 * capabilities.
 */
#include "telephony/call/TlcListeners.h"

#include "telephony/call/TlcSubscription.h"
#include "telephony/capabilities/CapSet.h"

int TlcEndpointListener::onChangeRegStatus(TlcRegClient*, int, const char*, const char*) { return 0; }

// By default a presence notifier marks itself open and "online" before the subscription is
// accepted.
bool TlcEndpointListener::onIncomingSubscription(TlcSubscription* subscription) {
    if (subscription && subscription->getRole() == TlcSubscription::ROLE_NOTIFIER &&
        subscription->getEvent() == "presence")
        subscription->setPresence(TlcSubscription::PRESENCE_OPEN, "online");
    return true;
}

void TlcEndpointListener::onSubscriptionChanged(TlcSubscription*) {}

bool TlcEndpointListener::onCredentialsRequest(const std::string&, std::string&, std::string&, std::string&, bool) {
    return false;
}

int TlcEndpointListener::onCredentialsResult(const std::string&, bool) { return 0; }

void TlcEndpointListener::onRegistrationRedirect(const std::string&, int) {}

// Accepting by default makes a listener that does not override this behave like having no
// listener.
bool TlcEndpointListener::onInstantMessage(const std::string&, const std::string&, const std::string&,
                                           const std::string&, TlcCall*) {
    return true;
}

UniRef<CapSet> TlcCallListener::getReceiveCapabilities(TlcMedium*) { return nullptr; }
