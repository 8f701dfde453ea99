/*
 * Tests the RFC 2833 telephone-event handler in both directions. On the send side, sendTone queues
 * a tone and fillPacket writes its event payload into prepared RTP slots. On the receive side,
 * onRtpPacket parses incoming event packets and reports each press to a ToneInputs listener. Slot
 * mimics the sender's outgoing buffer with the header already written, and eventPacket builds a
 * 16-byte inbound packet byte by byte. Send tests advance slot timestamps by 160 and check marker,
 * duration, end bit and repeats. Receive tests check de-duplication, the end-of-input timer and
 * rejection of unusable packets, several of them through log lines captured under kCategory.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "base/tests/support/LogCapture.h"
#include "base/tests/support/Wait.h"
#include "rtp/PacketRtp.h"
#include "telephony/call/RFC2833Handler.h"
#include "telephony/tests/support/ToneInputs.h"

namespace {

const char* kCategory = "davizavadadiz.RFC2833Handler";

using Inputs = ToneInputs;

// An audio packet as the sender prepares it: header only, payload type 101.
struct Slot {
    // Zeroed so that unused payload bytes read as 0; fillPacket writes 16 bytes, the header plus
    // the 4-byte event payload.
    uint8_t bytes[172] = {};
    explicit Slot(uint32_t timestamp, uint16_t seq = 1) {
        PacketRtp rtp(bytes, sizeof bytes);
        rtp.payloadType = 101;
        rtp.sequenceNumber = seq;
        rtp.timestamp = timestamp;
        rtp.ssrc = 0x11223344;
        rtp.length = sizeof bytes;
        rtp.writeHeader();
    }
    // The marker is the top bit of header byte 1.
    bool marker() const { return (bytes[1] & 0x80) != 0; }
    // Big-endian header bytes 4 to 7; byte 4 is widened first so its shift does not reach the sign
    // bit of int.
    uint32_t timestamp() const {
        return (uint32_t(bytes[4]) << 24) | (bytes[5] << 16) | (bytes[6] << 8) | bytes[7];
    }
    int event() const { return bytes[12]; }
    // End bit 0x80 plus volume; 0x8A is an ended event at volume 10.
    int flags() const { return bytes[13]; }
    int duration() const { return (bytes[14] << 8) | bytes[15]; }
};

// A received event packet.
std::vector<uint8_t> eventPacket(int event, bool end, int volume, uint32_t timestamp, int duration,
                                 bool marker = false) {
    std::vector<uint8_t> p(16);
    PacketRtp rtp(p.data(), 16);
    rtp.payloadType = 101;
    rtp.marker = marker;
    rtp.timestamp = timestamp;
    rtp.length = 16;
    rtp.writeHeader();
    p[12] = static_cast<uint8_t>(event);
    // The end bit and volume share byte 13, so volume must fit in the low bits to leave the end
    // flag untouched.
    p[13] = static_cast<uint8_t>((end ? 0x80 : 0) | volume);
    p[14] = static_cast<uint8_t>(duration >> 8);
    p[15] = static_cast<uint8_t>(duration);
    return p;
}

}  // namespace

// Letters A to D and a to d give events 12 to 15; e/E and f/F are also accepted as events 10 and
// 11; any other character returns -1 and leaves nothing to send.
TEST(RFC2833Send, ToneCharactersMapToEvents) {
    struct Case {
        char tone;
        int event;
    } cases[] = {{'0', 0}, {'9', 9}, {'*', 10}, {'#', 11}, {'A', 12}, {'d', 15}, {'!', 16},
                 {'e', 10}, {'E', 10}, {'f', 11}, {'F', 11}, {'x', -1}, {'\0', -1}, {'G', -1}};
    for (const Case& c : cases) {
        RFC2833Handler h(nullptr);
        if (c.event < 0) {
            EXPECT_EQ(-1, h.sendTone(c.tone, 100)) << c.tone;
            EXPECT_FALSE(h.isSending());
            continue;
        }
        ASSERT_EQ(0, h.sendTone(c.tone, 100)) << c.tone;
        Slot s(5000);
        ASSERT_EQ(16, h.fillPacket(s.bytes, sizeof s.bytes));
        EXPECT_EQ(c.event, s.event()) << c.tone;
    }
    // Mode 1 is the one reported for received events below; any value other than 1 or 2 is named
    // "?".
    EXPECT_STREQ("OOB", RFC2833Handler::getUserInputModeName(1));
    EXPECT_STREQ("IB", RFC2833Handler::getUserInputModeName(2));
    EXPECT_STREQ("?", RFC2833Handler::getUserInputModeName(3));
}

TEST(RFC2833Send, EventRunsToItsDurationThenEndsThreeTimes) {
    LogCapture log(kCategory);
    RFC2833Handler h(nullptr);
    Slot idle(900);
    // With no tone queued, fillPacket writes nothing and returns 0.
    EXPECT_EQ(0, h.fillPacket(idle.bytes, sizeof idle.bytes));
    ASSERT_EQ(0, h.sendTone('5', 100));
    EXPECT_TRUE(h.isSending());

    std::vector<Slot> sent;
    // Each slot is 160 timestamp units later; the guard stops a handler that never finishes.
    for (uint32_t ts = 1000;; ts += 160) {
        Slot s(ts);
        int r = h.fillPacket(s.bytes, sizeof s.bytes);
        if (r == 0) break;
        ASSERT_EQ(16, r);
        sent.push_back(s);
        ASSERT_LT(sent.size(), 20u);
    }
    // 0, 160 ... 800: six packets, the last of which ends, then two repeats.
    ASSERT_EQ(8u, sent.size());
    for (size_t i = 0; i < sent.size(); ++i) {
        EXPECT_EQ(i == 0, sent[i].marker()) << i;
        // Every packet of one event keeps the event's start timestamp, even though each slot was
        // prepared with a later one.
        EXPECT_EQ(1000u, sent[i].timestamp()) << i;
        EXPECT_EQ(5, sent[i].event());
        EXPECT_EQ(i >= 5 ? 0x8A : 0x0A, sent[i].flags()) << i;
        // 100 ms is 800 units, so durations run 0, 160 ... 640, then 800 with the end bit; the two
        // repeats keep 800.
        EXPECT_EQ(i >= 5 ? 800 : int(i) * 160, sent[i].duration()) << i;
    }
    EXPECT_FALSE(h.isSending());
    EXPECT_TRUE(log.appender().contains(
        "RFC28333: Sending packet. Event 5 [begin=1; end=0; timestamp=1000; duration=0]"));

    // A short buffer.
    h.sendTone('1', 100);
    // A 15-byte buffer cannot hold the 12-byte header and 4-byte payload, so fillPacket returns
    // -1.
    uint8_t shortBuf[15] = {};
    EXPECT_EQ(-1, h.fillPacket(shortBuf, sizeof shortBuf));
    EXPECT_TRUE(log.appender().contains("RTP buffer is too short for write an RFC2833 packet."));
    EXPECT_EQ(-1, h.sendTone('x', 100));
    EXPECT_TRUE(log.appender().contains("RFC28333: Unsupported tone character to be sent [x]."));
}

TEST(RFC2833Send, LongToneEndsAtTheDurationLimit) {
    RFC2833Handler h(nullptr);
    // Duration only grows, and stops at 0xFFFF, the largest value the 16-bit field holds.
    h.sendTone('9', 10000);  // 80000 units do not fit the 16-bit field
    int packets = 0;
    int lastDuration = -1;
    for (uint32_t ts = 0xFFFFF000u;; ts += 160) {  // the timestamp wraps too
        Slot s(ts);
        if (h.fillPacket(s.bytes, sizeof s.bytes) == 0) break;
        // About 410 packets reach 0xFFFF at 160 per packet, so 500 leaves room for the end
        // packets.
        ASSERT_LT(++packets, 500);
        EXPECT_GE(s.duration(), lastDuration);
        lastDuration = s.duration();
    }
    EXPECT_EQ(0xFFFF, lastDuration);
}

TEST(RFC2833Send, NewToneEndsTheCurrentEventFirst) {
    RFC2833Handler h(nullptr);
    // Two packets of tone 1 are sent, at 2000 and 2160, before tone 2 is queued.
    h.sendTone('1', 1000);
    uint32_t ts = 2000;
    Slot a(ts);
    ASSERT_EQ(16, h.fillPacket(a.bytes, sizeof a.bytes));
    ASSERT_EQ(16, h.fillPacket(Slot(ts += 160).bytes, 172));
    h.sendTone('2', 100);
    // Tone 1 is first closed with three end packets, with duration 2320 - 2000 = 320 and its
    // original timestamp.
    for (int i = 0; i < 3; ++i) {
        Slot e(ts += 160);
        ASSERT_EQ(16, h.fillPacket(e.bytes, sizeof e.bytes));
        EXPECT_EQ(1, e.event());
        EXPECT_EQ(0x8A, e.flags());
        EXPECT_EQ(320, e.duration());
        EXPECT_EQ(2000u, e.timestamp());
        EXPECT_FALSE(e.marker());
    }
    // Only then does tone 2 start, with the marker set, its own slot timestamp and no end bit.
    Slot n(ts += 160);
    ASSERT_EQ(16, h.fillPacket(n.bytes, sizeof n.bytes));
    EXPECT_EQ(2, n.event());
    EXPECT_TRUE(n.marker());
    EXPECT_EQ(ts, n.timestamp());
    EXPECT_EQ(0x0A, n.flags());
}

// After a single packet the handler stops sending on its own timer, with no further fillPacket
// calls needed.
TEST(RFC2833Send, EventNotAskedForIsDroppedAfterItsTimer) {
    RFC2833Handler h(nullptr);
    h.sendTone('3', 20);
    Slot s(100);
    ASSERT_EQ(16, h.fillPacket(s.bytes, sizeof s.bytes));
    ASSERT_TRUE(waitFor([&] { return !h.isSending(); }, 5000));
    Slot after(260);
    EXPECT_EQ(0, h.fillPacket(after.bytes, sizeof after.bytes));
}

TEST(RFC2833Receive, EndPacketsRepeatedReportOnce) {
    LogCapture log(kCategory);
    Inputs in;
    RFC2833Handler h(&in);
    // The marker packet with duration 0 starts the event and reports the digit straight away.
    auto first = eventPacket(5, false, 10, 7000, 0, true);
    EXPECT_EQ(0, h.onRtpPacket(first.data(), 16));
    auto mid = eventPacket(5, false, 10, 7000, 160);
    EXPECT_EQ(0, h.onRtpPacket(mid.data(), 16));
    auto end = eventPacket(5, true, 10, 7000, 800);
    // The repeated end packets still return 0, but the ones that share the last timestamp are
    // logged as out of order, so END is logged once.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(0, h.onRtpPacket(end.data(), 16));
    EXPECT_EQ("5", in.texts());
    EXPECT_EQ(std::vector<int>{1}, in.modes());
    EXPECT_TRUE(log.appender().contains(
        "RFC28333: Incoming packet. Event 5 [begin=1; end=0; timestamp=7000; duration=0; volume=10]"));
    EXPECT_TRUE(log.appender().contains("RFC28333: DETECTED INCOMING USER INPUT 5."));
    EXPECT_TRUE(log.appender().contains(
        "RFC28333: Ignoring incoming packet. Detected out of order packet [curTimestamp=7000; lastTimestamp=7000]"));
    int ends = 0;
    for (const auto& l : log.appender().lines())
        if (l.find("RFC28333: END OF INCOMING USER INPUT.") != std::string::npos) ++ends;
    EXPECT_EQ(1, ends);
}

TEST(RFC2833Receive, NewEventEndsThePreviousOne) {
    Inputs in;
    RFC2833Handler h(&in);
    // Event 2 arrives with a new timestamp while event 1 has no end packet; both are reported, in
    // order.
    auto one = eventPacket(1, false, 10, 100, 0);
    auto two = eventPacket(2, false, 10, 900, 0);
    EXPECT_EQ(0, h.onRtpPacket(one.data(), 16));
    EXPECT_EQ(0, h.onRtpPacket(two.data(), 16));
    EXPECT_EQ("12", in.texts());
}

TEST(RFC2833Receive, SilenceEndsTheInputAfterTheTimer) {
    LogCapture log(kCategory);
    Inputs in;
    RFC2833Handler h(&in);
    auto p = eventPacket(7, false, 10, 100, 0);
    EXPECT_EQ(0, h.onRtpPacket(p.data(), 16));
    // Without an end packet, the handler's timer ends the input within the wait.
    ASSERT_TRUE(waitFor([&] { return log.appender().contains("RFC28333: END OF INCOMING USER INPUT."); }, 5000));
    // The same event with a new timestamp is a new press.
    auto again = eventPacket(7, false, 10, 2000, 0);
    EXPECT_EQ(0, h.onRtpPacket(again.data(), 16));
    EXPECT_EQ("77", in.texts());
}

TEST(RFC2833Receive, UnusablePacketsAreIgnored) {
    LogCapture log(kCategory);
    Inputs in;
    RFC2833Handler h(&in);
    auto loud = eventPacket(1, false, 55, 10, 0);
    // Volume 55 is accepted and 56 is rejected as too low, so the cut-off lies between them.
    auto quiet = eventPacket(1, false, 56, 20, 0);
    auto flash = eventPacket(16, false, 10, 30, 0);
    auto unknown = eventPacket(17, false, 10, 40, 0);
    EXPECT_EQ(-1, h.onRtpPacket(quiet.data(), 16));
    EXPECT_TRUE(log.appender().contains("RFC28333: Ignoring incoming packet. Volume too low [volume=56]"));
    EXPECT_EQ(-1, h.onRtpPacket(unknown.data(), 16));
    EXPECT_TRUE(log.appender().contains("RFC28333: Ignoring incoming packet. Unsupported event [event=17]"));
    // Anything shorter than 16 bytes, or a null pointer, is rejected before parsing.
    for (int len : {0, 5, 12, 15}) EXPECT_EQ(-1, h.onRtpPacket(loud.data(), len)) << len;
    EXPECT_EQ(-1, h.onRtpPacket(nullptr, 16));
    // A CSRC count that runs past the datagram.
    auto csrc = loud;
    // A CSRC count of 15 puts the header at 12 + 15 * 4 = 72 bytes, beyond the 16-byte datagram.
    csrc[0] |= 0x0F;
    EXPECT_EQ(-1, h.onRtpPacket(csrc.data(), 16));
    // None of the rejected packets reported input or left state that blocks the valid ones that
    // follow.
    EXPECT_EQ("", in.texts());
    EXPECT_EQ(0, h.onRtpPacket(loud.data(), 16));
    // Event 16 is supported and reported as '!'.
    EXPECT_EQ(0, h.onRtpPacket(flash.data(), 16));
    EXPECT_EQ("1!", in.texts());
}

// Tones sent by one handler and fed to another are each reported once, and
// a listener may answer with a tone of its own from inside the callback.
TEST(RFC2833RoundTrip, EveryToneReportedOnce) {
    // Calls sendTone on the receiving handler from inside its own callback, so the handler must
    // accept a new tone while it is still dispatching input.
    struct Echo : Inputs {
        RFC2833Handler* answer = nullptr;
        void onUserInput(const UniStr& text, int mode) override {
            Inputs::onUserInput(text, mode);
            if (answer) answer->sendTone('#', 40);
        }
    } in;
    RFC2833Handler tx(nullptr);
    RFC2833Handler rx(&in);
    in.answer = &rx;
    const std::string tones = "0123456789*#ABCD!";
    uint32_t ts = 40000;
    uint16_t seq = 0;
    for (char c : tones) {
        ASSERT_EQ(0, tx.sendTone(c, 60));
        // 60 ms ends well inside 40 packets; each packet is passed to rx with the length
        // fillPacket returned.
        for (int guard = 0; guard < 40; ++guard) {
            Slot s(ts += 160, ++seq);
            int r = tx.fillPacket(s.bytes, sizeof s.bytes);
            if (r == 0) break;
            ASSERT_EQ(16, r);
            ASSERT_EQ(0, rx.onRtpPacket(s.bytes, r));
        }
    }
    EXPECT_EQ(tones, in.texts());
    // Still sending shows that the '#' answers queued from the callback were kept.
    EXPECT_TRUE(rx.isSending());
}
