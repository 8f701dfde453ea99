#pragma once

#include <atomic>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "base/core/ReferencedObject.h"
#include "base/events/UniEvent.h"
#include "base/core/UniRef.h"
#include "telephony/call/TlcMethodContext.h"

class TlcEndpoint;
class TlcGatekeeperRegistrationRequest;
class TlcRegClientRemote;

// The registrar owner's answer to a registration request.
struct TlcRegistrationDecision {
    enum Kind { REJECT = 1, ACCEPT = 2, ACCEPT_AFTER_CHECK = 3 };
    // Rejection reasons: 2 lets the protocol's own credential check answer.
    enum { REJECT_REASON_CREDENTIALS = 2 };
    int kind = 0;
    int grantedExpiry = -1;
    int rejectReason = 0;
    // The remote endpoint's secret for the check; never logged.
    std::string secret;
};

// The registrar role of an endpoint: the remote endpoints registered with
// it and a queue of registrar commands that its own consumer takes. This
// engine never plays the role (its endpoints get none), so this is only the
// part the endpoint and the registration clients call.
class TlcGatekeeper {
public:
    // The registered remote endpoints, one reference each.
    class RemoteEndpointList : public ReferencedObject {
    public:
        std::vector<UniRef<TlcRegClientRemote>> items;
    };

    TlcGatekeeper() = default;
    virtual ~TlcGatekeeper();
    TlcGatekeeper(const TlcGatekeeper&) = delete;
    TlcGatekeeper& operator=(const TlcGatekeeper&) = delete;

    void addRemoteEndpoint(TlcRegClientRemote* client);
    void removeRemoteEndpoint(TlcRegClientRemote* client);
    UniRef<RemoteEndpointList> getRemoteEndpoints();
    // Those that belong to endpoint.
    UniRef<RemoteEndpointList> findRemoteEndpoints(TlcEndpoint* endpoint);
    // The first remote endpoint (of endpoint, when given) whose alias is the
    // text, or whose alias + ";x-deviceId=" + Call-ID is.
    UniRef<TlcRegClientRemote> findRemoteEndpointByAlias(const std::string& alias, TlcEndpoint* endpoint);

    // Queue the registrar commands 15, 16, 17, 18 and 21; nothing once
    // stopped.
    void remoteEndpointCreated(const std::string& text);
    void remoteEndpointRegistrationRequest(TlcRegClientRemote* client);
    void remoteEndpointUnregistrationRequest(TlcRegClientRemote* client, int reason);
    void remoteEndpointRegistrationExpired(TlcRegClientRemote* client, int reason);
    void registrationRequestTimeout(TlcGatekeeperRegistrationRequest* request);

    // The oldest queued command, waiting up to timeoutMs (-1: no limit);
    // null when none came.
    TlcMethodContextPtr takeCommand(int timeoutMs);
    void stop() { m_stopped.store(true); m_event.signal(); }
    bool isStopped() const { return m_stopped.load(); }

private:
    void post(TlcMethodContextPtr context);

    std::atomic<bool> m_stopped{false};
    std::mutex m_mutex;  // guards the remote endpoints
    std::vector<UniRef<TlcRegClientRemote>> m_remoteEndpoints;
    std::mutex m_queueLock;
    std::deque<TlcMethodContextPtr> m_queue;
    UniEvent m_event;
};
