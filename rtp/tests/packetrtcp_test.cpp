/*
 * Round-trips each RTCP packet class (SR, RR, SDES, BYE, the NACK, FIR, TMMBR and PLI feedback,
 * the RTPs APP) and the compound writer. Each test builds a packet over a byte buffer, sets
 * fields, calls writeHeader, and checks the returned size and exact bytes. A second object over
 * the written bytes then checks parse or parseHeader. The tests then corrupt single header bytes
 * and shorten the length to pin down which error code comes back, including the order in which
 * malformed, too-many-entries and too-small are checked.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "rtp/PacketAppRTPs.h"
#include "rtp/PacketRtcpBYE.h"
#include "rtp/PacketRtcpFB.h"
#include "rtp/PacketRtcpRR.h"
#include "rtp/PacketRtcpSDES.h"
#include "rtp/RtcpCompound.h"
#include "rtp/tests/support/RtcpSamples.h"

namespace {
using Bytes = std::vector<uint8_t>;

Bytes bytes(std::initializer_list<uint8_t> b) { return Bytes(b); }

// Wraps the shared sample block. The SR test shows its fraction 64, cumulative loss 0xABCDEF and
// LSR 0x11223344.
RtcpReportBlock block(uint32_t ssrc) { return sampleReportBlock(ssrc); }
}  // namespace

TEST(PacketRtcp, SenderReportRoundTrip) {
    uint8_t buf[256] = {};
    PacketRtcpSR sr(buf, sizeof buf);
    EXPECT_EQ(sr.getType(), Packet::TYPE_RTCP_SR);
    // An empty SR is 28 bytes, so its length field is 28 / 4 - 1 = 6. One 24-byte report block
    // makes 52.
    EXPECT_EQ(sr.rtcpLength, 6);
    sr.senderSsrc = 0xCAFEBABE;
    sr.ntpTimestamp = 0xE1234567'89ABCDEFull;
    sr.rtpTimestamp = 160;
    sr.packetCount = 3;
    sr.octetCount = 480;
    ASSERT_TRUE(sr.addReportBlock(block(0x5555)));
    const int n = sr.writeHeader();
    ASSERT_EQ(n, 52);
    EXPECT_EQ(sr.getDeclaredSize(), 52);
    // 0x81 is version 2 with one report block, and 200 is the SR type.
    EXPECT_EQ(buf[0], 0x81);
    EXPECT_EQ(buf[1], 200);
    // Cumulative loss in the low 24 bits behind the fraction.
    EXPECT_EQ(std::memcmp(buf + 32, "\x40\xAB\xCD\xEF", 4), 0);

    PacketRtcpSR in(buf, n);
    ASSERT_EQ(in.parse(), 52);
    EXPECT_TRUE(in.isValid());
    EXPECT_EQ(in.senderSsrc, 0xCAFEBABEu);
    EXPECT_EQ(in.ntpTimestamp, 0xE1234567'89ABCDEFull);
    EXPECT_EQ(in.octetCount, 480u);
    ASSERT_EQ(in.getReportCount(), 1);
    const RtcpReportBlock b = in.getReportBlock(0);
    EXPECT_EQ(b.ssrc, 0x5555u);
    EXPECT_EQ(b.fractionLost, 64);
    EXPECT_EQ(b.cumulativeLost, 0xABCDEFu);
    EXPECT_EQ(b.lsr, 0x11223344u);
    // Out-of-range indexes, above or below, give an all-zero block.
    EXPECT_EQ(in.getReportBlock(1).ssrc, 0u);
    EXPECT_EQ(in.getReportBlock(-1).ssrc, 0u);
}

TEST(PacketRtcp, ReceiverReportLimitsExtensionAndErrors) {
    uint8_t buf[1024] = {};
    PacketRtcpRR rr(buf, sizeof buf);
    // An empty RR is 8 bytes, length field 1. The five-bit count caps blocks at 31, so the 32nd is
    // refused.
    EXPECT_EQ(rr.rtcpLength, 1);
    for (int i = 0; i < 31; ++i) ASSERT_TRUE(rr.addReportBlock(block(i)));
    EXPECT_FALSE(rr.addReportBlock(block(99)));
    EXPECT_EQ(rr.rtcpLength, 1 + 31 * 6);
    const uint8_t ext[] = {1, 2, 3, 4, 5, 6, 7};
    // Seven extension bytes are cut to one whole word, adding 1 to the length field.
    rr.setExtension(ext, 7);  // cut to one word
    EXPECT_EQ(rr.getExtension().size(), 4u);
    EXPECT_EQ(rr.rtcpLength, 2 + 31 * 6);
    const int n = rr.writeHeader();
    ASSERT_EQ(n, rr.getDeclaredSize());

    PacketRtcpRR in(buf, n);
    ASSERT_EQ(in.parse(), n);
    EXPECT_EQ(in.getReportCount(), 31);
    EXPECT_EQ(in.getExtension(), Bytes({1, 2, 3, 4}));
    rr.setExtension(nullptr, 0);
    EXPECT_EQ(rr.rtcpLength, 1 + 31 * 6);

    // Two blocks announced, one present: -2 with the count cut.
    PacketRtcpRR cut(buf, 8 + 24 + 10);
    buf[0] = 0x82;
    EXPECT_EQ(cut.parseHeader(), Packet::ERR_MALFORMED);
    EXPECT_EQ(cut.getReportCount(), 1);
    // Both limits are one byte short of the fixed header: 8 for RR, 28 for SR.
    EXPECT_EQ(PacketRtcpRR(buf, 7).parseHeader(), Packet::ERR_BUF_TOO_SMALL);
    EXPECT_EQ(PacketRtcpSR(buf, 27).parseHeader(), Packet::ERR_BUF_TOO_SMALL);

    // Not writable: wrong type, or a length that does not cover the
    // declared size; too little capacity.
    uint8_t small[16] = {};
    PacketRtcpRR wrongType(small, sizeof small);
    wrongType.packetType = 200;
    EXPECT_EQ(wrongType.writeHeader(), Packet::ERR_INVALID);
    PacketRtcpRR noRoom(small, sizeof small);
    noRoom.addReportBlock(block(1));
    noRoom.length = 100;
    // A length of 100 is more than the 16-byte buffer, so nothing is written.
    EXPECT_EQ(noRoom.writeHeader(), Packet::ERR_BUF_TOO_SMALL);
}

TEST(PacketRtcp, SdesChunkLayoutAndLimits) {
    SDESChunk chunk(0x01020304);
    chunk.addItem(SDESChunk::TYPE_CNAME, "ab");
    chunk.addEnd();
    // SSRC 4 + CNAME type and length 2 + "ab" 2 + end 1 = 9 bytes, padded to 12.
    EXPECT_EQ(chunk.getSize(), 12);
    uint8_t buf[64];
    std::memset(buf, 0xEE, sizeof buf);
    PacketRtcpSDES sdes(buf, sizeof buf);
    ASSERT_TRUE(sdes.addChunk(chunk));
    EXPECT_EQ(sdes.rtcpLength, 3);
    ASSERT_EQ(sdes.writeHeader(), 16);
    // The 0xEE fill shows the end byte and padding written as zeros. 0x81 is one chunk, 202 the
    // SDES type, and length 3 is 16 / 4 - 1.
    EXPECT_EQ(Bytes(buf, buf + 16), bytes({0x81, 202, 0, 3, 1, 2, 3, 4, 1, 2, 'a', 'b', 0, 0, 0, 0}));

    // Incoming chunks: SSRC and one word each.
    PacketRtcpSDES in(buf, 16);
    ASSERT_EQ(in.parse(), 12);
    ASSERT_EQ(in.getChunkCount(), 1);
    EXPECT_EQ(in.getChunk(0)->ssrc, 0x01020304u);
    // A count of 2 with bytes for only one chunk is malformed. The count is cut to the one chunk
    // read.
    buf[0] = 0x82;  // a second chunk that is not there
    PacketRtcpSDES cut(buf, 16);
    EXPECT_EQ(cut.parseHeader(), Packet::ERR_MALFORMED);
    EXPECT_EQ(cut.getChunkCount(), 1);
    buf[0] = 0x80;
    // A count of 0 parses as just the 4-byte header.
    EXPECT_EQ(PacketRtcpSDES(buf, 16).parseHeader(), 4);

    SDESChunk full(1);
    for (int i = 0; i < 10; ++i) EXPECT_TRUE(full.addItem(SDESChunk::TYPE_CNAME, "x"));
    // After ten CNAME items of 3 bytes each the chunk refuses the end marker.
    EXPECT_FALSE(full.addEnd());
    PacketRtcpSDES many(buf, sizeof buf);
    for (int i = 0; i < 31; ++i) ASSERT_TRUE(many.addChunk(SDESChunk(i)));
    EXPECT_FALSE(many.addChunk(SDESChunk(31)));
    // An empty chunk is 8 bytes, so 31 need 248 plus the 4-byte header, far beyond the 64-byte
    // buffer.
    many.length = 31 * 8 + 4;
    EXPECT_EQ(many.writeHeader(), Packet::ERR_BUF_TOO_SMALL);  // 31 x 8 bytes do not fit 64
}

TEST(PacketRtcp, ByeReasonPaddingAndErrors) {
    uint8_t buf[64];
    std::memset(buf, 0xEE, sizeof buf);
    PacketRtcpBYE bye(buf, sizeof buf);
    EXPECT_EQ(bye.getType(), Packet::TYPE_RTCP);
    ASSERT_TRUE(bye.addSource(0x0A0B0C0D));
    bye.setReason("bye!");
    // setReason recomputes the length each time. "bye!" is 1 + 4 = 5 bytes, padded to two words.
    // "ok" is 3 bytes, one word, for 8 + 4 = 12 in all.
    EXPECT_EQ(bye.rtcpLength, 1 + 2);
    bye.setReason("ok");
    EXPECT_EQ(bye.rtcpLength, 1 + 1);
    ASSERT_EQ(bye.writeHeader(), 12);
    EXPECT_EQ(Bytes(buf, buf + 12), bytes({0x81, 203, 0, 2, 0x0A, 0x0B, 0x0C, 0x0D, 2, 'o', 'k', 0}));

    PacketRtcpBYE in(buf, 12);
    ASSERT_EQ(in.parse(), 12);
    EXPECT_EQ(in.getSource(0), 0x0A0B0C0Du);
    EXPECT_EQ(in.getReason(), "ok");

    // A reason length byte of 200 in a 12-byte packet; a length field that
    // disagrees with sources and reason; a source list past the end.
    buf[8] = 200;
    EXPECT_EQ(PacketRtcpBYE(buf, 12).parseHeader(), Packet::ERR_BUF_TOO_SMALL);
    buf[8] = 2;
    // Length field 3 declares 16 bytes, but one source and "ok" fill only 12.
    buf[3] = 3;
    EXPECT_EQ(PacketRtcpBYE(buf, 16).parseHeader(), Packet::ERR_MALFORMED);
    // Five sources need 4 + 20 bytes, more than 12.
    buf[0] = 0x85;
    EXPECT_EQ(PacketRtcpBYE(buf, 12).parseHeader(), Packet::ERR_BUF_TOO_SMALL);

    PacketRtcpBYE many(buf, sizeof buf);
    for (int i = 0; i < 31; ++i) ASSERT_TRUE(many.addSource(i));
    // The five-bit count caps sources at 31.
    EXPECT_FALSE(many.addSource(31));
}

TEST(PacketRtcp, NackAddRangeFollowsTheBitmaskRule) {
    uint8_t buf[512] = {};
    PacketRtcpFB_NACK a(buf, sizeof buf);
    // PID 10 with BLP bits 0 and 1 for 11 and 12 gives 0x0003. addRange returns the last number it
    // placed.
    EXPECT_EQ(a.addRange(10, 12), 12);
    ASSERT_EQ(a.getEntryCount(), 1);
    EXPECT_EQ(a.getPid(0), 10);
    EXPECT_EQ(a.getBlp(0), 0x0003);
    // 14 is 10 + 1 + 3, so it sets bit 3: 0x0003 | 0x0008 = 0x000B.
    EXPECT_EQ(a.addRange(14, 14), 14);  // bit 3 of the same entry
    EXPECT_EQ(a.getEntryCount(), 1);
    EXPECT_EQ(a.getBlp(0), 0x000B);
    // Header 4 + two SSRCs 8 + one entry 4 = 16 bytes, length field 3.
    EXPECT_EQ(a.rtcpLength, 3);
    // The whole sequence space: placed up to the 32-entry cap, 31 new
    // entries of 17 numbers from 5 on.
    EXPECT_EQ(a.addRange(5, 4), 5 + 31 * 17 - 1);
    EXPECT_EQ(a.getEntryCount(), 32);
    // Getters past the entries return 0xFFFF.
    EXPECT_EQ(a.getPid(99), 0xFFFF);
    EXPECT_EQ(a.getBlp(-1), 0xFFFF);

    const struct {
        uint16_t first, last;
        int result, entries, pid0, blp0, pid1, blp1;
    } cases[] = {
        {65535, 1, 1, 1, 65535, 0x0003, 0xFFFF, 0xFFFF},  // across the wrap
        {100, 100, 100, 1, 100, 0, 0xFFFF, 0xFFFF},
        {100, 116, 116, 1, 100, 0xFFFF, 0xFFFF, 0xFFFF},  // PID and 16 following
        {100, 117, 117, 2, 100, 0xFFFF, 117, 0},
    };
    for (const auto& c : cases) {
        PacketRtcpFB_NACK n(buf, sizeof buf);
        EXPECT_EQ(n.addRange(c.first, c.last), c.result) << c.first;
        EXPECT_EQ(n.getEntryCount(), c.entries) << c.first;
        EXPECT_EQ(n.getPid(0), c.pid0) << c.first;
        EXPECT_EQ(n.getBlp(0), c.blp0) << c.first;
        EXPECT_EQ(n.getPid(1), c.pid1) << c.first;
        EXPECT_EQ(n.getBlp(1), c.blp1) << c.first;
    }

    // 32 entries are the cap: a range beyond them places nothing.
    PacketRtcpFB_NACK capped(buf, sizeof buf);
    // Ranges 100 apart cannot share an entry, so each makes one.
    for (int i = 0; i < 32; ++i) capped.addRange(static_cast<uint16_t>(1000 + 100 * i), static_cast<uint16_t>(1000 + 100 * i));
    EXPECT_EQ(capped.getEntryCount(), 32);
    // With 32 entries placed nothing more fits, and addRange returns -1.
    EXPECT_EQ(capped.addRange(9000, 9001), -1);
}

TEST(PacketRtcp, NackWireFormatAndParseOrder) {
    uint8_t buf[256] = {};
    PacketRtcpFB_NACK n(buf, sizeof buf);
    n.senderSsrc = 1;
    n.mediaSsrc = 2;
    n.addRange(10, 12);
    ASSERT_EQ(n.writeHeader(), 16);
    // 0x81 is format 1 and 205 the transport feedback type. One entry puts PID 10 and BLP 3 at
    // bytes 12 to 15.
    EXPECT_EQ(Bytes(buf, buf + 16), bytes({0x81, 205, 0, 3, 0, 0, 0, 1, 0, 0, 0, 2, 0, 10, 0, 3}));
    PacketRtcpFB_NACK in(buf, 16);
    ASSERT_EQ(in.parse(), 16);
    EXPECT_EQ(in.getPid(0), 10);
    EXPECT_EQ(in.getBlp(0), 3);

    const struct {
        uint16_t lengthField;
        int packetLength, result;
    } cases[] = {{2, 16, Packet::ERR_MALFORMED},
                 {35, 16, PacketRtcp::ERR_TOO_MANY_ENTRIES},
                 {34, 16, Packet::ERR_BUF_TOO_SMALL},
                 {3, 11, Packet::ERR_BUF_TOO_SMALL}};
    for (const auto& c : cases) {
        buf[2] = uint8_t(c.lengthField >> 8);
        buf[3] = uint8_t(c.lengthField);
        EXPECT_EQ(PacketRtcpFB_NACK(buf, c.packetLength).parseHeader(), c.result) << c.lengthField;
    }
}

TEST(PacketRtcp, FirEntriesAndParseOrder) {
    uint8_t buf[512] = {};
    PacketRtcpFB_FIR fir(buf, sizeof buf);
    fir.senderSsrc = 7;
    ASSERT_TRUE(fir.addEntry(0x1111, 5));
    ASSERT_TRUE(fir.addEntry(0x2222, 6));
    // Each entry is 8 bytes: SSRC, sequence byte, three zero bytes. 12 + 16 = 28 bytes, length
    // field 6.
    EXPECT_EQ(fir.rtcpLength, 6);
    ASSERT_EQ(fir.writeHeader(), 28);
    EXPECT_EQ(Bytes(buf + 20, buf + 28), bytes({0, 0, 0x22, 0x22, 6, 0, 0, 0}));
    // 0x84 is format 4, and 206 the payload feedback type.
    EXPECT_EQ(buf[0], 0x84);
    EXPECT_EQ(buf[1], 206);

    PacketRtcpFB_FIR in(buf, 28);
    ASSERT_EQ(in.parse(), 28);
    EXPECT_EQ(in.getSequenceNumber(0), 5);
    EXPECT_EQ(in.getSequenceNumber(1), 6);
    // An index past the entries reads 255.
    EXPECT_EQ(in.getSequenceNumber(2), 255);
    EXPECT_EQ(in.getSsrc(1), 0x2222u);

    // Short first, then the odd length field, then too many entries.
    EXPECT_EQ(PacketRtcpFB_FIR(buf, 24).parseHeader(), Packet::ERR_BUF_TOO_SMALL);
    buf[3] = 5;
    // Length 5 is 24 bytes, leaving 12 entry bytes, not a multiple of 8.
    EXPECT_EQ(PacketRtcpFB_FIR(buf, 28).parseHeader(), Packet::ERR_MALFORMED);
    // Length 68 is 276 bytes, (276 - 12) / 8 = 33 entries, over the cap of 32.
    buf[3] = 68;
    EXPECT_EQ(PacketRtcpFB_FIR(buf, 512).parseHeader(), PacketRtcp::ERR_TOO_MANY_ENTRIES);

    PacketRtcpFB_FIR full(buf, sizeof buf);
    for (int i = 0; i < 32; ++i) ASSERT_TRUE(full.addEntry(i, 1));
    EXPECT_FALSE(full.addEntry(32, 1));
}

TEST(PacketRtcp, TmmbrMantissaExponentAndOverhead) {
    const struct {
        uint64_t bitrate;
        int exponent, mantissa;
        int64_t readBack;
    } cases[] = {{131072, 1, 65536, 131072}, {131071, 0, 131071, 131071}, {1000001, 3, 125000, 1000000}};
    for (const auto& c : cases) {
        uint8_t buf[64] = {};
        PacketRtcpFB_TMMBR t(buf, sizeof buf);
        ASSERT_TRUE(t.addEntry(0xABCD, c.bitrate, 300));
        ASSERT_EQ(t.writeHeader(), 20);
        PacketRtcpFB_TMMBR in(buf, 20);
        ASSERT_EQ(in.parse(), 20);
        EXPECT_EQ(in.getExponent(0), c.exponent);
        EXPECT_EQ(in.getMantissa(0), c.mantissa);
        EXPECT_EQ(in.getBitrate(0), c.readBack);
        EXPECT_EQ(in.getOverhead(0), 300);
        EXPECT_EQ(in.getSsrc(0), 0xABCDu);
        EXPECT_EQ(in.getBitrate(1), -1);
        EXPECT_EQ(in.getOverhead(1), -1);
    }
    uint8_t buf[64] = {0x83, 205, 0, 5};
    // Length 5 leaves 12 entry bytes, not a multiple of 8. Length 68 gives 33 entries, and length
    // 4 needs 20 bytes, more than the 16 given.
    EXPECT_EQ(PacketRtcpFB_TMMBR(buf, 64).parseHeader(), Packet::ERR_MALFORMED);
    buf[3] = 68;
    EXPECT_EQ(PacketRtcpFB_TMMBR(buf, 64).parseHeader(), PacketRtcp::ERR_TOO_MANY_ENTRIES);
    buf[3] = 4;
    EXPECT_EQ(PacketRtcpFB_TMMBR(buf, 16).parseHeader(), Packet::ERR_BUF_TOO_SMALL);
    // The largest exponent a peer can send does not overflow.
    buf[16] = 0xFC;
    buf[17] = 0xFF;
    PacketRtcpFB_TMMBR big(buf, 20);
    ASSERT_EQ(big.parse(), 20);
    EXPECT_EQ(big.getExponent(0), 63);
    EXPECT_GT(big.getBitrate(0), 0);
}

TEST(PacketRtcp, PliWithExtraFci) {
    uint8_t buf[32] = {};
    PacketRtcpFB_PLI pli(buf, sizeof buf);
    EXPECT_EQ(pli.getType(), Packet::TYPE_RTCP_FB_PLI);
    const uint8_t extra[] = {9, 8, 7, 6, 5};
    // Five extra bytes are cut to one word, making 16 bytes and length field 3.
    pli.setExtra(extra, 5);
    EXPECT_EQ(pli.rtcpLength, 3);
    ASSERT_EQ(pli.writeHeader(), 16);
    EXPECT_EQ(Bytes(buf, buf + 4), bytes({0x81, 206, 0, 3}));
    EXPECT_EQ(Bytes(buf + 12, buf + 16), bytes({9, 8, 7, 6}));
    PacketRtcpFB_PLI in(buf, 16);
    EXPECT_EQ(in.parse(), 12);
    // Eleven bytes are short of the 12-byte PLI header.
    EXPECT_EQ(PacketRtcpFB_PLI(buf, 11).parseHeader(), Packet::ERR_BUF_TOO_SMALL);
    pli.setExtra(nullptr, 0);
    // Clearing the extra returns to the bare 12-byte PLI, length field 2.
    EXPECT_EQ(pli.rtcpLength, 2);
}

TEST(PacketRtcp, AppRtpsCarriesItsCodeAndSubtype) {
    uint8_t buf[20] = {};
    PacketAppRTPs app(buf, sizeof buf);
    app.ident = 42;
    ASSERT_EQ(app.writeHeader(), 16);
    // ident 42 occupies bytes 4 to 7, the name RTPs bytes 8 to 11, and the subtype 1 bytes 12 to
    // 15.
    EXPECT_EQ(Bytes(buf, buf + 16), bytes({0x7F, 'A', 'P', 'P', 0, 0, 0, 42, 'R', 'T', 'P', 's', 0, 0, 0, 1}));
    PacketAppRTPs in(buf, 16);
    ASSERT_EQ(in.parse(), 16);
    EXPECT_TRUE(in.isValid());
    EXPECT_EQ(in.getType(), Packet::TYPE_APP);
    // Changing the name's last letter still parses to 16 bytes but makes the packet invalid.
    buf[11] = 'S';
    ASSERT_EQ(in.parse(), 16);
    EXPECT_FALSE(in.isValid());
}

TEST(RtcpCompound, ReportAndFeedbackPrefixForms) {
    uint8_t buf[256] = {};
    PacketRtcpRR rr(buf, sizeof buf);
    rr.senderSsrc = 0x10;
    rr.addReportBlock(block(0x20));
    const std::string reason = "Close RTP session";
    const int n = RtcpCompound::writeReport(rr, 0x10, "me@host", &reason);
    // RR 32, SDES 4 + 4 + 2 + 7 + 1 = 18 -> 20, BYE 8 + 20.
    ASSERT_EQ(n, 32 + 20 + 28);
    EXPECT_EQ(buf[33], 202);
    EXPECT_EQ(buf[53], 203);
    PacketRtcpBYE bye(buf + 52, 28);
    ASSERT_EQ(bye.parse(), 28);
    EXPECT_EQ(bye.getReason(), reason);

    // The two flags select 0, 8 or 20 bytes of prefix. A capacity of 10 is less than the 20
    // needed, so writeFeedbackPrefix reports too small.
    EXPECT_EQ(RtcpCompound::writeFeedbackPrefix(buf, sizeof buf, 1, "c", true, false), 0);
    EXPECT_EQ(RtcpCompound::writeFeedbackPrefix(buf, sizeof buf, 1, "c", true, true), 8);
    EXPECT_EQ(RtcpCompound::writeFeedbackPrefix(buf, sizeof buf, 1, "c", false, false), 8 + 12);
    EXPECT_EQ(RtcpCompound::writeFeedbackPrefix(buf, 10, 1, "c", false, false), Packet::ERR_BUF_TOO_SMALL);
}
