#include "rtp/RtpSession.h"

#include <string>

UniStr RtpSession::getFeedbackNames(uint32_t mask) {
    std::string out;
    for (int bit = 0; bit < 32; ++bit) {
        uint32_t flag = 1u << bit;
        if (!(mask & flag)) continue;
        const char* name = "RTCP_FLAG_?";
        switch (flag) {
        case FB_NACK: name = "FB_NACK"; break;
        case FB_PLI: name = "FB_PLI"; break;
        case FB_FIR: name = "FB_FIR"; break;
        case FB_TMMBR: name = "FB_TMMBR"; break;
        case RSIZE: name = "RSIZE"; break;
        case FB_VAVA: name = "FB_VAVA"; break;
        case FB_XMSG: name = "FB_XMSG"; break;
        default: break;
        }
        if (!out.empty()) out += ',';
        out += name;
    }
    return UniStr(out);
}
