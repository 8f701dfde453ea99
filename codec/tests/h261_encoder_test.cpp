// The H.261 encoder: its stream decoded by our decoder and by ffmpeg, its
// RFC 4587 packets, rate control, refresh and the macroblock decisions.
#include <gtest/gtest.h>

#include <thread>

#include "../../base/tests/support/TempDir.h"
#include "../../base/tests/support/Wait.h"
#include "../../net/tests/support/tls_support.h"
#include "codec/tests/support/H261Support.h"
#include "codec/tests/support/MemWriter.h"

using namespace h261_test;

namespace {

// Lets a test see the macroblock types of each picture as its last packet
// goes out.
class ProbeEncoder : public EncoderH261QZ {
public:
    using EncoderH261QZ::EncoderH261QZ;
    // Counts of the macroblock types chosen for the current picture, indexed by type; the tests
    // read them as each marker packet goes out.
    int typeCount(int t) const { return m_typeCount[t]; }
    // Types 0 and 1 are summed as intra; 99 means every macroblock of a 176x144 picture, 11 by 9.
    int intraCount() const { return m_typeCount[0] + m_typeCount[1]; }
};

// Builds a test source, a packet sink and the probe encoder, with no raw stream writer. The frame
// size must be set because the encoder starts at 352x288, as DescribesItself shows, and frames
// defaults to 1 << 30, more than any run consumes.
struct EncodeRun {
    UniRef<TestSource> src;
    UniRef<PacketSink> sink;
    UniRef<ProbeEncoder> enc;
    EncodeRun(int w, int h, int frames = 1 << 30, int dx = 1, int dy = 0)
        : src(new TestSource(w, h, frames, dx, dy)), sink(new PacketSink), enc(new ProbeEncoder(src.get(), nullptr, sink.get())) {
        enc->setFrameSize(w, h);
    }
    // Pictures, split at the marker packets (the closing header left out).
    std::vector<std::vector<Bytes>> pictures() const {
        // Starts with one open group: each packet joins the last group, and a marker packet opens
        // a new one. pop_back drops the group after the last marker, which holds the closing
        // header, so with no marker at all the result is empty.
        std::vector<std::vector<Bytes>> out(1);
        for (const auto& p : sink->packets) {
            out.back().push_back(p);
            if (p[1] & 0x80) out.emplace_back();
        }
        out.pop_back();
        return out;
    }
};

}  // namespace

// Encodes 8 source frames per case, reassembles the RTP packets into a stream and decodes it here.
// Each picture is compared with the source frame that its temporal reference names, used directly
// as a frame index.
TEST(H261EncoderTest, OwnDecoderRebuildsThePictures) {
    struct Case {
        int w, h, bitrate;
        double minPsnr;
    };
    for (const Case c : {Case{352, 288, 0, 32.0}, Case{176, 144, 0, 32.0}, Case{352, 240, 0, 32.0},
                         Case{352, 288, 320000, 24.0}}) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " at " + std::to_string(c.bitrate));
        EncodeRun r(c.w, c.h);
        r.enc->setBitrate(c.bitrate);
        ASSERT_EQ(r.enc->run(8), 1);
        const Bytes stream = reassemble(r.sink->packets);
        int w = 0, h = 0;
        std::vector<int> trs;
        const auto pics = decodeAll(stream, 0, &w, &h, &trs);
        EXPECT_EQ(w, c.w);
        EXPECT_EQ(h, c.h);
        // Without rate control every frame is coded; with it pictures may
        // be skipped, and TR tells which frame each picture is.
        if (c.bitrate == 0) {
            ASSERT_EQ(pics.size(), 8u);
        }
        // Even if rate control skips pictures, at least two must come out.
        ASSERT_GE(pics.size(), 2u);
        const size_t n = size_t(c.w * c.h * 3 / 2);
        for (size_t i = 0; i < pics.size(); ++i) {
            const Bytes src = r.src->sent(size_t(trs[i]));
            EXPECT_GT(psnr(pics[i].data(), src.data(), n), c.minPsnr) << "picture " << i;
        }
    }
}

// Our 10-frame streams go through ffmpeg's decoder, whose pictures must be close to the source and
// closer still to ours. A runCommand result of -1 skips the test, while any other failure fails it
// and shows ffmpeg's output.
TEST(H261EncoderTest, FfmpegDecodesOurStream) {
    for (const auto& [w, h] : {std::pair{352, 288}, std::pair{176, 144}}) {
        SCOPED_TRACE(w);
        EncodeRun r(w, h);
        r.enc->setBitrate(0);
        ASSERT_EQ(r.enc->run(10), 1);
        const Bytes stream = reassemble(r.sink->packets);
        TempDir dir;
        ASSERT_TRUE(writeAll(dir / "out.h261", stream));
        int code = 0;
        const std::string out = tls_test::runCommand({"timeout", "60", "ffmpeg", "-loglevel", "error", "-y", "-f",
                                                      "h261", "-i", dir / "out.h261", "-vsync", "0", "-f", "rawvideo",
                                                      "-pix_fmt", "yuv420p", dir / "out.yuv"},
                                                     &code);
        if (code == -1) GTEST_SKIP() << "ffmpeg is not usable here";
        ASSERT_EQ(code, 0) << out;
        const Bytes theirs = readAll(dir / "out.yuv");
        const auto ours = decodeAll(stream);
        const size_t n = size_t(w * h * 3 / 2);
        // With bitrate 0 every frame is coded, so exactly 10 pictures come out.
        ASSERT_EQ(theirs.size(), 10 * n);
        for (size_t i = 0; i < 10; ++i) {
            const Bytes src = r.src->sent(i);
            EXPECT_GT(psnr(theirs.data() + i * n, src.data(), n), 32.0) << "picture " << i;
            // Only IDCT rounding separates the two decoders.
            EXPECT_GT(psnr(theirs.data() + i * n, ours[i].data(), n), 40.0) << "picture " << i;
        }
    }
}

namespace {

// The GN of every start code in the first picture of a stream (0 for the
// picture start), and the picture header's fields.
struct FirstPicture {
    std::vector<int> gns;
    int ptype = -1;
    std::vector<int> pspare;  // one per PEI = 1
};

// Scans bit by bit, keeping the last 16 bits in last; a start code is fifteen zeros then a one, so
// last == 1. seen demands 16 fresh bits after each reset, since otherwise a single 1 bit after
// last = 0 would match. A second GN 0 is the next picture and stops the scan. A picture start
// skips the 5-bit TR, reads the 6-bit PTYPE, then reads one 8-bit PSPARE per PEI bit of 1.
FirstPicture firstPicture(const Bytes& stream) {
    FirstPicture fp;
    BitReaderMem r(stream.data(), int(stream.size()));
    uint32_t last = 0;
    int seen = 0;  // bits in last since the previous start code
    for (;;) {
        const int b = r.readBit();
        if (b < 0) break;
        last = (last << 1 | uint32_t(b)) & 0xFFFF;
        if (++seen < 16 || last != 1) continue;
        const int gn = int(r.readBits(4));
        if (gn == 0 && !fp.gns.empty()) break;
        fp.gns.push_back(gn);
        if (gn == 0) {
            r.readBits(5);
            fp.ptype = int(r.readBits(6));
            while (r.readBit() == 1) fp.pspare.push_back(int(r.readBits(8)));
        }
        last = 0;
        seen = 0;
    }
    return fp;
}

}  // namespace

// Both 352-wide sizes share a PTYPE: 352x240 is told apart by one PSPARE byte and uses 10 GOBs,
// while QCIF uses GNs 1, 3 and 5. The two PTYPE values differ only in the standard's source-format
// bit.
TEST(H261EncoderTest, PictureLayoutOfEachFormat) {
    struct Case {
        int w, h;
        int ptype;
        std::vector<int> pspare, gns;
    };
    const Case cases[] = {
        {352, 288, 0b000111, {}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}},
        {352, 240, 0b000111, {140}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
        {176, 144, 0b000011, {}, {0, 1, 3, 5}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.h);
        EncodeRun r(c.w, c.h);
        ASSERT_EQ(r.enc->run(1), 1);
        const FirstPicture fp = firstPicture(reassemble(r.sink->packets));
        EXPECT_EQ(fp.ptype, c.ptype);
        EXPECT_EQ(fp.pspare, c.pspare);
        EXPECT_EQ(fp.gns, c.gns);
        int w = 0, h = 0;
        EXPECT_TRUE(r.enc->getFrameSize(w, h));
        // Compares both dimensions in one expectation.
        EXPECT_EQ(w * 1000 + h, c.w * 1000 + c.h);
    }
    // Sizes outside the ones above, such as 320x240 and 704x576, are refused even by an encoder
    // without source or outputs.
    UniRef<EncoderH261QZ> enc(new EncoderH261QZ(nullptr, nullptr, nullptr));
    EXPECT_FALSE(enc->setFrameSize(320, 240));
    EXPECT_FALSE(enc->setFrameSize(704, 576));
}

// Checks each packet against RFC 4587: a 12-byte RTP header with version 2, payload type 31,
// sequence numbers counting from 0 and SSRC 0. The 4-byte H.261 header follows, so the payload
// starts at byte 16.
TEST(H261EncoderTest, PacketsFollowTheRtpPayloadFormat) {
    // Noise makes large macroblocks, so packets close well past the threshold.
    EncodeRun r(352, 288, 1 << 30, 0, 0);
    uint32_t seed = 1;
    // The first w * h / 2 bytes, the top half of the luma plane, are replaced by noise from a
    // linear congruential generator.
    r.src->setFill([&](int t, uint8_t* p, int w, int h) {
        TestSource::pattern(t, 0, p, w, h);
        for (int i = 0; i < w * h / 2; ++i) {
            seed = seed * 1103515245u + 12345u;
            p[i] = uint8_t(seed >> 24);
        }
    });
    r.enc->setBitrate(0);
    ASSERT_EQ(r.enc->run(4), 1);
    const auto& pk = r.sink->packets;
    ASSERT_GT(pk.size(), 8u);

    int maxPayload = 0;
    for (size_t i = 0; i < pk.size(); ++i) {
        SCOPED_TRACE(i);
        const Bytes& p = pk[i];
        const bool final = i + 1 == pk.size();
        const bool marker = p[1] & 0x80;
        EXPECT_EQ(p[0], 0x80);
        EXPECT_EQ(p[1] & 0x7F, 31);
        EXPECT_EQ((p[2] << 8 | p[3]), int(i));
        EXPECT_EQ(p[8] | p[9] | p[10] | p[11], 0);
        const H261Header h = headerOf(p);
        const int payload = int(p.size()) - 16;
        maxPayload = std::max(maxPayload, payload);
        if (i > 0) {
            // The bits of a shared byte split exactly between the two packets.
            const H261Header prev = headerOf(pk[i - 1]);
            // SBIT is 8 minus the previous EBIT, or 0 at a byte boundary: EBIT 3 leaves 5 bits, so
            // SBIT is 5. The shared byte goes out in both packets, and its top sbit bits here
            // equal the 8 - ebit bits the previous packet kept.
            EXPECT_EQ(h.sbit, (8 - prev.ebit) % 8);
            if (h.sbit) {
                EXPECT_EQ(p[16] >> (8 - h.sbit), pk[i - 1].back() >> prev.ebit);
            }
            const uint32_t ts = uint32_t(p[4] << 24 | p[5] << 16 | p[6] << 8 | p[7]);
            const Bytes& q = pk[i - 1];
            const uint32_t prevTs = uint32_t(q[4] << 24 | q[5] << 16 | q[6] << 8 | q[7]);
            // RTP timestamps use the 90 kHz video clock: after a marker packet they rise by 3000
            // ticks, one thirtieth of a second, and the packets of one picture share a timestamp.
            EXPECT_EQ(ts - prevTs, (q[1] & 0x80) ? 3000u : 0u);
        }
        // The last packet is the closing picture header, with no marker and an all-zero H.261
        // header.
        if (final) {
            EXPECT_FALSE(marker);
            EXPECT_EQ(h.i | h.v | h.gobn | h.mbap | h.quant | h.hmvd | h.vmvd, 0);
            continue;
        }
        // I = 0 marks the stream as not intra-only, and V = 1 says motion vectors may be used.
        EXPECT_EQ(h.i, 0);
        EXPECT_EQ(h.v, 1);
        if (!marker) {
            // A packet ends mid-picture only after at least 1000 payload bytes; marker packets may
            // be shorter.
            EXPECT_GE(payload, 1000);
        }
        // A packet starting inside a GOB carries the GOB number, the macroblock address predictor
        // and QUANT 5, the quantiser held without rate control.
        if (h.gobn != 0) {
            EXPECT_LE(h.gobn, 12);
            EXPECT_LE(h.mbap, 31);
            EXPECT_EQ(h.quant, 5);
        } else {
            // A packet starting at a GOB or picture start needs no predictor state, so these
            // fields are zero.
            EXPECT_EQ(h.mbap | h.quant | h.hmvd | h.vmvd, 0);
        }
    }
    EXPECT_GT(maxPayload, 1000);
    EXPECT_EQ(decodeAll(reassemble(pk)).size(), 4u);
}

// setFramerate returns 30000/1001 divided by the step: 15 gives step 2 and 29.97003 / 2 =
// 14.985015. The minimum step follows the requested rate.
TEST(H261EncoderTest, FramerateSetsThePictureStep) {
    struct Case {
        double fps;
        int step;
        double effective;
    };
    // One encoder: a rate above 30 keeps the step set before it.
    UniRef<EncoderH261QZ> enc(new EncoderH261QZ(nullptr, nullptr, nullptr));
    for (const Case c : {Case{30, 1, 29.97003}, Case{15, 2, 14.985015}, Case{7.5, 4, 7.492507},
                         Case{100, 4, 7.492507}}) {
        SCOPED_TRACE(c.fps);
        EXPECT_NEAR(enc->setFramerate(c.fps), c.effective, 1e-5);
        EXPECT_EQ(enc->getMinPictureStep(), c.step);
        EXPECT_EQ(enc->getPictureStep(), c.step);
    }
}

// At 15 pictures per second, 20 frames make 10 pictures; with rate control off, QUANT stays 5 and
// the step 2, sampled as each marker packet passes.
TEST(H261EncoderTest, WithoutBitrateTheQuantiserAndStepStay) {
    EncodeRun r(176, 144, 1 << 30, 3, 1);
    r.enc->setBitrate(0);
    r.enc->setFramerate(15);
    std::vector<int> q, s;
    r.sink->onPacket = [&](const Bytes& p) {
        if (p[1] & 0x80) {
            q.push_back(r.enc->getQuantizer());
            s.push_back(r.enc->getPictureStep());
        }
        return 0;
    };
    ASSERT_EQ(r.enc->run(20), 1);
    EXPECT_EQ(q, std::vector<int>(10, 5));
    EXPECT_EQ(s, std::vector<int>(10, 2));
    // Timestamps follow the source frames: two per picture.
    uint32_t first = 0, last = 0;
    int markers = 0;
    for (const auto& p : r.sink->packets)
        if (p[1] & 0x80) {
            const uint32_t ts = uint32_t(p[4] << 24 | p[5] << 16 | p[6] << 8 | p[7]);
            if (markers++ == 0) first = ts;
            else EXPECT_EQ(ts - last, 6000u);
            last = ts;
        }
    // The first picture starts at timestamp 0.
    EXPECT_EQ(first, 0u);
}

// Noise on all planes overflows the 64 kbit/s budget. The step is recorded at each marker packet,
// and rate control goes off after the fourth.
TEST(H261EncoderTest, OverflowRaisesTheStepUntilTheBudgetHolds) {
    EncodeRun r(176, 144, 1 << 30, 0, 0);
    uint32_t seed = 7;
    r.src->setFill([&](int, uint8_t* p, int w, int h) {
        for (int i = 0; i < w * h * 3 / 2; ++i) {
            seed = seed * 1103515245u + 12345u;
            p[i] = uint8_t(seed >> 24);
        }
    });
    r.enc->setBitrate(64000);
    std::vector<int> steps, q;
    r.sink->onPacket = [&](const Bytes& p) {
        if (p[1] & 0x80) {
            steps.push_back(r.enc->getPictureStep());
            q.push_back(r.enc->getQuantizer());
            // Rate control off from the fifth picture on.
            if (steps.size() == 4) r.enc->setBitrate(0);
        }
        return 0;
    };
    ASSERT_EQ(r.enc->run(80), 1);
    // Noise at 64 kbit/s overflows at once: +2 per picture (the fourth
    // picture still ran with the budget).
    const std::vector<int> rising = {1, 3, 5, 7, 9};
    ASSERT_GE(steps.size(), 14u);
    EXPECT_EQ(std::vector<int>(steps.begin(), steps.begin() + 5), rising);
    // Then back by one per picture to the minimum.
    for (size_t i = 5; i < steps.size(); ++i) EXPECT_EQ(steps[i], std::max(1, steps[i - 1] - 1)) << i;
    EXPECT_EQ(steps.back(), 1);
    // The quantiser starts at the top of its range and cannot go higher.
    EXPECT_EQ(q[0], 12);
    EXPECT_EQ(q[1], 12);
}

// On a still source, only refresh makes macroblocks intra: the first two pictures are all intra
// (99), then one macroblock per picture.
TEST(H261EncoderTest, IntraRefreshIsStaggeredFromTheSecondPicture) {
    // A still picture: only forced refreshes are intra after the first two.
    EncodeRun r(176, 144, 1 << 30, 0, 0);
    r.enc->setBitrate(0);
    std::vector<int> intra;
    r.sink->onPacket = [&](const Bytes& p) {
        if (p[1] & 0x80) intra.push_back(r.enc->intraCount());
        if (p[1] & 0x80 && intra.size() == 30) r.enc->requestIntraFrame();
        return 0;
    };
    ASSERT_EQ(r.enc->run(32), 1);
    ASSERT_EQ(intra.size(), 32u);
    EXPECT_EQ(intra[0], 99);
    EXPECT_EQ(intra[1], 99);
    // Pictures 2 to 29 refresh exactly one macroblock each.
    for (size_t i = 2; i < 30; ++i) EXPECT_EQ(intra[i], 1) << i;
    // The request came with picture 29's last packet: the next one is intra.
    EXPECT_EQ(intra[30], 99);
    EXPECT_EQ(intra[31], 1);
}

// At step 2 no staggered refresh shows: picture 0 is all intra, pictures 1 to 131 have no intra
// macroblock, and picture 132 is all intra again. 268 frames at step 2 give the 134 pictures.
TEST(H261EncoderTest, WithoutStaggeringAllMacroblocksRefreshTogether) {
    EncodeRun r(176, 144, 1 << 30, 0, 0);
    r.enc->setBitrate(0);
    r.enc->setFramerate(15);
    std::vector<int> intra;
    r.sink->onPacket = [&](const Bytes& p) {
        if (p[1] & 0x80) intra.push_back(r.enc->intraCount());
        return 0;
    };
    ASSERT_EQ(r.enc->run(2 * 134), 1);
    ASSERT_EQ(intra.size(), 134u);
    EXPECT_EQ(intra[0], 99);
    for (size_t i = 1; i < 132; ++i) ASSERT_EQ(intra[i], 0) << i;
    EXPECT_EQ(intra[132], 99);
    EXPECT_EQ(intra[133], 0);
}

TEST(H261EncoderTest, SearchRangeBelowTwoMakesNoVectors) {
    for (int range : {0, 1, 7, 99}) {
        SCOPED_TRACE(range);
        EncodeRun r(176, 144, 1 << 30, 2, 1);
        r.enc->setBitrate(0);
        // Ranges above 15 are cut to 15. Types 5 to 9 are counted as motion-compensated: ranges of
        // 2 or more must pick some on this changing source, 0 and 1 none.
        EXPECT_EQ(r.enc->setMotionVectorSearchRange(range), std::min(range, 15));
        int compensated = 0;
        r.sink->onPacket = [&](const Bytes& p) {
            if (p[1] & 0x80)
                for (int t : {5, 6, 7, 8, 9}) compensated += r.enc->typeCount(t);
            return 0;
        };
        ASSERT_EQ(r.enc->run(6), 1);
        if (range < 2) EXPECT_EQ(compensated, 0);
        else EXPECT_GT(compensated, 0);
    }
}

TEST(H261EncoderTest, BlocksWithLevelsSummingToTwoAreNotCoded) {
    // A flat picture; in the third one block is brighter by delta. At QUANT
    // 5 its only level is 8 * delta / 10: 2 for delta 3 (dropped), 3 for 4.
    for (const auto& [delta, kept] : {std::pair{3, false}, std::pair{4, true}}) {
        SCOPED_TRACE(delta);
        EncodeRun r(176, 144, 1 << 30, 0, 0);
        r.src->setFill([d = delta](int t, uint8_t* p, int w, int h) {
            std::memset(p, 100, size_t(w * h * 3 / 2));
            if (t == 2)
                for (int y = 0; y < 8; ++y) std::memset(p + (16 + y) * w + 80, 100 + d, 8);
        });
        r.enc->setBitrate(0);
        ASSERT_EQ(r.enc->run(3), 1);
        const auto pics = decodeAll(reassemble(r.sink->packets));
        ASSERT_EQ(pics.size(), 3u);
        // at is luma pixel (84, 20), inside the brightened block.
        const int at = 20 * 176 + 84;
        // The second picture repeats the flat first one exactly.
        EXPECT_EQ(pics[1][size_t(at)], 100);
        EXPECT_EQ(pics[2][size_t(at)] != 100, kept) << int(pics[2][size_t(at)]);
    }
}

TEST(H261EncoderTest, StopEndsWithAClosingPictureHeader) {
    EncodeRun r(176, 144);
    int result = -100;
    // encodeUntilStopped runs on its own thread; the sink's mutex guards packets while they are
    // read here.
    std::thread t([&] { result = r.enc->encodeUntilStopped(); });
    ASSERT_TRUE(waitFor([&] {
        std::lock_guard<std::mutex> g(r.sink->m_mutex);
        return r.sink->packets.size() > 6;
    }, 10000));
    EXPECT_EQ(r.enc->encodeUntilStopped(), 0);  // already running
    EXPECT_EQ(r.enc->stop(), 1);
    // isRunning is already false when stop returns 1, and a second stop returns 0.
    EXPECT_FALSE(r.enc->isRunning());
    t.join();
    EXPECT_EQ(result, 1);
    EXPECT_EQ(r.enc->stop(), 0);
    const Bytes& last = r.sink->packets.back();
    EXPECT_FALSE(last[1] & 0x80);
    // An unlimited run ends with TR 0.
    const Bytes tail = reassemble({last});
    BitReaderMem br(tail.data(), int(tail.size()));
    // 0x10 is the 16-bit start code followed by GN 0000; the next 5 bits are the TR.
    EXPECT_EQ(br.readBits(20), 0x10);
    EXPECT_EQ(br.readBits(5), 0);
}

TEST(H261EncoderTest, ListenerRefusalAndSourceFailureEndTheRun) {
    {
        EncodeRun r(176, 144);
        int pictures = 0;
        // Returning 1 at the third marker packet ends the run with result 1 after exactly three
        // pictures.
        r.sink->onPacket = [&](const Bytes& p) { return (p[1] & 0x80) && ++pictures == 3 ? 1 : 0; };
        EXPECT_EQ(r.enc->run(-1), 1);
        EXPECT_EQ(pictures, 3);
        EXPECT_FALSE(r.sink->packets.back()[1] & 0x80);  // the closing header still goes out
    }
    {
        EncodeRun r(176, 144, 2);
        // A source built for 2 frames makes run return -900.
        EXPECT_EQ(r.enc->run(-1), -900);
        EXPECT_TRUE(r.sink->packets.back()[1] & 0x80);  // no closing header
    }
}

TEST(H261EncoderTest, RawStreamGetsTheFinishedBytes) {
    UniRef<TestSource> src(new TestSource(176, 144));
    UniRef<PacketSink> sink(new PacketSink);
    UniRef<MemWriter> raw(new MemWriter);
    UniRef<EncoderH261QZ> enc(new EncoderH261QZ(src.get(), raw.get(), sink.get()));
    enc->setFrameSize(176, 144);
    ASSERT_EQ(enc->run(5), 1);
    const Bytes stream = reassemble(sink->packets);
    // Everything but the unfinished last byte, one flush per packet and one
    // at the end.
    const H261Header last = headerOf(sink->packets.back());
    // With EBIT 3 in the last packet, its final byte holds only 5 coded bits and is not yet in the
    // raw stream, so raw is one byte shorter.
    ASSERT_EQ(raw->bytes.size(), stream.size() - (last.ebit ? 1 : 0));
    EXPECT_TRUE(std::equal(raw->bytes.begin(), raw->bytes.end(), stream.begin()));
    EXPECT_EQ(raw->flushes, int(sink->packets.size()) + 1);
}

TEST(H261EncoderTest, DescribesItself) {
    UniRef<EncoderH261QZ> enc(new EncoderH261QZ(nullptr, nullptr, nullptr));
    EXPECT_STREQ(enc->getName().c_str(), "Encoder_H261_Vorlix");
    EXPECT_EQ(enc->getCodecVersion(), 3);
    EXPECT_EQ(enc->getCodecFlags(), 0);
    EXPECT_EQ(enc->getMaxFramerate(), 30.0);
    // 396 macroblocks is 352x288 (22 by 18), and 11880 is 396 macroblocks at 30 pictures per
    // second.
    EXPECT_EQ(enc->getMaxFrameSizeMB(), 396);
    EXPECT_EQ(enc->getMaxMacroblocksPerSecond(), 11880);
    EXPECT_EQ(enc->getMaxMotionVectorSearchRange(), 15);
    EXPECT_EQ(enc->getMotionVectorSearchRange(), 7);
    // A negative search range becomes 0, setQuantizer(0, 8, 0) is refused, and a negative bitrate
    // becomes 0.
    EXPECT_EQ(enc->setMotionVectorSearchRange(-3), 0);
    EXPECT_FALSE(enc->setQuantizer(0, 8, 0));
    EXPECT_EQ(enc->getEncoderInfo(), 0);
    EXPECT_EQ(enc->getBitrate(), 320000);
    enc->setBitrate(-5);
    EXPECT_EQ(enc->getBitrate(), 0);
    EXPECT_EQ(enc->getLastFrameType(), VideoFrameType::INTRA);
    int w = 0, h = 0;
    EXPECT_TRUE(enc->getFrameSize(w, h));
    EXPECT_EQ(w, 352);
    EXPECT_EQ(h, 288);
}

TEST(H261EncoderTest, ASourceLargerThanThePictureRepeatsThePreviousContent) {
    EncodeRun r(176, 144);
    UniRef<TestSource> big(new TestSource(352, 288));
    UniRef<ProbeEncoder> enc(new ProbeEncoder(big.get(), nullptr, r.sink.get()));
    // The encoder gets a 352x288 source but is set to 176x144.
    enc->setFrameSize(176, 144);
    ASSERT_EQ(enc->run(3), 1);
    // Nothing of the source is coded: the grey the picture starts with.
    const auto pics = decodeAll(reassemble(r.sink->packets));
    ASSERT_EQ(pics.size(), 3u);
    for (const auto& p : pics) {
        EXPECT_EQ(p[0], 16);
        // p[0] is luma at 16, and p[176 * 144 + 10] lies in the Cb plane at 128.
        EXPECT_EQ(p[176 * 144 + 10], 128);
    }
}

TEST(H261EncoderTest, EncodeUntilStoppedStartsAfresh) {
    EncodeRun r(176, 144);
    ASSERT_EQ(r.enc->run(3), 1);
    const size_t first = r.sink->packets.size();
    // After run(3) ends, encodeUntilStopped starts a new run that this listener ends at its first
    // marker packet; that run's first packet sits at index first.
    r.sink->onPacket = [&](const Bytes& p) { return (p[1] & 0x80) ? 1 : 0; };
    ASSERT_EQ(r.enc->encodeUntilStopped(), 1);
    const Bytes& p = r.sink->packets[first];
    EXPECT_EQ(p[2] << 8 | p[3], 0);  // sequence and time restart
    EXPECT_EQ(p[4] | p[5] | p[6] | p[7], 0);
    // The frame counter reads 0 when that run ends.
    EXPECT_EQ(r.enc->getFrameCounter(), 0);
}
