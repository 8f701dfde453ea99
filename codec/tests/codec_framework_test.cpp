/*
 * Tests the shared codec bases: the class and direction name tables, the name and logger each
 * coder derives, and the frame-rate limit a video encoder computes from its macroblock budget. It
 * also covers the references coders keep on their sources and listener, the audio decode loop that
 * splits a packet into frames, and the defaults and annex setters of the encoder parameter
 * records. Small subclasses fill in only the pure members, so the base code under test is what
 * runs.
 */
#include <gtest/gtest.h>

#include <memory>
#include <cstring>
#include <string>
#include <vector>

#include "base/streams/MemStream.h"
#include "base/logging/UniLogger.h"
#include "base/core/UniRef.h"
#include "codec/audio/DecoderAudio.h"
#include "codec/h264/DecoderVideoH264.h"
#include "support/TestCoders.h"
#include "codec/video/EncoderVideo.h"
#include "codec/video/EncoderVideoParams.h"
#include "codec/picture/UniImgBuffer.h"

namespace {

// The least an encoder must fill in; the limits are the x264 coder's.
class TestEncoder : public EncoderVideo {
public:
    // Passes class, sources and listener straight to the base; the reference-count test shows that
    // the base keeps a reference on each non-null one.
    TestEncoder(int codecClass, FrameProducer* src, FrameProducer* src2, EncoderListener* l)
        : EncoderVideo(codecClass, src, src2, l) {}
    const char* getVendor() override { return "Vorlix_OMX"; }
    int getCodecVersion() override { return 3; }
    double getMaxFramerate() override { return 30.0; }
    int getMaxFrameSizeMB() override { return 396; }
    int getMaxMacroblocksPerSecond() override { return 11880; }
    // Answers lastType, so the intra test can set the frame type directly.
    int getLastFrameType() override { return lastType; }
    int run(int) override { return 0; }
    int stop() override { return 1; }
    void requestIntraFrame() override {}
    void setBitrate(int) override {}
    double setFramerate(double fps) override { return fps; }
    bool setFrameSize(int, int) override { return true; }
    bool getFrameSize(int& w, int& h) override {
        w = 352;
        h = 288;
        return true;
    }
    int lastType = VideoFrameType::NONE;
};

// A producer that never yields a frame (getFrame answers -6); it serves only as a
// reference-counted source.
class NullProducer : public FrameProducer {
public:
    int getSupportedPixelFormats() override { return 16; }
    int getFrame(UniImgBuffer*, int) override { return -6; }
    int getWidth() override { return 352; }
    int getHeight() override { return 288; }
};

// Accepts encoded data without looking at it; only its reference count is checked.
class CountingListener : public EncoderListener {
public:
    int onEncodedData(uint8_t*, int) override { return 0; }
};

}  // namespace

// Class codes 1 to 21 index the table in order. 0, negatives and anything past 21 give
// UNKNOWN_CLASS, and direction names exist only for 1 and 2.
TEST(CodecNamesTest, ClassAndDirectionTables) {
    const char* names[] = {"H261",  "H262", "H263", "H264", "VP8",  "JPEG",  "BMP",
                           "G711A", "G711U", "G722", "G7221", "G7221C", "G7231", "G726",
                           "G728",  "G729", "Opus", "AMR",  "AMRWB", "GSM",  "WAV"};
    for (int c = 1; c <= 21; ++c) EXPECT_STREQ(CodecClass::getName(c), names[c - 1]) << c;
    for (int c : {0, -1, 22, 1000}) EXPECT_STREQ(CodecClass::getName(c), "UNKNOWN_CLASS") << c;
    EXPECT_STREQ(CodecDirection::getName(1), "Encoder");
    EXPECT_STREQ(CodecDirection::getName(2), "Decoder");
    for (int d : {0, 3, -2}) EXPECT_STREQ(CodecDirection::getName(d), "UNKNOWN_DIR") << d;
}

TEST(CodecNamesTest, NameAndLoggerCategory) {
    UniRef<TestDecoderH264> dec(new TestDecoderH264(nullptr));
    EXPECT_STREQ(dec->getName().c_str(), "Decoder_H264_Vorlix_AVCodec");
    EXPECT_STREQ(dec->getLogger()->getName(), "Decoder.H264");
    EXPECT_EQ(dec->getMediaKind(), Codec::MEDIA_VIDEO);
    EXPECT_EQ(dec->getCodecFlags(), -1);

    // Class 0 has no name, so the UNKNOWN_CLASS text goes into both the coder name and the logger
    // category.
    UniRef<TestEncoder> enc(new TestEncoder(0, nullptr, nullptr, nullptr));
    EXPECT_STREQ(enc->getName().c_str(), "Encoder_UNKNOWN_CLASS_Vorlix_OMX");
    EXPECT_STREQ(enc->getLogger()->getName(), "Encoder.UNKNOWN_CLASS");
    // The category is looked up once: the same logger object every time.
    EXPECT_EQ(enc->getLogger(), UniLogger::getLogger("Encoder.UNKNOWN_CLASS"));
}

// The rate is the macroblock budget divided by the frame's macroblocks. 176x144 is 11 by 9 = 99
// macroblocks, and 11880 / 99 = 120. A result below 30, and an empty frame, both give 30.
TEST(CodecVideoTest, FramerateForSizeAndIntraFlag) {
    UniRef<TestEncoder> enc(new TestEncoder(CodecClass::H264, nullptr, nullptr, nullptr));
    EXPECT_DOUBLE_EQ(enc->getMaxFramerateForSize(176, 144), 120.0);  // 11880 / 99
    EXPECT_DOUBLE_EQ(enc->getMaxFramerateForSize(1280, 720), 30.0);  // 3600 MBs: below 30
    EXPECT_DOUBLE_EQ(enc->getMaxFramerateForSize(170, 140), 120.0);  // sides round up to 16
    EXPECT_DOUBLE_EQ(enc->getMaxFramerateForSize(0, 0), 30.0);
    // isLastFrameIntra holds only when the type is exactly INTRA; NONE, and INTRA combined with
    // INTER, both fail.
    EXPECT_FALSE(enc->isLastFrameIntra());
    enc->lastType = VideoFrameType::INTRA;
    EXPECT_TRUE(enc->isLastFrameIntra());
    enc->lastType = VideoFrameType::INTRA | VideoFrameType::INTER;
    EXPECT_FALSE(enc->isLastFrameIntra());
}

// While alive, each coder holds one reference on each non-null source and listener and drops it
// when released, so the counts go from 2 back to 1.
TEST(CodecVideoTest, CodersHoldTheirSourcesAndListener) {
    uint8_t bytes[4] = {};
    UniRef<ReaderMem> reader(new ReaderMem(bytes, sizeof bytes));
    UniRef<NullProducer> src(new NullProducer);
    UniRef<CountingListener> listener(new CountingListener);
    {
        UniRef<TestDecoderH264> dec(new TestDecoderH264(reader.get()));
        EXPECT_EQ(reader->getRefCount(), 2);
        EXPECT_EQ(dec->getSource(), reader.get());
        UniRef<TestEncoder> enc(new TestEncoder(CodecClass::H264, src.get(), nullptr, listener.get()));
        EXPECT_EQ(src->getRefCount(), 2);
        EXPECT_EQ(listener->getRefCount(), 2);
        // A null second source stays null.
        EXPECT_EQ(enc->getSecondSource(), nullptr);
    }
    EXPECT_EQ(reader->getRefCount(), 1);
    EXPECT_EQ(src->getRefCount(), 1);
    EXPECT_EQ(listener->getRefCount(), 1);
}

namespace {

// Frames of 20 coded bytes, each decoded to `produce` bytes of PCM (the
// output frame size is 40); frame number failAt fails.
class FixedFrameDecoder : public DecoderAudio {
public:
    // inSize is the coded frame size, produce is the byte count decodeFrame reports, and failAt is
    // the zero-based call that fails; -1 never fails.
    FixedFrameDecoder(int inSize, int produce, int failAt)
        : DecoderAudio(CodecClass::G7221), inSize(inSize), produce(produce), failAt(failAt) {}
    const char* getVendor() override { return "Vorlix"; }
    int getCodecVersion() override { return 4; }
    int read(void*, int) override { return -1; }
    int getInputFrameSize(const uint8_t*) override { return inSize; }
    int getOutputFrameSize() override { return 40; }
    int decodeFrame(const uint8_t* in, uint8_t* out, int flags) override {
        EXPECT_EQ(flags, 0);
        // frames counts every call, failing ones included, so the test sees how many frames the
        // loop tried.
        if (frames++ == failAt) return -1;
        uint8_t sum = 0;
        // Each output byte is the wrapped sum of the input frame. With all-1 input that sum is
        // inSize, which the test checks in out[0].
        for (int i = 0; i < inSize; ++i) sum = static_cast<uint8_t>(sum + in[i]);
        std::memset(out, sum, static_cast<size_t>(produce));
        return produce;
    }
    int inSize, produce, failAt, frames = 0;
};

}  // namespace

// Traces: with 119 bytes of room, two 40-byte results leave 39, fewer than the output frame size
// of 40, so a third frame is not tried. With 39 per frame, each result rounds down to 38, giving
// 114. A failure at frame 1 keeps frame 0's 40 bytes. A 50-byte packet leaves 10 bytes, too few
// for a frame.
TEST(DecoderAudioTest, DecodeLoop) {
    struct Case {
        const char* what;
        int inSize, inLength, outCapacity, produce, failAt, written, framesTried;
    } cases[] = {
        {"three whole frames", 20, 60, 120, 40, -1, 120, 3},
        {"room for two frames", 20, 60, 119, 40, -1, 80, 2},
        {"odd results round down to samples", 20, 60, 120, 39, -1, 114, 3},
        {"a failing frame ends the packet", 20, 60, 120, 40, 1, 40, 2},
        {"a partial frame at the end is not read", 20, 50, 200, 40, -1, 80, 2},
        {"a frame size of zero ends the packet", 0, 60, 120, 40, -1, 0, 0},
        {"an empty packet", 20, 0, 120, 40, -1, 0, 0},
    };
    for (const Case& c : cases) {
        // Exact-size buffers: a read or write past them is a sanitizer error.
        std::vector<uint8_t> in(static_cast<size_t>(c.inLength) + (c.inLength ? 0 : 1), 1);
        std::vector<uint8_t> out(static_cast<size_t>(c.outCapacity), 0xEE);
        UniRef<FixedFrameDecoder> dec(new FixedFrameDecoder(c.inSize, c.produce, c.failAt));
        EXPECT_EQ(dec->decode(in.data(), c.inLength, out.data(), c.outCapacity), c.written) << c.what;
        EXPECT_EQ(dec->frames, c.framesTried) << c.what;
        if (c.written > 0) {
            // The first output byte comes from frame 0, whose all-1 input sums to inSize.
            EXPECT_EQ(out[0], uint8_t(c.inSize)) << c.what;
        }
    }
}

// Either null buffer is refused before any frame is decoded, and out keeps its fill bytes.
TEST(DecoderAudioTest, NullBuffersAndDescription) {
    UniRef<FixedFrameDecoder> dec(new FixedFrameDecoder(20, 40, -1));
    uint8_t in[20] = {};
    uint8_t out[40];
    std::memset(out, 0xEE, sizeof out);
    EXPECT_EQ(dec->decode(nullptr, 20, out, 40), DecoderAudio::ERROR_NULL_BUFFER);
    EXPECT_EQ(dec->decode(in, 20, nullptr, 40), -4001);
    EXPECT_EQ(dec->frames, 0);
    EXPECT_EQ(out[0], 0xEE);

    EXPECT_STREQ(dec->getName().c_str(), "Decoder_G7221_Vorlix");
    EXPECT_EQ(dec->getMediaKind(), Codec::MEDIA_AUDIO);
    EXPECT_EQ(dec->isSupported(), 1);
    // A PCM producer of unknown format, without a position.
    EXPECT_EQ(dec->getSampleRate(), -1);
    EXPECT_EQ(dec->getBitRate(), -1);
    EXPECT_FALSE(dec->hasPosition());
    EXPECT_EQ(dec->getPosition(), 0);
}

// The bit rate is sample rate times bits per sample (8000 times 16 gives 128000); -1 in either
// gives -1.
TEST(AudioProducerTest, PcmBitRate) {
    class Pcm : public AudioProducerPCM {
    public:
        int read(void*, int) override { return -1; }
        int getSampleRate() override { return rate; }
        int getBitsPerSample() override { return bits; }
        int rate = 8000, bits = 16;
    };
    UniRef<Pcm> p(new Pcm);
    EXPECT_EQ(p->getBitRate(), 128000);
    p->bits = -1;
    EXPECT_EQ(p->getBitRate(), -1);
    p->bits = 16;
    p->rate = -1;
    EXPECT_EQ(p->getBitRate(), -1);
}

// Defaults of both parameter records. Every H263 annex letter starts off, G included, while annexG
// holds 1.
TEST(EncoderVideoParamsTest, Defaults) {
    EncoderVideoParamsH263 p;
    EXPECT_EQ(p.realTime, 0);
    EXPECT_EQ(p.frameRate, 30.0);
    EXPECT_EQ(p.width, 352);
    EXPECT_EQ(p.height, 288);
    EXPECT_EQ(p.searchRange, 16);
    EXPECT_EQ(p.bitrate, 0);
    EXPECT_EQ(p.maxPacketSize, 1300);
    EXPECT_EQ(p.threads, 1);
    EXPECT_EQ(p.reserved16, 256);
    EXPECT_EQ(p.annexG, 1);
    EXPECT_EQ(p.lowRate, 1);
    EXPECT_EQ(p.payloadFormat, 0);
    for (const char* l : {"D", "E", "F", "G", "I", "J", "S", "T"}) EXPECT_FALSE(p.isAnnexOn(l)) << l;

    EncoderVideoParamsH264 h;
    EXPECT_EQ(h.profile, 66);
    EXPECT_EQ(h.level, 0);
    EXPECT_EQ(h.tuningTexts[0], "b2r28b0e30b1e30b3e30b4e30");
    EXPECT_EQ(h.tuningTexts[5], "");
    EXPECT_EQ(h.maxPacketSize, 1300);

    // Records pass through the base type.
    std::unique_ptr<EncoderVideoParams> base = std::make_unique<EncoderVideoParamsH264>(h);
    EXPECT_EQ(dynamic_cast<EncoderVideoParamsH264*>(base.get())->profile, 66);
}

// setAnnex takes exactly one of the letters D, E, F, G, I, J, S or T, in either case. For anything
// else, null included, it returns false and leaves the other annexes as they were.
TEST(EncoderVideoParamsTest, AnnexLetters) {
    EncoderVideoParamsH263 p;
    EXPECT_TRUE(p.setAnnex("d", true));
    EXPECT_TRUE(p.isAnnexOn("D"));
    EXPECT_EQ(p.annexD, 1);
    for (const char* l : {"E", "f", "I", "j", "S", "t"}) {
        EXPECT_TRUE(p.setAnnex(l, true)) << l;
        EXPECT_TRUE(p.isAnnexOn(l)) << l;
        EXPECT_TRUE(p.setAnnex(l, false)) << l;
        EXPECT_FALSE(p.isAnnexOn(l)) << l;
    }
    for (const char* l : {"X", "", "DE", "1"}) {
        EXPECT_FALSE(p.setAnnex(l, true)) << l;
        EXPECT_FALSE(p.isAnnexOn(l)) << l;
    }
    EXPECT_FALSE(p.setAnnex(nullptr, true));
    EXPECT_TRUE(p.isAnnexOn("d"));  // untouched by the refused letters

    // G is a count: on keeps it, off stores 1.
    EXPECT_TRUE(p.setAnnex("G", true));
    EXPECT_EQ(p.annexG, 1);
    EXPECT_FALSE(p.isAnnexOn("G"));
    // For G, a count of 1 reads as off and a count of 4 as on.
    p.annexG = 4;
    EXPECT_TRUE(p.isAnnexOn("g"));
    EXPECT_TRUE(p.setAnnex("g", true));
    EXPECT_EQ(p.annexG, 4);
    EXPECT_TRUE(p.setAnnex("G", false));
    EXPECT_EQ(p.annexG, 1);
}
