#pragma once

#include <cstdint>
#include <memory>

#include "base/containers/FifoPacketsQ.h"

// A NAL unit being rebuilt from FU-A fragments: 12-byte RTP header, then the
// unit. Kept by the caller; cleared at every completed or refused unit.
struct FuaReassemblyState {
    static constexpr int kMaxPacket = 65536;
    bool started = false;
    uint32_t ssrc = 0;
    uint16_t expectedSeq = 0;
    uint32_t timestamp = 0;
    int nalType = 0;
    int length = 0;
    uint8_t buffer[kMaxPacket] = {};
};

// H.264 RTP payload rules: STAP-A units out, FU-A fragments out and back in.
// Every length here comes from the network and is checked before use.
class RtpH264Utils {
public:
    static constexpr int kOutMaxPackets = 256;
    static constexpr int kOutCapacity = 131072;
    static constexpr int kFuHeader = 14;  // RTP header + FU indicator + FU header
    static constexpr uint8_t kFuIndicator = 0x7C;
    static constexpr int kTypeStapA = 24;
    static constexpr int kTypeFuA = 28;

    RtpH264Utils();

    // Copies a STAP-A payload into aggregate and writes its first unit to
    // output (after 00 00 00 01 when startCode). Bytes written; -4 when the
    // first unit runs past the payload or does not fit the output, -5 when
    // the payload does not fit the aggregate.
    int beginStapA(uint8_t* aggregate, int aggregateCapacity, const uint8_t* payload, int length,
                   uint8_t* output, int outputCapacity, bool startCode);
    // Writes unit `index` of a stored aggregate of aggregateLength bytes.
    // -4 output too small, -5 no such unit or a size past the aggregate.
    static int getStapANalUnit(const uint8_t* aggregate, int aggregateLength, int index,
                               uint8_t* output, int capacity, bool startCode);

    // Cuts an RTP packet carrying one NAL unit into FU-A packets of at most
    // maxPacketLength bytes (the packet itself when short enough). seq: the
    // first number to use, advanced past the last; null or negative takes
    // the packet's own. The queue is empty when a piece did not fit.
    FifoPacketsQ& fragmentFuA(const uint8_t* packet, int length, int* seq, int maxPacketLength);

    // -1 fragment taken, unit not complete; -3 refused (state cleared);
    // otherwise the length of the rebuilt packet written to packet, which
    // holds capacity bytes.
    static int reassembleFuA(FuaReassemblyState& state, uint8_t* packet, int length, int capacity);
    static void initFUAState(FuaReassemblyState& state);

    FifoPacketsQ& getOutput() { return m_out; }

private:
    FifoPacketsQ m_out;
    uint8_t m_piece[65536 + kFuHeader];
};
