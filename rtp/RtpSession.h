#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "base/containers/BuffersAllocator.h"
#include "base/events/EvEventListener.h"
#include "base/core/ReferencedObject.h"
#include "base/logging/UniLogLimiter.h"
#include "base/core/UniRef.h"
#include "base/strings/UniStr.h"
#include "rtp/PacketsQ.h"
#include "rtp/RtpDebugInfo.h"
#include "rtp/RtpSessionListener.h"
#include "rtp/RtpStats.h"
#include "rtp/SrtpProcessor.h"

class FECHandler;
class RtpEndpoint;
class RtpWorkSignal;
class UniLogger;
class VAVAHandler;
class UniTimer;
class PacketRtcpRR;

// One RTP stream pair of a call medium. Packets received by the transport
// go through five queues (input, processing, ready, delivery, FEC hold) and
// reach the listener in order; packets to send go through two (input,
// outgoing) and leave paced. The endpoint's workers do the work, at most one
// worker of each kind inside a session at a time.
//
// Threads: the transport's reader (receive entry points), the three worker
// kinds, the one-second timer, and the medium's threads (sending, settings,
// feedback, shutdown). Lock order: listener mutex or session mutex (never
// both), then queue locks; the statistics lock is innermost.
class RtpSession : public ReferencedObject, public EvEventListener {
public:
    // RTCP feedback abilities of a payload format (one bit each).
    enum FeedbackFlag : uint32_t {
        FB_NACK = 0x1,
        FB_PLI = 0x2,
        FB_FIR = 0x4,
        FB_TMMBR = 0x8,
        RSIZE = 0x10,
        FB_VAVA = 0x20,
        FB_XMSG = 0x40,
    };
    enum Context { CTX_SIGNALING = 0, CTX_REFLECTIVE = 1, CTX_CURRENT = 2 };
    enum Site { SITE_LOCAL = 0, SITE_REMOTE = 1 };
    enum Direction { DIR_SRC = 1, DIR_DST = 2, DIR_ALL = 3, DIR_ANY = 4, DIR_ANY_SRC = 5, DIR_ANY_DST = 6 };
    enum Proto { PROTO_RTP = 1, PROTO_RTCP = 2 };
    enum Result {
        ERROR_NO_ERROR = 0,
        ERROR_UNKNOWN_ERROR = -1,
        ERROR_OUT_OF_MEMORY = -2,
        ERROR_PACKET_TOO_BIG = -3,
        ERROR_CANNOT_QUEUE = -4,
        ERROR_SECURITY_FAILURE = -5,
    };
    // Worker kinds.
    enum QueueProcessingType { QPT_RECEIVE = 0, QPT_TRANSMIT = 1, QPT_DELIVERY = 2 };
    // Transport kinds.
    static constexpr int TRANSPORT_UDP = 1;
    static constexpr int TRANSPORT_EMULATION = 2;
    // Send results besides the writers' own.
    static constexpr int ERR_NO_DESTINATION = -11;
    static constexpr int RESULT_GIVE_UP = -6;

    // Defaults of the settings.
    static constexpr int kReorderWaitMs = 20;
    static constexpr int kReorderWaitNackMs = 200;
    static constexpr int kTxHistoryMs = 200;
    static constexpr int kNackLimit = 32;
    static constexpr int kTxRetryMs = 1;
    // Received RTCP datagrams of this size or more are dropped.
    static constexpr int kMaxRtcpDatagram = 1500;
    static constexpr int kMaxCname = 255;
    // Sequence-number distance treated as a jump, not a loss.
    static constexpr int kJump = 500;
    static constexpr int kRtcpBuffer = 2048;

    RtpSession(RtpEndpoint* endpoint, const char* name, int transportKind);

    // --- names ---
    static UniStr getFeedbackNames(uint32_t mask);
    static const char* getContextName(int context);
    static const char* getProtoName(int proto);
    static const char* getSiteName(int site);
    static const char* getDirectionName(int direction);
    static const char* getResultName(int result);

    // --- transport (overridden by the UDP and emulation sessions) ---
    // Video format requests (payload type, width, height, a flag that is
    // the inverse of the T flag, frame-rate numerator and denominator): -1
    // refused or without a handler, 0 postponed, else the request's number.
    virtual int requestVideoFormat(int a, int b, int c, bool flag, int e, int f);
    // Answers a request (sequence number, payload type, match).
    virtual void vavaUpdate(int a, int b, int c);
    // Bytes sent or a negative error; ERR_NO_DESTINATION with no address.
    virtual int sendRtp(const uint8_t* data, int length) = 0;
    // direction: DIR_SRC, DIR_DST or DIR_ANY (DST when known, else SRC).
    virtual int sendRtcp(const uint8_t* data, int length, int direction) = 0;
    // Appends transport details to the log prefix.
    virtual void describe(std::string& text);
    virtual void close() = 0;
    // The one-second timer: onSecondTick.
    void onEvent(EvEvent* event) override;
    virtual void onSecondTick();
    // Port of the remote RTCP address for a direction in the current
    // context, -1 when unknown. The base knows no address.
    virtual int getRemoteRtcpPort(int direction);

    // --- settings ---
    void setListener(RtpSessionListener* listener);
    bool setCname(const char* text);
    std::string getCname();
    void setInputClockRate(int payloadType, int hz);
    void setOutputClockRate(int payloadType, int hz);
    UniStr toString();
    bool switchContext(int context);
    int getContext();
    void setReducedSizeRtcp(bool on) { m_reducedSize.store(on, std::memory_order_relaxed); }
    void setNackEnabled(bool on) { m_nackEnabled.store(on, std::memory_order_relaxed); }
    void setReorderWait(int ms) { m_reorderWait.store(ms, std::memory_order_relaxed); }
    void setReorderWaitNack(int ms) { m_reorderWaitNack.store(ms, std::memory_order_relaxed); }
    void setTxHistory(int ms) { m_txHistory.store(ms, std::memory_order_relaxed); }
    void setNackLimit(int n) { m_nackLimit.store(n, std::memory_order_relaxed); }
    int getReorderWait() const { return m_reorderWait.load(std::memory_order_relaxed); }
    int getReorderWaitNack() const { return m_reorderWaitNack.load(std::memory_order_relaxed); }
    int getTxHistory() const { return m_txHistory.load(std::memory_order_relaxed); }
    int getNackLimit() const { return m_nackLimit.load(std::memory_order_relaxed); }
    int getTxRetry() const { return m_txRetry.load(std::memory_order_relaxed); }
    // Set by the DTLS negotiator, cleared by SDP; keys come with SRTP.
    void setSrtpActive(bool on) { m_srtpActive.store(on); }
    void setSrtcpActive(bool on) { m_srtcpActive.store(on); }
    bool isSrtpActive() const { return m_srtpActive.load(); }
    bool isSrtcpActive() const { return m_srtcpActive.load(); }
    // SRTP keys. suite: a crypto-suite bit (0: none); flags bit 0 protects
    // RTCP as well. On success SRTP is on when a suite was given; on failure
    // SRTP and SRTCP are both off. True on success.
    bool setKeyEncrypt(int suite, const uint8_t* key, int keyLength, int flags);
    bool setKeyDecrypt(int suite, const uint8_t* key, int keyLength, int flags);
    // A prepared context (ownership passes to the session). On success SRTP
    // is on when a context was given and SRTCP follows withSrtcp (the DTLS
    // keys cover RTCP, SDES contexts do not); on failure both are off.
    bool setKeyEncrypt(SrtpContext context, SrtpSuiteDescriptor* descriptor, bool withSrtcp = false);
    bool setKeyDecrypt(SrtpContext context, SrtpSuiteDescriptor* descriptor, bool withSrtcp = false);
    int getEncryptSuite();
    int getDecryptSuite();
    SrtpProcessor* getSrtpProcessor() const noexcept { return m_srtp.get(); }
    // Video format request handler: created by the first call with flags
    // not 0. enableVava switches sending, setVavaFlags answering (bit 0).
    void enableVava(int flags);
    void setVavaFlags(int flags);
    // Null until created; lives as long as the session.
    VAVAHandler* getVavaHandler() const { return m_vava.load(std::memory_order_acquire); }
    // Forward error correction.
    void resetFec(int helloCountdown);
    void startFec();
    void stopFec();
    void configureFecTx(bool enabled, int window, int value);
    bool isFecActive() const;
    int getFecMode() const;
    bool isFecNegotiated() const;
    FECHandler* getFecHandler() const { return m_fec.get(); }
    // The FEC handler's news for the listener (under the listener mutex).
    void onRemoteFecModeChanged(int mode);
    void onRequestFecStart(int a, int b, int c, int d);
    void onRequestFecStop();

    uint32_t getLocalSsrc() const noexcept { return m_localSsrc; }
    uint32_t getRemoteSsrc() const noexcept { return m_remoteSsrc.load(std::memory_order_relaxed); }
    int getRoundTripTime() const noexcept { return m_rtt.load(std::memory_order_relaxed); }
    const char* getName() const noexcept { return m_name.c_str(); }
    int getTransportKind() const noexcept { return m_transportKind; }
    RtpStats getStats();
    UniLogger* getLogger() const noexcept { return m_log; }
    int getChunkCount() const noexcept { return m_chunkCount; }
    UniTimer* getTimer() const noexcept { return m_timer.get(); }
    RtpDebugInfo getDebugInfo();

    // --- workers ---
    // Under the endpoint's lock: true when this worker may process now.
    bool claim(int type, uint32_t now);
    // Under the endpoint's lock: milliseconds until work of this kind may be
    // claimed (0 now), or -1 when none waits.
    int workDueIn(int type, uint32_t now) const;
    // Runs the claimed processing and gives the claim back.
    void process(int type, uint32_t now);

    // Closes the session once: no worker, timer or sender gets in again,
    // the final BYE goes out, the transport closes, queues are freed and
    // the summary is logged.
    void shutdown();
    bool isClosing() const { return m_closeCount.load() > 0; }

    // --- receive (reader thread or caller) ---
    // fromIp/fromPort: the sender, when known, for learning the peer address.
    void receiveRtp(const uint8_t* data, int length, uint32_t arrivalMs, uint32_t fromIp = 0, int fromPort = -1);
    int injectReceived(const uint8_t* data, int length, int capacity, uint32_t type, uint32_t time, bool isProtected);
    void receiveRaw(const uint8_t* data, int length, uint32_t arrivalMs);
    // True once everything handed to the receive calls has reached the
    // listener or been dropped (parity held for recovery aside), or the
    // session is closing.
    bool isReceiveDrained();
    void receiveRtcp(const uint8_t* data, int length, uint32_t arrivalMs, uint32_t fromIp = 0, int fromPort = -1);
    void processReceive(uint32_t now);
    void processDelivery(uint32_t now);

    // --- send ---
    // 0, or ERROR_CANNOT_QUEUE.
    int queueForSend(const uint8_t* data, int length, int capacity, uint32_t type, uint32_t socketPath,
                     uint32_t rtcpDestination, bool isProtected);
    int sendPacket(Packet& packet);
    int sendFeedback(Packet& packet, int direction);
    int sendRtcpCompound(uint32_t type, uint8_t* data, int& length, int capacity, int direction, uint32_t now,
                         bool& isProtected);
    void processTransmit(uint32_t now);

    // --- RTCP ---
    void sendReport(const char* reason);
    int buildFeedbackPrefix(uint8_t* buffer, int capacity);
    bool sendFastUpdateRequest(int kind);
    bool sendTmmbr(int64_t bitrate, int overhead);
    void processReportBlocks(PacketRtcpRR& report);

protected:
    friend class FECHandler;
    friend class VAVAHandler;
    ~RtpSession() override;
    // Logs through the session's throttled pattern: first and every nth.
    static bool firstOrEvery(int count, int every) { return count == 1 || (count - 1) % every == 0; }
    // The faults a peer can repeat per packet, each logged at a limited
    // rate of its own (faultLog).
    enum Fault {
        FAULT_UNENCRYPTED,
        FAULT_RX_QUEUE,
        FAULT_SSRC_CHANGE,
        FAULT_SEQUENCE_JUMP,
        FAULT_OUT_OF_ORDER,
        FAULT_LOSS,
        FAULT_UNKNOWN_RATE,
        FAULT_SRTP_REPLAY,
        FAULT_SRTP_DECRYPT,
        FAULT_RESYNC,
        FAULT_TMMBR,
        FAULT_WRITE,
        FAULT_RTCP_OVERSIZE,
        FAULT_SRTCP_REPLAY,
        FAULT_SRTCP_DECRYPT,
        FAULT_RTCP_SIZE,
        FAULT_COUNT
    };
    UniLogLimiter& faultLog(Fault fault) { return m_faultLogs[fault]; }
    // Marks work of this kind and wakes a worker when none was due to come:
    // the session was not marked yet, or a worker waits for a later due
    // time (wakeEarlier). A worker re-marking its own kind inside a pass
    // stores the flag instead: its round claims the session again.
    void setPending(int type, bool wakeEarlier = false);
    // The SRTP stage. Results: 0 done, 6 replayed, other values failures.
    // Without a stage nothing can be installed, protected or unprotected,
    // so an active SRTP flag stops the traffic instead of sending it plain.
    virtual bool installKey(bool encrypt, int suite, const uint8_t* key, int keyLength);
    virtual int protectRtp(uint8_t* data, int& length, int capacity);
    virtual int protectRtcp(uint8_t* data, int& length, int capacity);
    virtual int unprotectRtp(uint8_t* data, int& length);
    virtual int unprotectRtcp(uint8_t* data, int& length);
    virtual UniStr getSrtpDescription();
    // A packet from (ip, port) passed SRTP authentication (receive worker
    // for RTP, reader thread for RTCP); the UDP session latches from here.
    virtual void onAuthenticatedSource(int proto, uint32_t ip, int port);
    static constexpr int SRTP_REPLAY = 6;
    int lastSrtpError(int operation) { return m_srtp ? m_srtp->getLastError(operation) : 0; }

    // Due time of an RTP-socket packet queued at now; under the transmit
    // input queue's lock.
    uint32_t paceDueTime(uint32_t now);
    template <class F>
    void updateStats(F f) {
        std::lock_guard<std::mutex> g(m_statsMutex);
        f(m_stats);
    }

    UniLogger* m_log;
    const std::string m_name;
    const int m_transportKind;
    UniRef<RtpEndpoint> m_endpoint;
    std::shared_ptr<RtpWorkSignal> m_signal;
    std::recursive_mutex m_sessionMutex;
    std::recursive_mutex m_listenerMutex;
    RtpSessionListener* m_listener = nullptr;  // under m_listenerMutex
    int m_context = CTX_SIGNALING;              // under m_sessionMutex
    std::string m_cname;                        // under m_sessionMutex

private:
    void writeReport(const char* byeReason);
    void trackSequence(PacketWrapperRX* w, PacketRtp& rtp, uint32_t now);
    bool insertOrdered(PacketWrapperRX* w);
    void sendNack(uint16_t first, uint16_t last, uint32_t now);
    void handleNacks();
    bool decideDelivery(uint32_t now);
    int transmit(PacketWrapperTX* w, uint32_t now);
    // Sends a feedback compound toward the media source; true when one send
    // went out whole.
    bool sendRepeated(uint32_t type, uint8_t* buf, int length, int capacity, int times);
    void countSent(PacketWrapperTX* w);
    int emptyQueue(PacketsQ& q);
    void logClosingSummary();
    int reorderWait() const;
    // The video format request handler, created when flags are not 0.
    VAVAHandler* vavaFor(int flags);

    std::unique_ptr<UniTimer> m_timer;
    std::unique_ptr<FECHandler> m_fec;
    std::atomic<VAVAHandler*> m_vava{nullptr};
    std::mutex m_vavaCreate;
    std::unique_ptr<PacketWrapperRX[]> m_rxWrappers;
    std::unique_ptr<PacketWrapperTX[]> m_txWrappers;
    int m_chunkCount;
    std::unique_ptr<BuffersAllocator> m_pool;
    std::unique_ptr<PacketsQRX> m_rxInput, m_rxProcessing, m_rxReady, m_rxDelivery, m_rxFecHold;
    std::unique_ptr<PacketsQTX> m_txInput, m_txOutgoing;

    std::atomic<int> m_inputClock[128];
    std::atomic<int> m_outputClock[128];
    const uint32_t m_localSsrc;
    std::atomic<uint32_t> m_remoteSsrc{0};

    // Receive tracking: receive worker only, except the atomics.
    uint16_t m_nextExpected = 0;
    uint64_t m_wrapBase = 0;
    std::atomic<uint32_t> m_extHighest{0};
    uint32_t m_expectedSsrc = 0;
    uint64_t m_expectedExt = 0;
    uint32_t m_lastDeliveryTime = 0;
    uint32_t m_streamStart = 0;
    bool m_haveExpected = false;

    std::atomic<int> m_reorderWait{kReorderWaitMs};
    std::atomic<int> m_reorderWaitNack{kReorderWaitNackMs};
    std::atomic<int> m_txHistory{kTxHistoryMs};
    std::atomic<int> m_nackLimit{kNackLimit};
    std::atomic<int> m_txRetry{kTxRetryMs};
    std::atomic<bool> m_reducedSize{false};
    std::atomic<bool> m_nackEnabled{false};
    std::atomic<bool> m_srtpActive{false};
    std::atomic<bool> m_srtcpActive{false};
    int m_encryptSuite = 0;  // under m_sessionMutex
    int m_decryptSuite = 0;
    std::atomic<bool> m_haveDecrypt{false};
    std::unique_ptr<SrtpProcessor> m_srtp;

    std::mutex m_statsMutex;
    RtpStats m_stats;           // running
    RtpStats m_tickSnapshot;    // at the last tick
    RtpStats m_lastSecond;      // over the last second
    RtpStats m_reportSnapshot;  // at the last report block
    uint32_t m_lastTick = 0;
    uint64_t m_lastSrNtp = 0;   // under m_statsMutex
    uint32_t m_lastSrArrival = 0;
    int64_t m_lastDeliveredTs = -1;    // delivery worker
    std::atomic<int> m_rxRejections{0};
    std::atomic<int> m_txRejections{0};
    std::atomic<int> m_unknownRateEvents{0};
    std::atomic<int> m_smallLossEvents{0};
    int m_outOfOrderLogged = 0;
    int m_lossLogCount = 0;
    std::atomic<int> m_rtt{0};
    std::atomic<int> m_firCounter{0};
    std::atomic<int> m_lastFirSeq{-1};
    std::atomic<int> m_oversizeLogged{0};
    UniLogLimiter m_faultLogs[FAULT_COUNT];

    RtpDebugInfo m_debug;  // rx part: receive worker; tx part: transmit worker; under m_debugMutex
    std::mutex m_debugMutex;

    std::atomic<bool> m_pending[3] = {false, false, false};
    std::atomic<int> m_busy[3] = {0, 0, 0};
    // Due times of receive and transmit; -1 = not set.
    std::atomic<int64_t> m_due[2] = {-1, -1};
    std::atomic<uint32_t> m_runTime[3] = {0, 0, 0};
    // Pacing: under the transmit input queue's lock.
    int64_t m_paceLast = -1;
    bool m_paceToggle = false;
    std::atomic<int> m_txQueuedSerial{0};
    std::atomic<int> m_closeCount{0};
};
