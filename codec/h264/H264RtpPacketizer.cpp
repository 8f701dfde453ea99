/*
 * Turns one encoded picture into RTP packets. A memory reader is pointed at the picture, and the
 * byte-stream parser pulls NAL units from it one at a time into the shared packet buffer, behind a
 * 12-byte header slot. After the header is filled in, deliver passes each unit to the fragmenter
 * and pops the pieces back into that same buffer for the listener. The sequence number lives in
 * the packetizer and is updated only by deliver.
 */
#include "codec/h264/H264RtpPacketizer.h"

#include <cstdio>

#include "base/streams/MemStream.h"
#include "base/containers/UniBuffer.h"
#include "codec/video/EncoderListener.h"
#include "codec/h264/ParserByteStreamH264.h"
#include "rtp/RtpBytes.h"
#include "rtp/RtpH264Utils.h"

namespace {
constexpr int kTypeSei = 6;
constexpr int kTypeAccessUnitDelimiter = 9;
}  // namespace

H264RtpPacketizer::H264RtpPacketizer(EncoderListener* listener, int maxPacketSize)
    : m_reader(new ReaderMem(nullptr, 0)),
      m_parser(std::make_unique<ParserByteStreamH264>(m_reader.get())),
      m_maxRtpPacketLength(maxPacketSize + kRtpAllowance),
      m_listener(listener),
      m_packet(new UniBuffer(kPacketBufferSize)),
      m_utils(std::make_unique<RtpH264Utils>()) {
    m_packet->fill(0);
}

H264RtpPacketizer::~H264RtpPacketizer() = default;

void H264RtpPacketizer::packetize(const uint8_t* data, int length, uint32_t timestamp) {
    uint8_t* p = m_packet->getData();
    if (!p || !data || length <= 0) return;
    m_reader->setData(data, length);
    m_parser->seek(0, SEEK_SET);
    for (;;) {
        // The size passed leaves room for the RTP header that is written in front of the unit.
        const int n = m_parser->readNALUnit(p + kRtpHeaderSize, kPacketBufferSize - kRtpHeaderSize, false);
        if (n < 1) return;
        const int type = m_parser->getLastNalUnitType();
        if (type == kTypeAccessUnitDelimiter) continue;
        p[0] = 0x80;
        p[1] = 0;
        rtpbytes::put16(p + 2, m_sequence);
        rtpbytes::put32(p + 4, timestamp);
        rtpbytes::put32(p + 8, 0);  // SSRC: the sending stage's
        // The reader reaching its length means the unit just read ends the picture, so it is the
        // one that can carry the marker bit (0x80 in byte 1).
        const bool last = m_reader->getOffset() >= m_reader->getLength();
        if (last && type != kTypeSei) p[1] |= 0x80;
        deliver(p, n + kRtpHeaderSize);
        if (last) return;
    }
}

void H264RtpPacketizer::deliver(const uint8_t* packet, int length) {
    // The fragmenter numbers pieces through an int copy of the sequence; storing it back as
    // uint16_t wraps it modulo 65536.
    int sequence = m_sequence;
    FifoPacketsQ& out = m_utils->fragmentFuA(packet, length, &sequence, m_maxRtpPacketLength);
    m_sequence = static_cast<uint16_t>(sequence);
    uint8_t* buffer = m_packet->getData();
    for (;;) {
        // Pieces are popped into the packet buffer, one per listener call, until the queue yields
        // none.
        const int n = out.pop(buffer, kPacketBufferSize);
        if (n <= 0) break;
        if (m_listener) m_listener->onEncodedData(buffer, n);
    }
}
