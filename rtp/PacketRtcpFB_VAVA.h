#pragma once

#include <cstdint>

#include "rtp/PacketRtcpFB.h"

// Video format request message: a payload-specific feedback packet (FMT 15)
// with the identifier "DRVN" and the name "VAVA". A REQUEST (40 bytes) asks
// the media sender for a payload type, picture size and frame rate; a PROBE
// (24 bytes) asks whether the peer understands the message at all; a
// RESPONSE (24 bytes) answers either by sequence number.
class PacketRtcpFB_VAVA : public PacketRtcpFB {
public:
    static constexpr int FMT_VAVA = 15;
    static constexpr int KIND_NONE = -1;
    static constexpr int KIND_RESPONSE = 0;
    static constexpr int KIND_REQUEST = 1;
    static constexpr int KIND_PROBE = 2;
    static constexpr int SHORT_SIZE = 24;
    static constexpr int REQUEST_SIZE = 40;

    PacketRtcpFB_VAVA(uint8_t* buffer, int capacity);

    uint32_t getType() const override;
    bool isValid() const override;
    uint8_t* getPayload() const override { return nullptr; }
    int getPayloadLength() const override { return 0; }
    // 24 or 40; -3 shorter than that or than declared, -2 not a VAVA message
    // (identifier, name, or a kind bit that does not fit the length).
    int parseHeader() override;
    int writeHeader() override;

    // Also sets the RTCP length and the packet length.
    void setKind(int kind);
    static const char* getKindName(int kind);

    int kind = KIND_NONE;
    int payloadType = -1;
    int sequenceNumber = 0;
    int tFlag = -1;
    int match = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t frameRateNum = 0;
    uint32_t frameRateDen = 0;

protected:
    int getFciSize() const override;
};
