/*
 * Tests the G.722.1 Annex C coders (640-sample frames) and the plain G.722.1 encoder (320-sample
 * frames), both with a TestG7221Core passed in as the frame core and without one. Frames from
 * encodeFrames go to DecoderG7221C through decodeFrame, decode and read. The tests cover frame
 * sizes per bit rate, the byte order chosen for a remote product and version, and the STANDARD and
 * SWAPPED pair exchange. They also cover concealment of lost and damaged frames, switching to the
 * peer's byte order, and pulling PCM from a source stream. A frame that fails to decode returns
 * -4002, and a null buffer passed to decode returns -4001.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/streams/MemStream.h"
#include "base/core/UniRef.h"
#include "base/tests/support/LogCapture.h"
#include "codec/audio/DecoderG7221C.h"
#include "codec/audio/EncoderG7221.h"
#include "codec/tests/support/TestG7221Core.h"

namespace {

// Each call makes a fresh core for frames of the given sample count; the coder receiving the
// unique_ptr owns it.
std::unique_ptr<G7221FrameCore> core(int samples) { return std::make_unique<TestG7221Core>(samples); }

// A 20 ms tone-like frame whose samples differ with the frame index.
std::vector<int16_t> pcmFrame(int samples, int index) {
    std::vector<int16_t> v(samples);
    // Adding index * 1009 shifts the pattern for each frame, so a decoded frame's first sample
    // identifies its source. The modulo keeps values in -10000..9999.
    for (int i = 0; i < samples; ++i) v[i] = static_cast<int16_t>((i * 37 + index * 1009) % 20000 - 10000);
    return v;
}

// Frames are encoded back to back, each exactly getFrameBytes() long; for example, 3 frames at
// 48000 take 3 * 120 = 360 bytes.
std::vector<uint8_t> encodeFrames(int bitRate, int swap, int count) {
    UniRef<EncoderG7221C> enc(new EncoderG7221C(bitRate, swap, core(640)));
    const int n = enc->getFrameBytes();
    std::vector<uint8_t> out(static_cast<size_t>(n) * count);
    for (int f = 0; f < count; ++f) EXPECT_EQ(enc->encode(pcmFrame(640, f).data(), out.data() + f * n), n);
    return out;
}

// The bytes are read as bytes / 2 samples in host order.
std::vector<int16_t> samplesOf(const uint8_t* pcm, int bytes) {
    std::vector<int16_t> v(bytes / 2);
    std::memcpy(v.data(), pcm, static_cast<size_t>(bytes));
    return v;
}

}  // namespace

TEST(G7221, FrameBytesAndCoderDescriptions) {
    struct Case {
        int bitRate, annexC, g7221;
    } cases[] = {{24000, 60, 60}, {32000, 80, 80}, {48000, 120, -1}, {16000, -1, -1}, {0, -1, -1}};
    for (const auto& c : cases) {
        EXPECT_EQ(CodecG7221C(c.bitRate, 0).getFrameBytes(), c.annexC) << c.bitRate;
        EXPECT_EQ(CodecG7221(c.bitRate, 0).getFrameBytes(), c.g7221) << c.bitRate;
    }

    UniRef<EncoderG7221C> encC(new EncoderG7221C(48000, 1, core(640)));
    UniRef<EncoderG7221> enc(new EncoderG7221(32000, 0, core(320)));
    UniRef<DecoderG7221C> dec(new DecoderG7221C(nullptr, 48000, 0, core(640)));
    EXPECT_STREQ(encC->getName().c_str(), "Encoder_G7221C_Vorlix");
    EXPECT_STREQ(enc->getName().c_str(), "Encoder_G7221_Vorlix");
    EXPECT_STREQ(dec->getName().c_str(), "Decoder_G7221C_Vorlix");
    EXPECT_EQ(dec->getLogger(), UniLogger::getLogger("Decoder.G7221C"));
    // Flags and version are folded into one number: 44 means flags 4 and version 4.
    EXPECT_EQ(encC->getCodecFlags() * 10 + encC->getCodecVersion(), 44);
    EXPECT_EQ(enc->getCodecFlags() * 10 + enc->getCodecVersion(), 0);
    EXPECT_EQ(dec->getCodecFlags() * 10 + dec->getCodecVersion(), 44);
    EXPECT_EQ(encC->getBitrate(), 48000);
    EXPECT_EQ(encC->getByteSwap(), 1);
    EXPECT_EQ(dec->getSampleRate(), 32000);
    EXPECT_EQ(dec->getChannels(), 1);
    EXPECT_EQ(dec->getBitsPerSample(), 16);
    // The bit rate is 32000 samples/s * 16 bits = 512000, and 640 samples make 1280 output bytes
    // per frame.
    EXPECT_EQ(dec->getBitRate(), 512000);
    EXPECT_EQ(dec->getOutputFrameSize(), 1280);
    // The input frame size follows the bit rate and changes with setBitrate, from 120 at 48000 to
    // 60 at 24000.
    EXPECT_EQ(dec->getInputFrameSize(nullptr), 120);
    dec->setBitrate(24000);
    EXPECT_EQ(dec->getInputFrameSize(nullptr), 60);
    EXPECT_EQ(encC->isSupported() + enc->isSupported() + dec->isSupported(), 3);

    // An unknown rate codes nothing; G.722.1 has no 48 kbit/s.
    uint8_t out[120];
    EXPECT_EQ(UniRef<EncoderG7221>(new EncoderG7221(48000, 0, core(320)))->encode(pcmFrame(320, 0).data(), out), -1);
}

// No core is linked in this build: the coders say so, code nothing, and a
// packet still decodes to silence of the right length, never stale memory.
TEST(G7221, WithoutACoreTheCodersAreUnsupported) {
    // These coders are built with no core argument.
    UniRef<EncoderG7221C> encC(new EncoderG7221C(32000, 0));
    UniRef<EncoderG7221> enc(new EncoderG7221(32000, 0));
    UniRef<DecoderG7221C> dec(new DecoderG7221C(nullptr, 48000, 0));
    EXPECT_EQ(encC->isSupported() + enc->isSupported() + dec->isSupported(), 0);
    uint8_t frame[120] = {};
    EXPECT_EQ(encC->encode(pcmFrame(640, 0).data(), frame), -1);
    EXPECT_EQ(enc->encode(pcmFrame(320, 0).data(), frame), -1);
    std::vector<uint8_t> pcm(2560, 0x55);
    // With no core, both a given frame and a null frame marked lost return -4002.
    EXPECT_EQ(dec->decodeFrame(frame, pcm.data(), 0), -4002);
    EXPECT_EQ(dec->decodeFrame(nullptr, pcm.data(), 1), -4002);
    uint8_t packet[240] = {};
    // The 240-byte packet holds two 120-byte frames; both come out as 1280 zero bytes each,
    // overwriting the 0x55 fill.
    EXPECT_EQ(dec->decode(packet, 240, pcm.data(), 2560), 2560);
    EXPECT_EQ(pcm, std::vector<uint8_t>(2560, 0));
}

// Each case gives the expected byte order: 1 for SWAPPED, 0 for STANDARD, and -1 only where the
// product and version are both empty or null. Product matching ignores case, and versions compare
// as numbers, so 5.10.1 ranks above 5.2.0.
TEST(G7221, RemoteProductByteOrderRule) {
    struct Case {
        const char* product;
        const char* version;
        int expected;
    } cases[] = {
        {"Brantel Vorlix", "5.1.9", 0},
        {"Brantel Vorlix", "5.2.0", 1},
        {"Brantel Vorlix", "4.9", 0},
        {"Brantel Vorlix", "6", 1},  // no "." at all: minor 0
        {"Brantel Vorlix", "", 0},   // nothing to read: version 0
        {"BRANTEL VORLIX", "5.10.1", 1},
        {"Brantel Tavrec", "4.0.3", 0},
        {"Brantel Tavrec", "4.1.0", 1},
        {"Brantel", "3.0", 1},
        {"Codian IP GW", "1.0(2.3)", 0},
        {"Codian IP GW", "2.0(1.3)", 1},
        {"Codian IP GW", "1.1(0.1)", 1},
        {"Codian MCU 4200", "1.5(2.3)", 0},
        {"Codian MCU 4500", "2.1(1.2)", 1},
        {"Codian MCU 4500", "2.0 (9.9)", 0},   // build number standing apart
        {"Codian MCU 4500", "v2.1 (1.1)", 1},  // leading "v"
        {"Codian MCU", "0.9", 1},              // major below 1
        {"Codian MCU", "3", 1},
        {"Dornvale Room", "4.7", 0},
        {"Dornvale Softphone", "", 1},
        {"Dornvale Tidewell", "1.0", 1},
        {"Dornvale Media Server", "", 1},
        {"LG Executive", "1.0", 0},
        {"VSX 7000", "Release 8.5.1- 04Dec2007", 0},
        {"VSX 7000", "Release 8.5.2", 1},
        {"VSX 7000", "Release 8.4.9", 0},
        {"VSX 7000", "Release 9.0", 1},
        {"V500", "release 7.9.9", 0},
        {"VSX8000", "9.0", 1},  // no "release ": read from index 7
        {"vsx", "", 0},
        {"", "", -1},
        {nullptr, nullptr, -1},
        {"", "1.0", 1},
        {"Xyz", "1.0", 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CodecG7221C::getByteSwapForProduct(c.product, c.version), c.expected)
            << (c.product ? c.product : "(null)") << "; " << (c.version ? c.version : "(null)");
}

// SWAPPED output is STANDARD output with each byte pair exchanged, at every
// rate and for both encoders; the decoder set to SWAPPED decodes it exactly
// as a STANDARD decoder decodes the STANDARD frame.
TEST(G7221, SwappedFramesArePairExchangedAndDecodeAlike) {
    // For each rate, swapped[i] must equal standard[i ^ 1], the other byte of i's pair; for
    // example, bytes 4 and 5 trade places.
    for (int rate : {24000, 32000, 48000}) {
        SCOPED_TRACE(rate);
        const auto standard = encodeFrames(rate, 0, 3), swapped = encodeFrames(rate, 1, 3);
        ASSERT_EQ(standard.size(), swapped.size());
        for (size_t i = 0; i < standard.size(); ++i) ASSERT_EQ(swapped[i], standard[i ^ 1]) << i;

        UniRef<DecoderG7221C> a(new DecoderG7221C(nullptr, rate, 0, core(640)));
        UniRef<DecoderG7221C> b(new DecoderG7221C(nullptr, rate, 1, core(640)));
        // Decoder a reads STANDARD frames and b reads SWAPPED frames, and both must produce
        // identical PCM.
        const int n = a->getFrameBytes();
        for (int f = 0; f < 3; ++f) {
            uint8_t pa[1280], pb[1280];
            ASSERT_EQ(a->decodeFrame(standard.data() + f * n, pa, 0), 1280);
            ASSERT_EQ(b->decodeFrame(swapped.data() + f * n, pb, 0), 1280);
            EXPECT_EQ(std::memcmp(pa, pb, 1280), 0);
            // The frame carries the PCM's samples: the stand-in core repeats them.
            EXPECT_EQ(samplesOf(pa, 1280)[0], pcmFrame(640, f)[0]);
            // Read in the wrong order, neither decodes.
            EXPECT_EQ(a->decodeFrame(swapped.data() + f * n, pa, 0), -4002);
        }
    }
    // The plain encoders at 320 samples are checked the same way, along with two fixed leading
    // bytes of the STANDARD frame.
    for (int rate : {24000, 32000}) {
        UniRef<EncoderG7221> s(new EncoderG7221(rate, 0, core(320))), w(new EncoderG7221(rate, 1, core(320)));
        uint8_t fs[80], fw[80];
        const int n = s->encode(pcmFrame(320, 1).data(), fs);
        ASSERT_EQ(w->encode(pcmFrame(320, 1).data(), fw), n);
        EXPECT_EQ(fs[0], 0x7A);
        EXPECT_EQ(fs[1], 14);  // G.722.1 codes 14 regions
        for (int i = 0; i < n; ++i) EXPECT_EQ(fw[i], fs[i ^ 1]);
    }
}

namespace {

// Records the words each decode is given.
struct SpyCore : TestG7221Core {
    // Before delegating, decode records the bits / 16 words it was given, the erasure flag and the
    // region count, so a test can see what DecoderG7221C handed to the core.
    SpyCore() : TestG7221Core(640) {}
    bool decode(const int16_t* words, int bits, int regions, bool erased, int16_t* pcm) override {
        seen.assign(words, words + bits / 16);
        lastErased = erased;
        lastRegions = regions;
        return TestG7221Core::decode(words, bits, regions, erased, pcm);
    }
    std::vector<int16_t> seen;
    bool lastErased = false;
    int lastRegions = 0;
};

}  // namespace

TEST(G7221, LostFramesAreConcealedThroughTheErasurePath) {
    // The raw pointer is taken before the unique_ptr moves into the decoder, so the spy can still
    // be inspected.
    auto spyOwned = std::make_unique<SpyCore>();
    SpyCore* spy = spyOwned.get();
    UniRef<DecoderG7221C> dec(new DecoderG7221C(nullptr, 48000, 1, std::move(spyOwned)));
    const auto frames = encodeFrames(48000, 1, 1);
    uint8_t good[1280], lost[1280];
    ASSERT_EQ(dec->decodeFrame(frames.data(), good, 0), 1280);
    // At 48000, the decoder passes 28 regions to the core.
    EXPECT_EQ(spy->lastRegions, 28);

    // A null frame marked lost takes the erasure path: erased is set, and each output sample is
    // half of the previous good one, g[i] / 2.
    ASSERT_EQ(dec->decodeFrame(nullptr, lost, 1), 1280);
    EXPECT_TRUE(spy->lastErased);
    EXPECT_EQ(spy->seen, std::vector<int16_t>(60, -1)) << "120 bytes of 0xFF, even in SWAPPED order";
    const auto g = samplesOf(good, 1280), l = samplesOf(lost, 1280);
    for (int i = 0; i < 640; ++i) ASSERT_EQ(l[i], g[i] / 2) << i;
    // A second loss in a row gives silence.
    ASSERT_EQ(dec->decodeFrame(nullptr, lost, 1), 1280);
    EXPECT_EQ(samplesOf(lost, 1280), std::vector<int16_t>(640, 0));

    // A damaged frame that is not marked lost is refused, out untouched.
    std::vector<uint8_t> damaged(frames);
    // Flipping one bit makes the frame undecodable; unmarked, it and a null frame both return
    // -4002 and leave out unchanged.
    damaged[7] ^= 0x10;
    std::vector<uint8_t> out(1280, 0x55);
    EXPECT_EQ(dec->decodeFrame(damaged.data(), out.data(), 0), -4002);
    EXPECT_EQ(dec->decodeFrame(nullptr, out.data(), 0), -4002);
    EXPECT_EQ(out, std::vector<uint8_t>(1280, 0x55));
}

TEST(G7221, PacketDecodeFillsWholeFramesWithinTheRoom) {
    const auto frames = encodeFrames(48000, 0, 2);  // 240 bytes
    // Only whole 1280-byte frames are written: 2559 bytes of room fit one frame and 1279 fit none,
    // and 5120 bytes of room still get only the input's two frames.
    struct Case {
        int inLength, capacity, expected;
    } cases[] = {
        {240, 2560, 2560}, {240, 1280, 1280}, {240, 2559, 1280}, {240, 1279, 0},
        {200, 2560, 1280},  // a trailing part frame is not read
        {240, 5120, 2560}, {0, 2560, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.inLength << " bytes into " << c.capacity);
        UniRef<DecoderG7221C> dec(new DecoderG7221C(nullptr, 48000, 0, core(640)));
        // The extra byte keeps any write at index capacity inside the allocation.
        std::vector<uint8_t> out(static_cast<size_t>(c.capacity) + 1);
        EXPECT_EQ(dec->decode(frames.data(), c.inLength, out.data(), c.capacity), c.expected);
        if (c.expected > 0) {
            EXPECT_EQ(samplesOf(out.data(), 2)[0], pcmFrame(640, 0)[0]);
        }
    }
    UniRef<DecoderG7221C> dec(new DecoderG7221C(nullptr, 48000, 0, core(640)));
    uint8_t out[1280];
    // Null input or output returns -4001 here, whereas DecoderG711U returns 0 for null input.
    EXPECT_EQ(dec->decode(nullptr, 120, out, 1280), -4001);
    EXPECT_EQ(dec->decode(frames.data(), 120, nullptr, 1280), -4001);
    dec->setBitrate(16000);
    // At 16000 there is no frame size, so nothing is decoded and the result is 0.
    EXPECT_EQ(dec->decode(frames.data(), 240, out, 1280), 0) << "no frame size at an unknown rate";
}

// A STANDARD decoder fed a SWAPPED peer: the frames it cannot play yet are
// concealed (every counted byte written; the trial decode in the other order
// became the frame concealment repeats), the sixth switches with the WARN,
// and from then on the peer's audio comes out. A frame damaged in both
// orders has used up the previous frame: it is concealed as silence.
TEST(G7221, PacketDecodeFollowsThePeersByteOrder) {
    // LogCapture collects the Decoder.G7221C logger's messages so the switch warning can be found.
    LogCapture log("Decoder.G7221C");
    UniRef<DecoderG7221C> dec(new DecoderG7221C(nullptr, 48000, 0, core(640)));
    uint32_t now = 5000;
    // setClock gives the decoder the time held in now, which stays at 5001 through every decode.
    dec->setClock([&now] { return now; });
    now += 1;
    const auto frames = encodeFrames(48000, 1, 8);
    std::vector<std::vector<int16_t>> ref;
    // ref holds what a SWAPPED decoder makes of each of the 8 frames.
    UniRef<DecoderG7221C> swapped(new DecoderG7221C(nullptr, 48000, 1, core(640)));
    for (int f = 0; f < 8; ++f) {
        uint8_t pcm[1280];
        ASSERT_EQ(swapped->decodeFrame(frames.data() + f * 120, pcm, 0), 1280);
        ref.push_back(samplesOf(pcm, 1280));
    }
    std::vector<uint8_t> out(1280);
    for (int f = 0; f < 8; ++f) {
        std::fill(out.begin(), out.end(), 0x55);
        ASSERT_EQ(dec->decode(frames.data() + f * 120, 120, out.data(), 1280), 1280);
        const auto s = samplesOf(out.data(), 1280);
        // Frames 0 to 4 come out as ref[f][i] / 2, the concealed trial decode; from frame 5 on,
        // the output matches the source PCM.
        if (f < 5) {
            for (int i = 0; i < 640; ++i) ASSERT_EQ(s[i], ref[f][i] / 2) << f << " at " << i;
        } else {
            EXPECT_EQ(s[0], pcmFrame(640, f)[0]) << f;
        }
    }
    // Both the configured byte swap and the detected order end at 1, SWAPPED.
    EXPECT_EQ(dec->getByteSwap(), 1);
    EXPECT_EQ(dec->getDetectedByteOrder(), 1);
    EXPECT_TRUE(log.appender().contains("WARN |Heuristics detected incorrect G.722.1C byte-order. Switching dec+enc "
                                        "to: SWAPPED."));

    auto damaged = encodeFrames(48000, 1, 1);
    // With one bit flipped, this frame fails in both orders, so it is concealed as 1280 zero
    // bytes. It counts as one frame error, and the decoder keeps SWAPPED.
    damaged[9] ^= 0x01;
    std::fill(out.begin(), out.end(), 0x55);
    ASSERT_EQ(dec->decode(damaged.data(), 120, out.data(), 1280), 1280);
    EXPECT_EQ(out, std::vector<uint8_t>(1280, 0));
    EXPECT_EQ(dec->getFrameErrors(), 1);
    EXPECT_EQ(dec->getByteSwap(), 1);
}

TEST(G7221, ReadsPcmFromASourceOfFrames) {
    const auto frames = encodeFrames(32000, 0, 3);
    UniRef<ReaderMem> src(new ReaderMem(frames.data(), static_cast<int>(frames.size())));
    // Given a source, the decoder pulls frames from src: 3 frames of 80 bytes at 32000 give 3 *
    // 1280 PCM bytes.
    UniRef<DecoderG7221C> dec(new DecoderG7221C(src.get(), 32000, 0, core(640)));
    EXPECT_TRUE(dec->hasPosition());
    EXPECT_EQ(dec->getPosition(), 0);

    std::vector<uint8_t> pcm;
    uint8_t chunk[1000];
    int r;
    while ((r = dec->read(chunk, 1000)) > 0) pcm.insert(pcm.end(), chunk, chunk + r);
    // Once the source is drained, read returns END_OF_FILE and readSample fails.
    EXPECT_EQ(r, Reader::END_OF_FILE);
    ASSERT_EQ(pcm.size(), 3u * 1280);
    for (int f = 0; f < 3; ++f) EXPECT_EQ(samplesOf(pcm.data() + f * 1280, 2)[0], pcmFrame(640, f)[0]);
    EXPECT_EQ(dec->getPosition(), 40);
    int16_t sample;
    EXPECT_FALSE(dec->readSample(&sample));

    // One sample at a time, and a damaged frame gives INVALID_CONTENT.
    auto bad = frames;
    // Byte 85 lies in the second 80-byte frame, so the first 640 samples still come out, and the
    // next read meets the damaged frame.
    bad[80 + 5] ^= 0x20;
    UniRef<ReaderMem> src2(new ReaderMem(bad.data(), static_cast<int>(bad.size())));
    UniRef<DecoderG7221C> dec2(new DecoderG7221C(src2.get(), 32000, 0, core(640)));
    for (int i = 0; i < 640; ++i) ASSERT_TRUE(dec2->readSample(&sample));
    EXPECT_EQ(sample, samplesOf(pcm.data(), 1280)[639]);
    EXPECT_EQ(dec2->read(chunk, 1000), Reader::INVALID_CONTENT);

    UniRef<DecoderG7221C> none(new DecoderG7221C(nullptr, 32000, 0, core(640)));
    // With no source, read returns -1.
    EXPECT_EQ(none->read(chunk, 1000), -1);
}
