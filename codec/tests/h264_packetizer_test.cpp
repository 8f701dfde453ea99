// Encoded pictures to RTP packets: single NAL units, FU-A, markers, numbering.
#include <gtest/gtest.h>

#include "base/core/UniRef.h"
#include "codec/h264/H264RtpPacketizer.h"
#include "support/packet_sink.h"

using namespace h264_test;
using Bytes = std::vector<uint8_t>;

namespace {

// A unit of the given type and total length (header byte included) whose
// body holds no start code.
Bytes unit(int type, int length) {
    // Filling with 0x5A keeps start codes out of the body. The header 0x60 | type sets nal_ref_idc
    // to 3, so type 5 gives 0x65 and type 7 gives 0x67.
    Bytes u(length, 0x5A);
    u[0] = uint8_t(0x60 | type);
    return u;
}

// Each unit is preceded by a four-byte start code.
Bytes picture(std::initializer_list<Bytes> units) {
    Bytes out;
    for (const Bytes& u : units) {
        out.insert(out.end(), {0, 0, 0, 1});
        out.insert(out.end(), u.begin(), u.end());
    }
    return out;
}

}  // namespace

TEST(H264RtpPacketizerTest, PicturesToPackets) {
    struct Case {
        const char* name;
        Bytes picture;
        int packets;
        std::vector<bool> markers;
        std::vector<int> firstBytes;  // byte 12 of each packet
    } cases[] = {
        {"parameter sets and a short slice",
         picture({unit(7, 10), unit(8, 4), unit(5, 500)}),
         3,
         {false, false, true},
         {0x67, 0x68, 0x65}},
        {"a long slice as FU-A",
         picture({unit(5, 3000)}),
         3,
         {false, false, true},
         {0x7C, 0x7C, 0x7C}},
        {"ending in SEI", picture({unit(1, 200), unit(6, 20)}), 2, {false, false}, {0x61, 0x66}},
        {"delimiters dropped", picture({unit(9, 2), unit(1, 100), unit(9, 2)}), 1, {false}, {0x61}},
        {"one slice", picture({unit(1, 1233)}), 1, {true}, {0x61}},
    };
    // In these cases the marker is set only where the picture's last unit is a slice; a trailing
    // SEI or delimiter leaves it clear. 0x7C is an FU-A indicator: NRI bits 0x60 with type 28.
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        UniRef<PacketSink> sink(new PacketSink());
        H264RtpPacketizer p(sink.get(), 1250);
        EXPECT_EQ(p.getMaxRtpPacketLength(), 1266);
        p.packetize(c.picture.data(), int(c.picture.size()), 0x01020304);
        const auto packets = sink->packets();
        ASSERT_EQ(int(packets.size()), c.packets);
        for (size_t i = 0; i < packets.size(); ++i) {
            const Bytes& pk = packets[i];
            // 0x80 is RTP version 2 with no padding, extension or CSRCs; the payload type is left
            // at 0.
            EXPECT_EQ(pk[0], 0x80);
            EXPECT_EQ(pk[1] & 0x7F, 0);
            EXPECT_EQ(seqOf(pk), i);
            EXPECT_EQ(timestampOf(pk), 0x01020304u);
            // Bytes 8 to 11, the SSRC, stay zero.
            EXPECT_EQ(Bytes(pk.begin() + 8, pk.begin() + 12), Bytes(4, 0));
            EXPECT_LE(int(pk.size()), 1266);
            EXPECT_EQ(markerOf(pk), c.markers[i]) << i;
            EXPECT_EQ(pk[12], c.firstBytes[i]) << i;
        }
    }
}

TEST(H264RtpPacketizerTest, FragmentsRebuildTheUnit) {
    UniRef<PacketSink> sink(new PacketSink());
    H264RtpPacketizer p(sink.get(), 1250);
    Bytes slice = unit(5, 3000);
    // OR with 1 makes every body byte odd and non-zero, so no start code can appear and every
    // fragment boundary can be checked.
    for (size_t i = 1; i < slice.size(); ++i) slice[i] = uint8_t(i * 7 + 1) | 1;
    const Bytes pic = picture({slice});
    p.packetize(pic.data(), int(pic.size()), 90);
    const auto packets = sink->packets();
    ASSERT_EQ(packets.size(), 3u);
    // The header is rebuilt from the FU indicator's top three bits and the FU header's type: 0x7C
    // & 0xE0 = 0x60, plus type 5, gives 0x65.
    Bytes rebuilt = {uint8_t((packets[0][12] & 0xE0) | (packets[0][13] & 0x1F))};
    for (size_t i = 0; i < packets.size(); ++i) {
        // The start bit is set on the first fragment only and the end bit on the last only.
        EXPECT_EQ(packets[i][13] & 0x80, i == 0 ? 0x80 : 0);
        EXPECT_EQ(packets[i][13] & 0x40, i == 2 ? 0x40 : 0);
        // Each fragment's payload starts after the 12-byte RTP header and the two FU bytes.
        rebuilt.insert(rebuilt.end(), packets[i].begin() + 14, packets[i].end());
    }
    EXPECT_EQ(rebuilt.size(), slice.size());
    EXPECT_TRUE(std::equal(rebuilt.begin() + 1, rebuilt.end(), slice.begin() + 1));
}

TEST(H264RtpPacketizerTest, SequenceRunsOnAcrossPicturesAndWraps) {
    UniRef<PacketSink> sink(new PacketSink());
    H264RtpPacketizer p(sink.get(), 1250);
    const Bytes pic = picture({unit(1, 100), unit(1, 100)});
    // Two packets per picture over 32769 pictures give 65538 packets. The 16-bit sequence
    // therefore wraps once and ends at 1, leaving 2 as the next number.
    for (int i = 0; i < 32769; ++i) p.packetize(pic.data(), int(pic.size()), uint32_t(i) * 6000);
    const auto packets = sink->packets();
    ASSERT_EQ(packets.size(), 65538u);
    for (size_t i = 0; i < packets.size(); ++i) ASSERT_EQ(seqOf(packets[i]), uint16_t(i));
    EXPECT_EQ(p.getSequenceNumber(), 2);
}
