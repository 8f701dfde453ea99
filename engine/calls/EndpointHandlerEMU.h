#pragma once

#include <mutex>

#include "base/core/UniRef.h"
#include "engine/calls/EndpointHandler.h"

class TlcEndpointEmu;

// The handler of the EMU endpoint, which plays recorded calls from the
// Documents folder back as calls ("emu:" and a recording's base name). It
// has no registration: it is initialised once and re-initialised only by
// its own core events.
class EndpointHandlerEMU : public EndpointHandler {
public:
    explicit EndpointHandlerEMU(VorlixCore* core);

    int getProtocol() const override;
    TlcEndpoint* getEndpoint() override;

protected:
    ~EndpointHandlerEMU() override;

    void configureProtocol() override {}
    bool createEndpoint() override;
    bool destroyEndpoint() override;
    bool registerEndpoint() override { return true; }
    int onRegistrationEvent(TlcRegClient*, int, const UniStr&) override { return 0; }
    void redirectRegistration(const std::string& host, int port) override;
    void onRegistrationFailure(int code) override;
    void onRegistrationRedirected(int code) override;
    void onRedirectedRegistrationFailure(int code) override;
    void onUnregistered(int code) override;
    void onFinalRegistrationFailure(int code) override;
    void onRetryTimer() override;

private:
    mutable std::mutex m_lock;  // the endpoint pointer
    TlcEndpointEmu* m_endpoint = nullptr;
};
