// The audio I/O thread's period jitter beside a bare clock_nanosleep loop
// of the same period, with and without busy threads loading the machine.
#include <benchmark/benchmark.h>

#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "ios/platform/audio/AudioIO.h"
#include "ios/platform/audio/AudioSession.h"
#include "ios/platform/audio/VoiceUnit.h"

namespace {

constexpr int kPeriods = 100;
constexpr double kRate = 8000;
constexpr double kPeriodS = 0.01;
// kPeriodS in nanoseconds: 0.01 s is 10,000,000 ns.
constexpr int64_t kPeriodNs = 10'000'000;

int64_t nowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Spinning threads for the loaded runs.
struct Load {
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    explicit Load(int n) {
        for (int i = 0; i < n; ++i)
            threads.emplace_back([this] {
                // Volatile keeps the busy increment from being optimized away, so each thread
                // really holds a core.
                volatile uint64_t x = 0;
                while (!stop.load(std::memory_order_relaxed)) x = x + 1;
            });
    }
    ~Load() {
        // Setting stop before the joins is what lets the spinning loops end; otherwise join would
        // never return.
        stop = true;
        for (auto& t : threads) t.join();
    }
};

void report(benchmark::State& state, const std::vector<int64_t>& times) {
    std::vector<int64_t> dev;
    // Each gap's distance from the period: stamps 10.3 ms apart give 300,000 ns. n stamps yield
    // n-1 deviations.
    for (size_t i = 1; i < times.size(); ++i) dev.push_back(std::llabs(times[i] - times[i - 1] - kPeriodNs));
    std::sort(dev.begin(), dev.end());
    // With fewer than two stamps there are no deviations, and no counters are set.
    if (dev.empty()) return;
    state.counters["p50_us"] = double(dev[dev.size() / 2]) / 1000;
    // With 100 deviations the index is 99, the largest one.
    state.counters["p99_us"] = double(dev[dev.size() * 99 / 100]) / 1000;
}

struct Stamps {
    std::mutex mutex;
    std::vector<int64_t> times;
    static OSStatus callback(void* ctx, AudioUnitRenderActionFlags*, const AudioTimeStamp*, uint32_t, uint32_t,
                             AudioBufferList*) {
        auto* self = static_cast<Stamps*>(ctx);
        // The callback runs on the audio I/O thread while the benchmark thread polls times, so
        // both sides take the mutex.
        std::lock_guard lock(self->mutex);
        self->times.push_back(nowNs());
        return noErr;
    }
};

void BM_IOThreadPeriodJitter(benchmark::State& state) {
    Load load(int(state.range(0)));
    AudioIO::shared().reset();
    AudioSession::shared().setPreferredIOBufferDuration(kPeriodS);
    AudioComponentDescription d{kAudioUnitType_Output, kAudioUnitSubType_VoiceProcessingIO,
                                kAudioUnitManufacturer_Apple, 0, 0};
    std::vector<int64_t> all;
    for (auto _ : state) {
        AudioUnit unit = nullptr;
        AudioComponentInstanceNew(AudioComponentFindNext(nullptr, &d), &unit);
        // 8000 Hz mono signed 16-bit PCM: 2 bytes per frame and per packet, one frame per packet.
        AudioStreamBasicDescription f{kRate, kAudioFormatLinearPCM, kAudioFormatFlagIsSignedInteger, 2, 1, 2, 1, 16, 0};
        AudioUnitSetProperty(unit, kAudioUnitProperty_StreamFormat, kAudioUnitScope_Output, 1, &f, sizeof f);
        uint32_t one = 1;
        AudioUnitSetProperty(unit, kAudioOutputUnitProperty_EnableIO, kAudioUnitScope_Input, 1, &one, sizeof one);
        Stamps stamps;
        AURenderCallbackStruct cb{&Stamps::callback, &stamps};
        AudioUnitSetProperty(unit, kAudioOutputUnitProperty_SetInputCallback, kAudioUnitScope_Global, 1, &cb, sizeof cb);
        AudioOutputUnitStart(unit);
        for (;;) {
            {
                std::lock_guard lock(stamps.mutex);
                // More than kPeriods stamps are needed to give kPeriods gaps, the same count the
                // bare loop records.
                if (stamps.times.size() > size_t(kPeriods)) break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        // The unit is disposed before stamps leaves scope, because the callback holds a pointer to
        // it.
        AudioComponentInstanceDispose(unit);
        // Only the last iteration's stamps are reported.
        all = stamps.times;
    }
    report(state, all);
}

void BM_BareNanosleepJitter(benchmark::State& state) {
    Load load(int(state.range(0)));
    std::vector<int64_t> times;
    for (auto _ : state) {
        times.clear();
        timespec next;
        clock_gettime(CLOCK_MONOTONIC, &next);
        for (int i = 0; i <= kPeriods; ++i) {
            times.push_back(nowNs());
            // Deadlines advance from the start time by exact periods, so a late wake-up does not
            // push back the later deadlines.
            next.tv_nsec += kPeriodNs;
            // Carries into seconds so that tv_nsec stays below one billion.
            if (next.tv_nsec >= 1'000'000'000) {
                next.tv_nsec -= 1'000'000'000;
                ++next.tv_sec;
            }
            clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
        }
    }
    report(state, times);
}

}  // namespace

// The argument is the number of spinning load threads; a single iteration, timed on the wall
// clock.
BENCHMARK(BM_IOThreadPeriodJitter)->Arg(0)->Arg(4)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareNanosleepJitter)->Arg(0)->Arg(4)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
