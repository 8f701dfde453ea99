/*
 * Tests H323Forwarder, a TCP listener that answers a Q.931 SETUP carried in a TPKT frame with
 * three frames (CALL PROCEEDING, a FACILITY pointing at a fixed destination address with an
 * optional alias, and RELEASE COMPLETE) and then closes. Helpers build SETUP requests, cut the
 * answer stream into frames by their TPKT length, and write the expected FACILITY by hand. The
 * fixture starts a forwarder on a system-chosen loopback port, sends one request per connection,
 * and releases the forwarder in TearDown. Other tests cover malformed input, a SETUP split across
 * writes, idle callers, timeouts and release, with an optional decode of the answers by tshark.
 */
#include "net/forward/H323Forwarder.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "support/http_support.h"
#include "support/tls_support.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;
constexpr uint32_t kLoopback = 0x7F000001;
constexpr uint32_t kDestination = 0x0A010203;  // 10.1.2.3

// MSG_NOSIGNAL turns a write to a closed peer into an error instead of SIGPIPE, so the failed
// assertion is reported.
void sendBytes(int fd, const Bytes& b) {
    ASSERT_EQ(send(fd, b.data(), b.size(), MSG_NOSIGNAL), ssize_t(b.size()));
}

// Everything until the forwarder closes (or timeoutMs pass).
Bytes readAll(int fd, int timeoutMs = 5000) {
    std::string text = tls_test::readAll(fd, timeoutMs);
    return Bytes(text.begin(), text.end());
}

// The answer stream cut into TPKT frames.
std::vector<Bytes> frames(const Bytes& stream) {
    std::vector<Bytes> out;
    size_t i = 0;
    // A TPKT header is 4 bytes, with bytes 2-3 holding the big-endian length of the whole frame.
    // For example, 03 00 00 79 gives a 121-byte frame. A length below 4 would never advance i, and
    // a frame running past the end is incomplete, so both stop the split.
    while (i + 4 <= stream.size()) {
        size_t n = size_t(stream[i + 2]) << 8 | stream[i + 3];
        if (n < 4 || i + n > stream.size()) break;
        out.emplace_back(stream.begin() + long(i), stream.begin() + long(i + n));
        i += n;
    }
    return out;
}

// A Q.931 SETUP in a TPKT frame: bearer capability and a display element.
Bytes setup(uint16_t callRef, uint8_t version = 3, uint8_t type = 0x05, int callRefLength = 2) {
    // Starts with the TPKT version, a reserved byte and a length patched below, then the Q.931
    // protocol discriminator 0x08 and the call reference length.
    Bytes m = {version, 0x00, 0x00, 0x00, 0x08, uint8_t(callRefLength)};
    // Writes the call reference big-endian over callRefLength bytes: 0x1234 with length 2 gives 12
    // 34, with length 3 gives 00 12 34, and with length 1 only 34.
    for (int i = callRefLength - 1; i >= 0; --i) m.push_back(uint8_t(callRef >> (8 * i)));
    m.push_back(type);
    m.insert(m.end(), {0x04, 0x03, 0x88, 0x93, 0xA5, 0x28, 0x04, 'c', 'a', 'l', 'l'});
    // The length covers the whole frame. For setup(0x1234): 6 + 2 + 1 + 11 = 20, so bytes 2-3
    // become 00 14.
    m[2] = uint8_t(m.size() >> 8);
    m[3] = uint8_t(m.size());
    return m;
}

struct ForwarderFixture : ::testing::Test {
    void TearDown() override {
        if (forwarder) forwarder->release();
    }
    // Port 0 lets the system pick a free port, which getLocalPort then reports.
    void start(const char* alias, int timeoutMs = H323Forwarder::IO_TIMEOUT_MS) {
        forwarder = new H323Forwarder(kLoopback, 0, UniStr(alias), kDestination);
        forwarder->setTimeout(timeoutMs);
        ASSERT_TRUE(forwarder->start());
        port = forwarder->getLocalPort();
        ASSERT_GT(port, 0);
    }
    // Each call uses a fresh connection and reads until the forwarder closes it, so an empty
    // answer means it was closed without a reply.
    Bytes call(const Bytes& request) {
        int fd = tls_test::connectLoopback(port);
        sendBytes(fd, request);
        Bytes answer = readAll(fd);
        ::close(fd);
        return answer;
    }

    H323Forwarder* forwarder = nullptr;
    int port = 0;
};

// The FACILITY as the wire format lays it out, written out by hand.
Bytes expectedFacility(bool withAlias) {
    // withAlias changes two bytes and, further on, adds the alias: a count byte of length-1 (2 for
    // "abc") and then each character as two bytes, high byte 0.
    Bytes body = {0x05, 0x26, uint8_t(withAlias ? 0xE0 : 0xC0), 0x06, 0x00, 0x08, 0x91, 0x4A, 0x00,
                  uint8_t(withAlias ? 0x06 : 0x04), 0x00, 10, 1, 2, 3, 0x06, 0xB8};
    if (withAlias) body.insert(body.end(), {0x01, 0x40, 0x02, 0x00, 'a', 0x00, 'b', 0x00, 'c'});
    body.insert(body.end(), {0x22, 0x60, 0x30, 0x11, 0x00});
    body.insert(body.end(), 16, 0x00);
    body.insert(body.end(), {0x01, 0x00, 0x01, 0x00, 0x02, 0x80, 0x01, 0x00});
    // The call reference 0x1234 comes back with its top bit set (0x92 0x34), followed by the
    // message type 0x62, and bytes 12-13 carry the body length.
    Bytes m = {0x03, 0x00, 0x00, 0x00, 0x08, 0x02, 0x92, 0x34, 0x62, 0x1C, 0x00, 0x7E,
               uint8_t(body.size() >> 8), uint8_t(body.size())};
    // Reserved first: GCC 12 at -O2 warns falsely about the insert below.
    m.reserve(m.size() + body.size());
    m.insert(m.end(), body.begin(), body.end());
    // Only the low length byte is patched; this message is short enough for the high byte to stay
    // 0.
    m[3] = uint8_t(m.size());
    return m;
}

TEST_F(ForwarderFixture, SetupIsAnsweredWithThreePatchedMessages) {
    start("abc");
    auto t0 = Clock::now();
    std::vector<Bytes> answers = frames(call(setup(0x1234)));
    // The whole answer is expected to take more than 250 ms.
    EXPECT_GT(Clock::now() - t0, std::chrono::milliseconds(250));
    ASSERT_EQ(answers.size(), 3u);

    const Bytes& proceeding = answers[0];
    // Bytes 6-7 echo the call reference with the top bit set (0x12 becomes 0x92), and byte 8 is
    // the message type.
    ASSERT_EQ(proceeding.size(), 121u);
    EXPECT_EQ(proceeding[6], 0x92);
    EXPECT_EQ(proceeding[7], 0x34);
    EXPECT_EQ(proceeding[8], 0x02);  // CALL PROCEEDING
    EXPECT_EQ(Bytes(proceeding.begin() + 97, proceeding.begin() + 113), Bytes(16, 0));
    EXPECT_EQ(Bytes(proceeding.begin() + 113, proceeding.end()), (Bytes{0x01, 0x00, 0x01, 0x00, 0x02, 0x80, 0x01, 0x00}));

    EXPECT_EQ(answers[1], expectedFacility(true));

    const Bytes& release = answers[2];
    ASSERT_EQ(release.size(), 49u);
    EXPECT_EQ(release[6], 0x92);
    EXPECT_EQ(release[7], 0x34);
    EXPECT_EQ(release[8], 0x5A);  // RELEASE COMPLETE
    EXPECT_EQ(release[12], 0x91);  // cause 17
    EXPECT_EQ(Bytes(release.begin() + 29, release.begin() + 45), Bytes(16, 0));
}

TEST_F(ForwarderFixture, EmptyAliasLeavesTheAliasOut) {
    start("");
    std::vector<Bytes> answers = frames(call(setup(0x1234)));
    ASSERT_EQ(answers.size(), 3u);
    EXPECT_EQ(answers[1], expectedFacility(false));
}

// Size is 14 header bytes, 17 fixed body bytes, 3 alias header bytes plus 2 per character, then 5
// + 16 + 8 trailing bytes. Call reference 0x0001 comes back as 80 01. Byte 33 (14 + 17 + 2) is the
// alias count byte: 256 - 1 = 255.
TEST(H323ForwarderBuildTest, FacilityLengthsAndLongestAlias) {
    std::string alias(H323Forwarder::MAX_ALIAS, 'x');
    Bytes m = H323Forwarder::buildFacility(2, 0x0001, kDestination, alias);
    ASSERT_EQ(m.size(), size_t(8 + 6 + 17 + 3 + 2 * 256 + 5 + 16 + 8));
    EXPECT_EQ(size_t(m[2]) << 8 | m[3], m.size());
    EXPECT_EQ(size_t(m[12]) << 8 | m[13], m.size() - 14);
    EXPECT_EQ(m[6], 0x80);
    EXPECT_EQ(m[7], 0x01);
    EXPECT_EQ(m[33], 255);  // length - 1

    H323Forwarder* tooLong =
        new H323Forwarder(kLoopback, 0, UniStr(std::string(H323Forwarder::MAX_ALIAS + 1, 'x').c_str()), kDestination);
    EXPECT_FALSE(tooLong->start());
    tooLong->release();
}

TEST_F(ForwarderFixture, MalformedRequestsAreClosedWithoutAnswer) {
    start("abc");
    struct Case {
        const char* name;
        Bytes bytes;
    } cases[] = {
        {"short", {0x03, 0x00, 0x00, 0x09, 0x08, 0x02, 0x12, 0x34, 0x05}},
        {"tpkt version", setup(0x1234, 2)},
        {"not setup", setup(0x1234, 3, 0x07)},
        {"one-byte call reference", setup(0x12, 3, 0x05, 1)},
        {"three-byte call reference", setup(0x1234, 3, 0x05, 3)},
    };
    // Each case must get no frame at all. "short" is a complete frame holding a bare SETUP with no
    // information elements.
    for (const Case& c : cases) EXPECT_TRUE(call(c.bytes).empty()) << c.name;
    // The forwarder still serves.
    EXPECT_EQ(frames(call(setup(0x0102))).size(), 3u);
}

// The first write ends at byte 7, inside the call reference, and the 50 ms pause makes a separate
// read likely. The answer echoes 0x4321 with the top bit set: C3 21.
TEST_F(ForwarderFixture, SetupInPiecesIsReassembled) {
    start("abc");
    Bytes m = setup(0x4321);
    int fd = tls_test::connectLoopback(port);
    sendBytes(fd, Bytes(m.begin(), m.begin() + 7));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    sendBytes(fd, Bytes(m.begin() + 7, m.end()));
    std::vector<Bytes> answers = frames(readAll(fd));
    ::close(fd);
    ASSERT_EQ(answers.size(), 3u);
    EXPECT_EQ(answers[0][6], 0xC3);
    EXPECT_EQ(answers[0][7], 0x21);
}

// An idle connection opened first must not delay the answer to a second caller.
TEST_F(ForwarderFixture, SilentCallerHoldsUpNobody) {
    start("abc");
    int silent = tls_test::connectLoopback(port);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    auto t0 = Clock::now();
    EXPECT_EQ(frames(call(setup(0x1234))).size(), 3u);
    EXPECT_LT(Clock::now() - t0, std::chrono::milliseconds(3000));
    ::close(silent);
}

// With a 300 ms timeout the silent connection is closed, empty, between 200 ms and 3 s.
TEST_F(ForwarderFixture, SilentCallerIsClosedAfterTheTimeOut) {
    start("abc", 300);
    int silent = tls_test::connectLoopback(port);
    auto t0 = Clock::now();
    EXPECT_TRUE(readAll(silent, 5000).empty());
    auto held = Clock::now() - t0;
    EXPECT_GT(held, std::chrono::milliseconds(200));
    EXPECT_LT(held, std::chrono::milliseconds(3000));
    ::close(silent);
}

// Release returns within 2 s even with a caller still connected. forwarder is cleared so TearDown
// does not release it again.
TEST_F(ForwarderFixture, ReleaseWhileCallersWaitEndsPromptly) {
    start("abc");
    int silent = tls_test::connectLoopback(port);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    auto t0 = Clock::now();
    forwarder->release();
    forwarder = nullptr;
    EXPECT_LT(Clock::now() - t0, std::chrono::milliseconds(2000));
    ::close(silent);
}

// tshark decodes a capture of the answers on its own: an independent check
// of the hand-built bytes. Skipped where capturing is not permitted.
TEST_F(ForwarderFixture, TsharkDecodesTheAnswers) {
    // The shell prints a path containing tshark only when both commands exist, since && stops at
    // the first one missing.
    if (tls_test::runCommand({"sh", "-c", "command -v dumpcap && command -v tshark"}).find("tshark") ==
        std::string::npos)
        GTEST_SKIP() << "tshark or dumpcap missing";
    start("abc");
    // A second forwarder with an empty alias supplies the FACILITY without an alias for the counts
    // below.
    H323Forwarder* plain = new H323Forwarder(kLoopback, 0, UniStr(""), kDestination);
    ASSERT_TRUE(plain->start());
    const std::string filter =
        "tcp port " + std::to_string(port) + " or tcp port " + std::to_string(plain->getLocalPort());

    tls_test::TempDir dir;
    std::string file = dir.file("h323.pcap");
    http_test::Child capture;
    // dumpcap stops itself after 15 s, and the outer timeout of 20 s bounds it in any case.
    ASSERT_TRUE(capture.start(
        {"timeout", "20", "dumpcap", "-q", "-i", "lo", "-P", "-f", filter, "-w", file, "-a", "duration:15"}));
    std::string line = capture.waitLine("Capturing on", 5000);
    if (line.empty()) {
        plain->release();
        GTEST_SKIP() << "capturing on loopback is not permitted here";
    }
    // dumpcap says it captures before its filter is in place: knock at the
    // forwarder (a connection without a message, which tshark does not
    // count) until the file holds more than the 24-byte pcap header.
    bool seen = false;
    // Bounded by 8 s and by dumpcap still running.
    for (auto until = Clock::now() + std::chrono::seconds(8); !seen && capture.running() && Clock::now() < until;) {
        int probe = tls_test::connectLoopback(port);
        if (probe >= 0) ::close(probe);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        struct stat st{};
        seen = stat(file.c_str(), &st) == 0 && st.st_size > 24;
    }
    if (!seen) {
        plain->release();
        GTEST_SKIP() << "capturing on loopback is not permitted here";
    }
    EXPECT_EQ(frames(call(setup(0x1234))).size(), 3u);
    int fd = tls_test::connectLoopback(plain->getLocalPort());
    sendBytes(fd, setup(0x0567));
    EXPECT_EQ(frames(readAll(fd)).size(), 3u);
    ::close(fd);
    plain->release();
    // Gives dumpcap time to write the last packets before it is stopped.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    capture.stop();

    int code = -1;
    // Q.931 over TPKT is found by tshark's own heuristic, whatever the port.
    std::string decoded = tls_test::runCommand(
        {"timeout", "30", "tshark", "-r", file, "-o", "tcp.try_heuristic_first:TRUE", "-V", "-Y", "q931"}, &code);
    ASSERT_EQ(code, 0) << decoded;
    auto count = [&](const std::string& text) {
        size_t n = 0;
        for (size_t p = decoded.find(text); p != std::string::npos; p = decoded.find(text, p + 1)) ++n;
        return n;
    };
    // Two calls, each answered with three messages: every message type appears twice, and all six
    // messages go to the originating side.
    EXPECT_EQ(count("Message type: CALL PROCEEDING (0x02)"), 2u) << decoded;
    EXPECT_EQ(count("Message type: FACILITY (0x62)"), 2u);
    EXPECT_EQ(count("Message type: RELEASE COMPLETE (0x5a)"), 2u);
    EXPECT_EQ(count("Message sent to originating side"), 6u);
    EXPECT_EQ(count("Call reference value: 1234"), 4u);
    EXPECT_EQ(count("Call reference value: 0567"), 4u);
    EXPECT_EQ(count("h323-message-body: facility (6)"), 2u);
    EXPECT_EQ(count("reason: callForwarded (1)"), 2u);
    EXPECT_EQ(count("ip: 10.1.2.3"), 2u);
    EXPECT_EQ(count("port: 1720"), 2u);
    // Only the forwarder with alias "abc" sends an h323-ID, and its FACILITY is the only one with
    // identifier .6.
    EXPECT_EQ(count("h323-ID: abc"), 1u);
    EXPECT_EQ(count("protocolIdentifier: 0.0.8.2250.0.6"), 1u);
    // Call proceeding twice, and the facility without an alias.
    EXPECT_EQ(count("protocolIdentifier: 0.0.8.2250.0.4"), 3u);
    EXPECT_EQ(count("Cause value: User busy (17)"), 2u);
    EXPECT_EQ(count("Malformed"), 0u) << decoded;
}

}  // namespace
