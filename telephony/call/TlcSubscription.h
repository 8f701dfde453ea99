#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "base/core/ReferencedObject.h"
#include "base/threads/UniMutex.h"

class TlcEndpoint;
class UniLogger;

// An event subscription the endpoint holds (RFC 3265 model), as subscriber
// (we asked to hear of a remote party's events) or as notifier (a remote
// party asked to hear of ours). The endpoint and the protocol layer change
// its state; the protocol sends the traffic.
//
// subscribe, terminate, onSubStateActive and markTerminated hold the
// subscription's mutex while they call the protocol and report the change
// (a notifier notifies, a subscriber tells the endpoint, which tells its
// listener). So whoever holds the endpoint mutex must not call them: the
// endpoint's periodic check reads state, role and times (atomics) under its
// mutex and acts after releasing it.
class TlcSubscription : public ReferencedObject {
public:
    enum Role { ROLE_SUBSCRIBER = 0, ROLE_NOTIFIER = 1 };
    enum State { STATE_NONE = 0, STATE_INACTIVE = 1, STATE_PENDING = 2, STATE_ACTIVE = 3, STATE_TERMINATED = 4 };
    enum Reason {
        REASON_NONE = 0,
        REASON_SUBSCRIBED = 1,
        REASON_REFRESHED = 2,
        REASON_UNSUBSCRIBED = 3,
        REASON_DEACTIVATED = 4,
        REASON_PROBATION = 5,
        REASON_REJECTED = 6,
        REASON_TIMEOUT = 7,
        REASON_GIVEUP = 8,
        REASON_NORESOURCE = 9,
    };
    enum PresenceStatus { PRESENCE_NONE = 0, PRESENCE_OPEN = 1, PRESENCE_INACTIVE = 2, PRESENCE_INUSE = 3,
                          PRESENCE_CLOSED = 4 };

    // context is an opaque value of the protocol (0 for SIP). endpoint may be
    // null (nobody is told of a subscriber's changes).
    TlcSubscription(TlcEndpoint* endpoint, int role, std::string localParty, std::string remoteParty,
                    std::string event, intptr_t context = 0);
    ~TlcSubscription() override;

    // Process-wide sequence number, the first subscription getting 1.
    int getId() const { return m_id; }
    int getRole() const { return m_role; }
    int getState() const { return m_state.load(); }
    int getReason() const { return m_reason.load(); }
    const std::string& getEvent() const { return m_event; }
    const std::string& getLocalParty() const { return m_localParty; }
    const std::string& getRemoteParty() const { return m_remoteParty; }
    intptr_t getContext() const { return m_context; }
    TlcEndpoint* getEndpoint() const { return m_endpoint; }
    int getPresenceStatus() const;
    std::string getPresenceNote() const;
    unsigned getGrantedDuration() const { return m_grantedDuration.load(); }
    int getRequestedDuration() const { return m_requestedDuration.load(); }
    bool isAutoRefresh() const { return m_autoRefresh.load(); }
    void setAutoRefresh(bool flag) { m_autoRefresh.store(flag); }

    // "TlcSubscription id=%d event=%-10.10s type=%-10.10s state=%-10.10s
    // reason=%-15.15s remoteAddress=\"%s\"".
    std::string describe() const;
    // Seconds left of the granted duration; 0 when none was granted or it
    // ran out. Correct across the wrap of the millisecond clock.
    unsigned getRemainingSeconds() const;

    // Sends a subscribe for duration seconds (remembered as the requested
    // duration) and goes pending; answers the protocol's result, or 0 while
    // already pending (nothing is sent).
    int subscribe(int duration);
    // Ends the subscription on the wire; reason 0 becomes noresource for a
    // notifier, unsubscribed otherwise. Answers the protocol's result.
    int terminate(int reason = REASON_NONE);
    // The remote side granted seconds: active (subscribed, or refreshed when
    // it already was); 0 on a never granted subscription terminates it.
    void onSubStateActive(unsigned granted);
    // Terminated without any traffic.
    void markTerminated(int reason);
    // Stores status and note; a notifier notifies, a subscriber tells the
    // endpoint.
    void setPresence(int status, const std::string& note);
    // Stores both, logs, calls onStateChanged and reports the change.
    // Called with the subscription's mutex held by the operations above.
    void setState(int state, int reason);

    // Exact comparison; protocols compare addresses their own way.
    virtual bool isRemoteParty(const std::string& party) const { return party == m_remoteParty; }
    // Protocol: send a subscribe; true when sent.
    virtual bool protocolSubscribe(int duration) = 0;
    // Protocol: end the subscription on the wire.
    virtual int protocolUnsubscribe(int reason) = 0;
    // Protocol: send the current state to the subscriber.
    virtual bool notify() = 0;
    // Protocol hook after every state change.
    virtual void onStateChanged(int state, int reason) = 0;

    // "inactive", "pending", "active", "terminated"; "?" otherwise.
    static const char* getStateName(int state);
    // "subscribed" ... "noresource"; "?" otherwise.
    static const char* getReasonName(int reason);
    // "open", "inactive", "inuse", "closed"; "?" otherwise.
    static const char* getPresenceStatusName(int status);

private:
    void report();

    const int m_id;
    std::atomic<unsigned> m_grantedDuration{0};
    std::atomic<int> m_requestedDuration{0};
    mutable UniMutex m_mutex;  // serialises state changes
    const int m_role;
    std::atomic<int> m_state{STATE_NONE};
    std::atomic<int> m_reason{REASON_NONE};
    mutable UniMutex m_presenceMutex;  // status and note go together
    int m_presenceStatus = PRESENCE_NONE;
    std::string m_presenceNote;
    std::atomic<bool> m_autoRefresh{false};
    std::atomic<uint32_t> m_activationTime{0};
    TlcEndpoint* const m_endpoint;  // not owned
    const std::string m_localParty;
    const std::string m_remoteParty;
    const std::string m_event;
    const intptr_t m_context;
    UniLogger* m_log;
};
