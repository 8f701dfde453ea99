// The session's receive pipeline (input queue -> receive pass -> delivery)
// beside a plain mutex-and-deque hand-off of the same packets, and RTP
// through two sessions over UDP beside plain sendto/recvfrom.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "base/time/UniTime.h"
#include "bench/support/NullSession.h"
#include "rtp/PacketRtp.h"
#include "rtp/RtpEndpoint.h"
#include "rtp/RtpSessionDSocket.h"

namespace {

class Counter : public RtpSessionListener {
public:
    void onRtpReceived(RtpSession*, PacketRtp*, uint32_t) override { n.fetch_add(1, std::memory_order_relaxed); }
    std::atomic<int64_t> n{0};
};


std::vector<uint8_t> packet(uint16_t sn, int size) { return benchPacket(sn, size); }

void BM_SessionReceivePipeline(benchmark::State& state) {
    const int sessions = static_cast<int>(state.range(0));
    std::vector<UniRef<NullSession>> s;
    Counter c;
    for (int i = 0; i < sessions; ++i) {
        s.emplace_back(new NullSession());
        s.back()->setListener(&c);
    }
    uint16_t sn = 0;
    auto b = packet(0, 1200);
    for (auto _ : state) {
        for (int k = 0; k < 16; ++k) {
            b[2] = static_cast<uint8_t>(sn >> 8);
            b[3] = static_cast<uint8_t>(sn);
            ++sn;
            for (auto& x : s) x->receiveRtp(b.data(), 1200, UniTime::currentTimeMillis());
        }
        const uint32_t now = UniTime::currentTimeMillis();
        for (auto& x : s) {
            x->processReceive(now);
            x->processDelivery(now);
        }
    }
    state.SetItemsProcessed(c.n.load());
    for (auto& x : s) x->shutdown();
}
BENCHMARK(BM_SessionReceivePipeline)->Arg(1)->Arg(16);

void BM_MutexDequeHandoff(benchmark::State& state) {
    const int queues = static_cast<int>(state.range(0));
    std::vector<std::mutex> m(static_cast<size_t>(queues));
    std::vector<std::deque<std::vector<uint8_t>>> q(static_cast<size_t>(queues));
    int64_t delivered = 0;
    auto b = packet(0, 1200);
    for (auto _ : state) {
        for (int k = 0; k < 16; ++k)
            for (int i = 0; i < queues; ++i) {
                std::lock_guard<std::mutex> g(m[i]);
                q[i].push_back(b);
            }
        for (int i = 0; i < queues; ++i) {
            std::lock_guard<std::mutex> g(m[i]);
            while (!q[i].empty()) {
                benchmark::DoNotOptimize(q[i].front().data());
                q[i].pop_front();
                ++delivered;
            }
        }
    }
    state.SetItemsProcessed(delivered);
}
BENCHMARK(BM_MutexDequeHandoff)->Arg(1)->Arg(16);

constexpr uint32_t kLoop = 0x7F000001;
constexpr int kBatch = 32;

void BM_TwoSessionsOverUdp(benchmark::State& state) {
    const int base = 46000 + static_cast<int>(getpid() % 200) * 20;
    UniRef<RtpEndpointDSocket> ep(new RtpEndpointDSocket(kLoop, base, base + 19, 0, 2, 2, kLoop));
    UniRef<RtpSession> a(ep->openSession("VIDEO")), b(ep->openSession("VIDEO"));
    if (!a || !b) {
        state.SkipWithError("no ports");
        return;
    }
    Counter c;
    b->setListener(&c);
    uint32_t ip;
    int port;
    static_cast<RtpSessionDSocket*>(b.get())->getIPAndPort(RtpSession::SITE_LOCAL, 1, RtpSession::PROTO_RTP, 0, ip,
                                                          port);
    static_cast<RtpSessionDSocket*>(a.get())->setIPAndPort(RtpSession::SITE_REMOTE, 2, RtpSession::PROTO_RTP, 0,
                                                          kLoop, port);
    uint16_t sn = 0;
    int64_t sent = 0;
    for (auto _ : state) {
        for (int k = 0; k < kBatch; ++k) {
            auto p = packet(sn++, 1200);
            a->queueForSend(p.data(), 1200, 1200, Packet::TYPE_RTP, PacketWrapper::PROTO_RTP, 2, false);
        }
        sent += kBatch;
        // Lost datagrams are given up after the reorder wait; count those too.
        while (c.n.load() + b->getStats().packetsMissingAtDelivery < sent) std::this_thread::yield();
    }
    state.SetItemsProcessed(c.n.load());
    a->shutdown();
    b->shutdown();
}
BENCHMARK(BM_TwoSessionsOverUdp)->UseRealTime();

void BM_PlainUdp(benchmark::State& state) {
    int tx = socket(AF_INET, SOCK_DGRAM, 0), rx = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(kLoop);
    bind(rx, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t n = sizeof a;
    getsockname(rx, reinterpret_cast<sockaddr*>(&a), &n);
    auto p = packet(0, 1200);
    std::vector<uint8_t> in(2048);
    for (auto _ : state) {
        for (int k = 0; k < kBatch; ++k) {
            sendto(tx, p.data(), p.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
            benchmark::DoNotOptimize(recv(rx, in.data(), in.size(), 0));
        }
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
    close(tx);
    close(rx);
}
BENCHMARK(BM_PlainUdp)->UseRealTime();

}  // namespace
