/*
 * Tests a time-based moving window of samples, in a double and an int form, on a clock the test
 * sets by hand. Manual subclasses each window and overrides nowMillis to read a shared Clock, so
 * assigning Clock::now moves time for every window built on it. The checks cover the time-weighted
 * average, purging of samples older than the window, min, max and age, a capacity that drops new
 * samples, the 32-bit millisecond wrap, and the int window's minimum against a plain scan.
 */
#include "base/time/TimeMovingWindow.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "base/time/UniTime.h"

namespace {

// Windows on a hand-driven clock.
struct Clock {
    uint32_t now = 0;
};

template <class Window>
class Manual : public Window {
public:
    // With capacity left at 0 the window takes its capacity from windowMs, as byLength shows with
    // 250.
    Manual(Clock& c, uint32_t windowMs, int capacity = 0) : Window(windowMs, capacity), m_clock(c) {}

protected:
    uint32_t nowMillis() const override { return m_clock.now; }

private:
    Clock& m_clock;
};

using ManualWindow = Manual<TimeMovingWindow>;
using ManualWindowInt = Manual<TimeMovingWindowInt>;

TEST(TimeMovingWindow, TimeWeightedAverage) {
    Clock c;
    ManualWindow w(c, 1000);
    EXPECT_EQ(0.0, w.getAverage());
    w.addSample(10);
    EXPECT_EQ(10.0, w.getAverage());
    c.now = 100;
    w.addSample(20);
    c.now = 400;
    w.addSample(30);
    // Each sample weighs the time until the next one; the newest, stamped at now, weighs nothing
    // once there are two or more.
    EXPECT_DOUBLE_EQ(17.5, w.getAverage());  // (10*100 + 20*300) / 400

    // Equal stamps weigh 1 ms each.
    ManualWindow same(c, 1000);
    same.addSample(1);
    same.addSample(3);
    same.addSample(100);
    // All stamps are equal, so 1 and 3 weigh 1 ms each and 100, the newest, weighs 0: (1 + 3) / 2
    // = 2.
    EXPECT_DOUBLE_EQ(2.0, same.getAverage());
}

TEST(TimeMovingWindow, PurgeMinMaxAgeAndEmpty) {
    Clock c;
    c.now = 5000;
    ManualWindow w(c, 1000);
    EXPECT_EQ(0.0, w.getMin());
    EXPECT_EQ(0.0, w.getMax());
    EXPECT_EQ(0.0, w.getAge());
    w.addSample(-2.5);
    c.now = 5300;
    w.addSample(7);
    c.now = 5600;
    w.addSample(1);
    EXPECT_EQ(3, w.getCount());
    EXPECT_EQ(-2.5, w.getMin());
    EXPECT_EQ(7.0, w.getMax());
    EXPECT_EQ(600.0, w.getAge());

    c.now = 6000;  // the oldest is exactly one window old: kept
    EXPECT_EQ(3, w.getCount());
    c.now = 6001;
    // At 6001 the sample from 5000 is 1001 ms old and gone; the age runs from the oldest left,
    // stamped 5300: 6001 - 5300 = 701.
    EXPECT_EQ(1.0 * 7, w.getMax());
    EXPECT_EQ(1.0, w.getMin());
    EXPECT_EQ(2, w.getCount());
    EXPECT_EQ(701.0, w.getAge());
    // The 7 from 5300 is now 1001 ms old, so only 1 is left.
    c.now = 6301;
    EXPECT_EQ(1.0, w.getMax());
    c.now = 9999;
    EXPECT_EQ(0, w.getCount());
    EXPECT_EQ(0.0, w.getAverage());

    w.addSample(4);
    w.clear();
    EXPECT_EQ(0, w.getCount());
}

TEST(TimeMovingWindow, FullWindowDropsNewSamples) {
    Clock c;
    ManualWindow w(c, 1000, 3);
    EXPECT_EQ(3, w.getCapacity());
    for (int i = 1; i <= 3; ++i) EXPECT_TRUE(w.addSample(i));
    EXPECT_FALSE(w.addSample(99));
    EXPECT_EQ(3.0, w.getMax());
    double v[8];
    ASSERT_EQ(3, w.snapshotValues(v, 8));
    EXPECT_EQ((std::vector<double>{1, 2, 3}), std::vector<double>(v, v + 3));
    // The snapshot copies no more than the room given, here 2 of the 3.
    EXPECT_EQ(2, w.snapshotValues(v, 2));

    // Room again only once a statistic purged the old ones.
    c.now = 2000;
    EXPECT_FALSE(w.addSample(5));
    EXPECT_EQ(0, w.getCount());
    EXPECT_TRUE(w.addSample(5));

    ManualWindow byLength(c, 250);
    EXPECT_EQ(250, byLength.getCapacity());
    EXPECT_EQ(250u, byLength.getWindowLength());
}

TEST(TimeMovingWindow, WindowAcrossTheMillisecondWrap) {
    Clock c;
    c.now = 0xFFFFFF00u;  // 256 ms before the wrap
    ManualWindow w(c, 1000);
    ManualWindowInt wi(c, 1000);
    w.addSample(10);
    wi.addSample(10);
    c.now = 0xFFFFFF00u + 100;
    w.addSample(20);
    wi.addSample(20);
    c.now = 0xFFFFFF00u + 400;  // 144 after the wrap
    w.addSample(30);
    wi.addSample(30);
    EXPECT_EQ(3, w.getCount());
    EXPECT_EQ(3, wi.getCount());
    EXPECT_DOUBLE_EQ(17.5, w.getAverage());
    EXPECT_EQ(400.0, w.getAge());
    EXPECT_EQ(10, wi.getMin());
    uint32_t t[3];
    ASSERT_EQ(3, w.snapshotTimes(t, 3));
    // Stamps are raw clock values: 0xFFFFFF00 + 400 wraps to 400 - 256 = 144.
    EXPECT_EQ(144u, t[2]);

    // The first sample is 1050 ms old and leaves; the second, at 950 ms, stays.
    c.now = 0xFFFFFF00u + 1050;  // the first sample left the window
    EXPECT_EQ(2, w.getCount());
    EXPECT_EQ(20, wi.getMin());
    EXPECT_DOUBLE_EQ(20.0, w.getMin());
}

TEST(TimeMovingWindow, RealClockAcrossTheWrap) {
    // Put the engine clock just before its wrap.
    UniTime::setMillisOffset(0);
    // With the offset zeroed first, currentTimeMillis reads unshifted, so this offset puts the
    // clock about 20 ms short of 0xFFFFFFFF.
    UniTime::setMillisOffset(0xFFFFFFFFu - UniTime::currentTimeMillis() - 20);
    TimeMovingWindowInt w(60000, 100);
    w.addSample(5);
    // Spins until the clock has wrapped past zero, so the second sample is stamped after the wrap.
    while (UniTime::currentTimeMillis() > 0x80000000u) {
    }
    w.addSample(9);
    EXPECT_EQ(2, w.getCount());
    EXPECT_EQ(5, w.getMin());
    // Restores the unshifted clock for the tests that follow.
    UniTime::setMillisOffset(0);
}

// The constant-time minimum against a plain scan, with purges and a full
// window in between.
TEST(TimeMovingWindowInt, MinimumMatchesAScan) {
    Clock c;
    ManualWindowInt w(c, 300, 64);
    std::mt19937 rng(7);
    std::vector<std::pair<uint32_t, int32_t>> model;
    for (int step = 0; step < 5000; ++step) {
        // Steps of 0 to 12 ms let samples age past the 300 ms window and purge while the window
        // refills.
        c.now += rng() % 13;
        const int32_t v = static_cast<int32_t>(rng() % 200) - 100;
        // Model of a full window: the sample is dropped.
        if (static_cast<int>(model.size()) < 64) model.push_back({c.now, v});
        w.addSample(v);
        if (step % 3 == 0) {
            // The unsigned difference cast to signed keeps this right across the wrap; a sample
            // exactly 300 ms old is kept.
            std::erase_if(model, [&](auto& s) { return static_cast<int32_t>(c.now - s.first) > 300; });
            int32_t expect = 0;
            if (!model.empty())
                expect = std::min_element(model.begin(), model.end(),
                                          [](auto& a, auto& b) { return a.second < b.second; })
                             ->second;
            ASSERT_EQ(expect, w.getMin()) << "step " << step;
            ASSERT_EQ(static_cast<int>(model.size()), w.getCount());
        }
    }
    int32_t vals[64];
    const int n = w.snapshotValues(vals, 64);
    ASSERT_EQ(static_cast<int>(model.size()), n);
    // The snapshot lists values oldest first, the model's order of insertion.
    for (int i = 0; i < n; ++i) EXPECT_EQ(model[i].second, vals[i]);
    w.clear();
    EXPECT_EQ(0, w.getMin());
}

}  // namespace
