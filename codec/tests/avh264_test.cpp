// The FFmpeg H.264 decoder: start and sync, restarts by its heuristics,
// SEI pass-through, the copy-out into the caller's buffer and its logging.
#include <gtest/gtest.h>

extern "C" {
#include <libavutil/log.h>
}

#include <thread>

#include "../../base/tests/support/LogCapture.h"
#include "../../base/tests/support/Threads.h"
#include "base/streams/MemStream.h"
#include "base/core/UniRef.h"
#include "codec/h264/DecoderAVH264.h"
#include "codec/h264/DecoderAVH264_Logic.h"
#include "codec/h264/PacketSEI.h"
#include "codec/picture/PixelFormat.h"
#include "codec/picture/UniImgBuffer.h"
#include "support/h264_streams.h"

using namespace h264_test;

namespace {

// A stream of n pictures, key pictures at the given indexes (the first is
// always one); pictures in pictures when given.
Bytes stream(int w, int h, int n, std::vector<int> keys = {}, std::vector<Bytes>* pictures = nullptr,
             int maxPacketSize = 1250) {
    X264Coder coder;
    X264Coder::Settings s;
    s.width = w;
    s.height = h;
    s.frameRate = 15;
    s.bitrate = 400000;
    s.maxPacketSize = maxPacketSize;
    Bytes out;
    EXPECT_TRUE(coder.open(s, nullptr));
    for (int i = 0; i < n; ++i) {
        Bytes pic = makeI420(w, h, i);
        coder.encode(pic.data(), std::find(keys.begin(), keys.end(), i) != keys.end(), out);
        if (pictures) pictures->push_back(std::move(pic));
    }
    return out;
}

// Offsets of the units of one type (start codes included) in a stream.
std::vector<size_t> unitOffsets(const Bytes& s, int type) {
    std::vector<size_t> at;
    for (size_t i = 0; i + 4 < s.size(); ++i)
        if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1 && (s[i + 3] & 0x1F) == type)
            at.push_back(i > 0 && s[i - 1] == 0 ? i - 1 : i);
    return at;
}

struct Fixture {
    explicit Fixture(const Bytes& data)
        : bytes(data),
          source(new ReaderMem(bytes.data(), int(bytes.size()))),
          decoder(new DecoderAVH264(source.get())),
          buffer(new UniImgBuffer(4096)) {}
    int next(int format = PixelFormat::I420) { return decoder->getFrame(buffer.get(), format); }
    // Results until the stream ends (-1), at most limit calls.
    std::vector<int> drain(int limit = 1000) {
        std::vector<int> results;
        for (int i = 0; i < limit; ++i) {
            results.push_back(next());
            if (results.back() == -1) break;
        }
        return results;
    }

    Bytes bytes;
    UniRef<ReaderMem> source;
    UniRef<DecoderAVH264> decoder;
    UniRef<UniImgBuffer> buffer;
};

int count(const std::vector<int>& v, int value) { return int(std::count(v.begin(), v.end(), value)); }

}  // namespace

TEST(DecoderAVH264Test, DescriptionAndFirstCall) {
    LogCapture log("Decoder.H264");
    Fixture f(stream(176, 144, 3));
    DecoderAVH264& d = *f.decoder;
    EXPECT_STREQ(d.getName().c_str(), "Decoder_H264_Vorlix_AVCodec");
    EXPECT_EQ(d.getCodecVersion(), 3);
    EXPECT_EQ(d.getCodecFlags(), 0);
    EXPECT_DOUBLE_EQ(d.getMaxFramerate(), 15.0);
    EXPECT_EQ(d.getMaxFrameSizeMB(), 396);
    EXPECT_EQ(d.getMaxMacroblocksPerSecond(), 5940);
    EXPECT_EQ(d.getSupportedPixelFormats(), PixelFormat::I420);
    EXPECT_EQ(d.getOutputPixelFormat(), PixelFormat::I420);
    EXPECT_EQ(d.getWidth(), -1);
    EXPECT_EQ(d.getLastFrameType(), 0);
    EXPECT_DOUBLE_EQ(d.getPixelAspectRatio(), 1.0);
    EXPECT_TRUE(log.appender().contains("Decoder_H264_Vorlix_AVCodec: Created decoder logic."));

    // The first call only starts the library decoder.
    EXPECT_EQ(f.next(), -7);
    EXPECT_TRUE(log.appender().contains("Decoder_H264_Vorlix_AVCodec: Starting decoder."));
    EXPECT_DOUBLE_EQ(d.getPixelAspectRatio(), -1.0);
    EXPECT_EQ(av_log_get_level(), AV_LOG_DEBUG);
    EXPECT_EQ(f.next(), 1);
    EXPECT_EQ(d.getWidth(), 176);
    EXPECT_EQ(d.getHeight(), 144);
    EXPECT_EQ(d.getLastFrameType(), 1);
    EXPECT_DOUBLE_EQ(d.getPixelAspectRatio(), 1.0);  // from the size: QCIF is square
    EXPECT_TRUE(log.appender().contains("Image size changed to 176x144"));
    EXPECT_EQ(f.next(), 1);
    EXPECT_EQ(d.getLastFrameType(), 8);
    // The last picture waits for the next access unit; the end of the
    // stream stops the decoder.
    EXPECT_EQ(f.next(), -1);
    EXPECT_TRUE(log.appender().contains("Stopping decoder."));
    EXPECT_EQ(f.next(), -7);
}

TEST(DecoderAVH264Test, PicturesMatchTheSourceAndGrowTheBuffer) {
    std::vector<Bytes> pictures;
    Fixture f(stream(352, 288, 12, {}, &pictures));
    f.buffer.reset(new UniImgBuffer(16));
    std::vector<int> results = f.drain();
    ASSERT_EQ(count(results, 1), 11);
    // The copies went out picture by picture; check the last one.
    EXPECT_EQ(f.buffer->getWidth(), 352);
    EXPECT_EQ(f.buffer->getLength(), 352 * 288 * 3 / 2);
    Fixture g(f.bytes);
    int index = 0;
    for (int i = 0; i < 1000; ++i) {
        const int r = g.next();
        if (r == -1) break;
        if (r != 1) continue;
        EXPECT_GT(psnr(g.buffer->getData(), pictures[index].data(), 352 * 288 * 3 / 2), 30.0) << index;
        ++index;
    }
    EXPECT_EQ(index, 11);
}

// The library's slice threads follow the stream's size: none of its own up
// to 720p, a few above, never one per processor for every stream.
TEST(DecoderAVH264Test, LibraryThreadsFollowThePictureSize) {
    const int cpus = int(std::max(1u, std::thread::hardware_concurrency()));
    const struct {
        int w, h, most;
    } cases[] = {{352, 288, 0}, {1280, 720, 0}, {1920, 1088, 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
        Fixture f(stream(c.w, c.h, 3));
        const size_t before = threadNames().size();
        int r = 0;
        for (int i = 0; i < 100 && r != 1 && r != -1; ++i) r = f.next();
        ASSERT_EQ(r, 1);
        const int added = int(threadNames().size()) - int(before);
        EXPECT_LE(added, std::min(c.most, cpus));
        if (c.most > 0 && cpus > 1) {
            EXPECT_GE(added, 1);
        }
    }
}

TEST(DecoderAVH264Test, SlicesBeforeAKeyPictureAreDropped) {
    // Pictures 0..5, key pictures at 0 and 3; the stream is cut to start
    // with picture 1 (non-IDR slices).
    std::vector<Bytes> pictures;
    const Bytes all = stream(176, 144, 6, {3}, &pictures);
    const std::vector<size_t> slices = unitOffsets(all, 1);
    ASSERT_FALSE(slices.empty());
    Fixture f(Bytes(all.begin() + slices.front(), all.end()));
    const std::vector<int> results = f.drain();
    ASSERT_GE(results.size(), 3u);
    EXPECT_EQ(results[0], -7);
    size_t i = 1;
    while (i < results.size() && results[i] == 0) ++i;
    EXPECT_GE(i, 3u);  // at least one dropped slice for each of pictures 1 and 2
    // The first picture out is the key picture 3: the library was given SPS,
    // PPS and its slices in one packet.
    ASSERT_LT(i, results.size());
    EXPECT_EQ(results[i], 1);
    EXPECT_EQ(count(results, 1), 2);
    EXPECT_EQ(count(results, -7), 1);
}

TEST(DecoderAVH264Test, NewSequenceRestartsOnlyWhenItsSizeOrProfileChanges) {
    LogCapture log("Decoder.H264");
    struct Case {
        const char* name;
        Bytes second;
        int restarts;
    } cases[] = {
        {"same size", stream(176, 144, 3), 0},
        {"new size", stream(352, 288, 3), 1},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes s = stream(176, 144, 3);
        s.insert(s.end(), c.second.begin(), c.second.end());
        Fixture f(s);
        const std::vector<int> results = f.drain();
        EXPECT_EQ(count(results, -7), 1 + c.restarts);
        // After a restart the first key picture of the new sequence is not
        // used: its SPS went into the restart.
        EXPECT_EQ(count(results, 1), c.restarts ? 3 : 5);
    }
    EXPECT_TRUE(log.appender().contains("Image size changed to 352x288"));
}

TEST(DecoderAVH264Test, SeiPayloadsPassThrough) {
    LogCapture log("Decoder.H264");
    // Our conference-metadata message behind a NAL header byte 0x06.
    uint8_t message[15];
    PacketSEI_Vorlix w(message, sizeof message);
    w.tag = PacketSEI_Vorlix::kTagConferenceMetadata;
    w.setPayloadLength(5);
    ASSERT_EQ(w.writeHeader(), 10);
    std::copy_n("hello", 5, message + 10);
    Bytes sei = {0, 0, 0, 1, 0x06};
    sei.insert(sei.end(), message, message + sizeof message);
    sei.push_back(0x80);  // trailing bits

    Bytes s = stream(176, 144, 2);
    const size_t second = unitOffsets(s, 1).front();
    s.insert(s.begin() + second, sei.begin(), sei.end());
    Fixture f(s);
    EXPECT_EQ(f.next(), -7);
    EXPECT_EQ(f.next(), 1);
    ASSERT_EQ(f.next(), 2);
    PacketSEI_Vorlix r(f.buffer->getData(), PacketSEI_Vorlix::kMaxMessage > f.buffer->getSize()
                                                ? f.buffer->getSize()
                                                : PacketSEI_Vorlix::kMaxMessage);
    ASSERT_EQ(r.parse(), 10);
    EXPECT_TRUE(r.isValid());
    EXPECT_EQ(r.tag, PacketSEI_Vorlix::kTagConferenceMetadata);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(r.getPayload()), r.getPayloadLength()), "hello");

    // A message larger than the caller's buffer is dropped, and the pictures
    // go on.
    Bytes big = {0, 0, 0, 1, 0x06};
    big.insert(big.end(), 70000, 0x41);
    Bytes t = stream(176, 144, 3);
    t.insert(t.begin() + unitOffsets(t, 1).front(), big.begin(), big.end());
    Fixture g(t);
    g.buffer.reset(new UniImgBuffer(1000));
    const std::vector<int> results = g.drain();
    EXPECT_EQ(count(results, 2), 0);
    EXPECT_EQ(count(results, 1), 2);
    EXPECT_TRUE(log.appender().contains("SEI message of 70000 bytes dropped"));
}

TEST(DecoderAVH264Test, UnitsWithoutPicturesRestartTheDecoder) {
    // Between two pictures, a run of parameter sets that never make one: the
    // 101st unit fed since the last picture restarts the decoder, even when
    // it is a picture's. Small slices: the run goes in before the third
    // picture's last slice, after its others went in as one unit.
    const Bytes pictures = stream(176, 144, 3, {}, nullptr, 300);
    const std::vector<size_t> ppsAt = unitOffsets(pictures, 8);
    ASSERT_FALSE(ppsAt.empty());
    const size_t ppsEnd = unitOffsets(pictures, 5).front();
    const Bytes pps(pictures.begin() + ppsAt.front(), pictures.begin() + ppsEnd);
    for (int run : {99, 100}) {
        SCOPED_TRACE(run);
        Bytes s = pictures;
        const size_t third = unitOffsets(s, 1).back();
        Bytes tail(s.begin() + third, s.end());
        s.resize(third);
        for (int i = 0; i < run; ++i) s.insert(s.end(), pps.begin(), pps.end());
        s.insert(s.end(), tail.begin(), tail.end());
        Fixture f(s);
        const std::vector<int> results = f.drain();
        EXPECT_EQ(count(results, -7), run == 100 ? 2 : 1);
    }
}

TEST(DecoderAVH264Test, TooManyBytesWithoutAPictureRestartTheDecoder) {
    LogCapture log("Decoder.H264");
    Bytes s = stream(176, 144, 2);
    const size_t second = unitOffsets(s, 1).front();
    // Three parameter sets of 400 KB each after a picture.
    Bytes pps = {0, 0, 0, 1, 0x68, 0xCE, 0x38, 0x80};
    pps.insert(pps.end() - 1, 400000, 0x55);
    Bytes tail(s.begin() + second, s.end());
    s.resize(second);
    for (int i = 0; i < 3; ++i) s.insert(s.end(), pps.begin(), pps.end());
    s.insert(s.end(), tail.begin(), tail.end());
    Fixture f(s);
    const std::vector<int> results = f.drain();
    EXPECT_EQ(count(results, -7), 3) << "start, the heuristic, the pending restart";
    EXPECT_TRUE(log.appender().contains("Too many bytes without frame. Heuristics resetting decoder."));
}

TEST(DecoderAVH264Test, OtherFormatsGetBlackAndMinusFive) {
    Fixture f(stream(176, 144, 3));
    f.buffer->setFormat(16, 16, PixelFormat::I420);
    std::fill(f.buffer->getData(), f.buffer->getData() + f.buffer->getLength(), 0x33);
    EXPECT_EQ(f.next(PixelFormat::RGB24), -7);
    EXPECT_EQ(f.next(PixelFormat::RGB24), -5);
    EXPECT_EQ(f.buffer->getData()[0], 0);
    EXPECT_EQ(f.buffer->getData()[16 * 16], 128);
}

TEST(DecoderAVH264Test, ResetInputDropsTheBufferedStream) {
    Fixture f(stream(176, 144, 5));
    EXPECT_EQ(f.next(), -7);
    EXPECT_EQ(f.next(), 1);
    f.decoder->resetInput();
    EXPECT_EQ(f.next(), -1);
}

TEST(DecoderAVH264Test, LibraryLogLevelFollowsOurs) {
    const struct {
        int ours, library;
    } cases[] = {{UniLogger::OFF, AV_LOG_QUIET},     {UniLogger::FATAL, AV_LOG_PANIC},
                 {UniLogger::ERROR, AV_LOG_ERROR},   {UniLogger::WARN, AV_LOG_WARNING},
                 {UniLogger::INFO, AV_LOG_INFO},     {UniLogger::DEBUG, AV_LOG_DEBUG},
                 {UniLogger::DEBUG + 1, AV_LOG_QUIET}};
    for (const auto& c : cases) EXPECT_EQ(DecoderAVH264_Logic::mapLogLevel(c.ours), c.library) << c.ours;
    EXPECT_EQ(AV_LOG_INFO, 32);
    UniLogger::getLogger("Decoder.H264")->setLevel(UniLogger::INFO);
    Fixture f(stream(176, 144, 2));
    EXPECT_EQ(f.next(), -7);
    EXPECT_EQ(av_log_get_level(), 32);
    UniLogger::getLogger("Decoder.H264")->setLevel(UniLogger::OFF);
}
