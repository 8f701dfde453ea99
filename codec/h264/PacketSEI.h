#pragma once

#include <cstdint>

#include "base/streams/Packet.h"

// One H.264 SEI message in a caller's buffer, from the byte after the NAL
// unit header: payload type and payload size, each coded as a run of 0xFF
// bytes (255 each) plus one final byte below 255, then the payload.
// Only the first message of a buffer is read.
class PacketSEI : public Packet {
public:
    PacketSEI(uint8_t* buffer, int capacity);

    uint32_t getType() const override;
    // A type is set and the header plus the payload fit in the capacity.
    bool isValid() const override;
    // Start of the payload; null while type or size is unset or the header
    // does not fit the capacity.
    uint8_t* getPayload() const override;
    int getPayloadLength() const override;
    // Header length, or ERR_BUF_TOO_SMALL when the buffer ends inside a
    // coding (ERR_MALFORMED for a coding too long to be a real message).
    // The payload is not checked against the capacity here: isValid does.
    int parseHeader() override;
    // Header length, ERR_INVALID or ERR_BUF_TOO_SMALL.
    int writeHeader() override;
    // Payload size = n, packet length = header length + n.
    virtual void setPayloadLength(int n);

    // Bytes the two codings take for the current type and size.
    int getHeaderLength() const;

    int payloadType = -1;
    int payloadSize = -1;
};

// The engine's own SEI message: registered user data (payload type 4)
// whose payload starts with a fixed identifier and a 32-bit tag, both
// big-endian; the rest of the payload is the data.
class PacketSEI_Vorlix : public PacketSEI {
public:
    static constexpr int kPayloadType = 4;
    static constexpr int kPrefixLength = 8;  // identifier + tag
    static constexpr uint8_t kIdentifier[4] = {0x59, 0x00, 0x51, 0x5A};
    // Conference metadata: the data is a text (not NUL-terminated).
    static constexpr uint32_t kTagConferenceMetadata = 0x434F4E4A;  // "CONJ"
    // The receiving stage parses SEI payloads in a buffer of this size.
    static constexpr int kMaxMessage = 65536;

    PacketSEI_Vorlix(uint8_t* buffer, int capacity);

    uint32_t getType() const override;
    bool isValid() const override;
    // The data behind identifier and tag; null outside the buffer.
    uint8_t* getPayload() const override;
    int getPayloadLength() const override;
    // Offset of the data, ERR_BUF_TOO_SMALL, or ERR_MALFORMED for another
    // type or a missing identifier.
    int parseHeader() override;
    int writeHeader() override;
    void setPayloadLength(int n) override;

    uint32_t tag = 0;
};
