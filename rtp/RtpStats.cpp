/*
 * Computes the change between two statistics snapshots. The result starts as a copy of the later
 * record, so any field not named here keeps later's value. Each listed counter becomes later minus
 * this record, and the fields that start at -1 are subtracted only when both sides know them.
 */
#include "rtp/RtpStats.h"

RtpStats::RtpStats() = default;

RtpStats RtpStats::difference(const RtpStats& later) const {
    RtpStats d(later);
// Each use expands to one assignment; e.g. datagramsReceived 120 here and 150 in later gives 30. A
// counter missing from this list stays at later's running total.
#define VX_SUB(f) d.f = later.f - f
    VX_SUB(datagramsReceived); VX_SUB(bytesReceived); VX_SUB(rtpPacketsReceived); VX_SUB(packetsLost);
    VX_SUB(packetsDelivered); VX_SUB(packetsMissingAtDelivery); VX_SUB(bytesDelivered);
    VX_SUB(outOfOrderReceived); VX_SUB(outOfOrderDiscarded); VX_SUB(outOfOrderBytesReceived);
    VX_SUB(outOfOrderBytesDiscarded); VX_SUB(sequenceJumps); VX_SUB(rtpBytesReceived);
    VX_SUB(rtpPayloadBytesReceived); VX_SUB(markersDelivered); VX_SUB(framesDelivered);
    VX_SUB(srtpUnprotected); VX_SUB(nonSrtpDiscarded); VX_SUB(duplicateSrtpDiscarded);
    VX_SUB(undecipherableSrtpDiscarded); VX_SUB(fecPacketsReceived); VX_SUB(fecBytesReceived);
    VX_SUB(packetsRecoveredByFec); VX_SUB(feedbackPacketsSent); VX_SUB(feedbackSendFailures);
    VX_SUB(feedbackBytesSent); VX_SUB(oversizedRtcpDropped); VX_SUB(srtcpUnprotected);
    VX_SUB(srtcpUnauthenticatedAccepted); VX_SUB(duplicateSrtcpDiscarded); VX_SUB(undecipherableSrtcpDiscarded);
    VX_SUB(packetsSent); VX_SUB(bytesSent); VX_SUB(unsentDropped); VX_SUB(writeFailures); VX_SUB(rtpPacketsSent);
    VX_SUB(rtpBytesSent); VX_SUB(payloadBytesSent); VX_SUB(markersSent); VX_SUB(framesSent);
    VX_SUB(srtpProtected); VX_SUB(srtpProtectFailures); VX_SUB(fecPacketsSent); VX_SUB(fecBytesSent);
    VX_SUB(nacksReceived); VX_SUB(nackBytesReceived); VX_SUB(nackedPacketsFound); VX_SUB(retransmissions);
    VX_SUB(retransmittedBytes); VX_SUB(rtcpPacketsSent); VX_SUB(rtcpBytesSent); VX_SUB(rtcpSendFailures);
    VX_SUB(srtcpProtected); VX_SUB(srtcpProtectFailures); VX_SUB(foreignRtpDropped); VX_SUB(foreignRtcpDropped);
#undef VX_SUB
    // Not-known values stay as later has them.
    if (later.remoteCumulativeLoss >= 0 && remoteCumulativeLoss >= 0)
        d.remoteCumulativeLoss = later.remoteCumulativeLoss - remoteCumulativeLoss;
    if (later.clockRate >= 0 && clockRate >= 0) d.clockRate = later.clockRate - clockRate;
    // When either side is -1, d keeps later's value. So an unknown later stays -1, and a known
    // later over an unknown earlier stays absolute. Otherwise the values subtract, e.g.
    // roundTripTime 40 then 55 gives 15.
    if (later.roundTripTime >= 0 && roundTripTime >= 0) d.roundTripTime = later.roundTripTime - roundTripTime;
    return d;
}
