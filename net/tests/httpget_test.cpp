/*
 * Checks HttpGet downloads against a local HTTP fixture server and a TLS file server: the order of
 * listener calls, the return code for each answer shape, the exact request bytes sent, and
 * certificate checking. Each HttpGetTest download goes through run(), which creates a fresh
 * RecordingListener and keeps it until the next run or TearDown, so a test can inspect what the
 * last download recorded. The TLS fixture points OpenSSLHelper at a freshly made CA file in SetUp
 * and clears it in TearDown.
 */
#include "net/http/HttpGet.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "base/system/OSUtils.h"
#include "net/tls/OpenSSLHelper.h"
#include "support/http_support.h"

namespace {

// Records the calls in order; stops at the step named in stopAt.
class RecordingListener : public HttpGetListener {
public:
    // An empty stopAt matches no step name, so the listener lets the download run to its end.
    explicit RecordingListener(std::string stopAt = "") : m_stopAt(std::move(stopAt)) {}

    bool onHeader(HttpGet*, const UniStr& head) override {
        calls.push_back("head");
        this->head = head.c_str();
        // Returning false asks HttpGet to stop; the tests expect execute() to return ERR_STOPPED
        // when that happens.
        return m_stopAt != "head";
    }
    bool onContentLength(HttpGet*, int length) override {
        calls.push_back("length");
        this->length = length;
        return m_stopAt != "length";
    }
    bool onData(HttpGet*, const void* bytes, int size) override {
        // Consecutive data chunks share one "data" entry, so the recorded order does not depend on
        // how many reads the body took: 200000 bytes in many reads still records {"length",
        // "head", "data"}.
        if (calls.empty() || calls.back() != "data") calls.push_back("data");
        data.append(static_cast<const char*>(bytes), static_cast<size_t>(size));
        return m_stopAt != "data";
    }

    std::vector<std::string> calls;
    std::string head;
    int length = -1;
    std::string data;

private:
    std::string m_stopAt;
};

// Byte i is i % 251, so the content repeats every 251 bytes and a dropped or reordered chunk that
// is not a multiple of 251 long makes the comparison with pattern(size) fail.
std::string pattern(int size) {
    std::string s;
    for (int i = 0; i < size; ++i) s.push_back(static_cast<char>(i % 251));
    return s;
}

class HttpGetTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_server.start()); }

    Url url(const std::string& path) const {
        return Url(("http://127.0.0.1:" + std::to_string(m_server.port()) + path).c_str());
    }
    // Runs a download with a fresh listener; the listener stays for checks.
    int run(const std::string& path, const std::string& stopAt = "", int timeoutMs = 5000) {
        // The previous listener is released only here, so its recordings stay readable after
        // execute() returns.
        if (m_listener) m_listener->release();
        m_listener = new RecordingListener(stopAt);
        HttpGet get(url(path), m_listener);
        return get.execute(timeoutMs);
    }
    void TearDown() override {
        if (m_listener) m_listener->release();
    }

    http_test::HttpFixture m_server;
    RecordingListener* m_listener = nullptr;
};

TEST_F(HttpGetTest, DeliversLengthHeadThenData) {
    EXPECT_EQ(run("/data?size=200000"), 200000);
    EXPECT_EQ(m_listener->calls, (std::vector<std::string>{"length", "head", "data"}));
    EXPECT_EQ(m_listener->length, 200000);
    // rfind with position 0 returns 0 only when the head starts with this status line; the next
    // check requires the head to keep its closing blank line.
    EXPECT_EQ(m_listener->head.rfind("HTTP/1.1 200 OK\r\n", 0), 0u);
    EXPECT_EQ(m_listener->head.substr(m_listener->head.size() - 4), "\r\n\r\n");
    EXPECT_EQ(m_listener->data, pattern(200000));

    // The request must be HTTP/1.0 with exactly a User-Agent line carrying the OS description and
    // a Host line with the port, then the blank line.
    const std::string expected = "GET /data?size=200000 HTTP/1.0\r\nUser-Agent: Brantel-HttpGet/1.3 (" +
                                 std::string(OSUtils::getOSDescription().c_str()) +
                                 ")\r\nHost: 127.0.0.1:" + std::to_string(m_server.port()) +
                                 "\r\n\r\n";
    EXPECT_EQ(m_server.request(1), expected);
}

TEST_F(HttpGetTest, AnswerShapes) {
    // Without Content-Length everything until the close, no length call.
    EXPECT_EQ(run("/noclen"), 21);
    EXPECT_EQ(m_listener->calls, (std::vector<std::string>{"head", "data"}));
    EXPECT_EQ(m_listener->data, "res=OK\r\nmode=noclen\r\n");

    // A head dribbled in pieces, its Content-Length split across reads.
    EXPECT_EQ(run("/split"), 20);
    EXPECT_EQ(m_listener->length, 20);
    EXPECT_EQ(m_listener->data, "res=OK\r\nmode=split\r\n");

    // /short promises 100 bytes but sends 60, which still reach the listener before ERR_LENGTH is
    // returned.
    EXPECT_EQ(run("/short"), HttpGet::ERR_LENGTH);
    EXPECT_EQ(m_listener->length, 100);
    EXPECT_EQ(m_listener->data, std::string(60, 'x'));

    // A head over the limit fails before any listener call.
    EXPECT_EQ(run("/bighead"), HttpGet::ERR_HEAD_TOO_LONG);
    EXPECT_TRUE(m_listener->calls.empty());

    EXPECT_EQ(run("/badlen"), HttpGet::ERR_LENGTH);

    // A zero-length body returns 0 and gets no data call.
    EXPECT_EQ(run("/data?size=0"), 0);
    EXPECT_EQ(m_listener->calls, (std::vector<std::string>{"length", "head"}));
}

TEST_F(HttpGetTest, ErrorStatusIsNotDelivered) {
    // Error statuses return ERR_STATUS without calling the listener; a 204 status is still treated
    // as success and its 50 body bytes are delivered.
    EXPECT_EQ(run("/data?size=50&status=404%20Not%20Found"), HttpGet::ERR_STATUS);
    EXPECT_TRUE(m_listener->calls.empty());
    EXPECT_EQ(run("/data?size=50&status=500%20Oops"), HttpGet::ERR_STATUS);
    EXPECT_EQ(run("/data?size=50&status=204%20No%20Content"), 50);
}

TEST_F(HttpGetTest, ListenerStops) {
    EXPECT_EQ(run("/data?size=100", "length"), HttpGet::ERR_STOPPED);
    EXPECT_EQ(m_listener->calls, (std::vector<std::string>{"length"}));
    EXPECT_EQ(run("/data?size=100", "head"), HttpGet::ERR_STOPPED);
    EXPECT_EQ(m_listener->calls, (std::vector<std::string>{"length", "head"}));
    EXPECT_TRUE(m_listener->data.empty());
    // 300000 bytes need several reads, so stopping at the first data call leaves the body
    // incomplete.
    EXPECT_EQ(run("/data?size=300000", "data"), HttpGet::ERR_STOPPED);
    EXPECT_LT(m_listener->data.size(), 300000u);
}

TEST_F(HttpGetTest, ConnectAndReadFailures) {
    tls_test::ClosedPort closed;
    ASSERT_GT(closed.port(), 0);
    HttpGet dead(Url(("http://127.0.0.1:" + std::to_string(closed.port()) + "/x").c_str()), nullptr);
    EXPECT_EQ(dead.execute(1000), HttpGet::ERR_CONNECT);

    const auto start = std::chrono::steady_clock::now();
    // With a 300 ms time-out, the elapsed time under 2500 ms shows that a stalled read ends at the
    // time-out rather than waiting for the server.
    EXPECT_EQ(run("/slow", "", 300), HttpGet::ERR_READ);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now() - start)
                        .count();
    EXPECT_LT(ms, 2500);

    // No listener: the bytes are only counted.
    HttpGet quiet(url("/data?size=1000"), nullptr);
    // A null listener is allowed; execute() still returns the byte count.
    EXPECT_EQ(quiet.execute(5000), 1000);
}

class HttpGetTlsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(http_test::makeCertificates(m_dir));
        ASSERT_TRUE(tls_test::writeFile(m_dir.file("update.bin"), pattern(100000)));
        OpenSSLHelper::setCAFile(m_dir.file("ca.pem").c_str());
    }
    // Clearing the CA file keeps later tests from trusting this test's CA.
    void TearDown() override { OpenSSLHelper::setCAFile(""); }

    int fetch(const std::string& cert, RecordingListener* listener) {
        // EXPECT rather than ASSERT because ASSERT needs a void function and fetch returns the
        // result code.
        EXPECT_TRUE(m_server.start(m_dir, cert));
        HttpGet get(Url(("https://localhost:" + std::to_string(m_server.port()) + "/update.bin").c_str()),
                    listener);
        return get.execute(5000);
    }

    tls_test::TempDir m_dir;
    http_test::TlsFileServer m_server;
};

TEST_F(HttpGetTlsTest, TrustedServerDelivers) {
    auto* listener = new RecordingListener();
    EXPECT_EQ(fetch("server", listener), 100000);
    EXPECT_EQ(listener->data, pattern(100000));
    listener->release();
}

TEST_F(HttpGetTlsTest, WrongHostNameFails) {
    // A certificate other than "server" is expected to fail during connect, with the same code as
    // a refused connection.
    EXPECT_EQ(fetch("other", nullptr), HttpGet::ERR_CONNECT);
}

TEST_F(HttpGetTlsTest, UnknownCAFails) {
    EXPECT_EQ(fetch("rogue", nullptr), HttpGet::ERR_CONNECT);
}

}  // namespace
