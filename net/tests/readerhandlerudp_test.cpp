/*
 * Exercises ReaderHandlerUDP, a pool of worker threads that read datagrams from registered
 * DSocketUDP sockets and pass them to a listener through onDatagram. Collector records every
 * delivery together with the name of the calling thread. Sender is a raw loopback socket that
 * sends to a target socket's local port. The tests cover references taken and returned by
 * addSocket and removeListener, how sockets are spread and rebalanced across workers, fairness
 * inside one worker, removal blocking while a callback runs, growth past FD_SETSIZE,
 * control-address fallback and background state. Each pool is made with new and ended with
 * release(), and each socket gets its last release() after the pool has let go.
 */
#include "net/sockets/ReaderHandlerUDP.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/tests/support/Inbox.h"
#include "base/tests/support/LogCapture.h"
#include "base/tests/support/Wait.h"
#include "net/sockets/AppStateProvider.h"
#include "net/sockets/DSocketUDP.h"

namespace {

using namespace std::chrono_literals;
// The loopback address in host byte order. It is passed through htonl for sockaddr and compared
// as-is with fromIp, which the tests expect in host order.
constexpr uint32_t kLoop = 0x7F000001;

// One recorded callback: the receiving socket, a copy of the payload, the sender's address and
// port, and the worker's thread name.
struct Delivery {
    DSocketUDP* socket;
    std::string data;
    uint32_t fromIp;
    int fromPort;
    std::string thread;
};

class Collector : public ReaderHandlerUDPListener, public Inbox<Delivery> {
public:
    // Copies the payload into a std::string so the record owns its bytes. Reads the calling
    // thread's name so tests can check that delivery happened on a worker.
    void onDatagram(DSocketUDP* socket, const uint8_t* data, int length, uint32_t fromIp, int fromPort) override {
        // A Linux thread name holds at most 15 characters plus the terminator, so 32 bytes is
        // enough.
        char name[32] = {};
        pthread_getname_np(pthread_self(), name, sizeof(name));
        // The gate runs before anything is recorded, so a test can hold the worker inside the
        // callback.
        if (gate) gate();
        add({socket, std::string(reinterpret_cast<const char*>(data), static_cast<size_t>(length)), fromIp, fromPort,
             name});
    }
    // Empty unless a test sets it. When set, it is called on the worker thread.
    std::function<void()> gate;
};

// Port 0 lets the system choose a free port. The caller holds the socket's first reference and
// must release it.
DSocketUDP* boundSocket() {
    auto* s = new DSocketUDP();
    EXPECT_TRUE(s->bind(kLoop, 0));
    return s;
}

// A plain sender on loopback.
class Sender {
public:
    // Binds to port 0 on loopback and reads back the chosen port, which tests use to pick out
    // datagrams from this sender.
    Sender() {
        fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(kLoop);
        ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
        socklen_t len = sizeof(a);
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
    }
    ~Sender() { ::close(fd); }
    void send(DSocketUDP* to, const std::string& text) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(kLoop);
        a.sin_port = htons(static_cast<uint16_t>(to->getLocalPort()));
        // A failed ASSERT here only returns from send, not from the calling test.
        ASSERT_EQ(::sendto(fd, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof(a)),
                  static_cast<ssize_t>(text.size()));
    }
    int fd;
    int port;
};

TEST(ReaderHandlerUDP, DeliversOnWorkerThreadWithSender) {
    auto* pool = new ReaderHandlerUDP(2);
    ASSERT_EQ(pool->getWorkerCount(), 2);
    EXPECT_GT(pool->getWorkerAt(0)->getControlPort(), 49151);
    Collector c;
    DSocketUDP* a = boundSocket();
    DSocketUDP* b = boundSocket();
    ASSERT_TRUE(pool->addSocket(a, &c));
    ASSERT_TRUE(pool->addSocket(b, &c));
    // One reference comes from creation and one from the pool.
    EXPECT_EQ(a->getRefCount(), 2);
    // addSocket switches the socket to non-blocking mode.
    EXPECT_FALSE(a->isBlocking());
    EXPECT_EQ(pool->getWorkerAt(0)->getCount() + pool->getWorkerAt(1)->getCount(), 2);

    Sender tx;
    tx.send(a, "hello");
    tx.send(b, std::string(1400, 'x'));
    // Other traffic on loopback may reach these ports, so only datagrams from this sender's port
    // are kept.
    auto ours = [&] {
        std::vector<Delivery> v;
        for (const auto& d : c.all())
            if (d.fromPort == tx.port) v.push_back(d);
        return v;
    };
    ASSERT_TRUE(waitFor([&] { return ours().size() == 2; }));
    for (const auto& d : ours()) {
        EXPECT_EQ(d.fromIp, kLoop);
        EXPECT_EQ(d.fromPort, tx.port);
        EXPECT_EQ(d.thread, "ReaderHandlerUD");  // the system shows 15 characters
        // The 1400-byte payload checks that a larger datagram arrives whole.
        EXPECT_EQ(d.data, d.socket == a ? "hello" : std::string(1400, 'x'));
    }
    // The return value is the number of sockets removed for this listener.
    EXPECT_EQ(pool->removeListener(&c), 2);
    // The worker may still be letting go of the reference it read with.
    EXPECT_TRUE(waitFor([&] { return a->getRefCount() == 1; }));
    pool->release();
    // With the pool's reference gone, each socket's release drops its last reference.
    a->release();
    b->release();
}

TEST(ReaderHandlerUDP, ZeroThreadsTakesDefaultWithWarning) {
    LogCapture log("raderudiravuv.ReaderHandlerUDP");
    auto* pool = new ReaderHandlerUDP(0);
    // An argument of 0 is replaced by the default of 64 workers.
    EXPECT_EQ(pool->getWorkerCount(), 64);
    EXPECT_TRUE(log.appender().contains("WARN |Wrong initialization of ReaderHandlerUDP, asked to initialize with 0 "
                                        "threads. Ignoring argument and use default 64"));
    EXPECT_TRUE(log.appender().contains(". Starting thread."));
    pool->release();
}

TEST(ReaderHandlerUDP, SameSocketTwiceKeepsOneWorkerAndOneReference) {
    auto* pool = new ReaderHandlerUDP(3);
    Collector first, second;
    DSocketUDP* s = boundSocket();
    ASSERT_TRUE(pool->addSocket(s, &first));
    // Adding the same socket again moves it to the new listener without a second reference or a
    // second worker.
    ASSERT_TRUE(pool->addSocket(s, &second));
    EXPECT_EQ(s->getRefCount(), 2);
    int holders = 0;
    for (int i = 0; i < 3; ++i) holders += pool->getWorkerAt(i)->contains(s) ? 1 : 0;
    EXPECT_EQ(holders, 1);
    Sender tx;
    tx.send(s, "to-second");
    ASSERT_TRUE(second.waitFor(1));
    EXPECT_EQ(first.count(), 0u);
    // first no longer owns any socket, so nothing is removed for it.
    EXPECT_EQ(pool->removeListener(&first), 0);
    EXPECT_EQ(pool->removeListener(&second), 1);
    EXPECT_TRUE(waitFor([&] { return s->getRefCount() == 1; }));
    pool->release();
    s->release();
}

TEST(ReaderHandlerUDP, BusySocketDoesNotStarveItsNeighbour) {
    // A single worker makes both sockets share one read loop.
    auto* pool = new ReaderHandlerUDP(1);
    Collector c;
    DSocketUDP* a = boundSocket();
    DSocketUDP* b = boundSocket();
    ASSERT_TRUE(pool->addSocket(a, &c));
    ASSERT_TRUE(pool->addSocket(b, &c));
    std::this_thread::sleep_for(50ms);  // let the worker take both into its set
    Sender tx;
    c.lock();  // hold deliveries until both queues are full
    for (int i = 0; i < 40; ++i) tx.send(a, "a");
    for (int i = 0; i < 40; ++i) tx.send(b, "b");
    std::this_thread::sleep_for(50ms);
    c.unlock();
    ASSERT_TRUE(c.waitFor(80));
    auto got = c.all();
    // The index of the first delivery from b, in the order they were recorded.
    size_t firstB = 0;
    while (firstB < got.size() && got[firstB].socket != b) ++firstB;
    // At most 16 per socket per pass: b is served within two passes.
    EXPECT_LE(firstB, 32u);
    pool->removeListener(&c);
    pool->release();
    a->release();
    b->release();
}

TEST(ReaderHandlerUDP, RemovalWaitsForDeliveryInProgress) {
    auto* pool = new ReaderHandlerUDP(1);
    // Made on the heap so it can be deleted right after removal.
    auto* c = new Collector();
    std::mutex gm;
    std::condition_variable gcv;
    bool inside = false, release = false;
    // Signals that the worker is inside onDatagram, then blocks it there until release is set.
    c->gate = [&] {
        std::unique_lock<std::mutex> g(gm);
        inside = true;
        gcv.notify_all();
        gcv.wait(g, [&] { return release; });
    };
    DSocketUDP* s = boundSocket();
    ASSERT_TRUE(pool->addSocket(s, c));
    Sender tx;
    tx.send(s, "one");
    // A second datagram can still be pending in the same pass when removal starts.
    tx.send(s, "two");
    {
        std::unique_lock<std::mutex> g(gm);
        ASSERT_TRUE(gcv.wait_for(g, 5s, [&] { return inside; }));
    }
    std::atomic<bool> removed{false};
    // Removal runs on another thread because it is expected to block while the callback is held.
    std::thread remover([&] {
        EXPECT_EQ(pool->removeListener(c), 1);
        removed = true;
    });
    std::this_thread::sleep_for(100ms);
    // After 100ms removal has still not returned, because the worker is held in the gate.
    EXPECT_FALSE(removed.load());  // still inside onDatagram
    {
        std::lock_guard<std::mutex> g(gm);
        release = true;
        gcv.notify_all();
    }
    remover.join();
    EXPECT_TRUE(removed.load());
    size_t n = c->count();
    EXPECT_GE(n, 1u);
    EXPECT_LE(n, 2u);  // the pass in progress may finish its queue
    delete c;          // nothing may touch it any more
    // This datagram arrives after the listener is gone and is read while the worker has no
    // listener for this socket.
    tx.send(s, "three");
    std::this_thread::sleep_for(50ms);
    pool->release();
    s->release();
}

// Each socket in socks[i] is tied to rx[i].
TEST(ReaderHandlerUDP, BalancingExamples) {
    LogCapture log("raderudiravuv.ReaderHandlerUDP");
    auto* pool = new ReaderHandlerUDP(2);
    ReaderHandlerUDPWorker* w0 = pool->getWorkerAt(0);
    ReaderHandlerUDPWorker* w1 = pool->getWorkerAt(1);
    std::vector<Collector> rx(12);
    std::vector<DSocketUDP*> socks;
    // Put 5 and 2 sockets in place by hand, each with the pool's reference.
    auto place = [&](ReaderHandlerUDPWorker* w) {
        DSocketUDP* s = boundSocket();
        // place does by hand what addSocket does: non-blocking mode, one extra reference,
        // registration with the worker and a wake-up.
        s->setBlocking(false);
        s->addRef();
        w->add(s, &rx[socks.size()]);
        w->wake();
        socks.push_back(s);
        return s;
    };
    for (int i = 0; i < 5; ++i) place(w0);
    for (int i = 0; i < 2; ++i) place(w1);
    DSocketUDP* fresh = boundSocket();
    // addSocket picks the worker holding fewer sockets, here w1 with 2 against w0 with 5.
    ASSERT_TRUE(pool->addSocket(fresh, &rx[7]));
    EXPECT_TRUE(w1->contains(fresh));
    socks.push_back(fresh);
    EXPECT_EQ(w0->getCount(), 5);
    EXPECT_EQ(w1->getCount(), 3);

    // 7 and 3; removing one of the first worker leaves 6 and 3, and the
    // last socket added to the fuller worker moves.
    place(w0);
    DSocketUDP* last = place(w0);
    log.appender().clear();
    EXPECT_EQ(pool->removeListener(&rx[0]), 1);
    EXPECT_EQ(w0->getCount(), 5);
    EXPECT_EQ(w1->getCount(), 4);
    EXPECT_TRUE(w1->contains(last));
    // The moved socket is appended at the end of w1, after its three existing sockets.
    EXPECT_EQ(w1->getSocketAt(3), last);
    EXPECT_TRUE(log.appender().contains("INFO |Balanced 2 workers. Sockets per worker: max=5, min=4."));
    EXPECT_TRUE(log.appender().contains("DEBUG|Moved socket 127.0.0.1:"));

    // The moved socket is still served, by its new worker.
    Sender tx;
    tx.send(last, "moved");
    // last is socks[9]: w0 holds indices 0-4, w1 holds 5-6, fresh is 7, and the two later
    // placements are 8 and 9. So its receiver is rx[9].
    ASSERT_TRUE(rx[9].waitFor(1));
    EXPECT_EQ(rx[9].all()[0].data, "moved");

    // Collectors that no longer own sockets return 0 here.
    for (auto& r : rx) pool->removeListener(&r);
    EXPECT_EQ(w0->getCount() + w1->getCount(), 0);
    pool->release();
    // After the pool is released, only each socket's creation reference is left.
    for (DSocketUDP* s : socks) EXPECT_EQ(s->getRefCount(), 1);
    for (DSocketUDP* s : socks) s->release();
}

// Sessions come and go on several threads while their datagrams arrive:
// once removeListener has returned, the receiver is never called again
// (it is deleted at once), and every socket gets its reference back.
TEST(ReaderHandlerUDP, ChurnNeverDeliversToARemovedReceiver) {
    // late counts calls made after removal. wrongCounts counts removals that do not return 2 and
    // sockets whose reference never falls back to 1.
    std::atomic<int> late{0}, wrongCounts{0}, deliveries{0};
    class Session : public ReaderHandlerUDPListener {
    public:
        explicit Session(std::atomic<int>* late) : late(late) {}
        void onDatagram(DSocketUDP*, const uint8_t*, int, uint32_t, int) override {
            if (removed.load()) late->fetch_add(1);
            delivered.fetch_add(1);
        }
        std::atomic<int>* late;
        std::atomic<bool> removed{false};
        std::atomic<int> delivered{0};
    };
    auto* pool = new ReaderHandlerUDP(3);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            Sender tx;
            for (int round = 0; round < 60; ++round) {
                auto* session = new Session(&late);
                DSocketUDP* socks[2] = {boundSocket(), boundSocket()};
                for (DSocketUDP* s : socks) pool->addSocket(s, session);
                // Four datagrams go to each of the two sockets.
                for (int i = 0; i < 8; ++i) tx.send(socks[i % 2], "rtp");
                // Remove while some of them are still being delivered.
                if (round % 2) std::this_thread::yield();
                if (pool->removeListener(session) != 2) wrongCounts.fetch_add(1);
                // The flag is set only after removeListener returns, so any call that sees it
                // happened after removal.
                session->removed = true;
                deliveries.fetch_add(session->delivered.load());
                delete session;
                for (DSocketUDP* s : socks) {
                    // The worker may still hold a reference briefly after removal, so the test
                    // waits before the final release.
                    if (!waitFor([&] { return s->getRefCount() == 1; })) wrongCounts.fetch_add(1);
                    s->release();
                }
            }
        });
    for (auto& th : threads) th.join();
    EXPECT_EQ(wrongCounts.load(), 0);
    EXPECT_EQ(late.load(), 0);
    EXPECT_GT(deliveries.load(), 0);
    // Every session removed its sockets, so no worker may still hold one.
    for (int i = 0; i < pool->getWorkerCount(); ++i) EXPECT_EQ(pool->getWorkerAt(i)->getCount(), 0);
    pool->release();
}

TEST(ReaderHandlerUDP, RemoveListenerAcrossWorkers) {
    auto* pool = new ReaderHandlerUDP(3);
    Collector shared, other;
    std::vector<DSocketUDP*> socks;
    for (int i = 0; i < 7; ++i) {
        socks.push_back(boundSocket());
        // Indices 2 and 5 go to other, and the remaining five go to shared.
        ASSERT_TRUE(pool->addSocket(socks.back(), i % 3 == 2 ? &other : &shared));
    }
    int spread = 0;
    for (int i = 0; i < 3; ++i) spread += pool->getWorkerAt(i)->findSocketOf(&shared) ? 1 : 0;
    // Spreading and rebalancing should place shared's five sockets on at least two of the three
    // workers.
    EXPECT_GE(spread, 2);
    EXPECT_EQ(pool->removeListener(&shared), 5);
    // A second removal finds nothing left.
    EXPECT_EQ(pool->removeListener(&shared), 0);
    int left = 0;
    for (int i = 0; i < 3; ++i) left += pool->getWorkerAt(i)->getCount();
    EXPECT_EQ(left, 2);
    EXPECT_EQ(pool->removeListener(&other), 2);
    pool->release();
    for (DSocketUDP* s : socks) s->release();
}

TEST(ReaderHandlerUDP, OverThousandSocketsAddWorkerAndHighDescriptorsWork) {
    rlimit rl{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &rl), 0);
    // Raises the soft limit to as much as 4096 so that 1100 sockets fit. The test is skipped if
    // fewer than 1300 descriptors are allowed.
    if (rl.rlim_cur < 4096) {
        rlimit want = rl;
        want.rlim_cur = std::min<rlim_t>(rl.rlim_max, 4096);
        setrlimit(RLIMIT_NOFILE, &want);
        getrlimit(RLIMIT_NOFILE, &rl);
    }
    if (rl.rlim_cur < 1300) GTEST_SKIP() << "descriptor limit " << rl.rlim_cur;

    LogCapture log("raderudiravuv.ReaderHandlerUDP");
    log.logger()->setLevel(UniLogger::INFO);
    auto* pool = new ReaderHandlerUDP(1);
    Collector c;
    std::vector<DSocketUDP*> socks;
    for (int i = 0; i < 1100; ++i) {
        socks.push_back(boundSocket());
        ASSERT_TRUE(pool->addSocket(socks.back(), &c)) << i;
        // At 1023 sockets one worker still holds everything. A second worker appears only after
        // FD_SETSIZE (1024) is exceeded.
        if (i == 1022) {
            EXPECT_EQ(pool->getWorkerCount(), 1);
        }
    }
    EXPECT_EQ(pool->getWorkerCount(), 2);
    EXPECT_TRUE(log.appender().contains(
        "INFO |FD_SETSIZE (1024) exceeded.Added a thread to the pool to increase number of sockets handled."));
    EXPECT_TRUE(log.appender().contains("INFO |Added a new ReaderHandlerUDPWorkder. Total workers 2."));
    // The 1100 sockets end split evenly, 550 on each worker.
    EXPECT_EQ(pool->getWorkerAt(0)->getCount(), 550);
    EXPECT_EQ(pool->getWorkerAt(1)->getCount(), 550);
    // The newest descriptor lies above 1023, so the reads below show that such descriptors are
    // served.
    EXPECT_GT(socks.back()->getDescriptor(), 1023);

    Sender tx;
    for (DSocketUDP* s : socks) tx.send(s, "x");
    ASSERT_TRUE(c.waitFor(1100, 10s)) << c.count();
    std::vector<int> seen(socks.size(), 0);
    // Other programs on this host may hit our ports too: count ours only.
    for (const auto& d : c.all()) {
        if (d.fromPort != tx.port) continue;
        for (size_t i = 0; i < socks.size(); ++i) {
            if (socks[i] == d.socket) ++seen[i];
        }
    }
    // Each socket must have received exactly one datagram from this sender.
    for (size_t i = 0; i < socks.size(); ++i) EXPECT_EQ(seen[i], 1) << "fd " << socks[i]->getDescriptor();

    EXPECT_EQ(pool->removeListener(&c), 1100);
    pool->release();
    for (DSocketUDP* s : socks) s->release();
}

TEST(ReaderHandlerUDP, ForeignControlAddressFallsBackToLoopback) {
    LogCapture log("raderudiravuv.ReaderHandlerUDP");
    log.logger()->setLevel(UniLogger::INFO);
    auto* pool = new ReaderHandlerUDP(1, 0xC0000201);  // 192.0.2.1, on no interface here
    ASSERT_EQ(pool->getWorkerCount(), 1);
    EXPECT_TRUE(log.appender().contains("ERROR|ReaderHandlerUDPWorker[threadID=0, numSockets=0, ctrlPort=-]: Failed to "
                                        "bind control socket 192.0.2.1."));
    EXPECT_TRUE(log.appender().contains("WARN |ReaderHandlerUDPWorker[threadID=0, numSockets=0, ctrlPort=-]: The bind "
                                        "address 192.0.2.1 is customized. Restoring to the default value 127.0.0.1 "
                                        "and re-try ..."));
    // After the failed bind the worker ends up on loopback for its control socket.
    EXPECT_EQ(pool->getWorkerAt(0)->getControlAddress(), kLoop);
    Collector c;
    DSocketUDP* s = boundSocket();
    ASSERT_TRUE(pool->addSocket(s, &c));
    Sender tx;
    tx.send(s, "ok");
    EXPECT_TRUE(c.waitFor(1));
    pool->removeListener(&c);
    pool->release();
    s->release();
}

TEST(ReaderHandlerUDP, BackgroundIdleWorkersSleepAndStillServeNewSockets) {
    // The state is set before the pool exists, so the workers start in the background state.
    AppStateProvider::setApplicationState(AppStateProvider::STATE_BACKGROUND);
    auto* pool = new ReaderHandlerUDP(2);
    // Gives the idle workers time to go to sleep.
    std::this_thread::sleep_for(150ms);
    Collector c;
    DSocketUDP* s = boundSocket();
    ASSERT_TRUE(pool->addSocket(s, &c));
    Sender tx;
    tx.send(s, "bg");
    // Allows up to 2s for a worker that was idle to pick up the new socket.
    EXPECT_TRUE(c.waitFor(1, 2s));
    pool->removeListener(&c);
    auto t0 = std::chrono::steady_clock::now();
    pool->release();  // sleeping workers end within a step
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 1s);
    // Puts the process-wide state back so later tests run in the active state.
    AppStateProvider::setApplicationState(AppStateProvider::STATE_ACTIVE);
    s->release();
}

}  // namespace
