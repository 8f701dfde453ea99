#pragma once

// Compact picture of a session's receive and transmit queues for
// diagnostics: one state value per queued packet (or per gap), rewritten by
// every pass of the session's receive and transmit workers.
class RtpDebugInfo {
public:
    static constexpr int MAX_ENTRIES = 512;

    // Receive states.
    static constexpr int RX_WAITING = 1;     // waiting in the processing queue
    static constexpr int RX_DELIVERED = 2;   // already delivered
    static constexpr int RX_MISSING = 8;     // a sequence number missing between two waiting packets
    static constexpr int RX_RECOVERED = 128; // rebuilt by forward error correction
    // Transmit states.
    static constexpr int TX_NOT_SENT = 1;
    static constexpr int TX_SENT_ONCE = 2;
    static constexpr int TX_RETRANSMITTED = 16;  // sent again after a NACK
    static constexpr int TX_SENT_MORE = 32;      // sent more than once
    static constexpr int TX_RTX_REQUESTED = 64;  // a NACK asked for it

    virtual ~RtpDebugInfo() = default;

    int rxCount = 0;
    int rxStates[MAX_ENTRIES] = {};
    int txCount = 0;
    int txStates[MAX_ENTRIES] = {};
};
