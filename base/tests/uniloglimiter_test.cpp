// The rate limit of per-packet log lines: a burst, then a count per interval.

#include "base/logging/UniLogLimiter.h"

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/LogCapture.h"
#include "support/Wait.h"

// Spans round to the nearest second, so 10400 ms gives 10 and 10600 ms gives 11. A span as short
// as 20 ms still reads as 1 s. Counts get comma groups, and zero suppressed calls give no suffix.
TEST(UniLogLimiter, SuffixCountsWhatWentUnlogged) {
    struct Case {
        uint64_t suppressed;
        int64_t spanMs;
        const char* text;
    };
    const Case cases[] = {
        {0, 10000, ""},
        {1, 10000, " (1 more in the last 10 s)"},
        {999, 10400, " (999 more in the last 10 s)"},
        {1000, 10600, " (1,000 more in the last 11 s)"},
        {12345, 10000, " (12,345 more in the last 10 s)"},
        {1234567890123ull, 3600000, " (1,234,567,890,123 more in the last 3600 s)"},
        {3, 20, " (3 more in the last 1 s)"},
    };
    for (const Case& c : cases) EXPECT_EQ(UniLogLimiter::suffix(c.suppressed, c.spanMs), c.text) << c.suppressed;
}

TEST(UniLogLimiter, FloodWritesABurstThenOneCountedLinePerInterval) {
    LogCapture capture("test.UniLogLimiter");
    UniLogger* log = UniLogger::getLogger("test.UniLogLimiter");
    // A burst of three lines is allowed, then nothing until the 400 ms interval has passed. The
    // other 9,997 calls are only counted.
    UniLogLimiter limiter(3, 400);
    for (int i = 0; i < 10000; ++i) limiter.warn(log, "bad packet %d", i);
    std::vector<std::string> lines = capture.appender().lines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "WARN |bad packet 0");
    EXPECT_EQ(lines[2], "WARN |bad packet 2");
    EXPECT_EQ(limiter.getCount(), 10000u);

    // The first one after the interval says how many went unlogged.
    const auto begin = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::milliseconds(410));
    // This call opens the next interval, so it is written with 10000 - 3 = 9,997 as the suppressed
    // count.
    limiter.error(log, "bad packet %s", "late");
    lines = capture.appender().lines();
    ASSERT_EQ(lines.size(), 4u);
    const long elapsed = msSince(begin);
    // Rounded to whole seconds; on a slow machine the pause may exceed 1.5 s.
    EXPECT_EQ(lines[3], "ERROR|bad packet late (9,997 more in the last " +
                            std::to_string(elapsed < 1500 ? 1 : (elapsed + 500) / 1000) + " s)")
        << lines[3];
    // A new burst, with nothing to report.
    limiter.warn(log, "again");
    // The report resets the count, so the next call starts a fresh burst with no suffix.
    EXPECT_EQ(capture.appender().lines().back(), "WARN |again");
}

TEST(UniLogLimiter, DisabledLevelStillCountsAndAdmitsTheBudget) {
    UniLogger* log = UniLogger::getLogger("test.UniLogLimiter.off");
    // Nothing is written with the level off, but the five calls are still counted and use up the
    // budget of two. A further admit within the 60 s interval is refused.
    log->setLevel(UniLogger::OFF);
    UniLogLimiter limiter(2, 60000);
    for (int i = 0; i < 5; ++i) limiter.warn(log, "x %d", i);
    EXPECT_EQ(limiter.getCount(), 5u);
    EXPECT_FALSE(limiter.admit());
}

TEST(UniLogLimiter, ManyThreadsShareOneBudget) {
    LogCapture capture("test.UniLogLimiter.threads");
    UniLogger* log = UniLogger::getLogger("test.UniLogLimiter.threads");
    UniLogLimiter limiter(4, 60000);
    std::vector<std::thread> threads;
    // Four threads of 2,000 calls share one limiter, and the 60 s interval never ends during the
    // test. So only the burst of four lines appears, while all 8,000 calls are counted.
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 2000; ++i) limiter.warn(log, "from a thread");
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(capture.appender().lines().size(), 4u);
    EXPECT_EQ(limiter.getCount(), 8000u);
}
