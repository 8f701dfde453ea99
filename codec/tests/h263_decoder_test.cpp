// The H.263 decoder over our kit stand-in: ffmpeg's H.263 and H.263+
// streams decoded beside ffmpeg's own decode, and the wrapper's look-ahead,
// presentation time, formats and error flags.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "../../base/tests/support/TempDir.h"
#include "../../net/tests/support/tls_support.h"
#include "base/streams/MemStream.h"
#include "base/core/UniRef.h"
#include "codec/h263/DecoderH263DR.h"
#include "codec/picture/PixelFormat.h"
#include "codec/picture/UniImgBuffer.h"
#include "support/h264_streams.h"

using namespace h264_test;

namespace {

Bytes readBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // This reads the whole file. A missing file gives an empty result.
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

void writeBytes(const std::string& path, const Bytes& data) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
}

// ffmpeg's stream of n test pictures with the given coder options, and
// ffmpeg's own decode of it (packed I420 pictures).
struct FfmpegStream {
    Bytes stream;
    Bytes decoded;
};

// The n makeI420 pictures are written as one raw file and coded by ffmpeg with the given options
// into a raw H.263 stream. ffmpeg then decodes that stream back to I420. The exit codes are
// checked with EXPECT, so a failed run still returns, with a short or empty result that the
// callers' size checks catch.
FfmpegStream ffmpegStream(int w, int h, int n, const std::vector<std::string>& options, const std::string& rate = "30000/1001") {
    TempDir dir;
    Bytes raw;
    for (int i = 0; i < n; ++i) {
        const Bytes p = makeI420(w, h, i);
        raw.insert(raw.end(), p.begin(), p.end());
    }
    writeBytes(dir / "in.yuv", raw);
    std::vector<std::string> args = {"timeout", "30", "ffmpeg", "-loglevel", "error", "-y", "-f", "rawvideo", "-pix_fmt", "yuv420p",
                                     "-s", std::to_string(w) + "x" + std::to_string(h), "-r", rate, "-i", dir / "in.yuv"};
    args.insert(args.end(), options.begin(), options.end());
    args.insert(args.end(), {"-f", "h263", dir / "out.263"});
    int code = -1;
    const std::string out = tls_test::runCommand(args, &code);
    EXPECT_EQ(code, 0) << out;
    FfmpegStream s;
    s.stream = readBytes(dir / "out.263");
    tls_test::runCommand({"timeout", "30", "ffmpeg", "-loglevel", "error", "-y", "-f", "h263", "-i", dir / "out.263", "-f", "rawvideo",
                          "-pix_fmt", "yuv420p", dir / "dec.yuv"},
                         &code);
    EXPECT_EQ(code, 0);
    s.decoded = readBytes(dir / "dec.yuv");
    return s;
}

bool ffmpegUsable() {
    // The probe runs once per process and its result is cached. It codes one lavfi test frame with
    // ffmpeg's h263 encoder to the null muxer, which fails if ffmpeg or the encoder is absent.
    static const bool usable = [] {
    int code = -1;
    tls_test::runCommand({"timeout", "20", "ffmpeg", "-loglevel", "error", "-f", "lavfi", "-i", "testsrc=size=176x144:rate=1",
                          "-frames:v", "1", "-c:v", "h263", "-f", "null", "-"},
                         &code);
    return code == 0;
    }();
    return usable;
}

// A memory reader that counts the bytes taken and may carry a timestamp.
class CountingReader : public ReaderMem {
public:
    explicit CountingReader(const Bytes& data) : ReaderMem(data.data(), int(data.size())) {}
    int read(void* buffer, int length) override {
        const int r = ReaderMem::read(buffer, length);
        if (r > 0) taken += r;
        return r;
    }
    bool hasAuxValue() override { return stamped; }
    int64_t getAuxValue() override { return taken * 10; }
    int64_t taken = 0;
    bool stamped = false;
};

// Offsets of the picture start codes in an H.263 stream.
std::vector<size_t> pictureStarts(const Bytes& s) {
    std::vector<size_t> out;
    for (size_t i = 0; i + 2 < s.size(); ++i)
        if (s[i] == 0 && s[i + 1] == 0 && (s[i + 2] & 0xFC) == 0x80) out.push_back(i);
    return out;
}

// Rewrites the 8-bit temporal reference of the picture at offset.
void setTemporalReference(Bytes& s, size_t at, int tr) {
    // The 8-bit temporal reference follows the start code. Its top two bits are the low bits of
    // byte at + 2, and its low six bits are the top of byte at + 3. For example, tr 255 sets the
    // low two bits of at + 2 to 3 and the top six bits of at + 3 to 0x3F.
    s[at + 2] = uint8_t((s[at + 2] & 0xFC) | (tr >> 6));
    s[at + 3] = uint8_t((s[at + 3] & 0x03) | ((tr & 0x3F) << 2));
}

class H263DecoderTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Every test of this fixture needs ffmpeg's h263 encoder and skips without it.
        if (!ffmpegUsable()) GTEST_SKIP() << "ffmpeg with the h263 encoder is not installed";
    }
};

struct StreamCase {
    const char* name;
    int width, height;
    std::vector<std::string> options;
    // plusType says whether the decoder must report the extended picture type. annexBits holds the
    // codec flag bits that must be set, from the annex options.
    bool plusType;
    uint32_t annexBits;
};

TEST_F(H263DecoderTest, DecodesFfmpegStreamsLikeFfmpeg) {
    const std::vector<StreamCase> cases = {
        {"QCIF baseline", 176, 144, {"-c:v", "h263", "-q:v", "4"}, false, 0},
        {"CIF baseline", 352, 288, {"-c:v", "h263", "-q:v", "4"}, false, 0},
        {"4CIF baseline", 704, 576, {"-c:v", "h263", "-b:v", "2M"}, false, 0},
        {"H.263+ UMV", 352, 288, {"-c:v", "h263p", "-umv", "1"}, true, 1u << 3},
        {"H.263+ AIV", 352, 288, {"-c:v", "h263p", "-aiv", "1"}, true, 1u << 18},
        {"H.263+ OBMC", 352, 288, {"-c:v", "h263p", "-obmc", "1"}, true, 1u << 5},
        {"H.263+ slices", 352, 288, {"-c:v", "h263p", "-structured_slices", "1"}, true, 1u << 10},
        {"H.263+ custom size", 320, 240, {"-c:v", "h263p"}, true, 0},
    };
    const int n = 6;
    for (const StreamCase& c : cases) {
        SCOPED_TRACE(c.name);
        const FfmpegStream s = ffmpegStream(c.width, c.height, n, c.options);
        const size_t pictureSize = size_t(c.width) * c.height * 3 / 2;
        // ffmpeg's own decode must hold all n pictures, or there is nothing to compare against.
        ASSERT_EQ(s.decoded.size(), pictureSize * n);
        UniRef<CountingReader> reader(new CountingReader(s.stream));
        // The decoder pulls the stream through the reader on demand.
        UniRef<DecoderH263DR> dec(new DecoderH263DR(reader.get()));
        UniImgBuffer buffer;
        for (int i = 0; i < n; ++i) {
            ASSERT_EQ(dec->getFrame(&buffer, PixelFormat::I420), 1) << "picture " << i;
            EXPECT_EQ(dec->getErrorFlags(), 0u) << dec->getErrorsText();
            // Frame type 1 is 'i' and 8 is 'p', per frameTypeOf, so the first picture must be
            // intra and the rest inter.
            EXPECT_EQ(dec->getLastFrameType(), i == 0 ? 1 : 8);
            ASSERT_EQ(dec->getWidth(), c.width);
            ASSERT_EQ(dec->getHeight(), c.height);
            ASSERT_EQ(buffer.getLength(), int(pictureSize));
            const double p = psnr(buffer.getData(), s.decoded.data() + pictureSize * i, pictureSize);
            EXPECT_GT(p, 60.0) << "picture " << i;  // the same library decodes both
        }
        // After the last picture the decoder reports -1, for the end of the stream.
        EXPECT_EQ(dec->getFrame(&buffer, PixelFormat::I420), -1);
        EXPECT_EQ(dec->getAnnexTopBit(), c.plusType ? 1 : 0);
        // Only the bits named by the case are checked, so other flags may also be set.
        EXPECT_EQ(uint32_t(dec->getCodecFlags()) & c.annexBits, c.annexBits);
        // The stream is coded at 30000 / 1001 pictures per second.
        EXPECT_NEAR(dec->getFramerate(), 29.97003, 1e-3);
    }
}

TEST_F(H263DecoderTest, CustomPictureClockGivesRateAndExtendedTemporalReference) {
    // A picture rate of 25 makes ffmpeg's h263p coder use a custom picture clock.
    const FfmpegStream s = ffmpegStream(352, 288, 3, {"-c:v", "h263p"}, "25");
    UniRef<CountingReader> reader(new CountingReader(s.stream));
    UniRef<DecoderH263DR> dec(new DecoderH263DR(reader.get()));
    // The rate is known before any getFrame call, because reading it makes the decoder look at the
    // stream first.
    EXPECT_NEAR(dec->getFramerate(), 25.0, 1e-6);
    UniImgBuffer buffer;
    ASSERT_EQ(dec->getFrame(&buffer, PixelFormat::I420), 1);
    ASSERT_EQ(dec->getFrame(&buffer, PixelFormat::I420), 1);
    // With a custom picture clock the temporal reference has 10 bits, modulus 1024, and one
    // interval is 1000 / 25 = 40 ms. The second picture is therefore stamped 40.
    EXPECT_EQ(dec->getTemporalReferenceModulus(), 1024);
    EXPECT_NEAR(dec->getFrameInterval(), 40.0, 1e-6);
    EXPECT_EQ(dec->getTimestamp(), 40);
}

TEST_F(H263DecoderTest, WidthQueryDecodesFirstPictureAhead) {
    const FfmpegStream s = ffmpegStream(176, 144, 3, {"-c:v", "h263"});
    UniRef<CountingReader> reader(new CountingReader(s.stream));
    reader->stamped = true;
    UniRef<DecoderH263DR> dec(new DecoderH263DR(reader.get()));
    // Asking for the width makes the decoder read and decode the first picture ahead, so the
    // reader has already given bytes.
    EXPECT_EQ(dec->getWidth(), 176);
    EXPECT_EQ(dec->getHeight(), 144);
    const int64_t taken = reader->taken;
    EXPECT_GT(taken, 0);
    UniImgBuffer buffer;
    ASSERT_EQ(dec->getFrame(&buffer, PixelFormat::I420), 1);
    EXPECT_EQ(reader->taken, taken);  // handed out without reading again
    EXPECT_EQ(dec->getTimestamp(), 0);  // the reader's stamp before the look-ahead
    EXPECT_EQ(dec->getLastFrameType(), 1);
    ASSERT_EQ(dec->getFrame(&buffer, PixelFormat::I420), 1);
    // The second picture's stamp is taken after the look-ahead's reading. The reader still held
    // that count, so the stamp is taken * 10.
    EXPECT_EQ(dec->getTimestamp(), taken * 10);
}

TEST_F(H263DecoderTest, TemporalReferenceWrapAddsIntervals) {
    FfmpegStream s = ffmpegStream(176, 144, 2, {"-c:v", "h263"});
    const std::vector<size_t> starts = pictureStarts(s.stream);
    ASSERT_EQ(starts.size(), 2u);
    // Temporal references 255 and then 2 wrap the 8-bit field. (2 - 255) mod 256 = 3 picture
    // intervals.
    setTemporalReference(s.stream, starts[0], 255);
    setTemporalReference(s.stream, starts[1], 2);
    UniRef<CountingReader> reader(new CountingReader(s.stream));
    UniRef<DecoderH263DR> dec(new DecoderH263DR(reader.get()));
    UniImgBuffer buffer;
    ASSERT_EQ(dec->getFrame(&buffer, PixelFormat::I420), 1);
    EXPECT_EQ(dec->getTimestamp(), 0);
    ASSERT_EQ(dec->getFrame(&buffer, PixelFormat::I420), 1);
    EXPECT_EQ(dec->getLastTemporalReference(), 2);
    EXPECT_EQ(dec->getTimestamp(), 100);  // 3 x 33.3667 ms
}

TEST_F(H263DecoderTest, OtherFormatsDecodeButWriteNothing) {
    const FfmpegStream s = ffmpegStream(176, 144, 2, {"-c:v", "h263"});
    UniRef<CountingReader> reader(new CountingReader(s.stream));
    UniRef<DecoderH263DR> dec(new DecoderH263DR(reader.get()));
    UniImgBuffer buffer(16);
    std::memset(buffer.getData(), 0xAB, 16);
    // The decoder reports 31 as its mask of supported pixel formats.
    EXPECT_EQ(dec->getSupportedPixelFormats(), 31);
    // RGB24 is among the supported formats and the picture still decodes. No pixels are written:
    // the length becomes 0 and the 0xAB bytes stay.
    ASSERT_EQ(dec->getFrame(&buffer, PixelFormat::RGB24), 1);
    EXPECT_EQ(buffer.getLength(), 0);
    EXPECT_EQ(buffer.getData()[0], 0xAB);
    EXPECT_EQ(dec->getLastFrameType(), 1);
    // A null buffer still decodes the next picture, as its inter frame type shows.
    ASSERT_EQ(dec->getFrame(nullptr, PixelFormat::I420), 1);
    EXPECT_EQ(dec->getLastFrameType(), 8);
}

TEST_F(H263DecoderTest, DamagedStreamsAreFlaggedOrRefused) {
    const FfmpegStream s = ffmpegStream(352, 288, 2, {"-c:v", "h263", "-q:v", "2"});
    const std::vector<size_t> starts = pictureStarts(s.stream);
    ASSERT_EQ(starts.size(), 2u);
    UniImgBuffer buffer;
    {
        SCOPED_TRACE("picture cut short");
        // Cutting the stream at half of the first picture's bytes ends the stream inside it.
        Bytes cut(s.stream.begin(), s.stream.begin() + long(starts[1] / 2));
        UniRef<CountingReader> reader(new CountingReader(cut));
        UniRef<DecoderH263DR> dec(new DecoderH263DR(reader.get()));
        const int r = dec->getFrame(&buffer, PixelFormat::I420);
        ASSERT_EQ(r, 1);  // concealed, and flagged
        EXPECT_EQ(dec->getErrorsText(), "ERR_STREAM");
    }
    {
        SCOPED_TRACE("bytes before the start code");
        // Five bytes before the first start code are skipped over, but the decoder flags that no
        // start code was found where one was expected.
        Bytes junk = {1, 2, 3, 4, 5};
        junk.insert(junk.end(), s.stream.begin(), s.stream.end());
        UniRef<CountingReader> reader(new CountingReader(junk));
        UniRef<DecoderH263DR> dec(new DecoderH263DR(reader.get()));
        ASSERT_EQ(dec->getFrame(&buffer, PixelFormat::I420), 1);
        EXPECT_EQ(dec->getErrorsText(), "ERR_NO_PSC");
    }
    {
        SCOPED_TRACE("broken picture header");
        Bytes bad = s.stream;
        // Setting both low bits of byte at + 3 and the top bit of at + 4 breaks the picture type's
        // fixed bits.
        bad[starts[0] + 3] |= 0x03;  // the two fixed PTYPE bits must read 1, 0
        bad[starts[0] + 4] |= 0x80;
        UniRef<CountingReader> reader(new CountingReader(bad));
        UniRef<DecoderH263DR> dec(new DecoderH263DR(reader.get()));
        // The broken first picture is refused with -2. The decoder then goes on to the second
        // picture, and after it reports the end with -1.
        EXPECT_EQ(dec->getFrame(&buffer, PixelFormat::I420), -2);
        EXPECT_EQ(dec->getFrame(&buffer, PixelFormat::I420), 1);
        EXPECT_EQ(dec->getFrame(&buffer, PixelFormat::I420), -1);
    }
}

TEST(H263Decoder, EmptySourceAndTables) {
    const Bytes none;
    UniRef<CountingReader> reader(new CountingReader(none));
    UniRef<DecoderH263DR> dec(new DecoderH263DR(reader.get()));
    // With no data the decoder reports its default size of 704x576 and the 30000 / 1001 rate, an
    // interval of 1001 / 30 ms.
    EXPECT_EQ(dec->getWidth(), 704);
    EXPECT_EQ(dec->getHeight(), 576);
    EXPECT_NEAR(dec->getFramerate(), 29.97003, 1e-9);
    EXPECT_NEAR(dec->getFrameInterval(), 33.366667, 1e-9);
    UniImgBuffer buffer;
    // An empty source gives -1 on every call, and no frame type is recorded.
    EXPECT_EQ(dec->getFrame(&buffer, PixelFormat::I420), -1);
    EXPECT_EQ(dec->getLastFrameType(), 0);
    EXPECT_EQ(dec->getFrame(&buffer, PixelFormat::I420), -1);
    EXPECT_STREQ(dec->getVendor(), "Vorlix_DR");
    EXPECT_EQ(dec->getCodecVersion(), 820028);
    EXPECT_EQ(dec->getMaxFrameSizeMB(), 8160);
    EXPECT_EQ(dec->getMaxDecodableFrameSizeMB(), 8160);
    EXPECT_EQ(dec->getMaxMacroblocksPerSecond(), 244800);
    EXPECT_EQ(dec->hasTimestamp(), 1);

    // Lower-case letters i, p and b and upper-case I, P and B each map to their own frame type
    // value. An unknown letter or a null pointer gives 0.
    const std::vector<std::pair<const char*, int>> types = {{"i", 1}, {"p", 8}, {"b", 16}, {"I", 2}, {"P", 32}, {"B", 128}, {"x", 0}, {nullptr, 0}};
    for (const auto& [letter, value] : types) EXPECT_EQ(DecoderH263DR::frameTypeOf(letter), value) << (letter ? letter : "none");
    const std::vector<std::pair<uint32_t, const char*>> names = {
        {0, "OK"}, {1, "ERR_NO_PSC"}, {2, "ERR_HDR"}, {64, "ERR_INTERNAL"}, {16384, "ERR_IB"},
        {4194304, "ERR_STREAM"}, {268435456, "ERR_GOB_LOST"}, {536870912, "?"}, {3, "?"}};
    for (const auto& [flag, name] : names) EXPECT_STREQ(DecoderH263DR::errorName(flag), name) << flag;
    // getErrorName takes a bit index. Bit 22 is 4194304, the ERR_STREAM flag above.
    EXPECT_STREQ(dec->getErrorName(22), "ERR_STREAM");
}

}  // namespace
