#pragma once

#include <cstdint>

#include "rtp/RtpStats.h"

// A medium's figures, refreshed by its once-a-second statistics update: the
// session's counters of both sides and the per-second rates derived from
// them. Bitrates in bit/s.
struct TlcMediumStats {
    uint32_t timeSec = 0;
    RtpStats rx;  // the session's record as seen for the receive side
    RtpStats tx;  // ... and for the send side
    int32_t bitrateRxMedia = 0;
    int32_t bitrateRxTotal = 0;
    int32_t bitrateTxMedia = 0;
    int32_t bitrateTxTotal = 0;
    int32_t packetsTxPerSecond = 0;
    int32_t maxInput = -1;
    int32_t maxOutput = -1;
    uint32_t direction = 0;
    int32_t transportProfile = 0;
    int32_t fastUpdatesSent = 0;
    int32_t fastUpdatesReceived = 0;
    int32_t bitrateRequestsSent = 0;
    int32_t bitrateRequestsReceived = 0;
    int32_t fastUpdatesSentDelta = 0;
    int32_t fastUpdatesReceivedDelta = 0;
    int32_t bitrateRequestsSentDelta = 0;
    int32_t bitrateRequestsReceivedDelta = 0;

    int getReceivedBitrate() const { return bitrateRxTotal; }
    // Loss left after repair, and loss on the network before it.
    double getPacketLossPercentage() const { return rx.residualLossPercentage; }
    double getNetworkLossPercentage() const { return rx.lossPercentage; }
};
