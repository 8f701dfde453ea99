#pragma once

#include <cstdint>

#include "base/streams/Packet.h"

// Common RTCP header (version, padding, packet type, length in words minus
// one) over a caller's buffer. The low five bits of byte 0 belong to the
// subclass (report count, source count or feedback type); this class keeps
// them as they are. Subclasses' adders keep the length field in step with
// their content, so writeHeader needs no further computation; the caller sets
// `length` to getDeclaredSize() once the packet is written.
class PacketRtcp : public Packet {
public:
    static constexpr int HEADER_SIZE = 4;
    // Packet types of the common header.
    static constexpr int PT_SR = 200;
    static constexpr int PT_RR = 201;
    static constexpr int PT_SDES = 202;
    static constexpr int PT_BYE = 203;
    static constexpr int PT_APP = 204;
    static constexpr int PT_RTPFB = 205;
    static constexpr int PT_PSFB = 206;
    // Returned by the feedback parsers for more entries than they can hold.
    static constexpr int ERR_TOO_MANY_ENTRIES = -4;

    PacketRtcp(uint8_t* buffer, int capacity);

    uint32_t getType() const override;
    // Version 2 and a packet length that covers the declared size.
    bool isValid() const override;
    uint8_t* getPayload() const override;
    int getPayloadLength() const override;
    // 4, or -3 below 4 bytes.
    int parseHeader() override;
    // 4, or -1 when not valid, -3 below a capacity of 4.
    int writeHeader() override;

    // (length field + 1) x 4: the bytes this packet takes in a compound.
    int getDeclaredSize() const noexcept { return (rtcpLength + 1) * 4; }

    int version = 2;
    bool padding = false;
    uint8_t packetType = 255;
    // The packet's size in 32-bit words minus one.
    uint16_t rtcpLength = 0;

protected:
    // Bytes the subclass's fields take after the common header; getPayload
    // points past them (null beyond the capacity).
    virtual int getBodySize() const;
    // The low five bits of byte 0 to write.
    void setCountBits(int count) noexcept;
};
