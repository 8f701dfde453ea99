#pragma once

#include <atomic>
#include <cstdint>

#include "base/core/ReferencedObject.h"
#include "base/logging/UniLogLimiter.h"
#include "base/threads/UniMutex.h"
#include "base/core/UniRef.h"
#include "base/strings/UniStr.h"
#include "telephony/capabilities/CapSet.h"
#include "telephony/capabilities/Capability.h"
#include "telephony/call/TlcListeners.h"
#include "telephony/call/TlcMedium.h"
#include "telephony/call/TlcMediumStats.h"

class CallHandler;
class Packet;
class PacketRtp;
class PacketZIDWriterV3;
class UniLogger;
class VorlixCore;

// The engine's side of one medium of a call: it listens to the medium, turns
// its direction changes into the line's media events, chooses the output
// capability to propose, re-proposes rejected elements, stamps and sends the
// RTP packets of the subclass and decides when to ask the peer for FEC on
// received video. The call controller creates one per medium, before any
// negotiation; the base is never made alone.
//
// Threads: the medium callbacks come on the call thread with the medium's
// listener mutex held, onRtpPacket on the session's receive worker (also
// under that mutex), controlFecRx on the call's monitor tick, sendRtp on the
// subclass's sending thread. The flags the three touch are atomics; the
// handler never calls the medium while holding a lock of its own that a
// listener call could wait for.
//
// Life: whoever makes a handler calls start once it is built, which makes
// it the medium's listener: no callback reaches a half-built object. The
// last release runs stop while the handler is still whole, which ends
// every callback and thread of the handler before a destructor runs.
class MediumHandler : public TlcMediumListener, public virtual ReferencedObject {
public:
    // Received-FEC decisions: loss threshold in percent and how long it must
    // hold before the peer is asked.
    static constexpr double kFecLossThreshold = 0.3;
    static constexpr int kFecDecisionMs = 10000;
    // sendRtp's code when the header cannot be rewritten.
    static constexpr int kHeaderError = -7;

    // Four ASCII characters read big-endian; 0 for a class without a code.
    // bitrate -1: the capability's own maximum.
    static uint32_t getCodecFourCC(const Capability* capability, int bitrate);
    static uint32_t fourCC(char a, char b, char c, char d) {
        return (uint32_t(uint8_t(a)) << 24) | (uint32_t(uint8_t(b)) << 16) | (uint32_t(uint8_t(c)) << 8) |
               uint32_t(uint8_t(d));
    }

    // Becomes the medium's listener and applies the medium's current state;
    // once, right after construction. A subclass with sources of its own
    // starts listening to them here too.
    virtual void start();
    // Stops what calls into the handler (the medium, and a subclass's own
    // threads and sources), waiting for callbacks under way; idempotent.
    virtual void stop();

    // --- the medium's listener ---
    void onStateChanged(int state) override;
    void onDirectionChanged(uint32_t flags) override;
    void onMediaSessionChanged(int flags) override;
    void onProposalRejected(int rejected, int retriable) override;
    void onCryptoSuiteChanged(uint32_t suite, int extra, int directions) override;
    void onInputCapSetChanged(CapSet* set) override;
    void onOutputCapSetChanged(CapSet* set) override;
    void onOutputCapabilityChanged(Capability* capability) override;
    void onRtpPacket(RtpSession* session, Packet* packet, uint32_t timeMs) override;
    void onRtcpPacket(RtpSession*, Packet*, uint32_t) override {}
    void onInChannelCreated(TlcChannel* channel) override;
    void onOutChannelCreated(TlcChannel* channel) override;
    void onFastUpdateRequest() override;
    void onVideoFormatRequest(int, int, int, int, int, int) override {}
    void onVideoFormatEvent(int, int, int) override {}
    void onMaxBitrateInChanged(int bps) override;
    void onMaxBitrateOutChanged(int bps) override;
    void onFecModeChanged(int mode) override;
    void onFecStart(int mode, int first, int last, int interleave) override;
    void onFecStop() override;
    void onRemoteBehindNat(int guess) override;

    // --- the handler's own virtual operations ---
    virtual void setActive(bool active);
    virtual void onInputCapabilityChanged(Capability* capability);
    // The call's recording writers, or null.
    virtual UniRef<PacketZIDWriterV3> getRecordingWriterIn() = 0;
    virtual UniRef<PacketZIDWriterV3> getRecordingWriterOut() = 0;
    virtual void setEncoding(bool) {}
    virtual int getPreferredClassCount() = 0;
    // Class mask of a preference rank.
    virtual int32_t getPreferredClass(int index) = 0;
    virtual bool isReceiveCapabilityAllowed(const Capability* capability);
    virtual bool isTransmitCapabilityAllowed(const Capability* capability, bool secureOnly);
    // False refuses the capability as chosen.
    virtual bool applyFormatHeuristics(Capability*) { return true; }
    // "Line[0] MediumHandler_AUDIO"
    virtual UniStr getName();

    // --- for the call controller ---
    // Bit 1 receive, bit 2 send.
    uint32_t getChannelFlags() const;
    // At each monitor tick with the medium's statistics.
    void controlFecRx(const TlcMediumStats& stats);
    void setFecTxDebug(bool on);
    void setFecRxDebug(bool on);
    bool isFecTxDebug() const { return m_fecTxDebug.load(); }
    bool isFecRxDebug() const { return m_fecRxDebug.load(); }
    // True when it proposed again.
    bool retryRejectedProposal();
    bool canTransmit();
    void updateEncodingState();
    UniRef<Capability> getCurrentOutputCapability() const;
    UniRef<Capability> getUsableCapability();
    // Stamps the sequence number, rewrites the header and sends; 0, or
    // kHeaderError, or the medium's code.
    int sendRtp(PacketRtp& packet);
    // Continues the session's timestamp line for a new sender.
    uint32_t getRtpTimestampBase();
    // Media events with these channel flags.
    void reportDirectionEvents(uint32_t flags);
    // The best preferred and allowed member, cloned; null when none.
    UniRef<Capability> selectUsableCapability(const CapSet* set);
    int findCapabilityIndex(const CapSet* set, bool secureOnly);

    bool isReceiving() const { return m_receiving.load(); }
    bool isSending() const { return m_sending.load(); }
    bool isActive() const { return m_active.load(); }
    int getRejectedFlags() const { return m_rejected.load(); }
    int getFecMode() const { return m_fecMode.load(); }
    uint32_t getInputCodecCode() const { return m_inputCodecCode.load(); }
    uint32_t getOutputCodecCode() const { return m_outputCodecCode.load(); }
    uint32_t getRxSuite() const { return m_rxSuite.load(); }
    uint32_t getTxSuite() const { return m_txSuite.load(); }
    int getMediumType() const { return m_type; }
    int getLineIndex() const { return m_lineIndex; }
    TlcMedium* getMedium() const { return m_medium.get(); }
    // The controller, with a reference (null when it is gone).
    UniRef<CallHandler> getCallHandler() const;

    // Tests drive the FEC decisions and sequence numbers through these.
    uint16_t peekSequenceNumber() const { return m_sequence.load(); }
    void setSequenceNumber(uint16_t next) { m_sequence.store(next); }

protected:
    // Only reads the medium: start registers with it.
    MediumHandler(TlcMedium* medium, const char* loggerName);
    ~MediumHandler() override;
    void onFinalRelease() override;
    // Applies the medium's current direction and limits through the virtual
    // operations (start's work).
    void applyMediumState();
    // Stops the medium's callbacks (under the handler lock); idempotent.
    void detachFromMedium();

    UniLogger* log() const { return m_log; }
    const char* nameC();
    void setOutputCodecCode(uint32_t code) { m_outputCodecCode.store(code); }
    void setRtpClockRate(int hz) { m_rtpClockRate.store(hz); }
    void setRtpTimestampOffset(uint32_t offset) { m_timestampOffset.store(offset); }
    bool isPresentation() const { return m_type == TlcMedium::VIDEO_H239; }

    UniLogger* m_log;
    // Faults of received packets that a peer can repeat per packet, and the
    // drops of a flood: each family logged at a limited rate.
    UniLogLimiter m_rxFaultLog;
    UniLogLimiter m_rxDropLog;
    UniRef<TlcMedium> m_medium;
    CallHandler* m_callHandler;  // the call controller holds us; not owned
    VorlixCore* m_core;
    const int m_type;
    int m_lineIndex = 0;
    UniMutex m_lock;

private:
    // The base part of onRtpPacket; false stops the subclass (none now).
    void trackReceivedPacket(const PacketRtp& rtp, const Packet* packet);
    void record(PacketZIDWriterV3* writer, const Packet& packet, uint32_t code);
    void requestFecRx(bool start);
    bool isFecBeingReceived();

    std::atomic<bool> m_active{false};
    std::atomic<bool> m_detached{false};
    std::atomic<int> m_rejected{0};
    std::atomic<int> m_fecMode{TlcMedium::FEC_NONE};
    std::atomic<bool> m_fecTxDebug{false};
    std::atomic<bool> m_fecRxDebug{false};
    std::atomic<uint32_t> m_fecDecisionMs{0};
    std::atomic<bool> m_receiving{false};
    std::atomic<bool> m_receiveArmed{false};
    std::atomic<int> m_lastPayloadType{-1};
    std::atomic<uint32_t> m_inputCodecCode{0};
    std::atomic<bool> m_sending{false};
    mutable UniMutex m_capLock;  // the output capability and the pending set
    UniRef<Capability> m_outputCapability;
    UniRef<CapSet> m_pendingOutputSet;
    std::atomic<uint32_t> m_outputCodecCode{0};
    std::atomic<uint16_t> m_sequence{1};
    std::atomic<int> m_rtpClockRate{0};
    std::atomic<uint32_t> m_timestampOffset{0};
    std::atomic<uint32_t> m_rxSuite{1};
    std::atomic<uint32_t> m_txSuite{1};
    std::atomic<int> m_suiteExtra{0};
};
