/*
 * Checks the H.281 camera-control path: H281Handler turns a received data block into one
 * H281Message for its listener and one log line, typed messages can be built and serialized, and
 * H.224 extra-capability blocks are parsed, written back and printed. Messages copies the type,
 * length, text and octets of each delivered message into a Seen record, so every check runs after
 * the handler call has returned. The capability tests also cut a named block at every length, to
 * see each truncation rejected.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/tests/support/LogCapture.h"
#include "telephony/h224/H281ExtraCapabilities.h"
#include "telephony/h224/H281Handler.h"

namespace {

struct Seen {
    int type;
    int length;
    std::string text;
    std::vector<uint8_t> octets;
};

class Messages : public H281Listener {
public:
    void onH281Message(const H281Message& m) override {
        // Stores copies of the text and of the first getLength() octets; the later comparisons
        // only look at these copies.
        seen.push_back({m.getType(), m.getLength(), m.toString().c_str(),
                        std::vector<uint8_t>(m.getBytes(), m.getBytes() + m.getLength())});
    }
    std::vector<Seen> seen;
};

}  // namespace

TEST(H281Handler, DataBlocksBecomeMessages) {
    // In every row the type is the first octet; the length the message reports is 3 for
    // START_ACTION, 2 for the other known types, 1 for unknown types, and 0 for a START_ACTION
    // block too short to hold its timeout.
    struct Case {
        std::vector<uint8_t> block;
        int type;
        int length;
        const char* text;
    } cases[] = {
        {{0x01, 0xC0, 0x05}, 1, 3, "START_ACTION PAN=RIGHT tout=250ms"},
        {{0x01, 0xA4, 0x00}, 1, 3, "START_ACTION PAN=LEFT,TILT=DOWN tout=800ms"},
        {{0x01, 0x2F, 0x01}, 1, 3, "START_ACTION TILT=DOWN,ZOOM=IN,FOCUS=IN tout=50ms"},
        {{0x01, 0x80}, 1, 0, "[INVALID]"},
        {{0x02, 0xBA}, 2, 2, "CONTINUE_ACTION PAN=LEFT,TILT=UP,ZOOM=OUT,FOCUS=OUT"},
        {{0x03, 0x20}, 3, 2, "STOP_ACTION TILT"},
        {{0x04, 0x21}, 4, 2, "SELECT_VIDEO_SOURCE vsnum=2 mode=[RESERVED]"},
        {{0x05, 0x10}, 5, 2, "VIDEO_SOURCE_SWITCHED vsnum=1 mode=MOTION_VIDEO"},
        {{0x04, 0xF3}, 4, 2, "SELECT_VIDEO_SOURCE vsnum=15 mode=[UNKNOWN]"},
        {{0x06, 0x50}, 6, 2, "STORE_AS_PRESET preset=5"},
        {{0x07, 0x30}, 7, 2, "ACTIVATE_PRESET preset=3"},
        {{0x09, 0x00}, 9, 1, "[UNKNOWN]"},
        {{0x00, 0x00}, 0, 1, "[UNKNOWN]"},
    };
    // A fresh capture, listener and handler per case keep log lines and seen messages from one
    // case out of the next.
    for (const Case& c : cases) {
        LogCapture log("H281");
        Messages l;
        H281Handler h(&l);
        // onDataBlock returns 1 whenever it delivered a message, even an invalid or unknown one.
        EXPECT_EQ(1, h.onDataBlock(c.block.data(), int(c.block.size())));
        ASSERT_EQ(1u, l.seen.size());
        EXPECT_EQ(c.type, l.seen[0].type);
        EXPECT_EQ(c.length, l.seen[0].length);
        EXPECT_EQ(c.text, l.seen[0].text);
        // Types 1 to 7 are logged with the same text the message prints; type 0 and types above 7
        // are exempt from this check.
        EXPECT_TRUE(log.appender().contains(std::string("IN MSG = ") + c.text) || c.type > 7 || c.type == 0);
        // The short START_ACTION reports length 0, so there are no octets to compare.
        if (c.length > 0) {
            EXPECT_EQ(std::vector<uint8_t>(c.block.begin(), c.block.begin() + c.length), l.seen[0].octets);
        }
        // Type 9 gets its own unknown-type log line instead of the message text.
        if (c.type == 9) {
            EXPECT_TRUE(log.appender().contains("IN MSG = UNKNWON type 9"));
        }
    }
}

// Blocks under two octets, and a null pointer with any length, return 0 and deliver nothing.
TEST(H281Handler, ShortBlocksAreIgnored) {
    Messages l;
    H281Handler h(&l);
    const uint8_t one[] = {0x01};
    EXPECT_EQ(0, h.onDataBlock(one, 1));
    EXPECT_EQ(0, h.onDataBlock(one, 0));
    EXPECT_EQ(0, h.onDataBlock(nullptr, 5));
    EXPECT_TRUE(l.seen.empty());
}

TEST(H281Message, MadeForATypeHasItsLength) {
    EXPECT_EQ(3, H281Message_START_ACTION().getLength());
    EXPECT_EQ(2, H281Message_ACTIVATE_PRESET().getLength());
    // Types 0 and 8 have no fixed layout and carry only the type octet.
    EXPECT_EQ(1, H281Message(0).getLength());
    EXPECT_EQ(1, H281Message(8).getLength());
    H281Message_START_ACTION s;
    s.setAction(H281_PAN | H281_PAN_RIGHT);
    // A timeout of 5 reads back as 250 ms, and this action and timeout serialize to the same three
    // octets as the first table row.
    s.setTimeout(5);
    EXPECT_EQ(250, s.getTimeoutMs());
    const uint8_t wire[] = {0x01, 0xC0, 0x05};
    EXPECT_EQ(0, memcmp(wire, s.getBytes(), 3));
    H281Message_SELECT_VIDEO_SOURCE v;
    // Source 2 and mode 1 pack into the parameter octet 0x21, the source in the high nibble,
    // matching the vsnum values decoded in the table above.
    v.setVideoSource(2, 1);
    EXPECT_EQ(0x21, v.getParam(0));
    EXPECT_EQ(2, v.getVideoSource());
}

TEST(H281ExtraCapabilities, ParseWriteAndText) {
    const uint8_t simple[] = {0x01, 0x07, 0xF0};
    H281ExtraCapabilities caps;
    // Three octets: one header octet and one two-octet source entry for source number 0.
    ASSERT_TRUE(caps.parse(simple, 3));
    EXPECT_EQ(1, caps.getSourceCount());
    EXPECT_EQ(1, caps.getPresetCount());
    EXPECT_FALSE(caps.getBFlag());
    EXPECT_STREQ("numpres=1 B=0 { [num=0 P=1 T=1 Z=1 F=1 MV=1 NRES=1 DRES=1] }", caps.toString().c_str());
    uint8_t out[H281ExtraCapabilities::kMaxWireSize];
    // write returns the octet count and reproduces the parsed input exactly.
    ASSERT_EQ(3, caps.write(out, sizeof out));
    EXPECT_EQ(0, memcmp(simple, out, 3));

    // The second source entry spans six octets, from 0x65 through 0x80, with the name Doc ended by
    // the zero octet.
    const uint8_t named[] = {0x12, 0x07, 0xF0, 0x65, 'D', 'o', 'c', 0x00, 0x80};
    ASSERT_TRUE(caps.parse(named, sizeof named));
    ASSERT_EQ(2, caps.getSourceCount());
    EXPECT_EQ(6, caps.getSource(1).getOctetCount());
    EXPECT_EQ(6, caps.getSource(1).getSourceNumber());
    EXPECT_STREQ("Doc", caps.getSource(1).getName().c_str());
    EXPECT_STREQ("numpres=2 B=1 { [num=0 P=1 T=1 Z=1 F=1 MV=1 NRES=1 DRES=1], "
                 "[num=6 P=1 T=0 Z=0 F=0 MV=1 NRES=0 DRES=1] }",
                 caps.toString().c_str());
    ASSERT_EQ(int(sizeof named), caps.write(out, sizeof out));
    EXPECT_EQ(0, memcmp(named, out, sizeof named));
    // A 5-octet buffer cannot hold the 9 octets, so write returns -1.
    EXPECT_EQ(-1, caps.write(out, 5));

    // Built, written and read back.
    H281ExtraCapabilities built;
    built.setPresetCount(4);
    built.addSource(H281VideoSourceCapability(1, 4, 0xC0));
    built.addSource(H281VideoSourceCapability(7, 2, 0x20, "SeventeenCharsXYZ"));
    const int n = built.write(out, sizeof out);
    // One header octet, 2 for the unnamed source and 19 for the named one; the 17-character name
    // is cut to 16 characters, as the read-back name shows.
    ASSERT_EQ(1 + 2 + 19, n);
    H281ExtraCapabilities back;
    ASSERT_TRUE(back.parse(out, n));
    EXPECT_STREQ(built.toString().c_str(), back.toString().c_str());
    EXPECT_STREQ("SeventeenCharsXY", back.getSource(1).getName().c_str());
}

TEST(H281ExtraCapabilities, TruncatedDataFailsWithoutReadingPast) {
    EXPECT_FALSE(H281ExtraCapabilities().parse(nullptr, 0));
    const uint8_t named[] = {0x01, 0x65, 'D', 'o', 'c', 0x00, 0x80};
    // Only the lone header octet parses; every longer proper prefix stops inside the named source
    // entry and fails.
    for (int len = 1; len < int(sizeof named); ++len) {
        // Copied to the heap at its exact length so ASan sees any overread.
        std::vector<uint8_t> cut(named, named + len);
        H281ExtraCapabilities caps;
        EXPECT_EQ(len == 1, caps.parse(cut.data(), len)) << len;
    }
    const uint8_t odd[] = {0x00, 0x07};
    // A header followed by a single leftover octet is rejected.
    EXPECT_FALSE(H281ExtraCapabilities().parse(odd, 2));
    H281VideoSourceCapability invalid;
    // A default-constructed source prints as invalid.
    EXPECT_STREQ("[num=INVALID]", invalid.toString().c_str());
}

TEST(H281Handler, ExtraCapabilitiesAreLogged) {
    LogCapture log("H281");
    // A null listener is accepted here; extra capabilities are only logged, with the same text
    // toString produces.
    H281Handler h(nullptr);
    const uint8_t simple[] = {0x01, 0x07, 0xF0};
    h.onExtraCapabilities(simple, 3);
    EXPECT_TRUE(log.appender().contains("IN EXCAPS: numpres=1 B=0 { [num=0 P=1 T=1 Z=1 F=1 MV=1 NRES=1 DRES=1] }"));
}
