#pragma once

#include <cstdint>

// Typed view over a caller's byte buffer that parses its own header from the
// buffer and writes it back. The buffer is never owned.
class Packet {
public:
    // Type codes: one top-byte bit per family; inside RTCP the low byte is
    // the packet kind and bits 8..13 the APP or FB sub-kind.
    static constexpr uint32_t TYPE_SEI = 0x01000000;
    static constexpr uint32_t TYPE_SEI_VORLIX = 0x01000001;
    static constexpr uint32_t TYPE_APP = 0x02000000;
    static constexpr uint32_t TYPE_ZID = 0x04000000;
    static constexpr uint32_t TYPE_RTCP = 0x08000000;
    static constexpr uint32_t TYPE_RTCP_SR = 0x08000001;
    static constexpr uint32_t TYPE_RTCP_RR = 0x08000002;
    static constexpr uint32_t TYPE_RTCP_APP = 0x08000004;
    static constexpr uint32_t TYPE_RTCP_BYE = 0x08000008;
    static constexpr uint32_t TYPE_RTCP_SDES = 0x08000010;
    static constexpr uint32_t TYPE_RTCP_FB = 0x08000020;
    static constexpr uint32_t TYPE_RTCP_APP_CALLINFO = 0x08000104;
    static constexpr uint32_t TYPE_RTCP_FB_FIR = 0x08000120;
    static constexpr uint32_t TYPE_RTCP_APP_KX = 0x08000204;
    static constexpr uint32_t TYPE_RTCP_FB_NACK = 0x08000220;
    static constexpr uint32_t TYPE_RTCP_FB_PLI = 0x08000420;
    static constexpr uint32_t TYPE_RTCP_APP_KX_FEC = 0x08000604;
    static constexpr uint32_t TYPE_RTCP_FB_TMMBR = 0x08000820;
    static constexpr uint32_t TYPE_RTCP_APP_KX_LPRTX = 0x08000A04;
    static constexpr uint32_t TYPE_RTCP_FB_VAVA = 0x08001020;
    static constexpr uint32_t TYPE_RTCP_FB_VSR = 0x08002020;
    static constexpr uint32_t TYPE_RTP = 0x10000000;
    static constexpr uint32_t TYPE_RTP_FEC = 0x10000001;
    static constexpr uint32_t TYPE_MPEG_PES = 0x20000000;
    static constexpr uint32_t TYPE_MPEG_TS = 0x40000000;
    static constexpr uint32_t TYPE_RAWBYTES = 0x80000000;

    // Negative results of parseHeader and writeHeader.
    static constexpr int ERR_INVALID = -1;
    static constexpr int ERR_MALFORMED = -2;
    static constexpr int ERR_BUF_TOO_SMALL = -3;

    // Capacity and length both become length.
    Packet(uint8_t* buffer, int length);
    virtual ~Packet();

    virtual uint32_t getType() const;
    virtual bool isValid() const;
    virtual uint8_t* getPayload() const;
    virtual int getPayloadLength() const;
    // Header length or a negative packet error code.
    virtual int parseHeader();
    virtual int writeHeader();

    // parseHeader, then remembers where the payload starts.
    int parse();
    // Writes the header; with movePayload, first moves the payload from its
    // remembered position to where the (resized) header now puts it.
    int compose(bool movePayload);

    static const char* getTypeName(uint32_t code);
    static const char* getErrorName(int code);

    // Public by design: users set the length after writing a payload.
    uint8_t* buffer;
    int capacity;
    int length;
    uint8_t* payloadPosition;
};

// Packet with the 16-byte in-band "APP" header (multi-byte fields big-endian):
// magic 0x7F 'A' 'P' 'P', ident, code, flags, 24-bit subtype; payload follows.
class PacketApp : public Packet {
public:
    static constexpr int HEADER_SIZE = 16;
    // The RTP transport's in-band code "RTPs".
    static constexpr uint32_t CODE_RTPS = 0x52545073;

    PacketApp(uint8_t* buffer, int length);

    uint32_t getType() const override;
    bool isValid() const override;
    uint8_t* getPayload() const override;
    int getPayloadLength() const override;
    int parseHeader() override;
    int writeHeader() override;

    uint8_t magic[4];
    uint32_t ident = 0;
    uint32_t code = 0;
    uint8_t flags = 0;
    uint32_t subtype = 0;  // 24 bits on the wire
};
