#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "base/events/EvEventListener.h"
#include "base/core/ReferencedObject.h"
#include "base/threads/Runnable.h"
#include "base/events/UniEvent.h"
#include "base/threads/UniMutex.h"
#include "base/core/UniRef.h"
#include "base/threads/UniThread.h"
#include "base/threads/UniTimer.h"
#include "telephony/zones/AIBC.h"
#include "telephony/call/TlcAlias.h"
#include "telephony/call/TlcListeners.h"
#include "telephony/call/TlcMethodContext.h"
#include "telephony/call/TlcNegotiableState.h"
#include "telephony/zones/ZEZAHandler.h"

class CapDescriptors;
class H239Handler;
class H239Message;
class Negotiator;
class TlcInChannel;
class TlcMedium;
class TlcOutChannel;
class TlcEndpoint;
class TlcRegClientRemote;
class UniBody;
class UniLogger;

// The protocol-independent call. Every change of a call arrives as a queued
// command and runs on the call's own thread, in order: start, answer, drop,
// state reports of the protocol, timer ticks, protocol messages. The state
// machine (handle_stateChanged) decides which reports count and tells the
// one TlcCallListener. A protocol (SIP, the recorded-call player) derives
// from it and fills in the pure operations.
//
// Locks. The state lock (recursive) makes the state machine and the
// transfer reports run one at a time and is held while the listener hears
// them: it comes before every lock of the engine (lines, line, controller)
// and is never taken by a thread holding one of them. The call mutex
// (recursive) guards state, mode, the linked calls and the negotiation
// records; it is held only while they are read or written, never while
// another object is called, so the engine may read a call from under its
// own locks. Nothing that holds a call's mutex waits for another thread or
// takes another call's mutex: posting (postCommand and every operation
// built on it) takes only the queue lock and reads the state without the
// mutex, the timers only post, and a transfer reports to the other call
// only after this call's locks are released.
//
// Life: the endpoint creates the call and calls start; on IDLE the thread
// leaves its loop and asks the endpoint to dispose of the call; the last
// reference runs the destructor, which executes what is still queued. The
// thread and the timers are stopped before any destructor runs, so they
// never meet a half-destroyed call; a last release on the call's own thread
// leaves the deletion to the end of the thread's loop, outside every method
// of the call.
class TlcCall : public ReferencedObject, public Runnable, public EvEventListener, public AIBC_Listener {
public:
    enum State {
        CALLSTATE_NONE = 0,
        CALLSTATE_DIALTONE = 1,
        CALLSTATE_PROCEEDING = 2,
        CALLSTATE_RINGBACK = 3,
        CALLSTATE_RINGING = 4,
        CALLSTATE_CONNECTED = 5,
        CALLSTATE_DISCONNECTED = 6,
        CALLSTATE_IDLE = 7,
        CALLSTATE_OFFERING = 8,
        CALLSTATE_WAIT_ADDRESS_ACK = 9,
        CALLSTATE_INCOMPLETE_ADDRESS = 10,
    };
    enum StateMode {
        CALLSTATEMODE_NONE = 0,
        CALLSTATEMODE_CONNECTED_CALL_SETUP = 1,
        CALLSTATEMODE_CONNECTED_CALL = 2,
        CALLSTATEMODE_DISCONNECTED_BUSY = 3,
        CALLSTATEMODE_DISCONNECTED_NORMAL = 4,
        CALLSTATEMODE_DISCONNECTED_REJECT = 5,
        CALLSTATEMODE_DISCONNECTED_UNREACHABLE = 6,
        CALLSTATEMODE_DISCONNECTED_UNKNOWN = 7,
        CALLSTATEMODE_DISCONNECTED_LOCAL = 8,
        CALLSTATEMODE_DISCONNECTED_INCOMPLETE_ADDRESS = 9,
        CALLSTATEMODE_DISCONNECTED_UNANSWERED = 10,
        CALLSTATEMODE_DISCONNECTED_UNAUTHORIZED = 11,
        CALLSTATEMODE_DISCONNECTED_REPLACED = 12,
        CALLSTATEMODE_DISCONNECTED_MEDIA_ENCR_NEGO_LOCAL = 13,
        CALLSTATEMODE_DISCONNECTED_MEDIA_ENCR_NEGO_REMOTE = 14,
        CALLSTATEMODE_DISCONNECTED_UNSUPPORTED_MEDIA = 15,
        CALLSTATEMODE_DISCONNECTED_TRANSPORT_FAILURE = 16,
        CALLSTATEMODE_DISCONNECTED_SHUTTING_DOWN = 17,
        CALLSTATEMODE_DISCONNECTED_TEMPORARILY_UNAVAILABLE = 18,
        CALLSTATEMODE_OFFERING_CREATE = 19,
        CALLSTATEMODE_OFFERING_INVITE = 20,
        CALLSTATEMODE_OFFERING_JOIN = 21,
        CALLSTATEMODE_OFFERING_CAPABILITY_NEGOTIATION = 22,
    };
    enum TransferStatus {
        CALLTRANSFERSTATUS_NOTRANSFER = 0,
        CALLTRANSFERSTATUS_REDIRECTING = 1,
        CALLTRANSFERSTATUS_PROCEEDING = 2,
        CALLTRANSFERSTATUS_RINGBACK = 3,
        CALLTRANSFERSTATUS_CONNECTED = 4,
        CALLTRANSFERSTATUS_FAILED = 5,
    };
    // Disconnect modes the call core itself gives to drop.
    static constexpr int kDropTransferCompleted = 23;
    static constexpr int kDropReplaced = 24;
    // The value acceptRemotePresentationTokenRequest queues.
    static constexpr int kPresentationTokenAccept = 126;

    static constexpr int kSendCapabilitiesMs = 300;
    static constexpr int kMonitorMs = 1000;

    // Bitrates in bit/s: a negative value keeps the endpoint's maximum, a
    // smaller one replaces it.
    TlcCall(TlcEndpoint* endpoint, int maxOutputBitrate, int maxInputBitrate);
    ~TlcCall() override;

    // See "Life" above.
    int release() override;

    // --- Posting: callable from any thread, never waits for the call. ---

    // Names and starts the call thread and the monitor; an outgoing call
    // then queues TlcCall_Start with the four texts. Called once, by the
    // endpoint.
    void start(const std::string& calledId, const std::string& callerDisplay, const std::string& calledDisplay,
               const std::string& userToUser);
    // Queues the command (stamping its enqueue time); null is ignored.
    void postCommand(TlcMethodContextPtr context);
    // Shorthand for a command without arguments.
    void postCommand(int commandId);
    void drop(int disconnectMode, const std::string& reason = std::string());
    // Marks the call refused (the protocol then skips the pending offer of
    // an incoming call), then drop.
    void refuse(int disconnectMode, const std::string& reason = std::string());
    // Either may be null (absent).
    void answer(const char* display, const TlcAliasList* aliases);
    void ring();
    void sendUserInput(const std::string& text);
    void acceptRemotePresentationTokenRequest();
    void proposeNegotiableState(const TlcNegotiableCallState& state);
    // Queues TlcCall_SendPublish: the endpoint publishes with this call.
    void sendPublish(const std::string& destination, const std::string& text, const UniBody& body);
    void setSignalingKeepaliveIntervalMs(int ms);
    void postRemoteOnHold(bool held);
    // Queues TlcCall_HandleStateChanged; how the protocol layer reports a
    // state from another thread.
    void postStateChanged(int state, int mode, const std::string& verbose);


    // --- Media (see also the negotiation below). ---

    static constexpr int kMediumCount = 4;
    static constexpr int kRemoteSpecCount = 16;
    // Creates the four media in type order on the caller's thread (the
    // endpoint thread, before start).
    void createAllMedia();
    // The protocol's medium for the type, stored and announced (also
    // command TlcCall_CreateMedium).
    void process_createMedium(int type);
    UniRef<TlcMedium> getMedium(int type) const;
    UniRef<TlcMedium> getAudioMedium() const;
    UniRef<TlcMedium> getVideoMedium() const;
    UniRef<TlcMedium> getVideoH239Medium() const;
    UniRef<TlcMedium> getH224Medium() const;
    UniRef<TlcInChannel> getAudioInChannel() const;
    UniRef<TlcOutChannel> getAudioOutChannel() const;
    UniRef<TlcInChannel> getVideoInChannel() const;
    UniRef<TlcOutChannel> getVideoOutChannel() const;
    void closeAllInputChannels();
    void closeAllOutputChannels();
    // The call becomes the controller's listener; null clears.
    void setBitrateController(AIBC_Abstract* controller);
    UniRef<AIBC_Abstract> getBitrateController() const;
    // The controller's decision: video, then presentation. Negative asks
    // the medium's own maximum input again, 0 leaves it, positive asks it.
    void onBitrateChangeRequest(const AIBC_Output& output, int requested) override;
    // Explicit limits; every medium re-applies its limit.
    void setInputLimit(int bps);
    void setOutputLimit(int bps);
    // Limits the remote side signalled for the whole session.
    void setSessionInputLimit(int bps);
    void setSessionOutputLimit(int bps);
    // Payload-format specification numbers the remote announced (0 frees).
    void setRemoteSpecIdentifier(int index, double value);
    // The remote identifiers up to the first non-positive one and one
    // descriptor with every medium's output set; the caller owns it.
    UniRef<CapDescriptors> getRemoteCapDescriptors() const;
    // True when the policy is in force afterwards.
    bool setMediaEncryptionPolicy(int policy);
    int getMediaEncryptionPolicy() const { return m_mediaEncryptionPolicy.load(); }
    static const char* getMediaEncryptionPolicyName(int policy);

    // --- Negotiation cycles and media session changes (call thread). ---

    // Closes call-level elements (1 bitrateIn, 2 callHold, 4 token).
    void checkNegotiationComplete(int accepted, int rejected, int retriable);
    void checkNegotiationCompleteForAllMedia(int accepted, int rejected, int retriable);
    void handle_negotiateProposed();
    virtual void onPresentationTokenStatusChanged(bool owned);
    void MediaSessionChangeStarted();
    void MediaSessionChangeCompleted();
    TlcNegotiableCallState getProposedCallState() const;
    TlcNegotiableCallState getNegotiatedCallState() const;
    int getRejectedMask() const;
    int getRetriableMask() const;
    bool isNegotiationQueued() const { return m_negotiationQueued.load(); }
    // Has the next completed cycle start another one.
    void setNegotiationQueued() { m_negotiationQueued.store(true); }
    // --- Presentation token. ---

    // Refused (false, logged) when the remote has no H.239 path or the
    // message is invalid; true without a handler; else the protocol's
    // result, and the handler is told of a message that went out.
    bool sendH239Message(const H239Message& message);
    // A token message from the remote side, for the handler. Call thread.
    void deliverH239Message(const H239Message& message);
    UniRef<H239Handler> getH239Handler() const;

    // The screen zones the remote side marks; created with the call.
    UniRef<ZEZAHandler> getZEZAHandler() const { return m_zeza; }
    // The handler's owner timer: runs its tick on the call thread.
    void postH239OwnerTick();

    // Every medium, then the listener, hears that the media session changed.
    void notifyMediaSessionChanged();
    // Whether the first offer goes out with the call's start (the endpoint
    // then announces the media session at once).
    virtual bool hasEarlyOffer() { return false; }
    // Queues TlcCall_checkNegotiationCompleteForAllMedia.
    void postCheckNegotiationCompleteForAllMedia(int accepted, int rejected, int retriable);

    // --- Listener and links. ---

    // Not referenced; the call forgets it after onIdle.
    void setListener(TlcCallListener* listener) { m_listener.store(listener); }
    TlcCallListener* getListener() const { return m_listener.load(); }
    void setRegClientRemote(TlcRegClientRemote* client);
    UniRef<TlcRegClientRemote> getRegClientRemote() const;
    // The call whose transfer this call carries out, and the call it
    // replaces; each held with a reference (null clears).
    void setTransferSource(TlcCall* call);
    void setReplacedCall(TlcCall* call);
    UniRef<TlcCall> getTransferCall() const;
    UniRef<TlcCall> getReplacedCall() const;
    bool isTransferCall() const;
    bool isReplacingCall() const;
    bool isRedirecting() const { return m_redirecting.load(); }

    // --- Aliases and names. ---

    void setLocalAliases(const TlcAliasList& list);
    void setRemoteAliases(const TlcAliasList& list);
    TlcAliasList getLocalAliases() const;
    TlcAliasList getRemoteAliases() const;
    // Passes the remote party's display and user-to-user texts of an
    // incoming call to the listener. Call thread.
    void notifyIncomingCallInfo(const std::string& display, const std::string& userToUser);
    // Stores the protocol's answer to the line hook.
    void attachToLine(bool value);
    bool getLineHookResult() const { return m_lineHookResult.load(); }
    bool canSendInstantMessage() { return isInstantMessageAllowed(); }

    // --- State. ---

    // Other threads see a new state once the listener has heard it (and
    // IDLE once onIdle is done); the state machine itself, and a listener
    // it is telling, see it at once.
    int getState() const;
    // Whether the call reached IDLE, its end as the user sees it. Reads no
    // lock: the endpoint asks it under its own mutex.
    bool isIdle() const { return m_state.load() == CALLSTATE_IDLE; }
    int getStateMode() const;
    int getLocalTransferStatus() const;
    int getRemoteTransferStatus() const;
    // The mode of the last TlcCall_Drop, -1 before; read by process_drop.
    int getDisconnectMode() const { return m_disconnectMode.load(); }
    bool isIncoming() const { return m_incoming.load(); }
    void setIncoming(bool incoming) { m_incoming.store(incoming); }
    bool isRefused() const { return m_refused.load(); }
    // Set by the first TlcCall_Drop, or by the protocol when its dialog
    // ended before it reported DISCONNECTED.
    bool isDropReceived() const { return m_dropReceived.load(); }
    void setDropReceived() { m_dropReceived.store(true); }
    bool isRemoteOnHold() const { return m_remoteHold.load(); }
    bool isKeepAliveActive() const { return m_keepAliveActive.load(); }
    TlcEndpoint* getEndpoint() const { return m_endpoint; }
    // The ceilings the media start from: the endpoint's maximum (or the
    // session limit when smaller), 94 % of it, then the explicit limit when
    // that is smaller. Negative: unlimited.
    int getMaxOutputBitrate() const;
    int getMaxInputBitrate() const;
    // Milliseconds since the call was created.
    uint32_t getMillis() const;
    uint32_t getStartTime() const { return m_startTime.load(); }
    unsigned long getThreadId() const;

    // "CALLSTATE_DIALTONE" ...; "CALLSTATE_UNKNOWN" otherwise.
    static const char* getStateName(int state);
    // "CALLSTATEMODE_CONNECTED_CALL_SETUP" ...; "CALLSTATEMODE_UNKNOWN"
    // outside 1..22.
    static const char* getStateModeName(int mode);
    // "CALLTRANSFERSTATUS_NOTRANSFER" ...; "CALLTRANSFERSTATUS_UNKNOWN"
    // outside 0..5.
    static const char* getTransferStatusName(int status);

    // --- Transfers. ---

    // Progress of a transfer this call asked for, reported by the call that
    // carries it out (on that call's thread) or by the protocol layer.
    void onLocalTransferStatusChanged(TlcCall* other, int status, const std::string& verbose);
    // Progress of a transfer the remote side asked this call to perform.
    virtual void onRemoteTransferStatusChanged(int status, const std::string& verbose);

    // --- The protocol's part. ---

    void run() override;
    // Also wakes the thread.
    void setStopRequested(bool stop) override;
    virtual std::string getCallID() = 0;
    virtual std::string getLocalURI() = 0;
    virtual std::string getRemoteURI() = 0;
    virtual std::string getRemoteAddress() { return std::string(); }
    virtual int getRemotePort() { return -1; }
    virtual std::string getRemoteContactHost() { return std::string(); }
    virtual std::string getRemoteDisplayName();
    virtual std::string getRemoteUserAgent() { return std::string(); }
    virtual std::string getLocalSignalingAddress() { return std::string(); }
    virtual int getLocalSignalingPort() { return -1; }
    virtual std::string getLocalDisplayName();
    virtual std::string getRemoteTransport() { return std::string(); }
    // A negotiator with the endpoint's type and protocol (bandwidths in
    // 100 bit/s, classes and formats as masks), the flags with 4 added.
    virtual UniRef<Negotiator> createNegotiator(int totalInputBW, int totalOutputBW, int32_t rxClasses,
                                                int32_t txClasses, uint32_t flags, uint32_t rxFormats,
                                                uint32_t txFormats) = 0;
    // Queues TlcCall_negotiateProposed.
    virtual void negotiateProposed();
    // The state machine. Runs on the call thread (logs an error otherwise
    // and goes on); tells the listener under the state lock, not the call
    // mutex, and keeps the call alive until it returns.
    virtual void handle_stateChanged(int state, int mode, const std::string& verbose);
    virtual bool isAutoAnswerAllowed() { return true; }
    virtual void process_answer(const char* display, const TlcAliasList* aliases) = 0;
    // Ends the call in the protocol's way (getDisconnectMode tells how);
    // must drive the call to DISCONNECTED and IDLE.
    virtual void process_drop() = 0;
    virtual void process_redirect(const std::string& target) = 0;
    virtual void process_transfer(const std::string& target, TlcCall* other) = 0;
    virtual void process_ring() = 0;
    virtual void process_sendCapabilities() = 0;
    virtual void process_sendZEZARequest(const std::string& request) = 0;
    virtual void process_sendUserInput(const std::string& text) = 0;
    virtual bool isInstantMessageAllowed() = 0;
    // The record is defined by its producer; the call only forwards it.
    virtual void process_startDirectMediaPathProcedure(ReferencedObject* record) = 0;
    // Tells the remote side that asked for a transfer how it goes.
    virtual void notifyTransferProgress(TlcCall* /*other*/, int /*status*/, const std::string& /*verbose*/) {}
    virtual void onMonitorTimer() {}
    virtual void onLocalAliasesChanged() {}
    virtual void onRemoteAliasesChanged() {}
    virtual void onRemoteHoldChanged(bool /*held*/) {}
    virtual void process_sendKeepAliveSignaling() {}
    // The line hook: the endpoint handler attaches the call to a line.
    virtual bool onAttachToLine(bool value) = 0;
    virtual bool negotiatesPresentationTokenAlone(const TlcNegotiableCallState& /*proposed*/) { return true; }
    virtual bool isH239Available() { return false; }
    virtual bool sendH239MessageToRemote(const H239Message& /*message*/) { return false; }
    virtual bool applyMediaEncryptionPolicy(int /*policy*/) { return false; }
    // A new medium of the type (the caller's reference), or null.
    virtual UniRef<TlcMedium> createMedium(int type) = 0;
    // Commands the call core does not know (protocol messages, ids 65..81).
    virtual void handleProtocolCommand(TlcMethodContext& context) = 0;
    // Starts the exchange that carries a negotiation cycle.
    virtual void scheduleNegotiation() = 0;
    virtual bool requestRoundTripDelay(int /*value*/) { return false; }
    // The protocol name, "_" and the call's address; begins every log line.
    virtual std::string getName() const;
    // Timer events: only post to the queue.
    void onEvent(EvEvent* event) override;

protected:
    // Stores the flag and tells onRemoteHoldChanged when it changed. Call
    // thread.
    void setRemoteOnHold(bool held);
    void setLocalDisplayName(const std::string& name);
    void setRemoteDisplayName(const std::string& name);
    // The timers, for the protocol layers (the SDP layer restarts the
    // send-capabilities timer). Owned by the call.
    UniTimer* getSendCapabilitiesTimer() const { return m_sendCapTimer.get(); }
    UniTimer* getMonitorTimer() const { return m_monitorTimer.get(); }
    UniTimer* getKeepAliveTimer() const;
    UniLogger* getLogger() const { return m_log; }
    // Stops the timers and the thread (waiting unless on the thread itself)
    // while the call is still whole.
    void onFinalRelease() override;
    UniMutex& getCallMutex() const { return m_mutex; }
    bool isDestructing() const { return m_destructing.load(); }

private:
    bool isActiveLocked() const;
    bool onCallThread() const;
    // Whether this thread runs the state machine (holds the state lock).
    bool ownsStateTurn() const;
    class StateTurn;
    void dispatch(TlcMethodContext& context);
    void handleStart(const TlcMethodContext& context);
    void handleDrop(const TlcMethodContext& context);
    void handleSetKeepAliveInterval(int ms);
    void endSignaling();
    TlcMethodContextPtr takeCommand();
    void postSimple(int id, int value);
    // The presentation token's part of a cycle: false when refused.
    bool requestPresentationToken(bool acquire, int value);
    void releasePresentationTokenState();
    void dispatchMediaCommand(TlcMethodContext& context, bool active);
    void monitorTick();
    bool allMediaNegotiationIdleLocked() const;
    void forEachMedium(const std::function<void(TlcMedium&)>& f) const;

    TlcEndpoint* const m_endpoint;  // not referenced: it outlives its calls
    const uint32_t m_created;
    std::atomic<TlcCallListener*> m_listener{nullptr};
    UniLogger* m_log;
    UniMutex m_stateLock;      // the state machine's turn, see above
    std::atomic<unsigned long> m_stateOwner{0};  // the thread holding it
    mutable UniMutex m_mutex;  // the call mutex
    UniRef<TlcRegClientRemote> m_regClientRemote;
    std::atomic<bool> m_keepAliveActive{true};
    // Written under the call mutex; read without it only by posting and the
    // timers, which must never wait for the mutex.
    std::atomic<int> m_state{CALLSTATE_NONE};
    int m_stateMode = CALLSTATEMODE_NONE;
    // What other threads see: the state and mode after the listener heard
    // them (the mode under the call mutex).
    std::atomic<int> m_visibleState{CALLSTATE_NONE};
    int m_visibleMode = CALLSTATEMODE_NONE;
    int m_localTransferStatus = CALLTRANSFERSTATUS_NOTRANSFER;
    int m_remoteTransferStatus = CALLTRANSFERSTATUS_NOTRANSFER;
    std::atomic<uint32_t> m_startTime{0};
    std::atomic<uint32_t> m_lastMonitorTime{0};
    std::atomic<int> m_disconnectMode{-1};
    // Timers are stopped (and waited for) before they are destroyed, which
    // happens only in the destructor, never inside their own listener.
    mutable std::mutex m_keepAliveLock;  // guards the pointer, created late
    std::unique_ptr<UniTimer> m_keepAliveTimer;
    std::unique_ptr<UniTimer> m_sendCapTimer;
    std::unique_ptr<UniTimer> m_monitorTimer;
    int m_maxOutput;
    int m_maxInput;
    UniRef<TlcMedium> m_media[kMediumCount];  // under the call mutex
    std::atomic<int> m_inputLimit{-1};
    std::atomic<int> m_outputLimit{-1};
    std::atomic<int> m_sessionInputLimit{-1};
    std::atomic<int> m_sessionOutputLimit{-1};
    mutable std::mutex m_controllerMutex;  // guards only the controller
    UniRef<AIBC_Abstract> m_bitrateController;
    double m_remoteSpecIds[kRemoteSpecCount] = {};
    std::atomic<int> m_mediaEncryptionPolicy{0};
    std::atomic<int> m_changeDepth{0};
    TlcNegotiableCallState m_proposedCallState;
    TlcNegotiableCallState m_negotiatedCallState;
    int m_rejectedMask = 0;
    int m_retriableMask = 0;
    std::atomic<bool> m_negotiationQueued{false};
    UniRef<H239Handler> m_h239;  // created with the call, call thread
    const UniRef<ZEZAHandler> m_zeza{new ZEZAHandler()};
    TlcAliasList m_localAliases;
    TlcAliasList m_remoteAliases;
    std::string m_localDisplayName;
    std::string m_remoteDisplayName;
    UniRef<TlcCall> m_transferSource;
    UniRef<TlcCall> m_replacedCall;
    std::atomic<bool> m_redirecting{false};
    std::atomic<bool> m_refused{false};
    std::atomic<bool> m_lineHookResult{false};
    std::atomic<bool> m_incoming{false};
    std::atomic<bool> m_remoteHold{false};
    std::atomic<bool> m_dropReceived{false};
    std::atomic<bool> m_destructing{false};
    std::atomic<bool> m_started{false};
    std::atomic<bool> m_ended{false};  // reached IDLE: the thread ends
    // The last reference went on the call's own thread: its loop deletes
    // the call once the command under way is done.
    std::atomic<bool> m_deleteOnExit{false};
    std::mutex m_queueLock;
    std::deque<TlcMethodContextPtr> m_queue;
    UniEvent m_queueEvent;
    UniRef<UniThread> m_thread;
};
