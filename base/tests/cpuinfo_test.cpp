/*
 * Tests the CPU facts singleton, pointer alignment and the load monitor. The load arithmetic and
 * the sleep plan are checked as plain functions with traced numbers. A subclass replaces tick
 * reading so that getCurrentLoad can be driven step by step. A listener records events from a live
 * monitor to confirm they arrive on the monitor's own thread and that release stops it promptly,
 * even with a long period.
 */
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/system/CPUInfo.h"
#include "base/system/CPULoadMon.h"
#include "base/events/EvEventListener.h"
#include "base/platform/OsInfo.h"
#include "support/Wait.h"

TEST(CPUInfo, FactsAndReport) {
    CPUInfo* info = CPUInfo::getInstance();
    EXPECT_EQ(info, CPUInfo::getInstance());
    EXPECT_STREQ(info->getVendor().c_str(), "UnknownVendr");
    EXPECT_STREQ(info->getBrand().c_str(), "UnknownBrand");
    EXPECT_EQ(info->getLogicalCPUCount(), OsInfo::processorCount());
    EXPECT_GE(info->getLogicalCPUCount(), 1);

    uint32_t f = info->getFeatures();
    // The 64-bit feature flag must match the pointer size of the build.
    EXPECT_EQ((f & CPUInfo::FEATURE_64BIT) != 0, sizeof(void*) == 8);
#if defined(__ARM_NEON)
    EXPECT_EQ(f, 0x10001u);
#endif
    char expected[160];
    // The report shows the raw mask, and reads NEON from bit 0x1 and 64-bit support from bit
    // 0x10000.
    snprintf(expected, sizeof expected,
             "features = 0x%08x\nCPU supports NEON:        %c\nCPU supports 64bit ext:   %c", f,
             (f & 1) ? 'y' : 'n', (f & 0x10000) ? 'y' : 'n');
    EXPECT_STREQ(info->toString().c_str(), expected);
    if (sizeof(void*) == 8) {
        EXPECT_NE(std::string(info->toString().c_str()).find("features = 0x0001000"), std::string::npos);
    }
    EXPECT_STREQ(getMachineModel().c_str(), OsInfo::machineModel().c_str());
}

TEST(CPUInfo, AlignUp) {
    alignas(64) static char block[128];
    char* base = block;  // 64-byte aligned
    // alignUp rounds up to the next multiple: 0x11 goes to 0x20, an aligned 0x20 stays where it
    // is, and alignment 1 changes nothing.
    EXPECT_EQ(alignUp(base + 0x11, 16), base + 0x20);
    EXPECT_EQ(alignUp(base + 0x20, 16), base + 0x20);
    EXPECT_EQ(alignUp(base + 1, 64), base + 64);
    EXPECT_EQ(alignUp(base + 3, 1), base + 3);
    const void* cp = base + 5;
    EXPECT_EQ(alignUp(cp, 4), static_cast<const void*>(base + 8));
}

TEST(CPULoadMon, LoadArithmetic) {
    struct Case {
        uint32_t pb, pt, b, t;
        unsigned load;
    } cases[] = {
        {0, 0, 30, 40, 75},
        {10, 10, 11, 13, 33},
        {10, 10, 12, 13, 67},
        {5, 5, 5, 5, 0},                          // no tick elapsed
        {0xFFFFFFF0u, 0xFFFFFFF0u, 0x10, 0x20, 67},  // both sums wrapped
        {100, 100, 50, 200, 100},                // busy went back: capped
        {0, 0, 1, 200, 1},                       // 0.5 rounds up
        {0, 0, 1, 201, 0},
    };
    // Load is 100 × busy delta ÷ total delta, rounded half up, with unsigned wrapping deltas: 0x10
    // - 0xFFFFFFF0 = 32 and 0x20 - 0xFFFFFFF0 = 48 give 67, while a busy count that went backwards
    // wraps to a huge delta and is capped at 100.
    for (const auto& c : cases)
        EXPECT_EQ(CPULoadMon::computeLoad(c.pb, c.pt, c.b, c.t), c.load)
            << c.pb << " " << c.pt << " " << c.b << " " << c.t;
}

TEST(CPULoadMon, SleepPlan) {
    struct Case {
        int period, steps, rest;
    } cases[] = {{1000, 4, 0}, {1100, 4, 100}, {100, 0, 100}, {250, 0, 250}, {251, 1, 1}, {0, 0, 0}};
    for (const auto& c : cases) {
        int steps = -1, rest = -1;
        CPULoadMon::sleepPlan(c.period, steps, rest);
        EXPECT_EQ(steps, c.steps) << c.period;
        EXPECT_EQ(rest, c.rest) << c.period;
    }
}

namespace {

class FakeTicks : public CPULoadMon {
public:
    FakeTicks() : CPULoadMon(0) {}
    uint32_t busy = 0, total = 0;
    bool ok = true;
    // prime takes the baseline sample that the first getCurrentLoad measures from.
    void start() { prime(); }

protected:
    // Returns the values set by the test; ok set to false simulates a failed read.
    bool readTicks(uint32_t& b, uint32_t& t) override {
        b = busy;
        t = total;
        return ok;
    }
};

class Recorder : public EvEventListener {
public:
    // Records the load, the delivering thread's name and the descriptor id under the mutex; count
    // is atomic so that waitFor can poll it without locking.
    void onEvent(EvEvent* ev) override {
        char name[32] = {};
        pthread_getname_np(pthread_self(), name, sizeof name);
        std::lock_guard<std::mutex> g(m);
        loads.push_back(ev->getLong(0));
        threads.push_back(name);
        ids.push_back(ev->getDescriptor()->getId());
        ++count;
    }
    std::mutex m;
    std::vector<uint64_t> loads;
    std::vector<std::string> threads;
    std::vector<int32_t> ids;
    std::atomic<int> count{0};
};

}  // namespace

TEST(CPULoadMon, LoadFromTicks) {
    auto* mon = new FakeTicks();
    mon->busy = 1000;
    mon->total = 2000;
    mon->start();
    mon->busy += 30;
    mon->total += 40;
    // Measured from the 1000/2000 baseline, 30 of 40 ticks busy gives 75.
    EXPECT_EQ(mon->getCurrentLoad(), 75u);
    mon->busy += 1;
    mon->total += 3;
    EXPECT_EQ(mon->getCurrentLoad(), 33u);
    EXPECT_EQ(mon->getCurrentLoad(), 0u);  // nothing elapsed
    // A failed read counts as no tick elapsed and the next good read is
    // measured from the last good one.
    mon->ok = false;
    EXPECT_EQ(mon->getCurrentLoad(), 0u);
    mon->ok = true;
    mon->busy += 2;
    mon->total += 3;
    EXPECT_EQ(mon->getCurrentLoad(), 67u);
    EXPECT_EQ(mon->getPeriod(), 0);
    mon->release();
}

TEST(CPULoadMon, DescriptorAndEvent) {
    auto* mon = new CPULoadMon(0);
    EXPECT_EQ(mon->getEventCount(), 1);
    EvEventDescriptor* d = mon->getEventDescriptor(0);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(mon->getEventDescriptor(1), nullptr);
    EXPECT_EQ(d->getId(), 210243757);
    EXPECT_EQ(d->getId(), 0xC8810AD);
    EXPECT_STREQ(d->getName(), "CPULoad");
    EXPECT_EQ(d->getFieldCount(), 1);
    EXPECT_STREQ(d->getFieldName(0), "Current Load");
    EXPECT_EQ(d->getFieldName(1), nullptr);
    EXPECT_STREQ(d->getFieldUnit(0), "%");
    EXPECT_EQ(d->getFieldUnit(1), nullptr);
    // The single field is a uint64 percentage; out-of-range indexes give null or 0.
    EXPECT_EQ(d->getFieldType(0), EvEventDescriptor::TYPE_UINT64);
    EXPECT_EQ(d->getFieldType(1), 0);

    CPULoadMonEv* ev = new CPULoadMonEv(mon, d);
    ev->setLoad(87);
    EXPECT_EQ(ev->getLong(0), 87u);
    EXPECT_EQ(ev->getInt(0), 87);
    EXPECT_EQ(ev->getFieldData(1), nullptr);
    char text[8];
    ev->getText(0, text, sizeof text);
    EXPECT_STREQ(text, "87");
    ev->release();
    EXPECT_LE(mon->getCurrentLoad(), 100u);
    mon->release();
}

TEST(CPULoadMon, ReportsOnItsOwnThreadAndStopsQuickly) {
    Recorder rec;
    auto* mon = new CPULoadMon(50);
    mon->addListener(&rec);
    mon->start();
    EXPECT_TRUE(waitFor([&] { return rec.count.load() >= 3; }));
    auto t0 = std::chrono::steady_clock::now();
    mon->removeListener(&rec);
    mon->release();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(1000));
    std::lock_guard<std::mutex> g(rec.m);
    ASSERT_GE(rec.loads.size(), 3u);
    for (size_t i = 0; i < rec.loads.size(); ++i) {
        EXPECT_LE(rec.loads[i], 100u);
        // Every event is delivered on the monitor's thread, named CPULoadMon, not on the test
        // thread.
        EXPECT_EQ(rec.threads[i], "CPULoadMon");
        EXPECT_EQ(rec.ids[i], CPULoadMonEvDesc::kId);
    }

    // A long period still stops within one 250 ms step.
    auto* slow = new CPULoadMon(10000);
    // A 10000 ms period is slept as 40 steps of 250 ms, so release has to wait for at most about
    // one step.
    slow->start();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    t0 = std::chrono::steady_clock::now();
    slow->release();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(1500));
}
