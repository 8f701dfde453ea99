#pragma once

#include <atomic>
#include <cstdint>

class PacketZID;

// Turns one recorded record into the RTP packet the recorded peer sent:
// a version 3 record already holds the whole packet; a version 1 record
// holds G.711 mu-law audio, which gets an RTP header of its own (payload
// type 0, one SSRC, sequence + 1 and timestamp + payload length per record).
// Records of other versions are not played. Nothing is ever written past
// the caller's buffer.
class EmuRecordConverter {
public:
    enum Result { UNSUPPORTED = 0, CONVERTED = 1, TOO_LARGE = -1 };

    // SSRC and first timestamp are random.
    EmuRecordConverter();

    // Writes the packet into buffer; packetLength is its length. The
    // recorded class follows the record (0 when unsupported).
    int convert(const PacketZID& record, uint8_t* buffer, int capacity, int& packetLength);
    // The capability class of the codec of the last converted record, 0
    // for none. Any thread.
    int32_t getRecordedClass() const { return m_recordedClass.load(); }
    // The capability class of a version 3 codec code, 0 for an unknown one.
    static int32_t classOfCodec(uint32_t code);

    uint32_t getSsrc() const { return m_ssrc; }

private:
    uint16_t m_sequenceNumber = 0;
    uint32_t m_ssrc;
    uint32_t m_rtpTimestamp;
    std::atomic<int32_t> m_recordedClass{0};
};
