/*
 * Exercises PortManager, which hands out pairs of ports made of an even base and the odd port
 * after it, from a range fixed at construction. The constructor raises an odd low bound to even,
 * lowers an even high bound to odd, lifts a low bound below 2 to 2 and caps the high bound at
 * 65535, logging a warning for each change it makes. Allocation returns the base of a free pair or
 * -1, and release takes that base back. Free and used counts are in ports, not pairs. The tests
 * also cover an inverted range, the warning at destruction and allocation from several threads at
 * once.
 */
#include "net/sockets/PortManager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>
#include <vector>

#include "base/tests/support/LogCapture.h"

namespace {

// Each row gives the requested bounds, the bounds expected afterwards and the warnings expected.
// For example, 5001..5010 becomes 5002..5009, so the low bound is even and the high bound is odd.
TEST(PortManager, AdjustsRangeAndLogsEachChange) {
    struct Case {
        int low, high;
        int expLow, expHigh;
        std::vector<std::string> logs;
    };
    const Case cases[] = {
        {5001, 5010, 5002, 5009,
         {"WARN |Low port 5001 (odd) changed to 5002 (even).",
          "WARN |High port 5010 (even) changed to 5009 (odd)."}},
        {0, 101, 2, 101, {"WARN |Low port 0 changed to 2."}},
        {-7, 99, 2, 99, {"WARN |Low port -7 changed to 2."}},
        {60000, 70001, 60000, 65535, {}},
        {40000, 40001, 40000, 40001, {}},
    };
    for (const auto& c : cases) {
        // A new capture is made in each iteration before the manager, so it holds the lines that
        // this construction logs.
        LogCapture log("raderudiravuv.PortManager");
        PortManager pm(c.low, c.high);
        EXPECT_EQ(pm.getLowPort(), c.expLow) << c.low;
        EXPECT_EQ(pm.getHighPort(), c.expHigh) << c.high;
        EXPECT_TRUE(pm.isInitialized());
        for (const auto& l : c.logs) EXPECT_TRUE(log.appender().contains(l)) << l;
        EXPECT_TRUE(log.appender().contains("INFO |Initialized PortManager on port range"));
    }
}

TEST(PortManager, FourPairsAscendModuloRangeThenFull) {
    PortManager pm(5001, 5010);
    // The range 5002..5009 holds 8 ports, which is 4 pairs. The count is reported in ports.
    EXPECT_EQ(pm.getFreeCount(), 8);
    std::vector<int> got;
    for (int i = 0; i < 4; ++i) got.push_back(pm.allocatePortPair());
    // After four allocations every pair is taken, so a fifth allocation reports -1.
    EXPECT_EQ(pm.allocatePortPair(), -1);
    EXPECT_EQ(std::set<int>(got.begin(), got.end()), (std::set<int>{5002, 5004, 5006, 5008}));
    // Rising by 2 from the random start, wrapping once at most.
    for (int i = 1; i < 4; ++i) EXPECT_EQ((got[i] - 5002 + 8) % 8, (got[i - 1] - 5002 + 2) % 8);
    EXPECT_EQ(pm.getUsedCount(), 8);
    EXPECT_EQ(pm.getFreeCount(), 0);

    // Freeing one pair gives back two ports. That pair is then the only free one, so the next
    // allocation must return it.
    pm.releasePortPair(got[2]);
    EXPECT_EQ(pm.getFreeCount(), 2);
    EXPECT_EQ(pm.allocatePortPair(), got[2]);
    EXPECT_EQ(pm.allocatePortPair(), -1);
    // got[2] was allocated again, so releasing every entry of got empties the manager.
    for (int p : got) pm.releasePortPair(p);
    EXPECT_EQ(pm.getUsedCount(), 0);
}

TEST(PortManager, ConsecutiveAllocationsUseDifferentPortsAfterRelease) {
    PortManager pm(20000, 20099);
    int a = pm.allocatePortPair();
    pm.releasePortPair(a);
    int b = pm.allocatePortPair();
    EXPECT_NE(a, b);
    // After a release the next allocation moves on to the following pair instead of reusing the
    // one just freed. It wraps to 20000 when a+2 would pass 20098, the last even base in
    // 20000..20099.
    EXPECT_EQ(b, a + 2 > 20098 ? 20000 : a + 2);
    pm.releasePortPair(b);
}

TEST(PortManager, OddReleaseRefusedAndSinglePortRelease) {
    // This range holds exactly one pair.
    PortManager pm(5002, 5003);
    ASSERT_EQ(pm.allocatePortPair(), 5002);
    {
        LogCapture log("raderudiravuv.PortManager");
        // A pair is named by its even base, so an odd port is refused with an error and the counts
        // stay as they were.
        pm.releasePortPair(5003);
        EXPECT_TRUE(log.appender().contains(
            "ERROR|Cannot release port pair using odd port (5003). Skipping operation."));
    }
    EXPECT_EQ(pm.getUsedCount(), 2);
    // releasePort frees the single port 5003 and leaves 5002 taken.
    pm.releasePort(5003);
    EXPECT_EQ(pm.getUsedCount(), 1);
    EXPECT_EQ(pm.allocatePortPair(), -1);  // 5002 still taken
    pm.releasePortPair(5002);
    // Releasing a pair that is not in use leaves the counts unchanged.
    pm.releasePortPair(5002);  // not in use: no change
    EXPECT_EQ(pm.getUsedCount(), 0);
}

TEST(PortManager, InvertedRangeRefusesEverything) {
    LogCapture log("raderudiravuv.PortManager");
    PortManager pm(6000, 5000);
    // The logged range shows the high bound already lowered from 5000 to the odd 4999.
    EXPECT_TRUE(log.appender().contains("ERROR|Failed initialization of PortManager on port range [6000, 4999]."));
    EXPECT_FALSE(pm.isInitialized());
    EXPECT_EQ(pm.allocatePortPair(), -1);
    EXPECT_EQ(pm.getFreeCount(), 0);
}

TEST(PortManager, DestructionWarnsAboutPortsInUse) {
    LogCapture log("raderudiravuv.PortManager");
    {
        PortManager pm(30000, 30009);
        pm.allocatePortPair();
    }
    // One allocated pair means two ports are still in use when the manager is destroyed.
    EXPECT_TRUE(log.appender().contains("WARN |Deleting PortManager with 2 ports in use."));
}

TEST(PortManager, ConcurrentAllocationsNeverShareAPair) {
    PortManager pm(40000, 40999);  // 500 pairs
    std::vector<std::vector<int>> per(4);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i) {
                int p = pm.allocatePortPair();
                if (p >= 0) per[t].push_back(p);
                // Every third iteration gives back the thread's latest pair, so allocations and
                // releases interleave across the threads.
                if (i % 3 == 2 && !per[t].empty()) {
                    pm.releasePortPair(per[t].back());
                    per[t].pop_back();
                }
            }
        });
    for (auto& th : threads) th.join();
    std::set<int> all;
    size_t n = 0;
    for (auto& v : per) {
        n += v.size();
        all.insert(v.begin(), v.end());
    }
    // The set matches the total only if no base was handed to two threads.
    EXPECT_EQ(all.size(), n);
    // Each held pair counts as two used ports.
    EXPECT_EQ(pm.getUsedCount(), static_cast<int>(2 * n));
    for (int p : all) pm.releasePortPair(p);
}

}  // namespace
