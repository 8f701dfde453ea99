#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <shared_mutex>
#include <string>

#include "base/EvEventListener.h"
#include "base/ReferencedObject.h"
#include "base/UniMutex.h"
#include "base/UniRef.h"
#include "base/UniStr.h"
#include "engine/CallApplicationParameters.h"
#include "engine/LineController.h"
#include "telephony/AIBC.h"
#include "telephony/H224Handler.h"
#include "telephony/RFC2833Handler.h"
#include "telephony/TlcAlias.h"
#include "telephony/TlcListeners.h"
#include "telephony/ZEZAHandler.h"

class CapSet;
class EndpointHandler;
class HardwareCapabilities;
class LogLine;
class MediumHandler;
class MediumHandlerA;
class Negotiator;
class VorlixCfgParams;
class TlcCall;
class TlcEndpoint;
class UniLogger;
class VorlixCore;

// The engine's controller of one call on a line. The line creates it; it
// makes itself the call's listener, turns every state change of the call
// into a line event for the core, keeps the call's calls-log line, names
// the call in logs ("CallHandler[0]", "_T" transferring, "_R" replacing,
// "_N" after IDLE) and offers the core answer, drop and hold.
//
// Life: it holds its own reference until its call reaches IDLE; onIdle
// detaches it from the call, gives the line slot back and drops that
// reference. Holders that took a reference keep it alive; getTlcCall then
// returns null and every call operation answers false.
//
// Threads: the call callbacks run on the call thread (with the call mutex
// held: the controller only posts to calls from there); answer, drop, hold
// and the queries on JSON worker threads. The call pointer is read and
// cleared only under the call lock.
class CallHandler : public ReferencedObject,
                    public TlcCallListener,
                    public ZEZAListener,
                    public EvEventListener,
                    public RFC2833Listener,
                    public H224Listener {
public:
    // Application drop reasons.
    enum AppDropReason : int32_t {
        APP_DROP_REASON_UNDEFINED = 0,
        APP_DROP_REASON_BUSY = 1,
        APP_DROP_REASON_REJECT = 2,
    };
    // Disconnect reasons of drop (a SIP peer hears 486, 603 and 403 on an
    // unanswered call).
    static constexpr int kDropBusy = 10;
    static constexpr int kDropReject = 3;
    static constexpr int kDropUndefined = 11;
    static int dropReasonCode(int appReason);
    // The ceiling of a cellular link whose configured value is below 1.
    static constexpr int kDefaultCellularCap = 1024000;

    // The remote party as the call reported it.
    struct PartyInfo {
        UniStr displayName;
        UniStr remoteId;
        UniStr productId;
        UniStr versionId;
        UniStr vendor;
        UniStr alias;
        TlcAliasList aliases;
    };

    // Only by a line, on the thread that allocates it.
    CallHandler(TlcCall* call, LineController* line);
    CallHandler(const CallHandler&) = delete;
    CallHandler& operator=(const CallHandler&) = delete;

    // The controller that listens to call, with a reference; null when none.
    static UniRef<CallHandler> ofCall(TlcCall* call);

    // With a reference; null after IDLE.
    UniRef<TlcCall> getTlcCall() const;
    bool hasCall(const TlcCall* call) const;
    int getLineIndex() const;
    UniStr getLogName() const;
    const UniStr& getAppCallId() const { return m_appCallId; }

    // Queue the answer; false without a call.
    bool answer(bool log);
    // Queue the drop with the disconnect reason of an AppDropReason (10
    // busy, 3 reject, 11 otherwise); false without a call.
    bool drop(int appReason);
    bool setHold(bool on);
    bool isOnHold() const { return m_hold.load(); }
    // Milliseconds since the call connected; 0 before.
    uint32_t getUptime() const;
    void setActive(bool active);
    bool isPrimary() const { return m_primary.load(); }
    bool isConnected() const { return m_connected.load(); }
    int getLastDisconnectMode() const { return m_lastDisconnectMode.load(); }
    bool isPresentationAllowed() const { return m_presentationAllowed.load(); }

    void setRemotePartyText(const UniStr& text);
    UniStr getRemotePartyText() const;
    UniStr getRemotePartyId() const;
    UniStr getRemotePartyAlias() const;
    UniStr getRemoteProductId() const;
    UniStr getRemoteVersionId() const;
    UniStr getRemoteURI() const;
    UniStr getLocalURI() const;
    PartyInfo getPartyInfo() const;

    // Total receive and send bit rates of the last monitor tick; the other
    // two are -1. Each may be null.
    void getBitrates(int* rx, int* tx, int* third, int* fourth) const;

    // DTMF, far-end camera control, debug commands and recording; 0 when
    // nothing was done.
    int sendDTMF(const UniStr& digits, int mode);
    int sendFECC(int command, int start);
    int processDebugString(const UniStr& text);
    int startRecording();
    int stopRecording();

    // The limits an outgoing call was made with.
    void setApplicationLimits(const CallApplicationParameters::Limits& limits);
    CallApplicationParameters::Limits getApplicationLimits() const;
    // The calls-log line (shared).
    UniRef<LogLine> getLogLine() const;
    UniRef<AIBC_Abstract> getAIBC() const;

    // The line-event detail of a disconnect mode; REQUIRED encryption turns
    // "unreachable" into 11 unless the product is a PXS one with its own
    // server list.
    static int getDisconnectDetail(int mode, bool encryptionRequired, bool pxsWithUserServers);

    // Process-wide counters of the debug lines.
    static int getLiveCount();

    // --- TlcCallListener (call thread). ---
    void onDialTone(int mode) override;
    void onRingback(int mode) override;
    void onRinging(int mode) override;
    void onConnected(int mode) override;
    void onDisconnected(int mode, const std::string& verbose) override;
    void onIdle(int mode) override;
    void onOffering(int mode) override;
    void onMediaSessionChangeCompleted() override;
    void onMediaSessionChanged() override;
    void onUserInput(const std::string& text) override;
    void onRemotePartyInfo(const std::string& display, const std::string& userToUser) override;
    void onRedirectRequested(const TlcAliasList& requested, const TlcAliasList& targets, const std::string& firstUri,
                             const std::string& params) override;
    void onTransferStatusChanged(TlcCall* other, int status, const std::string& verbose) override;
    void onRemoteTransferStatusChanged(int status, const std::string& verbose) override;
    void onPresentationTokenStatusChanged(bool owned) override;
    void onMonitorTick() override;

    // --- Media side: medium handlers, local capabilities, the output
    // bit-rate split and the presentation token. ---

    // What createLocalNegotiator decides: classes, formats, totals in
    // units of 100 bit/s (negative: unlimited), flags, presentation values.
    struct LocalMediaPlan {
        int totalInput = -1;
        int totalOutput = -1;
        int32_t rxClasses = 0;
        int32_t txClasses = 0;
        uint32_t flags = 0;
        int32_t rxFormats = 0;
        int32_t txFormats = 0;
        int32_t h239RxClasses = 0;
        int32_t h239TxClasses = 0;
        int32_t h239RxFormats = 0;
        int32_t h239TxFormatLimit = 0;
        int presentationShare = 0;
    };
    // The device, codec and call facts the plan is made from.
    struct LocalMediaFacts {
        bool aboveIPhone4 = true;
        bool softwareDecoder = true;
        bool softwareEncoder = true;
        int encryptionPolicy = 0;
        int endpointMaxInput = -1;
        int endpointMaxOutput = -1;
    };
    // Flags handed to the negotiator by the call's encryption policy.
    static constexpr uint32_t kNegFlagsPlain = 0x2a;
    static constexpr uint32_t kNegFlagsEncryptionEnabled = 0x52a;
    static constexpr uint32_t kNegFlagsEncryptionRequired = 0xa2a;
    // The option bit the factory sets on every medium.
    static constexpr int kMediumOptionBit = 0x10;
    // A configured class mask as capability classes: bits outside the mask
    // are ignored and the configured 0x20000 stands for H.224.
    static int32_t configuredClasses(int32_t configured);
    static LocalMediaPlan makeLocalMediaPlan(const VorlixCfgParams& p, const CallApplicationParameters::Limits& limits,
                                             const LocalMediaFacts& facts);

    struct OutputSplit {
        int total = 0;         // video share of the call's output
        int video = 0;         // people video
        int presentation = 0;  // presentation video
    };
    // Splits the call output (>= 0) between people and presentation video;
    // maxima below 0 are unlimited, closed media pass 0 and false.
    static OutputSplit splitOutputBitrate(int callOutput, int audioMax, bool videoSending, int videoMax,
                                          bool presentationSending, int presentationMax, int share);

    // The local receive capabilities of a medium, or null for an unknown
    // type. Any thread that may create a negotiator of the call.
    UniRef<CapSet> createCapSetIn(TlcMedium* medium);
    // A negotiator of the call from the current settings; the plan it was
    // made from is stored. Null without a call.
    UniRef<Negotiator> createLocalNegotiator();
    LocalMediaPlan getLocalMediaPlan() const;
    // Splits the send bit rate between the video encoders (call thread or a
    // medium handler's thread).
    void adaptOutputBitrate();
    // The presentation token.
    void onPresentationAllowed(bool allowed);
    void endPresentation(bool release);
    void switchToPresentation();
    void switchToVideoSharing();
    int getPresentationShare() const { return m_presentationShare; }
    // Each with a reference, or null.
    UniRef<MediumHandlerA> getMediumHandlerA() const;
    UniRef<MediumHandler> getMediumHandlerV() const;
    UniRef<MediumHandler> getMediumHandlerH239() const;
    UniRef<MediumHandler> getMediumHandlerH224() const;
    UniRef<RFC2833Handler> getRFC2833Handler() const { return m_rfc2833; }
    UniRef<H224Handler> getH224Handler() const { return m_h224; }
    bool isRenegotiationPending() const { return m_renegotiationPending.load(); }
    void setRenegotiationPending() { m_renegotiationPending = true; }

    // TlcCallListener (endpoint or call thread).
    void onMediumCreated(TlcMedium* medium) override;
    void onProposalRejected(int elements, int retriable) override;
    void onRemotePresentationTokenRequest(int symmetryBreaking) override;

    // --- RFC 2833, H.224 and timers: the DTMF and camera-control side. ---
    void onUserInput(const UniStr& text, int mode) override;
    void onH281Message(const H281Message& message) override;
    void onClientList(int count) override;
    void onClientListRequest() override;
    void onEvent(EvEvent* event) override;

    // --- medium handlers: what they read of their controller ---
    VorlixCore* getCore() const { return m_core; }

protected:
    ~CallHandler() override;

private:
    void lineEvent(int event, int detail, TlcCall* other, bool evenIfNotPrimary);
    UniStr resolveRemoteParty(TlcCall* call);
    void fillPartyInfo(TlcCall* call);
    void logRemoteIds();
    void applyCellularCaps(TlcCall* call);
    static UniStr makeAppCallId();
    // The adaptive incoming bitrate control of the call.
    static UniRef<AIBC_Abstract> createAIBC(const char* name);

    UniLogger* m_logger;
    UniRef<LineController> m_line;
    VorlixCore* m_core;      // not owned
    TlcEndpoint* m_endpoint;  // not owned
    UniRef<EndpointHandler> m_endpointHandler;
    const int m_protocol;
    const bool m_transferCall;
    const bool m_replacingCall;
    const bool m_incoming;

    mutable UniMutex m_callLock;
    UniRef<TlcCall> m_call;
    mutable UniMutex m_statsLock;
    mutable UniMutex m_recordingLock;

    UniStr m_appCallId;
    mutable std::mutex m_textLock;
    UniStr m_remotePartyText;
    CallApplicationParameters::Limits m_limits;

    std::atomic<bool> m_primary;
    std::atomic<bool> m_remotePartyRecorded{false};
    std::atomic<bool> m_connected{false};
    std::atomic<uint64_t> m_connectTimeMs{0};
    std::atomic<bool> m_hold{false};
    std::atomic<bool> m_presentationAllowed{false};
    std::atomic<int> m_lastDisconnectMode;
    std::atomic<bool> m_remoteHoldReported;
    std::atomic<bool> m_renegotiationPending{false};
    std::atomic<bool> m_switchToPresentation{false};
    std::atomic<bool> m_switchToVideoSharing{false};
    std::atomic<int> m_rxBitrate{0};
    std::atomic<int> m_txBitrate{0};
    std::atomic<int> m_presentationShare;

    UniRef<LogLine> m_logLine;
    UniRef<RFC2833Handler> m_rfc2833;
    UniRef<H224Handler> m_h224;
    UniRef<AIBC_Abstract> m_aibc;

    mutable std::shared_mutex m_partyLock;
    PartyInfo m_party;

    // Media side.
    UniRef<MediumHandler> getMediumHandler(int type) const;
    static LocalMediaFacts localMediaFacts(VorlixCore* core, TlcEndpoint* endpoint, TlcCall* call);
    mutable std::mutex m_mediaLock;
    UniRef<MediumHandler> m_mediumHandlers[4];
    LocalMediaPlan m_plan;
};
