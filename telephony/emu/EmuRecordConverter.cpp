/*
 * Turns recorded ZID records into packets ready to send, writing into a caller-supplied buffer.
 * Version 3 records are copied unchanged, and their codec class comes from the format code.
 * Version 1 records get an RTP header with payload type 0 (G.711 u-law) in front of the payload.
 * The converter keeps its SSRC, sequence number and timestamp between calls, and stores the class
 * of the latest record in m_recordedClass.
 */
#include "telephony/emu/EmuRecordConverter.h"

#include <cstring>

#include "base/system/UniRand.h"
#include "codec/zid/PacketZID.h"
#include "codec/zid/ZIDFormat.h"
#include "rtp/PacketRtp.h"
#include "telephony/capabilities/Capability.h"

// The SSRC and the first RTP timestamp are random for each converter.
EmuRecordConverter::EmuRecordConverter() : m_ssrc(UniRand::secure32()), m_rtpTimestamp(UniRand::secure32()) {}

// Several format codes map to the same class; any unknown code gives CAPCLASS_NONE.
int32_t EmuRecordConverter::classOfCodec(uint32_t code) {
    using ZIDFormat::fourCC;
    switch (code) {
    case fourCC('V', 'P', '8', '\0'):
        return CAPCLASS_VP8;
    case fourCC('2', '4', '2', '9'):
        return CAPCLASS_H263;
    case fourCC('3', '2', '6', '7'):
    case fourCC('A', 'M', 'R', '\xFF'):
        return CAPCLASS_AMR;
    case fourCC('H', '2', '6', '4'):
        return CAPCLASS_H264;
    case fourCC('O', 'P', 'U', 'S'):
        return CAPCLASS_OPUS;
    case fourCC('S', '1', '4', '1'):
    case fourCC('S', '1', '4', '2'):
    case fourCC('S', '1', '4', '3'):
        return CAPCLASS_G7221C;
    case fourCC('S', '7', '2', '4'):
    case fourCC('S', '7', '3', '2'):
        return CAPCLASS_G7221;
    default:
        return CAPCLASS_NONE;
    }
}

int EmuRecordConverter::convert(const PacketZID& record, uint8_t* buffer, int capacity, int& packetLength) {
    packetLength = 0;
    const int payloadLength = record.getPayloadLength();
    const uint8_t* payload = record.getPayload();
    // A negative length, or a missing payload with a non-zero length, is rejected before any
    // write, leaving packetLength at 0.
    if (payloadLength < 0 || (payloadLength > 0 && !payload)) return TOO_LARGE;
    switch (record.getVersion()) {
    case 3:
        if (payloadLength > capacity) return TOO_LARGE;
        m_recordedClass.store(classOfCodec(record.getFormatCode()));
        if (payloadLength > 0) std::memcpy(buffer, payload, static_cast<size_t>(payloadLength));
        packetLength = payloadLength;
        return CONVERTED;
    case 1: {
        // The header and payload together must fit within capacity.
        if (payloadLength > capacity - PacketRtp::HEADER_SIZE) return TOO_LARGE;
        m_recordedClass.store(CAPCLASS_G711U);
        PacketRtp rtp(buffer, capacity);
        rtp.version = 2;
        rtp.marker = record.getMarker() != 0;
        rtp.payloadType = 0;
        rtp.sequenceNumber = m_sequenceNumber++;
        rtp.timestamp = m_rtpTimestamp;
        // G.711 u-law carries one byte per 8 kHz sample, so a 160-byte record advances the
        // timestamp by 160.
        m_rtpTimestamp += static_cast<uint32_t>(payloadLength);
        rtp.ssrc = m_ssrc;
        rtp.writeHeader();
        if (payloadLength > 0)
            std::memcpy(buffer + PacketRtp::HEADER_SIZE, payload, static_cast<size_t>(payloadLength));
        packetLength = PacketRtp::HEADER_SIZE + payloadLength;
        return CONVERTED;
    }
    default:
        // An unknown version clears the recorded class and writes nothing.
        m_recordedClass.store(CAPCLASS_NONE);
        return UNSUPPORTED;
    }
}
