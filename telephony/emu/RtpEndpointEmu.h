#pragma once

#include <atomic>
#include <cstdint>

#include "rtp/RtpEndpoint.h"
#include "rtp/RtpSession.h"

// The RTP session of a recorded call: no network. What the medium sends goes
// nowhere, except in a loopback call, where every RTP and RTCP datagram is
// handed straight back to the same session as received, on the sending
// thread and within the send.
class RtpSessionEmu : public RtpSession {
public:
    RtpSessionEmu(RtpEndpoint* endpoint, const char* name);

    void setLoopback(bool on) { m_loopback.store(on); }
    bool isLoopback() const { return m_loopback.load(); }

    // Both answer length: a send never fails.
    int sendRtp(const uint8_t* data, int length) override;
    // The direction means nothing without a network.
    int sendRtcp(const uint8_t* data, int length, int direction) override;
    void close() override {}

private:
    std::atomic<bool> m_loopback{false};
};

// The RTP endpoint of the recorded-call endpoint: makes RtpSessionEmu
// sessions; there is nothing to free when one closes.
class RtpEndpointEmu : public RtpEndpoint {
public:
    static constexpr int kPoolThreads = 16;

    RtpEndpointEmu();
    RtpSession* createSession(const char* name) override;
    void destroySession(RtpSession*) override {}
};
