// The H.264 coders against ffmpeg: our stream as ffprobe and ffmpeg see
// it, our RTP into ffmpeg's receiver, and ffmpeg's libx264 streams through
// our decoder beside ffmpeg's own decode.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <gtest/gtest.h>
#include <set>
#include <thread>

#include "../../base/tests/support/TempDir.h"
#include "../../net/tests/support/tls_support.h"
#include "base/streams/MemStream.h"
#include "base/time/UniTime.h"
#include "codec/h264/DecoderAVH264.h"
#include "codec/h264/EncoderH264LIBX264.h"
#include "support/frame_source.h"
#include "support/packet_sink.h"

using namespace h264_test;

namespace {

// Encodes a single 64x64 test picture with libx264 and discards it, under a 20-second timeout.
// Only an exit code of 0 counts as usable, and each test in this file skips otherwise.
bool ffmpegUsable() {
    int code = -1;
    tls_test::runCommand({"timeout", "20", "ffmpeg", "-loglevel", "error", "-f", "lavfi", "-i",
                          "testsrc=size=64x64:rate=1", "-frames:v", "1", "-c:v", "libx264", "-f", "null", "-"},
                         &code);
    return code == 0;
}

void writeFile(const std::string& path, const Bytes& data) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
}

// A missing file reads as empty Bytes, which meanPsnrAgainstSource then counts as zero pictures.
Bytes readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Our encoder at CIF, 512 kbit/s: its packets for n pictures.
std::vector<Bytes> encodeCif(int n) {
    EncoderVideoParamsH264 params;
    params.width = 352;
    params.height = 288;
    params.frameRate = 15;
    params.bitrate = 512000;
    params.maxPacketSize = 1250;
    // The encoder is wired to the test source and the packet sink; sink->packets() afterwards
    // holds what it produced.
    UniRef<TestFrameSource> source(new TestFrameSource(352, 288));
    UniRef<PacketSink> sink(new PacketSink());
    UniRef<EncoderH264LIBX264> enc(new EncoderH264LIBX264(params, source.get(), nullptr, sink.get()));
    // The clock moves 100 ms per picture, so that time stamps stay apart
    // however fast the pictures are coded.
    source->beforeFrame = [](int index) { UniTime::setMillisOffset(uint32_t(index) * 100); };
    enc->run(n);
    UniTime::setMillisOffset(0);
    return sink->packets();
}

// Splits the raw I420 output into w*h*3/2-byte pictures (352x288 gives 101376 + 50688 = 152064
// bytes) and drops a trailing partial picture. Picture i is compared with source picture i, so a
// dropped or reordered picture lowers the mean. Returns 0 for no pictures rather than dividing by
// zero.
double meanPsnrAgainstSource(const Bytes& yuv, int w, int h, int* frames) {
    const size_t size = size_t(w) * h * 3 / 2;
    *frames = int(yuv.size() / size);
    double sum = 0;
    for (int i = 0; i < *frames; ++i)
        sum += psnr(yuv.data() + i * size, TestFrameSource::pictureFor(w, h, i).data(), size);
    return *frames ? sum / *frames : 0;
}

// An even UDP port on 127.0.0.1 whose odd neighbour (RTCP) is free too.
int freeRtpPort() {
    for (int attempt = 0; attempt < 50; ++attempt) {
        // Rounding down to even, e.g. 50001 to 50000, keeps the RTP port even with RTCP on port +
        // 1.
        const int port = tls_test::freePort() & ~1;
        int ok = 0;
        for (int p : {port, port + 1}) {
            const int fd = socket(AF_INET, SOCK_DGRAM, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_port = htons(uint16_t(p));
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            // Each socket is bound and closed again at once; ok counts the two successful binds.
            ok += bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
            ::close(fd);
        }
        // Ports at or below 1024 are rejected. After 50 failed tries the caller gets -1, which the
        // test's ASSERT_GT catches.
        if (port > 1024 && ok == 2) return port;
    }
    return -1;
}

// A failed bind means some other socket already holds the port; the RTP test polls this to learn
// when ffmpeg's receiver is listening.
bool udpPortTaken(int port) {
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool taken = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0;
    ::close(fd);
    return taken;
}

}  // namespace

TEST(H264FfmpegTest, OurStreamIsConstrainedBaselineAndDecodesCleanly) {
    if (!ffmpegUsable()) GTEST_SKIP() << "ffmpeg with libx264 is not usable here";
    TempDir dir;
    // Thirty pictures from our encoder, joined into an Annex B stream for the command-line tools.
    writeFile(dir / "ours.h264", annexBOf(encodeCif(30)));
    // ffprobe prints the stream's properties as key=value lines, which the checks below search as
    // plain text.
    const std::string probe = tls_test::runCommand(
        {"timeout", "30", "ffprobe", "-v", "error", "-show_streams", "-select_streams", "v", dir / "ours.h264"});
    EXPECT_NE(probe.find("profile=Constrained Baseline"), std::string::npos) << probe;
    // CIF at 15 pictures/s within a 512 kbit/s buffer: level 1.3.
    EXPECT_NE(probe.find("level=13"), std::string::npos) << probe;
    EXPECT_NE(probe.find("width=352"), std::string::npos);

    int code = -1;
    tls_test::runCommand({"timeout", "60", "ffmpeg", "-loglevel", "error", "-i", dir / "ours.h264", "-f",
                          "rawvideo", "-pix_fmt", "yuv420p", "-y", dir / "out.yuv"},
                         &code);
    // Stops here if ffmpeg failed, so the PSNR check never runs on a missing file.
    ASSERT_EQ(code, 0);
    int frames = 0;
    const double mean = meanPsnrAgainstSource(readFile(dir / "out.yuv"), 352, 288, &frames);
    // Every encoded picture must come back, and in source order for the PSNR check to pass.
    EXPECT_EQ(frames, 30);
    EXPECT_GT(mean, 33.0);
}

TEST(H264FfmpegTest, OurRtpDecodesInFfmpegsReceiver) {
    if (!ffmpegUsable()) GTEST_SKIP() << "ffmpeg with libx264 is not usable here";
    const std::vector<Bytes> packets = encodeCif(30);
    TempDir dir;
    const int port = freeRtpPort();
    ASSERT_GT(port, 0);
    // Payload type 96 is dynamic and bound to H264 at the 90 kHz clock; packetization-mode=1 lets
    // the receiver accept FU-A fragments as well as single units.
    const std::string sdp = "v=0\r\no=- 0 0 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
                            "m=video " + std::to_string(port) + " RTP/AVP 96\r\n"
                            "a=rtpmap:96 H264/90000\r\na=fmtp:96 packetization-mode=1\r\n";
    writeFile(dir / "rx.sdp", Bytes(sdp.begin(), sdp.end()));
    int code = -1;
    std::string output;
    // ffmpeg runs in its own thread because it blocks until it has 29 pictures or the timeout ends
    // it. output and code are read only after join.
    std::thread receiver([&] {
        output = tls_test::runCommand({"timeout", "60", "ffmpeg", "-loglevel", "error", "-threads", "1", "-protocol_whitelist",
                                       "file,udp,rtp", "-i", dir / "rx.sdp", "-frames:v", "29", "-timeout", "3000000", "-fps_mode",
                                       "passthrough", "-f", "rawvideo", "-pix_fmt", "yuv420p", "-y", dir / "rx.yuv"},
                                      &code);
    });
    // Polls every 20 ms, for at most 30 s, until ffmpeg has bound the port, since packets sent
    // before that would be lost. If the deadline passes, sending goes ahead anyway.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!udpPortTaken(port) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));

    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(uint16_t(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    uint32_t lastTimestamp = 0;
    // Each packet is copied, so rewriting the payload type leaves packets unchanged.
    for (Bytes p : packets) {
        // What the sending stage does: the negotiated payload type, keeping
        // the marker. A short pause between pictures keeps the receiver's
        // socket from overflowing.
        p[1] = uint8_t((p[1] & 0x80) | 96);
        // The pause comes only when the timestamp changes, i.e. at the first packet of each
        // picture. It also comes at the very first packet unless its timestamp is 0.
        if (timestampOf(p) != lastTimestamp) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        lastTimestamp = timestampOf(p);
        sendto(fd, p.data(), p.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    }
    ::close(fd);
    receiver.join();
    // ffmpeg ends after 29 pictures (one decoding thread: no pictures held
    // back in its pipeline).
    EXPECT_EQ(code, 0) << output;
    int frames = 0;
    const double mean = meanPsnrAgainstSource(readFile(dir / "rx.yuv"), 352, 288, &frames);
    EXPECT_EQ(frames, 29);
    EXPECT_GT(mean, 33.0);
}

TEST(H264FfmpegTest, FfmpegStreamsDecodeAsFfmpegDecodesThem) {
    if (!ffmpegUsable()) GTEST_SKIP() << "ffmpeg with libx264 is not usable here";
    TempDir dir;
    // Builds a 30-picture libx264 stream at 15 pictures/s with a key picture every 10 (-g 10),
    // plus the case's extra options, and returns the raw H.264 bytes.
    auto make = [&](const std::string& name, const std::string& size, std::vector<std::string> extra) {
        std::vector<std::string> args = {"timeout", "60", "ffmpeg", "-loglevel", "error", "-f", "lavfi", "-i",
                                         "testsrc=size=" + size + ":rate=15", "-frames:v", "30", "-c:v", "libx264",
                                         "-pix_fmt", "yuv420p", "-g", "10"};
        args.insert(args.end(), extra.begin(), extra.end());
        args.insert(args.end(), {"-f", "h264", "-y", dir / name});
        int code = -1;
        tls_test::runCommand(args, &code);
        EXPECT_EQ(code, 0) << name;
        return readFile(dir / name);
    };
    // sizes lists each picture size the stream contains. The third case gets its stream only after
    // the array is built.
    struct Case {
        const char* name;
        Bytes stream;
        std::vector<std::pair<int, int>> sizes;
        int minimum;  // pictures we must match
    } cases[] = {
        {"baseline with SEI and delimiters",
         make("aud.h264", "320x240", {"-profile:v", "baseline", "-x264-params", "aud=1"}), {{320, 240}}, 28},
        {"high profile", make("high.h264", "320x240", {"-profile:v", "high"}), {{320, 240}}, 20},
        {"size change", {}, {{320, 240}, {640, 480}}, 18},
    };
    // The second size follows the first in one stream; the decoder restarts
    // and waits for the next key picture (at most ten pictures later).
    cases[2].stream = cases[0].stream;
    const Bytes big = make("big.h264", "640x480", {"-profile:v", "baseline"});
    cases[2].stream.insert(cases[2].stream.end(), big.begin(), big.end());

    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(dir / "in.h264", c.stream);
        // ffmpeg's own pictures of the stream, each size on its own.
        std::set<Bytes> reference;
        // Scaling every decoded picture to each listed size with nearest-neighbour puts each
        // picture into the set at its own size as well, so a picture of either size can be found.
        for (auto [w, h] : c.sizes) {
            const std::string out = dir / "ref.yuv";
            int code = -1;
            tls_test::runCommand({"timeout", "60", "ffmpeg", "-loglevel", "error", "-i", dir / "in.h264", "-vf",
                                  "scale=" + std::to_string(w) + ":" + std::to_string(h) + ":flags=neighbor",
                                  "-fps_mode", "passthrough", "-f", "rawvideo", "-pix_fmt", "yuv420p", "-y", out},
                                 &code);
            const Bytes yuv = readFile(out);
            const size_t size = size_t(w) * h * 3 / 2;
            for (size_t off = 0; off + size <= yuv.size(); off += size)
                reference.emplace(yuv.begin() + off, yuv.begin() + off + size);
        }
        UniRef<ReaderMem> src(new ReaderMem(c.stream.data(), int(c.stream.size())));
        UniRef<DecoderAVH264> dec(new DecoderAVH264(src.get()));
        UniRef<UniImgBuffer> buf(new UniImgBuffer(65536));
        int pictures = 0, matched = 0, sei = 0;
        // The cap of 5000 calls ends the loop even if -1 never comes.
        for (int i = 0; i < 5000; ++i) {
            // The loop treats -1 as the end, 2 as an SEI report and 1 as a picture; any other
            // result is passed over.
            const int r = dec->getFrame(buf.get(), PixelFormat::I420);
            if (r == -1) break;
            sei += r == 2;
            if (r != 1) continue;
            ++pictures;
            // A picture matches only if its I420 bytes equal one of ffmpeg's pictures exactly.
            matched += reference.count(Bytes(buf->getData(), buf->getData() + buf->getLength())) > 0;
        }
        EXPECT_GE(matched, c.minimum) << pictures << " pictures";
        // Every picture we output must match; the minimum only bounds how many may be missing.
        EXPECT_EQ(matched, pictures);
        // Only the first case's name starts with 'b', so the SEI check applies just to the
        // baseline stream.
        if (c.name[0] == 'b') {
            EXPECT_GE(sei, 1);  // x264 describes itself in an SEI message
        }
    }
}
