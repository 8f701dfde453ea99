#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "base/events/EvEventListener.h"
#include "base/logging/UniLogLimiter.h"
#include "rtp/RtpSession.h"

class PacketRtcpFB_VAVA;
class UniLogger;
class UniTimer;

// A session's video format requests: finds out whether the peer understands
// them (from SDP, else with a probe), sends requests and probes with
// resends every 200 ms, answers incoming probes and requests, and filters
// what the peer sends (SSRCs, sequence numbers, repeats).
//
// Threads: received packets come from the session's delivery worker,
// requests and responses from the medium's threads, resends from the
// "VAVA_" timer. The mutex guards everything below; no listener is called
// from here (the session passes accepted packets on).
class VAVAHandler : public EvEventListener {
public:
    enum TxState { TX_DISABLED = 0, TX_UNSUPPORTED = 1, TX_DISCOVERING = 2, TX_PROBING = 3, TX_SUPPORTED = 4,
                   TX_REQUESTING = 5 };
    static constexpr int TIME_TO_LIVE = 25;
    static constexpr int RESEND_MS = 200;
    // Requests this far below the last one passed on are repeats.
    static constexpr int REPEAT_WINDOW = 499;

    explicit VAVAHandler(RtpSession* session);
    ~VAVAHandler() override;
    VAVAHandler(const VAVAHandler&) = delete;
    VAVAHandler& operator=(const VAVAHandler&) = delete;

    static const char* getStateName(int state);

    void setTxEnabled(bool on);
    // Answering incoming requests; off forgets the last request passed on.
    void setRxEnabled(bool on);
    void startDiscovery();
    void setPtSupported(int payloadType, bool supported);
    // Ends discovery: supported when SDP said so for some payload type,
    // else a probe goes out.
    void achieve();
    void invalidate();
    // -1 refused, 0 postponed (discovery still running), else the sequence
    // number of the request sent.
    int request(int payloadType, int width, int height, int tFlag, int frameRateNum, int frameRateDen);
    void sendResponse(int sequenceNumber, int payloadType, int match);
    // True when the session passes the packet on to its listener.
    bool onPacket(const PacketRtcpFB_VAVA& packet);
    // The resend timer.
    void onEvent(EvEvent* event) override;
    // No more resends (the session is closing).
    void stop();

    int getTxState();
    bool isRxEnabled();
    // -1 unknown, 0 no, 1 yes.
    int getPtSupport(int payloadType);

private:
    static constexpr int kBuffer = RtpSession::kRtcpBuffer;

    std::string logName();
    void setState(int state);
    // Writes the outgoing REQUEST or PROBE; false when it is not valid.
    bool prepare(int kind, int payloadType, int tFlag);
    void sendBytes(const uint8_t* data, int length);
    // The feedback prefix and the message; the compound's length or -1.
    int build(uint8_t* buffer, PacketRtcpFB_VAVA& message);

    RtpSession* const m_session;
    UniLogger* const m_log;
    // Unwanted messages a peer can repeat per packet.
    UniLogLimiter m_ignoredLog;
    std::unique_ptr<UniTimer> m_timer;
    std::recursive_mutex m_mutex;

    bool m_rxEnabled = false;
    int m_lastPassed = -1;
    int m_state = TX_DISABLED;
    int m_ptSupport[128];

    // The outstanding REQUEST or PROBE.
    uint8_t m_out[kBuffer];
    int m_outLength = 0;
    int m_ttl = 0;
    int m_outKind = -1;
    int m_outPt = -1;
    int m_outSeq = -1;
    uint32_t m_outLocal = 0, m_outRemote = 0;
    int m_seqCounter = 0;
    int m_width = 0, m_height = 0, m_tFlag = 0, m_num = 0, m_den = 0;

    struct Postponed {
        int payloadType = -1;
        int width = 0, height = 0, tFlag = 0, num = 0, den = 0;
    } m_postponed;

    uint8_t m_lastResponse[kBuffer];
    int m_lastResponseLength = 0;
    int m_lastResponseSeq = -1;
};
