#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "base/events/EvEventListener.h"
#include "base/core/ReferencedObject.h"
#include "base/threads/UniMutex.h"
#include "base/core/UniRef.h"
#include "base/strings/UniStr.h"
#include "net/uri/URI.h"
#include "sip/SIPRouteSet.h"

class SDPDescSession;
class SIPDialog;
class SIPManager;
class SIPMessage;
class SIPRequest;
class SIPResponse;
class SIPTransaction;
class TlcCallSDP;
class UniLogger;
class UniTimer;

// Call-ID, remote tag and local tag: what names one dialog. Two ids are
// equal when all three texts are equal byte for byte.
class SIPDialogID {
public:
    SIPDialogID() = default;
    SIPDialogID(const UniStrAbstract& callId, const UniStrAbstract& remoteTag, const UniStrAbstract& localTag);
    explicit SIPDialogID(SIPDialog* dialog);
    SIPDialogID(const SIPDialogID&) = default;
    SIPDialogID& operator=(const SIPDialogID&) = default;
    virtual ~SIPDialogID() = default;

    virtual bool equals(const SIPDialogID& other) const;

    // The id a received message names. Side 2 (a request): the remote tag
    // is the From tag and the local tag the To tag; side 1 (a response):
    // the other way round.
    static SIPDialogID fromMessage(SIPMessage* message, int side);

    const UniStr& getCallID() const noexcept { return m_callId; }
    const UniStr& getRemoteTag() const noexcept { return m_remoteTag; }
    const UniStr& getLocalTag() const noexcept { return m_localTag; }
    void setCallID(const UniStrAbstract& text) { m_callId = UniStr(text); }
    void setRemoteTag(const UniStrAbstract& text) { m_remoteTag = UniStr(text); }
    void setLocalTag(const UniStrAbstract& text) { m_localTag = UniStr(text); }

private:
    UniStr m_callId;
    UniStr m_remoteTag;
    UniStr m_localTag;
};

enum SIPDialogState : int32_t {
    SIPDIALOG_TRYING = 1,
    SIPDIALOG_PROCEEDING = 2,
    SIPDIALOG_EARLY = 3,
    SIPDIALOG_CONFIRMED = 4,
    SIPDIALOG_TERMINATED = 5,
};

enum SIPDialogTerminationCause : int32_t {
    SIPDLGTERMCAUSE_BYE_RECEIVED = 1,
    SIPDLGTERMCAUSE_BYE_SEND = 2,
    SIPDLGTERMCAUSE_TERM_RESPONSE_RECEIVED = 3,
    SIPDLGTERMCAUSE_TERM_RESPONSE_SEND = 4,
    SIPDLGTERMCAUSE_REPLACED = 5,  // printed "UNKNOWN"
    SIPDLGTERMCAUSE_DIALOG_DESTROYED = 6,
    SIPDLGTERMCAUSE_CALL_DESTROYED = 7,
    SIPDLGTERMCAUSE_ICT_TIMER_B = 8,
    SIPDLGTERMCAUSE_SIGNALING_FAILURE = 9,
};

// One SIP dialog (an INVITE call or a subscription): its id, the local and
// remote URIs, the remote target, the route set, both CSeq counters and what
// the remote announced it supports. It completes and sends every in-dialog
// request, prepares and sends the dialog's responses, acknowledges 2xx
// responses, repeats its own 2xx until the ACK comes, and ends the call in
// an orderly way (BYE, CANCEL or a final response, by state and cause).
//
// The state only rises; terminate acts once (an atomic counter that the
// rejection path of sendResponse shares).
//
// Threads: all dialog work runs on the owner call's thread (the SIP
// endpoint's for a dialog without a call). The resend timer fires on a
// timer thread and only posts ("SIP_handleSIPDialogTimer"). The dialog
// mutex guards the owner, lastInvite, localCSeq, last2xx and the queued
// 2xx responses, which other threads read. The owner call is told its
// states with no dialog lock held, on its own thread (queued there when the
// dialog works on another).
class SIPDialog : public ReferencedObject, public EvEventListener {
public:
    // Kept short for the transaction layer's use.
    enum State {
        TRYING = SIPDIALOG_TRYING,
        PROCEEDING = SIPDIALOG_PROCEEDING,
        EARLY = SIPDIALOG_EARLY,
        CONFIRMED = SIPDIALOG_CONFIRMED,
        TERMINATED = SIPDIALOG_TERMINATED,
    };
    enum TermCause {
        BYE_RECEIVED = SIPDLGTERMCAUSE_BYE_RECEIVED,
        BYE_SEND = SIPDLGTERMCAUSE_BYE_SEND,
        TERM_RESPONSE_RECEIVED = SIPDLGTERMCAUSE_TERM_RESPONSE_RECEIVED,
        TERM_RESPONSE_SEND = SIPDLGTERMCAUSE_TERM_RESPONSE_SEND,
        REPLACED = SIPDLGTERMCAUSE_REPLACED,
        DIALOG_DESTROYED = SIPDLGTERMCAUSE_DIALOG_DESTROYED,
        CALL_DESTROYED = SIPDLGTERMCAUSE_CALL_DESTROYED,
        ICT_TIMER_B = SIPDLGTERMCAUSE_ICT_TIMER_B,
        SIGNALING_FAILURE = SIPDLGTERMCAUSE_SIGNALING_FAILURE,
    };
    // contactSecurity: the manager's URI kinds (sip, sips, transport=tls).
    enum ContactSecurity { CONTACT_PLAIN = 0, CONTACT_SIPS = 1, CONTACT_TLS = 2 };

    static constexpr const char* kResendTimerName = "Timer IST 2xx resend";

    // Adds itself to the manager's dialog list and takes its side from the
    // request's transaction (a client one: UAC, with the response's To
    // tag, route set and target; a server one: UAS). response may be null.
    SIPDialog(SIPManager* manager, SIPRequest* request, SIPResponse* response);
    ~SIPDialog() override;
    SIPDialog(const SIPDialog&) = delete;
    SIPDialog& operator=(const SIPDialog&) = delete;

    // "TRYING" ... "TERMINATED", "?" otherwise.
    static const char* stateName(int state) noexcept;
    // "BYE_RECEIVED" ..., "UNKNOWN" for 5 and unknown values.
    static const char* causeName(int cause) noexcept;
    // The bit of an option tag ("100rel" 1 ... "timer" 65536), 0 unknown.
    static int optionTagBit(std::string_view tag) noexcept;
    // The DISCONNECTED mode of a call its user ended with the given
    // disconnect mode (TlcCall::getDisconnectMode).
    static int localEndMode(int disconnectMode) noexcept;

    // "SIPDialog@%p[outgoing_1_INVITE_CONFIRMED] text" at DEBUG.
    void log(const char* format, ...) __attribute__((format(printf, 2, 3)));
    UniStr getName();

    // --- Identity and routing. ---

    int getState() const noexcept { return m_state.load(); }
    bool isTerminated() const noexcept { return getState() >= TERMINATED; }
    // terminate has begun (on whichever thread): the dialog takes nothing
    // more from the remote's answers.
    bool isEnding() const noexcept { return m_terminateCount.load() != 0 || isTerminated(); }
    UniStr getCallID();
    SIPDialogID getId();
    void setCallID(const UniStrAbstract& text);
    void setLocalTag(const UniStrAbstract& text);
    // The local tag; a dialog without one takes proposed (the To tag of an
    // answer to its INVITE sent by the transaction layer).
    UniStr adoptLocalTag(const UniStrAbstract& proposed);
    void setRemoteTag(const UniStrAbstract& text);
    // Replaces the route set by a Route/Record-Route value (empty: none).
    void setRouteSet(const UniStrAbstract& text);
    SIPRouteSet getRouteSet();
    // The copy of uri, made "sips" (transport parameter dropped) in a
    // secure dialog, with a WARN.
    void setRemoteTarget(const URI& uri);
    URI getRemoteTarget();
    URI getLocalURI();
    URI getRemoteURI();
    UniStr getRemoteEpid();
    bool isOutgoing() const noexcept { return m_outgoing; }
    bool isSecure() const noexcept { return m_secure; }
    int getContactSecurity() const noexcept { return m_contactSecurity; }
    int getLocalCSeq();
    int getRemoteCSeq() const noexcept { return m_remoteCSeq.load(); }
    void setRemoteCSeq(int cseq) noexcept { m_remoteCSeq = cseq; }

    // Where the dialog's own requests go: the request's address, moved by
    // accepted in-dialog requests.
    uint32_t getRemoteAddress() const noexcept { return m_remoteAddress.load(); }
    int getRemotePort() const noexcept { return m_remotePort.load(); }
    int getConnectionId() const noexcept { return m_connectionId.load(); }
    void setRemoteTransport(uint32_t address, int port, int connectionId);

    // --- Owner and requests. ---

    // The owner with a reference for the caller, or null.
    UniRef<TlcCallSDP> getCall();
    // Retains the new owner, releases the old one.
    void setCall(TlcCallSDP* call);
    void setCallIfNone(TlcCallSDP* call);
    UniRef<SIPRequest> getInitialRequest();
    int getMethod();
    // Only an INVITE (or null) is taken; false otherwise.
    bool setLastInvite(SIPRequest* request);
    UniRef<SIPRequest> getLastInvite();
    UniRef<SIPResponse> getLast2xx();
    int getLastResponseCode() const noexcept { return m_lastResponseCode.load(); }
    void setRedirectTarget(const UniStrAbstract& text);
    // Extra Contact parameters (without the leading ';').
    UniStr getContactParams();
    void setContactParams(const UniStrAbstract& text);

    // --- What the remote supports. ---

    // -1 while the remote sent no Allow, else 1 or 0.
    int isMethodAllowed(int methodBit);
    int getRemoteAllow() const noexcept { return m_remoteAllow.load(); }
    int getRemoteRequire() const noexcept { return m_remoteRequire.load(); }
    int getRemoteSupported() const noexcept { return m_remoteSupported.load(); }
    std::vector<std::string> getAcceptTypes();
    // Reads the first Allow, Require, Supported and Accept of message.
    void updateRemoteCapabilities(SIPMessage* message);

    bool isAckDone() const noexcept { return m_ackDone.load(); }
    void setAckDone(bool on) noexcept { m_ackDone = on; }
    bool isLateOffer() const noexcept { return m_lateOffer.load(); }
    void setLateOffer(bool on) noexcept { m_lateOffer = on; }
    int getTermCause() const noexcept { return m_termCause.load(); }
    int getTermCode() const noexcept { return m_termCode.load(); }
    // Milliseconds of 2xx retransmission so far.
    int getResendTotal() const noexcept { return m_resendTotal.load(); }
    int getPendingAckCount();

    // --- Sending. ---

    // Completes an in-dialog request (To, From, Call-ID, CSeq, routing,
    // transport, Contact, Accept) and sends it. 1 sent, 0 not.
    virtual int sendRequest(SIPRequest* request);
    // Prepares and sends a response of the dialog: through the request's
    // live server transaction, or straight out (direct, or none left).
    // 1 when sent or held back on purpose, 0 when the send failed.
    virtual int sendResponse(SIPRequest* request, SIPResponse* response, bool direct = false,
                             bool noResendTimer = false);
    // Allow, Accept, Supported, Record-Route, Contact and the To tag.
    virtual void prepareResponse(SIPResponse* response);
    // The ACK for a 2xx to the last INVITE. 1 sent, 0 refused or failed.
    virtual int sendACK(SIPResponse* response);
    // Acknowledges the 2xx responses held for the owner's late answer.
    virtual void sendPendingAcks();

    // --- Incoming. ---

    // A response of the dialog. 1; 0 once TERMINATED.
    virtual int onResponse(SIPResponse* response);
    // The transaction layer's hand-over of a response (same as onResponse).
    virtual void processResponse(SIPTransaction* transaction, SIPResponse* response);
    // A 2xx to our INVITE that the engine no longer wants (it cancelled
    // the INVITE): the dialog is confirmed by it, acknowledges it and ends
    // with a BYE. Nothing once the dialog is ending.
    void hangUpAnswer(SIPResponse* response);
    // The SDP body of message to the owner call (flags of the SDP layer).
    // 1 when processed, 0 when there is nothing to do.
    int processSdp(SIPMessage* message, int flags);
    // A new description filled by the owner call as a local answer; null
    // without a call. With a reference for the caller.
    SDPDescSession* buildLocalAnswer();

    // --- Ending. ---

    // Answers the incoming INVITE with 200. 1 sent, 0 refused.
    virtual int accept();
    // Ends the dialog; only the first call acts. code 0: the dialog's own
    // default (or no answer when one was already sent).
    virtual void terminate(int cause, int code);

    // --- In-dialog requests the call starts (re-INVITE, transfer). ---

    // A re-INVITE with a fresh offer of the owner call: 0 sent, 1 no owner
    // call, 2 the dialog's first INVITE is still being answered (IST), 3
    // our last INVITE is still unanswered (ICT), 4 not sent.
    virtual int sendReInvite();
    // REFER of the owner call to destination, or to destinationCall's
    // remote party with Replaces for its dialog. The send result, 0 when
    // refused.
    virtual int transfer(const std::string& destination, TlcCallSDP* destinationCall);

    // --- Requests from the remote inside the dialog (incoming calls). ---

    // 1 when request repeats the remote's last request (it is then marked
    // as retransmitted), else 0. ACK and CANCEL are never repeats.
    int onIncomingRequest(SIPRequest* request);
    // A request inside the dialog, before the transaction's own handler:
    // CSeq order, target refresh with glare, ACK, BYE, INFO bodies, offers.
    // 0 the method handler answers, 1 dropped or answered by the dialog,
    // another status when the dialog answered with it, < 0 internal error.
    // transaction is null for an ACK of a 2xx and for copies of the INVITE.
    virtual int processRequest(SIPTransaction* transaction, SIPRequest* request);
    // The owner call's H.239 emulation mode from what the remote announced
    // (Accept, then its product): the call's mode afterwards, -1 without
    // an owner call.
    int chooseH239EmulationMode();
    // The numbers of INFO bodies. A token request's symmetry breaking: the
    // digits after the '=' that follows "symmetryBreaking" (blanks and one
    // quote skipped; a long run saturates), -1 without digits. A media
    // control's "<change_bitrate>": a positive decimal within 32 bits, -1
    // for anything else.
    static long readSymmetryBreaking(const std::string& body);
    static long readChangeBitrate(const std::string& body);

    // --- Timer. ---

    // The resend timer's firing: posted to the owner's (or endpoint's)
    // thread.
    void onEvent(EvEvent* event) override;
    // The 2xx retransmission step, on the owner's thread.
    void handleTimerEvent();
    // Stops and deletes the resend timer (before the final release).
    virtual void stopTimer();
    bool isResendTimerRunning();
    int getResendPeriod();

    // --- Subscriptions (TlcSubscriptionSIP.cpp). ---

    // An active subscription's dialog still EARLY or younger is CONFIRMED.
    void confirmForSubscription();

protected:
    void initializeUAC(SIPResponse* response);
    void initializeUAS();
    // Raises the state; a lower or equal one is ignored.
    void changeState(int state);
    // The owner call's state (TlcCall::handle_stateChanged): at once on
    // the call's thread, queued from any other.
    void tellCall(int state, int mode, const char* text = "");
    void detachCall();
    // Closing steps after the owner was told.
    void close();
    void startResendTimer();
    // Stops the resend timer without deleting it (safe on any thread).
    void haltTimer();

private:
    // In-dialog request handling (incoming calls).
    // The dialog's first INVITE, and our last one, still unanswered.
    bool isFirstTransactionOpen();
    bool isLastInviteOpen();
    // The glare checks of a re-INVITE or UPDATE (the status it was
    // answered with), else the new remote target and 0.
    int refreshTarget(SIPRequest* request);
    // 200 when the INFO was answered here, else 0.
    int handleInfo(SIPRequest* request, TlcCallSDP* call);
    void moveTransport(SIPRequest* request);
    // A "refer" subscription that follows the transfer's NOTIFYs.
    void followTransfer(SIPRequest* refer);
    static constexpr int kReferSubscriptionSeconds = 120;

    void setContactSecurity(SIPRequest* request);
    // A BYE built for the remote and sent through sendRequest.
    bool sendBye();
    void answerInvite(int code);
    void addContactTo(SIPMessage* message);
    void queueDisposal();

    SIPManager* const m_manager;
    UniLogger* m_log;
    UniMutex m_mutex;
    SIPRequest* m_request;
    TlcCallSDP* m_owner = nullptr;
    std::atomic<int> m_lastResponseCode{0};
    SIPResponse* m_last2xx = nullptr;
    bool m_outgoing;
    std::atomic<int> m_state{0};
    SIPDialogID m_id;
    SIPRouteSet m_routeSet;
    bool m_secure = false;
    int m_contactSecurity = CONTACT_PLAIN;
    URI m_localURI;
    URI m_remoteURI;
    URI m_remoteTarget;
    UniStr m_remoteEpid;
    std::atomic<int> m_remoteAllow{-1};
    std::atomic<int> m_remoteRequire{-1};
    std::atomic<int> m_remoteSupported{-1};
    std::vector<std::string> m_acceptTypes;
    int m_localCSeq = -1;
    std::atomic<int> m_remoteCSeq{-1};
    std::atomic<bool> m_ackDone{false};
    std::atomic<bool> m_lateOffer{false};
    std::vector<SIPResponse*> m_pendingAcks;
    SIPRequest* m_lastInvite = nullptr;
    std::atomic<int> m_connectionId{-1};
    std::atomic<uint32_t> m_remoteAddress{0};
    std::atomic<int> m_remotePort{0};
    UniStr m_contactParams;
    UniStr m_redirectTarget;
    std::atomic<int> m_terminateCount{0};
    std::atomic<int> m_termCause{0};
    std::atomic<int> m_termCode{0};
    UniMutex m_timerMutex;
    UniTimer* m_resendTimer = nullptr;
    std::atomic<int> m_resendTotal{0};
    bool m_resendWanted = false;
    bool m_disposed = false;
};
