#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>

#include "base/events/EvEventListener.h"
#include "base/core/ReferencedObject.h"
#include "base/logging/UniLogLimiter.h"
#include "base/threads/UniMutex.h"
#include "base/strings/UniStr.h"
#include "base/threads/UniTimer.h"

class UniLogger;

// Characters of the telephone events 0..16, indexed by event number.
inline constexpr char RFC2833ToneTable[] = "0123456789*#ABCD!";

enum RFC2833UserInputMode { RFC2833_USER_INPUT_OOB = 1, RFC2833_USER_INPUT_IB = 2 };

class RFC2833Listener {
public:
    virtual ~RFC2833Listener() = default;
    // One detected tone: text is its single character, mode 1 (out of band).
    // Called on the receiving thread with the handler's receive lock held.
    virtual void onUserInput(const UniStr& text, int mode) = 0;
};

// Sends and detects DTMF tones as telephone events inside a call's audio RTP
// stream. The send side and the receive side each have their own lock and
// never hold both, so a listener that answers with a tone cannot deadlock.
//
// An event ends with three identical end packets in consecutive slots: one
// lost datagram must not leave the far end waiting for its own time-out.
class RFC2833Handler : public ReferencedObject, public EvEventListener {
public:
    static constexpr int kPacketSize = 16;
    static constexpr int kEndPackets = 3;
    static constexpr int kRecvTimeoutMs = 150;
    // Added to a tone's duration: an event the audio sender stops asking
    // for is dropped after this long.
    static constexpr int kSendGraceMs = 60;
    static constexpr int kMaxVolume = 55;

    // logger null: the handler's own category.
    explicit RFC2833Handler(RFC2833Listener* listener, UniLogger* logger = nullptr);
    ~RFC2833Handler() override;

    // Queues one tone; 0, or -1 for a character that is no telephone event.
    int sendTone(char tone, int durationMs);
    // True while an event is pending or being sent.
    bool isSending();
    // Waits until no event is pending or being sent; false after timeoutMs.
    bool waitUntilIdle(int timeoutMs);
    // Offered each outgoing audio packet (header prepared, timestamp the
    // current time): 16 when an event packet was written into it, 0 when
    // there is nothing to send, -1 when the buffer is too short.
    int fillPacket(uint8_t* buffer, int length);
    // One received packet of the telephone-event payload type: 0 when taken
    // into account, -1 when ignored.
    int onRtpPacket(const uint8_t* buffer, int length);

    static const char* getUserInputModeName(int mode);

    void onEvent(EvEvent* event) override;

private:
    void resetSend();
    void onSendTimer();
    void onRecvTimer();
    void endIncoming();

    RFC2833Listener* m_listener;
    UniLogger* m_logger;
    // Faults of received packets, logged at a limited rate.
    UniLogLimiter m_receiveLog;
    UniMutex m_sendLock;
    std::condition_variable_any m_idle;  // with m_sendLock: the send side went idle
    UniMutex m_recvLock;
    std::unique_ptr<UniTimer> m_sendTimer;
    std::unique_ptr<UniTimer> m_recvTimer;

    // Pending or sending; read without the lock so that the check made for
    // every outgoing audio packet costs no lock while idle.
    std::atomic<bool> m_busy{false};
    // Send state, under m_sendLock.
    bool m_sending = false;
    bool m_endRequested = false;
    bool m_pending = false;
    uint8_t m_pendingEvent = 0;
    uint16_t m_pendingDuration = 0;
    uint8_t m_event = 0;
    uint32_t m_startTimestamp = 0;
    bool m_started = false;
    uint16_t m_limit = 0;
    int m_endsLeft = 0;  // end packets still to repeat
    uint16_t m_endDuration = 0;

    // Receive state, under m_recvLock.
    bool m_receiving = false;
    int m_recvEvent = -1;
    uint32_t m_lastTimestamp = 0;
    bool m_haveLast = false;
};
