#pragma once

#include <atomic>
#include <mutex>

#include "engine/calls/EndpointHandler.h"

class TlcEndpointSIP;
class UniTimer;

// The SIP endpoint handler, the one the application uses for every call.
// Beyond the base it fills the SIP part of the endpoint record, creates
// the SIP endpoint and its registration client, and decides what follows
// each registration event. In PXS mode the registrar is the management
// server, whose status texts ("#EVENT#detail") order a redirect, a drop, a
// seizure or a shutdown; every loss of registration there leads to a new
// provisioning exchange, a redirect, a randomised back-off or a delayed
// re-initialisation. Outside PXS mode a loss asks the core to
// re-initialise at once and final failures back off the same way.
//
// The handler never re-initialises itself: it posts core events, so the
// endpoint is never destroyed from its own thread. Registration callbacks
// run on the endpoint thread, the timers on timer reporter threads, the
// reinit operations on the core's reporter thread.
class EndpointHandlerSIP : public EndpointHandler {
public:
    static constexpr int kReinitTimerMs = 60000;
    static constexpr int kReinitMinMs = 50;
    static constexpr int kReinitMaxMs = 5000;
    static constexpr int kNonInviteTimeoutS = 16;
    static constexpr int kPxsRegistrationMargin = 15;
    // Consecutive final failures counted; from the sixth on the window
    // stays the same.
    static constexpr uint32_t kMaxFailureCount = 6;
    // The identity of anonymous requests: a user at a name that can never
    // resolve.
    static constexpr const char* kAnonymousIdentity = "sip:anonymous@anonymous.invalid";

    explicit EndpointHandlerSIP(VorlixCore* core);

    int getProtocol() const override;
    TlcEndpoint* getEndpoint() override;
    // Sets the call's media encryption policy, then puts it on a line.
    bool onNewCall(TlcCall* call, CallApplicationParameters* params) override;

    // Re-initialisation after RAND[50, 5000] ms (core event 15, after the
    // core stopped the handler); only in PXS mode.
    void startReinitTimer() override;
    // Re-initialisation after ms (core event 17); only in PXS mode.
    void startReinitTimerIn(int32_t ms) override;
    // Forgets the redirect server.
    void resetRedirect();
    void setPXSToken(const UniStr& token) override;
    UniStr getLocalAlias() const override;
    bool sendPublish(const UniStr& destination, const UniStr& eventPackage, const UniStr& contentType,
                     const UniStr& body) override;

    // The back-off window of the nth consecutive final failure (1..6).
    static void backoffWindow(uint32_t n, int& lo, int& hi);

    uint32_t getRegistrationFailureCount() const noexcept { return m_registrationFailureCount.load(); }
    bool isRedirectActive() const noexcept { return m_redirectActive.load(); }
    bool isStickToRedirected() const noexcept { return m_stickToRedirected.load(); }
    // The reinit timer of PXS mode, else null.
    UniTimer* getReinitTimer() const noexcept { return m_reinitTimer; }

protected:
    ~EndpointHandlerSIP() override;

    void configureProtocol() override;
    bool createEndpoint() override;
    bool destroyEndpoint() override;
    bool registerEndpoint() override;
    int onRegistrationEvent(TlcRegClient* client, int status, const UniStr& text) override;
    void redirectRegistration(const std::string& host, int port) override;
    void onRegistrationFailure(int code) override;
    void onRegistrationRedirected(int code) override;
    void onRedirectedRegistrationFailure(int code) override;
    void onUnregistered(int code) override;
    void onFinalRegistrationFailure(int code) override;
    void onRetryTimer() override;
    void onTimer(EvEventProducer* producer) override;

    // The provisioning exchange of the recovery paths; 0 or the
    // CORE_RESULT_ERR_PROV_* bit.
    virtual uint64_t provision(bool useRedirectServer);

private:
    bool isPXSMode() const;
    void postInit(const char* text);

    mutable std::mutex m_lock;  // the endpoint pointer
    TlcEndpointSIP* m_endpoint = nullptr;
    UniTimer* m_reinitTimer = nullptr;
    std::atomic<uint32_t> m_registrationFailureCount{0};
    std::atomic<bool> m_redirectActive{false};
    std::atomic<bool> m_stickToRedirected{false};
    bool m_sipTlsMode = false;
};
