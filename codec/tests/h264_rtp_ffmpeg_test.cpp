// ffmpeg's RTP muxer (FU-A fragments, STAP-A aggregates) as the sending peer:
// the units rebuilt from its packets equal those of the stream it sent.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

#include "../../base/tests/support/TempDir.h"
#include "../../net/tests/support/tls_support.h"
#include "base/streams/MemStream.h"
#include "base/core/UniRef.h"
#include "codec/h264/ParserByteStreamH264.h"
#include "rtp/RtpH264Utils.h"

using Bytes = std::vector<uint8_t>;

namespace {

// Splits an Annex B stream into NAL units with ParserByteStreamH264. The loop ends when
// readNALUnit returns -900. Any other result of zero or less fails the expectation and stops the
// loop. Each unit must fit the 1 MiB buffer.
std::vector<Bytes> unitsOf(const Bytes& annexB) {
    UniRef<ReaderMem> src(new ReaderMem(annexB.data(), int(annexB.size())));
    ParserByteStreamH264 p(src.get());
    std::vector<Bytes> units;
    Bytes buf(1 << 20);
    for (int n; (n = p.readNALUnit(buf.data(), int(buf.size()), false)) != -900;) {
        EXPECT_GT(n, 0);
        if (n <= 0) break;
        units.emplace_back(buf.begin(), buf.begin() + n);
    }
    return units;
}

}  // namespace

// Encodes one second of 320x240 baseline video at 10 fps to a file, then has ffmpeg send that file
// as RTP to a loopback UDP port. The test rebuilds the NAL units from the received packets and
// compares them with the file's units.
TEST(H264RtpFfmpegTest, RebuiltStreamEqualsTheEncodedOne) {
    TempDir dir;
    const std::string file = dir / "in.h264";
    int code = 0;
    tls_test::runCommand({"timeout", "60", "ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                          "testsrc=size=320x240:rate=10", "-t", "1", "-c:v", "libx264", "-pix_fmt", "yuv420p",
                          "-profile:v", "baseline", "-f", "h264", file},
                         &code);
    // Skips, rather than fails, when the encode step returns a nonzero code.
    if (code != 0) GTEST_SKIP() << "ffmpeg with libx264 is not usable here";

    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(fd, 0);
    // Asks for an 8 MiB receive buffer so that packets arriving in bursts wait in the socket
    // instead of being dropped.
    int rcv = 8 << 20;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &rcv, sizeof rcv);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The zero-initialised port lets the kernel pick a free one, and getsockname reads that port
    // back for the sender's URL.
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    socklen_t al = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &al);
    const int port = ntohs(a.sin_port);

    std::atomic<bool> done{false};
    // The sender runs on its own thread, and -re paces it at the stream's rate. done becomes true
    // only once ffmpeg has exited.
    std::thread sender([&] {
        tls_test::runCommand({"timeout", "60", "ffmpeg", "-loglevel", "error", "-re", "-i", file, "-c", "copy",
                              "-f", "rtp", "-payload_type", "96",
                              "rtp://127.0.0.1:" + std::to_string(port) + "?pkt_size=800"});
        done = true;
    });

    RtpH264Utils utils;
    FuaReassemblyState fu;
    RtpH264Utils::initFUAState(fu);
    Bytes annexB, agg(65536), unit(65536);
    Bytes pkt(70000);
    int fragments = 0, aggregates = 0;
    auto addUnit = [&](const uint8_t* u, int n) {
        annexB.insert(annexB.end(), {0, 0, 0, 1});
        annexB.insert(annexB.end(), u, u + n);
    };
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        // The loop ends only when a 200 ms poll times out after done is set, so datagrams still
        // queued are read first.
        if (poll(&p, 1, 200) <= 0) {
            if (done) break;
            continue;
        }
        // At most 2000 bytes are read; with pkt_size=800 each datagram fits.
        const int n = int(recv(fd, pkt.data(), 2000, 0));
        // The payload is taken to start after a 12-byte RTP header. Its first byte's low five bits
        // give the NAL or packet type.
        if (n <= 12) continue;
        const int type = pkt[12] & 0x1F;
        if (type == RtpH264Utils::kTypeFuA) {
            ++fragments;
            // reassembleFuA works on the whole packet in place. A positive r counts the 12 header
            // bytes, so the rebuilt unit is the r - 12 bytes at offset 12.
            const int r = RtpH264Utils::reassembleFuA(fu, pkt.data(), n, int(pkt.size()));
            ASSERT_NE(r, -3);
            if (r > 0) addUnit(pkt.data() + 12, r - 12);
        } else if (type == RtpH264Utils::kTypeStapA) {
            ++aggregates;
            // beginStapA copies the aggregate's payload into agg and its first unit into unit.
            // getStapANalUnit then yields unit i by index until it returns zero or less.
            int r = utils.beginStapA(agg.data(), int(agg.size()), pkt.data() + 12, n - 12, unit.data(),
                                     int(unit.size()), false);
            ASSERT_GT(r, 0);
            for (int i = 0; r > 0; r = RtpH264Utils::getStapANalUnit(agg.data(), n - 12, ++i, unit.data(),
                                                                      int(unit.size()), false))
                addUnit(unit.data(), r);
        } else {
            // Single NAL unit packets carry the unit itself after the RTP header.
            addUnit(pkt.data() + 12, n - 12);
        }
    }
    sender.join();
    close(fd);

    const std::string sent = tls_test::readFile(file);
    EXPECT_GT(fragments, 0);
    EXPECT_GT(aggregates, 0);
    // Compares unit by unit, so start-code lengths that differ between the file and annexB do not
    // matter.
    EXPECT_EQ(unitsOf(annexB), unitsOf(Bytes(sent.begin(), sent.end())));
}
