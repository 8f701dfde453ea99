// The audio medium handler's costs beside the bare work it wraps: decoding
// one received G.711 packet beside the table decode of the same payload,
// one 10 ms block through processing and encoding beside the bare encode,
// and the sender's pacing jitter (due versus actual time, p50 and p99) over
// a 60 s call beside a plain clock_nanosleep loop of the same period.

#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "codec/audio/CodecG711.h"
#include "engine/media/MediumHandlerA.h"
#include "engine/tests/support/MediumRig.h"
#include "rtp/PacketRtp.h"
#include "telephony/capabilities/CapabilityAudioG711.h"

namespace {

// 60 s at one packet per 20 ms gives 3000 packets for each pacing run.
constexpr int kRunSeconds = 60;
constexpr int kPeriodMs = 20;

// A 12-byte RTP header, left zero until writeHeader fills it, then 160 µ-law bytes, 20 ms at
// G.711's 8 kHz; payload bytes are i * 7 truncated to 8 bits.
std::vector<uint8_t> ulawPacket() {
    std::vector<uint8_t> b(12 + 160);
    for (size_t i = 12; i < b.size(); ++i) b[i] = static_cast<uint8_t>(i * 7);
    return b;
}

void BM_DecodeAudioPacket(benchmark::State& state) {
    UniRef<MediumHandlerA> h(new MediumHandlerA(nullptr));
    std::vector<uint8_t> bytes = ulawPacket();
    PacketRtp rtp(bytes.data(), static_cast<int>(bytes.size()));
    // Payload type 0 is PCMU in the standard RTP profile.
    rtp.payloadType = 0;
    rtp.ssrc = 1;
    // Writing the header and then parsing keeps the buffer and the parsed fields in agreement
    // before the loop.
    rtp.writeHeader();
    rtp.parse();
    uint16_t seq = 0;
    for (auto _ : state) {
        // Each iteration looks like the next packet in order: sequence plus one, timestamp plus
        // 160 samples; the 16-bit sequence wraps after 65535.
        rtp.sequenceNumber = ++seq;
        rtp.timestamp += 160;
        h->decodeAudioPacket(rtp);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DecodeAudioPacket);

void BM_BareULawDecode(benchmark::State& state) {
    const std::vector<uint8_t> bytes = ulawPacket();
    int16_t pcm[160];
    for (auto _ : state) {
        // The bare decode skips the 12 header bytes and decodes the same 160 payload bytes.
        benchmark::DoNotOptimize(CodecG711::decodeULaw(bytes.data() + 12, pcm, 160));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BareULawDecode);

void BM_ProcessAndEncodeBlock(benchmark::State& state) {
    UniRef<MediumHandlerA> h(new MediumHandlerA(nullptr));
    UniRef<Capability> c(Capability::createByClass(CAPCLASS_G711U));
    h->setupEncoder(c.get());
    // 80 samples, the same count the bare encode uses; the 160 passed below equals this block's
    // byte length.
    std::vector<int16_t> block(80);
    // The ramp peaks at 79 * 300 = 23700, inside int16.
    for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<int16_t>(i * 300);
    for (auto _ : state) h->processCapturedBlock(block.data(), 160);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ProcessAndEncodeBlock);

void BM_BareULawEncode(benchmark::State& state) {
    std::vector<int16_t> block(80);
    for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<int16_t>(i * 300);
    uint8_t out[80];
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            CodecG711::encodeULaw(block.data(), out, 80, CodecG711::kClip, CodecG711::kULawBias));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BareULawEncode);

// The vector is taken by value, so sorting affects a copy; when it is empty no counters are set.
void report(benchmark::State& state, std::vector<double> lateMs) {
    if (lateMs.empty()) return;
    std::sort(lateMs.begin(), lateMs.end());
    state.counters["p50_ms"] = lateMs[lateMs.size() / 2];
    // With 3000 values the medians and tails read indices 1500 and 2970.
    state.counters["p99_ms"] = lateMs[lateMs.size() * 99 / 100];
    state.counters["packets"] = static_cast<double>(lateMs.size());
}

double nowMs() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

// A call's audio to a peer session on loopback: each packet's arrival
// against the time its RTP timestamp says it was due.
void BM_SenderPacing(benchmark::State& state) {
    for (auto _ : state) {
        MediumRig rig;
        // If the rig cannot be built or linked, the run is skipped with the rig's reason.
        if (!rig.ok || !rig.link()) {
            state.SkipWithError(rig.why.c_str());
            return;
        }
        struct Arrivals : RtpKeeper {
            std::mutex lock;
            std::vector<std::pair<double, uint32_t>> times;
            void onRtpPacket(RtpSession* s, Packet* p, uint32_t t) override {
                PacketRtp rtp(p->buffer, p->length);
                if (rtp.parseHeader() < 0) return;
                // Arrivals are appended under the same lock that guards reading them after the
                // run.
                std::lock_guard<std::mutex> g(lock);
                times.emplace_back(nowMs(), rtp.timestamp);
                (void)s, (void)t;
            }
        } arrivals;
        rig.peer->setListener(&arrivals);
        UniRef<MediumHandlerA> h(new MediumHandlerA(rig.medium.get()));
        rig.medium->setState(TlcMedium::VALID);
        UniRef<Capability> c(Capability::createByClass(CAPCLASS_G711U));
        rig.medium->applyOutputCapability(c.get());
        timespec t{kRunSeconds, 0};
        // A relative 60 s sleep while the handler sends on the loopback link.
        clock_nanosleep(CLOCK_MONOTONIC, 0, &t, nullptr);
        // The handler is dropped and the listener detached before the arrivals are read.
        h.reset();
        rig.peer->setListener(nullptr);
        std::vector<double> late;
        std::lock_guard<std::mutex> g(arrivals.lock);
        // If nothing arrived, no counters are reported.
        if (arrivals.times.empty()) continue;
        const double t0 = arrivals.times[0].first;
        const uint32_t ts0 = arrivals.times[0].second;
        // Due time is the first arrival plus the timestamp delta at 8 ticks per ms: a delta of 160
        // gives 20 ms; unsigned subtraction survives timestamp wrap, and abs counts early and late
        // alike.
        for (const auto& [at, ts] : arrivals.times) late.push_back(std::abs(at - (t0 + (ts - ts0) / 8.0)));
        report(state, late);
    }
}
BENCHMARK(BM_SenderPacing)->Iterations(1)->Unit(benchmark::kSecond);

void BM_NanosleepLoop(benchmark::State& state) {
    for (auto _ : state) {
        std::vector<double> late;
        timespec due;
        clock_gettime(CLOCK_MONOTONIC, &due);
        const double t0 = nowMs();
        // 3000 periods; each deadline is absolute, advanced 20 ms from the last, so oversleeping
        // one period does not shift later ones.
        for (int i = 1; i <= kRunSeconds * 1000 / kPeriodMs; ++i) {
            due.tv_nsec += kPeriodMs * 1000000L;
            // Nanoseconds past one second carry into tv_sec, keeping tv_nsec below 1e9 as
            // clock_nanosleep requires.
            if (due.tv_nsec >= 1000000000L) {
                due.tv_nsec -= 1000000000L;
                ++due.tv_sec;
            }
            clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &due, nullptr);
            // Expected time is t0 + i * 20 ms, with t0 read just after the first deadline's base.
            late.push_back(std::abs(nowMs() - (t0 + i * kPeriodMs)));
        }
        report(state, late);
    }
}
BENCHMARK(BM_NanosleepLoop)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
