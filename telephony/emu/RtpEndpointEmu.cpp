/*
 * Sessions without a network: each send reports its whole length as sent. In a loopback call the
 * same bytes come back as received, stamped with the current time. The endpoint makes these
 * sessions on demand.
 */
#include "telephony/emu/RtpEndpointEmu.h"

#include "base/time/UniTime.h"

RtpSessionEmu::RtpSessionEmu(RtpEndpoint* endpoint, const char* name)
    : RtpSession(endpoint, name, TRANSPORT_EMULATION) {}

int RtpSessionEmu::sendRtp(const uint8_t* data, int length) {
    if (m_loopback.load()) receiveRtp(data, length, UniTime::currentTimeMillis());
    return length;
}

int RtpSessionEmu::sendRtcp(const uint8_t* data, int length, int /*direction*/) {
    if (m_loopback.load()) receiveRtcp(data, length, UniTime::currentTimeMillis());
    return length;
}

RtpEndpointEmu::RtpEndpointEmu() : RtpEndpoint(kPoolThreads) {}

RtpSession* RtpEndpointEmu::createSession(const char* name) { return new RtpSessionEmu(this, name); }
