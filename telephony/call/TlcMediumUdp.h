#pragma once

#include <cstdint>
#include <string>

class RtpSession;

// What the medium asks of a UDP session, kept apart from the medium so that
// the UDP session's own address type never meets the call model's.
namespace TlcMediumUdp {

bool isUdp(RtpSession* session);
void setKeepAliveInterval(RtpSession* session, int ms);
// 1 the reflective remote differs from the signalled one, 0 equal, -1
// unknown or not UDP.
int compareReflectiveRtp(RtpSession* session);
bool getAddress(RtpSession* session, int site, int direction, int proto, int context, uint32_t& ip, int& port);
bool setAddress(RtpSession* session, int site, int direction, int proto, int context, uint32_t ip, int port);
// The local RTP port, -1 when not UDP.
int getLocalRtpPort(RtpSession* session);
void sendEmptyPackets(RtpSession* session, int count, bool rtp, bool rtcp);

}  // namespace TlcMediumUdp
