/*
 * Exercises the socket wrappers over the loopback interface. UDP and TCP sockets are checked for
 * their fresh defaults, blocking flag, port-range binding and stream mode. A TCP server fixture
 * then accepts clients into a listener that keeps them, so the tests can exchange data through the
 * reader and writer streams, half-close, fail or time out on connect, and accept under descriptor
 * pressure. Helpers count named threads through /proc/self/task to see the listening thread start
 * and end, and reserve blocks of consecutive ports. The listener holds its own reference to every
 * accepted client until it is destroyed.
 */
#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/core/UniRef.h"
#include "base/tests/support/TestPorts.h"
#include "base/tests/support/Wait.h"
#include "net/sockets/DSocketTCPClient.h"
#include "net/sockets/DSocketTCPServer.h"
#include "net/sockets/DSocketUDP.h"
#include "net/sockets/ReaderDSocket.h"
#include "net/sockets/WriterDSocket.h"

namespace {

constexpr uint32_t kLoopback = 0x7F000001u;

using Clock = std::chrono::steady_clock;

// Keeps every accepted client (with its own reference) until asked.
class CollectingListener : public DSocketConnectionListener {
public:
    // Drops the references taken in onConnectionAccepted, so accepted clients stay alive until the
    // listener itself goes.
    ~CollectingListener() override {
        for (auto* c : m_clients) c->release();
    }
    void onConnectionAccepted(DSocketTCPServer*, DSocketTCPClient* client) override {
        // Takes a reference of its own for the stored pointer, then stores it and notifies under
        // the lock so waitClient's size check sees the new entry.
        client->addRef();
        std::lock_guard<std::mutex> g(m_mutex);
        m_clients.push_back(client);
        m_cv.notify_all();
    }
    void onListenStarted(DSocketTCPServer*) override { ++started; }
    void onListenStopped(DSocketTCPServer*) override { ++stopped; }

    // The n-th accepted client (borrowed), waiting up to 3 s for it.
    DSocketTCPClient* waitClient(size_t n) {
        std::unique_lock<std::mutex> g(m_mutex);
        // The predicate form survives spurious wakeups and gives up after 3 s; the size is checked
        // again so a time-out yields null instead of an out-of-range index.
        m_cv.wait_for(g, std::chrono::seconds(3), [&] { return m_clients.size() > n; });
        return m_clients.size() > n ? m_clients[n] : nullptr;
    }

    // Atomic because the listen callbacks may run on the server's thread while the test reads the
    // counts.
    std::atomic<int> started{0};
    std::atomic<int> stopped{0};

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::vector<DSocketTCPClient*> m_clients;
};

// A listening server on 127.0.0.1 with an ephemeral port.
struct ServerFixture {
    UniRef<DSocketTCPServer> server{new DSocketTCPServer()};
    CollectingListener listener;
    int port = 0;

    // Binding port 0 lets the system choose a free port, read back through getLocalPort;
    // withThread false leaves accepting to explicit accept calls.
    explicit ServerFixture(bool withThread = true, int backlog = 16) {
        server->setReuseAddress(true);
        EXPECT_TRUE(server->bind(kLoopback, 0));
        port = server->getLocalPort();
        EXPECT_TRUE(server->listen(&listener, backlog, withThread));
    }
    // Stops the server in the body, which runs before the members are destroyed, so the listener
    // declared after the server is still alive when listening ends.
    ~ServerFixture() { server->stop(); }
};

// Counts the threads whose comm name matches, skipping the dot entries; returns -1 when the task
// directory cannot be opened.
int countThreadsNamedNow(const char* name) {
    int count = 0;
    DIR* d = opendir("/proc/self/task");
    if (!d) return -1;
    while (dirent* e = readdir(d)) {
        if (e->d_name[0] == '.') continue;
        std::ifstream f(std::string("/proc/self/task/") + e->d_name + "/comm");
        std::string comm;
        std::getline(f, comm);
        if (comm == name) ++count;
    }
    closedir(d);
    return count;
}

// Waits up to 1 s for the count to reach expect (a new thread names itself,
// an ended one leaves the task list).
int countThreadsNamed(const char* name, int expect) {
    // Polls every 10 ms for at most 100 rounds, about 1 s, and returns the last count for the
    // caller to compare with expect.
    int n = countThreadsNamedNow(name);
    for (int i = 0; i < 100 && n != expect; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        n = countThreadsNamedNow(name);
    }
    return n;
}

// `count` consecutive free ports, no other test program's.
int freePortBlock(int count) {
    // reservePorts gives the first of count ports or a value not above 0, and any failure is
    // folded into -1.
    const int first = vorlix_test::reservePorts(count);
    return first > 0 ? first : -1;
}

}  // namespace

TEST(DSocket, FreshSocketsHaveTheirTypeAndDefaults) {
    UniRef<DSocketUDP> udp(new DSocketUDP());
    EXPECT_EQ(udp->getTypeCode(), DSOCKET_TYPE_UDP);
    EXPECT_EQ(udp->getLastError(), 0);
    EXPECT_TRUE(udp->isBlocking());
    EXPECT_FALSE(udp->isBound());
    // An unbound UDP socket reports the any address as its host name.
    EXPECT_STREQ(udp->getHostName().c_str(), "0.0.0.0");
    EXPECT_EQ(udp->getProtocol(), IPPROTO_UDP);
    EXPECT_GE(udp->getDescriptor(), 0);

    UniRef<DSocketTCPClient> tcp(new DSocketTCPClient());
    EXPECT_EQ(tcp->getTypeCode(), DSOCKET_TYPE_TCP_CLIENT);
    EXPECT_FALSE(tcp->canRead());
    EXPECT_FALSE(tcp->canWrite());
    EXPECT_EQ(tcp->getReader(), nullptr);
    // A fresh TCP client is not connected, so it can neither read nor write, and asking for a
    // reader sets ERR_CANT_READ_WRITE.
    EXPECT_EQ(tcp->getLastError(), DSocket::ERR_CANT_READ_WRITE);

    // Both descriptors carry the 10 s time-outs from opening.
    timeval tv{};
    socklen_t len = sizeof(tv);
    // Only tv_sec is checked; the time-outs are already present before any connect.
    getsockopt(tcp->getDescriptor(), SOL_SOCKET, SO_RCVTIMEO, &tv, &len);
    EXPECT_EQ(tv.tv_sec, 10);
    int nodelay = 0;
    len = sizeof(nodelay);
    getsockopt(tcp->getDescriptor(), IPPROTO_TCP, 1 /* TCP_NODELAY */, &nodelay, &len);
    EXPECT_NE(nodelay, 0);
}

TEST(DSocket, BlockingFlagFollowsTheDescriptor) {
    UniRef<DSocketUDP> s(new DSocketUDP());
    ASSERT_TRUE(s->setBlocking(false));
    EXPECT_FALSE(s->isBlocking());
    EXPECT_TRUE(fcntl(s->getDescriptor(), F_GETFL) & O_NONBLOCK);
    ASSERT_TRUE(s->setBlocking(true));
    EXPECT_FALSE(fcntl(s->getDescriptor(), F_GETFL) & O_NONBLOCK);
    s->close();
    EXPECT_EQ(s->getDescriptor(), -1);
    // The closed socket's descriptor is -1, so the change fails and the cached flag keeps its last
    // value.
    EXPECT_FALSE(s->setBlocking(false));
    EXPECT_TRUE(s->isBlocking());  // unchanged when the call fails
}

TEST(DSocket, BindInRangeOrder) {
    int low = freePortBlock(10);
    ASSERT_GT(low, 0);
    // Occupy low+3, low+5, low+7: the socket must end up on low+9, then on
    // low+1 once low+9 is taken too (start 3, step 2 tries 3,5,7,9,1).
    std::vector<UniRef<DSocketUDP>> blockers;
    for (int off : {3, 5, 7}) {
        blockers.emplace_back(new DSocketUDP());
        ASSERT_TRUE(blockers.back()->bind(kLoopback, low + off));
    }
    UniRef<DSocketUDP> a(new DSocketUDP());
    ASSERT_TRUE(a->bindInRange(kLoopback, low, low + 9, 2, 3));
    EXPECT_EQ(a->getLocalPort(), low + 9);
    UniRef<DSocketUDP> b(new DSocketUDP());
    ASSERT_TRUE(b->bindInRange(kLoopback, low, low + 9, 2, 3));
    EXPECT_EQ(b->getLocalPort(), low + 1);
    // Nothing left on the odd offsets: false, and the failed bind is -4.
    UniRef<DSocketUDP> c(new DSocketUDP());
    // The five odd offsets are all taken by now, so no further port is tried.
    EXPECT_FALSE(c->bindInRange(kLoopback, low, low + 9, 2, 3));
    EXPECT_EQ(c->getLastError(), DSocket::ERR_BIND);

    // An odd-sized range never tries its last port.
    int odd = freePortBlock(3);
    ASSERT_GT(odd, 0);
    UniRef<DSocketUDP> e0(new DSocketUDP()), e1(new DSocketUDP()), d(new DSocketUDP());
    ASSERT_TRUE(e0->bind(kLoopback, odd));
    ASSERT_TRUE(e1->bind(kLoopback, odd + 1));
    EXPECT_FALSE(d->bindInRange(kLoopback, odd, odd + 2, 1, 0));  // odd+2 is free but never tried
    // Equal low and high leave no port to try, so the call fails without binding.
    EXPECT_FALSE(d->bindInRange(kLoopback, odd, odd, 1, 0));      // width 0
}

TEST(DSocket, EnsureBoundUsesStoredAddress) {
    UniRef<DSocketUDP> s(new DSocketUDP());
    EXPECT_TRUE(s->ensureBound());  // 0.0.0.0:0
    EXPECT_TRUE(s->isBound());
    EXPECT_EQ(s->getLastError(), 0);
    EXPECT_GT(s->getLocalPort(), 0);
    UniRef<DSocketUDP> t(new DSocketUDP());
    // s holds this port on the any address, so the loopback bind is refused; ensureBound then
    // binds to the stored address and fails the same way.
    EXPECT_FALSE(t->bind(kLoopback, s->getLocalPort()));
    EXPECT_FALSE(t->ensureBound());
    EXPECT_EQ(t->getLastError(), DSocket::ERR_NOT_BOUND);
}

TEST(DSocket, StreamModeUdpReopensAsTcp) {
    UniRef<DSocketUDP> s(new DSocketUDP());
    s->setStreamMode();
    EXPECT_TRUE(s->isStreamMode());
    int type = 0;
    socklen_t len = sizeof(type);
    getsockopt(s->getDescriptor(), SOL_SOCKET, SO_TYPE, &type, &len);
    EXPECT_EQ(type, SOCK_DGRAM);  // takes effect at the next open
    s->close();
    // reopen creates a new descriptor, now of the stream type chosen earlier.
    ASSERT_TRUE(s->reopen());
    getsockopt(s->getDescriptor(), SOL_SOCKET, SO_TYPE, &type, &len);
    EXPECT_EQ(type, SOCK_STREAM);
}

TEST(DSocketTCP, ConnectAcceptExchangeAndDisconnect) {
    ServerFixture f;
    UniRef<DSocketTCPClient> c(new DSocketTCPClient());
    // The last argument is a time-out in milliseconds; the socket is still blocking after a
    // connect that used one.
    ASSERT_TRUE(c->connect("127.0.0.1", f.port, 2000));
    EXPECT_TRUE(c->isConnected());
    EXPECT_TRUE(c->isBlocking());
    EXPECT_EQ(c->getRemoteIP(), kLoopback);
    EXPECT_EQ(c->getRemotePort(), f.port);
    EXPECT_STREQ(c->getHostName().c_str(), "127.0.0.1");

    // The listener's first client is the server side of this connection, so its remote port is the
    // client's local port.
    DSocketTCPClient* peer = f.listener.waitClient(0);
    ASSERT_NE(peer, nullptr);
    EXPECT_TRUE(peer->isConnected());
    EXPECT_EQ(peer->getLocalPort(), f.port);
    EXPECT_EQ(peer->getRemoteIP(), kLoopback);
    EXPECT_EQ(peer->getRemotePort(), c->getLocalPort());
    char expect[80];
    std::snprintf(expect, sizeof(expect), "local[127.0.0.1:%d], remote[127.0.0.1:%d]", f.port, c->getLocalPort());
    EXPECT_STREQ(peer->toString().c_str(), expect);

    UniRef<WriterDSocket> w(c->getWriter());
    UniRef<ReaderDSocket> r(peer->getReader());
    ASSERT_TRUE(w && r);
    EXPECT_EQ(w->getKind(), Writer::KIND_SOCKET);
    EXPECT_EQ(w->write("hello", 5), 5);
    char buf[16] = {};
    EXPECT_EQ(r->read(buf, sizeof(buf)), 5);
    EXPECT_STREQ(buf, "hello");
    // The same stream object each time, with a reference per call.
    UniRef<ReaderDSocket> r2(peer->getReader());
    EXPECT_EQ(r.get(), r2.get());

    // Already connected: -7, connection untouched.
    EXPECT_FALSE(c->connect("127.0.0.1", f.port, 2000));
    EXPECT_EQ(c->getLastError(), DSocket::ERR_ALREADY_CONNECTED);
    EXPECT_EQ(w->write("x", 1), 1);
    EXPECT_EQ(r->read(buf, sizeof(buf)), 1);

    EXPECT_TRUE(c->disconnect());
    EXPECT_FALSE(c->isConnected());
    EXPECT_EQ(c->getDescriptor(), -1);
    EXPECT_TRUE(c->disconnect());  // not connected: nothing to do
    // After disconnect the writer answers INVALID_PARAMS and the reader END_OF_FILE, which is also
    // kept as its last error, so streams held past the connection still answer.
    EXPECT_EQ(w->write("x", 1), AbstractByteStream::INVALID_PARAMS);
    EXPECT_EQ(r->read(buf, sizeof(buf)), AbstractByteStream::END_OF_FILE);
    EXPECT_EQ(r->getLastError(), AbstractByteStream::END_OF_FILE);

    // Reconnect after reopen.
    ASSERT_TRUE(c->reopen());
    // A 0 time-out still connects on loopback; the new peer is the listener's second entry, index
    // 1.
    EXPECT_TRUE(c->connect("127.0.0.1", f.port, 0));
    EXPECT_NE(f.listener.waitClient(1), nullptr);
}

TEST(DSocketTCP, HalfClose) {
    ServerFixture f;
    UniRef<DSocketTCPClient> c(new DSocketTCPClient());
    ASSERT_TRUE(c->connect("127.0.0.1", f.port, 2000));
    DSocketTCPClient* peer = f.listener.waitClient(0);
    ASSERT_NE(peer, nullptr);

    // With the read side shut the client hands out no reader and sets ERR_CANT_READ_WRITE, yet its
    // writer is still available.
    ASSERT_TRUE(c->shutdownRead());
    EXPECT_FALSE(c->isReadOpen());
    EXPECT_EQ(c->getReader(), nullptr);
    EXPECT_EQ(c->getLastError(), DSocket::ERR_CANT_READ_WRITE);
    UniRef<WriterDSocket> w(c->getWriter());
    ASSERT_TRUE(w);

    ASSERT_TRUE(c->shutdownWrite());
    EXPECT_FALSE(c->isWriteOpen());
    EXPECT_EQ(w->write("x", 1), AbstractByteStream::INVALID_PARAMS);
    EXPECT_EQ(w->getLastError(), AbstractByteStream::INVALID_PARAMS);
    UniRef<ReaderDSocket> r(peer->getReader());
    char b;
    // Shutting the client's write side ends the stream for the peer, whose read returns
    // END_OF_FILE.
    EXPECT_EQ(r->read(&b, 1), AbstractByteStream::END_OF_FILE);
}

TEST(DSocketTCP, ConnectFailures) {
    // Refused: a port with nobody listening.
    int port;
    {
        // A bound server that never listens gives a port nobody accepts on, so connects to it are
        // refused.
        UniRef<DSocketTCPServer> tmp(new DSocketTCPServer());
        ASSERT_TRUE(tmp->bind(kLoopback, 0));
        port = tmp->getLocalPort();
    }
    // With and without a time-out, a refused connect leaves the socket blocking and its descriptor
    // without O_NONBLOCK.
    for (int timeout : {0, 1000}) {
        UniRef<DSocketTCPClient> c(new DSocketTCPClient());
        EXPECT_FALSE(c->connect("127.0.0.1", port, timeout));
        EXPECT_EQ(c->getLastError(), DSocket::ERR_CONNECT);
        EXPECT_FALSE(c->isConnected());
        EXPECT_TRUE(c->isBlocking());
        EXPECT_FALSE(fcntl(c->getDescriptor(), F_GETFL) & O_NONBLOCK);
    }
    // A host that does not resolve (refused locally, no query leaves).
    UniRef<DSocketTCPClient> c(new DSocketTCPClient());
    EXPECT_FALSE(c->connect("", port, 100));
    EXPECT_EQ(c->getLastError(), DSocket::ERR_RESOLVE);
    EXPECT_FALSE(c->connect(nullptr, port, 100));
    EXPECT_EQ(c->getLastError(), DSocket::ERR_RESOLVE);
    // After the failed resolves the host name is left empty.
    EXPECT_STREQ(c->getHostName().c_str(), "");
    // No descriptor.
    c->close();
    // A closed socket fails as ERR_CONNECT, not as a resolve error.
    EXPECT_FALSE(c->connect("127.0.0.1", port, 100));
    EXPECT_EQ(c->getLastError(), DSocket::ERR_CONNECT);
}

TEST(DSocketTCP, ConnectTimesOutOnFullBacklog) {
    // A listener that never accepts, with its queue filled: further SYNs are
    // dropped, so the connect can only time out.
    ServerFixture f(false, 0);
    std::vector<UniRef<DSocketTCPClient>> fillers;
    for (int i = 0; i < 3; ++i) {
        fillers.emplace_back(new DSocketTCPClient());
        // The fillers connect non-blocking so filling the queue does not stall the test; their
        // results are ignored.
        fillers.back()->setBlocking(false);
        fillers.back()->connect("127.0.0.1", f.port, 200);
    }
    for (bool blocking : {true, false}) {
        UniRef<DSocketTCPClient> c(new DSocketTCPClient());
        ASSERT_TRUE(c->setBlocking(blocking));
        auto t0 = Clock::now();
        EXPECT_FALSE(c->connect("127.0.0.1", f.port, 300));
        // The elapsed time must come near the 300 ms time-out: at least 250 ms allows for clock
        // granularity, and under 3000 ms shows the time-out ended the wait.
        long ms = msSince(t0);
        EXPECT_EQ(c->getLastError(), DSocket::ERR_CONNECT);
        EXPECT_GE(ms, 250);
        EXPECT_LT(ms, 3000);
        // Both modes come back as they were set before the call.
        EXPECT_EQ(c->isBlocking(), blocking);
        EXPECT_EQ((fcntl(c->getDescriptor(), F_GETFL) & O_NONBLOCK) == 0, blocking);
    }
}

TEST(DSocketTCP, ListenTwiceAndStopWithoutSecondThread) {
    const char* name = "DSocketTCP list";  // the 15 characters the kernel keeps
    // The count is taken before the fixture, so only this server's thread is measured.
    int before = countThreadsNamedNow(name);
    {
        ServerFixture f;
        EXPECT_EQ(f.listener.started, 1);
        CollectingListener other;
        // A second listen fails, with a listener or with null, and the thread count below stays
        // one above the starting count.
        EXPECT_FALSE(f.server->listen(&other, 5, true));
        EXPECT_EQ(f.server->getLastError(), DSocket::ERR_ALREADY_LISTENING);
        EXPECT_FALSE(f.server->listen(nullptr, 5, true));
        EXPECT_EQ(countThreadsNamed(name, before + 1), before + 1);
        // stop reports onListenStopped once, ends the thread and closes the descriptor.
        f.server->stop();
        EXPECT_EQ(f.listener.stopped, 1);
        // The stopped thread may linger a moment in the task list while it exits.
        EXPECT_EQ(countThreadsNamed(name, before), before);
        EXPECT_EQ(f.server->getDescriptor(), -1);
    }
    // A server whose system listen fails: -14.
    UniRef<DSocketTCPServer> s(new DSocketTCPServer());
    // Closing first leaves listen without a descriptor, so the system call fails and reports
    // ERR_LISTEN.
    s->close();
    CollectingListener l;
    EXPECT_FALSE(s->listen(&l, 5, false));
    EXPECT_EQ(s->getLastError(), DSocket::ERR_LISTEN);
}

TEST(DSocketTCP, AcceptWithoutThread) {
    ServerFixture f(false);
    // With no thread, accept waits at most the given 50 ms and returns false when nobody connects.
    EXPECT_FALSE(f.server->accept(50));  // nobody there: time-out
    // By name this time (the hosts file answers, no query leaves).
    UniRef<DSocketTCPClient> c(new DSocketTCPClient());
    ASSERT_TRUE(c->connect("localhost", f.port, 1000));
    EXPECT_STREQ(c->getHostName().c_str(), "localhost");
    EXPECT_EQ(c->getRemoteIP() >> 24, 127u);
    uint32_t local = 0;
    EXPECT_TRUE(c->getLocalIP(&local));
    EXPECT_EQ(local >> 24, 127u);
    // This call accepts the pending connection and hands it to the listener, as the thread would.
    EXPECT_TRUE(f.server->accept(1000));
    EXPECT_NE(f.listener.waitClient(0), nullptr);
}

TEST(DSocketTCP, AcceptOutOfDescriptorsWaitsInsteadOfSpinning) {
    ServerFixture f(false);
    UniRef<DSocketTCPClient> c(new DSocketTCPClient());
    ASSERT_TRUE(c->connect("127.0.0.1", f.port, 1000));  // now pending in the backlog

    // No descriptor left: the lowest free number is the limit itself.
    rlimit saved{};
    getrlimit(RLIMIT_NOFILE, &saved);
    // Opening and closing a file reveals the lowest free descriptor number; making it the soft
    // limit leaves no room for the accepted socket.
    int next = open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(next, 0);
    close(next);
    rlimit tight = saved;
    tight.rlim_cur = rlim_t(next);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
    const auto start = Clock::now();
    // accept must fail only after its 200 ms; the limit is restored right after so the test can
    // open descriptors again.
    const bool accepted = f.server->accept(200);
    const auto waited = Clock::now() - start;
    setrlimit(RLIMIT_NOFILE, &saved);

    EXPECT_FALSE(accepted);
    EXPECT_GE(waited, std::chrono::milliseconds(150));  // the listener thread would spin without it
    EXPECT_TRUE(f.server->accept(1000));                // the connection was kept for later
    EXPECT_NE(f.listener.waitClient(0), nullptr);
}

TEST(DSocketTCP, DescriptorsAbove1023) {
    rlimit rl{};
    getrlimit(RLIMIT_NOFILE, &rl);
    rlimit saved = rl;
    // Raises the soft limit to at most 2048 when it is below 1400, or skips the test when the hard
    // limit or setrlimit does not allow it.
    if (rl.rlim_cur < 1400) {
        rl.rlim_cur = std::min<rlim_t>(rl.rlim_max, 2048);
        if (rl.rlim_cur < 1400 || setrlimit(RLIMIT_NOFILE, &rl) != 0) GTEST_SKIP() << "cannot raise RLIMIT_NOFILE";
    }
    // Fill the table so that every new descriptor lands above 1100.
    std::vector<int> fillers;
    // Opens /dev/null until a descriptor of 1100 or more comes back, so every socket made
    // afterwards gets a number above 1023.
    for (;;) {
        int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        fillers.push_back(fd);
        if (fd >= 1100) break;
    }
    {
        ServerFixture f;
        ASSERT_GT(f.server->getDescriptor(), 1023);
        UniRef<DSocketTCPClient> c(new DSocketTCPClient());
        ASSERT_GT(c->getDescriptor(), 1023);
        ASSERT_TRUE(c->connect("127.0.0.1", f.port, 1000));
        DSocketTCPClient* peer = f.listener.waitClient(0);
        ASSERT_NE(peer, nullptr);
        EXPECT_GT(peer->getDescriptor(), 1023);

        UniRef<ReaderDSocket> r(c->getReader());
        // With nothing sent, a 100 ms read time-out returns SOCKET_TIMEOUT; the 3 bytes written
        // next are read back, so waiting works on high descriptors.
        r->setTimeout(100);
        char buf[8];
        EXPECT_EQ(r->read(buf, sizeof(buf)), AbstractByteStream::SOCKET_TIMEOUT);
        UniRef<WriterDSocket> pw(peer->getWriter());
        pw->setTimeout(1000);
        EXPECT_EQ(pw->write("abc", 3), 3);
        EXPECT_EQ(r->read(buf, sizeof(buf)), 3);
    }
    // Closes the fillers and restores the saved limit for the tests that follow.
    for (int fd : fillers) close(fd);
    setrlimit(RLIMIT_NOFILE, &saved);
}

TEST(DSocketTCP, ReleasedSocketLeavesItsStreamsHarmless) {
    ServerFixture f;
    // A raw pointer rather than a UniRef, so the release below drops the socket while the caller
    // still holds its two streams.
    DSocketTCPClient* c = new DSocketTCPClient();
    ASSERT_TRUE(c->connect("127.0.0.1", f.port, 1000));
    ReaderDSocket* r = c->getReader();
    WriterDSocket* w = c->getWriter();
    c->release();  // the socket goes; the caller still holds its streams
    char b;
    // The reader of the released socket returns SOCKET_CANT_READ and the writer INVALID_PARAMS.
    EXPECT_EQ(r->read(&b, 1), AbstractByteStream::SOCKET_CANT_READ);
    EXPECT_EQ(w->write("x", 1), AbstractByteStream::INVALID_PARAMS);
    // getReader and getWriter each handed out a reference, which is released here by hand.
    r->release();
    w->release();
}
