/*
 * Reads and writes the four-byte RTCP common header over a caller's buffer. Subclasses report
 * their fixed fields through getBodySize, which moves where getPayload points. They place byte 0's
 * low five bits with setCountBits before this class's writeHeader runs.
 */
#include "rtp/PacketRtcp.h"

#include "rtp/RtpBytes.h"

using namespace rtpbytes;

PacketRtcp::PacketRtcp(uint8_t* buf, int cap) : Packet(buf, cap) {}

uint32_t PacketRtcp::getType() const { return TYPE_RTCP; }

// The packet must hold every byte its length field declares: an rtcpLength of 6 needs a length of
// at least 28.
bool PacketRtcp::isValid() const { return version == 2 && length >= getDeclaredSize(); }

int PacketRtcp::getBodySize() const { return 0; }

uint8_t* PacketRtcp::getPayload() const {
    const int offset = HEADER_SIZE + getBodySize();
    // Yields null when the subclass's fixed fields would reach past the capacity, so callers must
    // check before reading the payload.
    if (!buffer || capacity < HEADER_SIZE || offset > capacity) return nullptr;
    return buffer + offset;
}

int PacketRtcp::getPayloadLength() const { return length - HEADER_SIZE - getBodySize(); }

int PacketRtcp::parseHeader() {
    if (!buffer || length < HEADER_SIZE) return ERR_BUF_TOO_SMALL;
    version = buffer[0] >> 6;
    padding = (buffer[0] & 0x20) != 0;
    packetType = buffer[1];
    // Kept as read from the wire; isValid later compares the size it implies against length.
    rtcpLength = get16(buffer + 2);
    return HEADER_SIZE;
}

int PacketRtcp::writeHeader() {
    if (!isValid()) return ERR_INVALID;
    if (!buffer || capacity < HEADER_SIZE) return ERR_BUF_TOO_SMALL;
    // Only the top three bits are replaced, so the count a subclass set survives: byte 0x81 with
    // version 2 and no padding stays 0x81.
    buffer[0] = static_cast<uint8_t>(((version & 3) << 6) | (padding ? 0x20 : 0) | (buffer[0] & 0x1F));
    buffer[1] = packetType;
    put16(buffer + 2, rtcpLength);
    return HEADER_SIZE;
}

void PacketRtcp::setCountBits(int count) noexcept {
    if (buffer && capacity >= 1) buffer[0] = static_cast<uint8_t>((buffer[0] & 0xE0) | (count & 0x1F));
}
