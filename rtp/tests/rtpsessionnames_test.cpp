/*
 * Checks that RtpSession::getFeedbackNames joins flag names with commas in bit order, gives an
 * empty string for zero and RTCP_FLAG_? for a bit without a name.
 */
#include <gtest/gtest.h>

#include "rtp/RtpSession.h"

TEST(RtpSessionNames, FeedbackNamesInBitOrder) {
    struct {
        uint32_t mask;
        const char* names;
    } cases[] = {
        {0, ""},
        {0x13, "FB_NACK,FB_PLI,RSIZE"},
        {0x7F, "FB_NACK,FB_PLI,FB_FIR,FB_TMMBR,RSIZE,FB_VAVA,FB_XMSG"},
        {0x80, "RTCP_FLAG_?"},
        {0x80000004, "FB_FIR,RTCP_FLAG_?"},
    };
    for (const auto& c : cases) EXPECT_STREQ(RtpSession::getFeedbackNames(c.mask).c_str(), c.names) << c.mask;
}
