// The KX control packets, the parity packet and the video format request
// message: parsing, writing and validity.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "rtp/PacketRtcpAPP.h"
#include "rtp/PacketRtcpFB_VAVA.h"
#include "rtp/PacketRtp_FEC.h"

using Bytes = std::vector<uint8_t>;

// Each case writes a 12-byte APP header over 0xEE bytes, so the name field at bytes 8 to 11 is
// seen written in full. Short names are zero-filled and long ones cut to four. Bytes of 0x80 and
// above become zero in place, which keeps Z in the fourth position.
TEST(KxPackets, AppNameIsZeroFilledAndHighCharactersAreDropped) {
    struct Case {
        const char* name;
        uint8_t expect[4];
    } cases[] = {
        {"KX", {'K', 'X', 0, 0}},
        {"ABCD", {'A', 'B', 'C', 'D'}},
        {"ABCDEF", {'A', 'B', 'C', 'D'}},
        {"A\xC3\xA9Z", {'A', 0, 0, 'Z'}},
        {"", {0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        Bytes b(12, 0xEE);
        PacketRtcpAPP app(b.data(), 12);
        app.subtype = 5;
        app.ssrc = 0x01020304;
        app.name = c.name;
        ASSERT_EQ(app.writeHeader(), 12) << c.name;
        // 0x85 is version 2 with subtype 5 in the count bits. 204 is the APP type, and the length
        // field 2 is 12 / 4 - 1.
        EXPECT_EQ(b[0], 0x85);
        EXPECT_EQ(b[1], 204);
        EXPECT_EQ(b[3], 2);
        EXPECT_EQ(std::memcmp(b.data() + 8, c.expect, 4), 0) << c.name;
        PacketRtcpAPP back(b.data(), 12);
        ASSERT_EQ(back.parseHeader(), 12);
        EXPECT_EQ(back.subtype, 5);
        EXPECT_EQ(back.ssrc, 0x01020304u);
        EXPECT_TRUE(back.isValid());
        EXPECT_EQ(back.getPayloadLength(), 0);
    }
    Bytes shortApp(11);
    // Eleven bytes are short of the 12-byte APP header, so parseHeader gives -3.
    EXPECT_EQ(PacketRtcpAPP(shortApp.data(), 11).parseHeader(), -3);
}

TEST(KxPackets, KxHeaderFieldsAndRequestTypeRange) {
    Bytes b(20);
    PacketRtcpAPP_KX kx(b.data(), 20);
    // A fresh KX header has no request type, so isValid is false before one is set.
    EXPECT_FALSE(kx.isValid());  // request type unset
    kx.requestType = 7;
    kx.transactionId = 0xBEEF;
    kx.ackRequested = true;
    kx.ssrc = 9;
    ASSERT_EQ(kx.writeHeader(), 20);
    // Twenty bytes give a length field of 20 / 4 - 1 = 4.
    EXPECT_EQ(b[3], 4);
    EXPECT_EQ(b[12], 0x28);  // version 1, acknowledgement requested
    EXPECT_EQ(std::memcmp(b.data() + 8, "KX\0\0", 4), 0);
    // The request type sits big-endian at bytes 14 and 15. parseHeader accepts any value, while
    // isValid accepts only 0 to 20. The other fields read back the same each time.
    for (auto [type, valid] : std::vector<std::pair<int, bool>>{{0, true}, {20, true}, {21, false}, {0xFFFF, false}}) {
        b[14] = static_cast<uint8_t>(type >> 8);
        b[15] = static_cast<uint8_t>(type);
        PacketRtcpAPP_KX p(b.data(), 20);
        ASSERT_EQ(p.parseHeader(), 20);
        EXPECT_EQ(p.isValid(), valid) << type;
        EXPECT_EQ(p.transactionId, 0xBEEF);
        EXPECT_TRUE(p.ackRequested);
        EXPECT_FALSE(p.response);
        EXPECT_EQ(p.version, 1);
    }
    // One byte short of the 20-byte header gives -3.
    EXPECT_EQ(PacketRtcpAPP_KX(b.data(), 19).parseHeader(), -3);
}

TEST(KxPackets, FecCommandsLengthsAndHelloValidity) {
    Bytes b(28);
    // The hello is 28 bytes (length field 6). Byte 23 carries its data length 3, and bytes 24 to
    // 26 carry the data.
    PacketRtcpAPP_KX_FEC hello(b.data(), 28);
    hello.setCommand(PacketRtcpAPP_KX_FEC::FEC_HELLO);
    hello.transactionId = 3;
    ASSERT_EQ(hello.writeHeader(), 28);
    EXPECT_EQ(b[3], 6);
    EXPECT_EQ(b[23], 3);
    EXPECT_EQ(b[24], 1);
    EXPECT_EQ(b[25], 29);
    EXPECT_EQ(b[26], 10);
    struct Case {
        int offset, value;
        bool valid;
    } cases[] = {{24, 1, true}, {24, 2, false}, {25, 0xFF, true} /* top bit not part of the type */,
                 {26, 255, true}, {26, 0, true}, {23, 4, false} /* data length */};
    // Each case changes one byte of the written hello. Parsing still succeeds, so only isValid
    // tells the cases apart.
    for (const Case& c : cases) {
        Bytes m = b;
        m[static_cast<size_t>(c.offset)] = static_cast<uint8_t>(c.value);
        PacketRtcpAPP_KX_FEC p(m.data(), 28);
        ASSERT_EQ(p.parseHeader(), 28) << c.offset;
        EXPECT_EQ(p.isValid(), c.valid) << c.offset << "=" << c.value;
    }
    // A hello whose data length runs past the packet is refused.
    Bytes lying = b;
    lying[23] = 200;
    // A data length of 200 runs past the 28-byte packet, so parsing itself fails with -3.
    EXPECT_EQ(PacketRtcpAPP_KX_FEC(lying.data(), 28).parseHeader(), -3);

    Bytes s(24);
    PacketRtcpAPP_KX_FEC stop(s.data(), 24);
    stop.setCommand(PacketRtcpAPP_KX_FEC::FEC_STOP);
    // The stop carries no data: 24 bytes, length field 5.
    ASSERT_EQ(stop.writeHeader(), 24);
    EXPECT_EQ(s[3], 5);
    PacketRtcpAPP_KX_FEC back(s.data(), 24);
    ASSERT_EQ(back.parseHeader(), 24);
    EXPECT_TRUE(back.isValid());
    EXPECT_STREQ(PacketRtcpAPP_KX_FEC::getCommandName(back.command), "FEC_STOP");
    EXPECT_STREQ(PacketRtcpAPP_KX_FEC::getCommandName(9), "UNKNOWN");
    // Writing 9 at byte 21 gives a command the class does not know. It parses but is not valid.
    s[21] = 9;
    PacketRtcpAPP_KX_FEC unknown(s.data(), 24);
    ASSERT_EQ(unknown.parseHeader(), 24);
    EXPECT_FALSE(unknown.isValid());
}

TEST(KxPackets, LossRecoveryRequestNeedsACount) {
    Bytes b(28);
    PacketRtcpAPP_KX_LPRTX lp(b.data(), 28);
    lp.firstSequenceNumber = 65530;
    lp.count = 0;
    // A count of 0 is refused at write time with -1.
    EXPECT_EQ(lp.writeHeader(), -1);
    lp.count = 12;
    ASSERT_EQ(lp.writeHeader(), 28);
    PacketRtcpAPP_KX_LPRTX back(b.data(), 28);
    ASSERT_EQ(back.parseHeader(), 28);
    EXPECT_TRUE(back.isValid());
    // 65530 survives the round trip unchanged.
    EXPECT_EQ(back.firstSequenceNumber, 65530);
    EXPECT_EQ(back.count, 12);
    EXPECT_EQ(back.getPayloadLength(), 0);
    b[20] = 0x80;  // negative first number
    PacketRtcpAPP_KX_LPRTX negative(b.data(), 28);
    ASSERT_EQ(negative.parseHeader(), 28);
    EXPECT_FALSE(negative.isValid());
    // One byte short of 28 gives -3.
    EXPECT_EQ(PacketRtcpAPP_KX_LPRTX(b.data(), 27).parseHeader(), -3);
}

TEST(KxPackets, ParityHeaderRoundTrip) {
    Bytes b(40, 0);
    b[17] = 0xAB;  // mask bytes are the caller's
    PacketRtp_FEC f(b.data(), 40);
    f.version = 2;
    f.payloadType = 29;
    f.sequenceNumber = 77;
    f.timestamp = 1234;
    f.ssrc = 0xCAFE;
    f.snBase = 65535;
    f.lengthRecovery = 0x1234;
    f.ptRecovery = 0x7F;
    f.tsRecovery = 0xDEADBEEF;
    // 24 bytes: the 12-byte RTP header plus the 12-byte parity header.
    ASSERT_EQ(f.writeHeader(), 24);
    EXPECT_EQ(b[16], 0x7F);  // E written 0
    EXPECT_EQ(b[17], 0xAB);
    PacketRtp_FEC back(b.data(), 40);
    ASSERT_EQ(back.parseHeader(), 24);
    EXPECT_EQ(back.snBase, 65535);
    EXPECT_EQ(back.lengthRecovery, 0x1234);
    EXPECT_EQ(back.tsRecovery, 0xDEADBEEFu);
    // The untouched 0xAB at byte 17 and the zero bytes after it read back as mask 0xAB0000. The
    // payload is the 40 - 24 = 16 bytes left.
    EXPECT_EQ(back.mask, 0xAB0000u);
    EXPECT_EQ(back.getPayloadLength(), 16);
    EXPECT_TRUE(back.isValid());
    // X and CC of a parity header are recovery bits, not a header layout.
    b[0] = 0x9F;
    PacketRtp_FEC odd(b.data(), 24);
    EXPECT_EQ(odd.parseHeader(), 24);
    EXPECT_EQ(odd.getPayloadLength(), 0);
    EXPECT_EQ(PacketRtp_FEC(b.data(), 23).parseHeader(), -3);
}

// setKind fixes the length per kind: 40 bytes for a request, 24 for probe and response. Every kind
// is written as 0x8F (version 2, format 15), type 206, with DRVNVAVA at bytes 12 to 19.
TEST(VavaPacket, KindsLengthsAndValidity) {
    struct Case {
        int kind;
        int size;
    } cases[] = {{PacketRtcpFB_VAVA::KIND_REQUEST, 40}, {PacketRtcpFB_VAVA::KIND_PROBE, 24},
                 {PacketRtcpFB_VAVA::KIND_RESPONSE, 24}};
    for (const Case& c : cases) {
        Bytes b(40);
        PacketRtcpFB_VAVA v(b.data(), 40);
        v.senderSsrc = 1;
        v.mediaSsrc = 2;
        v.setKind(c.kind);
        EXPECT_EQ(v.length, c.size);
        v.payloadType = 97;
        v.sequenceNumber = 0xABCD;
        v.tFlag = 1;
        v.match = 0x5A;
        v.width = 1280;
        v.height = 720;
        v.frameRateNum = 30000;
        v.frameRateDen = 1001;
        ASSERT_EQ(v.writeHeader(), c.size);
        EXPECT_EQ(b[0], 0x8F);
        EXPECT_EQ(b[1], 206);
        EXPECT_EQ(std::memcmp(b.data() + 12, "DRVNVAVA", 8), 0);
        PacketRtcpFB_VAVA back(b.data(), c.size);
        ASSERT_EQ(back.parseHeader(), c.size);
        EXPECT_TRUE(back.isValid());
        EXPECT_EQ(back.kind, c.kind);
        EXPECT_EQ(back.payloadType, 97);
        EXPECT_EQ(back.sequenceNumber, 0xABCD);
        EXPECT_STREQ(PacketRtcpFB_VAVA::getKindName(back.kind),
                     c.kind == 0 ? "RESPONSE" : c.kind == 1 ? "REQUEST" : "PROBE");
        // match is checked only for a response, and the T flag and size fields only for a request.
        if (c.kind == PacketRtcpFB_VAVA::KIND_RESPONSE) {
            EXPECT_EQ(back.match, 0x5A);
        }
        if (c.kind == PacketRtcpFB_VAVA::KIND_REQUEST) {
            EXPECT_EQ(back.tFlag, 1);
            EXPECT_EQ(back.width, 1280u);
            EXPECT_EQ(back.frameRateDen, 1001u);
        }
    }
    EXPECT_STREQ(PacketRtcpFB_VAVA::getKindName(7), "UKNOWN");
    Bytes b(40);
    PacketRtcpFB_VAVA v(b.data(), 40);
    v.setKind(PacketRtcpFB_VAVA::KIND_REQUEST);
    v.payloadType = 96;
    EXPECT_EQ(v.writeHeader(), -1);  // T flag unset
    v.tFlag = 0;
    // 128 needs eight bits, so the payload type is refused.
    v.payloadType = 128;
    EXPECT_EQ(v.writeHeader(), -1);
    v.payloadType = 96;
    ASSERT_EQ(v.writeHeader(), 40);
    // A response bit pattern with the request length, and a wrong name.
    Bytes m = b;
    // Clearing the top bit of byte 20 gives the response pattern while the length stays 40, so
    // parsing gives -2. A changed name letter also gives -2.
    m[20] &= 0x7F;
    EXPECT_EQ(PacketRtcpFB_VAVA(m.data(), 40).parseHeader(), -2);
    m = b;
    m[19] = 'X';
    EXPECT_EQ(PacketRtcpFB_VAVA(m.data(), 40).parseHeader(), -2);
    EXPECT_EQ(PacketRtcpFB_VAVA(b.data(), 39).parseHeader(), -3);
}
