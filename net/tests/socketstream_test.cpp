/*
 * Tests the socket reader and writer streams over loopback. Cases cover UDP datagrams with source
 * and destination addresses, non-blocking and timed reads, end of file and reset, writes that must
 * get through tiny kernel buffers or stop at a time-out, and hand-built IPv4/UDP packets for raw
 * sockets. TcpPair gives each TCP test a connected client and its accepted peer. Streams come from
 * a socket through getReader or getWriter and set that socket's time-out options, which the tests
 * read back with getsockopt. Each result is checked against AbstractByteStream's codes, with
 * getLastError checked alongside.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "base/core/UniRef.h"
#include "base/tests/support/Wait.h"
#include "net/sockets/DSocketTCPClient.h"
#include "net/sockets/DSocketTCPServer.h"
#include "net/sockets/DSocketUDP.h"
#include "net/sockets/ReaderDSocket.h"
#include "net/sockets/WriterDSocket.h"

namespace {

constexpr uint32_t kLoopback = 0x7F000001u;
using Clock = std::chrono::steady_clock;

// Holds the one client a server accepts.
class OneClient : public DSocketConnectionListener {
public:
    // Drops the reference taken in onConnectionAccepted.
    ~OneClient() override {
        if (DSocketTCPClient* c = client.load()) c->release();
    }
    // Takes its own reference, released in the destructor, and stores the pointer atomically for
    // the test thread to load.
    void onConnectionAccepted(DSocketTCPServer*, DSocketTCPClient* c) override {
        c->addRef();
        client.store(c);
    }
    std::atomic<DSocketTCPClient*> client{nullptr};
};

// A connected pair over loopback: `client` made by connect, `peer` accepted.
struct TcpPair {
    // The destructor stops the server first. Members are then destroyed in reverse order, so the
    // listener drops peer before the server reference goes.
    UniRef<DSocketTCPServer> server{new DSocketTCPServer()};
    OneClient listener;
    UniRef<DSocketTCPClient> client{new DSocketTCPClient()};
    DSocketTCPClient* peer = nullptr;

    // Binds to port 0 and reads back the chosen port to connect to. peer stays null if accept gets
    // no connection within 2000 ms.
    TcpPair() {
        EXPECT_TRUE(server->bind(kLoopback, 0));
        EXPECT_TRUE(server->listen(&listener, 4, false));
        EXPECT_TRUE(client->connect("127.0.0.1", server->getLocalPort(), 2000));
        EXPECT_TRUE(server->accept(2000));
        peer = listener.client.load();
    }
    ~TcpPair() { server->stop(); }
};

// Returns a time-out option in milliseconds: {5 s, 0 µs} gives 5000 and {0 s, 20000 µs} gives 20.
// If getsockopt fails, tv stays zeroed and the result is 0.
int timeoutOption(int fd, int option) {
    timeval tv{};
    socklen_t len = sizeof(tv);
    getsockopt(fd, SOL_SOCKET, option, &tv, &len);
    return static_cast<int>(tv.tv_sec * 1000 + tv.tv_usec / 1000);
}

}  // namespace

TEST(ReaderWriterDSocket, UdpDatagramsWithAddresses) {
    UniRef<DSocketUDP> a(new DSocketUDP()), b(new DSocketUDP());
    ASSERT_TRUE(a->bind(kLoopback, 0));
    ASSERT_TRUE(b->bind(kLoopback, 0));
    UniRef<WriterDSocket> w(a->getWriter());
    UniRef<ReaderDSocket> r(b->getReader());
    ASSERT_TRUE(w && r);
    auto* uw = dynamic_cast<WriterDSocketUDP*>(w.get());
    ASSERT_NE(uw, nullptr);

    // writeTo takes a host-order address and port and returns the number of bytes sent.
    EXPECT_EQ(w->writeTo("one", 3, kLoopback, b->getLocalPort(), 0), 3);
    EXPECT_EQ(uw->sendTo("two!", 4, "127.0.0.1", b->getLocalPort()), 4);
    // Not resolvable: -11, the last error untouched.
    EXPECT_EQ(uw->sendTo("x", 1, "", b->getLocalPort()), AbstractByteStream::SOCKET_CANT_READ);
    EXPECT_EQ(w->getLastError(), 0);

    char buf[16] = {};
    sockaddr_in from{}, to{};
    socklen_t fromLen = sizeof(from), toLen = sizeof(to);
    // readFrom fills both the sender's address (from) and the address the datagram was sent to
    // (to), in network order, hence ntohl and ntohs.
    int n = r->readFrom(buf, sizeof(buf), reinterpret_cast<sockaddr*>(&from), &fromLen,
                        reinterpret_cast<sockaddr*>(&to), &toLen);
    ASSERT_EQ(n, 3);
    EXPECT_EQ(std::string(buf, 3), "one");
    EXPECT_EQ(ntohl(from.sin_addr.s_addr), kLoopback);
    EXPECT_EQ(ntohs(from.sin_port), a->getLocalPort());
    EXPECT_EQ(to.sin_family, AF_INET);
    EXPECT_EQ(ntohl(to.sin_addr.s_addr), kLoopback);
    EXPECT_EQ(ntohs(to.sin_port), b->getLocalPort());
    // Datagrams stay separate: the second read returns the 4-byte datagram whole.
    EXPECT_EQ(r->read(buf, sizeof(buf)), 4);
    EXPECT_EQ(r->getLastError(), 0);

    // A datagram above the UDP limit cannot go whole: -1.
    std::vector<char> big(70000, 'x');
    EXPECT_EQ(w->writeTo(big.data(), static_cast<int>(big.size()), kLoopback, b->getLocalPort(), 0), -1);
}

TEST(ReaderWriterDSocket, NonBlockingReadLeavesEagainForPools) {
    UniRef<DSocketUDP> s(new DSocketUDP());
    ASSERT_TRUE(s->bind(kLoopback, 0));
    ASSERT_TRUE(s->setBlocking(false));
    UniRef<ReaderDSocket> r(s->getReader());
    char b[4];
    errno = 0;
    // With nothing queued, a non-blocking read fails with SOCKET_READ and leaves errno as the
    // system call set it. A caller polling many sockets can then tell EAGAIN or EWOULDBLOCK from a
    // real error.
    EXPECT_EQ(r->read(b, sizeof(b)), AbstractByteStream::SOCKET_READ);
    EXPECT_TRUE(errno == EAGAIN || errno == EWOULDBLOCK);
    EXPECT_EQ(r->getLastError(), AbstractByteStream::SOCKET_READ);
}

TEST(ReaderWriterDSocket, EachStreamOwnsOneTimeOut) {
    TcpPair p;
    int fd = p.client->getDescriptor();
    // A fresh connection starts with both time-outs at 10000 ms.
    ASSERT_EQ(timeoutOption(fd, SO_RCVTIMEO), 10000);
    ASSERT_EQ(timeoutOption(fd, SO_SNDTIMEO), 10000);
    UniRef<ReaderDSocket> r(p.client->getReader());
    EXPECT_EQ(r->getTimeout(), 0);
    EXPECT_EQ(timeoutOption(fd, SO_RCVTIMEO), 0);      // cleared by the reader
    EXPECT_EQ(timeoutOption(fd, SO_SNDTIMEO), 10000);  // the writer's business
    UniRef<WriterDSocket> w(p.client->getWriter());
    // Each stream sets only the option for its own direction, so send ends at 5000 and receive at
    // 20, and the getters report the same.
    EXPECT_TRUE(w->setTimeout(5000));
    EXPECT_TRUE(r->setTimeout(20));
    EXPECT_EQ(timeoutOption(fd, SO_SNDTIMEO), 5000);
    EXPECT_EQ(timeoutOption(fd, SO_RCVTIMEO), 20);
    EXPECT_EQ(w->getTimeout(), 5000);
    EXPECT_EQ(r->getTimeout(), 20);
}

TEST(ReaderWriterDSocket, ReadTimesOut) {
    TcpPair p;
    UniRef<ReaderDSocket> r(p.client->getReader());
    r->setTimeout(300);
    char b[4];
    auto t0 = Clock::now();
    // A 300 ms time-out. The 280 lower bound allows for timer granularity, and the 2000 upper
    // bound shows the read did not block on.
    EXPECT_EQ(r->read(b, sizeof(b)), AbstractByteStream::SOCKET_TIMEOUT);
    long ms = msSince(t0);
    EXPECT_GE(ms, 280);
    EXPECT_LT(ms, 2000);
    EXPECT_EQ(r->getLastError(), AbstractByteStream::SOCKET_TIMEOUT);
    EXPECT_STREQ(r->getLastErrorName(), "SOCKET_TIMEOUT");
    // A null socket gives SOCKET_READ at once, without waiting the 10 ms.
    EXPECT_EQ(ReaderDSocket::waitReadable(static_cast<DSocket*>(nullptr), 10), AbstractByteStream::SOCKET_READ);
}

TEST(ReaderWriterDSocket, PeerCloseGivesEndOfFileAfterTheData) {
    TcpPair p;
    UniRef<WriterDSocket> pw(p.peer->getWriter());
    // The peer writes, then disconnects. The client still reads the 3 bytes before it sees
    // END_OF_FILE.
    EXPECT_EQ(pw->write("bye", 3), 3);
    p.peer->disconnect();
    UniRef<ReaderDSocket> r(p.client->getReader());
    char b[8];
    EXPECT_EQ(r->read(b, 0), 0);  // an empty buffer is not the end
    EXPECT_EQ(r->read(b, sizeof(b)), 3);
    EXPECT_EQ(r->read(b, sizeof(b)), AbstractByteStream::END_OF_FILE);
    EXPECT_EQ(r->getLastError(), AbstractByteStream::END_OF_FILE);
}

TEST(ReaderWriterDSocket, PeerResetDuringBlockingRead) {
    // A plain peer, so that the abort is a bare RST with no FIN before it.
    int lfd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(kLoopback);
    ASSERT_EQ(bind(lfd, reinterpret_cast<sockaddr*>(&a), sizeof(a)), 0);
    ASSERT_EQ(listen(lfd, 1), 0);
    socklen_t len = sizeof(a);
    getsockname(lfd, reinterpret_cast<sockaddr*>(&a), &len);
    UniRef<DSocketTCPClient> c(new DSocketTCPClient());
    ASSERT_TRUE(c->connect("127.0.0.1", ntohs(a.sin_port), 2000));
    // The peer is a plain descriptor. The listening socket is closed because one connection is all
    // the test needs.
    int pfd = accept(lfd, nullptr, nullptr);
    ASSERT_GE(pfd, 0);
    close(lfd);

    UniRef<ReaderDSocket> r(c->getReader());
    ASSERT_EQ(send(pfd, "abc", 3, 0), 3);
    char b[8];
    ASSERT_EQ(r->read(b, sizeof(b)), 3);
    // The next read blocks (no time-out) until the peer aborts.
    auto pending = std::async(std::launch::async, [&] { return r->read(b, sizeof(b)); });
    // 100 ms lets the async read reach its blocking wait before the abort.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // Linger on with a zero time makes close send a reset instead of an orderly shutdown.
    linger lg{1, 0};
    setsockopt(pfd, SOL_SOCKET, SO_LINGER, &lg, sizeof(lg));
    close(pfd);
    ASSERT_EQ(pending.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    // A reset is reported as SOCKET_READ, unlike the END_OF_FILE of an orderly close.
    EXPECT_EQ(pending.get(), AbstractByteStream::SOCKET_READ);
    EXPECT_EQ(r->getLastError(), AbstractByteStream::SOCKET_READ);
}

TEST(ReaderWriterDSocket, WriteToClosedPeerFailsWithoutSignal) {
    TcpPair p;
    // Count SIGPIPE if one arrives, instead of ignoring it.
    static std::atomic<int> sigpipes{0};
    struct sigaction sa {}, old{};
    // A captureless lambda converts to the plain function pointer sa_handler needs, and sigpipes
    // is static so that lambda can reach it.
    sa.sa_handler = [](int) { ++sigpipes; };
    sigaction(SIGPIPE, &sa, &old);

    UniRef<WriterDSocket> w(p.client->getWriter());
    w->setTimeout(1000);
    p.peer->setLinger(true, 0);
    p.peer->close();
    int result = 0;
    // The first writes after the peer's reset can still be accepted locally. Writes are retried up
    // to 50 times, 10 ms apart, until one fails; -1 with no SIGPIPE counted means the failure
    // raised no signal.
    for (int i = 0; i < 50 && result >= 0; ++i) {
        result = w->write("data", 4);
        if (result >= 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(result, -1);
    EXPECT_EQ(sigpipes.load(), 0);
    // Restores the handler that was in place before the test.
    sigaction(SIGPIPE, &old, nullptr);
}

// The client writes `total` bytes through tiny buffers while the peer reads
// them; every byte must arrive in order.
static void writeThroughSmallBuffers(bool blocking) {
    TcpPair p;
    ASSERT_NE(p.peer, nullptr);
    // Small buffers force the 256 KiB write through many partial writes.
    p.client->setSendBufferSize(8192);
    p.peer->setReceiveBufferSize(16384);
    ASSERT_TRUE(p.client->setBlocking(blocking));
    UniRef<WriterDSocket> w(p.client->getWriter());
    w->setTimeout(5000);

    const int total = 256 << 10;
    std::vector<unsigned char> data(total);
    // The pattern varies with position and with each 2048-byte block. Byte 0 is 0, but byte 2048
    // is 1, since 2048*7 is a multiple of 256, plus 1. So a chunk repeated or shifted by a block
    // would differ.
    for (int i = 0; i < total; ++i) data[i] = static_cast<unsigned char>(i * 7 + (i >> 11));

    std::vector<unsigned char> got;
    got.reserve(total);
    std::thread reader([&] {
        UniRef<ReaderDSocket> r(p.peer->getReader());
        r->setTimeout(5000);
        unsigned char buf[1500];
        // The reader stops on end, error or time-out (n <= 0). The size check then fails, so the
        // join does not hang.
        while (static_cast<int>(got.size()) < total) {
            int n = r->read(buf, sizeof(buf));
            if (n <= 0) break;
            got.insert(got.end(), buf, buf + n);
        }
    });
    // write returns total only if every byte was handed over across all partial writes, in both
    // blocking modes.
    EXPECT_EQ(w->write(data.data(), total), total);
    reader.join();
    ASSERT_EQ(got.size(), data.size());
    EXPECT_TRUE(got == data);
}

TEST(ReaderWriterDSocket, PartialWritesBlocking) { writeThroughSmallBuffers(true); }
TEST(ReaderWriterDSocket, PartialWritesNonBlocking) { writeThroughSmallBuffers(false); }

TEST(ReaderWriterDSocket, StalledPeerEndsWriteAtTimeOut) {
    for (bool blocking : {true, false}) {
        TcpPair p;
        p.client->setSendBufferSize(4096);
        p.peer->setReceiveBufferSize(2048);
        ASSERT_TRUE(p.client->setBlocking(blocking));
        UniRef<WriterDSocket> w(p.client->getWriter());
        w->setTimeout(300);
        // The peer never reads, and 4 MiB far exceeds both buffers, so the write stalls until the
        // 300 ms time-out gives -1. The bounds 250 to 3000 ms sit around that time-out.
        std::vector<char> data(4 << 20, 'z');
        auto t0 = Clock::now();
        EXPECT_EQ(w->write(data.data(), static_cast<int>(data.size())), -1) << "blocking=" << blocking;
        long ms = msSince(t0);
        EXPECT_GE(ms, 250);
        EXPECT_LT(ms, 3000);
    }
}

TEST(WriterDSocketRaw, BuildsIPv4AndUdpHeaders) {
    UniRef<DSocketUDP> s(new DSocketUDP());  // plain socket: building needs no privilege
    ASSERT_TRUE(s->bind(kLoopback, 0));
    UniRef<WriterDSocketRaw> w(new WriterDSocketRaw(s.get()));
    std::vector<unsigned char> payload(100);
    for (int i = 0; i < 100; ++i) payload[i] = static_cast<unsigned char>(i);
    const uint32_t src = 0x0A000001u, dst = 0xC0A80102u;
    // A 100-byte payload plus a 20-byte IPv4 header and an 8-byte UDP header gives 128.
    ASSERT_EQ(w->buildPacket(payload.data(), 100, dst, 5060, src), 128);
    const uint8_t* h = w->getPacket();
    // Big-endian reads from the built packet at a byte offset.
    auto be16 = [&](int off) { return (h[off] << 8) | h[off + 1]; };
    auto be32 = [&](int off) { return static_cast<uint32_t>(be16(off)) << 16 | static_cast<uint32_t>(be16(off + 2)); };
    // Expected values by offset: 0x45 for version and header length, total length 128, TTL 128 at
    // offset 8, and protocol 17 (UDP). Then come the source and destination addresses, the UDP
    // source port of the bound socket, destination 5060, UDP length 108 (8 + 100) and a zero UDP
    // checksum.
    struct Field {
        int offset, size;
        uint32_t value;
    } fields[] = {
        {0, 1, 0x45},   {1, 1, 0},      {2, 2, 128},  {4, 2, 0x694A}, {6, 2, 0},
        {8, 1, 128},    {9, 1, 17},     {12, 4, src}, {16, 4, dst},
        {20, 2, static_cast<uint32_t>(s->getLocalPort())}, {22, 2, 5060}, {24, 2, 108}, {26, 2, 0},
    };
    for (const auto& f : fields) {
        uint32_t v = f.size == 1 ? h[f.offset] : f.size == 2 ? static_cast<uint32_t>(be16(f.offset)) : be32(f.offset);
        EXPECT_EQ(v, f.value) << "offset " << f.offset;
    }
    // The header checksum makes the one's-complement sum all ones.
    uint32_t sum = 0;
    // Adds the ten 16-bit words of the header, then folds carries back into the low 16 bits.
    for (int i = 0; i < 20; i += 2) sum += static_cast<uint32_t>(be16(i));
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    EXPECT_EQ(sum, 0xFFFFu);
    // The payload follows the 28 header bytes unchanged.
    EXPECT_EQ(std::memcmp(h + 28, payload.data(), 100), 0);

    // The largest payload an IPv4 packet can carry, and one byte more.
    std::vector<char> big(WriterDSocketRaw::MAX_PAYLOAD + 1);
    // MAX_PAYLOAD plus 28 header bytes fills the 65535-byte limit. One byte more makes writeTo
    // return INVALID_PARAMS, which also becomes the last error.
    EXPECT_EQ(w->buildPacket(big.data(), WriterDSocketRaw::MAX_PAYLOAD, dst, 1, src), 65535);
    EXPECT_EQ(w->writeTo(big.data(), WriterDSocketRaw::MAX_PAYLOAD + 1, dst, 1, src),
              AbstractByteStream::INVALID_PARAMS);
    EXPECT_EQ(w->getLastError(), AbstractByteStream::INVALID_PARAMS);
}

TEST(RawUdpSocket, SendsAndReceivesWholePackets) {
    UniRef<DSocketUDP> raw(new DSocketUDP(true));
    // Without raw-socket privilege the descriptor is negative and the error is ERR_SOCKET, and the
    // test skips.
    if (raw->getDescriptor() < 0) {
        EXPECT_EQ(raw->getLastError(), DSocket::ERR_SOCKET);
        GTEST_SKIP() << "raw sockets need CAP_NET_RAW";
    }
    UniRef<DSocketUDP> sink(new DSocketUDP());
    ASSERT_TRUE(sink->bind(kLoopback, 0));
    UniRef<DSocketUDP> sender(new DSocketUDP(true));
    UniRef<WriterDSocket> w(sender->getWriter());
    ASSERT_NE(dynamic_cast<WriterDSocketRaw*>(w.get()), nullptr);
    UniRef<ReaderDSocket> rr(raw->getReader());
    ASSERT_NE(dynamic_cast<ReaderDSocketRaw*>(rr.get()), nullptr);
    rr->setTimeout(200);

    const char payload[] = "raw-hello";
    // The raw writer's result counts the whole packet, 9 payload bytes plus 28 header bytes, with
    // loopback as the source.
    ASSERT_EQ(w->writeTo(payload, 9, kLoopback, sink->getLocalPort(), kLoopback), 9 + 28);

    // The ordinary socket gets the payload.
    UniRef<ReaderDSocket> sr(sink->getReader());
    sr->setTimeout(2000);
    char buf[65536];
    ASSERT_EQ(sr->read(buf, sizeof(buf)), 9);
    EXPECT_EQ(std::string(buf, 9), "raw-hello");

    // The raw socket sees the whole packet (other UDP traffic may pass by).
    bool seen = false;
    // Up to 50 reads, each with a 200 ms time-out. A time-out ends the search, and packets of
    // another size or destination port are skipped.
    for (int i = 0; i < 50 && !seen; ++i) {
        sockaddr_in from{}, to{};
        socklen_t fl = sizeof(from), tl = sizeof(to);
        int n = rr->readFrom(buf, sizeof(buf), reinterpret_cast<sockaddr*>(&from), &fl,
                             reinterpret_cast<sockaddr*>(&to), &tl);
        if (n == AbstractByteStream::SOCKET_TIMEOUT) break;
        if (n != 9 + 28 || ntohs(to.sin_port) != sink->getLocalPort()) continue;
        seen = true;
        EXPECT_EQ(ntohl(to.sin_addr.s_addr), kLoopback);
        EXPECT_EQ(ntohl(from.sin_addr.s_addr), kLoopback);
        EXPECT_EQ(ntohs(from.sin_port), sender->getLocalPort());
        // The test expects the 28 bytes ahead of the payload to be zero in what the raw reader
        // returns, with the payload at offset 28.
        for (int k = 0; k < 28; ++k) EXPECT_EQ(buf[k], 0) << k;
        EXPECT_EQ(std::string(buf + 28, 9), "raw-hello");
        uint32_t local = 0;
        // getLocalIP gives the raw socket's local address in host order.
        EXPECT_TRUE(raw->getLocalIP(&local));
        EXPECT_EQ(local, kLoopback);
    }
    EXPECT_TRUE(seen);
}
