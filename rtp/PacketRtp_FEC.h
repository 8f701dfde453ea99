#pragma once

#include <cstdint>

#include "rtp/PacketRtp.h"

// Parity packet: a 12-byte RTP header (no CSRC list, no extension) and the
// 12-byte FEC header, then the XOR of the protected packets' bytes after
// their fixed headers. The header's P, X, CC and M bits carry the XOR of the
// protected packets' bits, so they are not this packet's own.
class PacketRtp_FEC : public PacketRtp {
public:
    static constexpr int FEC_HEADER_SIZE = 12;
    static constexpr int TOTAL_HEADER_SIZE = HEADER_SIZE + FEC_HEADER_SIZE;
    static constexpr int MAX_GROUP = 24;

    PacketRtp_FEC(uint8_t* buffer, int capacity);

    uint32_t getType() const override;
    // A payload length that is not negative.
    bool isValid() const override;
    uint8_t* getPayload() const override;
    int getPayloadLength() const override;
    // 24, or -3 below 24 bytes. The RTP header is read as if X and CC were 0.
    int parseHeader() override;
    // 24, or -3 below a capacity of 24. Writes the RTP header with X and CC
    // 0, SN base, length recovery, E (0) with PT recovery and TS recovery;
    // the mask bytes stay as they are.
    int writeHeader() override;

    int snBase = -1;
    uint16_t lengthRecovery = 0;
    int ptRecovery = 0;
    uint32_t tsRecovery = 0;
    // 24 bits: bit i protects SN base + i (a count in the KX variant).
    uint32_t mask = 0;
    bool e = false;
};
