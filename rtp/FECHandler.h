#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "base/logging/UniLogLimiter.h"

class RtpSession;
class UniLogger;
class PacketWrapperRX;
class PacketWrapperTX;
class PacketsQ;

// A session's forward error correction: parity packets for the outgoing
// stream, rebuilding of lost incoming packets from the peer's parity
// packets, and the KX control exchange in which both ends agree on FEC and
// ask each other for retransmissions.
//
// Threads: KX packets arrive on the session's RTCP receive path, onTick runs
// on the session's timer, the medium's threads start, stop and configure;
// exchange state changes under the session mutex. storeReceived and recover
// belong to the receive worker (with the processing queue's write lock
// held), feedOutgoing, takeReadyFec and fecSent to the transmit worker.
// Listener notifications are made with no session lock held: the ones a
// locked caller triggers (reset) wait for the next tick or KX packet.
class FECHandler {
public:
    // The handler's numbering; the listener hears the telephony one.
    enum Mode { MODE_UNKN = 0, MODE_RFC2733 = 1, MODE_KXV1 = 2 };
    enum Pending { PENDING_NONE = -1, PENDING_HELLO = 0, PENDING_START = 1, PENDING_STOP = 2 };
    // handleKxPacket results.
    enum KxResult { KX_HANDLED = 0, KX_CONVERTED = 1, KX_UNSUPPORTED = 2 };

    static constexpr int KX_VERSION = 1;
    static constexpr int LOCAL_FEC_PT = 29;
    static constexpr int HELLO_WINDOW = 10;
    static constexpr int MAX_SENDS = 5;
    static constexpr int SLOTS = 24;
    static constexpr int SLOT_BYTES = 1792;
    static constexpr int MAX_RECOVERED = 1780;
    static constexpr int BUFFER_SIZE = 2048;
    static constexpr int LOG_EVERY = 100;

    explicit FECHandler(RtpSession* session);
    // Logs the totals of recovery failures and oversized packets.
    ~FECHandler();
    FECHandler(const FECHandler&) = delete;
    FECHandler& operator=(const FECHandler&) = delete;

    static const char* getModeName(int mode, char* scratch, int size);
    std::string getLogName();

    // Restarts negotiation: mode unknown, sending off, the first hello after
    // `countdown` + 1 ticks.
    void reset(int countdown);
    // Sets the mode without the KX exchange, for a caller that chooses plain
    // RFC 2733 (the exchange itself only leads to KXv1).
    void selectMode(int mode);
    // The medium wants (or no longer wants) to send FEC.
    void startStopTx(bool on);
    void configureFecTx(bool enabled, int window, int value);
    void sendLpRtx(int first, int count);
    // One RTCP packet starting "KX\0"; datagramSize is the whole datagram's.
    int handleKxPacket(const uint8_t* data, int length, uint32_t time, int datagramSize);
    void onTick();

    bool isFecPayloadType(int payloadType) const { return payloadType == LOCAL_FEC_PT; }
    int getMode() const { return m_mode.load(); }
    int getReceiveMode() const { return m_rxMode.load(); }
    int getSendMode() const { return m_txMode.load(); }
    bool isActive() const { return m_mode.load() != MODE_UNKN; }
    // Parity packets are being sent (configureFecTx enabled them).
    bool isSending() const { return m_sendEnabled.load(); }
    bool isNegotiated() const { return m_negotiated.load(); }
    bool isPeerKx() const { return m_peerKx.load(); }
    int getPendingRequest() const { return m_pending.load(); }

    // --- receive worker ---
    // Prepares a parity packet taken off the receive input (already clear of
    // SRTP): false when it is to be dropped.
    bool acceptFec(PacketWrapperRX* w, uint64_t wrapBase, uint64_t expectedExt);
    void storeReceived(const PacketWrapperRX* w);
    // Rebuilds what it can of first..last (extended numbers) into the
    // processing queue, in order, from queueStart on; returns the count.
    int recover(PacketsQ& fecQueue, PacketsQ& rxQueue, uint64_t first, uint64_t last, uint32_t ssrc, int queueStart);

    // --- transmit worker ---
    void feedOutgoing(const uint8_t* data, int length);
    // True when a parity packet is ready: entry then describes it.
    bool takeReadyFec(PacketWrapperTX& entry);
    void fecSent();

    int getRecoveryFailures() const { return m_recoveryFailures; }
    int getOversizedReceived() const { return m_oversizedReceived; }

private:
    struct Slot {
        int length = -1;  // -1: missing
        uint32_t ssrc = 0;
        uint64_t extSeq = 0;
        uint8_t bytes[SLOT_BYTES];
    };

    int nextTransactionId() { return (m_transaction.fetch_add(1) + 1) % 65536; }
    void schedule(int request);
    void sendKx(int command, int transactionId, bool resend);
    void sendResponse(int requestType, int transactionId);
    void setModes(int mode);
    void notifyModeLater(int mode);
    void flushNotifications();
    void clearParity();
    // 0 added, 1 already there, 2 out of range, 3 too long.
    int addMedia(const uint8_t* data, int length, uint16_t sn);
    void recoveryFailed(uint64_t sn);

    RtpSession* const m_session;
    UniLogger* const m_log;
    // Faults of what the peer sends, logged at a limited rate.
    UniLogLimiter m_faultLog;

    std::atomic<int> m_mode{MODE_UNKN}, m_rxMode{MODE_UNKN}, m_txMode{MODE_UNKN};
    std::atomic<uint32_t> m_transaction{0};
    // Exchange state: under the session mutex.
    std::atomic<int> m_pending{PENDING_NONE};
    int m_pendingId = 0;
    int m_sendCount = 0;
    int m_countdown = -1;
    int m_peerVersion = -1;
    std::atomic<int> m_peerPt{-1};
    std::atomic<int> m_peerWindow{-1};
    std::atomic<bool> m_sendWanted{false}, m_negotiated{false}, m_peerKx{false}, m_sendEnabled{false};
    std::atomic<int> m_rfcWindow{HELLO_WINDOW};
    // Listener notification waiting for an unlocked moment (-1 none).
    std::atomic<int> m_notifyMode{-1};

    // Send side: transmit worker only.
    uint8_t m_parity[BUFFER_SIZE];
    int m_parityLength = 0;
    int m_snBase = -1;
    uint32_t m_mask = 0;
    uint32_t m_parityTs = 0;
    uint16_t m_lengthRecovery = 0;
    bool m_ready = false;
    bool m_first = true;
    bool m_haveStream = false;
    uint32_t m_protectedSsrc = 0;
    int m_expectedSn = -1;
    uint16_t m_fecSeq;
    int m_unusableWindowLogged = -2;

    // Receive side: receive worker only.
    Slot m_slots[SLOTS];
    uint64_t m_lastStored = 0;
    bool m_haveStored = false;
    int m_oversizedReceived = 0;
    int m_recoveryFailures = 0;
    int m_badRecoveredLength = 0;
};
