/*
 * Reads and writes the fixed 24-byte header of a parity packet: the RTP part without CSRC list or
 * extension, then the FEC fields, with the payload always at byte 24. parseHeader fills the
 * inherited RTP fields and the FEC fields; writeHeader writes both parts from them.
 */
#include "rtp/PacketRtp_FEC.h"

#include "rtp/RtpBytes.h"

using namespace rtpbytes;

PacketRtp_FEC::PacketRtp_FEC(uint8_t* buf, int cap) : PacketRtp(buf, cap) {}

uint32_t PacketRtp_FEC::getType() const { return TYPE_RTP_FEC; }

bool PacketRtp_FEC::isValid() const { return getPayloadLength() >= 0; }

uint8_t* PacketRtp_FEC::getPayload() const {
    if (!buffer || capacity < TOTAL_HEADER_SIZE) return nullptr;
    return buffer + TOTAL_HEADER_SIZE;
}

int PacketRtp_FEC::getPayloadLength() const { return length - TOTAL_HEADER_SIZE; }

int PacketRtp_FEC::parseHeader() {
    if (!buffer || length < TOTAL_HEADER_SIZE) return ERR_BUF_TOO_SMALL;
    version = buffer[0] >> 6;
    padding = (buffer[0] & 0x20) != 0;
    // Forced to no extension and no CSRCs so the inherited fields and header length describe the
    // fixed 12 bytes only.
    extension = false;
    csrcCount = 0;
    extensionSize = 0;
    marker = (buffer[1] & 0x80) != 0;
    payloadType = buffer[1] & 0x7F;
    sequenceNumber = get16(buffer + 2);
    timestamp = get32(buffer + 4);
    ssrc = get32(buffer + 8);
    snBase = get16(buffer + 12);
    lengthRecovery = get16(buffer + 14);
    e = (buffer[16] & 0x80) != 0;
    ptRecovery = buffer[16] & 0x7F;
    // The mask takes bytes 17..19, then TS recovery starts at byte 20.
    mask = get24(buffer + 17);
    tsRecovery = get32(buffer + 20);
    return TOTAL_HEADER_SIZE;
}

int PacketRtp_FEC::writeHeader() {
    if (!buffer || capacity < TOTAL_HEADER_SIZE) return ERR_BUF_TOO_SMALL;
    // The X and CC bits are written as 0.
    buffer[0] = static_cast<uint8_t>((version << 6) | (padding ? 0x20 : 0));
    buffer[1] = static_cast<uint8_t>((marker ? 0x80 : 0) | (payloadType & 0x7F));
    put16(buffer + 2, sequenceNumber);
    put32(buffer + 4, timestamp);
    put32(buffer + 8, ssrc);
    put16(buffer + 12, static_cast<uint32_t>(snBase));
    put16(buffer + 14, lengthRecovery);
    // The E bit is written as 0 whatever e holds.
    buffer[16] = static_cast<uint8_t>(ptRecovery & 0x7F);
    put32(buffer + 20, tsRecovery);
    return TOTAL_HEADER_SIZE;
}
