#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "base/events/EvEventListener.h"
#include "base/core/ReferencedObject.h"
#include "base/core/UniRef.h"
#include "base/threads/UniTimer.h"
#include "telephony/call/TlcAlias.h"

class TlcEndpoint;
class TlcGatekeeper;
class TlcGatekeeperRegistrationRequest;

// The call model's record of one registration: its status, why it ended,
// and the registration timer. The endpoint writes the status on its own
// thread; timer events arrive on a timer reporter thread, where onEvent
// only hands work to the endpoint or registrar queue.
class TlcRegClient : public ReferencedObject, public EvEventListener {
public:
    enum Status { CREATED = 0, REGISTERING = 1, REGISTERED = 2, UNREGISTERING = 3, UNREGISTERED = 4 };
    enum Reason {
        UNREGISTRATION_REASON_EXPIRED = 1,
        UNREGISTRATION_REASON_REQUESTTIMEOUT = 2,
        UNREGISTRATION_REASON_LOCAL = 3,
        UNREGISTRATION_REASON_REMOTE = 4,
        UNREGISTRATION_REASON_WRONGCREDENTIALS = 5,
        UNREGISTRATION_REASON_CONNECTION_LOST = 6,
    };
    static constexpr int kDefaultTimerMs = 60000;

    explicit TlcRegClient(TlcEndpoint* endpoint);
    ~TlcRegClient() override;

    TlcEndpoint* getEndpoint() const { return m_endpoint; }
    int getStatus() const { return m_status.load(); }
    void setStatus(int status) { m_status.store(status); }
    int getReason() const { return m_reason.load(); }
    void setReason(int reason) { m_reason.store(reason); }

    // "TlcRegClient[0x...], status[REGISTERED]", with ", reason[...]" when
    // UNREGISTERED.
    virtual std::string toString() const;
    void onEvent(EvEvent* event) override = 0;

    // "CREATED" ... "UNREGISTERED"; "UNKNOWN" otherwise.
    static const char* getStatusName(int status);
    // "UNREGISTRATION_REASON_EXPIRED" ...; "UNREGISTRATION_REASON_UNKNOWN"
    // otherwise.
    static const char* getUnregistrationReasonName(int reason);

    // (Re)starts the one-shot timer for the given seconds; nothing once the
    // timer was destroyed.
    void startTimer(int seconds);
    void stopTimer();
    // Stops and deletes the timer; start and stop do nothing afterwards.
    // Waits for a firing in progress, so never call it from onEvent.
    void destroyTimer();
    bool hasTimer() const;
    bool isTimerRunning() const;
    int getTimerPeriod() const;

protected:
    // Whether the event comes from this client's timer.
    bool isOwnTimer(const EvEvent* event) const;

private:
    TlcEndpoint* m_endpoint;  // not owned
    std::atomic<int> m_status{CREATED};
    std::atomic<int> m_reason{0};
    mutable std::mutex m_timerLock;
    std::unique_ptr<UniTimer> m_timer;
};

// An identity of this engine registering with a registrar; the protocol
// layer supplies onEvent.
class TlcRegClientLocal : public TlcRegClient {
public:
    using TlcRegClient::TlcRegClient;
};

// A remote endpoint registered with this engine's registrar role. The
// protocol layer supplies the identity getters.
class TlcRegClientRemote : public TlcRegClient {
public:
    // The registrar role is the endpoint's (none without an endpoint).
    explicit TlcRegClientRemote(TlcEndpoint* endpoint);
    ~TlcRegClientRemote() override;

    // The base text and ", alias[..], token[..] (redacted), username[..],
    // productID[..], connection[address:port]".
    std::string toString() const override;
    // The registration period ran out: the registrar role unregisters the
    // client (reason EXPIRED); other events are ignored.
    void onEvent(EvEvent* event) override;
    // Holds the latest request (none clears it).
    virtual void setRequest(TlcGatekeeperRegistrationRequest* request);
    UniRef<TlcGatekeeperRegistrationRequest> getRequest() const;
    TlcGatekeeper* getGatekeeper() const { return m_gatekeeper.load(); }
    // Set by the registrar role when it takes the client's request.
    void setGatekeeper(TlcGatekeeper* gatekeeper) { m_gatekeeper.store(gatekeeper); }

    virtual bool needsNoAuthentication() const = 0;
    virtual std::string getBinding() const = 0;
    virtual std::string getAlias() const = 0;
    virtual TlcAliasList getAliases() const = 0;
    virtual std::string getToken() const = 0;
    virtual std::string getUserName() const = 0;
    // A further identity text; empty for SIP.
    virtual std::string getExtraText() const = 0;
    virtual std::string getProductID() const = 0;
    virtual std::string getConnectionAddress() const = 0;
    virtual int getConnectionPort() const = 0;
    virtual std::string getProtocolName() const = 0;
    virtual std::string getCallID() const = 0;

private:
    std::atomic<TlcGatekeeper*> m_gatekeeper;  // not owned
    mutable std::mutex m_mutex;   // guards m_request
    UniRef<TlcGatekeeperRegistrationRequest> m_request;
};

// One pending registration request of a remote client at the registrar
// role, guarded by its own time-out timer started at construction.
class TlcGatekeeperRegistrationRequest : public ReferencedObject, public EvEventListener {
public:
    static constexpr int kTimeoutMs = 32000;
    // How a request authenticates: another scheme, none, Digest.
    enum { AUTH_SCHEME_OTHER = 0, AUTH_SCHEME_NONE = 1, AUTH_SCHEME_DIGEST = 2 };

    explicit TlcGatekeeperRegistrationRequest(TlcRegClientRemote* client);
    ~TlcGatekeeperRegistrationRequest() override;

    // Process-wide request number, the first being 1.
    int getId() const { return m_id; }
    TlcRegClientRemote* getClient() const { return m_client.get(); }
    TlcGatekeeper* getGatekeeper() const { return m_gatekeeper.load(); }
    // Set by the registrar role when it takes the request.
    void setGatekeeper(TlcGatekeeper* gatekeeper) { m_gatekeeper.store(gatekeeper); }
    UniTimer* getTimer() const { return m_timer.get(); }

    virtual TlcAliasList getAliases() const = 0;
    virtual std::string getAlias() const = 0;
    virtual std::string getToken() const = 0;
    virtual std::string getUserName() const = 0;
    // A further identity text; empty for SIP.
    virtual std::string getExtraText() const = 0;
    virtual std::string getProductID() const = 0;
    virtual std::string getSourceAddress() const = 0;
    virtual int getSourcePort() const = 0;
    virtual int getRequestedExpiry() const = 0;
    // AUTH_SCHEME_* below.
    virtual int getAuthenticationScheme() const = 0;
    // The request timed out: the registrar role, once it took the request,
    // is told so on its own queue.
    void onEvent(EvEvent* event) override;

private:
    static std::atomic<int> s_nextId;
    const int m_id;
    UniRef<TlcRegClientRemote> m_client;
    std::atomic<TlcGatekeeper*> m_gatekeeper{nullptr};
    std::unique_ptr<UniTimer> m_timer;
};
