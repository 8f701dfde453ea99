// Our RFC 4587 packets read by outside peers: ffmpeg's H.261 depacketiser
// (payload type 31 from an SDP file) decodes them, and tshark's H.261
// dissector reads their payload headers as we wrote them.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <gtest/gtest.h>
#include <iomanip>
#include <sstream>
#include <thread>

#include "../../base/tests/support/TempDir.h"
#include "../../base/tests/support/Wait.h"
#include "../../net/tests/support/tls_support.h"
#include "codec/tests/support/H261Support.h"
#include "codec/tests/support/UdpPorts.h"

using namespace h261_test;
using namespace udp_test;

namespace {

// All-intra QCIF pictures (each decodes on its own) and the source frames.
std::vector<Bytes> encodeIntra(int pictures, std::vector<Bytes>& sources) {
    // The source, sink and encoder are held by UniRef here, so all three live until encodeIntra
    // returns and the sink's packets have been copied out.
    UniRef<TestSource> src(new TestSource(176, 144));
    UniRef<PacketSink> sink(new PacketSink);
    UniRef<EncoderH261QZ> enc(new EncoderH261QZ(src.get(), nullptr, sink.get()));
    enc->setFrameSize(176, 144);
    enc->setBitrate(0);
    // This runs for each packet the encoder produces. A set RTP marker bit (byte 1, bit 0x80) ends
    // a picture, and each one seen requests an intra frame, so the next picture is also coded
    // intra.
    sink->onPacket = [&](const Bytes& p) {
        if (p[1] & 0x80) enc->requestIntraFrame();
        return 0;
    };
    enc->run(pictures);
    // The source frames are collected by index after the run, so sources[i] is the frame behind
    // picture i.
    for (int i = 0; i < pictures; ++i) sources.push_back(src->sent(size_t(i)));
    // The packets of all pictures come back in sending order, with the marker bit showing where
    // each picture ends.
    return sink->packets;
}

}  // namespace

TEST(H261RtpTest, FfmpegDecodesOurPackets) {
    // ffmpeg's depacketiser starts a picture only at a packet whose SBIT is
    // 0, while ours carries a picture's unfinished last byte into the next
    // picture's first packet as the payload format allows: ffmpeg decodes
    // the pictures that happen to start on a byte boundary.
    std::vector<Bytes> sources, expected;
    // Forty pictures leave enough of them starting on a byte boundary to pass the size check
    // below.
    const auto packets = encodeIntra(40, sources);
    // pictureStart is true for the first packet of a picture. It starts true and is set again by
    // each marker bit.
    bool pictureStart = true;
    int picture = 0;
    for (const auto& p : packets) {
        // A picture is expected only when its first packet has SBIT 0. For example, if picture 0
        // starts with SBIT 0 and picture 1 starts with SBIT 3, then expected holds sources[0] and
        // skips sources[1]. The picture < 40 guard keeps the index in range for any packet after
        // the fortieth marker.
        if (pictureStart && headerOf(p).sbit == 0 && picture < 40) expected.push_back(sources[size_t(picture)]);
        pictureStart = p[1] & 0x80;
        if (pictureStart) ++picture;
    }
    // At least three pictures are needed, so that at least two are still left to compare after the
    // last one is held back.
    ASSERT_GE(expected.size(), 3u);
    // ffmpeg's parser hands a picture on when the next one begins: the last
    // one stays with it until the stream ends.
    const int pictures = int(expected.size()) - 1;
    TempDir dir;
    // A result of zero or less means no free port pair was found. The SDP below names this port.
    const int port = freePortPair();
    ASSERT_GT(port, 0);
    // The SDP declares static payload type 31 as H261 at a 90 kHz clock on loopback, matching the
    // static type our packets carry.
    tls_test::writeFile(dir / "rx.sdp", "v=0\r\no=- 0 0 IN IP4 127.0.0.1\r\ns=h261\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
                                        "m=video " + std::to_string(port) + " RTP/AVP 31\r\na=rtpmap:31 H261/90000\r\n");
    std::atomic<bool> done{false};
    int code = 0;
    std::string out;
    // ffmpeg runs in its own thread because it blocks until packets arrive. timeout bounds it to
    // 30 s, and -frames:v stops it after exactly `pictures` frames. -vsync 0 hands frames on
    // without duplicating or dropping any, so output frame i matches expected[i].
    std::thread rx([&] {
        out = tls_test::runCommand({"timeout", "30", "ffmpeg", "-loglevel", "error", "-y", "-protocol_whitelist",
                                    "file,udp,rtp", "-strict", "experimental", "-analyzeduration", "200000", "-i", dir / "rx.sdp", "-vsync", "0",
                                    "-frames:v", std::to_string(pictures), "-f", "rawvideo", "-pix_fmt", "yuv420p",
                                    dir / "rx.yuv"},
                                   &code);
        // done is set when ffmpeg exits for any reason. It ends the wait below and the send loop
        // early.
        done = true;
    });
    // This waits up to 20 s until ffmpeg holds the RTP port pair, or until it has already exited.
    // If it times out, listening is false and the test is skipped later.
    const bool listening = waitFor([&] { return done || rtpPairHeld(port); }, 20000);
    // Binding to port 0 gives the sender any free local port.
    const int tx = bindUdp(0);
    for (const auto& p : packets) {
        // Once ffmpeg has exited, nothing is reading, so sending stops.
        if (done) break;
        sendTo(tx, port, p);
        // Let a loaded machine's ffmpeg drain its socket between pictures.
        if (p[1] & 0x80) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    close(tx);
    rx.join();
    // The test skips rather than fails when ffmpeg never bound the port, or when it exited with a
    // "not found" message. Any other nonzero exit fails below with ffmpeg's output.
    if (!listening || (code != 0 && out.find("not found") != std::string::npos))
        GTEST_SKIP() << "ffmpeg cannot receive RTP here: " << out;
    ASSERT_EQ(code, 0) << out;

    const Bytes theirs = readAll(dir / "rx.yuv");
    // One QCIF I420 picture is 176 * 144 * 3 / 2 = 38016 bytes, and the file must hold exactly
    // `pictures` of them.
    const size_t n = 176 * 144 * 3 / 2;
    ASSERT_EQ(theirs.size(), size_t(pictures) * n);
    // Each decoded picture is compared in order with the source frame of the matching byte-aligned
    // picture. It needs a PSNR above 32 dB.
    for (int i = 0; i < pictures; ++i)
        EXPECT_GT(psnr(theirs.data() + size_t(i) * n, expected[size_t(i)].data(), n), 32.0) << "picture " << i;
}

TEST(H261RtpTest, TsharkReadsThePayloadHeaders) {
    // Noise at QCIF gives packets that start inside GOBs.
    UniRef<TestSource> src(new TestSource(176, 144));
    // The seed lives outside the fill lambda, so the noise differs from frame to frame but repeats
    // from run to run.
    uint32_t seed = 3;
    // The fill draws the regular test pattern and then overwrites every other luma byte with the
    // top byte of a linear congruential step. These noisy pictures are too large for one packet
    // per GOB.
    src->setFill([&](int t, uint8_t* p, int w, int h) {
        TestSource::pattern(t, t, p, w, h);
        for (int i = 0; i < w * h; i += 2) {
            seed = seed * 1103515245u + 12345u;
            p[i] = uint8_t(seed >> 24);
        }
    });
    UniRef<PacketSink> sink(new PacketSink);
    UniRef<EncoderH261QZ> enc(new EncoderH261QZ(src.get(), nullptr, sink.get()));
    enc->setFrameSize(176, 144);
    enc->setBitrate(0);
    // The encoder's run must report 1 for the four pictures.
    ASSERT_EQ(enc->run(4), 1);
    const auto& packets = sink->packets;

    TempDir dir;
    std::ostringstream hex;
    // This writes a hex dump in text2pcap's input form: a six-digit hex offset every 16 bytes,
    // then the bytes. The offset restarts at 000000 for each packet, which is how text2pcap splits
    // packets. For example, a 20-byte packet gives a line at 000000 with 16 bytes and a line at
    // 000010 with 4 bytes.
    for (const auto& p : packets) {
        for (size_t i = 0; i < p.size(); ++i) {
            if (i % 16 == 0) hex << (i ? "\n" : "") << std::hex << std::setw(6) << std::setfill('0') << i;
            hex << ' ' << std::hex << std::setw(2) << std::setfill('0') << int(p[i]);
        }
        hex << "\n";
    }
    tls_test::writeFile(dir / "rtp.txt", hex.str());
    int code = 0;
    std::string out = tls_test::runCommand({"timeout", "30", "text2pcap", "-q", "-4", "127.0.0.1,127.0.0.1", "-u",
                                            "40000,40002", dir / "rtp.txt", dir / "rtp.pcap"},
                                           &code);
    if (code != 0) GTEST_SKIP() << "text2pcap is not usable here: " << out;
    // tshark is told to dissect UDP port 40002 as RTP. It prints the 12 listed fields for each
    // packet, separated by commas, in the order the checks below index them. _ws.malformed is
    // empty unless a dissector flagged the packet.
    out = tls_test::runCommand({"timeout", "60", "tshark", "-n", "-r", dir / "rtp.pcap", "-d", "udp.port==40002,rtp",
                                "-T", "fields", "-E", "separator=,", "-e", "rtp.p_type", "-e", "rtp.marker", "-e",
                                "h261.sbit", "-e", "h261.ebit", "-e", "h261.i", "-e", "h261.v", "-e", "h261.gobn",
                                "-e", "h261.mbap", "-e", "h261.quant", "-e", "h261.hmvd", "-e", "h261.vmvd", "-e",
                                "_ws.malformed"},
                               &code);
    if (code != 0) GTEST_SKIP() << "tshark is not usable here: " << out;
    std::istringstream lines(out);
    std::string line;
    size_t i = 0;
    int midGob = 0;
    // tshark prints boolean fields as "1" or as "True", depending on its version, so both count as
    // set.
    auto flag = [](const std::string& s) { return s == "1" || s == "True" ? 1 : 0; };
    // The loop stops once every packet has been matched, so extra output lines cannot index past
    // packets.
    while (std::getline(lines, line) && i < packets.size()) {
        if (line.rfind("31,", 0) != 0) continue;  // tshark's own notices
        // Only lines for payload type 31 advance i, so the k-th such line is compared with
        // packets[k].
        const size_t at = i++;
        SCOPED_TRACE(line);
        std::vector<std::string> f;
        std::stringstream ls(line);
        for (std::string x; std::getline(ls, x, ',');) f.push_back(x);
        // std::getline drops a trailing empty field, so a line ending in an empty _ws.malformed
        // has only 11 fields. Resizing to 12 makes f[11] exist, empty in that case.
        f.resize(12);
        const H261Header h = headerOf(packets[at]);
        // The marker flag tshark read must equal the marker bit we set in RTP byte 1.
        EXPECT_EQ(flag(f[1]), (packets[at][1] & 0x80) ? 1 : 0);
        EXPECT_EQ(std::stoi(f[2]), h.sbit);
        EXPECT_EQ(std::stoi(f[3]), h.ebit);
        EXPECT_EQ(flag(f[4]), h.i);
        EXPECT_EQ(flag(f[5]), h.v);
        EXPECT_EQ(std::stoi(f[6]), h.gobn);
        EXPECT_EQ(std::stoi(f[7]), h.mbap);
        EXPECT_EQ(std::stoi(f[8]), h.quant);
        EXPECT_EQ(std::stoi(f[9]), h.hmvd);
        EXPECT_EQ(std::stoi(f[10]), h.vmvd);
        EXPECT_TRUE(f[11].empty()) << "malformed";
        // RFC 4587 sets GOBN to 0 in a packet that begins at a GOB header. A nonzero value
        // therefore marks a packet that starts inside a GOB, and the noise must produce at least
        // one.
        if (h.gobn) ++midGob;
    }
    // Each packet must have appeared as one line of the output. The output is printed on failure.
    EXPECT_EQ(i, packets.size()) << out;
    EXPECT_GT(midGob, 0);
}
