// The encoding stages against an independent decoder: each stage codes the
// test pattern on its own thread, the test owner collects the RTP packets
// it sends and passes them on live, and ffmpeg, reading them from loopback
// UDP as an SDP file describes them (RFC 4587, RFC 2190, RFC 4629, RFC 6184
// mode 1), decodes pictures close to the pattern.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <string>
#include <thread>

#include "base/tests/support/TempDir.h"
#include "base/tests/support/Wait.h"
#include "codec/tests/support/H261Support.h"
#include "codec/tests/support/UdpPorts.h"
#include "engine/video/VideoEncoderH261.h"
#include "engine/video/VideoEncoderH263.h"
#include "engine/video/VideoEncoderH264.h"
#include "engine/tests/support/PatternSource.h"
#include "engine/tests/support/TestVideoOwner.h"
#include "net/tests/support/tls_support.h"
#include "telephony/capabilities/CapabilityVideoH261.h"
#include "telephony/capabilities/CapabilityVideoH263.h"
#include "telephony/capabilities/CapabilityVideoH264.h"

namespace {

using h261_test::psnr;

bool ffmpegUsable() {
    int code = -1;
    tls_test::runCommand({"timeout", "20", "ffmpeg", "-version"}, &code);
    return code == 0;
}

struct Case {
    const char* name;
    int w, h;
    int pt;
    const char* rtpmap;
    const char* fmtp;
    double minPsnr;
    // Pictures ffmpeg is asked for: its H.261 depacketiser starts a picture
    // only at a packet beginning on a byte boundary, which few of ours do
    // (a picture's last byte is shared with the next one's first packet).
    int pictures;
};

UniRef<VideoEncoder> makeStage(const Case& c, TestVideoOwner* owner, FrameProducer* src) {
    const std::string n = c.name;
    if (n == "H261") {
        auto cap = UniRef<CapabilityVideoH261>::adopt(new CapabilityVideoH261());
        return UniRef<VideoEncoder>::adopt(new VideoEncoderH261(owner, src, 1500000, c.w, c.h, cap.get(), 30));
    }
    if (n == "H263") {
        // RFC 2190 without capability (payload type 34).
        return UniRef<VideoEncoder>::adopt(new VideoEncoderH263(owner, src, 1500000, c.w, c.h, nullptr, 30));
    }
    if (n == "H263+") {
        auto cap = UniRef<CapabilityVideoH263>::adopt(new CapabilityVideoH263());
        cap->setLevel(2);
        cap->setPayloadType(c.pt);
        return UniRef<VideoEncoder>::adopt(new VideoEncoderH263(owner, src, 1500000, c.w, c.h, cap.get(), 30));
    }
    auto cap = UniRef<CapabilityVideoH264>::adopt(new CapabilityVideoH264());
    cap->setPacketizationMode(1);
    cap->setPayloadType(c.pt);
    return UniRef<VideoEncoder>::adopt(
        new VideoEncoderH264(owner, src, c.w > 352 ? 3000000 : 1500000, c.w, c.h, cap.get(), -1, 30));
}

}  // namespace

TEST(VideoEncoderFfmpegTest, FfmpegDecodesEachStagesRtp) {
    if (!ffmpegUsable()) GTEST_SKIP() << "ffmpeg is not usable here";
    const Case cases[] = {
        {"H261", 352, 288, 31, "H261/90000", "", 28.0, 1},
        {"H263", 352, 288, 34, "H263/90000", "", 30.0, 5},
        {"H263+", 352, 288, 96, "H263-1998/90000", "", 30.0, 5},
        {"H264", 352, 288, 97, "H264/90000", "a=fmtp:97 packetization-mode=1\r\n", 32.0, 5},
        {"H264", 1280, 720, 97, "H264/90000", "a=fmtp:97 packetization-mode=1\r\n", 32.0, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.w) + "x" + std::to_string(c.h));
        // ffmpeg hands a picture on when the next one begins.
        const int pictures = c.pictures;
        TempDir dir;
        const int port = udp_test::freePortPair();
        ASSERT_GT(port, 0);
        tls_test::writeFile(dir / "rx.sdp", "v=0\r\no=- 0 0 IN IP4 127.0.0.1\r\ns=stage\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
                                            "m=video " + std::to_string(port) + " RTP/AVP " + std::to_string(c.pt) +
                                                "\r\na=rtpmap:" + std::to_string(c.pt) + " " + c.rtpmap + "\r\n" +
                                                c.fmtp);
        std::atomic<bool> done{false};
        int code = -1;
        std::string out;
        std::thread rx([&] {
            out = tls_test::runCommand({"timeout", "60", "ffmpeg", "-loglevel", "error", "-y", "-protocol_whitelist",
                                        "file,udp,rtp", "-strict", "experimental", "-analyzeduration", "200000",
                                        "-reorder_queue_size", "0", "-i", dir / "rx.sdp", "-vsync", "1",
                                        "-frames:v", std::to_string(pictures), "-f", "rawvideo", "-pix_fmt",
                                        "yuv420p", dir / "rx.yuv"},
                                       &code);
            done = true;
        });
        const bool listening = waitFor([&] { return done || udp_test::rtpPairHeld(port); }, 20000);

        // The stage codes the pattern live and its packets go to ffmpeg as
        // they come, until ffmpeg has its pictures: a stream that ended
        // before that would leave ffmpeg waiting for its 10 s read time-out
        // (once or twice per run), which is what made this test slow enough
        // to run out of time on a loaded machine.
        TestVideoOwner owner;
        owner.timestampOffset = 123456;
        auto src = UniRef<PatternSource>::adopt(new PatternSource(c.w, c.h));
        UniRef<VideoEncoder> stage = makeStage(c, &owner, src.get());
        stage->setFrameRate(30);
        stage->start();
        const auto started = std::chrono::steady_clock::now();
        const int tx = udp_test::bindUdp(0);
        size_t sent = 0;
        while (listening && !done && std::chrono::steady_clock::now() - started < std::chrono::seconds(60)) {
            waitFor([&] { return owner.packetCount() > sent || done; }, 200);
            const auto packets = owner.packets();
            for (; sent < packets.size() && !done; ++sent) {
                udp_test::sendTo(tx, port, packets[sent]);
                // Let a loaded machine's ffmpeg drain its socket within a
                // picture's burst.
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        }
        close(tx);
        rx.join();
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        stage->stop();
        stage->releaseCodec();
        if (!listening) GTEST_SKIP() << "ffmpeg cannot receive RTP here: " << out;
        ASSERT_EQ(code, 0) << out;
        // ffmpeg stopped on its pictures, not on its read time-out.
        EXPECT_LT(seconds, 10.0);
        const auto packets = owner.packets();
        ASSERT_FALSE(packets.empty());
        for (const auto& p : packets) ASSERT_EQ(p[1] & 0x7F, c.pt);
        const std::string theirs = tls_test::readFile(dir / "rx.yuv");
        const size_t n = size_t(c.w) * c.h * 3 / 2;
        ASSERT_EQ(theirs.size(), n * size_t(pictures)) << out;
        ASSERT_EQ(theirs.size() % n, 0u);
        const auto& ref = src->picture();
        // The last picture is the best settled one.
        const size_t last = theirs.size() / n - 1;
        const double q = psnr(reinterpret_cast<const uint8_t*>(theirs.data()) + last * n, ref.data(), n);
        EXPECT_GT(q, c.minPsnr);
        RecordProperty(std::string(c.name) + "_" + std::to_string(c.w) + "_psnr", std::to_string(q));
    }
}
