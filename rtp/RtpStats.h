#pragma once

#include <cstdint>

// A session's statistics: a flat record of counters that the session updates
// and copies out. Fields that say "-1" start as -1 (not known yet).
class RtpStats {
public:
    RtpStats();
    RtpStats(const RtpStats&) = default;
    RtpStats& operator=(const RtpStats&) = default;
    virtual ~RtpStats() = default;

    // A copy of later with every counter minus this record's value; the
    // percentages, jitter, last times and stamps are later's own, and the
    // -1 fields are subtracted only when both records know them.
    RtpStats difference(const RtpStats& later) const;

    int32_t datagramsReceived = 0;
    int64_t bytesReceived = 0;
    int32_t rtpPacketsReceived = 0;
    int32_t packetsLost = 0;
    double lossPercentage = 0;
    int32_t packetsDelivered = 0;
    int32_t packetsMissingAtDelivery = 0;
    int64_t bytesDelivered = 0;
    double residualLossPercentage = 0;
    int32_t outOfOrderReceived = 0;
    int32_t outOfOrderDiscarded = 0;
    int32_t outOfOrderBytesReceived = 0;
    int32_t outOfOrderBytesDiscarded = 0;
    int32_t sequenceJumps = 0;
    int64_t rtpBytesReceived = 0;
    int64_t rtpPayloadBytesReceived = 0;
    int32_t markersDelivered = 0;
    int32_t framesDelivered = 0;
    double jitter = 0;
    int32_t jitterMs = 0;
    int32_t prevArrivalTime = 0;
    int32_t prevRtpTimestamp = 0;
    int32_t srtpUnprotected = 0;
    int32_t nonSrtpDiscarded = 0;
    int32_t duplicateSrtpDiscarded = 0;
    int32_t undecipherableSrtpDiscarded = 0;
    int32_t fecPacketsReceived = 0;
    int32_t fecBytesReceived = 0;
    int32_t packetsRecoveredByFec = 0;
    int32_t feedbackPacketsSent = 0;
    int32_t feedbackSendFailures = 0;
    int32_t feedbackBytesSent = 0;
    int32_t oversizedRtcpDropped = 0;
    int32_t srtcpUnprotected = 0;
    int32_t srtcpUnauthenticatedAccepted = 0;
    int32_t duplicateSrtcpDiscarded = 0;
    int32_t undecipherableSrtcpDiscarded = 0;
    int32_t packetsSent = 0;
    int64_t bytesSent = 0;
    int32_t unsentDropped = 0;
    int32_t writeFailures = 0;
    int32_t rtpPacketsSent = 0;
    int32_t remoteCumulativeLoss = -1;
    double remoteLossPercentage = 0;
    int64_t rtpBytesSent = 0;
    int64_t payloadBytesSent = 0;
    int32_t markersSent = 0;
    int32_t framesSent = 0;
    int32_t lastRtpSendTime = 0;
    int32_t lastRtpTimestamp = 0;
    int32_t clockRate = -1;
    int32_t srtpProtected = 0;
    int32_t srtpProtectFailures = 0;
    int32_t fecPacketsSent = 0;
    int32_t fecBytesSent = 0;
    int32_t nacksReceived = 0;
    int32_t nackBytesReceived = 0;
    int32_t nackedPacketsFound = 0;
    int32_t retransmissions = 0;
    int32_t retransmittedBytes = 0;
    int32_t rtcpPacketsSent = 0;
    int64_t rtcpBytesSent = 0;
    int32_t rtcpSendFailures = 0;
    int32_t lastRequestedMaxBitrate = -1;
    int32_t lastRtcpSendTime = 0;
    int32_t srtcpProtected = 0;
    int32_t srtcpProtectFailures = 0;
    int32_t roundTripTime = -1;
    // Datagrams from other addresses than the peer's once media flow.
    int32_t foreignRtpDropped = 0;
    int32_t foreignRtcpDropped = 0;
};
