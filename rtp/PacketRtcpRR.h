#pragma once

#include <cstdint>
#include <vector>

#include "rtp/PacketRtcp.h"
#include "rtp/RtcpReportBlock.h"

// Receiver report: sender SSRC, up to 31 report blocks and an optional
// profile-specific extension (kept as raw words, never interpreted).
class PacketRtcpRR : public PacketRtcp {
public:
    static constexpr int MAX_BLOCKS = 31;

    // Packet type 201, length field 1 (header and sender SSRC).
    PacketRtcpRR(uint8_t* buffer, int capacity);

    uint32_t getType() const override;
    bool isValid() const override;
    // Bytes consumed, extension included; -3 short, -2 when a report block
    // runs past the packet (the count is cut to the blocks read).
    int parseHeader() override;
    // Bytes written, -1 not valid, -3 when the capacity cannot hold it all.
    int writeHeader() override;
    // Sender information: nothing in an RR (0); the SR reads and writes its
    // 20 bytes (-3 when fewer are available).
    virtual int parseSenderInfo(const uint8_t* bytes, int size);
    virtual int writeSenderInfo(uint8_t* bytes, int size) const;

    // False when 31 blocks are present; else appends and grows the length.
    bool addReportBlock(const RtcpReportBlock& block);
    // A copy; all zero for an index out of range.
    RtcpReportBlock getReportBlock(int index) const;
    int getReportCount() const noexcept { return reportCount; }
    // Replaces the extension; size is cut to whole words, null removes it.
    void setExtension(const uint8_t* bytes, int size);
    const std::vector<uint8_t>& getExtension() const noexcept { return m_extension; }

    uint32_t senderSsrc = 0;

protected:
    PacketRtcpRR(uint8_t* buffer, int capacity, uint8_t type, uint16_t lengthWords);
    int getBodySize() const override;
    virtual int getSenderInfoSize() const;

    int reportCount = 0;
    RtcpReportBlock m_blocks[MAX_BLOCKS];
    std::vector<uint8_t> m_extension;
};

// Sender report: the receiver report plus the 20-byte sender information.
class PacketRtcpSR : public PacketRtcpRR {
public:
    static constexpr int SENDER_INFO_SIZE = 20;

    // Packet type 200, length field 6.
    PacketRtcpSR(uint8_t* buffer, int capacity);

    uint32_t getType() const override;
    bool isValid() const override;
    int parseSenderInfo(const uint8_t* bytes, int size) override;
    int writeSenderInfo(uint8_t* bytes, int size) const override;

    uint64_t ntpTimestamp = 0;  // seconds since 1900 in the high word
    uint32_t rtpTimestamp = 0;
    uint32_t packetCount = 0;
    uint32_t octetCount = 0;

protected:
    int getSenderInfoSize() const override;
};
