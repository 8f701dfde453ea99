#pragma once

#include <cstdint>

#include "base/streams/ByteStream.h"
#include "base/core/UniRef.h"

class Packet;

// Writes ZID3 records (24-byte header, then the whole RTP packet) to a target
// writer, a file in the recorders.
class PacketZIDWriterV3 : public Writer {
public:
    // Holds a reference to the target; every record carries recorderTag.
    PacketZIDWriterV3(Writer* target, uint32_t recorderTag);

    // One record for the RTP packet in data; the marker is the packet's RTP
    // marker bit. Bytes written (24 + length), or the negative result of the
    // failing write (no payload after a failed header).
    int writePacket(const uint8_t* data, int length, uint32_t formatCode, uint32_t timestamp);
    // Bytes passed through unchanged.
    int write(const void* data, int length) override;
    // A packet's buffer and length, unchanged.
    int writeRawPacket(const Packet& packet);
    bool flush() override;

private:
    UniRef<Writer> m_target;
    uint32_t m_recorderTag;
};
