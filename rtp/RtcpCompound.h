#pragma once

#include <cstdint>
#include <string>

class PacketRtcpRR;

// Builders of the compound RTCP packets the session sends. A compound is RTCP
// packets back to back, each (length field + 1) x 4 bytes; receivers expect
// a report first, then the SDES with the CNAME, then an optional BYE.
// Every function writes at `buffer` and returns the bytes written, or a
// negative packet error code (-3 when `capacity` is too small).
namespace RtcpCompound {

// SDES with one chunk for ssrc holding the CNAME and an END item.
int writeSdes(uint8_t* buffer, int capacity, uint32_t ssrc, const std::string& cname);

// BYE for ssrc with the reason (none when empty).
int writeBye(uint8_t* buffer, int capacity, uint32_t ssrc, const std::string& reason);

// The report already filled in (an RR or SR viewing the compound buffer's
// start), then the SDES and, when byeReason is given, a BYE.
int writeReport(PacketRtcpRR& report, uint32_t ssrc, const std::string& cname,
                const std::string* byeReason = nullptr);

// The prefix ahead of a feedback message: nothing under reduced-size RTCP
// without SRTCP; an RR carrying only the sender SSRC under reduced-size RTCP
// with SRTCP (SRTCP must protect a report first); otherwise that RR and the
// SDES.
int writeFeedbackPrefix(uint8_t* buffer, int capacity, uint32_t ssrc, const std::string& cname,
                        bool reducedSize, bool srtcp);

}  // namespace RtcpCompound
