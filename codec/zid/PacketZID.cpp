/*
 * Builds and edits one ZID record in its own storage. Each setter keeps its value in a field and,
 * through putField, writes it big-endian at a fixed header offset only when the version has a full
 * header (2 or 3). setVersion writes the magic and puts every stored field again, so the buffer
 * matches the fields whatever order the setters ran in. setLength and setVersion both set the
 * Packet length to the payload length plus the header size of the version.
 */
#include "codec/zid/PacketZID.h"

#include "codec/zid/ZIDFormat.h"
#include "rtp/RtpBytes.h"

namespace {
constexpr int kOffTag = 4;
constexpr int kOffCode = 8;
constexpr int kOffTimestamp = 12;
constexpr int kOffMarker = 16;
constexpr int kOffLength = 20;
}  // namespace

PacketZID::PacketZID(uint32_t timestamp, uint32_t marker, uint32_t length, uint32_t version)
    : Packet(m_storage, static_cast<int>(sizeof m_storage)) {
    setVersion(version);
    setTimestamp(timestamp);
    setMarker(marker);
    // An over-long length is clamped: for 20000 on version 3, setLength answers false and the
    // record takes 16384 payload bytes, a Packet length of 16408.
    if (!setLength(length)) setLength(MAX_PAYLOAD);
}

uint32_t PacketZID::getType() const { return TYPE_ZID; }

uint8_t* PacketZID::getPayload() const { return hasFullHeader() ? buffer + HEADER_SIZE : buffer; }

// Taken from m_length, not from the Packet length, which also counts a header.
int PacketZID::getPayloadLength() const { return static_cast<int>(m_length); }

const char* PacketZID::getName() const {
    switch (m_version) {
        case 1: return "ZID1";
        case 2: return "ZID2";
        case 3: return "ZID3";
        default: return "ZID?";
    }
}

PacketRtp PacketZID::getRtpPacket() const { return PacketRtp(getPayload(), static_cast<int>(m_length)); }

void PacketZID::putField(int offset, uint32_t value) {
    // Version 1 writes nothing; every offset used here lies inside the 24-byte header, so payload
    // bytes are never touched.
    if (hasFullHeader()) rtpbytes::put32(buffer + offset, value);
}

void PacketZID::setTimestamp(uint32_t value) {
    m_timestamp = value;
    putField(kOffTimestamp, value);
}

void PacketZID::setMarker(uint32_t value) {
    m_marker = value;
    putField(kOffMarker, value);
}

void PacketZID::setVersion(uint32_t version) {
    m_version = version;
    // Any other version leaves the first four bytes as they were.
    if (version == 2) rtpbytes::put32(buffer, ZIDFormat::MAGIC_ZID2);
    if (version == 3) rtpbytes::put32(buffer, ZIDFormat::MAGIC_ZID3);
    // The header fields move with the version.
    putField(kOffTag, m_recorderTag);
    putField(kOffCode, m_formatCode);
    putField(kOffTimestamp, m_timestamp);
    putField(kOffMarker, m_marker);
    putField(kOffLength, m_length);
    // For a 100-byte payload this gives 124 on versions 2 and 3, and 112 otherwise.
    length = static_cast<int>(m_length) + (hasFullHeader() ? HEADER_SIZE : HEADER_SIZE_V1);
}

bool PacketZID::setRecorderTag(uint32_t value) {
    // A refused value leaves the field unchanged.
    if (m_version == 1) return false;
    m_recorderTag = value;
    putField(kOffTag, value);
    return true;
}

bool PacketZID::setFormatCode(uint32_t value) {
    if (m_version == 1) return false;
    m_formatCode = value;
    putField(kOffCode, value);
    return true;
}

bool PacketZID::setLength(uint32_t value) {
    if (value > MAX_PAYLOAD) return false;
    m_length = value;
    putField(kOffLength, value);
    length = static_cast<int>(value) + (hasFullHeader() ? HEADER_SIZE : HEADER_SIZE_V1);
    return true;
}
