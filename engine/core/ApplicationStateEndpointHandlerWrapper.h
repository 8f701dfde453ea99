#pragma once

#include <memory>

class ApplicationStateObserver;
class EndpointHandler;
class UniLogger;

// The engine-side half of the platform's application-state observer: each
// endpoint handler owns one, registers its callbacks at init, removes them
// at uninit and tells it every endpoint event subtype it reports. Without
// an observer every operation does nothing and the registrations still
// succeed.
class ApplicationStateEndpointHandlerWrapper {
public:
    // handler may be null (logged; no observer then).
    explicit ApplicationStateEndpointHandlerWrapper(EndpointHandler* handler);
    ApplicationStateEndpointHandlerWrapper(const ApplicationStateEndpointHandlerWrapper&) = delete;
    ApplicationStateEndpointHandlerWrapper& operator=(const ApplicationStateEndpointHandlerWrapper&) = delete;
    // Unregisters the callbacks, then drops the observer.
    virtual ~ApplicationStateEndpointHandlerWrapper();

    // True.
    virtual bool registerCallbacks();
    // True.
    virtual bool unregisterCallbacks();
    virtual void onRegistrationEventDetail(int subtype);

    // The platform observer, or null.
    ApplicationStateObserver* getObserver() const { return m_observer.get(); }

private:
    UniLogger* m_logger;
    std::unique_ptr<ApplicationStateObserver> m_observer;
};
