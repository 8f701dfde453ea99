#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "rtp/PacketRtcpRR.h"
#include "rtp/PacketRtcpSDES.h"
#include "rtp/PacketRtp.h"
#include "rtp/PacketsQ.h"
#include "rtp/RtcpCompound.h"

namespace {

// Parse a received header, rewrite it as a relay would (new SSRC, sequence
// number): the per-packet work of the receive and send paths.
void BM_RtpHeader_ParseWrite(benchmark::State& state) {
    uint8_t buf[1200] = {0x80, 0x60, 0x12, 0x34, 0, 0, 0x10, 0, 0xAA, 0xBB, 0xCC, 0xDD};
    uint16_t seq = 0;
    for (auto _ : state) {
        PacketRtp p(buf, sizeof buf);
        benchmark::DoNotOptimize(p.parse());
        p.ssrc = 0x01020304;
        p.sequenceNumber = ++seq;
        benchmark::DoNotOptimize(p.writeHeader());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RtpHeader_ParseWrite);

// The periodic report: SR with one block plus SDES, built and split again.
void BM_RtcpCompound_SrSdesBuildParse(benchmark::State& state) {
    uint8_t buf[256];
    RtcpReportBlock block;
    block.ssrc = 0x22222222;
    block.cumulativeLost = 12;
    const std::string cname = "vorlix@192.0.2.1";
    for (auto _ : state) {
        PacketRtcpSR sr(buf, sizeof buf);
        sr.senderSsrc = 0x11111111;
        sr.packetCount = 100;
        sr.addReportBlock(block);
        const int n = RtcpCompound::writeReport(sr, 0x11111111, cname);
        PacketRtcpSR in(buf, n);
        benchmark::DoNotOptimize(in.parse());
        const int size = in.getDeclaredSize();
        PacketRtcpSDES sdes(buf + size, n - size);
        benchmark::DoNotOptimize(sdes.parse());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RtcpCompound_SrSdesBuildParse);

constexpr int kPacket = 1200;
constexpr int kDepth = 100;  // packets kept queued, as a jitter of a few frames

// A session's queue: pooled chunks, wrappers claimed round robin from the
// 500 of the array, under the queue's write lock.
void BM_PacketsQ_AddRemove(benchmark::State& state) {
    BuffersAllocator pool(PacketsQ::VIDEO_CHUNKS, PacketsQ::CHUNK_SIZE, nullptr);
    auto wrappers = std::make_unique<PacketWrapperRX[]>(PacketsQ::WRAPPER_COUNT);
    PacketsQRX q(nullptr, &pool, wrappers.get());
    std::vector<uint8_t> bytes(kPacket, 0x5A);
    PacketWrapperRX in;
    in.data = bytes.data();
    in.length = kPacket;
    for (int i = 0; i < kDepth; ++i) q.add(in);
    for (auto _ : state) {
        q.writeLock();
        q.add(in);
        q.remove(q.at(0), 0);
        q.writeUnlock();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PacketsQ_AddRemove);

// What one would write instead: a mutex and a deque of byte vectors.
void BM_MutexDeque_AddRemove(benchmark::State& state) {
    std::mutex m;
    std::deque<std::vector<uint8_t>> q;
    std::vector<uint8_t> bytes(kPacket, 0x5A);
    for (int i = 0; i < kDepth; ++i) q.emplace_back(bytes);
    for (auto _ : state) {
        std::lock_guard<std::mutex> g(m);
        q.emplace_back(bytes.begin(), bytes.end());
        q.pop_front();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MutexDeque_AddRemove);

}  // namespace
