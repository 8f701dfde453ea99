#pragma once

// The RFC 3261 timer base values of one SIP manager. Tests scale them down;
// the shape of every schedule stays the same.
struct SIPTiming {
    int t1Ms = 500;     // first retransmission interval
    int t2Ms = 4000;    // cap of non-INVITE and response retransmissions
    int t4Ms = 5000;    // Timers I and K, and the wait after a late CANCEL
    // Timers D, H, J, L and M. A completed or accepted transaction keeps
    // its request and its last response this long to answer resends: at a
    // steady call rate the memory holds the INVITE and BYE transactions of
    // the last 32 s of calls (about 10 kB each, more with a large SDP), and
    // gives it back as they expire.
    int waitMs = 32000;
};
