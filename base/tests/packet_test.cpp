/*
 * Checks the packet classes' name lookups, the raw base packet, PacketApp's 16-byte header written
 * and read back, and Packet::compose, which rewrites the header and moves the payload when a
 * subclass's header length changes. Buffers are owned by the tests; packets only point into them.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "base/streams/Packet.h"

TEST(Packet, TypeAndErrorNames) {
    const struct {
        uint32_t code;
        const char* name;
    } types[] = {
        {0x01000000, "SEI"},           {0x01000001, "SEI_VORLIX"},      {0x02000000, "APP"},
        {0x04000000, "ZID"},           {0x08000000, "RTCP"},            {0x08000001, "RTCP_SR"},
        {0x08000002, "RTCP_RR"},       {0x08000004, "RTCP_APP"},        {0x08000008, "RTCP_BYE"},
        {0x08000010, "RTCP_SDES"},     {0x08000020, "RTCP_FB"},         {0x08000104, "RTCP_APP_CALLINFO"},
        {0x08000120, "RTCP_FB_FIR"},   {0x08000204, "RTCP_APP_KX"},     {0x08000220, "RTCP_FB_NACK"},
        {0x08000420, "RTCP_FB_PLI"},   {0x08000604, "RTCP_APP_KX_FEC"}, {0x08000820, "RTCP_FB_TMMBR"},
        {0x08000A04, "RTCP_APP_KX_LPRTX"}, {0x08001020, "RTCP_FB_VAVA"}, {0x08002020, "RTCP_FB_VSR"},
        {0x10000000, "RTP"},           {0x10000001, "RTP_FEC"},         {0x20000000, "MPEG_PES"},
        {0x40000000, "MPEG_TS"},       {0x80000000, "RAWBYTES"},
        {0, "???"},                    {0x08000040, "???"},             {0x10000002, "???"},
    };
    for (const auto& t : types) EXPECT_STREQ(Packet::getTypeName(t.code), t.name) << std::hex << t.code;

    EXPECT_STREQ(Packet::getErrorName(-1), "INVALID");
    EXPECT_STREQ(Packet::getErrorName(-2), "MALFORMED");
    EXPECT_STREQ(Packet::getErrorName(-3), "BUF_TOO_SMALL");
    EXPECT_STREQ(Packet::getErrorName(-4), "???");
    EXPECT_STREQ(Packet::getErrorName(0), "???");
}

TEST(Packet, BaseIsRawBytes) {
    uint8_t buf[8] = {1, 2, 3};
    Packet p(buf, 8);
    EXPECT_EQ(p.getType(), Packet::TYPE_RAWBYTES);
    EXPECT_TRUE(p.isValid());
    EXPECT_EQ(p.capacity, 8);
    EXPECT_EQ(p.length, 8);
    // The base packet has no header: parse returns 0 and the payload is the whole buffer, 8 bytes.
    EXPECT_EQ(p.parse(), 0);
    EXPECT_EQ(p.getPayload(), buf);
    EXPECT_EQ(p.getPayloadLength(), 8);
    EXPECT_EQ(p.compose(true), 0);
}

TEST(PacketApp, HeaderRoundTripBigEndian) {
    uint8_t buf[32] = {};
    PacketApp out(buf, 32);
    EXPECT_EQ(out.getType(), Packet::TYPE_APP);
    EXPECT_TRUE(out.isValid());
    out.ident = 0x01020304;
    out.code = PacketApp::CODE_RTPS;
    out.flags = 0x80;
    out.subtype = 2;
    std::memcpy(out.getPayload(), "data", 4);
    out.length = 20;
    // With length 20 and a 16-byte header the payload is 4 bytes; ident 0x01020304 is written most
    // significant byte first as 1, 2, 3, 4.
    ASSERT_EQ(out.writeHeader(), 16);
    const uint8_t expected[16] = {0x7F, 'A', 'P', 'P', 1, 2, 3, 4, 'R', 'T', 'P', 's', 0x80, 0, 0, 2};
    EXPECT_EQ(std::memcmp(buf, expected, 16), 0);

    PacketApp in(buf, 20);
    in.magic[0] = 0;  // parse overwrites whatever was there
    // Parsing 20 bytes gives payload length 20 − 16 = 4 and restores the fields written above.
    ASSERT_EQ(in.parse(), 16);
    EXPECT_TRUE(in.isValid());
    EXPECT_EQ(in.ident, 0x01020304u);
    EXPECT_EQ(in.code, 0x52545073u);
    EXPECT_EQ(in.flags, 0x80);
    EXPECT_EQ(in.subtype, 2u);
    EXPECT_EQ(in.getPayloadLength(), 4);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(in.payloadPosition), 4), "data");
}

TEST(PacketApp, ShortBuffersAndBadMagic) {
    uint8_t buf[16] = {0x7F, 'A', 'P', 'X'};
    PacketApp small(buf, 15);
    // 15 bytes cannot hold the 16-byte header, so parsing fails, the payload is null with length
    // -1, and writing is refused too.
    EXPECT_EQ(small.parseHeader(), Packet::ERR_BUF_TOO_SMALL);
    EXPECT_EQ(small.getPayload(), nullptr);
    EXPECT_EQ(small.getPayloadLength(), -1);
    EXPECT_EQ(small.writeHeader(), Packet::ERR_BUF_TOO_SMALL);

    PacketApp bad(buf, 16);
    // A full-size buffer with the wrong magic still parses its 16 header bytes but is marked
    // invalid; writeHeader then refuses and leaves the buffer untouched, as the unchanged fourth
    // byte shows.
    EXPECT_EQ(bad.parse(), 16);
    EXPECT_FALSE(bad.isValid());
    EXPECT_EQ(bad.writeHeader(), Packet::ERR_INVALID);
    EXPECT_EQ(buf[3], 'X');
}

// A subclass whose header grows after parsing, as an RTP packet's does when
// sources are added.
class GrowingPacket : public Packet {
public:
    GrowingPacket(uint8_t* b, int len) : Packet(b, len) {}
    uint8_t* getPayload() const override { return buffer + header; }
    int getPayloadLength() const override { return payloadLen; }
    int parseHeader() override { return header; }
    int writeHeader() override {
        std::memset(buffer, 'H', header);
        return header;
    }
    int header = 2;
    int payloadLen = 4;
};

TEST(Packet, ComposeMovesPayloadAfterHeaderChange) {
    uint8_t buf[12] = {'h', 'h', 'p', 'a', 'y', 'l'};
    GrowingPacket p(buf, 12);
    ASSERT_EQ(p.parse(), 2);
    EXPECT_EQ(p.payloadPosition, buf + 2);
    // The header length still matches payloadPosition, so only the header is rewritten, turning
    // "hh" into "HH".
    EXPECT_EQ(p.compose(true), 2);  // unchanged position: nothing moves
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 6), "HHpayl");

    p.header = 6;  // overlapping move to the right
    // Header 6 moves the 4 payload bytes from buf+2 to buf+6 and updates payloadPosition.
    EXPECT_EQ(p.compose(true), 6);
    EXPECT_EQ(p.payloadPosition, buf + 6);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf + 6), 4), "payl");

    p.header = 10;  // payload would run past the buffer: refused, nothing moved
    // Header 10 plus payload 4 needs 14 bytes, but the buffer has 12.
    EXPECT_EQ(p.compose(true), Packet::ERR_BUF_TOO_SMALL);
    EXPECT_EQ(p.payloadPosition, buf + 6);

    p.header = 1;  // without the flag only the header is written
    // compose still returns the new header length 1, but payloadPosition stays at buf+6.
    EXPECT_EQ(p.compose(false), 1);
    EXPECT_EQ(p.payloadPosition, buf + 6);
}
