/*
 * Writes ZID3 records: writePacket fills a 24-byte header on the stack and sends it, then the
 * payload, as two writes to the target. The marker comes from the top bit of the RTP packet's
 * second byte. write and writeRawPacket pass bytes through with no header, and every failure is
 * also kept as the last error.
 */
#include "codec/zid/PacketZIDWriterV3.h"

#include "base/streams/Packet.h"
#include "codec/zid/PacketZID.h"
#include "codec/zid/ZIDFormat.h"
#include "rtp/RtpBytes.h"

PacketZIDWriterV3::PacketZIDWriterV3(Writer* target, uint32_t recorderTag)
    : Writer(KIND_RECORDING), m_target(uniRetain(target)), m_recorderTag(recorderTag) {}

int PacketZIDWriterV3::writePacket(const uint8_t* data, int length, uint32_t formatCode, uint32_t timestamp) {
    if (!m_target || length < 0 || (length > 0 && !data)) return m_lastError = INVALID_PARAMS;
    uint8_t header[PacketZID::HEADER_SIZE];
    using rtpbytes::put32;
    put32(header, ZIDFormat::MAGIC_ZID3);
    put32(header + 4, m_recorderTag);
    put32(header + 8, formatCode);
    put32(header + 12, timestamp);
    // data[1] is read only when there are at least two bytes: 0xE0 there gives marker 1.
    put32(header + 16, (length > 1 && (data[1] & 0x80)) ? 1 : 0);
    put32(header + 20, static_cast<uint32_t>(length));
    const int h = m_target->write(header, PacketZID::HEADER_SIZE);
    if (h < 0) return m_lastError = h;
    // An empty payload makes a 24-byte record and returns 24.
    if (length == 0) return h;
    const int p = m_target->write(data, length);
    // The header is already in the target, so a failed payload write leaves a header without its
    // payload.
    if (p < 0) return m_lastError = p;
    return h + p;
}

int PacketZIDWriterV3::write(const void* data, int length) {
    if (!m_target) return m_lastError = INVALID_PARAMS;
    return m_target->write(data, length);
}

int PacketZIDWriterV3::writeRawPacket(const Packet& packet) {
    // A length outside 0 .. capacity is refused before anything is written.
    if (!m_target || !packet.buffer || packet.length < 0 || packet.length > packet.capacity)
        return m_lastError = INVALID_PARAMS;
    return m_target->write(packet.buffer, packet.length);
}

bool PacketZIDWriterV3::flush() { return m_target && m_target->flush(); }
