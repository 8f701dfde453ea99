#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>

#include "base/events/EvEventListener.h"
#include "base/core/ReferencedObject.h"
#include "base/threads/UniMutex.h"
#include "base/core/UniRef.h"
#include "base/strings/UniStr.h"
#include "base/threads/UniTimer.h"
#include "engine/calls/CallApplicationParameters.h"
#include "engine/calls/LineController.h"
#include "telephony/zones/AIBC.h"
#include "telephony/h224/H224Handler.h"
#include "telephony/call/RFC2833Handler.h"
#include "telephony/call/TlcAlias.h"
#include "telephony/call/TlcListeners.h"
#include "telephony/zones/ZEZAHandler.h"

class CallStats;
class CallStatsMonitor;
class CapSet;
class ChatLogger;
class EndpointHandler;
class GuiCallStats;
class LogLine;
class MediumHandler;
class MediumHandlerA;
class Negotiator;
class PacketZIDWriterV3;
class RecordedCall;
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
// Threads: the call callbacks run on the call thread (with the call's state
// lock held: the controller only posts to calls from there); answer, drop, hold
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


    // The limits an outgoing call was made with.
    void setApplicationLimits(const CallApplicationParameters::Limits& limits);
    CallApplicationParameters::Limits getApplicationLimits() const;
    // The calls-log line (shared).
    UniRef<LogLine> getLogLine() const;
    UniRef<AIBC_Abstract> getAIBC() const;

    // The line-event detail of a disconnect mode. A peer that could not be
    // reached is reported as such whatever the encryption policy: it never
    // got as far as refusing encryption.
    static int getDisconnectDetail(int mode);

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
    UniRef<CapSet> getReceiveCapabilities(TlcMedium* medium) override;
    void onProposalRejected(int elements, int retriable) override;
    void onRemotePresentationTokenRequest(int symmetryBreaking) override;

    // --- User input: DTMF, far-end camera control (FECC), screen zones and
    // the debug commands (JSON worker threads; listener callbacks on the
    // handlers' receiving threads, the FECC timer on a timer reporter). ---
    enum DtmfMode { DTMF_AUTO = 0, DTMF_IN_BAND = 1, DTMF_OUT_OF_BAND = 2 };
    // Length of each telephone event sent out of band.
    static constexpr int kDtmfEventMs = 160;
    // FECC: CONTINUE ACTION period and the START ACTION time-out field.
    static constexpr int kFeccPeriodMs = 200;
    static constexpr uint8_t kFeccTimeout = 9;
    // False for empty digits, no call, an unknown mode or a failed send.
    bool sendDTMF(const UniStr& digits, int mode);
    bool sendInBandDTMF(const UniStr& digits);
    bool sendOutOfBandDTMF(const UniStr& digits);
    // Actions 1..8 (pan left/right, tilt down/up, zoom in/out, focus
    // in/out); start repeats CONTINUE every kFeccPeriodMs until the stop.
    bool sendFECC(int action, bool start);
    // The H.281 action bits of an action; 0 for others.
    static uint8_t feccActionByte(int action);
    int getFeccAction() const { return m_feccAction.load(); }
    // False only for an unknown command.
    bool debugCommand(const UniStr& command);
    // The debug "+"/"-" request: current x 1100/1000 or x 900/1000.
    static uint32_t debugBitrateStep(uint32_t current, bool up);
    // Only http and https links without control characters reach the
    // application: the remote side chose the text.
    static bool isOpenableLink(const std::string& link);

    void onUserInput(const UniStr& text, int mode) override;
    void onH281Message(const H281Message& message) override;
    void onClientList(int count) override;
    void onClientListRequest() override;
    void onEvent(EvEvent* event) override;
    void onOpenLink(const std::string& link) override;
    void onZoneChanged(int32_t id) override;
    void onZoneDeleted(int32_t id) override;

    // --- medium handlers: what they read of their controller ---
    VorlixCore* getCore() const { return m_core; }

    // --- Statistics (CallHandlerStats.cpp): the history rings of the call.
    // Monitors are created and removed under the statistics lock; a removed
    // monitor is destroyed (its thread joined) after that lock is released.
    // The user interface's monitor, switched by the debug commands.
    void setStatisticsCollection(bool on);
    bool isStatisticsCollectionOn() const;
    // The monitor of the core's call-statistics listener: only line 0 gets
    // one, and only when a listener is registered with the core.
    void setLineStatistics(bool on);
    bool isLineStatistics() const;
    // The rings of the two monitors, with a reference; null when off.
    UniRef<CallStats> getStatisticsCollectionStats() const;
    UniRef<CallStats> getLineStatisticsStats() const;

    // --- Recording and the call's chat log. ---
    // The value every record of the stream files carries: "VORL".
    static constexpr uint32_t kRecorderTag = 0x564F524C;
    // Makes recording current (stopping another one first), fills and
    // saves its metadata; false without a call. Any thread.
    bool startRecording(RecordedCall* recording);
    // Ends, saves and lists the current recording and closes its files;
    // nothing (no log, no notification) when none is current.
    void stopRecording();
    // With a reference, or null.
    UniRef<RecordedCall> getRecordedCall() const;
    // A stream's writer, its file opened on first use; null while not
    // recording. Media threads.
    UniRef<PacketZIDWriterV3> getRecordingWriterAudioIn();
    UniRef<PacketZIDWriterV3> getRecordingWriterAudioOut();
    UniRef<PacketZIDWriterV3> getRecordingWriterVideoIn();
    UniRef<PacketZIDWriterV3> getRecordingWriterVideoOut();
    UniRef<PacketZIDWriterV3> getRecordingWriterH239In();
    UniRef<PacketZIDWriterV3> getRecordingWriterH239Out();
    // Date (when unset), name, parties and endpoint from the call.
    void fillRecordingInfo(RecordedCall* recording);
    void logRecordingState();
    // With a reference, or null before the call connected.
    UniRef<ChatLogger> getChatLogger() const;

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

    // User-input side.
    void createUserInputSide();
    void releaseUserInputSide();
    bool sendFeccMessage(H281Message& message);
    void forceRenegotiation(TlcCall* call);
    void debugToggleTx(TlcCall* call, int type);
    void debugBitrate(TlcCall* call, bool up);
    std::atomic<int> m_feccAction{0};
    std::unique_ptr<UniTimer> m_feccTimer;

    // Media side.
    UniRef<MediumHandler> getMediumHandler(int type) const;
    // In the order audio, people video, presentation, H.224, each with its
    // log line (destruction).
    void releaseMediumHandlers();
    static LocalMediaFacts localMediaFacts(VorlixCore* core, TlcEndpoint* endpoint, TlcCall* call);
    mutable std::mutex m_mediaLock;
    UniRef<MediumHandler> m_mediumHandlers[4];
    LocalMediaPlan m_plan;

    // Statistics, under m_statsLock.
    void stopStatistics();
    UniRef<CallStatsMonitor> m_guiMonitor;
    UniRef<CallStatsMonitor> m_lineMonitor;
    UniRef<GuiCallStats> m_guiCallStats;

    // Recording side (recording lock; the flag is read without it).
    enum RecordingStream { REC_AI, REC_AO, REC_VI, REC_VO, REC_H239I, REC_H239O, REC_STREAMS };
    UniRef<PacketZIDWriterV3> getRecordingWriter(int stream);
    void openChatLog();
    void releaseChatLog();
    std::atomic<bool> m_recordingActive{false};
    UniRef<RecordedCall> m_recording;
    UniRef<PacketZIDWriterV3> m_recordingWriters[REC_STREAMS];
    mutable std::mutex m_chatLock;
    UniRef<ChatLogger> m_chatLog;
};
