// The session's receive pipeline (input queue -> receive pass -> delivery)
// beside a plain mutex-and-deque hand-off of the same packets, RTP through
// two sessions over UDP beside plain sendto/recvfrom, and the send path of a
// 720p video stream (SRTP, paced) beside bare libsrtp and sendto of the same
// packets at the same times.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <srtp2/srtp.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <deque>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/time/UniTime.h"
#include "bench/support/NullSession.h"
#include "rtp/PacketRtp.h"
#include "rtp/RtpEndpoint.h"
#include "rtp/RtpSessionDSocket.h"

namespace {

// Counts every packet a session delivers; relaxed ordering suffices since only the total is read
// afterwards.
class Counter : public RtpSessionListener {
public:
    void onRtpReceived(RtpSession*, PacketRtp*, uint32_t) override { n.fetch_add(1, std::memory_order_relaxed); }
    std::atomic<int64_t> n{0};
};


std::vector<uint8_t> packet(uint16_t sn, int size) { return benchPacket(sn, size); }

// range(0) is the number of sessions; each iteration feeds 16 packets into every session, then
// runs one receive pass and one delivery pass on each.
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
            // Writes the sequence number big-endian into header bytes 2 and 3, so 0x1234 becomes
            // 0x12, 0x34; sn wraps to 0 after 65535.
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
    // Items are the packets actually delivered to the listener, not the packets fed in.
    state.SetItemsProcessed(c.n.load());
    for (auto& x : s) x->shutdown();
}
BENCHMARK(BM_SessionReceivePipeline)->Arg(1)->Arg(16);

// Same shape as the session pipeline: 16 pushes per queue, each under its own lock, then every
// queue drained under its lock.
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
                // Pushing copies the vector, so each packet costs an allocation and a 1200-byte
                // copy.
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

// The loopback address in host byte order; every use passes it through htonl.
constexpr uint32_t kLoop = 0x7F000001;
constexpr int kBatch = 32;

void BM_TwoSessionsOverUdp(benchmark::State& state) {
    // Each process gets its own 20-port block from its pid: pid 12345 gives 12345%200=145, so
    // ports 48900 to 48919.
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
    // b's local RTP port is read back and made a's remote port, so a's packets go to b over
    // loopback.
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
    // Items are the packets b received, without the ones counted as missing.
    state.SetItemsProcessed(c.n.load());
    a->shutdown();
    b->shutdown();
}
// Real time is used because sending and receiving happen on the endpoint's threads, not the
// benchmark thread.
BENCHMARK(BM_TwoSessionsOverUdp)->UseRealTime();

void BM_PlainUdp(benchmark::State& state) {
    int tx = socket(AF_INET, SOCK_DGRAM, 0), rx = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(kLoop);
    // Binding to port 0 lets the system choose a port; getsockname then writes it into a, which
    // becomes the send target.
    bind(rx, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t n = sizeof a;
    getsockname(rx, reinterpret_cast<sockaddr*>(&a), &n);
    auto p = packet(0, 1200);
    std::vector<uint8_t> in(2048);
    for (auto _ : state) {
        for (int k = 0; k < kBatch; ++k) {
            sendto(tx, p.data(), p.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
            // Each send is followed by a blocking receive, so one datagram is in flight at a time.
            benchmark::DoNotOptimize(recv(rx, in.data(), in.size(), 0));
        }
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
    close(tx);
    close(rx);
}
BENCHMARK(BM_PlainUdp)->UseRealTime();

// ------------------------------------------------------- 720p send path

// A 720p stream at 3.79 Mbit/s: 30 pictures a second of 13 packets.
constexpr int kFramePackets = 13, kFrameUs = 33333, kPacketSize = 1200;
// The same 30-byte master key is used by both 720p send benchmarks.
const uint8_t kSrtpKey[30] = {0xE1, 0xF9, 0x7A, 0x0D, 0x3E, 0x01, 0x8B, 0xE0, 0xD6, 0x4F,
                              0xA3, 0x2C, 0x06, 0xDE, 0x41, 0x39, 0x0E, 0xC6, 0x75, 0xAD,
                              0x49, 0x8A, 0xFE, 0xEB, 0xB6, 0x96, 0x0B, 0x3A, 0xAB, 0xE6};

// RTPSEND_SECONDS sets the stream length; when it is unset, zero, negative or not a number, 5
// seconds are used.
int sendSeconds() {
    const char* v = std::getenv("RTPSEND_SECONDS");
    const int n = v ? std::atoi(v) : 0;
    return n > 0 ? n : 5;
}

// CPU nanoseconds and voluntary switches (sleeps, hence wake-ups) of this
// process's threads whose name starts with prefix.
struct ThreadFigures {
    // Summed over the matching threads: cpuNs from the first field of schedstat, wakeups from
    // voluntary_ctxt_switches.
    double cpuNs = 0;
    double wakeups = 0;
};
ThreadFigures threadFigures(const char* prefix) {
    ThreadFigures f;
    DIR* d = opendir("/proc/self/task");
    if (!d) return f;
    while (dirent* e = readdir(d)) {
        if (e->d_name[0] == '.') continue;
        const std::string base = std::string("/proc/self/task/") + e->d_name;
        std::string comm;
        std::getline(std::ifstream(base + "/comm"), comm);
        // rfind at position 0 is a prefix test on the thread name read from comm.
        if (comm.rfind(prefix, 0) != 0) continue;
        double ns = 0;
        std::ifstream(base + "/schedstat") >> ns;
        f.cpuNs += ns;
        std::ifstream status(base + "/status");
        for (std::string line; std::getline(status, line);)
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0) f.wakeups += std::atof(line.c_str() + 24);
    }
    closedir(d);
    return f;
}

// CPU time of the calling thread only, in nanoseconds, so work on other threads is left out.
double threadCpuNs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec * 1e9 + t.tv_nsec;
}

// Sleeps to the start of picture i of a stream that began at start.
void awaitPicture(const timespec& start, int i) {
    timespec at = start;
    // The deadline is absolute, start plus i*33333 us, so lateness does not pile up from picture
    // to picture; the nanoseconds beyond one second carry into tv_sec.
    const int64_t ns = int64_t(i) * kFrameUs * 1000 + at.tv_nsec;
    at.tv_sec += ns / 1000000000;
    at.tv_nsec = ns % 1000000000;
    // With TIMER_ABSTIME a deadline already past returns at once, so a late sender catches up
    // without sleeping.
    clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr);
}

// A loopback UDP socket that a thread of its own empties; counts datagrams.
class Sink {
public:
    Sink() : m_fd(socket(AF_INET, SOCK_DGRAM, 0)) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(kLoop);
        bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t n = sizeof a;
        getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &n);
        m_port = ntohs(a.sin_port);
        timeval tv{0, 100000};
        // The 100 ms receive timeout lets the reader thread see m_stop within about that long once
        // no datagrams arrive.
        setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        m_reader = std::thread([this] {
            std::vector<uint8_t> in(2048);
            while (!m_stop.load())
                if (recv(m_fd, in.data(), in.size(), 0) > 0) received.fetch_add(1);
        });
    }
    // The reader is stopped and joined before the socket is closed, so it is not using the
    // descriptor after close.
    ~Sink() {
        m_stop = true;
        m_reader.join();
        close(m_fd);
    }
    int port() const { return m_port; }
    std::atomic<int64_t> received{0};

private:
    int m_fd;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    std::thread m_reader;
};

// The engine's send path: an SRTP session of the endpoint's pool sending a
// 720p stream to a plain socket. Counters per packet: the workers' CPU
// (tx_cpu_us), the sender's own in queueForSend (queue_cpu_us) and the
// workers' wake-ups.
void BM_RtpSendPath720p(benchmark::State& state) {
    // Same pid-based scheme as the two-session test but from 47000, so the two ranges stay apart.
    const int base = 47000 + static_cast<int>(getpid() % 200) * 20;
    UniRef<RtpEndpointDSocket> ep(new RtpEndpointDSocket(kLoop, base, base + 19, 0, 1, 2, kLoop));
    UniRef<RtpSession> a(ep->openSession("VIDEO"));
    if (!a) {
        state.SkipWithError("no ports");
        return;
    }
    Sink sink;
    static_cast<RtpSessionDSocket*>(a.get())->setIPAndPort(RtpSession::SITE_REMOTE, RtpSession::DIR_DST,
                                                          RtpSession::PROTO_RTP, 0, kLoop, sink.port());
    if (!a->setKeyEncrypt(2, kSrtpKey, sizeof kSrtpKey, 1)) {
        state.SkipWithError("no SRTP");
        return;
    }
    // Five seconds give 150 pictures, that is 1950 packets of 1200 bytes.
    const int pictures = sendSeconds() * 30;
    double queueNs = 0;
    ThreadFigures before{}, after{};
    int64_t sent = 0;
    for (auto _ : state) {
        // Taken just before the stream starts; the matching figures are taken only after every
        // packet is counted as sent.
        before = threadFigures("RtpEndpointTX");
        timespec start{};
        clock_gettime(CLOCK_MONOTONIC, &start);
        uint16_t sn = 0;
        for (int i = 0; i < pictures; ++i) {
            awaitPicture(start, i);
            for (int k = 0; k < kFramePackets; ++k) {
                auto p = packet(sn++, kPacketSize);
                const double t0 = threadCpuNs();
                // Only the CPU the sending thread spends inside queueForSend is added; building
                // the packet is left out.
                a->queueForSend(p.data(), kPacketSize, kPacketSize, Packet::TYPE_RTP, PacketWrapper::PROTO_RTP,
                                RtpSession::DIR_DST, false);
                queueNs += threadCpuNs() - t0;
            }
        }
        sent = int64_t(pictures) * kFramePackets;
        while (a->getStats().rtpPacketsSent < sent) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        after = threadFigures("RtpEndpointTX");
    }
    const double n = static_cast<double>(sent);
    // Counters are per packet: a 1950000 ns rise over 1950 packets gives 1 us of worker CPU per
    // packet.
    state.counters["tx_cpu_us"] = (after.cpuNs - before.cpuNs) / 1000 / n;
    state.counters["queue_cpu_us"] = queueNs / 1000 / n;
    state.counters["tx_wakeups"] = (after.wakeups - before.wakeups) / n;
    // The share of sent packets the sink has counted by this point; 1.0 means every packet had
    // arrived.
    state.counters["delivered"] = static_cast<double>(sink.received.load()) / n;
    a->shutdown();
}
BENCHMARK(BM_RtpSendPath720p)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// The least a sender can do: libsrtp's protect and a sendto per packet on the
// sending thread, the same packets at the same times.
void BM_RtpSendBareSrtpSendto(benchmark::State& state) {
    srtp_init();
    srtp_policy_t policy;
    std::memset(&policy, 0, sizeof policy);
    // The same AES-128 counter mode with 80-bit HMAC-SHA1 profile for RTP and RTCP;
    // ssrc_any_outbound lets one policy protect any SSRC sent.
    srtp_crypto_policy_set_from_profile_for_rtp(&policy.rtp, srtp_profile_aes128_cm_sha1_80);
    srtp_crypto_policy_set_from_profile_for_rtcp(&policy.rtcp, srtp_profile_aes128_cm_sha1_80);
    uint8_t key[30];
    // The key is copied into a writable buffer before its address goes into the policy.
    std::memcpy(key, kSrtpKey, sizeof key);
    policy.key = key;
    policy.ssrc.type = ssrc_any_outbound;
    policy.window_size = 128;
    srtp_t srtp = nullptr;
    srtp_create(&srtp, &policy);
    Sink sink;
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(kLoop);
    to.sin_port = htons(static_cast<uint16_t>(sink.port()));
    const int pictures = sendSeconds() * 30;
    double ns = 0;
    // The room after the packet is for the tag srtp_protect appends, which raises len beyond 1200.
    std::vector<uint8_t> buf(kPacketSize + SRTP_MAX_TRAILER_LEN);
    for (auto _ : state) {
        timespec start{};
        clock_gettime(CLOCK_MONOTONIC, &start);
        uint16_t sn = 0;
        for (int i = 0; i < pictures; ++i) {
            awaitPicture(start, i);
            for (int k = 0; k < kFramePackets; ++k) {
                auto p = packet(sn++, kPacketSize);
                const double t0 = threadCpuNs();
                // Each packet is copied fresh because srtp_protect encrypts the buffer in place.
                std::memcpy(buf.data(), p.data(), kPacketSize);
                int len = kPacketSize;
                if (srtp_protect(srtp, buf.data(), &len) == srtp_err_status_ok)
                    sendto(fd, buf.data(), static_cast<size_t>(len), MSG_NOSIGNAL,
                           reinterpret_cast<sockaddr*>(&to), sizeof to);
                // The timed span covers the copy, the protect call and the sendto, the sending
                // thread's share matched to queue_cpu_us above.
                ns += threadCpuNs() - t0;
            }
        }
    }
    // Divided by one run's packet count, which matches the total because the benchmark is
    // registered for a single iteration.
    state.counters["tx_cpu_us"] = ns / 1000 / (double(pictures) * kFramePackets);
    close(fd);
    srtp_dealloc(srtp);
}
BENCHMARK(BM_RtpSendBareSrtpSendto)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
