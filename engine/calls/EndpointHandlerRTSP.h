#pragma once

#include "engine/calls/EndpointHandler.h"

// The RTSP handler: disabled in this engine. Every request for its
// endpoint logs "RTSP endpoint disabled." and finds none, so makeCall
// answers 2.
class EndpointHandlerRTSP : public EndpointHandler {
public:
    explicit EndpointHandlerRTSP(VorlixCore* core);

    int getProtocol() const override;
    TlcEndpoint* getEndpoint() override;

protected:
    ~EndpointHandlerRTSP() override;

    void configureProtocol() override {}
    bool createEndpoint() override;
    bool destroyEndpoint() override;
    bool registerEndpoint() override;
    int onRegistrationEvent(TlcRegClient*, int, const UniStr&) override { return 0; }
    void redirectRegistration(const std::string& host, int port) override;
    void onRegistrationFailure(int) override {}
    void onRegistrationRedirected(int) override {}
    void onRedirectedRegistrationFailure(int) override {}
    void onUnregistered(int code) override;
    void onFinalRegistrationFailure(int code) override;
    void onRetryTimer() override;
};
