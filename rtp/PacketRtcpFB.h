#pragma once

#include <cstdint>
#include <vector>

#include "rtp/PacketRtcp.h"

// Feedback message: common header, FMT in byte 0's low bits, sender and media
// SSRC. The entry lists of the subclasses hold at most 32 entries: that caps
// what a peer can make the session do for one packet (retransmissions asked
// by a NACK, for example); a packet declaring more parses to -4.
class PacketRtcpFB : public PacketRtcp {
public:
    static constexpr int FB_HEADER_SIZE = 12;
    static constexpr int MAX_ENTRIES = 32;

    // Feedback message types (FMT) of the subclasses.
    static constexpr int FMT_NACK = 1;   // transport layer, type 205
    static constexpr int FMT_TMMBR = 3;  // transport layer, type 205
    static constexpr int FMT_PLI = 1;    // payload specific, type 206
    static constexpr int FMT_FIR = 4;    // payload specific, type 206

    PacketRtcpFB(uint8_t* buffer, int capacity);

    uint32_t getType() const override;
    // 12, or -3 below 12 bytes.
    int parseHeader() override;
    // 12, -1 not valid, -3 below a capacity of 12.
    int writeHeader() override;

    int fmt = -1;
    uint32_t senderSsrc = 0;
    uint32_t mediaSsrc = 0;

protected:
    PacketRtcpFB(uint8_t* buffer, int capacity, uint8_t type, int fmt);
    int getBodySize() const override;
    // Bytes of the entries (or extra FCI) after the common feedback header.
    virtual int getFciSize() const;
};

// Full intra request: entries of SSRC and command sequence number.
class PacketRtcpFB_FIR : public PacketRtcpFB {
public:
    PacketRtcpFB_FIR(uint8_t* buffer, int capacity);

    uint32_t getType() const override;
    bool isValid() const override;
    // Checks, in order: -3 shorter than declared, -2 length field below 3 or
    // odd, -4 more than 32 entries.
    int parseHeader() override;
    int writeHeader() override;

    // False when 32 are present; else the length grows by two words.
    bool addEntry(uint32_t ssrc, uint8_t sequenceNumber);
    int getEntryCount() const noexcept { return m_count; }
    // 0 out of range.
    uint32_t getSsrc(int index) const noexcept;
    // 255 out of range.
    int getSequenceNumber(int index) const noexcept;

protected:
    int getFciSize() const override;

private:
    struct Entry {
        uint32_t ssrc;
        uint8_t seq;
    };
    int m_count = 0;
    Entry m_entries[MAX_ENTRIES] = {};
};

// Generic NACK: entries of packet id and bitmask of following lost packets.
class PacketRtcpFB_NACK : public PacketRtcpFB {
public:
    PacketRtcpFB_NACK(uint8_t* buffer, int capacity);

    uint32_t getType() const override;
    bool isValid() const override;
    // Checks, in order: -2 length field below 3, -4 more than 32 entries,
    // -3 shorter than declared.
    int parseHeader() override;
    int writeHeader() override;

    // Puts the inclusive range first..last (wrapping at 65536) into the
    // entries: into the bitmask of an existing entry where it reaches, into
    // new entries otherwise, each number once. Returns the last number
    // placed, or -1 when none was (empty range, or all 32 entries used up).
    int addRange(uint16_t first, uint16_t last);
    int getEntryCount() const noexcept { return m_count; }
    // 0xFFFF out of range.
    int getPid(int index) const noexcept;
    int getBlp(int index) const noexcept;

protected:
    int getFciSize() const override;

private:
    struct Entry {
        uint16_t pid;
        uint16_t blp;
    };
    int m_count = 0;
    Entry m_entries[MAX_ENTRIES] = {};
};

// Picture loss indication: no entries; optional extra FCI words kept raw.
class PacketRtcpFB_PLI : public PacketRtcpFB {
public:
    PacketRtcpFB_PLI(uint8_t* buffer, int capacity);

    uint32_t getType() const override;
    bool isValid() const override;
    // Bytes written (header plus extra), -1 not valid, -3 capacity.
    int writeHeader() override;

    // Replaces the extra FCI; size is cut to whole words, null removes it.
    void setExtra(const uint8_t* bytes, int size);
    const std::vector<uint8_t>& getExtra() const noexcept { return m_extra; }

protected:
    int getFciSize() const override;

private:
    std::vector<uint8_t> m_extra;
};

// Temporary maximum media bitrate request: entries of SSRC, bitrate as a
// 17-bit mantissa with a 6-bit exponent, and a 9-bit measured overhead.
class PacketRtcpFB_TMMBR : public PacketRtcpFB {
public:
    static constexpr uint32_t MAX_MANTISSA = 0x1FFFF;

    PacketRtcpFB_TMMBR(uint8_t* buffer, int capacity);

    uint32_t getType() const override;
    bool isValid() const override;
    // Checks, in order: -2 length field below 3 or odd, -4 more than 32
    // entries, -3 shorter than declared.
    int parseHeader() override;
    int writeHeader() override;

    // Halves the bitrate (counting the exponent up) until it fits the
    // mantissa. False when 32 are present.
    bool addEntry(uint32_t ssrc, uint64_t bitrate, int overhead);
    int getEntryCount() const noexcept { return m_count; }
    // 0 out of range.
    uint32_t getSsrc(int index) const noexcept;
    // Mantissa << exponent; -1 out of range.
    int64_t getBitrate(int index) const noexcept;
    int getExponent(int index) const noexcept;
    int getMantissa(int index) const noexcept;
    // -1 out of range.
    int getOverhead(int index) const noexcept;

protected:
    int getFciSize() const override;

private:
    struct Entry {
        uint32_t ssrc;
        uint8_t exponent;
        uint32_t mantissa;
        uint16_t overhead;
    };
    int m_count = 0;
    Entry m_entries[MAX_ENTRIES] = {};
};
