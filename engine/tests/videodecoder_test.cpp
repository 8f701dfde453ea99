#include <gtest/gtest.h>
#include <poll.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>

#include "base/tests/support/LogCapture.h"
#include "base/tests/support/TempDir.h"
#include "base/tests/support/Threads.h"
#include "base/tests/support/Wait.h"
#include "codec/h264/PacketSEI.h"
#include "codec/tests/support/H261Support.h"
#include "codec/tests/support/UdpPorts.h"
#include "engine/video/CapturerVideoDecoder.h"
#include "engine/video/EngineVideo.h"
#include "engine/media/MediaManager.h"
#include "engine/video/VideoDecoder.h"
#include "engine/tests/support/CallEngine.h"
#include "engine/tests/support/RtpVideoFeed.h"
#include "engine/tests/support/TestVideoOwner.h"
#include "telephony/capabilities/CapabilityVideoH263.h"
#include "telephony/capabilities/CapabilityVideoH264.h"

using namespace rtp_feed;
using h261_test::psnr;

namespace {

// A stage without a line and without its thread: the test reads.
struct Reading {
    TestVideoOwner owner;
    UniRef<PacketsQRTP> queue = makeQueue();
    UniRef<VideoDecoder> stage;
    Reading() {
        stage = UniRef<VideoDecoder>(new VideoDecoder(queue.get(), &owner));
        stage->setDrainMode(true);
    }
    void push(const Bytes& p) { ASSERT_TRUE(queue->push(p.data(), int(p.size()))); }
};

// Collects the pictures a capturer delivers.
class PictureSink : public ListenerCapturer {
public:
    struct Picture {
        int width, height;
        Bytes data;
    };
    void onCapturedData(Capturer* c, const void* data, int length) override {
        auto* cap = static_cast<CapturerVideo*>(c);
        std::lock_guard<std::mutex> g(m_lock);
        m_pictures.push_back({cap->getWidth(), cap->getHeight(),
                              Bytes(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + length)});
    }
    size_t count() {
        std::lock_guard<std::mutex> g(m_lock);
        return m_pictures.size();
    }
    std::vector<Picture> pictures() {
        std::lock_guard<std::mutex> g(m_lock);
        return m_pictures;
    }

private:
    std::mutex m_lock;
    std::vector<Picture> m_pictures;
};

// A stage on line 0 with its decoding thread and a sink on its capturer.
struct Decoding {
    TestVideoOwner owner;
    UniRef<PacketsQRTP> queue = makeQueue();
    UniRef<VideoDecoder> stage;
    UniRef<PictureSink> sink{new PictureSink()};
    Decoding() {
        owner.lineIndex = 0;
        stage = UniRef<VideoDecoder>(new VideoDecoder(queue.get(), &owner));
        stage->getCapturer()->addListener(sink.get());
        stage->setActive(true);
        stage->startThread();
    }
    ~Decoding() {
        stage->stopThread();
        stage->getCapturer()->removeListener(sink.get());
    }
    void push(const Bytes& p) {
        queue->push(p.data(), int(p.size()));
        stage->notifyPacketQueued();
    }
};

bool haveFfmpeg() { return std::system("ffmpeg -version > /dev/null 2>&1") == 0; }

}  // namespace

// --- depacketising ---

TEST(VideoDecoderRead, UnknownPayloadTypeFallsBackToTheFirstByte) {
    struct Case {
        uint8_t first;
        int wantClass;
        int wantPacketisation;
        const char* name;
    } cases[] = {{0x04, VideoDecoder::CLASS_H263, VideoDecoder::PACKETISATION_RFC2429, "H263"},
                 {0x67, VideoDecoder::CLASS_H264, VideoDecoder::PACKETISATION_RFC2190, "H264"}};
    for (const auto& c : cases) {
        LogCapture log("VideoDecoder");
        Reading r;
        r.push(packet({.payloadType = 100}, {c.first, 0x00, 0x80, 0x02}));
        const Bytes out = drain(*r.stage);
        EXPECT_EQ(r.stage->getCurrentClass(), c.wantClass) << c.name;
        EXPECT_EQ(r.stage->getPacketisation(), c.wantPacketisation) << c.name;
        EXPECT_TRUE(log.appender().contains("Cannot find capability for payload type 100")) << c.name;
        EXPECT_TRUE(log.appender().contains(std::string("Heuristics assuming ") + c.name)) << c.name;
        if (c.wantClass == VideoDecoder::CLASS_H263)  // P bit: two zero bytes back, header skipped
            EXPECT_EQ(out, (Bytes{0, 0, 0x80, 0x02}));
        else
            EXPECT_EQ(out, (Bytes{0, 0, 0, 1, 0x67, 0x00, 0x80, 0x02}));
    }
}

TEST(VideoDecoderRead, StaticTypesAndCapabilitiesChooseTheDecoder) {
    Reading r;
    EXPECT_EQ(r.stage->getCurrentClass(), VideoDecoder::CLASS_H263);
    std::vector<int> codes;
    // H.261: a 4-byte header.
    r.push(packet({.payloadType = 31, .seq = 1}, {0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00}));
    EXPECT_EQ(drain(*r.stage, &codes), (Bytes{0x00, 0x01, 0x00}));
    EXPECT_EQ(codes, std::vector<int>{-900});
    EXPECT_EQ(r.stage->getCurrentClass(), VideoDecoder::CLASS_H261);

    // H.263 over RFC 2190 modes A, B and C: 4, 8 and 12 header bytes.
    codes.clear();
    r.push(packet({.payloadType = 34, .seq = 2}, {0x00, 0, 0, 0, 0xA1}));
    r.push(packet({.payloadType = 34, .seq = 3}, {0x80, 0, 0, 0, 0, 0, 0, 0, 0xB2}));
    r.push(packet({.payloadType = 34, .seq = 4}, {0xC0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xC3}));
    EXPECT_EQ(drain(*r.stage, &codes), (Bytes{0xA1, 0xB2, 0xC3}));
    EXPECT_EQ(codes, std::vector<int>{-900});
    EXPECT_EQ(r.stage->getPacketisation(), VideoDecoder::PACKETISATION_RFC2190);

    // A negotiated H.263+ capability on 97 asks for RFC 2429.
    UniRef<CapabilityVideoH263> cap(new CapabilityVideoH263());
    cap->setLevel(2);
    cap->setPayloadType(97);
    r.owner.addInputCapability(cap.get());
    LogCapture log("VideoDecoder");
    r.push(packet({.payloadType = 97, .seq = 5}, {0x00, 0x00, 0x80, 0x02}));
    EXPECT_EQ(drain(*r.stage), (Bytes{0x80, 0x02}));
    EXPECT_EQ(r.stage->getPacketisation(), VideoDecoder::PACKETISATION_RFC2429);
    EXPECT_TRUE(log.appender().contains("Switching to capability"));
}

TEST(VideoDecoderRead, SsrcChangeOnTheSamePayloadTypeReselects) {
    Reading r;
    std::vector<int> codes;
    r.push(packet({.payloadType = 100, .seq = 1, .ssrc = 1}, {0x67, 0x42}));
    EXPECT_EQ(drain(*r.stage, &codes), (Bytes{0, 0, 0, 1, 0x67, 0x42}));
    EXPECT_EQ(codes, std::vector<int>{-900});
    // New sender, same type: the choice runs again (unknown: H.263 first,
    // then the heuristics), and the running frame ends each time.
    codes.clear();
    r.push(packet({.payloadType = 100, .seq = 900, .ssrc = 2}, {0x65, 0x88}));
    EXPECT_EQ(drain(*r.stage, &codes), (Bytes{0, 0, 0, 1, 0x65, 0x88}));
    EXPECT_EQ(codes, (std::vector<int>{-900, -900}));
    EXPECT_EQ(r.stage->getCurrentClass(), VideoDecoder::CLASS_H264);
}

TEST(VideoDecoderRead, FragmentedUnitArrivesOnceWithAStartCode) {
    Reading r;
    Bytes nal = {0x65};
    for (int i = 0; i < 300; ++i) nal.push_back(uint8_t(i * 7 + 1));
    r.push(packet({.payloadType = 100, .seq = 9}, {0x67, 0x42}));
    for (const auto& p : fuA({.payloadType = 100, .seq = 10}, nal, 100)) r.push(p);
    r.push(packet({.payloadType = 100, .seq = 13}, {0x68, 0xCE}));
    const Bytes out = drain(*r.stage);
    EXPECT_EQ(out, cat({{0, 0, 0, 1, 0x67, 0x42, 0, 0, 0, 1}, nal, {0, 0, 0, 1, 0x68, 0xCE}}));
}

TEST(VideoDecoderRead, PartialBytesMergeAcrossPackets) {
    Reading r;
    // H.261: EBIT 3 keeps 0xAB back; SBIT 5 merges it with 0x05.
    r.push(packet({.payloadType = 31, .seq = 1}, {uint8_t(3 << 2), 0, 0, 0, 0x10, 0xAB}));
    r.push(packet({.payloadType = 31, .seq = 2}, {uint8_t(5 << 5), 0, 0, 0, 0x05, 0x20}));
    EXPECT_EQ(drain(*r.stage), (Bytes{0x10, 0xAD, 0x20}));

    // SBIT 0 after a kept byte: it goes out alone, masked.
    r.push(packet({.payloadType = 31, .seq = 3}, {uint8_t(4 << 2), 0, 0, 0, 0x30, 0xFF}));
    r.push(packet({.payloadType = 31, .seq = 4}, {0, 0, 0, 0, 0x40}));
    EXPECT_EQ(drain(*r.stage), (Bytes{0x30, 0xF0, 0x40}));
}

TEST(VideoDecoderRead, Rfc2190StreamThatLooksLike2429Switches) {
    Reading r;
    testing::internal::CaptureStdout();
    for (int i = 0; i < 10; ++i)  // EBIT 1 each time, payloads beginning below 8
        r.push(packet({.payloadType = 34, .seq = uint16_t(100 + i)}, {0x01, 0, 0, 0, 0x04, 0x55, 0x66}));
    drain(*r.stage);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("VideoDecoder: HEURISTICAL SWITCH TO RFC-2429."), std::string::npos);
    EXPECT_EQ(r.stage->getPacketisation(), VideoDecoder::PACKETISATION_RFC2429);

    // A gap in the numbers restarts the count: nine packets in a row, then a
    // jump, is not enough.
    Reading gap;
    testing::internal::CaptureStdout();
    for (int i = 0; i < 10; ++i)
        gap.push(packet({.payloadType = 34, .seq = uint16_t(i == 9 ? 500 : 100 + i)}, {0x01, 0, 0, 0, 0x04, 0x55}));
    drain(*gap.stage);
    EXPECT_EQ(testing::internal::GetCapturedStdout().find("HEURISTICAL"), std::string::npos);
    EXPECT_EQ(gap.stage->getPacketisation(), VideoDecoder::PACKETISATION_RFC2190);
}

TEST(VideoDecoderRead, ExtensionAndPaddingAreCut) {
    Reading r;
    Bytes p = packet({.payloadType = 100}, {});
    p[0] |= 0x10 | 0x20 | 0x01;  // extension, padding, one CSRC
    p.insert(p.end(), {9, 9, 9, 9});  // CSRC
    p.insert(p.end(), {0xBE, 0xDE, 0x00, 0x02, 1, 2, 3, 4, 5, 6, 7, 8});
    p.insert(p.end(), {0x67, 0x11, 0x22, 0, 0, 3});
    r.push(p);
    EXPECT_EQ(drain(*r.stage), (Bytes{0, 0, 0, 1, 0x67, 0x11, 0x22}));
}

TEST(VideoDecoderRead, ReadKeepsTheCodeMetAfterSomeBytes) {
    Reading r;
    r.push(packet({.payloadType = 31}, {0, 0, 0, 0, 1, 2, 3}));
    uint8_t buf[16];
    EXPECT_EQ(r.stage->read(buf, 16), -900);  // the decoder change
    EXPECT_TRUE(r.stage->takeDecoderChange());
    EXPECT_EQ(r.stage->read(buf, 16), 3);
    EXPECT_EQ(Bytes(buf, buf + 3), (Bytes{1, 2, 3}));
    EXPECT_EQ(r.stage->read(buf, 16), -900);  // the queue's end, kept from the last call
}

TEST(VideoDecoderRead, HostilePacketsCostPicturesOnly) {
    auto endless = [] {
        std::vector<Bytes> v;
        Bytes piece(1400, 0x55);
        for (int i = 0; i < 60; ++i) {  // starts, never ends: 84,000 bytes
            Bytes payload = {0x7C, uint8_t(i == 0 ? 0x85 : 0x05)};
            // Reserved first: GCC 12 at -O2 warns falsely about the insert below.
            payload.reserve(payload.size() + piece.size());
            payload.insert(payload.end(), piece.begin(), piece.end());
            v.push_back(packet({.payloadType = 100, .seq = uint16_t(2 + i)}, payload));
        }
        return v;
    };
    auto big = [] {  // a 70,000-byte unit in whole fragments
        Bytes nal(70000, 0x33);
        nal[0] = 0x65;
        Rtp r{.payloadType = 100, .seq = 2};
        return fuA(r, nal, 1400);
    };
    struct Case {
        const char* name;
        std::vector<Bytes> packets;
    } cases[] = {
        {"H.261 header cut", {packet({.payloadType = 31}, {0, 0, 0})}},
        {"RFC 2190 mode C cut", {packet({.payloadType = 34}, {0xC0, 0, 0, 0, 0, 0})}},
        {"RFC 2429 one byte", {packet({.payloadType = 100}, {0x04})}},
        {"zero-length payload", {packet({.payloadType = 100}, {})}},
        {"CSRCs past the end", {[] { Bytes p = packet({.payloadType = 100}, {0x67}); p[0] |= 0x0F; return p; }()}},
        {"extension past the end",
         {[] { Bytes p = packet({.payloadType = 100}, {0, 0, 0x7F, 0xFF, 0x67}); p[0] |= 0x10; return p; }()}},
        {"padding past the end",
         {[] { Bytes p = packet({.payloadType = 100}, {0x67, 200}); p[0] |= 0x20; return p; }()}},
        {"FU-A without a start", {packet({.payloadType = 100, .seq = 2}, {0x67, 0}), packet({.payloadType = 100, .seq = 3}, {0x7C, 0x45, 1, 2})}},
        {"FU-A header only", {packet({.payloadType = 100, .seq = 2}, {0x67, 0}), packet({.payloadType = 100, .seq = 3}, {0x7C})}},
        {"endless FU-A run", [&] { auto v = endless(); v.insert(v.begin(), packet({.payloadType = 100, .seq = 1}, {0x67})); return v; }()},
        {"70,000-byte reassembly", [&] { auto v = big(); v.insert(v.begin(), packet({.payloadType = 100, .seq = 1}, {0x67})); return v; }()},
    };
    for (const auto& c : cases) {
        Reading r;
        for (const auto& p : c.packets) r.push(p);
        const Bytes out = drain(*r.stage);
        EXPECT_LT(out.size(), size_t(VideoDecoder::kPacketBuffer)) << c.name;
        EXPECT_GE(r.owner.fastUpdates.load(), 1) << c.name;
    }

    // An RFC 2429 header that reaches the end is served as it is.
    Reading plen;
    plen.push(packet({.payloadType = 100}, {0x01, 0xF8, 0xAA}));  // PLEN 63
    EXPECT_EQ(drain(plen.stage.operator*()), (Bytes{0x01, 0xF8, 0xAA}));
}

TEST(VideoDecoderRead, BitReaderHoldsNoReferenceOnTheStage) {
    TestVideoOwner owner;
    UniRef<PacketsQRTP> queue = makeQueue();
    auto* stage = new VideoDecoder(queue.get(), &owner);
    EXPECT_EQ(stage->getRefCount(), 1);
    EXPECT_EQ(stage->getName(), UniStr("VideoDecoder[-1]"));
    EXPECT_EQ(stage->setOptions(3), 3);
    EXPECT_EQ(stage->getOptions(), 3);
    EXPECT_EQ(stage->selectDecoder(12345), 0);
    EXPECT_EQ(stage->getCurrentClass(), VideoDecoder::CLASS_UNKNOWN);
    stage->release();  // the leak checker sees a cycle
}

// --- the decoding thread ---

TEST(VideoDecoderThread, BlackFrameAtTheLastSizeOrCif) {
    Decoding d;
    d.stage->showBlackFrame();
    ASSERT_TRUE(waitFor([&] { return d.sink->count() == 1; }));
    const auto pic = d.sink->pictures()[0];
    ASSERT_EQ(pic.width, 352);
    ASSERT_EQ(pic.height, 288);
    ASSERT_EQ(pic.data.size(), size_t(352 * 288 * 3 / 2));
    EXPECT_EQ(pic.data[0], 0);
    EXPECT_EQ(pic.data[352 * 288 - 1], 0);
    EXPECT_EQ(pic.data[352 * 288], 128);
    EXPECT_EQ(pic.data.back(), 128);
    EXPECT_DOUBLE_EQ(d.stage->getCapturer()->getFrameRate(), 1.0);

    d.stage->setActive(false);
    d.stage->showBlackFrame();  // inactive: nothing
    d.stage->setActive(true);
    EXPECT_EQ(d.sink->count(), 1u);
}

// An idle stage sleeps until a packet is pushed or a held last packet's
// play-out time comes: it neither looks at its queue every few milliseconds
// nor misses the held packet.
TEST(VideoDecoderThread, SleepsUntilAPacketOrAPlayOutTime) {
    constexpr int kHoldMs = 150;
    TestVideoOwner owner;
    owner.lineIndex = 7;  // its own thread name: "VideoDecoder[7]"
    UniRef<PacketsQRTP> queue(new PacketsQRTP(4096, 8 << 20, true, kHoldMs, 90000));
    UniRef<VideoDecoder> stage(new VideoDecoder(queue.get(), &owner));
    stage->startThread();
    ASSERT_TRUE(waitFor([] { return threadWakeups("VideoDecoder[7]") >= 0; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // into its wait
    const long idle = threadWakeups("VideoDecoder[7]");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_LE(threadWakeups("VideoDecoder[7]") - idle, 3);

    // A frame of two packets: the first goes at once, the last is held for
    // kHoldMs and taken then, with no push to wake the stage.
    const auto start = std::chrono::steady_clock::now();
    const Bytes payload(200, 0x55);
    queue->push(packet({.payloadType = 34, .seq = 1, .timestamp = 9000}, cat({{0, 0, 0, 0}, payload})).data(), 216);
    queue->push(packet({.payloadType = 34, .seq = 2, .timestamp = 9000, .marker = true}, cat({{0, 0, 0, 0}, payload}))
                    .data(),
                216);
    stage->notifyPacketQueued();
    ASSERT_TRUE(waitFor([&] { return queue->getPacketCount() == 1; }));
    ASSERT_TRUE(waitFor([&] { return queue->getPacketCount() == 0; }, 5000));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(kHoldMs - 10));
    stage->stopThread();
}

class VideoDecoderFfmpeg : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!haveFfmpeg()) return;
        s_dir = new TempDir();
        const std::string src = "-f lavfi -i testsrc=size=352x288:rate=25 -frames:v 24 -pix_fmt yuv420p ";
        const std::string d = s_dir->str() + "/";
        std::system(("timeout 60 ffmpeg -loglevel error -y " + src +
                     "-c:v libx264 -profile:v baseline -g 12 -bf 0 " + d + "clip.h264")
                        .c_str());
        std::system(("timeout 60 ffmpeg -loglevel error -y " + src + "-c:v h263 -ps 1000 -f h263 " + d + "clip.h263").c_str());
        std::system(("timeout 60 ffmpeg -loglevel error -y " + src + "-c:v h263p -ps 1000 -f h263 " + d + "clip.h263p").c_str());
        for (const char* kind : {"h264", "h263", "h263p"})
            std::system(("timeout 60 ffmpeg -loglevel error -y -i " + d + "clip." + kind +
                         " -f rawvideo -pix_fmt yuv420p " + d + "ref." + kind + ".yuv")
                            .c_str());
    }
    static void TearDownTestSuite() {
        delete s_dir;
        s_dir = nullptr;
    }
    void SetUp() override {
        if (!s_dir) GTEST_SKIP() << "ffmpeg is not installed";
    }

    // ffmpeg sends the clip over RTP to a loopback port; every packet goes
    // into the stage's queue. Checks each picture against ffmpeg's decode.
    void sendAndCompare(const std::string& kind, const std::string& muxFlags) {
        Decoding d;
        const int fd = udp_test::bindUdp(0);
        ASSERT_GE(fd, 0);
        sockaddr_in a{};
        socklen_t al = sizeof a;
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &al);
        const int port = ntohs(a.sin_port);
        std::atomic<bool> stop{false};
        std::thread rx([&] {
            uint8_t buf[65536];
            while (!stop.load()) {
                pollfd pfd{fd, POLLIN, 0};
                if (poll(&pfd, 1, 50) <= 0) continue;
                const ssize_t n = recv(fd, buf, sizeof buf, 0);
                if (n > 0) d.push(Bytes(buf, buf + n));
            }
        });
        const std::string in = s_dir->str() + "/clip." + kind;
        const std::string fmt = kind == "h264" ? "h264" : "h263";
        const int rc = std::system(("timeout 30 ffmpeg -loglevel error -re -f " + fmt + " -i " + in + " -c:v copy " +
                                    muxFlags + " -f rtp rtp://127.0.0.1:" + std::to_string(port) + " > /dev/null 2>&1")
                                       .c_str());
        EXPECT_EQ(rc, 0);
        const Bytes ref = h261_test::readAll(s_dir->str() + "/ref." + kind + ".yuv");
        const size_t frame = 352 * 288 * 3 / 2;
        const size_t refCount = ref.size() / frame;
        ASSERT_GE(refCount, 20u);
        // The last picture may wait for the next one's start.
        waitFor([&] { return d.sink->count() >= refCount - 1; }, 10000);
        stop = true;
        rx.join();
        close(fd);
        const auto pics = d.sink->pictures();
        EXPECT_GE(pics.size(), refCount - 2) << kind;
        size_t at = 0;
        for (const auto& p : pics) {
            ASSERT_EQ(p.width, 352);
            ASSERT_EQ(p.height, 288);
            ASSERT_EQ(p.data.size(), frame);
            // Pictures come in order: find this one at or after the last match.
            double best = 0;
            size_t bestAt = at;
            for (size_t i = at; i < refCount; ++i) {
                const double v = psnr(p.data.data(), ref.data() + i * frame, frame);
                if (v > best) best = v, bestAt = i;
            }
            EXPECT_GT(best, 40.0) << kind << " picture after reference " << at;
            at = bestAt;
        }
        EXPECT_EQ(d.stage->getLastWidth(), 352);
        EXPECT_EQ(d.stage->getLastHeight(), 288);
        EXPECT_GE(d.stage->getIntraFrameCount(), 1);
        const auto res = d.owner.resolutions();
        ASSERT_FALSE(res.empty());
        EXPECT_EQ(res[0].width, 352);
        EXPECT_GE(d.owner.decodedFrames().size(), pics.size());
    }

    static TempDir* s_dir;
};
TempDir* VideoDecoderFfmpeg::s_dir = nullptr;

TEST_F(VideoDecoderFfmpeg, H264) { sendAndCompare("h264", ""); }
TEST_F(VideoDecoderFfmpeg, H263Rfc2190) { sendAndCompare("h263", "-rtpflags rfc2190"); }
TEST_F(VideoDecoderFfmpeg, H263PlusRfc4629) { sendAndCompare("h263p", ""); }

// Our own H.264 packets of the clip into a stage's queue (FU-A above 1200
// bytes), optionally without the intra picture and its parameter sets.
void sendClip(const std::vector<Bytes>& nals, PacketsQRTP& queue, VideoDecoder& stage, bool skipIntra,
              const Bytes& afterIntra = {}) {
    Rtp r{.payloadType = 96, .seq = 1};
    bool seenIntra = false, extraSent = afterIntra.empty();
    auto push = [&](const Bytes& p) {
        queue.push(p.data(), int(p.size()));
        stage.notifyPacketQueued();
        ++r.seq;
    };
    for (const auto& nal : nals) {
        const int type = nal[0] & 0x1F;
        if (skipIntra && (type == 5 || type == 7 || type == 8)) continue;
        if (type == 5) seenIntra = true;
        if (type == 1 && seenIntra && !extraSent) {
            push(packet(r, afterIntra));
            extraSent = true;
        }
        if (nal.size() > 1200) {
            for (const auto& p : fuA(r, nal, 1000)) {
                queue.push(p.data(), int(p.size()));
                ++r.seq;
            }
            stage.notifyPacketQueued();
        } else {
            push(packet(r, nal));
        }
    }
}

// The decoded pictures reach the line's remote source in a running engine;
// the black picture replaces them, and the stage's end detaches the source.
TEST_F(VideoDecoderFfmpeg, RemoteSourceOfTheLine) {
    const auto nals = splitNals(h261_test::readAll(s_dir->str() + "/clip.h264"));
    CallEngine engine;
    ASSERT_TRUE(engine.ok);
    EngineVideo* ev = engine.core().getMediaManager()->getEngineVideo();
    ASSERT_NE(ev, nullptr);
    const int source = ev->getRemoteSourceIndex(0, false);
    TestVideoOwner owner;
    owner.core = &engine.core();
    owner.lineIndex = 0;
    UniRef<PacketsQRTP> queue = makeQueue();
    UniRef<VideoDecoder> stage(new VideoDecoder(queue.get(), &owner));
    stage->setActive(true);
    // The routing engine takes each picture over by swapping blocks with
    // the stage (no copy): the stage decodes into two blocks in turn.
    struct Blocks : ListenerCapturer {
        void onCapturedData(Capturer*, const void* data, int) override {
            std::lock_guard<std::mutex> g(m);
            seen.insert(data);
        }
        std::mutex m;
        std::set<const void*> seen;
    };
    UniRef<Blocks> blocks(new Blocks());
    stage->getCapturer()->addListener(blocks.get());
    stage->startThread();
    sendClip(nals, *queue, *stage, false);
    ASSERT_TRUE(waitFor([&] {
        std::lock_guard<std::mutex> g(blocks->m);
        return blocks->seen.size() >= 2;
    }));
    // The image is written on the decoding thread under its lock.
    auto width = [&] {
        UniRef<UniImgBuffer> img = ev->getSourceImage(source);
        img->lock();
        const int w = img->getWidth();
        img->unlock();
        return w;
    };
    ASSERT_TRUE(waitFor([&] { return width() == 352; }));
    stage->getCapturer()->removeListener(blocks.get());
    {
        std::lock_guard<std::mutex> g(blocks->m);
        EXPECT_EQ(blocks->seen.size(), 2u);
    }
    stage->stopThread();
    stage->showBlackFrame();
    UniRef<UniImgBuffer> img = ev->getSourceImage(source);
    ASSERT_EQ(img->getWidth(), 352);
    EXPECT_EQ(img->getData()[352 * 144 + 176], 0);
    EXPECT_EQ(img->getData()[352 * 288 + 10], 128);
    stage.reset();  // detaches the line's remote source
    EXPECT_EQ(width(), 0);
}

// Our own H.264 packets: a conference-metadata SEI after the first picture,
// and a stream that starts without its intra picture.
TEST_F(VideoDecoderFfmpeg, MetadataAndMissingIntraPicture) {
    const auto nals = splitNals(h261_test::readAll(s_dir->str() + "/clip.h264"));
    ASSERT_GT(nals.size(), 10u);
    const std::string text = "{\"conference\":\"room 7\"}";
    Bytes sei(64 + text.size(), 0);
    PacketSEI_Vorlix w(sei.data(), int(sei.size()));
    w.tag = PacketSEI_Vorlix::kTagConferenceMetadata;
    w.setPayloadLength(int(text.size()));
    const int header = w.writeHeader();
    ASSERT_GT(header, 0);
    std::copy(text.begin(), text.end(), w.getPayload());
    sei.resize(size_t(header) + text.size());
    sei.insert(sei.begin(), 0x06);
    sei.push_back(0x80);

    auto send = [&](Decoding& d, bool skipIntra) { sendClip(nals, *d.queue, *d.stage, skipIntra, sei); };
    UniRef<CapabilityVideoH264> cap(new CapabilityVideoH264());
    cap->setPayloadType(96);
    {
        Decoding d;
        d.owner.addInputCapability(cap.get());
        send(d, false);
        ASSERT_TRUE(waitFor([&] { return !d.owner.metadata().empty(); }));
        EXPECT_EQ(d.owner.metadata()[0], text);
        ASSERT_TRUE(waitFor([&] { return d.sink->count() >= 10; }));
    }
    {
        Decoding d;
        d.owner.addInputCapability(cap.get());
        send(d, true);
        ASSERT_TRUE(waitFor([&] { return d.owner.fastUpdates.load() >= 1 && d.queue->getPacketCount() == 0; }));
        EXPECT_EQ(d.sink->count(), 0u);
        const auto frames = d.owner.decodedFrames();
        ASSERT_FALSE(frames.empty());
        EXPECT_EQ(frames[0].failed, 1);
    }
}
