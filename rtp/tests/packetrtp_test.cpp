/*
 * Checks PacketRtp against hand-built RTP bytes: parse reads the fixed header, CSRC list,
 * extension and padding into public fields and reports the header length, while writeHeader writes
 * those fields from a fresh object back to bytes. Each case starts from rtpHeader's 12 bytes and
 * appends what it needs, so every expected offset is a sum of 12, four bytes per CSRC and the
 * extension's size. The static getClockRate and peek helpers are tested on their own, without any
 * parse.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "rtp/PacketRtp.h"

namespace {
// Fixed 12-byte header with the given first two bytes; the remaining ten decode, big-endian, to
// sequence number 0x1234, timestamp 0xDEADBEEF and SSRC 0x01020304, the values the tests assert.
std::vector<uint8_t> rtpHeader(uint8_t b0, uint8_t b1) {
    return {b0, b1, 0x12, 0x34, 0xDE, 0xAD, 0xBE, 0xEF, 0x01, 0x02, 0x03, 0x04};
}
}  // namespace

TEST(PacketRtp, ParsesFixedHeaderAndWritesItBackByteForByte) {
    // Version 2, CSRC count 2, marker, payload type 96.
    std::vector<uint8_t> bytes = rtpHeader(0x82, 0xE0);
    // Two CSRC words, 7 and 9, then a 3-byte payload: 12 + 2 × 4 = 20 header bytes, which parse
    // returns, and 23 bytes in all, so the payload length is 23 − 20 = 3.
    for (uint8_t b : std::initializer_list<uint8_t>{0, 0, 0, 7, 0, 0, 0, 9, 'a', 'b', 'c'}) bytes.push_back(b);
    PacketRtp in(bytes.data(), static_cast<int>(bytes.size()));
    ASSERT_EQ(in.parse(), 20);
    EXPECT_TRUE(in.isValid());
    EXPECT_EQ(in.getType(), Packet::TYPE_RTP);
    EXPECT_EQ(in.version, 2);
    EXPECT_TRUE(in.marker);
    EXPECT_EQ(in.payloadType, 96);
    EXPECT_EQ(in.sequenceNumber, 0x1234);
    EXPECT_EQ(in.timestamp, 0xDEADBEEFu);
    EXPECT_EQ(in.ssrc, 0x01020304u);
    EXPECT_EQ(in.csrc[0], 7u);
    EXPECT_EQ(in.csrc[1], 9u);
    EXPECT_EQ(in.getPayloadLength(), 3);
    EXPECT_EQ(std::memcmp(in.getPayload(), "abc", 3), 0);

    // Filled with 0xAA so the comparison proves that all 20 header bytes were written, byte 0
    // included, although version is never set on w; the three payload bytes stay 0xAA and are not
    // compared.
    std::vector<uint8_t> out(bytes.size(), 0xAA);
    PacketRtp w(out.data(), static_cast<int>(out.size()));
    w.csrcCount = 2;
    w.marker = true;
    w.payloadType = 96;
    w.sequenceNumber = 0x1234;
    w.timestamp = 0xDEADBEEF;
    w.ssrc = 0x01020304;
    w.csrc[0] = 7;
    w.csrc[1] = 9;
    ASSERT_EQ(w.writeHeader(), 20);
    EXPECT_EQ(std::memcmp(out.data(), bytes.data(), 20), 0);
}

TEST(PacketRtp, HeaderEdgeCases) {
    // A bare 12-byte header: valid with payload type 96, not with it unset.
    std::vector<uint8_t> bare = rtpHeader(0x80, 96);
    // 0x80 is version 2 with no flags and no CSRCs, and 96 has the marker bit clear, so the header
    // ends at byte 12 and no payload is left.
    PacketRtp p(bare.data(), 12);
    EXPECT_EQ(p.parse(), 12);
    EXPECT_EQ(p.getPayloadLength(), 0);
    EXPECT_TRUE(p.isValid());
    // Never parsed, so its fields keep their initial values; that state fails isValid, and
    // writeHeader refuses before touching the buffer.
    PacketRtp unset(bare.data(), 12);
    EXPECT_FALSE(unset.isValid());
    EXPECT_EQ(unset.writeHeader(), Packet::ERR_INVALID);
    EXPECT_EQ(bare[0], 0x80);  // nothing written

    // Too short for the header or for its CSRC list.
    PacketRtp shortOne(bare.data(), 11);
    // One byte short of the fixed header.
    EXPECT_EQ(shortOne.parse(), Packet::ERR_BUF_TOO_SMALL);
    // 0x83 announces three CSRCs, 12 + 3 × 4 = 24 bytes, but only 20 are given.
    std::vector<uint8_t> csrcs = rtpHeader(0x83, 96);
    csrcs.resize(20);
    EXPECT_EQ(PacketRtp(csrcs.data(), 20).parseHeader(), Packet::ERR_BUF_TOO_SMALL);

    // Writing into too little room.
    PacketRtp small(csrcs.data(), 16);
    small.payloadType = 0;
    small.csrcCount = 2;
    // Two CSRCs need 20 bytes against the 16 given at construction; setting length to 20 does not
    // lift the refusal.
    small.length = 20;
    EXPECT_EQ(small.writeHeader(), Packet::ERR_BUF_TOO_SMALL);
}

TEST(PacketRtp, ExtensionIsSkippedAndCheckedAgainstThePacket) {
    // Extension profile 0xBEDE, one word, then 2 payload bytes.
    std::vector<uint8_t> bytes = rtpHeader(0x90, 100);
    // 0x90 is version 2 with the extension bit; the extension is a 4-byte header plus one 4-byte
    // word, 8 bytes, so the payload starts at 12 + 8 = 20 and holds the last 2 of 22 bytes.
    for (uint8_t b : std::initializer_list<uint8_t>{0xBE, 0xDE, 0x00, 0x01, 1, 2, 3, 4, 'x', 'y'}) bytes.push_back(b);
    PacketRtp p(bytes.data(), static_cast<int>(bytes.size()));
    // parse reports only the fixed header; the extension is skipped through extensionSize, not
    // counted in the return value.
    ASSERT_EQ(p.parse(), 12);
    EXPECT_TRUE(p.extension);
    EXPECT_EQ(p.extensionProfile, 0xBEDE);
    EXPECT_EQ(p.extensionSize, 8);
    EXPECT_EQ(p.getPayloadLength(), 2);
    EXPECT_EQ(p.getPayload(), bytes.data() + 20);

    // The length word announces more than the packet holds.
    bytes[15] = 5;
    // The length word now says 5 words: 4 + 20 = 24 extension bytes against the 10 after byte 12,
    // which is malformed rather than short; the cut at 14 bytes below leaves 2 of the extension
    // header's 4 bytes and is a short buffer instead.
    EXPECT_EQ(PacketRtp(bytes.data(), static_cast<int>(bytes.size())).parseHeader(), Packet::ERR_MALFORMED);
    // No room for the extension header itself.
    EXPECT_EQ(PacketRtp(bytes.data(), 14).parseHeader(), Packet::ERR_BUF_TOO_SMALL);
}

TEST(PacketRtp, PaddingStaysInThePayload) {
    // 0xA0 is version 2 with the padding bit; the last byte, 3, is the padding count, yet
    // getPayloadLength is 5, the two payload bytes plus all three padding bytes.
    std::vector<uint8_t> bytes = rtpHeader(0xA0, 8);
    for (uint8_t b : std::initializer_list<uint8_t>{'p', 'q', 0, 0, 3}) bytes.push_back(b);
    PacketRtp p(bytes.data(), static_cast<int>(bytes.size()));
    ASSERT_EQ(p.parse(), 12);
    EXPECT_TRUE(p.padding);
    EXPECT_EQ(p.paddingLength, 3);
    EXPECT_EQ(p.getPayloadLength(), 5);

    std::vector<uint8_t> out(17, 0);
    // writeHeader sets the padding bit itself, so byte 0 becomes 0xA0, and puts paddingLength into
    // the buffer's last byte, index 16 of 17; its return is still the 12 header bytes.
    PacketRtp w(out.data(), 17);
    w.payloadType = 8;
    w.padding = true;
    w.paddingLength = 3;
    ASSERT_EQ(w.writeHeader(), 12);
    EXPECT_EQ(out[0], 0xA0);
    EXPECT_EQ(out[16], 3);
}

// Each static payload type must map to its fixed rate; -1 marks types with no fixed rate here,
// including the dynamic 96 and 127 and a negative input.
TEST(PacketRtp, ClockRatesOfStaticPayloadTypes) {
    const struct {
        int pt;
        int rate;
    } rates[] = {{0, 8000},   {1, 8000},   {2, 8000},   {5, 8000},   {6, 16000},  {7, 8000},
                 {10, 44100}, {11, 44100}, {12, 8000},  {14, 90000}, {15, 8000},  {16, 11025},
                 {17, 22050}, {18, 8000},  {19, -1},    {24, -1},    {25, 90000}, {27, -1},
                 {28, 90000}, {29, -1},    {30, -1},    {31, 90000}, {34, 90000}, {35, -1},
                 {96, -1},    {127, -1},   {-1, -1}};
    // Streaming r.pt names the failing type in the message.
    for (const auto& r : rates) EXPECT_EQ(PacketRtp::getClockRate(r.pt), r.rate) << r.pt;
}

TEST(PacketRtp, PeeksAtUnparsedBytesWithinTheirLength) {
    // 0x80 | 34 sets the marker bit, which peekPayloadType must mask off to answer 34.
    std::vector<uint8_t> bytes = rtpHeader(0x80, 0x80 | 34);
    EXPECT_EQ(PacketRtp::peekPayloadType(bytes.data(), 12), 34);
    EXPECT_EQ(PacketRtp::peekSequenceNumber(bytes.data(), 12), 0x1234);
    EXPECT_EQ(PacketRtp::peekTimestamp(bytes.data(), 12), 0xDEADBEEF);
    EXPECT_EQ(PacketRtp::peekSsrc(bytes.data(), 12), 0x01020304);
    // Each length ends one byte before its field's last byte (payload type needs 2, sequence
    // number 4, timestamp 8, SSRC 12), so each peek answers -1.
    EXPECT_EQ(PacketRtp::peekPayloadType(bytes.data(), 1), -1);
    EXPECT_EQ(PacketRtp::peekSequenceNumber(bytes.data(), 3), -1);
    EXPECT_EQ(PacketRtp::peekTimestamp(bytes.data(), 7), -1);
    EXPECT_EQ(PacketRtp::peekSsrc(bytes.data(), 11), -1);
}
