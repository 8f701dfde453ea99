#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "base/events/EvEventListener.h"
#include "base/core/ReferencedObject.h"
#include "base/threads/UniMutex.h"
#include "base/core/UniRef.h"
#include "base/strings/UniStr.h"

class SIPDialog;
class SIPManager;
class SIPMessage;
class SIPRequest;
class SIPResponse;
class UniLogger;
class UniTimer;

enum SIPTransactionState : int32_t {
    SIPTRANSACTION_TRYING = 1,
    SIPTRANSACTION_CALLING = 2,
    SIPTRANSACTION_PROCEEDING = 3,
    SIPTRANSACTION_COMPLETED = 4,
    SIPTRANSACTION_CONFIRMED = 5,
    SIPTRANSACTION_TERMINATED = 6,
    // An INVITE transaction whose 2xx was sent or received: it stays to
    // take the copies of the INVITE (server) or of the 2xx (client), so a
    // late copy is neither a new call nor a stray answer. Numbered after
    // TERMINATED, it ranks beside COMPLETED (the two never meet).
    SIPTRANSACTION_ACCEPTED = 7,
};

// One SIP transaction: INVITE client (ICT), INVITE server (IST),
// non-INVITE client (NICT) or non-INVITE server (NIST). It keeps its
// request and last response, runs the RFC 3261 state machine with its
// retransmission and time-out timers, absorbs retransmitted requests and
// responses, acknowledges non-2xx final responses and answers incoming
// requests through the per-method handlers.
//
// States only move forward. Over TCP and TLS nothing is retransmitted and
// COMPLETED ends at once (a late ACK to an IST is simply dropped). A 2xx to
// an INVITE leads to ACCEPTED on every transport (RFC 6026): the IST absorbs
// copies of its INVITE until Timer L, while the dialog repeats the 2xx
// until the ACK; the ICT hands copies of the 2xx to the dialog, which ACKs
// each again, until Timer M.
//
// Threads: onRequest, onResponse, cancel, changeState and handleTimerEvent
// run on the owner's thread (a call's or an endpoint thread) under the
// transaction's recursive mutex. A timer fires on a timer thread and only
// posts (onEvent); the posted command carries the timer's start count, so a
// firing that arrives after a stop or restart is dropped.
class SIPTransaction : public ReferencedObject, public EvEventListener {
public:
    enum Role { ROLE_CLIENT = 1, ROLE_SERVER = 2 };
    enum Kind { ICT = 1, IST = 2, NICT = 3, NIST = 4 };
    enum TimerId {
        TIMER_A, TIMER_B, TIMER_D, TIMER_E, TIMER_F, TIMER_K, TIMER_G, TIMER_H, TIMER_I, TIMER_J, TIMER_L, TIMER_M,
        kTimerCount
    };

    // Starts the initial state and its timers. The request gets a
    // reference.
    SIPTransaction(SIPManager* manager, SIPRequest* request, int role);
    ~SIPTransaction() override;
    SIPTransaction(const SIPTransaction&) = delete;
    SIPTransaction& operator=(const SIPTransaction&) = delete;

    int getRole() const noexcept { return m_role; }
    int getKind() const noexcept { return m_kind; }
    int getState() const noexcept { return m_state.load(); }
    const char* getStateName() const noexcept { return stateName(m_state.load()); }
    static const char* stateName(int state) noexcept;
    // Where a state stands in the forward order (ACCEPTED beside COMPLETED).
    static int stateRank(int state) noexcept;
    bool isClient() const noexcept { return m_role == ROLE_CLIENT; }
    bool isServer() const noexcept { return m_role == ROLE_SERVER; }
    bool isInvite() const noexcept { return m_kind == ICT || m_kind == IST; }
    // The request's top Via names UDP.
    bool isUnreliable() const noexcept { return m_unreliable.load(); }
    // A client request moved to another transport before any of it went
    // out (no TCP connection could be made, so it goes over UDP): the
    // retransmission timers follow its top Via.
    void followTransport();
    int getMark() const noexcept { return m_mark.load(); }
    void setMark(int mark) noexcept { m_mark = static_cast<uint8_t>(mark); }
    int getMethod() const noexcept { return m_method; }
    UniStr getMethodName();
    // With a reference for the caller.
    UniRef<SIPRequest> getRequest();
    SIPRequest* request() const noexcept { return m_request; }
    UniRef<SIPResponse> getLastResponse();
    int getLastResponseCode();
    int getCSeqNumber() const noexcept { return m_cseq; }
    UniStr getBranch();
    bool isOtherThanInviteAckCancel() const noexcept;
    bool isCancelScheduled() const noexcept { return m_cancelScheduled.load(); }
    bool isCancelSent() const noexcept { return m_cancelSent.load(); }
    // Timer B fired: the INVITE went unanswered for the whole time-out.
    bool hasTimedOut() const noexcept { return m_timedOut.load(); }
    // "SIPTransaction@%p[ICT_1_INVITE_CALLING]".
    UniStr getName();

    // 1 when accepted (or not a client), 0 when refused.
    int cancel();
    // Timer firings: posts to the owner's thread.
    void onEvent(EvEvent* event) override;
    // The owner's side of a posted firing; a stale one (timer stopped or
    // restarted since) is dropped.
    void handleTimerEvent(int timerId, int startCount);
    void stopTimers();
    // Stops every timer and waits for a firing in progress; the timers go.
    void destroyTimers();
    // The state change, its entry actions; a change backwards is refused.
    void changeState(int newState, SIPMessage* message = nullptr);

    // Client side: a response of this transaction. The class handler's
    // result, 0 for a dropped response.
    int onResponse(SIPResponse* response);
    int sendAck(SIPResponse* response);
    // Server side: a request matched to (or creating) this transaction.
    int onRequest(SIPRequest* request);
    // The manager's send result, 0 when the state suppresses the response.
    int sendResponse(SIPRequest* request, SIPResponse* response);
    int sendRequest(SIPRequest* request);
    void setLastResponse(SIPResponse* response);

    UniRef<SIPDialog> findDialog(SIPMessage* message);
    UniRef<SIPDialog> findOrCreateDialog(SIPMessage* message);

    // Presence text of a NOTIFY or PUBLISH body.
    static void parsePresenceStatus(const UniStr& body, UniStr& status, UniStr& substatus);

    int finishResult(int value) { return value; }

    // Times a timer was started, for the tests of the schedules.
    int getTimerPeriod(int timerId);
    bool isTimerRunning(int timerId);

protected:
    // The six response classes: what a response does to its call,
    // registration or subscription lives with the transaction user, the
    // manager's outcome handlers, whose result they return; a first 1xx
    // then sends a scheduled CANCEL.
    virtual int onProvisionalResponse(SIPResponse* response);
    virtual int onSuccessResponse(SIPResponse* response);
    virtual int onRedirectResponse(SIPResponse* response);
    virtual int onClientErrorResponse(SIPResponse* response);
    virtual int onServerErrorResponse(SIPResponse* response);
    virtual int onGlobalFailureResponse(SIPResponse* response);

    // Server handlers: the status sent (0 or less means none was).
    virtual int onAck(SIPRequest* request);
    virtual int onBye(SIPRequest* request);
    virtual int onCancel(SIPRequest* request);
    virtual int onInfo(SIPRequest* request);
    virtual int onInvite(SIPRequest* request);
    virtual int onMessage(SIPRequest* request);
    virtual int onNotify(SIPRequest* request);
    virtual int onOptions(SIPRequest* request);
    virtual int onPrack(SIPRequest* request);
    virtual int onPublish(SIPRequest* request);
    virtual int onRefer(SIPRequest* request);
    virtual int onRegister(SIPRequest* request);
    virtual int onSubscribe(SIPRequest* request);
    virtual int onUpdate(SIPRequest* request);

private:
    // A re-INVITE answered 300-699: a 491 retries it later, anything else
    // (or a 491 past the retries) closes the call's media negotiation.
    // SIPManagerCall.cpp.
    void onReInviteFailure(SIPResponse* response);

    void initState();
    int sendCancelNow();
    // Builds and sends a response to request; reason (when given) replaces
    // the phrase; withAllow adds the manager's Allow.
    int respond(SIPRequest* request, int code, const char* reason = nullptr, bool withAllow = false);
    int dispatchMethod(SIPRequest* request);
    void startTimer(int timerId, int periodMs);
    void stopTimer(int timerId);
    void setTimerPeriod(int timerId, int periodMs);
    void onIctTimer(int timerId);
    void onIstTimer(int timerId);
    void onNictTimer(int timerId);
    void onNistTimer(int timerId);
    void retransmitRequest();

    SIPManager* const m_manager;
    UniLogger* m_log;
    SIPRequest* m_request;
    const int m_role;
    int m_kind;
    int m_method;
    int m_cseq;
    std::atomic<bool> m_unreliable;
    std::atomic<int> m_state{0};
    std::atomic<uint8_t> m_mark{0};
    std::atomic<bool> m_cancelScheduled{false};
    std::atomic<bool> m_cancelSent{false};
    std::atomic<bool> m_timedOut{false};
    bool m_finalSent = false;
    UniMutex m_mutex;          // all processing, recursive
    UniMutex m_responseMutex;  // lastResponse only
    SIPResponse* m_lastResponse = nullptr;
    // Read by the timer threads (onEvent) while destroyTimers may clear
    // them; the timers themselves are used under m_mutex.
    std::atomic<UniTimer*> m_timers[kTimerCount] = {};
    std::atomic<int> m_timerStarts[kTimerCount] = {};
    bool m_responseReceived = false;
};
