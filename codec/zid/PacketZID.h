#pragma once

#include <cstdint>

#include "base/streams/Packet.h"
#include "rtp/PacketRtp.h"

// One record of a ZID recording in memory, with its own buffer. Versions 2
// and 3 keep their 24-byte big-endian header in the buffer ahead of the
// payload ("ZID2"/"ZID3", recorder tag, format code, time stamp, marker,
// length); a version 1 record keeps only the payload there, its 12-byte
// header (time stamp, marker, length) lives in the fields alone. A version 3
// payload is a whole RTP packet, a version 1 payload the RTP payload only.
class PacketZID : public Packet {
public:
    static constexpr int HEADER_SIZE_V1 = 12;
    static constexpr int HEADER_SIZE = 24;
    static constexpr int MAX_PAYLOAD = 16384;

    // Sets the version first, so the other setters write at its offsets.
    PacketZID(uint32_t timestamp, uint32_t marker, uint32_t length, uint32_t version);

    uint32_t getType() const override;
    // 24 bytes into the buffer for versions 2 and 3, the buffer's start for 1.
    uint8_t* getPayload() const override;
    int getPayloadLength() const override;

    // "ZID1", "ZID2", "ZID3" or "ZID?".
    const char* getName() const;
    uint32_t getTimestamp() const noexcept { return m_timestamp; }
    uint32_t getMarker() const noexcept { return m_marker; }
    uint32_t getLength() const noexcept { return m_length; }
    uint32_t getVersion() const noexcept { return m_version; }
    uint32_t getRecorderTag() const noexcept { return m_recorderTag; }
    uint32_t getFormatCode() const noexcept { return m_formatCode; }
    // An unparsed RTP view of the payload (parse it to read the header).
    PacketRtp getRtpPacket() const;

    // Each setter keeps the value and, for versions 2 and 3, writes it at its
    // header offset.
    void setTimestamp(uint32_t value);
    void setMarker(uint32_t value);
    // Writes the magic for versions 2 and 3.
    void setVersion(uint32_t version);
    // Nothing (false) for version 1, which has no field for them.
    bool setRecorderTag(uint32_t value);
    bool setFormatCode(uint32_t value);
    // False above MAX_PAYLOAD; updates the buffer length.
    bool setLength(uint32_t value);

private:
    // Gives version 1 records the tag and code of the last full header.
    friend class PacketZIDReader;

    bool hasFullHeader() const noexcept { return m_version == 2 || m_version == 3; }
    void putField(int offset, uint32_t value);

    uint32_t m_version = 0;
    uint32_t m_timestamp = 0;
    uint32_t m_marker = 0;
    uint32_t m_length = 0;
    uint32_t m_recorderTag = 0;
    uint32_t m_formatCode = 0;
    uint8_t m_storage[HEADER_SIZE + MAX_PAYLOAD];
};
