/*
 * Tests HttpServer end to end over loopback sockets, together with the HttpRequestHead parser it
 * relies on. A RecordingListener stores each dispatched Url, remote address and worker index under
 * its mutex and returns a preset answer; optional hooks can hold workers inside the listener to
 * fill the worker pool. The tests cover the exact answer bytes, start and stop, the worker limit
 * and the busy path, read time-outs, failed thread starts, client resets, and the local guard. The
 * guard needs a 64-character token from a private file and a loopback bind; it checks the
 * Authorization, Host and Origin headers before the listener is called.
 */
#include "net/http/HttpServer.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/tests/support/Wait.h"
#include "net/http/HttpRequestHead.h"
#include "base/threads/UniThread.h"
#include "support/fd_support.h"
#include "support/tls_support.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr uint32_t kLoopback = 0x7F000001;

// MSG_NOSIGNAL keeps a send to a closed peer from raising SIGPIPE; a failed ASSERT here ends only
// this helper, not the calling test.
void sendText(int fd, const std::string& s) { ASSERT_EQ(send(fd, s.data(), s.size(), MSG_NOSIGNAL), ssize_t(s.size())); }

using tls_test::readAll;

// One request on a fresh connection; the whole answer.
std::string roundTrip(int port, const std::string& request) {
    int fd = tls_test::connectLoopback(port);
    // A failed connect returns a marker string, so any comparison with an expected answer fails
    // visibly.
    if (fd < 0) return "<no connection>";
    send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    // readAll collects bytes until the server closes the connection, so the result is the whole
    // answer.
    std::string answer = readAll(fd);
    ::close(fd);
    return answer;
}

std::string okAnswer(const std::string& body) {
    // Content-Length counts body bytes only: "res=OK\r\n" gives 8.
    return "HTTP/1.0 200 OK\r\nContent-Type: text/plain;charset=ISO-8859-1\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body;
}

class RecordingListener : public HttpServerListener {
public:
    HttpActionResult handleRequest(const Url& request, unsigned remoteIP, int workerIndex) override {
        {
            std::lock_guard<std::mutex> lock(mutex);
            requests.push_back(request);
            remotes.push_back(remoteIP);
            workers.push_back(workerIndex);
        }
        // The hook runs outside the lock, so a hook that blocks does not stop other workers from
        // recording or tests from reading counts.
        if (onRequest) onRequest();
        std::lock_guard<std::mutex> lock(mutex);
        // The answer is copied under the lock because tests may edit it while workers run.
        return answer;
    }
    void onWorkerFinished(int resultCode, int workerIndex) override {
        std::lock_guard<std::mutex> lock(mutex);
        finished.emplace_back(resultCode, workerIndex);
    }
    // Plain atomics, since these are only counted and never read together with the vectors.
    void onServerBusy() override { ++busy; }
    void onStarted() override { ++started; }
    void onStopped() override { ++stopped; }

    // Under the lock: the request that reads the answer reaches the worker
    // through the kernel, which no race detector can see.
    void editAnswer(const std::function<void(HttpActionResult&)>& edit) {
        std::lock_guard<std::mutex> lock(mutex);
        edit(answer);
    }
    size_t requestCount() {
        std::lock_guard<std::mutex> lock(mutex);
        return requests.size();
    }
    std::vector<std::pair<int, int>> finishedCodes() {
        std::lock_guard<std::mutex> lock(mutex);
        return finished;
    }

    std::mutex mutex;
    HttpActionResult answer;
    std::function<void()> onRequest;
    std::vector<Url> requests;
    std::vector<unsigned> remotes;
    std::vector<int> workers;
    std::vector<std::pair<int, int>> finished;
    std::atomic<int> busy{0};
    std::atomic<int> started{0};
    std::atomic<int> stopped{0};
};

struct ServerFixture : ::testing::Test {
    void SetUp() override {
        // setResult(true) makes the default answer body "res=OK\r\n".
        listener.editAnswer([](HttpActionResult& a) { a.setResult(true); });
    }
    void TearDown() override { server.reset(); }

    void startServer(int maxWorkers = 20, int readTimeoutMs = 1000) {
        // Port 0 lets the system choose a free port, which getPort() reports after start().
        server = std::make_unique<HttpServer>(kLoopback, 0, maxWorkers, readTimeoutMs, 1);
        server->setListener(&listener);
        ASSERT_TRUE(server->start());
        port = server->getPort();
        ASSERT_GT(port, 0);
    }

    RecordingListener listener;
    std::unique_ptr<HttpServer> server;
    int port = 0;
};

// ---------------------------------------------------------------- requests

TEST_F(ServerFixture, RequestReachesListenerAsUrlAndAnswerBytesAreExact) {
    startServer();
    EXPECT_EQ(listener.started.load(), 1);
    std::string answer =
        roundTrip(port, "GET /status?cmd=listCalls HTTP/1.0\r\nHost: 127.0.0.1:64004\r\nUser-Agent: t\r\n\r\n");
    EXPECT_EQ(answer, okAnswer("res=OK\r\n"));
    ASSERT_EQ(listener.requestCount(), 1u);
    const Url& url = listener.requests[0];
    EXPECT_STREQ(url.getScheme(), "http");
    EXPECT_STREQ(url.getHost(), "127.0.0.1");
    EXPECT_EQ(url.getPort(), 64004);
    EXPECT_STREQ(url.getPath(), "/status");
    EXPECT_STREQ(url.getParameter("cmd").c_str(), "listCalls");
    EXPECT_EQ(listener.remotes[0], kLoopback);
    // The first worker to take a connection has index 0.
    EXPECT_EQ(listener.workers[0], 0);
}

TEST(HttpRequestHeadTest, TargetsAndHostLines) {
    struct Case {
        const char* head;
        const char* host;
        int port;
        const char* path;
        const char* query;
    } cases[] = {
        // Without a query the target is not decoded; with one the path is.
        {"GET a%20b HTTP/1.0\r\nHost: h\r\n\r\n", "h", 80, "/a%20b", ""},
        {"GET /%41b%2Fc?x=1 HTTP/1.0\r\nHost: h:81\r\n\r\n", "h", 81, "/Ab/c", "?x=1"},
        {"GET /p?a=1?b HTTP/1.0\r\n\r\n", "127.0.0.1", 80, "/p", "?a=1?b"},
        {"POST /p HTTP/1.0\r\nHost: h\r\n\r\nbody", "h", 80, "", ""},
        // Header names are matched as the engine's clients write them.
        {"GET /p HTTP/1.0\r\nhost: other:1\r\n\r\n", "127.0.0.1", 80, "/p", ""},
        {"\n\nGET /q HTTP/1.0\n\nHost: x:99999999999\n", "x", 0, "/q", ""},
        // Only the first line is the request line.
        {"GET /real HTTP/1.0\r\nGETaway: /admin\r\n\r\n", "127.0.0.1", 80, "/real", ""},
        {"POST /p HTTP/1.0\r\nGET /admin HTTP/1.0\r\n\r\n", "127.0.0.1", 80, "", ""},
    };
    for (const Case& c : cases) {
        HttpRequestHead head(c.head);
        EXPECT_FALSE(head.isMalformed()) << c.head;
        Url url = head.toUrl("http");
        EXPECT_STREQ(url.getHost(), c.host) << c.head;
        EXPECT_EQ(url.getPort(), c.port) << c.head;
        EXPECT_STREQ(url.getPath(), c.path) << c.head;
        EXPECT_STREQ(url.getQuery(), c.query) << c.head;
    }
    // A Host naming no host is a malformed head; its URL never carries it.
    for (const char* text : {"GET / HTTP/1.0\r\nHost: a/b\r\n\r\n", "GET / HTTP/1.0\r\nHost: a?b\r\n\r\n",
                             "GET / HTTP/1.0\r\nHost: a:1:2\r\n\r\n", "GET / HTTP/1.0\r\nHost: a:1/x\r\n\r\n"}) {
        HttpRequestHead head(text);
        EXPECT_TRUE(head.isMalformed()) << text;
        const Url url = head.toUrl("http");
        EXPECT_STREQ(url.getHost(), "127.0.0.1") << text;
        // Parsing the fallback Url's string again gives the same string, so the refused Host
        // leaves no trace in it.
        EXPECT_STREQ(Url(url.toString()).toString().c_str(), url.toString().c_str()) << text;
    }

    // Unlike "host", a lowercase "origin" header is recognised.
    HttpRequestHead ws("GET /x HTTP/1.1\r\nUpgrade: WebSocket\r\norigin: http://a\r\n\r\n");
    EXPECT_TRUE(ws.wantsWebSocket());
    EXPECT_TRUE(ws.hasOrigin());
    // Only a WebSocket upgrade counts; h2c does not.
    EXPECT_FALSE(HttpRequestHead("GET /x HTTP/1.1\r\nUpgrade: h2c\r\n\r\n").wantsWebSocket());
}

TEST_F(ServerFixture, CurlSeesTheExactAnswer) {
    startServer();
    listener.editAnswer([](HttpActionResult& a) { a.setValue("value", "42"); });
    tls_test::TempDir dir;
    std::string out = dir.file("answer");
    std::string url = "http://127.0.0.1:" + std::to_string(port) + "/processor?api=snmpGet&name=sysUpTime";
    int code = -1;
    // With -i and -o, the file holds the status line, headers and body exactly as sent; curl asks
    // with HTTP/1.1 while the answer stays HTTP/1.0.
    std::string log = tls_test::runCommand({"curl", "-sv", "-i", "--max-time", "5", "-o", out, url}, &code);
    ASSERT_EQ(code, 0) << log;
    EXPECT_NE(log.find("> GET /processor?api=snmpGet&name=sysUpTime HTTP/1.1"), std::string::npos) << log;
    EXPECT_EQ(tls_test::readFile(out), okAnswer("res=OK\r\nvalue=42\r\n"));
    ASSERT_EQ(listener.requestCount(), 1u);
    EXPECT_STREQ(listener.requests[0].getParameter("name").c_str(), "sysUpTime");
}

TEST_F(ServerFixture, ContentHeaderOfTheResultReplacesTheDefault) {
    startServer();
    // The result's content header replaces the default Content-Type line, and Content-Length is
    // still computed from the body.
    listener.editAnswer([](HttpActionResult& a) { a.setContentHeader(UniStr("Content-Type: application/json\r\n")); });
    EXPECT_EQ(roundTrip(port, "GET / HTTP/1.0\r\n\r\n"),
              "HTTP/1.0 200 OK\r\nContent-Type: application/json\r\nContent-Length: 8\r\n\r\nres=OK\r\n");
}

TEST(HttpServerTest, WithoutListenerEveryRequestIsRefusedInTheBody) {
    HttpServer server(kLoopback, 0, 2, 1000, 1);
    ASSERT_TRUE(server.start());
    // A second start() on a running server returns false.
    EXPECT_FALSE(server.start());
    std::string answer = roundTrip(server.getPort(), "GET /status HTTP/1.0\r\n\r\n");
    // Without a listener the status is still 200; the refusal is carried only in the body.
    EXPECT_EQ(answer, okAnswer("res=ERR\r\nerrorDescription=HttpListener not configured\r\n"));
}

TEST_F(ServerFixture, StartAndStopAlternate) {
    startServer();
    server->stop();
    EXPECT_EQ(listener.stopped.load(), 1);
    // stop() calls onStopped once and sets the reported port back to 0.
    EXPECT_EQ(server->getPort(), 0);
    ASSERT_TRUE(server->start());
    EXPECT_EQ(listener.started.load(), 2);
    EXPECT_EQ(roundTrip(server->getPort(), "GET / HTTP/1.0\r\n\r\n"), okAnswer("res=OK\r\n"));
}

TEST(HttpServerTest, BindFailureIsAResult) {
    HttpServer first(kLoopback, 0, 1, 1000, 1);
    ASSERT_TRUE(first.start());
    HttpServer second(kLoopback, first.getPort(), 1, 1000, 1);
    // A port already in use makes start() return false.
    EXPECT_FALSE(second.start());
}

// ---------------------------------------------------------------- workers

TEST_F(ServerFixture, WorkersAreReusedAndConcurrent) {
    startServer(4);
    // Four requests held inside the listener at once need four workers.
    std::atomic<int> inside{0};
    std::atomic<bool> release{false};
    listener.onRequest = [&] {
        ++inside;
        while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    };
    std::vector<std::thread> clients;
    std::vector<std::string> answers(4);
    for (int i = 0; i < 4; ++i)
        clients.emplace_back([&, i] { answers[i] = roundTrip(port, "GET /x HTTP/1.0\r\n\r\n"); });
    EXPECT_TRUE(waitFor([&] { return inside == 4; }));
    release = true;
    for (auto& t : clients) t.join();
    for (auto& a : answers) EXPECT_EQ(a, okAnswer("res=OK\r\n"));
    listener.onRequest = nullptr;
    // Ten sequential requests after the four leave the worker count at 4, so the workers are
    // reused rather than added.
    for (int i = 0; i < 10; ++i) EXPECT_EQ(roundTrip(port, "GET /y HTTP/1.0\r\n\r\n"), okAnswer("res=OK\r\n"));
    EXPECT_EQ(server->getWorkerCount(), 4);
}

TEST_F(ServerFixture, ConnectionBeyondTheLimitIsDroppedAtOnce) {
    startServer(2, 1000);
    // Both workers held inside the listener, however slow the machine: a
    // worker waiting for a head would be free again after its second.
    std::atomic<int> inside{0};
    std::atomic<bool> release{false};
    listener.onRequest = [&] {
        ++inside;
        while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    };
    std::vector<std::thread> held;
    for (int i = 0; i < 2; ++i) held.emplace_back([&] { roundTrip(port, "GET /held HTTP/1.0\r\n\r\n"); });
    // Both workers are now held, so the next connection exceeds the limit of two.
    ASSERT_TRUE(waitFor([&] { return inside == 2; }));
    auto t0 = Clock::now();
    int c = tls_test::connectLoopback(port);
    // Closed without a byte, long before a client left waiting would give up.
    EXPECT_EQ(readAll(c, 4000), "");
    // readAll would wait up to 4000 ms; ending under 3000 ms shows the server closed the
    // connection itself.
    EXPECT_LT(Clock::now() - t0, std::chrono::milliseconds(3000));
    // Each refused connection calls onServerBusy once, and the worker count stays at the limit.
    EXPECT_TRUE(waitFor([&] { return listener.busy == 1; }));
    ::close(c);
    release = true;
    for (auto& t : held) t.join();
    listener.onRequest = nullptr;
    EXPECT_EQ(server->getWorkerCount(), 2);
}

TEST_F(ServerFixture, HeaderBeginningWithGetIsNoSecondRequestLine) {
    startServer();
    EXPECT_EQ(roundTrip(port, "GET /real?x=1 HTTP/1.0\r\nGETaway: /admin?x=2\r\nHost: 127.0.0.1\r\n\r\n"),
              okAnswer("res=OK\r\n"));
    // The listener's mutex is taken directly so the vector can be read in place.
    std::lock_guard<std::mutex> lock(listener.mutex);
    ASSERT_EQ(listener.requests.size(), 1u);
    EXPECT_STREQ(listener.requests[0].getPath(), "/real");
    EXPECT_STREQ(listener.requests[0].getQuery(), "?x=1");
}

TEST_F(ServerFixture, MalformedHostIsAnsweredBadRequestAndNeverDispatched) {
    startServer();
    // A Host value containing a slash gets 400 and never reaches the listener.
    const std::string answer = roundTrip(port, "GET /x?a=1 HTTP/1.0\r\nHost: evil/x:80\r\n\r\n");
    EXPECT_EQ(answer.rfind("HTTP/1.0 400 Bad Request\r\n", 0), 0u) << answer;
    std::lock_guard<std::mutex> lock(listener.mutex);
    EXPECT_TRUE(listener.requests.empty());
}

TEST_F(ServerFixture, WorkerWhoseThreadCannotStartTakesTheBusyPath) {
    startServer(2, 1000);
    std::atomic<int> attempts{0};
    // A starter that returns false stands for a thread that cannot start; each such connection is
    // then closed like one over the limit.
    server->setThreadStarter([&](UniThread&) {
        ++attempts;
        return false;
    });
    // Warm up whatever the first connection allocates before counting.
    EXPECT_EQ(roundTrip(port, "GET /x HTTP/1.0\r\n\r\n"), "");
    ASSERT_TRUE(waitFor([&] { return listener.busy == 1; }));
    // Capturing starts before the count, so its own descriptors are part of "before"; the check
    // afterwards also requires that nothing was printed.
    testing::internal::CaptureStdout();  // opens descriptors of its own
    const int before = fd_test::openDescriptors();
    for (int i = 0; i < 3; ++i) {
        // Closed without a byte, as when every worker is busy.
        EXPECT_EQ(roundTrip(port, "GET /x HTTP/1.0\r\n\r\n"), "");
    }
    EXPECT_TRUE(waitFor([&] { return listener.busy == 4; }));
    // The warm-up connection may still be closing when counted: fewer is fine, more is a leak.
    EXPECT_TRUE(waitFor([&] { return fd_test::openDescriptors() <= before; })) << fd_test::openDescriptors();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    // Four attempts: the warm-up connection plus three.
    EXPECT_EQ(attempts, 4);
    // Failed starts leave no worker behind and never reach the listener.
    EXPECT_EQ(server->getWorkerCount(), 0);
    EXPECT_EQ(listener.requestCount(), 0u);

    // Failed starts did not use up the limit of two.
    server->setThreadStarter(nullptr);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(roundTrip(port, "GET /y HTTP/1.0\r\n\r\n"), okAnswer("res=OK\r\n"));
    // Once the default starter is restored, requests are answered again, so failed starts did not
    // use up worker slots.
    EXPECT_GE(server->getWorkerCount(), 1);
}

TEST_F(ServerFixture, ClientClosingBeforeTheHeadEndsIsReported) {
    startServer();
    int fd = tls_test::connectLoopback(port);
    sendText(fd, "GET /status HTTP/1.0\r\n");
    ::close(fd);
    ASSERT_TRUE(waitFor([&] { return !listener.finishedCodes().empty(); }));
    // A client that closes before the blank line ends the worker with code -2.
    EXPECT_EQ(listener.finishedCodes()[0], std::make_pair(-2, 0));
    EXPECT_EQ(listener.requestCount(), 0u);
}

TEST_F(ServerFixture, AnswerToAVanishedClientIsAWriteFailure) {
    startServer();
    std::atomic<bool> gone{false};
    listener.onRequest = [&] {
        while (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        // Let the reset arrive before the answer goes out.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    };
    int fd = tls_test::connectLoopback(port);
    sendText(fd, "GET /status HTTP/1.0\r\n\r\n");
    ASSERT_TRUE(waitFor([&] { return listener.requestCount() == 1; }));
    // SO_LINGER with a zero time-out makes close() send a reset instead of a normal close, so the
    // server's later write fails and the worker reports -3.
    linger reset{1, 0};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    ::close(fd);
    gone = true;
    ASSERT_TRUE(waitFor([&] { return !listener.finishedCodes().empty(); }));
    EXPECT_EQ(listener.finishedCodes()[0], std::make_pair(-3, 0));
}

TEST_F(ServerFixture, OversizedHeadIsCutOff) {
    startServer();
    int fd = tls_test::connectLoopback(port);
    // 9000 filler bytes with no closing blank line go past the head limit; the server closes
    // without answering and reports -2.
    std::string head = "GET /status HTTP/1.0\r\nX-Fill: " + std::string(9000, 'a');
    send(fd, head.data(), head.size(), MSG_NOSIGNAL);
    EXPECT_EQ(readAll(fd, 3000), "");
    ::close(fd);
    ASSERT_TRUE(waitFor([&] { return !listener.finishedCodes().empty(); }));
    EXPECT_EQ(listener.finishedCodes()[0].first, -2);
    EXPECT_EQ(listener.requestCount(), 0u);
}

TEST_F(ServerFixture, SlowClientsCannotHoldTheWorkers) {
    // The engine's shape: 20 workers, 1 s read time-out.
    startServer(20, 1000);
    std::atomic<bool> stop{false};
    std::vector<int> slow;
    // Twenty idle connections take all twenty workers before any byte is sent.
    for (int i = 0; i < 20; ++i) slow.push_back(tls_test::connectLoopback(port));
    ASSERT_TRUE(waitFor([&] { return server->getWorkerCount() == 20; }));
    // One byte every 100 ms restarts no time-out: the head has 1 s in all.
    std::thread trickle([&] {
        while (!stop) {
            for (int fd : slow) send(fd, "G", 1, MSG_NOSIGNAL);
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    });
    auto t0 = Clock::now();
    // All twenty must end within 6 s; the bounds below put the cut near the 1 s head limit,
    // measured from when the trickle starts.
    ASSERT_TRUE(waitFor([&] { return listener.finishedCodes().size() == 20; }, 6000));
    auto held = Clock::now() - t0;
    EXPECT_GT(held, std::chrono::milliseconds(800));
    EXPECT_LT(held, std::chrono::milliseconds(3000));
    for (auto& f : listener.finishedCodes()) EXPECT_EQ(f.first, -2);
    // Once the slow connections are cut, a normal request is served again.
    EXPECT_EQ(roundTrip(port, "GET /after HTTP/1.0\r\n\r\n"), okAnswer("res=OK\r\n"));
    stop = true;
    trickle.join();
    for (int fd : slow) ::close(fd);
}

TEST_F(ServerFixture, UpgradeRefusedByDefaultClosesWithoutAnswer) {
    startServer();
    std::string answer = roundTrip(port,
                                  "GET /chat HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: WebSocket\r\n"
                                  "Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n");
    // A WebSocket upgrade request is closed without any bytes and never reaches the listener.
    EXPECT_EQ(answer, "");
    EXPECT_EQ(listener.requestCount(), 0u);
}

TEST_F(ServerFixture, RequestBodyIsIgnoredAndTheAnswerArrives) {
    startServer();
    std::string body(20000, 'b');
    std::string answer =
        roundTrip(port, "POST /x HTTP/1.0\r\nContent-Length: 20000\r\n\r\n" + body);
    EXPECT_EQ(answer, okAnswer("res=OK\r\n"));
    ASSERT_EQ(listener.requestCount(), 1u);
    EXPECT_STREQ(listener.requests[0].getPath(), "");
}

// ---------------------------------------------------------------- local API guard

struct GuardFixture : ServerFixture {
    void startGuarded() {
        // The guard is enabled before start(), with a token loaded from a file in the test's own
        // directory.
        token = HttpServer::loadAccessToken(dir.file("api.token").c_str());
        ASSERT_EQ(token.length(), 64);
        server = std::make_unique<HttpServer>(kLoopback, 0, 4, 1000, 1);
        server->setListener(&listener);
        ASSERT_TRUE(server->enableLocalGuard(token));
        ASSERT_TRUE(server->start());
        port = server->getPort();
    }
    std::string request(const std::string& extra, const std::string& host = "") {
        // The default Host names the server's own loopback address and port; extra headers must
        // end in "\r\n" because the blank line follows them.
        std::string h = host.empty() ? "127.0.0.1:" + std::to_string(port) : host;
        return roundTrip(port, "GET /status?cmd=listCalls HTTP/1.0\r\nHost: " + h + "\r\n" + extra + "\r\n");
    }
    std::string bearer() const { return "Authorization: Bearer " + std::string(token.c_str()) + "\r\n"; }

    tls_test::TempDir dir;
    UniStr token;
};

std::string refusal(int status, const std::string& text) {
    // Refusals carry the status number in the body as well as in the status line; any status other
    // than 401 is formatted as 403.
    std::string body = "res=ERR\r\nerrorDescription=" + text + "\r\nerrorNumber=" + std::to_string(status) + "\r\n";
    std::string line = status == 401 ? "HTTP/1.0 401 Unauthorized\r\n" : "HTTP/1.0 403 Forbidden\r\n";
    return line + "Content-Type: text/plain;charset=ISO-8859-1\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\n\r\n" + body;
}

TEST_F(GuardFixture, TokenFileIsPrivateAndStable) {
    std::string path = dir.file("api.token");
    UniStr first = HttpServer::loadAccessToken(path.c_str());
    ASSERT_EQ(first.length(), 64);
    struct stat st{};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // The token file is created readable and writable by its owner only, and loading it again
    // returns the same token.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(HttpServer::loadAccessToken(path.c_str()), first);
    // A damaged file gets a fresh token.
    tls_test::writeFile(path, "short\n");
    // A file without a valid token is replaced with a new, different one.
    UniStr fresh = HttpServer::loadAccessToken(path.c_str());
    EXPECT_EQ(fresh.length(), 64);
    EXPECT_NE(fresh, first);
    HttpServer server(kLoopback, 0, 1, 1000, 1);
    // A token that is too short is rejected.
    EXPECT_FALSE(server.enableLocalGuard(UniStr("tooshort")));
}

TEST_F(GuardFixture, RequestsWithoutTheTokenAreRefused) {
    startGuarded();
    EXPECT_EQ(request(""), refusal(401, "Access token missing or wrong"));
    // A wrong Bearer token, the Basic scheme, and a repeated Authorization header are all refused
    // with 401.
    EXPECT_EQ(request("Authorization: Bearer " + std::string(64, '0') + "\r\n"),
              refusal(401, "Access token missing or wrong"));
    EXPECT_EQ(request("Authorization: Basic " + std::string(token.c_str()) + "\r\n"),
              refusal(401, "Access token missing or wrong"));
    EXPECT_EQ(request(bearer() + bearer()), refusal(401, "Access token missing or wrong"));
    // An upgrade is no way around the token either.
    EXPECT_EQ(request("Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: " + std::string(16, 'k') +
                      "\r\n"),
              refusal(401, "Access token missing or wrong"));
    // None of the refused requests reaches the listener.
    EXPECT_EQ(listener.requestCount(), 0u);
}

TEST_F(GuardFixture, ForeignHostsAndWebPagesAreRefused) {
    startGuarded();
    std::string p = std::to_string(port);
    // A page that rebound its name to 127.0.0.1, another port, no Host.
    EXPECT_EQ(request(bearer(), "attacker.example:" + p), refusal(403, "Host not allowed"));
    EXPECT_EQ(request(bearer(), "127.0.0.1:" + std::to_string(port + 1)), refusal(403, "Host not allowed"));
    EXPECT_EQ(request(bearer(), "127.0.0.1"), refusal(403, "Host not allowed"));
    EXPECT_EQ(roundTrip(port, "GET /status HTTP/1.0\r\n" + bearer() + "\r\n"), refusal(403, "Host not allowed"));
    EXPECT_EQ(request(bearer() + "Host: 127.0.0.1:" + p + "\r\n"), refusal(403, "Host not allowed"));
    // Any Origin header, including "null" in lowercase, is refused as coming from a web page.
    EXPECT_EQ(request(bearer() + "Origin: http://attacker.example\r\n"),
              refusal(403, "Requests from web pages are not allowed"));
    EXPECT_EQ(request(bearer() + "origin: null\r\n"), refusal(403, "Requests from web pages are not allowed"));
    EXPECT_EQ(listener.requestCount(), 0u);
}

TEST_F(GuardFixture, RequestWithTheTokenIsAccepted) {
    startGuarded();
    EXPECT_EQ(request(bearer()), okAnswer("res=OK\r\n"));
    // "localhost" with the right port is accepted as well as 127.0.0.1.
    EXPECT_EQ(request(bearer(), "localhost:" + std::to_string(port)), okAnswer("res=OK\r\n"));

    tls_test::TempDir out;
    std::string url = "http://127.0.0.1:" + std::to_string(port) + "/status?cmd=listCalls";
    int code = -1;
    std::string log = tls_test::runCommand(
        {"curl", "-sv", "-i", "--max-time", "5", "-o", out.file("a"), "-H",
         "Authorization: Bearer " + std::string(token.c_str()), url},
        &code);
    ASSERT_EQ(code, 0) << log;
    EXPECT_EQ(tls_test::readFile(out.file("a")), okAnswer("res=OK\r\n"));
    code = -1;
    // curl still exits with 0 on a 401, since it fails on HTTP errors only when asked to with -f.
    log = tls_test::runCommand({"curl", "-sv", "-i", "--max-time", "5", "-o", out.file("b"), url}, &code);
    ASSERT_EQ(code, 0) << log;
    EXPECT_EQ(tls_test::readFile(out.file("b")), refusal(401, "Access token missing or wrong"));
    // Three requests reached the listener: the two raw ones and curl's with the token; the refused
    // request was never dispatched.
    ASSERT_EQ(listener.requestCount(), 3u);
    EXPECT_STREQ(listener.requests[0].getParameter("cmd").c_str(), "listCalls");
}

TEST_F(GuardFixture, GuardedServerBindsOnlyToLoopback) {
    token = HttpServer::loadAccessToken(dir.file("api.token").c_str());
    HttpServer wide(0, 0, 1, 1000, 1);
    // A server bound to every interface refuses the guard.
    EXPECT_FALSE(wide.enableLocalGuard(token));
    EXPECT_FALSE(wide.isGuarded());
    HttpServer other(0x7F000002, 0, 1, 1000, 1);
    // Any 127.x address is accepted for the guard, not only 127.0.0.1.
    EXPECT_TRUE(other.enableLocalGuard(token));
    EXPECT_TRUE(other.isGuarded());
    // An empty token returns true and turns the guard off.
    EXPECT_TRUE(other.enableLocalGuard(UniStr("")));
    EXPECT_FALSE(other.isGuarded());
}

}  // namespace
