// Forward error correction at a video rate of 400 packets/s (window 10,
// 1200-byte packets): building parity per media packet and rebuilding one
// lost packet, each beside a plain XOR loop over the same buffers. At 400
// packets/s a per-packet time of t ns costs 400 * t ns of CPU per second.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

#include "base/containers/BuffersAllocator.h"
#include "rtp/FECHandler.h"
#include "bench/support/NullSession.h"
#include "rtp/PacketRtp.h"
#include "rtp/PacketWrapper.h"
#include "rtp/PacketsQ.h"
#include "rtp/RtpSession.h"

namespace {
// kWindow is the number of media packets in each parity group. kSize is the byte count handed to
// the FEC handler for each packet.
constexpr int kWindow = 10;
constexpr int kSize = 1200;


std::vector<uint8_t> packet(uint16_t sn) { return benchPacket(sn, kSize, static_cast<uint8_t>(sn), true); }

// Groups of kWindow packets from the first one on, without a peer to
// negotiate with.
void groupsOfTen(RtpSession& s) {
    // Selects the mode and configures sending directly, so no peer is needed to agree on FEC.
    s.getFecHandler()->selectMode(FECHandler::MODE_RFC2733);
    s.configureFecTx(true, kWindow, 0);
}

// kWindow consecutive sequence numbers from first. For example, group(1) holds 1 to 10. The
// uint16_t cast wraps past 65535.
std::vector<std::vector<uint8_t>> group(uint16_t first) {
    std::vector<std::vector<uint8_t>> g;
    for (int i = 0; i < kWindow; ++i) g.push_back(packet(static_cast<uint16_t>(first + i)));
    return g;
}

void BM_FecParityPerMediaPacket(benchmark::State& state) {
    UniRef<NullSession> s(new NullSession());
    groupsOfTen(*s);
    FECHandler& fec = *s->getFecHandler();
    auto g = group(1);
    int i = 0, parity = 0;
    for (auto _ : state) {
        // Each iteration feeds one media packet, cycling through the same ten packets, so i runs 0
        // to 9 and then back to 0.
        fec.feedOutgoing(g[static_cast<size_t>(i)].data(), kSize);
        PacketWrapperTX entry;
        if (fec.takeReadyFec(entry)) {
            benchmark::DoNotOptimize(entry.data);
            // The data pointer is cleared before fecSent and before entry goes out of scope.
            entry.data = nullptr;
            fec.fecSent();
            ++parity;
        }
        i = (i + 1) % kWindow;
    }
    state.SetItemsProcessed(state.iterations());
    // parity counts the iterations in which a parity packet was ready to take.
    state.counters["parity"] = parity;
    s->shutdown();
}
BENCHMARK(BM_FecParityPerMediaPacket);

void BM_PlainXorPerMediaPacket(benchmark::State& state) {
    auto g = group(1);
    std::vector<uint8_t> parity(2048);
    int i = 0;
    for (auto _ : state) {
        // The parity is reset at the start of each group of ten.
        if (i == 0) std::memset(parity.data(), 0, parity.size());
        const uint8_t* in = g[static_cast<size_t>(i)].data();
        // XOR starts at offset 12, leaving the first 12 bytes untouched. The 2048-byte buffer
        // holds 12 + 1200.
        for (int k = 0; k < kSize; ++k) parity[static_cast<size_t>(12 + k)] ^= in[k];
        benchmark::DoNotOptimize(parity.data());
        i = (i + 1) % kWindow;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PlainXorPerMediaPacket);

// One lost packet of a group, rebuilt from the nine others in the receive
// slots and the group's parity packet.
void BM_FecRecoveryPerLostPacket(benchmark::State& state) {
    UniRef<NullSession> tx(new NullSession()), rx(new NullSession());
    groupsOfTen(*tx);
    rx->getFecHandler()->selectMode(FECHandler::MODE_RFC2733);
    auto g = group(1);
    std::vector<uint8_t> parity;
    // Feeds the whole group and keeps the parity packet that becomes ready.
    for (auto& p : g) {
        tx->getFecHandler()->feedOutgoing(p.data(), kSize);
        PacketWrapperTX entry;
        if (tx->getFecHandler()->takeReadyFec(entry)) {
            parity.assign(entry.data, entry.data + entry.length);
            entry.data = nullptr;
        }
    }
    FECHandler& fec = *rx->getFecHandler();
    for (int i = 0; i < kWindow; ++i) {
        // Packet index 4, sequence number 5, is left out as the lost one. The other nine are
        // stored with extended sequence numbers 1 to 10, skipping 5, and the SSRC that recover is
        // asked about.
        if (i == 4) continue;
        PacketWrapperRX w;
        w.data = g[static_cast<size_t>(i)].data();
        w.length = kSize;
        w.ssrc = 0xABCD;
        w.extSeq = static_cast<uint64_t>(1 + i);
        fec.storeReceived(&w);
        w.data = nullptr;
    }
    // One pool and one wrapper array are shared by the parity queue and the recovered-packet
    // queue.
    BuffersAllocator pool(8, PacketsQ::CHUNK_SIZE, nullptr);
    auto wrappers = std::make_unique<PacketWrapperRX[]>(PacketsQ::WRAPPER_COUNT);
    PacketsQRX fecQ(nullptr, &pool, wrappers.get()), rxQ(nullptr, &pool, wrappers.get());
    for (auto _ : state) {
        PacketWrapperRX w;
        w.data = parity.data();
        w.length = static_cast<int>(parity.size());
        w.type = Packet::TYPE_RTP_FEC;
        fecQ.add(w);
        w.data = nullptr;
        fec.acceptFec(static_cast<PacketWrapperRX*>(fecQ.at(0)), 0, 5);
        // The two 5s point at the group's missing sequence number, and 0xABCD matches the stored
        // SSRC.
        const int n = fec.recover(fecQ, rxQ, 5, 5, 0xABCD, 0);
        benchmark::DoNotOptimize(n);
        // The recovered packet is removed so the next iteration starts with an empty receive
        // queue.
        rxQ.remove(rxQ.at(0), 0);
    }
    state.SetItemsProcessed(state.iterations());
    rx->shutdown();
    tx->shutdown();
}
BENCHMARK(BM_FecRecoveryPerLostPacket);

// Baseline: starts from the parity bytes and XORs in the nine kept packets at the same offset of
// 12, skipping index 4 as the FEC benchmark does.
void BM_PlainXorPerLostPacket(benchmark::State& state) {
    auto g = group(1);
    std::vector<uint8_t> parity(kSize + 12, 0x5A), out(kSize + 12);
    for (auto _ : state) {
        std::memcpy(out.data(), parity.data(), out.size());
        for (int i = 0; i < kWindow; ++i) {
            if (i == 4) continue;
            const uint8_t* in = g[static_cast<size_t>(i)].data();
            for (int k = 0; k < kSize; ++k) out[static_cast<size_t>(12 + k)] ^= in[k];
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PlainXorPerLostPacket);

}  // namespace
