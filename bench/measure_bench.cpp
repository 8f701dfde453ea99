// The jitter buffer asks a full 6000-sample integer window for its minimum
// on every packet; beside it, the plain scan over a snapshot that a window
// without running minima needs. And posting measurement samples from one
// and from 8 threads into the repository's ring.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "base/measure/MeasureRepo.h"
#include "base/time/TimeMovingWindow.h"

namespace {

constexpr int kSamples = 6000;

// One sample per millisecond, so the window stays full and each step
// purges one sample and adds one, as the jitter buffer's window does.
class SteppedWindow : public TimeMovingWindowInt {
public:
    // Full: one pseudo-random sample for each millisecond of the window.
    SteppedWindow() : TimeMovingWindowInt(kSamples, kSamples) {
        for (int i = 0; i < kSamples; ++i) {
            addNext();
            ++now;
        }
    }
    void addNext() {
        m_x = m_x * 1103515245u + 12345u;
        addSample(static_cast<int32_t>(m_x >> 20));
    }
    uint32_t now = 0;

protected:
    uint32_t nowMillis() const override { return now; }

private:
    uint32_t m_x = 12345;
};

void BM_WindowIntGetMin(benchmark::State& state) {
    SteppedWindow w;
    for (auto _ : state) {
        ++w.now;
        benchmark::DoNotOptimize(w.getMin());
        w.addNext();
    }
    state.counters["samples"] = w.getCount();
}
BENCHMARK(BM_WindowIntGetMin);

void BM_SnapshotScanMin(benchmark::State& state) {
    SteppedWindow w;
    std::vector<int32_t> snap(kSamples);
    for (auto _ : state) {
        ++w.now;
        w.purge();
        const int n = w.snapshotValues(snap.data(), kSamples);
        benchmark::DoNotOptimize(n ? *std::min_element(snap.begin(), snap.begin() + n) : 0);
        w.addNext();
    }
}
BENCHMARK(BM_SnapshotScanMin);

void BM_MeasureRepoAddSample(benchmark::State& state) {
    MeasureRepo* repo = MeasureRepo::getInstance();
    repo->setEnabled(true);
    double v = 0;
    for (auto _ : state) repo->addSample("AEC.delay", v += 1);
}
BENCHMARK(BM_MeasureRepoAddSample)->Threads(1)->Threads(8)->UseRealTime();

}  // namespace
