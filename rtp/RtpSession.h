#pragma once

#include <cstdint>

#include "base/UniStr.h"

// An RTP session. Only its name functions live here so far; capabilities
// print negotiated RTCP feedback with them and need no session to do so.
class RtpSession {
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

    // Names of the set bits, lowest first, joined by ","; an unknown bit is
    // "RTCP_FLAG_?" and mask 0 the empty text.
    static UniStr getFeedbackNames(uint32_t mask);
};
