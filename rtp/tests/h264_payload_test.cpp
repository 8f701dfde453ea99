/*
 * Tests the RTP pacing queue PacketsQRTP and the H.264 helpers in RtpH264Utils. The queue tests
 * push hand-built RTP packets and pop them, expecting packets without the marker bit to leave at
 * once and marker packets to be held until their RTP time (90 ticks per millisecond) is due. That
 * time is counted from an anchor that clear, trim, a backward jump or a new SSRC must reset. The
 * H.264 tests read units out of a STAP-A aggregate and split an IDR unit into FU-A fragments
 * through a FifoPacketsQ. They then feed those fragments, whole and broken, back to reassembleFuA.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <vector>

#include "../../base/tests/support/LogCapture.h"
#include "../../base/tests/support/Wait.h"
#include "base/logging/UniLogger.h"
#include "base/core/UniRef.h"
#include "rtp/PacketsQRTP.h"
#include "rtp/RtpBytes.h"
#include "rtp/RtpH264Utils.h"

namespace {

// Builds a 12-byte RTP header (version 2, payload type 96, marker in the top bit of byte 1) and
// appends the payload. With the default four-byte payload every packet is 16 bytes, the count pop
// is expected to return throughout.
std::vector<uint8_t> rtp(uint16_t seq, uint32_t ts, bool marker, uint32_t ssrc = 0x1234,
                         std::vector<uint8_t> payload = {0x41, 1, 2, 3}) {
    std::vector<uint8_t> p(12);
    p[0] = 0x80;
    p[1] = static_cast<uint8_t>(96 | (marker ? 0x80 : 0));
    rtpbytes::put16(&p[2], seq);
    rtpbytes::put32(&p[4], ts);
    rtpbytes::put32(&p[8], ssrc);
    // Reserved first: GCC 12 at -O2 warns falsely about the insert below.
    p.reserve(p.size() + payload.size());
    p.insert(p.end(), payload.begin(), payload.end());
    return p;
}

// Returns what pop reports: the size of a released packet, or 0 while nothing may leave yet. 2048
// bytes hold any packet these tests push.
int popOne(PacketsQRTP& q) {
    uint8_t buf[2048];
    return q.pop(buf, sizeof buf);
}

bool pushed(PacketsQRTP& q, const std::vector<uint8_t>& p) { return q.push(p.data(), int(p.size())); }

}  // namespace

// Traced: the marker's timestamp 90 * 40 = 3600 ticks is 40 ms, so with the 120 passed fourth it
// is due 160 ms after the anchor, the bound used for the wait checks below.
TEST(PacketsQRTPTest, NonMarkerPassesMarkerWaitsForItsTime) {
    UniRef<PacketsQRTP> q(new PacketsQRTP(300, 409600, true, 120, 0));
    EXPECT_EQ(popOne(*q), 0);  // never used
    // An empty queue reports -1 from msUntilNext, meaning there is nothing to wait for. The 0
    // after the pushes means the head packet may leave now.
    EXPECT_EQ(q->msUntilNext(), -1);
    const uint8_t shortPacket[11] = {};
    // Eleven bytes are one short of the fixed RTP header, so push refuses them.
    EXPECT_FALSE(q->push(shortPacket, 11));
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(pushed(*q, rtp(1, 0, false)));
    ASSERT_TRUE(pushed(*q, rtp(2, 90 * 40, true)));  // due 120 + 40 ms after the anchor
    EXPECT_EQ(q->msUntilNext(), 0);
    EXPECT_EQ(popOne(*q), 16);
    // What a consumer may sleep: up to the marker's time, never past it.
    const int wait = q->msUntilNext();
    EXPECT_GE(wait, 0);
    EXPECT_LE(wait, 160);
    // Elapsed time plus the reported wait must reach 159 ms, one below the 160 ms due time.
    EXPECT_GE(wait + msSince(start), 159);
    // A test thread stalled past the due time on a loaded machine may already
    // see the marker; the point is that it never comes out early.
    const int second = popOne(*q);
    // Only when the thread is well before the due time is the marker required to still be held.
    if (msSince(start) < 150) {
        EXPECT_EQ(second, 0);
    }
    if (second != 16) {
        ASSERT_TRUE(waitFor([&] { return popOne(*q) == 16; }));
    }
    // The queue's millisecond clock and this one may round a millisecond apart.
    EXPECT_GE(msSince(start), 159);
    EXPECT_EQ(q->getPacketCount(), 0);
    EXPECT_EQ(q->msUntilNext(), -1);
}

// Each trigger runs on a fresh queue with no added delay. A marker 3 s of RTP time after the first
// one must come out at once, which only happens if the trigger made it the new anchor. A third
// marker 150 ms later must then be held and released within 3 s.
TEST(PacketsQRTPTest, ReanchorsOnResyncBackwardJumpAndNewSsrc) {
    enum Trigger { CLEAR, BACKWARD, NEW_SSRC, TRIM };
    for (Trigger t : {CLEAR, BACKWARD, NEW_SSRC, TRIM}) {
        UniRef<PacketsQRTP> q(new PacketsQRTP(300, 409600, true, 0, 90000));
        // For BACKWARD the first frame sits at 50 s, so the 3 s frame after it is a jump back in
        // RTP time. For NEW_SSRC only the SSRC changes, to 0x9999.
        const uint32_t a = t == BACKWARD ? 90 * 50000 : 0;
        ASSERT_TRUE(pushed(*q, rtp(1, a, true)));
        ASSERT_EQ(popOne(*q), 16);
        // clear and trimToFirstFrame run on an already empty queue, so only their effect on the
        // anchor is tested.
        if (t == CLEAR) q->clear();
        if (t == TRIM) q->trimToFirstFrame();
        // Without a new anchor this frame would wait three seconds.
        const uint32_t b = 90 * 3000;
        ASSERT_TRUE(pushed(*q, rtp(2, b, true, t == NEW_SSRC ? 0x9999 : 0x1234)));
        EXPECT_EQ(popOne(*q), 16) << t;
        // The next frame is paced from the new anchor.
        const auto start = std::chrono::steady_clock::now();
        ASSERT_TRUE(pushed(*q, rtp(3, b + 90 * 150, true, t == NEW_SSRC ? 0x9999 : 0x1234)));
        // 150 ms (13500 ticks) past the new anchor, so this frame is not yet due right after the
        // push.
        EXPECT_EQ(popOne(*q), 0) << t;
        ASSERT_TRUE(waitFor([&] { return popOne(*q) == 16; })) << t;
        EXPECT_LE(msSince(start), 3000) << t;
    }
}

// With 90000 as the fifth argument, a marker 10 s (900000 ticks) past the last released packet is
// expected to leave at once instead of being held.
TEST(PacketsQRTPTest, FarJumpReleasesAtOnceAndSmallBufferDrops) {
    UniRef<PacketsQRTP> q(new PacketsQRTP(300, 409600, true, 120, 90000));
    ASSERT_TRUE(pushed(*q, rtp(1, 0, false)));
    ASSERT_EQ(popOne(*q), 16);
    ASSERT_TRUE(pushed(*q, rtp(2, 90 * 10000, true)));
    EXPECT_EQ(popOne(*q), 16);  // 10 s past the last released one
    ASSERT_TRUE(pushed(*q, rtp(3, 90 * 10000, false)));
    uint8_t small[8];
    // An 8-byte buffer cannot take the 16-byte packet. pop returns -1, and the packet is expected
    // to be gone, not kept for a retry.
    EXPECT_EQ(q->pop(small, sizeof small), -1);
    EXPECT_EQ(q->getPacketCount(), 0);
}

// Attaches a capturing appender with the pattern level|message and enables DEBUG, so the lines the
// queue logs while holding a marker can be checked.
TEST(PacketsQRTPTest, AwaitingLineLevelFollowsTheWait) {
    auto* cap = new CaptureAppender("%p|%m");
    UniLogger* log = UniLogger::getLogger("PacketsQRTP");
    log->addAppender(cap);
    log->setLevel(UniLogger::DEBUG);
    UniRef<PacketsQRTP> q(new PacketsQRTP(300, 409600, true, 100, 90000));
    // SN 7 at RTP time 0 is held for the 100 ms delay and is expected to log at DEBUG.
    ASSERT_TRUE(pushed(*q, rtp(7, 0, true)));
    EXPECT_EQ(popOne(*q), 0);
    // SN 8 is 5000 ms of RTP time after SN 7. Its waiting line is expected at WARN, reporting that
    // distance and one queued packet.
    ASSERT_TRUE(pushed(*q, rtp(8, 90 * 5000, true)));
    EXPECT_TRUE(waitFor([&] { return popOne(*q) == 16; }));  // first frame
    EXPECT_EQ(popOne(*q), 0);
    const auto lines = cap->lines();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines.front().rfind("DEBUG|RTP AWAITING SN 7 delayNow=", 0), 0u) << lines.front();
    EXPECT_NE(lines.back().find("WARN |RTP AWAITING SN 8"), std::string::npos) << lines.back();
    EXPECT_NE(lines.back().find("delayRTP=5000 ms"), std::string::npos);
    EXPECT_NE(lines.back().find("numPackets=1."), std::string::npos);
    // The logger is shared by name, so the capture is detached before the test ends.
    log->removeAllAppenders();
}

// Each case lists the marker bits pushed in order, all at timestamp 0 with no added delay so
// nothing is held. It gives how many packets should remain after trimToFirstFrame. Survivors must
// pop out numbered 0, 1, ... in order.
TEST(PacketsQRTPTest, TrimToFirstFrame) {
    struct Case {
        std::vector<bool> markers;
        int left;
    } cases[] = {{{false, true, false, false}, 2}, {{true, false}, 1}, {{false, false}, 0}, {{false, true}, 0}};
    for (const auto& c : cases) {
        UniRef<PacketsQRTP> q(new PacketsQRTP(300, 409600, true, 0, 90000));
        for (size_t i = 0; i < c.markers.size(); ++i) ASSERT_TRUE(pushed(*q, rtp(uint16_t(i), 0, c.markers[i])));
        q->trimToFirstFrame();
        EXPECT_EQ(q->getPacketCount(), c.left);
        uint8_t buf[64];
        for (int i = 0; i < c.left; ++i) {
            ASSERT_EQ(q->pop(buf, sizeof buf), 16);
            EXPECT_EQ(rtpbytes::get16(buf + 2), i);
        }
    }
}

// Aggregate: STAP-A indicator 0x78 (type 24), then an SPS (0x67) and a PPS (0x68), each behind a
// 16-bit size of 4, 13 bytes in all.
TEST(RtpH264UtilsTest, StapAUnits) {
    const std::vector<uint8_t> sps = {0x67, 0x42, 0xC0, 0x1E}, pps = {0x68, 0xCE, 0x3C, 0x80};
    std::vector<uint8_t> stap = {0x78, 0, 4};
    stap.insert(stap.end(), sps.begin(), sps.end());
    stap.insert(stap.end(), {0, 4});
    stap.insert(stap.end(), pps.begin(), pps.end());
    RtpH264Utils u;
    uint8_t agg[64], out[64];
    // agg is filled here and read by the getStapANalUnit calls below. The first unit goes to out,
    // and with the flag true it follows a 0,0,0,1 start code: 4 + 4 = 8 bytes.
    ASSERT_EQ(u.beginStapA(agg, sizeof agg, stap.data(), int(stap.size()), out, sizeof out, true), 8);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 8), (std::vector<uint8_t>{0, 0, 0, 1, 0x67, 0x42, 0xC0, 0x1E}));
    const int n = int(stap.size());
    EXPECT_EQ(RtpH264Utils::getStapANalUnit(agg, n, 1, out, sizeof out, false), 4);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 4), pps);
    // Only units 0 and 1 exist, so index 2 gives -5.
    EXPECT_EQ(RtpH264Utils::getStapANalUnit(agg, n, 2, out, sizeof out, false), -5);
    // With a start code the PPS needs 8 bytes, one more than 7, so -4. A length of 3 holds only
    // the indicator and first size, so unit 0 gives -5.
    EXPECT_EQ(RtpH264Utils::getStapANalUnit(agg, n, 1, out, 7, true), -4);
    EXPECT_EQ(RtpH264Utils::getStapANalUnit(agg, 3, 0, out, sizeof out, false), -5);

    // A second size that runs past the aggregate.
    auto bad = stap;
    // Byte 8 is the low byte of the second size. At 40 the first unit still reads (4), but the
    // second runs past the aggregate (-5).
    bad[8] = 40;
    ASSERT_EQ(u.beginStapA(agg, sizeof agg, bad.data(), int(bad.size()), out, sizeof out, false), 4);
    EXPECT_EQ(RtpH264Utils::getStapANalUnit(agg, int(bad.size()), 1, out, sizeof out, false), -5);
    // A first size past the payload, a payload past the aggregate, an output too small.
    bad = stap;
    // Byte 2 is the low byte of the first size. 200 gives -4, as does a 3-byte output, while an
    // 8-byte agg too small for the 13-byte aggregate gives -5.
    bad[2] = 200;
    EXPECT_EQ(u.beginStapA(agg, sizeof agg, bad.data(), int(bad.size()), out, sizeof out, false), -4);
    EXPECT_EQ(u.beginStapA(agg, 8, stap.data(), int(stap.size()), out, sizeof out, false), -5);
    EXPECT_EQ(u.beginStapA(agg, sizeof agg, stap.data(), int(stap.size()), out, 3, false), -4);
}

TEST(RtpH264UtilsTest, FuAFragmentsAndReassembles) {
    std::vector<uint8_t> nal(5000);
    // The rest of the unit is a filler pattern, so reassembly can be compared byte for byte.
    nal[0] = 0x45;  // NRI 2, IDR
    for (size_t i = 1; i < nal.size(); ++i) nal[i] = uint8_t(i * 31);
    const auto packet = rtp(100, 777, true, 0x55, nal);
    RtpH264Utils u;
    int seq = 40000;
    FifoPacketsQ& q = u.fragmentFuA(packet.data(), int(packet.size()), &seq, 1400);
    // Each fragment spends 12 RTP bytes plus FU indicator and FU header, leaving 1400 - 14 = 1386
    // unit bytes. The 4999 bytes after the unit header need ceil(4999 / 1386) = 4 fragments,
    // numbered 40000 to 40003, and seq ends one past them.
    const int pieces = (4999 + 1385) / 1386;
    ASSERT_EQ(q.getPacketCount(), pieces);
    EXPECT_EQ(seq, 40000 + pieces);

    FuaReassemblyState st;
    RtpH264Utils::initFUAState(st);
    std::vector<uint8_t> buf(70000);
    int result = 0;
    for (int i = 0; i < pieces; ++i) {
        const int n = q.pop(buf.data(), int(buf.size()));
        ASSERT_LE(n, 1400);
        // Each fragment has indicator 0x7C (NRI 3, type 28) and the unit's type 5 in the FU
        // header. S (0x80) is set only on the first fragment; E (0x40) and the RTP marker only on
        // the last.
        EXPECT_EQ(buf[12], 0x7C);
        EXPECT_EQ(buf[13] & 0x1F, 5);
        EXPECT_EQ(bool(buf[13] & 0x80), i == 0);
        EXPECT_EQ(bool(buf[13] & 0x40), i == pieces - 1);
        EXPECT_EQ(bool(buf[1] & 0x80), i == pieces - 1);
        EXPECT_EQ(rtpbytes::get16(&buf[2]), 40000 + i);
        // st keeps the progress. The rebuilt packet is written back into the same buffer, limited
        // by the capacity passed last, and -1 means more fragments are needed.
        result = RtpH264Utils::reassembleFuA(st, buf.data(), n, int(buf.size()));
        if (i < pieces - 1) {
            ASSERT_EQ(result, -1);
        }
    }
    ASSERT_EQ(result, 12 + 5000);
    EXPECT_EQ(buf[12], 0x65);  // NRI from the FU indicator (3), type from the FU header
    EXPECT_EQ(std::memcmp(buf.data() + 13, nal.data() + 1, 4999), 0);
    EXPECT_EQ(buf[1], 0x80 | 96);

    // A short packet goes out whole with the next number.
    seq = -1;
    // 100 bytes fit within 1400, so the packet goes out unsplit. With seq at -1 the counter ends
    // at 101, one past the packet's own number 100.
    FifoPacketsQ& one = u.fragmentFuA(packet.data(), 100, &seq, 1400);
    ASSERT_EQ(one.getPacketCount(), 1);
    EXPECT_EQ(seq, 101);
}

TEST(RtpH264UtilsTest, FuARefusals) {
    RtpH264Utils u;
    std::vector<uint8_t> nal(3000, 7);
    nal[0] = 0x65;
    // A 3000-byte unit at 1186 unit bytes per fragment splits into 3 fragments. The helper passes
    // a null sequence pointer, which fragmentFuA accepts.
    const auto packet = rtp(1, 9, true, 1, nal);
    auto fragments = [&] {
        std::vector<std::vector<uint8_t>> v;
        FifoPacketsQ& q = u.fragmentFuA(packet.data(), int(packet.size()), nullptr, 1200);
        uint8_t b[1500];
        for (int n; (n = q.pop(b, sizeof b)) > 0;) v.emplace_back(b, b + n);
        return v;
    };
    auto f = fragments();
    ASSERT_EQ(f.size(), 3u);
    FuaReassemblyState st;
    RtpH264Utils::initFUAState(st);

    auto both = f[0];
    both[13] |= 0x40;  // S and E together
    EXPECT_EQ(RtpH264Utils::reassembleFuA(st, both.data(), int(both.size()), 70000), -3);
    // Missing middle fragment.
    EXPECT_EQ(RtpH264Utils::reassembleFuA(st, f[0].data(), int(f[0].size()), 70000), -1);
    // f[2] after f[0] skips a sequence number, so it is refused and the partial unit is dropped.
    EXPECT_EQ(RtpH264Utils::reassembleFuA(st, f[2].data(), int(f[2].size()), 70000), -3);
    EXPECT_FALSE(st.started);
    // A continuation without a start, a unit that does not fit the caller.
    EXPECT_EQ(RtpH264Utils::reassembleFuA(st, f[1].data(), int(f[1].size()), 70000), -3);
    auto f0 = f[0], f1 = f[1], f2 = f[2];
    // With capacity 2000 the first two fragments are taken, but the end would make 12 + 3000
    // bytes, so it is refused.
    EXPECT_EQ(RtpH264Utils::reassembleFuA(st, f0.data(), int(f0.size()), 2000), -1);
    EXPECT_EQ(RtpH264Utils::reassembleFuA(st, f1.data(), int(f1.size()), 2000), -1);
    EXPECT_EQ(RtpH264Utils::reassembleFuA(st, f2.data(), int(f2.size()), 2000), -3);
    // The 65536-byte bound.
    std::vector<uint8_t> big(1400, 0);
    // 0x85 is a start fragment of type 5 numbered 0. Continuations (0x05) then come numbered 1, 2,
    // ... so none is a gap. Each adds 1386 bytes, so about the 48th (65536 / 1386 is about 47.3)
    // crosses the bound. 70000 is above the bound, so the caller's capacity is not what refuses
    // it.
    big[0] = 0x80; big[12] = 0x7C; big[13] = 0x85;
    EXPECT_EQ(RtpH264Utils::reassembleFuA(st, big.data(), int(big.size()), 70000), -1);
    big[13] = 0x05;
    int r = -1;
    for (uint16_t s = 1; r == -1 && s < 100; ++s) {
        rtpbytes::put16(&big[2], s);
        r = RtpH264Utils::reassembleFuA(st, big.data(), int(big.size()), 70000);
    }
    EXPECT_EQ(r, -3);
    EXPECT_FALSE(st.started);
}
