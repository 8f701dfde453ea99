/*
 * Runs the SIP transaction state machines. The constructor picks one of four kinds from the method
 * (INVITE or another) and the role (client or server), creates only that kind's timers and enters
 * the first state. A timer firing reaches onEvent, which only posts the timer id and its start
 * count to the manager; handleTimerEvent later takes m_mutex, drops stale firings and calls the
 * handler for the kind. Responses enter a client transaction through onResponse and requests enter
 * a server one through onRequest. Every state change goes through changeState, which moves only
 * forward, sets timers before publishing the state and notifies the manager.
 */
#include "sip/SIPTransaction.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <cstring>

#include "base/events/EvEvent.h"
#include "base/logging/UniLogger.h"
#include "base/threads/UniTimer.h"
#include "net/sockets/NetUtils.h"
#include "sip/SIPDialog.h"
#include "sip/SIPHeaderFieldURI.h"
#include "sip/SIPHeaderFieldVia.h"
#include "sip/SIPManager.h"
#include "sip/SIPMessageSDP.h"
#include "sip/SIPMethodMask.h"
#include "sip/SIPRequest.h"
#include "sip/SIPResponse.h"
#include "sip/SIPText.h"

namespace {

// Indexed by timer id when each timer is created, so the entries follow the order of the TIMER_
// ids.
const char* const kTimerNames[SIPTransaction::kTimerCount] = {
    "TimerA (UDP INVITE req retransmit interval)",
    "TimerB (INVITE transaction timeout)",
    "TimerD (UDP Wait time for res retransmit)",
    "TimerE (UDP Non-INVITE req retransmit interval)",
    "TimerF (Non-INVITE transaction timeout)",
    "TimerK (UDP Wait time for res retransmit)",
    "TimerG (INVITE res retransmit interval)",
    "TimerH (Wait time for ACK receipt)",
    "TimerI (UDP Wait time for ACK retransmit)",
    "TimerJ (UDP Wait time for Non-INVITE req retransmit)",
    "TimerL (Wait time for accepted INVITE req retransmit)",
    "TimerM (Wait time for 2xx res retransmit)",
};

// Short kind name used by getName; any value other than the four kinds reads "?".
const char* kindName(int kind) {
    switch (kind) {
        case SIPTransaction::ICT: return "ICT";
        case SIPTransaction::IST: return "IST";
        case SIPTransaction::NICT: return "NICT";
        case SIPTransaction::NIST: return "NIST";
        default: return "?";
    }
}

// The quoted value after key (key ends with '='), up to the next quote.
bool quotedAfter(const std::string& body, const char* key, std::string& out) {
    // Only the first occurrence of key counts: if no quote follows it, the result is false even
    // when a later occurrence would match. For body `<status status="open"/>` and key "<status
    // status=", out gets "open".
    const size_t at = body.find(key);
    if (at == std::string::npos) return false;
    size_t start = at + std::strlen(key);
    if (start >= body.size() || body[start] != '"') return false;
    ++start;
    const size_t end = body.find('"', start);
    if (end == std::string::npos) return false;
    out = body.substr(start, end - start);
    return true;
}

}  // namespace

SIPTransaction::SIPTransaction(SIPManager* manager, SIPRequest* request, int role)
    : m_manager(manager),
      m_log(UniLogger::getLogger("dudarodezozer.SIPTransaction")),
      m_request(request),
      m_role(role) {
    // The reference taken here is given back in the destructor; m_request stays set for the whole
    // life of the transaction.
    m_request->addRef();
    m_method = request->getMethod();
    m_cseq = request->getCSeqNumber();
    // INVITE gives ICT in the client role and IST in the server role; every other method, ACK and
    // CANCEL included, gives NICT or NIST.
    m_kind = m_method == SIPMethodMask::INVITE ? (role == ROLE_CLIENT ? ICT : IST) : (role == ROLE_CLIENT ? NICT : NIST);
    // Only "UDP" counts as unreliable; any other transport runs without the retransmission and
    // wait timers that depend on it.
    m_unreliable = request->getTransport().equals("UDP");
    const SIPTiming& timing = manager->getTiming();
    // The transaction's deadlines must start whatever the load, or it would
    // never end; it ends with them, which bounds how many there are.
    auto make = [this](int id, int periodMs) {
        auto* timer = new UniTimer(kTimerNames[id], periodMs, 1);
        timer->setCapExempt(true);
        timer->addListener(this);
        m_timers[id] = timer;
    };
    // Each kind creates only its own timers. The other slots stay null, and startTimer, stopTimer
    // and the timer queries pass over them. The timeouts B, F, H and J are the manager's
    // multiplier times T1.
    switch (m_kind) {
        case ICT:
            make(TIMER_A, timing.t1Ms);
            make(TIMER_B, manager->getM1() * timing.t1Ms);
            make(TIMER_D, timing.waitMs);
            make(TIMER_M, timing.waitMs);
            break;
        case IST:
            make(TIMER_G, timing.t1Ms);
            make(TIMER_H, manager->getM2() * timing.t1Ms);
            make(TIMER_I, timing.t4Ms);
            make(TIMER_L, timing.waitMs);
            break;
        case NICT:
            make(TIMER_E, timing.t1Ms);
            make(TIMER_F, manager->getM2() * timing.t1Ms);
            make(TIMER_K, timing.t4Ms);
            break;
        default:
            make(TIMER_J, manager->getM2() * timing.t1Ms);
            break;
    }
    // Called only after all of the kind's timers exist, since it starts some of them.
    initState();
}

SIPTransaction::~SIPTransaction() {
    // The timers go first: stopAndWait keeps a firing from running on a transaction whose request
    // has already been released.
    destroyTimers();
    if (m_lastResponse) m_lastResponse->release();
    m_request->release();
}

const char* SIPTransaction::stateName(int state) noexcept {
    static const char* const names[] = {"TRYING",    "CALLING",    "PROCEEDING", "COMPLETED",
                                        "CONFIRMED", "TERMINATED", "ACCEPTED"};
    // States are numbered from 1 in the order of this table; any other value reads "?".
    return state >= 1 && state <= 7 ? names[state - 1] : "?";
}

int SIPTransaction::stateRank(int state) noexcept {
    // ACCEPTED ranks with COMPLETED. From ACCEPTED, only CONFIRMED or TERMINATED count as later;
    // from COMPLETED, ACCEPTED is refused as not later.
    return state == SIPTRANSACTION_ACCEPTED ? SIPTRANSACTION_COMPLETED : state;
}

UniStr SIPTransaction::getMethodName() { return m_request->getMethodName(); }

// retain adds a reference, which the caller's UniRef gives back.
UniRef<SIPRequest> SIPTransaction::getRequest() { return UniRef<SIPRequest>::retain(m_request); }

UniRef<SIPResponse> SIPTransaction::getLastResponse() {
    std::lock_guard<UniMutex> lock(m_responseMutex);
    // Retained under the lock, so a concurrent setLastResponse cannot release the response before
    // the caller holds its own reference.
    return UniRef<SIPResponse>::retain(m_lastResponse);
}

int SIPTransaction::getLastResponseCode() {
    std::lock_guard<UniMutex> lock(m_responseMutex);
    return m_lastResponse ? m_lastResponse->getStatusCode() : 0;
}

void SIPTransaction::setLastResponse(SIPResponse* response) {
    // The new response is referenced before the swap, and the old one is released after the lock
    // is left, so its final release never runs under m_responseMutex.
    if (response) response->addRef();
    SIPResponse* old;
    {
        std::lock_guard<UniMutex> lock(m_responseMutex);
        old = m_lastResponse;
        m_lastResponse = response;
    }
    if (old) old->release();
}

UniStr SIPTransaction::getBranch() { return m_request->getBranch(); }

bool SIPTransaction::isOtherThanInviteAckCancel() const noexcept {
    return m_method != SIPMethodMask::INVITE && m_method != SIPMethodMask::ACK && m_method != SIPMethodMask::CANCEL;
}

UniStr SIPTransaction::getName() {
    char buffer[200];
    // snprintf cuts a longer name to 199 characters.
    std::snprintf(buffer, sizeof buffer, "SIPTransaction@%p[%s_%d_%s_%s]", static_cast<void*>(this), kindName(m_kind),
                  m_cseq, m_request->getMethodName().c_str(), getStateName());
    return UniStr(buffer);
}

// --- Timers. ---

// Each use of a timer holds the lock, so destroyTimers cannot delete it
// meanwhile. startTimer and stopTimer run under it already (or in the
// constructor, before anyone else knows the transaction); taking it there
// would order it after locks its creators hold.
void SIPTransaction::startTimer(int id, int periodMs) {
    // A restart: the timer is stopped first and its start count bumped, so a firing from the
    // earlier run that is already posted to the manager no longer matches and is dropped.
    UniTimer* timer = m_timers[id].load();
    if (!timer) return;
    timer->stop();
    ++m_timerStarts[id];
    timer->setPeriod(periodMs);
    timer->start();
}

void SIPTransaction::stopTimer(int id) {
    UniTimer* timer = m_timers[id].load();
    if (!timer) return;
    // The count is bumped even when the timer was not running; that only turns older posted
    // firings stale.
    ++m_timerStarts[id];
    timer->stop();
}

// Callers such as the timer handlers already hold m_mutex, so this takes it again on the same
// thread.
void SIPTransaction::setTimerPeriod(int id, int periodMs) {
    std::lock_guard<UniMutex> lock(m_mutex);
    if (UniTimer* timer = m_timers[id].load()) timer->setPeriod(periodMs);
}

int SIPTransaction::getTimerPeriod(int id) {
    std::lock_guard<UniMutex> lock(m_mutex);
    UniTimer* timer = m_timers[id].load();
    return timer ? timer->getPeriod() : 0;
}

bool SIPTransaction::isTimerRunning(int id) {
    std::lock_guard<UniMutex> lock(m_mutex);
    UniTimer* timer = m_timers[id].load();
    return timer && timer->isRunning();
}

void SIPTransaction::stopTimers() {
    // Visits every slot; stopTimer skips the null ones.
    for (int id = 0; id < kTimerCount; ++id) stopTimer(id);
}

void SIPTransaction::destroyTimers() {
    // Taken out under the lock, so that no timer handling in progress keeps
    // using one; stopped and deleted outside it, since a firing being
    // delivered may be waiting for the lock.
    UniTimer* timers[kTimerCount];
    {
        std::lock_guard<UniMutex> lock(m_mutex);
        for (int id = 0; id < kTimerCount; ++id) {
            // Emptying the slot under the lock makes onEvent and handleTimerEvent find no timer
            // from here on.
            timers[id] = m_timers[id].exchange(nullptr);
            // The bump turns any firing already posted for this timer stale.
            if (timers[id]) ++m_timerStarts[id];
        }
    }
    for (UniTimer* timer : timers) {
        if (!timer) continue;
        // Waits for a firing still being delivered before the listener is removed and the timer
        // deleted.
        timer->stopAndWait();
        timer->removeListener(this);
        delete timer;
    }
}

void SIPTransaction::onEvent(EvEvent* event) {
    for (int id = 0; id < kTimerCount; ++id) {
        // The producer is matched against the live timers without the lock. The null test keeps an
        // event with no producer from matching a slot already emptied by destroyTimers. The start
        // count read here travels with the post, so a stop or restart before the manager handles
        // it marks the post stale.
        if (static_cast<EvEventProducer*>(m_timers[id].load()) == event->getProducer() && event->getProducer()) {
            m_manager->postTransactionTimer(this, id, m_timerStarts[id].load());
            return;
        }
    }
}

// Receives the (id, startCount) pair that onEvent posted, on the thread where the manager handles
// those posts.
void SIPTransaction::handleTimerEvent(int id, int startCount) {
    if (id < 0 || id >= kTimerCount) return;
    std::lock_guard<UniMutex> lock(m_mutex);
    // A firing handed over before a stop or restart is stale.
    UniTimer* timer = m_timers[id].load();
    // A firing of a timer that has been stopped, deleted or restarted since it was posted is
    // ignored.
    if (!timer || !timer->isRunning() || startCount != m_timerStarts[id].load()) return;
    // A terminated transaction ignores every firing.
    if (getState() == SIPTRANSACTION_TERMINATED) return;
    switch (m_kind) {
        case ICT: onIctTimer(id); break;
        case IST: onIstTimer(id); break;
        case NICT: onNictTimer(id); break;
        default: onNistTimer(id); break;
    }
}

void SIPTransaction::retransmitRequest() {
    // The flag is set before the send and stays on the request for every later send.
    m_request->retransmitted = 1;
    m_manager->sendMessage(m_request, true);
}

void SIPTransaction::onIctTimer(int id) {
    const int state = getState();
    if (id == TIMER_A) {
        // Timer A resends only while no response has arrived (CALLING).
        if (state != SIPTRANSACTION_CALLING) return;
        retransmitRequest();
        // The gap doubles with no cap: with T1 = 500 ms the gaps are 500, 1000, 2000, 4000 ms and
        // so on, until a response stops Timer A or Timer B ends the transaction.
        setTimerPeriod(TIMER_A, getTimerPeriod(TIMER_A) * 2);
    } else if (id == TIMER_B) {
        // Timer B marks the timeout in every state.
        m_timedOut = true;
        if (state == SIPTRANSACTION_CALLING) {
            // With no response at all, the dialog, if there is one, ends with reason ICT_TIMER_B.
            UniRef<SIPDialog> dialog = findDialog(m_request);
            if (dialog) dialog->terminate(SIPDialog::ICT_TIMER_B, 0);
        }
        const int code = getLastResponseCode();
        // After a provisional answer with no CANCEL sent yet, the transaction cancels instead of
        // ending. At Timer B's next firing, m_cancelSent is set (when the CANCEL could be built),
        // and the transaction ends then.
        if (code >= 100 && code <= 199 && !m_cancelSent) {
            cancel();  // also brings Timer B's next firing within T4
        } else {
            changeState(SIPTRANSACTION_TERMINATED);
        }
    } else if (id == TIMER_D) {
        // Timer D ends the transaction only in COMPLETED; in any other state it does nothing.
        if (state == SIPTRANSACTION_COMPLETED) changeState(SIPTRANSACTION_TERMINATED);
    } else if (id == TIMER_M) {
        // Timer M ends the transaction only in ACCEPTED.
        if (state == SIPTRANSACTION_ACCEPTED) changeState(SIPTRANSACTION_TERMINATED);
    }
}

void SIPTransaction::onNictTimer(int id) {
    const int state = getState();
    const int t2 = m_manager->getTiming().t2Ms;
    // Timer E in PROCEEDING sets the gap straight to T2. In TRYING the gap doubles up to T2: 500,
    // 1000, 2000, 4000, 4000 ms with the default timing.
    if (id == TIMER_E) {
        if (state == SIPTRANSACTION_PROCEEDING) {
            setTimerPeriod(TIMER_E, t2);
        } else if (state == SIPTRANSACTION_TRYING) {
            const int doubled = getTimerPeriod(TIMER_E) * 2;
            setTimerPeriod(TIMER_E, doubled < t2 ? doubled : t2);
        }
        // The request is resent only in TRYING or PROCEEDING; in any later state a late firing
        // changes nothing.
        if (state == SIPTRANSACTION_TRYING || state == SIPTRANSACTION_PROCEEDING) retransmitRequest();
    } else if (id == TIMER_F) {
        // Timer F ends a transaction that never got a final response; after COMPLETED, Timer K
        // ends it instead.
        if (state == SIPTRANSACTION_TRYING || state == SIPTRANSACTION_PROCEEDING) changeState(SIPTRANSACTION_TERMINATED);
    } else if (id == TIMER_K) {
        // Timer K is started only on entering COMPLETED over UDP, so here it ends the transaction
        // without any state test.
        changeState(SIPTRANSACTION_TERMINATED);
    }
}

void SIPTransaction::onIstTimer(int id) {
    if (id == TIMER_G) {
        // Resends the last response, which is the final one sent on entering COMPLETED. Timer G is
        // started only on entering COMPLETED and stopped on every way out of it, so no state test
        // is needed.
        UniRef<SIPResponse> last = getLastResponse();
        if (!last) {
            m_log->error("%s: Timer G fired but there is no response to retransmit.", getName().c_str());
        } else {
            last->retransmitted = 1;
            m_manager->sendResponse(last.get());
        }
        const int t2 = m_manager->getTiming().t2Ms;
        const int doubled = getTimerPeriod(TIMER_G) * 2;
        // The gap doubles up to T2: 500, 1000, 2000, 4000, 4000 ms with the default timing.
        setTimerPeriod(TIMER_G, doubled < t2 ? doubled : t2);
    } else if (id == TIMER_H) {
        // Timer H means no ACK arrived while the transaction was COMPLETED.
        if (getState() == SIPTRANSACTION_COMPLETED) changeState(SIPTRANSACTION_TERMINATED);
    } else if (id == TIMER_I) {
        changeState(SIPTRANSACTION_TERMINATED);
    } else if (id == TIMER_L) {
        // Timer L ends the transaction only in ACCEPTED.
        if (getState() == SIPTRANSACTION_ACCEPTED) changeState(SIPTRANSACTION_TERMINATED);
    }
}

void SIPTransaction::onNistTimer(int id) {
    // Timer J is the only timer a NIST has.
    if (id == TIMER_J) changeState(SIPTRANSACTION_TERMINATED);
}

// Re-reads the request's transport and acts only when it differs from the one last recorded in
// m_unreliable.
void SIPTransaction::followTransport() {
    std::lock_guard<UniMutex> lock(m_mutex);
    const bool unreliable = m_request->getTransport().equals("UDP");
    if (unreliable == m_unreliable.load()) return;
    m_unreliable = unreliable;
    const int t1 = m_manager->getTiming().t1Ms;
    const int state = getState();
    int retransmit = -1;
    // Only Timer A in CALLING and Timer E in TRYING depend on this; timers of later states keep
    // the settings they were started with. A move to UDP restarts the resends from T1, and a move
    // to a reliable transport stops them.
    if (m_kind == ICT && state == SIPTRANSACTION_CALLING) retransmit = TIMER_A;
    else if (m_kind == NICT && state == SIPTRANSACTION_TRYING) retransmit = TIMER_E;
    if (retransmit < 0) return;
    if (unreliable) startTimer(retransmit, t1);
    else stopTimer(retransmit);
}

// --- States. ---

void SIPTransaction::initState() {
    // The first state is set directly, without changeState, so there is no rank check and no
    // manager callback.
    const SIPTiming& timing = m_manager->getTiming();
    switch (m_kind) {
        // NICT starts in TRYING with Timer F in every case and Timer E only on UDP.
        case NICT:
            m_state = SIPTRANSACTION_TRYING;
            startTimer(TIMER_F, m_manager->getM2() * timing.t1Ms);
            if (m_unreliable) startTimer(TIMER_E, timing.t1Ms);
            break;
        case NIST:
            // NIST waits in TRYING with no timer until it sends an answer.
            m_state = SIPTRANSACTION_TRYING;
            break;
        case ICT:
            // ICT starts in CALLING with Timer B in every case and Timer A only on UDP.
            m_state = SIPTRANSACTION_CALLING;
            if (m_unreliable) startTimer(TIMER_A, timing.t1Ms);
            startTimer(TIMER_B, m_manager->getM1() * timing.t1Ms);
            break;
        default:
            // IST starts in PROCEEDING with no timer running.
            m_state = SIPTRANSACTION_PROCEEDING;
            break;
    }
    if (m_log->isDebugEnabled()) m_log->debug("%s: State initialized.", getName().c_str());
}

void SIPTransaction::changeState(int newState, SIPMessage* message) {
    (void)message;
    std::lock_guard<UniMutex> lock(m_mutex);
    // A rank equal to or below the current one is refused and logged, e.g. COMPLETED back to
    // PROCEEDING, or a second TERMINATED.
    if (stateRank(newState) <= stateRank(getState())) {
        m_log->error("%s: Tried to change the transaction state to a prior state (%s).", getName().c_str(),
                     stateName(newState));
        return;
    }
    // The timers change before the state is published: the state is read
    // without the lock, and whoever sees the new state sees its timers.
    const SIPTiming& timing = m_manager->getTiming();
    bool terminateNow = false;
    switch (newState) {
        case SIPTRANSACTION_TERMINATED:
            // Entering TERMINATED stops every timer.
            stopTimers();
            break;
        case SIPTRANSACTION_PROCEEDING:
            // A provisional response ends Timer A's resends; Timer B keeps running.
            if (m_kind == ICT) stopTimer(TIMER_A);
            break;
        case SIPTRANSACTION_COMPLETED:
            // Entering COMPLETED over UDP starts the wait that absorbs copies: Timer K for NICT,
            // Timer D for ICT, Timer J for NIST, and for IST Timer G to resend the final answer
            // plus Timer H to wait for the ACK.
            if (m_kind == NICT) {
                stopTimer(TIMER_E);
                if (m_unreliable) startTimer(TIMER_K, timing.t4Ms);
            } else if (m_kind == ICT) {
                stopTimer(TIMER_A);
                if (m_unreliable) startTimer(TIMER_D, timing.waitMs);
            } else if (m_kind == IST) {
                if (m_unreliable) {
                    startTimer(TIMER_G, timing.t1Ms);
                    startTimer(TIMER_H, timing.waitMs);
                }
            } else if (m_unreliable) {
                startTimer(TIMER_J, timing.waitMs);
            }
            // On a reliable transport there are no copies to absorb, so the transaction moves on
            // to TERMINATED at the end of this call, after the manager has been told of COMPLETED.
            terminateNow = !m_unreliable;
            break;
        case SIPTRANSACTION_ACCEPTED:
            // Copies of the INVITE or of its 2xx may still come, over any
            // transport (a stateless hop may have sent them on UDP).
            if (m_kind == ICT) {
                // In ACCEPTED, an ICT stops its resends and its overall timeout, and Timer M
                // bounds how long copies of the 2xx are still matched.
                stopTimer(TIMER_A);
                stopTimer(TIMER_B);
                startTimer(TIMER_M, timing.waitMs);
            } else if (m_kind == IST) {
                // In ACCEPTED, an IST starts Timer L, which bounds how long copies of the INVITE
                // are absorbed.
                startTimer(TIMER_L, timing.waitMs);
            }
            break;
        case SIPTRANSACTION_CONFIRMED:
            if (m_kind == IST) {
                stopTimer(TIMER_G);
                stopTimer(TIMER_H);
                if (m_unreliable) startTimer(TIMER_I, timing.t4Ms);
                else terminateNow = true;
            }
            break;
        default:
            break;
    }
    m_state = newState;
    if (m_log->isDebugEnabled()) m_log->debug("%s: State changed.", getName().c_str());
    // The manager callbacks run with m_mutex held. TERMINATED returns before anything else, so
    // onTransactionTerminated is the last notification.
    if (newState == SIPTRANSACTION_TERMINATED) {
        m_manager->onTransactionTerminated(this);
        return;
    }
    if (newState == SIPTRANSACTION_COMPLETED) m_manager->onTransactionCompleted(this);
    // This recursive call passes the rank check, since TERMINATED ranks above both COMPLETED and
    // CONFIRMED.
    if (terminateNow) changeState(SIPTRANSACTION_TERMINATED);
}

// --- Client side. ---

int SIPTransaction::onResponse(SIPResponse* response) {
    const int code = response->getStatusCode();
    if (m_log->isDebugEnabled())
        m_log->debug("%s: Incoming response %d (seq=%d).", getName().c_str(), code, response->getCSeqNumber());
    // A response with more than one Via is dropped with 0, before the lock is taken.
    if (response->countFields(SIP_HDR_VIA) > 1) return 0;
    std::lock_guard<UniMutex> lock(m_mutex);
    if (m_kind == ICT && getState() == SIPTRANSACTION_ACCEPTED) {
        // A copy of the 2xx (its ACK was lost), or another branch's 2xx:
        // the dialog layer answers it as it does once we are gone. What
        // else comes after a 2xx changes nothing.
        if (!response->is2xx()) return finishResult(0);
        setLastResponse(response);
        // The copy is stored as the last response and then handled by the manager's path for
        // responses without a transaction.
        return finishResult(m_manager->onResponseWithoutTransaction(response));
    }
    // Stored before any handler runs, so getLastResponseCode and cancel() see it.
    setLastResponse(response);
    m_responseReceived = true;
    // This comes before the retransmission check, so every copy of a 300-699 response to an INVITE
    // gets its own ACK.
    if (m_kind == ICT && code >= 300 && code <= 699) sendAck(response);
    // A response flagged as retransmitted reaches no handler, no dialog and no state change.
    if (response->retransmitted) {
        if (m_log->isDebugEnabled())
            m_log->debug("%s: Received response has been retransmitted, will not reprocess.", getName().c_str());
        return finishResult(1);
    }
    int result = 1;
    // A 2xx to an INVITE we cancelled is the outcome handler's alone (it
    // acknowledges it and ends the far end's call); the dialog the call
    // had may still be ending on the call's thread. The flags change only
    // under this lock.
    const bool lateAnswer = m_kind == ICT && code >= 200 && code <= 299 && (m_cancelScheduled || m_cancelSent);
    // An INVITE that already carries a To tag is a re-INVITE. Its failure goes to
    // onReInviteFailure instead of the class handlers, and the result stays 1.
    const bool reInviteFailure = m_kind == ICT && code >= 300 && code <= 699 && !m_request->getToTag().isEmpty();
    if (reInviteFailure) {
        onReInviteFailure(response);
    } else if (code < 200) {
        result = onProvisionalResponse(response);
    } else if (code < 300) {
        result = onSuccessResponse(response);
    } else if (code < 400) {
        result = onRedirectResponse(response);
    } else if (code < 500) {
        result = onClientErrorResponse(response);
    } else if (code < 600) {
        result = onServerErrorResponse(response);
    } else {
        result = onGlobalFailureResponse(response);
    }
    // The dialog sees every response except a late answer to a cancelled INVITE.
    if (!lateAnswer)
        if (UniRef<SIPDialog> dialog = findDialog(response)) dialog->processResponse(this, response);
    const int state = getState();
    // Only the client kinds change state here. NICT moves from TRYING to PROCEEDING on a
    // provisional, and to COMPLETED on a final. ICT moves from CALLING to PROCEEDING on a
    // provisional; from CALLING or PROCEEDING it moves to ACCEPTED on a 2xx, or to COMPLETED
    // otherwise.
    if (m_kind == NICT) {
        if (code < 200 && state == SIPTRANSACTION_TRYING) changeState(SIPTRANSACTION_PROCEEDING);
        else if (code >= 200 && (state == SIPTRANSACTION_TRYING || state == SIPTRANSACTION_PROCEEDING))
            changeState(SIPTRANSACTION_COMPLETED);
    } else if (m_kind == ICT) {
        if (code < 200) {
            if (state == SIPTRANSACTION_CALLING) changeState(SIPTRANSACTION_PROCEEDING);
        } else if (state == SIPTRANSACTION_CALLING || state == SIPTRANSACTION_PROCEEDING) {
            changeState(code < 300 ? SIPTRANSACTION_ACCEPTED : SIPTRANSACTION_COMPLETED);
        }
    }
    return finishResult(result);
}

// Each class handler first passes the response to onTransactionResponse, then to the manager
// callback for its class, whose result it returns.
int SIPTransaction::onProvisionalResponse(SIPResponse* response) {
    m_manager->onTransactionResponse(this, response);
    const int result = m_manager->onProvisionalResponse(this, response);
    // A CANCEL asked for before any response goes out with the first provisional one; m_cancelSent
    // keeps it to a single send.
    if (m_kind == ICT && m_cancelScheduled && !m_cancelSent) {
        m_log->info("%s: Provisional response received. Sending scheduled CANCEL request.", getName().c_str());
        sendCancelNow();
    }
    return result;
}

int SIPTransaction::onSuccessResponse(SIPResponse* response) {
    m_manager->onTransactionResponse(this, response);
    return m_manager->onSuccessResponse(this, response);
}

int SIPTransaction::onRedirectResponse(SIPResponse* response) {
    m_manager->onTransactionResponse(this, response);
    return m_manager->onRedirectResponse(this, response);
}

int SIPTransaction::onClientErrorResponse(SIPResponse* response) {
    m_manager->onTransactionResponse(this, response);
    return m_manager->onClientErrorResponse(this, response);
}

int SIPTransaction::onServerErrorResponse(SIPResponse* response) {
    m_manager->onTransactionResponse(this, response);
    return m_manager->onServerErrorResponse(this, response);
}

int SIPTransaction::onGlobalFailureResponse(SIPResponse* response) {
    m_manager->onTransactionResponse(this, response);
    return m_manager->onGlobalFailureResponse(this, response);
}

int SIPTransaction::sendAck(SIPResponse* response) {
    const int code = response->getStatusCode();
    // Only a 300-699 response gets an ACK from the transaction. A 2xx belongs to the dialog, and a
    // provisional gets none; both are logged and return 0.
    if (code >= 200 && code <= 299) {
        m_log->error("%s: ACK to %d request must be handled by the dialog.", getName().c_str(), code);
        return 0;
    }
    if (code < 200) {
        m_log->error("%s: Cannot send ACK to a non-final response %d.", getName().c_str(), code);
        return 0;
    }
    // The manager builds the ACK from the INVITE and the failure response; the result of sending
    // it is returned.
    UniRef<SIPRequest> ack(m_manager->createACK(m_request, response));
    return sendRequest(ack.get());
}

int SIPTransaction::sendRequest(SIPRequest* request) {
    if (m_log->isDebugEnabled())
        m_log->debug("%s: Sending request %s (seq=%d).", getName().c_str(), request->getMethodName().c_str(),
                     request->getCSeqNumber());
    return m_manager->sendRequest(request);
}

// Returns 1 when a CANCEL went out or was scheduled, or when this is a server transaction (nothing
// is done). Returns 0 when the transaction has ended, already has a final answer, is a NICT, or
// the CANCEL could not be built.
int SIPTransaction::cancel() {
    if (getState() == SIPTRANSACTION_TERMINATED) return 0;
    // Decided under the lock: a final answer being handled meanwhile is
    // either seen here or finds the CANCEL asked for.
    std::lock_guard<UniMutex> lock(m_mutex);
    const int last = getLastResponseCode();
    if (last >= 200 && last <= 699) return 0;
    // A server transaction sends no CANCEL; 1 is returned without doing anything.
    if (!isClient()) return 1;
    if (m_kind == NICT) {
        m_log->error("%s: Cannot cancel a NICT.", getName().c_str());
        return 0;
    }
    if (UniTimer* timerB = m_timers[TIMER_B].load()) {
        const int t4 = m_manager->getTiming().t4Ms;
        const int elapsed = static_cast<int>(timerB->getElapsed());
        // Timer B is pulled in to fire at most T4 from now. A period of 32000 ms with 10000
        // elapsed and T4 = 5000 becomes 15000; a timer already due within T4 keeps its period.
        if (timerB->getPeriod() - elapsed > t4) timerB->setPeriod(elapsed + t4);
    }
    // With a response in hand, the CANCEL goes out at once.
    if (m_responseReceived) {
        const int code = getLastResponseCode();
        if (code >= 200) {
            m_log->error("%s: Cannot cancel a NICT since a final response %d has already been received.",
                         getName().c_str(), code);
            return 0;
        }
        return sendCancelNow() ? 1 : 0;
    }
    // With no response yet, the CANCEL waits; onProvisionalResponse sends it on the first
    // provisional answer.
    m_cancelScheduled = true;
    m_log->info(
        "%s: Cancel requested by application must wait for a provisional response; scheduling cancel when it is "
        "received.",
        getName().c_str());
    return 1;
}

int SIPTransaction::sendCancelNow() {
    UniRef<SIPRequest> cancelRequest(m_manager->createCANCEL(m_request));
    // When no CANCEL was built, or it lacks a CSeq, nothing is sent and 0 is returned.
    if (!cancelRequest || !cancelRequest->hasField(SIP_HDR_CSEQ)) {
        m_log->error("%s: Cannot cancel request (missing \"CSeq\" field).", getName().c_str());
        return 0;
    }
    m_log->info("%s: Sending CANCEL request (seq=%d).", getName().c_str(), cancelRequest->getCSeqNumber());
    // Set before sending, under the caller's m_mutex, so a 2xx handled afterwards is treated as a
    // late answer. The send result does not change the 1 returned.
    m_cancelSent = true;
    sendRequest(cancelRequest.get());
    return 1;
}

// --- Server side. ---

int SIPTransaction::respond(SIPRequest* request, int code, const char* reason, bool withAllow) {
    // The manager builds the answer. A given reason replaces the table phrase only if
    // setReasonPhrase accepts it, and withAllow adds the manager's Allow list.
    UniRef<SIPResponse> response(m_manager->createResponseFor(request, code));
    if (reason) response->setReasonPhrase(UniStr(reason));
    if (withAllow) {
        UniRef<SIPHeaderField> allow(new SIPHeaderField(SIP_HDR_ALLOW));
        allow->setValue(SIPManager::kAllow);
        response->addField(allow.get());
    }
    return sendResponse(request, response.get());
}

int SIPTransaction::sendResponse(SIPRequest* request, SIPResponse* response) {
    const int code = response->getStatusCode();
    std::lock_guard<UniMutex> lock(m_mutex);
    if (m_log->isDebugEnabled())
        m_log->debug("%s: Sending response %d (seq=%d).", getName().c_str(), code, response->getCSeqNumber());
    const int state = getState();
    const bool final = code >= 200 && code <= 699;
    // Only an answer to this transaction's own request becomes the last response, the one resent
    // to copies and by Timer G.
    if (request == m_request) setLastResponse(response);
    if (m_kind == NIST) {
        // A NIST sends a single final answer; a later one is refused with 0, e.g. the 501
        // onRequest tries after onPrack has already answered 200.
        if (final && m_finalSent) return 0;
        // A provisional in TRYING moves the NIST to PROCEEDING; later provisionals go out without
        // a state change.
        if (!final && state == SIPTRANSACTION_TRYING) {
            changeState(SIPTRANSACTION_PROCEEDING);
        } else if (final && (state == SIPTRANSACTION_TRYING || state == SIPTRANSACTION_PROCEEDING)) {
            // Set before changeState, which may end the transaction at once on a reliable
            // transport.
            m_finalSent = true;
            changeState(SIPTRANSACTION_COMPLETED);
        }
    } else if (m_kind == IST) {
        const bool success = code >= 200 && code <= 299;
        // For an IST in PROCEEDING, a provisional goes out as is, a 2xx to the INVITE accepts, and
        // 300-699 completes. In ACCEPTED only a 2xx goes out, in COMPLETED anything does, and in
        // CONFIRMED or TERMINATED nothing does.
        if (state == SIPTRANSACTION_PROCEEDING) {
            // Only the INVITE's own 2xx is accepted; a 2xx to another
            // request sent this way ends the transaction as before.
            if (success)
                changeState(response->getMethod() == SIPMethodMask::INVITE ? SIPTRANSACTION_ACCEPTED
                                                                           : SIPTRANSACTION_TERMINATED);
            else if (code >= 300 && code <= 699) changeState(SIPTRANSACTION_COMPLETED);
        } else if (state == SIPTRANSACTION_ACCEPTED) {
            // The dialog repeats its 2xx until the ACK; nothing else goes.
            if (!success) return 0;
        } else if (state != SIPTRANSACTION_COMPLETED) {
            return 0;
        }
    }
    // A response without a connection of its own (negative id) goes back on the connection its
    // request came in on.
    if (response->connectionId < 0) response->connectionId = request->connectionId;
    return m_manager->sendResponse(response);
}

namespace {

// An empty tag, or a To field of another class, leaves the To field unchanged.
void setToTag(SIPResponse* response, const UniStr& tag) {
    UniRef<SIPHeaderField> field(response->getField(SIP_HDR_TO));
    if (auto* to = dynamic_cast<SIPHeaderField_ToFrom*>(field.get()); to && !tag.isEmpty()) to->setTag(tag);
}

// Option tags a request may require of us: only Replaces is served.
bool isSupportedOption(std::string_view tag) { return tag == "replaces"; }

// Whether a request's Accept lets its answer carry SDP: no Accept (or only
// empty ones), or one naming application/sdp, application/* or */*.
bool acceptsSdp(SIPRequest* request) {
    const UniStr accept = request->getFieldValues(SIP_HDR_ACCEPT);
    bool listed = false;
    for (std::string_view list = accept.view(); !list.empty();) {
        const size_t comma = list.find(',');
        const std::string_view type = siptext::trim(list.substr(0, comma));
        list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
        if (type.empty()) continue;
        listed = true;
        if (siptext::equalsIgnoreCase(type, "application/sdp") || siptext::equalsIgnoreCase(type, "application/*") ||
            type == "*/*")
            return true;
    }
    return !listed;
}

// RFC 3261 8.2.2: 416 for a Request-URI whose scheme we do not serve, then
// 420 for a Require naming an extension we do not support (the tags are
// put in unsupported); 0 when the request may go on. ACK and CANCEL ignore
// Require, and an unknown method is answered 501 before either check. A
// remote target we could not send to (a Contact of another scheme in an
// INVITE or UPDATE) is a bad request. The answers to INVITE and UPDATE
// carry SDP: one whose Accept leaves it out gets 406 (RFC 3261 21.4.7).
int headerRefusal(SIPRequest* request, std::string& unsupported) {
    const int method = request->getMethod();
    // Unknown methods (0), ACK and CANCEL skip every check here, so the 416, 400, 420 and 406
    // answers apply only to other methods.
    if (method == 0 || method == SIPMethodMask::ACK || method == SIPMethodMask::CANCEL) return 0;
    if (request->getRequestURI().isOpaque()) return 416;
    if ((method == SIPMethodMask::INVITE || method == SIPMethodMask::UPDATE) && request->getContactURI().isOpaque())
        return 400;
    const UniStr required = request->getFieldValues(SIP_HDR_REQUIRE);
    std::string_view list = required.view();
    // Every Require tag except "replaces", compared exactly as written, is collected: "100rel,
    // replaces, timer" gives "100rel, timer" and a 420.
    while (!list.empty()) {
        const size_t comma = list.find(',');
        std::string_view tag = siptext::trim(list.substr(0, comma));
        list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
        if (tag.empty() || isSupportedOption(tag)) continue;
        if (!unsupported.empty()) unsupported += ", ";
        unsupported.append(tag);
    }
    if (!unsupported.empty()) return 420;
    if ((method == SIPMethodMask::INVITE || method == SIPMethodMask::UPDATE) && !acceptsSdp(request)) return 406;
    return 0;
}

}  // namespace

// Checks run in this order: loop, busy NIST, copy of the original request, header refusal, dialog,
// and then the method handler. The result is finishResult applied to 0 or 1.
int SIPTransaction::onRequest(SIPRequest* request) {
    const int method = request->getMethod();
    if (m_log->isDebugEnabled())
        m_log->debug("%s: Incoming request %s (seq=%d).", getName().c_str(), request->getMethodName().c_str(),
                     request->getCSeqNumber());
    // The manager's lists are looked at before this transaction is locked.
    const bool hasToTag = !request->getToTag().isEmpty();
    // Only a request without a To tag is tested for a loop.
    const bool looped = !hasToTag && m_manager->isLoopedRequest(request);
    std::lock_guard<UniMutex> lock(m_mutex);
    if (looped) {
        m_log->error("%s: Loop detected.", getName().c_str());
        // A loop is answered 482, and the result is 0.
        respond(request, 482);
        return finishResult(0);
    }
    const int state = getState();
    // A NIST still in TRYING (no answer sent yet) drops other requests, except NOTIFY.
    if (m_kind == NIST && state == SIPTRANSACTION_TRYING && request != m_request && method != SIPMethodMask::NOTIFY) {
        m_log->warn("%s: NIST in TRYING state. Discarding request.", getName().c_str());
        return finishResult(0);
    }
    // A different request object with the same method and CSeq is a copy of the original request.
    if (request != m_request && method == m_method && request->getCSeqNumber() == m_cseq) {
        if (m_log->isDebugEnabled()) m_log->debug("%s: Detected retransmitted request.", getName().c_str());
        UniRef<SIPResponse> last = getLastResponse();
        // The last response is resent only from COMPLETED, or from PROCEEDING while it is
        // provisional. It goes to the address, port and connection the copy came from.
        if (!last) {
            m_log->error("%s: Cannot reply to retransmitted request. No previous response found.", getName().c_str());
        } else if (state == SIPTRANSACTION_COMPLETED ||
                   (state == SIPTRANSACTION_PROCEEDING && last->isProvisional())) {
            if (m_log->isDebugEnabled()) m_log->debug("%s: Retransmitting response.", getName().c_str());
            last->retransmitted = 1;
            last->remoteAddress = request->remoteAddress;
            last->remotePort = request->remotePort;
            last->connectionId = request->connectionId;
            m_manager->sendResponse(last.get());
        }
        // ACCEPTED absorbs the copy: the dialog repeats its 2xx on its own
        // schedule until the ACK, and a copy after the ACK wants nothing.
        return finishResult(1);
    }
    std::string unsupported;
    // A header refusal is answered here with the code headerRefusal chose, and nothing else runs.
    if (const int refusal = headerRefusal(request, unsupported)) {
        UniRef<SIPResponse> response(m_manager->createResponseFor(request, refusal));
        if (refusal == 400) response->setReasonPhrase(UniStr("Bad Request (Contact URI scheme)"));
        if (refusal == 406) {
            // The agent is the address and port the request came to.
            UniStr agent = request->localAddress ? NetUtils::formatIPv4Address(request->localAddress)
                                                 : m_manager->getLocalAddress();
            // The port is added only when the request has a local address and a positive local
            // port, giving "host:port"; otherwise the bare host is used.
            if (request->localAddress && request->localPort > 0) agent = agent + ":" + request->localPort;
            UniRef<SIPHeaderField> warning(new SIPHeaderField(SIP_HDR_WARNING));
            // The Warning holds code 399, the agent and the quoted text.
            warning->setValue((UniStr("399 ") + agent + " \"Accept does not list application/sdp\"").c_str());
            response->addField(warning.get());
        }
        if (!unsupported.empty()) {
            UniRef<SIPHeaderField> field(new SIPHeaderField(SIP_HDR_UNSUPPORTED));
            field->setValue(unsupported.c_str());
            response->addField(field.get());
        }
        sendResponse(request, response.get());
        return finishResult(1);
    }
    UniRef<SIPDialog> dialog = findDialog(request);
    // A CANCEL bypasses its dialog and goes straight to onCancel. A request with a To tag but no
    // dialog gets 481, except ACK, CANCEL and NOTIFY, which go on to their handlers.
    if (!dialog || method == SIPMethodMask::CANCEL) {
        if (method != SIPMethodMask::ACK && method != SIPMethodMask::CANCEL && method != SIPMethodMask::NOTIFY &&
            hasToTag) {
            respond(request, 481);
            return finishResult(1);
        }
    } else {
        // Below zero, processRequest reports an internal error, answered 500 with the dialog's
        // additions. Above zero, the dialog has handled the request. Zero passes it on to
        // dispatchMethod.
        const int r = dialog->processRequest(this, request);
        if (r < 0) {
            m_log->error("%s: Dialog reported INTERNAL ERROR %d while processing the request.", getName().c_str(), r);
            UniRef<SIPResponse> response(m_manager->createResponseFor(request, 500));
            response->setReasonPhrase(UniStr("SIPDialog internal error"));
            dialog->prepareResponse(response.get());
            sendResponse(request, response.get());
            return finishResult(0);
        }
        if (r > 0) return finishResult(1);
    }
    // Below zero is answered 500 with result 0. Zero from any handler except ACK's draws the 501
    // below, with Allow only for an unknown method (0).
    const int r = dispatchMethod(request);
    if (r < 0) {
        m_log->error("%s: Transaction reported INTERNAL ERROR %d while processing the request.", getName().c_str(), r);
        respond(request, 500, "SIPTransaction internal error");
        return finishResult(0);
    }
    // RFC 3261 section 8.2.1: the answer to an unknown method lists ours.
    if (r <= 0 && method != SIPMethodMask::ACK) respond(request, 501, nullptr, method == 0);
    return finishResult(1);
}

int SIPTransaction::dispatchMethod(SIPRequest* request) {
    switch (request->getMethod()) {
        case SIPMethodMask::ACK: return onAck(request);
        case SIPMethodMask::BYE: return onBye(request);
        case SIPMethodMask::CANCEL: return onCancel(request);
        case SIPMethodMask::INFO: return onInfo(request);
        case SIPMethodMask::INVITE: return onInvite(request);
        case SIPMethodMask::MESSAGE: return onMessage(request);
        case SIPMethodMask::NOTIFY: return onNotify(request);
        case SIPMethodMask::OPTIONS: return onOptions(request);
        case SIPMethodMask::PRACK: return onPrack(request);
        case SIPMethodMask::PUBLISH: return onPublish(request);
        case SIPMethodMask::REFER: return onRefer(request);
        case SIPMethodMask::REGISTER: return onRegister(request);
        case SIPMethodMask::SUBSCRIBE: return onSubscribe(request);
        case SIPMethodMask::UPDATE: return onUpdate(request);
        default: return 0;  // answered 501
    }
}

int SIPTransaction::onAck(SIPRequest*) {
    // An ACK confirms an IST only in COMPLETED, after a failure answer. The return of 0 draws no
    // 501 for ACK.
    if (m_kind == IST && getState() == SIPTRANSACTION_COMPLETED) changeState(SIPTRANSACTION_CONFIRMED);
    return 0;
}

int SIPTransaction::onBye(SIPRequest* request) {
    // Answers 200 directly; any dialog work has already happened in onRequest's processRequest.
    respond(request, 200);
    return 200;
}

int SIPTransaction::onCancel(SIPRequest* request) {
    // The CANCEL has its own server transaction; the INVITE's answers 487
    // and keeps retransmitting it until the ACK comes.
    UniRef<SIPTransaction> invite = m_manager->findTransaction(request, false, ROLE_SERVER);
    // The transaction found must be another IST; itself, or one of another kind, counts as none
    // and the CANCEL gets 481.
    if (invite.get() == this || (invite && invite->getKind() != IST)) invite = nullptr;
    if (!invite) {
        respond(request, 481);
        return 481;
    }
    UniRef<SIPRequest> inviteRequest = invite->getRequest();
    UniRef<SIPDialog> dialog = invite->findDialog(inviteRequest.get());
    // The answers to the CANCEL and to the INVITE carry one To tag (RFC
    // 3261 9.2), as a peer may take the dialog's from either: that of the
    // INVITE's dialog or answers so far, or a new one the dialog keeps.
    UniRef<SIPResponse> ok(m_manager->createResponseFor(request, 200));
    UniStr tag = ok->getToTag();
    if (UniRef<SIPResponse> answer = invite->getLastResponse(); answer && !answer->getToTag().isEmpty())
        tag = answer->getToTag();
    // When the INVITE has a dialog, adoptLocalTag decides the final tag.
    if (dialog) tag = dialog->adoptLocalTag(tag);
    setToTag(ok.get(), tag);
    sendResponse(request, ok.get());
    const int last = invite->getLastResponseCode();
    // Only an INVITE with no final answer yet gets a 487 and loses its dialog; after a final
    // answer, the CANCEL just gets its 200.
    if (last < 200 || last > 699) {
        UniRef<SIPResponse> terminated(m_manager->createResponseFor(inviteRequest.get(), 487));
        setToTag(terminated.get(), tag);
        // Sent through the INVITE's own transaction, so that IST moves from PROCEEDING to
        // COMPLETED and, over UDP, Timer G resends the 487.
        invite->sendResponse(inviteRequest.get(), terminated.get());
        if (dialog) {
            dialog->terminate(SIPDialog::TERM_RESPONSE_SEND, 0);
        } else {
            m_log->warn("%s: Cannot find dialog for incoming CANCEL request.", getName().c_str());
        }
    }
    return 200;
}

int SIPTransaction::onInfo(SIPRequest* request) {
    respond(request, 200);
    return 200;
}

int SIPTransaction::onInvite(SIPRequest* request) {
    SDPDescSession* sdp = request->getSDP();
    // An offer that sipSDPHasNoUsableMedia rejects is declined with 603 before any dialog is found
    // or created.
    const bool decline = sipSDPHasNoUsableMedia(sdp);
    sipReleaseSDP(sdp);
    if (decline) {
        respond(request, 603);
        return 603;
    }
    // A copy is a request flagged as retransmitted, or another object carrying this transaction's
    // CSeq.
    const bool copy = request->retransmitted || (request != m_request && request->getCSeqNumber() == m_cseq);
    if (!copy) {
        UniRef<SIPDialog> dialog = findOrCreateDialog(request);
        // The manager takes the new INVITE and answers it; the return of 1 keeps onRequest from
        // sending 501.
        m_manager->processIncomingInvite(this, dialog.get(), request);
        return 1;
    }
    if (!findDialog(request)) {
        m_log->error("%s: Cannot find dialog for incoming INVITE request.", getName().c_str());
        // A copy whose dialog is gone gets 500 "SERVER INTERNAL ERROR (SIPDialog not present)".
        UniStr reason(SIPResponse::reasonPhraseOf(500));
        reason.append(" (SIPDialog not present)");
        respond(request, 500, reason.c_str());
        return 500;
    }
    return 1;
}

int SIPTransaction::onMessage(SIPRequest* request) {
    // The 200 goes out after the manager has taken the message, whatever the manager did with it.
    m_manager->processIncomingMessage(this, request);
    respond(request, 200);
    return 200;
}

int SIPTransaction::onNotify(SIPRequest* request) {
    const int code = m_manager->onIncomingNotify(this, request);
    // The manager's code is sent as it is; only a 501 carries Allow.
    respond(request, code, nullptr, code == 501);
    return code;
}

int SIPTransaction::onOptions(SIPRequest* request) {
    UniRef<SIPResponse> response(m_manager->createResponseFor(request, 200));
    UniRef<SIPHeaderField> allow(new SIPHeaderField(SIP_HDR_ALLOW));
    allow->setValue(SIPManager::kAllow);
    response->addField(allow.get());
    // Removes Supported fields until removeField stops succeeding, so the 200 carries none.
    while (response->removeField(SIP_HDR_SUPPORTED)) {
    }
    sendResponse(request, response.get());
    return 200;
}

int SIPTransaction::onPrack(SIPRequest* request) {
    respond(request, 200);
    // Answers 200 but returns 0, so onRequest also tries a 501, which sendResponse refuses on a
    // NIST that has already sent its final answer.
    return 0;
}

int SIPTransaction::onPublish(SIPRequest* request) {
    const int code = m_manager->processIncomingPublish(this, request);
    // Whatever code the manager returns is sent.
    respond(request, code);
    return code;
}

int SIPTransaction::onRefer(SIPRequest* request) {
    // Answered 501 with Allow.
    respond(request, 501, nullptr, true);
    return 501;
}

int SIPTransaction::onRegister(SIPRequest* request) {
    // The manager sends the answer; the 200 only tells onRequest that the request was taken.
    m_manager->onRegisterRequest(this, request);
    return 200;
}

int SIPTransaction::onSubscribe(SIPRequest* request) {
    respond(request, 501, nullptr, true);
    return 501;
}

int SIPTransaction::onUpdate(SIPRequest* request) {
    respond(request, 200);
    return 200;
}

UniRef<SIPDialog> SIPTransaction::findDialog(SIPMessage* message) { return m_manager->findDialog(message, m_role); }

UniRef<SIPDialog> SIPTransaction::findOrCreateDialog(SIPMessage* message) {
    UniRef<SIPDialog> dialog = findDialog(message);
    // Only a request can create a dialog; a response with no dialog yields none.
    if (!dialog && message->isRequest()) dialog = m_manager->createDialog(static_cast<SIPRequest*>(message));
    return dialog;
}

// Without "<presence", the availability aggregate number decides: 200 to 999 gives "open", 100 to
// 199 "inactive", 1000 and up an empty status, and anything lower, missing or unreadable gives
// "closed"; substatus is left unchanged. For example, aggregate "300" gives "open".
void SIPTransaction::parsePresenceStatus(const UniStr& bodyText, UniStr& status, UniStr& substatus) {
    const std::string body(bodyText.view());
    std::string value;
    if (body.find("<presence") == std::string::npos) {
        long number = -1;
        if (quotedAfter(body, "<availability aggregate=", value)) {
            char* end = nullptr;
            number = std::strtol(value.c_str(), &end, 10);
            // strtol reading no digit counts as no number, while "300abc" still reads 300.
            if (end == value.c_str()) number = -1;
        }
        if (number >= 200 && number <= 999) status = UniStr("open");
        else if (number >= 100 && number <= 199) status = UniStr("inactive");
        else if (number >= 100) status = UniStr();
        else status = UniStr("closed");
        return;
    }
    // With "<presence", the status attribute is taken first, else the text after <basic> up to the
    // next '<' (or to the end when there is none). Status and substatus keep their old values when
    // their source is absent.
    if (quotedAfter(body, "<status status=", value)) {
        status = UniStr(value.c_str());
    } else {
        const size_t at = body.find("<basic>");
        if (at != std::string::npos) {
            const size_t start = at + 7;
            const size_t end = body.find('<', start);
            status = UniStr(body.substr(start, end == std::string::npos ? std::string::npos : end - start).c_str());
        }
    }
    if (quotedAfter(body, "<msnsubstatus substatus=", value)) substatus = UniStr(value.c_str());
}
