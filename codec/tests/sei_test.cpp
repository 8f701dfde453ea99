// SEI message codings and the engine's own conference-metadata message.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codec/h264/PacketSEI.h"

using Bytes = std::vector<uint8_t>;

TEST(PacketSEITest, HeaderCodingRoundTrips) {
    struct Case {
        int type, size;
        Bytes header;
    } cases[] = {
        {5, 20, {0x05, 0x14}},
        {0, 0, {0x00, 0x00}},
        {254, 254, {0xFE, 0xFE}},
        {255, 300, {0xFF, 0x00, 0xFF, 0x2D}},
        {600, 1, {0xFF, 0xFF, 0x5A, 0x01}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        Bytes buf(c.header.size() + c.size, 0xAB);
        PacketSEI w(buf.data(), int(buf.size()));
        w.payloadType = c.type;
        w.setPayloadLength(c.size);
        EXPECT_EQ(w.getHeaderLength(), int(c.header.size()));
        EXPECT_EQ(w.length, int(buf.size()));
        ASSERT_EQ(w.writeHeader(), int(c.header.size()));
        EXPECT_EQ(Bytes(buf.begin(), buf.begin() + c.header.size()), c.header);

        PacketSEI r(buf.data(), int(buf.size()));
        ASSERT_EQ(r.parse(), int(c.header.size()));
        EXPECT_EQ(r.payloadType, c.type);
        EXPECT_EQ(r.getPayloadLength(), c.size);
        EXPECT_EQ(r.getPayload(), buf.data() + c.header.size());
        EXPECT_TRUE(r.isValid());
        EXPECT_EQ(r.getType(), Packet::TYPE_SEI);
    }
}

TEST(PacketSEITest, CutOrShortBuffersAreRefused) {
    // Ends inside the type coding, inside the size coding, or is empty.
    const Bytes inputs[] = {{0xFF}, {0x05}, {0x05, 0xFF}, {}};
    for (const Bytes& in : inputs) {
        Bytes buf = in;
        PacketSEI p(buf.data(), int(buf.size()));
        EXPECT_EQ(p.parse(), Packet::ERR_BUF_TOO_SMALL) << in.size();
        EXPECT_FALSE(p.isValid());
    }
    // The header parses, but the payload runs past the buffer.
    Bytes buf = {0x05, 0x14, 1, 2, 3};
    PacketSEI p(buf.data(), int(buf.size()));
    EXPECT_EQ(p.parse(), 2);
    EXPECT_EQ(p.length, 22);
    EXPECT_FALSE(p.isValid());

    // A type without a size is not written; nor into a buffer too small.
    PacketSEI unset(buf.data(), int(buf.size()));
    EXPECT_EQ(unset.writeHeader(), Packet::ERR_INVALID);
    uint8_t one[1];
    PacketSEI small(one, 1);
    small.payloadType = 300;
    small.payloadSize = 0;
    EXPECT_EQ(small.writeHeader(), Packet::ERR_INVALID);
}

TEST(PacketSEITest, EndlessCodingDoesNotOverflow) {
    Bytes buf(1100000, 0xFF);
    PacketSEI p(buf.data(), int(buf.size()));
    EXPECT_EQ(p.parse(), Packet::ERR_MALFORMED);
}

namespace {

Bytes vorlixMessage(int size, uint32_t tag, const std::string& data) {
    Bytes m = {0x04, uint8_t(size), 0x59, 0x00, 0x51, 0x5A, uint8_t(tag >> 24), uint8_t(tag >> 16),
               uint8_t(tag >> 8), uint8_t(tag)};
    // Reserved first: GCC 12 at -O2 warns falsely about the insert below.
    m.reserve(m.size() + data.size());
    m.insert(m.end(), data.begin(), data.end());
    return m;
}

}  // namespace

TEST(PacketSEIVorlixTest, ConferenceMetadataText) {
    Bytes buf(PacketSEI_Vorlix::kMaxMessage, 0);
    const Bytes msg = vorlixMessage(13, 0x434F4E4A, "hello");
    std::copy(msg.begin(), msg.end(), buf.begin());
    PacketSEI_Vorlix p(buf.data(), int(buf.size()));
    ASSERT_EQ(p.parse(), 10);
    EXPECT_TRUE(p.isValid());
    EXPECT_EQ(p.getType(), Packet::TYPE_SEI_VORLIX);
    EXPECT_EQ(p.tag, PacketSEI_Vorlix::kTagConferenceMetadata);
    ASSERT_EQ(p.getPayloadLength(), 5);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(p.getPayload()), 5), "hello");
    EXPECT_EQ(p.payloadPosition, buf.data() + 10);
}

TEST(PacketSEIVorlixTest, PayloadSizesAroundThePrefix) {
    Bytes buf(PacketSEI_Vorlix::kMaxMessage, 0);
    // Size 8: the prefix alone, valid with empty data.
    Bytes msg = vorlixMessage(8, 0x01020304, "");
    std::copy(msg.begin(), msg.end(), buf.begin());
    PacketSEI_Vorlix eight(buf.data(), int(buf.size()));
    EXPECT_EQ(eight.parse(), 2 + 8);
    EXPECT_TRUE(eight.isValid());
    EXPECT_EQ(eight.getPayloadLength(), 0);
    EXPECT_EQ(eight.tag, 0x01020304u);

    // Size 7 still parses (the packet is 9 bytes long) but is not valid.
    buf[1] = 7;
    PacketSEI_Vorlix seven(buf.data(), int(buf.size()));
    EXPECT_EQ(seven.parse(), 2 + 8);
    EXPECT_EQ(seven.length, 9);
    EXPECT_FALSE(seven.isValid());

    // Shorter than 9 bytes: too small.
    buf[1] = 6;
    PacketSEI_Vorlix six(buf.data(), int(buf.size()));
    EXPECT_EQ(six.parse(), Packet::ERR_BUF_TOO_SMALL);

    // The identifier and tag are never read past the buffer.
    Bytes cut = {0x04, 0x07, 0x59, 0x00, 0x51, 0x5A, 0x43, 0x4F, 0x4E};
    PacketSEI_Vorlix c(cut.data(), int(cut.size()));
    EXPECT_EQ(c.parse(), Packet::ERR_BUF_TOO_SMALL);
}

TEST(PacketSEIVorlixTest, ForeignMessagesAreMalformed) {
    Bytes wrongId = vorlixMessage(13, 0x434F4E4A, "hello");
    wrongId[3] = 0x01;
    Bytes wrongType = vorlixMessage(13, 0x434F4E4A, "hello");
    wrongType[0] = 5;
    for (Bytes* b : {&wrongId, &wrongType}) {
        PacketSEI_Vorlix p(b->data(), int(b->size()));
        EXPECT_EQ(p.parse(), Packet::ERR_MALFORMED);
        // The tag is not taken, so the message never reads as metadata.
        EXPECT_EQ(p.tag, 0u);
        if (b == &wrongType) {
            EXPECT_FALSE(p.isValid());
        }
    }
}

TEST(PacketSEIVorlixTest, WrittenMessageReadsBack) {
    Bytes buf(64, 0);
    PacketSEI_Vorlix w(buf.data(), int(buf.size()));
    w.tag = PacketSEI_Vorlix::kTagConferenceMetadata;
    w.setPayloadLength(5);
    ASSERT_EQ(w.writeHeader(), 10);
    std::copy_n("hello", 5, w.getPayload());
    EXPECT_EQ(Bytes(buf.begin(), buf.begin() + 15), vorlixMessage(13, 0x434F4E4A, "hello"));

    // No room for the prefix behind the header.
    uint8_t small[6];
    PacketSEI_Vorlix s(small, int(sizeof small));
    s.setPayloadLength(0);
    EXPECT_EQ(s.writeHeader(), Packet::ERR_INVALID);
}
