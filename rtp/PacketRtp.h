#pragma once

#include <cstdint>

#include "base/streams/Packet.h"

// View of an RTP packet (fixed header, CSRC list, optional extension) over a
// caller's buffer. parseHeader never reads past `length`, writeHeader never
// writes past `capacity`. Padding bytes stay inside the payload; only their
// count is reported separately, so relaying a packet keeps it intact.
class PacketRtp : public Packet {
public:
    static constexpr int HEADER_SIZE = 12;
    static constexpr int MAX_CSRC = 15;
    // Payload type meaning "not set": such a packet is not valid for writing.
    static constexpr int PAYLOAD_TYPE_UNSET = 128;

    PacketRtp(uint8_t* buffer, int capacity);

    uint32_t getType() const override;
    // Version 2, payload type 0..127, CSRC count 0..15, payload length >= 0.
    bool isValid() const override;
    // After the CSRC list and the extension; null when that lies beyond the
    // capacity.
    uint8_t* getPayload() const override;
    // Bytes after the CSRC list and the extension, padding included.
    int getPayloadLength() const override;
    // 12 + 4 x CSRC count; -3 when the packet is shorter than the header or
    // its extension header, -2 when the extension runs past the packet.
    int parseHeader() override;
    // 12 + 4 x CSRC count, or -1 (not valid) / -3 (capacity). The extension
    // header is not written: with the extension flag set, its profile and
    // length words must already sit ahead of the payload.
    int writeHeader() override;

    // Bytes the fixed header and CSRC list take.
    int getHeaderLength() const noexcept { return HEADER_SIZE + 4 * csrcCount; }

    // Clock rate of a static payload type, -1 for dynamic, unassigned or
    // out-of-range types.
    static int getClockRate(int payloadType) noexcept;

    // Fields of an unparsed datagram; -1 when it is too short to hold them.
    static int peekPayloadType(const uint8_t* data, int length) noexcept;
    static int peekSequenceNumber(const uint8_t* data, int length) noexcept;
    static int64_t peekTimestamp(const uint8_t* data, int length) noexcept;
    static int64_t peekSsrc(const uint8_t* data, int length) noexcept;

    int version = 2;
    bool padding = false;
    bool extension = false;
    int csrcCount = 0;
    bool marker = false;
    int payloadType = PAYLOAD_TYPE_UNSET;
    uint16_t sequenceNumber = 0;
    uint32_t timestamp = 0;
    uint32_t ssrc = 0;
    uint32_t csrc[MAX_CSRC] = {};
    uint16_t extensionProfile = 0;
    // The 4-byte extension header plus 4 x its length word; 0 without one.
    uint16_t extensionSize = 0;
    // The packet's last byte when the padding flag is set.
    uint8_t paddingLength = 0;
};
