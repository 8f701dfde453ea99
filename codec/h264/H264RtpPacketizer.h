#pragma once

#include <cstdint>
#include <memory>

#include "base/core/UniRef.h"

class EncoderListener;
class ParserByteStreamH264;
class ReaderMem;
class RtpH264Utils;
class UniBuffer;

// Cuts each encoded picture (an Annex B byte stream) into RTP packets of the
// H.264 payload format: one NAL unit per packet, FU-A fragments above the
// maximum RTP packet length. Packets carry payload type 0 and SSRC 0 (the
// sending stage sets both); the sequence number runs on across pictures.
// Used on the encoder's thread only; the listener is called there.
class H264RtpPacketizer {
public:
    static constexpr int kPacketBufferSize = 131072;
    static constexpr int kRtpHeaderSize = 12;
    // The maximum RTP packet length is the maximum packet size plus this.
    static constexpr int kRtpAllowance = 16;

    // listener is not reference counted here: the encoder holds it.
    H264RtpPacketizer(EncoderListener* listener, int maxPacketSize);
    H264RtpPacketizer(const H264RtpPacketizer&) = delete;
    H264RtpPacketizer& operator=(const H264RtpPacketizer&) = delete;
    ~H264RtpPacketizer();

    // One picture to packets; timestamp in RTP units (90 kHz). Access unit
    // delimiters are dropped; the picture's last unit carries the marker
    // unless it is an SEI message.
    void packetize(const uint8_t* data, int length, uint32_t timestamp);
    // Fragments one RTP packet when needed and hands each piece, numbered,
    // to the listener.
    void deliver(const uint8_t* packet, int length);

    uint16_t getSequenceNumber() const noexcept { return m_sequence; }
    int getMaxRtpPacketLength() const noexcept { return m_maxRtpPacketLength; }

private:
    UniRef<ReaderMem> m_reader;
    std::unique_ptr<ParserByteStreamH264> m_parser;
    int m_maxRtpPacketLength;
    EncoderListener* m_listener;
    UniRef<UniBuffer> m_packet;
    std::unique_ptr<RtpH264Utils> m_utils;
    uint16_t m_sequence = 0;
};
