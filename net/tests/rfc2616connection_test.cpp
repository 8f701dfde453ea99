/*
 * Tests a connection that cuts a byte stream into messages, each sized by its header block and
 * declared body length, over plain TCP and TLS. Link builds a loopback server and an outgoing
 * RFC2616Connection that runs on its own thread. It then accepts the peer end, so tests can write
 * raw bytes in and read what the connection sends out. Collector gathers each delivered message
 * with its addresses. Feeder skips sockets and threads: it appends bytes to the receive buffer and
 * calls the framing step directly. Other tests cover addresses on accepted sockets, the use count,
 * the send queue limit, a failed connect, and a listener that drops the last reference.
 */
#include "net/http/RFC2616Connection.h"

#include <gtest/gtest.h>
#include <openssl/pem.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <dirent.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/threads/UniThread.h"
#include "base/tests/support/Inbox.h"
#include "base/tests/support/LogCapture.h"
#include "base/tests/support/Wait.h"
#include "net/auth/AuthCertificate.h"
#include "net/auth/AuthSSPI.h"
#include "net/sockets/DSocketTCPClient.h"
#include "net/sockets/DSocketTCPServer.h"
#include "net/sockets/ReaderDSocket.h"
#include "net/sockets/WriterDSocket.h"
#include "net/tests/support/tls_support.h"

namespace {

using namespace std::chrono_literals;
constexpr uint32_t kLoop = 0x7F000001;

// One delivered message: its exact bytes plus the sender and receiver addresses the listener was
// given.
struct Message {
    std::string data;
    uint32_t fromIp;
    int fromPort;
    uint32_t toIp;
    int toPort;
};

class Collector : public RFC2616Listener, public Inbox<Message> {
public:
    // Stores a copy of the bytes before running the optional hook, so a hook that releases the
    // connection still leaves the message recorded and counted by waitFor.
    void onMessage(RFC2616Connection* c, const char* data, int length, uint32_t fromIp, int fromPort, uint32_t toIp,
                   int toPort) override {
        add({std::string(data, static_cast<size_t>(length)), fromIp, fromPort, toIp, toPort});
        if (hook) hook(c);
    }
    std::function<void(RFC2616Connection*)> hook;
};

class Acceptor : public DSocketConnectionListener {
public:
    // Takes a reference so the accepted client outlives the server's callback; only the most
    // recent client is kept.
    void onConnectionAccepted(DSocketTCPServer*, DSocketTCPClient* client) override {
        client->addRef();
        accepted = client;
    }
    DSocketTCPClient* accepted = nullptr;
};

// A self-signed server certificate and the PEM file a client trusts.
struct TlsMaterial {
    // Writes the certificate's X509 as PEM to server.pem in a temporary folder, so a client
    // session can trust it through setCAFile; if the file cannot be opened it is left unwritten.
    TlsMaterial() {
        cert = new AuthCertificate("localhost", 0, 30, 2048, AuthCertificate::CERT_ENC_X509_ASN,
                                   AuthCertificate::KEY_TYPE_RSA, AuthCertificate::FP_SHA256);
        caFile = dir.file("server.pem");
        FILE* f = std::fopen(caFile.c_str(), "w");
        if (f) {
            PEM_write_X509(f, cert->getX509());
            std::fclose(f);
        }
    }
    ~TlsMaterial() { cert->release(); }
    tls_test::TempDir dir;
    AuthCertificate* cert;
    std::string caFile;
};

// Built once on first use and shared by every TLS link in the run, so the certificate is generated
// a single time.
TlsMaterial& tls() {
    // An object, not a leaked pointer: its folder goes at exit.
    static TlsMaterial m;
    return m;
}

// The connection under test (outgoing, through its own thread) and the
// peer's end of it (accepted here, written and read directly).
class Link {
public:
    // Binds to port 0 so the system picks a free port, which getLocalPort then supplies as the
    // connection's target. A secure link attaches a client TLS session expecting the name
    // localhost before the connection is built; nothing connects yet.
    explicit Link(bool secure) : secure(secure) {
        server = new DSocketTCPServer();
        EXPECT_TRUE(server->bind(kLoop, 0));
        EXPECT_TRUE(server->listen(&acceptor, 4, false));
        auto* socket = new DSocketTCPClient();
        if (secure) {
            auto* session = new AuthSSPI(AuthSSPI::ROLE_CLIENT, "TLS", "localhost");
            session->setCAFile(tls().caFile.c_str());
            socket->setAuth(session);
            session->release();
        }
        // The test drops its own socket reference once the connection holds the socket.
        conn = new RFC2616Connection(&rx, socket, kLoop, server->getLocalPort());
        socket->release();
    }
    // Starts the connection and accepts (and shakes hands with) it.
    bool open() {
        // start must come first: it begins the outgoing connect that accept then waits up to 5000
        // ms for. For TLS the server side of the handshake runs here on the test thread while the
        // connection works through its own side.
        if (!conn->start()) return false;
        if (!server->accept(5000) || !acceptor.accepted) return false;
        peer = acceptor.accepted;
        if (secure) {
            auto* session = new AuthSSPI(AuthSSPI::ROLE_SERVER, "TLS");
            session->setCertificate(tls().cert, nullptr);
            peer->setAuth(session);
            bool ok = session->handshake(peer);
            session->release();
            if (!ok) return false;
        }
        writer = peer->getWriter();
        reader = peer->getReader();
        writer->setTimeout(2000);
        return writer && reader;
    }
    void send(const std::string& bytes) { ASSERT_TRUE(trySend(bytes)); }
    // For a peer that may already have closed the connection.
    bool trySend(const std::string& bytes) {
        // A short write counts as failure, since the whole block must reach the connection for the
        // framing checks to mean anything.
        return writer->write(bytes.data(), static_cast<int>(bytes.size())) == static_cast<int>(bytes.size());
    }
    // Bytes the connection sent, up to n or the time limit.
    std::string receive(size_t n, int ms = 3000) {
        // The 50 ms read timeout lets the loop recheck the deadline. A timeout keeps waiting,
        // while any other non-positive result, such as a closed connection, stops early, so an
        // empty result means the peer saw the end.
        std::string out;
        reader->setTimeout(50);
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        char buf[4096];
        while (out.size() < n && std::chrono::steady_clock::now() < end) {
            int r = reader->read(buf, sizeof(buf));
            if (r > 0) out.append(buf, static_cast<size_t>(r));
            else if (r != Reader::SOCKET_TIMEOUT) break;
        }
        return out;
    }
    void closePeer() {
        if (peer) peer->disconnect();
    }
    // conn is released first; a test that hands the last reference away sets conn to null so it is
    // not released twice.
    ~Link() {
        if (conn) conn->release();
        if (writer) writer->release();
        if (reader) reader->release();
        if (peer) peer->release();
        server->stop();
        server->release();
    }

    bool secure;
    Collector rx;
    Acceptor acceptor;
    DSocketTCPServer* server;
    RFC2616Connection* conn = nullptr;
    DSocketTCPClient* peer = nullptr;
    WriterDSocket* writer = nullptr;
    ReaderDSocket* reader = nullptr;
};

const std::string kSdp =
    "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\nm=audio 4000 RTP/AVP 0\r\n";

// Builds an INVITE whose body length header uses the given name, so tests can try the full,
// lowercase and compact spellings against the same body.
std::string invite(const std::string& lengthHeader = "Content-Length") {
    return "INVITE sip:bob@127.0.0.1 SIP/2.0\r\n"
           "Via: SIP/2.0/TCP 127.0.0.1:5060;branch=z9hG4bK1\r\n"
           "From: \"A; B\" <sip:alice@127.0.0.1>;tag=1\r\n"
           "To: <sip:bob@127.0.0.1>\r\nCall-ID: 1@h\r\nCSeq: 1 INVITE\r\n"
           "Content-Type: application/sdp\r\n" +
           lengthHeader + ": " + std::to_string(kSdp.size()) + "\r\n\r\n" + kSdp;
}

class Framing : public ::testing::TestWithParam<bool> {};

// For every cut point k from 1 to size minus 1, the same message goes out in two writes with a
// short pause between them, so the first part can arrive in a read of its own. waitFor(k) demands
// the k-th delivery before the next cut, so a 300-byte message yields 299 deliveries, each equal
// to the whole message.
TEST_P(Framing, OneMessageCutAtEveryBytePosition) {
    Link link(GetParam());
    ASSERT_TRUE(link.open());
    const std::string msg = invite();
    for (size_t k = 1; k < msg.size(); ++k) {
        link.send(msg.substr(0, k));
        std::this_thread::sleep_for(std::chrono::microseconds(300));
        link.send(msg.substr(k));
        ASSERT_TRUE(link.rx.waitFor(k)) << "cut at " << k;
    }
    auto got = link.rx.all();
    ASSERT_EQ(got.size(), msg.size() - 1);
    for (size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i].data, msg) << "cut at " << i + 1;
    EXPECT_FALSE(link.conn->isClosing());
}

TEST_P(Framing, SeveralMessagesInOneReadInOrder) {
    Link link(GetParam());
    ASSERT_TRUE(link.open());
    const std::string compact = invite("l");
    const std::string lower = invite("content-length");
    const std::string noLength = "OPTIONS sip:x SIP/2.0\r\nCSeq: 2 OPTIONS\r\n\r\n";
    const std::string zero = "BYE sip:x SIP/2.0\r\nCSeq: 3 BYE\r\nContent-Length:0\r\n\r\n";
    const std::string keepAlive = "\r\n\r\n";
    // Compact name with a space before the colon and padding around the value; the framing must
    // still read 3 and take abc as the body.
    const std::string spaced = "ACK sip:x SIP/2.0\r\nL :  3 \r\n\r\nabc";
    link.send(compact + keepAlive + noLength + lower + zero + spaced);
    // All six pieces arrive in one write. The bare pair of line ends is expected as a delivery of
    // its own, and the order must match the write.
    ASSERT_TRUE(link.rx.waitFor(6));
    auto got = link.rx.all();
    const std::string want[] = {compact, keepAlive, noLength, lower, zero, spaced};
    for (size_t i = 0; i < 6; ++i) EXPECT_EQ(got[i].data, want[i]) << i;
    EXPECT_EQ(got[0].fromIp, kLoop);
    EXPECT_EQ(got[0].fromPort, link.peer->getLocalPort());
    // The receiving address is checked only over plain TCP.
    if (!GetParam()) {
        EXPECT_EQ(got[0].toIp, kLoop);
        EXPECT_EQ(got[0].toPort, link.conn->getSocket()->getLocalPort());
    }
}

TEST_P(Framing, IncompleteBodyWaitsForTheRest) {
    Link link(GetParam());
    ASSERT_TRUE(link.open());
    // Only three of the five declared body bytes are sent first. After 100 ms nothing may have
    // been delivered, and the two remaining bytes complete the message.
    const std::string head = "MESSAGE sip:x SIP/2.0\r\nContent-Type: text/plain\r\nContent-Length: 5\r\n\r\n";
    link.send(head + "abc");
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(link.rx.count(), 0u);
    link.send("de");
    ASSERT_TRUE(link.rx.waitFor(1));
    EXPECT_EQ(link.rx.all()[0].data, head + "abcde");
}

TEST_P(Framing, LargeMessageSpanningManyReads) {
    Link link(GetParam());
    ASSERT_TRUE(link.open());
    // A 400000-byte body under the compact l header, followed by a small message in the same
    // write, must come through whole and in order.
    const std::string body(400000, 'z');
    const std::string big = "MESSAGE sip:x SIP/2.0\r\nContent-Type: text/plain\r\nl: " + std::to_string(body.size()) +
                            "\r\n\r\n" + body;
    const std::string small = "OPTIONS sip:y SIP/2.0\r\n\r\n";
    link.send(big + small);
    ASSERT_TRUE(link.rx.waitFor(2));
    auto got = link.rx.all();
    EXPECT_TRUE(got[0].data == big);
    EXPECT_EQ(got[1].data, small);
    EXPECT_FALSE(link.conn->isClosing());
}

TEST_P(Framing, BadLengthsCloseTheConnection) {
    // Each header leaves the length unusable: negative, not a number, trailing junk, empty, too
    // large for any integer, and 600000, which is refused although 400000 passes in the large
    // message test. The list also has a typed body with no length and two differing lengths. The
    // INVITE that follows must never be delivered.
    const char* cases[] = {
        "Content-Length: -1\r\n",
        "Content-Length: abc\r\n",
        "Content-Length: 5x\r\n",
        "Content-Length:\r\n",
        "Content-Length: 999999999999999999999\r\n",
        "l: 600000\r\n",
        "Content-Type: text/plain\r\n",  // a body declared without a length
        "Content-Length: 3\r\nl: 4\r\n",
    };
    for (const char* header : cases) {
        // A fresh capture and link for each case, so each log check sees only that case's output.
        LogCapture log("raderudiravuv.RFC2616Connection");
        Link link(GetParam());
        ASSERT_TRUE(link.open());
        link.send(std::string("MESSAGE sip:x SIP/2.0\r\n") + header + "\r\nINVITE sip:y SIP/2.0\r\n\r\n");
        EXPECT_TRUE(waitFor([&] { return link.conn->isClosing(); })) << header;
        EXPECT_EQ(link.rx.count(), 0u) << header;
        EXPECT_TRUE(log.appender().contains("ERROR|Invalid message framing")) << header;
        EXPECT_TRUE(log.appender().contains("INFO |Disconnecting " + std::string(GetParam() ? "TLS" : "TCP")));
        // The peer sees the end of the connection.
        EXPECT_EQ(link.receive(1, 2000), "");
    }
}

// Up to 520 header lines of 1012 bytes each, about 526000 bytes with no blank line, so the test
// expects the connection to refuse the header block before it ends.
TEST_P(Framing, EndlessHeaderBlockClosesAtTheLimit) {
    Link link(GetParam());
    ASSERT_TRUE(link.open());
    link.send("INVITE sip:x SIP/2.0\r\n");
    std::string line = "X-Filler: " + std::string(1000, 'a') + "\r\n";
    // The connection may close between the check and the write.
    for (int i = 0; i < 520 && !link.conn->isClosing(); ++i)
        if (!link.trySend(line)) break;
    EXPECT_TRUE(waitFor([&] { return link.conn->isClosing(); }));
    EXPECT_EQ(link.rx.count(), 0u);
}

TEST_P(Framing, PeerClosingMidBodyEndsWithoutDelivery) {
    LogCapture log("raderudiravuv.RFC2616Connection");
    Link link(GetParam());
    ASSERT_TRUE(link.open());
    // Four of ten body bytes arrive, then the peer disconnects; the partial message must be
    // dropped and an error logged.
    link.send("MESSAGE sip:x SIP/2.0\r\nContent-Length: 10\r\n\r\n1234");
    std::this_thread::sleep_for(50ms);
    link.closePeer();
    EXPECT_TRUE(waitFor([&] { return link.conn->isClosing(); }));
    EXPECT_EQ(link.rx.count(), 0u);
    EXPECT_TRUE(waitFor([&] { return log.appender().contains("ERROR|Socket connection is being terminated"); }));
}

TEST_P(Framing, QueuedPacketsReachThePeer) {
    LogCapture log("raderudiravuv.RFC2616Connection");
    Link link(GetParam());
    // isSecure reflects the TLS session set on the socket and is known before the connection
    // starts.
    EXPECT_EQ(link.conn->isSecure(), GetParam());
    ASSERT_TRUE(link.open());
    const std::string a = invite(), b = "SIP/2.0 200 OK\r\nContent-Length: 0\r\n\r\n";
    // Two packets queued back to back must reach the peer in order and unaltered.
    ASSERT_TRUE(link.conn->send(a.data(), static_cast<int>(a.size())));
    ASSERT_TRUE(link.conn->send(b.data(), static_cast<int>(b.size())));
    EXPECT_EQ(link.receive(a.size() + b.size()), a + b);
    EXPECT_TRUE(log.appender().contains("INFO |Writing packet to TCP socket [local["));
    EXPECT_TRUE(log.appender().contains("INFO |Packet written to TCP socket ["));
    EXPECT_TRUE(log.appender().contains("INFO |TCP socket connected ["));
}

// Times the threads named like the connection's have been switched out
// voluntarily (each sleep or wait that ended counts once).
long connectionThreadWakeUps() {
    // Walks this process's thread entries under /proc and keeps those whose name starts with
    // RFC2616Conn. It sums their voluntary_ctxt_switches values; the 24 skipped characters are
    // that field's label with its colon. Returns -1 if the folder cannot be opened.
    long total = 0;
    DIR* d = opendir("/proc/self/task");
    if (!d) return -1;
    while (dirent* e = readdir(d)) {
        if (e->d_name[0] == '.') continue;
        const std::string task = std::string("/proc/self/task/") + e->d_name;
        std::ifstream comm(task + "/comm");
        std::string name;
        std::getline(comm, name);
        if (name.rfind("RFC2616Conn", 0) != 0) continue;
        std::ifstream status(task + "/status");
        for (std::string line; std::getline(status, line);)
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0) total += std::atol(line.c_str() + 24);
    }
    closedir(d);
    return total;
}

TEST_P(Framing, IdleConnectionSleepsUntilBytesOrAPacketArrive) {
    Link link(GetParam());
    ASSERT_TRUE(link.open());
    // Let the thread reach its wait (a TLS client may still be reading the
    // server's tickets).
    const std::string hello = "OPTIONS sip:a SIP/2.0\r\nContent-Length: 0\r\n\r\n";
    link.send(hello);
    ASSERT_TRUE(link.rx.waitFor(1));
    std::this_thread::sleep_for(100ms);
    // The baseline is taken after the first message has been handled and a settling pause, so the
    // difference covers only idle time.
    const long before = connectionThreadWakeUps();
    ASSERT_GE(before, 0);
    std::this_thread::sleep_for(400ms);
    // A thread that polled every 20 ms would have woken about 20 times.
    EXPECT_LE(connectionThreadWakeUps() - before, 3);
    // And a queued packet still goes out at once.
    const auto t0 = std::chrono::steady_clock::now();
    ASSERT_TRUE(link.conn->send(hello.data(), static_cast<int>(hello.size())));
    EXPECT_EQ(link.receive(hello.size()), hello);
    EXPECT_LT(msSince(t0), 1000);
}

// Runs each Framing test twice, named TCP and TLS after the bool parameter.
INSTANTIATE_TEST_SUITE_P(TcpAndTls, Framing, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "TLS" : "TCP"; });

// The framing fed directly, without a thread or a peer.
class Feeder : public RFC2616Connection {
public:
    // Every Feeder shares one socket created once; it is never connected, since start is never
    // called.
    explicit Feeder(RFC2616Listener* rx) : RFC2616Connection(rx, socket(), kLoop, 5060) {}
    bool feed(std::string_view bytes) {
        m_received.append(bytes);
        // cutMessages delivers each complete message held in m_received to the listener; the tests
        // require it to return true for well-formed input.
        return cutMessages(kLoop, 5060, 0, 0);
    }

private:
    static DSocketTCPClient* socket() {
        static DSocketTCPClient* s = new DSocketTCPClient();
        return s;
    }
};

TEST(RFC2616Connection, ByteByByteFramingStaysLinear) {
    // A large header block and body arriving a byte per read: each read
    // must not look at everything received before it again.
    std::string head = "MESSAGE sip:x SIP/2.0\r\n";
    while (head.size() < 300000) head += "X-Filler: " + std::string(200, 'a') + "\r\n";
    const std::string body(150000, 'b');
    head += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
    const std::string msg = head + body;
    const std::string next = "OPTIONS sip:y SIP/2.0\r\nl: 2\r\n\r\nok";

    Collector rx;
    auto* feeder = new Feeder(&rx);
    const std::string all = msg + next;
    const auto start = std::chrono::steady_clock::now();
    // One byte per call, about 450000 calls: if each call rescanned the whole buffer, the work
    // would grow with the square of the size.
    for (size_t i = 0; i < all.size(); ++i) ASSERT_TRUE(feeder->feed(std::string_view(&all[i], 1))) << i;
    const auto spent = std::chrono::steady_clock::now() - start;
    ASSERT_EQ(rx.count(), 2u);
    EXPECT_TRUE(rx.all()[0].data == msg);
    EXPECT_EQ(rx.all()[1].data, next);
    // Linear work takes some 25 ms instrumented; looking at the whole
    // buffer again on every read took 18 s.
    EXPECT_LT(spent, 3s);
    feeder->release();
}

TEST(RFC2616Connection, AcceptedSocketUsesItsAddresses) {
    int port = 0;
    int lfd = tls_test::listenLoopback(port);
    ASSERT_GE(lfd, 0);
    auto* out = new DSocketTCPClient();
    ASSERT_TRUE(out->connect("127.0.0.1", port, 2000));
    int afd = tls_test::acceptWithTimeout(lfd, 2000);
    ASSERT_GE(afd, 0);
    auto* accepted = new DSocketTCPClient(afd);
    // markAccepted sets the socket's addresses: the local end is the listening port and the remote
    // end is the client's local port.
    accepted->markAccepted(kLoop, port, kLoop, out->getLocalPort());
    Collector rx;
    // Built with 0 and 0 as the remote address, so the remote IP and port checked below can only
    // come from the accepted socket.
    auto* conn = new RFC2616Connection(&rx, accepted, 0, 0);
    accepted->release();
    EXPECT_EQ(conn->getRemoteIP(), kLoop);
    EXPECT_EQ(conn->getRemotePort(), out->getLocalPort());
    ASSERT_TRUE(conn->start());
    WriterDSocket* w = out->getWriter();
    std::string m = "OPTIONS sip:x SIP/2.0\r\n\r\n";
    w->write(m.data(), static_cast<int>(m.size()));
    ASSERT_TRUE(rx.waitFor(1));
    // fromPort is the sending client, toPort the listening port the socket was accepted on.
    EXPECT_EQ(rx.all()[0].fromPort, out->getLocalPort());
    EXPECT_EQ(rx.all()[0].toPort, port);
    w->release();
    conn->release();
    out->release();
    ::close(lfd);
}

TEST(RFC2616Connection, UseCountQueueLimitAndFailedConnect) {
    LogCapture log("raderudiravuv.RFC2616Connection");
    Collector rx;
    auto* socket = new DSocketTCPClient();
    // freePort gives a port nothing listens on, so the later connect is expected to fail.
    int deadPort = tls_test::freePort();
    auto* conn = new RFC2616Connection(&rx, socket, kLoop, deadPort);
    socket->release();
    // The use count starts at 0; false raises it by one and true lowers it, each call returning
    // the new value.
    EXPECT_EQ(conn->adjustUseCount(false), 1);
    EXPECT_EQ(conn->adjustUseCount(false), 2);
    EXPECT_EQ(conn->adjustUseCount(true), 1);
    EXPECT_FALSE(conn->isSecure());
    // 100 packets at most wait in the queue.
    int queued = 0;
    while (queued < 200 && conn->send("x", 1)) ++queued;
    EXPECT_EQ(queued, 100);
    EXPECT_FALSE(conn->send(nullptr, 0));

    ASSERT_TRUE(conn->start());
    // After the failed connect the connection closes; from then on it refuses both new packets and
    // a second start.
    EXPECT_TRUE(waitFor([&] { return conn->isClosing(); }));
    EXPECT_TRUE(log.appender().contains("INFO |Asychronously connecting TCP socket ["));
    EXPECT_TRUE(log.appender().contains("ERROR|Failed connecting TCP socket ["));
    EXPECT_FALSE(conn->send("x", 1));
    EXPECT_FALSE(conn->start());
    conn->release();
}

TEST(RFC2616Connection, LastReleaseFromInsideOnMessage) {
    Link link(false);
    std::atomic<int> calls{0};
    // Drops the reference the test handed over, on the first message only. calls stays at 1 only
    // if the second OPTIONS in the same write is never delivered after that release.
    link.rx.hook = [&](RFC2616Connection* c) {
        if (calls++ == 0) c->release();
    };
    // Taken before the thread starts, which may delete the connection.
    UniThread* thread = link.conn->getThread();
    // The extra reference keeps the thread object alive, so isRunning can still be checked after
    // the connection is deleted.
    thread->addRef();
    ASSERT_TRUE(link.open());
    link.conn = nullptr;  // the listener owns the only reference and lets it go
    link.send("OPTIONS sip:x SIP/2.0\r\n\r\nOPTIONS sip:y SIP/2.0\r\n\r\n");
    ASSERT_TRUE(link.rx.waitFor(1));
    // The connection goes away with its thread and closes the socket.
    EXPECT_EQ(link.receive(1, 3000), "");
    EXPECT_TRUE(waitFor([&] { return !thread->isRunning(); }));
    thread->release();
    EXPECT_EQ(calls.load(), 1);
}

}  // namespace
