// The H.261 decoder against streams made by an independent encoder (ffmpeg)
// and against damaged and hand-made streams.
#include <gtest/gtest.h>

#include <cstring>

#include "../../base/tests/support/TempDir.h"
#include "../../net/tests/support/tls_support.h"
#include "codec/tests/support/H261Support.h"
#include "base/streams/MemStream.h"
#include "codec/picture/UniImgBuffer.h"

using namespace h261_test;

namespace {

// One ffmpeg encoding setup: the testsrc size string, the dimensions the decoder must report,
// extra encoder options separated by single spaces, and the PSNR each decoded picture must beat.
struct FfmpegCase {
    const char* size;
    int width, height;
    const char* quality;  // ffmpeg options
    double minPsnr;
};

class H261FfmpegStreamTest : public ::testing::TestWithParam<FfmpegCase> {};

}  // namespace

// Encodes one second of testsrc at 30 pictures per second with ffmpeg, then decodes that stream
// twice: once with ffmpeg to raw I420 as the reference, once here. It compares the picture size,
// the picture count and each picture's PSNR.
TEST_P(H261FfmpegStreamTest, DecodesLikeFfmpeg) {
    const auto& c = GetParam();
    TempDir dir;
    const std::string h261 = dir / "in.h261", yuv = dir / "ref.yuv";
    int code = 0;
    std::vector<std::string> enc = {"timeout", "60", "ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                                    std::string("testsrc=size=") + c.size + ":rate=30", "-t", "1", "-c:v", "h261"};
    // Splits the options at each space into separate arguments, so "-q:v 31 -g 300" adds "-q:v",
    // "31", "-g" and "300"; when no space is left, q jumps to the terminator and the loop ends.
    for (const char* q = c.quality; *q;) {
        const char* sp = std::strchr(q, ' ');
        enc.emplace_back(q, sp ? size_t(sp - q) : std::strlen(q));
        q = sp ? sp + 1 : q + std::strlen(q);
    }
    enc.insert(enc.end(), {"-f", "h261", h261});
    tls_test::runCommand(enc, &code);
    // Only the encoding step may skip the test; once ffmpeg has written a stream, a failing ffmpeg
    // decode fails the assertion below.
    if (code != 0) GTEST_SKIP() << "ffmpeg's H.261 encoder is not usable here";
    // With -vsync 0, ffmpeg writes each decoded picture once, so reference frame i lines up with
    // our picture i.
    tls_test::runCommand({"timeout", "60", "ffmpeg", "-loglevel", "error", "-y", "-f", "h261", "-i", h261, "-vsync", "0", "-f",
                          "rawvideo", "-pix_fmt", "yuv420p", yuv},
                         &code);
    ASSERT_EQ(code, 0);
    const Bytes stream = readAll(h261), ref = readAll(yuv);
    int w = 0, h = 0;
    const auto pics = decodeAll(stream, 0, &w, &h);
    ASSERT_EQ(w, c.width);
    ASSERT_EQ(h, c.height);
    // I420 holds a full-size luma plane and two quarter-size chroma planes: 352x288 gives 101376 +
    // 2 * 25344 = 152064 bytes.
    const size_t frame = size_t(w * h * 3 / 2);
    // This is integer division, so a trailing partial frame in the reference file is not counted.
    ASSERT_EQ(pics.size(), ref.size() / frame);
    for (size_t i = 0; i < pics.size(); ++i) {
        ASSERT_EQ(pics[i].size(), frame);
        EXPECT_GT(psnr(pics[i].data(), ref.data() + i * frame, frame), c.minPsnr) << "picture " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, H261FfmpegStreamTest,
                         ::testing::Values(FfmpegCase{"352x288", 352, 288, "-b:v 1M", 40.0},
                                           FfmpegCase{"176x144", 176, 144, "-q:v 2", 40.0},
                                           FfmpegCase{"352x288", 352, 288, "-q:v 31 -g 300", 40.0}));

namespace {

// Owns a stream together with the reader, decoder and output buffer wired to it. reader is
// declared before data, so its initializer runs while data is still empty; the real reader is
// built in the body once data holds the stream, and it points into data.
struct Decoding {
    UniRef<DecoderBitReaderMem> reader;
    UniRef<DecoderH261QZ> dec;
    UniRef<UniImgBuffer> buf{new UniImgBuffer(0)};
    Bytes data;
    explicit Decoding(Bytes stream, int type = 0)
        : reader(new DecoderBitReaderMem(nullptr, 0)), data(std::move(stream)) {
        reader.reset(new DecoderBitReaderMem(data.data(), int(data.size())));
        dec.reset(new DecoderH261QZ(reader.get(), type));
    }
    // Decodes the next picture as I420 into buf: 1 means a picture, and the tests below expect -1,
    // -5 or -7 at end of data, for a refused format or for a cut stream.
    int next() { return dec->getFrame(buf.get(), PixelFormat::I420); }
    // Luma sample of the last picture.
    int y(int x, int yy) const { return buf->getData()[yy * buf->getWidth() + x]; }
};

}  // namespace

// Each case puts a GOB number the picture type cannot hold between two valid GOBs. The picture
// still decodes and the error bit is set, while the GOBs on both sides keep their content.
TEST(H261DecoderTest, GroupNumbersBeyondThePictureAreRefused) {
    struct Case {
        int type, badGn, width;
    };
    for (const Case c : {Case{2, 13, 352}, Case{4, 7, 176}, Case{1, 11, 352}}) {
        SCOPED_TRACE(c.badGn);
        StreamBuilder b;
        b.picture(1, c.type).gob(1).intraMb(1, 50).gob(c.badGn).intraMb(1, 200);
        // QCIF numbers its GOBs 1, 3 and 5, so its next valid GOB is 3; the second picture header
        // ends the first picture.
        b.gob(c.type == 4 ? 3 : 2).intraMb(1, 90).picture(2, c.type);
        Decoding d(b.finish());
        ASSERT_EQ(d.next(), 1);
        EXPECT_EQ(d.dec->getWidth(), c.width);
        EXPECT_TRUE(d.dec->getError() & CodecH261QZ::ERR_DEC_ILLEGAL_GOB_NUMBER);
        EXPECT_EQ(d.dec->getErrorsText(), "ERR_DEC_ILLEGAL_GOB_NUMBER");
        EXPECT_EQ(d.y(0, 0), 50);
        // The GOB after the refused one is decoded.
        const int gx = c.type == 4 ? 0 : 176, gy = c.type == 4 ? 48 : 0;
        // A GOB is 3 macroblock rows, or 48 lines. In 352-wide pictures GOB 2 is the right half of
        // the top band at x 176; in QCIF, GOB 3 is the band below at y 48.
        EXPECT_EQ(d.y(gx, gy), 90);
    }
}

TEST(H261DecoderTest, MacroblockAddressPastTheGobIsRefusedAndDecodingResumes) {
    StreamBuilder b;
    // Index 29, then 29 + 5 = 34: out of the GOB.
    b.picture(1, 2).gob(1).intraMb(30, 60).intraMb(5, 200).intraMb(1, 200);
    b.gob(2).intraMb(1, 70).picture(2, 2);
    Decoding d(b.finish());
    ASSERT_EQ(d.next(), 1);
    // This must be the only error bit set; the picture still decodes, and GOB 2 gets its content.
    EXPECT_EQ(d.dec->getError(), CodecH261QZ::ERR_DEC_ILLEGAL_MDU_NUMBER);
    EXPECT_EQ(d.y(7 * 16, 2 * 16), 60);  // index 29: column 7, row 2
    EXPECT_EQ(d.y(176, 0), 70);
    EXPECT_EQ(d.dec->getLastFrameType(), VideoFrameType::INTER);  // not entirely intra
}

// The first picture paints the top-left macroblock of each QCIF GOB, and the second predicts its
// top-left macroblock through the vector. -5 vertically or -1 horizontally leaves the picture from
// that corner, while (3, 4) stays inside.
TEST(H261DecoderTest, VectorsReachingOutsideThePictureFailTheGob) {
    struct Case {
        const char* name;
        int mvdx, mvdy;
        bool ok;
    };
    for (const Case c : {Case{"above", 0, -5, false}, Case{"left", -1, 0, false}, Case{"inside", 3, 4, true}}) {
        SCOPED_TRACE(c.name);
        StreamBuilder b;
        // A first intra picture, then a macroblock at the top left corner
        // predicted through the vector.
        b.picture(1, 4).gob(1).intraMb(1, 80).gob(3).intraMb(1, 80).gob(5).intraMb(1, 80);
        b.picture(2, 4).gob(1).mcMb(1, c.mvdx, c.mvdy).gob(3).intraMb(1, 33).gob(5).picture(3, 4);
        Decoding d(b.finish());
        ASSERT_EQ(d.next(), 1);
        ASSERT_EQ(d.next(), 1);
        // Vectors leaving the picture must leave exactly ERR_OUT_OF_BOUNDS; the inside vector must
        // not.
        EXPECT_EQ(d.dec->getError() == CodecH261QZ::ERR_OUT_OF_BOUNDS, !c.ok) << d.dec->getErrorsText();
        EXPECT_EQ(d.y(0, 48), 33);  // the next GOB still decodes
    }
}

// The result depends on where the data stops. At or before the end of the 16-bit start code 0x0001
// it is -1, and once the bits after it are partly there it is -7. For 00 00 04, the start code
// ends two bits before the data, inside the 4-bit group number; for 00 01 00, group number 0 is
// complete and the picture header is cut.
TEST(H261DecoderTest, ResultsOfShortAndDamagedStreams) {
    struct Case {
        const char* name;
        Bytes data;
        int result;
    };
    const Case cases[] = {
        {"empty", {}, -1},
        {"no start code", {0xFF, 0xFF, 0xFF, 0xFF}, -1},
        {"ends after a start code", {0x00, 0x01}, -1},
        {"ends inside a group number", {0x00, 0x00, 0x04}, -7},
        {"ends inside a picture header", {0x00, 0x01, 0x00}, -7},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Decoding d(c.data);
        EXPECT_EQ(d.next(), c.result);
    }
}

TEST(H261DecoderTest, OtherPixelFormatsReadNothing) {
    StreamBuilder b;
    b.picture(1, 4).gob(1).intraMb(1, 80).gob(3).gob(5).picture(2, 4);
    Decoding d(b.finish());
    // An unsupported format returns -5 before any bit is read, so the later I420 call still starts
    // at the first picture.
    EXPECT_EQ(d.dec->getFrame(d.buf.get(), PixelFormat::RGB24), -5);
    EXPECT_EQ(d.reader->getBitCount(), 0);
    EXPECT_EQ(d.dec->getSupportedPixelFormats(), PixelFormat::I420);
    EXPECT_EQ(d.next(), 1);
    // The coded macroblock is intra and the empty GOBs add nothing, so the picture counts as
    // INTRA.
    EXPECT_EQ(d.dec->getLastFrameType(), VideoFrameType::INTRA);
}

// Temporal references are 5 bits and wrap at 32: from 30 to 1 is 1 - 30 + 32 = 3 periods, 2 adds
// one more, and a repeated 2 adds none. One period is 1001/30 = 33.366667, and getTimestamp is
// that time cut to an integer.
TEST(H261DecoderTest, PresentationTimeFollowsTemporalReferences) {
    StreamBuilder b;
    for (int tr : {30, 1, 2, 2}) b.picture(tr, 4).gob(1).gob(3).gob(5);
    Decoding d(b.finish());
    EXPECT_EQ(d.dec->hasTimestamp(), 1);
    const double expected[] = {0.0, 3 * 33.366667, 4 * 33.366667, 4 * 33.366667};
    for (double e : expected) {
        ASSERT_EQ(d.next(), 1);
        EXPECT_NEAR(d.dec->getPresentationTime(), e, 1e-6);
        EXPECT_EQ(d.dec->getTimestamp(), int64_t(e));
    }
    EXPECT_EQ(d.dec->getLastTemporalReference(), 2);
    // A reader that carries timestamps gives them instead.
    d.reader->setTimestamp(123456);
    EXPECT_EQ(d.dec->getTimestamp(), 123456);
}

// Picture 5 has only GOBs 1 and 2, and the start code of picture 6 ends it without an error.
// Picture 6's full 12 GOBs decode up to the end of data, after which next gives -1.
TEST(H261DecoderTest, APictureCutShortEndsAtTheNextPictureStart) {
    StreamBuilder b;
    b.picture(5, 2).gob(1).intraMb(1, 40).gob(2).intraMb(1, 40);
    b.picture(6, 2);
    for (int gn = 1; gn <= 12; ++gn) b.gob(gn).intraMb(1, 100 + gn);
    Decoding d(b.finish());
    ASSERT_EQ(d.next(), 1);
    EXPECT_EQ(d.dec->getLastTemporalReference(), 5);
    EXPECT_EQ(d.y(0, 0), 40);
    ASSERT_EQ(d.next(), 1);
    EXPECT_EQ(d.dec->getLastTemporalReference(), 6);
    // GOB 12 is the right half of the sixth band, at x 176 and y 5 * 48 = 240, and holds 100 + 12.
    EXPECT_EQ(d.y(176, 240), 112);  // GOB 12
    EXPECT_EQ(d.dec->getError(), 0);
    EXPECT_EQ(d.next(), -1);
}

// Type 4 fixes QCIF at construction, while type 0 reports -1 for both dimensions until a picture
// header gives the size. An error code without a name reads "?".
TEST(H261DecoderTest, AFixedTypeIsKnownBeforeTheFirstPicture) {
    Decoding fixed(Bytes{}, 4), detect(Bytes{}, 0);
    EXPECT_EQ(fixed.dec->getWidth(), 176);
    EXPECT_EQ(fixed.dec->getHeight(), 144);
    EXPECT_EQ(detect.dec->getWidth(), -1);
    EXPECT_EQ(detect.dec->getHeight(), -1);
    EXPECT_STREQ(detect.dec->getName().c_str(), "Decoder_H261_Vorlix");
    EXPECT_STREQ(detect.dec->getErrorName(13), "ERR_DEC_ILLEGAL_MDU_NUMBER");
    EXPECT_STREQ(detect.dec->getErrorName(5), "?");
}

// Each picture gets a distinct first macroblock (20, 40, 60), and the fourth header only ends the
// third picture, so three pictures are expected. The wrapped reader must yield byte-identical
// pictures and reach end of data.
TEST(H261DecoderTest, ReadsThroughAWrappedReaderAsThroughMemory) {
    StreamBuilder b;
    for (int tr = 1; tr <= 3; ++tr) b.picture(tr, 4).gob(1).intraMb(1, 20 * tr).intraMb(4, 30).gob(3).gob(5);
    b.picture(4, 4);
    const Bytes stream = b.finish();
    const auto viaMem = decodeAll(stream);
    ASSERT_EQ(viaMem.size(), 3u);

    UniRef<ReaderMem> src(new ReaderMem(stream.data(), int(stream.size())));
    UniRef<DecoderBitReaderWrap> reader(new DecoderBitReaderWrap(src.get()));
    UniRef<DecoderH261QZ> dec(new DecoderH261QZ(reader.get(), 0));
    UniRef<UniImgBuffer> buf(new UniImgBuffer(0));
    for (const auto& expected : viaMem) {
        ASSERT_EQ(dec->getFrame(buf.get(), PixelFormat::I420), 1);
        EXPECT_EQ(Bytes(buf->getData(), buf->getData() + buf->getLength()), expected);
    }
    EXPECT_EQ(dec->getFrame(buf.get(), PixelFormat::I420), -1);
    EXPECT_TRUE(reader->isEndOfData());
}
