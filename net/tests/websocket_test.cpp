/*
 * Tests drive an HttpServer on the loopback address over raw sockets: they upgrade a connection to
 * a WebSocket, then check the handshake answer byte for byte and the frames sent each way. The
 * fixture starts the server with a listener that takes a reference to the accepted
 * DSocketWebSocket. open() sends the upgrade request, reads the answer and waits for that socket,
 * then fetches its reader and writer. Payload sent by the test is read back through the reader;
 * readFrame decodes what the server writes on the raw descriptor, and clientFrame builds frames
 * the way a client would. The last two tests wrap a DSocketTCPClient connected to a plain
 * listening socket, to check the client side.
 */
#include "net/http/DSocketWebSocket.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "net/sockets/DSocketTCPClient.h"
#include "net/http/HttpServer.h"
#include "support/tls_support.h"

namespace {

using Clock = std::chrono::steady_clock;
// Address the fixture's server listens on, in the 32-bit form HttpServer takes; the Host header
// and the expected Location both use 127.0.0.1.
constexpr uint32_t kLoopback = 0x7F000001;
// Every upgrade request sends this key, and the tests expect kRfcAccept back in the answer.
const char kRfcKey[] = "dGhlIHNhbXBsZSBub25jZQ==";
const char kRfcAccept[] = "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=";

// Reads on it wait at most 5 s.
int connectTo(int port) {
    // Returns -1 when the connect fails; the 5000 ms receive time-out makes a stalled recv return
    // instead of blocking the test.
    int fd = tls_test::connectLoopback(port);
    if (fd < 0) return -1;
    tls_test::setReceiveTimeout(fd, 5000);
    return fd;
}

void sendBytes(int fd, const std::string& s) {
    // MSG_NOSIGNAL makes a send to a closed peer fail with an error rather than raise SIGPIPE; a
    // failing ASSERT in this void helper returns only from the helper.
    ASSERT_EQ(send(fd, s.data(), s.size(), MSG_NOSIGNAL), ssize_t(s.size()));
}

// Exactly n bytes, or fewer when the peer closes or 5 s pass.
std::string recvExactly(int fd, size_t n) {
    std::string out(n, '\0');
    size_t got = 0;
    while (got < n) {
        // A result of 0 (peer closed) or -1 (time-out or error) ends the loop, and the string is
        // cut to the bytes received, so callers spot a short read by its size.
        ssize_t r = recv(fd, &out[got], n - got, 0);
        if (r <= 0) break;
        got += size_t(r);
    }
    out.resize(got);
    return out;
}

bool peerClosed(int fd, int ms = 3000) {
    pollfd p{fd, POLLIN, 0};
    // A poll time-out means the peer is still open. Once the socket is readable, EOF or an error
    // counts as closed, but a data byte does not (and is consumed).
    if (poll(&p, 1, ms) <= 0) return false;
    char c;
    return recv(fd, &c, 1, 0) <= 0;
}

// A masked client frame (RFC 6455 5.2).
std::string clientFrame(int opcode, const std::string& payload, uint32_t key = 0x37FA213D, bool masked = true) {
    std::string f;
    // FIN is always set, so each built frame is a whole message or the last continuation.
    f.push_back(char(0x80 | opcode));
    const uint8_t maskBit = masked ? 0x80 : 0;
    const size_t n = payload.size();
    // Length forms: up to 125 goes in the second byte; up to 65535 uses 126 plus two big-endian
    // bytes, e.g. 300 gives 0xFE 0x01 0x2C when masked; anything larger uses 127 plus eight
    // big-endian bytes.
    if (n <= 125) {
        f.push_back(char(maskBit | n));
    } else if (n <= 0xFFFF) {
        f.push_back(char(maskBit | 126));
        f.push_back(char(n >> 8));
        f.push_back(char(n));
    } else {
        f.push_back(char(maskBit | 127));
        for (int s = 56; s >= 0; s -= 8) f.push_back(char(uint64_t(n) >> s));
    }
    // The key is split big-endian, so the default key goes on the wire as 37 FA 21 3D.
    uint8_t k[4] = {uint8_t(key >> 24), uint8_t(key >> 16), uint8_t(key >> 8), uint8_t(key)};
    if (masked) f.append(reinterpret_cast<char*>(k), 4);
    // Byte i is XORed with k[i & 3], i.e. the key byte at i mod 4; with masked false the payload
    // is copied as is.
    for (size_t i = 0; i < n; ++i) f.push_back(masked ? char(payload[i] ^ k[i & 3]) : payload[i]);
    return f;
}

struct Frame {
    // Stays -1 when fewer than two header bytes arrived, so any compare with a real first byte
    // fails.
    int first = -1;  // FIN and opcode byte
    size_t headerLength = 0;
    bool masked = false;
    std::string payload;
};

// One frame as the server sent it.
Frame readFrame(int fd) {
    Frame f;
    std::string h = recvExactly(fd, 2);
    if (h.size() < 2) return f;
    f.first = uint8_t(h[0]);
    f.masked = (uint8_t(h[1]) & 0x80) != 0;
    // The 7-bit length, replaced below by the 2- or 8-byte big-endian extension when it is 126 or
    // 127; headerLength thus ends at 2, 4 or 10.
    uint64_t n = uint8_t(h[1]) & 0x7F;
    f.headerLength = 2;
    if (n == 126 || n == 127) {
        std::string ext = recvExactly(fd, n == 126 ? 2 : 8);
        n = 0;
        for (char c : ext) n = n << 8 | uint8_t(c);
        f.headerLength += ext.size();
    }
    f.payload = recvExactly(fd, size_t(n));
    return f;
}

std::string pattern(size_t n) {
    std::string s(n, '\0');
    // Letters go 'a' + (i*7) % 26, e.g. i=1 gives 'h' and i=4 gives 'c' (28 % 26 = 2); the content
    // depends on position, so a dropped or reordered byte shows up.
    for (size_t i = 0; i < n; ++i) s[i] = char('a' + (i * 7) % 26);
    return s;
}

class WebSocketListener : public HttpServerListener {
public:
    ~WebSocketListener() override { clear(); }
    // Any plain HTTP request gets a successful result.
    HttpActionResult handleRequest(const Url&, unsigned, int) override {
        HttpActionResult r;
        r.setResult(true);
        return r;
    }
    // The reference taken here keeps the socket alive for the test; it is given back only by
    // clear().
    bool acceptWebSocket(DSocketWebSocket* ws) override {
        ws->addRef();
        std::lock_guard<std::mutex> lock(mutex);
        socket = ws;
        return true;
    }
    void onWorkerFinished(int code, int) override { lastCode = code; }
    // acceptWebSocket runs on a server thread, so this checks every 2 ms under the mutex for up to
    // 5 s and returns nullptr if no socket came.
    DSocketWebSocket* waitSocket() {
        auto deadline = Clock::now() + std::chrono::seconds(5);
        while (Clock::now() < deadline) {
            {
                std::lock_guard<std::mutex> lock(mutex);
                if (socket) return socket;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return nullptr;
    }
    // Releases the held reference and resets the pointer, so the next waitSocket waits for a new
    // socket rather than returning the old one.
    void clear() {
        std::lock_guard<std::mutex> lock(mutex);
        if (socket) socket->release();
        socket = nullptr;
    }

    std::mutex mutex;
    DSocketWebSocket* socket = nullptr;
    std::atomic<int> lastCode{0};
};

struct WebSocketFixture : ::testing::Test {
    void SetUp() override {
        // The port is not fixed; the one the server bound is read back with getPort after start.
        server = std::make_unique<HttpServer>(kLoopback, 0, 4, 1000, 1);
        server->setListener(&listener);
        ASSERT_TRUE(server->start());
        port = server->getPort();
    }
    void TearDown() override {
        // Reader, writer and the listener's socket reference are released before the descriptor is
        // closed and the server destroyed.
        if (reader) reader->release();
        if (writer) writer->release();
        listener.clear();
        if (fd >= 0) ::close(fd);
        server.reset();
    }

    std::string upgradeRequest(const std::string& extra) {
        // extra must end each of its lines with \r\n; the final \r\n ends the head.
        return "GET /chat?room=1 HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
               "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: " + kRfcKey +
               "\r\nSec-WebSocket-Version: 13\r\n" + extra + "\r\n";
    }

    // Connects, upgrades, and returns the handshake answer; early bytes go
    // out in the same write as the request head.
    std::string open(const std::string& extra = "", const std::string& early = "") {
        fd = connectTo(port);
        // Early bytes go out in the same send as the head, so they can reach the server in the
        // same segment.
        sendBytes(fd, upgradeRequest(extra) + early);
        std::string answer;
        // Reads one byte at a time up to the blank line, so no byte that follows the answer is
        // taken from the stream; EOF or the 5 s time-out ends it early.
        while (answer.size() < 4 || answer.compare(answer.size() - 4, 4, "\r\n\r\n") != 0) {
            std::string c = recvExactly(fd, 1);
            if (c.empty()) break;
            answer += c;
        }
        ws = listener.waitSocket();
        if (ws) {
            reader = ws->getReader();
            writer = ws->getWriter();
            // Reads through the WebSocket return after 3 s instead of hanging a failing test.
            if (reader) reader->setTimeout(3000);
        }
        return answer;
    }

    // Reads n payload bytes through the WebSocket reader.
    std::string readPayload(size_t n, int chunk = 70000) {
        std::string out;
        std::vector<char> buf(static_cast<size_t>(chunk));
        while (out.size() < n) {
            // Each read gives at most chunk bytes; the loop ends at n bytes, or on a time-out, EOF
            // or error.
            int r = reader->read(buf.data(), chunk);
            if (r <= 0) break;
            out.append(buf.data(), size_t(r));
        }
        return out;
    }

    WebSocketListener listener;
    std::unique_ptr<HttpServer> server;
    int port = 0;
    int fd = -1;
    DSocketWebSocket* ws = nullptr;
    ReaderDSocket* reader = nullptr;
    WriterDSocket* writer = nullptr;
};

TEST(WebSocketAcceptTest, RfcExampleKey) {
    EXPECT_STREQ(DSocketWebSocket::computeAccept(kRfcKey).c_str(), kRfcAccept);
    // A request without a key still gets a well-formed value.
    EXPECT_EQ(DSocketWebSocket::computeAccept("").length(), 28);
}

TEST_F(WebSocketFixture, HandshakeAnswerBytes) {
    std::string answer = open("Origin: http://example.com\r\n");
    ASSERT_NE(ws, nullptr);
    // The whole answer is compared, so header order, case and the ":80" added to the origin all
    // count.
    EXPECT_EQ(answer, std::string("HTTP/1.1 101 Web Socket Protocol Handshake\r\n"
                                  "Upgrade: WebSocket\r\nConnection: Upgrade\r\n"
                                  "Sec-WebSocket-Origin: http://example.com:80\r\n"
                                  "Sec-WebSocket-Location: ws://127.0.0.1:") +
                          std::to_string(port) + "/chat?room=1\r\nSec-WebSocket-Accept: " + kRfcAccept + "\r\n\r\n");
    EXPECT_EQ(ws->getState(), DSocketWebSocket::STATE_OPEN);
    EXPECT_TRUE(ws->isConnected());
    EXPECT_STREQ(ws->getKey().c_str(), kRfcKey);
    EXPECT_FALSE(ws->setBlocking(true));
}

TEST_F(WebSocketFixture, HandshakeWithoutOriginSendsNoOriginLine) {
    std::string answer = open();
    EXPECT_EQ(answer.find("Sec-WebSocket-Origin"), std::string::npos) << answer;
    EXPECT_NE(answer.find("\r\nSec-WebSocket-Accept: "), std::string::npos) << answer;
}

TEST_F(WebSocketFixture, MaskedHelloFromTheRfc) {
    open();
    ASSERT_NE(reader, nullptr);
    // A hand-built masked text frame, sent without clientFrame; the reader must deliver its 5
    // unmasked payload bytes.
    const unsigned char hello[] = {0x81, 0x85, 0x37, 0xfa, 0x21, 0x3d, 0x7f, 0x9f, 0x4d, 0x51, 0x58};
    sendBytes(fd, std::string(reinterpret_cast<const char*>(hello), sizeof hello));
    char buf[16];
    ASSERT_EQ(reader->read(buf, sizeof buf), 5);
    EXPECT_EQ(std::string(buf, 5), "Hello");
}

TEST_F(WebSocketFixture, FramesSentWithTheHeadAreKept) {
    // The server reads the head only: what follows belongs to the WebSocket.
    open("", clientFrame(1, "early") + clientFrame(1, "bird"));
    ASSERT_NE(reader, nullptr);
    // Both early frames come back, concatenated, through 16-byte reads.
    EXPECT_EQ(readPayload(9, 16), "earlybird");
}

TEST_F(WebSocketFixture, ServerFramesCarryTheLengthBySize) {
    open();
    ASSERT_NE(writer, nullptr);
    struct {
        size_t size;
        size_t header;
    } cases[] = {{0, 2}, {125, 2}, {126, 4}, {65535, 4}, {65536, 10}, {200000, 10}};
    for (auto c : cases) {
        std::string payload = pattern(c.size);
        // write returns the payload size, not the frame size.
        EXPECT_EQ(writer->write(payload.data(), int(payload.size())), int(c.size));
        Frame f = readFrame(fd);
        // 0x81 is FIN plus opcode 1, and server frames carry no mask.
        EXPECT_EQ(f.first, 0x81) << c.size;
        EXPECT_FALSE(f.masked);
        EXPECT_EQ(f.headerLength, c.header) << c.size;
        // Comparing with == keeps a failure message from printing the whole payload.
        EXPECT_TRUE(f.payload == payload) << c.size;
    }
}

TEST_F(WebSocketFixture, ClientFramesOfEverySizeAreUnmasked) {
    open();
    ASSERT_NE(reader, nullptr);
    for (size_t size : {size_t(125), size_t(126), size_t(65535), size_t(65536)}) {
        std::string payload = pattern(size);
        // A separate sender thread lets a frame larger than the socket buffers go out while it is
        // being read.
        std::thread sender([&] { sendBytes(fd, clientFrame(1, payload, 0xA1B2C3D4)); });
        // Odd read sizes so that reads end inside the mask period.
        std::string got = readPayload(size, 1023);
        sender.join();
        EXPECT_TRUE(got == payload) << size;
    }
}

TEST_F(WebSocketFixture, SplitFrameAndTwoFramesInOneRead) {
    open();
    ASSERT_NE(reader, nullptr);
    // A frame trickled a byte at a time: header and payload cut anywhere.
    std::string frame = clientFrame(1, pattern(300));
    // One byte every 300 µs; the 300-byte payload uses the 16-bit length, so the 8 header bytes (4
    // of length, 4 of mask) arrive split at every position too.
    std::thread trickle([&] {
        for (char c : frame) {
            send(fd, &c, 1, MSG_NOSIGNAL);
            std::this_thread::sleep_for(std::chrono::microseconds(300));
        }
    });
    EXPECT_TRUE(readPayload(300) == pattern(300));
    trickle.join();

    // Two frames in one segment, then a continuation: payloads in order.
    sendBytes(fd, clientFrame(1, "first") + clientFrame(2, "second", 0x01020304) + clientFrame(0, "third"));
    // 4-byte reads end inside frames and cross frame boundaries.
    EXPECT_EQ(readPayload(16, 4), "firstsecondthird");
}

TEST_F(WebSocketFixture, PingIsAnsweredPongDroppedCloseAnswered) {
    open();
    ASSERT_NE(reader, nullptr);
    // Ping, pong and text frames in one send: only the text payload reaches the reader, while the
    // ping is answered on the wire.
    sendBytes(fd, clientFrame(9, "abc") + clientFrame(10, "zz") + clientFrame(1, "after"));
    char buf[32];
    ASSERT_EQ(reader->read(buf, sizeof buf), 5);
    EXPECT_EQ(std::string(buf, 5), "after");
    // 0x8A is FIN plus opcode 10, carrying the ping's payload.
    Frame pong = readFrame(fd);
    EXPECT_EQ(pong.first, 0x8A);
    EXPECT_EQ(pong.payload, "abc");

    // A close frame with a 2-byte status: the reader reports END_OF_FILE and the server echoes the
    // same status in its own close.
    sendBytes(fd, clientFrame(8, std::string("\x03\xE9", 2)));
    EXPECT_EQ(reader->read(buf, sizeof buf), AbstractByteStream::END_OF_FILE);
    Frame close = readFrame(fd);
    EXPECT_EQ(close.first, 0x88);
    EXPECT_EQ(close.payload, std::string("\x03\xE9", 2));
    // The worker sees the closed socket and ends the TCP connection.
    EXPECT_TRUE(peerClosed(fd));
    EXPECT_FALSE(ws->isConnected());
    EXPECT_EQ(ws->getState(), DSocketWebSocket::STATE_CLOSED);
    // After the close, writes return -8 and reads return SOCKET_CANT_READ, not a second
    // END_OF_FILE.
    EXPECT_EQ(writer->write("x", 1), -8);
    EXPECT_EQ(reader->read(buf, sizeof buf), AbstractByteStream::SOCKET_CANT_READ);
}

TEST_F(WebSocketFixture, ProtocolViolationsCloseTheConnection) {
    struct Case {
        const char* name;
        std::string bytes;
        std::string status;
        int64_t maxFrame;
    } cases[] = {
        {"unmasked", clientFrame(1, "plain", 0, false), "\x03\xEA", DSocketWebSocket::DEFAULT_MAX_FRAME},
        {"too big", clientFrame(2, pattern(2000)), "\x03\xF1", 1000},
        {"reserved opcode", clientFrame(3, "x"), "\x03\xEA", DSocketWebSocket::DEFAULT_MAX_FRAME},
        {"long ping", clientFrame(9, pattern(126)), "\x03\xEA", DSocketWebSocket::DEFAULT_MAX_FRAME},
        {"rsv bits", std::string("\xC1\x80\0\0\0\0", 6), "\x03\xEA", DSocketWebSocket::DEFAULT_MAX_FRAME},
    };
    for (const Case& c : cases) {
        open();
        ASSERT_NE(reader, nullptr) << c.name;
        // Set after the upgrade and before the bad frame is sent, so it applies to that frame.
        ws->setMaxFrameSize(c.maxFrame);
        sendBytes(fd, c.bytes);
        char buf[64];
        EXPECT_EQ(reader->read(buf, sizeof buf), AbstractByteStream::INVALID_CONTENT) << c.name;
        Frame f = readFrame(fd);
        EXPECT_EQ(f.first, 0x88) << c.name;
        EXPECT_EQ(f.payload, c.status) << c.name;
        EXPECT_TRUE(peerClosed(fd)) << c.name;
        EXPECT_FALSE(ws->isConnected()) << c.name;
        // Per-case cleanup as in TearDown; fd is set to -1 so TearDown does not close it a second
        // time.
        reader->release();
        writer->release();
        reader = nullptr;
        writer = nullptr;
        listener.clear();
        ::close(fd);
        fd = -1;
    }
}

TEST_F(WebSocketFixture, OwnerCloseSendsTheCloseFrame) {
    open();
    ASSERT_NE(writer, nullptr);
    // Closing from the owner's side sends a close frame with its own status and then ends the TCP
    // connection.
    ws->close();
    Frame f = readFrame(fd);
    EXPECT_EQ(f.first, 0x88);
    EXPECT_EQ(f.payload, std::string("\x03\xE8", 2));
    EXPECT_TRUE(peerClosed(fd));
    EXPECT_EQ(writer->write("x", 1), -8);
    EXPECT_EQ(writer->getLastError(), -8);
    // A second close frame is refused once one has been sent.
    EXPECT_FALSE(static_cast<WriterWebSocket*>(writer)->sendClose());
}

TEST_F(WebSocketFixture, NothingFollowsTheCloseFrame) {
    open();
    ASSERT_NE(writer, nullptr);
    // After sendClose, writes fail with -8 even though the peer has not answered yet.
    ASSERT_TRUE(static_cast<WriterWebSocket*>(writer)->sendClose());
    EXPECT_EQ(writer->write("late", 4), -8);
    // The peer's ping and its close answer get no pong and no second close.
    sendBytes(fd, clientFrame(9, "p") + clientFrame(8, std::string("\x03\xE8", 2)));
    char buf[8];
    EXPECT_EQ(reader->read(buf, sizeof buf), AbstractByteStream::END_OF_FILE);
    Frame f = readFrame(fd);
    EXPECT_EQ(f.first, 0x88);
    EXPECT_EQ(f.payload, std::string("\x03\xE8", 2));
    EXPECT_TRUE(peerClosed(fd));
    EXPECT_FALSE(ws->isConnected());
}

TEST_F(WebSocketFixture, WriteErrorsAreReturned) {
    open();
    ASSERT_NE(writer, nullptr);
    // A 500 ms write time-out keeps a blocked write from stalling the loop.
    writer->setTimeout(500);
    ::close(fd);
    fd = -1;
    std::string block = pattern(65536);
    int result = 0;
    // With the peer's descriptor closed, writes fail sooner or later; up to 200 blocks of 64 KiB
    // (about 13 MB) are tried, stopping at the first negative result.
    for (int i = 0; i < 200 && result >= 0; ++i) result = writer->write(block.data(), int(block.size()));
    EXPECT_LT(result, 0);
    EXPECT_FALSE(ws->isConnected());
    // Once a write has failed, later writes return -8.
    EXPECT_EQ(writer->write("x", 1), -8);
}

TEST_F(WebSocketFixture, ReadTimeOutPassesThrough) {
    open();
    ASSERT_NE(reader, nullptr);
    reader->setTimeout(100);
    char buf[8];
    auto t0 = Clock::now();
    EXPECT_EQ(reader->read(buf, sizeof buf), AbstractByteStream::SOCKET_TIMEOUT);
    // The read time-out is 100 ms; the 2 s bound only catches a read that ignores it, and the
    // connection stays open afterwards.
    EXPECT_LT(Clock::now() - t0, std::chrono::milliseconds(2000));
    EXPECT_TRUE(ws->isConnected());
}

TEST(WebSocketClientSideTest, FramesAreMaskedWithFreshKeys) {
    int listenPort = 0;
    int lfd = tls_test::listenLoopback(listenPort);
    ASSERT_GE(lfd, 0);
    DSocketTCPClient* client = new DSocketTCPClient();
    ASSERT_TRUE(client->connect("127.0.0.1", listenPort, 2000));
    int peer = tls_test::acceptWithTimeout(lfd, 5000);
    ASSERT_GE(peer, 0);
    tls_test::setReceiveTimeout(peer, 5000);

    // The client-type WebSocket writes frames on the TCP client, and the raw peer socket reads
    // them as sent.
    DSocketWebSocket* ws = new DSocketWebSocket(DSOCKET_TYPE_WEBSOCKET_CLIENT, client);
    std::string keys[2];
    for (std::string& key : keys) {
        ASSERT_EQ(ws->writeFrame(1, "Hello", 5), 5);
        std::string h = recvExactly(peer, 2);
        // 0x81 is FIN with text, and 0x85 is the mask bit 0x80 with length 5.
        EXPECT_EQ(h, "\x81\x85");
        key = recvExactly(peer, 4);
        std::string body = recvExactly(peer, 5);
        // The payload is unmasked with key[i & 3], as a server would do.
        for (size_t i = 0; i < 5; ++i) body[i] = char(body[i] ^ key[i & 3]);
        EXPECT_EQ(body, "Hello");
    }
    // Each frame must carry a new masking key.
    EXPECT_NE(keys[0], keys[1]);
    ws->release();
    client->release();
    ::close(peer);
    ::close(lfd);
}

// A peer that never reads must not hold a frame write (the reader thread's
// pong answers included) for ever: a client-side socket, which no server
// gives a time-out, gets one of its own.
TEST(WebSocketClientSideTest, WritesToAPeerThatNeverReadsTimeOut) {
    int listenPort = 0;
    int lfd = tls_test::listenLoopback(listenPort);
    ASSERT_GE(lfd, 0);
    DSocketTCPClient* client = new DSocketTCPClient();
    ASSERT_TRUE(client->connect("127.0.0.1", listenPort, 2000));
    int peer = tls_test::acceptWithTimeout(lfd, 5000);
    ASSERT_GE(peer, 0);
    const int small = 4096;
    // Small buffers on both ends fill after a few frames, so writes soon block on a peer that
    // never reads.
    setsockopt(peer, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    setsockopt(client->getDescriptor(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small);

    DSocketWebSocket* ws = new DSocketWebSocket(DSOCKET_TYPE_WEBSOCKET_CLIENT, client);
    WriterDSocket* tcpWriter = ws->getTcpWriter();
    ASSERT_NE(tcpWriter, nullptr);
    // The TCP writer's time-out is set by the WebSocket itself when no server sets one.
    EXPECT_EQ(tcpWriter->getTimeout(), DSocketWebSocket::DEFAULT_WRITE_TIMEOUT_MS);
    tcpWriter->setTimeout(300);  // the default, shortened for the test

    const std::string pong(125, 'p');
    const auto t0 = Clock::now();
    int r = 0;
    // 125-byte frames with opcode 0xA are written until one fails, up to 100000; the 10 s bound
    // shows the time-out ended the blocked write.
    for (int i = 0; i < 100000 && r >= 0; ++i) r = ws->writeFrame(0xA, pong.data(), int(pong.size()));
    EXPECT_LT(r, 0);
    EXPECT_LT(Clock::now() - t0, std::chrono::seconds(10));
    EXPECT_FALSE(ws->isConnected());
    ws->release();
    client->release();
    ::close(peer);
    ::close(lfd);
}

}  // namespace
