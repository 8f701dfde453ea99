#pragma once

// The RFC 3261 timer base values of one SIP manager. Tests scale them down;
// the shape of every schedule stays the same.
struct SIPTiming {
    int t1Ms = 500;     // first retransmission interval
    int t2Ms = 4000;    // cap of non-INVITE and response retransmissions
    int t4Ms = 5000;    // Timers I and K, and the wait after a late CANCEL
    int waitMs = 32000;  // Timers D, H and J
};
