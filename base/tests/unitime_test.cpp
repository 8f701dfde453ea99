/*
 * Tests the time helpers: converting microseconds to NTP stamps, matching the wall clocks against
 * time(), signed differences of wrapping 32-bit millisecond counters, and UniTimeSpan. The
 * UniTimeSpan cases cover its days, seconds and microseconds with normalisation, infinities,
 * negation, ordering and formatting. The millisecond test shifts the shared clock with
 * setMillisOffset and restores offset 0 before checking, so later tests read the real clock.
 */
#include "base/time/UniTime.h"

#include <sys/time.h>

#include <chrono>
#include <cstdint>
#include <iterator>
#include <thread>

#include <gtest/gtest.h>

#include "base/time/UniTimeSpan.h"

namespace {

TEST(UniTime, NtpStampFromMicros) {
    // Offset added to the Unix seconds to form each stamp's upper 32 bits.
    const uint64_t epoch = 2208988800ULL;
    // The low 32 bits hold the fraction of a second scaled by 2^32 and rounded down: 999999 µs
    // gives 0.999999 × 4294967296 = 4294963001.03, stored as 4294963001.
    const struct { uint64_t micros; uint64_t seconds; uint32_t fraction; } cases[] = {
        {0, epoch, 0},
        {500000, epoch, 0x80000000u},                  // half a second
        {250000, epoch, 0x40000000u},
        {1, epoch, 4294},                              // 2^32 / 10^6, rounded down
        {999999, epoch, 4294963001u},
        {1700000000ULL * 1000000 + 750000, epoch + 1700000000ULL, 0xC0000000u},
    };
    for (const auto& c : cases) {
        const uint64_t ntp = UniTime::ntpFromMicros(c.micros);
        EXPECT_EQ(ntp >> 32, c.seconds) << c.micros;
        EXPECT_EQ(static_cast<uint32_t>(ntp), c.fraction) << c.micros;
    }
}

TEST(UniTime, WallClocksAgreeWithTheSystem) {
    const time_t before = time(nullptr);
    const uint64_t micros = UniTime::currentTimeMicros();
    const uint64_t ntpSeconds = UniTime::currentTimeNTP() >> 32;
    const time_t after = time(nullptr);
    // A tolerance of one second on each side lets the test pass when a second boundary falls
    // between the calls.
    EXPECT_GE(micros / 1000000, static_cast<uint64_t>(before) - 1);
    EXPECT_LE(micros / 1000000, static_cast<uint64_t>(after) + 1);
    EXPECT_GE(ntpSeconds, static_cast<uint64_t>(before) + 2208988800ULL - 1);
    EXPECT_LE(ntpSeconds, static_cast<uint64_t>(after) + 2208988800ULL + 1);
    // getInstance returns the same object on every call.
    EXPECT_EQ(UniTime::getInstance(), UniTime::getInstance());
}

TEST(UniTime, SignedDifferenceAcrossTheWrap) {
    // Differences are taken modulo 2^32 and read as signed: 5 − 0xFFFFFFF0 wraps to 21, so 5
    // counts as 21 ms later, and isBefore follows the sign.
    const struct { uint32_t later, earlier; int32_t diff; } cases[] = {
        {5, 0xFFFFFFF0u, 21},
        {0xFFFFFFF0u, 5, -21},
        {0, 0xFFFFFFFFu, 1},
        {1000, 400, 600},
        {0x7FFFFFFFu, 0, 0x7FFFFFFF},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(UniTime::diffMillis(c.later, c.earlier), c.diff) << c.later << " " << c.earlier;
        EXPECT_EQ(UniTime::isBefore(c.later, c.earlier), c.diff < 0);
    }
}

TEST(UniTime, MillisecondClockRunsAcrossTheWrap) {
    // Put the clock 10 ms before the wrap, then let it run past it.
    const uint32_t now = UniTime::currentTimeMillis();
    // The offset is chosen so the clock reads 0xFFFFFFF6, 10 ms short of 2^32; 30 ms later it has
    // wrapped to about 20.
    UniTime::setMillisOffset(0xFFFFFFF6u - now);
    const uint32_t start = UniTime::currentTimeMillis();
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    const uint32_t end = UniTime::currentTimeMillis();
    // Restored before any check, so the rest of the suite reads the unshifted clock.
    UniTime::setMillisOffset(0);

    EXPECT_GT(start, 0xFFFF0000u);
    EXPECT_LT(end, start);  // wrapped
    // diffMillis across the wrap gives about 30, even though end is numerically smaller than
    // start.
    const int32_t elapsed = UniTime::diffMillis(end, start);
    EXPECT_GE(elapsed, 29);
    EXPECT_LT(elapsed, 2000);
    EXPECT_TRUE(UniTime::isBefore(start, end));
}

TEST(UniTimeSpan, Normalisation) {
    // Seconds of 86400 or more carry into days, and microseconds of 10^6 or more into seconds. So
    // 90061 s is 1 day and 3661 s, and 86399 s with 2500000 µs becomes 86401 s and 500000 µs,
    // hence 1 day and 1 s. Days may be negative while seconds and microseconds stay in range.
    const struct { int32_t d; uint32_t s, us; int32_t days, secs, micros; } cases[] = {
        {0, 0, 0, 0, 0, 0},
        {0, 90061, 0, 1, 3661, 0},              // 1 d 1 h 1 min 1 s
        {0, 59, 0, 0, 59, 0},
        {2, 86400 * 3 + 5, 0, 5, 5, 0},
        {0, 86399, 2500000, 1, 1, 500000},      // microseconds carry into a new day
        {-1, 3600, 0, -1, 3600, 0},
        {0, 4294967295u, 999999, 49710, 23295, 999999},
    };
    for (const auto& c : cases) {
        const UniTimeSpan t(c.d, c.s, c.us);
        EXPECT_EQ(t.getDays(), c.days) << c.d << " " << c.s << " " << c.us;
        EXPECT_EQ(t.getSeconds(), c.secs) << c.d << " " << c.s << " " << c.us;
        EXPECT_EQ(t.getMicros(), c.micros) << c.d << " " << c.s << " " << c.us;
        EXPECT_FALSE(t.isInfinite());
    }
}

TEST(UniTimeSpan, Infinities) {
    // 86400 s pushes days to 1000000000, which makes the span plus infinity. Its fields read like
    // the largest finite span, so only isPlusInfinity tells them apart.
    const UniTimeSpan plus(999999999, 86400, 0);
    EXPECT_TRUE(plus.isPlusInfinity());
    EXPECT_EQ(plus.getDays(), 999999999);
    EXPECT_EQ(plus.getSeconds(), 86399);
    EXPECT_EQ(plus.getMicros(), 999999);

    const UniTimeSpan minus(-1000000000, 5, 5);  // nothing added once infinite
    EXPECT_TRUE(minus.isMinusInfinity());
    EXPECT_EQ(minus.getDays(), -999999999);
    EXPECT_EQ(minus.getSeconds(), 0);
    EXPECT_EQ(minus.getMicros(), 0);

    EXPECT_FALSE(UniTimeSpan(999999999, 86399, 999999).isInfinite());
    EXPECT_TRUE(UniTimeSpan::plusInfinity().isPlusInfinity());
    EXPECT_TRUE(UniTimeSpan::minusInfinity().isMinusInfinity());
    EXPECT_TRUE(plus.negate().isPlusInfinity());
    EXPECT_TRUE(minus.negate().isMinusInfinity());
}

TEST(UniTimeSpan, Negate) {
    // Negation keeps seconds and microseconds non-negative by borrowing: −(1 d 10 s 5 µs) is −2 d
    // + 86389 s + 999995 µs.
    const struct { int32_t d, s, us, nd, ns, nus; } cases[] = {
        {1, 10, 5, -2, 86389, 999995},
        {3, 0, 0, -3, 0, 0},
        {0, 1, 0, -1, 86399, 0},
        {0, 0, 0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        const UniTimeSpan n = UniTimeSpan(c.d, c.s, c.us).negate();
        EXPECT_EQ(n.getDays(), c.nd);
        EXPECT_EQ(n.getSeconds(), c.ns);
        EXPECT_EQ(n.getMicros(), c.nus);
        EXPECT_EQ(n.negate().compare(UniTimeSpan(c.d, c.s, c.us)), 0);
    }
}

TEST(UniTimeSpan, Compare) {
    const UniTimeSpan plus = UniTimeSpan::plusInfinity();
    const UniTimeSpan minus = UniTimeSpan::minusInfinity();
    // Listed in ascending order, so each span compares as -1 against the one after it.
    const UniTimeSpan spans[] = {UniTimeSpan(-5, 0), UniTimeSpan(0, 0), UniTimeSpan(0, 0, 1),
                                 UniTimeSpan(0, 1), UniTimeSpan(999999999, 86399, 999999)};
    for (const auto& s : spans) {
        EXPECT_EQ(plus.compare(s), 1);
        EXPECT_EQ(s.compare(plus), -1);
        EXPECT_EQ(minus.compare(s), -1);
        EXPECT_EQ(s.compare(minus), 1);
        EXPECT_EQ(s.compare(s), 0);
    }
    for (size_t i = 0; i + 1 < std::size(spans); ++i) {
        EXPECT_EQ(spans[i].compare(spans[i + 1]), -1) << i;
        EXPECT_EQ(spans[i + 1].compare(spans[i]), 1) << i;
    }
    EXPECT_EQ(plus.compare(UniTimeSpan::plusInfinity()), 0);
    EXPECT_EQ(minus.compare(UniTimeSpan::minusInfinity()), 0);
    EXPECT_EQ(minus.compare(plus), -1);
}

TEST(UniTimeSpan, Format) {
    // %H prints total hours including days, with at least two digits, so 1 day 1 h gives 25 and 4
    // days give 96. %% gives one percent sign, while an unknown directive and a trailing % pass
    // through unchanged.
    const struct { UniTimeSpan span; const char* pattern; const char* text; } cases[] = {
        {UniTimeSpan(0, 90061), "%H:%M:%S", "25:01:01"},
        {UniTimeSpan(0, 59), "%H:%M:%S", "00:00:59"},
        {UniTimeSpan(0, 59), "100%% %S", "100% 59"},
        {UniTimeSpan(0, 9 * 3600), "%Hh", "09h"},
        {UniTimeSpan(0, 10 * 3600 + 61), "%H:%M:%S", "10:01:01"},
        {UniTimeSpan(4, 0), "[%H] %x %", "[96] %x %"},
        {UniTimeSpan(0, 3), "%S%S", "0303"},
    };
    for (const auto& c : cases) EXPECT_STREQ(c.span.format(c.pattern).c_str(), c.text) << c.pattern;
    EXPECT_STREQ(UniTimeSpan(0, 59).format(UniStr("%M:%S")).c_str(), "00:59");
}

}  // namespace
