// The statistics history of a call: one sample of the eight streams beside
// a plain copy of the same statistics records (what keeping the history
// without a ring would cost), and the call's whole monitor tick on a call
// with audio and video media.

#include <benchmark/benchmark.h>

#include <cstdint>

#include "base/tests/support/Wait.h"
#include "engine/calls/CallHandler.h"
#include "engine/calls/CallStats.h"
#include "engine/media/MediumHandler.h"
#include "engine/media/MediumHandlerA.h"
#include "engine/tests/support/CallEngine.h"
#include "telephony/tests/support/TestMedia.h"

namespace {

void fillSources(CallStatsSource* media, int n) {
    for (int m = 0; m < CallStats::kMedia; ++m) {
        CallStatsSource& s = media[m];
        s.present = true;
        s.video = m == 1 || m == 2;
        s.plainRtp = true;
        s.stats.rx.rtpPacketsReceived = 50 * n;
        s.stats.rx.rtpBytesReceived = 60000LL * n;
        s.stats.rx.framesDelivered = 30 * n;
        s.stats.tx.rtpPacketsSent = 50 * n;
        s.stats.tx.rtpBytesSent = 60000LL * n;
        s.stats.tx.framesSent = 30 * n;
        s.stats.bitrateRxTotal = 512000;
        s.stats.bitrateTxTotal = 512000;
    }
}

void BM_CallStatsSample(benchmark::State& state) {
    UniRef<CallStats> ring(new CallStats(nullptr, 800));
    CallStatsSource media[CallStats::kMedia];
    fillSources(media, 1);
    int64_t now = 0;
    for (auto _ : state) {
        now += 1000;
        ring->sample(media, now);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * CallStats::kStreams);
}
BENCHMARK(BM_CallStatsSample);

// The same records copied into a history of the same length.
void BM_CopyStatsRecords(benchmark::State& state) {
    CallStatsSource media[CallStats::kMedia];
    fillSources(media, 1);
    static TlcMediumStats history[800][CallStats::kMedia];
    int slot = 0;
    for (auto _ : state) {
        slot = (slot + 1) % 800;
        for (int m = 0; m < CallStats::kMedia; ++m) history[slot][m] = media[m].stats;
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * CallStats::kStreams);
}
BENCHMARK(BM_CopyStatsRecords);

// The monitor tick of a connected call with its four media (audio and video
// handlers, real RTP sessions) while the user interface's monitor runs.
void BM_MonitorTick(benchmark::State& state) {
    CallEngine engine;
    if (!engine.ok) {
        state.SkipWithError("engine did not start");
        return;
    }
    engine.endpoint()->callMediumFactory = [](tlctest::TestCall* c, int type) {
        return UniRef<TlcMedium>(new tlctest::TestMedium(c, type));
    };
    UniRef<tlctest::TestCall> call = engine.place();
    if (!call) {
        state.SkipWithError("no call");
        return;
    }
    call->postStateChanged(TlcCall::CALLSTATE_RINGBACK, 0, "");
    call->postStateChanged(TlcCall::CALLSTATE_CONNECTED, TlcCall::CALLSTATEMODE_CONNECTED_CALL, "");
    UniRef<CallHandler> h = engine.core().getCallHandler(0);
    if (!h || !waitFor([&] { return h->getMediumHandlerA() && h->getMediumHandlerV(); })) {
        state.SkipWithError("no media");
        return;
    }
    h->setStatisticsCollection(true);
    for (auto _ : state) h->onMonitorTick();
    h->setStatisticsCollection(false);
    h.reset();
    call.reset();
    engine.hangUp();
}
BENCHMARK(BM_MonitorTick);

}  // namespace
