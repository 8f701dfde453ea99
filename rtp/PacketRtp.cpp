/*
 * Reads and writes the RTP fixed header, CSRC list and extension bounds over a caller's buffer,
 * and reads single fields of unparsed datagrams. parseHeader fills the public fields and
 * extensionSize from the first `length` bytes. getPayload and getPayloadLength derive the payload
 * from csrcCount and extensionSize, so they match the bytes only after a parse or once the caller
 * has set those fields. writeHeader checks isValid first, then writes the fixed header, the CSRCs
 * and, with padding set, the padding count.
 */
#include "rtp/PacketRtp.h"

#include "rtp/RtpBytes.h"

using namespace rtpbytes;

PacketRtp::PacketRtp(uint8_t* buf, int cap) : Packet(buf, cap) {}

uint32_t PacketRtp::getType() const { return TYPE_RTP; }

bool PacketRtp::isValid() const {
    // Goes through getPayloadLength, so a length shorter than header plus extension fails: CSRC
    // count 2 and extensionSize 8 with length 20 gives 20 - 20 - 8 = -8, not valid.
    return version == 2 && payloadType >= 0 && payloadType < PAYLOAD_TYPE_UNSET && csrcCount >= 0 &&
           csrcCount <= MAX_CSRC && getPayloadLength() >= 0;
}

uint8_t* PacketRtp::getPayload() const {
    const int offset = getHeaderLength() + extensionSize;
    // Checked against capacity, not length; an offset equal to the capacity yields a pointer to
    // the end with no room behind it.
    if (!buffer || offset > capacity) return nullptr;
    return buffer + offset;
}

int PacketRtp::getPayloadLength() const { return length - getHeaderLength() - extensionSize; }

int PacketRtp::parseHeader() {
    if (!buffer || length < HEADER_SIZE) return ERR_BUF_TOO_SMALL;
    version = buffer[0] >> 6;
    padding = (buffer[0] & 0x20) != 0;
    extension = (buffer[0] & 0x10) != 0;
    csrcCount = buffer[0] & 0x0F;
    marker = (buffer[1] & 0x80) != 0;
    payloadType = buffer[1] & 0x7F;
    sequenceNumber = get16(buffer + 2);
    timestamp = get32(buffer + 4);
    ssrc = get32(buffer + 8);
    // Depends on the CSRC count just read (3 CSRCs give 24 bytes), so it is checked again before
    // the list is read.
    const int header = getHeaderLength();
    if (length < header) return ERR_BUF_TOO_SMALL;
    for (int i = 0; i < csrcCount; ++i) csrc[i] = get32(buffer + HEADER_SIZE + 4 * i);
    // Cleared first so an object reused for a packet without extension does not keep the previous
    // sizes.
    extensionSize = 0;
    extensionProfile = 0;
    if (extension) {
        if (length < header + 4) return ERR_BUF_TOO_SMALL;
        extensionProfile = get16(buffer + header);
        // The length word counts 32-bit words after the 4-byte extension header: 2 gives 4 x 2 + 4
        // = 12 bytes, and at most 4 x 65535 + 4.
        const int size = 4 * get16(buffer + header + 2) + 4;
        // The size field is 16 bits wide; a larger block cannot fit any
        // datagram and is malformed either way.
        if (size > 0xFFFF || length < header + size) return ERR_MALFORMED;
        extensionSize = static_cast<uint16_t>(size);
    }
    // length is at least 12 here, so the last byte is inside the packet.
    paddingLength = padding ? buffer[length - 1] : 0;
    return header;
}

int PacketRtp::writeHeader() {
    if (!isValid()) return ERR_INVALID;
    const int header = getHeaderLength();
    if (!buffer || capacity < header) return ERR_BUF_TOO_SMALL;
    // With padding the count goes to byte length - 1, which must lie within the capacity.
    if (padding && length > capacity) return ERR_BUF_TOO_SMALL;
    buffer[0] = static_cast<uint8_t>((version << 6) | (padding ? 0x20 : 0) | (extension ? 0x10 : 0) | csrcCount);
    buffer[1] = static_cast<uint8_t>((marker ? 0x80 : 0) | payloadType);
    put16(buffer + 2, sequenceNumber);
    put32(buffer + 4, timestamp);
    put32(buffer + 8, ssrc);
    for (int i = 0; i < csrcCount; ++i) put32(buffer + HEADER_SIZE + 4 * i, csrc[i]);
    if (padding && length > 0) buffer[length - 1] = paddingLength;
    return header;
}

int PacketRtp::getClockRate(int pt) noexcept {
    // Static assignments; 1 and 2 are reserved but carry 8 kHz audio in practice.
    static constexpr int kRates[35] = {
        8000,  8000,  8000,  8000,  8000,  8000,  16000, 8000,  8000,  8000,  44100, 44100,
        8000,  8000,  90000, 8000,  11025, 22050, 8000,  -1,    -1,    -1,    -1,    -1,
        -1,    90000, 90000, -1,    90000, -1,    -1,    90000, 90000, 90000, 90000,
    };
    // Only types 0..34 are in the table; anything else gives -1.
    return (pt >= 0 && pt <= 34) ? kRates[pt] : -1;
}

int PacketRtp::peekPayloadType(const uint8_t* data, int len) noexcept {
    return (data && len >= 2) ? (data[1] & 0x7F) : -1;
}

int PacketRtp::peekSequenceNumber(const uint8_t* data, int len) noexcept {
    return (data && len >= 4) ? get16(data + 2) : -1;
}

int64_t PacketRtp::peekTimestamp(const uint8_t* data, int len) noexcept {
    // Widened to int64_t so every 32-bit value stays apart from the -1 result.
    return (data && len >= 8) ? int64_t(get32(data + 4)) : -1;
}

int64_t PacketRtp::peekSsrc(const uint8_t* data, int len) noexcept {
    return (data && len >= 12) ? int64_t(get32(data + 8)) : -1;
}
