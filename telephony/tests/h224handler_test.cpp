/*
 * Tests H224Handler receiving and sending, in plain mode and in HDLC mode, chosen by the second
 * constructor argument. Far records what the handler reports: H.281 messages, client-list counts
 * and client-list requests. frame builds a plain frame, hdlc wraps one in framing written apart
 * from the handler, and feed hands the handler an exact-size copy. The cases cover segment header
 * parsing, truncation, joining numbered segments, client management entity messages, the check
 * sequence, stuffing across split payloads, and round trips through PacketRtp.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/system/UniMath.h"
#include "base/tests/support/LogCapture.h"
#include "rtp/PacketRtp.h"
#include "telephony/h224/H224Handler.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Copies each message's bytes during the callback, so they can be compared after the handler has
// moved on.
class Far : public H224Listener {
public:
    void onH281Message(const H281Message& m) override {
        messages.emplace_back(m.getBytes(), m.getBytes() + m.getLength());
    }
    void onClientList(int count) override { lists.push_back(count); }
    void onClientListRequest() override { ++requests; }
    std::vector<Bytes> messages;
    std::vector<int> lists;
    int requests = 0;
};

// A plain frame of client 1 (or the given client ID) with one segment octet.
Bytes frame(uint8_t segment, Bytes data, Bytes clientId = {0x01}, uint8_t address = 0x71, uint8_t control = 0x03) {
    // Layout: a zero octet, the address octet, the control octet, four zero octets, the client ID
    // octets, the segment octet, then the data. In the cases below, address 0x61 logs PRI=LO and
    // 0x71 logs PRI=HI. Address 0x72 or control 0x13 gets the frame discarded.
    Bytes f = {0x00, address, control, 0, 0, 0, 0};
    f.insert(f.end(), clientId.begin(), clientId.end());
    f.push_back(segment);
    f.insert(f.end(), data.begin(), data.end());
    return f;
}

// HDLC framing written independently of the handler: FCS, LSB-first bits
// with a zero after five ones, three flags on each side, zero padding.
Bytes hdlc(Bytes f, bool goodFcs = true) {
    // The check sequence is the complement of crc16 over the frame, appended low octet first. A
    // bad one flips a single bit of the high octet.
    uint16_t fcs = static_cast<uint16_t>(~crc16(f.data(), int(f.size())));
    if (!goodFcs) fcs ^= 0x0100;
    f.push_back(static_cast<uint8_t>(fcs));
    f.push_back(static_cast<uint8_t>(fcs >> 8));
    std::vector<int> bits;
    auto flag = [&] {
        for (int b : {0, 1, 1, 1, 1, 1, 1, 0}) bits.push_back(b);
    };
    for (int i = 0; i < 3; ++i) flag();
    int ones = 0;
    for (uint8_t byte : f) {
        for (int b = 0; b < 8; ++b) {
            // Bits go out LSB first. After five ones in a row a zero is inserted and the run
            // restarts, even across octet boundaries. Flags are added outside this loop, so they
            // are never stuffed.
            const int bit = (byte >> b) & 1;
            bits.push_back(bit);
            ones = bit ? ones + 1 : 0;
            if (ones == 5) {
                bits.push_back(0);
                ones = 0;
            }
        }
    }
    for (int i = 0; i < 3; ++i) flag();
    // Bit i lands MSB-first in octet i/8. For example, the flag pattern 0,1,1,1,1,1,1,0 packs to
    // 0x7E. The last octet is padded with zeros.
    Bytes out((bits.size() + 7) / 8);
    for (size_t i = 0; i < bits.size(); ++i)
        if (bits[i]) out[i / 8] |= static_cast<uint8_t>(0x80 >> (i % 8));
    return out;
}

int feed(H224Handler& h, const Bytes& payload) {
    // An exact-size heap copy, so ASan sees any read past it.
    Bytes copy(payload);
    // An empty payload still passes a non-null pointer, with length 0.
    return h.receive(copy.empty() ? reinterpret_cast<const uint8_t*>("") : copy.data(), int(copy.size()));
}

}  // namespace

TEST(H224Receive, PlainFramesReachTheirClient) {
    // Client 0x01, segment octet 0xC0 (begin and end, number 0), three data octets. The log shows
    // CDataSize=3.
    const Bytes example = {0x00, 0x71, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01, 0xC0, 0x01, 0xC0, 0x05};
    struct Case {
        Bytes payload;
        int result;
        int messages;
        const char* log;
    } cases[] = {
        {example, 1, 1, "IN SEG = [SEGN=0_BEG_END PRI=HI DTA=0x0000 STA=0x0000 CID=0x01 CDataSize=3]"},
        {frame(0xC0, {0x01, 0xC0, 0x05}, {0x01}, 0x61), 1, 1, "PRI=LO"},
        {frame(0xC0, {0x01, 0xC0, 0x05}, {0x81}), 1, 1, "CID=0x81"},
        {frame(0xC0, {0x01, 0xC0, 0x05}, {0x01}, 0x71, 0x13), 0, 0, "Discarding incoming H.224 segment as invalid."},
        {frame(0xC0, {0x01, 0xC0, 0x05}, {0x01}, 0x72), 0, 0, "Discarding incoming H.224 segment as invalid."},
        {frame(0xC0, {0x01, 0xC0, 0x05}, {0x02}), 1, 0, "CID=0x02"},
        {frame(0xC0, {0x01, 0xC0, 0x05}, {0x7E, 0x05}), 1, 0, "H.224 segment has non-standard Client ID (126)."},
        {frame(0xC0, {0x01, 0xC0, 0x05}, {0x7F, 1, 2, 3, 4, 5}), 1, 0, "non-standard Client ID (127)"},
        {frame(0x80, {0x01, 0xC0, 0x05}), 1, 0, "SEGN=0_END"},
        {Bytes(2049, 0), 0, 0, "Discarding incoming frame (2049 bytes). Too big."},
    };
    // Client 0x81 still reaches the listener. Client 0x02 is accepted but nothing is delivered.
    // Extended ID 0x7E takes two octets and non-standard ID 0x7F takes six. An end segment with no
    // begin delivers nothing. 2049 bytes are refused as too big.
    for (const Case& c : cases) {
        LogCapture log("H224");
        Far far;
        H224Handler h(&far, false);
        EXPECT_EQ(c.result, feed(h, c.payload)) << c.log;
        ASSERT_EQ(size_t(c.messages), far.messages.size()) << c.log;
        if (c.messages) {
            EXPECT_EQ((Bytes{0x01, 0xC0, 0x05}), far.messages[0]);
        }
        EXPECT_TRUE(log.appender().contains(c.log)) << c.log;
    }
}

TEST(H224Receive, TruncatedFramesAreDiscardedWithoutReadingPast) {
    // For client IDs of one, two and six octets, every proper prefix of the frame, the empty one
    // included, returns 0 in both modes.
    for (Bytes id : {Bytes{0x01}, Bytes{0x7E, 0x05}, Bytes{0x7F, 1, 2, 3, 4, 5}}) {
        const Bytes full = frame(0xC0, {}, id);
        for (size_t len = 0; len < full.size(); ++len) {
            Far far;
            H224Handler h(&far, false);
            EXPECT_EQ(0, feed(h, Bytes(full.begin(), full.begin() + len))) << len;
            H224Handler hd(&far, true);
            EXPECT_EQ(0, feed(hd, hdlc(Bytes(full.begin(), full.begin() + len)))) << len;
        }
        Far far;
        H224Handler h(&far, false);
        EXPECT_EQ(1, feed(h, full));  // k = 0 is a frame
        H224Handler hd(&far, true);
        EXPECT_EQ(1, feed(hd, hdlc(full)));
    }
}

TEST(H224Receive, SegmentsAreJoined) {
    Far far;
    H224Handler h(&far, false);
    // 0x40 begins segment 0. Nothing is delivered until 0x81 ends with number 1, and then the two
    // parts join into 01 C0 05.
    EXPECT_EQ(1, feed(h, frame(0x40, {0x01, 0xC0})));
    EXPECT_TRUE(far.messages.empty());
    EXPECT_EQ(1, feed(h, frame(0x81, {0x05})));
    ASSERT_EQ(1u, far.messages.size());
    EXPECT_EQ((Bytes{0x01, 0xC0, 0x05}), far.messages[0]);

    // A wrong number drops the message; the numbers wrap at 16.
    feed(h, frame(0x40, {0x01, 0xC0}));
    // Number 2 follows 0 instead of 1, so the begun message is dropped and the count stays at one.
    feed(h, frame(0x82, {0x05}));
    EXPECT_EQ(1u, far.messages.size());
    // 0x4F begins number 15, and 0x80 ends with number 0, since 15 + 1 wraps to 0.
    feed(h, frame(0x4F, {0x07}));
    feed(h, frame(0x80, {0x30}));
    ASSERT_EQ(2u, far.messages.size());
    EXPECT_EQ((Bytes{0x07, 0x30}), far.messages[1]);

    // A message longer than 1024 octets is dropped.
    Bytes chunk(250, 0);
    chunk[0] = 0x07;
    // Five segments of 250 octets (0x40, 0x01, 0x02, 0x03, 0x84) make 1250 octets, over the limit,
    // so nothing new arrives.
    feed(h, frame(0x40, chunk));
    for (int i = 1; i <= 4; ++i) feed(h, frame(static_cast<uint8_t>(i == 4 ? 0x80 | i : i), Bytes(250, 0)));
    EXPECT_EQ(2u, far.messages.size());
}

TEST(H224Receive, ClientManagementEntity) {
    struct Case {
        Bytes cme;
        int lists;
        int requests;
        const char* log;
    } cases[] = {
        {{0x01, 0x00, 0x02, 0x81, 0x02}, 2, 0, "IN CME_MSG = [Client List: 2 clients]"},
        {{0x01, 0x00, 0x03, 0x81, 0x7F, 1, 2}, 1, 0, "IN CME_MSG = [Client List: 3 clients]"},
        {{0x01, 0xFF}, -1, 1, "IN CME_CMD = [Client List]"},
        {{0x02, 0xFF}, -1, 0, "IN CME_CMD = [Extra Capabilities]"},
        {{0x00, 0xFF}, -1, 0, "IN CME_CMD = [Null]"},
        {{0x09, 0xFF}, -1, 0, "IN CME_CMD = [UNRECOGNIZED COMMAND 09]"},
        {{0x00, 0x00}, -1, 0, "IN CME_MSG = [Null]"},
        {{0x09, 0x00}, -1, 0, "IN CME_MSG = [UNRECOGNIZED MESSAGE 09]"},
        {{0x01, 0x05}, -1, 0, "IN CME_MSG = [UNRECOGNIZED CME RESPONSE CODE 05]"},
        {{0x02, 0x00, 0x81}, -1, 0, "IN CME_MSG [Extra Capabilities] illegal size"},
        {{0x02, 0x00, 0x7F, 1}, -1, 0, "IN CME_MSG [Extra Capabilities] illegal size"},
    };
    // Each CME payload is sent under client ID 0x00. lists is the expected count, or -1 when no
    // list callback should come. The second case declares 3 clients, but only one whole ID
    // follows, and the listener hears 1.
    for (const Case& c : cases) {
        LogCapture log("H224");
        Far far;
        H224Handler h(&far, false);
        EXPECT_EQ(1, feed(h, frame(0xC0, c.cme, {0x00})));
        if (c.lists >= 0) {
            ASSERT_EQ(std::vector<int>{c.lists}, far.lists) << c.log;
            EXPECT_EQ(c.lists, h.getRemoteClientCount());
        } else {
            EXPECT_TRUE(far.lists.empty()) << c.log;
        }
        EXPECT_EQ(c.requests, far.requests) << c.log;
        EXPECT_TRUE(log.appender().contains(c.log)) << c.log;
    }
    Far far;
    H224Handler h(&far, false);
    feed(h, frame(0xC0, {0x01, 0x00, 0x02, 0x81, 0x02}, {0x00}));
    // The list 81 02 gives two remote clients. The high bit of 0x81 shows as (XC), and
    // toString(false) drops the name.
    EXPECT_STREQ("STD_01=H281 (XC)", h.getRemoteClient(0).toString().c_str());
    EXPECT_STREQ("STD_02=T140", h.getRemoteClient(1).toString().c_str());
    EXPECT_STREQ("STD_02", h.getRemoteClient(1).toString(false).c_str());
    H224ClientID nst;
    const uint8_t n[] = {0xFF, 0x01, 0x02, 0x03, 0x04, 0x05};
    // A non-standard ID 0xFF needs six octets: five parse to 0. An extended ID 0x7E takes two and
    // prints as EXT_ with lowercase hex.
    ASSERT_EQ(6, nst.parse(n, 6));
    EXPECT_STREQ("NST_0102_0304_05 (XC)", nst.toString().c_str());
    EXPECT_EQ(0, nst.parse(n, 5));
    const uint8_t e[] = {0x7E, 0x2A};
    ASSERT_EQ(2, nst.parse(e, 2));
    EXPECT_STREQ("EXT_2a", nst.toString().c_str());

    LogCapture h281("H281");
    // An extra-capabilities message for client 0x81, whose capability octets are decoded and
    // logged under H281.
    feed(h, frame(0xC0, {0x02, 0x00, 0x81, 0x01, 0x07, 0xF0}, {0x00}));
    EXPECT_TRUE(h281.appender().contains("IN EXCAPS: numpres=1 B=0 { [num=0 P=1 T=1 Z=1 F=1 MV=1 NRES=1 DRES=1] }"));
}

TEST(H224Hdlc, CheckSequence) {
    const uint8_t check[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    // "123456789" gives check value 0x906E. Running crc16 over the data plus that value, low octet
    // first, gives the fixed residue 0xF0B8.
    EXPECT_EQ(0x906E, static_cast<uint16_t>(~crc16(check, 9)));
    uint8_t withFcs[11];
    memcpy(withFcs, check, 9);
    withFcs[9] = 0x6E;
    withFcs[10] = 0x90;
    EXPECT_EQ(0xF0B8, crc16(withFcs, 11));

    LogCapture log("H224");
    Far far;
    H224Handler h(&far, true);
    // A frame that fails the check returns 0, is logged, and delivers nothing.
    EXPECT_EQ(0, feed(h, hdlc(frame(0xC0, {0x01, 0xC0, 0x05}), false)));
    EXPECT_TRUE(log.appender().contains("Incoming H.224 segment fails FCS check."));
    EXPECT_TRUE(far.messages.empty());
    // The next good frame is still found.
    EXPECT_EQ(1, feed(h, hdlc(frame(0xC0, {0x01, 0xC0, 0x05}))));
    EXPECT_EQ(1u, far.messages.size());
}

TEST(H224Hdlc, StuffingAndSplitPayloads) {
    Far far;
    H224Handler h(&far, true);
    // Runs of ones across octet boundaries need stuffed zeros.
    const Bytes ones = {0x07, 0xFF, 0xF8, 0x1F, 0x7E, 0x3F};
    const Bytes wire = hdlc(frame(0xC0, ones));
    const size_t half = wire.size() / 2;
    // The first half alone returns 0 and the second returns 1, so the handler keeps its bit state
    // between calls.
    EXPECT_EQ(0, feed(h, Bytes(wire.begin(), wire.begin() + half)));
    EXPECT_EQ(1, feed(h, Bytes(wire.begin() + half, wire.end())));
    ASSERT_EQ(1u, far.messages.size());
    EXPECT_EQ((Bytes{0x07, 0xFF}), far.messages[0]);  // a type-7 message is two octets

    // Two frames in one payload.
    Bytes two = hdlc(frame(0xC0, {0x03, 0x20}));
    Bytes second = hdlc(frame(0xC0, {0x07, 0x30}));
    two.insert(two.end(), second.begin(), second.end());
    // Both frames are delivered from one call, yet receive still returns 1.
    EXPECT_EQ(1, feed(h, two));
    ASSERT_EQ(3u, far.messages.size());
    EXPECT_EQ((Bytes{0x07, 0x30}), far.messages[2]);
}

TEST(H224Send, FramesReadBackByASecondHandler) {
    for (bool hdlcMode : {false, true}) {
        Far far;
        // The sender has no listener; it is only used to build packets.
        H224Handler tx(nullptr, hdlcMode);
        H224Handler rx(&far, hdlcMode);
        struct Msg {
            H224ClientID id;
            Bytes data;
        } msgs[] = {
            {H224ClientID(0x01), {0x01, 0xC0, 0x05}},
            {H224ClientID(0x01), {0x07, 0xFF}},
            {H224ClientID(0x00), {0x01, 0x00, 0x02, 0x81, 0x02}},
            {H224ClientID(0x00), {0x01, 0xFF}},
        };
        // Each send writes an RTP packet into buf, and back reparses it: a 12-octet header
        // carrying type 100 and the SSRC. In plain mode the payload is 8 + ID + data octets, e.g.
        // 8 + 1 + 3 = 12 for the first message.
        uint8_t buf[400];
        for (const Msg& m : msgs) {
            PacketRtp p(buf, sizeof buf);
            p.ssrc = 0xABCDEF01;
            ASSERT_TRUE(tx.send(m.id, 90000, 100, m.data.data(), int(m.data.size()), p)) << hdlcMode;
            PacketRtp back(buf, p.length);
            ASSERT_EQ(12, back.parseHeader());
            EXPECT_EQ(100, back.payloadType);
            EXPECT_EQ(0xABCDEF01u, back.ssrc);
            if (!hdlcMode) {
                EXPECT_EQ(int(8 + m.id.getLength() + m.data.size()), back.getPayloadLength());
            }
            EXPECT_EQ(1, feed(rx, Bytes(back.getPayload(), back.getPayload() + back.getPayloadLength())));
        }
        // Only the two client-1 messages are H.281 messages. The list reports 2 clients, and the
        // 0x01 0xFF command counts as one request.
        ASSERT_EQ(2u, far.messages.size()) << hdlcMode;
        EXPECT_EQ(msgs[0].data, far.messages[0]);
        EXPECT_EQ(msgs[1].data, far.messages[1]);
        EXPECT_EQ(std::vector<int>{2}, far.lists);
        EXPECT_EQ(1, far.requests);

        // The longest frame fits, one octet more does not.
        Bytes big(250 - 1, 0xFF);
        big[0] = 0x07;
        PacketRtp p(buf, sizeof buf);
        ASSERT_TRUE(tx.send(H224ClientID(0x01), 8000, 100, big.data(), int(big.size()), p));
        EXPECT_EQ(1, feed(rx, Bytes(buf + 12, buf + p.length)));
        big.push_back(0);
        EXPECT_FALSE(tx.send(H224ClientID(0x01), 8000, 100, big.data(), int(big.size()), p));

        LogCapture log("H224");
        // A 20-octet buffer cannot hold the packet, so send fails and logs the size.
        uint8_t small[20];
        PacketRtp tiny(small, sizeof small);
        EXPECT_FALSE(tx.send(H224ClientID(0x01), 8000, 100, msgs[0].data.data(), 3, tiny));
        EXPECT_TRUE(log.appender().contains("Unexpected RTP packet size."));
    }
}
