/*
 * Forwards each medium request to the session only when it is a UDP socket session, found by a
 * dynamic_cast. For any other session type, the call does nothing or gives the not-UDP answer:
 * false or -1.
 */
#include "telephony/call/TlcMediumUdp.h"

#include "rtp/RtpSessionDSocket.h"

namespace TlcMediumUdp {

namespace {
// dynamic_cast yields null both for a null session and for a session of another type, so every
// wrapper below treats the two alike.
RtpSessionDSocket* udp(RtpSession* s) { return dynamic_cast<RtpSessionDSocket*>(s); }
}  // namespace

bool isUdp(RtpSession* session) { return udp(session) != nullptr; }

void setKeepAliveInterval(RtpSession* session, int ms) {
    if (RtpSessionDSocket* u = udp(session)) u->setKeepAliveInterval(ms);
}

int compareReflectiveRtp(RtpSession* session) {
    RtpSessionDSocket* u = udp(session);
    return u ? u->compareReflectiveRtp() : -1;
}

bool getAddress(RtpSession* session, int site, int direction, int proto, int context, uint32_t& ip, int& port) {
    RtpSessionDSocket* u = udp(session);
    // On a session that is not UDP this returns false without calling the session, so ip and port
    // are left as the caller passed them.
    return u && u->getIPAndPort(site, direction, proto, context, ip, port);
}

bool setAddress(RtpSession* session, int site, int direction, int proto, int context, uint32_t ip, int port) {
    RtpSessionDSocket* u = udp(session);
    return u && u->setIPAndPort(site, direction, proto, context, ip, port);
}

int getLocalRtpPort(RtpSession* session) {
    RtpSessionDSocket* u = udp(session);
    return u ? u->getLocalRtpPort() : -1;
}

void sendEmptyPackets(RtpSession* session, int count, bool rtp, bool rtcp) {
    if (RtpSessionDSocket* u = udp(session)) u->sendKeepAlive(count, rtp, rtcp);
}

}  // namespace TlcMediumUdp
