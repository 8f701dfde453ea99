#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "base/events/EvEventListener.h"
#include "base/core/ReferencedObject.h"
#include "base/threads/UniMutex.h"
#include "base/core/UniRef.h"
#include "base/threads/UniTimer.h"
#include "rtp/RtpSessionListener.h"
#include "telephony/capabilities/CapSet.h"
#include "telephony/capabilities/Capability.h"
#include "telephony/call/TlcChannel.h"
#include "telephony/call/TlcMediumStats.h"
#include "telephony/call/TlcNegotiableState.h"

class RtpSession;
class TlcCall;
class TlcMediumListener;
struct TlcMethodContext;
class UniLogger;

// Directions of a medium; RX and TX are bits.
enum TlcMediumDirection : uint32_t {
    TLC_MEDIUM_DIR_DISABLED = 0,
    TLC_MEDIUM_DIR_RX = 1,
    TLC_MEDIUM_DIR_TX = 2,
    TLC_MEDIUM_DIR_RXTX = 3,
    TLC_MEDIUM_DIR_INACTIVE = 16,
    TLC_MEDIUM_DIR_UNKNOWN = 0x80000000u,
};

// One media stream of a call (audio, people video, presentation video or
// camera-control data): its negotiated state, its RTP session, its two
// channels and its proposals. Session events become queued call commands or
// listener calls; outgoing fast-update and bitrate requests are merged and
// sent as RTCP feedback when the peer understands it, else by signalling.
//
// Locks: the medium lock (recursive) guards channels, capability sets,
// proposals and limits; the listener mutex guards the listener and every
// call of it. The listener is never called with the medium lock held. RTP
// events take only the listener mutex.
//
// The protocol layer derives from it and fills in the pure operations.
class TlcMedium : public ReferencedObject, public RtpSessionListener, public EvEventListener {
public:
    enum Type { AUDIO = 0, VIDEO = 1, VIDEO_H239 = 2, H224 = 3 };
    enum State { VALID = 0, IDLE = 1 };
    enum FecMode { FEC_NONE = 0, FEC_KXV1 = 1, FEC_RFC2733 = 2 };
    enum EncryptionPolicy { POLICY_DISABLED = 0, POLICY_ENABLED = 1, POLICY_REQUIRED = 2 };
    // RTCP feedback abilities of the peer (capability RTCP flags).
    enum Feedback { FB_NACK = 1, FB_PLI = 2, FB_FIR = 4, FB_TMMBR = 8, FB_RSIZE = 16, FB_VAVA = 32, FB_XMSG = 64 };
    // Negotiable elements.
    enum Element { ELEM_CAPSET_IN = 1, ELEM_DIRECTION = 2, ELEM_CAPABILITY_OUT = 4 };
    // sendRtpPacket's refusal.
    static constexpr int kNotSending = -4;

    static constexpr int kFastUpdateGapMs = 250;
    static constexpr int kFastUpdateRetryMs = 1000;
    static constexpr int kBitrateRetryMs = 500;
    static constexpr int kTimerMs = 200;
    static constexpr int kEmptyPackets = 5;

    // Opens the session through the call's endpoint; takes a reference to
    // the call.
    TlcMedium(TlcCall* call, int type);

    // --- names ---
    // "<call>-Med_VIDEO_VALID_RX&TX_384kbps_384kbps_0x..."
    std::string getName() const;
    static const char* getTypeName(int type);
    static const char* getStateName(int state);
    // "DISABLED", "RX", "TX", "RX&TX", "INACTIVE", "UNKNOWN"; "?" otherwise.
    static const char* getDirectionName(uint32_t direction);
    static const char* getFecModeName(int mode);
    static const char* getEncryptionPolicyName(int policy);

    // --- accessors (references added) ---
    int getType() const { return m_type; }
    int getState() const { return m_state.load(); }
    uint32_t getDirection() const { return m_direction.load(); }
    UniRef<TlcCall> getCall() const;
    UniRef<TlcInChannel> getInChannel() const;
    UniRef<TlcOutChannel> getOutChannel() const;
    UniRef<RtpSession> getSession() const;
    // The active proposal's input set when there is one, else the current.
    UniRef<CapSet> getInputCapSet() const;
    UniRef<CapSet> cloneInputCapSet() const;
    UniRef<CapSet> getOutputCapSet() const;
    UniRef<CapSet> cloneOutputCapSet() const;
    bool isInputCapSetEmpty() const;
    // The negotiated input set and the active proposal's, each may be none.
    UniRef<CapSet> getCurrentInputCapSet() const;
    UniRef<CapSet> getProposedInputCapSet() const;
    UniRef<Capability> getProposedOutputCapability() const;
    // The key exchange of the last crypto-suite report (0 before one).
    int getKeyExchangeKind() const;
    uint32_t getProposedDirection() const;
    bool isProposedDirectionSending() const;
    // None for 128 and above; else from the proposed, then the current
    // input set.
    UniRef<Capability> findCapabilityByPayloadType(int payloadType) const;
    // getSupportedSecurityModes filtered by the call's policy.
    int getAllowedSecurityModes();
    int getMaxInput() const { return m_maxInput.load(); }
    int getMaxOutput() const { return m_maxOutput.load(); }
    int getEncryptionPolicy() const { return m_encryptionPolicy.load(); }
    void setEncryptionPolicy(int policy) { m_encryptionPolicy.store(policy); }
    int getFecMode() const { return m_fecMode.load(); }
    double getOutputScalePercent() const;
    uint32_t getRtcpFeedback() const { return m_rtcpFeedback.load(); }
    int getTransportProfile() const { return m_transportProfile.load(); }
    int getOptionBits() const { return m_optionBits.load(); }
    int getFastUpdatesSent() const { return m_fastUpdatesSent.load(); }
    int getFastUpdateRequestsReceived() const { return m_fastUpdateRequestsReceived.load(); }
    int getBitrateRequestCount() const { return m_bitrateRequestCount.load(); }
    int getPeerBitrateRequests() const { return m_peerBitrateRequests.load(); }
    int getLastRxRequest() const;
    int getLastRxSignalledRequest() const;
    int getLastRequestedBitrate() const;
    int getLastTxSignalledRequest() const;
    int getLastTxPayloadType() const { return m_lastTxPayloadType.load(); }
    int getLastRxPayloadType() const { return m_lastRxPayloadType.load(); }
    int getRejectedMask() const;
    int getRetriableMask() const;
    int getPacketOverhead() const { return m_packetOverhead.load(); }
    TlcMediumStats getStats() const;

    // --- setters of the SDP and SIP layers ---
    void setListener(TlcMediumListener* listener);
    // Registers the receive payload types and tells the listener.
    virtual void setInputCapSet(const CapSet* set);
    // The receive payload types of the input set and of the proposed one.
    void registerPayloadTypes();
    void setOutputCapSet(const CapSet* set);
    void setDirection(uint32_t direction);
    void setTransportProfile(int bits) { m_transportProfile.store(bits); }
    void setRtcpFeedback(uint32_t bits) { m_rtcpFeedback.store(bits); }
    void applyOutputCapability(Capability* capability);
    virtual void applyInputCapability(Capability* capability);
    // ip in host order; 0 for none. See the definition for the steps.
    void setRtpAddresses(int context, uint32_t rtpIp, int rtpPort, uint32_t rtcpSrcIp, int rtcpPort, int rtcpDstPort,
                         bool check);
    void applyRtcpFeedback();
    void setOptionBits(int bits) { m_optionBits.fetch_or(bits); }
    void setMaxInputMedium(int bps);
    void setMaxOutputMedium(int bps);
    void setMaxInputWithOverhead(int bps);
    void setMaxOutputWithOverhead(int bps);
    void setLastRequestedBitrate(int bps);
    void updateMaxInput(int previous);
    void updateMaxOutput(int previous);
    // RX-capable and sending: the payload type is recorded and the packet
    // sent; otherwise kNotSending.
    int sendRtpPacket(const uint8_t* data, int length, int payloadType);
    // VALID or IDLE; IDLE closes the session and drops the call.
    virtual void setState(int state);

    // --- requests (any thread) ---
    virtual void proposeNegotiableState(const TlcNegotiableMediumState& proposal);
    virtual void requestFastUpdate();
    virtual void requestChangeBitrate(int bps);
    virtual int requestVideoFormat(int payloadType, int width, int height, bool flag, int frameRateNum,
                                   int frameRateDen);
    virtual void vavaUpdate(int seq, int payloadType, int match);
    // Configures the session's FEC and scales the output; modes as in
    // getFecModeName. share < 0: the parity part of D+P is left out.
    virtual void setFec(bool enabled, int dataPackets, int parityPackets, double share);
    virtual int switchAddressContext(int context);
    virtual int checkRemoteBehindNat();

    // --- channels ---
    virtual void onChannelConnected(TlcChannel*) {}
    virtual void onChannelDisconnected(TlcChannel*) {}
    virtual void onChannelClosedWithoutConnecting(TlcChannel*, bool /*masterSlaveConflict*/) {}
    virtual void onChannelActivity(TlcChannel* channel);
    virtual void onChannelRemoved(TlcChannel* channel);
    virtual void handle_createChannelIn(Capability* capability);
    virtual void handle_createChannelOut(Capability* capability);
    virtual void closeChannelIn();
    virtual void closeChannelOut();
    // Queue TlcMedium_CreateChannelIn / Out.
    void postCreateChannelIn(Capability* capability);
    void postCreateChannelOut(Capability* capability);
    // The peer asked for an intra picture through the out channel.
    virtual void onFastUpdateRequested();

    // --- the call's commands (call thread) ---
    void handle_requestFastUpdate();
    void handle_requestChangeBitrate(int bps);
    void handle_onRequestFastUpdateRTCP();
    void handle_onRequestChangeBitrateRTCP(int bps);
    void handle_onRemoteFecModeChanged(int mode);
    void handle_onRequestFecStart(int mode, int a, int b, int c);
    void handle_onRequestFecStop();
    void handle_setOutputCapability(Capability* capability);
    void onCryptoSuiteChanged(int rxSuite, int txSuite, int keyExchange);
    void handle_proposeNegotiableState(const TlcNegotiableMediumState& proposal);
    // Posts TlcMedium_onCryptoSuiteChanged: for the security layer.
    void postCryptoSuiteChanged(int rxSuite, int txSuite, int keyExchange);

    // --- negotiation ---
    virtual void negotiateProposed();
    // Closes the named elements of the active proposal; masks of Element.
    virtual void checkNegotiationComplete(int accepted, int rejected, int retriable);
    bool hasActiveProposal() const;
    std::string getActiveProposalText() const;
    void notifyMediaSessionChanged();
    // Called by the call's monitor about once a second.
    virtual void updateStatistics();

    // --- the protocol's part ---
    virtual UniRef<TlcInChannel> createInChannel(Capability* capability) = 0;
    virtual UniRef<TlcOutChannel> createOutChannel(Capability* capability) = 0;
    virtual void onChannelCreated(TlcChannel*) {}
    virtual bool sendFastUpdateRequest() = 0;
    // The value used, or below 0 on failure.
    virtual int sendBitrateRequest(int bps) = 0;
    virtual int getNegotiableElements() = 0;
    virtual UniRef<Capability> getOutputCapability() = 0;
    virtual UniRef<Capability> getInputCapability() = 0;
    virtual void setOutputCapability(Capability* capability) = 0;
    // Bit 0 unencrypted, further bits per security mode.
    virtual int getSupportedSecurityModes() = 0;
    virtual void onNegotiationStarted() {}

    // --- RtpSessionListener ---
    void onRtpReceived(RtpSession* session, PacketRtp* packet, uint32_t arrivalMs) override;
    void onRtcpReceived(RtpSession* session, PacketRtcp* packet, uint32_t arrivalMs) override;
    void onRequestFastUpdateRTCP(RtpSession* session, int kind) override;
    void onRequestChangeBitrateRTCP(RtpSession* session, int64_t bitrate, int overhead) override;
    void onVideoFormatRequest(RtpSession* session, int sequenceNumber, int payloadType, int width, int height,
                              int tFlag, int frameRateNum, int frameRateDen) override;
    void onVideoFormatResponse(RtpSession* session, int sequenceNumber, int payloadType, int match) override;
    void onUdpTimeout(RtpSession*) override {}
    void setReflectiveRtpDestination(RtpSession* session, uint32_t ip, int port) override;
    void setReflectiveRtcpDestination(RtpSession* session, uint32_t ip, int port) override;
    void onRemoteFecModeChanged(int mode) override;
    void onRequestFecStart(int a, int b, int c, int d) override;
    void onRequestFecStop() override;

    // The two timers.
    void onEvent(EvEvent* event) override;

protected:
    ~TlcMedium() override;
    UniLogger* getLogger() const { return m_log; }
    UniMutex& getMediumLock() const { return m_lock; }
    // A copy of the proposal being negotiated (for protocols that settle it
    // themselves).
    TlcNegotiableMediumState getActiveProposal() const;
    // Sets the direction the active proposal asks for (protocols that derive
    // it from another element, such as the presentation token).
    void setProposedDirection(uint32_t direction);
    // Runs f(listener) under the listener mutex when a listener is set.
    template <class F>
    void notify(F&& f) {
        UniLockGuard<UniMutex> lock(m_listenerMutex);
        if (m_listener) f(m_listener);
    }

private:
    void postToCall(std::unique_ptr<TlcMethodContext> context);
    int computeMaxInput();
    int computeMaxOutput();
    // Recomputes both limits under the lock; tells the listener of changes.
    void recomputeAndNotify(int prevIn, int prevOut);
    bool isReceiving() const { return (m_direction.load() & TLC_MEDIUM_DIR_RX) != 0; }
    bool isIdle() const { return m_state.load() == IDLE; }
    void resetRxRequests(const char* why);
    void resetTxRequests(const char* why);
    void createChannelOut(Capability* capability);
    void rejectOutElements(bool retriable);
    bool checkCallThread(const char* method);

    UniLogger* m_log;
    mutable UniMutex m_listenerMutex;
    mutable UniMutex m_lock;  // the medium lock
    UniRef<TlcCall> m_call;   // dropped on IDLE
    // The call as the RTP events see it: cleared under the listener mutex
    // before the reference above goes.
    TlcCall* m_eventCall;
    const int m_type;
    std::atomic<uint32_t> m_direction{TLC_MEDIUM_DIR_DISABLED};
    std::atomic<int> m_state{VALID};
    std::atomic<int> m_transportProfile{16};
    std::atomic<int> m_encryptionPolicy{0};
    int m_rxCryptoSuite = 1;
    int m_txCryptoSuite = 1;
    int m_keyExchangeKind = 0;
    std::atomic<int> m_fecMode{FEC_NONE};
    double m_outputScalePercent = 100.0;
    UniRef<TlcInChannel> m_inChannel;
    UniRef<TlcOutChannel> m_outChannel;
    int m_maxInputMedium = -1;
    int m_maxOutputMedium = -1;
    int m_maxInputWithOverhead = -1;
    int m_maxOutputWithOverhead = -1;
    int m_maxInputCapability = -1;
    int m_maxOutputCapability = -1;
    int m_spareIn = -1;
    int m_spareOut = -1;
    int m_lastRxRequest = -1;
    std::atomic<int> m_bitrateRequestCount{0};
    std::atomic<int> m_fastUpdatesSent{0};
    int m_lastRxSignalledRequest = -1;
    int m_lastRequestedBitrate = -1;
    std::atomic<int> m_peerBitrateRequests{0};
    std::atomic<int> m_fastUpdateRequestsReceived{0};
    int m_lastTxSignalledRequest = -1;
    std::atomic<int> m_maxInput{-1};
    std::atomic<int> m_maxOutput{-1};
    std::atomic<int> m_packetOverhead{0};
    std::atomic<int> m_packetsTxPerSecond{0};
    TlcMediumListener* m_listener = nullptr;  // under the listener mutex
    UniRef<CapSet> m_inputCapSet;
    UniRef<CapSet> m_outputCapSet;
    std::atomic<int> m_lastTxPayloadType{-1};
    std::atomic<int> m_lastRxPayloadType{-1};
    uint32_t m_lastFastUpdateTime = 0;
    bool m_fastUpdateStamped = false;
    int m_pendingFastUpdates = 0;
    std::unique_ptr<UniTimer> m_fastUpdateTimer;
    int m_pendingBitrate = -1;
    std::unique_ptr<UniTimer> m_bitrateTimer;
    TlcNegotiableMediumState m_pendingProposal;
    TlcNegotiableMediumState m_activeProposal;
    int m_rejectedMask = 0;
    int m_retriableMask = 0;
    std::atomic<int> m_optionBits{0};
    std::atomic<uint32_t> m_rtcpFeedback{0};
    bool m_nackEnabled = true;
    UniRef<RtpSession> m_session;
    TlcMediumStats m_stats;
    uint32_t m_statsTimeMs = 0;
    bool m_statsTaken = false;
};
