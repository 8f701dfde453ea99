// Recorded-call playback. The first two benchmarks turn one recorded record
// into the RTP packet the player hands on (a version 1 record gets a header
// of its own, a version 3 record is copied) beside a plain memcpy of the same
// bytes. The third plays a 10 s recording (audio every 20 ms, video every
// 40 ms) through a recorded call and reports how late the player handed each
// packet on (p50, p99 and worst, in ms) against its recorded time.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "base/tests/support/Wait.h"
#include "codec/zid/PacketZID.h"
#include "codec/zid/ZIDFormat.h"
#include "telephony/emu/EmuRecordConverter.h"
#include "telephony/emu/TlcCallEmuPlayer.h"
#include "telephony/tests/support/EmuFixtures.h"

namespace {

using namespace emutest;

std::unique_ptr<PacketZID> benchRecord(uint32_t version, int size) {
    auto r = std::make_unique<PacketZID>(0, 0, static_cast<uint32_t>(size), version);
    std::memset(r->getPayload(), 0x5A, static_cast<size_t>(size));
    if (version == 3) {
        const Bytes rtp = rtpPacket(109, 1, 0, size - 12);
        std::memcpy(r->getPayload(), rtp.data(), rtp.size());
        r->setFormatCode(ZIDFormat::H264);
    }
    return r;
}

void BM_ConvertRecord(benchmark::State& state) {
    const auto record = benchRecord(static_cast<uint32_t>(state.range(0)), static_cast<int>(state.range(1)));
    EmuRecordConverter converter;
    std::vector<uint8_t> buffer(EmuStreamReader::kBufferSize);
    int length = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(converter.convert(*record, buffer.data(), EmuStreamReader::kBufferSize, length));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * record->getPayloadLength());
}
BENCHMARK(BM_ConvertRecord)->ArgNames({"version", "bytes"})->Args({1, 160})->Args({3, 1200});

void BM_MemcpyRecord(benchmark::State& state) {
    const auto record = benchRecord(static_cast<uint32_t>(state.range(0)), static_cast<int>(state.range(1)));
    std::vector<uint8_t> buffer(EmuStreamReader::kBufferSize);
    for (auto _ : state) {
        std::memcpy(buffer.data(), record->getPayload(), static_cast<size_t>(record->getPayloadLength()));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * record->getPayloadLength());
}
BENCHMARK(BM_MemcpyRecord)->ArgNames({"version", "bytes"})->Args({1, 160})->Args({3, 1200});

void BM_PlaybackLateness(benchmark::State& state) {
    constexpr int kSeconds = 10;
    for (auto _ : state) {
        EmuSetup s;
        std::vector<Zid3Record> audio, video;
        for (int i = 0; i < kSeconds * 50; ++i)
            audio.push_back({20u * i, ZIDFormat::G711U, rtpPacket(0, static_cast<uint16_t>(i), 160u * i, 160)});
        for (int i = 0; i < kSeconds * 25; ++i)
            video.push_back({40u * i, ZIDFormat::H264, rtpPacket(109, static_cast<uint16_t>(i), 3600u * i, 1100)});
        writeZid3(s.path("bench_AI.zid"), audio);
        writeZid3(s.path("bench_VI.zid"), video);
        TlcCall* call = s.make("emu:bench");
        if (!call || !waitFor([&] { return call->getState() == TlcCall::CALLSTATE_IDLE; }, (kSeconds + 10) * 1000)) {
            state.SkipWithError("the recorded call did not end");
            return;
        }
        // Skew of each packet against its recorded time; lateness is the
        // skew above the best one (the player's start is not visible here).
        std::vector<long> skew;
        for (const Received& r : s.listener(0).media[0].packets.all())
            skew.push_back(static_cast<long>(r.timeMs) - 20L * r.sequenceNumber);
        for (const Received& r : s.listener(0).media[1].packets.all())
            skew.push_back(static_cast<long>(r.timeMs) - 40L * r.sequenceNumber);
        if (skew.empty()) {
            state.SkipWithError("nothing was played");
            return;
        }
        const long best = *std::min_element(skew.begin(), skew.end());
        for (long& v : skew) v -= best;
        std::sort(skew.begin(), skew.end());
        state.counters["packets"] = static_cast<double>(skew.size());
        state.counters["late_p50_ms"] = static_cast<double>(skew[skew.size() / 2]);
        state.counters["late_p99_ms"] = static_cast<double>(skew[skew.size() * 99 / 100]);
        state.counters["late_max_ms"] = static_cast<double>(skew.back());
    }
}
BENCHMARK(BM_PlaybackLateness)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
