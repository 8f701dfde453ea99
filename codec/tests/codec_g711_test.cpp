/*
 * Checks CodecG711's µ-law and A-law routines in three ways: the codec's self-description, a few
 * fixed code and sample pairs including null input, and a full comparison against ffmpeg. The
 * comparison covers all 256 code bytes and all 65536 sample values. ffmpegConvert writes raw data
 * into a TempDir, converts it with an ffmpeg subprocess as 8 kHz mono, and reads the result back.
 * If the first conversion fails, the test is skipped rather than failed. Decoding must match
 * ffmpeg byte for byte, while encoding may differ by one magnitude step.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "../../base/tests/support/TempDir.h"
#include "../../net/tests/support/tls_support.h"
#include "base/logging/UniLogger.h"
#include "codec/audio/CodecG711.h"

using tls_test::readFile;
using tls_test::runCommand;

namespace {

// Every 16-bit value once, in order.
std::vector<int16_t> sweep() {
    std::vector<int16_t> s(65536);
    // Index i holds the value i - 32768, so the vector runs from -32768 at index 0 up to 32767 at
    // index 65535.
    for (int i = 0; i < 65536; ++i) s[i] = static_cast<int16_t>(i - 32768);
    return s;
}

// ffmpeg's conversion of raw input; false when ffmpeg is not usable.
bool ffmpegConvert(const TempDir& dir, const std::string& data, const char* inFormat, const char* outFormat,
                   std::string& out) {
    // Both file names are fixed inside dir, so each call overwrites the previous input and output.
    const std::string in = dir / "in.raw", result = dir / "out.raw";
    TempDir::write(in, data);
    // Any exit code other than 0, including the initial -1, is treated as ffmpeg being unusable.
    int code = -1;
    // The raw input has no header, so its rate and channel count are given with -ar and -ac;
    // timeout bounds each run at 60 seconds.
    runCommand({"timeout", "60", "ffmpeg", "-loglevel", "error", "-y", "-f", inFormat, "-ar", "8000", "-ac", "1",
                "-i", in, "-f", outFormat, result},
               &code);
    if (code != 0) return false;
    out = readFile(result);
    return true;
}

}  // namespace

// The name and logger category combine the direction and the law; a decoder reports zero flags and
// version.
TEST(CodecG711Test, Description) {
    CodecG711 c(CodecDirection::DECODER, CodecClass::G711U);
    EXPECT_STREQ(c.getName().c_str(), "Decoder_G711U_Vorlix");
    EXPECT_STREQ(c.getLogger()->getName(), "Decoder.G711U");
    EXPECT_EQ(c.getCodecFlags(), 0);
    EXPECT_EQ(c.getCodecVersion(), 0);
    EXPECT_EQ(c.getMediaKind(), Codec::MEDIA_AUDIO);
    EXPECT_EQ(c.isSupported(), 1);
}

TEST(CodecG711Test, KnownCodesAndNullInput) {
    const uint8_t codes[] = {0xFF, 0x7F, 0x00, 0x80};
    int16_t pcm[4] = {};
    // The return is PCM bytes written: 4 codes give 4 samples of 2 bytes each, so 8.
    EXPECT_EQ(CodecG711::decodeULaw(codes, pcm, 4), 8);
    EXPECT_EQ(pcm[0], 0);
    EXPECT_EQ(pcm[1], 0);
    EXPECT_EQ(pcm[2], -32124);
    EXPECT_EQ(pcm[3], 32124);
    const uint8_t acodes[] = {0xD5, 0x55, 0xAA, 0x2A};
    EXPECT_EQ(CodecG711::decodeALaw(acodes, pcm, 4), 8);
    EXPECT_EQ(pcm[0], 8);
    EXPECT_EQ(pcm[1], -8);
    EXPECT_EQ(pcm[2], 32256);
    EXPECT_EQ(pcm[3], -32256);

    // A sentinel value proves that null input returns 0 without touching the output.
    pcm[0] = 77;
    EXPECT_EQ(CodecG711::decodeULaw(nullptr, pcm, 4), 0);
    EXPECT_EQ(CodecG711::decodeALaw(nullptr, pcm, 4), 0);
    EXPECT_EQ(pcm[0], 77);

    // Silence, full scale and the µ-law code that would be all zeros.
    const int16_t samples[] = {0, 32767, -32768, -32000};
    uint8_t out[4];
    // Encoders return one code byte per sample; both -32768 and -32000 land on the lowest µ-law
    // code.
    EXPECT_EQ(CodecG711::encodeULaw(samples, out, 4, CodecG711::kClip, CodecG711::kULawBias), 4);
    EXPECT_EQ(out[0], 0xFF);
    EXPECT_EQ(out[1], 0x80);
    EXPECT_EQ(out[2], 0x02);  // 0x00 is never sent
    EXPECT_EQ(out[3], 0x02);
    // Zero encodes to 0xD5, the code that decodes to +8 above, and full scale goes to 0xAA and
    // 0x2A.
    EXPECT_EQ(CodecG711::encodeALaw(samples, out, 4, CodecG711::kClip), 4);
    EXPECT_EQ(out[0], 0xD5);
    EXPECT_EQ(out[1], 0xAA);
    EXPECT_EQ(out[2], 0x2A);
}

// ffmpeg's G.711 coders use the same tables: every code byte expands alike.
// Its compressor rounds at the decision levels where ours truncates, so a
// sample may land one step apart, never further and never on the other sign
// (our 0x02 for the µ-law code 0x00 aside).
TEST(CodecG711Test, MatchesFfmpeg) {
    TempDir dir;
    // Byte i of all is code i, so decoded sample i belongs to code i.
    std::string all(256, '\0');
    for (int i = 0; i < 256; ++i) all[i] = static_cast<char>(i);
    const std::vector<int16_t> samples = sweep();
    // On a little-endian host these bytes are exactly the s16le input ffmpeg is told to expect.
    const std::string raw(reinterpret_cast<const char*>(samples.data()), samples.size() * 2);

    struct Law {
        const char* name;
        int (*decode)(const uint8_t*, int16_t*, int);
        bool ulaw;
    } laws[] = {{"mulaw", CodecG711::decodeULaw, true}, {"alaw", CodecG711::decodeALaw, false}};
    for (const Law& law : laws) {
        std::string theirs;
        // Only this first conversion may skip; once ffmpeg has worked, the later conversion
        // asserts instead.
        if (!ffmpegConvert(dir, all, law.name, "s16le", theirs)) GTEST_SKIP() << "ffmpeg is not usable here";
        // 256 codes decode to 256 samples of 2 bytes, 512 in all.
        ASSERT_EQ(theirs.size(), 512u) << law.name;
        int16_t ours[256];
        law.decode(reinterpret_cast<const uint8_t*>(all.data()), ours, 256);
        EXPECT_EQ(std::memcmp(ours, theirs.data(), 512), 0) << law.name;

        ASSERT_TRUE(ffmpegConvert(dir, raw, "s16le", law.name, theirs));
        ASSERT_EQ(theirs.size(), samples.size()) << law.name;
        std::vector<uint8_t> coded(samples.size());
        if (law.ulaw)
            CodecG711::encodeULaw(samples.data(), coded.data(), int(samples.size()), CodecG711::kClip,
                                  CodecG711::kULawBias);
        else
            CodecG711::encodeALaw(samples.data(), coded.data(), int(samples.size()), CodecG711::kClip);
        // Magnitude index of a code: 0 for the smallest step.
        auto magnitude = [&](uint8_t c) { return law.ulaw ? (~c & 0x7F) : ((c ^ 0x55) & 0x7F); };
        // differ counts every mismatch; far counts only those on the other sign or more than one
        // index apart, and just the first five of those are reported. Through magnitude, µ-law
        // 0xFF gives ~0xFF & 0x7F = 0 and A-law 0xD5 gives (0xD5 ^ 0x55) & 0x7F = 0.
        int differ = 0, far = 0;
        for (size_t i = 0; i < samples.size(); ++i) {
            const uint8_t t = static_cast<uint8_t>(theirs[i]);
            // ffmpeg may send 0x00 where ours sends 0x02; that pair counts as equal.
            if (law.ulaw && t == 0x00 && coded[i] == 0x02) continue;
            if (coded[i] == t) continue;
            ++differ;
            // Bit 0x80 carries the sign in both laws, as the fixed pairs show, where 0x80 and 0xAA
            // decode positive.
            const bool apart = (coded[i] & 0x80) != (t & 0x80) || std::abs(magnitude(coded[i]) - magnitude(t)) > 1;
            if (apart && far++ < 5)
                ADD_FAILURE() << law.name << " sample " << samples[i] << ": ours " << int(coded[i]) << " theirs "
                              << int(t);
        }
        EXPECT_EQ(far, 0) << law.name;
        EXPECT_LT(differ, 1000) << law.name;  // boundaries only: about 850 of 65536
    }
}
