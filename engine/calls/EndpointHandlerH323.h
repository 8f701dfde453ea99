#pragma once

#include "engine/calls/EndpointHandler.h"

// The H.323 handler. This build has no H.323 stack: the configuration is
// read and logged (the gatekeeper and gateway go into the registrar and
// proxy fields), but no endpoint is ever created, so H.323 calls are never
// possible. Its registration hooks stay reachable through core events.
class EndpointHandlerH323 : public EndpointHandler {
public:
    static constexpr int kRasPort = 1719;
    static constexpr int kRetryMinMs = 30000;
    static constexpr int kRetryMaxMs = 120000;

    explicit EndpointHandlerH323(VorlixCore* core);

    int getProtocol() const override;
    TlcEndpoint* getEndpoint() override { return nullptr; }
    bool onNewCall(TlcCall* call, CallApplicationParameters* params) override;

    // Host and port of a "host[:port]" text: a ':' at a position above 0
    // splits them; a port outside 1..65535 is not taken (logged at ERROR
    // when enabled, else WARN) and port stays. Without such a ':' the
    // whole text is the host. The host is cut to 255 characters.
    void parseHostAndPort(const char* label, bool enabled, const UniStr& text, UniStr& host, int32_t& port);

protected:
    ~EndpointHandlerH323() override;

    void configureProtocol() override;
    bool createEndpoint() override;
    bool destroyEndpoint() override { return false; }
    bool registerEndpoint() override { return false; }
    int onRegistrationEvent(TlcRegClient*, int, const UniStr&) override { return 0; }
    void redirectRegistration(const std::string& host, int port) override;
    void onRegistrationFailure(int code) override;
    void onRegistrationRedirected(int code) override;
    void onRedirectedRegistrationFailure(int code) override;
    void onUnregistered(int code) override;
    void onFinalRegistrationFailure(int code) override;
    void onRetryTimer() override;
};
