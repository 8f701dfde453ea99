/*
 * Tests the BMP decoder against byte streams built in memory and against files written by external
 * converters. The bmp helper writes a 54-byte header with a 40-byte info header, followed by rows
 * of predictable bytes. Decoded keeps those bytes in the same object as the memory reader and the
 * decoder that read them. Each test builds a decoder, which already parses the header at
 * construction. It then calls getFrame with a target pixel format and checks the returned code,
 * the buffer length and bytes, the error flags and the logged lines.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "base/streams/FileStream.h"
#include "base/streams/MemStream.h"
#include "base/core/UniRef.h"
#include "base/tests/support/LogCapture.h"
#include "base/tests/support/TempDir.h"
#include "codec/video/DecoderBMP.h"
#include "codec/picture/PixelFormat.h"
#include "codec/picture/UniImgBuffer.h"
#include "net/tests/support/tls_support.h"

namespace {

// Writes the low 16 bits of x at offset at, least significant byte first, as BMP header fields are
// stored; v must already hold at + 2 bytes.
void put16(std::vector<uint8_t>& v, size_t at, int x) {
    v[at] = static_cast<uint8_t>(x);
    v[at + 1] = static_cast<uint8_t>(x >> 8);
}
// Writes four little-endian bytes of x, so a height of -2 goes into the header as FE FF FF FF.
void put32(std::vector<uint8_t>& v, size_t at, int64_t x) {
    for (int i = 0; i < 4; ++i) v[at + i] = static_cast<uint8_t>(x >> (8 * i));
}

// A bitmap file whose row i (as stored, bottom row first) holds bytes
// 10 * i + column; padding bytes are 0xEE.
std::vector<uint8_t> bmp(int w, int h, int bits, int compression = 0, int infoSize = 40) {
    // row is the unpadded byte count of one stored row, and pad rounds it up to a multiple of 4.
    // For w = 2 at 24 bits, row = 6 and pad = 2. For w = 5, row = 15 and pad = 1, which gives the
    // 16-byte stride the truncation case relies on.
    const int row = w * bits / 8, pad = (4 - row % 4) % 4;
    // A negative height still writes as many rows as its magnitude; only the header field keeps
    // the sign.
    const int rows = h < 0 ? -h : h;
    // Offset 10 points the pixel data at byte 54, right after the 14-byte file header and the
    // 40-byte info header. Fields not set here stay zero, and a larger infoSize is only written
    // into the field; no extra header bytes are added.
    std::vector<uint8_t> v(54, 0);
    v[0] = 'B';
    v[1] = 'M';
    put32(v, 10, 54);
    put32(v, 14, infoSize);
    put32(v, 18, w);
    put32(v, 22, h);
    // One colour plane at offset 26, the bit count at 28 and the compression code at 30.
    put16(v, 26, 1);
    put16(v, 28, bits);
    put32(v, 30, compression);
    for (int i = 0; i < rows; ++i) {
        // The cast wraps values at 256. For a 2x2 24-bit image the stored bytes are 0..5, then EE
        // EE, then 10..15, then EE EE.
        for (int c = 0; c < row; ++c) v.push_back(static_cast<uint8_t>(10 * i + c));
        for (int p = 0; p < pad; ++p) v.push_back(0xEE);
    }
    return v;
}

// A decoder over a copy of the bytes.
struct Decoded {
    // The vector is moved into bytes before the reader is built over its data, so the pointer the
    // reader holds stays valid as long as the object lives. Members are released in reverse order:
    // the decoder first, then the reader, then the bytes. limit goes to the decoder as its frame
    // limit.
    explicit Decoded(std::vector<uint8_t> b, int limit = 0) : bytes(std::move(b)) {
        reader = UniRef<ReaderMem>(new ReaderMem(bytes.data(), static_cast<int>(bytes.size())));
        dec = UniRef<DecoderBMP>(new DecoderBMP(reader.get(), limit));
    }
    std::vector<uint8_t> bytes;
    UniRef<ReaderMem> reader;
    UniRef<DecoderBMP> dec;
};

}  // namespace

// Pins the fixed description a BMP decoder reports for a valid 24-bit file.
TEST(DecoderBMPTest, Description) {
    Decoded d(bmp(2, 2, 24));
    EXPECT_STREQ(d.dec->getName().c_str(), "Decoder_BMP_Vorlix");
    EXPECT_STREQ(d.dec->getLogger()->getName(), "Decoder.BMP");
    EXPECT_EQ(d.dec->getCodecFlags(), 0);
    EXPECT_EQ(d.dec->getCodecVersion(), 0);
    EXPECT_EQ(d.dec->getSupportedPixelFormats(), 60);
    EXPECT_EQ(d.dec->getMaxMacroblocksPerSecond(), 3932160);
    EXPECT_EQ(d.dec->getMaxFrameSizeMB(), 65536);
    EXPECT_EQ(d.dec->getMaxDecodableFrameSizeMB(), 65536);
    EXPECT_DOUBLE_EQ(d.dec->getMaxFramerate(), 60.0);
    EXPECT_EQ(d.dec->getLastFrameType(), 1);
    EXPECT_DOUBLE_EQ(d.dec->getPixelAspectRatio(), -1.0);
    // getErrorName is keyed by the same values getErrorFlags reports: 1, 2, 4 and 128 each have a
    // name, while 3, which combines two flags, answers "?".
    const char* names[] = {"No error", "Reader error", "Invalid BMP file header", "?", "Not a BMP image"};
    for (int i = 0; i < 5; ++i) EXPECT_STREQ(d.dec->getErrorName(i), names[i]);
    EXPECT_STREQ(d.dec->getErrorName(128), "Unexpected end of stream");
    EXPECT_STREQ(d.dec->getErrorName(3), "?");
}

// A 2x2 24-bit image comes out without the two padding bytes per stored row and with the last
// stored row first: 10..15, then 0..5, 12 bytes in all.
TEST(DecoderBMPTest, RowsBottomUpWithoutPadding) {
    Decoded d(bmp(2, 2, 24));
    EXPECT_EQ(d.dec->getWidth(), 2);
    EXPECT_EQ(d.dec->getNativePixelFormat(), PixelFormat::RGB24);
    UniRef<UniImgBuffer> buf(new UniImgBuffer());
    ASSERT_EQ(d.dec->getFrame(buf.get(), PixelFormat::RGB24), 1);
    ASSERT_EQ(buf->getLength(), 12);
    const uint8_t want[] = {10, 11, 12, 13, 14, 15, 0, 1, 2, 3, 4, 5};
    EXPECT_EQ(0, std::memcmp(buf->getData(), want, 12));
    EXPECT_EQ(d.dec->getErrorFlags(), 0u);
    // Frame limit 0: every call delivers the kept picture again.
    EXPECT_EQ(d.dec->getFrame(buf.get(), PixelFormat::RGB24), 1);
    // Even without a buffer to fill, the call still reports a frame.
    EXPECT_EQ(d.dec->getFrame(nullptr, PixelFormat::RGB24), 1);
}

// With limit 1, the second call answers -1. The rest of the test checks which conversions a 24-bit
// and a 32-bit source accept, and which they refuse with -5.
TEST(DecoderBMPTest, FrameLimitAndConversions) {
    Decoded one(bmp(4, 2, 24), 1);
    UniRef<UniImgBuffer> buf(new UniImgBuffer());
    EXPECT_EQ(one.dec->getFrame(buf.get(), PixelFormat::RGB24), 1);
    EXPECT_EQ(one.dec->getFrame(buf.get(), PixelFormat::RGB24), -1);

    Decoded d(bmp(4, 2, 24));
    ASSERT_EQ(d.dec->getFrame(buf.get(), PixelFormat::RGB32), 1);
    // 4x2 pixels at 4 bytes each make 32 bytes; the fourth byte of each pixel is alpha, set to
    // 255.
    EXPECT_EQ(buf->getLength(), 32);
    EXPECT_EQ(buf->getData()[0], 10);  // top row first: stored row 1
    EXPECT_EQ(buf->getData()[3], 255);
    ASSERT_EQ(d.dec->getFrame(buf.get(), PixelFormat::I420A), 1);
    // The alpha data follows the 12 bytes that the I420 planes take below, and every byte of it is
    // 255.
    ASSERT_EQ(buf->getLength(), 22);
    for (int i = 12; i < 22; ++i) EXPECT_EQ(buf->getData()[i], 255) << i;
    ASSERT_EQ(d.dec->getFrame(buf.get(), PixelFormat::I420), 1);
    EXPECT_EQ(buf->getLength(), 12);
    // RGB16, and a mask naming two formats at once, are both refused with -5, the same code the
    // 16-bit file gives in BadFiles.
    EXPECT_EQ(d.dec->getFrame(buf.get(), PixelFormat::RGB16), -5);
    EXPECT_EQ(d.dec->getFrame(buf.get(), PixelFormat::RGB24 | PixelFormat::RGB32), -5);

    // The capture is opened before d32 is built, so the conversion error logged below is recorded.
    LogCapture log("Decoder.BMP");
    Decoded d32(bmp(2, 2, 32));
    EXPECT_EQ(d32.dec->getNativePixelFormat(), PixelFormat::RGB32);
    // From a 32-bit source I420A fails and logs an error, while I420 succeeds below; from the
    // 24-bit source both succeeded.
    EXPECT_EQ(d32.dec->getFrame(buf.get(), PixelFormat::I420A), -5);
    EXPECT_TRUE(log.appender().contains("ERROR|Color space conversion from RGB32 to I420A failed"));
    ASSERT_EQ(d32.dec->getFrame(buf.get(), PixelFormat::RGB24), 1);
    // Converting to 24 bits drops the fourth byte of each stored pixel. Stored row 1 holds 10..17,
    // so the first pixel is 10, 11, 12 and the second is 14, 15, 16.
    const uint8_t want[] = {10, 11, 12, 14, 15, 16, 0, 1, 2, 4, 5, 6};
    EXPECT_EQ(0, std::memcmp(buf->getData(), want, 12));
    ASSERT_EQ(d32.dec->getFrame(buf.get(), PixelFormat::I420), 1);
}

// Each case builds a damaged or unsupported file and checks four things: the width seen after
// construction, the first getFrame code, the error flags and, when one is given, a log line.
TEST(DecoderBMPTest, BadFiles) {
    std::vector<uint8_t> truncated = bmp(5, 4, 24);
    // A 5-pixel row is 15 bytes plus 1 of padding. Cutting at 54 + 32 + 7 keeps two whole stored
    // rows and 7 bytes of the third, out of the four rows the header announces.
    truncated.resize(54 + 16 * 2 + 7);  // two whole rows and part of a third
    std::vector<uint8_t> notBmp = bmp(2, 2, 24);
    notBmp[0] = 'X';
    std::vector<uint8_t> shortInfo = bmp(2, 2, 24);
    // Cutting at 30 keeps the whole file header but only part of the info header.
    shortInfo.resize(30);

    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        int width;  // after construction
        int frame;  // first getFrame (RGB24)
        uint32_t flags;
        const char* log;
    } cases[] = {
        {"negative height", bmp(2, -2, 24), 2, -7, 16, "Cannot decode: Invalid image dimensions."},
        {"too wide", bmp(8193, 1, 24), 8193, -7, 16, "Cannot decode: Invalid image dimensions."},
        {"too high", bmp(1, 100000, 24), 1, -7, 16, "Cannot decode: Invalid image dimensions."},
        {"16 bits", bmp(2, 2, 16), 2, -5, 0, nullptr},
        {"8 bits", bmp(2, 2, 8), 2, -7, 0, nullptr},
        {"bit fields", bmp(2, 2, 32, 3), 2, -7, 32, "Cannot decode: Unsupported compression format."},
        {"truncated rows", truncated, 5, 1, 128, "WARN |Decode error: Unexpected end of stream."},
        {"not BM", notBmp, -1, -7, 4, "Not a BMP image."},
        {"short file header", std::vector<uint8_t>{'B', 'M', 1}, -1, -7, 2, "Invalid file header size."},
        {"short info header", shortInfo, -1, -7, 8, "Invalid info header size."},
        {"version 5 header", bmp(2, 2, 24, 0, 124), -1, -7, 8, "Invalid info header."},
    };
    // A fresh capture for each case, so each expected line must come from that case's own decoder.
    for (auto& c : cases) {
        LogCapture log("Decoder.BMP");
        Decoded d(c.bytes);
        EXPECT_EQ(d.dec->getWidth(), c.width) << c.what;
        UniRef<UniImgBuffer> buf(new UniImgBuffer());
        EXPECT_EQ(d.dec->getFrame(buf.get(), PixelFormat::RGB24), c.frame) << c.what;
        EXPECT_EQ(d.dec->getErrorFlags(), c.flags) << c.what;
        if (c.log) {
            EXPECT_TRUE(log.appender().contains(c.log)) << c.what;
        }
        // For the dimension errors (flags 16), the width is -1 once getFrame has failed, although
        // construction reported the header's value.
        if (c.frame == -7 && c.flags == 16) {
            EXPECT_EQ(d.dec->getWidth(), -1) << c.what;
        }
    }

    // The rows that were read stay; the missing ones are black.
    Decoded t(truncated);
    UniRef<UniImgBuffer> buf(new UniImgBuffer());
    ASSERT_EQ(t.dec->getFrame(buf.get(), PixelFormat::RGB24), 1);
    // Rows are 15 bytes in RGB24. Output row 3 is stored row 0, whose first byte is 0. Row 2
    // starts with stored row 1's 10. Row 0 would be stored row 3, which was never read, so it
    // stays 0.
    EXPECT_EQ(buf->getData()[3 * 15], 0);   // bottom row: stored row 0
    EXPECT_EQ(buf->getData()[2 * 15], 10);  // stored row 1
    EXPECT_EQ(buf->getData()[0], 0);        // top row: never read

    // A source that failed already.
    UniRef<ReaderFile> missing(new ReaderFile("/nonexistent/slide.bmp"));
    // A file reader over a path that cannot be opened makes the constructor set flag 1, and
    // getFrame then answers -7, as it does for the other header failures.
    UniRef<DecoderBMP> dec(new DecoderBMP(missing.get(), 0));
    EXPECT_EQ(dec->getErrorFlags(), 1u);
    EXPECT_EQ(dec->getFrame(buf.get(), PixelFormat::RGB24), -7);
}

// Files written by ImageMagick and ffmpeg from one PNG; our RGB must equal
// ImageMagick's reading of each file.
TEST(DecoderBMPTest, FilesFromRealTools) {
    // Skips, rather than fails, when either tool is missing. Each fixture then goes through the
    // same decoder and is compared pixel by pixel with the converter's raw RGB output.
    TempDir dir;
    int code = -1;
    const std::string png = dir / "in.png";
    // A 38x22 picture: 38 pixels at 24 bits make 114-byte rows, which need 2 padding bytes, so the
    // padding path is exercised.
    tls_test::runCommand({"timeout", "30", "ffmpeg", "-loglevel", "error", "-f", "lavfi", "-i",
                          "testsrc2=size=38x22:rate=1", "-frames:v", "1", png},
                         &code);
    if (code != 0) GTEST_SKIP() << "ffmpeg cannot make a PNG here";
    const char* convert = "/usr/bin/convert";
    tls_test::runCommand({"timeout", "30", convert, "-version"}, &code);
    if (code != 0) GTEST_SKIP() << "ImageMagick is not installed";

    struct Fixture {
        std::string name;
        std::vector<std::string> make;
    } fixtures[] = {
        {"im24.bmp", {"timeout", "30", convert, png, "BMP3:" + (dir / "im24.bmp")}},
        {"im32.bmp", {"timeout", "30", convert, png, "-alpha", "set", "-define", "bmp3:alpha=true", "BMP3:" + (dir / "im32.bmp")}},
        {"ff24.bmp", {"timeout", "30", "ffmpeg", "-loglevel", "error", "-i", png, "-pix_fmt", "bgr24", dir / "ff24.bmp"}},
    };
    // At least two fixtures must reach the pixel comparison. The others may stop early when their
    // writer chose a larger info header or bit fields.
    int checked = 0;
    for (const auto& f : fixtures) {
        tls_test::runCommand(f.make, &code);
        ASSERT_EQ(code, 0) << f.name;
        const std::string path = dir / f.name;
        std::ifstream in(path, std::ios::binary);
        std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        ASSERT_GE(bytes.size(), 54u) << f.name;
        // Reads the low 16 bits of the info header size and of the compression field from their
        // little-endian offsets.
        const uint32_t infoSize = bytes[14] | bytes[15] << 8;
        const uint32_t compression = bytes[30] | bytes[31] << 8;
        UniRef<ReaderFile> reader(new ReaderFile(path.c_str()));
        UniRef<DecoderBMP> dec(new DecoderBMP(reader.get(), 0));
        UniRef<UniImgBuffer> buf(new UniImgBuffer());
        // A file with a larger info header must be refused at construction with flag 8, like the
        // version 5 case in BadFiles.
        if (infoSize != 40) {
            EXPECT_EQ(dec->getErrorFlags(), 8u) << f.name;
            continue;
        }
        if (compression != 0) {  // a writer that chose bit fields
            EXPECT_EQ(dec->getFrame(buf.get(), PixelFormat::RGB24), -7) << f.name;
            EXPECT_EQ(dec->getErrorFlags(), 32u) << f.name;
            continue;
        }
        ASSERT_EQ(dec->getWidth(), 38) << f.name;
        ASSERT_EQ(dec->getHeight(), 22) << f.name;
        ASSERT_EQ(dec->getFrame(buf.get(), PixelFormat::RGB24), 1) << f.name;
        EXPECT_EQ(dec->getErrorFlags(), 0u) << f.name;
        // rgb:- writes the raw pixel bytes, three per pixel and top row first, to standard output,
        // which the helper returns.
        const std::string rgb = tls_test::runCommand({"timeout", "30", convert, path, "rgb:-"}, &code);
        ASSERT_EQ(code, 0);
        ASSERT_EQ(rgb.size(), 38u * 22 * 3) << f.name;
        const uint8_t* ours = buf->getData();
        int diff = 0;
        // Our byte i is paired with the converter's byte i + 2 and the other way round, so the
        // decoder's RGB24 bytes are in the opposite order to the converter's. diff counts the
        // pixels that differ in any channel.
        for (size_t i = 0; i < rgb.size(); i += 3)
            diff += ours[i] != static_cast<uint8_t>(rgb[i + 2]) || ours[i + 1] != static_cast<uint8_t>(rgb[i + 1]) ||
                    ours[i + 2] != static_cast<uint8_t>(rgb[i]);
        EXPECT_EQ(diff, 0) << f.name;
        ++checked;
    }
    EXPECT_GE(checked, 2);
}
